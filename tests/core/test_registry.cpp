// The module registry: which module a device belongs to, the order in which
// modules are asked, signatures, and the answers for indexes beyond module 9.
#include <cstring>
#include <set>

#include "core_fixture.h"
#include "vek_modules.h"

namespace core_test {
namespace registry_cases {

using Registry = CoreTest;

// Both fakes claim the same location, so the module number alone decides. Finding the module,
// asking for its index and opening the device must agree on that order.
TEST_F(Registry, TheLowestNumberedClaimingModuleOpensTheDevice) {
    const VEK_DEVICE_LOCATION location = AddDevice(3, 0, 0);
    FakeFamily& lower = InstallFakeFamily(2);
    FakeFamily& higher = InstallFakeFamily(6);
    lower.claimed.push_back(location);
    higher.claimed.push_back(location);

    // Starts at a number no module has, so the 2 below must have been written by the search.
    uint32_t module = 99;
    EXPECT_TRUE(VekFindModuleForDevice(&location, &module));
    EXPECT_EQ(module, 2u);
    EXPECT_EQ(VekGetDeviceModuleIndex(&location), 2);
    // Asking one module directly ignores the order: module 6 still says yes although module 2
    // would open the device.
    EXPECT_TRUE(VekIsDeviceSupportedByModule(&location, 6));

    VEK_ADAPTER_HANDLE handle = nullptr;
    ASSERT_EQ(VekInitializeAdapter(location, nullptr, &handle, VEK_INIT_NVM), VEK_SUCCESS);
    EXPECT_EQ(lower.Count("InitializeAdapterByLocation"), 1);
    EXPECT_EQ(higher.Count("InitializeAdapterByLocation"), 0);
    // The family already sees the final handle while it initializes, so the adapter exists before
    // the family is called and is not replaced afterwards.
    EXPECT_EQ(lower.handle_at_init, handle);
}

TEST_F(Registry, UnclaimedDeviceIsTheWrongModuleAndNothingIsAllocated) {
    const VEK_DEVICE_LOCATION location = AddDevice(3, 0, 0);
    VEK_ADAPTER_HANDLE handle = nullptr;

    EXPECT_FALSE(VekIsDeviceSupported(&location));
    // This function returns a signed index, with -1 for no module, because 0 is a valid module
    // number.
    EXPECT_EQ(VekGetDeviceModuleIndex(&location), -1);
    EXPECT_EQ(VekInitializeAdapter(location, nullptr, &handle, VEK_INIT_NVM), VEK_WRONG_MODULE_FOR_DEVICE);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(OpenEntries(), 0u);
    EXPECT_FALSE(FunctionAt(3, 0, 0).Enabled()) << "the OS side was not prepared";
    // The null output is not what is refused here: the missing claim is found first and decides
    // the status.
    EXPECT_EQ(VekGetModuleDeviceInformation(&location, nullptr), VEK_WRONG_MODULE_FOR_DEVICE);
    EXPECT_EQ(VekGetMacTypeFromPci(&location), 0u);
}

// A module whose signature is wrong is still asked which devices it has, but
// cannot open any of them; the search for a valid module passes over it.
TEST_F(Registry, WrongModuleSignatureRefusesTheOpenWhileTheDeviceReadsAsSupported) {
    const VEK_DEVICE_LOCATION location = AddDevice(3, 0, 0);
    FakeFamily& family = InstallFakeFamily(1);
    family.claimed.push_back(location);
    // Flipping one bit guarantees a mismatch whatever the expected signature is.
    family.signature = Global_VekModuleSignatures[1] ^ 1u;
    VEK_ADAPTER_HANDLE handle = nullptr;

    EXPECT_TRUE(VekIsDeviceSupported(&location));
    EXPECT_FALSE(VekIsDeviceModuleValid(&location));
    EXPECT_EQ(VekInitializeAdapter(location, nullptr, &handle, VEK_INIT_NVM), VEK_WRONG_MODULE_SIGNATURE);
    // The signature is compared before the family's initialization is called, so a refused module
    // never touches the device and no open entry is left behind.
    EXPECT_EQ(family.Count("InitializeAdapterByLocation"), 0);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(OpenEntries(), 0u);

    // Module 1 still claims the device with its wrong signature. The validity check has to go on
    // past it to module 4 and not stop at the first claimer.
    FakeFamily& valid = InstallFakeFamily(4);
    valid.claimed.push_back(location);
    EXPECT_TRUE(VekIsDeviceModuleValid(&location));
}

TEST_F(Registry, SpecialDeviceIsAskedOfTheFirstClaimerInItsOwnOrder) {
    const VEK_DEVICE_LOCATION location = AddDevice(3, 0, 0);
    FakeFamily& module0 = InstallFakeFamily(0);
    FakeFamily& module4 = InstallFakeFamily(4);
    module0.claimed.push_back(location);
    module4.claimed.push_back(location);
    module0.special = false;
    module4.special = true;

    // Module 4 is asked before module 0, although module 0 would open it.
    EXPECT_TRUE(VekIsSpecialDevice(&location));
    // The first claimer's answer is final, so module 0 is not even asked.
    EXPECT_EQ(module0.Count("IsSpecialDevice"), 0);
    // The order for opening is unaffected: by lowest number, the device still belongs to module 0.
    EXPECT_EQ(VekGetDeviceModuleIndex(&location), 0);

    // Module 5 comes before module 4 in the special-device order. Its no ends the search, so
    // module 4's count stays at 1 from the earlier call and its yes is not used.
    FakeFamily& module5 = InstallFakeFamily(5);
    module5.claimed.push_back(location);
    EXPECT_FALSE(VekIsSpecialDevice(&location));
    EXPECT_EQ(module4.Count("IsSpecialDevice"), 1);
    EXPECT_FALSE(VekIsSpecialDevice(nullptr));
}

TEST_F(Registry, IndexesBeyondTheLastModuleAnswerNone) {
    const VEK_DEVICE_LOCATION location = AddDevice(3, 0, 0);
    const VEK_DEVICE_IDS ids = {0x8086, kUnclaimedDeviceId, 0x8086, 0xA01F, 3};
    char text[32];
    uint32_t length = sizeof(text);
    VEK_ADAPTER_HANDLE handle = nullptr;
    // Valid indexes end at VEK_MODULE_COUNT - 1, so this is the value that a bounds check written
    // with > in place of >= would let through to the module rows.
    constexpr uint32_t kBeyond = VEK_MODULE_COUNT;  // the first index past the module rows

    EXPECT_FALSE(VekIsDeviceSupportedByModule(&location, kBeyond));
    // Functions without a status use zero as their answer for no such module, so 0 cannot be told
    // apart from a disabled module in VekIsModuleEnabled.
    EXPECT_EQ(VekGetModuleSignature(kBeyond), 0u);
    EXPECT_EQ(VekIsModuleEnabled(kBeyond), 0u);
    EXPECT_EQ(VekGetModuleBrandingString(&location, text, &length, kBeyond), VEK_WRONG_MODULE_FOR_DEVICE);
    EXPECT_EQ(VekGetModuleBrandingStringFromIds(&ids, text, &length, kBeyond), VEK_WRONG_MODULE_FOR_DEVICE);
    EXPECT_FALSE(VekIsDeviceIdSupportedByModule(&ids, kBeyond));
    EXPECT_EQ(VekInitializeAdapterByModule(&location, nullptr, &handle, 0, kBeyond), VEK_WRONG_MODULE_FOR_DEVICE);
}

// Until the families land, the product's modules claim nothing, but they are
// enabled and answer the signatures the registry expects.
TEST_F(Registry, ProductModulesClaimNoDeviceAndAnswerTheirSignatures) {
    const VEK_DEVICE_LOCATION location = AddDevice(3, 0, 0);
    const VEK_DEVICE_IDS ids = {0x8086, kUnclaimedDeviceId, 0x8086, 0xA01F, 3};
    // No fake is installed in this test, so the loop asks the product's own module rows.
    for (uint32_t module = 0; module < VEK_MODULE_COUNT; ++module) {
        SCOPED_TRACE(module);
        EXPECT_EQ(VekIsModuleEnabled(module), 1u);
        EXPECT_EQ(VekGetModuleSignature(module), Global_VekModuleSignatures[module]);
        EXPECT_FALSE(VekIsDeviceSupportedByModule(&location, module));
        EXPECT_FALSE(VekIsDeviceIdSupportedByModule(&ids, module));
    }
    // A set drops duplicates, so a size equal to the module count means that all signatures
    // differ. With a shared value, one module could pass the signature check in another's place.
    std::set<uint32_t> distinct(std::begin(Global_VekModuleSignatures), std::end(Global_VekModuleSignatures));
    EXPECT_EQ(distinct.size(), static_cast<size_t>(VEK_MODULE_COUNT));
    // Initializing the modules must not make any of them start claiming devices, which the next
    // check confirms.
    EXPECT_EQ(VekInitializeModules(), VEK_SUCCESS);
    EXPECT_FALSE(VekIsDeviceSupported(&location));
}

// Modules 3 and 5 tell their special devices by device ID.
TEST_F(Registry, ProductModulesTellTheirSpecialDevicesByDeviceId) {
    struct Case {
        uint32_t module;
        uint16_t device_id;
        bool special;
    };
    // The false rows lie close to the true ones, such as 0x1308 after 0x1307 and 0x37CD before
    // 0x37CE, so a test for a range of IDs instead of exact values would fail.
    const Case cases[] = {{3, 0x1306, true}, {3, 0x1307, true}, {3, 0x1308, false}, {5, 0x1583, true},
                          {5, 0x37CE, true}, {5, 0x37D2, true}, {5, 0x37CD, false}, {5, 0x1586, false}};
    // Each case puts its device on a bus of its own, 1 to 8, so the ID that is read belongs to
    // that case and not to a device added earlier.
    uint8_t bus = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device_id);
        const VEK_DEVICE_LOCATION location = AddDevice(bus++, 0, 0, c.device_id);
        // The module functions are called directly because the product modules claim no device,
        // and VekIsSpecialDevice asks only a module that claims it.
        const BOOLEAN answer = c.module == 3 ? _VekVarnIsSpecialDevice(&location) : _VekToskIsSpecialDevice(&location);
        EXPECT_EQ(answer != FALSE, c.special);
    }
    // Nothing was added on bus 99, so there is no device ID to read. One module then answers no,
    // while the other answers yes without depending on the ID.
    const VEK_DEVICE_LOCATION absent = Location(99, 0, 0);
    EXPECT_FALSE(_VekToskIsSpecialDevice(&absent));
    EXPECT_TRUE(_VekMerxIsSpecialDevice(&absent));
}

TEST_F(Registry, MacTypeComesFromTheClaimingModuleWhenItReadsTheDevice) {
    const VEK_DEVICE_LOCATION location = AddDevice(3, 0, 0);
    FakeFamily& family = InstallFakeFamily(7);
    family.claimed.push_back(location);
    family.mac_type = 0x70002;
    EXPECT_EQ(VekGetMacTypeFromPci(&location), 0x70002u);

    // mac_type still holds 0x70002, so the 0 below means that a value delivered with a failing
    // status is discarded.
    family.mac_type_status = 0xC86A4002u;
    EXPECT_EQ(VekGetMacTypeFromPci(&location), 0u);
}

TEST_F(Registry, DeviceIdQuestionsGoToTheFirstAcceptingModule) {
    const VEK_DEVICE_IDS ids = {0x8086, kUnclaimedDeviceId, 0x8086, 0x0001, 1};
    // The claims are made by IDs and no device is added, so this question must be answered without
    // a location or a scan.
    InstallFakeFamily(8).claimed_ids.push_back(ids);
    InstallFakeFamily(9).claimed_ids.push_back(ids);
    uint32_t module = 0;
    EXPECT_TRUE(VekFindModuleForDeviceIds(&ids, &module));
    EXPECT_EQ(module, 8u);
    EXPECT_FALSE(VekIsDeviceIdSupportedByModule(nullptr, 8));
}

TEST_F(Registry, PciHeaderIsSupportedThroughTheScannedLocationWithItsIds) {
    const VEK_DEVICE_LOCATION location = AddDevice(3, 0, 0);
    InstallFakeFamily(2).claimed.push_back(location);
    PCI_DEVICE header = {};
    // The header gives no location, so its IDs must match a scanned device. PCI configuration
    // space has the device ID above the vendor ID in dword 0, the class code above the revision in
    // dword 2, and the subsystem ID above its vendor in dword 11.
    header.Dword[0] = uint32_t(kUnclaimedDeviceId) << 16 | 0x8086u;
    header.Dword[2] = 0x02000003u;
    header.Dword[11] = 0xA01F8086u;
    EXPECT_TRUE(VekIsPciDeviceSupported(&header));

    header.Dword[2] = 0x02000004u;  // another revision: no scanned device matches
    EXPECT_FALSE(VekIsPciDeviceSupported(&header));
    EXPECT_FALSE(VekIsPciDeviceSupported(nullptr));
}

TEST_F(Registry, DeviceIdsOverrideReplacesOnlyTheFieldsGiven) {
    PCI_DEVICE header = {};
    header.Dword[0] = 0x15338086u;
    header.Dword[2] = 0x02000003u;
    header.Dword[11] = 0x00011234u;
    // All ones in a field means keep the header's value: 0xFFFF for the 16-bit IDs and 0xFF for
    // the revision. Those values can therefore not be set through an override.
    const VEK_DEVICE_IDS keep_all = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFF};
    ASSERT_EQ(VekApplyDeviceIdsOverride(&header, &keep_all), VEK_SUCCESS);
    EXPECT_EQ(header.Dword[0], 0x15338086u);
    EXPECT_EQ(header.Dword[2], 0x02000003u);
    EXPECT_EQ(header.Dword[11], 0x00011234u);

    const VEK_DEVICE_IDS some = {0xFFFF, 0x1536, 0x8086, 0xFFFF, 0x07};
    ASSERT_EQ(VekApplyDeviceIdsOverride(&header, &some), VEK_SUCCESS);
    // Only the upper half changes, from 0x1533 to 0x1536, because the vendor field was given as
    // 0xFFFF.
    EXPECT_EQ(header.Dword[0], 0x15368086u);
    // The revision is the low byte alone, so 0x03 becomes 0x07 and the class code 0x020000 above
    // it has to survive.
    EXPECT_EQ(header.Dword[2], 0x02000007u);
    // The opposite case to dword 0: the low half goes from 0x1234 to 0x8086 and the subsystem ID
    // 0x0001 above it stays.
    EXPECT_EQ(header.Dword[11], 0x00018086u);
    EXPECT_EQ(VekApplyDeviceIdsOverride(nullptr, &some), VEK_INVALID_PARAMETER);

    VEK_DEVICE device = {};
    device.VendorId = 0x8086;
    device.DeviceId = 0x1533;
    // Differs from the vendor ID 0x8086, so a copy that took the wrong vendor field would be
    // noticed.
    device.SubsystemVendorId = 0x1028;
    device.SubsystemId = 0x0002;
    device.RevisionId = 0x03;
    VEK_DEVICE_IDS ids = {};
    ASSERT_EQ(VekGetDeviceIdsFromDevice(&device, &ids), VEK_SUCCESS);
    EXPECT_EQ(ids.SubsystemVendorId, 0x1028);
    EXPECT_EQ(ids.SubsystemId, 0x0002);
    EXPECT_EQ(ids.RevisionId, 0x03);
    EXPECT_EQ(VekGetDeviceIdsFromDevice(&device, nullptr), VEK_INVALID_PARAMETER);
}

}  // namespace
}  // namespace core_test
