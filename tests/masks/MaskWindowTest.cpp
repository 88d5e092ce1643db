#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/CZELK_LiteDlg.h"
#include "controls/ControlId.h"
#include "masks/CxImage.h"
#include "masks/ImageType.h"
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
};

QTEST_MAIN(MaskWindowTest)
#include "MaskWindowTest.moc"
