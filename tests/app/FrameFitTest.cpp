// The window on a screen under a real window manager (openbox, on an X server of the
// test's own: tests/tools/with-window-manager.sh), whose frame the window only learns of
// once it is shown: the whole frame, title bar included, is on the screen, and what does
// not fit scrolls into view. Run at 1366 x 768, where the page must scroll, and at
// 1280 x 1024, where the page alone would fit but not with its title bar.
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "app/CZELK_LiteDlg.h"
#include "controls/ControlId.h"
#include "tests/app/OpenWindow.h"

class FrameFitTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<CZELK_LiteDlg> dlg;
    // A guard against a hang only: the manager frames the window within a moment.
    static constexpr int kGuardMs = 30000;

private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
        dlg = OpenWindow();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        // Framed: the manager's title bar sits above the window.
        QTRY_VERIFY_WITH_TIMEOUT(dlg->frameGeometry().top() < dlg->geometry().top(), kGuardMs);
    }
    void cleanupTestCase() { dlg.reset(); }

    void theWholeFrameIsOnTheScreen() {
        const QRect available = dlg->screen()->availableGeometry();
        QVERIFY2(
            available.height() < 1021 + dlg->frameGeometry().height() - dlg->geometry().height(),
            "the screen must be too small for the window and its frame");
        QTRY_VERIFY2_WITH_TIMEOUT(available.contains(dlg->frameGeometry()),
                                  qPrintable(QStringLiteral("frame %1,%2 %3x%4 on %5x%6")
                                                 .arg(dlg->frameGeometry().x())
                                                 .arg(dlg->frameGeometry().y())
                                                 .arg(dlg->frameGeometry().width())
                                                 .arg(dlg->frameGeometry().height())
                                                 .arg(available.width())
                                                 .arg(available.height())),
                                  kGuardMs);
        QCOMPARE(dlg->Page()->size(), QSize(998, 1021));
        // The scroll area shows its bar once it has laid out the new size.
        QTRY_VERIFY_WITH_TIMEOUT(dlg->PageArea()->verticalScrollBar()->isVisible(), kGuardMs);
    }

    // What the frame took from the screen is reached with the scroll bar.
    void theBottomScrollsIntoView_data() {
        QTest::addColumn<int>("id");
        QTest::newRow("Action Script") << int(ControlId::Script);
        QTest::newRow("Clear List") << int(ControlId::ScriptClearList);
        QTest::newRow("Cancel") << int(ControlId::Cancel);
    }
    void theBottomScrollsIntoView() {
        QFETCH(int, id);
        QWidget* control = dlg->Control(id);
        dlg->PageArea()->verticalScrollBar()->setValue(control->y());
        const QRect shown = dlg->PageArea()->viewport()->rect();
        const QRect place(control->mapTo(dlg->PageArea()->viewport(), QPoint(0, 0)),
                          control->size());
        QVERIFY(shown.contains(place));
        // And the viewport itself is on the screen, below the title bar.
        const QRect onScreen(dlg->PageArea()->viewport()->mapToGlobal(place.topLeft()),
                             place.size());
        QVERIFY(dlg->screen()->availableGeometry().contains(onScreen));
    }
};

QTEST_MAIN(FrameFitTest)
#include "FrameFitTest.moc"
