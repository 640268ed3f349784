// Cable diagnostics of the copper PHYs that carry a TDR engine of their own,
// the fast-ethernet PHY's TDR and the three TDR test entries. Each quality
// routine starts the PHY's engine, reads one result per pair and fills the
// cable record and the quality code.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "dakt_cable.h"
#include "vek_device.h"
#include "vek_families.h"
#include "vek_modules.h"
#include "daktfamily_hapt_cable_phy.h"

namespace {

using Phy = dakt_cable::CablePhy;

constexpr size_t kMessageBytes = 80;  // the caller's message buffer, terminator included
constexpr uint32_t kMacQ340Lan = 40;
// From this MAC code up, _DaktHaptM88GetCableQuality uses the paged engine.
constexpr uint32_t kMacQ411 = 67;
// The PHY type that sends _DaktWqLsiGetCableQuality to the indexed check.
constexpr uint32_t kPhyHubLate = 12;
// Bits 13 and 14 of a result word, the same two bits that FillFromWords shifts down to get the
// pair's state. Both zero means a good pair.
constexpr uint16_t kPairStateMask = 0x6000;
// A MAC register, not a PHY one. The paged M88 engine clears its bit 0 for the length of a run and
// then writes the old value back.
constexpr uint32_t kPowerManagement = 0x0E14;

// The values 1 to 3 equal the two state bits of an M88 result word, so FillFromWords can store the
// bits directly as a fault. Renumbering them would break that and the masks built by Bit.
enum Fault : uint32_t { kNoFault = 0, kShort = 1, kOpen = 2, kTestError = 3, kMismatch = 4 };

VEK_STATUS CableNotFound() { return VekMakeCode(1, VEK_COMPONENT_DIAGNOSTICS, 0x7003, "Cable was not found"); }


// Reads `reg` until `done` says so, waiting `pause_ms` after each read that
// does not; false after `reads` such reads.
template <typename Read, typename Done>
bool PollMs(Read read, Done done, uint32_t reads, uint32_t pause_ms, uint32_t* busy_reads = nullptr,
            uint16_t* last = nullptr) {
    // The pause follows the last failed read as well, so a timeout costs reads * pause_ms: 70
    // reads at 100 ms take 7 seconds.
    for (uint32_t i = 0; i < reads; ++i) {
        const uint16_t value = read();
        // Stored before the test, so the caller still gets the final value when the poll times
        // out. _DaktWqLsiPerformTdrCheck checks that value's bit 14.
        if (last != nullptr) *last = value;
        if (done(value)) {
            // The number of reads that failed before this one: 0 when the first read is already
            // done. After a timeout it equals `reads`.
            if (busy_reads != nullptr) *busy_reads = i;
            return true;
        }
        VekDelayMilliseconds(pause_ms);
    }
    if (busy_reads != nullptr) *busy_reads = reads;
    return false;
}

// A count of the M88-style engines in metres: c * 0.8018 - offset, never
// below 0, truncated.
uint32_t CountToMetres(uint16_t word, double offset) {
    // A count of 100 gives 80.18 - 28.751, so 51 metres, or 71 with the offset 8.751. A count of
    // 35 falls below zero with the larger offset and gives 0. The highest count, 255, gives 175 or
    // 195 metres, below the 300 that the callers preset as fault distance.
    const double metres = (word & 0xFF) * 0.8018 - offset;
    return metres < 0 ? 0 : static_cast<uint32_t>(metres);
}

void ZeroRecord(DAKT_CABLE_QUALITY* record) {
    // Accepts null because _DaktFERunTdr may be called without a record.
    if (record != nullptr) std::memset(record, 0, sizeof(*record));
}

void LogTdrTime(uint32_t busy_reads, uint64_t started) {
    // The start was taken before the fixed 3 second wait, so the elapsed time includes it, as does
    // the 3000 in the message.
    const uint64_t elapsed = VekGetTimeStamp() - started;
    VekMaskedDebugPrint(kMaskTest, "TDR time was: 3000 + (%d * 100) milliseconds.\n", static_cast<int>(busy_reads));
    VekMaskedDebugPrint(kMaskTest, "TDR delta timestamps: 0x%08X'%08X\n", static_cast<unsigned>(elapsed & 0xFFFFFFFFu),
                        static_cast<unsigned>(elapsed >> 32));
}

bool WordsGood(const uint16_t words[4]) {
    // The words are logged in a loop of their own, so all four appear even when the first one
    // already fails the check.
    for (int i = 0; i < 4; ++i) VekMaskedDebugPrint(kMaskTest, "TDR test results - %08X\n", words[i]);
    for (int i = 0; i < 4; ++i) {
        if ((words[i] & kPairStateMask) != 0) {
            VekMaskedDebugPrint(kMaskTest, "TDR results indicate bad CAT-5 cable\n");
            return false;
        }
    }
    return true;
}

// The quality of pairs with a lesser fault: seven minus their number.
uint32_t LesserQuality(uint32_t pairs) { return 7 - pairs; }

// Appends to the caller's message, never past its 80 bytes: what does not
// fit is cut.
void Append(char* message, const char* text) {
    if (message == nullptr) return;
    // The search for the terminator stops at 80 bytes, so the message must start out terminated;
    // the TDR entries write an empty string first.
    const size_t used = strnlen(message, kMessageBytes);
    if (used + 1 >= kMessageBytes) return;
    // One byte is kept for the terminator. With 75 characters in use there is room for 4, so
    // "Short" would be stored as "Shor".
    const size_t room = kMessageBytes - 1 - used;
    const size_t length = strnlen(text, room);
    std::memcpy(message + used, text, length);
    message[used + length] = '\0';
}

// The M88-word routines: the fill after the engine, shared by the 88EC022.
VEK_STATUS FillFromWords(const uint16_t words[4], uint32_t* quality, DAKT_CABLE_QUALITY* record) {
    // Expects FaultDistance to hold the caller's preset of 300, since the nearest fault is found
    // by comparing against it. Each pair examined gets its state and distance recorded, good ones
    // included.
    uint32_t count = 0;
    bool short_or_open = false;
    for (uint32_t pair = 0; pair < 4; ++pair) {
        const uint32_t state = (words[pair] >> 13) & 3;
        const uint32_t distance = CountToMetres(words[pair], 28.751);
        record->Pair[pair].PairDistance = distance;
        record->Pair[pair].PairStatus = state;
        if (state == kShort || state == kOpen) {
            // The nearest short or open names the cable's fault; on equal distance the earlier
            // pair stays. Converted distances are at most 175 here, so the first such pair always
            // beats the preset and sets the quality to 0.
            if (distance < record->FaultDistance) {
                record->FaultType = state;
                record->FaultDistance = distance;
                *quality = 0;
            }
            short_or_open = true;
            ++count;
        } else if (state == kTestError && !short_or_open) {
            // A test error ends the fill at once if no short or open came before it, and the pairs
            // after it are not filled. With an open on pair 0 and a test error on pair 1, the loop
            // goes on instead: pair 1 shows the error in its status but is not counted, so
            // FaultyPairCount is 1.
            record->FaultDistance = distance;
            record->FaultType = kTestError;
            ++count;
            *quality = 0;
            record->FaultyPairCount = count;
            return CableFailure();
        }
    }
    record->FaultyPairCount = count;
    return VEK_SUCCESS;
}

VEK_STATUS ChannelGood(uint32_t* quality, DAKT_CABLE_QUALITY* record) {
    VekMaskedDebugPrint(kMaskTest, "Final Result: Channel Good\n");
    // This also removes the preset fault distance of 300, which would otherwise reach the caller
    // of a good cable.
    ZeroRecord(record);
    *quality = DAKT_CABLE_QUALITY_GOOD;
    return VEK_SUCCESS;
}

// An engine that never finished leaves its words zero; its routine reports
// the cable as not judged rather than passing a cable it never measured.
VEK_STATUS NotMeasured(uint32_t* quality, DAKT_CABLE_QUALITY* record) {
    ZeroRecord(record);
    // _DaktHaptTdrTest turns this fault type into its TEST ERROR text.
    record->FaultType = kTestError;
    *quality = 0;
    return CableFailure();
}

bool ValidArguments(DAKT_ADAPTER_NODE* node, uint32_t* quality, DAKT_CABLE_QUALITY* record) {
    return node != nullptr && quality != nullptr && record != nullptr;
}

// Page 5 engine frame: adapter reset, PHY reset, settle, zeroed words.
void StartPage5Frame(const Phy& phy, uint16_t words[4], uint8_t* good) {
    *good = 0;
    // Used by the two engines that report completion and cable state separately. The verdict and
    // the words are cleared here, so a run that times out leaves them zero.
    phy.ResetAdapter();
    VekMaskedDebugPrint(kMaskTest, "Reset the adapter..\n");
    phy.ResetPhy();
    // The PHY gets a second after its reset before an engine register is touched.
    VekDelayMilliseconds(1000);
    for (int i = 0; i < 4; ++i) words[i] = 0;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- M88 engines

uint8_t _DaktHaptM88RunTdr(DAKT_ADAPTER_NODE* node, uint16_t words[4]) {
    // Returns 1 when the engine finished and all pairs are good. A return of 0 covers bad pairs
    // and a timeout alike. The words tell them apart: a finished run that failed has a state bit
    // set in at least one word, while a timeout leaves all four zero. Both callers rely on this.
    const Phy phy(node);
    for (int i = 0; i < 4; ++i) words[i] = 0;
    phy.Write(29, 30);
    // These values go through register 30 in this fixed order, with a pause before each write.
    for (uint16_t value : {uint16_t{0xCC00}, uint16_t{0xC800}, uint16_t{0xC400}, uint16_t{0xC000}}) {
        VekDelayMilliseconds(10);
        phy.Write(30, value);
    }
    VekDelayMilliseconds(10);
    phy.Write(30, 0xC100);
    VekDelayMilliseconds(10);
    // Register 22 selects what register 28 refers to. It is set to 0 before the start and later
    // steps through the pairs.
    phy.Write(22, 0);
    VekDelayMilliseconds(10);
    // Bit 15 starts the engine and reads back as set until the measurement is over, which is what
    // the poll waits for.
    phy.Write(28, 0x8000);
    const uint64_t started = VekGetTimeStamp();
    // Together with the 70 polls of 100 ms this makes the 10 seconds named in the timeout message.
    VekDelayMilliseconds(3000);
    uint32_t busy_reads = 0;
    const bool done = PollMs([&] { return phy.Read(28); }, [](uint16_t v) { return (v & 0x8000) == 0; }, 70, 100,
                             &busy_reads);
    LogTdrTime(busy_reads, started);
    bool good = false;
    if (!done) {
        VekMaskedDebugPrint(kMaskTest, "TDR function did not complete in 10 sec.\n");
    } else {
        for (uint16_t pair = 0; pair < 4; ++pair) {
            // The pair has to be selected before its result is read from register 28, with 20 ms
            // in between.
            phy.Write(22, pair);
            VekDelayMilliseconds(20);
            words[pair] = phy.Read(28);
        }
        good = WordsGood(words);
    }
    // Reached after a timeout as well, so the PHY is reset however the run ended.
    phy.ResetPhy();
    return good ? 1 : 0;
}

// Follows the contract of _DaktHaptM88RunTdr, including the zero words after a timeout. This
// engine reports pair states apart from the lengths, so the states are merged into the words in
// the M88 layout. WordsGood and FillFromWords can then serve both engines.
uint8_t _DaktHaptM88RunPagedTdr(DAKT_ADAPTER_NODE* node, uint16_t words[4]) {
    const Phy phy(node);
    for (int i = 0; i < 4; ++i) words[i] = 0;
    // The value is kept for the write at the end. There is no return in between, so the register
    // is put back on a timeout too.
    const uint32_t saved = phy.ReadMac(kPowerManagement);
    phy.WriteMac(kPowerManagement, saved & ~1u);
    // Sets bits 15 and 10 and keeps the rest of the register. Completion shows in a different bit
    // of it, bit 11, which the poll waits to see clear.
    phy.OrPaged(7, 21, 0x8400);
    VekDelayMilliseconds(10);
    const uint64_t started = VekGetTimeStamp();
    VekDelayMilliseconds(3000);
    uint32_t busy_reads = 0;
    const bool done = PollMs([&] { return phy.ReadPaged(7, 21); }, [](uint16_t v) { return (v & 0x0800) == 0; }, 70,
                             100, &busy_reads);
    LogTdrTime(busy_reads, started);
    bool good = false;
    if (!done) {
        VekMaskedDebugPrint(kMaskTest, "TDR function did not complete in 10 sec.\n");
    } else {
        // One nibble per pair, with pair 0 lowest. A value of 0x1121 means that pair 1 is open (2)
        // and the other three are good (1).
        const uint16_t states = phy.ReadPaged(7, 20);
        for (uint32_t pair = 0; pair < 4; ++pair) {
            const uint16_t nibble = static_cast<uint16_t>((states >> (4 * pair)) & 0xF);
            uint16_t word = phy.ReadPaged(7, 16 + pair);
            // Nibble 2 becomes state 2 (open), 3 and 4 become state 1 (short), and a value other
            // than 1 to 4 becomes state 3 (test error). For a good pair the length word is stored
            // as read.
            if (nibble == 2) {
                word |= 0x4000;
            } else if (nibble == 3 || nibble == 4) {
                word |= 0x2000;
            } else if (nibble != 1) {
                word |= 0x6000;
                VekMaskedDebugPrint(kMaskTest, "Pair #%d is invalid, busy or wrong TDR codewas returned: 0x%04X\n",
                                    static_cast<int>(pair), nibble);
            }
            words[pair] = word;
        }
        good = WordsGood(words);
    }
    phy.ResetPhy();
    // Written after the PHY reset, so bit 0 stays clear until the engine is finished with.
    phy.WriteMac(kPowerManagement, saved);
    return good ? 1 : 0;
}

VEK_STATUS _DaktHaptM88GetCableQuality(DAKT_ADAPTER_NODE* node, uint32_t* quality, DAKT_CABLE_QUALITY* record) {
    if (!ValidArguments(node, quality, record)) return VEK_INVALID_PARAMETER;
    const Phy phy(node);
    // A preset above the 175 metres that a count can give at most, so that the first fault found
    // replaces it.
    record->FaultDistance = 300;
    VekMaskedDebugPrint(kMaskTest, "... In _DaktM88GetCableQuality");
    uint16_t words[4] = {};
    const bool good = phy.MacType() < kMacQ411 ? _DaktHaptM88RunTdr(node, words) : _DaktHaptM88RunPagedTdr(node, words);
    if (good) return ChannelGood(quality, record);
    // The run was not good, so four zero words mean that the engine did not finish. Without this
    // test FillFromWords would see four pairs in state 0 and return success.
    if (words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0) return NotMeasured(quality, record);
    return FillFromWords(words, quality, record);
}

// ---------------------------------------------------------------- 88EC022 and page-5 engines

uint8_t _DaktHapt88EC022RunTdr(DAKT_ADAPTER_NODE* node, uint16_t words[4], uint8_t* good) {
    // The return value says whether the engine finished, *good whether the pairs passed. The
    // caller can thus tell a bad cable from a failed measurement without looking at the words.
    const Phy phy(node);
    StartPage5Frame(phy, words, good);
    phy.Write(176, 0x8000);
    VekDelayMilliseconds(10);
    VekDelayMilliseconds(4000);
    bool completed = PollMs([&] { return phy.Read(176); }, [](uint16_t v) { return (v & 0x8000) == 0; }, 130, 100);
    if (!completed) {
        VekMaskedDebugPrint(kMaskTest, "TDR function did not complete in 20 sec.\n");
    } else {
        // The results lie in registers 176 to 179. Pair 0 shares its register with the start bit,
        // so the words are read after the poll has seen bit 15 clear.
        for (uint32_t pair = 0; pair < 4; ++pair) words[pair] = phy.Read(176 + pair);
        *good = WordsGood(words) ? 1 : 0;
    }
    phy.ResetPhy();
    return completed ? 1 : 0;
}

// Counts as completed when bit 15 of register 23 has cleared and bit 14 says the data is valid.
// Finished but invalid data is returned as not completed, with the words still zero, so its
// callers report the cable as not measured.
uint8_t _DaktHaptRunPage5Tdr(DAKT_ADAPTER_NODE* node, uint16_t words[4], uint8_t* good) {
    const Phy phy(node);
    StartPage5Frame(phy, words, good);
    phy.OrPaged(5, 28, 0x0080);
    phy.WritePaged(5, 23, 0x8000);
    VekDelayMilliseconds(4000);
    bool completed = PollMs([&] { return phy.ReadPaged(5, 23); }, [](uint16_t v) { return (v & 0x8000) == 0; }, 130, 100);
    if (completed && (phy.ReadPaged(5, 23) & 0x4000) != 0) {
        VekMaskedDebugPrint(kMaskTest, "PHY says TDR data is valid.\n");
        bool all_zero = true;
        for (uint32_t pair = 0; pair < 4; ++pair) {
            words[pair] = phy.ReadPaged(5, 16 + pair);
            VekMaskedDebugPrint(kMaskTest, "TDR test results - %08X\n", words[pair]);
            // Bit 15 is left out of the check: a word of 0x8000 still counts as good. The Vemb
            // routine reads that bit as the kind of fault, not as a fault in itself.
            if ((words[pair] & 0x7FFF) != 0) all_zero = false;
        }
        if (all_zero) {
            *good = 1;
        } else {
            VekMaskedDebugPrint(kMaskTest, "TDR results indicate bad CAT-5 cable\n");
        }
    } else {
        if (completed) VekMaskedDebugPrint(kMaskTest, "PHY says TDR data is not valid.\n");
        VekMaskedDebugPrint(kMaskTest, "TDR function did not complete in 20 sec.\n");
        completed = false;
    }
    phy.ResetPhy();
    return completed ? 1 : 0;
}

VEK_STATUS _DaktHapt88EC022GetCableQuality(DAKT_ADAPTER_NODE* node, uint32_t* quality, DAKT_CABLE_QUALITY* record) {
    if (!ValidArguments(node, quality, record)) return VEK_INVALID_PARAMETER;
    const Phy phy(node);
    record->FaultDistance = 300;
    VekMaskedDebugPrint(kMaskTest, "... In _DaktHapt88EC022GetCableQuality");
    uint16_t words[4] = {};
    uint8_t good = 0;
    // The Q340LAN has its result registers at 176 and up, the other parts use page 5. Both runners
    // fill the same words, so what follows does not depend on the choice.
    const bool completed = phy.MacType() == kMacQ340Lan ? _DaktHapt88EC022RunTdr(node, words, &good)
                                                        : _DaktHaptRunPage5Tdr(node, words, &good);
    if (!completed) return NotMeasured(quality, record);
    if (good) return ChannelGood(quality, record);
    return FillFromWords(words, quality, record);
}

VEK_STATUS _DaktVembGetCableQuality(DAKT_ADAPTER_NODE* node, uint32_t* quality, DAKT_CABLE_QUALITY* record) {
    if (!ValidArguments(node, quality, record)) return VEK_INVALID_PARAMETER;
    record->FaultDistance = 300;
    uint16_t words[4] = {};
    uint8_t good = 0;
    if (!_DaktHaptRunPage5Tdr(node, words, &good)) return NotMeasured(quality, record);
    if (good) return ChannelGood(quality, record);
    uint32_t count = 0;
    for (uint32_t pair = 0; pair < 4; ++pair) {
        if ((words[pair] & 0x000F) == 0) continue;
        // Bit 15 tells an open from a short, unlike the two state bits of the M88 words. A word of
        // 0x8064 is an open with count 100, which the offset 8.751 turns into 71 metres.
        const uint32_t status = (words[pair] & 0x8000) != 0 ? kOpen : kShort;
        const uint32_t distance = CountToMetres(words[pair], 8.751);
        record->Pair[pair].PairStatus = status;
        record->Pair[pair].PairDistance = distance;
        // As in FillFromWords, the nearest fault names the cable's fault, measured against the
        // preset of 300.
        if (distance < record->FaultDistance) {
            record->FaultType = status;
            record->FaultDistance = distance;
            *quality = 0;
        }
        ++count;
    }
    record->FaultyPairCount = count;
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------- the Wq-family PHYs

uint8_t _DaktWqAthPerformTdrCheck(DAKT_ADAPTER_NODE* node, uint32_t statuses[4], uint32_t distances[4], uint8_t* good) {
    // Measures the pairs one after another with up to three attempts each. It returns 1 when all
    // four were measured. One pair that fails three times ends the check with 0, and the pairs
    // after it are not tried.
    const Phy phy(node);
    phy.ResetAdapter();
    *good = 0;
    bool fault = false;
    for (uint32_t pair = 0; pair < 4; ++pair) {
        bool measured = false;
        for (uint32_t attempt = 0; attempt < 3 && !measured; ++attempt) {
            // The pair number goes above bit 8 and bit 0 starts the test: pair 2 gives 0x0201. The
            // PHY clears bit 0 when it is done.
            const uint16_t control = static_cast<uint16_t>((pair << 8) | 1);
            VekMaskedDebugPrint(kMaskTest, "Control register %d\n", control);
            phy.Write(22, control);
            // Up to 10000 reads 1 ms apart, so an attempt may wait 10 seconds or more. A timeout
            // uses up one of the three attempts.
            if (!PollMs([&] { return phy.Read(22); }, [](uint16_t v) { return (v & 1) == 0; }, 10000, 1)) {
                VekMaskedDebugPrint(kMaskTest, "The TDR test did not complete, will try again\n");
                continue;
            }
            const uint16_t status = phy.Read(28);
            VekMaskedDebugPrint(kMaskTest, "Status register %d\n", status);
            // Both state bits set marks an invalid result. This must be tested before the short
            // below, which looks at bit 8 alone and would match it too.
            if ((status & 0x0300) == 0x0300) {
                VekMaskedDebugPrint(kMaskTest, "The TDR test results were invalid, delaying 10 seconds for link to "
                                               "stabilize at the link partner\n");
                VekDelayMilliseconds(10000);
                continue;
            }
            VekMaskedDebugPrint(kMaskTest, "Analysis pass %d of 3, looking at pair %d\n", static_cast<int>(attempt),
                                static_cast<int>(pair + 1));
            distances[pair] = status & 0xFF;
            if ((status & 0x0300) == 0x0200) {
                statuses[pair] = kOpen;
                VekMaskedDebugPrint(kMaskTest, "Analysis pair is open at %d meters\n", static_cast<int>(distances[pair]));
            } else if ((status & 0x0100) != 0) {
                statuses[pair] = kShort;
                VekMaskedDebugPrint(kMaskTest, "Analysis pair is short at %d meters\n", static_cast<int>(distances[pair]));
            } else {
                statuses[pair] = kNoFault;
                VekMaskedDebugPrint(kMaskTest, "Analysis pair is good\n");
            }
            // Collects faults over all pairs; the verdict in *good is written after the last pair
            // has been measured.
            fault = fault || statuses[pair] != kNoFault;
            VekMaskedDebugPrint(kMaskTest, "Test completed for pair %d\n", static_cast<int>(pair + 1));
            measured = true;
        }
        if (!measured) {
            VekMaskedDebugPrint(kMaskTest, "The TDR test didnot succeed for pair %d\n", static_cast<int>(pair));
            // The adapter is reset on this early exit as on the normal one, so neither leaves the
            // test running.
            phy.ResetAdapter();
            return 0;
        }
    }
    *good = fault ? 0 : 1;
    phy.ResetAdapter();
    return 1;
}

namespace {

constexpr uint32_t Bit(uint32_t fault) { return 1u << fault; }

// The Wq routines' fill. Every pair with a fault of `faults` names the
// cable's fault (the last one wins) and is counted; a fault of `hard` sets
// the quality to 0; pairs with a `lesser` fault lower a good quality to 7
// minus their number. Pair distances stay 0.
void FillWq(const uint32_t statuses[4], const uint32_t distances[4], uint8_t good, uint32_t faults, uint32_t hard,
            uint32_t* quality, DAKT_CABLE_QUALITY* record) {
    ZeroRecord(record);
    *quality = DAKT_CABLE_QUALITY_GOOD;
    if (good) return;
    // What counts as a lesser fault follows from the caller's two masks: a short for the Ath
    // routine, a mismatch for the Lsi one.
    const uint32_t lesser = faults & ~hard;
    uint32_t lesser_pairs = 0;
    for (uint32_t pair = 0; pair < 4; ++pair) {
        const uint32_t s = statuses[pair];
        record->Pair[pair].PairStatus = s;
        // The first test keeps the shift in Bit within the known faults. A test error is in
        // neither caller's mask, so it shows in the pair's status and is not counted.
        if (s > kMismatch || (Bit(s) & faults) == 0) continue;
        record->FaultType = s;
        record->FaultDistance = distances[pair];
        ++record->FaultyPairCount;
        // With short, open, short and a good pair from the Ath check, the fault type ends as
        // short, the count is 3, and the open makes the quality 0.
        if ((Bit(s) & hard) != 0) *quality = 0;
        if ((Bit(s) & lesser) != 0) ++lesser_pairs;
    }
    // A quality already set to 0 by a hard fault is not raised again. Two lesser faults alone give
    // 7 - 2 = 5.
    if (lesser_pairs != 0 && *quality == DAKT_CABLE_QUALITY_GOOD) *quality = LesserQuality(lesser_pairs);
}

}  // namespace

VEK_STATUS _DaktWqAthGetCableQuality(DAKT_ADAPTER_NODE* node, uint32_t* quality, DAKT_CABLE_QUALITY* record) {
    if (!ValidArguments(node, quality, record)) return VEK_INVALID_PARAMETER;
    VekMaskedDebugPrint(kMaskTest, "... In _DaktWqAthGetCableQuality\n");
    uint32_t statuses[4] = {};
    uint32_t distances[4] = {};
    uint8_t good = 0;
    VEK_STATUS status = CableFailure();
    // Each run starts again at pair 0, on top of the three attempts that the check makes per pair.
    for (int run = 0; run < 3; ++run) {
        if (_DaktWqAthPerformTdrCheck(node, statuses, distances, &good)) {
            status = VEK_SUCCESS;
            break;
        }
    }
    // A check that never succeeded proves nothing: its cable is not judged.
    if (status != VEK_SUCCESS) return NotMeasured(quality, record);
    FillWq(statuses, distances, good, Bit(kShort) | Bit(kOpen), Bit(kOpen), quality, record);
    return status;
}

uint8_t _DaktWqLsiPerformIndexedTdrCheck(DAKT_ADAPTER_NODE* node, uint32_t statuses[4], uint32_t distances[4],
                                         uint8_t* good) {
    // Drives the engine through an index in register 16 and data in register 17. It returns 0 on a
    // timeout or when a pair reads as invalid, and the caller then repeats the whole check.
    const Phy phy(node);
    phy.ResetAdapter();
    *good = 0;
    phy.And(23, 0xDFFF);
    phy.Or(18, 0x0004);
    uint32_t reads = 0;
    // Here bit 15 of register 26 has to become set, the opposite of the other polls. Without
    // standby the test is not started and the check gives up.
    if (!PollMs([&] { return phy.Read(26); }, [](uint16_t v) { return (v & 0x8000) != 0; }, 10000, 1, &reads)) {
        VekMaskedDebugPrint(kMaskTest, "PHY can not enter standby mode.\n");
        phy.ResetAdapter();
        return 0;
    }
    VekMaskedDebugPrint(kMaskTest, "Standby entered on attempt %d\n", static_cast<int>(reads + 1));
    // Index 0xBA1B selects the control word. It stays selected through the start and the poll, so
    // nothing between them may write register 16.
    phy.Write(16, 0xBA1B);
    phy.Or(17, 0x8400);
    if (!PollMs([&] { return phy.Read(17); }, [](uint16_t v) { return (v & 0x0800) == 0; }, 10000, 1)) {
        VekMaskedDebugPrint(kMaskTest, "The TDR test did not complete\n");
        phy.ResetAdapter();
        return 0;
    }
    // Clears what an earlier run left, because the caller passes the same arrays to each retry.
    for (uint32_t pair = 0; pair < 4; ++pair) statuses[pair] = 0;
    *good = 1;
    phy.Write(16, 0xBA1C);
    const uint16_t states = phy.Read(17);
    bool success = true;
    for (uint32_t pair = 0; pair < 4; ++pair) {
        // The distances follow the state word: 0xBA1D for pair 0 up to 0xBA20 for pair 3.
        phy.Write(16, static_cast<uint16_t>(0xBA1D + pair));
        distances[pair] = phy.Read(17);
        const int d = static_cast<int>(distances[pair]);
        const int p = static_cast<int>(pair);
        switch ((states >> (4 * pair)) & 0xF) {
            case 0:
                VekMaskedDebugPrint(kMaskTest, "Analysis pair (%d) is invalid\n", p);
                statuses[pair] = kTestError;
                // The loop goes on, so the remaining pairs are still read and logged, but the
                // check as a whole fails and is repeated.
                success = false;
                break;
            case 1:
                VekMaskedDebugPrint(kMaskTest, "Analysis pair (%d) is well terminated\n", p);
                break;
            case 2:
                VekMaskedDebugPrint(kMaskTest, "Analysis pair (%d) is open at %d meters\n", p, d);
                statuses[pair] = kOpen;
                *good = 0;
                break;
            // States 3 and 4 are both recorded as a short.
            case 3:
            case 4:
                VekMaskedDebugPrint(kMaskTest, "Analysis pair (%d) is short at %d meters\n", p, d);
                statuses[pair] = kShort;
                *good = 0;
                break;
            case 9:
                VekMaskedDebugPrint(kMaskTest, "Analysis pair (%d) is busy\n", p);
                statuses[pair] = kTestError;
                break;
            default:
                break;
        }
    }
    phy.ResetAdapter();
    return success ? 1 : 0;
}

uint8_t _DaktWqLsiPerformTdrCheck(DAKT_ADAPTER_NODE* node, uint32_t statuses[4], uint32_t distances[4], uint8_t* good) {
    // The counterpart for the PHYs without the indexed registers. It starts and polls register 30,
    // then reads the results from register 31.
    const Phy phy(node);
    phy.ResetAdapter();
    *good = 0;
    phy.And(23, 0x9FFF);
    phy.Or(18, 0x0004);
    uint32_t reads = 0;
    // Unlike the indexed check, a PHY that does not report standby is no reason to stop: the
    // poll's outcome is just logged and the test starts anyway.
    if (PollMs([&] { return phy.Read(26); }, [](uint16_t v) { return (v & 0x8000) != 0; }, 10000, 1, &reads)) {
        VekMaskedDebugPrint(kMaskTest, "Standby entered on attempt %d\n", static_cast<int>(reads + 1));
    }
    phy.Or(30, 0xC000);
    uint16_t last = 0;
    const bool done =
        PollMs([&] { return phy.Read(30); }, [](uint16_t v) { return (v & 0x8000) == 0; }, 10000, 1, nullptr, &last);
    bool success = false;
    // Bit 14 of the last value read says whether the result is valid. It is looked at before the
    // timeout, so a run that is both unfinished and invalid takes this path and its extra second.
    if ((last & 0x4000) == 0) {
        VekMaskedDebugPrint(kMaskTest, "The TDR test results were invalid, delaying 1 seconds for link to stabilize "
                                       "at the link partner\n");
        VekDelayMilliseconds(1000);
    } else if (!done) {
        VekMaskedDebugPrint(kMaskTest, "The TDR test did not complete\n");
    } else {
        success = true;
        for (uint32_t pair = 0; pair < 4; ++pair) statuses[pair] = 0;
        *good = 1;
        for (int read = 1; read <= 4; ++read) {
            const uint16_t word = phy.Read(31);
            // Each word names its own pair, so the order of the four reads does not matter. A word
            // of 0x8191 has state 2, distance 100 and pair 1: an open at 100 metres.
            const uint32_t pair = word & 3;
            distances[pair] = (word >> 2) & 0xFF;
            VekMaskedDebugPrint(kMaskTest, "Analysis pass %d of 4, looking at pair %d\n", read, static_cast<int>(pair));
            switch (word >> 14) {
                case 2:
                    // This engine has one state for open and short together, as the log text says;
                    // it is recorded as an open.
                    statuses[pair] = kOpen;
                    *good = 0;
                    VekMaskedDebugPrint(kMaskTest, "Analysis pair is open/short at %d meters\n", static_cast<int>(distances[pair]));
                    break;
                case 1:
                    statuses[pair] = kMismatch;
                    *good = 0;
                    VekMaskedDebugPrint(kMaskTest, "Analysis pair is mismatched at %d meters\n", static_cast<int>(distances[pair]));
                    break;
                case 3:
                    VekMaskedDebugPrint(kMaskTest, "Analysis says test was invalid\n");
                    // One invalid pair fails the run even though the others are still stored, so
                    // the caller repeats it.
                    success = false;
                    break;
                default:
                    statuses[pair] = kNoFault;
                    VekMaskedDebugPrint(kMaskTest, "Analysis pair is good\n");
                    break;
            }
        }
    }
    phy.ResetAdapter();
    return success ? 1 : 0;
}

VEK_STATUS _DaktWqLsiGetCableQuality(DAKT_ADAPTER_NODE* node, uint32_t* quality, DAKT_CABLE_QUALITY* record) {
    if (!ValidArguments(node, quality, record)) return VEK_INVALID_PARAMETER;
    VekMaskedDebugPrint(kMaskTest, "... In _DaktWqLsiGetCableQuality\n");
    VEK_HAPT_DIAGNOSTIC_FACTS facts;
    // Zeroed so that PhyType is 0 if the facts cannot be read; the check without index registers
    // is then used.
    std::memset(&facts, 0, sizeof(facts));
    _VekHaptGetDiagnosticFacts(node->AdapterHandle, FALSE, &facts);
    const bool indexed = facts.PhyType == kPhyHubLate;
    uint32_t statuses[4] = {};
    uint32_t distances[4] = {};
    uint8_t good = 0;
    VEK_STATUS status = CableFailure();
    for (int run = 0; run < 3; ++run) {
        const uint8_t ok = indexed ? _DaktWqLsiPerformIndexedTdrCheck(node, statuses, distances, &good)
                                   : _DaktWqLsiPerformTdrCheck(node, statuses, distances, &good);
        if (ok) {
            status = VEK_SUCCESS;
            break;
        }
        // The pause follows each failed run, the third included.
        VekDelayMilliseconds(1500);
    }
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskTest, "_DaktWqLsiPerformTdrCheck did not get a valid cable status\n");
        return NotMeasured(quality, record);
    }
    // The indexed check's shorts are faults as its opens are.
    FillWq(statuses, distances, good, Bit(kShort) | Bit(kOpen) | Bit(kMismatch), Bit(kShort) | Bit(kOpen), quality,
           record);
    return status;
}

// ---------------------------------------------------------------- fast-ethernet PHY

VEK_STATUS _DaktFERunTdr(DAKT_ADAPTER_NODE* node, uint32_t* quality, DAKT_CABLE_QUALITY* record) {
    // Takes readings until three in a row agree, then judges the last one. The quality and the
    // record are reset at the start, so a second call replaces the first call's result. The record
    // may be null.
    const Phy phy(node);
    *quality = DAKT_CABLE_QUALITY_GOOD;
    ZeroRecord(record);
    uint16_t parts[3][3] = {};
    uint16_t count = 0;
    uint16_t open = 0;
    uint16_t shorted = 0;
    for (int read = 0; read < 100; ++read) {
        phy.Write(29, 0xA000);
        VekDelayMicroseconds(100);
        const uint16_t r = phy.Read(29);
        // The reading holds the count in bits 0 to 8, the open flag in bit 9 and the short flag in
        // bit 10. A value of 0x0264 is an open with count 100.
        count = r & 0x01FF;
        open = r & 0x0200;
        shorted = r & 0x0400;
        // Moves the two newer readings down so that parts always holds the last three, newest at
        // the end.
        for (int i = 0; i < 2; ++i) std::memcpy(parts[i], parts[i + 1], sizeof(parts[i]));
        parts[2][0] = count;
        parts[2][1] = open;
        parts[2][2] = shorted;
        // The first two passes are skipped because the window is not filled yet and its zeros
        // could pass for a match. If no three readings agree within 100, the last one is used as
        // it is.
        if (read >= 2 && std::memcmp(parts[0], parts[1], sizeof(parts[0])) == 0 &&
            std::memcmp(parts[1], parts[2], sizeof(parts[1])) == 0) {
            break;
        }
    }
    phy.Write(29, 0);
    // Leaves with the good quality set above when neither flag is up, and also when both are. What
    // follows can rely on exactly one of them.
    if ((open != 0) == (shorted != 0)) return VEK_SUCCESS;
    *quality = 0;
    if (record != nullptr) {
        const uint32_t fault = shorted != 0 ? kShort : kOpen;
        record->FaultType = fault;
        record->Pair[0].PairStatus = fault;
        VekDebugPrint(fault == kShort ? "Cable short detected.\n" : "Cable open detected.\n");
        // A count of 100 gives 80 metres. The largest count, 511, gives 408 after the integer
        // division cuts the rest.
        const uint32_t metres = (count * 80u) / 100u;
        record->FaultDistance = metres;
        record->Pair[0].PairDistance = metres;
        record->FaultyPairCount = 1;
        VekDebugPrint("Distance to cable problem: %dm\n", static_cast<int>(metres));
    }
    return VEK_SUCCESS;
}

VEK_STATUS _DaktFEGetCableQuality(DAKT_ADAPTER_NODE* node, uint32_t* quality, DAKT_CABLE_QUALITY* record) {
    // The record is not required here; without one the quality alone is reported and the second
    // measurement is left out.
    if (node == nullptr || quality == nullptr) return 1;
    const Phy phy(node);
    // Both registers are saved before the test changes them and are written back at the end,
    // whatever the measurements returned.
    const uint16_t control = phy.Read(0);
    const uint16_t mode = phy.Read(28);
    // In the standard MII control register this forces 100 Mb/s full duplex with auto-negotiation
    // off.
    phy.Write(0, 0x2100);
    phy.Write(28, 0);
    VekDelayMicroseconds(100);
    VEK_STATUS status = _DaktFERunTdr(node, quality, record);
    // When the first setting of register 28 finds no fault, the test is repeated with 0x0040 in
    // it. A fault from either run is recorded under pair 0.
    if (status == VEK_SUCCESS && record != nullptr && record->FaultType == kNoFault) {
        phy.Write(28, 0x0040);
        status = _DaktFERunTdr(node, quality, record);
    }
    phy.Write(28, mode);
    phy.Write(0, control);
    return status;
}

// ---------------------------------------------------------------- TDR test entries

VEK_STATUS _DaktHaptTdrTest(DAKT_ADAPTER_NODE* node, char* message, DAKT_STOP*) {
    VEK_STATUS result = CableFailure();
    uint32_t quality = DAKT_CABLE_QUALITY_GOOD;
    VekMaskedDebugPrint(kMaskTest, "Entering _DaktHaptTdrTest to start TDR\n");
    DAKT_CABLE_QUALITY record;
    // If no quality routine fills the record, its fault type stays 0 and the message says
    // UNDETERMINED.
    std::memset(&record, 0, sizeof(record));
    if (message != nullptr) message[0] = '\0';
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A non-zero quality is enough to pass, so a cable with lesser faults alone, rated 5 for
        // instance, passes. The first passing attempt ends the test.
        if (DaktGetCableQuality(node, &quality, &record) == VEK_SUCCESS && quality != 0) return VEK_SUCCESS;
        VekDelayMilliseconds(1000);
    }
    if (message != nullptr) {
        // The text reflects the record as the last of the three attempts left it.
        const char* text = record.FaultType == kOpen         ? " Cable is OPEN\n"
                           : record.FaultType == kTestError ? " Cable TEST ERROR\n"
                           : record.FaultType == kShort     ? " Cable is SHORT\n"
                                                            : " Cable UNDETERMINED\n";
        char line[200];
        std::snprintf(line, sizeof(line), "%s", text);
        Append(message, line);
    }
    return result;
}

// Runs the M88 engine directly, without the quality slot, and judges the words itself. When it
// passes despite some faults, the message still lists them.
VEK_STATUS _DaktQ301TdrTest(DAKT_ADAPTER_NODE* node, char* message, DAKT_STOP* stop) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    if (message != nullptr) message[0] = '\0';
    uint16_t words[4] = {};
    if (!_DaktHaptM88RunTdr(node, words)) {
        // An engine that never finished leaves every word zero, which would
        // read as four good pairs: the cable was not measured.
        if (words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0) {
            Append(message, " Cable TEST ERROR\n");
            return CableFailure();
        }
        VekMaskedDebugPrint(kMaskTest, "TDR test - Some bad pairs found.\n");
        bool good_pair = false;
        bool far_fault = false;
        bool listed = false;
        for (uint32_t pair = 0; pair < 4; ++pair) {
            // The same two state bits as in FillFromWords: 1 short, 2 open, 3 test error.
            const uint32_t s = (words[pair] >> 13) & 3;
            if (s == 0) {
                good_pair = true;
                continue;
            }
            // The heading takes 38 of the 79 usable characters and a line for a shorted pair 27.
            // The second such line is therefore already cut by Append, and later text is dropped.
            if (!listed) Append(message, "TDR Test located problems on pair(s):\n");
            listed = true;
            char line[55];
            std::snprintf(line, sizeof(line), "   Pair %d - %s [0x%04X]\n", static_cast<int>(pair),
                          s == 1 ? "Short" : s == 2 ? "Open" : "Internal TDR Test Error", words[pair]);
            Append(message, line);
            // Faults on pair 0 or 1 alone are listed but do not fail the test; one on pair 2 or 3
            // does.
            if (pair >= 2) far_fault = true;
        }
        if (far_fault || !good_pair) {
            Append(message, "Connection test failed to locate valid CAT-5 cable.\n");
            VekMaskedDebugPrint(kMaskTest, "Connection test failed to locate valid CAT-5 cable.\n");
            return CableNotFound();
        }
    }
    // The stop flag is looked at once, after the engine has run, so a request does not shorten the
    // measurement. A cable that failed above has already returned its own code.
    if (stop != nullptr && *stop == 1) {
        Append(message, "Connection test cancelled by user.\n");
        VekMaskedDebugPrint(kMaskTest, "TDR test cancelled by user.\n");
        return OperatorTermination();
    }
    return VEK_SUCCESS;
}

VEK_STATUS _DaktFETdrTest(DAKT_ADAPTER_NODE* node, char* message, DAKT_STOP*) {
    if (node == nullptr) return 1;
    DAKT_CABLE_QUALITY record;
    std::memset(&record, 0, sizeof(record));
    uint32_t quality = 0;
    // Calls the quality routine directly, so the outcome does not depend on what slot 45 holds.
    const VEK_STATUS status = _DaktFEGetCableQuality(node, &quality, &record);
    if (status == VEK_SUCCESS && record.FaultType == kNoFault) return VEK_SUCCESS;
    if (message != nullptr) {
        // The message is written on failure only; a passing test leaves the caller's buffer as it
        // was. The longest text has 50 characters and fits the 80 bytes.
        message[0] = '\0';
        Append(message, "TDR Test located problem: ");
        Append(message, status != VEK_SUCCESS       ? "Internal TDR Test Error\n"
                        : record.FaultType == kShort ? "Short\n"
                        : record.FaultType == kOpen  ? "Open\n"
                                                     : "Internal TDR Test Error\n");
    }
    // A failed measurement and a faulty cable share this code; the message tells them apart.
    return CableFailure();
}

}  // extern "C"
