#include "sequence/CReportCtrl.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include "sequence/CActionList.h"
#include "sequence/CActionListModel.h"

namespace {

// Widths of NO, ACTION, NAME and D; TIME gets the rest of the client width less 390, as
// the operators' sequences were laid out on the original control.
constexpr int kWidths[CActionList::kColumns] = {50, 70, 270, 0, 10};
constexpr int kTimeMargin = 390;

// The editor's keys: Tab and the arrows go on editing in the next cell, as the operator
// types a column of times without touching the mouse.
class CCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

signals:
    void moveEdit(QWidget* editor, int dRow, int dColumn);

protected:
    // A cell shows some forty characters. Eliding a longer text shapes all of it on every
    // paint, some 5 ms a cell for a 4,096-character field read from a file; the first
    // 256 characters elide to the same picture.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        constexpr int kShownChars = 256;
        if (option->text.size() > kShownChars) {
            option->text.truncate(kShownChars);
        }
        // The running row drawn as a chosen row was, as the operators know it, without
        // being the selection.
        const auto* view = qobject_cast<const CReportCtrl*>(parent());
        if (view != nullptr && index.row() == view->RunningRow()) {
            option->state |= QStyle::State_Selected;
        }
    }

    bool eventFilter(QObject* object, QEvent* event) override {
        auto* editor = qobject_cast<QWidget*>(object);
        if (editor != nullptr && event->type() == QEvent::KeyPress) {
            switch (static_cast<QKeyEvent*>(event)->key()) {
                case Qt::Key_Tab:
                    emit moveEdit(editor, 0, 1);
                    return true;
                case Qt::Key_Backtab:
                    emit moveEdit(editor, 0, -1);
                    return true;
                case Qt::Key_Up:
                    emit moveEdit(editor, -1, 0);
                    return true;
                case Qt::Key_Down:
                    emit moveEdit(editor, 1, 0);
                    return true;
                case Qt::Key_Return:
                case Qt::Key_Enter:
                    // Ends the edit here: left to the editor, the key would go on to the
                    // window and press its default button.
                    emit commitData(editor);
                    emit closeEditor(editor, QAbstractItemDelegate::NoHint);
                    return true;
                default:
                    break;
            }
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }
};

}  // namespace

CReportCtrl::CReportCtrl(QWidget* parent) : QTableView(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Editing opens only as the operator expects from the original list: a click on the
    // row that is already chosen, or F2. Typing and double clicks on other rows do not.
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    // Tab leaves the list for the buttons beside it; the arrows move between cells.
    setTabKeyNavigation(false);
    setShowGrid(true);
    setWordWrap(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
    auto* delegate = new CCellDelegate(this);
    setItemDelegate(delegate);
    connect(delegate, &CCellDelegate::moveEdit, this, &CReportCtrl::MoveEdit);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &CReportCtrl::OnHeaderClicked);
    // Only the operator's own moves of the bars: a scroll to the running row is none.
    for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()}) {
        connect(bar, &QAbstractSlider::actionTriggered, this, [this] { NoteTouch(); });
    }
}

void CReportCtrl::Setup(CActionList& list) {
    listModel = new CActionListModel(list, this);
    setModel(listModel);
    const int client = width() - 2 * frameWidth();
    for (int c = 0; c < CActionList::kColumns; ++c) {
        setColumnWidth(c,
                       c == CActionList::ColTime ? std::max(client - kTimeMargin, 0) : kWidths[c]);
    }
    // Every row has the same height: a long list then scrolls without measuring rows.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
}

QModelIndex CReportCtrl::EditedCell() const {
    return edited.isValid() && indexWidget(edited) != nullptr ? QModelIndex(edited) : QModelIndex();
}

void CReportCtrl::CommitEdit() {
    if (const QModelIndex cell = EditedCell(); cell.isValid()) {
        QWidget* editor = indexWidget(cell);
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
    edited = QPersistentModelIndex();
}

void CReportCtrl::CancelEdit() {
    if (const QModelIndex cell = EditedCell(); cell.isValid()) {
        closeEditor(indexWidget(cell), QAbstractItemDelegate::RevertModelCache);
    }
    edited = QPersistentModelIndex();
}

bool CReportCtrl::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    const bool opened = QTableView::edit(index, trigger, event);
    if (opened) {
        edited = index;
        NoteTouch();
    }
    return opened;
}

void CReportCtrl::ShowRunningRow(int row) {
    if (row == runningRow) {
        return;
    }
    const int before = runningRow;
    runningRow = row;
    for (const int r : {before, row}) {
        if (r >= 0 && listModel != nullptr && r < listModel->rowCount()) {
            viewport()->update(
                visualRect(listModel->index(r, 0))
                    .united(visualRect(listModel->index(r, CActionList::kColumns - 1))));
        }
    }
    if (Following()) {
        ScrollToRunningRow();
    }
}

bool CReportCtrl::Following() const {
    // An open edit holds the list where it is for as long as it is open.
    if (state() == EditingState || EditedCell().isValid()) {
        return false;
    }
    return clock == nullptr || !touched || clock->Now() - *touched >= kFollowHold;
}

void CReportCtrl::Follow() {
    touched.reset();
    if (clock != nullptr) {
        clock->Cancel(std::exchange(resume, 0));
    }
    if (Following()) {
        ScrollToRunningRow();
    }
}

void CReportCtrl::NoteTouch() {
    if (clock == nullptr) {
        return;
    }
    touched = clock->Now();
    clock->Cancel(resume);
    // A long row shows no new row for a while: the list comes back to it by itself.
    resume = clock->ArmAt(*touched + kFollowHold, [this] {
        resume = 0;
        if (Following()) {
            ScrollToRunningRow();
        }
    });
}

void CReportCtrl::ScrollToRunningRow() {
    if (runningRow >= 0 && listModel != nullptr && runningRow < listModel->rowCount()) {
        scrollTo(listModel->index(runningRow, 0));
    }
}

void CReportCtrl::keyPressEvent(QKeyEvent* event) {
    NoteTouch();
    const QModelIndex current = currentIndex();
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    const bool choosing = plain && current.isValid() && state() != EditingState;
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Taken here in every case, so that it never reaches a default button of the
            // window: Enter in the list sends nothing to the lamp.
            if (choosing) {
                emit chosenByKey(current.row(), current.column());
            }
            event->accept();
            return;
        case Qt::Key_Delete:
            if (choosing) {
                emit deleteByKey(current.row());
                event->accept();
                return;
            }
            break;
        case Qt::Key_Space:
            // The row's box, whichever cell of the row is current.
            if (choosing) {
                const QModelIndex box = listModel->index(current.row(), CActionList::ColNo);
                listModel->setData(box,
                                   listModel->data(box, Qt::CheckStateRole) == Qt::Checked
                                       ? Qt::Unchecked
                                       : Qt::Checked,
                                   Qt::CheckStateRole);
                event->accept();
                return;
            }
            break;
        case Qt::Key_F3:
            // The current cell's column header, clicked: sorts, and again the other way.
            if (choosing) {
                OnHeaderClicked(current.column());
                event->accept();
                return;
            }
            break;
        default:
            break;
    }
    QTableView::keyPressEvent(event);
}

void CReportCtrl::wheelEvent(QWheelEvent* event) {
    NoteTouch();
    QTableView::wheelEvent(event);
}

void CReportCtrl::MoveEdit(QWidget* editor, int dRow, int dColumn) {
    const QModelIndex from = EditedCell();
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
    edited = QPersistentModelIndex();
    if (!from.isValid()) {
        return;
    }
    const int columns = CActionList::kColumns;
    const int row = from.row() + dRow;
    const int column = (from.column() + dColumn + columns) % columns;
    if (row < 0 || row >= listModel->rowCount()) {
        return;
    }
    const QModelIndex to = listModel->index(row, column);
    setCurrentIndex(to);
    edit(to);
}

bool CReportCtrl::OnCheckBox(const QModelIndex& index, const QPoint& pos) const {
    if (index.column() != CActionList::ColNo) {
        return false;
    }
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    option.features |= QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    const QRect box = style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
    return box.contains(pos);
}

bool CReportCtrl::IsChosenRow(const QModelIndex& index) const {
    return index.isValid() && selectionModel() != nullptr &&
           selectionModel()->isRowSelected(index.row(), {}) && currentIndex().row() == index.row();
}

void CReportCtrl::mousePressEvent(QMouseEvent* event) {
    NoteTouch();
    const QPoint pos = event->position().toPoint();
    const QModelIndex hit = indexAt(pos);
    emit listClick(hit.isValid() ? hit.row() : -1, hit.isValid() ? hit.column() : -1);
    const bool wasChosen = IsChosenRow(hit);
    QTableView::mousePressEvent(event);
    if (event->button() == Qt::LeftButton && wasChosen && !OnCheckBox(hit, pos) &&
        state() != EditingState) {
        edit(hit);
    }
}

void CReportCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    NoteTouch();
    const QPoint pos = event->position().toPoint();
    const QModelIndex hit = indexAt(pos);
    emit listClick(hit.isValid() ? hit.row() : -1, hit.isValid() ? hit.column() : -1);
    QTableView::mouseDoubleClickEvent(event);
    // The first press of the double click chose the row, so the second opens the edit.
    if (event->button() == Qt::LeftButton && IsChosenRow(hit) && !OnCheckBox(hit, pos) &&
        state() != EditingState) {
        edit(hit);
    }
}

void CReportCtrl::OnHeaderClicked(int column) {
    CommitEdit();
    sortOrder = column == sortColumn && sortOrder == Qt::AscendingOrder ? Qt::DescendingOrder
                                                                        : Qt::AscendingOrder;
    sortColumn = column;
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSortIndicator(column, sortOrder);
    listModel->sort(column, sortOrder);
}

#include "CReportCtrl.moc"
