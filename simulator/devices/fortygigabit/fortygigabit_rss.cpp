// RSS on the 40-gigabit main VSI from the hardware's side: the packet
// classifier type of a received frame, its Toeplitz hash under the port's
// key when the hash enables name that type, and the lookup-table entry the
// hash's low bits pick (fortygigabit_device.h describes the registers).
#include <cstdint>
#include <optional>
#include <vector>

#include "devices/fortygigabit/fortygigabit_device.h"
#include "devices/ring/rss_hash.h"

namespace sim::fortygigabit {

namespace rss_model {

constexpr uint32_t kRssHashEnableLow = 0x245900;
constexpr uint32_t kRssHashEnableHigh = 0x245980;
constexpr uint32_t kRssKey = 0x244800;
constexpr uint32_t kRssLookup = 0x240000;
constexpr uint32_t kRssStride = 128;
constexpr uint32_t kRssTableControl = 0x1C0AC0;
constexpr uint32_t kRssWideTable = 1u << 16;

constexpr unsigned kPctypeIpv4Tcp = 31;
constexpr unsigned kPctypeIpv4Udp = 33;
constexpr unsigned kPctypeIpv4Sctp = 34;
constexpr unsigned kPctypeIpv4Other = 35;
constexpr unsigned kPctypeIpv4Fragment = 36;
constexpr unsigned kPctypeIpv6Offset = 10;  // each IPv6 type sits ten bits above its IPv4 twin

uint16_t RssWord(const ring::Frame& frame, size_t at) { return static_cast<uint16_t>(frame[at] << 8 | frame[at + 1]); }

// The classifier type and the hash input of a frame; false for a frame that
// is neither IPv4 nor IPv6.
bool RssInput(const ring::Frame& frame, unsigned* pctype, std::vector<uint8_t>* input) {
    const size_t l3 = frame.size() >= 18 && RssWord(frame, 12) == 0x8100 ? 18 : 14;
    if (frame.size() < l3) return false;
    const uint16_t type = RssWord(frame, l3 - 2);
    size_t addresses = 0;
    size_t address_bytes = 0;
    size_t l4 = 0;
    uint8_t protocol = 0;
    bool fragment = false;
    unsigned offset = 0;
    if (type == 0x0800 && frame.size() >= l3 + 20 && (frame[l3] >> 4) == 4) {
        addresses = l3 + 12;
        address_bytes = 4;
        l4 = l3 + size_t(frame[l3] & 0x0F) * 4;
        protocol = frame[l3 + 9];
        fragment = (RssWord(frame, l3 + 6) & 0x3FFF) != 0;
    } else if (type == 0x86DD && frame.size() >= l3 + 40 && (frame[l3] >> 4) == 6) {
        addresses = l3 + 8;
        address_bytes = 16;
        l4 = l3 + 40;
        protocol = frame[l3 + 6];
        offset = kPctypeIpv6Offset;
    } else {
        return false;
    }
    const bool ported = !fragment && (protocol == 6 || protocol == 17 || protocol == 132) && frame.size() >= l4 + 4;
    *pctype = offset + (fragment                ? kPctypeIpv4Fragment
                        : !ported               ? kPctypeIpv4Other
                        : protocol == 6         ? kPctypeIpv4Tcp
                        : protocol == 17        ? kPctypeIpv4Udp
                                                : kPctypeIpv4Sctp);
    input->assign(frame.begin() + static_cast<std::ptrdiff_t>(addresses),
                  frame.begin() + static_cast<std::ptrdiff_t>(addresses + 2 * address_bytes));
    if (ported) input->insert(input->end(), frame.begin() + static_cast<std::ptrdiff_t>(l4),
                              frame.begin() + static_cast<std::ptrdiff_t>(l4 + 4));
    return true;
}

}  // namespace rss_model

bool FortygigabitDevice::RssHashOf(const ring::Frame& frame, uint32_t* hash) const {
    namespace rm = rss_model;
    unsigned pctype = 0;
    std::vector<uint8_t> input;
    if (!rm::RssInput(frame, &pctype, &input)) return false;
    const uint64_t enabled = uint64_t{values_.Get(rm::kRssHashEnableHigh)} << 32 | values_.Get(rm::kRssHashEnableLow);
    if ((enabled >> pctype & 1) == 0) return false;
    uint8_t key[ring::kRssKeyBytes];
    for (uint32_t i = 0; i < ring::kRssKeyBytes; ++i) {
        key[i] = static_cast<uint8_t>(values_.Get(rm::kRssKey + rm::kRssStride * (i / 4)) >> (8 * (i % 4)));
    }
    *hash = ring::ToeplitzHash(key, input.data(), input.size());
    return true;
}

std::optional<uint32_t> FortygigabitDevice::RssQueue(const ring::Frame& frame) const {
    namespace rm = rss_model;
    uint32_t hash = 0;
    if (!RssHashOf(frame, &hash) || rss_lookup_ignored) return std::nullopt;
    const uint32_t entries = (values_.Get(rm::kRssTableControl) & rm::kRssWideTable) != 0 ? 512 : 128;
    const uint32_t entry = hash & (entries - 1);
    return (values_.Get(rm::kRssLookup + rm::kRssStride * (entry / 4)) >> (8 * (entry % 4))) & 0x3F;
}

}  // namespace sim::fortygigabit
