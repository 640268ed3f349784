// External loopback through a plug in the port: each speed's run, what ends
// the test early and what the caller's message gets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dakt.h"
#include "dakt_internal.h"
#include "dakt_private.h"
#include "hapt_loopback_fixture.h"
#include "sim_machine.h"
#include "vek_device.h"

namespace test_external_loopback_cases {

DAKT_EXTERNAL_LOOPBACK_COUNTS Counts(uint32_t ten, uint32_t hundred, uint32_t thousand) {
    DAKT_EXTERNAL_LOOPBACK_COUNTS counts = {};
    counts.Packets[0] = ten;
    counts.Packets[1] = hundred;
    counts.Packets[2] = thousand;
    counts.Packets[3] = 0x55;  // speeds the family does not run
    return counts;
}

// The operator stops the test once the PHY runs at 100 Mb/s.
struct StopAtHundred {
    sim::gigabit::GigabitDevice* model;
    DAKT_STOP* stop;
};
void StopWhenAtHundred(void* context) {
    auto* s = static_cast<StopAtHundred*>(context);
    if (s->model->phy().speed == 100) *s->stop = 1;
}

}  // namespace test_external_loopback_cases

namespace hapt_loopback {
namespace {

using namespace test_external_loopback_cases;

TEST_F(HaptLoopbackTest, ThePlugBringsFramesBackAtEachSpeed) {
    ASSERT_NE(Open(kQ315, "plug=loopback"), nullptr);
    EXPECT_STREQ(DaktGetSlotFunctionName(node_, 82), "_DaktHaptExternalLoopbackTest");
    DAKT_EXTERNAL_LOOPBACK_COUNTS counts = Counts(30, 40, 50);
    char message[100];
    std::memset(message, 'x', sizeof(message));
    EXPECT_EQ(DaktPerformDiagnosticTest(node_, nullptr, 0, dakt_test::kExternalLoopback, &stop_, &counts, message),
              VEK_SUCCESS) << Log();
    EXPECT_STREQ(message, "");
    EXPECT_EQ(Model().port().counters.sent, 30u + 40 + 50);
    EXPECT_EQ(Model().port().counters.delivered, 30u + 40 + 50);  // back from the plug
    for (const char* line : {"External Loopback success - 0 data verify failure, 30 data successes\n",
                             "External Loopback success - 0 data verify failure, 40 data successes\n",
                             "External Loopback success - 0 data verify failure, 50 data successes\n"}) {
        EXPECT_NE(Log().find(line), std::string::npos) << line;
    }
    // The link is out of loopback and the adapter stopped after each speed.
    EXPECT_EQ(Model().Peek(kReceiveControl) & 0x2u, 0u);
}

TEST_F(HaptLoopbackTest, WithoutAPlugTheFirstSpeedFailsAndEndsTheTest) {
    ASSERT_NE(Open(kQ315), nullptr);
    DAKT_EXTERNAL_LOOPBACK_COUNTS counts = Counts(5, 5, 5);
    char message[100] = "left over";
    EXPECT_EQ(_DaktHaptExternalLoopbackTest(node_, &counts, message, &stop_), 0xC86B7017u);
    EXPECT_STREQ(message, "External Loopback Test failed loopback at 10Mbps.\n");
    EXPECT_EQ(Log().find("Performing Ext. Loopback @ 100Mbps"), std::string::npos);
    EXPECT_NE(Log().find("attempt 5 of 5\n"), std::string::npos);
}

TEST_F(HaptLoopbackTest, NoCountsIsABadRecord) {
    ASSERT_NE(Open(kQ315, "plug=loopback"), nullptr);
    DAKT_EXTERNAL_LOOPBACK_COUNTS counts = Counts(0, 0, 0);
    EXPECT_EQ(_DaktHaptExternalLoopbackTest(node_, &counts, nullptr, &stop_), 1u);
    EXPECT_EQ(_DaktHaptExternalLoopbackTest(node_, nullptr, nullptr, &stop_), 1u);
    EXPECT_EQ(Model().port().counters.sent, 0u);
}

TEST_F(HaptLoopbackTest, AStopDuringOneHundredMegabitsIsTheOperatorsAndSaysSoInTheMessage) {
    ASSERT_NE(Open(kQ315, "plug=loopback"), nullptr);
    StopAtHundred context = {&Model(), &stop_};
    ASSERT_EQ(DaktRegisterTxRxCallback(node_, StopWhenAtHundred, 1, &context), VEK_SUCCESS);
    DAKT_EXTERNAL_LOOPBACK_COUNTS counts = Counts(20, 20, 20);
    char message[120];
    std::memset(message, 'x', sizeof(message));
    EXPECT_EQ(_DaktHaptExternalLoopbackTest(node_, &counts, message, &stop_), 0x486B6004u);
    EXPECT_STREQ(message, "External Loopback Test cancelled by user during 100Mbps test.\n");
    EXPECT_LE(std::strlen(message), 79u);
    EXPECT_NE(Log().find("ExternalLoopback @ 100Mbps cancelled by user.\n"), std::string::npos);
    EXPECT_EQ(Log().find("Performing Ext. Loopback @ 1000Mbps"), std::string::npos);
}

// What a failed speed found on the port is the cause the test reports: no
// plug, no link; a plug behind a line that loses every frame, none back (a
// frame a try, five tries); one that loses every second frame, half of them
// lost; one that changes every fourth frame, the fourth came back changed
// (the run stops at the first frame that fails its compare); a transmit DMA
// that hangs before the first frame, or after three that came back, ends the
// run on the frame it never sends.
TEST_F(HaptLoopbackTest, AFailedSpeedNamesWhatThePortFound) {
    struct Case {
        const char* keys;
        const char* cause;
    };
    const Case cases[] = {
        {"", "The adapter reports no link at 10 Mb/s: nothing in the port links at that speed (no loopback plug is "
             "fitted, or the far end of the cable does not run that speed)\n"},
        {"plug=loopback wire-corrupt=4", "1 of 4 frames came back changed at 10 Mb/s: damaged on the line, at the "
                                         "far end or in this adapter\n"},
        {"plug=loopback wire-drop=3 wire-corrupt=4", "1 of 3 frames came back changed at 10 Mb/s: damaged on the "
                                                     "line, at the far end or in this adapter\n"},
        {"plug=loopback wire-drop=1", "5 frames sent at 10 Mb/s, none came back: no loopback plug is fitted, the "
                                      "port receives nothing, or the line loses them\n"},
        {"plug=loopback wire-drop=2", "5 of 10 frames sent at 10 Mb/s did not come back: lost on the line, at the "
                                      "far end or in this port\n"},
        {"plug=loopback transmit-stall=0", "The adapter reports link at 10 Mb/s but sent no frame\n"},
        {"plug=loopback transmit-stall=3",
         "The adapter reports link at 10 Mb/s but sent no frame after the 3 that came back\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        ASSERT_NE(Open(kQ315, c.keys), nullptr);
        DAKT_EXTERNAL_LOOPBACK_COUNTS counts = Counts(20, 20, 20);
        _DaktClearFailureCause();
        EXPECT_EQ(_DaktHaptExternalLoopbackTest(node_, &counts, nullptr, &stop_), 0xC86B7017u);
        EXPECT_STREQ(_DaktFailureCause(), c.cause) << Log();
    }
}

// The first parts (codes below 11) have no 1000 Mb/s external loopback.
TEST_F(HaptLoopbackTest, TheOldestPartsNeverRunAtOneThousandMegabits) {
    std::string machine = sim::Machine::BuiltInDescription();
    const size_t at = machine.find("pci 0000:16:00.0 ");
    Boot(machine.substr(at, machine.find('\n', at) - at) + " plug=loopback\n");
    VekSetDebugPrintMask(0x900000);
    node_ = Node(0x16, kFullFlags);
    ASSERT_NE(node_, nullptr);
    DAKT_EXTERNAL_LOOPBACK_COUNTS counts = Counts(10, 0, 10);
    EXPECT_EQ(_DaktHaptExternalLoopbackTest(node_, &counts, nullptr, &stop_), VEK_SUCCESS) << Log();
    EXPECT_NE(Log().find("Setting 1gb packet count to 0\n"), std::string::npos);
    EXPECT_NE(Log().find("External loopback at 1000mbit requested 0 packets - skipping.\n"), std::string::npos);
    EXPECT_EQ(Device(0x16).port().counters.sent, 10u);
}

}  // namespace
}  // namespace hapt_loopback
