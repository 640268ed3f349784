// RPX profile packages: lookup, validation, apply and roll-back order, the
// marking of run commands, refusal of malformed packages and forbidden
// commands before anything is sent, and the profile list.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "profiles_fixture.h"

namespace tosk_profiles_test {
namespace test_packages_cases {

using Taken3 = std::array<uint32_t, 3>;

TEST_F(ProfilesTest, LookupFindsSegmentsAndSectionsInsideThePackage) {
    Package package = Build({}, {DataSection(0x100, 0x10), RollbackSection(0x180, 0x20), DataSection(0x200, 0x30)});
    uint32_t size = 0xA5A5A5A5;
    tosk_segment_header* profile = tosk_find_segment_in_package(17, package.header(), package.size(), &size);
    ASSERT_EQ(reinterpret_cast<uint8_t*>(profile), package.bytes.data() + package.profile_at);
    EXPECT_EQ(size, package.size() - package.profile_at);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(tosk_find_segment_in_package(5, package.header(), package.size(), nullptr)),
              package.bytes.data() + 16);
    EXPECT_EQ(tosk_find_segment_in_package(6, package.header(), package.size(), nullptr), nullptr);

    // The first section of a type, none of a missing type.
    auto* first = tosk_find_section_in_profile(TOSK_SECTION_WRITE, package.profile(), size);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(first), package.bytes.data() + package.section_at[0]);
    auto* rollback = tosk_find_section_in_profile(TOSK_SECTION_ROLLBACK_WRITE, package.profile(), size);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(rollback), package.bytes.data() + package.section_at[1]);
    EXPECT_EQ(tosk_find_section_in_profile(TOSK_SECTION_COMMAND, package.profile(), size), nullptr);
    // A segment of another type has no sections.
    auto* other = reinterpret_cast<tosk_profile_segment*>(package.bytes.data() + 16);
    EXPECT_EQ(tosk_find_section_in_profile(TOSK_SECTION_WRITE, other, package.size() - 16), nullptr);
}

// Validation by case: the status, the message, and nothing sent on a refusal.
TEST_F(ProfilesTest, ValidationRefusesBeforeAnythingIsSent) {
    Open();
    struct Case {
        const char* name;
        std::vector<uint32_t> devices;
        std::vector<Section> sections;
        uint16_t device_id;
        uint32_t track;
        bool rollback;
        int32_t status;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"empty table, this device", {}, {DataSection(0x100, 1)}, kDevice, kTrack, false, 0, nullptr},
        {"empty table, another device", {}, {DataSection(0x100, 1)}, 0x1583, kTrack, false, 0, nullptr},
        {"empty table, roll-back", {}, {RollbackSection(0x100, 1)}, 0x1589, kTrack, true, 0, nullptr},
        {"listed second", {0x80861583, 0x80861572}, {DataSection(0x100, 1)}, kDevice, kTrack, false, 0, nullptr},
        {"not listed", {0x80861583}, {DataSection(0x100, 1)}, kDevice, kTrack, false, -11,
         "Device doesn't support RPX\n"},
        {"other vendor", {0x80871572}, {DataSection(0x100, 1)}, kDevice, kTrack, false, -11,
         "Device doesn't support RPX\n"},
        {"track id all ones", {}, {DataSection(0x100, 1)}, kDevice, 0xFFFFFFFF, false, -64, "Invalid track_id\n"},
        {"track id all ones, roll-back", {}, {RollbackSection(0x100, 1)}, kDevice, 0xFFFFFFFF, true, -64,
         "Invalid track_id\n"},
        {"roll-back holding a write", {}, {RollbackSection(0x100, 1), DataSection(0x200, 2)}, kDevice, kTrack, true,
         -64, "Not a roll-back package\n"},
        {"roll-back holding a command", {}, {RollbackSection(0x100, 1), AddTunnel(0x12B5)}, kDevice, kTrack, true,
         -64, "Not a roll-back package\n"},
        {"apply holding a roll-back", {}, {DataSection(0x100, 1), RollbackSection(0x200, 2)}, kDevice, kTrack, false,
         -64, "Not an original package\n"},
        {"apply holding a run command", {},
         {DataSection(0x100, 1), CommandSection(kAddUdpTunnel, {}, {}, 0, TOSK_SECTION_COMMAND_RUN)}, kDevice,
         kTrack, false, -64, "Not an original package\n"},
        {"NVM erase", {}, {DataSection(0x100, 1), CommandSection(0x0702, {1, 2, 3})}, kDevice, kTrack, false, -5,
         "Command not allowed in a profile: section 1, opcode 0x0702\n"},
        {"NVM update", {}, {DataSection(0x100, 1), CommandSection(0x0703, {1, 2, 3}, Pattern(8, 4))}, kDevice,
         kTrack, false, -5, "Command not allowed in a profile: section 1, opcode 0x0703\n"},
        {"register write", {}, {AddTunnel(0x12B5), CommandSection(0xFF04, {0, 0, 0, 0, 0x40, 0x12})}, kDevice,
         kTrack, false, -5, "Command not allowed in a profile: section 1, opcode 0xFF04\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Package package = Build(c.devices, c.sections);
        const std::vector<uint8_t> before = package.bytes;
        hw()->device_id = c.device_id;
        EXPECT_EQ(tosk_validate_profile(hw(), package.profile(), package.profile_size(), c.track, c.rollback),
                  c.status);
        if (c.status == 0) continue;
        const size_t sent = Commands();
        const int32_t status = c.rollback
                                   ? tosk_rollback_profile(hw(), package.profile(), package.profile_size(), c.track)
                                   : tosk_write_profile(hw(), package.profile(), package.profile_size(), c.track);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(Commands(), sent);
        EXPECT_EQ(package.bytes, before);
        EXPECT_TRUE(Logged(c.message)) << Log();
    }
    EXPECT_TRUE(device_->profile_sections.empty());
}

// Apply: write sections in table order, commands run where they stand and
// marked as run; a second apply of the same image is no original any more.
TEST_F(ProfilesTest, ApplyWritesInTableOrderAndMarksCommandsRun) {
    Open();
    const std::vector<uint8_t> key = Pattern(52, 0x40);
    Package package = Build({0x80861572}, {DataSection(0x100, 0x10), AddTunnel(0x12B5, 0x4000),
                                           {TOSK_SECTION_PROFILE_INFO, 0, Pattern(48, 0x50)},
                                           DataSection(0x200, 0x20, 700), RssKey(3, key), DataSection(0x080, 0x30)});
    const size_t start = Commands();
    ASSERT_EQ(tosk_write_profile(hw(), package.profile(), package.profile_size(), kTrack), TOSK_SUCCESS) << Log();

    EXPECT_EQ(Opcodes(start), (std::vector<uint16_t>{kWriteSection, kAddUdpTunnel, kWriteSection, kSetRssKey,
                                                     kWriteSection}));
    EXPECT_EQ(Taken(), (std::vector<Taken3>{{0x0800, 0x100, 0x11}, {0x0800, 0x200, 0x21}, {0x0800, 0x080, 0x31}}));
    for (const auto& section : device_->profile_sections) EXPECT_EQ(section.track_id, kTrack);
    // The section goes out whole, header and data, to the firmware; the
    // large-buffer flag above 512 bytes.
    const sim::adminq::Command& large = Pf().received[start + 2];
    EXPECT_EQ(large.desc.flags & 0x1600, 0x1600);
    EXPECT_EQ(large.desc.Dword(20), kTrack);
    EXPECT_EQ(large.data, std::vector<uint8_t>(package.bytes.begin() + package.section_at[3],
                                               package.bytes.begin() + package.section_at[3] + 16 + 700));
    EXPECT_EQ(device_->profile_sections[1].data, Pattern(700, 0x20));
    // The commands took effect with their parameters and data.
    EXPECT_TRUE(device_->udp_tunnels[0].used);
    EXPECT_EQ(device_->udp_tunnels[0].port, 0x12B5);
    EXPECT_EQ(device_->rss_keys[3], key);
    // The record's flags join the default ones; no buffer without data.
    EXPECT_EQ(Pf().received[start + 1].desc.flags, 0x6000);
    const sim::adminq::Command& rss = Pf().received[start + 3];
    EXPECT_EQ(rss.desc.flags & 0x1600, 0x1400);
    // Run commands are marked in the image, their parameters carry the reply
    // (the tunnel's index, 0, over the 0xEE sent); other sections stay.
    EXPECT_EQ(package.SectionType(1), TOSK_SECTION_COMMAND_RUN);
    EXPECT_EQ(package.SectionType(4), TOSK_SECTION_COMMAND_RUN);
    EXPECT_EQ(package.bytes[package.section_at[1] + 16 + 4 + 2], 0);
    EXPECT_EQ(package.SectionType(0), TOSK_SECTION_WRITE);
    EXPECT_EQ(package.SectionType(2), TOSK_SECTION_PROFILE_INFO);

    const size_t after = Commands();
    EXPECT_EQ(tosk_write_profile(hw(), package.profile(), package.profile_size(), kTrack), -64);
    EXPECT_TRUE(Logged("Not an original package\n")) << Log();
    EXPECT_EQ(Commands(), after);
}

TEST_F(ProfilesTest, RollbackWritesItsSectionsInReverseOrder) {
    Open();
    Package package = Build({}, {RollbackSection(0x300, 0x10), {TOSK_SECTION_PROFILE_INFO, 0, Pattern(48, 0x50)},
                                 RollbackSection(0x400, 0x20), RollbackSection(0x500, 0x30)});
    const size_t start = Commands();
    ASSERT_EQ(tosk_rollback_profile(hw(), package.profile(), package.profile_size(), kTrack), TOSK_SUCCESS) << Log();
    EXPECT_EQ(Opcodes(start), (std::vector<uint16_t>{kWriteSection, kWriteSection, kWriteSection}));
    EXPECT_EQ(Taken(), (std::vector<Taken3>{{0x1800, 0x500, 0x31}, {0x1800, 0x400, 0x21}, {0x1800, 0x300, 0x11}}));
}

// A refusal stops the walk at its section: what went before stays applied,
// nothing after it is sent.
TEST_F(ProfilesTest, FailureStopsTheWalkAtTheFailingSection) {
    Open();
    Package refused = Build({}, {AddTunnel(0x12B5), DataSection(0x100, 0x10), DataSection(0x2C0, 0x20),
                                 AddTunnel(0x17C1)});
    device_->refused_parser_offsets = {0x2C0};
    EXPECT_EQ(tosk_write_profile(hw(), refused.profile(), refused.profile_size(), kTrack), -53);
    EXPECT_TRUE(Logged("Failed to write profile: section 2, offset 16, info 6\n")) << Log();
    EXPECT_EQ(Taken(), (std::vector<Taken3>{{0x0800, 0x100, 0x11}}));
    EXPECT_EQ(refused.SectionType(0), TOSK_SECTION_COMMAND_RUN);
    EXPECT_EQ(refused.SectionType(3), TOSK_SECTION_COMMAND);
    EXPECT_FALSE(device_->udp_tunnels[1].used);

    // A command the firmware refuses (deleting a free tunnel entry) keeps
    // its type.
    std::array<uint8_t, 16> params{};
    params[2] = 9;
    Package failing = Build({}, {CommandSection(kDeleteUdpTunnel, params), DataSection(0x100, 0x30)});
    const size_t start = Commands();
    EXPECT_EQ(tosk_write_profile(hw(), failing.profile(), failing.profile_size(), kTrack), -53);
    EXPECT_TRUE(Logged("unable to exec RPX AQ opcode 2817, error -53\n")) << Log();
    EXPECT_TRUE(Logged("Failed to execute aq: section 0, opcode 2817\n")) << Log();
    EXPECT_EQ(Opcodes(start), std::vector<uint16_t>{kDeleteUdpTunnel});
    EXPECT_EQ(failing.SectionType(0), TOSK_SECTION_COMMAND);

    // A roll-back stops the same way.
    Package rollback = Build({}, {RollbackSection(0x2C0, 0x40), RollbackSection(0x300, 0x50)});
    EXPECT_EQ(tosk_rollback_profile(hw(), rollback.profile(), rollback.profile_size(), kTrack), -53);
    EXPECT_TRUE(Logged("Failed to write profile: section 0, offset 16, info 6\n")) << Log();
    EXPECT_EQ(device_->profile_sections.back().target, 0x300u);
}

// A package from a file may say anything: an offset or size past the
// buffer the caller gave is refused before anything is read past it or sent.
TEST_F(ProfilesTest, OffsetsAndSizesOutsideThePackageAreRefused) {
    Open();
    const std::vector<Section> sections = {DataSection(0x100, 0x10), RssKey(3, Pattern(52, 0x40))};
    struct Case {
        const char* name;
        uint32_t at;  // a 32-bit field of the package, by offset (see below), and its new value
        uint32_t value;
        uint32_t shorten;  // bytes the caller's length falls short of the image
        bool segment_found;
    };
    const Package model = Build({0x80861572}, sections);
    const uint32_t segment_size_at = model.profile_at + 8;
    const uint32_t first = model.section_at[0];
    const uint32_t second = model.section_at[1];
    const uint32_t end = model.size();
    const std::vector<Case> cases = {
        {"segment count past the header", 4, 0x40000001, 0, false},
        {"segment offset past the end", 12, end - 20, 0, false},
        {"segment size past the end", segment_size_at, end - model.profile_at + 1, 0, false},
        {"package one byte short", 0, 0x00010002, 1, false},
        {"device count past the segment", model.device_count_at, 0x20000000, 0, true},
        {"skipped words past the segment", model.skipped_at, 0x40000000, 0, true},
        {"section count past the segment", model.section_count_at, 0x3FFFFFFF, 0, true},
        {"section offset past the segment", model.section_count_at + 8, end - model.profile_at - 8, 0, true},
        {"section size past the segment", first + 12, end - first, 0, true},
        {"section size wrapping around", first + 12, 0xFFFFFFF8, 0, true},
        {"command data past its section", second + 16 + 18, 53u << 16, 0, true},
        {"command shorter than its record", second + 12, 21, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Package package = model;
        Put32(package.bytes, c.at, c.value);
        const uint32_t length = package.size() - c.shorten;
        uint32_t size = 0;
        tosk_segment_header* segment = tosk_find_segment_in_package(17, package.header(), length, &size);
        if (!c.segment_found) {
            EXPECT_EQ(segment, nullptr);
            continue;
        }
        ASSERT_NE(segment, nullptr);
        auto* profile = reinterpret_cast<tosk_profile_segment*>(segment);
        const size_t sent = Commands();
        EXPECT_EQ(tosk_write_profile(hw(), profile, size, kTrack), -5);
        EXPECT_EQ(tosk_validate_profile(hw(), profile, size, kTrack, true), -5);
        EXPECT_EQ(tosk_find_section_in_profile(TOSK_SECTION_WRITE, profile, size), nullptr);
        uint8_t work[64] = {};
        EXPECT_EQ(tosk_add_profile_info_to_list(hw(), profile, size, work, kTrack), -5);
        EXPECT_EQ(Commands(), sent);
    }
    EXPECT_TRUE(Logged("Profile reaches past its package\n")) << Log();
    // The segment's own size is the bound, not more than the caller says.
    Package package = model;
    EXPECT_EQ(tosk_write_profile(hw(), package.profile(), package.profile_size() - 1, kTrack), -5);
    EXPECT_TRUE(device_->profile_sections.empty());
    EXPECT_TRUE(device_->rss_keys.empty());

    // A section longer than one command's 16-bit length does not go out cut
    // to its low 16 bits (here 8 bytes).
    Package long_section = Build({}, {DataSection(0x100, 0x10, 0x10000 - 16 + 8)});
    const size_t sent = Commands();
    EXPECT_EQ(tosk_write_profile(hw(), long_section.profile(), long_section.profile_size(), kTrack), -26);
    EXPECT_EQ(Commands(), sent);
}

// The profile-list record, as the firmware keeps and reports it.
TEST_F(ProfilesTest, AppliedProfileIsRecordedInTheList) {
    Open();
    Package package = Build({}, {DataSection(0x100, 0x10)});
    std::vector<uint8_t> work = Pattern(64, 0x90);
    ASSERT_EQ(tosk_add_profile_info_to_list(hw(), package.profile(), package.profile_size(), work.data(), kTrack),
              TOSK_SUCCESS)
        << Log();
    std::vector<uint8_t> expected(64, 0);
    Put16(expected, 0, 1);
    Put16(expected, 2, 64);
    Put32(expected, 4, 0x10);
    Put32(expected, 8, 16);
    Put32(expected, 12, 48);
    Put32(expected, 16, kTrack);
    std::memcpy(expected.data() + 20, kProfileVersion.data(), 4);
    expected[24] = 1;
    std::memcpy(expected.data() + 32, kProfileName, 32);
    EXPECT_EQ(work, expected);
    const sim::adminq::Command& sent = Last(Pf());
    EXPECT_EQ(sent.desc.opcode, kWriteSection);
    EXPECT_EQ(sent.desc.Dword(20), kTrack);
    EXPECT_EQ(sent.data, expected);

    ASSERT_EQ(device_->profiles.size(), 1u);
    std::vector<uint8_t> list = Pattern(200, 0xA0);
    ASSERT_EQ(tosk_aq_get_profile_list(hw(), list.data(), static_cast<uint16_t>(list.size()), 0, nullptr), 0);
    EXPECT_EQ(Get32(list, 0), 1u);
    EXPECT_EQ(Get32(list, 4), kTrack);
    EXPECT_EQ(std::vector<uint8_t>(list.begin() + 8, list.begin() + 12),
              std::vector<uint8_t>(kProfileVersion.begin(), kProfileVersion.end()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(list.data() + 20)), kProfileName);

    // The firmware holds one record a track.
    EXPECT_EQ(tosk_add_profile_info_to_list(hw(), package.profile(), package.profile_size(), work.data(), kTrack),
              -53);
    EXPECT_EQ(device_->profiles.size(), 1u);
    EXPECT_EQ(tosk_add_profile_info_to_list(hw(), package.profile(), package.profile_size(), nullptr, kTrack), -5);
}

// The firmware's checks on a section, with the error offset and
// information the write wrapper hands back on a refusal.
TEST_F(ProfilesTest, FirmwareRefusesMalformedSectionsWithTheirErrorOffset) {
    Open();
    struct Case {
        const char* name;
        uint32_t type;
        uint32_t size_field;  // the header's size word
        size_t data;          // data bytes after the header
        uint32_t offset, info;
    };
    const std::vector<Case> cases = {
        {"command section", TOSK_SECTION_COMMAND, 30, 30, 4, 3},
        {"unknown type", 0x0900, 30, 30, 4, 3},
        {"size disagrees", TOSK_SECTION_WRITE, 31, 30, 12, 2},
        {"information record too short", TOSK_SECTION_PROFILE_INFO, 40, 40, 12, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> section = Pattern(16 + c.data, 0x33);
        Put32(section, 4, c.type);
        Put32(section, 12, c.size_field);
        uint32_t offset = 0xABABABAB;
        uint32_t info = 0xCDCDCDCD;
        EXPECT_EQ(tosk_aq_write_profile(hw(), section.data(), static_cast<uint16_t>(section.size()), kTrack, &offset,
                                        &info, nullptr),
                  -53);
        EXPECT_EQ(offset, c.offset);
        EXPECT_EQ(info, c.info);
    }
    EXPECT_TRUE(device_->profile_sections.empty());
    EXPECT_TRUE(device_->profiles.empty());
}

}  // namespace test_packages_cases
}  // namespace tosk_profiles_test
