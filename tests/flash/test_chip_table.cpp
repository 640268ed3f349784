// The flash-chip table: built-in rows, the external parts file, the chip
// stored into an adapter, and the chip's name for an ID and for an adapter.
#include <cstring>

#include "flash_fixture.h"

namespace flash_test {
namespace {

// Checks how an ID becomes a chip row: from the built-in table, from rows loaded out of
// /root/fparts.txt, and from the row stored in an adapter. The table tests need no machine; the
// parts-file tests write the file into the simulated machine, load it, look IDs up and read the
// log for the reason of a refusal. Loaded rows sit in library globals, so a lookup depends on the
// latest load. InRows counts both ends of a range as inside.
bool InRows(int row, std::initializer_list<std::pair<int, int>> ranges) {
    for (const auto& [first, last] : ranges) {
        if (row >= first && row <= last) return true;
    }
    return false;
}

TEST(ChipTable, EveryBuiltInRowIsFoundByItsOwnIdAndKeepsItsClassOfRow) {
    for (int index = 0; index < VEK_FLASH_CHIP_TABLE_ROWS; ++index) {
        const VEK_FLASH_CHIP_INFORMATION& chip = Global_FlashChipTable[index];
        uint16_t id = chip.FlashId;
        const VEK_FLASH_CHIP_INFORMATION* row = nullptr;
        EXPECT_TRUE(VekGetFlashChipTableEntry(&id, &row)) << index;
        // Comparing addresses rather than contents means an ID used by two rows fails here, since
        // one lookup can't return both.
        EXPECT_EQ(row, &chip) << index;
        EXPECT_EQ(id, chip.FlashId) << index;
        // Rows outside the listed ranges must have strategy 2: row 45 gives 1, row 62 gives 0 and
        // row 55 gives 2. A row inserted into the table shifts the ranges here and below.
        const uint32_t strategy = InRows(index, {{0, 42}, {61, 63}}) ? 0u : InRows(index, {{43, 50}}) ? 1u : 2u;
        EXPECT_EQ(chip.WriteStrategy, strategy) << index;
        EXPECT_EQ(chip.WriteEnableOpcode, InRows(index, {{64, 65}}) ? 0 : 0x06) << index;
        EXPECT_EQ(chip.StatusWriteEnableOpcode, InRows(index, {{43, 50}, {52, 53}, {56, 56}}) ? 0x50 : 0) << index;
        EXPECT_EQ(chip.LargeEraseSize == 0x1000A, InRows(index, {{43, 46}})) << index;
    }
}

TEST(ChipTable, KnownAndUnknownIds) {
    uint16_t id = 0x1F45;
    const VEK_FLASH_CHIP_INFORMATION* row = nullptr;
    ASSERT_TRUE(VekGetFlashChipTableEntry(&id, &row));
    EXPECT_EQ(row, &Global_FlashChipTable[8]);
    EXPECT_STREQ(row->Name, "Atmel 26DF081");
    EXPECT_EQ(row->Size, 0x100000u);

    id = 0x1234;
    // A miss still hands out a row: the ID is overwritten with 0xFDFD and the pointer set to row
    // 0. Callers have to go by the return value, not by the pointer.
    EXPECT_FALSE(VekGetFlashChipTableEntry(&id, &row));
    EXPECT_EQ(id, 0xFDFD);
    EXPECT_EQ(row, &Global_FlashChipTable[0]);
    EXPECT_STREQ(row->Name, "Generic JEDEC Flash");

    // The name starts as a non-null text so that the null below can only come from the call.
    const char* name = "stale";
    EXPECT_EQ(VekGetFlashChipNameById(0xE700, &name), VEK_FLASH_DOES_NOT_EXIST);
    EXPECT_EQ(name, nullptr);
    for (uint16_t unknown : {0xFDFD, 0x1234}) {
        // Unlike the row lookup, the name lookup reports success for an unknown ID and gives the
        // generic name.
        EXPECT_EQ(VekGetFlashChipNameById(unknown, &name), VEK_SUCCESS);
        EXPECT_STREQ(name, "Generic JEDEC Flash");
    }
}

// ---- The parts file -----------------------------------------------------------------------

constexpr const char* kTestPart = "C818, 4194304, 4096, 65536, Test Part, 0, C7, 20, D8, 03, 02, 0006, 1\n";

class PartsFile : public FlashTest {
protected:
    void SetUp() override {
        Open("");
        // Comes after Open, which creates the machine whose log the tests read.
        EnableTrace(0x880000);
    }
    void Write(const std::string& text, mode_t mode = 0644) { (*machine_)->vfs.WriteFile("/root/fparts.txt", text, mode); }
    bool Finds(uint16_t id) {
        // The lookup may rewrite the ID, but here it changes only this function's copy.
        const VEK_FLASH_CHIP_INFORMATION* row = nullptr;
        return VekGetFlashChipTableEntry(&id, &row) != FALSE;
    }
};

TEST_F(PartsFile, ALineLoadsOneRowFoundThroughTheSharedRecord) {
    Write("; my parts\n\n" + std::string(kTestPart));
    ASSERT_EQ(VekEnableExternalFlashTable(), VEK_SUCCESS);
    // The comment line and the blank line are skipped without making rows.
    EXPECT_EQ(Global_FlashChipTableExternalSize, 1u);
    uint16_t id = 0xC818;
    const VEK_FLASH_CHIP_INFORMATION* row = nullptr;
    ASSERT_TRUE(VekGetFlashChipTableEntry(&id, &row));
    // A hit from the file points at one shared record, not into the loaded table, so don't count
    // on the pointer keeping this part's data across another lookup.
    EXPECT_EQ(row, &Global_FlashChipInformation);
    EXPECT_EQ(row->FlashId, 0xC818);
    EXPECT_EQ(row->Size, 4194304u);
    EXPECT_EQ(row->SmallEraseSize, 4096u);
    EXPECT_EQ(row->LargeEraseSize, 65536u);
    EXPECT_STREQ(row->Name, "Test Part");
    EXPECT_EQ(row->WriteStrategy, 0u);
    EXPECT_EQ(row->ChipEraseOpcode, 0xC7);
    EXPECT_EQ(row->SmallEraseOpcode, 0x20);
    EXPECT_EQ(row->LargeEraseOpcode, 0xD8);
    EXPECT_EQ(row->ReadOpcode, 0x03);
    EXPECT_EQ(row->ProgramOpcode, 0x02);
    // One field fills two opcodes: of 0006, the low byte is the write enable and the high byte the
    // status write enable.
    EXPECT_EQ(row->WriteEnableOpcode, 0x06);
    EXPECT_EQ(row->StatusWriteEnableOpcode, 0x00);
    EXPECT_EQ(row->Unprotect, 1);
    EXPECT_NE(Log().find("External Tables size is 1\n"), std::string::npos);

    VekDisableExternalFlashTable();
    EXPECT_EQ(Global_FlashChipTableExternal, nullptr);
    EXPECT_FALSE(Finds(0xC818));
}

TEST_F(PartsFile, ABuiltInIdLoadsButTheBuiltInRowWins) {
    Write("1F45, 1024, 256, 4096, Shadow Part, 0, C7, 20, D8, 03, 02, 0006, 0\n");
    ASSERT_EQ(VekEnableExternalFlashTable(), VEK_SUCCESS);
    // The size shows that the row was loaded, so it is the lookup that prefers the built-in one.
    EXPECT_EQ(Global_FlashChipTableExternalSize, 1u);
    uint16_t id = 0x1F45;
    const VEK_FLASH_CHIP_INFORMATION* row = nullptr;
    ASSERT_TRUE(VekGetFlashChipTableEntry(&id, &row));
    EXPECT_EQ(row, &Global_FlashChipTable[8]);
}

TEST_F(PartsFile, ABadLineStopsTheLoadAndNoRowOfTheFileIsKept) {
    struct Case {
        const char* name;
        std::string text;
        VEK_STATUS status;
        const char* message;
    };
    const std::string sixty(60, 'N');
    const Case cases[] = {
        {"strategy 3", std::string(kTestPart) + "; c\n1234, 1, 1, 1, X, 3, C7, 20, D8, 03, 02, 0006, 0\n", 1,
         "Error: In line 3 in the file the External Flash Table: Strategy.\n3 Aborting table load\n"},
        {"unprotect 2", std::string(kTestPart) + "1234, 1, 1, 1, X, 0, C7, 20, D8, 03, 02, 0006, 2\n", 1,
         "Error: In line 2 in txt file the External Flash Table:Unprotect is out of bounds.\n2 Aborting table load\n"},
        {"12 fields", "\n\n1234, 1, 1, 1, X, 0, C7, 20, D8, 03, 02, 0006\n", VEK_FLASH_TABLE_FILE_BAD,
         "Error: In line 3 of the txt file has been incorrectly read.\nThere are 12 parameters have been read and "
         "should be read 13\n"},
        {"60-character name", "1234, 1, 1, 1, " + sixty + ", 0, C7, 20, D8, 03, 02, 0006, 0\n",
         VEK_FLASH_TABLE_FILE_BAD, "There are 5 parameters have been read and should be read 13\n"},
        {"blanks then ;", std::string(kTestPart) + "  ; not a comment\n", VEK_FLASH_TABLE_FILE_BAD,
         "In line 2 of the txt file has been incorrectly read.\nThere are 0 parameters"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Write(test.text);
        EXPECT_EQ(VekEnableExternalFlashTable(), test.status);
        EXPECT_EQ(Global_FlashChipTableExternalSize, 0u);
        EXPECT_EQ(Global_FlashChipTableExternal, nullptr);
        // Three of the cases have this good part ahead of the bad line, and it must be dropped as
        // well.
        EXPECT_FALSE(Finds(0xC818));
        EXPECT_NE(Log().find(test.message), std::string::npos) << Log();
    }
}

TEST_F(PartsFile, ASecondLoadReplacesTheFirst) {
    Write(std::string(kTestPart) + "C819, 1, 1, 1, Other, 0, C7, 20, D8, 03, 02, 0006, 0\n");
    ASSERT_EQ(VekEnableExternalFlashTable(), VEK_SUCCESS);
    ASSERT_EQ(Global_FlashChipTableExternalSize, 2u);
    Write(kTestPart);
    ASSERT_EQ(VekEnableExternalFlashTable(), VEK_SUCCESS);
    EXPECT_EQ(Global_FlashChipTableExternalSize, 1u);
    EXPECT_TRUE(Finds(0xC818));
    EXPECT_FALSE(Finds(0xC819));
}

TEST_F(PartsFile, AMissingLinkedOrOpenFileIsNotRead) {
    EXPECT_EQ(VekEnableExternalFlashTable(), VEK_FLASH_TABLE_FILE_MISSING);
    EXPECT_NE(Log().find("The file can not be open\n"), std::string::npos);

    (*machine_)->vfs.WriteFile("/tmp/parts", kTestPart);
    (*machine_)->vfs.MakeLink("/root/fparts.txt", "/tmp/parts");
    // The link's target holds a good line, so the link alone causes the refusal.
    EXPECT_EQ(VekEnableExternalFlashTable(), VEK_FLASH_TABLE_FILE_BAD);
    (*machine_)->vfs.Remove("/root/fparts.txt");
    // 0664 lets the group write and 0646 lets others write; each is refused, though 0644 loads.
    for (mode_t mode : {0664, 0646}) {
        Write(kTestPart, mode);
        EXPECT_EQ(VekEnableExternalFlashTable(), VEK_FLASH_TABLE_FILE_BAD) << std::oct << mode;
    }
    (*machine_)->vfs.Remove("/root/fparts.txt");
    (*machine_)->vfs.MakeDirectory("/root/fparts.txt");
    EXPECT_EQ(VekEnableExternalFlashTable(), VEK_FLASH_TABLE_FILE_BAD);
    EXPECT_EQ(Global_FlashChipTableExternalSize, 0u);
    EXPECT_FALSE(Finds(0xC818));
    EXPECT_NE(Log().find("The file fparts.txt is a symbolic link and is not read\n"), std::string::npos);
}

// ---- The chip of an adapter ---------------------------------------------------------------

TEST_F(FlashTest, AnUnprotectRowWaitsTenMillisecondsEvenWithoutTheStatusSlot) {
    Open("flash-chip=1f4501 flash-protect=1C", false);
    const uint64_t before = NowMs();
    ASSERT_EQ(VekSetFlashChipInformation(handle_, &Global_FlashChipTable[8], 0x100000), VEK_SUCCESS);
    // NowMs cuts to whole milliseconds, which can't hide a full wait: 5.7 to 15.7 ms still gives
    // 10.
    EXPECT_GE(NowMs() - before, 10u);
    EXPECT_EQ(Chip().Status(0) & sim::flash::SpiFlash::kStatusProtectBits, 0x1C) << "nothing unprotected it";
    EXPECT_EQ(handle_->FlashInfo.FlashId, 0x1F45);
    EXPECT_EQ(handle_->FlashInfo.FlashChipSize, 0x100000u);
    EXPECT_TRUE(handle_->FlashInfo.ChipInformationValid);
    EXPECT_EQ(VekSetFlashChipInformation(nullptr, &Global_FlashChipTable[8], 1), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekSetFlashChipInformation(handle_, nullptr, 1), VEK_INVALID_PARAMETER);
}

TEST_F(FlashTest, WithTheStatusSlotTheChipsProtectBitsClear) {
    Open("flash-chip=1f4501 flash-protect=1C");
    ASSERT_EQ(VekSetFlashChipInformation(handle_, &Global_FlashChipTable[8], 0x100000), VEK_SUCCESS);
    EXPECT_EQ(Chip().Status(0) & sim::flash::SpiFlash::kStatusProtectBits, 0);
    // The list is exact: one write enable, then one status write. Opening the adapter must send
    // the chip nothing, or this fails.
    EXPECT_EQ(Chip().instructions, (std::vector<uint8_t>{0x06, 0x01}));
    ExpectLinesReleased();
}

TEST_F(FlashTest, ChipIdString) {
    Open("");
    char text[32];
    uint32_t length = sizeof(text);
    EXPECT_EQ(VekGetFlashChipIdString(handle_, text, &length), VEK_FLASH_DOES_NOT_EXIST);
    EXPECT_STREQ(text, "No FLASH");
    EXPECT_EQ(length, sizeof(text)) << "the length stays";

    // The machine has no chip, so the name comes from the row stored in the adapter.
    VekSetFlashChipInformation(handle_, &Global_FlashChipTable[26], 0x20000);
    EXPECT_EQ(VekGetFlashChipIdString(handle_, text, &length), VEK_SUCCESS);
    EXPECT_STREQ(text, "Numonyx M25P10");
    EXPECT_EQ(length, 14u);
    // The length goes in as the buffer size and comes out as the text length without its
    // terminator. Size 7 holds six characters and the terminator.
    length = 7;
    EXPECT_EQ(VekGetFlashChipIdString(handle_, text, &length), VEK_SUCCESS);
    EXPECT_STREQ(text, "Numony") << "cut to the buffer";
    length = 0;
    std::memset(text, 'x', sizeof(text));
    EXPECT_EQ(VekGetFlashChipIdString(handle_, text, &length), VEK_SUCCESS);
    EXPECT_EQ(text[0], 'x') << "a buffer of size 0 gets nothing";

    handle_->Functions.GetFlashChipId = [](VEK_ADAPTER_HANDLE, uint16_t* id) -> VEK_STATUS {
        *id = 0xC818;
        return VEK_FLASH_ID_UNKNOWN;
    };
    // The call before left the length at 0, so it has to be set again.
    length = sizeof(text);
    EXPECT_EQ(VekGetFlashChipIdString(handle_, text, &length), VEK_FLASH_ID_UNKNOWN);
    EXPECT_STREQ(text, "Unknown [C818]");

    // A handle that is not null but was never opened has a status of its own, apart from the null
    // arguments below.
    EXPECT_EQ(VekGetFlashChipIdString(reinterpret_cast<VEK_ADAPTER_HANDLE>(0x1234), text, &length),
              VEK_INVALID_ADAPTER_HANDLE);
    EXPECT_EQ(VekGetFlashChipIdString(handle_, text, nullptr), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekGetFlashChipIdString(handle_, nullptr, &length), VEK_INVALID_PARAMETER);

    // This slot comes last because it answers for the whole call and would hide the cases above.
    handle_->Functions.GetFlashChipIdString = [](VEK_ADAPTER_HANDLE, char*, uint32_t*) -> VEK_STATUS {
        return 0xC86A2019u;
    };
    EXPECT_EQ(VekGetFlashChipIdString(handle_, text, &length), 0xC86A2019u) << "the family's answer stands";
}

}  // namespace
}  // namespace flash_test
