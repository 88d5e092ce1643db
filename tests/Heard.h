#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>

// The texts a failure report was handed, from whichever thread handed them (a log
// writer reports from its own).
class Heard {
public:
    std::function<void(const QString& text)> Sink() {
        return [this](const QString& text) {
            const std::lock_guard lock(mutex);
            texts << text;
        };
    }
    QStringList Texts() {
        const std::lock_guard lock(mutex);
        return texts;
    }

private:
    std::mutex mutex;
    QStringList texts;
};
