#pragma once

#include <QString>

class CDriverOwner;

// The valve driver.
class CValveControl {
public:
    void Attach(CDriverOwner* newOwner) { owner = newOwner; }
    // A VALVE row's parameter: the valve command text.
    void ApplyValveText(const QString& text) { Q_UNUSED(text); }
    // The valve image as a valve command text, for "<-- VALVE".
    QString GetValveText() const { return QStringLiteral("all off"); }

private:
    CDriverOwner* owner = nullptr;
};
