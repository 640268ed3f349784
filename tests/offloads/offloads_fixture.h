// Diagnostics nodes of adapters whose models really insert, check, filter
// and steer: a gigabit function and a switch host-interface function on a
// simulated machine, opened through the library's adapter list.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "../hapt_diag/hapt_diag_fixture.h"
#include "../switchhost/switchhost_fixture.h"
#include "dakt.h"
#include "dakt_offload.h"
#include "devices/gigabit/gigabit_device.h"
#include "devices/switchhost/switchhost_device.h"
#include "sim_machine.h"
#include "test_support.h"

namespace offloads_test {

constexpr uint8_t kBus = 4;
constexpr uint16_t kQ316 = 0x10C9;  // code 62
constexpr uint16_t kQ320 = 0x0436;  // code 64
constexpr uint32_t kOffloadsMask = 0x900000u;

class OffloadsTest : public hapt_diag::HaptDiagTest {
protected:
    DAKT_ADAPTER_NODE* OpenGigabit(uint16_t device_id, const std::string& keys = "") {
        Boot(hapt_diag::Gigabit(kBus, device_id, "mac=001b21a0c316 " + keys));
        VekSetDebugPrintMask(kOffloadsMask);
        node_ = Node(kBus, hapt_diag::kFullFlags);
        return node_;
    }
    DAKT_ADAPTER_NODE* OpenSwitchHost(const std::string& keys = "") {
        Boot(switchhost_test::SwitchLine(kBus, "mac=001b21a01410 msix-vectors=256 " + keys));
        VekSetDebugPrintMask(kOffloadsMask);
        node_ = Node(kBus, hapt_diag::kFullFlags);
        return node_;
    }
    sim::gigabit::GigabitDevice& Gigabit() { return Device(kBus); }
    sim::switchhost::SwitchHostDevice& SwitchHost() {
        sim::PciFunction* function = (*machine_)->pci->Find(0, kBus, 0, 0);
        return *dynamic_cast<sim::switchhost::SwitchHostDevice*>(function->model.get());
    }
    std::string Log() { return testing_support::DebugLog(**machine_); }
    bool Logged(const std::string& text) { return Log().find(text) != std::string::npos; }

    DAKT_ADAPTER_NODE* node_ = nullptr;
    DAKT_STOP stop_ = 0;
};

}  // namespace offloads_test
