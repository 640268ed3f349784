// Starting an adapter, the on-chip memories behind their windows, the PF
// mailbox, identification and part number, interrupts.
#include <cstring>

#include "txrx_fixture.h"

namespace tengigabit_txrx_test {
namespace adapter_cases {

// Drives a simulated adapter through its Vek calls and checks what reached the device model:
// register values, access counters and the memories behind address and data windows. Each test
// opens its own device, makes calls on handle_ and looks at the other side with Device() or Reg().
// Rx(n) and Tx(n) show the driver's own record of a queue, so a test can compare what the driver
// believes with what the device holds. Steps that later lines depend on use ASSERT, the rest
// EXPECT.
constexpr uint32_t kCtrlExt = 0x00018;

TEST_F(TxRxTest, ASecondStartLeavesTheSharedCodeAlone) {
    OpenDevice(kQ352);
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
    // Taken after the first start, so an equal count after the second one shows that the writes to
    // this register were not repeated. The ring address serves the same way: a second setup that
    // allocated a new ring would normally change it.
    const uint32_t writes = Device().counters.writes[kCtrlExt];
    const uint64_t ring = Rx(0).RingPhysical;
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
    EXPECT_EQ(Device().counters.writes[kCtrlExt], writes);
    EXPECT_EQ(Rx(0).RingPhysical, ring);
    EXPECT_EQ(Occurrences("Setting up tx/rx resources and programming HW descriptor ring locations"), 1u);
    // The size sits in the upper half of the register, so the shift drops the lower 16 bits;
    // 0x4004 is 16388 bytes.
    EXPECT_EQ(Reg(0x4268) >> 16, 0x4004u);  // the maximum frame
    // One transmit packet buffer of the whole 160 KB, the others cleared.
    EXPECT_EQ(Reg(0xCC00), 0x28000u);
    // The mask keeps bits 10 to 19, where a size of whole kilobytes shows: 0x28000 is 160 times
    // 1024.
    EXPECT_EQ(Reg(0xCC04) & 0xFFC00, 0u);
    EXPECT_TRUE(Logged("Setting TX FIFO size to 160K"));
}

// The packet-buffer modes the sizing keeps, and the current transmit
// queue's control structure; a transmit mode above 2 changes nothing.
TEST_F(TxRxTest, PacketBufferModesAndTheCurrentTransmitControl) {
    OpenDevice(kQ352);
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
    // A start value that is no valid mode, so the 2 read below must have come from the getter.
    uint32_t mode = 0xA5;
    ASSERT_EQ(_VekVarnSetTxPacketBufferSize(handle_, 2), VEK_SUCCESS);
    ASSERT_EQ(_VekVarnGetTxPacketBufferMode(handle_, &mode), VEK_SUCCESS);
    EXPECT_EQ(mode, 2u);
    // Mode 2 splits the 160 KB into four equal parts, 0xA000 bytes or 40 KB each.
    EXPECT_EQ(Reg(0xCC00), 0x28000u / 4) << "four transmit buffers";
    EXPECT_EQ(_VekVarnSetTxPacketBufferSize(handle_, 3), VEK_INVALID_PARAMETER);
    ASSERT_EQ(_VekVarnGetTxPacketBufferMode(handle_, &mode), VEK_SUCCESS);
    EXPECT_EQ(mode, 2u);
    ASSERT_EQ(_VekVarnSetRxPacketBufferSize(handle_, 1), VEK_SUCCESS);
    ASSERT_EQ(_VekVarnGetRxPacketBufferMode(handle_, &mode), VEK_SUCCESS);
    EXPECT_EQ(mode, 1u);
    EXPECT_EQ(_VekVarnGetRxPacketBufferMode(handle_, nullptr), VEK_INVALID_PARAMETER);
    VEK_VARN_TX_CONTROL* control = nullptr;
    ASSERT_EQ(_VekVarnGetCurrentTxControlStructureAddress(handle_, &control), VEK_SUCCESS);
    // Addresses are compared, not contents: the getter hands out the live record, so a write
    // through this pointer changes the driver's own state.
    EXPECT_EQ(control, &Tx(0));
    EXPECT_EQ(_VekVarnGetCurrentTxControlStructureAddress(handle_, nullptr), VEK_INVALID_PARAMETER);
}

TEST_F(TxRxTest, WithoutTheHardwareFlagAStartSetsNoRingsUp) {
    // Opened by hand because the open flags are what this test varies. The machine is put in place
    // first, so that the initialisation and the open after it find the simulated adapter.
    machine_ = std::make_unique<testing_support::ScopedMachine>(module3_test::TenGigabitLine(3, kQ352));
    VekSetDebugPrintMask(0x800);
    ASSERT_EQ(VekInitializeOsEx(1), VEK_SUCCESS);
    ASSERT_EQ(Open(3, module3_test::kOpenEeprom), VEK_SUCCESS);
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
    EXPECT_TRUE(Logged("Skipping TX/RX register setup."));
    // The start still answers success, so a null ring is what tells a caller that no queue can be
    // used.
    EXPECT_EQ(Rx(0).Ring, nullptr);
    EXPECT_EQ(Tx(0).Ring, nullptr);
}

TEST_F(TxRxTest, PacketFifoWordsThroughTheirWindows) {
    OpenDevice(kQ502);
    uint32_t first = 0;
    uint32_t end = 0;
    EXPECT_EQ(VekGetFifoRange(handle_, 3, &first, &end), VEK_NOT_IMPLEMENTED);
    ASSERT_EQ(VekGetFifoRange(handle_, 0, &first, &end), VEK_SUCCESS);
    // Offsets and range ends count 32-bit words, hence the division: 0x60000 bytes are 0x18000
    // words. The end is exclusive and is also the first word of the transmit part read further
    // down.
    EXPECT_EQ(end, 0x60000u / 4);
    ASSERT_EQ(VekWriteFifo32(handle_, 0x40 / 4, 0x1234ABCD), VEK_SUCCESS);
    EXPECT_EQ(Device().fifo_lines[0][0x40][0], 0x1234ABCDu);
    uint32_t value = 0;
    ASSERT_EQ(VekReadFifo32(handle_, 0x40 / 4, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x1234ABCDu);
    // After the write and the read, the address register holds the last command: bit 30 for a
    // read, with byte address 0x40 below it.
    EXPECT_EQ(Device().Peek(0x3600), 0x40000040u);
    EXPECT_GT(Device().counters.reads[0x3610], 0u);

    Device().fifo_lines[1][0x80] = {0x0BADCAFE, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(VekReadFifo32(handle_, (0x60000 + 0x40) / 4, &value), VEK_SUCCESS);
    EXPECT_EQ(Device().Peek(0xC600), 0x40000080u);  // twice the transmit offset
    EXPECT_EQ(value, 0x0BADCAFEu);
    // The size is in bytes, so a quarter of it is the first word past the end; the last valid
    // index is one less.
    EXPECT_EQ(VekReadFifo32(handle_, VekGetFifoSize(handle_) / 4, &value), VEK_INVALID_PARAMETER);
}

TEST_F(TxRxTest, DescriptorCacheWordsThroughTheirWindows) {
    OpenDevice(kQ352);
    const uint32_t words = VekGetDescriptorCacheSize(handle_) / 4;
    // The total is 20480 transmit words and 540 receive words, 21020 together.
    EXPECT_EQ(words, (0x14000u + 0x870u) / 4);
    // A recognisable value, to show that a refused read leaves the caller's variable as it was.
    uint32_t value = 0x5A5A5A5A;
    EXPECT_EQ(VekReadDescriptorCache32(handle_, words, &value), VEK_INVALID_PARAMETER);
    EXPECT_EQ(value, 0x5A5A5A5Au);
    // A receive word comes from internal memory 1, a transmit word from the
    // transmit cache's line.
    Device().internal_memory[(1u << 9) | (9 / 4) | ((9 % 4) << 9)] = 0x11223344;
    ASSERT_EQ(VekReadDescriptorCache32(handle_, 9, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x11223344u);
    const uint32_t transmit_word = 0x870 / 4 + 4 * 5 + 2;
    Device().descriptor_cache[1][5] = {1, 2, 0x55667788, 4};
    ASSERT_EQ(VekReadDescriptorCache32(handle_, transmit_word, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x55667788u);
    // The receive cache's words come first, the transmit cache's after them.
    uint32_t first = 0xA5;
    uint32_t end = 0xA5;
    ASSERT_EQ(VekGetDescriptorCacheRange(handle_, 0, &first, &end), VEK_SUCCESS);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(end, 0x870u / 4);
    ASSERT_EQ(VekGetDescriptorCacheRange(handle_, 1, &first, &end), VEK_SUCCESS);
    EXPECT_EQ(first, 0x870u / 4);
    // The second range begins where the first ends and stops at the total, so the two cover the
    // cache without gap or overlap.
    EXPECT_EQ(end, words);
}

// The Q351's receive FIFO window is 16 bytes wide, and its transmit address
// field is not doubled. Its receive part has a size from the first reset on.
TEST_F(TxRxTest, TheQ351FifoWindowsAreSixteenBytes) {
    OpenDevice(kQ351);
    uint32_t first = 0;
    uint32_t receive_words = 0;
    ASSERT_EQ(VekGetFifoRange(handle_, 0, &first, &receive_words), VEK_SUCCESS);
    EXPECT_EQ(receive_words, 0u);
    ASSERT_EQ(VekResetAdapter(handle_), VEK_SUCCESS);
    ASSERT_EQ(VekGetFifoRange(handle_, 0, &first, &receive_words), VEK_SUCCESS);
    // An ASSERT because this count is used below as the offset of the transmit part. It has to be
    // asked for again after the reset, since the earlier answer was 0.
    ASSERT_EQ(receive_words, 0x80000u / 4);
    ASSERT_EQ(VekWriteFifo32(handle_, 0x54 / 4, 0x2C3D4E5Fu), VEK_SUCCESS);
    EXPECT_EQ(Device().counters.writes[0x3614], 1u) << "data register 0x3610 + 0x54 mod 16";
    EXPECT_EQ(Device().Peek(0x3600), 0x80000050u) << "the write strobe with the address field";
    uint32_t value = 0;
    ASSERT_EQ(VekReadFifo32(handle_, 0x54 / 4, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x2C3D4E5Fu);
    EXPECT_EQ(Device().Peek(0x3600), 0x40000050u);
    ASSERT_EQ(VekReadFifo32(handle_, receive_words + 0x44 / 4, &value), VEK_SUCCESS);
    // Transmit offset 0x44 splits in the same way as a receive one: 0x40 goes into the address
    // field as it is, and the remaining 4 picks data register 0xC614.
    EXPECT_EQ(Device().Peek(0xC600), 0x40000040u);
    EXPECT_GT(Device().counters.reads[0xC614], 0u);
}

// The Q351 keeps its identification words at 0x16004 and 0x16008, with
// fields of its own; each field is bit-reversed over its width.
TEST_F(TxRxTest, TheQ351IdentificationFields) {
    OpenDevice(kQ351);
    uint8_t record[VEK_ULT_DATA_SIZE];
    std::memset(record, 0xEE, sizeof(record));
    EXPECT_EQ(VekGetUltData(handle_, record), VEK_NOT_IMPLEMENTED);  // both words 0
    // low: f1 bits 01, f2 bits 0110, f3 000001, f4 0000000011, bits 31:22 = 1;
    // high: bits 10:4 = 1, bits 17:11 = 2, bit 18.
    Device().Set(0x16004, 0x00403059);
    Device().Set(0x16008, 0x00041010);
    ASSERT_EQ(VekGetUltData(handle_, record), VEK_SUCCESS);
    VEK_VARN_ULT_RECORD ult;
    // The call fills plain bytes, so the record is copied into the struct instead of being read
    // through a cast pointer, which could break alignment and aliasing rules.
    std::memcpy(&ult, record, sizeof(ult));
    EXPECT_EQ(ult.Valid, 1u);
    EXPECT_EQ(ult.Low, 0x00403059u);
    EXPECT_EQ(ult.High, 0x00041010u);
    // Reversal runs over the field's own width: 01 in two bits becomes 10, which is 2, while 0110
    // reads the same both ways and stays 6. In F3, 000001 becomes 100000, or 32.
    EXPECT_EQ(ult.F1, 2u);
    EXPECT_EQ(ult.F2, 6u);
    EXPECT_EQ(ult.F3, 32u);
    EXPECT_EQ(ult.F4, 0x300u);
    EXPECT_EQ(ult.F5, 0x200u);
    EXPECT_EQ(ult.F6, 0u);
    EXPECT_EQ(ult.F7, 0u) << "bit 6 moves to flag A";
    EXPECT_EQ(ult.FlagA, 1u);
    // The value 2 is 0000010 in seven bits and 0100000 when reversed, which is 0x20.
    EXPECT_EQ(ult.F8, 0x20u);
    EXPECT_EQ(ult.FlagB, 0u);
    EXPECT_EQ(ult.F9, 1u);
}

TEST_F(TxRxTest, TheQ351ReadsItsDescriptorCachesByLine) {
    OpenDevice(kQ351);
    Device().descriptor_cache[0][3] = {0, 0xA1B2C3D4, 0, 0};
    uint32_t value = 0;
    ASSERT_EQ(VekReadDescriptorCache32(handle_, 4 * 3 + 1, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0xA1B2C3D4u);
    EXPECT_EQ(Device().Peek(0x2F08) & (1u << 23), 0u);
}

TEST_F(TxRxTest, AMailboxMessageFromVf33) {
    OpenDevice(kQ352);
    sim::mailbox::Channel& channel = Device().vf_mailboxes[33];
    // The message goes into the channel's memory before the request is raised, so that it is
    // complete when the driver looks.
    channel.memory[0] = 0x0102AABB;
    channel.memory[1] = 0x0C0D0E0F;
    channel.VfRequest();
    uint8_t message[4 + 8] = {};
    // The caller's buffer starts with two 16-bit values that go in, the VF number and the length
    // in words. The message comes back behind them, so the buffer needs 4 bytes plus 4 for each
    // word.
    const uint16_t header[2] = {33, 2};
    std::memcpy(message, header, sizeof(header));
    ASSERT_EQ(VekRcvPhysicalFunctionMail(handle_, message), VEK_SUCCESS);
    uint32_t words[2];
    std::memcpy(words, message + 4, sizeof(words));
    EXPECT_EQ(words[0], 0x0102AABBu);
    EXPECT_EQ(words[1], 0x0C0D0E0Fu);
    // Sixteen VFs to a request word: VF 33 is bit 1 of the third.
    EXPECT_GT(Device().counters.reads[0x718], 0u);
    // The word for VFs 0 to 15 stays unread: 33 / 16 is 2, so the lookup goes straight to 0x710 +
    // 2 * 4.
    EXPECT_EQ(Device().counters.reads[0x710], 0u);
}

TEST_F(TxRxTest, IdentificationPartNumberAndPacketSize) {
    OpenDevice(kQ352);
    uint8_t record[VEK_ULT_DATA_SIZE];
    std::memset(record, 0xEE, sizeof(record));
    EXPECT_EQ(VekGetUltData(handle_, record), VEK_NOT_IMPLEMENTED);  // both words 0
    // These are the Q352's addresses for the two words. Besides the low six bits only bit 12 is
    // set, which gives flag A; F9 comes from the top bit of the second word.
    Device().Set(0x1603C, 0x00001019);  // f1 bits 01, f2 bits 0110, flag A
    Device().Set(0x16040, 0x80000000);
    ASSERT_EQ(VekGetUltData(handle_, record), VEK_SUCCESS);
    VEK_VARN_ULT_RECORD ult;
    std::memcpy(&ult, record, sizeof(ult));
    EXPECT_EQ(ult.Valid, 1u);
    EXPECT_EQ(ult.F1, 2u);
    EXPECT_EQ(ult.F2, 6u);
    EXPECT_EQ(ult.FlagA, 1u);
    EXPECT_EQ(ult.F9, 1u);

    char text[5] = {};
    // Goes in as the size of the buffer and comes back as the size needed, 11, so a caller can
    // allocate and call again.
    uint32_t length = sizeof(text);
    EXPECT_EQ(VekReadPartNumberString(handle_, text, &length), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(length, 11u);
    uint32_t size = 0;
    ASSERT_EQ(VekGetMaxPacketSize(handle_, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 0x3E00u);
    EXPECT_TRUE(_VekVarnIsRscCapable(handle_));
}

TEST_F(TxRxTest, InterruptsAndTheirThrottle) {
    OpenDevice(kQ352);
    ASSERT_EQ(VekSetInterrupts(handle_, TRUE), VEK_SUCCESS);
    EXPECT_EQ(Device().Peek(0x880), 0xFFFFFFFFu);
    ASSERT_EQ(VekSetInterrupts(handle_, FALSE), VEK_SUCCESS);
    EXPECT_EQ(Device().Peek(0x888), 0xFFFFFFFFu);
    EXPECT_EQ(Device().Peek(0x11068), 0xFFFFFu);
    ASSERT_EQ(VekStartInterruptThrottleTimer(handle_, 30, 0x2FFF), VEK_SUCCESS);
    // The interval is shifted up by three before the bits are cleared: 0x2FFF becomes 0x17FF8, and
    // without bits 15:12 that is 0x10FF8. In the same way 5 becomes 40 below. Vectors 30 and 2
    // have their timers in separate register ranges.
    EXPECT_EQ(Device().Peek(0x12318), 0x10FF8u);  // bits 2:0 and 15:12 cleared
    ASSERT_EQ(VekStartInterruptThrottleTimer(handle_, 2, 5), VEK_SUCCESS);
    EXPECT_EQ(Device().Peek(0x828), 40u);
}

}  // namespace adapter_cases
}  // namespace tengigabit_txrx_test
