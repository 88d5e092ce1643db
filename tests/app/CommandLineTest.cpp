#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include "tests/serial/PtyPeer.h"

namespace {

struct Outcome {
    int status = -1;
    QString out;
    QString err;
};

// zelk-lite as a script or a desktop start meets it: no ZELK_* variable but those given,
// no settings file but the one in home's own config folder, and the display as given.
class Program {
public:
    Program() {
        env = QProcessEnvironment::systemEnvironment();
        for (const QString& key : env.keys()) {
            if (key.startsWith("ZELK_") || key == "DISPLAY" || key == "WAYLAND_DISPLAY" ||
                key == "QT_QPA_PLATFORM") {
                env.remove(key);
            }
        }
        env.insert("XDG_CONFIG_HOME", home.path());
        // --check opens what a port names to ask whether it is a tty: never the machine's
        // own serial ports.
        for (int n = 1; n <= 10; ++n) {
            env.insert(QStringLiteral("ZELK_COM%1").arg(n), "");
        }
    }
    void Set(const QString& key, const QString& value) { env.insert(key, value); }
    // The child drops to the account nobody, for devices root could open whatever their
    // mode.
    void RunAsNobody() { asNobody = true; }
    // The keys the file sets are left to the file.
    QString WriteSettings(const QByteArray& text) {
        for (const QByteArray& line : text.split('\n')) {
            if (const qsizetype equals = line.indexOf('='); equals > 0) {
                env.remove(QString::fromLatin1(line.left(equals)));
            }
        }
        const QString path = home.filePath("zelk-lite/bench.conf");
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    }
    Outcome Run(const QStringList& arguments) const {
        QProcess process;
        process.setProcessEnvironment(env);
        if (asNobody) {
            process.setChildProcessModifier([] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
                    ::setuid(kNobody) != 0) {
                    ::_exit(126);
                }
            });
        }
        process.start(ZELK_LITE, arguments);
        // A guard against a hang, not a measured time.
        EXPECT_TRUE(process.waitForFinished(30000));
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromLocal8Bit(process.readAllStandardOutput()),
                QString::fromLocal8Bit(process.readAllStandardError())};
    }

    static constexpr uid_t kNobody = 65534;

private:
    QTemporaryDir home;
    QProcessEnvironment env;
    bool asNobody = false;
};

// The report's line for a device: the first that begins with its name.
QString LineOf(const QString& report, const QString& name) {
    for (const QString& line : report.split('\n')) {
        if (line.trimmed().startsWith(name + ' ')) {
            return line;
        }
    }
    return {};
}

TEST(CommandLine, HelpVersionAndWrongArguments) {
    struct Case {
        QStringList arguments;
        int status;
        QString out;  // a part of standard output
        QString err;  // a part of standard error
    };
    const QList<Case> cases = {
        {{"--help"}, 0, "--check", ""},
        {{"-h"}, 0, "--version", ""},
        {{"--version"}, 0, "zelk-lite " ZELK_VERSION "\n", ""},
        {{"--bogus"}, 2, "", "Unknown option 'bogus'"},
        {{"run.log"}, 2, "", "Try 'zelk-lite --help'"},
        {{"--"}, 2, "", "no arguments are taken but options: --\n"},
        {{"--", "--check"}, 2, "", "Try 'zelk-lite --help'"},
        // The window's first run takes a sample and a note, so they open the window: here
        // there is no display for it. A note that reads like an option is only a note.
        {{"--sample", "wafer 7", "--note", "-platform"}, 1, "", "no display"},
        // Qt's own options are the window's, with one dash or two and their values.
        {{"-stylesheet", "dark.qss"}, 1, "", "no display"},
        {{"--stylesheet=dark.qss", "-reverse", "-session", "abc", "-style", "fusion"},
         1,
         "",
         "no display"},
        {{"-platform", "xcb"}, 1, "", "no display for -platform xcb (DISPLAY is not set)"},
        // -display names one: Qt is asked, and finds nobody serving it.
        {{"-platform", "xcb", "-display", ":987"}, 1, "", "cannot open the window's display"},
        {{"-style", "fusion", "--version"}, 0, "zelk-lite " ZELK_VERSION "\n", ""},
        {{"-stylesheet"}, 2, "", "-stylesheet takes a value"},
        {{"-style", "fusion", "--bogus"}, 2, "", "Unknown option 'bogus'"},
        // Qt reads the platform only as a word of its own.
        {{"-platform=offscreen"}, 2, "", "Unknown option"},
        {{"--", "-reverse"}, 2, "", "no arguments are taken but options: -reverse\n"},
        {{"--sample"}, 2, "", "Missing value after '--sample'"},
        {{"--sample", QString(1025, 'x')}, 2, "", "--sample takes at most 1024 characters"},
        {{"--sample", "w", "--bogus"}, 2, "", "Unknown option 'bogus'"},
        {{"--out", "x.csv"}, 2, "", "--out goes with --export-csv"},
        {{"--list-runs", "yesterday"}, 2, "", "--list-runs takes a date, YYYY-MM-DD: yesterday"},
        {{"--list-runs", "2024-05-01", "2024-05-02"}, 2, "", "no arguments are taken"},
        {{"--export-csv", "2024-05-01", "extra"}, 2, "", "no arguments are taken"},
    };
    const Program program;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Outcome got = program.Run(c.arguments);
        EXPECT_EQ(got.status, c.status);
        EXPECT_TRUE(got.out.contains(c.out)) << got.out.toStdString();
        EXPECT_TRUE(got.err.contains(c.err)) << got.err.toStdString();
        EXPECT_EQ(got.out.isEmpty(), c.out.isEmpty());
    }
}

// Without a display the window is not tried: one line says why, and the status is 1
// (Qt itself would abort with a core dump).
TEST(CommandLine, WithoutADisplayItSaysSoInOneLine) {
    struct Case {
        const char* name;
        QString display;   // DISPLAY, "" for unset
        QString platform;  // QT_QPA_PLATFORM, "" for unset
        QString said;
    };
    const QList<Case> cases = {
        {"nothing named", "", "", "no display (DISPLAY and WAYLAND_DISPLAY are not set)"},
        {"xcb without DISPLAY", "", "xcb", "no display for QT_QPA_PLATFORM=xcb"},
        {"a display nobody serves", ":987", "", "cannot open the window's display"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program program;
        if (!c.display.isEmpty()) {
            program.Set("DISPLAY", c.display);
        }
        if (!c.platform.isEmpty()) {
            program.Set("QT_QPA_PLATFORM", c.platform);
        }
        const Outcome got = program.Run({});
        EXPECT_EQ(got.status, 1);
        EXPECT_TRUE(got.err.startsWith("zelk-lite: " + c.said)) << got.err.toStdString();
        EXPECT_EQ(got.err.count('\n'), 1) << got.err.toStdString();
        EXPECT_TRUE(got.out.isEmpty());
    }
}

// --check on pseudo-terminals as the two instruments, without the DAQ card and the
// parallel port: each port shows the device behind it, and the status says not ready.
TEST(CommandLine, CheckMapsThePortsAndFailsWithoutTheCard) {
    if (QFileInfo::exists("/dev/comedi0")) {
        GTEST_SKIP() << "this machine has a comedi card";
    }
    PtyPeer lamp;
    PtyPeer pressure;
    Program program;
    program.Set("ZELK_COM4", lamp.SlavePath());
    program.Set("ZELK_COM3", pressure.SlavePath());
    program.Set("ZELK_COM2", "");
    program.Set("ZELK_COM1", "/etc/hostname");
    program.Set("ZELK_LPT1", "/nonexistent/parport0");
    const Outcome got = program.Run({"--check"});
    EXPECT_EQ(got.status, 1);
    const QString com4 = LineOf(got.out, "COM4");
    EXPECT_TRUE(com4.contains("lamp")) << com4.toStdString();
    EXPECT_TRUE(com4.contains(lamp.SlavePath() + " ")) << com4.toStdString();
    EXPECT_TRUE(com4.contains("present, open to you (ZELK_COM4)")) << com4.toStdString();
    EXPECT_TRUE(LineOf(got.out, "COM3").contains("present, open to you"));
    EXPECT_TRUE(LineOf(got.out, "COM2").contains("hidden"));
    EXPECT_TRUE(LineOf(got.out, "COM1").contains("not a device"));
    EXPECT_TRUE(LineOf(got.out, "Dev1").contains("/dev/comedi0"));
    EXPECT_TRUE(LineOf(got.out, "Dev1").contains("missing"));
    EXPECT_TRUE(LineOf(got.out, "LPT1").contains("missing"));
    EXPECT_TRUE(got.out.contains("RLIMIT_RTPRIO") || got.out.contains("granted, priority"));
    EXPECT_TRUE(
        got.out.contains("  " + QFileInfo(ZELK_LITE).path() + "/zelk-guard: present, executable\n"))
        << got.out.toStdString();
    EXPECT_TRUE(got.out.trimmed().endsWith("Not ready: Dev1, LPT1.")) << got.out.toStdString();
}

// A desktop start's wiring from the user's settings file: the report says where each
// value came from and what the file held that the program does not take.
TEST(CommandLine, CheckShowsTheSettingsFile) {
    PtyPeer lamp;
    PtyPeer pressure;
    Program program;
    const QString file = program.WriteSettings("ZELK_COM4=" + lamp.SlavePath().toLocal8Bit() +
                                               "\nZELK_DAQ_SIM=1\nCycles=3\n");
    program.Set("ZELK_COM3", pressure.SlavePath());
    program.Set("ZELK_LPT1", "/etc/hostname");
    const Outcome got = program.Run({"--check"});
    EXPECT_EQ(got.status, 1);
    EXPECT_TRUE(LineOf(got.out, "COM4").contains("present, open to you (ZELK_COM4 from " + file))
        << got.out.toStdString();
    EXPECT_TRUE(LineOf(got.out, "Dev1").contains("simulated"));
    EXPECT_TRUE(LineOf(got.out, "LPT1").contains("not a device"));
    EXPECT_TRUE(got.err.contains(file + ":3: unknown key Cycles, ignored"))
        << got.err.toStdString();
    EXPECT_TRUE(got.out.trimmed().endsWith("Not ready: LPT1.")) << got.out.toStdString();
}

// --check against the layouts a bench meets, built in a scratch folder: pseudo-terminals
// as the two instruments, symlinks to them, devices that are no serial port, and the
// lamp's device with the mode bits of a bench whose udev rules are missing or wrong.
TEST(CommandLine, CheckJudgesEachBenchLayout) {
    enum class Lamp { AsItIs, ShutToItsGroup, OpenToItsGroup, OpenToRootsGroup };
    struct Case {
        const char* name;
        QMap<QString, QString> env;  // over ZELK_COM4={lamp}, ZELK_COM3={pressure}, no card
        QByteArray settings;         // bench.conf, "" for none
        Lamp lamp;
        int status;
        QList<std::pair<QString, QString>> lines;   // a device, and a part of its line
        QList<std::pair<QString, QString>> absent;  // a device, and what its line never says
        QString last;
    };
    const QString ready = "Every device the bench opens at start is there and open to you.";
    const QList<Case> cases = {
        {"no foot switch",
         {{"ZELK_LPT1", ""}},
         "",
         Lamp::AsItIs,
         0,
         {{"LPT1", "none"},
          {"LPT1", "no foot switch on this bench (ZELK_LPT1 is set but empty)"},
          {"COM4", "present, open to you (ZELK_COM4)"}},
         {},
         ready},
        {"no foot switch in bench.conf",
         {},
         "ZELK_LPT1=\n",
         Lamp::AsItIs,
         0,
         {{"LPT1", "no foot switch on this bench (ZELK_LPT1 from {conf} is set but empty)"}},
         {},
         ready},
        {"two links on one device",
         {{"ZELK_COM3", "{dir}/pressure"}, {"ZELK_LPT1", ""}},
         "",
         Lamp::AsItIs,
         1,
         {{"COM3", "{dir}/pressure -> {lamp}"},
          {"COM3", "the same device as COM4: one device, one link"},
          {"COM4", "the same device as COM3"}},
         {{"COM3", "present"}, {"COM4", "present"}},
         "Not ready: COM3 and COM4 on one device."},
        {"missing COM3, the scan finds COM1",
         {{"ZELK_COM3", "{dir}/ttyUSB9"}, {"ZELK_COM1", "{pressure}"}, {"ZELK_LPT1", ""}},
         "",
         Lamp::AsItIs,
         1,
         {{"COM3",
           "missing (No such file or directory) (ZELK_COM3); the pressure "
           "controller's link then takes the first of COM10 down to COM1 that opens "
           "(here COM1, {pressure}): choose its port with COM in the window, or set "
           "ZELK_COM3 to its device"}},
         {},
         "Not ready: COM3 (pressure controller)."},
        {"missing COM3, nothing to scan",
         {{"ZELK_COM3", "{dir}/ttyUSB9"}, {"ZELK_LPT1", ""}},
         "",
         Lamp::AsItIs,
         1,
         {{"COM3", "(none opens here)"}},
         {},
         "Not ready: COM3 (pressure controller)."},
        {"/dev/null and /dev/zero as ports",
         {{"ZELK_COM4", "/dev/null"}, {"ZELK_COM1", "/dev/zero"}, {"ZELK_LPT1", ""}},
         "",
         Lamp::AsItIs,
         1,
         {{"COM4", "not a serial port"}, {"COM1", "not a serial port"}},
         {{"COM4", "present"}, {"COM1", "present"}},
         "Not ready: COM4 (lamp)."},
        {"the lamp's device shut to its group",
         {{"ZELK_LPT1", ""}},
         "",
         Lamp::ShutToItsGroup,
         1,
         {{"COM4", "not open to you, and it has no group an operator can join for it"},
          {"COM4", "udev rule, GROUP=\"dialout\", MODE=\"0660\""},
          {"COM4", "60-zelk-lite.rules"}},
         {{"COM4", "adduser"}},
         "COM4 (lamp)"},
        {"the lamp's device open to root's group",
         {{"ZELK_LPT1", ""}},
         "",
         Lamp::OpenToRootsGroup,
         1,
         {{"COM4", "no group an operator can join"}, {"COM4", "group root)"}},
         {{"COM4", "adduser"}},
         "COM4 (lamp)"},
        {"missing COM4, the scan takes the pressure controller's port",
         {{"ZELK_COM4", "{dir}/zelk-lamp"}, {"ZELK_LPT1", ""}},
         "",
         Lamp::AsItIs,
         1,
         {{"COM4", "(here COM3, {pressure}, the pressure controller's own port)"},
          {"COM4", "set ZELK_COM4 to its device"}},
         {},
         "Not ready: COM4 (lamp)."},
        {"the lamp's device open to its group",
         {{"ZELK_LPT1", ""}},
         "",
         Lamp::OpenToItsGroup,
         1,
         {{"COM4", "not open to you"}, {"COM4", "group {group}"}},
         {{"COM4", "udev"}},
         "COM4 (lamp)"},
    };
    const bool root = ::geteuid() == 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only root can hand a device to root's group without being in it.
        if (c.lamp == Lamp::OpenToRootsGroup && !root) {
            continue;
        }
        QTemporaryDir dir;
        PtyPeer lamp;
        PtyPeer pressure;
        ASSERT_FALSE(lamp.SlavePath().isEmpty());
        QFile::link(lamp.SlavePath(), dir.filePath("pressure"));
        Program program;
        const QByteArray slave = QFile::encodeName(lamp.SlavePath());
        QString groupName;
        if (c.lamp != Lamp::AsItIs) {
            // The owner's bits shut out the owner; root's child runs as nobody, whom only
            // the group's bits and the others' could let in.
            gid_t gid = ::getegid();
            if (c.lamp == Lamp::OpenToRootsGroup) {
                gid = 0;
                program.RunAsNobody();
            } else if (root) {
                const group* dialout = ::getgrnam("dialout");
                if (dialout == nullptr) {
                    GTEST_SKIP() << "no group dialout to give the device";
                }
                gid = dialout->gr_gid;
                program.RunAsNobody();
            }
            ASSERT_EQ(::chown(slave.constData(), static_cast<uid_t>(-1), gid), 0);
            ASSERT_EQ(::chmod(slave.constData(), c.lamp == Lamp::ShutToItsGroup ? 0000 : 0060), 0);
            const group* g = ::getgrgid(gid);
            groupName = g != nullptr ? QString::fromLocal8Bit(g->gr_name) : QString::number(gid);
        }
        const QString conf = c.settings.isEmpty() ? QString() : program.WriteSettings(c.settings);
        const auto fill = [&](QString text) {
            return text.replace("{lamp}", lamp.SlavePath())
                .replace("{pressure}", pressure.SlavePath())
                .replace("{dir}", dir.path())
                .replace("{conf}", conf)
                .replace("{group}", groupName);
        };
        program.Set("ZELK_COM4", lamp.SlavePath());
        program.Set("ZELK_COM3", pressure.SlavePath());
        program.Set("ZELK_DAQ_SIM", "1");
        for (auto it = c.env.cbegin(); it != c.env.cend(); ++it) {
            program.Set(it.key(), fill(it.value()));
        }
        const Outcome got = program.Run({"--check"});
        EXPECT_EQ(got.status, c.status) << got.out.toStdString() << got.err.toStdString();
        for (const auto& [device, part] : c.lines) {
            const QString line = LineOf(got.out, device);
            EXPECT_TRUE(line.contains(fill(part))) << line.toStdString();
        }
        for (const auto& [device, part] : c.absent) {
            const QString line = LineOf(got.out, device);
            EXPECT_FALSE(line.isEmpty());
            EXPECT_FALSE(line.contains(part)) << line.toStdString();
        }
        const QString last = got.out.trimmed().section('\n', -1);
        EXPECT_TRUE(last.contains(c.last)) << last.toStdString();
    }
}

}  // namespace
