#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <functional>

#include "hub/CRunRecord.h"
#include "platform/CLogWriter.h"
#include "tests/Heard.h"
#include "tests/OwnMounts.h"
#include "tests/Said.h"
#include "tests/ScopedEnv.h"

namespace {

QList<QJsonObject> Lines(const QString& folder) {
    CLogWriter::FlushAll();
    QList<QJsonObject> lines;
    const QDir dir(folder);
    for (const QString& day : dir.entryList({"*.jsonl"}, QDir::Files)) {
        QFile file(dir.filePath(day));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.isEmpty()) {
                QJsonParseError error{};
                lines << QJsonDocument::fromJson(line, &error).object();
                EXPECT_EQ(error.error, QJsonParseError::NoError) << line.constData();
            }
        }
    }
    return lines;
}

// What an operator types into a cell, and what an instrument sends, comes back from the
// record exactly: quotes, backslashes, control characters, accents and characters beyond
// the basic plane in the row's text; every byte of a device's reply as one character.
TEST(RunRecord, TextsComeBackExactly) {
    QTemporaryDir state;
    const ScopedEnv stateHome("XDG_STATE_HOME", QFile::encodeName(state.path()));
    const QStringList values = {
        QStringLiteral("[10000000][00000000]"),         QStringLiteral("C:\\masks\\\"ring\".bmp"),
        QStringLiteral("tab\there\nand a bell \a"),     QStringLiteral("/masks/Großes Ö.bmp"),
        QStringLiteral("ascii first, then 😀 and more"), QString(),
    };
    const QByteArray reply = "A +014.70 +002.00 \xE9\x7F\x01";
    {
        CRunRecord record;
        record.Begin(1, false);
        for (int i = 0; i < values.size(); ++i) {
            record.Row(i, 1, QStringLiteral("MASK"), values[i], {});
            record.RowDone();
        }
        record.PressureLine(false, reply);
        record.End(CRunRecord::RunEnd::Completed);
    }
    const QList<QJsonObject> lines = Lines(state.filePath("zelk-lite/runs"));
    QStringList rowValues;
    QString replyLine;
    for (const QJsonObject& o : lines) {
        if (o["event"] == "row") {
            rowValues << o["value"].toString();
        } else if (o["event"] == "reading") {
            replyLine = o["line"].toString();
        }
    }
    EXPECT_EQ(rowValues, values);
    EXPECT_EQ(replyLine, QString::fromLatin1(reply));
}

// A shutter command the lamp driver sent is noted as written, with whether it opens and
// why; one outside a run belongs to the manual session, whose id no run shares.
TEST(RunRecord, NotesEachShutterCommandInItsSession) {
    QTemporaryDir state;
    const ScopedEnv stateHome("XDG_STATE_HOME", QFile::encodeName(state.path()));
    {
        CRunRecord record;
        record.SetCause("MANUAL");
        record.Shutter("S1", true);
        record.SetCause(nullptr);
        record.Begin(1, false);
        record.SetCause("row");
        record.Shutter("mm", true);
        record.SetCause(nullptr);
        record.Shutter("S0", false);
        record.End(CRunRecord::RunEnd::Completed);
        record.SetCause("exit");
        record.Shutter("zz", false);
        record.Close();
    }
    QStringList shutter;
    QHash<QString, QString> kindOfSession;
    for (const QJsonObject& o : Lines(state.filePath("zelk-lite/runs"))) {
        const QString id = o["run"].toString();
        ASSERT_FALSE(QUuid::fromString(id).isNull()) << qPrintable(o["event"].toString());
        if (o["event"] == "run" || o["event"] == "manual") {
            EXPECT_FALSE(kindOfSession.contains(id));
            kindOfSession[id] = o["event"].toString();
        }
        ASSERT_TRUE(kindOfSession.contains(id)) << "a line before its session's header";
        if (o["event"] == "shutter") {
            shutter << QString("%1 %2 %3 %4")
                           .arg(kindOfSession[id], o["command"].toString(),
                                o["open"].toBool() ? "open" : "closed", o["cause"].toString());
        }
    }
    EXPECT_EQ(shutter, (QStringList{"manual S1 open MANUAL", "run mm open row",
                                    "run S0 closed AUTO's close", "manual zz closed exit"}));
}

// The header says what the sample got: the bench's settings, the sample and note given
// for this run only, and the hash of each mask; a mask whose file changed since is noted
// when a row shows it, once for each new hash.
TEST(RunRecord, TheHeaderSaysWhatTheSampleGot) {
    QTemporaryDir state;
    const ScopedEnv stateHome("XDG_STATE_HOME", QFile::encodeName(state.path()));
    const QByteArray first(64, 'a');
    const QByteArray second(64, 'b');
    {
        CRunRecord record;
        record.SetSample(QStringLiteral("wafer 7"), QStringLiteral("second coat, \"thin\""));
        CRunRecord::Header header;
        header.lamp = QStringLiteral("LC8");
        header.intensity = QStringLiteral("80");
        header.exposureMs = QStringLiteral("1500");
        header.valves = QStringLiteral("[10000000][00000000][00000000][00000000]");
        header.psi = 2.0;
        header.masks = {{QStringLiteral("/m/ring.bmp"), first}, {QStringLiteral("/m/new.bmp"), {}}};
        header.projector =
            CRunRecord::Header::Projector{QStringLiteral("HDMI-1"),
                                          QStringLiteral("Acme \"DLP\" 6500"),
                                          1920,
                                          1080,
                                          false,
                                          QStringLiteral("mirror=h turn=90 offset=3,-2")};
        record.Begin(3, false, header);
        for (const QByteArray& shown : {first, second, second, first, QByteArray()}) {
            record.MaskShown(QStringLiteral("/m/ring.bmp"), shown);
        }
        record.MaskShown(QStringLiteral("/m/new.bmp"), second);
        record.End(CRunRecord::RunEnd::Completed);
        record.Begin(1, false);
        record.End(CRunRecord::RunEnd::Completed);
    }
    const QList<QJsonObject> lines = Lines(state.filePath("zelk-lite/runs"));
    ASSERT_FALSE(lines.isEmpty());
    const QJsonObject head = lines.first();
    EXPECT_EQ(head["host"].toString(), QSysInfo::machineHostName());
    EXPECT_EQ(head["sample"].toString(), "wafer 7");
    EXPECT_EQ(head["note"].toString(), "second coat, \"thin\"");
    EXPECT_EQ(head["lamp"].toString(), "LC8");
    EXPECT_EQ(head["intensity"].toString(), "80");
    EXPECT_EQ(head["exposure_ms"].toString(), "1500");
    EXPECT_EQ(head["valves"].toString(), "[10000000][00000000][00000000][00000000]");
    EXPECT_EQ(head["psi"].toDouble(), 2.0);
    EXPECT_EQ(QJsonDocument(head["masks"].toArray()).toJson(QJsonDocument::Compact),
              R"([{"path":"/m/ring.bmp","sha256":")" + first +
                  R"("},{"path":"/m/new.bmp","sha256":null}])");
    EXPECT_EQ(QJsonDocument(head["projector"].toObject()).toJson(QJsonDocument::Compact),
              R"({"height":1080,"model":"Acme \"DLP\" 6500","name":"HDMI-1",)"
              R"("optics":"mirror=h turn=90 offset=3,-2","width":1920,"window":false})");
    EXPECT_FALSE(head.contains("projector_missing"));
    QStringList noted;
    for (const QJsonObject& o : lines) {
        if (o["event"] == "mask") {
            noted << o["path"].toString() + ' ' + o["sha256"].toString().left(1);
        }
    }
    EXPECT_EQ(noted, (QStringList{"/m/ring.bmp b", "/m/ring.bmp a", "/m/new.bmp b"}));
    const QJsonObject next = *std::find_if(
        lines.begin() + 1, lines.end(), [](const QJsonObject& o) { return o["event"] == "run"; });
    // No screen chosen: said so, not left out.
    EXPECT_TRUE(next["projector"].isNull());
    EXPECT_FALSE(next.contains("sample"));
    EXPECT_FALSE(next.contains("note"));
    EXPECT_NE(next["run"], head["run"]);
}

// Each setpoint sent is on the record with its command and its psi to four places; the
// status query and anything else the link carried out are not.
TEST(RunRecord, NotesEachSetpointSentWithItsPsi) {
    QTemporaryDir state;
    const ScopedEnv stateHome("XDG_STATE_HOME", QFile::encodeName(state.path()));
    {
        CRunRecord record;
        record.Begin(1, false);
        for (const char* sent : {"A4266", "a", "A-2133", "A1x", "A", "A0", "A64000", "A007"}) {
            record.PressureLine(true, sent);
        }
        record.End(CRunRecord::RunEnd::Completed);
    }
    CLogWriter::FlushAll();
    QStringList noted;
    const QDir dir(state.filePath("zelk-lite/runs"));
    for (const QString& day : dir.entryList({"*.jsonl"}, QDir::Files)) {
        QFile file(dir.filePath(day));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith("{\"event\":\"setpoint\"")) {
                noted << QString::fromUtf8(line.mid(line.indexOf(",\"command\"")));
            }
        }
    }
    EXPECT_EQ(noted, (QStringList{
                         R"(,"command":"A4266","psi":1.9997})",
                         R"(,"command":"A-2133","psi":-0.9998})",
                         R"(,"command":"A0","psi":0.0000})",
                         R"(,"command":"A64000","psi":30.0000})",
                         R"(,"command":"A007","psi":0.0033})",
                     }));
}

// What the window was told, once the writer has done what was queued.
QStringList Messages(Heard& told) {
    CLogWriter::FlushAll();
    return told.Texts();
}

QString DayFile(const QString& state) {
    return state + "/zelk-lite/runs/" + QDate::currentDate().toString(Qt::ISODate) + ".jsonl";
}

void MakeRuns(const QString& state, mode_t mode) {
    ASSERT_TRUE(QDir().mkpath(state + "/zelk-lite/runs"));
    ASSERT_EQ(::chmod(QFile::encodeName(state + "/zelk-lite/runs").constData(), mode), 0);
}

// Two runs recorded in the state folder as it was left: what the window is told (once,
// with the system's own cause), what stderr warns of (once), and the runs folder's mode.
void TwoRuns(const QString& state, Heard& told) {
    const ScopedEnv stateHome("XDG_STATE_HOME", QFile::encodeName(state));
    CRunRecord record;
    record.SetFailureHandler(told.Sink());
    for (int run = 0; run < 2; ++run) {
        record.Begin(1, false);
        record.Shutter("S1", true);
        record.End(CRunRecord::RunEnd::Completed);
    }
    CLogWriter::FlushAll();
}

// The runs folder is the user's alone, and where the state folder will not take the
// record the window hears why in the system's words, once: before, a read-only or
// blocked state folder read "No such file or directory".
TEST(RunRecord, TheStateFolderAsItIsGivesItsOwnCause) {
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        std::function<void(const QString& state)> make;
        const char* told;  // "" for nothing
        const char* warned;
    } cases[] = {
        {"a new state folder", [](const QString&) {}, "", ""},
        {"a runs folder open to everyone", [](const QString& state) { MakeRuns(state, 0777); }, "",
         "is open to other accounts (mode 777)"},
        {"a file where the state folder goes",
         [](const QString& state) { ASSERT_TRUE(QFile(state).open(QIODevice::WriteOnly)); },
         "(Not a directory)", ""},
        {"a day file linked elsewhere",
         [](const QString& state) {
             MakeRuns(state, 0700);
             ASSERT_TRUE(QFile(state + "/elsewhere").open(QIODevice::WriteOnly));
             ASSERT_TRUE(QFile::link(state + "/elsewhere", DayFile(state)));
         },
         "is a symbolic link", ""},
        {"a state folder the user may not write",
         [](const QString& state) {
             ASSERT_TRUE(QDir().mkpath(state));
             ASSERT_EQ(::chmod(QFile::encodeName(state).constData(), 0500), 0);
         },
         "(Permission denied)", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (root && std::string(c.told) == "(Permission denied)") {
            std::printf("root writes any folder: the row \"%s\" is left out\n", c.name);
            continue;
        }
        QTemporaryDir dir;
        const QString state = dir.filePath("state");
        c.make(state);
        const Said said;
        Heard told;
        TwoRuns(state, told);
        const QStringList messages = Messages(told);
        if (*c.told == 0) {
            EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join('\n'));
            struct stat runs {};
            ASSERT_EQ(::stat(QFile::encodeName(state + "/zelk-lite/runs").constData(), &runs), 0);
            EXPECT_EQ(runs.st_mode & 0777, *c.warned == 0 ? 0700u : 0777u);
            EXPECT_EQ(Lines(state + "/zelk-lite/runs").size(), 6);
        } else {
            ASSERT_EQ(messages.size(), 1) << qPrintable(messages.join('\n'));
            EXPECT_TRUE(messages[0].startsWith("The run record cannot be written"));
            EXPECT_TRUE(messages[0].contains(c.told)) << qPrintable(messages[0]);
        }
        EXPECT_EQ(Said::Count("open to other accounts"), *c.warned == 0 ? 0 : 1)
            << qPrintable(Said::Lines().join('\n'));
        if (*c.warned != 0) {
            EXPECT_EQ(Said::Count(c.warned), 1) << qPrintable(Said::Lines().join('\n'));
        }
        ::chmod(QFile::encodeName(state).constData(), 0700);
    }
}

// A state folder on a read-only filesystem, which root cannot write either: the window
// hears "Read-only file system".
TEST(RunRecordOnAReadOnlyDisk, SaysTheDiskIsReadOnly) {
    if (!OwnMounts::InChild()) {
        OwnMounts::RunInChild();
        return;
    }
    const OwnMounts::Tmpfs disk("size=64k");
    ASSERT_TRUE(disk.Mounted());
    ASSERT_TRUE(disk.MakeReadOnly());
    Heard told;
    TwoRuns(disk.FilePath("state"), told);
    const QStringList messages = Messages(told);
    ASSERT_EQ(messages.size(), 1) << qPrintable(messages.join('\n'));
    EXPECT_TRUE(messages[0].contains("(Read-only file system)")) << qPrintable(messages[0]);
}

// A write that fails in the middle of a run is told then, not when the run ends: the
// day file is a FIFO whose reader goes away.
TEST(RunRecord, AWriteFailureIsToldWhileTheRunGoesOn) {
    QTemporaryDir dir;
    const QString state = dir.filePath("state");
    ASSERT_TRUE(QDir().mkpath(state + "/zelk-lite/runs"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(DayFile(state)).constData(), 0600), 0);
    const int reader = ::open(QFile::encodeName(DayFile(state)).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const ScopedEnv stateHome("XDG_STATE_HOME", QFile::encodeName(state));
    const Said said;
    CRunRecord record;
    Heard told;
    record.SetFailureHandler(told.Sink());
    record.Begin(1, false);
    EXPECT_TRUE(Messages(told).isEmpty()) << qPrintable(Messages(told).join('\n'));
    ::close(reader);
    record.Shutter("S1", true);
    const QStringList messages = Messages(told);
    EXPECT_TRUE(record.Active());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("Broken pipe")) << qPrintable(messages[0]);
    record.End(CRunRecord::RunEnd::Completed);
    EXPECT_EQ(Messages(told).size(), 1);
}

}  // namespace
