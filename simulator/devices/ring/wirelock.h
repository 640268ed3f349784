// Wirelock (link-layer security with one transmit and one receive secure
// channel) as the adapters' security engines run it on the wire, shared by
// the families that carry it. A family gives only where its registers lie
// (WirelockLayout); what they mean is the same:
//
// Transmit control: bits 1:0 the protection (1 integrity, 2 integrity and
// confidentiality; 0 and 3 leave frames as they are), bit 5 include the SCI.
// Transmit channel (two words): the station address, bytes 0-3 in the first
// word (byte 0 lowest), bytes 4-5 in bits 15:0 of the second, the port in
// its bits 31:16. Transmit packet number: the next frame's packet number,
// its bytes in the order they stand in the SecTAG (byte 0 of the register
// first); the engine moves it on by one for each frame it protects.
// Transmit key: four words. Frames go out under association number 0.
//
// Receive control: bits 3:2 the validation (0 off: frames pass as they
// came; 1 check; 2 and 3 strict). Receive channel: as the transmit one.
// Receive SA: bits 1:0 the association number, bit 2 valid. Receive packet
// number: the lowest packet number still accepted, in the transmit
// register's byte order; each accepted frame moves it past its own. Receive
// key: four words.
//
// A protected frame on the wire (802.1AE): destination and source address;
// the SecTAG: EtherType 0x88E5, the TCI/AN byte (bit 7 version 0, bit 6 ES,
// bit 5 SC, bit 4 SCB, bit 3 E, bit 2 C, bits 1:0 AN), the short length (the
// secure data's length when below 48, else 0), the packet number (4 bytes,
// most significant first) and, with SC, the 8-byte SCI (the channel's
// address bytes, then its port, most significant byte first); the secure
// data (the frame from its EtherType on, scrambled under the key when E and
// C are set); the 16-byte ICV over everything before it (ring::FillIcv with
// the key). The engine does no cryptography: the scrambling is a keystream
// of the key and the packet number, enough that a frame the receive side did
// not open does not read as the one sent.
//
// Receive: with validation on, a frame with EtherType 0x88E5 is judged. A
// SecTAG that cannot be (version 1, ES with SC, a short length of 48 or more
// or other than the secure data's, a frame too short for tag and ICV) drops
// the frame. Otherwise the result code: 1 when the SCI (with SC) is not the
// receive channel's, the AN not the receive SA's or the SA not valid; 2 when
// the packet number is below the lowest accepted; 3 when the ICV is not the
// receive key's; else 0. Code 0 opens the frame (SecTAG and ICV taken out,
// the data unscrambled). Strict validation drops a frame with any other
// code; check validation delivers a frame that was only integrity-protected
// with its SecTAG and ICV taken out and its code, and drops the rest. A frame
// without the EtherType passes as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "devices/ring/descriptor_ring.h"

namespace sim::ring {

inline constexpr size_t kSecTagBytes = 8;  // without the SCI
inline constexpr size_t kSciBytes = 8;

// Where a family keeps the Wirelock registers.
struct WirelockLayout {
    uint32_t tx_control;
    uint32_t tx_channel;        // and the next word
    uint32_t tx_packet_number;
    uint32_t tx_key;            // four words
    uint32_t rx_control;
    uint32_t rx_channel_low;
    uint32_t rx_channel_high;
    uint32_t rx_sa;
    uint32_t rx_packet_number;
    uint32_t rx_key;            // four words
};

// The registers' values as the engine reads them.
struct WirelockRegisters {
    uint32_t tx_control = 0;
    uint32_t tx_channel[2] = {};
    uint32_t tx_packet_number = 0;
    uint32_t tx_key[4] = {};
    uint32_t rx_control = 0;
    uint32_t rx_channel[2] = {};
    uint32_t rx_sa = 0;
    uint32_t rx_packet_number = 0;
    uint32_t rx_key[4] = {};
};

WirelockRegisters ReadWirelock(const WirelockLayout& layout, const std::function<uint32_t(uint32_t)>& peek);

// Whether the transmit side protects frames.
bool WirelockTransmits(const WirelockRegisters& registers);

// Protects a frame leaving with the transmit channel's settings; answers
// the transmit packet number register's next value, or nothing (the frame
// unchanged) when the transmit side is off or the frame has no EtherType.
bool SealWirelockFrame(const WirelockRegisters& registers, Frame& frame, uint32_t* next_packet_number);

enum class WirelockReceipt {
    kPlain,    // not judged: passes as it came
    kOpened,   // SecTAG and ICV taken out; `code` says the result
    kDropped,  // the frame goes no further
};

struct WirelockVerdict {
    WirelockReceipt receipt = WirelockReceipt::kPlain;
    uint32_t code = 0;                    // 0 good, 1 no SA, 2 replayed, 3 ICV wrong
    bool advance = false;                 // the receive packet number moves on:
    uint32_t next_packet_number = 0;      // its next value
};

WirelockVerdict OpenWirelockFrame(const WirelockRegisters& registers, Frame& frame);

}  // namespace sim::ring
