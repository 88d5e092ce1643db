/*
 * Maps the name of a control kind to the function that makes its widget. The constructor registers
 * the standard kinds, Register adds or replaces one, and Create looks up the kind of a table row
 * and calls its function. A factory sets only what the kind itself needs, such as caption,
 * alignment or items; CDialogBuilder::Build then sets place, names and tooltip. The builder holds
 * its own copy of the map, so a window must register its kinds before handing the map over.
 */
#include "ui/CControlKinds.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include "ui/CPictureArea.h"
#include "ui/CStateButton.h"
#include "ui/CUpDown.h"

namespace {

using Entry = CControlTable::Entry;

// An empty or unknown word falls through to left. The result is centred vertically in each case,
// which suits a one-line field but not a label.
Qt::Alignment AlignmentOf(const QString& align) {
    if (align == u"right") {
        return Qt::AlignRight | Qt::AlignVCenter;
    }
    if (align == u"center") {
        return Qt::AlignHCenter | Qt::AlignVCenter;
    }
    return Qt::AlignLeft | Qt::AlignVCenter;
}

// Serves both button kinds; the row's own kind decides which one becomes the default.
QWidget* MakeButton(const Entry& e, QWidget* parent) {
    auto* b = new QPushButton(e.text, parent);
    b->setDefault(e.kind == u"defbutton");
    // Enter belongs to the default button, wherever the focus is among the fields.
    b->setAutoDefault(e.kind == u"defbutton");
    return b;
}

QWidget* MakeEdit(const Entry& e, QWidget* parent) {
    auto* edit = new QLineEdit(e.text, parent);
    edit->setAlignment(AlignmentOf(e.align));
    edit->setReadOnly(e.kind == u"roedit");
    return edit;
}

}  // namespace

CControlKinds::CControlKinds() {
    Register(QStringLiteral("button"), MakeButton);
    Register(QStringLiteral("defbutton"), MakeButton);
    Register(QStringLiteral("state"),
             [](const Entry& e, QWidget* parent) { return new CStateButton(e.text, parent); });
    Register(QStringLiteral("check"),
             [](const Entry& e, QWidget* parent) { return new QCheckBox(e.text, parent); });
    Register(QStringLiteral("radio"),
             [](const Entry& e, QWidget* parent) { return new QRadioButton(e.text, parent); });
    Register(QStringLiteral("edit"), MakeEdit);
    Register(QStringLiteral("roedit"), MakeEdit);
    Register(QStringLiteral("multiedit"), [](const Entry& e, QWidget* parent) {
        auto* edit = new QPlainTextEdit(e.text, parent);
        edit->setLineWrapMode(QPlainTextEdit::NoWrap);
        return edit;
    });
    Register(QStringLiteral("combo"), [](const Entry& e, QWidget* parent) {
        auto* combo = new QComboBox(parent);
        combo->addItems(e.items);
        // Must follow addItems: the first item put into an empty list becomes the current one, and
        // -1 returns it to no choice.
        combo->setCurrentIndex(-1);
        return combo;
    });
    Register(QStringLiteral("listbox"),
             [](const Entry&, QWidget* parent) { return new QListWidget(parent); });
    Register(QStringLiteral("static"), [](const Entry& e, QWidget* parent) {
        auto* label = new QLabel(e.text, parent);
        // A label's text starts at the top, so the vertical centring is taken out first: "center"
        // gives AlignHCenter | AlignVCenter, and ends as AlignHCenter | AlignTop.
        label->setAlignment(e.align.isEmpty()
                                ? (Qt::AlignLeft | Qt::AlignTop)
                                : (AlignmentOf(e.align) & ~Qt::AlignVCenter) | Qt::AlignTop);
        return label;
    });
    Register(QStringLiteral("group"),
             [](const Entry& e, QWidget* parent) { return new QGroupBox(e.text, parent); });
    Register(QStringLiteral("picture"),
             [](const Entry&, QWidget* parent) { return new CPictureArea(parent); });
    Register(QStringLiteral("spin"), [](const Entry& e, QWidget* parent) {
        auto* arrows = new CUpDown(parent);
        // Without exactly two names the arrows keep their own, "Up" and "Down".
        if (e.items.size() == 2) {
            arrows->NameArrows(e.items[0], e.items[1]);
        }
        return arrows;
    });
    Register(QStringLiteral("icon"), [](const Entry&, QWidget* parent) {
        auto* label = new QLabel(parent);
        // Build overwrites this name with the number of a control whose id is above 0, so only an
        // unnumbered icon keeps it.
        label->setObjectName(QStringLiteral("icon"));
        return label;
    });
}

void CControlKinds::Register(const QString& kind, Factory factory) {
    factories.insert(kind, std::move(factory));
}

QWidget* CControlKinds::Create(const CControlTable::Entry& entry, QWidget* parent) const {
    const auto it = factories.constFind(entry.kind);
    if (it == factories.constEnd()) {
        // qFatal does not return, so the end iterator is never dereferenced below.
        qFatal("unknown control kind %s", qPrintable(entry.kind));
    }
    return (*it)(entry, parent);
}
