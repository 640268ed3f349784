// Which devices module 3 claims, with what MAC code, branding and offload
// capabilities, and where it looks for the flash.
#include <cstring>

#include "module3_fixture.h"
#include "vek_modules.h"

namespace module3_test {
namespace registry_cases {

struct ClaimCase {
    uint16_t vendor;
    uint16_t device;
    VEK_MAC_TYPE code;  // 0: not claimed
    bool virtual_function_id;
};

TEST(Module3Registry, ClaimsByVendorAndDeviceId) {
    const ClaimCase cases[] = {
        {0x8086, 0x1560, VEK_MAC_VARN_Q502, false},  {0x8086, 0x10FB, VEK_MAC_VARN_Q352, false},
        {0x8086, 0x10B6, VEK_MAC_VARN_Q351, false},  {0x8086, 0x1563, VEK_MAC_VARN_Q503, false},
        {0x8086, 0x15AB, VEK_MAC_VARN_Q503EM_X, false}, {0x8086, 0x15C8, VEK_MAC_VARN_Q503EM_A, false},
        {0x8086, 0x1515, VEK_MAC_VARN_VF, true},     {0x8086, 0x10ED, VEK_MAC_VARN_VF, true},
        // The shared code gives 0x15C5 a virtual-function type, but it is not
        // among the module's virtual-function IDs.
        {0x8086, 0x15C5, VEK_MAC_VARN_VF, false},    {0x8086, 0x1000, 0, false},
        {0x1678, 0x1560, 0, false},
    };
    for (const ClaimCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.vendor << ":" << c.device);
        const VEK_DEVICE_IDS ids = {c.vendor, c.device, 0x8086, 0, 1};
        EXPECT_EQ(_VekVarnIsDeviceSupportedByIds(&ids), c.code != 0 ? TRUE : FALSE);
        PCI_DEVICE header = {};
        header.Dword[0] = uint32_t(c.device) << 16 | c.vendor;
        EXPECT_EQ(_VekVarnGetMacTypeFromPci(&header), c.code);
        EXPECT_EQ(_VekVarnIsVfDeviceId(c.device), c.virtual_function_id ? TRUE : FALSE);
    }
}

TEST(Module3Registry, BrandingFallsBackToTheDefaultRowAndCutsTheLastCharacterForTheTerminator) {
    char text[80] = {};
    uint32_t length = sizeof(text);
    const VEK_DEVICE_IDS known = {0x8086, 0x1560, 0x8086, 0x0001, 1};
    ASSERT_EQ(_VekVarnGetBrandingStringByIds(&known, text, &length), VEK_SUCCESS);
    EXPECT_STREQ(text, "Q502 Dual Port 10 Gigabit Copper Network Connection");

    const VEK_DEVICE_IDS unmatched = {0x8086, 0x9999, 0x1111, 0x2222, 1};
    length = sizeof(text);
    ASSERT_EQ(_VekVarnGetBrandingStringByIds(&unmatched, text, &length), VEK_SUCCESS);
    EXPECT_STREQ(text, Global_Module3AdapterLookupTable[VEK_MODULE3_LOOKUP_ROWS - 1].BrandingString);

    // A buffer exactly as long as the text fits it, its last character
    // giving way to the terminator; one byte less does not.
    const char* expected = "Q502 10 Gigabit Copper Network Connection";
    const uint32_t text_length = static_cast<uint32_t>(std::strlen(expected));
    const VEK_DEVICE_IDS wildcard = {0x8086, 0x1560, 0x1234, 0x0001, 1};
    char exact[64] = {};
    length = text_length;
    EXPECT_EQ(_VekVarnGetBrandingStringByIds(&wildcard, exact, &length), VEK_SUCCESS);
    EXPECT_EQ(length, text_length);
    EXPECT_EQ(std::string(exact), std::string(expected, text_length - 1));
    char shorter[64] = {};
    length = text_length - 1;
    EXPECT_EQ(_VekVarnGetBrandingStringByIds(&wildcard, shorter, &length), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(length, text_length);
    EXPECT_EQ(std::string(shorter), std::string(expected, text_length - 2));
}

// Each ID's boards are named by subsystem 8086:0001-0003 where the part
// has them, any other subsystem gets the device's own text, and a virtual
// function's ID has no boards.
TEST(Module3Registry, BrandingNamesEachIdsBoardsAndFallsBackToTheDevice) {
    struct Case {
        uint16_t device;
        uint16_t subsystem;
        const char* text;
    };
    const Case cases[] = {
        {0x10B6, 0x0003, "Q351 Low Profile 10 Gigabit AF Server Adapter"},
        {0x150B, 0x0002, "Q351 Single Port 10 Gigabit AF Server Adapter"},
        {0x10D8, 0x0003, "Q352 Low Profile 10 Gigabit Network Connection"},
        {0x10F7, 0x0003, "Q352 10 Gigabit Network Connection"},
        {0xF0C4, 0x0001, "Q352 Dual Port 10 Gigabit Network Connection"},
        {0x152E, 0x0001, "Q352 10 Gigabit Virtual Function"},
        {0x15D1, 0x0002, "Q503 Single Port 10 Gigabit Network Connection"},
        {0x15B0, 0x0004, "Q503EM-X 10 Gigabit Backplane Connection"},
        {0x15C5, 0x0001, "Q503EM-A 10 Gigabit Virtual Function"},
    };
    for (const Case& c : cases) {
        char text[80] = {};
        uint32_t length = sizeof(text);
        const VEK_DEVICE_IDS ids = {0x8086, c.device, 0x8086, c.subsystem, 1};
        ASSERT_EQ(_VekVarnGetBrandingStringByIds(&ids, text, &length), VEK_SUCCESS);
        EXPECT_STREQ(text, c.text) << std::hex << c.device << ":" << c.subsystem;
    }
}

using Module3Setup = Module3Test;

TEST_F(Module3Setup, OffloadCapabilitiesFollowTheMacAndRevision) {
    Boot(TenGigabitLine(3, 0x10FB, "", "", 2) + TenGigabitLine(4, 0x10FB, "", "", 1) + TenGigabitLine(5));
    const std::pair<uint8_t, uint32_t> cases[] = {{3, 0x7FFFE05Du}, {4, 0x0FFFE05Du}, {5, 0x0FFFE05Du}};
    for (const auto& [bus, capabilities] : cases) {
        VEK_ADAPTER_HANDLE handle = nullptr;
        ASSERT_EQ(VekInitializeAdapter(Location(bus), nullptr, &handle, 0), VEK_SUCCESS) << int(bus);
        EXPECT_EQ(handle->OffloadCapabilities, capabilities) << int(bus);
        VekReleaseAdapter(handle);
    }
}

// The built-in Q502 has none of the flash-present bits in 0x110F4.
TEST_F(Module3Setup, NoFlashBitsMeanNoFlashAddress) {
    Boot(TenGigabitLine(3));
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    EXPECT_EQ(handle_->FlashInfo.FlashPhysicalAddress, 0u);
    EXPECT_EQ(_VekVarnStoreFlashAddress(handle_, nullptr), VEK_VARN_FLASH_DOES_NOT_EXIST);
    EXPECT_EQ(_VekVarnMapAndIdFlash(handle_), VEK_VARN_FLASH_DOES_NOT_EXIST);
    EXPECT_EQ(handle_->FlashInfo.MappedFlashAddress, nullptr);
}

}  // namespace
}  // namespace module3_test
