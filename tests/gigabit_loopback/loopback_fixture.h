// Gigabit adapters taken through ResetLink into and out of the loopback
// modes, with the link state, the statistics and the PHY read back, over
// the device model's data path.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "../gigabit_txrx/txrx_fixture.h"
#include "devices/ring/frame_port.h"

namespace gigabit_loopback_test {

using gigabit_txrx_test::kQ316;
using gigabit_txrx_test::kRctl;
using sim::gigabit::GigabitDevice;

constexpr VEK_STATUS kNoLink = 0xC86A2008u;
constexpr uint32_t kCtrl = 0x0000;
constexpr uint32_t kStatus = 0x0008;
constexpr uint32_t kIcr = 0x00C0;
constexpr uint32_t kLedControl = 0x0E00;
constexpr uint16_t kQ320Fpga = 0xF0E2;  // code 64, an FPGA build
constexpr uint16_t kQ406 = 0x15F2;      // code 70
constexpr uint16_t kQ411 = 0x1F45;      // code 67
constexpr uint16_t kQ410 = 0x1521;      // code 65

inline VEK_LINK_SETTINGS Settings(uint32_t loopback, uint32_t forced = 0xFFFF, BOOLEAN autoneg = TRUE) {
    VEK_LINK_SETTINGS settings = {};
    settings.Size = 36;
    settings.AutoNegEnabled = autoneg;
    settings.AutoNegAdvertisedSpeedDuplex = 0x2F;
    settings.ForcedSpeedDuplex = forced;
    settings.LoopbackMode = loopback;
    return settings;
}

class LoopbackTest : public gigabit_txrx_test::TxRxTest {
protected:
    // ResetLink with `settings`, the link state it read into `state_`.
    VEK_STATUS ResetLink(VEK_LINK_SETTINGS& settings) {
        state_ = {};
        state_.Size = 36;
        return VekResetLink(handle_, &settings, reinterpret_cast<VEK_LINK_SETTINGS*>(&state_));
    }
    uint32_t StoredMode() { return VekHaptInterface(handle_)->LoopbackMode; }
    uint16_t PhyControl() { return Model().phy().Peek(0); }

    // A frame sent on queue 0 comes back on receive queue 0.
    bool FrameComesBack(uint8_t seed = 5) {
        std::vector<uint8_t> frame = Frame(64, seed);
        if (VekTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), 64, 0, nullptr) != VEK_SUCCESS) return false;
        const Received got = Receive();
        return got.status == VEK_SUCCESS && got.data == frame;
    }

    // Register accesses of the model while `step` runs.
    template <typename Step>
    GigabitDevice::AccessLog AccessesDuring(Step step) {
        GigabitDevice& model = Model();
        model.accesses.clear();
        model.log_accesses = true;
        step();
        model.log_accesses = false;
        return model.accesses;
    }
    static size_t Count(const GigabitDevice::AccessLog& accesses, uint32_t offset, bool write) {
        size_t count = 0;
        for (const GigabitDevice::Access& access : accesses) count += access.offset == offset && access.write == write;
        return count;
    }

    VEK_LINK_STATE state_ = {};
};

}  // namespace gigabit_loopback_test
