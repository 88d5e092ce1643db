/*
 * Turns the command line into up to two timelines, a recorded run and a plan computed from a
 * sequence file, then either exports them or shows them in a window. With --png, --svg or --csv
 * the run is read here first, because the plan borrows its start state and cycle count, and the
 * process ends without an event loop. Otherwise the window loads the run itself. The exit code is
 * 2 for a rejected argument and 1 when reading or writing fails.
 */
#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>
#include <cstdio>

#include "hub/CRunRecord.h"
#include "platform/CBenchConfig.h"
#include "view/CRecordReader.h"
#include "view/CRunView.h"
#include "view/CRunViewWindow.h"
#include "view/RunPlan.h"
#include "view/RunViewExport.h"
#include "view/StatesCsv.h"

namespace {

// The text goes in as an argument, not as the format, so a percent sign in a file name or error
// prints as it is.
void Say(const QString& text) {
    std::fprintf(stderr, "zelk-runview: %s\n", qPrintable(text));
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zelk-runview"));
    QApplication::setApplicationVersion(QStringLiteral(ZELK_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The timeline of a sequence file's plan and of a recorded run."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("file.log"), QStringLiteral("a sequence file"));
    const QCommandLineOption run(QStringLiteral("run"),
                                 QStringLiteral("the run: its id, or a day's newest (YYYY-MM-DD)"),
                                 QStringLiteral("ID|DATE"));
    const QCommandLineOption cycles(QStringLiteral("cycles"),
                                    QStringLiteral("the plan's cycles (the run's, by default)"),
                                    QStringLiteral("N"));
    const QCommandLineOption png(QStringLiteral("png"), QStringLiteral("write the view as PNG"),
                                 QStringLiteral("FILE"));
    const QCommandLineOption svg(QStringLiteral("svg"), QStringLiteral("write the view as SVG"),
                                 QStringLiteral("FILE"));
    const QCommandLineOption size(QStringLiteral("size"),
                                  QStringLiteral("the picture's size (1600x900 by default)"),
                                  QStringLiteral("WxH"));
    const QCommandLineOption csv(QStringLiteral("csv"),
                                 QStringLiteral("write the states as CSV, a row per change"),
                                 QStringLiteral("FILE"));
    parser.addOptions({run, cycles, png, svg, size, csv});
    // Handles --help, --version and unknown options by ending the process here, so nothing below
    // runs for them.
    parser.process(app);

    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        Say(QStringLiteral("one sequence file at most"));
        return 2;
    }
    QSize pictureSize(1600, 900);
    if (parser.isSet(size)) {
        // Two to five digits a side keep toInt from overflowing; the check below then caps each
        // side at 20000. So 1600x900 passes, while 9x900 and 20001x900 are refused.
        static const QRegularExpression form(QStringLiteral("^(\\d{2,5})x(\\d{2,5})$"));
        const QRegularExpressionMatch m = form.match(parser.value(size));
        if (!m.hasMatch() || m.captured(1).toInt() > 20000 || m.captured(2).toInt() > 20000) {
            Say(QStringLiteral("--size takes WIDTHxHEIGHT, e.g. 1600x900"));
            return 2;
        }
        pictureSize = {m.captured(1).toInt(), m.captured(2).toInt()};
    }
    bool cyclesOk = true;
    // -1 means the option was not given, which the choice of n below relies on. A given 0 is
    // accepted; "abc" fails through cyclesOk and "-3" through the sign check.
    const int cycleCount = parser.isSet(cycles) ? parser.value(cycles).toInt(&cyclesOk) : -1;
    if (!cyclesOk || (parser.isSet(cycles) && cycleCount < 0)) {
        Say(QStringLiteral("--cycles takes a number"));
        return 2;
    }
    CBenchConfig::Load();
    const QString irradiance = qEnvironmentVariable(CBenchConfig::kIrradianceVariable);
    const bool exporting = parser.isSet(png) || parser.isSet(svg) || parser.isSet(csv);
    // With nothing named, the newest run of the record.
    const bool wantRun = parser.isSet(run) || files.isEmpty();

    std::shared_ptr<const CTimeline> actual;
    QString message;
    if (wantRun && exporting) {
        CRecordReader::Result read = CRecordReader::Read(CRunRecord::Folder(), parser.value(run));
        // A message can accompany a successful read, so it is printed before ok decides whether to
        // go on.
        if (!read.message.isEmpty()) {
            Say(read.message);
        }
        if (!read.ok) {
            return 1;
        }
        actual = std::make_shared<const CTimeline>(std::move(read.timeline));
    }
    std::shared_ptr<const CTimeline> plan;
    if (!files.isEmpty()) {
        RunPlan::Start start;
        start.keepShutterAtEnd =
            CBenchConfig::RunEndShutterSetting() == CBenchConfig::RunEndShutter::Keep;
        // The plan starts from the lamp and first valve state the run recorded, so both timelines
        // begin alike. Without a run read here, as in window mode, the defaults of Start stay.
        if (actual) {
            start.lamp = actual->lamp.isEmpty() ? start.lamp : actual->lamp;
            start.valves = actual->valves.Empty() ? 0 : actual->valves.steps.front().v;
        }
        CTimeline read;
        QString error;
        // --cycles wins, then the run's own count, then 1: with --cycles 3 and a run of 5 cycles
        // the plan gets 3, without the option 5.
        const int n = cycleCount >= 0 ? cycleCount : actual ? actual->cycles : 1;
        if (!RunPlan::FromFile(files[0], n, start, &read, &error)) {
            Say(error);
            return 1;
        }
        plan = std::make_shared<const CTimeline>(std::move(read));
    }

    if (exporting) {
        CRunView view;
        view.SetTimelines(actual, plan);
        // At least one timeline is set by now: no file forces wantRun, and a failed read has
        // already returned. The run takes precedence for the title and the CSV.
        const QString title = (actual ? actual : plan)->title;
        QString error;
        // Exports run in the order PNG, SVG, CSV; a failure skips the later ones but leaves files
        // already written.
        if (parser.isSet(png) &&
            !RunViewExport::Png(view, pictureSize, parser.value(png), &error)) {
            Say(error);
            return 1;
        }
        if (parser.isSet(svg) &&
            !RunViewExport::Svg(view, pictureSize, parser.value(svg), title, &error)) {
            Say(error);
            return 1;
        }
        if (parser.isSet(csv)) {
            QFile out(parser.value(csv));
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                Say(QStringLiteral("%1: %2").arg(out.fileName(), out.errorString()));
                return 1;
            }
            QTextStream stream(&out);
            StatesCsv::Write(*(actual ? actual : plan), stream);
            // Text sits in the stream's buffer and then the file's, so a full disk may only show
            // once both are flushed; the status is checked after that.
            stream.flush();
            if (stream.status() != QTextStream::Ok || !out.flush()) {
                Say(QStringLiteral("%1: could not be written").arg(out.fileName()));
                return 1;
            }
        }
        return 0;
    }

    CRunViewWindow window;
    window.SetIrradiance(irradiance);
    // Null when no sequence file was named.
    window.SetPlan(plan);
    if (wantRun) {
        window.LoadRun(CRunRecord::Folder(), parser.value(run));
    }
    window.show();
    return QApplication::exec();
}
