// Diagnostics nodes of adapters whose models really insert, check, filter
// and steer: a gigabit function and a switch host-interface function on a
// simulated machine, opened through the library's adapter list.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../hapt_diag/hapt_diag_fixture.h"
#include "../switchhost/switchhost_fixture.h"
#include "dakt.h"
#include "dakt_private.h"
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
    // Test parameters: the library's defaults, `frames` frames a pass.
    DAKT_TXRX_PARAMETERS* Parameters(uint64_t frames, uint32_t offloads) {
        if (parameters_ == nullptr) parameters_ = DaktAllocateTxrxParameters(1);
        parameters_->PacketsToSend = frames;
        parameters_->EnableOffloads = offloads;
        parameters_->PacketSize = 300;
        return parameters_;
    }
    void TearDown() override {
        if (parameters_ != nullptr) _VekFreeMemory(parameters_, "test", __LINE__);
        parameters_ = nullptr;
        HaptDiagTest::TearDown();
    }
    // Frames the port takes as arriving ahead of the next frame it sends.
    void ArriveAhead(const std::vector<uint8_t>& frame) { Gigabit().port().foreign_ahead.push_back(frame); }
    std::string Log() { return testing_support::DebugLog(**machine_); }
    bool Logged(const std::string& text) { return Log().find(text) != std::string::npos; }

    DAKT_ADAPTER_NODE* node_ = nullptr;
    DAKT_STOP stop_ = 0;
    DAKT_TXRX_PARAMETERS* parameters_ = nullptr;
};

}  // namespace offloads_test
