// The external flash PHY of the Q503EM parts: its flash read four bytes a
// command under the PHY semaphore (given back for a moment after each 1 KB),
// its pages written through the core's image writer, the PHY-interface
// ownership and the PHY's overheat flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "features_fixture.h"

namespace tengigabit_features_test {
namespace {

constexpr uint32_t kNvrDevice = 0x1E;
constexpr uint16_t kFastRead = 0x800B;
constexpr uint32_t kPhySemaphore = 0x2;  // PHY 0's software bit
constexpr uint8_t kTokenCommand = 0x0A;

TEST_F(FeaturesTest, TheFlashReadsIntactWithProgressAndGivesEverythingBack) {
    NvrPhy& phy = OpenWithFlashPhy(kAquantiaEmX);
    const std::vector<uint8_t> image = Pattern(0x10000, 0x23);
    std::copy(image.begin(), image.end(), phy.flash()->contents().begin());
    std::vector<uint8_t> buffer(2060, 0x5A);
    ASSERT_EQ(VekReadPhyFlashImage(handle_, buffer.data(), 2050, RecordProgress), VEK_INVALID_PARAMETER)
        << "a buffer smaller than the detected flash is refused by the core";
    ASSERT_EQ(_VekVarnReadAquantiaPhyFlashImage(handle_, buffer.data(), 2050, RecordProgress), VEK_SUCCESS) << Log();
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 2050, image.begin()));
    EXPECT_EQ(buffer[2050], 0x5A) << "the last, short unit ends at the length";
    EXPECT_EQ(g_progress, (std::vector<uint8_t>{0, 12, 24, 37, 49, 62, 74, 87, 99, 100}));
    EXPECT_EQ(handle_->PhyFlashOwned, FALSE);
    EXPECT_EQ(Device().sw_fw_sync() & kPhySemaphore, 0u);

    // Nothing to read: the progress still reaches 100, once.
    g_progress.clear();
    ASSERT_EQ(_VekVarnReadAquantiaPhyFlashImage(handle_, buffer.data(), 0, RecordProgress), VEK_SUCCESS);
    EXPECT_EQ(g_progress, std::vector<uint8_t>{100});
}

// The firmware that holds the PHY keeps the read from starting; a command
// that never finishes ends it with a time-out. Both give back what they took.
TEST_F(FeaturesTest, AReadThatCannotRunGivesBackOwnershipAndSemaphore) {
    NvrPhy& phy = OpenWithFlashPhy(kAquantiaEmX);
    std::vector<uint8_t> buffer(64, 0x5A);
    watched_->on_write = [&](uint32_t mmd, uint32_t reg, uint16_t value) {
        if (mmd == kNvrDevice && reg == 0x0100 && value == kFastRead) phy.faults.execute_never_clears = true;
    };
    EXPECT_EQ(_VekVarnReadAquantiaPhyFlashImage(handle_, buffer.data(), 64, nullptr), VEK_TIMEOUT);
    EXPECT_TRUE(Logged("PHY flash read error.")) << Log();
    EXPECT_EQ(handle_->PhyFlashOwned, FALSE);
    EXPECT_EQ(Device().sw_fw_sync() & kPhySemaphore, 0u);
}

// The firmware refuses the PHY token when the read comes back to it after
// the first 1 KB: the read stops with the semaphore's status and gives the
// flash ownership back first.
TEST_F(FeaturesTest, ALostSemaphoreAfterAKilobyteEndsTheReadWithOwnershipGivenBack) {
    NvrPhy& phy = OpenWithFlashPhy(kAquantiaEmA);
    const std::vector<uint8_t> image = Pattern(0x2000);
    std::copy(image.begin(), image.end(), phy.flash()->contents().begin());
    uint32_t reads = 0;
    watched_->on_write = [&](uint32_t mmd, uint32_t reg, uint16_t value) {
        if (mmd != kNvrDevice || reg != 0x0100 || value != kFastRead) return;
        if (++reads == 257) Device().token_replies = std::deque<uint8_t>{0x02};
    };
    std::vector<uint8_t> buffer(4096, 0x5A);
    const uint32_t tokens = Device().token_requests;
    EXPECT_EQ(_VekVarnReadAquantiaPhyFlashImage(handle_, buffer.data(), 4096, RecordProgress),
              static_cast<VEK_STATUS>(-16));
    EXPECT_EQ(reads, 257u);
    EXPECT_EQ(buffer[1028], 0x5A);
    EXPECT_EQ(g_progress, (std::vector<uint8_t>{0, 6, 12, 18}));
    EXPECT_EQ(handle_->PhyFlashOwned, FALSE);
    EXPECT_GT(Device().token_requests, tokens + 2);
}

// Pages go through the core's image writer; the last page's unit at the
// image's end carries the bytes there with 0xFF above them, every later unit
// 0xFFFF.
TEST_F(FeaturesTest, APageAtTheImageEndSendsItsLastBytesThenErasedWords) {
    struct Case {
        uint32_t tail;        // image bytes in the last page
        uint16_t first_low;   // its first unit as sent
        uint16_t first_high;
    };
    const std::vector<uint8_t> image = Pattern(0x104, 0x31);
    const Case cases[] = {
        {1, static_cast<uint16_t>(0xFF00 | image[256]), 0xFFFF},
        {2, static_cast<uint16_t>(image[257] << 8 | image[256]), 0xFFFF},
        {3, static_cast<uint16_t>(image[257] << 8 | image[256]), static_cast<uint16_t>(0xFF00 | image[258])},
        {4, static_cast<uint16_t>(image[257] << 8 | image[256]), static_cast<uint16_t>(image[259] << 8 | image[258])},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        NvrPhy& phy = OpenWithFlashPhy(kAquantiaEmX);
        std::fill(phy.flash()->contents().begin(), phy.flash()->contents().end(), 0xFF);
        std::vector<std::pair<uint16_t, uint16_t>> units;  // (low, high) as sent
        std::vector<uint16_t> commands;
        uint16_t low = 0;
        uint16_t high = 0;
        watched_->on_write = [&](uint32_t mmd, uint32_t reg, uint16_t value) {
            if (mmd != kNvrDevice) return;
            if (reg == 0x0105) low = value;
            if (reg == 0x0104) high = value;
            if (reg == 0x0100 && (value & 0xFB7F) == 0xC002) {
                units.emplace_back(low, high);
                commands.push_back(value);
            }
        };
        std::vector<uint8_t> written(image.begin(), image.begin() + 256 + c.tail);
        ASSERT_EQ(VekWritePhyFlashImage(handle_, written.data(), static_cast<uint32_t>(written.size()), FALSE, nullptr),
                  VEK_SUCCESS)
            << Log();
        ASSERT_EQ(units.size(), 128u);
        EXPECT_EQ(units[64], std::make_pair(c.first_low, c.first_high));
        const std::pair<uint16_t, uint16_t> erased(0xFFFF, 0xFFFF);
        for (size_t i = 65; i < units.size(); ++i) ASSERT_EQ(units[i], erased) << i;
        EXPECT_EQ(std::count(commands.begin(), commands.end(), 0xC402), 126);
        EXPECT_EQ(commands[63], 0xC002);
        EXPECT_EQ(commands[127], 0xC002);
        EXPECT_TRUE(std::equal(written.begin(), written.end(), phy.flash()->contents().begin()));
        EXPECT_EQ(Device().sw_fw_sync() & kPhySemaphore, 0u);
        EndMachine();
    }
}

// Another owner's bits in the synchronisation register do not grant the PHY
// interface: the PHY's own bit is taken, and a driver that keeps the
// register's semaphore wins.
TEST_F(FeaturesTest, PhyInterfaceOwnershipAlwaysTakesThePhySemaphore) {
    OpenWithFlashPhy(kAquantiaEmX);
    Device().faults.firmware_holds_nvm = true;
    ASSERT_NE(Device().sw_fw_sync(), 0u);
    ASSERT_EQ(VekAcquirePhyInterfaceOwnership(handle_), VEK_SUCCESS);
    EXPECT_EQ(Device().sw_fw_sync() & kPhySemaphore, kPhySemaphore);
    ASSERT_EQ(VekReleasePhyInterfaceOwnership(handle_), VEK_SUCCESS);
    EXPECT_EQ(Device().sw_fw_sync() & kPhySemaphore, 0u);

    Device().faults.smbi_never_free = true;
    VekSetDebugPrintMask(0x180);
    EXPECT_EQ(VekAcquirePhyInterfaceOwnership(handle_), VEK_TIMEOUT);
    EXPECT_TRUE(Logged("Error: Unable to acquire SW semaphore\n")) << Log();
    EXPECT_EQ(handle_->PhyInterfaceOwned, FALSE);
}

TEST_F(FeaturesTest, TheFlashPhyReportsOverheatingInItsVendorRegister) {
    NvrPhy& phy = OpenWithFlashPhy(kAquantiaEmX);
    uint8_t overheated = 0xA5;
    ASSERT_EQ(VekCheckOverheating(handle_, &overheated), VEK_SUCCESS);
    EXPECT_EQ(overheated, 0);
    phy.Write(kNvrDevice, 0xCC00, 0x4000, Now());
    ASSERT_EQ(VekCheckOverheating(handle_, &overheated), VEK_SUCCESS);
    EXPECT_EQ(overheated, 1);
}

}  // namespace
}  // namespace tengigabit_features_test
