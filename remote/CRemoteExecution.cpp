/*
 * Keeps the state of one execution behind a single mutex, so one thread can move it on while
 * several streams read it. Changes of status, progress or intermediates raise version and wake the
 * waiters; a reader takes a View with Look and hands its version to Wait to sleep until something
 * newer is there. Succeeded and Failed are final: Running, Succeed and Fail leave a finished
 * execution as it is.
 */
#include "remote/CRemoteExecution.h"

#include "remote/SilaErrors.h"

// The caller holds mutex, so the new values and the new version become visible together.
void CRemoteExecution::Changed() {
    ++version;
    changed.notify_all();
}

void CRemoteExecution::Running(double p, std::chrono::milliseconds left) {
    const std::lock_guard guard(mutex);
    // A repeat of the same progress and time left is dropped, so it wakes no stream for nothing.
    if (status == Status::Succeeded || status == Status::Failed ||
        (status == Status::Running && progress == p && remaining == left)) {
        return;
    }
    status = Status::Running;
    progress = p;
    remaining = left;
    Changed();
}

void CRemoteExecution::Intermediate(std::string serialized) {
    const std::lock_guard guard(mutex);
    intermediates.push_back(std::move(serialized));
    Changed();
}

void CRemoteExecution::Succeed(std::string serializedResult) {
    const std::lock_guard guard(mutex);
    if (status == Status::Succeeded || status == Status::Failed) {
        return;
    }
    status = Status::Succeeded;
    progress = 1;
    remaining = {};
    result = std::move(serializedResult);
    Changed();
}

void CRemoteExecution::Fail(grpc::Status why) {
    const std::lock_guard guard(mutex);
    if (status == Status::Succeeded || status == Status::Failed) {
        return;
    }
    status = Status::Failed;
    error = std::move(why);
    Changed();
}

void CRemoteExecution::Abandon() {
    Fail(SilaErrors::Undefined("The remote server stopped; the bench closed the shutter."));
}

CRemoteExecution::View CRemoteExecution::Look() {
    const std::lock_guard guard(mutex);
    return {status, progress, remaining, intermediates.size(), version};
}

void CRemoteExecution::Wait(std::uint64_t seen, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex);
    // Testing the version rather than just the wake-up loses no change: if Look gave 5 and a
    // change made it 6 before this call, Wait(5) returns at once.
    changed.wait_for(lock, wait, [&] { return version != seen; });
}

bool CRemoteExecution::Finished() {
    const std::lock_guard guard(mutex);
    return status == Status::Succeeded || status == Status::Failed;
}

std::vector<std::string> CRemoteExecution::IntermediatesFrom(std::size_t index) {
    const std::lock_guard guard(mutex);
    // An index at the end is normal and gives nothing: of 3 held, index 1 gives the last two,
    // index 3 none.
    if (index >= intermediates.size()) {
        return {};
    }
    return {intermediates.begin() + static_cast<std::ptrdiff_t>(index), intermediates.end()};
}

grpc::Status CRemoteExecution::Result(std::string* serialized) {
    const std::lock_guard guard(mutex);
    if (status == Status::Failed) {
        return error;
    }
    if (status != Status::Succeeded) {
        return SilaErrors::FrameworkError(SilaErrors::Framework::CommandExecutionNotFinished,
                                          "The command is still running.");
    }
    *serialized = result;
    return grpc::Status::OK;
}

void CRemoteExecution::Watch() {
    const std::lock_guard guard(mutex);
    ++watchers;
}

bool CRemoteExecution::Unwatch(bool vanished) {
    const std::lock_guard guard(mutex);
    --watchers;
    return vanished && watchers == 0 && status != Status::Succeeded && status != Status::Failed;
}
