#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <functional>

#include "platform/CLatestPost.h"

class CActionList;
class CPictureArea;
class CReportCtrl;

// The main window follows a run: the action list highlights the row being executed, and
// " Preview " shows the mask of a MASK row as it starts, fitted like a clicked row's. The
// highlight is not the selection: the operator's chosen row, an open edit and the scroll
// stay the operator's. When the run stops the chosen row's preview comes back. The bench tells of
// each row without waiting; the window shows the newest one and skips any it fell behind
// on, so a busy window never slows the run.
class CRunPreview : public QObject {
    Q_OBJECT
public:
    struct Views {
        CReportCtrl* list = nullptr;
        CPictureArea* preview = nullptr;
        std::function<void()> restorePreview;  // back to the clicked row's picture
    };

    explicit CRunPreview(CActionList& rows, QObject* parent = nullptr);

    // Window thread, before any run.
    void SetViews(Views views);
    // Any thread, never waits: row has been executed; -1 when the run has stopped.
    void OnRow(int row);

private:
    void Show(int row);
    void Select(int row);
    // The row's mask on " Preview ": at once when fitted already, else once a worker has
    // read and fitted it (a large picture takes longer than a step of the window).
    void Preview(int row);
    void Fitted(const QString& path, const QImage& small, quint64 forRun);

    CActionList& rows;
    Views views;
    // This run's previews by mask path, small copies already fitted to the picture; a
    // null one for a file that does not read, tried once a run.
    QHash<QString, QImage> fitted;
    QSet<QString> reading;
    quint64 run = 0;    // counts the stops: a picture read for an earlier run is not shown
    int shownRow = -1;  // the row the run shows now
    // From the bench thread; goes first.
    CLatestPost<int> executed{[this](int& row) { Show(row); }};
    // Last, so that it is gone, its readings finished, before anything they report to.
    QThreadPool readers;
};
