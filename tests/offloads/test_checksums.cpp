// The checksum and CRC offload tests over models that insert and check
// them: a frame the adapter leaves unfilled fails the transmit tests, a
// broken header or CRC the adapter does not flag fails the receive tests.
#include <cstring>

#include "offloads_fixture.h"

namespace offloads_checksum_cases {

using offloads_test::OffloadsTest;

constexpr VEK_STATUS kFailedValidation = 0x486B701Au;

// A 64-byte broadcast frame of distinct bytes: to nobody the tests expect.
std::vector<uint8_t> Stranger() {
    std::vector<uint8_t> frame(64);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(0x40 + i);
    std::memset(frame.data(), 0xFF, 6);
    return frame;
}

TEST_F(OffloadsTest, TransmitChecksumsPassOnTheGigabitAndTheSwitchHostAndFailWithoutInsertion) {
    for (bool gigabit : {true, false}) {
        for (bool broken : {false, true}) {
            SCOPED_TRACE(std::string(gigabit ? "gigabit" : "switch host") + (broken ? ", no insertion" : ""));
            ASSERT_NE(gigabit ? OpenGigabit(offloads_test::kQ316) : OpenSwitchHost(), nullptr);
            if (gigabit) Gigabit().faults.transmit_checksums_not_inserted = broken;
            if (!gigabit) SwitchHost().faults.tx_checksums_not_inserted = broken;
            DAKT_TXRX_PARAMETERS* parameters = Parameters(12, 0x1);
            EXPECT_EQ(_DaktGenericTestTxChecksumOffload(node_, parameters, nullptr, &stop_), broken ? kFailedValidation : 0u)
                << Log();
            EXPECT_EQ(Logged("TX Checksum offload failure.\n"), broken);
            // The IPv4 pass is the one that fails; passing, the UDP pass ends.
            EXPECT_EQ(parameters->PacketFormat, broken ? 0xFF1F0001u : 0xFF080001u);
            EXPECT_EQ(VekGetOffloadMode(node_->AdapterHandle), 0u);
        }
    }
}

// With the CTSL3 bit beside IPv4 insertion the IPv4 pass keeps the plain
// frame (CTSL3 only when the word is the bit alone), which the Q316 fills;
// the later passes take the CTSL3 frames, whose tag mode the Q316 refuses,
// and the UDP one never comes back. Without frames every pass passes and
// the last format is the UDP CTSL3 one.
TEST_F(OffloadsTest, TheCtsl3BitBesideIpv4ChecksumsKeepsThePlainIpv4Frame) {
    ASSERT_NE(OpenGigabit(offloads_test::kQ316), nullptr);
    DAKT_TXRX_PARAMETERS* parameters = Parameters(3, 0x20000001);
    EXPECT_EQ(_DaktGenericTestTxChecksumOffload(node_, parameters, nullptr, &stop_), kFailedValidation);
    const std::string log = Log();
    const size_t udp = log.find("Testing IPv4/UDP TX checksum offload.\n");
    ASSERT_NE(udp, std::string::npos) << log;
    EXPECT_NE(log.find("No packet received in TX checksum offload test.\n", udp), std::string::npos) << log;
    EXPECT_EQ(log.find("TX Checksum offload failure.\n"), std::string::npos) << log;
    parameters = Parameters(0, 0x20000001);
    EXPECT_EQ(_DaktGenericTestTxChecksumOffload(node_, parameters, nullptr, &stop_), 0u);
    EXPECT_EQ(parameters->PacketFormat, 0xFF320001u);
}

TEST_F(OffloadsTest, TheReceiveIpv4CheckPassesAndFailsWhenTheBrokenHeaderIsNotFlagged) {
    for (bool hidden : {false, true}) {
        SCOPED_TRACE(hidden);
        ASSERT_NE(OpenGigabit(offloads_test::kQ316), nullptr);
        Gigabit().faults.receive_checksum_errors_hidden = hidden;
        DAKT_TXRX_PARAMETERS* parameters = Parameters(6, 0x10);
        parameters->PacketFormat = 0xFF1F0001u;
        EXPECT_EQ(_DaktGenericTestRxChecksumOffload(node_, parameters, nullptr, &stop_), hidden ? kFailedValidation : 0u)
            << Log();
        EXPECT_EQ(Logged("IPv4 invalid checksum test failed to set IPE bit in RX descriptor correctly.\n"), hidden);
    }
    // Without the receive check switched on nothing says IPCS.
    ASSERT_NE(OpenGigabit(offloads_test::kQ316), nullptr);
    DAKT_TXRX_PARAMETERS* parameters = Parameters(2, 0);
    parameters->PacketFormat = 0xFF1F0001u;
    EXPECT_EQ(_DaktGenericTestRxChecksumOffload(node_, parameters, nullptr, &stop_), kFailedValidation);
    EXPECT_TRUE(Logged("IPv4 checksum test failed to set IPCS in RX descriptor.\n"));
}

// The mode the library recorded before the test's reset is the one the test
// asks for: the adapter lost it in the reset, and the check is switched on
// again all the same.
TEST_F(OffloadsTest, TheReceiveIpv4CheckIsSwitchedOnAgainAfterTheReset) {
    ASSERT_NE(OpenGigabit(offloads_test::kQ316), nullptr);
    ASSERT_EQ(VekSetOffloadMode(node_->AdapterHandle, 0x10), 0u);
    DAKT_TXRX_PARAMETERS* parameters = Parameters(2, 0x10);
    parameters->PacketFormat = 0xFF1F0001u;
    EXPECT_EQ(_DaktGenericTestRxChecksumOffload(node_, parameters, nullptr, &stop_), 0u) << Log();
}

// 100 SCTP frames on the Q320: the CRC the adapter inserts is the one
// _DaktCalculateCrc32c gives; a broadcast frame arriving first is passed over.
TEST_F(OffloadsTest, SctpCrcInsertionMatchesTheSoftwareCrcAndSkipsAFrameForAnotherStation) {
    for (bool broken : {false, true}) {
        SCOPED_TRACE(broken);
        ASSERT_NE(OpenGigabit(offloads_test::kQ320, "family=server"), nullptr);
        Gigabit().faults.transmit_checksums_not_inserted = broken;
        ArriveAhead(Stranger());
        DAKT_TXRX_PARAMETERS* parameters = Parameters(1, 0x200000);
        // The frames go to everyone: only the source tells ours.
        parameters->AcceptBroadcastPackets = 1;
        parameters->RestrictToExpectedSource = 1;
        ASSERT_EQ(VekReadAdapterMacAddress(node_->AdapterHandle, parameters->ExpectedSourceAddress), VEK_SUCCESS);
        EXPECT_EQ(_DaktGenericTestSctpTxCrcOffload(node_, parameters, nullptr, &stop_), broken ? kFailedValidation : 0u)
            << Log();
        EXPECT_EQ(parameters->PacketFormat, 0xFF0C0001u);
        EXPECT_EQ(Logged("SCTP CRC offload failed.\n"), broken);
        // Every frame came back: the stranger did not end the test.
        EXPECT_EQ(Gigabit().port().counters.delivered, broken ? 2u : 101u);
    }
}

TEST_F(OffloadsTest, SctpCrcCheckingFlagsTheBrokenCrcAndAnIntactOneInPassOneFails) {
    for (bool hidden : {false, true}) {
        SCOPED_TRACE(hidden);
        ASSERT_NE(OpenGigabit(offloads_test::kQ320, "family=server"), nullptr);
        Gigabit().faults.receive_checksum_errors_hidden = hidden;
        DAKT_TXRX_PARAMETERS* parameters = Parameters(1, 0x400000);
        parameters->AcceptBroadcastPackets = 1;
        EXPECT_EQ(_DaktGenericTestSctpRxCrcOffload(node_, parameters, nullptr, &stop_), hidden ? kFailedValidation : 0u)
            << Log();
        EXPECT_TRUE(Logged("Testing SCTP RX CRC offload: Test Pass - 1.\n"));
        EXPECT_EQ(Logged("TestPass1: SCTP CRC error bit set failed.\n"), hidden);
        EXPECT_EQ(Gigabit().port().counters.delivered, hidden ? 101u : 200u);
    }
}

TEST_F(OffloadsTest, SctpTestsWithoutTheFamilySlotAreNotImplemented) {
    ASSERT_NE(OpenGigabit(offloads_test::kQ316), nullptr);  // code 62: no SCTP check slot
    ASSERT_EQ(node_->DaktFuncValidateSctpTxRxOffload, nullptr);
    DAKT_TXRX_PARAMETERS* parameters = Parameters(1, 0);
    parameters->AcceptBroadcastPackets = 1;
    EXPECT_EQ(_DaktGenericTestSctpRxCrcOffload(node_, parameters, nullptr, &stop_), 0xC86A0003u);
}

// The SCTP frame's tag: CTSL2 first, then CTSL3, which has no SCTP variant
// and so gives the plain frame even beside the SIA bit, then SIA.
TEST_F(OffloadsTest, SctpFramesTakeTheTagInTheOrderCtsl2Ctsl3Sia) {
    const struct {
        uint32_t offloads;
        uint32_t format;
    } cases[] = {{0x70000000u, 0xFF310001u}, {0x60000000u, 0xFF0C0001u}, {0x40000000u, 0xFF340001u},
                 {0x20000000u, 0xFF0C0001u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offloads);
        ASSERT_NE(OpenGigabit(offloads_test::kQ316), nullptr);
        DAKT_TXRX_PARAMETERS* parameters = Parameters(1, c.offloads);
        _DaktGenericTestSctpTxCrcOffload(node_, parameters, nullptr, &stop_);
        EXPECT_EQ(parameters->PacketFormat, c.format);
    }
}

}  // namespace offloads_checksum_cases
