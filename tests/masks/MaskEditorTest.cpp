#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "controls/ControlId.h"
#include "masks/CMaskEditor.h"
#include "masks/CMaskFile.h"
#include "masks/CxImage.h"
#include "masks/ImageType.h"
#include "sequence/CActionList.h"
#include "tests/masks/MaskFixtures.h"
#include "ui/CPictureArea.h"

using namespace MaskFixtures;

namespace {

// Messages pile up here in order, which lets a test see that a call said something once, twice or
// not at all.
class FakeOwner : public CDriverOwner {
public:
    CControlTexts texts;
    QStringList messages;
    CControlTexts& Controls() override { return texts; }
    void FocusControl(int) override {}
    void ShowMessage(const QString& text) override { messages << text; }
};

// The window's side of the editor: its members, the rows, the store and both pictures.
struct Window {
    FakeOwner owner;
    // The editor is built on the members above it, so they have to be declared first. They are
    // also destroyed after it.
    CActionList rows;
    std::unique_ptr<CxImage> previewImage = std::make_unique<CxImage>();
    std::unique_ptr<CxImage> newImage = std::make_unique<CxImage>();
    int previewValid = 0;
    int newValid = 0;
    // -1 means that no row has been loaded into the working copy yet.
    int newRow = -1;
    QString savedMask;
    QStringList registered;
    CPictureArea previewView;
    CPictureArea newView;
    // The editor works on these members directly: the tests read its results from newValid, newRow
    // and savedMask after each call.
    CMaskEditor editor{{previewImage, previewValid, newImage, newValid, newRow, savedMask},
                       &rows,
                       owner,
                       [this](const QString& path) {
                           // The store's answer: known once the file opens.
                           registered << path;
                           // The request is recorded before this test, so registered also lists
                           // paths that were turned down.
                           if (!QFile::exists(path)) {
                               owner.ShowMessage("No File: " + path.mid(path.lastIndexOf('/') + 1));
                               return 0;
                           }
                           return 1;
                       }};

    Window() {
        // The views are never shown, so no layout gives them a size; the pictures are scaled to
        // the one set here.
        previewView.resize(264, 165);
        newView.resize(264, 165);
        editor.SetViews(&previewView, &newView);
    }

    // Appends a checked MASK row and returns its index. ColD carries the full path the editor
    // reads, and ColName only the part after the last slash. Tests may change one without the
    // other, since saving takes its name from ColName.
    int AddMaskRow(const QString& path) {
        const int row = rows.InsertRow(rows.RowCount(), QString::number(rows.RowCount() + 1));
        rows.SetCell(row, CActionList::ColAction, "MASK");
        rows.SetCell(row, CActionList::ColName, path.mid(path.lastIndexOf('/') + 1));
        rows.SetCell(row, CActionList::ColTime, "100");
        rows.SetCell(row, CActionList::ColD, path);
        rows.SetChecked(row, true);
        return row;
    }
    // Empty before any edit, "S?" while the copy has unsaved changes and "S" once it is saved.
    QString Mark() { return owner.texts.Text(ControlId::EditMark); }
    // One common format makes the comparison one of visible colours, whatever colour table or
    // depth the copy has.
    QImage Work() const { return newImage->Image().convertToFormat(QImage::Format_RGB32); }
};

QImage Rgb(const QImage& image) {
    return image.convertToFormat(QImage::Format_RGB32);
}

QImage Halves() {
    QImage halves(2, 1, QImage::Format_Mono);
    halves.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    // In a one-bit image setPixel takes an index into the colour table: 0 is black on the left, 1
    // is white on the right.
    halves.setPixel(0, 0, 0);
    halves.setPixel(1, 0, 1);
    return halves;
}

}  // namespace

class MaskEditorTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    QString Path(const QString& name) const { return dir->filePath(name); }
    // The extension chooses the format, so it must be one ImageTypeOf knows. A failed write aborts
    // the run, because a test without its fixture would prove nothing.
    QString Write(const QString& name, const QImage& image) {
        const QString path = Path(name);
        CxImage file;
        file.SetImage(image);
        if (!file.Save(path, ImageTypeOf(ExtensionOf(path)))) {
            qFatal("cannot write the fixture %s", qPrintable(path));
        }
        return path;
    }
    QStringList Files() const { return QDir(dir->path()).entryList(QDir::Files, QDir::Name); }

private slots:
    // Runs before each test and each data row, giving every one an empty folder. The checks on the
    // full file list depend on that.
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }

    void twoQuarterTurnsGiveAHalfTurn() {
        Window w;
        w.AddMaskRow(Write("a.bmp", Marked(5, 3)));
        w.editor.RotateCw(0);
        QCOMPARE(w.Mark(), QString("S?"));
        // The second turn has to start from the turned copy. Starting from the file again would
        // leave a 3 x 5 picture. After both turns (0, 0) has moved to (4, 2).
        w.editor.RotateCw(0);
        QCOMPARE(w.Work().size(), QSize(5, 3));
        QCOMPARE(w.Work().pixel(4, 2), qRgb(255, 255, 255));
        QCOMPARE(w.Work().pixel(0, 0), qRgb(0, 0, 0));
    }

    void anotherRowStartsFromItsOwnFile() {
        Window w;
        w.AddMaskRow(Write("a.bmp", Marked(5, 3)));
        w.AddMaskRow(Write("b.bmp", Mono(9, 4)));
        // Leaves a turned copy of a.bmp behind. The edit of row 1 must drop it and read the 9 x 4
        // picture of b.bmp.
        w.editor.RotateCw(0);
        w.editor.Mirror(1);
        QCOMPARE(w.Work(), Rgb(Mono(9, 4)).mirrored(true, false));
        // Further edits of the same row accumulate.
        w.editor.Mirror(1);
        QCOMPARE(w.Work(), Rgb(Mono(9, 4)));
    }

    // The issue a new operator met: ADD MASK with the edited row chosen puts the new file
    // at that index, and the old row's copy must not be saved under the new row's name.
    void theCopyBelongsToItsFile_data() {
        QTest::addColumn<QString>("other");
        QTest::addColumn<bool>("readable");
        QTest::newRow("a mask inserted above") << "b.bmp" << true;
        QTest::newRow("a file of no mask format") << "b.png" << false;
        QTest::newRow("a file gone since") << "gone.bmp" << false;
    }
    void theCopyBelongsToItsFile() {
        QFETCH(QString, other);
        QFETCH(bool, readable);
        Window w;
        w.AddMaskRow(Write("a.bmp", Marked(5, 3)));
        w.editor.Mirror(0);
        // The editor reads only BMP, GIF and JPEG by their extension; "gone" is deleted.
        const QString path = other.endsWith(".png") ? Path(other) : Write(other, Mono(9, 4));
        // ImageTypeOf has no code for png, so Write would abort here; QImage writes the file
        // itself.
        if (other.endsWith(".png")) {
            QVERIFY(Mono(9, 4).save(path, "PNG"));
        } else if (other.startsWith("gone")) {
            QVERIFY(QFile::remove(path));
        }
        // As ADD MASK does with row 0 chosen: the new row takes index 0.
        CActionList::Row row = w.rows.GetRow(0);
        row.cells[CActionList::ColName] = other;
        row.cells[CActionList::ColD] = path;
        w.rows.InsertRows(0, {row});

        // The index is still 0 but the path behind it has changed. An editor that compared only
        // indexes would mirror the copy of a.bmp again and save it as CFG_b.bmp.
        w.editor.Mirror(0);
        w.editor.Save(0);
        if (readable) {
            QCOMPARE(w.Work(), Rgb(Mono(9, 4)).mirrored(true, false));
            QCOMPARE(w.savedMask, Path("CFG_" + other));
            QVERIFY(w.owner.messages.isEmpty());
        } else {
            // The old copy is dropped even though the new file cannot be loaded, so Save has
            // nothing to write. Mirror and Save together give a single message.
            QVERIFY(!w.newImage->IsValid());
            QVERIFY(w.savedMask.isEmpty());
            QCOMPARE(w.owner.messages.size(), 1);
            QVERIFY(!QFile::exists(Path("CFG_" + other)));
        }
        // The older row, now at index 1, starts again from its own file.
        w.editor.Mirror(1);
        QCOMPARE(w.Work(), Rgb(Marked(5, 3)).mirrored(true, false));
    }

    void angleTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("runs");
        QTest::addColumn<QSize>("size");
        // A quarter turn swaps the sides of the 5 x 3 picture. 360 is the highest angle taken and
        // 361 is already refused; an empty text counts as 0 and still marks the copy as edited.
        QTest::newRow("90") << "90" << true << QSize(3, 5);
        QTest::newRow("360") << "360" << true << QSize(5, 3);
        QTest::newRow("empty turns by 0") << "" << true << QSize(5, 3);
        // "9O" ends in a letter, and the last text does not fit a 32-bit int. The expected size of
        // 0 x 0 is that of an image never loaded.
        for (const char* refused : {"-90", "9O", "45.5", "361", "99999999999"}) {
            QTest::newRow(refused) << refused << false << QSize(0, 0);
        }
    }
    void angleTexts() {
        QFETCH(QString, text);
        QFETCH(bool, runs);
        QFETCH(QSize, size);
        Window w;
        w.AddMaskRow(Write("a.bmp", Marked(5, 3)));
        w.owner.texts.SetText(ControlId::RotateAngle, text);
        w.editor.Rotate(0);
        QCOMPARE(w.Mark(), runs ? QString("S?") : QString());
        QCOMPARE(w.newValid, runs ? 1 : 0);
        // A refused angle does not even load the working copy.
        QCOMPARE(w.newRow, runs ? 0 : -1);
        QCOMPARE(w.newImage->Image().size(), size);
    }

    void saveThenReplaceThenSaveAgain() {
        Window w;
        const QString source = Write("a.bmp", Mono(13, 7));
        w.AddMaskRow(source);
        w.editor.Mirror(0);
        w.editor.Save(0);
        const QString first = Path("CFG_a.bmp");
        QCOMPARE(w.savedMask, first);
        QCOMPARE(w.Mark(), QString("S"));
        // The saved file must keep one bit per pixel and not grow to the depth of a colour image.
        QCOMPARE(BmpBitCount(first), 1);
        CxImage written;
        QVERIFY(written.Load(first, ImageType::Bmp));
        QCOMPARE(Rgb(written.Image()), Rgb(Mono(13, 7)).mirrored(true, false));

        // Replace hands the path of the last save to the store and changes the row only after a
        // positive answer. Action and check mark stay as they were.
        w.editor.Replace(0);
        QCOMPARE(w.registered, QStringList{first});
        QCOMPARE(w.rows.Cell(0, CActionList::ColName), QString("CFG_a.bmp"));
        QCOMPARE(w.rows.Cell(0, CActionList::ColD), first);
        QCOMPARE(w.rows.Cell(0, CActionList::ColAction), QString("MASK"));
        QVERIFY(w.rows.Checked(0));

        // The working copy stays with the row and goes on from where it was.
        w.editor.Mirror(0);
        QCOMPARE(w.Mark(), QString("S?"));
        w.editor.Save(0);
        // NAME is now CFG_a.bmp, so the prefix is added a second time. Two mirrorings cancel out,
        // so this file shows the original picture.
        QCOMPARE(w.savedMask, Path("CFG_CFG_a.bmp"));
        QVERIFY(written.Load(Path("CFG_CFG_a.bmp"), ImageType::Bmp));
        QCOMPARE(Rgb(written.Image()), Rgb(Mono(13, 7)));
        // A fresh write of the same picture gives the bytes to compare with, which shows that
        // neither save touched the source.
        QCOMPARE(Bytes(source), Bytes(Write("check.bmp", Mono(13, 7))));
        QVERIFY(w.owner.messages.isEmpty());
    }

    void replaceBeforeAnySave() {
        Window w;
        w.AddMaskRow(Write("a.bmp", Mono(8, 8)));
        const CActionList::Row before = w.rows.GetRow(0);
        // Nothing has been saved, so the store is asked for an empty path, answers 0 and the row
        // keeps its cells.
        w.editor.Replace(0);
        QCOMPARE(w.registered, QStringList{QString()});
        QCOMPARE(w.owner.messages, QStringList{"No File: "});
        QCOMPARE(w.rows.GetRow(0).cells, before.cells);
    }

    void saveWithNothingEditedDoesNothing() {
        Window w;
        w.AddMaskRow(Write("a.bmp", Mono(8, 8)));
        // Save loads nothing by itself: without an earlier edit there is no copy, and it returns
        // without a file, a mark or a message.
        w.editor.Save(0);
        QCOMPARE(Files(), QStringList{"a.bmp"});
        QCOMPARE(w.Mark(), QString());
        QVERIFY(w.savedMask.isEmpty());
        QVERIFY(w.owner.messages.isEmpty());
    }

    // NAME edited so that "CFG_" + NAME is the row's own file.
    void saveNeverOverwritesTheRowsOwnFile_data() {
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("same name") << false;
        QTest::newRow("through a link") << true;
    }
    void saveNeverOverwritesTheRowsOwnFile() {
        QFETCH(bool, throughLink);
        Window w;
        QString source = Write("CFG_a.bmp", Mono(13, 7));
        if (throughLink) {
            // The row's path now ends in link.bmp while the target is CFG_a.bmp. The texts differ
            // though the file is the same, so comparing texts would not be enough.
            QVERIFY(QFile::link(source, Path("link.bmp")));
            source = Path("link.bmp");
        }
        const QByteArray original = Bytes(source);
        w.AddMaskRow(source);
        w.rows.SetCell(0, CActionList::ColName, "a.bmp");
        w.editor.Mirror(0);
        w.editor.Save(0);
        QCOMPARE(w.owner.messages, QStringList{CMaskEditor::OwnFileText("CFG_a.bmp")});
        QCOMPARE(Bytes(source), original);
        // The edit is kept as unsaved, and an empty savedMask leaves Replace nothing to register.
        QCOMPARE(w.Mark(), QString("S?"));
        QVERIFY(w.savedMask.isEmpty());
    }

    void aFailedSaveSaysSo_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("row");
        // "CFG_a" and "CFG_a.png" name no format that can be written. "CFG_../a.bmp" points into a
        // folder "CFG_.." that does not exist. Row -1 has no NAME and no folder.
        QTest::newRow("no extension") << "a" << 0;
        QTest::newRow("unknown extension") << "a.png" << 0;
        QTest::newRow("NAME with a folder") << "../a.bmp" << 0;
        QTest::newRow("no row chosen") << "" << -1;
    }
    void aFailedSaveSaysSo() {
        QFETCH(QString, name);
        QFETCH(int, row);
        Window w;
        w.AddMaskRow(Write("a.bmp", Mono(8, 8)));
        w.rows.SetCell(0, CActionList::ColName, name);
        w.editor.Mirror(0);
        w.editor.Save(row);
        QCOMPARE(w.owner.messages.size(), 1);
        QVERIFY2(w.owner.messages[0].startsWith("Fail to save Mask file: CFG_"),
                 qPrintable(w.owner.messages[0]));
        QCOMPARE(w.Mark(), QString("S?"));
        QCOMPARE(Files(), QStringList{"a.bmp"});
        // A relative path: with no row there is no folder, so a stray file would land in the
        // working directory.
        QVERIFY(!QFile::exists("CFG_"));
        // Nothing was saved, so "Replace" has nothing to put into the row.
        w.editor.Replace(0);
        QCOMPARE(w.rows.Cell(0, CActionList::ColD), Path("a.bmp"));
    }

    // A cut-off file is named to the operator wherever it would be read.
    void aCutOffMaskIsNamed() {
        Window w;
        const QByteArray whole = Bytes(Write("whole.bmp", Mono(64, 48)));
        QFile cut(Path("cut.bmp"));
        QVERIFY(cut.open(QIODevice::WriteOnly));
        cut.write(whole.first(whole.size() / 2));
        // Closing flushes the bytes; the check below has to see the file at its final length.
        cut.close();
        const QString refusal = CMaskFile::Check(Path("cut.bmp")).RefusalText();
        QVERIFY(refusal.contains("cut.bmp"));
        w.AddMaskRow(Path("cut.bmp"));

        w.editor.ShowPreview(Path("cut.bmp"));
        QCOMPARE(w.owner.messages, QStringList{refusal});
        QVERIFY(!w.previewView.HasImage());
        w.editor.Mirror(0);
        // Preview and edit each check the file themselves, so the same refusal appears twice.
        QCOMPARE(w.owner.messages, (QStringList{refusal, refusal}));
        QVERIFY(!w.newImage->IsValid());
        // Nothing to save, so nothing is written.
        w.editor.Save(0);
        QVERIFY(!QFile::exists(Path("CFG_cut.bmp")));
    }

    void aTurnTooLargeIsNamedAndLeavesTheCopy() {
        Window w;
        w.AddMaskRow(Write("a.bmp", Mono(5, 3)));
        // Ties the working copy to row 0 first. Without this, Rotate would load the small file
        // over the large picture set below.
        w.editor.Mirror(0);
        QImage blank(8000, 8000, QImage::Format_Mono);
        blank.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        blank.fill(0);
        w.newImage->SetImage(blank);
        w.owner.texts.SetText(ControlId::RotateAngle, "45");
        w.editor.Rotate(0);
        // At 45 degrees each side becomes 8000 * 1.41421 = 11313.7, rounded up to 11314. That is
        // about 128 megapixels, twice the limit of 64, so the turn is refused before the copy
        // changes.
        QCOMPARE(w.owner.messages,
                 QStringList{CMaskFile::TooLargeText("The turned mask", QSize(11314, 11314))});
        QCOMPARE(w.newImage->Image().size(), QSize(8000, 8000));
    }

    void aMaskStaysOneBitThroughTheEditor_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("bmp") << "a.bmp";
        QTest::newRow("gif") << "a.gif";
    }
    void aMaskStaysOneBitThroughTheEditor() {
        QFETCH(QString, file);
        Window w;
        w.AddMaskRow(Write(file, Mono(37, 21)));
        // An angle that is no quarter turn puts edges between pixels; a smoothing rotation would
        // bring in greys and fail the checks below.
        w.owner.texts.SetText(ControlId::RotateAngle, "33");
        w.editor.Mirror(0);
        w.editor.RotateCw(0);
        w.editor.RotateCcw(0);
        w.editor.Rotate(0);
        QVERIFY(w.newImage->IsBinary());
        w.editor.Save(0);
        const QString saved = Path("CFG_" + file);
        QCOMPARE(w.savedMask, saved);
        if (file.endsWith("bmp")) {
            QCOMPARE(BmpBitCount(saved), 1);
        } else {
            QCOMPARE(GifColourCount(saved), 2);
        }
        // Reading the file back shows that the two colours on disk are plain black and white,
        // which the bit or colour count alone does not tell.
        CxImage back;
        QVERIFY(back.Load(saved, ImageTypeOf(ExtensionOf(saved))));
        QVERIFY(back.IsBinary());
        QCOMPARE(ColoursOf(back.Image()), (QSet<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)}));
    }

    void bothPicturesShowTheirImages() {
        Window w;
        const QString a = Write("a.bmp", Halves());
        w.AddMaskRow(a);
        const QSize area = w.previewView.contentsRect().size();

        w.editor.ShowPreview(a);
        QCOMPARE(w.previewValid, 1);
        // Two pixels side by side stay twice as wide as high, centred in the picture.
        QCOMPARE(w.previewView.Image().size(), QSize(area.width(), area.width() / 2));
        QCOMPARE(w.previewView.ShownRect().center(), w.previewView.contentsRect().center());
        // A point well inside each half is tested, away from the seam in the middle.
        QCOMPARE(w.previewView.Image().pixel(5, 5), qRgb(0, 0, 0));
        QCOMPARE(w.previewView.Image().pixel(area.width() - 5, 5), qRgb(255, 255, 255));
        QVERIFY(!w.newView.HasImage());

        w.editor.Mirror(0);
        // Only the new picture follows an edit; the preview goes on showing the file.
        QCOMPARE(w.newView.Image().pixel(5, 5), qRgb(255, 255, 255));
        QCOMPARE(w.previewView.Image().pixel(5, 5), qRgb(0, 0, 0));

        // Upper-case extensions are not previewed: the picture stays as it was.
        const QString upper = Write("B.bmp", Mono(8, 8));
        // Written in lower case and then renamed, since Write cannot save under an extension
        // without a format code.
        QVERIFY(QFile::rename(upper, Path("B.BMP")));
        const QImage before = w.previewView.Image();
        w.editor.ShowPreview(Path("B.BMP"));
        QCOMPARE(w.previewView.Image(), before);

        // A file that does not read shows nothing rather than the previous mask.
        QFile broken(Path("broken.bmp"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        // The text lacks a BMP signature, so the file check does not refuse it and no message
        // appears. Loading it fails all the same, and the preview is cleared.
        broken.write("not a bitmap");
        broken.close();
        w.editor.ShowPreview(Path("broken.bmp"));
        QVERIFY(!w.previewView.HasImage());
        QVERIFY(w.owner.messages.isEmpty());
    }
};

// Creates the application object that the picture widgets need before any of them is built.
QTEST_MAIN(MaskEditorTest)
#include "MaskEditorTest.moc"
