#include "masks/CDDC1100Ctrl.h"

#include <QMessageBox>

CDDC1100Ctrl::CDDC1100Ctrl(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
    // Enter in a field belongs to "READ"; this button must never take it over.
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, &CDDC1100Ctrl::ShowSlotInfo);
}

QString CDDC1100Ctrl::SlotText() {
    return QStringLiteral(
        "DMD: the output to the micromirror device.\n"
        "Masks are not projected from this version yet; mask rows are checked against the "
        "mask store only.");
}

void CDDC1100Ctrl::ShowSlotInfo() {
    QMessageBox box(QMessageBox::Information, QStringLiteral("DMD"), SlotText(), QMessageBox::Ok,
                    this);
    box.exec();
}
