/*
 * Turns raw pedal levels into single press and release events, moving at most one state per
 * sample; Sample keeps its progress in the members between calls.
 */
#include "sequence/CFootDebouncer.h"

void CFootDebouncer::Reset() {
    m_nFootState = Released;
    m_nFootLevel = 1;
    m_nFootCount = 0;
}

CFootDebouncer::Event CFootDebouncer::Sample(int level) {
    m_nFootLevel = level;
    switch (m_nFootState) {
        case Released:
            if (level == 0) {
                m_nFootState = Pressing;
            }
            return Event::None;
        case Pressing:
            // The low sample that entered this state is not counted, so a steady press is reported
            // on its fifth low sample.
            if (level == 0 && ++m_nFootCount > kSamplesToChange) {
                m_nFootState = Pressed;
                m_nFootCount = 0;
                return Event::Press;
            }
            return Event::None;
        case Pressed:
            if (level == 1) {
                m_nFootState = Releasing;
            }
            return Event::None;
        case Releasing:
            if (level == 0) {
                // The count carries over: left at 2, the next press needs two counted samples, not
                // four.
                m_nFootState = Released;
            } else if (++m_nFootCount > kSamplesToChange) {
                m_nFootState = Released;
                m_nFootCount = 0;
                return Event::Release;
            }
            return Event::None;
        default:
            // The state is a plain public int, so any other value restarts from released.
            Reset();
            return Event::None;
    }
}
