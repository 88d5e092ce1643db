#pragma once

#include <QHash>
#include <QString>
#include <functional>

#include "ui/CControlTable.h"

class QWidget;

// The kinds of control a window template may name, each with the function that makes its
// widget. The standard kinds (buttons, fields, lists, pictures, arrows) are always there;
// a window adds its own (the action list, the DMD slot), so that this toolkit never needs
// to know the subsystems whose controls it places.
class CControlKinds {
public:
    using Factory = std::function<QWidget*(const CControlTable::Entry& entry, QWidget* parent)>;

    // The standard kinds.
    CControlKinds();

    // Adds kind, or replaces what it makes.
    void Register(const QString& kind, Factory factory);
    bool Has(const QString& kind) const { return factories.contains(kind); }
    // The widget of entry as a child of parent; an unknown kind is a fault in a template
    // that ships with the program, so it aborts naming the kind.
    QWidget* Create(const CControlTable::Entry& entry, QWidget* parent) const;

private:
    QHash<QString, Factory> factories;
};
