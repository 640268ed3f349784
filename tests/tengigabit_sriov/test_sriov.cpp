// SR-IOV on a 10-gigabit PF over the device model: enabling and disabling
// through the capability and the PF registers, the VF locations a scan
// reports (per PF), and the VF device records built from the parent's.
#include <cstring>

#include "../module3/module3_fixture.h"
#include "devices/tengigabit/tengigabit_sriov.h"
#include "vek_pci.h"

namespace tengigabit_sriov_test {

using module3_test::kOpenEeprom;
using module3_test::kQ502;
using module3_test::TenGigabitLine;
using testing_support::Location;

constexpr uint16_t kQ352 = 0x10FB;
constexpr uint16_t kQ503 = 0x1563;
constexpr uint32_t kControlDword = 0x168 / 4;
constexpr uint32_t kNumVfsDword = 0x170 / 4;
constexpr uint32_t kVfBar0Dword = 0x184 / 4;
constexpr uint8_t kUntouched = 0xEE;

class TengigabitSriovTest : public module3_test::Module3Test {
protected:
    void BootPfs(const std::string& lines) {
        Boot(lines);
        ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    }

    uint32_t Config(uint8_t bus, uint32_t dword) {
        uint32_t value = 0;
        EXPECT_EQ(VekReadExtendedPciConfig32(Location(bus), dword, &value), VEK_SUCCESS);
        return value;
    }

    // Scans into a list of `size` locations filled with a pattern first.
    std::vector<VEK_DEVICE_LOCATION> Scan(VEK_ADAPTER_HANDLE handle, uint32_t size, uint32_t* count,
                                          VEK_STATUS expected = VEK_SUCCESS) {
        std::vector<VEK_DEVICE_LOCATION> list(size);
        std::memset(list.data(), kUntouched, size * sizeof(VEK_DEVICE_LOCATION));
        EXPECT_EQ(VekScanForEnabledVirtualDevices(handle, list.data(), count), expected);
        return list;
    }

    static bool Untouched(const VEK_DEVICE_LOCATION& location) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&location);
        for (size_t i = 0; i < sizeof(location); ++i) {
            if (bytes[i] != kUntouched) return false;
        }
        return true;
    }
};

TEST_F(TengigabitSriovTest, SeventyVfsOnAnEmptyCountAreSixtyFourWithTheirPoolsAndRegisters) {
    BootPfs(TenGigabitLine(3, kQ502, "sriov=64"));
    // Arbiter control with other bits set: the hold is undone, the rest kept.
    ASSERT_EQ(VekWriteMacRegister32(handle_, 0x4900, 0x00000011), VEK_SUCCESS);
    ASSERT_EQ(VekEnableVirtualDevices(handle_, 70, TRUE), VEK_SUCCESS);
    EXPECT_EQ(Config(3, kNumVfsDword) & 0xFFFF, 64u);
    EXPECT_EQ(Config(3, kControlDword) & 0x9, 0x9u);
    uint32_t count = 0;
    EXPECT_EQ(VekScanForEnabledVirtualDevices(handle_, nullptr, &count), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(count, 64u);
    // Every location the count reports is filled, not only count AND 0xF.
    std::vector<VEK_DEVICE_LOCATION> list = Scan(handle_, 64, &count);
    EXPECT_EQ(list[63].Extended[10], 1);
    EXPECT_EQ(list[63].DeviceFunction, (63u * 2 + 0x30) & 0x7F);

    EXPECT_EQ(Register(0x5818) & 0xA, 0xAu);
    EXPECT_EQ(Register(0xA600) & 1, 1u);  // pool 0 for the PF's entry
    // VF i's pool in entry i + 1: low register below 32, high from 32.
    struct Pool {
        uint32_t vf, low, high;
    };
    for (const Pool& p : {Pool{0, 1u, 0u}, Pool{5, 1u << 5, 0u}, Pool{31, 1u << 31, 0u}, Pool{32, 0u, 1u},
                          Pool{63, 0u, 1u << 31}}) {
        EXPECT_EQ(Register(0xA600 + 8 * (p.vf + 1)), p.low) << "VF " << p.vf;
        EXPECT_EQ(Register(0xA604 + 8 * (p.vf + 1)), p.high) << "VF " << p.vf;
    }
    // VF 1's address in entry 2: the PF's with the third byte two higher.
    EXPECT_EQ(Register(0x5410), 0x00231B00u);
    EXPECT_EQ(Register(0x5414), 0x8000000Eu);
    EXPECT_EQ(Register(0x11000) & 3, 3u);
    EXPECT_EQ(Register(0x11050) & 0x4C4B402, 0x4C4B402u);
    EXPECT_EQ(Register(0x898) & 0xC000, 0x8000u);
    EXPECT_EQ(Register(0x51B0) & 1, 1u);
    EXPECT_EQ(Register(0x8120) & 0xF, 0xAu);
    EXPECT_EQ(Register(0x4900), 0x00000011u);
    // Each VF's register 4 was read and written once through the PF's
    // indirect window.
    sim::tengigabit::TengigabitSriov& sriov = *Device().sriov;
    for (unsigned vf : {0u, 17u, 63u}) {
        EXPECT_EQ(sriov.vf(vf).reads[4], 1u) << "VF " << vf;
        EXPECT_EQ(sriov.vf(vf).writes[4], 1u) << "VF " << vf;
    }

    // The VF windows decode once VF BAR 0 is placed.
    ASSERT_EQ(VekWriteExtendedPciConfig32(Location(3), kVfBar0Dword, 0xE0000000u), VEK_SUCCESS);
    EXPECT_EQ(sriov.capability().Enabled(), 64u);
}

TEST_F(TengigabitSriovTest, AScanFillsOneLocationPerVfAndNoneAfterDisabling) {
    BootPfs(TenGigabitLine(3, kQ502, "sriov=8"));
    ASSERT_EQ(VekEnableVirtualDevices(handle_, 3, TRUE), VEK_SUCCESS);
    uint32_t count = 0;
    EXPECT_EQ(VekScanForEnabledVirtualDevices(handle_, nullptr, &count), VEK_NOT_ENOUGH_SPACE);
    ASSERT_EQ(count, 3u);
    std::vector<VEK_DEVICE_LOCATION> list = Scan(handle_, count + 1, &count);
    ASSERT_EQ(count, 3u);
    const uint32_t parent_word = 0x00000003;  // bus 3, device-and-function 0
    for (uint32_t i = 0; i < 3; ++i) {
        const VEK_DEVICE_LOCATION& vf = list[i];
        uint32_t words[4];
        std::memcpy(words, &vf, sizeof(words));
        // Routing: (i x stride 2 + first offset 0x180 / 8) AND 0x7F.
        EXPECT_EQ(words[0], parent_word | (0x30u + 2 * i) << 8) << i;
        EXPECT_EQ(words[1], 0xA55A5AA5u) << i;
        EXPECT_EQ(words[2], parent_word) << i;
        EXPECT_EQ(vf.Extended[8] | vf.Extended[9] << 8, 3) << i;
        EXPECT_EQ(vf.Extended[10], 1) << i;
        EXPECT_EQ(vf.Extended[11], kUntouched) << i;
    }
    EXPECT_TRUE(Untouched(list[3]));

    ASSERT_EQ(VekEnableVirtualDevices(handle_, 0, FALSE), VEK_SUCCESS);
    EXPECT_EQ(Config(3, kControlDword) & 0x9, 0u);
    EXPECT_EQ(Config(3, kNumVfsDword) & 0xFFFF, 0u);
    EXPECT_EQ(Register(0x11000) & 3, 0u);
    EXPECT_EQ(Register(0x898) & 0xC000, 0u);
    EXPECT_EQ(Register(0x51B0) & 1, 0u);
    EXPECT_EQ(Register(0x8120) & 2, 0u);
    EXPECT_EQ(Register(0x11050) & ~0xFB3B4BFCu, 0u);
    list = Scan(handle_, 4, &count);
    EXPECT_EQ(count, 0u);
    for (const VEK_DEVICE_LOCATION& location : list) EXPECT_TRUE(Untouched(location));
}

// NumVFs is replaced, not ORed into, and cleared whole: an earlier 16
// survives neither.
TEST_F(TengigabitSriovTest, TheCountReplacesAnEarlierOneAndIsClearedWhole) {
    BootPfs(TenGigabitLine(3, kQ502, "sriov=32"));
    ASSERT_EQ(VekWriteExtendedPciConfig32(Location(3), kNumVfsDword, 16), VEK_SUCCESS);
    ASSERT_EQ(VekEnableVirtualDevices(handle_, 5, TRUE), VEK_SUCCESS);
    EXPECT_EQ(Config(3, kNumVfsDword) & 0xFFFF, 5u);
    ASSERT_EQ(VekEnableVirtualDevices(handle_, 0, FALSE), VEK_SUCCESS);
    ASSERT_EQ(VekEnableVirtualDevices(handle_, 20, TRUE), VEK_SUCCESS);
    EXPECT_EQ(Config(3, kNumVfsDword) & 0xFFFF, 20u);
    ASSERT_EQ(VekEnableVirtualDevices(handle_, 0, FALSE), VEK_SUCCESS);
    EXPECT_EQ(Config(3, kNumVfsDword) & 0xFFFF, 0u);
}

TEST_F(TengigabitSriovTest, EachPfScansItsOwnVfs) {
    BootPfs(TenGigabitLine(3, kQ502, "sriov=8") + TenGigabitLine(4, kQ502, "sriov=8", "mac=001b21000f00 checksum"));
    VEK_ADAPTER_HANDLE second = nullptr;
    ASSERT_EQ(VekInitializeAdapter(Location(4), nullptr, &second, kOpenEeprom), VEK_SUCCESS);
    ASSERT_EQ(VekEnableVirtualDevices(handle_, 4, TRUE), VEK_SUCCESS);
    ASSERT_EQ(VekEnableVirtualDevices(second, 2, TRUE), VEK_SUCCESS);
    uint32_t count = 0;
    std::vector<VEK_DEVICE_LOCATION> list = Scan(handle_, 8, &count);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(list[3].Extended[4], 3);
    EXPECT_TRUE(Untouched(list[4]));
    list = Scan(second, 8, &count);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(list[1].Extended[4], 4);
    EXPECT_TRUE(Untouched(list[2]));
}

// The VF record: the parent's identity with the VF device ID of its MAC
// type; a Q503 parent has none.
TEST_F(TengigabitSriovTest, TheVfRecordFollowsItsParent) {
    struct Case {
        uint16_t parent;
        VEK_STATUS status;
        uint16_t vf_device;
    };
    for (const Case& c : {Case{kQ352, VEK_SUCCESS, 0x10ED}, Case{kQ502, VEK_SUCCESS, 0x1515},
                          Case{kQ503, VEK_INVALID_PCI_SLOT, 0}}) {
        SCOPED_TRACE(c.parent);
        Boot(TenGigabitLine(5, c.parent, "sriov=2"));
        VEK_DEVICE parent = {};
        ASSERT_EQ(VekGetDeviceInformation(Location(5), &parent), VEK_SUCCESS);
        VEK_DEVICE_LOCATION location = Location(5);
        location.DeviceFunction = 0x30;
        const uint32_t tag = 0xA55A5AA5u;
        std::memcpy(location.Extended, &tag, 4);
        location.Extended[4] = 5;
        location.Extended[8] = 3;
        location.Extended[10] = 1;
        VEK_DEVICE record;
        std::memset(&record, 0x5C, sizeof(record));
        ASSERT_EQ(VekGetDeviceInformation(location, &record), c.status);
        if (c.status != VEK_SUCCESS) {
            VekExitOs();
            machine_.reset();
            continue;
        }
        EXPECT_EQ(record.Signature, 0xA55A5AA5u);
        EXPECT_EQ(+record.DeviceId, c.vf_device);
        EXPECT_EQ(+record.VendorId, parent.VendorId);
        EXPECT_EQ(+record.SubsystemId, parent.SubsystemId);
        EXPECT_EQ(+record.RevisionId, parent.RevisionId);
        EXPECT_EQ(record.ResourceCount, 2u);
        EXPECT_EQ(std::memcmp(record.Resources, parent.Resources, sizeof(record.Resources)), 0);
        EXPECT_EQ(std::memcmp(&record.Location, &location, sizeof(location)), 0);
        EXPECT_EQ(+record.FromConfigurationSpace, 0);
        VekExitOs();
        machine_.reset();
    }
}

}  // namespace tengigabit_sriov_test
