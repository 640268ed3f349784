// Which frames the receive settings let back in: promiscuous modes, the VLAN
// filter, receive addresses and their pools.
#include <cstring>

#include "txrx_fixture.h"

namespace tengigabit_txrx_test {
namespace filters_cases {

// The station address the model's NVM gives receive address 0.
const std::vector<uint8_t> kOwnAddress = {0x00, 0x1B, 0x21, 0x00, 0x0E, 0x00};
// An address that is neither broadcast nor multicast, since the low bit of its first byte is
// clear, and not the station's own. A frame sent to it comes back only when unicast promiscuous
// mode is on.
const std::vector<uint8_t> kOtherAddress = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

TEST_F(TxRxTest, PromiscuousModesDecideWhichFramesComeBack) {
    Start();
    ASSERT_EQ(VekSetPromiscuousMode(handle_, 0), VEK_SUCCESS);
    // The mask takes the three mode bits 8 to 10 together with bit 1, so one comparison shows the
    // modes cleared and the bad-packet bit untouched.
    EXPECT_EQ(Reg(kFctrl) & 0x702, 0x2u);  // store-bad-packets stays
    ASSERT_EQ(Send(Frame(60, 1)), VEK_SUCCESS);                      // broadcast
    ASSERT_EQ(Send(Frame(60, 2, -1, kOtherAddress)), VEK_SUCCESS);   // someone else
    ASSERT_EQ(Send(Frame(60, 3, -1, kOwnAddress)), VEK_SUCCESS);     // this adapter
    // The second argument of Frame differs for each frame, which tells them apart. The first frame
    // received is the third one sent, so the two before it were dropped, and the empty ring
    // afterwards shows that nothing else got in.
    EXPECT_EQ(Receive().data, Frame(60, 3, -1, kOwnAddress));
    EXPECT_EQ(Receive().status, VEK_RESOURCE_UNAVAILABLE);

    // Mode 4 sets bit 10 alone: broadcast frames pass, but a unicast frame for another station is
    // still dropped.
    ASSERT_EQ(VekSetPromiscuousMode(handle_, 4), VEK_SUCCESS);
    EXPECT_EQ(Reg(kFctrl) & 0x700, 0x400u);
    ASSERT_EQ(Send(Frame(60, 4)), VEK_SUCCESS);
    ASSERT_EQ(Send(Frame(60, 5, -1, kOtherAddress)), VEK_SUCCESS);
    EXPECT_EQ(Receive().data, Frame(60, 4));
    EXPECT_EQ(Receive().status, VEK_RESOURCE_UNAVAILABLE);

    ASSERT_EQ(VekSetPromiscuousMode(handle_, 1), VEK_SUCCESS);
    ASSERT_EQ(Send(Frame(60, 6, -1, kOtherAddress)), VEK_SUCCESS);
    EXPECT_EQ(Receive().data, Frame(60, 6, -1, kOtherAddress));

    // Setting the modes leaves bit 1 alone, so it takes this separate call to clear it.
    ASSERT_EQ(VekSetStoreBadPacket(handle_, FALSE), VEK_SUCCESS);
    EXPECT_EQ(Reg(kFctrl) & 0x2, 0u);
}

TEST_F(TxRxTest, TheVlanFilterPassesTheIdsItEnables) {
    Start();
    ASSERT_EQ(VekSetupVlanFiltering(handle_, TRUE), VEK_SUCCESS);
    EXPECT_FALSE(VekIsVlanIdEnabled(handle_, 40));
    EXPECT_TRUE(VekIsVlanIdEnabled(handle_, 4095));
    EXPECT_FALSE(VekIsVlanIdEnabled(handle_, 4094));
    EXPECT_TRUE(VekIsVlanIdEnabled(handle_, 100));
    // The low half is 0x8100, the tag type of 802.1Q, and bit 30 is set while the filter is on.
    EXPECT_EQ(Reg(0x5088), 0x40008100u);

    ASSERT_EQ(Send(Frame(64, 1, 40)), VEK_SUCCESS);
    ASSERT_EQ(Send(Frame(64, 2, 100)), VEK_SUCCESS);
    const Received got = Receive();
    ASSERT_EQ(got.status, VEK_SUCCESS);
    // VLAN id 100 is 0x0064 in the upper half. The four tag bytes are removed, so 64 bytes sent
    // arrive as 60.
    EXPECT_EQ(got.word, 0x00640001u);  // the tag in the upper half
    EXPECT_EQ(got.length, 60u);        // and taken off the frame
    EXPECT_EQ(Receive().status, VEK_RESOURCE_UNAVAILABLE);

    ASSERT_EQ(VekSetupVlanFiltering(handle_, FALSE), VEK_SUCCESS);
    // The answer follows the filter, not what can arrive: id 100 now counts as disabled, although
    // frames with the once blocked id 40 get through.
    EXPECT_FALSE(VekIsVlanIdEnabled(handle_, 100));
    ASSERT_EQ(Send(Frame(64, 3, 40)), VEK_SUCCESS);
    const Received tagged = Receive();
    ASSERT_EQ(tagged.status, VEK_SUCCESS);
    EXPECT_EQ(tagged.data, Frame(64, 3, 40));  // kept whole with stripping off
}

TEST_F(TxRxTest, ReceiveAddressEntriesAndTheirPools) {
    Start();
    // Entry 20 lies at 0xA200 + 20 * 8. The address is stored low byte first, so 0x44332211 gives
    // 11 22 33 44 and 0x6655 gives 55 66; bit 31 of the second word marks the entry valid.
    Device().Set(0xA2A0, 0x44332211);
    Device().Set(0xA2A4, 0x80006655);
    uint8_t address[6] = {};
    uint64_t pool = 0xFFFF;
    uint8_t valid = 0;
    // The answer carries nothing: 1 for a read entry and for a bad index.
    EXPECT_EQ(VekGetRarEntry(handle_, 20, address, &pool, &valid), VEK_INVALID_PARAMETER);
    EXPECT_EQ(std::vector<uint8_t>(address, address + 6), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
    EXPECT_EQ(valid, 1u);
    EXPECT_GT(Device().counters.reads[0xA2A0], 0u);

    uint32_t pools = 0;
    uint32_t per_pool = 0;
    uint8_t flag = 0;
    ASSERT_EQ(VekGetNoOfQuplexPoolsSupported(handle_, &pools, &per_pool, &flag), VEK_SUCCESS);
    EXPECT_EQ(pools, 64u);
    ASSERT_EQ(VekSetHwMacAddressPacketClassification(handle_, TRUE), VEK_SUCCESS);
    (void)VekGetRarEntry(handle_, 70, address, &pool, &valid);
    // There are 64 pools, so entry 70 wraps round to pool 70 - 64 = 6.
    EXPECT_EQ(pool, 1u << 6);
    (void)VekGetRarEntry(handle_, 33, address, &pool, &valid);
    // Pool 33 lies beyond 32 bits, so the mask must be built from a 64-bit one.
    EXPECT_EQ(pool, uint64_t{1} << 33);
    EXPECT_EQ(Reg(0x51B0), 1u);

    uint8_t station[6] = {0x02, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5};
    ASSERT_EQ(VekSetRarEntry(handle_, station, 3), VEK_SUCCESS);
    // With the promiscuous modes off, only the address just stored in entry 3 can let the frame
    // below in.
    ASSERT_EQ(VekSetPromiscuousMode(handle_, 0), VEK_SUCCESS);
    const std::vector<uint8_t> to_station(station, station + 6);
    ASSERT_EQ(Send(Frame(60, 7, -1, to_station)), VEK_SUCCESS);
    EXPECT_EQ(Receive().data, Frame(60, 7, -1, to_station));
}

}  // namespace filters_cases
}  // namespace tengigabit_txrx_test
