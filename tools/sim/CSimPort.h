#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <memory>
#include <utility>

#include "tools/sim/CSimInstrument.h"

class CSimLog;
class QSocketNotifier;

// One simulated instrument on a pseudo-terminal, reachable at linkPath (a symlink to the
// terminal's slave side, so the program opens it by that path). It frames commands at CR
// or LF (a CR LF pair typed by hand is one end of line), answers after the instrument's
// reply delay, and logs both sides.
class CSimPort : public QObject {
    Q_OBJECT
public:
    struct Options {
        qint64 replyDelayNs = 20'000'000;
        bool crlf = false;  // end replies with CR LF instead of CR
    };

    CSimPort(std::unique_ptr<CSimInstrument> instrument, QString linkPath, Options options,
             CSimLog& log, QObject* parent = nullptr);
    ~CSimPort() override;

    // Makes a new terminal and points the link at it. False, with the reason, when the
    // link path is taken by something other than a symlink, or no terminal is free.
    bool Plug(QString* error);
    // The device goes away: the terminal closes and the link is removed, as when an
    // adapter is pulled.
    void Unplug();
    bool IsPlugged() const { return master >= 0; }
    QString LinkPath() const { return linkPath; }
    CSimInstrument& Instrument() { return *instrument; }

private:
    void OnReadable();
    void OnLine(const QByteArray& line, qint64 nowNs);
    void WriteDue();
    void ArmNext();

    std::unique_ptr<CSimInstrument> instrument;
    QString linkPath;
    Options options;
    CSimLog& log;
    int master = -1;
    int holder = -1;  // our own hold on the slave side, so the terminal outlives a client
    QSocketNotifier* notifier = nullptr;
    QByteArray lineBuffer;
    bool afterCr = false;
    std::deque<std::pair<qint64, QByteArray>> pending;  // due time, bytes
    QTimer timer;
};
