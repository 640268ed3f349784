// The diagnostics library: the sorted list of adapter nodes, node lifecycle,
// the 107 test-function slots that family matchers fill, and the dispatcher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "vek_adapter.h"
#include "vek_base.h"
#include "vek_os.h"
#include "vek_pci.h"
#include "vek_settings.h"

struct DAKT_ADAPTER_NODE;
struct DAKT_TXRX_PARAMETERS;
struct DAKT_PACKET_TEMPLATE;
struct DAKT_SCRIPT_LINE;
struct DAKT_THREAD_RECORD;
struct DAKT_MSI_VECTOR_ENTRY;
struct DAKT_TIMESYNC_PARAMETERS;
struct DAKT_BASIC_HW_STATS;

typedef uint32_t DAKT_TEST_ID;
typedef uint32_t DAKT_ADAPTER_LIST_TYPE;
typedef int32_t DAKT_STOP;  // an operator sets it to 1 to end a test

// A cable test's verdict: the cable's fault and, per pair, its fault and the
// distance to it in metres. Fault codes: 0 none, 1 short, 2 open, 3 test
// error, 4 impedance mismatch.
struct DAKT_CABLE_PAIR {
    uint32_t Status;
    uint32_t Distance;
};
struct DAKT_CABLE_QUALITY {
    uint32_t FaultType;
    uint32_t FaultDistance;
    uint32_t FaultyPairCount;
    DAKT_CABLE_PAIR Pair[4];
};
static_assert(sizeof(DAKT_CABLE_QUALITY) == 44, "eleven 32-bit words");
// The quality code beside it: 9 good, 0 open, short or not judged, 3-6 seven
// minus the number of pairs with a lesser fault.
#define DAKT_CABLE_QUALITY_GOOD 9u

#define DAKT_LIST_ALL_DEVICES 1u
#define DAKT_LIST_NETWORK_DEVICES 2u
#define DAKT_LIST_SUPPORTED_DEVICES 3u
#define DAKT_LIST_SPECIAL_DEVICES 10u

#define DAKT_TEST_SLOT_COUNT 107
#define DAKT_STATISTICS_COUNT 29
#define DAKT_CAPTURE_SIZE 16384

// The test-function slots in their declared order: name, result, arguments
// after the node. Slots whose arguments only their family implementations
// and engines fix take pointer-sized values.
#define DAKT_VALUE uintptr_t
#define DAKT_TEST_SLOTS(X)                                                                                     \
    X(Loopback, (DAKT_TXRX_PARAMETERS*, VEK_LINK_SETTINGS*, uint16_t, void*, DAKT_STOP*))                    \
    X(TransmitAndReceiveSamePacket, (DAKT_TXRX_PARAMETERS*, uint8_t*, uint16_t, void*, DAKT_STOP*))           \
    X(TransmitSamePacket, (DAKT_TXRX_PARAMETERS*, uint8_t*, uint16_t, void*, DAKT_STOP*))                     \
    X(BlastTransmit, (DAKT_TXRX_PARAMETERS*, uint8_t*, DAKT_STOP*))                                           \
    X(SetupExternalLoopback, (uint32_t, DAKT_TXRX_PARAMETERS*))                                               \
    X(UpdateTxStats, (DAKT_TXRX_PARAMETERS*))                                                                 \
    X(AllocateHwStats, ())                                                                                    \
    X(GetDefaultLinkSettings, (VEK_LINK_SETTINGS*))                                                           \
    X(GetIeeeStats, (void*))                                                                                  \
    X(ReservedHook, (uint32_t, uint8_t))                                                                      \
    X(ReceiveAndCheckIpv4Checksum, (DAKT_TXRX_PARAMETERS*, DAKT_VALUE, uint8_t*))                            \
    X(AdapterSpecificInit, (uint32_t))                                                                        \
    X(TestIovMailbox, (DAKT_ADAPTER_NODE*, int32_t*))                                                        \
    X(ValidateSctpTxRxOffload,                                                                                \
      (uint32_t, DAKT_VALUE, uint32_t, DAKT_VALUE, uint32_t, uint8_t*, uint8_t))                               \
    X(ConfigureTupleFiltersForTest, (DAKT_VALUE, DAKT_VALUE))                                                 \
    X(SetupQuplexForTest, (void*, void*, void*, void*, uint8_t))                                              \
    X(TestLoopback, (DAKT_TXRX_PARAMETERS*, VEK_LINK_SETTINGS*, uint16_t, void*, DAKT_STOP*, uint32_t))       \
    X(TestPhyLoopback, (DAKT_TXRX_PARAMETERS*, VEK_LINK_SETTINGS*, uint16_t, void*, DAKT_STOP*))             \
    X(TestPcsPhyLoopback, (DAKT_TXRX_PARAMETERS*, VEK_LINK_SETTINGS*, uint16_t, void*, DAKT_STOP*))          \
    X(TestMacLoopback, (DAKT_TXRX_PARAMETERS*, VEK_LINK_SETTINGS*, uint16_t, void*, DAKT_STOP*))             \
    X(TestVsiLoopback, (DAKT_TXRX_PARAMETERS*, VEK_LINK_SETTINGS*, uint16_t, void*, DAKT_STOP*))             \
    X(TestTcvrLoopback, (DAKT_TXRX_PARAMETERS*, VEK_LINK_SETTINGS*, uint16_t, void*, DAKT_STOP*))            \
    X(TestAdapterRegisters, (uint32_t*, DAKT_STOP*))                                                          \
    X(TestAdapterInterrupt, ())                                                                               \
    X(TestFifo, (DAKT_STOP*))                                                                                 \
    X(TestForLink, (DAKT_STOP*))                                                                              \
    X(TestTransmit, (DAKT_TXRX_PARAMETERS*, VEK_LINK_SETTINGS*, uint8_t*, uint16_t, void*, DAKT_STOP*))      \
    X(TestBlastTransmit, (DAKT_TXRX_PARAMETERS*, DAKT_VALUE, DAKT_VALUE, void*, DAKT_STOP*))                 \
    X(TestReceive, (DAKT_TXRX_PARAMETERS*, VEK_LINK_SETTINGS*, uint16_t, void*, DAKT_STOP*))                 \
    X(PerformBerTransmit, (VEK_LINK_SETTINGS*, DAKT_TXRX_PARAMETERS*, uint32_t*))                            \
    X(PerformBerReceive, (VEK_LINK_SETTINGS*, DAKT_TXRX_PARAMETERS*, uint32_t*))                             \
    X(TestTransmitAndReceive,                                                                                 \
      (DAKT_TXRX_PARAMETERS*, VEK_LINK_SETTINGS*, uint8_t*, uint16_t, void*, DAKT_STOP*))                    \
    X(TestSender, (uint32_t, VEK_LINK_SETTINGS*, uint16_t, void*, DAKT_STOP*))                               \
    X(TestResponder, (DAKT_TXRX_PARAMETERS*, VEK_LINK_SETTINGS*, DAKT_STOP*))                                 \
    X(TestEeprom, ())                                                                                         \
    X(TestTimesyncMasterMode, (DAKT_TIMESYNC_PARAMETERS*, DAKT_STOP*))                                        \
    X(TestTimesyncSlaveMode, (DAKT_TIMESYNC_PARAMETERS*, DAKT_STOP*))                                         \
    X(TestTransmitAndReceiveLockStep, (DAKT_TXRX_PARAMETERS*, uint8_t*, uint16_t, void*, DAKT_STOP*))        \
    X(TestTransmitAndReceiveIncPayload, (DAKT_TXRX_PARAMETERS*, void*, DAKT_STOP*))                           \
    X(TestIpSecurity, (void*, DAKT_STOP*))                                                                    \
    X(TestForModem, ())                                                                                       \
    X(IsDesSupported, (uint32_t))                                                                             \
    X(GetCableQuality, (uint32_t*, DAKT_CABLE_QUALITY*))                                                                   \
    X(TestFirmwareInterface, ())                                                                              \
    X(TestRmx, ())                                                                                            \
    X(GetRmxStatus, (int32_t*, int32_t*, int32_t*))                                                          \
    X(PreconfiguredLoopbackTest, (uint32_t, DAKT_STOP*))                                                      \
    X(PreconfiguredExtendedLoopbackTest, (uint32_t, DAKT_STOP*))                                              \
    X(TestCircuitBreakerFilter, ())                                                                           \
    X(TestTxChecksumOffload, (DAKT_TXRX_PARAMETERS*, void*, DAKT_STOP*))                                      \
    X(TestVlan, (DAKT_TXRX_PARAMETERS*, void*, DAKT_STOP*))                                                   \
    X(TestPortVlan, (DAKT_TXRX_PARAMETERS*, uint32_t, DAKT_STOP*))                                            \
    X(TestQuplexSupportInHw, (DAKT_TXRX_PARAMETERS*, void*, DAKT_STOP*))                                      \
    X(TestDceArbiters, (DAKT_TXRX_PARAMETERS*, void*, DAKT_STOP*))                                            \
    X(TestMultipleRxQueues, (DAKT_TXRX_PARAMETERS*, void*, DAKT_STOP*))                                       \
    X(TestRxChecksumOffload, (DAKT_TXRX_PARAMETERS*, void*, DAKT_STOP*))                                      \
    X(TestNfsPacketIdentification, (DAKT_TXRX_PARAMETERS*, void*, DAKT_STOP*))                                \
    X(TestPhyPowerDown, ())                                                                                   \
    X(TestLinkDisconnect, (uint8_t))                                                                          \
    X(TestMacSecOffload, (DAKT_TXRX_PARAMETERS*, void*, DAKT_STOP*))                                          \
    X(TestIpSecOffload, (DAKT_TXRX_PARAMETERS*, void*, DAKT_STOP*))                                           \
    X(TestIpSecWithTsoOffload, (DAKT_TXRX_PARAMETERS*, void*, DAKT_STOP*))                                    \
    X(ReservedSlot, ())                                                                                       \
    X(TestBcnRx, (DAKT_TXRX_PARAMETERS*, uint32_t, DAKT_STOP*))                                               \
    X(TestBcnTx, (DAKT_TXRX_PARAMETERS*, void*, DAKT_STOP*))                                                  \
    X(TestIov, (DAKT_STOP*))                                                                                  \
    X(TestTimeSyncSupportinHw, (DAKT_TXRX_PARAMETERS*, void*, DAKT_STOP*))                                    \
    X(TestWakeUpFilters, (DAKT_TXRX_PARAMETERS*, uint32_t, DAKT_STOP*))                                       \
    X(TestSctpTxCrcOffload, (DAKT_TXRX_PARAMETERS*, void*, DAKT_STOP*))                                       \
    X(TestSctpRxCrcOffload, (DAKT_TXRX_PARAMETERS*, void*, DAKT_STOP*))                                       \
    X(TestRxFilters, (DAKT_STOP*))                                                                            \
    X(TestRscOffload, (DAKT_TXRX_PARAMETERS*, VEK_LINK_SETTINGS*, DAKT_STOP*))                                \
    X(TestFcoeTxCrcOffload, (DAKT_TXRX_PARAMETERS*, void*, DAKT_STOP*))                                       \
    X(TestFlashSecurity, ())                                                                                  \
    X(VerifyNvmAutoload, (DAKT_STOP*))                                                                        \
    X(CalculateCurrentWireSpeed, ())                                                                          \
    X(GetTotalBytesTransmitted, (uint64_t*))                                                                  \
    X(GetTotalBytesReceived, (uint64_t*))                                                                     \
    X(GetSupportedTests, (uint32_t*, DAKT_TEST_ID*))                                                          \
    X(ExternalLoopbackTest, (void*, char*, DAKT_STOP*))                                                       \
    X(TdrTest, (char*, DAKT_STOP*))                                                                           \
    X(PollForValidLink, (DAKT_VALUE, DAKT_VALUE, DAKT_VALUE))                                                 \
    X(TestFanFailure, ())                                                                                     \
    X(TestTupleOffload, (DAKT_TXRX_PARAMETERS*, VEK_LINK_SETTINGS*, DAKT_STOP*))                              \
    X(TestRssOffload, (DAKT_TXRX_PARAMETERS*, void*, DAKT_STOP*))                                             \
    X(TestFcoeTxRxFeatures, (DAKT_TXRX_PARAMETERS*, void*, DAKT_STOP*))                                       \
    X(TestAdapterMsiXInterrupts, ())                                                                          \
    X(TestTrafsortOffload, (DAKT_TXRX_PARAMETERS*, void*, DAKT_STOP*))                                        \
    X(TestNvgreFiltering, (DAKT_TXRX_PARAMETERS*, void*, DAKT_STOP*))                                         \
    X(TestNvgreOffload, (DAKT_TXRX_PARAMETERS*, void*, DAKT_STOP*))                                           \
    X(TestVxlanFiltering, (DAKT_TXRX_PARAMETERS*, void*, DAKT_STOP*))                                         \
    X(TestVxlanOffload, (DAKT_TXRX_PARAMETERS*, void*, DAKT_STOP*))                                           \
    X(TestMemoryShorts, (DAKT_STOP*))                                                                         \
    X(TestEcc, (DAKT_STOP*))                                                                                  \
    X(CheckHwAlarm, ())                                                                                       \
    X(TestOverheatingAlarms, ())                                                                              \
    X(TestEee, (void*, DAKT_STOP*))                                                                           \
    X(PreconfiguredPeBasicTest, ())                                                                           \
    X(PreconfiguredIwarpLoopbackTest, ())                                                                     \
    X(TestShadowRam, ())                                                                                      \
    X(TestDmac, ())                                                                                           \
    X(QavTestsEngine, (uint32_t, uint32_t, void*))                                                            \
    X(TestPushMode, (DAKT_STOP*))                                                                             \
    X(TestFlash, ())                                                                                          \
    X(ConfigureFiltersForTunneledPackets, (uint32_t, void*))                                                  \
    X(CleeanUpFiltersForTunneledPackets, (uint32_t, void*))                                                   \
    X(GetBasicHwStats, (DAKT_BASIC_HW_STATS*))

// Slot types: DAKT_FUNC_<name>, taking the node first.
#define DAKT_PREPEND_NODE(...) (DAKT_ADAPTER_NODE * __VA_OPT__(, ) __VA_ARGS__)
#define DAKT_UNPACK(...) __VA_ARGS__
#define DAKT_DECLARE_SLOT_TYPE(name, arguments) \
    typedef VEK_STATUS(*DAKT_FUNC_##name) DAKT_PREPEND_NODE arguments;
DAKT_TEST_SLOTS(DAKT_DECLARE_SLOT_TYPE)
#undef DAKT_DECLARE_SLOT_TYPE

struct DAKT_TXRX_STATISTICS {
    // The wire-speed meter (megabits are units of 2^20 bits).
    uint64_t TransmitBitsPerSecond;
    uint64_t ReceiveBitsPerSecond;
    uint64_t TransmitMegabitsPerSecond;
    uint64_t ReceiveMegabitsPerSecond;
    uint64_t TotalMegabitsPerSecond;
    uint64_t CurrentTimeStamp;
    uint64_t PreviousTimeStamp;
    uint64_t TotalBytesTransmitted;
    uint64_t TotalBytesReceived;
    uint64_t PreviousBytesTransmitted;
    uint64_t PreviousBytesReceived;  // 11th
    uint64_t Counter[5];             // 12th to 16th
    uint64_t PacketsReceived;          // 17th
    uint64_t PacketsFailedValidation;  // 18th
    uint64_t PacketsPassedValidation;  // 19th
    uint64_t PacketsSent;              // 20th
    uint64_t TransmitFailures;         // 21st: echoes the responder could not send
    uint64_t ReceiveFailures;          // 22nd: receives that failed in the responder
    uint64_t ResponderCounter;         // 23rd
    uint64_t DataCompareFailures;      // 24th
    uint64_t DataCompareSuccesses;     // 25th
    uint64_t CrcFailures;              // 26th
    uint64_t CrcSuccesses;             // 27th
    uint64_t Unused[2];                // 28th, 29th
};
static_assert(sizeof(DAKT_TXRX_STATISTICS) == DAKT_STATISTICS_COUNT * 8, "29 counters");

struct DAKT_RX_QUEUE_COUNTER {
    uint64_t PacketsReceived;
    uint8_t InUse;
};

struct DAKT_MSI_TEST_RESOURCES {
    uint32_t MsiXVectorCount;
    DAKT_MSI_VECTOR_ENTRY* MsiXVectorTable;
    void* MsiXMessagePage;
    uint64_t MsiXTableAddress;
    uint32_t MsiXTableOffset;
    uint32_t MsiXCapabilityOffset;
    void* MsiMessagePage;
    uint64_t MsiMessageAddress;
    uint32_t MsiCapabilityOffset;
};

// The node's corrupted-packet store: after a failed data compare it holds
// both frames (zero past the compare size), the offset of the first
// mismatching byte found and the compare size, until the next compare.
struct DAKT_FAILED_COMPARE {
    uint8_t Captured;  // 1 after a failed compare, 0 after a passed one
    uint8_t ReceivedFrame[DAKT_CAPTURE_SIZE];
    uint8_t ExpectedFrame[DAKT_CAPTURE_SIZE];
    uint32_t FirstDifference;
    uint32_t ComparedLength;
};

typedef void (*DAKT_TXRX_CALLBACK)(void* context);

struct DAKT_ADAPTER_NODE {
    VEK_ADAPTER_HANDLE AdapterHandle;
    uint8_t StationAddress[6];
#define DAKT_DECLARE_SLOT(name, arguments) DAKT_FUNC_##name DaktFunc##name;
    DAKT_TEST_SLOTS(DAKT_DECLARE_SLOT)
#undef DAKT_DECLARE_SLOT
    DAKT_TXRX_STATISTICS Statistics;
    VEK_DEVICE_LOCATION Location;
    uint8_t ConfigSpace[256];
    VEK_DEVICE DeviceInformation;  // follows ConfigSpace directly
    void* HwStats;
    DAKT_SCRIPT_LINE* RegisterScript;
    uint32_t InitFlags;
    uint32_t TxRxCallbackInterval;
    DAKT_TXRX_CALLBACK TxRxCallback;
    uint64_t TxRxCallbackLastRun;
    void* TxRxCallbackContext;
    uint32_t TestState;
    DAKT_FAILED_COMPARE FailedCompare;
    DAKT_MSI_TEST_RESOURCES MsiTestResources;
    uint8_t TestLinkState[36];
    uint8_t RandomPool[256];
    DAKT_PACKET_TEMPLATE* PacketTemplate;
    DAKT_THREAD_RECORD* ThreadTable;  // one record per thread of a threaded test, else NULL
    uint32_t ThreadCount;             // the records ThreadTable holds
    DAKT_RX_QUEUE_COUNTER* RxQueueCounters;
    uint32_t DefaultLoopbackMode;
    DAKT_ADAPTER_NODE* Next;
};

// One entry of the caller's adapter filter; 0xFFFF in a field matches anything.
struct DAKT_USER_ADAPTER_FILTER {
    uint16_t VendorId;
    uint16_t DeviceId;
    uint16_t SubsystemVendorId;
    uint16_t SubsystemId;
};

struct DAKT_TEST_NAME {
    DAKT_TEST_ID Id;
    const char* Name;
};

typedef void (*DAKT_PROGRESS_CALLBACK)(void* context);

extern "C" {

extern const DAKT_TEST_NAME DaktTestNameString[];
extern DAKT_USER_ADAPTER_FILTER* Global_UserAdapterFilter;
extern uint32_t Global_UserAdapterFilterSize;

// List and nodes.
VEK_STATUS DaktGenerateAdapterList(DAKT_ADAPTER_LIST_TYPE list_type, uint8_t initialize, DAKT_ADAPTER_NODE** list);
void _DaktScanAdapters(DAKT_ADAPTER_LIST_TYPE list_type, uint8_t initialize, DAKT_ADAPTER_NODE** list);
// The nodes of the scanned `locations` the list type and the user's filter
// admit, appended to *list in the order given.
void _DaktAddScannedAdapters(DAKT_ADAPTER_LIST_TYPE list_type, uint8_t initialize,
                             const VEK_DEVICE_LOCATION* locations, uint32_t count, DAKT_ADAPTER_NODE** list);
void _DaktSortAdapterList(DAKT_ADAPTER_NODE** list, int (*compare)(DAKT_ADAPTER_NODE*, DAKT_ADAPTER_NODE*));
int _DaktComparePciSbdf(DAKT_ADAPTER_NODE* a, DAKT_ADAPTER_NODE* b);
VEK_STATUS DaktSetUserAdapterFilter(DAKT_USER_ADAPTER_FILTER* filter, uint32_t count);
VEK_STATUS DaktClearUserAdapterFilter();
uint32_t DaktGetAdapterCount(DAKT_ADAPTER_NODE* list);
DAKT_ADAPTER_NODE* DaktGetAdapterNode(DAKT_ADAPTER_NODE* list, uint32_t index);
DAKT_ADAPTER_NODE* DaktAddAdapterByDevice(DAKT_ADAPTER_NODE** list, VEK_DEVICE_LOCATION location, VEK_DEVICE* device,
                                          uint8_t initialize, uint32_t init_flags);
DAKT_ADAPTER_NODE* DaktAddAdapterByConfigSpace(DAKT_ADAPTER_NODE** list, VEK_DEVICE_LOCATION location,
                                               uint8_t* config_space, uint8_t initialize, uint32_t init_flags);
void _DaktScanVfAdapters(VEK_ADAPTER_HANDLE handle, DAKT_ADAPTER_NODE** list);
VEK_STATUS DaktGenerateVfAdapterList(VEK_ADAPTER_HANDLE handle, DAKT_ADAPTER_NODE** list);
DAKT_ADAPTER_NODE* DaktInitializeVfAdapterList(DAKT_ADAPTER_NODE* node, uint32_t maximum);
VEK_STATUS DaktInitializeAdapterEx(VEK_DEVICE_LOCATION location, void* device, uint8_t initialize,
                                   uint32_t init_flags, DAKT_ADAPTER_NODE* node);
VEK_STATUS DaktInitializeAdapter(uint32_t init_flags, DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktPrepareAdapterNode(VEK_DEVICE_LOCATION location, DAKT_ADAPTER_NODE* node);
VEK_STATUS DaktReleaseAdapter(DAKT_ADAPTER_NODE* node);
void DaktFreeAdapterList(DAKT_ADAPTER_NODE** list);
DAKT_ADAPTER_NODE* _DaktAppendAdapterNode(DAKT_ADAPTER_NODE* node, DAKT_ADAPTER_NODE** list);
VEK_STATUS _DaktInitializeFunctionTable(VEK_DEVICE_LOCATION location, DAKT_ADAPTER_NODE* node);
void _DaktClearFunctionTable(DAKT_ADAPTER_NODE* node);

// Accessors.
VEK_ADAPTER_HANDLE DaktGetAdapterHandle(DAKT_ADAPTER_NODE* node);
uint8_t* DaktGetStationAddress(DAKT_ADAPTER_NODE* node);
uint32_t DaktGetTestState(DAKT_ADAPTER_NODE* node);
DAKT_FAILED_COMPARE* DaktGetFailedPacketCapture(DAKT_ADAPTER_NODE* node);
VEK_DEVICE_LOCATION* DaktGetAdapterLocation(DAKT_ADAPTER_NODE* node);
uint8_t* DaktGetAdapterDeviceInformation(DAKT_ADAPTER_NODE* node);
DAKT_TXRX_STATISTICS* DaktGetStatistics(DAKT_ADAPTER_NODE* node);
void* DaktGetHwStats(DAKT_ADAPTER_NODE* node);  // the buffer the AllocateHwStats slot made
uint32_t DaktGetInitFlags(DAKT_ADAPTER_NODE* node);
uint8_t* DaktGetLinkStateRecord(DAKT_ADAPTER_NODE* node);
// "Status not set" without node or buffer, "Not Implemented" for an empty slot.
VEK_STATUS DaktGetBasicHwStats(DAKT_ADAPTER_NODE* node, DAKT_BASIC_HW_STATS* stats);
// The first node of the list that holds the handle; NULL when none does.
DAKT_ADAPTER_NODE* DaktFindAdapterNodeByHandle(VEK_ADAPTER_HANDLE handle, DAKT_ADAPTER_NODE* list);

// Dispatch and callbacks.
VEK_STATUS DaktPerformDiagnosticTest(DAKT_ADAPTER_NODE* node, DAKT_PROGRESS_CALLBACK callback, uint32_t interval_ms,
                                     DAKT_TEST_ID test_id, DAKT_STOP* stop, void* record, char* text);
const char* DaktGetTestName(DAKT_TEST_ID test_id);
VEK_STATUS DaktRegisterTxRxCallback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_CALLBACK callback, uint32_t interval_ms,
                                    void* context);
VEK_STATUS DaktUnregisterTxRxCallback(DAKT_ADAPTER_NODE* node);
void _DaktDetermineAndRunTxRxCallback(DAKT_ADAPTER_NODE* node);

// What the list needs of the test frames, the generic tests and the family
// diagnostics until those land.
VEK_STATUS _DaktAllocatePacketTemplate(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktFreeRegisterScript(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktGetDefaultLinkSettings(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* settings);
void _DaktShuffleRandomPool(DAKT_ADAPTER_NODE* node, uint8_t reset);
VEK_STATUS _DaktHaptInitializeFunctionTable(VEK_DEVICE_LOCATION location, DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktFeskInitializeFunctionTable(VEK_DEVICE_LOCATION location, DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktBrelInitializeFunctionTable(VEK_DEVICE_LOCATION location, DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktVarnInitializeFunctionTable(VEK_DEVICE_LOCATION location, DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktQuibInitializeFunctionTable(VEK_DEVICE_LOCATION location, DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktToskInitializeFunctionTable(VEK_DEVICE_LOCATION location, DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktDrellInitializeFunctionTable(VEK_DEVICE_LOCATION location, DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktMerxInitializeFunctionTable(VEK_DEVICE_LOCATION location, DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktZaffInitializeFunctionTable(VEK_DEVICE_LOCATION location, DAKT_ADAPTER_NODE* node);

}  // extern "C"

// ---------------------------------------------------------------- family slot tables
// What the families' slot functions fill, what the slot tables choose and
// the names of the functions a node's slots hold.

// The basic counters of slot 109, in this order.
struct DAKT_BASIC_HW_STATS {
    uint64_t MissedPackets;
    uint64_t CrcErrors;
    uint64_t ReceiveErrors;
    uint64_t GoodPacketsReceived;
    uint64_t GoodPacketsTransmitted;
    uint64_t TotalPacketsReceived;
    uint64_t TotalPacketsTransmitted;
};
static_assert(sizeof(DAKT_BASIC_HW_STATS) == 56, "seven counters");

// The IEEE counters of slot 11; each family says which it writes.
struct DAKT_IEEE_STATS {
    uint64_t Counter[6];
};

// One row of a family's slot table: the slot (3 to 109), the function it
// names and whether that function is built (a row whose function is not
// built yet leaves its slot empty).
struct DAKT_SLOT_ROW {
    uint32_t Slot;
    const char* Function;
    uint8_t Built;
};

// What the gigabit table's conditions read of an adapter: the MAC code, the
// media (copper only when opened with init flags bit 31; the media is not
// asked otherwise), the shared code's PHY type, a Q401 without a flash part,
// and the time-sync offload capability.
struct DAKT_HAPT_TABLE_FACTS {
    uint32_t MacCode;
    uint8_t Copper;
    uint32_t PhyType;
    uint8_t NoFlashPart;
    uint8_t TimesyncOffload;
};

extern "C" {

// 1 when the node's slot (3 to 109) holds a function.
uint8_t DaktIsSlotFilled(DAKT_ADAPTER_NODE* node, uint32_t slot);
// The name of the function in the node's slot; NULL for an empty slot, a
// number outside 3 to 109, or a function no family table names.
const char* DaktGetSlotFunctionName(DAKT_ADAPTER_NODE* node, uint32_t slot);

// The gigabit family (module 0).
VEK_STATUS _DaktHaptFillFunctionTable(DAKT_ADAPTER_NODE* node);
void _DaktHaptReadTableFacts(DAKT_ADAPTER_NODE* node, DAKT_HAPT_TABLE_FACTS* facts);
// The function each slot's rows choose for the facts (index slot - 3), built
// or not; NULL where the slot stays empty.
void _DaktHaptChooseSlotFunctions(const DAKT_HAPT_TABLE_FACTS* facts, const char* names[DAKT_TEST_SLOT_COUNT]);
// The table's rows that name a function, in order; answers their count.
uint32_t _DaktHaptGetTableRows(DAKT_SLOT_ROW* rows, uint32_t capacity);
const char* _DaktHaptSlotFunctionName(DAKT_ADAPTER_NODE* node, uint32_t slot);
VEK_STATUS _DaktHaptAllocateHwStats(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktHaptAdapterSpecificInit(DAKT_ADAPTER_NODE* node, uint32_t init_flags);
VEK_STATUS _DaktHaptGetDefaultLinkSettings(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* settings);
VEK_STATUS _DaktHaptGetIeeeStats(DAKT_ADAPTER_NODE* node, void* record);
VEK_STATUS _DaktHaptGetBasicHwStats(DAKT_ADAPTER_NODE* node, DAKT_BASIC_HW_STATS* stats);
VEK_STATUS _DaktHaptUpdateTxStats(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters);
VEK_STATUS _DaktHaptGetTotalBytesTransmitted(DAKT_ADAPTER_NODE* node, uint64_t* bytes);
VEK_STATUS _DaktHaptGetTotalBytesReceived(DAKT_ADAPTER_NODE* node, uint64_t* bytes);
VEK_STATUS _DaktHaptGetSupportedTests(DAKT_ADAPTER_NODE* node, uint32_t* capacity, DAKT_TEST_ID* ids);
// The gigabit loopback engine and its mode wrappers (1 MAC, 2 PHY, 3 transceiver).
VEK_STATUS _DaktHaptLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                             VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop);
VEK_STATUS _DaktHaptTestLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                 VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop,
                                 uint32_t mode);
VEK_STATUS _DaktHaptTestMacLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                    VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop);
VEK_STATUS _DaktHaptTestPhyLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                    VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop);
VEK_STATUS _DaktHaptTestTransceiverLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                            VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data,
                                            DAKT_STOP* stop);
// The counts of an external loopback test: packets at 10 Mb/s, 100 Mb/s,
// 1, 2.5, 5, 10 and 40 Gb/s, in that order; 0 skips the speed. Each family
// reads the speeds it runs.
struct DAKT_EXTERNAL_LOOPBACK_COUNTS {
    uint32_t Packets[7];
};
// External loopback through a plug: the set-up at one speed (10, 100 or
// 1000 Mb/s), one speed's run and the test over the first three counts; a
// failure or an operator's stop appends its line to the message (80
// characters at most) when one is given.
VEK_STATUS _DaktHaptSetupExternalLoopback(DAKT_ADAPTER_NODE* node, uint32_t mbps, DAKT_TXRX_PARAMETERS* parameters);
VEK_STATUS _DaktHaptRunExternalLoopback(DAKT_ADAPTER_NODE* node, uint32_t mbps, uint32_t count, char* message,
                                        DAKT_STOP* stop);
VEK_STATUS _DaktHaptExternalLoopbackTest(DAKT_ADAPTER_NODE* node, void* record, char* message, DAKT_STOP* stop);
// The receive-side checks of the offload tests: the IPv4 checksum verdict
// of the next frame for this node (1 in `checksum_good`: no error), and the
// SCTP CRC verdicts (a transmit check while the offload mode is 0x200000,
// else the receive check of a good frame or, `bad_crc_pass` 1, a bad one).
VEK_STATUS _DaktHaptReceiveAndCheckIpv4Checksum(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, DAKT_VALUE,
                                                uint8_t* checksum_good);
VEK_STATUS _DaktHaptValidateSctpTxRxOffload(DAKT_ADAPTER_NODE* node, uint32_t packet_flags, DAKT_VALUE,
                                            uint32_t receive_status, DAKT_VALUE, uint32_t expected_checksum,
                                            uint8_t* frame, uint8_t bad_crc_pass);
// The five-tuple filters of the tuple-offload test, written into the
// caller's record (a VEK_TUPLE_FILTER_CONFIGURATION with its table
// allocated) and stored with the adapter.
VEK_STATUS _DaktHaptConfigureTupleFiltersForTest(DAKT_ADAPTER_NODE* node, DAKT_VALUE record, DAKT_VALUE);
// The PF sends 0xDEADBEEF through mailbox 0 and reads it back.
VEK_STATUS _DaktHaptTestIovMailbox(DAKT_ADAPTER_NODE* node, DAKT_ADAPTER_NODE* second, int32_t* result);
// The preconfigured loopback tests (PHY flag 1: PHY or transceiver loopback);
// the extended one runs its second pass with segmentation offload.
VEK_STATUS _DaktHaptPerformPreconfiguredLoopbackTest(DAKT_ADAPTER_NODE* node, uint32_t phy, uint8_t extended,
                                                     DAKT_STOP* stop);
VEK_STATUS _DaktHaptPreconfiguredLoopbackTest(DAKT_ADAPTER_NODE* node, uint32_t phy, DAKT_STOP* stop);
VEK_STATUS _DaktHaptPreconfiguredExtendedLoopbackTest(DAKT_ADAPTER_NODE* node, uint32_t phy, DAKT_STOP* stop);

// The QAV tests of the Q401 and Q406 (kinds 51 to 54): a transmit queue's
// shaper settings (20 bytes) and the test's global settings.
struct DAKT_QAV_QUEUE_CONFIGURATION {
    uint8_t Enabled;
    uint32_t TxBufferSize;       // 0 to 60
    uint8_t PrefetchThreshold;   // 0 to 16
    uint8_t MainPriority;        // 0 or 1
    uint8_t QavPriority;         // 0 to 3
    uint8_t SrMode;
    uint32_t IdleSlope;          // 0 to 61034
    uint32_t CreditMax;
};
static_assert(sizeof(DAKT_QAV_QUEUE_CONFIGURATION) == 20, "a QAV queue record is 20 bytes");
struct DAKT_QAV_CONFIGURATION {
    uint32_t MaxPacketSize;
    uint8_t QavModeActive;
    uint32_t FetchingPolicy;  // 0 round robin, 1 most empty first
    uint32_t LaunchPolicy;    // 0 strict priority, 1 stream reservation
    uint8_t FetchTimerEnabled;
    uint8_t LaunchTimerEnabled;
    DAKT_QAV_QUEUE_CONFIGURATION* Queues;
    uint8_t QueueCount;
};
VEK_STATUS _DaktQ401QavTestsEngine(DAKT_ADAPTER_NODE* node, uint32_t kind, uint32_t, void*);
uint32_t _DaktConfigureQavTest(DAKT_ADAPTER_NODE* node, uint32_t kind, VEK_LINK_SETTINGS* link,
                               DAKT_QAV_CONFIGURATION* config);
uint32_t _DaktSetQavConfigurationGlobalParameters(DAKT_ADAPTER_NODE* node, const DAKT_QAV_CONFIGURATION* config);
uint32_t _DaktSetQavConfigurationQueueParameters(DAKT_ADAPTER_NODE* node, uint32_t queue,
                                                 const DAKT_QAV_CONFIGURATION* config);
// A queue to send on (255: the chosen queue has no room), counting queues
// found nearly empty in `underruns`.
uint32_t _DaktQ401QavPickQueue(DAKT_ADAPTER_NODE* node, uint32_t kind, uint32_t checkpoint, uint32_t* underruns);
// 1 to go on, 0 when a queue's bandwidth left its band; checkpoint 0 calibrates.
uint32_t _DaktQ401QavBenchmark(DAKT_ADAPTER_NODE* node, uint32_t kind, uint32_t checkpoint);
VEK_STATUS _DaktQ401QavPriorityTest(DAKT_ADAPTER_NODE* node);
// 0 saves the registers the test changes, 1 puts them back.
void _DaktQ401QavSaveRestoreRegisters(DAKT_ADAPTER_NODE* node, uint8_t restore);

}  // extern "C"

// ---------------------------------------------------------------- transmit/receive tests
// The record that describes one transmit/receive test, the records that extend
// it, the entries that take it and the engines they hand over to.

// The caller's transmit descriptors: the transmit engine sends the context
// image first (when any byte is set) and the frame with the data image, when
// UseCustomDescriptors is 1.
struct DAKT_TRANSMIT_DESCRIPTOR {
    uint8_t CustomDataDescriptor[16];
    uint8_t CustomContextDescriptor[16];
    uint8_t UseCustomDescriptors;
    uint8_t Reserved[3];
};
static_assert(sizeof(DAKT_TRANSMIT_DESCRIPTOR) == 36, "the transmit descriptor field is 36 bytes");

// Flags are bytes that count as set only when they hold 1. No pointers: the
// record is copied and passed by value, and has one size in every build.
struct DAKT_TXRX_PARAMETERS {
    uint64_t PacketCountLimit;
    uint64_t PacketsToSend;
    uint64_t PacketsToReceive;
    DAKT_TRANSMIT_DESCRIPTOR TransmitDescriptor;
    uint32_t PacketSize;
    uint32_t MinRandomPacketSize;
    uint32_t MaxRandomPacketSize;
    uint32_t HwStatErrorThreshold;
    uint32_t PacketPacingMicrosecondValue;
    uint32_t TxQueueNumber;
    uint32_t RxQueueNumber;
    uint32_t TxFifoCfg;
    uint32_t RxFifoCfg;
    uint8_t ExpectedSourceAddress[6];
    uint32_t NumberOfDestinationAddresses;
    uint32_t DiagTestMaxMissingPackets;
    uint32_t EnableOffloads;
    uint32_t PacketFormat;  // 0xFF, packet type, 16-bit payload pattern
    uint8_t CustomProtocolInfo[80];  // the frame builder's values; its last byte keeps the template's own
    uint32_t PacketVerifyPercentage;
    uint32_t BytesPerTransmit;
    uint32_t Threads;
    uint32_t TestComplexity;
    uint8_t ClearStatsCounts;
    uint8_t StopOnDescWbError;
    uint8_t IgnoreLinkStatus;
    uint8_t UseDaktHardwareStats;
    uint8_t ContinueAfterVerifyError;
    uint8_t ConfirmEveryTransmit;
    uint8_t DontResetAdapter;
    uint8_t DontStartAdapter;
    uint8_t ContinueOnMissingPacket;
    uint8_t AcceptBroadcastPackets;
    uint8_t CalculatePacketDataCrc;
    uint8_t GenerateRandomPacketData;
    uint8_t GenerateRandomPayloadData;
    uint8_t GenerateRandomPacketSize;
    uint8_t GenerateRandomPayloadSize;
    uint8_t SmartEchoDisabled;
    uint8_t TxPacketPacingDisabled;
    uint8_t StopOnHwStatError;
    uint8_t VlanStrippingEnabled;
    uint8_t VlanFilteringEnabled;
    uint8_t AddFabricTag;
    uint8_t EnableCustomProtocolInfo;
    uint8_t VerifyHwGeneratedCrc;
    uint8_t VerifyPacketDataCrc;
    uint8_t VerifyReceiveData;
    uint8_t RestrictToExpectedSource;
    uint8_t EnableThreadedTxrx;
    uint8_t DropBadPackets;
    uint8_t LineLoopback;
    uint8_t DisableK1;
};
static_assert(sizeof(DAKT_TXRX_PARAMETERS) == 248, "the parameter record is 248 bytes in every build");
static_assert(offsetof(DAKT_TXRX_PARAMETERS, TransmitDescriptor) == 24 &&
                  offsetof(DAKT_TXRX_PARAMETERS, PacketSize) == 60 &&
                  offsetof(DAKT_TXRX_PARAMETERS, CustomProtocolInfo) == 120 &&
                  offsetof(DAKT_TXRX_PARAMETERS, ClearStatsCounts) == 216,
              "fields at the same offsets in every build");

#define DAKT_PAYLOAD_PATTERN(format) ((format) & 0xFFFFu)
#define DAKT_PATTERN_USER_DATA 3u
#define DAKT_USER_DATA_LIMIT 16384u

// One exchange of the slave: the clock step it applied and the Sync's
// transmit time.
struct DAKT_TIMESYNC_SAMPLE {
    int64_t Step;
    uint64_t T1;
};

struct DAKT_TIMESYNC_PARAMETERS {
    DAKT_TXRX_PARAMETERS TxrxParameters;
    uint32_t Mode;  // 0 master, anything else slave
    VEK_SCALED_VALUE SystemTimerPeriod;
    VEK_SCALED_VALUE SdpClockPeriod;
    uint8_t SdpClockEnabled;
    // ---- the master and slave exchange: what they are asked to do, then
    // what they saw, kept after the test for the caller to read.
    uint8_t UpdateTargetTimeClock;  // 1: reprogram the target-time clock before every receive and send
    VEK_SCALED_VALUE SyncInterval;  // the master's time between Syncs
    uint32_t SamplesPerAdjustment;  // the slave's samples per clock-rate correction
    uint8_t NoClockAdjustment;      // 1: the slave measures but never steps or corrects its clock
    uint64_t SystemTime;
    uint64_t TxTimestamp;
    uint64_t RxTimestamp;
    int64_t MeanPathDelay;
    uint64_t SyncsSent;
    uint64_t FollowUpsSent;
    uint64_t DelayRequestsSent;
    uint64_t DelayResponsesSent;
    uint64_t SyncsReceived;
    uint64_t FollowUpsReceived;
    uint64_t DelayRequestsReceived;
    uint64_t DelayResponsesReceived;
    uint64_t T1;  // the master's Sync transmit time
    uint64_t T2;  // the slave's Sync receive time
    uint64_t T3;  // the slave's Delay_Req transmit time
    uint64_t T4;  // the master's Delay_Req receive time
    uint16_t SequenceId;
    DAKT_TIMESYNC_SAMPLE* Samples;  // the slave's samples since the last rate correction
    uint32_t SampleCount;
};

// One enabled MSI-X vector and its 4-byte message slot in the node's page.
// The slot's address is kept whole: a 32-bit copy would lose a 64-bit address.
struct DAKT_MSI_VECTOR_ENTRY {
    uint64_t PhysicalAddress;
    void* VirtualAddress;
    // The data the vector's message carries: its bit inverted, so that a
    // slot ORed with its bit reads all ones and each vector's message is
    // told from the others'.
    union {
        uint32_t MessageData;
        uint32_t InvertedBit;
    };
    uint32_t Bit;
};

// The test-frame and generic-engine services the entries hand over to. Each
// public service calls its row here; a row answers "Not Implemented" (a frame
// length or link answer of 0) until the service is built, and a test may put
// a recorder in its place.
struct DAKT_ENGINE_TABLE {
    uint32_t (*BuildPacket)(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* destination,
                            uint16_t length, void* data, uint8_t* frame);
    uint32_t (*BuildPacketFromFormat)(DAKT_ADAPTER_NODE* node, uint8_t* destination, uint32_t packet_type,
                                      uint32_t pattern, uint32_t frame_size, void* data, uint16_t length,
                                      uint8_t* frame);
    VEK_STATUS (*IeeeSetTestControlBits)(DAKT_ADAPTER_NODE* node, uint8_t* flags);
    VEK_STATUS (*IeeeGetTestControlBits)(DAKT_ADAPTER_NODE* node, uint8_t* flags);
    VEK_STATUS (*IeeeRunTestEx)(DAKT_ADAPTER_NODE* node, uint32_t a, uint32_t b, uint32_t c, DAKT_STOP* stop);
    VEK_STATUS (*IeeeRunTest)(DAKT_ADAPTER_NODE* node, uint32_t mode, DAKT_STOP* stop);
    uint8_t (*StartAdapterForTest)(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                   VEK_LINK_SETTINGS* link_settings, uint8_t enable_units);
    uint8_t (*PollForValidLink)(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop, uint32_t timeout_ms, uint8_t ignore_link);
    VEK_STATUS (*ParseRegisterScript)(DAKT_ADAPTER_NODE* node, FILE* file, int32_t* line);
    VEK_STATUS (*ExecuteRegisterScript)(DAKT_ADAPTER_NODE* node, int32_t* p, int32_t* q, int32_t* line);
    VEK_STATUS (*CheckRegisterValues)(DAKT_ADAPTER_NODE* node, void* rows, uint32_t count, DAKT_STOP* stop);
    int32_t (*GenericTestTimeToLink)(DAKT_ADAPTER_NODE* node, void* pointer, DAKT_STOP* stop);
    VEK_STATUS (*GenericMultiQueueReceive)(DAKT_ADAPTER_NODE* node, int32_t* result);
    VEK_STATUS (*DetectBridgeProtocolFrame)(DAKT_ADAPTER_NODE* node, uint32_t timeout_ms, uint8_t* found,
                                            void* pointer);
    VEK_STATUS (*SendResponderCommand)(DAKT_ADAPTER_NODE* node, uint8_t* destination, uint32_t command, void* data,
                                       uint32_t size);
    VEK_STATUS (*LaunchMultipleAdapterExternalLoopback)(DAKT_TXRX_PARAMETERS* parameters, uint32_t value,
                                                        DAKT_STOP* stop);
    VEK_STATUS (*RunMultipleAdapterTxRx)(DAKT_TXRX_PARAMETERS* parameters, void* pointer, uint16_t length, void* data,
                                         int32_t* value);
    VEK_STATUS (*GenericTestTransmitAndReceiveLockStep)(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                                        uint8_t* destination, uint16_t length, void* data,
                                                        DAKT_STOP* stop);
    VEK_STATUS (*TestLockStepWithResponder)(DAKT_ADAPTER_NODE* node, uint32_t packets, VEK_LINK_SETTINGS* link_settings,
                                            uint32_t value, void* data, uint32_t packet_format, uint8_t* responder,
                                            DAKT_STOP* stop);
    VEK_STATUS (*FindResponder)(DAKT_ADAPTER_NODE* node, uint8_t* address, VEK_LINK_SETTINGS* link_settings,
                                DAKT_STOP* stop);
    VEK_STATUS (*SendPacketsOnRequest)(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings,
                                       DAKT_TXRX_PARAMETERS* parameters, DAKT_STOP* stop);
    VEK_STATUS (*RequestPacketsFromPeer)(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings,
                                         DAKT_TXRX_PARAMETERS* parameters, DAKT_STOP* stop, void* result);
    VEK_STATUS (*GenericTestDualAdapterSenderResponder)(DAKT_ADAPTER_NODE* node, DAKT_ADAPTER_NODE* second,
                                                        DAKT_TXRX_PARAMETERS* parameters, void* pointer,
                                                        uint16_t length, void* data, int32_t* value);
    VEK_STATUS (*GenericTestPeerSenderResponder)(void* peer, DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                                 DAKT_STOP* stop);
};

extern "C" {

extern DAKT_ENGINE_TABLE Global_DaktEngines;
extern const DAKT_ENGINE_TABLE Global_DaktEngineStandIns;  // every row "Not Implemented"
extern uint32_t Global_TxRxAdapterCount;                  // the multi-adapter list; 0 = empty

// The services of the engine table under their own names.
uint32_t _DaktBuildPacket(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* destination,
                          uint16_t length, void* data, uint8_t* frame);
uint32_t _DaktBuildPacketFromFormat(DAKT_ADAPTER_NODE* node, uint8_t* destination, uint32_t packet_type,
                                    uint32_t pattern, uint32_t frame_size, void* data, uint16_t length,
                                    uint8_t* frame);
VEK_STATUS IeeeSetTestControlBits(DAKT_ADAPTER_NODE* node, uint8_t* flags);
VEK_STATUS IeeeGetTestControlBits(DAKT_ADAPTER_NODE* node, uint8_t* flags);
VEK_STATUS IeeeRunTestEx(DAKT_ADAPTER_NODE* node, uint32_t a, uint32_t b, uint32_t c, DAKT_STOP* stop);
VEK_STATUS IeeeRunTest(DAKT_ADAPTER_NODE* node, uint32_t mode, DAKT_STOP* stop);
uint8_t _DaktStartAdapterForTest(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                 VEK_LINK_SETTINGS* link_settings, uint8_t enable_units);
uint8_t _DaktPollForValidLink(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop, uint32_t timeout_ms, uint8_t ignore_link);
VEK_STATUS _DaktParseRegisterScript(DAKT_ADAPTER_NODE* node, FILE* file, int32_t* line);
VEK_STATUS _DaktExecuteRegisterScript(DAKT_ADAPTER_NODE* node, int32_t* p, int32_t* q, int32_t* line);
VEK_STATUS _DaktCheckRegisterValues(DAKT_ADAPTER_NODE* node, void* rows, uint32_t count, DAKT_STOP* stop);
int32_t _DaktGenericTestTimeToLink(DAKT_ADAPTER_NODE* node, void* pointer, DAKT_STOP* stop);
VEK_STATUS _DaktGenericMultiQueueReceive(DAKT_ADAPTER_NODE* node, int32_t* result);
VEK_STATUS _DaktDetectBridgeProtocolFrame(DAKT_ADAPTER_NODE* node, uint32_t timeout_ms, uint8_t* found, void* pointer);
VEK_STATUS _DaktSendResponderCommand(DAKT_ADAPTER_NODE* node, uint8_t* destination, uint32_t command, void* data,
                                     uint32_t size);
VEK_STATUS _DaktLaunchMultipleAdapterExternalLoopback(DAKT_TXRX_PARAMETERS* parameters, uint32_t value,
                                                      DAKT_STOP* stop);
VEK_STATUS _DaktRunMultipleAdapterTxRx(DAKT_TXRX_PARAMETERS* parameters, void* pointer, uint16_t length, void* data,
                                       int32_t* value);
VEK_STATUS _DaktGenericTestTransmitAndReceiveLockStep(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                                      uint8_t* destination, uint16_t length, void* data,
                                                      DAKT_STOP* stop);
VEK_STATUS _DaktTestLockStepWithResponder(DAKT_ADAPTER_NODE* node, uint32_t packets, VEK_LINK_SETTINGS* link_settings,
                                          uint32_t value, void* data, uint32_t packet_format, uint8_t* responder,
                                          DAKT_STOP* stop);
VEK_STATUS _DaktFindResponder(DAKT_ADAPTER_NODE* node, uint8_t* address, VEK_LINK_SETTINGS* link_settings,
                              DAKT_STOP* stop);
VEK_STATUS _DaktSendPacketsOnRequest(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings,
                                     DAKT_TXRX_PARAMETERS* parameters, DAKT_STOP* stop);
VEK_STATUS _DaktRequestPacketsFromPeer(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings,
                                       DAKT_TXRX_PARAMETERS* parameters, DAKT_STOP* stop, void* result);
VEK_STATUS _DaktGenericTestDualAdapterSenderResponder(DAKT_ADAPTER_NODE* node, DAKT_ADAPTER_NODE* second,
                                                      DAKT_TXRX_PARAMETERS* parameters, void* pointer, uint16_t length,
                                                      void* data, int32_t* value);
VEK_STATUS _DaktGenericTestPeerSenderResponder(void* peer, DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                               DAKT_STOP* stop);
VEK_STATUS _DaktClearQueueStatistics(DAKT_ADAPTER_NODE* node);

// One-directional tests: transmit only, receive only, the bit-error-rate
// pair (meeting through a state word: 3 waiting for link, 4 running, 1
// finished or stop), the preloaded blast, the wire-speed meter and the
// receive that serves every queue marked in use.
VEK_STATUS _DaktTransmit(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* destination,
                         uint16_t length, void* data, DAKT_STOP* stop);
VEK_STATUS _DaktGenericTestTransmit(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                    VEK_LINK_SETTINGS* link_settings, uint8_t* destination, uint16_t length,
                                    void* data, DAKT_STOP* stop);
VEK_STATUS _DaktReceive(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint16_t length, void* data,
                        DAKT_STOP* stop);
VEK_STATUS _DaktGenericTestReceive(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, VEK_LINK_SETTINGS* ignored,
                                   uint16_t length, void* data, DAKT_STOP* stop);
VEK_STATUS _DaktGenericTestTransmitAndReceive(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                              VEK_LINK_SETTINGS* link_settings, uint8_t* destination,
                                              uint16_t length, void* data, DAKT_STOP* stop);
VEK_STATUS _DaktGenericPerformBerTransmit(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings,
                                          DAKT_TXRX_PARAMETERS* parameters, uint32_t* state);
VEK_STATUS _DaktGenericPerformBerReceive(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings,
                                         DAKT_TXRX_PARAMETERS* parameters, uint32_t* state);
VEK_STATUS _DaktGenericTestBlastTransmit(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                         VEK_LINK_SETTINGS* link_settings, uint8_t* destination,
                                         const char* payload_path, DAKT_STOP* stop);
VEK_STATUS _DaktCustomBlastTransmit(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* destination,
                                    DAKT_STOP* stop);
// What fills the TestBlastTransmit slot: the slot passes two values and a
// data pointer, read as the link settings, the destination and the payload
// file's path, and runs the blast test with them.
VEK_STATUS _DaktGenericTestBlastTransmitFromSlot(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                                 DAKT_VALUE link_settings, DAKT_VALUE destination, void* payload_path,
                                                 DAKT_STOP* stop);
VEK_STATUS _DaktCalculateCurrentWireSpeed(DAKT_ADAPTER_NODE* node);
// The engine table's multi-queue receive row.
VEK_STATUS _DaktServeReceiveQueues(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop);

// The sender and responder protocol. A test frame carries four zero bytes
// and "ADAPTER DIAGNOSTIC" at byte 14; a command frame "DAKT COMMAND".
// The rows of the engine table: the command sender, the finder, the
// lock-step with a responder and the send-on-request pair.
uint8_t _DaktIsDiagnosticTestFrame(const uint8_t* frame);
VEK_STATUS _DaktSendCommandFrame(DAKT_ADAPTER_NODE* node, uint8_t* destination, uint32_t command, void* data,
                                 uint32_t size);
VEK_STATUS _DaktDetermineSenderResults(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktLookForResponder(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* destination,
                                 uint8_t* found, DAKT_STOP* stop);
VEK_STATUS _DaktSearchForResponder(DAKT_ADAPTER_NODE* node, uint8_t* found, VEK_LINK_SETTINGS* link_settings,
                                   DAKT_STOP* stop);
VEK_STATUS _DaktTransmitToResponder(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* responder,
                                    uint16_t length, void* data, DAKT_STOP* stop);
VEK_STATUS _DaktGenericTestSender(DAKT_ADAPTER_NODE* node, uint32_t count, VEK_LINK_SETTINGS* link_settings,
                                  uint16_t length, void* data, DAKT_STOP* stop);
VEK_STATUS _DaktRunResponder(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, DAKT_STOP* stop);
VEK_STATUS _DaktGenericTestResponder(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                     VEK_LINK_SETTINGS* link_settings, DAKT_STOP* stop);
VEK_STATUS _DaktLockStepWithResponder(DAKT_ADAPTER_NODE* node, uint32_t packets, VEK_LINK_SETTINGS* link_settings,
                                      uint32_t length, void* data, uint32_t packet_format, uint8_t* responder,
                                      DAKT_STOP* stop);
VEK_STATUS _DaktFindResponderAndRunLockStep(DAKT_ADAPTER_NODE* node, uint32_t packets,
                                            VEK_LINK_SETTINGS* link_settings, uint32_t length, void* data,
                                            uint32_t packet_format, DAKT_STOP* stop);
VEK_STATUS _DaktServePacketRequest(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings,
                                   DAKT_TXRX_PARAMETERS* parameters, DAKT_STOP* state_word);
VEK_STATUS _DaktRequestFramesFromPeer(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings,
                                      DAKT_TXRX_PARAMETERS* parameters, DAKT_STOP* state_word, void* statistics);
VEK_STATUS _DaktHoldLineLoopback(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings, DAKT_STOP* stop);

// Two adapters cabled to each other: the sender's frame is echoed by the
// responder and checked back at the sender, one exchange at a time (the
// engine table's dual-adapter row); the peer test runs those exchanges at
// every speed both adapters offer, relinking both before each (its peer-test
// row, the peer record being the sending node). The relink resets both
// adapters and their links up to three times; 1 once both have link.
VEK_STATUS _DaktRunDualAdapterExchanges(DAKT_ADAPTER_NODE* sender, DAKT_ADAPTER_NODE* responder,
                                        DAKT_TXRX_PARAMETERS* parameters, void* link_settings, uint16_t length,
                                        void* data, int32_t* stop);
uint8_t _DaktResetAndRelinkBothAdapters(DAKT_ADAPTER_NODE* a, DAKT_ADAPTER_NODE* b, VEK_LINK_SETTINGS* link_settings,
                                        DAKT_STOP* stop);
VEK_STATUS _DaktRunPeerLinkSpeedPasses(void* peer, DAKT_ADAPTER_NODE* responder, DAKT_TXRX_PARAMETERS* parameters,
                                       DAKT_STOP* stop);

// The multi-adapter list: up to 16 nodes with the address their frames go
// to and a role (1 transmit and receive, 2 transmit only, 3 receive only, 0
// none); entries are filled from index 0 without gaps.
}  // extern "C"
#define DAKT_TXRX_LIST_SIZE 16u
struct DAKT_TXRX_LIST_ENTRY {
    DAKT_ADAPTER_NODE* Node;
    uint8_t Address[6];
    uint32_t Role;
    uint32_t NoLink;  // set by a lock-step run on an adapter without link
};
extern "C" {
extern DAKT_TXRX_LIST_ENTRY Global_AdapterTxrxList[DAKT_TXRX_LIST_SIZE];
VEK_STATUS DaktAddTxRxAdapter(DAKT_ADAPTER_NODE* node, const uint8_t* address, uint32_t role);
VEK_STATUS DaktClearTxRxAdapterList();
DAKT_TXRX_LIST_ENTRY* DaktGetTxRxAdapterList();
uint32_t DaktGetTxRxAdapterCount();
// The multi-adapter engines over the list. The turn-taking engine serves the
// adapters one after another, frames moving in pieces of at most 2048 bytes;
// its row form starts the adapters first and stops them after.
VEK_STATUS _DaktGenericMultipleAdapterTxRx(DAKT_TXRX_PARAMETERS* parameters, uint16_t length, void* data,
                                           DAKT_STOP* stop);
VEK_STATUS _DaktRunMultipleAdapterTxRxEngine(DAKT_TXRX_PARAMETERS* parameters, void* link_settings, uint16_t length,
                                             void* data, DAKT_STOP* stop);
// The lock-step variant: every adapter taking part sends one frame per turn
// and waits for one back; its row form sets up external loopback first.
VEK_STATUS _DaktGenericMultiTransmitAndReceiveLockStep(DAKT_TXRX_PARAMETERS* parameters, DAKT_STOP* stop);
VEK_STATUS _DaktLaunchMultipleAdapterExternalLoopbackEngine(DAKT_TXRX_PARAMETERS* parameters, uint32_t kind,
                                                            DAKT_STOP* stop);

// The engines' own helpers: random pool, address acceptance, data and
// data-CRC checks, VLAN steps.
#define DAKT_EXPECTED_PACKET_NOT_RECEIVED 0xC86B7014u
#define DAKT_PACKET_FAILED_VALIDATION 0x486B701Au
#define DAKT_PACKET_FAILED_VLAN_VALIDATION 0x486B7020u
// The same verdicts made as status codes where they are returned, so that
// their texts are registered for whoever shows the status.
VEK_STATUS _DaktExpectedPacketNotReceived();
VEK_STATUS _DaktPacketFailedValidation();
VEK_STATUS _DaktPacketFailedVlanValidation();
void _DaktSeedRandom();
// 1 accepted, 0 rejected, or the adapter layer's own answer; the second
// entry checks against queue 0.
VEK_STATUS _DaktValidatePacketAddress(DAKT_ADAPTER_NODE* node, uint8_t* frame, DAKT_TXRX_PARAMETERS* parameters,
                                      uint32_t index);
// The record of thread `index` while a threaded test runs, else NULL.
DAKT_THREAD_RECORD* _DaktThreadRecord(DAKT_ADAPTER_NODE* node, uint32_t index);
VEK_STATUS _DaktValidatePacketAddressOnFirstQueue(DAKT_ADAPTER_NODE* node, uint8_t* frame,
                                                  DAKT_TXRX_PARAMETERS* parameters);
uint8_t _DaktVerifyPacketData(DAKT_ADAPTER_NODE* node, uint8_t* received, uint32_t received_length, uint8_t* expected,
                              uint32_t expected_length, uint32_t percentage);
uint8_t _DaktVerifyPacketDataFull(DAKT_ADAPTER_NODE* node, uint32_t packet_format, uint8_t* received,
                                  uint32_t received_length, uint8_t* expected, uint32_t expected_length);
uint8_t _DaktVerifyPacketDataFromStart(DAKT_ADAPTER_NODE* node, uint8_t* received, uint32_t received_length,
                                       uint8_t* expected, uint32_t expected_length, uint32_t percentage);
uint8_t _DaktVerifyPacketDataFromOffset(DAKT_ADAPTER_NODE* node, uint8_t* received, uint32_t received_length,
                                        uint8_t* expected, uint32_t expected_length, uint32_t start);
uint8_t _DaktVerifyPacketCrc(DAKT_ADAPTER_NODE* node, uint32_t packet_format, uint8_t* frame, uint32_t length);
uint8_t _DaktProcessReceivedPacket(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* received,
                                   uint32_t received_length, uint8_t* sent, uint32_t sent_length);
VEK_STATUS _DaktCheckReceivedVlanTag(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t sent_word,
                                     uint32_t received_word, uint32_t vlan_id, VEK_STATUS receive_status);
void _DaktSelectNextVlanId(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t* descriptor_word,
                           uint32_t* vlan_id);
// Link: usable when up, or in a loopback mode that needs none (1-3, 5-7).
// The wait is the engine table's PollForValidLink row.
uint8_t _DaktCheckForValidLinkState(DAKT_ADAPTER_NODE* node);
uint8_t _DaktWaitForValidLink(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop, uint32_t timeout_ms, uint8_t ignore_link);
// Makes the test's transmit (transmit 1) or receive queue current; queue
// number -1 rotates through the adapter's queues with a counter that all
// nodes share.
void _DaktSelectTestQueue(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t transmit);
// Sets the link up for a test with the caller's settings, or the node's
// default loopback mode forced; "no link" is no failure here.
VEK_STATUS _DaktResetLinkForTest(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings);
// 1 when received frames are to be checked against the checksums an
// offload inserts (VerifyReceiveData and an offload of bits 0x2005).
uint8_t _DaktIsOffloadVerificationNeeded(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters);
// Before each frame: with IPsec offload on, security association
// (frame number mod the used count) becomes current; with IPsec in
// EnableOffloads the frame type becomes the IPsec one. Always 0.
VEK_STATUS _DakTsetIpSec(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t frame_number);
// Frames pending on a receive queue, polled every 5 microseconds for up
// to the time-out; 0 when none came in time.
uint32_t _DaktPollForReceiveResources(DAKT_ADAPTER_NODE* node, uint32_t queue, uint32_t timeout_ms);
// Takes the next frame meant for this node from a receive queue, consuming
// frames for other stations on the way. `length` holds the buffer size in
// and the frame length out.
VEK_STATUS _DaktPollForAndReceivePacket(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t queue,
                                        uint8_t* buffer, uint32_t* length, uint32_t* descriptor_status);
// Sends one frame with the test's descriptors, confirmation and pacing, and
// counts it; a failure is returned uncounted and unpaced.
VEK_STATUS _DaktSendOnePacket(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t queue,
                              uint8_t* frame, uint32_t length, uint32_t* descriptor_option);
// The engine table's StartAdapterForTest row: reset or start, link reset,
// offload mode, units on. 1 when the offload mode could not be set.
uint8_t _DaktPrepareAdapterForTest(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                   VEK_LINK_SETTINGS* link_settings, uint8_t enable_units);

// The lock-step engines: one frame out, the same frame back and checked,
// then the next. The first is the engine table's lock-step row and picks a
// variant by the parameters.
#define DAKT_ENGINE_ARGUMENTS                                                                                 \
    DAKT_ADAPTER_NODE *node, DAKT_TXRX_PARAMETERS *parameters, uint8_t *destination, uint16_t length, void *data, \
        DAKT_STOP *stop
VEK_STATUS _DaktRunLockStep(DAKT_ENGINE_ARGUMENTS);
VEK_STATUS _DaktGenericTestTransmitAndReceiveLockStepEx(DAKT_ENGINE_ARGUMENTS);
VEK_STATUS _DaktGenericTestTransmitAndReceiveLockStepWithTxOffload(DAKT_ENGINE_ARGUMENTS);
VEK_STATUS _DaktGenericTestTransmitAndReceiveLockStepWithMngTolerance(DAKT_ENGINE_ARGUMENTS);
VEK_STATUS _DaktGenericTestTransmitAndReceiveIncPayload(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                                        void* destination, DAKT_STOP* stop);
// One thread's share of a multi-thread test, in the array the node's
// ThreadTable points to while the test runs: its own buffers, the address
// its frames come back to, its own copy of the packet template, and its
// counts (the transmit count of every send goes to the first record).
struct DAKT_THREAD_RECORD {
    uint8_t* TransmitBuffer;  // a frame buffer, 16384 bytes
    uint8_t* ReceiveBuffer;   // a frame buffer, 16384 bytes
    uint8_t ExpectedAddress[6];
    DAKT_PACKET_TEMPLATE* PacketTemplate;
    uint64_t ReceivedCount;
    uint64_t SentCount;
};

// What one thread of the multi-thread lock-step kit runs with.
struct DAKT_THREAD_CONTEXT {
    DAKT_ADAPTER_NODE* Node;
    DAKT_TXRX_PARAMETERS* Parameters;
    uint8_t* BaseDestination;  // 6 bytes
    uint32_t ThreadIndex;
    uint16_t UserDataLength;
    void* UserData;
    VEK_THREAD Thread;
    DAKT_STOP* Stop;
    VEK_STATUS Result;
};

// The streaming engines: frame after frame (optionally as a transmit and a
// receive thread), or one frame loaded into the whole ring and sent again.
VEK_STATUS _DaktGenericTransmitAndReceive(DAKT_ENGINE_ARGUMENTS);
VEK_STATUS _DaktGenericTransmitAndReceiveSamePacket(DAKT_ENGINE_ARGUMENTS);
VEK_STATUS _DaktGenericTransmitSamePacket(DAKT_ENGINE_ARGUMENTS);

// The streaming engines' threads. The platform's thread shim runs a thread
// to completion, so the transmit thread ends before the receive thread
// starts; every thread runs the tx/rx callback on each pass, which is how a
// registered callback stops a run without a goal. Each thread leaves its
// status in its context.
struct DAKT_TX_THREAD_CONTEXT {
    DAKT_ADAPTER_NODE* Node;
    DAKT_TXRX_PARAMETERS* Parameters;
    uint64_t PacketsToSend;  // the goal; what is left of it after a same-packet thread
    uint32_t LoadCount;      // copies in the ring (same-packet thread)
    uint8_t* TransmitBuffer;
    DAKT_STOP* Stop;
    uint8_t* Destination;
    uint16_t UserDataLength;
    void* UserData;
    VEK_STATUS Result;
};
struct DAKT_RX_THREAD_CONTEXT {
    DAKT_ADAPTER_NODE* Node;
    DAKT_TXRX_PARAMETERS* Parameters;
    uint64_t PacketsToSend;  // the same-packet engine's goal, else 0 (then PacketsToReceive is the goal)
    uint8_t* ExpectedFrame;
    uint16_t ExpectedLength;
    uint8_t* ReceiveBuffer;
    uint32_t ReceiveLength;
    DAKT_STOP* Stop;
    VEK_STATUS Result;
};
void _DaktGenericTransmitThread(void* context);             // DAKT_TX_THREAD_CONTEXT
void _DaktGenericReceiveThread(void* context);              // DAKT_RX_THREAD_CONTEXT
void _DaktGenericTransmitSamePacketThread(void* context);   // DAKT_TX_THREAD_CONTEXT

// The multi-thread lock-step kit: one context and one thread record per
// thread (the records in the node's ThreadTable until they are freed), the
// threads started and waited for with the per-thread counts summed into the
// node's statistics, and the lock-step body each thread runs on its own
// queue. The mutex belongs to the caller; it is initialised even when the
// allocation fails (the answer is then NULL and nothing stays allocated).
DAKT_THREAD_CONTEXT* _DaktAllocateThreadContexts(DAKT_ADAPTER_NODE* node, VEK_MUTEX* mutex, uint32_t count);
void _DaktFreeThreadContexts(DAKT_ADAPTER_NODE* node, DAKT_THREAD_CONTEXT* contexts, uint32_t count);
VEK_STATUS _DaktCreateThreads(VEK_THREAD_FUNCTION function, DAKT_THREAD_CONTEXT* contexts, uint32_t count);
void _DaktGenericTransmitReceiveThread(void* context);  // DAKT_THREAD_CONTEXT

// Parameters and frames.
DAKT_TXRX_PARAMETERS* DaktAllocateTxrxParameters(uint8_t defaults);
uint32_t DaktBuildPacket(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* destination,
                         uint16_t length, void* data, uint8_t* frame);
uint32_t DaktBuildPacketFromFormat(DAKT_ADAPTER_NODE* node, uint8_t* destination, uint32_t packet_type,
                                   uint32_t pattern, uint32_t frame_size, void* data, uint16_t length, uint8_t* frame);
VEK_STATUS DaktClearStatistics(DAKT_ADAPTER_NODE* node);

// Transmit, receive and loopback entries: each works on its own copy of the parameters.
VEK_STATUS DaktTestTransmit(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS parameters, VEK_LINK_SETTINGS* link_settings,
                            uint8_t* destination, uint16_t length, void* data, DAKT_STOP* stop);
VEK_STATUS DaktTestBlastTransmit(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS parameters, DAKT_VALUE a, DAKT_VALUE b,
                                 void* data, DAKT_STOP* stop);
VEK_STATUS DaktTestReceive(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS parameters, VEK_LINK_SETTINGS* link_settings,
                           uint16_t length, void* data, DAKT_STOP* stop);
VEK_STATUS DaktTestTransmitAndReceive(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS parameters,
                                      VEK_LINK_SETTINGS* link_settings, uint8_t* destination, uint16_t length,
                                      void* data, DAKT_STOP* stop);
VEK_STATUS DaktTestTransmitAndReceiveLockStep(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS parameters,
                                              uint8_t* destination, uint16_t length, void* data, DAKT_STOP* stop);
VEK_STATUS DaktTestTransmitAndReceiveIncPayload(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS parameters, void* pointer,
                                                DAKT_STOP* stop);
VEK_STATUS DaktTestResponder(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS parameters, void* pointer, DAKT_STOP* stop);
VEK_STATUS DaktTestLockStepWithLinkCheck(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS parameters,
                                         VEK_LINK_SETTINGS* link_settings, uint8_t* destination, uint16_t length,
                                         void* data, DAKT_STOP* stop);
#define DAKT_DECLARE_LOOPBACK(name)                                                                                   \
    VEK_STATUS name(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS parameters, VEK_LINK_SETTINGS* link_settings,     \
                    uint16_t length, void* data, DAKT_STOP* stop);
DAKT_DECLARE_LOOPBACK(DaktTestLoopback)
DAKT_DECLARE_LOOPBACK(DaktTestPhyLoopback)
DAKT_DECLARE_LOOPBACK(DaktTestPcsPhyLoopback)
DAKT_DECLARE_LOOPBACK(DaktTestMacLoopback)
DAKT_DECLARE_LOOPBACK(DaktTestVsiLoopback)
DAKT_DECLARE_LOOPBACK(DaktTestTcvrLoopback)
#undef DAKT_DECLARE_LOOPBACK

// Other entries.
VEK_STATUS DaktTestIovTransmitAndReceive(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop);
// The bit-error-rate pair meets through the caller's state word; the sender
// entry takes the frame count, the user data's length and the data.
VEK_STATUS DaktPerformBerTransmit(DAKT_ADAPTER_NODE* node, uint32_t speed_code, uint64_t packets, uint32_t* state);
VEK_STATUS DaktPerformBerReceive(DAKT_ADAPTER_NODE* node, uint32_t speed_code, uint64_t packets, uint32_t* state);
VEK_STATUS DaktTestSender(DAKT_ADAPTER_NODE* node, uint32_t count, VEK_LINK_SETTINGS* link_settings, uint16_t length,
                          void* data, DAKT_STOP* stop);
VEK_STATUS DaktTestExternalLoopback(DAKT_ADAPTER_NODE* node, void* record, char* text, DAKT_STOP* stop);
VEK_STATUS DaktMultiQueueReceive(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings, int32_t* result);
VEK_STATUS DaktFindResponder(DAKT_ADAPTER_NODE* node, uint8_t* address, VEK_LINK_SETTINGS* link_settings,
                             DAKT_STOP* stop);
VEK_STATUS DaktTestWithResponder(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings, uint32_t packets,
                                 uint8_t retry, DAKT_STOP* stop);
VEK_STATUS DaktTestNetwork(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings, DAKT_STOP* stop);
VEK_STATUS DaktTestMultiSpeedNetwork(DAKT_ADAPTER_NODE* node, uint32_t packets, uint8_t retry, DAKT_STOP* stop);
VEK_STATUS DaktSendPacketsOnRequest(DAKT_ADAPTER_NODE* node, uint32_t speed_code, DAKT_STOP* stop);
VEK_STATUS DaktRequestPacketsFromPeer(DAKT_ADAPTER_NODE* node, uint32_t advertised, uint64_t packets, DAKT_STOP* stop,
                                      void* result);
VEK_STATUS DaktTestTimesync(DAKT_ADAPTER_NODE* node, DAKT_TIMESYNC_PARAMETERS record, DAKT_STOP* stop);
VEK_STATUS DaktTestPeerSenderResponder(void* peer, VEK_DEVICE_LOCATION location, DAKT_STOP* stop);
VEK_STATUS DaktTestDualAdapterSenderResponder(DAKT_ADAPTER_NODE* node, DAKT_ADAPTER_NODE* second,
                                              DAKT_TXRX_PARAMETERS* parameters, void* pointer, uint16_t length,
                                              void* data, int32_t* value);
VEK_STATUS DaktTestMultipleAdapterTxRx(DAKT_TXRX_PARAMETERS* parameters, void* pointer, uint16_t length, void* data,
                                       int32_t* value);
VEK_STATUS DaktTestMultipleAdapterExternalLoopback(DAKT_TXRX_PARAMETERS parameters, uint32_t value, DAKT_STOP* stop);
VEK_STATUS DaktDetectBridgeProtocolFrame(DAKT_ADAPTER_NODE* node, uint32_t timeout_ms, uint8_t* found, void* pointer);
int32_t DaktTestTimeToLink(DAKT_ADAPTER_NODE* node, void* pointer, DAKT_STOP* stop);
uint8_t DaktPollForValidLink(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop, uint32_t timeout_ms);
VEK_STATUS DaktCheckRegisterValues(DAKT_ADAPTER_NODE* node, void* rows, uint32_t count, DAKT_STOP* stop);
VEK_STATUS DaktSendResponderCommand(DAKT_ADAPTER_NODE* node, uint8_t* destination, uint32_t command, void* data,
                                    uint32_t size);
VEK_STATUS DaktExecuteRegisterScript(DAKT_ADAPTER_NODE* node, int32_t* p, int32_t* q, int32_t* line);
VEK_STATUS DaktLoadRegisterScript(DAKT_ADAPTER_NODE* node, const char* path, int32_t* line);
VEK_STATUS DaktRunRegisterScript(DAKT_ADAPTER_NODE* node, const char* path, int32_t* p, int32_t* q, int32_t* line);
VEK_STATUS DaktIeeeSetTestControlBits(DAKT_ADAPTER_NODE* node, uint8_t* flags);
VEK_STATUS DaktIeeeGetTestControlBits(DAKT_ADAPTER_NODE* node, uint8_t* flags);
VEK_STATUS DaktIeeeRunTestEx(DAKT_ADAPTER_NODE* node, uint32_t a, uint32_t b, uint32_t c, DAKT_STOP* stop);
VEK_STATUS DaktIeeeRunTest(DAKT_ADAPTER_NODE* node, uint32_t mode, DAKT_STOP* stop);
void DaktAllocateMsiTestResources(DAKT_ADAPTER_NODE* node);
VEK_STATUS DaktTestFlash(DAKT_ADAPTER_NODE* node);
VEK_STATUS DaktLoadRandomTupleFilters(DAKT_ADAPTER_NODE* node, VEK_TUPLE_FILTER_CONFIGURATION* configuration);
VEK_STATUS DaktLoadRandomIpSecAssociations(DAKT_ADAPTER_NODE* node, VEK_IPSEC_CONFIGURATION* configuration);
VEK_STATUS DaktGetSupportedTests(DAKT_ADAPTER_NODE* node, uint32_t* count, DAKT_TEST_ID* ids);
const char* DaktGetStatusText(VEK_STATUS status, uint32_t* length);
VEK_STATUS DaktCopyStatusText(VEK_STATUS status, char* buffer, uint32_t* size);

}  // extern "C"
// ---------------------------------------------------------------- feature, thin and logged entries

// The entries that only guard, may log a first line, and call one slot:
// X(entry, slot, parameters after the node, slot arguments after the node,
//   further guard that must hold (else 1), first line or nullptr, its mask).
#define DAKT_THIN_ENTRIES(X)                                                                                          \
    X(DaktLoopback, Loopback,                                                                                          \
      (DAKT_TXRX_PARAMETERS * parameters, VEK_LINK_SETTINGS * link_settings, uint16_t length, void* data,            \
       DAKT_STOP* stop),                                                                                               \
      (parameters, link_settings, length, data, stop), true, nullptr, 0)                                               \
    X(DaktTransmitAndReceiveSamePacket, TransmitAndReceiveSamePacket,                                                  \
      (DAKT_TXRX_PARAMETERS * parameters, uint8_t * destination, uint16_t length, void* data, DAKT_STOP* stop),      \
      (parameters, destination, length, data, stop), true, nullptr, 0)                                                 \
    X(DaktSetupExternalLoopback, SetupExternalLoopback, (uint32_t value, DAKT_TXRX_PARAMETERS * parameters),          \
      (value, parameters), true, nullptr, 0)                                                                           \
    X(DaktGetIeeeStats, GetIeeeStats, (void* record), (record), record != nullptr, nullptr, 0)                        \
    X(DaktCallReservedHook, ReservedHook, (uint32_t value, uint8_t flag), (value, flag), true, nullptr, 0)            \
    X(DaktTestIovMailbox, TestIovMailbox, (DAKT_ADAPTER_NODE * second, int32_t * result), (second, result),          \
      second != nullptr && result != nullptr, nullptr, 0)                                                              \
    X(DaktSetupQuplexForTest, SetupQuplexForTest, (void* a, void* b, void* c, void* d, uint8_t flag),                \
      (a, b, c, d, flag), true, "\nSetting Quplex for test\n", 0x110000u)                                             \
    X(DaktGetCableQuality, GetCableQuality, (uint32_t * quality, DAKT_CABLE_QUALITY * record), (quality, record),   \
      quality != nullptr, nullptr, 0)                                                                                                    \
    X(DaktPreconfiguredExtendedMacLoopbackTest, PreconfiguredExtendedLoopbackTest, (DAKT_STOP * stop), (0, stop),     \
      stop != nullptr && *stop != 1, nullptr, 0)                                                                       \
    X(DaktPreconfiguredExtendedPhyLoopbackTest, PreconfiguredExtendedLoopbackTest, (DAKT_STOP * stop), (1, stop),     \
      stop != nullptr && *stop != 1, nullptr, 0)                                                                       \
    X(DaktTestCircuitBreakerFilter, TestCircuitBreakerFilter, (), (), true, nullptr, 0)                               \
    X(DaktTestPhyPowerDown, TestPhyPowerDown, (), (), true, nullptr, 0)                                               \
    X(DaktTestLinkDisconnect, TestLinkDisconnect, (uint8_t flag), (flag), true, nullptr, 0)                           \
    X(DaktTestIov, TestIov, (DAKT_STOP * stop), (stop), stop != nullptr, nullptr, 0)                                  \
    X(DaktTestRxFilters, TestRxFilters, (DAKT_STOP * stop), (stop), stop != nullptr && *stop != 1, nullptr, 0)        \
    X(DaktTestFanFailure, TestFanFailure, (), (), true, nullptr, 0)                                                   \
    X(DaktCheckHwAlarm, CheckHwAlarm, (), (), true, nullptr, 0)                                                       \
    X(DaktTestOverheatingAlarms, TestOverheatingAlarms, (), (), true, nullptr, 0)                                     \
    X(DaktTestEee, TestEee, (void* record, int32_t* result), (record, result), result != nullptr, nullptr, 0)         \
    X(DaktPreconfiguredPeBasicTest, PreconfiguredPeBasicTest, (), (), true, nullptr, 0)                               \
    X(DaktVerifyNvmAutoload, VerifyNvmAutoload, (DAKT_STOP * stop), (stop), true, nullptr, 0)                         \
    X(DaktPreconfiguredIwarpLoopbackTest, PreconfiguredIwarpLoopbackTest, (), (), true, nullptr, 0)                   \
    X(DaktCleeanUpFiltersForTunneledPackets, CleeanUpFiltersForTunneledPackets, (uint32_t value, void* record),       \
      (value, record), true, "\nSetting device filters for cloud traffic\n", 0x110000u)                               \
    X(DaktConfigureFiltersForTunneledPackets, ConfigureFiltersForTunneledPackets, (uint32_t value, void* record),     \
      (value, record), true, "\nSetting device filters for cloud traffic\n", 0x110000u)                               \
    X(DaktTestPushMode, TestPushMode, (DAKT_STOP * stop), (stop), stop != nullptr, "DaktTestPushMode\n", 0x100000u)   \
    X(DaktCalculateCurrentWireSpeed, CalculateCurrentWireSpeed, (), (), true, nullptr, 0)                             \
    X(DaktGetTotalBytesTransmitted, GetTotalBytesTransmitted, (uint64_t * bytes), (bytes), true, nullptr, 0)          \
    X(DaktGetTotalBytesReceived, GetTotalBytesReceived, (uint64_t * bytes), (bytes), true, nullptr, 0)

#define DAKT_NAMED_NODE(...) (DAKT_ADAPTER_NODE * node __VA_OPT__(, ) __VA_ARGS__)

extern "C" {

#define DAKT_DECLARE_THIN_ENTRY(entry, slot, parameters, arguments, guard, line, mask) \
    VEK_STATUS entry DAKT_NAMED_NODE parameters;
DAKT_THIN_ENTRIES(DAKT_DECLARE_THIN_ENTRY)
#undef DAKT_DECLARE_THIN_ENTRY

// Slot wrappers with behaviour of their own.
VEK_STATUS DaktUpdateTxStats(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters);
uint32_t DaktIsDesSupported(DAKT_ADAPTER_NODE* node, uint32_t value);
VEK_STATUS DaktGetRmxStatus(DAKT_ADAPTER_NODE* node, int32_t* first, int32_t* second, int32_t* third);
VEK_STATUS DaktTestHwAlarms(DAKT_ADAPTER_NODE* node);

// Logged test entries: a beginning and an ending line around the slot.
VEK_STATUS DaktTestEeprom(DAKT_ADAPTER_NODE* node);
VEK_STATUS DaktTestFifo(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop);
VEK_STATUS DaktTestAdapterRegisters(DAKT_ADAPTER_NODE* node, int32_t* result, DAKT_STOP* stop);
VEK_STATUS DaktTestAdapterInterrupt(DAKT_ADAPTER_NODE* node);
VEK_STATUS DaktTestAdapterMsiXInterrupts(DAKT_ADAPTER_NODE* node);
VEK_STATUS DaktTestRmx(DAKT_ADAPTER_NODE* node);
VEK_STATUS DaktTestFirmwareInterface(DAKT_ADAPTER_NODE* node);
VEK_STATUS DaktTestFlashSecurity(DAKT_ADAPTER_NODE* node);
VEK_STATUS DaktTestShadowRam(DAKT_ADAPTER_NODE* node);
VEK_STATUS DaktTestDmac(DAKT_ADAPTER_NODE* node);
VEK_STATUS DaktQavOneQueueReservationTest(DAKT_ADAPTER_NODE* node, uint32_t value, void* pointer);
VEK_STATUS DaktQavTwoQueueReservationTest(DAKT_ADAPTER_NODE* node, uint32_t value, void* pointer);
VEK_STATUS DaktQavMixedQueueModesTest(DAKT_ADAPTER_NODE* node, uint32_t value, void* pointer);
VEK_STATUS DaktQavConstantFetchTest(DAKT_ADAPTER_NODE* node, uint32_t value, void* pointer);
VEK_STATUS DaktTestForModem(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop);
VEK_STATUS DaktTestIpSecurity(DAKT_ADAPTER_NODE* node, void* record, DAKT_STOP* stop);
VEK_STATUS DaktTdrTest(DAKT_ADAPTER_NODE* node, char* text, DAKT_STOP* stop);
VEK_STATUS DaktTestMemoryShorts(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop);
VEK_STATUS DaktTestEcc(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop);
VEK_STATUS DaktTestLink(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop);
VEK_STATUS DaktTestAdapterResetLoop(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop, uint32_t* count);

// Node helpers: receive-queue counters, transmit counts, masked bits.
uint64_t DaktGetRxQueuePacketCount(DAKT_ADAPTER_NODE* node, uint32_t queue);
VEK_STATUS DaktEnableRxQueueForTest(DAKT_ADAPTER_NODE* node, uint32_t queue);
void DaktSumThreadTxRxCounts(DAKT_ADAPTER_NODE* node, uint32_t thread_count);
uint32_t DaktMergeMaskedBits(uint32_t old_value, uint32_t new_value, uint32_t mask, uint32_t bit_count);

// Feature tests: each builds its own parameter record and checks the
// adapter's offload capability before touching the adapter.
#define DAKT_DECLARE_FEATURE(name) VEK_STATUS name(DAKT_ADAPTER_NODE* node, void* record, DAKT_STOP* stop);
DAKT_DECLARE_FEATURE(DaktTestVlan)
DAKT_DECLARE_FEATURE(DaktTestVxlanFiltering)
DAKT_DECLARE_FEATURE(DaktTestNvgreFiltering)
DAKT_DECLARE_FEATURE(DaktTestNfsPacketIdentification)
DAKT_DECLARE_FEATURE(DaktTestMultipleRxQueues)
DAKT_DECLARE_FEATURE(DaktTestDceArbiters)
DAKT_DECLARE_FEATURE(DaktTestQuplexSupportInHw)
DAKT_DECLARE_FEATURE(DaktTestVxlanOffload)
DAKT_DECLARE_FEATURE(DaktTestNvgreOffload)
DAKT_DECLARE_FEATURE(DaktTestTrafsortOffload)
DAKT_DECLARE_FEATURE(DaktTestFcoeTxRxFeatures)
DAKT_DECLARE_FEATURE(DaktTestTimeSyncSupportinHw)
DAKT_DECLARE_FEATURE(DaktTestIpSecWithTsoOffload)
DAKT_DECLARE_FEATURE(DaktTestIpSecOffload)
DAKT_DECLARE_FEATURE(DaktTestMacSecOffload)
DAKT_DECLARE_FEATURE(DaktTestBcnTx)
DAKT_DECLARE_FEATURE(DaktTestRssOffload)
DAKT_DECLARE_FEATURE(DaktTestSctpTxCrcOffload)
DAKT_DECLARE_FEATURE(DaktTestSctpRxCrcOffload)
DAKT_DECLARE_FEATURE(DaktTestRxChecksumOffload)
DAKT_DECLARE_FEATURE(DaktTestTxChecksumOffload)
#undef DAKT_DECLARE_FEATURE
VEK_STATUS DaktTestPortVlan(DAKT_ADAPTER_NODE* node, uint32_t value, DAKT_STOP* stop);
VEK_STATUS DaktTestWakeUpFilters(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop);
VEK_STATUS DaktTestRscOffload(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings, DAKT_STOP* stop);
VEK_STATUS DaktTestTupleOffload(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings, DAKT_STOP* stop);
VEK_STATUS DaktTestFiveTupleOffload(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings, DAKT_STOP* stop);
VEK_STATUS DaktTestBcnRx(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings, uint32_t mode, DAKT_STOP* stop);

// Preconfigured loopbacks and the loopback selectors.
VEK_STATUS DaktPreconfiguredMacLoopbackTest(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop);
VEK_STATUS DaktPreconfiguredPhyLoopbackTest(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop);
VEK_STATUS DaktPreconfiguredSwitchLoopbackTest(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop);
VEK_STATUS DaktPreconfiguredPcsPhyLoopbackTest(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop);
VEK_STATUS DaktPerformLoopbackTest(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop);
VEK_STATUS DaktPerformExtendedLoopbackTest(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop);
VEK_STATUS DaktPerformPreconfiguredLoopbackTest(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop);
uint8_t DaktIsTestSupported(DAKT_ADAPTER_NODE* node, DAKT_TEST_ID test_id);

}  // extern "C"

// The test-frame template, its header records, checksums and parsers.
#include "dakt_frame.h"

// ---------------------------------------------------------------- 10- and 40-gigabit family slot tables
// What the 10-gigabit table's conditions read of an adapter: the MAC code;
// whether the node was initialised fully (init flags bit 31) with the PHY in
// the function's direct reach (the gate of the PHY-dependent slots); under
// that gate the shared code's PHY type and the supported physical-layer
// mask (both 0 otherwise); and the time-sync offload capability.
struct DAKT_VARN_TABLE_FACTS {
    uint32_t MacCode;
    uint8_t PhyGate;
    uint32_t PhyType;
    uint64_t PhysicalLayers;
    uint8_t TimesyncOffload;
};

// What the 40-gigabit table's conditions read: the PCI device ID and whether
// the device capabilities' partitioning (NPAR) value is 1.
struct DAKT_TOSK_TABLE_FACTS {
    uint16_t DeviceId;
    uint8_t NparEnabled;
};

extern "C" {

// The 10-gigabit family (module 3).
VEK_STATUS _DaktVarnFillFunctionTable(DAKT_ADAPTER_NODE* node);
void _DaktVarnReadTableFacts(DAKT_ADAPTER_NODE* node, DAKT_VARN_TABLE_FACTS* facts);
void _DaktVarnChooseSlotFunctions(const DAKT_VARN_TABLE_FACTS* facts, const char* names[DAKT_TEST_SLOT_COUNT]);
uint32_t _DaktVarnGetTableRows(DAKT_SLOT_ROW* rows, uint32_t capacity);
const char* _DaktVarnSlotFunctionName(DAKT_ADAPTER_NODE* node, uint32_t slot);
VEK_STATUS _DaktVarnAllocateHwStats(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktVarnAdapterSpecificInit(DAKT_ADAPTER_NODE* node, uint32_t init_flags);
VEK_STATUS _DaktVarnGetDefaultLinkSettings(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* settings);
VEK_STATUS _DaktVarnGetIeeeStats(DAKT_ADAPTER_NODE* node, void* record);
VEK_STATUS _DaktVarnGetBasicHwStats(DAKT_ADAPTER_NODE* node, DAKT_BASIC_HW_STATS* stats);
VEK_STATUS _DaktVarnUpdateTxStats(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters);
VEK_STATUS _DaktVarnGetTotalBytesTransmitted(DAKT_ADAPTER_NODE* node, uint64_t* bytes);
VEK_STATUS _DaktVarnGetTotalBytesReceived(DAKT_ADAPTER_NODE* node, uint64_t* bytes);
VEK_STATUS _DaktVarnGetSupportedTests(DAKT_ADAPTER_NODE* node, uint32_t* capacity, DAKT_TEST_ID* ids);

// The 40-gigabit family (module 5).
VEK_STATUS _DaktToskFillFunctionTable(DAKT_ADAPTER_NODE* node);
void _DaktToskReadTableFacts(DAKT_ADAPTER_NODE* node, DAKT_TOSK_TABLE_FACTS* facts);
void _DaktToskChooseSlotFunctions(const DAKT_TOSK_TABLE_FACTS* facts, const char* names[DAKT_TEST_SLOT_COUNT]);
uint32_t _DaktToskGetTableRows(DAKT_SLOT_ROW* rows, uint32_t capacity);
const char* _DaktToskSlotFunctionName(DAKT_ADAPTER_NODE* node, uint32_t slot);
VEK_STATUS _DaktToskAllocateHwStats(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktToskAdapterSpecificInit(DAKT_ADAPTER_NODE* node, uint32_t init_flags);
VEK_STATUS _DaktToskGetDefaultLinkSettings(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* settings);
VEK_STATUS _DaktToskGetBasicHwStats(DAKT_ADAPTER_NODE* node, DAKT_BASIC_HW_STATS* stats);
VEK_STATUS _DaktToskUpdateTxStats(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters);
VEK_STATUS _DaktToskGetTotalBytesTransmitted(DAKT_ADAPTER_NODE* node, uint64_t* bytes);
VEK_STATUS _DaktToskGetTotalBytesReceived(DAKT_ADAPTER_NODE* node, uint64_t* bytes);
VEK_STATUS _DaktToskGetSupportedTests(DAKT_ADAPTER_NODE* node, uint32_t* capacity, DAKT_TEST_ID* ids);
VEK_STATUS _DaktToskTestMultipleRxQueues(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, void* data,
                                         DAKT_STOP* stop);
// Slot 84: 1 when the link is usable, 0 when stopped or timed out. The
// values are the stop flag (DAKT_STOP*), the time-out in ms (0: the
// device's default) and the ignore-link byte.
VEK_STATUS _DaktToskPollForValidLink(DAKT_ADAPTER_NODE* node, DAKT_VALUE stop, DAKT_VALUE timeout_ms,
                                     DAKT_VALUE ignore_link);

}  // extern "C"

// ---------------------------------------------------------------- 100-gigabit family
// One row of the family's register test: the register's name, its offset,
// whether the test only reads it, the bits compared, the value a read-only
// register must show and the value written to a writable one.
struct DAKT_MERX_REGISTER_TEST_ROW {
    const char* Name;
    uint32_t Offset;
    uint8_t ReadOnly;
    uint32_t Mask;
    uint32_t Expected;
    uint32_t Write;
};

extern "C" {

// The 100-gigabit family (module 7); its table fills the same slots on
// every node of the family (a row whose function is not built yet leaves
// its slot empty and is listed with Built 0). The programmable family (module 9) claims its
// adapters with every slot empty; the reduced variant (module 8) has no
// matcher.
VEK_STATUS _DaktMerxFillFunctionTable(DAKT_ADAPTER_NODE* node);
uint32_t _DaktMerxGetTableRows(DAKT_SLOT_ROW* rows, uint32_t capacity);
const char* _DaktMerxSlotFunctionName(DAKT_ADAPTER_NODE* node, uint32_t slot);
VEK_STATUS _DaktMerxAllocateHwStats(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktMerxAdapterSpecificInit(DAKT_ADAPTER_NODE* node, uint32_t init_flags);
VEK_STATUS _DaktMerxGetDefaultLinkSettings(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* settings);
VEK_STATUS _DaktMerxGetBasicHwStats(DAKT_ADAPTER_NODE* node, DAKT_BASIC_HW_STATS* stats);
VEK_STATUS _DaktMerxUpdateTxStats(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters);
VEK_STATUS _DaktMerxGetTotalBytesTransmitted(DAKT_ADAPTER_NODE* node, uint64_t* bytes);
VEK_STATUS _DaktMerxGetTotalBytesReceived(DAKT_ADAPTER_NODE* node, uint64_t* bytes);
VEK_STATUS _DaktMerxGetSupportedTests(DAKT_ADAPTER_NODE* node, uint32_t* capacity, DAKT_TEST_ID* ids);
// The loopback engine (in no slot): runs of 5000 frames to the broadcast
// address (the port's own address in switch loopback, mode 6), restarted
// after a lost frame up to 3 times, or once per 5000 frames asked for above
// 19999; leaves the adapter started with its units off.
VEK_STATUS _DaktMerxLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                             VEK_LINK_SETTINGS* link_settings, uint16_t packet_type, void* data, DAKT_STOP* stop);
// The engine in MAC loopback; the link goes back to its settings without
// loopback afterwards (link settings may be NULL).
VEK_STATUS _DaktMerxTestMacLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                    VEK_LINK_SETTINGS* link_settings, uint16_t packet_type, void* data,
                                    DAKT_STOP* stop);
// Checks every row of the register table; `last_register` ends at the last
// row's offset after a failure, 0xFFFFFFFF after a pass.
VEK_STATUS _DaktMerxTestAdapterRegisters(DAKT_ADAPTER_NODE* node, uint32_t* last_register, DAKT_STOP* stop);
VEK_STATUS _DaktMerxTestEeprom(DAKT_ADAPTER_NODE* node);

}  // extern "C"
// ---------------------------------------------------------------- end of the 100-gigabit family

// ---------------------------------------------------------------- gigabit self tests
// The gigabit family's tests of single hardware features (slots 46-48, 51,
// 60, 61, 98 and 103) and the routines they share.
extern "C" {

VEK_STATUS _DaktQ401TestDmac(DAKT_ADAPTER_NODE* node);
// The sensor override climbs and falls through the three alarm levels; the
// alarms must switch one by one exactly at 111, 116, 121 and back at 109,
// 104, 99 degrees. Override and thresholds are back afterwards.
VEK_STATUS _DaktHaptTestOverheatingAlarms(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktHaptTestPhyPowerDown(DAKT_ADAPTER_NODE* node);
// Phase 1 prepares (link up, energy-detect power-down off); any other phase
// checks that the energy-detect bit rises once power-down is back on.
VEK_STATUS _DaktHaptTestLinkDisconnect(DAKT_ADAPTER_NODE* node, uint8_t phase);
VEK_STATUS _DaktHaptTestFirmwareInterface(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktHaptTestRmx(DAKT_ADAPTER_NODE* node);
// Outputs: result kind (0 not implemented, 1 pass, 2 fail), manageability
// code, firmware status (0x5B54 bits 24:19).
VEK_STATUS _DaktHaptGetRmxStatus(DAKT_ADAPTER_NODE* node, int32_t* kind, int32_t* code, int32_t* firmware);
// Sends the self-test command and waits up to 4 s for its result, which is
// stored only when one came.
VEK_STATUS _DaktHaptRunRmxSelfTest(DAKT_ADAPTER_NODE* node, uint32_t* result);
VEK_STATUS _DaktHaptGetRmxFirmwareStatus(DAKT_ADAPTER_NODE* node, uint32_t* status);
VEK_STATUS _DaktQ315TestCircuitBreakerFilter(DAKT_ADAPTER_NODE* node);
uint8_t _DaktHaptIsCircuitBreakerEnabled(VEK_ADAPTER_HANDLE handle);
// `map`: the 20 register offsets of the part's filter block; `flag` 1 makes
// the destination filter drop what it matches.
void _DaktHaptSetCircuitBreakerFilters(VEK_ADAPTER_HANDLE handle, const uint32_t* map, uint32_t stride, uint8_t flag);
void _DaktHaptClearCircuitBreakerFilters(VEK_ADAPTER_HANDLE handle, const uint32_t* map, uint32_t stride);

}  // extern "C"
// ---------------------------------------------------------------- end of the gigabit self tests

// ---------------------------------------------------------------- gigabit register tests
extern "C" {

// The pattern matrices (codes below 60; 53 and 54 only check that register 0
// answers) and the Q315 reset-default table (60 and above); both end with
// the PHY register test on copper. `failing_offset`: the failing row's
// offset, 0xFFFFFFFF after a pass (the Q315 test leaves it).
VEK_STATUS _DaktHaptTestAdapterRegisters(DAKT_ADAPTER_NODE* node, uint32_t* failing_offset, DAKT_STOP* stop);
VEK_STATUS _DaktQ315TestAdapterRegisters(DAKT_ADAPTER_NODE* node, uint32_t* failing_offset, DAKT_STOP* stop);
VEK_STATUS _DaktHaptTestPhyRegisters(DAKT_ADAPTER_NODE* node);
// The Q315's circuit-breaker blocks written with 0x55555555 and 0xAAAAAAAA
// (run only while the breaker is enabled and present); no slot takes it.
VEK_STATUS _DaktQ315TestCircuitBreakerRegisters(DAKT_ADAPTER_NODE* node);
// The 19 reset-default rows as the node's MAC code and device change them
// (a row whose PassFlag is 1 is skipped).
void _DaktQ315GetResetDefaultTable(DAKT_ADAPTER_NODE* node, struct DAKT_REGISTER_TEST_ENTRY* rows);
// The legacy interrupt test: the cause test over the MAC code's table
// (32 flags, one per cause bit); codes 53 and 54 leave the adapter running.
VEK_STATUS _DaktHaptTestAdapterInterrupt(DAKT_ADAPTER_NODE* node);
uint8_t _DaktHaptTestInterruptCauses(DAKT_ADAPTER_NODE* node);
void _DaktHaptMaskAllInterrupts(VEK_ADAPTER_HANDLE handle);
void _DaktHaptGetInterruptCauseTable(uint32_t code, uint8_t* table);
// The EEPROM test and its parts: the SPI configuration of codes 30 and 31,
// the write test of word 0x30 on codes 50 to 58.
VEK_STATUS _DaktHaptTestEeprom(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktHaptCheckSpiNvmConfiguration(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktHaptTestEepromWrite(DAKT_ADAPTER_NODE* node);
// Word 0 inverted, committed to the flash and checked there and in RAL0
// after a reset; the word and the flash are put back.
VEK_STATUS _DaktQ401TestShadowRam(DAKT_ADAPTER_NODE* node);

// The MSI-X tests (slot 89: the Q314, the Q315 and the later parts each
// their own) and the check that a cause interrupts the host.
VEK_STATUS _DaktHaptTestAdapterMsiXInterrupts(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktHaptRunMsixTest(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktQ314TestMsixInterrupts(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktQ315TestMsixInterrupts(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktQ316TestMsixInterrupts(DAKT_ADAPTER_NODE* node);
// `program` 1 saves the table to `save_area` and points each vector at its
// slot; 0 writes the saved entries back.
void _DaktHaptProgramMsixTable(DAKT_ADAPTER_NODE* node, struct DAKT_MSIX_TABLE_ENTRY* save_area, uint8_t program);
uint8_t _DaktHaptTestInterruptPropagation(DAKT_ADAPTER_NODE* node);
// Gives back the node's MSI and MSI-X pages and vector records.
void _DaktHaptFreeMsiTestResources(DAKT_ADAPTER_NODE* node);
// The SOV parts' flash configuration against the chipset's flash component
// words (0xC86B701E on a finding, 0 when they cannot be read), and the read
// of those words (0xFFFFFFFF when no chipset offers them).
VEK_STATUS _DaktHaptCheckSovFlashConfiguration(DAKT_ADAPTER_NODE* node);
uint32_t _DaktHaptReadSovVscc(DAKT_ADAPTER_NODE* node);

}  // extern "C"
// ---------------------------------------------------------------- end of the gigabit register tests
// ---------------------------------------------------------------- the first 10-gigabit family
extern "C" {
// The slot table (24 slots, all unconditional) and the slot functions the
// matcher puts in a node of module 2.
VEK_STATUS _DaktBrelFillFunctionTable(DAKT_ADAPTER_NODE* node);
uint32_t _DaktBrelGetTableRows(DAKT_SLOT_ROW* rows, uint32_t capacity);
const char* _DaktBrelSlotFunctionName(DAKT_ADAPTER_NODE* node, uint32_t slot);
VEK_STATUS _DaktBrelAllocateHwStats(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktBrelAdapterSpecificInit(DAKT_ADAPTER_NODE* node, uint32_t init_flags);
VEK_STATUS _DaktBrelGetDefaultLinkSettings(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* settings);
VEK_STATUS _DaktBrelGetIeeeStats(DAKT_ADAPTER_NODE* node, void* record);
VEK_STATUS _DaktBrelUpdateTxStats(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters);
// The byte totals answer 1 without the node's statistics block; with it they
// refresh the block from the family record first.
VEK_STATUS _DaktBrelGetTotalBytesTransmitted(DAKT_ADAPTER_NODE* node, uint64_t* bytes);
VEK_STATUS _DaktBrelGetTotalBytesReceived(DAKT_ADAPTER_NODE* node, uint64_t* bytes);
VEK_STATUS _DaktBrelGetSupportedTests(DAKT_ADAPTER_NODE* node, uint32_t* capacity, DAKT_TEST_ID* ids);
VEK_STATUS _DaktBrelTestAdapterRegisters(DAKT_ADAPTER_NODE* node, uint32_t* failing_register, DAKT_STOP* stop);
VEK_STATUS _DaktBrelTestAdapterInterrupt(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktBrelTestEeprom(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktBrelLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                             VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop);
VEK_STATUS _DaktBrelTestMacLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                    VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop);
// Whether one unmasked cause set through the cause-set register reaches the
// host as an interrupt the kernel module saw (no test slot calls it).
uint8_t _DaktBrelTestInterruptPropagation(DAKT_ADAPTER_NODE* node);
void _DaktBrelMaskInterrupts(VEK_ADAPTER_HANDLE handle);
uint8_t _DaktBrelTestInterruptCauses(DAKT_ADAPTER_NODE* node);
// One byte per cause bit: 1 for the causes the interrupt test raises.
void _DaktBrelGetInterruptTestBits(uint32_t mac_code, uint8_t* bits);
}  // extern "C"
// ---------------------------------------------------------------- end of the first 10-gigabit family
// ---------------------------------------------------------------- the switch host-interface family
extern "C" {
// The slot table (37 rows, all unconditional) and the slot functions the
// matcher puts in a node of module 6.
VEK_STATUS _DaktDrellFillFunctionTable(DAKT_ADAPTER_NODE* node);
uint32_t _DaktDrellGetTableRows(DAKT_SLOT_ROW* rows, uint32_t capacity);
const char* _DaktDrellSlotFunctionName(DAKT_ADAPTER_NODE* node, uint32_t slot);
VEK_STATUS _DaktDrellAllocateHwStats(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktDrellAdapterSpecificInit(DAKT_ADAPTER_NODE* node, uint32_t init_flags);
VEK_STATUS _DaktDrellGetDefaultLinkSettings(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* settings);
VEK_STATUS _DaktDrellGetBasicHwStats(DAKT_ADAPTER_NODE* node, DAKT_BASIC_HW_STATS* stats);
// The current transmit queue's counters.
VEK_STATUS _DaktDrellUpdateTxStats(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters);
VEK_STATUS _DaktDrellGetTotalBytesTransmitted(DAKT_ADAPTER_NODE* node, uint64_t* bytes);
VEK_STATUS _DaktDrellGetTotalBytesReceived(DAKT_ADAPTER_NODE* node, uint64_t* bytes);
VEK_STATUS _DaktDrellGetSupportedTests(DAKT_ADAPTER_NODE* node, uint32_t* capacity, DAKT_TEST_ID* ids);
VEK_STATUS _DaktDrellTestFlash(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktDrellLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                              VEK_LINK_SETTINGS* link_settings, uint16_t packet_type, void* data, DAKT_STOP* stop);
VEK_STATUS _DaktDrellTestLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                  VEK_LINK_SETTINGS* link_settings, uint16_t packet_type, void* data,
                                  DAKT_STOP* stop, uint32_t mode);
VEK_STATUS _DaktDrellTestYktLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                     VEK_LINK_SETTINGS* link_settings, uint16_t packet_type, void* data,
                                     DAKT_STOP* stop);
VEK_STATUS _DaktDrellPreconfiguredLoopbackTest(DAKT_ADAPTER_NODE* node, uint32_t kind, DAKT_STOP* stop);
VEK_STATUS _DaktDrellPerformPreconfiguredLoopbackTest(DAKT_ADAPTER_NODE* node, uint32_t kind, uint8_t extended,
                                                      DAKT_STOP* stop);
VEK_STATUS _DaktDrellTestPushMode(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop);
// Every vector fires into its own DMA slot while enabled and must stay
// silent while masked; what the test changes is written back on every exit.
VEK_STATUS _DaktDrellTestMsiXInterrupts(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktDrellTestAdapterMsiXSingleInterrupt(DAKT_ADAPTER_NODE* node, uint32_t vector, uint8_t enabled);
VEK_STATUS _DaktDrellTestAdapterRegisters(DAKT_ADAPTER_NODE* node, uint32_t* failing_register, DAKT_STOP* stop);
VEK_STATUS _DaktDrellReceiveAndCheckIpv4Checksum(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                                 DAKT_VALUE unused, uint8_t* checksum_good);
}  // extern "C"
// ---------------------------------------------------------------- end of the switch host-interface family
// ---------------------------------------------------------------- the queue-pair family
extern "C" {
// The family matcher (module 4), its slot table (slot 20 only with init-flag
// bit 31) and the slot functions it puts in a node; its matcher is declared
// with the other families'.
VEK_STATUS _DaktQuibFillFunctionTable(DAKT_ADAPTER_NODE* node);
uint32_t _DaktQuibGetTableRows(DAKT_SLOT_ROW* rows, uint32_t capacity);
const char* _DaktQuibSlotFunctionName(DAKT_ADAPTER_NODE* node, uint32_t slot);
VEK_STATUS _DaktQuibAllocateHwStats(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktQuibAdapterSpecificInit(DAKT_ADAPTER_NODE* node, uint32_t init_flags);
// The count goes back; 0xC86A0002 when the caller's array was too short.
VEK_STATUS _DaktQuibGetSupportedTests(DAKT_ADAPTER_NODE* node, uint32_t* capacity, DAKT_TEST_ID* ids);
VEK_STATUS _DaktQuibGetTotalBytesTransmitted(DAKT_ADAPTER_NODE* node, uint64_t* bytes);
VEK_STATUS _DaktQuibGetTotalBytesReceived(DAKT_ADAPTER_NODE* node, uint64_t* bytes);
VEK_STATUS _DaktQuibUpdateTxStats(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters);
VEK_STATUS _DaktQuibTestEeprom(DAKT_ADAPTER_NODE* node);
// TRUE when the port's lanes are all up and in sync (no test calls it).
uint8_t _DaktQuibCheckLaneStatus(DAKT_ADAPTER_NODE* node);
// The loopback engine (frames to the broadcast address) and the PHY
// loopback around it, which runs it up to five times and leaves the link out
// of loopback and the adapter stopped.
VEK_STATUS _DaktQuibLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                             VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop);
VEK_STATUS _DaktQuibRunLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop,
                                uint32_t mode);
VEK_STATUS _DaktQuibTestPhyLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                    VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop);
// One frame loaded into the whole send ring and sent over and over; the
// destination argument is not used (the frames go to the broadcast address).
VEK_STATUS _DaktQuibTransmitAndReceiveSamePacket(DAKT_ENGINE_ARGUMENTS);
VEK_STATUS _DaktQuibExternalLoopbackTest(DAKT_ADAPTER_NODE* node, void* record, char* message, DAKT_STOP* stop);
VEK_STATUS _DaktQuibExternalLoopbackAtSpeed(DAKT_ADAPTER_NODE* node, uint32_t mbps, uint32_t count, char* message,
                                            DAKT_STOP* stop);
VEK_STATUS _DaktQuibPreconfiguredLoopbackTest(DAKT_ADAPTER_NODE* node, uint32_t kind, DAKT_STOP* stop);
VEK_STATUS _DaktQuibRunPreconfiguredLoopback(DAKT_ADAPTER_NODE* node, uint32_t kind, DAKT_STOP* stop);
}  // extern "C"
// ---------------------------------------------------------------- end of the queue-pair family
