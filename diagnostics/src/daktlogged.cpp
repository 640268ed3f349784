// The slot wrappers: thin entries that guard and call one slot, the logged
// test entries with their beginning and ending lines, and the small node
// helpers that count packets and manage the receive-queue counters.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "vek_device.h"

namespace {




// The line is passed as an argument to "%s", not as the format, so a percent sign in it prints as
// it stands. A null line logs nothing, which lets callers hand over optional lines unchecked.
void LogFirst(const char* line, uint32_t mask) {
    if (line != nullptr) VekMaskedDebugPrint(mask, "%s", line);
}

// How a logged entry runs its slot.
enum class Reset { None, Required, RequiredAnswerOne, Ignored };

// Fixed description of one logged entry, which RunLogged only reads. With Reset::None the slot
// runs at once. Required and RequiredAnswerOne let it run only after a successful reset and differ
// in the status a failed reset gives. Ignored resets too but goes on whatever the answer.
// reset_line comes last with a default so that most initialisers can leave it out.
struct LoggedTest {
    const char* beginning;  // nullptr: none
    uint32_t beginning_mask;
    bool raises_test_state;
    Reset reset;
    const char* ending;  // format with the result and its text; nullptr: none
    const char* reset_line = nullptr;  // logged before the reset under the beginning's mask
};

// Logs the beginning, resets the adapter where asked, runs the slot call with
// the test state raised where asked, and logs the ending with the result.
template <typename Call>
VEK_STATUS RunLogged(DAKT_ADAPTER_NODE* node, const LoggedTest& test, bool slot_filled, Call call) {
    // Logged ahead of the node check, so a call with a null node still leaves its beginning and
    // ending lines, the ending showing VEK_INVALID_PARAMETER.
    LogFirst(test.beginning, test.beginning_mask);
    // This answer survives only for a null node; both branches below overwrite it.
    VEK_STATUS result = VEK_INVALID_PARAMETER;
    if (node != nullptr) {
        if (test.reset == Reset::None) {
            result = VEK_SUCCESS;
        } else {
            LogFirst(test.reset_line, test.beginning_mask);
            result = VekResetAdapter(node->AdapterHandle);
            // After a failed reset, Ignored turns the result back into success so the slot still
            // runs, RequiredAnswerOne yields the bare value 1, and Required yields
            // AdapterNotReady(). The last two skip the slot and become the entry's result.
            if (test.reset == Reset::Ignored) result = VEK_SUCCESS;
            else if (result != VEK_SUCCESS) result = test.reset == Reset::RequiredAnswerOne ? 1 : AdapterNotReady();
        }
        if (result == VEK_SUCCESS) {
            // Raised only after the reset has passed, so a run stopped by a failed reset never
            // touches TestState.
            if (test.raises_test_state) node->TestState = 1;
            // An empty slot is reported only here, so an unsupported test still resets the adapter
            // first. The call is not evaluated when slot_filled is false, which is why the lambdas
            // can go through the slot pointer without checking it.
            result = slot_filled ? call() : VEK_NOT_IMPLEMENTED;
            // Writes 0 instead of restoring the earlier value, so an entry that raises the state
            // must not be run from inside another one.
            if (test.raises_test_state) node->TestState = 0;
        }
    }
    // The ending is itself the format string and must consume the status first and its text
    // second. It goes out under kMaskTest even when the beginning used another mask.
    if (test.ending != nullptr) VekMaskedDebugPrint(kMaskTest, test.ending, result, Text(result));
    return result;
}


// The reservation, mixed-mode and constant-fetch entries share one slot, and mode tells it which
// test to run. The node is checked before the slot is read because this argument is evaluated
// before RunLogged makes its own check.
VEK_STATUS Qav(DAKT_ADAPTER_NODE* node, const LoggedTest& test, uint32_t mode, uint32_t value, void* pointer) {
    return RunLogged(node, test, node != nullptr && node->DaktFuncQavTestsEngine != nullptr,
                     [&] { return node->DaktFuncQavTestsEngine(node, mode, value, pointer); });
}

// The memory tests: the adapter reset first whatever it answers, and a stop
// flag of their own when the caller gives none.
VEK_STATUS RunMemoryTest(DAKT_ADAPTER_NODE* node, DAKT_FUNC_TestEcc DAKT_ADAPTER_NODE::*slot, DAKT_STOP* stop) {
    // Neither memory test logs a line or raises TestState.
    static const LoggedTest test = {nullptr, 0, false, Reset::Ignored, nullptr};
    // Lives on this stack frame, which is long enough because RunLogged makes the slot call before
    // it returns. A slot must not keep the pointer afterwards.
    DAKT_STOP own = 0;
    if (stop == nullptr) stop = &own;
    *stop = 0;
    // The slot arrives as a pointer to member, so one body serves both memory tests; their slots
    // have the same function type.
    return RunLogged(node, test, node != nullptr && node->*slot != nullptr, [&] { return (node->*slot)(node, stop); });
}

// The queue row when the node has a counter table and the queue is one of the adapter's.
DAKT_RX_QUEUE_COUNTER* QueueRow(DAKT_ADAPTER_NODE* node, uint32_t queue) {
    if (node == nullptr || node->RxQueueCounters == nullptr) return nullptr;
    // Valid queues run from 0 to the count minus one: with 4 queues, 3 gives the last row and 4
    // gives null.
    if (queue >= VekGetRxQueueCount(node->AdapterHandle)) return nullptr;
    return &node->RxQueueCounters[queue];
}

}  // namespace

extern "C" {

// Puts the node in front of a parenthesised argument list. __VA_OPT__ drops the comma when that
// list is empty, so () becomes (node) and (a, b) becomes (node, a, b).
#define DAKT_NODE_FIRST(...) (node __VA_OPT__(, ) __VA_ARGS__)
// The line is logged even for a call that is then refused. The guard is evaluated only for a
// non-null node, so it may read node fields, and a bad argument answers VEK_INVALID_PARAMETER
// before an empty slot can answer VEK_NOT_IMPLEMENTED.
#define DAKT_DEFINE_THIN_ENTRY(entry, slot, parameters, arguments, guard, line, mask) \
    VEK_STATUS entry DAKT_NAMED_NODE parameters {                                     \
        LogFirst(line, mask);                                                         \
        if (node == nullptr || !(guard)) return VEK_INVALID_PARAMETER;                \
        if (node->DaktFunc##slot == nullptr) return VEK_NOT_IMPLEMENTED;              \
        return node->DaktFunc##slot DAKT_NODE_FIRST arguments;                        \
    }
DAKT_THIN_ENTRIES(DAKT_DEFINE_THIN_ENTRY)
#undef DAKT_DEFINE_THIN_ENTRY
#undef DAKT_NODE_FIRST

VEK_STATUS DaktUpdateTxStats(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    // The slot is asked only when the caller set the flag to exactly 1; null parameters are
    // accepted and mean counting here.
    if (parameters != nullptr && parameters->UseDaktHardwareStats == 1 && node->DaktFuncUpdateTxStats != nullptr) {
        VEK_STATUS result = node->DaktFuncUpdateTxStats(node, parameters);
        // VEK_NOT_IMPLEMENTED falls through to the counting below. Other answers, failures
        // included, go straight back, so a packet the slot dealt with is not counted a second
        // time.
        if (result != VEK_NOT_IMPLEMENTED) return result;
    }
    // The packet is booked on thread row 0 as well as in the node total, because
    // DaktSumThreadTxRxCounts rebuilds the total from the rows and would otherwise lose it.
    if (node->ThreadTable != nullptr) node->ThreadTable[0].SentCount += 1;
    node->Statistics.PacketsSent += 1;
    return VEK_SUCCESS;
}

// Answers a plain value, not a status: a null node and an empty slot both give 0, which a caller
// cannot tell from a slot that answered 0.
uint32_t DaktIsDesSupported(DAKT_ADAPTER_NODE* node, uint32_t value) {
    if (node == nullptr || node->DaktFuncIsDesSupported == nullptr) return 0;
    return node->DaktFuncIsDesSupported(node, value);
}

VEK_STATUS DaktGetRmxStatus(DAKT_ADAPTER_NODE* node, int32_t* first, int32_t* second, int32_t* third) {
    // All three outputs are required because the fallback below writes through each of them.
    if (node == nullptr || first == nullptr || second == nullptr || third == nullptr) return VEK_INVALID_PARAMETER;
    VEK_STATUS result = node->DaktFuncGetRmxStatus != nullptr ? node->DaktFuncGetRmxStatus(node, first, second, third)
                                                              : VEK_NOT_IMPLEMENTED;
    // Covers an empty slot and a slot that itself answers VEK_NOT_IMPLEMENTED. The outputs get the
    // defaults 0, 1, 0, while the status stays VEK_NOT_IMPLEMENTED so the caller can tell them
    // from real readings.
    if (result == VEK_NOT_IMPLEMENTED) {
        *first = 0;
        *second = 1;
        *third = 0;
    }
    return result;
}

VEK_STATUS DaktTestHwAlarms(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_STATUS fan = DaktTestFanFailure(node);
    // A real fan failure ends the test before the overheating check; a missing fan test does not
    // count as one.
    if (fan != VEK_SUCCESS && fan != VEK_NOT_IMPLEMENTED) return fan;
    VEK_STATUS heat = DaktTestOverheatingAlarms(node);
    // An adapter that supports neither check therefore answers VEK_SUCCESS.
    return heat == VEK_NOT_IMPLEMENTED ? VEK_SUCCESS : heat;
}

// ---------------------------------------------------------------- logged entries

// The logged entries whose slot takes nothing but the node:
// X(entry, slot, beginning, its mask, raises the test state, reset, ending).
#define DAKT_PLAIN_LOGGED_ENTRIES(X)                                                                                  \
    X(DaktTestEeprom, TestEeprom, "\nEEPROM Test Beginning\n", kMaskTest, true, Reset::Required,                      \
      "EEPROM Test ending returning %08x - %s\n")                                                                     \
    X(DaktTestAdapterInterrupt, TestAdapterInterrupt,                                                                 \
      "\nInterrupt Test Beginning\n", kMaskTest, true, Reset::None,                                                   \
      "Interrupt Test ending returning %08x - %s\n")                                                                  \
    X(DaktTestAdapterMsiXInterrupts, TestAdapterMsiXInterrupts,                                                       \
      "\nMSIx Interrupt Test Beginning\n", kMaskTest, true, Reset::None,                                              \
      "MSIx Interrupt Test ending returning %08x - %s\n")                                                             \
    X(DaktTestRmx, TestRmx, "\nRMX Test Beginning\n", kMaskTest, false, Reset::None,                                  \
      "RMX Test ending returning %08x - %s\n")                                                                        \
    X(DaktTestFirmwareInterface, TestFirmwareInterface,                                                               \
      "\nFirmware Interface Test Beginning\n", kMaskTest, false, Reset::None,                                         \
      "Firmware Interface Test ending returning %08x - %s\n")                                                         \
    X(DaktTestFlashSecurity, TestFlashSecurity,                                                                       \
      "FLASH Security test beginning\n", 0x110000u, true, Reset::None,                                                \
      "FLASH Security test returning %08x - %s\n")                                                                    \
    X(DaktTestShadowRam, TestShadowRam, "\nShadow RAM Test beginning\n", 0x110000u, true, Reset::Required,            \
      "Shadow RAM test ending returning %08x - %s\n")                                                                 \
    X(DaktTestDmac, TestDmac, "\nDMAC Test beginning\n", 0x110000u, true, Reset::RequiredAnswerOne,                   \
      "DMAC test returning %08x - %s\n")

// Turns one table row into a function with its own static description. For the DaktTestDmac row, a
// failed reset logs the ending with 1 and returns 1.
#define DAKT_DEFINE_PLAIN_LOGGED(entry, slot, beginning, mask, raises, reset, ending)               \
    VEK_STATUS entry(DAKT_ADAPTER_NODE* node) {                                                      \
        static const LoggedTest test = {beginning, mask, raises, reset, ending};                    \
        return RunLogged(node, test, node != nullptr && node->DaktFunc##slot != nullptr,            \
                         [&] { return node->DaktFunc##slot(node); });                               \
    }
DAKT_PLAIN_LOGGED_ENTRIES(DAKT_DEFINE_PLAIN_LOGGED)
#undef DAKT_DEFINE_PLAIN_LOGGED
#undef DAKT_PLAIN_LOGGED_ENTRIES

VEK_STATUS DaktTestFifo(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
    static const LoggedTest test = {"\nFIFO Test Beginning\n", kMaskTest, true, Reset::Required,
                                    "FIFO Test ending returning %08x - %s\n"};
    // Done before RunLogged, so a stop requested while the reset or the slot is running is not
    // wiped.
    ClearStop(stop);
    return RunLogged(node, test, node != nullptr && node->DaktFuncTestFifo != nullptr,
                     [&] { return node->DaktFuncTestFifo(node, stop); });
}

VEK_STATUS DaktTestAdapterRegisters(DAKT_ADAPTER_NODE* node, int32_t* result, DAKT_STOP* stop) {
    // The fourth string is the reset line, logged after the beginning and just before the reset,
    // under the same mask.
    static const LoggedTest test = {"\nRegister Test Beginning\n", kMaskTest, true, Reset::Required,
                                    "Register Test ending returning %08x - %s\n",
                                    "Resetting adapter to put it into a known state\n"};
    ClearStop(stop);
    return RunLogged(node, test, node != nullptr && node->DaktFuncTestAdapterRegisters != nullptr,
                     [&] {
                         // The slot takes an unsigned pointer. The signed and unsigned forms of
                         // one integer type may alias, so the slot can write straight into the
                         // caller's variable.
                         return node->DaktFuncTestAdapterRegisters(node, reinterpret_cast<uint32_t*>(result), stop);
                     });
}

VEK_STATUS DaktQavOneQueueReservationTest(DAKT_ADAPTER_NODE* node, uint32_t value, void* pointer) {
    static const LoggedTest test = {
        "\nQAV transmission with stream reservation for 1 queue test beginning\n", 0x110000u, true, Reset::Required,
        "QAV transmission with stream reservation for 1 queue returning %08x - %s\n"};
    return Qav(node, test, 51, value, pointer);
}

VEK_STATUS DaktQavTwoQueueReservationTest(DAKT_ADAPTER_NODE* node, uint32_t value, void* pointer) {
    static const LoggedTest test = {
        "\nQAV transmission with straem reservation for 2 queues test beginning\n", 0x110000u, true, Reset::Required,
        "QAV transmission with straem reservation for 2 queues returning %08x - %s\n"};
    return Qav(node, test, 52, value, pointer);
}

VEK_STATUS DaktQavMixedQueueModesTest(DAKT_ADAPTER_NODE* node, uint32_t value, void* pointer) {
    static const LoggedTest test = {
        "\nTransmission with mixed queues modes - Legacy and QAV - test beginning\n", 0x110000u, true,
        Reset::Required, "Transmission with mixed queues modes - Legacy and QAV -  returning %08x - %s\n"};
    return Qav(node, test, 53, value, pointer);
}

VEK_STATUS DaktQavConstantFetchTest(DAKT_ADAPTER_NODE* node, uint32_t value, void* pointer) {
    static const LoggedTest test = {
        "\nQAV transmission with packets fetched in constant intervals\n", 0x110000u, true, Reset::Required,
        "QAV transmission with packets fetched in constant intervals returning %08x - %s\n"};
    return Qav(node, test, 54, value, pointer);
}

VEK_STATUS DaktTestForModem(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
    static const LoggedTest test = {nullptr, 0, true, Reset::Required, nullptr};
    ClearStop(stop);
    return RunLogged(node, test, node != nullptr && node->DaktFuncTestForModem != nullptr,
                     [&] { return node->DaktFuncTestForModem(node); });
}

VEK_STATUS DaktTestIpSecurity(DAKT_ADAPTER_NODE* node, void* record, DAKT_STOP* stop) {
    static const LoggedTest test = {nullptr, 0, true, Reset::Required, nullptr};
    ClearStop(stop);
    return RunLogged(node, test, node != nullptr && node->DaktFuncTestIpSecurity != nullptr,
                     [&] { return node->DaktFuncTestIpSecurity(node, record, stop); });
}

VEK_STATUS DaktTdrTest(DAKT_ADAPTER_NODE* node, char* text, DAKT_STOP* stop) {
    // Logs nothing through RunLogged and goes on to the slot even if the reset fails.
    static const LoggedTest test = {nullptr, 0, true, Reset::Ignored, nullptr};
    ClearStop(stop);
    VEK_STATUS result = RunLogged(node, test, node != nullptr && node->DaktFuncTdrTest != nullptr,
                                  [&] { return node->DaktFuncTdrTest(node, text, stop); });
    // Printed for an empty slot and for a slot that gives this answer itself, but not for a null
    // node, which yields VEK_INVALID_PARAMETER.
    if (result == VEK_NOT_IMPLEMENTED) VekMaskedDebugPrint(kMaskFailure, "TDR not supported by this adapter\n");
    return result;
}

VEK_STATUS DaktTestMemoryShorts(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
    return RunMemoryTest(node, &DAKT_ADAPTER_NODE::DaktFuncTestMemoryShorts, stop);
}

VEK_STATUS DaktTestEcc(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
    return RunMemoryTest(node, &DAKT_ADAPTER_NODE::DaktFuncTestEcc, stop);
}

VEK_STATUS DaktTestLink(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
    static const LoggedTest test = {"\nLink Test Beginning\n", kMaskTest, true, Reset::None,
                                    "Link Test ending returning %08x - %s\n"};
    ClearStop(stop);
    // The adapter is prepared with its default link settings before the slot
    // is looked at, as for a family that has one.
    return RunLogged(node, test, node != nullptr, [&] {
        // Zeroed first, so a field the defaults leave alone reaches the adapter start as 0 and not
        // as stack garbage.
        VEK_LINK_SETTINGS settings;
        std::memset(&settings, 0, sizeof(settings));
        _DaktGetDefaultLinkSettings(node, &settings);
        _DaktStartAdapterForTest(node, nullptr, &settings, 0);
        // RunLogged was told only that the node exists, so the slot has to be checked here, after
        // the preparation.
        return node->DaktFuncTestForLink != nullptr ? node->DaktFuncTestForLink(node, stop) : VEK_NOT_IMPLEMENTED;
    });
}

VEK_STATUS DaktTestAdapterResetLoop(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop, uint32_t* count) {
    // The stop flag is mandatory here because it is the only way out of the loop.
    if (node == nullptr || stop == nullptr) return VEK_INVALID_PARAMETER;
    *stop = 0;
    if (count != nullptr) *count = 0;
    // The body runs before the flag is looked at, so there is at least one reset. A stop set
    // during the third reset ends the loop with a count of 3.
    do {
        VekResetAdapter(node->AdapterHandle);
        // Counts attempts: the reset's answer is not examined.
        if (count != nullptr) *count += 1;
    } while (*stop != 1);
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------- node helpers

uint64_t DaktGetRxQueuePacketCount(DAKT_ADAPTER_NODE* node, uint32_t queue) {
    DAKT_RX_QUEUE_COUNTER* row = QueueRow(node, queue);
    // A queue without a row reads as 0, just like a queue that has received nothing.
    return row != nullptr ? row->PacketsReceived : 0;
}

VEK_STATUS DaktEnableRxQueueForTest(DAKT_ADAPTER_NODE* node, uint32_t queue) {
    // QueueRow is not used because the two special queue values below lie outside the range it
    // accepts.
    if (node == nullptr || node->RxQueueCounters == nullptr) return VEK_INVALID_PARAMETER;
    const uint32_t queues = VekGetRxQueueCount(node->AdapterHandle);
    // This value clears the InUse mark on all queues and leaves their packet counts alone.
    if (queue == 0xFFFFFFFEu) {
        for (uint32_t i = 0; i < queues; ++i) node->RxQueueCounters[i].InUse = 0;
        VekMaskedDebugPrint(kMaskTest, "Cleared RX all queues for multi queue rx function\n");
        return VEK_SUCCESS;
    }
    const uint32_t first = queue == 0xFFFFFFFFu ? 0 : queue;
    // The range is half open: queue 3 gives 3 to 4, while 0xFFFFFFFF gives 0 to the queue count.
    // The special value must not reach queue + 1, which would wrap to 0 and enable nothing.
    const uint32_t end = queue == 0xFFFFFFFFu ? queues : queue + 1;
    // Checked before a row is written, so a refused queue changes no marks. With 8 queues, 7
    // passes and 8 is refused.
    if (queue != 0xFFFFFFFFu && first >= queues) {
        VekMaskedDebugPrint(kMaskTest, "Cannot enable queue 0x%08x. Invalid range\n", queue);
        return VEK_INVALID_PARAMETER;
    }
    for (uint32_t i = first; i < end; ++i) {
        // Marks add up over calls, so a test wanting an exact set of queues clears them all first
        // with 0xFFFFFFFE.
        node->RxQueueCounters[i].InUse = 1;
        VekMaskedDebugPrint(kMaskTest, "Enabling RX queue %d for multi queue rx function\n", i);
    }
    return VEK_SUCCESS;
}

// A count without a thread table leaves the sums at 0: there is nothing to add up.
void DaktSumThreadTxRxCounts(DAKT_ADAPTER_NODE* node, uint32_t thread_count) {
    if (node == nullptr) return;
    // The totals are rebuilt from zero, so repeated calls do not double them. DataCompareFailures
    // is cleared too but gets no sum from the rows.
    node->Statistics.PacketsSent = 0;
    node->Statistics.PacketsReceived = 0;
    node->Statistics.DataCompareFailures = 0;
    if (node->ThreadTable == nullptr) return;
    // thread_count is not checked against the table, so the caller must not pass more than the
    // rows it holds.
    for (uint32_t i = 0; i < thread_count; ++i) {
        node->Statistics.PacketsSent += node->ThreadTable[i].SentCount;
        node->Statistics.PacketsReceived += node->ThreadTable[i].ReceivedCount;
    }
}

// Only 32 bit positions exist: a larger count means all of them, never a
// shift by the width of the value.
uint32_t DaktMergeMaskedBits(uint32_t old_value, uint32_t new_value, uint32_t mask, uint32_t bit_count) {
    // A count of 8 keeps 0xFF, and a count of 0 keeps nothing, so the result is then 0.
    const uint32_t kept = bit_count >= 32 ? 0xFFFFFFFFu : (1u << bit_count) - 1u;
    // Bits set in mask come from the new value, the rest from the old one. With old 0xAB, new
    // 0xCD, mask 0x0F and 8 bits, 0x0D and 0xA0 merge to 0xAD; with 4 bits only 0x0D is left, as
    // old bits above the count are dropped too.
    return ((new_value & mask) | (old_value & ~mask)) & kept;
}

}  // extern "C"
