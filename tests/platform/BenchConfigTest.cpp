#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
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
    void Write(const QString& path, const QByteArray& text) const {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    CBenchConfig Read() const { return CBenchConfig::Read({user(), machine()}); }

private:
    QTemporaryDir dir;
};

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
    EXPECT_TRUE(config.Notes()[1].endsWith("not a regular file, ignored"));

    const ConfigFiles big;
    big.Write(big.user(), "ZELK_COM4=/dev/a\n" + QByteArray(100 * 1024, '#'));
    const CBenchConfig refused = big.Read();
    EXPECT_EQ(refused.Value("ZELK_COM4"), "");
    ASSERT_EQ(refused.Notes().size(), 1);
    EXPECT_TRUE(refused.Notes()[0].contains("larger than 64 KiB"));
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

}  // namespace
