// Branding lookup over lookup tables, the copy-out rules of the location and
// ID forms, the adapter's board override, and the physical-layer names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "settings_fixture.h"
#include "vek_branding.h"

using settings_test::Answers;
using settings_test::Location;
using settings_test::SettingsTest;

namespace {

// The cases use 0x1D5B, one above this, as a foreign vendor. It matches no vendor-specific row of
// either table, so only the all-wildcard row can answer it.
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

// One set of IDs with the text expected from each table. Both tables see the same IDs, so where
// device 0x0100 gives two different answers, row order alone is the cause.
struct LookupCase {
    VEK_DEVICE_IDS Ids;
    const char* ExactFirst;
    const char* WildcardFirst;
};

// In the first case both the exact and the wildcard row match, so the earlier one wins: "Exact"
// from kExactFirst, "Wildcard" from kWildcardFirst, whose exact row can never be reached. The
// second and third cases each break one half of the subsystem pair, which rules out the exact row.
// Devices 0x0200 to 0x0400 have no rows in kWildcardFirst and fall to its default.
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

// Taking the table as an array reference lets N come from the table itself, so the row count
// passed on stays right when rows are added or removed.
template <size_t N>
std::string Lookup(const VEK_ADAPTER_LOOKUP_ENTRY (&table)[N], const VEK_DEVICE_IDS& ids) {
    // No text in the tables is this long, so the length check below fails if the lookup returns a
    // text without storing its length.
    uint32_t length = 9999;
    const char* text = VekLookupBrandingString(&ids, &length, table, N);
    EXPECT_NE(text, nullptr);
    // EXPECT_NE records the failure but carries on. Leaving here keeps strlen and the std::string
    // conversion away from a null pointer.
    if (text == nullptr) return "";
    EXPECT_EQ(length, std::strlen(text));
    return text;
}

}  // namespace

// Device 0x0400 shows that a matching row with a null text does not end the search: the lookup
// goes on and takes "Default" from the last row.
TEST(BrandingLookup, FirstMatchingRowInTableOrderElseTheDefault) {
    for (const LookupCase& c : kLookupCases) {
        // std::hex stays in force for the whole message. The cast to int makes a byte-sized
        // revision print as a number and not as a character.
        SCOPED_TRACE(testing::Message() << std::hex << c.Ids.DeviceId << " " << c.Ids.SubsystemVendorId << " "
                                        << c.Ids.SubsystemId << " " << int(c.Ids.RevisionId));
        EXPECT_EQ(Lookup(kExactFirst, c.Ids), c.ExactFirst);
        EXPECT_EQ(Lookup(kWildcardFirst, c.Ids), c.WildcardFirst);
    }
}

// Here the last row has no text either, so the result is null, and the caller's length must keep
// the value it had before the call.
TEST(BrandingLookup, DefaultRowWithoutTextLeavesTheLengthAlone) {
    constexpr VEK_ADAPTER_LOOKUP_ENTRY kTable[] = {
        {kVendor, 0x0100, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "Known", ""},
        {VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0xFF, 0, nullptr, nullptr},
    };
    // Device 0x0999 misses the "Known" row, which leaves only the row without text.
    const VEK_DEVICE_IDS ids = {kVendor, 0x0999, 0, 0, 0};
    uint32_t length = 77;
    EXPECT_EQ(VekLookupBrandingString(&ids, &length, kTable, 2), nullptr);
    EXPECT_EQ(length, 77u);
}

class BrandingByLocation : public SettingsTest {
protected:
    // Device 8 answers "Exact" from kExactFirst, device 9 "Revision 5".
    void SetUp() override {
        SettingsTest::SetUp();
        AddFunction(3, 8, 0, {kVendor, 0x0100, 0x1111, 0x2222, 0x01});
        AddFunction(3, 9, 0, {kVendor, 0x0200, 0x2222, 0x1111, 0x05});
    }
    // The length works both ways: the buffer's size on entry, the text's length on return. Taking
    // the location by reference lets tests pass a temporary, which could not have its address
    // taken for the call below.
    VEK_STATUS FromTable(const VEK_DEVICE_LOCATION& location, char* buffer, uint32_t* length) {
        return VekGetBrandingStringFromTable(&location, buffer, length, kExactFirst, std::size(kExactFirst));
    }
};

// The IDs come from the configuration header: vendor at 0, device at 2,
// revision at 8, subsystem vendor at 0x2C, subsystem at 0x2E.
TEST_F(BrandingByLocation, ReadsTheIdsFromTheConfigurationHeader) {
    char buffer[32] = {};
    uint32_t length = sizeof(buffer);
    ASSERT_EQ(FromTable(Location(3, 8), buffer, &length), VEK_SUCCESS);
    EXPECT_STREQ(buffer, "Exact");
    EXPECT_EQ(length, 5u);

    // The first call left 5 here. Without the reset, the 10 characters of "Revision 5" would not
    // fit the size passed.
    length = sizeof(buffer);
    ASSERT_EQ(FromTable(Location(3, 9), buffer, &length), VEK_SUCCESS);
    EXPECT_STREQ(buffer, "Revision 5");

    // Where no function answers, the header reads as all ones: only the
    // default row matches.
    length = sizeof(buffer);
    ASSERT_EQ(FromTable(Location(9, 0), buffer, &length), VEK_SUCCESS);
    EXPECT_STREQ(buffer, "Default");
}

// A synthesized virtual function has no header of its own to read: its IDs
// come from its device record, which carries the parent's vendor and
// subsystem with the virtual function's device ID (0x10ED under a Q352).
TEST_F(BrandingByLocation, SynthesizedVirtualFunctionUsesItsDeviceRecord) {
    constexpr uint16_t kModule = 3;
    // The subsystem pair 0x1111/0x2222 is what the virtual function must inherit for the "Virtual"
    // row below to match.
    sim::PciFunction& parent = AddFunction(4, 0, 0, {0x8086, 0x10FB, 0x1111, 0x2222, 0x01});
    std::string error;
    ASSERT_TRUE(sim::AttachTengigabitModel(*machine_, parent, {{"sriov", "2"}}, &error)) << error;
    // This function sits at the very address being looked up but has subsystem 0x3333. If its
    // header were read, the "Virtual" row would not match and the answer would be "Default".
    AddFunction(4, 16, 1, {0x8086, 0x10ED, 0x1111, 0x3333, 0x01});  // not what the record says
    constexpr VEK_ADAPTER_LOOKUP_ENTRY kVirtualRows[] = {
        {0x8086, 0x10ED, 0x1111, 0x2222, VEK_ANY_REVISION, 0, 0, "Virtual", ""},
        {VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0xFF, 0, "Default", ""},
    };

    VEK_DEVICE_LOCATION location = Location(4, 16, 1);
    const uint32_t tag = VEK_DEVICE_SIGNATURE;
    // From here the extension is filled in by byte offset: the signature at 0, the parent's bus at
    // 4, the module number at 8 and then the kind. memcpy writes the wider values without needing
    // the byte array to be aligned for them.
    std::memcpy(location.Extended, &tag, sizeof(tag));
    location.Extended[4] = 4;  // the parent: bus 4, device/function 0
    std::memcpy(location.Extended + 8, &kModule, sizeof(kModule));
    // The constant is four higher than the byte's index within Extended, hence the subtraction.
    location.Extended[VEK_LOCATION_KIND_BYTE - 4] = VEK_LOCATION_KIND_VIRTUAL_FUNCTION;

    char buffer[32] = {};
    uint32_t length = sizeof(buffer);
    ASSERT_EQ(VekGetBrandingStringFromTable(&location, buffer, &length, kVirtualRows, std::size(kVirtualRows)),
              VEK_SUCCESS);
    EXPECT_STREQ(buffer, "Virtual");
}

// A text of exactly the buffer's size is cut for the terminator: the location
// form reports the cut, the ID form does not.
TEST_F(BrandingByLocation, TextOfExactlyTheBufferSize) {
    const VEK_DEVICE_LOCATION location = Location(3, 8);  // "Exact"
    // The array is larger than any size passed below, so the '#' fill beyond that size can be
    // inspected without leaving the array.
    char buffer[16];
    std::memset(buffer, '#', sizeof(buffer));
    // "Exact" needs 6 bytes with its terminator. With 5, four characters and the terminator are
    // stored, and the length still reports the full 5, so a caller can retry with length + 1.
    uint32_t length = 5;
    EXPECT_EQ(FromTable(location, buffer, &length), VEK_NOT_ENOUGH_SPACE);
    EXPECT_STREQ(buffer, "Exac");
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(buffer[5], '#');  // nothing beyond the buffer's size

    const VEK_DEVICE_IDS unknown = {0x1D5B, 0x0001, 0, 0, 0};  // "Unknown Device", 14 characters
    std::memset(buffer, '#', sizeof(buffer));
    // Size 14 holds 13 characters and the terminator at index 13. The call still succeeds, so the
    // only sign of the cut is a returned length that is not below the size passed in.
    length = 14;
    EXPECT_EQ(VekGetDeviceBrandingStringByIds(&unknown, buffer, &length), VEK_SUCCESS);
    EXPECT_STREQ(buffer, "Unknown Devic");
    EXPECT_EQ(length, 14u);
    EXPECT_EQ(buffer[14], '#');
    // One byte less and the size is below the text's length, which the ID form does report. It
    // still stores the 12 characters that fit and returns the full length of 14.
    length = 13;
    EXPECT_EQ(VekGetDeviceBrandingStringByIds(&unknown, buffer, &length), VEK_NOT_ENOUGH_SPACE);
    EXPECT_STREQ(buffer, "Unknown Devi");
    EXPECT_EQ(length, 14u);

    // With size 0 not even the terminator fits, yet the needed length comes back, so this call can
    // serve to ask for it.
    length = 0;
    EXPECT_EQ(FromTable(location, buffer, &length), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(length, 5u);
}

// Each call has exactly one bad argument, so its result can be put down to that argument. The
// count 7 is the true number of rows in kExactFirst, and 8 bytes are enough for "Exact", so
// neither is a second reason to fail.
TEST_F(BrandingByLocation, NullArgumentsAndEmptyTables) {
    const VEK_DEVICE_LOCATION location = Location(3, 8);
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
    EXPECT_EQ(VekGetConnectionName(nullptr, buffer, &length), VEK_INVALID_PARAMETER);
}

// A device that a module claims gets the module's text; any other device the
// generic table's.
TEST_F(BrandingByLocation, ModuleOrGenericTable) {
    AddFunction(5, 0, 0, {0x8086, 0x108D, 0x0001, 0x0002, 0x00});
    AddFunction(6, 0, 0, {0x1D5B, 0x0001, 0x0001, 0x0002, 0x00});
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
    ASSERT_EQ(VekReadPciConfigSpace(ancillary, &header, 16), VEK_SUCCESS);
    length = sizeof(buffer);
    ASSERT_EQ(VekGetPciDeviceBrandingString(&header, buffer, &length), VEK_SUCCESS);
    EXPECT_STREQ(buffer, "Serial Redirection Function");
    // The low half of the first dword is the vendor and the high half the device, so this is
    // device 0x0001 of vendor 0x1D5C. It matches none of the functions added here, and the header
    // form returns an error instead of the generic table's text.
    header.Dword[0] = 0x00011D5C;
    EXPECT_EQ(VekGetPciDeviceBrandingString(&header, buffer, &length), 0xC86A4006u);
    // Up to here no module was asked for a text by location, so both texts above came from the
    // generic table.
    EXPECT_EQ(family_->Count("GetBrandingStringByLocation"), 0);

    // Claims by location and claims by IDs are separate lists, and both are filled because both
    // forms are called below. The same device that just gave "Unknown Device" now gets the
    // module's text.
    family_->claimed.push_back(unknown);
    family_->claimed_ids.push_back({0x1D5B, 0x0001, 1, 2, 0});
    length = sizeof(buffer);
    ASSERT_EQ(VekGetDeviceBrandingString(&unknown, buffer, &length), VEK_SUCCESS);
    EXPECT_STREQ(buffer, "Module Branding Text");
    const VEK_DEVICE_IDS ids = {0x1D5B, 0x0001, 1, 2, 0};
    length = sizeof(buffer);
    ASSERT_EQ(VekGetDeviceBrandingStringByIds(&ids, buffer, &length), VEK_SUCCESS);
    EXPECT_STREQ(buffer, "Module Branding Text");
    // One call each: the ID form asks the module by IDs and does not pass through the location
    // form, nor the other way round.
    EXPECT_EQ(family_->Count("GetBrandingStringByLocation"), 1);
    EXPECT_EQ(family_->Count("GetBrandingStringByIds"), 1);
}

// ---- The board override -------------------------------------------------------------

class AdapterBranding : public SettingsTest {
protected:
    // The board's IDs; the family claims it and brands it "Module Branding
    // Text", and its EEPROM word 3 has the board's bit clear.
    static constexpr VEK_DEVICE_IDS kBoard = {0x8086, 0x107B, 0x1028, 0x018A, 0x00};

    // The 64 zero words leave the board's bit in word 3 clear, so each test starts with the
    // override in effect. A failed assertion here keeps the test body from running with a null
    // handle.
    void SetUp() override {
        SettingsTest::SetUp();
        eeprom_.words.assign(64, 0);
        handle_ = Open(7, kBoard);
        ASSERT_NE(handle_, nullptr);
    }
    // Returns the text for a claimed buffer size and checks that the byte just past that size is
    // untouched. The size must therefore stay below 128, or the check itself would read outside
    // the array.
    std::string Branding(VEK_ADAPTER_HANDLE handle, uint32_t size, uint32_t* length_out = nullptr) {
        char buffer[128];
        std::memset(buffer, '#', sizeof(buffer));
        uint32_t length = size;
        EXPECT_EQ(VekGetAdapterBrandingString(handle, buffer, &length), VEK_SUCCESS);
        EXPECT_EQ(buffer[size], '#');
        if (length_out != nullptr) *length_out = length;
        return buffer;
    }
    std::string Branding(uint32_t size, uint32_t* length_out = nullptr) { return Branding(handle_, size, length_out); }

    VEK_ADAPTER_HANDLE handle_ = nullptr;
};

// The override reports the characters it stored, not the full length: size 45 gives 44 and size 30
// gives 29, where the location form would still report the whole text's length. Only the text's
// length and its difference from the module's text are checked, not its wording.
TEST_F(AdapterBranding, BoardWithItsBitClearGetsTheOverrideText) {
    uint32_t length = 0;
    const std::string text = Branding(64, &length);
    EXPECT_EQ(text.size(), 45u);
    EXPECT_EQ(length, 45u);
    EXPECT_NE(text, "Module Branding Text");
    EXPECT_EQ(eeprom_.writes.size(), 0u);  // the bit is only read

    // A buffer of 45 or less takes what fits, without an error.
    EXPECT_EQ(Branding(45, &length), text.substr(0, 44));
    EXPECT_EQ(length, 44u);
    EXPECT_EQ(Branding(30, &length), text.substr(0, 29));
    EXPECT_EQ(length, 29u);

    // An EEPROM that cannot be read counts as the bit clear.
    eeprom_.words[3] = 0x0800;
    // Word 3 now has the bit set, which would normally bring back the module's text. A size of
    // zero words makes the read of word 3 fail, as the assertion below confirms, so the override
    // text can only come from the failed read.
    VekGetEepromInfoStructure(handle_)->SizeInWords = 0;
    uint16_t word = 0;
    ASSERT_NE(VekReadEeprom16(handle_, 3, &word), VEK_SUCCESS);
    EXPECT_EQ(Branding(64), text);
}

TEST_F(AdapterBranding, OtherBoardsKeepTheLocationsText) {
    // 0x0800 is the board's bit, bit 11 of word 3. Set, it turns the override off.
    eeprom_.words[3] = 0x0800;
    EXPECT_EQ(Branding(64), "Module Branding Text");
    // Clearing the bit again rules it out as the reason for the results below, which then depend
    // on the handle's access or the board's IDs.
    eeprom_.words[3] = 0;

    // Opened without NVM access, or another subsystem.
    VEK_ADAPTER_HANDLE flash_only = Open(8, kBoard, VEK_INIT_FLASH);
    EXPECT_EQ(Branding(flash_only, 64), "Module Branding Text");
    VEK_DEVICE_IDS sibling = kBoard;
    // Only the subsystem ID differs from the board's, by one, so a match on vendor, device and
    // subsystem vendor is not enough for the override.
    sibling.SubsystemId = 0x018B;
    VEK_ADAPTER_HANDLE other = Open(9, sibling);
    EXPECT_EQ(Branding(other, 64), "Module Branding Text");

    // A failure of the location's lookup is answered as it is.
    char buffer[8];
    // Eight bytes are too few for the location's text of 20 characters. The handle is the board
    // with its bit clear, so the override would apply, but the location's lookup runs first and
    // its error ends the call. The override's own cut, as at size 30 above, is not an error.
    uint32_t length = sizeof(buffer);
    EXPECT_EQ(VekGetAdapterBrandingString(handle_, buffer, &length), VEK_NOT_ENOUGH_SPACE);
}

// ---- Physical-layer names -------------------------------------------------------------

class PhysicalLayerNames : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        handle_ = Open(3);
        ASSERT_NE(handle_, nullptr);
    }
    VEK_ADAPTER_HANDLE handle() const { return handle_; }
    VEK_ADAPTER_HANDLE handle_ = nullptr;
};

// The whole value is compared, not its single bits: 0x1 and 0x3 have names, while 0x6 and 0x18
// have none, although 0x18 contains the named 0x8. An empty set is "Unknown", which differs from
// "None" for a set without a name. 0x100000001 would read as "10GBase-T" if the value were cut to
// 32 bits.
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
        Answers().physical_layer_types = c.Types;
        char buffer[64];
        uint32_t length = sizeof(buffer);
        ASSERT_EQ(VekGetPhysicalLayerTypeString(handle(), buffer, &length), VEK_SUCCESS);
        EXPECT_STREQ(buffer, c.Name);
        EXPECT_EQ(length, std::strlen(c.Name));
    }
}

TEST_F(PhysicalLayerNames, LengthOnlyCutsAndFailedReads) {
    Answers().physical_layer_types = 0x20000;  // "40GBase-SR4"
    // A null buffer with length 0 is a valid way to ask for the length alone, which does not count
    // the terminator.
    uint32_t length = 0;
    ASSERT_EQ(VekGetPhysicalLayerTypeString(handle(), nullptr, &length), VEK_SUCCESS);
    EXPECT_EQ(length, 11u);
    // "Unknown" with its terminator fills these 8 bytes exactly, so the two failure cases below
    // get it uncut.
    char buffer[8];
    // Six bytes hold five characters and the terminator. Unlike the location form, a cut here is
    // still a success, and a caller can tell only by the returned 11 being no smaller than the 6
    // passed in.
    length = 6;
    ASSERT_EQ(VekGetPhysicalLayerTypeString(handle(), buffer, &length), VEK_SUCCESS);
    EXPECT_STREQ(buffer, "40GBa");
    EXPECT_EQ(length, 11u);
    EXPECT_EQ(VekGetPhysicalLayerTypeString(handle(), buffer, nullptr), VEK_INVALID_PARAMETER);

    // The types are still set to 0x20000, so "Unknown" shows that the status decides first. The
    // failed read is not passed on: the call succeeds with the same text as for an empty set.
    Answers().physical_layer_status = VEK_NOT_IMPLEMENTED;
    length = sizeof(buffer);
    ASSERT_EQ(VekGetPhysicalLayerTypeString(handle(), buffer, &length), VEK_SUCCESS);
    EXPECT_STREQ(buffer, "Unknown");
    length = sizeof(buffer);
    ASSERT_EQ(VekGetPhysicalLayerTypeString(stranger(), buffer, &length), VEK_SUCCESS);
    EXPECT_STREQ(buffer, "Unknown");
}
