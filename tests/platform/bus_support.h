// Shared pieces of the bus, mapping and adapter OS-side tests: the two access
// modes, locations, and the debug lines a test asked for.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_machine.h"
#include "sim_pci.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_pci.h"

namespace bus_support {

enum class Mode { KernelModule, Driverless };

inline std::string ModeName(const testing::TestParamInfo<Mode>& info) {
    return info.param == Mode::KernelModule ? "KernelModule" : "Driverless";
}

// Brings the library up in the mode (the machine must have the module installed
// for kernel-module mode).
inline void Start(Mode mode) {
    ASSERT_EQ(VekInitializeOsEx(mode == Mode::KernelModule ? 0u : 1u), 0u);
    ASSERT_EQ(Global_OsVariables.KernelDriverMode != 0, mode == Mode::KernelModule);
}

inline VEK_DEVICE_LOCATION Location(unsigned segment, unsigned bus, unsigned device, unsigned function) {
    VEK_DEVICE_LOCATION location = {};
    location.Bus = static_cast<uint8_t>(bus);
    location.DeviceFunction = static_cast<uint8_t>(device | function << 5);
    location.Segment = static_cast<uint8_t>(segment);
    return location;
}

inline std::string Text(const VEK_DEVICE_LOCATION& location) {
    char text[32];
    std::snprintf(text, sizeof(text), "%04x:%02x:%02x.%x", location.Segment, location.Bus,
                  location.DeviceFunction & 0x1F, location.DeviceFunction >> 5);
    return text;
}

// Sends the debug categories to the simulated syslog.
inline void CaptureDebug(VEK_DEBUG_PRINT_MASK mask) {
    VekSetDebugPrintToSyslog(TRUE);
    VekSetDebugPrintMask(mask);
}

// The debug lines so far, without their "mask:ms: " prefix.
inline std::vector<std::string> DebugLines(sim::Machine& machine) {
    std::vector<std::string> lines;
    for (const auto& entry : machine.syslog) {
        size_t prefix = entry.line.find(": ");
        lines.push_back(prefix == std::string::npos ? entry.line : entry.line.substr(prefix + 2));
    }
    return lines;
}

inline bool Logged(sim::Machine& machine, const std::string& text) {
    for (const std::string& line : DebugLines(machine)) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

inline sim::PciFunction& Function(sim::Machine& machine, const std::string& address) {
    sim::PciAddress where;
    EXPECT_TRUE(sim::ParsePciAddress(address, &where)) << address;
    sim::PciFunction* function = machine.pci->Find(where);
    EXPECT_NE(function, nullptr) << address;
    return *function;
}

inline void PutDword(sim::PciFunction& function, unsigned offset, uint32_t value) {
    for (unsigned i = 0; i < 4; ++i) function.config[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace bus_support
