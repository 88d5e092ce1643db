/*
 * Plays a list through without hardware and writes down what each row would change and when.
 * FromFile reads and checks a sequence file, then hands its rows to FromRows, which moves one
 * clock forward slot by slot and sets the timeline's series at that time. Since the clock does not
 * go back, the changes reach each series in the time order it requires. The valve image is carried
 * from row to row, because a VALVE row may name only some ports.
 */
#include "view/RunPlan.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "controls/TextValue.h"
#include "devices/uv/CUVControl.h"
#include "devices/valves/ValveText.h"
#include "sequence/RowKind.h"
#include "sequence/RunTime.h"
#include "sequence/SequenceFile.h"

namespace RunPlan {

namespace {

constexpr CTimeline::Ns kMs = 1'000'000;
// ACTION RUN's wait before the first row: the operator lets go of the button first.
constexpr CTimeline::Ns kFirstStep = 100 * kMs;

}  // namespace

std::uint32_t ValvesAfter(std::uint32_t image, const QString& text) {
    const ValveText::Command c = ValveText::Parse(text);
    // A command that names ports replaces just those, from port 0 up; the other kinds write all
    // four, 0xFF for all on and 0 otherwise.
    const int ports = c.kind == ValveText::Command::Ports ? c.ports : 4;
    for (int p = 0; p < ports; ++p) {
        const std::uint32_t bits = c.kind == ValveText::Command::Ports   ? c.on[p]
                                   : c.kind == ValveText::Command::AllOn ? 0xFFu
                                                                         : 0u;
        // Clears port p's byte, then puts the new lines in. With image 0xFF00 and one port given
        // as 0x03, the result is 0xFF03.
        image = (image & ~(0xFFu << (8 * p))) | (bits << (8 * p));
    }
    return image;
}

CTimeline FromRows(const CActionList::RowList& rows, int cycles, const Start& start) {
    CTimeline plan;
    plan.planned = true;
    plan.lamp = start.lamp.trimmed();
    // The reference points into plan.shutters; making a lane for another lamp while it is in use
    // could move the vector's elements and leave it dangling.
    CTimeline::Series& shutter = plan.ShutterOf(plan.lamp);
    // Gives the lane and the valves a state from time 0, before the first row at 100 ms.
    shutter.Set(0, 0);
    plan.valves.Set(0, start.valves);
    const bool anyChecked =
        std::any_of(rows.begin(), rows.end(), [](const CActionList::Row& r) { return r.checked; });
    CTimeline::Ns t = kFirstStep;
    std::uint32_t valves = start.valves;
    bool openedByRun = false;
    // Zero, one or an unreadable cycles field all run the list once.
    const int runs = anyChecked ? std::max(cycles, 1) : 0;
    // Two checked rows with slots of 10 and 50 ms, run for 2 cycles, start at 100, 110, 160 and
    // 170 ms, and the plan ends at 220 ms.
    for (int cycle = 1; cycle <= runs; ++cycle) {
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const CActionList::Row& row = rows[i];
            if (!row.checked) {
                continue;
            }
            const QString& action = row.cells[CActionList::ColAction];
            const std::optional<RowKind> kind = RowKindOf(action);
            const QString& name = row.cells[CActionList::ColName];
            // A mask row is shown by the path in its D column, other rows by their name.
            const QString& value = kind == RowKind::Mask ? row.cells[CActionList::ColD] : name;
            CTimeline::Row mark;
            mark.start = t;
            mark.sched = t;
            // Counts unchecked rows too, so the number matches the row's place in the list: with
            // row 2 unchecked, the marks read 1 and 3.
            mark.row = int(i) + 1;
            mark.cycle = cycle;
            mark.kind = plan.Text(action);
            mark.value = plan.Text(value);
            plan.rows.push_back(mark);
            if (kind == RowKind::Mask) {
                // Shifted by one because 0 stands for no mask, while 0 is also a valid text index.
                plan.mask.Set(t, mark.value + 1);
            } else if (kind == RowKind::Uv) {
                if (CUVControl::OpensShutter(name)) {
                    // Must look at the shutter before Set changes it: the run owns the opening
                    // only if the shutter was closed, and a repeated ON keeps that ownership.
                    openedByRun = openedByRun || shutter.At(t) == 0;
                    shutter.Set(t, 1);
                } else if (name == u"OFF" || name == u"off") {
                    openedByRun = false;
                    shutter.Set(t, 0);
                }
            } else if (kind == RowKind::Valve) {
                valves = ValvesAfter(valves, name);
                plan.valves.Set(t, valves);
            } else if (kind == RowKind::Press) {
                plan.setpoint.push_back({t, TextValue::DecimalOf(name)});
            }
            // Every checked row takes its slot, even one whose action is of no known kind and
            // changes nothing above.
            t += CTimeline::Ns(RunTime::SlotMs(row)) * kMs;
        }
    }
    plan.end = runs > 0 ? t : kFirstStep;
    // Comes after the loop since plan.end is the latest time; an OFF row has already cleared
    // openedByRun, so nothing is added then.
    if (openedByRun && !start.keepShutterAtEnd) {
        shutter.Set(plan.end, 0);
    }
    return plan;
}

// *plan is written only on success and *error only on failure; both pointers must be valid.
bool FromFile(const QString& path, int cycles, const Start& start, CTimeline* plan,
              QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    // Tested before readAll, so an oversized file is not pulled into memory.
    if (file.size() > SequenceFile::kMaxFileBytes) {
        *error = QStringLiteral("%1: larger than a sequence file can be").arg(path);
        return false;
    }
    const QByteArray text = file.readAll();
    const QString folder = QFileInfo(path).absolutePath() + u'/';
    // The plan only names the masks: nothing goes into a store.
    const SequenceFile::MaskSink masks{[](const QString&) { return 1; }, [](const QString&) {}};
    SequenceFile::ReadResult read = SequenceFile::Read(text, {}, folder, masks);
    if (!read.headerOk) {
        *error = QStringLiteral("%1: not a sequence file (no \"%2\" line)")
                     .arg(path, QLatin1String(SequenceFile::kHeader));
        return false;
    }
    // Holds the line number for the message, and 0 or less when there is no such field.
    if (read.overLongFieldLine > 0) {
        *error = QStringLiteral("%1:%2: a field too long for a sequence file")
                     .arg(path)
                     .arg(read.overLongFieldLine);
        return false;
    }
    *plan = FromRows(read.rows, cycles, start);
    plan->title = QFileInfo(path).fileName();
    return true;
}

}  // namespace RunPlan
