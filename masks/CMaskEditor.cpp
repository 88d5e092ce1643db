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

void ShowOn(CPictureArea* view, int valid, const CxImage* image) {
    if (view == nullptr || valid != 1) {
        return;
    }
    if (image == nullptr || !image->IsValid()) {
        view->Clear();
        return;
    }
    view->SetImage(image->Image());
}

}  // namespace

CMaskEditor::CMaskEditor(Pictures p, CActionList* r, CDriverOwner& o, AddMask add)
    : pictures(p), rows(r), owner(o), addMask(std::move(add)) {}

void CMaskEditor::SetViews(CPictureArea* preview, CPictureArea* work) {
    previewView = preview;
    newView = work;
}

bool CMaskEditor::LoadShowingRefusal(CxImage& image, const QString& path, int code) {
    // Any other file that does not read shows an empty picture, as it always has.
    const bool loaded = image.Load(path, code);
    if (!loaded && image.Refused()) {
        owner.ShowMessage(image.LastError());
    }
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
    LoadShowingRefusal(*pictures.previewImage, path, code);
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
            if (code == ImageType::Unknown || !LoadShowingRefusal(*pictures.newImage, path, code)) {
                *pictures.newImage = CxImage();
            }
        }
    }
    pictures.newValid = 1;
    owner.Controls().SetText(ControlId::EditMark, QStringLiteral("S?"));
}

void CMaskEditor::Edit(int selRow, const std::function<bool(CxImage&)>& transform) {
    PrepareNewImage(selRow);
    // A turn too large for a mask, or for the memory, leaves the working copy as it was.
    if (pictures.newImage != nullptr && !transform(*pictures.newImage) &&
        !pictures.newImage->LastError().isEmpty()) {
        owner.ShowMessage(pictures.newImage->LastError());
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
    if (pictures.newImage == nullptr || !pictures.newImage->Save(target, code)) {
        const QString reason =
            pictures.newImage == nullptr ? QString() : pictures.newImage->LastError();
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
    ShowOn(previewView, pictures.previewValid, pictures.previewImage.get());
    ShowOn(newView, pictures.newValid, pictures.newImage.get());
}

void CMaskEditor::RestorePreview() {
    if (previewView == nullptr) {
        return;
    }
    if (pictures.previewValid == 1) {
        ShowOn(previewView, pictures.previewValid, pictures.previewImage.get());
    } else {
        previewView->Clear();
    }
}
