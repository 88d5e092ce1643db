#pragma once

#include <QString>
#include <functional>

class CComPortUI;
class CLineLink;

// Opening and reopening of a serial link (settings record and link), on the bench
// thread. Each returns what the link's COM button is to show.
namespace SerialLink {

inline constexpr auto kStartFailed = "FAIL";
inline constexpr auto kReopenFailed = "COM FAIL!";

// Start-up: the general defaults, then the instrument's own, then its port; where that
// is missing, COM10 down to COM1, the first that opens.
QString OpenAtStartup(CComPortUI& settings, CLineLink& link,
                      const std::function<void(CComPortUI&)>& instrumentDefaults);

// After OK in the settings dialog: closes the port and opens it again with the record.
QString Reopen(CComPortUI& settings, CLineLink& link);

// The link's device went away and its port was closed: the record says so, and the
// button is to show kReopenFailed, so the operator sees the link is gone and that COM
// opens it again.
QString Lose(CComPortUI& settings);

}  // namespace SerialLink
