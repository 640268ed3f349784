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

// Every speed the test's record has room for.
DAKT_EXTERNAL_LOOPBACK_COUNTS ExternalLoopbackCounts(uint32_t) {
    DAKT_EXTERNAL_LOOPBACK_COUNTS counts = {};
    for (uint32_t& packets : counts.Packets) packets = kExternalLoopbackPackets;
    return counts;
}

std::string CabledDescription() {
    std::string description = sim::Machine::BuiltInDescription();
    for (const CabledPort& port : CabledPorts()) description += std::string("wire ") + port.address + " peer\n";
    return description;
}

// With a cable every test that wants one passes: the link, network and
// link-disconnect tests on the cable to the peer station, the external
// loopback (with packet counts) and the time sync on a plug.
const RowOutcomes* FindCabledRow(uint32_t row) {
    static const std::vector<RowOutcomes> table = {
        {1, {12, 11, 8}, {}},
        {2, {12, 11, 8}, {}},
        {3, {30, 12, 11, 8, 43}, {}},
        {4, {12, 11, 8}, {}},
        {5, {30, 12, 11, 8}, {}},
        {6, {30, 12, 11, 8}, {}},
        {7, {30, 12, 11, 8}, {}},
        {8, {30, 12, 11}, {}},
        {9, {11, 12, 8}, {}},
        {10, {11, 12, 8}, {}},
        {11, {11, 12}, {}},
        {12, {12}, {}},
        {13, {12}, {}},
        {14, {30, 12, 8, 11}, {}},
        {15, {11, 8, 12}, {}},
        {16, {11, 8, 12}, {}},
        {17, {11, 12}, {}},
        {18, {11, 12}, {}},
        {19, {11}, {}},
        {20, {11}, {}},
        {21, {12, 11, 8}, {}},
        {22, {12, 11, 8}, {}},
        {23, {30, 12, 11, 8}, {}},
        {24, {30, 12, 11}, {}},
        {25, {12, 11}, {}},
        {26, {30, 12, 8, 11}, {}},
        {27, {12, 11, 30}, {}},
        {28, {}, {}},
        {29, {}, {}},
    };
    for (const RowOutcomes& entry : table) {
        if (entry.row == row) return &entry;
    }
    return nullptr;
}

}  // namespace dakt_outcomes
