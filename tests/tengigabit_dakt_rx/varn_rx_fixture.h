// A 10-gigabit node on a small machine of its own for the receive-queue,
// offload, filter and mailbox tests: one function with the model keys a
// test gives, its node opened fully, the model behind it and the debug log.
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

namespace varn_rx {

constexpr uint8_t kVarnRxBus = 5;
constexpr uint16_t kQ351Id = 0x10B6;
constexpr uint16_t kQ352Id = 0x10F8;
constexpr uint16_t kQ503Id = 0x1563;
constexpr uint16_t kQ503EmAId = 0x15C2;  // a backplane port

inline std::string VarnRxLine(uint16_t device_id, const std::string& keys) {
    const bool q503 = device_id == kQ503Id || device_id == kQ503EmAId;
    char line[256];
    std::snprintf(line, sizeof(line),
                  "pci 0000:05:00.0 id=8086:%04x subsystem=8086:0001 class=020000 rev=1 bar0=mem:0xd1800000:%s "
                  "bar2=mem:0xd1c40000:16K bar4=io:0xe840:32 caps=0x01,0x05,0x10 express model=tengigabit "
                  "mac=001b21a00500 checksum",
                  device_id, q503 ? "512K" : "128K");
    return std::string(line) + (keys.empty() ? "" : " " + keys) + "\n";
}

class VarnRxTest : public hapt_diag::HaptDiagTest {
protected:
    DAKT_ADAPTER_NODE* Open(uint16_t device_id, const std::string& keys = "") {
        Boot(VarnRxLine(device_id, keys));
        DAKT_ADAPTER_NODE* node = Node(kVarnRxBus, kOpenFlags);
        VekSetDebugPrintMask(0x900000u | 0x100000u);
        return node;
    }
    static constexpr uint32_t kOpenFlags = 0xF0000000u;
    sim::tengigabit::TengigabitDevice& Ten() {
        return *sim::tengigabit::DeviceOf(*(*machine_)->pci->Find(0, kVarnRxBus, 0, 0));
    }
    static DAKT_TXRX_PARAMETERS Parameters() {
        DAKT_TXRX_PARAMETERS parameters;
        std::memset(&parameters, 0, sizeof(parameters));
        parameters.PacketSize = 128;
        parameters.IgnoreLinkStatus = 1;
        return parameters;
    }
    std::string Log() { return testing_support::DebugLog(**machine_); }
    bool Logged(const std::string& text) { return testing_support::Logged(**machine_, text); }
};

}  // namespace varn_rx
