// The LAN host memory cache: sizing from the device's limits, direct and
// paged segments as the device sees them, page references, queue contexts in
// the hardware's bit layout, and the page dump.
#include <cstring>

#include "queues_fixture.h"
#include "tosk_hmc_page.h"

namespace tosk_queues_test {
namespace {

// Checks the cache from both sides: the driver's own tables of objects, segments and pages, and
// what the simulated device finds through its registers and page table. Init sizes the objects and
// builds the tables, configure puts memory behind them and programs the segment, and only then can
// queue contexts be written; stop undoes all of it. Tests that loop over models or sizes stop the
// cache before the next init. The layout used most is 64 queues each way, with transmit contexts
// first and receive contexts after them.
class Hmc : public QueuesTest {
protected:
    // Takes the cache from nothing to usable with the same queue count in both directions and no
    // FCoE objects. A failed ASSERT in here only leaves this helper; the calling test goes on, so
    // its own checks have to notice a cache that did not start.
    void Start(uint32_t model, uint32_t queues = 64) {
        ASSERT_EQ(tosk_init_lan_hmc(hw(), queues, queues, 0, 0), TOSK_SUCCESS);
        ASSERT_EQ(tosk_configure_lan_hmc(hw(), model), TOSK_SUCCESS);
    }
    // Usable only between init and stop, since stop sets hmc_obj back to null.
    tosk_hmc_obj_info& Object(uint32_t type) { return hw()->hmc.hmc_obj[type]; }
};

TEST_F(Hmc, SixtyFourQueuesFillOneDirectSegment) {
    ASSERT_EQ(tosk_init_lan_hmc(hw(), 64, 64, 0, 0), TOSK_SUCCESS);
    // 64 transmit contexts of 128 bytes and 64 receive contexts of 32 bytes: 8192 + 2048 = 10240.
    // The receive object therefore starts at 8192.
    EXPECT_EQ(Object(TOSK_HMC_LAN_FULL).size, 10240u);
    EXPECT_EQ(Object(TOSK_HMC_LAN_FULL).cnt, 128u);
    EXPECT_EQ(Object(TOSK_HMC_LAN_FULL).max_cnt, 1536u * 2 + 4096u * 2);
    EXPECT_EQ(hw()->hmc.sd_table.sd_cnt, 1u);
    EXPECT_EQ(Object(TOSK_HMC_LAN_RX).base, 8192u);
    EXPECT_EQ(Object(TOSK_HMC_LAN_RX).size, 32u);

    const size_t from = device_->writes.size();
    ASSERT_EQ(tosk_configure_lan_hmc(hw(), TOSK_HMC_MODEL_DIRECT_PREFERRED), TOSK_SUCCESS);
    const tosk_hmc_sd_entry& segment = hw()->hmc.sd_table.sd_entry[0];
    ASSERT_EQ(segment.entry_type, uint32_t(TOSK_SD_TYPE_DIRECT));
    EXPECT_EQ(segment.u.bp.addr.size, 10240u);
    const auto& programmed = device_->hmc_segments[0];
    EXPECT_TRUE(programmed.valid);
    EXPECT_TRUE(programmed.direct);
    EXPECT_EQ(programmed.address, segment.u.bp.addr.pa);
    // Bit 0 marks the segment valid and bit 1 marks it direct. The stop below writes 0x802, the
    // same without the valid bit, and a paged segment is cleared with 0x800.
    EXPECT_EQ(WritesTo(0xC0100, from), std::vector<uint32_t>{static_cast<uint32_t>(segment.u.bp.addr.pa) | 0x803u});
    EXPECT_EQ(WritesTo(0xC0000, from), std::vector<uint32_t>{0x80000000u});
    // PF 2's bases (512-byte units) and counts.
    EXPECT_EQ(WritesTo(0xC6208, from), std::vector<uint32_t>{0});
    EXPECT_EQ(WritesTo(0xC6308, from), std::vector<uint32_t>{64});
    // The receive base in 512-byte units: 8192 / 512 = 16.
    EXPECT_EQ(WritesTo(0xC6408, from), std::vector<uint32_t>{16});
    EXPECT_EQ(WritesTo(0xC6508, from), std::vector<uint32_t>{64});
    EXPECT_EQ(WritesTo(0xC6708, from), std::vector<uint32_t>{0});

    EXPECT_EQ(tosk_stop_lan_hmc(hw()), TOSK_SUCCESS);
    EXPECT_FALSE(device_->hmc_segments[0].valid);
    // Only the last write counts here, as the list since `from` still begins with the one that
    // programmed the segment.
    EXPECT_EQ(WritesTo(0xC0100, from).back(), 0x802u);
    EXPECT_EQ(hw()->hmc.hmc_obj, nullptr);
    EXPECT_EQ(hw()->hmc.sd_table.sd_entry, nullptr);
}

// Each object takes the larger of its size register and its fixed size, so
// no context the device reads lies past the memory lent to it.
TEST_F(Hmc, ObjectSizeIsTheLargerOfRegisterAndFixedSize) {
    struct Case {
        uint32_t tx_size, rx_size;
        uint64_t tx_bytes, rx_bytes, full;
    };
    // The size registers hold a power of two. 8 and 6 give 256 and 64 bytes, above the fixed 128
    // and 32, so they win. 5 and 3 give 32 and 8 bytes, so the fixed sizes stay and the total is
    // the usual 10240.
    for (const Case& c : {Case{8, 6, 256, 64, 64 * 256 + 64 * 64}, Case{5, 3, 128, 32, 10240}}) {
        device_->hmc_limits.tx_size = c.tx_size;
        device_->hmc_limits.rx_size = c.rx_size;
        ASSERT_EQ(tosk_init_lan_hmc(hw(), 64, 64, 0, 0), TOSK_SUCCESS);
        EXPECT_EQ(Object(TOSK_HMC_LAN_TX).size, c.tx_bytes);
        EXPECT_EQ(Object(TOSK_HMC_LAN_RX).size, c.rx_bytes);
        EXPECT_EQ(Object(TOSK_HMC_LAN_RX).base, 64 * c.tx_bytes);
        EXPECT_EQ(Object(TOSK_HMC_LAN_FULL).size, c.full);
        // Stop also works after init alone, with no segment configured, and it clears the way for
        // the next init.
        EXPECT_EQ(tosk_stop_lan_hmc(hw()), TOSK_SUCCESS);
    }
}

TEST_F(Hmc, CountsAboveTheDeviceLimitsAreRefused) {
    device_->hmc_limits.lan_queues = 32;
    device_->hmc_limits.fcoe_filters = 4;
    struct Case {
        uint32_t tx, rx, filters;
        const char* text;
    };
    // Each case breaks one limit and keeps the other counts within theirs, so the message names
    // the object at fault: 33 is 0x21 against 32, 40 is 0x28 against 32, and 5 stands against 4.
    for (const Case& c : {Case{33, 8, 0, "tosk_init_lan_hmc: Tx context: asks for 0x21 but max allowed is 0x20, returns error -50\n"},
                          Case{8, 40, 0, "tosk_init_lan_hmc: Rx context: asks for 0x28 but max allowed is 0x20, returns error -50\n"},
                          Case{8, 8, 5, "tosk_init_lan_hmc: FCoE filter: asks for 0x5 but max allowed is 0x4, returns error -50\n"}}) {
        EXPECT_EQ(tosk_init_lan_hmc(hw(), c.tx, c.rx, 0, c.filters), TOSK_ERR_INVALID_HMC_OBJ_COUNT);
        EXPECT_TRUE(Logged(c.text)) << c.text;
        // A refused init leaves no tables behind. The next case can call init straight away, and
        // TearDown, which tests this pointer, has nothing to stop.
        EXPECT_EQ(hw()->hmc.hmc_obj, nullptr);
        EXPECT_EQ(hw()->hmc.sd_table.sd_entry, nullptr);
    }
    // Counts equal to the limits are accepted.
    EXPECT_EQ(tosk_init_lan_hmc(hw(), 32, 32, 0, 4), TOSK_SUCCESS);
}

TEST_F(Hmc, DirectPreferredFallsBackToPagedSegments) {
    ASSERT_EQ(tosk_init_lan_hmc(hw(), 64, 64, 0, 0), TOSK_SUCCESS);
    FailDma();
    EXPECT_EQ(tosk_configure_lan_hmc(hw(), TOSK_HMC_MODEL_DIRECT_ONLY), TOSK_ERR_NO_MEMORY);
    EXPECT_TRUE(device_->hmc_segments.empty());
    // FailDma arms a single request, and the direct-only attempt used it up. Armed again, it makes
    // the direct block fail while the smaller requests of the paged fallback succeed.
    FailDma();
    ASSERT_EQ(tosk_configure_lan_hmc(hw(), TOSK_HMC_MODEL_DIRECT_PREFERRED), TOSK_SUCCESS);
    const tosk_hmc_sd_entry& segment = hw()->hmc.sd_table.sd_entry[0];
    ASSERT_EQ(segment.entry_type, uint32_t(TOSK_SD_TYPE_PAGED));
    EXPECT_EQ(segment.u.pd_table.ref_cnt, 3u);  // 10240 bytes: three 4 KB pages
    EXPECT_TRUE(device_->hmc_segments[0].valid);
    EXPECT_FALSE(device_->hmc_segments[0].direct);
    EXPECT_EQ(device_->hmc_segments[0].address, segment.u.pd_table.pd_page_addr.pa);
    // Every page is in the device's page table.
    const uint64_t* descriptors = static_cast<const uint64_t*>(segment.u.pd_table.pd_page_addr.va);
    for (unsigned page = 0; page < 3; ++page) {
        // A page descriptor is the page's physical address with bit 0 set as its valid bit; the
        // unused fourth entry below stays 0.
        EXPECT_EQ(descriptors[page], segment.u.pd_table.pd_entry[page].bp.addr.pa | 1u) << page;
    }
    EXPECT_EQ(descriptors[3], 0u);

    const size_t from = device_->writes.size();
    EXPECT_EQ(tosk_stop_lan_hmc(hw()), TOSK_SUCCESS);
    // Each page is invalidated on its own, with the page index from bit 16 up: pages 0, 1 and 2 of
    // segment 0.
    EXPECT_EQ(WritesTo(0xC0300, from), (std::vector<uint32_t>{0x00000, 0x10000, 0x20000}));
    EXPECT_EQ(WritesTo(0xC0100, from), std::vector<uint32_t>{0x800u});
    EXPECT_FALSE(device_->hmc_segments[0].valid);
}

// A device-managed PF (8086:37D0) owns its segment registers as the first
// kind of PF does: a stop clears them and gives every backing block back.
TEST_F(Hmc, EitherKindOfPhysicalFunctionGivesItsSegmentsBack) {
    for (tosk_mac_type type : {TOSK_MAC_PF, TOSK_MAC_SDM_PF}) {
        for (uint32_t model : {TOSK_HMC_MODEL_DIRECT_ONLY, TOSK_HMC_MODEL_PAGED_ONLY}) {
            SCOPED_TRACE(testing::Message() << "MAC type " << type << ", model " << model);
            hw()->mac_type = type;
            const size_t blocks = machine_->physical->Buffers().size();
            Start(model);
            // The count has to rise in between, or the equal counts at the end would prove nothing
            // about memory being given back.
            ASSERT_GT(machine_->physical->Buffers().size(), blocks);
            ASSERT_TRUE(device_->hmc_segments[0].valid);
            EXPECT_EQ(tosk_stop_lan_hmc(hw()), TOSK_SUCCESS);
            EXPECT_FALSE(device_->hmc_segments[0].valid);
            EXPECT_EQ(machine_->physical->Buffers().size(), blocks);
        }
    }
}

TEST_F(Hmc, UnknownModelIsRefused) {
    ASSERT_EQ(tosk_init_lan_hmc(hw(), 4, 4, 0, 0), TOSK_SUCCESS);
    EXPECT_EQ(tosk_configure_lan_hmc(hw(), 3), TOSK_ERR_INVALID_SD_TYPE);
    EXPECT_TRUE(Logged("tosk_configure_lan_hmc: Unknown SD type: -47\n"));
}

TEST_F(Hmc, APageReferencedTwiceNeedsTwoRemovals) {
    Start(TOSK_HMC_MODEL_PAGED_ONLY);
    tosk_hmc_pd_table& table = hw()->hmc.sd_table.sd_entry[0].u.pd_table;
    // The start already holds one reference to page 1. Adding it again only raises the count to 2;
    // the first removal below then leaves the page, its descriptor and the device alone, and the
    // second takes all three away.
    ASSERT_EQ(tosk_add_pd_table_entry(hw(), &hw()->hmc, 1, nullptr), TOSK_SUCCESS);
    EXPECT_EQ(table.pd_entry[1].bp.ref_cnt, 2u);
    const uint64_t* descriptors = static_cast<const uint64_t*>(table.pd_page_addr.va);
    const uint64_t descriptor = descriptors[1];
    ASSERT_NE(descriptor, 0u);

    const size_t from = device_->writes.size();
    EXPECT_EQ(tosk_remove_pd_bp(hw(), &hw()->hmc, 1), TOSK_SUCCESS);
    EXPECT_TRUE(table.pd_entry[1].valid);
    EXPECT_EQ(descriptors[1], descriptor);
    EXPECT_TRUE(WritesTo(0xC0300, from).empty());
    EXPECT_EQ(tosk_remove_pd_bp(hw(), &hw()->hmc, 1), TOSK_SUCCESS);
    EXPECT_FALSE(table.pd_entry[1].valid);
    EXPECT_EQ(descriptors[1], 0u);
    EXPECT_EQ(WritesTo(0xC0300, from), std::vector<uint32_t>{0x10000u});
    EXPECT_EQ(table.ref_cnt, 2u);
    // The device no longer finds the contexts in that page.
    EXPECT_FALSE(DeviceContext(true, 32).has_value());
    // At 128 bytes a context, queue 32 starts at byte 4096, the first of page 1, while queue 31
    // ends at byte 4095 and still lies in page 0.
    EXPECT_TRUE(DeviceContext(true, 31).has_value());

    EXPECT_EQ(tosk_remove_pd_bp(hw(), &hw()->hmc, 512), TOSK_ERR_INVALID_PAGE_DESC_INDEX);
    EXPECT_TRUE(Logged("tosk_remove_pd_bp: bad idx\n"));
    EXPECT_EQ(tosk_add_pd_table_entry(hw(), &hw()->hmc, 512, nullptr), TOSK_ERR_INVALID_PAGE_DESC_INDEX);
}

TEST_F(Hmc, ObjectRangesAreChecked) {
    Start(TOSK_HMC_MODEL_DIRECT_PREFERRED);
    tosk_hmc_lan_create_obj_info info = {&hw()->hmc, TOSK_HMC_LAN_TX, 64, 1, TOSK_SD_TYPE_DIRECT, 0};
    // The object holds 64 contexts, so 64 is the first bad index. 64 + 1 is over the end as well,
    // yet the index error is the one returned: the start is checked before the count.
    EXPECT_EQ(tosk_create_lan_hmc_object(hw(), &info), TOSK_ERR_INVALID_HMC_OBJ_INDEX);
    info.start_idx = 60;
    info.count = 5;
    // Index 60 is good, but 60 + 5 = 65 runs one past the end.
    EXPECT_EQ(tosk_create_lan_hmc_object(hw(), &info), TOSK_ERR_INVALID_HMC_OBJ_COUNT);
    EXPECT_TRUE(Logged("tosk_create_lan_hmc_object: returns error -50\n"));
    EXPECT_EQ(tosk_create_lan_hmc_object(hw(), nullptr), TOSK_ERR_BAD_PTR);
    EXPECT_TRUE(Logged("tosk_create_lan_hmc_object: bad info ptr\n"));
    tosk_hmc_lan_delete_obj_info removal = {&hw()->hmc, TOSK_HMC_LAN_RX, 64, 1};
    EXPECT_EQ(tosk_delete_lan_hmc_object(hw(), &removal), TOSK_ERR_INVALID_HMC_OBJ_INDEX);
    EXPECT_TRUE(Logged("tosk_delete_hmc_object: returns error -49\n"));
    tosk_hmc_info unsigned_info = {};
    removal.hmc_info = &unsigned_info;
    // The start index in this record is still 64, out of range, but the answer is the pointer
    // error: a record without its signature is refused before the range is looked at.
    EXPECT_EQ(tosk_delete_lan_hmc_object(hw(), &removal), TOSK_ERR_BAD_PTR);
    EXPECT_TRUE(Logged("tosk_delete_hmc_object: bad hmc_info->signature\n"));
}

// The record's fields land on their bits of the device's context, in a
// direct segment and through the page table alike, and come back out.
TEST_F(Hmc, QueueContextsInTheHardwareLayout) {
    for (uint32_t model : {TOSK_HMC_MODEL_DIRECT_ONLY, TOSK_HMC_MODEL_PAGED_ONLY}) {
        SCOPED_TRACE(model);
        Start(model);
        tosk_tx_queue_context tx = {};
        tx.head = 0x1ABC;
        tx.new_context = 1;
        tx.base = 0x01234567890ABCDull;
        tx.timesync_ena = 1;
        tx.head_wb_ena = 1;
        tx.qlen = 0x0DEF;
        tx.head_wb_addr = 0xFEDCBA9876543210ull;
        tx.rdylist = 0x2A5;
        tx.state_bit_28 = 1;
        tx.state_bit_29 = 1;
        tx.state_928 = 0xFFFFFFFFFFFFFFFFull;  // 52 bits kept
        // Queue 37 starts at 37 x 128 = 4736, in the second page, and receive queue 63 at 8192 +
        // 63 x 32 = 10208, the last 32 bytes of the third. The paged run thus has to choose the
        // right page as well as the right offset.
        ASSERT_EQ(tosk_set_tx_queue_context(&hw()->hmc, 37, &tx), TOSK_SUCCESS);
        auto context = DeviceContext(true, 37);
        ASSERT_TRUE(context.has_value());
        ASSERT_EQ(context->size(), 128u);
        EXPECT_EQ(Bits(*context, 0, 13), 0x1ABCu);
        EXPECT_EQ(Bits(*context, 13, 18), 0x38000u);  // bits 28, 29 and 30
        EXPECT_EQ(Bits(*context, 32, 57), 0x01234567890ABCDull);
        // Of the four flags at bits 89 to 92 only timesync_ena, bit 90, is set.
        EXPECT_EQ(Bits(*context, 89, 4), 0x2u);
        // head_wb_ena is bit 160 and qlen starts right above it, hence the shift by one.
        EXPECT_EQ(Bits(*context, 160, 14), 0x0DEFu << 1 | 1u);
        EXPECT_EQ(Bits(*context, 192, 64), 0xFEDCBA9876543210ull);
        EXPECT_EQ(Bits(*context, 980, 10), 0x2A5u);
        EXPECT_EQ(Bits(*context, 928, 52), 0xFFFFFFFFFFFFFull);
        EXPECT_EQ(Bits(*context, 990, 34), 0u);  // the ready list's neighbours

        tosk_rx_queue_context rx = {};
        rx.base = 0x0155667788AABBull;
        rx.qlen = 0x1234;
        rx.dbuff = 0x4C;
        rx.dsize = 1;
        rx.crcstrip = 1;
        rx.rxmax = 0x2F80;
        rx.prefena = 1;
        ASSERT_EQ(tosk_set_rx_queue_context(&hw()->hmc, 63, &rx), TOSK_SUCCESS);
        auto received = DeviceContext(false, 63);
        ASSERT_TRUE(received.has_value());
        ASSERT_EQ(received->size(), 32u);
        EXPECT_EQ(Bits(*received, 32, 57), 0x0155667788AABBull);
        // The length follows the 57-bit base directly at bit 89, so it starts in the middle of a
        // byte and spans three of them.
        EXPECT_EQ(Bits(*received, 89, 13), 0x1234u);
        EXPECT_EQ(Bits(*received, 102, 7), 0x4Cu);
        EXPECT_EQ(Bits(*received, 114, 4), 0xCu);  // 32-byte descriptors, CRC stripped
        EXPECT_EQ(Bits(*received, 174, 14), 0x2F80u);
        EXPECT_EQ(Bits(*received, 201, 1), 1u);

        tosk_tx_queue_context tx_back;
        // The record is filled with a pattern first, so the zeros expected in cpuid and
        // low_watermark can only have come from the read.
        std::memset(&tx_back, 0x5A, sizeof(tx_back));
        ASSERT_EQ(tosk_read_tx_queue_context(&hw()->hmc, 37, &tx_back), TOSK_SUCCESS);
        EXPECT_EQ(tx_back.base, tx.base);
        EXPECT_EQ(tx_back.qlen, tx.qlen);
        EXPECT_EQ(tx_back.head_wb_addr, tx.head_wb_addr);
        EXPECT_EQ(tx_back.rdylist, tx.rdylist);
        EXPECT_EQ(tx_back.state_928, 0xFFFFFFFFFFFFFull);
        EXPECT_EQ(tx_back.cpuid, 0u);
        tosk_rx_queue_context rx_back;
        std::memset(&rx_back, 0x5A, sizeof(rx_back));
        ASSERT_EQ(tosk_read_rx_queue_context(&hw()->hmc, 63, &rx_back), TOSK_SUCCESS);
        EXPECT_EQ(rx_back.rxmax, rx.rxmax);
        EXPECT_EQ(rx_back.prefena, 1u);
        EXPECT_EQ(rx_back.low_watermark, 0u);

        // Neighbours stay untouched; clearing zeroes the whole context.
        EXPECT_EQ(*DeviceContext(true, 36), std::vector<uint8_t>(128, 0));
        EXPECT_EQ(tosk_clear_tx_queue_context(&hw()->hmc, 37), TOSK_SUCCESS);
        EXPECT_EQ(tosk_clear_rx_queue_context(&hw()->hmc, 63), TOSK_SUCCESS);
        EXPECT_EQ(*DeviceContext(true, 37), std::vector<uint8_t>(128, 0));
        EXPECT_EQ(*DeviceContext(false, 63), std::vector<uint8_t>(32, 0));
        // The next model's init needs the tables gone.
        ASSERT_EQ(tosk_stop_lan_hmc(hw()), TOSK_SUCCESS);
    }
}

TEST_F(Hmc, AQueueAtTheObjectCountIsNotLookedUp) {
    Start(TOSK_HMC_MODEL_DIRECT_PREFERRED);
    uint8_t* address = nullptr;
    EXPECT_EQ(tosk_hmc_get_object_va(&hw()->hmc, &address, TOSK_HMC_LAN_RX, 64), TOSK_ERR_INVALID_HMC_OBJ_INDEX);
    EXPECT_TRUE(Logged("tosk_hmc_get_object_va: returns error -49\n"));
    EXPECT_EQ(address, nullptr);
    // Keeps the whole 10240 bytes. A receive context 64 would begin at 8192 + 64 x 32 = 10240,
    // just past the block, so the error codes are what show that the index was refused, and this
    // copy shows that no other context was changed instead.
    const std::vector<uint8_t> before(static_cast<uint8_t*>(hw()->hmc.sd_table.sd_entry[0].u.bp.addr.va),
                                      static_cast<uint8_t*>(hw()->hmc.sd_table.sd_entry[0].u.bp.addr.va) + 10240);
    tosk_rx_queue_context rx = {};
    rx.qlen = 0x40;
    rx.base = 0x12345;
    EXPECT_EQ(tosk_set_rx_queue_context(&hw()->hmc, 64, &rx), TOSK_ERR_INVALID_HMC_OBJ_INDEX);
    EXPECT_EQ(tosk_clear_rx_queue_context(&hw()->hmc, 64), TOSK_ERR_INVALID_HMC_OBJ_INDEX);
    const uint8_t* after = static_cast<uint8_t*>(hw()->hmc.sd_table.sd_entry[0].u.bp.addr.va);
    EXPECT_EQ(std::vector<uint8_t>(after, after + 10240), before);
    EXPECT_EQ(tosk_hmc_get_object_va(&hw()->hmc, nullptr, TOSK_HMC_LAN_RX, 0), TOSK_ERR_BAD_PTR);
    EXPECT_TRUE(Logged("tosk_hmc_get_object_va: bad object_base ptr\n"));
}

TEST_F(Hmc, AnObjectWithoutABackedSegmentIsNotLookedUp) {
    Start(TOSK_HMC_MODEL_DIRECT_PREFERRED);
    tosk_hmc_sd_entry& segment = hw()->hmc.sd_table.sd_entry[0];
    uint8_t* address = nullptr;
    // A segment with no memory behind it gives no address to write through.
    segment.valid = false;
    EXPECT_EQ(tosk_hmc_get_object_va(&hw()->hmc, &address, TOSK_HMC_LAN_RX, 5), TOSK_ERR_INVALID_SD_TYPE);
    EXPECT_EQ(address, nullptr);
    // Put back so that the later lookups, and the stop in TearDown, see the segment as it really
    // is.
    segment.valid = true;
    // A segment beyond the table is not read from past its end.
    hw()->hmc.sd_table.sd_cnt = 0;
    EXPECT_EQ(tosk_hmc_get_object_va(&hw()->hmc, &address, TOSK_HMC_LAN_RX, 5), TOSK_ERR_INVALID_SD_INDEX);
    EXPECT_EQ(address, nullptr);
    hw()->hmc.sd_table.sd_cnt = 1;
    ASSERT_EQ(tosk_hmc_get_object_va(&hw()->hmc, &address, TOSK_HMC_LAN_RX, 5), TOSK_SUCCESS);
    // Segment start, plus the receive object's base, plus five contexts of 32 bytes: offset 8352.
    EXPECT_EQ(address, static_cast<uint8_t*>(segment.u.bp.addr.va) + 8192 + 5 * 32);
}

TEST_F(Hmc, PageDump) {
    std::vector<uint8_t> buffer(8192, 0xA5);
    VEK_TOSK_HMC_PAGE page = {};
    page.Buffer = buffer.data();
    page.BufferLength = static_cast<uint32_t>(buffer.size());
    VekSetDebugPrintMask(VEK_DEBUG_SHARED_CODE | 0x4000000u);
    EXPECT_EQ(_VekToskDumpHmcPage(handle_, 0, 0, &page), VEK_TOSK_HMC_NOT_INITIALIZED);
    EXPECT_TRUE(Logged("HMC is not allocated"));
    page.Buffer = nullptr;
    // The cache is still missing here, yet the answer is 1: the buffer pointer is checked before
    // the state of the cache.
    EXPECT_EQ(_VekToskDumpHmcPage(handle_, 0, 0, &page), 1u);
    page.Buffer = buffer.data();

    Start(TOSK_HMC_MODEL_PAGED_ONLY);
    tosk_tx_queue_context tx = {};
    tx.qlen = 0x0777;
    ASSERT_EQ(tosk_set_tx_queue_context(&hw()->hmc, 33, &tx), TOSK_SUCCESS);  // page 1, offset 128
    EXPECT_EQ(_VekToskDumpHmcPage(handle_, 1, 0, &page), VEK_TOSK_HMC_PAGE_NOT_VALID);
    EXPECT_TRUE(Logged("Asked SdIndex 1 is greater than limit 1"));
    EXPECT_EQ(_VekToskDumpHmcPage(handle_, 0, 512, &page), VEK_TOSK_HMC_PAGE_NOT_VALID);
    ASSERT_EQ(_VekToskDumpHmcPage(handle_, 0, 1, &page), VEK_SUCCESS);
    EXPECT_EQ(page.Kind, VEK_TOSK_HMC_PAGE_PAGED);
    EXPECT_EQ(page.Valid, 1u);
    EXPECT_EQ(page.Size, 4096u);
    EXPECT_EQ(page.SdCount, 1u);
    EXPECT_EQ(page.PhysicalAddress, hw()->hmc.sd_table.sd_entry[0].u.pd_table.pd_entry[1].bp.addr.pa);
    EXPECT_EQ(buffer[128 + 20], 0xEEu);  // qlen 0x777 from bit 161
    EXPECT_EQ(buffer[128 + 21], 0x0Eu);
    EXPECT_EQ(buffer[4096], 0u);  // the rest of the buffer is cleared
    // A page that is not backed gives nothing.
    ASSERT_EQ(_VekToskDumpHmcPage(handle_, 0, 3, &page), VEK_SUCCESS);
    // Pages 0 to 2 hold the 10240 bytes, so page 3 is inside the segment but has no memory. The
    // call succeeds and Kind tells the caller that nothing was dumped.
    EXPECT_EQ(page.Kind, VEK_TOSK_HMC_PAGE_NONE);
    EXPECT_EQ(page.Valid, 0u);
    // A buffer too small for the page.
    page.BufferLength = 4096;
    // 4096 is the very size reported for this page above and is still refused, so a caller must
    // offer more; 8192 was enough.
    EXPECT_EQ(_VekToskDumpHmcPage(handle_, 0, 1, &page), VEK_NOT_ENOUGH_SPACE);
    ASSERT_EQ(tosk_stop_lan_hmc(hw()), TOSK_SUCCESS);

    page.BufferLength = static_cast<uint32_t>(buffer.size());
    // Wipes the paged dump, so the bytes checked below must come from the direct one.
    std::fill(buffer.begin(), buffer.end(), 0xA5);
    Start(TOSK_HMC_MODEL_DIRECT_ONLY, 16);
    ASSERT_EQ(tosk_set_tx_queue_context(&hw()->hmc, 3, &tx), TOSK_SUCCESS);
    ASSERT_EQ(_VekToskDumpHmcPage(handle_, 0, 0, &page), VEK_SUCCESS);
    EXPECT_EQ(page.Kind, VEK_TOSK_HMC_PAGE_DIRECT);
    EXPECT_EQ(page.Size, 2560u);  // 16 x 128 + 16 x 32
    // Queue 3's context starts at 384, and its length field begins in byte 20 of it as before.
    EXPECT_EQ(buffer[3 * 128 + 20], 0xEEu);
}

}  // namespace
}  // namespace tosk_queues_test
