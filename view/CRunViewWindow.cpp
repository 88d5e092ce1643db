/*
 * Builds the timeline window and moves a run from disk to the screen. LoadRun reads the record on
 * a worker thread, which posts progress and then the result back to the GUI thread, where Finished
 * stores the run and Show hands it to the lanes, the heading and the exposure table. The plan and
 * the irradiance setting arrive separately and can be set at any time, since each setter refreshes
 * what depends on it. A reading counter and a cancel flag made anew for each reading keep a
 * superseded reading from touching the run shown.
 */
#include "view/CRunViewWindow.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QSplitter>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

#include "view/CRunView.h"
#include "view/Exposure.h"

CRunViewWindow::CRunViewWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("ZELK Lite timeline"));
    resize(1200, 720);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    title = new QLabel(this);
    progress = new QProgressBar(this);
    // Progress is counted in thousandths, matching the permille worked out in LoadRun.
    progress->setRange(0, 1000);
    progress->setMaximumWidth(240);
    progress->hide();
    top->addWidget(title, 1);
    top->addWidget(progress);
    layout->addLayout(top);
    message = new QLabel(this);
    message->setStyleSheet(QStringLiteral("color: #b00000"));
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message->hide();
    layout->addWidget(message);

    auto* split = new QSplitter(Qt::Horizontal, this);
    auto* scroll = new QScrollArea(split);
    // Made without a parent because setWidget below hands the view to the scroll area, which then
    // owns it.
    view = new CRunView;
    scroll->setWidget(view);
    // The view takes the viewport's width, while the minimum height set in Show makes the vertical
    // bar appear when the lanes don't fit. With no sideways bar, moving through time is left to
    // the view's own range.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table = new QTableWidget(0, 4, split);
    table->setHorizontalHeaderLabels({QStringLiteral("Exposure"), QStringLiteral("Opens"),
                                      QStringLiteral("Open ms"), QStringLiteral("mJ/cm²")});
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAccessibleName(QStringLiteral("Exposure per row and per mask"));
    split->addWidget(scroll);
    split->addWidget(table);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    for (int c = 1; c < 4; ++c) {
        table->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    }
    layout->addWidget(split, 1);

    readout = new QLabel(this);
    readout->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(readout);
    rowLine = new QLineEdit(this);
    rowLine->setReadOnly(true);
    rowLine->setPlaceholderText(QStringLiteral("click a row's mark to see its line of the record"));
    rowLine->setAccessibleName(QStringLiteral("Row line"));
    layout->addWidget(rowLine);

    connect(view, &CRunView::cursorMoved, readout, &QLabel::setText);
    connect(view, &CRunView::rowClicked, this, &CRunViewWindow::ShowRowLine);
}

CRunViewWindow::~CRunViewWindow() {
    // The worker is non-null until Finished has run for the newest reading. Waiting here keeps the
    // thread from running on after the window's members are gone; the flag makes its next progress
    // callback return false, so the wait need not last for the whole file.
    if (worker != nullptr) {
        cancel->store(true);
        worker->wait();
    }
}

void CRunViewWindow::SetPlan(std::shared_ptr<const CTimeline> newPlan) {
    plan = std::move(newPlan);
    Show();
}

// Irradiance affects only the dose column, so the lanes are left alone.
void CRunViewWindow::SetIrradiance(const QString& setting) {
    irradiance = setting;
    FillTable();
}

QString CRunViewWindow::Message() const {
    return message->text();
}

void CRunViewWindow::LoadRun(const QString& folder, const QString& what) {
    if (worker != nullptr) {
        cancel->store(true);
        worker->wait();
    }
    // A fresh flag for each reading: clearing the old one instead would share state between two
    // readings. The worker's lambda holds its own reference, so replacing the member doesn't pull
    // the flag from under it.
    cancel = std::make_shared<std::atomic<bool>>(false);
    progress->setValue(0);
    progress->show();
    message->hide();
    QPointer<CRunViewWindow> self(this);
    auto flag = cancel;
    const int reading = ++readings;
    worker = QThread::create([self, folder, what, flag, reading] {
        auto result = std::make_shared<CRecordReader::Result>(
            CRecordReader::Read(folder, what, [self, flag](qint64 done, qint64 total) {
                // Multiplied before dividing to keep the fraction in integers: 512 of 2048 bytes
                // gives 250. A total of zero reads as no progress rather than dividing by zero.
                const int permille = total > 0 ? int(done * 1000 / total) : 0;
                // Queued, not blocking: the GUI thread may be sitting in wait() for this very
                // worker, and a blocking call would then deadlock.
                QMetaObject::invokeMethod(
                    self,
                    [self, permille] {
                        if (self) {
                            self->progress->setValue(permille);
                        }
                    },
                    Qt::QueuedConnection);
                return !flag->load();
            }));
        QMetaObject::invokeMethod(
            self,
            [self, result, reading] {
                if (self) {
                    self->Finished(result, reading);
                }
            },
            Qt::QueuedConnection);
    });
    // The result is posted before the thread finishes, so Finished clears the worker pointer
    // before the deferred delete destroys the object.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void CRunViewWindow::Finished(std::shared_ptr<CRecordReader::Result> result, int reading) {
    // A reading given up for a newer one answers after it started: the newer one is the
    // window's, and its worker is the one the window must wait for when it closes.
    if (reading != readings) {
        return;
    }
    // Cleared before loaded is emitted, so a slot sees Loading() as false and may start another
    // reading at once.
    worker = nullptr;
    progress->hide();
    // A failed reading leaves the previous run on show; only the message changes. A message can
    // also come with a good reading, so it is shown whenever it isn't empty.
    if (result->ok) {
        actual = std::make_shared<const CTimeline>(std::move(result->timeline));
    }
    message->setText(result->message);
    message->setVisible(!result->message.isEmpty());
    Show();
    emit loaded(result->ok);
}

void CRunViewWindow::Show() {
    view->SetTimelines(actual, plan);
    view->setMinimumHeight(view->LanesHeight());
    QStringList what;
    // Run first, then plan, so two titles read "A over the plan of B"; a missing timeline or an
    // empty title drops out, leaving the other alone.
    for (const auto& t : {actual, plan}) {
        if (t && !t->title.isEmpty()) {
            what << t->title;
        }
    }
    title->setText(what.isEmpty() ? QStringLiteral("nothing to show")
                                  : what.join(QStringLiteral(" over the plan of ")));
    FillTable();
}

void CRunViewWindow::FillTable() {
    // The run's exposure wins over the plan's; the plan is tabulated only while no run has been
    // loaded.
    const std::shared_ptr<const CTimeline> shown = actual ? actual : plan;
    table->setRowCount(0);
    if (!shown) {
        return;
    }
    const std::optional<double> level = Exposure::IrradianceFor(irradiance, shown->intensity);
    const Exposure::Table exposure = Exposure::Of(*shown, level);
    // Appends one line to the table. Zero opens and an absent dose are left blank rather than
    // shown as 0, and open time goes from nanoseconds to milliseconds: 1500000 becomes "1.500".
    const auto add = [&](const Exposure::Entry& e) {
        const int r = table->rowCount();
        table->insertRow(r);
        // A mask by its file's name; the whole path on hover.
        auto* what = new QTableWidgetItem(
            e.row == 0 && e.what.contains(u'/') ? QFileInfo(e.what).fileName() : e.what);
        what->setToolTip(e.what);
        table->setItem(r, 0, what);
        table->setItem(r, 1,
                       new QTableWidgetItem(e.opens > 0 ? QString::number(e.opens) : QString()));
        table->setItem(r, 2, new QTableWidgetItem(QString::number(double(e.open) / 1e6, 'f', 3)));
        table->setItem(r, 3,
                       new QTableWidgetItem(
                           e.doseMjPerCm2 ? QString::number(*e.doseMjPerCm2, 'f', 3) : QString()));
    };
    for (const Exposure::Entry& e : exposure.rows) {
        add(e);
    }
    for (const Exposure::Entry& e : exposure.masks) {
        add(e);
    }
    // Row 0 and zero opens leave the Opens cell blank, and the empty last field does the same for
    // the dose.
    add({QStringLiteral("total"), 0, 0, exposure.total, {}});
}

void CRunViewWindow::ShowRowLine(int index, bool planned) {
    const std::shared_ptr<const CTimeline> shown = planned ? plan : actual;
    if (!shown || index < 0 || std::size_t(index) >= shown->rows.size()) {
        return;
    }
    const CTimeline::Row& row = shown->rows[std::size_t(index)];
    // A row without a place in a record file, through a negative offset or a file index out of
    // range, is described from its own fields instead, such as "row 7 (cycle 2): MASK a.bmp".
    if (row.offset < 0 || row.file >= std::uint32_t(shown->files.size())) {
        rowLine->setText(QStringLiteral("row %1 (cycle %2): %3 %4")
                             .arg(row.row)
                             .arg(row.cycle)
                             .arg(shown->TextOf(row.kind), shown->TextOf(row.value)));
        return;
    }
    rowLine->setText(CRecordReader::LineAt(shown->files[row.file], row.offset));
    // Setting the text leaves the cursor at the end, which would scroll a long line away from its
    // beginning.
    rowLine->setCursorPosition(0);
}
