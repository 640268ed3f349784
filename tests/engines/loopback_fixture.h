// A diagnostics node on a real family's simulated adapter (gigabit with four
// queues each way, fast-ethernet, first 10-gigabit), opened through the
// diagnostics list with its rings, started and in MAC loopback, so that what
// an engine sends comes back through the model's own receive path. The
// model's wire side is at hand for faults: frames lost or damaged on the way,
// and another station's frames arriving ahead of the next one.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "adapter_test.h"
#include "dakt.h"
#include "dakt_private.h"
#include "dakt_frame.h"
#include "dakt_list.h"
#include "devices/fastethernet/fastethernet_device.h"
#include "devices/first10g/first10g_device.h"
#include "devices/gigabit/gigabit_device.h"
#include "devices/ring/frame_port.h"
#include "sim_pci.h"
#include "test_support.h"
#include "vek_device.h"

namespace engines_fixture {

enum class LoopFamily { Gigabit, FastEthernet, First10G };
inline const LoopFamily kLoopFamilies[] = {LoopFamily::Gigabit, LoopFamily::FastEthernet, LoopFamily::First10G};

inline std::string LoopFamilyName(const testing::TestParamInfo<LoopFamily>& info) {
    switch (info.param) {
    case LoopFamily::Gigabit: return "Gigabit";
    case LoopFamily::FastEthernet: return "FastEthernet";
    case LoopFamily::First10G: return "First10G";
    }
    return "Unknown";
}

constexpr uint8_t kBus = 3;
constexpr uint16_t kQ315 = 0x10A7;  // gigabit, four queues each way
constexpr uint32_t kOpenWithRings = 0xA0000000u;  // rings and the NVM (the station address)

// The machine line of the family's one adapter on bus 3; `extra` adds keys.
inline std::string AdapterLine(LoopFamily family, uint16_t gigabit_id = kQ315, const std::string& extra = "") {
    char line[320];
    switch (family) {
    case LoopFamily::Gigabit:
        std::snprintf(line, sizeof(line),
                      "pci 0000:%02x:00.0 id=8086:%04x subsystem=8086:0001 class=020000 bar0=mem:0xf0300000:128K "
                      "model=gigabit",
                      kBus, gigabit_id);
        break;
    case LoopFamily::FastEthernet:
        std::snprintf(line, sizeof(line),
                      "pci 0000:%02x:00.0 id=8086:1229 subsystem=8086:0001 class=020000 rev=8 "
                      "bar0=mem:0xf0300000:4K bar1=io:0xe0c0:64 model=fast-ethernet mac=001234567803 checksum",
                      kBus);
        break;
    case LoopFamily::First10G:
        std::snprintf(line, sizeof(line),
                      "pci 0000:%02x:00.0 id=8086:1048 subsystem=8086:a01f class=020000 bar0=mem:0xf0300000:128K "
                      "bar1=io:0xe030:8 model=first-10g mac=001234567803 words=0x0a:0x4000,0x0d:0x1048 checksum",
                      kBus);
        break;
    }
    return std::string(line) + (extra.empty() ? "" : " " + extra) + "\n";
}

class LoopbackEngineTest : public testing::TestWithParam<LoopFamily> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(Open(GetParam())); }
    void TearDown() override {
        if (parameters_ != nullptr) _VekFreeMemory(parameters_, "test", __LINE__);
        DaktFreeAdapterList(&list_);
        if (machine_ != nullptr) VekExitOs();
    }

    // Boots the family's machine and opens the node in loopback; the
    // parameters are the defaults with 1000-byte frames checked byte by byte.
    void Open(LoopFamily family, uint16_t gigabit_id = kQ315, const std::string& extra = "") {
        family_ = family;
        machine_ = std::make_unique<testing_support::ScopedMachine>(AdapterLine(family, gigabit_id, extra));
        ASSERT_EQ(VekInitializeOsEx(0), VEK_SUCCESS);
        ASSERT_EQ(testing_support::ListDiagnosticsAdapters(DAKT_LIST_SUPPORTED_DEVICES, &list_), VEK_SUCCESS);
        node_ = DaktGetAdapterNode(list_, 0);
        ASSERT_NE(node_, nullptr);
        ASSERT_EQ(DaktInitializeAdapter(kOpenWithRings, node_), VEK_SUCCESS);  // allocates the frame template
        ASSERT_NE(node_->PacketTemplate, nullptr);
        VEK_ADAPTER_HANDLE handle = node_->AdapterHandle;
        ASSERT_EQ(VekStartAdapter(handle), VEK_SUCCESS);
        VEK_LINK_SETTINGS settings = handle->LinkSettings;
        settings.Size = sizeof(settings);
        settings.LoopbackMode = 1;
        const VEK_STATUS reset = VekResetLink(handle, &settings, nullptr);
        ASSERT_TRUE(reset == VEK_SUCCESS || reset == 0xC86A2008u) << std::hex << reset;
        ASSERT_EQ(VekSetTransmitUnit(handle, TRUE), VEK_SUCCESS);
        ASSERT_EQ(VekSetReceiveUnit(handle, TRUE), VEK_SUCCESS);
        parameters_ = DaktAllocateTxrxParameters(1);
        ASSERT_NE(parameters_, nullptr);
        parameters_->PacketSize = 1000;
        parameters_->VerifyReceiveData = 1;
        parameters_->IgnoreLinkStatus = 1;
        stop_ = 0;
    }

    sim::PciFunction& Function() { return *(*machine_)->pci->Find(0, kBus, 0, 0); }
    sim::ring::FramePort& Port() {
        sim::DeviceModel* model = Function().model.get();
        switch (family_) {
        case LoopFamily::Gigabit: return dynamic_cast<sim::gigabit::GigabitDevice&>(*model).port();
        case LoopFamily::FastEthernet: return dynamic_cast<sim::fastethernet::FastEthernetDevice&>(*model).port();
        case LoopFamily::First10G: break;
        }
        return dynamic_cast<sim::first10g::First10gDevice&>(*model).port();
    }

    // A frame for another station (unicast, neither this node's address nor
    // broadcast), its bytes all different from a test frame's.
    static std::vector<uint8_t> ForeignFrame(uint32_t size) {
        std::vector<uint8_t> frame = testing_support::TestFrame(size, 0x3D);
        const uint8_t other[6] = {0x02, 0x77, 0x66, 0x55, 0x44, 0x33};
        std::copy(other, other + 6, frame.begin());
        return frame;
    }

    bool Logged(const std::string& text) { return testing_support::Logged(**machine_, text); }

    LoopFamily family_ = LoopFamily::Gigabit;
    std::unique_ptr<testing_support::ScopedMachine> machine_;
    DAKT_ADAPTER_NODE* list_ = nullptr;
    DAKT_ADAPTER_NODE* node_ = nullptr;
    DAKT_TXRX_PARAMETERS* parameters_ = nullptr;
    DAKT_STOP stop_ = 0;
};

}  // namespace engines_fixture
