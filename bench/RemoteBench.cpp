// What remote control costs the bench: the real zelk-lite with ZELK_REMOTE on, its lamp on
// zelk-sim and the simulated DAQ, driven by a C++ gRPC client over TLS on loopback, all
// pinned to the same CPUs (two, as on the bench PC).
//
// 1. Round trips: a property read (ServerName, unary; ShutterOpen, the first value of its
//    subscription) and SetValves, beside the reference in the same run: the same unary call
//    on a tiny gRPC server of the benchmark's own, over the same TLS loopback.
//    Goal: p99 at most 5 ms for the bench's calls.
// 2. A run of VALVE rows of 10 ms (ACTION RUN, by the scripted operator) while a client
//    makes 1,000 property reads a second, against the same run with remote control off:
//    the runner's lateness (the record's row moment against its slot's scheduled start)
//    and the bench thread's CPU per step; beside them the same run with remote control on
//    and no client, which tells the server's own share from the reads'. Goal: p99 and CPU
//    under the reads within 1.2 times of the run without remote control.
// 3. Expose(20 ms) from a remote client against AUTO's 20 ms, interleaved: the open time's
//    error at the simulator, |close - open - 20 ms|. Goal: the remote p99 within 1.2 times
//    AUTO's.
//
//   build/bench/remote_bench [--scale F] [--cpus N] [--no-goals]
// At scale 1: 5,000 round trips of each kind; two rounds of the three runs (off, on with no
// client, on with the reads), each 40 rows x 25 cycles; 500 exposures of each kind (about
// 4 minutes). Never fewer than 200 samples a figure, so that p99 is not the maximum. Exits
// 1 when a goal is missed, unless --no-goals.
#include <arpa/inet.h>
#include <grpcpp/grpcpp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LockController.grpc.pb.h"
#include "SequenceRunner.grpc.pb.h"
#include "SiLAService.grpc.pb.h"
#include "UvLamp.grpc.pb.h"
#include "Valves.grpc.pb.h"
#include "bench/BenchSupport.h"
#include "controls/ControlId.h"
#include "tests/app/RealProgram.h"

namespace {

using namespace BenchSupport;
namespace sila = sila2::org::silastandard;
namespace service = sila2::org::silastandard::core::silaservice::v1;
namespace locks = sila2::org::silastandard::core::lockcontroller::v2;
namespace lamp = sila2::org::zelklite::bench::uvlamp::v1;
namespace valves = sila2::org::zelklite::bench::valves::v1;
namespace runner = sila2::org::zelklite::bench::sequencerunner::v1;

constexpr char kLockKey[] =
    "sila-org.silastandard-core-lockcontroller-v2-metadata-lockidentifier-bin";
constexpr char kLock[] = "remote-bench";
constexpr int kMinSamples = 200;

QString Home() {
    return QString::fromLocal8Bit(ZELK_BENCH_HOME) + QStringLiteral("/remote");
}

// A folder emptied of what an earlier run left.
QString Fresh(const QString& path) {
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int FreePort() {
    // The kernel's choice of a free port, handed to the program; the gap until it listens
    // is too short for anything else on a bench PC to take it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A process's output as lines, read while the caller waits for one.
class Lines {
public:
    explicit Lines(QProcess& process) : process(process) {}
    // The first line from `from` on for which matches holds, or -1 after the guard. The
    // event loop runs meanwhile, so that the program's own pipes keep flowing.
    int WaitFor(int from, const std::function<bool(const QByteArray&)>& matches) {
        int found = -1;
        int at = from;
        ProcessUntil(
            [&] {
                pending += process.readAllStandardOutput();
                for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
                    lines.push_back(pending.left(end));
                    pending.remove(0, end + 1);
                }
                for (; at < int(lines.size()); ++at) {
                    if (matches(lines[std::size_t(at)])) {
                        found = at;
                        return true;
                    }
                }
                return false;
            },
            RealProgram::kGuardMs);
        return found;
    }
    int Size() const { return int(lines.size()); }
    const QByteArray& At(int at) const { return lines[std::size_t(at)]; }

private:
    QProcess& process;
    QByteArray pending;
    std::vector<QByteArray> lines;
};

// A simulator line's time, in ns.
Ns SimNs(const QByteArray& line) {
    const QByteArray seconds = line.left(line.indexOf('\t'));
    const qsizetype dot = seconds.indexOf('.');
    return seconds.left(dot).toLongLong() * 1'000'000'000 +
           (seconds.mid(dot + 1) + "000000000").left(9).toLongLong();
}

bool LampRx(const QByteArray& line, const char* command) {
    return line.endsWith(QByteArray("\tlc8\trx\t") + command);
}

// zelk-sim's LC8, logging to its stdout.
struct Simulator {
    explicit Simulator(const QString& folder) : log(process) {
        process.setWorkingDirectory(folder);
        process.start(ZELK_SIM, {"--lc8", "lamp", "--warm-up-ms", "0"});
        log.WaitFor(0, [](const QByteArray& l) { return l.contains("\tsim\tready"); });
        lampPath = folder + QStringLiteral("/lamp");
    }
    ~Simulator() {
        process.terminate();
        process.waitForFinished();
    }
    QProcess process;
    Lines log;
    QString lampPath;
};

// The bench's day files, read again each time the record writer adds to them.
class Record {
public:
    explicit Record(const QString& state) : folder(state + QStringLiteral("/zelk-lite/runs")) {
        QDir().mkpath(folder);
        watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ::inotify_add_watch(watch, folder.toLocal8Bit().constData(),
                            IN_MODIFY | IN_CREATE | IN_MOVED_TO);
    }
    ~Record() { ::close(watch); }
    std::vector<QJsonObject> Lines() const {
        std::vector<QJsonObject> out;
        for (const QString& name : QDir(folder).entryList({"*.jsonl"}, QDir::Files, QDir::Name)) {
            for (const QByteArray& line : ReadAll(folder + u'/' + name).split('\n')) {
                if (!line.isEmpty()) {
                    out.push_back(QJsonDocument::fromJson(line).object());
                }
            }
        }
        return out;
    }
    // The lines once one from `from` on matches (none after the guard), read again
    // whenever the writer has added to the folder's files.
    std::vector<QJsonObject> WaitFor(std::size_t from,
                                     const std::function<bool(const QJsonObject&)>& matches) {
        std::vector<QJsonObject> lines = Lines();
        const bool found = ProcessUntil(
            [&] {
                char events[4096];
                if (::read(watch, events, sizeof events) > 0) {
                    lines = Lines();
                }
                return lines.size() > from &&
                       std::any_of(lines.begin() + std::ptrdiff_t(from), lines.end(), matches);
            },
            RealProgram::kGuardMs);
        return found ? lines : std::vector<QJsonObject>();
    }

private:
    QString folder;
    int watch = -1;
};

// The program's bench thread's CPU time so far, from the scheduler's own account.
Ns BenchThreadCpuNs(pid_t pid) {
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (ReadAll(tasks + u'/' + tid + QStringLiteral("/comm")).trimmed() == "bench") {
            return ReadAll(tasks + u'/' + tid + QStringLiteral("/schedstat"))
                .split(' ')[0]
                .toLongLong();
        }
    }
    return -1;
}

// zelk-lite on the simulator's lamp, its state in a folder of its own; remote control on
// at address unless it is empty.
struct Program {
    Program(const QString& name, const Simulator& sim, const QString& address)
        : state(Fresh(Home() + u'/' + name)),
          record(state),
          program(sim.lampPath,
                  RealProgram::With({{"XDG_STATE_HOME", state},
                                     {"XDG_CONFIG_HOME", state + QStringLiteral("/config")},
                                     {"ZELK_REMOTE", address},
                                     {"ZELK_DAQ_SIM_LOG", QString()}})) {
        ready = program.Said("ready", [] {}) == "ready";
    }
    // Closed as the operator closes it, saying Yes when the window asks.
    ~Program() {
        program.Do("closebox");
        program.Ended([this] {
            if (program.process.readAllStandardOutput().contains("question ")) {
                program.Do("answer yes");
            }
        });
    }
    QString state;
    Record record;
    RealProgram program;
    bool ready = false;
};

QString Token(const QString& state) {
    QProcess token;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_STATE_HOME", state);
    token.setProcessEnvironment(env);
    token.start(ZELK_LITE, {"--remote-token"});
    token.waitForFinished(RealProgram::kGuardMs);
    return QString::fromUtf8(token.readAllStandardOutput().trimmed());
}

// The certificate the bench made at its first start.
QByteArray BenchCertificate(const QString& state) {
    const QString folder = state + QStringLiteral("/zelk-lite/remote");
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        const QByteArray text = ReadAll(folder + u'/' + name);
        if (text.contains("BEGIN CERTIFICATE")) {
            return text;
        }
    }
    return {};
}

std::shared_ptr<grpc::Channel> Channel(const QString& address, const QByteArray& pem,
                                       const QString& token) {
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = pem.toStdString();
    // The bench's self-signed certificate names 127.0.0.1, the address dialled here.
    grpc::ChannelArguments arguments;
    return grpc::CreateCustomChannel(
        address.toStdString(),
        grpc::CompositeChannelCredentials(grpc::SslCredentials(tls),
                                          grpc::AccessTokenCredentials(token.toStdString())),
        arguments);
}

void WithLock(grpc::ClientContext& context) {
    locks::Metadata_LockIdentifier metadata;
    metadata.mutable_lockidentifier()->set_value(kLock);
    context.AddMetadata(kLockKey, metadata.SerializeAsString());
}

// The reference: the same unary call, answered by a server that does nothing else.
class ReferenceService final : public service::SiLAService::Service {
    grpc::Status Get_ServerName(grpc::ServerContext*, const service::Get_ServerName_Parameters*,
                                service::Get_ServerName_Responses* reply) override {
        reply->mutable_servername()->set_value("reference");
        return grpc::Status::OK;
    }
};

// A key and certificate for the reference server, made once by openssl.
std::optional<std::pair<QByteArray, QByteArray>> ReferenceKeyAndCertificate() {
    const QString key = Home() + QStringLiteral("/reference-key.pem");
    const QString cert = Home() + QStringLiteral("/reference-cert.pem");
    if (!QFile::exists(cert)) {
        QProcess openssl;
        openssl.start("openssl",
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-days", "3650", "-subj", "/CN=SiLA2", "-addext",
                       "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
        if (!openssl.waitForFinished(RealProgram::kGuardMs) || openssl.exitCode() != 0) {
            return std::nullopt;
        }
    }
    return std::pair{ReadAll(key), ReadAll(cert)};
}

std::string Figures(const std::vector<double>& v) {
    return QString::asprintf("%8.3f %8.3f %8.3f  (%zu)", Quantile(v, 0.5), Quantile(v, 0.99),
                             Quantile(v, 1.0), v.size())
        .toStdString();
}

double MsSince(Ns start) {
    return double(MonotonicNs() - start) / 1e6;
}

bool ReadServerName(service::SiLAService::Stub& stub) {
    grpc::ClientContext context;
    service::Get_ServerName_Responses reply;
    return stub.Get_ServerName(&context, {}, &reply).ok();
}

// An observable property read as a client reads its current value: subscribe, take the
// first message, leave.
template <typename Response, typename Subscribe>
bool FirstValue(const Subscribe& subscribe) {
    grpc::ClientContext context;
    Response first;
    auto reader = subscribe(&context);
    const bool ok = reader->Read(&first);
    context.TryCancel();
    reader->Finish().ok();
    return ok;
}

// 1. Round trips.
void RoundTrips(const std::shared_ptr<grpc::Channel>& bench, int samples, Goals& goals) {
    const auto keyCert = ReferenceKeyAndCertificate();
    if (!keyCert) {
        std::printf("round trips: openssl could not make the reference's certificate\n");
        goals.Fail("openssl could not make the reference's certificate");
        return;
    }
    ReferenceService reference;
    grpc::ServerBuilder builder;
    grpc::SslServerCredentialsOptions tls;
    tls.pem_key_cert_pairs.push_back({keyCert->first.toStdString(), keyCert->second.toStdString()});
    int port = 0;
    builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(tls), &port);
    builder.RegisterService(&reference);
    const std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    const auto referenceChannel =
        Channel(QStringLiteral("127.0.0.1:%1").arg(port), keyCert->second, "reference-token");
    const auto ref = service::SiLAService::NewStub(referenceChannel);
    const auto silaService = service::SiLAService::NewStub(bench);
    const auto uv = lamp::UvLamp::NewStub(bench);
    const auto valveStub = valves::Valves::NewStub(bench);

    std::vector<double> refMs, nameMs, shutterMs, valvesMs;
    int failures = 0;
    const auto timed = [&](std::vector<double>& into, const std::function<bool()>& call) {
        const Ns start = MonotonicNs();
        failures += call() ? 0 : 1;
        into.push_back(MsSince(start));
    };
    for (int i = 0; i < samples; ++i) {
        timed(refMs, [&] { return ReadServerName(*ref); });
        timed(nameMs, [&] { return ReadServerName(*silaService); });
        timed(shutterMs, [&] {
            return FirstValue<lamp::Subscribe_ShutterOpen_Responses>(
                [&](grpc::ClientContext* c) { return uv->Subscribe_ShutterOpen(c, {}); });
        });
        timed(valvesMs, [&] {
            grpc::ClientContext context;
            WithLock(context);
            valves::SetValves_Parameters request;
            request.mutable_valves()->set_value(i % 2 == 0 ? "all on" : "all off");
            valves::SetValves_Responses reply;
            return valveStub->SetValves(&context, request, &reply).ok();
        });
    }
    server->Shutdown();
    std::printf("\n1. loopback round trips, ms          median      p99      max\n");
    std::printf("  reference (bare unary)         %s\n", Figures(refMs).c_str());
    std::printf("  ServerName (unary property)    %s  p99 %.2fx the reference\n",
                Figures(nameMs).c_str(), Quantile(nameMs, 0.99) / Quantile(refMs, 0.99));
    std::printf("  ShutterOpen (first value)      %s  p99 %.2fx the reference\n",
                Figures(shutterMs).c_str(), Quantile(shutterMs, 0.99) / Quantile(refMs, 0.99));
    std::printf("  SetValves                      %s  p99 %.2fx the reference\n",
                Figures(valvesMs).c_str(), Quantile(valvesMs, 0.99) / Quantile(refMs, 0.99));
    if (failures > 0) {
        std::printf("  %d calls failed\n", failures);
    }
    goals.AtMost("round trips: calls that failed", failures, 0, "calls");
    goals.AtMost("property read (ServerName) p99", Quantile(nameMs, 0.99), 5, "ms");
    goals.AtMost("property read (ShutterOpen's first value) p99", Quantile(shutterMs, 0.99), 5,
                 "ms");
    goals.AtMost("SetValves p99", Quantile(valvesMs, 0.99), 5, "ms");
}

// A client that reads the bench's properties 1,000 times a second, paced on an absolute
// schedule, until told to stop.
class PollingClient {
public:
    explicit PollingClient(std::shared_ptr<grpc::Channel> channel)
        : thread([this, channel] { Poll(channel); }) {}
    ~PollingClient() { Stop(); }
    void Stop() {
        stop = true;
        if (thread.joinable()) {
            thread.join();
        }
    }
    std::atomic<long> calls = 0;
    std::atomic<long> failures = 0;
    Ns started = MonotonicNs();
    std::atomic<Ns> ended = 0;

private:
    void Poll(const std::shared_ptr<grpc::Channel>& channel) {
        const auto silaService = service::SiLAService::NewStub(channel);
        const auto runs = runner::SequenceRunner::NewStub(channel);
        for (Ns next = MonotonicNs(); !stop; next += 1'000'000) {
            SleepUntil(next);
            const bool ok = calls % 2 == 0 ? ReadServerName(*silaService)
                                           : FirstValue<runner::Subscribe_CurrentRow_Responses>(
                                                 [&](grpc::ClientContext* c) {
                                                     return runs->Subscribe_CurrentRow(c, {});
                                                 });
            ++calls;
            failures += ok ? 0 : 1;
        }
        ended = MonotonicNs();
    }
    std::atomic<bool> stop = false;
    std::thread thread;
};

// The runs of one condition, pooled.
struct RunFigures {
    std::vector<double> latenessMs;
    Ns cpuNs = 0;
    int steps = 0;
    int runs = 0;
    double CpuUsPerStep() const { return steps > 0 ? double(cpuNs) / 1e3 / steps : NAN; }
    void Add(const RunFigures& run) {
        latenessMs.insert(latenessMs.end(), run.latenessMs.begin(), run.latenessMs.end());
        cpuNs += run.cpuNs;
        steps += run.steps;
        runs += run.runs;
    }
};

// VALVE rows of 10 ms, put in the list and run by the operator's clicks.
RunFigures ValveRun(Program& p, int rows, int cycles) {
    RunFigures figures;
    // Clr asks first when the last run's rows were never saved; the answer is taken inside
    // that box, or by nothing when none opened.
    p.program.Do("click " + QByteArray::number(ControlId::RowsClear));
    p.program.Do("answer yes");
    for (int i = 0; i < rows; ++i) {
        p.program.Do("click " + QByteArray::number(ControlId::AddValve));
    }
    // The rows come back from the bench thread; the field's text is said once they are in.
    p.program.Do("show " + QByteArray::number(ControlId::Cycles));
    p.program.Said("shown", [] {});
    p.program.Do("type " + QByteArray::number(ControlId::TimeValue) + " 10");
    p.program.Do("click " + QByteArray::number(ControlId::TimeAll));
    p.program.Do("type " + QByteArray::number(ControlId::Cycles) + ' ' +
                 QByteArray::number(cycles));
    const std::size_t before = p.record.Lines().size();
    const Ns cpuBefore = BenchThreadCpuNs(p.program.Pid());
    p.program.Do("click " + QByteArray::number(ControlId::ActionRun));
    QString run;
    QString key;
    const std::vector<QJsonObject> lines = p.record.WaitFor(before, [&](const QJsonObject& line) {
        if (run.isEmpty() && line["event"] == "run") {
            run = line["run"].toString();
            key = line["key"].toString();
        }
        return !run.isEmpty() && line["event"] == "end" && line["run"] == run;
    });
    const Ns cpuAfter = BenchThreadCpuNs(p.program.Pid());
    for (std::size_t i = before; i < lines.size(); ++i) {
        const QJsonObject& line = lines[i];
        // A row line names its run by its header's key, and says how late its step came.
        if (line["event"] == "row" && !key.isEmpty() && line["key"] == key) {
            figures.latenessMs.push_back(double(line["late"].toInteger()) / 1e6);
        }
    }
    figures.steps = int(figures.latenessMs.size());
    figures.cpuNs = cpuBefore >= 0 && cpuAfter >= 0 ? cpuAfter - cpuBefore : 0;
    figures.runs = 1;
    if (figures.steps != rows * cycles) {
        std::printf("  a run ran %d rows of %d (run %s, %zu record lines; the window said: %s)\n",
                    figures.steps, rows * cycles, qPrintable(run), lines.size(),
                    p.program.process.readAllStandardOutput().replace('\n', " | ").constData());
    }
    return figures;
}

// A run of 40 rows that counts: one that started nothing (seen now and then on the first
// program a benchmark starts) is said and made again, so that its idle minute does not
// count as CPU of steps.
RunFigures CountedRun(Program& p, int cycles) {
    RunFigures run = ValveRun(p, 40, cycles);
    if (run.steps == 0) {
        std::printf("  the run started nothing; once more\n");
        run = ValveRun(p, 40, cycles);
    }
    return run;
}

// 3. Remote Expose against AUTO, interleaved in blocks.
void Exposures(Program& p, Simulator& sim, const std::shared_ptr<grpc::Channel>& bench, int samples,
               Goals& goals) {
    const auto uv = lamp::UvLamp::NewStub(bench);
    p.program.Do("type " + QByteArray::number(ControlId::UvShutterTime) + " 20");
    std::vector<double> autoMs, remoteMs;
    int failures = 0;
    const auto measure = [&](const std::function<bool()>& open, std::vector<double>& errors) {
        const int from = sim.log.Size();
        if (!open()) {
            ++failures;
            return;
        }
        const int opened =
            sim.log.WaitFor(from, [](const QByteArray& l) { return LampRx(l, "S1"); });
        const int closed = opened < 0 ? -1 : sim.log.WaitFor(opened, [](const QByteArray& l) {
            return LampRx(l, "S0");
        });
        if (closed < 0) {
            ++failures;
            return;
        }
        errors.push_back(
            std::abs(double(SimNs(sim.log.At(closed)) - SimNs(sim.log.At(opened))) / 1e6 - 20.0));
    };
    const auto autoOpen = [&] {
        p.program.Do("click " + QByteArray::number(ControlId::UvAuto));
        return true;
    };
    const auto remoteOpen = [&] {
        grpc::ClientContext context;
        WithLock(context);
        lamp::Expose_Parameters request;
        request.mutable_durationms()->set_value(20);
        sila::CommandConfirmation confirmation;
        return uv->Expose(&context, request, &confirmation).ok();
    };
    for (int done = 0; done < samples; done += 20) {
        for (int i = 0; i < 20; ++i) {
            measure(autoOpen, autoMs);
        }
        for (int i = 0; i < 20; ++i) {
            measure(remoteOpen, remoteMs);
        }
    }
    // The same exposures at the bench's own writes, from the record's shutter lines: what
    // the pseudo-terminal's worker adds at the simulator is not in these.
    std::vector<double> autoWriteMs, remoteWriteMs;
    const std::vector<QJsonObject> lines = p.record.Lines();
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const QJsonObject& open = lines[i];
        if (open["event"] != "shutter" || !open["open"].toBool()) {
            continue;
        }
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
            if (lines[j]["event"] == "shutter" && !lines[j]["open"].toBool()) {
                const double ms =
                    double(lines[j]["mono_ns"].toInteger() - open["mono_ns"].toInteger()) / 1e6;
                (open["cause"] == "AUTO" ? autoWriteMs : remoteWriteMs)
                    .push_back(std::abs(ms - 20.0));
                break;
            }
        }
    }
    std::printf("\n3. 20 ms exposures: |close - open - 20 ms| at the simulator, ms\n");
    std::printf("                                   median      p99      max\n");
    std::printf("  AUTO (reference)               %s\n", Figures(autoMs).c_str());
    std::printf("  remote Expose                  %s  p99 %.2fx AUTO's\n",
                Figures(remoteMs).c_str(), Quantile(remoteMs, 0.99) / Quantile(autoMs, 0.99));
    std::printf("  at the bench's writes (record):\n");
    std::printf("  AUTO                           %s\n", Figures(autoWriteMs).c_str());
    std::printf("  remote Expose                  %s\n", Figures(remoteWriteMs).c_str());
    goals.AtMost("exposures that did not open and close", failures, 0, "exposures");
    goals.Ratio("Expose's error p99 at the simulator, beside AUTO's", Quantile(remoteMs, 0.99),
                Quantile(autoMs, 0.99), 1.2, "ms");
    goals.Ratio("Expose's error p99 at the bench's writes, beside AUTO's",
                Quantile(remoteWriteMs, 0.99), Quantile(autoWriteMs, 0.99), 1.2, "ms");
}

bool Lock(const std::shared_ptr<grpc::Channel>& bench) {
    const auto stub = locks::LockController::NewStub(bench);
    grpc::ClientContext context;
    locks::LockServer_Parameters request;
    request.mutable_lockidentifier()->set_value(kLock);
    request.mutable_timeout()->set_value(3600);
    locks::LockServer_Responses reply;
    const grpc::Status status = stub->LockServer(&context, request, &reply);
    if (!status.ok()) {
        std::printf("LockServer: %s\n", status.error_message().c_str());
    }
    return status.ok();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const Options options = TakeOptions(argc, argv);
    const auto scaled = [&](int n) {
        return std::max(kMinSamples, int(std::lround(n * options.scale)));
    };
    QDir().mkpath(Home());
    Simulator sim(Home());
    Goals goals(options);

    // The conditions alternate, each program started afresh, so that neither meets a
    // machine the other did not.
    constexpr int kRounds = 2;
    const int cycles = std::max(5, scaled(2000) / (40 * kRounds));
    RunFigures off, idle, loaded;
    long calls = 0, failedCalls = 0;
    double callsPerSecond = 0;
    for (int round = 0; round < kRounds; ++round) {
        {
            Program p(QStringLiteral("off-%1").arg(round + 1), sim, QString());
            if (!p.ready) {
                std::fprintf(stderr, "zelk-lite did not start\n");
                return 1;
            }
            off.Add(CountedRun(p, cycles));
        }
        const QString address = QStringLiteral("127.0.0.1:%1").arg(FreePort());
        Program p(QStringLiteral("on-%1").arg(round + 1), sim, address);
        const auto channel = Channel(address, BenchCertificate(p.state), Token(p.state));
        if (!p.ready ||
            !channel->WaitForConnected(std::chrono::system_clock::now() +
                                       std::chrono::milliseconds(RealProgram::kGuardMs)) ||
            !Lock(channel)) {
            std::fprintf(stderr, "zelk-lite's remote interface did not answer at %s\n",
                         qPrintable(address));
            return 1;
        }
        if (round == 0) {
            RoundTrips(channel, scaled(5000), goals);
        }
        idle.Add(CountedRun(p, cycles));
        {
            PollingClient client(channel);
            loaded.Add(CountedRun(p, cycles));
            client.Stop();
            calls += client.calls;
            failedCalls += client.failures;
            callsPerSecond = double(client.calls) / (double(client.ended - client.started) / 1e9);
        }
        if (round == kRounds - 1) {
            std::printf("\n2. VALVE rows of 10 ms (%d runs each), ms of lateness\n", kRounds);
            std::printf("                                   median      p99      max\n");
            std::printf("  remote control off (reference) %s\n", Figures(off.latenessMs).c_str());
            std::printf("  remote on, no client           %s  p99 %.2fx off\n",
                        Figures(idle.latenessMs).c_str(),
                        Quantile(idle.latenessMs, 0.99) / Quantile(off.latenessMs, 0.99));
            std::printf("  1,000 remote reads a second    %s  p99 %.2fx off\n",
                        Figures(loaded.latenessMs).c_str(),
                        Quantile(loaded.latenessMs, 0.99) / Quantile(off.latenessMs, 0.99));
            std::printf(
                "  bench thread CPU per step, us: off %.1f, on %.1f (%.2fx), "
                "reads %.1f (%.2fx)\n",
                off.CpuUsPerStep(), idle.CpuUsPerStep(), idle.CpuUsPerStep() / off.CpuUsPerStep(),
                loaded.CpuUsPerStep(), loaded.CpuUsPerStep() / off.CpuUsPerStep());
            std::printf("  the client made %ld reads (%ld failed), %.0f a second\n", calls,
                        failedCalls, callsPerSecond);
            goals.Judge(off.steps == off.runs * 40 * cycles && loaded.steps == off.steps &&
                            idle.steps == off.steps,
                        "every run ran every row",
                        QString::asprintf("%ld off, %ld on, %ld under reads, of %ld",
                                          long(off.steps), long(idle.steps), long(loaded.steps),
                                          long(off.runs) * 40 * cycles));
            goals.AtMost("reads that failed", failedCalls, 0, "reads");
            goals.Ratio("lateness p99 under 1,000 reads a second, beside remote control off",
                        Quantile(loaded.latenessMs, 0.99), Quantile(off.latenessMs, 0.99), 1.2,
                        "ms");
            goals.Ratio("bench CPU per step under reads, beside remote control off",
                        loaded.CpuUsPerStep(), off.CpuUsPerStep(), 1.2, "us");
            Exposures(p, sim, channel, scaled(500), goals);
        }
    }
    return goals.Finish();
}
