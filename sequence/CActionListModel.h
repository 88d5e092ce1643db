#pragma once

#include <QAbstractTableModel>

class CActionList;

// The action list as the list control sees it. It lives on the window thread, where
// every change of the list is made and announced, and keeps its own row count, changed
// only by the list's insert and remove signals; so the view always sees a count that
// matches what it was told.
class CActionListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CActionListModel(CActionList& list, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Numbers numerically, other texts as text; rows keep their cells, check state and NO.
    void sort(int column, Qt::SortOrder order) override;

    CActionList& List() const { return list; }

private:
    void OnRowsChanged(int first, int last);

    CActionList& list;
    int shownRows = 0;
    bool reordering = false;
};
