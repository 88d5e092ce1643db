#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/CBenchConfig.h"
#include "tests/ScopedEnv.h"

namespace {

// The two files a start reads, the user's and the machine's, in a scratch folder.
class ConfigFiles {
public:
    QString user() const { return dir.filePath("user/bench.conf"); }
    QString machine() const { return dir.filePath("etc/bench.conf"); }
    // QFile::open makes no folders, so the parent is made first. A failed ASSERT_TRUE leaves only
    // this function: the test is marked failed, but its caller runs on.
    void Write(const QString& path, const QByteArray& text) const {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    CBenchConfig Read() const { return CBenchConfig::Read({user(), machine()}); }

private:
    // The folder goes with the object, so a new ConfigFiles starts with neither file present.
    QTemporaryDir dir;
};

// For the two ports, null and empty differ: null means the variable must be unset, "" that it must
// be set to nothing.
struct Case {
    const char* name;
    QByteArray userFile;
    QByteArray machineFile;
    QByteArray environment;  // ZELK_COM4 before the start; null when unset
    QByteArray expectedCom4;
    QByteArray expectedLpt1;  // null: left unset
    QString note;             // a part of the one note expected, "" for none
};

// Which value each part of the program then reads, and what the operator is told.
TEST(BenchConfig, TheEnvironmentWinsThenTheUsersFileThenTheMachines) {
    const QList<Case> cases = {
        {"variable wins", "ZELK_COM4=/dev/zelk-lamp\n", "", "/dev/ttyUSB9", "/dev/ttyUSB9", {}, ""},
        {"user file over /etc",
         "ZELK_COM4 = /dev/zelk-lamp \n",
         "ZELK_COM4=/dev/ttyS3\nZELK_LPT1=/dev/parport1\n",
         {},
         "/dev/zelk-lamp",
         "/dev/parport1",
         ""},
        {"last line of a file",
         "ZELK_COM4=/dev/a\n# ZELK_COM4=/dev/b\nZELK_COM4=/dev/c\n",
         "",
         {},
         "/dev/c",
         {},
         ""},
        {"set but empty hides the port", "ZELK_COM4=\n", "ZELK_COM4=/dev/ttyS3\n", {}, "", {}, ""},
        {"unknown key",
         "ZELK_COM4=/dev/a\nZELK_CYCLES=5\n",
         "",
         {},
         "/dev/a",
         {},
         "user/bench.conf:2: unknown key ZELK_CYCLES, ignored"},
        {"window setting", "Shutter Time=100\n", "", {}, {}, {}, "unknown key Shutter Time"},
        {"not a key", "ZELK_COM4 /dev/a\n", "", {}, {}, {}, ":1: not KEY=VALUE"},
        {"relative path", "ZELK_COM4=ttyUSB0\n", "", {}, {}, {}, "a device path begins with /"},
        {"quoted", "ZELK_LPT1=\"/dev/parport1\"\n", "", {}, {}, {}, "without quotes"},
        {"control character", "ZELK_COM4=/dev/a\x1b[2J\n", "", {}, {}, {}, "control characters"},
        {"control character in a key",
         "ZELK_\x1b[31mRED=1\n",
         "",
         {},
         {},
         {},
         "unknown key ZELK_\\x1b[31mRED, ignored"},
        {"not a word", "ZELK_VALVES_AT_EXIT=maybe\n", "", {}, {}, {}, "keep or off"},
        {"not a word for the run's end",
         "ZELK_RUN_END_SHUTTER=open\n",
         "",
         {},
         {},
         {},
         "ZELK_RUN_END_SHUTTER: close or keep"},
        {"port out of range", "ZELK_COM100=/dev/a\n", "", {}, {}, {}, "unknown key ZELK_COM100"},
        {"a day limit that is no number of bytes",
         "ZELK_RECORD_DAY_LIMIT=10MB\n",
         "",
         {},
         {},
         {},
         "ZELK_RECORD_DAY_LIMIT: a number of bytes, at least 1"},
        {"no day limit of nothing", "ZELK_RECORD_DAY_LIMIT=0\n", "", {}, {}, {}, "at least 1"},
        {"the sample asked as a flag", "ZELK_ASK_SAMPLE=yes\n", "", {}, {}, {}, "0 or 1"},
        {"a projector with no name", "ZELK_PROJECTOR=\n", "", {}, {}, {}, "an output's name"},
        {"an irradiance without its setting",
         "ZELK_IRRADIANCE=2.5\n",
         "",
         {},
         {},
         {},
         "ZELK_IRRADIANCE: SETTING:MW_PER_CM2 pairs"},
        {"an irradiance of nothing", "ZELK_IRRADIANCE=1:0, 2:5\n", "", {}, {}, {}, "1:2.5, 2:5.0"},
        {"a projector named with a control character",
         "ZELK_PROJECTOR=HDMI-1\x07\n",
         "",
         {},
         {},
         {},
         "ZELK_PROJECTOR: an output's name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv com4("ZELK_COM4");
        const ScopedEnv lpt1("ZELK_LPT1");
        const ScopedEnv atExit("ZELK_VALVES_AT_EXIT");
        if (!c.environment.isNull()) {
            com4.Set(c.environment);
        }
        const ConfigFiles files;
        files.Write(files.user(), c.userFile);
        files.Write(files.machine(), c.machineFile);
        const CBenchConfig config = files.Read();
        config.Apply();

        EXPECT_EQ(qEnvironmentVariableIsSet("ZELK_COM4"), !c.expectedCom4.isNull());
        EXPECT_EQ(qgetenv("ZELK_COM4"), c.expectedCom4);
        EXPECT_EQ(qEnvironmentVariableIsSet("ZELK_LPT1"), !c.expectedLpt1.isNull());
        EXPECT_EQ(qgetenv("ZELK_LPT1"), c.expectedLpt1);
        EXPECT_FALSE(qEnvironmentVariableIsSet("ZELK_VALVES_AT_EXIT"));
        if (c.note.isEmpty()) {
            EXPECT_TRUE(config.Notes().isEmpty()) << config.Notes().join('\n').toStdString();
        } else {
            ASSERT_EQ(config.Notes().size(), 1);
            EXPECT_TRUE(config.Notes()[0].contains(c.note)) << config.Notes()[0].toStdString();
        }
    }
}

TEST(BenchConfig, SaysWhereEachValueCameFrom) {
    const ConfigFiles files;
    files.Write(files.user(), "ZELK_COM4=/dev/zelk-lamp\n");
    files.Write(files.machine(), "ZELK_COM4=/dev/ttyS3\nZELK_DAQ_SIM=1\n");
    // Apply is not called: the origins are known from reading alone. ZELK_COM4 stands in both
    // files and is credited to the user's, whose value wins.
    const CBenchConfig config = files.Read();
    EXPECT_EQ(config.Origin("ZELK_COM4"), files.user());
    EXPECT_EQ(config.Origin("ZELK_DAQ_SIM"), files.machine());
    EXPECT_EQ(config.Origin("ZELK_LPT1"), "");
}

// A file that is no configuration (a folder, a symlink to a device, a huge file) is left
// out whole, with a note, and never read to its end.
TEST(BenchConfig, LeavesOutWhatIsNoConfigurationFile) {
    const ConfigFiles files;
    QDir().mkpath(files.user());
    QDir().mkpath(QFileInfo(files.machine()).path());
    ASSERT_TRUE(QFile::link("/dev/zero", files.machine()));
    const CBenchConfig config = files.Read();
    ASSERT_EQ(config.Notes().size(), 2);
    EXPECT_TRUE(config.Notes()[0].endsWith("not a regular file, ignored"));
    EXPECT_TRUE(config.Notes()[1].endsWith("leads to /dev/zero, not a settings file, ignored"))
        << config.Notes()[1].toStdString();

    const ConfigFiles big;
    big.Write(big.user(), "ZELK_COM4=/dev/a\n" + QByteArray(100 * 1024, '#'));
    const CBenchConfig refused = big.Read();
    EXPECT_EQ(refused.Value("ZELK_COM4"), "");
    ASSERT_EQ(refused.Notes().size(), 1);
    EXPECT_TRUE(refused.Notes()[0].contains("larger than 64 KiB"));
}

// A bench.conf that is no file, or leads to one of the kernel's, is one note and no wait:
// before, a link to /proc/kmsg held the start (and --check) in a read that never ended,
// and a FIFO put in its place between the look and the open held it until a writer came.
// A link to the lab's shared copy is read.
TEST(BenchConfig, AFileThatIsNoSettingsFileIsOneNoteAndNoWait) {
    const QTemporaryDir dir;
    const QString shared = dir.filePath("shared.conf");
    {
        QFile file(shared);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("ZELK_COM4=/dev/zelk-lamp\n");
    }
    const auto link = [&dir](const char* name, const QString& to) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(QFile::link(to, path));
        return path;
    };
    const QString fifo = dir.filePath("fifo.conf");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const struct {
        const char* name;
        QString path;
        const char* note;  // "" for none
        const char* com4;
    } cases[] = {
        {"a link to /proc/kmsg", link("kmsg.conf", "/proc/kmsg"), "leads to /proc/kmsg", ""},
        {"/dev/zero itself", "/dev/zero", "leads to /dev/zero", ""},
        {"a link to /dev/zero", link("zero.conf", "/dev/zero"), "leads to /dev/zero", ""},
        {"a folder above that leads to /proc", link("self", "/proc/self") + "/environ",
         "leads to /proc/", ""},
        {"a link to a file of /sys", link("sys.conf", "/sys/kernel/uevent_seqnum"),
         "leads to /sys/kernel/uevent_seqnum", ""},
        {"a FIFO", fifo, "not a regular file, ignored", ""},
        {"a link to a FIFO", link("to-fifo.conf", fifo), "not a regular file, ignored", ""},
        {"a link to the lab's shared file", link("bench.conf", shared), "", "/dev/zelk-lamp"},
        {"a link to nothing", link("dangling.conf", dir.filePath("gone")), "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CBenchConfig config = CBenchConfig::Read({c.path});
        EXPECT_EQ(config.Value("ZELK_COM4"), c.com4);
        if (*c.note == 0) {
            EXPECT_TRUE(config.Notes().isEmpty()) << config.Notes().join('\n').toStdString();
        } else {
            ASSERT_EQ(config.Notes().size(), 1) << config.Notes().join('\n').toStdString();
            EXPECT_TRUE(config.Notes()[0].contains(c.note)) << config.Notes()[0].toStdString();
        }
    }
}

// 64 KiB of junk, control characters and all: a few lines on stderr, the last counting
// the rest, and none of them with a raw control character for the terminal to act on.
TEST(BenchConfig, AFileOfJunkIsAFewEscapedLines) {
    const ConfigFiles files;
    QByteArray junk(64 * 1024, '\0');
    std::uint32_t seed = 12345;
    for (char& c : junk) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    // A few lines that pass as keys, with an escape in the key the note repeats.
    const QByteArray keys =
        "ZELK_\x1b]0;owned\x07=1\nZELK_COM4=/dev/a\n\xc2\x9b"
        "2J=\n";
    junk.replace(0, keys.size(), keys);
    files.Write(files.user(), junk);
    const CBenchConfig config = files.Read();
    EXPECT_EQ(config.Value("ZELK_COM4"), "/dev/a");
    ASSERT_GE(config.Notes().size(), 2);
    EXPECT_LE(config.Notes().size(), 6);
    EXPECT_TRUE(config.Notes()[0].contains("unknown key ZELK_\\x1b]0;owned\\x07, ignored"))
        << config.Notes()[0].toStdString();
    EXPECT_TRUE(config.Notes().last().contains("more lines ignored, not shown"))
        << config.Notes().last().toStdString();
    for (const QString& note : config.Notes()) {
        for (const QChar c : note) {
            EXPECT_FALSE(c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0))
                << note.toStdString();
        }
    }
}

// The settings of two words: the default for unset, the word itself, or anything else,
// which says so in a note.
TEST(BenchConfig, WordSettingsReadTheirTwoWords) {
    using Read = std::function<bool(QString*)>;  // true: the word that is not the default
    const Read valvesOff = [](QString* note) {
        return CBenchConfig::ValvesAtExitSetting(note) == CBenchConfig::ValvesAtExit::Off;
    };
    const Read keepShutter = [](QString* note) {
        return CBenchConfig::RunEndShutterSetting(note) == CBenchConfig::RunEndShutter::Keep;
    };
    const struct {
        const char* variable;
        Read read;
        const char* value;  // nullptr: unset
        bool other;
        const char* note;
    } cases[] = {
        {"ZELK_VALVES_AT_EXIT", valvesOff, nullptr, false, ""},
        {"ZELK_VALVES_AT_EXIT", valvesOff, "keep", false, ""},
        {"ZELK_VALVES_AT_EXIT", valvesOff, "off", true, ""},
        {"ZELK_VALVES_AT_EXIT", valvesOff, "Off", false,
         "ZELK_VALVES_AT_EXIT=Off is neither keep nor off"},
        {"ZELK_RUN_END_SHUTTER", keepShutter, nullptr, false, ""},
        {"ZELK_RUN_END_SHUTTER", keepShutter, "close", false, ""},
        {"ZELK_RUN_END_SHUTTER", keepShutter, "keep", true, ""},
        {"ZELK_RUN_END_SHUTTER", keepShutter, "open", false,
         "ZELK_RUN_END_SHUTTER=open is neither close nor keep: a run closes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + (c.value != nullptr ? c.value : "(unset)"));
        ScopedEnv variable(c.variable);
        if (c.value != nullptr) {
            variable.Set(c.value);
        }
        QString note;
        EXPECT_EQ(c.read(&note), c.other);
        if (*c.note == 0) {
            EXPECT_TRUE(note.isEmpty()) << note.toStdString();
        } else {
            EXPECT_TRUE(note.startsWith(c.note)) << note.toStdString();
        }
        EXPECT_EQ(c.read(nullptr), c.other);
    }
}

// Whether a UV row waits for the mask before it to reach the projector: unset leaves it
// to whether an output is chosen.
TEST(BenchConfig, MaskWaitReadsOneZeroOrUnset) {
    using Wait = CBenchConfig::MaskWait;
    const struct {
        const char* value;  // nullptr: unset
        Wait wait;
        bool noted;
    } cases[] = {
        {nullptr, Wait::WithOutput, false},
        {"1", Wait::Always, false},
        {"0", Wait::Never, false},
        {"yes", Wait::WithOutput, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        ScopedEnv variable("ZELK_UV_WAITS_FOR_MASK");
        if (c.value != nullptr) {
            variable.Set(c.value);
        }
        QString note;
        EXPECT_EQ(CBenchConfig::MaskWaitSetting(&note), c.wait);
        EXPECT_EQ(!note.isEmpty(), c.noted) << note.toStdString();
    }
    EXPECT_TRUE(CBenchConfig::IsKnownKey("ZELK_UV_WAITS_FOR_MASK"));
}

}  // namespace
