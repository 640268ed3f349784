#include "outcome_table.h"

#include "sim_machine.h"

namespace dakt_outcomes {

using namespace dakt_test;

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

DAKT_EXTERNAL_LOOPBACK_COUNTS RunDaktDefaultCounts() {
    DAKT_EXTERNAL_LOOPBACK_COUNTS counts = {};
    for (uint32_t& packets : counts.Packets) packets = kRunDaktDefaultPackets;
    return counts;
}

std::string CaseDescription(const CabledCase& c) {
    std::string description = sim::Machine::BuiltInDescription();
    if (c.keys_at != nullptr) {
        const size_t line = description.find(std::string("pci ") + c.keys_at + " ");
        if (line != std::string::npos) description.insert(description.find('\n', line), std::string(" ") + c.keys);
    }
    for (const std::string& wire : c.wires) description += "wire " + wire + "\n";
    return description;
}

namespace {

constexpr const char* kNoCableOrSpeed =
    "The adapter reports no link: no cable to a link partner that shares a speed with it is connected\n";
constexpr const char* kMediaWithoutLink =
    "The adapter reports media in its port but no link: the partner on the cable shares no speed with it, or "
    "nothing is at the far end\n";

}  // namespace

// Each a case a user met on a cabled machine of their own.
const std::vector<CabledCase>& CabledCases() {
    static const std::vector<CabledCase> cases = {
        // run-dakt's external loopback without --counts: every speed the
        // Q502 runs (1 and 10 Gb/s) through the plug.
        {"Q502PlugWithoutCounts", {"0000:0e:00.0 plug"}, nullptr, nullptr, 14, kExternalLoopback, {}, VEK_SUCCESS,
         nullptr},
        // The 40-gigabit port's own speed given as the seventh count.
        {"FortyGigabitPlugWithCounts", {"0000:10:00.0 plug"}, nullptr, nullptr, 15, kExternalLoopback,
         {0, 0, 0, 0, 0, 0, 20},
         VEK_SUCCESS, nullptr},
        // Counts only at speeds the 40-gigabit port does not run: refused,
        // saying which it runs.
        {"FortyGigabitCountsAtNoSpeedItRuns", {"0000:10:00.0 plug"}, nullptr, nullptr, 15, kExternalLoopback,
         {20, 20, 20},
         VEK_INVALID_PARAMETER,
         "No frame count was given at a speed this adapter runs its external loopback at (40000 Mb/s)\n"},
        // Two adapters cabled together: the far end does not echo.
        {"AdapterToAdapter", {"0000:02:00.0 0000:03:00.0"}, nullptr, nullptr, 1, kExternalLoopback, {20, 20, 20},
         0xC86B7017u, "5 frames sent at 10 Mb/s, none came back: no loopback plug is fitted, the port receives "
                      "nothing, or the line loses them\n"},
        // A line that loses every fourth frame: the network test names the
        // frames lost over all six of its attempts, and the MAC loopback,
        // which never reaches the line, passes.
        {"DamagedLineNetwork", {"0000:02:00.0 peer"}, "0000:02:00.0", "wire-drop=4", 1, kNetwork, {}, 0xC86B7014u,
         "6 of 23 frames sent did not come back: lost on the line, at the far end or in this port\n"},
        {"DamagedLineMacLoopback", {}, "0000:02:00.0", "wire-drop=4", 1, kMacLoopback, {}, VEK_SUCCESS, nullptr},
        // An unwired port has no link, on every family.
        // (the 100-gigabit port's module in its cage is media without a partner).
        {"UnwiredHundredGigabitLink", {}, nullptr, nullptr, 17, kLink, {}, kNoLinkCameUp, kMediaWithoutLink},
        {"UnwiredFastEthernetLink", {}, nullptr, nullptr, 9, kLink, {}, kNoLinkCameUp, kNoCableOrSpeed},
        {"UnwiredFirst10gLink", {}, nullptr, nullptr, 11, kLink, {}, kNoLinkCameUp, kNoCableOrSpeed},
        {"UnwiredQueuePairNetwork", {}, nullptr, nullptr, 12, kNetwork, {}, kNoLink, kNoCableOrSpeed},
        // The queue pair's external loopback cause names the 10 Gb/s its link is forced to.
        {"UnwiredQueuePairExternalLoopback", {}, nullptr, nullptr, 12, kExternalLoopback, {0, 0, 20},
         kExternalLoopbackFailed,
         "The adapter reports no link at 10000 Mb/s: nothing in the port links at that speed (no loopback plug is "
         "fitted, or the far end of the cable does not run that speed)\n"},
        // A 10/100 port cabled to the 40-gigabit one: both ends are there,
        // with no speed in common. The 40-gigabit port reports media; the
        // fast-ethernet one cannot tell its partner from an empty socket.
        {"FortyGigabitToFastEthernetLink", {"0000:0a:00.0 0000:10:00.0"}, nullptr, nullptr, 15, kLink, {},
         kNoLinkCameUp,
         kMediaWithoutLink},
        {"FastEthernetToFortyGigabitLink", {"0000:0a:00.0 0000:10:00.0"}, nullptr, nullptr, 9, kLink, {},
         kNoLinkCameUp, kNoCableOrSpeed},
        // The peer station answers no frame a port sends to itself; the
        // queue pair's go to the broadcast address, which its responder
        // answers.
        {"ExternalLoopbackThroughAPeer", {"0000:02:00.0 peer"}, nullptr, nullptr, 1, kExternalLoopback, {20, 20, 20},
         kExternalLoopbackFailed, "5 frames sent at 10 Mb/s, none came back: no loopback plug is fitted, the port "
                                  "receives nothing, or the line loses them\n"},
        {"QueuePairExternalLoopbackThroughAPeer", {"0000:0d:00.0 peer"}, nullptr, nullptr, 12, kExternalLoopback,
         {0, 0, 20}, VEK_SUCCESS, nullptr},
        // The 15C2 runs its time sync without a loopback of its own: the
        // frame goes out to the peer, which does not send it back.
        {"TimeSyncOn15C2WithAPeer", {"0000:1c:00.0 peer"}, nullptr, nullptr, 27, kTimeSync, {}, 0xC86B7014u,
         "The time sync frame went out on the wire and did not come back: this port has no loopback of its own, so "
         "only a loopback plug returns it; none is fitted, the port receives nothing, or the line loses it\n"},
        {"TimeSyncOn15C2WithAPlug", {"0000:1c:00.0 plug"}, nullptr, nullptr, 27, kTimeSync, {}, VEK_SUCCESS, nullptr},
        // A Q314 cabled to the Q502: both ends link (1 Gb/s, the fastest
        // both run), whichever end is tested.
        {"GigabitEndOfACableToTenGigabitCopper", {"0000:04:00.0 0000:0e:00.0"}, nullptr, nullptr, 3, kLink, {},
         VEK_SUCCESS, nullptr},
        {"TenGigabitCopperEndOfACableToGigabit", {"0000:04:00.0 0000:0e:00.0"}, nullptr, nullptr, 14, kLink, {},
         VEK_SUCCESS, nullptr},
        // The Q502's 1000 Mb/s pass runs at 1000: a far end of 10 Gb/s alone
        // gives it no link.
        {"Q502ThousandToAPortOfTenGigabitAlone", {"0000:0e:00.0 0000:0c:00.0"}, nullptr, nullptr, 14,
         kExternalLoopback, {0, 0, 5}, kExternalLoopbackFailed,
         "The adapter reports no link at 1000 Mb/s: nothing in the port links at that speed (no loopback plug is "
         "fitted, or the far end of the cable does not run that speed)\n"},
        // A receive path that takes nothing: the Q316's time sync runs in its
        // own loopback, plug or not, and says what it found.
        {"TimeSyncWithTheReceivePathStopped", {"0000:06:00.0 plug"}, "0000:06:00.0", "receive=stopped", 5, kTimeSync,
         {}, 0xC86B7014u,
         "The time sync frame went out in the port's own loopback (mode 2) and nothing was received\n"},
        // A line that changes every third frame: the network test names it.
        {"NetworkOverADamagingLine", {"0000:02:00.0 peer"}, "0000:02:00.0", "wire-corrupt=3", 1, kNetwork, {},
         0x486B701Au, "1 of 2 frames came back changed: damaged on the line, at the far end or in this adapter\n"},
    };
    return cases;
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
        {1, {kNetwork, kLink, kExternalLoopback}, {}},
        {2, {kNetwork, kLink, kExternalLoopback}, {}},
        {3, {kTimeSync, kNetwork, kLink, kExternalLoopback, kPhyLinkDisconnect}, {}},
        {4, {kNetwork, kLink, kExternalLoopback}, {}},
        {5, {kTimeSync, kNetwork, kLink, kExternalLoopback}, {}},
        {6, {kTimeSync, kNetwork, kLink, kExternalLoopback}, {}},
        {7, {kTimeSync, kNetwork, kLink, kExternalLoopback}, {}},
        {8, {kTimeSync, kNetwork, kLink}, {}},
        {9, {kLink, kNetwork, kExternalLoopback}, {}},
        {10, {kLink, kNetwork, kExternalLoopback}, {}},
        {11, {kLink, kNetwork}, {}},
        {12, {kNetwork}, {}},
        {13, {kNetwork}, {}},
        {14, {kTimeSync, kNetwork, kExternalLoopback, kLink}, {}},
        {15, {kLink, kExternalLoopback, kNetwork}, {}},
        {16, {kLink, kExternalLoopback, kNetwork}, {}},
        {17, {kLink, kNetwork}, {}},
        {18, {kLink, kNetwork}, {}},
        {19, {kLink}, {}},
        {20, {kLink}, {}},
        {21, {kNetwork, kLink, kExternalLoopback}, {}},
        {22, {kNetwork, kLink, kExternalLoopback}, {}},
        {23, {kTimeSync, kNetwork, kLink, kExternalLoopback}, {}},
        {24, {kTimeSync, kNetwork, kLink}, {}},
        {25, {kNetwork, kLink}, {}},
        {26, {kTimeSync, kNetwork, kExternalLoopback, kLink}, {}},
        {27, {kNetwork, kLink, kTimeSync}, {}},
        {28, {}, {}},
        {29, {}, {}},
    };
    for (const RowOutcomes& entry : table) {
        if (entry.row == row) return &entry;
    }
    return nullptr;
}

}  // namespace dakt_outcomes
