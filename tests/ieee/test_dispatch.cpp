// The IEEE test-mode entries over the test family: the dispatch by MAC code,
// PHY and family, the hold until the stop flag and the stops, the 10GBASE-T
// and serial-pattern sequences of the 10- and 40-gigabit families, the
// retimer probe and the test-control bits.
#include <algorithm>
#include <cstdio>
#include <utility>

#include "ieee_fixture.h"

namespace {

using ieee_fixture::g;
using ieee_fixture::Writes;

using ieee_fixture::kNotSupportedHere;
// Keys into g.phy carry the device address in the upper bits and the register in the low 16, so
// this one shows up in the trace as 1.0x84.
constexpr uint64_t kPmaTestMode = (uint64_t{1} << 16) | 0x84;

class IeeeTenGigabit : public ieee_fixture::IeeeTest {};

// Types 20 to 52 form three runs of eleven: the position in a run picks the test-mode value, the
// run picks the speed bits. Type 36 gives (36 - 20) % 11 = 5, hence 0x9000 and a register of
// 0x9003, and as it lies in 31 to 41 it expects speeds 0x0655 and 0xAA55.
TEST_F(IeeeTenGigabit, TenGigabitBaseTTypesOrTheirValueIntoThePmaTestModeRegister) {
    const uint16_t kValues[11] = {0x2000, 0x4000, 0x6000, 0x8400, 0x8800, 0x9000,
                                  0x9400, 0x9800, 0xA000, 0xC000, 0xE000};
    for (uint32_t type = 20; type <= 52; ++type) {
        g.phy[kPmaTestMode] = 0xFC03;  // the preliminary stop clears bits 15:10
        g.phy[(uint64_t{7} << 16) | 0xC400] = 0x0A55;
        g.phy[(uint64_t{1} << 16) | 0xC412] = 0x6A55;
        IEEE_TEST_PARAMETERS record = {};
        g.trace.clear();
        ASSERT_EQ(IeeeSetupTest(node_, type, &record), 0u) << type;
        EXPECT_EQ(g.phy[kPmaTestMode], 0x0003 | kValues[(type - 20) % 11]) << type;
        const uint16_t speed7 = g.phy[(uint64_t{7} << 16) | 0xC400];
        const uint16_t speed1 = g.phy[(uint64_t{1} << 16) | 0xC412];
        // Only bits 11:10 of 7.0xC400 and bits 15:14 of 1.0xC412 differ between the runs. The
        // other seeded bits must survive, which shows that the set-up changes a field and does not
        // overwrite the word.
        const std::pair<uint16_t, uint16_t> expected =
            type <= 30 ? std::make_pair(0x0255, 0x2A55) : type <= 41 ? std::make_pair(0x0655, 0xAA55)
                                                                     : std::make_pair(0x0A55, 0x6A55);
        EXPECT_EQ(speed7, expected.first) << type;
        EXPECT_EQ(speed1, expected.second) << type;
        // The register is read before it is written.
        const auto& t = g.trace;
        // The search runs from the end of the trace because the preliminary stop touches the same
        // register; the last read and the last write belong to the set-up.
        const auto read = std::find(t.rbegin(), t.rend(), "r phy 1.0x84");
        const auto write = std::find_if(t.rbegin(), t.rend(),
                                        [](const std::string& l) { return l.rfind("w phy 1.0x84=", 0) == 0; });
        ASSERT_TRUE(read != t.rend() && write != t.rend());
        // Both distances count backwards from the end, so the larger one is the earlier access.
        EXPECT_GT(read - t.rbegin(), write - t.rbegin()) << type;
    }
}

TEST_F(IeeeTenGigabit, CopperTypesAreNotSupportedAfterThePreliminaryStop) {
    g.phy[kPmaTestMode] = 0xFC03;
    (void)_IeeeVarnStopTest(node_);
    // The stop's own writes serve as the reference: a refused type must leave exactly these and
    // add none of its own.
    const std::vector<std::string> stop = Writes();
    for (uint32_t type : {1u, 5u, 9u}) {
        // The stop cleared bits 15:10, so the register is seeded again; otherwise the written
        // values could differ from the reference.
        g.phy[kPmaTestMode] = 0xFC03;
        g.trace.clear();
        IEEE_TEST_PARAMETERS record = {};
        EXPECT_EQ(IeeeSetupTest(node_, type, &record), kNotSupportedHere) << type;
        EXPECT_EQ(Writes(), stop) << type;
    }
}

TEST_F(IeeeTenGigabit, GigabitTestModesGoIntoTheVendorRegister) {
    // Clearing bits 15:13 and 1:0 turns 0xE0A5 into 0x00A4; mode 3 shifted to bit 13 is 0x6000,
    // which makes 0x60A4. The bits in between must stay.
    g.phy[(uint64_t{29} << 16) | 0xC501] = 0xE0A5;
    IEEE_TEST_PARAMETERS record = {};
    ASSERT_EQ(IeeeSetupTest(node_, 18, &record), 0u);
    // The stop clears bits 15:13 and 1:0, the set-up puts test mode 3 in.
    EXPECT_EQ(g.phy[(uint64_t{29} << 16) | 0xC501], 0x60A4);
}

TEST_F(IeeeTenGigabit, SerialPatternsGoIntoTheMacPatternRegisters) {
    struct Case {
        uint32_t type;
        uint32_t low, high;
    };
    for (const Case& c : {Case{64, 0x00FFFFFF, 0xFFF}, Case{66, 0x0FAAAB05, 0x155}, Case{67, 0x0FAC14FA, 0x305}}) {
        // The set-up may only add bit 31 here: 0x01234567 has to become 0x81234567. The seed is
        // renewed for each case because the previous one left that bit set.
        g.mac[0x42B8] = 0x1234567;
        IEEE_TEST_PARAMETERS record = {};
        ASSERT_EQ(IeeeSetupTest(node_, c.type, &record), 0u);
        EXPECT_EQ(g.mac[0x42A0] & 1, 1u);
        EXPECT_EQ(g.mac[0x42B8], 0x81234567u) << c.type;
        EXPECT_EQ(g.mac[0x42C4], c.low) << c.type;
        EXPECT_EQ(g.mac[0x42C8], c.high) << c.type;
    }
    // The user's words, where they are not 0.
    g.mac[0x42C8] = 0x77;
    g.trace.clear();
    // The flag is already raised, so the run goes through set-up and final stop without waiting
    // for another thread.
    DAKT_STOP stop = 1;
    EXPECT_EQ(IeeeRunTestEx(node_, 68, 0x0BADCAFE, 0, &stop), 0u);
    // The trace is searched, not the registers, because the final stop has already run when the
    // call returns.
    EXPECT_EQ(std::count(g.trace.begin(), g.trace.end(), "w mac 0x42C4=0xBADCAFE"), 1);
    // A user word of 0 leaves the pattern as it was: the register's own 0x77 is written back, not
    // 0.
    EXPECT_EQ(std::count(g.trace.begin(), g.trace.end(), "w mac 0x42C8=0x77"), 1);
}

TEST_F(IeeeTenGigabit, TestControlBitsAreBitsTwentyFiveToTwentyEight) {
    g.mac[0x42B8] = 0x0A000001;  // bits 25 and 27
    // The filler is neither 0 nor 1, so a flag that the call leaves unwritten cannot pass for a
    // clear bit.
    uint8_t flags[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(IeeeGetTestControlBits(node_, flags), 0u);
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(flags[1], 0);
    EXPECT_EQ(flags[2], 1);
    EXPECT_EQ(flags[3], 0);
    uint8_t set[4] = {0, 1, 0, 1};
    ASSERT_EQ(DaktIeeeSetTestControlBits(node_, set), 0u);
    // Flags 1 and 3 map to bits 26 and 28, 0x04000000 + 0x10000000. Bits 25 and 27 are cleared
    // because their flags are 0, and bit 0 outside the field is kept.
    EXPECT_EQ(g.mac[0x42B8], 0x14000001u);

    // For this family both calls must refuse before any register access, hence the empty trace.
    g.family = 5;
    g.trace.clear();
    EXPECT_EQ(IeeeSetTestControlBits(node_, set), 0xC86A0003u);
    EXPECT_EQ(IeeeGetTestControlBits(node_, flags), 0xC86A0003u);
    EXPECT_TRUE(g.trace.empty()) << "0x42B8 untouched";
}

TEST_F(IeeeTenGigabit, ARunThatFailsToSetUpStillStopsAndAnswersTheFailure) {
    StopAfter(50);
    const uint64_t start = Now();
    EXPECT_EQ(IeeeRunTest(node_, 3, &stop_), kNotSupportedHere);
    // StopAfter takes milliseconds while Now counts nanoseconds, hence the two factors of 1000.
    EXPECT_GE(Now() - start, 50ull * 1000 * 1000) << "held until the stop flag";
    // The preliminary stop and the final stop.
    EXPECT_EQ(ieee_fixture::CountOf("w mac 0x42A0=0x0"), 2);
}

class IeeeSidebandDevice : public ieee_fixture::IeeeTest {
protected:
    IeeeSidebandDevice() : IeeeTest(3, "15aa") {}
};

TEST_F(IeeeSidebandDevice, TheStopEndsTheSidebandPatternFirst) {
    EXPECT_EQ(IeeeStopTest(node_), 0u);
    const std::vector<std::string> writes = Writes();
    // Register 0x104 goes to 0, then to 0xF000 and back to 0, so the order matters and the writes
    // are compared as a sequence, not as a set.
    const std::vector<std::string> sideband = {"w sb 2.0x6C=0x0",   "w sb 2.0x10C=0x0", "w sb 2.0x104=0x0",
                                               "w sb 2.0x100=0x0",  "w sb 2.0x104=0xF000", "w sb 2.0x104=0x0"};
    // This must be a fatal check: the iterator range and the index below would run past the end of
    // a shorter list.
    ASSERT_GT(writes.size(), sideband.size());
    EXPECT_EQ(std::vector<std::string>(writes.begin(), writes.begin() + sideband.size()), sideband);
    EXPECT_EQ(writes[sideband.size()], "w mac 0x42A0=0x0") << "then the family's stop";
}

// The test family at module 5: 40-gigabit field accesses go through the
// address/data window at 0xA4038/0xA403C as MAC register writes.
class IeeeFortyGigabit : public ieee_fixture::IeeeTest {
protected:
    IeeeFortyGigabit() : IeeeTest(5) {}
    // (register, value) of each window write.
    static std::vector<std::pair<uint32_t, uint32_t>> FieldWrites() {
        std::vector<std::pair<uint32_t, uint32_t>> writes;
        uint32_t address = 0;
        for (const std::string& line : g.trace) {
            unsigned value = 0;
            // An address write is remembered until the next one, and a data write is paired with
            // it. Address 0x98A0 followed by data 0x1 gives {0x98A0, 1}; an address without data
            // adds nothing.
            if (std::sscanf(line.c_str(), "w mac 0xA4038=0x%X", &value) == 1) address = value;
            if (std::sscanf(line.c_str(), "w mac 0xA403C=0x%X", &value) == 1) writes.emplace_back(address, value);
        }
        return writes;
    }
    // True if some write since the trace was last cleared matches, not necessarily the last one.
    // The value must lie within the mask, or nothing can match.
    static bool Wrote(uint32_t reg, uint32_t mask, uint32_t value) {
        for (const auto& w : FieldWrites()) {
            if (w.first == reg && (w.second & mask) == value) return true;
        }
        return false;
    }
};

TEST_F(IeeeFortyGigabit, OnlyTheFirstElevenTenGigabitBaseTTypesAreHandled) {
    g.phy_id = 0x01540250;
    g.phy[kPmaTestMode] = 0x0003;
    IEEE_TEST_PARAMETERS record = {};
    ASSERT_EQ(IeeeSetupTest(node_, 25, &record), 0u);
    // Type 25 is the sixth value of the same table, 0x9000, put over the kept low bits 0x0003.
    EXPECT_EQ(g.phy[kPmaTestMode], 0x9003);
    // The types with a second speed selection are the 10-gigabit family's:
    // not supported here, and the test-mode register keeps its value.
    g.phy[kPmaTestMode] = 0x0003;
    EXPECT_EQ(IeeeSetupTest(node_, 36, &record), kNotSupportedHere);
    EXPECT_EQ(g.phy[kPmaTestMode], 0x0003);
    EXPECT_EQ(IeeeSetupTest(node_, 2, &record), kNotSupportedHere);
}

TEST_F(IeeeFortyGigabit, AUserPatternOfNoWordsProgramsNothingAndNineWordsAreSix) {
    IEEE_TEST_PARAMETERS record = {};
    for (uint32_t i = 0; i < 6; ++i) record.PatternWord[i] = 0x11111111u * (i + 1);
    record.PatternWordCount = 0;
    ASSERT_EQ(IeeeSetupTest(node_, 68, &record), 0u);
    EXPECT_FALSE(Wrote(0x98A0, 1, 1)) << "the generator is not enabled";
    EXPECT_FALSE(Wrote(0x980C, 0xFFFFFFFF, 0x11111111));

    g.trace.clear();
    // The record holds six words, so a count of 9 has to be cut to 6. The count lands in bits
    // 15:12 of 0x989C, and the last word, 0x66666666, at 0x980C + 20 = 0x9820.
    record.PatternWordCount = 9;
    ASSERT_EQ(IeeeSetupTest(node_, 68, &record), 0u);
    EXPECT_TRUE(Wrote(0x989C, 0xF000, 0x6000)) << "six words";
    for (uint32_t i = 0; i < 6; ++i) EXPECT_TRUE(Wrote(0x980C + 4 * i, 0xFFFFFFFF, 0x11111111u * (i + 1))) << i;
    EXPECT_TRUE(Wrote(0x98A0, 1, 1));
}

TEST_F(IeeeFortyGigabit, TheLinkModeSwitchRewritesThePortWordAndEveryLane) {
    g.mac[0x8C264] = 0xFFFFFFFF;  // port 1
    // A non-zero upper half shows which writes replace a whole register and which change a field:
    // 0x814 ends as plain 0x484, while 0xA04 keeps its 0xFFFF.
    g.internal_default = 0xFFFF0000;  // every internal register before the switch
    ASSERT_EQ(_IeeeToskSetLinkMode(node_, 17, 1), 0u);
    // Bit 13 cleared, bits 31:30, 28, 27 and 22 kept or set, then KR's bytes.
    EXPECT_EQ(g.mac[0x8C264], 0xDC44DCF3u);
    for (uint32_t lane = 0; lane < 8; ++lane) {
        EXPECT_TRUE(Wrote(0x814 + 0x1000 * lane, 0xFFFFFFFF, 0x484)) << lane;
        EXPECT_TRUE(Wrote(0xA04 + 0x1000 * lane, 0xFFFFFFFF, 0xFFFF0001)) << lane;
    }
    EXPECT_EQ(g.internal[0xC004], 0xFFFF0000u & ~0xFu) << "KR clears each lane's flag";
    EXPECT_EQ(g.internal[0xC00C], 0xFFFF0000u & ~0xFu);

    g.trace.clear();
    EXPECT_EQ(_IeeeToskSetLinkMode(node_, 10, 1), 0xC86A0003u) << "BX has no lane setting";
    EXPECT_EQ(_IeeeToskSetLinkMode(node_, 0, 1), 0u);
    // The trace was not cleared between the two calls, so this covers both the refused mode 10 and
    // mode 0, which succeeds without doing anything.
    EXPECT_TRUE(Writes().empty());
}

// The serial MAC codes of the 40-gigabit family look for a retimer first.
class IeeeRetimer : public ieee_fixture::IeeeTest {
protected:
    IeeeRetimer() : IeeeTest(5) { mac_type_ = 0x30005; }
};

TEST_F(IeeeRetimer, TheProbeTakesTheFirstAddressThatAnswersTheRetimer) {
    struct Case {
        uint16_t at_be, at_b0;
        VEK_STATUS status;
        uint8_t address;
    };
    // With both addresses answering, 0xBE wins; one wrong bit at 0xBE moves the probe on to 0xB0.
    // The byte-swapped 0xE503 is no match, and a failed probe leaves the caller's 0x5A in the
    // record.
    for (const Case& c : {Case{0x03E5, 0x03E5, 0, 0xBE}, Case{0x03E4, 0x03E5, 0, 0xB0},
                          Case{0x0000, 0xE503, 0xC86A0003u, 0x5A}}) {
        g.i2c[(0xBEu << 16) | 0] = c.at_be;
        g.i2c[(0xB0u << 16) | 0] = c.at_b0;
        IEEE_TEST_PARAMETERS record = {};
        record.InPhiAddress = 0x5A;
        EXPECT_EQ(_IeeeFindInPhiDevice(node_, &record), c.status);
        EXPECT_EQ(record.InPhiAddress, c.address);
    }
}

TEST_F(IeeeRetimer, WithoutARetimerTheBackplanePhyIsSetUp) {
    g.phy_id = 0x12345678;
    IEEE_TEST_PARAMETERS record = {};
    // A probe that finds nothing is not an error for the set-up: it takes the sideband path and
    // still answers 0.
    ASSERT_EQ(IeeeSetupTest(node_, 56, &record), 0u);
    EXPECT_EQ(g.sideband[0x4EA8], 0xAAAAAAAAu) << "the low register set of port 0";
    EXPECT_EQ(g.sideband[0x4E50], 0x900u);
    EXPECT_EQ(g.sideband[0x4224] & 0x200000u, 0x200000u);

    g.i2c[(0xB0u << 16) | 0] = 0x03E5;
    g.trace.clear();
    ASSERT_EQ(IeeeSetupTest(node_, 56, &record), 0u);
    EXPECT_EQ(record.InPhiAddress, 0xB0);
    // Once a retimer answers, the pattern is its job, and the sideband registers of the backplane
    // PHY must not be written at all.
    for (const std::string& line : g.trace) EXPECT_EQ(line.rfind("w sb", 0), std::string::npos) << line;
}

// On devices 0x37D0 to 0x37D3 the stop writes 0xDEAD to register 0x0D of
// the retimer the probe finds; without a retimer it writes nothing.
class IeeeRetimerStop : public ieee_fixture::IeeeTest {
protected:
    IeeeRetimerStop() : IeeeTest(5, "37d2") { mac_type_ = 0x50003; }
};

TEST_F(IeeeRetimerStop, TheStopWritesItsValueToTheRetimerFound) {
    // Unlike the set-up, the stop passes the failed probe on as its status.
    EXPECT_EQ(IeeeStopTest(node_), 0xC86A0003u);
    for (const std::string& line : g.trace) EXPECT_EQ(line.rfind("w i2c", 0), std::string::npos) << line;
    g.i2c[(0xB0u << 16) | 0] = 0x03E5;
    g.trace.clear();
    EXPECT_EQ(IeeeStopTest(node_), 0u);
    EXPECT_EQ(g.i2c[(0xB0u << 16) | 0x0D], 0xDEAD);
    // Looking the key up with count does not create it, so this shows that the address which did
    // not answer got no write.
    EXPECT_EQ(g.i2c.count((0xBEu << 16) | 0x0D), 0u);
}

// Type 0 stops at once, holds until the stop flag and stops again; the
// fast-ethernet stop switches the transmit and then the receive unit on.
class IeeeFastEthernetStop : public ieee_fixture::IeeeTest {
protected:
    IeeeFastEthernetStop() : IeeeTest(1) {}
};

TEST_F(IeeeFastEthernetStop, TypeZeroStopsHoldsAndStopsAgain) {
    StopAfter(30);
    const uint64_t start = Now();
    EXPECT_EQ(IeeeRunTest(node_, 0, &stop_), 0xC86A2023u) << "the receive unit's answer";
    EXPECT_GE(Now() - start, 30ull * 1000 * 1000);
    // One pair comes from the preliminary stop and one from the final stop, each with transmit
    // before receive.
    const std::vector<std::string> expected = {"transmit unit on", "receive unit on", "transmit unit on",
                                               "receive unit on"};
    std::vector<std::string> units;
    for (const std::string& line : g.trace) {
        if (line.find("unit") != std::string::npos) units.push_back(line);
    }
    EXPECT_EQ(units, expected);
    IEEE_TEST_PARAMETERS record = {};
    // The set-up alone answers 0 for type 0, so the status of the run above comes from its stop.
    EXPECT_EQ(IeeeSetupTest(node_, 0, &record), 0u);
}

}  // namespace
