#include "outcome_table.h"

namespace dakt_outcomes {

using namespace dakt_test;

namespace {

// Failures for want of what the built-in machine does not give a port: a
// cable and a link partner (the link, network and link-disconnect tests, the
// 100-gigabit ports' among them, and
// the time sync of the Q503EM_a, which runs no loopback of its own), a
// responder on the wire (the network test of the families that look for
// one) or a loopback plug (the external loopback test, run as run-dakt runs
// it without --counts: 100 frames at every speed the family runs); a modem, which the fast-ethernet family's
// list always offers to ask for and the built-in cards' EEPROMs (word 0x0A
// bit 0 clear) say they do not carry; and a flash in the protected
// programming mode, which the built-in Q401's is not (FLA bit 6 clear).
// (The statuses are in outcome_table.h.)
// Every other outcome is a pass: no offered test is left as a known gap.
// Each of these failures ends its log with the line saying what the adapter
// reports it lacks (WhatTheAdapterLacks below).

// Row: the tests that pass, then the failures with their status. Rows 28
// and 29 offer no test.
const std::vector<RowOutcomes>& Table() {
    static const std::vector<RowOutcomes> table = {
        {1,
         {kRegister, kEeprom, kFifo, kInterrupt, kLoopback, kExtendedLoopback, kRxFilters, kPhyLoopback, kTdr,
          kMacLoopback, kTso, kVlan, kTxChecksumOffload, kRxChecksumOffload},
         {{kNetwork, kNoLink}, {kLink, kNoLinkCameUp}, {kExternalLoopback, kExternalLoopbackFailed}}},
        {2,
         {kRegister, kEeprom, kFifo, kInterrupt, kLoopback, kExtendedLoopback, kRxFilters, kPhyLoopback, kTdr,
          kMacLoopback, kTso, kVlan, kTxChecksumOffload, kRxChecksumOffload},
         {{kNetwork, kNoLink}, {kLink, kNoLinkCameUp}, {kExternalLoopback, kExternalLoopbackFailed}}},
        {3,
         {kRegister, kEeprom, kFlash, kFifo, kInterrupt, kLoopback, kExtendedLoopback, kRxFilters, kPhyLoopback, kTdr,
          kMacLoopback, kMsixInterrupts, kTso, kVlan, kTxChecksumOffload, kRxChecksumOffload, kPhyPowerDown,
          kTimeSync},
         {{kNetwork, kNoLink}, {kLink, kNoLinkCameUp}, {kExternalLoopback, kExternalLoopbackFailed},
          {kPhyLinkDisconnect, kNoLink}}},
        {4,
         {kRegister, kEeprom, kFifo, kInterrupt, kLoopback, kExtendedLoopback, kRxFilters, kPhyLoopback, kMacLoopback,
          kMsixInterrupts, kTso, kVlan, kTxChecksumOffload, kRxChecksumOffload, kQuplex},
         {{kNetwork, kNoLink}, {kLink, kNoLinkCameUp}, {kExternalLoopback, kExternalLoopbackFailed}}},
        {5,
         {kRegister, kEeprom, kFifo, kInterrupt, kLoopback, kExtendedLoopback, kRxFilters, kPhyLoopback, kMacLoopback,
          kMsixInterrupts, kTso, kVlan, kTxChecksumOffload, kRxChecksumOffload, kQuplex, kBcnCmTagOffload,
          kBcnRxFilter, kWirelock, kIpSec, kIpSecWithTso, kTimeSync},
         {{kNetwork, kNoLink}, {kLink, kNoLinkCameUp}, {kExternalLoopback, kExternalLoopbackFailed}}},
        {6,
         {kRegister, kEeprom, kInterrupt, kLoopback, kExtendedLoopback, kRxFilters, kPhyLoopback, kMacLoopback,
          kMsixInterrupts, kTso, kVlan, kTxChecksumOffload, kRxChecksumOffload, kQuplex, kTimeSync, kRssOffload,
          kTupleFilterOffload, kSctpCrcOffload, kSctpRxCrcOffload, kWakeUpFilters},
         {{kNetwork, kNoLink}, {kLink, kNoLinkCameUp}, {kExternalLoopback, kExternalLoopbackFailed}}},
        {7,
         {kRegister, kEeprom, kInterrupt, kLoopback, kExtendedLoopback, kRxFilters, kPhyLoopback, kMacLoopback,
          kMsixInterrupts, kTso, kVlan, kTxChecksumOffload, kRxChecksumOffload, kQuplex, kTimeSync, kRssOffload,
          kTupleFilterOffload, kSctpCrcOffload, kSctpRxCrcOffload, kWakeUpFilters, kHwAlarms, kEee},
         {{kNetwork, kNoLink}, {kLink, kNoLinkCameUp}, {kExternalLoopback, kExternalLoopbackFailed}}},
        {8,
         {kRegister, kEeprom, kInterrupt, kLoopback, kExtendedLoopback, kRxFilters, kPhyLoopback, kMacLoopback,
          kMsixInterrupts, kTso, kVlan, kTxChecksumOffload, kRxChecksumOffload, kQuplex, kTimeSync, kRssOffload,
          kSctpCrcOffload, kSctpRxCrcOffload, kWakeUpFilters},
         {{kNetwork, kNoLink}, {kLink, kNoLinkCameUp}}},
        {9,
         {kEeprom, kRegister, kInterrupt, kPhyLoopback, kMacLoopback, kExtendedLoopback},
         {{kNetwork, kNoLink}, {kLink, kNoLinkCameUp}, {kModem, kNoModem},
          {kExternalLoopback, kNoLink}}},
        {10,
         {kEeprom, kRegister, kInterrupt, kPhyLoopback, kMacLoopback, kExtendedLoopback},
         {{kNetwork, kNoLink}, {kLink, kNoLinkCameUp}, {kModem, kNoModem},
          {kExternalLoopback, kNoLink}}},
        {11, {kEeprom, kRegister, kInterrupt, kMacLoopback}, {{kNetwork, kNoLink}, {kLink, kNoLinkCameUp}}},
        {12, {kPhyLoopback, kLoopback, kEeprom}, {{kNetwork, kNoLink}}},
        {13, {kPhyLoopback, kLoopback, kEeprom}, {{kNetwork, kNoLink}}},
        {14,
         {kFlash, kEeprom, kRegister, kInterrupt, kMacLoopback, kPhyLoopback, kFifo, kLoopback, kExtendedLoopback,
          kTso, kTxChecksumOffload, kRxChecksumOffload, kVlan, kQuplex, kNfs, kDce, kRxQueues, kRxFilters,
          kMsixInterrupts, kTupleFilterOffload, kSctpCrcOffload, kBcnCmTagOffload, kBcnRxFilter, kRscOffload,
          kFcoeTxRxFeatures, kIpSec, kIpSecWithTso, kWirelock, kSctpRxCrcOffload, kRssOffload, kTrafsortFilterOffload,
          kWakeUpFilters, kShadowRam, kTimeSync},
         {{kNetwork, kNoLink}, {kExternalLoopback, kExternalLoopbackFailed}, {kLink, kNoLinkCameUp}}},
        {15,
         {kEeprom, kRegister, kNvmSecurity, kShadowRam, kFlash, kInterrupt, kSwitchLoopback, kMacLoopback,
          kExtendedLoopback, kRxFilters, kTso, kTxChecksumOffload, kRxChecksumOffload, kRssOffload, kPortVlan,
          kQuplex, kVlan, kWakeUpFilters, kNvgreFiltering, kNvgreOffload, kVxlanFiltering, kVxlanOffload},
         {{kLink, kNoLinkCameUp}, {kExternalLoopback, kNoLink}, {kNetwork, kNoLink}}},
        {16,
         {kEeprom, kRegister, kNvmSecurity, kShadowRam, kFlash, kInterrupt, kSwitchLoopback, kTso, kTxChecksumOffload,
          kRxChecksumOffload, kRssOffload, kPortVlan, kQuplex, kVlan, kPeBasic, kNvgreFiltering, kNvgreOffload,
          kVxlanFiltering, kVxlanOffload},
         {{kLink, kNoLinkCameUp}, {kExternalLoopback, kNoLink}, {kNetwork, kNoLink}}},
        {17, {kRegister, kEeprom, kMacLoopback}, {{kNetwork, kNoLink}, {kLink, kNoLinkCameUp}}},
        {18, {kRegister, kEeprom, kMacLoopback}, {{kNetwork, kNoLink}, {kLink, kNoLinkCameUp}}},
        {19,
         {kRegister, kTxChecksumOffload, kRxChecksumOffload, kTso, kLoopback, kSwitchLoopback, kMsixInterrupts,
          kRssOffload, kVlan, kPushModeTx, kLink, kFlash},
         {}},
        {20,
         {kRegister, kTxChecksumOffload, kRxChecksumOffload, kTso, kLoopback, kSwitchLoopback, kMsixInterrupts,
          kRssOffload, kVlan, kPushModeTx, kLink},
         {}},
        {21,
         {kRegister, kEeprom, kFifo, kInterrupt, kLoopback, kExtendedLoopback, kRxFilters, kPhyLoopback, kTdr},
         {{kNetwork, kNoLink}, {kLink, kNoLinkCameUp}, {kExternalLoopback, kExternalLoopbackFailed}}},
        {22,
         {kRegister, kEeprom, kFifo, kInterrupt, kLoopback, kExtendedLoopback, kRxFilters, kPhyLoopback, kTdr,
          kMacLoopback, kTso, kVlan, kTxChecksumOffload, kRxChecksumOffload},
         {{kNetwork, kNoLink}, {kLink, kNoLinkCameUp}, {kExternalLoopback, kExternalLoopbackFailed}}},
        {23,
         {kRegister, kEeprom, kFifo, kInterrupt, kLoopback, kExtendedLoopback, kRxFilters, kPhyLoopback, kTdr,
          kMacLoopback, kMsixInterrupts, kTso, kVlan, kTxChecksumOffload, kRxChecksumOffload, kTimeSync, kRssOffload,
          kSctpCrcOffload, kSctpRxCrcOffload, kWakeUpFilters, kEee, kShadowRam, kDmac, kQavOneQueueReservation,
          kQavTwoQueueReservation, kQavConstantFetch, kQavMixedQueueModes},
         {{kNetwork, kNoLink}, {kLink, kNoLinkCameUp}, {kExternalLoopback, kExternalLoopbackFailed},
          {kNvmSecurity, kNvmNotProtected}}},
        {24,
         {kEeprom, kRegister, kInterrupt, kMacLoopback, kFifo, kLoopback, kExtendedLoopback, kTso, kTxChecksumOffload,
          kRxChecksumOffload, kVlan, kQuplex, kNfs, kDce, kRxQueues, kRxFilters, kMsixInterrupts, kTupleFilterOffload,
          kSctpCrcOffload, kBcnCmTagOffload, kBcnRxFilter, kRscOffload, kFcoeTxRxFeatures, kIpSec, kIpSecWithTso,
          kWirelock, kSctpRxCrcOffload, kRssOffload, kTrafsortFilterOffload, kWakeUpFilters, kTimeSync},
         {{kNetwork, kNoLink}, {kLink, kNoLinkCameUp}}},
        {25,
         {kFlash, kEeprom, kRegister, kInterrupt, kMacLoopback, kLoopback, kExtendedLoopback, kTso,
          kTxChecksumOffload, kRxChecksumOffload, kVlan, kQuplex, kNfs, kDce, kRxQueues, kRxFilters, kMsixInterrupts},
         {{kNetwork, kNoLink}, {kLink, kNoLinkCameUp}}},
        {26,
         {kFlash, kEeprom, kRegister, kInterrupt, kMacLoopback, kPhyLoopback, kFifo, kLoopback, kExtendedLoopback,
          kTso, kTxChecksumOffload, kRxChecksumOffload, kVlan, kQuplex, kDce, kRxQueues, kRxFilters, kMsixInterrupts,
          kSctpCrcOffload, kBcnCmTagOffload, kBcnRxFilter, kRscOffload, kFcoeTxRxFeatures, kIpSec, kIpSecWithTso,
          kWirelock, kSctpRxCrcOffload, kRssOffload, kTrafsortFilterOffload, kWakeUpFilters, kShadowRam, kDmac,
          kNvgreFiltering, kNvgreOffload, kVxlanFiltering, kVxlanOffload, kTimeSync},
         {{kNetwork, kNoLink}, {kExternalLoopback, kExternalLoopbackFailed}, {kLink, kNoLinkCameUp}}},
        {27,
         {kFlash, kEeprom, kRegister, kInterrupt, kMacLoopback, kFifo, kLoopback, kExtendedLoopback, kTso,
          kTxChecksumOffload, kRxChecksumOffload, kVlan, kQuplex, kDce, kRxQueues, kRxFilters, kMsixInterrupts,
          kSctpCrcOffload, kBcnRxFilter, kRscOffload, kFcoeTxRxFeatures, kSctpRxCrcOffload, kRssOffload,
          kTrafsortFilterOffload, kWakeUpFilters, kShadowRam, kDmac, kNvgreFiltering, kNvgreOffload, kVxlanFiltering,
          kVxlanOffload},
         {{kNetwork, kNoLink}, {kLink, kNoLinkCameUp}, {kTimeSync, kNoLink}}},
        {28, {}, {}},
        {29, {}, {}},
    };
    return table;
}

}  // namespace

const char* WhatTheAdapterLacks(uint32_t row, DAKT_TEST_ID id, VEK_STATUS status) {
    // Whatever the family answers: no link at the speed, or link and none
    // of the frames back, the line ends alike.
    if (id == dakt_test::kExternalLoopback && status != VEK_SUCCESS) return kNoPlugEnding;
    switch (status) {
    case kNoLink:
    case kNoLinkCameUp:
        // The 100-gigabit ports (rows 17, 18) report the module in their
        // cage as media, cable or not.
        if (row == 17 || row == 18) {
            return "The adapter reports media in its port but no link: the partner on the cable shares no speed "
                   "with it, or nothing is at the far end\n";
        }
        return "The adapter reports no link: no cable to a link partner that shares a speed with it is connected\n";
    case kNoResponder: return "No link partner answered: no responder runs at the other end of the wire, or the "
                              "line loses what passes between them\n";
    case kNoModem: return "The adapter reports no modem: its EEPROM says none is fitted\n";
    case kNvmNotProtected: return "The adapter reports its flash is not write-protected\n";
    default: return nullptr;
    }
}

// The fast-ethernet rows (9 and 10), cabled to a peer station for the run,
// have link (unwired they have none, and both engines answer "no link"
// without sending). Their slot 4 is the frame-by-frame transmit-and-receive
// engine, which counts a frame that does not come back as no error, and
// their slot 5 the frame-by-frame transmit engine, which answers 0 once the
// link was there.
const std::vector<SamePacketOutcomes>& SamePacketRows() {
    static const std::vector<SamePacketOutcomes> rows = {
        {9, VEK_SUCCESS, VEK_SUCCESS},
        {10, VEK_SUCCESS, VEK_SUCCESS},
    };
    return rows;
}

const RowOutcomes* FindRow(uint32_t row) {
    for (const RowOutcomes& entry : Table()) {
        if (entry.row == row) return &entry;
    }
    return nullptr;
}

}  // namespace dakt_outcomes
