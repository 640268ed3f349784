// The Q410's thermal sensors (the internal one and a controller on the
// bit-banged I2C bus) and EEE of the Q410 and Q406.
#include "link_fixture.h"

namespace gigabit_link_test {
namespace {

constexpr uint16_t kQ410 = 0x1521;

class ThermalTest : public LinkTest {
protected:
    void InstallQ410(std::vector<uint16_t> nvm) {
        Config config;
        config.family = Family::kServer;
        config.nvm_image = std::move(nvm);
        InstallPart(config, kQ410);
        hw_.nvm.word_size = 256;
        ASSERT_EQ(pelk_init_phy_params(&hw_), 0);  // the I2C byte operations among them
        device_->Poke(0x810C, 0x55);  // caution threshold of the internal sensor
        device_->Poke(0x8104, 0x69);  // maximum operating threshold
        device_->board.internal_temperature = 0x31;
    }
};

std::vector<uint16_t> ImageWithBlock(std::vector<uint16_t> block) {
    std::vector<uint16_t> nvm(0x40, 0);
    nvm[0x3E] = 0x40;
    nvm.insert(nvm.end(), block.begin(), block.end());
    return nvm;
}

TEST_F(ThermalTest, WithoutABlockOnlyTheInternalSensorReports) {
    std::vector<uint16_t> nvm(0x40, 0);
    nvm[0x3E] = 0xFFFF;
    InstallQ410(nvm);
    EXPECT_EQ(pelk_init_thermal_sensor_thresh(&hw_), 0);
    EXPECT_EQ(pelk_get_thermal_sensor_data(&hw_), 0);
    const pelk_thermal_diode_data& internal = hw_.mac.thermal_sensor_data.sensor[0];
    EXPECT_EQ(internal.location, 1);
    EXPECT_EQ(internal.caution_thresh, 0x55);
    EXPECT_EQ(internal.max_op_thresh, 0x69);
    EXPECT_EQ(internal.temp, 0x31);
    EXPECT_EQ(hw_.mac.thermal_sensor_data.sensor[1].location, 0);
    EXPECT_EQ(device_->thermal_transfers, 0u);
}

// Two sensors: their limits go to the controller, the records get location
// and thresholds, the temperature comes from the controller.
TEST_F(ThermalTest, ABlockOfTwoSensorsProgramsTheController) {
    // Two EMC sensors, low-threshold delta 5; sensor index 1 at location 2
    // with limit 0x50, index 2 at location 3 with limit 0x60.
    InstallQ410(ImageWithBlock({0x0142, 0x0950, 0x0E60}));
    EXPECT_EQ(pelk_init_thermal_sensor_thresh(&hw_), 0);
    EXPECT_EQ(device_->thermal_registers[0x19], 0x50);
    EXPECT_EQ(device_->thermal_registers[0x1A], 0x60);
    const auto& sensors = hw_.mac.thermal_sensor_data.sensor;
    EXPECT_EQ(sensors[1].location, 2);
    EXPECT_EQ(sensors[1].caution_thresh, 0x50);
    EXPECT_EQ(sensors[1].max_op_thresh, 0x4B);
    EXPECT_EQ(sensors[2].location, 3);
    EXPECT_EQ(sensors[2].max_op_thresh, 0x5B);

    device_->thermal_registers[0x01] = 42;
    EXPECT_EQ(pelk_get_thermal_sensor_data(&hw_), 0);
    EXPECT_EQ(sensors[1].temp, 42);
    EXPECT_EQ(device_->Peek(0x5B5C) & 0x2u, 0u);  // the bus lock is given back

    hw_.bus.func = 1;  // only the first port has the sensors
    EXPECT_EQ(pelk_get_thermal_sensor_data(&hw_), PELK_NOT_IMPLEMENTED);
}

// Bit-bang mode: the I2C enable of CTRL_EXT, then the bit-bang enable and
// both output-enable bits of the pins register, each kept with what was set.
TEST_F(ThermalTest, BitBangModeSetsItsBitsAlone) {
    InstallQ410(ImageWithBlock({0x0000}));
    device_->Write(0x0018, 4, 0x00001000u);
    device_->Write(0x102C, 4, 0x0200u);
    ASSERT_EQ(pelk_set_i2c_bb(&hw_), 0);
    EXPECT_EQ(device_->Read(0x0018, 4) & 0x02001000u, 0x02001000u);
    EXPECT_EQ(device_->Read(0x102C, 4) & 0x2B00u, 0x2900u | 0x0200u);
}

// A NACKed read is tried again after a bus clear, nine times in all.
TEST_F(ThermalTest, NackedReadsRetryNineTimes) {
    InstallQ410(ImageWithBlock({0x0000}));
    device_->thermal_registers[0x23] = 0x77;
    device_->board.thermal_nacks = 3;
    uint8_t data = 0;
    size_t mark = Log().size();
    EXPECT_EQ(pelk_read_i2c_byte_generic(&hw_, 0x23, 0xF8, &data), 0);
    EXPECT_EQ(data, 0x77);
    const std::string retry = "pelk_read_i2c_byte_generic: I2C byte read error - Retrying.\n";
    EXPECT_EQ(Lines(mark, "pelk_read_i2c_byte_generic"), retry + retry + retry);

    device_->board.thermal_nacks = 9;
    mark = Log().size();
    EXPECT_EQ(pelk_read_i2c_byte_generic(&hw_, 0x23, 0xF8, &data), PELK_I2C_ERR);
    std::string expected;
    for (int i = 0; i < 8; ++i) expected += retry;
    expected += "pelk_read_i2c_byte_generic: I2C byte read error.\n";
    EXPECT_EQ(Lines(mark, "pelk_read_i2c_byte_generic"), expected);

    // A data line held low cannot carry a 1: a write fails without retrying.
    device_->board.i2c_data_stuck_low = true;
    mark = Log().size();
    EXPECT_EQ(pelk_write_i2c_byte_generic(&hw_, 0x20, 0xF8, 0x40), PELK_I2C_ERR);
    EXPECT_EQ(Lines(mark, "pelk_write_i2c_byte_generic"), "pelk_write_i2c_byte_generic: I2C byte write error.\n");

    // With the bus lock held by the firmware no transfer starts.
    device_->board.i2c_data_stuck_low = false;
    device_->firmware.holds_resources = 0x2;
    EXPECT_EQ(pelk_write_i2c_byte_generic(&hw_, 0x20, 0xF8, 0x40), PELK_SWFW_SYNC_NOT_OBTAINED);
}

TEST_F(ThermalTest, EeeOffClearsTheAdvertisementAndLpiBits) {
    InstallQ410({});
    hw_.phy.media_type = pelk_media_type_copper;
    EXPECT_EQ(pelk_set_eee_q410(&hw_, true, false), 0);
    EXPECT_EQ(device_->Peek(0x0E38) & 0xCu, 0x8u);
    EXPECT_EQ(device_->Peek(0x0E30) & 0x70000u, 0x70000u);

    hw_.family.q315.eee_off = true;
    EXPECT_EQ(pelk_set_eee_q410(&hw_, true, true), 0);
    EXPECT_EQ(device_->Peek(0x0E38) & 0xCu, 0u);
    EXPECT_EQ(device_->Peek(0x0E30) & 0x70000u, 0u);
}

TEST_F(ThermalTest, Q406EeeOnSerdesMediaWritesNothing) {
    Config config;
    config.family = Family::kQ401;
    InstallPart(config, 0x15F2);  // a Q406
    hw_.phy.media_type = pelk_media_type_internal_serdes;
    device_->log_accesses = true;
    EXPECT_EQ(pelk_set_eee_q406(&hw_, true, true, true), 0);
    EXPECT_TRUE(device_->accesses.empty());

    hw_.phy.media_type = pelk_media_type_copper;
    EXPECT_EQ(pelk_set_eee_q406(&hw_, true, false, true), 0);
    EXPECT_EQ(device_->Peek(0x0E38) & 0x1Cu, 0x14u);
}

}  // namespace
}  // namespace gigabit_link_test
