#include "masks/CMaskEditor.h"

#include <QFileInfo>

#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "controls/ControlId.h"
#include "controls/PathText.h"
#include "controls/TextValue.h"
#include "masks/CxImage.h"
#include "masks/ImageType.h"
#include "sequence/CActionList.h"
#include "ui/CPictureArea.h"

namespace {

// Whether two paths name one file, also through a link or a "./" in one of them.
bool SameFile(const QString& a, const QString& b) {
    const QFileInfo fa(a);
    const QFileInfo fb(b);
    if (fa.absoluteFilePath() == fb.absoluteFilePath()) {
        return true;
    }
    const QString ca = fa.canonicalFilePath();
    return !ca.isEmpty() && ca == fb.canonicalFilePath();
}

void ShowOn(CPictureArea* view, int valid, const CxImage* image, const QImage& fitted) {
    if (view == nullptr || valid != 1) {
        return;
    }
    if (image == nullptr || !image->IsValid()) {
        view->Clear();
        return;
    }
    view->SetFitted(image->Image(), fitted);
}

}  // namespace

CMaskEditor::CMaskEditor(Pictures p, CActionList* r, CDriverOwner& o, AddMask add)
    : pictures(p), rows(r), owner(o), addMask(std::move(add)) {}

void CMaskEditor::SetViews(CPictureArea* preview, CPictureArea* work) {
    previewView = preview;
    newView = work;
}

void CMaskEditor::Run(const std::function<void()>& work) {
    if (busy) {
        busy(work);
    } else {
        work();
    }
}

QSize CMaskEditor::AreaOf(const CPictureArea* view) {
    return view == nullptr ? QSize() : view->Area();
}

QImage CMaskEditor::FittedTo(const QSize& area, const CxImage& image) {
    return image.IsValid() ? CPictureArea::Fitted(image.Image(), area) : QImage();
}

bool CMaskEditor::LoadShowingRefusal(CxImage& image, const QString& path, int code,
                                     const QSize& area, QImage& fitted) {
    // Read into a picture of its own beside the window thread, and taken in once whole.
    CxImage read;
    bool loaded = false;
    Run([&] {
        loaded = read.Load(path, code);
        fitted = FittedTo(area, read);
    });
    // Any other file that does not read shows an empty picture, as it always has.
    if (!loaded && read.Refused()) {
        owner.ShowMessage(read.LastError());
    }
    image = std::move(read);
    return loaded;
}

QString CMaskEditor::Cell(int row, int column) const {
    return rows == nullptr ? QString() : rows->Cell(row, column);
}

void CMaskEditor::ShowPreview(const QString& path) {
    const int code = ImageTypeOf(ExtensionOf(path));
    if (code == ImageType::Unknown || pictures.previewImage == nullptr) {
        return;
    }
    LoadShowingRefusal(*pictures.previewImage, path, code, AreaOf(previewView), previewFitted);
    pictures.previewValid = 1;
    Paint();
}

void CMaskEditor::PrepareNewImage(int selRow) {
    // The copy belongs to the file it came from, not to a row number: a row inserted
    // above, a move or a load may put another file at the chosen index, and its edits
    // must never start from the previous file's picture.
    const QString path = Cell(selRow, CActionList::ColD);
    if (pictures.newRow != selRow || path != copyPath) {
        pictures.newRow = selRow;
        copyPath = path;
        const int code = ImageTypeOf(ExtensionOf(path));
        if (pictures.newImage != nullptr) {
            // A file this editor cannot read leaves no copy at all rather than the last
            // one, which "Save" would write under this row's name.
            if (code == ImageType::Unknown ||
                !LoadShowingRefusal(*pictures.newImage, path, code, AreaOf(newView), newFitted)) {
                *pictures.newImage = CxImage();
            }
        }
    }
    pictures.newValid = 1;
    owner.Controls().SetText(ControlId::EditMark, QStringLiteral("S?"));
}

void CMaskEditor::Edit(int selRow, const std::function<bool(CxImage&)>& transform) {
    PrepareNewImage(selRow);
    if (pictures.newImage != nullptr) {
        // Turned as a copy beside the window thread, and taken in once whole. A turn too
        // large for a mask, or for the memory, leaves the working copy as it was.
        CxImage turned = *pictures.newImage;
        bool done = false;
        const QSize area = AreaOf(newView);
        QImage fitted;
        Run([&] {
            done = transform(turned);
            fitted = done ? FittedTo(area, turned) : QImage();
        });
        if (done) {
            *pictures.newImage = std::move(turned);
            newFitted = fitted;
        } else if (!turned.LastError().isEmpty()) {
            owner.ShowMessage(turned.LastError());
        }
    }
    Paint();
}

void CMaskEditor::Mirror(int selRow) {
    Edit(selRow, [](CxImage& image) { return image.Mirror(); });
}

void CMaskEditor::RotateCw(int selRow) {
    Edit(selRow, [](CxImage& image) { return image.RotateRight(); });
}

void CMaskEditor::RotateCcw(int selRow) {
    Edit(selRow, [](CxImage& image) { return image.RotateLeft(); });
}

void CMaskEditor::Rotate(int selRow) {
    const QString text = owner.Controls().Text(ControlId::RotateAngle);
    if (!TextValue::IsAllDigits(text)) {
        return;
    }
    const int angle = TextValue::IntOf(text);
    if (angle < 0 || angle > 360) {
        return;
    }
    Edit(selRow, [angle](CxImage& image) { return image.Rotate(float(angle)); });
}

QString CMaskEditor::OwnFileText(const QString& fileName) {
    return QStringLiteral("Not saved: %1 is the row's own mask file.").arg(fileName);
}

QString CMaskEditor::SaveFailedText(const QString& fileName, const QString& reason) {
    QString text = QStringLiteral("Fail to save Mask file: ") + fileName;
    if (!reason.isEmpty()) {
        text += u'\n' + reason;
    }
    return text;
}

void CMaskEditor::Save(int selRow) {
    if (pictures.newValid != 1) {
        return;
    }
    const QString source = Cell(selRow, CActionList::ColD);
    const QString name = QStringLiteral("CFG_") + Cell(selRow, CActionList::ColName);
    const QString target = PathText::FolderOf(source) + name;
    // Until a save succeeds there is no saved mask for "Replace" to put into the row.
    pictures.savedMask.clear();
    if (name.contains(u'/')) {
        // A NAME read from a sequence file must not steer the file out of the mask's folder.
        owner.ShowMessage(SaveFailedText(name, QStringLiteral("NAME holds a folder.")));
        return;
    }
    if (!source.isEmpty() && SameFile(target, source)) {
        owner.ShowMessage(OwnFileText(PathText::FileNameOf(target)));
        return;
    }
    const int code = ImageTypeOf(ExtensionOf(target));
    bool saved = false;
    QString reason;
    if (pictures.newImage != nullptr) {
        // Written from a copy beside the window thread: a GIF of a 4K photo takes a while.
        const CxImage copy = *pictures.newImage;
        Run([&] {
            saved = copy.Save(target, code);
            reason = copy.LastError();
        });
    }
    if (!saved) {
        owner.ShowMessage(SaveFailedText(PathText::FileNameOf(target), reason));
        return;
    }
    owner.Controls().SetText(ControlId::EditMark, QStringLiteral("S"));
    pictures.savedMask = target;
}

void CMaskEditor::Replace(int selRow) {
    const QString saved = pictures.savedMask;
    if (!addMask || addMask(saved) != 1 || rows == nullptr) {
        return;
    }
    rows->SetCell(selRow, CActionList::ColName, PathText::FileNameOf(saved));
    rows->SetCell(selRow, CActionList::ColD, saved);
    // The copy goes on with the row, now as the file it was saved to.
    if (pictures.newRow == selRow) {
        copyPath = saved;
    }
}

void CMaskEditor::Paint() {
    ShowOn(previewView, pictures.previewValid, pictures.previewImage.get(), previewFitted);
    ShowOn(newView, pictures.newValid, pictures.newImage.get(), newFitted);
}

void CMaskEditor::RestorePreview() {
    if (previewView == nullptr) {
        return;
    }
    if (pictures.previewValid == 1) {
        ShowOn(previewView, pictures.previewValid, pictures.previewImage.get(), previewFitted);
    } else {
        previewView->Clear();
    }
}
