// Frames shaped for one feature test each: SCTP chunks in the template's
// SCTP record and FCoE frames with their FC CRC.
#include <cstdlib>
#include <cstring>

#include "dakt.h"
#include "daktframe_bytes.h"
#include "vek_device.h"

using dakt_frame::PutBig32;
using dakt_frame::PutHost16;

namespace {

constexpr uint32_t kMaskFrame = 0x20;

DAKT_HEADER_RECORD* FirstSctpRecord(DAKT_PACKET_TEMPLATE* packet_template) {
    uint32_t count = _DaktGetHeaderRecordCount(packet_template);
    for (uint32_t i = 0; i < count; ++i) {
        if (packet_template->HeaderRecords[i].HeaderType == DAKT_HEADER_SCTP) return &packet_template->HeaderRecords[i];
    }
    return nullptr;
}

uint8_t SctpChunkType(uint32_t kind) {
    if (kind <= 14) return static_cast<uint8_t>(kind);
    if (kind == 15) return 132;
    if (kind == 16) return 254;
    return 255;
}

}  // namespace

extern "C" {

void _DaktAddSctpChunk(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t flags, uint32_t chunk_kind,
                       const void* data, uint32_t data_length) {
    if (node == nullptr || node->PacketTemplate == nullptr || parameters == nullptr) return;
    DAKT_HEADER_RECORD* record = FirstSctpRecord(node->PacketTemplate);
    if (record == nullptr) return;
    auto& sctp = record->Control.Sctp;
    const uint32_t at = sctp.ChunkCount == 0 ? 0 : sctp.TotalChunkLength;
    const uint32_t room = at < DAKT_SCTP_CHUNK_AREA ? DAKT_SCTP_CHUNK_AREA - at : 0;
    uint8_t* chunk = sctp.Chunks + at;
    uint8_t type = SctpChunkType(chunk_kind);
    uint32_t chunk_length;
    if (chunk_kind == 0) {
        uint32_t length = data_length;
        if (data == nullptr) {
            uint32_t wanted = parameters->GenerateRandomPacketSize == 1 ? _DaktGetRandomPacketSize(parameters)
                                                                         : parameters->PacketSize;
            length = wanted > 64 ? wanted - 62 : 2;
        }
        uint32_t padding = (4 - length % 4) % 4;
        chunk_length = 16 + length + padding;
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
        chunk_length = 4;
        if (chunk_length > room) return;
        chunk[0] = type;
        chunk[1] = flags;
        PutHost16(chunk + 2, 4);
    } else {
        if (data == nullptr) data_length = 0;
        uint32_t padding = (4 - data_length % 4) % 4;
        chunk_length = 4 + data_length + padding;
        if (data_length > DAKT_SCTP_CHUNK_AREA || chunk_length > room) return;
        std::memset(chunk, 0, chunk_length);
        chunk[0] = type;
        chunk[1] = flags;
        PutHost16(chunk + 2, static_cast<uint16_t>(data_length + 4));
        if (data_length != 0) std::memcpy(chunk + 4, data, data_length);
    }
    sctp.ChunkCount = static_cast<uint8_t>(sctp.ChunkCount + 1);
    sctp.TotalChunkLength = static_cast<uint16_t>(at + chunk_length);
    record->HeaderLength += chunk_length;
}

uint32_t _DaktBuildFcoePacket(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t* fc_crc,
                              uint8_t* frame) {
    return dakt_frame::BuildFcoeFrame(node, parameters, fc_crc, frame, DAKT_FRAME_BUFFER_SIZE);
}

// Not built yet: the IPsec frames of the security-association tests.
uint32_t _DaktBuildIpsecPacket(DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS*, uint8_t*, uint16_t, void*, uint32_t,
                               uint8_t*) {
    return 0;
}

}  // extern "C"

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
            parameters->MinRandomPacketSize = fixed;
        }
    } else {
        size = parameters->PacketSize < fixed ? fixed : parameters->PacketSize;
    }
    uint32_t extra = size - fixed;
    uint32_t padding = (4 - size % 4) % 4;
    size += padding;
    if (size > room) return 0;
    std::memset(frame, 0, size);
    if (long_frame) record->Header[45] = 3;  // DF_CTL
    std::memcpy(frame, record->Header, written);
    _DaktGeneratePayload(node, DAKT_PAYLOAD_PATTERN(parameters->PacketFormat), frame + written, extra, nullptr, 0);
    // The trailer as the record holds it: CRC field, end of frame, reserved.
    std::memcpy(frame + size - 8, record->Header + written, 8);
    record->HeaderLength = size;
    SwapHeaderFields(type, frame, written);
    uint32_t crc = _DaktCalculateCrc32(frame + 32, size - 40);
    if (record->Control.Fcoe.InsertCrc == 1) PutBig32(frame + size - 8, crc);
    if (fc_crc != nullptr) *fc_crc = crc;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (VEK_HANDLE_VALID(handle)) {
        VEK_ADAPTER_STRUCTURE* adapter = VekGetAdapterStructure(handle);
        if (adapter != nullptr) adapter->PacketContext.FcoeLength = static_cast<uint16_t>(size);
    }
    return size;
}
