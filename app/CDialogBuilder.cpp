/*
 * Turns a control table into live widgets on a dialog. The constructor measures the font to get
 * the size of a dialog unit; Build() then sizes the dialog, has CreateControl() make a widget for
 * each entry it uses, and places it through ToPixels(). The dialog gets the same font that was
 * measured, because texts would not fit their boxes with another.
 */
#include "app/CDialogBuilder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <cmath>

#include "app/CPictureArea.h"
#include "app/CUpDown.h"
#include "masks/CDDC1100Ctrl.h"
#include "sequence/CReportCtrl.h"

namespace {

Qt::Alignment AlignmentOf(const QString& align) {
    if (align == u"right") {
        return Qt::AlignRight | Qt::AlignVCenter;
    }
    if (align == u"center") {
        return Qt::AlignHCenter | Qt::AlignVCenter;
    }
    return Qt::AlignLeft | Qt::AlignVCenter;
}

// A drop-down list's template height includes its open list; closed, it is one field
// high.
constexpr int kClosedComboHeight = 12;

}  // namespace

CDialogBuilder::CDialogBuilder(const QFont& f) : font(f) {
    const QFontMetrics metrics(font);
    // The average width of the 52 Latin letters, rounded, as the template units are
    // defined.
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Four horizontal units make one average letter width and eight vertical units one font
    // height. If the 52 letters take 364 pixels, the base width is 7.
    baseWidth = static_cast<int>(std::lround(metrics.horizontalAdvance(letters) / 52.0));
    baseHeight = metrics.height();
}

// Multiplying before dividing keeps the fraction until the end: with a base width of 7, x = 10
// gives 70 / 4 = 17 pixels, where 10 / 4 first would give 14.
QRect CDialogBuilder::ToPixels(int x, int y, int width, int height) const {
    return QRect(x * baseWidth / 4, y * baseHeight / 8, width * baseWidth / 4,
                 height * baseHeight / 8);
}

QRect CDialogBuilder::ToPixels(const CControlTable::Entry& e) const {
    const int height = e.kind == u"combo" ? kClosedComboHeight : e.height;
    return ToPixels(e.x, e.y, e.width, height);
}

QWidget* CDialogBuilder::CreateControl(const CControlTable::Entry& e, QWidget* parent) {
    const Qt::Alignment align = AlignmentOf(e.align);
    if (e.kind == u"button" || e.kind == u"defbutton") {
        auto* b = new QPushButton(e.text, parent);
        b->setDefault(e.kind == u"defbutton");
        // Enter belongs to the default button, wherever the focus is among the fields.
        b->setAutoDefault(e.kind == u"defbutton");
        return b;
    }
    if (e.kind == u"check") {
        return new QCheckBox(e.text, parent);
    }
    if (e.kind == u"radio") {
        return new QRadioButton(e.text, parent);
    }
    if (e.kind == u"edit" || e.kind == u"roedit") {
        auto* edit = new QLineEdit(e.text, parent);
        edit->setAlignment(align);
        edit->setReadOnly(e.kind == u"roedit");
        return edit;
    }
    if (e.kind == u"multiedit") {
        auto* edit = new QPlainTextEdit(e.text, parent);
        edit->setLineWrapMode(QPlainTextEdit::NoWrap);
        return edit;
    }
    if (e.kind == u"combo") {
        auto* combo = new QComboBox(parent);
        combo->addItems(e.items);
        // Qt selects the first item when a list is filled; -1 leaves the field blank until
        // something is chosen.
        combo->setCurrentIndex(-1);
        return combo;
    }
    if (e.kind == u"listbox") {
        return new QListWidget(parent);
    }
    if (e.kind == u"static") {
        auto* label = new QLabel(e.text, parent);
        // Static text starts at the top of its box, so the vertical centring from AlignmentOf() is
        // taken out again and only the horizontal part stays.
        label->setAlignment(e.align.isEmpty() ? (Qt::AlignLeft | Qt::AlignTop)
                                              : (align & ~Qt::AlignVCenter) | Qt::AlignTop);
        return label;
    }
    if (e.kind == u"group") {
        return new QGroupBox(e.text, parent);
    }
    if (e.kind == u"picture") {
        return new CPictureArea(parent);
    }
    if (e.kind == u"spin") {
        return new CUpDown(parent);
    }
    if (e.kind == u"icon") {
        auto* label = new QLabel(parent);
        label->setObjectName(QStringLiteral("icon"));
        return label;
    }
    if (e.kind == u"listview") {
        return new CReportCtrl(parent);
    }
    if (e.kind == u"activex") {
        return new CDDC1100Ctrl(e.text, parent);
    }
    // qFatal ends the program, so a table with an unknown kind cannot produce a dialog that lacks
    // a control.
    qFatal("unknown control kind %s", qPrintable(e.kind));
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
            // Pass 0 takes the groups and pass 1 the rest; an entry with id 0 is skipped in both.
            if (e.id == 0 || (e.kind == u"group") != (pass == 0)) {
                continue;
            }
            QWidget* w = CreateControl(e, dialog);
            w->setGeometry(ToPixels(e));
            // Entries with a negative id are built and placed but not returned, and they keep the
            // name CreateControl() gave them, such as "icon". The dialog owns the widgets as their
            // parent; the hash only points to them.
            if (e.id > 0) {
                w->setObjectName(QString::number(e.id));
                controls.insert(e.id, w);
            }
        }
    }
    return controls;
}
