// RPX profile packages built byte by byte in the test, and a 40-gigabit
// adapter with its admin queue started to apply them to.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../fortygigabit/fortygigabit_fixture.h"
#include "shared/tosk_rpx.h"

namespace tosk_profiles_test {

using namespace fortygigabit_test;

constexpr uint16_t kDevice = 0x1572;
constexpr uint32_t kTrack = 0x5A3C9E17;
constexpr uint16_t kWriteSection = 0x0270;
constexpr uint16_t kProfileList = 0x0271;
constexpr uint16_t kAddUdpTunnel = 0x0B00;
constexpr uint16_t kDeleteUdpTunnel = 0x0B01;
constexpr uint16_t kSetRssKey = 0x0B02;
constexpr uint16_t kSetRssLut = 0x0B03;

inline void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}
inline void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (unsigned i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
inline uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

// Bytes that all differ and are not zero.
inline std::vector<uint8_t> Pattern(size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + 1 + (i * 37) % 251);
    return bytes;
}

// A section as the package carries it.
struct Section {
    uint32_t type;
    uint32_t target;  // the header's section offset
    std::vector<uint8_t> data;
};

inline Section DataSection(uint32_t target, uint8_t seed, size_t length = 24) {
    return {TOSK_SECTION_WRITE, target, Pattern(length, seed)};
}
inline Section RollbackSection(uint32_t target, uint8_t seed, size_t length = 24) {
    return {TOSK_SECTION_ROLLBACK_WRITE, target, Pattern(length, seed)};
}
// A command section: opcode, flags, 16 parameter bytes, data length, data.
inline Section CommandSection(uint16_t opcode, const std::array<uint8_t, 16>& params,
                              const std::vector<uint8_t>& data = {}, uint16_t flags = 0,
                              uint32_t type = TOSK_SECTION_COMMAND) {
    std::vector<uint8_t> record(22 + data.size());
    Put16(record, 0, opcode);
    Put16(record, 2, flags);
    std::memcpy(record.data() + 4, params.data(), params.size());
    Put16(record, 20, static_cast<uint16_t>(data.size()));
    std::memcpy(record.data() + 22, data.data(), data.size());
    return {type, 0, record};
}
// Adds UDP tunnel `port` (protocol 1): the firmware answers the entry's index in p18.
inline Section AddTunnel(uint16_t port, uint16_t flags = 0) {
    std::array<uint8_t, 16> params{};
    params[0] = static_cast<uint8_t>(port);
    params[1] = static_cast<uint8_t>(port >> 8);
    params[2] = 0xEE;
    params[5] = 1;
    return CommandSection(kAddUdpTunnel, params, {}, flags);
}
inline Section RssKey(uint16_t vsi, const std::vector<uint8_t>& key) {
    std::array<uint8_t, 16> params{};
    params[0] = static_cast<uint8_t>(vsi);
    params[1] = static_cast<uint8_t>(0x80 | vsi >> 8);
    return CommandSection(kSetRssKey, params, key);
}

// A package of two segments: a segment of another type first, then the
// profile. The profile starts at an offset that is not a multiple of 4, so
// that a field read that assumes alignment shows.
struct Package {
    std::vector<uint8_t> bytes;
    uint32_t profile_at = 0;
    uint32_t device_count_at = 0;  // offsets from the package's start
    uint32_t skipped_at = 0;
    uint32_t section_count_at = 0;
    std::vector<uint32_t> section_at;

    uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
    tosk_package_header* header() { return reinterpret_cast<tosk_package_header*>(bytes.data()); }
    tosk_profile_segment* profile() { return reinterpret_cast<tosk_profile_segment*>(bytes.data() + profile_at); }
    uint32_t profile_size() const { return Get32(bytes, profile_at + 8); }
    uint32_t SectionType(size_t index) const { return Get32(bytes, section_at[index] + 4); }
};

inline const char kProfileName[32] = "tunnel-parse-7c";
constexpr std::array<uint8_t, 4> kProfileVersion = {0x31, 0x42, 0x53, 0x64};

inline Package Build(const std::vector<uint32_t>& devices, const std::vector<Section>& sections) {
    Package package;
    std::vector<uint8_t>& bytes = package.bytes;
    constexpr uint32_t kOtherAt = 16;
    constexpr uint32_t kOtherSize = 46;
    bytes.assign(kOtherAt, 0);
    Put32(bytes, 0, 0x00010002);
    Put32(bytes, 4, 2);
    Put32(bytes, 8, kOtherAt);
    // The other segment: type 5, its version, size and name.
    std::vector<uint8_t> other = Pattern(kOtherSize, 0x70);
    Put32(other, 0, 5);
    Put32(other, 8, kOtherSize);
    bytes.insert(bytes.end(), other.begin(), other.end());
    package.profile_at = static_cast<uint32_t>(bytes.size());
    Put32(bytes, 12, package.profile_at);

    std::vector<uint8_t> profile(84, 0);
    Put32(profile, 0, TOSK_SEGMENT_TYPE_PROFILE);
    Put32(profile, 4, 0x04030201);
    std::memcpy(profile.data() + 12, "segment-of-test", 15);
    std::memcpy(profile.data() + 44, kProfileVersion.data(), 4);
    std::memcpy(profile.data() + 48, kProfileName, 32);
    Put32(profile, 80, static_cast<uint32_t>(devices.size()));
    for (uint32_t device : devices) {
        const size_t at = profile.size();
        profile.resize(at + 8);
        Put32(profile, at, device);
        Put32(profile, at + 4, 0x0000A1B2);
    }
    package.device_count_at = package.profile_at + 80;
    // The words after the device table: N = 2 and its two words.
    package.skipped_at = package.profile_at + static_cast<uint32_t>(profile.size());
    for (uint32_t word : {2u, 0xC0DE0001u, 0xC0DE0002u}) {
        profile.resize(profile.size() + 4);
        Put32(profile, profile.size() - 4, word);
    }
    package.section_count_at = package.profile_at + static_cast<uint32_t>(profile.size());
    const size_t table = profile.size() + 4;
    profile.resize(table + 4 * sections.size());
    Put32(profile, table - 4, static_cast<uint32_t>(sections.size()));
    for (size_t i = 0; i < sections.size(); ++i) {
        const size_t at = profile.size();
        Put32(profile, table + 4 * i, static_cast<uint32_t>(at));
        package.section_at.push_back(package.profile_at + static_cast<uint32_t>(at));
        profile.resize(at + 16);
        Put16(profile, at, 1);
        Put16(profile, at + 2, static_cast<uint16_t>(16 + sections[i].data.size()));
        Put32(profile, at + 4, sections[i].type);
        Put32(profile, at + 8, sections[i].target);
        Put32(profile, at + 12, static_cast<uint32_t>(sections[i].data.size()));
        profile.insert(profile.end(), sections[i].data.begin(), sections[i].data.end());
    }
    Put32(profile, 8, static_cast<uint32_t>(profile.size()));
    bytes.insert(bytes.end(), profile.begin(), profile.end());
    return package;
}

class ProfilesTest : public FortygigabitTest {
protected:
    void Open(uint16_t device_id = kDevice) {
        Install(Config(), kNvmInitFlags, false, device_id);
        ASSERT_EQ(tosk_aq_start(hw()), TOSK_SUCCESS) << Log();
    }
    // Every command the firmware received since the queue started.
    size_t Commands() { return Pf().received.size(); }
    std::vector<uint16_t> Opcodes(size_t from) {
        std::vector<uint16_t> opcodes;
        for (size_t i = from; i < Pf().received.size(); ++i) opcodes.push_back(Pf().received[i].desc.opcode);
        return opcodes;
    }
    // The parser's sections as (type, target, first data byte) in the order taken.
    std::vector<std::array<uint32_t, 3>> Taken() {
        std::vector<std::array<uint32_t, 3>> taken;
        for (const auto& section : device_->profile_sections) {
            taken.push_back({section.type, section.target, section.data.empty() ? 0u : section.data[0]});
        }
        return taken;
    }
};

}  // namespace tosk_profiles_test
