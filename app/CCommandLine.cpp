#include "app/CCommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include "app/CBenchCheck.h"
#include "platform/CBenchConfig.h"

namespace {

constexpr auto kDescription =
    "The operator's window of a UV-patterning bench: the UV lamp and the pressure\n"
    "controller on serial ports, the valves on a comedi DAQ card, the foot switch on the\n"
    "parallel port, and the mask images of mask steps. Without arguments it opens the\n"
    "window. The bench's wiring comes from the ZELK_* variables and from bench.conf in\n"
    "$XDG_CONFIG_HOME/zelk-lite and /etc/zelk-lite (see zelk-lite(1)); every window\n"
    "setting starts from its default.";

}  // namespace

int CCommandLine::Run(int argc, char** argv) {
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
    parser.addOptions({help, version, check});

    // A bare "--" sets no option; the check runs only when asked for by name.
    const bool parsed = parser.parse(QCoreApplication::arguments());
    if (!parsed || !parser.positionalArguments().isEmpty() ||
        !(parser.isSet(help) || parser.isSet(version) || parser.isSet(check))) {
        const QString why = parsed ? QStringLiteral("no arguments are taken but options: %1")
                                         .arg(QCoreApplication::arguments().mid(1).join(u' '))
                                   : parser.errorText();
        err << "zelk-lite: " << why << "\nTry 'zelk-lite --help'.\n";
        return 2;
    }
    if (parser.isSet(help)) {
        out << parser.helpText();
        return 0;
    }
    if (parser.isSet(version)) {
        out << "zelk-lite " << ZELK_VERSION << "\n";
        return 0;
    }
    QStringList applied;
    const CBenchConfig config = CBenchConfig::Load(&applied);
    return CBenchCheck(config, applied).Run(out);
}
