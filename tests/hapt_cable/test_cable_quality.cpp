// The cable-quality routines over the PHY engines of the simulated PHYs: a
// cable described pair by pair, the engine's words as the PHY model gives
// them, and the record and quality code the routine makes of them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../hapt_diag/hapt_diag_fixture.h"
#include "cable_machines.h"
#include "dakt.h"
#include "dakt_private.h"
#include "dakt_cable.h"

namespace test_cable_quality_cases {

using Routine = VEK_STATUS (*)(DAKT_ADAPTER_NODE*, uint32_t*, DAKT_CABLE_QUALITY*);

using cable_machines::Hub;
using cable_machines::kQ301;
using cable_machines::kQ340Lan;
using cable_machines::kQ401;
using cable_machines::kVemb;

struct Result {
    VEK_STATUS status;
    uint32_t quality;
    DAKT_CABLE_QUALITY record;
};

class CableQuality : public hapt_diag::HaptDiagTest {
protected:
    // Boots the adapter with the cable (no key for an empty one) and runs
    // the routine, or the node's slot when none is given.
    Result Measure(const std::string& line, const std::string& cable, Routine routine = nullptr) {
        Boot(line + (cable.empty() ? "" : " cable=" + cable) + "\n");
        DAKT_ADAPTER_NODE* node = Node(4, hapt_diag::kFullFlags);
        Result result;
        result.quality = 0xA5A5A5A5u;
        std::memset(&result.record, 0x5A, sizeof(result.record));
        if (node == nullptr) return result;
        result.status = routine != nullptr ? routine(node, &result.quality, &result.record)
                                           : DaktGetCableQuality(node, &result.quality, &result.record);
        return result;
    }
};

struct Case {
    const char* name;
    std::string line;
    Routine routine;  // NULL: through the node's slot
    const char* cable;
    VEK_STATUS status;
    uint32_t quality;
    uint32_t fault;
    uint32_t distance;
    uint32_t faulty_pairs;
};

using cable_machines::kCableFailure;

}  // namespace test_cable_quality_cases

using test_cable_quality_cases::CableQuality;

TEST_F(CableQuality, EachEngineReportsTheCableItMeasured) {
    using namespace test_cable_quality_cases;
    const std::string ath = Hub("0x004DD040");
    const std::string lsi = Hub("0x01540052");
    const std::string fast = Hub("0x02A80310");
    const Case cases[] = {
        // The M88 engine, plain (Q301) and paged (Q401).
        {"m88 good", kQ301, nullptr, "", 0, 9, 0, 0, 0},
        // A count resolves 0.8 m: 10.5 m reads back as 10 m, 25 m as 24 m.
        {"m88 short and open", kQ301, nullptr, "2:short@30,3:open@10.5", 0, 0, 2, 10, 2},
        {"m88 invalid first pair", kQ301, nullptr, "0:unusable@5,2:open@40", kCableFailure, 0, 3, 4, 1},
        {"m88 stuck engine", kQ301, nullptr, "engine:stuck", kCableFailure, 0, 3, 0, 0},
        {"m88 paged good", kQ401, nullptr, "", 0, 9, 0, 0, 0},
        {"m88 paged open", kQ401, nullptr, "1:open@25", 0, 0, 2, 24, 1},
        {"m88 paged short and open", kQ401, nullptr, "2:short@30,3:open@10.5", 0, 0, 2, 10, 2},
        // The 88EC022 through PHY 176-179 (Q340LAN) and the page-5 engine (Vemb).
        {"88ec022 good", kQ340Lan, nullptr, "", 0, 9, 0, 0, 0},
        {"88ec022 short", kQ340Lan, nullptr, "1:short@50", 0, 0, 1, 49, 1},
        {"88ec022 stuck", kQ340Lan, nullptr, "engine:stuck", kCableFailure, 0, 3, 0, 0},
        {"vemb good", kVemb, nullptr, "", 0, 9, 0, 0, 0},
        {"vemb open", kVemb, nullptr, "0:open@20", 0, 0, 2, 20, 1},
        {"vemb short nearer than open", kVemb, nullptr, "0:open@60,3:short@15", 0, 0, 1, 15, 2},
        // Count 35: 19 m with the 8.751 offset (0 m with the M88 offset).
        {"vemb count 35", kVemb, nullptr, "2:short@19.3", 0, 0, 1, 19, 1},
        // The Atheros engine: opens are faults, shorts lesser faults.
        {"ath good", ath, _DaktWqAthGetCableQuality, "", 0, 9, 0, 0, 0},
        {"ath open", ath, _DaktWqAthGetCableQuality, "0:open@20", 0, 0, 2, 20, 1},
        {"ath two shorts", ath, _DaktWqAthGetCableQuality, "1:short@7,3:short@9", 0, 5, 1, 9, 2},
        // The LSI engines: mismatches are lesser faults.
        {"lsi good", lsi, _DaktWqLsiGetCableQuality, "", 0, 9, 0, 0, 0},
        {"lsi mismatch", lsi, _DaktWqLsiGetCableQuality, "2:mismatch@33", 0, 6, 4, 33, 1},
        {"lsi open", lsi, _DaktWqLsiGetCableQuality, "1:open@44,2:mismatch@33", 0, 0, 4, 33, 2},
        {"lsi invalid", lsi, _DaktWqLsiGetCableQuality, "1:unusable@4", kCableFailure, 0, 3, 0, 0},
        // The fast-ethernet TDR.
        {"fe good", fast, _DaktFEGetCableQuality, "", 0, 9, 0, 0, 0},
        {"fe open at count 100", fast, _DaktFEGetCableQuality, "0:open@80", 0, 0, 2, 80, 1},
        {"fe short", fast, _DaktFEGetCableQuality, "1:short@24", 0, 0, 1, 24, 1},
        {"fe both bits", fast, _DaktFEGetCableQuality, "0:unusable@24", 0, 9, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = Measure(c.line, c.cable, c.routine);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.quality, c.quality);
        EXPECT_EQ(r.record.FaultType, c.fault);
        EXPECT_EQ(r.record.FaultDistance, c.distance);
        EXPECT_EQ(r.record.FaultyPairCount, c.faulty_pairs);
    }
}

TEST_F(CableQuality, PairsCarryTheirOwnStateAndDistance) {
    using namespace test_cable_quality_cases;
    const Result r = Measure(kQ301, "2:short@30,3:open@10.5");
    EXPECT_EQ(r.record.Pair[0].PairStatus, 0u);
    EXPECT_EQ(r.record.Pair[2].PairStatus, 1u);
    EXPECT_EQ(r.record.Pair[2].PairDistance, 29u);
    EXPECT_EQ(r.record.Pair[3].PairStatus, 2u);
    EXPECT_EQ(r.record.Pair[3].PairDistance, 10u);
}

TEST_F(CableQuality, ANullQualityPointerIsRefusedBeforeTheSlot) {
    using namespace test_cable_quality_cases;
    Boot(kQ301 + "\n");
    DAKT_ADAPTER_NODE* node = Node(4, hapt_diag::kFullFlags);
    ASSERT_NE(node, nullptr);
    DAKT_CABLE_QUALITY record;
    EXPECT_EQ(DaktGetCableQuality(node, nullptr, &record), 1u);
    EXPECT_EQ(DaktGetCableQuality(nullptr, nullptr, &record), 1u);
}

// The indexed LSI check names each pair's state and distance; a short
// clears the good flag as an open does.
TEST_F(CableQuality, TheIndexedLsiCheckReportsEachPair) {
    using namespace test_cable_quality_cases;
    Boot(Hub("0x015400A0") + " cable=1:open@44,3:short@12\n");
    DAKT_ADAPTER_NODE* node = Node(4, hapt_diag::kFullFlags);
    ASSERT_NE(node, nullptr);
    uint32_t statuses[4] = {7, 7, 7, 7};
    uint32_t distances[4] = {7, 7, 7, 7};
    uint8_t good = 7;
    EXPECT_EQ(_DaktWqLsiPerformIndexedTdrCheck(node, statuses, distances, &good), 1u);
    EXPECT_EQ(good, 0u);
    EXPECT_EQ(statuses[0], 0u);
    EXPECT_EQ(statuses[1], 2u);
    EXPECT_EQ(distances[1], 44u);
    EXPECT_EQ(statuses[3], 1u);
    EXPECT_EQ(distances[3], 12u);

    Boot(Hub("0x015400A0") + " cable=2:unusable@3\n");
    node = Node(4, hapt_diag::kFullFlags);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(_DaktWqLsiPerformIndexedTdrCheck(node, statuses, distances, &good), 0u);
    EXPECT_EQ(statuses[2], 3u);
}
