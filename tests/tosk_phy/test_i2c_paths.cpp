// The two-wire paths: the bit-banged combined protocol with its checksum and
// status byte, the command register's words and bytes, the module EEPROM and
// the module type, and the sideband fabric.
#include <algorithm>
#include <memory>
#include <vector>

#include "devices/i2c/i2c_bus.h"
#include "phy_fixture.h"

namespace tosk_phy_test {
namespace test_i2c_paths_cases {

constexpr uint8_t kDevice = 0x86;
constexpr uint32_t kI2cCommand = 0x881E0;

class I2cPaths : public PhyTest {
protected:
    // A register device on the bit-banged bus of MDIO port 2, which the
    // kind-1 detection recorded.
    void OpenBus() {
        Open(0x37D3);
        block().cortina_mdio_port = 2;
        auto device = std::make_unique<sim::i2c::ChecksumRegisters>(kDevice);
        device->status_byte = true;
        registers_ = device.get();
        device_->ext_i2c[2].Add(std::move(device));
    }
    sim::i2c::Bus& Bus() { return device_->ext_i2c[2]; }
    std::vector<uint32_t> Commands() { return device_->i2c_commands; }
    sim::i2c::ChecksumRegisters* registers_ = nullptr;
};

TEST_F(I2cPaths, ACombinedWriteSendsTheRegisterSplitAndItsChecksum) {
    OpenBus();
    ASSERT_EQ(VekWriteI2CCombined(handle_, 0x1234, 0xA5C3, kDevice), VEK_SUCCESS) << Log();
    const uint8_t sum = static_cast<uint8_t>(~_VekToskAddWithCarry8(
        _VekToskAddWithCarry8(_VekToskAddWithCarry8(0x24, 0x34), 0xA5), 0xC3));
    EXPECT_EQ(registers_->last_write, (std::vector<uint8_t>{0x24, 0x34, 0xA5, 0xC3, sum}));
    EXPECT_EQ(registers_->registers[0x1234], 0xA5C3);
    EXPECT_TRUE(Logged("I2C write: success (atempt 0)"));
    // The PHY interface was taken and given back; the lines are released.
    EXPECT_EQ(DebugFlags().front(), 0x30);
    EXPECT_EQ(DebugFlags().back(), 0x00);
    EXPECT_EQ(device_->Read(0x881AC + 8) & 0x2900u, 0x2800u);
    uint16_t value = 0;
    ASSERT_EQ(VekReadI2CCombined(handle_, 0x1234, &value, kDevice), VEK_SUCCESS);
    EXPECT_EQ(value, 0xA5C3);
}

TEST_F(I2cPaths, TheCarryWrapsIntoTheSum) {
    EXPECT_EQ(_VekToskAddWithCarry8(0xF0, 0x20), 0x11);
    EXPECT_EQ(_VekToskAddWithCarry8(0x12, 0x34), 0x46);
    EXPECT_EQ(_VekToskAddWithCarry8(0xFF, 0xFF), 0xFF);
}

TEST_F(I2cPaths, ADeviceThatNeverAcknowledgesGetsThreeAttemptsWithBusClears) {
    OpenBus();
    registers_->refuse_always = true;
    EXPECT_EQ(VekWriteI2CCombined(handle_, 0x0102, 0x0304, kDevice), VEK_IO_FAILURE);
    // One start per attempt, two more per bus clear; each clear ends with a stop.
    EXPECT_EQ(Bus().starts, 7u);
    EXPECT_EQ(Bus().stops, 2u);
    EXPECT_TRUE(Logged("ERROR I2C write: clock out device address failed"));
    EXPECT_TRUE(Logged("ERROR: I2C ACK was not received."));
    EXPECT_TRUE(registers_->registers.empty());
    uint16_t value = 0x5A5A;
    EXPECT_EQ(VekReadI2CCombined(handle_, 0x0102, &value, kDevice), VEK_IO_FAILURE);
    EXPECT_TRUE(Logged("ERROR I2C read: clock out device address failed"));
    EXPECT_EQ(DebugFlags().back(), 0x00);
    // One refusal: the bus clear and the second attempt get through.
    registers_->refuse_always = false;
    registers_->refuse_next = 1;
    ASSERT_EQ(VekWriteI2CCombined(handle_, 0x0102, 0x0304, kDevice), VEK_SUCCESS);
    EXPECT_EQ(registers_->registers[0x0102], 0x0304);
    EXPECT_TRUE(Logged("I2C write: success (atempt 1)"));
}

TEST_F(I2cPaths, ABadChecksumIsRetriedAndTheMarkerWithAnotherStatusIsData) {
    OpenBus();
    registers_->registers[0x0456] = 0x7E19;
    registers_->corrupt_next = 1;
    uint16_t value = 0;
    ASSERT_EQ(VekReadI2CCombined(handle_, 0x0456, &value, kDevice), VEK_SUCCESS);
    EXPECT_EQ(value, 0x7E19);
    EXPECT_TRUE(Logged("ERROR I2C read: invalid XSUM"));
    EXPECT_TRUE(Logged("I2C read: success - 0x7E19 (atempt 1)"));
    // The marker value itself, with a good status, is a register's content.
    registers_->registers[0x0457] = 0xBADA;
    ASSERT_EQ(VekReadI2CCombined(handle_, 0x0457, &value, kDevice), VEK_SUCCESS);
    EXPECT_EQ(value, 0xBADA);
    // Three bad answers in a row.
    registers_->corrupt_next = 3;
    EXPECT_EQ(VekReadI2CCombined(handle_, 0x0456, &value, kDevice), VEK_IO_FAILURE);
    // A write's status byte says the same.
    registers_->corrupt_next = 1;
    ASSERT_EQ(VekWriteI2CCombined(handle_, 0x0458, 0x1D2E, kDevice), VEK_SUCCESS);
    EXPECT_TRUE(Logged("ERROR I2C write: invalid XSUM"));
    EXPECT_TRUE(Logged("I2C write: success (atempt 1)"));
    EXPECT_EQ(registers_->registers[0x0458], 0x1D2E);
    EXPECT_EQ(registers_->bad_checksums, 5u);
}

TEST_F(I2cPaths, AByteWriteByMdioPortKeepsTheOtherByteOfTheWord) {
    Open(0x1572);
    std::vector<uint8_t>& bytes = WordDevice(1, 0xA8);
    const std::vector<uint8_t> before = bytes;
    ASSERT_EQ(_VekToskWriteI2CByteByMdioPort(handle_, 0x35, 0xA8, 1, 0x9C), VEK_SUCCESS) << Log();
    EXPECT_EQ(bytes[0x35], 0x9C);
    EXPECT_EQ(bytes[0x34], before[0x34]);
    ASSERT_EQ(_VekToskWriteI2CByteByMdioPort(handle_, 0x36, 0xA8, 1, 0x4E), VEK_SUCCESS);
    EXPECT_EQ(bytes[0x36], 0x4E);
    EXPECT_EQ(bytes[0x37], before[0x37]);
    // Read, then write, both at the aligned register with address field 4.
    ASSERT_GE(Commands().size(), 2u);
    EXPECT_EQ(Commands()[0], 0x0C340000u);
    EXPECT_EQ(Commands()[1], 0x04340000u | 0x9C << 8 | before[0x34]);
    uint8_t value = 0;
    ASSERT_EQ(VekReadI2CByteByMdioPort(handle_, 0x37, 0xA8, 1, &value), VEK_SUCCESS);
    EXPECT_EQ(value, before[0x37]);
    // Bit 8 of the port's I2C parameters was cleared before the transfers.
    EXPECT_EQ(device_->Read(0x881AC + 4) & 0x100u, 0u);
}

TEST_F(I2cPaths, CommandRegisterFaults) {
    Open(0x1572);
    uint8_t value = 0;
    EXPECT_EQ(_VekToskReadI2CByteByMdioPort(handle_, 0, 0xA8, 4, &value), VEK_INVALID_PARAMETER);
    EXPECT_TRUE(Logged("Invalid port number"));
    // Nothing answers at the address.
    EXPECT_EQ(_VekToskReadI2CByteByMdioPort(handle_, 0, 0xA8, 1, &value), VEK_IO_FAILURE);
    EXPECT_TRUE(Logged("Can't read command to I2C (error on CMD CSR)."));
    EXPECT_EQ(_VekToskWriteI2CWordByMdioPort(handle_, 0, 0xA8, 1, 0x1234), VEK_IO_FAILURE);
    EXPECT_TRUE(Logged("Can't write command to I2C (error on CMD CSR)."));
    WordDevice(1, 0xA8);
    device_->i2c_command_stuck = true;
    EXPECT_EQ(_VekToskReadI2CByteByMdioPort(handle_, 0, 0xA8, 1, &value), VEK_TIMEOUT);
    // Held ownership is not taken again.
    device_->i2c_command_stuck = false;
    handle_->PhyInterfaceOwned = TRUE;
    const size_t requests = DebugFlags().size();
    ASSERT_EQ(_VekToskReadI2CByteByMdioPort(handle_, 0, 0xA8, 1, &value), VEK_SUCCESS);
    EXPECT_EQ(DebugFlags().size(), requests);

    // The wait on the LAN port's (1) command register alone: ready ends it, the
    // controller's error bit ends it at once as a failure, and a command
    // that never completes is given 1000 reads 10 us apart.
    const uint32_t command = 1u << 27 | ((0xA8u >> 1) & 7u) << 24 | 1u << 16;
    device_->Write(kI2cCommand + 4, command);
    EXPECT_EQ(_VekToskWaitI2cCommandDone(handle_), VEK_SUCCESS);
    // A word at the device's last byte: the controller answers with its error bit.
    device_->Write(kI2cCommand + 4, command | 0xFFu << 16);
    uint64_t start = machine_->clock.Now();
    EXPECT_EQ(_VekToskWaitI2cCommandDone(handle_), VEK_IO_FAILURE);
    EXPECT_LT(machine_->clock.Now() - start, 1'000'000u);
    EXPECT_TRUE(Logged("ERROR: timeout on SB Nexa\n"));
    device_->i2c_command_stuck = true;
    start = machine_->clock.Now();
    EXPECT_EQ(_VekToskWaitI2cCommandDone(handle_), VEK_IO_FAILURE);
    EXPECT_GE(machine_->clock.Now() - start, 10'000'000u);
    device_->i2c_command_stuck = false;
}

TEST_F(I2cPaths, ThePhyIdNvmIsOnPortThreeWhenPortOneHasNone) {
    Open(0x1572, kMacSecond);
    std::vector<uint8_t>& bytes = WordDevice(3, 0xA8);
    ASSERT_TRUE(VekIsPhyIdNvmSupported(handle_));
    EXPECT_EQ(block().phy_id_nvm_port, 3);
    EXPECT_TRUE(Logged("INFO: PHY ID NVM detected on port 3."));
    uint8_t value = 0;
    ASSERT_EQ(VekReadPhyIdNvm8(handle_, 0x21, &value), VEK_SUCCESS);
    EXPECT_EQ(value, bytes[0x21]);
    ASSERT_EQ(VekWritePhyIdNvm8(handle_, 0x21, 0xE7), VEK_SUCCESS);
    EXPECT_EQ(bytes[0x21], 0xE7);
    // An image of odd length: the last byte goes by itself.
    std::vector<uint8_t> image = {0x91, 0x82, 0x73, 0x64, 0x55, 0x46, 0x37};
    ASSERT_EQ(VekWritePhyIdNvmImage(handle_, image.data(), 7, nullptr), VEK_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 7), image);
    std::vector<uint8_t> read(7, 0xEE);
    ASSERT_EQ(VekReadPhyIdNvmImage(handle_, read.data(), 7, nullptr), VEK_SUCCESS);
    EXPECT_EQ(read, image);
    std::vector<uint8_t> big(257, 0x11);
    EXPECT_EQ(VekWritePhyIdNvmImage(handle_, big.data(), 257, nullptr), VEK_INVALID_PARAMETER);
    EXPECT_EQ(bytes[0], 0x91) << "byte 256 would wrap to register 0";
    // Neither port answers.
    device_->i2c_command_devices.clear();
    EXPECT_FALSE(VekIsPhyIdNvmSupported(handle_));
    EXPECT_TRUE(Logged("INFO: PHY ID NVM not detected."));
}

TEST_F(I2cPaths, OtherMacCodesHaveNoPhyIdNvm) {
    Open(0x1572, kMacFirst);
    WordDevice(1, 0xA8);
    EXPECT_FALSE(VekIsPhyIdNvmSupported(handle_));
    EXPECT_TRUE(Logged("INFO: Skip getting PHY ID NVMR configuration for this device."));
    EXPECT_TRUE(Logged("ERROR: Unable to get OCP Phy Id Configuration"));
    EXPECT_TRUE(device_->i2c_commands.empty());
}

TEST_F(I2cPaths, AByteWriteToTheLastRegisterFirstReadsRegisterZero) {
    Open(0x1572, kMacSecond);
    std::vector<uint8_t>& bytes = WordDevice(1, 0xA0, 512);
    const uint8_t next = bytes[0];
    ASSERT_FALSE(handle_->PhyInterfaceOwned);
    const size_t from = device_->writes.size();
    ASSERT_EQ(VekWriteI2CEeprom8(handle_, 0xFF, 0x6D), VEK_SUCCESS) << Log();
    // Taking the PHY interface clears port 1's bit-bang enable; like every
    // write of the I2C parameter register, a read of 0xB612C follows it.
    size_t lines = from;
    while (lines < device_->writes.size() && device_->writes[lines].first != 0x881AC + 4) ++lines;
    ASSERT_LT(lines, device_->writes.size());
    EXPECT_EQ(device_->writes[lines].second & 0x100u, 0u);
    EXPECT_NE(std::find(device_->posting_flushes.begin(), device_->posting_flushes.end(), lines + 1),
              device_->posting_flushes.end());
    ASSERT_EQ(Commands().size(), 2u);
    EXPECT_EQ(Commands()[0], 0x08000000u);  // read of register 0x00
    EXPECT_EQ(Commands()[1] & 0x0FFFFFFFu, 0x00FF0000u | next << 8 | 0x6D);
    EXPECT_EQ(bytes[0xFF], 0x6D);
    uint8_t value = 0;
    ASSERT_EQ(VekReadI2CEeprom8(handle_, 0xFF, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x6D);
}

TEST_F(I2cPaths, NewerFirmwareOnTheFirstMacTakesModuleBytesByAdminCommand) {
    Open(0x1572, kMacFirst, 7, 6);
    WordDevice(1, 0xA0);
    uint8_t value = 0x5A;
    // The firmware here has no module behind PHY select 2.
    EXPECT_EQ(VekReadI2CEeprom8(handle_, 0x14, &value), 0xC86A2007u);
    EXPECT_TRUE(Logged("ERROR: can't read PHY register via AQ command."));
    ASSERT_FALSE(device_->phy_register_requests.empty());
    EXPECT_EQ(device_->phy_register_requests.back().select, 2);
    EXPECT_EQ(device_->phy_register_requests.back().reg, 0x14u);
    EXPECT_EQ(VekWriteI2CEeprom8(handle_, 0x14, 0x3C), 0xC86A2007u);
    EXPECT_TRUE(Logged("ERROR: can't write PHY register via AQ command."));
    EXPECT_EQ(device_->phy_register_requests.back().value, 0x3Cu);
    EXPECT_EQ(value, 0x5A);
    EXPECT_TRUE(device_->i2c_commands.empty());
}

struct SfpCase {
    uint8_t phy_type;
    uint8_t identifier;
    uint32_t expected;
};
class SfpType : public I2cPaths, public testing::WithParamInterface<SfpCase> {};

TEST_P(SfpType, FollowsThePhyTypeOrTheModuleIdentifier) {
    const SfpCase& row = GetParam();
    Open(0x1572, kMacSecond);
    device_->link.phy_type = row.phy_type;
    std::vector<uint8_t>& bytes = WordDevice(1, 0xA0);
    bytes[0] = row.identifier;
    EXPECT_EQ(VekGetSfpType(handle_), row.expected);
    const bool fell_back = !device_->i2c_commands.empty();
    const bool listed = row.phy_type <= 49 && !(row.phy_type == 14 || row.phy_type == 15 ||
                                                (row.phy_type >= 37 && row.phy_type <= 47) ||
                                                row.phy_type == 0 || (row.phy_type >= 5 && row.phy_type <= 9) ||
                                                row.phy_type == 16);
    EXPECT_EQ(fell_back, !listed);
}

INSTANTIATE_TEST_SUITE_P(Types, SfpType,
                         testing::Values(SfpCase{1, 3, 1}, SfpCase{35, 3, 1}, SfpCase{10, 3, 0}, SfpCase{49, 3, 0},
                                         SfpCase{48, 3, 0}, SfpCase{14, 3, 3}, SfpCase{15, 12, 3},
                                         SfpCase{37, 13, 3}, SfpCase{47, 0x11, 2}, SfpCase{50, 3, 3},
                                         SfpCase{0xFF, 0x0D, 3}));

TEST_F(I2cPaths, TheModuleTypeIsUnknownWhenTheIdentifierCannotBeRead) {
    Open(0x1572, kMacSecond);
    device_->link.phy_type = 14;
    EXPECT_EQ(VekGetSfpType(handle_), 2u);
}

TEST_F(I2cPaths, SidebandRegistersWriteAndReadBack) {
    Open(0x1572, kMacSecond);
    hw()->port = 1;
    ASSERT_EQ(VekWriteSBNexaRegister32(handle_, 0x1234, 5, 0x8E7D6C5Bu), VEK_SUCCESS) << Log();
    // Destination 5, the LAN port's low bit, the offset.
    EXPECT_EQ(device_->sideband.count(5u << 28 | 1u << 16 | 0x1234), 1u);
    EXPECT_EQ(device_->sideband[5u << 28 | 1u << 16 | 0x1234], 0x8E7D6C5Bu);
    uint32_t value = 0;
    ASSERT_EQ(VekReadSBNexaRegister32(handle_, 0x1234, 5, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x8E7D6C5Bu);
    EXPECT_EQ(VekReadSBNexaRegister32(handle_, 0x1234, 8, &value), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekReadSBNexaRegister32(handle_, 0x10000, 1, &value), VEK_INVALID_PARAMETER);
    device_->sideband_error = true;
    EXPECT_EQ(VekReadSBNexaRegister32(handle_, 0x1234, 5, &value), 0xC86A4012u);
    EXPECT_TRUE(Logged("ERROR: register read through SB Nexa failed"));
    device_->sideband_error = false;
    device_->sideband_stuck = true;
    EXPECT_EQ(VekWriteSBNexaRegister32(handle_, 0x1234, 5, 1), 0xC86A4012u);
    EXPECT_TRUE(Logged("ERROR: timeout on SB Nexa"));
}

}  // namespace test_i2c_paths_cases
}  // namespace tosk_phy_test
