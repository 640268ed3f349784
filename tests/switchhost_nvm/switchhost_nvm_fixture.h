// The switch host-interface flash and NVM on a simulated machine: a PF with
// BAR4 access whose switch carries an SPI flash, opened with the flash
// identified.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "../switchhost/switchhost_fixture.h"
#include "devices/flash/spi_flash.h"
#include "vek_flash.h"

namespace switchhost_nvm_test {

using sim::switchhost::SwitchHostDevice;

constexpr uint32_t kOpenFlash = 0x40000000u;
constexpr uint32_t kOpenWithoutFlash = 0x20000000u;
constexpr uint8_t kPortMac[6] = {0x00, 0x1B, 0x21, 0xA0, 0x14, 0x10};

class SwitchNvmTest : public switchhost_test::SwitchHostTest {
protected:
    // One PF on bus 1 with BAR4 access, the MAC above and `keys`.
    void OpenFlash(const std::string& keys, uint32_t flags = kOpenFlash, uint32_t debug_mask = 0) {
        StartMachine(switchhost_test::SwitchLine(1, "bar4-access mac=001b21a01410 " + keys), 0, debug_mask);
        ASSERT_EQ(Open(1, flags), VEK_SUCCESS);
    }

    sim::flash::SpiFlash& Chip() { return *Device().flash(); }
    std::vector<uint8_t>& Array() { return Chip().contents(); }

    // The SPI transactions from `first` on that carried data, and those that
    // sent a header.
    std::vector<SwitchHostDevice::SpiTransaction> Transactions(size_t first = 0) {
        const auto& all = Device().spi_transactions;
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
    }

    // A byte pattern with every byte non-zero and unlike its neighbours.
    static std::vector<uint8_t> Pattern(size_t length, uint8_t seed = 0x31) {
        std::vector<uint8_t> bytes(length);
        for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(1 + (seed + i * 13) % 251);
        return bytes;
    }
};

}  // namespace switchhost_nvm_test
