// The Wirelock engine the families share (wirelock.h).
#include "devices/ring/wirelock.h"

#include <cstring>

#include "devices/ring/ipsec_frame.h"

namespace sim::ring {

namespace {

// Protects outgoing frames with a SecTAG and an ICV, and checks and strips both on arrival.
// ReadWirelock takes a snapshot of the registers through the caller's peek; SealWirelockFrame and
// OpenWirelockFrame work from that snapshot and change the frame in place. Neither writes a
// register: each hands back the next packet number, already in register byte order, and the caller
// has to store it before the next frame. Sealing scrambles before it computes the ICV, so opening
// checks the ICV before it unscrambles.
constexpr uint8_t kTciVersion = 0x80;
constexpr uint8_t kTciEs = 0x40;
constexpr uint8_t kTciSc = 0x20;
constexpr uint8_t kTciEncrypted = 0x08;
constexpr uint8_t kTciChanged = 0x04;
constexpr size_t kShortLengthLimit = 48;
constexpr size_t kAddresses = 12;
constexpr uint32_t kIncludeSci = 1u << 5;

// The packet number the registers hold, their bytes in the SecTAG's order.
uint32_t WireNumber(uint32_t value) { return __builtin_bswap32(value); }

// The first word and the low half of the second go out low byte first, the high half high byte
// first: a second word of 0x0001BBAA gives AA BB 00 01.
void ChannelBytes(const uint32_t channel[2], uint8_t* sci) {
    for (size_t i = 0; i < 4; ++i) sci[i] = static_cast<uint8_t>(channel[0] >> (8 * i));
    sci[4] = static_cast<uint8_t>(channel[1]);
    sci[5] = static_cast<uint8_t>(channel[1] >> 8);
    sci[6] = static_cast<uint8_t>(channel[1] >> 24);
    sci[7] = static_cast<uint8_t>(channel[1] >> 16);
}

// The keystream both sides lay over the secure data of a confidential frame.
void Scramble(const uint32_t key[4], uint32_t packet_number, uint8_t* data, size_t length) {
    uint32_t state = key[0] ^ (key[1] << 7 | key[1] >> 25) ^ key[2] * 0x9E3779B9u ^ key[3] ^ packet_number * 0x85EBCA6Bu;
    // A zero state would stay zero through the shifts and XORs below and leave the data unchanged.
    if (state == 0) state = 0x6A09E667u;
    for (size_t i = 0; i < length; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // XOR undoes itself, so the same call with the same key and packet number restores the
        // data.
        data[i] = static_cast<uint8_t>(data[i] ^ (state >> 24));
    }
}

}  // namespace

WirelockRegisters ReadWirelock(const WirelockLayout& layout, const std::function<uint32_t(uint32_t)>& peek) {
    WirelockRegisters r;
    r.tx_control = peek(layout.tx_control);
    r.tx_channel[0] = peek(layout.tx_channel);
    r.tx_channel[1] = peek(layout.tx_channel + 4);
    r.tx_packet_number = peek(layout.tx_packet_number);
    r.rx_control = peek(layout.rx_control);
    r.rx_channel[0] = peek(layout.rx_channel_low);
    r.rx_channel[1] = peek(layout.rx_channel_high);
    r.rx_sa = peek(layout.rx_sa);
    r.rx_packet_number = peek(layout.rx_packet_number);
    for (uint32_t i = 0; i < 4; ++i) {
        r.tx_key[i] = peek(layout.tx_key + 4 * i);
        r.rx_key[i] = peek(layout.rx_key + 4 * i);
    }
    return r;
}

bool WirelockTransmits(const WirelockRegisters& registers) {
    // Of the two mode bits, 1 protects in clear and 2 also scrambles; 0 and 3 leave the transmit
    // side off.
    const uint32_t protection = registers.tx_control & 3;
    return protection == 1 || protection == 2;
}

bool SealWirelockFrame(const WirelockRegisters& registers, Frame& frame, uint32_t* next_packet_number) {
    if (!WirelockTransmits(registers) || frame.size() < kAddresses + 2) return false;
    const bool confidential = (registers.tx_control & 3) == 2;
    const bool with_sci = (registers.tx_control & kIncludeSci) != 0;
    // A register value of 0x01000000 is packet number 1; the next value handed back is then
    // 0x02000000.
    const uint32_t number = WireNumber(registers.tx_packet_number);
    // Taken before the tag goes in: the secure data is what follows the two addresses, with the
    // original EtherType at its start.
    const size_t secure = frame.size() - kAddresses;
    uint8_t tag[kSecTagBytes + kSciBytes] = {0x88, 0xE5};
    tag[2] = static_cast<uint8_t>((with_sci ? kTciSc : 0) | (confidential ? kTciEncrypted | kTciChanged : 0));
    // Only lengths below 48 are written: a 59-byte frame gives 47, a 60-byte frame gives 0.
    tag[3] = static_cast<uint8_t>(secure < kShortLengthLimit ? secure : 0);
    for (size_t i = 0; i < 4; ++i) tag[4 + i] = static_cast<uint8_t>(number >> (24 - 8 * i));
    if (with_sci) ChannelBytes(registers.tx_channel, tag + kSecTagBytes);
    const size_t tag_bytes = kSecTagBytes + (with_sci ? kSciBytes : 0);
    frame.insert(frame.begin() + kAddresses, tag, tag + tag_bytes);
    // The tag stays in clear because the receiver needs its packet number to unscramble the rest.
    if (confidential) Scramble(registers.tx_key, number, frame.data() + kAddresses + tag_bytes, secure);
    uint8_t icv[kIcvBytes];
    FillIcv(registers.tx_key, frame.data(), frame.size(), icv);
    frame.insert(frame.end(), icv, icv + kIcvBytes);
    *next_packet_number = WireNumber(number + 1);
    return true;
}

WirelockVerdict OpenWirelockFrame(const WirelockRegisters& registers, Frame& frame) {
    WirelockVerdict verdict;
    const uint32_t validation = (registers.rx_control >> 2) & 3;
    if (validation == 0 || frame.size() < kAddresses + 2 || frame[12] != 0x88 || frame[13] != 0xE5) return verdict;
    // From here on the frame carries a SecTAG, so an early return means dropped, no longer plain.
    verdict.receipt = WirelockReceipt::kDropped;
    if (frame.size() < kAddresses + kSecTagBytes + kIcvBytes) return verdict;
    const uint8_t tci = frame[14];
    const bool with_sci = (tci & kTciSc) != 0;
    const size_t tag_bytes = kSecTagBytes + (with_sci ? kSciBytes : 0);
    if ((tci & kTciVersion) != 0 || (with_sci && (tci & kTciEs) != 0)) return verdict;
    // Room for the tag, an EtherType and the ICV keeps the subtraction below from wrapping and the
    // SCI bytes readable.
    if (frame.size() < kAddresses + tag_bytes + 2 + kIcvBytes) return verdict;
    const size_t secure = frame.size() - kAddresses - tag_bytes - kIcvBytes;
    const size_t short_length = frame[15];
    // The length must agree with what the sealing side writes: the exact count below 48, otherwise
    // 0.
    if (short_length >= kShortLengthLimit || (short_length != 0 && short_length != secure) ||
        (short_length == 0 && secure < kShortLengthLimit)) {
        return verdict;
    }
    const bool confidential = (tci & (kTciEncrypted | kTciChanged)) == (kTciEncrypted | kTciChanged);
    uint32_t number = 0;
    for (size_t i = 0; i < 4; ++i) number = number << 8 | frame[16 + i];
    uint32_t code = 0;
    uint8_t channel[kSciBytes];
    ChannelBytes(registers.rx_channel, channel);
    const bool known_channel = !with_sci || std::memcmp(frame.data() + 20, channel, kSciBytes) == 0;
    // The tag's two association bits must equal the low bits of rx_sa, and bit 2 of rx_sa must be
    // set. A tag without an SCI counts as the known channel.
    if (!known_channel || (tci & 3) != (registers.rx_sa & 3) || (registers.rx_sa & 4) == 0) {
        code = 1;
    } else if (number < WireNumber(registers.rx_packet_number)) {
        // The register holds the lowest number still accepted: with 5 there, 4 is a replay and 5
        // passes.
        code = 2;
    } else {
        uint8_t icv[kIcvBytes];
        const size_t icv_at = frame.size() - kIcvBytes;
        FillIcv(registers.rx_key, frame.data(), icv_at, icv);
        if (std::memcmp(icv, frame.data() + icv_at, kIcvBytes) != 0) code = 3;
    }
    // A frame that did not pass is delivered only under check validation,
    // and only when its data stands in clear.
    if (code != 0 && (validation != 1 || confidential)) return verdict;
    if (code == 0 && confidential) {
        // Must run before the tag is erased, since the data's offset still counts the tag.
        Scramble(registers.rx_key, number, frame.data() + kAddresses + tag_bytes, secure);
    }
    frame.erase(frame.end() - kIcvBytes, frame.end());
    frame.erase(frame.begin() + kAddresses, frame.begin() + kAddresses + tag_bytes);
    verdict.receipt = WirelockReceipt::kOpened;
    verdict.code = code;
    if (code == 0) {
        // Only a frame that passed moves the number on; one delivered with a nonzero code leaves
        // it alone. Accepting 9 makes 10 the next lowest number, so skipped ones are refused
        // later.
        verdict.advance = true;
        verdict.next_packet_number = WireNumber(number + 1);
    }
    return verdict;
}

}  // namespace sim::ring
