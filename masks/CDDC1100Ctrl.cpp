#include "masks/CDDC1100Ctrl.h"

CDDC1100Ctrl::CDDC1100Ctrl(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
    // Enter in a field belongs to "READ"; this button must never take it over.
    setAutoDefault(false);
}
