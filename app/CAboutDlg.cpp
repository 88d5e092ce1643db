/*
 * Builds the about window from the control table dialog100.tsv, then adds the icon's picture and
 * the OK button's action in code.
 */
#include "app/CAboutDlg.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "controls/ControlId.h"
#include "ui/CControlTable.h"
#include "ui/CDialogBuilder.h"

CAboutDlg::CAboutDlg(const QIcon& icon, QWidget* parent) : QDialog(parent) {
    const CControlTable table = CControlTable::Load(QStringLiteral(":/dialog100.tsv"));
    const CDialogBuilder builder(QFont(QStringLiteral("Arial"), 10));
    const QHash<int, QWidget*> controls = builder.Build(this, table);
    // The label has its template size by now, so the pixmap is asked for at the size it will fill.
    if (auto* picture = findChild<QLabel*>(QStringLiteral("icon"))) {
        picture->setPixmap(icon.pixmap(picture->size()));
    }
    if (auto* ok = qobject_cast<QPushButton*>(controls.value(ControlId::Ok))) {
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    }
    setWindowIcon(icon);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
}
