/*
 * Splits paths at their last separator and swaps the separator between the two forms.
 */
#include "controls/PathText.h"

namespace PathText {

// Without a "/", lastIndexOf gives -1 and the +1 makes it 0: an empty folder here, the whole path
// in FileNameOf.
QString FolderOf(const QString& path) {
    return path.left(path.lastIndexOf(u'/') + 1);
}

QString FileNameOf(const QString& path) {
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString ToField(const QString& path) {
    QString field = path;
    return field.replace(u'/', u'\\');
}

QString FromField(const QString& field) {
    QString path = field;
    return path.replace(u'\\', u'/');
}

bool HasFolder(const QString& field) {
    return field.indexOf(u'\\', 1) > 0;
}

QString FieldFileNameOf(const QString& field) {
    return field.mid(field.lastIndexOf(u'\\') + 1);
}

}  // namespace PathText
