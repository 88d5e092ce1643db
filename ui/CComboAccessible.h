#pragma once

#include <QAccessibleWidget>

class QComboBox;

// What a screen reader hears of a drop-down list that has a name of its own: the name (its
// label, "DEVICE"), with the choice as its value. Qt on Linux names a drop-down list by
// its current choice (" LC8"), so the operator would not hear which list it is.
class CComboAccessible : public QAccessibleWidget {
public:
    explicit CComboAccessible(QComboBox* combo);

    // For every drop-down list from then on; once for the process.
    static void Install();

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

private:
    QComboBox* Combo() const;
};
