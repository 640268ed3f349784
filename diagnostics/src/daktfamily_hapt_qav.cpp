// The QAV tests of the Q401 and Q406: the credit-based transmit shaper and
// the queue arbitration. The engine programs the shaper for one of four
// kinds, keeps the transmit queues fed with one 1024-byte frame and measures
// each queue's bandwidth at checkpoints against what the shaper promises;
// every register it changes is put back at the end, passed or failed.
#include <cstdio>
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "vek_device.h"
#include "vek_families.h"
#include "vek_os.h"
#include "vek_private.h"

namespace {

constexpr uint32_t kMaskResult = 1u;

constexpr uint32_t kTransmitControl = 0x400;
constexpr uint32_t kTransmitEnable = 1u << 1;
// The register takes the size in units of 64 bytes, since the code shifts the byte count right by
// 6: 4096 becomes 64.
constexpr uint32_t kMaxPacketSize = 0x355C;
constexpr uint32_t kQavControl = 0x3570;
constexpr uint32_t kBufferSizes = 0x3404;
constexpr uint32_t kQavPriorities = 0x3574;
constexpr uint32_t kAuxControl = 0xB640;
constexpr uint32_t kIdleSlope = 0x3004;  // + 0x40 x queue
constexpr uint32_t kCreditMax = 0x300C;  // + 0x40 x queue
constexpr uint32_t kQueueCounter = 0x10014;  // + 0x100 x queue

constexpr uint32_t kGlobalMask = 0xFFFFFCCEu;  // bits 0, 1, 4, 5, 8 and 9 cleared
constexpr uint32_t kQueueControlMask = 0xF7FFFFE0u;
constexpr uint32_t kQueueEnabled = 1u << 25;
constexpr uint32_t kSrBit = 1u << 31;

constexpr uint32_t kFullSlope = 61034;
constexpr uint32_t kQavFrameBytes = 1024;
constexpr uint32_t kMaxFrame = 4096;
constexpr uint32_t kLargestFrame = 9727;
constexpr uint32_t kLargestBufferSize = 60;
constexpr uint32_t kLargestPrefetch = 16;
constexpr uint32_t kLargestQavPriority = 3;
constexpr uint32_t kCheckpoints = 10;
// Bounds the consecutive tries that find no room, both in the engine's loop and in the priority
// test's scan. One accepted frame resets the count.
constexpr uint32_t kFullWaitsAllowed = 1000;
// The first 1000 frames serve to measure the pace; from that pace the engine then works out how
// many frames lie between two checkpoints.
constexpr uint32_t kFirstInterval = 1000;
constexpr uint64_t kSecond = 1'000'000'000ull;
constexpr uint64_t kGigabit = 1'000'000'000ull;
constexpr uint64_t kFastEthernet = 100'000'000ull;
constexpr uint32_t kForced1000Full = 32;
constexpr uint32_t kLaunchWord = 0x20200000u;
constexpr uint32_t kLaunchWordMask = 0xDF0FFFFFu;
constexpr uint32_t kQ406 = 70;

// The 14 registers the test changes, in the order they are saved and put back.
constexpr uint32_t kSavedRegisters[] = {0x400,  0x355C, 0x3570, 0x3404, 0x3574, 0xB640, 0x3828,
                                        0x3928, 0x3A28, 0x3B28, 0x3004, 0x3044, 0x300C, 0x304C};
constexpr uint32_t kSavedCount = sizeof(kSavedRegisters) / sizeof(kSavedRegisters[0]);

// One record serves the whole process: a second save before the restore would overwrite the
// original values with ones the test has already changed.
struct SavedRegisters {
    uint32_t values[16];
    bool saved;
};
SavedRegisters g_saved = {};

// Bandwidths are in bits per second. The expected fields are set once at checkpoint 0; minimum and
// maximum gather over all later checkpoints, so a single bad measurement stays visible to the end
// of the run.
struct BenchmarkRow {
    uint64_t expected;
    uint64_t expected_minimum;
    uint64_t expected_maximum;
    uint64_t current;
    uint64_t minimum;
    uint64_t maximum;
};
static_assert(sizeof(BenchmarkRow) == 48, "a benchmark row is 48 bytes");
// Also sizes the per-queue counts of the priority test, so both the benchmark and that test cut
// the adapter's queue count to this before they index anything.
constexpr uint32_t kBenchmarkRows = 16;
BenchmarkRow g_benchmark[kBenchmarkRows] = {};
// Carries the time from one benchmark call to the next; checkpoint 0 sets it, so a later
// checkpoint means something only after that call.
uint64_t g_previous_checkpoint_ns = 0;

VEK_STATUS PriorityFailure() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8027, "QAV Priority test failed"); }

// Maps the kind to its own code. The default answers for 54, and the engine keeps unknown kinds
// out before it calls here.
VEK_STATUS KindFailure(uint32_t kind) {
    switch (kind) {
        case 51: return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8025, "QAV-SR for 1 queue test failed");
        case 52: return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8026, "QAV-SR for 2 queues test failed");
        case 53: return PriorityFailure();
        default: return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8028, "QAV Constant Fetch Time test failed");
    }
}

uint32_t Read(VEK_ADAPTER_HANDLE handle, uint32_t offset) {
    uint32_t value = 0;
    VekReadMacRegister32(handle, offset, &value);
    return value;
}
void Write(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) { VekWriteMacRegister32(handle, offset, value); }

// The first four queues sit 0x100 apart and the later ones 0x40 apart from another base: queue 3
// is at 0x3B28, queue 4 at 0xE128.
uint32_t QueueControlRegister(uint32_t queue) { return queue < 4 ? 0x3828 + 0x100 * queue : 0xE028 + 0x40 * queue; }

// The system timer as one count of nanoseconds (the family's timer layer
// hands it over so).
uint64_t SystemNs(VEK_ADAPTER_HANDLE handle) {
    uint64_t now = 0;
    VekTimesyncGetSystemTime(handle, &now);
    return now;
}

const char* YesNo(uint8_t flag) { return flag == 1 ? "Yes" : "No"; }

// Free descriptors of a queue less the three the transmit path keeps back,
// as an unsigned number (a queue with fewer reads very large).
uint32_t Room(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    uint32_t free = 0;
    VekGetTransmitResourceCountOnQueue(handle, queue, &free);
    return free - 3;
}

// An idle slope of the Q401 scale in the part's own: the Q406's steps are
// 2.5 times larger (x 2 / 5 keeps to whole numbers and drops the fraction).
uint32_t Slope(uint32_t mac, uint32_t percent_of_full) {
    // Both divisions round down. For 25 percent, 61034 x 25 / 100 gives 15258, and on the Q406
    // 15258 x 2 / 5 gives 6103; 100 percent gives 61034 and 24413.
    const uint32_t slope = kFullSlope * percent_of_full / 100;
    return mac == kQ406 ? slope * 2 / 5 : slope;
}

// Goes by the forced speed setting and not by a negotiated speed; every value other than 1000
// full, including a field still zero from the memset, counts as 100 Mbit/s.
uint64_t LineRate(VEK_ADAPTER_HANDLE handle) {
    VEK_LINK_SETTINGS settings;
    std::memset(&settings, 0, sizeof(settings));
    settings.Size = sizeof(settings);
    VekGetLinkSettings(handle, &settings);
    return settings.ForcedSpeedDuplex == kForced1000Full ? kGigabit : kFastEthernet;
}

// The cause of a test ended by a transmit the adapter refused.
void NoteRefusedTransmit(uint32_t queue, VEK_STATUS status, uint64_t frames) {
    if (frames == 0) {
        _DaktNoteFailureCause("The adapter refused to transmit on queue %u (0x%08X %s): the test sent no frame\n", queue,
                              status, Text(status));
    } else {
        _DaktNoteFailureCause("The adapter refused to transmit on queue %u (0x%08X %s) after %llu frames of the test\n",
                              queue, status, Text(status), static_cast<unsigned long long>(frames));
    }
}

}  // namespace

extern "C" {

// A restore of 0 saves and any other value puts back. A restore clears the saved mark, so a second
// one does nothing.
void _DaktQ401QavSaveRestoreRegisters(DAKT_ADAPTER_NODE* node, uint8_t restore) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (restore == 0) {
        for (uint32_t i = 0; i < kSavedCount; ++i) g_saved.values[i] = Read(handle, kSavedRegisters[i]);
        g_saved.saved = true;
        VekMaskedDebugPrint(kMaskFailure, "MAC registers being changed in QAV test SAVED !\n");
        return;
    }
    // The engine asks for the restore on every way out, even when its first allocation failed and
    // nothing was saved. Without this test the registers would be written with the zeros of an
    // unused record.
    if (!g_saved.saved) return;
    for (uint32_t i = 0; i < kSavedCount; ++i) Write(handle, kSavedRegisters[i], g_saved.values[i]);
    g_saved.saved = false;
    VekMaskedDebugPrint(kMaskFailure, "MAC registers changed during QAV test RESTORED !\n");
}

// Programs the settings shared by all queues and answers 0, or 1 for a value out of range. The
// packet size is written before the policies are checked, so a refusal can leave that register
// changed until the engine's restore.
uint32_t _DaktSetQavConfigurationGlobalParameters(DAKT_ADAPTER_NODE* node, const DAKT_QAV_CONFIGURATION* config) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekMaskedDebugPrint(kMaskTest, "Entering _DaktSetQavConfigurationGlobalParameters function.....\n");
    if (config->MaxPacketSize > kLargestFrame) {
        VekMaskedDebugPrint(kMaskFailure, "TxPacketMaxSize out of range\n");
        return 1;
    }
    Write(handle, kMaxPacketSize, config->MaxPacketSize >> 6);
    VekMaskedDebugPrint(kMaskTest,
                        "Settings applied to hardware:\nNumber of queues:\t%d\nQAV mode active:\t%s\nFetching "
                        "policy:\t%s\nLaunch policy:\t%s\nFetch timer enabled:\t%s\nLaunch timer enabled:\t%s\nMAX "
                        "packet size:\t%d\n",
                        config->QueueCount, YesNo(config->QavModeActive),
                        config->FetchingPolicy == 1 ? "Most Empty First" : "Round Robin",
                        config->LaunchPolicy == 1 ? "SR" : "SP", YesNo(config->FetchTimerEnabled),
                        YesNo(config->LaunchTimerEnabled), config->MaxPacketSize);
    // Bits 0, 4, 5, 8 and 9 start from zero, so a flag left at 0 in the configuration turns its
    // feature off even if an earlier user had it on.
    uint32_t value = Read(handle, kQavControl) & kGlobalMask;
    if (config->FetchingPolicy > 1) {
        VekMaskedDebugPrint(kMaskFailure, "Unknown fetching policy type !\n");
        return 1;
    }
    if (config->FetchingPolicy == 1) value |= 1u << 4;
    if (config->FetchTimerEnabled == 1) value |= 1u << 5;
    if (config->LaunchPolicy > 1) {
        VekMaskedDebugPrint(kMaskFailure, "Unknown transmission policy type !\n");
        return 1;
    }
    if (config->LaunchPolicy == 1) value |= 1u << 8;
    // The 0xFDFF also clears the upper 16 bits, so bit 20 is the only one left set there; whatever
    // the register held in that half is replaced.
    if (config->LaunchTimerEnabled == 1) value = (value & 0xFDFFu) | (1u << 9) | (1u << 20);
    if (config->QavModeActive == 1) value |= 1u;
    // The value is gathered first and written once, so a refused policy returns with this register
    // untouched.
    Write(handle, kQavControl, value);
    return 0;
}

// Programs one queue by read, change and write, because several of these registers hold fields of
// other queues. The caller goes through the queues in turn and stops at the first answer of 1.
uint32_t _DaktSetQavConfigurationQueueParameters(DAKT_ADAPTER_NODE* node, uint32_t queue,
                                                 const DAKT_QAV_CONFIGURATION* config) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekMaskedDebugPrint(kMaskTest, "Entering _DaktSetQavConfigurationQueueParameters function .....\n");
    if (queue >= config->QueueCount) {
        VekMaskedDebugPrint(kMaskFailure, "QAV queue config parameter out of range!\n");
        return 1;
    }
    const DAKT_QAV_QUEUE_CONFIGURATION& q = config->Queues[queue];
    VekMaskedDebugPrint(kMaskTest,
                        "Settings applied for queue #%d:\nQueue is :\t%s\nMain queue priority:\t%d\nSR mode "
                        "enabled:\t%s\nQAV queue priority:\t%d\nIdle slope:\t0x%04X\nCredit Max:\t0x%08X\nQueue Tx "
                        "buffer size:\t%d\nTx prefetch threshold:\t%d\n\n",
                        queue, q.Enabled == 1 ? "Enabled" : "Disabled", q.MainPriority, YesNo(q.SrMode),
                        q.QavPriority, q.IdleSlope, q.CreditMax, q.TxBufferSize, q.PrefetchThreshold);
    // The upper limits keep each value inside its field: a buffer size up to 60 fits the 6 bits a
    // queue has, and a prefetch threshold up to 16 fits the low 5 bits.
    if (q.MainPriority >= 2 || q.TxBufferSize > kLargestBufferSize || q.PrefetchThreshold > kLargestPrefetch) {
        VekMaskedDebugPrint(kMaskFailure, "QAV queue config parameter out of range!\n");
        return 1;
    }
    const uint32_t shift = 6 * queue;
    // Each queue has 6 bits in this shared register. Sizes of 10 for queues 0 and 1 give 10 + (10
    // << 6) = 0x28A, and the other queues' fields stay as they were.
    Write(handle, kBufferSizes, (Read(handle, kBufferSizes) & ~(0x3Fu << shift)) | (q.TxBufferSize << shift));
    const uint32_t control_register = QueueControlRegister(queue);
    uint32_t control = (Read(handle, control_register) & kQueueControlMask) | q.PrefetchThreshold | q.MainPriority;
    control = q.Enabled == 1 ? control | kQueueEnabled : control & ~kQueueEnabled;
    Write(handle, control_register, control);
    // Idle slope and credit are programmed for queues 0 and 1 alone; later queues skip this block
    // together with its range checks.
    if (queue < 2) {
        if (q.QavPriority > kLargestQavPriority || q.IdleSlope > kFullSlope) {
            VekMaskedDebugPrint(kMaskFailure, "QAV queue config parameter out of range!\n");
            return 1;
        }
        const uint32_t slope_register = kIdleSlope + 0x40 * queue;
        // The mask drops bit 31 as well as the old slope in the low 16 bits, so a queue without SR
        // mode loses an SR bit left from before. The largest slope, 61034, fits those 16 bits.
        uint32_t slope = (Read(handle, slope_register) & 0x7FFF0000u) | q.IdleSlope;
        if (q.SrMode == 1) slope |= kSrBit;
        Write(handle, slope_register, slope);
        const uint32_t credit_register = kCreditMax + 0x40 * queue;
        Write(handle, credit_register, q.CreditMax | (Read(handle, credit_register) & 0xFFFF0000u));
    }
    const uint32_t priority_shift = 2 * queue;
    // Two bits for each queue. Queues from 2 up have not had their priority checked, so the & 3
    // keeps a larger number from spilling into the next queue's bits.
    Write(handle, kQavPriorities,
          (Read(handle, kQavPriorities) & ~(3u << priority_shift)) | ((q.QavPriority & 3u) << priority_shift));
    return 0;
}

// Fills the link settings and configuration for the kind, rebuilds the transmit rings, starts the
// adapter and then programs the shaper. Anything but 0 is a failure; the caller must still ask for
// the register restore, because the save comes first here. The caller must provide Queues with
// room for every transmit queue and at least one entry.
uint32_t _DaktConfigureQavTest(DAKT_ADAPTER_NODE* node, uint32_t kind, VEK_LINK_SETTINGS* link,
                               DAKT_QAV_CONFIGURATION* config) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t mac = VekGetMacType(handle);
    VekMaskedDebugPrint(kMaskTest, "Entering _DaktConfigureQavTest function .....\n");
    // The save has to come before the adapter is started and the shaper programmed, or the restore
    // would put back the test's own values.
    _DaktQ401QavSaveRestoreRegisters(node, 0);
    VekSetTxDescriptorType(handle, 0);
    VekSetRxDescriptorType(handle, 0);
    if (link == nullptr) {
        VekMaskedDebugPrint(kMaskFailure, "Link settings pointer doesn't point to valid object !\n");
        return 1;
    }
    std::memset(link, 0, sizeof(*link));
    link->Size = sizeof(*link);
    link->ForcedSpeedDuplex = kForced1000Full;
    link->LoopbackMode = 1;
    config->MaxPacketSize = kMaxFrame;
    config->QavModeActive = 1;
    config->FetchingPolicy = 1;
    config->LaunchPolicy = 1;
    config->FetchTimerEnabled = 0;
    config->LaunchTimerEnabled = 0;
    config->QueueCount = static_cast<uint8_t>(VekGetTxQueueCount(handle));
    // Each entry is cleared before the kind fills it, so queues the kind does not use stay
    // disabled, with no buffer space, and are written to the hardware that way.
    for (uint32_t q = 0; q < config->QueueCount; ++q) {
        std::memset(&config->Queues[q], 0, sizeof(config->Queues[q]));
        config->Queues[q].IdleSlope = kFullSlope;
    }
    DAKT_QAV_QUEUE_CONFIGURATION* queues = config->Queues;
    const uint32_t one_quarter = Slope(mac, 25);
    // The link and policy values set above are those of kinds 51, 52 and 54; kind 53 overrides
    // them in its own case.
    switch (kind) {
        case 51:
        case 52:
            queues[0].Enabled = 1;
            queues[0].SrMode = 1;
            queues[0].IdleSlope = one_quarter;
            queues[0].CreditMax = 0x81DCD000u;
            if (kind == 52 && config->QueueCount > 1) {
                queues[1].Enabled = 1;
                queues[1].SrMode = 1;
                queues[1].TxBufferSize = 10;
                queues[1].IdleSlope = Slope(mac, 12);
                queues[1].CreditMax = 0x81C9C000u;
            }
            // The two queues share a total of 20: kind 51 gives queue 0 all of it, while kind 52
            // with two queues leaves it 20 - 10 = 10. Queue 1 must be filled in first for this to
            // come out right.
            queues[0].TxBufferSize = 20 - (config->QueueCount > 1 ? queues[1].TxBufferSize : 0);
            break;
        case 53:
            link->AutoNegEnabled = 1;
            link->AutoNegWaitToComplete = 1;
            link->AutoNegAdvertisedSpeedDuplex = 8;
            link->ForcedSpeedDuplex = 8;
            link->LoopbackMode = 2;
            // Selects SP in place of SR, as this kind checks the order in which queues are served
            // and not a promised bandwidth.
            config->LaunchPolicy = 0;
            for (uint32_t q = 0; q < config->QueueCount; ++q) {
                queues[q].Enabled = 1;
                // The 20 is split evenly and rounded down: 5 each for four queues, 2 each for
                // eight. With no queues the loop does not run, so there is no division by zero.
                queues[q].TxBufferSize = 20 / config->QueueCount;
                if (q < 2) {
                    queues[q].SrMode = 1;
                    queues[q].CreditMax = 0x81DCD000u;
                    queues[q].IdleSlope = 0;
                }
            }
            break;
        case 54:
            queues[0].Enabled = 1;
            queues[0].SrMode = 1;
            queues[0].TxBufferSize = 20;
            queues[0].IdleSlope = Slope(mac, 100);
            queues[0].CreditMax = 0x81DCD000u;
            config->FetchTimerEnabled = 1;
            break;
        default:
            VekMaskedDebugPrint(kMaskFailure, "Unknown QAV test !\n");
            return 1;
    }
    // The priority test needs deep queues that stay filled between scans; the bandwidth kinds use
    // short ones. Four queues need 4 x 384 = 1536 buffers for kind 53 and 128 otherwise.
    const uint32_t descriptors = kind == 53 ? 384 : 32;
    VEK_HAPT_DIAGNOSTIC_FACTS facts = {};
    if (!_VekHaptGetDiagnosticFacts(handle, FALSE, &facts) || !facts.TransmitControlPresent) {
        VekMaskedDebugPrint(kMaskFailure, "TxControl points to NULL !\n");
        return 1;
    }
    // The rings are given back before new ones are allocated, because their length depends on the
    // kind.
    VekFreeTransmitResources(handle);
    uint32_t buffer_bytes = VekGetMaximumContiguousAllocationSize();
    if (buffer_bytes > 16384) buffer_bytes = 16384;
    VEK_STATUS status = _VekAllocateTransmitBuffers(handle, descriptors * config->QueueCount, buffer_bytes, 0);
    if (status == VEK_SUCCESS) status = VekAllocateTransmitResources(handle, descriptors, 0);
    if (status != VEK_SUCCESS) return 1;
    const uint8_t started = _DaktStartAdapterForTest(node, nullptr, link, 1);
    if (started != 0) return started;
    // The global settings go first, and the queues follow only as long as nothing was refused; the
    // loop ends at the first failure and its answer becomes the result.
    uint32_t result = _DaktSetQavConfigurationGlobalParameters(node, config);
    for (uint32_t q = 0; q < config->QueueCount && result == 0; ++q) {
        result = _DaktSetQavConfigurationQueueParameters(node, q, config);
    }
    Write(handle, kAuxControl, 0);
    return result;
}

// Chooses the queue for the next frame, or answers 255 when there is no room, which the engine
// takes as a full queue. Checkpoint 0 is the filling phase with the transmitter off, so the
// underrun count is held at zero until it ends.
uint32_t _DaktQ401QavPickQueue(DAKT_ADAPTER_NODE* node, uint32_t kind, uint32_t checkpoint, uint32_t* underruns) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t queues = VekGetTxQueueCount(handle);
    if (checkpoint == 0) *underruns = 0;
    switch (kind) {
        case 51:
        case 54: {
            const uint32_t room = Room(handle, 0);
            if (checkpoint > 0 && room > 29) {
                ++*underruns;
                return 0;
            }
            return room == 0 ? 255 : 0;
        }
        case 52: {
            const uint32_t room0 = Room(handle, 0);
            const uint32_t room1 = queues > 1 ? Room(handle, 1) : 0;
            // Takes the queue with more room, and queue 1 on a tie. With a single queue room1 is
            // 0, so queue 0 is chosen whenever it has room.
            const uint32_t chosen = room0 <= room1 ? 1 : 0;
            if (checkpoint > 0 && (room0 > 29 || room1 > 29)) ++*underruns;
            // The chosen queue has the larger room of the two, so a zero here means that both are
            // full.
            return (chosen == 0 ? room0 : room1) == 0 ? 255 : chosen;
        }
        case 53: {
            // Moves the starting queue up as the checkpoints pass: with four queues, checkpoint 5
            // gives 5 x 4 / 10 = 2. Checkpoint 10 would give 4, which the next line brings back to
            // 3.
            uint32_t chosen = queues == 0 ? 0 : checkpoint * queues / kCheckpoints;
            if (chosen >= queues && queues > 0) chosen = queues - 1;
            // Moves on to a later queue each time one has more room than its neighbour before it;
            // the last such queue wins.
            for (uint32_t i = chosen + 1; i < queues; ++i) {
                if (Room(handle, i) > Room(handle, i - 1)) chosen = i;
            }
            const uint32_t room = Room(handle, chosen);
            if (checkpoint > 0 && room > 27) {
                ++*underruns;
                return chosen;
            }
            return room == 0 ? 255 : chosen;
        }
        default:
            VekMaskedDebugPrint(kMaskFailure, "Unknown QAV test !\n");
            return Room(handle, 0) == 0 ? 255 : 0;
    }
}

// Call it with checkpoint 0 first: that sets the limits, clears the counters and starts the clock.
// Later calls measure since the previous call and answer 1 while every measurement so far is
// within limits, 0 otherwise.
uint32_t _DaktQ401QavBenchmark(DAKT_ADAPTER_NODE* node, uint32_t kind, uint32_t checkpoint) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekMaskedDebugPrint(kMaskResult, "\n << QAV benchmarks [%d] >>\n", checkpoint);
    const uint64_t now = SystemNs(handle);
    const uint64_t rate = LineRate(handle);
    uint32_t queues = VekGetTxQueueCount(handle);
    if (queues > kBenchmarkRows) queues = kBenchmarkRows;
    if (checkpoint == 0) {
        std::memset(g_benchmark, 0, sizeof(g_benchmark));
        // The shares match the slopes programmed for these kinds, 25 and 12 percent. At gigabit,
        // queue 0 is expected at 250,000,000 bits per second, with limits of 237,500,000 and
        // 262,500,000.
        if (kind == 51 || kind == 52) g_benchmark[0].expected = rate * 25 / 100;
        if (kind == 52 && queues > 1) g_benchmark[1].expected = rate * 12 / 100;
        // One frame of 8192 bits each millisecond, the step by which the engine advances the
        // launch time: 8,192,000 bits per second at gigabit.
        if (kind == 54) g_benchmark[0].expected = rate * 8192 / 1'000'000;
        for (uint32_t q = 0; q < queues; ++q) {
            BenchmarkRow& row = g_benchmark[q];
            row.expected_minimum = row.expected * 95 / 100;
            row.expected_maximum = row.expected * 105 / 100;
            // Starting the minimum at the line rate and the maximum at 0 lets the first
            // measurement set both, and leaves them crossed for a queue that is not measured.
            row.minimum = rate;
            row.maximum = 0;
            Write(handle, kQueueCounter + 0x100 * q, 0);
            VekMaskedDebugPrint(kMaskResult, "Queue [%d]\n\tBWexp_min\t:%d\tBWexp\t:%d\tBWexp_max\t:%d\n", q,
                                static_cast<int>(row.expected_minimum), static_cast<int>(row.expected),
                                static_cast<int>(row.expected_maximum));
        }
        g_previous_checkpoint_ns = now;
        return 1;
    }
    // A checkpoint with no time since the last one measures nothing: it fails.
    const uint64_t elapsed = now > g_previous_checkpoint_ns ? now - g_previous_checkpoint_ns : 0;
    g_previous_checkpoint_ns = now;
    const uint32_t measured = kind == 52 ? 2 : 1;
    uint32_t pass = elapsed != 0 ? 1 : 0;
    for (uint32_t i = 0; i < measured && i < queues; ++i) {
        const uint32_t q = kind == 52 ? 1 - i : 0;
        BenchmarkRow& row = g_benchmark[q];
        const uint64_t counted = Read(handle, kQueueCounter + 0x100 * q);
        // counted x 8192 x rate / elapsed without overflowing 64 bits:
        // whole frames per elapsed interval first, then the remainder.
        const uint64_t bits = counted * 8192;
        // At gigabit, 15259 frames in half a second are 125,001,728 bits: the whole part is 0 and
        // the remainder gives 250,003,456 bits per second. The remainder is below elapsed, so its
        // product with the rate fits 64 bits for intervals up to about 18 seconds.
        row.current = elapsed == 0 ? 0 : bits / elapsed * rate + bits % elapsed * rate / elapsed;
        if (row.current < row.minimum) row.minimum = row.current;
        if (row.current > row.maximum) row.maximum = row.current;
        VekMaskedDebugPrint(kMaskResult, "Queue [%d]\n\tBWmin\t:%d\tBW\t:%d\tBWmax\t:%d\n", q,
                            static_cast<int>(row.minimum), static_cast<int>(row.current),
                            static_cast<int>(row.maximum));
    }
    // A queue never measured (its minimum still above its maximum) has
    // nothing to check.
    for (uint32_t q = 0; q < queues; ++q) {
        const BenchmarkRow& row = g_benchmark[q];
        if (row.minimum > row.maximum) continue;
        // Besides the limits, the spread between the slowest and fastest checkpoint may not pass 5
        // percent of the expected rate, 12,500,000 for an expected 250,000,000. A queue can thus
        // stay within its limits and still fail for being unsteady.
        if (row.minimum < row.expected_minimum || row.maximum > row.expected_maximum ||
            row.maximum - row.minimum > row.expected * 5 / 100) {
            pass = 0;
        }
    }
    return pass;
}

// Runs one round for each starting queue s. Queues from s up are filled with the transmitter off,
// then all are kept fed; queue s should take the line while the later ones hardly move. The engine
// must have loaded the frames and turned the transmitter off beforehand.
VEK_STATUS _DaktQ401QavPriorityTest(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekMaskedDebugPrint(kMaskTest, "Entering _DaktQ401QavPriorityTest function .....\n");
    uint32_t queues = VekGetTxQueueCount(handle);
    if (queues > kBenchmarkRows) queues = kBenchmarkRows;
    bool passed = true;
    VEK_STATUS refused = VEK_SUCCESS;
    uint64_t frames = 0;
    for (uint32_t s = 0; s < queues && passed && refused == VEK_SUCCESS && !StopSet(stop); ++s) {
        uint32_t sent[kBenchmarkRows] = {};
        uint32_t refills[kBenchmarkRows] = {};
        uint32_t total = 0;
        for (uint32_t q = 0; q < queues; ++q) {
            Write(handle, kQueueCounter + 0x100 * q, 0);
            if (q < s || refused != VEK_SUCCESS) continue;
            // Asks for as many frames as the queue will take; the call hands back how many it
            // took, which is what the sums below add up.
            uint32_t count = 0xFFFFFFFFu;
            refused = VekTransmitPackets(handle, q, nullptr, 0, kQavFrameBytes, &count);
            if (refused == VEK_SUCCESS) {
                sent[q] += count;
                total += count;
            } else {
                NoteRefusedTransmit(q, refused, frames);
            }
        }
        if (refused != VEK_SUCCESS) break;
        // Only now, with all competing queues full, may frames leave; started earlier, a later
        // queue could send while queue s was still empty.
        Write(handle, kTransmitControl, Read(handle, kTransmitControl) | kTransmitEnable);
        // The scan waits a little when no queue has room, and gives up when
        // none frees for a long while: a transmitter that stopped would
        // otherwise hold the test for ever. An operator's stop ends it too,
        // and a transmit the adapter refuses ends the test with its status.
        uint32_t idle = 0;
        while (total <= 10000 && idle < kFullWaitsAllowed && refused == VEK_SUCCESS && !StopSet(stop)) {
            bool refilled = false;
            for (uint32_t q = s; q < queues; ++q) {
                uint32_t count = 0xFFFFFFFFu;
                refused = VekTransmitPackets(handle, q, nullptr, 0, kQavFrameBytes, &count);
                if (refused != VEK_SUCCESS) {
                    NoteRefusedTransmit(q, refused, frames + total);
                    break;
                }
                if (count == 0) continue;
                sent[q] += count;
                total += count;
                // Counts the scans in which a queue took more frames, not the frames themselves:
                // each one shows that the queue had sent something since it was last full.
                ++refills[q];
                refilled = true;
            }
            idle = refilled ? 0 : idle + 1;
            // With 1000 idle scans allowed, these waits add up to at least 20 ms before the round
            // gives up, short of the frames it needs.
            if (!refilled) VekDelayMicroseconds(20);
        }
        frames += total;
        Write(handle, kTransmitControl, Read(handle, kTransmitControl) & ~kTransmitEnable);
        VekMaskedDebugPrint(kMaskResult, "Test Queues [%d-%d] [packet sent, HW counters]\n", s, queues);
        for (uint32_t q = 0; q < queues; ++q) {
            VekMaskedDebugPrint(kMaskResult, "\tQueue %d:\t%d\t%d\n", q, sent[q],
                                Read(handle, kQueueCounter + 0x100 * q));
        }
        // A round that stopped at or below 10000 frames, whether stalled or stopped by the
        // operator, fails even if the order was right.
        if (sent[s] == 0 || total <= 10000) passed = false;
        for (uint32_t q = s + 1; q < queues; ++q) {
            // One refill of a later queue is tolerated; a second shows that it went on getting the
            // line while queue s was kept fed.
            if (refills[q] > 1) passed = false;
        }
        // Gives the frames still queued 100 ms to leave, then turns the transmitter off again, so
        // that the next round fills its queues in the same state as the first.
        Write(handle, kTransmitControl, Read(handle, kTransmitControl) | kTransmitEnable);
        VekDelayMilliseconds(100);
        Write(handle, kTransmitControl, Read(handle, kTransmitControl) & ~kTransmitEnable);
    }
    VEK_STATUS result = refused;
    // A refused transmit keeps its own status; a wrong order or an operator's stop ends as the
    // priority failure.
    if (result == VEK_SUCCESS && (!passed || StopSet(stop))) {
        VekMaskedDebugPrint(kMaskResult, "QAV Priority Test FAILED");
        result = PriorityFailure();
    }
    VekFreeTransmitResources(handle);
    _DaktStartAdapterForTest(node, nullptr, nullptr, 0);
    return result;
}

// The dispatcher hands the test's stop flag over as the pointer argument.
VEK_STATUS _DaktQ401QavTestsEngine(DAKT_ADAPTER_NODE* node, uint32_t kind, uint32_t, void* pointer) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    DAKT_STOP* stop = static_cast<DAKT_STOP*>(pointer);
    const uint32_t mac = VekGetMacType(handle);
    VekMaskedDebugPrint(kMaskTest, "Entering _DaktQ401QavTestsEngine function .....\n");
    const uint32_t queue_count = VekGetTxQueueCount(handle);
    DAKT_QAV_CONFIGURATION config;
    std::memset(&config, 0, sizeof(config));
    // At least one entry is allocated even when the adapter reports no queue, because the
    // configuration fills entry 0 for kinds 51, 52 and 54 without looking at the count.
    config.Queues = static_cast<DAKT_QAV_QUEUE_CONFIGURATION*>(_VekAllocateMemory(
        sizeof(DAKT_QAV_QUEUE_CONFIGURATION) * (queue_count == 0 ? 1 : queue_count), "daktfamily_hapt_qav", __LINE__));
    uint8_t* frame = nullptr;
    uint32_t underruns = 0;
    // A kind the engine does not know has no failure code of its own.
    VEK_STATUS result = kind >= 51 && kind <= 54 ? KindFailure(kind) : VEK_INVALID_PARAMETER;
    VEK_LINK_SETTINGS link;
    if (config.Queues != nullptr && _DaktConfigureQavTest(node, kind, &link, &config) == 0) {
        frame = static_cast<uint8_t*>(_VekAllocateMemory(config.MaxPacketSize, "daktfamily_hapt_qav", __LINE__));
    }
    if (frame != nullptr) {
        // The transmitter stays off while the queues fill, so that the measurement starts from
        // full queues.
        Write(handle, kTransmitControl, Read(handle, kTransmitControl) & ~kTransmitEnable);
        std::memset(frame, 0, config.MaxPacketSize);
        DaktBuildPacketFromFormat(node, nullptr, 2, 0, kQavFrameBytes, nullptr, 0, frame);
        for (uint32_t q = 0; q < config.QueueCount; ++q) {
            if (config.Queues[q].Enabled != 1) continue;
            uint32_t count = 0xFFFFFFFFu;
            // The frame is loaded here once; the later transmits pass a null pointer for it and
            // depend on this step.
            VekLoadPackets(handle, q, frame, kQavFrameBytes, kQavFrameBytes, &count);
        }
        if (kind == 53) {
            result = _DaktQ401QavPriorityTest(node, stop);
        } else {
            // The launch time runs 50 ms ahead within the timer's second:
            // the Q406 counts it in nanoseconds (30 bits), the Q401 in
            // units of 32 ns (25 bits).
            uint64_t launch = (SystemNs(handle) + 50'000'000) % kSecond;
            const bool nanoseconds = mac == kQ406;
            // Both steps are one millisecond, as 31,250 x 32 ns = 1,000,000 ns, and both wraps are
            // one second. The Q401's wrap of 31,250,000 stays below 2 to the 25th, so the mask
            // further down loses nothing.
            const uint64_t step = nanoseconds ? 1'000'000 : 31'250;
            const uint64_t wrap = nanoseconds ? kSecond : 31'250'000;
            if (!nanoseconds) launch >>= 5;
            uint32_t launch_descriptor[4] = {0, 0, kLaunchWord, 0};
            launch_descriptor[2] = (launch_descriptor[2] & kLaunchWordMask) | kLaunchWord;
            const bool timed = config.FetchTimerEnabled == 1 || config.LaunchTimerEnabled == 1;
            uint32_t checkpoint = 0;
            uint64_t packets = 0;
            uint64_t interval = kFirstInterval;
            uint32_t full_waits = 0;
            const uint64_t started = SystemNs(handle);
            bool passed = false;
            VEK_STATUS refused = VEK_SUCCESS;
            // Every pass reads the stop flag first. A transmit the adapter
            // refuses ends the test with its status: going on to the next
            // pass would ask again for ever (an adapter opened for its NVM
            // alone refuses every one). One it takes without sending a
            // frame is a full queue, which the waits below bound.
            while (!StopSet(stop)) {
                // Checkpoints 1 to 9 are measured; passing the ninth makes the number 10 and ends
                // the test as passed.
                if (checkpoint >= kCheckpoints) {
                    passed = true;
                    break;
                }
                const uint32_t queue = _DaktQ401QavPickQueue(node, kind, checkpoint, &underruns);
                uint32_t count = 0;
                if (queue != 255) {
                    if (timed) {
                        launch_descriptor[1] =
                            nanoseconds ? (checkpoint == 0 ? 0u : static_cast<uint32_t>(launch & 0x3FFFFFFF))
                                        : static_cast<uint32_t>(launch & 0x1FFFFFF);
                        uint32_t status = 0;
                        VekTransmitDataAndDescriptorOnQueue(handle, queue, nullptr, 0, &status, launch_descriptor);
                        launch = (launch + step) % wrap;
                    }
                    // One frame at a time makes the packet count rise by one, so the comparison
                    // with 1000 and the modulo test below cannot step over their mark.
                    count = 1;
                    refused = VekTransmitPackets(handle, queue, nullptr, 0, kQavFrameBytes, &count);
                    if (refused != VEK_SUCCESS) {
                        NoteRefusedTransmit(queue, refused, packets);
                        break;
                    }
                }
                if (count == 0) {
                    // The first full queue ends the filling phase: the transmitter goes on, the
                    // benchmark clears its counters and takes its start time, and measuring begins
                    // at checkpoint 1.
                    if (checkpoint == 0) {
                        Write(handle, kTransmitControl, Read(handle, kTransmitControl) | kTransmitEnable);
                        _DaktQ401QavBenchmark(node, kind, 0);
                        checkpoint = 1;
                        continue;
                    }
                    if (++full_waits >= kFullWaitsAllowed) break;
                    // Kind 54 sends a frame each millisecond, so 7 ms frees several places at
                    // once. The 1000 waits allowed come to about 7 seconds there and 20 ms for the
                    // other kinds.
                    VekDelayMicroseconds(kind == 54 ? 7000 : 20);
                    continue;
                }
                full_waits = 0;
                packets += count;
                if (checkpoint == 0) continue;
                if (packets == kFirstInterval) {
                    // Packets per half second; a clock that did not move keeps the first interval.
                    const uint64_t elapsed = SystemNs(handle) - started;
                    // This is packets x 0.5 s / elapsed in whole numbers. At 1000 frames in 32.768
                    // ms it gives 15258; at 1000 frames in one second it gives 500, and the
                    // checkpoint test just below then succeeds at once.
                    if (elapsed != 0) interval = packets * 5'000'000'000ull / (10 * elapsed);
                    // Runs slower than 1000 frames in 500 seconds round down to 0, which would
                    // make the modulo below divide by zero.
                    if (interval == 0) interval = 1;
                    VekMaskedDebugPrint(kMaskTest, "\nTraffic parameters checked each %d packets.\n",
                                        static_cast<int>(interval));
                }
                if (packets % interval == 0) {
                    if (_DaktQ401QavBenchmark(node, kind, checkpoint) == 0) break;
                    ++checkpoint;
                }
            }
            // A refused transmit is reported with the adapter's own status; a failed checkpoint,
            // too many full waits and an operator's stop all end as the kind's failure.
            result = passed ? VEK_SUCCESS : refused != VEK_SUCCESS ? refused : KindFailure(kind);
        }
    }
    // Underruns are only reported; they do not change the result.
    VekMaskedDebugPrint(kMaskResult, "\nUnderruns detected:\t%d\n", underruns);
    if (frame != nullptr) _VekFreeMemory(frame, "daktfamily_hapt_qav", __LINE__);
    if (config.Queues != nullptr) _VekFreeMemory(config.Queues, "daktfamily_hapt_qav", __LINE__);
    // Comes after the priority test has restarted the adapter, so that the saved values are the
    // last ones written to these registers.
    _DaktQ401QavSaveRestoreRegisters(node, 1);
    return result;
}

}  // extern "C"
