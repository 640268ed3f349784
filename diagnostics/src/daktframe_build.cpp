// Frame building: one test frame from a test's parameters, by packet type.
// Pattern-only, 802.3 and diagnostic frames are laid out here directly;
// every other type is a stack of header records in the node's template,
// written, filled, checksummed and turned to network order, after which the
// adapter is told the frame's layout for its offloads.
#include <array>
#include <cstdlib>
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "daktframe_bytes.h"
#include "vek_device.h"
#include "vek_oscalls.h"

using dakt_frame::CustomOf;
using dakt_frame::EtherTypeOver;
using dakt_frame::Host16;
using dakt_frame::PutBig16;
using dakt_frame::PutBig32;
using dakt_frame::PutHost16;
using dakt_frame::PutHost32;

#undef DAKT_SOURCE  // each file of a joined unit names its own
// The name handed over with allocations and frees in this file, together with the line number of
// the place that uses the macro.
#define DAKT_SOURCE "./src/daktframe_build"
#undef DAKT_ALLOCATE
#define DAKT_ALLOCATE(size) _VekAllocateMemory((size), DAKT_SOURCE, __LINE__)
#undef DAKT_FREE
#define DAKT_FREE(memory) _VekFreeMemory((memory), DAKT_SOURCE, __LINE__)

namespace {

// The debug mask of the message that BuildFromTemplate prints when the headers written do not add
// up to the computed length.
constexpr uint32_t kMaskValidation = 0x800000;
// The array also holds the closing null byte. The copy below names 18 explicitly so that this byte
// does not go into the frame, and the same holds for the 12 bytes of the next text.
const char kDiagnosticText[] = "ADAPTER DIAGNOSTIC";  // 18 bytes on the wire
const char kCommandSignature[] = "DAKT COMMAND";     // 12 bytes on the wire

// Cuts bits 16 to 23 out of the format: 0xFF060001 gives 6. The builder reads the payload pattern
// from the same word separately.
uint32_t PacketTypeOf(const DAKT_TXRX_PARAMETERS* parameters) { return (parameters->PacketFormat >> 16) & 0xFFu; }

bool IsFcoe(uint32_t type) {
    return type == DAKT_HEADER_FCOE_LONG || type == DAKT_HEADER_FCOE_SHORT || type == DAKT_HEADER_FCOE_LONG_SOF13 ||
           type == DAKT_HEADER_FCOE_SHORT_SOF13;
}

// Empties the template so that records of the previous frame do not end up in this one. Just the
// value 1 keeps them, which lets a caller put its own records there and have them sent.
void ClearUnlessKept(DAKT_ADAPTER_NODE* node, const DAKT_TXRX_PARAMETERS* parameters) {
    if (parameters->EnableCustomProtocolInfo != 1) _DaktClearPacketTemplate(node);
}

// An IPv6 address as it goes out, into a host-order image of 16-bit words.
void PutIpv6Address(uint8_t* at, const uint8_t* address) {
    // The later step to network order swaps 16-bit words, so address bytes cannot be copied
    // straight in. The bytes 20 01 become the word 0x2001, which a little-endian host stores as 01
    // 20 and the swap turns back into 20 01.
    for (uint32_t i = 0; i < 16; i += 2) PutHost16(at + i, static_cast<uint16_t>(address[i] << 8 | address[i + 1]));
}

}  // namespace

void dakt_frame::ApplyCustomValues(DAKT_HEADER_RECORD* record, const DAKT_CUSTOM_PROTOCOL_INFO& custom,
                                   bool tunnel_vlan) {
    // Works on the record's header image, which is still in host order. The lengths, checksums and
    // byte order of the fields are dealt with later in BuildFromTemplate, so this must run before
    // those steps.
    uint8_t* header = record->Header;
    switch (record->HeaderType) {
    case DAKT_HEADER_TCP:
        PutHost16(header, custom.CustomSourcePort);
        PutHost16(header + 2, custom.CustomDestinationPort);
        // Overwrites the whole word, the header length in its top four bits included.
        // _DaktUpdateHeaderFields writes those four bits afresh later and keeps the lower twelve.
        PutHost16(header + 12, custom.CustomTcpFlags);
        break;
    case DAKT_HEADER_UDP:
        PutHost16(header, custom.CustomSourcePort);
        PutHost16(header + 2, custom.CustomDestinationPort);
        break;
    case DAKT_HEADER_IPV4:
        PutHost32(header + 12, custom.CustomIpv4Source);
        PutHost32(header + 16, custom.CustomIpv4Destination);
        PutHost16(header + 6, custom.CustomIpv4Fragment);
        // Time to live and protocol share one word. The low byte is kept, so a time to live of 64
        // over TCP (protocol 6) gives 0x4006.
        PutHost16(header + 8, static_cast<uint16_t>(custom.CustomIpv4TimeToLive << 8 | (Host16(header + 8) & 0xFFu)));
        break;
    case DAKT_HEADER_IPV6:
        PutIpv6Address(header + 8, custom.CustomIpv6Source);
        PutIpv6Address(header + 24, custom.CustomIpv6Destination);
        header[7] = custom.CustomIpv6HopLimit;
        break;
    case DAKT_HEADER_8023_SNAP:
        header[14] = custom.CustomSnapDsap;
        header[15] = custom.CustomSnapSsap;
        // Starts at 17 and not 16, so the control byte between the two service access points and
        // the OUI keeps the record's value.
        std::memcpy(header + 17, custom.CustomSnapOui, 3);
        break;
    case DAKT_HEADER_SCTP: PutHost32(header + 4, custom.CustomSctpVerificationTag); break;
    case DAKT_HEADER_NVGRE:
        // Flags of 0 lack the key-present bit an NVGRE header needs: as with
        // the tunnel's VLAN tag below, 0 means the caller gave none.
        if (custom.CustomNvgreFlags != 0) PutHost16(header, custom.CustomNvgreFlags);
        break;
    case DAKT_HEADER_CTSL3:
        // The word is stored twice, in the header image and in the record's control data, and the
        // two copies have to stay equal.
        PutHost32(header, custom.CustomCtsl3Word);
        record->Control.Tag.FirstWord = custom.CustomCtsl3Word;
        break;
    case DAKT_HEADER_VLAN:
        // A tag of 0 carries no VLAN id the frame could be written with
        // (ids 0 and 0xFFF are refused), so it means the caller gave none
        // and the record keeps its own: the zeroed parameter record the
        // test entries pass still builds a tunnel frame.
        if (tunnel_vlan && custom.CustomVlanTag != 0) PutHost16(header + 14, custom.CustomVlanTag);
        break;
    default: break;
    }
}

namespace {

using dakt_frame::ApplyCustomValues;

// The records of each packet type, innermost first, ending at 0; `custom`
// marks the types whose records take the caller's custom values, `chunk`
// those whose SCTP record carries one DATA chunk.
struct TypeStack {
    // Ends at the first 0. The longest stacks, those of the VXLAN types, have seven records, so
    // one zero is left as the end mark. Entries not named in an initializer are zero as well.
    uint8_t records[8];
    bool custom;
    bool chunk;
};

// Answers false for a type without a stack of its own. That is no error: _DaktAddPacketTypeHeaders
// then adds nothing, and the build uses the records the caller left in the template or, if there
// are none, gives up.
bool StackOf(uint32_t type, TypeStack* stack) {
    constexpr uint8_t E = DAKT_HEADER_ETHERNET, V4 = DAKT_HEADER_IPV4, V6 = DAKT_HEADER_IPV6, T = DAKT_HEADER_TCP,
                      U = DAKT_HEADER_UDP, S = DAKT_HEADER_SCTP, Q = DAKT_HEADER_VLAN, N = DAKT_HEADER_NVGRE,
                      X = DAKT_HEADER_VXLAN, SNAP = DAKT_HEADER_8023_SNAP, C2 = DAKT_HEADER_CTSL2,
                      C3 = DAKT_HEADER_CTSL3, SIA = DAKT_HEADER_SIA;
    // For some types the packet type number is also the number of the record to add, so it can be
    // put in the stack directly.
    const uint8_t self = static_cast<uint8_t>(type);
    switch (type) {
    case 3: case 25: case 26: case 29: *stack = {{self}, false, false}; return true;
    case 4: *stack = {{SNAP}, true, false}; return true;
    case 5: *stack = {{T, V6, E}, true, false}; return true;
    case 6: *stack = {{T, V4, E}, true, false}; return true;
    case 7: *stack = {{T, V4, SNAP}, true, false}; return true;
    case 8: *stack = {{U, V4, E}, true, false}; return true;
    case 9: *stack = {{U, V4, SNAP}, true, false}; return true;
    case 12: case 38: *stack = {{S, V4, E}, true, true}; return true;
    // Read from right to left for the order on the wire: outer VLAN, outer IPv4, NVGRE, then inner
    // VLAN, inner IPv4 and TCP. The VLAN record holds the MAC addresses too, so no Ethernet record
    // is needed next to it.
    case 13: *stack = {{T, V4, Q, N, V4, Q}, true, false}; return true;
    case 14: *stack = {{U, V4, Q, N, V4, Q}, true, false}; return true;
    case 15: *stack = {{S, V4, Q, N, V4, Q}, true, false}; return true;
    // VXLAN travels in UDP, so four records lie outside the inner frame here, against three for
    // NVGRE. BuildFromTemplate depends on these two numbers when it computes the inner checksums.
    case 16: *stack = {{T, V4, Q, X, U, V4, Q}, true, false}; return true;
    case 17: *stack = {{U, V4, Q, X, U, V4, Q}, true, false}; return true;
    case 18: *stack = {{S, V4, Q, X, U, V4, Q}, true, false}; return true;
    case 19: *stack = {{T, V4, C2}, false, false}; return true;
    case 20: *stack = {{T, C3, V4, E}, true, false}; return true;
    case 21: *stack = {{T, V4, SIA}, true, false}; return true;
    case 24: *stack = {{U, V6, E}, true, false}; return true;
    case 27: *stack = {{DAKT_HEADER_PTP, E}, false, false}; return true;
    case 31: case 32: *stack = {{self, E}, false, false}; return true;
    case 36: case 37: *stack = {{self, V4, E}, false, false}; return true;
    case 39: case 40: *stack = {{self, U, V4, E}, false, false}; return true;
    case 45: *stack = {{V4, C2}, false, false}; return true;
    case 46: *stack = {{C3, V4, E}, false, false}; return true;
    case 47: *stack = {{V4, SIA}, true, false}; return true;
    case 48: *stack = {{U, V4, C2}, true, false}; return true;
    case 49: *stack = {{S, V4, C2}, false, true}; return true;
    case 50: *stack = {{U, C3, V4, E}, false, false}; return true;
    case 51: *stack = {{U, V4, SIA}, false, false}; return true;
    case 52: *stack = {{S, V4, SIA}, false, true}; return true;
    default: return false;
    }
}

bool IsTunnelStack(const TypeStack& stack) {
    // Looks at all eight places, since the zeros behind the end match neither tunnel type.
    for (uint8_t type : stack.records) {
        if (type == DAKT_HEADER_NVGRE || type == DAKT_HEADER_VXLAN) return true;
    }
    return false;
}

// The inverse of each step modulo 251 (a prime): s * kStepInverse[s] % 251
// is 1 for s from 1 to 250.
constexpr std::array<uint8_t, 251> StepInverses() {
    // Worked out at compile time. Entry 0 stays 0 because 0 has no inverse, and RandomPayload
    // handles that step before it comes to the table. As an example, the inverse of 2 is 126,
    // since 252 leaves 1 when divided by 251.
    std::array<uint8_t, 251> inverse{};
    for (uint32_t s = 1; s < 251; ++s) {
        for (uint32_t x = 1; x < 251; ++x) {
            if (s * x % 251 == 1) inverse[s] = static_cast<uint8_t>(x);
        }
    }
    return inverse;
}
constexpr std::array<uint8_t, 251> kStepInverse = StepInverses();

// The views start over when the node's pool differs from the one they were
// built from (a new shuffle, or a pool written by hand).
void UsePool(DAKT_RANDOM_WALK_VIEWS& walk, const uint8_t* pool) {
    // The full pool is compared because it may change without notice to the views. On a difference
    // the copy is renewed and the built marks are cleared. The old view bytes remain in place, but
    // StrideView rebuilds a view before handing it out.
    if (std::memcmp(walk.Pool, pool, sizeof(walk.Pool)) != 0) {
        std::memcpy(walk.Pool, pool, sizeof(walk.Pool));
        std::memset(walk.Built, 0, sizeof(walk.Built));
    }
}

// The walk's bytes for a step of `stride` (1 to 250), built on first use.
const uint8_t* StrideView(DAKT_RANDOM_WALK_VIEWS& walk, uint32_t stride) {
    // The views belong to the template and are indexed by the step itself, so a stride has to stay
    // within 1 to 250. RandomPayload reads up to 501 bytes of a view, 250 for the starting point
    // and 251 for the longest run.
    uint8_t* view = walk.Views[stride];
    if (walk.Built[stride] == 0) {
        for (uint32_t k = 0, at = 0; k < sizeof(walk.Views[stride]); ++k) {
            view[k] = walk.Pool[at];
            // One subtraction is enough to wrap, as both numbers are below 251. With a stride of
            // 100 the positions run 0, 100, 200, 49, 149 and so on.
            at = at + stride < 251 ? at + stride : at + stride - 251;
        }
        walk.Built[stride] = 1;
    }
    return view;
}

// Patterns 1 and 2: a walk over positions 0 to 250 of the node's random
// pool with a step redrawn every 250 bytes.
void RandomPayload(DAKT_ADAPTER_NODE* node, uint8_t* buffer, uint32_t length) {
    // Without a node there is no pool to walk, so each byte is drawn on its own.
    if (node == nullptr) {
        for (uint32_t i = 0; i < length; ++i) buffer[i] = static_cast<uint8_t>(std::rand());
        return;
    }
    auto draw_step = []() {
        uint32_t step = static_cast<uint8_t>(std::rand());
        // A step of 0 would repeat one pool byte for the whole run, so 1 takes its place.
        return step == 0 ? 1u : step;
    };
    uint32_t position = static_cast<uint8_t>(std::rand());
    uint32_t step = draw_step();
    // A new step is drawn at every 250th byte and takes effect one byte
    // later: bytes 0 to 250 advance by the first step, 251 to 500 by the
    // second, and so on. As this fills every byte of every random-payload
    // frame, a run of one step is copied whole from the template's view of
    // that step (positions p, p + s, p + 2s, ... modulo 251 are the view's
    // bytes from p / s on); a step that is a multiple of 251 repeats one byte.
    const uint8_t* pool = node->RandomPool;
    // The views live in the template. Without one the bytes are taken from the pool one at a time,
    // with the same result.
    DAKT_RANDOM_WALK_VIEWS* walk = node->PacketTemplate != nullptr ? &node->PacketTemplate->RandomWalk : nullptr;
    if (walk != nullptr) UsePool(*walk, pool);
    uint32_t i = 0;
    for (uint32_t run = 1;; ++run) {
        // The first run covers 251 bytes and the later ones 250. A frame of 600 bytes is filled in
        // runs that end at 251, 501 and 600.
        const uint32_t run_end = 250 * run + 1;
        const uint32_t stop = length < run_end ? length : run_end;
        const uint32_t first = i;
        const uint32_t base = position % 251;
        const uint32_t stride = step % 251;
        // Of the steps that can be drawn, 1 to 255, just 251 gives 0 here. Steps 252 to 255 act
        // like 1 to 4.
        if (stride == 0) {
            std::memset(buffer + first, pool[base], stop - first);
        } else if (walk != nullptr) {
            // Finds the place in the view where the walk stands at `base`. With base 5 and stride
            // 2 that is 5 * 126 = 630, which leaves 128, and entry 128 of the view is pool
            // position 256 modulo 251, again 5.
            std::memcpy(buffer + first, StrideView(*walk, stride) + base * kStepInverse[stride] % 251,
                        stop - first);
        } else {
            for (; i < stop; ++i) buffer[i] = pool[(base + (i - first) * step) % 251];
        }
        i = stop;
        // Carries the walk on to the byte after this run, so the next run continues from there
        // with its new step.
        position = base + (stop - first) * step;
        // This and the test after the draw keep the number of random draws tied to the length. A
        // frame of 249 bytes ends here without a draw, while one of 250 bytes draws a step it no
        // longer uses. Moving either test changes the random values that follow for a given seed.
        if (length < 250 * run) break;  // the frame ended before this draw
        const uint32_t next = draw_step();
        if (i >= length) break;
        step = next;
    }
}

// buffer[i] = cycle[i % cycle_length]: one cycle copied in, then the
// whole cycles written so far copied after themselves, doubling the run.
void FillCycle(uint8_t* buffer, uint32_t length, const uint8_t* cycle, uint32_t cycle_length) {
    // The cycle must not be empty when there are bytes to fill, or the loop below would make no
    // progress. With a cycle of 5 and a length of 12 the filled part grows from 5 to 10 to 12.
    uint32_t filled = length < cycle_length ? length : cycle_length;
    std::memcpy(buffer, cycle, filled);
    while (filled < length) {
        // A piece is no longer than what is already filled, so source and target do not overlap.
        // The filled part is a whole number of cycles until the last piece, which keeps the copies
        // in step.
        const uint32_t piece = filled < length - filled ? filled : length - filled;
        std::memcpy(buffer + filled, buffer, piece);
        filled += piece;
    }
}

// Pattern 0's cycle: every byte value in turn.
constexpr std::array<uint8_t, 256> CountingBytes() {
    std::array<uint8_t, 256> bytes{};
    for (uint32_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}
constexpr std::array<uint8_t, 256> kCountingBytes = CountingBytes();

// The frame length a build may reach: the buffer less the fabric tag.
uint32_t RoomAfter(uint32_t tag) { return DAKT_FRAME_BUFFER_SIZE - tag; }

// Size of a pattern-only, 802.3 or diagnostic frame (step 2 of the build).
uint32_t SimpleFrameSize(DAKT_TXRX_PARAMETERS* parameters, uint32_t header_length) {
    // Too small a size is raised to the header length, and the change is written back into the
    // caller's record. Later builds from that record therefore start with a range or size that
    // fits.
    if (parameters->GenerateRandomPacketSize == 1) {
        uint32_t size = _DaktGetRandomPacketSize(parameters);
        if (size < header_length) {
            size = header_length;
            parameters->MinRandomPacketSize = header_length;
        }
        return size;
    }
    if (parameters->PacketSize < header_length) parameters->PacketSize = header_length;
    return parameters->PacketSize;
}

uint32_t BuildSimpleFrame(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, const uint8_t* destination,
                          uint16_t user_data_length, const void* user_data, uint8_t* frame, uint32_t room) {
    uint32_t type = PacketTypeOf(parameters);
    uint32_t pattern = DAKT_PAYLOAD_PATTERN(parameters->PacketFormat);
    ClearUnlessKept(node, parameters);
    // Asked for after the template has been cleared or kept, and before the size, which may not
    // fall below it.
    uint32_t header_length = _DaktGetHeaderLength(node, type);
    uint32_t size = SimpleFrameSize(parameters, header_length);
    // 0 is the builder's sign that no frame was made. Nothing has been written to the buffer at
    // this point.
    if (size > room || size < header_length) return 0;
    // Bytes that no statement below sets, such as those between the EtherType and the text of a
    // diagnostic frame, go out as zero.
    std::memset(frame, 0, size);
    const uint8_t* to = destination != nullptr ? destination : kBroadcast;
    // The other types handled here carry no addresses. Their pattern begins at the first byte of
    // the frame.
    if (type == DAKT_PACKET_8023 || type == DAKT_PACKET_DIAGNOSTIC) {
        std::memcpy(frame, to, 6);
        std::memcpy(frame + 6, node->StationAddress, 6);
    }
    if (type == DAKT_PACKET_8023) {
        // The length field counts what follows the 14 header bytes: a frame of 1008 bytes gets
        // 994.
        PutBig16(frame + 12, static_cast<uint16_t>(size - 14));
        _DaktGeneratePayload(node, pattern, frame + 14, size - 14, user_data, user_data_length);
    } else if (type == DAKT_PACKET_DIAGNOSTIC) {
        // The layout from here on: type at 12, text at 18, length at 36, sequence number at 40,
        // checksum at 44 and payload from 48. The header length asked for above has to be at least
        // 48 for this type, or the payload length size - 48 would wrap.
        PutBig16(frame + 12, 0x8887);
        std::memcpy(frame + 18, kDiagnosticText, 18);
        PutBig32(frame + 36, size - 14);
        DAKT_PACKET_TEMPLATE* packet_template = node->PacketTemplate;
        // Without a template there is no counter, and the field stays zero.
        if (packet_template != nullptr) PutBig32(frame + 40, packet_template->FrameSequenceNumber++);
        _DaktGeneratePayload(node, pattern, frame + 48, size - 48, user_data, user_data_length);
        // Must come last, because it covers the whole frame with the payload. The four checksum
        // bytes are still zero while it is computed, so a receiver has to treat them as zero when
        // it checks the value.
        if (parameters->CalculatePacketDataCrc == 1) PutBig32(frame + 44, _DaktCalculateCrc32(frame, size));
    } else {
        _DaktGeneratePayload(node, pattern, frame, size, user_data, user_data_length);
    }
    return size;
}

uint32_t BuildFcoeTypeFrame(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, const uint8_t* destination,
                            uint8_t* frame, uint32_t room) {
    uint32_t type = PacketTypeOf(parameters);
    ClearUnlessKept(node, parameters);
    // One record stands for the whole FCoE header here, and the frame itself is then laid out by
    // BuildFcoeFrame.
    DAKT_HEADER_RECORD* record = _DaktAddHeaderRecord(node, type);
    if (record == nullptr) return 0;
    if (destination != nullptr) std::memcpy(record->Header, destination, 6);
    DAKT_CUSTOM_PROTOCOL_INFO custom = CustomOf(parameters);
    // The source address follows the six destination bytes and is replaced unless the record asks
    // for the default header values.
    if (custom.UseDefaultHeaderValues == 0) std::memcpy(record->Header + 6, custom.CustomSourceAddress, 6);
    uint32_t fc_crc = 0;
    uint32_t length = dakt_frame::BuildFcoeFrame(node, parameters, &fc_crc, frame, room);
    // Counts the attempt even when the length is 0.
    node->PacketTemplate->FrameSequenceNumber++;
    return length;
}

// The template frame, built at most `room` bytes long.
uint32_t BuildFromTemplate(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, const void* user_data,
                           uint16_t user_data_length, uint8_t* frame, uint32_t room) {
    // The size is settled first. Then the header fields are filled, the headers written, the
    // payload added, the checksums inserted and the byte order turned. From the length computation
    // on, a failure sets `failed` and does not return, so the later stages are skipped but the
    // adapter's context and the sequence number are still updated.
    DAKT_PACKET_TEMPLATE* packet_template = node->PacketTemplate;
    uint32_t count = _DaktGetHeaderRecordCount(packet_template);
    uint32_t first = packet_template->HeaderRecords[0].HeaderType;
    if (count != 0 && IsFcoe(first)) {
        uint32_t fc_crc = 0;
        return dakt_frame::BuildFcoeFrame(node, parameters, &fc_crc, frame, room);
    }
    uint32_t type = PacketTypeOf(parameters);
    uint32_t minimum = _DaktGetHeaderLength(node, type);
    // SCTP frames get no generated payload, because their content is the chunk held in the record.
    // In the random case their size is simply the header length.
    bool headers_only = _DaktHasSctpRecord(packet_template) != 0 || first == DAKT_PACKET_SCTP_IPV4 ||
                        first == DAKT_PACKET_SCTP_CTSL2 || first == DAKT_PACKET_SCTP_SIA;
    uint32_t size;
    if (parameters->GenerateRandomPacketSize != 1) {
        size = parameters->PacketSize < minimum ? minimum : parameters->PacketSize;
    } else if (headers_only) {
        size = minimum;
    } else {
        // A draw below the minimum has the minimum added to it: 40 drawn with a minimum of 54
        // gives 94. Raising MinRandomPacketSize keeps later draws from the same record out of this
        // branch.
        size = _DaktGetRandomPacketSize(parameters);
        if (size < minimum) {
            parameters->MinRandomPacketSize = minimum;
            size += minimum;
        }
    }
    if (count == 0) {
        VekMaskedDebugPrint(kMaskFrame, "No headers added, packet cannot be built\n");
        return 0;
    }
    // Headers supplied as finished by the caller are just summed up, while for others the lengths
    // are computed.
    uint32_t header_length = 0;
    VEK_STATUS status = packet_template->HeadersAsGiven != 0 ? _DaktSumHeaderLengths(node, &header_length)
                                                              : _DaktComputeHeaderLengths(node, &header_length);
    bool failed = status != VEK_SUCCESS;
    if (!failed) {
        // Room for the trailer appended after the build.
        bool trailer = type == DAKT_PACKET_TCP_CTSL3 || type == DAKT_HEADER_AH || type == DAKT_HEADER_ESP ||
                       type == DAKT_PACKET_UDP_CTSL3;
        // Takes 21 bytes off when the size plus 21 would pass the largest random size. With a
        // maximum of 1008, a size of 1000 becomes 979 and a size of 900 stays. Sizes below 21 are
        // left alone, as the subtraction would wrap.
        if (trailer && parameters->MaxRandomPacketSize < size + 21 && size >= 21) size -= 21;
        if (size < header_length) size = header_length;
        // A frame that would pass the buffer is not built.
        failed = size > room || header_length > room;
    }
    uint32_t payload = 0;
    if (!failed) {
        // Happens after the size was tested against the room, so the clearing stays inside the
        // buffer.
        std::memset(frame, 0, size);
        payload = headers_only ? 0 : size - header_length;
        // A copy, because the next call adds header lengths to it while `payload` is needed
        // unchanged below.
        uint32_t running = payload;
        failed = _DaktUpdateHeaderFields(node, count, &running) != VEK_SUCCESS;
    }
    uint32_t written = 0;
    if (!failed) {
        VEK_STATUS write_status = VEK_SUCCESS;
        written = _DaktWriteHeaders(node, frame, &size, &write_status);
        // Writing the headers gets a pointer to the size and may change it, so the room is tested
        // a second time.
        failed = write_status != VEK_SUCCESS || size > room;
        // The payload is placed behind what was written, so the two lengths have to agree. Frames
        // that consist of headers alone are exempt.
        if (!failed && written != header_length && !headers_only) {
            VekMaskedDebugPrint(kMaskValidation,
                                "Validation Error: CurrentLengthOfPacket = %d, CurrentTotalHeaderLength = %d\n",
                                static_cast<int>(written), static_cast<int>(header_length));
            failed = true;
        }
    }
    if (!failed && payload != 0) {
        _DaktGeneratePayload(node, DAKT_PAYLOAD_PATTERN(parameters->PacketFormat), frame + written, payload, user_data,
                             user_data_length);
    }
    if (!failed) {
        uint32_t tunnel = 0;
        uint32_t start = 0;
        if (_DaktFindTunnelRecord(packet_template, count, &tunnel) != 0) {
            // Records are stored innermost first, so leaving out the tunnel's outer ones gives the
            // inner frame. That is NVGRE, IPv4 and VLAN, or VXLAN, UDP, IPv4 and VLAN. Type 13 has
            // 6 records and type 16 has 7, and both leave 3. A short stack makes the unsigned
            // result wrap, but the count test below rejects it before it is used.
            uint32_t inner_count = tunnel == DAKT_HEADER_NVGRE ? count - 3 : count - 4;
            uint32_t inner = _DaktGetTunnelInnerOffset(frame, size);
            if (count < 5 || inner == 0) {
                failed = true;
            } else {
                uint32_t inner_length = size - inner;
                failed = _DaktInsertPacketChecksums(node, inner_count, 0, frame + inner, &inner_length) != VEK_SUCCESS;
                // The outer pass begins behind the records that the inner pass has already done,
                // so that none is handled twice.
                start = inner_count;
            }
        }
        if (!failed) failed = _DaktInsertPacketChecksums(node, count, start, frame, &size) != VEK_SUCCESS;
    }
    // Must stay last, as the steps above read and write the header fields in host order.
    if (!failed) failed = _DaktHeadersToNetworkOrder(node, count, frame, size) != VEK_SUCCESS;
    uint32_t length = failed ? 0 : size;
    // The context is built in a local and passed to the adapter by the call. After a failure the
    // length is 0, which gives a payload length of 0.
    VEK_PACKET_CONTEXT context;
    _DaktUpdatePacketContext(node, &context, length, count);
    packet_template->FrameSequenceNumber++;
    return length;
}

uint32_t BuildFrame(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* destination,
                    uint16_t user_data_length, void* user_data, uint8_t* frame, uint32_t room) {
    uint32_t type = PacketTypeOf(parameters);
    switch (type) {
    case DAKT_PACKET_RAW:
    case DAKT_PACKET_8023:
    case DAKT_PACKET_DIAGNOSTIC:
    case DAKT_PACKET_PATTERN_ONLY:
        return BuildSimpleFrame(node, parameters, destination, user_data_length, user_data, frame, room);
    case DAKT_HEADER_FCOE_LONG:
    case DAKT_HEADER_FCOE_SHORT:
    case DAKT_HEADER_FCOE_LONG_SOF13:
    case DAKT_HEADER_FCOE_SHORT_SOF13:
        return BuildFcoeTypeFrame(node, parameters, destination, frame, room);
    case DAKT_HEADER_AH:
    case DAKT_HEADER_ESP:
        return dakt_frame::BuildIpsecFrame(node, parameters, destination, user_data_length, user_data,
                                           DAKT_HEADER_TCP, frame, room);
    default:
        // Fills the template first, then the frame is built from it. A type without a stack passes
        // this test with success and is decided by what the template holds.
        if (_DaktAddPacketTypeHeaders(node, parameters, destination) != VEK_SUCCESS) return 0;
        return BuildFromTemplate(node, parameters, user_data, user_data_length, frame, room);
    }
}

}  // namespace

extern "C" {

uint32_t _DaktBuildTestFrame(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* destination,
                             uint16_t user_data_length, void* user_data, uint8_t* frame) {
    // The template is required even for the simple types, although BuildSimpleFrame could do
    // without one.
    if (node == nullptr || parameters == nullptr || frame == nullptr || node->PacketTemplate == nullptr) return 0;
    // Written first because its length decides where the frame begins and how much room is left
    // for it.
    uint32_t tag = _DaktWriteFabricTag(node, parameters->AddFabricTag, frame);
    uint32_t length = BuildFrame(node, parameters, destination, user_data_length, user_data, frame + tag,
                                 RoomAfter(tag));
    // The tagged length is answered but not stored in PacketSize: a caller
    // that builds frame after frame from one record would otherwise see
    // each grow by the tag.
    if (length == 0 || length > RoomAfter(tag)) return 0;
    // The answer covers the tag and the frame. An answer of 0 means no frame, though the tag bytes
    // may already be in the buffer.
    return length + tag;
}

uint32_t _DaktBuildTestFrameFromFormat(DAKT_ADAPTER_NODE* node, uint8_t* destination, uint32_t packet_type,
                                       uint32_t pattern, uint32_t size, void* user_data, uint16_t user_data_length,
                                       uint8_t* frame) {
    // Wraps single values into a parameter record and goes through the public build function. The
    // record is temporary and is freed before returning, whether or not the build worked.
    if (node == nullptr || frame == nullptr) return 0;
    DAKT_TXRX_PARAMETERS* parameters = DaktAllocateTxrxParameters(1);
    if (parameters == nullptr) return 0;
    // Puts the format together in the way the builder takes it apart: type 6 with pattern 1
    // becomes 0xFF060001. The masks keep an oversized argument from spilling into the other
    // fields.
    parameters->PacketFormat = 0xFF000000u | (packet_type & 0xFFu) << 16 | (pattern & 0xFFFFu);
    parameters->PacketSize = size;
    uint32_t length = DaktBuildPacket(node, parameters, destination, user_data_length, user_data, frame);
    _VekFreeMemory(parameters, DAKT_SOURCE, __LINE__);
    return length;
}

}  // extern "C"

uint32_t dakt_frame::BuildTemplateFrame(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                        const void* user_data, uint16_t user_data_length, uint8_t* frame,
                                        uint32_t room) {
    // BuildFromTemplate reads through these pointers without testing them, so its outside entries
    // have to do it first.
    if (node == nullptr || parameters == nullptr || frame == nullptr || node->PacketTemplate == nullptr) return 0;
    return BuildFromTemplate(node, parameters, user_data, user_data_length, frame, room);
}

extern "C" {

uint32_t _DaktBuildPacketFromTemplate(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, void* user_data,
                                      uint16_t user_data_length, uint8_t* frame) {
    if (node == nullptr || parameters == nullptr || frame == nullptr || node->PacketTemplate == nullptr) return 0;
    // No tag is written on this path, so the frame may use the whole buffer.
    return BuildFromTemplate(node, parameters, user_data, user_data_length, frame, DAKT_FRAME_BUFFER_SIZE);
}

VEK_STATUS _DaktAddPacketTypeHeaders(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                     const uint8_t* destination) {
    if (node == nullptr || parameters == nullptr || node->PacketTemplate == nullptr) return VEK_INVALID_PARAMETER;
    ClearUnlessKept(node, parameters);
    TypeStack stack;
    // Success with no records added. With a cleared template the build then stops at its record
    // count, and with a kept one it goes on with the caller's records.
    if (!StackOf(PacketTypeOf(parameters), &stack)) return VEK_SUCCESS;
    DAKT_CUSTOM_PROTOCOL_INFO custom = CustomOf(parameters);
    // Two conditions have to meet: the type accepts custom values, and the caller did not ask for
    // the defaults.
    bool apply = stack.custom && custom.UseDefaultHeaderValues == 0;
    bool tunnel = IsTunnelStack(stack);
    DAKT_HEADER_RECORD* outermost = nullptr;
    uint32_t appended = 0;
    for (uint32_t i = 0; i < 8 && stack.records[i] != 0; ++i) {
        DAKT_HEADER_RECORD* record = _DaktAddHeaderRecord(node, stack.records[i]);
        // Records added so far stay in the template. The next build clears them unless the caller
        // asked to keep the template.
        if (record == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
        ++appended;
        bool last = i + 1 == 8 || stack.records[i + 1] == 0;
        // The UDP header that carries VXLAN keeps its tunnel port.
        bool carrier = i != 0 && stack.records[i - 1] == DAKT_HEADER_VXLAN;
        // Comes before the chunk is added. The last argument is true just for the outermost record
        // of a tunnel, so the custom VLAN tag goes to the outer VLAN header and not to the inner
        // one.
        if (apply && !carrier) ApplyCustomValues(record, custom, tunnel && last);
        if (stack.chunk && record->HeaderType == DAKT_HEADER_SCTP) {
            _DaktAddSctpChunk(node, parameters, 0x03, 0, nullptr, 0);
        }
        outermost = record;
    }
    // The stack is built from the inside out, so the record added last is the one that carries the
    // frame's addresses.
    if (outermost != nullptr && destination != nullptr && appended != 0) {
        switch (outermost->HeaderType) {
        case DAKT_HEADER_ETHERNET:
        case DAKT_HEADER_8023_SNAP:
        case DAKT_HEADER_VLAN:
        case DAKT_HEADER_VLAN_SNAP:
        case DAKT_HEADER_8023:
            std::memcpy(outermost->Header, destination, 6);
            break;
        // These two headers have other bytes in front of the address, so it goes to offset 6 and
        // not to the start.
        case DAKT_HEADER_SIA:
        case DAKT_HEADER_CTSL2:
            std::memcpy(outermost->Header + 6, destination, 6);
            break;
        default: break;
        }
    }
    return VEK_SUCCESS;
}

VEK_STATUS _DaktUpdateHeaderFields(DAKT_ADAPTER_NODE* node, uint32_t count, uint32_t* running_length) {
    if (node == nullptr || node->PacketTemplate == nullptr || running_length == nullptr) return VEK_INVALID_PARAMETER;
    DAKT_PACKET_TEMPLATE* packet_template = node->PacketTemplate;
    // Walks from the innermost record outwards, with `running` as the number of bytes inside the
    // header at hand. For type 6 with 946 payload bytes, TCP raises it to 966, and IPv4 writes a
    // total length of 986.
    uint32_t running = *running_length;
    uint32_t payload = running;
    for (uint32_t index = 0; index < count && index < DAKT_HEADER_RECORD_COUNT; ++index) {
        DAKT_HEADER_RECORD& record = packet_template->HeaderRecords[index];
        uint8_t* header = record.Header;
        const uint32_t length = record.HeaderLength;
        // As the order is innermost first, the following record is the one outside this header and
        // the preceding one is inside it. 0 stands for none.
        uint32_t next = index + 1 < DAKT_HEADER_RECORD_COUNT ? packet_template->HeaderRecords[index + 1].HeaderType : 0;
        uint32_t inner = index == 0 ? 0 : packet_template->HeaderRecords[index - 1].HeaderType;
        switch (record.HeaderType) {
        case DAKT_HEADER_8023:
        case DAKT_PACKET_8023:
        case DAKT_HEADER_8023_SNAP:
        case DAKT_HEADER_VLAN_SNAP: {
            // 802.3 length fields count the LLC and SNAP bytes; a frame
            // shorter than 64 bytes is counted as padded to 64.
            uint32_t at = record.HeaderType == DAKT_HEADER_VLAN_SNAP ? 16 : 12;
            uint32_t extra = record.HeaderType == DAKT_HEADER_8023_SNAP || record.HeaderType == DAKT_HEADER_VLAN_SNAP
                                 ? 8
                                 : 0;
            // The bytes that follow the 14 address and length bytes are counted, so the 8 LLC and
            // SNAP bytes of the record are added to what lies inside.
            PutHost16(header + at, static_cast<uint16_t>(running + extra));
            running += length;
            if (running < 64) {
                // Corrects the value just written for a short frame. With a SNAP header of 22
                // bytes it becomes 64 - 22 + 8 = 50, the same as 64 less the first 14 bytes.
                PutHost16(header + at, static_cast<uint16_t>(64 - length + extra));
                running = 64;
            }
            break;
        }
        // The type field follows from the record inside. The running length is not changed.
        case DAKT_HEADER_ETHERNET: PutHost16(header + 12, EtherTypeOver(inner)); break;
        case DAKT_HEADER_VLAN: PutHost16(header + 16, EtherTypeOver(inner)); break;
        case DAKT_HEADER_PTP:
            PutHost16(header + 2, static_cast<uint16_t>(running + 30));
            running += 34;
            break;
        case DAKT_HEADER_IPV4:
            // The header length goes into the low half of the first byte, counted in words of four
            // bytes. A length of 20 gives 5, and the version and service bits around it are kept.
            PutHost16(header, static_cast<uint16_t>((Host16(header) & 0xF0FFu) | ((length / 4) & 0x0Fu) << 8));
            PutHost16(header + 2, static_cast<uint16_t>(running + length));
            running += length;
            break;
        case DAKT_HEADER_IPV6:
            // IPv6 counts just what follows its header, so the field is written before the
            // header's own length is added. IPv4 above includes it.
            PutHost16(header + 4, static_cast<uint16_t>(running));
            running += length;
            break;
        case DAKT_HEADER_AH:
            // The length byte depends on the IP version of the record outside this one. With other
            // neighbours it keeps the record's value.
            if (next == DAKT_HEADER_IPV4) header[1] = 7;
            else if (next == DAKT_HEADER_IPV6) header[1] = 8;
            running += length;
            break;
        case DAKT_HEADER_ESP:
        case DAKT_HEADER_CTSL3:
        case DAKT_HEADER_RPC_CALL:
        case DAKT_HEADER_RPC_REPLY:
            running += length;
            break;
        case DAKT_HEADER_TCP:
            // A header of 20 bytes puts 5 into the top four bits. The mask keeps the flags below
            // them, including custom ones.
            PutHost16(header + 12, static_cast<uint16_t>((Host16(header + 12) & 0x0FFFu) | ((length / 4) & 0x0Fu) << 12));
            running += length;
            break;
        case DAKT_HEADER_UDP:
            // The UDP length includes its own 8 bytes, so 100 bytes inside give 108.
            PutHost16(header + 4, static_cast<uint16_t>(running + length));
            running += length;
            break;
        case DAKT_HEADER_SCTP: running = running - payload + length; break;
        case DAKT_HEADER_FCOE_LONG:
        case DAKT_HEADER_FCOE_SHORT:
        case DAKT_HEADER_FCOE_LONG_SOF13:
        case DAKT_HEADER_FCOE_SHORT_SOF13:
        case DAKT_HEADER_SIA:
        case DAKT_HEADER_CTSL2:
        case DAKT_HEADER_NVGRE:
        case DAKT_HEADER_VXLAN:
            break;
        // An unknown record ends the walk. The length reached so far is still handed back, and the
        // error makes the build fail.
        default: *running_length = running; return VEK_NOT_IMPLEMENTED;
        }
    }
    *running_length = running;
    return VEK_SUCCESS;
}

uint32_t _DaktGeneratePayload(DAKT_ADAPTER_NODE* node, uint32_t pattern, uint8_t* buffer, uint32_t length,
                              const void* user_data, uint32_t user_data_length) {
    // Answers the number of bytes filled, or 0 when there is nothing to fill from or into. The
    // builders in this file do not look at that answer, and they clear the frame beforehand, so a
    // refused pattern leaves zeros.
    if (buffer == nullptr) return 0;
    static const uint8_t kCycle8[5] = {0x0A, 0x0C, 0x0E, 0x05, 0x03};
    static const uint8_t kCycle10[3] = {0x00, 0x08, 0x80};
    switch (pattern) {
    case 0: FillCycle(buffer, length, kCountingBytes.data(), kCountingBytes.size()); break;
    case 1:
    case 2: RandomPayload(node, buffer, length); break;
    case DAKT_PATTERN_USER_DATA:
        // The test for an empty block also protects FillCycle, which cannot work with a cycle of
        // length 0.
        if (user_data == nullptr || user_data_length == 0) return 0;
        FillCycle(buffer, length, static_cast<const uint8_t*>(user_data), user_data_length);
        break;
    case 5: std::memset(buffer, 0xFF, length); break;
    case 6: std::memset(buffer, 0xAA, length); break;
    case 7: std::memset(buffer, 0x5A, length); break;
    case 8: FillCycle(buffer, length, kCycle8, 5); break;
    case 9: {
        // The payload length itself, low byte first, over and over. For 1000 bytes (0x03E8) the
        // payload reads E8 03 E8 03 and so on.
        const uint8_t word[2] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
        FillCycle(buffer, length, word, 2);
        break;
    }
    case 10: FillCycle(buffer, length, kCycle10, 3); break;
    case 11: std::memset(buffer, 0x55, length); break;
    case 14: {
        // A wake-up frame body: the synchronisation bytes, then the
        // station address over and over.
        uint32_t sync = length < 6 ? length : 6;
        std::memset(buffer, 0xFF, sync);
        // Without a node the bytes behind the first six are left as they were.
        if (node != nullptr && length > 6) FillCycle(buffer + 6, length - 6, node->StationAddress, 6);
        break;
    }
    // Pattern numbers without a case of their own give zeros and no error.
    default: std::memset(buffer, 0, length); break;
    }
    return length;
}

uint32_t _DaktReadPayloadFromFile(FILE* file, uint8_t* buffer, uint32_t length) {
    // Reads pairs of hex digits as bytes and starts the file again when it ends early, until the
    // buffer is full. Characters that are not digits are skipped, so spaces and line ends may
    // separate the bytes. The answer can be smaller than the length.
    if (file == nullptr || buffer == nullptr || length == 0) return 0;
    // Every read counts, end-of-file included, so that a file without
    // digits (or an empty one) cannot keep the reader rewinding forever.
    const uint64_t limit = 10ull * length;
    uint32_t stored = 0;
    // The first digit of a byte while its second is awaited, -1 if none is pending. It survives a
    // restart of the file: the text ABC yields AB, CA, BC.
    int high = -1;
    bool rewound_empty = false;
    for (uint64_t reads = 0; reads < limit && stored < length; ++reads) {
        int c = std::fgetc(file);
        if (c == EOF) {
            // Stops on a read error, or when the file ended twice without a character in between.
            if (std::ferror(file) != 0 || rewound_empty) break;
            std::rewind(file);
            rewound_empty = true;  // two end-of-files in a row: nothing to read
            continue;
        }
        rewound_empty = false;
        // A semicolon ends the data for good. A digit still waiting for its partner is dropped.
        if (c == ';') break;
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else continue;
        if (high < 0) {
            high = digit;
        } else {
            buffer[stored++] = static_cast<uint8_t>(high << 4 | digit);
            high = -1;
        }
    }
    return stored;
}

uint32_t _DaktLoadPacketRing(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* destination) {
    // The answer is 1 for an error and 0 otherwise, not a status code. The frame buffer is freed
    // on each way out once it has been allocated.
    if (node == nullptr || parameters == nullptr || destination == nullptr) return 1;
    auto* frame = static_cast<uint8_t*>(DAKT_ALLOCATE(DAKT_FRAME_BUFFER_SIZE));
    if (frame == nullptr) return 1;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    uint32_t resources = 0;
    if (VekGetTxResourceAllocationAmount(handle, &resources) != VEK_SUCCESS) {
        DAKT_FREE(frame);
        return 1;
    }
    uint32_t queue = VekGetCurrentTxQueue(handle);
    // One more round than the number of resources, because the end is included. The wide counter
    // lets the comparison end even for the largest 32-bit number.
    for (uint64_t i = 0; i <= resources; ++i) {
        uint32_t length = _DaktBuildPacket(node, parameters, destination, 0, nullptr, frame);
        // The first call asks for as many as possible, and the following ones for what is left.
        // With 3 resources the counts are the maximum, then 3, 2 and 1.
        uint32_t count = i == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(resources + 1 - i);
        VEK_STATUS status = VekLoadPackets(handle, queue, frame, length, length, &count);
        // A refused load is logged and the loop goes on, so the answer 0 does not say that each
        // load succeeded.
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskTxRx, "Loading ring of packets failed with VEK status: %s\n",
                                VekGetStatusCodeDescription(status));
        }
    }
    DAKT_FREE(frame);
    return 0;
}

uint32_t _DaktBuildResponderCommandFrame(DAKT_ADAPTER_NODE* node, const uint8_t* destination, uint32_t command,
                                         const void* data, uint32_t size, uint8_t* frame) {
    // Builds a frame of constant size: addresses first, then the marker at 12, the signature at
    // 14, the command at 26 and the data from 30. The number of data bytes is not stored in the
    // frame, so the rest is simply zero.
    if (node == nullptr || frame == nullptr || size > DAKT_COMMAND_DATA_LIMIT) return 0;
    if (data == nullptr && size != 0) return 0;
    std::memset(frame, 0, DAKT_COMMAND_FRAME_SIZE);
    std::memcpy(frame, destination != nullptr ? destination : kBroadcast, 6);
    std::memcpy(frame + 6, node->StationAddress, 6);
    // The value 100, low byte first: the peers read it that way.
    frame[12] = 0x64;
    frame[13] = 0x00;
    std::memcpy(frame + 14, kCommandSignature, 12);
    // Low byte first, independent of the host: 0x01020304 goes out as 04 03 02 01.
    // _DaktGetResponderCommand reads it back in the same order.
    for (uint32_t i = 0; i < 4; ++i) frame[26 + i] = static_cast<uint8_t>(command >> (8 * i));
    if (size != 0) std::memcpy(frame + 30, data, size);
    return DAKT_COMMAND_FRAME_SIZE;
}

uint32_t _DaktGetResponderCommand(const uint8_t* frame, uint32_t frame_length) {
    // 30 bytes are needed to reach the end of the command field. A foreign or short frame answers
    // 0, so a command numbered 0 could not be told from no command.
    if (frame == nullptr || frame_length < 30 || std::memcmp(frame + 14, kCommandSignature, 12) != 0) return 0;
    // Widened before the shift, since a byte of 0x80 or more moved by 24 would not fit a signed
    // int.
    return static_cast<uint32_t>(frame[26]) | static_cast<uint32_t>(frame[27]) << 8 |
           static_cast<uint32_t>(frame[28]) << 16 | static_cast<uint32_t>(frame[29]) << 24;
}

uint32_t _DaktGetRandomPacketSize(DAKT_TXRX_PARAMETERS* parameters) {
    if (parameters == nullptr) return 0;
    uint32_t low = parameters->MinRandomPacketSize;
    uint32_t high = parameters->MaxRandomPacketSize;
    // An empty or reversed range gives the lower bound. This also keeps the subtraction below from
    // wrapping.
    if (high <= low) return low;
    _DaktSeedRandom();  // one seeding for the whole process, shared with the random pool
    float span = static_cast<float>(high - low + 1u);
    // Scales the draw to the range and expects random numbers that reach up to 2^31. For 64 to
    // 1514 the span is 1451, and a draw at half the scale gives 725 and so a size of 789.
    auto r = static_cast<uint32_t>(static_cast<float>(std::rand()) * span * (1.0f / 2147483648.0f));
    uint32_t size = static_cast<uint16_t>(r + low);
    // A draw close to the top is rounded up to 2^31 as a float, which would give one byte more
    // than the upper bound.
    return size > high ? high : size;
}

uint32_t _DaktUpdatePacketContext(DAKT_ADAPTER_NODE* node, VEK_PACKET_CONTEXT* context, uint32_t frame_length,
                                  uint32_t record_count) {
    if (node == nullptr || node->PacketTemplate == nullptr || context == nullptr) return 1;
    // The count is used to index the records, so it has to lie within the template.
    if (record_count < 1 || record_count > DAKT_HEADER_RECORD_COUNT) return 1;
    std::memset(context, 0, sizeof(*context));
    context->ContextKind = 10;
    const DAKT_PACKET_TEMPLATE* packet_template = node->PacketTemplate;
    // `counted` gathers the header bytes that are taken off the frame length at the end, and
    // `offset` is where the next header begins. They part where a header is added to the first
    // alone.
    uint32_t counted = 0;
    uint32_t offset = 0;
    bool tunnel_met = false;
    // Runs from the last record to the first, which is from the outermost header inwards. Fields
    // that are simply assigned therefore end up with the innermost header's value, while the flags
    // gather those of the whole stack.
    for (uint32_t n = record_count; n-- > 0;) {
        const DAKT_HEADER_RECORD& record = packet_template->HeaderRecords[n];
        const uint32_t length = record.HeaderLength;
        auto add = [&](uint16_t& field, uint32_t value) { field = static_cast<uint16_t>(field + value); };
        switch (record.HeaderType) {
        case DAKT_HEADER_ETHERNET:
            context->HeaderFlags |= 0x0040;
            context->MacHeaderLength = static_cast<uint16_t>(length);
            counted += length, offset += length;
            break;
        case DAKT_HEADER_8023_SNAP:
        case DAKT_HEADER_VLAN_SNAP:
            context->IsSnap = 1;
            context->MacHeaderLength = static_cast<uint16_t>(length);
            counted += length, offset += length;
            break;
        case DAKT_HEADER_VLAN:
        case DAKT_HEADER_8023:
        case DAKT_HEADER_8023_LLC:
            context->MacHeaderLength = static_cast<uint16_t>(length);
            counted += length, offset += length;
            // Inside a tunnel the inner MAC header counts as part of the tunnel header, besides
            // being the current MAC header.
            if (tunnel_met) context->TunnelHeaderLength = static_cast<uint8_t>(context->TunnelHeaderLength + length);
            break;
        case DAKT_HEADER_SIA:
        case DAKT_HEADER_CTSL2:
            context->HeaderFlags |= record.HeaderType == DAKT_HEADER_SIA ? 0x0400 : 0x0100;
            context->MacHeaderLength = static_cast<uint16_t>(length);
            counted += length, offset += length;
            break;
        case DAKT_HEADER_CTSL3:
            context->HeaderFlags |= 0x0200;
            counted += length, offset += length;
            break;
        case DAKT_HEADER_IPV4:
            // True at the first IP header met, which is the outer one. The inner header of a
            // tunnel then replaces IpHeaderLength but leaves this value alone.
            if (context->IpHeaderLength == 0) context->OuterIpHeaderLength = static_cast<uint8_t>(length);
            context->IpHeaderLength = static_cast<uint16_t>(length);
            context->IsIpv4 = 1;
            context->HeaderFlags |= 0x0002;
            counted += length, offset += length;
            break;
        case DAKT_HEADER_IPV6:
            context->IpHeaderLength = static_cast<uint16_t>(length);
            context->IsIpv4 = 0;
            context->HeaderFlags |= 0x0004;
            counted += length, offset += length;
            break;
        case DAKT_HEADER_AH:
        case DAKT_HEADER_ESP:
            // Added and not assigned, so the IP header's own length is kept and the security
            // header counts as an extension of it.
            add(context->IpHeaderLength, length);
            counted += length, offset += length;
            break;
        case DAKT_HEADER_PTP:
            add(context->IpHeaderLength, length);
            counted += length;
            break;
        case DAKT_HEADER_TCP:
            context->HeaderFlags |= 0x0010;
            context->L4Type = 1;
            context->L4HeaderLength = static_cast<uint16_t>(length);
            // Relies on the outer headers having been walked already. Behind Ethernet (14) and
            // IPv4 (20) the offset is 34, and the checksum, 16 bytes into the TCP header, is at
            // 50.
            context->TcpHeaderOffset = static_cast<uint16_t>(offset);
            context->TcpChecksumOffset = static_cast<uint16_t>(offset + 16);
            context->MaximumSegmentSize = record.Control.Tcp.MaximumSegmentSize;
            counted += length;
            break;
        case DAKT_HEADER_UDP:
            context->HeaderFlags |= 0x0020;
            context->L4Type = 0;
            context->L4HeaderLength = static_cast<uint16_t>(length);
            break;
        case DAKT_PACKET_SCTP_IPV4:
        case DAKT_HEADER_SCTP:
        case DAKT_PACKET_SCTP_CTSL2:
        case DAKT_PACKET_SCTP_SIA:
            // Sets the TCP bit 0x0010 and the UDP bit 0x0020 together. L4Type tells SCTP apart
            // with the value 2.
            context->HeaderFlags |= 0x0030;
            context->L4Type = 2;
            context->L4HeaderLength = static_cast<uint16_t>(length);
            break;
        case DAKT_HEADER_NVGRE:
            context->HeaderFlags |= 0x0800;
            context->TunnelHeaderLength = static_cast<uint8_t>(context->TunnelHeaderLength + length);
            tunnel_met = true;
            break;
        case DAKT_HEADER_VXLAN: {
            context->HeaderFlags |= 0x1000;
            // The record outside VXLAN is the UDP header that carries it, and its length is added
            // to the tunnel's. With 8 bytes for each of the two and an inner VLAN header of 18,
            // the tunnel length ends at 34.
            uint32_t outside = n + 1 < record_count ? packet_template->HeaderRecords[n + 1].HeaderLength : 0;
            context->TunnelHeaderLength = static_cast<uint8_t>(context->TunnelHeaderLength + length + outside);
            tunnel_met = true;
            break;
        }
        default: break;
        }
    }
    // Stops at 0 if the headers outweigh the frame, as after a failed build with length 0. A type
    // 6 frame of 1000 bytes has 54 counted bytes and a payload of 946.
    context->PayloadLength = static_cast<uint16_t>(frame_length > counted ? frame_length - counted : 0);
    VekUpdatePacketContextInfo(node->AdapterHandle, context);
    return 0;
}

}  // extern "C"
