// Media type, link modes and link capabilities of the adapter, over the
// firmware's PHY and link commands.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "link_fixture.h"
#include "tosk_phy.h"
#include "tosk_qsm.h"
#include "vek_phynvm.h"

namespace tosk_link_test {
namespace test_link_modes_cases {

// Checks how the firmware's PHY and link records become the library's link modes, speeds and media
// codes, and how a chosen mode becomes a configuration command. Tests fill the simulated device's
// records: phy_abilities for the current set-up, phy_abilities_initial for what the adapter
// supports, and link for the present link. They then call the library and look at its answer, at
// Configs() for what was sent and at Sent() for how often the firmware was asked. Sent() counts
// from the opening, so later expectations in a test include earlier calls.
constexpr VEK_STATUS kFailed = 0xC86A0A02u;

class LinkModes : public LinkTest {};

TEST_F(LinkModes, SettingALinkModeSendsItsPhyTypesWithTheCurrentSpeed) {
    Open();
    device_->phy_abilities = Abilities(0xFF);
    const struct {
        uint32_t code;
        uint32_t phy_types;
        uint8_t extension;
    } kCases[] = {{2, 0x000E0000, 0xC0}, {38, 0, 0x02}, {31, 0x00C00800, 0}, {17, 0x00000008, 0}};
    // A mode stands for a set of PHY type bits: code 31 sends 0x00C00800, which is types 11, 22
    // and 23. The record's own types and extension byte are replaced, not merged, so nothing of
    // 0x12345678 or 0x9A may show up in the command.
    for (const auto& row : kCases) {
        ASSERT_EQ(_VekToskSetLinkMode(handle_, row.code), VEK_SUCCESS) << row.code;
        const auto& sent = Configs().back();
        EXPECT_EQ(uint32_t(sent[0] | sent[1] << 8 | sent[2] << 16 | sent[3] << 24), row.phy_types) << row.code;
        EXPECT_EQ(sent[13], row.extension) << row.code;
        // The abilities record's other fields as they are (on firmware 7 of
        // the first MAC without 0x10), FEC cleared.
        const std::array<uint8_t, 9> rest = {0x3C, 0xE1, 0x4D, 0x5E, 0xB3, 0xA2, 0x72, 0x6F, 0x84};
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), sent.begin() + 4)) << row.code;
        EXPECT_EQ(sent[14], 0);
        // Gives the next row the same starting record, whatever the configuration did to it.
        device_->phy_abilities = Abilities(0xFF);
    }
    // A code of no PHY type sends none, which the firmware refuses.
    EXPECT_EQ(_VekToskSetLinkMode(handle_, 99), kFailed);
    EXPECT_TRUE(Logged("ERROR: AQ set link settings failed"));
}

TEST_F(LinkModes, SettingALinkModeOnFirmwareSixOrDirectAttach) {
    Config config;
    config.fw_major = 6;
    config.fw_minor = 0;
    Open(config);
    device_->phy_abilities = Abilities(0);
    device_->link.phy_type = 10;  // direct attach
    // Makes the library take in the direct-attach PHY type before the mode is set; the speed byte
    // then goes from 0x3C to 0x38.
    ASSERT_EQ(tosk_aq_get_link_info(hw(), true, nullptr, nullptr), TOSK_SUCCESS);
    ASSERT_EQ(_VekToskSetLinkMode(handle_, 32), VEK_SUCCESS);
    EXPECT_EQ(Configs().back()[5], 0xE1);  // 0xD1 less 0x10 and 0x20, restart added
    EXPECT_EQ(Configs().back()[4], 0x38);  // no 0x04 on direct attach
    // On this MAC type bit 0x10 survives, so 0xD1 with restart 0x20 is 0xF1, even though the
    // firmware is still 6.
    handle_->MacType = 0x50003;
    device_->phy_abilities = Abilities(0);
    ASSERT_EQ(_VekToskSetLinkMode(handle_, 32), VEK_SUCCESS);
    EXPECT_EQ(Configs().back()[5], 0xF1);
}

TEST_F(LinkModes, Flex10RefusesTheLinkModeAndAFailedReadIsACommandFailure) {
    Open();
    hw()->dev_caps.flex10_enable = 1;
    EXPECT_EQ(_VekToskSetLinkMode(handle_, 2), 0xC86A0007u);
    EXPECT_TRUE(Logged("Speed & duplex settings are not available in current mode"));
    // The refusal comes before the first firmware query, so nothing has been read or changed.
    EXPECT_EQ(Sent(kGetAbilities), 0u);
    hw()->dev_caps.flex10_enable = 0;
    AddFault(Answer(kGetAbilities, 14));
    EXPECT_EQ(_VekToskSetLinkMode(handle_, 2), kFailed);
    EXPECT_TRUE(Logged("ERROR: Failed to get PHY capabilities"));
    EXPECT_TRUE(Configs().empty());
}

TEST_F(LinkModes, SupportedModesFollowTheInitialMaskInTheTablesOrder) {
    Open();
    // KR4 (0x10), CR1 (0x800), Copper by its extension bit 0x40, SR4, LR 25.
    device_->phy_abilities_initial = Abilities(0, 0x02000810, 0x48);
    // The current record names a different PHY type, bit 0, so a list built from it instead of the
    // initial one would fail. The 0xEE filling shows that entries past count are not written.
    device_->phy_abilities = Abilities(0, 0x00000001, 0);
    uint32_t modes[32];
    std::fill(std::begin(modes), std::end(modes), 0xEEu);
    uint32_t count = 0xEE;
    ASSERT_EQ(_VekToskGetSupportedLinkMode(handle_, modes, &count), VEK_SUCCESS);
    ASSERT_EQ(count, 5u);
    const std::vector<uint32_t> expected = {28, 31, 2, 36, 40};
    EXPECT_EQ(std::vector<uint32_t>(modes, modes + count), expected);
    EXPECT_EQ(modes[5], 0xEEu);
    EXPECT_STREQ(VekGetLinkModeName(28), "KR4 40gb Serial No Backplane AN");
    EXPECT_STREQ(VekGetLinkModeName(40), "LR 25gb");
    AddFault(Answer(kGetAbilities, 14));
    EXPECT_EQ(_VekToskGetSupportedLinkMode(handle_, modes, &count), kFailed);
}

TEST_F(LinkModes, TheCurrentModeComesFromTheLinksPhyType) {
    Open();
    const struct {
        uint8_t phy_type;
        uint32_t code;
        const char* name;
    } kCases[] = {{0, 3, "SGMII"},     {23, 31, "CR1 10gb"}, {49, 2, "Copper"},     {30, 27, nullptr},
                  {36, 42, "ACC 25gb"}, {35, 41, "AOC 25gb"}, {12, 0, "Unknown"}, {29, 0, nullptr}};
    for (const auto& row : kCases) {
        device_->link.phy_type = row.phy_type;
        EXPECT_EQ(_VekToskGetLinkMode(handle_), row.code) << int(row.phy_type);
        if (row.name != nullptr) {
            EXPECT_STREQ(VekGetLinkModeName(row.code), row.name);
        }
    }
    device_->link.phy_type = 20;
    // Type 20 would be a valid link, so the 0 below comes from the failed query. Callers get the
    // same 0 for an unknown type and for a failure.
    AddFault(Answer(kGetLink, 14));
    EXPECT_EQ(_VekToskGetLinkMode(handle_), 0u);
}

TEST_F(LinkModes, LinkCapabilitiesMapTheSpeedByte) {
    Open();
    device_->phy_abilities_initial = Abilities(0);
    device_->phy_abilities_initial[kCapsSpeed] = 0xFF;
    uint32_t speeds = 0;
    ASSERT_EQ(_VekToskGetLinkCapabilities(handle_, &speeds), VEK_SUCCESS);
    // All eight speed bits are set here, and 0x02 adds 0x8 alone. With PHY type 36 the bits 0x20
    // and 0x80 drop out, which leaves 0x1F08.
    EXPECT_EQ(speeds, 0x1FA8u);
    // Direct attach drops 0x04 (0x20); an active 25-gigabit cable drops 0x08 (0x80).
    device_->link.phy_type = 36;
    ASSERT_EQ(_VekToskGetLinkCapabilities(handle_, &speeds), VEK_SUCCESS);
    EXPECT_EQ(speeds, 0x1F08u);
    device_->phy_abilities_initial[kCapsSpeed] = 0x12;
    device_->link.phy_type = 20;
    ASSERT_EQ(_VekToskGetLinkCapabilities(handle_, &speeds), VEK_SUCCESS);
    EXPECT_EQ(speeds, 0x208u);
}

TEST_F(LinkModes, AnUnknownPhyIsAskedAgainWithGrowingWaits) {
    Open();
    device_->phy_abilities_initial = Abilities(0);
    device_->phy_abilities_initial[kCapsSpeed] = 0x20;
    // The firmware answers 5 four times and accepts the fifth query, whose speed byte 0x20 reads
    // as 0x100. The waits between the tries add up to at least 1.51 seconds of simulated time.
    AddFault(Answer(kGetAbilities, 5, 4));
    uint64_t start = Now();
    uint32_t speeds = 0;
    ASSERT_EQ(_VekToskGetLinkCapabilities(handle_, &speeds), VEK_SUCCESS);
    EXPECT_EQ(speeds, 0x100u);
    EXPECT_EQ(Sent(kGetAbilities), 5u);
    EXPECT_GE(Now() - start, 1'510'000'000ull);
    EXPECT_LT(Now() - start, 1'700'000'000ull);
    // Five refusals, or another failure at once, are a command failure.
    AddFault(Answer(kGetAbilities, 5, 5));
    EXPECT_EQ(_VekToskGetLinkCapabilities(handle_, &speeds), kFailed);
    EXPECT_EQ(Sent(kGetAbilities), 10u);
    // Two faults are queued but one query goes out, from 10 to 11: an answer other than 5 ends the
    // call without another try.
    AddFault(Answer(kGetAbilities, 14, 2));
    EXPECT_EQ(_VekToskGetLinkCapabilities(handle_, &speeds), kFailed);
    EXPECT_EQ(Sent(kGetAbilities), 11u);
}

TEST_F(LinkModes, AnFpgaOffersItsTwoSpeedsWithoutAsking) {
    Open(Config(), 0x154B);
    ASSERT_EQ(tosk_init_shared_code(hw()), TOSK_SUCCESS);
    // Taken after the shared code is initialised, so commands from the set-up do not count. The
    // answer 0x28 is the speeds 0x20 and 0x08.
    const size_t sent = Pf().received.size();
    uint32_t speeds = 0;
    ASSERT_EQ(_VekToskGetLinkCapabilities(handle_, &speeds), VEK_SUCCESS);
    EXPECT_EQ(speeds, 0x28u);
    EXPECT_EQ(Pf().received.size(), sent);
}

TEST_F(LinkModes, TheMediaTypeInTheLibrarysCodes) {
    Open();
    const struct {
        uint8_t phy_type;
        uint32_t media;
        const char* message;
    } kCases[] = {{20, 1, "Media type is fiber."},
                  {17, 0, "Media type is copper."},
                  {1, 7, "Media type is backplane."},
                  {10, 6, "Media type is Direct Attach."}};
    for (const auto& row : kCases) {
        device_->link.phy_type = row.phy_type;
        EXPECT_EQ(_VekToskGetMediaType(handle_), row.media);
        EXPECT_TRUE(Logged(row.message));
    }
    // One fault is queued, so a second try would succeed and return 6. The 0xFFFF shows that a
    // failed query is not repeated.
    AddFault(Answer(kGetLink, 14));
    EXPECT_EQ(_VekToskGetMediaType(handle_), 0xFFFFu);
}

TEST_F(LinkModes, AnUnknownMediaIsAskedAgainWhileMediaIsPresent) {
    Open();
    device_->link.phy_type = 5;
    device_->link.info = 0x40;
    uint64_t start = Now();
    // Bit 0x40 of info means that media is present. The unknown type 5 is then asked for ten more
    // times, over at least a second; with info 0 the single query makes 12.
    EXPECT_EQ(_VekToskGetMediaType(handle_), 0xFFFFu);
    EXPECT_EQ(Sent(kGetLink), 11u);
    EXPECT_GE(Now() - start, 1'000'000'000ull);
    EXPECT_TRUE(Logged("Media type unknown."));
    // Without media the answer comes at once.
    device_->link.info = 0;
    EXPECT_EQ(_VekToskGetMediaType(handle_), 0xFFFFu);
    EXPECT_EQ(Sent(kGetLink), 12u);
}

TEST_F(LinkModes, BoardsWithACopperPhyAnswerCopperForAnUnknownMedia) {
    Open(Config(), 0x1589);
    device_->link.phy_type = 5;
    device_->link.info = 0x40;
    // Media is present and the type is unknown, yet this board answers 0, copper, after one query
    // and skips the repeated asking.
    EXPECT_EQ(_VekToskGetMediaType(handle_), 0u);
    EXPECT_EQ(Sent(kGetLink), 1u);
}

TEST_F(LinkModes, TheSlotsServeTheLinkOperationsAndFecOnTheExternalPhySet) {
    Open();
    ASSERT_EQ(_VekToskInitAdapterFunctions(handle_, 0), VEK_SUCCESS);
    // A reference, not a copy, so the checks below see the table as refilled by each later call of
    // the slot filler.
    const VEK_ADAPTER_FUNCTIONS& slots = handle_->Functions;
    EXPECT_EQ(slots.GetMediaType, &_VekToskGetMediaType);
    EXPECT_EQ(slots.GetLinkCapabilities, &_VekToskGetLinkCapabilities);
    EXPECT_EQ(slots.GetLinkMode, &_VekToskGetLinkMode);
    EXPECT_EQ(slots.SetLinkMode, &_VekToskSetLinkMode);
    EXPECT_EQ(slots.GetSupportedLinkMode, &_VekToskGetSupportedLinkMode);
    EXPECT_EQ(slots.GetFecMode, nullptr);
    // The filler goes by DeviceId at the time of the call. Changing the field and filling again is
    // enough to get another board's set.
    handle_->DeviceId = 0x158B;
    ASSERT_EQ(_VekToskInitAdapterFunctions(handle_, 0), VEK_SUCCESS);
    EXPECT_EQ(slots.GetFecMode, &_VekToskGetFecMode);
    EXPECT_EQ(slots.GetFecCapabilities, &_VekToskGetFecCapabilities);
    EXPECT_EQ(slots.SetFecMode, &_VekToskSetFecMode);
    EXPECT_EQ(slots.ResetLink, &_VekToskResetLink);
    EXPECT_EQ(slots.GetLinkState, &_VekToskGetLinkState);
    EXPECT_EQ(slots.SetPhyAddress, &_VekToskSetPhyAddress);
    EXPECT_EQ(slots.ToggleAdapterLed, &_VekToskToggleAdapterLed);
    // The set's own line loopback replaces the MAC's.
    EXPECT_EQ(slots.SetLineLoopback, &_VekToskQsmSetLineLoopback);
    EXPECT_EQ(slots.GetPhyAddress, &_VekToskGetPhyAddress);
    EXPECT_EQ(slots.ReadPhyRegister16Ex, &_VekToskReadPhyRegister16Ex);
    // The kind-1 PHY's registers go through the firmware's other PHY select.
    handle_->DeviceId = 0x37D3;
    ASSERT_EQ(_VekToskInitAdapterFunctions(handle_, 0), VEK_SUCCESS);
    EXPECT_EQ(slots.GetPhyAddress, &_VekCortinaGetI2CPhyAddress);
    EXPECT_EQ(slots.ReadPhyRegister16, &_VekToskCortinaReadPhyRegister16);
    EXPECT_EQ(slots.WritePhyRegister16Ex, &_VekToskCortinaWritePhyRegister16Ex);
    EXPECT_EQ(slots.GetPhyId, &_VekToskGetPhyId);
}

}  // namespace test_link_modes_cases
}  // namespace tosk_link_test
