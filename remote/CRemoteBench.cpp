/*
 * Stands between the gRPC threads and the bench thread. A command passes Admit, then runs on the
 * bench through Ask, which brings back an outcome. An exposure or a run also registers an
 * execution that outlives the call; the follower thread matches record lines to it and finishes
 * it, so the result comes from the record. About once a tick that thread also looks for lapsed
 * leases and overdue closes and has the state copied for subscriptions. executionsMutex guards
 * executions, expose and run, and is not held while waiting for the bench.
 */
#include "remote/CRemoteBench.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTimeZone>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <utility>

#include "LockController.pb.h"
#include "SequenceRunner.pb.h"
#include "UvLamp.pb.h"
#include "controls/CControlTexts.h"
#include "controls/ControlId.h"
#include "controls/TextValue.h"
#include "devices/uv/LampModels.h"
#include "hub/CBenchHub.h"
#include "remote/CRemoteWindow.h"
#include "remote/SilaErrors.h"

namespace {

// The record's lines are the one stream of what happened; the follower looks at them this
// often at least, which is also how often the state is copied for the subscriptions.
constexpr std::chrono::milliseconds kFollowTick{50};
// An exposure's close is on record this soon after its time, however loaded the bench.
constexpr std::chrono::seconds kCloseOnRecordWithin{5};
// Finished executions kept for their _Result: a few runs and exposures of a working day.
constexpr std::size_t kKeptExecutions = 256;
// A row line's "key": the first hex digits of its run's id.
constexpr std::size_t kKeyDigits = 8;

// gRPC metadata keys are lower case, and the "-bin" ending marks a binary value: here a serialised
// protobuf message, which Admit parses.
constexpr const char* kLockMetadata =
    "sila-org.silastandard-core-lockcontroller-v2-metadata-lockidentifier-bin";

// Built in UTC, hence the zero offset. What lies below a millisecond is cut, not rounded: 1999 us
// gives 1 ms.
sila2::org::silastandard::Timestamp TimestampOf(qint64 wallUs) {
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(wallUs / 1000, Qt::UTC);
    sila2::org::silastandard::Timestamp t;
    t.set_year(static_cast<unsigned>(at.date().year()));
    t.set_month(static_cast<unsigned>(at.date().month()));
    t.set_day(static_cast<unsigned>(at.date().day()));
    t.set_hour(static_cast<unsigned>(at.time().hour()));
    t.set_minute(static_cast<unsigned>(at.time().minute()));
    t.set_second(static_cast<unsigned>(at.time().second()));
    t.set_millisecond(static_cast<unsigned>(at.time().msec()));
    t.mutable_timezone()->set_hours(0);
    t.mutable_timezone()->set_minutes(0);
    return t;
}

// "wall" as the record writes it: UTC text with microseconds.
qint64 WallUsOf(const QJsonObject& line) {
    // Milliseconds are all a SiLA timestamp holds.
    const QString text = line.value(QStringLiteral("wall")).toString();
    // 23 characters reach just to the milliseconds (yyyy-MM-ddTHH:mm:ss.zzz), and the Z keeps Qt
    // from reading the text as local time. Text that does not parse gives 0, the epoch.
    const QDateTime at = QDateTime::fromString(text.left(23) + u'Z', Qt::ISODateWithMs);
    return at.isValid() ? at.toMSecsSinceEpoch() * 1000 : 0;
}

// A JSON number arrives as a double, exact up to 2^53, about 104 days in nanoseconds. Beyond that
// the error is a few nanoseconds, lost in a result given in milliseconds.
qint64 MonoNsOf(const QJsonObject& line) {
    return static_cast<qint64>(line.value(QStringLiteral("mono_ns")).toDouble());
}

}  // namespace

// settings must be declared before lock in the class: members are built in the order of
// declaration, and lock takes its clock from the member, as s has been moved from. win may be
// null, and each use of window tests for that.
CRemoteBench::CRemoteBench(CBenchHub& bench, CRemoteWindow* win, Settings s)
    : hub(bench),
      window(win),
      settings(std::move(s)),
      lock(settings.now ? settings.now : [] { return CRemoteLock::Clock::now(); }) {
    lock.OnChange([this] {
        state.Touch();
        if (window != nullptr) {
            window->RemoteStatusChanged();
        }
    });
}

CRemoteBench::~CRemoteBench() {
    Stop();
}

void CRemoteBench::Post(std::function<void(CBenchHub&)> request) {
    hub.Post(std::move(request));
}

// The follower subscribes before the bench is told to hand over lines, so it has a place for the
// first one. The thread starts last, when both are ready.
void CRemoteBench::Start() {
    follower = lines.Subscribe();
    hub.Call([this](CBenchHub& h) {
        h.OnRecordLine([this](const std::string& line) { lines.Push(line); });
        // A client's first call may come at once: the state it is checked against is there.
        Publish(h);
    });
    following = std::thread([this] { Follow(); });
}

// Wakes those who wait on the state, the lines or an execution, but joins nothing; Stop does that
// afterwards, with executionsMutex free again for the follower.
void CRemoteBench::WakeAll() {
    state.Stop();
    lines.Close();
    const std::lock_guard guard(executionsMutex);
    for (auto& [uuid, execution] : executions) {
        execution->Abandon();
    }
}

// The exchange makes a second call return at once, so the destructor may follow an explicit Stop.
// The follower is joined before the last hub.Call because it posts samples itself: the other way
// round, one could be queued behind that call.
void CRemoteBench::Stop() {
    if (stopping.exchange(true)) {
        return;
    }
    WakeAll();
    if (following.joinable()) {
        following.join();
    }
    // Everything posted before is done once this returns: no request of ours is left on
    // the bench thread to reach a member that is gone.
    hub.Call([](CBenchHub& h) { h.OnRecordLine({}); });
}

void CRemoteBench::SetLocalControl(bool local) {
    // The bench notes only a real change, while the state and the window are refreshed either way.
    if (localControl.exchange(local) != local) {
        Post([local](CBenchHub& h) { h.NoteLocalControl(local); });
    }
    state.Touch();
    if (window != nullptr) {
        window->RemoteStatusChanged();
    }
}

grpc::Status CRemoteBench::BenchError(const char* feature, const char* error,
                                      const std::string& message) {
    return SilaErrors::Defined(SilaErrors::ErrorId(feature, error), message);
}

// Local control is tested first, so even the lock's holder is refused then. An unlocked bench and
// a lock held by another give the same SiLA error, InvalidLockIdentifier, and differ only in the
// text.
grpc::Status CRemoteBench::Admit(grpc::ServerContext* context, const char* feature) {
    if (localControl) {
        return BenchError(feature, "LocalControl", "The bench is in local control");
    }
    const auto& metadata = context->client_metadata();
    const auto found = metadata.find(kLockMetadata);
    if (found == metadata.end()) {
        return SilaErrors::FrameworkError(
            SilaErrors::Framework::InvalidMetadata,
            "This command needs the lock: send its LockIdentifier in the metadata " +
                std::string(kLockMetadata));
    }
    sila2::org::silastandard::core::lockcontroller::v2::Metadata_LockIdentifier id;
    if (!id.ParseFromArray(found->second.data(), static_cast<int>(found->second.size()))) {
        return SilaErrors::FrameworkError(SilaErrors::Framework::InvalidMetadata,
                                          "The LockIdentifier metadata does not parse.");
    }
    const std::string invalid = SilaErrors::ErrorId("LockController", "InvalidLockIdentifier");
    switch (lock.Check(id.lockidentifier().value())) {
        case CRemoteLock::Result::Ok:
            return grpc::Status::OK;
        case CRemoteLock::Result::NotLocked:
            return SilaErrors::Defined(invalid, "The bench is not locked: lock it first.");
        default:
            return SilaErrors::Defined(invalid, "Another lock holds the bench.");
    }
}

// Admit runs on the calling thread, but the run and lamp tests travel inside the request with the
// work. On the bench thread nothing comes between test and work, so a run cannot start in the gap.
grpc::Status CRemoteBench::Command(grpc::ServerContext* context, const char* feature,
                                   const char* cause, std::function<void(CBenchHub&)> work,
                                   const QString& value, bool needsLamp) {
    if (const grpc::Status admitted = Admit(context, feature); !admitted.ok()) {
        return admitted;
    }
    enum class Outcome { Done, Running, LinkLost };
    const std::optional<Outcome> outcome =
        Ask<Outcome>([cause, needsLamp, value, work = std::move(work)](CBenchHub& h) {
            if (h.IsRunActive()) {
                return Outcome::Running;
            }
            if (needsLamp && !h.LampLinkOpen()) {
                return Outcome::LinkLost;
            }
            h.ByHand(
                cause, [&] { work(h); }, value);
            return Outcome::Done;
        });
    if (!outcome) {
        return SilaErrors::Undefined("The bench did not answer.");
    }
    if (*outcome == Outcome::Running) {
        return BenchError(feature, "SequenceRunning", "A sequence is running");
    }
    if (*outcome == Outcome::LinkLost) {
        return BenchError(feature, "LampLinkLost", "Lamp link lost: the lamp's port is not open.");
    }
    return grpc::Status::OK;
}

// Takes executionsMutex itself, so callers lock it only afterwards. At 256 entries one finished
// execution makes room, the first the map yields and not necessarily the oldest. If none has
// finished, nothing is erased and the map grows, so a client can still find an execution under
// way.
std::shared_ptr<CRemoteExecution> CRemoteBench::NewExecution() {
    auto execution = std::make_shared<CRemoteExecution>(
        QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
    const std::lock_guard guard(executionsMutex);
    if (executions.size() >= kKeptExecutions) {
        for (auto it = executions.begin(); it != executions.end(); ++it) {
            if (it->second->Finished()) {
                executions.erase(it);
                break;
            }
        }
    }
    executions[execution->Uuid()] = execution;
    return execution;
}

// Null for an id that is unknown or whose execution has been erased; a pointer already handed out
// stays valid after that.
std::shared_ptr<CRemoteExecution> CRemoteBench::Execution(const std::string& uuid) {
    const std::lock_guard guard(executionsMutex);
    const auto it = executions.find(uuid);
    return it == executions.end() ? nullptr : it->second;
}

// Returns once the bench has opened the shutter or refused; the close arrives later through
// OnLine. Admit is not called here, so that check is the caller's. uuid is written only on
// success.
grpc::Status CRemoteBench::StartExpose(std::chrono::milliseconds duration, std::string* uuid) {
    enum class Outcome { Opened, Running, LinkLost, Refused };
    // Registered before the request goes: the open's line may reach the follower before
    // the bench's answer reaches this thread.
    std::shared_ptr<CRemoteExecution> execution = NewExecution();
    std::optional<PendingExpose> earlier;
    {
        // NextSeq marks where this exposure's lines can begin, and OnLine passes over lower
        // numbers. The exposure before it is set aside, to be put back on a refusal or failed on
        // success. The mutex is let go before Ask, so the follower can work meanwhile.
        const std::lock_guard guard(executionsMutex);
        earlier = std::exchange(
            expose,
            PendingExpose{execution, lines.NextSeq(), duration, CRemoteLock::Clock::now(), {}});
    }
    const std::optional<Outcome> outcome = Ask<Outcome>([duration](CBenchHub& h) {
        if (h.IsRunActive()) {
            return Outcome::Running;
        }
        if (!h.LampLinkOpen()) {
            return Outcome::LinkLost;
        }
        return h.ExposeFor(duration, "remote Expose") ? Outcome::Opened : Outcome::Refused;
    });
    grpc::Status refusal;
    if (!outcome) {
        refusal = SilaErrors::Undefined("The bench did not answer.");
    } else if (*outcome == Outcome::Running) {
        refusal = BenchError("UvLamp", "SequenceRunning", "A sequence is running");
    } else if (*outcome == Outcome::LinkLost) {
        refusal = BenchError("UvLamp", "LampLinkLost",
                             "Lamp link lost: the lamp's port is not open; nothing was sent.");
    } else if (*outcome == Outcome::Refused) {
        refusal = SilaErrors::Validation(SilaErrors::ParameterId("UvLamp", "Expose", "DurationMs"),
                                         "The lamp cannot time this duration.");
    }
    const std::lock_guard guard(executionsMutex);
    if (!refusal.ok()) {
        execution->Fail(refusal);
        // The follower may have cleared expose by now, or another call replaced it, so only this
        // call's own entry is swapped back.
        if (expose && expose->execution == execution) {
            expose = std::move(earlier);
        }
        return refusal;
    }
    if (earlier) {
        // The bench's new open cancelled the earlier close and timed its own: the earlier
        // exposure ends with this one.
        earlier->execution->Fail(
            BenchError("UvLamp", "ShutterNotClosed", "A later Expose took over the shutter."));
    }
    execution->Running(0, duration);
    *uuid = execution->Uuid();
    return grpc::Status::OK;
}

// Like StartExpose, it registers first, asks the bench, then settles the entry under the mutex.
// The execution finishes when FollowRun meets the run's "end" line.
grpc::Status CRemoteBench::StartRun(int cycles, std::string* uuid) {
    enum class Outcome { Started, Running, Empty, NotStarted };
    std::shared_ptr<CRemoteExecution> execution = NewExecution();
    {
        const std::lock_guard guard(executionsMutex);
        // A run still being followed is not pushed out by a start that the bench may yet refuse.
        if (!run) {
            run = PendingRun{execution, lines.NextSeq(), {}, {}, lock.Lapses(), false, false, {}};
        }
    }
    // The run's id comes with the answer: the record's writer may still be handing over
    // the lines of a run before it, header and all, when this one starts.
    using Answer = std::pair<Outcome, QString>;
    const std::optional<Answer> answer = Ask<Answer>([cycles](CBenchHub& h) {
        if (h.IsRunActive()) {
            return Answer{Outcome::Running, {}};
        }
        if (h.RowCount() == 0) {
            return Answer{Outcome::Empty, {}};
        }
        // Whether the run began is read from IsRunActive straight afterwards, in the same request.
        h.StartRemoteRun(cycles);
        return h.IsRunActive() ? Answer{Outcome::Started, h.RecordSession()}
                               : Answer{Outcome::NotStarted, {}};
    });
    const std::optional<Outcome> outcome =
        answer ? std::optional<Outcome>(answer->first) : std::nullopt;
    grpc::Status refusal;
    if (!outcome) {
        refusal = SilaErrors::Undefined("The bench did not answer.");
    } else if (*outcome == Outcome::Running) {
        refusal = BenchError("SequenceRunner", "SequenceRunning", "A sequence is running");
    } else if (*outcome == Outcome::Empty) {
        refusal = BenchError("SequenceRunner", "EmptySequence", "The action list has no rows.");
    } else if (*outcome == Outcome::NotStarted) {
        refusal = SilaErrors::Undefined("The run did not start; the window says why.");
    }
    const std::lock_guard guard(executionsMutex);
    if (!refusal.ok()) {
        execution->Fail(refusal);
        if (run && run->execution == execution) {
            run.reset();
        }
        return refusal;
    }
    // A new entry has no run id; FollowRun then takes it from the next "run" line.
    if (!run || run->execution != execution) {
        // A run the bench started since, by the operator's hand, is followed instead.
        run = PendingRun{execution, lines.NextSeq(), {}, {}, lock.Lapses(), false, true, {}};
    } else {
        run->answered = true;
        // The key is the id's first 8 characters: "3f2a9c1e-77b0" gives "3f2a9c1e". An empty
        // session leaves both blank, for FollowRun to fill.
        if (!answer->second.isEmpty()) {
            run->runId = answer->second.toStdString();
            run->runKey = run->runId.substr(0, kKeyDigits);
        }
        // The list is moved out before the replay because an "end" line in it makes FollowRun
        // reset run, which would destroy the list being walked; the test inside skips what follows
        // such a line. The mutex stays held, so the follower cannot slip a newer line in between.
        for (const CRemoteLines::Line& early : std::exchange(run->early, {})) {
            if (run) {
                FollowRun(early,
                          QJsonDocument::fromJson(QByteArray::fromStdString(early.text)).object());
            }
        }
    }
    execution->Running(0, {});
    *uuid = execution->Uuid();
    return grpc::Status::OK;
}

// Unless stopRunWhenLost is set, the run simply goes on without its client. During shutdown
// nothing is posted either.
void CRemoteBench::RunLostItsClient(const QString& why) {
    if (!settings.stopRunWhenLost || stopping) {
        return;
    }
    fprintf(stderr,
            "zelk-lite: the remote client of the run went away; ZELK_REMOTE_LOST=stop "
            "stops the run\n");
    Post([why](CBenchHub& h) { h.StopRemoteRun(why); });
}

void CRemoteBench::Follow() {
    // Set one tick back, so the first pass looks at once.
    auto lastLook = CRemoteLock::Clock::now() - kFollowTick;
    while (!stopping && !follower->Closed()) {
        CRemoteLines::Line line;
        if (follower->Next(&line, kFollowTick)) {
            OnLine(line);
        }
        // A busy record does not keep the rest waiting: at most one tick between looks.
        const auto now = CRemoteLock::Clock::now();
        if (now - lastLook < kFollowTick) {
            continue;
        }
        lastLook = now;
        // A lease that ran out is noticed here even while no client calls; the run of a
        // client whose lease lapsed has lost its client.
        const std::uint64_t lapses = lock.Lapses();
        bool lost = false;
        {
            const std::lock_guard guard(executionsMutex);
            // Compared with the count taken when the run was registered, so a lapse from before
            // does not matter. The lost flag makes this act once for a run, and RunLostItsClient
            // is called after the mutex is released.
            if (run && !run->lost && lapses != run->lapsesAtStart) {
                run->lost = true;
                lost = true;
            }
            // A 2000 ms exposure is given up when more than 7000 ms have passed since it was
            // registered.
            if (expose && now - expose->opened > expose->duration + kCloseOnRecordWithin) {
                // The bench closed it on its timer, but no record line says when (the record
                // cannot be written): the client is not left waiting for ever.
                expose->execution->Fail(SilaErrors::Undefined(
                    "The bench timed the close, but the run record does not say when."));
                expose.reset();
            }
            if (expose && !expose->execution->Finished()) {
                const auto elapsed =
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - expose->opened);
                // At 500 of 2000 ms the client sees 0.25 done and 1500 ms left. At 2100 ms, with
                // the close not yet on record, both are clamped, to 1.0 and 0.
                const auto left = std::max(expose->duration - elapsed, std::chrono::milliseconds{});
                expose->execution->Running(
                    std::min(1.0, static_cast<double>(elapsed.count()) /
                                      static_cast<double>(expose->duration.count())),
                    left);
            }
        }
        if (lost) {
            RunLostItsClient(QStringLiteral("its lease lapsed"));
        }
        Sample();
    }
}

void CRemoteBench::Sample() {
    // True from the post until the copy is published, so a slow bench has at most one such request
    // waiting and not one for every tick.
    if (sampling.exchange(true)) {
        return;
    }
    Post([this](CBenchHub& h) {
        Publish(h);
        sampling = false;
    });
}

// Runs on the bench thread, since it reads the hub's controls directly; Start and Sample both come
// here through the hub.
void CRemoteBench::Publish(CBenchHub& h) {
    CRemoteState::Snapshot s;
    s.started = true;
    CUVControl& uv = h.Uv();
    s.lampNumber = uv.Model();
    // A lamp number not in the list leaves the name and the longest exposure at the snapshot's
    // defaults; a listed model without commands gives 0.
    for (const LampModels::Model& model : LampModels::All()) {
        if (model.number == uv.Model()) {
            s.lampModel = QString::fromLatin1(model.shown).trimmed();
            s.longestExposureMs =
                model.commands != nullptr ? model.commands->longestExposure.count() : 0;
        }
    }
    s.lampOn = uv.LampOn() == 1;
    s.shutterOpen = uv.ShutterBelievedOpen();
    s.intensity = uv.Intensity();
    s.exposureMs = uv.ExposureMs();
    s.lampLinkOpen = h.LampLinkOpen();
    s.valves = h.Valves().GetValveText();
    CControlTexts& texts = h.Texts();
    s.input = TextValue::DecimalOf(texts.Text(ControlId::PressInput));
    s.output = TextValue::DecimalOf(texts.Text(ControlId::PressOutput));
    s.desired = h.Press().Setpoint();
    s.running = h.IsRunActive();
    s.currentRow = s.running ? h.Runner().Where().row : 0;
    // Only the part before the slash counts: "2/5" gives 2. Row and cycle are 0 when nothing runs.
    s.cycle = s.running ? TextValue::IntOf(texts.Text(ControlId::Cycle).section(u'/', 0, 0)) : 0;
    s.runId = h.RecordSession();
    state.Publish(s);
}

// Called on the follower thread. One line may matter to both the exposure and the run, so the
// first part does not return when it matches.
void CRemoteBench::OnLine(const CRemoteLines::Line& line) {
    const QJsonObject object =
        QJsonDocument::fromJson(QByteArray::fromStdString(line.text)).object();
    const QString event = object.value(QStringLiteral("event")).toString();
    const std::lock_guard guard(executionsMutex);
    if (expose && line.seq >= expose->fromSeq && event == u"shutter") {
        const bool open = object.value(QStringLiteral("open")).toBool();
        // The pair starts only with an open caused by "remote Expose". A close seen before that
        // open belongs to something else and is passed over.
        if (open && !expose->openLine &&
            object.value(QStringLiteral("cause")).toString() == u"remote Expose") {
            expose->openLine = object;
        } else if (!open && expose->openLine) {
            namespace uv = sila2::org::zelklite::bench::uvlamp::v1;
            uv::Expose_Responses result;
            *result.mutable_openedat() = TimestampOf(WallUsOf(*expose->openLine));
            *result.mutable_closedat() = TimestampOf(WallUsOf(object));
            // Taken from the monotonic clock, as the wall clock can be set in between. Half a
            // millisecond is added to round: 1999600000 ns gives 2000, 1999400000 ns gives 1999.
            result.mutable_exposedms()->set_value(
                (MonoNsOf(object) - MonoNsOf(*expose->openLine) + 500000) / 1000000);
            expose->execution->Succeed(result.SerializeAsString());
            expose.reset();
        }
    } else if (expose && line.seq >= expose->fromSeq && event == u"fault" &&
               object.value(QStringLiteral("link")).toString() == u"lamp") {
        expose->execution->Fail(BenchError(
            "UvLamp", "LampLinkLost",
            "Lamp link lost: " + object.value(QStringLiteral("reason")).toString().toStdString()));
        expose.reset();
    }
    if (!run || line.seq < run->fromSeq) {
        return;
    }
    if (!run->answered) {
        // Lines the writer hands over before the bench's answer names the run: its own
        // rows may be among them.
        if (run->early.size() < CRemoteLines::kQueueLines) {
            // Kept for StartRun to replay in order; the bound keeps a late answer from filling
            // memory.
            run->early.push_back(line);
        }
        return;
    }
    FollowRun(line, object);
}

// Expects executionsMutex held and run set. It resets run at the matching "end" line, so a caller
// must test run again before using it. Rows are matched by the short key and the end by the full
// id; lines of other runs match no branch and are dropped.
void CRemoteBench::FollowRun(const CRemoteLines::Line& line, const QJsonObject& object) {
    const QString event = object.value(QStringLiteral("event")).toString();
    const std::string id = object.value(QStringLiteral("run")).toString().toStdString();
    namespace seq = sila2::org::zelklite::bench::sequencerunner::v1;
    if (event == u"run" && run->runId.empty()) {
        run->runId = id;
        run->runKey = id.substr(0, kKeyDigits);
    } else if (event == u"row" && !run->runKey.empty() &&
               object.value(QStringLiteral("key")).toString().toStdString() == run->runKey) {
        // A row line names its run by the key of the run's header.
        seq::Run_IntermediateResponses row;
        row.mutable_row()->set_value(line.text);
        run->execution->Intermediate(row.SerializeAsString());
    } else if (id == run->runId && event == u"end") {
        seq::Run_Responses result;
        result.mutable_end()->set_value(
            object.value(QStringLiteral("cause")).toString().toStdString());
        result.mutable_runid()->set_value(run->runId);
        run->execution->Succeed(result.SerializeAsString());
        run.reset();
    }
}
