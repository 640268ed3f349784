// Register list screens: the layout in one or two columns and its width
// check, live values and bit fields on the gigabit model, refresh, dumps, the
// PHY panel and the PHY keys over a recording family at module index 5.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fake_family.h"
#include "screen_fixture.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_slots.h"

namespace screens_reglist_cases {

using namespace screens;

// A gigabit port (bus 3) and a network function (00:19.0) for the recording family.
const char kMachine[] =
    "kw-module absent\n"
    "pci 0000:03:00.0 id=8086:10a7 class=020000 bar0=mem:0xf0000000:128K model=gigabit nvm-words=1024 "
    "mac=001b21a00501 checksum\n"
    "pci 0000:00:19.0 id=8086:1234 class=020000 bar0=mem:0xfe000000:128K\n";

// Receive-address registers of the gigabit model: all 32 bits hold what is written.
constexpr uint32_t kPlainMacRegister = 0x5400;
constexpr uint32_t kOtherMacRegister = 0x5404;

TUM_REGISTER_DESCRIPTOR Mac(uint32_t offset, const char* name, uint8_t first_bit = 0, uint8_t bits = 0,
                            uint32_t space = TUM_SPACE_MAC, uint32_t page = 0) {
    TUM_REGISTER_DESCRIPTOR d = {offset, page, first_bit, bits, space, {}};
    snprintf(d.Name, sizeof(d.Name), "%s", name);
    return d;
}

class RegisterListTest : public ScreenTest {
protected:
    RegisterListTest() : ScreenTest(kMachine) {}
    void SetUp() override {
        ScreenTest::SetUp();
        ASSERT_EQ(VekInitializeOsEx(0x1), 0u);
        Global_PhyPageSelected = 0;
        Global_PhyStartOffset = 0;
        Global_NexaAddressSelected = 0;
        adapter_ = nullptr;
        ASSERT_EQ(VekInitializeAdapter(Bus(3), nullptr, &adapter_, 0x20000000), 0u);
        s_adapter = adapter_;
    }
    void TearDown() override {
        Global_KeyTrapTable[1] = {0, nullptr, 0};
        if (adapter_ != nullptr) VekReleaseAdapter(adapter_);
        ScreenTest::TearDown();
    }

    VEK_STATUS Run(std::vector<TUM_REGISTER_DESCRIPTOR> descriptors, uint32_t space, uint8_t display_only,
                   TUM_HOT_KEY* key = nullptr) {
        VEK_STATUS status = 99;
        Capture([&] {
            status = _TumRegisterListScreen(adapter_, descriptors.data(), static_cast<uint32_t>(descriptors.size()),
                                            "Registers", space, key, display_only);
        });
        return status;
    }

    // F11 changes a register behind the screen's back, as the hardware would.
    static inline VEK_ADAPTER_HANDLE s_adapter = nullptr;
    static void ChangeRegister(uint32_t) { VekWriteMacRegister32(s_adapter, kPlainMacRegister, 0xCAFE0001); }

    VEK_ADAPTER_HANDLE adapter_ = nullptr;
};

TEST_F(RegisterListTest, LayoutFillsOneColumnThenSplitsIntoTwo) {
    struct Case {
        uint32_t space;
        uint32_t count;
        uint32_t layout;
        uint32_t last_row;  // of the last entry
    };
    const Case cases[] = {
        {TUM_SPACE_MAC, 20, TUM_LAYOUT_ONE_COLUMN, 21},   {TUM_SPACE_MAC, 21, TUM_LAYOUT_TWO_COLUMNS, 12},
        {TUM_SPACE_PHY, 18, TUM_LAYOUT_ONE_COLUMN, 21},   {TUM_SPACE_PHY, 19, TUM_LAYOUT_TWO_COLUMNS, 13},
        {TUM_SPACE_EEPROM, 19, TUM_LAYOUT_TWO_COLUMNS, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.space) + "/" + std::to_string(c.count));
        TUM_REGISTER_LIST* list = TumCreateRegisterList(adapter_, c.space, TUM_LAYOUT_AUTOMATIC, "t", 1);
        ASSERT_NE(list, nullptr);
        for (uint32_t i = 0; i < c.count; i++) {
            ASSERT_EQ(TumAddRegisterEntry(list, 4 * i, 0, 0, 0, c.space, "NAME", 1, 1), 0u);
        }
        EXPECT_EQ(list->Count, c.count);
        ASSERT_EQ(_TumLayoutRegisterList(list), 0u);
        EXPECT_EQ(list->Layout, c.layout);
        TUM_REGISTER_ENTRY* e = list->First;
        uint32_t left = 0;
        for (; e->Next != nullptr; e = e->Next) left += e->Value.Column < 20 ? 1 : 0;
        EXPECT_EQ(e->Value.Row, c.last_row);
        if (c.layout == TUM_LAYOUT_TWO_COLUMNS) {
            EXPECT_EQ(left, c.count / 2) << "the left column takes n/2";
        }
        EXPECT_EQ(TumFreeRegisterList(list), 0u);
    }
    EXPECT_EQ(TumFreeRegisterList(nullptr), 0u);
}

TEST_F(RegisterListTest, AMacEntryIsAWholeMacRegisterEditedWithTheMacPopUp) {
    TUM_REGISTER_LIST* list = TumCreateRegisterList(adapter_, TUM_SPACE_MAC, TUM_LAYOUT_AUTOMATIC, "t", 1);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(TumAddMacRegisterEntry(list, 0x5A14, "RAL0", 1, 0), 0u);
    ASSERT_EQ(TumAddMacRegisterEntry(list, 0x5A18, "RAH0", 0, 1), 0u);
    EXPECT_EQ(list->Count, 2u);
    const TUM_REGISTER_ENTRY* first = list->First;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Space, TUM_SPACE_MAC);
    EXPECT_EQ(first->Value.UserValue, 0x5A14u);
    EXPECT_STREQ(first->Name, "RAL0");
    EXPECT_EQ(first->ShowOffset, 1);
    EXPECT_EQ(first->ShowName, 0);
    EXPECT_EQ(first->FirstBit, 0);
    EXPECT_EQ(first->BitCount, 0);
    EXPECT_EQ(first->Page, 0u);
    EXPECT_EQ(first->Value.Select, _TumMacHexEditControlPopUp);
    ASSERT_NE(first->Next, nullptr);
    EXPECT_EQ(first->Next->Value.UserValue, 0x5A18u);
    EXPECT_EQ(first->Next->ShowName, 1);
    EXPECT_EQ(TumFreeRegisterList(list), 0u);
}

TEST_F(RegisterListTest, AListWiderThanTheScreenIsRefusedWithTheExcess) {
    std::vector<TUM_REGISTER_DESCRIPTOR> descriptors;
    for (int i = 0; i < 25; i++) descriptors.push_back(Mac(kPlainMacRegister, std::string(40, 'N').c_str()));
    Script({kSnapshot, kEnter});
    EXPECT_EQ(Run(descriptors, TUM_SPACE_MAC, 1), 0xC86C1007u);
    ASSERT_EQ(snapshots_.size(), 1u);
    EXPECT_NE(RowWith(snapshots_[0], "Internal Error: Screen exceeds horizontal columns by 41 characters"), -1);
}

TEST_F(RegisterListTest, ValuesShowBitFieldsLiveAndTheKeysADisplayListIgnores) {
    ASSERT_EQ(VekWriteMacRegister32(adapter_, kPlainMacRegister, 0x10000000), 0u);
    ASSERT_EQ(VekWriteMacRegister32(adapter_, kOtherMacRegister, 0x00ABCDEF), 0u);
    Global_KeyTrapTable[1] = {TUM_KEY_F11, ChangeRegister, 0};
    // '=' is the code of F3 as a character: nothing happens; F11 changes the register, F5 shows it.
    Script({kSnapshot, Char('='), Extended(TUM_KEY_F11), kSnapshot, F(5), kSnapshot, kEscape});
    EXPECT_EQ(Run({Mac(kPlainMacRegister, "BIT28", 28, 1), Mac(kOtherMacRegister, "Whole %d")}, TUM_SPACE_MAC, 1), 0u);
    ASSERT_EQ(snapshots_.size(), 3u);
    EXPECT_NE(RowWith(snapshots_[0], "[ Registers ]"), -1);
    EXPECT_EQ(Line(snapshots_[0], 2).substr(2, 25), "BIT28   0x05400  00000001");
    EXPECT_NE(Line(snapshots_[0], 2).find("0x05400  00000001"), std::string::npos) << Line(snapshots_[0], 2);
    EXPECT_NE(Line(snapshots_[0], 3).find("Whole 1 0x05404  00ABCDEF"), std::string::npos) << Line(snapshots_[0], 3);
    EXPECT_NE(RowWith(snapshots_[0], "[F3] Dump to File  [F5] Refresh Screen  [ESC] Exit"), -1);
    EXPECT_TRUE(SameScreen(snapshots_[0], snapshots_[1])) << "'=' and the change alone redraw nothing";
    EXPECT_NE(Line(snapshots_[2], 2).find("0x05400  00000000"), std::string::npos) << Line(snapshots_[2], 2);

    // In a list of mixed spaces the same field is one digit, right-aligned in its field.
    snapshots_.clear();
    ASSERT_EQ(VekWriteMacRegister32(adapter_, kPlainMacRegister, 0x10000000), 0u);
    Script({kSnapshot, kEscape});
    EXPECT_EQ(Run({Mac(kPlainMacRegister, "BIT28", 28, 1), Mac(0x10, "WORD", 0, 0, TUM_SPACE_EEPROM)},
                  TUM_SPACE_MULTIPLE, 0),
              0u);
    ASSERT_EQ(snapshots_.size(), 1u);
    EXPECT_NE(Line(snapshots_[0], 2).find("0x05400        1"), std::string::npos) << Line(snapshots_[0], 2);
}

TEST_F(RegisterListTest, NamesFormatOnlyOneIntegerAndUnreadableValuesShowQuestionMarks) {
    // The gigabit port's PHY does not answer: the value can't be read.
    BreakGigabitPhy(3);
    Script({kSnapshot, kEscape});
    EXPECT_EQ(Run({Mac(kPlainMacRegister, "%s%n %x%d 100%"), Mac(0x2, "PHY", 0, 0, TUM_SPACE_PHY)},
                  TUM_SPACE_MULTIPLE, 1),
              0u);
    ASSERT_EQ(snapshots_.size(), 1u);
    EXPECT_NE(Line(snapshots_[0], 2).find("%s%n 0%d 100%"), std::string::npos) << Line(snapshots_[0], 2);
    EXPECT_NE(Line(snapshots_[0], 3).find("0x00002     ????"), std::string::npos) << Line(snapshots_[0], 3);
}

TEST_F(RegisterListTest, ASwitchOffsetShowsWithoutBit31) {
    Script({kSnapshot, kEscape});
    EXPECT_EQ(Run({Mac(0x80005400u, "SWITCH")}, TUM_SPACE_SWITCH, 0), 0u);
    ASSERT_EQ(snapshots_.size(), 1u);
    EXPECT_NE(Line(snapshots_[0], 2).find("SWITCH 0x5400"), std::string::npos) << Line(snapshots_[0], 2);
}

TEST_F(RegisterListTest, AnEditedBitFieldIsWrittenIntoItsRegister) {
    ASSERT_EQ(VekWriteMacRegister32(adapter_, kPlainMacRegister, 0x1234567F), 0u);
    // Down to the second entry (bits 4-11), Enter, type 00, Enter: saved; Escape.
    Script({{kDown, kEnter}, Typed("00000000"), {kEnter, kEscape}});
    EXPECT_EQ(Run({Mac(kOtherMacRegister, "A"), Mac(kPlainMacRegister, "FIELD", 4, 8)}, TUM_SPACE_MAC, 0), 0u);
    uint32_t value = 0;
    ASSERT_EQ(VekReadMacRegister32(adapter_, kPlainMacRegister, &value), 0u);
    EXPECT_EQ(value, 0x1234500Fu);
}

// The screens over the caller's own descriptors: each puts its space and
// page 0 into them, and only the editing ones write what Enter takes.
TEST_F(RegisterListTest, TheOwnSpaceScreensSetTheirSpaceAndOnlyTheEditingOnesWrite) {
    using Screen = VEK_STATUS (*)(VEK_ADAPTER_HANDLE, TUM_REGISTER_DESCRIPTOR*, uint32_t, const char*);
    struct Case {
        const char* name;
        Screen screen;
        uint32_t space;
        bool writes;
        const char* shown;  // the field's value: the gigabit family has no indexed MAC registers
    };
    const Case cases[] = {
        {"MAC list", TumMacRegisterListScreen, TUM_SPACE_MAC, false, "0x05400  00000067"},
        {"MAC edit", TumMacRegisterEditScreen, TUM_SPACE_MAC, true, "0x05400  00000067"},
        {"indexed list", TumIndexedMacRegisterListScreen, TUM_SPACE_INDEXED_MAC, false, "0x05400  ????????"},
        {"indexed edit", TumIndexedMacRegisterEditScreen, TUM_SPACE_INDEXED_MAC, false, "0x05400  ????????"},
        {"switch edit", TumSwitchRegisterEditScreen, TUM_SPACE_SWITCH, true, "0x5400   00000067"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        snapshots_.clear();
        ASSERT_EQ(VekWriteMacRegister32(adapter_, kPlainMacRegister, 0x1234567F), 0u);
        TUM_REGISTER_DESCRIPTOR d[2] = {Mac(kOtherMacRegister, "A", 0, 0, TUM_SPACE_EEPROM, 0x5A),
                                        Mac(kPlainMacRegister, "FIELD", 4, 8, TUM_SPACE_PHY, 0xA5)};
        // Down to the bit field, Enter, zeros, Enter; Escape.
        if (c.space == TUM_SPACE_INDEXED_MAC) {
            Script({kSnapshot, kEscape});
        } else {
            Script({{kSnapshot, kDown, kEnter}, Typed("00000000"), {kEnter, kEscape}});
        }
        VEK_STATUS status = 99;
        Capture([&] { status = c.screen(adapter_, d, 2, "Own"); });
        EXPECT_EQ(status, 0u);
        for (const TUM_REGISTER_DESCRIPTOR& e : d) {
            EXPECT_EQ(e.Space, c.space);
            EXPECT_EQ(e.Page, 0u);
        }
        ASSERT_EQ(snapshots_.size(), 1u);
        EXPECT_NE(RowWith(snapshots_[0], "[ Own ]"), -1);
        const int field = RowWith(snapshots_[0], "FIELD");
        ASSERT_NE(field, -1);
        EXPECT_NE(Line(snapshots_[0], static_cast<uint32_t>(field)).find(c.shown), std::string::npos)
            << Line(snapshots_[0], static_cast<uint32_t>(field));
        uint32_t value = 0;
        ASSERT_EQ(VekReadMacRegister32(adapter_, kPlainMacRegister, &value), 0u);
        EXPECT_EQ(value, c.writes ? 0x1234500Fu : 0x1234567Fu);
        VEK_STATUS missing = 99;
        Capture([&] { missing = c.screen(adapter_, nullptr, 0, "t"); });
        EXPECT_EQ(missing, 1u);
    }
    TUM_REGISTER_DESCRIPTOR d = Mac(kPlainMacRegister, "X");
    VEK_STATUS untitled = 99;
    Capture([&] { untitled = TumSwitchRegisterEditScreen(adapter_, &d, 1, nullptr); });
    EXPECT_EQ(untitled, 1u);
}

// The PLL screen lists its six fixed fields of two MAC registers.
TEST_F(RegisterListTest, ThePllScreenShowsItsSixFieldsOfTheMacRegisters) {
    Script({{kSnapshot, kEscape}});
    VEK_STATUS status = 99;
    Capture([&] { status = TumMphyPllRegisterScreen(adapter_, nullptr, 6, "PLL"); });
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(snapshots_.size(), 1u);
    const std::pair<const char*, const char*> fields[] = {
        {"GBE_MPHY_ADDR_CTRL.set_pll_enable", "0x00024"}, {"GBE_MPHY_STAT.pll_locked", "0x00E0C"},
        {"GBE_MPHY_ADDR_CTLR.resp_stat", "0x00024"},      {"GBE_MPHY_ADDR_CTLR.busy", "0x00024"},
        {"GBE_MPHY_ADDR_CTLR.addr", "0x00024"},           {"GBE_MPHY_DATA", "0x00E10"},
    };
    int row = RowWith(snapshots_[0], fields[0].first);
    ASSERT_NE(row, -1);
    for (const auto& [name, value] : fields) {
        const std::string line = Line(snapshots_[0], static_cast<uint32_t>(row++));
        EXPECT_NE(line.find(name), std::string::npos) << line;
        EXPECT_NE(line.find(value), std::string::npos) << line;
    }
}

TEST_F(RegisterListTest, DumpsWriteTheHeadingsAndALinePerEntry) {
    ASSERT_EQ(VekWriteMacRegister32(adapter_, kPlainMacRegister, 0xAB), 0u);
    Script({{F(3)}, Typed("mac.txt"), {kEnter, kEnter, kEscape}});
    EXPECT_EQ(Run({Mac(kPlainMacRegister, "RAL0"), Mac(0x5abc, "Odd")}, TUM_SPACE_MAC, 1), 0u);
    std::string second;
    uint32_t odd = 0;
    if (VekReadMacRegister32(adapter_, 0x5abc, &odd) == 0) {
        char line[64];
        snprintf(line, sizeof(line), "0x05ABC  %08X  Odd\n", odd);
        second = line;
    } else {
        second = "0x05ABC  ????????  Odd\n";
    }
    EXPECT_EQ(machine_->vfs.ReadFile("/root/mac.txt"),
              "MAC Registers\nOffset   Value     Description\n0x05400  000000AB  RAL0\n" + second);
    EXPECT_EQ(machine_->vfs.Find("/root/mac.txt")->mode & 0777, 0644u);

    // An EEPROM list names its words; a link is refused; an empty name does nothing.
    machine_->vfs.WriteFile("/etc/important", "keep");
    machine_->vfs.MakeLink("/root/link.txt", "/etc/important");
    Script({{F(3)}, Typed("link.txt"), {kEnter, kEnter, kSnapshot, kEnter, F(3), kEnter, kEnter, F(3)},
            Typed("ee.txt"), {kEnter, kEnter, kEscape}});
    uint16_t word = 0;
    ASSERT_EQ(VekReadEeprom16(adapter_, 0, &word), 0u);
    EXPECT_EQ(Run({Mac(0, "MAC0", 0, 0, TUM_SPACE_EEPROM)}, TUM_SPACE_EEPROM, 0), 0u);
    EXPECT_EQ(machine_->vfs.ReadFile("/etc/important"), "keep");
    ASSERT_EQ(snapshots_.size(), 1u);
    EXPECT_NE(RowWith(snapshots_[0], "Cannot open file for writing."), -1);
    char expected[128];
    snprintf(expected, sizeof(expected), "EEPROM Values\nOffset   Value     Description\n0x00000  %04X  MAC0\n", word);
    EXPECT_EQ(machine_->vfs.ReadFile("/root/ee.txt"), expected);
}

TEST_F(RegisterListTest, AFailedDumpWriteIsReported) {
    machine_->fail_next["Write:/root/full.txt"] = ENOSPC;
    Script({{F(3)}, Typed("full.txt"), {kEnter, kEnter, kSnapshot, kEnter, kEscape}});
    EXPECT_EQ(Run({Mac(kPlainMacRegister, "RAL0")}, TUM_SPACE_MAC, 1), 0u);
    ASSERT_EQ(snapshots_.size(), 1u);
    EXPECT_NE(RowWith(snapshots_[0], "Could not write the file full.txt"), -1);
}

int g_hot_key_calls;
void CountHotKey(TUM_HOT_KEY*) { g_hot_key_calls++; }

TEST_F(RegisterListTest, TheCallersHotKeyRunsAndMayEndTheScreen) {
    g_hot_key_calls = 0;
    TUM_HOT_KEY key = {CountHotKey, TUM_KEY_F4, TUM_REGISTER_ACTION(TUM_EXIT_F1 + 3), "[F4]", "Count", 0};
    Script({kSnapshot, F(4), F(4), kEscape});
    EXPECT_EQ(Run({Mac(kPlainMacRegister, "R")}, TUM_SPACE_MAC, 1, &key), 0u);
    EXPECT_EQ(g_hot_key_calls, 2);
    ASSERT_EQ(snapshots_.size(), 1u);
    EXPECT_NE(RowWith(snapshots_[0], "[F3] Dump to File  [F5] Refresh Screen  [F4] Count [ESC] Exit"), -1);
    key.ExitAfter = 1;
    Script({F(4)});
    EXPECT_EQ(Run({Mac(kPlainMacRegister, "R")}, TUM_SPACE_MAC, 0, &key), 0u);
    EXPECT_EQ(g_hot_key_calls, 3);
}

TEST_F(RegisterListTest, PhyKeysElsewhereAreNotSupportedAndAMissingSpaceIsRefused) {
    uint32_t offsets[] = {0, 1};
    // A gigabit port whose PHY never answered has no PHY address; the module
    // takes one (Escape in the box gives 0), but no start offset.
    VekReleaseAdapter(adapter_);
    BreakGigabitPhy(3);
    ASSERT_EQ(VekInitializeAdapter(Bus(3), nullptr, &adapter_, 0x20000000), 0u);
    Script({kSnapshot, F(9), kSnapshot, kEnter, F(8), kSnapshot, kEscape, kEscape});
    VEK_STATUS status = 99;
    Capture([&] { status = TumPhyRegisterListScreen(adapter_, offsets, 2, "PHY"); });
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(snapshots_.size(), 3u);
    EXPECT_EQ(Text(snapshots_[0], 4, 33, 12), "No PHY Found") << "the gigabit family reports no PHY address";
    EXPECT_NE(RowWith(snapshots_[1], "Not Supported by this adapter"), -1);
    EXPECT_NE(RowWith(snapshots_[2], "Enter PHY Address in Hexadecimal"), -1);

    EXPECT_EQ(Run({Mac(0, "X", 0, 0, 5)}, TUM_SPACE_MULTIPLE, 1), 1u) << "a space without a reader";
    EXPECT_EQ(Run({}, 5, 1), 1u);
    VEK_STATUS missing = 99;
    Capture([&] { missing = TumMacRegisterEditScreen(adapter_, nullptr, 0, "t"); });
    EXPECT_EQ(missing, 1u);
}

// ---------------------------------------------------------------------------
// The PHY panel and keys over a recording family at module index 5.

uint32_t g_phy_id = 0;
uint32_t g_phy_address = 0;
std::vector<uint32_t> g_phy_reads;
std::vector<std::pair<uint32_t, uint32_t>> g_phy_writes;
// Writes on a page: page, register, value.
std::vector<std::vector<uint32_t>> g_phy_page_writes;

class PhyListTest : public RegisterListTest {
protected:
    void SetUp() override {
        RegisterListTest::SetUp();
        g_phy_reads.clear();
        g_phy_writes.clear();
        g_phy_page_writes.clear();
        g_phy_address = 1;
        family_ = &testing_support::InstallFakeFamily(5);
        family_->claimed.push_back(Bus(0, 0x19));
        family_->fill = [](VEK_ADAPTER_STRUCTURE* adapter) {
            // The external PHYs as the 40-gigabit family records them at opening.
            const uint32_t addresses[4] = {0x00, 0x01, 0x1C, 0x1F};
            std::memcpy(adapter->ExternalPhyAddresses, addresses, sizeof(addresses));
            adapter->ExternalPhyInfoValid = 1;
            VEK_ADAPTER_FUNCTIONS& f = adapter->Functions;
            using H = VEK_ADAPTER_HANDLE;
            f.GetPhyId = [](H, uint32_t* id) {
                *id = g_phy_id;
                return VEK_SUCCESS;
            };
            f.GetPhyAddress = [](H) { return g_phy_address; };
            f.SetPhyAddress = [](H, uint32_t address) {
                g_phy_address = address;
                return VEK_SUCCESS;
            };
            f.GetPhyFirmwareVersion = [](H, uint16_t* version) {
                *version = 0x0B12;
                return VEK_SUCCESS;
            };
            f.ReadPhyRegister16Ex = [](H, uint32_t, uint32_t reg, uint16_t* v) {
                g_phy_reads.push_back(reg);
                *v = static_cast<uint16_t>(0x1000 + reg);
                return VEK_SUCCESS;
            };
            f.WritePhyRegister16 = [](H, uint32_t reg, uint16_t v) {
                g_phy_writes.push_back({reg, v});
                return VEK_SUCCESS;
            };
            f.WritePhyRegister16Ex = [](H, uint32_t page, uint32_t reg, uint16_t v) {
                g_phy_page_writes.push_back({page, reg, v});
                return VEK_SUCCESS;
            };
        };
        ASSERT_EQ(VekInitializeAdapter(Bus(0, 0x19), nullptr, &phy_adapter_, 0x20000000), 0u);
    }
    void TearDown() override {
        if (phy_adapter_ != nullptr) VekReleaseAdapter(phy_adapter_);
        RegisterListTest::TearDown();
    }
    VEK_STATUS RunPhy(std::vector<uint32_t> offsets) {
        VEK_STATUS status = 99;
        Capture([&] {
            status = TumPhyRegisterListScreen(phy_adapter_, offsets.data(), static_cast<uint32_t>(offsets.size()), "P");
        });
        return status;
    }
    testing_support::FakeFamily* family_ = nullptr;
    VEK_ADAPTER_HANDLE phy_adapter_ = nullptr;
};

TEST_F(PhyListTest, ThePanelNamesThePhyByItsVendorCode) {
    struct Case {
        uint32_t id;
        const char* vendor;
        const char* revision;  // or none
    };
    const Case cases[] = {
        {0x00130001, "Morvo-L1", nullptr},   {0x004DD072, "Morvo-Ath", nullptr}, {0x00A10001, "Morvo-Tn", "0b12"},
        {0x01410CC2, "Morvo-M", nullptr},    {0x01540001, "Morvo", nullptr},     {0x02A80310, "Morvo", nullptr},
        {0x03420001, "Morvo-Al", "0b12"},    {0x03A10001, "Morvo-AQ", "0b12"},   {0x67C9DC00, "Morvo-CHD", nullptr},
        {0x12345678, "Other 1234", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vendor);
        g_phy_id = c.id;
        snapshots_.clear();
        Script({kSnapshot, kEscape});
        EXPECT_EQ(RunPhy({2}), 0u);
        ASSERT_EQ(snapshots_.size(), 1u);
        const TUM_SCREEN& s = snapshots_[0];
        EXPECT_EQ(Text(s, 8, 33, 25), ("PHY Vendor:   " + std::string(c.vendor) + "            ").substr(0, 25));
        EXPECT_EQ(Text(s, 9, 33, 18), c.revision ? "PHY Rev:      " + std::string(c.revision) : std::string(18, ' '));
    }
    EXPECT_EQ(Text(snapshots_[0], 4, 33, 24), "PHY Address:  0x00000001");
    EXPECT_EQ(Text(snapshots_[0], 5, 33, 22), "PHY OUI:      0x048D15");
    EXPECT_EQ(Text(snapshots_[0], 6, 33, 19), "PHY Model:    0x27 ");
    EXPECT_EQ(Text(snapshots_[0], 7, 33, 19), "PHY Revision: 0x8  ");
    EXPECT_EQ(Text(snapshots_[0], 10, 33, 19), "PHY Page:     0x0  ");
    EXPECT_EQ(Text(snapshots_[0], 21, 2, 55), "[F7] Set PHY Page  [F8] Set Phy Address [F9] Set Offset");

    // The nuq PHY gets page 0 before it is read; without a PHY the panel says so.
    g_phy_id = 0x02A80380;
    Script({kEscape});
    EXPECT_EQ(RunPhy({2}), 0u);
    EXPECT_EQ(g_phy_writes, (std::vector<std::pair<uint32_t, uint32_t>>{{31, 0}}));
    g_phy_address = 0xFFFFFFFF;
    snapshots_.clear();
    Script({kSnapshot, kEscape});
    EXPECT_EQ(RunPhy({2}), 0u);
    ASSERT_EQ(snapshots_.size(), 1u);
    EXPECT_EQ(Text(snapshots_[0], 4, 33, 12), "No PHY Found");
}

TEST_F(PhyListTest, TheExternalPhyAddressesShowOnlyWhereTheFortyGigabitModuleRecordedThem) {
    g_phy_id = 0x03A10001;
    Script({kSnapshot, kEscape});
    EXPECT_EQ(RunPhy({2}), 0u);
    ASSERT_EQ(snapshots_.size(), 1u);
    EXPECT_EQ(Text(snapshots_[0], 12, 33, 24), "Available PHY Addresses:");
    EXPECT_EQ(Text(snapshots_[0], 13, 33, 24), "Port0:        0x00000000");
    EXPECT_EQ(Text(snapshots_[0], 14, 33, 24), "Port1:        0x00000001");
    EXPECT_EQ(Text(snapshots_[0], 15, 33, 24), "Port2:        0x0000001C");
    EXPECT_EQ(Text(snapshots_[0], 16, 33, 24), "Port3:        0x0000001F");

    // Nothing without recorded information, nor where module 5 no longer
    // claims the device, whatever the structure holds.
    struct Case {
        const char* name;
        BOOLEAN valid;
        bool claimed;
    };
    const Case cases[] = {{"not recorded", 0, true}, {"not a 40-gigabit device", 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        phy_adapter_->ExternalPhyInfoValid = c.valid;
        if (!c.claimed) family_->claimed.clear();
        snapshots_.clear();
        Script({kSnapshot, kEscape});
        EXPECT_EQ(RunPhy({2}), 0u);
        ASSERT_EQ(snapshots_.size(), 1u);
        EXPECT_EQ(Text(snapshots_[0], 4, 33, 24), "PHY Address:  0x00000001") << "the panel is drawn";
        for (uint32_t row = 12; row <= 16; row++) EXPECT_EQ(Text(snapshots_[0], row, 33, 24), std::string(24, ' '));
    }
}

// A page that is no 16-bit hexadecimal number is refused with a message and
// asked for again (the box offers the page as it was); Escape gives page 0. The
// page is first set to 12; typing overwrites the offered text.
TEST_F(PhyListTest, AnInvalidPageIsRefusedAndAskedForAgain) {
    g_phy_id = 0x01410CC2;
    struct Case {
        const char* typed;
        uint16_t page;
        bool refused;
        Key ending;
        const char* shown = nullptr;  // as the message repeats it, when not as typed
    };
    const Case cases[] = {
        {"hello", 0x12, true, kEnter}, {"12345", 0x12, true, kEnter},     {"0x", 0x12, true, kEnter},
        {"1 2", 0x12, true, kEnter},   {"0x1f", 0x1F, false, kEnter},     {" A7 ", 0xA7, false, kEnter},
        {"FFFF", 0xFFFF, false, kEnter},
        {"", 0, false, kEscape},  // a cancelled question gives page 0
        // A long answer is repeated in 40 columns, '>' marking the cut.
        {"ghijklmnopqrstuvwxyzGHIJKLMNOPQRSTUVWXYZ12345", 0x12, true, kEnter,
         "ghijklmnopqrstuvwxyzGHIJKLMNOPQRSTUVWXY>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        snapshots_.clear();
        std::vector<Key> after = {c.ending, kEnter, kSnapshot};
        if (c.ending.Number == kEscape.Number) after = {kEscape, kSnapshot};
        // Refused: the message, then the question again, answered with what it offers.
        if (c.refused) after.insert(after.end(), {kEnter, kSnapshot, kEnter, kEnter});
        Script({{F(7)}, Typed("12"), {kEnter, kEnter, F(7)}, Typed(c.typed), after, {kEscape}});
        EXPECT_EQ(RunPhy({2}), 0u);
        EXPECT_EQ(Global_PhyPageSelected, c.page);
        ASSERT_EQ(snapshots_.size(), c.refused ? 2u : 1u);
        // A cut answer's message is wider than the box: its first row holds the start.
        const bool cut = c.shown != nullptr;
        const std::string message = "\"" + std::string(cut ? c.shown : c.typed) + "\" is not a hexadecimal" +
                                    (cut ? "" : " number from 0 to FFFF.");
        EXPECT_EQ(RowWith(snapshots_[0], message) != -1, c.refused);
        if (c.refused) {
            int row = RowWith(snapshots_[1], "Enter PHY Page in Hexadecimal");
            ASSERT_NE(row, -1);
            EXPECT_EQ(Text(snapshots_[1], static_cast<uint32_t>(row) + 2, 0, 80).find(" 12 ") != std::string::npos, true)
                << Text(snapshots_[1], static_cast<uint32_t>(row) + 2, 0, 80);
        }
    }
}

TEST_F(PhyListTest, AStartOffsetMovesTheReadsButNotTheDump) {
    g_phy_id = 0x01410CC2;
    // F9, 20, Enter Enter; F8, 3, Enter Enter; F7, 2, Enter Enter; F3 dump; Escape.
    Script({{kSnapshot, F(9), kBackspace}, Typed("20"), {kEnter, kEnter, F(8), kBackspace}, Typed("3"),
            {kEnter, kEnter, F(7), kBackspace}, Typed("2"), {kEnter, kEnter, kSnapshot, F(3)}, Typed("phy.txt"),
            {kEnter, kEnter, kEscape}});
    EXPECT_EQ(RunPhy({2}), 0u);
    EXPECT_EQ(Global_PhyStartOffset, 0x20);
    EXPECT_EQ(Global_PhyAddressSelected, 3);
    EXPECT_EQ(g_phy_address, 3u);
    EXPECT_EQ(Global_PhyPageSelected, 2);
    ASSERT_EQ(snapshots_.size(), 2u);
    EXPECT_NE(Line(snapshots_[0], 4).find("0x0002 1002"), std::string::npos) << Line(snapshots_[0], 4);
    EXPECT_NE(Line(snapshots_[1], 4).find("0x0022 1022"), std::string::npos) << Line(snapshots_[1], 4);
    EXPECT_EQ(Text(snapshots_[1], 10, 33, 17), "PHY Page:     0x2");
    EXPECT_EQ(g_phy_reads.back(), 0x22u);
    EXPECT_EQ(machine_->vfs.ReadFile("/root/phy.txt"), "PHY Registers\nOffset   Value\n0x00002  1022\n");
}

// A cancelled start offset is 0, as a cancelled page is: the list reads
// from the offsets it was given again.
TEST_F(PhyListTest, ACancelledStartOffsetIsZero) {
    g_phy_id = 0x01410CC2;
    Global_PhyStartOffset = 0x20;
    Script({F(9), kEscape, kSnapshot, kEscape});
    EXPECT_EQ(RunPhy({2}), 0u);
    EXPECT_EQ(Global_PhyStartOffset, 0);
    ASSERT_EQ(snapshots_.size(), 1u);
    EXPECT_NE(Line(snapshots_[0], 4).find("0x0002 1002"), std::string::npos) << Line(snapshots_[0], 4);
}

// The PHY edit screen writes what Enter takes into the PHY register; the
// list screen ignores the same keys. Neither family here pages its PHY.
TEST_F(PhyListTest, OnlyTheEditScreenWritesThePhyRegister) {
    g_phy_id = 0x01410CC2;
    using Screen = VEK_STATUS (*)(VEK_ADAPTER_HANDLE, const uint32_t*, uint32_t, const char*);
    struct Case {
        Screen screen;
        bool writes;
    };
    const Case cases[] = {{TumPhyRegisterListScreen, false}, {TumPhyRegisterEditScreen, true}};
    using Writes = std::vector<std::vector<uint32_t>>;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writes);
        g_phy_page_writes.clear();
        Global_PhyPageSelected = 7;
        const uint32_t offsets[] = {0x1B};
        Script({{kEnter}, Typed("C3A5"), {kEnter, kEscape}});
        VEK_STATUS status = 99;
        Capture([&] { status = c.screen(phy_adapter_, offsets, 1, "P"); });
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(Global_PhyPageSelected, 0);
        // Written on page 0, the page this family's edit screen selects.
        const Writes expected = c.writes ? Writes{{0, 0x1B, 0xC3A5}} : Writes{};
        EXPECT_EQ(g_phy_page_writes, expected);
    }
}

// Without an adapter every read fails: the screen shows its entries unread
// and ends as any screen does, with 0.
TEST_F(RegisterListTest, AScreenWithoutAnAdapterShowsItsEntriesUnread) {
    VEK_ADAPTER_HANDLE saved = adapter_;
    adapter_ = nullptr;
    Script({kSnapshot, kEscape});
    EXPECT_EQ(Run({Mac(kPlainMacRegister, "Plain")}, TUM_SPACE_MAC, 1), 0u);
    adapter_ = saved;
    ASSERT_EQ(snapshots_.size(), 1u);
    EXPECT_NE(Line(snapshots_[0], 2).find("Plain"), std::string::npos) << Line(snapshots_[0], 2);
    EXPECT_NE(Line(snapshots_[0], 2).find("????"), std::string::npos) << Line(snapshots_[0], 2);

    const uint32_t offsets[] = {0x1B};
    Script({kSnapshot, kEscape});
    VEK_STATUS status = 99;
    Capture([&] { status = TumPhyRegisterListScreen(nullptr, offsets, 1, "PHY registers"); });
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(snapshots_.size(), 2u);
    EXPECT_NE(Line(snapshots_[1], 4).find("0x001B ????"), std::string::npos) << Line(snapshots_[1], 4);
}

}  // namespace

