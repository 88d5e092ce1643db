#pragma once

#include <QString>
#include <QTextStream>

// The run record read back for people: a CSV file for a spreadsheet, and the list of the
// runs. Both read the day files as the bench wrote them, compressed or not; the JSON
// Lines stay the record itself.
class CRecordExport {
public:
    explicit CRecordExport(QString folder) : folder(std::move(folder)) {}

    // The lines of one run (what is a run's or a manual session's id) or of one day (what
    // is YYYY-MM-DD), one CSV row a line (RFC 4180: CR LF, every field quoted where it
    // must be). The columns are run, event, row, mono_ns and wall, then every other field
    // the lines hold, in the order first met; a field a line does not have is empty, and
    // one that is a list or an object is its JSON text. A run's compact row line comes
    // with the fields the record leaves to its header and the rows before it: run, mono_ns
    // (the step's start), sched_ns (its slot's), cycle, kind and value; its wall is empty,
    // as the record keeps none for a row. False, with why in *error, when nothing matched
    // or a file could not be read.
    bool Csv(const QString& what, QTextStream& out, QString* error) const;

    // One line a run and manual session of day (every day when empty): id, start, end,
    // cause, file, sample, separated by tabs after a heading line. A run with no end line
    // (the program died) ends "-". False, with why in *error, when a file could not be
    // read or day is not a date.
    bool ListRuns(const QString& day, QTextStream& out, QString* error) const;

private:
    QString folder;
};
