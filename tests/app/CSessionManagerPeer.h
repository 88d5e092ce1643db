#pragma once

#include <QObject>
#include <QString>
#include <memory>

// The session manager of a desktop, for tests: it listens on a local ICE socket of its own
// (SESSION_MANAGER = Address()), takes one client, and speaks XSMP to it as a session
// manager does at a logout, a system going down, or a checkpoint. Its sockets are served
// by the event loop of the thread that made it, so a test drives it between waits.
class CSessionManagerPeer : public QObject {
public:
    CSessionManagerPeer();
    ~CSessionManagerPeer() override;
    CSessionManagerPeer(const CSessionManagerPeer&) = delete;
    CSessionManagerPeer& operator=(const CSessionManagerPeer&) = delete;

    // What a client's SESSION_MANAGER names; empty when no socket could be made (Error()).
    QString Address() const { return address; }
    QString Error() const { return error; }
    bool Registered() const;

    // The save a logout or a shutdown starts (shutdown), or a checkpoint's: saveType is
    // SmSaveLocal (the client's state only), SmSaveGlobal (its data) or SmSaveBoth, with no
    // interaction allowed. Saved() once the client has said it is done.
    void SaveYourself(int saveType, bool shutdown);
    bool Saved() const;
    // After a shutdown's save: the client is to end.
    void Die();
    // After a checkpoint's save: the client carries on.
    void SaveComplete();

    // What the session manager knows of its one client, kept where libSM's callbacks,
    // which know no object, find it.
    struct State;

private:
    void Accept(int index);
    void Serve();
    void Drop();

    std::unique_ptr<State> state;
    QString address;
    QString error;
};
