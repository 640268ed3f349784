// Mapped memory, register access, copies and DMA memory on both roads.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "bus_support.h"
#include "sim_kwmodule.h"
#include "sim_physical.h"
#include "test_support.h"

using namespace bus_support;
using testing_support::ScopedMachine;

namespace {

// The same address as bar0 in kDevice. That BAR is 128K, or 0x20000 bytes, which is the size the
// register test maps.
constexpr uint64_t kBar = 0xFEBC0000;
constexpr const char* kDevice =
    "pci 0000:03:00.0 id=8086:10d3 class=020000 bar0=mem:0xfebc0000:128K bar2=io:0xe000:32\n";

// A register file that records every access and answers reads from a latch
// that writes fill: enough to see that an access reached the device model
// with its offset and width.
struct RegisterModel {
    std::vector<std::tuple<char, uint64_t, unsigned, uint64_t>> accesses;  // ('r'|'w', offset, width, value)
    // Holds the last value written, moved to its place within a 32-bit register: 0xBEEF written at
    // 0x22 is kept as 0xBEEF0000, because 0x22 % 4 is 2.
    uint64_t latch = 0;
    // The two callbacks hold a pointer to this object, so it must stay where it is for as long as
    // the function is accessed.
    void Attach(sim::PciFunction& function) {
        function.bars[0].read = [this](uint64_t offset, unsigned width) {
            // Shifts the addressed byte down and cuts to the width: a 2-byte read at 0x22 turns
            // 0xBEEF0000 into 0xBEEF.
            uint64_t value = (latch >> (8 * (offset % 4))) & (width == 4 ? 0xFFFFFFFFull : (1ull << (8 * width)) - 1);
            accesses.emplace_back('r', offset, width, value);
            return value;
        };
        function.bars[0].write = [this](uint64_t offset, unsigned width, uint64_t value) {
            accesses.emplace_back('w', offset, width, value);
            // Replaces the whole latch and does not merge into it, and there is one latch for the
            // whole BAR. After a byte write of 0x77 a 2-byte read at the same offset therefore
            // gives 0x0077.
            latch = value << (8 * (offset % 4));
        };
    }
};

class MappingBothModes : public testing::TestWithParam<Mode> {
protected:
    void SetUp() override {
        // Both modes get the same device, so a test can expect the same results on either road.
        machine_.emplace(std::string(GetParam() == Mode::KernelModule ? "kw-module installed\n" : "kw-module absent\n") +
                         kDevice);
        Start(GetParam());
        // Attached after Start, so the recorded accesses begin with those of the test itself.
        model_.Attach(Function(M(), "0000:03:00.0"));
    }
    sim::Machine& M() { return **machine_; }
    std::optional<ScopedMachine> machine_;
    RegisterModel model_;
};

INSTANTIATE_TEST_SUITE_P(Modes, MappingBothModes, testing::Values(Mode::KernelModule, Mode::Driverless), ModeName);

}  // namespace

TEST_P(MappingBothModes, MapsWholePagesAndHandsOutTheAddressInside) {
    void* address = nullptr;
    uint32_t size = 16;
    // The address is deliberately not on a page boundary: 0x12345 is page 0x12000 plus 0x345. A
    // mapping starts on a page, so the library maps from 0x12000 and adds 0x345 to what it hands
    // out.
    ASSERT_EQ(VekMmapAddress(&address, 0x12345, &size), 0u);
    const VEK_MAPPING_ENTRY& entry = Global_OsVariables.Mappings[0];
    // The unary plus gives EXPECT_EQ a copy of the value; without it the macro would bind a
    // reference to the field itself.
    EXPECT_EQ(+entry.InUse, 1u);
    EXPECT_EQ(+entry.MappingBase % 4096, 0u);
    EXPECT_EQ(+entry.Address, entry.MappingBase + 0x345);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(address), entry.Address);
    EXPECT_EQ(+entry.PhysicalLow, 0x12000u);
    EXPECT_EQ(+entry.PhysicalHigh, 0u);
    // Measured from the start of the page to the end of the request: 0x345 + 16 = 0x355.
    EXPECT_EQ(+entry.MappedLength, 0x355u);
    EXPECT_EQ(+entry.PageSize, 4096u);
    // Answers with the start of the mapped page, not with the 0x12345 asked for. An address that
    // lies in no mapping gives 0, as the next line shows with a local variable.
    EXPECT_EQ(VekGetPhysicalMemoryAddress(address), 0x12000u);
    EXPECT_EQ(VekGetPhysicalMemoryAddress(&size), 0u);

    // A second mapping takes the next entry; unmapping frees the entry once.
    void* second = nullptr;
    ASSERT_EQ(VekMmapAddress(&second, 0x20000, &size), 0u);
    EXPECT_EQ(Global_OsVariables.Mappings[1].Address, reinterpret_cast<uintptr_t>(second));
    EXPECT_EQ(VekUnmapAddress(address, 0x12345, 16), 0u);
    EXPECT_EQ(Global_OsVariables.Mappings[0].InUse, 0u);
    // The entry is no longer in use, so the same address is now unknown and the call reports 1
    // instead of unmapping twice.
    EXPECT_EQ(VekUnmapAddress(address, 0x12345, 16), 1u);
    EXPECT_EQ(VekUnmapAddress(second, 0x20000, 16), 0u);
    EXPECT_EQ(M().physical->LiveMappings(), 0u);

    // Physical address 0 is refused, and so is a missing place for the result; neither takes an
    // entry.
    EXPECT_EQ(VekMmapAddress(&address, 0, &size), 1u);
    EXPECT_EQ(VekMmapAddress(nullptr, 0x1000, &size), 1u);
}

TEST_P(MappingBothModes, RegistersReachTheDeviceThroughTheMappedWindow) {
    void* mapped = nullptr;
    uint32_t size = 0x20000;
    ASSERT_EQ(VekMmapAddress(&mapped, kBar, &size), 0u);
    auto* registers = static_cast<volatile uint8_t*>(mapped);
    EXPECT_TRUE(VekWriteRegister32(registers + 0x10, 0xDEADBEEF));
    EXPECT_EQ(VekReadRegister32(registers + 0x10), 0xDEADBEEFu);
    // Offset 0x22 lies in the upper half of a 32-bit register and 0x31 in its second byte, so a
    // narrow access that was widened or moved would show in the record.
    EXPECT_TRUE(VekWriteRegister16(registers + 0x22, 0xBEEF));
    EXPECT_EQ(VekReadRegister16(registers + 0x22), 0xBEEF);
    EXPECT_TRUE(VekWriteRegister8(registers + 0x31, 0x5A));
    EXPECT_EQ(VekReadRegister8(registers + 0x31), 0x5A);
    using Access = std::tuple<char, uint64_t, unsigned, uint64_t>;
    // Exact equality, so a call that touched the device twice or with another width fails. Reading
    // a real register can have side effects, which makes an extra access an error.
    EXPECT_EQ(model_.accesses,
              (std::vector<Access>{{'w', 0x10, 4, 0xDEADBEEF}, {'r', 0x10, 4, 0xDEADBEEF}, {'w', 0x22, 2, 0xBEEF},
                                   {'r', 0x22, 2, 0xBEEF}, {'w', 0x31, 1, 0x5A}, {'r', 0x31, 1, 0x5A}}));

    // A NULL register address is refused without an access.
    model_.accesses.clear();
    // The refusal shows as FALSE for a write and as 0 for a read. A caller cannot tell that 0 from
    // a register that holds zero.
    EXPECT_FALSE(VekWriteRegister32(nullptr, 1));
    EXPECT_EQ(VekReadRegister16(nullptr), 0);
    EXPECT_TRUE(model_.accesses.empty());
    EXPECT_EQ(VekUnmapAddress(mapped, kBar, size), 0u);
}

TEST(Mapping, WithMappingOffTheModuleDoesEveryAccess) {
    ScopedMachine machine(std::string("kw-module installed\n") + kDevice);
    Start(Mode::KernelModule);
    RegisterModel model;
    model.Attach(Function(*machine, "0000:03:00.0"));
    // Switched off after Start, with the module connected: the calls below then have to go through
    // its requests.
    VekDisableMappingToUserSpace();
    EXPECT_FALSE(VekIsMappingToUserSpaceEnabled());

    void* mapped = nullptr;
    uint32_t size = 0x100;
    // Drops the requests made by start-up, so the list compared below starts with the map call.
    machine->module->requests.clear();
    // Starts 0x10 into the BAR, so that the offset the device sees is the sum of this and the
    // register's own.
    ASSERT_EQ(VekMmapAddress(&mapped, kBar + 0x10, &size), 0u);
    auto* registers = static_cast<volatile uint8_t*>(mapped);
    EXPECT_TRUE(VekWriteRegister32(registers + 0x8, 0x01020304));
    EXPECT_EQ(VekReadRegister32(registers + 0x8), 0x01020304u);
    // A byte write followed by a 2-byte read: the upper byte must be zero, since the model
    // replaces its latch on a write.
    EXPECT_TRUE(VekWriteRegister8(registers + 0x8, 0x77));
    EXPECT_EQ(VekReadRegister16(registers + 0x8), 0x0077);
    // The exact address comes back here, 0x10 included, whereas a mapping made in the process
    // answers with the start of its page.
    EXPECT_EQ(VekGetPhysicalMemoryAddress(mapped), kBar + 0x10);
    EXPECT_EQ(VekUnmapAddress(mapped, kBar + 0x10, size), 0u);
    using Request = std::pair<unsigned long, uint32_t>;
    // Seven library calls since the list was cleared and seven requests, in the same order: map,
    // three register accesses and one more, address look-up, unmap.
    EXPECT_EQ(machine->module->requests,
              (std::vector<Request>{{0x801, 25}, {0x801, 21}, {0x801, 15}, {0x801, 19}, {0x801, 14}, {0x801, 37},
                                    {0x801, 26}}));
    // Nothing was mapped into the process.
    EXPECT_EQ(Global_OsVariables.Mappings[0].InUse, 0u);
    // 0x10 from the mapping plus 0x8 from the access.
    EXPECT_EQ(std::get<1>(model.accesses[0]), 0x18u);

    VekEnableMappingToUserSpace();
    EXPECT_TRUE(VekIsMappingToUserSpaceEnabled());
}

TEST(Mapping, WithMappingOffAndNoModuleAccessesAreRefused) {
    ScopedMachine machine(std::string("kw-module absent\n") + kDevice);
    Start(Mode::Driverless);
    VekDisableMappingToUserSpace();
    CaptureDebug(VEK_DEBUG_OS_SPECIFIC);
    void* mapped = nullptr;
    uint32_t size = 16;
    // Ordinary memory of the process stands in for a mapped address. The calls are refused before
    // they reach it.
    uint8_t buffer[16] = {};
    EXPECT_EQ(VekMmapAddress(&mapped, kBar, &size), 0xC86A8022u);
    EXPECT_EQ(VekUnmapAddress(buffer, kBar, size), 0xC86A8019u);
    // Register calls have no status to return, so the refusal shows in FALSE or 0 and in the log
    // line that names the function.
    EXPECT_FALSE(VekWriteRegister16(buffer, 1));
    EXPECT_EQ(VekReadRegister8(buffer), 0);
    EXPECT_EQ(VekGetPhysicalMemoryAddress(buffer), 0u);
    EXPECT_TRUE(Logged(*machine, "VekWriteRegister16: Mapping User Space is disabled, but KW driver was not connected"));
    EXPECT_TRUE(Logged(*machine, "VekReadRegister8: Mapping User Space is disabled, but KW driver was not connected"));
    // Emptied so that the comparison below can demand exactly one line from the copy.
    machine->syslog.clear();
    EXPECT_EQ(VekKtoUMemcpy(buffer, buffer + 8, 4), nullptr);
    EXPECT_EQ(DebugLines(*machine),
              (std::vector<std::string>{
                  "VekKtoUMemcpy: Mapping to user space is disabled, but KW driver is not connected"}));
    EXPECT_EQ(VekKtoKMemcpy(buffer, buffer + 8, 4), nullptr);
    // The copy and fill calls return their destination on success, so null is how they report that
    // nothing was done.
    EXPECT_EQ(VekKMemset(buffer, 0, 4), nullptr);
    EXPECT_EQ(VekUtoKMemcpy(buffer, buffer + 8, 4), nullptr);
    // The buffer belongs to the module, so without one there is nothing to allocate from.
    EXPECT_EQ(_VekAllocateMemoryNonPaged(64, 0, nullptr, __FILE__, __LINE__), nullptr);
    EXPECT_TRUE(Logged(*machine, "VekUtoKMemcpy: KW driver is not connected "));
}

TEST(Mapping, ABarHeldByItsBaseDriverCannotBeMapped) {
    ScopedMachine machine(
        "kw-module absent\n"
        "pci 0000:03:00.0 id=8086:10d3 class=020000 bar0=mem:0xfebc0000:128K driver=hrv if=eth0 owned\n"
        "pci 0000:04:00.0 id=8086:10d3 class=020000 bar0=io:0xe000:32\n");
    Start(Mode::Driverless);
    CaptureDebug(VEK_DEBUG_KERNEL_LEVEL);
    // Starts as a non-null pointer, so the null below must have been written by the failed call.
    void* mapped = &machine;
    uint32_t size = 0x1000;
    EXPECT_EQ(VekMmapAddress(&mapped, kBar, &size), 0xC86A8004u);
    EXPECT_EQ(mapped, nullptr);
    // The failed mapping must not keep its place in the table.
    EXPECT_EQ(Global_OsVariables.Mappings[0].InUse, 0u);
    // The system's own reason is in the log; the status alone does not carry it.
    EXPECT_TRUE(Logged(*machine, "Mmap error: Operation not permitted"));

    VEK_DEVICE device;
    ASSERT_EQ(VekGetDeviceInformation(Location(0, 3, 0, 0), &device), 0u);
    BOOLEAN cannot_map = FALSE;
    // The status says that the check could be made, the flag what it found. Both have to be looked
    // at.
    EXPECT_EQ(_VekOsSpecCheckMemoryResourceMapping(&device, &cannot_map), 0u);
    EXPECT_TRUE(cannot_map);
    // Once the driver lets go, the same device record gives the opposite answer: the check tries
    // the machine's present state, not something kept in the record.
    machine->pci->Unbind(Function(*machine, "0000:03:00.0"));
    EXPECT_EQ(_VekOsSpecCheckMemoryResourceMapping(&device, &cannot_map), 0u);
    EXPECT_FALSE(cannot_map);
    EXPECT_EQ(machine->physical->LiveMappings(), 0u);

    ASSERT_EQ(VekGetDeviceInformation(Location(0, 4, 0, 0), &device), 0u);
    // This function's one BAR is I/O space. With no memory BAR to try, the check itself fails
    // instead of answering that mapping works.
    EXPECT_EQ(_VekOsSpecCheckMemoryResourceMapping(&device, &cannot_map), 0xC86A800Eu);
}

TEST(Mapping, AFullTableRefusesFurtherMappings) {
    ScopedMachine machine("kw-module absent\n");
    Start(Mode::Driverless);
    // Marks the entries as taken by hand, which fills the table without making that many mappings.
    for (VEK_MAPPING_ENTRY& entry : Global_OsVariables.Mappings) entry.InUse = 1;
    void* mapped = nullptr;
    uint32_t size = 16;
    EXPECT_EQ(VekMmapAddress(&mapped, 0x1000, &size), 0xC86A8005u);
    // The refusal leaves no mapping behind that no entry would account for.
    EXPECT_EQ(machine->physical->LiveMappings(), 0u);
    // The table was filled behind the library's back, past the entries a
    // start clears: it is emptied here, as the next test's process has it.
    for (VEK_MAPPING_ENTRY& entry : Global_OsVariables.Mappings) entry.InUse = 0;
}

// A start clears every entry the tables handed out, whichever are still in
// use, and look-ups then find none of them.
TEST(Mapping, StartingAgainZeroesEveryEntryTaken) {
    ScopedMachine machine(std::string("kw-module installed\n") + kDevice);
    Start(Mode::KernelModule);
    VEK_DEVICE_LOCATION location = Location(0, 3, 0, 0);
    VEK_KW_RESOURCE resources[6];
    uint32_t handle = 0;
    // The handle is needed for the per-device allocations below.
    ASSERT_EQ(_VekKwPciMemoryRegions(3, &location, resources, &handle), 0u);
    uint64_t physical = 0;
    void* non_paged[3] = {};
    void* dma[3] = {};
    // Three of each kind are taken in turn, so both tables hold several entries when the first of
    // each is freed.
    for (int i = 0; i < 3; ++i) {
        non_paged[i] = _VekAllocateMemoryNonPaged(4096, 4096, &physical, __FILE__, __LINE__);
        dma[i] = _VekAllocateMemoryNonPagedPci(handle, 4096, 128, &physical, __FILE__, __LINE__);
        ASSERT_NE(non_paged[i], nullptr);
        ASSERT_NE(dma[i], nullptr);
    }
    // A hole below entries still in use.
    _VekFreeMemoryNonPaged(non_paged[0], __FILE__, __LINE__);
    _VekFreeMemoryNonPagedPci(handle, dma[0]);

    // Called directly, with four allocations still live, to do what a start does to the tables.
    _VekOsSpecClearGlobals();
    // Looks at the raw bytes, so a field that is left over fails the test even if InUse is 0.
    auto zero = [](const void* entry, size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(entry);
        return std::all_of(bytes, bytes + size, [](unsigned char byte) { return byte == 0; });
    };
    // Eight is more than the three entries that each allocation table took, so the ones in use,
    // the freed one and untouched ones are covered.
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(zero(&Global_OsVariables.Mappings[i], sizeof(VEK_MAPPING_ENTRY)));
        EXPECT_TRUE(zero(&Global_OsVariables.NonPaged[i], sizeof(VEK_NON_PAGED_ENTRY)));
        EXPECT_TRUE(zero(&Global_OsVariables.DeviceDma[i], sizeof(VEK_DEVICE_DMA_ENTRY)));
    }
    // The exception to the zeroing: 0 is a valid descriptor, so a closed one has to be -1.
    EXPECT_EQ(Global_OsVariables.KwDriverDescriptor, -1);
    // The old pointers serve as keys and are not followed. An entry left behind would still
    // translate them.
    EXPECT_EQ(_VekOsSpecKernelAddressOfNonPaged(non_paged[2]), 0u);
    EXPECT_EQ(VekGetPhysicalMemoryAddress(dma[2]), 0u);
}

// ---------------------------------------------------------------- DMA memory

TEST(DmaMemory, NonPagedMemoryIsTheModulesBufferMappedIntoTheProcess) {
    ScopedMachine machine(std::string("kw-module installed\n") + kDevice);
    Start(Mode::KernelModule);
    uint64_t physical = 0;
    auto* user = static_cast<uint8_t*>(_VekAllocateMemoryNonPaged(8192, 4096, &physical, __FILE__, __LINE__));
    ASSERT_NE(user, nullptr);
    // One buffer in the simulated memory: the process has a view of it and not a second copy.
    ASSERT_EQ(machine->physical->Buffers().size(), 1u);
    EXPECT_EQ(machine->physical->Buffers()[0].physical, physical);
    EXPECT_EQ(physical % 4096, 0u);

    // What the process writes, a device reads at the physical address.
    std::memcpy(user, "ring", 4);
    uint8_t seen[4] = {};
    // Reads the way a device would, by physical address. Seeing the text without any copy call
    // proves that the memory is shared.
    ASSERT_TRUE(machine->physical->ReadBlock(physical, seen, 4));
    EXPECT_EQ(std::memcmp(seen, "ring", 4), 0);

    // Copies into kernel-side memory go through the module; the others are plain.
    uint32_t kernel = _VekOsSpecKernelAddressOfNonPaged(user);
    EXPECT_EQ(kernel, machine->physical->Buffers()[0].kernel_address);
    const char text[] = "descriptor";
    // A kernel address held in a pointer, to be passed on and not followed by the process. Byte 16
    // there is byte 16 of the user view, which is where the text is looked for.
    void* kernel_pointer = reinterpret_cast<void*>(static_cast<uintptr_t>(kernel + 16));
    EXPECT_EQ(VekUtoKMemcpy(kernel_pointer, text, sizeof(text)), kernel_pointer);
    EXPECT_STREQ(reinterpret_cast<char*>(user + 16), "descriptor");
    char back[sizeof(text)] = {};
    // The source is the user view here, not the kernel address. The length counts the closing
    // zero, so the copied text can be compared as a string.
    EXPECT_EQ(VekKtoUMemcpy(back, user + 16, sizeof(text)), back);
    EXPECT_STREQ(back, "descriptor");
    EXPECT_EQ(VekKMemset(user, 0xAB, 4), user);
    EXPECT_EQ(user[3], 0xAB);
    EXPECT_EQ(VekKtoKMemcpy(user + 100, user + 16, 4), user + 100);
    EXPECT_EQ(std::memcmp(user + 100, "desc", 4), 0);
    EXPECT_EQ(VekGetPhysicalMemoryAddress(user), physical);

    _VekFreeMemoryNonPaged(user, __FILE__, __LINE__);
    // One free undoes three things: the module's buffer, the allocation's entry and the mapping's
    // entry.
    EXPECT_TRUE(machine->physical->Buffers().empty());
    EXPECT_EQ(Global_OsVariables.NonPaged[0].InUse, 0u);
    EXPECT_EQ(Global_OsVariables.Mappings[0].InUse, 0u);
    _VekFreeMemoryNonPaged(user, __FILE__, __LINE__);  // unknown now: ignored
    _VekFreeMemoryNonPaged(nullptr, __FILE__, __LINE__);

    // Larger than 128 KB: refused without asking the module.
    machine->module->requests.clear();
    // 0x20001 is 128 KB plus one byte. The empty request list shows that the limit is kept in the
    // library, before the module is involved.
    EXPECT_EQ(_VekAllocateMemoryNonPaged(0x20001, 0, &physical, __FILE__, __LINE__), nullptr);
    EXPECT_TRUE(machine->module->requests.empty());
}

// The copies between user and kernel memory carry the user-side address at
// the width of the process's pointers: cut to 32 bits, a 64-bit address would
// send the module's copy elsewhere in the process. A 32-bit build sends
// three 32-bit fields: source, destination, length.
TEST(DmaMemory, CopyRequestsCarryTheWholeUserAddress) {
    ScopedMachine machine(std::string("kw-module installed\n") + kDevice);
    Start(Mode::KernelModule);
    // What a handler found in its request. The handlers below store it and copy nothing, so the
    // addresses need not lead anywhere.
    struct Seen {
        uint32_t payload_size = 0;
        uint64_t user = 0;
        uint32_t kernel = 0, length = 0;
    } to_user, from_user;
    constexpr bool kWide = sizeof(void*) == 8;
    // Kernel to user: the kernel address comes first, 4 bytes long, then the user address at 4.
    // The length follows it, at 4 + 8 = 12 in a 64-bit process and at 4 + 4 = 8 in a 32-bit one.
    machine->module->SetHandler(0x801, 49, [&](sim::KwRequest& r) {
        to_user = {r.payload_size, kWide ? r.Get<uint64_t>(4) : r.Get<uint32_t>(4), r.Get<uint32_t>(0),
                   r.Get<uint32_t>(kWide ? 12 : 8)};
        return 0;
    });
    // User to kernel: the user address comes first, so the kernel address sits at 8 or 4 and the
    // length at 12 or 8.
    machine->module->SetHandler(0x801, 51, [&](sim::KwRequest& r) {
        from_user = {r.payload_size, kWide ? r.Get<uint64_t>(0) : r.Get<uint32_t>(0), r.Get<uint32_t>(kWide ? 8 : 4),
                     r.Get<uint32_t>(kWide ? 12 : 8)};
        return 0;
    });
    // With mapping off, both copies are sent as requests for the handlers to see.
    VekDisableMappingToUserSpace();
    uint8_t buffer[0x37] = {};
    auto* kernel = reinterpret_cast<void*>(uintptr_t{0x5A6B7C80});
    // The two copies have different lengths, 0x37 and 0x29, so a mix-up of the two requests would
    // not pass.
    VekKtoUMemcpy(buffer, kernel, 0x37);
    VekUtoKMemcpy(kernel, buffer, 0x29);
    // 4 + 8 + 4 bytes with 64-bit pointers, 4 + 4 + 4 with 32-bit ones.
    const uint32_t payload = kWide ? 16u : 12u;
    EXPECT_EQ(to_user.payload_size, payload);
    EXPECT_EQ(to_user.kernel, 0x5A6B7C80u);
    // Compared with the full pointer: had the upper half been dropped, this would differ wherever
    // the buffer lies above 4 GB.
    EXPECT_EQ(to_user.user, reinterpret_cast<uintptr_t>(buffer));
    EXPECT_EQ(to_user.length, 0x37u);
    EXPECT_EQ(from_user.payload_size, payload);
    EXPECT_EQ(from_user.user, reinterpret_cast<uintptr_t>(buffer));
    EXPECT_EQ(from_user.kernel, 0x5A6B7C80u);
    EXPECT_EQ(from_user.length, 0x29u);
}

TEST(DmaMemory, WithMappingOffTheKernelSideAddressIsHandedOut) {
    ScopedMachine machine(std::string("kw-module installed\n") + kDevice);
    Start(Mode::KernelModule);
    VekDisableMappingToUserSpace();
    uint64_t physical = 0;
    void* kernel = _VekAllocateMemoryNonPaged(256, 0, &physical, __FILE__, __LINE__);
    ASSERT_NE(kernel, nullptr);
    // There is no user view in this mode. The pointer is an address for the library's copy and
    // fill calls, and the process must not follow it.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(kernel), machine->physical->Buffers()[0].kernel_address);
    EXPECT_EQ(VekGetPhysicalMemoryAddress(kernel), physical);
    EXPECT_EQ(VekKMemset(kernel, 0x11, 8), kernel);
    uint8_t copy[8] = {};
    EXPECT_EQ(VekKtoUMemcpy(copy, kernel, 8), copy);
    EXPECT_EQ(copy[7], 0x11);
    // The sum is plain address arithmetic; both places are reached on the kernel's side.
    EXPECT_EQ(VekKtoKMemcpy(static_cast<uint8_t*>(kernel) + 64, kernel, 8), static_cast<uint8_t*>(kernel) + 64);
    // Checked through physical memory, since the process has no view of the buffer: byte 64 now
    // holds the first of the eight bytes set to 0x11.
    EXPECT_EQ(machine->physical->Read(physical + 64, 1), 0x11u);
    _VekFreeMemoryNonPaged(kernel, __FILE__, __LINE__);
    EXPECT_TRUE(machine->physical->Buffers().empty());
    EXPECT_EQ(Global_OsVariables.NonPaged[0].InUse, 0u);
}

TEST(DmaMemory, DeviceMemoryThroughTheDeviceHandle) {
    ScopedMachine machine(std::string("kw-module installed\n") + kDevice);
    Start(Mode::KernelModule);
    CaptureDebug(VEK_DEBUG_OS_SPECIFIC);
    VEK_DEVICE_LOCATION location = Location(0, 3, 0, 0);
    // Six places, as many as a PCI function has BARs.
    VEK_KW_RESOURCE resources[6];
    uint32_t handle = 0;
    ASSERT_EQ(_VekKwPciMemoryRegions(3, &location, resources, &handle), 0u);
    ASSERT_NE(handle, 0u);

    uint64_t physical = 0;
    void* user = _VekAllocateMemoryNonPagedPci(handle, 4096, 128, &physical, __FILE__, __LINE__);
    ASSERT_NE(user, nullptr);
    // A reference, so the fields are read from the table as they are now. The first allocation
    // takes the first entry.
    const VEK_DEVICE_DMA_ENTRY& entry = Global_OsVariables.DeviceDma[0];
    EXPECT_NE(+entry.InUse, 0u);
    EXPECT_EQ(+entry.UserAddress, reinterpret_cast<uintptr_t>(user));
    EXPECT_EQ(+entry.KernelAddress, machine->physical->Buffers()[0].kernel_address);
    // The upper half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    EXPECT_EQ(uint64_t(entry.PhysicalHigh) << 32 | entry.PhysicalLow, physical);
    EXPECT_EQ(+entry.Size, 4096u);
    // The module ties the buffer to the device, which is why the free call below takes the handle
    // again.
    EXPECT_EQ(machine->physical->Buffers()[0].device_handle, handle);
    _VekFreeMemoryNonPagedPci(handle, user);
    EXPECT_EQ(Global_OsVariables.DeviceDma[0].InUse, 0u);
    EXPECT_TRUE(machine->physical->Buffers().empty());
    EXPECT_EQ(machine->physical->LiveMappings(), 0u);

    // A mapping that fails gives the memory back and says so.
    machine->fail_next["Mmap:/dev/vek"] = ENOMEM;
    // A non-zero start value, so that the 0 below shows the failed call clearing the result and
    // not leaving a stale address behind.
    physical = 1;
    EXPECT_EQ(_VekAllocateMemoryNonPagedPci(handle, 4096, 0, &physical, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(physical, 0u);
    // The module had already given the memory when the mapping failed, so the error path has to
    // hand it back and release the entry too.
    EXPECT_TRUE(machine->physical->Buffers().empty());
    EXPECT_EQ(Global_OsVariables.DeviceDma[0].InUse, 0u);
    EXPECT_TRUE(Logged(*machine, "_VekAllocateMemoryNonPagedPci: Mapping address 0x"));

    // Allocated and freed with mapping off: the kernel-side address is handed
    // out, and the free asks the module to unmap it, then frees the memory.
    VekDisableMappingToUserSpace();
    void* kernel = _VekAllocateMemoryNonPagedPci(handle, 4096, 128, &physical, __FILE__, __LINE__);
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(kernel), machine->physical->Buffers()[0].kernel_address);
    // Leaves only the requests made by the free call, so that their order can be compared.
    machine->module->requests.clear();
    _VekFreeMemoryNonPagedPci(handle, kernel);
    EXPECT_EQ(machine->module->requests,
              (std::vector<std::pair<unsigned long, uint32_t>>{{sim::kw::kGeneral, sim::kw::kUnmapAddress},
                                                                {sim::kw::kDevice, sim::kw::kFreeDeviceDma}}));
    EXPECT_TRUE(machine->physical->Buffers().empty());
    EXPECT_EQ(Global_OsVariables.DeviceDma[0].InUse, 0u);
    VekEnableMappingToUserSpace();

    // Too large, or an unknown handle: nothing.
    machine->module->requests.clear();
    EXPECT_EQ(_VekAllocateMemoryNonPagedPci(handle, 0x20001, 0, &physical, __FILE__, __LINE__), nullptr);
    // As with the general allocation, the size limit is checked before a request is made.
    EXPECT_TRUE(machine->module->requests.empty());
    // A small, valid size, so the unknown handle is the one reason for the refusal.
    EXPECT_EQ(_VekAllocateMemoryNonPagedPci(handle + 1, 64, 0, &physical, __FILE__, __LINE__), nullptr);
}

// Plain RAM reads zero in every new mapping, whatever an earlier mapping of
// the same or another address wrote (a stale root-pointer signature would
// make a firmware-table scan find a table that is not there).
TEST(PhysicalRam, EveryNewMappingReadsZero) {
    ScopedMachine machine("kw-module absent\n");
    // The same address twice finds content kept by address; the third, a different one, finds
    // content left in reused process memory.
    for (uint64_t address : {0xE0000ull, 0xE0000ull, 0xF1000ull}) {
        int error = 0;
        auto* bytes = static_cast<uint8_t*>(machine->physical->Map(address, 4096, PROT_READ | PROT_WRITE, &error));
        ASSERT_NE(bytes, nullptr) << error;
        EXPECT_EQ(std::count(bytes, bytes + 4096, 0), 4096) << std::hex << address;
        // Dirties the page before it is unmapped. Without this the next round would read zero
        // whether or not new mappings are cleared.
        std::memset(bytes, 0xA5, 4096);
        EXPECT_EQ(machine->physical->Unmap(bytes, 4096), 0);
    }
    EXPECT_EQ(machine->physical->LiveMappings(), 0u);
}

// The device side's accesses find their decoder by address: the first
// function in bus order where two overlap, a BAR where software moved it, a
// decoded range while the function has it, and nothing once it is gone.
TEST(PhysicalDecoders, AccessesFollowEveryChangeOfWhatDecodesAnAddress) {
    ScopedMachine machine(std::string("kw-module installed\n") + kDevice +
                          "pci 0000:04:00.0 id=8086:10d3 class=020000 bar0=mem:0xfebe0000:64K\n");
    sim::PhysicalSpace& memory = *machine->physical;
    sim::PciFunction& first = Function(*machine, "0000:03:00.0");
    sim::PciFunction& second = Function(*machine, "0000:04:00.0");
    // The two functions answer with different bases plus the offset, so a value shows both who
    // answered and where: 0x1110 is the first function at 0x10, 0x2224 the second at 0x24.
    first.bars[0].read = [](uint64_t offset, unsigned) -> uint64_t { return 0x1100 + offset; };
    second.bars[0].read = [](uint64_t offset, unsigned) -> uint64_t { return 0x2200 + offset; };
    EXPECT_EQ(memory.Read(kBar + 0x10, 4), 0x1110u);
    EXPECT_EQ(memory.Read(0xFEBE0024, 4), 0x2224u);
    // Software moves the second BAR over the first's upper half: the first
    // function, earlier on the bus, answers there, and the old place is empty.
    second.WriteConfig(0x10, 4, 0xFEBD0000u);
    // Offset 0x10024 in the first BAR, which begins at 0xFEBC0000 and is 0x20000 long, so it
    // covers the second's new place.
    EXPECT_EQ(memory.Read(0xFEBD0024, 4), 0x1100u + 0x10024u);
    // All ones is what a PCI read returns when nothing decodes the address.
    EXPECT_EQ(memory.Read(0xFEBE0024, 4), 0xFFFFFFFFu);
    second.WriteConfig(0x10, 4, 0xFEC40000u);
    EXPECT_EQ(memory.Read(0xFEC40008, 4), 0x2208u);
    // A decoded range answers while the function has it.
    sim::PciFunction::DecodedRange range;
    range.base = 0xFED00000;
    range.length = 0x1000;
    range.read = [](uint64_t offset, unsigned) -> uint64_t { return 0x3300 + offset; };
    first.decoded_ranges.push_back(range);
    // The list was changed directly, so the memory model has to be told before the next access.
    // The BAR moves above went through WriteConfig and needed no such call here.
    sim::NoteMemoryDecodersChanged();
    EXPECT_EQ(memory.Read(0xFED00010, 4), 0x3310u);
    first.decoded_ranges.clear();
    sim::NoteMemoryDecodersChanged();
    EXPECT_EQ(memory.Read(0xFED00010, 4), 0xFFFFFFFFu);
    machine->pci->Remove(sim::PciAddress{0, 4, 0, 0});
    // Removing the function is enough by itself: the address it answered a moment ago now reads as
    // empty.
    EXPECT_EQ(memory.Read(0xFEC40008, 4), 0xFFFFFFFFu);
}
