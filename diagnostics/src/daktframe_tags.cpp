// Switch tags and the fabric tag. Some adapters sit behind or inside a
// switch that expects headers of its own on frames: a SIA skip tag and a
// CTSL2 command tag in front of the IP header, a CTSL3 command tag between
// the IP header and the transport header, and an 8-byte fabric tag ahead of
// the whole frame. The tags' sizes and some of their words come from the
// adapter's tag information; what those words mean to the adapter belongs
// to the family, the values are only carried here.
#include <cstdlib>
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "daktframe_bytes.h"
#include "vek_device.h"
#include "vek_private.h"

using dakt_frame::Big16;
using dakt_frame::FailedValidation;
using dakt_frame::HeaderTypeInvalid;
using dakt_frame::PutBig16;
using dakt_frame::PutBig32;
using dakt_frame::PutHost16;
using dakt_frame::PutHost32;

namespace {

constexpr uint32_t kCtsl3Marker = 0x02DA5487u;
// Above these a tag length would not fit the switch's parser; the tag is
// built without its variable part instead.
constexpr uint32_t kSiaSkipLimit = 30;   // S must stay below
// Inclusive, unlike the SIA limit: 31 is accepted here, while a SIA skip length of 30 is already
// refused. The longest CTSL2 tag is thus 16 + 4 * 2 + 2 * 31 = 86 bytes.
constexpr uint32_t kCtsl2LengthLimit = 31;
// Also inclusive. The longest CTSL3 tag is 16 + 4 * 15 = 76 bytes, and all of it is kept in the
// record's header image.
constexpr uint32_t kCtsl3LengthLimit = 15;


// (word AND mask) >> shift; a shift the word does not have gives 0.
uint32_t Field(uint32_t word, uint32_t mask, uint32_t shift) { return shift < 32 ? (word & mask) >> shift : 0; }

template <typename T>
void Store(T* out, T value) {
    // A null target is skipped, so callers of the tag info getters can leave out the values they
    // do not need.
    if (out != nullptr) *out = value;
}


// Searches from index 0 up and returns a pointer into the template itself, not a copy; null when
// no record has the type.
const DAKT_HEADER_RECORD* FirstRecord(const DAKT_PACKET_TEMPLATE* packet_template, uint32_t type) {
    uint32_t count = _DaktGetHeaderRecordCount(packet_template);
    for (uint32_t i = 0; i < count; ++i) {
        if (packet_template->HeaderRecords[i].HeaderType == type) return &packet_template->HeaderRecords[i];
    }
    return nullptr;
}

// The record one index below a tag describes the header that follows the tag in the frame. Index 0
// has no such record and an index outside the table is not followed; both give type 0.
uint32_t InnerType(const DAKT_ADAPTER_NODE* node, uint32_t index) {
    return index == 0 || index >= DAKT_HEADER_RECORD_COUNT ? 0 : node->PacketTemplate->HeaderRecords[index - 1].HeaderType;
}

// The VLAN mode M of a SIA or CTSL2 tag, drawn anew for every tag: the
// number of VLAN tags it carries; two switch the adapter's double VLAN
// tagging on.
uint32_t DrawVlanMode(VEK_ADAPTER_HANDLE handle) {
    uint32_t mode = static_cast<uint32_t>(std::rand()) % 3;
    // Called for modes 0 and 1 as well, so that a double tagging setting left by an earlier tag is
    // switched off again.
    VekEnableDoubleVlanTag(handle, mode == 2 ? TRUE : FALSE);
    return mode;
}

// A SIA or CTSL2 record: the station, then broadcast (the builder puts a
// caller's destination there), and the control fields cleared.
void StartTag(DAKT_ADAPTER_NODE* node, DAKT_HEADER_RECORD* record) {
    std::memcpy(record->Header, node->StationAddress, 6);
    std::memcpy(record->Header + 6, kBroadcast, 6);
    // The SIA and CTSL2 builders share this structure but each sets only some of its fields;
    // clearing it keeps values of an earlier tag from staying behind. It has to run before the
    // builder stores its own fields.
    std::memset(&record->Control.Tag, 0, sizeof(record->Control.Tag));
}

// The M VLAN tags, each 81 00 00 VV: VLAN 100, behind VLAN 30 when M is 2.
uint8_t* PutVlanTags(uint8_t* at, uint32_t mode) {
    // Counting down puts the outer tag first: mode 2 writes 81 00 00 1E and then 81 00 00 64, mode
    // 1 only the latter, and mode 0 nothing.
    for (uint32_t n = mode; n > 0; --n) {
        at[0] = 0x81, at[1] = 0x00, at[2] = 0x00, at[3] = n == 2 ? 30 : 100;
        at += 4;
    }
    return at;
}

// The 16-bit big-endian values 0 to count - 1.
uint8_t* PutCountingWords(uint8_t* at, uint32_t count) {
    // A count of 3 writes 00 00 00 01 00 02. The returned position is just behind the last word,
    // or unchanged for a count of 0.
    for (uint32_t i = 0; i < count; ++i, at += 2) PutBig16(at, static_cast<uint16_t>(i));
    return at;
}

// The first IPv4 or IPv6 header of the template, as it goes out, announcing
// the GRE header that follows (TTL 255 and protocol 47, or next header 47).
uint8_t* PutEncapsulation(uint8_t* at, const DAKT_HEADER_RECORD& ip, uint16_t word) {
    uint32_t length = ip.HeaderType == DAKT_HEADER_IPV4 ? 20 : 40;
    // The changes below are made to the copy in the frame, so the template's own IP header keeps
    // its TTL and protocol.
    std::memcpy(at, ip.Header, length);
    // TTL and protocol are set as one host-order word, 0xFF2F, because the fields are only brought
    // into network order by the swap below. Setting them after the swap would put them out in the
    // wrong order.
    if (ip.HeaderType == DAKT_HEADER_IPV4) PutHost16(at + 8, 0xFF00 | 47);
    else at[6] = 47;
    dakt_frame::SwapHeaderFields(ip.HeaderType, at, length);
    at += length;
    // A four-byte GRE header: flags and version zero, then the protocol word. With the IP header
    // this makes the 24 or 44 bytes that the SIA length calculations add.
    at[0] = at[1] = 0;
    PutBig16(at + 2, word);
    return at + 4;
}

// Builds the tag from the control fields and takes only the two addresses from the header image.
// The order is addresses, VLAN tags, protocol, optional IP and GRE headers, counting words,
// optional closing protocol. Every check comes before the first write, so a refused tag leaves the
// frame untouched.
VEK_STATUS WriteSia(const DAKT_PACKET_TEMPLATE* packet_template, const DAKT_HEADER_RECORD& record, uint8_t* frame,
                    uint32_t offset) {
    const auto& tag = record.Control.Tag;
    if (tag.Protocol != 0x0800 && tag.Protocol != 0x8847 && tag.Protocol != 0x86DD) return HeaderTypeInvalid();
    const DAKT_HEADER_RECORD* ip = nullptr;
    if (tag.Encapsulated != 0) {
        // Encapsulation needs an IP header directly behind the protocol field, which the MPLS type
        // 0x8847 cannot announce.
        if (tag.Protocol == 0x8847) return HeaderTypeInvalid();
        ip = FirstRecord(packet_template, tag.Protocol == 0x0800 ? DAKT_HEADER_IPV4 : DAKT_HEADER_IPV6);
        if (ip == nullptr) return HeaderTypeInvalid();
    }
    // These bounds also keep the length small: at most 14 + 8 + 58 + 2 = 82 bytes, or 126 with an
    // IPv6 encapsulation, so the sum cannot wrap.
    if (tag.VlanMode > 2 || tag.TagLength >= kSiaSkipLimit) return FailedValidation();
    // The 14 are two addresses and the protocol. One VLAN tag, three skip words and a closing
    // protocol give 14 + 4 + 6 + 2 = 26. This must agree with the HeaderLength that
    // _DaktAddSiaHeaderRecord stores.
    uint32_t length = 14 + 4 * tag.VlanMode + 2 * tag.TagLength + (tag.NoClosingProtocol != 0 ? 0 : 2);
    if (ip != nullptr) length += ip->HeaderType == DAKT_HEADER_IPV4 ? 24 : 44;
    if (!dakt_frame::FitsFrameBuffer(offset, length)) return FailedValidation();
    uint8_t* at = frame + offset;
    std::memcpy(at, record.Header, 12);
    at = PutVlanTags(at + 12, tag.VlanMode);
    PutBig16(at, tag.Protocol);
    at += 2;
    if (ip != nullptr) at = PutEncapsulation(at, *ip, tag.EncapsulationWord);
    at = PutCountingWords(at, tag.TagLength);
    if (tag.NoClosingProtocol == 0) PutBig16(at, tag.ClosingProtocol);
    return VEK_SUCCESS;
}

// Here the tag type stands where a SIA tag has its protocol, and the protocol closes the tag
// behind the counting words. Only IPv4 and IPv6 may follow; the MPLS type that WriteSia accepts is
// refused.
VEK_STATUS WriteCtsl2(const DAKT_HEADER_RECORD& record, uint8_t* frame, uint32_t offset) {
    const auto& tag = record.Control.Tag;
    if (tag.Protocol != 0x0800 && tag.Protocol != 0x86DD) return HeaderTypeInvalid();
    if (tag.VlanMode > 2 || tag.TagLength > kCtsl2LengthLimit) return FailedValidation();
    // The 16 are two addresses, the tag type and the protocol. Two VLAN tags and four command
    // words give 16 + 8 + 8 = 32 bytes.
    if (!dakt_frame::FitsFrameBuffer(offset, 16 + 4 * tag.VlanMode + 2 * tag.TagLength)) return FailedValidation();
    uint8_t* at = frame + offset;
    std::memcpy(at, record.Header, 12);
    at = PutVlanTags(at + 12, tag.VlanMode);
    PutBig16(at, tag.TagType);
    at = PutCountingWords(at + 2, tag.TagLength);
    PutBig16(at, tag.Protocol);
    return VEK_SUCCESS;
}

}  // namespace

// SIA and CTSL2 tags are assembled from their control fields, while a CTSL3 tag is already
// complete in its header image and is copied as it is. ip_version matters to the CTSL3 case alone.
VEK_STATUS dakt_frame::WriteSwitchTag(const DAKT_PACKET_TEMPLATE* packet_template, const DAKT_HEADER_RECORD& record,
                                      uint8_t* frame, uint32_t offset, uint32_t ip_version) {
    switch (record.HeaderType) {
    case DAKT_HEADER_SIA: return WriteSia(packet_template, record, frame, offset);
    case DAKT_HEADER_CTSL2: return WriteCtsl2(record, frame, offset);
    case DAKT_HEADER_CTSL3:
        // The tag stands between an IP header and the transport header.
        if (ip_version != 4 && ip_version != 6) return HeaderTypeInvalid();
        // The first test bounds the read from the header image, the second the write into the
        // frame.
        if (record.HeaderLength > DAKT_HEADER_IMAGE_SIZE || !dakt_frame::FitsFrameBuffer(offset, record.HeaderLength)) {
            return FailedValidation();
        }
        std::memcpy(frame + offset, record.Header, record.HeaderLength);
        return VEK_SUCCESS;
    default: return HeaderTypeInvalid();
    }
}

extern "C" {

// Gives the length of the first record whose kind is selected in the mask, not the sum over
// several tags. Without a template or a selected tag the result is 0.
uint32_t _DaktGetSwitchTagLength(DAKT_ADAPTER_NODE* node, uint32_t mask) {
    if (node == nullptr || node->PacketTemplate == nullptr) return 0;
    const DAKT_PACKET_TEMPLATE* packet_template = node->PacketTemplate;
    uint32_t count = _DaktGetHeaderRecordCount(packet_template);
    for (uint32_t i = 0; i < count; ++i) {
        const DAKT_HEADER_RECORD& record = packet_template->HeaderRecords[i];
        if ((record.HeaderType == DAKT_HEADER_CTSL2 && (mask & DAKT_OFFLOAD_CTSL2_TAG) != 0) ||
            (record.HeaderType == DAKT_HEADER_CTSL3 && (mask & DAKT_OFFLOAD_CTSL3_TAG) != 0) ||
            (record.HeaderType == DAKT_HEADER_SIA && (mask & DAKT_OFFLOAD_SIA_TAG) != 0)) {
            return record.HeaderLength;
        }
    }
    return 0;
}

VEK_STATUS _DaktGetSiaTagInfo(VEK_ADAPTER_HANDLE handle, uint32_t* skip_length, uint32_t* encapsulated,
                              uint32_t* no_closing_protocol) {
    // Starting from zero makes every field read as 0 if the call stores nothing.
    uint32_t word0 = 0, word1 = 0, shift1 = 0, shift2 = 0, shift3 = 0;
    VekGetCtsSiaHeaderInfo(handle, DAKT_OFFLOAD_SIA_TAG, &word0, &word1, &shift1, &shift2, &shift3);
    // The mask selects bits 18 to 22, and the adapter supplies the shift. With a shift of 18, a
    // word of 0x0C0000 gives a skip length of 3.
    Store(skip_length, Field(word0, 0x7C0000u, shift1));
    Store(encapsulated, Field(word0, 0x10000u, shift2));
    Store(no_closing_protocol, Field(word0, 0x20000u, shift3));
    return VEK_SUCCESS;
}

VEK_STATUS _DaktGetCtsl2TagInfo(VEK_ADAPTER_HANDLE handle, uint32_t* tag_length, uint32_t* tag_type) {
    uint32_t word0 = 0, word1 = 0, shift1 = 0;
    VekGetCtsSiaHeaderInfo(handle, DAKT_OFFLOAD_CTSL2_TAG, &word0, &word1, &shift1, nullptr, nullptr);
    Store(tag_length, Field(word0, 0x7C0000u, shift1));
    Store(tag_type, word1 & 0xFFFFu);
    return VEK_SUCCESS;
}

VEK_STATUS _DaktGetCtsl3TagInfo(VEK_ADAPTER_HANDLE handle, uint32_t* tag_length, uint32_t* next_header,
                                uint32_t* first_word) {
    uint32_t word0 = 0, word1 = 0, shift1 = 0;
    VekGetCtsSiaHeaderInfo(handle, DAKT_OFFLOAD_CTSL3_TAG, &word0, &word1, &shift1, nullptr, nullptr);
    // The length comes from the second word here, not the first as for the other two tags, since
    // the whole first word is itself part of the CTSL3 tag. Four mask bits with a shift of 19 give
    // at most 15.
    Store(tag_length, Field(word1, 0x780000u, shift1));
    Store(next_header, word1 & 0xFFu);
    Store(first_word, word0);
    return VEK_SUCCESS;
}

// Reads both words before writing them back, because only parts of them are replaced. The upper
// half of the first word holds the skip length and the two flags that _DaktGetSiaTagInfo reads,
// and must survive.
VEK_STATUS _DaktUpdateSiaTagInfo(VEK_ADAPTER_HANDLE handle, uint32_t vlan_id, uint16_t protocol,
                                 uint16_t encapsulation_word) {
    uint32_t word0 = 0, word1 = 0;
    VekGetCtsSiaHeaderInfo(handle, DAKT_OFFLOAD_SIA_TAG, &word0, &word1, nullptr, nullptr, nullptr);
    word0 = (word0 & 0xFFFF0000u) | encapsulation_word;
    // The top four bits are kept, the VLAN goes to bits 16 to 27 and the protocol to the low half.
    // VLAN 100 with protocol 0x8847 gives 0x00648847 in the lower 28 bits.
    word1 = (word1 & 0xF0000000u) | (vlan_id & 0xFFFu) << 16 | protocol;
    VekUpdateSiaHeaderInfo(handle, word0, word1);
    return VEK_SUCCESS;
}

// Fills only the addresses, control fields and length; WriteSia later lays out the variable part
// from them.
VEK_STATUS _DaktAddSiaHeaderRecord(DAKT_ADAPTER_NODE* node, DAKT_HEADER_RECORD* record, uint32_t index) {
    if (node == nullptr || node->PacketTemplate == nullptr || record == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    uint32_t skip = 0, encapsulated = 0, no_closing = 0;
    _DaktGetSiaTagInfo(handle, &skip, &encapsulated, &no_closing);
    if (skip >= kSiaSkipLimit) {
        VekMaskedDebugPrint(0x900000, "Error: SIA Skip Length exceed the maximum allowed. Set it to zero to prevent a crash\n");
        VekMaskedDebugPrint(0x900000, "SiaSkipLength = %d\n", static_cast<int>(skip));
        skip = 0;
    }
    uint32_t mode = DrawVlanMode(handle);
    uint32_t inner = InnerType(node, index);
    uint16_t inner_protocol = dakt_frame::TagProtocolOver(inner);
    StartTag(node, record);
    auto& tag = record->Control.Tag;
    tag.VlanMode = mode;
    tag.TagLength = skip;
    tag.Encapsulated = encapsulated != 0 ? 1 : 0;
    tag.NoClosingProtocol = no_closing != 0 ? 1 : 0;
    // With encapsulation the tag announces the IP header placed inside it, and 0x8848 becomes the
    // GRE protocol. Without it the tag announces 0x8847, and the inner protocol appears only as
    // the closing protocol, if there is one.
    tag.Protocol = tag.Encapsulated != 0 ? inner_protocol : 0x8847;
    tag.EncapsulationWord = tag.Encapsulated != 0 ? 0x8848 : 0;
    tag.ClosingProtocol = tag.NoClosingProtocol != 0 ? 0 : inner_protocol;
    // VLAN 100 is the one PutVlanTags writes last, so it is right for one tag and for two; 0
    // stands for a tag without VLANs.
    _DaktUpdateSiaTagInfo(handle, mode != 0 ? 100 : 0, tag.Protocol, tag.EncapsulationWord);
    // The same sum as in WriteSia, counted in 16-bit words: skip 4 and mode 1 with a closing
    // protocol give 2 * (4 + 2 + 7) + 2 = 28.
    record->HeaderLength = 2 * (skip + 2 * mode + 7) + (tag.NoClosingProtocol != 0 ? 0 : 2);
    if (tag.Encapsulated != 0) record->HeaderLength += inner == DAKT_HEADER_IPV6 ? 44 : 24;
    return VEK_SUCCESS;
}

VEK_STATUS _DaktAddCtsl2HeaderRecord(DAKT_ADAPTER_NODE* node, DAKT_HEADER_RECORD* record, uint32_t index) {
    if (node == nullptr || node->PacketTemplate == nullptr || record == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    uint32_t length = 0, type = 0;
    _DaktGetCtsl2TagInfo(handle, &length, &type);
    if (length > kCtsl2LengthLimit) {
        VekMaskedDebugPrint(0x900000, "Error: CTSL2 CMD Tag Length exceed the maximum allowed. Set it to zero to prevent a crash\n");
        VekMaskedDebugPrint(0x900000, "CmdTagLength = %d\n", static_cast<int>(length));
        length = 0;
    }
    uint32_t mode = DrawVlanMode(handle);
    StartTag(node, record);
    auto& tag = record->Control.Tag;
    tag.VlanMode = mode;
    tag.TagLength = length;
    tag.TagType = static_cast<uint16_t>(type);
    tag.Protocol = dakt_frame::TagProtocolOver(InnerType(node, index));
    // Must match the size WriteCtsl2 checks and fills, since other code goes by the record's
    // length.
    record->HeaderLength = 4 * mode + 2 * length + 16;
    return VEK_SUCCESS;
}

// Unlike the other two builders this one writes the complete tag into the header image: four fixed
// words, then one word per unit of length. WriteSwitchTag copies HeaderLength bytes of it
// unchanged.
VEK_STATUS _DaktAddCtsl3HeaderRecord(DAKT_ADAPTER_NODE* node, DAKT_HEADER_RECORD* record, uint32_t index) {
    if (node == nullptr || node->PacketTemplate == nullptr || record == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t length = 0, next_header = 0, first_word = 0;
    _DaktGetCtsl3TagInfo(node->AdapterHandle, &length, &next_header, &first_word);
    if (length > kCtsl3LengthLimit) {
        VekMaskedDebugPrint(0x900000, "Error: CTSL3 CMD Tag Length exceed the maximum allowed. Set it to zero to prevent a crash\n");
        VekMaskedDebugPrint(0x900000, "CmdTagLength = %d,\n", static_cast<int>(length));
        length = 0;
    }
    uint16_t inner_protocol = dakt_frame::TagProtocolOver(InnerType(node, index));
    std::memset(&record->Control.Tag, 0, sizeof(record->Control.Tag));
    uint8_t* header = record->Header;
    PutHost32(header, first_word);
    PutHost32(header + 4, kCtsl3Marker);
    PutHost32(header + 8, kCtsl3Marker);
    PutHost32(header + 12, next_header << 24);
    if (length >= 1) PutHost32(header + 16, (static_cast<uint32_t>(inner_protocol) << 24) + 1);
    // Starts at 1 because word 0 of the variable part is set above. A length of 3 stores 1 at
    // offset 20 and 2 at offset 24, and HeaderLength becomes 28.
    for (uint32_t i = 1; i < length; ++i) PutHost32(header + 16 + 4 * i, i);
    auto& tag = record->Control.Tag;
    tag.TagLength = length;
    // Kept beside the image because _DaktAppendCtsl3Trailer takes the trailer's next header from
    // here.
    tag.NextHeader = static_cast<uint8_t>(next_header);
    tag.FirstWord = first_word;
    tag.Protocol = inner_protocol;
    record->HeaderLength = 4 * length + 16;
    return VEK_SUCCESS;
}

// Needs a CTSL3 record in the template and a frame whose headers are already in network order. On
// success *frame_length grows by the trailer; an error return leaves frame and length unchanged.
VEK_STATUS _DaktAppendCtsl3Trailer(DAKT_ADAPTER_NODE* node, uint8_t* frame, uint32_t* frame_length) {
    if (node == nullptr || node->PacketTemplate == nullptr || frame == nullptr || frame_length == nullptr) {
        return VEK_INVALID_PARAMETER;
    }
    const DAKT_HEADER_RECORD* tag = FirstRecord(node->PacketTemplate, DAKT_HEADER_CTSL3);
    if (tag == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t length = *frame_length;
    uint32_t covered = length > tag->HeaderLength ? length - tag->HeaderLength : 0;
    // Pads the frame without its tag to a multiple of four; the outer remainder turns 4 into 0. A
    // 75-byte frame with a 16-byte tag covers 59 bytes, so it gets 1 byte of padding and a 19-byte
    // trailer.
    uint32_t padding = (4 - covered % 4) % 4;
    uint32_t trailer = padding + 18;
    if (!dakt_frame::FitsFrameBuffer(length, trailer)) return VEK_NOT_ENOUGH_SPACE;
    // Padding bytes 0x0F, the padding's length, the next header and 16
    // zero bytes.
    uint8_t* at = frame + length;
    std::memset(at, 0x0F, padding);
    at[padding] = static_cast<uint8_t>(padding);
    at[padding + 1] = tag->Control.Tag.NextHeader;
    std::memset(at + padding + 2, 0, 16);
    *frame_length = length + trailer;

    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VEK_PACKET_CONTEXT_INFO context = {};
    // The context is read first so that its other fields go back unchanged. The trailer is 18 to
    // 21 bytes long, so it fits the 8-bit field.
    if (VekGetPacketContextInfo(handle, &context) == VEK_SUCCESS) {
        context.IpHeaderLength = static_cast<uint16_t>(context.IpHeaderLength + trailer);
        context.TrailerLength = static_cast<uint8_t>(trailer);
        VekUpdatePacketContextInfo(handle, &context);
    }
    // The IPv4 header behind the 14-byte Ethernet header covers the trailer.
    constexpr uint32_t kIp = 14;
    uint32_t checksum_offset = 0;
    // This call only finds the checksum's place; its sum is dropped because the total length below
    // changes it. An offset still 0 means there is no IPv4 checksum to correct, and the header is
    // left alone.
    dakt_frame::Ipv4ChecksumAt(frame, *frame_length, kIp, &checksum_offset);
    if (checksum_offset != 0) {
        // The total length has to be raised before the second sum is taken. A length of 84 with an
        // 18-byte trailer becomes 102.
        PutBig16(frame + kIp + 2, static_cast<uint16_t>(Big16(frame + kIp + 2) + trailer));
        uint32_t sum = dakt_frame::Ipv4ChecksumAt(frame, *frame_length, kIp, &checksum_offset);
        // A result above 0xFFFF is not a 16-bit checksum and is not stored.
        if (checksum_offset != 0 && sum <= 0xFFFF) PutBig16(frame + checksum_offset, static_cast<uint16_t>(sum));
    }
    return VEK_SUCCESS;
}

// Returns how many bytes were written at frame, 8 or 0, so the caller can place what follows. Only
// add equal to 1 with a template and a frame writes the tag; any other call with a node switches
// it off. The frame needs room for 8 bytes, which is not checked here.
uint32_t _DaktWriteFabricTag(DAKT_ADAPTER_NODE* node, uint8_t add, uint8_t* frame) {
    if (node == nullptr) return 0;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // Without an adapter structure the tag is still written and its length returned; only the
    // enable flag is left out.
    VEK_ADAPTER_STRUCTURE* adapter = VEK_HANDLE_VALID(handle) ? VekGetAdapterStructure(handle) : nullptr;
    if (add == 1 && node->PacketTemplate != nullptr && frame != nullptr) {
        VekMaskedDebugPrint(0x20, "Enabling FTAG generation\n");
        PutBig32(frame, node->PacketTemplate->FabricTag[0]);
        PutBig32(frame + 4, node->PacketTemplate->FabricTag[1]);
        if (adapter != nullptr) adapter->FabricTagEnabled = TRUE;
        return 8;
    }
    VekMaskedDebugPrint(0x20, "DISABLING FTAG generation\n");
    if (adapter != nullptr) adapter->FabricTagEnabled = FALSE;
    return 0;
}

}  // extern "C"
