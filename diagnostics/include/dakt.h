// The diagnostics library's public interface: the sorted list of adapter
// nodes, node lifecycle, the 107 test-function slots that family matchers
// fill, the dispatcher, and the public test entries with their records. The
// library's own declarations are in diagnostics/src (dakt_private.h).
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
    uint32_t PairStatus;
    uint32_t PairDistance;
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
VEK_STATUS DaktSetUserAdapterFilter(DAKT_USER_ADAPTER_FILTER* filter, uint32_t count);
VEK_STATUS DaktClearUserAdapterFilter();
uint32_t DaktGetAdapterCount(DAKT_ADAPTER_NODE* list);
DAKT_ADAPTER_NODE* DaktGetAdapterNode(DAKT_ADAPTER_NODE* list, uint32_t index);
DAKT_ADAPTER_NODE* DaktAddAdapterByDevice(DAKT_ADAPTER_NODE** list, VEK_DEVICE_LOCATION location, VEK_DEVICE* device,
                                          uint8_t initialize, uint32_t init_flags);
DAKT_ADAPTER_NODE* DaktAddAdapterByConfigSpace(DAKT_ADAPTER_NODE** list, VEK_DEVICE_LOCATION location,
                                               uint8_t* config_space, uint8_t initialize, uint32_t init_flags);
VEK_STATUS DaktGenerateVfAdapterList(VEK_ADAPTER_HANDLE handle, DAKT_ADAPTER_NODE** list);
DAKT_ADAPTER_NODE* DaktInitializeVfAdapterList(DAKT_ADAPTER_NODE* node, uint32_t maximum);
VEK_STATUS DaktInitializeAdapterEx(VEK_DEVICE_LOCATION location, void* device, uint8_t initialize,
                                   uint32_t init_flags, DAKT_ADAPTER_NODE* node);
VEK_STATUS DaktInitializeAdapter(uint32_t init_flags, DAKT_ADAPTER_NODE* node);
VEK_STATUS DaktReleaseAdapter(DAKT_ADAPTER_NODE* node);
void DaktFreeAdapterList(DAKT_ADAPTER_NODE** list);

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

}  // extern "C"

// ---------------------------------------------------------------- slots
// What the families' slot functions fill and the names of the functions a
// node's slots hold.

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

extern "C" {

// 1 when the node's slot (3 to 109) holds a function.
uint8_t DaktIsSlotFilled(DAKT_ADAPTER_NODE* node, uint32_t slot);
// The name of the function in the node's slot; NULL for an empty slot, a
// number outside 3 to 109, or a function no family table names.
const char* DaktGetSlotFunctionName(DAKT_ADAPTER_NODE* node, uint32_t slot);

// The counts of an external loopback test: packets at 10 Mb/s, 100 Mb/s,
// 1, 2.5, 5, 10 and 40 Gb/s, in that order; 0 skips the speed. Each family
// reads the speeds it runs.
struct DAKT_EXTERNAL_LOOPBACK_COUNTS {
    uint32_t Packets[7];
};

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

VEK_STATUS IeeeSetTestControlBits(DAKT_ADAPTER_NODE* node, uint8_t* flags);
VEK_STATUS IeeeGetTestControlBits(DAKT_ADAPTER_NODE* node, uint8_t* flags);
VEK_STATUS IeeeRunTestEx(DAKT_ADAPTER_NODE* node, uint32_t a, uint32_t b, uint32_t c, DAKT_STOP* stop);
VEK_STATUS IeeeRunTest(DAKT_ADAPTER_NODE* node, uint32_t mode, DAKT_STOP* stop);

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

// The engines' own helpers: random pool, address acceptance, data and
// data-CRC checks, VLAN steps.
#define DAKT_EXPECTED_PACKET_NOT_RECEIVED 0xC86B7014u
#define DAKT_PACKET_FAILED_VALIDATION 0x486B701Au
#define DAKT_PACKET_FAILED_VLAN_VALIDATION 0x486B7020u
// Before each frame: with IPsec offload on, security association
// (frame number mod the used count) becomes current; with IPsec in
// EnableOffloads the frame type becomes the IPsec one. Always 0.
VEK_STATUS _DakTsetIpSec(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t frame_number);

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
