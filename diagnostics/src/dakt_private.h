// The diagnostics library's own declarations: the functions and records its
// files share (list building, the engines behind the public entries, the
// families' slot tables and their tests). Callers outside the library use
// dakt.h alone; the tests and test tools that look inside link
// dakt_internals, which adds this folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "dakt.h"
#include "dakt_families.h"
#include "dakt_frame.h"

// Every test id by name, in id order from 1 without a gap: the dispatcher's
// test table (daktapi.cpp) holds one row for each, in the same order, checked
// as it compiles, and the families' supported-test lists and the tests name
// ids from here. A new test is a new last name here and its row there.
namespace dakt_test {
enum : DAKT_TEST_ID {
    kEeprom = 1,
    kFifo,
    kRegister,
    kInterrupt,
    kMacLoopback,
    kPhyLoopback,
    kTransceiverLoopback,
    kExternalLoopback,
    kUnused9,
    kUnused10,
    kLink,
    kNetwork,
    kTdr,
    kIpSecurity,
    kModem,
    kRmx,
    kLoopback,
    kExtendedLoopback,
    kTso,
    kTxChecksumOffload,
    kRxChecksumOffload,
    kVlan,
    kQuplex,
    kNfs,
    kDce,
    kRxQueues,
    kWirelock,
    kIpSec,
    kIpSecWithTso,
    kTimeSync,
    kRxFilters,
    kTupleFilterOffload,
    kSctpCrcOffload,
    kBcnCmTagOffload,
    kShortBcnRxFilters,
    kBcnRxFilter,
    kRscOffload,
    kIov,
    kFcoeTxRxFeatures,
    kSctpRxCrcOffload,
    kRssOffload,
    kPhyPowerDown,
    kPhyLinkDisconnect,
    kMsixInterrupts,
    kTrafsortFilterOffload,
    kWakeUpFilters,
    kHwAlarms,
    kEee,
    kShadowRam,
    kDmac,
    kQavOneQueueReservation,
    kQavTwoQueueReservation,
    kQavMixedQueueModes,
    kQavConstantFetch,
    kNvmSecurity,
    kSwitchLoopback,
    kNvgreFiltering,
    kNvgreOffload,
    kVxlanFiltering,
    kVxlanOffload,
    kPushModeTx,
    kPeBasic,
    kFlash,
    kNvmAutoload,
    kPcsPhyLoopback,
    kPortVlan,
    kEnd,  // one past the highest id
};
}  // namespace dakt_test

// The highest test id: run-dakt's bound and the supported-test lists' room
// follow from it.
inline constexpr uint32_t kDaktHighestTestId = dakt_test::kEnd - 1;
// A supported-test list's room: every id once, and the loopback entry the
// generic list appends.
inline constexpr uint32_t kDaktSupportedTestsCapacity = kDaktHighestTestId + 1;

extern "C" {

// 1 when the node can run the test: the id has an entry, and the slot its
// test row names (daktapi.cpp) is filled or it names none. A supported-test
// list offers only such ids (dakt_rows::IdList).
uint8_t _DaktCanNodeRunTest(const DAKT_ADAPTER_NODE* node, DAKT_TEST_ID test_id);

void _DaktScanAdapters(DAKT_ADAPTER_LIST_TYPE list_type, uint8_t initialize, DAKT_ADAPTER_NODE** list);
// The nodes of the scanned `locations` the list type and the user's filter
// admit, appended to *list in the order given.
void _DaktAddScannedAdapters(DAKT_ADAPTER_LIST_TYPE list_type, uint8_t initialize,
                             const VEK_DEVICE_LOCATION* locations, uint32_t count, DAKT_ADAPTER_NODE** list);
void _DaktSortAdapterList(DAKT_ADAPTER_NODE** list, int (*compare)(DAKT_ADAPTER_NODE*, DAKT_ADAPTER_NODE*));
int _DaktComparePciSbdf(DAKT_ADAPTER_NODE* a, DAKT_ADAPTER_NODE* b);
void _DaktScanVfAdapters(VEK_ADAPTER_HANDLE handle, DAKT_ADAPTER_NODE** list);
VEK_STATUS _DaktPrepareAdapterNode(VEK_DEVICE_LOCATION location, DAKT_ADAPTER_NODE* node);
DAKT_ADAPTER_NODE* _DaktAppendAdapterNode(DAKT_ADAPTER_NODE* node, DAKT_ADAPTER_NODE** list);

void _DaktDetermineAndRunTxRxCallback(DAKT_ADAPTER_NODE* node);

// What the list needs of the test frames, the generic tests and the family
// diagnostics until those land.
VEK_STATUS _DaktAllocatePacketTemplate(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktFreeRegisterScript(DAKT_ADAPTER_NODE* node);
VEK_STATUS _DaktGetDefaultLinkSettings(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* settings);
void _DaktShuffleRandomPool(DAKT_ADAPTER_NODE* node, uint8_t reset);

}  // extern "C"

// ---------------------------------------------------------------- family slot tables
// What the families' slot functions fill, what the slot tables choose and
// the names of the functions a node's slots hold.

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

// The gigabit family (module 0).
void _DaktHaptReadTableFacts(DAKT_ADAPTER_NODE* node, DAKT_HAPT_TABLE_FACTS* facts);
// The function each slot's rows choose for the facts (index slot - 3), built
// or not; NULL where the slot stays empty.
void _DaktHaptChooseSlotFunctions(const DAKT_HAPT_TABLE_FACTS* facts, const char* names[DAKT_TEST_SLOT_COUNT]);
// The table's rows that name a function, in order; answers their count.
uint32_t _DaktHaptGetTableRows(DAKT_SLOT_ROW* rows, uint32_t capacity);
VEK_STATUS _DaktHaptGetDefaultLinkSettings(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* settings);
VEK_STATUS _DaktHaptGetIeeeStats(DAKT_ADAPTER_NODE* node, void* record);
VEK_STATUS _DaktHaptGetBasicHwStats(DAKT_ADAPTER_NODE* node, DAKT_BASIC_HW_STATS* stats);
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
VEK_STATUS _DaktQ401QavPriorityTest(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop);
// 0 saves the registers the test changes, 1 puts them back.
void _DaktQ401QavSaveRestoreRegisters(DAKT_ADAPTER_NODE* node, uint8_t restore);

}  // extern "C"

// ---------------------------------------------------------------- transmit/receive tests
// The record that describes one transmit/receive test, the records that extend
// it, the entries that take it and the engines they hand over to.

extern "C" {

// The services of the engine table under their own names.
uint32_t _DaktBuildPacket(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* destination,
                          uint16_t length, void* data, uint8_t* frame);
uint32_t _DaktBuildPacketFromFormat(DAKT_ADAPTER_NODE* node, uint8_t* destination, uint32_t packet_type,
                                    uint32_t pattern, uint32_t frame_size, void* data, uint16_t length,
                                    uint8_t* frame);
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
// Starts the counts a failed search's cause line reads (probes out, probes
// whose transmit never completed, frames in) afresh: the dispatcher does so
// before each test, so the line speaks of all the test's searches.
void _DaktStartResponderSearchCounts(void);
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

}  // extern "C"
extern "C" {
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

// The same verdicts made as status codes where they are returned, so that
// their texts are registered for whoever shows the status.
VEK_STATUS _DaktExpectedPacketNotReceived();
VEK_STATUS _DaktPacketFailedValidation();
VEK_STATUS _DaktPacketFailedVlanValidation();
// The C library generator is seeded once a process, from the time of day
// read through the OS-call table (so a simulated machine's date decides it):
// whether it was seeded, and the seed it was given.
extern uint8_t Global_DaktRandomSeeded;
extern uint32_t Global_DaktRandomSeed;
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

}  // extern "C"
// ---------------------------------------------------------------- feature, thin and logged entries

// The test-frame template, its header records, checksums and parsers.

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
void _DaktVarnReadTableFacts(DAKT_ADAPTER_NODE* node, DAKT_VARN_TABLE_FACTS* facts);
void _DaktVarnChooseSlotFunctions(const DAKT_VARN_TABLE_FACTS* facts, const char* names[DAKT_TEST_SLOT_COUNT]);
uint32_t _DaktVarnGetTableRows(DAKT_SLOT_ROW* rows, uint32_t capacity);
VEK_STATUS _DaktVarnGetDefaultLinkSettings(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* settings);
VEK_STATUS _DaktVarnGetIeeeStats(DAKT_ADAPTER_NODE* node, void* record);
VEK_STATUS _DaktVarnGetBasicHwStats(DAKT_ADAPTER_NODE* node, DAKT_BASIC_HW_STATS* stats);

// The 40-gigabit family (module 5).
void _DaktToskReadTableFacts(DAKT_ADAPTER_NODE* node, DAKT_TOSK_TABLE_FACTS* facts);
void _DaktToskChooseSlotFunctions(const DAKT_TOSK_TABLE_FACTS* facts, const char* names[DAKT_TEST_SLOT_COUNT]);
uint32_t _DaktToskGetTableRows(DAKT_SLOT_ROW* rows, uint32_t capacity);
VEK_STATUS _DaktToskGetDefaultLinkSettings(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* settings);
VEK_STATUS _DaktToskGetBasicHwStats(DAKT_ADAPTER_NODE* node, DAKT_BASIC_HW_STATS* stats);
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
uint32_t _DaktMerxGetTableRows(DAKT_SLOT_ROW* rows, uint32_t capacity);
VEK_STATUS _DaktMerxGetDefaultLinkSettings(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* settings);
VEK_STATUS _DaktMerxGetBasicHwStats(DAKT_ADAPTER_NODE* node, DAKT_BASIC_HW_STATS* stats);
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
uint32_t _DaktBrelGetTableRows(DAKT_SLOT_ROW* rows, uint32_t capacity);
VEK_STATUS _DaktBrelGetDefaultLinkSettings(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* settings);
VEK_STATUS _DaktBrelGetIeeeStats(DAKT_ADAPTER_NODE* node, void* record);
// Its byte totals (dakt_families.h) answer 1 without the node's statistics
// block; with it they refresh the block from the family record first.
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
uint32_t _DaktDrellGetTableRows(DAKT_SLOT_ROW* rows, uint32_t capacity);
VEK_STATUS _DaktDrellGetDefaultLinkSettings(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* settings);
VEK_STATUS _DaktDrellGetBasicHwStats(DAKT_ADAPTER_NODE* node, DAKT_BASIC_HW_STATS* stats);
// Its transmit counts (dakt_families.h) are the current transmit queue's.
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
uint32_t _DaktQuibGetTableRows(DAKT_SLOT_ROW* rows, uint32_t capacity);
// Its supported-test list (dakt_families.h) gives the count back;
// 0xC86A0002 when the caller's array was too short.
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
