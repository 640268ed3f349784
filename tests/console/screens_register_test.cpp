// Saving an edited value to its register: the gigabit model's MAC, PHY and
// EEPROM, a recording family for the spaces no model has yet, bit fields,
// the PHY page a page-select write chooses, refused texts and failed writes;
// and the configuration-space screens writing back what changed.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fake_family.h"
#include "screen_fixture.h"
#include "sim_kwmodule.h"
#include "sim_pci.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_pci.h"
#include "vek_slots.h"

namespace screens_register_cases {

using namespace screens;

// A gigabit port (bus 3) with a checksummed NVM whose manageability pointers
// name no section, and a network function (00:19.0) for the recording family.
const char kMachine[] =
    "kw-module absent\n"
    "pci 0000:03:00.0 id=8086:10a7 class=020000 bar0=mem:0xf0000000:128K model=gigabit nvm-words=1024 "
    "words=0x50:0,0x54:0,0x56:0,0x57:0 "
    "mac=001b21a00501 checksum\n"
    "pci 0000:00:19.0 id=8086:1234 class=020000 bar0=mem:0xfe000000:128K\n";

// The utility's initialisation flags, under which the gigabit family reaches its NVM.
constexpr uint32_t kNvmInitFlags = 0x20000000;
// A receive-address register of the gigabit model: all 32 bits hold what is written.
constexpr uint32_t kPlainMacRegister = 0x5400;

struct Access {
    std::string what;
    uint32_t page;
    uint32_t offset;
    uint32_t value;
};
std::vector<Access> g_accesses;
uint32_t g_stored = 0;
VEK_STATUS g_write_status = VEK_SUCCESS;

class SaveTest : public ScreenTest {
protected:
    SaveTest() : ScreenTest(kMachine) {}
    void SetUp() override {
        ScreenTest::SetUp();
        ASSERT_EQ(VekInitializeOsEx(0x1), 0u);
        g_accesses.clear();
        g_stored = 0x12345678;
        g_write_status = VEK_SUCCESS;
        Global_PhyPageSelected = 0;
        Global_PhyStartOffset = 0;
        Global_NexaAddressSelected = 0;
        Global_I2cAddressSelected = 0;
    }
    void TearDown() override {
        for (VEK_ADAPTER_HANDLE handle : handles_) VekReleaseAdapter(handle);
        ScreenTest::TearDown();
    }

    VEK_ADAPTER_HANDLE Open(VEK_DEVICE_LOCATION location) {
        VEK_ADAPTER_HANDLE handle = nullptr;
        EXPECT_EQ(VekInitializeAdapter(location, nullptr, &handle, kNvmInitFlags), 0u);
        handles_.push_back(handle);
        return handle;
    }

    // A value control as a register editor makes it, the text typed in.
    static TUM_CONTROL Value(VEK_ADAPTER_HANDLE adapter, uint32_t offset, const char* text,
                             TUM_REGISTER_ENTRY* entry = nullptr) {
        TUM_CONTROL control;
        TumInitializeControl(&control, TUM_CONTROL_SELECTABLE, 1);
        control.UserValue = offset;
        control.Partner = adapter;
        control.UserData = entry;
        control.Width = static_cast<uint8_t>(strlen(text));
        snprintf(control.Text, sizeof(control.Text), "%s", text);
        control.Modified = 1;
        return control;
    }

    // The same control as the register lists put it on the screen, its
    // Enter opening `popup` and Escape ending the run.
    static TUM_CONTROL PopUpValue(VEK_ADAPTER_HANDLE adapter, uint32_t offset, const char* text,
                                  VEK_STATUS (*popup)(TUM_CONTROL*)) {
        TUM_CONTROL control = Value(adapter, offset, text);
        control.Modified = 0;
        control.Row = 4;
        control.Column = 10;
        control.Select = popup;
        control.Escape = _TumBufScreenControlEscapeAction;
        return control;
    }

    VEK_STATUS Save(TUM_CONTROL* control, uint32_t space) {
        VEK_STATUS status = 99;
        Capture([&] { status = _TumRegisterValidateAndSave(control, space); });
        return status;
    }

    std::vector<VEK_ADAPTER_HANDLE> handles_;
};

TEST_F(SaveTest, ABitFieldSaveChangesOnlyItsBits) {
    VEK_ADAPTER_HANDLE adapter = Open(Bus(3));
    ASSERT_EQ(VekWriteMacRegister32(adapter, kPlainMacRegister, 0xFFFFFFFF), 0u);
    uint32_t before = 0;
    ASSERT_EQ(VekReadMacRegister32(adapter, kPlainMacRegister, &before), 0u);
    ASSERT_NE(before & 0x10000000u, 0u) << "bit 28 must be writable for this test";

    TUM_REGISTER_ENTRY entry = {};
    entry.FirstBit = 28;
    entry.BitCount = 1;
    TUM_CONTROL control = Value(adapter, kPlainMacRegister, "00000000", &entry);
    EXPECT_EQ(Save(&control, TUM_SPACE_MAC), 0u);
    uint32_t after = 0;
    ASSERT_EQ(VekReadMacRegister32(adapter, kPlainMacRegister, &after), 0u);
    EXPECT_EQ(after, before & ~0x10000000u);
    EXPECT_EQ(control.Modified, 0);

    // A value wider than the field is cut to it.
    snprintf(control.Text, sizeof(control.Text), "FFFFFFFE");
    control.Modified = 1;
    EXPECT_EQ(Save(&control, TUM_SPACE_MAC), 0u);
    ASSERT_EQ(VekReadMacRegister32(adapter, kPlainMacRegister, &after), 0u);
    EXPECT_EQ(after, before & ~0x10000000u);

    // A control that was not modified writes nothing.
    ASSERT_EQ(VekWriteMacRegister32(adapter, kPlainMacRegister, 0), 0u);
    snprintf(control.Text, sizeof(control.Text), "00000001");
    EXPECT_EQ(Save(&control, TUM_SPACE_MAC), 0u);
    ASSERT_EQ(VekReadMacRegister32(adapter, kPlainMacRegister, &after), 0u);
    EXPECT_EQ(after, 0u);
}

uint16_t Word(VEK_ADAPTER_HANDLE adapter, uint32_t word) {
    uint16_t value = 0;
    EXPECT_EQ(VekReadEeprom16(adapter, word, &value), 0u);
    return value;
}

TEST_F(SaveTest, AnEepromWordSaveUpdatesTheChecksum) {
    VEK_ADAPTER_HANDLE adapter = Open(Bus(3));
    TUM_CONTROL control = Value(adapter, 0x10, "1234");
    EXPECT_EQ(Save(&control, TUM_SPACE_EEPROM), 0u);
    EXPECT_EQ(Word(adapter, 0x10), 0x1234);
    uint16_t sum = 0;
    for (uint32_t word = 0; word < 0x40; word++) sum = static_cast<uint16_t>(sum + Word(adapter, word));
    EXPECT_EQ(sum, 0xBABA);

    // The word's pop-up edits and saves the same way.
    control = PopUpValue(adapter, 0x11, "0000", _TumEepromHexEditControlPopUp);
    Script({{kEnter}, Typed("5a6b"), {kEnter, kEscape}});
    Capture([&] { control.GotFocus(&control); });
    EXPECT_EQ(Word(adapter, 0x11), 0x5A6B);
    sum = 0;
    for (uint32_t word = 0; word < 0x40; word++) sum = static_cast<uint16_t>(sum + Word(adapter, word));
    EXPECT_EQ(sum, 0xBABA);

    // A conventional function has no extended space: the write is refused
    // and the message names the dword and the status.
    TUM_CONTROL express = Value(adapter, 0x80, "12345678");
    Script({kSnapshot, kEnter});
    VEK_STATUS status = 99;
    Capture([&] { status = _TumPciExEditControlHexValidateAndSave(&express); });
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(snapshots_.size(), 1u);
    EXPECT_NE(RowWith(snapshots_[0], "Writing PCI Express configuration dword 0x80 failed: status 0xC86A4002"), -1);
    // Its pop-up saves through the same accessor and is refused alike.
    snapshots_.clear();
    express = PopUpValue(adapter, 0x81, "00000000", _TumPciExHexEditControlPopUp);
    Script({{kEnter}, Typed("9abcdef0"), {kEnter, kSnapshot, kEnter, kEscape}});
    Capture([&] { express.GotFocus(&express); });
    EXPECT_EQ(std::string(express.Text), "????????") << "redrawn from the dword, which cannot be read";
    ASSERT_EQ(snapshots_.size(), 1u);
    EXPECT_NE(RowWith(snapshots_[0], "Writing PCI Express configuration dword 0x81 failed: status 0xC86A4002"), -1);
}

TEST_F(SaveTest, AnInvalidTextIsRefusedWithAMessageAndNothingIsWritten) {
    VEK_ADAPTER_HANDLE adapter = Open(Bus(3));
    ASSERT_EQ(VekWriteMacRegister32(adapter, kPlainMacRegister, 0x11), 0u);
    for (const char* text : {"5", "G0", ""}) {
        SCOPED_TRACE(text);
        snapshots_.clear();
        TUM_CONTROL control = Value(adapter, kPlainMacRegister, text);
        control.Width = 2;
        Script({kSnapshot, kEnter});
        EXPECT_EQ(Save(&control, TUM_SPACE_MAC), 0u);
        ASSERT_EQ(snapshots_.size(), 1u);
        EXPECT_NE(RowWith(snapshots_[0], "The value '" + std::string(text) + "' is invalid."), -1);
        EXPECT_NE(RowWith(snapshots_[0], "You must enter characters with values 0-9, A-F"), -1);
        EXPECT_EQ(control.Modified, 0);
    }
    uint32_t value = 0;
    ASSERT_EQ(VekReadMacRegister32(adapter, kPlainMacRegister, &value), 0u);
    EXPECT_EQ(value, 0x11u);

    // The screen's own text, question marks for a register it could not
    // read, raises nothing when the focus leaves it unchanged.
    TUM_CONTROL unread = Value(adapter, kPlainMacRegister, "????????");
    unread.Modified = 0;
    snapshots_.clear();
    Script({kSnapshot, kEnter});
    EXPECT_EQ(Save(&unread, TUM_SPACE_MAC), 0u);
    EXPECT_TRUE(snapshots_.empty());
}

TEST_F(SaveTest, AWriteTheFamilyCannotDoIsReportedWithItsStatus) {
    // The gigabit port's PHY does not answer: the family's answer reaches the user.
    VEK_ADAPTER_HANDLE adapter = Open(Bus(3));
    BreakGigabitPhy(3);
    TUM_CONTROL control = Value(adapter, 0x10, "1140");
    Script({kSnapshot, kEnter});
    EXPECT_EQ(Save(&control, TUM_SPACE_PHY), 0u);
    ASSERT_EQ(snapshots_.size(), 1u);
    EXPECT_NE(RowWith(snapshots_[0], "Writing PHY register 0x10 failed: status 0xC86A2019"), -1);
}

// What the recording family's accessors do: note the access, answer the stored value or the write status.
template <typename T>
VEK_STATUS Read(const char* what, uint32_t page, uint32_t reg, T* value) {
    g_accesses.push_back({what, page, reg, 0});
    *value = static_cast<T>(g_stored);
    return VEK_SUCCESS;
}
VEK_STATUS Write(const char* what, uint32_t page, uint32_t reg, uint32_t value) {
    g_accesses.push_back({what, page, reg, value});
    return g_write_status;
}

// The recording family: every space no model has yet, with a page-select
// register (0x16) whose written value selects page value & 0xFF.
class RecordingSave : public SaveTest {
protected:
    void SetUp() override {
        SaveTest::SetUp();
        family_ = &testing_support::InstallFakeFamily(1);
        family_->claimed.push_back(Bus(0, 0x19));
        family_->fill = [](VEK_ADAPTER_STRUCTURE* adapter) {
            VEK_ADAPTER_FUNCTIONS& f = adapter->Functions;
            using H = VEK_ADAPTER_HANDLE;
            f.ReadMphyRegister32 = [](H, uint32_t reg, uint32_t* v) { return Read("read mphy", 0, reg, v); };
            f.WriteMphyRegister32 = [](H, uint32_t reg, uint32_t v, uint8_t flag) { return Write("write mphy", flag, reg, v); };
            f.ReadAnalogReg8Ex = [](H, uint32_t page, uint32_t reg, uint8_t* v) { return Read("read analog", page, reg, v); };
            f.WriteAnalogReg8Ex = [](H, uint32_t page, uint32_t reg, uint8_t v) { return Write("write analog", page, reg, v); };
            f.ReadIndexedMacRegister32 = [](H, uint32_t reg, uint32_t* v) { return Read("read indexed", 0, reg, v); };
            f.WriteIndexedMacRegister32 = [](H, uint32_t reg, uint32_t v) { return Write("write indexed", 0, reg, v); };
            f.ReadSBNexaRegister32 = [](H, uint32_t port, uint32_t reg, uint32_t* v) { return Read("read sideband", port, reg, v); };
            f.WriteSBNexaRegister32 = [](H, uint32_t port, uint32_t reg, uint32_t v) { return Write("write sideband", port, reg, v); };
            f.ReadI2CCombined = [](H, uint16_t reg, uint16_t* v, uint8_t address) { return Read("read i2c", address, reg, v); };
            f.WriteI2CCombined = [](H, uint16_t reg, uint16_t v, uint8_t address) { return Write("write i2c", address, reg, v); };
            f.ReadPhyRegister16Ex = [](H, uint32_t page, uint32_t reg, uint16_t* v) { return Read("read phy", page, reg, v); };
            f.WritePhyRegister16Ex = [](H, uint32_t page, uint32_t reg, uint16_t v) { return Write("write phy", page, reg, v); };
            f.ExtractPhyPage = [](VEK_ADAPTER_HANDLE, uint16_t reg, uint16_t* value) -> BOOLEAN {
                if (reg != 0x16) return FALSE;
                *value = *value & 0xFF;
                return TRUE;
            };
        };
        adapter_ = Open(Bus(0, 0x19));
    }

    std::string Writes() const {
        std::string text;
        for (const Access& a : g_accesses) {
            char line[96];
            snprintf(line, sizeof(line), "%s %X %X %X\n", a.what.c_str(), a.page, a.offset, a.value);
            text += line;
        }
        return text;
    }

    testing_support::FakeFamily* family_ = nullptr;
    VEK_ADAPTER_HANDLE adapter_ = nullptr;
};

TEST_F(RecordingSave, EachSpaceReadsMergesAndWritesThroughItsOwnAccessors) {
    Global_PhyPageSelected = 2;
    Global_NexaAddressSelected = 0x21;
    Global_I2cAddressSelected = 0x50;
    // Each space's own save (the value control's lost focus) takes the same way.
    struct Case {
        uint32_t space;
        VEK_STATUS (*save)(TUM_CONTROL*);
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {TUM_SPACE_MPHY, _TumMphyEditControlHexValidateAndSave, "000000AB", "read mphy 0 30 0\nwrite mphy 0 30 AB\n"},
        {TUM_SPACE_ANALOG, _TumAnalogEditControlHexValidateAndSave, "CD", "read analog 2 30 0\nwrite analog 2 30 CD\n"},
        {TUM_SPACE_INDEXED_MAC, _TumIndexedMacEditControlHexValidateAndSave, "0000BEEF",
         "read indexed 0 30 0\nwrite indexed 0 30 BEEF\n"},
        {TUM_SPACE_SIDEBAND, _TumNexaSBEditControlHexValidateAndSave, "00C0FFEE",
         "read sideband 21 30 0\nwrite sideband 21 30 C0FFEE\n"},
        {TUM_SPACE_I2C_COMBINED, _TumI2cCombinedEditControlHexValidateAndSave, "0A0B",
         "read i2c 50 30 0\nwrite i2c 50 30 A0B\n"},
        {TUM_SPACE_PHY, _TumPhyEditControlHexValidateAndSave, "1234", "read phy 2 30 0\nwrite phy 2 30 1234\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.space);
        g_accesses.clear();
        TUM_CONTROL control = Value(adapter_, 0x30, c.text);
        EXPECT_EQ(Save(&control, c.space), 0u);
        EXPECT_EQ(Writes(), c.expected);
        g_accesses.clear();
        control = Value(adapter_, 0x30, c.text);
        VEK_STATUS status = 99;
        Capture([&] { status = c.save(&control); });
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(Writes(), c.expected);
    }

    // The configuration spaces are the function's own dwords: 0x30 is the
    // dword at byte 0xC0.
    sim::PciFunction* function = machine_->pci->Find(0, 0, 0x19, 0);
    TUM_CONTROL pci = Value(adapter_, 0x30, "A1B2C3D4");
    VEK_STATUS status = 99;
    Capture([&] { status = _TumPciEditControlHexValidateAndSave(&pci); });
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(function->ReadConfig(0xC0, 4), 0xA1B2C3D4u);
    // And through the dword's pop-up.
    pci = PopUpValue(adapter_, 0x31, "00000000", _TumPciHexEditControlPopUp);
    Script({{kEnter}, Typed("5e6f7a8b"), {kEnter, kEscape}});
    Capture([&] { pci.GotFocus(&pci); });
    EXPECT_EQ(function->ReadConfig(0xC4, 4), 0x5E6F7A8Bu);

    // A multiple list takes the entry's own space and its page as page and port;
    // a list's start offset is added to the entry's offset.
    g_accesses.clear();
    Global_PhyStartOffset = 0x100;
    TUM_REGISTER_ENTRY entry = {};
    entry.Space = TUM_SPACE_SIDEBAND;
    entry.Page = 7;
    entry.FirstBit = 4;
    entry.BitCount = 8;
    TUM_CONTROL control = Value(adapter_, 0x30, "FF", &entry);
    EXPECT_EQ(Save(&control, TUM_SPACE_MULTIPLE), 0u);
    EXPECT_EQ(Writes(), "read sideband 7 130 0\nwrite sideband 7 130 12345FF8\n");
}

TEST_F(RecordingSave, APageSelectWriteChoosesThePhyPage) {
    Global_PhyPageSelected = 0;
    TUM_CONTROL control = Value(adapter_, 0x16, "0305");
    EXPECT_EQ(Save(&control, TUM_SPACE_PHY), 0u);
    EXPECT_EQ(Global_PhyPageSelected, 5);
    control = Value(adapter_, 0x10, "0007");
    EXPECT_EQ(Save(&control, TUM_SPACE_PHY), 0u);
    EXPECT_EQ(Global_PhyPageSelected, 5) << "another register selects nothing";
    EXPECT_EQ(g_accesses.back().page, 5u) << "written on the page chosen";
}

TEST_F(RecordingSave, AFailedWriteNamesTheRegisterAndTheStatus) {
    g_write_status = 0xC86A2001u;
    TUM_CONTROL control = Value(adapter_, 0x44, "00000001");
    Script({kSnapshot, kEnter});
    EXPECT_EQ(Save(&control, TUM_SPACE_INDEXED_MAC), 0u);
    ASSERT_EQ(snapshots_.size(), 1u);
    EXPECT_NE(RowWith(snapshots_[0], "Writing indexed MAC register 0x44 failed: status 0xC86A2001"), -1);
}

TEST_F(RecordingSave, TheValuePopUpEditsSavesAndKeepsTheFocus) {
    struct Case {
        VEK_STATUS (*popup)(TUM_CONTROL*);
        const char* what;  // the accessor pair the space writes through
    } cases[] = {{_TumAnalogHexEditControlPopUp, "analog"},
                 {_TumMphyHexEditControlPopUp, "mphy"},
                 {_TumIndexedMacHexEditControlPopUp, "indexed"},
                 {_TumI2cCombinedHexEditControlPopUp, "i2c"},
                 {_TumPhyHexEditControlPopUp, "phy"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_accesses.clear();
        snapshots_.clear();
        TUM_CONTROL control = PopUpValue(adapter_, 0x30, "12", c.popup);
        // Enter opens the pop-up, "7e" and Enter save, the focus comes back to the value; Escape ends.
        Script({{kEnter}, Typed("7e"), {kEnter, kSnapshot, kEscape}});
        Capture([&] { control.GotFocus(&control); });
        EXPECT_EQ(std::string(control.Text), "7E");
        EXPECT_EQ(Writes(), std::string("read ") + c.what + " 0 30 0\nwrite " + c.what + " 0 30 7E\n");
        ASSERT_EQ(snapshots_.size(), 1u);
        EXPECT_EQ(Colors(snapshots_[0], 4, 10), "0/7") << "the value has the focus again";
    }
}

// ---------------------------------------------------------------------------
// The configuration-space screens.

std::string ConfigMachine(const std::string& module, const std::string& extra) {
    return module +
           "pci 0000:05:00.0 id=8086:1234 class=020000 bar0=mem:0xf4000000:128K caps=0x01,0x05,0x10 express\n"
           "pci 0000:06:00.0 id=8086:5678 class=020000 bar0=mem:0xf5000000:128K caps=0x01\n" +
           extra;
}

class ConfigScreenTest : public ScreenTest {
protected:
    explicit ConfigScreenTest(const std::string& module = "kw-module absent\n", uint32_t init_flags = VEK_INIT_SKIP_KW_DRIVER)
        : ScreenTest(ConfigMachine(module, "")), init_flags_(init_flags) {}
    void SetUp() override {
        ScreenTest::SetUp();
        ASSERT_EQ(VekInitializeOsEx(init_flags_), 0u);
    }
    std::vector<sim::PciFunction::ConfigWrite> Writes(uint8_t bus) {
        return machine_->pci->Find(0, bus, 0, 0)->config_writes;
    }
    void ForgetWrites(uint8_t bus) { machine_->pci->Find(0, bus, 0, 0)->config_writes.clear(); }
    uint32_t init_flags_;
};

TEST_F(ConfigScreenTest, TheHeaderScreenWritesExactlyTheChangedDwordsInIncreasingOrder) {
    ForgetWrites(5);
    // Dword 15 (interrupt line) first, then dword 1.
    Script({{kSnapshot, kDown, kDown, kDown, kRight, kRight, kRight, kEnter}, Typed("000001AA"),
            {kEnter, kUp, kUp, kUp, kLeft, kLeft, kEnter}, Typed("00100007"), {kEnter, F(6)}});
    Capture([] { TumPciConfigScreen(Bus(5), 0); });
    auto writes = Writes(5);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].offset, 0x04u);
    EXPECT_EQ(writes[0].value, 0x00100007u);
    EXPECT_EQ(writes[1].offset, 0x3Cu);
    EXPECT_EQ(writes[1].value, 0x000001AAu);
    EXPECT_EQ(writes[1].width, 4u);
    ASSERT_EQ(snapshots_.size(), 1u);
    int row = RowWith(snapshots_[0], "0x00000000 12348086");
    ASSERT_NE(row, -1);
    EXPECT_NE(RowWith(snapshots_[0], "[ PCI Raw Register Display ]"), -1);
    EXPECT_EQ(RowWith(snapshots_[0], "[PGDN]"), -1);

    ForgetWrites(5);
    Script({{kEnter}, Typed("FFFFFFFF"), {kEnter, kEscape}});
    Capture([] { TumPciConfigScreen(Bus(5), 0); });
    EXPECT_TRUE(Writes(5).empty()) << "Escape writes nothing";
}

TEST_F(ConfigScreenTest, TheExpressScreenPagesSixteenTimesWithAnAddressPerColumn) {
    ForgetWrites(5);
    Script({{kSnapshot, kPageUp, kSnapshot, kDown}, {kEnter}, Typed("00000001"), {kEnter, F(6)}});
    Capture([] { TumPciExpressConfigScreen(Bus(5), 0); });
    ASSERT_EQ(snapshots_.size(), 2u);
    EXPECT_NE(RowWith(snapshots_[0], "[ PCI Express Raw Display ]"), -1);
    int row = RowWith(snapshots_[0], "0x0000 12348086");
    ASSERT_NE(row, -1);
    std::string line;
    for (uint32_t column = 0; column < TUM_COLUMNS; column++) line.push_back(static_cast<char>(snapshots_[0].Cells[row][column].Character));
    EXPECT_NE(line.find("0x0000 12348086 0004 00100000 0008 02000000 000C 00000000"), std::string::npos) << line;
    EXPECT_NE(RowWith(snapshots_[0], "0x0010 "), -1);
    EXPECT_NE(RowWith(snapshots_[1], "0x0F00 "), -1) << "the last of 16 pages";
    // The first cell of the last page is dword 0x3C0 (offset 0xF00).
    auto writes = Writes(5);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].offset, 0xF00u);
    EXPECT_EQ(writes[0].value, 1u);
}

TEST_F(ConfigScreenTest, AFunctionWithoutTheExpressCapabilityIsShownAfterTheWarning) {
    // Bus 6 is no PCI Express function: driverless, its 4 KB space can't be read past the header.
    Script({kSnapshot, kEnter, kSnapshot, kEnter});
    Capture([] { TumPciExpressConfigScreen(Bus(6), 1); });
    ASSERT_EQ(snapshots_.size(), 2u);
    EXPECT_NE(RowWith(snapshots_[0], "Warning: This Adapter does not contain PCI-Express capability"), -1);
    EXPECT_NE(RowWith(snapshots_[1], "Cannot read PCI Express Config Space"), -1);
}

TEST_F(ConfigScreenTest, AFailedWriteBackIsReportedWithTheDwordAndTheStatus) {
    machine_->fail_next["Write:" + sim::PciBus::DevicePath(machine_->pci->Find(0, 5, 0, 0)->address) + "/config"] = EIO;
    Script({{kEnter}, Typed("00000000"), {kEnter, F(6), kSnapshot, kEnter}});
    Capture([] { TumPciConfigScreen(Bus(5), 0); });
    ASSERT_EQ(snapshots_.size(), 1u);
    EXPECT_NE(RowWith(snapshots_[0], "Writing configuration dword 0 (offset 0x000) failed: status 0x"), -1);
}

class ConfigScreenOverModule : public ConfigScreenTest {
protected:
    ConfigScreenOverModule() : ConfigScreenTest("kw-module loaded\nkw-extended-config no\n", 0) {}
};

TEST_F(ConfigScreenOverModule, WithoutExtendedAccessOnlyTheMessageShows) {
    Script({kSnapshot, kEnter});
    Capture([] { TumPciExpressConfigScreen(Bus(5), 0); });
    ASSERT_EQ(snapshots_.size(), 1u);
    int row = RowWith(snapshots_[0], "This System does not support OS independent memory mapping for PCI");
    ASSERT_NE(row, -1);
    EXPECT_EQ(RowWith(snapshots_[0], " Express "), row + 1) << "the box wraps the line";
    EXPECT_EQ(RowWith(snapshots_[0], "PCI Express Raw Display"), -1);

    // The header screen works; and a device without the capability shows the warning, then its screen.
    snapshots_.clear();
    machine_->module->extended_config = true;
    Script({kSnapshot, kEnter, kSnapshot, kEscape});
    Capture([] { TumPciExpressConfigScreen(Bus(6), 0); });
    ASSERT_EQ(snapshots_.size(), 2u);
    EXPECT_NE(RowWith(snapshots_[0], "Warning: This Adapter does not contain PCI-Express capability"), -1);
    EXPECT_NE(RowWith(snapshots_[1], "0x0000 56788086"), -1);
}

}  // namespace
