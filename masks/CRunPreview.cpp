/*
 * Follows a run on screen: selects the running row in the list and shows its mask, which is read
 * and fitted on a reader thread. Show hands the row to Preview, which takes the picture from the
 * cache or starts a read; Fitted gets the result back through a queued call, caches it and asks
 * Preview again.
 */
#include "masks/CRunPreview.h"

#include "masks/CxImage.h"
#include "masks/ImageType.h"
#include "sequence/CActionList.h"
#include "sequence/CReportCtrl.h"
#include "ui/CPictureArea.h"

namespace {

// Enough for the masks of any real sequence; a run through more starts the cache afresh.
constexpr int kMaxPreviews = 256;

}  // namespace

CRunPreview::CRunPreview(CActionList& r, QObject* parent) : QObject(parent), rows(r) {
    // One thread, so masks are read one after another, in the order asked for.
    readers.setMaxThreadCount(1);
}

void CRunPreview::SetViews(Views v) {
    views = std::move(v);
}

void CRunPreview::OnRow(int row) {
    executed.Post(row);
}

void CRunPreview::Show(int row) {
    shownRow = row;
    if (row < 0) {
        fitted.clear();
        reading.clear();
        // Reads still under way carry the old number, so Fitted drops their results.
        ++run;
        Select(-1);
        if (views.restorePreview) {
            views.restorePreview();
        }
        return;
    }
    Select(row);
    Preview(row);
}

void CRunPreview::Preview(int row) {
    if (views.preview == nullptr || rows.Cell(row, CActionList::ColAction) != u"MASK") {
        return;
    }
    const QString path = rows.Cell(row, CActionList::ColD);
    // A null entry marks a path that gave no picture: it is not read again, and the view keeps
    // what it shows.
    if (const auto it = fitted.constFind(path); it != fitted.constEnd()) {
        if (!it->isNull()) {
            views.preview->SetImage(*it);
        }
        return;
    }
    if (reading.contains(path)) {
        return;
    }
    reading.insert(path);
    // As a click previews: only the extensions the editor reads.
    const int code = ImageTypeOf(ExtensionOf(path));
    const QSize area = views.preview->contentsRect().size();
    readers.start([this, path, code, area, forRun = run] {
        CxImage image;
        const QImage small = code == ImageType::Unknown || !image.Load(path, code)
                                 ? QImage()
                                 : CPictureArea::Fitted(image.Image(), area);
        QMetaObject::invokeMethod(
            this, [this, path, small, forRun] { Fitted(path, small, forRun); },
            Qt::QueuedConnection);
    });
}

void CRunPreview::Fitted(const QString& path, const QImage& small, quint64 forRun) {
    // Must come before the removal: the path may be in the set again for a newer run's read.
    if (forRun != run) {
        return;
    }
    reading.remove(path);
    if (fitted.size() >= kMaxPreviews) {
        fitted.clear();
    }
    fitted.insert(path, small);
    // Shown only while the run is still on a row of that mask.
    if (shownRow >= 0 && rows.Cell(shownRow, CActionList::ColAction) == u"MASK" &&
        rows.Cell(shownRow, CActionList::ColD) == path) {
        // Finds the entry just inserted, so no second read starts.
        Preview(shownRow);
    }
}

void CRunPreview::Select(int row) {
    if (views.list != nullptr) {
        views.list->ShowRunningRow(row);
    }
}
