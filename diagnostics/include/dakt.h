// The diagnostics library: the sorted list of adapter nodes, node lifecycle,
// the 107 test-function slots that family matchers fill, and the dispatcher.
#pragma once

#include <cstdint>

#include "vek_adapter.h"
#include "vek_base.h"
#include "vek_os.h"
#include "vek_pci.h"

struct DAKT_ADAPTER_NODE;
struct DAKT_TXRX_PARAMETERS;
struct DAKT_PACKET_TEMPLATE;
struct DAKT_SCRIPT_LINE;
struct DAKT_THREAD_CONTEXT;
struct DAKT_MSI_VECTOR_ENTRY;
struct DAKT_TIMESYNC_PARAMETERS;

typedef uint32_t DAKT_TEST_ID;
typedef uint32_t DAKT_ADAPTER_LIST_TYPE;
typedef int32_t DAKT_STOP;  // an operator sets it to 1 to end a test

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
    X(Loopback, (uint32_t, uint32_t, uint16_t, uint32_t, uint32_t))                                           \
    X(TransmitAndReceiveSamePacket, (uint32_t, void*, uint16_t, void*, DAKT_STOP*))                           \
    X(TransmitSamePacket, (DAKT_VALUE, DAKT_VALUE, DAKT_VALUE, DAKT_VALUE, DAKT_VALUE))                      \
    X(BlastTransmit, (DAKT_VALUE, DAKT_VALUE, DAKT_VALUE))                                                     \
    X(SetupExternalLoopback, (uint32_t, DAKT_TXRX_PARAMETERS*))                                               \
    X(UpdateTxStats, (DAKT_TXRX_PARAMETERS*))                                                                 \
    X(AllocateHwStats, ())                                                                                    \
    X(GetDefaultLinkSettings, (VEK_LINK_SETTINGS*))                                                           \
    X(GetIeeeStats, (void*))                                                                                  \
    X(ReservedHook, (uint32_t, uint8_t))                                                                      \
    X(ReceiveAndCheckIpv4Checksum, (DAKT_VALUE, DAKT_VALUE, DAKT_VALUE, DAKT_VALUE))                         \
    X(AdapterSpecificInit, (uint32_t))                                                                        \
    X(TestIovMailbox, (DAKT_ADAPTER_NODE*, int32_t*))                                                        \
    X(ValidateSctpTxRxOffload,                                                                                \
      (DAKT_VALUE, DAKT_VALUE, DAKT_VALUE, DAKT_VALUE, DAKT_VALUE, DAKT_VALUE, DAKT_VALUE))                  \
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
    X(PerformBerTransmit, (VEK_LINK_SETTINGS*, DAKT_TXRX_PARAMETERS*, uint32_t))                             \
    X(PerformBerReceive, (VEK_LINK_SETTINGS*, DAKT_TXRX_PARAMETERS*, uint32_t))                              \
    X(TestTransmitAndReceive,                                                                                 \
      (DAKT_TXRX_PARAMETERS*, VEK_LINK_SETTINGS*, uint8_t*, uint16_t, void*, DAKT_STOP*))                    \
    X(TestSender, (uint32_t, VEK_LINK_SETTINGS*, uint16_t, uint32_t, DAKT_STOP*))                            \
    X(TestResponder, (DAKT_TXRX_PARAMETERS*, void*, DAKT_STOP*))                                              \
    X(TestEeprom, ())                                                                                         \
    X(TestTimesyncMasterMode, (DAKT_TIMESYNC_PARAMETERS*, DAKT_STOP*))                                        \
    X(TestTimesyncSlaveMode, (DAKT_TIMESYNC_PARAMETERS*, DAKT_STOP*))                                         \
    X(TestTransmitAndReceiveLockStep, (DAKT_TXRX_PARAMETERS*, uint8_t*, uint16_t, void*, DAKT_STOP*))        \
    X(TestTransmitAndReceiveIncPayload, (DAKT_TXRX_PARAMETERS*, void*, DAKT_STOP*))                           \
    X(TestIpSecurity, (void*, DAKT_STOP*))                                                                    \
    X(TestForModem, ())                                                                                       \
    X(IsDesSupported, (uint32_t))                                                                             \
    X(GetCableQuality, (void*, uint32_t))                                                                     \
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
    X(GetBasicHwStats, (uint32_t))

// Slot types: DAKT_FUNC_<name>, taking the node first.
#define DAKT_PREPEND_NODE(...) (DAKT_ADAPTER_NODE * __VA_OPT__(, ) __VA_ARGS__)
#define DAKT_UNPACK(...) __VA_ARGS__
#define DAKT_DECLARE_SLOT_TYPE(name, arguments) \
    typedef VEK_STATUS(*DAKT_FUNC_##name) DAKT_PREPEND_NODE arguments;
DAKT_TEST_SLOTS(DAKT_DECLARE_SLOT_TYPE)
#undef DAKT_DECLARE_SLOT_TYPE

struct DAKT_TXRX_STATISTICS {
    uint64_t Counter[16];
    uint64_t PacketsReceived;          // 17th
    uint64_t PacketsFailedValidation;  // 18th
    uint64_t PacketsPassedValidation;  // 19th
    uint64_t PacketsSent;              // 20th
    uint64_t ResponderCounter[3];      // 21st to 23rd
    uint64_t DataCompareFailures;      // 24th
    uint64_t DataCompareSuccesses;     // 25th
    uint64_t CrcCounter[2];            // 26th, 27th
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

struct DAKT_FAILED_COMPARE {
    uint8_t Captured;
    uint8_t SentFrame[DAKT_CAPTURE_SIZE];
    uint8_t ReceivedFrame[DAKT_CAPTURE_SIZE];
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
    DAKT_THREAD_CONTEXT* ThreadContexts;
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

// The test-frame template, its header records, checksums and parsers.
#include "dakt_frame.h"
