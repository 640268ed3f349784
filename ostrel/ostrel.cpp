// The IO-mode utility: lists the supported adapters and switches the IO-mode
// bit of their NVM, rewriting the checksum. It always exits with status 0.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "dakt.h"
#include "ostrel.h"
#include "tum.h"
#include "vek_branding.h"
#include "vek_settings.h"
#include "vek_device.h"
#include "vek_families.h"
#include "vek_flash.h"
#include "vek_os.h"

namespace {

constexpr const char* kTitle = "Ostrel Project Network Adapter IO Mode Switch";

constexpr uint32_t kActionEnable = 0;
constexpr uint32_t kActionDisable = 1;
constexpr uint32_t kActionNone = 2;

constexpr uint32_t kResultEnabled = 0;
constexpr uint32_t kResultDisabled = 1;
constexpr uint32_t kResultNotSupported = 2;
constexpr uint32_t kResultError = 3;
constexpr uint32_t kResultInconsistent = 4;
// The change went into the NVM copy, but the flash banks the adapter loads at
// its next power-up could not be read to check it (see ChangeAdapterIoMode).
constexpr uint32_t kResultEnabledUnchecked = 5;
constexpr uint32_t kResultDisabledUnchecked = 6;

// The terminating signals held from an adapter's first NVM write until its
// result line is out (see ChangeAdapterIoMode).
VEK_SIGNAL_HOLD g_signal_hold = {};
// Whether the change stopped trying, and the time it had spent by then.
bool g_gave_up = false;
uint32_t g_gave_up_after_ms = 0;
// Whether the adapter refused the IO word's write, so that nothing changed.
bool g_write_refused = false;

// NVM access only, for a listing and a change alike. Never with
// VEK_INIT_NVM_CHANGE: the detections it allows write trial patterns at the
// open, and the validations it allows fix old images and commit them (the
// Q313/Q314 flash's word 0x23), before the change's snapshot and outside
// its held signals; a listing must write nothing at all. The IO word and its
// checksum lie within the size the set-up reads anyway.
constexpr uint32_t kNvmAccessFlags = 0x20000000u;

// Every run holds this lock (in VEK_RUN_LOCK_DIRECTORY) while it reaches the
// adapters, so that no run sees another's half-finished change, and no
// listing's reads meet a change in progress: the device's semaphores guard
// single accesses, not the read-modify-write-checksum of a whole run. A run
// that holds it for longer than kRunLockWaitMs (stopped, or hung) makes the
// next one give up rather than wait for ever.
constexpr const char* kRunLockName = "run.lock";
constexpr uint32_t kRunLockWaitMs = 30000;
constexpr uint32_t kRunLockPollMs = 100;

// The words a change may touch: the IO word, the checksum words of up to four
// port sections (the last ends at 0x13F), and the fix-ups a checksum update
// makes on the way.
constexpr uint32_t kSnapshotWords = 0x140;
// A failed change gets at most this long in all, from its first write to
// its line: the attempts (the first update's own polls among them: a Q502
// polls its commit up to 99.995 s, a revision-0 part three times), the
// pauses between them and the restore. Another attempt starts only while it
// would still fit, judged by the longest one so far, so a commit that never
// finishes is tried once; and inside an attempt the adapter's waits end at
// the change's wait deadline (VekSetWaitDeadline), which leaves
// kLineReserveMs of the budget for finding out what the NVM holds after the
// last attempt and saying so.
constexpr uint32_t kChangeBudgetMs = 120000;
constexpr uint32_t kLineReserveMs = 5000;
constexpr uint32_t kAttemptsBudgetMs = kChangeBudgetMs - kLineReserveMs;
// Of that, a part still busy with a slow write gets pauses of at most this
// much in all to finish: from 100 ms, doubling up to a second.
constexpr uint32_t kBusyPausesMs = 5000;
constexpr uint32_t kFirstPauseMs = 100;
constexpr uint32_t kLongestPauseMs = 1000;

// A console status as the parser reports it: severity 3, the console's component.
constexpr VEK_STATUS ConsoleCode(uint32_t code) { return VekComposeStatus(3, VEK_COMPONENT_CONSOLE, code); }
constexpr VEK_STATUS kAqApiVersionNotSupported = VekComposeStatus(3, VEK_COMPONENT_ADAPTER, 0x0A05);

const char* const kNewerNvmStopped =
    "The application for the device stopped because the NVM image is newer than expected.\n"
    "You must install the most recent version of the network software.\n";
const char* const kNewerNvmDetected =
    "The application for the device detected a newer version of the NVM image than expected.\n"
    "Please install the most recent version of the network software.\n";
const char* const kOlderNvmDetected =
    "The application for the device detected an older version of the NVM image than expected.\n"
    "Please update the NVM image.\n";

}  // namespace

// Every option once, in the parser's row order: its name, parser type and
// conflict group, its usage text and the place of its line in the usage.
#define OSTREL_OPTIONS(X)                                            \
    X("ALL", TUM_OPTION_FLAG, 2, "Modify all adapters", 1)           \
    X("E", TUM_OPTION_FLAG, 1, "Enable IO mode", 2)                  \
    X("D", TUM_OPTION_FLAG, 1, "Disable IO mode", 3)                 \
    X("NIC", TUM_OPTION_NUMBER, 2, "Adapter to modify", 0)
#define OSTREL_PARSER_ROW(name, type, conflicts, usage, line) {name, type, 0, 0, 0, conflicts, 0, nullptr, 0},
#define OSTREL_PARSER_END {"END", TUM_OPTION_END, 0, 0, 0, 0, 0, nullptr, 0}

extern "C" {

TUM_COMMAND_OPTION_TABLE Global_CommandOption[] = {OSTREL_OPTIONS(OSTREL_PARSER_ROW) OSTREL_PARSER_END};

}  // extern "C"

namespace {

// The table as it starts; parsing marks rows present and stores values in it.
const TUM_COMMAND_OPTION_TABLE kPristineCommandOption[] = {OSTREL_OPTIONS(OSTREL_PARSER_ROW) OSTREL_PARSER_END};
static_assert(sizeof(kPristineCommandOption) == sizeof(Global_CommandOption));

struct OptionUsage {
    const char* name;
    uint32_t type;
    const char* text;
    uint32_t line;
};
#define OSTREL_USAGE_ROW(name, type, conflicts, usage, line) {name, type, usage, line},
constexpr OptionUsage kOptionUsage[] = {OSTREL_OPTIONS(OSTREL_USAGE_ROW)};
#undef OSTREL_USAGE_ROW
#undef OSTREL_PARSER_END
#undef OSTREL_PARSER_ROW
#undef OSTREL_OPTIONS

}  // namespace

extern "C" {

void PrintUsage() {
    std::printf("Usage:\n");
    std::printf("    Run with no arguments to list adapters and usage.\n");
    for (uint32_t line = 0; line < std::size(kOptionUsage); ++line) {
        for (const OptionUsage& option : kOptionUsage) {
            if (option.line != line) continue;
            // A number option shows its value: /NIC=X.
            char form[16];
            std::snprintf(form, sizeof(form), "/%s%s", option.name, option.type == TUM_OPTION_NUMBER ? "=X" : "");
            std::printf("    %-8s%s\n", form, option.text);
        }
    }
}

}  // extern "C"

namespace {

// How a checksum update reaches the sections its pointer words name: not
// at all (the IO word then never steers it), refusing a section that runs
// past the NVM (its reads fail), or leaving such a section out.
enum class SectionRule { kNone, kRefuseOutside, kSkipOutside };

// Where a MAC type keeps IO mode, how much NVM its checksum update rewrites
// (a part with less refuses the update), and how the update reads sections.
struct IoModeLayout {
    bool pointer_word;  // NVM word 6 points at a block; IO mode is its word 7
    uint32_t word;
    uint16_t mask;
    uint32_t update_words;
    SectionRule sections;
};

// The layout for a MAC type; false when IO mode is not supported.
bool IoModeWordFor(VEK_MAC_TYPE mac_type, IoModeLayout* layout) {
    switch (mac_type) {
    case VEK_MAC_HAPT_Q311: case VEK_MAC_HAPT_Q313: case VEK_MAC_HAPT_Q314: case VEK_MAC_HAPT_Q315:
        *layout = {false, 0x1A, 0x0200, 0x40, SectionRule::kNone};
        return true;
    case VEK_MAC_HAPT_Q316: case VEK_MAC_HAPT_Q401:
        *layout = {false, 0x19, 0x4000, 0x40, SectionRule::kNone};
        return true;
    // Their update always leaves the four port sections, the last ending at 0x13F.
    case VEK_MAC_HAPT_Q320: case VEK_MAC_HAPT_Q410: case VEK_MAC_HAPT_Q411:
        *layout = {false, 0x19, 0x4000, 0x140, SectionRule::kNone};
        return true;
    // The Q351 and Q352 sum every section pointers 0x03-0x0E name; the Q502
    // skips pointers 0x04 and 0x05 and any section the NVM does not hold whole.
    case VEK_MAC_VARN_Q351: case VEK_MAC_VARN_Q352:
        *layout = {true, 0, 0x1000, 0x40, SectionRule::kRefuseOutside};
        return true;
    case VEK_MAC_VARN_Q502:
        *layout = {true, 0, 0x1000, 0x40, SectionRule::kSkipOutside};
        return true;
    default:
        return false;
    }
}

// The admin-queue API version a 40-gigabit adapter reported: which note, if any, it earns.
enum class NvmNote { None, Older, Newer };

NvmNote NvmVersionNote(DAKT_ADAPTER_NODE* node) {
    VEK_ADAPTER_HANDLE handle = DaktGetAdapterHandle(node);
    if (handle == nullptr || !VekIsDeviceSupportedByModule(DaktGetAdapterLocation(node), 5)) return NvmNote::None;
    uint16_t major = 0, minor = 0;
    if (!_VekToskGetAqApiVersion(handle, &major, &minor)) return NvmNote::None;
    if (major == 0) return NvmNote::Older;
    if (minor > 9) return NvmNote::Newer;
    if (minor == 9) return NvmNote::None;
    if (major == 1 && minor <= 3) return NvmNote::Older;
    return NvmNote::None;
}

// The image before a change: its first words and whether its checksum was right.
struct NvmSnapshot {
    uint16_t words[kSnapshotWords];
    uint32_t count;
    bool checksum_valid;
};

// The family's own check, where it has one; a family without one cannot tell.
bool ChecksumHolds(VEK_ADAPTER_HANDLE handle) {
    const VEK_STATUS status = VekValidateEepromChecksum(handle);
    return status == VEK_SUCCESS || status == VEK_NOT_IMPLEMENTED;
}

// Whether the checksum update, run over the image with the IO word at
// `value`, would succeed and leave `value` in place: the checks it makes,
// made before anything is written. Only the 10-gigabit layouts can put the
// IO word where the update looks: word 6 may make it a pointer word (its new
// value naming a section past the NVM, which the Q351/Q352 refuse), the
// length word of a section, or the checksum word 0x3F itself (which the
// update overwrites with the sum of words 0x00-0x3E and the sections). Any
// word that cannot be read now would fail the update too.
bool UpdateWouldTake(VEK_ADAPTER_HANDLE handle, SectionRule sections, uint32_t io_word, uint16_t value) {
    if (sections == SectionRule::kNone) return true;
    constexpr uint32_t kChecksumWord = 0x3F;
    constexpr uint32_t kFirstPointer = 0x03, kLastPointer = 0x0E;
    constexpr uint16_t kSum = 0xBABA;
    auto read = [&](uint32_t index, uint16_t* word) {
        if (index == io_word) {
            *word = value;
            return true;
        }
        return VekReadEeprom16(handle, index, word) == VEK_SUCCESS;
    };
    uint32_t size = 0;
    if (VekGetEepromSize(handle, &size) != VEK_SUCCESS || size == 0 || size > 0x10000) size = 0x10000;
    uint16_t sum = 0;
    for (uint32_t i = 0; i < kChecksumWord; ++i) {
        uint16_t word = 0;
        if (!read(i, &word)) return false;
        sum = static_cast<uint16_t>(sum + word);
    }
    const bool skip_outside = sections == SectionRule::kSkipOutside;
    for (uint32_t pointer_word = kFirstPointer; pointer_word <= kLastPointer; ++pointer_word) {
        if (skip_outside && (pointer_word == 0x04 || pointer_word == 0x05)) continue;
        uint16_t pointer = 0, length = 0;
        if (!read(pointer_word, &pointer)) return false;
        if (pointer == 0 || pointer == 0xFFFF || (skip_outside && pointer >= size)) continue;
        if (pointer >= size || !read(pointer, &length)) return false;
        if (length == 0 || length == 0xFFFF || (skip_outside && uint32_t{pointer} + length >= size)) continue;
        if (uint32_t{pointer} + length >= size) return false;
        for (uint32_t i = pointer + 1u; i <= uint32_t{pointer} + length; ++i) {
            uint16_t word = 0;
            if (!read(i, &word)) return false;
            sum = static_cast<uint16_t>(sum + word);
        }
    }
    const uint16_t checksum = static_cast<uint16_t>(kSum - sum);
    return io_word != kChecksumWord || checksum == value;
}

// The family's validation comes first, and only reads: the fix some families'
// validations make to old images runs only for an open that consents to NVM
// changes, which the utility's opens never do (kNvmAccessFlags).
void TakeSnapshot(VEK_ADAPTER_HANDLE handle, NvmSnapshot* snapshot) {
    snapshot->checksum_valid = VekValidateEepromChecksum(handle) == VEK_SUCCESS;
    snapshot->count = 0;
    while (snapshot->count < kSnapshotWords &&
           VekReadEeprom16(handle, snapshot->count, &snapshot->words[snapshot->count]) == VEK_SUCCESS) {
        ++snapshot->count;
    }
}

// A change took when the word holds its new value under a right checksum.
bool ChangeTook(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t value) {
    uint16_t now = 0;
    return VekReadEeprom16(handle, word, &now) == VEK_SUCCESS && now == value && ChecksumHolds(handle);
}

enum class Outcome { kNew, kOld, kInconsistent };

// The time a change has taken, on the clock the library keeps (the device's
// time), and whether another attempt still fits in kAttemptsBudgetMs. From
// its start the adapter's waits end at the same bound: the wait deadline of
// the change's handle, which its release drops with the handle.
class ChangeBudget {
public:
    explicit ChangeBudget(VEK_ADAPTER_HANDLE handle)
        : per_ms_(std::max<uint64_t>(VekGetTimeStampsPerMillisecond(), 1)), start_(VekGetTimeStamp()) {
        Bind(handle);
    }

    // Puts the deadline on a handle the change opened again.
    void Bind(VEK_ADAPTER_HANDLE handle) const {
        if (handle != nullptr) (void)VekSetWaitDeadline(handle, start_ + kAttemptsBudgetMs * per_ms_);
    }

    uint64_t ElapsedMs() const { return (VekGetTimeStamp() - start_) / per_ms_; }

    // Runs one attempt, keeping how long the longest took.
    template <typename Step>
    bool Attempt(Step step) {
        const uint64_t before = VekGetTimeStamp();
        const bool done = step();
        longest_ms_ = std::max(longest_ms_, (VekGetTimeStamp() - before) / per_ms_);
        return done;
    }

    // Tries `step` at once and then after pauses (from kFirstPauseMs,
    // doubling up to kLongestPauseMs, kBusyPausesMs in all) until it
    // succeeds, or until the next pause and attempt would not fit in the
    // budget; then it has run out.
    template <typename Step>
    bool Retry(Step step) {
        uint32_t pause = 0;
        for (;;) {
            if (paused_ms_ + pause > kBusyPausesMs || ElapsedMs() + pause + longest_ms_ > kAttemptsBudgetMs) {
                ran_out_ = true;
                return false;
            }
            if (pause != 0) VekDelayMilliseconds(pause);
            paused_ms_ += pause;
            if (Attempt(step)) return true;
            pause = pause == 0 ? kFirstPauseMs : std::min(2 * pause, kLongestPauseMs);
        }
    }

    bool RanOut() const { return ran_out_; }

private:
    uint64_t per_ms_;
    uint64_t start_;
    uint64_t longest_ms_ = 0;
    uint32_t paused_ms_ = 0;
    bool ran_out_ = false;
};

// Whether every word of the snapshot, and the IO word, reads as it was.
bool OldImageReads(VEK_ADAPTER_HANDLE handle, const NvmSnapshot& snapshot, uint32_t io_word, uint16_t old_value) {
    auto reads = [&](uint32_t index, uint16_t old_word) {
        uint16_t word = static_cast<uint16_t>(~old_word);
        return VekReadEeprom16(handle, index, &word) == VEK_SUCCESS && word == old_word;
    };
    for (uint32_t i = 0; i < snapshot.count; ++i) {
        if (!reads(i, snapshot.words[i])) return false;
    }
    return io_word < snapshot.count || reads(io_word, old_value);
}

// Puts the old image back where no checksum update can have written: the
// IO word's write failed, or the update refused before writing (an NVM too
// small for its layout, which it would refuse for ever). Only the words that
// now differ from the snapshot are written, the IO word at most; a shadow
// copy needs no commit, as nothing was committed.
Outcome PutBackOldImage(VEK_ADAPTER_HANDLE handle, const NvmSnapshot& snapshot, uint32_t io_word, uint16_t old_value,
                        ChangeBudget* budget) {
    auto put_back = [&](uint32_t index, uint16_t old_word) {
        uint16_t word = static_cast<uint16_t>(~old_word);
        if (VekReadEeprom16(handle, index, &word) != VEK_SUCCESS) return false;
        return word == old_word || VekWriteEeprom16(handle, index, old_word) == VEK_SUCCESS;
    };
    const bool back = budget->Retry([&] {
        for (uint32_t i = 0; i < snapshot.count; ++i) {
            if (!put_back(i, snapshot.words[i])) return false;
        }
        return (io_word < snapshot.count || put_back(io_word, old_value)) &&
               OldImageReads(handle, snapshot, io_word, old_value);
    });
    return back ? Outcome::kOld : Outcome::kInconsistent;
}

// Completes a change whose checksum update failed after it may have written.
// Behind a shadow copy the words read back are the copy's, and a failed
// update may have committed part of the change: only an update that
// succeeds makes the NVM hold what is read. It can always commit the new
// image (a wrong old checksum it could not commit back), so the new IO word
// is put in place where it reads otherwise (a lost copy is reloaded from
// the flash) and the update runs until it succeeds and the word reads new
// under a right checksum.
// `handle` is the change's handle as it stands at each attempt: a read-back
// that must read the flash alone (see BankReader) opens it again.
template <typename Took>
Outcome CommitNewImage(const VEK_ADAPTER_HANDLE& handle, uint32_t io_word, uint16_t new_value, Took took,
                       ChangeBudget* budget) {
    const bool committed = budget->Retry([&] {
        uint16_t now = static_cast<uint16_t>(~new_value);
        if (VekReadEeprom16(handle, io_word, &now) != VEK_SUCCESS) return false;
        if (now != new_value && VekWriteEeprom16(handle, io_word, new_value) != VEK_SUCCESS) return false;
        return VekUpdateEepromChecksum(handle) == VEK_SUCCESS && took();
    });
    // No update succeeded: whatever the part reads, nothing vouches for
    // what its NVM holds (a failed commit may have left part of either).
    return committed ? Outcome::kNew : Outcome::kInconsistent;
}

// Whether a word other than the IO word reads otherwise than in the
// snapshot (or cannot be read): what a checksum update that failed wrote.
bool UpdateWrote(VEK_ADAPTER_HANDLE handle, const NvmSnapshot& snapshot, uint32_t io_word) {
    for (uint32_t i = 0; i < snapshot.count; ++i) {
        uint16_t word = static_cast<uint16_t>(~snapshot.words[i]);
        if (i != io_word && (VekReadEeprom16(handle, i, &word) != VEK_SUCCESS || word != snapshot.words[i])) return true;
    }
    return false;
}

// The parts whose NVM reads reach a copy in front of the NVM, which only a
// commit (part of the checksum update) writes to it: the Q401's and the
// Q502's shadow RAM, and the Q313/Q314 whose NVM is in flash (the gigabit
// family's EEPROM type 2).
bool BehindShadowCopy(VEK_ADAPTER_HANDLE handle) {
    constexpr uint32_t kGigabitFlashNvm = 2;
    const VEK_MAC_TYPE mac_type = VekGetMacType(handle);
    if (mac_type == VEK_MAC_HAPT_Q401 || mac_type == VEK_MAC_VARN_Q502) return true;
    const VEK_EEPROM_INFO* info = VekGetEepromInfoStructure(handle);
    return (mac_type == VEK_MAC_HAPT_Q313 || mac_type == VEK_MAC_HAPT_Q314) && info != nullptr &&
           info->Type == kGigabitFlashNvm;
}

// What the NVM behind a copy holds after a change that no update finished,
// as far as the part lets it be seen without a write. The copy shows what
// was written to it, not what the NVM keeps, so the NVM's own bank is read
// from the flash where the part offers that: the old image word for word
// first, then the copy's words with the new IO word under a checksum the
// family validates. Anything else, or an NVM the part does not let be read, is the
// inconsistent answer.
Outcome NvmBehindCopy(VEK_ADAPTER_HANDLE handle, const NvmSnapshot& snapshot, uint32_t io_word, uint16_t old_value,
                      uint16_t new_value) {
    // The snapshot's words and the IO word (a 10-gigabit one may lie beyond them).
    const uint32_t count = std::max(snapshot.count, io_word + 1);
    std::vector<uint8_t> bytes(2 * static_cast<size_t>(count));
    if (snapshot.count != 0 &&
        VekReadFlashModule(handle, VEK_FLASH_MODULE_SHADOW_RAM, 0, bytes.data(), static_cast<uint32_t>(bytes.size())) ==
            VEK_SUCCESS) {
        auto nvm_word = [&](uint32_t i) { return static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8); };
        bool old = nvm_word(io_word) == old_value, copy = nvm_word(io_word) == new_value;
        for (uint32_t i = 0; i < count && (old || copy); ++i) {
            if (i < snapshot.count) old = old && nvm_word(i) == snapshot.words[i];
            uint16_t word = static_cast<uint16_t>(~nvm_word(i));
            copy = copy && VekReadEeprom16(handle, i, &word) == VEK_SUCCESS && word == nvm_word(i);
        }
        // The image found first: a change that never finished says so over
        // it, a change to the value already held among them.
        if (old) return Outcome::kOld;
        if (copy && VekValidateEepromChecksum(handle) == VEK_SUCCESS) return Outcome::kNew;
    }
    return Outcome::kInconsistent;
}

// Whether the NVM behind the copy lies in two banks of a flash the utility
// may open without a write: the Q401's, and a Q313/Q314's whose NVM is in
// flash. Opening a Q313/Q314 flash identifies the chip; where the flash is
// shared and protected (EECD bit 25 clear) that runs the family's checksum
// validation, whose fix of old images (word 0x23) writes only with the
// consent to NVM changes that no open of the utility gives.
bool NvmInFlashBanks(VEK_ADAPTER_HANDLE handle) {
    const VEK_MAC_TYPE mac_type = VekGetMacType(handle);
    if (mac_type == VEK_MAC_HAPT_Q401) return true;
    return (mac_type == VEK_MAC_HAPT_Q313 || mac_type == VEK_MAC_HAPT_Q314) && BehindShadowCopy(handle);
}

// What the bank a power-up loads holds, against the image before the change
// and the one the change wrote.
struct LoadedBank {
    bool read = false;     // the flash answered: the marks and, where one is set, its bank
    bool old = false;      // the image before the change, word for word
    bool written = false;  // the copy's words, what the last commit wrote
};

// The copy's words a bank is compared with, read through the change's own
// handle: the snapshot's and the IO word, each with whether it could be read.
struct CopyWords {
    std::vector<uint16_t> words;
    std::vector<bool> readable;
};

CopyWords ReadCopy(VEK_ADAPTER_HANDLE copy, uint32_t count) {
    CopyWords copied{std::vector<uint16_t>(count), std::vector<bool>(count)};
    for (uint32_t i = 0; i < count; ++i) copied.readable[i] = VekReadEeprom16(copy, i, &copied.words[i]) == VEK_SUCCESS;
    return copied;
}

// The Q401, and the Q313/Q314 whose NVM is in flash, keep the NVM in two
// 4 KB banks at the start of the flash: a power-up loads the copy from
// the bank whose word 0x12 has bits 15:14 at 01, bank 0 looked at first, and
// a commit writes the other bank and then takes the mark off the one the
// part ran from. The flash is read through `flash` (see BankReader), the
// copy's words were read before through the change's own handle. The
// marked bank is the old image where it holds the snapshot's words and the
// old IO word; it is the image written where it holds the copy's words (what
// the commit meant to write, the new IO word among them) under a checksum
// word that makes words 0x00-0x3F sum to 0xBABA. A change to the value the
// IO word already holds writes the old image again: the bank is then both.
// A flash that answers with no marked bank is read and neither; a flash
// that cannot be read is not read.
LoadedBank MarkedBank(VEK_ADAPTER_HANDLE flash, const CopyWords& copy, const NvmSnapshot& snapshot, uint32_t io_word,
                      uint16_t old_value, uint16_t new_value) {
    constexpr uint32_t kBankBytes = 0x1000;
    constexpr uint32_t kMarkWord = 0x12, kChecksumWord = 0x3F;
    constexpr uint16_t kMarkBits = 0xC000, kMarkValid = 0x4000, kSum = 0xBABA;
    const uint32_t count = static_cast<uint32_t>(copy.words.size());
    if (flash == nullptr || snapshot.count == 0 || count > kBankBytes / 2 || count <= kChecksumWord) return {};
    auto marked = [&](uint32_t bank, bool* valid) {
        uint16_t mark = 0;
        if (VekReadFlash16(flash, bank + 2 * kMarkWord, &mark) != VEK_SUCCESS) return false;
        *valid = (mark & kMarkBits) == kMarkValid;
        return true;
    };
    bool bank0 = false, bank1 = false;
    if (!marked(0, &bank0) || (!bank0 && !marked(kBankBytes, &bank1))) return {};
    if (!bank0 && !bank1) return {true};
    const uint32_t bank = bank0 ? 0 : kBankBytes;
    bool old = true, written = true;
    uint16_t sum = 0;
    for (uint32_t i = 0; i < count && (old || written); ++i) {
        uint16_t word = 0;
        if (VekReadFlash16(flash, bank + 2 * i, &word) != VEK_SUCCESS) return {};
        if (i <= kChecksumWord) sum = static_cast<uint16_t>(sum + word);
        const uint16_t old_word = i == io_word ? old_value : i < snapshot.count ? snapshot.words[i] : word;
        old = old && word == old_word;
        written = written && (i == io_word ? word == new_value : copy.readable[i] && word == copy.words[i]);
    }
    // A loop that stopped early left both out, whatever the partial sum.
    return {true, old, written && sum == kSum};
}

// The flash of a part whose NVM lies in flash banks, opened to read the
// banks back and used for nothing else. The change writes through its own
// handle, opened for the NVM alone as every change is: an open with flash
// access identifies the chip (or, for a Q313/Q314 flash shared with the
// platform, leaves a chip record without a chip in it), and a checksum
// update run on such an open writes what that record says (the Q314's
// opcode words 0x11 and 0x12) where the change's own open writes no such
// word. This open writes no NVM word and no flash byte: the Q401 identifies
// its chip by reading it; a Q313/Q314 chip that does not answer is
// identified from what its registers and NVM configure (see
// NvmInFlashBanks).
//
// It is opened beside the change's handle where the platform allows two
// opens of one function. Where it does not (with the kernel module, a
// function whose base driver is bound grants its memory regions to one
// open at a time) the banks are read alone: the change's handle is
// released, the flash opened, read and released, and the change's handle
// opened again (an open for the NVM writes nothing, and the copy and a
// commit under way are the part's, not the handle's). The change's wait
// deadline goes onto the new handle.
class BankReader {
public:
    BankReader(DAKT_ADAPTER_NODE* node, VEK_ADAPTER_HANDLE* change) : node_(node), change_(change) {}
    BankReader(const BankReader&) = delete;
    BankReader& operator=(const BankReader&) = delete;
    ~BankReader() {
        if (beside_ != nullptr) (void)VekReleaseAdapter(beside_);
    }

    void SetBudget(const ChangeBudget* budget) { budget_ = budget; }

    // Opens the flash beside the change's handle, where the platform allows
    // it; Read reads alone where it does not.
    void OpenBeside() {
        if (beside_ == nullptr) (void)OpenFlash(&beside_);
    }

    // What the bank a power-up loads holds now (see MarkedBank).
    LoadedBank Read(const NvmSnapshot& snapshot, uint32_t io_word, uint16_t old_value, uint16_t new_value) {
        const CopyWords copy = ReadCopy(*change_, std::max(snapshot.count, io_word + 1));
        if (beside_ != nullptr) return MarkedBank(beside_, copy, snapshot, io_word, old_value, new_value);
        (void)DaktReleaseAdapter(node_);
        VEK_ADAPTER_HANDLE flash = nullptr;
        LoadedBank loaded;
        if (OpenFlash(&flash)) {
            loaded = MarkedBank(flash, copy, snapshot, io_word, old_value, new_value);
            (void)VekReleaseAdapter(flash);
        }
        const bool reopened = DaktInitializeAdapter(kNvmAccessFlags, node_) == VEK_SUCCESS;
        *change_ = reopened ? DaktGetAdapterHandle(node_) : nullptr;
        if (budget_ != nullptr) budget_->Bind(*change_);
        return loaded;
    }

private:
    bool OpenFlash(VEK_ADAPTER_HANDLE* out) const {
        constexpr uint32_t kFlashAccess = 0x40000000u;
        VEK_ADAPTER_HANDLE handle = nullptr;
        const VEK_STATUS status =
            VekInitializeAdapter(*DaktGetAdapterLocation(node_), nullptr, &handle, kNvmAccessFlags | kFlashAccess);
        if (status == VEK_SUCCESS) {
            *out = handle;
            return true;
        }
        // A failed open may leave its structure entered under the handle.
        if (handle != nullptr) (void)VekReleaseAdapter(handle);
        return false;
    }

    DAKT_ADAPTER_NODE* node_;
    VEK_ADAPTER_HANDLE* change_;
    const ChangeBudget* budget_ = nullptr;
    VEK_ADAPTER_HANDLE beside_ = nullptr;
};

// What a change that could establish neither image reads back at the end:
// the old image word for word, the new one (the IO word new under a
// checksum the family validates: a family that cannot validate cannot vouch
// for it), or neither (or nothing readable).
Outcome ReadBack(VEK_ADAPTER_HANDLE handle, const NvmSnapshot& snapshot, uint32_t io_word, uint16_t old_value,
                 uint16_t new_value) {
    // The image found first: a change to the value already held that never
    // finished reads as both, and says what every failed change says.
    if (OldImageReads(handle, snapshot, io_word, old_value)) return Outcome::kOld;
    uint16_t now = static_cast<uint16_t>(~new_value);
    if (VekReadEeprom16(handle, io_word, &now) == VEK_SUCCESS && now == new_value &&
        VekValidateEepromChecksum(handle) == VEK_SUCCESS) {
        return Outcome::kNew;
    }
    return Outcome::kInconsistent;
}

// Takes the run lock, waiting a bounded time for a run that holds it and
// saying which process that is. A refusal says what was wrong with which
// path (its kind, owner, mode or link, or who held it).
bool TakeRunLock(int32_t* descriptor) {
    uint32_t holder = 0;
    VEK_STATUS status = _VekOsSpecLockRunFile(kRunLockName, descriptor, &holder);
    uint32_t waited = 0;
    for (; status == VEK_RESOURCE_UNAVAILABLE && waited < kRunLockWaitMs; waited += kRunLockPollMs) {
        if (waited == 0) {
            if (holder != 0) std::printf("Waiting for another run (process %u) to finish.\n", holder);
            else std::printf("Waiting for another run to finish.\n");
            std::fflush(stdout);
        }
        _VekOsSpecSleepMilliseconds(kRunLockPollMs);
        status = _VekOsSpecLockRunFile(kRunLockName, descriptor, &holder);
    }
    if (status == VEK_SUCCESS) return true;
    char problem[200] = "";
    _VekOsSpecRunLockProblem(problem, sizeof(problem));
    if (status == VEK_RESOURCE_UNAVAILABLE) {
        std::printf("Error: %s for %u s.\n", problem, waited / 1000);
    } else {
        std::printf("Error: %s.\n", problem);
    }
    return false;
}

BOOLEAN IsAdapterOverheated(VEK_ADAPTER_HANDLE handle) {
    uint8_t overheated = 0;
    VekCheckOverheating(handle, &overheated);
    return overheated != 0 ? TRUE : FALSE;
}

}  // namespace

extern "C" {

// The IO word of an adapter whose IO mode a change can switch; nullptr where
// it has none, or where its change would be refused by what reads already
// tell: the word (or the block pointing at it) cannot be read, lies outside
// the NVM, or the NVM is too small for what the checksum update rewrites.
// A change is refused before anything is written, and the listing shows
// such a part as one without IO mode, as the change answers.
IO_MODE_RECORD* GetIoModeRecord(DAKT_ADAPTER_NODE* node) {
    VEK_ADAPTER_HANDLE handle = DaktGetAdapterHandle(node);
    IoModeLayout layout = {};
    if (!IoModeWordFor(VekGetMacType(handle), &layout)) return nullptr;
    uint32_t size = 0;
    const bool size_known = VekGetEepromSize(handle, &size) == VEK_SUCCESS && size != 0;
    if (size_known && size < layout.update_words) return nullptr;
    uint32_t word = layout.word;
    if (layout.pointer_word) {
        uint16_t block = 0;
        // A blank image's pointer (0xFFFF, or 0) points at no block.
        if (VekReadEeprom16(handle, 6, &block) != VEK_SUCCESS || block == 0 || block == 0xFFFF) return nullptr;
        word = static_cast<uint32_t>(block) + 7;
    }
    uint16_t value = 0;
    if ((size_known && word >= size) || VekReadEeprom16(handle, word, &value) != VEK_SUCCESS) return nullptr;
    auto* record = static_cast<IO_MODE_RECORD*>(VEK_ALLOCATE(sizeof(IO_MODE_RECORD)));
    if (record == nullptr) return nullptr;
    record->Word = word;
    record->Mask = layout.mask;
    record->Enabled = (value & layout.mask) != 0 ? TRUE : FALSE;
    return record;
}

uint32_t ChangeAdapterIoMode(DAKT_ADAPTER_NODE* node, uint32_t action, BOOLEAN* overheated) {
    *overheated = FALSE;
    VEK_STATUS status = DaktInitializeAdapter(kNvmAccessFlags, node);
    if (status == kAqApiVersionNotSupported) {
        std::printf("%s", kNewerNvmStopped);
        DaktReleaseAdapter(node);
        return kResultNotSupported;
    }
    VEK_ADAPTER_HANDLE handle = DaktGetAdapterHandle(node);
    if (status == VEK_SUCCESS) {
        NvmNote note = NvmVersionNote(node);
        if (note == NvmNote::Older) std::printf("%s", kOlderNvmDetected);
        else if (note == NvmNote::Newer) std::printf("%s", kNewerNvmDetected);
    }

    uint32_t result = kResultNotSupported;
    IO_MODE_RECORD* record = GetIoModeRecord(node);
    if (record != nullptr) {
        uint16_t old_value = 0;
        if (VekReadEeprom16(handle, record->Word, &old_value) == VEK_SUCCESS) {
            if (action == kActionNone) {
                result = kResultError;
            } else {
                uint16_t value = action == kActionEnable ? static_cast<uint16_t>(old_value | record->Mask)
                                                         : static_cast<uint16_t>(old_value & ~record->Mask);
                IoModeLayout layout = {};
                (void)IoModeWordFor(VekGetMacType(handle), &layout);
                // A change the checksum update would refuse is refused
                // before its first write: nothing to put back, nothing a
                // power loss between two writes could leave half done.
                if (!UpdateWouldTake(handle, layout.sections, record->Word, value)) {
                    VEK_FREE(record);
                    *overheated = IsAdapterOverheated(handle);
                    DaktReleaseAdapter(node);
                    return kResultNotSupported;
                }
                // Where the NVM lies in flash banks, what a commit wrote is
                // read back from the bank a power-up loads: the copy in
                // front of it shows what was written to the copy, not what
                // the flash took. The flash is read through a handle of its
                // own; the change writes through this one.
                BankReader reader(node, &handle);
                const bool flash_banks = NvmInFlashBanks(handle);
                if (flash_banks) reader.OpenBeside();
                // A change either takes whole (the word and every checksum
                // word it needs) or the old image is put back: a failure
                // halfway must not leave an image that fails its checksum.
                // Nor may a signal: from here until the caller has printed
                // this adapter's line, terminating signals wait.
                _VekOsSpecHoldTerminatingSignals(&g_signal_hold);
                NvmSnapshot snapshot;
                TakeSnapshot(handle, &snapshot);
                // A flash whose marked bank reads as the copy does now can
                // tell what a commit took. One that answers with no marked
                // bank has none to tell by (a part whose NVM the simulated
                // machine keeps without a chip): the copy alone judges, as
                // on the other parts. One that cannot be read at all leaves
                // what the part will load unknown: the change is made, and
                // its line says it could not be checked.
                const LoadedBank before =
                    flash_banks ? reader.Read(snapshot, record->Word, old_value, value) : LoadedBank{};
                const bool in_banks = before.old;
                const bool unreadable = flash_banks && !before.read;
                const bool behind_copy = BehindShadowCopy(handle);
                Outcome outcome = Outcome::kNew;
                ChangeBudget budget(handle);
                reader.SetBudget(&budget);
                // A commit counts only when the bank it wrote reads back as
                // the copy it meant to write (which the bank a commit that
                // stopped does not), whether or not that is the old image.
                const auto took = [&] {
                    return ChangeTook(handle, record->Word, value) &&
                           (!in_banks || reader.Read(snapshot, record->Word, old_value, value).written);
                };
                bool written = false;
                VEK_STATUS updated = VEK_EEPROM_WRITE_FAILURE;
                budget.Attempt([&] {
                    written = VekWriteEeprom16(handle, record->Word, value) == VEK_SUCCESS;
                    if (written) updated = VekUpdateEepromChecksum(handle);
                    return updated == VEK_SUCCESS;
                });
                // An update that refused before writing (one that says so,
                // one the family lacks, or one that failed with no word but
                // the IO word changed: its commit comes after its writes)
                // left the NVM as the IO word's write left it.
                const bool refused = updated == VEK_EEPROM_SIZE_INCORRECT || updated == VEK_NOT_IMPLEMENTED ||
                                     (updated != VEK_SUCCESS && !UpdateWrote(handle, snapshot, record->Word));
                if (!written || refused) {
                    outcome = PutBackOldImage(handle, snapshot, record->Word, old_value, &budget);
                } else if (updated != VEK_SUCCESS || !took()) {
                    outcome = CommitNewImage(handle, record->Word, value, took, &budget);
                }
                // Behind a shadow copy what reads back is the copy, not the
                // NVM a failed commit left: the NVM is looked at on its own.
                // A change that never finished says "not supported" over the
                // image it found, the value asked among them (a change to
                // the value already held), as every family's failed change
                // does: the old image comes first.
                if (outcome == Outcome::kInconsistent && flash_banks) {
                    const LoadedBank loaded = reader.Read(snapshot, record->Word, old_value, value);
                    outcome = loaded.old ? Outcome::kOld : loaded.written ? Outcome::kNew : Outcome::kInconsistent;
                } else if (outcome == Outcome::kInconsistent) {
                    outcome = behind_copy ? NvmBehindCopy(handle, snapshot, record->Word, old_value, value)
                                          : ReadBack(handle, snapshot, record->Word, old_value, value);
                }
                g_write_refused = !written && outcome == Outcome::kOld;
                if (budget.RanOut()) {
                    g_gave_up = true;
                    g_gave_up_after_ms = static_cast<uint32_t>(std::min<uint64_t>(budget.ElapsedMs(), UINT32_MAX));
                }
                if (outcome == Outcome::kNew && unreadable) {
                    result = action == kActionEnable ? kResultEnabledUnchecked : kResultDisabledUnchecked;
                } else if (outcome == Outcome::kNew) {
                    result = action == kActionEnable ? kResultEnabled : kResultDisabled;
                } else if (outcome == Outcome::kInconsistent) {
                    result = kResultInconsistent;
                }
            }
        }
        VEK_FREE(record);
    }
    *overheated = IsAdapterOverheated(handle);
    DaktReleaseAdapter(node);
    return result;
}

void PrintAdapterTable(DAKT_ADAPTER_NODE* list) {
    std::printf("NIC B/D/F    Ven-Dev   MAC          IO  Branding string\n");
    std::printf("=== ======== ========= ============ === =======================================\n");
    uint32_t count = DaktGetAdapterCount(list);
    for (uint32_t i = 1; i <= count; ++i) {
        DAKT_ADAPTER_NODE* node = DaktGetAdapterNode(list, i - 1);
        char mac[13] = "------------";
        const char* io = "NA ";
        char branding[50] = {};
        VEK_STATUS status = DaktInitializeAdapter(kNvmAccessFlags, node);
        if (status != VEK_SUCCESS) {
            std::snprintf(branding, sizeof(branding), "%s",
                          status == kAqApiVersionNotSupported ? "Please install newest network software."
                                                              : "Can not initialize");
        } else {
            VEK_ADAPTER_HANDLE handle = DaktGetAdapterHandle(node);
            uint8_t address[6] = {};
            mac[0] = '\0';
            if (VekReadAdapterMacAddress(handle, address) == VEK_SUCCESS) {
                std::snprintf(mac, sizeof(mac), "%02X%02X%02X%02X%02X%02X", address[0], address[1], address[2],
                              address[3], address[4], address[5]);
            }
            uint32_t length = sizeof(branding);
            if (VekGetAdapterBrandingString(handle, branding, &length) != VEK_SUCCESS &&
                std::strlen(branding) >= sizeof(branding)) {
                branding[0] = '\0';
            }
            NvmNote note = NvmVersionNote(node);
            if (note == NvmNote::Newer) std::snprintf(branding, sizeof(branding), "%s", "Please install newest network software.");
            else if (note == NvmNote::Older) std::snprintf(branding, sizeof(branding), "%s", "Please update the NVM image.");
            IO_MODE_RECORD* record = GetIoModeRecord(node);
            io = record == nullptr ? "NA " : record->Enabled ? "ENA" : "DIS";
            VEK_FREE(record);
            DaktReleaseAdapter(node);
        }
        const VEK_DEVICE_LOCATION* location = DaktGetAdapterLocation(node);
        const auto* device =
            reinterpret_cast<const VEK_DEVICE*>(DaktGetAdapterDeviceInformation(node) + sizeof(node->ConfigSpace));
        char row[300];
        std::snprintf(row, sizeof(row), "%2d) %02d/%02d/%02d %04X-%04X %s %s %s", i, location->Bus,
                      location->DeviceFunction & 0x1F, location->DeviceFunction >> 5, device->VendorId,
                      device->DeviceId, mac, io, branding);
        row[79] = '\0';
        std::printf("%s\n", row);
    }
}

void PrintCommandLineError(VEK_STATUS status) {
    int32_t option = -1, duplicate = -1;
    char* token = nullptr;
    TumGetLastCommandLineError(&option, &duplicate, &token);
    const char* name = option >= 0 ? Global_CommandOption[option].Name : "";
    if (status == ConsoleCode(0x1003)) {
        if (token != nullptr) std::printf("\nError: Bad command line parameter \"%s\"", token);
        else std::printf("\nError: A parameter starting with / or - was not recognized");
    } else if (status == ConsoleCode(0x1004)) {
        if (option == -1) std::printf("\nError: Additional parameters were expected");
        else std::printf("\nError: Additional parameters were expected for \"%s\"", name);
    } else if (status == ConsoleCode(0x1001)) {
        std::printf("\nError: TUM_COMMAND_OPTION_TABLE was set up incorrectly");
    } else if (status == ConsoleCode(0x1002)) {
        std::printf("\nError: Conflicting parameters such as /e and /d or /nic and /all were detected");
    } else if (status == ConsoleCode(0x1005)) {
        if (option == -1) std::printf("\nError: Duplicate parameters present\n");
        else std::printf("\nError: Parameter \"%s\" was found on the command line more than once", name);
    } else if (status == ConsoleCode(0x0006)) {
        if (option != -1) std::printf("\nError in parameter \"%s\"", name);
        std::printf("\nError: One of the values was out of the acceptable range");
        if (token != nullptr) std::printf(": %s", token);
    } else {
        std::printf("\nError: General error in command line");
    }
    std::printf("\n");
}

int OstrelMain(int argc, char** argv) {
    std::memcpy(Global_CommandOption, kPristineCommandOption, sizeof(Global_CommandOption));
    TumInitialize(0, 0);
    TumClearScreen();
    std::printf("%s v%d.%d.%d.%d - %s\n", "Ostrel", 1, 34, 11, 0, kTitle);
    std::printf("Copyright (C) %s Ostrel Project. All rights reserved.\n\n", VekGetBannerYear());
    if (VekIsDriverlessMode()) std::printf("Driverless Mode\n\n");

    // Before any adapter is reached: a listing's reads must not meet another
    // run's change halfway either.
    int32_t run_lock = -1;
    if (!TakeRunLock(&run_lock)) {
        std::printf("Error: the run lock could not be taken. No adapter was changed.\n\n");
        TumExit(0);
        return 0;
    }
    DAKT_ADAPTER_NODE* list = nullptr;
    DaktGenerateAdapterList(DAKT_LIST_SUPPORTED_DEVICES, 0, &list);
    uint32_t count = DaktGetAdapterCount(list);
    VEK_STATUS status = TumParseCommandLine(argc, argv, Global_CommandOption);

    int32_t index = 0;
    uint32_t action = kActionNone;
    bool parse_error_without_adapters = false;
    if (count == 0) {
        std::printf("Error: no adapters present.\n");
        parse_error_without_adapters = status != VEK_SUCCESS;
    } else {
        if (argc == 1) {
            PrintUsage();
            std::printf("\n");
            PrintAdapterTable(list);
            std::printf("\n");
            DaktFreeAdapterList(&list);
            _VekOsSpecUnlockRunFile(run_lock);
            TumExit(0);
            return 0;
        }
        if (status != VEK_SUCCESS) {
            PrintCommandLineError(status);
            status = 3;
        }
        int32_t row = 0;
        if (TumIsCommandOptionPresent("NIC", Global_CommandOption, &row)) {
            index = static_cast<int32_t>(Global_CommandOption[row].MaximumOrValue);
            if (index > static_cast<int32_t>(count) || index < 1) {
                std::printf("Error: Selected adapter index %d out of range.\n", index);
                status = 3;
            }
        }
        if (TumIsCommandOptionPresent("ALL", Global_CommandOption, &row)) {
            index = -1;
        } else if (status != 3 && index == 0) {
            std::printf("Error: No adapter selected.\n");
            status = 3;
        }
        bool enable = TumIsCommandOptionPresent("E", Global_CommandOption, &row);
        bool disable = TumIsCommandOptionPresent("D", Global_CommandOption, &row);
        action = enable ? kActionEnable : kActionNone;
        if (disable) action = kActionDisable;
        if (!enable && !disable) {
            std::printf("Error: No action selected.\n");
            status = 3;
        }
        std::printf("\n");
    }

    if (parse_error_without_adapters) {
        PrintCommandLineError(status);
        PrintUsage();
        std::printf("\n");
        PrintAdapterTable(list);
    } else if (status != VEK_SUCCESS) {
        PrintUsage();
        std::printf("\n");
        PrintAdapterTable(list);
    } else {
        if (count == 0) {
            std::printf("\n");
        } else {
            bool some_disabled = false;
            for (uint32_t i = 1; i <= count; ++i) {
                if (index != -1 && static_cast<uint32_t>(index) != i) continue;
                BOOLEAN overheated = FALSE;
                uint32_t result = ChangeAdapterIoMode(DaktGetAdapterNode(list, i - 1), action, &overheated);
                switch (result) {
                case kResultEnabled: std::printf("    Adapter %2d: IO is enabled. Reboot is required.\n", i); break;
                case kResultDisabled:
                    std::printf("    Adapter %2d: IO is disabled. Reboot is required.\n", i);
                    some_disabled = true;
                    break;
                case kResultNotSupported: std::printf("    Adapter %2d: IO is not supported. No action.\n", i); break;
                case kResultInconsistent:
                    std::printf("    Adapter %2d: IO could not be changed and the NVM image is inconsistent.\n", i);
                    break;
                // The change is in the NVM copy; whether the flash took it
                // shows only at the next power-up.
                case kResultEnabledUnchecked:
                    std::printf("    Adapter %2d: IO was set to enabled; the change could not be checked.\n", i);
                    break;
                case kResultDisabledUnchecked:
                    std::printf("    Adapter %2d: IO was set to disabled; the change could not be checked.\n", i);
                    some_disabled = true;
                    break;
                default: std::printf("    Adapter %2d: IO encountered an unknown error.\n", i); break;
                }
                if (result == kResultEnabledUnchecked || result == kResultDisabledUnchecked) {
                    std::printf("                The adapter's flash cannot be read: list it after a reboot.\n");
                }
                if (g_write_refused) {
                    std::printf("                The adapter refused the write; its NVM is as it was.\n");
                    g_write_refused = false;
                }
                // The time as measured, to the tenth of a second below it.
                if (g_gave_up) {
                    std::printf("                The adapter did not finish the change; stopped trying after %u.%u s.\n",
                                g_gave_up_after_ms / 1000, g_gave_up_after_ms % 1000 / 100);
                    g_gave_up = false;
                }
                if (overheated) {
                    std::printf("                Warning: The network adapter was stopped because it overheated.\n");
                }
                // The line is out (even where standard output is a file or
                // a pipe): a signal held over the change may now end the run.
                std::fflush(stdout);
                _VekOsSpecReleaseTerminatingSignals(&g_signal_hold);
                if (index != -1) break;
            }
            std::printf("\n");
            if (some_disabled) std::printf("Warning: when IO is disabled NDIS2, PXE and iSCSI will not operate.\n");
        }
        std::printf("All operations completed.\n");
    }
    std::printf("\n");
    DaktFreeAdapterList(&list);
    _VekOsSpecUnlockRunFile(run_lock);
    TumExit(0);
    return 0;
}

}  // extern "C"
