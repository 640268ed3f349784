// The checksum offload tests over models that insert and check checksums:
// a frame the adapter leaves unfilled fails the transmit test, a broken
// IPv4 header the adapter does not flag fails the receive test.
#include "offloads_fixture.h"

namespace offloads_checksum_cases {

using offloads_test::OffloadsTest;

TEST_F(OffloadsTest, TransmitChecksumsPassOnTheGigabitAndTheSwitchHostAndFailWithoutInsertion) {
    for (bool gigabit : {true, false}) {
        for (bool broken : {false, true}) {
            SCOPED_TRACE(std::string(gigabit ? "gigabit" : "switch host") + (broken ? ", no insertion" : ""));
            ASSERT_NE(gigabit ? OpenGigabit(offloads_test::kQ316) : OpenSwitchHost(), nullptr);
            if (gigabit) Gigabit().faults.transmit_checksums_not_inserted = broken;
            if (!gigabit) SwitchHost().faults.tx_checksums_not_inserted = broken;
            const VEK_STATUS status = DaktTestTxChecksumOffload(node_, nullptr, &stop_);
            EXPECT_EQ(status, broken ? 0x486B701Au : 0u) << Log();
            EXPECT_EQ(Logged("TX Checksum offload failure.\n"), broken);
        }
    }
}

}  // namespace offloads_checksum_cases
