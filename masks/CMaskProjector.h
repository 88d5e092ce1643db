#pragma once

#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <functional>

// Where a MASK row's mask goes once the store has it: the bench side of the projector
// that puts masks on the micromirror device. Both calls come on the bench thread, inside
// a step, and return at once: the picture was prepared beforehand, and the window thread
// puts it on the screen, so a step never waits for a decoder or for the window.
class CMaskProjector {
public:
    virtual ~CMaskProjector() = default;

    // Hears, on the window thread and without waiting, that the frame a ShowMask
    // returned went to the device with its mask (CLOCK_MONOTONIC ns); a black frame, for
    // a mask not read yet or one that gives no picture, is never told.
    using PresentedHandler = std::function<void(std::uint64_t frame, qint64 ns)>;

    // The mask of the row now starting, registered in the store under path. Returns the
    // number of its frame, or 0 when nothing is shown (no output chosen).
    virtual std::uint64_t ShowMask(const QString& path) = 0;
    // The run has stopped: the device goes dark, so no pattern stays on the sample.
    virtual void Blank() = 0;
    // Set once, before the bench thread starts.
    virtual void OnPresented(PresentedHandler /*handler*/) {}
    // Any thread, without waiting: the newest frame told presented, 0 before any. A step
    // due just after a presentation sees it here before the told word reaches its thread.
    virtual std::uint64_t LastPresented() const { return 0; }
    // Why path's frame cannot go up, in words for the operator ("" when nothing is known
    // against it): a mask not read yet, or one that gives no picture.
    virtual QString WhyNotShown(const QString& /*path*/) { return {}; }
};
