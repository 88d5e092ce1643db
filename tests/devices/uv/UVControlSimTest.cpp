// The lamp driver on a real serial port against zelk-sim's LC8 and XCITE, over a
// pseudo-terminal: what goes out, what comes back, and what the panel shows.
#include <gtest/gtest.h>

#include "controls/ControlId.h"
#include "tests/devices/uv/LampOnPty.h"

namespace {

using Id = int;

bool Shows(LampOnPty& lamp, Id id, const char* text) {
    return lamp.WaitFor([&] { return lamp.texts.Text(id) == text; });
}

TEST(UVControlOnSim, Lc8PanelFollowsTheLamp) {
    // An LC8 that is stable as soon as it is lit.
    ASSERT_TRUE(SimFolder::FixtureGiven()) << SimFolder::kNoFixture;
    SimLamp sim(SimFolder::Fixture("lc8-panel"));
    ASSERT_TRUE(sim.Ready());
    LampOnPty lamp(sim.Link(), CUVControl::kLc8);
    ASSERT_EQ(lamp.opened, 1);

    // The start-up poll.
    EXPECT_TRUE(Shows(lamp, ControlId::UvControl, "FRONT"));
    EXPECT_EQ(lamp.texts.Text(ControlId::UvStatus), "Lamp Status: OFF");
    EXPECT_EQ(lamp.texts.Text(ControlId::UvShutterTime), "1000");
    EXPECT_EQ(lamp.texts.Text(ControlId::UvIntensity), "50");

    lamp.Do([](CUVControl& uv) {
        uv.ToggleControl();
        uv.ToggleLamp();
        uv.QueryStatus();
    });
    EXPECT_TRUE(Shows(lamp, ControlId::UvControl, "COM"));
    EXPECT_TRUE(Shows(lamp, ControlId::UvStatus, "Lamp Status: STABLE"));
    EXPECT_EQ(lamp.texts.Text(ControlId::UvLamp), "Lamp ON");

    // One click of the up arrow: "INT0" stops the ramp, "INT0OK" asks where it ended.
    lamp.Do([](CUVControl& uv) { uv.StepIntensity(true); });
    EXPECT_TRUE(Shows(lamp, ControlId::UvIntensity, "51"));

    lamp.texts.SetText(ControlId::UvShutterTime, "1500");
    lamp.Do([](CUVControl& uv) {
        uv.WriteExposure();
        uv.ReadExposure();
    });
    EXPECT_TRUE(lamp.WaitFor([&] { return !sim.Received("AT001.5").empty(); }));

    lamp.texts.SetText(ControlId::UvShutterTime, "200");
    lamp.Do([](CUVControl& uv) { uv.AutoExpose(); });
    EXPECT_TRUE(lamp.WaitFor([&] { return !sim.Received("S1").empty(); }));
    EXPECT_TRUE(Shows(lamp, ControlId::UvManual, "Closed"));
    ASSERT_TRUE(lamp.WaitFor([&] { return sim.Received("S0").size() == 1; }));
    ASSERT_EQ(sim.Received("S1").size(), 1u);
    EXPECT_LT(sim.Received("S1")[0], sim.Received("S0")[0]);
}

TEST(UVControlOnSim, XcitePollAndReadBacks) {
    // Every fifth reply has an error line before it, which the driver passes over.
    ASSERT_TRUE(SimFolder::FixtureGiven()) << SimFolder::kNoFixture;
    SimLamp sim(SimFolder::Fixture("xcite-poll"));
    ASSERT_TRUE(sim.Ready());
    LampOnPty lamp(sim.Link(), CUVControl::kXcite);
    ASSERT_EQ(lamp.opened, 1);
    EXPECT_TRUE(lamp.WaitFor([&] { return !sim.Received("cc").empty(); }));
    EXPECT_TRUE(Shows(lamp, ControlId::UvShutterTime, "1000"));

    lamp.Do([](CUVControl& uv) { uv.StepIntensity(true); });
    EXPECT_TRUE(Shows(lamp, ControlId::UvIntensity, "12"));
    lamp.Do([](CUVControl& uv) { uv.StepIntensity(true); });
    EXPECT_TRUE(Shows(lamp, ControlId::UvIntensity, "25"));

    // The field is cleared once the time went out, so only the read-back can fill it.
    lamp.Do([&lamp](CUVControl& uv) {
        lamp.texts.SetText(ControlId::UvShutterTime, "12000");
        uv.WriteExposure();
        lamp.texts.SetText(ControlId::UvShutterTime, "");
    });
    EXPECT_TRUE(Shows(lamp, ControlId::UvShutterTime, "12000"));
    EXPECT_EQ(sim.Received("c120").size(), 1u);
}

}  // namespace
