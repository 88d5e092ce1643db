#pragma once

#include <QSet>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/CDigitalOutput.h"

class CComediDevice;
class CDioDevice;
class CLogWriter;
class CSimulatedDevice;

// The digital-output layer of the bench: one card open at a time, four ports of eight
// lines. The name picks the card: "DevN" is comedi's /dev/comedi(N-1); a name beginning
// with "Sim", or every name while ZELK_DAQ_SIM=1, is a simulated card. A card that is not
// there costs one warning on stderr, with its cause and what to do; its writes then fail
// quietly. Bench thread only.
class CDaqOutput : public CDigitalOutput {
public:
    static constexpr const char* kSimVariable = "ZELK_DAQ_SIM";

    // Hears, each time a card is opened, what the card is or why it is not there:
    // "Dev1 → /dev/comedi0: Permission denied. Add the user to the iocard group and log
    // in again. Valve writes go nowhere."
    using NoteHandler = std::function<void(const QString& note)>;

    explicit CDaqOutput(NoteHandler onNote = {});
    ~CDaqOutput() override;

    int Open(const QString& device) override;
    int WritePort(int port, std::uint8_t bits) override;
    // 0 as well while no card is open.
    std::uint8_t ReadPort(int port) const override;
    void Close() override;

    static bool IsSimulated(const QString& device);
    // comedi's device file for "DevN", or "" when the name is not of that form. Only the
    // number reaches the path, whatever else the operator typed.
    static QString ComediPath(const QString& device);

    // The simulated card of that name, or nullptr when none has been opened.
    const CSimulatedDevice* Simulated(const QString& device) const;

private:
    using Lines = std::array<std::uint8_t, 4>;

    CSimulatedDevice& SimulatedCard(const QString& device);
    std::unique_ptr<CComediDevice> OpenComedi(const QString& device);

    bool open = false;
    CDioDevice* card = nullptr;             // the open card; nullptr when it is not there
    const CSimulatedDevice* sim = nullptr;  // the open card when it is simulated
    std::unique_ptr<CComediDevice> comediCard;
    // What the open comedi card, or the missing one, last took: comedi reads back lines
    // driven as outputs on some boards only, and the card's latches keep them across a
    // close and a reopen by RUN, as this does by name.
    Lines* held = nullptr;
    std::map<QString, Lines> comediLines;
    // Simulated cards keep their lines while the program runs, as a real card would
    // across a change of device.
    std::map<QString, std::unique_ptr<CSimulatedDevice>> simulated;
    std::shared_ptr<CLogWriter> simulatedLog;  // opened with the first simulated card
    QSet<QString> warned;
    NoteHandler onNote;
};
