#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "hub/CRunRecord.h"
#include "platform/CLogWriter.h"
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

// A shutter command the lamp driver sent is noted as written, with whether it opens; one
// outside a run is not.
TEST(RunRecord, NotesEachShutterCommandOfARun) {
    QTemporaryDir state;
    const ScopedEnv stateHome("XDG_STATE_HOME", QFile::encodeName(state.path()));
    {
        CRunRecord record;
        record.Shutter("S1", true);
        record.Begin(1, false);
        record.Shutter("mm", true);
        record.Shutter("S0", false);
        record.End(CRunRecord::RunEnd::Completed);
        record.Shutter("zz", false);
    }
    QStringList shutter;
    for (const QJsonObject& o : Lines(state.filePath("zelk-lite/runs"))) {
        if (o["event"] == "shutter") {
            shutter << o["command"].toString() + (o["open"].toBool() ? " open" : " closed");
        }
    }
    EXPECT_EQ(shutter, (QStringList{"mm open", "S0 closed"}));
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

}  // namespace
