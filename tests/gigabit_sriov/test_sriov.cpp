// SR-IOV on the Q316: enabling and disabling the capability, the receive
// addresses of the pools, the scan with its synthesized locations, and the
// device record of a VF location.
#include "sriov_fixture.h"

namespace gigabit_sriov_test {
namespace {

constexpr unsigned kPfBar1Offset = 0x14;
constexpr unsigned kControl = 0x168;
constexpr unsigned kNumVfs = 0x170;
constexpr unsigned kVfBar0 = 0x184;
constexpr unsigned kVfBar3 = 0x190;

std::vector<uint32_t> ControlWrites(sim::PciFunction& function) {
    std::vector<uint32_t> values;
    for (const sim::PciFunction::ConfigWrite& write : function.config_writes) {
        if (write.offset == kControl) values.push_back(write.value);
    }
    return values;
}

TEST_F(SriovTest, EnablingMovesPfBar1IntoTheVfBarsAndGivesEachPoolAnAddress) {
    BootPf();
    ASSERT_EQ(Config(kPfBar1Offset), kPfBar1);
    ASSERT_EQ(VekEnableVirtualDevices(pf_, 4, TRUE), VEK_SUCCESS);
    EXPECT_EQ(Config(kVfBar0), kPfBar1);
    EXPECT_EQ(Config(kVfBar3), kPfBar1 + 4 * 0x4000);  // System Page Size 1: 16 KB a VF
    EXPECT_EQ(Config(kPfBar1Offset), 0u);
    EXPECT_EQ(Config(kNumVfs) & 0xF, 4u);
    EXPECT_EQ(ControlWrites(PfFunction()), (std::vector<uint32_t>{0x18, 0x19}));
    EXPECT_EQ(Sriov().Enabled(), 4u);

    // Entries 0-15: the PF's address with the pool added to its third byte,
    // the pool's bit from bit 18; 8-15 repeat 0-7.
    for (uint32_t entry = 0; entry < 16; ++entry) {
        const uint32_t pool = entry % 8;
        SCOPED_TRACE(entry);
        EXPECT_EQ(Pf().Peek(0x5400 + 8 * entry), 0xA0211B00u + (pool << 16));
        EXPECT_EQ(Pf().Peek(0x5404 + 8 * entry) & 0xFFFF, 0x1003u);
        EXPECT_EQ(Pf().Peek(0x5404 + 8 * entry) >> 18 & 0xFF, 1u << pool);
    }
    EXPECT_EQ(Pf().Peek(0x5818) & 7, 3u);
    EXPECT_NE(Pf().Peek(0x5B00) & 1, 0u);
    EXPECT_NE(Pf().Peek(0x0018) & 0x4000, 0u);

    // The same count again changes nothing in configuration space.
    const size_t writes = PfFunction().config_writes.size();
    ASSERT_EQ(VekEnableVirtualDevices(pf_, 4, TRUE), VEK_SUCCESS);
    EXPECT_EQ(PfFunction().config_writes.size(), writes);

    ASSERT_EQ(VekEnableVirtualDevices(pf_, 4, FALSE), VEK_SUCCESS);
    EXPECT_EQ(Config(kControl) & 1, 0u);
    EXPECT_EQ(Config(kNumVfs) & 0xF, 0u);
    EXPECT_EQ(Config(kPfBar1Offset), kPfBar1);
    EXPECT_EQ(Sriov().Enabled(), 0u);
}

// Disabling VFs that were never enabled leaves PF BAR 1 alone (VF BAR 0
// does not hold its value then).
TEST_F(SriovTest, DisablingWithoutVfsKeepsPfBar1) {
    BootPf();
    ASSERT_EQ(VekEnableVirtualDevices(pf_, 0, FALSE), VEK_SUCCESS);
    EXPECT_EQ(Config(kPfBar1Offset), kPfBar1);
}

// Without the capability the enabling does nothing; only the Q316 has the
// operation at all.
TEST_F(SriovTest, APfWithoutTheCapabilityIsLeftAlone) {
    BootPf("words=0x0F:0x0200");
    ASSERT_EQ(VekEnableVirtualDevices(pf_, 4, TRUE), VEK_SUCCESS);
    EXPECT_TRUE(PfFunction().config_writes.empty());
    EXPECT_EQ(Config(kPfBar1Offset), kPfBar1);

}

TEST_F(SriovTest, OnlyTheQ316EnablesAndScans) {
    BootPf("sriov=8", module0_test::GigabitLine(2, 0x10D3));
    VEK_ADAPTER_HANDLE other = OpenAt(module0_test::Location(2), 0);
    uint32_t count = 0;
    EXPECT_EQ(VekEnableVirtualDevices(other, 4, TRUE), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(VekScanForEnabledVirtualDevices(other, nullptr, &count), VEK_NOT_IMPLEMENTED);
}

TEST_F(SriovTest, TheScanCountsTheLowBitsAndSynthesizesEachLocation) {
    BootPf();
    PfFunction().WriteConfig(kNumVfs, 2, 0x17);
    uint32_t count = 0;
    EXPECT_EQ(VekScanForEnabledVirtualDevices(pf_, nullptr, &count), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(count, 7u);

    std::vector<VEK_DEVICE_LOCATION> locations(count);
    ASSERT_EQ(VekScanForEnabledVirtualDevices(pf_, locations.data(), &count), VEK_SUCCESS);
    const uint8_t expected[] = {0x90, 0x92, 0x94, 0x96, 0x98, 0x9A, 0x9C};
    for (uint32_t k = 0; k < count; ++k) {
        const VEK_DEVICE_LOCATION& location = locations[k];
        SCOPED_TRACE(k);
        EXPECT_EQ(location.Bus, kBus);
        EXPECT_EQ(location.DeviceFunction, expected[k]);
        EXPECT_TRUE(_VekHaptIsVirtualDeviceLocation(&location));
        EXPECT_EQ(location.Extended[4], kBus);  // the parent key: its bus and byte
        EXPECT_EQ(location.Extended[5], kPfDeviceFunction);
        EXPECT_EQ(location.Extended[8] | location.Extended[9], 0);  // module 0
        uint32_t word = 0;
        std::memcpy(&word, &location, sizeof(word));
        EXPECT_EQ(_VekHaptVirtGetVfIndex(word), k);
    }
    EXPECT_EQ(_VekHaptVirtGetVfIndex(0x1400u), 2u);  // byte 0x14

    PfFunction().WriteConfig(kNumVfs, 2, 0);
    EXPECT_EQ(VekScanForEnabledVirtualDevices(pf_, nullptr, &count), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(VekScanForEnabledVirtualDevices(pf_, locations.data(), &count), VEK_SUCCESS);
}

TEST_F(SriovTest, AVfRecordComesFromItsParent) {
    BootPf();
    const std::vector<VEK_DEVICE_LOCATION> locations = EnableVfs(4);
    VEK_DEVICE record = {};
    ASSERT_EQ(VekGetDeviceInformation(locations[2], &record), VEK_SUCCESS);
    EXPECT_EQ(+record.Signature, VEK_DEVICE_SIGNATURE);
    EXPECT_EQ(+record.VendorId, 0x8086);
    EXPECT_EQ(+record.DeviceId, 0x10CA);
    EXPECT_EQ(+record.SubsystemId, 0x0001);
    EXPECT_EQ(+record.Class, 2u);
    EXPECT_EQ(+record.ResourceCount, 2u);
    EXPECT_EQ(VekGetDeviceResourceAddress(&record, 0, VEK_RESOURCE_TYPE_MEMORY), 0xF0008000u);
    EXPECT_EQ(VekGetDeviceResourceAddress(&record, 1, VEK_RESOURCE_TYPE_MEMORY), 0u);
    EXPECT_EQ(+record.Resources[3].AddressLow, 0xF0020000u);
    EXPECT_EQ(std::memcmp(&record.Location, &locations[2], sizeof(record.Location)), 0);
}

TEST_F(SriovTest, RecordsOfLocationsThatAreNoQ316Vf) {
    BootPf("sriov=8", module0_test::GigabitLine(2, 0x10D3));
    Trace(0x400000);
    VEK_DEVICE_LOCATION location = EnableVfs(1)[0];
    VEK_DEVICE record = {};
    // Kind 0 is refused before anything is looked up: the parent key names
    // no device, which would answer "Not a valid PCI slot".
    location.Extended[4] = 0x77;
    location.Extended[VEK_LOCATION_KIND_BYTE - 4] = 0;
    EXPECT_EQ(_VekHaptGetVirtualDeviceInformation(location, &record), VEK_INVALID_PCI_SLOT);
    location.Extended[VEK_LOCATION_KIND_BYTE - 4] = 1;
    EXPECT_EQ(VekGetDeviceInformation(location, &record), VEK_NOT_A_VALID_PCI_SLOT);
    EXPECT_TRUE(Logged("VekGetDeviceLocationFromPciExpressSlot failed 0xc86a4006"));

    // A parent of another part: no VF record.
    location.Extended[4] = 2;
    location.Extended[5] = 0;
    record.DeviceId = 0x1234;
    EXPECT_EQ(VekGetDeviceInformation(location, &record), VEK_INVALID_PCI_SLOT);
    EXPECT_EQ(+record.DeviceId, 0);
    EXPECT_TRUE(Logged("Couldn't find a matching MAC type for the parent device: 0x10d3"));
}

}  // namespace
}  // namespace gigabit_sriov_test
