// Link reset, link state, link modes, media, FEC, loopback and the PHY
// register slots of a 100-gigabit adapter, against the firmware model's link.
#include "merx_link_fixture.h"

namespace merx_link_test {
namespace {

// The command numbers serve two ends in these tests: planting a fault for one command through
// Answer(), and picking that command out of the adapter's event log through Sent().
constexpr uint16_t kPhyCaps = 0x0600;
constexpr uint16_t kPhyConfig = 0x0601;
constexpr uint16_t kRestart = 0x0605;
constexpr uint16_t kLinkStatus = 0x0607;
constexpr uint16_t kMacLoopback = 0x0620;

// The 1 is widened to 64 bits before the shift, so positions above 31, such as Bit(63), stay
// defined.
constexpr uint64_t Bit(unsigned bit) { return uint64_t(1) << bit; }
// Both ends are included: Range(0, 1) is 3. Setting bit after bit also lets a range end at 63
// without a shift by 64, which C++ leaves undefined.
constexpr uint64_t Range(unsigned first, unsigned last) {
    uint64_t value = 0;
    for (unsigned bit = first; bit <= last; ++bit) value |= Bit(bit);
    return value;
}

TEST_F(MerxLinkTest, AResetForAllSpeedsRequestsEveryCapablePhyType) {
    OpenLink();
    Link().capability_low = 0x8070605040302010ull;
    Link().capability_high = 0x0000000000000015ull;
    Link().active.caps = 0x2B;  // automatic link update set: the reset clears it
    VEK_LINK_SETTINGS settings = Settings(TRUE, 0x8000);
    VEK_LINK_SETTINGS result;
    // The pattern makes sure that the fields read back below were written by the reset and are not
    // lucky zeros.
    std::memset(&result, 0xA5, sizeof(result));
    ASSERT_EQ(VekResetLink(handle_, &settings, &result), VEK_SUCCESS) << Log();
    ASSERT_EQ(Link().configs.size(), 1u);
    const sim::hundredgigabit::PhyConfig& sent = Link().configs[0];
    EXPECT_EQ(sent.phy_type_low, 0x8070605040302010ull);
    EXPECT_EQ(sent.phy_type_high, 0x15u);
    // 0x2B is 0x20 | 0x08 | 0x03. The reset drops the 0x20 of the automatic update and keeps 0x08,
    // the link enable, and the two low bits, which gives 0x0B.
    EXPECT_EQ(sent.caps, 0x0Bu) << "link enable set, automatic update cleared";
    EXPECT_EQ(sent.eeer_value, 0x0A0Bu);
    const auto restarts = Sent(kRestart);
    ASSERT_EQ(restarts.size(), 1u);
    // The restart carries 6 here and 2 in the loopback test below, so the 4 goes along with a
    // reset that enables the link.
    EXPECT_EQ(restarts[0].Byte(18), 6u);
    EXPECT_TRUE(Logged("Autoneg link reset\n"));
    VEK_LINK_STATE state;
    // The result is passed as a VEK_LINK_SETTINGS, but what comes back in it is laid out as a
    // VEK_LINK_STATE. Copying the bytes reads it without a pointer cast that would break the
    // aliasing rules.
    std::memcpy(&state, &result, sizeof(state));
    EXPECT_EQ(state.Size, 36u);
    EXPECT_EQ(state.LinkEstablished, TRUE);
    EXPECT_EQ(state.LinkSpeedDuplex, 0x4000u);
    EXPECT_FALSE(Link().mac_loopback);
}

// One forced request: the speed bits asked for, what the PHY claims to support, and the PHY type
// words that must reach the firmware, which are the speeds' rows ANDed with the capabilities.
struct SpeedCase {
    uint32_t speeds;
    uint64_t capability_low, capability_high;
    uint64_t low, high;
};

// The speed rows are joined, then cut to what the PHY can do.
TEST_F(MerxLinkTest, ForcedSpeedsRequestTheirRowsAndOnlyCapableTypes) {
    // With every capability bit set nothing is cut, so these cases show the bare row of a speed.
    const uint64_t all = ~uint64_t(0);
    // In the last case the 0x4000 row covers low bits 51 to 63 and high bits 0 to 4. Of the
    // capabilities, low bit 52 and high bit 3 fall inside it, while low bit 3 and high bit 9 fall
    // outside and must not be requested.
    const SpeedCase cases[] = {
        {0x4, all, all, Range(0, 1), 0},
        {0x8, all, all, Range(0, 1), 0},
        {0x20, all, all, Range(2, 6), 0},
        {0x400 | 0x800, all, all, Range(7, 11), 0},
        {0x80, all, all, Range(12, 18), 0},
        {0x1000 | 0x200, all, all, Range(19, 35), 0},
        {0x2000, all, all, Range(36, 50), 0},
        {0x4000, all, all, Range(51, 63), Range(0, 4)},
        {0x4000, Bit(52) | Bit(3), Bit(3) | Bit(9), Bit(52), Bit(3)},
    };
    OpenLink();
    for (const SpeedCase& c : cases) {
        SCOPED_TRACE(c.speeds);
        Link().capability_low = c.capability_low;
        Link().capability_high = c.capability_high;
        // FALSE asks for a forced speed where TRUE asks for autonegotiation; the log line checked
        // after the loop tells the two paths apart.
        VEK_LINK_SETTINGS settings = Settings(FALSE, c.speeds);
        EXPECT_EQ(VekResetLink(handle_, &settings, nullptr), VEK_SUCCESS) << Log();
        ASSERT_FALSE(Link().configs.empty());
        // The configurations pile up over the cases, so the last one belongs to this case.
        EXPECT_EQ(Link().configs.back().phy_type_low, c.low);
        EXPECT_EQ(Link().configs.back().phy_type_high, c.high);
    }
    EXPECT_TRUE(Logged("Forced link reset\n"));
}

TEST_F(MerxLinkTest, ALinkThatStaysDownEndsAfterTheWait) {
    OpenLink();
    Link().never_up = true;
    VEK_LINK_SETTINGS settings = Settings(TRUE, 0x8000);
    // Remembering the length of the event log lets Sent() count the commands of this reset alone,
    // without those of the opening.
    const size_t from = Device().events.size();
    const uint64_t before = Now();
    // The commands themselves succeed, so this is neither VEK_SUCCESS nor kAqFailed but a status
    // of its own for a finished reset without a link.
    EXPECT_EQ(VekResetLink(handle_, &settings, nullptr), 0xC86A2008u);
    EXPECT_GE(Now() - before, 1'000'000'000ull);
    EXPECT_LT(Now() - before, 1'100'000'000ull) << "one refresh after the wait";
    EXPECT_TRUE(Logged("Reseting the link has been finished with success, but there is no link\n"));
    // Waiting means asking for the link status again, at least twice in all; the restart command
    // is not repeated.
    EXPECT_EQ(Link().restarts, 1u);
    EXPECT_GE(Sent(kLinkStatus, from).size(), 2u);
}

// Every refresh after the restart fails: ten of them, 100 ms apart.
TEST_F(MerxLinkTest, RefreshesThatAllFailEndTheResetAsACommandFailure) {
    OpenLink();
    Fault first;  // the reset's own capability query goes through
    first.opcode = kPhyCaps;
    // Faults are used up in order: the first entry absorbs one capability query, then the count of
    // -1 keeps the error in place for the queries that follow.
    Device().faults = {first, Answer(kPhyCaps, 14, -1)};
    VEK_LINK_SETTINGS settings = Settings(TRUE, 0x8000);
    const size_t from = Device().events.size();
    const uint64_t before = Now();
    EXPECT_EQ(VekResetLink(handle_, &settings, nullptr), kAqFailed);
    // Two seconds are the one-second wait for the link plus ten refreshes at 100 ms.
    EXPECT_GE(Now() - before, 2'000'000'000ull);
    EXPECT_TRUE(Logged("Failed to get the updated link info: Success\n")) << Log();
    // One query made by the reset itself plus the ten failed refreshes.
    EXPECT_EQ(Sent(kPhyCaps, from).size(), 11u);
}

// Whichever command fails, the caller gets the same kAqFailed, so the log message is what names
// the step. The firmware's error 14 becomes the shared code's -100, which the restart message
// prints as the unsigned 0xFFFFFF9C.
TEST_F(MerxLinkTest, ResetFailuresOfEachCommand) {
    struct Case {
        uint16_t opcode;
        const char* message;
    };
    const Case cases[] = {
        {kPhyCaps, "Cannot get PHY capabilities: -100\n"},
        {kLinkStatus, "Could not get link info: -100\n"},
        {kPhyConfig, "Cannot set PHY configuration: -100\n"},
        {kRestart, "Could not restart the link, error: 0xFFFFFF9C\n"},
    };
    OpenLink();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Assigning replaces the fault list, so a fault left over from the case before cannot
        // reach this one.
        Device().faults = {Answer(c.opcode, 14)};
        VEK_LINK_SETTINGS settings = Settings(TRUE, 0x8000);
        EXPECT_EQ(VekResetLink(handle_, &settings, nullptr), kAqFailed);
        EXPECT_TRUE(Logged(c.message)) << Log();
    }
    // Without settings the adapter's own come with the link capabilities,
    // whose slot this opening leaves empty.
    Device().faults.clear();
    EXPECT_EQ(VekResetLink(handle_, nullptr, nullptr), 0xC86A0003u);
    EXPECT_TRUE(Logged("ERROR: Failed to get link capabilities\n"));
    // The PHY refuses types it cannot do: asking for an absent speed fails.
    Device().faults.clear();
    // Bit 51 lies in the row of speed 0x4000, while the request below is for 0x20, whose row is
    // bits 2 to 6. Cutting that row to the capabilities leaves no type at all.
    Link().capability_low = Bit(51);
    Link().capability_high = 0;
    VEK_LINK_SETTINGS settings = Settings(FALSE, 0x20);
    EXPECT_EQ(VekResetLink(handle_, &settings, nullptr), kAqFailed);
}

// What the firmware reports, as its autonegotiation byte and one-bit speed, beside the pause mode
// and speed code the library must make of them.
struct StateCase {
    uint8_t an_info;
    uint16_t speed;
    uint32_t pause;
    uint32_t library_speed;
};

TEST_F(MerxLinkTest, LinkStateReadsPauseAndSpeedFromTheLinkStatus) {
    // In an_info 0x20 gives pause 2 and 0x40 gives pause 1, so 0x60 gives 3. The value 0x9F sets
    // the other six bits and must still give 0. The speed codes do not rise with the firmware's
    // bits (16 is 0x800, 32 is 0x80), so they need a table, and 2048 has no code and reads as 0.
    const StateCase cases[] = {
        {0x00, 1, 0, 0x2},       {0x20, 2, 2, 0x8},        {0x40, 4, 1, 0x20},       {0x60, 8, 3, 0x400},
        {0x60, 16, 3, 0x800},    {0x20, 32, 2, 0x80},      {0x00, 64, 0, 0x100},     {0x00, 128, 0, 0x1000},
        {0x00, 256, 0, 0x200},   {0x00, 512, 0, 0x2000},   {0x9F, 1024, 0, 0x4000},  {0x00, 2048, 0, 0},
    };
    OpenLink();
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.speed);
        Link().an_info = c.an_info;
        Link().speed = c.speed;
        const VEK_LINK_STATE state = State();
        EXPECT_EQ(state.Size, 36u);
        EXPECT_EQ(state.LinkEstablished, TRUE);
        EXPECT_EQ(state.MediaPresent, TRUE);
        EXPECT_EQ(state.LinkFlowControl, c.pause);
        EXPECT_EQ(state.LinkSpeedDuplex, c.library_speed);
        EXPECT_EQ(state.LoopbackMode, 0u);
    }
    Link().partner = false;
    // Changing the partner alters the model alone; LinkChanged() is what makes the adapter
    // announce it before the state is read again.
    Device().LinkChanged();
    const VEK_LINK_STATE down = State();
    EXPECT_EQ(down.LinkEstablished, FALSE);
    EXPECT_EQ(down.LinkSpeedDuplex, 0u);
    EXPECT_TRUE(Logged("Link status: DOWN, speed: 0x0, loopback: 0x0\n"));
}

// Byte 8 of the link status is the FEC in use (bits 0-2) and the pacing
// (bits 3-6, shown in place); bit 7 belongs to neither.
TEST_F(MerxLinkTest, TheLinkStatusShowsItsFecAndPacingBits) {
    OpenLink();
    // 0xDD & 0x07 is 0x05 and 0xDD & 0x78 is 0x58, printed without a shift. The set bit 7 would
    // show up as 0xD8 if the pacing mask were too wide.
    Link().fec_pacing = 0xDD;
    // The state itself is not used; the call is made for the dump it writes to the log.
    State();
    EXPECT_TRUE(Logged("\tfec_info: 0x5\n")) << Log();
    EXPECT_TRUE(Logged("\tpacing: 0x58 \n")) << Log();
}

TEST_F(MerxLinkTest, LinkStateInTheListingTakesAndGivesBackTheToolsQueue) {
    OpenLink(kListing);
    const VEK_LINK_STATE state = State();
    EXPECT_EQ(state.LinkEstablished, TRUE);
    EXPECT_EQ(state.MediaType, 1u) << "SR4 100gb, the fastest type configured, is fiber";
    // A register of 0 and a reference count of 0 together show that the queue was taken for the
    // call and given back. Both are checked again after the reset, which sends several commands.
    EXPECT_EQ(Register(0x80240), 0u);
    EXPECT_EQ(Block().tools_aq_references, 0u);
    VEK_LINK_SETTINGS settings = Settings(TRUE, 0x4000);
    EXPECT_EQ(VekResetLink(handle_, &settings, nullptr), VEK_SUCCESS) << Log();
    // An autonegotiating reset can be limited as well: with 0x4000 instead of 0x8000 it asks for
    // the types of that speed's row alone, here the two the PHY has.
    EXPECT_EQ(Link().configs.back().phy_type_low, Bit(51) | Bit(52));
    EXPECT_EQ(Register(0x80240), 0u);
    EXPECT_EQ(Block().tools_aq_references, 0u);
}

TEST_F(MerxLinkTest, LinkStateThroughTheCommandWindowGivesTheWindowBack) {
    OpenLink(kListing, 1);
    Link().an_info = 0x60;
    const VEK_LINK_STATE state = State();
    EXPECT_EQ(state.LinkEstablished, TRUE);
    EXPECT_EQ(state.LinkFlowControl, 3u);
    EXPECT_EQ(Block().tools_aq_references, 0u);
    EXPECT_EQ(Register(0x82000), 0xFFFFFFFFu) << "the window is free again";
    uint32_t mode = 0;
    // A second operation right after the first shows that the window can be taken again once it
    // was given back.
    EXPECT_EQ(VekGetFecMode(handle_, &mode), VEK_SUCCESS);
    EXPECT_EQ(mode, 1u);
}

// Without InitFlags the link comes from register 0x1E47A0.
TEST_F(MerxLinkTest, LinkStateWithoutInitFlagsReadsTheRegister) {
    OpenLink(0);
    for (unsigned code = 0; code <= 10; ++code) {
        // The model keeps the speed as one bit, and code is the position of that bit and the index
        // into the expected values: code 3 sets 8 and must give 0x400, the same pairs as in the
        // link status test.
        Link().speed = static_cast<uint16_t>(1u << code);
        const uint32_t expected[] = {0x2, 0x8, 0x20, 0x400, 0x800, 0x80, 0x100, 0x1000, 0x200, 0x2000, 0x4000};
        const VEK_LINK_STATE state = State();
        EXPECT_EQ(state.LinkEstablished, TRUE);
        EXPECT_EQ(state.LinkSpeedDuplex, expected[code]) << code;
    }
    Link().never_up = true;
    const VEK_LINK_STATE down = State();
    EXPECT_EQ(down.LinkEstablished, FALSE);
    // Read from the register, a missing link also means no media.
    EXPECT_EQ(down.MediaPresent, FALSE);
    EXPECT_TRUE(Sent(kLinkStatus).empty()) << "no command is sent";
}

struct ModeCase {
    uint64_t low, high;
    uint32_t code;
    const char* name;
    uint32_t media;
};

// A mode or a medium needs exactly one type bit over both words; two bits at once, even with one
// in the high word, give code 0 and media 0xFFFF. The two lookups are separate tables: low bit 21
// has a medium but no mode, high value 8 has a mode but no medium.
TEST_F(MerxLinkTest, LinkModeAndMediaComeFromTheLinksPhyType) {
    const ModeCase cases[] = {
        {Bit(51), 0, 48, "CR4 100gb", 6},
        {Bit(0), 0, 2, "Copper", 0},
        {Bit(14), 0, 35, "SR 10gb", 1},
        {Bit(33), 0, 28, "KR4 40gb Serial No Backplane AN", 7},
        {Bit(12) | Bit(13), 0, 0, "Unknown", 0xFFFF},
        {Bit(21), 0, 0, "Unknown", 6},
        {0, 1, 57, "KR2 100gb", 7},
        {0, 8, 52, "AOC/ACC 100gb", 0xFFFF},
        {0, 16, 53, "100gb Backplane", 0xFFFF},
        {0, Bit(32) | 1, 0, "Unknown", 0xFFFF},
    };
    OpenLink();
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Link().link_low = c.low;
        Link().link_high = c.high;
        const uint32_t code = _VekMerxGetLinkMode(handle_);
        EXPECT_EQ(code, c.code);
        EXPECT_STREQ(VekGetLinkModeName(code), c.name);
        EXPECT_EQ(_VekMerxGetMediaType(handle_), c.media);
    }
    EXPECT_TRUE(Logged("\tlink_speed: 0x400\n"));
}

TEST_F(MerxLinkTest, LoopbackModeOneReportsTheLinkUpAt100Gigabit) {
    OpenLink();
    // The partner is taken away first, so a link that is reported up later can come from the
    // loopback and from nothing else.
    Link().partner = false;
    Device().LinkChanged();
    VEK_LINK_SETTINGS settings = Settings(TRUE, 0x8000, 1);
    VEK_LINK_SETTINGS result = {};
    ASSERT_EQ(VekResetLink(handle_, &settings, &result), VEK_SUCCESS) << Log();
    EXPECT_TRUE(Link().mac_loopback);
    EXPECT_EQ(Link().configs.back().caps & 0x08, 0) << "no link enable in loopback";
    EXPECT_EQ(Sent(kRestart).back().Byte(18), 2u);
    VEK_LINK_STATE state;
    std::memcpy(&state, &result, sizeof(state));
    EXPECT_EQ(state.LinkEstablished, TRUE);
    EXPECT_EQ(state.LinkSpeedDuplex, 0x4000u);
    EXPECT_EQ(state.LinkFlowControl, 3u);
    EXPECT_EQ(state.LoopbackMode, 1u);
    EXPECT_TRUE(Logged("MAC Loopback successfully set to enabled\n"));
    // Back to no loopback: MAC loopback goes off, the link is down again.
    settings = Settings(TRUE, 0x8000, 0);
    // With the partner still missing, leaving loopback runs into the no-link status although the
    // commands went through.
    EXPECT_EQ(VekResetLink(handle_, &settings, nullptr), 0xC86A2008u);
    EXPECT_FALSE(Link().mac_loopback);
    // One command switched the loopback on and one switched it off.
    EXPECT_EQ(Sent(kMacLoopback).size(), 2u);
    // A mode the family has not is refused before anything restarts.
    settings = Settings(TRUE, 0x8000, 2);
    // The counter is kept so that the refusal can be shown to come before the restart, while a
    // working link would still be untouched.
    const unsigned restarts = Link().restarts;
    EXPECT_EQ(VekResetLink(handle_, &settings, nullptr), kAqFailed);
    EXPECT_TRUE(Logged("ERROR: Failed to set Loopback mode = 0x2\n"));
    EXPECT_EQ(Link().restarts, restarts);
    // A refused MAC loopback leaves the mode as it was.
    Device().faults = {Answer(kMacLoopback, 1)};
    // The setter is called directly, without a reset around it. The stored mode must follow the
    // firmware's answer: were it written first, the settings would claim a loopback that is not
    // there.
    EXPECT_FALSE(_VekMerxSetLoopbackMode(handle_, 1));
    EXPECT_EQ(handle_->LinkSettings.LoopbackMode, 0u);
    EXPECT_TRUE(Logged("Cannot set MAC loopback - AQ command failed: Admin Queue error (Operation not permitted)\n"));
}

TEST_F(MerxLinkTest, LinkEventsAreSeenAsALinkChange) {
    OpenLink();
    (void)State();  // turns link events on
    EXPECT_FALSE(_VekMerxHasLinkChanged(handle_));
    // The link goes down and comes back, so its state ends as it began. A comparison of states
    // would see nothing; the two posted events are what gives the change away.
    Link().partner = false;
    Device().LinkChanged();
    Link().partner = true;
    Device().LinkChanged();
    EXPECT_EQ(Link().events_posted, 2u);
    // One call drains the ring and reports a single change for both events, so a caller that polls
    // is not told twice.
    EXPECT_TRUE(_VekMerxHasLinkChanged(handle_));
    EXPECT_FALSE(_VekMerxHasLinkChanged(handle_)) << "both events were taken";
}

TEST_F(MerxLinkTest, FecSetThenGetRoundTripsThroughTheFirmware) {
    OpenLink();
    // The order reaches 4 and 8 twice from different earlier modes, so a request bit left over
    // from the mode before would show in the value read back.
    for (uint32_t mode : {4u, 8u, 2u, 4u, 1u, 8u}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(VekSetFecMode(handle_, mode), VEK_SUCCESS) << Log();
        uint32_t read = 0xA5A5A5A5u;
        ASSERT_EQ(VekGetFecMode(handle_, &read), VEK_SUCCESS);
        EXPECT_EQ(read, mode);
        EXPECT_EQ(Block().fec_mode, mode);
    }
    // The last mode set was 8. Its requests 0x14 are added to the ability bits 0xC1, which gives
    // 0xD5; writing the requests alone would wipe out the abilities.
    EXPECT_EQ(Link().active.fec_options, 0xC1u | 0x14u) << "the abilities stay, the RS requests are set";
    EXPECT_EQ(Link().active.caps & 0x80, 0);
    // Both directed modes at once are automatic FEC.
    ASSERT_EQ(VekSetFecMode(handle_, 4 | 8), VEK_SUCCESS);
    EXPECT_EQ(Link().active.caps & 0x80, 0x80);
    EXPECT_TRUE(Logged("Leaving _VekMerxSetFecMode with status 0x0.\n"));
    Device().faults = {Answer(kPhyCaps, 14)};
    uint32_t read = 0;
    EXPECT_EQ(VekGetFecMode(handle_, &read), kAqFailed);
    EXPECT_TRUE(Logged("_VekMerxGetFecMode: ERROR: Failed to get PHY capabilities\n"));
}

// The value 1 is there even without any ability. Either of 0x01 and 0x80 adds 4, once and not
// twice, and 0x40 adds 8, so 0xC1 gives 1 + 4 + 8 = 13.
TEST_F(MerxLinkTest, FecCapabilitiesFollowTheAbilityBits) {
    const std::pair<uint8_t, uint32_t> cases[] = {{0x00, 1}, {0x01, 5}, {0x80, 5}, {0x40, 9}, {0xC1, 13}};
    OpenLink();
    for (const auto& [abilities, expected] : cases) {
        Link().fec_abilities = abilities;
        uint32_t capabilities = 0xA5A5A5A5u;
        ASSERT_EQ(VekGetFecCapabilities(handle_, &capabilities), VEK_SUCCESS);
        EXPECT_EQ(capabilities, expected) << int(abilities);
    }
}

TEST_F(MerxLinkTest, LinkCapabilitiesReportTheSpeedsOfThePhyTypes) {
    // Several cases sit on the last bit of a speed's row, where an off-by-one would show: bit 6 is
    // still 0x20 and bit 7 already 0x400. In the last case low bit 63 alone accounts for 0x4000,
    // since high bit 5 is past the row and adds nothing.
    const std::tuple<uint64_t, uint64_t, uint32_t> cases[] = {
        {Bit(1), 0, 0x8},
        {Bit(6) | Bit(7), 0, 0x20 | 0x400},
        {Bit(11) | Bit(18) | Bit(29), 0, 0x800 | 0x80 | 0x1000},
        {Bit(35) | Bit(50), 0, 0x200 | 0x2000},
        {0, Bit(4), 0x4000},
        {Bit(63), Bit(5), 0x4000},
    };
    OpenLink();
    for (const auto& [low, high, expected] : cases) {
        Link().capability_low = low;
        Link().capability_high = high;
        uint32_t speeds = 0xA5A5A5A5u;
        ASSERT_EQ(_VekMerxGetLinkCapabilities(handle_, &speeds), VEK_SUCCESS);
        EXPECT_EQ(speeds, expected) << std::hex << low << " " << high;
    }
    EXPECT_TRUE(Logged("Returned Phy Abilities:\n"));
}

TEST_F(MerxLinkTest, MediaAndModuleTypeAfterARefresh) {
    OpenLink();
    Link().module_type = {0x31, 0x42, 0x53};
    Link().link_low = Bit(14);
    EXPECT_EQ(_VekMerxGetSfpType(handle_), 1u);
    // Asking for the module type refreshes the link first, and that refresh also copies the three
    // module bytes into the port.
    EXPECT_TRUE(std::equal(Hw()->ports[0].module_type, Hw()->ports[0].module_type + 3, Link().module_type.begin()));
    Link().link_low = Bit(0);
    EXPECT_EQ(_VekMerxGetSfpType(handle_), 0u);
    // Two type bits at once give no medium, as in the media test above, and this call reports that
    // as 3.
    Link().link_low = Bit(12) | Bit(13);
    EXPECT_EQ(_VekMerxGetSfpType(handle_), 3u);
    // Without a module the capabilities are not asked.
    Link().module_present = false;
    const size_t from = Device().events.size();
    (void)_VekMerxGetMediaType(handle_);
    EXPECT_TRUE(Sent(kPhyCaps, from).empty());
}

// One call of merx_set_flow_control: the mode asked for, the faults in its way, and the status,
// failing stage and configured byte that must come out.
struct FlowCase {
    uint32_t requested;
    std::vector<Fault> faults;
    int32_t status;
    uint8_t stage;
    int caps;  // the caps byte configured, -1: nothing configured
};

// The requested pause directions become the PHY's pause bits; an unchanged
// byte configures nothing; each failing step names itself.
TEST_F(MerxLinkTest, FlowControlSetsThePauseBitsOfThePhy) {
    // This entry lets the first capability query pass, so in the last case the failure strikes the
    // refresh after the configuration: stage 3, with 0x29 already sent.
    Fault first;
    first.opcode = kPhyCaps;
    // The cases build on each other, so their order matters: the second repeats mode 1 and
    // therefore sends nothing. Mode 1 sets 0x02 and mode 2 sets 0x01, on top of 0x28, the link
    // enable and the automatic update. Stage 1 is the capability query, 2 the configuration and 3
    // the refresh.
    const FlowCase cases[] = {
        {1, {}, 0, 0, 0x2A},
        {1, {}, 0, 0, -1},
        {2, {}, 0, 0, 0x29},
        {0, {}, 0, 0, 0x28},
        {3, {}, 0, 0, 0x2B},
        {1, {Answer(kPhyCaps, 14)}, -100, 1, -1},
        {1, {Answer(kPhyConfig, 14)}, -100, 2, -1},
        {2, {first, Answer(kPhyCaps, 14, -1)}, -100, 3, 0x29},
    };
    OpenLink();
    merx_port_info* port = &Hw()->ports[0];
    for (const FlowCase& c : cases) {
        SCOPED_TRACE(c.requested);
        Device().faults = c.faults;
        port->fc_req_mode = c.requested;
        const size_t configs = Link().configs.size();
        uint8_t stage = 0xA5;
        EXPECT_EQ(merx_set_flow_control(port, &stage, true), c.status);
        EXPECT_EQ(stage, c.stage);
        if (c.caps < 0) {
            EXPECT_EQ(Link().configs.size(), configs);
        } else {
            ASSERT_EQ(Link().configs.size(), configs + 1);
            EXPECT_EQ(Link().configs.back().caps, c.caps);
            Link().active.caps &= 0x0F;  // the automatic update is no lasting setting
        }
    }
}

TEST_F(MerxLinkTest, LinkStatusSwitchesTheLinkEnableOfTheActiveConfiguration) {
    OpenLink();
    ASSERT_EQ(_VekMerxSetLinkStatus(handle_, FALSE), VEK_SUCCESS) << Log();
    // Clearing 0x08 turns 0x0B into 0x03 and setting it gives 0x0B back; the pause bits below it
    // survive both ways.
    EXPECT_EQ(Link().configs.back().caps, 0x03u);
    ASSERT_EQ(_VekMerxSetLinkStatus(handle_, TRUE), VEK_SUCCESS);
    EXPECT_EQ(Link().configs.back().caps, 0x0Bu);
    EXPECT_EQ(Sent(kPhyCaps).back().Word(18), 4u) << "the configuration in force";
    Device().faults = {Answer(kPhyCaps, 14)};
    // A failed query has a status of its own here, while a failed configuration ends as the
    // general kAqFailed.
    EXPECT_EQ(_VekMerxSetLinkStatus(handle_, TRUE), 0xC86A2002u);
    Device().faults = {Answer(kPhyConfig, 14)};
    EXPECT_EQ(_VekMerxSetLinkStatus(handle_, TRUE), kAqFailed);
}

TEST_F(MerxLinkTest, PhyRegisterSlotsAreNotImplemented) {
    OpenLink();
    uint16_t value = 0x1234;
    EXPECT_EQ(VekReadPhyRegister16(handle_, 1, &value), 0xC86A0003u);
    EXPECT_EQ(VekReadPhyRegister16Ex(handle_, 1, 2, &value), 0xC86A0003u);
    EXPECT_EQ(VekWritePhyRegister16(handle_, 1, 2), 0xC86A0003u);
    EXPECT_EQ(VekWritePhyRegister16Ex(handle_, 1, 2, 3), 0xC86A0003u);
    // The refused reads leave the caller's variable alone.
    EXPECT_EQ(value, 0x1234);
    EXPECT_TRUE(Logged("Cannot access PHY, function is not implemented\n"));
    VEK_LINK_SETTINGS settings;
    // The pattern and the comparison of the whole structure show that every byte is copied out,
    // with no field left for the caller to guess.
    std::memset(&settings, 0xA5, sizeof(settings));
    ASSERT_EQ(VekGetLinkSettings(handle_, &settings), VEK_SUCCESS);
    EXPECT_EQ(std::memcmp(&settings, &handle_->LinkSettings, sizeof(settings)), 0);
}

}  // namespace
}  // namespace merx_link_test

namespace merx_link_test {
namespace {

// The partner comes with the cable: a port booted without a wire has no
// link, a wire joined brings the partner and the link, and a wire taken away
// takes both.
TEST_F(MerxLinkTest, ThePartnerAndTheLinkComeWithTheCable) {
    StartMachine("kw-module installed\n" + AdapterLine(0x12), 0, VEK_DEBUG_SHARED_CODE);
    // The opening has to succeed without a cable; a missing link is a state to report and not an
    // error.
    ASSERT_EQ(Open(kOwnQueue), VEK_SUCCESS) << Log();
    EXPECT_FALSE(Link().partner);
    EXPECT_EQ(State().LinkEstablished, FALSE);
    // No LinkChanged() is needed here: joining or removing the wire must be enough for the next
    // State() to see it.
    Device().WireJoined(true);
    EXPECT_EQ(State().LinkEstablished, TRUE);
    Device().WireJoined(false);
    EXPECT_EQ(State().LinkEstablished, FALSE);
}

}  // namespace
}  // namespace merx_link_test
