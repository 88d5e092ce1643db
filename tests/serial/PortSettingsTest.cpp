#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>
#include <optional>

#include "app/CZELK_LiteDlg.h"
#include "controls/ControlId.h"
#include "serial/CComPortDlg.h"
#include "serial/CComPortUI.h"
#include "tests/app/OpenWindow.h"
#include "tests/serial/PtyPeer.h"

namespace {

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

QPushButton* Button(QWidget* dialog, int id) {
    return dialog->findChild<QPushButton*>(QString::number(id));
}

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
    std::optional<HiddenPorts> hidden;
    std::unique_ptr<CZELK_LiteDlg> window;

    void OpenWindow() {
        window = ::OpenWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    QString ButtonText(int id) { return Button(window.get(), id)->text(); }

    // Presses a COM button, and in the settings dialog that opens picks the port (or
    // leaves the lists alone) and presses OK.
    void Reconfigure(int button, int portIndex) {
        // The dialog runs modally inside the event loop, so it is answered from there.
        bool answered = false;
        QTimer answer;
        connect(&answer, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<CComPortDlg*>(QApplication::activeModalWidget());
            if (dialog == nullptr || answered) {
                return;
            }
            answered = true;
            if (portIndex >= 0) {
                List(*dialog, CComPortUI::PortList)->setCurrentIndex(portIndex);
            }
            QTest::mouseClick(Button(dialog, ControlId::Ok), Qt::LeftButton);
        });
        answer.start(5);
        QTest::mouseClick(Button(window.get(), button), Qt::LeftButton);
        QTRY_VERIFY(answered);
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
    }

private slots:
    void init() { hidden.emplace(); }
    void cleanup() {
        window.reset();
        hidden.reset();
    }

    void dialogShowsItsListsAndOpensAtTheLinksSettings() {
        CComPortUI link = PressureLink();
        link.dataBits = 7;
        link.stopBits = 2;
        link.parity = 1;
        CComPortDlg dialog(link);
        QCOMPARE(dialog.windowTitle(), QString("Dialog"));
        const struct {
            int id;
            QStringList items;
            QString shown;
        } lists[] = {
            {CComPortUI::PortList,
             {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9", "COM10"},
             "COM3"},
            {CComPortUI::BaudList,
             {"2400", "4800", "9600", "14400", "19200", "38200", "115200"},
             "9600"},  // whatever the link runs at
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
        QVERIFY(Button(&dialog, ControlId::Ok)->isDefault());
        QCOMPARE(Button(&dialog, ControlId::Cancel)->text(), QString("Cancel"));
    }

    void emptyPortNameOpensAtTheGeneralDefaults() {
        CComPortUI link = PressureLink();
        link.portName.clear();
        link.dataBits = 5;
        CComPortDlg dialog(link);
        QCOMPARE(List(dialog, CComPortUI::PortList)->currentText(), QString("COM1"));
        QCOMPARE(List(dialog, CComPortUI::DataBitsList)->currentText(), QString("8"));
        QCOMPARE(List(dialog, CComPortUI::ParityList)->currentText(), QString("NONE"));
    }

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
            // OK without a look at the baud list: the 19200 link drops to 9600.
            CComPortDlg dialog(link);
            QTest::mouseClick(Button(&dialog, ControlId::Ok), Qt::LeftButton);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        QCOMPARE(link.baudRate, 9600);
        QCOMPARE(link.portNumber, 3);
        {
            CComPortDlg dialog(link);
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

    void startUpScansFromCom10AndShowsFail() {
        PtyPeer com10;
        ShowPort(10, com10.SlavePath());
        OpenWindow();
        QTRY_COMPARE(ButtonText(ControlId::UvCom), QString("COM10"));
        QTRY_COMPARE(ButtonText(ControlId::PressCom), QString("FAIL"));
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
        Reconfigure(ControlId::PressCom, 6);
        QTRY_COMPARE(ButtonText(ControlId::PressCom), QString("COM7"));
        Reconfigure(ControlId::PressCom, 9);  // the lamp's
        QTRY_COMPARE(ButtonText(ControlId::PressCom), QString("COM FAIL!"));
        Reconfigure(ControlId::PressCom, 7);  // nothing there
        QTRY_COMPARE(ButtonText(ControlId::PressCom), QString("COM FAIL!"));
        QCOMPARE(ButtonText(ControlId::UvCom), QString("COM10"));
    }

    void aPulledDeviceShowsComFailAndComOpensItAgain() {
        QTemporaryDir run;
        const QString link = run.filePath("lamp");
        auto peer = std::make_unique<PtyPeer>();
        QVERIFY(QFile::link(peer->SlavePath(), link));
        ShowPort(4, link);
        OpenWindow();
        QTRY_COMPARE(ButtonText(ControlId::UvCom), QString("COM4"));

        peer->Unplug();
        QFile::remove(link);
        QTRY_COMPARE(ButtonText(ControlId::UvCom), QString("COM FAIL!"));

        PtyPeer back;
        QVERIFY(QFile::link(back.SlavePath(), link));
        Reconfigure(ControlId::UvCom, -1);
        QTRY_COMPARE(ButtonText(ControlId::UvCom), QString("COM4"));
    }
};

QTEST_MAIN(PortSettingsTest)
#include "PortSettingsTest.moc"
