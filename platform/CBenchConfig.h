#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

// The bench's wiring for a start from the desktop menu, which cannot set environment
// variables: the ZELK_* keys read from bench.conf files. Only wiring lives there (which
// device is which port, which screen is the projector, what the valves do at the end);
// every window setting still starts from its default. A file is the operator's or the
// administrator's, so it is read as untrusted text: a key that is not known, or a value
// that is not a plain path or word, is left out with a note, and nothing in it is ever
// run or expanded.
class CBenchConfig {
public:
    static constexpr const char* kValvesAtExitVariable = "ZELK_VALVES_AT_EXIT";
    static constexpr const char* kRunEndShutterVariable = "ZELK_RUN_END_SHUTTER";
    static constexpr const char* kRecordDayLimitVariable = "ZELK_RECORD_DAY_LIMIT";
    // The output MASK rows' masks go to, by name (and maker and model): the projector's
    // screen as a bench is wired, over the dialog's choice kept from the last start.
    static constexpr const char* kProjectorVariable = "ZELK_PROJECTOR";
    static constexpr const char* kUvWaitsForMaskVariable = "ZELK_UV_WAITS_FOR_MASK";
    // Remote control: where the server listens (off when unset), whether it may listen
    // beyond loopback, what a vanished client's run does, and the server's own
    // certificate and key instead of the self-signed pair.
    static constexpr const char* kRemoteVariable = "ZELK_REMOTE";
    static constexpr const char* kRemoteAnyVariable = "ZELK_REMOTE_ANY";
    static constexpr const char* kRemoteLostVariable = "ZELK_REMOTE_LOST";
    static constexpr const char* kRemoteCertVariable = "ZELK_REMOTE_CERT";
    static constexpr const char* kRemoteKeyVariable = "ZELK_REMOTE_KEY";
    // What the lamp gives the sample at each intensity setting, in mW/cm², as the bench's
    // radiometer measured it: "1:2.5, 2:5.0". The timeline's exposure table turns open
    // time into dose with it.
    static constexpr const char* kIrradianceVariable = "ZELK_IRRADIANCE";

    // What the valves do when the program ends. Keep leaves every line as it is, as a
    // card does when its program goes away; Off writes every valve off before the card
    // closes.
    enum class ValvesAtExit { Keep, Off };
    // What a run that ends with the shutter open from one of its own UV rows does with
    // it. Close by default; Keep for lists that end open on purpose.
    enum class RunEndShutter { Close, Keep };
    // Whether a UV row that opens the shutter after a MASK row waits until the mask is on
    // the projector: while an output is chosen (unset), always (1: a run with no output
    // then stops at its first such row), or never (0).
    enum class MaskWait { WithOutput, Always, Never };

    // The files a start reads, the one that wins first: the user's
    // ($XDG_CONFIG_HOME/zelk-lite/bench.conf), then the machine's (/etc/zelk-lite).
    static QStringList DefaultFiles();

    // Reads files, an earlier file's key winning over a later one's. A missing file is no
    // fault; everything else left out is in Notes().
    static CBenchConfig Read(const QStringList& files);

    // Sets each key read that the environment does not hold already, so the variables
    // win and every part of the program reads its wiring one way. Before any thread
    // starts: the environment is not safe to change beside running threads. Returns the
    // keys it set.
    QStringList Apply() const;
    // A start's wiring: reads DefaultFiles(), says on stderr what it left out, applies it.
    // The keys it set are in *applied when given.
    static CBenchConfig Load(QStringList* applied = nullptr);

    // The value read for key, and the file it came from ("" when none).
    QString Value(const QString& key) const { return values.value(key); }
    QString Origin(const QString& key) const { return origins.value(key); }
    // Lines for stderr, one per thing left out, each naming its file and line: a few for
    // each file at most, the last saying how many more there were. Control characters are
    // shown escaped (\x1b), so a note prints as it reads.
    const QStringList& Notes() const { return notes; }

    // Whether a ZELK_* key is one the program reads.
    static bool IsKnownKey(const QString& key);

    // One file's text, lines of KEY=VALUE: the values it sets, the last line for a key
    // winning, and each line left out, with its number (from 1) and why.
    struct FileText {
        QHash<QString, QString> values;
        QList<std::pair<int, QString>> leftOut;
    };
    static FileText ParseText(const QByteArray& text);

    // ZELK_VALVES_AT_EXIT from the environment: "keep" (or unset) and "off"; any other
    // value keeps the valves, with a note in *note.
    static ValvesAtExit ValvesAtExitSetting(QString* note = nullptr);
    // ZELK_RUN_END_SHUTTER from the environment: "close" (or unset) and "keep"; any
    // other value closes, with a note in *note.
    static RunEndShutter RunEndShutterSetting(QString* note = nullptr);
    // ZELK_UV_WAITS_FOR_MASK from the environment: "1", "0", or unset; any other value
    // is taken as unset, with a note in *note.
    static MaskWait MaskWaitSetting(QString* note = nullptr);
    // The bytes a day file of the run record may reach before the next numbered file
    // starts, from ZELK_RECORD_DAY_LIMIT's text; 0 (no limit) for anything but a positive
    // number.
    static long long RecordDayLimit(const QString& value);
    // ZELK_REMOTE's text, "ADDRESS:PORT" ("[::1]:50052" for IPv6); none when it is not one.
    struct Endpoint {
        QString host;
        int port = 0;
    };
    static std::optional<Endpoint> RemoteEndpoint(const QString& value);
    // ZELK_REMOTE_LOST from the environment: "run" (or unset) and "stop"; any other value
    // leaves the run going, with a note in *note.
    static bool StopRunWhenRemoteLost(QString* note = nullptr);
    // ZELK_IRRADIANCE's text as mW/cm² by intensity setting; empty when the text is not a
    // list of SETTING:MW_PER_CM2 pairs (each setting once, each value positive).
    static QHash<QString, double> IrradianceLevels(const QString& value);

private:
    void ReadFile(const QString& path);
    // The bytes of a settings file, or none with a note (through note) when it is none.
    static QByteArray ReadBounded(const QString& path,
                                  const std::function<void(const QString&)>& note);
    // text for a note: control characters escaped, cut after longest characters.
    static QString Shown(const QString& text, qsizetype longest = 40);
    // Why value cannot stand for key, or "" when it can.
    static QString Refusal(const QString& key, const QString& value);
    // A setting of two words from the environment: true for other, false for the
    // default or unset; anything else is the default, said in *note.
    static bool WordSetting(const char* variable, const char* fallback, const char* other,
                            const QString& meaning, QString* note);

    QHash<QString, QString> values;
    QHash<QString, QString> origins;
    QStringList notes;
};
