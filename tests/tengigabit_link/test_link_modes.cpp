// The named link modes of the Q351 and Q352 over AUTOC and AUTOC2, the
// supported-mode lists, and the link queries a console screen asks: link
// state, capabilities, link change, SFP type, PHY address and the
// flow-control pause timers, and the module a Q351 reads through its NL PHY.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../module3/module3_fixture.h"
#include "devices/i2c/i2c_bus.h"
#include "devices/phy/clause45_phy.h"
#include "varn_i.h"
#include "vek_adapter.h"
#include "vek_device.h"

namespace module3_test {
namespace test_link_modes_cases {

constexpr uint32_t kOpenHardware = 0x80000000u;
constexpr uint32_t AUTOC = 0x042A0;
constexpr uint32_t LINKS = 0x042A4;
constexpr uint32_t AUTOC2 = 0x042A8;
constexpr uint32_t EICR = 0x00800;
constexpr uint32_t FCTTV = 0x03200;
constexpr uint32_t kLmsMask = 0xE000;
constexpr uint32_t kRestart = 0x1000;
constexpr uint32_t kLinkUp = 1u << 30;
// Bits outside every link-mode field, all distinct, that a mode must keep.
constexpr uint32_t kAutocOthers = 0x0B0C0061;
constexpr uint32_t kAutoc2Others = 0x80C40201;

class LinkModes : public Module3Test {
protected:
    void OpenMac(uint16_t device_id) {
        StartMachine(TenGigabitLine(3, device_id), 0, 0x202A38);
        ASSERT_EQ(Open(3, kOpenHardware), VEK_SUCCESS);
        VekSetDebugPrintMask(0x202A38);
    }

    // The Q503 (0x1563) on its 256 KB register window.
    void OpenQ503() {
        char line[360];
        std::snprintf(line, sizeof(line),
                      "pci 0000:03:00.0 id=8086:1563 subsystem=8086:0001 class=020000 rev=1 bar0=mem:0xD0300000:256K "
                      "bar2=mem:0xD0340000:16K bar4=io:0xE840:32 caps=0x01,0x05,0x10 express model=tengigabit "
                      "mac=001b21a01b00 checksum\n");
        StartMachine(line, 0, 0x202A38);
        ASSERT_EQ(Open(3, kOpenHardware), VEK_SUCCESS);
        VekSetDebugPrintMask(0x202A38);
    }

    // Leaves the machine, for a table of cases that boots one per case.
    void EndMachine() {
        if (handle_ != nullptr) VekReleaseAdapter(handle_);
        handle_ = nullptr;
        VekExitOs();
        machine_.reset();
    }

    // The family's own operation: the library in front of it passes on only
    // the codes the adapter lists, the operation itself takes any code.
    VEK_STATUS FamilySetLinkMode(uint32_t code) { return handle_->Functions.SetLinkMode(handle_, code); }

    // The supported codes as a caller asks for them: the count, then the list.
    VEK_STATUS Supported(std::vector<uint32_t>* codes) {
        uint32_t count = 0;
        (void)VekGetSupportedLinkMode(handle_, nullptr, &count);
        codes->assign(count, 0xA5A5A5A5u);
        const VEK_STATUS status = VekGetSupportedLinkMode(handle_, codes->data(), &count);
        codes->resize(count);
        return status;
    }

    // What the wire and the board left in the link-mode registers.
    void Hardware(uint32_t autoc, uint32_t autoc2) {
        Device().Set(AUTOC, autoc);
        Device().Set(AUTOC2, autoc2);
        VarnHw(handle_)->mac.orig_link_settings_stored = false;
    }
};

TEST_F(LinkModes, KrOnQ352WritesBothRegistersAndResetsThePipeline) {
    OpenMac(kQ352);
    // LMS 101, parallel 11, KX, serial 11: every field the mode touches set.
    Hardware(kAutocOthers | 0xA000 | 0x0180 | 0x0200, kAutoc2Others | 0x30000);
    const uint64_t before = Now();
    ASSERT_EQ(VekSetLinkMode(handle_, 17), VEK_SUCCESS);

    // LMS 011 with the restart bit; the pipeline reset waits for the
    // negotiation to leave state 0, so time passes on the Q352 only.
    EXPECT_EQ(Device().Peek(AUTOC), kAutocOthers | 0x6000 | 0x0180 | 0x0200 | kRestart);
    EXPECT_EQ(Device().Peek(AUTOC2), kAutoc2Others);
    EXPECT_GE(Now() - before, 4'000'000u) << "the pipeline reset polls ANLP1";
    EXPECT_EQ(VarnHw(handle_)->mac.orig_autoc, kAutocOthers | 0x6000 | 0x0180 | 0x0200);

    const uint32_t code = VekGetLinkMode(handle_);
    EXPECT_EQ(code, 17u);
    EXPECT_STREQ(VekGetLinkModeName(code), "KR 10gb Serial No Backplane AN");
}

TEST_F(LinkModes, Q351ChangesAutocOnly) {
    OpenMac(kQ351);
    Hardware(kAutocOthers | 0x2000, kAutoc2Others | 0x10000);
    const uint64_t before = Now();
    ASSERT_EQ(FamilySetLinkMode(16), VEK_SUCCESS);
    EXPECT_EQ(Device().Peek(AUTOC), kAutocOthers | 0x6000 | kRestart);
    EXPECT_EQ(Device().Peek(AUTOC2), kAutoc2Others | 0x10000) << "the Q351 has no serial field to write";
    EXPECT_LT(Now() - before, 4'000'000u) << "no pipeline reset";
}

TEST_F(LinkModes, SecondSetStartsFromTheStoredValue) {
    OpenMac(kQ351);
    Hardware(kAutocOthers, kAutoc2Others);
    ASSERT_EQ(FamilySetLinkMode(7), VEK_SUCCESS);  // CX4: LMS 001, parallel 10
    // The link set-up changes the register behind the mode's back.
    Device().Set(AUTOC, 0x00000000);
    ASSERT_EQ(FamilySetLinkMode(13), VEK_SUCCESS);  // KX: LMS 000, bit 9; parallel kept
    EXPECT_EQ(Device().Peek(AUTOC), kAutocOthers | 0x0100 | 0x0200 | kRestart);
}

// Each code written on its MAC reads back as itself, AUTOC's other bits
// untouched; the Q352 compares with what the Q351 has no row for.
TEST_F(LinkModes, EveryCodeReadsBackAsItself) {
    struct Case {
        uint16_t device;
        std::vector<uint32_t> codes;
    };
    const Case cases[] = {{kQ351, {6, 7, 8, 9, 10, 11, 12, 13}},
                          {kQ352, {6, 7, 22, 23, 24, 25, 14, 15, 16, 17, 18, 19, 20, 21, 12}}};
    for (const Case& c : cases) {
        OpenMac(c.device);
        std::vector<uint32_t> listed;
        ASSERT_EQ(Supported(&listed), VEK_SUCCESS);
        EXPECT_EQ(listed, c.codes);
        for (uint32_t code : c.codes) {
            Hardware(kAutocOthers | 0xE380, kAutoc2Others | 0x30000);
            ASSERT_EQ(VekSetLinkMode(handle_, code), VEK_SUCCESS);
            EXPECT_EQ(VekGetLinkMode(handle_), code) << std::hex << c.device << " code " << std::dec << code;
            EXPECT_EQ(Device().Peek(AUTOC) & ~(kLmsMask | 0x0380 | kRestart), kAutocOthers & ~0x0380u);
            EXPECT_STRNE(VekGetLinkModeName(code), "Unknown");
        }
        EndMachine();
    }
}

TEST_F(LinkModes, KxAndKxBxGiveTheSameAutoc) {
    OpenMac(kQ352);
    uint32_t written[2] = {};
    const uint32_t codes[2] = {24, 13};
    for (int i = 0; i < 2; ++i) {
        Hardware(kAutocOthers | 0xA000, kAutoc2Others);
        ASSERT_EQ(FamilySetLinkMode(codes[i]), VEK_SUCCESS);
        written[i] = Device().Peek(AUTOC);
    }
    EXPECT_EQ(written[0], written[1]);
    EXPECT_EQ(written[0], kAutocOthers | 0x0200 | kRestart);
}

TEST_F(LinkModes, OtherMacsHaveNoNamedModes) {
    OpenMac(kQ502);
    uint32_t count = 0xA5A5A5A5u;
    EXPECT_EQ(handle_->Functions.GetSupportedLinkMode(handle_, nullptr, &count), VEK_FEATURE_NOT_SUPPORTED);
    EXPECT_EQ(count, 0u);
    EXPECT_NE(VekSetLinkMode(handle_, 17), VEK_SUCCESS) << "no link-mode slot";
}

TEST_F(LinkModes, LinkStateNamesTheSpeed) {
    struct Case {
        uint32_t links;
        uint32_t speed;
        const char* text;
    };
    const Case cases[] = {{kLinkUp | 0x30000000, 0x80, "10gb full link found.\n"},
                          {kLinkUp | 0x20000000, 0x20, "1gb full link found.\n"},
                          {kLinkUp | 0x10000000, 0x8, "100mb full link found.\n"}};
    OpenMac(kQ352);
    for (const Case& c : cases) {
        Device().links_script = {c.links};
        VEK_LINK_STATE state;
        std::memset(&state, 0x5A, sizeof(state));
        ASSERT_EQ(VekGetLinkState(handle_, &state), VEK_SUCCESS);
        EXPECT_EQ(state.Size, 36u);
        EXPECT_EQ(state.LinkEstablished, 1);
        EXPECT_EQ(state.LinkSpeedDuplex, c.speed);
        EXPECT_EQ(state.LoopbackMode, 0u);
        EXPECT_EQ(state.LinkFlowControl, handle_->LinkSettings.AutoNegAdvertisedFlowControl);
        EXPECT_EQ(state.MediaType, VekGetMediaType(handle_));
        EXPECT_TRUE(Logged(c.text)) << Log();
    }
}

TEST_F(LinkModes, LinkStateAt2500OnQ503) {
    OpenQ503();
    Device().links_script = {kLinkUp | 0x30000000 | (1u << 27)};
    VEK_LINK_STATE state;
    std::memset(&state, 0x5A, sizeof(state));
    ASSERT_EQ(VekGetLinkState(handle_, &state), VEK_SUCCESS);
    EXPECT_EQ(state.LinkEstablished, 1);
    EXPECT_EQ(state.LinkSpeedDuplex, 0x400u);
    EXPECT_TRUE(Logged("2.5gb full link found.\n")) << Log();
}

TEST_F(LinkModes, LinkDownClearsTheState) {
    OpenMac(kQ352);
    Device().links_script = {0x30000000};
    VEK_LINK_STATE state;
    std::memset(&state, 0x5A, sizeof(state));
    ASSERT_EQ(VekGetLinkState(handle_, &state), VEK_SUCCESS);
    EXPECT_EQ(state.LinkEstablished, 0);
    EXPECT_EQ(state.LinkSpeedDuplex, 0u);
    EXPECT_TRUE(Logged("No Link according to bit 30 of LINKS register.\n"));
}

TEST_F(LinkModes, LinkChangeComesFromTheInterruptCause) {
    OpenMac(kQ352);
    Device().Set(EICR, 0);
    EXPECT_FALSE(VekHasLinkChanged(handle_));
    Device().Set(EICR, 1u << 20);
    EXPECT_TRUE(VekHasLinkChanged(handle_));
}

TEST_F(LinkModes, SfpTypesMapToThreeAnswers) {
    OpenMac(kQ352);
    struct Case {
        uint32_t sfp;
        uint32_t answer;
    };
    const Case cases[] = {{0, 0},  {3, 0},  {4, 0},  {7, 0},  {10, 0},      {1, 1},      {2, 1},     {5, 1},
                          {6, 1},  {11, 1}, {16, 1}, {17, 3}, {0xFFFE, 2}, {0xFFFF, 3}, {0x8000, 3}};
    for (const Case& c : cases) {
        VarnHw(handle_)->phy.sfp_type = c.sfp;
        EXPECT_EQ(VekGetSfpType(handle_), c.answer) << "SFP type " << c.sfp;
    }
}

// A Q351 SFP+ board reads its module through the NL PHY when it opens:
// what the module says reaches GetSfpType, and a module that is missing or
// a read that never finishes reads as no module.
TEST_F(LinkModes, Q351ReadsItsModuleThroughTheNlPhy) {
    struct Case {
        const char* name;
        uint8_t compliance;  // byte 3: bit 4 10GBASE-SR
        uint8_t cable;       // byte 8: bit 2 passive
        bool fitted;
        bool never_done;
        uint32_t answer;
    };
    const Case cases[] = {
        {"passive cable", 0x00, 0x04, true, false, 0},
        {"SR optics", 0x10, 0x00, true, false, 1},
        {"unknown module", 0x01, 0x00, true, false, 3},
        {"empty cage", 0x00, 0x00, false, false, 2},
        {"read never done", 0x10, 0x00, true, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartMachine(TenGigabitLine(3, 0x10DB), 0, 0x202A78);  // with the shared code's prints
        sim::tengigabit::PhyConfig config;
        config.identifier = 0x03429850;
        config.module_read_never_done = c.never_done;
        sim::tengigabit::Clause45Phy& phy = Device().AddPhy(config);
        std::vector<uint8_t> image(256);
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(0x40 + i);
        image[0] = 0x03;
        image[3] = c.compliance;
        image[6] = 0x00;
        image[8] = c.cable;
        std::vector<uint8_t> diagnostics(256);
        for (size_t i = 0; i < diagnostics.size(); ++i) diagnostics[i] = static_cast<uint8_t>(i ^ 0xFC);
        if (c.fitted) {
            phy.AddModule(std::make_unique<sim::i2c::ByteMemory>(0xA0, image));
            phy.AddModule(std::make_unique<sim::i2c::ByteMemory>(0xA2, diagnostics));
        }
        ASSERT_EQ(Open(3, kOpenHardware), VEK_SUCCESS);
        EXPECT_EQ(VarnHw(handle_)->phy.type, varn_phy_nl);
        EXPECT_GT(phy.module_reads, 0u) << "the module is read through the PHY";
        EXPECT_EQ(VekGetSfpType(handle_), c.answer);
        EXPECT_EQ(Logged("EEPROM read did not pass.\n"), c.answer == 2);
        // The diagnostics page sits at the module's second address, 0xA2.
        varn_hw* hw = VarnHw(handle_);
        uint8_t value = 0x11;
        const int32_t read = hw->phy.ops.read_i2c_sff8472(hw, 0x60, &value);
        EXPECT_EQ(read, c.answer == 2 ? VARN_ERR_SFP_NOT_PRESENT : 0);
        EXPECT_EQ(value, c.answer == 2 ? 0x11 : 0x9C);
        EndMachine();
    }
}

TEST_F(LinkModes, PhyAddressBelow32) {
    OpenMac(kQ352);
    EXPECT_EQ(VekSetPhyAddress(handle_, 31), VEK_SUCCESS);
    EXPECT_EQ(VekGetPhyAddress(handle_), 31u);
    EXPECT_EQ(VekSetPhyAddress(handle_, 32), 1u);
    EXPECT_EQ(VekGetPhyAddress(handle_), 31u);
}

// The register holds two queues' timers: setting one keeps the other's.
TEST_F(LinkModes, PauseTimeTouchesOnlyTheQueuesHalf) {
    OpenMac(kQ352);
    Device().Set(FCTTV + 4, 0x1234ABCD);
    VarnInterface(handle_)->CurrentTxQueue = 3;
    uint32_t value = 0xA5A5A5A5u;
    ASSERT_EQ(VekGetFlowControlPauseTime(handle_, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x1234u);
    ASSERT_EQ(VekSetFlowControlPauseTime(handle_, 0x0F0E), VEK_SUCCESS);
    EXPECT_EQ(Device().Peek(FCTTV + 4), 0x0F0EABCDu);
    VarnInterface(handle_)->CurrentTxQueue = 2;
    ASSERT_EQ(VekSetFlowControlPauseTime(handle_, 0x0706), VEK_SUCCESS);
    EXPECT_EQ(Device().Peek(FCTTV + 4), 0x0F0E0706u);
    ASSERT_EQ(VekGetFlowControlPauseTime(handle_, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x0706u);
}

TEST_F(LinkModes, LinkSettingsCopyTheRecord) {
    OpenMac(kQ352);
    VEK_LINK_SETTINGS settings;
    std::memset(&settings, 0x5A, sizeof(settings));
    ASSERT_EQ(VekGetLinkSettings(handle_, &settings), VEK_SUCCESS);
    EXPECT_EQ(std::memcmp(&settings, &handle_->LinkSettings, sizeof(settings)), 0);
    EXPECT_EQ(settings.Size, 36u);
}

}  // namespace test_link_modes_cases
}  // namespace module3_test
