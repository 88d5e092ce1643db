#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

// What a run did, or what a list would do, against time: each instrument's state as a
// series of changes, and each row's start. An hour of 10 ms rows is 360,000 rows and
// millions of valve-line changes, so a change is a (time, value) pair and the 32 valve
// lines share one 32-bit image per change; the view asks each series what falls in each
// pixel column instead of walking objects.
//
// Times are ns from the run's start (the moment ACTION RUN started it), the first row
// coming 100 ms after.
class CTimeline {
public:
    using Ns = std::int64_t;

    // A state that holds from t until the next change.
    struct Step {
        Ns t = 0;
        std::uint32_t v = 0;
    };
    // What one pixel column holds: the state at its start, the OR and the AND of every
    // state within it (for bits: which lines were on at some moment, which throughout),
    // and whether any change fell inside.
    struct Column {
        std::uint32_t first = 0;
        std::uint32_t any = 0;
        std::uint32_t all = 0;
        bool changes = false;
    };

    class Series {
    public:
        // A change at t (never before the last); a value equal to the one holding is no
        // change.
        void Set(Ns t, std::uint32_t v);
        std::uint32_t At(Ns t) const;
        bool Empty() const { return steps.empty(); }
        // Columns [0, count) of width nsPerColumn from t0.
        void Columns(Ns t0, double nsPerColumn, int count, std::vector<Column>& out) const;
        // The bits that differ from one step to the next anywhere, and from start.
        std::uint32_t Changed(std::uint32_t start) const;
        std::vector<Step> steps;
    };

    // A reading or a setpoint: a value at a moment.
    struct Level {
        Ns t = 0;
        double v = 0;
    };

    // A row's step as the runner took it: start is when it began (sched when planned), row
    // as numbered in the list (1 first).
    struct Row {
        Ns start = 0;
        Ns sched = 0;
        std::int32_t row = 0;
        std::int32_t cycle = 0;
        std::uint32_t kind = 0;   // Texts() index: "MASK", "UV", "VALVE", ...
        std::uint32_t value = 0;  // Texts() index: the row's NAME, or the mask's path
        // Where the row's line is: Files() index and byte offset (-1 for a planned row,
        // whose line is the list's, in texts).
        std::uint32_t file = 0;
        std::int64_t offset = -1;
        Ns Late() const { return start - sched; }
    };

    // A fault the operator heard of, or the run's end.
    struct Mark {
        Ns t = 0;
        QString text;
        std::uint32_t file = 0;
        std::int64_t offset = -1;
    };

    // A shutter as one command set drives it: the lamp named ("LC8", "XCITE"), 1 open.
    struct Shutter {
        QString lamp;
        Series open;
    };

    // An index into texts for text, which is kept once however many rows carry it.
    std::uint32_t Text(const QString& text);
    const QString& TextOf(std::uint32_t index) const { return texts.at(index); }
    // The shutter lane of lamp, made when new.
    Series& ShutterOf(const QString& lamp);
    // Open when any command set's shutter is open.
    Series AnyShutterOpen() const;
    // The row whose step holds at t: index into rows, -1 before the first.
    int RowAt(Ns t) const;

    QString title;  // what the timeline is of, for the window's title
    Ns end = 0;     // the last slot's end, or the run's end line
    // Mask: Texts() index of the path + 1; 0 while no mask was shown.
    Series mask;
    std::vector<Shutter> shutters;
    // The card's 32 lines, bit 8 p + b for line b of port p.
    Series valves;
    std::vector<Level> setpoint;
    std::vector<Level> readings;
    std::vector<Row> rows;
    std::vector<Mark> faults;
    // The run's intensity setting as its header gave it, "" for a plan.
    QString intensity;
    QString lamp;
    int cycles = 0;     // the cycles field as the run read it
    QStringList files;  // the record files the offsets point into
    bool planned = false;

private:
    std::vector<QString> texts;
    QHash<QString, std::uint32_t> textIndex;
};
