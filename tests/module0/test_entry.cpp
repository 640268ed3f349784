// Module 0 towards the registry: which devices it claims, the MAC codes it
// derives from the IDs, and the branding texts it gives.
#include <cstring>
#include <string>

#include "module0_fixture.h"
#include "vek_branding.h"
#include "vek_modules.h"

namespace module0_test {
namespace entry_cases {

using Entry = Module0Test;

// The default subsystem equals the one GigabitLine writes into the machine description, so lookups
// by IDs and by location can be compared for the same device.
VEK_DEVICE_IDS Ids(uint16_t vendor, uint16_t device, uint16_t subsystem_vendor = 0x8086, uint16_t subsystem = 0x0001) {
    return VEK_DEVICE_IDS{vendor, device, subsystem_vendor, subsystem, 0x02};
}

uint32_t CodeOf(uint16_t device_id) {
    const VEK_DEVICE_IDS ids = Ids(0x8086, device_id);
    PCI_DEVICE header = {};
    // The first dword of a PCI header has the device ID in the high half and the vendor in the low
    // half: 0x10D3 gives 0x10D38086. Passing no structure makes the function use one of its own.
    header.Dword[0] = uint32_t(ids.DeviceId) << 16 | ids.VendorId;
    return _VekHaptGetMacIdFromPci(&header, nullptr);
}

// Claiming depends on vendor and device together, the MAC code on the device alone. The last case
// shows the difference: 0x10D3 under another vendor is not claimed but still gets its code.
TEST_F(Entry, ClaimsExactlyTheKnownDevicesOfItsVendorWhileTheMacCodeIsToldForAnyVendor) {
    struct Case {
        uint16_t vendor;
        uint16_t device;
        bool claimed;
        uint32_t code;
    };
    const Case cases[] = {
        {0x8086, 0x10D3, true, VEK_MAC_HAPT_Q314},  {0x8086, 0x10C9, true, VEK_MAC_HAPT_Q316},
        {0x8086, 0x1000, true, VEK_MAC_HAPT_Q303},  {0x8086, 0x15F2, true, VEK_MAC_HAPT_Q406},
        {0x8086, 0x1085, false, 0},                 {0x8086, 0xFFFF, false, 0},
        {0x10EC, 0x10D3, false, VEK_MAC_HAPT_Q314},  // known device ID, other vendor
    };
    std::string description;
    uint8_t bus = 1;
    for (const Case& c : cases) description += GigabitLine(bus++, c.device, "", c.vendor);
    Boot(description);

    // The counter starts again at 1 so that each case meets the function its own line placed on
    // that bus.
    bus = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.vendor << ":" << c.device);
        const VEK_DEVICE_LOCATION location = Location(bus++);
        const VEK_DEVICE_IDS ids = Ids(c.vendor, c.device);
        EXPECT_EQ(_VekHaptIsDeviceSupportedByLocation(&location) != FALSE, c.claimed);
        EXPECT_EQ(_VekHaptIsDeviceSupportedByIds(&ids) != FALSE, c.claimed);
        EXPECT_EQ(VekGetDeviceModuleIndex(&location), c.claimed ? 0 : -1);
        // The marker shows that the call writes its output even for an unknown device: it returns
        // success with code 0, so callers cannot take success as a sign of support.
        VEK_MAC_TYPE code = 0xDEAD;
        EXPECT_EQ(Global_VekModuleInterfaces[0].GetMacTypeByLocation(&location, &code), VEK_SUCCESS);
        EXPECT_EQ(code, c.code);
    }
}

// Every device ID the shared code knows, and the two it knows under another
// ID, and nothing else.
TEST_F(Entry, TheClaimedDeviceIdsAreThoseOfTheSharedCodeTable) {
    uint32_t claimed = 0;
    uint32_t claimed_of_other_vendor = 0;
    // The counter is 32 bits wide because a 16-bit one would wrap from 0xFFFF to 0 and the loop
    // would not end.
    for (uint32_t device = 0; device <= 0xFFFF; ++device) {
        const VEK_DEVICE_IDS ids = Ids(0x8086, static_cast<uint16_t>(device));
        const VEK_DEVICE_IDS other = Ids(0x8087, static_cast<uint16_t>(device));
        claimed += _VekHaptIsDeviceSupportedByIds(&ids) != FALSE ? 1 : 0;
        claimed_of_other_vendor += _VekHaptIsDeviceSupportedByIds(&other) != FALSE ? 1 : 0;
    }
    // 199 IDs from the table plus 2 that are classified under another ID make 201. Adding a device
    // to the table changes this number.
    EXPECT_EQ(claimed, 199u + 2u);
    EXPECT_EQ(claimed_of_other_vendor, 0u);
}

// Several shared types fold into one code: the four rows from 0x100F to 0x1079 give 8, while
// 0x1F40 and 0x1520 both give 67. A code therefore cannot be turned back into a shared type.
TEST_F(Entry, MacCodesOfTheSharedCodeTypes) {
    struct Case {
        uint16_t device;
        uint32_t shared_type;
        uint32_t code;
    };
    const Case cases[] = {
        {0x100F, pelk_q306, 8},     {0x1026, pelk_q306_b, 8},  {0x1010, pelk_q307, 8},  {0x1079, pelk_q307_b, 8},
        {0x1F40, pelk_q411, 67},    {0x1520, pelk_q410_vf, 67}, {0x10CA, pelk_q316_vf, 63},
        {0x1000, pelk_q303, 1},     {0x1001, pelk_q304, 3},    {0x1502, pelk_hob2lan, 54},
        {0x15F4, pelk_hob_gen6, 59}, {0x1509, pelk_q320, 64},   {0x1533, pelk_q401, 68},
        {0x10BE, pelk_sov9lan, 51},  // classified as 0x10F5
        {0xFF20, pelk_q315, 60},     // classified as 0xF0E0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.device);
        // A zeroed structure for each case makes sure the type checked below was set by this call
        // and not left by the one before.
        pelk_hw hw = {};
        PCI_DEVICE header = {};
        header.Dword[0] = uint32_t(c.device) << 16 | 0x8086u;
        EXPECT_EQ(_VekHaptGetMacIdFromPci(&header, &hw), c.code);
        EXPECT_EQ(hw.mac.type, c.shared_type);
        EXPECT_EQ(CodeOf(c.device), c.code) << "with a scratch structure";
    }
}

// The substituted ID stays in the adapter's own structure, for the shared
// code to see; the header itself is not changed.
TEST_F(Entry, ClassifiedDeviceIdStaysInTheAdaptersStructureOnly) {
    Boot(GigabitLine(2, 0x10BE, "family=hub"));
    VEK_ADAPTER_HANDLE handle = Open(2, 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(VekGetMacType(handle), VEK_MAC_HAPT_SOV9);
    // The handle keeps the real ID while the shared code's structure holds the substitute, so code
    // that needs the true device must read it from the handle.
    EXPECT_EQ(handle->DeviceId, 0x10BE);
    EXPECT_EQ(VekHaptHw(handle)->device_id, 0x10F5);

    PCI_DEVICE header = {};
    header.Dword[0] = 0xFF208086u;
    pelk_hw hw = {};
    EXPECT_EQ(_VekHaptGetMacIdFromPci(&header, &hw), VEK_MAC_HAPT_Q315);
    EXPECT_EQ(header.Dword[0], 0xFF208086u);
    EXPECT_EQ(hw.device_id, 0xF0E0);
}

// A virtual function synthesized for module 0 is claimed from its location
// alone; the bus it names holds nothing.
TEST_F(Entry, SynthesizedVirtualFunctionIsClaimedByTheModuleItsLocationNames) {
    // With no function on the bus, a claim cannot come from configuration space and has to rest on
    // the location's own bytes.
    Boot("");
    VEK_DEVICE_LOCATION location = Location(0x40);
    const uint32_t tag = VEK_DEVICE_SIGNATURE;
    std::memcpy(location.Extended, &tag, sizeof(tag));
    // The constant counts from 4 bytes before Extended, hence the subtraction. The signature
    // copied above occupies the first 4 bytes of Extended.
    location.Extended[VEK_LOCATION_KIND_BYTE - 4] = VEK_LOCATION_KIND_VIRTUAL_FUNCTION;
    EXPECT_TRUE(_VekHaptIsDeviceSupportedByLocation(&location));
    // Byte 8 names the module. With 3 there the signature and kind still match, but module 0 must
    // leave the device to another module.
    location.Extended[8] = 3;
    EXPECT_FALSE(_VekHaptIsDeviceSupportedByLocation(&location));
    EXPECT_FALSE(_VekHaptIsDeviceSupportedByLocation(nullptr));
}

// No machine is booted here, so these entries must answer without the library being up or a device
// being present.
TEST_F(Entry, FixedAnswersOfTheEntryTable) {
    const VEK_MODULE_INTERFACE& module = Global_VekModuleInterfaces[0];
    EXPECT_EQ(module.GetApiVersion(), 1u);
    EXPECT_EQ(module.GetModuleSignature(), Global_VekModuleSignatures[0]);
    EXPECT_EQ(module.ModuleGlobalHook(), VEK_SUCCESS);
    const VEK_DEVICE_LOCATION location = Location(1);
    EXPECT_FALSE(module.IsSpecialDevice(&location));
}

// ---- Branding --------------------------------------------------------------------

TEST_F(Entry, BrandingByIdsFitsAnExactBufferAndIsCutOneByteShort) {
    const VEK_DEVICE_IDS ids = Ids(0x8086, 0x10C9, 0x8086, 0x0001);
    char text[128];
    // The length goes in as the size of the buffer and comes back as the length of the text
    // without its terminator.
    uint32_t length = sizeof(text);
    ASSERT_EQ(_VekHaptGetBrandingStringByIds(&ids, text, &length), VEK_SUCCESS);
    const std::string full = text;
    ASSERT_EQ(length, full.size());
    ASSERT_FALSE(full.empty());

    // Room for the text and its terminator.
    std::memset(text, 'x', sizeof(text));
    length = static_cast<uint32_t>(full.size() + 1);
    EXPECT_EQ(_VekHaptGetBrandingStringByIds(&ids, text, &length), VEK_SUCCESS);
    EXPECT_EQ(std::string(text), full);
    EXPECT_EQ(length, full.size());

    // One byte short: the text is cut and terminated, the length tells what
    // it needs.
    std::memset(text, 'x', sizeof(text));
    // A size equal to the text length leaves no room for the terminator. A text of 20 characters
    // in 20 bytes is cut to 19 plus the terminator, and the length still returns 20, so a caller
    // has to add 1 before trying again.
    length = static_cast<uint32_t>(full.size());
    EXPECT_EQ(_VekHaptGetBrandingStringByIds(&ids, text, &length), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(std::string(text), full.substr(0, full.size() - 1));
    EXPECT_EQ(length, full.size());
    EXPECT_EQ(text[full.size()], 'x') << "nothing is written past the buffer";

    // No buffer at all: nothing is written.
    std::memset(text, 'x', sizeof(text));
    // With size 0 not even a terminator may be written, but the needed length is still reported,
    // which lets a caller ask for it first.
    length = 0;
    EXPECT_EQ(_VekHaptGetBrandingStringByIds(&ids, text, &length), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(text[0], 'x');
    EXPECT_EQ(length, full.size());
}

TEST_F(Entry, BrandingRowsBySubsystemBeforeTheDeviceAndTheDefaultForTheRest) {
    auto text_of = [](const VEK_DEVICE_IDS& ids) {
        char text[128] = {};
        uint32_t length = sizeof(text);
        // A non-fatal check is used because the fatal form cannot stand in a function that returns
        // a value.
        EXPECT_EQ(_VekHaptGetBrandingStringByIds(&ids, text, &length), VEK_SUCCESS);
        return std::string(text);
    };
    const std::string board = text_of(Ids(0x8086, 0x10C9, 0x8086, 0xA03C));
    // No row matches this subsystem, so the text comes from the device's general row and differs
    // from both the board's and the default.
    const std::string device = text_of(Ids(0x8086, 0x10C9, 0x1234, 0x5678));
    const std::string fallback = text_of(Ids(0x8086, 0x1085));
    EXPECT_NE(board, device);
    EXPECT_NE(device, fallback);
    // The last row carries the wildcard vendor, and its text is what an unknown device gets.
    const VEK_ADAPTER_LOOKUP_ENTRY& last = Global_Module0AdapterLookupTable[VEK_MODULE0_LOOKUP_ROWS - 1];
    EXPECT_EQ(last.VendorId, VEK_ANY_ID);
    EXPECT_EQ(fallback, last.BrandingString);
    // The device classified as another still has a text of its own.
    EXPECT_NE(text_of(Ids(0x8086, 0x10BE)), fallback);
}

TEST_F(Entry, BrandingByLocationOnlyForClaimedDevicesAndThroughTheRegistry) {
    Boot(GigabitLine(1, 0x10D3) + GigabitLine(2, 0x1085));
    const VEK_DEVICE_LOCATION claimed = Location(1);
    const VEK_DEVICE_LOCATION unclaimed = Location(2);
    char text[128] = {};
    uint32_t length = sizeof(text);
    EXPECT_EQ(_VekHaptGetBrandingStringByLocation(&unclaimed, text, &length), VEK_WRONG_MODULE_FOR_DEVICE);
    // The length is not set again after the refused call, so a refusal must not shrink it.
    ASSERT_EQ(_VekHaptGetBrandingStringByLocation(&claimed, text, &length), VEK_SUCCESS);
    const VEK_DEVICE_IDS ids = Ids(0x8086, 0x10D3);
    char by_ids[128] = {};
    uint32_t ids_length = sizeof(by_ids);
    ASSERT_EQ(_VekHaptGetBrandingStringByIds(&ids, by_ids, &ids_length), VEK_SUCCESS);
    EXPECT_STREQ(text, by_ids);

    char listed[128] = {};
    length = sizeof(listed);
    ASSERT_EQ(VekGetDeviceBrandingString(&claimed, listed, &length), VEK_SUCCESS);
    EXPECT_STREQ(listed, text);
    // The call before replaced the length with that of its text. Without this reset the next text
    // might not fit.
    length = sizeof(listed);
    // The registry succeeds where the module itself refused the same location.
    ASSERT_EQ(VekGetDeviceBrandingString(&unclaimed, listed, &length), VEK_SUCCESS);
    EXPECT_STRNE(listed, text) << "a function no family drives gets the generic text";
}

TEST_F(Entry, OpeningADeviceTheModuleDoesNotClaimIsRefused) {
    Boot(GigabitLine(2, 0x1085));
    const VEK_DEVICE_LOCATION location = Location(2);
    VEK_DEVICE device = {};
    VEK_ADAPTER_HANDLE handle = nullptr;
    // The module's entry point is called directly, so the refusal is its own check and not the
    // registry's. The handle stays null, which leaves nothing to release.
    EXPECT_EQ(_VekHaptInitializeAdapterByLocation(&location, &device, &handle, 0), VEK_WRONG_MODULE_FOR_DEVICE);
    EXPECT_EQ(handle, nullptr);
}

}  // namespace
}  // namespace module0_test
