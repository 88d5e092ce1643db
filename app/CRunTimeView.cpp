/*
 * Turns run reports into a text that keeps moving between them. Take stores each report with its
 * arrival time. Refresh builds the text from that and the current rows, and ArmTick repeats
 * Refresh every second until a report says stopped.
 */
#include "app/CRunTimeView.h"

#include <chrono>

namespace {

// Whole seconds are what the text shows.
constexpr std::chrono::seconds kTick{1};

}  // namespace

CRunTimeView::CRunTimeView(CActionList& r, QObject* parent) : QObject(parent), rows(r) {}

void CRunTimeView::SetClock(CTimerService* newClock) {
    if (clock != nullptr) {
        // The id belongs to the old clock, so it is cancelled there before the pointer changes.
        clock->Cancel(std::exchange(tick, 0));
    }
    clock = newClock;
    if (report.running) {
        ArmTick();
    }
}

void CRunTimeView::Take(const RunTime::Report& r) {
    const bool wasRunning = report.running;
    report = r;
    reportAt = clock != nullptr ? clock->Now() : CTimerService::TimePoint{};
    Refresh();
    if (report.running) {
        // A pending tick is left alone, so frequent reports cannot keep pushing it back.
        if (!wasRunning || tick == 0) {
            ArmTick();
        }
        return;
    }
    if (clock != nullptr) {
        clock->Cancel(std::exchange(tick, 0));
    }
    planned.reset();
    // Said even when the start went by unseen: a run of one short row can start and stop
    // between two looks of the window.
    emit stopped();
}

void CRunTimeView::ArmTick() {
    if (clock == nullptr) {
        return;
    }
    clock->Cancel(tick);
    tick = clock->ArmAfter(kTick, [this] {
        // The timer has fired, so ArmTick must not cancel its spent id.
        tick = 0;
        if (report.running) {
            Refresh();
            ArmTick();
        }
    });
}

void CRunTimeView::Refresh() {
    QString now;
    if (report.running) {
        CActionList::VersionPtr version = rows.CurrentVersion();
        if (version != planned) {
            plan = RunTime::PlanOf(*version);
            planned = std::move(version);
        }
        // A report taken at 10 s and refreshed at 13 s gives 3 s.
        const CTimerService::Duration since =
            clock != nullptr ? clock->Now() - reportAt : CTimerService::Duration{};
        now = RunTime::Text(*planned, plan, report, since);
    }
    if (now != text) {
        text = now;
        emit changed(text);
    }
}
