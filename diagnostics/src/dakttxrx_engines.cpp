// The test-frame and generic-engine services the test entries hand over to.
// Each is reached through its row of Global_DaktEngines, so that tests can
// swap a row; the frame builders' rows hold the builders, and until another
// service is built its row answers "Not Implemented" (0 for a frame length
// or a link answer), so that no test can pass before the engine exists.
#include "dakt.h"
#include "dakt_private.h"
#include "dakt_hwtest.h"
#include "dakt_offload.h"
#include "ieee_i.h"

namespace {

uint32_t NoBuildPacket(DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS*, uint8_t*, uint16_t, void*, uint8_t*) { return 0; }
uint32_t NoBuildPacketFromFormat(DAKT_ADAPTER_NODE*, uint8_t*, uint32_t, uint32_t, uint32_t, void*, uint16_t,
                                 uint8_t*) {
    return 0;
}
// Fills both the set and the get row. On the get side the flags byte stays unwritten, so a caller
// has to look at the status before it reads the byte.
VEK_STATUS NoControlBits(DAKT_ADAPTER_NODE*, uint8_t*) { return VEK_NOT_IMPLEMENTED; }
VEK_STATUS NoIeeeRunTestEx(DAKT_ADAPTER_NODE*, uint32_t, uint32_t, uint32_t, DAKT_STOP*) { return VEK_NOT_IMPLEMENTED; }
VEK_STATUS NoIeeeRunTest(DAKT_ADAPTER_NODE*, uint32_t, DAKT_STOP*) { return VEK_NOT_IMPLEMENTED; }
// A zero is the negative answer here, in line with the built link wait, which returns 1 for a
// usable link and 0 when it gives up.
uint8_t NoStartAdapterForTest(DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS*, VEK_LINK_SETTINGS*, uint8_t) { return 0; }
uint8_t NoPollForValidLink(DAKT_ADAPTER_NODE*, DAKT_STOP*, uint32_t, uint8_t) { return 0; }
VEK_STATUS NoParseRegisterScript(DAKT_ADAPTER_NODE*, FILE*, int32_t*) { return VEK_NOT_IMPLEMENTED; }
VEK_STATUS NoExecuteRegisterScript(DAKT_ADAPTER_NODE*, int32_t*, int32_t*, int32_t*) { return VEK_NOT_IMPLEMENTED; }
VEK_STATUS NoCheckRegisterValues(DAKT_ADAPTER_NODE*, void*, uint32_t, DAKT_STOP*) { return VEK_NOT_IMPLEMENTED; }
int32_t NoTimeToLink(DAKT_ADAPTER_NODE*, void*, DAKT_STOP*) { return -1; }
VEK_STATUS NoMultiQueueReceive(DAKT_ADAPTER_NODE*, int32_t*) { return VEK_NOT_IMPLEMENTED; }
VEK_STATUS NoDetectBridgeProtocolFrame(DAKT_ADAPTER_NODE*, uint32_t, uint8_t*, void*) { return VEK_NOT_IMPLEMENTED; }
VEK_STATUS NoSendResponderCommand(DAKT_ADAPTER_NODE*, uint8_t*, uint32_t, void*, uint32_t) {
    return VEK_NOT_IMPLEMENTED;
}
VEK_STATUS NoLaunchMultipleAdapterExternalLoopback(DAKT_TXRX_PARAMETERS*, uint32_t, DAKT_STOP*) {
    return VEK_NOT_IMPLEMENTED;
}
VEK_STATUS NoRunMultipleAdapterTxRx(DAKT_TXRX_PARAMETERS*, void*, uint16_t, void*, int32_t*) {
    return VEK_NOT_IMPLEMENTED;
}
VEK_STATUS NoLockStep(DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS*, uint8_t*, uint16_t, void*, DAKT_STOP*) {
    return VEK_NOT_IMPLEMENTED;
}
VEK_STATUS NoLockStepWithResponder(DAKT_ADAPTER_NODE*, uint32_t, VEK_LINK_SETTINGS*, uint32_t, void*, uint32_t,
                                   uint8_t*, DAKT_STOP*) {
    return VEK_NOT_IMPLEMENTED;
}
VEK_STATUS NoFindResponder(DAKT_ADAPTER_NODE*, uint8_t*, VEK_LINK_SETTINGS*, DAKT_STOP*) { return VEK_NOT_IMPLEMENTED; }
VEK_STATUS NoSendPacketsOnRequest(DAKT_ADAPTER_NODE*, VEK_LINK_SETTINGS*, DAKT_TXRX_PARAMETERS*, DAKT_STOP*) {
    return VEK_NOT_IMPLEMENTED;
}
VEK_STATUS NoRequestPacketsFromPeer(DAKT_ADAPTER_NODE*, VEK_LINK_SETTINGS*, DAKT_TXRX_PARAMETERS*, DAKT_STOP*, void*) {
    return VEK_NOT_IMPLEMENTED;
}
VEK_STATUS NoDualAdapterSenderResponder(DAKT_ADAPTER_NODE*, DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS*, void*, uint16_t,
                                        void*, int32_t*) {
    return VEK_NOT_IMPLEMENTED;
}
VEK_STATUS NoPeerSenderResponder(void*, DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS*, DAKT_STOP*) {
    return VEK_NOT_IMPLEMENTED;
}

}  // namespace

// Rows are filled by position, so this order must follow the member order of DAKT_ENGINE_TABLE. A
// row of the wrong signature stops the build, but the two control-bit rows share one signature and
// would trade places unnoticed. A member added at the end of the struct without an entry here
// becomes a null pointer, and the wrappers below call their row without testing it.
constexpr DAKT_ENGINE_TABLE kEngineStandIns = {
    NoBuildPacket,
    NoBuildPacketFromFormat,
    NoControlBits,
    NoControlBits,
    NoIeeeRunTestEx,
    NoIeeeRunTest,
    NoStartAdapterForTest,
    NoPollForValidLink,
    NoParseRegisterScript,
    NoExecuteRegisterScript,
    NoCheckRegisterValues,
    NoTimeToLink,
    NoMultiQueueReceive,
    NoDetectBridgeProtocolFrame,
    NoSendResponderCommand,
    NoLaunchMultipleAdapterExternalLoopback,
    NoRunMultipleAdapterTxRx,
    NoLockStep,
    NoLockStepWithResponder,
    NoFindResponder,
    NoSendPacketsOnRequest,
    NoRequestPacketsFromPeer,
    NoDualAdapterSenderResponder,
    NoPeerSenderResponder,
};

constexpr DAKT_ENGINE_TABLE BuiltEngines() {
    DAKT_ENGINE_TABLE table = kEngineStandIns;
    table.BuildPacket = _DaktBuildTestFrame;
    table.BuildPacketFromFormat = _DaktBuildTestFrameFromFormat;
    // This engine first looks for the node's own DaktFuncPollForValidLink and, if one is set,
    // returns its answer. Swapping this row therefore replaces that per-node hook as well, unless
    // the new row calls it too.
    table.PollForValidLink = _DaktWaitForValidLink;
    table.StartAdapterForTest = _DaktPrepareAdapterForTest;
    table.GenericTestTransmitAndReceiveLockStep = _DaktRunLockStep;
    table.GenericMultiQueueReceive = _DaktServeReceiveQueues;
    table.SendResponderCommand = _DaktSendCommandFrame;
    table.FindResponder = _DaktSearchForResponder;
    table.TestLockStepWithResponder = _DaktLockStepWithResponder;
    table.SendPacketsOnRequest = _DaktServePacketRequest;
    table.RequestPacketsFromPeer = _DaktRequestFramesFromPeer;
    table.RunMultipleAdapterTxRx = _DaktRunMultipleAdapterTxRxEngine;
    table.LaunchMultipleAdapterExternalLoopback = _DaktLaunchMultipleAdapterExternalLoopbackEngine;
    table.GenericTestDualAdapterSenderResponder = _DaktRunDualAdapterExchanges;
    table.GenericTestPeerSenderResponder = _DaktRunPeerLinkSpeedPasses;
    // The IEEE conformance test modes.
    table.IeeeRunTest = _IeeeRunTestEngine;
    table.IeeeRunTestEx = _IeeeRunTestExEngine;
    // The get and set engines have the same signature, so the compiler accepts them crosswise;
    // check both names when editing these two lines.
    table.IeeeGetTestControlBits = _IeeeGetTestControlBitsEngine;
    table.IeeeSetTestControlBits = _IeeeSetTestControlBitsEngine;
    // The register table walker and the register scripts.
    table.CheckRegisterValues = _DaktWalkRegisterRows;
    table.ParseRegisterScript = _DaktParseRegisterScriptFile;
    table.ExecuteRegisterScript = _DaktRunRegisterScriptLines;
    // The time-to-link measurement.
    table.GenericTestTimeToLink = _DaktMeasureTimeToLink;
    // The wait for a bridge-group frame.
    table.DetectBridgeProtocolFrame = _DaktWaitForBridgeProtocolFrame;
    return table;
}

extern "C" {

const DAKT_ENGINE_TABLE Global_DaktEngineStandIns = kEngineStandIns;
// Writable on purpose. The wrappers read their row afresh on each call, so a swapped row takes
// effect with the next call, while a call already running finishes in the old engine. No lock
// guards the rows: swap them while no other thread is running tests, and never store null.
DAKT_ENGINE_TABLE Global_DaktEngines = BuiltEngines();
uint32_t Global_TxRxAdapterCount = 0;

// Returns the engine's frame length unchanged; 0 means no frame was built, so the caller must not
// send the buffer. Arguments go through unchecked, as in the other wrappers, which leaves null
// handling to the engine.
uint32_t _DaktBuildPacket(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* destination,
                          uint16_t length, void* data, uint8_t* frame) {
    return Global_DaktEngines.BuildPacket(node, parameters, destination, length, data, frame);
}
// The three 32-bit values in the middle have the same type, so a mix-up of type, pattern and size
// compiles; keep their order the same here, in the row and at the callers. The data length is only
// 16 bits wide: 65536 would arrive as 0.
uint32_t _DaktBuildPacketFromFormat(DAKT_ADAPTER_NODE* node, uint8_t* destination, uint32_t packet_type,
                                    uint32_t pattern, uint32_t frame_size, void* data, uint16_t length,
                                    uint8_t* frame) {
    return Global_DaktEngines.BuildPacketFromFormat(node, destination, packet_type, pattern, frame_size, data, length,
                                                    frame);
}
VEK_STATUS IeeeSetTestControlBits(DAKT_ADAPTER_NODE* node, uint8_t* flags) {
    return Global_DaktEngines.IeeeSetTestControlBits(node, flags);
}
VEK_STATUS IeeeGetTestControlBits(DAKT_ADAPTER_NODE* node, uint8_t* flags) {
    return Global_DaktEngines.IeeeGetTestControlBits(node, flags);
}
VEK_STATUS IeeeRunTestEx(DAKT_ADAPTER_NODE* node, uint32_t a, uint32_t b, uint32_t c, DAKT_STOP* stop) {
    return Global_DaktEngines.IeeeRunTestEx(node, a, b, c, stop);
}
VEK_STATUS IeeeRunTest(DAKT_ADAPTER_NODE* node, uint32_t mode, DAKT_STOP* stop) {
    return Global_DaktEngines.IeeeRunTest(node, mode, stop);
}
uint8_t _DaktStartAdapterForTest(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                 VEK_LINK_SETTINGS* link_settings, uint8_t enable_units) {
    return Global_DaktEngines.StartAdapterForTest(node, parameters, link_settings, enable_units);
}
// With the built engine and no hook on the node, a time-out of 0 means 20000 ms, polled every 100
// ms. Without a clock, 250 ms ends after the third poll, at 300. The link is judged before the
// time, so one that comes up on the last poll still counts. A stop flag already at 1 returns 0
// without a poll.
uint8_t _DaktPollForValidLink(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop, uint32_t timeout_ms, uint8_t ignore_link) {
    return Global_DaktEngines.PollForValidLink(node, stop, timeout_ms, ignore_link);
}
// The file stays the caller's: this layer neither opens nor closes it.
VEK_STATUS _DaktParseRegisterScript(DAKT_ADAPTER_NODE* node, FILE* file, int32_t* line) {
    return Global_DaktEngines.ParseRegisterScript(node, file, line);
}
VEK_STATUS _DaktExecuteRegisterScript(DAKT_ADAPTER_NODE* node, int32_t* p, int32_t* q, int32_t* line) {
    return Global_DaktEngines.ExecuteRegisterScript(node, p, q, line);
}
// The rows are untyped, so count is the only bound handed on and must not exceed the rows really
// present.
VEK_STATUS _DaktCheckRegisterValues(DAKT_ADAPTER_NODE* node, void* rows, uint32_t count, DAKT_STOP* stop) {
    return Global_DaktEngines.CheckRegisterValues(node, rows, count, stop);
}
// The answer is a number, not a VEK_STATUS, so it must not be compared with VEK_SUCCESS.
int32_t _DaktGenericTestTimeToLink(DAKT_ADAPTER_NODE* node, void* pointer, DAKT_STOP* stop) {
    return Global_DaktEngines.GenericTestTimeToLink(node, pointer, stop);
}
VEK_STATUS _DaktGenericMultiQueueReceive(DAKT_ADAPTER_NODE* node, int32_t* result) {
    return Global_DaktEngines.GenericMultiQueueReceive(node, result);
}
VEK_STATUS _DaktDetectBridgeProtocolFrame(DAKT_ADAPTER_NODE* node, uint32_t timeout_ms, uint8_t* found, void* pointer) {
    return Global_DaktEngines.DetectBridgeProtocolFrame(node, timeout_ms, found, pointer);
}
VEK_STATUS _DaktSendResponderCommand(DAKT_ADAPTER_NODE* node, uint8_t* destination, uint32_t command, void* data,
                                     uint32_t size) {
    return Global_DaktEngines.SendResponderCommand(node, destination, command, data, size);
}
VEK_STATUS _DaktLaunchMultipleAdapterExternalLoopback(DAKT_TXRX_PARAMETERS* parameters, uint32_t value,
                                                      DAKT_STOP* stop) {
    return Global_DaktEngines.LaunchMultipleAdapterExternalLoopback(parameters, value, stop);
}
VEK_STATUS _DaktRunMultipleAdapterTxRx(DAKT_TXRX_PARAMETERS* parameters, void* pointer, uint16_t length, void* data,
                                       int32_t* value) {
    return Global_DaktEngines.RunMultipleAdapterTxRx(parameters, pointer, length, data, value);
}
VEK_STATUS _DaktGenericTestTransmitAndReceiveLockStep(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                                      uint8_t* destination, uint16_t length, void* data,
                                                      DAKT_STOP* stop) {
    return Global_DaktEngines.GenericTestTransmitAndReceiveLockStep(node, parameters, destination, length, data, stop);
}
VEK_STATUS _DaktTestLockStepWithResponder(DAKT_ADAPTER_NODE* node, uint32_t packets, VEK_LINK_SETTINGS* link_settings,
                                          uint32_t value, void* data, uint32_t packet_format, uint8_t* responder,
                                          DAKT_STOP* stop) {
    return Global_DaktEngines.TestLockStepWithResponder(node, packets, link_settings, value, data, packet_format,
                                                        responder, stop);
}
VEK_STATUS _DaktFindResponder(DAKT_ADAPTER_NODE* node, uint8_t* address, VEK_LINK_SETTINGS* link_settings,
                              DAKT_STOP* stop) {
    return Global_DaktEngines.FindResponder(node, address, link_settings, stop);
}
VEK_STATUS _DaktSendPacketsOnRequest(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings,
                                     DAKT_TXRX_PARAMETERS* parameters, DAKT_STOP* stop) {
    return Global_DaktEngines.SendPacketsOnRequest(node, link_settings, parameters, stop);
}
VEK_STATUS _DaktRequestPacketsFromPeer(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings,
                                       DAKT_TXRX_PARAMETERS* parameters, DAKT_STOP* stop, void* result) {
    return Global_DaktEngines.RequestPacketsFromPeer(node, link_settings, parameters, stop, result);
}
// Both adapters have the same type, so the compiler cannot notice if they are exchanged; the order
// here must match the row's.
VEK_STATUS _DaktGenericTestDualAdapterSenderResponder(DAKT_ADAPTER_NODE* node, DAKT_ADAPTER_NODE* second,
                                                      DAKT_TXRX_PARAMETERS* parameters, void* pointer, uint16_t length,
                                                      void* data, int32_t* value) {
    return Global_DaktEngines.GenericTestDualAdapterSenderResponder(node, second, parameters, pointer, length, data,
                                                                    value);
}
// Here the peer comes before the node, unlike in the other wrappers that take a node. As a void
// pointer it accepts any object pointer, so two node pointers passed in the wrong order still
// compile.
VEK_STATUS _DaktGenericTestPeerSenderResponder(void* peer, DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                               DAKT_STOP* stop) {
    return Global_DaktEngines.GenericTestPeerSenderResponder(peer, node, parameters, stop);
}

}  // extern "C"
