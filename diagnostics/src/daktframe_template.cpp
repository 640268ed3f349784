// The node's test-frame template: a stack of up to eight typed header
// records, innermost first, each filled with the defaults of its type when
// appended, and the passes that settle their lengths.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "daktframe_bytes.h"
#include "vek_device.h"
#include "vek_settings.h"

using dakt_frame::EtherTypeOver;
using dakt_frame::FailedValidation;
using dakt_frame::HeaderTypeInvalid;
using dakt_frame::Host32;
using dakt_frame::PutHost16;
using dakt_frame::PutHost32;
using dakt_frame::RpcBodyFits;

namespace {


// A null node and a node without a template both come back as null, so callers need a single test.
DAKT_PACKET_TEMPLATE* TemplateOf(DAKT_ADAPTER_NODE* node) {
    return node != nullptr ? node->PacketTemplate : nullptr;
}

// Without a node or an adapter handle the mode reads as 0, so each offload bit tests as clear and
// the plain path is taken.
uint32_t OffloadMode(DAKT_ADAPTER_NODE* node) {
    return node != nullptr && node->AdapterHandle != nullptr ? VekGetOffloadMode(node->AdapterHandle) : 0;
}

// The type of the record just inside the one at `index` (0 for the first).
uint32_t InnerType(const DAKT_PACKET_TEMPLATE* packet_template, uint32_t index) {
    // Index 0 must be tested first: the subtraction is unsigned and would wrap to a slot far
    // outside the array.
    return index == 0 ? 0 : packet_template->HeaderRecords[index - 1].HeaderType;
}

// The type of the record outside the one at `index` (0 past the last).
uint32_t OuterType(const DAKT_PACKET_TEMPLATE* packet_template, uint32_t index) {
    // At the last slot, index 7 of eight, there is no outer neighbour to read, and 0 matches no
    // header type.
    return index + 1 < DAKT_HEADER_RECORD_COUNT ? packet_template->HeaderRecords[index + 1].HeaderType : 0;
}

// The IP protocol (IPv4) or next header (IPv6) that names the inner record;
// 0 for the inner types whose value the two tables set apart.
uint8_t ProtocolOver(uint32_t inner) {
    switch (inner) {
    case DAKT_HEADER_IPV4: return 4;
    case DAKT_HEADER_IPV6: return 41;
    case DAKT_HEADER_AH: return 51;
    case DAKT_HEADER_ESP: return 50;
    case DAKT_HEADER_ICMP: return 1;
    case DAKT_HEADER_TCP: return 6;
    case DAKT_HEADER_UDP: return 17;
    case DAKT_HEADER_SCTP: return 132;
    // A CTSL3 record is announced with the same number as ESP, 50.
    case DAKT_HEADER_CTSL3: return 50;
    // NVGRE lands here as well: Ipv4ProtocolFor gives it 47 itself, while the IPv6 defaults handle
    // the 0 in their own way.
    default: return 0;
    }
}

// The bytes come from the process-wide rand sequence, so the same seed and the same order of calls
// repeat them.
void RandomBytes(uint8_t* at, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) at[i] = static_cast<uint8_t>(std::rand());
}

// Destination broadcast and the station as source: the first 12 bytes of
// every link-layer header.
void PutAddresses(DAKT_ADAPTER_NODE* node, uint8_t* header) {
    std::memcpy(header, kBroadcast, 6);
    std::memcpy(header + 6, node->StationAddress, 6);
}

// An LLC and SNAP header: AA AA 03, OUI 00 00 00, protocol 0x0800.
void PutSnap(uint8_t* at) {
    at[0] = 0xAA, at[1] = 0xAA, at[2] = 0x03;
    at[3] = at[4] = at[5] = 0;
    PutHost16(at + 6, 0x0800);
}

// Transport ports by the inner record: first, over an RPC reply or call,
// over VXLAN (UDP only); other inner types leave the ports as they were.
void PutPorts(uint8_t* header, uint32_t index, uint32_t inner, uint16_t first_source, uint16_t first_destination,
              bool over_vxlan) {
    uint16_t source, destination;
    // At index 0 nothing lies inside the transport header, so the caller's own pair is used. The
    // inner type is 0 there and could not select a branch below.
    if (index == 0) {
        source = first_source;
        destination = first_destination;
    } else if (inner == DAKT_HEADER_RPC_REPLY) {
        // 2049 is the NFS port. It is the source of a reply and the destination of a call, so the
        // two directions mirror each other.
        source = 2049;
        destination = first_destination;
    } else if (inner == DAKT_HEADER_RPC_CALL) {
        source = first_source;
        destination = 2049;
    } else if (over_vxlan && inner == DAKT_HEADER_VXLAN) {
        source = 1021;
        destination = 1023;
    } else {
        // Nothing is written here, so a record taken from a cleared template keeps ports 0 and 0.
        return;
    }
    PutHost16(header, source);
    PutHost16(header + 2, destination);
}

// Fills a VLAN-tagged FCoE image in place. The bytes it does not write, such as 18 to 30, are
// expected to be zero already from the clearing of the template.
void PutFcoeDefaults(DAKT_ADAPTER_NODE* node, DAKT_HEADER_RECORD* record, uint32_t type, uint32_t frame_sequence) {
    bool long_frame = type == DAKT_HEADER_FCOE_LONG || type == DAKT_HEADER_FCOE_LONG_SOF13;
    uint8_t* header = record->Header;
    // The long form is 64 bytes larger because it carries the 64-byte block at offset 56 that the
    // short form lacks.
    record->HeaderLength = long_frame ? 128 : 64;
    PutAddresses(node, header);
    PutHost16(header + 12, 0x8100);
    PutHost16(header + 14, 1);
    PutHost16(header + 16, 0x8906);
    // The FCoE header takes 14 bytes from offset 18, after the tag and the EtherType, so its last
    // byte, the start-of-frame code, is at 18 + 13 = 31. The two SOF13 types get 13 and the other
    // two get 14.
    header[31] = type == DAKT_HEADER_FCOE_LONG || type == DAKT_HEADER_FCOE_SHORT ? 14 : 13;
    // The 24-byte Fibre Channel header begins here and runs to offset 55.
    PutHost32(header + 32, 0x06000022);
    PutHost32(header + 36, 0x00000011);
    PutHost32(header + 40, 0x00290000);
    header[44] = 0xFF;
    // This byte announces the optional header: 3 declares the 64 bytes that follow the Fibre
    // Channel header in a long frame, 0 declares none.
    header[45] = long_frame ? 3 : 0;
    // The template's frame counter starts at 1 and this field counts from 0, so the first frame
    // carries 0.
    PutHost16(header + 46, static_cast<uint16_t>(frame_sequence - 1));
    PutHost16(header + 48, 0x0250);
    PutHost16(header + 50, 0x0350);
    if (long_frame) {
        // Marks the first five and last five bytes of the 64-byte block, offsets 56 to 60 and 115
        // to 119. The bytes between them are not touched.
        for (uint32_t i : {0u, 1u, 2u, 3u, 4u, 59u, 60u, 61u, 62u, 63u}) header[56 + i] = 1;
    }
    header[124] = 0x42;
    record->Control.Fcoe.InsertCrc = 1;
    record->Control.Fcoe.FcoeLongFrame = long_frame ? 1 : 0;
}

// Sets the record type itself because _DaktAddPtpHeaderRecord calls it directly, without the
// common type assignment at the end of PutDefaults.
void PutPtpDefaults(DAKT_HEADER_RECORD* record, uint8_t message_type, uint16_t sequence_id) {
    static const uint8_t kClock[8] = {0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    uint8_t* header = record->Header;
    record->HeaderType = DAKT_HEADER_PTP;
    record->HeaderLength = 34;
    header[0] = message_type;
    // PTP version 2, whose common header is the 34 bytes set above.
    header[1] = 2;
    std::memcpy(header + 20, kClock, sizeof(kClock));
    // The source port identity is the eight clock bytes at 20 followed by this two-byte port
    // number, which puts the sequence id at 30.
    PutHost16(header + 28, 320);
    PutHost16(header + 30, sequence_id);
    record->Control.Ethernet.InsertCrc = 0;
}

// Fills the record at `index` with the defaults of `type`; false when the
// type has no default image.
bool PutDefaults(DAKT_ADAPTER_NODE* node, DAKT_PACKET_TEMPLATE* packet_template, DAKT_HEADER_RECORD* record,
                 uint32_t index, uint32_t type) {
    // The inner neighbour decides the EtherType, protocol and port fields below, so records must
    // be added from the innermost outwards. A record added later does not update the ones already
    // there.
    uint32_t inner = InnerType(packet_template, index);
    uint8_t* header = record->Header;
    switch (type) {
    case DAKT_HEADER_ETHERNET:
        record->HeaderLength = 14;
        PutAddresses(node, header);
        PutHost16(header + 12, EtherTypeOver(inner));
        record->Control.Ethernet.PadToMinimum = 1;
        break;
    case DAKT_HEADER_8023_SNAP:
        record->HeaderLength = 22;
        PutAddresses(node, header);
        // The 802.3 length field starts at 0 here, where the other link types place an EtherType.
        PutHost16(header + 12, 0);
        PutSnap(header + 14);
        break;
    case DAKT_HEADER_VLAN:
        record->HeaderLength = 18;
        PutAddresses(node, header);
        PutHost16(header + 12, 0x8100);
        PutHost16(header + 14, 1);
        PutHost16(header + 16, EtherTypeOver(inner));
        break;
    case DAKT_HEADER_VLAN_SNAP:
        record->HeaderLength = 26;
        PutAddresses(node, header);
        PutHost16(header + 12, 0x8100);
        PutHost16(header + 14, 1);
        // The 802.3 length counts what follows it, here only the 8 bytes of LLC and SNAP: 12
        // addresses + 4 tag + 2 length + 8 = 26.
        PutHost16(header + 16, 8);
        PutSnap(header + 18);
        break;
    case DAKT_HEADER_8023:
        record->HeaderLength = 14;
        PutAddresses(node, header);
        PutHost16(header + 12, 0);
        break;
    case DAKT_HEADER_FCOE_LONG:
    case DAKT_HEADER_FCOE_SHORT:
    case DAKT_HEADER_FCOE_LONG_SOF13:
    case DAKT_HEADER_FCOE_SHORT_SOF13:
        PutFcoeDefaults(node, record, type, packet_template->FrameSequenceNumber);
        break;
    case DAKT_HEADER_PTP:
        PutPtpDefaults(record, 1, 0xABCD);
        break;
    case DAKT_HEADER_IPV4: {
        record->HeaderLength = 20;
        // Version 4 with a header of five 32-bit words, 20 bytes, so no options are declared.
        PutHost16(header, 0x4500);
        // The total length covers the header alone at this point; the payload is not known when
        // the record is appended.
        PutHost16(header + 2, 20);
        PutHost16(header + 4, 0);
        PutHost16(header + 6, 0);
        // Time to live and protocol share this word: 255 in the high byte and the protocol in the
        // low one, so IPv4 over TCP gets 0xFF06.
        PutHost16(header + 8, static_cast<uint16_t>(0xFF00 | dakt_frame::Ipv4ProtocolFor(packet_template, index)));
        PutHost16(header + 10, 0);
        PutHost32(header + 12, 0xC0A80001);  // 192.168.0.1
        PutHost32(header + 16, 0xFFFFFFFF);
        // The checksum field was written as 0 above, and this flag asks for it to be filled in
        // later.
        record->Control.Ipv4.InsertChecksum = 1;
        break;
    }
    case DAKT_HEADER_IPV6: {
        // 59 means that no header follows, which fits a record with nothing inside. Over TCP the
        // value is 6, and over a type without a number it is 0 and settled by the next step.
        uint8_t next = index == 0 ? 59 : ProtocolOver(inner);
        // Over other inner types an extension header already named stays.
        if (next == 0) next = _DaktIsIpv6ExtensionHeader(header[6]) ? header[6] : 254;
        record->HeaderLength = 40;
        PutHost32(header, 0x60000000);
        PutHost16(header + 4, 6);
        header[6] = next;
        header[7] = 64;
        PutHost16(header + 8, 0x2001);
        std::memset(header + 10, 0, 14);
        std::memset(header + 24, 0xFF, 16);
        // The extension area starts out unused, so _DaktComputeHeaderLengths counts 40 bytes until
        // a caller adds extension headers and sets the flag.
        record->Control.Ipv6.ExtensionLength = 0;
        record->Control.Ipv6.ExtensionCount = 0;
        record->Control.Ipv6.HasExtensionHeaders = 0;
        break;
    }
    case DAKT_HEADER_AH:
        // 40 is provisional: _DaktComputeHeaderLengths picks 36 or 40 once the record outside this
        // one is known, which it is not while this one is being appended.
        record->HeaderLength = 40;
        // Next header: 253 when nothing is inside, otherwise the number for TCP or UDP. Over other
        // inner types the byte keeps what the image held.
        if (index == 0) header[0] = 253;
        else if (inner == DAKT_HEADER_TCP) header[0] = 6;
        else if (inner == DAKT_HEADER_UDP) header[0] = 17;
        header[1] = 7;
        PutHost16(header + 2, 0);
        PutHost32(header + 4, 1);
        PutHost32(header + 8, packet_template->FrameSequenceNumber);
        // The variable part follows the 12 fixed bytes: 8 random bytes at 12, then 16 zero bytes
        // at 20, ending at 36.
        RandomBytes(header + 12, 8);
        std::memset(header + 20, 0, 16);
        break;
    case DAKT_HEADER_ESP:
        record->HeaderLength = 16;
        // The security parameter index is 1, the sequence number follows it, and the last 8 of the
        // 16 bytes are random.
        PutHost32(header, 1);
        PutHost32(header + 4, packet_template->FrameSequenceNumber);
        RandomBytes(header + 8, 8);
        break;
    case DAKT_HEADER_TCP: {
        record->HeaderLength = 20;
        PutPorts(header, index, inner, 1021, 1022, false);
        PutHost32(header + 4, packet_template->TcpSequenceNumber);
        PutHost32(header + 8, 0);
        // A data offset of five 32-bit words, 20 bytes, with all flags clear.
        PutHost16(header + 12, 0x5000);
        PutHost16(header + 14, 0xFFFF);
        PutHost16(header + 16, 0);
        PutHost16(header + 18, 0);
        uint32_t segment = 0;
        // The offload bit forces 600 and goes ahead of the adapter's own figure. With no adapter
        // handle the bit reads as clear and the segment size stays 0.
        if ((OffloadMode(node) & DAKT_OFFLOAD_TSO_SEGMENT_600) != 0) segment = 600;
        else if (node->AdapterHandle != nullptr) VekGetTsoMss(node->AdapterHandle, &segment);
        record->Control.Tcp.MaximumSegmentSize = segment;
        record->Control.Tcp.ChecksumMode = 0;
        record->Control.Tcp.Segmentation = 0;
        break;
    }
    case DAKT_HEADER_UDP:
        record->HeaderLength = 8;
        PutPorts(header, index, inner, 1021, 1022, true);
        // The UDP length includes its own header, so an empty datagram has 8.
        PutHost16(header + 4, 8);
        PutHost16(header + 6, 0);
        record->Control.Udp.InsertChecksum = 1;
        break;
    case DAKT_HEADER_SCTP:
        record->HeaderLength = 12;
        // The port pair is the reverse of the one TCP and UDP start with: 1022 to 1021.
        PutPorts(header, index, inner, 1022, 1021, false);
        // The verification tag is random; the CRC word after it stays 0 and InsertCrc asks for it
        // to be filled in.
        RandomBytes(header + 4, 4);
        PutHost32(header + 8, 0);
        record->Control.Sctp.PadToMinimum = 0;
        record->Control.Sctp.InsertCrc = 1;
        // _DaktComputeHeaderLengths takes the length from TotalChunkLength, so chunks, count and
        // total have to return to zero together.
        std::memset(record->Control.Sctp.Chunks, 0, sizeof(record->Control.Sctp.Chunks));
        record->Control.Sctp.ChunkCount = 0;
        record->Control.Sctp.TotalChunkLength = 0;
        break;
    case DAKT_HEADER_RPC_CALL: {
        static const uint32_t kWords[5] = {0, 2, 100963, 4, 38};
        // The whole image is cleared first, so the variable blocks start out empty whatever the
        // slot held before.
        std::memset(header, 0, DAKT_HEADER_IMAGE_SIZE);
        for (uint32_t i = 0; i < 5; ++i) PutHost32(header + 4 * i, kWords[i]);
        // This agrees with the length pass for empty blocks: 28 fixed bytes plus 24 after them.
        // Under a TCP record that pass arrives at 56.
        record->HeaderLength = 52;
        break;
    }
    case DAKT_HEADER_RPC_REPLY:
        std::memset(header, 0, DAKT_HEADER_IMAGE_SIZE);
        PutHost32(header + 4, 1);
        // For an empty verifier the length pass gives the same figure, 20 + 12 = 32.
        record->HeaderLength = 32;
        break;
    case DAKT_HEADER_SIA:
    case DAKT_HEADER_CTSL2:
    case DAKT_HEADER_CTSL3:
        // The type is set before the helper runs, so the helper gets a record that already counts
        // as part of the stack.
        record->HeaderType = type;
        if (type == DAKT_HEADER_SIA) _DaktAddSiaHeaderRecord(node, record, index);
        else if (type == DAKT_HEADER_CTSL2) _DaktAddCtsl2HeaderRecord(node, record, index);
        else _DaktAddCtsl3HeaderRecord(node, record, index);
        break;
    case DAKT_HEADER_NVGRE:
        record->HeaderLength = 8;
        // The GRE flag word has only the key bit set, and 0x6558 announces a bridged Ethernet
        // frame. The 24-bit subnet id is 1 and the flow id 0.
        PutHost16(header, 0x2000);
        PutHost16(header + 2, 0x6558);
        header[4] = 0, header[5] = 0, header[6] = 1, header[7] = 0;
        break;
    case DAKT_HEADER_VXLAN:
        record->HeaderLength = 8;
        // This flag marks the network identifier as valid; the identifier takes the three bytes
        // from offset 4 and is 1.
        header[0] = 0x08;
        header[1] = header[2] = header[3] = 0;
        header[4] = 0, header[5] = 0, header[6] = 1, header[7] = 0;
        break;
    default:
        // Returning before the common assignment leaves the record's type as it was, so an unknown
        // type does not lengthen the stack.
        return false;
    }
    record->HeaderType = type;
    return true;
}

// The RPC header before its argument or result area, or 0 for a record whose
// variable blocks do not fit their places in the image.
uint32_t RpcFixedLength(uint32_t type, const DAKT_HEADER_RECORD* record) {
    if (type == DAKT_HEADER_RPC_CALL) {
        uint32_t credential = Host32(record->Header + DAKT_RPC_CALL_CREDENTIAL);
        uint32_t verifier = Host32(record->Header + DAKT_RPC_CALL_VERIFIER);
        // Both lengths come out of the image and may hold anything, so they are checked before
        // they enter the sum. 0 is free to mean refusal because an accepted call has at least 28
        // bytes.
        if (!RpcBodyFits(credential) || !RpcBodyFits(verifier)) return 0;
        return 28 + credential + verifier + credential % 4 + verifier % 4;
    }
    if (type == DAKT_HEADER_RPC_REPLY) {
        uint32_t verifier = Host32(record->Header + DAKT_RPC_REPLY_VERIFIER);
        if (!RpcBodyFits(verifier)) return 0;
        return 20 + verifier + 2 * (verifier % 4);
    }
    return 0;
}

// Zeroes a record. Past the IPv6 view's extension area, the control area
// is the SCTP chunk area, which only _DaktAddSctpChunk writes, into an SCTP
// record, counting each chunk: any other record that never took a chunk has
// zeros there already, and only its image, its small control fields and its
// extension area are cleared (the chunk area would be 64 KiB of every
// record of every frame).
void ClearRecord(DAKT_HEADER_RECORD* record) {
    auto& sctp = record->Control.Sctp;
    // The counters are tested as well as the type, so a record that took chunks and was then given
    // another type still has its chunk area cleared.
    if (record->HeaderType == DAKT_HEADER_SCTP || sctp.ChunkCount != 0 || sctp.TotalChunkLength != 0) {
        std::memset(record, 0, sizeof(*record));
        return;
    }
    auto* bytes = reinterpret_cast<uint8_t*>(record);
    // The control views overlap, so the chunk area starts inside the range the IPv6 view covers.
    // These offsets cut out only the part of it that lies beyond every other view.
    constexpr size_t kChunkArea = offsetof(DAKT_HEADER_RECORD, Control.Sctp.Chunks);
    constexpr size_t kChunkAreaEnd = kChunkArea + sizeof(sctp.Chunks);
    constexpr size_t kViewsEnd = offsetof(DAKT_HEADER_RECORD, Control) + sizeof(record->Control.Ipv6);
    static_assert(sizeof(record->Control.Tag) < sizeof(record->Control.Ipv6) &&
                      sizeof(record->Control.Tcp) < sizeof(record->Control.Ipv6) &&
                      sizeof(record->Control.Fcoe) < sizeof(record->Control.Ipv6),
                  "the control views other than SCTP's end within the IPv6 view");
    static_assert(kChunkArea < kViewsEnd && kViewsEnd < kChunkAreaEnd, "the IPv6 view ends inside the chunk area");
    // The bytes from the end of the IPv6 view to the end of the chunk area are skipped. That holds
    // only while nothing but SCTP writes there; a new, larger control view would need this range
    // widened.
    std::memset(bytes, 0, kViewsEnd);
    std::memset(bytes + kChunkAreaEnd, 0, sizeof(*record) - kChunkAreaEnd);
}

// Gives the padded size alone: options of 5 bytes count as 8.
uint32_t OptionTotal(const uint8_t* options) {
    uint32_t length = 0, padding = 0;
    return _DaktGetOptionLength(options, &length, &padding);
}

}  // namespace

// 253 stands for a protocol that cannot be named: no template, nothing inside, an index out of
// range, or an inner type without a number. NVGRE is set here to 47, the number of GRE.
uint8_t dakt_frame::Ipv4ProtocolFor(const DAKT_PACKET_TEMPLATE* packet_template, uint32_t index) {
    if (packet_template == nullptr || index == 0 || index >= DAKT_HEADER_RECORD_COUNT) return 253;
    uint32_t inner = InnerType(packet_template, index);
    uint8_t protocol = inner == DAKT_HEADER_NVGRE ? 47 : ProtocolOver(inner);
    return protocol != 0 ? protocol : 253;
}

// The source text the template's allocation record carries, the frame
// builder's.
constexpr const char kTemplateSource[] = "./src/daktpacket.c";

extern "C" {

VEK_STATUS _DaktAllocatePacketTemplate(DAKT_ADAPTER_NODE* node) {
    // A missing node counts as nothing to do, not as an error.
    if (node == nullptr) return VEK_SUCCESS;
    // A second allocation replaces the node's template instead of leaking it.
    _VekFreeMemory(node->PacketTemplate, kTemplateSource, __LINE__);
    node->PacketTemplate = static_cast<DAKT_PACKET_TEMPLATE*>(
        _VekAllocateMemory(sizeof(DAKT_PACKET_TEMPLATE), kTemplateSource, __LINE__));
    // The node's pointer is null at this point, the old template having been freed, so later calls
    // find no template instead of a stale one.
    if (node->PacketTemplate == nullptr) return VEK_NOT_ENOUGH_SPACE;
    // Zero types make the stack empty, and ClearRecord depends on the chunk areas starting out as
    // zero.
    std::memset(node->PacketTemplate, 0, sizeof(DAKT_PACKET_TEMPLATE));
    node->PacketTemplate->TcpSequenceNumber = 0;
    node->PacketTemplate->FrameSequenceNumber = 1;
    node->PacketTemplate->HeadersAsGiven = 0;
    return VEK_SUCCESS;
}

// Only the header records are cleared. The sequence numbers and HeadersAsGiven carry over from
// frame to frame.
VEK_STATUS _DaktClearPacketTemplate(DAKT_ADAPTER_NODE* node) {
    DAKT_PACKET_TEMPLATE* packet_template = TemplateOf(node);
    if (packet_template == nullptr) return VEK_SUCCESS;
    // A record is large (its SCTP chunk area alone is 64 KiB) and frames are
    // built one after another from a cleared template, so only the records
    // that can hold anything are cleared: up to the last typed one and the
    // one after it. Records are filled only by adding them after the last,
    // so every record past that is still zero from the previous clear.
    uint32_t used = 0;
    // The scan covers all the slots and does not stop at the first empty one, so a typed record
    // beyond a gap is still found.
    for (uint32_t i = 0; i < DAKT_HEADER_RECORD_COUNT; ++i) {
        if (packet_template->HeaderRecords[i].HeaderType != 0) used = i + 1;
    }
    // With three typed records four are cleared. The extra one matters because
    // _DaktAddHeaderRecord can hand out a slot whose type stayed 0, and its caller may have
    // written to it. With all eight in use there is no extra one.
    const uint32_t dirty = used < DAKT_HEADER_RECORD_COUNT ? used + 1 : DAKT_HEADER_RECORD_COUNT;
    for (uint32_t i = 0; i < dirty; ++i) ClearRecord(&packet_template->HeaderRecords[i]);
    return VEK_SUCCESS;
}

// The stack ends at the first record of type 0, so the count is also the index of the next free
// slot. Setting a type to 0 in the middle hides the records outside it.
uint32_t _DaktGetHeaderRecordCount(const DAKT_PACKET_TEMPLATE* packet_template) {
    if (packet_template == nullptr) return 0;
    uint32_t count = 0;
    while (count < DAKT_HEADER_RECORD_COUNT && packet_template->HeaderRecords[count].HeaderType != 0) ++count;
    return count;
}

// Returns null only when there is no template or all eight slots are taken. The pointer leads into
// the template, so it lasts no longer than the template does and its contents go at the next
// clear.
DAKT_HEADER_RECORD* _DaktAddHeaderRecord(DAKT_ADAPTER_NODE* node, uint32_t header_type) {
    DAKT_PACKET_TEMPLATE* packet_template = TemplateOf(node);
    if (packet_template == nullptr) return nullptr;
    uint32_t index = _DaktGetHeaderRecordCount(packet_template);
    if (index >= DAKT_HEADER_RECORD_COUNT) return nullptr;
    DAKT_HEADER_RECORD* record = &packet_template->HeaderRecords[index];
    // The result is not passed on: for a type without defaults the caller gets the slot with its
    // type still 0, and the next addition uses the same slot unless the caller sets a type.
    PutDefaults(node, packet_template, record, index, header_type);
    return record;
}

// Appends like _DaktAddHeaderRecord, but with the caller's message type and sequence id in place
// of the defaults 1 and 0xABCD.
DAKT_HEADER_RECORD* _DaktAddPtpHeaderRecord(DAKT_ADAPTER_NODE* node, uint8_t message_type, uint16_t sequence_id) {
    DAKT_PACKET_TEMPLATE* packet_template = TemplateOf(node);
    if (packet_template == nullptr) return nullptr;
    uint32_t index = _DaktGetHeaderRecordCount(packet_template);
    if (index >= DAKT_HEADER_RECORD_COUNT) return nullptr;
    DAKT_HEADER_RECORD* record = &packet_template->HeaderRecords[index];
    PutPtpDefaults(record, message_type, sequence_id);
    return record;
}

uint32_t _DaktGetHeaderLength(DAKT_ADAPTER_NODE* node, uint32_t packet_type) {
    DAKT_PACKET_TEMPLATE* packet_template = TemplateOf(node);
    // Header records, when there are any, take precedence over the packet type. A null template
    // counts as empty and goes on to the table.
    if (_DaktGetHeaderRecordCount(packet_template) != 0) {
        uint32_t total = 0;
        // The sum's status is not looked at, so the result is whatever was added up even if a
        // record was refused.
        _DaktSumHeaderLengths(node, &total);
        return total;
    }
    // The stack is empty here, yet the first slot can still carry a length without a type. The
    // entries below that end in this term add it to their fixed part.
    uint32_t first = packet_template != nullptr ? packet_template->HeaderRecords[0].HeaderLength : 0;
    // These numbers describe whole packets and are not the record types of the other passes: 37
    // gives 42 here, while a record of type 37 measures 8 in _DaktComputeHeaderLengths.
    switch (packet_type) {
    case 1: case 3: case 29: return 14;
    case 2: return 48;
    case 4: return 22;
    case 5: return 74;
    case 6: case 32: case 36: return 54;
    case 7: case 12: case 24: case 38: return 62;
    case 8: case 37: return 42;
    case 9: return 50;
    case 10: case 22: return 128;
    case 11: case 23: return 64;
    case 13: case 18: return 104;
    case 14: return 92;
    case 15: return 96;
    case 16: return 112;
    case 17: return 100;
    case 19: case 21: return 40 + first;
    case 20: return 54 + first;
    case 48: case 51: return 28 + first;
    case 50: return 42 + first;
    case 25: return 18;
    case 26: return 26;
    default: return 0;
    }
}

// Recomputes each record's length from its contents, stores it in the record and adds it to the
// caller's total, which is not reset here and must start at 0. A refusal stops the walk, leaving
// the records before it settled and already counted.
VEK_STATUS _DaktComputeHeaderLengths(DAKT_ADAPTER_NODE* node, uint32_t* total) {
    DAKT_PACKET_TEMPLATE* packet_template = TemplateOf(node);
    if (packet_template == nullptr || total == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t count = _DaktGetHeaderRecordCount(packet_template);
    // With either of these tag modes on, IPv4 options and IPv6 extension headers are left out of
    // the lengths.
    bool tagged = (OffloadMode(node) & (DAKT_OFFLOAD_CTSL3_TAG | DAKT_OFFLOAD_SIA_TAG)) != 0;
    for (uint32_t index = 0; index < count; ++index) {
        DAKT_HEADER_RECORD* record = &packet_template->HeaderRecords[index];
        uint32_t length;
        switch (record->HeaderType) {
        case 1: case 3: case 29: length = 14; break;
        case 4: length = 22; break;
        case 25: length = 18; break;
        case 26: length = 26; break;
        case 27: length = 34; break;
        case 10: case 22: length = 128; break;
        case 11: case 23: length = 64; break;
        case 34: length = 16; break;
        case 37: case 53: case 54: length = 8; break;
        case DAKT_HEADER_IPV4:
            // Five option bytes, terminator included, are padded to 8, which gives 28. In a tag
            // mode the length is 20 whatever the option area holds.
            length = 20 + (tagged ? 0 : OptionTotal(record->Header + 20));
            break;
        case DAKT_HEADER_IPV6:
            length = 40;
            if (record->Control.Ipv6.HasExtensionHeaders == 1 && !tagged) {
                // The extension headers are copied from their area after the
                // fixed header: a length past the area is refused.
                if (record->Control.Ipv6.ExtensionLength > DAKT_IPV6_EXTENSION_AREA) return FailedValidation();
                length += record->Control.Ipv6.ExtensionLength;
            }
            break;
        case DAKT_HEADER_AH: {
            uint32_t outer = OuterType(packet_template, index);
            // The authentication header's length byte counts 32-bit words less two: 36 / 4 - 2 = 7
            // under IPv4 and 40 / 4 - 2 = 8 under IPv6, where it must fill a multiple of 8 bytes.
            // Under another outer type the length is 40 and the byte stays as it is.
            length = outer == DAKT_HEADER_IPV4 ? 36 : 40;
            if (outer == DAKT_HEADER_IPV4) record->Header[1] = 7;
            else if (outer == DAKT_HEADER_IPV6) record->Header[1] = 8;
            break;
        }
        case DAKT_HEADER_TCP: length = 20 + OptionTotal(record->Header + 20); break;
        case DAKT_HEADER_SCTP:
            // The chunks travel in the frame's 16,384-byte buffer.
            length = 12u + record->Control.Sctp.TotalChunkLength;
            // The limit includes the 12-byte SCTP header, so the chunks may take up to 12 bytes
            // less than the buffer.
            if (length > DAKT_FRAME_BUFFER_SIZE) return FailedValidation();
            break;
        case DAKT_HEADER_RPC_CALL:
        case DAKT_HEADER_RPC_REPLY: {
            uint32_t fixed = _DaktGetRpcHeaderLength(node, record->HeaderType, record, index);
            // A length of 0 means that a variable block does not fit or that the record sits in
            // the last slot, index 7.
            if (fixed == 0) return FailedValidation();
            // The argument or result area behind the fixed part adds 24 bytes to a call and 12 to
            // a reply.
            length = fixed + (record->HeaderType == DAKT_HEADER_RPC_CALL ? 24 : 12);
            break;
        }
        case DAKT_HEADER_SIA: length = _DaktGetSwitchTagLength(node, DAKT_OFFLOAD_SIA_TAG); break;
        case DAKT_HEADER_CTSL2: length = _DaktGetSwitchTagLength(node, DAKT_OFFLOAD_CTSL2_TAG); break;
        case DAKT_HEADER_CTSL3: length = _DaktGetSwitchTagLength(node, DAKT_OFFLOAD_CTSL3_TAG); break;
        // The two refusals from here on add the record's stored length to the total but do not
        // recompute it.
        case DAKT_HEADER_8023_LLC:
            *total += record->HeaderLength;
            return VEK_NOT_IMPLEMENTED;
        default:
            *total += record->HeaderLength;
            return HeaderTypeInvalid();
        }
        record->HeaderLength = length;
        *total += length;
    }
    return VEK_SUCCESS;
}

// Adds up the lengths mostly as stored and changes no record. Unlike _DaktComputeHeaderLengths it
// goes on past a refused record and returns the first failure at the end.
VEK_STATUS _DaktSumHeaderLengths(DAKT_ADAPTER_NODE* node, uint32_t* total) {
    DAKT_PACKET_TEMPLATE* packet_template = TemplateOf(node);
    if (packet_template == nullptr || total == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t count = _DaktGetHeaderRecordCount(packet_template);
    VEK_STATUS status = VEK_SUCCESS;
    for (uint32_t index = 0; index < count; ++index) {
        const DAKT_HEADER_RECORD* record = &packet_template->HeaderRecords[index];
        switch (record->HeaderType) {
        case 3: case 4: case 25: case 26: case 27: case 29: case 31: case 32: case 33:
        case 36: case 37: case 41: case 42: case 43: case 53: case 54:
            *total += record->HeaderLength;
            break;
        case 10: case 22: *total = 128; break;
        case 11: case 23: *total += 64; break;
        // Six bytes are added to the stored length, so a record of 16 counts as 22 here but as 16
        // in the computing pass.
        case 34: *total += record->HeaderLength + 6; break;
        case 38: *total = 12u + record->Control.Sctp.TotalChunkLength; break;
        case 39: case 40: {
            uint32_t fixed = _DaktGetRpcHeaderLength(node, record->HeaderType, record, index);
            if (fixed == 0) {
                // A refused RPC record adds nothing to the total, and an earlier failure is kept.
                if (status == VEK_SUCCESS) status = FailedValidation();
                break;
            }
            *total += fixed + (record->HeaderType == DAKT_HEADER_RPC_CALL ? 24 : 12);
            break;
        }
        default:
            // One unknown record is enough to refuse the stack; the status
            // stays a status however many there are.
            if (status == VEK_SUCCESS) status = HeaderTypeInvalid();
            break;
        }
    }
    return status;
}

uint8_t _DaktHasSctpRecord(const DAKT_PACKET_TEMPLATE* packet_template) {
    uint32_t count = _DaktGetHeaderRecordCount(packet_template);
    for (uint32_t i = 0; i < count; ++i) {
        if (packet_template->HeaderRecords[i].HeaderType == DAKT_HEADER_SCTP) return 1;
    }
    return 0;
}

// The search runs outwards, so with two tunnels the inner one is reported. The type is written
// only on a hit, so a caller must not read it after a 0.
uint8_t _DaktFindTunnelRecord(const DAKT_PACKET_TEMPLATE* packet_template, uint32_t count, uint32_t* type) {
    if (packet_template == nullptr) return 0;
    // The caller's count limits the search to the inner part of the stack, and the second test
    // keeps a count above eight inside the array.
    for (uint32_t i = 0; i < count && i < DAKT_HEADER_RECORD_COUNT; ++i) {
        uint32_t found = packet_template->HeaderRecords[i].HeaderType;
        if (found == DAKT_HEADER_NVGRE || found == DAKT_HEADER_VXLAN) {
            if (type != nullptr) *type = found;
            return 1;
        }
    }
    return 0;
}

uint8_t _DaktHasEspRecord(const DAKT_PACKET_TEMPLATE* packet_template, uint32_t count) {
    if (packet_template == nullptr) return 0;
    for (uint32_t i = 0; i < count && i < DAKT_HEADER_RECORD_COUNT; ++i) {
        if (packet_template->HeaderRecords[i].HeaderType == DAKT_HEADER_ESP) return 1;
    }
    return 0;
}

uint32_t _DaktGetRpcHeaderLength(DAKT_ADAPTER_NODE* node, uint32_t header_type, const DAKT_HEADER_RECORD* record,
                                 uint32_t index) {
    DAKT_PACKET_TEMPLATE* packet_template = TemplateOf(node);
    // Index 7 is refused because an RPC header needs a record outside it to travel in.
    if (packet_template == nullptr || record == nullptr || index > 6) return 0;
    uint32_t fixed = RpcFixedLength(header_type, record);
    // Refusal has to leave before the TCP addition below, or it would come back as 4 and pass for
    // a length.
    if (fixed == 0) return 0;
    // Over TCP each RPC message is preceded by a 4-byte record mark, so an empty call comes to 28
    // + 4 = 32.
    return fixed + (OuterType(packet_template, index) == DAKT_HEADER_TCP ? 4 : 0);
}

// The options are read as a string that ends at the first zero byte. A null pointer or a leading
// zero means none and gives 0 for all the results; either output pointer may be null.
uint32_t _DaktGetOptionLength(const uint8_t* options, uint32_t* length, uint32_t* padding) {
    uint32_t used = 0;
    if (options != nullptr && options[0] != 0) {
        // The terminator counts; a string without one within the option
        // space of a 60-byte header counts as filling it.
        while (used < DAKT_OPTION_MAXIMUM && options[used] != 0) ++used;
        if (used < DAKT_OPTION_MAXIMUM) ++used;
    }
    // The outer remainder turns a padding of 4 into 0: 5 bytes used need 3 more, while 8 need
    // none.
    uint32_t pad = (4 - used % 4) % 4;
    if (length != nullptr) *length = used;
    if (padding != nullptr) *padding = pad;
    return used + pad;
}

}  // extern "C"
