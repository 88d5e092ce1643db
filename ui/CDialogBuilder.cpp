#include "ui/CDialogBuilder.h"

#include <QFontMetrics>
#include <QLabel>
#include <QWidget>
#include <cmath>

#include "ui/CComboAccessible.h"

namespace {

// A drop-down list's template height includes its open list; closed, it is one field
// high.
constexpr int kClosedComboHeight = 12;

}  // namespace

CDialogBuilder::CDialogBuilder(const QFont& f, CControlKinds k) : font(f), kinds(std::move(k)) {
    // The drop-down lists the tables name are read by their names.
    CComboAccessible::Install();
    const QFontMetrics metrics(font);
    // The average width of the 52 Latin letters, rounded, as the template units are
    // defined.
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    baseWidth = static_cast<int>(std::lround(metrics.horizontalAdvance(letters) / 52.0));
    baseHeight = metrics.height();
}

QRect CDialogBuilder::ToPixels(int x, int y, int width, int height) const {
    return QRect(x * baseWidth / 4, y * baseHeight / 8, width * baseWidth / 4,
                 height * baseHeight / 8);
}

QRect CDialogBuilder::ToPixels(const CControlTable::Entry& e) const {
    const int height = e.kind == u"combo" ? kClosedComboHeight : e.height;
    return ToPixels(e.x, e.y, e.width, height);
}

QHash<int, QWidget*> CDialogBuilder::Build(QWidget* dialog, const CControlTable& table) const {
    QHash<int, QWidget*> controls;
    dialog->setFont(font);
    const CControlTable::Entry& self = table.Dialog();
    dialog->setWindowTitle(self.text);
    const QRect client = ToPixels(0, 0, self.width, self.height);
    dialog->setFixedSize(client.size());
    // Group frames first, so that the controls drawn inside them stay above them.
    for (int pass = 0; pass < 2; ++pass) {
        for (const CControlTable::Entry& e : table.Entries()) {
            if (e.id == 0 || (e.kind == u"group") != (pass == 0)) {
                continue;
            }
            QWidget* w = kinds.Create(e, dialog);
            w->setGeometry(ToPixels(e));
            // Set where given, so a caption that changes (a valve's "O" and "F") never
            // becomes what a screen reader calls the control.
            if (!e.name.isEmpty() && qobject_cast<QLabel*>(w) != nullptr) {
                // A label's text is what it tells ("S?"), so a screen reader must go on
                // reading it; the name from the table says what the text is about.
                w->setAccessibleDescription(e.name);
            } else if (!e.name.isEmpty()) {
                w->setAccessibleName(e.name);
            }
            if (!e.tip.isEmpty()) {
                w->setToolTip(e.tip);
            }
            if (e.id > 0) {
                w->setObjectName(QString::number(e.id));
                controls.insert(e.id, w);
            }
        }
    }
    return controls;
}
