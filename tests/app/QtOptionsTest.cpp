// Qt's own options on zelk-lite's command line reach Qt: the real program, started with a
// style sheet and a platform named as arguments, draws the window in that style.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include "controls/ControlId.h"
#include "tests/app/RealProgram.h"

namespace {

TEST(QtOptions, AStyleSheetAndAPlatformOnTheCommandLineReachTheWindow) {
    QTemporaryDir dir;
    const QString sheet = dir.filePath("dark.qss");
    {
        QFile file(sheet);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("QLineEdit { background-color: rgb(16, 32, 48); }\n");
    }
    const QByteArray status = QByteArray::number(ControlId::Status);
    const struct {
        const char* name;
        QStringList arguments;
        bool dark;
    } cases[] = {
        // No display and no QT_QPA_PLATFORM: only the argument can name the platform.
        {"-platform and -stylesheet", {"-platform", "offscreen", "-stylesheet", sheet}, true},
        {"two dashes, and the sheet after an equals sign",
         {"--platform", "offscreen", "--stylesheet=" + sheet},
         true},
        {"a note that reads like one is a note",
         {"-platform", "offscreen", "--note", "-stylesheet"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPeer lamp;
        RealProgram program(
            lamp.SlavePath(),
            RealProgram::With({{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}),
            c.arguments);
        ASSERT_EQ(program.Said("ready", [] {}), "ready")
            << program.process.readAllStandardError().toStdString();
        program.Do("color " + status);
        const QByteArray said = program.Said("color", [] {});
        EXPECT_EQ(said == "color " + status + " #102030", c.dark) << said.toStdString();
        program.Do("click " + QByteArray::number(ControlId::Cancel));
        ASSERT_TRUE(program.Ended([] {}));
        EXPECT_EQ(program.process.exitCode(), 0);
    }
}

}  // namespace
