// The device models a description's `pci ... model=NAME` line can put behind
// a PCI function: one row each, the model's name and its attach function.
// The row is the whole registration: the attach functions are declared from
// it, the pci line looks names up in it, and the build finds the files that
// read a model's keys (the description's fuzzer compiles them) by the attach
// functions it names. Everything else of a model lives in its own folder
// under devices/.
//
// An attach function reads the keys the line gave the model (its own key
// table, devices/setting_table.h), builds the model behind the function's
// BARs and configuration hooks, and answers false with a message for keys
// it does not know or values it cannot take.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace sim {

class Machine;
class PciFunction;

// A model's keys as the pci line gave them.
using ModelSettings = std::map<std::string, std::string>;
using AttachFunction = bool(Machine& machine, PciFunction& function, const ModelSettings& settings, std::string* error);

// MODEL(name, attach function), one row a model, each ending in a backslash.
#define SIM_DEVICE_MODELS(MODEL)                                                      \
    MODEL("gigabit", AttachGigabitModel)                                              \
    MODEL("gigabit-vf", AttachGigabitVfModel)                                         \
    MODEL("bridge", AttachBridgeModel)                                                \
    /* the chipset function the integrated LAN's diagnostics look for */              \
    MODEL("chipset", AttachChipsetModel)                                              \
    MODEL("fast-ethernet", AttachFastEthernetModel)                                   \
    MODEL("queue-pair", AttachQueuePairModel)                                         \
    MODEL("first-10g", AttachFirst10gModel)                                           \
    MODEL("tengigabit", AttachTengigabitModel)                                        \
    MODEL("fortygigabit", AttachFortygigabitModel)                                    \
    MODEL("hundred-gigabit", AttachHundredGigabitModel)                               \
    MODEL("hundred-gigabit-reduced", AttachReducedHundredGigabitModel)                \
    MODEL("hundred-gigabit-programmable", AttachProgrammableModel)                    \
    MODEL("switch-host", AttachSwitchHostModel)                                       \
    /* end of the rows */

#define SIM_DECLARE_ATTACH(name, attach) AttachFunction attach;
SIM_DEVICE_MODELS(SIM_DECLARE_ATTACH)
#undef SIM_DECLARE_ATTACH

struct DeviceModelRow {
    std::string_view name;
    AttachFunction* attach;
};

inline constexpr DeviceModelRow kDeviceModels[] = {
#define SIM_MODEL_ROW(name, attach) {name, attach},
    SIM_DEVICE_MODELS(SIM_MODEL_ROW)
#undef SIM_MODEL_ROW
};

// The row of the model called `name`, nullptr when there is none.
constexpr const DeviceModelRow* FindDeviceModel(std::string_view name) {
    for (const DeviceModelRow& row : kDeviceModels) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

consteval bool DeviceModelNamesDiffer() {
    for (const DeviceModelRow& row : kDeviceModels) {
        if (FindDeviceModel(row.name) != &row) return false;
    }
    return true;
}
static_assert(DeviceModelNamesDiffer(), "two device models share a name");

}  // namespace sim
