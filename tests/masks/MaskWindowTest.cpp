#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include "app/CZELK_LiteDlg.h"
#include "controls/ControlId.h"
#include "masks/CDMDManager.h"
#include "masks/CMaskFile.h"
#include "masks/CxImage.h"
#include "masks/ImageType.h"
#include "sequence/CReportCtrl.h"
#include "tests/app/CFakePrompts.h"
#include "tests/app/OpenWindow.h"
#include "tests/masks/MaskFixtures.h"
#include "ui/CPictureArea.h"

namespace {}  // namespace

// The mask buttons and pictures of the real window.
class MaskWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QStringList messages;
    std::unique_ptr<CZELK_LiteDlg> dlg;

    CPictureArea* Picture(int id) { return qobject_cast<CPictureArea*>(dlg->Control(id)); }
    QString Mark() { return qobject_cast<QLabel*>(dlg->Control(ControlId::EditMark))->text(); }
    void Click(int id) { QTest::mouseClick(dlg->Control(id), Qt::LeftButton); }

private slots:
    void init() {
        messages.clear();
        dlg = OpenWindow(&messages);
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        // What start-up had to say (no parallel port here) is not the masks' business.
        Settle(*dlg);
        messages.clear();
    }
    void cleanup() { dlg.reset(); }

    void previewShowsTheClickedMask() {
        CxImage mask;
        mask.SetImage(MaskFixtures::Mono(40, 30));
        const QString path = dir.filePath("a.bmp");
        QVERIFY(mask.Save(path, ImageType::Bmp));
        dlg->ShowPreview(path);
        QVERIFY(Picture(ControlId::Preview)->HasImage());
        // 40 x 30 fitted into the picture, in its own aspect ratio.
        const QSize area = Picture(ControlId::Preview)->contentsRect().size();
        QCOMPARE(Picture(ControlId::Preview)->Image().size(),
                 QSize(40, 30).scaled(area, Qt::KeepAspectRatio));
        QVERIFY(!Picture(ControlId::NewPicture)->HasImage());
    }

    void editButtonsAreBound() {
        auto* angle = qobject_cast<QLineEdit*>(dlg->Control(ControlId::RotateAngle));
        angle->selectAll();
        QTest::keyClicks(angle, "361");
        Click(ControlId::Rotate);
        QCOMPARE(Mark(), QString());
        Click(ControlId::SaveMask);
        QVERIFY(messages.isEmpty());

        for (const int id : {ControlId::Mirror, ControlId::RotateCw, ControlId::RotateCcw}) {
            dlg->Controls().SetText(ControlId::EditMark, QString());
            Click(id);
            QCOMPARE(Mark(), QString("S?"));
        }
        // No row chosen: the bare target names no format, and the operator is told.
        Click(ControlId::SaveMask);
        QCOMPARE(messages.size(), 1);
        QVERIFY(messages[0].startsWith("Fail to save Mask file: CFG_"));
        QCOMPARE(Mark(), QString("S?"));
        Click(ControlId::Replace);
        QVERIFY(dlg->isVisible());
    }

    // ADD MASK, LOAD and Reload MASK all refuse a file whose rows are cut off, and ADD
    // MASK one too large to load, naming it; no row gets such a mask.
    void aMaskFileThatBeliesItsHeaderIsRefused() {
        auto& prompts = static_cast<CFakePrompts&>(dlg->Prompts());
        CxImage mask;
        mask.SetImage(MaskFixtures::Mono(1920, 1080));
        const QString whole = dir.filePath("whole.bmp");
        QVERIFY(mask.Save(whole, ImageType::Bmp));
        const QByteArray bytes = MaskFixtures::Bytes(whole);
        const auto put = [&](const QString& name, const QByteArray& content) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        };
        put("cut.bmp", bytes.first(bytes.size() / 2));
        QByteArray large = bytes;
        qToLittleEndian<qint32>(9000, large.data() + 18);
        qToLittleEndian<qint32>(9000, large.data() + 22);
        put("large.bmp", large);
        const QString cut = dir.filePath("cut.bmp");
        const QString cutRefusal = CMaskFile::Check(cut).RefusalText();

        prompts.answers = {cut, dir.filePath("large.bmp"), whole};
        Click(ControlId::AddMask);
        Click(ControlId::AddMask);
        Click(ControlId::AddMask);
        QCOMPARE(messages,
                 (QStringList{cutRefusal,
                              "Mask too large: large.bmp is 9000 x 9000 pixels; a mask may "
                              "have at most 64 megapixels."}));
        QCOMPARE(dlg->ActionList().RowCount(), 1);

        messages.clear();
        put("cut.log", "ZELK LITE\r\nMASK/" + cut.toUtf8().replace('/', '\\') + "/100/O\r\n");
        prompts.answers = {dir.filePath("cut.log")};
        Click(ControlId::LoadLog);
        QCOMPARE(messages,
                 (QStringList{cutRefusal, "Error occurred while Mask file loading!\r\n" + cut}));
        QCOMPARE(dlg->ActionList().RowCount(), 1);

        // The row's file cut off after it was added.
        messages.clear();
        put("whole.bmp", bytes.first(bytes.size() - 10));
        QTest::mouseClick(
            dlg->ListControl()->viewport(), Qt::LeftButton, {},
            dlg->ListControl()->visualRect(dlg->ListControl()->model()->index(0, 1)).center());
        Click(ControlId::ReloadMask);
        const QString wholeRefusal = CMaskFile::Check(whole).RefusalText();
        // The click previews the row, which names the file too.
        QCOMPARE(messages, (QStringList{wholeRefusal, wholeRefusal}));
        QCOMPARE(dlg->Masks().ShowMask(whole), 0);
    }
};

QTEST_MAIN(MaskWindowTest)
#include "MaskWindowTest.moc"
