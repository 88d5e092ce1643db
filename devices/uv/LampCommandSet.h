#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <optional>
#include <span>

#include "devices/uv/LampReply.h"

// One lamp model's command set: what each panel operation sends, what its answer is read
// as, and how a reply line is read. The driver holds the table of the model chosen in the
// device list; code tells the models apart only where the lamps behave differently (how
// the arrows step the intensity, the XCITE's bare-number answers).
struct LampCommandSet {
    using Duration = std::chrono::milliseconds;

    // A question to the lamp. A lamp whose answers are bare numbers reads the next one as
    // awaits; kNothing leaves whatever was awaited as it was.
    struct Question {
        const char* command = nullptr;
        LampReply::Awaited awaits = LampReply::kNothing;
    };

    // The model as the operator knows it, for messages.
    const char* name = nullptr;

    const char* shutterOpen = nullptr;
    const char* shutterClose = nullptr;
    // The longest exposure the lamp's own time setting holds: AUTO times no longer.
    Duration longestExposure{};
    // A lamp with a single toggle has the same command for both.
    const char* lampOn = nullptr;
    const char* lampOff = nullptr;
    const char* computerControl = nullptr;
    const char* frontControl = nullptr;

    Question askExposure;
    Question askIntensity;
    // Asked pollGap after LAMP and after Control, on a lamp that says what such a command
    // did only when asked; no command for a lamp whose answer the panel cannot show.
    Question askLamp{};
    Question askControl{};
    // Asked after start-up, after a model change and on a status request, each question
    // pollGap after the one before, so the lamp has answered one before it gets the next.
    std::span<const Question> poll;
    Duration pollGap{};

    // The command that sets the exposure typed in the shutter-time field; nothing for a
    // time the lamp cannot take.
    std::optional<QByteArray> (*exposureCommand)(const QString& field) = nullptr;
    // How long after a SET or a level the lamp is asked what it took; zero for a lamp
    // that says so in its own replies.
    Duration readBackAfter{};

    // The arrows on a lamp that ramps while "up" or "down" lasts: "hold" holdAfter later
    // makes one click one small step.
    const char* intensityUp = nullptr;
    const char* intensityDown = nullptr;
    const char* intensityHold = nullptr;
    Duration holdAfter{};
    // The arrows on a lamp with a few fixed levels, 0 to topLevel, each set by a command
    // of its own; nullptr on a ramping lamp.
    QByteArray (*levelCommand)(int level) = nullptr;
    int topLevel = 0;

    // One received line, without its CR or LF, read against the awaited answer.
    LampReply (*parseReply)(const QByteArray& line, int awaited) = nullptr;
    // The lamp's answers are bare numbers: every line that is not ignored settles the
    // awaited answer.
    bool answersInTurn = false;
};
