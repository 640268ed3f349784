// The pulse-capture method end to end: the simulated PHY returns an echo
// frame for each pulse, and the method finds the fault on the right pair;
// the capture log and the register dump go only to regular files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "../hapt_diag/hapt_diag_fixture.h"
#include "dakt.h"
#include "dakt_private.h"
#include "dakt_cable.h"

namespace test_pulse_capture_cases {

// A part whose PHY captures pulses (PHY type 4).
const std::string kNuq =
    "pci 0000:04:00.0 id=8086:105e subsystem=8086:115e class=020000 bar0=mem:0xf1000000:128K caps=0x01,0x05,0x10 "
    "express model=gigabit family=q311 mac=001b21a00201 checksum phy-id=0x02A80380";

class PulseCapture : public hapt_diag::HaptDiagTest {
protected:
    DAKT_ADAPTER_NODE* Open(const std::string& cable) {
        Boot(kNuq + (cable.empty() ? "" : " cable=" + cable) + "\n");
        return Node(4, hapt_diag::kFullFlags);
    }
    VEK_STATUS Measure(const std::string& cable, uint32_t* quality, DAKT_CABLE_QUALITY* record) {
        DAKT_ADAPTER_NODE* node = Open(cable);
        *quality = 0xA5A5A5A5u;
        std::memset(record, 0x5A, sizeof(*record));
        return node != nullptr ? DaktGetCableQuality(node, quality, record) : VEK_INVALID_PARAMETER;
    }
    void TearDown() override {
        _DaktHaptClearGcdLog();
        HaptDiagTest::TearDown();
    }
};

}  // namespace test_pulse_capture_cases

using test_pulse_capture_cases::PulseCapture;

TEST_F(PulseCapture, FindsTheFaultOnItsPair) {
    uint32_t quality = 0;
    DAKT_CABLE_QUALITY record;
    EXPECT_EQ(Measure("1:open@25", &quality, &record), 0u);
    EXPECT_EQ(quality, 0u);
    EXPECT_EQ(record.FaultType, 2u);
    EXPECT_NEAR(record.FaultDistance, 25.0, 3.0);
    EXPECT_EQ(record.FaultyPairCount, 1u);
    EXPECT_EQ(record.Pair[1].PairStatus, 2u);
    EXPECT_EQ(record.Pair[0].PairStatus, 0u);

    // An open farther away than a short: the short is the cable's fault.
    EXPECT_EQ(Measure("1:open@30,3:short@12,dc:-7", &quality, &record), 0u);
    EXPECT_EQ(record.FaultType, 1u);
    EXPECT_NEAR(record.FaultDistance, 12.0, 2.0);
    EXPECT_EQ(record.FaultyPairCount, 2u);

    EXPECT_EQ(Measure("", &quality, &record), 0u);
    EXPECT_EQ(quality, 9u);
    EXPECT_EQ(record.FaultType, 0u);
    EXPECT_EQ(record.FaultyPairCount, 0u);

    // Eight captures a pair, kept per pair and capture.
    uint32_t count = 0;
    int32_t status[32];
    int32_t distance[32];
    _DaktHaptYsselGetChannelResults(&count, status, distance, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(status[31], 1);
}

// A link that will not drop leaves every pair unmeasured: a test error.
TEST_F(PulseCapture, ALinkThatStaysUpIsNotMeasured) {
    uint32_t quality = 0;
    DAKT_CABLE_QUALITY record;
    EXPECT_EQ(Measure("1:open@25,link:up", &quality, &record), 0xC86B6010u);
    EXPECT_EQ(quality, 0u);
    EXPECT_EQ(record.FaultType, 3u);
    EXPECT_EQ(record.FaultyPairCount, 4u);
}

// The set-up reads the link state once and re-reads it up to nine times; a
// drop first seen on the tenth re-read comes too late.
TEST_F(PulseCapture, TheLinkMustDropByTheNinthReRead) {
    struct Case {
        uint32_t drops_at_read;
        VEK_STATUS status;
    };
    for (const Case& c : {Case{10, VEK_SUCCESS}, Case{11, 0xC86B6012u}}) {
        SCOPED_TRACE(c.drops_at_read);
        DAKT_ADAPTER_NODE* node = Open("link:drops@" + std::to_string(c.drops_at_read));
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(_DaktHaptYsselTdrConfigurePhy(node), c.status);
    }
}

TEST_F(PulseCapture, TheCaptureLogIsWrittenOnlyWhenSwitchedOn) {
    uint32_t quality = 0;
    DAKT_CABLE_QUALITY record;
    EXPECT_EQ(Measure("2:short@40", &quality, &record), 0u);
    EXPECT_FALSE((*machine_)->vfs.Exists("/root/GcdRxPac.hex"));

    _DaktHaptSetGcdLog();
    EXPECT_EQ(_DaktHaptIsGcdLogSet(), 1u);
    EXPECT_EQ(Measure("2:short@40", &quality, &record), 0u);
    const std::string log = (*machine_)->vfs.ReadFile("/root/GcdRxPac.hex");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.substr(log.size() - 16), std::string(1, '\0') + std::string(15, '*'));
    EXPECT_EQ(log.size() % 32, 0u);  // 32 captures of one size, each with its stars
    EXPECT_EQ(log.find('\x7F'), 24u);
}

TEST_F(PulseCapture, LinksNamedLikeTheLogsAreRefused) {
    DAKT_ADAPTER_NODE* node = Open("");
    ASSERT_NE(node, nullptr);
    (*machine_)->vfs.WriteFile("/etc/target", "kept");
    (*machine_)->vfs.MakeLink("/root/GcdRxPac.hex", "/etc/target");
    (*machine_)->vfs.MakeLink("/root/RegDump.txt", "/etc/target");
    _DaktHaptSetGcdLog();
    uint32_t quality = 0;
    DAKT_CABLE_QUALITY record;
    EXPECT_EQ(DaktGetCableQuality(node, &quality, &record), 0xC86B6010u);
    EXPECT_EQ(_DaktHaptYsselDumpPhyRegisters(node), 0xC86B6010u);
    EXPECT_EQ((*machine_)->vfs.ReadFile("/etc/target"), "kept");

    (*machine_)->vfs.Remove("/root/RegDump.txt");
    EXPECT_EQ(_DaktHaptYsselDumpPhyRegisters(node), 0u);
    const std::string dump = (*machine_)->vfs.ReadFile("/root/RegDump.txt");
    EXPECT_EQ(dump.substr(0, 20), "reg 0x0000 value: 0x");
    EXPECT_NE(dump.find("\nreg 0x2F58 value: 0x"), std::string::npos);
    EXPECT_NE(dump.find("reg 0x4012 value: 0x"), std::string::npos);
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 28);
}

// Noise on the echo. A few counts, as a real cable shows, change no verdict:
// the faults stay where they are and a good cable stays good. Noise large
// enough to cross the analysis' thresholds (five near-end samples summing
// past 200 in size, or a sample past three quarters of the open curve, which
// falls to 14 counts at the far end) makes it report a fault on a good cable.
TEST_F(PulseCapture, RealisticNoiseKeepsTheVerdictAndHeavyNoiseLosesIt) {
    uint32_t quality = 0;
    DAKT_CABLE_QUALITY record;
    EXPECT_EQ(Measure("1:open@30,3:short@12,noise:4", &quality, &record), 0u);
    EXPECT_EQ(record.FaultType, 1u);
    EXPECT_NEAR(record.FaultDistance, 12.0, 2.0);
    EXPECT_EQ(record.FaultyPairCount, 2u);
    EXPECT_EQ(record.Pair[0].PairStatus, 0u);
    EXPECT_EQ(record.Pair[1].PairStatus, 2u);
    EXPECT_NEAR(record.Pair[1].PairDistance, 30.0, 3.0);
    EXPECT_EQ(record.Pair[2].PairStatus, 0u);
    EXPECT_EQ(record.Pair[3].PairStatus, 1u);
    EXPECT_EQ(Measure("noise:4", &quality, &record), 0u);
    EXPECT_EQ(quality, 9u);
    EXPECT_EQ(record.FaultyPairCount, 0u);

    EXPECT_EQ(Measure("noise:60", &quality, &record), 0u);
    EXPECT_NE(quality, 9u);
    EXPECT_NE(record.FaultyPairCount, 0u);
}
