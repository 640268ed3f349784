// The link-status record kept from get link information (0x0607), the PHY
// capabilities read (0x0600), the media type and the PHY feature switch.
#include <array>
#include <cstring>

#include "link_fixture.h"

namespace tosk_link_test {
namespace test_link_status_cases {

using Link = FortygigabitDevice::Link;

// A link with every reported field distinct and non-zero.
Link Reported() {
    // Some values only match the record after masking or splitting: loopback 0xFD & 7 gives 5, and
    // config 0x7F ends up as req_fec_info 0x03, crc_enable 1 and pacing 0x78. The tests assert
    // these results as literals, so a value changed here must be carried into them.
    Link link;
    link.phy_type = 0x1D;
    link.speed = 0x10;
    link.info = 0x41;
    link.an_info = 0x60;
    link.ext_info = 0x0B;
    link.loopback = 0xFD;  // bits 3-7 are not the loopback
    link.max_frame = 0x25F3;
    link.config = 0x7F;
    link.phy_types_low = 0x00300000;
    link.phy_types_high = 0x0C;
    return link;
}

class LinkStatus : public LinkTest {};

// Two queries run against different link values, so the second can show both the new record and
// link_info_old, which must hold what the first one stored: type 0x2E and speed 0x08.
TEST_F(LinkStatus, TheRecordTakesEachReplyFieldAndKeepsThePreviousOne) {
    Open();
    device_->link.phy_type = 0x2E;
    device_->link.speed = 0x08;
    ASSERT_EQ(tosk_aq_get_link_info(hw(), false, nullptr, nullptr), TOSK_SUCCESS);
    // The word at offset 16 of the command carries the event choice: 2 when the second argument is
    // false, 3 when it is true.
    EXPECT_EQ(Last(Pf()).desc.Word(16), 2);
    EXPECT_FALSE(device_->link_events);
    device_->link = Reported();
    // Set by hand so that the 0 expected below has to come from the successful query clearing it.
    hw()->get_link_info = 1;
    tosk_link_status copy;
    // The fill makes the memcmp below, which covers the whole struct with its padding, fail if the
    // call left part of the caller's copy unwritten.
    std::memset(&copy, 0xEE, sizeof(copy));
    ASSERT_EQ(tosk_aq_get_link_info(hw(), true, &copy, nullptr), TOSK_SUCCESS);
    EXPECT_EQ(Last(Pf()).desc.Word(16), 3);
    const tosk_link_status& info = hw()->link_info;
    EXPECT_EQ(info.phy_type, 0x1Du);
    EXPECT_EQ(info.link_speed, 0x10u);
    EXPECT_EQ(info.link_info, 0x41);
    EXPECT_EQ(info.an_info, 0x60);
    EXPECT_EQ(info.ext_info, 0x0B);
    EXPECT_EQ(info.loopback, 0x05);
    EXPECT_EQ(info.max_frame_size, 0x25F3);
    EXPECT_EQ(info.req_fec_info, 0x03);
    EXPECT_EQ(info.crc_enable, 1);
    EXPECT_EQ(info.pacing, 0x78);
    EXPECT_EQ(info.lse_enable, 1);
    // Both pause bits are set in an_info 0x60, which gives mode 3.
    EXPECT_EQ(hw()->fc.current_mode, 3u);
    // The high byte sits above the low 32 bits: 0x0C << 32 | 0x00300000.
    EXPECT_EQ(hw()->phy_types, 0x0C00300000ull);  // the firmware's API gives the mask
    EXPECT_EQ(hw()->media_type, 1u);               // PHY type 29 leaves it to this mask: fiber
    EXPECT_EQ(hw()->get_link_info, 0);
    EXPECT_EQ(hw()->link_info_old.phy_type, 0x2Eu);
    EXPECT_EQ(hw()->link_info_old.link_speed, 0x08u);
    EXPECT_EQ(std::memcmp(&copy, &info, sizeof(copy)), 0);
    EXPECT_TRUE(Logged("tosk_aq_get_link_info: max_frame = 0x25f3"));
}

TEST_F(LinkStatus, FlowControlFollowsThePauseBits) {
    Open();
    // 0x40 alone gives mode 1, 0x20 alone gives 2 and both give 3. 0x9F sets the other six bits
    // and must give 0, so nothing else in an_info may influence the mode.
    const struct {
        uint8_t an_info;
        uint32_t mode;
    } kCases[] = {{0x40, 1}, {0x20, 2}, {0x60, 3}, {0x9F, 0}};
    for (const auto& row : kCases) {
        device_->link.an_info = row.an_info;
        // A value outside 0 to 3 forces the query to write the mode, even when the result is 0.
        hw()->fc.current_mode = 0xEE;
        ASSERT_EQ(tosk_aq_get_link_info(hw(), true, nullptr, nullptr), TOSK_SUCCESS);
        EXPECT_EQ(hw()->fc.current_mode, row.mode) << int(row.an_info);
    }
}

// Follows get_link_info through a failure and a recovery: the flag stays set while the firmware
// refuses, so later queries keep asking, and is cleared by the first good answer, after which the
// record is used as it stands.
TEST_F(LinkStatus, AFailedRefreshLeavesTheRecord) {
    Open();
    device_->link = Reported();
    ASSERT_EQ(tosk_aq_get_link_info(hw(), true, nullptr, nullptr), TOSK_SUCCESS);
    const tosk_link_status before = hw()->link_info;
    hw()->get_link_info = 1;
    // The device's speed now differs from the record's 0x10, so a failed query that still copied
    // the reply would show in the memcmp.
    device_->link.speed = 0x20;
    AddFault(Answer(kGetLink, 14));
    EXPECT_EQ(tosk_aq_get_link_info(hw(), true, nullptr, nullptr), TOSK_ERR_ADMIN_QUEUE_ERROR);
    EXPECT_EQ(std::memcmp(&before, &hw()->link_info, sizeof(before)), 0);
    EXPECT_EQ(hw()->get_link_info, 1);
    // The speed query sees 0; the link query reports the failure.
    AddFault(Answer(kGetLink, 14, 2));
    // Two refusals are queued because the speed query and the status query each send a command of
    // their own. The speed query has no status to return, so a failure appears as speed 0.
    EXPECT_EQ(tosk_get_link_speed(hw()), 0u);
    bool up = true;
    EXPECT_EQ(tosk_get_link_status(hw(), &up), TOSK_ERR_ADMIN_QUEUE_ERROR);
    EXPECT_TRUE(Logged("get link failed: status -53"));
    // Once it answers, the speed comes from the refreshed record, and a
    // second query needs no command.
    EXPECT_EQ(tosk_get_link_speed(hw()), 0x20u);
    // Counted after the speed query has refreshed the record, so an equal count below means that
    // the status query was answered from it.
    const size_t sent = Sent(kGetLink);
    EXPECT_EQ(tosk_get_link_status(hw(), &up), TOSK_SUCCESS);
    EXPECT_TRUE(up);
    EXPECT_EQ(Sent(kGetLink), sent);
}

TEST_F(LinkStatus, WithEventsOnALinkChangeIsPostedToTheDriver) {
    Open();
    // Events have to be switched on before the link changes, since this command is what makes the
    // device post them.
    ASSERT_EQ(tosk_aq_get_link_info(hw(), true, nullptr, nullptr), TOSK_SUCCESS);
    Link changed = Reported();
    device_->SetLink(changed);
    uint8_t message[64];
    tosk_arq_event_info event = {};
    // The caller owns the message buffer and gives its size in buf_len. Both receive calls use the
    // same event and buffer, so the array must outlive them.
    event.buf_len = sizeof(message);
    event.msg_buf = message;
    uint16_t pending = 0;
    ASSERT_EQ(tosk_aq_receive_event(hw(), &event, &pending), TOSK_SUCCESS);
    EXPECT_EQ(event.desc.opcode, kGetLink);
    // Events off: the next change posts nothing.
    ASSERT_EQ(tosk_aq_get_link_info(hw(), false, nullptr, nullptr), TOSK_SUCCESS);
    device_->SetLink(changed);
    // The first receive emptied the queue, so NO_WORK here means that the second SetLink added
    // nothing.
    EXPECT_EQ(tosk_aq_receive_event(hw(), &event, &pending), TOSK_ERR_ADMIN_QUEUE_NO_WORK);
}

// Older firmware of the first MAC reports one PHY type under another's code.
struct FirmwareCase {
    uint16_t major, minor;
    // The PHY type expected in link_info after the device has reported 14.
    uint32_t stored;
};
class PhyTypeCorrection : public LinkTest, public testing::WithParamInterface<FirmwareCase> {};

// The version goes into the configuration before Open, so it is in place when the link is queried.
TEST_P(PhyTypeCorrection, TypeFourteenFollowsTheFirmwareVersion) {
    Config config;
    config.fw_major = GetParam().major;
    config.fw_minor = GetParam().minor;
    Open(config);
    device_->link.phy_type = 14;
    ASSERT_EQ(tosk_aq_get_link_info(hw(), true, nullptr, nullptr), TOSK_SUCCESS);
    EXPECT_EQ(hw()->link_info.phy_type, GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Versions, PhyTypeCorrection,
                         testing::Values(FirmwareCase{4, 39, 22}, FirmwareCase{4, 40, 14}, FirmwareCase{3, 99, 22},
                                         FirmwareCase{5, 0, 14}));

// A known PHY type settles the medium by itself. Type 5 and the out-of-table type 60 fall back to
// the mask, which counts only if its set bits belong to one group; a mixed or empty mask gives 0.
TEST_F(LinkStatus, TheMediaTypeComesFromThePhyTypeOrElseTheMask) {
    Open();
    const struct {
        uint8_t phy_type;
        uint32_t low;
        uint8_t high;
        // Expected media_type: 1 fiber, 2 copper, 3 backplane, 5 direct attach, 0 undecided. The
        // row with type 33 pairs a fiber type with a copper mask bit to show that the type wins.
        uint32_t media;
    } kCases[] = {
        {5, 0x00100000, 0, 1},     // fiber bits only
        {5, 0x00100001, 0, 0},     // and a bit of no group
        {5, 0x00100002, 0, 0},     // and a backplane bit
        {5, 0, 0x08, 1},           //
        {5, 0x00040000, 0x80, 2},  // copper
        {5, 0x00000800, 0x02, 5},  // direct attach
        {5, 0x40000000, 0x01, 3},  // backplane
        {5, 0, 0, 0},
        {17, 0x00100000, 0, 2},  // the type decides: copper
        {10, 0, 0, 5},
        {2, 0, 0, 3},
        {33, 0x00040000, 0, 1},
        {60, 0x00040000, 0, 2},  // outside the table: the mask
    };
    for (const auto& row : kCases) {
        device_->link.phy_type = row.phy_type;
        device_->link.phy_types_low = row.low;
        device_->link.phy_types_high = row.high;
        ASSERT_EQ(tosk_aq_get_link_info(hw(), true, nullptr, nullptr), TOSK_SUCCESS);
        EXPECT_EQ(hw()->media_type, row.media) << int(row.phy_type) << " " << std::hex << row.low;
    }
}

TEST_F(LinkStatus, AnFpgaDeviceReportsItsFixedLinkWithoutTheFirmware) {
    Open(Config(), 0x154B);
    ASSERT_EQ(tosk_init_shared_code(hw()), TOSK_SUCCESS) << Log();
    // Taken after the shared code is initialized, so commands sent during setup do not count. The
    // equal count at the end shows that neither the link query nor the PHY configuration sent one.
    const size_t sent = Pf().received.size();
    ASSERT_EQ(tosk_aq_get_link_info(hw(), true, nullptr, nullptr), TOSK_SUCCESS);
    EXPECT_EQ(tosk_get_link_speed(hw()), 4u);
    EXPECT_EQ(hw()->link_info.phy_type, 18u);
    EXPECT_EQ(hw()->media_type, 2u);
    EXPECT_EQ(hw()->link_info.an_info, 0x80);
    // Nor does a PHY configuration reach it.
    const uint8_t request[16] = {0x11, 0x22};
    EXPECT_EQ(tosk_aq_set_phy_config(hw(), request, nullptr), TOSK_SUCCESS);
    EXPECT_EQ(Pf().received.size(), sent);
}

class Capabilities : public LinkTest {};

TEST_F(Capabilities, TheFirmwareIsAskedAgainWhileItAnswersAgain) {
    Open();
    device_->phy_abilities = Abilities(0x1D);
    // Three "again" answers and then a good one make four commands for a single call.
    AddFault(Answer(kGetAbilities, 8, 3));
    std::vector<uint8_t> caps(536, 0xEE);
    ASSERT_EQ(tosk_aq_get_phy_capabilities(hw(), true, false, caps.data(), nullptr), TOSK_SUCCESS);
    // Vector equality compares the size and all 536 bytes, so the reply has to overwrite the 0xEE
    // fill completely.
    EXPECT_EQ(caps, device_->phy_abilities);
    EXPECT_EQ(Sent(kGetAbilities), 4u);
    // The dword at offset 16 selects the report: the first flag sets bit 0 and the second, for
    // initial values, sets bit 1, as the value 2 in the next test shows.
    EXPECT_EQ(Last(Pf()).desc.Dword(16), 1u);
    EXPECT_EQ(Last(Pf()).desc.flags & 0x1200, 0x1200);
    // An unknown PHY ends it at once.
    AddFault(Answer(kGetAbilities, 5, 3));
    EXPECT_EQ(tosk_aq_get_phy_capabilities(hw(), false, false, caps.data(), nullptr), TOSK_ERR_UNKNOWN_PHY);
    EXPECT_EQ(Sent(kGetAbilities), 5u);
    // The call above used one of its three queued answers. The other two are dropped so they
    // cannot affect what follows; the null buffer is then refused before a command is sent, and
    // the count stays at 5.
    device_->faults.clear();
    EXPECT_EQ(tosk_aq_get_phy_capabilities(hw(), false, false, nullptr, nullptr), TOSK_ERR_PARAM);
    EXPECT_EQ(Sent(kGetAbilities), 5u);
}

TEST_F(Capabilities, InitialValuesSetTheMaskFromTheLinkOrTheRecord) {
    Config older;
    older.api_minor = 6;
    Open(older);
    // The initial and current reports carry different masks, so the value in phy_types tells which
    // one was read. With API minor 6 it comes straight from the initial report: 0xE4 << 32 |
    // 0x13579BDF.
    device_->phy_abilities_initial = Abilities(0, 0x13579BDF, 0xE4);
    device_->phy_abilities = Abilities(0, 0x2468ACE0, 0x35);
    std::vector<uint8_t> caps(536, 0);
    ASSERT_EQ(tosk_aq_get_phy_capabilities(hw(), false, true, caps.data(), nullptr), TOSK_SUCCESS);
    EXPECT_EQ(Last(Pf()).desc.Dword(16), 2u);
    EXPECT_EQ(hw()->phy_types, 0xE413579BDFull);
    EXPECT_EQ(Sent(kGetLink), 0u);
}

TEST_F(Capabilities, InitialValuesOnNewerFirmwareRefreshTheLink) {
    Open();
    device_->phy_abilities_initial = Abilities(0, 0x13579BDF, 0xE4);
    // The link's mask differs from the one in the initial report. The expected 0xC0000E0000
    // therefore proves that the link query sent by the capabilities call supplied phy_types.
    device_->link.phy_types_low = 0x000E0000;
    device_->link.phy_types_high = 0xC0;
    std::vector<uint8_t> caps(536, 0);
    ASSERT_EQ(tosk_aq_get_phy_capabilities(hw(), false, true, caps.data(), nullptr), TOSK_SUCCESS);
    EXPECT_EQ(Sent(kGetLink), 1u);
    EXPECT_EQ(hw()->phy_types, 0xC0000E0000ull);
    EXPECT_EQ(hw()->media_type, 2u);
}

// The update reads the abilities if media is present (0x40) and the link is either up now (0x01)
// or was already down before. A link that has just gone down skips the read and keeps its old FEC
// bits.
TEST_F(Capabilities, AnUpdateReadsTheFecBitsAndModuleWhenMediaIsThere) {
    Open();
    device_->phy_abilities = Abilities(0xFF);
    const struct {
        uint8_t before, now;
        bool reads;
    } kCases[] = {
        {0x00, 0x41, true},   // came up
        {0x41, 0x41, true},   // stayed up
        {0x00, 0x40, true},   // media, no link, was down
        {0x41, 0x40, false},  // went down
        {0x00, 0x01, false},  // no media
    };
    for (const auto& row : kCases) {
        device_->link.info = row.before;
        // Puts the "before" state into the record, which the update then compares with the new
        // answer.
        ASSERT_EQ(tosk_aq_get_link_info(hw(), true, nullptr, nullptr), TOSK_SUCCESS);
        // A marker that survives if the abilities are not read. When they are, the reported 0xFF
        // is reduced to bits 2 and 3, which gives 0x0C.
        hw()->link_info.fec_info = 0xEE;
        device_->link.info = row.now;
        const size_t sent = Sent(kGetAbilities);
        ASSERT_EQ(tosk_update_link_info(hw()), TOSK_SUCCESS);
        EXPECT_EQ(Sent(kGetAbilities) - sent, row.reads ? 1u : 0u) << int(row.before) << " " << int(row.now);
        EXPECT_EQ(hw()->link_info.fec_info, row.reads ? 0x0C : 0xEE);
        if (row.reads) {
            EXPECT_EQ(Last(Pf()).desc.Dword(16), 0u);
            EXPECT_EQ(hw()->link_info.module_type[0], 0xA5);
            EXPECT_EQ(hw()->link_info.module_type[2], 0xC7);
        }
    }
    AddFault(Answer(kGetLink, 14));
    EXPECT_EQ(tosk_update_link_info(hw()), TOSK_ERR_ADMIN_QUEUE_ERROR);
}

TEST_F(Capabilities, TheFeatureSwitchKeepsTheCurrentConfiguration) {
    Open();
    device_->phy_abilities_initial = Abilities(0xFF);
    // The two bytes form the feature word of the initial report. Enabling copies them into bytes 6
    // and 7 of the configuration, while the other settings come from the current report.
    device_->phy_abilities_initial[kCapsWord] = 0x21;
    device_->phy_abilities_initial[kCapsWord + 1] = 0x43;
    device_->phy_abilities = Abilities(0xF7);
    ASSERT_EQ(tosk_set_phy_feature_enable(hw(), true), TOSK_SUCCESS) << Log();
    ASSERT_EQ(Configs().size(), 1u);
    // Byte 10 is 0x73 here and 0x72 once disabled: that is bit 16 of the little-endian dword at
    // bytes 8 to 11. Byte 14 keeps the low five bits of the FEC byte, 0xF7 & 0x1F = 0x17.
    const std::array<uint8_t, 16> enabled = {0x78, 0x56, 0x34, 0x12, 0x3C, 0xF1, 0x21, 0x43,
                                             0xB3, 0xA2, 0x73, 0x6F, 0x84, 0x00, 0x17, 0x00};
    EXPECT_EQ(Configs()[0], enabled);
    // The PHY now runs that; disabling clears word and bit 16 from it.
    ASSERT_EQ(tosk_set_phy_feature_enable(hw(), false), TOSK_SUCCESS);
    const std::array<uint8_t, 16> disabled = {0x78, 0x56, 0x34, 0x12, 0x3C, 0xF1, 0x00, 0x00,
                                              0xB3, 0xA2, 0x72, 0x6F, 0x84, 0x00, 0x17, 0x00};
    EXPECT_EQ(Configs()[1], disabled);
    // A PHY whose initial word is 0 has no such feature.
    device_->phy_abilities_initial[kCapsWord] = 0;
    device_->phy_abilities_initial[kCapsWord + 1] = 0;
    // The call must fail before it sends a configuration, so the count stays at the two from
    // above.
    EXPECT_EQ(tosk_set_phy_feature_enable(hw(), true), TOSK_ERR_CONFIG);
    EXPECT_EQ(Configs().size(), 2u);
}

}  // namespace test_link_status_cases
}  // namespace tosk_link_test
