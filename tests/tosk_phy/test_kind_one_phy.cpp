// The kind-1 PHY's EEPROM image through the firmware's PHY registers, its
// detection over the bit-banged buses of the flagged MDIO ports, and the
// PHY-flash ownership that arbitrates it with the NVM.
#include <memory>
#include <vector>

#include "devices/phy/eeprom_phy.h"
#include "phy_fixture.h"

namespace tosk_phy_test {
namespace test_kind_one_phy_cases {

// Port 2's select register is at 0x881C0 + 8 = 0x881C8. Bit 0 of the register is the flag the
// detection looks for, and Flag() sets it.
constexpr uint32_t kSelect = 0x881C0;  // + 4 x port
constexpr uint8_t kBusAddress = 0xBE;

// The progress callback carries only a percentage and no context pointer, so the calls are
// collected in a global. OpenBoard() clears it, or one test would see the percentages of another.
std::vector<uint8_t> g_progress;
void Progress(uint8_t percent) { g_progress.push_back(percent); }

// One simulated PHY is reached in two ways: through the firmware's PHY registers (mdio_) and
// through a bus device on an MDIO port (Face). Both work on the same phy_, so a test can find the
// PHY over the bus and then check what reached its EEPROM through the registers. OpenBoard() must
// come before Face(), which dereferences phy_.
class KindOnePhy : public PhyTest {
protected:
    void OpenBoard() {
        Open(0x37D3, kMacFirst, 9);
        sim::phy::EepromPhyConfig config;
        config.eeprom_bytes = 0x1000;
        phy_ = std::make_unique<sim::phy::EepromPhy>(config);
        mdio_ = std::make_unique<sim::phy::EepromPhyMdio>(*phy_);
        // The device gets only a plain pointer; the fixture keeps the ownership, and a test can
        // detach the register path by setting this to null.
        device_->firmware_phy = mdio_.get();
        g_progress.clear();
    }
    // The PHY's bus face on MDIO port `port`, flagged for the search.
    sim::i2c::Device* Face(unsigned port) {
        auto face = std::make_unique<sim::phy::EepromPhyI2c>(kBusAddress, *phy_, [this] { return Now(); });
        face->status_byte = true;
        // Taken before the move, because the bus owns the face afterwards. Callers use the pointer
        // only to watch the selection count.
        sim::i2c::Device* kept = face.get();
        device_->ext_i2c[port].Add(std::move(face));
        Flag(port);
        return kept;
    }
    // Read, then written back with bit 0 added, so that the register's other bits keep their
    // values.
    void Flag(unsigned port) { device_->Write(kSelect + 4 * port, device_->Read(kSelect + 4 * port) | 1u); }
    // Declared before mdio_, which is built on *phy_: members are destroyed in reverse order, so
    // the register face goes first.
    std::unique_ptr<sim::phy::EepromPhy> phy_;
    std::unique_ptr<sim::phy::EepromPhyMdio> mdio_;
};

TEST_F(KindOnePhy, TheSlotsOfTheBoard) {
    OpenBoard();
    const VEK_ADAPTER_FUNCTIONS& slots = handle_->Functions;
    EXPECT_EQ(slots.WritePhyEepromImage, &_VekToskCortinaWritePhyEepromImage);
    EXPECT_EQ(slots.ReadPhyEepromImage, &_VekToskCortinaReadPhyEepromImage);
    EXPECT_EQ(slots.DetectPhyEeprom, &_VekToskCortinaDetectI2CPhyEeprom);
    EXPECT_EQ(slots.WritePhyEeprom8, &_VekCortinaWritePhyEeprom8);
    EXPECT_EQ(slots.AcquirePhyFlashOwnership, &_VekToskAcquirePhyFlashOwnership);
    EXPECT_EQ(slots.ReleasePhyFlashOwnership, &_VekToskReleasePhyFlashOwnership);
    EXPECT_EQ(slots.ReadI2CCombined, &_VekToskReadI2CCombined);
    EXPECT_EQ(slots.ResetPhy, nullptr);
}

TEST_F(KindOnePhy, AnImageWriteMarksByteZeroLast) {
    OpenBoard();
    Face(1);  // the PHY NVM operations detect the PHY first
    std::vector<uint8_t> image(300);
    // Byte 0 becomes 0x3D, which is not zero, so the real first byte can be told from the
    // placeholder.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 11 + 0x3D);
    ASSERT_EQ(VekWritePhyEepromImage(handle_, image.data(), 300, 0, Progress), VEK_SUCCESS) << Log();
    const auto& writes = phy_->byte_writes;
    // 300 image bytes take 301 writes: zero to address 0, then addresses 1 to 299 in order, then
    // 0x3D to address 0. Until that last write the EEPROM does not hold the image's first byte.
    ASSERT_EQ(writes.size(), 301u);
    EXPECT_EQ(writes.front().address, 0u);
    EXPECT_EQ(writes.front().value, 0);  // the placeholder
    for (uint32_t i = 1; i < 300; ++i) {
        ASSERT_EQ(writes[i].address, i);
        ASSERT_EQ(writes[i].value, image[i]);
    }
    EXPECT_EQ(writes.back().address, 0u);
    EXPECT_EQ(writes.back().value, image[0]);
    EXPECT_TRUE(writes.back().enabled);
    EXPECT_EQ(std::vector<uint8_t>(phy_->eeprom().begin(), phy_->eeprom().begin() + 300), image);
    // Write enable on first; off, the marker and a reload after.
    const auto& registers = phy_->register_writes;
    // Gives the position of the first matching register write, or -1 if there is none.
    auto at = [&registers](uint16_t reg, uint16_t value) {
        for (size_t i = 0; i < registers.size(); ++i) {
            if (registers[i].first == reg && registers[i].second == value) return static_cast<int>(i);
        }
        return -1;
    };
    // Checked first and fatally: with a missing enable at -1, any later write would pass the order
    // checks below.
    ASSERT_GE(at(0x11, 1), 0);
    EXPECT_GT(at(0x11, 0), at(0x11, 1));
    EXPECT_GT(at(0x14, 0xD232), at(0x11, 0));
    EXPECT_EQ(phy_->reloads, 1u);
    EXPECT_EQ(g_progress, (std::vector<uint8_t>{85, 100}));
    EXPECT_FALSE(handle_->PhyFlashOwned);
    // And back.
    std::vector<uint8_t> read(300, 0xEE);
    ASSERT_EQ(_VekToskCortinaReadPhyEepromImage(handle_, read.data(), 300, nullptr), VEK_SUCCESS);
    EXPECT_EQ(read, image);
}

TEST_F(KindOnePhy, BytesKeepTheOwnershipTheirCallerHolds) {
    OpenBoard();
    Face(1);
    ASSERT_EQ(VekAcquirePhyFlashOwnership(handle_), VEK_SUCCESS) << Log();
    // Counted after the explicit acquire, so that request is already in the baseline and the byte
    // accesses must add nothing to it.
    const size_t taken = Received(Pf(), 0x0008);
    ASSERT_EQ(_VekCortinaWritePhyEeprom8(handle_, 5, 0x6B), VEK_SUCCESS);
    uint8_t value = 0xEE;
    ASSERT_EQ(_VekCortinaReadPhyEeprom8(handle_, 5, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x6B);
    EXPECT_TRUE(handle_->PhyFlashOwned);
    EXPECT_EQ(Received(Pf(), 0x0008), taken) << "the NVM was not asked for again";
    ASSERT_EQ(VekReleasePhyFlashOwnership(handle_), VEK_SUCCESS);
    // A byte on its own takes the ownership and gives it back.
    ASSERT_EQ(_VekCortinaReadPhyEeprom8(handle_, 5, &value), VEK_SUCCESS);
    EXPECT_FALSE(handle_->PhyFlashOwned);
    EXPECT_EQ(Received(Pf(), 0x0008), taken + 1);
}

TEST_F(KindOnePhy, AnEepromThatNeverAnswersTimesOut) {
    OpenBoard();
    Face(1);
    VEK_PHY_EEPROM_INFO info = {};
    ASSERT_EQ(VekDetectPhyEeprom(handle_, &info), VEK_SUCCESS);
    // Detached only after the detection succeeded, so the timeout comes from the EEPROM read and
    // not from a failed search.
    device_->firmware_phy = nullptr;
    std::vector<uint8_t> read(4, 0xEE);
    EXPECT_EQ(_VekToskCortinaReadPhyEepromImage(handle_, read.data(), 4, nullptr), VEK_TIMEOUT);
    // The fill value shows that a timed-out read leaves the caller's buffer untouched; the
    // ownership is given back on this path too.
    EXPECT_EQ(read, std::vector<uint8_t>(4, 0xEE));
    EXPECT_FALSE(handle_->PhyFlashOwned);
}

TEST_F(KindOnePhy, DetectionWalksTheFlaggedPortsUpOrDownByThePfPort) {
    OpenBoard();
    sim::i2c::Device* first = Face(1);
    sim::i2c::Device* second = Face(2);
    // Both flagged ports carry the PHY, so the direction of the walk decides which is found. From
    // PF port 1 the search ends at port 1 and never selects the device on port 2.
    hw()->port = 1;
    VEK_PHY_EEPROM_INFO info = {};
    ASSERT_EQ(VekDetectPhyEeprom(handle_, &info), VEK_SUCCESS) << Log();
    EXPECT_EQ(block().cortina_mdio_port, 1);
    EXPECT_GT(first->selections, 0u);
    EXPECT_EQ(second->selections, 0u);
    EXPECT_TRUE(info.Detected);
    EXPECT_TRUE(Logged("Detected Cortina PHY at port 0x1"));
    // Found once, not searched again.
    const uint32_t selections = first->selections;
    ASSERT_EQ(_VekToskCortinaDetectI2CPhyEeprom(handle_, &info), VEK_SUCCESS);
    EXPECT_EQ(first->selections, selections);
    EXPECT_TRUE(Logged("Cortina PHY already detected at port 0x1. Skipping detection - using previous values."));
    // A PF on port 2 walks down from port 3.
    handle_->PhyEepromInfo.Detected = FALSE;
    hw()->port = 2;
    ASSERT_EQ(VekDetectPhyEeprom(handle_, &info), VEK_SUCCESS);
    EXPECT_EQ(block().cortina_mdio_port, 2);
    EXPECT_GT(second->selections, 0u);
    // The walk down meets port 2 before port 1 and stops there, so the first device's count stays
    // as it was.
    EXPECT_EQ(first->selections, selections);
    EXPECT_EQ(DebugFlags().back(), 0x00);
}

// No flagged port: nothing searched, nothing detected, and no failure.
TEST_F(KindOnePhy, NoFlaggedPortDetectsNothingWithoutFailing) {
    OpenBoard();
    VEK_PHY_EEPROM_INFO info = {};
    // Success here does not mean a PHY was found; a caller has to look at Detected.
    EXPECT_EQ(VekDetectPhyEeprom(handle_, &info), VEK_SUCCESS);
    EXPECT_FALSE(info.Detected);
    EXPECT_TRUE(Logged("Leaving: _VekToskCortinaDetectI2CPhyEeprom with status 0x0"));
}

TEST_F(KindOnePhy, AFlaggedPortWithoutThePhyFailsTheSearch) {
    OpenBoard();
    // Flagged without a Face(), so the search has a port to try but nothing answers there. Unlike
    // the case with no flagged port, this is a failure, and the debug mode must still end up off.
    Flag(0);
    VEK_PHY_EEPROM_INFO info = {};
    EXPECT_EQ(VekDetectPhyEeprom(handle_, &info), VEK_HARDWARE_FAILURE);
    EXPECT_TRUE(Logged("Can't detected Cortina PHY at port 0x0"));
    EXPECT_EQ(DebugFlags().back(), 0x00);
}

TEST_F(KindOnePhy, PhyFlashOwnershipTakesTheNvmThenThePhyInterface) {
    OpenBoard();
    ASSERT_EQ(VekAcquirePhyFlashOwnership(handle_), VEK_SUCCESS) << Log();
    EXPECT_TRUE(handle_->PhyFlashOwned);
    EXPECT_TRUE(handle_->PhyInterfaceOwned);
    EXPECT_EQ(DebugFlags().back(), 0x30);
    ASSERT_EQ(VekReleasePhyFlashOwnership(handle_), VEK_SUCCESS);
    EXPECT_FALSE(handle_->PhyFlashOwned);
    EXPECT_FALSE(handle_->PhyInterfaceOwned);
    EXPECT_EQ(DebugFlags().back(), 0x00);
    // The firmware refuses the debug mode: the NVM goes back.
    const size_t taken = Received(Pf(), 0x0008);
    const size_t given = Received(Pf(), 0x0009);
    // The fault hits command 0x0622, which sets the debug mode. By then the NVM has been taken, so
    // the failing acquire has to hand it back itself.
    device_->faults.push_back(Answer(0x0622, 5));
    EXPECT_NE(VekAcquirePhyFlashOwnership(handle_), VEK_SUCCESS);
    EXPECT_TRUE(Logged("ERROR: Failed to turn off FW link management."));
    EXPECT_FALSE(handle_->PhyFlashOwned);
    EXPECT_EQ(Received(Pf(), 0x0008), taken + 1);
    EXPECT_EQ(Received(Pf(), 0x0009), given + 1);
}

}  // namespace test_kind_one_phy_cases
}  // namespace tosk_phy_test
