#pragma once

#include <QObject>
#include <QString>

#include "platform/CLatestPost.h"
#include "platform/CTimerService.h"
#include "sequence/CActionList.h"
#include "sequence/RunTime.h"

// The window's sense of a run's time: where the run is, how long it has gone and how long
// it has left, refreshed every second on the window's clock between the runner's reports,
// so that a ten-minute exposure counts down too. The runner reports from the bench
// thread without waiting; the window reads the newest report.
class CRunTimeView : public QObject {
    Q_OBJECT
public:
    explicit CRunTimeView(CActionList& rows, QObject* parent = nullptr);

    // The window's clock; without one the text changes only with the reports.
    void SetClock(CTimerService* clock);
    // Any thread, never waits.
    void OnReport(const RunTime::Report& report) { reports.Post(report); }
    // Empty when no run is going.
    const QString& Text() const { return text; }

signals:
    void changed(const QString& text);
    // A report that the run has stopped.
    void stopped();

private:
    void Take(const RunTime::Report& report);
    void Refresh();
    void ArmTick();

    CActionList& rows;
    CTimerService* clock = nullptr;
    CTimerService::TimerId tick = 0;
    RunTime::Report report;
    CTimerService::TimePoint reportAt{};
    // The plan of the version it was made for; made again when the rows change.
    CActionList::VersionPtr planned;
    RunTime::Plan plan;
    QString text;
    CLatestPost<RunTime::Report> reports{[this](RunTime::Report& r) { Take(r); }};
};
