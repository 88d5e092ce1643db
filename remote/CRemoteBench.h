#pragma once

#include <grpcpp/grpcpp.h>

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "remote/CRemoteExecution.h"
#include "remote/CRemoteLines.h"
#include "remote/CRemoteLock.h"
#include "remote/CRemoteState.h"

class CBenchHub;
class CRemoteWindow;

// The remote side's one way to the bench. A call becomes a request posted to the hub, as a
// button press is, and its answer comes back through a promise the gRPC thread waits on;
// the bench thread never waits for a gRPC thread. A follower thread of its own reads the
// record's lines as the bench writes them, moves the observable commands on, and asks the
// bench for a fresh copy of its state a few times a second.
class CRemoteBench {
public:
    struct Settings {
        bool stopRunWhenLost = false;  // ZELK_REMOTE_LOST=stop
        CRemoteLock::Now now;          // the lock's clock; steady_clock when empty
        std::chrono::milliseconds answerWait{5000};
    };

    CRemoteBench(CBenchHub& hub, CRemoteWindow* window, Settings settings);
    ~CRemoteBench();
    CRemoteBench(const CRemoteBench&) = delete;
    CRemoteBench& operator=(const CRemoteBench&) = delete;

    // Hooks the record's lines and starts the follower; Stop ends every stream and
    // execution and lets go of the hub. Window thread (they wait for the bench).
    void Start();
    void Stop();
    // Every stream and execution ends now: the server is about to stop.
    void WakeAll();

    CRemoteLock& Lock() { return lock; }
    CRemoteState& State() { return state; }
    CRemoteLines& Lines() { return lines; }
    CRemoteWindow* Window() { return window; }

    // The operator took local control at the bench: every remote command is refused
    // until the operator gives it back there.
    void SetLocalControl(bool local);
    bool LocalControl() const { return localControl.load(); }

    // Whether a bench command of feature may go ahead: local control, then the lock
    // identifier in the call's metadata, which the call renews.
    grpc::Status Admit(grpc::ServerContext* context, const char* feature);

    // A command outside a run: admitted, then work on the bench thread under cause (with
    // value, for the record), as the operator's hand would do it. Refused during a run,
    // which owns the devices, and with the lamp's link closed when needsLamp.
    grpc::Status Command(grpc::ServerContext* context, const char* feature, const char* cause,
                         std::function<void(CBenchHub&)> work, const QString& value = {},
                         bool needsLamp = false);

    // Runs question on the bench thread and hands back its answer; none when the bench
    // did not answer within the wait (it is stopping or stuck).
    template <typename T>
    std::optional<T> Ask(std::function<T(CBenchHub&)> question);

    // The observable commands. Each is started by a bench request that answers before it
    // returns; the follower finishes it from the record.
    grpc::Status StartExpose(std::chrono::milliseconds duration, std::string* uuid);
    grpc::Status StartRun(int cycles, std::string* uuid);
    // The run has lost its client, for why ("its streams ended"); ZELK_REMOTE_LOST=stop
    // stops it.
    void RunLostItsClient(const QString& why);
    std::shared_ptr<CRemoteExecution> Execution(const std::string& uuid);

    // A defined error of the bench's features: feature's id with error appended.
    static grpc::Status BenchError(const char* feature, const char* error,
                                   const std::string& message);

private:
    struct PendingExpose {
        std::shared_ptr<CRemoteExecution> execution;
        std::uint64_t fromSeq = 0;
        std::chrono::milliseconds duration{};
        CRemoteLock::Clock::time_point opened{};
        std::optional<QJsonObject> openLine;
    };
    struct PendingRun {
        std::shared_ptr<CRemoteExecution> execution;
        std::uint64_t fromSeq = 0;
        std::string runId;
        std::string runKey;  // its row lines'
        std::uint64_t lapsesAtStart = 0;
        bool lost = false;
        // A run of StartRun's is known by the id the bench answers with; the lines until
        // then wait here.
        bool answered = true;
        std::vector<CRemoteLines::Line> early;
    };

    void Follow();
    void OnLine(const CRemoteLines::Line& line);
    // A line of the run followed (executionsMutex held).
    void FollowRun(const CRemoteLines::Line& line, const QJsonObject& object);
    void Sample();
    // Bench thread: the state as it is now, for the subscriptions.
    void Publish(CBenchHub& h);
    std::shared_ptr<CRemoteExecution> NewExecution();
    void Post(std::function<void(CBenchHub&)> request);

    CBenchHub& hub;
    CRemoteWindow* window;
    const Settings settings;
    CRemoteLines lines;
    CRemoteState state;
    CRemoteLock lock;
    std::atomic<bool> localControl = false;
    std::atomic<bool> sampling = false;
    std::atomic<bool> stopping = false;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    std::mutex executionsMutex;
    std::map<std::string, std::shared_ptr<CRemoteExecution>> executions;
    std::optional<PendingExpose> expose;
    std::optional<PendingRun> run;

    std::shared_ptr<CRemoteLines::Reader> follower;
    std::thread following;
};

template <typename T>
std::optional<T> CRemoteBench::Ask(std::function<T(CBenchHub&)> question) {
    if (stopping) {
        return std::nullopt;
    }
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> answer = promise->get_future();
    // The state a command changed is published before its answer, so a client that reads a
    // property after the call sees what the call did.
    Post([this, promise, question = std::move(question)](CBenchHub& h) {
        T value = question(h);
        Publish(h);
        promise->set_value(std::move(value));
    });
    if (answer.wait_for(settings.answerWait) != std::future_status::ready) {
        return std::nullopt;
    }
    return answer.get();
}
