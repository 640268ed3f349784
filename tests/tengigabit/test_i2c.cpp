// The bit-banged I2C master over the model's bus, in both line layouts:
// byte reads with their retries, writes without, the combined protocol and
// its checksum, and the rate select and thermal sensors that stand on it.
#include "tengigabit_fixture.h"

namespace tengigabit_test {
namespace i2c_cases {

using sim::i2c::ByteMemory;
using sim::i2c::ChecksumRegisters;

// Shared by the I2C and thermal tests: a device with initialised PHY operations and helpers that
// place simulated devices on its bus.
class I2cTest : public TengigabitTest {
protected:
    // The semaphore mask is set after the PHY operations are initialised. Its value 2 is the bit
    // that the tests look for in sw_fw_sync(). A failed ASSERT_EQ here leaves only this helper,
    // and the calling test goes on.
    void InstallBus(uint16_t device_id, RegisterMap map = RegisterMap::kQ35x) {
        Config config;
        config.map = map;
        InstallGeneric(device_id, config);
        ASSERT_EQ(varn_init_phy_ops_generic(&hw_), 0);
        hw_.phy.phy_semaphore_mask = 2;
    }

    // The bus takes ownership of the memory. The reference is taken before the move and stays
    // usable as long as the bus keeps the device, so it must not be used after another install.
    ByteMemory& AddMemory(uint8_t address, std::vector<uint8_t> image = {}) {
        auto memory = std::make_unique<ByteMemory>(address, std::move(image));
        ByteMemory& result = *memory;
        device_->i2c.Add(std::move(memory));
        return result;
    }
};

std::vector<uint8_t> Counting() {
    std::vector<uint8_t> bytes(256);
    // The XOR gives each offset a value of its own that differs from the offset. Offset 0x40 holds
    // 0x1A, so a read that returns the address or a neighbouring byte is noticed.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i ^ 0x5A);
    return bytes;
}

TEST_F(I2cTest, ByteReadAndWriteInBothLayouts) {
    struct Case {
        uint16_t device;
        RegisterMap map;
    };
    for (const Case& c : {Case{0x10FB, RegisterMap::kQ35x}, Case{0x1563, RegisterMap::kQ503}}) {
        InstallBus(c.device, c.map);
        // The module's identity page answers at 0xA0 and its diagnostics page at 0xA2. Using both
        // shows that each wrapper picks the right address.
        ByteMemory& module = AddMemory(0xA0, Counting());
        ByteMemory& diagnostics = AddMemory(0xA2);
        uint8_t value = 0;
        ASSERT_EQ(varn_read_i2c_eeprom(&hw_, 0x40, &value), 0);
        EXPECT_EQ(value, 0x40 ^ 0x5A);
        ASSERT_EQ(varn_write_i2c_byte(&hw_, 0x6E, 0xA2, 0x08), 0);
        EXPECT_EQ(diagnostics.bytes()[0x6E], 0x08);
        // This wrapper takes no device address. It has to reach 0xA2 by itself, and it reads back
        // the byte written there above.
        ASSERT_EQ(hw_.phy.ops.read_i2c_sff8472(&hw_, 0x6E, &value), 0);
        EXPECT_EQ(value, 0x08);
        ASSERT_EQ(varn_write_i2c_eeprom(&hw_, 3, 0x77), 0);
        EXPECT_EQ(module.bytes()[3], 0x77);
        // Bit 1 is the semaphore that phy_semaphore_mask names; it must be free after the whole
        // series of transfers.
        EXPECT_EQ(device_->sw_fw_sync() & 2u, 0u);
        // The stop hands the lines back: bit-banging off on the layout that has it.
        if (c.map == RegisterMap::kQ503) {
            EXPECT_EQ(device_->Peek(device_->I2cOffset()) & 0x100, 0u);
        }
    }
}

// The QSFP board shares its I2C bus: each byte is asked for with ESDP bit 0
// and waits for the grant in bit 1; the request is withdrawn afterwards,
// also when the grant never comes.
TEST_F(I2cTest, TheQsfpBoardAsksForItsSharedBus) {
    // InstallBus() has no way to set qsfp_bus, so this test repeats its steps with its own
    // configuration.
    Config config;
    config.qsfp_bus = true;
    InstallGeneric(0x1558, config);
    ASSERT_EQ(varn_init_phy_ops_generic(&hw_), 0);
    hw_.phy.phy_semaphore_mask = 2;
    hw_.phy.qsfp_shared_i2c_bus = true;
    // These assignments follow varn_init_phy_ops_generic(), so the Q352 versions are the ones left
    // in the slots when the wrappers are called.
    hw_.phy.ops.read_i2c_byte = varn_read_i2c_byte_q352;
    hw_.phy.ops.write_i2c_byte = varn_write_i2c_byte_q352;
    ByteMemory& module = AddMemory(0xA0, Counting());
    uint8_t value = 0;
    ASSERT_EQ(varn_read_i2c_byte(&hw_, 0x41, 0xA0, &value), 0);
    EXPECT_EQ(value, 0x41 ^ 0x5A);
    ASSERT_EQ(varn_write_i2c_byte(&hw_, 0x07, 0xA0, 0x3C), 0);
    EXPECT_EQ(module.bytes()[0x07], 0x3C);
    EXPECT_EQ(device_->Peek(0x00020) & 0x1u, 0u) << "the request withdrawn";

    device_->faults.qsfp_bus_never_granted = true;
    const uint64_t before = Now();
    EXPECT_EQ(varn_write_i2c_byte(&hw_, 0x08, 0xA0, 0x4D), VARN_ERR_I2C);
    // The byte still has its pattern value, 0x08 ^ 0x5A = 0x52, because no transfer starts without
    // the grant.
    EXPECT_NE(module.bytes()[0x08], 0x4D);
    // 200 reads have 199 gaps between them, so one gap of 5 ms is taken off and the bound is 995
    // ms.
    EXPECT_GE(Now() - before, 200 * 5'000'000ull - 5'000'000) << "200 reads, 5 ms apart";
    EXPECT_EQ(device_->Peek(0x00020) & 0x1u, 0u);
    EXPECT_NE(Log().find("varn_write_i2c_byte_q352: Driver can't access resource, acquiring I2C bus timeout.\n"),
              std::string::npos);
}

TEST_F(I2cTest, ClockStretchingIsWaitedFor) {
    InstallBus(0x10FB);
    AddMemory(0xA0, Counting());
    // The device holds the clock low for 20 microseconds. A master that did not wait for the clock
    // to rise would sample wrong bits.
    device_->i2c.stretch_ns = 20'000;
    uint8_t value = 0;
    ASSERT_EQ(varn_read_i2c_eeprom(&hw_, 7, &value), 0);
    EXPECT_EQ(value, 7 ^ 0x5A);
}

// The number of attempts depends on the MAC type. The 0x1563 device gets three, except for offset
// 0 while the module type is 0xFFFE, which gets ten like the 0x10FB device.
TEST_F(I2cTest, ReadAttemptsByMacTypeAndPresenceProbe) {
    struct Case {
        uint16_t device;
        RegisterMap map;
        uint32_t sfp_type;
        uint8_t offset;
        uint32_t attempts;
    };
    // The third and fourth rows differ only in the offset, so the module type alone does not bring
    // the longer series of attempts.
    const Case cases[] = {
        {0x10FB, RegisterMap::kQ35x, 0xFFFF, 0, 10},
        {0x1563, RegisterMap::kQ503, 0xFFFF, 0, 3},
        {0x1563, RegisterMap::kQ503, 0xFFFE, 1, 3},
        {0x1563, RegisterMap::kQ503, 0xFFFE, 0, 10},  // presence probe
    };
    for (const Case& c : cases) {
        InstallBus(c.device, c.map);
        ByteMemory& module = AddMemory(0xA0, Counting());
        module.refuse_always = true;
        hw_.phy.sfp_type = c.sfp_type;
        // The log carries over from one case to the next, so the messages are counted before the
        // call and compared as differences.
        const size_t retries = Occurrences("I2C byte read error - Retrying.\n");
        const size_t errors = Occurrences("I2C byte read error.\n");
        const uint64_t start = Now();
        // A value other than zero shows that a failed read clears the result and does not leave
        // the caller's byte in place.
        uint8_t value = 0xAA;
        EXPECT_EQ(varn_read_i2c_byte(&hw_, c.offset, 0xA0, &value), VARN_ERR_I2C);
        EXPECT_EQ(value, 0);
        EXPECT_EQ(module.selections, c.attempts) << std::hex << c.device;
        // Each refused attempt is followed by a pause of at least 100 ms, so ten attempts take a
        // second or more.
        EXPECT_GE(Now() - start, c.attempts * 100'000'000ull);
        // The last attempt logs the final error in place of a retry: ten attempts give nine retry
        // messages and one error.
        EXPECT_EQ(Occurrences("I2C byte read error - Retrying.\n") - retries, c.attempts - 1);
        EXPECT_EQ(Occurrences("I2C byte read error.\n") - errors, 1u);
    }

    // A device that answers on the third try: no more attempts, no error.
    InstallBus(0x10FB);
    ByteMemory& module = AddMemory(0xA0, Counting());
    // Two refusals are used up by the first two attempts, and the third is answered.
    module.refuse_next = 2;
    const size_t retries = Occurrences("I2C byte read error - Retrying.\n");
    uint8_t value = 0;
    EXPECT_EQ(varn_read_i2c_byte_generic_unlocked(&hw_, 9, 0xA0, &value), 0);
    EXPECT_EQ(value, 9 ^ 0x5A);
    EXPECT_EQ(Occurrences("I2C byte read error - Retrying.\n") - retries, 2u);
}

TEST_F(I2cTest, WritesAreNeverRetriedAndTheSemaphoreIsChecked) {
    InstallBus(0x10FB);
    ByteMemory& module = AddMemory(0xA0);
    module.refuse_next = 1;
    EXPECT_EQ(varn_write_i2c_byte(&hw_, 1, 0xA0, 0x55), VARN_ERR_I2C);
    // A single selection proves that the write was not repeated, although a second try would have
    // been accepted.
    EXPECT_EQ(module.selections, 1u);
    EXPECT_TRUE(module.writes.empty());
    EXPECT_TRUE(Logged("I2C byte write error.\n"));
    EXPECT_EQ(device_->sw_fw_sync() & 2u, 0u);

    // The firmware holds the same bit that phy_semaphore_mask asks for, so both calls fail on the
    // semaphore.
    device_->faults.firmware_holds = 2;
    uint8_t value = 0;
    EXPECT_EQ(varn_read_i2c_byte(&hw_, 0, 0xA0, &value), VARN_ERR_SWFW_SYNC);
    EXPECT_EQ(varn_write_i2c_byte(&hw_, 0, 0xA0, 0), VARN_ERR_SWFW_SYNC);
    // The count has not moved since the refused write above, so neither call reached the bus.
    EXPECT_EQ(module.selections, 1u);
}

// On the layout without output-enable bits the host's acknowledge between
// the bytes of a combined read must not keep the data line low.
TEST_F(I2cTest, CombinedReadKeepsEveryByteOnTheOlderLayout) {
    InstallBus(0x10FB);
    auto registers = std::make_unique<ChecksumRegisters>(0xB0);
    device_->i2c.Add(std::move(registers));
    // The low byte 0xE5 starts with a 1 bit. If the data line stayed low after the acknowledge of
    // 0x03, that bit would read back as 0.
    ASSERT_EQ(varn_write_i2c_combined_generic_int(&hw_, 0xB0, 0x0010, 0x03E5, true), 0);
    uint16_t value = 0;
    ASSERT_EQ(varn_read_i2c_combined_generic_int(&hw_, 0xB0, 0x0010, &value, true), 0);
    EXPECT_EQ(value, 0x03E5);
}

TEST_F(I2cTest, CombinedProtocolCarriesItsChecksum) {
    InstallBus(0x15AD, RegisterMap::kQ503EmX);
    auto retimer = std::make_unique<ChecksumRegisters>(0xB0);
    ChecksumRegisters& device = *retimer;
    device_->i2c.Add(std::move(retimer));
    ASSERT_EQ(varn_write_i2c_combined_generic_int(&hw_, 0xB0, 0x0000, 0x0000, true), 0);
    // The four bytes of register and value are all zero here, so the fifth shows the checksum rule
    // plainly: the complement of a zero sum is 0xFF.
    EXPECT_EQ(device.last_write, (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0xFF}));
    ASSERT_EQ(varn_write_i2c_combined_generic_int(&hw_, 0xB0, 0x4A21, 0xBEEF, false), 0);
    uint16_t value = 0;
    ASSERT_EQ(varn_read_i2c_combined_generic_int(&hw_, 0xB0, 0x4A21, &value, true), 0);
    EXPECT_EQ(value, 0xBEEF);
    // The device checks what it receives, so this covers the write of 0xBEEF as well, whose
    // checksum is not compared byte by byte.
    EXPECT_EQ(device.bad_checksums, 0u);

    device.refuse_always = true;
    EXPECT_EQ(varn_read_i2c_combined_generic_int(&hw_, 0xB0, 0x4A21, &value, true), VARN_ERR_I2C);
    // Two retry messages and one final error mean three attempts for a combined read.
    EXPECT_EQ(Occurrences("I2C byte read combined error - Retrying.\n"), 2u);
    EXPECT_EQ(Occurrences("I2C byte read combined error.\n"), 1u);
    // The failed reads have already raised the counter, so the write is measured from here. It
    // adds one selection and is not retried.
    const uint32_t selections = device.selections;
    EXPECT_EQ(varn_write_i2c_combined_generic_int(&hw_, 0xB0, 1, 1, true), VARN_ERR_I2C);
    EXPECT_EQ(device.selections, selections + 1);
    EXPECT_EQ(device_->sw_fw_sync() & 2u, 0u);
}

// Rate select over I2C: bit 3 of the two rate-select bytes of the module's
// diagnostics page.
TEST_F(I2cTest, SoftRateSelectSetsBitThreeOfBothBytes) {
    InstallBus(0x10FB);
    ByteMemory& diagnostics = AddMemory(0xA2);
    // The first byte starts with bit 3 clear and the second with it set (0x0A is 0x08 + 0x02). The
    // two calls therefore show the bit being set, left alone and cleared while the other bits
    // stay.
    diagnostics.bytes()[0x6E] = 0x41;
    diagnostics.bytes()[0x76] = 0x0A;
    varn_set_soft_rate_select_speed(&hw_, VARN_LINK_SPEED_10GB_FULL);
    EXPECT_EQ(diagnostics.bytes()[0x6E], 0x49);
    EXPECT_EQ(diagnostics.bytes()[0x76], 0x0A);
    varn_set_soft_rate_select_speed(&hw_, VARN_LINK_SPEED_1GB_FULL);
    EXPECT_EQ(diagnostics.bytes()[0x6E], 0x41);
    EXPECT_EQ(diagnostics.bytes()[0x76], 0x02);
}

// Adds an NVM image to the I2C set-up, because the sensor functions learn from NVM which sensors
// exist before they use the bus.
class ThermalTest : public I2cTest {
protected:
    // NVM with the sensor block at 0x60: config, then one word per sensor.
    void InstallSensors(uint16_t device_id, uint32_t function, std::vector<uint16_t> block) {
        // The image ends at word 0x80 and the block starts at 0x60, so a block may hold at most 32
        // words. The loop below does not check this.
        std::vector<uint16_t> image(0x80, 0);
        // Word 0x26 holds the address of the sensor block.
        image[0x26] = 0x60;
        for (size_t i = 0; i < block.size(); ++i) image[0x60 + i] = block[i];
        Config config;
        config.nvm_words = 512;
        config.nvm_image = image;
        config.function = function;
        InstallGeneric(device_id, config);
        UseRegisters();
        ASSERT_EQ(varn_init_phy_ops_generic(&hw_), 0);
        hw_.phy.phy_semaphore_mask = 2;
    }
};

TEST_F(ThermalTest, SensorsReadAndThresholdsWritten) {
    // Two sensors, low-threshold delta 5: index 2 at location 1 (limit 90), index 0 at location 0.
    InstallSensors(0x10FB, 0, {static_cast<uint16_t>(2 | 5 << 6), 1 << 10 | 2 << 8 | 90, 0 << 10 | 0 << 8 | 80});
    ByteMemory& sensor = AddMemory(0xF8);
    // Register 0x23 is where the temperature of sensor index 2 is read.
    sensor.bytes()[0x23] = 47;
    ASSERT_EQ(varn_get_thermal_sensor_data_generic(&hw_), 0);
    EXPECT_EQ(hw_.mac.thermal_sensor_data[0].temp, 47);
    EXPECT_EQ(hw_.mac.thermal_sensor_data[1].temp, 0);  // no location: not read

    ASSERT_EQ(varn_init_thermal_sensor_thresh_generic(&hw_), 0);
    // The limit register follows the sensor index, not its position in the block: index 2 goes to
    // 0x1A and index 0 to 0x20.
    EXPECT_EQ(sensor.bytes()[0x1A], 90);
    // The limit is written even for the sensor without a location, although no entry is kept for
    // it in thermal_sensor_data.
    EXPECT_EQ(sensor.bytes()[0x20], 80);
    EXPECT_EQ(hw_.mac.thermal_sensor_data[0].location, 1);
    EXPECT_EQ(hw_.mac.thermal_sensor_data[0].caution_thresh, 90);
    // The lower threshold is the limit less the delta from the configuration word: 90 - 5 = 85.
    EXPECT_EQ(hw_.mac.thermal_sensor_data[0].max_op_thresh, 85);
    EXPECT_EQ(hw_.mac.thermal_sensor_data[1].location, 0);

    // Limits of the other sensor indexes.
    InstallSensors(0x10FB, 0, {3, 1 << 10 | 1 << 8 | 70, 1 << 10 | 3 << 8 | 60, 0});
    ByteMemory& second = AddMemory(0xF8);
    ASSERT_EQ(varn_init_thermal_sensor_thresh_generic(&hw_), 0);
    // Index 1 has its limit at 0x19 and index 3 at 0x30, which completes the mapping begun above.
    EXPECT_EQ(second.bytes()[0x19], 70);
    EXPECT_EQ(second.bytes()[0x30], 60);
}

TEST_F(ThermalTest, OtherPortsAndMacTypesHaveNone) {
    struct Case {
        uint16_t device;
        uint32_t function;
    };
    // The sensor block is valid in all three cases, so the refusal comes from the port or the MAC
    // type and not from missing data.
    for (const Case& c : {Case{0x10FB, 1}, Case{0x1528, 0}, Case{0x10DB, 0}}) {
        InstallSensors(c.device, c.function, {1, 1 << 10 | 90});
        ByteMemory& sensor = AddMemory(0xF8);
        EXPECT_EQ(varn_get_thermal_sensor_data_generic(&hw_), VARN_NOT_IMPLEMENTED);
        EXPECT_EQ(varn_init_thermal_sensor_thresh_generic(&hw_), VARN_NOT_IMPLEMENTED);
        EXPECT_EQ(sensor.selections, 0u);
        // Not even a start condition was sent: the refusal comes before any bus traffic.
        EXPECT_EQ(device_->i2c.starts, 0u);
    }
    // No block, or a sensor type other than 0.
    InstallSensors(0x10FB, 0, {1 << 3 | 1, 1 << 10 | 90});
    EXPECT_EQ(varn_get_thermal_sensor_data_generic(&hw_), VARN_NOT_IMPLEMENTED);
    InstallSensors(0x10FB, 0, {0});
    // A block that lists no sensors is not an error; there is simply nothing to read.
    EXPECT_EQ(varn_get_thermal_sensor_data_generic(&hw_), 0);
}

}  // namespace
}  // namespace tengigabit_test
