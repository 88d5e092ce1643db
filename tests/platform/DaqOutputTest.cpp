/*
 * Drives CDaqOutput through its task calls: CreateTask hands out a handle, CreateDOChan ties it to
 * one port of a named card, and WriteDigitalLines sends eight bytes, one for each line of that
 * port. The card's name, or an environment variable, decides between a comedi device file and the
 * simulated card. No hardware is needed: comedi names are tried where no device is expected, and
 * writes to the simulated card are read back from its log or from the card itself.
 */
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

using Task = CDigitalOutput::Task;
constexpr std::uint8_t kPattern[8] = {1, 0, 0, 0, 0, 0, 0, 1};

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
    // Keeps a variable set in the tester's own shell from turning Dev256 into the simulated card.
    const ScopedEnv simulated(CDaqOutput::kSimVariable);
    CDaqOutput out;
    Task task = 0;
    EXPECT_EQ(out.CreateTask(&task), CDaqOutput::kOk);
    EXPECT_NE(task, 0u);
    // The task remembers that its card is missing: the calls after this one answer kNoDevice, not
    // the kNoChannel of a task that was given no channel.
    EXPECT_EQ(out.CreateDOChan(task, "Dev256/port0"), CDaqOutput::kNoDevice);
    EXPECT_EQ(out.StartTask(task), CDaqOutput::kNoDevice);
    EXPECT_EQ(out.WriteDigitalLines(task, kPattern), CDaqOutput::kNoDevice);
    EXPECT_EQ(out.StopTask(task), CDaqOutput::kNoDevice);
    // Clearing works without a card, and from then on the handle is unknown.
    EXPECT_EQ(out.ClearTask(task), CDaqOutput::kOk);
    EXPECT_EQ(out.WriteDigitalLines(task, kPattern), CDaqOutput::kNoTask);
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
        // The function passed in receives the notes. It holds a reference to the list, which is
        // therefore declared before the card output and outlives it.
        CDaqOutput out([&notes](const QString& note) { notes << note; });
        Task task = 0;
        // The codes returned are not looked at, since some of these cards are missing on purpose;
        // the notes are what is compared.
        out.CreateTask(&task);
        out.CreateDOChan(task, c.device + "/port0");
        out.CreateTask(&task);
        out.CreateDOChan(task, c.device + "/port1");
        // Said for every port, the same each time, so the controls always hold it.
        EXPECT_EQ(notes, QStringList({c.note, c.note}));
    }
}

TEST(DaqOutput, CallsOutOfOrderAreRefused) {
    SimLog log;
    CDaqOutput out;
    Task task = 0;
    out.CreateTask(&task);
    EXPECT_EQ(out.WriteDigitalLines(task, kPattern), CDaqOutput::kNoChannel);
    EXPECT_EQ(out.StartTask(task), CDaqOutput::kNoChannel);
    EXPECT_EQ(out.StopTask(task), CDaqOutput::kNoChannel);
    // The ports are 0 to 3, written as one digit after "/port" with nothing behind it. A refused
    // text leaves the task without a channel, so it can still take port3 below.
    for (const char* lines :
         {"Sim1/port4", "Sim1/port", "Sim1port0", "Sim1/port0 ", "Sim1/port00", ""}) {
        EXPECT_EQ(out.CreateDOChan(task, lines), CDaqOutput::kBadLines) << lines;
    }
    EXPECT_EQ(out.CreateDOChan(task, "Sim1/port3"), CDaqOutput::kOk);
    // A task holds one channel: a second is refused even though port2 is a valid port.
    EXPECT_EQ(out.CreateDOChan(task, "Sim1/port2"), CDaqOutput::kNoChannel);
    EXPECT_EQ(out.CreateDOChan(task + 99, "Sim1/port2"), CDaqOutput::kNoTask);
    EXPECT_EQ(out.ClearTask(task + 99), CDaqOutput::kNoTask);
    // Neither the refused calls nor the opening of port3 wrote anything to the card.
    EXPECT_TRUE(log.Writes().isEmpty());
}

TEST(SimulatedDevice, LogsEachPortWriteAsOneLine) {
    SimLog log;
    CDaqOutput out;
    Task tasks[2] = {};
    // A write needs a channel but no successful start: StartTask comes before the channel here,
    // and the writes below still succeed.
    for (int i = 0; i < 2; ++i) {
        out.CreateTask(&tasks[i]);
        out.StartTask(tasks[i]);
    }
    // A typed name with a blank, a line end and an equals sign stays one field.
    const QString odd = "Sim x\ny=1";
    ASSERT_EQ(out.CreateDOChan(tasks[0], "Sim1/port2"), CDaqOutput::kOk);
    ASSERT_EQ(out.CreateDOChan(tasks[1], odd + "/port0"), CDaqOutput::kOk);
    const std::uint8_t any[8] = {0, 7, 0, 0, 0, 0, 0, 255};  // not 0 is on
    EXPECT_EQ(out.WriteDigitalLines(tasks[0], kPattern), CDaqOutput::kOk);
    EXPECT_EQ(out.WriteDigitalLines(tasks[1], any), CDaqOutput::kOk);
    EXPECT_EQ(out.WriteDigitalLines(tasks[0], any), CDaqOutput::kOk);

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
    // Not strictly less, as two writes may fall on the same clock reading.
    EXPECT_LE(w[0].ns, w[1].ns);
    EXPECT_LE(w[1].ns, w[2].ns);
}

// Like a real card, the simulated one keeps its lines when its tasks are cleared and made
// again, as RUN does.
TEST(SimulatedDevice, KeepsItsLinesAcrossNewTasks) {
    SimLog log;
    CDaqOutput out;
    Task task = 0;
    out.CreateTask(&task);
    out.CreateDOChan(task, "Sim1/port1");
    out.WriteDigitalLines(task, kPattern);
    // The card's only task goes here, yet port 1 must still read 0x81 afterwards and appear in the
    // image of the next write, made through a new task on port 3.
    out.ClearTask(task);
    out.CreateTask(&task);
    out.CreateDOChan(task, "Sim1/port3");
    ASSERT_NE(out.Simulated("Sim1"), nullptr);
    EXPECT_EQ(out.Simulated("Sim1")->Port(1), 0x81);
    out.WriteDigitalLines(task, kPattern);
    ASSERT_EQ(log.Writes().size(), 2);
    EXPECT_EQ(log.Writes()[1].image, "[00000000][10000001][00000000][10000001]");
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
