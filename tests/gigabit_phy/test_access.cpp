// The PHY register engines, the page schemes of each PHY kind, the PHY
// identifier and the address scan.
#include <gmock/gmock.h>

#include "phy_fixture.h"

namespace gigabit_phy_test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Runs the driver's PHY register routines against a simulated gigabit device and checks both what
// they return and what reaches the PHY. A test installs a PHY, sets a fault or a register value,
// makes the call, then compares the status, the data word and, after Watch(), the exact order of
// MDIO transactions. The semaphore slots in hw_.phy.ops decide whether some routines run at all,
// so several tests empty them. Watch() has to follow any setup traffic that should stay out of the
// record.
constexpr uint32_t kMdic = 0x0020;
constexpr uint32_t kI2ccmd = 0x1028;

// ---- MDI -------------------------------------------------------------------------------

TEST_F(PhyTest, MdiReplyForAnotherRegisterIsAnErrorAndLeavesTheData) {
    // Register 5 is asked for while the device's reply names register 4. The data must not be
    // handed over in that case, so 0xABCD survives and a caller still holds its old value beside
    // the -2. The write is held to the same comparison.
    InstallPhy(0x01410CC0, pelk_read_phy_reg_mdic, pelk_write_phy_reg_mdic);
    device_->faults.mdic_echo_register = 4;
    uint16_t data = 0xABCD;
    EXPECT_EQ(pelk_read_phy_reg_mdic(&hw_, 5, &data), -2);
    EXPECT_EQ(data, 0xABCD);
    EXPECT_TRUE(Logged("pelk_read_phy_reg_mdic: MDI Read offset error - requested 5, returned 4\n"));
    EXPECT_EQ(pelk_write_phy_reg_mdic(&hw_, 5, 1), -2);
    EXPECT_TRUE(Logged("pelk_write_phy_reg_mdic: MDI Write offset error - requested 5, returned 4\n"));
}

TEST_F(PhyTest, MdiFaults) {
    struct Case {
        const char* name;
        bool error;
        bool never_ready;
        uint64_t latency_ns;
        int32_t status;
        const char* line;
        uint64_t at_least_ns;
    };
    // The error bit and a missing ready bit both end in -2, so only the log line tells them apart.
    // The third row tests the wait from the other side: an answer after 5 ms is slow but still
    // within the limit, which the second row puts at 96 ms or more.
    const Case cases[] = {
        {"error bit", true, false, 0, -2, "pelk_read_phy_reg_mdic: MDI Error\n", 0},
        {"never ready", false, true, 0, -2, "pelk_read_phy_reg_mdic: MDI Read did not complete\n", 96'000'000},
        {"slow but ready", false, false, 5'000'000, 0, nullptr, 5'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallPhy(0x01410CC0, pelk_read_phy_reg_mdic, pelk_write_phy_reg_mdic);
        device_->faults.mdic_error = c.error;
        device_->faults.mdic_never_ready = c.never_ready;
        device_->faults.mdic_latency_ns = c.latency_ns;
        // Marks the end of the log so that the search below sees only what this case wrote; a line
        // from an earlier case could otherwise satisfy it.
        const size_t mark = Log().size();
        const uint64_t start = Now();
        uint16_t data = 0x5555;
        EXPECT_EQ(pelk_read_phy_reg_mdic(&hw_, 2, &data), c.status);
        EXPECT_GE(Now() - start, c.at_least_ns);
        // Register 2 holds the upper half of identifier 0x01410CC0, hence 0x0141 on success. On
        // failure the 0x5555 stored beforehand must still be there.
        EXPECT_EQ(data, c.status == 0 ? 0x0141 : 0x5555);
        if (c.line != nullptr) {
            EXPECT_NE(LogSince(mark).find(c.line), std::string::npos);
        }
    }
}

TEST_F(PhyTest, AnAddressWithoutPhyReadsAllOnes) {
    InstallPhy(0x01410CC0, pelk_read_phy_reg_mdic, pelk_write_phy_reg_mdic);
    hw_.phy.addr = 9;
    uint16_t data = 0;
    // An absent PHY is no error on this path: the status is 0 and the data reads 0xFFFF, so a
    // caller has to judge the value itself. The I2C read differs and returns -2 when nobody
    // acknowledges.
    EXPECT_EQ(pelk_read_phy_reg_mdic(&hw_, 1, &data), 0);
    EXPECT_EQ(data, 0xFFFF);
}

// ---- Identification ---------------------------------------------------------------------

TEST_F(PhyTest, PhyAnsweringAllOnesIsAskedTwiceAndLeftAtAllOnes) {
    InstallPhy(0x01410CC0, pelk_read_phy_reg_mdic, pelk_write_phy_reg_mdic);
    hw_.phy.addr = 6;  // nobody there
    device_->log_accesses = true;
    // All ones are split like a real identifier, the low four bits going to revision and the rest
    // to id. The status is still 0, so success does not mean that a PHY was found.
    EXPECT_EQ(pelk_get_phy_id(&hw_), 0);
    EXPECT_EQ(hw_.phy.id, 0xFFFFFFF0u);
    EXPECT_EQ(hw_.phy.revision, 0xFu);
    size_t id_reads = 0;
    for (const auto& access : device_->accesses) {
        // A read begins with a write to the MDI control register whose bits 16 to 20 carry the PHY
        // register number. Counting the writes that name register 2 therefore counts the attempts
        // to read the identifier.
        if (access.write && access.offset == kMdic && ((access.value >> 16) & 0x1F) == 2) ++id_reads;
    }
    EXPECT_EQ(id_reads, 2u);
}

TEST_F(PhyTest, ScanWithoutPhyMakesEightyIdentifierReads) {
    Config config;
    config.phy_address = 20;  // outside the scanned addresses
    Install(config);
    hw_.phy.ops.read_reg = pelk_read_phy_reg_mdic;
    VekSetDebugPrintMask(0x10000);
    const size_t mark = Log().size();
    EXPECT_EQ(pelk_scan_phy_address(&hw_), -6);
    EXPECT_EQ(hw_.phy.addr, 7u);
    const std::string log = LogSince(mark);
    // Calls are counted by the routine's entry lines in the log. Eighty of them, with the address
    // left at 7, fit ten tries at each of the addresses 0 to 7. The search resumes at at + 1
    // because starting again at the same position would find the same line without end.
    size_t calls = 0;
    for (size_t at = log.find("Entering pelk_get_phy_id\n"); at != std::string::npos;
         at = log.find("Entering pelk_get_phy_id\n", at + 1)) {
        ++calls;
    }
    EXPECT_EQ(calls, 80u);
}

TEST_F(PhyTest, ScanStopsAtTheFirstKnownPhy) {
    Config config;
    config.phy_address = 5;
    config.phy_id = 0x01410DD2;
    Install(config);
    hw_.phy.ops.read_reg = pelk_read_phy_reg_mdic;
    // Addresses without a PHY read all ones, which has no known type, so the scan passes them by.
    // At address 5 the identifier 0x01410DD2 is split into 0x01410DD0 and revision 2.
    EXPECT_EQ(pelk_scan_phy_address(&hw_), 0);
    EXPECT_EQ(hw_.phy.addr, 5u);
    EXPECT_EQ(hw_.phy.id, 0x01410DD0u);
    EXPECT_EQ(hw_.phy.revision, 2u);
}

TEST(PhyTypeFromId, TheTableOfIdentifiers) {
    // Neighbouring values must be kept apart: 0x01540053 is known while 0x01540054 is not. The
    // last row is the id that pelk_get_phy_id leaves when nobody answers; if it had a type, a scan
    // could stop at an empty address.
    const std::pair<uint32_t, pelk_phy_type> cases[] = {
        {0x01410C20, pelk_phy_m88},    {0x01410EA0, pelk_phy_m88},     {0x01410C40, pelk_phy_undefined},
        {0x02A80380, pelk_phy_nuq_2},  {0x01410CA0, pelk_phy_ggq332},  {0x02A80390, pelk_phy_nuq_3},
        {0x001378E0, pelk_phy_jor},    {0x01410CB1, pelk_phy_zk},      {0x004DD042, pelk_phy_q318},
        {0x004DD3A0, pelk_phy_q318},   {0x01540053, pelk_phy_q317},    {0x01540054, pelk_phy_undefined},
        {0x01540090, pelk_phy_q319},   {0x015400A0, pelk_phy_hub_late}, {0x015403A0, pelk_phy_q320},
        {0x01410C00, pelk_phy_q401},   {0x67C9DC00, pelk_phy_q406},    {0, pelk_phy_undefined},
        {0xFFFFFFF0, pelk_phy_undefined},
    };
    for (const auto& [id, type] : cases) EXPECT_EQ(pelk_phy_type_from_id(id), type) << std::hex << id;
}

// ---- I2C and the module's memory ---------------------------------------------------------

TEST_F(PhyTest, I2cPhyRegistersTravelHighByteFirst) {
    InstallPhy(0x01410CC0, pelk_read_phy_reg_i2c, pelk_write_phy_reg_i2c);
    device_->board.i2c_phy_address = 3;
    hw_.phy.addr = 3;
    // The write is checked through Peek and the read against the identifier, not against each
    // other. If both routines swapped the bytes the same way, writing and reading back one
    // register would hide it.
    EXPECT_EQ(pelk_write_phy_reg_i2c(&hw_, 4, 0x1234), 0);
    EXPECT_EQ(Phy().Peek(4), 0x1234);
    uint16_t data = 0;
    EXPECT_EQ(pelk_read_phy_reg_i2c(&hw_, 2, &data), 0);
    EXPECT_EQ(data, 0x0141);

    hw_.phy.addr = 4;  // no PHY: nobody acknowledges
    EXPECT_EQ(pelk_read_phy_reg_i2c(&hw_, 2, &data), -2);
    EXPECT_TRUE(Logged("pelk_read_phy_reg_i2c: I2CCMD Error bit set\n"));
}

TEST_F(PhyTest, I2cWriteOutsideTheAddressRangeTouchesNothing) {
    InstallPhy(0x01410CC0, pelk_read_phy_reg_i2c, pelk_write_phy_reg_i2c);
    device_->log_accesses = true;
    // Both addresses are refused with -3 before any device access. Recording starts after
    // InstallPhy, so the single check at the end covers the two calls and nothing else.
    for (uint32_t address : {0u, 8u}) {
        hw_.phy.addr = address;
        EXPECT_EQ(pelk_write_phy_reg_i2c(&hw_, 4, 1), -3);
        EXPECT_TRUE(Logged("pelk_write_phy_reg_i2c: PHY I2C Address " + std::to_string(address) +
                           " is out of range.\n"));
    }
    EXPECT_THAT(device_->accesses, IsEmpty());
}

TEST_F(PhyTest, I2cTimeOut) {
    InstallPhy(0x01410CC0, pelk_read_phy_reg_i2c, pelk_write_phy_reg_i2c);
    // Address 1 matches hw_.phy.addr and is in range, so the failure must come from the wait and
    // not from the address check, which returns -3.
    device_->board.i2c_phy_address = 1;
    device_->faults.i2c_never_ready = true;
    const uint64_t start = Now();
    EXPECT_EQ(pelk_write_phy_reg_i2c(&hw_, 4, 1), -2);
    EXPECT_TRUE(Logged("pelk_write_phy_reg_i2c: I2CCMD Write did not complete\n"));
    EXPECT_GE(Now() - start, 10'000'000u);  // 200 polls 50 us apart
}

TEST_F(PhyTest, SfpByteWrites) {
    InstallPhy(0x01410CC0);
    device_->board.sfp.assign(512, 0);
    // Gives the bytes a changing pattern. Byte 511 starts at 0xF9, since 511 * 7 = 3577 leaves 249
    // in eight bits, so finding 0x5A there later proves the write.
    for (size_t i = 0; i < 512; ++i) device_->board.sfp[i] = static_cast<uint8_t>(i * 7);
    device_->log_accesses = true;
    EXPECT_EQ(pelk_write_sfp_data_byte(&hw_, 512, 0x5A), -2);
    EXPECT_TRUE(Logged("pelk_write_sfp_data_byte: I2CCMD command address exceeds upper limit\n"));
    EXPECT_THAT(device_->accesses, IsEmpty());

    // The last byte shares its word with the first: the other byte is kept.
    const uint8_t other = device_->board.sfp[0];
    EXPECT_EQ(pelk_write_sfp_data_byte(&hw_, 511, 0x5A), 0);
    EXPECT_EQ(device_->board.sfp[511], 0x5A);
    EXPECT_EQ(device_->board.sfp[0], other);
    uint8_t data = 0;
    EXPECT_EQ(pelk_read_sfp_data_byte(&hw_, 511, &data), 0);
    EXPECT_EQ(data, 0x5A);
    bool touched = false;
    // Recording is still on from the refused write, so the list that had to be empty then must now
    // show the I2C command register.
    for (const auto& access : device_->accesses) touched |= access.offset == kI2ccmd;
    EXPECT_TRUE(touched);
}

// ---- Interconnect and mPHY ----------------------------------------------------------------

TEST_F(PhyTest, InterconnectWithoutSemaphoreSlotIsANoOpUnlessTheCallerHoldsIt) {
    InstallPhy(0x01410CC0);
    hw_.phy.ops.acquire = nullptr;
    // With the acquire slot empty this form returns 0 without writing, so the status alone does
    // not show that the value arrived. The locked forms work regardless of the slot and leave
    // holding the semaphore to the caller.
    EXPECT_EQ(pelk_write_dstl_reg_generic(&hw_, 3, 0x1111), 0);
    EXPECT_EQ(device_->InterconnectRegister(3), 0);
    EXPECT_EQ(pelk_write_dstl_reg_locked(&hw_, 3, 0x2222), 0);
    EXPECT_EQ(device_->InterconnectRegister(3), 0x2222);
    uint16_t data = 0;
    EXPECT_EQ(pelk_read_dstl_reg_locked(&hw_, 3, &data), 0);
    EXPECT_EQ(data, 0x2222);
}

TEST_F(PhyTest, MphyAccessIsSwitchedOnForTheTransferAndOffAfter) {
    InstallPhy(0x01410CC0, pelk_read_phy_reg_m88, pelk_write_phy_reg_m88, Family::kHub);
    EXPECT_NE(device_->Read(0x0024, 4) & 0x80000000u, 0u);  // access off
    // Bit 31 of register 0x0024 is set before the call and must be set again after it, so a later
    // access cannot rely on the window still being open. The read below has to open it anew.
    EXPECT_EQ(pelk_write_phy_reg_mphy(&hw_, 0x1234, 0xCAFEF00D, true), 0);
    EXPECT_EQ(device_->MphyRegister(0x1234), 0xCAFEF00Du);
    EXPECT_NE(device_->Read(0x0024, 4) & 0x80000000u, 0u);  // off again
    uint32_t data = 0;
    EXPECT_EQ(pelk_read_phy_reg_mphy(&hw_, 0x1234, &data), 0);
    EXPECT_EQ(data, 0xCAFEF00Du);

    device_->faults.mphy_busy_reads = 1;  // one busy read: the second look finds it idle
    EXPECT_TRUE(pelk_is_mphy_ready(&hw_));
    // Two busy answers use up both looks, so the check gives up. They are then spent, which is why
    // the fault is set again before the write; that write fails and leaves the old value in place.
    device_->faults.mphy_busy_reads = 2;
    EXPECT_FALSE(pelk_is_mphy_ready(&hw_));
    EXPECT_TRUE(Logged("pelk_is_mphy_ready: ERROR READING mPHY control register, phy is busy.\n"));
    device_->faults.mphy_busy_reads = 2;
    EXPECT_EQ(pelk_write_phy_reg_mphy(&hw_, 0x1234, 1, false), -2);
    EXPECT_EQ(device_->MphyRegister(0x1234), 0xCAFEF00Du);
}

// ---- Page schemes --------------------------------------------------------------------------

TEST_F(PhyTest, NuqSelectsAPageOnlyAboveRegister15) {
    InstallPhy(0x02A80380, pelk_read_phy_reg_nuq, pelk_write_phy_reg_nuq);
    Watch();
    EXPECT_EQ(pelk_write_phy_reg_nuq(&hw_, 15, 0x0001), 0);
    EXPECT_EQ(pelk_write_phy_reg_nuq(&hw_, 16, 0x0002), 0);
    uint16_t data = 0;
    EXPECT_EQ(pelk_read_phy_reg_nuq(&hw_, 0x11B1, &data), 0);
    // Register 15 goes out directly. From 16 on, the whole address is first written to register 31
    // and its low five bits name the register: 0x11B1 & 0x1F = 17.
    EXPECT_THAT(Traffic(), ElementsAre("W1.15=0001", "W1.31=0010", "W1.16=0002", "W1.31=11B1", "R1.17"));
    EXPECT_EQ(data, 8u << 9);  // the first pair's AGC code
}

TEST_F(PhyTest, M88AndNuqWithoutSemaphoreSlotDoNothing) {
    InstallPhy(0x02A80380, pelk_read_phy_reg_nuq, pelk_write_phy_reg_nuq);
    hw_.phy.ops.acquire = nullptr;
    Watch();
    uint16_t data = 0x7777;
    // An empty acquire slot gives status 0 with nothing read, so data keeps 0x7777. A caller
    // cannot tell this from a real read by the status.
    EXPECT_EQ(pelk_read_phy_reg_nuq(&hw_, 2, &data), 0);
    EXPECT_EQ(pelk_write_phy_reg_m88(&hw_, 16, 1), 0);
    EXPECT_EQ(data, 0x7777);
    EXPECT_THAT(Traffic(), IsEmpty());
    // The locked form assumes the caller holds it.
    EXPECT_EQ(pelk_read_phy_reg_nuq_locked(&hw_, 2, &data), 0);
    EXPECT_EQ(data, 0x02A8);
    Watch();
    EXPECT_EQ(pelk_write_phy_reg_nuq_locked(&hw_, 0x11B2, 0x4C3D), 0);
    EXPECT_THAT(Traffic(), ElementsAre("W1.31=11B2", "W1.18=4C3D"));
    // The address 0x11B2 splits into page 0x11B2 >> 5 = 141 and register 0x11B2 & 0x1F = 18.
    EXPECT_EQ(Phy().PeekPage(0x11B2 >> 5, 18), 0x4C3D);
}

TEST_F(PhyTest, ZkPagesByAddress) {
    InstallPhy(0x01410CB0, pelk_read_phy_reg_zk, pelk_write_phy_reg_zk);
    // Unlike the M88 and nuq forms, the zk routines carry on when the slots are empty, so the
    // traffic below must still appear.
    hw_.phy.ops.acquire = nullptr;  // as module 0 leaves it on some parts
    hw_.phy.ops.release = nullptr;
    Watch();
    uint16_t data = 0;
    EXPECT_EQ(pelk_read_phy_reg_zk(&hw_, 25, &data), 0);
    EXPECT_EQ(pelk_read_phy_reg_zk(&hw_, 31, &data), 0);
    EXPECT_EQ(pelk_read_phy_reg_zk(&hw_, 3, &data), 0);
    EXPECT_EQ(pelk_write_phy_reg_zk(&hw_, (2u << 5) | 17, 0x00AA), 0);
    EXPECT_EQ(pelk_write_phy_reg_zk(&hw_, (770u << 5) | 18, 0x00BB), 0);
    // Page and register together choose the PHY address and the page register. Registers 25 and 31
    // of page 0 go to address 1, register 3 to address 2 with no page select. Page 2 is selected
    // through register 22 at address 2, page 770 through register 31 at address 1, as 770 << 5 =
    // 0x6040.
    EXPECT_THAT(Traffic(), ElementsAre("W1.31=0000", "R1.25", "W1.31=0000", "R1.31", "R2.3", "W2.22=0002",
                                       "W2.17=00AA", "W1.31=6040", "W1.18=00BB"));
    EXPECT_EQ(Phy().PeekPage(2, 17), 0x00AA);
    EXPECT_EQ(Phy().PeekPage(770, 18), 0x00BB);

    Watch();
    EXPECT_EQ(pelk_write_phy_reg_zk2(&hw_, (2u << 5) | 20, 0x00CC), 0);
    // The zk2 form stays at address 1 for page 2, where the zk form moves to address 2.
    EXPECT_THAT(Traffic(), ElementsAre("W1.22=0002", "W1.20=00CC"));
}

TEST_F(PhyTest, WakeUpPageOpensAndRestoresThePortControlRegister) {
    InstallPhy(0x01410CB0, pelk_read_phy_reg_zk, pelk_write_phy_reg_zk);
    Phy().PokePage(769, 17, 0x0030);  // host and manageability wake-up on
    Watch();
    EXPECT_EQ(pelk_write_phy_reg_zk(&hw_, 0x6400 + 3, 0xBEEF), 0);
    // 0x6020 is page 769 and 0x6400 is page 800, each shifted left by five. The control register
    // on page 769 is read to save 0x0030, then written as 0x0004, which opens the wake-up page
    // with both wake-ups off. On page 800 register 17 takes the register number 3 and register 18
    // the data. Going back to page 769 to write 0x0030 is what turns the wake-ups on again.
    EXPECT_THAT(Traffic(), ElementsAre("W1.31=6020", "R1.17", "W1.17=0004", "W1.31=6400", "W1.17=0003",
                                       "W1.18=BEEF", "W1.31=6020", "W1.17=0030"));
    EXPECT_EQ(Phy().WakeupRegister(800, 3), 0xBEEF);
    EXPECT_EQ(Phy().PeekPage(769, 17), 0x0030);
    uint16_t data = 0;
    EXPECT_EQ(pelk_read_phy_reg_zk(&hw_, 0x6400 + 3, &data), 0);
    EXPECT_EQ(data, 0xBEEF);
}

TEST_F(PhyTest, WakeUpPageIsClosedUnlessOpened) {
    InstallPhy(0x01540050, pelk_read_phy_reg_wq, pelk_write_phy_reg_wq);
    EXPECT_EQ(pelk_set_page_nuq(&hw_, 0x6400), 0);
    // The page-set form trusts the caller: nothing opened the page.
    EXPECT_EQ(pelk_write_phy_reg_page_wq(&hw_, 0x6400 + 5, 0x1234), 0);
    // The write above returned 0 although nothing arrived: selecting page 800 does not open it.
    EXPECT_EQ(Phy().WakeupRegister(800, 5), 0);
    // A read of the page-set form sends no page select either.
    Phy().PokePage(769, 20, 0x3C5A);
    // The page is selected before Watch(), so the record holds the read alone.
    EXPECT_EQ(pelk_set_page_nuq(&hw_, 769u << 5), 0);
    Watch();
    uint16_t data = 0;
    EXPECT_EQ(pelk_read_phy_reg_page_wq(&hw_, (769u << 5) | 20, &data), 0);
    EXPECT_EQ(data, 0x3C5A);
    EXPECT_THAT(Traffic(), ElementsAre("R1.20"));
    // The ordinary form opens the page itself, so the same register now takes the value.
    EXPECT_EQ(pelk_write_phy_reg_wq(&hw_, 0x6400 + 5, 0x1234), 0);
    EXPECT_EQ(Phy().WakeupRegister(800, 5), 0x1234);
}

TEST_F(PhyTest, WqPageSchemes) {
    InstallPhy(0x01540050, pelk_read_phy_reg_wq, pelk_write_phy_reg_wq);
    Watch();
    uint16_t data = 0;
    EXPECT_EQ(pelk_read_phy_reg_wq(&hw_, (768u << 5) | 17, &data), 0);  // page 768 is page 0
    EXPECT_EQ(pelk_write_phy_reg_wq(&hw_, (5u << 5) | 3, 0x4321), 0);   // a debug register
    EXPECT_EQ(pelk_write_phy_reg_wq(&hw_, (776u << 5) | 16, 0x0404), 0);
    // Address (5 << 5) | 3 = 0xA3 reaches the debug address port as 0x23, its 0x80 bit dropped.
    // The debug ports are registers 16 and 17 at address 2, while the paged accesses stay at
    // address 1; page 776 is selected as 776 << 5 = 0x6100.
    EXPECT_THAT(Traffic(), ElementsAre("W1.31=0000", "R1.17", "W2.16=0023", "W2.17=4321", "W1.31=6100",
                                       "W1.16=0404"));
    EXPECT_EQ(Phy().DebugRegister(0x23), 0x4321);
    EXPECT_EQ(Phy().PeekPage(776, 16), 0x0404);
    // The debug access used address 2 on the wire, but later calls depend on the stored address
    // still being 1.
    EXPECT_EQ(hw_.phy.addr, 1u);
}

TEST_F(PhyTest, Q318EntersPowerDownThroughADebugSetting) {
    InstallPhy(0x004DD041, pelk_read_phy_reg_wq, pelk_write_phy_reg_wq);
    Watch();
    // 0x1940 and the 0x1140 written later differ only in 0x0800, the power-down bit of the
    // standard control register. With it set, the debug setting must go out before register 0 is
    // written. This PHY takes it through registers 29 and 30, not 16 and 17.
    EXPECT_EQ(pelk_write_phy_reg_wq(&hw_, 0, 0x1940), 0);
    EXPECT_THAT(Traffic(), ElementsAre("W2.29=0003", "W2.30=7EFF", "W2.0=1940"));
    Watch();
    EXPECT_EQ(pelk_write_phy_reg_wq_locked(&hw_, 0, 0x1140), 0);  // no power-down: no setting
    EXPECT_THAT(Traffic(), ElementsAre("W2.0=1140"));
}

TEST_F(PhyTest, TzqSelectsThePageFromTheUpperHalf) {
    InstallPhy(0x01410C00, pelk_read_phy_reg_tzq, pelk_write_phy_reg_tzq);
    hw_.phy.ops.acquire = nullptr;
    hw_.phy.ops.release = nullptr;
    Phy().PokePage(7, 0x15, 0x0400);
    Watch();
    uint16_t data = 0;
    // The upper half, 7, goes to page register 22 and the lower half, 0x15, is the register, shown
    // as 21 in the decimal traffic text.
    EXPECT_EQ(pelk_read_phy_reg_tzq(&hw_, 0x00070015, &data), 0);
    EXPECT_EQ(data, 0x0400);
    EXPECT_THAT(Traffic(), ElementsAre("W1.22=0007", "R1.21"));
}

TEST_F(PhyTest, VlyReachesMmdRegistersThroughTheClause22Pair) {
    InstallPhy(0x67C9DC00, pelk_read_phy_reg_vly, pelk_write_phy_reg_vly);
    Watch();
    EXPECT_EQ(pelk_write_phy_reg_vly(&hw_, 0x00070020, 0x0080), 0);
    // Register 13 first names device 7, register 14 gives the address 0x20 within it, then 0x4007
    // turns register 14 into the data port for the same device. The final zero puts register 13
    // back.
    EXPECT_THAT(Traffic(), ElementsAre("W1.13=0007", "W1.14=0020", "W1.13=4007", "W1.14=0080", "W1.13=0000"));
    EXPECT_EQ(Phy().MmdRegister(7, 0x20), 0x0080);
    uint16_t data = 0;
    EXPECT_EQ(pelk_read_phy_reg_vly(&hw_, 0x00070020, &data), 0);
    EXPECT_EQ(data, 0x0080);
    Watch();
    // A zero upper half names no device, so the access goes straight to register 9 without the
    // pair.
    EXPECT_EQ(pelk_read_phy_reg_vly(&hw_, 0x00000009, &data), 0);
    EXPECT_THAT(Traffic(), ElementsAre("R1.9"));
}

TEST_F(PhyTest, SemaphoreThatCannotBeTakenEndsTheAccess) {
    InstallPhy(0x01410CB0, pelk_read_phy_reg_zk, pelk_write_phy_reg_zk);
    device_->faults.semaphore_held_forever = true;
    Watch();
    uint16_t data = 0;
    // The zk form tolerates an empty slot but not a failed acquire: it returns -1 before any PHY
    // transaction, as the M88 form does.
    EXPECT_EQ(pelk_read_phy_reg_zk(&hw_, 2, &data), -1);
    EXPECT_EQ(pelk_read_phy_reg_m88(&hw_, 2, &data), -1);
    EXPECT_THAT(Traffic(), IsEmpty());
}

}  // namespace
}  // namespace gigabit_phy_test
