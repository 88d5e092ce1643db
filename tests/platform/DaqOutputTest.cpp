#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryFile>
#include <cerrno>

#include "platform/CComediDevice.h"
#include "platform/CDaqOutput.h"
#include "platform/CSimulatedDevice.h"
#include "tests/ScopedEnv.h"
#include "tests/devices/valves/SimLog.h"

namespace {

constexpr std::uint8_t kPattern = 0x81;  // lines 0 and 7

// Names count from 1 and device files from 0, so DevN becomes /dev/comedi(N-1), for N from 1 to
// 256. Other case, signs, blanks, trailing text or path parts give an empty path.
TEST(DaqOutput, DeviceNamesReachOnlyComediDeviceFiles) {
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"Dev1", "/dev/comedi0"},
        {"Dev12", "/dev/comedi11"},
        {"Dev256", "/dev/comedi255"},
        {"Dev0", ""},
        {"Dev257", ""},
        {"Dev", ""},
        {"dev1", ""},
        {"Dev1a", ""},
        {"Dev+1", ""},
        {"Dev 1", ""},
        {"Dev-1", ""},
        {"../Dev1", ""},
        {"Dev1/../../x", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CDaqOutput::ComediPath(c.name), QString(c.path)) << c.name;
    }
}

TEST(DaqOutput, SimPrefixOrVariableSelectsTheSimulatedCard) {
    // Unset at first, so the first four answers rest on the name alone; the prefix is matched by
    // case. Later "0" counts as off, while "1" makes even Dev1 and the empty name simulated.
    ScopedEnv simulated(CDaqOutput::kSimVariable);
    EXPECT_TRUE(CDaqOutput::IsSimulated("Sim1"));
    EXPECT_TRUE(CDaqOutput::IsSimulated("Simulated bench"));
    EXPECT_FALSE(CDaqOutput::IsSimulated("sim1"));
    EXPECT_FALSE(CDaqOutput::IsSimulated("Dev1"));
    simulated.Set("0");
    EXPECT_FALSE(CDaqOutput::IsSimulated("Dev1"));
    simulated.Set("1");
    EXPECT_TRUE(CDaqOutput::IsSimulated("Dev1"));
    EXPECT_TRUE(CDaqOutput::IsSimulated(""));
}

// With no card the program still starts and the panel still works: every call on the
// missing card fails with a code, none hangs or crashes.
TEST(DaqOutput, MissingComediCardFailsQuietly) {
    const ScopedEnv simulated(CDaqOutput::kSimVariable);
    CDaqOutput out;
    EXPECT_EQ(out.Open("Dev256"), CDaqOutput::kNoDevice);
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(out.WritePort(p, kPattern), CDaqOutput::kNoDevice) << p;
        EXPECT_EQ(out.ReadPort(p), 0) << p;
    }
    out.Close();
    EXPECT_EQ(out.WritePort(0, kPattern), CDaqOutput::kNotOpen);
}

TEST(ComediDevice, OpenRefusesWhatIsNotAComediDeviceWithTheSystemsError) {
    QTemporaryFile plain;
    // The file has its real name only once it is open, so this must come before the table that
    // takes fileName().
    ASSERT_TRUE(plain.open());
    const struct {
        QString path;
        int error;
    } cases[] = {
        {"/nonexistent/comedi0", ENOENT}, {plain.fileName(), ENOTTY}, {"/dev/null", ENOTTY}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // No errno is -1, so a match below shows that Open filled it in. ENOTTY is the system's
        // answer to a control request a file does not support: the plain file and /dev/null exist
        // and can be opened, but are no comedi devices.
        int error = -1;
        QString why;
        EXPECT_EQ(CComediDevice::Open(c.path, &error, &why), nullptr);
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(why.isEmpty());
    }
}

// What DEVICE ID and RUN say of the card, as the operator meets it after RUN.
TEST(DaqOutput, SaysWhatEachCardIsOrWhyItIsNotThere) {
    const ScopedEnv simulated(CDaqOutput::kSimVariable);
    const struct {
        QString device;
        QString note;
    } cases[] = {
        {"Dev256",
         "Dev256 → /dev/comedi255: No such file or directory. No such device: load and "
         "configure the card's comedi driver (comedi_config), or type Sim1 in DEVICE ID for the "
         "simulated card. Valve writes go nowhere."},
        {"Card A",
         "\"Card A\": not a device name of the form DevN. Type Dev1 for comedi's first card, or "
         "Sim1 for the simulated one. Valve writes go nowhere."},
        {"Sim2", "Sim2: the simulated card"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device.toStdString());
        QStringList notes;
        CDaqOutput out([&notes](const QString& note) { notes << note; });
        out.Open(c.device);
        out.WritePort(0, kPattern);
        out.Close();
        out.Open(c.device);
        // Said at every opening, the same each time, so the controls always hold it.
        EXPECT_EQ(notes, QStringList({c.note, c.note}));
    }
}

// Writes with no card open, and ports the card does not have, never reach a card; what
// it holds stays as it was.
TEST(DaqOutput, WritesOutOfPlaceAreRefused) {
    SimLog log;
    CDaqOutput out;
    EXPECT_EQ(out.WritePort(0, kPattern), CDaqOutput::kNotOpen);
    EXPECT_EQ(out.ReadPort(0), 0);
    EXPECT_EQ(out.Open("Sim1"), CDaqOutput::kOk);
    for (const int port : {4, -1, 8, 255}) {
        EXPECT_EQ(out.WritePort(port, kPattern), CDaqOutput::kBadPort) << port;
        EXPECT_EQ(out.ReadPort(port), 0) << port;
    }
    out.Close();
    EXPECT_EQ(out.WritePort(3, kPattern), CDaqOutput::kNotOpen);
    EXPECT_TRUE(log.Writes().isEmpty());
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(out.Simulated("Sim1")->Port(p), 0) << p;
    }
}

TEST(SimulatedDevice, LogsEachPortWriteAsOneLine) {
    SimLog log;
    CDaqOutput out;
    // A typed name with a blank, a line end and an equals sign stays one field.
    const QString odd = "Sim x\ny=1";
    const std::uint8_t other = 0x82;  // lines 1 and 7
    ASSERT_EQ(out.Open("Sim1"), CDaqOutput::kOk);
    EXPECT_EQ(out.WritePort(2, kPattern), CDaqOutput::kOk);
    ASSERT_EQ(out.Open(odd), CDaqOutput::kOk);
    EXPECT_EQ(out.WritePort(0, other), CDaqOutput::kOk);
    ASSERT_EQ(out.Open("Sim1"), CDaqOutput::kOk);
    EXPECT_EQ(out.WritePort(2, other), CDaqOutput::kOk);

    const QList<SimWrite> w = log.Writes();
    ASSERT_EQ(w.size(), 3);
    EXPECT_EQ(w[0].dev, "Sim1");
    EXPECT_EQ(w[0].port, 2);
    EXPECT_EQ(w[0].lines, "10000001");
    EXPECT_EQ(w[0].image, "[00000000][00000000][10000001][00000000]");
    EXPECT_EQ(w[1].dev, odd);
    EXPECT_EQ(w[1].port, 0);
    EXPECT_EQ(w[1].lines, "01000001");
    EXPECT_EQ(w[1].image, "[01000001][00000000][00000000][00000000]");
    EXPECT_EQ(w[2].image, "[00000000][00000000][01000001][00000000]");
    EXPECT_LE(w[0].ns, w[1].ns);
    EXPECT_LE(w[1].ns, w[2].ns);
}

// Like a real card, the simulated one keeps its lines when it is closed and opened again,
// as RUN does, and reads them back from there; another card reads back its own.
TEST(SimulatedDevice, KeepsItsLinesAcrossAReopen) {
    SimLog log;
    CDaqOutput out;
    out.Open("Sim1");
    out.WritePort(1, kPattern);
    out.Open("Sim2");
    EXPECT_EQ(out.ReadPort(1), 0);
    out.Close();
    out.Open("Sim1");
    ASSERT_NE(out.Simulated("Sim1"), nullptr);
    EXPECT_EQ(out.Simulated("Sim1")->Port(1), 0x81);
    EXPECT_EQ(out.ReadPort(1), 0x81);
    out.WritePort(3, kPattern);
    ASSERT_EQ(log.Writes().size(), 2);
    EXPECT_EQ(log.Writes()[1].image, "[00000000][10000001][00000000][10000001]");
    const std::uint8_t held[4] = {0, 0x81, 0, 0x81};
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(out.ReadPort(p), held[p]) << p;
    }
}

TEST(SimulatedDevice, AnUnwritableLogCostsOnlyTheLog) {
    // The folder does not exist, so the log cannot be opened. The variable is set before the card
    // is built.
    const ScopedEnv log(CSimulatedDevice::kLogVariable, "/nonexistent/folder/daq.log");
    CSimulatedDevice sim("Sim1");
    EXPECT_TRUE(sim.WritePort(0, 0x0F));
    EXPECT_EQ(sim.Port(0), 0x0F);
    // Port 4 is past the last port, 3, and is refused whatever the state of the log.
    EXPECT_FALSE(sim.WritePort(4, 0x0F));
}

}  // namespace
