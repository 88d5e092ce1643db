#pragma once

#include <QList>
#include <QScreen>
#include <QString>
#include <optional>

#include "projector/COpticsTransform.h"

// What the projector keeps from one start to the next, in
// $XDG_CONFIG_HOME/zelk-lite/projector.conf (~/.config/...): the output the dialog chose
// and each output's optics. An output is known by its name, maker and model, never by its
// place among the screens: outputs are numbered anew as cables come and go, and a lab
// that swaps the device for another on the same connector must not get the old one's
// optics. ZELK_PROJECTOR (the environment or bench.conf) names the output a bench's
// wiring fixes, and then wins over the one the dialog kept.
class CProjectorSettings {
public:
    struct Output {
        QString name;  // the connector, "HDMI-1"
        QString maker;
        QString model;
        // ZELK_PROJECTOR named the connector alone: whatever display is on it.
        bool nameOnly = false;
        bool operator==(const Output&) const = default;
        bool IsOf(const QScreen& screen) const;
        // "HDMI-1: maker model", as ZELK_PROJECTOR and the dialog name it.
        QString Text() const;
        static Output Of(const QScreen& screen);
        // ZELK_PROJECTOR's value: the name alone, or the name, ": " and maker and model,
        // which then must match as well.
        static Output FromText(const QString& text);
    };
    struct Kept {
        Output output;
        COpticsTransform optics;
    };

    // The file the settings are in, for the user whose start this is.
    static QString DefaultFile();
    // What path holds; a missing or unreadable file holds nothing (every output as
    // wired, none chosen), and a value that is not one this program writes is left out.
    static CProjectorSettings Load(const QString& path = DefaultFile());
    // Written whole or not at all; false with *error when the file cannot be written.
    bool Save(QString* error = nullptr, const QString& path = DefaultFile()) const;

    // The output to restore at start: ZELK_PROJECTOR's when set, else the dialog's last
    // choice; none when "None" was chosen or nothing was ever chosen.
    std::optional<Output> Chosen() const;
    bool ChosenInWindow() const { return inWindow; }
    void SetChosen(const std::optional<Output>& output, bool window);

    COpticsTransform OpticsOf(const Output& output) const;
    void SetOptics(const Output& output, const COpticsTransform& optics);

    // The connected screen that is output, or null.
    static QScreen* Find(const Output& output);

private:
    std::optional<Output> chosen;
    bool inWindow = false;
    QList<Kept> outputs;
};
