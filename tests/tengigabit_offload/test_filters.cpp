// Receive steering: 5-tuple and EtherType filters, RSS and the receive
// addresses of a pool, with the queue each frame arrives on.
#include "offload_fixture.h"

namespace tengigabit_offload_test {
namespace filters_cases {

// Builds one enabled filter record with the default ports of Ipv4Frame, so a protocol 6 frame with
// the same two addresses matches it and goes to the given queue.
VEK_TUPLE_FILTER TupleEntry(uint32_t source, uint32_t destination, uint8_t queue, uint8_t action) {
    VEK_TUPLE_FILTER entry = {};
    entry.FirstNumber = source;
    entry.SecondNumber = destination;
    entry.FirstPort = 0x1234;
    entry.SecondPort = 0x5678;
    entry.ProtocolIndex = 0;  // TCP, as the filter records number the protocols
    entry.Further[0] = queue;
    entry.Further[2] = 3;      // priority
    entry.Further[3] = 1;      // enable
    entry.Further[4] = action;
    return entry;
}

// The second argument of the set-up call selects what it does: 1 loads the entry list, 0 clears
// the filters and 2 is refused. The load is judged both by the registers and by where two frames
// end up.
TEST_F(OffloadTest, TupleFiltersProgramOnlyEntriesWithASourceAndSteerTheirFlows) {
    Start(kQ352);
    UseReceiveQueues(4);
    VEK_TUPLE_FILTER_CONFIGURATION& c = handle_->TupleFilterConfiguration;
    ASSERT_NE(c.Entries, nullptr);
    std::memset(c.Entries, 0, sizeof(VEK_TUPLE_FILTER) * 128);
    c.Settings[VEK_HAPT_TUPLE_CLEAR_FIRST] = 0;  // no clearing first
    VarnWrite(handle_, 0xE200, 0x0BADC0DEu);  // filter 0 as an earlier set-up left it
    // Entry 0 is complete but for its source of 0, so the load must pass over it. The planted
    // value in 0xE200 survives and 0xE600 stays 0.
    c.Entries[0] = TupleEntry(0, 0x0A000002, 2, 0);
    c.Entries[1] = TupleEntry(0x0A000001, 0x0A000002, 3, 0);
    ASSERT_EQ(_VekVarnSetupTupleFilters(handle_, 1), VEK_SUCCESS);
    EXPECT_EQ(Reg(0xE200), 0x0BADC0DEu);
    EXPECT_EQ(Reg(0xE600), 0u);
    // The address is stored byte-swapped: 0x0A000001 becomes 0x0100000A.
    EXPECT_EQ(Reg(0xE004), 0x0100000Au);
    EXPECT_EQ(Reg(0xE604), 0xC000000Cu);  // enable, set, priority 3, TCP
    // The queue number sits from bit 21 upwards, so entry 1 shows its queue 3 there.
    EXPECT_EQ(Reg(0xE804) >> 21, 3u);
    ASSERT_EQ(Send(Ipv4Frame(6, 0x0A000001, 0x0A000002)), VEK_SUCCESS);
    // This source matches no loaded filter, so the frame falls back to queue 0. A frame on queue 2
    // would mean that entry 0 had been loaded after all.
    ASSERT_EQ(Send(Ipv4Frame(6, 0x0A000009, 0x0A000002)), VEK_SUCCESS);
    EXPECT_EQ(Arrivals(4), (std::map<uint32_t, uint32_t>{{0, 1}, {3, 1}}));

    EXPECT_EQ(_VekVarnSetupTupleFilters(handle_, 2), VEK_INITIALIZATION_FAILED);
    // Clearing zeroes the planted filter 0 as well as the loaded filter 1, although the
    // clear-first byte is still 0.
    ASSERT_EQ(_VekVarnSetupTupleFilters(handle_, 0), VEK_SUCCESS);
    EXPECT_EQ(Reg(0xE604), 0u);
    EXPECT_EQ(Reg(0xE200), 0u);
}

// The filters are cleared before a load when the record's byte 6 (Settings
// byte 2, where the diagnostics' set-ups put the request) is 1; byte 4
// (Settings byte 0) is the test frames' current filter and clears nothing.
TEST_F(OffloadTest, OnlyTheClearFirstByteClearsTheFiltersBeforeALoad) {
    struct Case {
        const char* name;
        size_t byte;
        bool cleared;
    };
    const Case cases[] = {{"clear-first byte", VEK_HAPT_TUPLE_CLEAR_FIRST, true}, {"current-filter byte", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(kQ352);
        VEK_TUPLE_FILTER_CONFIGURATION& record = handle_->TupleFilterConfiguration;
        ASSERT_NE(record.Entries, nullptr);
        std::memset(record.Entries, 0, sizeof(VEK_TUPLE_FILTER) * 128);
        // All settings start at zero, so the one byte set next is the sole difference between the
        // two cases.
        std::memset(record.Settings, 0, sizeof(record.Settings));
        record.Settings[c.byte] = 1;
        // The list has nothing for filter 2, so the load itself leaves these two registers alone
        // and just a clear beforehand can change them.
        VarnWrite(handle_, 0xE008, 0x0BADC0DEu);  // filter 2 as an earlier set-up left it
        VarnWrite(handle_, 0xE608, 0xC0000004u);
        record.Entries[1] = TupleEntry(0x0A000001, 0x0A000002, 3, 0);
        ASSERT_EQ(_VekVarnSetupTupleFilters(handle_, 1), VEK_SUCCESS);
        EXPECT_EQ(Reg(0xE008), c.cleared ? 0u : 0x0BADC0DEu);
        EXPECT_EQ(Reg(0xE608), c.cleared ? 0u : 0xC0000004u);
        EXPECT_EQ(Reg(0xE004), 0x0100000Au);  // the entry given is programmed either way
        EndMachine();
    }
}

TEST_F(OffloadTest, AnEtherTypeFilterBeyondTheCountWrapsAndSteers) {
    Start(kQ352);
    UseReceiveQueues(4);
    // Index 9 wraps to 9 % 8 = 1, so the second register of each bank, 0x512C and 0xEC04, receives
    // the filter.
    ASSERT_EQ(VekEnableEth2FilterRx(handle_, 9, 2, 0x88B5, TRUE), VEK_SUCCESS);
    // Bit 31 switches the filter on in both registers. The low half of the first holds the
    // EtherType, and the second holds queue 2 from bit 16: 2 << 16 = 0x20000.
    EXPECT_EQ(Reg(0x512C), 0x800088B5u);
    EXPECT_EQ(Reg(0xEC04), 0x80020000u);
    std::vector<uint8_t> frame = Ipv4Frame(6, 1, 2);
    // Replacing the IPv4 type 0x0800 with 0x88B5 leaves the EtherType filter as the reason for the
    // frame to reach queue 2.
    frame[12] = 0x88;
    frame[13] = 0xB5;
    ASSERT_EQ(Send(frame), VEK_SUCCESS);
    EXPECT_EQ(Arrivals(4), (std::map<uint32_t, uint32_t>{{2, 1}}));
    EndMachine();

    Start(kQ351);
    EXPECT_EQ(VekEnableEth2FilterRx(handle_, 1, 2, 0x88B5, TRUE), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(Reg(0x512C), 0u);
}

TEST_F(OffloadTest, RssQueueCountFollowsThePoolLayout) {
    OpenDevice(kQ352);
    struct Case {
        BOOLEAN enable;
        uint32_t per_pool;
        VEK_STATUS status;
        uint32_t queues;
    };
    // Without pools the queues-per-pool value is ignored, so 3 still gives 16 queues. With pools,
    // 0 also means 16, 2 and 4 are taken as they are, and 3 fails. The failing case must stay
    // last, because the check after the loop uses the configuration it leaves behind.
    for (const Case& c : {Case{FALSE, 3, VEK_SUCCESS, 16}, Case{TRUE, 0, VEK_SUCCESS, 16},
                          Case{TRUE, 4, VEK_SUCCESS, 4}, Case{TRUE, 2, VEK_SUCCESS, 2}, Case{TRUE, 3, 1, 0}}) {
        handle_->QuplexConfiguration.Enable = c.enable;
        handle_->QuplexConfiguration.QueuesPerPool = c.per_pool;
        // The 0xA5 fill shows that both results are written on every path: a refused layout still
        // reports 0 queues and a table size of 128.
        uint32_t queues = 0xA5;
        uint32_t size = 0xA5;
        EXPECT_EQ(VekGetRssHwSpecs(handle_, &queues, &size), c.status) << c.per_pool;
        EXPECT_EQ(queues, c.queues) << c.per_pool;
        EXPECT_EQ(size, 128u);
    }
    // No queue to spread over: refused before the table is touched.
    EXPECT_EQ(VekSetupRss(handle_, TRUE), VEK_FEATURE_NOT_SUPPORTED);
    EXPECT_EQ(Reg(0x5C00), 0u);
}

TEST_F(OffloadTest, RssOnAQ503FillsAllFiveHundredTwelveEntries) {
    OpenDevice(kQ503);
    ASSERT_EQ(VekSetupRss(handle_, TRUE), VEK_SUCCESS);
    // Each register packs four entries of one byte, and the table lies in two banks: 128 entries
    // from 0x5C00, the rest from 0xEE80. Entry 130 is in r = 32, so register 0xEE00 + 128 =
    // 0xEE80, byte 2, and must hold 130 % 16 = 2.
    for (uint32_t n = 0; n < 512; ++n) {
        const uint32_t r = n / 4;
        const uint32_t reg = r < 32 ? 0x5C00 + 4 * r : 0xEE00 + 4 * r;
        ASSERT_EQ((Reg(reg) >> (8 * (n % 4))) & 0xFF, n % 16) << n;
    }
    EXPECT_EQ(Reg(0x5818) & 0x338001u, 0x338001u);
    EXPECT_NE(Reg(0x5000) & (1u << 13), 0u);
}

// The 40-byte key goes to its ten registers, first byte lowest; the three
// registers after them are not written.
TEST_F(OffloadTest, RssWritesTheFortyByteKeyToItsTenRegisters) {
    OpenDevice(kQ503);
    ASSERT_EQ(VekSetupRss(handle_, TRUE), VEK_SUCCESS);
    // The key bytes 6D 5A 56 DA, for example, form the first word 0xDA565A6D.
    const uint32_t key[10] = {0xDA565A6D, 0xC20E5B25, 0x3D256741, 0xB08FA343, 0xCB2BCAD0,
                              0xB4307BAE, 0xA32DCB77, 0x0CF23080, 0x3BB7426A, 0xFA01ACBE};
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(Reg(0x5C80 + 4 * i), key[i]) << i;
    // Write counts are compared here because a register that reads 0 could still have been written
    // with 0.
    for (uint32_t offset : {0x5CA8u, 0x5CACu, 0x5CB0u}) {
        EXPECT_EQ(Device().counters.writes[offset], 0u) << std::hex << offset;
    }
}

TEST_F(OffloadTest, RssSpreadsFlowsOverTheQueues) {
    Start(kQ352);
    UseReceiveQueues(16);
    ASSERT_EQ(VekSetOffloadMode(handle_, 0x1000000), VEK_SUCCESS);
    // Both addresses change with i, which gives 24 distinct flows for the hash to spread.
    for (uint32_t i = 0; i < 24; ++i) ASSERT_EQ(Send(Ipv4Frame(17, 0x0A000000 + 37 * i, 0x0A010203 + i)), VEK_SUCCESS);
    const auto arrivals = Arrivals(16);
    uint32_t total = 0;
    for (const auto& [queue, count] : arrivals) total += count;
    EXPECT_EQ(total, 24u);
    // How many queues are hit depends on the hash, so the test asks for at least four and does not
    // fix the distribution.
    EXPECT_GE(arrivals.size(), 4u);
    // The table repeats the 16 queues in order: entry 17 gives queue 1 and entry 127 gives queue
    // 15.
    for (uint32_t n : {0u, 5u, 17u, 127u}) EXPECT_EQ(VekGetQueueFromRDTable(handle_, n), n % 16);

    ASSERT_EQ(VekSetOffloadMode(handle_, 0), VEK_SUCCESS);
    EXPECT_EQ(Reg(0x5818), 0u);
    // These are the addresses of flow i = 1 above (0x0A000000 + 37 = 0x0A000025). With the mode
    // back at 0 the frame is no longer hashed and arrives on queue 0.
    ASSERT_EQ(Send(Ipv4Frame(17, 0x0A000025, 0x0A010204)), VEK_SUCCESS);
    EXPECT_EQ(Arrivals(16), (std::map<uint32_t, uint32_t>{{0, 1}}));
}

TEST_F(OffloadTest, AnAddressCountsForAQueueOnlyInAnEntryOfItsPool) {
    OpenDevice(kQ352);
    uint8_t address[6] = {0x02, 0x31, 0x42, 0x53, 0x64, 0x75};
    ASSERT_EQ(VekSetMacAddress(handle_, 5, address), VEK_SUCCESS);
    // Each address entry has two 32-bit words of pool bits, 8 bytes apart from the next entry.
    // Entry 5 therefore uses 0xA628 and 0xA62C, and bit 3 of the first word stands for pool 3.
    VarnWrite(handle_, 0xA600 + 8 * 5, 1u << 3);  // entry 5 serves pool 3
    VarnWrite(handle_, 0xA604 + 8 * 5, 0);
    EXPECT_TRUE(VekCheckMacAdrForQueue(handle_, address, 6));   // 2 queues a pool: queue 6 is pool 3
    EXPECT_FALSE(VekCheckMacAdrForQueue(handle_, address, 4));  // pool 2
    // Flipping the lowest bit turns the last byte 0x75 into 0x74, an address that was not stored,
    // so even the right pool gives no match.
    address[5] ^= 1;
    EXPECT_FALSE(VekCheckMacAdrForQueue(handle_, address, 6));
    // Entries count from 0, so an index equal to the number of entries is one past the end and is
    // refused with 1.
    EXPECT_EQ(VekSetMacAddress(handle_, VekGetNumberOfRarEntries(handle_), address), 1u);
}

TEST_F(OffloadTest, DcbArbitersMapEightTrafficClassesAndGoBack) {
    Start(kQ352);
    uint32_t classes = 0;
    EXPECT_EQ(VekSetHwDcbArbiterConfiguration(handle_, TRUE, &classes), VEK_SUCCESS);
    EXPECT_EQ(classes, 8u);
    // The map has one 3-bit field per priority, with class i in field i: 1 << 3 | 2 << 6 | ... | 7
    // << 21 = 0xFAC688. The receive and transmit sides get the same map.
    EXPECT_EQ(Reg(0x3020), 0x00FAC688u);
    EXPECT_EQ(Reg(0xC800), 0x00FAC688u);
    EXPECT_NE(Reg(0x5818) & 2u, 0u);
    // The 0x40 bit works in reverse: it is clear while the arbiters are on and set again once they
    // are off.
    EXPECT_EQ(Reg(0x2430) & 0x40u, 0u);
    // Switching the arbiters on changes the current receive queue as a side effect, and switching
    // them off returns it to 0. Code that relies on the current queue must select it again.
    EXPECT_EQ(VekGetCurrentRxQueue(handle_), 112u);
    EXPECT_EQ(VekSetHwDcbArbiterConfiguration(handle_, FALSE, &classes), VEK_SUCCESS);
    EXPECT_EQ(Reg(0x3020), 0u);
    EXPECT_NE(Reg(0x2430) & 0x40u, 0u);
    EXPECT_EQ(VekGetCurrentRxQueue(handle_), 0u);
}

TEST_F(OffloadTest, HeaderVariantsDoubleVlanAndWakeUpRegisters) {
    Start(kQ352);
    ASSERT_EQ(_VekVarnSetupSiaHeaders(handle_, 0x60000000, 1), VEK_SUCCESS);  // the first variant asked for
    EXPECT_EQ(Reg(0x5B88), 1u);
    const uint32_t variant = Reg(0x5B8C);
    // The mask leaves out bits 19 to 22, which are checked on the next line, and bits 24 to 31.
    // What remains to match is 0x3263 with bit 23 clear.
    EXPECT_EQ(variant & 0x87FFFFu, 0x80003263u & 0x87FFFFu);
    EXPECT_GE(variant >> 19 & 0xF, 1u);
    EXPECT_EQ(Reg(0x5B84), 0x7FFFFFFFu);
    uint32_t out[5] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    // The last two results may be left out by passing null. The third result, 19, is the position
    // of the bit field read from the variant above.
    ASSERT_EQ(VekGetCtsSiaHeaderInfo(handle_, 0x20000000, &out[0], &out[1], &out[2], nullptr, nullptr), VEK_SUCCESS);
    EXPECT_EQ(out[0], 1u);
    EXPECT_EQ(out[1], variant);
    EXPECT_EQ(out[2], 19u);
    EXPECT_EQ(Reg(0x5B04), 0x7FFFFFFFu);  // the third variant not set up
    // A final argument of 0 takes the variant away again, which puts 0x7FFFFFFF back as the mark
    // of an unused one.
    ASSERT_EQ(_VekVarnSetupSiaHeaders(handle_, 0x20000000, 0), VEK_SUCCESS);
    EXPECT_EQ(Reg(0x5B8C), 0x7FFFFFFFu);

    // The first value equals what 0x5B00 already holds, so just 0x5B04 is written.
    const auto same = WritesDuring([&] { ASSERT_EQ(VekUpdateSiaHeaderInfo(handle_, Reg(0x5B00), 0x12345678), VEK_SUCCESS); });
    EXPECT_EQ(same, (std::map<uint32_t, uint32_t>{{0x5B04, 1}}));

    ASSERT_EQ(VekEnableDoubleVlanTag(handle_, TRUE), VEK_SUCCESS);
    EXPECT_NE(Reg(0x4A80) & 8u, 0u);
    EXPECT_NE(Reg(0x0018) & (1u << 26), 0u);
    // WritesDuring counts writes even when the value stays the same, so this proves that a
    // repeated enable skips both registers.
    const auto again = WritesDuring([&] { ASSERT_EQ(VekEnableDoubleVlanTag(handle_, TRUE), VEK_SUCCESS); });
    EXPECT_EQ(again.count(0x4A80) + again.count(0x0018), 0u);

    ASSERT_EQ(VekSetWakeUpFilters(handle_, 0x0000002E), VEK_SUCCESS);
    EXPECT_EQ(Reg(0x5808), 0x2Eu);
    // The fill value makes sure that the 0 comes from the call.
    uint32_t status = 0xA5;
    ASSERT_EQ(VekGetWakeUpStatus(handle_, &status), VEK_SUCCESS);
    EXPECT_EQ(status, 0u);
}

}  // namespace filters_cases
}  // namespace tengigabit_offload_test
