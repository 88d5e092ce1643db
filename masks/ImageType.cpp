/*
 * Maps a path to a format code in two steps, the text after its last dot and then an exact lookup
 * where jpg and jpeg share a code.
 */
#include "masks/ImageType.h"

QString ExtensionOf(const QString& path) {
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot < 0 ? QString() : path.mid(dot + 1);
}

int ImageTypeOf(const QString& extension) {
    if (extension == u"bmp") {
        return ImageType::Bmp;
    }
    if (extension == u"gif") {
        return ImageType::Gif;
    }
    if (extension == u"jpg" || extension == u"jpeg") {
        return ImageType::Jpeg;
    }
    return ImageType::Unknown;
}
