#pragma once

// The foot pedal's contacts bounce for some milliseconds on every press and release. One
// sample every 20 ms goes in; a press is reported once the line has read pressed on four
// more samples, a release once it has read released on four more.
//
// The count is cleared only when a change is reported or on Reset, so pressed samples
// seen before a bounce still count after it. A bounce back to pressed while a release is
// being counted goes straight to waiting for a press, so that a second press can follow
// without a release in between. That is how the bench's pedal has always behaved; in
// MANUAL mode the operator then presses once more to bring the shutter back in step.
class CFootDebouncer {
public:
    enum class Event { None, Press, Release };

    // States of m_nFootState.
    enum : int {
        Released = 0,   // waiting for a pressed sample
        Pressing = 1,   // counting pressed samples
        Pressed = 2,    // press reported, waiting for a released sample
        Releasing = 3,  // counting released samples
    };
    static constexpr int kSamplesToChange = 3;  // the count must exceed this

    void Reset();
    // level: 1 = released (the line high), 0 = pressed (the line low).
    Event Sample(int level);

    int m_nFootState = Released;
    int m_nFootLevel = 1;
    int m_nFootCount = 0;
};
