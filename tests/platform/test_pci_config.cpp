// Configuration space on both roads, device records, substitution and capabilities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bus_support.h"
#include "sim_kwmodule.h"
#include "test_support.h"

using namespace bus_support;
using testing_support::ScopedMachine;

namespace {

// 03:00.0 is a PCI Express function with a capability list (power management
// at 0x40, MSI at 0x48, PCI Express at 0x60) and extended capabilities from
// 0x100; 05:00.0 is a conventional function with a PCI-X capability.
constexpr const char* kDevices =
    "pci 0000:03:00.0 id=8086:10d3 subsystem=8086:a01f rev=02 class=020000 irq=11 "
    "bar0=mem:0xfebc0000:128K bar2=io:0xe01c:4 bar3=mem64:0x2f00000000:16K caps=0x01,0x05,0x10 ext-caps=0x0001,0x0003\n"
    "pci 0000:05:00.0 id=8086:1026 class=020000 caps=0x01,0x07\n";

// Location takes segment, bus, device and function in that order, so this names 0000:03:00.0 of
// kDevices. Its extended bytes are zero, which makes it a plain location rather than a virtual
// function's.
const VEK_DEVICE_LOCATION kExpress = Location(0, 3, 0, 0);
const VEK_DEVICE_LOCATION kConventional = Location(0, 5, 0, 0);

// Fixture for behaviour that both roads share. Each TEST_P on it runs twice, once per Mode, and
// where the roads differ the test body branches on GetParam().
class BothModes : public testing::TestWithParam<Mode> {
protected:
    // The machine must exist before Start, and its first line must agree with the mode:
    // Start(Mode::KernelModule) is paired with "kw-module installed", driverless with "kw-module
    // absent". Both variants then see the same two PCI functions.
    void SetUp() override {
        machine_.emplace(std::string(GetParam() == Mode::KernelModule ? "kw-module installed\n" : "kw-module absent\n") +
                         kDevices);
        Start(GetParam());
    }
    // The first star opens the optional, the second the ScopedMachine inside it. It is valid from
    // SetUp onwards; before that the optional is empty.
    sim::Machine& M() { return **machine_; }
    sim::PciFunction& Express() { return Function(M(), "0000:03:00.0"); }
    // Optional because the description depends on the test parameter, so SetUp builds it. gtest
    // makes a new fixture for each test, so register changes made by one test do not reach the
    // next.
    std::optional<ScopedMachine> machine_;
};

INSTANTIATE_TEST_SUITE_P(Modes, BothModes, testing::Values(Mode::KernelModule, Mode::Driverless), ModeName);

}  // namespace

TEST_P(BothModes, ReadsDwordsHalvesAndTheHeader) {
    uint32_t dword = 0;
    // The second argument is a dword index, not a byte offset. Dword 0 holds the device ID in its
    // upper half and the vendor ID in its lower: 0x10D3 << 16 | 0x8086.
    ASSERT_EQ(VekReadPciConfig32(kExpress, 0, &dword), 0u);
    EXPECT_EQ(dword, 0x10D38086u);
    // Each mask bit keeps one byte and the others read as zero. 0x6 is binary 0110, bytes 1 and 2,
    // so 0x10D38086 becomes 0x00D38000.
    ASSERT_EQ(VekReadPciConfig32Masked(kExpress, 0, 0x6, &dword), 0u);
    EXPECT_EQ(dword, 0x00D38000u);

    // A 16-bit read at an offset that is not a multiple of 4 takes bits 16-31.
    PutDword(Express(), 0x10, 0xAABBCCDD);
    uint16_t half = 0;
    // Offset 0x11 is the telling case: it lies inside the lower half, yet the answer is the upper
    // half 0xAABB. Callers that want bits 0-15 must pass the multiple of 4 itself, as the read at
    // 0x10 does.
    for (uint32_t offset : {0x11u, 0x12u, 0x13u}) {
        ASSERT_EQ(VekReadPciConfig16(kExpress, offset, &half), 0u);
        EXPECT_EQ(half, 0xAABB) << offset;
    }
    ASSERT_EQ(VekReadPciConfig16(kExpress, 0x10, &half), 0u);
    EXPECT_EQ(half, 0xCCDD);

    PCI_DEVICE header;
    // The length counts dwords, so 16 covers the 64-byte standard header.
    ASSERT_EQ(VekReadPciConfigSpace(kExpress, &header, 16), 0u);
    EXPECT_EQ(std::memcmp(&header, Express().config, sizeof(header)), 0);

    // Dword writes reach the function on both roads.
    ASSERT_EQ(VekWritePciConfig32(kExpress, 0x3C / 4, 0x0000010A), 0u);
    // 0x3C / 4 is dword 15, whose lowest byte is the interrupt line. The check stops at that byte
    // because the interrupt pin beside it, at 0x3D, is read-only by the PCI standard.
    EXPECT_EQ(Express().config[0x3C], 0x0A);
    ASSERT_EQ(VekWriteExtendedPciConfig32(kExpress, 0x200 / 4, 0x12345678), 0u);
    EXPECT_EQ(Express().ReadConfig(0x200, 4), 0x12345678u);

    // A masked read beyond the first 256 bytes keeps the bytes its mask names.
    PutDword(Express(), 0x3FC, 0x8899AABB);
    // 0x3FC / 4 is dword 255, beyond the 64 dwords of conventional space. Mask 0x9 keeps bytes 0
    // and 3, turning 0x8899AABB into 0x880000BB; 0x6 below keeps the two middle bytes.
    ASSERT_EQ(VekReadExtendedPciConfig32Masked(kExpress, 0x3FC / 4, 0x9, &dword), 0u);
    EXPECT_EQ(dword, 0x880000BBu);
    ASSERT_EQ(VekReadExtendedPciConfig32Masked(kExpress, 0x3FC / 4, 0x6, &dword), 0u);
    EXPECT_EQ(dword, 0x0099AA00u);
}

TEST_P(BothModes, RefusesBadArgumentsWithoutTouchingTheDevice) {
    // Snapshot of the module's request log. Comparing its size after the calls shows that the
    // arguments are rejected before a request is sent.
    uint64_t requests = M().module->requests.size();
    uint32_t dword = 0;
    uint16_t half = 0;
    // 4100 bytes are 1025 dwords, so even the largest length tried below would fit if the bounds
    // check let it through.
    uint8_t buffer[4100] = {};
    EXPECT_EQ(VekReadPciConfig32(kExpress, 64, &dword), 1u);
    EXPECT_EQ(VekReadPciConfig32(kExpress, 0, nullptr), 1u);
    EXPECT_EQ(VekWritePciConfig32(kExpress, 64, 0), 1u);
    EXPECT_EQ(VekReadPciConfig32Masked(kExpress, 64, 0xF, &dword), 1u);
    EXPECT_EQ(VekWritePciConfig32Masked(kExpress, 64, 0xF, 0), 1u);
    // Units differ between calls: the 32-bit calls take a dword index (limit 64, or 1024 for
    // extended space), while the 8-bit, 16-bit and block calls take a byte offset (limit 256 or
    // 4096). Passing one where the other is expected can stay in range and hit the wrong register.
    EXPECT_EQ(VekReadPciConfig16(kExpress, 256, &half), 1u);
    EXPECT_EQ(VekWritePciConfig16(kExpress, 256, 0), 1u);
    EXPECT_EQ(VekReadPciConfigSpace(kExpress, buffer, 0), 1u);
    EXPECT_EQ(VekReadPciConfigSpace(kExpress, buffer, 65), 1u);
    EXPECT_EQ(VekReadExtendedPciConfig32(kExpress, 1024, &dword), 1u);
    EXPECT_EQ(VekWriteExtendedPciConfig32(kExpress, 1024, 0), 1u);
    EXPECT_EQ(VekWriteExtendedPciConfig32Masked(kExpress, 1024, 0xF, 0), 1u);
    EXPECT_EQ(VekReadExtendedPciConfig32Masked(kExpress, 1024, 0xF, &dword), 1u);
    EXPECT_EQ(VekReadExtendedPciConfig32Masked(kExpress, 0, 0xF, nullptr), 1u);
    EXPECT_EQ(VekWriteExtendedPciConfig8(kExpress, 4096, 0), 1u);
    // Offset 4095 is itself in range, but the second byte of a 16-bit write would fall at 4096.
    // The block calls below are refused for the same reason: 4092 + 5 and 4093 + 4 both end at
    // 4097.
    EXPECT_EQ(VekWriteExtendedPciConfig16(kExpress, 4095, 0), 1u);
    EXPECT_EQ(VekReadExtendedPciConfigBlock(kExpress, 4092, 5, buffer), 1u);
    EXPECT_EQ(VekWriteExtendedPciConfigBlock(kExpress, 4093, 4, buffer), 1u);
    EXPECT_EQ(VekReadExtendedPciConfigSpace(kExpress, buffer, 1025), 1u);
    EXPECT_EQ(VekGetDeviceInformation(kExpress, nullptr), 1u);
    EXPECT_EQ(M().module->requests.size(), requests);
    // The last dword of the 4 KB space is within bounds.
    EXPECT_EQ(VekReadExtendedPciConfig32(kExpress, 1023, &dword), 0u);
}

TEST_P(BothModes, ExtendedBlockTailBytesNeedTheModule) {
    // Copied before the first read, so the comparisons do not depend on the live register array.
    std::vector<uint8_t> expected(Express().config, Express().config + 4096);
    uint8_t buffer[6];
    // The 0xEE fill tells bytes the call left alone from bytes it wrote.
    std::memset(buffer, 0xEE, sizeof(buffer));
    ASSERT_EQ(VekReadExtendedPciConfigBlock(kExpress, 0x100, 6, buffer), 0u);
    EXPECT_EQ(std::memcmp(buffer, &expected[0x100], 4), 0);
    // Six bytes are one whole dword and a tail of two. The module delivers all six; the driverless
    // road fills the whole dword, leaves the tail as the caller had it, and still returns 0.
    // Driverless callers therefore need lengths that are multiples of 4.
    if (GetParam() == Mode::KernelModule) {
        EXPECT_EQ(buffer[4], expected[0x104]);
        EXPECT_EQ(buffer[5], expected[0x105]);
    } else {
        EXPECT_EQ(buffer[4], 0xEE);
        EXPECT_EQ(buffer[5], 0xEE);
    }

    std::vector<uint32_t> space(1024);
    ASSERT_EQ(VekReadExtendedPciConfigSpace(kExpress, space.data(), 1024), 0u);
    EXPECT_EQ(std::memcmp(space.data(), expected.data(), 4096), 0);
}

TEST_P(BothModes, NarrowAndMaskedWritesAreModuleRequests) {
    // The device-specific area above the capabilities is writable.
    PutDword(Express(), 0xA0, 0x11223344);
    PutDword(Express(), 0x300, 0x11223344);
    bool module = GetParam() == Mode::KernelModule;
    // Despite its name this is the status expected in the current mode: 0 through the module,
    // where the writes succeed, and 0xC86A4003 in driverless mode.
    VEK_STATUS refused = module ? 0u : 0xC86A4003u;
    EXPECT_EQ(VekWritePciConfig16(kExpress, 0xA2, 0xBEEF), refused);
    EXPECT_EQ(VekWritePciConfig32Masked(kExpress, 0xA0 / 4, 0x1, 0x000000AA), refused);
    EXPECT_EQ(VekWriteExtendedPciConfig8(kExpress, 0x301, 0x55), refused);
    EXPECT_EQ(VekWriteExtendedPciConfig16(kExpress, 0x302, 0x6677), refused);
    EXPECT_EQ(VekWriteExtendedPciConfig32Masked(kExpress, 0x300 / 4, 0x3, 0xFFFF9988), refused);
    // An empty mask is an argument error (1) in both modes, not a write that does nothing.
    EXPECT_EQ(VekWriteExtendedPciConfig32Masked(kExpress, 0x300 / 4, 0x0, 0), 1u);
    if (module) {
        // The writes add up: 0x11223344 takes 0xBEEF in its upper half, giving 0xBEEF3344, then
        // 0xAA in byte 0.
        EXPECT_EQ(Express().ReadConfig(0xA0, 4), 0xBEEF33AAu);
        // 0x11223344 becomes 0x11225544 after the byte at 0x301, 0x66775544 after the half at
        // 0x302, and 0x66779988 after mask 0x3 replaces the low half.
        EXPECT_EQ(Express().ReadConfig(0x300, 4), 0x66779988u);
        // Other masks write their bytes one by one.
        EXPECT_EQ(VekWriteExtendedPciConfig32Masked(kExpress, 0x300 / 4, 0x5, 0xA1B2C3D4), 0u);
        // Mask 0x5 takes bytes 0 and 2 of 0xA1B2C3D4, that is D4 and B2; bytes 1 and 3 keep 0x99
        // and 0x66.
        EXPECT_EQ(Express().ReadConfig(0x300, 4), 0x66B299D4u);
    } else {
        // A refused write must leave the register whole, with no partial change.
        EXPECT_EQ(Express().ReadConfig(0xA0, 4), 0x11223344u);
        EXPECT_EQ(Express().ReadConfig(0x300, 4), 0x11223344u);
        // A whole dword goes through the file.
        EXPECT_EQ(VekWriteExtendedPciConfig32Masked(kExpress, 0x300 / 4, 0xF, 0xA1B2C3D4), 0u);
        EXPECT_EQ(Express().ReadConfig(0x300, 4), 0xA1B2C3D4u);
    }
}

TEST(ConfigSpace, SysfsFailuresAnswerInvalidSlot) {
    ScopedMachine machine(std::string("kw-module absent\n") + kDevices);
    Start(Mode::Driverless);
    uint32_t dword = 0;
    // A conventional function shows 256 bytes: its extended space cannot be read.
    EXPECT_EQ(VekReadExtendedPciConfig32(kConventional, 64, &dword), 0xC86A4002u);
    // Dword 63 ends at byte 256, the last one a conventional function shows, so the extended call
    // still works there; dword 64 above is the first past it.
    EXPECT_EQ(VekReadExtendedPciConfig32(kConventional, 63, &dword), 0u);
    EXPECT_EQ(VekReadPciConfig32(Location(0, 9, 0, 0), 0, &dword), 0xC86A4002u);
    // fail_next is keyed by operation and path and fails one write. The second, identical write
    // below succeeds, so an error leaves nothing behind that blocks later access.
    machine->fail_next["Write:" + sim::PciBus::DevicePath(Function(*machine, "0000:03:00.0").address) + "/config"] = EIO;
    EXPECT_EQ(VekWritePciConfig32(kExpress, 0x3C / 4, 5), 0xC86A4002u);
    EXPECT_EQ(VekWritePciConfig32(kExpress, 0x3C / 4, 5), 0u);
}

TEST(ConfigSpace, ModuleReadsOfAnAbsentFunctionReadAllOnes) {
    ScopedMachine machine(std::string("kw-module installed\n") + kDevices);
    Start(Mode::KernelModule);
    uint32_t dword = 0;
    // Status 0 does not prove that a function exists on this road: the read succeeds with all
    // ones, whereas driverless mode answers 0xC86A4002. Callers have to check for vendor 0xFFFF,
    // and the device record below shows the same.
    EXPECT_EQ(VekReadPciConfig32(Location(0, 9, 0, 0), 0, &dword), 0u);
    EXPECT_EQ(dword, 0xFFFFFFFFu);
    VEK_DEVICE device;
    EXPECT_EQ(VekGetDeviceInformation(Location(0, 9, 0, 0), &device), 0u);
    EXPECT_EQ(+device.VendorId, 0xFFFF);
}

// ---------------------------------------------------------------- device records

TEST(DeviceRecords, FieldsAndResourcesComeFromTheHeader) {
    ScopedMachine machine(std::string("kw-module absent\n") + kDevices);
    Start(Mode::Driverless);
    VEK_DEVICE device;
    // Filled with 0xCC so that a field the call forgets to set is noticed, including the reserved
    // bytes that are expected to be zero.
    std::memset(&device, 0xCC, sizeof(device));
    ASSERT_EQ(VekGetDeviceInformation(kExpress, &device), 0u);
    EXPECT_TRUE(VekIsDeviceInfoValid(&device));
    // The unary plus passes gtest a promoted copy instead of the field itself, and makes byte-wide
    // fields print as numbers rather than characters.
    EXPECT_EQ(+device.VendorId, 0x8086);
    EXPECT_EQ(+device.DeviceId, 0x10D3);
    EXPECT_EQ(+device.SubsystemVendorId, 0x8086);
    EXPECT_EQ(+device.SubsystemId, 0xA01F);
    EXPECT_EQ(+device.RevisionId, 0x02);
    EXPECT_EQ(+device.Class, 0x02u);
    EXPECT_EQ(+device.Subclass, 0x00);
    EXPECT_EQ(+device.InterruptLine, 11u);
    EXPECT_EQ(+device.FromConfigurationSpace, 1);
    EXPECT_EQ(std::memcmp(&device.Location, &kExpress, sizeof(kExpress)), 0);
    for (uint8_t byte : device.Reserved) EXPECT_EQ(byte, 0);
    EXPECT_EQ(+device.Reserved2, 0);

    // BAR 0 memory, BAR 1 empty (skipped), BAR 2 I/O with its low four bits
    // cleared, BARs 3-4 one 64-bit memory resource.
    ASSERT_EQ(+device.ResourceCount, 3u);
    // Type 2 is memory and type 1 is I/O. The list is packed, so a resource's index is not its BAR
    // number: the 64-bit resource from BARs 3 and 4 sits at index 2.
    EXPECT_EQ(+device.Resources[0].Type, 2u);
    EXPECT_EQ(+device.Resources[0].AddressLow, 0xFEBC0000u);
    EXPECT_EQ(+device.Resources[1].Type, 1u);
    EXPECT_EQ(+device.Resources[1].AddressLow, 0xE010u);  // the BAR reads 0xE01D
    EXPECT_EQ(+device.Resources[2].Type, 2u);
    EXPECT_EQ(+device.Resources[2].AddressLow, 0x00000000u);
    EXPECT_EQ(+device.Resources[2].AddressHigh, 0x2Fu);
    // The index counts within one type, so memory resource 1 is Resources[2], joined as 0x2F << 32
    // | 0. There is a single I/O resource, so asking for I/O index 1 gives 0.
    EXPECT_EQ(VekGetDeviceResourceAddress(&device, 1, 2), 0x2F00000000ull);
    EXPECT_EQ(VekGetDeviceResourceAddress(&device, 0, 1), 0xE010ull);
    EXPECT_EQ(VekGetDeviceResourceAddress(&device, 1, 1), 0ull);
    PCI_DEVICE header = {};
    EXPECT_EQ(VekGetDeviceResourceAddress(reinterpret_cast<VEK_DEVICE*>(&header), 0, 2), 0ull);

    VEK_DEVICE_LOCATION location;
    EXPECT_EQ(VekGetDeviceLocationFromDeviceInfo(&device, &location), 0u);
    EXPECT_TRUE(VekCompareDeviceLocations(&location, &kExpress));
    EXPECT_EQ(VekGetPciDeviceFromDeviceInfo(&device, &header), 0u);
    EXPECT_EQ(+header.Dword[0], 0x10D38086u);
    // Clearing the signature makes the record invalid. The two getters report this differently:
    // the location getter answers 0xC86A4006, the header getter 1.
    device.Signature = 0;
    EXPECT_EQ(VekGetDeviceLocationFromDeviceInfo(&device, &location), 0xC86A4006u);
    EXPECT_EQ(VekGetPciDeviceFromDeviceInfo(&device, &header), 1u);
    EXPECT_FALSE(VekIsDeviceInfoValid(nullptr));
    EXPECT_FALSE(VekCompareDeviceLocations(&location, nullptr));

    // A failed read leaves the record untouched.
    std::memset(&device, 0xCC, sizeof(device));
    EXPECT_EQ(VekGetDeviceInformation(Location(0, 9, 0, 0), &device), 0xC86A4002u);
    EXPECT_EQ(+device.Signature, 0xCCCCCCCCu);
}

TEST(DeviceRecords, BarDecodingCases) {
    struct Case {
        const char* name;
        uint32_t bars[6];
        std::vector<VEK_DEVICE_RESOURCE> resources;
    };
    // Expected resources read {type, low, high}. A zero BAR counts in position 0 but is skipped
    // later. In the 64-bit case 0xF000000C takes 0x00000001 from the next BAR as its high half, so
    // the following I/O BAR becomes resource 1. A 64-bit BAR in position 5 has no partner and
    // yields no resource.
    const std::vector<Case> cases = {
        {"BAR 0 of 0 is still a memory resource", {0, 0, 0, 0, 0, 0}, {{2, 0, 0}}},
        {"I/O BAR loses its low four bits", {0xE01D, 0, 0, 0, 0, 0}, {{1, 0xE010, 0}}},
        {"64-bit BAR takes the next as its high half",
         {0xF000000C, 0x00000001, 0xE001, 0, 0, 0},
         {{2, 0xF0000000, 1}, {1, 0xE000, 0}}},
        {"64-bit BAR in the last position ends the decoding",
         {0xF0000000, 0, 0, 0, 0, 0xF800000C},
         {{2, 0xF0000000, 0}}},
        {"later empty BARs are skipped", {0xF0000000, 0, 0, 0, 0xE001, 0}, {{2, 0xF0000000, 0}, {1, 0xE000, 0}}},
        {"six resources", {0x10, 0x21, 0x30, 0x41, 0x50, 0x61},
         {{2, 0x10, 0}, {1, 0x20, 0}, {2, 0x30, 0}, {1, 0x40, 0}, {2, 0x50, 0}, {1, 0x60, 0}}},
    };
    ScopedMachine machine(std::string("kw-module absent\n") + kDevices);
    Start(Mode::Driverless);
    sim::PciFunction& function = Function(*machine, "0000:05:00.0");
    for (const Case& c : cases) {
        // BAR i lives at 0x10 + 4 * i, so the six end with 0x24.
        for (int i = 0; i < 6; ++i) PutDword(function, 0x10 + 4 * static_cast<unsigned>(i), c.bars[i]);
        VEK_DEVICE device;
        ASSERT_EQ(VekGetDeviceInformation(kConventional, &device), 0u) << c.name;
        // This must be an ASSERT: the loop below indexes Resources by the expected count.
        ASSERT_EQ(+device.ResourceCount, c.resources.size()) << c.name;
        for (size_t i = 0; i < c.resources.size(); ++i) {
            EXPECT_EQ(+device.Resources[i].Type, c.resources[i].Type) << c.name << " #" << i;
            EXPECT_EQ(+device.Resources[i].AddressLow, c.resources[i].AddressLow) << c.name << " #" << i;
            EXPECT_EQ(+device.Resources[i].AddressHigh, c.resources[i].AddressHigh) << c.name << " #" << i;
        }
    }
}

TEST(DeviceRecords, VirtualFunctionLocationsGoToTheirFamily) {
    // A 10-gigabit Q352 PF with virtual functions at bus 8 besides the devices.
    ScopedMachine machine(std::string("kw-module absent\n") + kDevices +
                          "pci 0000:08:00.0 id=8086:10fb subsystem=8086:000c class=020000 rev=01 "
                          "bar0=mem:0xf0800000:128K caps=0x01,0x05,0x10 express model=tengigabit sriov=2\n");
    Start(Mode::Driverless);
    CaptureDebug(0x400000);  // the families' virtual-function messages
    // Extended form: the VF's own word, the tag, the parent's word, module, kind 1.
    auto virtual_location = [](uint16_t module, uint8_t parent_bus) {
        // The virtual function is placed on its parent's bus at device 16, function 1. Of the
        // parent's word only the bus is filled in; the rest stays zero, so the parent is device 0,
        // function 0 of segment 0.
        VEK_DEVICE_LOCATION location = Location(0, parent_bus, 16, 1);
        uint32_t tag = VEK_DEVICE_SIGNATURE;
        std::memcpy(location.Extended, &tag, 4);
        location.Extended[4] = parent_bus;
        std::memcpy(location.Extended + 8, &module, 2);
        location.Extended[10] = 1;
        return location;
    };
    VEK_DEVICE device;
    // Three different failures follow: a parent that exists but is of the wrong family
    // (0xC86A4002), a bus with no parent on it (0xC86A4006), and a module number that is refused
    // as an argument (1).
    EXPECT_EQ(VekGetDeviceInformation(virtual_location(3, 3), &device), 0xC86A4002u);
    EXPECT_TRUE(Logged(*machine, "Couldn't find a matching MAC type for the parent device: 0x10d3"));
    EXPECT_EQ(VekGetDeviceInformation(virtual_location(3, 7), &device), 0xC86A4006u);
    EXPECT_TRUE(Logged(*machine, "VekGetDeviceLocationFromPciExpressSlot failed 0xc86a4006"));
    EXPECT_EQ(VekGetDeviceInformation(virtual_location(5, 3), &device), 1u);

    VEK_DEVICE_LOCATION location = virtual_location(3, 8);
    ASSERT_EQ(VekGetDeviceInformation(location, &device), 0u);
    EXPECT_TRUE(VekIsExtendedDeviceLocation(&device.Location));
    EXPECT_EQ(std::memcmp(&device.Location, &location, sizeof(location)), 0);
    // The device ID is the virtual function's own, not the parent's 0x10FB, while vendor and
    // subsystem match the parent. FromConfigurationSpace is 0, which marks a record that was not
    // read from a header.
    EXPECT_EQ(+device.DeviceId, 0x10ED);
    EXPECT_EQ(+device.VendorId, 0x8086);
    EXPECT_EQ(+device.SubsystemId, 0x000C);
    EXPECT_EQ(+device.Class, 2u);
    EXPECT_EQ(+device.FromConfigurationSpace, 0);
    // Module 0 builds its records itself: this parent is no Q316.
    EXPECT_EQ(VekGetDeviceInformation(virtual_location(0, 3), &device), 0xC86A4002u);
}

// ---------------------------------------------------------------- substitution

TEST(Substitution, ReplacesTheDeviceIdOfEveryLaterRead) {
    ScopedMachine machine(std::string("kw-module absent\n") + kDevices);
    Start(Mode::Driverless);
    VEK_DEVICE device;
    ASSERT_EQ(VekGetDeviceInformation(kExpress, &device), 0u);
    // A foreign vendor ID shows which fields the substitution rewrites in the caller's record.
    device.VendorId = 0x1678;
    ASSERT_EQ(VekSetSubstDeviceId(&kExpress, 0x1502, &device), 0u);
    // The given record keeps vendor 0x1678; the header read later carries 0x8086.
    EXPECT_EQ(+device.DeviceId, 0x1502);
    EXPECT_EQ(+device.VendorId, 0x1678);
    ASSERT_EQ(VekGetDeviceInformation(kExpress, &device), 0u);
    EXPECT_EQ(+device.DeviceId, 0x1502);
    EXPECT_EQ(+device.VendorId, 0x8086);
    uint32_t space[1024];
    ASSERT_EQ(VekReadExtendedPciConfigSpace(kExpress, space, 1024), 0u);
    // The substitute is also merged into block reads: the upper half of dword 0 is 0x1502 and the
    // vendor half stays 0x8086.
    EXPECT_EQ(space[0], 0x15028086u);
    uint32_t raw = 0;
    ASSERT_EQ(VekReadPciConfig32(kExpress, 0, &raw), 0u);
    EXPECT_EQ(raw, 0x10D38086u);  // single dword reads see the device as it is

    PCI_DEVICE header = {};
    header.Dword[0] = 0x12341234;
    // A raw header is treated unlike a device record: its whole dword 0 is replaced, vendor
    // included, so 0x12341234 becomes 0x15038086. The call also replaces the earlier substitute
    // 0x1502 for this location.
    ASSERT_EQ(VekSetSubstDeviceId(&kExpress, 0x1503, &header), 0u);
    EXPECT_EQ(+header.Dword[0], 0x15038086u);
    uint16_t id = 0;
    ASSERT_EQ(VekGetSubstDeviceId(&kExpress, &id), 0u);
    EXPECT_EQ(id, 0x1503);
    EXPECT_EQ(VekSetSubstDeviceId(&kExpress, 0, nullptr), 1u);
    EXPECT_EQ(VekSetSubstDeviceId(nullptr, 5, nullptr), 1u);

    // Lookups compare the first eight bytes.
    VEK_DEVICE_LOCATION other_word = kExpress;
    // Extended[0] is byte 4 of the location, inside the eight bytes compared, so this counts as
    // another location and has no substitute.
    other_word.Extended[0] = 1;
    EXPECT_EQ(VekGetSubstDeviceId(&other_word, &id), 0xC86A4006u);

    // A restart clears the table.
    VekExitOs();
    Start(Mode::Driverless);
    EXPECT_EQ(VekGetSubstDeviceId(&kExpress, &id), 0xC86A4006u);
}

TEST(Substitution, HoldsOneHundredTwentyEightLocations) {
    ScopedMachine machine("kw-module absent\n");
    Start(Mode::Driverless);
    // The machine has no PCI devices at all: a substitute can be registered for a location where
    // nothing is present, and the record argument may be null.
    for (unsigned i = 0; i < 128; ++i) {
        VEK_DEVICE_LOCATION location = Location(0, i, 0, 0);
        ASSERT_EQ(VekSetSubstDeviceId(&location, static_cast<uint16_t>(0x1000 + i), nullptr), 0u) << i;
    }
    VEK_DEVICE_LOCATION extra = Location(0, 200, 0, 0);
    EXPECT_EQ(VekSetSubstDeviceId(&extra, 0x2000, nullptr), 0xC86A0002u);
    // A listed location is replaced in its row.
    VEK_DEVICE_LOCATION listed = Location(0, 77, 0, 0);
    // Row 77 held 0x104D. Updating it works although the table is full, because no new row is
    // needed; the new location above was refused with 0xC86A0002.
    EXPECT_EQ(VekSetSubstDeviceId(&listed, 0x2001, nullptr), 0u);
    uint16_t id = 0;
    ASSERT_EQ(VekGetSubstDeviceId(&listed, &id), 0u);
    EXPECT_EQ(id, 0x2001);
}

// ---------------------------------------------------------------- capabilities

TEST_P(BothModes, CapabilitySearches) {
    uint8_t offset = 0;
    ASSERT_EQ(VekFindPciCapabilityOffset(&kExpress, 0x10, &offset), 0u);
    EXPECT_EQ(offset, 0x60);
    EXPECT_EQ(VekFindPciCapabilityOffset(&kExpress, 0x11, &offset), 0xC86A4008u);
    // The offset pointer is optional: null turns the search into a plain presence test. A null
    // location, in contrast, is an argument error.
    EXPECT_EQ(VekFindPciCapabilityOffset(&kExpress, 0x05, nullptr), 0u);
    EXPECT_TRUE(VekIsPciCapabilityPresent(&kExpress, 0x05, &offset));
    EXPECT_EQ(offset, 0x48);
    EXPECT_FALSE(VekIsPciCapabilityPresent(&kExpress, 0x07, nullptr));
    EXPECT_FALSE(VekIsPciXDevice(&kExpress));
    EXPECT_TRUE(VekIsPciXDevice(&kConventional));
    EXPECT_FALSE(VekIsPciXDevice(nullptr));
    EXPECT_EQ(VekFindPciCapabilityOffset(nullptr, 1, &offset), 1u);

    // An extended location is searched by its first word alone.
    VEK_DEVICE_LOCATION extended = kExpress;
    uint32_t tag = VEK_DEVICE_SIGNATURE;
    std::memcpy(extended.Extended, &tag, 4);
    extended.Extended[10] = 1;
    EXPECT_EQ(VekFindPciCapabilityOffset(&extended, 0x10, &offset), 0u);
    EXPECT_TRUE(VekIsPciCapabilityPresent(&extended, 0x01, nullptr));

    // A list that loops ends after a bounded walk.
    Express().LoopCapabilities();
    uint64_t before = M().module->requests.size();
    EXPECT_EQ(VekFindPciCapabilityOffset(&kExpress, 0x11, &offset), 0xC86A4008u);
    if (GetParam() == Mode::KernelModule) {
        EXPECT_LE(M().module->requests.size() - before, 1u + 2 * 48);
    }
}

TEST_P(BothModes, MultiFunctionBit) {
    EXPECT_FALSE(VekIsMultiFunctionDevice(kExpress));
    // Bit 7 of the header type is the multi-function flag; the low seven bits, the header layout,
    // stay 0.
    Express().SetHeaderType(0x80);
    EXPECT_TRUE(VekIsMultiFunctionDevice(kExpress));
    // An absent function: its read fails in driverless mode.
    if (GetParam() == Mode::Driverless) {
        // The failed read is reported as false, not as an error. The check is confined to
        // driverless mode because the module answers all ones for an absent function, and there
        // bit 7 is set.
        EXPECT_FALSE(VekIsMultiFunctionDevice(Location(0, 9, 0, 0)));
    }
}

// ---------------------------------------------------------------- sysfs device control

TEST(SysfsDevice, EnableAndDisableWriteTheEnableFile) {
    ScopedMachine machine(std::string("kw-module absent\n") + kDevices +
                          "pci 0000:06:00.0 id=8086:1533 class=020000 driver=hrv if=eth1\n");
    Start(Mode::Driverless);
    CaptureDebug(VEK_DEBUG_OS_SPECIFIC | VEK_DEBUG_INITIALIZATION);
    sim::PciFunction& function = Function(*machine, "0000:05:00.0");
    ASSERT_FALSE(function.Enabled());
    EXPECT_EQ(_VekOsPciDeviceEnableSysfs(kConventional), 0u);
    EXPECT_TRUE(function.Enabled());
    EXPECT_TRUE(Logged(*machine, "_VekOsPciDeviceEnableSysfs: Enabling device through sysfs"));
    EXPECT_EQ(_VekOsPciDeviceDisableSysfs(kConventional), 0u);
    EXPECT_FALSE(function.Enabled());
    // Disabling a disabled device is refused by the kernel, and said so.
    EXPECT_EQ(_VekOsPciDeviceDisableSysfs(kConventional), 0xC86A4003u);
    // No shell command was involved.
    EXPECT_TRUE(machine->commands.log.empty() ||
                std::find_if(machine->commands.log.begin(), machine->commands.log.end(), [](const std::string& c) {
                    // Looks for "enable" in the logged shell commands, since the switch is meant
                    // to go through the sysfs file directly.
                    return c.find("enable") != std::string::npos;
                }) == machine->commands.log.end());

    // A device with a driver is left to it.
    EXPECT_EQ(_VekOsPciDeviceDisableSysfs(Location(0, 6, 0, 0)), 0u);
    // The call above returned 0 although it changed nothing: a bound driver makes disabling a
    // successful no-op, so 0 does not mean that the device is off.
    EXPECT_TRUE(Function(*machine, "0000:06:00.0").Enabled());
    EXPECT_TRUE(Logged(*machine, "Detected system driver - skipping device disabling through sysfs"));

    // A failed write, and a device without the file.
    machine->fail_next["Write:" + sim::PciBus::DevicePath(function.address) + "/enable"] = EIO;
    EXPECT_EQ(_VekOsPciDeviceEnableSysfs(kConventional), 0xC86A4003u);
    EXPECT_FALSE(function.Enabled());
    machine->vfs.Remove(sim::PciBus::DevicePath(function.address) + "/enable");
    EXPECT_EQ(_VekOsPciDeviceEnableSysfs(kConventional), 0xC86A4003u);
    EXPECT_TRUE(Logged(*machine, "enable and /sys/bus/pci/devices/0000:05:00.0/enabled not available)"));
}

// Each disabling path traces its own line, as it stands.
TEST(SysfsDevice, DisablingTracesItsLine) {
    ScopedMachine machine(std::string("kw-module absent\n") + kDevices +
                          "pci 0000:06:00.0 id=8086:1533 class=020000 driver=hrv if=eth1\n");
    Start(Mode::Driverless);
    CaptureDebug(VEK_DEBUG_OS_SPECIFIC | VEK_DEBUG_INITIALIZATION);
    sim::PciFunction& function = Function(*machine, "0000:05:00.0");
    const std::string enable_file = sim::PciBus::DevicePath(function.address) + "/enable";
    struct Case {
        const char* what;
        std::function<void()> prepare;
        VEK_DEVICE_LOCATION location;
        const char* line;
    };
    // The order matters. The second case needs the enable file to switch the device on, and the
    // third removes that file for good, so it has to come last.
    const Case cases[] = {
        {"driver bound", [] {}, Location(0, 6, 0, 0),
         "Detected system driver - skipping device disabling through sysfs"},
        {"enabled device", [] { ASSERT_EQ(_VekOsPciDeviceEnableSysfs(kConventional), 0u); }, kConventional,
         "Disabling device through sysfs"},
        {"no enable file", [&] { machine->vfs.Remove(enable_file); }, kConventional,
         "Could not disable device through sysfs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        // Cleared after prepare, because enabling the device traces lines of its own and the check
        // below expects exactly one line.
        machine->syslog.clear();
        (void)_VekOsPciDeviceDisableSysfs(c.location);
        EXPECT_EQ(DebugLines(*machine), std::vector<std::string>{c.line});
    }
}

TEST(SysfsDevice, SlotNumberFromTheSlotsDirectory) {
    ScopedMachine machine(std::string("kw-module absent\n") + kDevices +
                          "pci 0000:06:00.0 id=8086:1533 class=020000 slot=4\n");
    Start(Mode::Driverless);
    CaptureDebug(VEK_DEBUG_OS_SPECIFIC);
    // The directory name is the slot number, and the address inside has no function part, so slot
    // 2 stands for the whole device 0000:03:00.
    machine->vfs.WriteFile("/sys/bus/pci/slots/2/address", "0000:03:00\n");
    EXPECT_EQ(_VekOsGetPciSlotNumber(Location(0, 6, 0, 0)), 4);
    EXPECT_EQ(_VekOsGetPciSlotNumber(kExpress), 2);
    EXPECT_EQ(_VekOsGetPciSlotNumber(kConventional), -1);
    machine->vfs.WriteFile("/sys/bus/pci/slots/1/address", "garbage\n");
    // Slot 2 still names this device, but the malformed file in slot 1 makes the whole lookup
    // answer -1, the same value as for a device without a slot. The debug message is what tells
    // the two apart.
    EXPECT_EQ(_VekOsGetPciSlotNumber(kExpress), -1);
    EXPECT_TRUE(Logged(*machine, "Error: Incorrect slot file structure"));
    machine->vfs.RemoveTree("/sys/bus/pci/slots");
    EXPECT_EQ(_VekOsGetPciSlotNumber(kExpress), -1);
    EXPECT_TRUE(Logged(*machine, "Error: Could not open slots directory"));
}
