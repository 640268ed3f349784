// 10-gigabit adapters opened through the real entry point, with the pieces
// beside the MAC that the firmware and the external PHYs own: the Q503EM_a's
// NVM sections, the firmware's host interface and a flash PHY on the MDIO bus.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../module3/module3_fixture.h"
#include "devices/phy/nvr_phy.h"
#include "vek_flash.h"
#include "vek_phynvm.h"
#include "vek_private.h"

namespace tengigabit_features_test {

using module3_test::kOpenEeprom;
using module3_test::kQ351;
using module3_test::kQ502;
using sim::phy::NvrPhy;
using sim::phy::NvrPhyConfig;

constexpr uint16_t kQ503 = 0x1563;
constexpr uint16_t kQ503EmA = 0x15CA;
constexpr uint16_t kAquantiaEmX = 0x15AD;  // Q503EM_x with the external flash PHY
constexpr uint16_t kAquantiaEmA = 0x15C8;  // Q503EM_a with the external flash PHY
constexpr uint32_t kPhyAddress = 1;

// Progress reports of the last operation.
inline std::vector<uint8_t> g_progress;
inline void RecordProgress(uint8_t percent) { g_progress.push_back(percent); }

// The flash PHY as the MDIO bus reaches it, with a look at every register
// write before the PHY takes it (a test plays the firmware or records the
// NVR data words this way).
class WatchedPhy : public sim::phy::MdioDevice {
public:
    explicit WatchedPhy(NvrPhy& phy) : phy_(phy) {}
    uint16_t Read(uint32_t mmd, uint32_t reg, uint64_t now) override { return phy_.Read(mmd, reg, now); }
    void Write(uint32_t mmd, uint32_t reg, uint16_t value, uint64_t now) override {
        if (on_write) on_write(mmd, reg, value);
        phy_.Write(mmd, reg, value, now);
    }
    std::function<void(uint32_t, uint32_t, uint16_t)> on_write;

private:
    NvrPhy& phy_;
};

class FeaturesTest : public module3_test::Module3Test {
protected:
    void SetUp() override { g_progress.clear(); }

    // The function at bus 3 (a 256 KB register BAR, as the Q503 maps want),
    // its NVM holding `words` besides a MAC address and a valid checksum,
    // opened with the EEPROM flag; with `flash_phy` the board carries a flash
    // PHY on its MDIO bus, which the opening finds.
    void OpenDevice(uint16_t device_id, const std::string& words = "", uint32_t flags = kOpenEeprom,
                    bool flash_phy = false) {
        std::string image = "mac=001b21000e00";
        if (!words.empty()) image += " words=" + words;
        image += " checksum";
        char line[400];
        std::snprintf(line, sizeof(line),
                      "pci 0000:03:00.0 id=8086:%04x subsystem=8086:0000 class=020000 rev=1 bar0=mem:0xf0300000:256K "
                      "bar2=mem:0xf0380000:16K bar4=io:0xe060:32 caps=0x01,0x05,0x10 express model=tengigabit %s\n",
                      device_id, image.c_str());
        Boot(line);
        if (flash_phy) AttachFlashPhy();
        ASSERT_EQ(Open(3, flags), VEK_SUCCESS);
        VekSetDebugPrintMask(0x000C0180);  // feature, flash and PHY messages
    }

    // Releases the adapter and leaves the machine, for a table of cases that
    // boots one machine per case.
    void EndMachine() {
        phy_.reset();
        watched_.reset();
        if (handle_ != nullptr) VekReleaseAdapter(handle_);
        handle_ = nullptr;
        VekExitOs();
        machine_.reset();
    }

    // A flash PHY with a 512 KB flash at MDIO address 1, identified as an
    // external copper PHY.
    void AttachFlashPhy() {
        NvrPhyConfig config;
        config.flash.jedec[0] = 0xEF;
        config.flash.jedec[1] = 0x40;
        config.flash.jedec[2] = 0x13;
        config.flash.size = 0x80000;
        config.flash.page_program_ns = 30'000;
        phy_ = std::make_unique<NvrPhy>(config);
        phy_->Write(1, 2, 0x0154, 0);
        phy_->Write(1, 3, 0x0240, 0);
        watched_ = std::make_unique<WatchedPhy>(*phy_);
        Device().mdio_devices[kPhyAddress] = watched_.get();
    }

    // The adapter with its flash PHY.
    NvrPhy& OpenWithFlashPhy(uint16_t device_id) {
        OpenDevice(device_id, "", kOpenEeprom, true);
        EXPECT_EQ(VekGetPhyAddress(handle_), kPhyAddress);
        return *phy_;
    }

    static std::vector<uint8_t> Pattern(size_t count, uint8_t seed = 0x11) {
        std::vector<uint8_t> bytes(count);
        for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
        return bytes;
    }

    uint16_t NvmWord(uint32_t word) {
        uint16_t value = 0xA5A5;
        EXPECT_EQ(VekReadEeprom16(handle_, word, &value), VEK_SUCCESS);
        return value;
    }

    size_t HostCommands(uint8_t code) {
        size_t count = 0;
        for (const auto& block : Device().host_commands) count += (block[0] & 0xFF) == code ? 1 : 0;
        return count;
    }

    std::unique_ptr<NvrPhy> phy_;
    std::unique_ptr<WatchedPhy> watched_;
};

}  // namespace tengigabit_features_test
