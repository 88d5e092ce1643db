#pragma once

#include <QSize>
#include <QString>

// What a mask file's own header says about it, read before its picture is trusted. The
// image readers fill rows missing from a cut-off file with a pattern the file never held,
// and a run would expose that pattern; a picture too large to hold would show blank. So
// the store, the previews and the editor all ask here first.
//
// A file is judged by the format its extension names (ImageType): a BMP's declared rows
// against the file's length, a GIF's blocks up to the end of its first picture, a JPEG's
// end-of-image marker after its first scan. A file that does not begin as its format
// does is not judged here; an extension that names no format is not either.
class CMaskFile {
public:
    // A mirror each: larger masks are beyond any micromirror device, and a turned copy of
    // one would take the window's memory and time.
    static constexpr qint64 kMaxPixels = 64'000'000;

    enum class Verdict {
        Whole,      // as its header declares, or not of a format judged here
        Missing,    // not a regular file that opens for reading
        CutOff,     // shorter than its header declares
        TooLarge,   // more than kMaxPixels pixels
        Damaged,    // a header that describes no picture
        NoPicture,  // the image reader cannot give its picture
    };

    // The image reader's say, after the header: "" when it can give path's picture, else
    // why not. The window's image layer installs it before main; without one (the core's
    // own tests) the header alone decides.
    using PictureProbe = QString (*)(const QString& path, int type);
    static void SetPictureProbe(PictureProbe probe);

    // type is an ImageType code.
    static CMaskFile Check(const QString& path, int type);
    // By the path's extension.
    static CMaskFile Check(const QString& path);

    Verdict Outcome() const { return judged; }
    // Whole and Missing are the store's old answers; the others refuse a file that opens.
    bool Refused() const;
    // Width and height as the header declares them; empty when unknown.
    QSize Size() const { return size; }
    // What the operator is told of a refused file, naming it by its file name.
    QString RefusalText() const;
    // Why it is refused, for a message that names the file itself.
    QString Reason() const;

    // The message of a picture over kMaxPixels, for a file or a turned copy.
    static QString TooLargeText(const QString& what, QSize size);

private:
    QString fileName;
    Verdict judged = Verdict::Whole;
    QSize size;
    qint64 declaredBytes = 0;  // a BMP's, when its header declares them
    qint64 fileBytes = 0;
    QString readerSays;  // NoPicture's cause
};
