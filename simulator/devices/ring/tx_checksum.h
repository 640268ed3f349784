// Transmit checksum insertion as the parts with advanced descriptors do it.
//
// A packet whose advanced context descriptor came before it asks for sums
// with its first data descriptor's word 3: bit 8 the IPv4 header checksum,
// bit 9 the layer-4 checksum. The context says where the headers are and
// what they are: word 0 bits 9-15 the MAC header length, bits 0-8 the IP
// header length; word 2 bit 10 IPv4 (else IPv6), bit 11 TCP, bit 12 SCTP
// (neither: UDP). The part writes the IPv4 header checksum over the IP
// header, the TCP or UDP checksum over the pseudo-header and the segment up
// to the frame's end (a UDP sum of 0 goes out as 0xFFFF), and an SCTP
// packet's CRC-32C over the SCTP packet (least significant byte first).
// Where the context's lengths do not fit the frame nothing is written. A
// tunnelled packet's sums are the inner frame's: its IP header starts
// `tunnel_bytes` (the outer IP header, the tunnel header and the inner MAC
// header, as the part's descriptors give them) after the MAC header.
#pragma once

#include "devices/ring/descriptor_ring.h"

namespace sim::ring {

// Whether the packet's descriptors ask for any inserted sum.
bool AsksForAdvancedChecksums(const TransmitPacket& packet);

// Writes the sums the packet asks for into `frame` (the packet's bytes as
// they leave, before any tag the device inserts).
void InsertAdvancedChecksums(const TransmitPacket& packet, Frame& frame, size_t tunnel_bytes = 0);

}  // namespace sim::ring
