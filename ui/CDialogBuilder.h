#pragma once

#include <QFont>
#include <QHash>
#include <QRect>

#include "ui/CControlKinds.h"
#include "ui/CControlTable.h"

class QWidget;

// Builds a dialog's widgets from its control table. Places convert from dialog units to
// pixels through the dialog's font, as the window templates were drawn: a horizontal unit
// is a quarter of the font's average character width, a vertical unit an eighth of its
// height.
class CDialogBuilder {
public:
    // kinds: what each control kind of a table makes; the standard kinds unless the
    // window adds its own.
    explicit CDialogBuilder(const QFont& font, CControlKinds kinds = {});

    int BaseWidth() const { return baseWidth; }
    int BaseHeight() const { return baseHeight; }
    QRect ToPixels(int x, int y, int width, int height) const;
    QRect ToPixels(const CControlTable::Entry& e) const;

    // Creates every control of the table as a child of dialog, sets the dialog's font,
    // caption and fixed client size, and returns the numbered controls by number.
    QHash<int, QWidget*> Build(QWidget* dialog, const CControlTable& table) const;

private:
    QFont font;
    CControlKinds kinds;
    int baseWidth;
    int baseHeight;
};
