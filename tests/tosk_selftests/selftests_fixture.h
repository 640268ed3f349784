// A 40-gigabit node for the self-tests: a valid NVM (bank valid, checksum
// right), the model behind it and what it saw.
#pragma once

#include <string>

#include "../varn_tosk_dakt/tosk_traffic_fixture.h"
#include "dakt_hwtest.h"

namespace tosk_selftests {

using namespace tosk_traffic;

constexpr const char* kValidNvm = "words=0x0:0x0040,0x3f:0xbaba";

class SelfTest : public ToskTraffic {
protected:
    // The port with the NVM its keys give it (no firmware module in the
    // flash: the NVM tests read what the keys laid).
    DAKT_ADAPTER_NODE* OpenNvm(uint16_t device_id, const std::string& keys) {
        Boot(FortyLine(device_id, keys));
        DAKT_ADAPTER_NODE* node = Node(kTrafficBus, kOpenFlags);
        VekSetDebugPrintMask(0x900000u | 0x10000u);
        return node;
    }
    DAKT_ADAPTER_NODE* OpenValid(uint16_t device_id = 0x1572, const std::string& keys = "") {
        return OpenNvm(device_id, std::string(kValidNvm) + (keys.empty() ? "" : " " + keys));
    }
    // The same port with another capability list (MSI only where 0x05 is listed).
    DAKT_ADAPTER_NODE* OpenWithCapabilities(const std::string& capabilities, const std::string& keys) {
        std::string line = FortyLine(0x1572, std::string(kValidNvm));
        line.replace(line.find("0x01,0x05,0x10,0x11"), 19, capabilities);
        if (capabilities.find("0x05") != std::string::npos) line.insert(line.size() - 1, " " + keys);
        Boot(line);
        DAKT_ADAPTER_NODE* node = Node(kTrafficBus, kOpenFlags);
        VekSetDebugPrintMask(0xFFFFFFFFu);
        return node;
    }
    uint32_t Register(uint32_t offset) { return Forty().Read(offset); }
    // The PHY-interface requests the firmware took: 0x10 takes it, 0 gives it back.
    const std::vector<uint8_t>& PhyDebugFlags() { return Forty().phy_debug_flags; }
};

}  // namespace tosk_selftests
