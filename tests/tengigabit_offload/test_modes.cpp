// Offload modes and the transmit contexts they build, and the defaults an
// adapter opened for the hardware starts with.
#include "offload_fixture.h"

namespace tengigabit_offload_test {
namespace modes_cases {

// An IPv4 TCP frame's headers as the frame builder describes them.
VEK_PACKET_CONTEXT_INFO TcpContext() {
    // Fields not named here stay zero. The tests start from this context and change just the
    // fields they are about.
    VEK_PACKET_CONTEXT_INFO context = {};
    context.HeaderFlags = 0x12;
    context.MacHeaderLength = 14;
    context.IpHeaderLength = 20;
    context.IsIpv4 = 1;
    context.L4HeaderLength = 32;
    context.L4Type = 1;
    context.MaximumSegmentSize = 0x5A8;
    context.PayloadLength = 0x123;
    return context;
}

TEST_F(OffloadTest, SegmentationWithChecksumBuildsTheSegmentationContextOnly) {
    Start(kQ352);
    ASSERT_EQ(VekSetTxDescriptorType(handle_, 1), VEK_SUCCESS);
    VEK_PACKET_CONTEXT_INFO context = TcpContext();
    ASSERT_EQ(VekUpdatePacketContextInfo(handle_, &context), VEK_SUCCESS);
    // The mode word joins two bits, 0x2000 and 0x4, yet a single context with the segmentation
    // fields must come out.
    ASSERT_EQ(VekSetOffloadMode(handle_, 0x2004), VEK_SUCCESS);
    EXPECT_EQ(Reg(0x4240) & 0x401, 0x401u);  // CRC and pad on
    ASSERT_EQ(Send(Ipv4Frame(6, 0x0A000001, 0x0A000002)), VEK_SUCCESS);
    // Stops the test before back() is called on an empty list, which would be undefined.
    ASSERT_FALSE(Device().sent_packets.empty());
    const sim::ring::TransmitPacket& sent = Device().sent_packets.back();
    EXPECT_TRUE(sent.context);
    // The MAC header length sits above the 9-bit IP header length: 14 << 9 | 20 = 0x1C14.
    EXPECT_EQ(sent.context_words[0], 14u << 9 | 20u);
    EXPECT_EQ(sent.context_words[2], 0x20200C00u);
    // Segment size in the upper half, transport header length from bit 8: 0x5A8 << 16 | 32 << 8 =
    // 0x05A82000.
    EXPECT_EQ(sent.context_words[3], 0x5A8u << 16 | 32u << 8);
    EXPECT_EQ(sent.first_words[0] & 0x82000000u, 0x82000000u);   // segmentation asked for
    // The payload length starts at bit 14, so 0x123 << 14 | 0x300 = 0x48C300. The mask drops the
    // low byte, which this test leaves open.
    EXPECT_EQ(sent.first_words[1] & 0xFFFFFF00u, 0x123u << 14 | 0x300u);
    EXPECT_TRUE(sent.segment);
}

TEST_F(OffloadTest, ATimestampNeedsNoContextAndAQ351HasNone) {
    struct Case {
        uint16_t device;
        VEK_STATUS built;
        uint32_t data_bits;
    };
    for (const Case& c : {Case{kQ352, VEK_SUCCESS, 0x80000u}, Case{kQ351, VEK_NOT_IMPLEMENTED, 0u}}) {
        Start(c.device);
        ASSERT_EQ(VekSetTxDescriptorType(handle_, 1), VEK_SUCCESS);
        VEK_PACKET_CONTEXT_INFO context = TcpContext();
        context.HeaderFlags = 0x2;
        ASSERT_EQ(VekUpdatePacketContextInfo(handle_, &context), VEK_SUCCESS);
        handle_->CurrentOffloadMode = 0x10000;  // the mode word as the library keeps it
        uint32_t c_words[4] = {};
        uint32_t d_words[4] = {};
        // Starting from TRUE proves that the builder sets the flag to FALSE itself, also when it
        // refuses the mode.
        BOOLEAN needed = TRUE;
        EXPECT_EQ(_VekVarnBuildTxOffloadContext(handle_, 0, c_words, d_words, &needed), c.built) << c.device;
        EXPECT_FALSE(needed);
        EXPECT_EQ(d_words[2], c.data_bits);
        // The frame is sent on both adapters. On the Q351 the refused timestamp does not stop it;
        // it just leaves without one.
        ASSERT_EQ(Send(Ipv4Frame(17, 0x0A000001, 0x0A000002)), VEK_SUCCESS);
        EXPECT_FALSE(Device().sent_packets.back().context) << c.device;
        EXPECT_EQ(Device().sent_packets.back().timestamp, c.data_bits != 0) << c.device;
        EndMachine();
    }
}

TEST_F(OffloadTest, CoalescingSwitchesReceiveQueueZeroToItsForm) {
    Start(kQ352);
    ASSERT_EQ(VekSetOffloadMode(handle_, 0x20000), VEK_SUCCESS);
    EXPECT_EQ(Reg(0x12000) & 3u, 1u);
    EXPECT_NE(Reg(0x2100) & 0x2000000u, 0u);
    EXPECT_EQ(Reg(0x5480) & 0x110u, 0x110u);
    EXPECT_NE(Reg(0x4240) & 2u, 0u);
    // Writes are counted, not compared by value, so rewriting a register with what it holds would
    // fail too. Queue 0 therefore keeps the coalescing form after the mode returns to 0.
    const auto writes = WritesDuring([&] { EXPECT_EQ(VekSetOffloadMode(handle_, 0), VEK_SUCCESS); });
    EXPECT_TRUE(writes.empty());  // switching it off changes nothing
}

TEST_F(OffloadTest, IpsecIsRefusedWhileWirelockIsAskedFor) {
    Start(kQ352);
    // 0xC000 combines the IPsec bit 0x8000 with 0x4000, and the call fails as a whole instead of
    // picking one of the two.
    EXPECT_EQ(VekSetOffloadMode(handle_, 0xC000), VEK_INITIALIZATION_FAILED);
    EXPECT_EQ(Reg(0x8808), 0u);  // the IPsec set-up did not run
}

TEST_F(OffloadTest, AContextUpdateFlagsChangesOtherThanMssAndHeaderFlags) {
    Start(kQ352);
    VEK_PACKET_CONTEXT_INFO context = TcpContext();
    ASSERT_EQ(VekUpdatePacketContextInfo(handle_, &context), VEK_SUCCESS);
    struct Case {
        void (*change)(VEK_PACKET_CONTEXT_INFO&);
        uint8_t changed;
    };
    // The changes add up, since each pass starts from the stored context: the last case still
    // carries segment size 0x400, flags 0x22 and payload length 0x77. The expected flag thus
    // reflects the newest change alone.
    const Case cases[] = {
        {[](VEK_PACKET_CONTEXT_INFO& c) { c.MaximumSegmentSize = 0x400; }, 0},
        {[](VEK_PACKET_CONTEXT_INFO& c) { c.HeaderFlags = 0x22; }, 0},
        {[](VEK_PACKET_CONTEXT_INFO& c) { c.PayloadLength = 0x77; }, 1},
        {[](VEK_PACKET_CONTEXT_INFO& c) { c.IpHeaderLength = 24; }, 1},
    };
    for (const Case& c : cases) {
        VEK_PACKET_CONTEXT_INFO next = handle_->PacketContext;
        // Clearing the flag keeps a 1 from the previous case from passing as the result of this
        // one.
        next.Changed = 0;
        c.change(next);
        ASSERT_EQ(VekUpdatePacketContextInfo(handle_, &next), VEK_SUCCESS);
        EXPECT_EQ(handle_->PacketContext.Changed, c.changed);
    }
}

TEST_F(OffloadTest, AnAdapterOpenedForTheHardwareGetsTheDefaultsOfEachMode) {
    OpenDevice(kQ352);
    EXPECT_EQ(handle_->TsoSegmentSize, 560u);
    const VEK_MACSEC_CONFIGURATION& wirelock = handle_->MacsecConfiguration;
    EXPECT_EQ(wirelock.TransmitMode, 2u);
    EXPECT_EQ(wirelock.TransmitControlUpper, 0xFFFFFFu);
    // The first four address bytes go into the low word, first byte lowest: 00 1B 21 00 gives
    // 0x00211B00. The last two, 0E 00, give 0x000E in the high word.
    EXPECT_EQ(wirelock.ReceiveChannelLow, 0x00211B00u);  // the station address 00:1b:21:00:0e:00
    EXPECT_EQ(wirelock.ReceiveChannelHigh, 0x000Eu);
    // The fixed test key on both channels, so that any two ports with the
    // defaults (in this process or another) check each other's frames.
    const uint8_t test_key[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                  0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
    EXPECT_EQ(std::memcmp(wirelock.TransmitKey, test_key, 16), 0);
    EXPECT_EQ(std::memcmp(wirelock.ReceiveKey, test_key, 16), 0);
    EXPECT_NE(handle_->IpsecConfiguration.SaTable, nullptr);
    // A null list must end the test here, because the next line reads its first entry.
    ASSERT_NE(handle_->TupleFilterConfiguration.Entries, nullptr);
    EXPECT_EQ(handle_->TupleFilterConfiguration.Entries[0].FirstNumber, 20u);
    EXPECT_EQ(handle_->TimesyncSettings.SystemTimerPeriod.Mantissa, 1u);
    // The engines stay off until a mode switches them on.
    EXPECT_EQ(Reg(0x8A04), 0u);
    EXPECT_EQ(Reg(0x8900) & 1, 0u);
}

TEST_F(OffloadTest, IpsecContextsCarryTheCurrentSaAndItsProtection) {
    Start(kQ352);
    ASSERT_EQ(VekSetTxDescriptorType(handle_, 1), VEK_SUCCESS);
    VEK_PACKET_CONTEXT_INFO context = TcpContext();
    // The trailer length reappears unchanged in the low bits of the third context word.
    context.TrailerLength = 0x16;
    ASSERT_EQ(VekUpdatePacketContextInfo(handle_, &context), VEK_SUCCESS);
    handle_->CurrentOffloadMode = 0x8000;
    handle_->IpsecConfiguration.CurrentSaIndex = 5;
    struct Case {
        uint32_t protection;
        uint32_t bits;
    };
    // The SA's protocol selects the bits: 0 adds none, 1 adds 0x2000 and 2 adds 0x6000. For
    // protocol 2 the third context word becomes 0x20200000 | 0xC00 | 0x16 | 0x6000 = 0x20206C16.
    for (const Case& c : {Case{0, 0}, Case{1, 0x2000}, Case{2, 0x6000}}) {
        handle_->IpsecConfiguration.SaTable[5].Protocol = c.protection;
        // The third word starts with a leftover 0x4000, a bit that belongs to protocol 2 alone.
        // Protocols 0 and 1 pass only if the builder replaces it and does not merely add bits.
        uint32_t cw[4] = {0, 0, 0x4000, 0};
        uint32_t dw[4] = {};
        BOOLEAN needed = FALSE;
        ASSERT_EQ(_VekVarnBuildTxOffloadContext(handle_, 0, cw, dw, &needed), VEK_SUCCESS);
        EXPECT_TRUE(needed);
        EXPECT_EQ(cw[1] & 0xFF, 5u);
        EXPECT_EQ(cw[2], 0x20200000u | 0xC00u | 0x16u | c.bits) << c.protection;
        EXPECT_EQ(dw[3] & 0x400u, 0x400u);
    }
}

TEST_F(OffloadTest, FeaturesAQ351LacksAreRefused) {
    Start(kQ351);
    ASSERT_EQ(VekSetTxDescriptorType(handle_, 1), VEK_SUCCESS);
    VEK_PACKET_CONTEXT_INFO context = TcpContext();
    ASSERT_EQ(VekUpdatePacketContextInfo(handle_, &context), VEK_SUCCESS);
    // The mode word is set directly, so the refusal comes from the context builder and not from
    // VekSetOffloadMode.
    for (uint32_t mode : {0x200000u, 0x800000u, 0x8000u}) {
        handle_->CurrentOffloadMode = mode;
        uint32_t cw[4] = {};
        uint32_t dw[4] = {};
        BOOLEAN needed = FALSE;
        EXPECT_EQ(_VekVarnBuildTxOffloadContext(handle_, 0, cw, dw, &needed), VEK_NOT_IMPLEMENTED) << mode;
    }
    EXPECT_EQ(_VekVarnSetupBcn(handle_, 1), VEK_FEATURE_NOT_SUPPORTED);
    // Switching off a feature the adapter lacks succeeds, as there is nothing to undo, so callers
    // can switch off without asking for the device type. IPsec behaves the same way below.
    EXPECT_EQ(_VekVarnSetupBcn(handle_, 0), VEK_SUCCESS);
    EXPECT_EQ(_VekVarnConfigureIpSec(handle_, 0, 1), VEK_FEATURE_NOT_SUPPORTED);
    EXPECT_EQ(_VekVarnConfigureIpSec(handle_, 0, 0), VEK_SUCCESS);
    EXPECT_EQ(VekGetIpSecMaxSaCount(handle_), 0u);
}

TEST_F(OffloadTest, FcoeFilteringFillsItsTableAndAnswersOneWhenSwitchedOff) {
    Start(kQ352);
    ASSERT_EQ(VekEnableRxFcoeFiltering(handle_, TRUE), VEK_SUCCESS);
    // The eight table entries spread over the first eight queues, entry i holding i.
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(Reg(0xED10 + 4 * i), i);
    EXPECT_EQ(Reg(0x5130), 0x88008906u);
    EXPECT_EQ(Reg(0xED00), 1u);
    // The call answers 1, yet the registers checked below have changed, so the answer does not
    // mean that nothing was done.
    EXPECT_EQ(VekEnableRxFcoeFiltering(handle_, FALSE), 1u);
    // Entry 1 is read because it held 1 before; entry 0 held 0 all along and would prove nothing.
    EXPECT_EQ(Reg(0xED14), 0u);
    // The mask is the exact complement of the value set above, so the result is 0: the bits that
    // were switched on are removed and no others.
    EXPECT_EQ(Reg(0x5130), 0x88008906u & 0x77FF76F9u);
    EXPECT_EQ(Reg(0xED00), 0u);
}

}  // namespace modes_cases
}  // namespace tengigabit_offload_test
