// One gigabit diagnostics node on a simulated machine for the feature,
// alarm and manageability tests, with the model behind it at hand.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../hapt_diag/hapt_diag_fixture.h"
#include "dakt.h"
#include "dakt_private.h"
#include "devices/gigabit/gigabit_device.h"
#include "sim_machine.h"
#include "test_support.h"

namespace gigabit_selftests {

constexpr uint8_t kSelftestBus = 5;
constexpr uint16_t kQ410 = 0x1521;  // code 65
constexpr uint16_t kQ315 = 0x10A7;  // code 60
constexpr uint16_t kQ316 = 0x10C9;  // code 62
constexpr uint16_t kQ313 = 0x108C;  // code 30
constexpr uint16_t kQ401 = 0x1533;  // code 68

// The statuses the tests answer.
constexpr VEK_STATUS kOverheated = 0xC86B8019u;
constexpr VEK_STATUS kAlarmsWrong = 0xC86B8021u;
constexpr VEK_STATUS kPhyTestFailed = 0xC86B8011u;
constexpr VEK_STATUS kNotImplemented = 0xC86A0003u;
constexpr VEK_STATUS kNoLink = 0xC86A2008u;
constexpr VEK_STATUS kHostCommandFailed = 0xC86A201Cu;
constexpr VEK_STATUS kNotRmx = 0xC86B800Fu;
constexpr VEK_STATUS kNullRefused = 0xC86B800Eu;
constexpr VEK_STATUS kBistFailed = 0xC86B8010u;
constexpr VEK_STATUS kNotSupported = 0xC86B8014u;
constexpr VEK_STATUS kBreakerFailed = 0xC86B701Du;
constexpr VEK_STATUS kRegisterFailed = 0xC86B8001u;
constexpr VEK_STATUS kEepromFailed = 0xC86B8006u;
constexpr VEK_STATUS kUnconfigured = 0x486B7019u;
constexpr VEK_STATUS kShadowRamFailed = 0xC86B8023u;
constexpr VEK_STATUS kInterruptFailed = 0xC86B8002u;

// The Q314 with its zk PHY (PHY type 8).
inline const std::string kZkKeys = "family=q311 flash-nvm words=0x1a:0x0200,0x10:0x0010 phy-id=0x01410CB0";

class SelftestsTest : public hapt_diag::HaptDiagTest {
protected:
    // Boots the function; `before_open` sets the model up as the part
    // leaves the factory, before the library opens it.
    template <typename Setup>
    DAKT_ADAPTER_NODE* Open(uint16_t device_id, const std::string& keys, Setup before_open) {
        Boot(hapt_diag::Gigabit(kSelftestBus, device_id, "mac=001b21a00501 checksum " + keys));
        VekSetDebugPrintMask(0x900000);
        before_open(Model());
        node_ = Node(kSelftestBus, hapt_diag::kFullFlags | hapt_diag::kUtilityFlags);  // the NVM opened too
        return node_;
    }
    DAKT_ADAPTER_NODE* Open(uint16_t device_id, const std::string& keys) {
        return Open(device_id, keys, [](sim::gigabit::GigabitDevice&) {});
    }

    sim::gigabit::GigabitDevice& Model() { return Device(kSelftestBus); }
    std::string Log() { return testing_support::DebugLog(**machine_); }
    uint64_t Now() { return (*machine_)->clock.Now(); }

    DAKT_ADAPTER_NODE* node_ = nullptr;
};

}  // namespace gigabit_selftests
