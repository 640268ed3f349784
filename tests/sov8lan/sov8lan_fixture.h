// The integrated-LAN parts' NVM: the shared code on a pelk_hw of an opened
// hub-map gigabit adapter, whose flash controller sits in a flash window of
// its own (MAC types up to 24) or at 0xE000 of the register window (from 25).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/gigabit/gigabit_device.h"
#include "gigabit_opener.h"
#include "hapt_i.h"
#include "shared/pelk_hw.h"
#include "sim_machine.h"
#include "test_support.h"
#include "vek_base.h"

namespace sov8lan_test {

using sim::gigabit::Config;
using sim::gigabit::EepromKind;
using sim::gigabit::Family;
using sim::gigabit::GigabitDevice;
using sim::gigabit::WriteFault;

// Where the opener puts the first device's register BAR; the flash BAR of
// the parts that have one follows the register window.
constexpr uintptr_t kBase = 0xF0000000u;
constexpr uintptr_t kFlashBarAfterRegisters = 0x20000;
constexpr const char* kLogFile = "/var/log/kwlinux.log";

// A device ID of each MAC type the tests use.
constexpr uint16_t kSov8lan = 0x1049;  // type 19
constexpr uint16_t kSov9lan = 0x10BD;  // type 20
constexpr uint16_t kHoblan = 0x10EA;   // type 22
constexpr uint16_t kHobHbx = 0x153A;   // type 24
constexpr uint16_t kHobHby = 0x156F;   // type 25
constexpr uint16_t kHobGen5 = 0x15BB;  // type 26

// From type 25 the flash controller is part of the register window: the
// function has no flash BAR.
constexpr bool FlashInRegisterWindow(uint16_t device_id) { return device_id == kHobHby || device_id == kHobGen5; }

constexpr uint16_t kWords = 2048;
constexpr uint16_t kSignatureWord = 0x13;

// A whole bank image: a pattern from `seed`, the signature in word 0x13
// (valid: high byte bits 7-6 = 10b), both checksum-valid bits set, LED word
// 4 = 0x1234, and words 0x00-0x3F summing to 0xBABA.
inline std::vector<uint16_t> Image(uint16_t seed, bool valid = true) {
    std::vector<uint16_t> image(kWords);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint16_t>(seed + i * 0x0107);
    image[kSignatureWord] = static_cast<uint16_t>((valid ? 0x8000 : 0x0000) | (image[kSignatureWord] & 0x3FFF));
    image[0x03] |= 0x0001;
    image[0x19] |= 0x0040;
    image[0x04] = 0x1234;
    uint16_t sum = 0;
    for (size_t i = 0; i < 0x3F; ++i) sum = static_cast<uint16_t>(sum + image[i]);
    image[0x3F] = static_cast<uint16_t>(0xBABA - sum);
    return image;
}

inline uint16_t Sum(const std::vector<uint16_t>& words) {
    uint16_t sum = 0;
    for (size_t i = 0; i <= 0x3F; ++i) sum = static_cast<uint16_t>(sum + words[i]);
    return sum;
}

class HubNvmTest : public testing::Test {
protected:
    void SetUp() override {
        VekSetDebugPrintMask(0x40);
        machine_->state_directory = testing_support::TemporaryDirectory();
    }

    // A hub device with bank 0 holding `Image(0x1000)` and bank 1 erased
    // unless the caller's flash says otherwise.
    static Config HubConfig() {
        Config config;
        config.family = Family::kHub;
        config.eeprom = EepromKind::kNone;
        config.name = "hub0";
        config.hub_flash.banks[0] = Image(0x1000);
        config.hub_flash.bank_size_code = 1;  // 2048-word banks from type 25
        return config;
    }

    // Powers the device up (from the state directory when it holds the
    // flash) behind a PCI function of its own, opens it for its NVM as a
    // run that may change it does, and sets the NVM up for the device ID on
    // a pelk_hw of that adapter. The previous device, if any, is powered
    // off and taken away first.
    void Install(uint16_t device_id, Config config = HubConfig()) {
        opener_.Unplug(*machine_);
        device_ = nullptr;
        config_ = config;
        auto device = std::make_unique<GigabitDevice>(std::move(config));
        std::string flash_bar;
        if (!FlashInRegisterWindow(device_id)) {
            char text[64];
            std::snprintf(text, sizeof(text), "bar1=mem:0x%08llx:4K",
                          static_cast<unsigned long long>(opener_.NextRegisterBase(kBase) + kFlashBarAfterRegisters));
            flash_bar = text;
        }
        VEK_ADAPTER_HANDLE adapter = opener_.Open(*machine_, std::move(device), device_id, kBase,
                                                  VEK_INIT_NVM | VEK_INIT_FLASH | VEK_INIT_NVM_CHANGE, &device_,
                                                  flash_bar);
        ASSERT_NE(adapter, nullptr);
        testing_support::SharedCodeOn(adapter, device_id, &hw_);
        // The flash window module 0 mapped for a part that has one; from
        // type 25 the shared code finds the controller itself.
        if (!FlashInRegisterWindow(device_id)) {
            hw_.flash_base = VekHaptHw(adapter)->flash_base;
            ASSERT_NE(hw_.flash_base, nullptr);
        }
        ASSERT_EQ(pelk_setup_init_funcs(&hw_, false), 0);
        ASSERT_EQ(pelk_init_nvm_params_sov8lan(&hw_), 0);
    }

    // The next run on the same machine: what the flash holds.
    void PowerCycle() {
        const uint16_t device_id = hw_.device_id;
        Config config = config_;
        Install(device_id, config);
    }

    // One bank as the flash holds it.
    std::vector<uint16_t> Bank(unsigned bank) const {
        std::vector<uint16_t> words(kWords);
        const uint32_t start = device_->BankStart(bank);
        for (uint32_t i = 0; i < kWords; ++i) words[i] = device_->FlashWord(start + 2 * i);
        return words;
    }

    // The NVM as the shared code reads it.
    std::vector<uint16_t> ReadAll() {
        std::vector<uint16_t> words(kWords);
        EXPECT_EQ(pelk_read_nvm(&hw_, 0, kWords, words.data()), 0);
        return words;
    }

    uint32_t ValidBank() {
        uint32_t bank = 7;
        EXPECT_EQ(pelk_valid_nvm_bank_detect_sov8lan(&hw_, &bank), 0);
        return bank;
    }

    // Messages without a newline wait in the log's line buffer: one empty
    // line pushes them out first.
    bool Logged(const std::string& text) {
        VekMaskedDebugPrint(0xFFFFFFFFu, "\n");
        return machine_->vfs.ReadFile(kLogFile).find(text) != std::string::npos;
    }

    testing_support::ScopedMachine machine_;
    testing_support::GigabitOpener opener_;  // closed before the machine goes
    GigabitDevice* device_ = nullptr;        // the opened function's model
    Config config_;
    pelk_hw hw_{};
};

}  // namespace sov8lan_test
