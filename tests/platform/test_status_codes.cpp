// Status codes: composition, the load-time text table and run-time registration.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vek_base.h"

namespace {

// Checks the status codes that VekMakeCode builds and VekGetStatusCodeDescription explains,
// together with the Global_CodeStruct table both work on. The expected list is compared with the
// table entry by entry, then fed back through lookup and composition to show that known codes add
// nothing. Later tests register new codes and fill the table to its end. The table is global and
// nothing here removes an entry, so the counts and indexes hold only if each test starts with just
// the load-time entries, for instance in a process of its own.
struct CodeText {
    // The full 32-bit value, severity bits included, because lookups are expected to match on all
    // of it.
    VEK_STATUS code;
    const char* text;
};

// The codes the library must describe from load, in their table order.
constexpr CodeText kLoadTimeCodes[] = {
    {0xC86A0002u, "Not enough space"},
    {0xC86A0003u, "Not Implemented"},
    {0xC86A0004u, "Timeout Error"},
    {0xC86A0005u, "Feature not enabled in HW"},
    {0xC86A0006u, "Configuration failed"},
    {0xC86A0007u, "Feature is not supported in current mode"},
    {0xC86A0008u, "Status not set"},
    {0xC86A0009u, "Resource is busy"},
    {0xC86A0A00u, "Admin Queue initialization failed"},
    {0xC86A0A01u, "Admin Queue is already initialized"},
    {0xC86A0A02u, "Admin Queue command failed"},
    {0xC86A0A03u, "Send Admin Queue command failed"},
    {0xC86A0A04u, "Admin Queue command timeout"},
    {0xC86A0A05u, "Admin Queue API version is not supported by this software"},
    {0xC86A0A06u, "Admin Queue critical error"},
    {0xC86A0AB0u, "Control Queue not initialized"},
    {0xC86A0AD0u, "Tools Admin Queue initialization failed. Queue may be in use"},
    {0xC86A8001u, "Initialization Failed"},
    {0xC86A8002u, "IO Failure"},
    {0xC86A8003u, "Memory Map Address In Use"},
    {0xC86A8004u, "Memory Mapping Failed"},
    {0xC86A8005u, "Memory Map Address Not Mapped"},
    {0xC86A8006u, "Invalid IRQ Vector"},
    {0xC86A8007u, "IRQ Vector Init Failed"},
    {0xC86A8008u, "Spinlock Failure"},
    {0xC86A8009u, "Access Denied"},
    {0xC86A800Au, "No Debug Print Support"},
    {0xC86A800Bu, "Debug Print Failed"},
    {0xC86A800Cu, "Timer Callback Failed"},
    {0xC86A800Eu, "No PCI memory resources assigned by BIOS or OS!"},
    {0xC86A800Fu, "Incorrect OS"},
    {0xC86A8010u, "Debug Stack Space Is Full"},
    {0xC86A8011u, "Failed to Create Thread"},
    {0xC86A8012u, "Initialization Failed. Please unload device driver"},
    {0xC86A8013u, "Initialization in DLM Failed. Not capable device driver"},
    {0xC86A8014u, "Base driver cannot be unloaded."},
    {0xC86A8015u, "Driver is already in use."},
    {0xC86A8016u, "Base driver cannot be loaded."},
    {0xC86A8017u, "KW driver cannot be loaded."},
    {0xC86A8018u, "KW driver cannot be unloaded."},
    {0xC86A8019u, "KW driver is not loaded."},
    {0xC86A8020u, "KW driver is not installed."},
    {0xC86A8021u, "KW driver version is not correct."},
    {0xC86A8022u, "KW driver is not connected."},
    {0xC86A8023u, "Interface name not found"},
    {0xC86A8024u, "Base driver is not connected"},
    {0xC86A8025u, "No such file"},
    {0xC86A8026u, "Cannot enable transmit"},
    {0xC86A8027u, "PCI memory resources are exclusive"},
    {0xC86A4002u, "Invalid PCI Slot"},
    {0xC86A4003u, "PCI Config is not available"},
    {0xC86A4006u, "Not a valid PCI slot"},
    {0xC86A4007u, "Invalid bus"},
    {0xC86A4008u, "PCI Capability not found"},
    {0xC86A4009u, "IO Driver Call failed"},
    {0xC86A4010u, "No usable DMA configuration"},
    {0xC86A4011u, "PCI Device in D3 state"},
    {0xC86A4012u, "Nexa access failed"},
    {0xC86A4013u, "Cannot read device list"},
    {0xC86A2001u, "Adapter handle is invalid"},
    {0xC86A2002u, "Adapter initialization failed"},
    {0xC86A2003u, "Adapter start required for this operation"},
    {0xC86A2004u, "Adapter stop failed"},
    {0xC86A2005u, "Adapter reset failed"},
    {0xC86A2006u, "Invalid MAC register"},
    {0xC86A2007u, "Invalid PHY register"},
    {0xC86A2008u, "Adapter has no link"},
    {0xC86A2009u, "Adapter has no EEPROM"},
    {0xC86A200Au, "EEPROM index is bad or out of range"},
    {0xC86A200Bu, "EEPROM image is bad"},
    {0xC86A200Cu, "EEPROM write failure"},
    {0xC86A200Du, "Flash does not exist"},
    {0x086A200Eu, "Flash ID is unknown"},
    {0xC86A200Fu, "Flash index is bad or out of range"},
    {0xC86A2010u, "Flash image is bad"},
    {0xC86A2012u, "Adapter handle is in use"},
    {0xC86A2013u, "Resource allocation failed"},
    {0xC86A2014u, "Resource is unavailable"},
    {0xC86A2015u, "Connection to driver failed"},
    {0xC86A2016u, "Invalid Driver Handle"},
    {0xC86A2017u, "IOCTL to driver failed"},
    {0xC86A2018u, "IOCTL to invalid function ID"},
    {0xC86A2019u, "Hardware Failure"},
    {0xC86A201Au, "Adapter is already in use"},
    {0xC86A201Bu, "EEPROM size is incorrect"},
    {0xC86A201Cu, "Host interface command failure"},
    {0xC86A201Du, "Writing of EEPROM size failed"},
    {0xC86A201Eu, "Module does not contain validity signature"},
    {0xC86A201Fu, "This module does not support this device"},
    {0xC86A2020u, "OS Device driver must be unloaded for this operation"},
    {0xC86A2021u, "The OS device driver could not be reloaded"},
    {0xC86A2022u, "The packet size is too large for this adapter"},
    {0xC86A2023u, "No receive is pending"},
    {0xC86A2024u, "Transmit packet timed out"},
    {0xC86A2025u, "Flash could not be erased"},
    {0xC86A2026u, "The adapter does not support this feature"},
    {0xC86A2027u, "Head Writeback failed"},
    {0xC86A2028u, "Adapter is in use for iSCSI and cannot be initialized"},
    {0xC86A2029u, "Failed to read EEPROM or EEPROM image."},
    {0xC86A202Au, "Failed to calculate Manageability CRC/Checksum."},
    {0xC86A202Bu, "ASF1 CRC validation failed."},
    {0xC86A202Cu, "ASF2 Checksum validation failed."},
    {0xC86A202Du, "Failed to calculate Manageability CRC/Checksum."},
    {0xC86A202Eu, "Resource allocation succeeded but allocated less than requested."},
    {0xC86A202Fu, "The register test for some value failed."},
    {0xC86A2030u, "No timestamp found"},
    {0xC86A2031u, "Flash is not mapped in the memory BAR"},
    {0xC86A2032u, "HMC is not initialized"},
    {0xC86A2033u, "Requested HMC page is not allocated"},
    {0xC86A2034u, "Requested HMC page is not marked valid"},
    {0xC86A2035u, "Flash region protected"},
    {0xC86A2036u, "Flash region empty"},
    {0xC86A2037u, "Cannot merge EEPROM images"},
    {0xC86A2038u, "Pointers in Shadow RAM are corrupted"},
    {0xC86A2039u, "FLASHimage authentication failed"},
    {0xC86A203Au, "Current firmware authentication failed - try performing full power cycle"},
    {0xC86A203Bu, "Firmware authentication timeout"},
    {0xC86A203Cu, "mPHY reading failed"},
    {0xC86A203Du, "mPHY writing failed"},
    {0xC86A203Eu, "Attempt to write RO word failed"},
    {0xC86A203Fu, "Flash device is too small for this image"},
    {0xC86A2040u, "AltRAM read failed"},
    {0xC86A2041u, "AltRAM write failed"},
    {0xC86A2042u, "Failed to calculate Firmware CRC/Checksum."},
    {0xC86A2043u, "Firmware Checksum validation failed."},
    {0xC86A2044u, "Different instance of image update in progress, retry again later or try performing full power cycle"},
    {0xC86A2045u, "Flash is busy."},
    {0x086A2046u, "Flash reading process is active."},
    {0x086A2047u, "Flash writing process is active."},
    {0xC86A2048u, "Unknown base driver name"},
    {0xC86A2049u, "Base driver version not found"},
    {0xC86A2050u, "Base driver not found"},
    {0xC86A2051u, "Flash write failed"},
    {0xC86A2052u, "Flash read failed"},
    {0xC86A2053u, "Flash chip is not supported with this function"},
    {0xC86A2054u, "Cannot access to registers"},
    {0xC86A2055u, "Cannot read BAR address"},
    {0xC86A2056u, "EEPROM preservation failed."},
    {0x086A2057u, "Power cycle needed after update."},
    {0x086A2058u, "Reboot needed after update."},
    {0xC86A2059u, "Adapter in Recovery Mode"},
    {0xC86A205Au, "Lower Security Revision in image"},
    {0xC86A205Bu, "Base driver does not support this feature"},
    {0x886A205Cu, "Mac address read from alternate RAM is invalid"},
    {0xC86A2FFEu, "MinSecRev won't be updated for any module."},
    {0xC86A2FFFu, "NVM Image/Module update failed."},
    {0xC86A1001u, "RSDP BIOS Table was not found"},
    {0xC86A1002u, "ACPI BIOS Table was not found"},
    {0xC86A1003u, "PCIE BIOS Table was not found"},
    {0xC86A1004u, "Failed to disable the queue"},
    {0xC86A1005u, "Failed to enable the queue"},
    {0xC86A1007u, "Protection Domain Mismatch"},
    {0xC86A1008u, "OTP can't be updated"},
    {0xC86A1009u, "OTP access failed."},
    {0xC86A100Au, "SFP EEPROM access failed."},
    {0xC86A100Bu, "ICSP Protocol is not enabled."},
    {0xC86A100Cu, "Unknown Microcontroller Device ID."},
    {0xC86A100Du, "Current PHY mode is not supported."},
    {0xC86A1010u, "Host interface send command failed"},
    {0xC86A1011u, "Incorrect input .txt file with flash devices"},
    {0xC86A1012u, "File does not exist, it can not be opened"},
    {0xC86A1020u, "RPX package wasn't loaded properly"},
    {0x086A1021u, "RPX package previously loaded - no work"},
    {0xC86A1022u, "RPX package security error"},
    {0xC86A1023u, "Could not get inforamtion from device"},
    {0xC86A1024u, "RPX Package is bad"},
    {0xC86A1025u, "Could not read RPX Package"},
    {0xC86A1026u, "Could not get global config lock"},
};
// The tests below use 168 as a literal, both as the count of load-time entries and as the index of
// the first free one. A change to the list stops the build here, as a reminder to change those
// literals too.
static_assert(std::size(kLoadTimeCodes) == 168);

// Walks the whole table instead of stopping at the first free entry, so an entry written beyond a
// gap is counted as well. Tests call it after a series of calls to see whether those calls
// appended anything.
size_t UsedEntries() {
    size_t used = 0;
    for (const VEK_CODE_STRUCT& entry : Global_CodeStruct) {
        // Just the low byte of InUse decides whether an entry is taken; whatever the higher bits
        // hold is ignored, here and in the direct checks below.
        if ((entry.InUse & 0xFF) != 0) ++used;
    }
    return used;
}

// Splits a code back into the arguments VekMakeCode takes.
VEK_STATUS Recompose(VEK_STATUS code, const char* text) {
    // Severity is the top two bits, component the four bits from bit 16, and code the low 16 bits.
    // 0x886A205C splits into 2, 0xA and 0x205C. The bits in between, 0x08600000, are not passed
    // on, so getting the same value back also shows that VekMakeCode sets them itself.
    return VekMakeCode(code >> 30, (code >> 16) & 0xF, code & 0xFFFF, text);
}

}  // namespace

// Position matters here: entry i of the table must match entry i of the list, so a reordered table
// fails even if it holds the same codes.
TEST(StatusCodes, LoadTimeTableHoldsEveryCodeInOrderAndNothingElse) {
    for (size_t i = 0; i < std::size(kLoadTimeCodes); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Global_CodeStruct[i].InUse & 0xFF, 1u);
        EXPECT_EQ(Global_CodeStruct[i].Code, kLoadTimeCodes[i].code);
        // A missing text ends the test at this entry, while the other mismatches in the loop are
        // reported and the comparison goes on.
        ASSERT_NE(Global_CodeStruct[i].Text, nullptr);
        EXPECT_STREQ(Global_CodeStruct[i].Text, kLoadTimeCodes[i].text);
    }
    // The loop above has shown entries 0 to 167 in use, so a total of 168 leaves no room for a
    // further one. The loop below covers the same ground but names the index of a stray entry.
    EXPECT_EQ(UsedEntries(), 168u);
    for (size_t i = 168; i < VEK_CODE_TABLE_SIZE; ++i) EXPECT_EQ(Global_CodeStruct[i].InUse & 0xFF, 0u) << i;
}

TEST(StatusCodes, EveryLoadTimeCodeIsDescribedAndRecomposesToItself) {
    for (const CodeText& expected : kLoadTimeCodes) {
        SCOPED_TRACE(testing::Message() << std::hex << expected.code);
        EXPECT_STREQ(VekGetStatusCodeDescription(expected.code), expected.text);
        // Building the code again answers the same value and keeps the first text.
        EXPECT_EQ(Recompose(expected.code, "replacement text"), expected.code);
        // Asked again after the rebuild, since a registration that overwrote the entry would now
        // answer "replacement text".
        EXPECT_STREQ(VekGetStatusCodeDescription(expected.code), expected.text);
    }
    // After 168 rebuilds the count has not moved, so a code that is already present takes no
    // second entry.
    EXPECT_EQ(UsedEntries(), 168u);
}

// Covers the load-time codes whose top two bits are not 3. The lookup has to compare those bits
// too: 0x086A200E has severity 0, and setting both bits gives 0xC86A200E, which is not in the
// table and must yield null.
TEST(StatusCodes, OddSeverityCodesAreKnownOnlyUnderTheirOwnSeverity) {
    const CodeText odd[] = {
        {0x086A200Eu, "Flash ID is unknown"},
        {0x086A2046u, "Flash reading process is active."},
        {0x086A2047u, "Flash writing process is active."},
        {0x086A2057u, "Power cycle needed after update."},
        {0x086A2058u, "Reboot needed after update."},
        {0x086A1021u, "RPX package previously loaded - no work"},
        {0x886A205Cu, "Mac address read from alternate RAM is invalid"},
    };
    for (const CodeText& expected : odd) {
        SCOPED_TRACE(testing::Message() << std::hex << expected.code);
        EXPECT_STREQ(VekGetStatusCodeDescription(expected.code), expected.text);
        // The same code with error severity is a different, unknown code.
        EXPECT_EQ(VekGetStatusCodeDescription(expected.code | 0xC0000000u), nullptr);
    }
}

TEST(StatusCodes, SuccessAndInvalidParameterAreDescribedWithoutEntries) {
    EXPECT_STREQ(VekGetStatusCodeDescription(0), "Success");
    EXPECT_STREQ(VekGetStatusCodeDescription(1), "A parameter was invalid");
    // Code 1 has a description although no entry carries it, so its text cannot come from the
    // table. Free entries are checked along with used ones.
    for (const VEK_CODE_STRUCT& entry : Global_CodeStruct) {
        EXPECT_NE(entry.Code, 1u);
    }
    EXPECT_STREQ(VekGetStatusCodeDescription(0xC86A0003u), "Not Implemented");
}

TEST(StatusCodes, UnknownCodesHaveNoText) {
    // Near misses for a lookup that compares only part of the value. 0xC86B0002 and 0xC86C0003
    // share their low 16 bits with the table codes 0xC86A0002 and 0xC86A0003 but differ in
    // component, 0xC86A0001 lies just below the first entry, and 0x00000002 has neither severity
    // nor component bits.
    for (VEK_STATUS code : {0xC86A0001u, 0xC86A7777u, 0xC86B0002u, 0xC86C0003u, 0x00000002u, 0xFFFFFFFFu}) {
        EXPECT_EQ(VekGetStatusCodeDescription(code), nullptr) << std::hex << code;
    }
}

// The result is severity << 30, component << 16 and the code, combined with the fixed bits
// 0x08600000. For 1, 0xC and 3 that is 0x40000000 + 0x08600000 + 0x000C0000 + 3 = 0x486C0003. When
// severity and code are both zero the result is plain 0, whatever the component.
TEST(StatusCodes, MakeCodeComposesSeverityComponentAndCode) {
    struct Case {
        uint32_t severity, component, code;
        VEK_STATUS expected;
    };
    // The first four cases each add an entry, which gives the 172 expected below. 0x086A0005
    // counts as new although 0xC86A0005 is in the table, because the severity differs.
    const Case cases[] = {
        {1, 0xC, 0x0003, 0x486C0003u},
        {3, 0xB, 0x1234, 0xC86B1234u},
        {0, 0xA, 0x0005, 0x086A0005u},
        {2, 0xC, 0x0000, 0x886C0000u},  // a severity alone is enough to make a code
        {0, 0xB, 0x0000, 0x00000000u},  // no severity and no code: success
        {0, 0x0, 0x0000, 0x00000000u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VekMakeCode(c.severity, c.component, c.code, "text"), c.expected)
            << c.severity << " " << c.component << " " << c.code;
    }
    // Success is never registered; the others are.
    EXPECT_EQ(UsedEntries(), 168u + 4u);
    // Two of the cases passed "text" along with a success result; the description of 0 must not
    // have picked it up.
    EXPECT_STREQ(VekGetStatusCodeDescription(0), "Success");
}

TEST(StatusCodes, RegistrationAppendsAndTheFirstTextStays) {
    // Static storage keeps the string alive after the test returns. The table holds on to the
    // pointer itself, so a text in a local buffer would leave the entry dangling.
    static const char kFirst[] = "Console could not open the terminal";
    const VEK_STATUS code = VekMakeCode(3, VEK_COMPONENT_CONSOLE, 0x1003, kFirst);
    EXPECT_EQ(code, 0xC86C1003u);
    // Index 168 is the first one after the load-time entries, so this fails if an earlier test in
    // the same process has already registered a code.
    EXPECT_EQ(Global_CodeStruct[168].InUse & 0xFF, 1u);
    EXPECT_EQ(Global_CodeStruct[168].Code, code);
    EXPECT_EQ(Global_CodeStruct[168].Text, kFirst);  // kept by address, not copied
    // Compares addresses, not characters: the lookup must hand back the very pointer that was
    // registered.
    EXPECT_EQ(VekGetStatusCodeDescription(code), kFirst);

    EXPECT_EQ(VekMakeCode(3, VEK_COMPONENT_CONSOLE, 0x1003, "a second text"), code);
    EXPECT_STREQ(VekGetStatusCodeDescription(code), kFirst);
    // Two calls with the same code add one entry, 168 + 1.
    EXPECT_EQ(UsedEntries(), 169u);
}

TEST(StatusCodes, FullTableStillComposesButCannotDescribe) {
    static const char kText[] = "diagnostics code";
    // The number of registrations that fills the table exactly, given that it starts with the
    // load-time entries alone.
    const size_t free_entries = VEK_CODE_TABLE_SIZE - 168;
    for (uint32_t i = 0; i < free_entries; ++i) {
        // Codes start at 1 and differ on each pass, since a repeated code would take no new entry
        // and leave the table short of full. The expected sum holds as long as i + 1 fits in the
        // low 16 bits. The first mismatch ends the test, as the checks below depend on a full
        // table.
        ASSERT_EQ(VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, i + 1, kText), 0xC86B0000u + i + 1);
    }
    EXPECT_EQ(UsedEntries(), static_cast<size_t>(VEK_CODE_TABLE_SIZE));
    // The last entry is still reached by a lookup.
    EXPECT_EQ(Global_CodeStruct[VEK_CODE_TABLE_SIZE - 1].Code, 0xC86B0000u + free_entries);
    // Guards against a search that stops one entry early, which would miss the code at
    // VEK_CODE_TABLE_SIZE - 1.
    EXPECT_STREQ(VekGetStatusCodeDescription(0xC86B0000u + free_entries), kText);

    // A full table does not make composition fail: the caller still gets the right value, with no
    // sign that the text was dropped. The lost text shows only when the lookup returns null, so
    // users of a description must be ready for that.
    EXPECT_EQ(VekMakeCode(3, VEK_COMPONENT_CONSOLE, 0x0042, "no room"), 0xC86C0042u);
    EXPECT_EQ(VekGetStatusCodeDescription(0xC86C0042u), nullptr);
    // Known codes are unaffected.
    EXPECT_STREQ(VekGetStatusCodeDescription(0xC86A1026u), "Could not get global config lock");
    // The first code added by the loop still has its text, so the call that found no room did not
    // push out or overwrite that entry.
    EXPECT_STREQ(VekGetStatusCodeDescription(0xC86B0001u), kText);
}
