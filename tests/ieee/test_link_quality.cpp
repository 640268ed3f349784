// The logarithms of the serial-link quality figure, checked against the
// standard library, and the figure itself over a 10-gigabit adapter whose
// analog block answers a measured eye.
#include <cmath>

#include "dakt_varn.h"
#include "ieee_fixture.h"

namespace {

using ieee_fixture::g;

TEST(IeeeLogarithm, NaturalLogarithmMatchesTheStandardLibrary) {
    EXPECT_EQ(_IeeeLn(1.0), 0.0);
    // The midpoint rule's error over one reduced interval stays far below 1e-9.
    for (double x : {2.718281828459045, 0.1, 0.5, 3.0, 10.0, 1e-6, 12345.678}) {
        EXPECT_NEAR(_IeeeLn(x), std::log(x), 1e-9) << x;
    }
    EXPECT_NEAR(_IeeeLn(0.1), -2.302585, 1e-6);
    EXPECT_NEAR(_IeeeLog10(10.0), 1.0, 1e-12);
    EXPECT_NEAR(_IeeeLog10(2500.0), std::log10(2500.0), 1e-9);
}

TEST(IeeeLogarithm, NothingAndNegativeValuesGiveTheSmallestFigure) {
    for (double x : {0.0, -1.0, -1e-300}) {
        EXPECT_EQ(_IeeeLn(x), -1e308) << x;
        EXPECT_EQ(_IeeeLog10(x), -1e308) << x;
    }
    EXPECT_EQ(_IeeeLnIntegrate(0.0), -1e37);
    EXPECT_LT(_IeeeLnIntegrate(0.5), 0.0);
}

TEST(IeeeLogarithm, TheReductionEndsForAnInfiniteValue) {
    // Dividing infinity by e never brings it below e: only the limit of 800
    // reduction steps ends the loop.
    EXPECT_NEAR(_IeeeLn(1e-300), std::log(1e-300), 1e-6);
    EXPECT_TRUE(std::isnan(_IeeeLn(HUGE_VAL)));
}

class IeeeLinkQuality : public ieee_fixture::IeeeTest {
protected:
    void Eye(uint32_t figure, uint8_t amplitude) {
        g.analog[(1 << 8) | 0x5E] = static_cast<uint8_t>(figure & 0xFF);
        g.analog[(1 << 8) | 0x5F] = static_cast<uint8_t>(0xC0 | (figure >> 8));  // bits 7:6 do not count
        g.analog[(1 << 8) | 0x86] = amplitude;
    }
};

TEST_F(IeeeLinkQuality, TheFigureComesFromTheEyeAndTheAmplitude) {
    g.link_mode = 16;
    Eye(400, 0x80 | 10);  // bit 7 of the amplitude does not count
    g.mac[0x42A4] = 0;
    double figure = -99;
    const uint64_t start = Now();
    ASSERT_EQ(_IeeeGetSerialLinkQuality(node_, &figure), 0u);
    EXPECT_NEAR(figure, 0.0, 1e-9);  // 10 log10((5 x 10)^2 / 400 / 6.25)
    EXPECT_GE(Now() - start, 4000ull * 1000 * 1000);
    const std::vector<std::string> expected = {
        "w analog 4.0x80=0xF0", "w analog 4.0x82=0x18", "w analog 1.0x42=0x89", "w analog 1.0x75=0x10",
        "w analog 1.0x53=0x11", "w analog 1.0x74=0x5",  "w analog 1.0x42=0xA9", "w analog 1.0x53=0x10",
        "w analog 1.0x42=0x0"};
    EXPECT_EQ(ieee_fixture::Writes(), expected);

    Eye(0x1234, 100);
    g.link_mode = 18;
    ASSERT_EQ(_IeeeGetSerialLinkQuality(node_, &figure), 0u);
    EXPECT_NEAR(figure, 10 * std::log10(500.0 * 500.0 / 0x1234 / 6.25), 1e-9);
}

// The 10-gigabit cable-quality slot for a serial link: the figure (20 dB
// here) graded by the thresholds of the link's physical layer, the record's
// fault type 5; a layer without thresholds leaves the grade as it was, and a
// link without a figure answers its status and fills nothing.
TEST_F(IeeeLinkQuality, TheSerialLinkCableQualityGradesTheFigureByThePhysicalLayer) {
    g.link_mode = 16;
    Eye(400, 100);  // 10 log10(500^2 / 400 / 6.25) = 20 dB
    struct Case {
        uint64_t layers;
        uint32_t quality;
    };
    const Case cases[] = {{0x800, 5}, {0x2000, 5}, {0x10, 4}, {0x40, 4}, {0x1, 0xA5A5A5A5u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layers);
        g.physical_layers = c.layers;
        uint32_t quality = 0xA5A5A5A5u;
        DAKT_CABLE_QUALITY record;
        std::memset(&record, 0x5A, sizeof(record));
        ASSERT_EQ(_DaktVarnGetCableQualitySerialLink(node_, &quality, &record), 0u);
        EXPECT_EQ(quality, c.quality);
        EXPECT_EQ(record.FaultType, 5u);
    }
    g.physical_layers = 0x800;
    uint32_t quality = 0xA5A5A5A5u;
    EXPECT_EQ(_DaktVarnGetCableQualitySerialLink(node_, &quality, nullptr), 0u);
    EXPECT_EQ(quality, 5u);

    g.link_up = false;
    quality = 0xA5A5A5A5u;
    DAKT_CABLE_QUALITY record;
    std::memset(&record, 0x5A, sizeof(record));
    EXPECT_EQ(_DaktVarnGetCableQualitySerialLink(node_, &quality, &record), 0xC86A2008u);
    EXPECT_EQ(quality, 0xA5A5A5A5u);
    EXPECT_EQ(record.FaultType, 0x5A5A5A5Au);
    EXPECT_EQ(_DaktVarnGetCableQualitySerialLink(node_, nullptr, &record), VEK_INVALID_PARAMETER);
}

TEST_F(IeeeLinkQuality, ALinkThatIsNotSerialOrIsDownHasNoFigure) {
    Eye(400, 10);
    double figure = -99;
    g.link_mode = 6;  // XAUI, 0x42A4 bit 12 clear
    EXPECT_EQ(_IeeeGetSerialLinkQuality(node_, &figure), 0xC86A2008u);
    EXPECT_TRUE(ieee_fixture::Writes().empty()) << "no measurement started";
    g.mac[0x42A4] = 1u << 12;  // serial by the MAC's own mode
    EXPECT_EQ(_IeeeGetSerialLinkQuality(node_, &figure), 0u);
    g.link_up = false;
    g.trace.clear();
    EXPECT_EQ(_IeeeGetSerialLinkQuality(node_, &figure), 0xC86A2008u);
    EXPECT_TRUE(ieee_fixture::Writes().empty());
}

TEST_F(IeeeLinkQuality, AnEmptyEyeOrAmplitudeIsAnInvalidRegister) {
    g.link_mode = 16;
    double figure = -99;
    Eye(0, 10);
    EXPECT_EQ(_IeeeGetSerialLinkQuality(node_, &figure), 0xC86A2006u);
    Eye(400, 0x80);
    EXPECT_EQ(_IeeeGetSerialLinkQuality(node_, &figure), 0xC86A2006u);
    EXPECT_EQ(figure, -99);
}

}  // namespace
