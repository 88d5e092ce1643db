// The UV panel's controls reach the lamp driver on the bench thread, and its texts come
// back through the control texts.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/CZELK_LiteDlg.h"
#include "controls/ControlId.h"
#include "tests/ScopedEnv.h"
#include "tests/app/OpenWindow.h"
#include "tests/serial/PtyPeer.h"

class UvPanelTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<CZELK_LiteDlg> dlg;

    QString Shown(int id) {
        QWidget* w = dlg->Control(id);
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            return b->text();
        if (auto* e = qobject_cast<QLineEdit*>(w))
            return e->text();
        if (auto* l = qobject_cast<QLabel*>(w))
            return l->text();
        return {};
    }

    // Every check follows Settle: the bench has run what the window posted and the window
    // shows what the bench wrote, however long a loaded machine took for either.
private slots:
    void init() {
        dlg = OpenWindow();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        Settle(*dlg);
    }
    void cleanup() { dlg.reset(); }

    // Every port is hidden here: the panel must not look as if a lamp were there.
    void startUpTexts() {
        QCOMPARE(dlg->Controls().Text(ControlId::UvStatus), QString("Lamp Status: no lamp link"));
        QVERIFY(dlg->Control(ControlId::UvStatus)->toolTip().contains("COM button"));
        QCOMPARE(Shown(ControlId::UvLamp), QString("Lamp OFF"));
        QCOMPARE(Shown(ControlId::UvIntensity), QString("0"));
        QCOMPARE(Shown(ControlId::UvShutterTime), QString("0"));
    }

    void shutterButtons() {
        QTest::mouseClick(dlg->Control(ControlId::UvManual), Qt::LeftButton);
        Settle(*dlg);
        QCOMPARE(Shown(ControlId::UvManual), QString("Opened"));
        // No lamp on the link: the close cannot go out, so the button goes on showing what
        // the lamp may have, and its tooltip says why.
        QTest::mouseClick(dlg->Control(ControlId::UvManual), Qt::LeftButton);
        Settle(*dlg);
        QCOMPARE(Shown(ControlId::UvManual), QString("Opened"));
        QVERIFY(dlg->Control(ControlId::UvManual)->toolTip().contains("could not be sent"));
        // A long exposure still pending when the window closes: teardown cancels it.
        auto* field = qobject_cast<QLineEdit*>(dlg->Control(ControlId::UvShutterTime));
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, "600000");
        QTest::mouseClick(dlg->Control(ControlId::UvAuto), Qt::LeftButton);
        Settle(*dlg);
        QCOMPARE(Shown(ControlId::UvManual), QString("Opened"));
    }

    // LAMP on a lamp behind a pseudo-terminal: the button and the status show what the
    // lamp answers to the question after "L1", and "no reply" where it answers nothing.
    void lampPressShowsTheLampsAnswer_data() {
        QTest::addColumn<QByteArray>("answer");  // to each "INP"; "" for none
        QTest::addColumn<QString>("lamp");
        QTest::addColumn<QString>("status");
        QTest::newRow("lit") << QByteArray("INP01") << "Lamp ON"
                             << "Lamp Status: ON";
        QTest::newRow("silent") << QByteArray() << "Lamp OFF"
                                << "Lamp Status: no reply";
    }
    void lampPressShowsTheLampsAnswer() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, lamp);
        QFETCH(QString, status);
        dlg.reset();
        PtyPeer pty;
        const ScopedEnv com4("ZELK_COM4", pty.SlavePath().toLocal8Bit());
        dlg = OpenWindow();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        QByteArray heard;
        const auto hears = [&](const QByteArray& line) {
            return ProcessUntil([&] {
                heard += pty.ReadAll();
                return heard.contains(line);
            });
        };
        // The start-up poll's last question, then its answers, if any.
        QVERIFY(hears("CNTQ\r"));
        if (!answer.isEmpty()) {
            pty.Write("INP00\rCNT0\r");
            QVERIFY(ProcessUntil([&] { return Shown(ControlId::UvControl) == "FRONT"; }));
        } else {
            QVERIFY(ProcessUntil([&] { return Shown(ControlId::UvStatus) == status; }));
        }
        heard.clear();
        QTest::mouseClick(dlg->Control(ControlId::UvLamp), Qt::LeftButton);
        QVERIFY(hears("L1\rINP\r"));
        if (!answer.isEmpty()) {
            pty.Write(answer + '\r');
        }
        QVERIFY(ProcessUntil([&] { return Shown(ControlId::UvLamp) == lamp; }));
        QVERIFY(ProcessUntil([&] { return Shown(ControlId::UvStatus) == status; }));
        QCOMPARE(Shown(ControlId::UvCom), QString("COM4"));
        // The status's tooltip names the device that stays silent.
        QCOMPARE(dlg->Control(ControlId::UvStatus)->toolTip().contains(pty.SlavePath()),
                 answer.isEmpty());
    }

    void modelChoiceMovesTheFocusToThePanel() {
        auto* combo = qobject_cast<QComboBox*>(dlg->Control(ControlId::UvModel));
        // The lamp driver selects " LC8" at start-up on the bench; the arrow must start
        // from there, not from the empty list the window is built with.
        Settle(*dlg);
        QCOMPARE(combo->currentIndex(), 0);
        dlg->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_Down);
        QCOMPARE(combo->currentIndex(), 1);
        Settle(*dlg);
        QVERIFY(dlg->Control(ControlId::UvGroup)->hasFocus());
        QCOMPARE(dlg->Controls().Selection(ControlId::UvModel), 1);
    }
};

QTEST_MAIN(UvPanelTest)
#include "UvPanelTest.moc"
