/*
 * Answers the command line on the terminal, or hands the window its start values. Run parses the
 * arguments, turns down wrong combinations, and then takes the first request that applies, in a
 * fixed order. Each path returns an Outcome: one with a status ends the process, and one without
 * lets the window open with the sample and note. Results go to stdout and complaints to stderr, so
 * output can be piped or captured without messages mixed in.
 */
#include "app/CCommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <QDate>
#include <QFile>
#include <QSaveFile>

#include "app/CBenchCheck.h"
#include "hub/CRecordExport.h"
#include "hub/CRunRecord.h"
#include "platform/CBenchConfig.h"
#include "remote/CRemoteToken.h"

namespace {

constexpr auto kDescription =
    "The operator's window of a UV-patterning bench: the UV lamp and the pressure\n"
    "controller on serial ports, the valves on a comedi DAQ card, the foot switch on the\n"
    "parallel port, and the mask images of mask steps. Without arguments it opens the\n"
    "window. The bench's wiring comes from the ZELK_* variables and from bench.conf in\n"
    "$XDG_CONFIG_HOME/zelk-lite and /etc/zelk-lite (see zelk-lite(1)); every window\n"
    "setting starts from its default.\n"
    "\n"
    "The run record, one JSON object a line under $XDG_STATE_HOME/zelk-lite/runs/, is read\n"
    "back by --list-runs and --export-csv.";

// A sample's id or a note longer than this is a slip (a file pasted in), not a label.
constexpr qsizetype kMaxLabel = 1024;

}  // namespace

// The application object is a QCoreApplication, which needs no display. It is local to this call
// and gone on return, which matters when the window is to open: Qt allows only one application
// object at a time.
CCommandLine::Outcome CCommandLine::Run(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zelk-lite"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZELK_VERSION));
    QTextStream out(stdout);
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the program's version and exit."));
    const QCommandLineOption check(
        QStringLiteral("check"),
        QStringLiteral("Show, without a window, which device each COMn, the DAQ card and LPT1 "
                       "map to, whether each is there and open to you, your groups, the "
                       "real-time limit and the comedi subdevices; exit 0 when the bench is "
                       "ready, 1 when a device is missing or closed to you."));
    const QCommandLineOption sample(
        QStringLiteral("sample"),
        QStringLiteral("Open the window with ID as the sample of its first run, in the run's "
                       "record."),
        QStringLiteral("ID"));
    const QCommandLineOption note(
        QStringLiteral("note"),
        QStringLiteral("Open the window with TEXT as the note of its first run, in the run's "
                       "record."),
        QStringLiteral("TEXT"));
    const QCommandLineOption exportCsv(
        QStringLiteral("export-csv"),
        QStringLiteral("Write the record of one run (its id) or of one day (YYYY-MM-DD) as "
                       "CSV, one row a record line, and exit."),
        QStringLiteral("RUN_ID|DATE"));
    const QCommandLineOption outFile(
        QStringLiteral("out"), QStringLiteral("Write --export-csv's CSV to FILE, not to stdout."),
        QStringLiteral("FILE"));
    const QCommandLineOption listRuns(
        QStringLiteral("list-runs"),
        QStringLiteral("List the runs and manual sessions on record (of DATE, YYYY-MM-DD, "
                       "when given): id, start, end, cause, file, sample; and exit."));
    const QCommandLineOption remoteToken(
        QStringLiteral("remote-token"),
        QStringLiteral("Print the token remote clients show (made when there is none), from "
                       "$XDG_STATE_HOME/zelk-lite/remote/token, and exit."));
    const QCommandLineOption renew(
        QStringLiteral("renew"),
        QStringLiteral("With --remote-token: replace the token first; clients holding the old "
                       "one are refused from the next start."));
    parser.addOptions(
        {help, version, check, sample, note, exportCsv, outFile, listRuns, remoteToken, renew});

    // Every misuse ends here, with status 2 and a pointer to the help. Status 1 is kept for
    // requests that were understood but failed.
    const auto wrong = [&err](const QString& why) {
        err << "zelk-lite: " << why << "\nTry 'zelk-lite --help'.\n";
        return Outcome{2, {}, {}};
    };
    // parse only reports an error, where process would print it and end the program itself, with
    // neither this wording nor this status.
    if (!parser.parse(QCoreApplication::arguments())) {
        return wrong(parser.errorText());
    }
    // Only --list-runs takes a word of its own, its date.
    const QStringList words = parser.positionalArguments();
    // A stray word is refused even next to a valid option. With --list-runs one word passes and
    // two do not.
    if (!words.isEmpty() && !(parser.isSet(listRuns) && words.size() == 1)) {
        return wrong(
            QStringLiteral("no arguments are taken but options: %1").arg(words.join(u' ')));
    }
    // The format alone isn't enough: 2023-02-30 has the right shape but is no day, and is refused
    // as well.
    if (!words.isEmpty() && !QDate::fromString(words[0], u"yyyy-MM-dd").isValid()) {
        return wrong(QStringLiteral("--list-runs takes a date, YYYY-MM-DD: %1").arg(words[0]));
    }
    if (parser.isSet(outFile) && !parser.isSet(exportCsv)) {
        return wrong(QStringLiteral("--out goes with --export-csv"));
    }
    // An option that wasn't given has an empty value and passes. The size is in QChars and is
    // taken before trimming, so blanks at the ends count: 1024 pass, 1025 do not.
    for (const QCommandLineOption& label : {sample, note}) {
        if (parser.value(label).size() > kMaxLabel) {
            return wrong(QStringLiteral("--%1 takes at most %2 characters")
                             .arg(label.names().constFirst())
                             .arg(kMaxLabel));
        }
    }
    // Help comes after the checks above, so a wrong argument beside it still ends with status 2.
    // It comes before --version, and wins when both are given.
    if (parser.isSet(help)) {
        out << parser.helpText();
        return {0, {}, {}};
    }
    if (parser.isSet(version)) {
        out << "zelk-lite " << ZELK_VERSION << "\n";
        return {0, {}, {}};
    }
    if (parser.isSet(renew) && !parser.isSet(remoteToken)) {
        return wrong(QStringLiteral("--renew goes with --remote-token"));
    }
    if (parser.isSet(remoteToken)) {
        QString why;
        // Makes the token when there is none and replaces it when --renew is set. An empty result
        // means failure, with the reason in why.
        const std::optional<std::string> token =
            CRemoteToken::Ensure(CRemoteToken::TokenPath(), parser.isSet(renew), &why);
        if (!token) {
            err << "zelk-lite: " << why << "\n";
            return {1, {}, {}};
        }
        // The token stands alone on its line, so a script can take the output as it is.
        out << QString::fromStdString(*token) << "\n";
        return {0, {}, {}};
    }
    if (parser.isSet(exportCsv) || parser.isSet(listRuns)) {
        // The settings files may point the state folder nowhere, but they name no record:
        // the folder is the environment's.
        const CRecordExport record(CRunRecord::Folder());
        QString why;
        // Stays false until one of the branches succeeds, so a file that can't be opened ends in
        // the same error path as a record that can't be read.
        bool done = false;
        if (parser.isSet(listRuns)) {
            // value(0) gives an empty string when no date was typed, where words[0] would be out
            // of range.
            done = record.ListRuns(words.value(0), out, &why);
        } else if (!parser.isSet(outFile)) {
            done = record.Csv(parser.value(exportCsv), out, &why);
        } else {
            // Whole or not at all: a spreadsheet never opens half an export.
            QSaveFile file(parser.value(outFile));
            // QSaveFile writes to a temporary file beside the target. Unless commit is reached, it
            // is thrown away and an existing FILE keeps its old content.
            if (file.open(QIODevice::WriteOnly)) {
                QTextStream csv(&file);
                done = record.Csv(parser.value(exportCsv), csv, &why);
                // The text stream has a buffer of its own, which must reach the file before
                // commit; otherwise the end of the CSV could be missing.
                csv.flush();
                // Commit is tried only after a complete export. It can fail itself, on a full disk
                // for instance, and then turns success into failure with the file's own error.
                if (done && !file.commit()) {
                    done = false;
                    why = QStringLiteral("%1: %2").arg(file.fileName(), file.errorString());
                }
            } else {
                why = QStringLiteral("%1: %2").arg(file.fileName(), file.errorString());
            }
        }
        if (!done) {
            // Pushes out the lines written so far, so that on a terminal the error appears after
            // them and not in their midst.
            out.flush();
            err << "zelk-lite: " << why << "\n";
            return {1, {}, {}};
        }
        return {0, {}, {}};
    }
    // No status is set here, which is what tells the caller to open the window. Text of blanks
    // only is trimmed to nothing, the same as not giving the option.
    if (parser.isSet(sample) || parser.isSet(note)) {
        return {std::nullopt, parser.value(sample).trimmed(), parser.value(note).trimmed()};
    }
    // A bare "--" sets no option; the check runs only when asked for by name.
    if (!parser.isSet(check)) {
        // Shows the arguments as typed, without the program's name in front.
        return wrong(QStringLiteral("no arguments are taken but options: %1")
                         .arg(QCoreApplication::arguments().mid(1).join(u' ')));
    }
    QStringList applied;
    // Held in a named variable because CBenchCheck keeps only a reference to it; the check itself
    // lasts just for the next line and its report decides the status.
    const CBenchConfig config = CBenchConfig::Load(&applied);
    return {CBenchCheck(config, applied).Run(out), {}, {}};
}
