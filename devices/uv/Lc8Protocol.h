#pragma once

#include <QByteArray>

#include "devices/uv/LampCommandSet.h"
#include "devices/uv/LampReply.h"

// The LC8's command set: its commands, what each reply line means, and how an exposure
// time is written.
// No port, timer or panel here; the driver acts on the values.
namespace Lc8Protocol {

// The LC8's commands. Its replies echo the command they answer, so nothing is awaited.
extern const LampCommandSet kCommandSet;

// One received line, without its CR or LF.
LampReply ParseLine(const QByteArray& line);

// Seconds as the lamp writes them ("02.3") to whole ms; digits past the thousandths are
// dropped, a text without a number gives 0.
int MsOfSeconds(const QByteArray& text);

// The "AT0" command that sets the exposure to ms: 1500 gives "AT001.5".
QByteArray ExposureCommand(int ms);

}  // namespace Lc8Protocol
