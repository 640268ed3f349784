// A 10-gigabit node on its own small machine for the loopback, alarm and
// cable tests: one function with the model keys a test gives, its node
// opened fully, the model behind it and the debug log.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../hapt_diag/hapt_diag_fixture.h"
#include "dakt.h"
#include "dakt_private.h"
#include "dakt_varn.h"
#include "devices/tengigabit/tengigabit_device.h"
#include "vek_os.h"

namespace varn_loopbacks {

constexpr uint8_t kVarnLbBus = 4;
constexpr uint16_t kQ502Id = 0x1560;   // copper, its PHY on the MDIO bus
constexpr uint16_t kQ352Id = 0x10F8;
constexpr uint32_t kFwCopperPhy = 0x01540200;  // PHY type 3
constexpr uint32_t kTnPhy = 0x00A19410;        // PHY type 2

inline std::string VarnLine(uint16_t device_id, const std::string& keys) {
    const bool q503 = device_id == 0x1563;
    char line[256];
    std::snprintf(line, sizeof(line),
                  "pci 0000:04:00.0 id=8086:%04x subsystem=8086:0001 class=020000 rev=1 bar0=mem:0xd1800000:%s "
                  "bar2=mem:0xd1c40000:16K bar4=io:0xe840:32 caps=0x01,0x05,0x10 express model=tengigabit "
                  "mac=001b21a00400 checksum",
                  device_id, q503 ? "256K" : "128K");
    return std::string(line) + (keys.empty() ? "" : " " + keys) + "\n";
}

class VarnLoopbacksTest : public hapt_diag::HaptDiagTest {
protected:
    // The node of a single 10-gigabit function, opened with every part.
    DAKT_ADAPTER_NODE* Open(uint16_t device_id, const std::string& keys = "") {
        Boot(VarnLine(device_id, keys));
        DAKT_ADAPTER_NODE* node = Node(kVarnLbBus, kOpenFlags);
        VekSetDebugPrintMask(0x900000u | 0x10000u);
        return node;
    }
    static constexpr uint32_t kOpenFlags = 0xF0000000u;
    sim::tengigabit::TengigabitDevice& Ten() {
        return *sim::tengigabit::DeviceOf(*(*machine_)->pci->Find(0, kVarnLbBus, 0, 0));
    }
    std::string Log() { return testing_support::DebugLog(**machine_); }
    bool Logged(const std::string& text) { return testing_support::Logged(**machine_, text); }
    size_t Times(const std::string& text) {
        const std::string log = Log();
        size_t count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    }
};

}  // namespace varn_loopbacks
