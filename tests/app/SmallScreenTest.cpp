#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "app/CZELK_LiteDlg.h"
#include "controls/ControlId.h"
#include "tests/app/OpenWindow.h"

// The window on a screen smaller than itself (run on a 1366 x 768 screen, and again at
// QT_SCALE_FACTOR=2, where that screen holds 683 x 384 of the window's pixels).
class SmallScreenTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<CZELK_LiteDlg> dlg;

private slots:
    void init() {
        dlg = OpenWindow();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        QCoreApplication::processEvents();
    }
    void cleanup() { dlg.reset(); }

    // The whole window is on the screen, and the page inside keeps the template's size.
    void theWindowFitsAndThePageIsUnchanged() {
        const QRect available = dlg->screen()->availableGeometry();
        QVERIFY2(available.height() < 1021, "the screen must be smaller than the window");
        QVERIFY(available.contains(dlg->frameGeometry()));
        QCOMPARE(dlg->Page()->size(), QSize(998, 1021));
        QCOMPARE(dlg->Control(ControlId::Cancel)->geometry(), QRect(928, 780, 56, 26));
        QVERIFY(dlg->PageArea()->verticalScrollBar()->isVisible());
    }

    // What was below the screen's edge (the Action Script, OK and Cancel), and at twice the
    // size what was beyond its right edge too, is brought into view with the scroll bars.
    void theBottomOfThePageScrollsIntoView_data() {
        QTest::addColumn<int>("id");
        QTest::newRow("Action Script") << int(ControlId::Script);
        QTest::newRow("UV STATUS") << int(ControlId::UvStatus);
        QTest::newRow("Clear List") << int(ControlId::ScriptClearList);
        QTest::newRow("Replace") << int(ControlId::Replace);
        QTest::newRow("OK") << int(ControlId::Ok);
        QTest::newRow("Cancel") << int(ControlId::Cancel);
    }
    void theBottomOfThePageScrollsIntoView() {
        QFETCH(int, id);
        QWidget* control = dlg->Control(id);
        dlg->PageArea()->horizontalScrollBar()->setValue(control->x());
        dlg->PageArea()->verticalScrollBar()->setValue(control->y());
        const QRect shown = dlg->PageArea()->viewport()->rect();
        const QRect place(control->mapTo(dlg->PageArea()->viewport(), QPoint(0, 0)),
                          control->size());
        QVERIFY2(shown.contains(place), qPrintable(QString("%1,%2 %3x%4")
                                                       .arg(place.x())
                                                       .arg(place.y())
                                                       .arg(place.width())
                                                       .arg(place.height())));
    }

    // The page is drawn at the screen's own resolution, not enlarged from a small picture.
    void thePageIsDrawnAtTheScreensResolution() {
        const qreal scale = qEnvironmentVariable("QT_SCALE_FACTOR", "1").toDouble();
        const QPixmap picture = dlg->Page()->grab();
        QCOMPARE(picture.devicePixelRatio(), scale);
        QCOMPARE(picture.size(), QSize(qRound(998 * scale), qRound(1021 * scale)));
    }
};

QTEST_MAIN(SmallScreenTest)
#include "SmallScreenTest.moc"
