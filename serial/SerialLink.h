#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

class CComPortUI;
class CgtComPort;
class CSerialOwner;

// Opening, reopening and routing of a serial link (settings record and port), on the
// bench thread. Each returns what the link's COM button is to show.
namespace SerialLink {

inline constexpr auto kStartFailed = "FAIL";
inline constexpr auto kReopenFailed = "COM FAIL!";

// 1 when the port opened with the record's settings, else 0.
int OpenPortWithSettings(CgtComPort& port, CSerialOwner* owner, const CComPortUI& settings);

// Start-up: the general defaults, then the instrument's own, then its port; where that
// is missing, COM10 down to COM1, the first that opens.
QString OpenAtStartup(CComPortUI& settings, CgtComPort& port, CSerialOwner* owner,
                      const std::function<void(CComPortUI&)>& instrumentDefaults);

// After OK in the settings dialog: closes the port and opens it again with the record.
QString Reopen(CComPortUI& settings, CgtComPort& port, CSerialOwner* owner);

// Whether data arriving on port lParam is the link's.
bool Receives(const CComPortUI& settings, qintptr lParam);

// The device of port portNumber went away and its port was closed. Returns whether it
// was this link's; the button then shows kReopenFailed, so the operator sees the link
// is gone and that COM opens it again.
bool Lose(CComPortUI& settings, int portNumber);

}  // namespace SerialLink
