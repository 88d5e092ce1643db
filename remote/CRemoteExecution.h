#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// One run of an observable command (Expose, Run), known by its execution UUID: its status
// and progress for _Info, the intermediate responses for _Intermediate and the result or
// error for _Result. Written by the remote side's follower as the record's lines come;
// read by any number of streams. Any thread.
class CRemoteExecution {
public:
    enum class Status { Waiting, Running, Succeeded, Failed };
    struct View {
        Status status = Status::Waiting;
        double progress = 0;
        std::chrono::milliseconds remaining{};
        std::size_t intermediates = 0;
        std::uint64_t version = 0;
    };

    explicit CRemoteExecution(std::string uuid) : uuid(std::move(uuid)) {}
    const std::string& Uuid() const { return uuid; }

    void Running(double progress, std::chrono::milliseconds remaining);
    void Intermediate(std::string serialized);
    void Succeed(std::string serializedResult);
    void Fail(grpc::Status error);

    View Look();
    // Waits until the version passes seen or wait is over.
    void Wait(std::uint64_t seen, std::chrono::milliseconds wait);
    bool Finished();
    // The intermediate responses from index on.
    std::vector<std::string> IntermediatesFrom(std::size_t index);
    // Once finished: the result's bytes, or the error.
    grpc::Status Result(std::string* serialized);

    // The streams that watch it: when the last one of a client that vanished goes, the
    // run it watched has lost its client.
    void Watch();
    // Returns true when vanished and no watcher remains.
    bool Unwatch(bool vanished);
    // Wakes every stream for the server's end.
    void Abandon();

private:
    void Changed();

    const std::string uuid;
    std::mutex mutex;
    std::condition_variable changed;
    Status status = Status::Waiting;
    double progress = 0;
    std::chrono::milliseconds remaining{};
    std::vector<std::string> intermediates;
    std::string result;
    grpc::Status error;
    std::uint64_t version = 0;
    int watchers = 0;
};
