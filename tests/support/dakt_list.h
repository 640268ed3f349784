// The diagnostics adapter list of a fixture's machine, built as
// DaktGenerateAdapterList builds it but from the locations the kernel
// module's bus scan would find, read from the machine itself.
#pragma once

#include <algorithm>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "sim_machine.h"
#include "sim_pci.h"
#include "vek_os.h"

namespace testing_support {

// The locations the kernel module's scan records on `machine`, in its order:
// function 0 of each device whose ID dword is neither 0 nor all ones, then
// functions 1-7 of a multi-function device the same way; segments 0-254.
inline std::vector<VEK_DEVICE_LOCATION> KernelScanLocations(sim::Machine& machine) {
    std::vector<VEK_DEVICE_LOCATION> locations;
    auto exists = [&machine](unsigned segment, unsigned bus, unsigned device, unsigned function) {
        const sim::PciFunction* found = machine.pci->Find(static_cast<uint16_t>(segment), static_cast<uint8_t>(bus),
                                                          static_cast<uint8_t>(device), static_cast<uint8_t>(function));
        if (found == nullptr) return false;
        uint32_t id = found->ReadConfig(0, 4);
        return id != 0 && id != 0xFFFFFFFFu;
    };
    auto add = [&locations](unsigned segment, unsigned bus, unsigned device, unsigned function) {
        VEK_DEVICE_LOCATION location = {};
        location.Bus = static_cast<uint8_t>(bus);
        location.DeviceFunction = static_cast<uint8_t>(device | function << 5);
        location.Segment = static_cast<uint8_t>(segment);
        locations.push_back(location);
    };
    // Every function sorted by its key is the scan's order; the scan visits
    // each device once, at its function 0.
    std::vector<uint32_t> keys;
    for (const auto& function : machine.pci->functions) keys.push_back(function->address.Key());
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    uint32_t last_device = 0xFFFFFFFFu;
    for (uint32_t key : keys) {
        unsigned segment = key >> 16, bus = key >> 8 & 0xFF, device = key >> 3 & 0x1F;
        if (segment >= 255 || key >> 3 == last_device) continue;
        last_device = key >> 3;
        if (!exists(segment, bus, device, 0)) continue;
        add(segment, bus, device, 0);
        const sim::PciFunction* first = machine.pci->Find(static_cast<uint16_t>(segment), static_cast<uint8_t>(bus),
                                                          static_cast<uint8_t>(device), 0);
        if ((first->ReadConfig(12, 4) & 0x00800000u) == 0) continue;
        for (unsigned function = 1; function < 8; ++function) {
            if (exists(segment, bus, device, function)) add(segment, bus, device, function);
        }
    }
    return locations;
}

// DaktGenerateAdapterList(list_type, 0, list) for the library started on
// the installed machine: the same nodes in the same order. Without the
// kernel module the library lists the devices from sysfs, which costs
// little, and the list is the library's own.
inline VEK_STATUS ListDiagnosticsAdapters(DAKT_ADAPTER_LIST_TYPE list_type, DAKT_ADAPTER_NODE** list) {
    sim::Machine* machine = sim::Machine::Current();
    if (machine == nullptr || !Global_OsVariables.KernelDriverMode) return DaktGenerateAdapterList(list_type, 0, list);
    if (*list != nullptr) DaktFreeAdapterList(list);
    std::vector<VEK_DEVICE_LOCATION> locations = KernelScanLocations(*machine);
    _DaktAddScannedAdapters(list_type, 0, locations.data(), static_cast<uint32_t>(locations.size()), list);
    if (*list == nullptr) return DaktGenerateAdapterList(list_type, 0, list);
    _DaktSortAdapterList(list, _DaktComparePciSbdf);
    return VEK_SUCCESS;
}

}  // namespace testing_support
