/*
 * Feeds level sequences to the debouncer one sample at a time and compares state, count and
 * reported event after each one. Starting state and count are written straight into its fields, so
 * a row can begin in the middle of a debounce.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sequence/CFootDebouncer.h"

namespace {

// One pedal sample every 20 ms; level 1 = released, 0 = pressed. Events: '.' none,
// 'P' press, 'R' release.
struct Case {
    const char* name;
    int startState;
    int startCount;
    std::vector<int> levels;
    std::vector<int> states;
    std::vector<int> counts;
    std::string events;
};

// As the rows show, a pressed sample takes state 0 to 1 without counting; further pressed samples
// count to 3, and the next reports the press, enters 2 and clears the count. States 2 and 3 mirror
// this for the release. The bounces differ: a released sample in 1 changes nothing, but a pressed
// one in 3 goes back to 0.
const Case kCases[] = {
    {"clean press at the sixth sample",
     0,
     0,
     {1, 0, 0, 0, 0, 0},
     {0, 1, 1, 1, 1, 2},
     {0, 0, 1, 2, 3, 0},
     ".....P"},
    {"clean release at the sixth sample",
     2,
     0,
     {0, 1, 1, 1, 1, 1},
     {2, 3, 3, 3, 3, 0},
     {0, 0, 1, 2, 3, 0},
     ".....R"},
    {"a released sample while counting a press keeps the count",
     0,
     0,
     {0, 1, 0, 0, 0, 0},
     {1, 1, 1, 1, 1, 2},
     {0, 0, 1, 2, 3, 0},
     ".....P"},
    {"bounce while counting a press",
     0,
     0,
     {0, 0, 1, 0, 0, 0},
     {1, 1, 1, 1, 1, 2},
     {0, 1, 1, 2, 3, 0},
     ".....P"},
    // Back to state 0 with the count kept: a second press follows without a release.
    {"bounce while counting a release gives a second press",
     2,
     0,
     {1, 1, 0, 0, 0, 0, 0},
     {3, 3, 0, 1, 1, 1, 2},
     {0, 1, 1, 1, 2, 3, 0},
     "......P"},
    {"a release after a bounce back goes unreported",
     2,
     0,
     {1, 0, 1, 1, 1, 1, 1},
     {3, 0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0, 0},
     "......."},
    {"a count left from before a bounce shortens the next press",
     3,
     2,
     {0, 0, 0, 0},
     {0, 1, 1, 2},
     {2, 2, 3, 0},
     "...P"},
    {"press, release and press again",
     0,
     0,
     {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
     {1, 1, 1, 1, 2, 3, 3, 3, 3, 0, 1, 1, 1, 1, 2},
     {0, 1, 2, 3, 0, 0, 1, 2, 3, 0, 0, 1, 2, 3, 0},
     "....P....R....P"},
};

TEST(FootDebouncer, LevelSequences) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.levels.size(), c.states.size());
        ASSERT_EQ(c.levels.size(), c.counts.size());
        ASSERT_EQ(c.levels.size(), c.events.size());
        CFootDebouncer d;
        // One row starts in state 3 with count 2, which a run of samples from rest would take
        // several steps to reach.
        d.m_nFootState = c.startState;
        d.m_nFootCount = c.startCount;
        std::string events;
        std::vector<int> states;
        std::vector<int> counts;
        for (const int level : c.levels) {
            const auto e = d.Sample(level);
            events += e == CFootDebouncer::Event::Press     ? 'P'
                      : e == CFootDebouncer::Event::Release ? 'R'
                                                            : '.';
            states.push_back(d.m_nFootState);
            counts.push_back(d.m_nFootCount);
        }
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(states, c.states);
        EXPECT_EQ(counts, c.counts);
    }
}

// The sample passed is a pressed one, yet the state ends at 0 instead of 1 and the level at 1: the
// reset takes the place of the normal step, and the stale count of 9 is dropped.
TEST(FootDebouncer, AStateOutOfRangeReadsAsReleased) {
    CFootDebouncer d;
    d.m_nFootState = -1;
    d.m_nFootCount = 9;
    EXPECT_EQ(d.Sample(0), CFootDebouncer::Event::None);
    EXPECT_EQ(d.m_nFootState, 0);
    EXPECT_EQ(d.m_nFootLevel, 1);
    EXPECT_EQ(d.m_nFootCount, 0);
}

}  // namespace
