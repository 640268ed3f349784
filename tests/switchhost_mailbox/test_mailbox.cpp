// The mailboxes: CRC, index arithmetic, the PF-VF pair over shared memory
// and the switch-manager mailbox against the model's switch manager.
#include <cstring>

#include "mailbox_fixture.h"

namespace switchhost_mailbox_test {
namespace {

TEST(MailboxArithmetic, CrcTableValuesAndRuns) {
    EXPECT_EQ(drell_mbx_crc_table_entry(1), 0x7956u);
    // Entry 0x80 is the polynomial itself: its single set bit reaches the low end after seven
    // shifts, and the eighth applies 0xAC9A once to an otherwise empty remainder.
    EXPECT_EQ(drell_mbx_crc_table_entry(0x80), 0xAC9Au);
    const uint32_t data[] = {0x34333231u, 0x38373635u};
    EXPECT_EQ(drell_mbx_crc(data, 4, 0xFFFF), 0x7EEAu);
    // A run of length zero hands back the seed, so a CRC can be carried on from one piece to the
    // next.
    EXPECT_EQ(drell_mbx_crc(data, 0, 0x1234), 0x1234u);
    const uint32_t header = 0x00000128u;
    // The length counts 16-bit words, so a length of 1 covers just the low half of the header,
    // 0x0128. The upper half does not enter the result.
    EXPECT_EQ(drell_mbx_crc(&header, 1, 0xFFFF), 0xD17Fu);
}

// With a size of 15 the usable indices are 1 to 14. Advancing 14 by two therefore goes 14, 1, 2,
// and going back two from 2 gives 1, then 14. The span from 14 to 2 is 2 for the same reason.
TEST(MailboxArithmetic, IndicesSkipZeroAndTheTop) {
    EXPECT_EQ(drell_mbx_index_advance(14, 2, 15), 2u);
    EXPECT_EQ(drell_mbx_index_advance(3, 2, 15), 5u);
    EXPECT_EQ(drell_mbx_index_back(2, 2, 15), 14u);
    EXPECT_EQ(drell_mbx_index_span(14, 2, 15), 2u);
    EXPECT_EQ(drell_mbx_index_span(3, 7, 15), 4u);
}

// Sends one message from the VF to the PF record and waits for the self-test reply. The 11 dwords
// travel as 7 and 4, yet the receiver must count a single message.
TEST_F(MailboxTest, APairConnectsAndCarriesALongMessageOnce) {
    BootPair();
    ConnectPair();
    // A self-test of 11 dwords needs two headers of at most 7 data dwords.
    uint32_t msg[32] = {};
    ASSERT_EQ(drell_tlv_msg_test_create(msg, (1u << 1) | (1u << 2) | (1u << 3) | (1u << 5)), 0);
    ASSERT_EQ(DRELL_TLV_DWORDS(msg[0]), 11u);
    // A marker that is not a valid outcome here, so the 0 expected later can come only from the
    // reply.
    VfHw().mbx.self_test_result = 0x5A5A;
    ASSERT_EQ(VfHw().mbx.ops.enqueue_tx(&VfHw(), &VfHw().mbx, msg), DRELL_SUCCESS);
    Exchange(8);
    EXPECT_EQ(vf_.mbx.rx_messages, 1u);
    EXPECT_EQ(vf_.mbx.rx_parse_err, 0u);
    EXPECT_GE(vf_.mbx.rx_mem_pushed, 11u);
    EXPECT_EQ(VfHw().mbx.self_test_result, 0);
    EXPECT_TRUE(VfHw().mbx.ops.tx_complete(&VfHw().mbx));
}

TEST_F(MailboxTest, ASelfTestWithAnotherValueIsAnsweredWithMismatch) {
    BootPair();
    ConnectPair();
    // The second value is one lower than the first, so a single differing bit has to turn the
    // answer from 0 into -9.
    for (const auto& [value, expected] : {std::pair{0x87654321u, 0}, std::pair{0x87654320u, -9}}) {
        uint32_t msg[4] = {};
        ASSERT_EQ(drell_tlv_msg_init(msg, 0), 0);
        ASSERT_EQ(drell_tlv_attr_put_value(msg, 5, value, 0, 4), 0);
        // Set again in each pass; otherwise a lost reply could pass on the previous result.
        VfHw().mbx.self_test_result = 0x5A5A;
        ASSERT_EQ(VfHw().mbx.ops.enqueue_tx(&VfHw(), &VfHw().mbx, msg), DRELL_SUCCESS);
        Exchange();
        EXPECT_EQ(VfHw().mbx.self_test_result, expected);
    }
}

TEST_F(MailboxTest, ADataHeaderWithAWrongCrcIsAnsweredWithAnError) {
    BootPair();
    ConnectPair();
    // The VF's header slot (PF view 0x18008) gets a data header whose CRC is off by one.
    const uint32_t good = Device().Peek(0x18008);
    // Flips the lowest bit of the upper half, where the CRC sits, and leaves the lower half of the
    // header as the VF wrote it.
    Device().Poke(0x18008, good ^ 0x10000u);
    // Only the PF side runs here. An Exchange would let the VF process first and replace the
    // altered header.
    EXPECT_EQ(vf_.mbx.ops.process(&Hw(), &vf_.mbx), DRELL_ERR_MBX_CRC);
    EXPECT_EQ(Device().Peek(0x18000) & 0xF, 0xEu);
    EXPECT_EQ(Device().Peek(0x18000) >> 16, 0xFE0Fu);
}

// Plays the VF by writing connect headers straight into its slot; the VF's own code does not run
// after the pair is booted.
TEST_F(MailboxTest, ConnectSizesAreCheckedAndLowerThePeerLimit) {
    BootPair();
    ASSERT_EQ(vf_.mbx.ops.connect(&Hw(), &vf_.mbx), DRELL_SUCCESS);
    // A queued message longer than 63 dwords goes once the peer asks for 63.
    uint32_t big[70] = {};
    ASSERT_EQ(drell_tlv_msg_init(big, 0), 0);
    // The length field starts at bit 20 and counts payload bytes: 64 * 4 = 256, plus the header
    // dword itself.
    big[0] |= 64u * 4u << 20;  // 65 dwords
    // The message is placed in the FIFO by hand, bypassing enqueue_tx. The copy covers 70 dwords,
    // but the tail of 65 makes just the message visible.
    vf_.mbx.tx.tail = 0;
    std::memcpy(vf_.mbx.tx.buffer, big, sizeof(big));
    vf_.mbx.tx.tail = 65;
    // The valid size comes last because it opens the mailbox; the two refused ones must leave it
    // waiting for a connect.
    for (const auto& [size, expected] : {std::pair{6u, DRELL_ERR_MBX_SIZE}, std::pair{100u, DRELL_ERR_MBX_SIZE},
                                         std::pair{63u, DRELL_SUCCESS}}) {
        // For size 63 the header is 0x003F010C, with the size in the upper half.
        Device().Poke(0x18008, 0xCu | 1u << 8 | size << 16);
        EXPECT_EQ(vf_.mbx.ops.process(&Hw(), &vf_.mbx), expected) << size;
    }
    EXPECT_EQ(vf_.mbx.peer_max_size, 63u);
    EXPECT_EQ(vf_.mbx.tx_dropped, 1u);
    EXPECT_EQ(vf_.mbx.state, uint32_t{DRELL_STATE_OPEN});
}

TEST_F(MailboxTest, QueuingOnAClosedMailboxTouchesNothing) {
    BootPair();
    uint32_t msg[2] = {};
    ASSERT_EQ(drell_tlv_msg_init(msg, 3), 0);
    EXPECT_EQ(vf_.mbx.ops.enqueue_tx(&Hw(), &vf_.mbx, msg), DRELL_ERR_MBX_NONE);
    EXPECT_EQ(vf_.mbx.tx.tail, 0u);
    ASSERT_EQ(vf_.mbx.ops.connect(&Hw(), &vf_.mbx), DRELL_SUCCESS);
    // Claims 600 payload dwords but supplies only the header, so the size has to be refused from
    // the header before any of the body is read.
    uint32_t huge[1] = {0x10000u | 600u * 4u << 20};
    EXPECT_EQ(vf_.mbx.ops.enqueue_tx(&Hw(), &vf_.mbx, huge), DRELL_ERR_MBX_SIZE);
    EXPECT_EQ(vf_.mbx.tx_busy, 1u);
    // An oversized message can never fit, so it must fail without using up the waiting budget.
    EXPECT_NE(vf_.mbx.timeout, 0u);
}

TEST_F(MailboxTest, DisconnectWithoutTimeoutPollsOnce) {
    BootPair();
    ASSERT_EQ(vf_.mbx.ops.connect(&Hw(), &vf_.mbx), DRELL_SUCCESS);
    vf_.mbx.timeout = 0;
    // A baseline, because connect has already written to this register.
    const unsigned reads = Device().Writes(0x18800);
    const uint64_t before = Now();
    vf_.mbx.ops.disconnect(&Hw(), &vf_.mbx);
    EXPECT_EQ(vf_.mbx.state, uint32_t{DRELL_STATE_CLOSED});
    // One 0x42 write, one read-clear of one poll.
    EXPECT_EQ(Device().Writes(0x18800) - reads, 2u + 1u);
    // With no budget the disconnect must close without waiting for the peer, which never answers
    // here.
    EXPECT_LT(Now() - before, 2u * 19u * 1000u);
}

// The map request is sent once the mailbox is open, and its answer arrives through the later
// process calls. Exactly one message may reach the manager, so the handshake itself must not count
// as one.
TEST_F(MailboxTest, TheSwitchManagerHandshakeOpensAndAnswersTheLportMap) {
    BootAndOpen("");
    ASSERT_EQ(Hw().mbx.ops.connect(&Hw(), &Hw().mbx), DRELL_SUCCESS);
    SmRounds();
    ASSERT_EQ(Hw().mbx.state, uint32_t{DRELL_STATE_OPEN});
    EXPECT_EQ(Hw().mbx.remote, 1u);
    ASSERT_EQ(drell_request_lport_map_pf(&Hw()), DRELL_SUCCESS);
    SmRounds();
    EXPECT_EQ(Hw().mac.lport_map, 0xFF007000u);
    ASSERT_EQ(Device().manager.received.size(), 1u);
    EXPECT_EQ(Device().manager.received[0][0], 0x10100u);
}

// The switch-manager mailbox is ready to send only while open and with room;
// a disconnect closes it, flushes what it had queued and clears its header
// word; another valid handler table can be installed, an invalid one not.
TEST_F(MailboxTest, TheSwitchManagerMailboxSendsOnlyWhileOpenAndDisconnectsClean) {
    BootAndOpen("");
    drell_mbx_info& mbx = Hw().mbx;
    EXPECT_FALSE(mbx.ops.tx_ready(&mbx, 1));
    ASSERT_EQ(mbx.ops.connect(&Hw(), &mbx), DRELL_SUCCESS);
    SmRounds();
    ASSERT_EQ(mbx.state, uint32_t{DRELL_STATE_OPEN});
    EXPECT_TRUE(mbx.ops.tx_ready(&mbx, 1));
    EXPECT_FALSE(mbx.ops.tx_ready(&mbx, static_cast<uint16_t>(mbx.tx.size + 1)));
    EXPECT_FALSE(mbx.ops.rx_ready(&mbx));
    ASSERT_EQ(drell_request_lport_map_pf(&Hw()), DRELL_SUCCESS);
    // Makes sure something is queued, otherwise the flush checked after the disconnect would prove
    // nothing.
    ASSERT_NE(mbx.tx.head, mbx.tx.tail);

    // Puts junk in the header word so that the zero read afterwards must have been written by the
    // disconnect.
    Device().Poke(0x18600, 0x5A5A5A5Au);
    mbx.ops.disconnect(&Hw(), &mbx);
    EXPECT_EQ(mbx.state, uint32_t{DRELL_STATE_CLOSED});
    EXPECT_EQ(mbx.remote, 0u);
    EXPECT_EQ(mbx.tx.head, mbx.tx.tail);
    EXPECT_EQ(Device().Peek(0x18600), 0u);
    EXPECT_FALSE(mbx.ops.tx_ready(&mbx, 1));

    EXPECT_EQ(mbx.ops.register_handlers(&mbx, drell_vf_msg_handlers_pf), DRELL_SUCCESS);
    EXPECT_EQ(static_cast<const void*>(mbx.handlers), static_cast<const void*>(drell_vf_msg_handlers_pf));
    // The first entry has an id but no handler function, which makes the table invalid. The
    // refusal must leave the earlier table installed.
    const drell_msg_data no_handler[] = {{1, nullptr, nullptr}, {DRELL_TLV_END, nullptr, drell_tlv_msg_error}};
    EXPECT_EQ(mbx.ops.register_handlers(&mbx, no_handler), DRELL_ERR_PARAM);
    EXPECT_EQ(static_cast<const void*>(mbx.handlers), static_cast<const void*>(drell_vf_msg_handlers_pf));
}

TEST_F(MailboxTest, AWrongSwitchManagerVersionIsAnsweredWithAnErrorConnect) {
    BootAndOpen("sm-wrong-version");
    ASSERT_EQ(Hw().mbx.ops.connect(&Hw(), &Hw().mbx), DRELL_SUCCESS);
    // Processed once rather than through SmRounds, to read the error and the answering header
    // before another round changes them.
    EXPECT_EQ(Hw().mbx.ops.process(&Hw(), &Hw().mbx), DRELL_ERR_MBX_VERSION);
    EXPECT_EQ(Device().Peek(0x18600) >> 28, 1u);
    EXPECT_NE(Hw().mbx.state, uint32_t{DRELL_STATE_OPEN});
}

// The manager is silent, so both the open state and the map value have to come from the mailbox
// code itself.
TEST_F(MailboxTest, InSimulationModeTheSwitchManagerMailboxOpensAlone) {
    BootAndOpen("sim-mode sm-silent");
    ASSERT_EQ(Hw().mbx.ops.connect(&Hw(), &Hw().mbx), DRELL_SUCCESS);
    SmRounds();
    EXPECT_EQ(Hw().mbx.state, uint32_t{DRELL_STATE_OPEN});
    ASSERT_EQ(drell_request_lport_map_pf(&Hw()), DRELL_SUCCESS);
    SmRounds();
    EXPECT_EQ(Hw().mac.lport_map, 0xFF007000u);
}

}  // namespace
}  // namespace switchhost_mailbox_test

namespace switchhost_mailbox_test {
namespace {

class SwitchManagerTest : public MailboxTest {
protected:
    // Brings the PF to an open mailbox with a known lport map. The map request is already in
    // manager.received afterwards, so tests look at the last entry for their own message.
    void OpenToManager(const std::string& keys = "") {
        BootAndOpen(keys);
        ASSERT_EQ(Hw().mbx.ops.connect(&Hw(), &Hw().mbx), DRELL_SUCCESS);
        SmRounds();
        ASSERT_EQ(Hw().mbx.state, uint32_t{DRELL_STATE_OPEN});
        ASSERT_EQ(drell_request_lport_map_pf(&Hw()), DRELL_SUCCESS);
        SmRounds();
        ASSERT_EQ(Hw().mac.lport_map, 0xFF007000u);
    }
};

TEST_F(SwitchManagerTest, ErrorRecordsAndPortVlanUpdatesReachThePf) {
    OpenToManager();
    // Set before the request, since the manager's answer to it carries the record.
    Device().manager.error_status = 0xE1E2E3E4u;
    ASSERT_EQ(drell_update_xcast_mode_pf(&Hw(), 0x7012, 2), DRELL_SUCCESS);
    SmRounds();
    // The mode goes in the upper half and the glort in the lower: mode 2 and 0x7012 give
    // 0x00027012.
    EXPECT_EQ(Device().manager.received.back()[2], 0x00027012u);
    EXPECT_EQ(Hw().sm_error.status, 0xE1E2E3E4u);
    EXPECT_EQ(Hw().sm_error.info[0], 0x11111111u);
    Device().SmSendPortVlan(0x0ABC7044u);
    SmRounds();
    EXPECT_EQ(Hw().mac.port_vlan, 0xABCu);
    // The map 0xFF007000 reads as mask 0xFF00 and value 0x7000. 0x7044 masks to 0x7000 and is
    // accepted; 0x8044 masks to 0x8000, so the VLAN stays 0xABC and a parse error is counted.
    Device().SmSendPortVlan(0x0DEF8044u);  // a glort outside the map
    SmRounds();
    EXPECT_EQ(Hw().mac.port_vlan, 0xABCu);
    EXPECT_EQ(Hw().mbx.rx_parse_err, 1u);
    EXPECT_EQ(drell_update_xcast_mode_pf(&Hw(), 0x8012, 2), DRELL_ERR_PARAM);
}

TEST_F(SwitchManagerTest, TheHostStateAsksForTheLportMapOnce) {
    BootAndOpen("");
    Device().Poke(0x20C4, 0x2000);
    ASSERT_EQ(Hw().mbx.ops.connect(&Hw(), &Hw().mbx), DRELL_SUCCESS);
    // Starts as true so that the false below must have been written by the call.
    bool ready = true;
    EXPECT_EQ(drell_get_host_state_pf(&Hw(), &ready), DRELL_SUCCESS);  // queue 0 off: stale
    EXPECT_FALSE(ready);
    Device().Poke(0x8006, 0x4000);
    // No SmRounds here: the host state call has to drive the mailbox itself, and repeated polling
    // must still send a single map request.
    for (int i = 0; i < 6 && !ready; ++i) EXPECT_EQ(drell_get_host_state_pf(&Hw(), &ready), DRELL_SUCCESS);
    EXPECT_TRUE(ready);
    EXPECT_EQ(Hw().mac.lport_map, 0xFF007000u);
    EXPECT_EQ(Device().manager.received.size(), 1u);
}

TEST_F(MailboxTest, AMessageThatFindsNoRoomWithinTheBudgetFails) {
    BootPair();
    ASSERT_EQ(vf_.mbx.ops.connect(&Hw(), &vf_.mbx), DRELL_SUCCESS);  // the VF never answers
    uint32_t msg[127] = {};
    // 126 payload dwords and the header make 127, so the four messages below queue 508 dwords and
    // the fifth finds no room.
    msg[0] = 0x10000u | 126u * 4u << 20;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(vf_.mbx.ops.enqueue_tx(&Hw(), &vf_.mbx, msg), DRELL_SUCCESS);
    const uint64_t before = Now();
    EXPECT_EQ(vf_.mbx.ops.enqueue_tx(&Hw(), &vf_.mbx, msg), DRELL_ERR_MBX_NO_SPACE);
    // The failing call must have waited the full budget, 2000 * 500 * 1000 = 1,000,000,000 units
    // of Now().
    EXPECT_GE(Now() - before, 2000u * 500u * 1000u);
    EXPECT_EQ(vf_.mbx.tx_busy, 1u);
    // The spent budget stays at zero, so the next attempt fails at once, though it still counts in
    // tx_busy.
    EXPECT_EQ(vf_.mbx.timeout, 0u);
    EXPECT_EQ(vf_.mbx.ops.enqueue_tx(&Hw(), &vf_.mbx, msg), DRELL_ERR_MBX_NO_SPACE);  // no more waiting
    EXPECT_EQ(vf_.mbx.tx_busy, 2u);
}

}  // namespace
}  // namespace switchhost_mailbox_test
