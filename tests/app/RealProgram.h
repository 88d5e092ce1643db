#pragma once

// zelk-lite as built, on a lamp's pseudo-terminal, driven through the scripted operator's
// input plugin: what the exit tests and the guard's benchmark start.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "tests/serial/PtyPeer.h"

// The shutter commands among what the lamp received, in order.
inline std::vector<std::string> ShutterCommands(const QByteArray& received) {
    std::vector<std::string> out;
    for (const QByteArray& line : received.split('\r')) {
        if (line == "S1" || line == "S0" || line == "mm" || line == "zz") {
            out.push_back(line.toStdString());
        }
    }
    return out;
}

// zelk-lite on the lamp's terminal as COM4, every other port hidden, the simulated card,
// no parallel port (its start-up message is answered by the operator); offscreen unless
// place says otherwise (a variable empty there is unset); with the given arguments.
class RealProgram {
public:
    explicit RealProgram(const QString& lampPath, const QProcessEnvironment& place = {},
                         const QStringList& arguments = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (int n = 1; n <= 10; ++n) {
            env.insert(QStringLiteral("ZELK_COM%1").arg(n), n == 4 ? lampPath : QString());
        }
        env.insert("ZELK_DAQ_SIM", "1");
        env.insert("ZELK_LPT1", "/nonexistent/parport");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QT_PLUGIN_PATH", ZELK_OPERATOR_PLUGINS);
        env.insert("QT_QPA_GENERIC_PLUGINS", "zelkoperator");
        for (const QString& name : place.keys()) {
            if (place.value(name).isEmpty()) {
                env.remove(name);
            } else {
                env.insert(name, place.value(name));
            }
        }
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(ZELK_LITE, arguments);
    }
    // A few variables, for place.
    static QProcessEnvironment With(std::initializer_list<std::pair<QString, QString>> vars) {
        QProcessEnvironment env;
        for (const auto& [name, value] : vars) {
            env.insert(name, value);
        }
        return env;
    }
    ~RealProgram() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    RealProgram(const RealProgram&) = delete;
    RealProgram& operator=(const RealProgram&) = delete;

    void Do(const QByteArray& command) { process.write(command + '\n'); }
    // The next line the operator said that begins with prefix, read while `also` runs.
    QByteArray Said(const QByteArray& prefix, const std::function<void()>& also) {
        QByteArray found;
        const bool said = ProcessUntil(
            [&] {
                also();
                out += process.readAllStandardOutput();
                qsizetype end = 0;
                while ((end = out.indexOf('\n')) >= 0) {
                    const QByteArray line = out.left(end);
                    out.remove(0, end + 1);
                    if (line.startsWith(prefix)) {
                        found = line;
                        return true;
                    }
                }
                return false;
            },
            kGuardMs);
        return said ? found : QByteArray();
    }
    bool Ended(const std::function<void()>& also) {
        return ProcessUntil(
            [&] {
                also();
                return process.state() == QProcess::NotRunning;
            },
            kGuardMs);
    }
    pid_t Pid() const { return pid_t(process.processId()); }
    QProcess process;

    // A failure guard only: a sanitizer build starts slowly on a loaded machine.
    static constexpr int kGuardMs = 60000;

private:
    QByteArray out;
};
