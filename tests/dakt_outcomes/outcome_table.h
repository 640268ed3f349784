// The expected outcome of every test each row of the built-in machine offers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"

namespace dakt_outcomes {

constexpr uint32_t kBuiltInRows = 29;

// The statuses of the tests that fail for want of something.
constexpr VEK_STATUS kNoLink = 0xC86A2008u;          // "Adapter has no link"
constexpr VEK_STATUS kNoLinkCameUp = 0xC86B8007u;    // "Link test failed"
constexpr VEK_STATUS kNoResponder = 0x486B7001u;     // the network test found no responder
// The external loopback without a plug, as each family answers it: no link
// at the first speed (gigabit, 10-gigabit, queue pair), or "Adapter has no
// link" (kNoLink: fast ethernet, 40-gigabit).
constexpr VEK_STATUS kExternalLoopbackFailed = 0xC86B7017u;  // "External loopback failed"
constexpr VEK_STATUS kNoModem = 0xC86B800Du;         // "Adapter has no modem"
constexpr VEK_STATUS kNvmNotProtected = 0xC86B8029u;  // "Flash security test failed"

struct Failure {
    DAKT_TEST_ID id;
    VEK_STATUS status;
};

struct RowOutcomes {
    uint32_t row;
    std::vector<DAKT_TEST_ID> passes;
    std::vector<Failure> fails;
};

// The two same-packet slots, which no test id reaches: the status of the
// transmit-and-receive test (slot 34, which runs slot 4) and of the transmit
// test (slot 29, which runs slot 5 for a fixed frame).
struct SamePacketOutcomes {
    uint32_t row;
    VEK_STATUS transmit_and_receive;
    VEK_STATUS transmit;
};

const std::vector<SamePacketOutcomes>& SamePacketRows();

// The built-in machine's table (outcome_table.cpp), and the cabled
// machine's (cabled_table.cpp).
const RowOutcomes* FindRow(uint32_t row);
const RowOutcomes* FindCabledRow(uint32_t row);

// The built-in machine with a cable in every port that a `wire` line can
// join: each to a peer station (a second machine running the responder).
std::string CabledDescription();
// Functions that have a network port a wire reaches, by their row.
struct CabledPort {
    uint32_t row;
    const char* address;
};
const std::vector<CabledPort>& CabledPorts();

// The tests that want a cable, a link partner, a responder or a plug: the
// external loopback (8), link (11), network (12), time sync (30, which on a
// part without a loopback of its own sends its frames out) and PHY
// link-disconnect (43) tests. The cabled table holds these alone.
inline bool IsCableTest(DAKT_TEST_ID id) {
    return id == dakt_test::kExternalLoopback || id == dakt_test::kLink || id == dakt_test::kNetwork ||
           id == dakt_test::kTimeSync || id == dakt_test::kPhyLinkDisconnect;
}

// The packet counts the cabled table gives a row's external loopback test:
// at each speed the family runs.
constexpr uint32_t kExternalLoopbackPackets = 20;
DAKT_EXTERNAL_LOOPBACK_COUNTS ExternalLoopbackCounts(uint32_t row);
// What run-dakt gives the external loopback test without --counts: 100
// frames at each of the seven speeds, of which the family runs its own.
constexpr uint32_t kRunDaktDefaultPackets = 100;
DAKT_EXTERNAL_LOOPBACK_COUNTS RunDaktDefaultCounts();

// A case on a machine of its own: the built-in machine with lines added
// (wires, or a model's keys on one function's line), one test on one row,
// with run-dakt's default counts or the case's own for the external
// loopback, and its outcome: the status and the line the log ends with
// (nullptr: a pass).
struct CabledCase {
    const char* name;
    std::vector<std::string> wires;  // "ADDRESS peer", "ADDRESS plug", ...
    const char* keys_at;             // the function whose line gets `keys` (nullptr: none)
    const char* keys;
    uint32_t row;
    DAKT_TEST_ID id;
    std::vector<uint32_t> counts;  // the external loopback's counts (empty: run-dakt's default)
    VEK_STATUS status;
    const char* last_line;
};
const std::vector<CabledCase>& CabledCases();
// The built-in machine with the case's keys and wires.
std::string CaseDescription(const CabledCase& c);
// How the line a failure of the table ends its log with ends: what the
// adapter reports it lacks on the uncabled built-in machine (nullptr for a
// pass).
const char* WhatTheAdapterLacks(uint32_t row, DAKT_TEST_ID id, VEK_STATUS status);
// The external loopback's failures on a port without a plug: each speed's
// cause ends so.
constexpr const char* kNoPlugEnding =
    "(no loopback plug is fitted, or the far end of the cable does not run that speed)\n";

}  // namespace dakt_outcomes
