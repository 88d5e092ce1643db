/*
 * Plays the manager's side of XSMP through libICE and libSM, driven by Qt socket notifiers instead
 * of a loop of its own. The constructor opens the listening sockets, Accept takes a connection
 * from one, and Serve feeds its messages to the library, which calls the free functions below.
 * Those leave their results in the State that current points to, where Registered and Saved read
 * them. Requests to the client do nothing until NewClient has stored its connection, so the event
 * loop must run between connecting, asking and checking.
 */
#include "tests/app/CSessionManagerPeer.h"

#include <QSocketNotifier>
#include <cstdlib>
#include <cstring>
#include <vector>

// The X headers define Bool, Status and others as macros: last.
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

struct CSessionManagerPeer::State {
    int listenCount = 0;
    IceListenObj* listening = nullptr;
    std::vector<std::unique_ptr<QSocketNotifier>> listenNotifiers;
    IceConn ice = nullptr;
    std::unique_ptr<QSocketNotifier> iceNotifier;
    // Set by NewClient while Serve handles messages, so it is still null for a while after ice is
    // set. Drop clears both, but leaves registered and saved as they were.
    SmsConn client = nullptr;
    bool registered = false;
    bool saved = false;
};

namespace {

// libSM takes its manager's callbacks once a process; they serve the peer that lives.
CSessionManagerPeer::State* current = nullptr;

// A client on this machine's local socket is the program under test; no authority file
// of the user's takes part, and nothing that comes over the network is let in.
Bool LocalHost(char* networkId) {
    // Compares the six characters of the prefix: "local/host:/tmp/x" is let in, "tcp/host:4000" is
    // not, nor is a null id.
    return networkId != nullptr && std::strncmp(networkId, "local/", 6) == 0 ? True : False;
}

// The default handler ends the process when a client goes away; here that is the end the
// test waits for.
void IgnoreIoError(IceConn) {}

Status RegisterClient(SmsConn sms, SmPointer, char* previousId) {
    // The previous id belongs to this callback and is dropped unused: every client gets a freshly
    // generated one.
    std::free(previousId);
    char* id = SmsGenerateClientID(sms);
    const Status status = SmsRegisterClientReply(sms, id);
    std::free(id);
    if (current != nullptr) {
        current->registered = status != 0;
    }
    return status;
}

// The unnamed Bool is the client's word on whether its save succeeded; it is not looked at, so
// saved means finished, not successful.
void SaveYourselfDone(SmsConn, SmPointer, Bool) {
    if (current != nullptr) {
        current->saved = true;
    }
}

// libSM hands over both the array and each property in it, so both are freed here.
void SetProperties(SmsConn, SmPointer, int count, SmProp** props) {
    for (int i = 0; i < count; ++i) {
        SmFreeProperty(props[i]);
    }
    std::free(props);
}

void DeleteProperties(SmsConn, SmPointer, int count, char** names) {
    for (int i = 0; i < count; ++i) {
        std::free(names[i]);
    }
    std::free(names);
}

void CloseConnection(SmsConn, SmPointer, int count, char** reasons) {
    SmFreeReasons(count, reasons);
}

void Ignore(SmsConn, SmPointer) {}
void IgnoreInteract(SmsConn, SmPointer, int) {}
void IgnoreInteractDone(SmsConn, SmPointer, Bool) {}
void IgnoreSaveRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}

// Each bit in the mask announces a callback filled in below, so the two lists must change
// together. A nonzero return accepts the client.
Status NewClient(SmsConn sms, SmPointer, unsigned long* mask, SmsCallbacks* callbacks, char**) {
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask |
            SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask |
            SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
    callbacks->register_client = {RegisterClient, nullptr};
    callbacks->interact_request = {IgnoreInteract, nullptr};
    callbacks->interact_done = {IgnoreInteractDone, nullptr};
    callbacks->save_yourself_request = {IgnoreSaveRequest, nullptr};
    callbacks->save_yourself_phase2_request = {Ignore, nullptr};
    callbacks->save_yourself_done = {SaveYourselfDone, nullptr};
    callbacks->close_connection = {CloseConnection, nullptr};
    callbacks->set_properties = {SetProperties, nullptr};
    callbacks->delete_properties = {DeleteProperties, nullptr};
    callbacks->get_properties = {Ignore, nullptr};
    if (current != nullptr) {
        current->client = sms;
    }
    return 1;
}

}  // namespace

CSessionManagerPeer::CSessionManagerPeer() : state(std::make_unique<State>()) {
    char why[256] = {};
    // A function-local static runs this once a process, so later peers reuse the first one's
    // result.
    static const bool initialised = [&] {
        IceSetIOErrorHandler(IgnoreIoError);
        return SmsInitialize("zelk-tests", "1", NewClient, nullptr, LocalHost, sizeof why, why) !=
               0;
    }();
    if (!initialised) {
        error = QStringLiteral("SmsInitialize: %1").arg(QString::fromLocal8Bit(why));
        return;
    }
    if (IceListenForConnections(&state->listenCount, &state->listening, sizeof why, why) == 0) {
        error = QStringLiteral("IceListenForConnections: %1").arg(QString::fromLocal8Bit(why));
        return;
    }
    // Must precede the notifiers, since the callbacks store nothing while current is null.
    current = state.get();
    for (int i = 0; i < state->listenCount; ++i) {
        IceSetHostBasedAuthProc(state->listening[i], LocalHost);
        char* id = IceGetListenConnectionString(state->listening[i]);
        const QString name = QString::fromLocal8Bit(id);
        std::free(id);
        // The machine's own socket only: a client of this test never comes over the network.
        if (!name.startsWith(u"local/")) {
            continue;
        }
        address = name;
        auto notifier = std::make_unique<QSocketNotifier>(
            IceGetListenConnectionNumber(state->listening[i]), QSocketNotifier::Read);
        // The captured i indexes listening, not listenNotifiers: if entry 0 is a network socket
        // and entry 1 local, the first notifier carries 1.
        connect(notifier.get(), &QSocketNotifier::activated, this, [this, i] { Accept(i); });
        state->listenNotifiers.push_back(std::move(notifier));
    }
    if (address.isEmpty()) {
        error = QStringLiteral("no local ICE socket");
    }
}

CSessionManagerPeer::~CSessionManagerPeer() {
    Drop();
    // Notifiers go before the listen objects, whose descriptors they watch.
    state->listenNotifiers.clear();
    if (state->listening != nullptr) {
        IceFreeListenObjs(state->listenCount, state->listening);
    }
    current = nullptr;
}

bool CSessionManagerPeer::Registered() const {
    return state->registered;
}

bool CSessionManagerPeer::Saved() const {
    return state->saved;
}

void CSessionManagerPeer::Accept(int index) {
    IceAcceptStatus status{};
    // A surplus connection is accepted too, because one left waiting would keep the socket
    // readable and the notifier firing.
    IceConn ice = IceAcceptConnection(state->listening[index], &status);
    if (ice == nullptr || state->ice != nullptr) {
        // One client: a second is the test's fault, and is turned away.
        if (ice != nullptr) {
            IceCloseConnection(ice);
        }
        return;
    }
    state->ice = ice;
    state->iceNotifier =
        std::make_unique<QSocketNotifier>(IceConnectionNumber(ice), QSocketNotifier::Read);
    connect(state->iceNotifier.get(), &QSocketNotifier::activated, this,
            &CSessionManagerPeer::Serve);
}

void CSessionManagerPeer::Serve() {
    if (IceProcessMessages(state->ice, nullptr, nullptr) == IceProcessMessagesIOError) {
        Drop();
    }
}

void CSessionManagerPeer::Drop() {
    // Torn down from the top: the notifier before its descriptor closes, then the XSMP connection
    // before the ICE one carrying it.
    state->iceNotifier.reset();
    if (state->client != nullptr) {
        SmsCleanUp(state->client);
        state->client = nullptr;
    }
    if (state->ice != nullptr) {
        // Without negotiation the close takes effect at once, not waiting for the client to agree.
        IceSetShutdownNegotiation(state->ice, False);
        IceCloseConnection(state->ice);
        state->ice = nullptr;
    }
}

void CSessionManagerPeer::SaveYourself(int saveType, bool shutdown) {
    // Cleared first, so that Saved() answers for this request and not an earlier one.
    state->saved = false;
    if (state->client != nullptr) {
        SmsSaveYourself(state->client, saveType, shutdown ? True : False, SmInteractStyleNone,
                        False);
    }
}

void CSessionManagerPeer::Die() {
    if (state->client != nullptr) {
        SmsDie(state->client);
    }
}

void CSessionManagerPeer::SaveComplete() {
    if (state->client != nullptr) {
        SmsSaveComplete(state->client);
    }
}
