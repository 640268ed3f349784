// The packet buffer (FIFO) through the adapter slots: sizes and ranges from
// each layout's registers, dwords through the direct window, its pages and
// the line window, and the descriptor cache behind its paged windows.
#include "buffers_fixture.h"

namespace gigabit_buffers_test {
namespace {

constexpr uint32_t PBA = 0x1000;
constexpr uint32_t RXPBS = 0x2404;
constexpr uint32_t THIRD_PBS = 0x3004;
constexpr uint32_t TXPBS = 0x3404;
// The expected writes to this register carry the byte address in the low bits, the buffer select
// from bit 19 up (select 1 is 0x80000, select 2 is 0x100000) and 0x40000000 in each case.
constexpr uint32_t LINE_ADDRESS = 0x3100;
// Holds the page number of the transmit descriptor cache window in its low bits; a page change has
// to leave the upper bits as they were.
constexpr uint32_t TX_CACHE_PAGE = 0x35FC;

TEST_F(BuffersTest, TheSecondHubGenerationReportsAtMost22KbOfItsSplit) {
    // 6 KB receive, 18 KB transmit: the part keeps 2 KB of it.
    BootAndOpen(kSov9, "family=hub");
    // The low half gives the receive size in KB and the high half the transmit size.
    Model().Poke(PBA, 18u << 16 | 6);
    // 0x5800 is 22 * 1024 bytes. The cap applies to the size alone: the ranges below count in
    // dwords, 256 to the KB, and still run to the full 24 KB.
    EXPECT_EQ(VekGetFifoSize(handle_), 0x5800u);
    uint32_t start = 0;
    uint32_t end = 0;
    ASSERT_EQ(VekGetFifoRange(handle_, 0, &start, &end), VEK_SUCCESS);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 6u * 256);
    ASSERT_EQ(VekGetFifoRange(handle_, 1, &start, &end), VEK_SUCCESS);
    EXPECT_EQ(start, 6u * 256);
    EXPECT_EQ(end, 24u * 256);
    // The handle and the machine must go before the second boot, since each boot sets up a fresh
    // machine.
    EndMachine();

    BootAndOpen(kHob2, "family=hub");
    Model().Poke(PBA, 18u << 16 | 6);
    EXPECT_EQ(VekGetFifoSize(handle_), 0x6000u) << "other parts report the whole split";
}

// Dword 1030 is dword 6 of page 1 (1030 - 1024). Its 16-byte line starts at dword 1028, byte 16 of
// the page, hence window offset 0x10010. Changing one dword means writing back all four, so the
// three neighbours get distinct values that would show a lost or swapped one.
TEST_F(BuffersTest, Code60RewritesTheWholeLineOfItsPage) {
    BootAndOpen(kQ315, "packet-buffer=paged");
    const uint32_t old[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
    for (uint32_t i = 0; i < 4; ++i) Model().SetPacketBufferDword(0, 4 * (1028 + i), old[i]);

    const auto writes = WritesDuring([&] { EXPECT_EQ(VekWriteFifo32(handle_, 1030, 0xCAFEF00D), VEK_SUCCESS); });
    // A fatal check, because the lines below index five entries: one page select, then the four
    // dwords of the line. The select must come first or the line would land in the page chosen
    // earlier.
    ASSERT_EQ(writes.size(), 5u);
    EXPECT_EQ(writes[0].offset, 0x3400u);
    EXPECT_EQ(writes[0].value, 1u) << "dword 1030 lies in the second 4 KB page";
    const uint32_t expected[4] = {old[0], old[1], 0xCAFEF00D, old[3]};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(writes[1 + i].offset, 0x10010u + 4 * i);
        EXPECT_EQ(writes[1 + i].value, expected[i]) << i;
        EXPECT_EQ(Model().PacketBufferDword(0, 4 * (1028 + i)), expected[i]) << i;
    }
    uint32_t value = 0;
    // Clears the page the write left behind, so the read succeeds only if it selects page 1
    // itself.
    Model().Poke(0x3400, 0);
    ASSERT_EQ(VekReadFifo32(handle_, 1030, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0xCAFEF00Du);
    EXPECT_EQ(Model().Peek(0x3400), 1u);
}

// One dword written and read back through each layout: where it lands in
// the buffer memory and how the line window was addressed.
TEST_F(BuffersTest, ADwordLandsWhereEachLayoutPutsIt) {
    // `index` counts dwords over the function's whole FIFO, while `byte` is an offset inside the
    // one memory that `select` names. `line` is 64 bits wide so that -1 cannot be mistaken for a
    // 32-bit register value.
    struct Case {
        const char* name;
        uint16_t device_id;
        const char* extra;
        unsigned function;
        std::vector<std::pair<uint32_t, uint32_t>> registers;
        uint32_t index;
        uint32_t select;     // where the dword lands
        uint32_t byte;
        int64_t line;        // the first 0x3100 write (-1: no line window)
    };
    // Receive takes 32 KB and transmit 16 KB, so the third buffer begins at byte 48 * 1024 of the
    // index space.
    const std::vector<std::pair<uint32_t, uint32_t>> corrib = {{RXPBS, 32}, {TXPBS, 16}, {THIRD_PBS, 4u << 16 | 4}};
    // Corrib transmit, traced: the index stands for byte 32 * 1024 + 404; less the 32 KB of
    // receive that is byte 404 of select 1, and the line address rounds down to 400. On Q320 the
    // register value 0 means 36 KB receive and 20 KB transmit per port, so port 1's shares start
    // at those offsets. The Q401 case hits the last dword of 36 + 2 + 20 + 4 = 62 KB, all in
    // select 0.
    const Case cases[] = {
        {"direct window", kQ311, "family=q311", 0, {}, 5000, 0, 20000, -1},
        {"page 3", kQ315, "packet-buffer=paged", 0, {}, 3 * 1024 + 5, 0, 3 * 4096 + 20, -1},
        {"Corrib receive", kQ316, "packet-buffer=corrib", 0, corrib, 100, 0, 400, 0x40000000 | 400},
        {"Corrib transmit", kQ316, "packet-buffer=corrib", 0, corrib, (32 * 1024 + 404) / 4, 1, 404,
         0x40000000 | 0x80000 | 400},
        {"Corrib third, not rounded", kQ316, "packet-buffer=corrib", 0, corrib, (48 * 1024 + 20) / 4, 2, 20,
         0x40000000 | 0x100000 | 20},
        {"Q320 receive of port 1", kQ320, "packet-buffer=q320", 1, {{RXPBS, 0}, {TXPBS, 0}}, 100, 0,
         36 * 1024 + 400, 0x40000000 | (36 * 1024 + 400)},
        {"Q320 transmit of port 1", kQ320, "packet-buffer=q320", 1, {{RXPBS, 0}, {TXPBS, 0}}, (36 * 1024 + 8) / 4, 1,
         20 * 1024 + 8, 0x40000000 | 0x80000 | (20 * 1024)},
        {"Q401 fourth buffer", kQ401, "family=q401 flash=no", 0, {{RXPBS, 2u << 6 | 36}, {TXPBS, 4u << 24 | 20}},
         (62 * 1024 - 4) / 4, 0, 62 * 1024 - 4, 0x40000000 | (62 * 1024 - 16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BootAndOpenFunction(c.function, c.device_id, c.extra);
        for (const auto& [offset, value] : c.registers) Model().Poke(offset, value);
        const uint32_t written = 0x5A5A0000 + c.index;
        const auto writes = WritesDuring([&] { EXPECT_EQ(VekWriteFifo32(handle_, c.index, written), VEK_SUCCESS); });
        ASSERT_FALSE(writes.empty());
        if (c.line >= 0) {
            // The line must be chosen before its data is written, so its address has to be the
            // very first write.
            EXPECT_EQ(writes.front().offset, LINE_ADDRESS);
            EXPECT_EQ(writes.front().value, static_cast<uint32_t>(c.line));
        }
        // Looks into the model's memory directly; a read back through the adapter alone would pass
        // if write and read shared the same wrong address.
        EXPECT_EQ(Model().PacketBufferDword(c.select, c.byte), written);
        uint32_t value = 0;
        EXPECT_EQ(VekReadFifo32(handle_, c.index, &value), VEK_SUCCESS);
        EXPECT_EQ(value, written);
        EXPECT_EQ(Model().packet_buffer_misses, 0u);
        EndMachine();
    }
}

TEST_F(BuffersTest, IndexesBeyondTheBufferAnswer1AndTouchNothing) {
    BootAndOpen(kQ316, "packet-buffer=corrib");
    // 2 + 1 + 1 KB make 4 KB, or 1024 dwords, so 1023 is the last valid index and 1024 the first
    // refused one.
    Model().Poke(RXPBS, 2);
    Model().Poke(TXPBS, 1);
    Model().Poke(THIRD_PBS, 1);
    ASSERT_EQ(VekGetFifoSize(handle_), 4u * 1024);
    uint32_t value = 0;
    const auto accesses = AccessesDuring([&] {
        EXPECT_EQ(VekReadFifo32(handle_, 1024, &value), VEK_INVALID_PARAMETER);
        EXPECT_EQ(VekWriteFifo32(handle_, 1024, 1), VEK_INVALID_PARAMETER);
    });
    // Reading the size registers to find the bound is allowed; what a refused index must not do is
    // move the line window.
    for (const GigabitDevice::Access& access : accesses) EXPECT_NE(access.offset, LINE_ADDRESS);
    EXPECT_EQ(VekReadFifo32(handle_, 1023, &value), VEK_SUCCESS);
    uint32_t start = 0;
    uint32_t end = 0;
    ASSERT_EQ(VekGetFifoRange(handle_, 2, &start, &end), VEK_SUCCESS);
    EXPECT_EQ(start, 3u * 256);
    EXPECT_EQ(end, 4u * 256);
}

TEST_F(BuffersTest, Q320SizesComeFromTheirTables) {
    BootAndOpen(kQ320, "packet-buffer=q320");
    struct Case {
        uint32_t receive_register;
        uint32_t receive_kb;
    };
    // The register holds a code, not a size. Code 11 lies past the table and gives 0 KB. 0x102
    // also gives 0, although its low byte is the valid code 2, so the upper bits must not be
    // masked away. An empty receive buffer still has a range, with start equal to end.
    const Case cases[] = {{0, 36}, {2, 144}, {10, 140}, {11, 0}, {0x102, 0}};
    Model().Poke(TXPBS, 1);  // 40 KB
    for (const Case& c : cases) {
        Model().Poke(RXPBS, c.receive_register);
        EXPECT_EQ(VekGetFifoSize(handle_), (c.receive_kb + 40) * 1024) << c.receive_register;
        uint32_t start = 1;
        uint32_t end = 1;
        ASSERT_EQ(VekGetFifoRange(handle_, 0, &start, &end), VEK_SUCCESS);
        EXPECT_EQ(end - start, c.receive_kb * 256) << c.receive_register;
    }
}

TEST_F(BuffersTest, Q320FifthRegionFollowsTheActiveFunctionsReceiveBuffers) {
    // Functions 0 and 2 active, with 72 KB and 36 KB receive buffers; the
    // buffer of function 1 does not count.
    BootAndOpen(kQ320, "packet-buffer=q320 nvm-words=512 words=0x13:0x0100,0x93:0x0200,0xD3:0x0000",
                VEK_INIT_NVM);
    // The two bits mark functions 0 and 2 as active; function 1 is left out although the adapter's
    // NVM words describe it too.
    Model().firmware.factps = 1u << 2 | 1u << 12;
    uint32_t start = 0;
    uint32_t end = 0;
    // Kind 4 begins where the active functions' receive buffers end: 72 + 36 = 108 KB, or 27648
    // dwords.
    ASSERT_EQ(VekGetFifoRange(handle_, 4, &start, &end), VEK_SUCCESS);
    EXPECT_EQ(start, (72u + 36) * 256);
    EXPECT_EQ(end, 0x9200u);
}

TEST_F(BuffersTest, Q320ReadsTheSelectedBuffer) {
    BootAndOpenFunction(1, kQ320, "packet-buffer=q320");
    Model().Poke(RXPBS, 0);
    Model().Poke(TXPBS, 0);
    Model().SetPacketBufferDword(0, 0x100, 0xAAAA0001);  // the receive memory as a whole
    Model().SetPacketBufferDword(1, 20 * 1024 + 8, 0xAAAA0003);  // port 1's transmit buffer
    uint32_t value = 0;
    // Select 4 takes the index as a plain offset into the receive memory, without adding port 1's
    // 36 KB start.
    ASSERT_EQ(VekReadSelectedFifo32(handle_, 4, 0x100 / 4, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0xAAAA0001u);
    // Select 1 keeps the port's own FIFO numbering: 36 KB of receive come off the index, then port
    // 1's 20 KB start in the transmit memory is added.
    ASSERT_EQ(VekReadSelectedFifo32(handle_, 1, (36 * 1024 + 8) / 4, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0xAAAA0003u);
    EXPECT_EQ(VekReadSelectedFifo32(handle_, 1, 5, &value), VEK_INVALID_PARAMETER)
        << "a receive-side dword has no place in a transmit buffer";
    // 36 + 20 = 56 KB is the port's whole FIFO, so this is the first index past its end.
    EXPECT_EQ(VekReadSelectedFifo32(handle_, 0, 56 * 256, &value), VEK_INVALID_PARAMETER);
}

TEST_F(BuffersTest, Q401KeepsItsFourBuffersInARow) {
    BootAndOpen(kQ401, "family=q401 flash=no");
    // Receive 8 KB, fifth 2 KB, transmit 1+2+3+4 KB, fourth 5 KB: 25 KB.
    Model().Poke(RXPBS, 2u << 6 | 8);
    // Six bits per field, in KB: the four transmit sizes from the bottom up, then the fourth
    // buffer's size at bit 24.
    Model().Poke(TXPBS, 5u << 24 | 4u << 18 | 3u << 12 | 2u << 6 | 1);
    const uint32_t size = VekGetFifoSize(handle_);
    ASSERT_EQ(size, 25u * 1024);
    // The kinds in the order they lie in memory, which is not their numeric order: each one's end
    // is the next one's start.
    const uint32_t kinds[] = {0, 4, 1, 3};
    const uint32_t bounds[] = {0, 8 * 256, 10 * 256, 20 * 256, 25 * 256};
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t start = 0;
        uint32_t end = 0;
        ASSERT_EQ(VekGetFifoRange(handle_, kinds[i], &start, &end), VEK_SUCCESS);
        EXPECT_EQ(start, bounds[i]) << kinds[i];
        EXPECT_EQ(end, bounds[i + 1]) << kinds[i];
    }
    uint32_t start = 0;
    uint32_t end = 0;
    ASSERT_EQ(VekGetFifoRange(handle_, 2, &start, &end), VEK_SUCCESS);
    EXPECT_EQ(start, size / 4) << "kind 2 is empty, at the end";
    EXPECT_EQ(end, size / 4);

    // The four buffers share one memory, so the last dword of the fourth is found under select 0
    // at its plain FIFO offset.
    Model().SetPacketBufferDword(0, size - 4, 0x0BADF00D);
    uint32_t value = 0;
    ASSERT_EQ(VekReadFifo32(handle_, size / 4 - 1, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x0BADF00Du);
    ASSERT_EQ(VekReadSelectedFifo32(handle_, 7, size / 4 - 1, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x0BADF00Du) << "the select means nothing here";
    EXPECT_EQ(VekReadFifo32(handle_, size / 4, &value), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekWriteFifo32(handle_, size / 4, 1), VEK_INVALID_PARAMETER);
    // The select is ignored here, but the index is still checked against the size.
    EXPECT_EQ(VekReadSelectedFifo32(handle_, 0, size / 4, &value), VEK_INVALID_PARAMETER);
    EXPECT_EQ(Model().packet_buffer_misses, 0u);
}

TEST_F(BuffersTest, DescriptorCacheReadsPageByPageWithThePortsShare) {
    BootAndOpenFunction(1, kQ410, "");
    // The cache offsets used below hold for port 1, whose share starts at dword 768 in both the
    // receive and the transmit cache.
    ASSERT_EQ(_VekHaptGetLanPort(handle_), 1u);
    uint32_t start = 0;
    uint32_t end = 0;
    ASSERT_EQ(VekGetDescriptorCacheRange(handle_, 1, &start, &end), VEK_SUCCESS);
    const uint32_t rx = VekGetRxQueueCount(handle_);
    const uint32_t tx = VekGetTxQueueCount(handle_);
    // In the range each receive queue takes 256 bytes (64 dwords) and each transmit queue 384,
    // with the receive part first.
    EXPECT_EQ(start, rx * 64);
    EXPECT_EQ(end, (tx * 384 + rx * 256) / 4);
    EXPECT_EQ(VekGetDescriptorCacheSize(handle_), tx * 384 + rx * 256);

    // Transmit dword 300 of port 1 is cache dword 1068: page 1, dword 44.
    Model().SetDescriptorCacheDword(true, 1024 + 44, 0x12345678);
    // Starts on page 2 with upper bits set, so the result shows both that the page was changed and
    // that the rest survived.
    Model().Poke(TX_CACHE_PAGE, 0xF2);
    uint32_t value = 0;
    const auto accesses =
        AccessesDuring([&] { ASSERT_EQ(VekReadDescriptorCache32(handle_, start + 300, &value), VEK_SUCCESS); });
    EXPECT_EQ(value, 0x12345678u);
    EXPECT_EQ(Model().Peek(TX_CACHE_PAGE), 0xF1u) << "page bits replaced, the others kept";
    ASSERT_FALSE(accesses.empty());
    // The data read comes last, after the page is set: transmit window base 0x7000 plus 4 bytes
    // for each of 44 dwords.
    EXPECT_EQ(accesses.back().offset, 0x7000u + 4 * 44);

    Model().SetDescriptorCacheDword(false, 768 + 5, 0x0000ABCD);
    ASSERT_EQ(VekReadDescriptorCache32(handle_, 5, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x0000ABCDu) << "receive dword 5 of port 1";
    EXPECT_EQ(VekReadDescriptorCache32(handle_, end, &value), VEK_INVALID_PARAMETER);
}

TEST_F(BuffersTest, OlderPartsHaveNoDescriptorCache) {
    BootAndOpen(kQ311, "family=q311");
    uint32_t start = 0;
    uint32_t end = 0;
    EXPECT_EQ(VekGetDescriptorCacheSize(handle_), 0u);
    EXPECT_EQ(VekGetDescriptorCacheRange(handle_, 0, &start, &end), VEK_NOT_IMPLEMENTED);
    // Selected reads are refused here even for dword 0, although plain FIFO reads work on this
    // part through the direct window.
    EXPECT_EQ(VekReadSelectedFifo32(handle_, 0, 0, &start), VEK_NOT_IMPLEMENTED);
}

}  // namespace
}  // namespace gigabit_buffers_test
