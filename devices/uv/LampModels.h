#pragma once

#include <QStringList>
#include <span>

#include "devices/uv/LampCommandSet.h"

// The lamp models the bench drives, in the order of the window's DEVICE list. A model is
// added here once: the list, the driver's choice and everyone who hears its shutter
// commands then know it.
namespace LampModels {

struct Model {
    // As DEVICE lists it, leading blank included: the operator knows the list this way.
    const char* shown = nullptr;
    // The driver's model number, which is the model's index in DEVICE.
    int number = 0;
    const LampCommandSet* commands = nullptr;
};

std::span<const Model> All();

// The command set of model number; nullptr for a number no model has.
const LampCommandSet* CommandSetOf(int number);

// The number of the model whose command set is set; -1 for a set no model has.
int NumberOf(const LampCommandSet& set);

// DEVICE's items, in the table's order.
QStringList DeviceItems();

}  // namespace LampModels
