#pragma once

#include <QTableView>

// The action list control (control 1000).
class CReportCtrl : public QTableView {
    Q_OBJECT
public:
    using QTableView::QTableView;
};
