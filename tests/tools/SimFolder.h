#pragma once

#include <signal.h>
#include <sys/types.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

// The folder a zelk-sim runs in: its instruments' links, its log (sim.log) and its pid.
// The tests' simulators are started by ctest's fixture zelk_sim (tests/tools/sim-fixture.sh),
// each in a folder of its own under ZELK_SIM_RUN and each for one test, so that the test
// meets the instruments as they are at power-up. The tests start no process themselves:
// under ThreadSanitizer a child of the test process loses the sanitizer the sight of the
// bench queue's mutex.
class SimFolder {
public:
    static constexpr const char* kRunVariable = "ZELK_SIM_RUN";
    static constexpr const char* kNoFixture =
        "needs the simulators of ctest's zelk_sim fixture; run it through ctest";

    // False when a test runs by hand, outside ctest: it fails, as a fixture that went
    // missing from the test list must not pass unseen.
    static bool FixtureGiven() { return qEnvironmentVariableIsSet(kRunVariable); }
    // The fixture's simulator of that name.
    static SimFolder Fixture(const QString& name) {
        return SimFolder(qEnvironmentVariable(kRunVariable) + u'/' + name);
    }

    // The log is read from where it ends now, so that a test sees its own traffic only.
    explicit SimFolder(const QString& path) : dir(path), logStart(QFileInfo(LogPath()).size()) {}

    // The simulator serves each of the given links: it makes them when it plugs an
    // instrument in and takes them away when it unplugs it or ends.
    bool Serves(const QStringList& links) const {
        if (QFile::exists(dir.filePath("exit-code"))) {
            return false;  // the fixture's keeper saw it end
        }
        for (const QString& link : links) {
            if (!QFileInfo(Path(link)).isSymLink()) {
                return false;
            }
        }
        return true;
    }
    QString Path(const QString& file) const { return dir.filePath(file); }
    QString LogPath() const { return dir.filePath("sim.log"); }
    // What the simulator logged since this object was made.
    QByteArray NewLog() const {
        QFile log(LogPath());
        if (!log.open(QIODevice::ReadOnly) || !log.seek(logStart)) {
            return {};
        }
        return log.readAll();
    }
    // SIGUSR1 unplugs every instrument of the simulator, SIGUSR2 plugs them back.
    bool Signal(int number) const {
        QFile file(dir.filePath("pid"));
        const pid_t pid = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
        return pid > 0 && ::kill(pid, number) == 0;
    }

private:
    QDir dir;
    qint64 logStart;
};
