// The security offload tests: IPsec frames under every security association
// the adapter holds, IPsec frames cut by the adapter's TCP segmentation, and
// link-layer security (MACsec). Each runs one node in its test loopback; a
// frame must come back marked as recognised and processed by the adapter,
// and equal to what was sent where the adapter does not write.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_frame.h"
#include "dakt_internal.h"
#include "dakt_offload.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_private.h"
#include "vek_settings.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
#define DAKT_SOURCE "./src/dakt_offload_ipsec"

namespace {

constexpr uint32_t kOipBufferBytes = 0x4000;
constexpr uint32_t kOipIpsecFrames = 1500;
constexpr uint32_t kOipMacsecFrames = 100;
constexpr uint32_t kOipModeIpsec = 0x8000;
constexpr uint32_t kOipModeIpsecTso = 0xA000;
constexpr VEK_STATUS kOipTransmitTimedOut = 0xC86A2024u;  // "Transmit packet timed out"
constexpr uint32_t kOipModeMacsec = 0x4000;
constexpr uint32_t kOipIpsecProcessed = 0x10000;
constexpr uint32_t kOipMacsecProcessed = 0x1000;
constexpr uint32_t kOipIcvBytes = 16;
constexpr uint32_t kOipTxFlags = 1;

uint8_t* OipAllocate(uint32_t bytes) {
    auto* buffer = static_cast<uint8_t*>(_VekAllocateMemory(bytes, DAKT_SOURCE, __LINE__));
    if (buffer != nullptr) std::memset(buffer, 0, bytes);
    return buffer;
}
void OipFree(void* buffer) {
    if (buffer != nullptr) _VekFreeMemory(buffer, DAKT_SOURCE, __LINE__);
}

// SA i as the tests load it. The key and salt are test values made from
// the SA number, different for every SA; the mode walks AH, ESP with
// authentication only and ESP with encryption unless the test asks for AH.
void OipFillSa(VEK_IPSEC_SA* sa, uint32_t i, uint32_t sa_count, bool ah_only) {
    std::memset(sa, 0, sizeof(*sa));
    const uint32_t key[4] = {0x1B873593u * (i + 1), 0xCC9E2D51u ^ (i * 0x01000193u + 7), 0x85EBCA6Bu + (i << 8) + 1,
                             0xC2B2AE35u ^ ((i + 3) * 0x9E3779B9u)};
    std::memcpy(sa->Key, key, sizeof(key));
    sa->HardwareSpi = 0x27D4EB2Fu ^ ((i + 1) * 0x165667B1u);
    sa->Ipv4Address = sa_count == 256 ? i + 1 : (i % 128) + 1;
    sa->FrameSpi = i + 1;
    sa->Protocol = ah_only ? 0 : i % 3;
    sa->FrameOffset = i + 1;
    sa->SequenceNumber = i + 1;
}

// Loads every SA and the configuration record: all SAs in use, SA 0
// current, receive, transmit and the family's option on.
VEK_STATUS OipLoadSas(VEK_ADAPTER_HANDLE handle, VEK_IPSEC_SA* table, uint32_t count, bool ah_only) {
    for (uint32_t i = 0; i < count; ++i) OipFillSa(&table[i], i, count, ah_only);
    VEK_IPSEC_CONFIGURATION configuration = {};
    configuration.SaTable = table;
    configuration.SaCount = static_cast<uint16_t>(count);
    configuration.CurrentSaIndex = 0;
    configuration.ReceiveEnable = 1;
    configuration.TransmitEnable = 1;
    configuration.Option = 1;
    return VekSetIpSecConfiguration(handle, &configuration);
}

// Takes the loaded SAs off the adapter and out of the library's record, so
// that no test key stays programmed after the test: while IPsec is still on,
// every SA is programmed again marked for deletion (which clears its
// transmit key and removes its receive entry), then an empty record is
// stored.
void OipClearSas(VEK_ADAPTER_HANDLE handle, VEK_IPSEC_SA* table, uint32_t count, uint32_t ipsec_mode) {
    for (uint32_t i = 0; i < count; ++i) table[i].Delete = 1;
    VEK_IPSEC_CONFIGURATION configuration = {};
    configuration.SaTable = table;
    configuration.SaCount = static_cast<uint16_t>(count);
    configuration.ReceiveEnable = 1;
    configuration.TransmitEnable = 1;
    configuration.Option = 1;
    VekSetIpSecConfiguration(handle, &configuration);
    VekSetOffloadMode(handle, 0);
    VekSetOffloadMode(handle, ipsec_mode);
    VekSetOffloadMode(handle, 0);
    std::memset(table, 0, sizeof(VEK_IPSEC_SA) * count);
    configuration = {};
    configuration.SaTable = table;
    VekSetIpSecConfiguration(handle, &configuration);
}

// The common start of both IPsec tests: offload mode 0, the adapter
// started with its units on, the test link up, the station address read.
void OipStart(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, void* link_settings, DAKT_STOP* stop) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekSetOffloadMode(handle, 0);
    _DaktStartAdapterForTest(node, parameters, nullptr, 1);
    _DaktResetLinkForTest(node, static_cast<VEK_LINK_SETTINGS*>(link_settings));
    _DaktPollForValidLink(node, stop, 0, parameters->IgnoreLinkStatus);
    VekReadAdapterMacAddress(handle, node->StationAddress);
}

// What both IPsec tests start with: advanced descriptors both ways, the SAs
// loaded and the offload mode on.
void OipArm(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, VEK_IPSEC_SA* table, uint32_t count,
            bool ah_only, uint32_t mode) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekSetTxDescriptorType(handle, 1);
    VekSetRxDescriptorType(handle, 1);
    OipLoadSas(handle, table, count, ah_only);
    VekSetOffloadMode(handle, mode);
    parameters->EnableOffloads = mode;
    node->TestState = kRunningTestState;
}

// Sends `frame` on the current transmit queue: the send's status.
VEK_STATUS OipSend(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* frame, uint32_t length) {
    uint32_t flags = kOipTxFlags;
    return _DaktSendOnePacket(node, parameters, VekGetCurrentTxQueue(node->AdapterHandle), frame, length, &flags);
}

// Takes the next frame of the current receive queue into the zeroed
// `received`: its length and descriptor status come back.
VEK_STATUS OipTake(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* received,
                   uint32_t* received_length, uint32_t* status) {
    std::memset(received, 0, kOipBufferBytes);
    *received_length = kOipBufferBytes;
    *status = 0;
    return _DaktPollForAndReceivePacket(node, parameters, VekGetCurrentRxQueue(node->AdapterHandle), received,
                                        received_length, status);
}

}  // namespace

extern "C" {

VEK_STATUS _DaktGenericTestIpSecOffload(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                        void* link_settings, DAKT_STOP* stop) {
    if (node == nullptr || parameters == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t count = VekGetIpSecMaxSaCount(handle);
    const uint32_t saved_mode = VekGetOffloadMode(handle);
    const uint32_t saved_offloads = parameters->EnableOffloads;
    auto* table = static_cast<VEK_IPSEC_SA*>(
        _VekAllocateMemory(sizeof(VEK_IPSEC_SA) * (count > 0 ? count : 1), DAKT_SOURCE, __LINE__));
    uint8_t* frame = OipAllocate(kOipBufferBytes);
    uint8_t* received = OipAllocate(kOipBufferBytes);
    if (table == nullptr || frame == nullptr || received == nullptr) {
        OipFree(table);
        OipFree(frame);
        OipFree(received);
        return kNotEnoughSpace;
    }
    std::memset(table, 0, sizeof(VEK_IPSEC_SA) * (count > 0 ? count : 1));
    OipStart(node, parameters, link_settings, stop);
    VekMaskedDebugPrint(kMaskTest, "Starting IpSec Support in HW test\n");
    OipArm(node, parameters, table, count, false, kOipModeIpsec);

    VEK_STATUS result = VEK_SUCCESS;
    uint32_t transport_offset = 0;
    for (uint32_t n = 0; n < kOipIpsecFrames && result == VEK_SUCCESS; ++n) {
        if (stop != nullptr && *stop == 1) break;
        _DakTsetIpSec(node, parameters, n);
        VEK_IPSEC_SA sa = {};
        VekGetCurrentIpSecSa(handle, &sa);
        const uint32_t length = _DaktBuildPacket(node, parameters, node->StationAddress, 0, nullptr, frame);
        _DaktDumpPacket(frame, length);
        const VEK_STATUS sent = OipSend(node, parameters, frame, length);
        uint32_t received_length = 0;
        uint32_t status = 0;
        const VEK_STATUS got = OipTake(node, parameters, received, &received_length, &status);
        if (got != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskFailure, "No packet received in Ipsec offload test.\n");
            _DaktNoteFrameNotBack(sent, 0);
            result = DAKT_PACKET_FAILED_VALIDATION;
            break;
        }
        _DaktDumpPacket(received, received_length);
        if ((status & kOipIpsecProcessed) == 0) {
            VekMaskedDebugPrint(kMaskFailure, "IpSec offload failure.\n");
            VekMaskedDebugPrint(kMaskFailure, "Receive Flags %08X\n", status);
            result = DAKT_PACKET_FAILED_VALIDATION;
            break;
        }
        VekMaskedDebugPrint(kMaskTest, "IpSec Packet recognized.\n");
        // An AH frame is compared from its transport header on, whose offset
        // is kept; an ESP frame from byte 44 with that kept offset as the
        // sampling percentage (every byte before any AH frame). An ESP
        // frame's last 16 bytes are the ICV the adapter wrote, which the
        // test does not compute: a difference there is expected.
        uint8_t same = 0;
        if (sa.Protocol == 0) {
            uint32_t type = 0;
            uint64_t history = 0;
            transport_offset = _DaktFindTransportHeader(received, received_length, &type, &history);
            same = _DaktVerifyPacketDataFromOffset(node, received, received_length, frame, length, transport_offset);
        } else {
            same = _DaktVerifyPacketData(node, received, received_length, frame, length, transport_offset);
        }
        if (same == 0 && sa.Protocol != 0 && received_length >= kOipIcvBytes &&
            node->FailedCompare.FirstDifference >= received_length - kOipIcvBytes) {
            VekMaskedDebugPrint(kMaskTest,
                                "Even though the packet match failed, it was expected and is at the expected "
                                "location of ICV field which is updated by HW and we don't compute the value in "
                                "SW \n");
            // The compare counted it as a changed frame; it is not one.
            if (node->Statistics.DataCompareFailures > 0) --node->Statistics.DataCompareFailures;
            ++node->Statistics.DataCompareSuccesses;
            same = 1;
        }
        if (same == 0) {
            VekMaskedDebugPrint(kMaskFailure, "IpSec offload failure.\n");
            VekMaskedDebugPrint(kMaskFailure, "Receive Flags %d\n", static_cast<int>(status));
            result = DAKT_PACKET_FAILED_VALIDATION;
        }
    }
    OipClearSas(handle, table, count, kOipModeIpsec);
    VekSetOffloadMode(handle, saved_mode);
    parameters->EnableOffloads = saved_offloads;
    VekStopAdapter(handle);
    node->TestState = 0;
    OipFree(table);
    OipFree(frame);
    OipFree(received);
    return result;
}

VEK_STATUS _DaktGenericTestIpSecWithTsoOffload(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                               void* link_settings, DAKT_STOP* stop) {
    if (node == nullptr || parameters == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t count = VekGetIpSecMaxSaCount(handle);
    auto* table = static_cast<VEK_IPSEC_SA*>(
        _VekAllocateMemory(sizeof(VEK_IPSEC_SA) * (count > 0 ? count : 1), DAKT_SOURCE, __LINE__));
    uint8_t* segments = OipAllocate(DAKT_SEGMENT_AREA_SIZE);
    auto* lengths = reinterpret_cast<uint32_t*>(OipAllocate(DAKT_SEGMENT_MAXIMUM * sizeof(uint32_t)));
    uint8_t* frame = OipAllocate(kOipBufferBytes);
    uint8_t* received = OipAllocate(kOipBufferBytes);
    if (table == nullptr || segments == nullptr || lengths == nullptr || frame == nullptr || received == nullptr) {
        OipFree(table);
        OipFree(segments);
        OipFree(lengths);
        OipFree(frame);
        OipFree(received);
        return kNotEnoughSpace;
    }
    std::memset(table, 0, sizeof(VEK_IPSEC_SA) * (count > 0 ? count : 1));
    const uint32_t saved_mode = VekGetOffloadMode(handle);
    const uint32_t saved_offloads = parameters->EnableOffloads;
    OipStart(node, parameters, link_settings, stop);
    VekMaskedDebugPrint(kMaskTest, "Starting IpSec  and TSO Support in HW test\n");
    OipArm(node, parameters, table, count, true, kOipModeIpsecTso);

    VEK_STATUS result = VEK_SUCCESS;
    for (uint32_t n = 0; n < kOipIpsecFrames && result == VEK_SUCCESS; ++n) {
        if (stop != nullptr && *stop == 1) break;
        _DakTsetIpSec(node, parameters, n);
        const uint32_t length = _DaktBuildPacket(node, parameters, node->StationAddress, 0, nullptr, frame);
        uint32_t segment_count = 0;
        _DaktSegmentTcpPacket(node, frame, length, segments, lengths, &segment_count);
        const VEK_STATUS sent = OipSend(node, parameters, frame, length);
        const uint32_t needed = segment_count != 0 ? segment_count : 1;
        uint32_t matched = 0;
        while (matched < needed) {
            uint32_t received_length = 0;
            uint32_t status = 0;
            const VEK_STATUS got = OipTake(node, parameters, received, &received_length, &status);
            if (got != VEK_SUCCESS) {
                // Its sends are large frames the adapter cuts into segments.
                if (sent == kOipTransmitTimedOut) {
                    _DaktNoteTransmitStalled(_DaktFramesSentInTest(), DAKT_LARGE_FRAME, DAKT_LARGE_FRAMES);
                } else {
                    _DaktNoteFrameNotBack(sent, 0);
                }
                result = DAKT_PACKET_FAILED_VALIDATION;
                break;
            }
            if ((status & kOipIpsecProcessed) == 0) {
                VekMaskedDebugPrint(kMaskFailure, "IpSec offload  along with TSo failure.\n");
                VekMaskedDebugPrint(kMaskFailure, "Receive Flags %d\n", static_cast<int>(status));
                result = DAKT_PACKET_FAILED_VALIDATION;
                break;
            }
            VEK_IPSEC_SA sa = {};
            VekGetCurrentIpSecSa(handle, &sa);
            uint32_t type = 0;
            uint64_t history = 0;
            const uint32_t transport = _DaktFindTransportHeader(received, received_length, &type, &history);
            // The ICV the adapter wrote ends where the transport header begins.
            if (transport >= kOipIcvBytes) std::memset(received + transport - kOipIcvBytes, 0, kOipIcvBytes);
            uint8_t* expected = frame;
            uint32_t expected_length = length;
            if (segment_count != 0) {
                const uint32_t index = segment_count - (needed - matched);
                uint32_t start = 0;
                for (uint32_t i = 0; i < index; ++i) start += lengths[i];
                expected = segments + start;
                expected_length = lengths[index];
            }
            const uint8_t same = _DaktVerifyPacketDataFromStart(node, received, received_length, expected,
                                                                expected_length, parameters->PacketVerifyPercentage);
            if (same == 1) {
                ++matched;
            } else if (segment_count == 0) {
                VekMaskedDebugPrint(kMaskFailure, "IpSec offload along with Tso failure.\n");
                VekMaskedDebugPrint(kMaskFailure, "Receive Flags %d\n", static_cast<int>(status));
                result = DAKT_PACKET_FAILED_VALIDATION;
                break;
            }
        }
    }
    OipClearSas(handle, table, count, kOipModeIpsecTso);
    VekSetOffloadMode(handle, saved_mode);
    OipFree(table);
    OipFree(segments);
    OipFree(lengths);
    OipFree(frame);
    OipFree(received);
    parameters->EnableOffloads = saved_offloads;
    VekStopAdapter(handle);
    node->TestState = 0;
    return result;
}

VEK_STATUS _DaktGenericTestMacSecOffload(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                         void* link_settings, DAKT_STOP* stop) {
    if (node == nullptr || parameters == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (parameters->DontResetAdapter == 1) {
        VekStartAdapter(handle);
    } else {
        VekResetAdapter(handle);
    }
    VekSetTxDescriptorType(handle, 1);
    VekSetRxDescriptorType(handle, 1);
    _DaktLinkUpForOffloadTest(node, parameters, link_settings, stop);
    uint8_t* frame = OipAllocate(kOipBufferBytes);
    uint8_t* received = OipAllocate(kOipBufferBytes);
    if (frame == nullptr || received == nullptr) {
        OipFree(frame);
        OipFree(received);
        VekStopAdapter(handle);
        return kNotEnoughSpace;
    }
    VekMaskedDebugPrint(kMaskTest, "Starting MacSec Support in HW test\n");
    const uint32_t saved_mode = VekGetOffloadMode(handle);
    VekSetOffloadMode(handle, 0);
    VekSetOffloadMode(handle, kOipModeMacsec);
    node->TestState = kRunningTestState;

    VEK_STATUS result = VEK_SUCCESS;
    for (uint32_t n = 0; n < kOipMacsecFrames && result == VEK_SUCCESS; ++n) {
        if (stop != nullptr && *stop == 1) break;
        const uint32_t length = _DaktBuildOffloadTestPacket(node, parameters, node->StationAddress, 0, nullptr, frame);
        VekMaskedDebugPrint(kMaskTest, "Packet to be Tx'd: \n");
        _DaktDumpPacket(frame, length);
        const VEK_STATUS sent = OipSend(node, parameters, frame, length);
        uint32_t received_length = 0;
        uint32_t status = 0;
        const VEK_STATUS got = OipTake(node, parameters, received, &received_length, &status);
        if (got != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskFailure, "No packet received in Wirelock offload test.\n");
            _DaktNoteFrameNotBack(sent, 0);
            result = DAKT_PACKET_FAILED_VALIDATION;
            break;
        }
        const char* failure = nullptr;
        if ((status & kOipMacsecProcessed) == 0) {
            failure = "Wirelock offload failure.\n";
        } else if (_DaktVerifyPacketDataFromStart(node, received, received_length, frame, length, 100) != 1) {
            failure = "Wirelock offload failure: Packet Match failed.\n";
        }
        if (failure != nullptr) {
            VekMaskedDebugPrint(kMaskFailure, "Received Packet:\n");
            _DaktDumpPacket(received, received_length);
            VekMaskedDebugPrint(kMaskFailure, "%s", failure);
            VekMaskedDebugPrint(kMaskFailure, "Receive Flags %d\n", static_cast<int>(status));
            result = DAKT_PACKET_FAILED_VALIDATION;
        }
    }
    VekSetOffloadMode(handle, saved_mode);
    VekStopAdapter(handle);
    node->TestState = 0;
    OipFree(frame);
    OipFree(received);
    return result;
}

}  // extern "C"
