// The IPsec SA tables as the set-up fills them from the adapter's SA list,
// and the Wirelock set-up.
#include <string>

#include "offload_fixture.h"

namespace tengigabit_offload_test {
namespace ipsec_cases {

constexpr uint32_t kAddressA = 0xC0A80A01;
constexpr uint32_t kAddressB = 0xC0A80A02;

// One SA of the list: key words whose bytes all differ, salt, IPv4 address
// in the address's last word, SPI, ESP with encryption.
VEK_IPSEC_SA Sa(uint32_t address, uint32_t spi, uint32_t seed) {
    VEK_IPSEC_SA sa = {};
    for (uint32_t i = 0; i < 16; ++i) sa.Key[i] = static_cast<uint8_t>(seed + 0x11 * i + 1);
    sa.HardwareSpi = 0x5A170000u + seed;  // the salt of this family's layout
    sa.Ipv4Address = address;
    sa.FrameSpi = spi;
    sa.Protocol = 2;
    return sa;
}

class IpsecTest : public OffloadTest {
protected:
    void SetUp() override {
        OffloadTest::SetUp();
        Start(kQ352);
        VEK_IPSEC_CONFIGURATION& c = handle_->IpsecConfiguration;
        ASSERT_NE(c.SaTable, nullptr);
        std::memset(c.SaTable, 0, sizeof(VEK_IPSEC_SA) * 1024);
        c.SetupDone = 0;
        c.Option = 0;
        c.TransmitEnable = 1;
        c.ReceiveEnable = 1;
    }

    VEK_STATUS Configure(std::vector<VEK_IPSEC_SA> list) {
        VEK_IPSEC_SA* table = handle_->IpsecConfiguration.SaTable;
        std::memset(table, 0, sizeof(VEK_IPSEC_SA) * 1024);
        for (size_t i = 0; i < list.size(); ++i) table[i] = list[i];
        return _VekVarnConfigureIpSec(handle_, 0, 1);
    }

    const sim::tengigabit::IpsecTables& Tables() { return Device().ipsec; }
    uint32_t Used() { return VarnInterface(handle_)->IpSecAddressCount; }
};

// One entry at a time through the table registers: a store copies the
// registers into the entry the index names, a load the entry into them.
TEST_F(IpsecTest, SingleEntriesTravelThroughTheTableRegisters) {
    const uint32_t transmit[5] = {0x5A17A0B1, 0x1B2C3D4E, 0x5F6A7B8C, 0x9DAEBFC1, 0xD2E3F405};  // salt, key 0-3
    ASSERT_EQ(VekWriteMacRegister32(handle_, 0x8904, transmit[0]), VEK_SUCCESS);
    for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(VekWriteMacRegister32(handle_, 0x8908 + 4 * i, transmit[1 + i]), VEK_SUCCESS);
    VekIpSecStoreTxSaTableEntry(handle_, 37);
    EXPECT_EQ(Tables().transmit[37], (std::array<uint32_t, 5>{transmit[0], transmit[1], transmit[2], transmit[3], transmit[4]}));

    Device().ipsec.transmit[51] = {0x16273849, 0x5A6B7C8D, 0x9EAFB0C1, 0xD2E3F4A5, 0xB6C7D8E9};
    VekIpSecLoadTxSaTableEntry(handle_, 51);
    EXPECT_EQ(Device().Peek(0x8904), 0x16273849u);
    EXPECT_EQ(Device().Peek(0x8908), 0x5A6B7C8Du);
    EXPECT_EQ(Device().Peek(0x8914), 0xB6C7D8E9u);

    // Receive keys (table 6): key words 0-3 and salt at 0x8E1C-0x8E2C, the
    // mode at 0x8E30.
    const uint32_t keys[6] = {0x2A3B4C5D, 0x6E7F8091, 0xA2B3C4D5, 0xE6F70819, 0x5A17C2D3, 0x00000005};
    for (uint32_t i = 0; i < 6; ++i) ASSERT_EQ(VekWriteMacRegister32(handle_, 0x8E1C + 4 * i, keys[i]), VEK_SUCCESS);
    VekIpSecStoreRxSaTableEntry(handle_, 12, 6);
    EXPECT_EQ(Tables().keys[12], (std::array<uint32_t, 6>{keys[0], keys[1], keys[2], keys[3], keys[4], keys[5]}));
    Device().ipsec.keys[13] = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF12, 0x5A17E3F4, 0x00000001};
    VekIpSecLoadRxSaTableEntry(handle_, 13, 6);
    EXPECT_EQ(Device().Peek(0x8E1C), 0x11223344u);
    EXPECT_EQ(Device().Peek(0x8E28), 0xDDEEFF12u);
    EXPECT_EQ(Device().Peek(0x8E2C), 0x5A17E3F4u);
}

TEST_F(IpsecTest, SasShareTheEntryOfTheirAddressAndTakeFreeSpiEntries) {
    ASSERT_EQ(Configure({Sa(kAddressA, 0x1001, 1), Sa(kAddressA, 0x1002, 2), Sa(kAddressB, 0x2001, 3)}), VEK_SUCCESS);
    EXPECT_EQ(Used(), 2u);
    EXPECT_EQ(Tables().addresses[0][3], __builtin_bswap32(kAddressA));
    EXPECT_EQ(Tables().addresses[1][3], __builtin_bswap32(kAddressB));
    const std::array<uint32_t, 2> want[] = {{__builtin_bswap32(0x1001u), 0},
                                            {__builtin_bswap32(0x1002u), 0},
                                            {__builtin_bswap32(0x2001u), 1}};
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(Tables().spis[k], want[k]) << k;
    EXPECT_EQ(Tables().spis[3][0], 0u);
    EXPECT_EQ(Tables().keys[1][5], 0xDu);  // valid, ESP, decrypt
    EXPECT_EQ(Tables().keys[1][4], 0x5A170002u);

    // The same SPI again with a new key rewrites only that key entry.
    VEK_IPSEC_SA rekeyed = Sa(kAddressA, 0x1002, 9);
    const auto writes = WritesDuring([&] { ASSERT_EQ(Configure({rekeyed}), VEK_SUCCESS); });
    EXPECT_EQ(Tables().keys[1][4], 0x5A170009u);
    EXPECT_EQ(Tables().spis[1], want[1]);
    EXPECT_EQ(Used(), 2u);
    EXPECT_EQ(writes.count(0x8E14), 0u);  // no SPI entry written
    EXPECT_EQ(writes.count(0x8E04), 0u);  // nor an address
}

// Each key entry's mode is its own SA's, whatever the SA before it was:
// ESP with encryption, AH, ESP with authentication only, AH again.
TEST_F(IpsecTest, EachKeyEntryTakesTheKindOfItsOwnSa) {
    std::vector<VEK_IPSEC_SA> list = {Sa(kAddressA, 0x1001, 1), Sa(kAddressA, 0x1002, 2), Sa(kAddressB, 0x2001, 3),
                                      Sa(kAddressB, 0x2002, 4)};
    list[1].Protocol = 0;
    list[2].Protocol = 1;
    list[3].Protocol = 0;
    ASSERT_EQ(Configure(list), VEK_SUCCESS);
    const uint32_t want[] = {0xD, 0x1, 0x5, 0x1};  // bit 0 valid, bit 2 ESP, bit 3 decrypt
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(Tables().keys[k][5], want[k]) << k;
}

TEST_F(IpsecTest, RemovingTheLastSaOfAnAddressFreesItsEntry) {
    ASSERT_EQ(Configure({Sa(kAddressA, 0x1001, 1), Sa(kAddressA, 0x1002, 2)}), VEK_SUCCESS);
    VEK_IPSEC_SA gone = Sa(kAddressA, 0x1002, 2);
    gone.Delete = 1;
    ASSERT_EQ(Configure({gone}), VEK_SUCCESS);
    EXPECT_EQ(Used(), 1u);  // one of two: the address stays
    EXPECT_EQ(Tables().addresses[0][3], __builtin_bswap32(kAddressA));
    EXPECT_EQ(Tables().spis[1][0], 0u);
    EXPECT_EQ(Tables().keys[1], (std::array<uint32_t, 6>{}));
    EXPECT_EQ(Tables().transmit[0], (std::array<uint32_t, 5>{}));  // the removed SA's transmit key is zero

    VEK_IPSEC_SA last = Sa(kAddressA, 0x1001, 1);
    last.Delete = 1;
    ASSERT_EQ(Configure({last}), VEK_SUCCESS);
    EXPECT_EQ(Used(), 0u);
    EXPECT_EQ(Tables().addresses[0], (std::array<uint32_t, 4>{}));
    EXPECT_EQ(Tables().spis[0][0], 0u);
}

TEST_F(IpsecTest, AFullAddressTableAndAStuckTableCommandFailTheAdd) {
    VarnInterface(handle_)->IpSecAddressCount = 128;
    EXPECT_EQ(Configure({Sa(kAddressB, 0x2001, 3)}), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(Tables().spis[0][0], 0u);

    VarnInterface(handle_)->IpSecAddressCount = 0;
    Device().faults.sa_command_stuck = true;
    EXPECT_EQ(Configure({Sa(kAddressA, 0x1001, 1)}), VEK_TIMEOUT);
    // The trace names the table command that stuck and carries no line end.
    const std::string log = Log();
    const size_t at = log.find(" Incomplete in VekIpSec");
    ASSERT_NE(at, std::string::npos);
    const size_t end = log.find(" function", at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(log.compare(end, 10, " function\n"), 0);
}

TEST_F(IpsecTest, TheClearFlagEmptiesTheTablesBeforeTheListIsStored) {
    ASSERT_EQ(Configure({Sa(kAddressA, 0x1001, 1), Sa(kAddressB, 0x2001, 3)}), VEK_SUCCESS);
    handle_->IpsecConfiguration.Option = 1;
    // The clear empties the address table, so the used count starts over:
    // kept, a count that reached 128 across set-ups would refuse every new
    // address of an empty table.
    VarnInterface(handle_)->IpSecAddressCount = 128;
    ASSERT_EQ(Configure({Sa(kAddressB, 0x2002, 4)}), VEK_SUCCESS);
    EXPECT_EQ(Used(), 1u);
    EXPECT_EQ(Tables().addresses[0][3], __builtin_bswap32(kAddressB));
    EXPECT_EQ(Tables().addresses[1], (std::array<uint32_t, 4>{}));
    EXPECT_EQ(Tables().spis[0][0], __builtin_bswap32(0x2002u));
    EXPECT_EQ(Tables().spis[1][0], 0u);
    EXPECT_EQ(Tables().transmit[1], (std::array<uint32_t, 5>{}));
    EXPECT_EQ(Reg(0x8900) & 1, 1u);  // the engines as the configuration enables them
    EXPECT_EQ(Reg(0x8E00) & 1, 1u);
    EXPECT_EQ(_VekVarnConfigureIpSec(handle_, 0, 0), VEK_SUCCESS);
    EXPECT_EQ(Reg(0x8900) & 1, 0u);
    EXPECT_EQ(Reg(0x8E00) & 1, 0u);
}

// The clear stores every SPI entry with SPI 0 written to 0x8E14; the IP
// index register (0x8E18) is not written.
TEST_F(IpsecTest, TheClearWritesTheSpiAloneForEachSpiEntry) {
    ASSERT_EQ(Configure({Sa(kAddressA, 0x1001, 1), Sa(kAddressB, 0x2001, 3)}), VEK_SUCCESS);
    const auto writes = WritesDuring([&] { ASSERT_EQ(_VekVarnClearIpSecTables(handle_), VEK_SUCCESS); });
    EXPECT_EQ(writes.count(0x8E18), 0u);
    EXPECT_EQ(writes.at(0x8E14), VekGetIpSecMaxSaCount(handle_));
    EXPECT_EQ(Tables().spis[0][0], 0u);
    EXPECT_EQ(Tables().spis[1][0], 0u);
}

TEST_F(IpsecTest, AConfiguredAdapterOnlySwitchesTheSecurityBlocks) {
    handle_->IpsecConfiguration.SetupDone = 1;
    const auto writes = WritesDuring([&] { ASSERT_EQ(Configure({Sa(kAddressA, 0x1001, 1)}), VEK_SUCCESS); });
    EXPECT_EQ(writes, (std::map<uint32_t, uint32_t>{{0x8800, 1}, {0x8808, 1}, {0x8D00, 1}}));
    EXPECT_EQ(Reg(0x8800), 4u);
    EXPECT_EQ(Reg(0x8808), 0x15u);
}

// Key and salt registers are logged as every register write is, value and
// all: the receive key words and salt (0x8E1C-0x8E2C) and the Wirelock
// transmit key (from 0x8A1C).
TEST_F(IpsecTest, KeyAndSaltWritesAreLoggedWithTheirValues) {
    VekSetDebugPrintMask(0x200A3C);
    ASSERT_EQ(Configure({Sa(kAddressA, 0x1001, 1)}), VEK_SUCCESS);
    ASSERT_EQ(_VekVarnConfigureWirelock(handle_, 1, 1), VEK_SUCCESS);
    const std::string log = Log();
    char text[64];
    for (uint32_t w = 0; w < 5; ++w) {
        std::snprintf(text, sizeof(text), "Write MAC Register offset 0x%08x = 0x%08x", 0x8E1C + 4 * w,
                      Tables().keys[0][w]);
        EXPECT_NE(log.find(text), std::string::npos) << text;
    }
    uint32_t wirelock_key = 0;
    std::memcpy(&wirelock_key, handle_->MacsecConfiguration.TransmitKey, 4);
    std::snprintf(text, sizeof(text), "Write MAC Register offset 0x00008a1c = 0x%08x", wirelock_key);
    EXPECT_NE(log.find(text), std::string::npos) << text;
    EXPECT_EQ(log.find("********"), std::string::npos);
}

TEST_F(OffloadTest, WirelockSetUpKeepsItsThresholdAndHonoursTheConfiguredFlag) {
    Start(kQ352);
    ASSERT_EQ(_VekVarnConfigureWirelock(handle_, 1, 1), VEK_SUCCESS);
    const uint32_t control = Reg(0x8A04);
    EXPECT_EQ(control, 0xFFFF00u | 0x20u | 2u);
    EXPECT_EQ(Reg(0x8F10), 4u);
    EXPECT_EQ(Reg(0x8F0C), 0x000Eu);
    ASSERT_EQ(_VekVarnConfigureWirelock(handle_, 0, 1), VEK_SUCCESS);
    EXPECT_EQ(Reg(0x8A04), control);  // the second set-up programs the same threshold

    handle_->MacsecConfiguration.SetupSkip = 1;
    const auto writes = WritesDuring([&] { ASSERT_EQ(_VekVarnConfigureWirelock(handle_, 0, 1), VEK_SUCCESS); });
    EXPECT_EQ(writes, (std::map<uint32_t, uint32_t>{{0x8800, 1}, {0x8D00, 1}}));
    EndMachine();

    Start(kQ351);
    EXPECT_EQ(_VekVarnConfigureWirelock(handle_, 1, 1), VEK_FEATURE_NOT_SUPPORTED);
    EXPECT_EQ(_VekVarnConfigureWirelock(handle_, 1, 0), VEK_SUCCESS);
}

}  // namespace ipsec_cases
}  // namespace tengigabit_offload_test
