#pragma once

#include <QString>

// The format codes the mask images are loaded and saved with.
namespace ImageType {
enum : int { Unknown = 0, Bmp = 1, Gif = 2, Jpeg = 3 };
}

// The text after the last "." of the path, or "" when it has none. The scan does not stop
// at a folder separator: a file without an extension in a folder "v1.2" gives "2/mask",
// which names no format, so such a file is never taken for an image.
QString ExtensionOf(const QString& path);

// The format code of an extension. Compared exactly, so a mask named "A.BMP" is neither
// previewed nor edited until it is renamed in lower case.
int ImageTypeOf(const QString& extension);
