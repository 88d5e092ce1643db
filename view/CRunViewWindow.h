#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <atomic>
#include <memory>

#include "view/CRecordReader.h"
#include "view/CTimeline.h"

class CRunView;
class QLabel;
class QLineEdit;
class QProgressBar;
class QTableWidget;
class QThread;

// The timeline's window: the lanes, the exposure table beside them, the readout of the
// moment under the cursor and the line of the row last clicked. A run is read on a thread
// of its own with a progress bar, since a day's file of 10 ms rows is tens of megabytes.
class CRunViewWindow : public QWidget {
    Q_OBJECT
public:
    explicit CRunViewWindow(QWidget* parent = nullptr);
    ~CRunViewWindow() override;

    // The plan shown (faint, once a run is shown over it); null for none.
    void SetPlan(std::shared_ptr<const CTimeline> plan);
    // Reads the run (CRecordReader's what) from the records in folder, then shows it.
    void LoadRun(const QString& folder, const QString& what);
    // ZELK_IRRADIANCE's text, for the dose column.
    void SetIrradiance(const QString& setting);

    CRunView& View() { return *view; }
    std::shared_ptr<const CTimeline> Actual() const { return actual; }
    std::shared_ptr<const CTimeline> Plan() const { return plan; }
    // What the last reading said: a damaged file's place, a run with no end.
    QString Message() const;
    bool Loading() const { return worker != nullptr; }
    const QTableWidget& ExposureTable() const { return *table; }

signals:
    // The run is read (or could not be): Message() says what came of it.
    void loaded(bool ok);

private:
    void Show();
    void FillTable();
    void Finished(std::shared_ptr<CRecordReader::Result> result, int reading);
    void ShowRowLine(int index, bool planned);

    CRunView* view = nullptr;
    QLabel* title = nullptr;
    QLabel* message = nullptr;
    QLabel* readout = nullptr;
    QLineEdit* rowLine = nullptr;
    QProgressBar* progress = nullptr;
    QTableWidget* table = nullptr;
    QThread* worker = nullptr;
    std::shared_ptr<std::atomic<bool>> cancel;
    int readings = 0;  // the last reading started
    std::shared_ptr<const CTimeline> actual;
    std::shared_ptr<const CTimeline> plan;
    QString irradiance;
};
