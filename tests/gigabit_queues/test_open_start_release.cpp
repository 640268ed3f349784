// A fully initialised open (InitFlags bit 31), start, stop and release.
#include "queues_fixture.h"

namespace gigabit_queues_test {
namespace {

// The steps follow one adapter from open to release. The start in the middle matters: it leaves
// DMA buffers alive, so the zero count after the release shows them freed and not merely never
// made.
TEST_F(QueuesTest, AFullOpenPreparesQueuesOffloadsAndTheDriverLoadedBitAndReleaseUndoesAll) {
    ASSERT_EQ(BootAndOpen(kQ316), VEK_SUCCESS);
    uint32_t flags = 0;
    ASSERT_EQ(VekGetAdapterInitFlags(handle_, &flags), VEK_SUCCESS);
    EXPECT_EQ(flags, 0xC0000000u);
    EXPECT_EQ(VekGetTxQueueCount(handle_), 16u);
    EXPECT_EQ(VekGetRxQueueCount(handle_), 16u);
    VEK_HAPT_TX_CONTROL record = {};
    // Queue numbers run from 0, so with 16 queues 15 is the last one accepted and 16 the first
    // refused.
    EXPECT_EQ(VekGetTxControlStructureForQueue(handle_, 15, &record), VEK_SUCCESS);
    EXPECT_EQ(VekGetTxControlStructureForQueue(handle_, 16, &record), VEK_INVALID_PARAMETER);
    // Without a queue named, the current one's record.
    ASSERT_EQ(VekSetCurrentTxQueue(handle_, 3), VEK_SUCCESS);
    VEK_HAPT_TX_CONTROL current = {};
    ASSERT_EQ(VekGetTxControlStructure(handle_, &current), VEK_SUCCESS);
    ASSERT_EQ(VekGetTxControlStructureForQueue(handle_, 3, &record), VEK_SUCCESS);
    // The records match byte for byte, so the short form answers for the selected queue 3; the
    // receive side is checked the same way with queue 5.
    EXPECT_EQ(std::memcmp(&current, &record, sizeof(record)), 0);
    ASSERT_EQ(VekSetCurrentRxQueue(handle_, 5), VEK_SUCCESS);
    VEK_HAPT_RX_CONTROL rx_current = {};
    VEK_HAPT_RX_CONTROL rx_record = {};
    ASSERT_EQ(VekGetRxControlStructure(handle_, &rx_current), VEK_SUCCESS);
    ASSERT_EQ(VekGetRxControlStructureForQueue(handle_, 5, &rx_record), VEK_SUCCESS);
    EXPECT_EQ(std::memcmp(&rx_current, &rx_record, sizeof(rx_record)), 0);
    ASSERT_EQ(VekSetCurrentTxQueue(handle_, 0), VEK_SUCCESS);
    ASSERT_EQ(VekSetCurrentRxQueue(handle_, 0), VEK_SUCCESS);
    // Bad frames are kept while RCTL bit 2 is set.
    ASSERT_EQ(VekSetStoreBadPacket(handle_, TRUE), VEK_SUCCESS);
    EXPECT_NE(Model().Peek(0x0100) & 0x4, 0u);
    ASSERT_EQ(VekSetStoreBadPacket(handle_, FALSE), VEK_SUCCESS);
    EXPECT_EQ(Model().Peek(0x0100) & 0x4, 0u);
    EXPECT_EQ(VekGetOffloadCapabilities(handle_), 0x0809E055u);
    EXPECT_NE(Model().Peek(kCtrlExt) & kDriverLoaded, 0u);

    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
    EXPECT_GT(LiveDma(), 0u);
    // Counted after the start, so reloads made by the open or the start cannot pass for the one
    // the release must cause.
    const uint32_t reloads = Model().eeprom_reloads;
    GigabitDevice& model = Model();
    ASSERT_EQ(VekReleaseAdapter(handle_), VEK_SUCCESS);
    // TearDown releases a handle that is not null, so clearing it here prevents a second release
    // of the same adapter.
    handle_ = nullptr;
    EXPECT_EQ(model.Peek(kCtrlExt) & kDriverLoaded, 0u);
    EXPECT_GT(model.eeprom_reloads, reloads);
    EXPECT_FALSE(model.TransmitUnitEnabled());
    EXPECT_FALSE(model.ReceiveUnitEnabled());
    EXPECT_EQ(LiveDma(), 0u);
}

TEST_F(QueuesTest, StartGivesTheDefaultRingsAndProgramsQueueZero) {
    ASSERT_EQ(BootAndOpen(kQ316), VEK_SUCCESS);
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
    EXPECT_EQ(TxRecord(0).DescriptorCount, 32u);
    for (uint32_t queue = 1; queue < 16; ++queue) EXPECT_EQ(TxRecord(queue).DescriptorCount, 8u) << queue;
    EXPECT_EQ(RxRecord(0).DescriptorCount, 64u);
    EXPECT_EQ(RxRecord(1).Ring, nullptr);  // further receive queues wait for their first selection
    EXPECT_EQ(VekGetTransmitBufferPool(handle_)->Count, 64u);

    const GigabitDevice::QueueRing tx = Model().TransmitQueue(0);
    EXPECT_EQ(tx.base, TxRecord(0).RingPhysical);
    // Ring lengths are in bytes at 16 per descriptor: 32 * 16 = 512 for transmit, 64 * 16 = 1024
    // for receive.
    EXPECT_EQ(tx.length, 32u * 16u);
    EXPECT_EQ(tx.head, 0u);
    EXPECT_EQ(tx.tail, 0u);
    const GigabitDevice::QueueRing rx = Model().ReceiveQueue(0);
    EXPECT_EQ(rx.base, RxRecord(0).RingPhysical);
    EXPECT_EQ(rx.length, 64u * 16u);
    // The transmit ring starts empty, head and tail both 0. The receive ring starts with its
    // buffers handed over, so its tail stands at the last descriptor, 64 - 1 = 63.
    EXPECT_EQ(rx.tail, 63u);
    EXPECT_TRUE(rx.enabled);

    // Starting an adapter that already runs succeeds without writing to the device: WritesDuring
    // clears the log first, so the 0 counts this second call alone.
    EXPECT_EQ(WritesDuring([&] { EXPECT_EQ(VekStartAdapter(handle_), VEK_SUCCESS); }), 0u);
}

// The rule reads the flags as stored: an open with bit 31 adds bit 30 and
// stores 0xC0000000, so top byte 0x80 is set here by hand.
TEST_F(QueuesTest, StartInitialisesTheHardwareByTheTopByteOfTheFlags) {
    struct Case {
        uint32_t flags;
        bool initialises;
    };
    // The whole top byte decides, not a single bit: 0xC0 and 0xD0 both have bits 31 and 30 set and
    // differ in bit 28, yet the first initialises the hardware and the second does not.
    const Case cases[] = {{0x20000000u, true}, {0xC0000000u, true}, {0x80000000u, false}, {0xD0000000u, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags);
        ASSERT_EQ(BootAndOpen(kQ316, c.flags), VEK_SUCCESS);
        handle_->InitFlags = c.flags;
        ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
        EXPECT_EQ(handle_->HardwareInitialized != FALSE, c.initialises);
        EndMachine();
    }
}

TEST_F(QueuesTest, ResetStartsAgainOnQueueZeroWithTheHardwareInitialisedAnew) {
    ASSERT_EQ(BootAndOpen(kQ316), VEK_SUCCESS);
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
    ASSERT_EQ(VekSetCurrentTxQueue(handle_, 5), VEK_SUCCESS);
    ASSERT_EQ(VekSetCurrentRxQueue(handle_, 2), VEK_SUCCESS);
    // The two counters are added because either kind of reset will do. The sum is taken after the
    // start, whose own resets must not count.
    const uint32_t resets = Model().mac_resets + Model().device_resets;
    ASSERT_EQ(VekResetAdapter(handle_), VEK_SUCCESS);
    EXPECT_GT(Model().mac_resets + Model().device_resets, resets);
    EXPECT_EQ(VekGetCurrentTxQueue(handle_), 0u);
    EXPECT_EQ(VekGetCurrentRxQueue(handle_), 0u);
    EXPECT_EQ(handle_->CurrentOffloadMode, 0x50u);
    EXPECT_FALSE(handle_->Stopped);
    EXPECT_TRUE(handle_->HardwareInitialized);
    EXPECT_EQ(Model().ReceiveQueue(0).tail, 63u);  // the rings were programmed again after the reset
}

TEST_F(QueuesTest, StopSwitchesBothUnitsOffAndMasksInterrupts) {
    ASSERT_EQ(BootAndOpen(kQ316), VEK_SUCCESS);
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
    // Both units and the interrupts are switched on and seen on in the model first; otherwise the
    // checks after the stop could pass on a device where they had never been on.
    ASSERT_EQ(VekSetTransmitUnit(handle_, TRUE), VEK_SUCCESS);
    ASSERT_EQ(VekSetReceiveUnit(handle_, TRUE), VEK_SUCCESS);
    ASSERT_EQ(VekSetInterrupts(handle_, TRUE), VEK_SUCCESS);
    EXPECT_TRUE(Model().TransmitUnitEnabled());
    EXPECT_TRUE(Model().ReceiveUnitEnabled());
    EXPECT_EQ(Model().Peek(0x00D0), 0xFFFFFFFFu);
    // Switching receive off clears the wake-up control and leaves the
    // queue classification as it was.
    Model().Poke(0x5800, 0x0000000B);
    Model().Poke(0x5818, 0x00000003);
    ASSERT_EQ(VekStopAdapter(handle_), VEK_SUCCESS);
    EXPECT_FALSE(Model().TransmitUnitEnabled());
    EXPECT_FALSE(Model().ReceiveUnitEnabled());
    EXPECT_EQ(Model().Peek(0x5800), 0u);
    EXPECT_EQ(Model().Peek(0x5818), 0x00000003u);
    EXPECT_EQ(Model().Peek(0x00D0), 0u);
    EXPECT_EQ(Model().Peek(0x5B68), 0x1FFFFFFu);
    EXPECT_TRUE(handle_->Stopped);
}

// The default packet-buffer split of the reset a start runs, by MAC code
// (each case in a process of its own: the debug log belongs to one machine).
struct PbaCase {
    uint16_t device;
    const char* extra;
    uint32_t pba;      // 0: left as it was
    const char* line;  // nullptr: no line at all
};

// Test names must be unique within the suite, so no two cases may share a device id. A result such
// as Device15BB has 10 characters and fits the 16-byte buffer.
std::string PbaCaseName(const testing::TestParamInfo<PbaCase>& info) {
    char name[16];
    std::snprintf(name, sizeof(name), "Device%04X", info.param.device);
    return name;
}

class PacketBufferSplit : public QueuesTest, public testing::WithParamInterface<PbaCase> {};

TEST_P(PacketBufferSplit, FollowsTheMacCode) {
    const PbaCase& c = GetParam();
    ASSERT_EQ(BootAndOpen(c.device, 0x08000000u, c.extra), VEK_SUCCESS);
    const uint32_t before = Model().Peek(0x1000);
    Trace(0x200);
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
    EXPECT_EQ(Model().Peek(0x1000), c.pba != 0 ? c.pba : before);
    if (c.line != nullptr) {
        EXPECT_TRUE(Logged(c.line));
    } else {
        // kQ316 must say nothing at all, while the other cases that keep the register still log
        // that no split matched.
        EXPECT_FALSE(Logged("PBA no match"));
        EXPECT_FALSE(Logged("Setting PBA"));
    }
}

// Where a split is set, the register value is the receive share in KB from the logged line: 32
// with 32k Rx, 19 with 19k Rx.
INSTANTIATE_TEST_SUITE_P(
    Codes, PacketBufferSplit,
    testing::Values(PbaCase{kQ311, "family=q311", 32, "Setting PBA to 32k Rx, 16k TX.\n"},
                    PbaCase{0x15BB, "family=hub eeprom=none", 19, "Setting PBA to 19k Rx, 13k TX.\n"},
                    PbaCase{0x10EA, "family=hub eeprom=none", 0, "PBA no match for mactype, leaving at default.\n"},
                    PbaCase{0x15F4, "family=hub eeprom=none", 0, "PBA no match for mactype, leaving at default.\n"},
                    PbaCase{kQ316, "", 0, nullptr}),
    PbaCaseName);

TEST_F(QueuesTest, TheMaximumPacketSizeFollowsTheSmallerBufferAndTheJumboLimit) {
    struct Case {
        uint16_t device;
        std::string extra;
        uint32_t size;
    };
    const Case cases[] = {{kQ311, "family=q311", 16367}, {0x15BB, "family=hub eeprom=none", 9216}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.device);
        ASSERT_EQ(BootAndOpen(c.device, 0, c.extra), VEK_SUCCESS);
        // Both parts get the same split, 0x0018 = 24 in the upper half and 0x0028 = 40 in the
        // lower, so the differing answers, 16367 and 9216, come from the part.
        Model().Poke(0x1000, 0x00180028);
        uint32_t size = 0;
        ASSERT_EQ(VekGetMaxPacketSize(handle_, &size), VEK_SUCCESS);
        EXPECT_EQ(size, c.size);
        EndMachine();
    }
}

TEST_F(QueuesTest, ThePartNumberOfAPartWithoutFlashIsNotAvailable) {
    ASSERT_EQ(BootAndOpen(kQ402, 0, "family=q401 flash=no"), VEK_SUCCESS);
    char text[16] = {};
    uint32_t length = sizeof(text);
    // The missing number is an answer and not an error: the call succeeds and writes N/A into the
    // buffer, whose size goes in through length.
    ASSERT_EQ(VekReadPartNumberString(handle_, text, &length), VEK_SUCCESS);
    EXPECT_STREQ(text, "N/A");
}

}  // namespace
}  // namespace gigabit_queues_test
