// The PHY as the module presents it: address and identifier, paged access
// per PHY kind, the wake-up pages, the media type the PHY decides, the
// Q411's mPHY and its modes, and the nuq3 PHY's start-up script.
#include "loopback_fixture.h"

namespace gigabit_loopback_test {
namespace {

using Transaction = sim::gigabit::CopperPhy::Transaction;

class PhyOpsTest : public LoopbackTest {
protected:
    // Runs `step` and returns the PHY transactions it made. The old log is dropped first, and the
    // result is a copy, so it stays valid when a later step clears the log or the machine ends.
    template <typename Step>
    std::vector<Transaction> PhyTransactionsDuring(Step step) {
        sim::gigabit::CopperPhy& phy = Model().phy();
        phy.transactions.clear();
        phy.log_transactions = true;
        step();
        phy.log_transactions = false;
        return phy.transactions;
    }
    static bool Has(const std::vector<Transaction>& log, unsigned reg, bool write, uint16_t value) {
        for (const Transaction& t : log) {
            // The value is compared for writes only; when looking for a read, `value` is ignored.
            // The order of transactions is not checked here, so tests that need it look at the log
            // itself.
            if (t.reg == reg && t.write == write && (!write || t.value == value)) return true;
        }
        return false;
    }
};

TEST_F(PhyOpsTest, AddressAndIdentifier) {
    ASSERT_EQ(BootAndOpen(kQ316, VEK_INIT_NVM), VEK_SUCCESS);
    uint32_t id = 0;
    ASSERT_EQ(VekGetPhyId(handle_, &id), VEK_SUCCESS);
    EXPECT_EQ(id, 0x01410CC0u);
    EXPECT_EQ(VekGetPhyAddress(handle_), 1u);
    // The answer is 1 whether the address is taken or refused, so only reading it back tells. 32
    // does not fit a five-bit PHY address (0 to 31) and leaves 1 in place, while 3 is stored.
    EXPECT_EQ(VekSetPhyAddress(handle_, 32), 1u);
    EXPECT_EQ(VekGetPhyAddress(handle_), 1u);
    EXPECT_EQ(VekSetPhyAddress(handle_, 3), 1u);
    EXPECT_EQ(VekGetPhyAddress(handle_), 3u);
    EndMachine();

    // The MDIC fault must be in place before the adapter is initialised, hence Boot and a separate
    // VekInitializeAdapter instead of BootAndOpen. Initialisation still succeeds, and the address
    // reads as all ones.
    Boot(gigabit_queues_test::GigabitLine(2, kQ316), module0_test::Mode::kKernelModule);
    Model().faults.mdic_error = true;
    ASSERT_EQ(VekInitializeAdapter(gigabit_queues_test::Location(2), nullptr, &handle_, VEK_INIT_NVM), VEK_SUCCESS);
    EXPECT_EQ(VekGetPhyAddress(handle_), 0xFFFFFFFFu);
}

TEST_F(PhyOpsTest, TheM88PagesThroughTwoSelectorsAndPutsThemBack) {
    ASSERT_EQ(BootAndOpen(kQ316, VEK_INIT_NVM), VEK_SUCCESS);
    // A selector value other than 0 makes the restore at the end of the access visible.
    Model().phy().Poke(29, 0x0007);
    // Register 30 is paged through selector 29, which takes six bits: 0x1C5 & 0x3F = 0x05. The log
    // must end with the old selector value, or later accesses to register 30 would land on the
    // wrong page.
    const auto debug = PhyTransactionsDuring([&] { EXPECT_EQ(VekWritePhyRegister16Ex(handle_, 0x1C5, 30, 0xABCD), 0u); });
    EXPECT_TRUE(Has(debug, 29, true, 0x05));  // the page's low 6 bits
    EXPECT_TRUE(Has(debug, 30, true, 0xABCD));
    ASSERT_FALSE(debug.empty());
    EXPECT_EQ(debug.back().reg, 29u);
    EXPECT_EQ(debug.back().value, 0x0007);  // put back

    uint16_t value = 0;
    // Other registers are paged through selector 22, which takes eight bits: 0x103 & 0xFF = 0x03.
    // The PHY is back on page 0 afterwards.
    const auto paged = PhyTransactionsDuring([&] { EXPECT_EQ(VekReadPhyRegister16Ex(handle_, 0x103, 18, &value), 0u); });
    EXPECT_TRUE(Has(paged, 22, true, 0x03));  // the low 8 bits
    EXPECT_EQ(Model().phy().page(), 0u);

    // Registers run from 0 to 31. 32 is refused before the PHY is touched, so not even a page
    // select is logged.
    const auto none = PhyTransactionsDuring([&] { EXPECT_EQ(VekReadPhyRegister16Ex(handle_, 2, 32, &value), 1u); });
    EXPECT_TRUE(none.empty());

    // The page is trimmed in place to the width of the selector, which is why it is set anew
    // before the second call. 0x1234 becomes 0x34 for both selectors, as 0x34 fits in six bits
    // too. Register 31 is no page selector on this PHY, so the answer is false.
    uint16_t select = 0x1234;
    EXPECT_TRUE(VekExtractPhyPage(handle_, 22, &select));
    EXPECT_EQ(select, 0x34u);
    select = 0x1234;
    EXPECT_TRUE(VekExtractPhyPage(handle_, 29, &select));
    EXPECT_EQ(select, 0x34u & 0x3F);
    EXPECT_FALSE(VekExtractPhyPage(handle_, 31, &select));
}

TEST_F(PhyOpsTest, WakeupPageOfTheZkPhy) {
    ASSERT_EQ(BootAndOpen(0x10F6, VEK_INIT_NVM, "family=q311 flash-nvm phy-id=0x01410CB0"), VEK_SUCCESS);
    sim::gigabit::CopperPhy& phy = Model().phy();
    // 0x0031 has bits 0, 4 and 5 set. The access has to clear bits 4-5 while the wake-up page is
    // open and bring the whole word back afterwards.
    phy.PokePage(769, 17, 0x0031);
    const auto log = PhyTransactionsDuring([&] { EXPECT_EQ(VekWritePhyRegister16Ex(handle_, 801, 5, 0x5A5A), 0u); });
    // Register 31 takes the page number shifted left by five: 801 << 5 = 0x6420. On that page the
    // register number, 5, is written to register 17 first, and the data follows.
    EXPECT_TRUE(Has(log, 31, true, 0x6420));
    EXPECT_TRUE(Has(log, 17, true, 5));
    EXPECT_TRUE(Has(log, 17, true, 0x0001));  // page 769 without bits 4-5, before bit 2 opens the page
    EXPECT_EQ(phy.WakeupRegister(801, 5), 0x5A5A);
    // The enable word lives on page 769, so restoring it is the last step and the PHY is left on
    // that page, not on page 0.
    EXPECT_EQ(phy.page(), 769u);
    EXPECT_EQ(phy.PeekPage(769, 17), 0x0031);
    uint16_t value = 0;
    ASSERT_EQ(VekReadPhyRegister16Ex(handle_, 801, 5, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x5A5A);
}

// NVM words of a Q411 whose word 0x27 points at an mPHY table at 0x80.
std::string GbeTable(const std::string& records) { return "mphy nvm-words=256 words=0x27:0x80," + records; }

TEST_F(PhyOpsTest, TheGbeTableReplaysIntoTheMphy) {
    // Word 0x80 gives the length, 12 words, and the records start at 0x82 with six words each. The
    // address is in a record's second word and the data in its last two, low half first: 0x1A20
    // and 0x1306 make 0x13061A20.
    const std::string table =
        GbeTable("0x80:12,0x82:9,0x83:0xC015,0x84:0x4000,0x85:0x384,0x86:0x1A20,0x87:0x1306,"
                 "0x88:9,0x89:0,0x8A:0x5000,0x8B:0x384,0x8C:1,0x8D:0");
    ASSERT_EQ(BootAndOpen(kQ411, VEK_INIT_NVM, table), VEK_SUCCESS);
    size_t control_writes = 0;
    const auto accesses = AccessesDuring([&] { EXPECT_EQ(VekSetMphyGbeMode(handle_), VEK_SUCCESS); });
    for (const GigabitDevice::Access& access : accesses) {
        control_writes += access.write && access.offset == 0x0024 && access.value == 0x50000000u;
    }
    // 0x50000000 matches the second record's words 0x8A and 0x89, 0x5000 above 0; the first record
    // has 0x4000 there and is not counted.
    EXPECT_EQ(control_writes, 1u);
    const auto& writes = Model().mphy_writes;
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].address, 0x0015u);  // bits 14-15 cleared
    EXPECT_EQ(writes[0].data, 0x13061A20u);
    // The two records differ in bits 14-15 of the address word: set in 0xC015, which goes out
    // without the line override, and clear in 0, which goes out with it.
    EXPECT_FALSE(writes[0].line_override);
    EXPECT_EQ(writes[1].address, 0x0000u);
    EXPECT_EQ(writes[1].data, 1u);
    EXPECT_TRUE(writes[1].line_override);
}

TEST_F(PhyOpsTest, TheGbeReplayStopsAtAWordItCannotRead) {
    // The table at 0xF8 announces 12 words, so records at 0xFA and 0x100. With 256 words the NVM
    // ends at 0xFF: the first record is replayed, the second cannot be read. The call fails, but
    // the write already made (data 7) is not undone.
    ASSERT_EQ(BootAndOpen(kQ411, VEK_INIT_NVM,
                          "mphy nvm-words=256 words=0x27:0xF8,0xF8:12,0xFA:9,0xFB:1,0xFC:0,0xFD:0x384,0xFE:7,0xFF:0"),
              VEK_SUCCESS);
    EXPECT_NE(VekSetMphyGbeMode(handle_), VEK_SUCCESS);
    ASSERT_EQ(Model().mphy_writes.size(), 1u);
    EXPECT_EQ(Model().mphy_writes[0].data, 7u);
}

TEST_F(PhyOpsTest, MphyLoopbackInSapisMode) {
    ASSERT_EQ(BootAndOpen(kQ411, gigabit_queues_test::kOpenRings, "mphy"), VEK_SUCCESS);
    // Drops the mPHY writes made while opening, so that the three counted below belong to the
    // loopback.
    Model().mphy_writes.clear();
    VEK_LINK_SETTINGS settings = Settings(5);
    ResetLink(settings);
    EXPECT_EQ(StoredMode(), 5u);
    // The masks also cover bits that must be clear: bit 8 of CTRL here, and bits 1, 2 and 16 of
    // 0x4208 below.
    EXPECT_EQ(Reg(kCtrl) & 0x1B41, 0x1A41u);
    EXPECT_EQ(Reg(0x4208) & 0x1003F, 0x39u);
    const auto& writes = Model().mphy_writes;
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].data, 0x13061A20u);
    EXPECT_EQ(writes[1].data, 0x1E00001Cu);
    EXPECT_EQ(writes[2].address, 0x0004u);
    EXPECT_EQ(writes[2].data, 0x00600770u);
    for (const auto& write : writes) EXPECT_FALSE(write.line_override);

    // A busy mPHY: the register operations answer their own failures, and
    // the loopback is not kept.
    Model().faults.mphy_busy_reads = 1000;
    uint32_t data = 0;
    // Read and write each have a failure code of their own, so a caller can tell which operation
    // ran into the busy mPHY.
    EXPECT_EQ(VekReadMphyRegister32(handle_, 0x15, &data), 0xC86A203Cu);
    EXPECT_EQ(VekWriteMphyRegister32(handle_, 0x15, 1, 0), 0xC86A203Du);
    ResetLink(settings);
    // Mode 5 was stored by the first ResetLink, so 0 shows that the failed attempt resets the
    // stored mode instead of leaving the old one.
    EXPECT_EQ(StoredMode(), 0u);
}

TEST_F(PhyOpsTest, OnlyTheQ411HasMphySlots) {
    ASSERT_EQ(BootAndOpen(kQ316, VEK_INIT_NVM), VEK_SUCCESS);
    EXPECT_EQ(VekSetMphyGbeMode(handle_), VEK_NOT_IMPLEMENTED);
    uint32_t data = 0;
    EXPECT_EQ(VekReadMphyRegister32(handle_, 0x15, &data), VEK_NOT_IMPLEMENTED);
}

TEST_F(PhyOpsTest, ThePhyModeDecidesTheMedia) {
    ASSERT_EQ(BootAndOpen(kQ411, VEK_INIT_NVM, "phy-id=0x01410C90"), VEK_SUCCESS);
    sim::gigabit::CopperPhy& phy = Model().phy();
    pelk_hw* hw = VekHaptHw(handle_);
    // Bit 15 of page 1 register 5 is what mode 2 finds set when it answers fiber. Mode 3 then
    // starts from fiber, so reading copper proves that the call wrote the type.
    phy.PokePage(1, 5, 0x8000);
    EXPECT_EQ(_VekHaptSetMediaTypeFromPhy(handle_, 2), VEK_SUCCESS);
    EXPECT_EQ(hw->phy.media_type, pelk_media_type_fiber);
    EXPECT_EQ(_VekHaptSetMediaTypeFromPhy(handle_, 3), VEK_SUCCESS);  // page 1 register 17 bit 10 clear
    EXPECT_EQ(hw->phy.media_type, pelk_media_type_copper);
    // Mode 1 is refused with 1, and the media type stays at the copper of the call before.
    EXPECT_EQ(_VekHaptSetMediaTypeFromPhy(handle_, 1), 1u);
    EXPECT_EQ(hw->phy.media_type, pelk_media_type_copper);
}

TEST_F(PhyOpsTest, TheNuq3StartUpScriptRunsOnTheQ340Lan) {
    constexpr uint32_t kInitialising = 0xC0000000u;  // a start that initialises the hardware
    ASSERT_EQ(BootAndOpen(gigabit_queues_test::kQ340, kInitialising, "phy-id=0x02A80390"), VEK_SUCCESS);
    // The shared code gives the Q340LAN's PHYs kind 5; one whose PHY is of
    // kind 6 runs the script at the hardware initialisation.
    VekHaptHw(handle_)->phy.type = pelk_phy_nuq_3;
    // The kind is changed between open and start: opening sets it from the PHY, and the start is
    // what runs the script.
    const auto log = PhyTransactionsDuring([&] { ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS); });
    // The log holds five-bit register numbers, so the offset is cut to its low bits: 0x1F35 & 0x1F
    // = 0x15. The page is not part of this check.
    EXPECT_TRUE(Has(log, 0x1F35 & 0x1F, true, 0x012A));
    EXPECT_TRUE(Has(log, 0x1F98 & 0x1F, true, 0xD008));
    // Register 0 is the PHY's control register; 0x1340 includes the restart bit, 0x0200.
    EXPECT_TRUE(Has(log, 0, true, 0x1340));
    EndMachine();

    // Kind 5 does not.
    ASSERT_EQ(BootAndOpen(gigabit_queues_test::kQ340, kInitialising, "phy-id=0x02A80390"), VEK_SUCCESS);
    // Same part, PHY and start as above on a fresh machine, with the kind left as found, so the
    // missing write can only be down to the kind.
    const auto plain = PhyTransactionsDuring([&] { ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS); });
    EXPECT_FALSE(Has(plain, 0x1F35 & 0x1F, true, 0x012A));
}

}  // namespace
}  // namespace gigabit_loopback_test
