#pragma once

#include <grpcpp/grpcpp.h>

#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "remote/CRemoteBench.h"

class CBenchHub;
class CRemoteAnnounce;
class CRemoteWindow;
class CSilaServiceService;

// The bench's SiLA 2 server: TLS always, the token on every call, the lock, and the
// features' services over the hub. Off unless ZELK_REMOTE names where to listen.
class CRemoteServer {
public:
    struct Options {
        std::string host;  // as ZELK_REMOTE names it
        int port = 0;      // 0: the system picks one (tests)
        bool stopRunWhenLost = false;
        CRemoteLock::Now now;  // the lock's clock; steady when empty
        QString folder;        // the remote state folder
    };

    // From the environment (bench.conf applied): none when ZELK_REMOTE is unset; none
    // with why when it is set and refused (not ADDRESS:PORT, or beyond loopback without
    // ZELK_REMOTE_ANY=1).
    static std::optional<Options> FromEnvironment(QString* why);
    static bool IsLoopback(const std::string& host);

    CRemoteServer(CBenchHub& hub, CRemoteWindow* window, Options options);
    ~CRemoteServer();

    // Window thread, after the hub's Start: false with why when it cannot listen.
    bool Start(QString* why);
    // Before the hub's Shutdown: no remote request arrives after this.
    void Stop();

    int Port() const { return port; }
    // "Remote: 127.0.0.1:50052, unlocked", "Remote: locked by ...", "Remote: local control".
    QString StatusText();
    void SetLocalControl(bool local) { bench.SetLocalControl(local); }
    bool LocalControl() const { return bench.LocalControl(); }
    CRemoteBench& Bench() { return bench; }
    // The certificate clients are to trust, in PEM.
    const std::string& CertificatePem() const { return certPem; }
    std::string ServerUuid() const;

private:
    Options options;
    CRemoteBench bench;
    std::unique_ptr<CSilaServiceService> silaService;
    std::vector<std::unique_ptr<grpc::Service>> services;
    std::unique_ptr<grpc::Server> server;
    std::unique_ptr<CRemoteAnnounce> announce;
    std::string certPem;
    int port = 0;
};
