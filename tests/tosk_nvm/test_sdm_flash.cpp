// The second MAC generation's flash through the SPI controller.
#include "nvm_fixture.h"
#include "tosk_flash.h"
#include "tosk_sdm_flash.h"

namespace tosk_nvm_test {
namespace {

// Drives the flash of MAC type 0x50003 through a simulated SPI controller, covering size probing,
// dword transfers, sector rewrites and erases. OpenSecond fills a flash of the requested size with
// a pattern and sets the MAC type and device id once the adapter is open. SpiReads rebuilds the
// read offsets from the device's register log, so a test that wants only its own reads clears that
// log first. The other tests compare chip contents and status codes directly.
class SdmFlash : public NvmTest {
protected:
    void OpenSecond(uint32_t flash_bytes) {
        Config config;
        config.flash.resize(flash_bytes);
        for (uint32_t i = 0; i < flash_bytes; ++i) config.flash[i] = static_cast<uint8_t>(i * 13);
        config.flash_bar_config = 5u << 6;  // a 2 MB BAR window, not exposed
        Open(config);
        handle_->MacType = 0x50003;
        handle_->DeviceId = 0x37D0;
    }
    // Offsets the SPI controller was asked to read, in order.
    std::vector<uint32_t> SpiReads() {
        std::vector<uint32_t> offsets;
        uint32_t offset = 0;
        for (const auto& [reg, value] : device_->writes) {
            // The offset register is written before the command register, so the latest offset is
            // remembered and paired with the command that follows. Commands with bit 0x40000000
            // set are left out.
            if (reg == 0xB70F8) offset = value;
            if (reg == 0xB7020 && (value & 0x40000000u) == 0) offsets.push_back(offset);
        }
        return offsets;
    }
};

TEST_F(SdmFlash, ABlankFlashIsSizedByProbing) {
    OpenSecond(0x200000);
    // Blank mode is set by hand after opening, to send the identification down the probing path.
    hw()->nvm.blank_nvm_mode = 1;
    device_->writes.clear();
    ASSERT_EQ(_VekToskMapAndIdFlash(handle_), VEK_SUCCESS);
    EXPECT_EQ(handle_->FlashInfo.FlashChipSize, 0x200000u);
    EXPECT_EQ(handle_->FlashInfo.FlashSize, 0x200000u);
    EXPECT_EQ(handle_->FlashInfo.FlashId, VEK_TOSK_FLASH_ID_HIDDEN);
    const std::vector<uint32_t> probes = SpiReads();
    // Eleven probes fit a halving search that narrows 0x800000 to a gap of 0x1000. Offsets
    // 0x400000 and 0x200000 lie past the end and fail, 0x100000 answers, so the search climbs
    // again to 0x180000 and on towards 0x200000.
    ASSERT_EQ(probes.size(), 11u);
    const uint32_t expected[] = {0x400000, 0x200000, 0x100000, 0x180000};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(probes[i], expected[i]) << i;
    EXPECT_TRUE(Logged("read using SPI controller"));
}

TEST_F(SdmFlash, ASilentFlashSizesToNothing) {
    OpenSecond(0);
    // The nonzero start value proves that the zero comes from the call. A flash that answers no
    // read counts as size 0, not as an error.
    uint32_t size = 1;
    EXPECT_EQ(_VekSdmDiscoverFlashSize(handle_, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 0u);
}

TEST_F(SdmFlash, DwordsGoBothWaysAndCountsStayWholeDwords) {
    OpenSecond(0x10000);
    // The range is erased first because programming can only clear bits.
    device_->chip()->Erase(0x2000, 4096);
    uint8_t data[64];
    for (uint8_t i = 0; i < 64; ++i) data[i] = i;
    ASSERT_EQ(_VekSdmSpiWriteFlash(handle_, 0x2000, data, 64), VEK_SUCCESS);
    uint8_t back[64] = {};
    ASSERT_EQ(_VekSdmSpiReadFlash(handle_, 0x2000, back, 64), VEK_SUCCESS);
    EXPECT_EQ(std::memcmp(back, data, 64), 0);
    // 0, 3, 6 and 65 are empty or not whole dwords; 68 and 260 are whole dwords but exceed the
    // 64-byte limit. 260 would also look like 4 if the count were cut to eight bits. The buffers
    // hold just 64 bytes, so the refusal must come before data moves.
    for (uint32_t count : {0u, 3u, 6u, 65u, 68u, 260u}) {
        EXPECT_EQ(_VekSdmSpiReadFlash(handle_, 0, back, count), 1u) << count;
        EXPECT_EQ(_VekSdmSpiWriteFlash(handle_, 0, data, count), 1u) << count;
    }
    uint8_t byte = 0;
    ASSERT_EQ(_VekSdmSpiReadFlash8(handle_, 0x2003, &byte), VEK_SUCCESS);
    EXPECT_EQ(byte, 3);
    // The thin forms: a dword read keeping its low half, a dword write.
    uint16_t half = 0;
    ASSERT_EQ(_VekSdmSpiReadFlash16(handle_, 0x2006, &half), VEK_SUCCESS);
    // Bytes 6 and 7 of the data just written combine low byte first into 0x0706.
    EXPECT_EQ(half, 0x0706);
    device_->chip()->Erase(0x3000, 4096);
    ASSERT_EQ(_VekSdmSpiWriteFlash32(handle_, 0x3004, 0x1A2B3C4Du), VEK_SUCCESS);
    const std::vector<uint8_t>& chip = device_->chip()->contents();
    EXPECT_EQ(chip[0x3004], 0x4D);
    EXPECT_EQ(chip[0x3005], 0x3C);
    EXPECT_EQ(chip[0x3006], 0x2B);
    EXPECT_EQ(chip[0x3007], 0x1A);
    // The byte after the dword must still be erased, so exactly four bytes were written.
    EXPECT_EQ(chip[0x3008], 0xFF);
    // Past the flash the controller reports an error.
    EXPECT_EQ(_VekSdmSpiReadFlash8(handle_, 0x10000, &byte), VEK_FLASH_READ_FAILED);
    // A controller that stays busy gives a different status from a read it rejects.
    device_->spi.busy_forever = true;
    EXPECT_EQ(_VekSdmSpiReadFlash8(handle_, 0, &byte), VEK_TOSK_RESOURCE_UNAVAILABLE);
}

TEST_F(SdmFlash, ASectorIsErasedAndRewrittenInSixtyFourBytePieces) {
    OpenSecond(0x10000);
    // The erase bounds depend on this size, which the hook below hands out: 0x10000 bytes make
    // sixteen sectors, 0 to 0xF, so sector 0x10 is refused further down.
    handle_->FlashInfo.FlashSize = 0x10000;
    handle_->Functions.GetFlashSize = [](VEK_ADAPTER_HANDLE handle, uint32_t* size) {
        *size = handle->FlashInfo.FlashSize;
        return VEK_SUCCESS;
    };
    std::vector<uint8_t> sector(4096, 0x5A);
    ASSERT_EQ(_VekSdmWriteFlashSector(handle_, 2, sector.data(), 4096), VEK_SUCCESS);
    std::vector<uint8_t>& chip = device_->chip()->contents();
    EXPECT_TRUE(std::all_of(chip.begin() + 0x2000, chip.begin() + 0x3000, [](uint8_t b) { return b == 0x5A; }));
    // The first byte after the sector must keep its pattern value, 0x3000 * 13 = 0x27000, low byte
    // 0. An erase running over would leave 0xFF, a write running over 0x5A.
    EXPECT_EQ(chip[0x3000], static_cast<uint8_t>(0x3000 * 13));
    EXPECT_EQ(_VekSdmEraseFlashSector(handle_, 0x10), 1u);
    ASSERT_EQ(_VekSdmEraseFlashImage(handle_), VEK_SUCCESS);
    EXPECT_EQ(std::count(chip.begin(), chip.end(), 0xFF), 0x10000);
}

}  // namespace
}  // namespace tosk_nvm_test
