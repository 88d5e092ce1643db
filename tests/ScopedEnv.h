#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <optional>

// One environment variable changed for as long as the guard lives, then given back as it
// was, set (even to nothing) or unset. The port map, the card and the parallel port read
// their ZELK_* variables at each open, so a value left behind by one test would send the
// next test's lamp or card somewhere else.
class ScopedEnv {
public:
    // Unsets the variable.
    explicit ScopedEnv(const char* name) : name(name), earlier(Current(name)) { Unset(); }
    ScopedEnv(const char* name, const QByteArray& value) : name(name), earlier(Current(name)) {
        Set(value);
    }
    ~ScopedEnv() {
        if (earlier) {
            qputenv(name.constData(), *earlier);
        } else {
            qunsetenv(name.constData());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void Set(const QByteArray& value) { qputenv(name.constData(), value); }
    void Unset() { qunsetenv(name.constData()); }

private:
    static std::optional<QByteArray> Current(const char* name) {
        if (!qEnvironmentVariableIsSet(name)) {
            return std::nullopt;
        }
        return qgetenv(name);
    }

    QByteArray name;
    std::optional<QByteArray> earlier;
};
