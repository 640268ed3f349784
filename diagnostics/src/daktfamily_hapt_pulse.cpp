// The pulse-capture cable test of the PHYs without a TDR engine: the PHY
// fires a pulse down one pair and hands the raw echo samples back as received
// frames; the analysis finds the echo's peaks, compares them with reference
// curves of an open and a short, and eight captures per pair are averaged
// into that pair's verdict.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "dakt_cable.h"
#include "vek_device.h"
#include "vek_os.h"
#include "daktfamily_hapt_cable_phy.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
#define DAKT_SOURCE "./src/daktfamily_hapt_pulse"

namespace {

// Capacity handed to the collector as the incoming length. The buffer is cleared to this size
// before each counted attempt.
constexpr uint32_t kCaptureBytes = 0x40000;
constexpr uint32_t kPulseFrameBytes = 2048;
constexpr uint32_t kCapturesPerPair = DAKT_YSSEL_CAPTURES_PER_PAIR;
constexpr uint32_t kAttempts = 50;
constexpr uint8_t kMarker = 0x7F;
// Must stay at least kEchoStart plus DAKT_YSSEL_SAMPLES: past this one length check the analysis
// indexes the echo without looking at the length again.
constexpr uint32_t kAfterMarker = 270;  // bytes a capture needs from its marker on
// The DC level is taken from bytes 5 to 14 after the marker, which end before the echo samples
// begin at byte 19.
constexpr uint32_t kDcFirst = 5;
constexpr uint32_t kDcBytes = 10;
constexpr uint32_t kEchoStart = 19;
constexpr int kLastSample = DAKT_YSSEL_SAMPLES - 1;
constexpr int kAverageWindow = 14;
constexpr const char* kCaptureLog = "GcdRxPac.hex";
constexpr const char* kRegisterDump = "RegDump.txt";

// The values double as indexes into the counters of the averaging and into kPairStatus, so they
// must stay consecutive from 0, and a new one needs a slot in both.
enum Verdict : int32_t { kNotMeasured = 0, kGood = 1, kMismatched = 2, kOpenEnd = 3, kShorted = 4 };


constexpr DAKT_YSSEL_TDR_THRESHOLDS kDefaultThresholds = {200, {400, 60, 100}, 75, 75};

// A curve through whole-number points, straight between them.
struct Point {
    int sample;
    int value;
};
// Points must be in ascending sample order, as Curve takes the first segment whose end is not
// below the sample asked for.
constexpr Point kShortCurve[] = {{0, -147}, {67, -147}, {68, -145}, {80, -126}, {100, -103}, {120, -80},
                                 {150, -56}, {200, -32}, {230, -24}, {240, -13}, {250, -11}};
constexpr Point kOpenCurve[] = {{0, 92},  {4, 92},   {5, 93},   {23, 93},  {24, 94},  {36, 94},  {37, 93},
                                {72, 93}, {73, 92},  {104, 92}, {105, 91}, {110, 88}, {120, 81}, {150, 57},
                                {200, 34}, {240, 21}, {250, 19}};

// Finds the segment holding n, interpolates and rounds to a whole number, halves away from zero.
// On the short curve, n = 74 lies midway between 68 (-145) and 80 (-126), so -135.5 becomes -136.
// Beyond the last point the curve stays flat at its last value.
template <size_t N>
double Curve(const Point (&points)[N], int n) {
    for (size_t i = 1; i < N; ++i) {
        if (n > points[i].sample) continue;
        const Point& a = points[i - 1];
        const Point& b = points[i];
        // Two points at the same sample would divide by zero; the earlier point's value is used
        // instead.
        const double t = b.sample == a.sample ? 0.0 : double(n - a.sample) / double(b.sample - a.sample);
        return std::round(a.value + t * (b.value - a.value));
    }
    return points[N - 1].value;
}

}  // namespace

extern "C" {

// All zero until a setter call or the first analysis fills it, so reading the thresholds before
// then yields zeros.
DAKT_YSSEL_TDR_THRESHOLDS Global_MundtTdrThresholds = {};
// While this is 0, each analysis puts the default thresholds back; once set, the stored ones are
// kept.
uint8_t Global_UseMundtThresholdSetupScreen = 0;
uint8_t Global_GcdLog = 0;
// The six channel arrays share one index, pair * 8 + capture, which makes 32 entries for four
// pairs. Changing the number of captures per pair means resizing them.
int32_t Global_ChannelStatus[32];
int32_t Global_ChannelDistance[32];
int32_t Global_ChannelSampleIndex[32];
int32_t Global_ChannelMaxSampleValue[32];
int32_t Global_ChannelMinSampleValue[32];
int32_t Global_ChannelThresholdToPass[32];

}  // extern "C"

namespace {

// Metres for a sample number, to one decimal. Sample 10 gives 0.8144 * 8.1 = 6.597, so 6.6;
// samples 0 and 1 come out negative and are held at 0.
double LengthOfSample(int n) {
    const double metres = 0.8144 * (n - 1.9);
    return metres <= 0 ? 0.0 : std::round(metres * 10.0) / 10.0;
}
double ShortOfSample(int n) { return Curve(kShortCurve, n); }
double OpenOfSample(int n) { return Curve(kOpenCurve, n); }

// Runs while the program's static objects are being initialised, so a static initialiser in
// another unit could look at a table before it is filled and find zeros.
DAKT_YSSEL_TDR_TABLE Tabulate(double (*of)(int)) {
    DAKT_YSSEL_TDR_TABLE table{};
    for (int n = 0; n < DAKT_YSSEL_SAMPLES; ++n) table.Entry[n] = of(n);
    return table;
}

// Clamps the sample number to the table, so a lookup below 0 gives the first entry and one past
// the end gives the last.
double Lookup(const DAKT_YSSEL_TDR_TABLE& table, int n) {
    return table.Entry[n < 0 ? 0 : n > kLastSample ? kLastSample : n];
}

}  // namespace

extern "C" {

// The three tables of the pulse analysis, by sample number.
const DAKT_YSSEL_TDR_TABLE DAKT_YSSEL_TDR_LENGTH_TABLE = Tabulate(LengthOfSample);
const DAKT_YSSEL_TDR_TABLE DAKT_YSSEL_TDR_SHORT_TABLE = Tabulate(ShortOfSample);
const DAKT_YSSEL_TDR_TABLE DAKT_YSSEL_TDR_OPEN_TABLE = Tabulate(OpenOfSample);

double _DaktHaptYsselLength(int n) { return Lookup(DAKT_YSSEL_TDR_LENGTH_TABLE, n); }
double _DaktHaptYsselShortReference(int n) { return Lookup(DAKT_YSSEL_TDR_SHORT_TABLE, n); }
double _DaktHaptYsselOpenReference(int n) { return Lookup(DAKT_YSSEL_TDR_OPEN_TABLE, n); }

// A null pointer selects the defaults, but the flag is raised in both cases, so from here on the
// analysis uses what was stored.
void _DaktHaptYsselSetTdrThresholds(const DAKT_YSSEL_TDR_THRESHOLDS* thresholds) {
    Global_MundtTdrThresholds = thresholds != nullptr ? *thresholds : kDefaultThresholds;
    Global_UseMundtThresholdSetupScreen = 1;
}

void _DaktHaptYsselGetTdrThresholds(DAKT_YSSEL_TDR_THRESHOLDS* thresholds) {
    if (thresholds != nullptr) *thresholds = Global_MundtTdrThresholds;
}

// Any output may be null and is then skipped. The count reported is captures per pair, 8, and not
// the array length: each array passed in must hold all 32 entries.
void _DaktHaptYsselGetChannelResults(uint32_t* count, int32_t* status, int32_t* distance, int32_t* sample_index,
                                     int32_t* max_value, int32_t* min_value, int32_t* threshold) {
    if (count != nullptr) *count = kCapturesPerPair;
    const struct {
        int32_t* to;
        const int32_t* from;
    } copies[] = {{status, Global_ChannelStatus},         {distance, Global_ChannelDistance},
                  {sample_index, Global_ChannelSampleIndex}, {max_value, Global_ChannelMaxSampleValue},
                  {min_value, Global_ChannelMinSampleValue}, {threshold, Global_ChannelThresholdToPass}};
    for (const auto& copy : copies) {
        // One size serves all six copies because the global arrays have the same type and length.
        if (copy.to != nullptr) std::memcpy(copy.to, copy.from, sizeof(Global_ChannelStatus));
    }
}

void _DaktHaptClearGcdLog() { Global_GcdLog = 0; }
void _DaktHaptSetGcdLog() { Global_GcdLog = 1; }
uint8_t _DaktHaptIsGcdLogSet() { return Global_GcdLog == 1 ? 1 : 0; }

// Turns one raw capture into a result. The tests run in a fixed order, and the first that matches
// decides: short along the line, fault at the near end, then open or good. Success means that a
// verdict was reached, whichever it is. The failure returns all come before the first write to the
// result, so a rejected capture leaves it untouched.
VEK_STATUS _DaktHaptYsselTdrAnalyzeCapture(DAKT_YSSEL_TDR_RESULT* result, uint32_t length, const uint8_t* buffer) {
    if (result == nullptr || buffer == nullptr) return CableFailure();
    if (!Global_UseMundtThresholdSetupScreen) Global_MundtTdrThresholds = kDefaultThresholds;
    const DAKT_YSSEL_TDR_THRESHOLDS& t = Global_MundtTdrThresholds;
    const void* found = std::memchr(buffer, kMarker, length);
    if (found == nullptr) return CableFailure();
    const uint32_t m = static_cast<uint32_t>(static_cast<const uint8_t*>(found) - buffer);
    // With 2048 bytes collected, a marker at 1778 is just accepted and one at 1779 is refused.
    if (m + kAfterMarker > length) return CableFailure();
    // The samples are signed: a byte of 0xF0 is -16, so an echo can swing either way around the DC
    // level.
    const auto* s = reinterpret_cast<const int8_t*>(buffer + m);
    int sum = 0;
    for (uint32_t i = 0; i < kDcBytes; ++i) sum += s[kDcFirst + i];
    // Integer division cuts towards zero: a sum of -37 gives -3.
    const int dc = sum / static_cast<int>(kDcBytes);
    // A baseline this near the ends of the 8-bit range leaves little room for an echo on one side,
    // so the capture is refused and the caller pulses again.
    if (dc < -100 || dc > 100) return CableFailure();
    const int8_t* q = s + kEchoStart;
    auto L = [](int n) { return _DaktHaptYsselLength(n); };

    // The search starts at sample 5 because samples 0 to 4 are judged separately by the near-end
    // test. The strict comparisons keep the first of equal extremes, the one nearest the PHY, so a
    // plateau can only continue to the right of p.
    int p = 5;
    int lowest = 5;
    for (int n = 5; n <= kLastSample; ++n) {
        if (q[n] > q[p]) p = n;
        if (q[n] < q[lowest]) lowest = n;
    }
    const int v = q[p];
    // 0 stands for no dip: the lowest sample found is used only if it lies below the very first
    // one.
    const int neg = q[lowest] < q[0] ? lowest : 0;

    // The open's distance: the peak, interpolated with its neighbours.
    int i = p;
    double d_open = 0;
    // The last sample has no right neighbour to interpolate with, so its own length is used.
    if (p == kLastSample) {
        d_open = L(kLastSample);
    } else {
        double left = 0, centre = 1, right = 0;
        // A plateau three or more samples wide is placed at its second sample, which is then also
        // the one compared with the open reference.
        if (q[p + 1] == v && p + 2 <= kLastSample && q[p + 2] == v) {
            i = p + 1;
        } else if (q[p + 1] == v) {
            centre = 0.5;
            right = 0.5;
        } else if ((q[p + 1] > 0 || q[p - 1] > 0) && std::abs(q[p - 1] - q[p + 1]) < 3) {
            const double total = double(q[p - 1]) + v + q[p + 1];
            // Signed samples can cancel out to zero; the weights then stay on the centre.
            if (total != 0) {
                left = q[p - 1] / total;
                centre = v / total;
                right = q[p + 1] / total;
            }
        }
        d_open = (i == 0 || i == kLastSample) ? L(i) : left * L(i - 1) + centre * L(i) + right * L(i + 1);
    }
    const int v_open = q[i];

    // The short's distance, with the signs turned.
    int j = neg;
    double d_short = L(neg);
    // Index 0 (no dip) has no left neighbour and the last sample has no right one, so both keep
    // their plain table length.
    if (neg != 0 && neg != kLastSample) {
        const int w = q[neg];
        if (q[neg + 1] == w && neg + 2 <= kLastSample && q[neg + 2] == w) {
            j = neg + 1;
            d_short = L(neg + 1);
        } else if (q[neg + 1] == w) {
            d_short = (L(neg) + L(neg + 1)) / 2;
        } else if ((q[neg + 1] < 0 || q[neg - 1] < 0) && std::abs(q[neg - 1] - q[neg + 1]) < 3) {
            const double total = double(q[neg - 1]) + w + q[neg + 1];
            // The samples and their total carry the same sign in a usual dip, so the minus signs
            // cancel and the result is again a weighted mean length.
            if (total != 0) d_short = (q[neg - 1] * L(neg - 1) + w * L(neg) + q[neg + 1] * L(neg + 1)) / total;
        }
    }
    const int v_short = q[j];

    result->MaxSampleValue = v - dc;
    result->MinSampleValue = v_short - dc;
    // The short reference is negative, so this is a negative limit. With ShortPercent at 75,
    // sample 100 (reference -103) gives -77.25, cut to -77.
    const int t_short = static_cast<int>(std::trunc(t.ShortPercent / 100.0 * _DaktHaptYsselShortReference(j)));
    // A short needs a dip at or below the limit after removing DC. A raw sample under -125, almost
    // at the bottom of the signed range, counts as a short whatever the limit is.
    if (v_short - dc <= t_short || v_short < -125) {
        VekMaskedDebugPrint(kMaskTest, "Short at %.1f meters\n", d_short);
        result->MeasuredValue = v_short - dc;
        result->ThresholdToPass = t_short;
        result->SampleIndex = j;
        result->Distance = static_cast<int32_t>(std::trunc(d_short));
        result->Status = kShorted;
        return VEK_SUCCESS;
    }
    // Sum of the first five samples' deviations from DC. With dc = 3 and samples 50, 45, 40, 30,
    // 20 it is 185 - 15 = 170.
    const int u = q[0] + q[1] + q[2] + q[3] + q[4] - 5 * dc;
    VekMaskedDebugPrint(kMaskTest, "PulseNear0 substract DC Value %d", std::abs(u));
    if (std::abs(u) > t.NearEndThreshold) {
        int k = 0;
        for (int n = 1; n <= 4; ++n) {
            if (q[n] > q[k]) k = n;
        }
        VekMaskedDebugPrint(kMaskTest, "OpenS at %.1f meters\n", L(k));
        result->MeasuredValue = u;
        result->ThresholdToPass = t.NearEndThreshold;
        result->SampleIndex = k;
        result->Distance = static_cast<int32_t>(std::trunc(L(k)));
        // The sign of the summed deviation tells the two near-end faults apart: positive is an
        // open, negative a short.
        result->Status = u <= 0 ? kShorted : kOpenEnd;
        return VEK_SUCCESS;
    }
    // With OpenPercent at 75, sample 200 (reference 34) gives 25.5, cut to 25, so a peak of 25 or
    // more above DC is an open.
    const int t_open = static_cast<int>(std::trunc(t.OpenPercent / 100.0 * _DaktHaptYsselOpenReference(i)));
    result->ThresholdToPass = t_open;
    result->MeasuredValue = v_open - dc;
    // The raw value is tested as well, so a peak above 125, almost at the top of the signed range,
    // is an open even when a high DC level makes the difference small.
    if (v_open - dc < t_open && v_open <= 125) {
        VekMaskedDebugPrint(kMaskTest, "No problem found in channel\n");
        // A good line carries distance 0 and leaves SampleIndex as it was, so the caller has to
        // clear the result beforehand.
        result->Distance = 0;
        result->Status = kGood;
    } else {
        VekMaskedDebugPrint(kMaskTest, "Open at %.1f meters\n", d_open);
        result->SampleIndex = i;
        result->Distance = static_cast<int32_t>(std::trunc(d_open));
        result->Status = kOpenEnd;
    }
    return VEK_SUCCESS;
}

// Averages the eight distances, drops captures more than 14 m from that average, then lets the
// rest vote. Seven captures at 50 and one at 90 average 55: the 90 is dropped and the verdict's
// distance is 50. Four good ones at 0 and four opens at 60 average 30, so all are dropped and the
// pair is not measured.
void _DaktHaptYsselTdrGetAverageResults(const DAKT_YSSEL_TDR_RESULT results[8], DAKT_YSSEL_TDR_RESULT* verdict) {
    uint32_t total = 0;
    for (uint32_t c = 0; c < kCapturesPerPair; ++c) total += static_cast<uint32_t>(results[c].Distance);
    const int64_t average = total / kCapturesPerPair;
    uint32_t count[5] = {};
    uint32_t sum[5] = {};
    for (uint32_t c = 0; c < kCapturesPerPair; ++c) {
        const int64_t off = average - results[c].Distance;
        const int32_t status = results[c].Status;
        // The status range check also keeps the index into count and sum within bounds.
        if (off < -kAverageWindow || off > kAverageWindow || status < kGood || status > kShorted) continue;
        ++count[status];
        sum[status] += static_cast<uint32_t>(results[c].Distance);
    }
    int32_t status = kNotMeasured;
    // Four of the eight must agree, with at most one vote for each of the two rival verdicts;
    // otherwise the pair stays not measured.
    if (count[kGood] < 2 && count[kShorted] > 3 && count[kOpenEnd] < 2) {
        status = kShorted;
    } else if (count[kShorted] < 2 && count[kGood] > 3 && count[kOpenEnd] < 2) {
        status = kGood;
    } else if (count[kOpenEnd] >= 4 && count[kShorted] <= 1 && count[kGood] <= 1) {
        status = kOpenEnd;
    } else if (count[kMismatched] >= 4) {
        status = kMismatched;
    }
    verdict->Status = status;
    // Each measured verdict has at least four votes, so the division is by a nonzero count; the
    // not-measured case avoids it.
    verdict->Distance = status == kNotMeasured ? 0 : static_cast<int32_t>(sum[status] / count[status]);
}

void _DaktHaptYsselStoreChannelResults(uint32_t pair, const DAKT_YSSEL_TDR_RESULT results[8]) {
    // The pair test in the loop condition keeps the index inside the 32 entries: pair 3, capture 7
    // is entry 31, and a pair of 4 or more stores nothing.
    for (uint32_t c = 0; c < kCapturesPerPair && pair < 4; ++c) {
        const uint32_t at = pair * kCapturesPerPair + c;
        Global_ChannelStatus[at] = results[c].Status;
        Global_ChannelDistance[at] = results[c].Distance;
        Global_ChannelSampleIndex[at] = results[c].SampleIndex;
        Global_ChannelMaxSampleValue[at] = results[c].MaxSampleValue;
        Global_ChannelMinSampleValue[at] = results[c].MinSampleValue;
        Global_ChannelThresholdToPass[at] = results[c].ThresholdToPass;
    }
}

// Maps one to four mismatched pairs to quality 6 down to 3. On any other count the output is left
// unwritten.
VEK_STATUS _DaktHaptYsselQualityFromPairCount(uint32_t count, uint32_t* quality) {
    if (count < 1 || count > 4) return CableFailure();
    *quality = 7 - count;
    return VEK_SUCCESS;
}

// Ranks the pairs: an open or short beats a mismatch, which beats not measured, which beats good.
// Within a rank the smallest distance wins and a tie keeps the earlier pair. Good, open at 40,
// short at 12 and mismatch combine to the short at 12.
void _DaktHaptYsselCombineVerdicts(const DAKT_YSSEL_TDR_RESULT verdicts[4], DAKT_YSSEL_TDR_RESULT* combined) {
    *combined = verdicts[0];
    auto fault = [](int32_t s) { return s == kOpenEnd || s == kShorted; };
    for (int pair = 1; pair < 4; ++pair) {
        const DAKT_YSSEL_TDR_RESULT& v = verdicts[pair];
        const bool nearer = v.Distance < combined->Distance;
        if (fault(v.Status)) {
            if (!fault(combined->Status) || nearer) *combined = v;
        } else if (v.Status == kMismatched) {
            if (combined->Status == kGood || combined->Status == kNotMeasured) {
                *combined = v;
            } else if (combined->Status == kMismatched && nearer) {
                // The status is already the same, so just the distance moves; the other fields
                // stay those of the earlier pair.
                combined->Distance = v.Distance;
            }
        } else if (v.Status == kNotMeasured) {
            if (combined->Status == kGood) {
                *combined = v;
            } else if (combined->Status == kNotMeasured && nearer) {
                combined->Distance = v.Distance;
            }
        } else if (v.Status == kGood && combined->Status == kGood && nearer) {
            combined->Distance = v.Distance;
        }
    }
}

// Appends the capture and its 15 '*' to the capture log: opened without
// following a link, created 0644, every write and the close checked.
VEK_STATUS _DaktHaptYsselLogCapture(const uint8_t* buffer, uint32_t length) {
    FILE* file = _VekOpenLogFileNoFollow(kCaptureLog);
    if (file == nullptr) return CableFailure();
    static const char kStars[] = "***************";
    // The count of 15 leaves out the terminating zero of kStars.
    bool written = std::fwrite(buffer, 1, length, file) == length && std::fwrite(kStars, 1, 15, file) == 15;
    // Buffered data may fail to reach the file until it is flushed, so the flush counts towards
    // the result. It stands first in the condition so that it runs even after a failed write.
    written = std::fflush(file) == 0 && written;
    VekCloseFile(file);
    return written ? VEK_SUCCESS : CableFailure();
}

VEK_STATUS _DaktHaptYsselDumpPhyRegisters(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    static const uint16_t kRegisters[] = {0x0000, 0x2F58, 0x2F52, 0x2FB1, 0x2FB2, 0x2010, 0x2011, 0x20DD, 0x20DE, 0x28B4,
                                          0x2F70, 0x1F30, 0x1F31, 0x1F35, 0x1F3E, 0x1F54, 0x1F55, 0x1F56, 0x1F72, 0x1F76,
                                          0x1F77, 0x1F78, 0x1F79, 0x1895, 0x1796, 0x1F98, 0x187A, 0x4012};
    FILE* file = _VekOpenLogFileNoFollow(kRegisterDump);
    if (file == nullptr) return CableFailure();
    bool written = true;
    for (uint16_t reg : kRegisters) {
        // Reset for each register, so that a read that stores nothing shows 0 and not the previous
        // register's value.
        uint16_t value = 0;
        VekReadPhyRegister16(node->AdapterHandle, reg, &value);
        // The print comes before the && so that the remaining registers are still written out
        // after one line fails.
        written = std::fprintf(file, "reg 0x%04X value: 0x%x\n", reg, value) > 0 && written;
    }
    written = std::fflush(file) == 0 && written;
    VekCloseFile(file);
    return written ? VEK_SUCCESS : CableFailure();
}

}  // extern "C"

// ---------------------------------------------------------------- the measurement

namespace {

// Built in one place because _DaktHaptYsselGetCableQuality compares a returned status with this
// code to decide on a second try.
VEK_STATUS LinkStillUp() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x6012, "PHY configuration failed: link is still up"); }

using PulsePhy = dakt_cable::CablePhy;

}  // namespace

extern "C" {

// Polls bit 0x0400 of PHY register 17, waiting 1 microsecond before each read, until it is set
// (wanted nonzero) or clear (wanted 0). Both directions return the link-still-up code when the
// reads run out.
VEK_STATUS _DaktHaptYsselWaitLinkBit(DAKT_ADAPTER_NODE* node, uint32_t wanted) {
    const PulsePhy phy(node);
    const uint32_t reads = wanted == 0 ? 960 : 1000;
    for (uint32_t i = 0; i < reads; ++i) {
        VekDelayMicroseconds(1);
        if (((phy.Read(17) & 0x0400) != 0) == (wanted != 0)) return VEK_SUCCESS;
    }
    return LinkStillUp();
}

// Brings the PHY into capture mode after a reset. It gives up with the link-still-up code at two
// points, leaving the later writes undone, so no pulse should follow a failure.
VEK_STATUS _DaktHaptYsselTdrConfigurePhy(DAKT_ADAPTER_NODE* node) {
    const PulsePhy phy(node);
    uint32_t rctl = 0;
    VekReadMacRegister32(phy.handle(), 0x0100, &rctl);
    // Ors the bits in, so the settings already in the register are kept.
    VekWriteMacRegister32(phy.handle(), 0x0100, rctl | 0x801C);
    VekResetPhy(phy.handle());
    VekDelayMilliseconds(100);
    struct Write {
        uint16_t reg;
        uint16_t value;
    };
    // Order matters here: 0x1F33 takes 1 and then 2, and register 0 is written first with bit
    // 0x4000 and last without it.
    constexpr Write kCaptureMode[] = {{0x0000, 0x4140}, {0x1F91, 1}, {0x1F92, 1}, {0x1F93, 1},
                                      {0x1F33, 1},      {0x1F33, 2}, {0x0000, 0x0140}};
    for (const Write& w : kCaptureMode) phy.Write(w.reg, w.value);
    phy.Or(0x4011, 0x0002);
    phy.And(0x1F76, 0x3FFF);
    // All three bits of 0x7000 must be set; one or two of them do not count as dropped.
    bool dropped = (phy.Read(0x1FB6) & 0x7000) == 0x7000;
    // The wait follows the read, so even a successful re-read is given 20 ms before the set-up
    // goes on. A drop seen by the read before the loop skips the waiting.
    for (int i = 0; i < 9 && !dropped; ++i) {
        dropped = (phy.Read(0x1FB6) & 0x7000) == 0x7000;
        VekDelayMilliseconds(20);
    }
    if (!dropped) {
        // Nine re-reads without the drop: a tenth and its wait, then the
        // set-up has failed whatever that read shows.
        (void)phy.Read(0x1FB6);
        VekDelayMilliseconds(20);
        return LinkStillUp();
    }
    phy.Or(0x0009, 0x1800);
    phy.Or(0x00B5, 0x0007);
    phy.Write(0x00B9, 10);
    phy.Write(0x1F75, 0x795F);
    phy.Write(0x1F72, 0xFFF0);
    phy.Or(0x2F90, 0x0006);
    phy.Or(0x1F70, 0x0001);
    phy.Write(0x2F5B, phy.Read(0x2F5B));
    // The remaining writes are made only once the link bit has cleared.
    const VEK_STATUS link = _DaktHaptYsselWaitLinkBit(node, 0);
    if (link != VEK_SUCCESS) return link;
    phy.Write(0x1F34, 4);
    // Clears bit 0x0800 and sets the four bits of 0x0780 in a single write, leaving the rest as
    // read.
    phy.Write(0x4010, static_cast<uint16_t>((phy.Read(0x4010) & 0xF7FF) | 0x0780));
    phy.Write(0x1F32, 0x3FFF);
    phy.Write(0x00F6, 1);
    phy.Write(0x00F5, 1);
    return VEK_SUCCESS;
}

// Every frame is offered the whole frame buffer.
VEK_STATUS _DaktHaptYsselTdrCollectFrames(DAKT_ADAPTER_NODE* node, uint32_t* length, uint8_t* buffer) {
    // Returns with the length untouched. Otherwise the length goes in as the buffer's capacity and
    // comes out as the bytes collected.
    if (node == nullptr) return VEK_SUCCESS;
    auto* frame = static_cast<uint8_t*>(_VekAllocateMemory(kPulseFrameBytes, DAKT_SOURCE, __LINE__));
    uint32_t collected = 0;
    // Without a frame buffer the length becomes 0 and the call still succeeds; the analysis then
    // finds no marker and refuses the capture.
    if (frame != nullptr) {
        VekSetReceiveUnit(node->AdapterHandle, TRUE);
        for (;;) {
            // The size is both input and output of the receive call, so it is set back to the full
            // buffer for each frame.
            uint32_t size = kPulseFrameBytes;
            uint32_t descriptor = 0;
            // Any status but success ends the capture, so running out of frames is the ordinary
            // way out.
            if (VekReceiveData(node->AdapterHandle, frame, &size, &descriptor) != VEK_SUCCESS) break;
            // Stops before a frame that would overrun the caller's buffer; that frame is left out
            // whole, not cut.
            if (size > kPulseFrameBytes || collected + size > *length) break;
            std::memcpy(buffer + collected, frame, size);
            collected += size;
        }
    }
    *length = collected;
    _VekFreeMemory(frame, DAKT_SOURCE, __LINE__);
    return VEK_SUCCESS;
}

// Selects the pair, fires one pulse and gathers the frames it produces. It returns success even
// when nothing came back, so callers must judge by the length and the analysis.
VEK_STATUS _DaktHaptYsselTdrPulseAndExtract(DAKT_ADAPTER_NODE* node, uint32_t pair, uint32_t* length, uint8_t* buffer) {
    const PulsePhy phy(node);
    phy.Write(0x00F6, 1);
    phy.Write(0x00F5, 1);
    VekSetReceiveUnit(phy.handle(), TRUE);
    // Cleared first because the pair's bits are ored in below; those of the previous pair would
    // otherwise remain.
    phy.Write(0x4012, 0);
    if (pair < 4) {
        phy.Or(0x4012, static_cast<uint16_t>(0xA000 + 0x0400 * pair));
        phy.Or(0x4010, 0x0080);
        // The value is even for all four pairs, so this write clears bit 0 and the next one raises
        // it. Pair 2 gives 74, then 75. Bit 0x0080 of 0x4010 is held set around both writes.
        phy.Write(0x00B9, static_cast<uint16_t>(10 + 32 * pair));
        phy.Or(0x00B9, 0x0001);
        phy.And(0x4010, 0xFF7F);
    } else {
        VekMaskedDebugPrint(kMaskTest, "_DaktHaptYsselTdrPulseAndExtract: We shouldn't be here\n");
    }
    _DaktHaptYsselTdrCollectFrames(node, length, buffer);
    VekSetReceiveUnit(phy.handle(), FALSE);
    return VEK_SUCCESS;
}

// Measures one pair: up to 50 pulses to get eight usable captures. The pair's verdict is written
// only on success, so after a failure it keeps what the caller put there.
VEK_STATUS _DaktHaptYsselTdr(DAKT_ADAPTER_NODE* node, DAKT_YSSEL_TDR_RESULT verdicts[4], uint32_t pair) {
    auto* results = static_cast<DAKT_YSSEL_TDR_RESULT*>(
        _VekAllocateMemory(sizeof(DAKT_YSSEL_TDR_RESULT) * kCapturesPerPair, DAKT_SOURCE, __LINE__));
    VekResetAdapter(node->AdapterHandle);
    VekDelayMilliseconds(2);
    auto* buffer = static_cast<uint8_t*>(_VekAllocateMemory(kCaptureBytes, DAKT_SOURCE, __LINE__));
    if (results == nullptr || buffer == nullptr) {
        VekMaskedDebugPrint(kMaskTest, "_DaktHaptYsselTdr : Mem Alloc failed\n");
        _VekFreeMemory(results, DAKT_SOURCE, __LINE__);
        _VekFreeMemory(buffer, DAKT_SOURCE, __LINE__);
        return CableFailure();
    }
    // A good capture does not set SampleIndex, so stale memory would otherwise end up in the
    // channel arrays.
    std::memset(results, 0, sizeof(DAKT_YSSEL_TDR_RESULT) * kCapturesPerPair);
    // A link that will not drop leaves the echo unreadable: the pair's
    // measurement ends there rather than analysing a live line.
    VEK_STATUS status = _DaktHaptYsselTdrConfigurePhy(node);
    uint32_t length = kCaptureBytes;
    // The first pulse after the set-up is thrown away: its length and data are reset before the
    // loop captures anything for analysis.
    if (status == VEK_SUCCESS) status = _DaktHaptYsselTdrPulseAndExtract(node, pair, &length, buffer);
    uint32_t analysed = 0;
    for (uint32_t attempt = 0; status == VEK_SUCCESS && attempt < kAttempts && analysed < kCapturesPerPair; ++attempt) {
        // The previous collection replaced the capacity with its byte count, so it must be
        // restored before each pulse.
        length = kCaptureBytes;
        std::memset(buffer, 0, kCaptureBytes);
        if (_DaktHaptYsselTdrPulseAndExtract(node, pair, &length, buffer) != VEK_SUCCESS) continue;
        // A refused capture uses up an attempt but not a result slot, so the next one is written
        // to the same place.
        if (_DaktHaptYsselTdrAnalyzeCapture(&results[analysed], length, buffer) != VEK_SUCCESS) continue;
        // With logging on, a failed log write ends the pair's measurement with that error.
        if (Global_GcdLog == 1) status = _DaktHaptYsselLogCapture(buffer, length);
        if (status != VEK_SUCCESS) break;
        ++analysed;
        VekWritePhyRegister16(node->AdapterHandle, 0x1F97, 0x0028);
    }
    // Fewer than eight usable captures in 50 attempts is a failure; no average is made from a
    // partial set.
    if (status == VEK_SUCCESS && analysed < kCapturesPerPair) status = CableFailure();
    if (status == VEK_SUCCESS) {
        verdicts[pair].Distance = 0;
        verdicts[pair].Status = 0;
        _DaktHaptYsselStoreChannelResults(pair, results);
        _DaktHaptYsselTdrGetAverageResults(results, &verdicts[pair]);
    }
    _VekFreeMemory(results, DAKT_SOURCE, __LINE__);
    _VekFreeMemory(buffer, DAKT_SOURCE, __LINE__);
    return status;
}

VEK_STATUS _DaktHaptYsselGetCableQuality(DAKT_ADAPTER_NODE* node, uint32_t* quality, DAKT_CABLE_QUALITY* record) {
    if (node == nullptr || quality == nullptr || record == nullptr) return VEK_INVALID_PARAMETER;
    auto* verdicts = static_cast<DAKT_YSSEL_TDR_RESULT*>(
        _VekAllocateMemory(sizeof(DAKT_YSSEL_TDR_RESULT) * 4, DAKT_SOURCE, __LINE__));
    if (verdicts == nullptr) return CableFailure();
    // Zero is kNotMeasured, so a pair whose measurement fails twice still has a defined verdict
    // and distance.
    std::memset(verdicts, 0, sizeof(DAKT_YSSEL_TDR_RESULT) * 4);
    VEK_STATUS status = VEK_SUCCESS;
    for (uint32_t pair = 0; pair < 4; ++pair) {
        status = _DaktHaptYsselTdr(node, verdicts, pair);
        // Either of the two measurement failures earns the pair one more full run, starting again
        // from the adapter reset.
        if (status == CableFailure() || status == LinkStillUp()) status = _DaktHaptYsselTdr(node, verdicts, pair);
    }
    DAKT_YSSEL_TDR_RESULT combined;
    _DaktHaptYsselCombineVerdicts(verdicts, &combined);
    static const uint32_t kPairStatus[] = {3, 0, 4, 2, 1};  // by verdict: not measured, good, mismatch, open, short
    uint32_t not_good = 0;
    uint32_t mismatched = 0;
    for (uint32_t pair = 0; pair < 4; ++pair) {
        record->Pair[pair].PairDistance = static_cast<uint32_t>(verdicts[pair].Distance);
        record->Pair[pair].PairStatus = kPairStatus[verdicts[pair].Status];
        // Pairs that could not be measured count here too, not just those with a found fault.
        if (verdicts[pair].Status != kGood) ++not_good;
        if (verdicts[pair].Status == kMismatched) ++mismatched;
    }
    record->FaultyPairCount = not_good;
    record->FaultDistance = static_cast<uint32_t>(combined.Distance);
    record->FaultType = kPairStatus[combined.Status];
    switch (combined.Status) {
        // Good ranks lowest when combining, so this case means that all four pairs were good.
        case kGood:
            *quality = 9;
            break;
        case kShorted:
        case kOpenEnd:
            *quality = 0;
            break;
        case kMismatched:
            // At least one pair is mismatched here, so the count is valid: two mismatched pairs
            // give quality 5.
            status = _DaktHaptYsselQualityFromPairCount(mismatched, quality);
            break;
        // No pair had a fault or mismatch, but at least one was not measured. The record is
        // already filled in, yet the call reports failure.
        default:
            *quality = 0;
            status = CableFailure();
            break;
    }
    _VekFreeMemory(verdicts, DAKT_SOURCE, __LINE__);
    return status;
}

}  // extern "C"
