// A gigabit device on a simulated machine, opened through the library, and a
// pelk_hw on the opened adapter.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/gigabit/gigabit_device.h"
#include "gigabit_opener.h"
#include "shared/pelk_hw.h"
#include "test_support.h"
#include "vek_base.h"

namespace gigabit_test {

using sim::gigabit::Config;
using sim::gigabit::EepromKind;
using sim::gigabit::Family;
using sim::gigabit::GigabitDevice;
using sim::gigabit::Media;

constexpr uintptr_t kBase = 0xFE000000u;

// Words 0..count-1 with a recognisable pattern.
inline std::vector<uint16_t> PatternImage(size_t count) {
    std::vector<uint16_t> image(count);
    for (size_t i = 0; i < count; ++i) image[i] = static_cast<uint16_t>(0x1000 + i * 0x0101);
    return image;
}

class GigabitTest : public testing::Test {
protected:
    void SetUp() override {
        // Shared-code diagnostics go to the machine's fixed log.
        VekSetDebugPrintMask(0x40);
    }

    // Installs a device behind a function with the device ID, opens it (with
    // consent to NVM changes, nothing else set up) and sets the structure up
    // on the adapter, without the per-type parameter pass. An install inside
    // a test places one more function on the next bus.
    void Install(Config config, uint16_t device_id = 0x10C9) {
        const VEK_ADAPTER_HANDLE adapter =
            opener_.Open(*machine_, std::make_unique<GigabitDevice>(std::move(config)), device_id, kBase,
                         VEK_INIT_NVM_CHANGE, &device_);
        ASSERT_NE(adapter, nullptr);
        SetUpOn(adapter, device_id, &hw_, false);
    }

    // A fresh structure on an opened adapter, set up for the device ID.
    static void SetUpOn(VEK_ADAPTER_HANDLE adapter, uint16_t device_id, pelk_hw* hw, bool init_device) {
        testing_support::SharedCodeOn(adapter, device_id, hw);
        ASSERT_EQ(pelk_setup_init_funcs(hw, init_device), 0);
    }

    // The NVM operations a family with a bit-banged EEPROM would install.
    void UseSpi(uint16_t word_size, uint16_t address_bits, uint16_t page_size = 32) {
        hw_.nvm.type = pelk_nvm_eeprom_spi;
        hw_.nvm.word_size = word_size;
        hw_.nvm.opcode_bits = 8;
        hw_.nvm.address_bits = address_bits;
        hw_.nvm.page_size = page_size;
        hw_.nvm.delay_usec = 1;
        hw_.nvm.write_delay_ms = 10;
        UseGenericNvmOps(pelk_read_nvm_spi, pelk_write_nvm_spi);
    }

    void UseMicrowire(uint16_t word_size, uint16_t address_bits) {
        hw_.nvm.type = pelk_nvm_eeprom_microwire;
        hw_.nvm.word_size = word_size;
        hw_.nvm.opcode_bits = 3;
        hw_.nvm.address_bits = address_bits;
        hw_.nvm.delay_usec = 50;
        UseGenericNvmOps(pelk_read_nvm_microwire, pelk_write_nvm_microwire);
    }

    void UseEerd(uint16_t word_size) {
        hw_.nvm.type = pelk_nvm_eeprom_spi;
        hw_.nvm.word_size = word_size;
        UseGenericNvmOps(pelk_read_nvm_eerd, nullptr);
    }

    void UseGenericNvmOps(int32_t (*read)(pelk_hw*, uint16_t, uint16_t, uint16_t*),
                          int32_t (*write)(pelk_hw*, uint16_t, uint16_t, uint16_t*)) {
        hw_.nvm.ops.read = read;
        hw_.nvm.ops.write = write;
        hw_.nvm.ops.acquire = pelk_acquire_nvm_generic;
        hw_.nvm.ops.release = pelk_release_nvm_generic;
        hw_.nvm.ops.validate = pelk_validate_nvm_checksum_generic;
        hw_.nvm.ops.update = pelk_update_nvm_checksum_generic;
    }

    // The copper PHY behind MDIC as the PHY layer reaches it.
    void UseMdicPhy() {
        hw_.phy.addr = device_->config().phy_address;
        hw_.phy.ops.read_reg = pelk_read_phy_reg_mdic;
        hw_.phy.ops.write_reg = pelk_write_phy_reg_mdic;
    }

    std::string Log() { return testing_support::DebugLog(*machine_); }
    bool Logged(const std::string& text) { return testing_support::Logged(*machine_, text); }
    // What was logged after a mark taken with Log().size().
    std::string LogSince(size_t mark) {
        const std::string log = Log();
        return mark < log.size() ? log.substr(mark) : std::string();
    }

    uint64_t Now() { return machine_->clock.Now(); }

    testing_support::ScopedMachine machine_;
    testing_support::GigabitOpener opener_;  // closed before the machine goes
    GigabitDevice* device_ = nullptr;        // the opened function's model
    pelk_hw hw_{};
};

}  // namespace gigabit_test
