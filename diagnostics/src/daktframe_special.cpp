// Frames shaped for one feature test each: SCTP chunks in the template's
// SCTP record, IPv6 extension headers, FCoE frames with their FC CRC,
// flow-control frames, offload and IPsec frames, and the segments a TSO
// engine would cut.
#include <cstdlib>
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "daktframe_bytes.h"
#include "vek_device.h"

using dakt_frame::Big16;
using dakt_frame::Big32;
using dakt_frame::FoldCarries;
using dakt_frame::OnesComplementSum;
using dakt_frame::PutBig16;
using dakt_frame::PutBig32;
using dakt_frame::PutHost16;

namespace {


// Record 0 is the innermost header and higher indexes lie further out, so the search runs from the
// inside outwards. The result points into the template itself, so writes through it change the
// template; null means there is no SCTP record.
DAKT_HEADER_RECORD* FirstSctpRecord(DAKT_PACKET_TEMPLATE* packet_template) {
    uint32_t count = _DaktGetHeaderRecordCount(packet_template);
    for (uint32_t i = 0; i < count; ++i) {
        if (packet_template->HeaderRecords[i].HeaderType == DAKT_HEADER_SCTP) return &packet_template->HeaderRecords[i];
    }
    return nullptr;
}

// Kinds 0 to 14 are already the chunk type numbers, while 15 and 16 stand for types outside that
// run. For example, kind 11 gives 11, kind 15 gives 132 and kind 17 or above gives 255.
uint8_t SctpChunkType(uint32_t kind) {
    if (kind <= 14) return static_cast<uint8_t>(kind);
    if (kind == 15) return 132;
    if (kind == 16) return 254;
    return 255;
}

// Where the next chunk of the template's first SCTP record goes: its
// offset in the chunk area, the room left there and the bytes to write.
struct ChunkPlace {
    // Points into the node's template and is set only after NextChunkPlace has returned true.
    DAKT_HEADER_RECORD* record = nullptr;
    uint32_t at = 0;
    // Zero when the area is used up, so callers compare their whole padded chunk length with it
    // before they write a byte.
    uint32_t room = 0;
    uint8_t* chunk = nullptr;
};

// Only finds the place and changes nothing in the template; CountChunk commits the chunk once it
// is written. A true result means that an SCTP record exists, not that there is room left.
bool NextChunkPlace(DAKT_ADAPTER_NODE* node, ChunkPlace* place) {
    if (node == nullptr || node->PacketTemplate == nullptr) return false;
    place->record = FirstSctpRecord(node->PacketTemplate);
    if (place->record == nullptr) return false;
    auto& sctp = place->record->Control.Sctp;
    // A count of zero means an empty area whatever TotalChunkLength holds, so the first chunk
    // starts at offset 0.
    place->at = sctp.ChunkCount == 0 ? 0 : sctp.TotalChunkLength;
    // The comparison comes first because the subtraction is unsigned: an offset past the end would
    // otherwise wrap to a huge room.
    place->room = place->at < DAKT_SCTP_CHUNK_AREA ? DAKT_SCTP_CHUNK_AREA - place->at : 0;
    place->chunk = sctp.Chunks + place->at;
    return true;
}

// Counts a chunk written at its place.
void CountChunk(const ChunkPlace& place, uint32_t chunk_length) {
    auto& sctp = place.record->Control.Sctp;
    sctp.ChunkCount = static_cast<uint8_t>(sctp.ChunkCount + 1);
    // The total is built from the offset taken earlier, not from the current total, so each chunk
    // needs a fresh ChunkPlace. Reusing one would count the second chunk over the first.
    sctp.TotalChunkLength = static_cast<uint16_t>(place.at + chunk_length);
    // Code that finds headers by adding up HeaderLength relies on the chunks being counted as part
    // of the SCTP header.
    place.record->HeaderLength += chunk_length;
}

// Adds `amount` to the big-endian number of `width` bytes at `at`.
void AddBig(uint8_t* at, uint32_t width, uint64_t amount) {
    // Works from the last byte up and stops early once no amount or carry is left. Adding 1 to the
    // bytes 00 FF leaves 00 in the last byte and carries 1 into the first, giving 01 00. A carry
    // out of the first byte is dropped, so the number wraps at its width.
    for (uint32_t i = width; i-- > 0 && amount != 0;) {
        uint64_t sum = at[i] + (amount & 0xFFu);
        at[i] = static_cast<uint8_t>(sum);
        amount = (amount >> 8) + (sum >> 8);
    }
}

// Maps a kind to its IPv6 next-header number: hop-by-hop, destination options, routing, AH, ESP
// and fragment. An unknown kind also gives 0, which is the hop-by-hop number, so the caller must
// reject kinds above 5 first.
uint8_t ExtensionValue(uint32_t kind) {
    static const uint8_t kValues[6] = {0, 60, 43, 51, 50, 44};
    return kind < 6 ? kValues[kind] : 0;
}

// The fixed IPv4 values of offload frames: don't fragment, 192.68.0.1 to
// 192.68.0.2.
void PutOffloadAddresses(DAKT_HEADER_RECORD* ipv4) {
    // Template headers hold their fields in host order and are swapped when a frame is made, hence
    // PutHost here where code that edits a finished frame uses PutBig.
    PutHost16(ipv4->Header + 6, 0x4000);
    dakt_frame::PutHost32(ipv4->Header + 12, 0xC0440001u);
    dakt_frame::PutHost32(ipv4->Header + 16, 0xC0440002u);
}

// Zeroes the CRC field of the stack's SCTP header, record 0, whose header
// starts after every record outside it.
void ZeroInnerSctpCrc(DAKT_PACKET_TEMPLATE* packet_template, uint8_t* frame, uint32_t length) {
    DAKT_HEADER_RECORD& sctp = packet_template->HeaderRecords[0];
    if (sctp.HeaderType != DAKT_HEADER_SCTP) return;
    uint32_t at = 0;
    // Starts at 1 because record 0 is the header being looked for, and stops at the first unused
    // record. The sum of the outer lengths is the offset of the SCTP header in the frame.
    for (uint32_t i = 1; i < DAKT_HEADER_RECORD_COUNT && packet_template->HeaderRecords[i].HeaderType != 0; ++i) {
        at += packet_template->HeaderRecords[i].HeaderLength;
    }
    // The 12 bytes are the SCTP common header with its CRC at offset 8; a frame that ends before
    // them is left as it is.
    if (at + 12 > length) return;
    std::memset(frame + at + 8, 0, 4);
    // The record is cleared along with the frame so that the template still matches the bytes that
    // go out.
    std::memset(sctp.Header + 8, 0, 4);
}

// Appends the offload stack of `type` (a TCP, UDP or SCTP packet type);
// false when an append is refused.
bool AppendOffloadStack(DAKT_ADAPTER_NODE* node, const DAKT_TXRX_PARAMETERS* parameters, uint32_t type, uint32_t mode) {
    const DAKT_CUSTOM_PROTOCOL_INFO custom = dakt_frame::CustomOf(parameters);
    const bool apply = custom.UseDefaultHeaderValues == 0;
    // The six tunnel types come in two runs of three: 13 to 15 use NVGRE and 16 to 18 use VXLAN,
    // each run in the order TCP, UDP, SCTP inside.
    const bool tunnel = type == 13 || type == 14 || type == 15 || type == 16 || type == 17 || type == 18;
    const bool vxlan = type == 16 || type == 17 || type == 18;
    bool ok = true;
    // Appends one record outside those already there, so calls must run from the innermost header
    // to the outermost. The first refusal clears ok, and later calls then return null without
    // touching the template. Callers can therefore ignore single results and rely on the final ok.
    auto add = [&](uint32_t header_type, bool outer_vlan = false, bool carrier = false) -> DAKT_HEADER_RECORD* {
        DAKT_HEADER_RECORD* record = ok ? _DaktAddHeaderRecord(node, header_type) : nullptr;
        if (record == nullptr) {
            ok = false;
            return nullptr;
        }
        // The UDP header that carries VXLAN keeps its tunnel port: another
        // destination port takes the frame out of the tunnel the adapter
        // was given.
        if (apply && !carrier) dakt_frame::ApplyCustomValues(record, custom, outer_vlan);
        // Runs after the custom values, so the station's own address replaces a custom destination
        // in Ethernet and VLAN headers. The other link headers keep what they were given.
        if (header_type == DAKT_HEADER_ETHERNET || header_type == DAKT_HEADER_VLAN) {
            std::memcpy(record->Header, node->StationAddress, 6);
        }
        return record;
    };
    const bool is_tcp = type == 6 || type == 7 || type == 13 || type == 16 || type == 19 || type == 20 || type == 21;
    const bool is_sctp = type == 15 || type == 18;
    // The transport must be the first append: it becomes record 0, where ZeroInnerSctpCrc expects
    // the SCTP header.
    DAKT_HEADER_RECORD* transport = add(is_tcp ? DAKT_HEADER_TCP : is_sctp ? DAKT_HEADER_SCTP : DAKT_HEADER_UDP);
    if (transport == nullptr) return false;
    uint8_t* header = transport->Header;
    // These fixed values are written after add has applied the custom ones, so in these modes they
    // win over custom ports, sequence numbers and window.
    if (is_tcp && (mode & 0x22004u) != 0) {
        PutHost16(header, 1025);
        PutHost16(header + 2, 23);
        dakt_frame::PutHost32(header + 4, 1);
        dakt_frame::PutHost32(header + 8, 1);
        // The OR sets the ACK flag and keeps the header length that shares this 16-bit word.
        PutHost16(header + 12, static_cast<uint16_t>(dakt_frame::Host16(header + 12) | 0x0010));
        PutHost16(header + 14, 0x8000);
        transport->Control.Tcp.Segmentation = 1;
        // Either bit of 0x22000 selects mode 2 and outranks 0x4: a mode of 0x4 alone gives 1,
        // while 0x2004 gives 2.
        transport->Control.Tcp.ChecksumMode = (mode & 0x22000u) != 0 ? 2 : 1;
    } else if (is_sctp && (mode & 0x200000u) != 0) {
        PutHost16(header, 1025);
        PutHost16(header + 2, 23);
    } else if (!is_tcp && !is_sctp && (mode & 0x8u) != 0) {
        transport->Control.Udp.InsertChecksum = 0;
    }
    // CTSL3 sits between the transport and IPv4, so it has to be appended before the IPv4 record.
    if (type == 20 || type == 50) add(DAKT_HEADER_CTSL3);
    DAKT_HEADER_RECORD* ipv4 = add(DAKT_HEADER_IPV4);
    if (ipv4 == nullptr) return false;
    // TCP frames react to two more mode bits than the others, for which only bit 0x1 matters.
    const uint32_t address_bits = is_tcp ? 0x22001u : 0x1u;
    if ((mode & address_bits) != 0) {
        if (is_tcp || is_sctp) PutOffloadAddresses(ipv4);
        // Turns off the checksum of this IPv4 header. In a tunnel this is the inner header; the
        // outer one below has its checksum turned on under the same mode bits.
        ipv4->Control.Ipv4.InsertChecksum = 0;
    }
    // Still going outwards: the inner VLAN header, the tunnel header (with a UDP carrier for
    // VXLAN), the outer IPv4 and last the outer VLAN header.
    if (tunnel) {
        add(DAKT_HEADER_VLAN);
        if (vxlan) {
            add(DAKT_HEADER_VXLAN);
            DAKT_HEADER_RECORD* udp = add(DAKT_HEADER_UDP, false, true);
            // The carrier's checksum is switched on by the same bit that switches off the checksum
            // of an inner UDP header, so the two UDP headers of a type 17 frame end up with
            // opposite settings.
            if (udp != nullptr && (mode & 0x8u) != 0) udp->Control.Udp.InsertChecksum = 1;
        } else {
            add(DAKT_HEADER_NVGRE);
        }
        DAKT_HEADER_RECORD* outer = add(DAKT_HEADER_IPV4);
        if (outer != nullptr && (mode & (is_tcp || is_sctp ? 0x22001u : 0x1u)) != 0) {
            if (is_tcp || is_sctp) PutOffloadAddresses(outer);
            outer->Control.Ipv4.InsertChecksum = 1;
        }
        add(DAKT_HEADER_VLAN, true);
    } else if (type == 7 || type == 9) {
        add(DAKT_HEADER_8023_SNAP);
    } else if (type == 19 || type == 48) {
        add(DAKT_HEADER_CTSL2);
    } else if (type == 21 || type == 51) {
        add(DAKT_HEADER_SIA);
    } else {
        add(DAKT_HEADER_ETHERNET);
    }
    // False if a single append was refused, including those whose results were ignored above. The
    // template then holds only part of the stack and must not be built into a frame.
    return ok;
}

}  // namespace

extern "C" {

// Writes one of three shapes: kind 0 is a DATA chunk with a 16-byte header, kinds 8, 11 and 14 are
// a bare 4-byte header, and the rest are a 4-byte header with the caller's bytes behind it. A
// chunk that doesn't fit is dropped silently; callers can only tell from the record's unchanged
// ChunkCount.
void _DaktAddSctpChunk(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t flags, uint32_t chunk_kind,
                       const void* data, uint32_t data_length) {
    ChunkPlace place;
    if (parameters == nullptr || !NextChunkPlace(node, &place)) return;
    const uint32_t at = place.at;
    const uint32_t room = place.room;
    uint8_t* chunk = place.chunk;
    const auto& sctp = place.record->Control.Sctp;
    uint8_t type = SctpChunkType(chunk_kind);
    uint32_t chunk_length;
    if (chunk_kind == 0) {
        uint32_t length = data_length;
        if (data == nullptr) {
            uint32_t wanted = parameters->GenerateRandomPacketSize == 1 ? _DaktGetRandomPacketSize(parameters)
                                                                         : parameters->PacketSize;
            // Without caller data the payload is derived from the wanted packet size: 100 gives 38
            // bytes, 65 gives 3, and 64 or less gives the minimum of 2.
            length = wanted > 64 ? wanted - 62 : 2;
        }
        // Rounds the data up to a multiple of 4. A length of 38 needs 2 bytes of padding, and the
        // chunk takes 16 + 38 + 2 = 56 bytes.
        uint32_t padding = (4 - length % 4) % 4;
        chunk_length = 16 + length + padding;
        // The first test is not redundant: a length near the 32-bit limit would make chunk_length
        // wrap to a small value that passes the second.
        if (length > DAKT_SCTP_CHUNK_AREA || chunk_length > room) return;
        VekMaskedDebugPrint(kMaskFrame, "ChunkOffset = %d, SctpFeatures->TotalChunkLength = %d\n",
                            static_cast<int>(at), static_cast<int>(sctp.TotalChunkLength));
        VekMaskedDebugPrint(0x100020, "Padding bytes = %d\n", static_cast<int>(padding));
        std::memset(chunk, 0, chunk_length);
        chunk[0] = type;
        chunk[1] = flags;
        PutHost16(chunk + 2, static_cast<uint16_t>(chunk_length));
        if (data != nullptr) std::memcpy(chunk + 16, data, length);
        else _DaktGeneratePayload(node, DAKT_PAYLOAD_PATTERN(parameters->PacketFormat), chunk + 16, length, nullptr, 0);
    } else if (chunk_kind == 8 || chunk_kind == 11 || chunk_kind == 14) {
        // These kinds carry no value, so the caller's data is ignored. All four bytes are written
        // below, which is why no clearing is needed.
        chunk_length = 4;
        if (chunk_length > room) return;
        chunk[0] = type;
        chunk[1] = flags;
        PutHost16(chunk + 2, 4);
    } else {
        // A length without data would make the copy read from null, so it counts as zero and
        // leaves a header-only chunk.
        if (data == nullptr) data_length = 0;
        uint32_t padding = (4 - data_length % 4) % 4;
        chunk_length = 4 + data_length + padding;
        if (data_length > DAKT_SCTP_CHUNK_AREA || chunk_length > room) return;
        std::memset(chunk, 0, chunk_length);
        chunk[0] = type;
        chunk[1] = flags;
        // The length field leaves out the padding, while the area counts it: 5 data bytes store 9
        // here but take up 12.
        PutHost16(chunk + 2, static_cast<uint16_t>(data_length + 4));
        if (data_length != 0) std::memcpy(chunk + 4, data, data_length);
    }
    // Reached only when a chunk has been written in full; every refusal above returns before this
    // point.
    CountChunk(place, chunk_length);
}

// Writes one of three ready-made chunks, independent of the transmit parameters. data_length
// matters only for the DATA image, and an unknown image leaves the template unchanged.
void _DaktAddSctpChunkImage(DAKT_ADAPTER_NODE* node, uint32_t image, uint32_t data_length) {
    ChunkPlace place;
    if (!NextChunkPlace(node, &place)) return;
    const uint32_t room = place.room;
    uint8_t* chunk = place.chunk;
    uint32_t length;
    if (image == DAKT_SCTP_IMAGE_INIT) {
        length = 20;
        if (length > room) return;
        std::memset(chunk, 0, length);
        chunk[0] = 1;
        PutHost16(chunk + 2, 20);
        dakt_frame::PutHost32(chunk + 4, 0x09080705u);  // initiate tag
        dakt_frame::PutHost32(chunk + 8, 512);          // receiver window
        PutHost16(chunk + 12, 1);                       // outbound streams
        PutHost16(chunk + 14, 1);                       // inbound streams
    } else if (image == DAKT_SCTP_IMAGE_SHUTDOWN_COMPLETE) {
        length = 4;
        if (length > room) return;
        chunk[0] = 14;
        chunk[1] = 0x01;  // T: the sender had no association of its own
        PutHost16(chunk + 2, 4);
    } else if (image == DAKT_SCTP_IMAGE_DATA) {
        // The length field counts the header and the data; the padding
        // behind them is not part of the chunk's length.
        if (data_length == 0 || data_length > DAKT_SCTP_CHUNK_AREA - 16) return;
        // For 5 data bytes this is 16 + 5 + 3 = 24 bytes of room, while the length field below
        // says 21. The limit tested above keeps this sum from wrapping.
        length = 16 + data_length + (4 - data_length % 4) % 4;
        if (length > room) return;
        // Clearing also sets the type: chunk[0] stays 0, which is DATA. The sequence and stream
        // fields of the header and the padding stay zero too.
        std::memset(chunk, 0, length);
        chunk[1] = 0x07;  // unordered, first and last piece of a message
        PutHost16(chunk + 2, static_cast<uint16_t>(16 + data_length));
        _DaktGeneratePayload(node, 1, chunk + 16, data_length, nullptr, 0);
    } else {
        return;
    }
    CountChunk(place, length);
}

// The frame buffer must hold DAKT_FRAME_BUFFER_SIZE bytes, since that is the room the builder
// checks against.
uint32_t _DaktBuildFcoePacket(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t* fc_crc,
                              uint8_t* frame) {
    return dakt_frame::BuildFcoeFrame(node, parameters, fc_crc, frame, DAKT_FRAME_BUFFER_SIZE);
}

// Cuts a finished frame into segments of at most the template's MSS, each with a full copy of the
// headers. The template must still describe this frame, because the header offsets come from its
// record lengths and not from the frame's bytes. Returns 0 on success and 1 on refusal, and the
// count stays 0 unless segments were written.
uint32_t _DaktSegmentTcpPacket(DAKT_ADAPTER_NODE* node, const uint8_t* frame, uint32_t frame_length, uint8_t* segments,
                               uint32_t* segment_lengths, uint32_t* segment_count) {
    if (segment_count != nullptr) *segment_count = 0;
    if (node == nullptr || node->PacketTemplate == nullptr || frame == nullptr || segments == nullptr ||
        segment_lengths == nullptr || segment_count == nullptr) {
        return 1;
    }
    const DAKT_PACKET_TEMPLATE* packet_template = node->PacketTemplate;
    uint32_t count = _DaktGetHeaderRecordCount(packet_template);
    const DAKT_HEADER_RECORD* records = packet_template->HeaderRecords;
    if (count < 2 || records[0].HeaderType != DAKT_HEADER_TCP) return 1;
    uint32_t security = 0;  // the AH or ESP record between TCP and IPv4
    uint32_t second = records[1].HeaderType;
    // Frames with AH or ESP are cut only when this mode bit is set; plain TCP over IPv4 doesn't
    // depend on it.
    bool ipsec_allowed = (VekGetOffloadMode(node->AdapterHandle) & 0x8000u) != 0;
    if (second == DAKT_HEADER_AH || second == DAKT_HEADER_ESP) {
        if (!ipsec_allowed || count < 3 || records[2].HeaderType != DAKT_HEADER_IPV4) return 1;
        security = 1;
    } else if (second != DAKT_HEADER_IPV4) {
        return 1;
    }
    // Covers all records, including link headers outside IPv4 that are not looked at one by one.
    uint32_t headers = 0;
    for (uint32_t i = 0; i < count; ++i) headers += records[i].HeaderLength;
    const uint32_t tcp_length = records[0].HeaderLength;
    const uint32_t security_length = security != 0 ? records[1].HeaderLength : 0;
    const uint32_t ip_length = records[1 + security].HeaderLength;
    if (headers > frame_length || tcp_length + security_length + ip_length > headers) return 1;
    // The offsets are counted back from the payload, which works whatever link headers come first.
    // With 14 bytes of Ethernet, 20 of IPv4 and 20 of TCP, headers is 54, tcp is 34 and ip is 14.
    const uint32_t tcp = headers - tcp_length;
    const uint32_t security_at = tcp - security_length;
    const uint32_t ip = security_at - ip_length;
    const uint32_t mss = records[0].Control.Tcp.MaximumSegmentSize;
    const uint32_t payload = frame_length - headers;
    // A frame without payload is a success with no segments, and this is decided before the MSS is
    // looked at.
    if (payload == 0) return 0;
    // Guards the division below.
    if (mss == 0) return 1;
    // Rounds up: 2500 bytes at an MSS of 1000 make 3 segments, the last with 500 bytes. At exactly
    // 2000 bytes there are 2, and last is 1000 rather than 0.
    const uint32_t n = (payload + mss - 1) / mss;
    // Segments start at fixed distances, so segment i is found at i * (headers + mss) in the
    // output. The type is 64 bits wide so that the area check cannot wrap.
    const uint64_t stride = static_cast<uint64_t>(headers) + mss;
    const uint32_t last = payload - (n - 1) * mss;
    // The last segment counts with its real length, not a full stride, so a set of segments that
    // just fits is accepted.
    if (n > DAKT_SEGMENT_MAXIMUM || (n - 1) * stride + headers + last > DAKT_SEGMENT_AREA_SIZE) return 1;

    const uint32_t sequence = Big32(frame + tcp + 4);
    const uint16_t flags = Big16(frame + tcp + 12);
    const uint16_t identification = Big16(frame + ip + 4);
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* segment = segments + i * stride;
        uint32_t part = i + 1 == n ? last : mss;
        uint32_t length = headers + part;
        std::memcpy(segment, frame, headers);
        std::memcpy(segment + headers, frame + headers + i * mss, part);
        segment_lengths[i] = length;
        // Sequence numbers count payload bytes, so segment i moves on by i * mss and wraps at 32
        // bits as TCP's own numbers do.
        PutBig32(segment + tcp + 4, sequence + i * mss);
        uint16_t segment_flags = flags;
        if (n > 1 && i == 0) segment_flags = static_cast<uint16_t>(flags & ~0x000Au);
        PutBig16(segment + tcp + 12, segment_flags);
        if (security != 0) {
            uint8_t* header = segment + security_at;
            // Segment i gets the original security sequence number plus i, and the 8 bytes behind
            // it grow by i as one big-endian number. AH has its sequence number at offset 8, ESP
            // at 4. The headers were freshly copied from the frame, so i is added and not 1.
            if (second == DAKT_HEADER_AH) {
                PutBig32(header + 8, Big32(frame + security_at + 8) + i);
                AddBig(header + 12, 8, i);
            } else {
                PutBig32(header + 4, Big32(frame + security_at + 4) + i);
                AddBig(header + 8, 8, i);
            }
        }
        // Length and identification must be in place before the IPv4 checksum is calculated, since
        // it covers both.
        PutBig16(segment + ip + 2, static_cast<uint16_t>(ip_length + security_length + tcp_length + part));
        PutBig16(segment + ip + 4, static_cast<uint16_t>(identification + i));
        uint32_t checksum_offset = 0;
        uint32_t ip_sum = dakt_frame::Ipv4ChecksumAt(segment, length, ip, &checksum_offset);
        // The checksum is stored only when an offset was reported and the result fits in 16 bits;
        // otherwise the copied field stays.
        if (checksum_offset != 0 && ip_sum <= 0xFFFF) PutBig16(segment + checksum_offset, static_cast<uint16_t>(ip_sum));
        // TCP over its own length, the pseudo-header from the IPv4 addresses.
        uint32_t tcp_bytes = length - tcp;
        // The field lies inside the bytes being summed, so it has to be zero first. The sequence
        // number and flags must already be final.
        PutBig16(segment + tcp + 16, 0);
        // Eight bytes cover both IPv4 addresses; 6 is the TCP protocol number, followed by the TCP
        // length of this segment rather than of the whole frame.
        uint32_t pseudo = OnesComplementSum(segment + ip + 12, 8) + 6 + tcp_bytes;
        uint32_t sum = pseudo + OnesComplementSum(segment + tcp, tcp_bytes);
        PutBig16(segment + tcp + 16, static_cast<uint16_t>(~FoldCarries(sum)));
    }
    *segment_count = n;
    return 0;
}

// Builds one of three control frames: type 1 is a priority pause frame, type 2 a VLAN-tagged
// 0x8886 frame, and any other type a plain pause frame. The buffer must hold 64 bytes because that
// much is cleared, although the returned length is 60.
uint32_t _DaktBuildBcnTestFrame(DAKT_ADAPTER_NODE* node, const uint8_t* destination, uint32_t frame_type,
                                const uint16_t* data, uint8_t* frame) {
    static const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (node == nullptr || frame == nullptr) return 0;
    std::memset(frame, 0, 64);
    std::memcpy(frame, destination != nullptr ? destination : kBroadcast, 6);
    std::memcpy(frame + 6, node->StationAddress, 6);
    if (frame_type == 1) {
        PutBig16(frame + 12, 0x8808);
        PutBig16(frame + 14, 0x0101);
        if (data != nullptr) {
            // Needs nine values from the caller: the class-enable word and eight pause times,
            // which fill bytes 16 to 33. Without data they stay zero.
            for (uint32_t i = 0; i < 9; ++i) PutBig16(frame + 16 + 2 * i, data[i]);
        }
    } else if (frame_type == 2) {
        // The tag's own 16 bits at offset 14 are left at zero by the clearing above.
        PutBig16(frame + 12, 0x8100);
        PutBig16(frame + 16, 0x8886);
        PutBig32(frame + 32, 0x88860000u);
    } else {
        PutBig16(frame + 12, 0x8808);
        PutBig16(frame + 14, 0x0001);
        // Only the first value is used here, as the pause time; no data means a pause time of 0,
        // which lets the peer resume.
        PutBig16(frame + 16, data != nullptr ? data[0] : 0);
    }
    return 60;
}

// Adds an extension header at the end of the chain, pads it to a multiple of 8 bytes and links it
// in. All checks come before the first write, so a refused call leaves the record as it was.
VEK_STATUS _DaktAddIpv6ExtensionHeader(DAKT_HEADER_RECORD* ipv6_record, uint32_t extension_kind, const uint8_t* data,
                                       uint32_t data_length) {
    if (ipv6_record == nullptr || ipv6_record->HeaderType != DAKT_HEADER_IPV6 || extension_kind > 5) {
        return VEK_INVALID_PARAMETER;
    }
    if (data == nullptr) data_length = 0;
    auto& ipv6 = ipv6_record->Control.Ipv6;
    if (data_length > 255) return VEK_INVALID_PARAMETER;  // the length byte holds it
    // Two bytes for next header and length, then the data. With 3 data bytes, used is 5, missing
    // is 3 and size is 8; with 6, nothing is missing.
    uint32_t used = 2 + data_length;
    uint32_t missing = (8 - used % 8) % 8;
    uint32_t size = used + missing;
    uint32_t at = ipv6.HasExtensionHeaders == 1 ? ipv6.ExtensionLength : 0;
    // The first test keeps the subtraction in the second from wrapping.
    if (at > DAKT_IPV6_EXTENSION_AREA || size > DAKT_IPV6_EXTENSION_AREA - at) return VEK_NOT_ENOUGH_SPACE;
    // The field that announces the new header: the IPv6 next header, or
    // the next-header byte of the last extension header.
    uint8_t* announcing = &ipv6_record->Header[6];
    // Goes through the stored headers to find the last one. Each span is worked out again from the
    // header's length byte with the same rounding to 8 as above, so the two calculations must stay
    // in step. With no stored headers the pointer stays on the IPv6 field.
    for (uint32_t walked = 0, n = 0; n < ipv6.ExtensionCount && walked < at; ++n) {
        announcing = &ipv6.ExtensionHeaders[walked];
        uint32_t span = 2 + ipv6.ExtensionHeaders[walked + 1];
        walked += span + (8 - span % 8) % 8;
    }
    uint8_t* header = ipv6.ExtensionHeaders + at;
    std::memset(header, 0, size);
    // The new header takes over the value that its predecessor announced, so this must run before
    // that field is overwritten below. If IPv6 announced 6 (TCP) and kind 1 is added, the new
    // header holds 6 and IPv6 then announces 60.
    header[0] = *announcing;
    header[1] = static_cast<uint8_t>(data_length);
    if (data_length != 0) std::memcpy(header + 2, data, data_length);
    // PadN needs two bytes of its own and its length leaves them out, so 3 missing bytes become 1,
    // 1, 0. A single missing byte stays zero, which is Pad1.
    if (missing >= 2) {
        header[used] = 1;  // PadN
        header[used + 1] = static_cast<uint8_t>(missing - 2);
    }
    *announcing = ExtensionValue(extension_kind);
    ipv6.ExtensionLength = static_cast<uint16_t>(at + size);
    ipv6.ExtensionCount = static_cast<uint8_t>(ipv6.ExtensionCount + 1);
    ipv6.HasExtensionHeaders = 1;
    ipv6_record->HeaderLength += size;
    return VEK_SUCCESS;
}

uint32_t _DaktParseIpv4Address(const char* text) {
    if (text == nullptr || text[0] == '\0') return 0;
    uint32_t value = 0;
    uint32_t part = 0;
    uint32_t parts = 0;
    for (const char* at = text;; ++at) {
        if (*at >= '0' && *at <= '9') {
            part = part * 10 + static_cast<uint32_t>(*at - '0');
            // Tested after each digit, so a long run of digits stops here before part can
            // overflow.
            if (part >= 256) return 0;
        } else if (*at == '.' || *at == '\0') {
            if (++parts > 4) return 0;
            value = value << 8 | part;
            part = 0;
            if (*at == '\0') break;
        } else {
            return 0;
        }
    }
    return parts == 4 ? value : 0;
}

// Takes the packet type from bits 16 to 23 of PacketFormat. The listed types replace the node's
// template with a new stack; the rest go to _DaktBuildPacket, the only path that uses the
// destination. A result of 0 means no frame.
uint32_t _DaktBuildOffloadTestPacket(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* destination,
                                     uint16_t user_data_length, void* user_data, uint8_t* frame) {
    if (node == nullptr || parameters == nullptr || frame == nullptr || node->PacketTemplate == nullptr) return 0;
    const uint32_t type = (parameters->PacketFormat >> 16) & 0xFFu;
    switch (type) {
    case 6: case 7: case 13: case 16: case 19: case 20: case 21:
    case 8: case 9: case 14: case 17: case 48: case 50: case 51:
    case 15: case 18:
        break;
    default: return _DaktBuildPacket(node, parameters, destination, user_data_length, user_data, frame);
    }
    // Kept so that the caller gets its format back whatever the build does to the parameters.
    const uint32_t saved_format = parameters->PacketFormat;
    // Appending only adds to what is there, so records left from an earlier packet would end up
    // inside the new stack.
    _DaktClearPacketTemplate(node);
    uint32_t length = 0;
    if (AppendOffloadStack(node, parameters, type, VekGetOffloadMode(node->AdapterHandle))) {
        length = _DaktBuildPacketFromTemplate(node, parameters, user_data, user_data_length, frame);
    }
    parameters->PacketFormat = saved_format;
    // A tunnelled SCTP frame under SCTP CRC offload leaves its CRC to the
    // adapter, as the IPv4 and TCP/UDP checksums under theirs are left: the
    // field goes out as zero, which an adapter that is not asked to fill it
    // must report as a CRC error.
    if (length != 0 && (type == 15 || type == 18) && (VekGetOffloadMode(node->AdapterHandle) & 0x200000u) != 0) {
        ZeroInnerSctpCrc(node->PacketTemplate, frame, length);
    }
    // A trailer that no longer fits leaves no frame rather than one whose
    // lengths promise bytes it lacks.
    if (length != 0 && (type == 20 || type == 50) && _DaktAppendCtsl3Trailer(node, frame, &length) != VEK_SUCCESS) {
        length = 0;
    }
    return length;
}

// Builds a headers-only frame whose addresses and ports come from one row of the table. The node's
// template is replaced, and 0 is returned when an argument is missing or a header is refused.
uint32_t _DaktBuildRssTestPacket(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                 const DAKT_RSS_TEST_ROW* table, uint32_t row, const uint8_t* destination,
                                 uint8_t* frame) {
    if (node == nullptr || node->PacketTemplate == nullptr || parameters == nullptr || frame == nullptr) return 0;
    const uint32_t mode = VekGetOffloadMode(node->AdapterHandle);
    const DAKT_RSS_TEST_ROW* entry = (mode & 0x1000000u) != 0 ? table : nullptr;
    if (entry != nullptr) entry += row;  // the caller's table holds the row
    // Without the mode bit or a table, kind 1 applies: TCP over IPv4 with the record's own ports
    // and addresses. Of the other kinds, 2 is bare IPv4, 3 is TCP over IPv6, and 4 and 5 are bare
    // IPv6.
    const uint8_t kind = entry != nullptr ? entry->Kind : 1;
    const bool ipv6 = kind == 3 || kind == 4 || kind == 5;
    const bool tcp = !(kind == 2 || kind == 4 || kind == 5);
    _DaktClearPacketTemplate(node);
    bool ok = true;
    auto add = [&](uint32_t type) -> DAKT_HEADER_RECORD* {
        DAKT_HEADER_RECORD* record = ok ? _DaktAddHeaderRecord(node, type) : nullptr;
        // Once false, this stays false: the next call skips the append, gets null and stores false
        // again.
        ok = record != nullptr;
        return record;
    };
    if (tcp) {
        DAKT_HEADER_RECORD* record = add(DAKT_HEADER_TCP);
        if (record != nullptr) {
            uint8_t* header = record->Header;
            if (entry != nullptr) {
                PutHost16(header, entry->SourcePort);
                PutHost16(header + 2, entry->DestinationPort);
            }
            dakt_frame::PutHost32(header + 4, 1);
            dakt_frame::PutHost32(header + 8, 1);
            PutHost16(header + 12, static_cast<uint16_t>(dakt_frame::Host16(header + 12) | 0x0010));
            PutHost16(header + 14, 0x8000);
            record->Control.Tcp.ChecksumMode = 0;
            record->Control.Tcp.Segmentation = 1;
        }
    }
    if ((mode & DAKT_OFFLOAD_CTSL3_TAG) != 0) add(DAKT_HEADER_CTSL3);
    DAKT_HEADER_RECORD* ip = add(ipv6 ? DAKT_HEADER_IPV6 : DAKT_HEADER_IPV4);
    if (ip != nullptr && ipv6 && entry != nullptr) {
        // Each address word goes out as two 16-bit fields, low half first.
        for (uint32_t w = 0; w < 4; ++w) {
            // A word of 0x11223344 becomes the field 0x3344 followed by 0x1122.
            PutHost16(ip->Header + 8 + 4 * w, static_cast<uint16_t>(entry->SourceAddress[w]));
            PutHost16(ip->Header + 10 + 4 * w, static_cast<uint16_t>(entry->SourceAddress[w] >> 16));
            PutHost16(ip->Header + 24 + 4 * w, static_cast<uint16_t>(entry->DestinationAddress[w]));
            PutHost16(ip->Header + 26 + 4 * w, static_cast<uint16_t>(entry->DestinationAddress[w] >> 16));
        }
    } else if (ip != nullptr && !ipv6) {
        PutHost16(ip->Header + 6, 0x4000);
        if (entry != nullptr) {
            // An IPv4 row keeps its address in the last of the four address words.
            dakt_frame::PutHost32(ip->Header + 12, entry->SourceAddress[3]);
            dakt_frame::PutHost32(ip->Header + 16, entry->DestinationAddress[3]);
        }
        ip->Control.Ipv4.InsertChecksum = 1;
    }
    const uint8_t* to = destination != nullptr ? destination : node->StationAddress;
    // At most one of the three link headers is added, and CTSL2 wins when both tag bits are set.
    // The tagged headers have the destination at offset 6, Ethernet at offset 0.
    if ((mode & DAKT_OFFLOAD_CTSL2_TAG) != 0) {
        DAKT_HEADER_RECORD* tag = add(DAKT_HEADER_CTSL2);
        if (tag != nullptr) std::memcpy(tag->Header + 6, to, 6);
    } else if ((mode & DAKT_OFFLOAD_SIA_TAG) != 0) {
        DAKT_HEADER_RECORD* tag = add(DAKT_HEADER_SIA);
        if (tag != nullptr) std::memcpy(tag->Header + 6, to, 6);
    } else {
        DAKT_HEADER_RECORD* link = add(DAKT_HEADER_ETHERNET);
        if (link != nullptr) std::memcpy(link->Header, to, 6);
    }
    if (!ok) return 0;
    const uint32_t saved_format = parameters->PacketFormat;
    // The build runs with a fixed format in place of the caller's, which is put back right after.
    // The early return above comes before the swap, so nothing needs restoring there.
    parameters->PacketFormat = 0xFF370001u;
    uint32_t length = _DaktBuildPacketFromTemplate(node, parameters, nullptr, 0, frame);
    parameters->PacketFormat = saved_format;
    return length;
}

uint32_t _DaktBuildIpsecPacket(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* destination,
                               uint16_t user_data_length, void* user_data, uint32_t transport_type, uint8_t* frame) {
    return dakt_frame::BuildIpsecFrame(node, parameters, destination, user_data_length, user_data, transport_type,
                                       frame, DAKT_FRAME_BUFFER_SIZE);
}

}  // extern "C"

// Builds the whole frame from record 0, which must be one of the four FCoE types: fixed headers,
// payload, padding, then an 8-byte trailer. Returns the frame size, or 0 when the record has
// another type or the frame exceeds the room.
uint32_t dakt_frame::BuildFcoeFrame(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t* fc_crc,
                                    uint8_t* frame, uint32_t room) {
    if (node == nullptr || node->PacketTemplate == nullptr || parameters == nullptr || frame == nullptr) return 0;
    DAKT_HEADER_RECORD* record = &node->PacketTemplate->HeaderRecords[0];
    uint32_t type = record->HeaderType;
    bool long_frame = type == DAKT_HEADER_FCOE_LONG || type == DAKT_HEADER_FCOE_LONG_SOF13;
    if (!long_frame && type != DAKT_HEADER_FCOE_SHORT && type != DAKT_HEADER_FCOE_SHORT_SOF13) return 0;
    const uint32_t fixed = long_frame ? 128 : 64;
    const uint32_t written = fixed - 8;  // the CRC, end-of-frame and reserved bytes close the frame
    uint32_t size;
    if (parameters->GenerateRandomPacketSize == 1) {
        size = _DaktGetRandomPacketSize(parameters);
        if (size <= fixed) {
            size = fixed;
            // Writes back to the caller's parameters, so the raised minimum outlasts this call.
            parameters->MinRandomPacketSize = fixed;
        }
    } else {
        size = parameters->PacketSize < fixed ? fixed : parameters->PacketSize;
    }
    uint32_t extra = size - fixed;
    // With a fixed part of 64 and a PacketSize of 101, extra is 37, padding is 3 and size becomes
    // 104. The payload then fills bytes 56 to 92, zeros follow up to 95, and the trailer starts at
    // 96.
    uint32_t padding = (4 - size % 4) % 4;
    size += padding;
    if (size > room) return 0;
    std::memset(frame, 0, size);
    if (long_frame) record->Header[45] = 3;  // DF_CTL
    std::memcpy(frame, record->Header, written);
    _DaktGeneratePayload(node, DAKT_PAYLOAD_PATTERN(parameters->PacketFormat), frame + written, extra, nullptr, 0);
    // The trailer as the record holds it: CRC field, end of frame, reserved.
    std::memcpy(frame + size - 8, record->Header + written, 8);
    // The record's length now stands for the whole frame, payload and trailer included.
    record->HeaderLength = size;
    // The swap must come before the CRC, which is taken over the bytes as they are sent.
    SwapHeaderFields(type, frame, written);
    // Covers byte 32 up to the CRC field: for a size of 104 that is 64 bytes, 32 to 95.
    uint32_t crc = _DaktCalculateCrc32(frame + 32, size - 40);
    // Without InsertCrc the frame keeps the CRC value copied from the record, while fc_crc below
    // still returns the calculated one.
    if (record->Control.Fcoe.InsertCrc == 1) PutBig32(frame + size - 8, crc);
    if (fc_crc != nullptr) *fc_crc = crc;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (VEK_HANDLE_VALID(handle)) {
        VEK_ADAPTER_STRUCTURE* adapter = VekGetAdapterStructure(handle);
        if (adapter != nullptr) adapter->PacketContext.FcoeLength = static_cast<uint16_t>(size);
    }
    return size;
}

// Builds a frame for the adapter's current security association: transport, AH or ESP, IPv4 and
// Ethernet, plus an ESP trailer when the 0x2000 mode bit is off. It replaces the node's template
// and updates the association's table entry.
uint32_t dakt_frame::BuildIpsecFrame(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                     const uint8_t* destination, uint16_t user_data_length, const void* user_data,
                                     uint32_t transport_type, uint8_t* frame, uint32_t room) {
    if (node == nullptr || node->PacketTemplate == nullptr || parameters == nullptr || frame == nullptr) return 0;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (!VEK_HANDLE_VALID(handle)) return 0;
    VEK_IPSEC_CONFIGURATION& configuration = VekGetAdapterStructure(handle)->IpsecConfiguration;
    VEK_IPSEC_SA sa = {};
    uint32_t index = VekGetCurrentIpSecSa(handle, &sa);
    // Without an association to follow there is no frame to build.
    if (configuration.SaTable == nullptr || index >= VekGetIpSecMaxSaCount(handle)) return 0;
    // sa is a local copy for reading; changes that have to last go through this reference into the
    // table.
    VEK_IPSEC_SA& stored = configuration.SaTable[index];
    const uint32_t sequence = sa.SequenceNumber + 1;
    // Advanced before the frame exists, so a build that fails further down has still used up a
    // sequence number.
    stored.SequenceNumber = sequence;
    const uint32_t mode = VekGetOffloadMode(handle);
    const bool software = (mode & 0x2000u) == 0;

    _DaktClearPacketTemplate(node);
    DAKT_HEADER_RECORD* transport = _DaktAddHeaderRecord(node, transport_type);
    if (transport == nullptr) return 0;
    PutHost16(transport->Header, 1025);
    PutHost16(transport->Header + 2, 23);
    if (transport_type == DAKT_HEADER_TCP) {
        dakt_frame::PutHost32(transport->Header + 4, sa.FrameOffset);  // the association's TCP sequence word
        dakt_frame::PutHost32(transport->Header + 8, 45);
        if (!software) transport->Control.Tcp.ChecksumMode = 2;
    }
    // Protocol 0 selects AH and anything else ESP. The two keep SPI and sequence number at
    // different offsets, hence the choices below.
    const bool esp = sa.Protocol != 0;
    DAKT_HEADER_RECORD* security = _DaktAddHeaderRecord(node, esp ? DAKT_HEADER_ESP : DAKT_HEADER_AH);
    // A refused append makes the records after it null as well, so the one test of link covers all
    // three.
    DAKT_HEADER_RECORD* ipv4 = security != nullptr ? _DaktAddHeaderRecord(node, DAKT_HEADER_IPV4) : nullptr;
    DAKT_HEADER_RECORD* link = ipv4 != nullptr ? _DaktAddHeaderRecord(node, DAKT_HEADER_ETHERNET) : nullptr;
    if (link == nullptr) return 0;
    dakt_frame::PutHost32(security->Header + (esp ? 0 : 4), sa.FrameSpi);
    dakt_frame::PutHost32(security->Header + (esp ? 4 : 8), sequence);
    dakt_frame::PutHost32(ipv4->Header + 16, sa.Ipv4Address);
    if (!software) {
        dakt_frame::PutHost32(ipv4->Header + 12, 0xC0440001u);
        ipv4->Control.Ipv4.InsertChecksum = 0;
    }
    if (destination != nullptr) std::memcpy(link->Header, destination, 6);

    // The header fields must be complete by now, since the frame is built from the records.
    uint32_t length = BuildTemplateFrame(node, parameters, user_data, user_data_length, frame, room);
    if (length == 0) return 0;
    const uint32_t ip = link->HeaderLength;
    const uint32_t security_at = ip + ipv4->HeaderLength;
    const uint32_t transport_at = security_at + security->HeaderLength;
    if (transport_type == DAKT_HEADER_TCP && transport_at + 8 <= length) {
        // Read back from the finished frame, so the association keeps the sequence word that was
        // really sent. It is big-endian there, unlike in the record.
        stored.FrameOffset = Big32(frame + transport_at + 4);
    }
    // Only ESP with protocol 1 or 2 and the mode bit off goes on to get a trailer; other frames
    // are complete here.
    if (!software || !esp || (sa.Protocol != 1 && sa.Protocol != 2)) return length;

    // The ESP trailer: padding 0, 1, 2, ... so that the protected bytes, pad
    // length and next header end on 4 bytes, then a 16-byte zero ICV.
    const uint32_t covered = length > transport_at ? length - transport_at : 0;
    // The 2 stands for the pad length and next-header bytes. With 25 covered bytes the padding is
    // 1, since 25 + 1 + 2 = 28, and the whole trailer takes 19 bytes.
    const uint32_t padding = (4 - (covered + 2) % 4) % 4;
    const uint32_t trailer = padding + 2 + 16;
    if (trailer > room - length) return 0;
    uint8_t* at = frame + length;
    for (uint32_t i = 0; i < padding; ++i) at[i] = static_cast<uint8_t>(i);
    at[padding] = static_cast<uint8_t>(padding);
    // The next-header byte names the transport inside ESP: 6 for TCP, 17 for UDP and 253 for the
    // rest.
    at[padding + 1] = transport_type == DAKT_HEADER_TCP ? 6 : transport_type == DAKT_HEADER_UDP ? 17 : 253;
    std::memset(at + padding + 2, 0, 16);
    length += trailer;
    VEK_PACKET_CONTEXT_INFO context = {};
    // The context is read, changed and written back so that its other fields survive. If the read
    // fails the step is skipped and the frame is still returned.
    if (VekGetPacketContextInfo(handle, &context) == VEK_SUCCESS) {
        context.IpHeaderLength = static_cast<uint16_t>(context.IpHeaderLength + trailer);
        context.TrailerLength = static_cast<uint8_t>(trailer);
        VekUpdatePacketContextInfo(handle, &context);
    }
    // The IPv4 total length has to include the trailer before the checksum is calculated again,
    // because the one from the build covers the old length.
    PutBig16(frame + ip + 2, static_cast<uint16_t>(Big16(frame + ip + 2) + trailer));
    uint32_t checksum_offset = 0;
    uint32_t sum = dakt_frame::Ipv4ChecksumAt(frame, length, ip, &checksum_offset);
    if (checksum_offset != 0 && sum <= 0xFFFF) PutBig16(frame + checksum_offset, static_cast<uint16_t>(sum));
    return length;
}
