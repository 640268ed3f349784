#include "outcome_table.h"

namespace dakt_outcomes {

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
        {1, {3, 1, 2, 4, 17, 18, 31, 6, 13, 5, 19, 22, 20, 21}, {{12, kNoLink}, {11, kNoLinkCameUp}, {8, kExternalLoopbackFailed}}},
        {2, {3, 1, 2, 4, 17, 18, 31, 6, 13, 5, 19, 22, 20, 21}, {{12, kNoLink}, {11, kNoLinkCameUp}, {8, kExternalLoopbackFailed}}},
        {3, {3, 1, 63, 2, 4, 17, 18, 31, 6, 13, 5, 44, 19, 22, 20, 21, 42, 30}, {{12, kNoLink}, {11, kNoLinkCameUp}, {8, kExternalLoopbackFailed}, {43, kNoLink}}},
        {4, {3, 1, 2, 4, 17, 18, 31, 6, 5, 44, 19, 22, 20, 21, 23}, {{12, kNoLink}, {11, kNoLinkCameUp}, {8, kExternalLoopbackFailed}}},
        {5, {3, 1, 2, 4, 17, 18, 31, 6, 5, 44, 19, 22, 20, 21, 23, 34, 36, 27, 28, 29, 30}, {{12, kNoLink}, {11, kNoLinkCameUp}, {8, kExternalLoopbackFailed}}},
        {6, {3, 1, 4, 17, 18, 31, 6, 5, 44, 19, 22, 20, 21, 23, 30, 41, 32, 33, 40, 46}, {{12, kNoLink}, {11, kNoLinkCameUp}, {8, kExternalLoopbackFailed}}},
        {7, {3, 1, 4, 17, 18, 31, 6, 5, 44, 19, 22, 20, 21, 23, 30, 41, 32, 33, 40, 46, 47, 48}, {{12, kNoLink}, {11, kNoLinkCameUp}, {8, kExternalLoopbackFailed}}},
        {8, {3, 1, 4, 17, 18, 31, 6, 5, 44, 19, 22, 20, 21, 23, 30, 41, 33, 40, 46}, {{12, kNoLink}, {11, kNoLinkCameUp}}},
        {9, {1, 3, 4, 6, 5, 18, 11}, {{12, kNoResponder}, {15, kNoModem}, {8, kNothingCameBack}}},
        {10, {1, 3, 4, 6, 5, 18, 11}, {{12, kNoResponder}, {15, kNoModem}, {8, kNothingCameBack}}},
        {11, {1, 3, 4, 5, 11}, {{12, kNoResponder}}},
        {12, {6, 17, 1}, {{12, kNoResponder}}},
        {13, {6, 17, 1}, {{12, kNoResponder}}},
        {14, {63, 1, 3, 4, 5, 6, 2, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 31, 44, 32, 33, 34, 36, 37, 39, 28, 29, 27, 40, 41, 45, 46, 49, 30}, {{12, kNoLink}, {8, kExternalLoopbackFailed}, {11, kNoLinkCameUp}}},
        {15, {1, 3, 55, 49, 63, 4, 56, 5, 18, 31, 19, 20, 21, 41, 66, 23, 22, 46, 57, 58, 59, 60}, {{11, kNoLinkCameUp}, {8, kNoLink}, {12, kNoLink}}},
        {16, {1, 3, 55, 49, 63, 4, 56, 19, 20, 21, 41, 66, 23, 22, 62, 57, 58, 59, 60}, {{11, kNoLinkCameUp}, {8, kNoLink}, {12, kNoLink}}},
        {17, {3, 1, 5}, {{12, kNoLink}, {11, kNoLinkCameUp}}},
        {18, {3, 1, 5}, {{12, kNoLink}, {11, kNoLinkCameUp}}},
        {19, {3, 20, 21, 19, 17, 56, 44, 41, 22, 61, 11, 63}, {}},
        {20, {3, 20, 21, 19, 17, 56, 44, 41, 22, 61, 11}, {}},
        {21, {3, 1, 2, 4, 17, 18, 31, 6, 13}, {{12, kNoLink}, {11, kNoLinkCameUp}, {8, kExternalLoopbackFailed}}},
        {22, {3, 1, 2, 4, 17, 18, 31, 6, 13, 5, 19, 22, 20, 21}, {{12, kNoLink}, {11, kNoLinkCameUp}, {8, kExternalLoopbackFailed}}},
        {23, {3, 1, 2, 4, 17, 18, 31, 6, 13, 5, 44, 19, 22, 20, 21, 30, 41, 33, 40, 46, 48, 49, 50, 51, 52, 54, 53}, {{12, kNoLink}, {11, kNoLinkCameUp}, {8, kExternalLoopbackFailed}, {55, kNvmNotProtected}}},
        {24, {1, 3, 4, 5, 2, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 31, 44, 32, 33, 34, 36, 37, 39, 28, 29, 27, 40, 41, 45, 46, 30}, {{12, kNoLink}, {11, kNoLinkCameUp}}},
        {25, {63, 1, 3, 4, 5, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 31, 44}, {{12, kNoLink}, {11, kNoLinkCameUp}}},
        {26, {63, 1, 3, 4, 5, 6, 2, 17, 18, 19, 20, 21, 22, 23, 25, 26, 31, 44, 33, 34, 36, 37, 39, 28, 29, 27, 40, 41, 45, 46, 49, 50, 57, 58, 59, 60, 30}, {{12, kNoLink}, {8, kExternalLoopbackFailed}, {11, kNoLinkCameUp}}},
        {27, {63, 1, 3, 4, 5, 2, 17, 18, 19, 20, 21, 22, 23, 25, 26, 31, 44, 33, 36, 37, 39, 40, 41, 45, 46, 49, 50, 57, 58, 59, 60}, {{12, kNoLink}, {11, kNoLinkCameUp}, {30, kNoLink}}},
        {28, {}, {}},
        {29, {}, {}},
    };
    return table;
}

}  // namespace

const char* WhatTheAdapterLacks(DAKT_TEST_ID id, VEK_STATUS status) {
    // Whatever the family answers: no link at the speed, or link and none
    // of the frames back, the line ends alike.
    if (id == dakt_test::kExternalLoopback && status != VEK_SUCCESS) return kNoPlugEnding;
    switch (status) {
    case kNoLink:
    case kNoLinkCameUp: return "The adapter reports no link: no cable to a link partner is connected\n";
    case kNoResponder: return "No link partner answered: no responder runs at the other end of the wire\n";
    case kNoModem: return "The adapter reports no modem: its EEPROM says none is fitted\n";
    case kNvmNotProtected: return "The adapter reports its flash is not write-protected\n";
    default: return nullptr;
    }
}

// The fast-ethernet rows (9 and 10) have link. Their slot 4 is the
// frame-by-frame transmit-and-receive engine, which counts a frame that does
// not come back as no error, and their slot 5 the frame-by-frame transmit
// engine, which answers 0 once the link was there.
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
