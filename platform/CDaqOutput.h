#pragma once

#include <QSet>
#include <QString>
#include <functional>
#include <map>
#include <memory>

#include "platform/CDigitalOutput.h"

class CDioDevice;
class CLogWriter;
class CSimulatedDevice;

// The digital-output layer of the bench: a task is one port of one card, and a write of
// the task's eight lines is one write of that port. The channel's device name picks the
// card: "DevN" is comedi's /dev/comedi(N-1); a name beginning with "Sim", or every name
// while ZELK_DAQ_SIM=1, is a simulated card. A card that is not there costs one warning
// on stderr, with its cause and what to do; its calls then fail quietly. Bench thread only.
class CDaqOutput : public CDigitalOutput {
public:
    static constexpr const char* kSimVariable = "ZELK_DAQ_SIM";

    // Hears, for each card a channel is made on, what the card is or why it is not there:
    // "Dev1 → /dev/comedi0: Permission denied. Add the user to the iocard group and log
    // in again. Valve writes go nowhere."
    using NoteHandler = std::function<void(const QString& note)>;

    explicit CDaqOutput(NoteHandler onNote = {});
    ~CDaqOutput() override;

    int CreateTask(Task* task) override;
    int CreateDOChan(Task task, const QString& lines) override;
    int StartTask(Task task) override;
    int WriteDigitalLines(Task task, const std::uint8_t (&lines)[8]) override;
    int StopTask(Task task) override;
    int ClearTask(Task task) override;

    static bool IsSimulated(const QString& device);
    // comedi's device file for "DevN", or "" when the name is not of that form. Only the
    // number reaches the path, whatever else the operator typed.
    static QString ComediPath(const QString& device);

    // The simulated card of that name, or nullptr when none has been opened.
    const CSimulatedDevice* Simulated(const QString& device) const;

private:
    // What a task drives: port -1 until its channel is made; no card when it is not there.
    struct CardPort {
        std::shared_ptr<CDioDevice> card;
        int port = -1;
    };

    std::shared_ptr<CDioDevice> CardFor(const QString& device);
    // The task's port once its channel is made on a card that is there, or nullptr with
    // the code that says why in *code.
    CardPort* Ready(Task task, int* code);

    std::map<Task, CardPort> tasks;
    Task nextTask = 1;
    // Simulated cards keep their lines while the program runs, as a real card would
    // across a change of device; comedi cards close with their last task.
    std::map<QString, std::shared_ptr<CSimulatedDevice>> simulated;
    std::shared_ptr<CLogWriter> simulatedLog;  // opened with the first simulated card
    std::map<QString, std::weak_ptr<CDioDevice>> comedi;
    std::map<QString, QString> notes;  // what was said of each card, said again on reuse
    QSet<QString> warned;
    NoteHandler onNote;
};
