/*
 * Drives the serial port settings dialog, first alone on a CComPortUI and then through the
 * application window's COM buttons, with pseudo-terminals standing in for the instruments. Each
 * test starts with COM1 to COM10 hidden through environment variables, and shows the ports it
 * needs before a window or dialog reads them. The window tests then follow one path: a button
 * opens the dialog, OK stores the choice in the link, the link reopens, and the result comes back
 * as button text and tooltip. Those texts can arrive after the window is up, so they are polled.
 */
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "app/CZELK_LiteDlg.h"
#include "controls/ControlId.h"
#include "serial/CComPortDlg.h"
#include "serial/CComPortUI.h"
#include "tests/app/OpenWindow.h"
#include "tests/serial/PtyPeer.h"

namespace {

// Gives null when the id belongs to no combo box, so a wrong id shows up as a null pointer and not
// as a wrong list.
QComboBox* List(CComPortDlg& dialog, int id) {
    return qobject_cast<QComboBox*>(dialog.Control(id));
}

QStringList Items(QComboBox* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) {
        items << list->itemText(i);
    }
    return items;
}

// Finds the button by object name, which is its control id in decimal. The same lookup therefore
// serves the main window and the dialog.
QPushButton* Button(QWidget* dialog, int id) {
    return dialog->findChild<QPushButton*>(QString::number(id));
}

// A controller link as it stands once open on COM3. Data bits, stop bits and parity keep the
// CComPortUI defaults; the stop-bits code among them is 0.
CComPortUI PressureLink() {
    CComPortUI link;
    link.opened = 1;
    link.portNumber = 3;
    link.portName = "COM3";
    link.baudRate = 19200;
    return link;
}

}  // namespace

class PortSettingsTest : public QObject {
    Q_OBJECT

private:
    // Declared before the window, so that even without cleanup() the window is destroyed while the
    // ports are still hidden. It is optional so that a test can build it anew halfway.
    std::optional<HiddenPorts> hidden;
    std::unique_ptr<CZELK_LiteDlg> window;

    void OpenWindow() {
        // The leading colons pick the free function; without them the member would call itself.
        window = ::OpenWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    QString ButtonText(int id) { return Button(window.get(), id)->text(); }
    QString Tip(int id) { return window->Controls().Tip(id); }
    // The window with the controller on COM3 and the lamp on COM4, both links open.
    void OpenOnBothInstruments(const PtyPeer& com3, const PtyPeer& com4) {
        // The ports must be shown before the window opens, because the start-up open looks for
        // them then. Both peers belong to the caller and must outlive the window's use of them.
        ShowPort(3, com3.SlavePath());
        ShowPort(4, com4.SlavePath());
        OpenWindow();
        QTRY_COMPARE(ButtonText(ControlId::PressCom), QString("COM3"));
        QTRY_COMPARE(ButtonText(ControlId::UvCom), QString("COM4"));
    }

    // Presses a COM button, and in the settings dialog that opens picks the port (or
    // leaves the lists alone), lets choose() pick more, and presses OK.
    void Reconfigure(int button, int portIndex,
                     const std::function<void(CComPortDlg&)>& choose = {}) {
        // The dialog runs modally inside the event loop, so it is answered from there.
        bool answered = false;
        // Declared after the flag it captures by reference, so the timer is gone before the flag
        // is. It ticks repeatedly because the dialog may not be up yet at the first tick.
        QTimer answer;
        connect(&answer, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<CComPortDlg*>(QApplication::activeModalWidget());
            if (dialog == nullptr || answered) {
                return;
            }
            // Set before the click, so that a later tick that still finds the dialog active does
            // not answer it twice.
            answered = true;
            // The index counts from 0, so 4 picks COM5. A negative index keeps the port the dialog
            // opened with.
            if (portIndex >= 0) {
                List(*dialog, CComPortUI::PortList)->setCurrentIndex(portIndex);
            }
            if (choose) {
                choose(*dialog);
            }
            QTest::mouseClick(Button(dialog, ControlId::Ok), Qt::LeftButton);
        });
        answer.start(5);
        // This call does not return until the dialog closes, so the timer has to be running
        // already.
        QTest::mouseClick(Button(window.get(), button), Qt::LeftButton);
        QTRY_VERIFY(answered);
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        Settle(*window);  // the reopen has run on the bench, and its texts are shown
    }

private slots:
    void init() { hidden.emplace(); }
    void cleanup() {
        // The window goes first, so its links are closed before the variables get their former
        // values back and the machine's real ports show again.
        window.reset();
        hidden.reset();
    }

    void dialogShowsItsListsAndOpensAtTheLinksSettings() {
        CComPortUI link = PressureLink();
        // Data bits hold the count itself, while stop bits and parity hold list positions:
        // stop-bits code 2 shows "2", code 1 would show "1.5", and parity 1 shows "ODD".
        link.dataBits = 7;
        link.stopBits = 2;
        link.parity = 1;
        CComPortDlg dialog(link);
        QCOMPARE(dialog.windowTitle(), QString("Dialog"));
        QStringList ports;
        for (int n = 1; n <= 10; ++n) {
            ports << QStringLiteral("COM%1 (hidden)").arg(n);
        }
        const struct {
            int id;
            QStringList items;
            QString shown;
        } lists[] = {
            {CComPortUI::PortList, ports, "COM3 (hidden)"},
            {CComPortUI::BaudList,
             {"2400", "4800", "9600", "14400", "19200", "38200", "115200"},
             "19200"},  // the link's own rate
            {CComPortUI::DataBitsList, {"5", "6", "7", "8"}, "7"},
            {CComPortUI::StopBitsList, {"1", "1.5", "2"}, "2"},
            {CComPortUI::ParityList, {"NONE", "ODD", "EVEN"}, "ODD"},
        };
        for (const auto& l : lists) {
            QComboBox* list = List(dialog, l.id);
            QVERIFY(list != nullptr);
            QVERIFY2(!list->isEditable(), "pick-only");
            QCOMPARE(Items(list), l.items);
            QCOMPARE(list->currentText(), l.shown);
        }
        QVERIFY(List(dialog, CComPortUI::StopBitsList)->toolTip().contains("1.5 stop bits"));
        QVERIFY(Button(&dialog, ControlId::Ok)->isDefault());
        QCOMPARE(Button(&dialog, ControlId::Cancel)->text(), QString("Cancel"));
    }

    void emptyPortNameOpensAtTheGeneralDefaults() {
        CComPortUI link = PressureLink();
        // The empty name alone marks the link as not set up: its port number 3 and 5 data bits are
        // passed over for the first port and 8 bits.
        link.portName.clear();
        link.dataBits = 5;
        CComPortDlg dialog(link);
        QCOMPARE(List(dialog, CComPortUI::PortList)->currentIndex(), 0);
        QCOMPARE(List(dialog, CComPortUI::DataBitsList)->currentText(), QString("8"));
        QCOMPARE(List(dialog, CComPortUI::ParityList)->currentText(), QString("NONE"));
    }

    // The dialog works on the caller's link and writes to it on OK only. The same link runs
    // through the blocks, so each one starts from what the one before left.
    void okTakesTheListsAndCancelNothing() {
        CComPortUI link = PressureLink();
        {
            CComPortDlg dialog(link);
            List(dialog, CComPortUI::PortList)->setCurrentIndex(6);
            List(dialog, CComPortUI::StopBitsList)->setCurrentIndex(1);
            QTest::mouseClick(Button(&dialog, ControlId::Cancel), Qt::LeftButton);
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
        }
        QCOMPARE(link.portNumber, 3);
        QCOMPARE(link.baudRate, 19200);
        QCOMPARE(link.stopBits, 0);
        {
            // OK without a look at the lists keeps every setting, the 19200 included.
            CComPortDlg dialog(link);
            QTest::mouseClick(Button(&dialog, ControlId::Ok), Qt::LeftButton);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        QCOMPARE(link.baudRate, 19200);
        QCOMPARE(link.portNumber, 3);
        {
            // A rate the list does not hold stays the link's.
            CComPortUI odd = link;
            odd.baudRate = 57600;
            CComPortDlg dialog(odd);
            // With no entry matching 57600 the list has no selection, so OK must leave the rate
            // alone instead of reading an entry at -1.
            QCOMPARE(List(dialog, CComPortUI::BaudList)->currentIndex(), -1);
            QTest::mouseClick(Button(&dialog, ControlId::Ok), Qt::LeftButton);
            QCOMPARE(odd.baudRate, 57600);
        }
        {
            CComPortDlg dialog(link);
            // Positions turn into values on OK: port 6 gives COM7, rate 5 gives 38200, data bits 0
            // gives 5, while stop bits 2 and parity 2 are stored as they are.
            List(dialog, CComPortUI::PortList)->setCurrentIndex(6);
            List(dialog, CComPortUI::BaudList)->setCurrentIndex(5);
            List(dialog, CComPortUI::DataBitsList)->setCurrentIndex(0);
            List(dialog, CComPortUI::StopBitsList)->setCurrentIndex(2);
            List(dialog, CComPortUI::ParityList)->setCurrentIndex(2);
            QTest::mouseClick(Button(&dialog, ControlId::Ok), Qt::LeftButton);
        }
        QCOMPARE(link.portNumber, 7);
        QCOMPARE(link.portName, QString("COM7"));
        QCOMPARE(link.baudRate, 38200);
        QCOMPARE(link.dataBits, 5);
        QCOMPARE(link.stopBits, 2);
        QCOMPARE(link.parity, 2);
    }

    void portListNamesTheDeviceBehindEachCom() {
        PtyPeer com3;
        ShowPort(3, com3.SlavePath());
        // A port set to a path that does not exist is still listed by that path, unlike a hidden
        // one, whose variable is empty.
        ShowPort(5, "/nonexistent/ttyS4");
        CComPortUI link = PressureLink();
        CComPortDlg dialog(link);
        const QStringList items = Items(List(dialog, CComPortUI::PortList));
        QCOMPARE(items.size(), 10);
        QCOMPARE(items[0], QString("COM1 (hidden)"));
        QCOMPARE(items[2], "COM3 → " + com3.SlavePath());
        QCOMPARE(items[4], QString("COM5 → /nonexistent/ttyS4 (missing)"));
        QCOMPARE(items[9], QString("COM10 (hidden)"));
        QCOMPARE(List(dialog, CComPortUI::PortList)->currentText(), items[2]);
        // A missing device can still be chosen, since the dialog only records the choice. The
        // stored name is the plain COM5, without the label's path.
        List(dialog, CComPortUI::PortList)->setCurrentIndex(4);
        QTest::mouseClick(Button(&dialog, ControlId::Ok), Qt::LeftButton);
        QCOMPARE(link.portNumber, 5);
        QCOMPARE(link.portName, QString("COM5"));
    }

    void startUpScansFromCom10AndShowsFail() {
        PtyPeer com10;
        ShowPort(10, com10.SlavePath());
        OpenWindow();
        QTRY_COMPARE(ButtonText(ControlId::UvCom), QString("COM10"));
        // The lamp opens first and takes COM10. The controller's scan then meets that port in use
        // and the other nine hidden, so it ends with none.
        QTRY_COMPARE(ButtonText(ControlId::PressCom), QString("FAIL"));
        // The tooltips say what the scan did, and why the controller's link has no port.
        QCOMPARE(Tip(ControlId::UvCom), "COM4 hidden; took COM10 " + com10.SlavePath() +
                                            "\nCOM4: hidden (ZELK_COM4 is set but empty).");
        QVERIFY(
            Tip(ControlId::PressCom)
                .contains("COM10 " + com10.SlavePath() + " in use by this program's COM10 link"));
        QVERIFY(Button(window.get(), ControlId::PressCom)->toolTip().contains("None of COM10"));
        // Closes the first window, and with it the link on COM10, before the ports change under
        // it.
        window.reset();

        hidden.emplace();  // COM10 hidden again
        OpenWindow();
        QTRY_COMPARE(ButtonText(ControlId::UvCom), QString("FAIL"));
        QTRY_COMPARE(ButtonText(ControlId::PressCom), QString("FAIL"));
    }

    void comButtonReopensTheChosenPort() {
        // The lamp's scan takes COM10, the controller's COM7.
        PtyPeer com5, com7, com10;
        ShowPort(5, com5.SlavePath());
        ShowPort(7, com7.SlavePath());
        ShowPort(10, com10.SlavePath());
        OpenWindow();
        QTRY_COMPARE(ButtonText(ControlId::UvCom), QString("COM10"));
        QTRY_COMPARE(ButtonText(ControlId::PressCom), QString("COM7"));
        Reconfigure(ControlId::PressCom, 4);
        QTRY_COMPARE(ButtonText(ControlId::PressCom), QString("COM5"));
        // Going back to COM7 works because the move to COM5 let go of it; one device serves one
        // link at a time.
        Reconfigure(ControlId::PressCom, 6);
        QTRY_COMPARE(ButtonText(ControlId::PressCom), QString("COM7"));
        Reconfigure(ControlId::PressCom, 9);  // the lamp's
        QTRY_COMPARE(ButtonText(ControlId::PressCom), QString("COM FAIL!"));
        Reconfigure(ControlId::PressCom, 7);  // nothing there
        QTRY_COMPARE(ButtonText(ControlId::PressCom), QString("COM FAIL!"));
        // The controller's failed try for COM10 leaves the lamp's link on it undisturbed.
        QCOMPARE(ButtonText(ControlId::UvCom), QString("COM10"));
    }

    // COM and OK keep a working link as it is: the controller's 19200 stays.
    void reopenKeepsTheLinksOwnSpeed() {
        PtyPeer com3, com4;
        OpenOnBothInstruments(com3, com4);
        // A failed check inside a helper returns from that helper only, so the test has to ask and
        // stop here itself.
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(com3.Speed(), speed_t(B19200));
        // Another speed on the line from outside, so that only a reopen sets it back.
        {
            // Line settings belong to the terminal and not to the descriptor, so 2400 stays in
            // force after this descriptor is closed.
            const int fd = ::open(com3.SlavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
            termios t{};
            ::tcgetattr(fd, &t);
            ::cfsetspeed(&t, B2400);
            ::tcsetattr(fd, TCSANOW, &t);
            ::close(fd);
        }
        Reconfigure(ControlId::PressCom, -1);
        QCOMPARE(ButtonText(ControlId::PressCom), QString("COM3"));
        QCOMPARE(com3.Speed(), speed_t(B19200));
        QCOMPARE(Tip(ControlId::PressCom), "COM3 → " + com3.SlavePath());
    }

    // One and a half stop bits: Linux cannot send them, and the reopen says so.
    void oneAndAHalfStopBitsAreRefusedAndSaidSo() {
        PtyPeer com3, com4;
        OpenOnBothInstruments(com3, com4);
        QVERIFY(!QTest::currentTestFailed());
        Reconfigure(ControlId::PressCom, -1, [](CComPortDlg& dialog) {
            List(dialog, CComPortUI::StopBitsList)->setCurrentIndex(1);
        });
        QTRY_COMPARE(ButtonText(ControlId::PressCom), QString("COM FAIL!"));
        QVERIFY(Tip(ControlId::PressCom).startsWith("COM3: 1.5 stop bits refused"));
        Reconfigure(ControlId::PressCom, -1, [](CComPortDlg& dialog) {
            // A failure here leaves only the lambda. Reconfigure still presses OK, so the modal
            // dialog cannot hang the run.
            QCOMPARE(List(dialog, CComPortUI::StopBitsList)->currentText(), QString("1.5"));
            List(dialog, CComPortUI::StopBitsList)->setCurrentIndex(0);
        });
        QTRY_COMPARE(ButtonText(ControlId::PressCom), QString("COM3"));
    }

    void aPulledDeviceShowsComFailAndComOpensItAgain() {
        QTemporaryDir run;
        // A symbolic link gives the device a fixed path, as a new pseudo-terminal may get another
        // name. COM4 can then point at the same path before and after the loss.
        const QString link = run.filePath("lamp");
        auto peer = std::make_unique<PtyPeer>();
        QVERIFY(QFile::link(peer->SlavePath(), link));
        ShowPort(4, link);
        OpenWindow();
        QTRY_COMPARE(ButtonText(ControlId::UvCom), QString("COM4"));

        peer->Unplug();
        // The old link has to go, because QFile::link does not replace an existing file when the
        // device comes back.
        QFile::remove(link);
        QTRY_COMPARE(ButtonText(ControlId::UvCom), QString("COM FAIL!"));
        QVERIFY(Tip(ControlId::UvCom).startsWith("COM4 → " + link + ": the device went away"));

        PtyPeer back;
        QVERIFY(QFile::link(back.SlavePath(), link));
        Reconfigure(ControlId::UvCom, -1);
        QTRY_COMPARE(ButtonText(ControlId::UvCom), QString("COM4"));
    }
};

// Supplies main() with a QApplication and runs the private slots as tests, with init() and
// cleanup() around each. The moc include after it is needed because the Q_OBJECT class sits in a
// .cpp.
QTEST_MAIN(PortSettingsTest)
#include "PortSettingsTest.moc"
