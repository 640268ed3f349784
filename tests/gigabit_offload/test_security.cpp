// IPsec security associations of the Q316 and the Wirelock set-up: adding
// and deleting SAs with read-back, the busy bit, the offload mode that asks
// for both, and key material kept out of the trace.
#include <cstring>

#include "offload_fixture.h"

namespace gigabit_offload_test {
namespace security_cases {

// Runs the IPsec and Wirelock set-ups against the device model and checks the registers, the
// model's receive SA table and the trace log. A test usually stores an SA table with Configure,
// calls the set-up directly or through the offload mode, and then looks at what reached the
// hardware. Adding and deleting use the same call; the Delete field of an SA decides which
// happens. Deleting depends on what transmit entry 0 holds at that moment, so the order of key
// writes, Configure and set-up matters.
constexpr uint16_t kQ315 = 0x10A7;
constexpr uint32_t kIpsecControl = 0xB430;
constexpr uint32_t kSaControl = 0xB408;
constexpr uint32_t kTxIndex = 0xB450;
constexpr uint32_t kTxKey = 0xB460;
constexpr uint32_t kWirelockTxControl = 0xB004;
constexpr uint32_t kWirelockRxControl = 0xB304;

// The key is sixteen rising bytes, so a seed of 0x10 gives 0x13121110 as its first register word.
// Protocol 2 makes the receive entry an encrypting ESP one, with control 0x0C.
VEK_IPSEC_SA Sa(uint8_t key_seed, uint32_t parameter, bool remove = false) {
    VEK_IPSEC_SA sa = {};
    for (uint8_t i = 0; i < 16; ++i) sa.Key[i] = static_cast<uint8_t>(key_seed + i);
    sa.HardwareSpi = parameter;
    sa.Ipv4Address = 0x0A000001;
    sa.FrameSpi = 0x100;
    sa.Protocol = 2;
    sa.Delete = remove ? 1 : 0;
    return sa;
}

class SecurityTest : public OffloadTest {
protected:
    // Stores a configuration with these SAs (the rest of the table zero).
    void Configure(const std::vector<VEK_IPSEC_SA>& sas, bool receive = true, bool transmit = true) {
        // The table is always passed at its full 256 entries, the unused ones zeroed. It lives
        // only until this returns, while tests read the handle's SaTable later, so they count on
        // the adapter having its own copy.
        std::vector<VEK_IPSEC_SA> table(256);
        std::copy(sas.begin(), sas.end(), table.begin());
        VEK_IPSEC_CONFIGURATION configuration = {};
        configuration.SaTable = table.data();
        configuration.ReceiveEnable = receive;
        configuration.TransmitEnable = transmit;
        ASSERT_EQ(VekSetIpSecConfiguration(handle_, &configuration), VEK_SUCCESS);
    }
    void PutTxKey(uint8_t key_seed) {
        // The index comes first because it selects the transmit entry that the key registers then
        // refer to. The words are built lowest byte first, as in Sa: seed 0x40 gives 0x43424140.
        Put(kTxIndex, 0);
        for (uint32_t i = 0; i < 4; ++i) {
            uint32_t word = 0;
            for (uint32_t b = 0; b < 4; ++b) word |= uint32_t(uint8_t(key_seed + 4 * i + b)) << (8 * b);
            Put(kTxKey + 4 * i, word);
        }
    }
};

TEST_F(SecurityTest, AnSaTableThatStartsEmptyWritesOnlyTheControl) {
    Open(kQ316);
    Configure({}, true, false);
    const size_t writes = WritesDuring([&] { EXPECT_EQ(_VekHaptSetupIpSec(handle_, FALSE, TRUE), VEK_SUCCESS); });
    EXPECT_EQ(writes, 1u);
    // Bit 0 is the receive enable and bit 1 the transmit enable: receive alone gives 1, both give
    // 3.
    EXPECT_EQ(Reg(kIpsecControl), 1u);
    EXPECT_EQ(VekGetUsedSaCount(handle_), 0u);
}

TEST_F(SecurityTest, TheDefaultSaGoesIntoBothTablesWhenTheModeAsksForIpsec) {
    Open(kQ316);
    // The SA is copied before the set-up runs, so the expected values come from the table as it
    // was stored.
    const VEK_IPSEC_SA sa = handle_->IpsecConfiguration.SaTable[0];
    ASSERT_EQ(VekSetOffloadMode(handle_, kModeIpSec), VEK_SUCCESS);
    EXPECT_EQ(Reg(kIpsecControl), 3u);
    EXPECT_EQ(VekGetUsedSaCount(handle_), 1u);
    ASSERT_EQ(Model().receive_sas().size(), 1u);
    const GigabitDevice::ReceiveSa& entry = Model().receive_sas()[0];
    uint32_t key[4];
    std::memcpy(key, sa.Key, sizeof(key));
    EXPECT_EQ(entry.key, (std::array<uint32_t, 4>{key[0], key[1], key[2], key[3]}));
    EXPECT_EQ(entry.parameter, sa.HardwareSpi);
    // SPI and IPv4 address are stored byte-swapped, for example 0x0A000001 as 0x0100000A, while
    // key words and parameter go in unswapped. The IPv4 address takes the last of the address
    // words.
    EXPECT_EQ(entry.spi, __builtin_bswap32(sa.FrameSpi));
    EXPECT_EQ(entry.address[3], __builtin_bswap32(sa.Ipv4Address));
    EXPECT_EQ(entry.control, 0u);  // AH
    Put(kTxIndex, 0);
    EXPECT_EQ(Reg(0xB454), sa.HardwareSpi);

    ASSERT_EQ(VekSetOffloadMode(handle_, 0), VEK_SUCCESS);  // switching off leaves the tables
    EXPECT_EQ(VekGetUsedSaCount(handle_), 1u);
}

TEST_F(SecurityTest, DeletingReadsReceiveEntriesBackAndComparesParameterAndKey) {
    Open(kQ316);
    // Both SAs share parameter 0x77 and differ only in their keys, so a search by parameter alone
    // would remove the wrong one.
    Configure({Sa(0x10, 0x77), Sa(0x40, 0x77)});
    ASSERT_EQ(_VekHaptSetupIpSec(handle_, FALSE, TRUE), VEK_SUCCESS);
    ASSERT_EQ(Model().receive_sas().size(), 2u);
    EXPECT_EQ(Model().receive_sas()[1].control, 0x0Cu);  // ESP, encrypting

    // Transmit entry 0 now holds the second SA's key: the parameter matches
    // receive entry 0, the key only entry 1.
    PutTxKey(0x40);
    // Seed 0x99 and parameter 0x55 match neither receive entry. The deletion still finds entry 1,
    // because it searches for the contents of transmit entry 0, not for those of the SA marked for
    // deletion.
    Configure({Sa(0x99, 0x55, /*remove=*/true)});
    Model().accesses.clear();
    Model().log_accesses = true;
    ASSERT_EQ(_VekHaptSetupIpSec(handle_, FALSE, TRUE), VEK_SUCCESS);
    Model().log_accesses = false;
    std::vector<uint32_t> read_commands;
    for (const GigabitDevice::Access& access : Model().accesses) {
        if (access.write && access.offset == 0xB400) read_commands.push_back(access.value);
    }
    // Each read-back command is bit 31 plus the entry index. Entry 0 fails on the key, entry 1
    // matches, and the search stops there.
    EXPECT_EQ(read_commands, (std::vector<uint32_t>{0x80000000u, 0x80000001u}));
    ASSERT_EQ(Model().receive_sas().size(), 1u);
    EXPECT_EQ(Model().receive_sas()[0].key[0], 0x13121110u);
    EXPECT_EQ(VekGetUsedSaCount(handle_), 1u);
    // The table's SA and the transmit entry are cleared.
    EXPECT_EQ(handle_->IpsecConfiguration.SaTable[0].HardwareSpi, 0u);
    EXPECT_EQ(Reg(kTxKey), 0u);
    EXPECT_EQ(Reg(0xB454), 0u);

    // Nothing left that matches: 1, and the SAs after it are not reached.
    Trace(0x100000);
    PutTxKey(0x70);
    // The deletion zeroed this parameter, so it is put back to match the remaining entry. Only the
    // key, from 0x70 against 0x10, now prevents a match.
    Put(0xB454, 0x77);
    Configure({Sa(0x99, 0x55, true), Sa(0x20, 0x66)});
    EXPECT_EQ(_VekHaptSetupIpSec(handle_, FALSE, TRUE), 1u);
    EXPECT_TRUE(Logged("Error Found no match in Rx table\n"));
    // The count stays at 1: the SA with seed 0x20 was not added, since the failed deletion ended
    // the set-up.
    EXPECT_EQ(Model().receive_sas().size(), 1u);
}

TEST_F(SecurityTest, AStuckBusyBitEndsTheSetUpWithATimeOut) {
    Open(kQ316);
    Configure({Sa(0x10, 0x77)});
    // Bit 31 now always reads as set, so the wait for the hardware can end only by running out of
    // polls.
    Model().faults.stuck_high[kSaControl] = 1u << 31;
    const VEK_DEBUG_PRINT_MASK mask = VekGetDebugPrintMask();
    const uint64_t start = NowMs();
    EXPECT_EQ(_VekHaptSetupIpSec(handle_, FALSE, TRUE), VEK_TIMEOUT);
    EXPECT_GE(NowMs() - start, 100u);  // 1000 polls of 100 us
    EXPECT_LT(NowMs() - start, 1000u);
    // The debug print mask has to leave the time-out path as it entered it.
    EXPECT_EQ(VekGetDebugPrintMask(), mask);
    EXPECT_TRUE(Model().receive_sas().empty());
}

TEST_F(SecurityTest, IpsecBelongsToTheQ316) {
    Open(kQ315);
    EXPECT_EQ(_VekHaptSetupIpSec(handle_, TRUE, TRUE), VEK_FEATURE_NOT_SUPPORTED);
    EXPECT_EQ(_VekHaptSetupIpSec(handle_, TRUE, FALSE), VEK_SUCCESS);
    EXPECT_EQ(VekGetUsedSaCount(handle_), 0u);
}

// The two requests are not handled as a unit: Wirelock's registers are programmed even though the
// call fails, the reported mode stays 0 and no IPsec register is touched.
TEST_F(SecurityTest, AskingForIpsecAndWirelockSetsUpWirelockAndRefusesIpsec) {
    Open(kQ316);
    EXPECT_EQ(VekSetOffloadMode(handle_, kModeWirelock | kModeIpSec), VEK_FEATURE_NOT_SUPPORTED);
    EXPECT_EQ(VekGetOffloadMode(handle_), 0u);
    EXPECT_EQ(Reg(kWirelockTxControl), 0xFFFFFF22u);  // mode 2, flag bit 5, the 24-bit upper value
    // 0xB8 is 0x30 for bits 4-5, 2 << 2 = 0x08 for the validation mode, and 0x80.
    EXPECT_EQ(Reg(kWirelockRxControl), 0xB8u);        // bits 4-5, validation mode 2, flag B
    EXPECT_EQ(Reg(0xB310), 4u);
    EXPECT_EQ(Reg(0xB018), 0x01000000u);
    EXPECT_EQ(Reg(kIpsecControl), 0u);
    EXPECT_TRUE(Model().receive_sas().empty());

    ASSERT_EQ(VekSetOffloadMode(handle_, kModeWirelock), VEK_SUCCESS);
    ASSERT_EQ(VekSetOffloadMode(handle_, 0), VEK_SUCCESS);
    // Switching off is judged by the mode fields alone, bits 0-1 for transmit and bits 2-3 for
    // receive; other bits may stay set.
    EXPECT_EQ(Reg(kWirelockTxControl) & 3, 0u);
    EXPECT_EQ(Reg(kWirelockRxControl) & 0xC, 0u);
}

TEST_F(SecurityTest, WirelockOnTheTestDeviceProgramsItsFixedReceiveAddress) {
    Open(kSov10, "bar1=mem:0xfd000000:4K family=hub eeprom=none flash-region=0:1");
    // Bit 12 is set first so that the set-up can be seen to clear it.
    Put(0x0018, Reg(0x0018) | (1u << 12));
    ASSERT_EQ(_VekHaptSetupWirelock(handle_, TRUE, TRUE), VEK_SUCCESS);
    EXPECT_EQ(Reg(0x5400), 0x03020100u);
    EXPECT_EQ(Reg(0x5404) & 0xFFFF, 0x0504u);
    EXPECT_EQ(Reg(0x0018) & (1u << 12), 0u);
    EXPECT_EQ(Reg(kWirelockTxControl), 0xFFFFFFA2u);  // code 52 adds bit 7
    // The upper value is a 24-bit count the set-up leaves as it is.
    ASSERT_EQ(_VekHaptSetupWirelock(handle_, FALSE, TRUE), VEK_SUCCESS);
    EXPECT_EQ(handle_->MacsecConfiguration.TransmitControlUpper, 0xFFFFFFu);
    EXPECT_EQ(Reg(kWirelockTxControl), 0xFFFFFFA2u);

    // With SetupSkip the call reports success without writing a register.
    handle_->MacsecConfiguration.SetupSkip = 1;
    EXPECT_EQ(WritesDuring([&] { EXPECT_EQ(_VekHaptSetupWirelock(handle_, FALSE, TRUE), VEK_SUCCESS); }), 0u);
}

// Register-write tracing runs through both set-ups, but the key registers'
// values never reach the log.
TEST_F(SecurityTest, KeysStayOutOfTheTrace) {
    Open(kQ316);
    // Tracing must be on before the set-ups run, or the searches for key material would pass on an
    // empty log.
    Trace(0x18 | 0x2 | 0x4);
    Configure({Sa(0xA0, 0x77)});
    ASSERT_EQ(_VekHaptSetupIpSec(handle_, FALSE, TRUE), VEK_SUCCESS);
    ASSERT_EQ(_VekHaptSetupWirelock(handle_, FALSE, TRUE), VEK_SUCCESS);
    const std::string log = Log();
    // These three lines show that the set-ups really were traced, so a missing key register means
    // it was held back.
    EXPECT_NE(log.find("IPSec initialization complete."), std::string::npos);
    EXPECT_NE(log.find("offset 0x0000b404"), std::string::npos);
    EXPECT_NE(log.find("offset 0x0000b004"), std::string::npos);
    // The offsets are the first and last words of four key blocks. The searches by value below
    // also catch a key word logged under some other offset; a3a2a1a0 is the first word of seed
    // 0xA0.
    for (const char* key_register : {"0x0000b410", "0x0000b41c", "0x0000b460", "0x0000b46c", "0x0000b020",
                                     "0x0000b02c", "0x0000b350", "0x0000b35c"}) {
        EXPECT_EQ(log.find(key_register), std::string::npos) << key_register;
    }
    EXPECT_EQ(log.find("a3a2a1a0"), std::string::npos);
    EXPECT_EQ(log.find("13121110"), std::string::npos);
}

}  // namespace
}  // namespace gigabit_offload_test
