/*
 * Checks, from one table, how a path becomes an extension and the extension a format code. The
 * extension is whatever follows the last dot of the whole path, folders included, and the match is
 * case-sensitive.
 */
#include <gtest/gtest.h>

#include "masks/ImageType.h"

namespace {

struct Case {
    const char* path;
    const char* extension;
    int type;
};

TEST(ImageType, ExtensionsAndFormatCodes) {
    // Both columns are checked because different extensions share a code: "jpg" and "jpeg" both
    // give Jpeg, while "", "png" and "BMP" all give Unknown.
    const Case cases[] = {
        {"/m/a.bmp", "bmp", ImageType::Bmp},
        {"/m/a.gif", "gif", ImageType::Gif},
        {"/m/a.jpg", "jpg", ImageType::Jpeg},
        {"/m/a.jpeg", "jpeg", ImageType::Jpeg},
        {"/m/A.BMP", "BMP", ImageType::Unknown},
        {"/m/a.Jpg", "Jpg", ImageType::Unknown},
        {"/m/a.png", "png", ImageType::Unknown},
        {"/m/mask", "", ImageType::Unknown},
        {"", "", ImageType::Unknown},
        {"/m/a.", "", ImageType::Unknown},
        {"/m/a.tar.bmp", "bmp", ImageType::Bmp},
        // A dot in a folder name: the text after it names no format.
        {"/m/v1.2/mask", "2/mask", ImageType::Unknown},
        {"/m/v1.bmp/mask", "bmp/mask", ImageType::Unknown},
        {"CFG_", "", ImageType::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ExtensionOf(QString::fromUtf8(c.path)), QString::fromUtf8(c.extension));
        EXPECT_EQ(ImageTypeOf(ExtensionOf(QString::fromUtf8(c.path))), c.type);
    }
}

}  // namespace
