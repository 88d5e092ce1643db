#pragma once

#include <QByteArray>
#include <functional>

#include "serial/CLineLink.h"

// A line link that shows every line it carries to a tap on its way: the hub hears what a
// driver writes and what its instrument answers, for the run record, while the driver
// meets its link as before. A line sent on a closed link goes nowhere and is not shown.
class CTappedLink : public CLineLink {
public:
    using Tap = std::function<void(bool sent, const QByteArray& line)>;

    // inner stays the owner's, and must outlive the tapped link; from here its lines come
    // through the tapped link.
    CTappedLink(CLineLink& inner, Tap tap);

    bool openPort(const CComPortUI& settings) override;
    bool isOpened() const override { return inner.isOpened(); }
    void closePort() override { inner.closePort(); }
    // The tap hears the line once it is written, at the time it went out.
    void sendLine(const QByteArray& text) override;

private:
    CLineLink& inner;
    Tap tap;
};
