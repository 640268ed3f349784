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
constexpr VEK_STATUS kNoLoopbackPlug = 0xC86B7015u;  // "Loopback failed"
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
// How the line a failure of the table ends its log with ends: what the
// adapter reports it lacks on the uncabled built-in machine (nullptr for a
// pass).
const char* WhatTheAdapterLacks(DAKT_TEST_ID id, VEK_STATUS status);

}  // namespace dakt_outcomes
