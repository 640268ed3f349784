// The building blocks the transmit/receive engines share: the wait for a
// usable link and the link reset, the node's random pool, accepting a
// received frame by its addresses, comparing its data with the frame that
// was sent (keeping both on a mismatch), its data CRC, the VLAN steps of a
// VLAN test, the test queues and per-queue receive counts, and the offload
// steps (IPsec association rotation, inserted-checksum verification).
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "dakt_frame.h"
#include "daktframe_bytes.h"
#include "vek_device.h"
#include "vek_oscalls.h"
#include "vek_private.h"
#include "vek_settings.h"

namespace {

constexpr uint32_t kMaskVlan = 0x100020u;
// The diagnostic frame header (addresses, type, text, length, sequence,
// data CRC) that the sampled compare never looks at.
constexpr uint32_t kHeaderFloor = 44;
constexpr uint32_t kDataCrcOffset = 44;
// Formats up to this one carry no data CRC.
constexpr uint32_t kLastFormatWithoutCrc = 0xFF01FFFFu;
constexpr uint32_t kVlanIdLimit = 4095;
constexpr uint32_t kVerifiedOffloads = 0x2005u;   // offload-mode bits whose results a receive compare checks
constexpr uint32_t kIpsecOffload = 0x8000u;       // the IPsec bit of the offload mode and of EnableOffloads
constexpr uint32_t kIpsecFrameFormat = 0xFF210000u;  // PacketFormat's upper half for the IPsec frame type
constexpr uint32_t kDefaultLinkTimeoutMs = 20000;
constexpr uint32_t kLinkPollMs = 100;
constexpr uint32_t kForcedTestSpeed = 0x8000u;

// Shared by all nodes, so tests on several nodes spread over the queues.
uint32_t tx_rotation = 0;
uint32_t rx_rotation = 0;

// The next queue after `counter` among `count`; 0 after the last (or when
// the adapter reports none, rather than counting past its queues).
uint32_t NextQueue(uint32_t counter, uint32_t count) { return counter + 1 < count ? counter + 1 : 0; }

bool SameAddress(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 6) == 0; }

void LogAddresses(const char* format, const uint8_t* a, const uint8_t* b) {
    VekMaskedDebugPrint(kMaskTest, format, a[0], a[1], a[2], a[3], a[4], a[5], b[0], b[1], b[2], b[3], b[4], b[5]);
}

// Percentages outside 1 to 100 compare every byte.
uint32_t StrideOf(uint32_t percentage) { return percentage >= 1 && percentage <= 100 ? 100 / percentage : 1; }

uint8_t ComparePassed(DAKT_ADAPTER_NODE* node) {
    node->Statistics.DataCompareSuccesses++;
    node->FailedCompare.Captured = 0;
    return 1;
}

uint8_t CompareFailed(DAKT_ADAPTER_NODE* node, const uint8_t* received, const uint8_t* expected, uint32_t offset,
                      uint32_t size) {
    DAKT_FAILED_COMPARE& store = node->FailedCompare;
    VekMaskedDebugPrint(kMaskFailure, "Packet fails check\n");
    node->Statistics.DataCompareFailures++;
    store.Captured = 1;
    store.FirstDifference = offset;
    store.ComparedLength = size;
    VekMaskedDebugPrint(kMaskFailure, "Corrupted packet stored. Bad offset %d\n", static_cast<int>(offset));
    std::memset(store.ReceivedFrame, 0, sizeof(store.ReceivedFrame));
    std::memset(store.ExpectedFrame, 0, sizeof(store.ExpectedFrame));
    uint32_t copied = size < DAKT_CAPTURE_SIZE ? size : DAKT_CAPTURE_SIZE;
    std::memcpy(store.ReceivedFrame, received, copied);
    std::memcpy(store.ExpectedFrame, expected, copied);
    VekMaskedDebugPrint(kMaskFailure, "Compare size %d\n", static_cast<int>(size));
    return 0;
}

// Compares bytes first, first + stride, ... below the smaller length.
uint8_t CompareFrom(DAKT_ADAPTER_NODE* node, const uint8_t* received, uint32_t received_length,
                    const uint8_t* expected, uint32_t expected_length, uint32_t first, uint32_t stride) {
    if (node == nullptr || received == nullptr || expected == nullptr) return 0;
    uint32_t size = received_length < expected_length ? received_length : expected_length;
    // Every byte compared (the usual case): the library's compare finds an
    // equal frame at once; only a differing one is walked for its offset.
    if (stride == 1 && (first >= size || std::memcmp(received + first, expected + first, size - first) == 0)) {
        return ComparePassed(node);
    }
    for (uint32_t i = first; i < size; i += stride) {
        if (received[i] != expected[i]) return CompareFailed(node, received, expected, i, size);
    }
    return ComparePassed(node);
}

}  // namespace

extern "C" {

uint8_t Global_DaktRandomSeeded = 0;
uint32_t Global_DaktRandomSeed = 0;

void _DaktSeedRandom() {
    if (Global_DaktRandomSeeded != 0) return;
    struct timespec now = {};
    if (VEK_OS.ClockGetTime(CLOCK_REALTIME, &now) != 0) now.tv_sec = 0;
    Global_DaktRandomSeed = static_cast<uint32_t>(now.tv_sec);
    std::srand(Global_DaktRandomSeed);
    Global_DaktRandomSeeded = 1;
}

void _DaktShuffleRandomPool(DAKT_ADAPTER_NODE* node, uint8_t reset) {
    if (node == nullptr) return;
    if (reset == 1) {
        for (int i = 0; i < 256; ++i) node->RandomPool[i] = static_cast<uint8_t>(i);
    }
    _DaktSeedRandom();
    for (int i = 0; i < 1024; ++i) {
        int a = std::rand() & 0xFF;
        int b = std::rand() & 0xFF;
        uint8_t swap = node->RandomPool[a];
        node->RandomPool[a] = node->RandomPool[b];
        node->RandomPool[b] = swap;
    }
}

VEK_STATUS _DaktClearQueueStatistics(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr || node->RxQueueCounters == nullptr) return VEK_SUCCESS;
    uint32_t queues = VekGetRxQueueCount(node->AdapterHandle);
    for (uint32_t i = 0; i < queues; ++i) node->RxQueueCounters[i].PacketsReceived = 0;
    return VEK_SUCCESS;
}

// A frame is ours when it is addressed to the station (or, with broadcasts
// allowed, to everyone, or to an address the queue's filters take), and,
// when the test restricts sources, comes from the expected one.
VEK_STATUS _DaktValidatePacketAddress(DAKT_ADAPTER_NODE* node, uint8_t* frame, DAKT_TXRX_PARAMETERS* parameters,
                                      uint32_t index) {
    if (node == nullptr || frame == nullptr || parameters == nullptr) return 0;
    static const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    static const uint8_t unset[6] = {0, 0, 0, 0, 0, 0};
    const uint8_t* destination = frame;
    const uint8_t* source = frame + 6;
    bool addressed = SameAddress(destination, node->StationAddress);
    const DAKT_THREAD_RECORD* thread = _DaktThreadRecord(node, index);
    if (!addressed && thread != nullptr) addressed = SameAddress(destination, thread->ExpectedAddress);
    if (!addressed && parameters->AcceptBroadcastPackets == 1) {
        addressed = SameAddress(destination, broadcast);
        if (!addressed) VekMaskedDebugPrint(kMaskTest, "Allow broadcast is true, packet is not broadcast.\n");
    }
    if (!addressed) {
        BOOLEAN answer = VekCheckMacAdrForQueue(node->AdapterHandle, frame, index);
        if (answer == 0) {
            LogAddresses("Dest Address: 0x%02x-0x%02x-0x%02x-0x%02x-0x%02x-0x%02x Source Address: "
                         "0x%02x-0x%02x-0x%02x-0x%02x-0x%02x-0x%02x\n",
                         destination, source);
            const uint8_t* s = node->StationAddress;
            VekMaskedDebugPrint(kMaskTest, "Expected    Packet header: 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x\n",
                                s[0], s[1], s[2], s[3], s[4], s[5]);
            return 0;
        }
        if (answer != 1) return answer;
    }
    if (parameters->RestrictToExpectedSource != 1 || SameAddress(parameters->ExpectedSourceAddress, unset) ||
        SameAddress(source, parameters->ExpectedSourceAddress)) {
        return 1;
    }
    VekMaskedDebugPrint(kMaskTest, "Packet rejected because from an unknown source\n");
    LogAddresses("Source Address: 0x%02x-0x%02x-0x%02x-0x%02x-0x%02x-0x%02x Expected Address: "
                 "0x%02x-0x%02x-0x%02x-0x%02x-0x%02x-0x%02x\n",
                 source, parameters->ExpectedSourceAddress);
    return 0;
}

DAKT_THREAD_RECORD* _DaktThreadRecord(DAKT_ADAPTER_NODE* node, uint32_t index) {
    if (node == nullptr || node->ThreadTable == nullptr || index >= node->ThreadCount) return nullptr;
    return &node->ThreadTable[index];
}

VEK_STATUS _DaktValidatePacketAddressOnFirstQueue(DAKT_ADAPTER_NODE* node, uint8_t* frame,
                                                  DAKT_TXRX_PARAMETERS* parameters) {
    return _DaktValidatePacketAddress(node, frame, parameters, 0);
}

uint8_t _DaktVerifyPacketData(DAKT_ADAPTER_NODE* node, uint8_t* received, uint32_t received_length, uint8_t* expected,
                              uint32_t expected_length, uint32_t percentage) {
    uint32_t size = received_length < expected_length ? received_length : expected_length;
    if (node != nullptr && size <= kHeaderFloor) return ComparePassed(node);
    return CompareFrom(node, received, received_length, expected, expected_length, kHeaderFloor,
                       StrideOf(percentage));
}

uint8_t _DaktVerifyPacketDataFull(DAKT_ADAPTER_NODE* node, uint32_t, uint8_t* received, uint32_t received_length,
                                  uint8_t* expected, uint32_t expected_length) {
    return _DaktVerifyPacketData(node, received, received_length, expected, expected_length, 100);
}

uint8_t _DaktVerifyPacketDataFromStart(DAKT_ADAPTER_NODE* node, uint8_t* received, uint32_t received_length,
                                       uint8_t* expected, uint32_t expected_length, uint32_t percentage) {
    return CompareFrom(node, received, received_length, expected, expected_length, 0, StrideOf(percentage));
}

uint8_t _DaktVerifyPacketDataFromOffset(DAKT_ADAPTER_NODE* node, uint8_t* received, uint32_t received_length,
                                        uint8_t* expected, uint32_t expected_length, uint32_t start) {
    return CompareFrom(node, received, received_length, expected, expected_length, start, 1);
}

// The frame builder stores, big-endian at offset 44, the CRC-32 of the frame
// computed while those four bytes were still zero; the check computes it the
// same way, so an intact frame passes and any changed bit fails.
uint8_t _DaktVerifyPacketCrc(DAKT_ADAPTER_NODE* node, uint32_t packet_format, uint8_t* frame, uint32_t length) {
    if (packet_format <= kLastFormatWithoutCrc) return 1;
    if (node == nullptr || frame == nullptr) return 0;
    bool intact = false;
    if (length >= kDataCrcOffset + 4) {
        static const uint8_t zero[4] = {0, 0, 0, 0};
        uint32_t crc = _DaktCrc32Update(Global_StandardCrc32Table, 0xFFFFFFFFu, frame, kDataCrcOffset);
        crc = _DaktCrc32Update(Global_StandardCrc32Table, crc, zero, 4);
        crc = ~_DaktCrc32Update(Global_StandardCrc32Table, crc, frame + kDataCrcOffset + 4,
                                length - kDataCrcOffset - 4);
        intact = crc == dakt_frame::Big32(frame + kDataCrcOffset);
    }
    if (intact) {
        node->Statistics.CrcSuccesses++;
        return 1;
    }
    node->Statistics.CrcFailures++;
    return 0;
}

uint8_t _DaktProcessReceivedPacket(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* received,
                                   uint32_t received_length, uint8_t* sent, uint32_t sent_length) {
    if (node == nullptr || parameters == nullptr || received == nullptr) return 0;
    node->Statistics.PacketsReceived++;
    uint8_t verdict = 1;
    if (sent != nullptr && parameters->VerifyReceiveData == 1) {
        verdict = _DaktVerifyPacketDataFull(node, parameters->PacketFormat, received, received_length, sent,
                                            sent_length);
    }
    if (verdict == 1 && parameters->VerifyPacketDataCrc == 1) {
        verdict = _DaktVerifyPacketCrc(node, parameters->PacketFormat, received, received_length);
    }
    if (verdict == 1) {
        node->Statistics.PacketsPassedValidation++;
    } else {
        node->Statistics.PacketsFailedValidation++;
    }
    return verdict;
}

VEK_STATUS _DaktCheckReceivedVlanTag(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t sent_word,
                                     uint32_t received_word, uint32_t vlan_id, VEK_STATUS receive_status) {
    if (node == nullptr || parameters == nullptr) return receive_status;
    if (parameters->VlanFilteringEnabled == 1) {
        BOOLEAN enabled = VekIsVlanIdEnabled(node->AdapterHandle, vlan_id);
        if (enabled == 0) {
            // A frame of a filtered-out VLAN was meant to be dropped.
            if (receive_status == DAKT_EXPECTED_PACKET_NOT_RECEIVED) return VEK_SUCCESS;
            VekMaskedDebugPrint(kMaskVlan, "Received VLAN packet with disabled VLAN ID\n");
            return _DaktPacketFailedVlanValidation();
        }
        if (enabled != 1) return receive_status;
    }
    if (parameters->VlanStrippingEnabled == 1) {
        uint32_t sent_tag = sent_word >> 16;
        uint32_t received_tag = received_word >> 16;
        if (sent_tag != received_tag) {
            VekMaskedDebugPrint(kMaskVlan,
                                "Error in expected VLAN tag in received packet.  Expected = 0x%04X, Received = 0x%04X\n",
                                sent_tag, received_tag);
            return _DaktPacketFailedVlanValidation();
        }
        VekMaskedDebugPrint(kMaskVlan, "Received packet and stripped VLAN tag: 0x%04X\n", received_tag);
    }
    return receive_status;
}

void _DaktSelectNextVlanId(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t* descriptor_word,
                           uint32_t* vlan_id) {
    if (node == nullptr || parameters == nullptr || descriptor_word == nullptr || vlan_id == nullptr) return;
    auto next = [](uint32_t id) { return id < kVlanIdLimit ? id + 1 : 0u; };
    if (parameters->VlanFilteringEnabled == 1) {
        uint32_t id = *vlan_id;
        bool found = false;
        for (uint32_t tries = 0; tries < kVlanIdLimit + 1 && !found; ++tries) {
            id = next(id);
            found = VekIsVlanIdEnabled(node->AdapterHandle, id) == 1;
        }
        *vlan_id = found ? id : 0;
    } else if (parameters->VlanStrippingEnabled == 1) {
        *vlan_id = next(*vlan_id);
    } else {
        return;
    }
    *descriptor_word = (*descriptor_word & 0xFFFFu) | 0x4u | (*vlan_id & 0xFFFFu) << 16;
}

uint8_t _DaktCheckForValidLinkState(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return 0;
    VEK_LINK_STATE state = {};
    state.Size = sizeof(state);
    VekGetLinkState(node->AdapterHandle, &state);
    static_assert(sizeof(state) == sizeof(node->TestLinkState), "the node keeps one link-state record");
    std::memcpy(node->TestLinkState, &state, sizeof(state));
    uint32_t loopback = state.LoopbackMode;
    bool valid = state.LinkEstablished == 1 || (loopback >= 1 && loopback <= 7 && loopback != 4);
    VekMaskedDebugPrint(kMaskLink, "_DaktCheckForValidLinkState - link: %s, speed: 0x%x, loopback: 0x%x, returning %s\n",
                        state.LinkEstablished == 1 ? "TRUE" : "FALSE", state.LinkSpeedDuplex, loopback,
                        valid ? "TRUE" : "FALSE");
    return valid ? 1 : 0;
}

// Polls every 100 ms until the link is usable, the time-out (20 s for 0)
// has passed or the operator stops; a usable link gets a further second to
// settle. Without a clock the polls themselves count the time, so the wait
// still ends.
uint8_t _DaktWaitForValidLink(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop, uint32_t timeout_ms, uint8_t ignore_link) {
    if (node == nullptr || stop == nullptr) return 0;
    if (node->DaktFuncPollForValidLink != nullptr) {
        VEK_STATUS answer = node->DaktFuncPollForValidLink(node, reinterpret_cast<DAKT_VALUE>(stop), timeout_ms,
                                                           ignore_link);
        return static_cast<uint8_t>(answer);
    }
    if (ignore_link == 1) {
        VekDelayMilliseconds(5000);
        VekDelayMilliseconds(1000);
        return 1;
    }
    uint64_t start = VekGetTimeStamp();
    uint64_t limit = timeout_ms != 0 ? timeout_ms : kDefaultLinkTimeoutMs;
    uint64_t polled_ms = 0;
    while (*stop != 1) {
        VekDelayMilliseconds(kLinkPollMs);
        polled_ms += kLinkPollMs;
        _DaktDetermineAndRunTxRxCallback(node);
        uint8_t valid = _DaktCheckForValidLinkState(node);
        uint64_t per_ms = VekGetTimeStampsPerMillisecond();
        uint64_t elapsed = per_ms != 0 ? (VekGetTimeStamp() - start) / per_ms : polled_ms;
        if (valid == 1) {
            VekDelayMilliseconds(1000);
            return 1;
        }
        if (elapsed >= limit) return 0;
    }
    return 0;
}

void _DaktSelectTestQueue(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t transmit) {
    if (node == nullptr || parameters == nullptr) return;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (transmit == 1) {
        if (parameters->TxQueueNumber == kRotateQueues) {
            tx_rotation = NextQueue(tx_rotation, VekGetTxQueueCount(handle));
            VekSetCurrentTxQueue(handle, tx_rotation);
        } else if (VekGetCurrentTxQueue(handle) != parameters->TxQueueNumber) {
            VekSetCurrentTxQueue(handle, parameters->TxQueueNumber);
        }
        return;
    }
    if (parameters->RxQueueNumber != kRotateQueues) {
        VekSetCurrentRxQueue(handle, parameters->RxQueueNumber);
        return;
    }
    uint32_t count = VekGetRxQueueCount(handle);
    if (rx_rotation >= count) return;
    // Disabled queues are passed over; when none answers the current queue stays.
    for (uint32_t tries = count - rx_rotation; tries > 0; --tries) {
        rx_rotation = NextQueue(rx_rotation, count);
        if (VekIsQueueEnabled(handle, rx_rotation, 0) == 1) {
            VekSetCurrentRxQueue(handle, rx_rotation);
            return;
        }
    }
}

VEK_STATUS _DaktResetLinkForTest(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_STATUS status;
    if (link_settings != nullptr) {
        status = VekResetLink(node->AdapterHandle, link_settings, nullptr);
    } else {
        if (node->DefaultLoopbackMode == 0) return VEK_NOT_IMPLEMENTED;
        VEK_LINK_SETTINGS settings = {};
        settings.Size = sizeof(settings);
        settings.ForcedSpeedDuplex = kForcedTestSpeed;
        settings.LoopbackMode = node->DefaultLoopbackMode;
        status = VekResetLink(node->AdapterHandle, &settings, nullptr);
    }
    return status == kNoUsableLink ? VEK_SUCCESS : status;
}

// Received frames are compared against frames with the checksums the
// hardware should have inserted only where an offload inserts them: receive
// checksums, transmit checksums or segmentation.
uint8_t _DaktIsOffloadVerificationNeeded(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters) {
    if (node == nullptr || parameters == nullptr) return 0;
    return parameters->VerifyReceiveData == 1 && (VekGetOffloadMode(node->AdapterHandle) & kVerifiedOffloads) != 0 ? 1
                                                                                                                 : 0;
}

// With IPsec offload on, each frame goes out under the next used security
// association in turn, and an IPsec test builds the IPsec frame type.
VEK_STATUS _DakTsetIpSec(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t frame_number) {
    if (node == nullptr || parameters == nullptr) return VEK_SUCCESS;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    if ((VekGetOffloadMode(handle) & kIpsecOffload) == 0) return VEK_SUCCESS;
    const uint32_t used = VekGetUsedSaCount(handle);
    if (used != 0) {
        VekMaskedDebugPrint(kMaskTest, "UsedSaCount in _DakTsetIpSec = %d\n", static_cast<int>(used));
        const uint32_t index = frame_number % used;
        VEK_IPSEC_SA current = {};
        const VEK_STATUS status = VekSetCurrentIpSecSa(handle, index, &current);
        VekMaskedDebugPrint(kMaskTest, "Set Current IpSec Sa to %d in _DakTsetIpSec = %d\n", static_cast<int>(index),
                            static_cast<int>(status));
    }
    if ((parameters->EnableOffloads & kIpsecOffload) != 0) {
        parameters->PacketFormat = (parameters->PacketFormat & 0xFFFFu) | kIpsecFrameFormat;
    }
    return VEK_SUCCESS;
}

}  // extern "C"
