#pragma once

#include <QImage>
#include <QString>
#include <functional>
#include <memory>

class CActionList;
class CDriverOwner;
class CPictureArea;
class CxImage;

// The " Preview " and " New " pictures and the " Mask Manipulation " commands. The
// working copy is taken from the chosen row's file, edits accumulate on it while the
// chosen row names that file, and "Save" writes it beside that file as "CFG_" + NAME;
// the row's own file is never written. Runs on the window thread; the work on the pictures
// themselves runs beside it (SetBusy), on copies, so a large picture never freezes the
// window and nothing the window does meanwhile meets a picture half made.
class CMaskEditor {
public:
    // The window's members that hold the pictures; the window owns them.
    struct Pictures {
        std::unique_ptr<CxImage>& previewImage;
        int& previewValid;
        std::unique_ptr<CxImage>& newImage;
        int& newValid;
        int& newRow;
        QString& savedMask;
    };
    // Registers a mask file in the mask store: 1 on success, 0 after the store has told
    // the operator why not.
    using AddMask = std::function<int(const QString& path)>;

    // rows may be null until the action list exists; every cell then reads "".
    CMaskEditor(Pictures pictures, CActionList* rows, CDriverOwner& owner, AddMask addMask);

    // Where the pictures are shown; either may be null.
    void SetViews(CPictureArea* preview, CPictureArea* work);
    // Runs the reading, turning and writing of a picture, and its fitting to the views,
    // off the window thread and returns once done (the prompts' Busy); in place when not
    // given.
    using Busy = std::function<void(const std::function<void()>& work)>;
    void SetBusy(Busy runner) { busy = std::move(runner); }

    // A click on a MASK row, with its full path.
    void ShowPreview(const QString& path);
    // The first step of every edit command.
    void PrepareNewImage(int selRow);

    void Mirror(int selRow);
    void RotateCw(int selRow);
    void RotateCcw(int selRow);
    // By the angle in field 1125: digits only, 0 to 360.
    void Rotate(int selRow);
    void Save(int selRow);
    void Replace(int selRow);

    // Shows the preview, then the working copy, each fitted to its picture.
    void Paint();
    // " Preview " as the operator's last click left it, after a run showed its masks there.
    void RestorePreview();

    // The message of a save refused because it would overwrite the row's own file.
    static QString OwnFileText(const QString& fileName);
    // The message of a save that failed.
    static QString SaveFailedText(const QString& fileName, const QString& reason);

private:
    QString Cell(int row, int column) const;
    // Loads the picture; a cut-off, damaged or too large mask file is named to the
    // operator, and the picture then shows nothing.
    bool LoadShowingRefusal(CxImage& image, const QString& path, int code, const QSize& area,
                            QImage& fitted);
    void Edit(int selRow, const std::function<bool(CxImage&)>& transform);
    void Run(const std::function<void()>& work);
    // The picture fitted to view, for Paint; made beside the window thread.
    static QImage FittedTo(const QSize& area, const CxImage& image);
    static QSize AreaOf(const CPictureArea* view);

    Pictures pictures;
    CActionList* rows;
    CDriverOwner& owner;
    AddMask addMask;
    CPictureArea* previewView = nullptr;
    CPictureArea* newView = nullptr;
    // The file the working copy was taken from.
    QString copyPath;
    Busy busy;
    // The pictures as last fitted to their views.
    QImage previewFitted;
    QImage newFitted;
};
