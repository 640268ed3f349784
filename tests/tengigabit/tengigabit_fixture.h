// A 10-gigabit device model on a simulated machine, opened as an adapter of a
// test family whose register slots reach the model's window, and a varn_hw
// whose adapter back-pointer is that adapter: the shared code reaches the
// model only through the core's register services, as it does in a module.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/tengigabit/tengigabit_device.h"
#include "fake_family.h"
#include "sim_pci.h"
#include "shared/varn_hw.h"
#include "test_support.h"
#include "vek_base.h"
#include "vek_device.h"
#include "vek_os.h"

namespace tengigabit_test {

using sim::tengigabit::Config;
using sim::tengigabit::RegisterMap;
using sim::tengigabit::TengigabitDevice;

constexpr uintptr_t kBase = 0xFE000000u;
constexpr uint32_t kModule = 3;
// A function no product module drives, so only the test family claims it.
constexpr uint16_t kUnclaimedDeviceId = 0x1085;

inline volatile uint8_t* Window() { return reinterpret_cast<volatile uint8_t*>(kBase); }

inline VEK_STATUS ReadWindow(VEK_ADAPTER_HANDLE, uint32_t offset, uint32_t* value) {
    *value = VekReadRegister32(Window() + offset);
    return VEK_SUCCESS;
}

inline VEK_STATUS WriteWindow(VEK_ADAPTER_HANDLE, uint32_t offset, uint32_t value) {
    return VekWriteRegister32(Window() + offset, value) ? VEK_SUCCESS : VEK_IO_FAILURE;
}

// The register map of a Q503-family device ID, as the shared code types it.
inline RegisterMap Q503MapOf(uint16_t device_id) {
    varn_hw probe = {};
    probe.vendor_id = 0x8086;
    probe.device_id = device_id;
    EXPECT_EQ(varn_set_mac_type(&probe), 0) << "device 0x" << std::hex << device_id;
    return probe.mac.type == varn_mac_q503      ? RegisterMap::kQ503
           : probe.mac.type == varn_mac_q503em_x ? RegisterMap::kQ503EmX
                                                 : RegisterMap::kQ503EmA;
}

// Words with a recognisable pattern.
inline std::vector<uint16_t> PatternImage(size_t count, uint16_t seed = 0x1000) {
    std::vector<uint16_t> image(count);
    for (size_t i = 0; i < count; ++i) image[i] = static_cast<uint16_t>(seed + i * 0x0101);
    return image;
}

class TengigabitTest : public testing::Test {
protected:
    void TearDown() override { testing_support::ReleaseOpenAdapters(); }

    void SetUp() override {
        VekSetDebugPrintMask(VARN_DEBUG_SHARED);
        ASSERT_EQ(VekInitializeOsEx(1), VEK_SUCCESS);
    }

    // Puts the model on the machine and opens it through the test family.
    // The adapter's registers are the window at kBase: the model's, unless
    // it is placed elsewhere (a VF's window then takes kBase).
    void Install(Config config, uint16_t device_id = 0x10FB, uintptr_t device_base = kBase) {
        // A test may install several devices in turn, one at a time.
        if (handle_ != nullptr) VekReleaseAdapter(handle_);
        handle_ = nullptr;
        device_.reset();
        device_ = std::make_unique<TengigabitDevice>(std::move(config));
        device_->Attach(*machine_, device_base);
        if (machine_->pci->Find(0, 4, 0, 0) == nullptr) {
            sim::PciAddress address;
            address.bus = 4;
            sim::PciFunction& function = machine_->pci->Add(address);
            function.SetIds(0x8086, kUnclaimedDeviceId, 0x8086, 0x0001, 0x01);
            function.SetClass(0x020000);
            function.SetBar(0, sim::BarKind::Memory32, 0xC0000000u, 0x1000);
            machine_->pci->Refresh(function);
        }
        // The device answers its own configuration words.
        sim::PciFunction* function = machine_->pci->Find(0, 4, 0, 0);
        function->config_read = [this, function](unsigned offset, unsigned width, uint32_t* value) {
            return device_ != nullptr && device_->ConfigRead(offset, width, function->config, value);
        };
        VEK_DEVICE_LOCATION location = {};
        location.Bus = 4;
        testing_support::FakeFamily& family = testing_support::InstallFakeFamily(kModule);
        family.claimed.push_back(location);
        family.fill = [](VEK_ADAPTER_STRUCTURE* adapter) {
            adapter->Functions.ReadMacRegister32 = ReadWindow;
            adapter->Functions.WriteMacRegister32 = WriteWindow;
        };
        ASSERT_EQ(VekInitializeAdapter(location, nullptr, &handle_, 0), VEK_SUCCESS);
        std::memset(&hw_, 0, sizeof(hw_));
        hw_.register_base = Window();
        hw_.adapter = handle_;
        hw_.vendor_id = 0x8086;
        hw_.device_id = device_id;
        ASSERT_EQ(varn_set_mac_type(&hw_), 0);
        UseGenericSemaphores();
    }

    void InstallNvm(uint32_t words, std::vector<uint16_t> image, unsigned address_bits = 0, unsigned page_bytes = 32) {
        Config config;
        config.nvm_words = words;
        config.nvm_image = std::move(image);
        config.address_bits = address_bits;
        config.spi_page_bytes = page_bytes;
        Install(std::move(config));
    }

    // What the generic set-up of a MAC type with a bit-banged EEPROM installs.
    void UseGenericSemaphores() {
        hw_.mac.ops.acquire_swfw_sync = varn_acquire_swfw_sync;
        hw_.mac.ops.release_swfw_sync = varn_release_swfw_sync;
    }

    void UseBitBang() {
        varn_eeprom_operations& ops = hw_.eeprom.ops;
        ops.init_params = varn_init_eeprom_params_generic;
        ops.read = varn_read_eeprom_bit_bang_generic;
        ops.read_buffer = varn_read_eeprom_buffer_bit_bang_generic;
        ops.write = varn_write_eeprom_generic;
        ops.write_buffer = varn_write_eeprom_buffer_bit_bang_generic;
        UseGenericChecksumAndBlocks();
    }

    // The EEPROM read and write registers.
    void UseRegisters() {
        varn_eeprom_operations& ops = hw_.eeprom.ops;
        ops.init_params = varn_init_eeprom_params_generic;
        ops.read = varn_read_eerd_generic;
        ops.read_buffer = varn_read_eerd_buffer_generic;
        ops.write = varn_write_eewr_generic;
        ops.write_buffer = varn_write_eewr_buffer_generic;
        UseGenericChecksumAndBlocks();
    }

    void UseGenericChecksumAndBlocks() {
        varn_eeprom_operations& ops = hw_.eeprom.ops;
        ops.validate_checksum = varn_validate_eeprom_checksum_generic;
        ops.update_checksum = varn_update_eeprom_checksum_generic;
        ops.calc_checksum = varn_calc_eeprom_checksum_generic;
        ops.get_protected_block_size = varn_get_protected_block_size_generic;
        ops.read_protected_blocks = varn_read_protected_blocks_generic;
        ops.write_protected_blocks = varn_write_protected_blocks_generic;
    }

    // A device of the given ID with the generic operation tables and the
    // sizes and link operations a per-MAC initialiser would give it.
    void InstallGeneric(uint16_t device_id, Config config = {}) {
        varn_hw probe = {};
        probe.vendor_id = 0x8086;
        probe.device_id = device_id;
        (void)varn_set_mac_type(&probe);
        if (probe.mvals == varn_mvals_q503em_a) config.map = RegisterMap::kQ503EmA;
        Install(std::move(config), device_id);
        ASSERT_EQ(varn_init_ops_generic(&hw_), 0);
        hw_.mac.num_rar_entries = 128;
        hw_.mac.mcft_size = 128;
        hw_.mac.vft_size = 128;
        hw_.mac.max_tx_queues = 128;
        hw_.mac.max_rx_queues = 128;
        hw_.mac.rx_pb_size = 512;
        hw_.mac.max_link_up_time = 90;
        hw_.mac.ops.check_link = varn_check_mac_link_generic;
        hw_.mac.ops.set_quplex = varn_set_quplex_generic;
        hw_.mac.ops.clear_quplex = varn_clear_quplex_generic;
        hw_.mac.ops.get_device_caps = varn_get_device_caps_generic;
    }

    size_t Occurrences(const std::string& text) {
        const std::string log = Log();
        size_t count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    }

    std::vector<uint16_t> DeviceWords(uint32_t first, uint32_t count) {
        std::vector<uint16_t> words;
        for (uint32_t i = 0; i < count; ++i) words.push_back(device_->nvm().Word(first + i));
        return words;
    }

    uint32_t Reads(uint32_t offset) { return device_->counters.reads[offset]; }
    uint32_t Writes(uint32_t offset) { return device_->counters.writes[offset]; }

    std::string Log() { return testing_support::DebugLog(*machine_); }
    bool Logged(const std::string& text) { return testing_support::Logged(*machine_, text); }
    uint64_t Now() { return machine_->clock.Now(); }

    testing_support::ScopedMachine machine_;
    std::unique_ptr<TengigabitDevice> device_;
    VEK_ADAPTER_HANDLE handle_ = nullptr;
    varn_hw hw_{};
};

}  // namespace tengigabit_test
