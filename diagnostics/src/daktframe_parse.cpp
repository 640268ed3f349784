// Byte order of built test frames and the parsers of built and received
// frames: link-layer kinds, the walk from the IP header to the transport
// header, and the messages behind it. Every parser takes the frame's length
// and reads nothing past it; nested IP headers and extension headers are
// walked a bounded number of times, so a crafted frame ends its walk early
// instead of leading it outside the frame or round in circles.
#include <cstring>
#include <initializer_list>

#include "dakt.h"
#include "dakt_private.h"
#include "daktframe_bytes.h"

using dakt_frame::Big16;
using dakt_frame::Big32;
using dakt_frame::Host16;
using dakt_frame::Host32;
using dakt_frame::Reverse;
using dakt_frame::RpcBodyFits;

namespace {

// At most this many IP headers (nested IPv4 and IPv6) and as many IPv6
// extension headers in one walk.
constexpr uint32_t kMaximumIpHeaders = 8;
constexpr uint32_t kMaximumExtensionHeaders = 16;

// The offset is tested first so that length - offset cannot wrap, and no sum is formed that could
// overflow. An offset of 60 with width 4 fits a length of 64; an offset of 62 does not.
bool FitsIn(uint32_t offset, uint32_t width, uint32_t length) { return offset <= length && width <= length - offset; }

// ---- Byte order -------------------------------------------------------

struct FieldList {
    // The counts end the two lists, not a sentinel: unused array entries are 0, and 0 is itself a
    // valid field offset.
    uint8_t count16;
    uint8_t fields16[20];
    uint8_t count32;
    uint8_t fields32[6];
};

// The fixed fields of each header type, by wire offset.
const FieldList* FieldsOf(uint32_t type) {
    static const FieldList kLink = {1, {12}, 0, {}};
    static const FieldList kSnap = {2, {12, 20}, 0, {}};
    static const FieldList kVlan = {3, {12, 14, 16}, 0, {}};
    static const FieldList kVlanSnap = {4, {12, 14, 16, 24}, 0, {}};
    // One list serves the four FCoE types. The field at 120 is swapped only where 124 bytes are
    // available, because SwapFields leaves out what lies past the header it is given.
    static const FieldList kFcoe = {8, {12, 14, 16, 18, 20, 46, 48, 50}, 6, {24, 32, 36, 40, 52, 120}};
    static const FieldList kPtp = {3, {2, 6, 28}, 0, {}};
    // Time to live and protocol are swapped together as the word at 8, so in host order the
    // protocol is the low byte of that word. _DaktGetTunnelInnerOffset reads it that way.
    static const FieldList kIpv4 = {6, {0, 2, 4, 6, 8, 10}, 2, {12, 16}};
    // The first four bytes (version, traffic class, flow label) turn as one 32-bit word, unlike
    // the 16-bit first word of IPv4; _DaktGetIpVersion depends on that difference. Bytes 6 and 7
    // are single-byte fields and stay where they are.
    static const FieldList kIpv6 = {17, {4, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38}, 1, {0}};
    // Bytes 12 to 19 are missing here because they turn as one 8-byte field, which this list
    // cannot express; ConvertHeaders swaps them itself. The same holds for bytes 8 to 15 of ESP
    // below.
    static const FieldList kAh = {1, {2}, 6, {4, 8, 20, 24, 28, 32}};
    static const FieldList kEsp = {0, {}, 2, {0, 4}};
    static const FieldList kIcmp = {3, {2, 4, 6}, 0, {}};
    static const FieldList kTcp = {6, {0, 2, 12, 14, 16, 18}, 2, {4, 8}};
    static const FieldList kUdp = {4, {0, 2, 4, 6}, 0, {}};
    static const FieldList kSctp = {2, {0, 2}, 2, {4, 8}};
    static const FieldList kNvgre = {2, {0, 2}, 0, {}};
    switch (type) {
    case 3: case 29: case 30: return &kLink;
    case 4: return &kSnap;
    case 25: return &kVlan;
    case 26: return &kVlanSnap;
    case 10: case 11: case 22: case 23: return &kFcoe;
    case 27: return &kPtp;
    case 31: return &kIpv4;
    case 32: return &kIpv6;
    case 33: return &kAh;
    case 34: return &kEsp;
    case 35: return &kIcmp;
    case 36: return &kTcp;
    case 37: return &kUdp;
    case 38: return &kSctp;
    case 53: return &kNvgre;
    // No fixed fields to swap. Callers that pass a type from a record must test for this.
    default: return nullptr;
    }
}

// Swaps the listed fields that lie inside the first `available` bytes.
void SwapFields(uint8_t* header, uint32_t available, const FieldList& fields) {
    // Reversing is its own inverse, so the same call serves both directions. A field that is cut
    // off by the end of the header is left whole rather than half swapped.
    for (uint32_t i = 0; i < fields.count16; ++i) {
        if (FitsIn(fields.fields16[i], 2, available)) Reverse(header + fields.fields16[i], 2);
    }
    for (uint32_t i = 0; i < fields.count32; ++i) {
        if (FitsIn(fields.fields32[i], 4, available)) Reverse(header + fields.fields32[i], 4);
    }
}

void Swap(uint8_t* at, uint32_t offset, uint32_t width, uint32_t available) {
    if (FitsIn(offset, width, available)) Reverse(at + offset, width);
}

// One SCTP chunk by its type; `length` is the chunk's length in host order.
void SwapChunk(uint8_t* chunk, uint32_t available) {
    // The type is a single byte and reads the same in either byte order. SwapChunks has checked
    // that the first four bytes are there; the fields behind them are checked one by one in Swap.
    switch (chunk[0]) {
    case 0:
        Swap(chunk, 4, 4, available), Swap(chunk, 12, 4, available), Swap(chunk, 8, 2, available);
        break;
    case 1:
    case 2:
        for (uint32_t at : {4u, 8u, 16u}) Swap(chunk, at, 4, available);
        Swap(chunk, 12, 2, available), Swap(chunk, 14, 2, available);
        break;
    case 3:
        // The layout is fixed: four 16-bit values at 16 to 23 and two 32-bit values at 24 and 28
        // are swapped whatever the counts at 12 and 14 say.
        Swap(chunk, 4, 4, available), Swap(chunk, 8, 4, available);
        Swap(chunk, 12, 2, available), Swap(chunk, 14, 2, available);
        for (uint32_t at = 16; at < 24; at += 2) Swap(chunk, at, 2, available);
        Swap(chunk, 24, 4, available), Swap(chunk, 28, 4, available);
        break;
    case 4:
    case 5:
        Swap(chunk, 4, 2, available), Swap(chunk, 6, 2, available);
        for (uint32_t at = 8; at < 40; at += 4) Swap(chunk, at, 4, available);
        break;
    case 7: Swap(chunk, 4, 4, available); break;
    case 10:
        for (uint32_t at = 4; at < 36; at += 4) Swap(chunk, at, 4, available);
        break;
    case 6:
    case 9:
        Swap(chunk, 4, 2, available), Swap(chunk, 6, 2, available);  // the cause code and length
        break;
    default: break;
    }
    // The length field turns for every chunk type, also for those without a case above, since the
    // walk in SwapChunks needs it to reach the next chunk.
    Swap(chunk, 2, 2, available);
}

// The chunks of the template's first SCTP record, from `chunks` on. A
// chunk length read in host order below 4 ends the walk.
void SwapChunks(const DAKT_PACKET_TEMPLATE* packet_template, uint8_t* chunks, uint32_t available, bool to_network) {
    const DAKT_HEADER_RECORD* sctp = nullptr;
    // Records are stored from the payload outwards, so the first match is the innermost SCTP
    // record.
    for (uint32_t i = 0; i < _DaktGetHeaderRecordCount(packet_template) && sctp == nullptr; ++i) {
        if (packet_template->HeaderRecords[i].HeaderType == DAKT_HEADER_SCTP) sctp = &packet_template->HeaderRecords[i];
    }
    if (sctp == nullptr) return;
    uint32_t offset = 0;
    // Both the record's chunk count and the end of the frame bound the walk; four bytes must be
    // left for the chunk's type and length.
    for (uint32_t n = 0; n < sctp->Control.Sctp.ChunkCount && FitsIn(offset, 4, available); ++n) {
        uint8_t* chunk = chunks + offset;
        uint32_t before = Host16(chunk + 2);
        SwapChunk(chunk, available - offset);
        // The length has to be taken while it is in host order: before the swap on the way out,
        // after it on the way back. On a little-endian host a length of 20 read on the wrong side
        // of the swap would be 5120 and lead the walk far past the next chunk.
        uint32_t length = to_network ? before : Host16(chunk + 2);
        // A length of 0 would keep the walk on the same chunk and swap it back and forth.
        if (length < 4) break;
        offset += length;
    }
}

// An RPC call or reply at `header` (the record marker first over TCP).
void SwapRpc(uint32_t type, uint8_t* header, uint32_t available, bool over_tcp, bool to_network) {
    uint32_t base = 0;
    // The comma keeps both actions under the condition: over TCP the 4-byte record marker is
    // swapped and the message starts behind it.
    if (over_tcp) Swap(header, 0, 4, available), base = 4;
    uint8_t* rpc = header + base;
    // Held at 0 when the marker alone fills the header, so that the subtraction does not wrap and
    // the checks below fail.
    uint32_t room = available > base ? available - base : 0;
    auto read = [&](uint32_t at) -> uint32_t {
        // A length field outside the header reads as 0xFFFFFFFF, which RpcBodyFits refuses, so the
        // conversion stops there.
        return FitsIn(at, 4, room) ? Host32(rpc + at) : 0xFFFFFFFFu;
    };
    if (type == DAKT_HEADER_RPC_CALL) {
        for (uint32_t at = 0; at < 20; at += 4) Swap(rpc, at, 4, room);
        // The credential length must be read in host order, as in SwapChunks: it is swapped before
        // the read on the way back and after the read on the way out. The verifier lengths below
        // follow the same pattern.
        if (to_network == false) Swap(rpc, 20, 4, room);
        uint32_t credential = read(20);
        if (to_network) Swap(rpc, 20, 4, room);
        if (!RpcBodyFits(credential)) return;
        // The verifier length follows the 24 fixed bytes, the credential and its padding. A
        // credential of 20 bytes puts it at 44, and with an empty verifier the arguments start at
        // 48.
        uint32_t verifier_at = 24 + credential + credential % 4;
        if (to_network == false) Swap(rpc, verifier_at, 4, room);
        uint32_t verifier = read(verifier_at);
        if (to_network) Swap(rpc, verifier_at, 4, room);
        if (!RpcBodyFits(verifier)) return;
        uint32_t arguments = verifier_at + 4 + verifier + verifier % 4;
        // The arguments are two 8-byte and two 4-byte fields, 24 bytes in all. They end where
        // _DaktFindRpcMessage ends a call: in the example above at 48 + 24 = 72, which is 52 + 20
        // there.
        Swap(rpc, arguments, 8, room), Swap(rpc, arguments + 8, 8, room);
        Swap(rpc, arguments + 16, 4, room), Swap(rpc, arguments + 20, 4, room);
        return;
    }
    // A reply has three words before its verifier length at 12; the body starts at 16 and one more
    // word follows its padding.
    for (uint32_t at = 0; at < 12; at += 4) Swap(rpc, at, 4, room);
    if (to_network == false) Swap(rpc, 12, 4, room);
    uint32_t verifier = read(12);
    if (to_network) Swap(rpc, 12, 4, room);
    if (!RpcBodyFits(verifier)) return;
    Swap(rpc, 16 + verifier + verifier % 4, 4, room);
    // Each result field goes out as the big-endian value of its first byte
    // (the low byte of the host-order value) and comes back the same way.
    uint32_t results = 20 + verifier + 2 * (verifier % 4);
    // Three words of results, ending where _DaktFindRpcMessage ends a reply: a verifier of 8 bytes
    // puts them at 28 to 39, and the end there is 32 + 8 = 40.
    for (uint32_t at = results; at < results + 12; at += 4) {
        if (!FitsIn(at, 4, room)) break;
        uint8_t* field = rpc + at;
        // The byte is saved before the field is cleared. A host-order 3, stored as 03 00 00 00,
        // goes out as 00 00 00 03 and comes back as 03 00 00 00.
        uint8_t value = to_network ? field[0] : field[3];
        std::memset(field, 0, 4);
        field[to_network ? 3 : 0] = value;
    }
}

// Converts the headers of a frame in place, following the template's records and not the frame's
// own type fields. The frame must therefore hold exactly these records in this order, and both
// directions need the same count. The direction matters only where a length inside the header
// steers the walk (SCTP chunks, RPC bodies) and for RPC results; the other swaps undo themselves.
VEK_STATUS ConvertHeaders(DAKT_ADAPTER_NODE* node, uint32_t count, uint8_t* frame, uint32_t frame_length,
                          bool to_network) {
    if (node == nullptr || node->PacketTemplate == nullptr || frame == nullptr || count < 1 ||
        count > DAKT_HEADER_RECORD_COUNT) {
        return VEK_INVALID_PARAMETER;
    }
    const DAKT_PACKET_TEMPLATE* packet_template = node->PacketTemplate;
    uint32_t offset = 0;
    bool over_tcp = false;
    // Records are stored innermost first while the frame starts with the outermost, so the index
    // counts down. For TCP, IPv4 and Ethernet at 0, 1 and 2 with 20, 20 and 14 bytes, the offsets
    // are 0 for Ethernet, 14 for IPv4 and 34 for TCP.
    for (uint32_t n = count; n-- > 0 && offset < frame_length;) {
        const DAKT_HEADER_RECORD& record = packet_template->HeaderRecords[n];
        uint8_t* header = frame + offset;
        uint32_t available = frame_length - offset;
        // The smaller of the record's length and the rest of the frame, so that a swap reaches
        // neither the next header nor past the frame.
        if (record.HeaderLength < available) available = record.HeaderLength;
        const FieldList* fields = FieldsOf(record.HeaderType);
        if (fields != nullptr) SwapFields(header, available, *fields);
        switch (record.HeaderType) {
        case DAKT_HEADER_FCOE_LONG:
        case DAKT_HEADER_FCOE_SHORT:
        case DAKT_HEADER_FCOE_LONG_SOF13:
        case DAKT_HEADER_FCOE_SHORT_SOF13:
            // These two bytes belong to no entry of the field list and are cleared in both
            // directions.
            if (FitsIn(28, 2, available)) header[28] = header[29] = 0;
            break;
        case DAKT_HEADER_AH: Swap(header, 12, 8, available); break;
        case DAKT_HEADER_ESP: Swap(header, 8, 8, available); break;
        // The walk goes from the outside in, so TCP is met before the RPC message it carries, and
        // the flag is set in time to account for the record marker.
        case DAKT_HEADER_TCP: over_tcp = true; break;
        case DAKT_HEADER_SCTP:
            // The chunks may run past the record's own length, so the walk gets the rest of the
            // frame instead of `available`. The test keeps the subtraction of the 12-byte common
            // header from wrapping.
            if (frame_length - offset > 12) SwapChunks(packet_template, header + 12, frame_length - offset - 12, to_network);
            break;
        case DAKT_HEADER_RPC_CALL:
        case DAKT_HEADER_RPC_REPLY: SwapRpc(record.HeaderType, header, available, over_tcp, to_network); break;
        case DAKT_HEADER_CTSL3:
            // Every word of the tag as it was built.
            for (uint32_t at = 0; at + 4 <= available; at += 4) Reverse(header + at, 4);
            break;
        default: break;
        }
        // The full record length counts, even when the frame cut the header short; the loop
        // condition then ends the walk.
        offset += record.HeaderLength;
    }
    return VEK_SUCCESS;
}

// ---- Walks --------------------------------------------------------------

void Remember(uint64_t* history, uint32_t kind) {
    // The newest kind sits in the low byte: 31 followed by 36 gives 0x1F24. After eight kinds the
    // oldest drops out. The value is shifted and not reset, so the caller sets its start.
    if (history != nullptr) *history = *history << 8 | (kind & 0xFF);
}

// The IPv6 header at `offset` with its extension headers: the length and
// the first next header that is not an extension header (59 when the
// headers do not fit the frame). An extension header's second byte is the
// length of its data in bytes; the header is padded to a multiple of 8. The
// walk to the transport header leaves AH and ESP (51, 50) to its own table.
bool SkippedHere(uint32_t next, bool with_ipsec) {
    return with_ipsec ? _DaktIsIpv6ExtensionHeader(next) != 0 : next == 0 || next == 43 || next == 44 || next == 60;
}

uint32_t SkipIpv6(const uint8_t* frame, uint32_t length, uint32_t offset, uint32_t* next_header, bool with_ipsec) {
    *next_header = 59;
    // 0 is returned only here, when the fixed 40 bytes do not fit; WalkFromIp takes it as the sign
    // that there is no IPv6 header.
    if (!FitsIn(offset, 40, length)) return 0;
    uint32_t next = frame[offset + 6];
    uint32_t at = offset + 40;
    for (uint32_t n = 0; SkippedHere(next, with_ipsec); ++n) {
        // Past the limit or the frame's end, the length walked so far is returned and the next
        // header stays 59, so that no transport header is looked for there.
        if (n == kMaximumExtensionHeaders || !FitsIn(at, 2, length)) return at - offset;
        // Two bytes of next header and length plus the data, rounded up to 8: a data length of 6
        // gives 8 bytes, 7 gives 16. The size is at least 8, so each step moves forward.
        uint32_t size = (2u + frame[at + 1] + 7u) & ~7u;
        if (!FitsIn(at, size, length)) return at - offset;
        next = frame[at];
        at += size;
    }
    *next_header = next;
    return at - offset;
}

// The version field of the header at `offset`: 4 or 6, else 0.
uint32_t NetworkVersion(const uint8_t* frame, uint32_t length, uint32_t offset) {
    if (!FitsIn(offset, 1, length)) return 0;
    // Valid for network order only, where the version is the high half of the first byte.
    // Host-order frames go through _DaktGetIpVersion instead.
    uint32_t version = frame[offset] >> 4;
    return version == 4 || version == 6 ? version : 0;
}

// From the IP header at `offset` (version 4 or 6) to the transport header:
// its offset, with the type 36, 37, 38 or 0 when there is none. A CTSL3 tag
// length other than 0 is skipped for protocol 50 (how the template's IPv4
// header announces the tag); else protocol 50 stands for a 16-byte ESP.
// `last_ip` receives the offset of the innermost IP header met.
uint32_t WalkFromIp(const uint8_t* frame, uint32_t length, uint32_t offset, uint32_t version, uint32_t* type,
                    uint64_t* history, uint32_t ctsl3_length, uint32_t* last_ip = nullptr) {
    *type = 0;
    // Each round takes one IP header; a tunnelled one starts the next round. Every early return
    // leaves the type at 0, so the offset alone does not tell whether a transport header was
    // found.
    for (uint32_t headers = 0; headers < kMaximumIpHeaders; ++headers) {
        uint32_t protocol;
        if (last_ip != nullptr) *last_ip = offset;
        if (version == 4) {
            if (!FitsIn(offset, 20, length)) return offset;
            uint32_t header_length = (frame[offset] & 0x0Fu) * 4;
            // The length nibble counts 4-byte units: 5 is the minimum of 20 bytes. A smaller value
            // or options past the frame end the walk at this header.
            if (header_length < 20 || !FitsIn(offset, header_length, length)) return offset;
            protocol = frame[offset + 9];
            Remember(history, DAKT_HEADER_IPV4);
            offset += header_length;
        } else {
            uint32_t header_length = SkipIpv6(frame, length, offset, &protocol, false);
            if (header_length == 0) return offset;
            Remember(history, DAKT_HEADER_IPV6);
            offset += header_length;
        }
        switch (protocol) {
        case 4:
        case 41:
            // A tunnelled header must say the version its carrier announced:
            // the pseudo-header reads as many address bytes as the header's
            // own version field says, and only that many are known to fit.
            version = protocol == 4 ? 4 : 6;
            if (NetworkVersion(frame, length, offset) != version) return offset;
            // Continues the loop over IP headers, not the switch, so a tunnelled header counts
            // towards kMaximumIpHeaders.
            continue;
        case 6:
            // The type is set only when the smallest header of its kind fits. The checksum
            // routines and _DaktFindPtpMessage read ports and lengths at the offset without
            // another check.
            if (FitsIn(offset, 20, length)) *type = DAKT_HEADER_TCP;
            break;
        case 17:
            if (FitsIn(offset, 8, length)) *type = DAKT_HEADER_UDP;
            break;
        case 132:
            if (FitsIn(offset, 12, length)) *type = DAKT_HEADER_SCTP;
            break;
        case 50:
        case 51: {
            // 36 and 16 bytes are the sizes that the AH and ESP fields swapped in ConvertHeaders
            // span: the last AH field is at 32, and the 8-byte ESP field starts at 8.
            uint32_t skip = protocol == 51 ? 36 : ctsl3_length != 0 ? ctsl3_length : 16;
            Remember(history, protocol == 51 ? DAKT_HEADER_AH : ctsl3_length != 0 ? DAKT_HEADER_CTSL3 : DAKT_HEADER_ESP);
            if (!FitsIn(offset, skip, length)) return offset;
            offset += skip;
            // No next-header value is read behind these headers: whatever follows is taken as TCP
            // if 20 bytes are left.
            if (FitsIn(offset, 20, length)) *type = DAKT_HEADER_TCP;
            break;
        }
        default: break;  // 59, 253, 254 and unknown values: no transport header
        }
        if (*type != 0) Remember(history, *type);
        return offset;
    }
    // Reached when the last permitted IP header announces yet another one; the type is still 0.
    return offset;
}

// The walk from an IP header of `version` right behind the link-layer
// header; offset 0 and type 0 when the frame has none there.
uint32_t WalkFromLinkLayer(const uint8_t* frame, uint32_t frame_length, uint32_t version, uint32_t* type,
                           uint64_t* history) {
    uint32_t found = 0, offset = 0;
    if (frame != nullptr) {
        uint32_t link = _DaktGetLinkLayerHeaderLength(frame, frame_length, nullptr);
        // The version must match the one asked for; only the outermost header is tested, and a
        // tunnel inside may change to the other. The CTSL3 length of 0 makes protocol 50 count as
        // ESP here.
        if (link != 0 && NetworkVersion(frame, frame_length, link) == version) {
            offset = WalkFromIp(frame, frame_length, link, version, &found, history, 0);
        }
    }
    if (type != nullptr) *type = found;
    return offset;
}

}  // namespace

// Returns 0 when there is no IP header at `ip_offset`, but an offset other than 0 can also come
// with type 0, so callers test the type. `last_ip` is set in either case.
uint32_t dakt_frame::WalkToTransport(const uint8_t* frame, uint32_t frame_length, uint32_t ip_offset, uint32_t* type,
                                     uint32_t ctsl3_length, uint32_t* last_ip) {
    uint32_t version = NetworkVersion(frame, frame_length, ip_offset);
    *type = 0;
    *last_ip = ip_offset;
    if (version == 0) return 0;
    return WalkFromIp(frame, frame_length, ip_offset, version, type, nullptr, ctsl3_length, last_ip);
}

extern "C" {

// Paired with _DaktHeadersToHostOrder: _DaktInsertPacketChecksums calls this first, sums the
// frame, and then turns it back with the same count.
VEK_STATUS _DaktHeadersToNetworkOrder(DAKT_ADAPTER_NODE* node, uint32_t count, uint8_t* frame, uint32_t frame_length) {
    return ConvertHeaders(node, count, frame, frame_length, true);
}

VEK_STATUS _DaktHeadersToHostOrder(DAKT_ADAPTER_NODE* node, uint32_t count, uint8_t* frame, uint32_t frame_length) {
    return ConvertHeaders(node, count, frame, frame_length, false);
}

void _DaktVlanHeaderToHostOrder(uint8_t* header) {
    // The caller provides at least 18 bytes, since no length is passed in to check against. The
    // list is used without a test for null, so this type must keep its case in FieldsOf.
    if (header != nullptr) SwapFields(header, 18, *FieldsOf(DAKT_HEADER_VLAN));
}

void _DaktPtpHeaderToHostOrder(uint8_t* header) {
    // `header` points at the PTP header itself, not at the frame, and at least 34 bytes must be
    // readable there.
    if (header != nullptr) SwapFields(header, 34, *FieldsOf(DAKT_HEADER_PTP));
}

// Classifies a network-order frame by its type field at 12. The length follows from the kind alone
// and is not checked against the frame: a 20-byte frame of type 0x88F7 still gives 48. Callers
// check what they read behind it. Length and kind are 0 when the frame is too short to classify.
uint32_t _DaktGetLinkLayerHeaderLength(const uint8_t* frame, uint32_t frame_length, uint32_t* kind) {
    uint32_t found = 0, length = 0;
    if (frame != nullptr && FitsIn(12, 2, frame_length)) {
        uint32_t type = Big16(frame + 12);
        // Up to 1500 the field is an 802.3 length, not an EtherType. AA AA 03 behind it marks
        // LLC/SNAP, which adds 8 bytes to the 14.
        if (type <= 1500) {
            bool snap = FitsIn(14, 3, frame_length) && frame[14] == 0xAA && frame[15] == 0xAA && frame[16] == 0x03;
            found = snap ? 4 : 1, length = snap ? 22 : 14;
        } else if (type == 0x0800 || type == 0x86DD) {
            found = 3, length = 14;
        } else if (type == 0x8887) {
            found = 2, length = 48;
        } else if (type == 0x88F7) {
            // The PTP header counts as part of the link layer: 14 + 34 bytes, and 18 + 34 = 52
            // behind a tag.
            found = 27, length = 48;
        } else if (FitsIn(16, 2, frame_length)) {
            uint32_t inner = Big16(frame + 16);
            if (inner > 1500) {
                if (inner == 0x88F7) found = 28, length = 52;
                else if (inner == 0x8906) found = 10, length = 64;
                else found = 25, length = 18;
            } else if (FitsIn(18, 1, frame_length) && frame[18] == 0xAA) {
                found = 26, length = 26;
            } else {
                found = 25, length = 18;
            }
        }
    }
    if (kind != nullptr) *kind = found;
    return length;
}

uint32_t _DaktGetLinkLayerHeaderType(const uint8_t* frame, uint32_t frame_length, uint32_t* kind) {
    uint32_t found = 0;
    _DaktGetLinkLayerHeaderLength(frame, frame_length, &found);
    if (kind != nullptr) *kind = found;
    switch (found) {
    // For PTP the result is where its header starts, 34 bytes before the link-layer length (48 and
    // 52); for the tagged kinds it is the 4 bytes of the tag.
    case 27: return 14;
    case 28: return 18;
    case 25:
        // Kind 25 is given only after the word at 16 was found inside the frame, so it can be read
        // here unchecked.
        return Big16(frame + 16) > 1500 ? 4 : 0;
    case 26: return 4;
    default: return 0;
    }
}

// The counterpart of _DaktGetLinkLayerHeaderLength for a frame whose headers are in host order, as
// before _DaktHeadersToNetworkOrder. Here one byte of 0xAA is enough to recognise LLC/SNAP.
uint32_t _DaktGetHostLinkLayerLength(const uint8_t* frame, uint32_t frame_length) {
    if (frame == nullptr || !FitsIn(12, 2, frame_length)) return 0;
    uint32_t type = Host16(frame + 12);
    if (type <= 1500) return FitsIn(14, 1, frame_length) && frame[14] == 0xAA ? 22 : 14;
    if (type == 0x0800 || type == 0x86DD) return 14;
    if (type == 0x88F7) return 48;
    if (!FitsIn(16, 2, frame_length)) return 0;
    uint32_t inner = Host16(frame + 16);
    // The two specific types come first, since both are above 1500 and would otherwise count as a
    // plain tagged header of 18 bytes.
    if (inner == 0x88F7) return 52;
    if (inner == 0x8906) return 64;
    if (inner > 1500) return 18;
    return FitsIn(18, 1, frame_length) && frame[18] == 0xAA ? 26 : 18;
}

uint32_t _DaktGetTunnelInnerOffset(const uint8_t* frame, uint32_t frame_length) {
    uint32_t link = _DaktGetHostLinkLayerLength(frame, frame_length);
    if (link == 0 || !FitsIn(link, 20, frame_length)) return 0;
    uint32_t first = Host16(frame + link);  // version, IHL and type of service
    if (first >> 12 != 4) return 0;
    uint32_t ip = ((first >> 8) & 0x0Fu) * 4;
    uint32_t protocol = Host16(frame + link + 8) & 0xFFu;
    uint32_t offset = 0;
    // Protocol 47 is GRE, with 8 bytes taken for its header: behind 14 bytes of Ethernet and 20 of
    // IPv4 the inner frame starts at 42. For UDP, a first payload byte of 0x08 is taken as the
    // VXLAN flags, and 8 bytes each of UDP and VXLAN give 50.
    if (protocol == 47) offset = link + ip + 8;
    else if (protocol == 17 && FitsIn(link + ip + 8, 1, frame_length) && frame[link + ip + 8] == 0x08) offset = link + ip + 16;
    return offset != 0 && offset <= frame_length ? offset : 0;
}

uint32_t _DaktGetIpVersion(const uint8_t* frame, uint32_t frame_length, uint8_t host_order) {
    if (frame == nullptr) return 0;
    if (host_order == 0) {
        return NetworkVersion(frame, frame_length, _DaktGetLinkLayerHeaderLength(frame, frame_length, nullptr));
    }
    uint32_t link = _DaktGetHostLinkLayerLength(frame, frame_length);
    if (link == 0 || !FitsIn(link, 4, frame_length)) return 0;
    // In host order the version is the top of the first 16-bit word for IPv4 and of the first
    // 32-bit word for IPv6, matching how the field lists swap them: an IPv4 word of 0x4500 gives
    // 4.
    if (Host16(frame + link) >> 12 == 4) return 4;
    if (Host32(frame + link) >> 28 == 6) return 6;
    return 0;
}

uint32_t _DaktFindIpHeader(const uint8_t* frame, uint32_t frame_length, uint32_t* link_length, uint32_t* protocol,
                           uint32_t* transport_offset, uint32_t* ip_length, uint32_t* link_kind, uint32_t* ip_kind) {
    // With a length of 0 the bounds checks below fail, so a null frame is never read and ends as
    // kind 0.
    if (frame == nullptr) frame_length = 0;
    uint32_t kind = 0;
    uint32_t link = _DaktGetLinkLayerHeaderLength(frame, frame_length, &kind);
    uint32_t found_protocol = 0, found_length = 0, found_kind = 0, result = 1;
    // EtherType 0x8888 is classed as a tag (kind 25) by the link-layer
    // walk; its frames carry no IP header whatever follows.
    bool not_ip = kind == 2 || kind == 10 || kind == 29 || kind == 0 ||
                  (FitsIn(12, 2, frame_length) && Big16(frame + 12) == 0x8888);
    uint32_t version = NetworkVersion(frame, frame_length, link);
    if (kind == 4) {
        uint32_t snap_protocol = FitsIn(20, 2, frame_length) ? Big16(frame + 20) : 0;
        // Behind SNAP, version 4 must be confirmed by the protocol field at 20, while version 6 is
        // accepted by its version field alone.
        if (!((version == 4 && snap_protocol == 0x0800) || version == 6)) not_ip = true;
    }
    if (not_ip) {
        result = 0;
    } else if (version == 6) {
        found_kind = DAKT_HEADER_IPV6;
        // AH and ESP count as extension headers here, unlike in WalkFromIp, so the protocol
        // reported is the one behind them.
        found_length = SkipIpv6(frame, frame_length, link, &found_protocol, true);
    } else if (version == 4 && FitsIn(link, 20, frame_length)) {
        found_kind = DAKT_HEADER_IPV4;
        found_protocol = frame[link + 9];
        found_length = (frame[link] & 0x0Fu) * 4;
        // A header length past the frame is cut to what is there, which keeps the transport offset
        // at or before the frame's end.
        if (!FitsIn(link, found_length, frame_length)) found_length = frame_length - link;
    }
    if (link_length != nullptr) *link_length = link;
    if (protocol != nullptr) *protocol = found_protocol;
    if (transport_offset != nullptr) *transport_offset = link + found_length;
    if (ip_length != nullptr) *ip_length = found_length;
    if (link_kind != nullptr) *link_kind = kind;
    if (ip_kind != nullptr) *ip_kind = found_kind;
    // 1 does not yet mean that an IP header was found: with no readable version, `ip_kind` is 0.
    // Callers test both, as _DaktFindPtpMessage does.
    return result;
}

uint32_t _DaktSkipIpv6ExtensionHeaders(const uint8_t* frame, uint32_t frame_length, uint32_t ipv6_offset,
                                       uint32_t* next_header) {
    uint32_t next = 59;
    // A null frame gives length 0 and next header 59, the same answer as a header that does not
    // fit.
    uint32_t length = frame != nullptr ? SkipIpv6(frame, frame_length, ipv6_offset, &next, true) : 0;
    if (next_header != nullptr) *next_header = next;
    return length;
}

uint32_t _DaktFindTransportHeader(const uint8_t* frame, uint32_t frame_length, uint32_t* type, uint64_t* history) {
    return WalkFromLinkLayer(frame, frame_length, 4, type, history);
}

uint32_t _DaktFindIpv6TransportHeaderNet(const uint8_t* frame, uint32_t frame_length, uint32_t* type,
                                         uint64_t* history) {
    return WalkFromLinkLayer(frame, frame_length, 6, type, history);
}

uint32_t _DaktFindRpcMessage(const uint8_t* frame, uint32_t frame_length, uint32_t offset,
                             const uint32_t* transport_type, uint32_t* rpc_kind) {
    uint32_t kind = 0, result = offset;
    uint32_t at = offset + (transport_type != nullptr && *transport_type == DAKT_HEADER_TCP ? 4 : 0);
    // Sixteen bytes reach to the end of the reply's verifier length at 12; a call needs 24 and is
    // checked again below.
    if (frame != nullptr && FitsIn(at, 16, frame_length)) {
        uint32_t direction = Big32(frame + at + 4);
        uint32_t end = 0;
        if (direction == 2 && FitsIn(at, 24, frame_length)) {
            uint32_t credential = Big32(frame + at + 20);
            if (RpcBodyFits(credential)) {
                uint32_t verifier_at = at + 24 + credential + credential % 4;
                if (FitsIn(verifier_at, 4, frame_length)) {
                    uint32_t verifier = Big32(frame + verifier_at);
                    if (RpcBodyFits(verifier)) {
                        // 52 is the 24 bytes up to the credential, 4 for the word before the
                        // verifier body and 24 of arguments, as SwapRpc lays them out.
                        end = at + 52 + credential + verifier + credential % 4 + verifier % 4;
                        kind = DAKT_HEADER_RPC_CALL;
                    }
                }
            }
        } else if (direction == 1) {
            uint32_t verifier = Big32(frame + at + 12);
            if (RpcBodyFits(verifier)) {
                end = at + 32 + verifier + 2 * (verifier % 4);
                kind = DAKT_HEADER_RPC_REPLY;
            }
        }
        // A header whose lengths lead past the frame is no RPC header.
        if (kind != 0 && end <= frame_length) result = end;
        else kind = 0;
    }
    // Kind 0 comes with the offset unchanged, so the caller can go on from where it was.
    if (rpc_kind != nullptr) *rpc_kind = kind;
    return result;
}

uint32_t _DaktSkipSctpChunks(const uint8_t* frame, uint32_t frame_length, uint32_t sctp_offset) {
    if (frame == nullptr || !FitsIn(sctp_offset, 12, frame_length)) return 0;
    uint32_t at = sctp_offset + 12;
    while (FitsIn(at, 4, frame_length) && (frame[at] < 16 || frame[at] > 253)) {
        // Chunks are padded to a multiple of 4: a length of 17 takes 20 bytes. A length field of 0
        // stays 0 and ends the walk, which would otherwise never advance.
        uint32_t length = (Big16(frame + at + 2) + 3u) & ~3u;
        if (length < 4 || !FitsIn(at, length, frame_length)) break;
        at += length;
    }
    // The result includes the 12-byte common header, so it is 0 only when that header does not
    // fit.
    return at - sctp_offset;
}

uint32_t _DaktFindPtpMessage(const uint8_t* frame, uint32_t frame_length, uint64_t* history) {
    if (frame == nullptr) return 0;
    uint32_t link = 0, protocol = 0, transport = 0, ip_length = 0, link_kind = 0, ip_kind = 0;
    if (_DaktFindIpHeader(frame, frame_length, &link, &protocol, &transport, &ip_length, &link_kind, &ip_kind) == 0 ||
        ip_kind == 0) {
        // Without an IP header the message follows the link layer directly. The link length comes
        // from the kind alone, so it is held to the frame.
        return link <= frame_length ? link : frame_length;
    }
    if (protocol == 253 || protocol == 254) return transport;
    uint32_t type = 0;
    uint32_t offset = WalkFromIp(frame, frame_length, link, ip_kind == DAKT_HEADER_IPV4 ? 4 : 6, &type, history, 0);
    uint32_t ports = 0;
    switch (type) {
    case DAKT_HEADER_UDP:
        // Port 2049 is NFS; on either side it means that an RPC message may follow the transport
        // header.
        ports = Big16(frame + offset) == 2049 || Big16(frame + offset + 2) == 2049;
        offset += 8;
        break;
    case DAKT_HEADER_SCTP: offset += _DaktSkipSctpChunks(frame, frame_length, offset); break;
    case DAKT_HEADER_TCP: {
        ports = Big16(frame + offset) == 2049 || Big16(frame + offset + 2) == 2049;
        uint32_t header = (frame[offset + 12] >> 4) * 4u;
        // A data offset below 20 bytes or past the frame falls back to 20, which the walk has
        // already found to fit. A nibble of 8 gives 32 bytes.
        offset += header < 20 || !FitsIn(offset, header, frame_length) ? 20 : header;
        break;
    }
    default: break;
    }
    if (ports != 0) {
        uint32_t rpc_kind = 0;
        offset = _DaktFindRpcMessage(frame, frame_length, offset, &type, &rpc_kind);
        // A kind of 0 is recorded too and adds a zero byte to the history when no RPC message was
        // recognised.
        Remember(history, rpc_kind);
    }
    return offset <= frame_length ? offset : frame_length;
}

uint8_t _DaktIsTransportProtocol(uint32_t value) {
    return value == 6 || value == 17 || value == 59 || value == 132 || value == 254 ? 1 : 0;
}

uint8_t _DaktIsIpv6ExtensionHeader(uint32_t value) {
    return value == 0 || value == 43 || value == 44 || value == 50 || value == 51 || value == 60 ? 1 : 0;
}

void _DaktDumpPacket(const uint8_t* frame, uint32_t length) {
    VekMaskedDebugPrint(0x20, "\nPacketLength = %d\n", static_cast<int>(length));
    if (frame == nullptr) return;
    // One print per line of sixteen bytes, each starting with its line feed.
    static const char kHex[] = "0123456789ABCDEF";
    // A line feed, sixteen times two digits and a space, and the terminating zero: 50 bytes, which
    // a full line uses completely.
    char line[1 + 16 * 3 + 1];
    for (uint32_t first = 0; first < length; first += 16) {
        uint32_t at = 0;
        line[at++] = '\n';
        for (uint32_t i = first; i < length && i < first + 16; ++i) {
            line[at++] = kHex[frame[i] >> 4];
            line[at++] = kHex[frame[i] & 0x0F];
            line[at++] = ' ';
        }
        line[at] = '\0';
        VekMaskedDebugPrint(0x20, "%s", line);
    }
    // The debug log holds back text after the last line feed until the
    // next print: end the dump's last line.
    if (length != 0) VekMaskedDebugPrint(0x20, "\n");

}

VEK_STATUS _DaktCopyMacAddress(const uint8_t* source, uint8_t* destination) {
    // A null pointer on either side copies nothing, and the status is still success.
    if (source != nullptr && destination != nullptr) std::memcpy(destination, source, 6);
    return VEK_SUCCESS;
}

}  // extern "C"

void dakt_frame::SwapHeaderFields(uint32_t type, uint8_t* header, uint32_t length) {
    const FieldList* fields = FieldsOf(type);
    // Swaps only the listed 16-bit and 32-bit fields. The 8-byte fields of AH and ESP, SCTP chunks
    // and RPC bodies are converted in ConvertHeaders alone.
    if (header != nullptr && fields != nullptr) SwapFields(header, length, *fields);
}
