#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
    }
    void Set(const QString& key, const QString& value) { env.insert(key, value); }
    QString WriteSettings(const QByteArray& text) const {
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
        process.start(ZELK_LITE, arguments);
        // A guard against a hang, not a measured time.
        EXPECT_TRUE(process.waitForFinished(30000));
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromLocal8Bit(process.readAllStandardOutput()),
                QString::fromLocal8Bit(process.readAllStandardError())};
    }

private:
    QTemporaryDir home;
    QProcessEnvironment env;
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
        // The window's first run takes a sample and a note, so they open the window: here
        // there is no display for it. A note that reads like an option is only a note.
        {{"--sample", "wafer 7", "--note", "-platform"}, 1, "", "no display"},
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

}  // namespace
