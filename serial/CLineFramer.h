#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>

// The line framing both instruments share. A command goes out as its text and one CR.
// Received text is cut at every CR and at every LF, so the CR LF that ends a reply gives
// the line and then an empty line; a line's start waits in the driver's line buffer
// until its end arrives in a later read.
// The serial links frame with it, so drivers see whole lines only.
class CLineFramer {
public:
    // A reply line is a few dozen characters. A line that runs on without CR or LF (a
    // wrong baud rate, a babbling device) keeps only its first 4 KiB, so the buffer can
    // never grow without bound; the rest up to the next CR or LF is dropped.
    static constexpr qsizetype kMaxLine = 4096;

    // The bytes of a command as they go on the line.
    static QByteArray Command(const QString& text);
    static QByteArray CommandOf(QByteArrayView text);

    // Appends received to lineBuffer; for every CR or LF hands the buffered line (maybe
    // empty) to onLine and empties the buffer.
    static void Feed(QByteArray& lineBuffer, QByteArrayView received,
                     const std::function<void(const QByteArray& line)>& onLine);
    // The same over a text buffer; each byte is one character (Latin-1), so no byte is
    // lost or merged whatever the instrument sends.
    static void Feed(QString& lineBuffer, QByteArrayView received,
                     const std::function<void(const QString& line)>& onLine);
};
