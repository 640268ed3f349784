// The flow-steering tests: Trafsort filters, 5-tuple filters and RSS. Each
// sends frames that one filter or one row of the RSS test table describes
// and checks that the adapter put them on the queue the filter names or the
// hash and redirection table choose.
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
// OstAllocate, OstFree and the direct _VekAllocateMemory calls below pass this name with __LINE__,
// so it has to be defined before the first of them.
#define DAKT_SOURCE "./src/dakt_offload_steering"

namespace {

// Size in bytes of every transmit and receive buffer here, 16384. It is also the length passed
// into each receive poll, which takes a pointer to it, so the local copy is set again before every
// poll.
constexpr uint32_t kOstBufferBytes = 0x4000;
// Used only for the message about a redirection table that disagrees with the computed queue; the
// other failure messages go out under kMaskFailure.
constexpr uint32_t kOstFailureMask = 0x800000u;
// Copied into a local before every send, because _DaktSendOnePacket takes the flags by pointer and
// a constant cannot be handed over that way.
constexpr uint32_t kOstTxFlags = 1;
// Trafsort Settings bytes (daktframe_filters.cpp has the layout).
constexpr size_t kOstTrafsortSourceSetting = 4;
// A 16-bit field: the setup writes two bytes here, at offsets 8 and 9.
constexpr size_t kOstTrafsortMaskSetting = 8;
// A 32-bit field at offsets 12 to 15. The 5-tuple Settings use the same offset for their queue
// map, so the two constants are not interchangeable.
constexpr size_t kOstDefaultQueueSetting = 12;
// 5-tuple Settings bytes.
constexpr size_t kOstTupleSourceSetting = 4;
// Start of three 32-bit queue numbers, at offsets 12, 16 and 20, picked by a filter's
// ProtocolIndex modulo 3.
constexpr size_t kOstQueueMapSetting = 12;
// In the second further byte of a 5-tuple table filter this value means that the queue comes from
// the queue map; with another value the first further byte is the queue.
constexpr uint8_t kOstQueueFromMap = 15;
constexpr uint32_t kOstTrafsortQueueByte = 8;  // of a filter's further bytes
// The 5-tuple test wraps its index into DefaultFilters at this number, so table filter 12 is
// paired with default filter 2.
constexpr uint32_t kOstDefaultFilters = 10;

// Returned by the RSS test when the redirection table read from the adapter names another queue
// than the one computed from the hash. No frame is sent for that row.
VEK_STATUS OstHwConfiguration() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x7024, "Hw configuration failure");
}
// The 5-tuple test returns this in place of the status of the failed send; that status is kept
// only through _DaktNoteSendFailed.
VEK_STATUS OstTransmitFailure() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x7004, "Transmit failure"); }
// Returned by the RSS test when the adapter reports no RSS queue but the receive descriptor type
// could be set.
VEK_STATUS OstNotSupported() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8014, "This test or feature is not supported");
}

// Returns null on failure, which the callers check. __LINE__ expands here, so every buffer taken
// through this helper is recorded with this line and not with the caller's. Pair it with OstFree.
uint8_t* OstAllocate(uint32_t bytes) { return static_cast<uint8_t*>(_VekAllocateMemory(bytes, DAKT_SOURCE, __LINE__)); }
void OstFree(void* buffer) {
    // The null check lets the tests free all their buffers on one shared exit path, even when an
    // allocation failed or was never reached.
    if (buffer != nullptr) _VekFreeMemory(buffer, DAKT_SOURCE, __LINE__);
}

// Copies the bytes out instead of casting the pointer, so the offset need not be aligned for T.
// There is no bounds check: the caller keeps at + sizeof(T) within the Settings array, and the
// value is read in host byte order.
template <typename T>
T OstGet(const uint8_t* settings, size_t at) {
    T value;
    std::memcpy(&value, settings + at, sizeof(value));
    return value;
}
// The width written is that of T, so callers name it explicitly. OstPut<uint16_t>(settings, 8, 7)
// changes two bytes, while a deduced int would also overwrite the two after them.
template <typename T>
void OstPut(uint8_t* settings, size_t at, T value) {
    std::memcpy(settings + at, &value, sizeof(value));
}

// Receive resources follow the expected queue: when it changes to another
// queue than 0 they move there and the previous queue is disabled. The
// families' move takes the target queue first, then the source; a queue the
// resources left has no ring, so coming back to it later moves them again.
void OstFollowQueue(VEK_ADAPTER_HANDLE handle, uint32_t expected, uint32_t* previous) {
    // Queue 0 never takes the resources and leaves previous alone. Starting from 1, the expected
    // queues 3, 0, 3 cause one move, from 1 to 3; the later return to 3 finds previous still at 3
    // and does nothing.
    if (expected != *previous && expected != 0) {
        VekMoveAndSetupRxResourcesToQueue(handle, expected, *previous);
        // Disabled only after the move, since the move still names this queue as its source.
        VekDisableRxQueue(handle, *previous);
        *previous = expected;
    }
}

// The last queue that held the receive resources: the expected one, or the
// previous one when the last frame went to queue 0.
void OstReleaseQueue(VEK_ADAPTER_HANDLE handle, uint32_t last, uint32_t previous) {
    // OstFollowQueue sets previous to every expected queue other than 0, so the fallback names the
    // right one: after frames for queues 2, 3 and 0, last is 0, previous is 3, and queue 3 is
    // released.
    const uint32_t queue = last != 0 ? last : previous;
    VekFreeReceiveResourcesPerQueue(handle, queue);
    VekDisableRxQueue(handle, queue);
}

// After a frame missed its queue: the one that came to queue 0 instead.
VEK_STATUS OstTryDefaultQueue(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* received,
                              const char* line) {
    uint32_t length = kOstBufferBytes;
    uint32_t status = 0;
    // Polls queue 0 into the same buffer, so whatever the first poll left in it may be
    // overwritten.
    const VEK_STATUS second = _DaktPollForAndReceivePacket(node, parameters, 0, received, &length, &status);
    if (second == VEK_SUCCESS) {
        // Finding the frame on queue 0 does not rescue the test: the line is printed and the miss
        // is still returned. Otherwise the second poll's own failure is returned, so this function
        // never yields VEK_SUCCESS.
        VekMaskedDebugPrint(kMaskFailure, "%s", line);
        return DAKT_EXPECTED_PACKET_NOT_RECEIVED;
    }
    return second;
}

}  // namespace

extern "C" {

// The RSS test rows: addresses as host-order words, ports, the Toeplitz hash
// under the sample key of the addresses (and for kinds 1 and 3 the ports) as
// the frame carries them, and the kind.
const DAKT_RSS_TEST_ROW Global_VekRssTestTable[DAKT_RSS_TEST_ROWS] = {
    {{0x0, 0x0, 0x0, 0x420995BB}, {0x0, 0x0, 0x0, 0xA18E6450}, 2749, 1766, 0x19D908AF, 1},
    {{0x0, 0x0, 0x0, 0xC75C6F02}, {0x0, 0x0, 0x0, 0x41458C53}, 14230, 4739, 0xC626B0EA, 1},
    {{0x0, 0x0, 0x0, 0x1813C65F}, {0x0, 0x0, 0x0, 0xC16CFB8}, 12898, 38024, 0x5C2B394A, 1},
    {{0x0, 0x0, 0x0, 0x261BCD1E}, {0x0, 0x0, 0x0, 0xD18EA306}, 48228, 2217, 0xAFC7327F, 1},
    {{0x0, 0x0, 0x0, 0x9927A3BF}, {0x0, 0x0, 0x0, 0xCABC7F02}, 44251, 1303, 0x10E828A2, 1},
    {{0x0, 0x0, 0x0, 0xF}, {0x0, 0x0, 0x0, 0x19}, 15, 27, 0x6990C1C4, 1},
    {{0x0, 0x0, 0x0, 0x10}, {0x0, 0x0, 0x0, 0x1A}, 16, 26, 0x20887734, 1},
    {{0x0, 0x0, 0x0, 0x11}, {0x0, 0x0, 0x0, 0x1B}, 17, 25, 0x7131E72E, 1},
    {{0x0, 0x0, 0x0, 0x12}, {0x0, 0x0, 0x0, 0x1C}, 18, 24, 0xE80C2A68, 1},
    {{0x0, 0x0, 0x0, 0x13}, {0x0, 0x0, 0x0, 0x1D}, 19, 23, 0xC5FBF37F, 1},
    {{0x0, 0x0, 0x0, 0x14}, {0x0, 0x0, 0x0, 0x1E}, 20, 22, 0xB4E61332, 1},
    {{0x0, 0x0, 0x0, 0x15}, {0x0, 0x0, 0x0, 0x1F}, 21, 21, 0xE55F8328, 1},
    {{0x0, 0x0, 0x0, 0x16}, {0x0, 0x0, 0x0, 0x20}, 22, 20, 0x437A9980, 1},
    {{0x0, 0x0, 0x0, 0x17}, {0x0, 0x0, 0x0, 0x21}, 23, 19, 0xBAB7786C, 1},
    {{0x0, 0x0, 0x0, 0x18}, {0x0, 0x0, 0x0, 0x22}, 24, 18, 0x1BACFCF7, 1},
    {{0x0, 0x0, 0x0, 0x19}, {0x0, 0x0, 0x0, 0x23}, 25, 17, 0x4A156CED, 1},
    {{0x0, 0x0, 0x0, 0x1A}, {0x0, 0x0, 0x0, 0x24}, 26, 16, 0xD328A1AB, 1},
    {{0x0, 0x0, 0x0, 0x1B}, {0x0, 0x0, 0x0, 0x25}, 27, 15, 0x14C264C1, 1},
    {{0x0, 0x0, 0x0, 0x1C}, {0x0, 0x0, 0x0, 0x26}, 28, 14, 0x65DF848C, 1},
    {{0x0, 0x0, 0x0, 0x1D}, {0x0, 0x0, 0x0, 0x27}, 29, 13, 0x34661496, 1},
    {{0x0, 0x0, 0x0, 0x1E}, {0x0, 0x0, 0x0, 0x28}, 30, 12, 0x894DAB83, 1},
    {{0x0, 0x0, 0x0, 0x1F}, {0x0, 0x0, 0x0, 0x29}, 31, 11, 0x70804A6F, 1},
    {{0x0, 0x0, 0x0, 0x20}, {0x0, 0x0, 0x0, 0x2A}, 32, 10, 0xCD9965AA, 1},
    {{0x0, 0x0, 0x0, 0xA}, {0x0, 0x0, 0x0, 0x14}, 10, 32, 0x7124AED2, 2},
    {{0x0, 0x0, 0x0, 0xB}, {0x0, 0x0, 0x0, 0x15}, 11, 31, 0x433ABB2D, 2},
    {{0x0, 0x0, 0x0, 0xC}, {0x0, 0x0, 0x0, 0x16}, 12, 30, 0x2C80C5F5, 2},
    {{0x0, 0x0, 0x0, 0xD}, {0x0, 0x0, 0x0, 0x17}, 13, 29, 0x1E9ED00A, 2},
    {{0x0, 0x0, 0x0, 0xE}, {0x0, 0x0, 0x0, 0x18}, 14, 28, 0x59B559FE, 2},
    {{0x0, 0x0, 0x0, 0xF}, {0x0, 0x0, 0x0, 0x19}, 15, 27, 0x6BAB4C01, 2},
    {{0x0, 0x0, 0x0, 0x10}, {0x0, 0x0, 0x0, 0x1A}, 16, 26, 0x776E5A43, 2},
    {{0x0, 0x0, 0x0, 0x11}, {0x0, 0x0, 0x0, 0x1B}, 17, 25, 0x45704FBC, 2},
    {{0x0, 0x0, 0x0, 0x12}, {0x0, 0x0, 0x0, 0x1C}, 18, 24, 0x264DB41B, 2},
    {{0x0, 0x0, 0x0, 0x13}, {0x0, 0x0, 0x0, 0x1D}, 19, 23, 0x1453A1E4, 2},
    {{0x0, 0x0, 0x0, 0x14}, {0x0, 0x0, 0x0, 0x1E}, 20, 22, 0x7BE9DF3C, 2},
    {{0x0, 0x0, 0x0, 0x15}, {0x0, 0x0, 0x0, 0x1F}, 21, 21, 0x49F7CAC3, 2},
    {{0x0, 0x0, 0x0, 0x16}, {0x0, 0x0, 0x0, 0x20}, 22, 20, 0x15D2E68A, 2},
    {{0x0, 0x0, 0x0, 0x17}, {0x0, 0x0, 0x0, 0x21}, 23, 19, 0x27CCF375, 2},
    {{0x0, 0x0, 0x0, 0x18}, {0x0, 0x0, 0x0, 0x22}, 24, 18, 0xEA233D41, 2},
    {{0x0, 0x0, 0x0, 0x19}, {0x0, 0x0, 0x0, 0x23}, 25, 17, 0xD83D28BE, 2},
    {{0x0, 0x0, 0x0, 0x1A}, {0x0, 0x0, 0x0, 0x24}, 26, 16, 0xBB00D319, 2},
    {{0x0, 0x0, 0x0, 0x1B}, {0x0, 0x0, 0x0, 0x25}, 27, 15, 0x891EC6E6, 2},
    {{0x0, 0x0, 0x0, 0x1C}, {0x0, 0x0, 0x0, 0x26}, 28, 14, 0xE6A4B83E, 2},
    {{0x0, 0x0, 0x0, 0x1D}, {0x0, 0x0, 0x0, 0x27}, 29, 13, 0xD4BAADC1, 2},
    {{0x0, 0x0, 0x0, 0x1E}, {0x0, 0x0, 0x0, 0x28}, 30, 12, 0x93912435, 2},
    {{0x0, 0x0, 0x0, 0x1F}, {0x0, 0x0, 0x0, 0x29}, 31, 11, 0xA18F31CA, 2},
    {{0x0, 0x0, 0x0, 0x20}, {0x0, 0x0, 0x0, 0x2A}, 32, 10, 0xD5DF4BB3, 2},
    {{0x0, 0xA, 0xA, 0xA}, {0x0, 0x0, 0x0, 0x14}, 10, 32, 0xE2C103FF, 3},
    {{0x0, 0xB, 0xB, 0xB}, {0x0, 0x0, 0x0, 0x15}, 11, 31, 0xDDB09024, 3},
    {{0x0, 0xC, 0xC, 0xC}, {0x0, 0x0, 0x0, 0x16}, 12, 30, 0x286A1F85, 3},
    {{0x0, 0xD, 0xD, 0xD}, {0x0, 0x0, 0x0, 0x17}, 13, 29, 0xE82B1C76, 3},
    {{0x0, 0xE, 0xE, 0xE}, {0x0, 0x0, 0x0, 0x18}, 14, 28, 0xAEFE55AF, 3},
    {{0x0, 0xF, 0xF, 0xF}, {0x0, 0x0, 0x0, 0x19}, 15, 27, 0x196AD663, 3},
    {{0x0, 0x10, 0x10, 0x10}, {0x0, 0x0, 0x0, 0x1A}, 16, 26, 0xD51CBC6D, 3},
    {{0x0, 0x11, 0x11, 0x11}, {0x0, 0x0, 0x0, 0x1B}, 17, 25, 0x155DBF9E, 3},
    {{0x0, 0x12, 0x12, 0x12}, {0x0, 0x0, 0x0, 0x1C}, 18, 24, 0x5CA830E3, 3},
    {{0x0, 0x13, 0x13, 0x13}, {0x0, 0x0, 0x0, 0x1D}, 19, 23, 0x50D67330, 3},
    {{0x0, 0x14, 0x14, 0x14}, {0x0, 0x0, 0x0, 0x1E}, 20, 22, 0xA50CFC91, 3},
    {{0x0, 0x15, 0x15, 0x15}, {0x0, 0x0, 0x0, 0x1F}, 21, 21, 0x654DFF62, 3},
    {{0x0, 0x16, 0x16, 0x16}, {0x0, 0x0, 0x0, 0x20}, 22, 20, 0x67C0E440, 3},
    {{0x0, 0x17, 0x17, 0x17}, {0x0, 0x0, 0x0, 0x21}, 23, 19, 0xD054678C, 3},
    {{0x0, 0x18, 0x18, 0x18}, {0x0, 0x0, 0x0, 0x22}, 24, 18, 0xF4B9AEE7, 3},
    {{0x0, 0x19, 0x19, 0x19}, {0x0, 0x0, 0x0, 0x23}, 25, 17, 0x34F8AD14, 3},
    {{0x0, 0x1A, 0x1A, 0x1A}, {0x0, 0x0, 0x0, 0x24}, 26, 16, 0x7D0D2269, 3},
    {{0x0, 0x1B, 0x1B, 0x1B}, {0x0, 0x0, 0x0, 0x25}, 27, 15, 0xAC8601B5, 3},
    {{0x0, 0x1C, 0x1C, 0x1C}, {0x0, 0x0, 0x0, 0x26}, 28, 14, 0x595C8E14, 3},
    {{0x0, 0x1D, 0x1D, 0x1D}, {0x0, 0x0, 0x0, 0x27}, 29, 13, 0x991D8DE7, 3},
    {{0x0, 0x1E, 0x1E, 0x1E}, {0x0, 0x0, 0x0, 0x28}, 30, 12, 0xDFC8C43E, 3},
    {{0x0, 0x1F, 0x1F, 0x1F}, {0x0, 0x0, 0x0, 0x29}, 31, 11, 0x685C47F2, 3},
    {{0x0, 0x20, 0x20, 0x20}, {0x0, 0x0, 0x0, 0x2A}, 32, 10, 0xD067FC4E, 3},
    {{0xA, 0xA, 0xA, 0xA}, {0x0, 0x0, 0x0, 0x14}, 10, 32, 0xBA5DCCBA, 5},
    {{0xB, 0xB, 0xB, 0xB}, {0x0, 0x0, 0x0, 0x15}, 11, 31, 0x3A110231, 5},
    {{0xC, 0xC, 0xC, 0xC}, {0x0, 0x0, 0x0, 0x16}, 12, 30, 0x44291515, 5},
    {{0xD, 0xD, 0xD, 0xD}, {0x0, 0x0, 0x0, 0x17}, 13, 29, 0xC465DB9E, 5},
    {{0xE, 0xE, 0xE, 0xE}, {0x0, 0x0, 0x0, 0x18}, 14, 28, 0x156E39BC, 5},
    {{0xF, 0xF, 0xF, 0xF}, {0x0, 0x0, 0x0, 0x19}, 15, 27, 0x9522F737, 5},
    {{0x10, 0x10, 0x10, 0x10}, {0x0, 0x0, 0x0, 0x1A}, 16, 26, 0x9BA710DC, 5},
    {{0x11, 0x11, 0x11, 0x11}, {0x0, 0x0, 0x0, 0x1B}, 17, 25, 0x1BEBDE57, 5},
    {{0x12, 0x12, 0x12, 0x12}, {0x0, 0x0, 0x0, 0x1C}, 18, 24, 0xC5C0FAD1, 5},
    {{0x13, 0x13, 0x13, 0x13}, {0x0, 0x0, 0x0, 0x1D}, 19, 23, 0x458C345A, 5},
    {{0x14, 0x14, 0x14, 0x14}, {0x0, 0x0, 0x0, 0x1E}, 20, 22, 0x3BB4237E, 5},
    {{0x15, 0x15, 0x15, 0x15}, {0x0, 0x0, 0x0, 0x1F}, 21, 21, 0xBBF8EDF5, 5},
    {{0x16, 0x16, 0x16, 0x16}, {0x0, 0x0, 0x0, 0x20}, 22, 20, 0x2EAB5D2C, 5},
    {{0x17, 0x17, 0x17, 0x17}, {0x0, 0x0, 0x0, 0x21}, 23, 19, 0xAEE793A7, 5},
    {{0x18, 0x18, 0x18, 0x18}, {0x0, 0x0, 0x0, 0x22}, 24, 18, 0x8FF6DBF6, 5},
    {{0x19, 0x19, 0x19, 0x19}, {0x0, 0x0, 0x0, 0x23}, 25, 17, 0x0FBA157D, 5},
    {{0x1A, 0x1A, 0x1A, 0x1A}, {0x0, 0x0, 0x0, 0x24}, 26, 16, 0xD19131FB, 5},
    {{0x1B, 0x1B, 0x1B, 0x1B}, {0x0, 0x0, 0x0, 0x25}, 27, 15, 0x51DDFF70, 5},
    {{0x1C, 0x1C, 0x1C, 0x1C}, {0x0, 0x0, 0x0, 0x26}, 28, 14, 0x2FE5E854, 5},
};

// Fills one filter for each table slot the adapter reports and writes them all to it. Every filter
// gets its own addresses and ports within the first slots, so a frame built for one does not match
// its neighbours. The caller owns Entries, which must have room for as many filters as
// VekGetFilterCount returns.
VEK_STATUS _DaktSetupTrafsortFilters(DAKT_ADAPTER_NODE* node, VEK_TRAFSORT_CONFIGURATION* configuration) {
    if (node == nullptr || configuration == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t count = VekGetFilterCount(handle, VEK_FILTER_TYPE_TRAFSORT);
    // A null Entries is accepted only when the adapter reports no filters, because the loop then
    // never touches it.
    if (count != 0 && configuration->Entries == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t queues = VekGetRxQueueCount(handle);
    // Keeps the modulo below from dividing by zero; with one queue every filter names queue 0.
    if (queues == 0) queues = 1;
    for (uint32_t i = 0; i < count; ++i) {
        VEK_TRAFSORT_FILTER& filter = configuration->Entries[i];
        std::memset(&filter, 0, sizeof(filter));
        // Stays within 0 to 4094: filter 0 gets 1, filter 4093 gets 4094 and filter 4094 wraps to
        // 0.
        filter.Leading = static_cast<uint16_t>((i + 1) % 4095);
        // Source and destination values are offset by 256 and the ports use them the other way
        // round. Filter 0 has source address 1, destination address 257, source port 257 and
        // destination port 1, so a mix-up of the two directions shows as a mismatch.
        const uint32_t source = i + 1;
        const uint32_t destination = i + 257;
        // Only one four-byte word of the address field is set, in host byte order; the memset
        // above leaves the rest at zero.
        std::memcpy(filter.SourceAddress + VEK_TRAFSORT_ADDRESS_WORD_OFFSET, &source, 4);
        std::memcpy(filter.DestinationAddress + VEK_TRAFSORT_ADDRESS_WORD_OFFSET, &destination, 4);
        filter.SourcePort = static_cast<uint16_t>(i + 257);
        filter.DestinationPort = static_cast<uint16_t>(i + 1);
        // 0x0800 is the EtherType of IPv4.
        filter.NetworkType = 0x0800;
        filter.ProtocolIndex = static_cast<uint8_t>(i & 1);  // TCP for even, UDP for odd filters
        // The queue byte where the library's filter loaders read it; the
        // action byte after it stays 0 (add the filter).
        filter.Further[kOstTrafsortQueueByte] = static_cast<uint8_t>((i + 1) % queues);
    }
    OstPut<uint16_t>(configuration->Settings, kOstTrafsortMaskSetting, 7);
    configuration->Settings[VEK_TRAFSORT_REINITIALISE] = 1;
    // Frames matched by the default filters are expected on this queue: the test reads the field
    // back from the Settings instead of assuming 0.
    OstPut<uint32_t>(configuration->Settings, kOstDefaultQueueSetting, 0);
    // This first write passes TRUE together with the reinitialise byte; the later writes, which
    // change only a setting between frames, pass FALSE.
    return VekSetTrafsortConfiguration(handle, configuration, TRUE);
}

// Runs two passes over the filter table, the second with the perfect-matching byte set. For each
// frame it selects a filter source, builds a frame for that filter, moves the receive resources to
// the expected queue, sends, and polls that queue. The first miss or error ends the test. All
// outcomes after the parameter check share the cleanup at the end.
VEK_STATUS _DaktGenericTestTrafsortOffload(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                           void* link_settings, DAKT_STOP* stop) {
    if (node == nullptr || parameters == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t count = VekGetFilterCount(handle, VEK_FILTER_TYPE_TRAFSORT);
    VEK_TRAFSORT_CONFIGURATION configuration;
    std::memset(&configuration, 0, sizeof(configuration));
    // At least one element is requested, so an adapter with no filters does not ask for zero bytes
    // and a null result means a failed allocation.
    configuration.Entries = static_cast<VEK_TRAFSORT_FILTER*>(
        _VekAllocateMemory(sizeof(VEK_TRAFSORT_FILTER) * (count != 0 ? count : 1), DAKT_SOURCE, __LINE__));
    uint8_t* frame = OstAllocate(kOstBufferBytes);
    uint8_t* received = OstAllocate(kOstBufferBytes);
    VEK_STATUS result = VEK_SUCCESS;
    if (configuration.Entries == nullptr || frame == nullptr || received == nullptr) {
        // The cleanup below also runs on this path; the buffers that were obtained are freed
        // there.
        result = kNotEnoughSpace;
    } else {
        result = _DaktSetupTrafsortFilters(node, &configuration);
    }
    if (result == VEK_SUCCESS) {
        VekSetTxDescriptorType(handle, 1);
        VekSetRxDescriptorType(handle, 1);
        VekSetCurrentTxQueue(handle, 0);
        VekSetCurrentRxQueue(handle, 0);
        // Remembers the allocated array, because the configuration is read back into the same
        // structure and Entries must name this allocation again when it is freed.
        VEK_TRAFSORT_FILTER* table = configuration.Entries;
        VekGetTrafsortConfiguration(handle, &configuration);
        uint32_t missed = 0;
        for (uint32_t cycle = 0; cycle < 2 && result == VEK_SUCCESS; ++cycle) {
            // The adapter is started anew in each pass, after the configuration for that pass has
            // been written: by the setup for the first, by the end of the loop body for the
            // second.
            _DaktStartAdapterForTest(node, parameters, nullptr, 1);
            _DaktResetLinkForTest(node, static_cast<VEK_LINK_SETTINGS*>(link_settings));
            _DaktPollForValidLink(node, stop, 0, parameters->IgnoreLinkStatus);
            VekReadAdapterMacAddress(handle, node->StationAddress);
            VekSetCurrentRxQueue(handle, 0);
            VekSetCurrentRxQueue(handle, 1);
            VekMaskedDebugPrint(kMaskTest, "Starting Trafsort Filter Support in HW test\n");
            // Matches the queue selected just above, which OstFollowQueue takes as the place where
            // the receive resources are.
            uint32_t previous = 1;
            // Starts at 1 so that a pass that sends nothing, because of a stop or an empty table,
            // still releases queue 1.
            uint32_t expected = 1;
            // Two steps for each filter: an even n tests table filter n / 2, the odd n after it
            // the default filters with the same index. So n = 6 is table filter 3 and n = 7 the
            // default source for index 3.
            for (uint32_t n = 0; n < 2 * count && result == VEK_SUCCESS; ++n) {
                if (stop != nullptr && *stop == 1) break;
                const bool table_filter = (n & 1) == 0;
                if (!table_filter && cycle == 0) continue;  // the default filters only with perfect matching
                // The source is written to the adapter before the frame is built and sent, since
                // the same index stands for a different filter under each source.
                OstPut<uint32_t>(configuration.Settings, kOstTrafsortSourceSetting, table_filter ? 0 : 1);
                VekSetTrafsortConfiguration(handle, &configuration, FALSE);
                _DaktBuildTrafsortFilterPacket(node, parameters, n / 2);
                // A table filter carries its own queue in a further byte, while the default
                // filters share one queue from the Settings.
                expected = table_filter ? configuration.Entries[n / 2].Further[kOstTrafsortQueueByte]
                                        : OstGet<uint32_t>(configuration.Settings, kOstDefaultQueueSetting);
                // Must come before the send: the frame can only be received on a queue that
                // already has the receive resources.
                OstFollowQueue(handle, expected, &previous);
                parameters->RxQueueNumber = expected;
                VekSetCurrentRxQueue(handle, expected);
                const uint32_t length = _DaktBuildPacketFromTemplate(node, parameters, nullptr, 0, frame);
                uint32_t flags = kOstTxFlags;
                // Every send failure is reported as kNotEnoughSpace, whatever status the send
                // gave.
                if (_DaktSendOnePacket(node, parameters, VekGetCurrentTxQueue(handle), frame, length, &flags) !=
                    VEK_SUCCESS) {
                    result = kNotEnoughSpace;
                    break;
                }
                uint32_t received_length = kOstBufferBytes;
                uint32_t status = 0;
                const VEK_STATUS got =
                    _DaktPollForAndReceivePacket(node, parameters, expected, received, &received_length, &status);
                if (got == VEK_SUCCESS) {
                    VekMaskedDebugPrint(kMaskTest, "Packet received in queue %d\n", expected);
                } else if (got == DAKT_EXPECTED_PACKET_NOT_RECEIVED) {
                    // Reaches 1 at most, because OstTryDefaultQueue never returns success and the
                    // loop ends with the first miss.
                    ++missed;
                    VekMaskedDebugPrint(kMaskFailure, "No packet received in Trafsort offload test.\n");
                    VekMaskedDebugPrint(kMaskFailure, "Missed count %d, Packet count %d \n", missed, n);
                    result = OstTryDefaultQueue(node, parameters, received, "Received in default queue instead \n");
                } else {
                    result = got;
                }
            }
            // Each pass undoes its own steering and releases its queue, so the next start does not
            // inherit the queue the last frame used.
            VekSetOffloadMode(handle, 0);
            OstReleaseQueue(handle, expected, previous);
            // Only a successful first pass prepares the second. The perfect-matching byte stays in
            // configuration, so the write before each frame of the second pass carries it too.
            if (result == VEK_SUCCESS && cycle == 0) {
                VekSetTxDescriptorType(handle, 1);
                VekSetRxDescriptorType(handle, 1);
                VekSetCurrentTxQueue(handle, 0);
                VekSetCurrentRxQueue(handle, 0);
                VekGetTrafsortConfiguration(handle, &configuration);
                configuration.Settings[VEK_TRAFSORT_PERFECT] = 1;
                VekSetTrafsortConfiguration(handle, &configuration, FALSE);
            }
        }
        // Puts the allocated array back whatever the reads left in Entries, so that the free below
        // gets the pointer the allocation returned.
        configuration.Entries = table;
    }
    // Reached on success and failure alike, also when the setup failed and no pass was started.
    VekStopAdapter(handle);
    VekMaskedDebugPrint(kMaskTest, "Exiting Trafsort Offload test with status %d.\n", result);
    VekSetCurrentTxQueue(handle, 0);
    VekSetCurrentRxQueue(handle, 0);
    OstFree(configuration.Entries);
    OstFree(frame);
    OstFree(received);
    return result;
}

// The filters come from the adapter node's own configure hook; this test only reads them back and
// works out the queue for each. It makes one pass that alternates between table and default
// filters and stops at a failed send or a missing frame. The caller's parameters come back
// changed: AcceptBroadcastPackets is 1 and EnableOffloads is 0.
VEK_STATUS _DaktGenericTestTupleOffload(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                        VEK_LINK_SETTINGS* link_settings, DAKT_STOP* stop) {
    if (node == nullptr || parameters == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t count = VekGetFilterCount(handle, VEK_FILTER_TYPE_TUPLE);
    parameters->AcceptBroadcastPackets = 1;
    VEK_TUPLE_FILTER_CONFIGURATION configuration;
    std::memset(&configuration, 0, sizeof(configuration));
    configuration.Entries = static_cast<VEK_TUPLE_FILTER*>(
        _VekAllocateMemory(sizeof(VEK_TUPLE_FILTER) * (count != 0 ? count : 1), DAKT_SOURCE, __LINE__));
    VEK_STATUS result = VEK_SUCCESS;
    uint8_t* frame = nullptr;
    uint8_t* received = nullptr;
    uint32_t previous = 1;
    uint32_t expected = 0;
    // Tells the cleanup whether the resources were placed on a queue that previous and expected
    // describe.
    bool set_up = false;
    if (configuration.Entries == nullptr) {
        result = kNotEnoughSpace;
    } else {
        // The hook starts from zeroed filters, so a field it does not set is 0 and not leftover
        // memory.
        std::memset(configuration.Entries, 0, sizeof(VEK_TUPLE_FILTER) * (count != 0 ? count : 1));
        // An adapter without this hook ends with VEK_NOT_IMPLEMENTED, and neither the start nor a
        // send is attempted.
        result = node->DaktFuncConfigureTupleFiltersForTest == nullptr
                     ? VEK_NOT_IMPLEMENTED
                     : node->DaktFuncConfigureTupleFiltersForTest(node, reinterpret_cast<DAKT_VALUE>(&configuration), 0);
    }
    if (result == VEK_SUCCESS) {
        VekSetTxDescriptorType(handle, 1);
        VekSetRxDescriptorType(handle, 1);
        _DaktStartAdapterForTest(node, parameters, nullptr, 1);
        _DaktResetLinkForTest(node, link_settings);
        _DaktPollForValidLink(node, stop, 0, parameters->IgnoreLinkStatus);
        VekReadAdapterMacAddress(handle, node->StationAddress);
        VekSetCurrentTxQueue(handle, 0);
        // Allocated only after the filters are configured; on the earlier failure paths both
        // pointers are still null, which OstFree accepts.
        frame = OstAllocate(kOstBufferBytes);
        received = OstAllocate(kOstBufferBytes);
        if (frame == nullptr || received == nullptr) result = kNotEnoughSpace;
    }
    if (result == VEK_SUCCESS) {
        set_up = true;
        VekSetCurrentRxQueue(handle, 0);
        VekSetCurrentRxQueue(handle, 1);
        VekMaskedDebugPrint(kMaskTest, "Starting 5 Tuple Filter Support in HW test\n");
        VEK_TUPLE_FILTER* table = configuration.Entries;
        // The loop takes the queue map, the table filters and the default filters from the
        // structure after this read, so the expected queues follow what the library reports.
        VekGetTupleFilterConfiguration(handle, &configuration);
        for (uint32_t n = 0; n < 2 * count; ++n) {
            if (stop != nullptr && *stop == 1) break;
            // 0 selects the table filters and 1 the default filters, the same values that go into
            // the source setting.
            const uint32_t source = n & 1;
            OstPut<uint32_t>(configuration.Settings, kOstTupleSourceSetting, source);
            VekSetTupleFilterConfiguration(handle, &configuration, FALSE);
            _DaktBuildTupleFilterPacket(node, parameters, n / 2);
            const VEK_TUPLE_FILTER& entry = source == 0 ? configuration.Entries[n / 2]
                                                              : configuration.DefaultFilters[(n / 2) % kOstDefaultFilters];
            // The modulo keeps the offset within the three map entries: ProtocolIndex 1 reads
            // offset 16, and 3 wraps back to offset 12.
            const uint32_t from_map =
                OstGet<uint32_t>(configuration.Settings, kOstQueueMapSetting + 4 * (entry.ProtocolIndex % 3));
            // Only a table filter can name its queue directly. One with further bytes 2 and 0
            // expects queue 2; with 2 and 15 the 2 is ignored and the map decides, as it does for
            // every default filter.
            expected = source == 0 && entry.Further[1] != kOstQueueFromMap ? entry.Further[0] : from_map;
            OstFollowQueue(handle, expected, &previous);
            parameters->RxQueueNumber = expected;
            VekSetCurrentRxQueue(handle, expected);
            const uint32_t length = _DaktBuildPacketFromTemplate(node, parameters, nullptr, 0, frame);
            uint32_t flags = kOstTxFlags;
            const VEK_STATUS sent =
                _DaktSendOnePacket(node, parameters, VekGetCurrentTxQueue(handle), frame, length, &flags);
            if (sent != VEK_SUCCESS) {
                // Passes on the send's own status before the general transmit failure replaces it
                // in the result.
                _DaktNoteSendFailed(sent);
                result = OstTransmitFailure();
                break;
            }
            uint32_t received_length = kOstBufferBytes;
            uint32_t status = 0;
            result = _DaktPollForAndReceivePacket(node, parameters, expected, received, &received_length, &status);
            if (result == VEK_SUCCESS) {
                VekMaskedDebugPrint(kMaskTest, "Packet received in queue %d\n", expected);
            } else if (result == DAKT_EXPECTED_PACKET_NOT_RECEIVED) {
                VekMaskedDebugPrint(kMaskFailure, "No packet received in 5 Tuple offload test.\n");
                // Unlike the Trafsort test, this one does not look on queue 0 after a miss; the
                // loop ends with the not-received status as its result.
                _DaktNoteFrameNotBack(VEK_SUCCESS, 1);
                break;
            }
        }
        configuration.Entries = table;
    }
    VekSetOffloadMode(handle, 0);
    parameters->EnableOffloads = 0;
    if (set_up) {
        // expected starts at 0 and previous at 1, so if no frame was sent this releases queue 1,
        // the one selected before the loop.
        OstReleaseQueue(handle, expected, previous);
    } else {
        VekFreeReceiveResourcesPerQueue(handle, count == 0 ? 1 : 0);
        VekDisableRxQueue(handle, count == 0 ? 1 : 0);
    }
    OstFree(configuration.Entries);
    OstFree(frame);
    OstFree(received);
    VekSetCurrentTxQueue(handle, 0);
    VekSetCurrentRxQueue(handle, 0);
    VekStopAdapter(handle);
    VekMaskedDebugPrint(kMaskTest, "Exiting 5 tuple Offload test with status %d.\n", result);
    return result;
}

// Checks two things for each redirection table entry count step: first that the adapter's table
// gives the queue computed from the row's known hash, then that a real frame arrives there with
// the right hash type and hash value. Separating the two tells a badly written table from bad
// steering. It needs the queue count and table size from the adapter before anything is started.
VEK_STATUS _DaktGenericTestRssOffload(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, void* link_settings,
                                      DAKT_STOP* stop) {
    if (node == nullptr || parameters == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    uint32_t queues = 0;
    uint32_t table_size = 0;
    if (VekGetRssHwSpecs(handle, &queues, &table_size) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskFailure, "_DaktGenericTestRssOffload: Can't get parameters needed for RSS test\n");
        return 1;
    }
    // Limits the hash to the table index: 7 bits for tables of up to 128 entries. The larger mask
    // has no effect below, where the hash has already been cut to 8 bits.
    const uint32_t mask = table_size <= 128 ? 127 : 511;
    if (VekSetTxDescriptorType(handle, 1) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskFailure, "_DaktGenericTestRssOffload: Can't set Tx descriptor type\n");
    }
    // A failure here is only logged while there are queues to test; with none it selects the
    // status that is returned.
    const bool receive_type_set = VekSetRxDescriptorType(handle, 1) == VEK_SUCCESS;
    if (!receive_type_set) VekMaskedDebugPrint(kMaskFailure, "_DaktGenericTestRssOffload: Can't set Rx descriptor type\n");
    if (queues == 0) {
        // Queues come from the hash modulo the RSS queue count: without one
        // there is nothing to steer to, and nothing is sent.
        return receive_type_set ? OstNotSupported() : kNotEnoughSpace;
    }
    const uint8_t started = _DaktStartAdapterForTest(node, parameters, nullptr, 1);
    // The start returns a byte, with 0 for success; any other value becomes the test's result
    // unchanged.
    if (started != 0) {
        VekMaskedDebugPrint(kMaskFailure, "_DaktGenericTestRssOffload: Can't start adapter for test\n");
        return started;
    }
    VEK_STATUS result = _DaktResetLinkForTest(node, static_cast<VEK_LINK_SETTINGS*>(link_settings));
    if (result != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskFailure, "_DaktGenericTestRssOffload: Can't set loopback mode\n");
        return result;
    }
    _DaktPollForValidLink(node, stop, 0, parameters->IgnoreLinkStatus);
    // Read before the loop because the address is handed to the packet builder for every row.
    VekReadAdapterMacAddress(handle, node->StationAddress);
    uint8_t* frame = OstAllocate(kOstBufferBytes);
    uint8_t* received = OstAllocate(kOstBufferBytes);
    if (frame == nullptr || received == nullptr) {
        VekMaskedDebugPrint(kMaskFailure, "_DaktGenericTestRssOffload: Can't allocate memory for Tx or/and Rx buffer\n");
        result = kNotEnoughSpace;
    } else {
        VekMaskedDebugPrint(kMaskTest, "_DaktGenericTestRssOffload: Starting RSS test\n");
        // Selects every queue once before any frame is sent, so a queue that cannot be selected
        // ends the test here and is not mistaken for a steering error.
        for (uint32_t q = 0; q < queues && result == VEK_SUCCESS; ++q) {
            if (VekSetCurrentRxQueue(handle, q) != VEK_SUCCESS) {
                VekMaskedDebugPrint(kMaskFailure, "_DaktGenericTestRssOffload: Can't set current Rx Queue no: %d\n", q);
                result = kNotEnoughSpace;
            }
        }
        node->TestState = kRunningTestState;
        VEK_ADAPTER_STRUCTURE* adapter = VekGetAdapterStructure(handle);
        for (uint32_t n = 0; n < table_size && result == VEK_SUCCESS; ++n) {
            if (stop != nullptr && *stop == 1) break;
            // The number of frames follows the table size and not the number of rows: a larger
            // table repeats the rows from the start, a smaller one leaves the last rows unsent.
            const uint32_t row = n % DAKT_RSS_TEST_ROWS;
            const DAKT_RSS_TEST_ROW& entry = Global_VekRssTestTable[row];
            const uint32_t in_hardware = VekGetQueueFromRDTable(handle, entry.ExpectedHash);
            // For the first row the hash 0x19D908AF has the low byte 0xAF, 175. With the 127 mask
            // that is 47, and with 16 queues 47 % 16 gives queue 15.
            const uint32_t computed = ((entry.ExpectedHash & 0xFF) & mask) % queues;
            if (computed != in_hardware) {
                VekMaskedDebugPrint(kOstFailureMask,
                                    "_DaktGenericTestRssOffload: RDTABLE did not get configured right, SW calcualated "
                                    "Rx Queue %d, In Hw %d\n",
                                    computed, in_hardware);
                result = OstHwConfiguration();
                break;
            }
            const uint32_t length =
                _DaktBuildRssTestPacket(node, parameters, Global_VekRssTestTable, row, node->StationAddress, frame);
            uint32_t flags = kOstTxFlags;
            result = _DaktSendOnePacket(node, parameters, VekGetCurrentTxQueue(handle), frame, length, &flags);
            if (result != VEK_SUCCESS) {
                VekMaskedDebugPrint(kMaskFailure, "_DaktGenericTestRssOffload: Can't send packet no.: %d\n", n);
                _DaktNoteSendFailed(result);
                break;
            }
            uint32_t received_length = kOstBufferBytes;
            uint32_t status = 0;
            // The queue read from the adapter equals the computed one by now, so polling it tests
            // both.
            result = _DaktPollForAndReceivePacket(node, parameters, in_hardware, received, &received_length, &status);
            if (result == DAKT_EXPECTED_PACKET_NOT_RECEIVED) {
                VekMaskedDebugPrint(kMaskFailure, "_DaktGenericTestRssOffload: No packet received in RSS offload test.\n");
                // Every queue is searched: none holding it, nothing came back.
                _DaktNoteFrameNotBack(VEK_SUCCESS, 0);
                // The search serves the failure report only; the result is a failed validation
                // whether or not a queue holds the frame.
                for (uint32_t q = 0; q < queues; ++q) {
                    // Set again for each queue, since the poll before was given a pointer to the
                    // same variable.
                    received_length = kOstBufferBytes;
                    if (_DaktPollForAndReceivePacket(node, parameters, q, received, &received_length, &status) ==
                        VEK_SUCCESS) {
                        VekMaskedDebugPrint(kMaskFailure,
                                            "_DaktGenericTestRssOffload: Packet erroneously received in queue %d in "
                                            "RSS test\n",
                                            q);
                        VekMaskedDebugPrint(kMaskFailure, "_DaktGenericTestRssOffload: RSS hash by the HW %x and in SW %x\n",
                                            adapter != nullptr ? adapter->LastRssHash : 0u, entry.ExpectedHash);
                        _DaktNoteFailureCause("The frame came back on queue %u, not on queue %u, which its hash "
                                              "names\n", q, in_hardware);
                        break;
                    }
                }
                result = DAKT_PACKET_FAILED_VALIDATION;
                break;
            }
            if (result != VEK_SUCCESS) break;
            // Bits 23 to 26 of the receive status hold the hash type and must equal the row's
            // kind. A status with 0x01800000 set there gives 3, which fits only rows of kind 3.
            if (((status >> 23) & 0xF) != entry.Kind) {
                VekMaskedDebugPrint(kMaskFailure, "_DaktGenericTestRssOffload: Hardware has the wrong RSSTYPE in RSS test\n");
                result = DAKT_PACKET_FAILED_VALIDATION;
                break;
            }
            // Belongs to the frame just received, so it is compared before another one is polled.
            // Without an adapter structure the value is 0, which no listed row expects, and the
            // check fails.
            const uint32_t hash = adapter != nullptr ? adapter->LastRssHash : 0;
            if (hash != entry.ExpectedHash) {
                VekMaskedDebugPrint(kMaskFailure, "_DaktGenericTestRssOffload: Hardware didnot calculate the right HASH "
                                                  "for the Packet in RSS test\n");
                VekMaskedDebugPrint(kMaskFailure, " Packet entry %d Hardware Hash %x Expected Hash %x\n", row, hash,
                                    entry.ExpectedHash);
                result = DAKT_PACKET_FAILED_VALIDATION;
                break;
            }
        }
    }
    // Releases every queue but 0, so with a single RSS queue the loop does nothing. It also runs
    // after a failed buffer allocation, since the adapter has been started by then.
    for (uint32_t q = 1; q < queues; ++q) {
        VekDisableRxQueue(handle, q);
        VekFreeReceiveResourcesPerQueue(handle, q);
    }
    // Turns the offload off before the adapter is stopped; both follow on every path that got past
    // the link setup.
    VekSetOffloadMode(handle, 0);
    OstFree(frame);
    OstFree(received);
    VekStopAdapter(handle);
    return result;
}

}  // extern "C"
