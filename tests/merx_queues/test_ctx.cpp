// Queue contexts: fields packed over exactly the bits they cover, and the
// receive, doorbell and completion contexts written to and cleared from the
// device's registers.
#include "queues_fixture.h"

namespace merx_queues_test {
namespace ctx_cases {

// One case of the packing table. The row is packed alone into a filled image, so each byte that
// changes can be traced to that row.
struct PackCase {
    const char* name;
    // Host offset, host size in bytes, field width in bits and lowest image bit, in that order:
    // {0, 1, 3, 6} takes 3 bits of a 1-byte member to image bits 6-8.
    merx_ctx_element row;
    std::vector<uint8_t> member;  // the host member's bytes
    uint8_t fill;                 // the image before packing
    // Pairs of image byte index and final value. A byte that isn't listed must still hold the
    // fill, which is how a write outside the field is caught.
    std::vector<std::pair<unsigned, uint8_t>> changed;  // image bytes that differ from the fill afterwards
};

// Neighbouring bytes differ, so a byte that lands one place off shows up in the comparison. A run
// of one repeated value would hide it.
std::vector<uint8_t> Counting(size_t count, uint8_t first) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

TEST(MerxPackCtx, FieldsGoOverTheBitsTheyCover) {
    std::vector<std::pair<unsigned, uint8_t>> completion_row;
    // Bit 192 is byte 24, and both ends are byte-aligned, so the 64 member bytes appear unshifted
    // in image bytes 24-87.
    for (unsigned i = 0; i < 64; ++i) completion_row.emplace_back(24 + i, static_cast<uint8_t>(0x41 + i));
    const std::vector<PackCase> cases = {
        // Bits 0 and 2 of the member land on bits 6 and 8: the field reaches
        // into the next byte; bit 7 is cleared, the rest of both bytes kept.
        {"1-byte member of width 3 at bit 6", {0, 1, 3, 6}, {0xFD}, 0xFF, {{0, 0x7F}}},
        {"the same on a clear image", {0, 1, 3, 6}, {0xFD}, 0x00, {{0, 0x40}, {1, 0x01}}},
        {"57-bit base at bit 32", {0, 8, 57, 32}, std::vector<uint8_t>(8, 0xFF), 0x00,
         {{4, 0xFF}, {5, 0xFF}, {6, 0xFF}, {7, 0xFF}, {8, 0xFF}, {9, 0xFF}, {10, 0xFF}, {11, 0x01}}},
        {"18-bit field at bit 64", {0, 4, 18, 64}, {0xFF, 0xFF, 0xFF, 0xFF}, 0x00,
         {{8, 0xFF}, {9, 0xFF}, {10, 0x03}}},
        // A wider field than its member carries the member's 8 bits only.
        {"110-bit field from one byte at bit 171", {0, 1, 110, 171}, {0xFF}, 0x00, {{21, 0xF8}, {22, 0x07}}},
        {"512-bit completion row", {0, 64, 512, 192}, Counting(64, 0x41), 0x00, completion_row},
    };
    for (const PackCase& test : cases) {
        SCOPED_TRACE(test.name);
        // A row of width 0 ends the table; packing and unpacking would run past the array without
        // it.
        const merx_ctx_element table[] = {test.row, {0, 0, 0, 0}};
        // The furthest row ends at bit 704, which is byte 88. The 8 bytes behind it are there to
        // show an overrun.
        std::vector<uint8_t> image(96, test.fill);
        ASSERT_EQ(merx_pack_ctx(test.member.data(), image.data(), table), MERX_SUCCESS);
        std::vector<uint8_t> expected(96, test.fill);
        for (const auto& [at, value] : test.changed) expected[at] = value;
        EXPECT_EQ(image, expected);
        // Unpacking gives the member back, cut to its field's bits.
        std::vector<uint8_t> back(test.member.size(), 0xEE);
        // The 0xEE in the target has to vanish completely: unpacking must also write zeros to the
        // member bits above the field's width.
        ASSERT_EQ(merx_unpack_ctx(image.data(), back.data(), table), MERX_SUCCESS);
        std::vector<uint8_t> masked = test.member;
        // The smaller of the two limits counts: 8 bits for the 110-bit field from one byte, 57
        // bits for the base in its 8-byte member.
        const unsigned bits = std::min<unsigned>(test.row.width, 8u * test.row.size_of);
        // Clears the member bits from the cut upwards. With width 3, 0xFD becomes 0x05, as only
        // bits 0 and 2 of the low three are set.
        for (unsigned bit = bits; bit < 8 * masked.size(); ++bit) masked[bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
        EXPECT_EQ(back, masked);
    }
}

// The middle row has a width but no size, so it is an error and not the end of the table. Packing
// isn't undone: row 0 has already reached the image, while row 2 is never reached and byte 2 stays
// 0.
TEST(MerxPackCtx, AMemberWithoutSizeEndsPacking) {
    const merx_ctx_element table[] = {{0, 1, 4, 0}, {1, 0, 4, 8}, {2, 1, 4, 16}, {0, 0, 0, 0}};
    const uint8_t record[3] = {0x0A, 0x0B, 0x0C};
    uint8_t image[4] = {};
    EXPECT_EQ(merx_pack_ctx(record, image, table), MERX_ERR_INVALID_SIZE);
    EXPECT_EQ(image[0], 0x0A);
    EXPECT_EQ(image[2], 0x00);
}

// Counting stops at the first row of width 0, so a dropped row and a zero row in the middle both
// shorten the count.
TEST(MerxPackCtx, TheTransmitTableHasEveryRow) {
    size_t rows = 0;
    while (merx_tlan_ctx_info[rows].width != 0) ++rows;
    EXPECT_EQ(rows, 27u);
    rows = 0;
    while (merx_rx_queue_context_fields[rows].width != 0) ++rows;
    EXPECT_EQ(rows, 20u);
}

TEST_F(QueuesTest, TheReceiveContextIsWrittenAndReadBackByTheDevice) {
    OpenOne(0, module7_test::kOwnQueueFlags);
    if (HasFatalFailure()) return;
    merx_rx_queue_context record = {};
    record.base = 0x00ABCDEF12345ull;
    record.qlen = 32;
    record.dbuf = 76;
    record.dsize = 1;
    record.flag117 = 1;
    record.rxmax = 9728;
    record.field198 = 1;
    ASSERT_EQ(merx_write_rx_q_ctx(Hw(), &record, 7), MERX_SUCCESS);
    const HundredgigabitDevice::RxContext context = Device().RxQueueContext(7);
    EXPECT_EQ(context.base, 0x00ABCDEF12345ull);
    EXPECT_EQ(context.qlen, 32u);
    EXPECT_EQ(context.dbuf, 76u);
    EXPECT_EQ(context.dsize, 1u);
    EXPECT_EQ(context.flag117, 1u);
    EXPECT_EQ(context.rxmax, 9728u);
    EXPECT_EQ(context.field198, 1u);
    // The neighbouring queue has to stay empty, which a wrong queue stride would break.
    EXPECT_EQ(Device().RxQueueContext(6).base, 0u);
    // Context words lie 0x2000 apart and queues 4 bytes apart, so word 7 of queue 7 is at
    // 0x28E01C. It must be written exactly once.
    EXPECT_EQ(Writes(0x280000 + 0x2000 * 7 + 4 * 7).size(), 1u);
    EXPECT_NE(Log().find("qrxdata[7]: "), std::string::npos);

    ASSERT_EQ(merx_clear_rx_q_ctx(Hw(), 7), MERX_SUCCESS);
    EXPECT_EQ(Device().RxQueueContext(7).base, 0u);
    EXPECT_EQ(Device().RxQueueContext(7).rxmax, 0u);
    // Queues past the device's contexts write nothing.
    const size_t before = Device().events.size();
    // The queue numbers 2048, 256 and 512 are refused before a register is touched; the count of
    // writes below proves it for all four calls.
    EXPECT_EQ(merx_clear_rx_q_ctx(Hw(), 2048), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(merx_write_rx_q_ctx(Hw(), &record, 2048), MERX_ERR_INVALID_PARAM);
    uint8_t doorbell[22] = {};
    EXPECT_EQ(merx_write_tx_doorbell_ctx(Hw(), doorbell, 256), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(merx_clear_completion_q_ctx(Hw(), 512), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(WritesFrom(before), 0u);
}

TEST_F(QueuesTest, TheCompletionContextCarriesItsWholeRow) {
    OpenOne(0, module7_test::kOwnQueueFlags);
    if (HasFatalFailure()) return;
    std::vector<uint8_t> record = Counting(87, 0x11);
    ASSERT_EQ(merx_write_completion_q_ctx(Hw(), record.data(), 3), MERX_SUCCESS);
    // 22 words of 4 bytes make 88 context bytes. Behind the first 24 are 64, as many as the host
    // record has from byte 23 on.
    const std::vector<uint8_t> words = Device().ContextBytes(0xF0800, 0x800, 22, 3);
    // Host bytes 23-86 are the 512 bits at bit 192 (context bytes 24-87).
    EXPECT_EQ(std::vector<uint8_t>(words.begin() + 24, words.end()),
              std::vector<uint8_t>(record.begin() + 23, record.end()));
    // Word 21 is the last of the 22, at 0xFB00C for queue 3.
    EXPECT_EQ(Writes(0xF0800 + 0x800 * 21 + 4 * 3).size(), 1u);

    std::vector<uint8_t> doorbell = Counting(22, 0x21);
    ASSERT_EQ(merx_write_tx_doorbell_ctx(Hw(), doorbell.data(), 9), MERX_SUCCESS);
    // 0xEE is neither of the values expected below, so a byte that unpacking leaves alone can't
    // pass.
    std::vector<uint8_t> back(22, 0xEE);
    const std::vector<uint8_t> image = Device().ContextBytes(0x2D0000, 0x400, 5, 9);
    ASSERT_EQ(merx_unpack_ctx(image.data(), back.data(), merx_doorbell_ctx_info), MERX_SUCCESS);
    EXPECT_EQ(back[14], 0x2F);  // the 8-bit field at bit 96
    EXPECT_EQ(back[0], 0x21);
    ASSERT_EQ(merx_clear_tx_doorbell_ctx(Hw(), 9), MERX_SUCCESS);
    const std::vector<uint8_t> cleared = Device().ContextBytes(0x2D0000, 0x400, 5, 9);
    EXPECT_EQ(cleared, std::vector<uint8_t>(20, 0));
}

}  // namespace ctx_cases
}  // namespace merx_queues_test
