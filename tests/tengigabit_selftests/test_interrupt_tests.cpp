// The MSI cause test and the MSI-X vector tests over the model: the causes
// and vectors arrive as messages in the node's slots, a vector masked while
// its cause comes delivers once unmasked, auto-clear leaves no cause, and
// the interrupt mode and the MSI-X table end as the system had them.
#include <cstring>
#include <string>
#include <vector>

#include "selftests_fixture.h"

namespace tengigabit_selftests {
namespace interrupt_test_cases {
namespace {

constexpr uint32_t kGeneral = 0x898;
constexpr uint32_t kVectors = 16;  // the module's vector mask

class InterruptTests : public SelftestTest {
protected:
    uint32_t Config(unsigned offset) { return Function().ReadConfig(offset, 4); }
    uint32_t TableWord(uint32_t index) {
        uint32_t value = 0;
        EXPECT_EQ(VekReadMsixMemory32(Handle(), index, &value), VEK_SUCCESS);
        return value;
    }
    // The system's own entries: every word distinct, odd vectors masked.
    std::vector<uint32_t> SetSystemTable() {
        std::vector<uint32_t> words;
        for (uint32_t v = 0; v < kVectors; ++v) {
            const uint32_t entry[4] = {0xFEE01000u + 0x10 * v, 0x00000001u + v, 0x4100u + v, v & 1};
            for (uint32_t w = 0; w < 4; ++w) {
                EXPECT_EQ(VekWriteMsixMemory32(Handle(), 4 * v + w, entry[w]), VEK_SUCCESS);
                words.push_back(entry[w]);
            }
        }
        return words;
    }
    std::vector<uint32_t> Table() {
        std::vector<uint32_t> words;
        for (uint32_t i = 0; i < 4 * kVectors; ++i) words.push_back(TableWord(i));
        return words;
    }
};

// Every tabled cause raises its message: 0-19 and 30 everywhere, 31 on the
// Q351 alone (the Q352 cannot set it).
TEST_F(InterruptTests, EveryTabledCauseDeliversItsMessage) {
    for (uint16_t device : {kQ351, kQ352}) {
        SCOPED_TRACE(testing::Message() << std::hex << device);
        Open(device);
        const uint32_t msi = Config(kMsiAt);
        EXPECT_EQ(DaktTestAdapterInterrupt(node_), VEK_SUCCESS) << Log();
        for (int bit : {0, 7, 19, 30}) {
            EXPECT_TRUE(Logged(" MSI Interrupt Test: Pass " + std::to_string(bit) + ", Setting")) << bit;
        }
        EXPECT_FALSE(Logged(" MSI Interrupt Test: Pass 20,"));
        EXPECT_EQ(Logged(" MSI Interrupt Test: Pass 31,"), device == kQ351);
        EXPECT_EQ(Register(kGeneral) & (1u << 30), 0u);
        EXPECT_EQ(Config(kMsiAt), msi) << "MSI as the system had it";
        EXPECT_EQ(node_->MsiTestResources.MsiMessagePage, nullptr) << "the pages went back";
        EXPECT_EQ(node_->MsiTestResources.MsiXVectorTable, nullptr);
    }
}

TEST_F(InterruptTests, ACauseThatNeverShowsFailsAndNoMsiDoesNotApply) {
    Open(kQ352, "stuck-low=0x800:0x40000000");
    EXPECT_EQ(DaktTestAdapterInterrupt(node_), kInterruptFailed);
    EXPECT_TRUE(Logged("The ICR did not respond to the ICS trigger for bit 1073741824"));

    OpenLine(SelftestLine(kQ352, "", "caps=0x01,0x11,0x10 msix=2:0:64"));
    EXPECT_EQ(DaktTestAdapterInterrupt(node_), kNotApplicable);
    EXPECT_TRUE(Logged("MSI test is unsupported.\n"));
    EXPECT_FALSE(Logged("Entering Generic PCI-E MSI Interrupt Test"));
}

// The Q352's vectors, each masked while its cause comes, deliver once
// unmasked; the system's table, MSI-X word and GPIE bits come back.
TEST_F(InterruptTests, TheQ352VectorsDeliverAfterTheirUnmaskAndTheTableComesBack) {
    Open(kQ352);
    const std::vector<uint32_t> system = SetSystemTable();
    const uint32_t msix = Config(kMsixAt);
    EXPECT_EQ(DaktTestAdapterMsiXInterrupts(node_), VEK_SUCCESS) << Log();
    EXPECT_TRUE(Logged("16 MSIx vectors enabled by PCI-E 0x72 (EEPROM word 0x16)\n"));
    EXPECT_TRUE(Logged(" MSI-X Interrupt Test: OK. Message Received/Expected FFFF7FFF/FFFF7FFF\n"));
    EXPECT_EQ(Model().PendingVectors(), 0u);
    EXPECT_EQ(Table(), system);
    EXPECT_EQ(Config(kMsixAt), msix);
    EXPECT_EQ(Register(kGeneral) & 0xC0000010u, 0u);
    EXPECT_EQ(node_->MsiTestResources.MsiXVectorTable, nullptr);
}

// With the function masked in its capability no message goes: the slot
// keeps the test's filling and the first vector fails.
TEST_F(InterruptTests, ASlotStillHoldingTheFillingFailsTheVector) {
    Open(kQ352);
    const std::vector<uint32_t> system = SetSystemTable();
    Function().config[kMsixAt + 3] |= 0x40;  // function mask
    const uint32_t msix = Config(kMsixAt);
    EXPECT_EQ(DaktTestAdapterMsiXInterrupts(node_), kInterruptFailed);
    EXPECT_TRUE(Logged(" MSI-X Interrupt Test: Failed. Message Received/Expected 55555555/FFFFFFFE\n"));
    EXPECT_TRUE(Logged(" MSIx Table[0] DWORD2 = 0xfffffffe\n"));
    EXPECT_FALSE(Logged("Message Received/Expected FFFFFFFD")) << "the test stops at the first vector";
    EXPECT_TRUE(Logged("Vectors test 0 out of 16."));
    EXPECT_EQ(Table(), system);
    EXPECT_EQ(Config(kMsixAt), msix);
}

TEST_F(InterruptTests, TheQ351DeliversEveryVectorThenAutoClears) {
    Open(kQ351);
    const std::vector<uint32_t> system = SetSystemTable();
    EXPECT_EQ(DaktTestAdapterMsiXInterrupts(node_), VEK_SUCCESS) << Log();
    EXPECT_TRUE(Logged(" MSI-X Interrupt Test: Pass 15, Read EICR: 0x800 = 0x8000\n"));
    EXPECT_TRUE(Logged("Starting auto-clear test\n"));
    EXPECT_EQ(Table(), system);
    for (uint32_t v = 0; v < kVectors; ++v) EXPECT_EQ(Model().Peek(0x900 + 4 * v), 0u);

    // A cause that stays set is not cleared by its message.
    Open(kQ351, "stuck-high=0x800:0x4");
    EXPECT_EQ(DaktTestAdapterMsiXInterrupts(node_), kInterruptFailed);
    EXPECT_TRUE(Logged("MSI-X Interrupt Test:  Failed Auto-Clear test."));
    EXPECT_TRUE(Logged("Vectors test 16 out of 16. InterruptRegister = 0x00000004 (should be 0)."));
}

// The Q351 test puts the system's table back entry by entry, control word
// first, and gives the table 1 us after each word as it did when it
// programmed it.
TEST_F(InterruptTests, TheQ351RestoresEachTableWordWithItsMicrosecond) {
    Open(kQ351);
    SetSystemTable();
    struct TableWrite {
        uint64_t offset;
        uint64_t at_ns;
    };
    std::vector<TableWrite> writes;
    sim::PciBar& table = Function().bars[2];  // msix=2:0:64
    auto previous = table.write;
    ASSERT_TRUE(previous);
    table.write = [&](uint64_t offset, unsigned width, uint64_t value) {
        writes.push_back({offset, Now()});
        previous(offset, width, value);
    };
    EXPECT_EQ(DaktTestAdapterMsiXInterrupts(node_), VEK_SUCCESS) << Log();
    table.write = previous;
    const size_t restore = 4 * kVectors;
    ASSERT_GE(writes.size(), restore);
    const size_t first = writes.size() - restore;
    for (size_t i = first; i < writes.size(); ++i) {
        const uint64_t vector = (i - first) / 4;
        const uint64_t order[4] = {12, 0, 4, 8};  // control, address low, address high, data
        EXPECT_EQ(writes[i].offset, 16 * vector + order[(i - first) % 4]) << i - first;
        if (i + 1 < writes.size()) EXPECT_GE(writes[i + 1].at_ns - writes[i].at_ns, 1000u) << i - first;
    }
}

TEST_F(InterruptTests, WithoutVectorsOrBelowTheQ351TheTestDoesNotApply) {
    OpenLine(SelftestLine(kQ352, "", "caps=0x01,0x05,0x10 msi=64:1"));
    EXPECT_EQ(DaktTestAdapterMsiXInterrupts(node_), kFeatureNotSupported);
    EXPECT_EQ(node_->MsiTestResources.MsiMessagePage, nullptr);

    // A gigabit part's code is below every 10-gigabit one.
    OpenLine(
        "pci 0000:03:00.0 id=8086:10c9 subsystem=8086:0001 class=020000 bar0=mem:0xf0200000:128K "
        "bar2=mem64:0x4fd000000:16K caps=0x01,0x05,0x11,0x10 express model=gigabit msi=64:1 msix=2:0:25 "
        "mac=001b21a00301 checksum\n");
    ASSERT_NE(node_, nullptr);
    EXPECT_EQ(_DaktVarnTestMsiXInterrupts(node_), kFeatureNotSupported);
    EXPECT_FALSE(Logged("Entering 10 Gigabit MSI-X Interrupt Test"));
}

}  // namespace
}  // namespace interrupt_test_cases
}  // namespace tengigabit_selftests
