// Branding lookup over lookup tables, the copy-out rules of the location and
// ID forms, the adapter's board override, and the physical-layer names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "settings_fixture.h"
#include "vek_branding.h"

namespace {

constexpr uint16_t kVendor = 0x1D5A;

// Specific rows before the wildcard row of the same device.
constexpr VEK_ADAPTER_LOOKUP_ENTRY kExactFirst[] = {
    {kVendor, 0x0100, 0x1111, 0x2222, VEK_ANY_REVISION, 0, 0, "Exact", "chip"},
    {kVendor, 0x0100, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "Wildcard", "chip"},
    {kVendor, 0x0200, VEK_ANY_ID, VEK_ANY_ID, 0x05, 0, 0, "Revision 5", nullptr},
    {kVendor, 0x0200, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "Any Revision", nullptr},
    {kVendor, 0x0300, VEK_ANY_ID, 0x2222, VEK_ANY_REVISION, 0, 0, "Any Subsystem Vendor", ""},
    {kVendor, 0x0400, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, nullptr, ""},
    {VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0xFF, 0, "Default", ""},
};

// The same device with the wildcard row first.
constexpr VEK_ADAPTER_LOOKUP_ENTRY kWildcardFirst[] = {
    {kVendor, 0x0100, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "Wildcard", "chip"},
    {kVendor, 0x0100, 0x1111, 0x2222, VEK_ANY_REVISION, 0, 0, "Exact", "chip"},
    {VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0xFF, 0, "Default", ""},
};

struct LookupCase {
    VEK_DEVICE_IDS Ids;
    const char* ExactFirst;
    const char* WildcardFirst;
};

constexpr LookupCase kLookupCases[] = {
    {{kVendor, 0x0100, 0x1111, 0x2222, 0x01}, "Exact", "Wildcard"},
    {{kVendor, 0x0100, 0x1111, 0x3333, 0x01}, "Wildcard", "Wildcard"},
    {{kVendor, 0x0100, 0x9999, 0x2222, 0x01}, "Wildcard", "Wildcard"},
    {{kVendor, 0x0200, 0x0000, 0x0000, 0x05}, "Revision 5", "Default"},
    {{kVendor, 0x0200, 0x0000, 0x0000, 0x06}, "Any Revision", "Default"},
    {{kVendor, 0x0300, 0x4444, 0x2222, 0x00}, "Any Subsystem Vendor", "Default"},
    {{kVendor, 0x0300, 0x4444, 0x2223, 0x00}, "Default", "Default"},
    {{kVendor, 0x0400, 0x0000, 0x0000, 0x00}, "Default", "Default"},  // a matching row without text
    {{0x1D5B, 0x0100, 0x1111, 0x2222, 0x01}, "Default", "Default"},   // another vendor
};

template <size_t N>
std::string Lookup(const VEK_ADAPTER_LOOKUP_ENTRY (&table)[N], const VEK_DEVICE_IDS& ids) {
    uint32_t length = 9999;
    const char* text = VekLookupBrandingString(&ids, &length, table, N);
    EXPECT_NE(text, nullptr);
    if (text == nullptr) return "";
    EXPECT_EQ(length, std::strlen(text));
    return text;
}

VEK_DEVICE_LOCATION Location(uint8_t bus, uint8_t device_function) {
    VEK_DEVICE_LOCATION location = {};
    location.Bus = bus;
    location.DeviceFunction = device_function;
    return location;
}

}  // namespace

TEST(BrandingLookup, FirstMatchingRowInTableOrderElseTheDefault) {
    for (const LookupCase& c : kLookupCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.Ids.DeviceId << " " << c.Ids.SubsystemVendorId << " "
                                        << c.Ids.SubsystemId << " " << int(c.Ids.RevisionId));
        EXPECT_EQ(Lookup(kExactFirst, c.Ids), c.ExactFirst);
        EXPECT_EQ(Lookup(kWildcardFirst, c.Ids), c.WildcardFirst);
    }
}

TEST(BrandingLookup, DefaultRowWithoutTextLeavesTheLengthAlone) {
    constexpr VEK_ADAPTER_LOOKUP_ENTRY kTable[] = {
        {kVendor, 0x0100, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "Known", ""},
        {VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0xFF, 0, nullptr, nullptr},
    };
    const VEK_DEVICE_IDS ids = {kVendor, 0x0999, 0, 0, 0};
    uint32_t length = 77;
    EXPECT_EQ(VekLookupBrandingString(&ids, &length, kTable, 2), nullptr);
    EXPECT_EQ(length, 77u);
}

class BrandingByLocation : public ::testing::Test {
protected:
    void SetUp() override { pending_stubs::Reset(); }
};

// The IDs come from the configuration header: vendor at 0, device at 2,
// revision at 8, subsystem vendor at 0x2C, subsystem at 0x2E.
TEST_F(BrandingByLocation, ReadsTheIdsFromTheConfigurationHeader) {
    pending_stubs::AddPciFunction(3, 0x08, kVendor, 0x0100, 0x1111, 0x2222, 0x01);
    pending_stubs::AddPciFunction(3, 0x09, kVendor, 0x0200, 0x2222, 0x1111, 0x05);
    char buffer[32] = {};
    uint32_t length = sizeof(buffer);
    const VEK_DEVICE_LOCATION first = Location(3, 0x08);
    ASSERT_EQ(VekGetBrandingStringFromTable(&first, buffer, &length, kExactFirst, std::size(kExactFirst)), VEK_SUCCESS);
    EXPECT_STREQ(buffer, "Exact");
    EXPECT_EQ(length, 5u);

    length = sizeof(buffer);
    const VEK_DEVICE_LOCATION second = Location(3, 0x09);
    ASSERT_EQ(VekGetBrandingStringFromTable(&second, buffer, &length, kExactFirst, std::size(kExactFirst)),
              VEK_SUCCESS);
    EXPECT_STREQ(buffer, "Revision 5");

    // A device whose header cannot be read gets the default row.
    length = sizeof(buffer);
    const VEK_DEVICE_LOCATION missing = Location(9, 0);
    ASSERT_EQ(VekGetBrandingStringFromTable(&missing, buffer, &length, kExactFirst, std::size(kExactFirst)),
              VEK_SUCCESS);
    EXPECT_STREQ(buffer, "Default");
}

TEST_F(BrandingByLocation, SynthesizedVirtualFunctionUsesItsDeviceRecord) {
    VEK_DEVICE_LOCATION location = Location(4, 0x10);
    const uint32_t tag = VEK_DEVICE_SIGNATURE;
    std::memcpy(location.Extended, &tag, sizeof(tag));
    VEK_DEVICE device = {};
    device.VendorId = kVendor;
    device.DeviceId = 0x0100;
    device.SubsystemVendorId = 0x1111;
    device.SubsystemId = 0x2222;
    pending_stubs::Stubs().virtual_devices[0x0410] = device;
    pending_stubs::AddPciFunction(4, 0x10, kVendor, 0x0100, 0x1111, 0x3333, 0);  // not what a VF answers

    char buffer[32] = {};
    uint32_t length = sizeof(buffer);
    ASSERT_EQ(VekGetBrandingStringFromTable(&location, buffer, &length, kExactFirst, std::size(kExactFirst)),
              VEK_SUCCESS);
    EXPECT_STREQ(buffer, "Exact");
}

// A text of exactly the buffer's size is cut for the terminator: the location
// form reports the cut, the ID form does not.
TEST_F(BrandingByLocation, TextOfExactlyTheBufferSize) {
    pending_stubs::AddPciFunction(3, 0x08, kVendor, 0x0100, 0x1111, 0x2222, 0x01);  // "Exact"
    const VEK_DEVICE_LOCATION location = Location(3, 0x08);
    char buffer[16];
    std::memset(buffer, '#', sizeof(buffer));
    uint32_t length = 5;
    EXPECT_EQ(VekGetBrandingStringFromTable(&location, buffer, &length, kExactFirst, std::size(kExactFirst)),
              VEK_NOT_ENOUGH_SPACE);
    EXPECT_STREQ(buffer, "Exac");
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(buffer[5], '#');  // nothing beyond the buffer's size

    const VEK_DEVICE_IDS unknown = {0x1D5B, 0x0001, 0, 0, 0};  // "Unknown Device", 14 characters
    std::memset(buffer, '#', sizeof(buffer));
    length = 14;
    EXPECT_EQ(VekGetDeviceBrandingStringByIds(&unknown, buffer, &length), VEK_SUCCESS);
    EXPECT_STREQ(buffer, "Unknown Devic");
    EXPECT_EQ(length, 14u);
    EXPECT_EQ(buffer[14], '#');
    length = 13;
    EXPECT_EQ(VekGetDeviceBrandingStringByIds(&unknown, buffer, &length), VEK_NOT_ENOUGH_SPACE);
    EXPECT_STREQ(buffer, "Unknown Devi");
    EXPECT_EQ(length, 14u);

    length = 0;
    EXPECT_EQ(VekGetBrandingStringFromTable(&location, buffer, &length, kExactFirst, std::size(kExactFirst)),
              VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(length, 5u);
}

TEST_F(BrandingByLocation, NullArgumentsAndEmptyTables) {
    const VEK_DEVICE_LOCATION location = Location(3, 0x08);
    char buffer[8];
    uint32_t length = sizeof(buffer);
    EXPECT_EQ(VekGetBrandingStringFromTable(nullptr, buffer, &length, kExactFirst, 7), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekGetBrandingStringFromTable(&location, nullptr, &length, kExactFirst, 7), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekGetBrandingStringFromTable(&location, buffer, nullptr, kExactFirst, 7), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekGetBrandingStringFromTable(&location, buffer, &length, nullptr, 7), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekGetBrandingStringFromTable(&location, buffer, &length, kExactFirst, 0), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekGetDeviceBrandingString(&location, buffer, nullptr), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekGetDeviceBrandingStringByIds(nullptr, buffer, &length), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekGetPciDeviceBrandingString(nullptr, buffer, &length), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekGetAdapterBrandingString(nullptr, buffer, &length), VEK_INVALID_PARAMETER);
}

// A device that a module claims gets the module's text; any other device the
// generic table's.
TEST_F(BrandingByLocation, ModuleOrGenericTable) {
    pending_stubs::AddPciFunction(5, 0, 0x8086, 0x108D, 0x0001, 0x0002, 0x00);
    pending_stubs::AddPciFunction(6, 0, 0x1D5B, 0x0001, 0x0001, 0x0002, 0x00);
    char buffer[64] = {};
    uint32_t length = sizeof(buffer);
    const VEK_DEVICE_LOCATION ancillary = Location(5, 0);
    ASSERT_EQ(VekGetDeviceBrandingString(&ancillary, buffer, &length), VEK_SUCCESS);
    EXPECT_STREQ(buffer, "Serial Redirection Function");
    length = sizeof(buffer);
    const VEK_DEVICE_LOCATION unknown = Location(6, 0);
    ASSERT_EQ(VekGetDeviceBrandingString(&unknown, buffer, &length), VEK_SUCCESS);
    EXPECT_STREQ(buffer, "Unknown Device");

    // The header form finds the scanned location first.
    PCI_DEVICE header = {};
    std::memcpy(&header, pending_stubs::Stubs().config_space[0x0500].data(), sizeof(header));
    length = sizeof(buffer);
    ASSERT_EQ(VekGetPciDeviceBrandingString(&header, buffer, &length), VEK_SUCCESS);
    EXPECT_STREQ(buffer, "Serial Redirection Function");
    header.Dword[0] = 0x00011D5C;
    EXPECT_EQ(VekGetPciDeviceBrandingString(&header, buffer, &length), 0xC86A4006u);

    pending_stubs::Stubs().module_for_location = 3;
    pending_stubs::Stubs().module_for_ids = 3;
    length = sizeof(buffer);
    ASSERT_EQ(VekGetDeviceBrandingString(&unknown, buffer, &length), VEK_SUCCESS);
    EXPECT_STREQ(buffer, "Module Branding Text");
    const VEK_DEVICE_IDS ids = {0x1D5B, 0x0001, 1, 2, 0};
    length = sizeof(buffer);
    ASSERT_EQ(VekGetDeviceBrandingStringByIds(&ids, buffer, &length), VEK_SUCCESS);
    EXPECT_STREQ(buffer, "Module Branding Text");
}

// ---- The board override -------------------------------------------------------------

class AdapterBranding : public AdapterTest {
protected:
    void SetUp() override {
        AdapterTest::SetUp();
        adapter_->Location = Location(7, 0);
        adapter_->VendorId = 0x8086;
        adapter_->DeviceId = 0x107B;
        adapter_->SubsystemVendorId = 0x1028;
        adapter_->SubsystemId = 0x018A;
        adapter_->InitFlags = 0x20000000;
        pending_stubs::Stubs().module_for_location = 0;  // "Module Branding Text"
        pending_stubs::Stubs().eeprom.words.assign(64, 0);
        adapter_->EepromInfo[0] = 64;
    }
    std::string Branding(uint32_t size, uint32_t* length_out = nullptr) {
        char buffer[128];
        std::memset(buffer, '#', sizeof(buffer));
        uint32_t length = size;
        EXPECT_EQ(VekGetAdapterBrandingString(handle(), buffer, &length), VEK_SUCCESS);
        EXPECT_EQ(buffer[size], '#');
        if (length_out != nullptr) *length_out = length;
        return buffer;
    }
};

TEST_F(AdapterBranding, BoardWithItsBitClearGetsTheOverrideText) {
    uint32_t length = 0;
    const std::string text = Branding(64, &length);
    EXPECT_EQ(text.size(), 45u);
    EXPECT_EQ(length, 45u);
    EXPECT_NE(text, "Module Branding Text");

    // A buffer of 45 or less takes what fits, without an error.
    EXPECT_EQ(Branding(45, &length), text.substr(0, 44));
    EXPECT_EQ(length, 44u);
    EXPECT_EQ(Branding(30, &length), text.substr(0, 29));
    EXPECT_EQ(length, 29u);

    // An EEPROM that cannot be read counts as the bit clear.
    adapter_->EepromInfo[0] = 0;
    EXPECT_EQ(Branding(64), text);
}

TEST_F(AdapterBranding, OtherBoardsKeepTheLocationsText) {
    pending_stubs::Stubs().eeprom.words[3] = 0x0800;
    EXPECT_EQ(Branding(64), "Module Branding Text");
    pending_stubs::Stubs().eeprom.words[3] = 0;
    adapter_->InitFlags = 0x40000000;
    EXPECT_EQ(Branding(64), "Module Branding Text");
    adapter_->InitFlags = 0x20000000;
    adapter_->SubsystemId = 0x018B;
    EXPECT_EQ(Branding(64), "Module Branding Text");

    // A failure of the location's lookup is answered as it is.
    char buffer[8];
    uint32_t length = sizeof(buffer);
    EXPECT_EQ(VekGetAdapterBrandingString(handle(), buffer, &length), VEK_NOT_ENOUGH_SPACE);
}

// ---- Physical-layer names -------------------------------------------------------------

class PhysicalLayerNames : public AdapterTest {};

TEST_F(PhysicalLayerNames, ExactSetsHaveNamesOthersAreNone) {
    const struct {
        uint64_t Types;
        const char* Name;
    } kCases[] = {
        {0x0, "Unknown"},
        {0x1, "10GBase-T"},
        {0x8, "SFP Plus CU"},
        {0x3, "10GBase-T / 1000Base-T"},
        {0x7, "10GBase-T / 1000Base-T / 100Base-TX"},
        {0x280, "10GBase-KX4 / 1000Base-KX"},
        {0xA80, "10GBase-KR / 10GBase-KX4 / 1000Base-KX"},
        {0x40000000, "2.5GBASE-KX"},
        {0x80000000, "1000Base-SX"},
        {0x100000000ull, "2.5GBase-T"},
        {0x200000000ull, "5GBase-T"},
        {0x18, "None"},
        {0x6, "None"},
        {0x400000000ull, "None"},
        {0x100000001ull, "None"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Name);
        pending_stubs::Stubs().physical_layer_types = c.Types;
        char buffer[64];
        uint32_t length = sizeof(buffer);
        ASSERT_EQ(VekGetPhysicalLayerTypeString(handle(), buffer, &length), VEK_SUCCESS);
        EXPECT_STREQ(buffer, c.Name);
        EXPECT_EQ(length, std::strlen(c.Name));
    }
}

TEST_F(PhysicalLayerNames, LengthOnlyCutsAndFailedReads) {
    pending_stubs::Stubs().physical_layer_types = 0x20000;  // "40GBase-SR4"
    uint32_t length = 0;
    ASSERT_EQ(VekGetPhysicalLayerTypeString(handle(), nullptr, &length), VEK_SUCCESS);
    EXPECT_EQ(length, 11u);
    char buffer[8];
    length = 6;
    ASSERT_EQ(VekGetPhysicalLayerTypeString(handle(), buffer, &length), VEK_SUCCESS);
    EXPECT_STREQ(buffer, "40GBa");
    EXPECT_EQ(length, 11u);
    EXPECT_EQ(VekGetPhysicalLayerTypeString(handle(), buffer, nullptr), VEK_INVALID_PARAMETER);

    pending_stubs::Stubs().physical_layer_status = VEK_NOT_IMPLEMENTED;
    length = sizeof(buffer);
    ASSERT_EQ(VekGetPhysicalLayerTypeString(handle(), buffer, &length), VEK_SUCCESS);
    EXPECT_STREQ(buffer, "Unknown");
    length = sizeof(buffer);
    ASSERT_EQ(VekGetPhysicalLayerTypeString(stranger(), buffer, &length), VEK_SUCCESS);
    EXPECT_STREQ(buffer, "Unknown");
}
