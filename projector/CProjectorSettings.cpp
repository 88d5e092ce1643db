#include "projector/CProjectorSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>
#include <QStandardPaths>
#include <algorithm>

#include "platform/CBenchConfig.h"

namespace {

// More outputs than a bench PC has connectors, many times over; a longer list is not one
// this program wrote.
constexpr int kMaxOutputs = 64;
// Longer than any connector, maker or model name a display reports.
constexpr qsizetype kMaxNameLength = 200;
// What kMaxOutputs entries of the longest names take, many times over.
constexpr qint64 kMaxFileBytes = 1024 * 1024;

QString Plain(const QVariant& value) {
    const QString text = value.toString();
    const bool control = std::ranges::any_of(text, [](QChar c) { return c.unicode() < 0x20; });
    return control || text.size() > kMaxNameLength ? QString() : text;
}

CProjectorSettings::Output ReadOutput(const QSettings& file) {
    return {Plain(file.value(QStringLiteral("name"))), Plain(file.value(QStringLiteral("maker"))),
            Plain(file.value(QStringLiteral("model")))};
}

void WriteOutput(QSettings& file, const CProjectorSettings::Output& output) {
    file.setValue(QStringLiteral("name"), output.name);
    file.setValue(QStringLiteral("maker"), output.maker);
    file.setValue(QStringLiteral("model"), output.model);
}

}  // namespace

bool CProjectorSettings::Output::IsOf(const QScreen& screen) const {
    if (screen.name() != name) {
        return false;
    }
    // Maker and model as the dialog shows them: ZELK_PROJECTOR gives them as one text.
    return nameOnly || Output::Of(screen).Text() == Text();
}

QString CProjectorSettings::Output::Text() const {
    const QString makeAndModel = QStringList{maker, model}.join(u' ').simplified();
    return makeAndModel.isEmpty() ? name : name + QStringLiteral(": ") + makeAndModel;
}

CProjectorSettings::Output CProjectorSettings::Output::Of(const QScreen& screen) {
    return {screen.name(), screen.manufacturer(), screen.model()};
}

CProjectorSettings::Output CProjectorSettings::Output::FromText(const QString& text) {
    const qsizetype colon = text.indexOf(QStringLiteral(": "));
    if (colon < 0) {
        return {text.trimmed(), {}, {}, true};
    }
    return {text.left(colon).trimmed(), text.mid(colon + 2).simplified(), {}, false};
}

QString CProjectorSettings::DefaultFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/zelk-lite/projector.conf");
}

CProjectorSettings CProjectorSettings::Load(const QString& path) {
    CProjectorSettings settings;
    // Only a regular file of a size this program writes: a FIFO or a device named here
    // would hold the start, and a huge file is not one of these.
    if (const QFileInfo info(path); !info.isFile() || info.size() > kMaxFileBytes) {
        return settings;
    }
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(QStringLiteral("chosen"));
    if (const Output chosen = ReadOutput(file); !chosen.name.isEmpty()) {
        settings.chosen = chosen;
        settings.inWindow = file.value(QStringLiteral("window")).toString() == u"true";
    }
    file.endGroup();
    const int count = std::min(file.beginReadArray(QStringLiteral("outputs")), kMaxOutputs);
    for (int i = 0; i < count; ++i) {
        file.setArrayIndex(i);
        const Output output = ReadOutput(file);
        const auto optics =
            COpticsTransform::FromText(file.value(QStringLiteral("optics")).toString());
        if (!output.name.isEmpty() && optics) {
            settings.SetOptics(output, *optics);
        }
    }
    file.endArray();
    return settings;
}

bool CProjectorSettings::Save(QString* error, const QString& path) const {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        if (error != nullptr) {
            *error = QStringLiteral("cannot make the folder %1").arg(folder);
        }
        return false;
    }
    {
        // QSettings writes through a file of its own and renames it over the old one.
        QSettings file(path, QSettings::IniFormat);
        file.clear();
        file.beginGroup(QStringLiteral("chosen"));
        if (chosen) {
            WriteOutput(file, *chosen);
            file.setValue(QStringLiteral("window"), inWindow ? "true" : "false");
        }
        file.endGroup();
        file.beginWriteArray(QStringLiteral("outputs"), int(outputs.size()));
        for (int i = 0; i < outputs.size(); ++i) {
            file.setArrayIndex(i);
            WriteOutput(file, outputs[i].output);
            file.setValue(QStringLiteral("optics"), outputs[i].optics.Text());
        }
        file.endArray();
        file.sync();
        if (file.status() != QSettings::NoError) {
            if (error != nullptr) {
                *error = QStringLiteral("cannot write %1").arg(path);
            }
            return false;
        }
    }
    return true;
}

std::optional<CProjectorSettings::Output> CProjectorSettings::Chosen() const {
    if (const QString wired = qEnvironmentVariable(CBenchConfig::kProjectorVariable).trimmed();
        !wired.isEmpty()) {
        return Output::FromText(wired);
    }
    return chosen;
}

void CProjectorSettings::SetChosen(const std::optional<Output>& output, bool window) {
    chosen = output;
    inWindow = output.has_value() && window;
}

COpticsTransform CProjectorSettings::OpticsOf(const Output& output) const {
    for (const Kept& kept : outputs) {
        if (kept.output == output) {
            return kept.optics;
        }
    }
    return {};
}

void CProjectorSettings::SetOptics(const Output& output, const COpticsTransform& optics) {
    for (Kept& kept : outputs) {
        if (kept.output == output) {
            kept.optics = optics;
            return;
        }
    }
    if (outputs.size() < kMaxOutputs) {
        outputs.append({output, optics});
    }
}

QScreen* CProjectorSettings::Find(const Output& output) {
    for (QScreen* screen : QGuiApplication::screens()) {
        if (output.IsOf(*screen)) {
            return screen;
        }
    }
    return nullptr;
}
