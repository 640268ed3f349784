// The interrupt tests' pieces over gigabit adapters: MSI and MSI-X switched
// and given back in configuration space, the MSI-X table pointed at the
// node's slots and restored, causes fired through the cause-set register
// with their messages caught in memory; and the messages a switch host
// sends through the table behind its MSI-X BAR.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devices/msix_table.h"
#include "hwtests_fixture.h"
#include "sim_machine.h"
#include "sim_physical.h"

namespace hwtests {
namespace interrupt_cases {
namespace {

// Runs the interrupt test routines on a simulated adapter and compares what they leave in
// configuration space, the MSI-X table and host memory with what was there before. A test boots a
// machine, which also allocates the message buffers, plants recognizable values, calls a routine,
// then checks registers, message slots and log lines. The node and its simulated function are
// shared state, so a test that needs another adapter boots again before it takes its baselines.
// The last test stands outside the fixture and calls the simulator's message sender directly on a
// switch-host function.
constexpr uint32_t kCause = 0xC0;
constexpr uint32_t kCauseSet = 0xC8;
constexpr uint32_t kMaskSet = 0xD0;
constexpr uint32_t kMaskClear = 0xD8;
constexpr unsigned kMsiAt = 0x48;   // after power management
constexpr unsigned kMsixAt = 0x60;  // after power management and MSI

// A server-class part with MSI and, behind its 64-bit BAR 2, an MSI-X table
// as long as the part's vector mask (25 vectors).
std::string MsixAdapter(const std::string& msi = "msi=64:1") {
    // The order in caps decides where the capabilities land: power management, MSI, MSI-X, then
    // PCI Express. kMsiAt and kMsixAt depend on it, so reordering the list or resizing the MSI
    // capability moves them.
    return "pci 0000:02:00.0 id=8086:10c9 subsystem=8086:0001 class=020000 bar0=mem:0xf0200000:128K "
           "bar2=mem64:0x4fd000000:16K caps=0x01,0x05,0x11,0x10 express model=gigabit " +
           msi + " msix=2:0:25\n";
}

class Interrupts : public HwTest {
protected:
    // Hides the base Boot so that a machine started in mid-test gets its message buffers too. A
    // failing ASSERT here returns from Boot alone; the calling test body goes on.
    void Boot(const std::string& description) {
        HwTest::Boot(description);
        DaktAllocateMsiTestResources(node_);
        ASSERT_NE(Resources().MsiMessagePage, nullptr);
    }
    void SetUp() override { Boot(GigabitAdapter("family=q311 checksum msi=64:1")); }

    DAKT_MSI_TEST_RESOURCES& Resources() { return node_->MsiTestResources; }
    // Looked up again at each call, so a test that boots twice does not hold a reference into the
    // first machine.
    sim::PciFunction& Function() { return *Machine().pci->Find(0, 2, 0, 0); }
    uint32_t Config(unsigned offset) { return Function().ReadConfig(offset, 4); }
    // Stores the value byte by byte in the config array, lowest byte first, instead of going
    // through WriteConfig. 0xFEE0A5C4 ends up as C4 A5 E0 FE.
    void PutConfig(unsigned offset, uint32_t value) {
        for (unsigned i = 0; i < 4; ++i) Function().config[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    // The system's own message address and data in the MSI capability,
    // which the test must give back.
    void SetSystemMessage() {
        // In the 64-bit MSI layout the low address is at +4, the high address at +8 and the data
        // at +12. Three different values make a swapped or skipped restore visible.
        PutConfig(kMsiAt + 4, 0xFEE0A5C4u);
        PutConfig(kMsiAt + 8, 0x00000017u);
        PutConfig(kMsiAt + 12, 0x000041B6u);
    }
    // Four dwords: the header with message control in its upper half, both address halves and the
    // data. Comparing them before and after a run covers the enable bit as well as the message.
    std::vector<uint32_t> MsiCapability() {
        return {Config(kMsiAt), Config(kMsiAt + 4), Config(kMsiAt + 8), Config(kMsiAt + 12)};
    }
    // MSI message data is 16 bits wide, so two bytes are read here, against four for an MSI-X
    // slot.
    uint16_t MsiSlot() {
        uint16_t value = 0;
        std::memcpy(&value, Resources().MsiMessagePage, sizeof(value));
        return value;
    }
    uint32_t VectorSlot(uint32_t vector) {
        uint32_t value = 0;
        std::memcpy(&value, Resources().MsiXVectorTable[vector].VirtualAddress, sizeof(value));
        return value;
    }
    // The index counts dwords, not entries. Entry v starts at 4 * v and holds address low, address
    // high, data and vector control, so index 3 is vector 0's mask word.
    uint32_t TableWord(uint32_t index) {
        uint32_t value = 0;
        EXPECT_EQ(VekReadMsixMemory32(node_->AdapterHandle, index, &value), VEK_SUCCESS);
        return value;
    }
    // Searches the device's access log, so log_accesses has to be switched on before the routine
    // under test runs.
    bool CauseSetWritten() {
        for (const auto& access : Device().accesses) {
            if (access.write && access.offset == kCauseSet) return true;
        }
        return false;
    }
};

TEST_F(Interrupts, WithoutMsiXOnlyMsiIsSwitchedAndRestored) {
    ASSERT_EQ(Resources().MsiXCapabilityOffset, 0u);
    ASSERT_EQ(Resources().MsiCapabilityOffset, kMsiAt);
    const uint32_t original = Config(kMsiAt);
    // Message control is the upper half of this dword, so its enable bit 0 shows up as 0x10000. It
    // must start clear, or the enable below would change nothing.
    ASSERT_EQ(original & 0x10000u, 0u);
    Function().config_writes.clear();
    // Both save words start with junk: the MSI one must be overwritten with the original, while
    // the MSI-X one must keep its junk because this part has no such capability.
    uint32_t saved_msi = 0x5E6F7A8Bu;
    uint32_t saved_msix = 0x1C2D3E4Fu;
    // The second argument picks MSI (1) or MSI-X (0); the third switches and saves (1) or restores
    // from the saved words (0).
    EXPECT_EQ(_DaktSetMsiInterruptMode(node_, 1, 1, &saved_msi, &saved_msix), VEK_SUCCESS);
    EXPECT_EQ(saved_msi, original);
    EXPECT_EQ(saved_msix, 0x1C2D3E4Fu);
    EXPECT_EQ(Config(kMsiAt), original | 0x10000u);
    EXPECT_EQ(_DaktSetMsiInterruptMode(node_, 1, 0, &saved_msi, &saved_msix), VEK_SUCCESS);
    EXPECT_EQ(Config(kMsiAt), original);
    // One write for the enable and one for the restore: a retry or a stray write elsewhere in
    // configuration space would fail here.
    ASSERT_EQ(Function().config_writes.size(), 2u);
    for (const auto& write : Function().config_writes) EXPECT_EQ(write.offset, kMsiAt);
    EXPECT_TRUE(Logged(" Enabled MSI in PCI Express\n"));
    EXPECT_TRUE(Logged(" Restored original MSI in PCI Express\n"));
    EXPECT_FALSE(Logged("MSIx"));
}

// Each mode switches the other off first; restoring gives both words back.
TEST_F(Interrupts, BothCapabilitiesSwitchEitherWayAndComeBack) {
    Boot(MsixAdapter());
    ASSERT_EQ(Resources().MsiXCapabilityOffset, kMsixAt);
    // MSI-X enable is bit 15 of message control, hence bit 31 of the capability's first dword.
    PutConfig(kMsixAt, Config(kMsixAt) | 0x80000000u);  // the system runs on MSI-X
    const uint32_t msi = Config(kMsiAt);
    const uint32_t msix = Config(kMsixAt);
    uint32_t saved_msi = 0;
    uint32_t saved_msix = 0;
    _DaktSetMsiInterruptMode(node_, 1, 1, &saved_msi, &saved_msix);
    EXPECT_EQ(Config(kMsixAt), msix & ~0x80000000u);
    EXPECT_EQ(Config(kMsiAt), msi | 0x10000u);
    EXPECT_EQ(saved_msix, msix);
    EXPECT_EQ(saved_msi, msi);
    _DaktSetMsiInterruptMode(node_, 1, 0, &saved_msi, &saved_msix);
    EXPECT_EQ(Config(kMsixAt), msix);
    EXPECT_EQ(Config(kMsiAt), msi);

    // The opposite starting state, with MSI on and MSI-X off. The next call refills both saved
    // words, so the restore must lead back to this state and not to the first one.
    PutConfig(kMsixAt, msix & ~0x80000000u);
    PutConfig(kMsiAt, msi | 0x10000u);  // now on MSI
    _DaktSetMsiInterruptMode(node_, 0, 1, &saved_msi, &saved_msix);
    EXPECT_EQ(Config(kMsiAt), msi);
    EXPECT_EQ(Config(kMsixAt), msix);
    _DaktSetMsiInterruptMode(node_, 0, 0, &saved_msi, &saved_msix);
    EXPECT_EQ(Config(kMsiAt), msi | 0x10000u);
    EXPECT_EQ(Config(kMsixAt), msix & ~0x80000000u);
    for (const char* line : {" Disabled MSIx in PCI Express\n", " Enabled MSI in PCI Express\n",
                             " Disabled MSI in PCI Express\n", " Enabled MSIx in PCI Express\n",
                             " Restored original MSIx in PCI Express\n", " Restored original MSI in PCI Express\n"}) {
        EXPECT_TRUE(Logged(line)) << line;
    }
}

TEST_F(Interrupts, AnEnableThatNeverSticksIsWrittenFiveTimesTenMillisecondsApart) {
    Boot(GigabitAdapter("family=q311 checksum msi=64:1:enable-fails"));
    std::vector<uint64_t> written_at;
    auto previous = Function().config_write;
    // Wraps the hook already installed, which may be what keeps the enable bit from sticking, and
    // passes its answer on. The copy in previous is needed because the assignment replaces the
    // original, and it is tested first since calling an empty std::function throws.
    Function().config_write = [&, previous](unsigned offset, unsigned width, uint32_t value) {
        if (offset == kMsiAt) written_at.push_back(NowUs());
        return previous && previous(offset, width, value);
    };
    uint32_t saved_msi = 0;
    _DaktSetMsiInterruptMode(node_, 1, 1, &saved_msi, nullptr);
    ASSERT_EQ(written_at.size(), 5u);
    // Five writes leave four gaps. Each must last at least 10,000 us, and the upper bound allows
    // 500 us on top for the work between two tries.
    for (size_t i = 1; i < written_at.size(); ++i) {
        EXPECT_GE(written_at[i] - written_at[i - 1], 10000u) << i;
        EXPECT_LT(written_at[i] - written_at[i - 1], 10500u) << i;
    }
    EXPECT_EQ(Config(kMsiAt) & 0x10000u, 0u);
    EXPECT_TRUE(Logged(" MsgControl word didnt write line 2 attempt 0, trying again\n"));
    EXPECT_TRUE(Logged(" MsgControl word didnt write line 2 attempt 4, trying again\n"));
    EXPECT_FALSE(Logged("attempt 5"));
    // The procedure goes on after the last try.
    EXPECT_TRUE(Logged(" Enabled MSI in PCI Express\n"));
}

TEST_F(Interrupts, EachSelectedCauseFiresAndItsMessageArrives) {
    SetSystemMessage();
    const std::vector<uint32_t> before = MsiCapability();
    uint8_t causes[32] = {};
    // The array is indexed by cause bit, so these select the masks 0x1, 0x4 and 0x80. The log
    // prints the mask and not the index: pass 2 reports bit 4, and pass 7 reads back hexadecimal
    // 80.
    causes[0] = causes[2] = causes[7] = 1;
    // Fills the slot with 6D6D so that the BEEF found later must have been written during the run.
    std::memset(Resources().MsiMessagePage, 0x6D, 2);
    // The mask-clear register goes before the mask-set register. Both are plain 32-bit offsets, so
    // the compiler would not notice a swap.
    EXPECT_EQ(_DaktGenericTestPcieMsiInterrupt(node_, kCause, kCauseSet, kMaskClear, kMaskSet, causes), VEK_SUCCESS)
        << Log();
    EXPECT_EQ(MsiSlot(), 0xBEEFu);  // the last cause's message
    EXPECT_TRUE(Logged("Entering Generic PCI-E MSI Interrupt Test\n"));
    EXPECT_TRUE(Logged(" MSI Interrupt Test: Pass 2, Setting ICS for bit 4\n"));
    EXPECT_TRUE(Logged(" MSI Interrupt Test: Pass 2, Read ICR: 4\n"));
    EXPECT_TRUE(Logged(" MSI Interrupt Test: Pass 7, Read ICR: 80\n"));
    EXPECT_FALSE(Logged("Pass 1,"));
    EXPECT_EQ(MsiCapability(), before);
    EXPECT_EQ(Device().Peek(0xD0), 0u) << "every cause masked again";
}

TEST_F(Interrupts, NoCauseSelectedPassesWithoutFiringAndStillRestores) {
    SetSystemMessage();
    const std::vector<uint32_t> before = MsiCapability();
    const uint8_t causes[32] = {};
    // Switched on just before the call, so that the log covers the routine's own accesses.
    Device().log_accesses = true;
    EXPECT_EQ(_DaktGenericTestPcieMsiInterrupt(node_, kCause, kCauseSet, kMaskClear, kMaskSet, causes), VEK_SUCCESS);
    EXPECT_FALSE(CauseSetWritten());
    EXPECT_TRUE(Logged(" Enabled MSI in PCI Express\n"));
    EXPECT_TRUE(Logged(" Restored original MSI in PCI Express\n"));
    EXPECT_EQ(MsiCapability(), before);
}

TEST_F(Interrupts, ACauseWithoutItsMessageFailsWithTheConfigurationRestored) {
    uint8_t causes[32] = {};
    causes[3] = causes[9] = 1;
    // The message never comes when the enable bit does not stick.
    Boot(GigabitAdapter("family=q311 checksum msi=64:1:enable-fails"));
    // Has to follow Boot, since the new machine starts with its own capability contents; the
    // baseline is taken after that.
    SetSystemMessage();
    std::vector<uint32_t> before = MsiCapability();
    // Cause 3 already fails for want of its message, which ends the run: cause 9 is selected too
    // but gets no pass.
    EXPECT_EQ(_DaktGenericTestPcieMsiInterrupt(node_, kCause, kCauseSet, kMaskClear, kMaskSet, causes),
              DAKT_INTERRUPT_TEST_FAILED);
    EXPECT_TRUE(Logged(" MSI Interrupt Test: Pass 3, Read ICR: 8\n"));
    EXPECT_TRUE(Logged(" MSI Interrupt Test: Failed. Message Received/Expected 0000/BEEF\n"));
    EXPECT_FALSE(Logged("Pass 9,"));
    EXPECT_EQ(Device().Peek(0xD0), 0u);
    EXPECT_EQ(MsiCapability(), before);

    // A cause that never latches fails before the message is looked at.
    Boot(GigabitAdapter("family=q311 checksum msi=64:1"));
    SetSystemMessage();
    before = MsiCapability();
    // Bit 9 of the cause register now reads as zero. Cause 3 still latches as 8 and gets its
    // message, so the failure comes at cause 9, logged as the decimal mask 1 << 9 = 512.
    Device().faults.stuck_low[kCause] = 0x200u;
    EXPECT_EQ(_DaktGenericTestPcieMsiInterrupt(node_, kCause, kCauseSet, kMaskClear, kMaskSet, causes),
              DAKT_INTERRUPT_TEST_FAILED);
    EXPECT_TRUE(Logged(" MSI Interrupt Test: Pass 3, Read ICR: 8\n"));
    EXPECT_TRUE(Logged(" MSI Interrupt Test: Failed. The ICR did not respond to the ICS trigger for bit 512\n"));
    EXPECT_FALSE(Logged("Message Received"));
    EXPECT_EQ(MsiCapability(), before);
}

TEST_F(Interrupts, TheMsiXTableIsPointedAtTheSlotsAndGivenBack) {
    Boot(MsixAdapter());
    const uint32_t vectors = Resources().MsiXVectorCount;
    ASSERT_EQ(vectors, 25u);
    // The system's entries: every word distinct, odd vectors masked.
    std::vector<uint32_t> original(4 * vectors);
    for (uint32_t v = 0; v < vectors; ++v) {
        // For vector 3 the four words are 0xFEE01030, 0x0A000003, 0x00B40303 and 1, so an entry
        // saved or restored at the wrong index is noticed.
        original[4 * v] = 0xFEE01000u + 0x10u * v;
        original[4 * v + 1] = 0x0A000000u + v;
        original[4 * v + 2] = 0x00B40000u + 0x101u * v;
        original[4 * v + 3] = v % 2;
        for (uint32_t w = 0; w < 4; ++w) {
            ASSERT_EQ(VekWriteMsixMemory32(node_->AdapterHandle, 4 * v + w, original[4 * v + w]), VEK_SUCCESS);
        }
        // Nonzero filler in the slots, so the zeros expected later show that programming clears
        // them.
        std::memset(Resources().MsiXVectorTable[v].VirtualAddress, 0x5C, 4);
    }
    std::vector<DAKT_MSIX_TABLE_ENTRY> saved(vectors);
    std::memset(saved.data(), 0xE7, saved.size() * sizeof(saved[0]));
    // A last argument of 1 saves the current table into the array and then points it at the slots;
    // 0 writes the saved entries back.
    _DaktProgramMsiXTableForTest(node_, saved.data(), 1);
    for (uint32_t v = 0; v < vectors; ++v) {
        const DAKT_MSI_VECTOR_ENTRY& slot = Resources().MsiXVectorTable[v];
        EXPECT_EQ(saved[v].MessageAddressLow, original[4 * v]);
        EXPECT_EQ(saved[v].MessageAddressHigh, original[4 * v + 1]);
        EXPECT_EQ(saved[v].MessageData, original[4 * v + 2]);
        EXPECT_EQ(saved[v].VectorControl, original[4 * v + 3]);
        EXPECT_EQ(TableWord(4 * v), static_cast<uint32_t>(slot.PhysicalAddress));
        EXPECT_EQ(TableWord(4 * v + 1), static_cast<uint32_t>(slot.PhysicalAddress >> 32));
        // Each vector's data has just its own bit clear: 0xFFFFFFFE for vector 0, 0xFEFFFFFF for
        // vector 24. With 25 vectors the shift stays below 32.
        EXPECT_EQ(TableWord(4 * v + 2), ~(1u << v));
        EXPECT_EQ(TableWord(4 * v + 3), 0u);
        EXPECT_EQ(VectorSlot(v), 0u) << v;
    }

    // In MSI-X mode a cause reaches vector 0's slot; masked, it is lost.
    uint32_t saved_msi = 0;
    uint32_t saved_msix = 0;
    _DaktSetMsiInterruptMode(node_, 0, 1, &saved_msi, &saved_msix);
    // Cause bit 4 is unmasked first, so that setting it through kCauseSet raises an interrupt.
    VekWriteMacRegister32(node_->AdapterHandle, kMaskSet, 0x10u);
    VekWriteMacRegister32(node_->AdapterHandle, kCauseSet, 0x10u);
    EXPECT_EQ(VectorSlot(0), 0xFFFFFFFEu);
    EXPECT_EQ(VectorSlot(1), 0u);
    // Emptied so that a second message would show; the old value would look just like a new
    // delivery.
    std::memset(Resources().MsiXVectorTable[0].VirtualAddress, 0, 4);
    // Dword 3 is vector 0's control word, and its bit 0 masks the vector.
    VekWriteMsixMemory32(node_->AdapterHandle, 3, 1);
    VekWriteMacRegister32(node_->AdapterHandle, kCauseSet, 0x10u);
    EXPECT_EQ(VectorSlot(0), 0u);
    _DaktSetMsiInterruptMode(node_, 0, 0, &saved_msi, &saved_msix);

    _DaktProgramMsiXTableForTest(node_, saved.data(), 0);
    // Covers word 3 as well, which was set to 1 above and must return to its original 0.
    for (uint32_t i = 0; i < 4 * vectors; ++i) EXPECT_EQ(TableWord(i), original[i]) << i;
}

TEST_F(Interrupts, NoVectorsLeaveTableSlotsAndSaveAreaAlone) {
    Boot(MsixAdapter());
    ASSERT_GT(Resources().MsiXVectorCount, 0u);
    ASSERT_EQ(VekWriteMsixMemory32(node_->AdapterHandle, 0, 0xFEE0B7C8u), VEK_SUCCESS);
    std::memset(Resources().MsiXVectorTable[0].VirtualAddress, 0x5C, 4);
    // Overrides the count while the table itself stays in place, so untouched entries can still be
    // read back below.
    Resources().MsiXVectorCount = 0;
    DAKT_MSIX_TABLE_ENTRY saved;
    std::memset(&saved, 0xE7, sizeof(saved));
    // Both directions must do nothing: programming may not fill the save area, and restoring may
    // not copy its E7 bytes into the table.
    for (uint8_t program : {1, 0}) {
        _DaktProgramMsiXTableForTest(node_, &saved, program);
        EXPECT_EQ(saved.MessageAddressLow, 0xE7E7E7E7u);
        EXPECT_EQ(TableWord(0), 0xFEE0B7C8u);
        // Vector control still has its reset value, masked; programming would have written 0 here.
        EXPECT_EQ(TableWord(3), 1u);
        EXPECT_EQ(VectorSlot(0), 0x5C5C5C5Cu);
    }
}

// The switch host's table sits behind its own MSI-X BAR; its messages go
// through the shared table model as any model's do.
TEST(InterruptMessages, ASwitchHostVectorWritesItsDataWhileUnmasked) {
    testing_support::ScopedMachine machine(
        "pci 0000:05:00.0 id=8086:15a4 subsystem=8086:0001 class=020000 bar0=mem:0xc0000000:4M "
        "bar1=mem:0xc0400000:8K express model=switch-host msix-vectors=8\n");
    sim::PciFunction& function = *machine->pci->Find(0, 5, 0, 0);
    const unsigned msix = function.FindCapability(0x11);
    ASSERT_NE(msix, 0u);
    sim::PhysicalSpace::DmaBuffer* page = machine->physical->Allocate(4096, 4096, 0);
    ASSERT_NE(page, nullptr);
    std::memset(page->host, 0x3B, 64);
    const uint32_t vector = 5;
    // The slot lies inside the filled 64 bytes, with filler on both sides to reveal a write that
    // is too wide or misplaced.
    const uint64_t slot = page->physical + 0x20;
    // Table entries are 16 bytes long, so vector 5 starts at byte 80 of BAR 1.
    function.WriteBar(1, 16 * vector, 4, static_cast<uint32_t>(slot));
    function.WriteBar(1, 16 * vector + 4, 4, static_cast<uint32_t>(slot >> 32));
    function.WriteBar(1, 16 * vector + 8, 4, 0x9A8B7C6Du);
    auto slot_value = [&] {
        uint32_t value = 0;
        std::memcpy(&value, page->host + 0x20, 4);
        return value;
    };
    struct Case {
        uint32_t vector_control;
        uint16_t message_control;  // beside the table size
        bool sent;
    };
    // The sending case has to stay last. The slot is not refilled between cases, so after a
    // delivery the filler expected by a silent case would be gone.
    const Case cases[] = {
        {0, 0x0000, false},  // MSI-X not enabled
        {1, 0x8000, false},  // the vector masked
        {0, 0xC000, false},  // the function masked
        {0, 0x8000, true},
    };
    for (const Case& c : cases) {
        function.WriteBar(1, 16 * vector + 12, 4, c.vector_control);
        // Message control is the 16-bit word at +2: bit 15 enables MSI-X and bit 14 masks the
        // whole function. The low bits hold the table size minus one, 7 for eight vectors.
        function.WriteConfig(msix + 2, 2, static_cast<uint32_t>(c.message_control | 7));
        EXPECT_EQ(sim::SendInterruptMessage(*machine, function, vector), c.sent) << c.message_control;
        EXPECT_EQ(slot_value(), c.sent ? 0x9A8B7C6Du : 0x3B3B3B3Bu) << c.message_control;
    }
    // A vector past the table sends nothing.
    EXPECT_FALSE(sim::SendInterruptMessage(*machine, function, 8));
    // The bytes on either side of the slot, 0x20 to 0x23, keep their filler, so the message wrote
    // exactly four bytes.
    EXPECT_EQ(page->host[0x1F], 0x3B);
    EXPECT_EQ(page->host[0x24], 0x3B);
}

}  // namespace
}  // namespace interrupt_cases
}  // namespace hwtests
