// A gigabit diagnostics node opened as the utility opens it, with
// parameters for the family's loopback tests: frames of distinct bytes,
// every one compared, and a stop flag.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "../hapt_diag/hapt_diag_fixture.h"
#include "dakt.h"
#include "dakt_private.h"
#include "devices/gigabit/gigabit_device.h"
#include "test_support.h"
#include "vek_device.h"

namespace hapt_loopback {

using hapt_diag::kFullFlags;
using hapt_diag::kUtilityFlags;

constexpr uint8_t kBus = 3;
constexpr uint16_t kQ315 = 0x10A7;  // code 60
constexpr uint16_t kQ316 = 0x10C9;  // code 62
constexpr uint32_t kReceiveControl = 0x0100;

// How often `part` stands in `text`.
inline int Occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class HaptLoopbackTest : public hapt_diag::HaptDiagTest {
protected:
    void TearDown() override {
        if (parameters_ != nullptr) _VekFreeMemory(parameters_, "test", __LINE__);
        parameters_ = nullptr;
        HaptDiagTest::TearDown();
    }

    // Boots one gigabit function at kBus with the keys and opens its node.
    DAKT_ADAPTER_NODE* Open(uint16_t device_id, const std::string& keys = "", uint32_t flags = kFullFlags) {
        Boot(hapt_diag::Gigabit(kBus, device_id, "mac=001b21a00301 checksum " + keys));
        VekSetDebugPrintMask(0x900000);
        node_ = Node(kBus, flags);
        if (parameters_ == nullptr) parameters_ = DaktAllocateTxrxParameters(1);
        parameters_->PacketsToSend = 40;
        parameters_->PacketSize = 1000;
        parameters_->PacketFormat = 0xFF020001u;
        parameters_->VerifyReceiveData = 1;
        parameters_->PacketVerifyPercentage = 100;
        parameters_->ClearStatsCounts = 1;
        parameters_->DiagTestMaxMissingPackets = 1000;
        stop_ = 0;
        return node_;
    }

    sim::gigabit::GigabitDevice& Model() { return Device(kBus); }
    std::string Log() { return testing_support::DebugLog(**machine_); }

    DAKT_ADAPTER_NODE* node_ = nullptr;
    DAKT_TXRX_PARAMETERS* parameters_ = nullptr;
    DAKT_STOP stop_ = 0;
};

}  // namespace hapt_loopback
