// The gigabit MSI-X tests of the three generations, the legacy interrupt
// test's MSI run and the propagation check, over parts whose MSI-X table
// sits behind BAR 3.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dakt_hwtest.h"
#include "selftests_fixture.h"
#include "sim_pci.h"

namespace gigabit_selftests {
namespace {

constexpr uint16_t kQ314 = 0x10D3;  // code 31
// The MSI-X control word is the upper half of the capability's first dword, so its enable bit 15
// and function mask bit 14 become bits 31 and 30 here.
constexpr uint32_t kMsixEnable = 0x80000000u;
constexpr uint32_t kFunctionMask = 0x40000000u;

// Places the table at offset 0 of BAR 3, where TableWord and SystemTable access it.
std::string MsixKeys(const std::string& family, unsigned vectors) {
    return family + " msi=64 bar3=mem:0xf2500000:16K msix=3:0:" + std::to_string(vectors);
}

class MsixTest : public SelftestsTest {
protected:
    sim::PciFunction& Function() { return *(*machine_)->pci->Find(0, kSelftestBus, 0, 0); }
    unsigned MsixAt() { return Function().FindCapability(0x11); }
    unsigned MsiAt() { return Function().FindCapability(0x05); }
    uint32_t Config(unsigned offset) { return Function().ReadConfig(offset, 4); }
    // Stores the bytes straight into the configuration array, lowest first, without going through
    // a configuration write. For 0x80000000 only the byte at offset + 3 is non-zero.
    void PutConfig(unsigned offset, uint32_t value) {
        for (unsigned i = 0; i < 4; ++i) Function().config[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    // The index counts dwords: word w of vector v is at 4 * v + w, the order in which SystemTable
    // returns them.
    uint32_t TableWord(uint32_t index) { return static_cast<uint32_t>(Function().ReadBar(3, 4 * index, 4)); }

    // The system's table: every word distinct and non-zero, odd vectors
    // masked; the function runs on MSI-X.
    std::vector<uint32_t> SystemTable(unsigned vectors) {
        std::vector<uint32_t> words;
        for (unsigned v = 0; v < vectors; ++v) {
            // Address low, address high, data and vector control, whose bit 0 masks the entry.
            // Vector 3 gets 0xFEE01034, 0x0A000003, 0x00B40314 and 1.
            const uint32_t entry[4] = {0xFEE01004u + 0x10u * v, 0x0A000000u + v, 0x00B40011u + 0x101u * v, v % 2};
            for (unsigned w = 0; w < 4; ++w) {
                Function().WriteBar(3, 16 * v + 4 * w, 4, entry[w]);
                words.push_back(entry[w]);
            }
        }
        PutConfig(MsixAt(), Config(MsixAt()) | kMsixEnable);
        return words;
    }
    void ExpectTable(const std::vector<uint32_t>& words) {
        for (uint32_t i = 0; i < words.size(); ++i) EXPECT_EQ(TableWord(i), words[i]) << i;
    }
    // Counts in the current machine's log, so the lines of an earlier Open in the same test are
    // not included.
    size_t Count(const std::string& text) {
        const std::string log = Log();
        size_t count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    }
};

// Each vector's message arrives even though its entry was masked when the
// cause fired (the message waits pending), and auto-clear empties EICR; the
// system's table and mode are back afterwards.
TEST_F(MsixTest, TheLaterPartsDeliverEachVectorAndGiveTheTableBack) {
    ASSERT_NE(Open(kQ316, MsixKeys("family=server", 4)), nullptr);
    const std::vector<uint32_t> table = SystemTable(4);
    // Taken after SystemTable, which sets the MSI-X enable bit, so that the system's running state
    // is what must come back.
    const uint32_t msi = Config(MsiAt());
    const uint32_t msix = Config(MsixAt());
    // Has to follow Open, which sets a mask of its own; the lines counted below appear with bit 20
    // alone.
    VekSetDebugPrintMask(0x100000);
    EXPECT_EQ(node_->DaktFuncTestAdapterMsiXInterrupts(node_), VEK_SUCCESS) << Log();
    EXPECT_EQ(Count("4 MSIx vectors enabled by PCI-E 0x72 (EEPROM word 0x16)\n"), 1u);
    // Checks the first and last vectors. Vector v pends as 1 << v and delivers the complement:
    // vector 3 gives 0x00000008 and 0xFFFFFFF7.
    for (const char* line : {" Reading PBACL (0x5b68) = 0x00000001\n", " Reading PBACL (0x5b68) = 0x00000008\n",
                             " MSI-X Interrupt Test: OK. Message Received/Expected FFFFFFFE/FFFFFFFE\n",
                             " MSI-X Interrupt Test: OK. Message Received/Expected FFFFFFF7/FFFFFFF7\n"}) {
        EXPECT_EQ(Count(line), 1u) << line;
    }
    ExpectTable(table);
    EXPECT_EQ(Config(MsiAt()), msi);
    EXPECT_EQ(Config(MsixAt()), msix);
    // The test's own message table has been released.
    EXPECT_EQ(node_->MsiTestResources.MsiXVectorTable, nullptr);
}

TEST_F(MsixTest, AMaskedFunctionOrALingeringCauseFailsTheLaterParts) {
    ASSERT_NE(Open(kQ316, MsixKeys("family=server", 4)), nullptr);
    std::vector<uint32_t> table = SystemTable(4);
    PutConfig(MsixAt(), Config(MsixAt()) | kFunctionMask);  // every message stays pending
    EXPECT_EQ(node_->DaktFuncTestAdapterMsiXInterrupts(node_), kInterruptFailed);
    // No message arrived, so the buffer still holds its filler 55555555.
    EXPECT_EQ(Count(" MSI-X Interrupt Test: Failed. Message Received/Expected 55555555/FFFFFFFE\n"), 1u);
    // The entry's own mask bit is clear, so it is the function mask that holds the message back.
    EXPECT_EQ(Count(" MSIx Table[0] DWORD3 = 0x00000000\n"), 1u);
    // Auto-clear happens on delivery; with the message held, vector 0's cause stays set.
    EXPECT_EQ(Count("Vectors test 0 out of 4. InterruptRegister = 0x00000001 (should be 0)."), 1u);
    ExpectTable(table);
    // The system's function mask also survives a failed run.
    EXPECT_NE(Config(MsixAt()) & kFunctionMask, 0u);

    ASSERT_NE(Open(kQ316, MsixKeys("family=server", 4)), nullptr);
    table = SystemTable(4);
    // Bit 5 belongs to none of the four vectors (bits 0 to 3), so they are all delivered and only
    // the check after the last one finds it.
    Model().faults.stuck_high[0x1580] = 0x20;
    EXPECT_EQ(node_->DaktFuncTestAdapterMsiXInterrupts(node_), kInterruptFailed);
    EXPECT_EQ(Count("Vectors test 4 out of 4. InterruptRegister = 0x00000020 (should be 0)."), 1u);
    ExpectTable(table);
}

// Without vectors only the low 16 bits of EICR decide.
TEST_F(MsixTest, WithoutVectorsTheLaterPartsPassOnlyOnAnEmptyLowHalf) {
    struct Case {
        uint32_t stuck;
        VEK_STATUS expected;
    };
    // 0x8000 is the highest bit that counts and 0x10000 the first that does not.
    for (const Case& c : {Case{0, VEK_SUCCESS}, Case{0x8000, kInterruptFailed}, Case{0x10000, VEK_SUCCESS}}) {
        ASSERT_NE(Open(kQ316, MsixKeys("family=server", 4)), nullptr);
        // Allocated by hand, and the inner test called directly, so that the vector count can be
        // set to 0 between the two steps.
        DaktAllocateMsiTestResources(node_);
        ASSERT_NE(node_->MsiTestResources.MsiXVectorTable, nullptr);
        node_->MsiTestResources.MsiXVectorCount = 0;
        if (c.stuck != 0) Model().faults.stuck_high[0x1580] = c.stuck;
        EXPECT_EQ(_DaktQ316TestMsixInterrupts(node_), c.expected) << std::hex << c.stuck;
        EXPECT_EQ(Count("Starting MSIx auto-clear test\n"), 1u);
        EXPECT_EQ(Count(" Setting bit 0=1"), 0u);
        // The inner test leaves the resources to its caller, so each round releases its own.
        _DaktHaptFreeMsiTestResources(node_);
    }
}

// The Q315's vectors follow their cause bitmaps; the last one carries the
// legacy "other" cause.
TEST_F(MsixTest, TheQ315RoutesEachVectorsCauseAndTheOtherCause) {
    ASSERT_NE(Open(kQ315, MsixKeys("family=server", 10)), nullptr);
    const std::vector<uint32_t> table = SystemTable(10);
    VekSetDebugPrintMask(0x100000);
    EXPECT_EQ(node_->DaktFuncTestAdapterMsiXInterrupts(node_), VEK_SUCCESS) << Log();
    // Pass 8 reads bit 30, and pass 9, the last vector, reads bit 31 for the "other" cause.
    EXPECT_EQ(Count(" MSI-X Interrupt Test: Pass 8, Read EICR: 40000000\n"), 1u);
    EXPECT_EQ(Count(" MSI-X Interrupt Test: Pass 9, Read EICR: 80000000\n"), 1u);
    // The ten routing registers, 0x1600 to 0x1624, are left at zero.
    for (uint32_t v = 0; v < 10; ++v) EXPECT_EQ(Model().Peek(0x1600 + 4 * v), 0u) << v;
    ExpectTable(table);

    // A cause that reaches EICR twice (never cleared by its read) fails the
    // first pass at its vector.
    ASSERT_NE(Open(kQ315, MsixKeys("family=server", 10)), nullptr);
    Model().faults.stuck_high[0x1580] = 0x100;
    EXPECT_EQ(node_->DaktFuncTestAdapterMsiXInterrupts(node_), kInterruptFailed);
    // 0x101 is vector 0's own bit 0 plus the stuck bit 8.
    EXPECT_EQ(Count(" MSI-X Interrupt Test: Pass 0, Read EICR: 101\n"), 1u);
    EXPECT_EQ(Count(" MSI-X Interrupt Test: Pass 1,"), 0u);
}

// The Q314 routes every queue cause to the vector its allocation names.
TEST_F(MsixTest, TheQ314SendsEachQueueCauseToTheAllocatedVector) {
    ASSERT_NE(Open(kQ314, MsixKeys("family=q311", 5)), nullptr);
    const std::vector<uint32_t> table = SystemTable(5);
    VekSetDebugPrintMask(0x100000);
    EXPECT_EQ(node_->DaktFuncTestAdapterMsiXInterrupts(node_), VEK_SUCCESS) << Log();
    // Each of the five nibbles is 0xB = 8 | 3: vector 3 with the nibble's top bit set.
    EXPECT_EQ(Count("Testing MSIx for vector 3. Wrote 0x000bbbbb to IVAR\n"), 1u);
    EXPECT_EQ(Count(" Bit 24, Received MSIx message buffer of 0xfffffff7 correctly\n"), 1u);
    // Five vectors times five queue causes.
    EXPECT_EQ(Count(" Received MSIx message buffer"), 25u);
    ExpectTable(table);

    ASSERT_NE(Open(kQ314, MsixKeys("family=q311", 5)), nullptr);
    // Bit 22 never shows in ICR, so the test fails on the cause itself, before a message matters.
    Model().faults.stuck_low[0x00C0] = 1u << 22;
    EXPECT_EQ(node_->DaktFuncTestAdapterMsiXInterrupts(node_), kInterruptFailed);
    EXPECT_EQ(Count(" Failed. The ICR did not respond to the ICS trigger for bit 22\n"), 1u);
}

TEST_F(MsixTest, TheLegacyTestSendsEachCausesMsiMessage) {
    ASSERT_NE(Open(kQ315, "family=server msi=64:1"), nullptr);
    VekSetDebugPrintMask(0x100000);
    EXPECT_EQ(node_->DaktFuncTestAdapterInterrupt(node_), VEK_SUCCESS) << Log();
    // Pass n triggers cause bit n: 1 << 28 = 0x10000000.
    EXPECT_EQ(Count(" MSI Interrupt Test: Pass 28, Read ICR: 10000000\n"), 1u);
    EXPECT_EQ(node_->MsiTestResources.MsiMessagePage, nullptr);

    // MSI cannot be enabled here, so the buffer stays 0000 where BEEF was expected.
    ASSERT_NE(Open(kQ315, "family=server msi=64:1:enable-fails"), nullptr);
    EXPECT_EQ(node_->DaktFuncTestAdapterInterrupt(node_), kInterruptFailed);
    EXPECT_EQ(Count(" MSI Interrupt Test: Failed. Message Received/Expected 0000/BEEF\n"), 1u);
}

TEST_F(MsixTest, AnUnmaskedCauseReachesTheHost) {
    ASSERT_NE(Open(kQ316, "family=server"), nullptr);
    // Returns 1 for a propagated interrupt, not a status code.
    EXPECT_EQ(_DaktHaptTestInterruptPropagation(node_), 1);
    EXPECT_EQ(Count("Interrupt HAS been propagated to the system\n"), 1u);
    // The check must leave neither its interrupt handler registered nor the cause unmasked.
    EXPECT_TRUE((*machine_)->module->interrupt_contexts.empty());
    EXPECT_EQ(Model().Peek(0x00D0), 0u);
}

}  // namespace
}  // namespace gigabit_selftests
