// The loopback places beyond the MAC: the sideband register slots of the
// Q503EM parts and their transceiver recipes (with the lane restart that
// may never finish), the places the device reports, and the PHY and
// external loopbacks of a Q502 over its clause-45 PHY and of a 1 Gb/s PHY
// over clause-22 frames, and the pass-through I2C slots.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../tengigabit_txrx/txrx_fixture.h"
#include "devices/i2c/i2c_bus.h"
#include "devices/phy/mdio_device.h"
#include "shared/varn_parts_q503.h"
#include "vek_adapter.h"
#include "vek_phynvm.h"

namespace tengigabit_txrx_test {
namespace test_loopback_places_cases {

constexpr uint32_t HLREG0 = 0x04240;
constexpr uint32_t MACC = 0x04330;
constexpr uint8_t kSidebandCommand = 0x0B;

// A PHY with its firmware that keeps what is written (a reset, bit 15 of
// a control register, ends at once), its registers preset by the test.
class RegisterPhy : public sim::phy::MdioDevice {
public:
    RegisterPhy() {
        registers[Key(1, 2)] = 0x0154;
        registers[Key(1, 3)] = 0x0200;
    }
    uint16_t Read(uint32_t mmd, uint32_t reg, uint64_t) override { return registers[Key(mmd, reg)]; }
    void Write(uint32_t mmd, uint32_t reg, uint16_t value, uint64_t) override {
        if (reg == 0 && (mmd == 1 || mmd == 4)) value &= 0x7FFF;
        registers[Key(mmd, reg)] = value;
    }
    static uint32_t Key(uint32_t mmd, uint32_t reg) { return mmd << 16 | reg; }
    std::map<uint32_t, uint16_t> registers;
};

class Places : public TxRxTest {
protected:
    uint32_t Mode() {
        uint32_t mode = 0xA5A5A5A5u;
        EXPECT_EQ(_VekVarnGetLoopbackMode(handle_, &mode), VEK_SUCCESS);
        return mode;
    }
    VEK_STATUS SetMode(uint32_t mode) {
        VEK_LINK_SETTINGS settings = handle_->LinkSettings;
        settings.LoopbackMode = mode;
        return _VekVarnSetLoopbackMode(handle_, &settings);
    }
    size_t SidebandCommands() {
        size_t count = 0;
        for (const auto& block : Device().host_commands) count += (block[0] & 0xFF) == kSidebandCommand ? 1 : 0;
        return count;
    }
    std::map<uint32_t, uint32_t>& Sideband() { return Device().sideband; }
};

TEST_F(Places, SidebandSlotsReachTheLinkBlockOfTheQ503EmParts) {
    OpenDevice(0x15C4);
    ASSERT_NE(handle_->Functions.ReadSBNexaRegister32, nullptr);
    ASSERT_EQ(VekWriteSBNexaRegister32(handle_, 0x4228, 0, 0x5A6B7C8D), VEK_SUCCESS);
    EXPECT_EQ(Sideband()[0x4228], 0x5A6B7C8Du);
    Sideband()[0x4B00] = 0x1E2D3C4B;
    uint32_t value = 0xA5A5A5A5u;
    ASSERT_EQ(VekReadSBNexaRegister32(handle_, 0x4B00, 0, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x1E2D3C4Bu);

    const size_t before = Device().host_commands.size();
    EXPECT_EQ(VekReadSBNexaRegister32(handle_, 0x4B00, 8, &value), 1u) << "target above 7";
    EXPECT_EQ(VekWriteSBNexaRegister32(handle_, 0x10000, 0, 1), 1u) << "address above 16 bits";
    EXPECT_EQ(Device().host_commands.size(), before);
    Device().faults.host_interface = sim::tengigabit::HostInterfaceFault::kNeverDone;  // the firmware never answers
    Device().faults.host_interface_code = kSidebandCommand;
    EXPECT_EQ(VekReadSBNexaRegister32(handle_, 0x4B00, 0, &value), VEK_VARN_SIDEBAND_FAILED);
    EndMachine();

    // The firmware answers but refuses: no access happened, and none is
    // reported as done.
    OpenDevice(0x15C4);
    VekSetDebugPrintMask(0x40);
    Device().faults.sideband_refused = 0x03;
    Sideband()[0x4228] = 0x11223344;
    EXPECT_EQ(VekWriteSBNexaRegister32(handle_, 0x4228, 0, 0x5A6B7C8D), VEK_VARN_SIDEBAND_FAILED);
    EXPECT_EQ(Sideband()[0x4228], 0x11223344u);
    EXPECT_EQ(VekReadSBNexaRegister32(handle_, 0x4228, 0, &value), VEK_VARN_SIDEBAND_FAILED);
    EXPECT_NE(Log().find("varn_read_nexa_sb_reg_q503a: Host interface error=3.\n"), std::string::npos) << Log();
    // A loopback recipe that needs the sideband stops at the refusal.
    Sideband()[0x420C] = 0x20000300;
    EXPECT_NE(_VekVarnApplyLoopbackMode(handle_, 3), VEK_SUCCESS);
    EXPECT_EQ(Sideband()[0x420C], 0x20000300u);
    Device().faults.sideband_refused = 0;
    ASSERT_EQ(VekReadSBNexaRegister32(handle_, 0x4228, 0, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x11223344u);
    EndMachine();

    OpenDevice(kQ352);
    EXPECT_EQ(handle_->Functions.ReadSBNexaRegister32, nullptr);
}

TEST_F(Places, TransceiverRecipeBRestartsTheLaneTwiceAndSelectsTheLoopback) {
    OpenDevice(0x15C4);
    Sideband()[0x420C] = 0x20000300;
    Sideband()[0x5054] = 0x00000007;
    Sideband()[0x4010] = 0x00000001;
    ASSERT_EQ(_VekVarnApplyLoopbackMode(handle_, 3), VEK_SUCCESS);
    EXPECT_EQ(Sideband()[0x420C], 0x00000400u) << "bits 10:8 = 100, bit 29 clear";
    EXPECT_EQ(Sideband()[0x5054], 0x00000047u) << "the restarts finished";
    EXPECT_EQ(Sideband()[0x5900], 0x80000000u);
    EXPECT_EQ(Sideband()[0x4100], 0x00000600u);
    EXPECT_EQ(Sideband()[0x4010], 0x00000801u);
    EXPECT_EQ(Sideband()[0x4224], 0x00400000u);

    ASSERT_EQ(_VekVarnRevertLoopbackMode(handle_, 3), VEK_SUCCESS);
    EXPECT_EQ(Sideband()[0x420C], 0x20000000u);
    EXPECT_EQ(Sideband()[0x4010], 0x00000001u);
    EXPECT_EQ(Sideband()[0x4224], 0u);
}

TEST_F(Places, ALaneRestartThatNeverFinishesTimesOut) {
    OpenDevice(0x15C4);
    Device().faults.lane_restart_stuck = true;
    const uint64_t start = (*machine_)->clock.Now();
    EXPECT_EQ(_VekVarnApplyLoopbackMode(handle_, 3), VEK_TIMEOUT);
    EXPECT_LT((*machine_)->clock.Now() - start, 1'000'000'000u) << "bounded";
    EXPECT_EQ(Sideband().count(0x5900), 0u) << "the recipe stops at the first wait";
}

// A MAC loopback is found first; otherwise the one sideband register tells.
TEST_F(Places, Device15C2ReadsOnlyItsSidebandRegister) {
    OpenDevice(0x15C2);
    Device().Set(HLREG0, Device().Peek(HLREG0) | 1u << 15);
    size_t commands = SidebandCommands();
    EXPECT_EQ(Mode(), 1u);
    EXPECT_EQ(SidebandCommands(), commands);

    Device().Set(HLREG0, Device().Peek(HLREG0) & ~(1u << 15));
    Sideband()[0x4010] = 0x0400;
    const uint32_t hlreg0_reads = Device().counters.reads[HLREG0];
    EXPECT_EQ(Mode(), 3u);
    EXPECT_EQ(SidebandCommands(), commands + 1);
    EXPECT_EQ(Device().counters.reads[HLREG0], hlreg0_reads + 1);

    // Recipe D and back.
    Sideband()[0x4010] = 0;
    Sideband()[0x5054] = 0x21;
    ASSERT_EQ(SetMode(3), VEK_SUCCESS);
    EXPECT_EQ(Sideband()[0x5054], 0x61u);
    EXPECT_EQ(Sideband()[0x5900], 1u);
    EXPECT_EQ(Mode(), 3u);
    ASSERT_EQ(SetMode(0), VEK_SUCCESS);
    EXPECT_EQ(Sideband()[0x5900], 0x254u);
    EXPECT_EQ(Sideband()[0x5054], 0x01u);
    EXPECT_EQ(Sideband()[0x4100], 0x0600u);
    EXPECT_EQ(Mode(), 0u);
}

// LAN 1's transceiver loopback lives in its own copy of the block, 0x4000
// further on: it is read from and cleared in that copy, never in LAN 0's.
TEST_F(Places, TheSecondPortReportsAndClearsItsOwnTransceiverLoopback) {
    OpenDevice(0x15AA);
    varn_hw* hw = VarnHw(handle_);
    hw->bus.lan_id = 1;
    struct Case {
        uint32_t phy_type;
        uint32_t own;   // LAN 1's register (target << 28 | address)
        uint32_t lan0;  // LAN 0's
        uint32_t bit;
    };
    for (const Case& c : {Case{4, 0x8E08, 0x4E08, 1u << 17}, Case{5, 1u << 28 | 0x8000, 1u << 28 | 0x4000, 0x20}}) {
        SCOPED_TRACE(c.phy_type);
        hw->phy.type = static_cast<varn_phy_type>(c.phy_type);
        Sideband()[c.lan0] = c.bit;  // LAN 0 is in loopback
        Sideband()[c.own] = 0;
        EXPECT_EQ(Mode(), 0u) << "LAN 0's loopback is not LAN 1's";
        ASSERT_EQ(_VekVarnApplyLoopbackMode(handle_, 3), VEK_SUCCESS);
        EXPECT_EQ(Sideband()[c.own], c.bit);
        EXPECT_EQ(Mode(), 3u);
        ASSERT_EQ(_VekVarnRevertLoopbackMode(handle_, 3), VEK_SUCCESS);
        EXPECT_EQ(Sideband()[c.own], 0u);
        EXPECT_EQ(Sideband()[c.lan0], c.bit) << "LAN 0's loopback stays";
    }
}

class Q502Places : public Places {
protected:
    // The PHY answers at address 0; the identifier query finds it.
    void OpenWithPhy() {
        OpenDevice(kQ502);
        Device().mdio_devices[0] = &phy_;
        uint32_t identifier = 0;
        ASSERT_EQ(VekGetPhyId(handle_, &identifier), VEK_SUCCESS);
        ASSERT_EQ(VarnHw(handle_)->phy.type, varn_phy_fw_copper);
    }
    uint16_t& PhyRegister(uint32_t mmd, uint32_t reg) { return phy_.registers[RegisterPhy::Key(mmd, reg)]; }
    void TearDown() override {
        if (machine_ != nullptr) Device().mdio_devices.erase(0);
        Places::TearDown();
    }
    RegisterPhy phy_;
};

TEST_F(Q502Places, ExternalLoopbackSaysWhetherThePhyGotThere) {
    OpenWithPhy();
    VekSetDebugPrintMask(0x101000);
    PhyRegister(7, 0xC810) = 3 << 9;  // still negotiating
    PhyRegister(1, 0xE400) = 0x0123;
    ASSERT_EQ(SetMode(4), VEK_SUCCESS) << "the PHY's state is only reported";
    EXPECT_EQ(PhyRegister(1, 0xE400), 0x8123);
    EXPECT_EQ(Occurrences("External loopback mode NOT established.\n"), 1u) << Log();
    EXPECT_EQ(Mode(), 4u);

    PhyRegister(7, 0xC810) = 2 << 9;
    ASSERT_EQ(SetMode(0), VEK_SUCCESS);
    EXPECT_EQ(PhyRegister(1, 0xE400), 0x0123);
    EXPECT_EQ(Occurrences("PHY state  moved to autonegotiation.\n"), 1u) << Log();

    PhyRegister(7, 0xC810) = 4 << 9;
    ASSERT_EQ(SetMode(4), VEK_SUCCESS);
    EXPECT_EQ(Occurrences("External loopback mode  established.\n"), 1u) << Log();
}

TEST_F(Q502Places, PhyLoopbackUsesThePcsLoopbackWithTheLinkForced) {
    OpenWithPhy();
    PhyRegister(3, 0x0000) = 0x2040;
    ASSERT_EQ(SetMode(2), VEK_SUCCESS);
    EXPECT_EQ(PhyRegister(3, 0x0000), 0x6040);
    EXPECT_EQ(Reg(MACC) & 1, 1u);
    EXPECT_EQ(Mode(), 2u);
    ASSERT_EQ(SetMode(0), VEK_SUCCESS);
    EXPECT_EQ(PhyRegister(3, 0x0000), 0x2040);
    EXPECT_EQ(Reg(MACC) & 1, 0u);
}

}  // namespace test_loopback_places_cases
}  // namespace tengigabit_txrx_test

namespace tengigabit_txrx_test {
namespace test_loopback_places_cases {

// The Q503EM_x with an external 1 Gb/s PHY reaches it with clause-22 frames:
// the PHY register slots, and the PHY loopback in its control register.
TEST_F(Places, ClauseTwentyTwoPhyAnswersTheRegisterSlots) {
    OpenDevice(0x15AE);
    ASSERT_EQ(VarnHw(handle_)->phy.type, varn_phy_ext_1g_t);
    RegisterPhy phy;
    const uint32_t address = VarnHw(handle_)->phy.addr;
    Device().mdio_devices[address] = &phy;
    phy.registers[RegisterPhy::Key(0, 2)] = 0x0141;
    phy.registers[RegisterPhy::Key(0, 0)] = 0x1140;
    uint16_t value = 0xA5A5;
    ASSERT_EQ(VekReadPhyRegister16(handle_, 2, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x0141);
    ASSERT_EQ(VekWritePhyRegister16(handle_, 4, 0x0DE1), VEK_SUCCESS);
    EXPECT_EQ(phy.registers[RegisterPhy::Key(0, 4)], 0x0DE1);
    EXPECT_EQ(phy.registers.count(RegisterPhy::Key(1, 4)), 0u) << "not a clause-45 access";

    ASSERT_EQ(SetMode(2), VEK_SUCCESS);
    EXPECT_EQ(phy.registers[RegisterPhy::Key(0, 0)], 0x5140);
    EXPECT_EQ(Mode(), 2u);
    ASSERT_EQ(SetMode(0), VEK_SUCCESS);
    EXPECT_EQ(phy.registers[RegisterPhy::Key(0, 0)], 0x1140);

    // External loopback: page 6, register 18 bit 3, the page put back.
    phy.registers[RegisterPhy::Key(0, 22)] = 0x0002;
    ASSERT_EQ(SetMode(4), VEK_SUCCESS);
    EXPECT_EQ(phy.registers[RegisterPhy::Key(0, 18)], 0x0008);
    EXPECT_EQ(phy.registers[RegisterPhy::Key(0, 22)], 0x0002);
    Device().mdio_devices.erase(address);
    ASSERT_EQ(VekReadPhyRegister16(handle_, 2, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0xFFFF) << "nobody at the address";
}

}  // namespace test_loopback_places_cases
}  // namespace tengigabit_txrx_test

namespace tengigabit_txrx_test {
namespace test_loopback_places_cases {

// The pass-through I2C slots reach the module memory in the cage; a device
// that does not answer is a hardware failure.
TEST_F(Places, I2cSlotsPassThroughToTheBus) {
    machine_ = std::make_unique<testing_support::ScopedMachine>(module3_test::TenGigabitLine(3, 0x10FB));
    std::vector<uint8_t> image(256);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(0x5B + 7 * i);
    image[0] = 0x03;
    auto memory = std::make_unique<sim::i2c::ByteMemory>(0xA0, image);
    sim::i2c::ByteMemory& module = *memory;
    Device().i2c.Add(std::move(memory));
    ASSERT_EQ(VekInitializeOsEx(0), VEK_SUCCESS);
    ASSERT_EQ(Open(3, kOpenHardware), VEK_SUCCESS);

    uint8_t value = 0xA5;
    ASSERT_EQ(VekReadI2CEeprom8(handle_, 0x14, &value), VEK_SUCCESS);
    EXPECT_EQ(value, image[0x14]);
    ASSERT_EQ(VekReadI2CByte(handle_, 0x21, 0xA0, &value), VEK_SUCCESS);
    EXPECT_EQ(value, image[0x21]);
    ASSERT_EQ(VekWriteI2CByte(handle_, 0x7F, 0xA0, 0x3C), VEK_SUCCESS);
    EXPECT_EQ(module.bytes()[0x7F], 0x3C);
    ASSERT_EQ(VekWriteI2CEeprom8(handle_, 0x7E, 0x4D), VEK_SUCCESS);
    EXPECT_EQ(module.bytes()[0x7E], 0x4D);
    EXPECT_EQ(VekReadI2CByte(handle_, 0x10, 0xB0, &value), VEK_HARDWARE_FAILURE) << "nobody at 0xB0";
    uint16_t word = 0;
    EXPECT_EQ(VekReadI2CCombined(handle_, 0x10, &word, 0xBE), VEK_HARDWARE_FAILURE) << "no combined device";
}

}  // namespace test_loopback_places_cases
}  // namespace tengigabit_txrx_test
