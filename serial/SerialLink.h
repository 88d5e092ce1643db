#pragma once

#include <QString>
#include <functional>

class CComPortUI;
class CLineLink;

// Opening and reopening of a serial link (settings record and link), on the bench
// thread. Each returns what the link's COM button is to show; tip, when given, receives
// what its tooltip is to say: the device the link has open, or why none opened and what to
// do about it. Every failure is also one line on stderr.
namespace SerialLink {

inline constexpr auto kStartFailed = "FAIL";
inline constexpr auto kReopenFailed = "COM FAIL!";

// Start-up: the general defaults, then the instrument's own, then its port; where that
// is missing, COM10 down to COM1, the first that opens.
QString OpenAtStartup(CComPortUI& settings, CLineLink& link,
                      const std::function<void(CComPortUI&)>& instrumentDefaults,
                      QString* tip = nullptr);

// After OK in the settings dialog: closes the port and opens it again with the record.
QString Reopen(CComPortUI& settings, CLineLink& link, QString* tip = nullptr);

// The link's device went away (why, as the link said it) and its port was closed: the
// record says so, and the button is to show kReopenFailed, so the operator sees the link
// is gone and that COM opens it again.
QString Lose(CComPortUI& settings, const QString& why = {}, QString* tip = nullptr);

}  // namespace SerialLink
