// Receive classification: five-tuple and EtherType filters, RSS, receive
// addresses by index, the packet context and the wake-up registers.
#include <cstring>
#include <set>

#include "offload_fixture.h"

namespace gigabit_offload_test {
namespace filters_cases {

// Drives the receive classification calls and compares the results with the device model's
// registers and, where frames are sent, with the queue they arrive on. Register-only tests use
// Open and read back with Reg. Steering tests use StartWith, whose MAC loopback returns a sent
// frame to the receive side, and open the extra receive rings before anything is steered to them.
// Tuple filters take two steps: a configuration is stored first, then the offload mode programs
// it. Registers and handle state carry over between the steps of a test, so a second part needs
// EndMachine before the next Open.
constexpr uint16_t kQ401 = 0x1533;  // code 68, 4 RSS queues
constexpr uint16_t kQ315 = 0x10A7;  // code 60
constexpr uint16_t kQ320 = 0x0436;  // code 64
constexpr uint32_t kFtqf = 0x59E0;
constexpr uint32_t kImir = 0x5A80;
constexpr uint32_t kImirExt = 0x5AA0;
constexpr uint32_t kEtqf = 0x5CB0;
constexpr uint32_t kMrqc = 0x5818;
constexpr uint32_t kRxcsum = 0x5000;

// The action in Further[4] decides what happens to the hardware filter: 0 programs it from this
// entry and 1 clears it. With action 0, a port of 0 marks the entry as unused and its registers
// keep their contents.
VEK_TUPLE_FILTER TupleEntry(uint16_t port, uint8_t protocol, uint8_t action, uint8_t queue = 1) {
    VEK_TUPLE_FILTER entry = {};
    entry.SecondPort = port;
    entry.ProtocolIndex = protocol;
    entry.Further[0] = queue;
    entry.Further[2] = 1;
    entry.Further[3] = 1;
    entry.Further[4] = action;
    return entry;
}

// The vector is padded to eight entries, and the zeroed ones count as unused because their port is
// 0. It is gone when this returns, yet the tests go on using the handle's Entries, so they rely on
// the adapter keeping its own copy. A failed ASSERT here leaves only this helper; the calling test
// runs on.
void InstallTupleFilters(VEK_ADAPTER_HANDLE handle, std::vector<VEK_TUPLE_FILTER> entries) {
    entries.resize(8);
    VEK_TUPLE_FILTER_CONFIGURATION configuration = {};
    configuration.Entries = entries.data();
    ASSERT_EQ(VekSetTupleFilterConfiguration(handle, &configuration, TRUE), VEK_SUCCESS);
}

TEST_F(OffloadTest, TupleFiltersProgramClearOrLeaveEachEntry) {
    Open(kQ411, "family=server");
    // Non-zero patterns go in first, so that an entry left alone can be told from one that is
    // cleared.
    for (uint32_t n = 0; n < 3; ++n) {
        Put(kFtqf + 4 * n, 0x12345678);
        Put(kImir + 4 * n, 0xFFFFFFFF);
        Put(kImirExt + 4 * n, 0xFFFFFFFF);
    }
    InstallTupleFilters(handle_, {TupleEntry(0, 0, 0),        // no port: left alone
                                  TupleEntry(0x1234, 1, 1),   // action 1: cleared whatever the port
                                  TupleEntry(0x0050, 3, 0)});  // protocol 3: no protocol value
    ASSERT_EQ(VekSetOffloadMode(handle_, kModeTupleFilters), VEK_SUCCESS);
    EXPECT_EQ(Reg(kFtqf), 0x12345678u);
    EXPECT_EQ(Reg(kImir), 0xFFFFFFFFu);
    EXPECT_EQ(Reg(kFtqf + 4), 0u);
    EXPECT_EQ(Reg(kImir + 4), 0x0FFE0000u);
    EXPECT_EQ(Reg(kImirExt + 4), 0xFFF80000u);
    // Programming modifies the old value instead of replacing it: 0x12345678 loses bit 28 and
    // gains bits 8 and 16, giving 0x02355778.
    EXPECT_EQ(Reg(kFtqf + 8), (0x12345678u & ~(1u << 28)) | (1u << 8) | (1u << 16));
    // The port goes in with its bytes swapped, 0x0050 as 0x5000, so the whole word is 0x2FFC5000.
    EXPECT_EQ(Reg(kImir + 8), 0x0FFC0000u | 0x5000 | (1u << 29));
    EXPECT_EQ(Reg(kImirExt + 8), 0xFFFFFFFFu);

    // Switching the mode off zeroes all eight filters, including number 0, which programming had
    // skipped.
    ASSERT_EQ(VekSetOffloadMode(handle_, 0), VEK_SUCCESS);
    for (uint32_t n = 0; n < 8; ++n) EXPECT_EQ(Reg(kFtqf + 4 * n), 0u);
    handle_->TupleFilterConfiguration.Entries[0].Further[4] = 0;
    EXPECT_EQ(_VekHaptSetupTupleFilters(handle_, 2), VEK_INITIALIZATION_FAILED);
}

TEST_F(OffloadTest, AFullyInitialisedAdapterHoldsTheDefaultTupleFilter) {
    Open(kQ411, "family=server");
    const VEK_TUPLE_FILTER* entries = handle_->TupleFilterConfiguration.Entries;
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(entries[0].FirstNumber, 20u);
    EXPECT_EQ(entries[0].SecondPort, 21u);
    EXPECT_EQ(entries[0].Further[4], 1u);  // clears its filter
    EXPECT_EQ(entries[1].SecondPort, 0u);
}

// The two frames differ only in destination port: 8080 matches and lands on queue 3, 8081 misses
// and falls back to queue 0.
TEST_F(OffloadTest, ATupleFilterSteersLoopedBackFramesToItsQueue) {
    StartWith(kQ411, "family=server");
    OpenRxQueues(4);
    InstallTupleFilters(handle_, {TupleEntry(8080, 0, 0, 3)});
    ASSERT_EQ(VekSetOffloadMode(handle_, kModeTupleFilters), VEK_SUCCESS);
    ASSERT_EQ(Send(TcpFrame(0x0A000001, 0x0A000002, 1000, 8080)), VEK_SUCCESS);
    EXPECT_EQ(Receive(3).status, VEK_SUCCESS);
    ASSERT_EQ(Send(TcpFrame(0x0A000001, 0x0A000002, 1000, 8081)), VEK_SUCCESS);
    EXPECT_EQ(Receive(0).status, VEK_SUCCESS);
}

TEST_F(OffloadTest, EtherTypeFiltersWrapTheirNumberAndSteerToTheirQueue) {
    StartWith(kQ316, "");
    OpenRxQueues(3);
    // Out-of-range numbers wrap instead of failing: 9 mod 8 = 1 selects the register at kEtqf + 4,
    // and 18 mod 16 = 2 goes into the field at bit 16, so the frame must show up on queue 2 and
    // not on queue 0.
    ASSERT_EQ(VekEnableEth2FilterRx(handle_, 9, 18, 0x88B5, TRUE), VEK_SUCCESS);
    EXPECT_EQ(Reg(kEtqf + 4), 0xA4000000u | (2u << 16) | 0x88B5);  // filter 9 of 8, queue 18 of 16
    ASSERT_EQ(Send(EtherFrame(0x88B5, {1, 2, 3})), VEK_SUCCESS);
    EXPECT_EQ(Receive(0).status, VEK_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(Receive(2).status, VEK_SUCCESS);

    Trace(0x100000);
    // EtherType 0x8886 takes more than a filter: bit 28 is added to the filter word, and 0xB200
    // and 0x35A4 are programmed too. Disabling has to clear all three registers.
    ASSERT_EQ(VekEnableEth2FilterRx(handle_, 3, 1, 0x8886, TRUE), VEK_SUCCESS);
    EXPECT_EQ(Reg(kEtqf + 12), 0xB4000000u | (1u << 16) | 0x8886);
    EXPECT_EQ(Reg(0xB200), 0x88860001u);
    EXPECT_EQ(Reg(0x35A4), 3u);
    EXPECT_TRUE(Logged("Queue 1 and filter 3 for BCN\n"));
    ASSERT_EQ(VekEnableEth2FilterRx(handle_, 3, 1, 0x8886, FALSE), VEK_SUCCESS);
    EXPECT_EQ(Reg(kEtqf + 12), 0u);
    EXPECT_EQ(Reg(0xB200), 0u);
    EXPECT_EQ(Reg(0x35A4), 0u);
}

// On another part, enabling is refused but disabling succeeds, so a caller can switch everything
// off without checking the part first.
TEST_F(OffloadTest, EtherTypeFiltersAndBcnBelongToTheQ316) {
    Open(kQ411, "family=server");
    EXPECT_EQ(VekEnableEth2FilterRx(handle_, 0, 0, 0x88B5, TRUE), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(_VekHaptSetupBcn(handle_, TRUE), VEK_FEATURE_NOT_SUPPORTED);
    EXPECT_EQ(_VekHaptSetupBcn(handle_, FALSE), VEK_SUCCESS);
    EndMachine();
    Open(kQ316);
    ASSERT_EQ(VekSetOffloadMode(handle_, 0x80000), VEK_SUCCESS);
    EXPECT_NE(Reg(0x0018) & (1u << 29), 0u);
    EXPECT_EQ(Reg(0x35A4) & 3, 3u);
    EXPECT_EQ(Reg(0xB200) >> 16, 0x8886u);
    ASSERT_EQ(VekSetOffloadMode(handle_, 0), VEK_SUCCESS);
    EXPECT_EQ(Reg(0x0018) & (1u << 29), 0u);
    EXPECT_EQ(Reg(0x35A4) & 3, 0u);
}

TEST_F(OffloadTest, RssSpreadsLoopedBackTcpFramesOverFourQueues) {
    StartWith(kQ401, "family=q401");
    ASSERT_EQ(VekSetRxDescriptorType(handle_, 1), VEK_SUCCESS);
    OpenRxQueues(4);
    ASSERT_EQ(VekSetOffloadMode(handle_, kModeRss), VEK_SUCCESS);
    // The table has 128 one-byte entries in 32 words, 0x5C00 to 0x5C7C, and entry i holds i mod 4.
    EXPECT_EQ(Reg(0x5C00), 0x03020100u);
    EXPECT_EQ(Reg(0x5C7C), 0x03020100u);
    for (uint32_t i = 0; i < 10; ++i) {
        uint32_t word = 0;
        std::memcpy(&word, VekRssRandomKey + 4 * i, 4);
        EXPECT_EQ(Reg(0x5C80 + 4 * i), word) << i;
    }
    EXPECT_EQ(Reg(kMrqc), 0x00330002u);
    EXPECT_NE(Reg(kRxcsum) & (1u << 13), 0u);
    // Only the low seven bits of a hash index the table: 130 & 0x7F = 2, and entry 2 names queue
    // 2.
    EXPECT_EQ(VekGetQueueFromRDTable(handle_, 130), 2u);

    // The published check of the sample key: 66.9.149.187:2794 to
    // 161.142.100.80:1766.
    ASSERT_EQ(Send(TcpFrame(0x420995BB, 0xA18E6450, 2794, 1766)), VEK_SUCCESS);
    // 0x51CCC178 & 0x7F is 120, and 120 & 3 is 0, so this frame is expected on queue 0.
    const uint32_t known_queue = 0x51CCC178u & 0x7F & 3;
    EXPECT_EQ(Receive(known_queue).status, VEK_SUCCESS);
    EXPECT_EQ(handle_->LastRssHash, 0x51CCC178u);

    // Sixteen source ports vary the hash enough to reach all four queues. The lookup follows
    // Receive so that LastRssHash belongs to the frame just sent, and it must name the queue the
    // model chose.
    std::set<uint32_t> used;
    for (uint16_t port = 1000; port < 1016; ++port) {
        ASSERT_EQ(Send(TcpFrame(0x0A000001, 0x0A000002, port, 80)), VEK_SUCCESS);
        const int steered = Model().last_steered_queue;
        ASSERT_GE(steered, 0);
        EXPECT_EQ(Receive(static_cast<uint32_t>(steered)).status, VEK_SUCCESS);
        EXPECT_EQ(VekGetQueueFromRDTable(handle_, handle_->LastRssHash),
                  static_cast<uint32_t>(steered));
        used.insert(static_cast<uint32_t>(steered));
    }
    EXPECT_EQ(used, (std::set<uint32_t>{0, 1, 2, 3}));

    ASSERT_EQ(VekSetOffloadMode(handle_, 0), VEK_SUCCESS);
    EXPECT_EQ(Reg(kMrqc), 0u);
    EXPECT_EQ(Reg(kRxcsum) & (1u << 13), 0u);
}

// The refusal has to come before the first register write, hence the count of 0 around the call.
TEST_F(OffloadTest, RssWithoutQueuesOfItsOwnIsRefusedAndWritesNothing) {
    Open(kQ401, "family=q401");
    handle_->QuplexConfiguration.Enable = TRUE;
    EXPECT_EQ(WritesDuring([&] { EXPECT_EQ(_VekHaptSetupRss(handle_, TRUE), VEK_FEATURE_NOT_SUPPORTED); }), 0u);
}

// The last valid index is 7 on one part and 23 on the other; one past it returns 1. The low
// register takes the first four address bytes, lowest first, so 02 11 22 33 reads as 0x33221102.
TEST_F(OffloadTest, SetMacAddressKnowsEachPartsEntryCount) {
    uint8_t address[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    Open(kQ315);
    EXPECT_EQ(VekSetMacAddress(handle_, 8, address), 1u);
    ASSERT_EQ(VekSetMacAddress(handle_, 7, address), VEK_SUCCESS);
    EXPECT_EQ(Reg(0x5400 + 8 * 7), 0x33221102u);
    EndMachine();
    Open(kQ320, "family=server");
    ASSERT_EQ(VekSetMacAddress(handle_, 23, address), VEK_SUCCESS);
    // Entry 23 sits in a second bank: with index 16 at 0x54E0, it is number 7 there, at 0x5518.
    EXPECT_EQ(Reg(0x54E0 + 8 * 7), 0x33221102u);
    EXPECT_EQ(VekSetMacAddress(handle_, 24, address), 1u);
    EXPECT_TRUE(VekCheckMacAdrForQueue(handle_, address, 0));
    address[5] = 0x56;
    EXPECT_FALSE(VekCheckMacAdrForQueue(handle_, address, 0));
}

// A change shows as the stored Changed flag differing from the one passed in. The byte numbers are
// offsets into VEK_PACKET_CONTEXT_INFO, so a new layout of that structure means updating the
// table.
TEST_F(OffloadTest, APacketContextCountsAsChangedOnlyOutsideThePerFrameBytes) {
    Open(kQ316);
    VEK_PACKET_CONTEXT_INFO base = {};
    base.MacHeaderLength = 14;
    base.PayloadLength = 100;
    ASSERT_EQ(VekUpdatePacketContextInfo(handle_, &base), VEK_SUCCESS);
    struct Change {
        const char* name;
        size_t byte;
        bool changed;
    };
    for (const Change& c : {Change{"flags byte 0", 0, false}, Change{"byte 1", 1, false},
                            Change{"the changed flag", 29, false}, Change{"payload length", 24, false},
                            Change{"MAC header length", 2, true}, Change{"ESP trailer", 28, true}}) {
        SCOPED_TRACE(c.name);
        // The stored context goes back to base for each row; otherwise a row would be compared
        // with the previous row's altered copy.
        handle_->PacketContext = base;
        VEK_PACKET_CONTEXT_INFO next = base;
        reinterpret_cast<uint8_t*>(&next)[c.byte] ^= 0x5A;
        ASSERT_EQ(VekUpdatePacketContextInfo(handle_, &next), VEK_SUCCESS);
        EXPECT_EQ(handle_->PacketContext.Changed != next.Changed, c.changed);
        EXPECT_EQ(handle_->PacketContext.MacHeaderLength, next.MacHeaderLength);
    }
}

TEST_F(OffloadTest, WakeUpFiltersAndTheirStatus) {
    Open(kQ411, "family=server");
    ASSERT_EQ(VekSetWakeUpFilters(handle_, 0x0F), VEK_SUCCESS);
    EXPECT_EQ(Reg(0x5808), 0x0Fu);
    // The status is planted directly in the model, as no wake-up event takes place here.
    Model().Poke(0x5810, 0x103);
    uint32_t status = 0;
    ASSERT_EQ(VekGetWakeUpStatus(handle_, &status), VEK_SUCCESS);
    EXPECT_EQ(status, 0x103u);
    ASSERT_EQ(VekClearWakeUpStatus(handle_), VEK_SUCCESS);
    EXPECT_EQ(Reg(0x5810), 0u);
    EndMachine();
    Open(kQ316);
    EXPECT_EQ(VekSetWakeUpFilters(handle_, 1), VEK_NOT_IMPLEMENTED);
}

TEST_F(OffloadTest, TransmitPathBitsOfTheQ340Lan) {
    Open(0x1096, "family=q311");  // code 40
    Put(0x0400, 1u << 28);
    // Bit 28 is set beforehand so that finding it clear afterwards proves the call cleared it.
    Put(0x3940, 1u << 28);
    ASSERT_EQ(_VekHaptSetTransmitPathBits(handle_), VEK_SUCCESS);
    EXPECT_EQ(Reg(0x3940) & (1u << 28), 0u);
    EXPECT_NE(Reg(0x3928) & (1u << 22), 0u);
    EXPECT_EQ(Reg(0x3828) & ((1u << 22) | (1u << 14)), (1u << 22) | (1u << 14));
    EXPECT_EQ(Reg(0x3840) & (0xFu << 27), 0u);
}

}  // namespace
}  // namespace gigabit_offload_test
