// Wirelock (link-layer security with one transmit and one receive secure
// channel) as the adapters' security engines run it on the wire, shared by
// the families that carry it. A family gives only where its registers lie
// (WirelockLayout); what they mean is the same:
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
