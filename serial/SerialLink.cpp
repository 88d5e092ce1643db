/*
 * Each path leaves the same three things behind: the record's opened field as 0 or 1, the detail
 * in the tip, and the button's short caption as the result. Start-up tries the record's own port
 * and then scans, reopening tries only the record's port, and Lose changes the record alone,
 * having no link to act on. What happened is read from the link straight after each attempt.
 * Failures, and a port taken in place of the wanted one, also go to stderr.
 */
#include "serial/SerialLink.h"

#include <QStringList>

#include "serial/CComPortUI.h"
#include "serial/CLineLink.h"

namespace SerialLink {

namespace {

// The scan and the failure text both use this number, so the message follows a changed range.
constexpr int kHighestPort = 10;

int Open(CLineLink& link, const CComPortUI& settings) {
    return link.openPort(settings) ? 1 : 0;
}

void Tell(QString* tip, const QString& text) {
    if (tip != nullptr) {
        *tip = text;
    }
}

// The operator finds the tooltip; the maintainer reading the terminal finds the same.
void Warn(const QString& text) {
    // Works on a copy, because the tooltip keeps its line breaks while stderr gets them as spaces.
    QString line = text;
    line.replace(u'\n', u' ');
    qWarning("%s", qPrintable(line));
}

// "COM4 /dev/ttyS3", or "COM4" where the link names no device.
QString Where(const QString& name, const QString& device) {
    return device.isEmpty() ? name : name + u' ' + device;
}

// "COM4 /dev/ttyS3 missing", for a list of the ports tried.
QString Brief(int portNumber, const CLineLink::OpenFailure& failure) {
    return Where(CComPortUI::PortNameOf(portNumber), failure.device) + u' ' + failure.brief;
}

// The name comes from portName, not portNumber, so after a change of number the name must be set
// before this is called.
QString Opened(const CComPortUI& settings, const CLineLink& link) {
    const QString& device = link.device();
    return device.isEmpty() ? settings.portName
                            : QStringLiteral("%1 → %2").arg(settings.portName, device);
}

}  // namespace

QString OpenAtStartup(CComPortUI& settings, CLineLink& link,
                      const std::function<void(CComPortUI&)>& instrumentDefaults, QString* tip) {
    settings.SetGeneralDefaults();
    instrumentDefaults(settings);
    settings.opened = Open(link, settings);
    if (settings.opened == 1) {
        Tell(tip, Opened(settings, link));
        return settings.portName;
    }
    // Copied before the scan makes further attempts on the link, since the messages below still
    // speak of this first failure.
    const CLineLink::OpenFailure wanted = link.openFailure();
    const QString wantedBrief = Brief(settings.portNumber, wanted);
    // An adapter often comes up under another number; the scan finds it, the default
    // port included, from the top down.
    QStringList tried;
    QStringList causes = {wanted.message};
    // The briefs whose message is already in causes. It starts with the wanted port's, so other
    // ports that fail with the same brief add no second explanation.
    QStringList explained = {wanted.brief};
    for (int n = kHighestPort; n >= 1; --n) {
        settings.portNumber = n;
        settings.opened = Open(link, settings);
        if (settings.opened == 1) {
            settings.portName = CComPortUI::PortNameOf(n);
            const QString took = Where(settings.portName, link.device());
            Tell(tip, QStringLiteral("%1; took %2\n%3").arg(wantedBrief, took, wanted.message));
            Warn(QStringLiteral("%1 Took %2 instead.").arg(wanted.message, Opened(settings, link)));
            return settings.portName;
        }
        const CLineLink::OpenFailure& failure = link.openFailure();
        tried << Brief(n, failure);
        // Each other cause once, with what to do about it.
        if (!explained.contains(failure.brief)) {
            explained << failure.brief;
            causes << failure.message;
        }
    }
    // Goes in at 1, after the wanted port's message and before the other causes. The list of ports
    // is filled in last, so a percent sign in it is not taken for a placeholder.
    causes.insert(1, QStringLiteral("None of COM%1 to COM1 opened: %2.")
                         .arg(kHighestPort)
                         .arg(tried.join(QStringLiteral(", "))));
    Tell(tip, causes.join(u'\n'));
    Warn(causes.join(u'\n'));
    return QString::fromLatin1(kStartFailed);
}

QString Reopen(CComPortUI& settings, CLineLink& link, QString* tip) {
    settings.opened = 0;
    if (link.isOpened()) {
        link.closePort();
    }
    settings.opened = Open(link, settings);
    if (settings.opened != 1) {
        Tell(tip, link.openError());
        Warn(link.openError());
        return QString::fromLatin1(kReopenFailed);
    }
    // The name follows the number only once the port is open; a failed reopening leaves the
    // earlier name.
    settings.portName = CComPortUI::PortNameOf(settings.portNumber);
    Tell(tip, Opened(settings, link));
    return settings.portName;
}

// The reason must come without a full stop, which is added here. With none given, COM4 yields
// "COM4: link lost. Plug it back...".
QString Lose(CComPortUI& settings, const QString& why, QString* tip) {
    settings.opened = 0;
    const QString text =
        QStringLiteral("%1. Plug it back or check it, then press COM and OK to reopen.")
            .arg(why.isEmpty() ? settings.portName + QStringLiteral(": link lost") : why);
    Tell(tip, text);
    Warn(text);
    return QString::fromLatin1(kReopenFailed);
}

}  // namespace SerialLink
