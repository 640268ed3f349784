// Test-frame headers: the node's template of typed header records, the
// checksums and CRCs of built frames, and the byte-order conversion and
// header parsers of built and received frames. Included through
// dakt_private.h.
#pragma once

#include <cstdint>
#include <cstdio>

#include "vek_adapter.h"
#include "vek_base.h"

struct DAKT_ADAPTER_NODE;

// One numbering for header-record types and for the packet type of a
// parameter record's PacketFormat (bits 16 to 23).
enum DAKT_HEADER_TYPE : uint32_t {
    DAKT_PACKET_RAW = 0,
    DAKT_PACKET_8023 = 1,
    DAKT_PACKET_DIAGNOSTIC = 2,
    DAKT_HEADER_ETHERNET = 3,
    DAKT_HEADER_8023_SNAP = 4,
    DAKT_PACKET_TCP_IPV6 = 5,
    DAKT_PACKET_TCP_IPV4 = 6,
    DAKT_PACKET_TCP_IPV4_SNAP = 7,
    DAKT_PACKET_UDP_IPV4 = 8,
    DAKT_PACKET_UDP_IPV4_SNAP = 9,
    DAKT_HEADER_FCOE_LONG = 10,
    DAKT_HEADER_FCOE_SHORT = 11,
    DAKT_PACKET_SCTP_IPV4 = 12,
    DAKT_PACKET_TCP_NVGRE = 13,
    DAKT_PACKET_UDP_NVGRE = 14,
    DAKT_PACKET_SCTP_NVGRE = 15,
    DAKT_PACKET_TCP_VXLAN = 16,
    DAKT_PACKET_UDP_VXLAN = 17,
    DAKT_PACKET_SCTP_VXLAN = 18,
    DAKT_PACKET_TCP_CTSL2 = 19,
    DAKT_PACKET_TCP_CTSL3 = 20,
    DAKT_PACKET_TCP_SIA = 21,
    DAKT_HEADER_FCOE_LONG_SOF13 = 22,
    DAKT_HEADER_FCOE_SHORT_SOF13 = 23,
    DAKT_PACKET_UDP_IPV6 = 24,
    DAKT_HEADER_VLAN = 25,
    DAKT_HEADER_VLAN_SNAP = 26,
    DAKT_HEADER_PTP = 27,
    DAKT_HEADER_VLAN_PTP = 28,
    DAKT_HEADER_8023 = 29,
    DAKT_HEADER_8023_LLC = 30,
    DAKT_HEADER_IPV4 = 31,
    DAKT_HEADER_IPV6 = 32,
    DAKT_HEADER_AH = 33,
    DAKT_HEADER_ESP = 34,
    DAKT_HEADER_ICMP = 35,
    DAKT_HEADER_TCP = 36,
    DAKT_HEADER_UDP = 37,
    DAKT_HEADER_SCTP = 38,
    DAKT_HEADER_RPC_CALL = 39,
    DAKT_HEADER_RPC_REPLY = 40,
    DAKT_HEADER_SIA = 41,
    DAKT_HEADER_CTSL2 = 42,
    DAKT_HEADER_CTSL3 = 43,
    DAKT_PACKET_IPV4_CTSL2 = 45,
    DAKT_PACKET_CTSL3_IPV4 = 46,
    DAKT_PACKET_IPV4_SIA = 47,
    DAKT_PACKET_UDP_CTSL2 = 48,
    DAKT_PACKET_SCTP_CTSL2 = 49,
    DAKT_PACKET_UDP_CTSL3 = 50,
    DAKT_PACKET_UDP_SIA = 51,
    DAKT_PACKET_SCTP_SIA = 52,
    DAKT_HEADER_NVGRE = 53,
    DAKT_HEADER_VXLAN = 54,
    DAKT_PACKET_PATTERN_ONLY = 55,
};

#define DAKT_HEADER_RECORD_COUNT 8
#define DAKT_HEADER_IMAGE_SIZE 852
#define DAKT_FRAME_BUFFER_SIZE 16384u
#define DAKT_IPV6_EXTENSION_AREA 2048
#define DAKT_SCTP_CHUNK_AREA 65536
// IPv4 and TCP options end within 40 bytes (a 60-byte header).
#define DAKT_OPTION_MAXIMUM 40u

// The statuses of the frame code.
#define DAKT_PACKET_FAILED_VALIDATION 0x486B701Au
#define DAKT_HEADER_TYPE_INVALID 0xC86B6013u

// The offload-mode bits that change header lengths.
#define DAKT_OFFLOAD_TSO_SEGMENT_600 0x20000u
#define DAKT_OFFLOAD_CTSL2_TAG 0x10000000u
#define DAKT_OFFLOAD_CTSL3_TAG 0x20000000u
#define DAKT_OFFLOAD_SIA_TAG 0x40000000u

// RPC images: fixed places for the variable blocks, packed on the wire.
// A call: five words, the credential length and body, the verifier length
// and body, then the argument area. A reply: three words, the verifier
// length and body, one word, then the result area.
#define DAKT_RPC_BODY_SIZE 400u
#define DAKT_RPC_CALL_CREDENTIAL 20u
#define DAKT_RPC_CALL_VERIFIER 424u
#define DAKT_RPC_CALL_ARGUMENTS 828u
#define DAKT_RPC_REPLY_VERIFIER 12u
#define DAKT_RPC_REPLY_WORD 416u
#define DAKT_RPC_REPLY_RESULTS 420u

// One header of the stack. Header holds the header as it stands in the
// frame, multi-byte fields in host order; the control area depends on the
// type.
struct DAKT_HEADER_RECORD {
    uint32_t HeaderLength;
    uint32_t HeaderType;
    uint8_t Header[DAKT_HEADER_IMAGE_SIZE];
    union {
        struct {  // 1, 3, 4, 25, 26, 29, 30
            uint8_t InsertCrc;
            uint8_t PadToMinimum;
        } Ethernet;
        struct {  // 10, 11, 22, 23
            uint8_t InsertCrc;
            uint8_t PadToMinimum;
            uint8_t InsertFrameCrc;
            uint8_t Spare;
            uint8_t FcoeLongFrame;
        } Fcoe;
        struct {  // 31
            uint32_t InsertChecksum;
        } Ipv4;
        struct {  // 37
            uint8_t InsertChecksum;
        } Udp;
        struct {  // 36
            uint32_t MaximumSegmentSize;
            uint32_t ChecksumMode;  // 0 full, 1 pseudo-header with length, 2 without
            uint8_t Segmentation;
        } Tcp;
        struct {  // 32
            uint8_t ExtensionHeaders[DAKT_IPV6_EXTENSION_AREA];
            uint16_t ExtensionLength;
            uint8_t ExtensionCount;
            uint8_t HasExtensionHeaders;
        } Ipv6;
        struct {  // 38
            uint8_t PadToMinimum;
            uint8_t InsertCrc;
            uint8_t Chunks[DAKT_SCTP_CHUNK_AREA];
            uint8_t ChunkCount;
            uint16_t TotalChunkLength;
        } Sctp;
        // 41, 42, 43: what a switch tag keeps beside its image. A SIA or
        // CTSL2 image holds the two addresses (its first 12 bytes) and its
        // writer lays the rest out from these fields; a CTSL3 image is the
        // whole tag, host-order words.
        struct {
            uint32_t VlanMode;           // M: VLAN tags in a SIA or CTSL2 tag (0 to 2)
            uint32_t TagLength;          // S, L2 or L3 as built
            uint16_t Protocol;           // SIA: 0x8847, or P with A; CTSL2 and CTSL3: P
            uint16_t EncapsulationWord;  // SIA with A: 0x8848
            uint16_t ClosingProtocol;    // SIA without B: P
            uint16_t TagType;            // CTSL2: T
            uint32_t FirstWord;          // CTSL3: W
            uint8_t NextHeader;          // CTSL3: N
            uint8_t Encapsulated;        // SIA: A
            uint8_t NoClosingProtocol;   // SIA: B
        } Tag;
    } Control;
};

// The random payload's walk (positions a step apart modulo 251 of a node's
// random pool) laid out per step: Views[s][k] is Pool[k * s % 251] for k
// below 502, so that a run of up to 251 bytes of step s is one slice of
// Views[s]. Built[s] marks the views built from Pool.
struct DAKT_RANDOM_WALK_VIEWS {
    uint8_t Pool[251];
    uint8_t Built[251];
    uint8_t Views[251][502];
};

struct DAKT_PACKET_TEMPLATE {
    DAKT_HEADER_RECORD HeaderRecords[DAKT_HEADER_RECORD_COUNT];  // innermost first
    uint32_t FabricTag[2];
    uint32_t TcpSequenceNumber;
    uint32_t FrameSequenceNumber;
    uint8_t HeadersAsGiven;
    DAKT_RANDOM_WALK_VIEWS RandomWalk;
};

// The custom header values a parameter record carries in its 80-byte
// CustomProtocolInfo field: copied into the records the builder appends
// unless UseDefaultHeaderValues (the last byte) is nonzero. Multi-byte
// values in host order, as the header images keep them.
struct DAKT_CUSTOM_PROTOCOL_INFO {
    uint8_t CustomIpv6Source[16];
    uint8_t CustomIpv6Destination[16];
    uint32_t CustomIpv4Destination;
    uint32_t CustomIpv4Source;
    uint32_t CustomSctpVerificationTag;
    uint32_t CustomCtsl3Word;
    uint16_t CustomSourcePort;
    uint16_t CustomDestinationPort;
    uint16_t CustomTcpFlags;      // data offset and flags
    uint16_t CustomIpv4Fragment;  // flags and fragment offset
    uint16_t CustomNvgreFlags;
    uint16_t CustomVlanTag;
    uint8_t CustomSourceAddress[6];  // the FCoE source
    uint8_t CustomSnapDsap;
    uint8_t CustomSnapSsap;
    uint8_t CustomSnapOui[3];
    uint8_t CustomIpv6HopLimit;
    uint8_t CustomIpv4TimeToLive;
    uint8_t Reserved[6];
    uint8_t UseDefaultHeaderValues;
};
static_assert(sizeof(DAKT_CUSTOM_PROTOCOL_INFO) == 80, "the custom values fill the 80-byte field");

// The responder command frame of the sender/responder tests.
#define DAKT_COMMAND_FRAME_SIZE 100u
#define DAKT_COMMAND_DATA_LIMIT 70u

struct DAKT_TXRX_PARAMETERS;

extern "C" {

extern const uint32_t Global_StandardCrc32Table[256];
extern const uint32_t Global_CastagnoliCrc32Table[256];

// The template and its records.
VEK_STATUS _DaktAllocatePacketTemplate(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktClearPacketTemplate(DAKT_ADAPTER_NODE* node);
uint32_t _DaktGetHeaderRecordCount(const DAKT_PACKET_TEMPLATE* packet_template);
DAKT_HEADER_RECORD* _DaktAddHeaderRecord(DAKT_ADAPTER_NODE* node, uint32_t header_type);
DAKT_HEADER_RECORD* _DaktAddPtpHeaderRecord(DAKT_ADAPTER_NODE* node, uint8_t message_type, uint16_t sequence_id);
uint32_t _DaktGetHeaderLength(DAKT_ADAPTER_NODE* node, uint32_t packet_type);
VEK_STATUS _DaktComputeHeaderLengths(DAKT_ADAPTER_NODE* node, uint32_t* total);
VEK_STATUS _DaktSumHeaderLengths(DAKT_ADAPTER_NODE* node, uint32_t* total);
uint8_t _DaktHasSctpRecord(const DAKT_PACKET_TEMPLATE* packet_template);
uint8_t _DaktFindTunnelRecord(const DAKT_PACKET_TEMPLATE* packet_template, uint32_t count, uint32_t* type);
uint8_t _DaktHasEspRecord(const DAKT_PACKET_TEMPLATE* packet_template, uint32_t count);
uint32_t _DaktGetRpcHeaderLength(DAKT_ADAPTER_NODE* node, uint32_t header_type, const DAKT_HEADER_RECORD* record,
                                 uint32_t index);
uint32_t _DaktGetOptionLength(const uint8_t* options, uint32_t* length, uint32_t* padding);

// Switch tags: the length of the first tag record of the kinds in the mask
// (0x10000000 CTSL2, 0x20000000 CTSL3, 0x40000000 SIA), the adapter's tag
// information decoded (any output may be NULL; a family that does not fill
// it gives zeros), and the tag builders _DaktAddHeaderRecord calls for types
// 41 to 43. Tag lengths above their limits (S 30 or more, L2 above 31, L3
// above 15) are logged and built as 0.
uint32_t _DaktGetSwitchTagLength(DAKT_ADAPTER_NODE* node, uint32_t mask);
VEK_STATUS _DaktGetSiaTagInfo(VEK_ADAPTER_HANDLE handle, uint32_t* skip_length, uint32_t* encapsulated,
                              uint32_t* no_closing_protocol);
VEK_STATUS _DaktGetCtsl2TagInfo(VEK_ADAPTER_HANDLE handle, uint32_t* tag_length, uint32_t* tag_type);
VEK_STATUS _DaktGetCtsl3TagInfo(VEK_ADAPTER_HANDLE handle, uint32_t* tag_length, uint32_t* next_header,
                                uint32_t* first_word);
VEK_STATUS _DaktUpdateSiaTagInfo(VEK_ADAPTER_HANDLE handle, uint32_t vlan_id, uint16_t protocol,
                                 uint16_t encapsulation_word);
VEK_STATUS _DaktAddSiaHeaderRecord(DAKT_ADAPTER_NODE* node, DAKT_HEADER_RECORD* record, uint32_t index);
VEK_STATUS _DaktAddCtsl2HeaderRecord(DAKT_ADAPTER_NODE* node, DAKT_HEADER_RECORD* record, uint32_t index);
VEK_STATUS _DaktAddCtsl3HeaderRecord(DAKT_ADAPTER_NODE* node, DAKT_HEADER_RECORD* record, uint32_t index);
// The CTSL3 trailer after a built (network-order) frame of Ethernet, IPv4
// and a CTSL3 tag: the frame, its IPv4 total length and checksum and the
// adapter's packet context grow by it. 0xC86A0002 when it would pass the
// 16,384-byte frame buffer, 1 without a CTSL3 record.
VEK_STATUS _DaktAppendCtsl3Trailer(DAKT_ADAPTER_NODE* node, uint8_t* frame, uint32_t* frame_length);
// The fabric tag: with `add` 1 the template's two words big-endian in the
// first 8 bytes of the frame and the adapter's fabric-tag flag set (answers
// 8, where the frame goes on); otherwise the flag cleared (answers 0).
uint32_t _DaktWriteFabricTag(DAKT_ADAPTER_NODE* node, uint8_t add, uint8_t* frame);

// Header writers: the records from the last to the first, each checked
// (unless HeadersAsGiven is set) and copied into the frame at the sum of the
// lengths before it. Answers the sum of the lengths written; the first
// writer that fails ends the writing, and its status goes to `status` (0
// when all were written; may be NULL): "Packet failed validation", "Header
// Type Invalid", or 1 for a stop without a status. The SCTP writer sets
// *frame_length to the end of its chunks and uses the chunks up; a TCP
// record with Segmentation advances the template's TcpSequenceNumber.
// Nothing is written past the 16,384-byte frame buffer.
uint32_t _DaktWriteHeaders(DAKT_ADAPTER_NODE* node, uint8_t* frame, uint32_t* frame_length, VEK_STATUS* status);

// CRCs and checksums. The checksum routines read a frame in network order
// and never past frame_length; a checksum offset of 0 means the field was
// not found.
uint32_t _DaktCrc32Update(const uint32_t* table, uint32_t crc, const uint8_t* data, uint32_t length);
uint32_t _DaktCalculateCrc32(const uint8_t* data, uint32_t length);
uint32_t _DaktCalculateCrc32c(const uint8_t* data, uint16_t length);
uint32_t _DaktCalculateIpv4HeaderChecksum(DAKT_ADAPTER_NODE* node, const uint8_t* frame, uint32_t* checksum_offset,
                                          uint32_t frame_length);
uint32_t _DaktCalculateTcpChecksum(DAKT_ADAPTER_NODE* node, const uint8_t* frame, uint32_t* checksum_offset,
                                   uint32_t mode, uint32_t frame_length);
uint32_t _DaktCalculateUdpChecksum(DAKT_ADAPTER_NODE* node, const uint8_t* frame, uint32_t* checksum_offset,
                                   uint32_t frame_length, uint8_t pseudo_only);
uint32_t _DaktCalculateSctpChecksum(DAKT_ADAPTER_NODE* node, uint8_t* frame, uint32_t* checksum_offset,
                                    uint32_t frame_length, uint8_t enabled);
VEK_STATUS _DaktInsertPacketChecksums(DAKT_ADAPTER_NODE* node, uint32_t count, uint32_t start, uint8_t* frame,
                                      uint32_t* frame_length);

// Byte order of built frames: records 0 to count - 1, the last at offset 0;
// nothing at or past frame_length is touched.
VEK_STATUS _DaktHeadersToNetworkOrder(DAKT_ADAPTER_NODE* node, uint32_t count, uint8_t* frame, uint32_t frame_length);
VEK_STATUS _DaktHeadersToHostOrder(DAKT_ADAPTER_NODE* node, uint32_t count, uint8_t* frame, uint32_t frame_length);
// Fixed-size headers of received frames (18 and 34 bytes).
void _DaktVlanHeaderToHostOrder(uint8_t* header);
void _DaktPtpHeaderToHostOrder(uint8_t* header);

// Parsers. Every one takes the frame's length and reads nothing past it; a
// header that does not fit ends the walk without it.
uint32_t _DaktGetLinkLayerHeaderLength(const uint8_t* frame, uint32_t frame_length, uint32_t* kind);
uint32_t _DaktGetLinkLayerHeaderType(const uint8_t* frame, uint32_t frame_length, uint32_t* kind);
uint32_t _DaktGetHostLinkLayerLength(const uint8_t* frame, uint32_t frame_length);
uint32_t _DaktGetTunnelInnerOffset(const uint8_t* frame, uint32_t frame_length);
uint32_t _DaktGetIpVersion(const uint8_t* frame, uint32_t frame_length, uint8_t host_order);
uint32_t _DaktFindIpHeader(const uint8_t* frame, uint32_t frame_length, uint32_t* link_length, uint32_t* protocol,
                           uint32_t* transport_offset, uint32_t* ip_length, uint32_t* link_kind, uint32_t* ip_kind);
uint32_t _DaktSkipIpv6ExtensionHeaders(const uint8_t* frame, uint32_t frame_length, uint32_t ipv6_offset,
                                       uint32_t* next_header);
uint32_t _DaktFindTransportHeader(const uint8_t* frame, uint32_t frame_length, uint32_t* type, uint64_t* history);
uint32_t _DaktFindIpv6TransportHeaderNet(const uint8_t* frame, uint32_t frame_length, uint32_t* type,
                                         uint64_t* history);
uint32_t _DaktFindPtpMessage(const uint8_t* frame, uint32_t frame_length, uint64_t* history);
uint32_t _DaktFindRpcMessage(const uint8_t* frame, uint32_t frame_length, uint32_t offset,
                             const uint32_t* transport_type, uint32_t* rpc_kind);
uint32_t _DaktSkipSctpChunks(const uint8_t* frame, uint32_t frame_length, uint32_t sctp_offset);
uint8_t _DaktIsTransportProtocol(uint32_t value);
uint8_t _DaktIsIpv6ExtensionHeader(uint32_t value);
void _DaktDumpPacket(const uint8_t* frame, uint32_t length);
VEK_STATUS _DaktCopyMacAddress(const uint8_t* source, uint8_t* destination);

// Frame building. Every builder writes into a frame buffer of
// DAKT_FRAME_BUFFER_SIZE bytes and never past it; a frame that does not fit
// (tag included) is not built and answers length 0.
uint32_t _DaktBuildTestFrame(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* destination,
                             uint16_t user_data_length, void* user_data, uint8_t* frame);
uint32_t _DaktBuildTestFrameFromFormat(DAKT_ADAPTER_NODE* node, uint8_t* destination, uint32_t packet_type,
                                       uint32_t pattern, uint32_t size, void* user_data, uint16_t user_data_length,
                                       uint8_t* frame);
uint32_t _DaktBuildPacketFromTemplate(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, void* user_data,
                                      uint16_t user_data_length, uint8_t* frame);
VEK_STATUS _DaktAddPacketTypeHeaders(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                     const uint8_t* destination);
VEK_STATUS _DaktUpdateHeaderFields(DAKT_ADAPTER_NODE* node, uint32_t count, uint32_t* running_length);
uint32_t _DaktGeneratePayload(DAKT_ADAPTER_NODE* node, uint32_t pattern, uint8_t* buffer, uint32_t length,
                              const void* user_data, uint32_t user_data_length);
uint32_t _DaktReadPayloadFromFile(FILE* file, uint8_t* buffer, uint32_t length);
uint32_t _DaktLoadPacketRing(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* destination);
uint32_t _DaktBuildResponderCommandFrame(DAKT_ADAPTER_NODE* node, const uint8_t* destination, uint32_t command,
                                         const void* data, uint32_t size, uint8_t* frame);
uint32_t _DaktGetResponderCommand(const uint8_t* frame, uint32_t frame_length);
uint32_t _DaktGetRandomPacketSize(DAKT_TXRX_PARAMETERS* parameters);
uint32_t _DaktUpdatePacketContext(DAKT_ADAPTER_NODE* node, VEK_PACKET_CONTEXT* context, uint32_t frame_length,
                                  uint32_t record_count);

// Frames of the feature tests.
uint32_t _DaktBuildFcoePacket(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t* fc_crc,
                              uint8_t* frame);
uint32_t _DaktBuildIpsecPacket(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* destination,
                               uint16_t user_data_length, void* user_data, uint32_t transport_type, uint8_t* frame);
// TCP segmentation as a TSO engine does it: the built (network-order)
// frame the template still describes, cut into segments laid out every
// H + MSS bytes of an area of DAKT_SEGMENT_AREA_SIZE bytes, with their
// lengths (at most DAKT_SEGMENT_MAXIMUM). 1 when the template is not TCP
// over IPv4 (AH or ESP between them with offload bit 0x8000), or when the
// MSS is 0, the segments are too many or would not fit the area.
#define DAKT_SEGMENT_AREA_SIZE 18252u
#define DAKT_SEGMENT_MAXIMUM 32u
uint32_t _DaktSegmentTcpPacket(DAKT_ADAPTER_NODE* node, const uint8_t* frame, uint32_t frame_length, uint8_t* segments,
                               uint32_t* segment_lengths, uint32_t* segment_count);
// Flow-control test frames, 60 bytes: type 1 priority pause (data: the
// class-enable vector then eight times), type 2 the congestion
// notification frame, any other a pause frame (data: the pause time).
uint32_t _DaktBuildBcnTestFrame(DAKT_ADAPTER_NODE* node, const uint8_t* destination, uint32_t frame_type,
                                const uint16_t* data, uint8_t* frame);
VEK_STATUS _DaktAddIpv6ExtensionHeader(DAKT_HEADER_RECORD* ipv6_record, uint32_t extension_kind, const uint8_t* data,
                                       uint32_t data_length);
uint32_t _DaktParseIpv4Address(const char* text);
// Offload test frames: TCP, UDP and SCTP stacks shaped by the adapter's
// offload mode (other packet types as _DaktBuildPacket builds them); types
// 20 and 50 end with the CTSL3 trailer.
uint32_t _DaktBuildOffloadTestPacket(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* destination,
                                     uint16_t user_data_length, void* user_data, uint8_t* frame);
// One row of the RSS test table: addresses as host-order words (an IPv4
// address is the last word), ports, the expected hash and the kind (1 TCP
// over IPv4, 2 IPv4 only, 3 TCP over IPv6, 4 and 5 IPv6 only).
struct DAKT_RSS_TEST_ROW {
    uint32_t SourceAddress[4];
    uint32_t DestinationAddress[4];
    uint16_t SourcePort;
    uint16_t DestinationPort;
    uint32_t ExpectedHash;
    uint8_t Kind;
};
// An RSS test frame: with offload bit 0x1000000 and a table, the addresses
// and ports of `row`; the tags of the offload mode outside the IP header.
uint32_t _DaktBuildRssTestPacket(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                 const DAKT_RSS_TEST_ROW* table, uint32_t row, const uint8_t* destination,
                                 uint8_t* frame);
// Filter test frames: with the filter's offload bit (0x2000000 Trafsort,
// 0x4000000 5-tuple) and the adapter's filter table, store `index` modulo
// the filter count as the configuration's current index and fill the
// template with the transport (TCP, UDP, or SCTP with one DATA chunk),
// IPv4 and Ethernet II (to the station) of one filter, sample row or random
// flow of an allowed kind; the packet type becomes 55. The Settings bytes
// they read are laid out in daktframe_filters.cpp. Answer 0; when no
// allowed flow is found the template is left as it was.
VEK_STATUS _DaktBuildTrafsortFilterPacket(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t index);
VEK_STATUS _DaktBuildTupleFilterPacket(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t index);
void _DaktAddSctpChunk(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t flags, uint32_t chunk_kind,
                       const void* data, uint32_t data_length);
// Ready-made chunks, named by their chunk type, appended whole to the first
// SCTP record as _DaktAddSctpChunk appends (host order, like every chunk the
// template holds): INIT (flags 0, initiate tag 0x09080705, receiver window
// 512, one outbound and one inbound stream, initial TSN 0; 20 bytes),
// SHUTDOWN COMPLETE (the T flag; 4 bytes) and DATA (flags 7; TSN, stream,
// stream sequence and protocol identifier 0; `data_length` random bytes,
// at least 1; length field 16 + data_length, zero padding to 4 behind it).
// `data_length` is read for DATA only. Another image, no SCTP record or no
// room adds nothing.
enum : uint32_t {
    DAKT_SCTP_IMAGE_DATA = 0,
    DAKT_SCTP_IMAGE_INIT = 1,
    DAKT_SCTP_IMAGE_SHUTDOWN_COMPLETE = 14,
};
void _DaktAddSctpChunkImage(DAKT_ADAPTER_NODE* node, uint32_t image, uint32_t data_length);

}  // extern "C"
