#include "outcome_table.h"

#include "sim_machine.h"

namespace dakt_outcomes {

// Every port a wire reaches, at its row of the built-in machine. The
// reduced and programmable 100-gigabit functions (rows 28, 29) offer no
// test.
const std::vector<CabledPort>& CabledPorts() {
    static const std::vector<CabledPort> ports = {
        {1, "0000:02:00.0"},  {2, "0000:03:00.0"},  {3, "0000:04:00.0"},  {4, "0000:05:00.0"},
        {5, "0000:06:00.0"},  {6, "0000:07:00.0"},  {7, "0000:08:00.0"},  {8, "0000:09:00.0"},
        {9, "0000:0a:00.0"},  {10, "0000:0b:00.0"}, {11, "0000:0c:00.0"}, {12, "0000:0d:00.0"},
        {13, "0000:0d:00.1"}, {14, "0000:0e:00.0"}, {15, "0000:10:00.0"}, {16, "0000:11:00.0"},
        {17, "0000:12:00.0"}, {18, "0000:13:00.0"}, {19, "0000:14:00.0"}, {20, "0000:15:00.0"},
        {21, "0000:16:00.0"}, {22, "0000:17:00.0"}, {23, "0000:18:00.0"}, {24, "0000:19:00.0"},
        {25, "0000:1a:00.0"}, {26, "0000:1b:00.0"}, {27, "0000:1c:00.0"},
    };
    return ports;
}

// Every speed, but on the fast-ethernet rows only 100 Mb/s: after its 10
// Mb/s pass that family puts the link back with autonegotiation on and no
// speed advertised, and its PHY, like a real one, then finds no partner
// mode even in a plug; the next pass waits for a link that does not come.
DAKT_EXTERNAL_LOOPBACK_COUNTS ExternalLoopbackCounts(uint32_t row) {
    DAKT_EXTERNAL_LOOPBACK_COUNTS counts = {};
    for (uint32_t& packets : counts.Packets) packets = kExternalLoopbackPackets;
    if (row == 9 || row == 10) counts.Packets[0] = 0;
    return counts;
}

std::string CabledDescription() {
    std::string description = sim::Machine::BuiltInDescription();
    for (const CabledPort& port : CabledPorts()) description += std::string("wire ") + port.address + " peer\n";
    return description;
}

// With a cable, the link, network, link-disconnect and external loopback
// tests (this last with a plug in the port and packet counts) pass like
// every other test; what still fails is what no cable gives: a modem, which
// the fast-ethernet family's list always offers to ask for and the built-in
// cards' EEPROMs (word 0x0A bit 0 clear) say they do not carry, and a flash
// in the protected programming mode, which the built-in Q401's is not (FLA
// bit 6 clear). Rows without a wire keep the failures of the uncabled table.
const RowOutcomes* FindCabledRow(uint32_t row) {
    static const std::vector<RowOutcomes> table = {
        {1, {3, 1, 2, 4, 17, 18, 31, 6, 13, 5, 19, 22, 20, 21, 12, 11, 8}, {}},
        {2, {3, 1, 2, 4, 17, 18, 31, 6, 13, 5, 19, 22, 20, 21, 12, 11, 8}, {}},
        {3, {3, 1, 2, 4, 17, 18, 31, 6, 13, 5, 44, 19, 22, 20, 21, 42, 30, 12, 11, 8, 43}, {}},
        {4, {3, 1, 2, 4, 17, 18, 31, 6, 5, 44, 19, 22, 20, 21, 23, 12, 11, 8}, {}},
        {5, {3, 1, 2, 4, 17, 18, 31, 6, 5, 44, 19, 22, 20, 21, 23, 34, 36, 27, 28, 29, 30, 12, 11, 8}, {}},
        {6, {3, 1, 4, 17, 18, 31, 6, 5, 44, 19, 22, 20, 21, 23, 30, 41, 32, 33, 40, 46, 12, 11, 8}, {}},
        {7, {3, 1, 4, 17, 18, 31, 6, 5, 44, 19, 22, 20, 21, 23, 30, 41, 32, 33, 40, 46, 47, 48, 12, 11, 8}, {}},
        {8, {3, 1, 4, 17, 18, 31, 6, 5, 44, 19, 22, 20, 21, 23, 30, 41, 33, 40, 46, 12, 11}, {}},
        {9, {1, 3, 4, 6, 5, 18, 11, 12, 8}, {{15, kNoModem}}},
        {10, {1, 3, 4, 6, 5, 18, 11, 12, 8}, {{15, kNoModem}}},
        {11, {1, 3, 4, 5, 11, 12}, {}},
        {12, {6, 17, 1, 12}, {}},
        {13, {6, 17, 1, 12}, {}},
        {14, {63, 1, 3, 4, 5, 6, 2, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 31, 44, 32, 33, 34, 36, 37, 39, 28, 29, 27,
              40, 41, 45, 46, 49, 30, 12, 8, 11},
         {}},
        {15, {1, 3, 55, 49, 63, 4, 56, 5, 18, 31, 19, 20, 21, 41, 66, 23, 22, 46, 57, 58, 59, 60, 11, 8, 12}, {}},
        {16, {1, 3, 55, 49, 63, 4, 56, 19, 20, 21, 41, 66, 23, 22, 62, 57, 58, 59, 60, 11, 8, 12}, {}},
        {17, {3, 1, 5, 11, 12}, {}},
        {18, {3, 1, 5, 11, 12}, {}},
        {19, {3, 20, 21, 19, 17, 56, 44, 41, 22, 61, 11, 63}, {}},
        {20, {3, 20, 21, 19, 17, 56, 44, 41, 22, 61, 11}, {}},
        {21, {3, 1, 2, 4, 17, 18, 31, 6, 13, 12, 11, 8}, {}},
        {22, {3, 1, 2, 4, 17, 18, 31, 6, 13, 5, 19, 22, 20, 21, 12, 11, 8}, {}},
        {23, {3, 1, 2, 4, 17, 18, 31, 6, 13, 5, 44, 19, 22, 20, 21, 30, 41, 33, 40, 46, 48, 49, 50, 51, 52, 54, 53, 12, 11,
              8},
         {{55, kNvmNotProtected}}},
        {24, {1, 3, 4, 5, 2, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 31, 44, 32, 33, 34, 36, 37, 39, 28, 29, 27, 40, 41, 45,
              46, 30, 12, 11},
         {}},
        {25, {63, 1, 3, 4, 5, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 31, 44, 12, 11}, {}},
        {26, {63, 1, 3, 4, 5, 6, 2, 17, 18, 19, 20, 21, 22, 23, 25, 26, 31, 44, 33, 34, 36, 37, 39, 28, 29, 27, 40, 41, 45,
              46, 49, 50, 57, 58, 59, 60, 30, 12, 8, 11},
         {}},
        {27, {63, 1, 3, 4, 5, 2, 17, 18, 19, 20, 21, 22, 23, 25, 26, 31, 44, 33, 36, 37, 39, 40, 41, 45, 46, 49, 50, 57, 58,
              59, 60, 12, 11, 30},
         {}},
        {28, {}, {}},
        {29, {}, {}},
    };
    for (const RowOutcomes& entry : table) {
        if (entry.row == row) return &entry;
    }
    return nullptr;
}

}  // namespace dakt_outcomes
