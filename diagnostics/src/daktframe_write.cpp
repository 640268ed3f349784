// Header writers: each record of the template is checked against its place
// in the stack and copied into the frame, outermost first. A test that
// builds unusual headers sets the template's HeadersAsGiven byte, which
// switches the checks off (and the two RPC checks on). Whatever the checks
// say, no writer reads past its record's image or writes past the
// 16,384-byte frame buffer: such a record fails validation.
#include <cstring>
#include <initializer_list>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "daktframe_bytes.h"

using dakt_frame::FailedValidation;
using dakt_frame::HeaderTypeInvalid;
using dakt_frame::Host16;
using dakt_frame::Host32;
using dakt_frame::PutHost16;
using dakt_frame::RpcBodyFits;

namespace {

// A stop without a status: the builder drops the frame by its length.
constexpr VEK_STATUS kStop = 1;

struct Writing {
    DAKT_PACKET_TEMPLATE* packet_template;
    uint32_t count;  // records in use
    uint8_t* frame;
    uint32_t* frame_length;
    uint32_t ip_version;  // of the last IP header written: 4, 6, or 0 before any
    bool checked;         // HeadersAsGiven is 0
    bool skipped;         // the record just seen wrote nothing and counts no length
};


bool IsOneOf(uint32_t value, std::initializer_list<uint32_t> values) {
    for (uint32_t listed : values) {
        if (value == listed) return true;
    }
    return false;
}

uint32_t TypeAt(const Writing& w, uint32_t index) {
    return index < w.count ? w.packet_template->HeaderRecords[index].HeaderType : 0;
}

// With two or more records, the record inside the one at `index` must be an
// IP header.
bool InnerIsIpOrAlone(const Writing& w, uint32_t index) {
    return w.count < 2 || (index > 0 && IsOneOf(TypeAt(w, index - 1), {DAKT_HEADER_IPV4, DAKT_HEADER_IPV6}));
}

// With two or more records, the record outside the first record of `type`
// must be one of `outer`.
bool OutsideFirstIsOneOf(const Writing& w, uint32_t type, std::initializer_list<uint32_t> outer) {
    if (w.count < 2) return true;
    for (uint32_t i = 0; i < w.count; ++i) {
        if (TypeAt(w, i) == type) return IsOneOf(TypeAt(w, i + 1), outer);
    }
    return true;
}

bool BadVlanId(const uint8_t* header) {
    uint32_t vlan = Host16(header + 14) & 0xFFFu;
    return vlan == 0 || vlan == 0xFFF;
}

// `length` bytes of the record's image (its HeaderLength by default), the
// last `padding` of them zeroed.
VEK_STATUS CopyImage(const Writing& w, const DAKT_HEADER_RECORD& record, uint32_t offset, uint32_t padding = 0) {
    uint32_t length = record.HeaderLength;
    if (length > DAKT_HEADER_IMAGE_SIZE || !dakt_frame::FitsFrameBuffer(offset, length)) return FailedValidation();
    std::memcpy(w.frame + offset, record.Header, length);
    if (padding > length) padding = length;
    std::memset(w.frame + offset + length - padding, 0, padding);
    return VEK_SUCCESS;
}

// The padding of a non-empty option string after a 20-byte fixed header,
// and whether a header length of `header_words` words holds it exactly.
struct Options {
    bool present;
    uint32_t padding;
    bool matches;
};

Options OptionsOf(const DAKT_HEADER_RECORD& record, uint32_t header_words) {
    uint32_t length = 0, padding = 0;
    uint32_t total = _DaktGetOptionLength(record.Header + 20, &length, &padding);
    return Options{length != 0, padding, header_words * 4 == 20 + total};
}

VEK_STATUS WriteIpv4(Writing& w, const DAKT_HEADER_RECORD& record, uint32_t index, uint32_t offset) {
    const uint8_t* header = record.Header;
    uint16_t first = Host16(header);
    uint32_t total_length = Host16(header + 2);
    uint32_t protocol = Host16(header + 8) & 0xFFu;
    uint32_t words = (first >> 8) & 0xFu;
    Options options = OptionsOf(record, words);
    if (w.checked) {
        if ((first != 0x4500 && !options.present) || total_length < 20) return FailedValidation();
        if (!IsOneOf(protocol, {1, 4, 6, 17, 41, 47, 50, 51, 132, 253}) || Host16(header + 10) != 0) {
            return FailedValidation();
        }
        if (options.present && (words < 6 || total_length <= 20)) return FailedValidation();
        if (protocol != dakt_frame::Ipv4ProtocolFor(w.packet_template, index)) return FailedValidation();
        // A header length that does not hold the options and their padding
        // exactly would cut them or take bytes after them.
        if (options.present && !options.matches) return FailedValidation();
    } else if (words >= 6 && options.present && !options.matches) {
        // As given, a header whose length does not hold its options is left
        // out: its bytes stay zero and it adds nothing to the length.
        w.skipped = true;
        return VEK_SUCCESS;
    }
    VEK_STATUS status = CopyImage(w, record, offset, words >= 6 && options.present && options.matches ? options.padding : 0);
    if (status == VEK_SUCCESS) w.ip_version = 4;
    return status;
}

VEK_STATUS WriteIpv6(Writing& w, const DAKT_HEADER_RECORD& record, uint32_t offset) {
    const uint8_t* header = record.Header;
    if (w.checked) {
        uint32_t next = header[6];
        if (Host32(header) >> 28 != 6) return FailedValidation();
        if (!IsOneOf(next, {1, 4, 6, 17, 41, 50, 51, 59, 132, 254, 0, 43, 44, 60})) return FailedValidation();
    }
    uint32_t extensions = record.Control.Ipv6.HasExtensionHeaders == 1 ? record.Control.Ipv6.ExtensionLength : 0;
    if (extensions > DAKT_IPV6_EXTENSION_AREA || !dakt_frame::FitsFrameBuffer(offset, 40 + extensions)) return FailedValidation();
    std::memcpy(w.frame + offset, header, 40);
    std::memcpy(w.frame + offset + 40, record.Control.Ipv6.ExtensionHeaders, extensions);
    w.ip_version = 6;
    return VEK_SUCCESS;
}

VEK_STATUS WriteTcp(Writing& w, const DAKT_HEADER_RECORD& record, uint32_t offset) {
    const uint8_t* header = record.Header;
    uint16_t flags = Host16(header + 12);
    uint32_t words = flags >> 12;
    if (record.Control.Tcp.Segmentation == 1) {
        // The next frame of the stream starts after this frame's payload.
        uint32_t end = offset + record.HeaderLength;
        uint32_t payload = *w.frame_length > end ? *w.frame_length - end : 0;
        w.packet_template->TcpSequenceNumber = Host32(header + 4) + payload;
    }
    Options options = OptionsOf(record, words);
    if (w.checked) {
        if (!OutsideFirstIsOneOf(w, DAKT_HEADER_TCP,
                                 {DAKT_HEADER_IPV4, DAKT_HEADER_IPV6, DAKT_HEADER_AH, DAKT_HEADER_ESP, DAKT_HEADER_CTSL3})) {
            return FailedValidation();
        }
        bool syn_and_fin = (flags & 0x0003) == 0x0003;
        if ((flags & 0x0FC0) != 0 || syn_and_fin || Host16(header + 16) != 0) return FailedValidation();
        if (!options.present && words >= 6) return FailedValidation();
        if (options.present && (words < 6 || !options.matches)) return FailedValidation();
    }
    return CopyImage(w, record, offset, words >= 6 && options.present && options.matches ? options.padding : 0);
}

// Writes the 12-byte header and the chunks, then uses the chunks up: the
// next frame carries none unless new ones are added.
VEK_STATUS WriteSctp(Writing& w, DAKT_HEADER_RECORD& record, uint32_t offset) {
    VEK_STATUS status = VEK_SUCCESS;
    if (w.checked &&
        !OutsideFirstIsOneOf(w, DAKT_HEADER_SCTP, {DAKT_HEADER_IPV4, DAKT_HEADER_IPV6, DAKT_HEADER_AH, DAKT_HEADER_ESP})) {
        status = FailedValidation();
    }
    uint32_t chunks = record.Control.Sctp.TotalChunkLength;
    if (dakt_frame::FitsFrameBuffer(offset, 12 + chunks)) {
        if (status == VEK_SUCCESS) {
            std::memcpy(w.frame + offset, record.Header, 12);
            if (record.Control.Sctp.ChunkCount != 0) std::memcpy(w.frame + offset + 12, record.Control.Sctp.Chunks, chunks);
        }
        *w.frame_length = offset + 12 + chunks;
    } else {
        status = FailedValidation();  // a chunk set the frame cannot hold
    }
    std::memset(record.Control.Sctp.Chunks, 0, sizeof(record.Control.Sctp.Chunks));
    record.Control.Sctp.TotalChunkLength = 0;
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(0x20, "Sctp packet header build error\n");
    return status;
}

// `length` bytes from an area of `available` bytes, zeros past it.
void PutArea(uint8_t* at, uint32_t length, const uint8_t* area, uint32_t available) {
    uint32_t copied = length < available ? length : available;
    std::memcpy(at, area, copied);
    std::memset(at + copied, 0, length - copied);
}

// An RPC call or reply, packed: its variable blocks leave their fixed places
// in the image. Over TCP a zero record marker goes first.
VEK_STATUS WriteRpc(const Writing& w, const DAKT_HEADER_RECORD& record, uint32_t index, uint32_t offset) {
    const uint8_t* header = record.Header;
    bool call = record.HeaderType == DAKT_HEADER_RPC_CALL;
    uint32_t marker = TypeAt(w, index + 1) == DAKT_HEADER_TCP ? 4 : 0;
    uint32_t credential = call ? Host32(header + DAKT_RPC_CALL_CREDENTIAL) : 0;
    uint32_t verifier = Host32(header + (call ? DAKT_RPC_CALL_VERIFIER : DAKT_RPC_REPLY_VERIFIER));
    if (!w.checked) {
        static const uint32_t kCallWords[5] = {0, 2, 100963, 4, 38};
        if (call) {
            for (uint32_t i = 0; i < 5; ++i) {
                if (Host32(header + 4 * i) != kCallWords[i]) return kStop;
            }
        } else if (Host32(header + 4) != 1) {
            return kStop;
        }
        if (credential > 399 || verifier > 399) return kStop;
    }
    if (!RpcBodyFits(credential) || !RpcBodyFits(verifier)) return FailedValidation();
    uint32_t credential_body = credential + credential % 4;
    uint32_t verifier_body = verifier + verifier % 4;
    uint32_t fixed = marker + (call ? 28 + credential_body : 20) + verifier_body;
    uint32_t length = record.HeaderLength;
    if (length < fixed || !dakt_frame::FitsFrameBuffer(offset, length)) return FailedValidation();
    uint8_t* at = w.frame + offset;
    std::memset(at, 0, marker);
    at += marker;
    if (call) {
        // The five words with the credential length, the credential body,
        // the verifier length with its body, then the arguments.
        std::memcpy(at, header, 24 + credential_body);
        at += 24 + credential_body;
        std::memcpy(at, header + DAKT_RPC_CALL_VERIFIER, 4 + verifier_body);
        at += 4 + verifier_body;
        PutArea(at, length - fixed, header + DAKT_RPC_CALL_ARGUMENTS,
                DAKT_HEADER_IMAGE_SIZE - DAKT_RPC_CALL_ARGUMENTS);
        return VEK_SUCCESS;
    }
    // Three words, the verifier length with its body and the word after it;
    // the result area ends the header, behind the padding of its length
    // (where the byte-order pass and the parsers take it).
    std::memcpy(at, header, 16 + verifier_body);
    at += 16 + verifier_body;
    std::memcpy(at, header + DAKT_RPC_REPLY_WORD, 4);
    at += 4;
    uint32_t rest = length - fixed;
    uint32_t padding = verifier % 4 < rest ? verifier % 4 : rest;
    std::memset(at, 0, padding);
    PutArea(at + padding, rest - padding, header + DAKT_RPC_REPLY_RESULTS,
            DAKT_HEADER_IMAGE_SIZE - DAKT_RPC_REPLY_RESULTS);
    return VEK_SUCCESS;
}

VEK_STATUS WriteRecord(Writing& w, uint32_t index, uint32_t offset) {
    DAKT_HEADER_RECORD& record = w.packet_template->HeaderRecords[index];
    const uint8_t* header = record.Header;
    switch (record.HeaderType) {
    case DAKT_HEADER_ETHERNET:
        if (w.checked) {
            uint16_t type = Host16(header + 12);
            if (!IsOneOf(type, {0x0800, 0x86DD, 0x88F7}) && !(w.count == 1 && type == 0x8888)) {
                return FailedValidation();
            }
        }
        return CopyImage(w, record, offset);
    case DAKT_HEADER_8023_SNAP:
        if (w.checked && !InnerIsIpOrAlone(w, index)) return FailedValidation();
        return CopyImage(w, record, offset);
    case DAKT_HEADER_VLAN:
        if (w.checked) {
            uint16_t type = Host16(header + 16);
            if (!IsOneOf(type, {0x0800, 0x86DD}) && !(w.count == 1 && type == 0x8888)) return FailedValidation();
            if (BadVlanId(header)) return FailedValidation();
        }
        return CopyImage(w, record, offset);
    case DAKT_HEADER_VLAN_SNAP:
        if (w.checked) {
            if (!InnerIsIpOrAlone(w, index) || BadVlanId(header)) return FailedValidation();
            if (Host16(header + 16) > 1500) return kStop;
        }
        return CopyImage(w, record, offset);
    case DAKT_HEADER_PTP:
        if (w.checked && w.count < 2) return FailedValidation();
        return CopyImage(w, record, offset);
    case DAKT_HEADER_8023:
        if (w.checked && Host16(header + 12) > 1500) return kStop;
        return CopyImage(w, record, offset);
    case DAKT_HEADER_IPV4: return WriteIpv4(w, record, index, offset);
    case DAKT_HEADER_IPV6: return WriteIpv6(w, record, offset);
    case DAKT_HEADER_AH:
    case DAKT_HEADER_ESP:
        // Checked always: IPsec headers stand inside an IP header.
        if (w.ip_version != 4 && w.ip_version != 6) return kStop;
        if (record.HeaderType == DAKT_HEADER_AH && w.ip_version == 6) {
            const uint8_t kTail[4] = {0x00, 0x01, 0x02, 0x03};
            std::memcpy(record.Header + 36, kTail, sizeof(kTail));
        }
        return CopyImage(w, record, offset);
    case DAKT_HEADER_TCP: return WriteTcp(w, record, offset);
    case DAKT_HEADER_UDP:
        if (w.checked) {
            if (!OutsideFirstIsOneOf(w, DAKT_HEADER_UDP, {DAKT_HEADER_IPV4, DAKT_HEADER_IPV6, DAKT_HEADER_AH,
                                                           DAKT_HEADER_ESP, DAKT_HEADER_CTSL3})) {
                return FailedValidation();
            }
            if (Host16(header + 6) != 0) return FailedValidation();
        }
        return CopyImage(w, record, offset);
    case DAKT_HEADER_SCTP: return WriteSctp(w, record, offset);
    case DAKT_HEADER_RPC_CALL:
    case DAKT_HEADER_RPC_REPLY: return WriteRpc(w, record, index, offset);
    case DAKT_HEADER_SIA:
    case DAKT_HEADER_CTSL2:
    case DAKT_HEADER_CTSL3:
        return dakt_frame::WriteSwitchTag(w.packet_template, record, w.frame, offset, w.ip_version);
    case DAKT_HEADER_NVGRE:
        if (w.checked && Host16(header) != 0x2000 && Host16(header + 2) != 0x6558) return FailedValidation();
        return CopyImage(w, record, offset);
    case DAKT_HEADER_VXLAN:
        if (w.checked && header[0] != 0x08) return FailedValidation();
        return CopyImage(w, record, offset);
    case DAKT_PACKET_TCP_IPV6:
    case DAKT_PACKET_TCP_IPV4:
    case DAKT_PACKET_TCP_IPV4_SNAP:
    case DAKT_PACKET_UDP_IPV4:
    case DAKT_PACKET_UDP_IPV4_SNAP:
    case DAKT_PACKET_SCTP_IPV4:
    case DAKT_PACKET_UDP_IPV6:
        return HeaderTypeInvalid();
    default: return kStop;
    }
}

}  // namespace

extern "C" {

uint32_t _DaktWriteHeaders(DAKT_ADAPTER_NODE* node, uint8_t* frame, uint32_t* frame_length, VEK_STATUS* status) {
    VEK_STATUS result = VEK_INVALID_PARAMETER;
    uint32_t written = 0;
    if (node != nullptr && node->PacketTemplate != nullptr && frame != nullptr && frame_length != nullptr) {
        DAKT_PACKET_TEMPLATE* packet_template = node->PacketTemplate;
        Writing w = {packet_template, _DaktGetHeaderRecordCount(packet_template), frame, frame_length, 0,
                     packet_template->HeadersAsGiven == 0, false};
        result = VEK_SUCCESS;
        for (uint32_t index = w.count; index-- > 0;) {
            uint32_t length = packet_template->HeaderRecords[index].HeaderLength;
            // A header that would end past the frame buffer is refused
            // before anything of it is written.
            w.skipped = false;
            result = dakt_frame::FitsFrameBuffer(written, length) ? WriteRecord(w, index, written) : FailedValidation();
            if (result != VEK_SUCCESS) break;
            if (!w.skipped) written += length;
        }
    }
    if (status != nullptr) *status = result;
    return written;
}

}  // extern "C"
