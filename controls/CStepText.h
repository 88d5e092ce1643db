#pragma once

#include <QString>
#include <QStringView>
#include <array>

// A text a bench step writes again at every row (the status line, the cycle count),
// built in place in a few buffers of its own. The control texts and the window's field
// keep the texts shown last, and each is shared, not copied; the next text goes into a
// buffer that neither holds any more, so a run of 10 ms rows takes no memory from the
// heap on the bench thread, which a page fault or a contended heap lock would hold up.
// One thread builds.
class CStepText {
public:
    // capacity: room for the usual text; a longer one grows its buffer, once.
    explicit CStepText(qsizetype capacity = 128);

    // Starts the next text, empty.
    CStepText& Begin();
    CStepText& operator<<(QStringView text);
    CStepText& operator<<(int number);
    // The text built since Begin.
    const QString& Text() const { return *current; }

private:
    // The store's copy, the field's, one the window is reading and the one being built:
    // with two more, a free buffer is there even while the window lags a row behind.
    std::array<QString, 6> buffers;
    QString* current = nullptr;
    qsizetype capacity;
    std::size_t reuse = 0;
};
