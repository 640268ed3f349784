// Receive classification beyond pools and RSS, from the hardware's side.
#include <array>
#include <cstdint>

#include "devices/tengigabit/tengigabit_device.h"

namespace sim::tengigabit {

namespace mrq_model {

// Adjusts a receive queue for the frame's 802.1Q priority, strips switch headers, fills in
// protocol and checksum marks in the receive completion, and appends the FCoE trailer on transmit.
// MarkReceived works on the frame as WithoutSwitchTags leaves it, so its offsets are those of the
// bare frame. The helpers in mrq_model find headers and compute checksums without touching device
// state, while the methods read the host's settings through Peek on each call. Two smaller methods
// report analog loopback and make VF mailboxes echo the PF's messages.
constexpr uint32_t kMrqc = 0x05818;
constexpr uint32_t kMrqcDcb8 = 0x2;
constexpr uint32_t kUserPriorityMap = 0x03020;
constexpr uint32_t kQ351DcbControl = 0x050A0;
constexpr uint32_t kQ351DcbOn = 1u << 31;
constexpr unsigned kQueuesPerClass = 16;
constexpr unsigned kQ351PoolsPerClass = 8;

constexpr uint32_t kNfsType = 0x800;
constexpr uint32_t kSctpType = 0x400;
constexpr uint32_t kL4Checked = 0x20;
constexpr uint32_t kSctpCrcError = 0x40000000u;
constexpr uint8_t kIpv4Checked = 0x40;
constexpr uint8_t kIpv4Error = 0x80;
constexpr uint16_t kNfsPort = 2049;

constexpr uint32_t kCtsl2Length = 0x05B80;
constexpr uint32_t kCtsl2Type = 0x05B84;
constexpr uint32_t kSiaLayout = 0x05B00;
constexpr uint32_t kSiaControl = 0x05B04;
constexpr uint32_t kVariantOn = 1u << 31;

constexpr uint32_t kFcoeCrcRequest = 1u << 15;
constexpr uint32_t kFcoeEncapsulation = 14;  // version, reserved bytes and start of frame

uint16_t Big16(const ring::Frame& f, size_t at) { return static_cast<uint16_t>(f[at] << 8 | f[at + 1]); }

// Where the frame's EtherType is (past one 802.1Q tag).
size_t TypeOffset(const ring::Frame& frame) {
    if (frame.size() >= 18 && Big16(frame, 12) == 0x8100) return 16;
    return 12;
}

// The IPv4 header of a frame (behind up to two 802.1Q tags): its offset
// and length; false for any other frame.
bool Ipv4Header(const ring::Frame& frame, size_t* ip, size_t* length) {
    size_t type = 12;
    // Six bytes must remain so that a skipped tag is always followed by a whole EtherType. A third
    // tag is not skipped, and its 0x8100 then fails the IPv4 test.
    for (int tags = 0; tags < 2 && frame.size() >= type + 6 && Big16(frame, type) == 0x8100; ++tags) type += 4;
    if (frame.size() < type + 2 + 20 || Big16(frame, type) != 0x0800) return false;
    *ip = type + 2;
    *length = size_t{frame[*ip] & 0xFu} * 4;
    // The low nibble counts 32-bit words: 5 gives 20 bytes, and 15 gives the longest header, 60.
    // The outputs are already written when this test fails, so callers must use them only after
    // true.
    return (frame[*ip] >> 4) == 4 && *length >= 20 && *ip + *length <= frame.size();
}

bool Ipv4HeaderGood(const ring::Frame& frame, size_t ip, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i < length; i += 2) sum += Big16(frame, ip + i);
    while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
    // The sum includes the checksum field itself, so an intact header folds to all ones in one's
    // complement arithmetic.
    return sum == 0xFFFF;
}

// A reflected CRC-32 of `length` bytes from `data`; the bytes from
// `zero_from` for four count as 0 (a checksum field that is not part of its
// own sum).
uint32_t Crc32Reflected(uint32_t polynomial, const uint8_t* data, size_t length, size_t zero_from = SIZE_MAX) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        // With the default zero_from of SIZE_MAX the first comparison is false for every index, so
        // no byte is blanked and the wrapped sum zero_from + 4 is never evaluated.
        crc ^= i >= zero_from && i < zero_from + 4 ? 0u : data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) != 0 ? polynomial : 0);
    }
    return ~crc;
}

// The SCTP checksum of the packet at `at`, in the byte order it is carried in.
uint32_t SctpChecksum(const ring::Frame& frame, size_t at) {
    const uint32_t crc = Crc32Reflected(0x82F63B78u, frame.data() + at, frame.size() - at, 8);
    // The CRC goes onto the wire least significant byte first.
    return (crc & 0xFF) << 24 | (crc >> 8 & 0xFF) << 16 | (crc >> 16 & 0xFF) << 8 | crc >> 24;
}

}  // namespace mrq_model

// The priority is the top three bits of the tag, or 0 for an untagged frame. A result outside the
// device's queues falls back to queue 0.
unsigned TengigabitDevice::ClassifiedQueue(const ring::Frame& frame, unsigned queue) const {
    using namespace mrq_model;
    const size_t type = TypeOffset(frame);
    const unsigned priority = type == 16 ? frame[14] >> 5 : 0;
    if (config_.q351) {
        // Each priority has its own block of eight: queue 3 at priority 2 becomes 3 + 8 * 2 = 19.
        if ((Peek(kQ351DcbControl) & kQ351DcbOn) != 0) queue += kQ351PoolsPerClass * priority;
    } else if ((Peek(kMrqc) & 0xF) == kMrqcDcb8) {
        // The map holds three bits per priority. If priority 3 finds class 2 in bits 11:9, an
        // incoming queue 21 becomes 16 * 2 + 21 % 16 = 37, so the earlier choice survives only as
        // the place within the class.
        const unsigned traffic_class = (Peek(kUserPriorityMap) >> (3 * priority)) & 7;
        queue = kQueuesPerClass * traffic_class + queue % kQueuesPerClass;
    }
    if (config_.steer_off_by_one && queue > 0) --queue;
    return queue < kQueues ? queue : 0;
}

// Returns a copy without the first matching switch header, or the frame unchanged when neither
// variant is enabled and matches or when the frame is too short. 802.1Q tags ahead of the header
// stay in place.
ring::Frame TengigabitDevice::WithoutSwitchTags(const ring::Frame& frame) const {
    using namespace mrq_model;
    if (faults.header_variants_ignored) return frame;
    size_t type = 12;
    for (int tags = 0; tags < 2 && frame.size() >= type + 6 && Big16(frame, type) == 0x8100; ++tags) type += 4;
    const uint32_t ctsl2 = Peek(kCtsl2Type);
    if ((ctsl2 & kVariantOn) != 0 && frame.size() >= type + 2 && Big16(frame, type) == (ctsl2 & 0xFFFF)) {
        // The length counts 16-bit words behind the tag's type. With 3 words and no 802.1Q tag,
        // bytes 12 to 19 go, and the EtherType at 20 moves to 12.
        const size_t words = (Peek(kCtsl2Length) >> 18) & 0x1F;
        if (frame.size() < type + 2 + 2 * words) return frame;
        ring::Frame bare(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(type));
        bare.insert(bare.end(), frame.begin() + static_cast<std::ptrdiff_t>(type + 2 + 2 * words), frame.end());
        return bare;
    }
    const uint32_t sia_control = Peek(kSiaControl);
    if ((sia_control & kVariantOn) != 0 && frame.size() >= type + 2 && Big16(frame, type) == (sia_control & 0xFFFF)) {
        const uint32_t sia = Peek(kSiaLayout);
        // An encapsulation is an IPv4 (or, under an IPv6 tag, IPv6) header
        // and a 4-byte GRE header.
        const size_t encapsulation = (sia & (1u << 16)) == 0 ? 0 : (sia_control & 0xFFFF) == 0x86DD ? 44 : 24;
        size_t at = type + 2 + encapsulation + 2 * ((sia >> 18) & 0x1F);
        // Without a closing EtherType the IP header follows the skipped
        // words at once; its version names it.
        const bool closing = (sia & (1u << 17)) == 0;
        // One byte is enough without a closing EtherType, because only the version nibble is read
        // to build the replacement type below.
        if (frame.size() < at + (closing ? 2 : 1)) return frame;
        ring::Frame bare(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(type));
        if (!closing) bare.insert(bare.end(), {static_cast<uint8_t>((frame[at] >> 4) == 6 ? 0x86 : 0x08),
                                               static_cast<uint8_t>((frame[at] >> 4) == 6 ? 0xDD : 0x00)});
        bare.insert(bare.end(), frame.begin() + static_cast<std::ptrdiff_t>(at), frame.end());
        return bare;
    }
    return frame;
}

// Legacy completions get their IPv4 result in legacy_status and errors, advanced ones only the
// tunnel marks, while the NFS and SCTP marks apply to both. Frames without an IPv4 header leave
// before any of the protocol checks.
void TengigabitDevice::MarkReceived(const ring::Frame& arriving, bool advanced, ring::Completion* completion) const {
    using namespace mrq_model;
    if (faults.nfs_marks_every_frame) completion->word0 |= kNfsType;
    const ring::Frame frame = WithoutSwitchTags(arriving);
    if (advanced) MarkTunnelSums(frame, completion);
    size_t ip = 0;
    size_t length = 0;
    if (!Ipv4Header(frame, &ip, &length)) return;
    if (!advanced) {
        completion->legacy_status |= kIpv4Checked;
        if (!Ipv4HeaderGood(frame, ip, length)) completion->errors |= kIpv4Error;
    }
    const uint8_t protocol = frame[ip + 9];
    const size_t l4 = ip + length;
    // Four bytes cover both ports, and either one being 2049 is enough, so requests and replies
    // are both marked.
    if ((protocol == 6 || protocol == 17) && l4 + 4 <= frame.size() &&
        (Big16(frame, l4) == kNfsPort || Big16(frame, l4 + 2) == kNfsPort)) {
        completion->word0 |= kNfsType;
    }
    if (protocol == 132 && l4 + 12 <= frame.size()) {
        completion->word0 |= kSctpType;
        completion->status |= kL4Checked;
        const uint32_t carried = uint32_t{frame[l4 + 8]} << 24 | uint32_t{frame[l4 + 9]} << 16 |
                                 uint32_t{frame[l4 + 10]} << 8 | frame[l4 + 11];
        if (carried != SctpChecksum(frame, l4)) completion->status |= kSctpCrcError;
    }
}

// Adds eight bytes: the CRC, the end-of-frame code from bits 15:8 of context word 1, and three
// zero bytes. A frame that did not ask for it, or is not FCoE, stays as it was.
void TengigabitDevice::AppendFcoeTrailer(const ring::TransmitPacket& packet, ring::Frame* frame) const {
    using namespace mrq_model;
    if (!packet.context || (packet.context_words[2] & kFcoeCrcRequest) == 0) return;
    const size_t type = TypeOffset(*frame);
    if (frame->size() < type + 2 + kFcoeEncapsulation || Big16(*frame, type) != 0x8906) return;
    const size_t fc = type + 2 + kFcoeEncapsulation;
    // The CRC starts at the FC header, leaving out the encapsulation, and must be taken before the
    // insertion so that the trailer is not part of its own sum.
    uint32_t crc = Crc32Reflected(0xEDB88320u, frame->data() + fc, frame->size() - fc);
    if (faults.fcoe_crc_corrupt) crc ^= 0xFF;
    const uint8_t end_of_frame = static_cast<uint8_t>(packet.context_words[1] >> 8);
    const std::array<uint8_t, 8> trailer = {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                                            static_cast<uint8_t>(crc >> 8),  static_cast<uint8_t>(crc),
                                            end_of_frame,                    0,
                                            0,                               0};
    frame->insert(frame->end(), trailer.begin(), trailer.end());
}

// Both bits of the pair for the configured part must be set; one alone leaves the loopback off.
bool TengigabitDevice::AnalogLoopsBack() const {
    if (config_.map != RegisterMap::kQ35x) return false;
    if (config_.q351) return (analog[0x24] & 0x01) != 0 && (analog[0x07] & 0x10) != 0;
    return (analog[0x86] & 0x02) != 0 && (analog[0x00] & 0x01) != 0;
}

void TengigabitDevice::FitEchoingVfs() {
    for (mailbox::Channel& channel : vf_mailboxes) {
        // The callback keeps this element's address, so the channels must not move in memory while
        // it is installed.
        mailbox::Channel* mailbox = &channel;
        channel.on_pf_message = [mailbox] {
            if (!mailbox->ClaimByVf()) return;
            mailbox->to_vf_message = false;
            mailbox->VfAcknowledge();
            // The same words go back: the buffer already holds them.
            if (!mailbox->ClaimByVf()) return;
            mailbox->VfRequest();
        };
    }
}

}  // namespace sim::tengigabit
