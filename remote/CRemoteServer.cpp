/*
 * Turns the environment's settings into options, then builds and runs the gRPC server that offers
 * the bench to remote clients. FromEnvironment decides whether remote control is wanted and
 * permitted; Start prepares token, certificate and services in that order, starts the bench side
 * and only then opens the port. Stop takes this down from the outside in: announcement, streams,
 * server, bench. StatusText sums up the present state in one line for display.
 */
#include "remote/CRemoteServer.h"

#include <grpcpp/resource_quota.h>
#include <grpcpp/security/server_credentials.h>

#include <arpa/inet.h>
#include <cstdio>

#include "platform/CBenchConfig.h"
#include "remote/CLockControllerService.h"
#include "remote/CPressureService.h"
#include "remote/CRemoteAnnounce.h"
#include "remote/CRemoteAuth.h"
#include "remote/CRemoteTls.h"
#include "remote/CRemoteToken.h"
#include "remote/CRunRecordService.h"
#include "remote/CSequenceRunnerService.h"
#include "remote/CSilaServiceService.h"
#include "remote/CUvLampService.h"
#include "remote/CValvesService.h"

namespace {
// A sequence file of LOAD's largest is 16 MiB; a client sends a path for one that big.
constexpr int kMaxMessageBytes = 4 * 1024 * 1024;
// A few schedulers with a dozen subscriptions each.
constexpr int kMaxThreads = 128;
}  // namespace

// Decides whether the host stays on this computer. Names other than localhost are not resolved, so
// they count as reaching beyond it.
bool CRemoteServer::IsLoopback(const std::string& host) {
    if (host == "localhost") {
        return true;
    }
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// An empty result has two meanings: with why untouched the variable is unset or empty and remote
// control is simply not wanted; with why filled in, the setting was refused.
std::optional<CRemoteServer::Options> CRemoteServer::FromEnvironment(QString* why) {
    const QString value = qEnvironmentVariable(CBenchConfig::kRemoteVariable);
    if (value.isEmpty()) {
        return std::nullopt;
    }
    const std::optional<CBenchConfig::Endpoint> endpoint = CBenchConfig::RemoteEndpoint(value);
    if (!endpoint) {
        *why = QStringLiteral(
                   "ZELK_REMOTE=%1 is not ADDRESS:PORT (e.g. 127.0.0.1:50052); "
                   "remote control is off")
                   .arg(value);
        return std::nullopt;
    }
    Options options;
    options.host = endpoint->host.toStdString();
    options.port = endpoint->port;
    // Listening beyond this computer takes a second, deliberate setting of exactly 1; a value such
    // as "true" does not count.
    if (!IsLoopback(options.host) &&
        qEnvironmentVariable(CBenchConfig::kRemoteAnyVariable) != u"1") {
        *why = QStringLiteral(
                   "ZELK_REMOTE=%1 listens beyond this computer, which needs "
                   "ZELK_REMOTE_ANY=1 as well; remote control is off")
                   .arg(value);
        return std::nullopt;
    }
    QString note;
    options.stopRunWhenLost = CBenchConfig::StopRunWhenRemoteLost(&note);
    // A note about this setting is only printed; unlike the refusals above, it does not keep
    // remote control off.
    if (!note.isEmpty()) {
        std::fprintf(stderr, "zelk-lite: %s\n", qPrintable(note));
    }
    options.folder = CRemoteToken::Folder();
    return options;
}

CRemoteServer::CRemoteServer(CBenchHub& hub, CRemoteWindow* window, Options opts)
    : options(std::move(opts)),
      bench(hub, window,
            CRemoteBench::Settings{options.stopRunWhenLost, options.now,
                                   std::chrono::milliseconds(5000)}) {}

CRemoteServer::~CRemoteServer() {
    Stop();
}

// Empty until Start has created the service that holds the identifier.
std::string CRemoteServer::ServerUuid() const {
    return silaService ? silaService->Uuid() : std::string();
}

// Returns false with nothing listening when a step fails. The steps before bench.Start can just
// return; a failure after it has to stop the bench side again.
bool CRemoteServer::Start(QString* why) {
    if (options.folder.isEmpty()) {
        *why = QStringLiteral("no home folder for the remote state");
        return false;
    }
    const std::optional<std::string> token =
        CRemoteToken::Ensure(options.folder + QStringLiteral("/token"), false, why);
    if (!token) {
        return false;
    }
    // Created before the certificate is loaded, because the certificate step takes this service's
    // UUID.
    silaService = std::make_unique<CSilaServiceService>(options.folder);
    const std::optional<CRemoteTls::Pair> pair =
        CRemoteTls::Load(options.folder, silaService->Uuid(), options.host, why);
    if (!pair) {
        return false;
    }
    // Kept beyond this method's pair because the announcement made further down needs it.
    certPem = pair->certPem;
    // Clients are not asked for a certificate, so the TLS handshake does not identify them; the
    // processor set below, built from the token, handles their call metadata.
    grpc::SslServerCredentialsOptions tls(GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE);
    tls.pem_key_cert_pairs.push_back({pair->keyPem, pair->certPem});
    std::shared_ptr<grpc::ServerCredentials> credentials = grpc::SslServerCredentials(tls);
    credentials->SetAuthMetadataProcessor(std::make_shared<CRemoteAuth>(CRemoteToken(*token)));

    services.push_back(std::make_unique<CLockControllerService>(bench));
    services.push_back(std::make_unique<CUvLampService>(bench));
    services.push_back(std::make_unique<CValvesService>(bench));
    services.push_back(std::make_unique<CPressureService>(bench));
    services.push_back(std::make_unique<CSequenceRunnerService>(bench));
    services.push_back(std::make_unique<CRunRecordService>(bench));

    grpc::ServerBuilder builder;
    const std::string address =
        (options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host) +
        ":" + std::to_string(options.port);
    // BuildAndStart writes the port really bound into port, or 0 if binding failed. With
    // options.port 0 the system chooses one, so the later code uses port and not the option.
    builder.AddListeningPort(address, credentials, &port);
    builder.SetMaxReceiveMessageSize(kMaxMessageBytes);
    builder.SetMaxSendMessageSize(kMaxMessageBytes);
    // Each open subscription holds a thread of the server's: a client opening streams
    // without end gets RESOURCE_EXHAUSTED, not a machine out of threads beside the bench.
    grpc::ResourceQuota quota("zelk-remote");
    quota.SetMaxThreads(kMaxThreads);
    builder.SetResourceQuota(quota);
    // The builder takes plain pointers and no ownership, so silaService and services must keep
    // these objects alive as long as the server runs.
    builder.RegisterService(silaService.get());
    for (const auto& service : services) {
        builder.RegisterService(service.get());
    }
    // Started before the server, since a client's call may arrive as soon as the port is open.
    bench.Start();
    server = builder.BuildAndStart();
    if (!server || port == 0) {
        *why = QStringLiteral("cannot listen on %1").arg(QString::fromStdString(address));
        server.reset();
        bench.Stop();
        return false;
    }
    if (!IsLoopback(options.host)) {
        announce = std::make_unique<CRemoteAnnounce>(silaService->Name(), silaService->Uuid(), port,
                                                     certPem);
    }
    std::fprintf(stderr, "zelk-lite: remote control on %s:%d (TLS; token in %s)\n",
                 options.host.c_str(), port, qPrintable(options.folder + QStringLiteral("/token")));
    return true;
}

// Also runs from the destructor, so it has to cope with a server that never started; the bench
// side is stopped in either case.
void CRemoteServer::Stop() {
    announce.reset();
    if (server) {
        // The streams wake and end first, so the shutdown waits for none of them.
        bench.WakeAll();
        // Calls still open after one second are cancelled, which bounds how long a client can
        // delay the end. Wait then returns once the server is down, so it is destroyed idle.
        server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
        server->Wait();
        server.reset();
    }
    // Comes after the server is gone, so no gRPC call is still using the bench side when it stops.
    bench.Stop();
}

QString CRemoteServer::StatusText() {
    if (!server) {
        return QStringLiteral("Remote: off");
    }
    // Tested before the lock, so local control is what shows even while a client still holds the
    // lock.
    if (bench.LocalControl()) {
        return QStringLiteral("Remote: local control");
    }
    // CurrentHolder notes a lapse first, so a lease that has run out shows as unlocked here.
    if (const std::optional<CRemoteLock::Holder> holder = bench.Lock().CurrentHolder()) {
        QString peer = QString::fromStdString(holder->peer);
        peer.remove(QStringLiteral("ipv4:")).remove(QStringLiteral("ipv6:"));
        return QStringLiteral("Remote: locked by %1 (%2...)")
            .arg(peer, QString::fromStdString(holder->idPrefix));
    }
    return QStringLiteral("Remote: %1:%2, unlocked")
        .arg(QString::fromStdString(options.host))
        .arg(port);
}
