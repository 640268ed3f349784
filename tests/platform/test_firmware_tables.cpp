// Firmware tables in physical memory: the ACPI walk to MCFG and ASF!, the
// MCFG base and the MMCONFIG window address, $PIR, SMBIOS and the iBFT,
// including tables that are malformed on purpose.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bus_support.h"
#include "sim_physical.h"
#include "test_support.h"
#include "vek_pciexp.h"

using namespace bus_support;
using testing_support::ScopedMachine;

namespace {

// RSDP in the BIOS area, a root table with ASF! and MCFG.
constexpr const char* kAcpi =
    "firmware rsdp 0xf0010 rsdt=0x7fe0000\n"
    "firmware rsdt 0x7fe0000 entries=0x7fe1000,0x7fe2000\n"
    "firmware asf 0x7fe1000 length=0x58\n"
    "firmware mcfg 0x7fe2000 base=0xe0000000\n";

// The same tables with the root pointer outside the BIOS area.
constexpr const char* kAcpiElsewhere =
    "firmware rsdp 0x7fd0000 rsdt=0x7fe0000\n"
    "firmware rsdt 0x7fe0000 entries=0x7fe1000,0x7fe2000\n"
    "firmware asf 0x7fe1000\n"
    "firmware mcfg 0x7fe2000 base=0xe0000000\n";

// Counts lines that contain the text, so a line holding it twice counts once.
int CountLogged(sim::Machine& machine, const std::string& text) {
    auto lines = DebugLines(machine);
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// Runs a test once with the kernel module and once without. A test calls Boot itself, since the
// firmware it needs is part of the machine's description.
class FirmwareBothModes : public testing::TestWithParam<Mode> {
protected:
    void Boot(const std::string& description) {
        // The optional is filled here because the description is not known when the fixture is
        // built. The machine has to exist before Start, which brings the library up on it.
        machine_.emplace(std::string(GetParam() == Mode::KernelModule ? "kw-module installed\n" : "kw-module absent\n") +
                         description);
        Start(GetParam());
        CaptureDebug(VEK_DEBUG_BUS_SCAN | VEK_DEBUG_INITIALIZATION);
    }
    // The first star opens the optional, the second the ScopedMachine, so this may be called only
    // after Boot.
    sim::Machine& M() { return **machine_; }
    std::optional<ScopedMachine> machine_;
};

INSTANTIATE_TEST_SUITE_P(Modes, FirmwareBothModes, testing::Values(Mode::KernelModule, Mode::Driverless), ModeName);

}  // namespace

TEST_P(FirmwareBothModes, AcpiWalkFindsMcfgAndAsfAndCachesTheBase) {
    Boot(kAcpi);
    EXPECT_EQ(VekIsMcfgTablePresent(), 0u);
    EXPECT_EQ(VekIsAsfTablePresent(), 0u);
    uint32_t length = 0;
    EXPECT_EQ(_VekFindAcpiAsfTable(&length, 0xE0000), 0x7FE1000u);
    // The length comes from the table itself: it is the 0x58 given in kAcpi.
    EXPECT_EQ(length, 0x58u);
    EXPECT_EQ(_VekFindRsdp(0xE0000), 0xF0010u);

    // Drops what the walks above logged, so the counts below belong to the address look-ups alone.
    M().syslog.clear();
    uint32_t address = 0;
    ASSERT_EQ(VekGetPciExpressConfigAddress(Location(0, 3, 2, 2), &address), 0u);
    // Each bus takes 1 MB of the window, each device 32 KB and each function 4 KB: bus 3, device
    // 2, function 2 gives 0x300000 + 0x10000 + 0x2000 on top of 0xE0000000.
    EXPECT_EQ(address, 0xE0312000u);
    EXPECT_TRUE(Logged(M(), "Mcfg ACPI table Base Address = E0000000"));
    int walked = CountLogged(M(), "Some signature found");
    EXPECT_EQ(walked, 2);
    // The second lookup walks no table.
    ASSERT_EQ(VekGetPciExpressConfigAddress(Location(0, 1, 0, 0), &address), 0u);
    EXPECT_EQ(address, 0xE0100000u);
    // The count is unchanged although the look-up was for another device: what is kept is the
    // base, and the device's offset is worked out anew, here 0x100000 for bus 1.
    EXPECT_EQ(CountLogged(M(), "Some signature found"), walked);
    EXPECT_TRUE(Logged(M(), "Mcfg ACPI table Base Address was already found = E0000000"));
    // The walk maps tables as it goes; none of those mappings may outlive the call.
    EXPECT_EQ(M().physical->LiveMappings(), 0u);
}

TEST(FirmwareTables, RootPointerOutsideTheBiosAreaComesFromTheFirstSystabLine) {
    struct Case {
        const char* systab;
        VEK_STATUS presence;
    };
    // The same two entries in both orders, and no systab at all. The line breaks are written as
    // backslash and n, which keeps the file's content on one line of the machine's description.
    for (const Case& c : {Case{"ACPI20=0x7fd0000\\nSMBIOS=0xf0000\\n", 0u},
                          Case{nullptr, VEK_RSDP_NOT_FOUND},
                          Case{"SMBIOS=0xf0000\\nACPI20=0x7fd0000\\n", VEK_RSDP_NOT_FOUND}}) {
        SCOPED_TRACE(c.systab != nullptr ? c.systab : "no systab");
        std::string description = std::string("kw-module absent\n") + kAcpiElsewhere;
        if (c.systab != nullptr) description += std::string("file /sys/firmware/efi/systab ") + c.systab + "\n";
        ScopedMachine machine(description);
        Start(Mode::Driverless);
        // If an earlier test had left this TRUE, the address look-up would succeed even in the
        // cases where no table can be reached.
        Global_AcpiMcfgBaseAddrValid = FALSE;  // the base is kept for the process
        EXPECT_EQ(VekIsMcfgTablePresent(), c.presence);
        EXPECT_EQ(VekIsAsfTablePresent(), c.presence);
        uint32_t address = 0;
        // The address look-up reports a missing root pointer as a missing table, so its error
        // differs from the one the two presence checks give.
        EXPECT_EQ(VekGetPciExpressConfigAddress(Location(0, 3, 2, 2), &address),
                  c.presence == 0 ? 0u : VEK_ACPI_TABLE_NOT_FOUND);
        if (c.presence == 0) {
            EXPECT_EQ(address, 0xE0312000u);
        }
        // A failed lookup is not cached.
        EXPECT_EQ(Global_AcpiMcfgBaseAddrValid, c.presence == 0 ? TRUE : FALSE);
    }
}

TEST(FirmwareTables, RootTableLengthBoundsTheEntriesExamined) {
    // Three entries in memory, but a length of 44: only ASF! and a table
    // without signature are examined; MCFG, the third, is not.
    ScopedMachine machine(
        "kw-module absent\n"
        "firmware rsdp 0xe0000 rsdt=0x7fe0000\n"
        "firmware rsdt 0x7fe0000 entries=0x7fe1000,0x7fe3000,0x7fe2000 length=44\n"
        "firmware asf 0x7fe1000\n"
        "firmware mcfg 0x7fe2000 base=0xe0000000\n");
    Start(Mode::Driverless);
    CaptureDebug(VEK_DEBUG_BUS_SCAN);
    EXPECT_EQ(VekIsMcfgTablePresent(), VEK_ACPI_TABLE_NOT_FOUND);
    // An ACPI table header is 36 bytes and an entry of this root table 4, so a length of 44 leaves
    // (44 - 36) / 4 = 2 entries.
    EXPECT_EQ(CountLogged(*machine, "The physical address of Entry no."), 2);
    EXPECT_TRUE(Logged(*machine, "max entries in hex 2"));
    EXPECT_TRUE(Logged(*machine, "ASF signature does not match"));
    EXPECT_TRUE(Logged(*machine, "Mcfg table not found"));
    // The short length cuts off what lies behind it and nothing else: ASF!, the first entry, is
    // still found.
    EXPECT_EQ(VekIsAsfTablePresent(), 0u);
}

TEST(FirmwareTables, MalformedAcpiTablesReadAsAbsent) {
    struct Case {
        const char* name;
        const char* tables;
    };
    // In the first three cases the entry points at a good MCFG table, so a walk that ignored the
    // bad length would find it. 20 is less than the 36-byte header, and 0x10004 is 4 bytes more
    // than 64 KB.
    const Case cases[] = {
        {"root table shorter than its header", "firmware rsdt 0x7fe0000 entries=0x7fe2000 length=20\n"},
        {"root table of 4 GB", "firmware rsdt 0x7fe0000 entries=0x7fe2000 length=0xffffffff\n"},
        {"root table just over 64 KB", "firmware rsdt 0x7fe0000 entries=0x7fe2000 length=0x10004\n"},
        {"entries pointing at nothing", "firmware rsdt 0x7fe0000 entries=0,0x3f000000,0xffffff00\n"},
        {"raw bytes: RSDT with length 16", "firmware bytes 0x7fe0000 5253445410000000\n"},
        {"root pointer naming no table", "firmware bytes 0x7fe0000 00\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's own line comes last, after a root pointer to 0x7fe0000 and a sound MCFG table
        // that are the same for the whole list.
        ScopedMachine machine(std::string("kw-module absent\nfirmware rsdp 0xe0000 rsdt=0x7fe0000\n") +
                              "firmware mcfg 0x7fe2000 base=0xe0000000\n" + c.tables);
        Start(Mode::Driverless);
        Global_AcpiMcfgBaseAddrValid = FALSE;  // the base is kept for the process
        EXPECT_EQ(VekIsMcfgTablePresent(), VEK_ACPI_TABLE_NOT_FOUND);
        EXPECT_EQ(VekIsAsfTablePresent(), VEK_ACPI_TABLE_NOT_FOUND);
        uint32_t address = 0;
        EXPECT_EQ(VekGetPciExpressConfigAddress(Location(0, 1, 0, 0), &address), VEK_ACPI_TABLE_NOT_FOUND);
        // Holds on the refusing paths too: a table given up half-way must still be unmapped.
        EXPECT_EQ(machine->physical->LiveMappings(), 0u);
    }
}

TEST(FirmwareTables, WithoutAnyRootPointerTheLookupsSayNoRsdp) {
    ScopedMachine machine("kw-module absent\n");
    Start(Mode::Driverless);
    EXPECT_EQ(VekIsMcfgTablePresent(), VEK_RSDP_NOT_FOUND);
    EXPECT_EQ(VekIsAsfTablePresent(), VEK_RSDP_NOT_FOUND);
    uint32_t address = 0;
    // With no root pointer, the base look-up answers with the general table error while the
    // presence checks name the pointer.
    EXPECT_EQ(VekGetPciExpressBaseAddress(&address), VEK_ACPI_TABLE_NOT_FOUND);
    // The missing result pointer is reported ahead of the missing tables.
    EXPECT_EQ(VekGetPciExpressConfigAddress(Location(0, 1, 0, 0), nullptr), VEK_INVALID_PARAMETER);
}

TEST_P(FirmwareBothModes, PirTableSkipsBadCandidatesAndFollowsTheLengthProtocol) {
    // A $PIR table is a 32-byte header followed by 16-byte slots. 32 leaves no slot and 40 only
    // half of one, so the scan has to go on to the third candidate, 64 = 32 + 2 * 16.
    Boot("firmware pir 0xf4000 size=32\n"
         "firmware pir 0xf4100 size=40\n"
         "firmware pir 0xf5000 size=64\n");
    uint32_t length = 0;
    // No buffer and a length of 0 is the question for the size; the answer is an error code with
    // the needed length filled in.
    EXPECT_EQ(VekGetPirTable(nullptr, &length), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(length, 64u);
    EXPECT_TRUE(Logged(M(), "IRQ table size of 32 bytes not valid."));
    EXPECT_TRUE(Logged(M(), "IRQ table size of 40 bytes not valid."));

    // Larger than the table and filled with a marker, so the test can see where the copy ends: the
    // length comes back as 64 and byte 64 keeps its 0xEE.
    std::vector<uint8_t> table(80, 0xEE);
    length = 80;
    ASSERT_EQ(VekGetPirTable(table.data(), &length), 0u);
    EXPECT_EQ(length, 64u);
    std::vector<uint8_t> placed(64);
    // Read byte by byte from the simulated memory, so the comparison does not depend on the
    // library's own mapping.
    for (size_t i = 0; i < placed.size(); ++i) placed[i] = static_cast<uint8_t>(M().physical->Read(0xF5000 + i, 1));
    EXPECT_EQ(std::vector<uint8_t>(table.begin(), table.begin() + 64), placed);
    EXPECT_EQ(std::memcmp(table.data(), "$PIR", 4), 0);
    EXPECT_EQ(table[64], 0xEE);

    length = 64;
    // No buffer but a length of 64 is a contradiction, not a question for the size, and is refused
    // as such.
    EXPECT_EQ(VekGetPirTable(nullptr, &length), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekGetPirTable(table.data(), nullptr), VEK_INVALID_PARAMETER);
    EXPECT_EQ(M().physical->LiveMappings(), 0u);
}

TEST(FirmwareTables, PirTableReachingPastTheBiosAreaIsRefused) {
    // The area ends at 0x100000. 0xfffe0 + 0x100 and 0xffff0 + 48 both pass it, while 0xe0000 +
    // 0xfff0 = 0xefff0 stays inside. The empty text is a machine with no table.
    for (const char* tables : {"firmware pir 0xfffe0 size=0x100\n", "firmware pir 0xffff0 size=48\n",
                               "firmware pir 0xe0000 size=0xfff0 placed=64\n", ""}) {
        SCOPED_TRACE(tables);
        ScopedMachine machine(std::string("kw-module absent\n") + tables);
        Start(Mode::Driverless);
        uint32_t length = 0;
        // The last one declares a size that lies inside the area: it is taken.
        bool inside = std::string(tables).find("placed") != std::string::npos;
        // As a question for the size, a table that is accepted answers VEK_NOT_ENOUGH_SPACE; this
        // is the good result here.
        EXPECT_EQ(VekGetPirTable(nullptr, &length), inside ? VEK_NOT_ENOUGH_SPACE : VEK_NOT_IMPLEMENTED);
    }
}

TEST_P(FirmwareBothModes, SmbiosTableFollowsTheLengthProtocol) {
    Boot("firmware smbios 0xf6000 table=0x7fc0000 length=300\n");
    uint8_t entry[VEK_SMBIOS_ENTRY_POINT_SIZE] = {};
    uint32_t length = 0;
    EXPECT_EQ(VekGetSmbiosTable(entry, nullptr, &length), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(length, 300u);
    // The entry point is handed out even when the table does not fit. Its two anchors, at bytes 0
    // and 16, show that the whole structure was copied and not just its start.
    EXPECT_EQ(std::memcmp(entry, "_SM_", 4), 0);
    EXPECT_EQ(std::memcmp(entry + 16, "_DMI_", 5), 0);

    std::vector<uint8_t> table(300);
    // One byte short: the call refuses and corrects the length to 300, which the next call then
    // uses as it stands.
    length = 299;
    EXPECT_EQ(VekGetSmbiosTable(entry, table.data(), &length), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(length, 300u);
    ASSERT_EQ(VekGetSmbiosTable(entry, table.data(), &length), 0u);
    for (size_t i = 0; i < table.size(); ++i) {
        // ASSERT stops at the first wrong byte, which keeps one shifted copy from printing 300
        // failures.
        ASSERT_EQ(table[i], M().physical->Read(0x7FC0000 + i, 1)) << i;
    }
    // Leaving out both table and length asks for the entry point alone and succeeds; a buffer
    // without a length is refused, since its size is unknown.
    EXPECT_EQ(VekGetSmbiosTable(entry, nullptr, nullptr), 0u);
    EXPECT_EQ(VekGetSmbiosTable(entry, table.data(), nullptr), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekGetSmbiosTable(nullptr, table.data(), &length), VEK_INVALID_PARAMETER);
    EXPECT_EQ(M().physical->LiveMappings(), 0u);
}

TEST(FirmwareTables, WithoutAnchorSmbiosIsNotImplemented) {
    ScopedMachine machine("kw-module absent\n");
    Start(Mode::Driverless);
    uint8_t entry[VEK_SMBIOS_ENTRY_POINT_SIZE] = {};
    uint32_t length = 0;
    EXPECT_EQ(VekGetSmbiosTable(entry, nullptr, &length), VEK_NOT_IMPLEMENTED);
    // The search itself has no error code: address 0 means that nothing was found.
    EXPECT_EQ(_VekFindSmbiosEntryPoint(), 0u);
}

TEST_P(FirmwareBothModes, IscsiBootAdapterMatchesEitherNicOfTheTableWithOurOemId) {
    // The first table belongs to another OEM and names a NIC that the second does not, so the test
    // can tell whether the search went past it.
    Boot("firmware ibft 0xa8000 oem=OTHER oem-table=ELSEWHER nic1=05:00.0\n"
         "firmware ibft 0xb0000 nic1=04:00.0 nic2=03:02.1\n");
    VEK_DEVICE_LOCATION second_nic = Location(0, 3, 2, 1);
    EXPECT_TRUE(VekIsIscsiBootAdapter(&second_nic));
    EXPECT_TRUE(Logged(M(), "OEM ID did not match (ELSEWHER)"));
    // Both NICs of the accepted table are compared in turn; the location asked for matches the
    // second.
    EXPECT_TRUE(Logged(M(), "Testing against nic 1 @ b/d/f = 4/0/0"));
    EXPECT_TRUE(Logged(M(), "Testing against nic 2 @ b/d/f = 3/2/1"));
    EXPECT_TRUE(Logged(M(), "iSCSI table was Found"));
    EXPECT_EQ(_VekFindIbft(), 0xB0000u);
    // 05:00.0 is named in the skipped table alone. The FALSE shows that its NICs are not taken
    // into account.
    VEK_DEVICE_LOCATION other = Location(0, 5, 0, 0);
    EXPECT_FALSE(VekIsIscsiBootAdapter(&other));
    EXPECT_FALSE(VekIsIscsiBootAdapter(nullptr));
    EXPECT_EQ(M().physical->LiveMappings(), 0u);
}

TEST(FirmwareTables, IscsiLookupWithoutTableOrMemoryAnswersFalse) {
    ScopedMachine machine("kw-module absent\n");
    Start(Mode::Driverless);
    VEK_DEVICE_LOCATION location = Location(0, 3, 2, 1);
    EXPECT_FALSE(VekIsIscsiBootAdapter(&location));
    // Low memory that cannot be mapped at all.
    machine->map_physical = [](uint64_t, size_t, int, int* error) -> void* {
        *error = EPERM;
        // Null with the error filled in is how this hook reports a failed mapping, here as a lack
        // of permission.
        return nullptr;
    };
    CaptureDebug(VEK_DEBUG_INITIALIZATION);
    // A failed mapping ends in the same 0 as a search without a match; the log line is what tells
    // them apart.
    EXPECT_EQ(_VekFindIbft(), 0u);
    EXPECT_TRUE(Logged(*machine, "VekMmapFailed, cannot look for iSCSI table"));
    EXPECT_EQ(_VekFindIbftInWindow(0xA0000, 470), 0u);
}
