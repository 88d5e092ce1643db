#include "ui/CComboAccessible.h"

#include <QAbstractItemView>
#include <QComboBox>

namespace {

QAccessibleInterface* NamedCombo(const QString& key, QObject* object) {
    auto* combo = qobject_cast<QComboBox*>(object);
    // Taken for every list, named or not yet: a list that is filled as it is made is
    // asked for before the dialog names it, and is read that way for its life. An
    // editable list keeps Qt's reading, which also holds its text field.
    if (key != u"QComboBox" || combo == nullptr || combo->isEditable()) {
        return nullptr;
    }
    return new CComboAccessible(combo);
}

}  // namespace

CComboAccessible::CComboAccessible(QComboBox* combo)
    : QAccessibleWidget(combo, QAccessible::ComboBox) {
    addControllingSignal(QStringLiteral("currentIndexChanged(int)"));
}

void CComboAccessible::Install() {
    static const bool installed = [] {
        QAccessible::installFactory(NamedCombo);
        return true;
    }();
    Q_UNUSED(installed);
}

QComboBox* CComboAccessible::Combo() const {
    return static_cast<QComboBox*>(widget());
}

QString CComboAccessible::text(QAccessible::Text t) const {
    switch (t) {
        case QAccessible::Name:
            // Unnamed, it reads as Qt reads it on Linux: by its choice.
            return widget()->accessibleName().isEmpty() ? Combo()->currentText()
                                                        : widget()->accessibleName();
        case QAccessible::Value:
            return Combo()->currentText();
        default:
            return QAccessibleWidget::text(t);
    }
}

QAccessible::State CComboAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    s.expandable = true;
    s.expanded = Combo()->view()->isVisible();
    return s;
}

// The open list is the one child, as in Qt's own reading of a drop-down list.
int CComboAccessible::childCount() const {
    return 1;
}

QAccessibleInterface* CComboAccessible::child(int index) const {
    return index == 0 ? QAccessible::queryAccessibleInterface(Combo()->view()) : nullptr;
}

int CComboAccessible::indexOfChild(const QAccessibleInterface* child) const {
    return child != nullptr && child->object() == Combo()->view() ? 0 : -1;
}

QStringList CComboAccessible::actionNames() const {
    return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
}

void CComboAccessible::doAction(const QString& actionName) {
    if (actionName != showMenuAction() && actionName != pressAction()) {
        QAccessibleWidget::doAction(actionName);
        return;
    }
    if (Combo()->view()->isVisible()) {
        Combo()->hidePopup();
    } else {
        Combo()->showPopup();
    }
}
