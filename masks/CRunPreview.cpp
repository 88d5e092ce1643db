#include "masks/CRunPreview.h"

#include <QItemSelectionModel>

#include "masks/CxImage.h"
#include "masks/ImageType.h"
#include "sequence/CActionList.h"
#include "sequence/CReportCtrl.h"
#include "ui/CPictureArea.h"

namespace {

// Enough for the masks of any real sequence; a run through more starts the cache afresh.
constexpr int kMaxPreviews = 256;

}  // namespace

CRunPreview::CRunPreview(CActionList& r, QObject* parent) : QObject(parent), rows(r) {}

void CRunPreview::SetViews(Views v) {
    views = std::move(v);
}

void CRunPreview::OnRow(int row) {
    executed.Post(row);
}

void CRunPreview::Show(int row) {
    if (row < 0) {
        fitted.clear();
        Select(views.chosenRow ? views.chosenRow() : -1);
        if (views.restorePreview) {
            views.restorePreview();
        }
        return;
    }
    Select(row);
    if (views.preview != nullptr && rows.Cell(row, CActionList::ColAction) == u"MASK") {
        const QImage picture = Fitted(rows.Cell(row, CActionList::ColD));
        if (!picture.isNull()) {
            views.preview->SetImage(picture);
        }
    }
}

void CRunPreview::Select(int row) {
    if (views.list == nullptr || views.list->model() == nullptr ||
        views.list->selectionModel() == nullptr) {
        return;
    }
    const QModelIndex index = views.list->model()->index(row, 0);
    if (!index.isValid()) {
        views.list->selectionModel()->clearSelection();
        return;
    }
    views.list->selectionModel()->select(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    views.list->scrollTo(index);
}

QImage CRunPreview::Fitted(const QString& path) {
    if (const auto it = fitted.constFind(path); it != fitted.constEnd()) {
        return *it;
    }
    // As a click previews: only the extensions the editor reads.
    // A file that does not read is tried once a run, not at every row that names it.
    const int code = ImageTypeOf(ExtensionOf(path));
    CxImage image;
    if (fitted.size() >= kMaxPreviews) {
        fitted.clear();
    }
    const QImage small =
        code == ImageType::Unknown || !image.Load(path, code)
            ? QImage()
            : CPictureArea::Fitted(image.Image(), views.preview->contentsRect().size());
    fitted.insert(path, small);
    return small;
}
