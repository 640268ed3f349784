// The gigabit register tests (pattern matrices, the Q315 reset-default
// table, the PHY register test) and the legacy interrupt cause test on
// simulated parts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_hwtest.h"
#include "selftests_fixture.h"
#include "vek_device.h"

namespace gigabit_selftests {
namespace {

using sim::gigabit::GigabitDevice;

constexpr uint16_t kQ340 = 0x105E;  // code 20: the 19-row matrix
const std::string kQ340Keys = "family=q311 words=0x1a:0x0200";

class RegisterTests : public SelftestsTest {
protected:
    // Opens a fresh part with the fault in its keys and runs the matrix on it. If the open fails,
    // *failing is not written and keeps the caller's 0, which matches no case. Otherwise it starts
    // at 0x12345678, so the 0xFFFFFFFF expected after a pass must have been stored by the test
    // itself.
    VEK_STATUS RunMatrix(const std::string& keys, uint32_t* failing) {
        if (Open(kQ340, kQ340Keys + " " + keys) == nullptr) return 0xFFFFFFFFu;
        DAKT_STOP stop = 0;
        *failing = 0x12345678u;
        return node_->DaktFuncTestAdapterRegisters(node_, failing, &stop);
    }
};

TEST_F(RegisterTests, TheMatrixCoversEveryRegisterOfARow) {
    struct Case {
        const char* keys;
        VEK_STATUS status;
        uint32_t failing;
    };
    // A failure names the first register of the row, not the one that failed: the row at 0x05200
    // has 128 registers of 4 bytes, so its last is 0x05200 + 127 * 4 = 0x053FC, and a fault there
    // is still reported as 0x05200. 0x05400 is one step past the end.
    const Case cases[] = {
        {"", VEK_SUCCESS, 0xFFFFFFFFu},
        // The 128th multicast-table register is the row's last.
        {"stuck-high=0x053FC:0x1", kRegisterFailed, 0x05200},
        {"stuck-low=0x05200:0x80000000", kRegisterFailed, 0x05200},
        // The next register is not the row's.
        {"stuck-high=0x05400:0x1", VEK_SUCCESS, 0xFFFFFFFFu},
        {"stuck-high=0x03820:0x10000", kRegisterFailed, 0x03820},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        uint32_t failing = 0;
        EXPECT_EQ(RunMatrix(c.keys, &failing), c.status);
        EXPECT_EQ(failing, c.failing);
    }
    // Checked after the loop, so it speaks for the final case, whose fault sits at 0x03820.
    EXPECT_NE(Log().find("Last register tested CSR offset 00003820\n"), std::string::npos);
}

TEST_F(RegisterTests, TheQ315TablePassesAfterItsResetAndNamesAWrongDefault) {
    ASSERT_NE(Open(kQ315, "family=server"), nullptr);
    DAKT_STOP stop = 0;
    uint32_t failing = 0x12345678u;
    EXPECT_EQ(node_->DaktFuncTestAdapterRegisters(node_, &failing, &stop), VEK_SUCCESS);
    EXPECT_EQ(failing, 0x12345678u);  // this test leaves it

    // Bit 16 is forced on in a register whose default is 0x00008808, so the masked read becomes
    // 0x00018808, the second number in the message. The first run had to pass on the same part to
    // show that the fault alone makes the difference.
    Model().faults.stuck_high[0x0030] = 0x10000;
    EXPECT_EQ(node_->DaktFuncTestAdapterRegisters(node_, &failing, &stop), kRegisterFailed);
    EXPECT_NE(Log().find("Offset 0x00000030 not expected value. Expected/Masked = 0x00008808/0x00018808"),
              std::string::npos);
}

TEST_F(RegisterTests, TheQ315TableChangesWithTheCode) {
    struct Case {
        uint16_t device;
        std::string keys;
        uint32_t row0_mask;
        uint32_t row0_expected;
        std::vector<int> read;  // the rows checked
    };
    // Rows 0, 1 and 4 to 10 are read on all three parts; the others depend on the part. The last
    // part has the row 0 values of the first but reads rows 12 to 14 in place of 2, 3 and 11.
    const Case cases[] = {
        {kQ315, "family=server", 0xE403F706u, 0x200, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {0x15F2, "family=q401 nvm-words=2048 flash-chip=1f4601 flash-size=2M", 0xFFFFFF7Fu, 0x081C0641u,
         {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 15, 16, 17}},
        {0x15F6, "family=q401 nvm-words=2048 flash=no", 0xE403F706u, 0x200, {0, 1, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        ASSERT_NE(Open(c.device, c.keys), nullptr);
        DAKT_REGISTER_TEST_ENTRY rows[19];
        // The fill makes PassFlag nonzero in a row the function leaves alone, so a row is listed
        // below only if the function itself stored 0 there.
        std::memset(rows, 0xA5, sizeof(rows));
        _DaktQ315GetResetDefaultTable(node_, rows);
        EXPECT_EQ(rows[0].Mask, c.row0_mask);
        EXPECT_EQ(rows[0].ExpectedValue, c.row0_expected);
        std::vector<int> read;
        for (int i = 0; i < 19; ++i) {
            if (rows[i].PassFlag == 0) read.push_back(i);
        }
        EXPECT_EQ(read, c.read);
    }
}

TEST_F(RegisterTests, ThePhyRegisterTestNeedsRegister4ToAnswer) {
    ASSERT_NE(Open(kQ315, "family=server"), nullptr);
    Model().phy().log_transactions = true;
    EXPECT_EQ(_DaktHaptTestPhyRegisters(node_), VEK_SUCCESS);
    // The pattern went in, then the default after a full reset.
    std::vector<uint16_t> written;
    for (const auto& t : Model().phy().transactions) {
        if (t.write && t.reg == 4) written.push_back(t.value);
    }
    // Guards the index below: with fewer than two writes, size() - 2 would wrap round to a huge
    // value. Only the last two writes are compared, so earlier writes to register 4 do not matter.
    ASSERT_GE(written.size(), 2u);
    EXPECT_EQ(written[written.size() - 2], 0x0C61);
    EXPECT_EQ(written.back(), 0x01E0);

    // Reads of register 4 now fail, and the message shows the value as 0x0000. Its count of 3
    // below pins the number of attempts made before the test gives up.
    Model().faults.mdic_read_error_register = 4;
    EXPECT_EQ(_DaktHaptTestPhyRegisters(node_), kPhyTestFailed);
    const std::string log = Log();
    const std::string line = "PHY Reset Test FAILED - PHY reg 4 read 0x0000 after reset\n";
    size_t count = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    EXPECT_EQ(count, 3u);
}

// Codes 53 and 54 run no matrix: register 0 must answer within three reads
// (a part that answers goes on to the PHY register test).
TEST_F(RegisterTests, TheHubPartsOnlyNeedRegister0ToAnswer) {
    constexpr uint16_t kHob2 = 0x1502;  // code 54
    struct Case {
        uint32_t stuck_high;
        bool fails;
        uint32_t failing;
        size_t reads_logged;
    };
    // With all bits stuck high, register 0 reads 0xFFFFFFFF, which counts as no answer. The
    // failing offset is then 0, the register's own, while 0xFFFFFFFF stands for no failing
    // register.
    const Case cases[] = {{0, false, 0xFFFFFFFFu, 0}, {0xFFFFFFFFu, true, 0, 3}};
    for (const Case& c : cases) {
        // Opened without the NVM: the register test does not need it.
        Boot(hapt_diag::Gigabit(kSelftestBus, kHob2, "family=hub"));
        VekSetDebugPrintMask(0x900000);
        node_ = Node(kSelftestBus, 0);
        ASSERT_NE(node_, nullptr);
        ASSERT_EQ(VekGetMacType(node_->AdapterHandle), 54u);
        if (c.stuck_high != 0) Model().faults.stuck_high[0x0000] = c.stuck_high;
        DAKT_STOP stop = 0;
        uint32_t failing = 0x12345678u;
        const VEK_STATUS status = _DaktHaptTestAdapterRegisters(node_, &failing, &stop);
        // Only the register failure is compared, since a part that answers goes on to the PHY
        // register test and may return that test's status instead.
        EXPECT_EQ(status == kRegisterFailed, c.fails) << std::hex << status;
        EXPECT_EQ(failing, c.failing);
        const std::string log = Log();
        size_t reads = 0;
        for (size_t at = log.find("CTRL Reg read: 0xffffffff\n"); at != std::string::npos;
             at = log.find("CTRL Reg read: 0xffffffff\n", at + 1)) {
            ++reads;
        }
        EXPECT_EQ(reads, c.reads_logged);
        // Neither line may appear: the first would mean that a matrix ran, the second that a good
        // read was logged as a bad one.
        EXPECT_EQ(log.find("Testing register"), std::string::npos);
        EXPECT_EQ(log.find("CTRL Reg read: 0x00000000"), std::string::npos);
    }
}

class InterruptTest : public SelftestsTest {};

TEST_F(InterruptTest, EveryTabledCauseLatchesWhileMasked) {
    ASSERT_NE(Open(kQ315, "family=server"), nullptr);
    EXPECT_EQ(node_->DaktFuncTestAdapterInterrupt(node_), VEK_SUCCESS) << Log();
    // Code 60 tables bit 28 and not bit 27.
    EXPECT_NE(Log().find(" Pass 28, Setting ICS for bit 10000000\n"), std::string::npos);
    EXPECT_EQ(Log().find(" Pass 27,"), std::string::npos);
}

TEST_F(InterruptTest, ACauseThatNeverLatchesFails) {
    ASSERT_NE(Open(kQ315, "family=server"), nullptr);
    // Holds cause bit 4 at 0. The message below gives the mask 0x10 in decimal, so its "bit 16" is
    // this cause and not bit number 16, which code 60 does not table.
    Model().faults.stuck_low[0x00C0] = 0x10;
    EXPECT_EQ(node_->DaktFuncTestAdapterInterrupt(node_), kInterruptFailed);
    EXPECT_NE(Log().find(" Failed. The ICR did not respond to the ICS trigger for bit 16\n"), std::string::npos);
}

TEST(InterruptCauseTable, FollowsTheMacCode) {
    struct Case {
        uint32_t code;
        uint32_t bits;
    };
    // Bit i of the expected value stands for entry i of the table, so 0x000001FF for code 1 means
    // causes 0 to 8. Codes 7 and 70 get the same table.
    const Case cases[] = {
        {1, 0x000001FFu},  {6, 0x000006DFu},  {31, 0x000782D7u}, {50, 0x003F92FFu},
        {60, 0x17F47EDFu}, {62, 0x57D4FBFDu}, {7, 0x000196DFu},  {70, 0x000196DFu},
    };
    for (const Case& c : cases) {
        // The function fills 32 entries, and the 33rd is a guard. An entry it skipped would keep
        // 0x5A and fail the limit of 1 below, and a write past the end would change the guard.
        uint8_t table[33];
        std::memset(table, 0x5A, sizeof(table));
        _DaktHaptGetInterruptCauseTable(c.code, table);
        uint32_t bits = 0;
        for (int i = 0; i < 32; ++i) {
            EXPECT_LE(table[i], 1) << c.code;
            if (table[i] != 0) bits |= 1u << i;
        }
        EXPECT_EQ(bits, c.bits) << c.code;
        EXPECT_EQ(table[32], 0x5A);
    }
}

}  // namespace
}  // namespace gigabit_selftests
