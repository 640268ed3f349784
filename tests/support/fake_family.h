// A family module for tests: it stands in one module index of the registry,
// claims the devices a test names, fills the operation slots a test asks for
// when an adapter opens, and records what the registry asked of it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vek_device.h"

namespace testing_support {

struct FakeFamily {
    uint32_t module = 0;
    std::vector<VEK_DEVICE_LOCATION> claimed;  // matched by bus, device/function and segment
    std::vector<VEK_DEVICE_IDS> claimed_ids;
    bool claim_virtual_functions = false;  // claims every synthesized virtual-function location
    uint32_t signature = 0;                // what GetModuleSignature answers; the expected one by default
    bool special = false;
    VEK_MAC_TYPE mac_type = 0;
    VEK_STATUS mac_type_status = VEK_SUCCESS;
    VEK_STATUS initialize_status = VEK_SUCCESS;
    // What both branding entries copy out for a device the family claims:
    // cut to the buffer, 0xC86A0002 when it does not fit with its terminator.
    std::string branding;
    // When set, the text per device instead.
    std::function<std::string(const VEK_DEVICE_LOCATION*)> branding_of;
    // Runs inside InitializeAdapterByLocation, as a family's slot filler does.
    std::function<void(VEK_ADAPTER_STRUCTURE*)> fill;

    // Switch-tag information: with `serve_switch_tags` the adapter's
    // GetCtsSiaHeaderInfo answers these fixed words by kind (0x10000000
    // CTSL2, 0x20000000 CTSL3, 0x40000000 SIA; zeros for another kind), and
    // UpdateSiaHeaderInfo and EnableDoubleVlanTag record what they are
    // given. No device behind them: the words are only carried.
    struct SwitchTagWords {
        uint32_t word0, word1, shift1, shift2, shift3;
    };
    bool serve_switch_tags = false;
    std::map<uint32_t, SwitchTagWords> switch_tags;
    std::vector<std::pair<uint32_t, uint32_t>> sia_updates;
    std::vector<bool> double_vlan;

    // What the registry asked.
    std::vector<std::string> calls;
    uint32_t last_init_flags = 0;
    VEK_ADAPTER_HANDLE handle_at_init = nullptr;
    VEK_DEVICE device_at_init = {};

    bool Claims(const VEK_DEVICE_LOCATION* location) const;
    int Count(const std::string& call) const;
};

// Puts a fake family into the registry at the module index; the registry's
// entry is the fake's until RemoveFakeFamily puts the real family back (or
// the next test starts: tests/support/test_main.cpp).
FakeFamily& InstallFakeFamily(uint32_t module);
void RemoveFakeFamily(uint32_t module);

}  // namespace testing_support
