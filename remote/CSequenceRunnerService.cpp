/*
 * Lets a remote client load a sequence, run it, follow it and stop it. LoadSequence, Run and Stop
 * first ask bench.Admit and pass on its refusal. LoadSequence checks the input here, hands it to
 * the window and waits for the outcome. Run answers at once with an execution UUID, which the
 * client gives back to Run_Info, Run_Intermediate and Run_Result. The subscriptions serve single
 * fields of the published snapshot.
 */
#include "remote/CSequenceRunnerService.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <future>

#include "hub/CBenchHub.h"
#include "remote/CRemoteBench.h"
#include "remote/CRemoteWindow.h"
#include "remote/RemoteStreams.h"
#include "sequence/SequenceFile.h"

namespace {
constexpr const char* kFeature = "SequenceRunner";
// Far more than a working day of runs.
constexpr std::int64_t kMostCycles = 1000000;

// Ties the error to one parameter of LoadSequence, so it suits only that command; Run builds its
// own.
grpc::Status Invalid(const char* parameter, const std::string& message) {
    return SilaErrors::Validation(SilaErrors::ParameterId(kFeature, "LoadSequence", parameter),
                                  message);
}
}  // namespace

// Cheap checks of the input come first, then the bench's state, then the window, so a bad request
// is refused without disturbing either thread.
grpc::Status CSequenceRunnerService::LoadSequence(grpc::ServerContext* context,
                                                  const seqpb::LoadSequence_Parameters* request,
                                                  seqpb::LoadSequence_Responses* response) {
    if (const grpc::Status admitted = bench.Admit(context, kFeature); !admitted.ok()) {
        return admitted;
    }
    const std::string& text = request->sequencetext().value();
    const QString path = QString::fromStdString(request->path().value());
    // The two tests agree when both inputs are empty or both are given, and each case is refused.
    // With neither, the error names Path; with both, it names SequenceText.
    if (text.empty() == path.isEmpty()) {
        return Invalid(text.empty() ? "Path" : "SequenceText",
                       "Give exactly one of SequenceText and Path.");
    }
    QByteArray bytes;
    if (!text.empty()) {
        // The size is checked before the text is copied into a byte array.
        if (static_cast<qsizetype>(text.size()) > SequenceFile::kMaxFileBytes) {
            return Invalid("SequenceText", "The sequence is larger than LOAD takes.");
        }
        bytes = QByteArray::fromStdString(text);
    } else {
        // A relative path would depend on the directory the bench was started in, so only an
        // absolute one is taken.
        const QFileInfo info(path);
        if (!info.isAbsolute() || !info.isFile()) {
            return Invalid("Path", "No sequence file at " + path.toStdString() +
                                       " (an absolute path on the bench).");
        }
        if (info.size() > SequenceFile::kMaxFileBytes) {
            return Invalid("Path", "The file is larger than LOAD takes.");
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return Invalid("Path", "Cannot read " + path.toStdString() + ".");
        }
        // The read is bounded as well, since the file may have grown after its size was checked;
        // at most one byte beyond the limit comes in.
        bytes = file.read(SequenceFile::kMaxFileBytes + 1);
    }
    if (!bytes.startsWith(SequenceFile::kHeader)) {
        return Invalid(text.empty() ? "Path" : "SequenceText",
                       "Not a sequence file: it begins with ZELK LITE.");
    }
    const std::optional<bool> running =
        bench.Ask<bool>([](CBenchHub& h) { return h.IsRunActive(); });
    // When the bench gives no answer, value_or(true) counts it as running, so the list is not
    // changed while its state is unknown.
    if (running.value_or(true)) {
        return CRemoteBench::BenchError(kFeature, "SequenceRunning", "A sequence is running");
    }
    if (bench.Window() == nullptr) {
        return CRemoteBench::BenchError(kFeature, "LoadFailed", "No window holds the list.");
    }
    // The promise is shared because the window may answer after this call has given up; the
    // callback then still has a live promise to set. A shared pointer also makes the callback
    // copyable, as std::function requires.
    auto promise = std::make_shared<std::promise<CRemoteWindow::Loaded>>();
    std::future<CRemoteWindow::Loaded> answer = promise->get_future();
    bench.Window()->LoadSequence(
        bytes, text.empty() ? path : QString(),
        [promise](const CRemoteWindow::Loaded& l) { promise->set_value(l); });
    // The window may be busy (a message box, its own LOAD) or closing: the call waits for
    // it, but never past its client's going or the server's end.
    while (answer.wait_for(RemoteStreams::kLook) != std::future_status::ready) {
        // Giving up does not withdraw the request already posted, so the window may still load the
        // list after the client has this error.
        if (context->IsCancelled() || bench.State().Stopped()) {
            return SilaErrors::Undefined("The window did not load the sequence.");
        }
    }
    const CRemoteWindow::Loaded loaded = answer.get();
    // Text that breaks LOAD's limits is reported as a fault of the parameter the client used; any
    // other failure is reported as the bench's LoadFailed.
    if (!loaded.ok && loaded.overLimit) {
        return Invalid(text.empty() ? "Path" : "SequenceText", loaded.why.toStdString());
    }
    if (!loaded.ok) {
        return CRemoteBench::BenchError(kFeature, "LoadFailed", loaded.why.toStdString());
    }
    // The hash covers the exact bytes handed to the window, so a client can compare it with the
    // hash of its own copy.
    response->mutable_sha256()->set_value(
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString());
    response->mutable_rows()->set_value(loaded.rows);
    return grpc::Status::OK;
}

// Returns once the run has been started, not when it ends; progress and result are fetched with
// the UUID.
grpc::Status CSequenceRunnerService::Run(grpc::ServerContext* context,
                                         const seqpb::Run_Parameters* request,
                                         sila2::org::silastandard::CommandConfirmation* response) {
    if (const grpc::Status admitted = bench.Admit(context, kFeature); !admitted.ok()) {
        return admitted;
    }
    const std::int64_t cycles = request->cycles().value();
    // The range is checked on the 64-bit value before it is narrowed to int below, so a huge count
    // cannot wrap into an acceptable one.
    if (cycles < 1 || cycles > kMostCycles) {
        return SilaErrors::Validation(SilaErrors::ParameterId(kFeature, "Run", "Cycles"),
                                      "Cycles must be 1 to 1000000.");
    }
    std::string uuid;
    if (const grpc::Status started = bench.StartRun(static_cast<int>(cycles), &uuid);
        !started.ok()) {
        return started;
    }
    response->mutable_commandexecutionuuid()->set_value(uuid);
    return grpc::Status::OK;
}

grpc::Status CSequenceRunnerService::Run_Info(
    grpc::ServerContext* context, const Uuid* request,
    grpc::ServerWriter<sila2::org::silastandard::ExecutionInfo>* writer) {
    return RemoteStreams::Info(bench, context, *request, writer, true);
}

grpc::Status CSequenceRunnerService::Run_Intermediate(
    grpc::ServerContext* context, const Uuid* request,
    grpc::ServerWriter<seqpb::Run_IntermediateResponses>* writer) {
    return RemoteStreams::Intermediate(bench, context, *request, writer);
}

// Takes no part in Admit: the UUID alone selects the run whose result is given.
grpc::Status CSequenceRunnerService::Run_Result(grpc::ServerContext*, const Uuid* request,
                                                seqpb::Run_Responses* response) {
    return RemoteStreams::Result(bench, *request, response);
}

grpc::Status CSequenceRunnerService::Stop(grpc::ServerContext* context,
                                          const seqpb::Stop_Parameters*, seqpb::Stop_Responses*) {
    if (const grpc::Status admitted = bench.Admit(context, kFeature); !admitted.ok()) {
        return admitted;
    }
    // The lambda returns true only to give Ask a value to carry. The test is whether an answer
    // came at all, so an empty optional means that the bench did not reply.
    if (!bench.Ask<bool>([](CBenchHub& h) {
            h.StopRemoteRun();
            return true;
        })) {
        return SilaErrors::Undefined("The bench did not answer.");
    }
    return grpc::Status::OK;
}

grpc::Status CSequenceRunnerService::Subscribe_Running(
    grpc::ServerContext* context, const seqpb::Subscribe_Running_Parameters*,
    grpc::ServerWriter<seqpb::Subscribe_Running_Responses>* writer) {
    // The member pointer selects the snapshot field to follow and the lambda puts its value in the
    // response, so another property needs only a different pair.
    return RemoteStreams::Property(
        bench, context, writer, &CRemoteState::Snapshot::running,
        [](auto& r, const bool& v) { r.mutable_running()->set_value(v); });
}

grpc::Status CSequenceRunnerService::Subscribe_CurrentRow(
    grpc::ServerContext* context, const seqpb::Subscribe_CurrentRow_Parameters*,
    grpc::ServerWriter<seqpb::Subscribe_CurrentRow_Responses>* writer) {
    return RemoteStreams::Property(
        bench, context, writer, &CRemoteState::Snapshot::currentRow,
        [](auto& r, const qint64& v) { r.mutable_currentrow()->set_value(v); });
}

// Running, CurrentRow and Cycle are separate streams, so a client must not rely on the order in
// which changes to them arrive relative to one another.
grpc::Status CSequenceRunnerService::Subscribe_Cycle(
    grpc::ServerContext* context, const seqpb::Subscribe_Cycle_Parameters*,
    grpc::ServerWriter<seqpb::Subscribe_Cycle_Responses>* writer) {
    return RemoteStreams::Property(
        bench, context, writer, &CRemoteState::Snapshot::cycle,
        [](auto& r, const qint64& v) { r.mutable_cycle()->set_value(v); });
}
