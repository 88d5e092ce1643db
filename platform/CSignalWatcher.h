#pragma once

#include <signal.h>

#include <QObject>
#include <QString>
#include <initializer_list>
#include <utility>
#include <vector>

class QSocketNotifier;

// Brings the signals that end the program (SIGTERM from a shutdown or `kill`, SIGINT from
// Ctrl-C, SIGHUP from a closed terminal) into the window's event loop, so that they take
// the same teardown as the window's own close: the run stopped and the shutter closed
// before the lamp's port goes. The handler only writes the signal's number into a pipe;
// all the work happens in the event loop, where it is safe.
//
// One watcher at a time; while it lives, the signals no longer end the process by
// themselves. When it goes, their earlier handling comes back.
class CSignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit CSignalWatcher(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
    ~CSignalWatcher() override;
    CSignalWatcher(const CSignalWatcher&) = delete;
    CSignalWatcher& operator=(const CSignalWatcher&) = delete;

    // Why the signals could not be watched (and so still end the program at once); empty
    // when they are.
    QString Error() const { return error; }

signals:
    // On the watcher's thread, once for each signal that arrived.
    void caught(int signalNumber);

private:
    static void OnSignal(int signalNumber);
    void ReadCaught();

    int readFd = -1;
    int writeFd = -1;
    QSocketNotifier* notifier = nullptr;
    std::vector<std::pair<int, struct sigaction>> previous;
    QString error;
};
