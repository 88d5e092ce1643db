#pragma once

#include <QString>
#include <functional>

#include "view/CTimeline.h"

// A run read back from the record, for the timeline: by its id (or the id's first
// characters), by a day (YYYY-MM-DD: the day's newest run), or the newest run of all when
// nothing is named. Reads both forms of row lines the bench has written: the full one
// (run, mono_ns and sched_ns on every line, a valves line per port write) and the compact
// one of record 2 (key, t and late, the VALVE row's lines folded in). The files are
// opened read-only and never locked: the bench may be writing the day's file meanwhile.
class CRecordReader {
public:
    struct Result {
        bool ok = false;
        CTimeline timeline;
        QString runId;
        // What the operator should know: why nothing could be read, or where a damaged
        // file stopped the reading ("FILE:LINE: ..."), or that the run never ended.
        QString message;
        bool damaged = false;
    };
    // Bytes read of bytes in all, now and then; false stops the reading.
    using Progress = std::function<bool(qint64 done, qint64 total)>;

    static Result Read(const QString& folder, const QString& what, const Progress& progress = {});
    // The whole line at offset of a record file, for the operator who clicks a row.
    static QString LineAt(const QString& path, qint64 offset);
};
