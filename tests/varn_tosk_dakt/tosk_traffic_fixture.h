// A 40-gigabit node on its own machine for the traffic tests: the port, the
// model behind it and the debug log of the test lines.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dakt_forty.h"
#include "devices/fortygigabit/flash_image.h"
#include "devices/fortygigabit/fortygigabit_device.h"
#include "forty_firmware_port.h"
#include "vek_tosk_dakt.h"
#include "varn_tosk_fixture.h"
#include "vek_os.h"

namespace tosk_traffic {

using namespace varn_tosk_dakt;

constexpr uint8_t kTrafficBus = 3;

inline std::string FortyLine(uint16_t device_id, const std::string& keys = "") {
    char line[256];
    std::snprintf(line, sizeof(line),
                  "pci 0000:03:00.0 id=8086:%04x subsystem=8086:0001 class=020000 bar0=mem:0xf4000000:16M "
                  "bar3=mem:0xf5000000:32K "
                  "caps=0x01,0x05,0x10,0x11 express model=fortygigabit mac=001b21a01000 flash=256K fw=7.1",
                  device_id);
    return std::string(line) + (keys.empty() ? "" : " " + keys) + "\n";
}

class ToskTraffic : public VarnToskDaktTest {
protected:
    // The port runs firmware 7.1 and its flash says so (the loopback
    // commands need that version); the node opens fully, with the shadow RAM
    // and flash, on the PF's own admin queue.
    DAKT_ADAPTER_NODE* Open(uint16_t device_id = 0x1572, const std::string& keys = "") {
        Boot(FortyLine(device_id, keys));
        testing_support::InstallFirmwarePort(Forty());
        DAKT_ADAPTER_NODE* node = Node(kTrafficBus, kOpenFlags);
        VekSetDebugPrintMask(0x900000u | 0x10000u);
        return node;
    }
    static constexpr uint32_t kOpenFlags = 0xF0000000u;
    // Starts the port for a test in MAC loopback with zeroed run parameters
    // (the caller's, when it reads them afterwards).
    void StartInMacLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters = nullptr) {
        DAKT_TXRX_PARAMETERS own;
        if (parameters == nullptr) parameters = &own;
        std::memset(parameters, 0, sizeof(*parameters));
        VEK_LINK_SETTINGS settings;
        std::memset(&settings, 0, sizeof(settings));
        settings.Size = sizeof(settings);
        VekGetLinkSettings(node->AdapterHandle, &settings);
        settings.LoopbackMode = 1;
        _DaktStartAdapterForTest(node, parameters, &settings, 1);
    }
    sim::fortygigabit::FortygigabitDevice& Forty() {
        return *sim::fortygigabit::DeviceOf(*(*machine_)->pci->Find(0, kTrafficBus, 0, 0));
    }
    std::string Log() { return testing_support::DebugLog(**machine_); }
    bool Logged(const std::string& text) { return testing_support::Logged(**machine_, text); }
    // The port opened and started with VFs 1 and 2, VF 2 at `vf_two`, and
    // the PF sending on VF 1's transmit queue and taking from VF 2's receive
    // queue, so that what the switch turns from one VF to the other is seen.
    struct TwoVfs {
        DAKT_ADAPTER_NODE* node = nullptr;
        VEK_VF_HANDLE* first = nullptr;
        VEK_VF_HANDLE* second = nullptr;
        uint32_t tx = 0;
        uint32_t rx = 0;
    };
    void OpenTwoVfs(TwoVfs* vfs, const uint8_t vf_two[6]) {
        vfs->node = Open();
        ASSERT_NE(vfs->node, nullptr);
        VEK_ADAPTER_HANDLE handle = vfs->node->AdapterHandle;
        ASSERT_EQ(VekStartAdapter(handle), VEK_SUCCESS) << Log();
        ASSERT_EQ(VekVfInitializeAdapter(handle, 1, &vfs->first, 0xFF000000u), VEK_SUCCESS) << Log();
        ASSERT_EQ(VekVfInitializeAdapter(handle, 2, &vfs->second, 0xFF000000u), VEK_SUCCESS) << Log();
        ASSERT_EQ(_VekToskVfSetMacAddress(vfs->second, vf_two), VEK_SUCCESS);
        ASSERT_EQ(VekVfGetCurrentTxQueue(vfs->first, &vfs->tx), VEK_SUCCESS);
        ASSERT_EQ(VekVfGetCurrentRxQueue(vfs->second, &vfs->rx), VEK_SUCCESS);
        ASSERT_NE(vfs->tx, vfs->rx);
        ASSERT_EQ(VekSetCurrentTxQueue(handle, vfs->tx), VEK_SUCCESS);
        ASSERT_EQ(VekSetCurrentRxQueue(handle, vfs->rx), VEK_SUCCESS);
    }
    // Sends a 64-byte frame on queue `tx` and checks whether the port's switch
    // turned it to queue `rx`, where it then arrives byte for byte.
    void ExpectSwitched(DAKT_ADAPTER_NODE* node, uint32_t tx, uint32_t rx, const std::vector<uint8_t>& frame,
                        bool arrives) {
        VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
        const uint64_t switched = Forty().veb_switched;
        ASSERT_EQ(VekTransmitDataOnQueue(handle, tx, const_cast<uint8_t*>(frame.data()), 64, nullptr), VEK_SUCCESS)
            << Log();
        EXPECT_EQ(_DaktPollForReceiveResources(node, rx, 50), arrives ? 1u : 0u);
        EXPECT_EQ(Forty().veb_switched, switched + (arrives ? 1u : 0u));
        if (!arrives) return;
        std::vector<uint8_t> got(2048, 0xEE);
        uint32_t length = 2048, status = 0;
        ASSERT_EQ(VekReceiveDataOnQueue(handle, rx, got.data(), &length, &status), VEK_SUCCESS);
        ASSERT_EQ(length, 64u);
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 64), frame);
    }
};

}  // namespace tosk_traffic
