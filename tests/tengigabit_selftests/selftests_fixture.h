// One 10-gigabit diagnostics node on a simulated machine for the family's
// self-tests, with MSI and an MSI-X table behind BAR 2 and the model at hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "../hapt_diag/hapt_diag_fixture.h"
#include "dakt.h"
#include "dakt_private.h"
#include "dakt_varn_selftests.h"
#include "devices/tengigabit/tengigabit_device.h"
#include "sim_machine.h"
#include "sim_pci.h"
#include "test_support.h"
#include "varn_i.h"

namespace tengigabit_selftests {

constexpr uint8_t kSelftestBus = 3;
constexpr uint16_t kQ351 = 0x10B6;
constexpr uint16_t kQ352 = 0x10F8;
constexpr uint16_t kQ502 = 0x1560;
constexpr uint16_t kQ503 = 0x1563;
constexpr uint16_t kQ503EmX = 0x15AB;

constexpr VEK_STATUS kRegisterFailed = 0xC86B8001u;
constexpr VEK_STATUS kInterruptFailed = 0xC86B8002u;
constexpr VEK_STATUS kEepromFailed = 0xC86B8006u;
constexpr VEK_STATUS kFifoFailed = 0xC86B8009u;
constexpr VEK_STATUS kNotSupported = 0xC86B8014u;
constexpr VEK_STATUS kFlashFailed = 0xC86B8015u;
constexpr VEK_STATUS kUnconfigured = 0x486B7019u;
constexpr VEK_STATUS kNotApplicable = 0xC86A0003u;
constexpr VEK_STATUS kFeatureNotSupported = 0xC86A2026u;

constexpr unsigned kMsiAt = 0x48;   // after power management
constexpr unsigned kMsixAt = 0x60;  // after MSI

// A function with a 64-bit MSI capability and a 64-vector MSI-X table at the
// start of BAR 2; `caps` replaces the capability list.
inline std::string SelftestLine(uint16_t device_id, const std::string& keys = "",
                                const std::string& caps = "caps=0x01,0x05,0x11,0x10 msi=64:1 msix=2:0:64") {
    char line[256];
    std::snprintf(line, sizeof(line),
                  "pci 0000:%02x:00.0 id=8086:%04x subsystem=8086:0001 class=020000 rev=1 bar0=mem:0xd0300000:256K "
                  "bar2=mem:0xd0340000:16K bar4=io:0xe800:32 ",
                  kSelftestBus, device_id);
    return std::string(line) + caps + " express model=tengigabit mac=001b21a00300 checksum" +
           (keys.empty() ? "" : " " + keys) + "\n";
}

class SelftestTest : public hapt_diag::HaptDiagTest {
protected:
    DAKT_ADAPTER_NODE* OpenLine(const std::string& line) {
        Boot(line);
        VekSetDebugPrintMask(0x910000);
        node_ = Node(kSelftestBus, hapt_diag::kFullFlags | hapt_diag::kUtilityFlags);
        return node_;
    }
    DAKT_ADAPTER_NODE* Open(uint16_t device_id, const std::string& keys = "") {
        return OpenLine(SelftestLine(device_id, keys));
    }

    sim::PciFunction& Function() { return *(*machine_)->pci->Find(0, kSelftestBus, 0, 0); }
    sim::tengigabit::TengigabitDevice& Model() { return *sim::tengigabit::DeviceOf(Function()); }
    VEK_ADAPTER_HANDLE Handle() { return node_->AdapterHandle; }
    std::string Log() { return testing_support::DebugLog(**machine_); }
    bool Logged(const std::string& text) { return Log().find(text) != std::string::npos; }
    uint64_t Now() { return (*machine_)->clock.Now(); }
    uint32_t Register(uint32_t offset) {
        uint32_t value = 0;
        EXPECT_EQ(VekReadMacRegister32(Handle(), offset, &value), VEK_SUCCESS);
        return value;
    }
    // The packet buffer the module reports, made small so that a test walks
    // it in a few accesses (a reset gives the module its real sizes back).
    void ShrinkPacketBuffer(uint32_t receive_bytes, uint32_t transmit_bytes) {
        VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(Handle());
        ASSERT_NE(block, nullptr);
        block->RxPacketBufferSize = receive_bytes;
        block->TxPacketBufferSize = transmit_bytes;
    }

    DAKT_ADAPTER_NODE* node_ = nullptr;
};

}  // namespace tengigabit_selftests
