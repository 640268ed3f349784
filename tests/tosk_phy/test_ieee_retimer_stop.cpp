// The IEEE test stop on the 0x37D0-0x37D3 ports, against the retimer on the
// port's two-wire bus: the retimer, found by its identity word at 0xBE or
// 0xB0, takes the stop word 0xDEAD in register 0x0D and the firmware's PHY
// debug mode goes off; a port without one answers "Not Implemented" and
// writes nothing.
#include <memory>
#include <utility>
#include <vector>

#include "devices/i2c/i2c_bus.h"
#include "ieee_i.h"
#include "phy_fixture.h"

namespace tosk_phy_test {
namespace test_ieee_retimer_stop_cases {

class RetimerStop : public PhyTest {
protected:
    void SetUp() override {
        PhyTest::SetUp();
        Open(0x37D1);
        block().cortina_mdio_port = 2;
    }
    // A register device on the port's bus whose register 0 reads `identity`.
    sim::i2c::ChecksumRegisters* DeviceAt(uint8_t address, uint16_t identity) {
        auto device = std::make_unique<sim::i2c::ChecksumRegisters>(address);
        device->status_byte = true;
        device->registers[0] = identity;
        sim::i2c::ChecksumRegisters* kept = device.get();
        device_->ext_i2c[2].Add(std::move(device));
        return kept;
    }
    VEK_STATUS Stop() {
        node_ = std::make_unique<DAKT_ADAPTER_NODE>();
        node_->AdapterHandle = handle_;
        node_->DeviceInformation.DeviceId = 0x37D1;
        return IeeeStopTest(node_.get());
    }
    std::unique_ptr<DAKT_ADAPTER_NODE> node_;
};

TEST_F(RetimerStop, TheRetimerAtTheSecondAddressTakesTheStopWord) {
    sim::i2c::ChecksumRegisters* other = DeviceAt(0xBE, 0x1234);
    sim::i2c::ChecksumRegisters* retimer = DeviceAt(0xB0, 0x03E5);
    EXPECT_EQ(Stop(), VEK_SUCCESS) << Log();
    EXPECT_EQ(retimer->registers[0x0D], 0xDEAD);
    EXPECT_EQ(other->registers.count(0x0D), 0u);
    ASSERT_FALSE(DebugFlags().empty());
    EXPECT_EQ(DebugFlags().back(), 0x00);  // the PHY debug mode is off again
}

TEST_F(RetimerStop, APortWithoutARetimerWritesNothing) {
    sim::i2c::ChecksumRegisters* other = DeviceAt(0xBE, 0x03E4);
    EXPECT_EQ(Stop(), 0xC86A0003u);
    EXPECT_EQ(other->registers.count(0x0D), 0u);
}

// The set-up on the same ports: with the firmware's PHY debug mode on for
// this port only (flags 0x10), the PRBS sequence goes word by word into the
// retimer the probe found, 0x1298 and 0x188E each written twice.
TEST_F(RetimerStop, TheSetUpWritesThePrbsSequenceIntoTheRetimer) {
    auto owned = std::make_unique<sim::i2c::Retimer>(0xBE, true);
    sim::i2c::Retimer* retimer = owned.get();
    device_->ext_i2c[2].Add(std::move(owned));
    IEEE_TEST_PARAMETERS record = {};
    record.InPhiAddress = 0xBE;
    node_ = std::make_unique<DAKT_ADAPTER_NODE>();
    node_->AdapterHandle = handle_;
    node_->DeviceInformation.DeviceId = 0x37D1;
    EXPECT_EQ(_IeeeInPhiSetupTest(node_.get(), 57, &record), VEK_SUCCESS) << Log();
    const std::vector<std::pair<uint16_t, uint16_t>> expected = {
        {0x12B4, 0x0259}, {0x1298, 0x0B84}, {0x1298, 0x0B04}, {0x1892, 0x0022}, {0x1896, 0x2000},
        {0x1898, 0xFF00}, {0x1899, 0xFF00}, {0x189A, 0x0000}, {0x189B, 0x0000}, {0x189C, 0x0001},
        {0x1896, 0x2002}, {0x188E, 0x0018}, {0x188E, 0x0019}, {0x1892, 0x0022}};
    EXPECT_EQ(retimer->writes, expected);
    ASSERT_FALSE(DebugFlags().empty());
    EXPECT_EQ(DebugFlags().back(), 0x10);
}

}  // namespace test_ieee_retimer_stop_cases
}  // namespace tosk_phy_test
