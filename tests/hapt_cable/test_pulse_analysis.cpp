// The pulse-capture analysis on synthetic captures: where the marker may
// sit, the DC window, the peak interpolation, the eight-capture average and
// the ranking of the four pairs.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cable_machines.h"
#include "dakt_cable.h"

namespace test_pulse_analysis_cases {

constexpr size_t kMarkerAt = 40;

// A capture: filler bytes, the marker, a DC window at `dc`, and echo samples
// (DC-shifted) set where asked.
struct Capture {
    std::vector<uint8_t> bytes;
    explicit Capture(int dc = 0, size_t tail = 0) : bytes(kMarkerAt + 270 + tail, 0x11) {
        bytes[kMarkerAt] = 0x7F;
        for (size_t i = 1; i < 19; ++i) bytes[kMarkerAt + i] = 0;
        for (size_t i = 5; i < 15; ++i) bytes[kMarkerAt + i] = static_cast<uint8_t>(static_cast<int8_t>(dc));
        for (int n = 0; n < DAKT_YSSEL_SAMPLES; ++n) Sample(n, dc);
    }
    void Sample(int n, int value) { bytes[kMarkerAt + 19 + n] = static_cast<uint8_t>(static_cast<int8_t>(value)); }
    DAKT_YSSEL_TDR_RESULT Analyse(VEK_STATUS* status) const {
        DAKT_YSSEL_TDR_RESULT result;
        std::memset(&result, 0x5A, sizeof(result));
        *status = _DaktHaptYsselTdrAnalyzeCapture(&result, static_cast<uint32_t>(bytes.size()), bytes.data());
        return result;
    }
};


DAKT_YSSEL_TDR_RESULT Made(int32_t status, int32_t distance) {
    DAKT_YSSEL_TDR_RESULT r = {};
    r.Status = status;
    r.Distance = distance;
    return r;
}

}  // namespace test_pulse_analysis_cases

using test_pulse_analysis_cases::Capture;
using cable_machines::kCableFailure;
using test_pulse_analysis_cases::Made;

TEST(PulseAnalysis, TheMarkerNeedsTwoHundredSeventyBytesAndTheDcAHundred) {
    VEK_STATUS status = 0;
    Capture exact;
    exact.Analyse(&status);
    EXPECT_EQ(status, 0u);  // marker exactly 270 bytes before the end
    Capture short_one;
    short_one.bytes.pop_back();
    short_one.Analyse(&status);
    EXPECT_EQ(status, kCableFailure);
    Capture no_marker;
    no_marker.bytes[test_pulse_analysis_cases::kMarkerAt] = 0x11;
    no_marker.Analyse(&status);
    EXPECT_EQ(status, kCableFailure);
    EXPECT_EQ(_DaktHaptYsselTdrAnalyzeCapture(nullptr, 0, nullptr), kCableFailure);
    for (int dc : {100, -100}) {
        Capture c(dc);
        c.Analyse(&status);
        EXPECT_EQ(status, 0u) << dc;
    }
    for (int dc : {101, -101}) {
        Capture c(dc);
        c.Analyse(&status);
        EXPECT_EQ(status, kCableFailure) << dc;
    }
}

TEST(PulseAnalysis, PeaksGiveOpensAndShortsAtTheirSample) {
    VEK_STATUS status = 0;
    Capture good;
    DAKT_YSSEL_TDR_RESULT r = good.Analyse(&status);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Distance, 0);

    // A flat top of three reports the middle sample.
    Capture flat;
    for (int n : {60, 61, 62}) flat.Sample(n, 90);
    r = flat.Analyse(&status);
    EXPECT_EQ(r.Status, 3);
    EXPECT_EQ(r.SampleIndex, 61);
    EXPECT_EQ(r.Distance, static_cast<int32_t>(_DaktHaptYsselLength(61)));

    // A short below three quarters of its reference curve, DC taken off.
    Capture shorted(-20);
    shorted.Sample(100, -20 - 90);
    r = shorted.Analyse(&status);
    EXPECT_EQ(r.Status, 4);
    EXPECT_EQ(r.SampleIndex, 100);
    EXPECT_EQ(r.MinSampleValue, -90);
    EXPECT_EQ(r.Distance, static_cast<int32_t>(_DaktHaptYsselLength(100)));

    // A peak at the last sample takes the table's last distance.
    Capture last;
    last.Sample(250, 60);
    r = last.Analyse(&status);
    EXPECT_EQ(r.Status, 3);
    EXPECT_EQ(r.Distance, 202);
}

TEST(PulseAnalysis, ThresholdsSetAreTheOnesReadAndNoneMeansTheDefaults) {
    // What the process had is put back at the end: the flag lasts a process.
    const DAKT_YSSEL_TDR_THRESHOLDS kept = Global_MundtTdrThresholds;
    const uint8_t kept_flag = Global_UseMundtThresholdSetupScreen;
    const DAKT_YSSEL_TDR_THRESHOLDS given = {151, {402, 63, 104}, 55, 66};
    _DaktHaptYsselSetTdrThresholds(&given);
    EXPECT_EQ(Global_UseMundtThresholdSetupScreen, 1);
    DAKT_YSSEL_TDR_THRESHOLDS read;
    std::memset(&read, 0xEE, sizeof(read));
    _DaktHaptYsselGetTdrThresholds(&read);
    EXPECT_EQ(std::memcmp(&read, &given, sizeof(read)), 0);
    _DaktHaptYsselSetTdrThresholds(nullptr);
    _DaktHaptYsselGetTdrThresholds(&read);
    const int32_t defaults[6] = {200, 400, 60, 100, 75, 75};
    EXPECT_EQ(std::memcmp(&read, defaults, sizeof(read)), 0);
    _DaktHaptYsselGetTdrThresholds(nullptr);  // nothing to fill
    Global_MundtTdrThresholds = kept;
    Global_UseMundtThresholdSetupScreen = kept_flag;
}

TEST(PulseAnalysis, TheTablesFollowTheirCurves) {
    EXPECT_DOUBLE_EQ(_DaktHaptYsselLength(0), 0.0);
    EXPECT_DOUBLE_EQ(_DaktHaptYsselLength(2), 0.1);
    EXPECT_DOUBLE_EQ(_DaktHaptYsselLength(5), 2.5);
    EXPECT_DOUBLE_EQ(_DaktHaptYsselLength(250), 202.1);
    EXPECT_DOUBLE_EQ(_DaktHaptYsselShortReference(67), -147);
    EXPECT_DOUBLE_EQ(_DaktHaptYsselShortReference(150), -56);
    EXPECT_DOUBLE_EQ(_DaktHaptYsselOpenReference(30), 94);
    EXPECT_DOUBLE_EQ(_DaktHaptYsselOpenReference(120), 81);
    for (int n = 1; n < DAKT_YSSEL_SAMPLES; ++n) {
        EXPECT_GE(_DaktHaptYsselShortReference(n), _DaktHaptYsselShortReference(n - 1)) << n;
        if (n > 105) {
            EXPECT_LE(_DaktHaptYsselOpenReference(n), _DaktHaptYsselOpenReference(n - 1)) << n;
        }
    }
}

TEST(PulseAnalysis, CapturesAverageOnlyWithinFourteenMetres) {
    DAKT_YSSEL_TDR_RESULT results[8];
    const int distances[8] = {10, 10, 10, 10, 40, 40, 40, 40};
    for (int i = 0; i < 8; ++i) results[i] = Made(3, distances[i]);
    DAKT_YSSEL_TDR_RESULT verdict = Made(9, 9);
    _DaktHaptYsselTdrGetAverageResults(results, &verdict);
    EXPECT_EQ(verdict.Status, 0);
    EXPECT_EQ(verdict.Distance, 0);

    // Four shorts and four good captures near the average: neither rule holds.
    for (int i = 0; i < 8; ++i) results[i] = Made(i < 4 ? 4 : 1, i < 4 ? 20 : 0);
    _DaktHaptYsselTdrGetAverageResults(results, &verdict);
    EXPECT_EQ(verdict.Status, 0);

    // Five opens around 31 m and three far captures: the opens' own average.
    const int opens[8] = {30, 31, 32, 31, 31, 0, 0, 0};
    for (int i = 0; i < 8; ++i) results[i] = Made(i < 5 ? 3 : 1, opens[i]);
    _DaktHaptYsselTdrGetAverageResults(results, &verdict);
    EXPECT_EQ(verdict.Status, 3);
    EXPECT_EQ(verdict.Distance, 31);

    // The window's edges, with the average at 20 m: 14 m off takes part
    // (seven opens, 112 / 7 = 16 m), 15 m off does not (five, 20 m).
    struct Edge {
        int near, far;
        int32_t distance;
    };
    for (const Edge e : {Edge{6, 48, 16}, Edge{5, 50, 20}}) {
        const int edge[8] = {e.near, e.near, 20, 20, 20, 20, 20, e.far};
        for (int i = 0; i < 8; ++i) results[i] = Made(3, edge[i]);
        _DaktHaptYsselTdrGetAverageResults(results, &verdict);
        EXPECT_EQ(verdict.Status, 3) << e.near;
        EXPECT_EQ(verdict.Distance, e.distance) << e.near;
    }
}

TEST(PulseAnalysis, PairsRankOpenAndShortByDistance) {
    const DAKT_YSSEL_TDR_RESULT pairs[4] = {Made(1, 0), Made(3, 30), Made(1, 0), Made(4, 12)};
    DAKT_YSSEL_TDR_RESULT combined;
    _DaktHaptYsselCombineVerdicts(pairs, &combined);
    EXPECT_EQ(combined.Status, 4);
    EXPECT_EQ(combined.Distance, 12);
    const DAKT_YSSEL_TDR_RESULT tie[4] = {Made(2, 5), Made(3, 20), Made(4, 20), Made(0, 0)};
    _DaktHaptYsselCombineVerdicts(tie, &combined);
    EXPECT_EQ(combined.Status, 3);
    uint32_t quality = 0;
    EXPECT_EQ(_DaktHaptYsselQualityFromPairCount(2, &quality), 0u);
    EXPECT_EQ(quality, 5u);
    EXPECT_EQ(_DaktHaptYsselQualityFromPairCount(0, &quality), kCableFailure);
}
