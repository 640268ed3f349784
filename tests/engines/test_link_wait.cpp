// Setting the link up for a test, and waiting for a usable link: the
// loopback modes that need no link, the ignore-link wait, the time-out, the
// operator's stop (also from the progress callback) and a family's own wait
// taking over.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "engines_fixture.h"

namespace test_link_wait_cases {

using engines_fixture::link_queries;
using engines_fixture::link_state;
using engines_fixture::link_up_from_query;
using LinkWait = engines_fixture::EngineNodeTest;

// With the link down, modes 1, 2, 3, 5, 6 and 7 are usable, while 0, 4 and 8 still need a link.
// With the link up every mode in the range passes.
TEST_F(LinkWait, LoopbackModesThatNeedNoLink) {
    for (uint32_t mode = 0; mode <= 8; ++mode) {
        for (BOOLEAN up : {0, 1}) {
            link_state.LinkEstablished = up;
            link_state.LoopbackMode = mode;
            // Overwrites the state kept by the previous round, so the values read back below must
            // come from this check.
            std::memset(node_->TestLinkState, 0xA5, sizeof(node_->TestLinkState));
            bool usable = up == 1 || (mode >= 1 && mode <= 7 && mode != 4);
            EXPECT_EQ(_DaktCheckForValidLinkState(node_), usable ? 1 : 0) << mode << " " << int(up);
            VEK_LINK_STATE kept;
            // The node keeps the state as raw bytes, so it is copied into a real VEK_LINK_STATE
            // before its fields are read.
            std::memcpy(&kept, node_->TestLinkState, sizeof(kept));
            EXPECT_EQ(kept.LinkEstablished, up);  // the node keeps what the adapter reported
            EXPECT_EQ(kept.LoopbackMode, mode);
            EXPECT_EQ(kept.LinkSpeedDuplex, 0x20u);
        }
    }
}

TEST_F(LinkWait, CheckIsLogged) {
    VekSetDebugPrintMask(0x2000);
    link_state.LoopbackMode = 4;
    EXPECT_EQ(_DaktCheckForValidLinkState(node_), 0);
    EXPECT_TRUE(testing_support::Logged(
        *machine_, "_DaktCheckForValidLinkState - link: FALSE, speed: 0x20, loopback: 0x4, returning FALSE\n"))
        << testing_support::DebugLog(*machine_);
}

// With the last argument set the link is not looked at: the call sleeps its fixed 6000 ms and
// reports success. The upper bound leaves 100 ms of slack, one pass of the normal wait.
TEST_F(LinkWait, IgnoringTheLinkWaitsSixSecondsWithoutAsking) {
    DAKT_STOP stop = 0;
    uint64_t start = NowMs();
    EXPECT_EQ(_DaktPollForValidLink(node_, &stop, 0, 1), 1);
    uint64_t waited = NowMs() - start;
    EXPECT_GE(waited, 6000u);
    EXPECT_LT(waited, 6100u);
    EXPECT_EQ(link_queries, 0u);
}

// The wait goes in passes of 100 ms with one link query in each. A time-out of 0 selects 20000 ms,
// hence 200 queries, and 150 is used up only in the second pass, which gives 200 ms and 2 queries.
TEST_F(LinkWait, GivesUpAtTheTimeOut) {
    struct Case {
        uint32_t timeout, expected_ms;
    } cases[] = {{0, 20000}, {500, 500}, {150, 200}};
    for (const Case& c : cases) {
        DAKT_STOP stop = 0;
        // The query count is shared by the rows and has to start over for each time-out.
        link_queries = 0;
        uint64_t start = NowMs();
        EXPECT_EQ(_DaktPollForValidLink(node_, &stop, c.timeout, 0), 0) << c.timeout;
        uint64_t waited = NowMs() - start;
        EXPECT_GE(waited, c.expected_ms) << c.timeout;
        EXPECT_LT(waited, c.expected_ms + 100) << c.timeout;
        EXPECT_EQ(link_queries, c.expected_ms / 100) << c.timeout;
    }
}

TEST_F(LinkWait, UsableLinkGetsASecondToSettle) {
    DAKT_STOP stop = 0;
    // The first three queries find no link and the fourth does. Four passes of 100 ms plus 1000 ms
    // of settling make the 1400 ms expected below, and no query follows during the settling.
    link_up_from_query = 4;
    uint64_t start = NowMs();
    // Through the public entry: the engine table's row is the wait.
    EXPECT_EQ(DaktPollForValidLink(node_, &stop, 0), 1);
    uint64_t waited = NowMs() - start;
    EXPECT_GE(waited, 1400u);
    EXPECT_LT(waited, 1500u);
    EXPECT_EQ(link_queries, 4u);
}

// The stop flag is looked at before the first query, so a flag that is already set ends the wait
// at once with 0, the same answer as a time-out.
TEST_F(LinkWait, StopEndsTheWait) {
    DAKT_STOP stop = 1;
    uint64_t start = NowMs();
    EXPECT_EQ(_DaktPollForValidLink(node_, &stop, 0, 0), 0);
    EXPECT_LT(NowMs() - start, 100u);
    EXPECT_EQ(link_queries, 0u);
}

struct Progress {
    DAKT_STOP* stop;
    int calls;
};

TEST_F(LinkWait, ProgressCallbackRunsEachPassAndCanStop) {
    DAKT_STOP stop = 0;
    Progress progress{&stop, 0};
    ASSERT_EQ(DaktRegisterTxRxCallback(
                  node_,
                  [](void* context) {
                      auto* p = static_cast<Progress*>(context);
                      if (++p->calls == 3) *p->stop = 1;
                  },
                  100, &progress),
              0u);
    EXPECT_EQ(_DaktPollForValidLink(node_, &stop, 0, 0), 0);
    EXPECT_EQ(progress.calls, 3);
    EXPECT_EQ(link_queries, 3u);  // the pass that stopped still asked
}

// Stands in for a family's hook and keeps the arguments it was given. The fields are static
// because a plain function pointer carries no object.
struct FamilyWait {
    static inline DAKT_VALUE stop = 0, timeout = 0, ignore = 0;
    static VEK_STATUS Wait(DAKT_ADAPTER_NODE*, DAKT_VALUE s, DAKT_VALUE t, DAKT_VALUE i) {
        stop = s;
        timeout = t;
        ignore = i;
        return 1;
    }
};

TEST_F(LinkWait, FamilysOwnWaitTakesOver) {
    DAKT_STOP stop = 0;
    // The hook replaces the whole wait. The ignore flag is set here too, which would otherwise
    // cost six seconds, yet the call returns at once with the hook's answer.
    node_->DaktFuncPollForValidLink = FamilyWait::Wait;
    uint64_t start = NowMs();
    EXPECT_EQ(_DaktPollForValidLink(node_, &stop, 1234, 1), 1);
    EXPECT_LT(NowMs() - start, 100u);
    // The flag's address is handed on as an integer, so the hook can still follow a stop made
    // during its own wait.
    EXPECT_EQ(FamilyWait::stop, reinterpret_cast<DAKT_VALUE>(&stop));
    EXPECT_EQ(FamilyWait::timeout, 1234u);
    EXPECT_EQ(FamilyWait::ignore, 1u);
    EXPECT_EQ(link_queries, 0u);
}

using LinkReset = engines_fixture::EngineNodeTest;

TEST_F(LinkReset, CallersSettingsOrTheForcedDefaultLoopback) {
    using engines_fixture::reset_link_requests;
    VEK_LINK_SETTINGS given = {};
    given.Size = sizeof(given);
    given.AutoNegEnabled = 1;
    given.AutoNegAdvertisedSpeedDuplex = 0x2F;
    given.LoopbackMode = 3;
    // With no default mode, the request below can only stem from the caller's settings, and it
    // must arrive byte for byte unchanged.
    node_->DefaultLoopbackMode = 0;
    EXPECT_EQ(_DaktResetLinkForTest(node_, &given), 0u);
    ASSERT_EQ(reset_link_requests.size(), 1u);
    EXPECT_EQ(0, std::memcmp(&reset_link_requests[0], &given, sizeof(given)));

    // No settings and no default mode: nothing to set up.
    EXPECT_EQ(_DaktResetLinkForTest(node_, nullptr), 0xC86A0003u);
    EXPECT_EQ(reset_link_requests.size(), 1u);

    node_->DefaultLoopbackMode = 2;
    EXPECT_EQ(_DaktResetLinkForTest(node_, nullptr), 0u);
    ASSERT_EQ(reset_link_requests.size(), 2u);
    const VEK_LINK_SETTINGS& built = reset_link_requests[1];
    EXPECT_EQ(built.ForcedSpeedDuplex, 0x8000u);
    EXPECT_EQ(built.LoopbackMode, 2u);
    EXPECT_EQ(built.AutoNegEnabled, 0);
    EXPECT_EQ(built.AutoNegAdvertisedSpeedDuplex, 0u);
    EXPECT_EQ(built.AutoNegWaitToComplete, 0);
}

// Only the no-link answer 0xC86A2008 is turned into success. Other errors come back unchanged.
TEST_F(LinkReset, NoLinkIsNoFailure) {
    // Needed because the calls pass no settings: with a default mode of 0 they would end in
    // 0xC86A0003 and not reach the adapter's answer.
    node_->DefaultLoopbackMode = 1;
    struct Case {
        VEK_STATUS answer, result;
    } cases[] = {{0xC86A2008u, 0}, {0xC86A2014u, 0xC86A2014u}, {0x1234u, 0x1234u}};
    for (const Case& c : cases) {
        engines_fixture::reset_link_answer = c.answer;
        EXPECT_EQ(_DaktResetLinkForTest(node_, nullptr), c.result) << c.answer;
    }
}

}  // namespace test_link_wait_cases
