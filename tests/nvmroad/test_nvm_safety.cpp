// The utility never leaves an NVM worse than it found it: over every NVM
// geometry the gigabit models have, a listing changes no word, a change
// touches only the IO word and its checksum words, and a change that meets a
// fault at any one of its NVM writes ends as exactly the old image or exactly
// the new one, with the line saying which. Two runs at once do not mix.
//
// The same holds for every family the utility lists, at every write point
// the machine sees (each change a part keeps in the state directory): a
// save that fails, or a terminating signal that arrives right after it,
// leaves each part's files as they were or as a clean run leaves them.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "devices/tengigabit/tengigabit_device.h"
#include "nvmroad_fixture.h"

namespace nvmroad_test {
namespace {

using testing_support::FinishOstrel;
using testing_support::ScopedMachine;
using testing_support::StartOstrel;
using testing_support::TemporaryDirectory;

constexpr unsigned kBus = 2;

struct Geometry {
    const char* name;
    uint16_t device_id;
    const char* keys;
    uint32_t io_word;  // 0: the part has no IO mode
    uint16_t io_bit;
    bool four_sections;
    // The NVM is in flash banks that no open reads (a Q401 whose flash
    // answers no identification): a change that takes says it could not be
    // checked.
    bool unchecked = false;
};

const Geometry kGeometries[] = {
    {"Microwire 6-bit", 0x100F, "family=classic eeprom=microwire nvm-words=64", 0, 0, false},
    {"Microwire 8-bit", 0x100F, "family=classic eeprom=microwire nvm-words=256", 0, 0, false},
    {"Q311 SPI 8-bit", 0x105E, "family=q311 nvm-words=256", 0x1A, 0x0200, false},
    {"Q311 SPI 16-bit", 0x105E, "family=q311 nvm-words=1024", 0x1A, 0x0200, false},
    {"Q313 EEWR", 0x108C, "family=q311 nvm-words=256", 0x1A, 0x0200, false},
    {"Q314 flash", 0x10D3, "family=q311 flash-nvm", 0x1A, 0x0200, false},
    {"Q315 SPI 8-bit", 0x10A7, "nvm-words=128", 0x1A, 0x0200, false},
    {"Q316 SPI 16-bit", 0x10C9, "nvm-words=512", 0x19, 0x4000, false},
    {"Q316 SPI read over the lines", 0x10C9, "nvm-words=32768", 0x19, 0x4000, false},
    {"Q320 four sections", 0x1509, "nvm-words=512 sections=4", 0x19, 0x4000, true},
    {"Q410 four sections", 0x1521, "nvm-words=512 sections=4", 0x19, 0x4000, true},
    {"Q410 too small for four sections", 0x1521, "nvm-words=256", 0x19, 0x4000, false},
    {"Q411 too small for four sections", 0x1F41, "nvm-words=256", 0x19, 0x4000, false},
    {"Q401 shadow RAM", 0x1533, "family=q401 nvm-words=2048", 0x19, 0x4000, false, true},
};

enum class Image { kValid, kBadChecksum, kBlank };

// Checksum words of the sections, and the words a checksum update may fix
// on the way (the Q320's compatibility bit, the Q314's flash opcodes).
const std::set<size_t> kChecksumWords = {0x3F, 0xBF, 0xFF, 0x13F};
const std::set<size_t> kFixUpWords = {0x03, 0x11, 0x12, 0x15};

std::string Describe(const std::vector<uint16_t>& before, const std::vector<uint16_t>& after) {
    std::string text;
    for (size_t i = 0; i < std::max(before.size(), after.size()) && text.size() < 400; ++i) {
        const int old_word = i < before.size() ? before[i] : -1;
        const int new_word = i < after.size() ? after[i] : -1;
        if (old_word == new_word) continue;
        char item[48];
        std::snprintf(item, sizeof(item), " [0x%zx] %04x->%04x", i, old_word & 0xFFFF, new_word & 0xFFFF);
        text += item;
    }
    return text;
}

class NvmSafety : public testing::TestWithParam<Geometry> {
protected:
    void SetUp() override { state_ = TemporaryDirectory() + "/state"; }

    std::string Line(Image image, const std::string& extra = "") const {
        const Geometry& part = GetParam();
        std::string keys = part.keys;
        if (image != Image::kBlank) {
            char words[64];
            std::snprintf(words, sizeof(words), " mac=001b21000201 words=0x%x:0x%04x", part.io_word ? part.io_word : 0x30,
                          part.io_word ? 0x0001 : 0x1234);
            keys += words;
            // Four sections (the part's keys say so), marked as such (the
            // Q320's compatibility bit).
            if (part.four_sections) keys += ",0x03:0x8000";
            if (image == Image::kValid) keys += " checksum";
        }
        char line[400];
        std::snprintf(line, sizeof(line),
                      "pci 0000:%02x:00.0 id=8086:%04x subsystem=8086:0001 class=020000 bar0=mem:0x%08x:128K "
                      "model=gigabit %s %s\n",
                      kBus, part.device_id, 0xF0000000u + (kBus << 20), keys.c_str(), extra.c_str());
        return RoadMachineHead(state_) + line;
    }

    // The image the description gives, before any run.
    std::vector<uint16_t> Original(Image image) {
        ScopedMachine machine(Line(image));
        auto* device = dynamic_cast<GigabitDevice*>(machine->pci->Find(0, kBus, 0, 0)->model.get());
        return device->nvm().All();
    }

    // One run in this process, as main does it; the NVM writes it made.
    struct Run {
        std::string output;
        uint32_t nvm_writes = 0;
    };
    Run RunHere(const std::string& description, std::vector<std::string> arguments) {
        ScopedMachine machine(description);
        Run run;
        run.output = testing_support::RunOstrelHere(std::move(arguments));
        auto* device = dynamic_cast<GigabitDevice*>(machine->pci->Find(0, kBus, 0, 0)->model.get());
        run.nvm_writes = device->counters.nvm_writes;
        return run;
    }

    // What the state directory holds after the runs so far.
    std::vector<uint16_t> Persisted(const std::vector<uint16_t>& original) const {
        std::vector<uint16_t> words = ReadNvm(NvmFile(state_, kBus));
        return words.empty() ? original : words;
    }

    void Reset() { std::filesystem::remove_all(state_); }

    std::string state_;
};

std::string ResultLine(const std::string& output) {
    const std::vector<std::string> lines = ResultLines(output);
    return lines.empty() ? "" : lines.front();
}

const std::string kEnabled = "    Adapter  1: IO is enabled. Reboot is required.";
const std::string kDisabled = "    Adapter  1: IO is disabled. Reboot is required.";
const std::string kNoAction = "    Adapter  1: IO is not supported. No action.";
const std::string kInconsistent = "    Adapter  1: IO could not be changed and the NVM image is inconsistent.";
const std::string kEnabledUnchecked = "    Adapter  1: IO was set to enabled; the change could not be checked.";
const std::string kDisabledUnchecked = "    Adapter  1: IO was set to disabled; the change could not be checked.";

// A listing writes nothing; /E then /D touch the IO word, the checksum
// words and what the checksum update fixes only.
TEST_P(NvmSafety, ListingChangesNothingAndSwitchingOnlyTheIoWordAndItsChecksums) {
    const Geometry& part = GetParam();
    for (Image image : {Image::kValid, Image::kBadChecksum, Image::kBlank}) {
        SCOPED_TRACE(static_cast<int>(image));
        Reset();
        const std::vector<uint16_t> old = Original(image);
        RunHere(Line(image), {});
        const std::vector<uint16_t> listed = Persisted(old);
        EXPECT_EQ(listed, old) << Describe(old, listed);
        for (const char* action : {"/E", "/D"}) {
            const std::string line = ResultLine(RunHere(Line(image), {"/NIC=1", action}).output);
            const std::vector<uint16_t> after = Persisted(old);
            if (line == kNoAction) {
                EXPECT_EQ(after, old) << action << Describe(old, after);
                continue;
            }
            const bool enable = std::string(action) == "/E";
            ASSERT_EQ(line, part.unchecked ? (enable ? kEnabledUnchecked : kDisabledUnchecked)
                                           : (enable ? kEnabled : kDisabled));
            EXPECT_EQ(after[part.io_word] & part.io_bit, enable ? part.io_bit : 0);
            EXPECT_EQ(SectionSum(after, 0), 0xBABA);
            for (size_t i = 0; i < old.size(); ++i) {
                if (i == part.io_word || kChecksumWords.count(i) != 0 || kFixUpWords.count(i) != 0) continue;
                EXPECT_EQ(after[i], old[i]) << action << " word 0x" << std::hex << i;
            }
        }
    }
}

// Every NVM write of the change meets each fault in turn.
TEST_P(NvmSafety, AFaultAtAnyWriteLeavesTheOldImageOrTheNewOneAndTheLineSaysWhich) {
    const Geometry& part = GetParam();
    Reset();
    const std::vector<uint16_t> old = Original(Image::kValid);
    const Run clean = RunHere(Line(Image::kValid), {"/NIC=1", "/E"});
    const std::vector<uint16_t> changed = Persisted(old);
    if (part.io_word == 0) {
        EXPECT_EQ(ResultLine(clean.output), kNoAction);
        EXPECT_EQ(clean.nvm_writes, 0u);
        return;
    }
    for (const char* kind : {"refuse", "timeout", "power-loss"}) {
        for (uint32_t n = 1; n <= clean.nvm_writes; ++n) {
            SCOPED_TRACE(std::string(kind) + " at write " + std::to_string(n));
            Reset();
            const std::string line =
                ResultLine(RunHere(Line(Image::kValid, "nvm-fault=" + std::string(kind) + "@" + std::to_string(n)),
                                   {"/NIC=1", "/E"})
                               .output);
            const std::vector<uint16_t> after = Persisted(old);
            if (line == kEnabled) {
                EXPECT_EQ(after, changed) << Describe(changed, after);
            } else if (part.unchecked && line == kEnabledUnchecked) {
                // Claimed neither way, but whole: one image or the other.
                EXPECT_TRUE(after == changed || after == old) << Describe(old, after);
            } else {
                EXPECT_EQ(line, kNoAction);
                EXPECT_EQ(after, old) << Describe(old, after);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Geometries, NvmSafety, testing::ValuesIn(kGeometries),
                         [](const testing::TestParamInfo<Geometry>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

// A Q320, Q410 or Q411 whose NVM is too small for the four sections its
// checksum update rewrites refuses a change before writing anything: with
// the IO bit set or clear, with or without the Q320's four-section mark, /E
// and /D answer "not supported", make no NVM write and no save (so a power
// loss at every save point, the first among them, finds nothing to tear),
// and the listing after is the listing before: the part shows no IO mode,
// as the change answers.
TEST(RefusedChange, TooSmallForFourSectionsWritesNothing) {
    const std::string base = TemporaryDirectory();
    struct Small {
        const char* name;
        uint16_t device_id;
        const char* words;
    };
    const Small kSmall[] = {
        {"Q320_unmarked_IO_set", 0x1509, "nvm-words=256 words=0x19:0x4001"},
        {"Q320_marked_IO_clear", 0x1509, "nvm-words=128 words=0x19:0x0001,0x03:0x8000"},
        {"Q410_IO_set", 0x1521, "nvm-words=256 words=0x19:0x4001"},
        {"Q410_IO_clear", 0x1521, "nvm-words=128 words=0x19:0x0001"},
        {"Q411_IO_set", 0x1F41, "nvm-words=128 words=0x19:0x4001"},
        {"Q411_IO_clear", 0x1F41, "nvm-words=256 words=0x19:0x0001"},
    };
    auto description = [&](const Small& part, const std::string& state) {
        char line[400];
        std::snprintf(line, sizeof(line),
                      "pci 0000:02:00.0 id=8086:%04x subsystem=8086:0001 class=020000 bar0=mem:0xf0200000:128K "
                      "model=gigabit %s mac=001b21000201 checksum\n",
                      part.device_id, part.words);
        return RoadMachineHead(state) + line;
    };
    struct PowerLoss {
        std::string name, state, listed;
        std::vector<uint16_t> image;
        testing_support::StartedOstrel run;
    };
    std::vector<PowerLoss> power_losses;
    for (const Small& part : kSmall) {
        for (const char* action : {"/E", "/D"}) {
            SCOPED_TRACE(std::string(part.name) + " " + action);
            const std::string state = base + "/" + part.name + action[1];
            std::vector<uint16_t> image;
            std::string listed;
            {
                ScopedMachine machine(description(part, state));
                auto* device = dynamic_cast<GigabitDevice*>(machine->pci->Find(0, kBus, 0, 0)->model.get());
                image = device->nvm().All();
                listed = testing_support::RunOstrelHere({});
                EXPECT_EQ(ResultLine(testing_support::RunOstrelHere({"/NIC=1", action})), kNoAction);
                EXPECT_EQ(device->counters.nvm_writes, 0u);
                EXPECT_EQ(machine->state_saves, 0u);
                EXPECT_EQ(device->nvm().All(), image);
            }
            ASSERT_EQ(TableRows(listed).size(), 1u) << listed;
            EXPECT_NE(TableRows(listed)[0].find(" NA "), std::string::npos) << listed;
            // A power loss at the first save would end the run (SIGKILL):
            // there is no save for it to meet.
            power_losses.push_back({std::string(part.name) + " " + action, state, listed, image,
                                    testing_support::StartOstrel(description(part, state) + "save-fault KILL@1\n",
                                                                 {"/NIC=1", action})});
        }
    }
    for (size_t i = 0; i < power_losses.size(); ++i) {
        const PowerLoss& loss = power_losses[i];
        SCOPED_TRACE(loss.name);
        const auto run = testing_support::FinishOstrel(loss.run);
        EXPECT_EQ(run.exit_status, 0) << run.output << run.errors;
        EXPECT_EQ(ResultLine(run.output), kNoAction);
        EXPECT_FALSE(std::filesystem::exists(NvmFile(loss.state, kBus)));
        ScopedMachine machine(description(kSmall[i / 2], loss.state));
        EXPECT_EQ(testing_support::RunOstrelHere({}), loss.listed);
        EXPECT_EQ(dynamic_cast<GigabitDevice*>(machine->pci->Find(0, kBus, 0, 0)->model.get())->nvm().All(),
                  loss.image);
    }
}

// A blank Q351 image (every word 0xFFFF) points at no block holding the IO
// word: the listing shows no IO mode and the change agrees, writing nothing.
TEST(RefusedChange, ABlankImageListsAsTheChangeAnswers) {
    const std::string description =
        RoadMachineHead(TemporaryDirectory() + "/state") +
        "pci 0000:02:00.0 id=8086:10c6 subsystem=8086:0001 class=020000 rev=1 bar0=mem:0xf0200000:256K "
        "model=tengigabit\n";
    ScopedMachine machine(description);
    const std::string listed = testing_support::RunOstrelHere({});
    ASSERT_EQ(TableRows(listed).size(), 1u) << listed;
    EXPECT_NE(TableRows(listed)[0].find(" NA "), std::string::npos) << listed;
    for (const char* action : {"/E", "/D"}) {
        EXPECT_EQ(ResultLine(testing_support::RunOstrelHere({"/NIC=1", action})), kNoAction) << action;
    }
    EXPECT_EQ(machine->state_saves, 0u);
}

// A gigabit part with no EEPROM fitted (its SPI lines float: the status
// reads busy for ever, every word all ones) has no IO word a change could
// write: the listing shows no IO mode and /E and /D agree, saving nothing.
// A fitted but blank EEPROM (all ones too, but ready) lists its IO bit and
// takes the change. The Q313/Q314 reach their EEPROM only through EERD and
// EEWR, where no read tells a missing part from a blank one (both read all
// ones, EECD says neither is present and valid, and only a write waits for
// a status that never says ready): both list their IO bit, and the change
// on the missing part answers, truly, that nothing changed. No listing
// saves anything.
TEST(RefusedChange, APartWithoutEepromListsAsTheChangeAnswers) {
    struct Case {
        const char* name;
        uint16_t device_id;
        const char* keys;
        const char* listed;
        const std::string& answer;
    };
    const Case kCases[] = {{"Q311", 0x105E, "family=q311 eeprom=none", " NA ", kNoAction},
                           {"Q315", 0x10A7, "eeprom=none", " NA ", kNoAction},
                           {"Q316", 0x10C9, "nvm-words=512 eeprom=none", " NA ", kNoAction},
                           {"Q316 blank", 0x10C9, "nvm-words=512", " ENA ", kDisabled},
                           {"Q313", 0x108C, "family=q311 eeprom=none", " ENA ", kNoAction},
                           {"Q314", 0x10D3, "family=q311 eeprom=none", " ENA ", kNoAction},
                           {"Q313 blank", 0x108C, "family=q311", " ENA ", kDisabled},
                           {"Q314 blank", 0x10D3, "family=q311", " ENA ", kDisabled}};
    for (const Case& part : kCases) {
        SCOPED_TRACE(part.name);
        char line[300];
        std::snprintf(line, sizeof(line),
                      "pci 0000:02:00.0 id=8086:%04x subsystem=8086:0001 class=020000 bar0=mem:0xf0200000:128K "
                      "model=gigabit %s\n",
                      part.device_id, part.keys);
        ScopedMachine machine(RoadMachineHead(TemporaryDirectory() + "/state") + line);
        const std::string listed = testing_support::RunOstrelHere({});
        ASSERT_EQ(TableRows(listed).size(), 1u) << listed;
        EXPECT_NE(TableRows(listed)[0].find(part.listed), std::string::npos) << listed;
        EXPECT_EQ(machine->state_saves, 0u);
        EXPECT_EQ(ResultLine(testing_support::RunOstrelHere({"/NIC=1", "/D"})), part.answer);
        EXPECT_EQ(machine->state_saves != 0, part.answer == kDisabled) << machine->state_saves;
    }
}

// Two runs at once, one enabling and one disabling the same adapter: the
// second waits for the first (the device's semaphores guard single
// accesses, not a whole run), so every image is valid, each run's line is
// true, and the run that waited has the last word. Pairs are started until
// a few of them have overlapped (whether one does is up to the scheduler).
TEST(TwoRunsAtOnce, TakeTurnsAndLeaveAValidImage) {
    const std::string state = TemporaryDirectory() + "/state";
    const std::string description =
        RoadMachineHead(state) +
        "pci 0000:02:00.0 id=8086:10a7 subsystem=8086:0001 class=020000 bar0=mem:0xf0200000:128K model=gigabit "
        "nvm-words=64 mac=001b21000201 checksum\n";
    constexpr uint16_t kIoBit = 0x0200;
    int waits = 0;
    constexpr int kOverlaps = 4;
    for (int round = 0; round < 50 && waits < kOverlaps; ++round) {
        SCOPED_TRACE(round);
        const auto enabling = StartOstrel(description, {"/NIC=1", "/E"});
        const auto disabling = StartOstrel(description, {"/NIC=1", "/D"});
        const auto enabling_run = FinishOstrel(enabling);
        const auto disabling_run = FinishOstrel(disabling);
        const std::string& enabled = enabling_run.output;
        const std::string& disabled = disabling_run.output;
        EXPECT_EQ(ResultLine(enabled), kEnabled) << enabled << enabling_run.errors;
        EXPECT_EQ(ResultLine(disabled), kDisabled) << disabled << disabling_run.errors;
        const std::vector<uint16_t> words = ReadNvm(NvmFile(state, 2));
        ASSERT_GE(words.size(), 0x40u);
        EXPECT_EQ(SectionSum(words, 0), 0xBABA);
        // On one simulated machine the second run waits for the first as a
        // whole (the machine's state lock); whichever waited ran last.
        const bool enabled_waited = enabling_run.errors.find("waiting for another run") != std::string::npos;
        const bool disabled_waited = disabling_run.errors.find("waiting for another run") != std::string::npos;
        EXPECT_FALSE(enabled_waited && disabled_waited);
        if (enabled_waited || disabled_waited) {
            EXPECT_EQ(words[0x1A] & kIoBit, enabled_waited ? kIoBit : 0);
        }
        waits += enabled_waited || disabled_waited ? 1 : 0;
    }
    EXPECT_GT(waits, 0) << "the runs never overlapped";
}


// ---------------------------------------------------------------- every family, every write point

// The files of a state directory (temporary files of a save left aside).
using StateFiles = std::map<std::string, std::vector<uint16_t>>;

StateFiles ReadState(const std::string& directory) {
    StateFiles files;
    if (!std::filesystem::exists(directory)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        files[name] = ReadNvm(entry.path().string());
    }
    return files;
}

void PutState(const std::string& directory, const StateFiles& files) {
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all);
    for (const auto& [name, words] : files) {
        std::string bytes(words.size() * 2, '\0');
        for (size_t i = 0; i < words.size(); ++i) {
            bytes[2 * i] = static_cast<char>(words[i] & 0xFF);
            bytes[2 * i + 1] = static_cast<char>(words[i] >> 8);
        }
        std::ofstream(directory + "/" + name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
}

// Each file holds what it held before the run or what a clean run leaves
// there; the names of those that hold neither.
std::string Torn(const StateFiles& after, const StateFiles& old, const StateFiles& changed) {
    std::string torn;
    for (const auto& [name, words] : after) {
        const auto was = old.find(name);
        const auto becomes = changed.find(name);
        const bool as_old = was != old.end() ? was->second == words : becomes == changed.end();
        const bool as_new = becomes != changed.end() && becomes->second == words;
        if (!as_old && !as_new) torn += " " + name;
    }
    return torn;
}

bool Same(const StateFiles& after, const StateFiles& expected) { return Torn(after, expected, expected).empty() && after.size() == expected.size(); }

bool EndsWith(const std::string& name, const std::string& suffix) {
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Where a flash file of a part whose NVM sits in flash banks (the Q401, a
// Q313/Q314 with its flash) keeps the image the part loads at power-up: of the
// two 4 KB banks at the start of the chip, the one whose word 0x12 has bits
// 15:14 at 01, bank 0 looked at first; SIZE_MAX where neither is marked.
size_t LoadedBank(const std::vector<uint16_t>& words) {
    constexpr size_t kBankWords = 2048, kMarkWord = 0x12;
    if (words.size() < 2 * kBankWords) return SIZE_MAX;
    if ((words[kMarkWord] & 0xC000) == 0x4000) return 0;
    if ((words[kBankWords + kMarkWord] & 0xC000) == 0x4000) return kBankWords;
    return SIZE_MAX;
}

// The images the parts load from their files. A flash with NVM banks holds
// the NVM in the marked bank; the other bank and the rest of the chip are
// not part of it, so only that bank stands for the file.
StateFiles Loaded(StateFiles files, bool nvm_in_banks) {
    if (!nvm_in_banks) return files;
    for (auto& [name, words] : files) {
        const size_t bank = EndsWith(name, ".flash") ? LoadedBank(words) : SIZE_MAX;
        if (bank != SIZE_MAX) words.assign(words.begin() + bank, words.begin() + bank + 2048);
    }
    return files;
}

// The built-in machine's adapters, one machine each: every family the
// utility lists, with the description's valid checksums and with none.
struct FamilyCase {
    std::string name;
    std::string lines;
    bool bad_checksum = false;
};

std::vector<FamilyCase> FamilyCases() {
    std::map<std::string, std::string> by_bus;
    std::vector<std::string> order;
    std::istringstream text(sim::Machine::BuiltInDescription());
    std::string line;
    while (std::getline(text, line)) {
        if (line.rfind("pci ", 0) != 0) continue;
        const std::string bus = line.substr(9, 2);
        if (by_bus.count(bus) == 0) order.push_back(bus);
        by_bus[bus] += line + "\n";
    }
    std::vector<FamilyCase> cases;
    for (const std::string& bus : order) {
        const std::string& lines = by_bus[bus];
        const size_t model = lines.find("model=");
        std::string kind = lines.substr(model + 6, lines.find_first_of(" \n", model) - model - 6);
        std::replace(kind.begin(), kind.end(), '-', '_');
        cases.push_back({"bus" + bus + "_" + kind, lines, false});
        std::string unchecked = lines;
        for (size_t at; (at = unchecked.find(" checksum")) != std::string::npos;) unchecked.erase(at, 9);
        if (unchecked != lines) cases.push_back({"bus" + bus + "_" + kind + "_bad_checksum", unchecked, true});
    }
    return cases;
}

class EveryFamily : public testing::TestWithParam<FamilyCase> {
protected:
    void SetUp() override { state_ = TemporaryDirectory() + "/state"; }

    std::string Description(const std::string& fault = "") const {
        return RoadMachineHead(state_) + GetParam().lines + (fault.empty() ? "" : "save-fault " + fault + "\n");
    }

    // One run in this process; the saves it made.
    uint32_t RunHere(const std::vector<std::string>& arguments, std::string* output,
                     const std::string& fault = "") {
        ScopedMachine machine(Description(fault));
        *output = testing_support::RunOstrelHere(arguments);
        return machine->state_saves;
    }

    std::string state_;
};

// A listing makes no save at all; /E and /D either switch (saving) or say
// the part has no IO mode (saving nothing). After SIGTERM right after any
// save the files are all old or all new and the line says which; after a
// failed save a line that says old or new is true of every file.
TEST_P(EveryFamily, NoWriteWithoutAnActionAndOldOrNewAtEveryWritePoint) {
    std::string output;
    EXPECT_EQ(RunHere({}, &output), 0u) << output;
    EXPECT_EQ(TableRows(output).size(), static_cast<size_t>(std::count(GetParam().lines.begin(), GetParam().lines.end(), '\n')))
        << output;
    EXPECT_TRUE(ReadState(state_).empty());

    // The old image: as /D leaves it (so a /E has something to change),
    // and for the bad-checksum cases with its first checksum word (0x3F,
    // in every family with an IO mode) made wrong again.
    // A Q401's NVM, and that of a Q313/Q314 with its flash, is the marked
    // bank of the flash.
    const std::string& lines = GetParam().lines;
    const bool nvm_in_banks = lines.find("family=q401") != std::string::npos ||
                            (lines.find("flash-nvm") != std::string::npos && lines.find("flash-chip") != std::string::npos);
    RunHere({"/NIC=1", "/D"}, &output);
    StateFiles files = ReadState(state_);
    // A 10-gigabit part's flash keeps the NVM's bank at its start, as its
    // NVM file holds it: both are spoilt alike.
    if (GetParam().bad_checksum) {
        for (auto& [name, words] : files) {
            if (EndsWith(name, ".nvm") && words.size() > 0x3F) words[0x3F] ^= 0x5A5A;
            const bool bank_at_start = name.rfind("tengigabit-", 0) == 0 && words.size() > 0x3F;
            const size_t bank = !EndsWith(name, ".flash") ? SIZE_MAX
                                : nvm_in_banks          ? LoadedBank(words)
                                : bank_at_start         ? 0
                                                        : SIZE_MAX;
            if (bank != SIZE_MAX) words[bank + 0x3F] ^= 0x5A5A;
        }
        PutState(state_, files);
    }
    const StateFiles old = Loaded(files, nvm_in_banks);
    const uint32_t saves = RunHere({"/NIC=1", "/E"}, &output);
    const StateFiles changed = Loaded(ReadState(state_), nvm_in_banks);
    const std::string line = ResultLine(output);
    unsigned cases = 1;
    unsigned enabled_lines = 0, old_lines = 0, inconsistent_lines = 0;
    if (line == kNoAction) {
        EXPECT_EQ(saves, 0u);
        EXPECT_TRUE(Same(changed, old));
    } else {
        ASSERT_EQ(line, kEnabled) << output;
        ASSERT_GT(saves, 0u);
        std::vector<std::pair<uint32_t, testing_support::StartedOstrel>> signalled;
        for (uint32_t n = 1; n <= saves; ++n) {
            SCOPED_TRACE("save " + std::to_string(n));
            PutState(state_, files);
            RunHere({"/NIC=1", "/E"}, &output, "fail@" + std::to_string(n));
            const StateFiles after = Loaded(ReadState(state_), nvm_in_banks);
            const std::string failed = ResultLine(output);
            // A part whose save failed stays busy for the rest of the run
            // (see docs/simulated-machine.md): it finishes no write or
            // commit, and behind a shadow copy it shows the copy, not what
            // its NVM holds; the utility then reads the NVM on its own (the
            // Q502's bank, the marked bank of a Q401 or Q314 flash). Every
            // line must be true of every file: "inconsistent" only where
            // the files hold neither image.
            if (failed == kEnabled) {
                EXPECT_TRUE(Same(after, changed)) << Torn(after, changed, changed);
                ++enabled_lines;
            } else if (failed == kNoAction) {
                EXPECT_TRUE(Same(after, old)) << Torn(after, old, old);
                ++old_lines;
            } else {
                EXPECT_EQ(failed, kInconsistent) << output;
                ++inconsistent_lines;
                EXPECT_FALSE(Same(after, changed) || Same(after, old))
                    << "the line says inconsistent over the " << (Same(after, changed) ? "new" : "old") << " image";
            }
            ++cases;
        }
        // Signalled runs go as processes of their own, side by side.
        for (uint32_t n = 1; n <= saves; ++n) {
            const std::string directory = state_ + "-" + std::to_string(n);
            PutState(directory, files);
            const std::string description = RoadMachineHead(directory) + GetParam().lines + "save-fault TERM@" +
                                            std::to_string(n) + "\n";
            signalled.emplace_back(n, testing_support::StartOstrel(description, {"/NIC=1", "/E"}));
        }
        for (auto& [n, started] : signalled) {
            SCOPED_TRACE("SIGTERM after save " + std::to_string(n));
            const auto run = testing_support::FinishOstrel(started);
            const StateFiles after = Loaded(ReadState(state_ + "-" + std::to_string(n)), nvm_in_banks);
            EXPECT_EQ(run.exit_status, 128 + SIGTERM) << run.output << run.errors;
            const std::string said = ResultLine(run.output);
            EXPECT_EQ(Torn(after, old, changed), "") << said;
            EXPECT_TRUE(said == kEnabled ? Same(after, changed) : said == kNoAction && Same(after, old)) << run.output;
            ++cases;
        }
    }
    std::printf("[ property ] %s: %u checksum x fault cases over %u write points\n", GetParam().name.c_str(), cases,
                saves);
    std::printf("[ property ] %s failed saves: %u enabled, %u not supported, %u inconsistent\n", GetParam().name.c_str(),
                enabled_lines, old_lines, inconsistent_lines);
}

INSTANTIATE_TEST_SUITE_P(BuiltInAdapters, EveryFamily, testing::ValuesIn(FamilyCases()),
                         [](const testing::TestParamInfo<FamilyCase>& info) { return info.param.name; });

// Parts the built-in machine does not have, where an open could write or a
// change could outrun its budget: a Q314 whose NVM sits in a flash shared
// with the platform, with an old image the family's validation would fix
// (word 0x10 bit 4 and word 0x23 bit 15 clear), and a Q502 whose firmware
// never lets go of its NVM bit.
INSTANTIATE_TEST_SUITE_P(
    BeyondTheBuiltInMachine, EveryFamily,
    testing::Values(
        FamilyCase{"q314_shared_flash_old_image",
                   "pci 0000:18:00.0 id=8086:10d3 subsystem=8086:a01f class=020000 bar0=mem:0xd1800000:128K "
                   "bar1=mem:0xd1900000:1M bar2=io:0xe100:32 bar3=mem:0xd1a00000:16K flash-bar=1 caps=0x01,0x05,0x10 "
                   "express model=gigabit family=q311 flash-nvm flash-shared flash-chip=yes flash-size=1M "
                   "phy-id=0x01410CB1 mac=001b21a01801 words=0x12:0x7e80,0x1a:0x0200,0x10:0x0021,0x23:0x1234 checksum\n"},
        FamilyCase{"q502_firmware_holds_nvm",
                   "pci 0000:0e:00.0 id=8086:1560 subsystem=8086:0000 class=020000 rev=1 bar0=mem:0xf1c00000:256K "
                   "bar2=mem:0xf1c40000:16K bar4=io:0xe500:32 caps=0x01,0x05,0x11,0x10 express msix=2:0:64 "
                   "model=tengigabit mac=001b21a00e00 checksum phy=0x01540200 flash=64K fw-holds=0x1\n"}),
    [](const testing::TestParamInfo<FamilyCase>& info) { return info.param.name; });

// A Q502 whose flash commit never finishes (its first save fails, or the
// flash's) makes one attempt: the commit's own wait (20000 polls, 99.995 s;
// a revision-0 part polls a third time, and the part whose polls are 150 ms
// apart would poll for 2999.85 s: both end at the change's wait deadline,
// 115 s in), then the run gives up within its budget of 120 s of device time
// (the simulated clock; wall time is a fraction of that here), releases what
// it held and says what the next boot finds. The shadow RAM shows the words
// the change wrote; the flash, which the part loads at power-up, shows
// whether a commit landed: a commit that never finished left the old image
// there, and a revision-0 part whose first commit finished before its second
// hung has the new one. The note gives the time spent, to the tenth of a
// second below.
TEST(FailedCommit, EndsWithinTheBudgetWithATrueLine) {
    constexpr uint64_t kBudgetNs = 120000000000ull;
    const std::string base = TemporaryDirectory();
    struct Part {
        const char* name;
        const char* id_and_revision;
        std::vector<const char*> faults;
    };
    const Part kParts[] = {{"Q502", "id=8086:1560 subsystem=8086:0000 class=020000 rev=1", {"fail@1", "fail@2"}},
                           {"Q502 revision 0", "id=8086:1560 subsystem=8086:0000 class=020000 rev=0",
                            {"fail@1", "fail@2", "fail@3", "fail@4"}},
                           {"Q502 polled every 150 ms", "id=8086:f0c2 subsystem=8086:0000 class=020000 rev=1",
                            {"fail@1", "fail@2"}}};
    const std::string kGaveUp = "                The adapter did not finish the change; stopped trying after ";
    unsigned old_lines = 0, new_lines = 0;
    for (const Part& part : kParts) {
        for (const char* fault : part.faults) {
            SCOPED_TRACE(std::string(part.name) + " " + fault);
            const std::string state = base + "/" + std::to_string(&part - kParts) + fault;
            const std::string line = std::string("pci 0000:0e:00.0 ") + part.id_and_revision +
                                     " bar0=mem:0xf1c00000:256K bar2=mem:0xf1c40000:16K bar4=io:0xe500:32 "
                                     "caps=0x01,0x05,0x11,0x10 express msix=2:0:64 model=tengigabit "
                                     "mac=001b21a00e00 checksum phy=0x01540200 flash=64K\n";
            StateFiles old, changed;
            {
                ScopedMachine machine(RoadMachineHead(state) + line);
                testing_support::RunOstrelHere({"/NIC=1", "/D"});
                old = ReadState(state);
            }
            {
                ScopedMachine machine(RoadMachineHead(state) + line);
                testing_support::RunOstrelHere({"/NIC=1", "/E"});
                changed = ReadState(state);
            }
            ASSERT_FALSE(Same(changed, old));
            PutState(state, old);
            ScopedMachine machine(RoadMachineHead(state) + line + "save-fault " + fault + "\n");
            const uint64_t device_before = machine->clock.Now();
            const auto wall_before = std::chrono::steady_clock::now();
            const std::string output = testing_support::RunOstrelHere({"/NIC=1", "/E"});
            const uint64_t device_ns = machine->clock.Now() - device_before;
            const double wall_s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
            // Bound by the device's clock: the host's time depends on its load
            // and is only printed.
            EXPECT_LE(device_ns, kBudgetNs) << output;
            // The line is what the files (what the part loads) hold.
            const StateFiles after = ReadState(state);
            const std::string said = ResultLine(output);
            if (Same(after, old)) {
                EXPECT_EQ(said, kNoAction) << output;
                ++old_lines;
            } else if (Same(after, changed)) {
                EXPECT_EQ(said, kEnabled) << output;
                ++new_lines;
            } else {
                EXPECT_EQ(said, kInconsistent) << output << Torn(after, old, changed);
            }
            // One attempt: at least the first commit's wait of 99.995 s,
            // and no other after it; the note says how long that took, as
            // measured.
            const size_t note = output.find(kGaveUp);
            ASSERT_NE(note, std::string::npos) << output;
            unsigned seconds = 0, tenths = 0;
            char end[4] = {};
            ASSERT_EQ(std::sscanf(output.c_str() + note + kGaveUp.size(), "%u.%1u %3[s.]", &seconds, &tenths, end), 3)
                << output;
            EXPECT_STREQ(end, "s.");
            const uint64_t noted_ms = seconds * 1000ull + tenths * 100ull;
            EXPECT_GE(noted_ms, 99900u) << output;
            EXPECT_LE(noted_ms, device_ns / 1000000) << output;
            EXPECT_GT(noted_ms + 100, device_ns / 1000000 - 100) << output;
            std::printf("[ budget   ] %s, save %s: %.1f s device time, %.2f s wall time: %s\n", part.name, fault,
                        static_cast<double>(device_ns) / 1e9, wall_s, said.c_str());
        }
    }
    // Both answers were met: the old image kept, and the new one committed.
    EXPECT_GT(old_lines, 0u);
    EXPECT_GT(new_lines, 0u);
}

// The parts whose NVM is in two banks of their flash (on bus 0x18): their
// model keys, and the IO word and bit.
struct FlashBankPart {
    const char* name;
    const char* keys;
    uint32_t io_word;
    uint16_t io_bit;
};
const FlashBankPart kFlashBankParts[] = {
    {"Q401",
     "id=8086:1533 subsystem=8086:0001 class=020000 bar0=mem:0xd1800000:128K caps=0x01,0x05,0x10 express "
     "model=gigabit family=q401 nvm-words=2048 flash-chip=1f4601 flash-size=2M phy-id=0x01410C00 "
     "mac=001b21a01801 words=0x12:0x4000,0x19:0x4000,0x10:0x8003,0x40:0x8004,0x41:0x0001 checksum",
     0x19, 0x4000},
    {"Q314",
     "id=8086:10d3 subsystem=8086:a01f class=020000 bar0=mem:0xd1800000:128K bar1=mem:0xd1900000:1M "
     "bar2=io:0xe100:32 bar3=mem:0xd1a00000:16K flash-bar=1 caps=0x01,0x05,0x10 express model=gigabit "
     "family=q311 flash-nvm flash-chip=yes flash-size=1M phy-id=0x01410CB1 mac=001b21a01801 "
     "words=0x12:0x7e80,0x1a:0x0200,0x10:0x0010 checksum",
     0x1A, 0x0200},
    {"Q314 shared flash",
     "id=8086:10d3 subsystem=8086:a01f class=020000 bar0=mem:0xd1800000:128K bar1=mem:0xd1900000:1M "
     "bar2=io:0xe100:32 bar3=mem:0xd1a00000:16K flash-bar=1 caps=0x01,0x05,0x10 express model=gigabit "
     "family=q311 flash-nvm flash-shared flash-chip=yes flash-size=1M phy-id=0x01410CB1 mac=001b21a01801 "
     "words=0x12:0x7e80,0x1a:0x0200,0x10:0x0010 checksum",
     0x1A, 0x0200},
    // An old image the family's validation would fix (word 0x10 bit 4 and
    // word 0x23 bit 15 clear): its flash is read all the same.
    {"Q314 shared flash, old image",
     "id=8086:10d3 subsystem=8086:a01f class=020000 bar0=mem:0xd1800000:128K bar1=mem:0xd1900000:1M "
     "bar2=io:0xe100:32 bar3=mem:0xd1a00000:16K flash-bar=1 caps=0x01,0x05,0x10 express model=gigabit "
     "family=q311 flash-nvm flash-shared flash-chip=yes flash-size=1M phy-id=0x01410CB1 mac=001b21a01801 "
     "words=0x12:0x7e80,0x1a:0x0200,0x10:0x0021,0x23:0x1234 checksum",
     0x1A, 0x0200},
};

// A Q502 whose firmware never lets go of its NVM bit (SW_FW_SYNC 0x10 and
// 0x20 set for good): each acquire waits out its 200 attempts 5 ms apart
// (1 s) before it takes the bit over, and a run pays that once, not on every
// word. A listing and a clean change cost about that one wait on the device
// clock; a change whose commit fails (it polls for 99.995 s) gives up within
// the 120 s budget, run and open included, with the line the files bear out
// and a note of the time it spent. /D on a bit already clear that never
// finished leaves the image it found, and says "not supported" as every
// failed change does.
TEST(StuckFirmwareBit, ARunWaitsForItOnceAndAFailedChangeEndsWithinTheBudget) {
    constexpr uint64_t kOneWaitNs = 200 * 5'000'000ull;
    constexpr uint64_t kBudgetNs = 120'000'000'000ull;
    constexpr uint64_t kCommitWaitMs = 99'995;
    const std::string state = TemporaryDirectory() + "/state";
    const std::string line =
        "pci 0000:0e:00.0 id=8086:1560 subsystem=8086:0000 class=020000 rev=1 bar0=mem:0xf1c00000:256K "
        "bar2=mem:0xf1c40000:16K bar4=io:0xe500:32 caps=0x01,0x05,0x11,0x10 express msix=2:0:64 model=tengigabit "
        "mac=001b21a00e00 checksum phy=0x01540200 flash=64K fw-holds=0x1\n";
    struct Run {
        std::string output;
        uint64_t device_ns;
        uint32_t saves;
    };
    auto run = [&](const std::vector<std::string>& arguments, const std::string& fault = "") {
        ScopedMachine machine(RoadMachineHead(state) + line + (fault.empty() ? "" : "save-fault " + fault + "\n"));
        const uint64_t before = machine->clock.Now();
        Run result;
        result.output = testing_support::RunOstrelHere(arguments);
        result.device_ns = machine->clock.Now() - before;
        result.saves = machine->state_saves;
        std::printf("[ stuck    ] %s%s%s: %.3f s device time\n", arguments.empty() ? "listing" : arguments[1].c_str(),
                    fault.empty() ? "" : " save ", fault.c_str(), static_cast<double>(result.device_ns) / 1e9);
        return result;
    };

    const Run listing = run({});
    EXPECT_EQ(listing.saves, 0u);
    ASSERT_EQ(TableRows(listing.output).size(), 1u) << listing.output;
    EXPECT_NE(TableRows(listing.output)[0].find(" DIS "), std::string::npos) << listing.output;
    EXPECT_GE(listing.device_ns, kOneWaitNs) << "the bit is taken over, not ignored";
    EXPECT_LT(listing.device_ns, 2 * kOneWaitNs);
    const StateFiles unchanged = ReadState(state);
    const Run enabled = run({"/NIC=1", "/E"});
    EXPECT_EQ(ResultLine(enabled.output), kEnabled) << enabled.output;
    EXPECT_LT(enabled.device_ns, 2 * kOneWaitNs);
    const StateFiles set = ReadState(state);
    const Run disabled = run({"/NIC=1", "/D"});
    EXPECT_EQ(ResultLine(disabled.output), kDisabled) << disabled.output;
    EXPECT_LT(disabled.device_ns, 2 * kOneWaitNs);
    const StateFiles clear = ReadState(state);
    ASSERT_FALSE(Same(set, clear));
    ASSERT_FALSE(Same(clear, unchanged)) << "the clean changes saved their images";

    const std::string kGaveUp = "                The adapter did not finish the change; stopped trying after ";
    struct Failed {
        const char* action;
        const StateFiles* from;
        const StateFiles* to;
        const std::string& line;
    };
    const Failed kFailed[] = {{"/E", &clear, &set, kEnabled}, {"/D", &set, &clear, kDisabled}, {"/D", &clear, &clear, kDisabled}};
    for (const Failed& change : kFailed) {
        SCOPED_TRACE(std::string(change.action) + (change.from == change.to ? " on a bit already clear" : ""));
        PutState(state, *change.from);
        const Run failed = run({"/NIC=1", change.action}, "fail@1");
        EXPECT_LE(failed.device_ns, kBudgetNs) << failed.output;
        const StateFiles after = ReadState(state);
        const std::string said = ResultLine(failed.output);
        if (Same(after, *change.from)) {
            // The image it found, the value asked in it where the change
            // was to the value held.
            EXPECT_EQ(said, kNoAction) << failed.output;
        } else if (Same(after, *change.to)) {
            EXPECT_EQ(said, change.line) << failed.output;
        } else {
            EXPECT_EQ(said, kInconsistent) << failed.output << Torn(after, *change.from, *change.to);
        }
        const size_t note = failed.output.find(kGaveUp);
        ASSERT_NE(note, std::string::npos) << failed.output;
        unsigned seconds = 0, tenths = 0;
        ASSERT_EQ(std::sscanf(failed.output.c_str() + note + kGaveUp.size(), "%u.%1u", &seconds, &tenths), 2);
        const uint64_t noted_ms = seconds * 1000ull + tenths * 100ull;
        EXPECT_GE(noted_ms, kCommitWaitMs / 100 * 100) << failed.output;  // in tenths, rounded down
        EXPECT_LE(noted_ms, failed.device_ns / 1'000'000) << failed.output;
    }
}

// A Q401, and a Q314 whose NVM is in flash (its own, or shared with the
// platform and protected), keep the NVM in two banks of the flash. A commit that fails, in each direction,
// at each of its saves (its new bank, then the old bank's mark): the line is
// what the bank the flash now loads holds (the marked one, bank 0 looked at
// first), compared with the images the files held before and after a clean
// run; finding that out writes nothing (no save after the failed one), and
// the next listing shows the IO bit of that bank.
TEST(FailedCommit, WhereTheNvmIsInFlashBanksTheLineIsWhatTheFlashLoads) {
    const std::string base = TemporaryDirectory();
    for (const FlashBankPart& part : kFlashBankParts) {
        const std::string line = std::string("pci 0000:18:00.0 ") + part.keys + "\n";
        unsigned old_lines = 0, new_lines = 0;
        for (const char* action : {"/E", "/D"}) {
            for (const char* fault : {"fail@1", "fail@2"}) {
                SCOPED_TRACE(std::string(part.name) + " " + action + " " + fault);
                const bool enable = std::string(action) == "/E";
                const std::string state = base + "/" + part.name + (enable ? "e" : "d") + fault;
                StateFiles before, after_clean;
                {
                    ScopedMachine machine(RoadMachineHead(state) + line);
                    testing_support::RunOstrelHere({"/NIC=1", enable ? "/D" : "/E"});
                    before = ReadState(state);
                }
                {
                    ScopedMachine machine(RoadMachineHead(state) + line);
                    EXPECT_EQ(ResultLine(testing_support::RunOstrelHere({"/NIC=1", action})),
                              enable ? kEnabled : kDisabled);
                    after_clean = ReadState(state);
                }
                const StateFiles old = Loaded(before, true), changed = Loaded(after_clean, true);
                ASSERT_FALSE(Same(changed, old));
                PutState(state, before);
                std::string said;
                {
                    ScopedMachine machine(RoadMachineHead(state) + line + "save-fault " + fault + "\n");
                    said = ResultLine(testing_support::RunOstrelHere({"/NIC=1", action}));
                    EXPECT_EQ(machine->state_saves, static_cast<uint32_t>(fault[5] - '0'))
                        << "a save after the failed one";
                }
                const StateFiles after = Loaded(ReadState(state), true);
                const std::vector<uint16_t>& image = after.at("gigabit-0000-18-00.0.flash");
                ASSERT_EQ(image.size(), 2048u) << "no marked bank";
                if (Same(after, old)) {
                    EXPECT_EQ(said, kNoAction);
                    ++old_lines;
                } else if (Same(after, changed)) {
                    EXPECT_EQ(said, enable ? kEnabled : kDisabled);
                    ++new_lines;
                } else {
                    EXPECT_EQ(said, kInconsistent);
                }
                ScopedMachine machine(RoadMachineHead(state) + line);
                const std::string row = TableRows(testing_support::RunOstrelHere({})).at(0);
                EXPECT_NE(row.find((image[part.io_word] & part.io_bit) != 0 ? " ENA " : " DIS "), std::string::npos)
                    << row;
                std::printf("[ banks    ] %s %s, save %s: %s\n", part.name, action, fault, said.c_str());
            }
        }
        EXPECT_GT(old_lines, 0u) << part.name;
        EXPECT_GT(new_lines, 0u) << part.name;
    }
}

// Every value of each bank's mark (word 0x12 bits 15:14) on each part whose
// NVM is in flash banks, the two banks holding different images: one
// with the IO bit clear, one with it set, each under its own right checksum.
// The part loads the bank marked 01, bank 0 looked at first (00, 10 and 11
// are no mark), so the listing shows that bank's IO bit; a change whose
// commit fails at its first save (the other bank) leaves the marked bank as
// it was, and reading it back finds the image the run began with: "not
// supported", the flash unchanged.
TEST(FailedCommit, EveryBankMarkValueLoadsAndReadsBackTheMarkedBank) {
    constexpr size_t kBankWords = 2048, kMarkWord = 0x12, kChecksumWord = 0x3F;
    const std::string flash_name = "gigabit-0000-18-00.0.flash";
    const std::string base = TemporaryDirectory();
    struct Case {
        uint16_t marks[2];  // bits 15:14 of word 0x12 in banks 0 and 1
        bool io_set[2];     // the IO bit of each bank's image
        unsigned loads;     // the bank the part loads
    };
    const Case kCases[] = {
        // Bank 1 marked: bank 0 is loaded only at 01.
        {{0, 1}, {true, false}, 1},
        {{1, 1}, {true, false}, 0},
        {{2, 1}, {true, false}, 1},
        {{3, 1}, {true, false}, 1},
        // Bank 0 marked: whatever bank 1's mark reads.
        {{1, 0}, {false, true}, 0},
        {{1, 2}, {false, true}, 0},
        {{1, 3}, {false, true}, 0},
    };
    for (const FlashBankPart& part : kFlashBankParts) {
        const std::string line = std::string("pci 0000:18:00.0 ") + part.keys + "\n";
        StateFiles clean;
        {
            ScopedMachine machine(RoadMachineHead(base + "/" + part.name) + line);
            ASSERT_EQ(ResultLine(testing_support::RunOstrelHere({"/NIC=1", "/D"})), kDisabled) << part.name;
            clean = ReadState(base + "/" + part.name);
        }
        ASSERT_EQ(clean.count(flash_name), 1u) << part.name;
        const std::vector<uint16_t>& flash = clean.at(flash_name);
        const size_t loaded = LoadedBank(flash);
        ASSERT_NE(loaded, SIZE_MAX) << part.name;
        const std::vector<uint16_t> cleared(flash.begin() + loaded, flash.begin() + loaded + kBankWords);
        ASSERT_EQ(cleared[part.io_word] & part.io_bit, 0) << part.name;
        // A bank's image with its mark bits and IO bit as asked, the checksum
        // word making words 0x00-0x3F sum to 0xBABA.
        auto image = [&](uint16_t mark, bool io_set) {
            std::vector<uint16_t> words = cleared;
            words[kMarkWord] = static_cast<uint16_t>((words[kMarkWord] & 0x3FFF) | mark << 14);
            if (io_set) words[part.io_word] |= part.io_bit;
            uint16_t sum = 0;
            for (size_t i = 0; i < kChecksumWord; ++i) sum = static_cast<uint16_t>(sum + words[i]);
            words[kChecksumWord] = static_cast<uint16_t>(0xBABA - sum);
            return words;
        };
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(part.name) + ", marks " + std::to_string(c.marks[0]) + "/" +
                         std::to_string(c.marks[1]));
            const std::string state = base + "/" + part.name + std::to_string(&c - kCases);
            StateFiles files = clean;
            std::vector<uint16_t>& chip = files.at(flash_name);
            for (unsigned bank = 0; bank < 2; ++bank) {
                const std::vector<uint16_t> words = image(c.marks[bank], c.io_set[bank]);
                std::copy(words.begin(), words.end(), chip.begin() + bank * kBankWords);
            }
            PutState(state, files);
            const bool io_set = c.io_set[c.loads];
            {
                ScopedMachine machine(RoadMachineHead(state) + line);
                const std::string row = TableRows(testing_support::RunOstrelHere({})).at(0);
                EXPECT_NE(row.find(io_set ? " ENA " : " DIS "), std::string::npos) << row;
            }
            {
                ScopedMachine machine(RoadMachineHead(state) + line + "save-fault fail@1\n");
                EXPECT_EQ(ResultLine(testing_support::RunOstrelHere({"/NIC=1", io_set ? "/D" : "/E"})), kNoAction);
            }
            EXPECT_EQ(ReadState(state).at(flash_name), chip);
        }
    }
}

// A Q313/Q314 whose NVM sits in a flash shared with the platform and
// protected (EECD bit 25 clear), with word 0x10 bit 4 and word 0x23 bit 15
// clear, holds an old image the family's checksum validation fixes (word
// 0x23 bit 15 set and committed) where the caller consents to NVM changes.
// No open of the utility does: the first listing and every later one make
// no save, with those bits clear or set, and /E commits the change alone
// (its new bank, then the old bank's mark): the bank the part then loads
// keeps words 0x10 and 0x23 as they were, the IO bit set, summing to 0xBABA.
TEST(SharedFlash, AListingSavesNothingAndAChangeFixesNoOldWord) {
    struct Part {
        const char* name;
        uint16_t device_id;
    };
    struct Words {
        const char* name;
        uint16_t word10;
        uint16_t word23;
    };
    const Part kParts[] = {{"Q313", 0x108C}, {"Q314", 0x10D3}};
    const Words kWords[] = {{"both clear", 0x0021, 0x1234}, {"0x10 bit 4 set", 0x0031, 0x1234}, {"0x23 bit 15 set", 0x0021, 0x9234}};
    constexpr size_t kBankWords = 2048, kIoWord = 0x1A, kMarkWord = 0x12;
    const std::string base = TemporaryDirectory();
    for (const Part& part : kParts) {
        for (const Words& words : kWords) {
            SCOPED_TRACE(std::string(part.name) + ", " + words.name);
            const std::string state = base + "/" + part.name + words.name;
            char line[600];
            std::snprintf(line, sizeof(line),
                          "pci 0000:18:00.0 id=8086:%04x subsystem=8086:a01f class=020000 bar0=mem:0xd1800000:128K "
                          "bar1=mem:0xd1900000:1M bar2=io:0xe100:32 bar3=mem:0xd1a00000:16K flash-bar=1 "
                          "caps=0x01,0x05,0x10 express model=gigabit family=q311 flash-nvm flash-shared flash-chip=yes "
                          "flash-size=1M phy-id=0x01410CB1 mac=001b21a01801 "
                          "words=0x12:0x7e80,0x1a:0x0100,0x10:0x%04x,0x23:0x%04x checksum\n",
                          part.device_id, words.word10, words.word23);
            for (int listing = 1; listing <= 2; ++listing) {
                ScopedMachine machine(RoadMachineHead(state) + line);
                const std::string output = testing_support::RunOstrelHere({});
                EXPECT_EQ(machine->state_saves, 0u) << "listing " << listing << "\n" << output;
                ASSERT_EQ(TableRows(output).size(), 1u) << output;
                EXPECT_NE(TableRows(output)[0].find(" DIS "), std::string::npos) << output;
            }
            {
                ScopedMachine machine(RoadMachineHead(state) + line);
                EXPECT_EQ(ResultLine(testing_support::RunOstrelHere({"/NIC=1", "/E"})), kEnabled);
                EXPECT_EQ(machine->state_saves, 2u);
            }
            const std::vector<uint16_t> flash = ReadState(state).at("gigabit-0000-18-00.0.flash");
            const size_t bank = LoadedBank(flash);
            ASSERT_NE(bank, SIZE_MAX) << "no marked bank";
            EXPECT_EQ(bank, kBankWords) << "the commit wrote the other bank";
            EXPECT_EQ(flash[bank + 0x10], words.word10);
            EXPECT_EQ(flash[bank + 0x23], words.word23);
            EXPECT_EQ(flash[bank + kIoWord], 0x0300);
            EXPECT_EQ(flash[kMarkWord] & 0xC000, 0x0000) << "the old bank's mark is off";
            EXPECT_EQ(SectionSum(std::vector<uint16_t>(flash.begin() + bank, flash.begin() + bank + 0x40), 0), 0xBABA);
        }
    }
}

// The flash chip's faults at each step of a commit into the flash banks of a
// Q401 and a Q314 (bank 0 marked, so the commit writes bank 1): a byte that
// never programs in the bank written (the IO word's high byte), in the new
// bank's mark, in the old bank's mark; an erase that never finishes; a chip
// that stays busy. No commit may leave the part loading a bank that does
// not read as written: the bank the flash loads afterwards is the old image
// word for word, summing to 0xBABA, and the next listing shows its IO bit.
// The line says so where the flash can be read ("not supported": the Q314
// through its mapped window), and "inconsistent" where it cannot (the Q401
// reads it over the pins, which a chip that stays busy does not answer);
// never "disabled".
TEST(FailedCommit, AFlashFaultAtEachStepLeavesTheOldBankLoadedAndTheLineTrue) {
    constexpr size_t kBankWords = 2048;
    const std::string flash_name = "gigabit-0000-18-00.0.flash";
    struct Fault {
        const char* name;
        std::string key;
        bool busy;  // the chip answers nothing over its pins afterwards
    };
    const std::string base = TemporaryDirectory();
    for (const FlashBankPart& part : {kFlashBankParts[0], kFlashBankParts[1]}) {
        char io_byte[32];
        std::snprintf(io_byte, sizeof(io_byte), "stuck@0x%x", 0x1000 + 2 * part.io_word + 1);
        const Fault kFaults[] = {
            {"a byte of the bank", io_byte, false},
            {"the new bank's mark", "stuck@0x1025", false},
            {"the old bank's mark", "stuck@0x25", false},
            {"an erase", "erase-fails", true},
            {"a busy chip", "busy-forever", true},
        };
        for (const Fault& fault : kFaults) {
            SCOPED_TRACE(std::string(part.name) + ", " + fault.name);
            const std::string state = base + "/" + part.name + fault.name;
            const std::string clean = std::string("pci 0000:18:00.0 ") + part.keys + "\n";
            const std::string faulty = std::string("pci 0000:18:00.0 ") + part.keys + " flash-fault=" + fault.key + "\n";
            {
                // The first listing lays the image into bank 0, as a blank chip comes.
                ScopedMachine machine(RoadMachineHead(state) + clean);
                const std::string row = TableRows(testing_support::RunOstrelHere({})).at(0);
                EXPECT_NE(row.find(" ENA "), std::string::npos) << row;
            }
            std::string said;
            {
                ScopedMachine machine(RoadMachineHead(state) + faulty);
                said = ResultLine(testing_support::RunOstrelHere({"/NIC=1", "/D"}));
            }
            const bool over_pins = std::string(part.name) == "Q401";
            EXPECT_EQ(said, fault.busy && over_pins ? kInconsistent : kNoAction);
            const std::vector<uint16_t> flash = ReadState(state).at(flash_name);
            if (LoadedBank(flash) != 0) {
                ADD_FAILURE() << "bank 0 is not the one loaded";
                continue;
            }
            const std::vector<uint16_t> loaded(flash.begin(), flash.begin() + kBankWords);
            EXPECT_EQ(SectionSum(loaded, 0), 0xBABA);
            EXPECT_EQ(loaded[part.io_word] & part.io_bit, part.io_bit) << "the old IO word";
            ScopedMachine machine(RoadMachineHead(state) + faulty);
            const std::string row = TableRows(testing_support::RunOstrelHere({})).at(0);
            EXPECT_NE(row.find(" ENA "), std::string::npos) << row;
        }
    }
}

// A Q351 whose EEPROM is hidden (EEC bit 8 clear) is reached over the
// EEPROM lines, where every command waits first for the chip's status to
// say ready. Its first save (the IO word) fails: the chip stays in its write
// cycle for the rest of the run, so the word's write was reported done and
// no word can be read after it. Nothing in the run tells what the word now
// holds, and the line says so; no further save is made. The next run finds
// the chip idle: its listing shows the IO bit (bit 12 of word 7 of the block
// word 6 points at) the file holds, and the change then takes.
TEST(FailedSave, AHiddenEepromStuckInItsWriteCycleCannotTell) {
    const std::string state = TemporaryDirectory() + "/state";
    const std::string line =
        RoadMachineHead(state) +
        "pci 0000:1a:00.0 id=8086:10b6 subsystem=8086:0001 class=020000 rev=1 bar0=mem:0xd1a00000:128K "
        "bar2=mem:0xd1a20000:64K bar3=mem:0xd1a30000:16K bar4=io:0xe880:32 caps=0x01,0x05,0x11,0x10 express "
        "msix=3:0:64 model=tengigabit mac=001b21a01a00 checksum eeprom=none\n";
    const std::string file = state + "/tengigabit-0000-1a-00.0.nvm";
    {
        ScopedMachine machine(line);
        ASSERT_EQ(ResultLine(testing_support::RunOstrelHere({"/NIC=1", "/D"})), kDisabled);
    }
    const std::vector<uint16_t> before = ReadNvm(file);
    ASSERT_GT(before.size(), 0x100u);
    {
        ScopedMachine machine(line + "save-fault fail@1\n");
        EXPECT_EQ(ResultLine(testing_support::RunOstrelHere({"/NIC=1", "/E"})), kInconsistent);
        EXPECT_EQ(machine->state_saves, 1u);
    }
    const std::vector<uint16_t> after = ReadNvm(file);
    ASSERT_EQ(after.size(), before.size());
    const uint16_t io = after.at(after.at(6) + 7u);
    {
        ScopedMachine machine(line);
        const std::string row = TableRows(testing_support::RunOstrelHere({})).at(0);
        EXPECT_NE(row.find((io & 0x1000) != 0 ? " ENA " : " DIS "), std::string::npos) << row;
        EXPECT_EQ(ResultLine(testing_support::RunOstrelHere({"/NIC=1", "/E"})), kEnabled);
    }
    EXPECT_NE(ReadNvm(file).at(after.at(6) + 7u) & 0x1000, 0);
}

// The software/firmware semaphore's two bits, each free or held by another
// party (SMBI by another port or driver, SWESMBI by the firmware), in every
// combination. The Q315 takes both before it writes; the Q311 logs a stuck
// SMBI and goes on, only SWESMBI deciding. A change that cannot take the
// semaphore writes nothing and says so.
TEST(Semaphore, EveryStateOfItsTwoBitsDecidesWhetherTheChangeWrites) {
    const std::string base = TemporaryDirectory();
    for (const Part& part : {RoadParts()[0], RoadParts()[3]}) {
        const bool q311 = part.code == VEK_MAC_HAPT_Q311;
        for (const bool smbi_held : {false, true}) {
            for (const bool swesmbi_held : {false, true}) {
                SCOPED_TRACE(std::string(part.name) + (smbi_held ? ", SMBI held" : ", SMBI free") +
                             (swesmbi_held ? ", SWESMBI held" : ", SWESMBI free"));
                const std::string state = base + "/" + part.name + std::to_string(smbi_held) + std::to_string(swesmbi_held);
                char words[48];
                std::snprintf(words, sizeof(words), "words=0x%x:0x0000 checksum", part.io_word);
                ScopedMachine machine(RoadMachineHead(state) + PartLine(kBus, part, words));
                auto* device = dynamic_cast<GigabitDevice*>(machine->pci->Find(0, kBus, 0, 0)->model.get());
                device->faults.semaphore_held_forever = smbi_held;
                device->faults.firmware_holds_swesmbi = swesmbi_held;
                const bool taken = !swesmbi_held && (q311 || !smbi_held);
                EXPECT_EQ(ResultLine(testing_support::RunOstrelHere({"/NIC=1", "/E"})), taken ? kEnabled : kNoAction);
                EXPECT_EQ(device->counters.nvm_writes != 0, taken);
            }
        }
    }
}

// A Q352 whose word 6 puts the IO word where the checksum update looks:
// at pointer word 8 (word 6 = 1), whose bit 12 names a section at 0x1000 or
// beyond, past the 512-word NVM, which the update refuses to sum; or at the
// checksum word 0x3F itself (word 6 = 0x38), which the update overwrites
// with the sum of words 0x00-0x3E, so that only the change the sum already
// agrees with can take. A change the update would refuse is refused before
// anything is written: no save at all (so no power loss can meet one), the
// line says so, and the listing shows what it showed. A change that can
// take, among them the /D that mends a pointer past the NVM, takes; after a
// power loss at any of its writes the listing shows the word the NVM holds
// and the same change, run again, finishes it.
TEST(RefusedChange, WritesNothingWhereverTheIoWordSits) {
    const std::string base = TemporaryDirectory();
    auto line = [](const std::string& words) {
        return "pci 0000:19:00.0 id=8086:10f8 subsystem=8086:0001 class=020000 rev=1 bar0=mem:0xd1900000:128K "
               "bar2=mem:0xd1920000:16K bar4=io:0xe840:32 caps=0x01,0x05,0x11,0x10 express msix=2:0:64 "
               "model=tengigabit mac=001b21a01900 words=" +
               words + " checksum\n";
    };
    constexpr uint16_t kIoBit = 0x1000;
    // The image's own sum by the 10-gigabit rule: words 0x00-0x3F and the
    // sections pointers 0x03-0x0E name (0, 0xFFFF or a length of 0 or
    // 0xFFFF name none); 0xBABA when its checksum is right.
    auto sum = [](const std::vector<uint16_t>& words) {
        uint16_t total = 0;
        for (size_t i = 0; i <= 0x3F; ++i) total = static_cast<uint16_t>(total + words[i]);
        for (size_t pointer_word = 0x03; pointer_word <= 0x0E; ++pointer_word) {
            const size_t pointer = words[pointer_word];
            if (pointer == 0 || pointer == 0xFFFF || pointer >= words.size()) continue;
            const size_t length = words[pointer];
            if (length == 0 || length == 0xFFFF) continue;
            for (size_t i = pointer + 1; i <= pointer + length && i < words.size(); ++i) {
                total = static_cast<uint16_t>(total + words[i]);
            }
        }
        return total;
    };
    struct Case {
        const char* name;
        std::string words;
        uint32_t io_word;
    };
    const Case kCases[] = {
        {"pointer word 8 naming no section", "0x06:0x0001,0x21:0x5A3C", 0x08},
        {"pointer word 8 naming a section past the NVM", "0x06:0x0001,0x08:0x1000,0x21:0x5A3C", 0x08},
        {"the checksum word, the sum with bit 12 clear", "0x06:0x0038,0x21:0x1357", 0x3F},
        {"the checksum word, the sum with bit 12 set", "0x06:0x0038,0x21:0x0357", 0x3F},
    };
    unsigned refused = 0, taken = 0;
    bool checksum_bit_seen[2] = {false, false};
    for (const Case& c : kCases) {
        for (const char* action : {"/E", "/D"}) {
            SCOPED_TRACE(std::string(c.name) + " " + action);
            const bool enable = std::string(action) == "/E";
            const std::string state = base + "/" + std::to_string(&c - kCases) + (enable ? "e" : "d");
            const std::string description = RoadMachineHead(state) + line(c.words);
            std::vector<uint16_t> old;
            {
                ScopedMachine machine(description);
                sim::tengigabit::TengigabitDevice* device = sim::tengigabit::DeviceOf(*machine->pci->Find(0, 0x19, 0, 0));
                old = device->nvm().All();
            }
            ASSERT_EQ(old.size(), 512u);
            ASSERT_EQ(old[6] + 7u, c.io_word);
            const uint16_t value = enable ? static_cast<uint16_t>(old[c.io_word] | kIoBit)
                                          : static_cast<uint16_t>(old[c.io_word] & ~kIoBit);
            // Refused: a pointer that names a section past the NVM, or a
            // checksum word other than what the sum makes it.
            bool refuse = false;
            if (c.io_word == 0x08) refuse = value != 0 && value >= old.size();
            if (c.io_word == 0x3F) {
                ASSERT_EQ(sum(old), 0xBABA);
                checksum_bit_seen[(old[0x3F] & kIoBit) != 0] = true;
                refuse = value != old[0x3F];
            }
            std::string listed;
            {
                ScopedMachine machine(description);
                listed = TableRows(testing_support::RunOstrelHere({})).at(0);
            }
            const bool was_enabled = (old[c.io_word] & kIoBit) != 0;
            EXPECT_NE(listed.find(was_enabled ? " ENA " : " DIS "), std::string::npos) << listed;
            uint32_t saves = 0;
            std::string said;
            {
                ScopedMachine machine(description);
                said = ResultLine(testing_support::RunOstrelHere({"/NIC=1", action}));
                saves = machine->state_saves;
            }
            const std::vector<uint16_t> after = ReadNvm(state + "/tengigabit-0000-19-00.0.nvm");
            if (refuse) {
                ++refused;
                EXPECT_EQ(said, kNoAction);
                EXPECT_EQ(saves, 0u);
                EXPECT_TRUE(after.empty()) << "the NVM file was written";
                ScopedMachine machine(description);
                EXPECT_EQ(TableRows(testing_support::RunOstrelHere({})).at(0), listed);
                continue;
            }
            ++taken;
            EXPECT_EQ(said, enable ? kEnabled : kDisabled);
            ASSERT_EQ(after.size(), old.size());
            EXPECT_EQ(after[c.io_word], value);
            EXPECT_EQ(sum(after), 0xBABA);
            for (size_t i = 0; i < old.size(); ++i) {
                if (i != c.io_word && i != 0x3F) {
                    EXPECT_EQ(after[i], old[i]) << "word 0x" << std::hex << i;
                }
            }
            // A power loss right after each save of the change (the word,
            // then its checksum: on an EEPROM no write can hold both): the
            // next listing shows the IO word the NVM holds, and running the
            // change again finishes it.
            for (uint32_t n = 1; n <= saves; ++n) {
                SCOPED_TRACE("power lost after save " + std::to_string(n));
                const std::string lost = state + "-kill" + std::to_string(n);
                const std::string lost_description = RoadMachineHead(lost) + line(c.words);
                const auto run = testing_support::FinishOstrel(testing_support::StartOstrel(
                    lost_description + "save-fault KILL@" + std::to_string(n) + "\n", {"/NIC=1", action}));
                EXPECT_EQ(run.exit_status, 128 + SIGKILL);
                std::vector<uint16_t> left = ReadNvm(lost + "/tengigabit-0000-19-00.0.nvm");
                if (left.empty()) left = old;
                ScopedMachine machine(lost_description);
                const std::string row = TableRows(testing_support::RunOstrelHere({})).at(0);
                EXPECT_NE(row.find((left[c.io_word] & kIoBit) != 0 ? " ENA " : " DIS "), std::string::npos) << row;
                EXPECT_EQ(ResultLine(testing_support::RunOstrelHere({"/NIC=1", action})), enable ? kEnabled : kDisabled);
                EXPECT_EQ(ReadNvm(lost + "/tengigabit-0000-19-00.0.nvm"), after);
            }
        }
    }
    // Both ways were met, and both states of the checksum word's bit.
    EXPECT_GT(refused, 0u);
    EXPECT_GT(taken, 0u);
    EXPECT_TRUE(checksum_bit_seen[0] && checksum_bit_seen[1]);
}

// The last word on each side of every bound the change's checks compare
// against, on each 10-gigabit part (a 512-word NVM, so word 0x1FF is its
// last): the IO word (word 6 + 7) on the last word or one past it, the block
// word 6 names ending on the last word or one past it, and another section's
// pointer (word 0x0B) on the last word or one past it. The Q351 and Q352
// checksum update reads every section and so fails on one that does not fit;
// the Q502's leaves such a section out, and its pointer with it. A change
// outside a bound is refused before any save and the listing still shows the
// word; one inside takes, with a sum of 0xBABA by the part's own rule.
TEST(RefusedChange, EachBoundOnItsLastWordInsideAndItsFirstOutside) {
    const std::string base = TemporaryDirectory();
    struct Family {
        const char* name;
        const char* line;
        bool skips_outside;  // the Q502: a section or pointer outside is left out of the sum
        const char* image;   // the state file holding the NVM, and its first words
    };
    const Family kFamilies[] = {
        {"Q352",
         "id=8086:10f8 subsystem=8086:0001 class=020000 rev=1 bar0=mem:0xd1900000:128K bar2=mem:0xd1920000:16K "
         "bar4=io:0xe840:32 caps=0x01,0x05,0x11,0x10 express msix=2:0:64 model=tengigabit",
         false, "tengigabit-0000-19-00.0.nvm"},
        {"Q351",
         "id=8086:10b6 subsystem=8086:0001 class=020000 rev=1 bar0=mem:0xd1900000:128K bar2=mem:0xd1920000:64K "
         "bar3=mem:0xd1930000:16K bar4=io:0xe840:32 caps=0x01,0x05,0x11,0x10 express msix=3:0:64 "
         "model=tengigabit flash=64K",
         false, "tengigabit-0000-19-00.0.nvm"},
        {"Q502",
         "id=8086:1560 subsystem=8086:0000 class=020000 rev=1 bar0=mem:0xd1900000:256K bar2=mem:0xd1940000:16K "
         "bar4=io:0xe840:32 caps=0x01,0x05,0x11,0x10 express msix=2:0:64 model=tengigabit phy=0x01540200 "
         "flash=64K",
         true, "tengigabit-0000-19-00.0.flash"},
    };
    enum class Bound { kInside, kIoWordOutside, kSectionOutside };
    struct Case {
        const char* name;
        const char* words;
        uint32_t io_word;
        Bound bound;
    };
    // The IO word reads 0x2C5A (bit 12 clear) in every case.
    const Case kCases[] = {
        {"IO word on the last word", "0x06:0x01F8,0x1F8:0x0007,0x1FF:0x2C5A", 0x1FF, Bound::kInside},
        {"IO word one past the last", "0x06:0x01F9,0x1F9:0x0006,0x1FF:0x2C5A", 0x200, Bound::kIoWordOutside},
        {"its block ending on the last word", "0x06:0x01F0,0x1F0:0x000F,0x1F7:0x2C5A", 0x1F7, Bound::kInside},
        {"its block ending one past the last", "0x06:0x01F0,0x1F0:0x0010,0x1F7:0x2C5A", 0x1F7,
         Bound::kSectionOutside},
        {"a pointer on the last word", "0x06:0x0100,0x100:0x0007,0x107:0x2C5A,0x0B:0x01FF,0x1FF:0x0000", 0x107,
         Bound::kInside},
        {"a pointer one past the last", "0x06:0x0100,0x100:0x0007,0x107:0x2C5A,0x0B:0x0200", 0x107,
         Bound::kSectionOutside},
    };
    constexpr uint16_t kIoBit = 0x1000, kOld = 0x2C5A;
    for (const Family& family : kFamilies) {
        // Words 0x00-0x3F and each section the part sums, the one rule the
        // two kinds share where every section fits.
        auto sum = [&](const std::vector<uint16_t>& words) {
            uint16_t total = 0;
            for (size_t i = 0; i <= 0x3F; ++i) total = static_cast<uint16_t>(total + words[i]);
            for (size_t pointer_word = 0x03; pointer_word <= 0x0E; ++pointer_word) {
                if (family.skips_outside && (pointer_word == 0x04 || pointer_word == 0x05)) continue;
                const size_t pointer = words[pointer_word];
                if (pointer == 0 || pointer == 0xFFFF || pointer >= 512) continue;
                const size_t length = words[pointer];
                if (length == 0 || length == 0xFFFF || pointer + length >= 512) continue;
                for (size_t i = pointer + 1; i <= pointer + length; ++i) total = static_cast<uint16_t>(total + words[i]);
            }
            return total;
        };
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(family.name) + ": " + c.name);
            const std::string state = base + "/" + family.name + std::to_string(&c - kCases);
            const std::string description = RoadMachineHead(state) + "pci 0000:19:00.0 " + family.line +
                                            " nvm-words=512 mac=001b21a01900 words=" + c.words + " checksum\n";
            const bool refused = c.bound == Bound::kIoWordOutside ||
                                 (c.bound == Bound::kSectionOutside && !family.skips_outside);
            std::string listed, said;
            uint32_t saves = 0;
            {
                ScopedMachine machine(description);
                listed = TableRows(testing_support::RunOstrelHere({})).at(0);
                said = ResultLine(testing_support::RunOstrelHere({"/NIC=1", "/E"}));
                saves = machine->state_saves;
            }
            EXPECT_NE(listed.find(c.bound == Bound::kIoWordOutside ? " NA " : " DIS "), std::string::npos) << listed;
            const StateFiles after = ReadState(state);
            if (refused) {
                EXPECT_EQ(said, kNoAction);
                EXPECT_EQ(saves, 0u);
                EXPECT_TRUE(after.empty());
                continue;
            }
            EXPECT_EQ(said, kEnabled);
            ASSERT_EQ(after.count(family.image), 1u);
            std::vector<uint16_t> words = after.at(family.image);
            ASSERT_GE(words.size(), 512u);
            words.resize(512);
            EXPECT_EQ(words[c.io_word], kOld | kIoBit);
            EXPECT_EQ(sum(words), 0xBABA);
            ScopedMachine machine(description);
            const std::string row = TableRows(testing_support::RunOstrelHere({})).at(0);
            EXPECT_NE(row.find(" ENA "), std::string::npos) << row;
        }
    }
}

// SIGTERM during /ALL /D on the built-in machine (with its kernel module, as
// `VEK_SIM_MACHINE=default` runs): the adapter being changed finishes (or
// goes back), its line is printed, then the run ends; every part's files are
// as before the run or as a clean run leaves them.
//
// A signal after save N decides which adapters the run finishes (those up to
// the one being changed) and which it leaves untouched (the rest), and every
// save of one adapter decides that alike. So the signal comes after the
// first save of each adapter (each mid-change: a run that ended there, or
// went on to the next adapter, leaves a torn or a changed file), and after
// the run's last save (nothing left to write). What differs between the
// saves of one adapter is how many of its writes remain; EveryFamily sends
// the signal after every save of each of this machine's adapters.
TEST(BuiltInMachine, SigtermAtEveryWritePointOfDisableAllLeavesEveryImageWhole) {
    const std::string base = TemporaryDirectory();
    const std::string state = base + "/state";
    auto description = [](const std::string& directory, const std::string& fault) {
        return "state " + directory + "\n" + sim::Machine::BuiltInDescription() +
               (fault.empty() ? "" : "save-fault " + fault + "\n");
    };
    std::string output;
    {
        ScopedMachine machine(description(state, ""));
        output = testing_support::RunOstrelHere({"/ALL", "/E"});
    }
    const StateFiles old = ReadState(state);
    std::vector<std::string> names;
    {
        ScopedMachine machine(description(state, ""));
        output = testing_support::RunOstrelHere({"/ALL", "/D"});
        names = machine->state_save_names;
    }
    const StateFiles changed = ReadState(state);
    const uint32_t saves = static_cast<uint32_t>(names.size());
    ASSERT_GT(saves, 0u) << output;
    // A save's name is its adapter's file: the adapter, then the kind.
    auto adapter = [&](uint32_t n) { return names[n - 1].substr(0, names[n - 1].rfind('.')); };
    std::vector<uint32_t> points;
    for (uint32_t n = 1; n <= saves; ++n) {
        if (n == 1 || n == saves || adapter(n) != adapter(n - 1)) points.push_back(n);
    }
    // As many at once as the machine has cores to spare.
    constexpr size_t kAtOnce = 6;
    for (size_t first = 0; first < points.size(); first += kAtOnce) {
        std::vector<std::pair<uint32_t, testing_support::StartedOstrel>> runs;
        for (size_t i = first; i < first + kAtOnce && i < points.size(); ++i) {
            const uint32_t n = points[i];
            const std::string directory = base + "/term-" + std::to_string(n);
            PutState(directory, old);
            runs.emplace_back(n, testing_support::StartOstrel(description(directory, "TERM@" + std::to_string(n)),
                                                              {"/ALL", "/D"}));
        }
        for (auto& [n, started] : runs) {
            SCOPED_TRACE("SIGTERM after save " + std::to_string(n));
            const auto run = testing_support::FinishOstrel(started);
            EXPECT_EQ(run.exit_status, 128 + SIGTERM) << run.output;
            EXPECT_EQ(Torn(ReadState(base + "/term-" + std::to_string(n)), old, changed), "");
            const std::vector<std::string> lines = ResultLines(run.output);
            ASSERT_FALSE(lines.empty()) << run.output;
            for (const std::string& said : lines) {
                if (said.rfind("    Adapter ", 0) != 0) continue;
                EXPECT_TRUE(said.find("IO is disabled. Reboot is required.") != std::string::npos ||
                            said.find("IO is not supported. No action.") != std::string::npos)
                    << said;
            }
        }
    }
    std::printf("[ property ] built-in machine /ALL /D: SIGTERM after %zu of its %u write points\n", points.size(),
                saves);
}

// The parts whose NVM is in two flash banks, as the read-back meets them:
// the Q401; a Q314 with its own chip, which answers no identification (as
// on the built-in machine); a Q314 whose chip the flash tables identify
// (an Atmel 26DF081: its JEDEC ID 1F 45, small sectors of 4 KB erased with
// opcode 0x20); a Q313 and a Q314 whose flash is shared with the platform
// and protected, whose FLOP names no chip. Each Q313/Q314 image holds word
// 0x11 (the sector-erase opcode word) at 0xDB00, as the built-in Q314's.
const FlashBankPart kReadBackParts[] = {
    kFlashBankParts[0],
    {"Q314 own chip",
     "id=8086:10d3 subsystem=8086:a01f class=020000 bar0=mem:0xd1800000:128K bar1=mem:0xd1900000:1M "
     "bar2=io:0xe100:32 bar3=mem:0xd1a00000:16K flash-bar=1 caps=0x01,0x05,0x10 express model=gigabit "
     "family=q311 flash-nvm flash-chip=yes flash-size=1M phy-id=0x01410CB1 mac=001b21a01801 "
     "words=0x11:0xdb00,0x12:0x7e80,0x1a:0x0200,0x10:0x0010 checksum",
     0x1A, 0x0200},
    {"Q314 identified chip",
     "id=8086:10d3 subsystem=8086:a01f class=020000 bar0=mem:0xd1800000:128K bar1=mem:0xd1900000:1M "
     "bar2=io:0xe100:32 bar3=mem:0xd1a00000:16K flash-bar=1 caps=0x01,0x05,0x10 express model=gigabit "
     "family=q311 flash-nvm flash-chip=1f4500 flash-size=1M phy-id=0x01410CB1 mac=001b21a01801 "
     "words=0x11:0xdb00,0x12:0x7e80,0x1a:0x0200,0x10:0x0010 checksum",
     0x1A, 0x0200},
    {"Q314 shared chip",
     "id=8086:10d3 subsystem=8086:a01f class=020000 bar0=mem:0xd1800000:128K bar1=mem:0xd1900000:1M "
     "bar2=io:0xe100:32 bar3=mem:0xd1a00000:16K flash-bar=1 caps=0x01,0x05,0x10 express model=gigabit "
     "family=q311 flash-nvm flash-shared flash-chip=yes flash-size=1M phy-id=0x01410CB1 mac=001b21a01801 "
     "words=0x11:0xdb00,0x12:0x7e80,0x1a:0x0200,0x10:0x0010 checksum",
     0x1A, 0x0200},
    {"Q313 shared chip",
     "id=8086:108c subsystem=8086:a01f class=020000 bar0=mem:0xd1800000:128K bar1=mem:0xd1900000:1M "
     "bar2=io:0xe100:32 bar3=mem:0xd1a00000:16K flash-bar=1 caps=0x01,0x05,0x10 express model=gigabit "
     "family=q311 flash-nvm flash-shared flash-chip=yes flash-size=1M phy-id=0x01410CB1 mac=001b21a01801 "
     "words=0x11:0xdb00,0x12:0x7e80,0x1a:0x0200,0x10:0x0010 checksum",
     0x1A, 0x0200},
};

constexpr size_t kBankWords = 2048;
const char* const kBankFlashName = "gigabit-0000-18-00.0.flash";
const std::string kGaveUpNote = "did not finish the change";

// One run of the utility on a bank part at bus 0x18 (the part's keys and
// `extra` keys), in this process: its line, saves and commits.
struct BankRun {
    std::string output;
    std::string line;
    uint32_t saves = 0;
    uint32_t commits = 0;
    uint32_t nvm_writes = 0;
};
BankRun RunOnBankPart(const std::string& state, const FlashBankPart& part, const std::vector<std::string>& arguments,
                      const std::string& extra = "") {
    ScopedMachine machine(RoadMachineHead(state) + "pci 0000:18:00.0 " + part.keys + extra + "\n");
    BankRun run;
    run.output = testing_support::RunOstrelHere(arguments);
    run.line = ResultLine(run.output);
    run.saves = machine->state_saves;
    const auto* device = dynamic_cast<GigabitDevice*>(machine->pci->Find(0, 0x18, 0, 0)->model.get());
    // Commits taken: the Q313/Q314's (EECD bit 19), the Q401's flash updates.
    run.commits = device->counters.commits + device->flash_updates;
    run.nvm_writes = device->counters.nvm_writes;
    return run;
}

// The bank a power-up loads, alone.
std::vector<uint16_t> LoadedImage(const std::string& state) {
    const StateFiles files = ReadState(state);
    const auto flash = files.find(kBankFlashName);
    if (flash == files.end()) return {};
    const size_t bank = LoadedBank(flash->second);
    if (bank == SIZE_MAX) return {};
    return std::vector<uint16_t>(flash->second.begin() + bank, flash->second.begin() + bank + kBankWords);
}

// A change to the value the IO bit already holds, on each part whose NVM is
// in flash banks: /E on an enabled part, /D on a disabled one. It is one
// change like any other: one commit (two saves: the other bank, then the old
// bank's mark), taken because the bank the part then loads holds the image
// written, which is the image it held; the line says "enabled" or
// "disabled", as on every family, with no note. Twice in each direction,
// with a change of value between: the loaded bank moves at each commit and
// holds the same words after the second as after the first.
TEST(SameValueChange, IsOneCommitOnEveryTwoBankPartAndItsLineIsTheAskedState) {
    const std::string base = TemporaryDirectory();
    for (const FlashBankPart& part : kReadBackParts) {
        const std::string state = base + "/" + part.name;
        std::vector<uint16_t> image;
        size_t bank = SIZE_MAX;
        // From the description's image (IO enabled): /E, /E, /D, /D.
        const char* const kSteps[] = {"/E", "/E", "/D", "/D"};
        for (size_t step = 0; step < std::size(kSteps); ++step) {
            const bool enable = std::string(kSteps[step]) == "/E";
            const bool same_value = step != 2;
            SCOPED_TRACE(std::string(part.name) + ", " + kSteps[step] + (same_value ? " on the value held" : ""));
            const BankRun run = RunOnBankPart(state, part, {"/NIC=1", kSteps[step]});
            EXPECT_EQ(run.line, enable ? kEnabled : kDisabled) << run.output;
            EXPECT_EQ(run.output.find(kGaveUpNote), std::string::npos) << run.output;
            EXPECT_EQ(run.commits, 1u);
            EXPECT_EQ(run.saves, 2u);
            const std::vector<uint16_t> loaded = LoadedImage(state);
            ASSERT_EQ(loaded.size(), kBankWords) << "no marked bank";
            const size_t now = LoadedBank(ReadState(state).at(kBankFlashName));
            EXPECT_NE(now, bank) << "the commit wrote the other bank";
            EXPECT_EQ(loaded[part.io_word] & part.io_bit, enable ? part.io_bit : 0);
            EXPECT_EQ(SectionSum(loaded, 0), 0xBABA);
            if (step == 1 || step == 3) EXPECT_EQ(loaded, image) << Describe(image, loaded);
            image = loaded;
            bank = now;
            if (step == 0) std::printf("[ same     ] %s /E on an enabled part: %u commit(s), %u saves: %s\n", part.name,
                                       run.commits, run.saves, run.line.c_str());
        }
    }
}

// The read-back only reads: the change writes on every bank part what it
// writes without it, through its own handle opened for the NVM alone. A
// clean /D leaves the loaded bank as it was but for the IO word and the
// checksum word: the opcode words 0x11 and 0x12 stay (DB00, and 7E80 with
// its sector-size bits), where an open with flash access would have made
// the update write them from the chip record (0x2000 and bits 3:2 from the
// identified chip; 0x0000 from the shared chip's empty record). Then each
// NVM write of that change in turn is refused, slow or torn: the bank the
// part loads is the old image or the whole new one, and the line says which
// (or "inconsistent" over neither); a line that says "disabled" never stands
// over a bank that holds part of a rewritten pair.
TEST(ReadBack, OnlyReadsAndAFaultAtAnyWriteLeavesTheOldBankOrTheWholeNewOne) {
    const std::string base = TemporaryDirectory();
    for (const FlashBankPart& part : kReadBackParts) {
        SCOPED_TRACE(part.name);
        const std::string state = base + "/" + part.name;
        // The old image as a commit lays it (a same-value change), and the
        // files it leaves.
        ASSERT_EQ(RunOnBankPart(state, part, {"/NIC=1", "/E"}).line, kEnabled);
        const StateFiles before = ReadState(state);
        const std::vector<uint16_t> old = LoadedImage(state);
        const BankRun clean = RunOnBankPart(state, part, {"/NIC=1", "/D"});
        ASSERT_EQ(clean.line, kDisabled) << clean.output;
        const std::vector<uint16_t> changed = LoadedImage(state);
        ASSERT_EQ(old.size(), kBankWords);
        ASSERT_EQ(changed.size(), kBankWords);
        for (size_t i = 0; i < kBankWords; ++i) {
            if (i == part.io_word || i == 0x3F) continue;
            EXPECT_EQ(changed[i], old[i]) << "word 0x" << std::hex << i;
        }
        EXPECT_EQ(changed[part.io_word], old[part.io_word] & ~part.io_bit);
        EXPECT_EQ(SectionSum(changed, 0), 0xBABA);
        if (std::string(part.name) != "Q401") {
            EXPECT_EQ(changed[0x11], 0xDB00);
            EXPECT_EQ(changed[0x12], 0x7E80);
        }
        std::printf("[ read-back] %s: a clean /D makes %u NVM writes; word 0x11 %04X, word 0x12 %04X after it\n",
                    part.name, clean.nvm_writes, changed[0x11], changed[0x12]);
        unsigned old_lines = 0, new_lines = 0, inconsistent_lines = 0;
        for (const char* kind : {"refuse", "timeout", "power-loss"}) {
            for (uint32_t n = 1; n <= clean.nvm_writes; ++n) {
                SCOPED_TRACE(std::string(kind) + " at write " + std::to_string(n));
                PutState(state, before);
                const BankRun run =
                    RunOnBankPart(state, part, {"/NIC=1", "/D"}, " nvm-fault=" + std::string(kind) + "@" + std::to_string(n));
                const std::vector<uint16_t> after = LoadedImage(state);
                if (after == changed) {
                    EXPECT_EQ(run.line, kDisabled) << run.output;
                    ++new_lines;
                } else if (after == old) {
                    EXPECT_EQ(run.line, kNoAction) << run.output;
                    ++old_lines;
                } else {
                    EXPECT_EQ(run.line, kInconsistent) << run.output << Describe(old, after);
                    ++inconsistent_lines;
                }
            }
        }
        std::printf("[ read-back] %s, each write refused, slow or torn: %u disabled, %u not supported, %u inconsistent\n",
                    part.name, new_lines, old_lines, inconsistent_lines);
    }
}

// A Q314 whose NVM is in its flash and a Q401, each with IO clear in the bank
// it loads, and the flash byte that holds the IO word's high byte in the
// other bank (the one a commit writes) stuck: no commit can take /E. Where
// a base driver is bound and the kernel module grants the function's memory
// regions to one open at a time, the flash cannot be opened beside the
// change's own handle: the banks are read with the change's handle
// released. Where the flash can be opened but not read (a Q401 chip that
// answers no identification, or one whose ID the tables lack), no opening
// reads the banks: the line says the change could not be checked, twice in
// a row, never "enabled". The same machines without the stuck byte: the
// read-back through the lone open finds the change taken. Each line against
// the listing that follows (the bank the part then loads).
TEST(ReadBack, WhereTheBanksCannotBeOpenedBesideTheChangeOrReadAtAllTheLineIsNoSuccess) {
    const std::string kDriver = "kw-module loaded\npci-driver hrv version=5.6.7-k\n";
    const std::string kBound = " driver=hrv if=eth0";
    const std::string kQ401 =
        "id=8086:1533 subsystem=8086:0001 class=020000 bar0=mem:0xd1800000:128K caps=0x01,0x05,0x10 express "
        "model=gigabit family=q401 nvm-words=2048 flash-size=2M phy-id=0x01410C00 mac=001b21a01801 "
        "words=0x12:0x4000,0x19:0x0000,0x10:0x8003,0x40:0x8004,0x41:0x0001 checksum";
    const std::string kQ314 =
        "id=8086:10d3 subsystem=8086:a01f class=020000 bar0=mem:0xd1800000:128K bar1=mem:0xd1900000:1M "
        "bar2=io:0xe100:32 bar3=mem:0xd1a00000:16K flash-bar=1 caps=0x01,0x05,0x10 express model=gigabit "
        "family=q311 flash-nvm flash-chip=yes flash-size=1M phy-id=0x01410CB1 mac=001b21a01801 "
        "words=0x12:0x7e80,0x1a:0x0100,0x10:0x0010 checksum";
    // The IO word's high byte in bank 1: word 0x19 (Q401) or 0x1A (Q314).
    const std::string kStuckQ401 = " flash-fault=stuck@0x1033", kStuckQ314 = " flash-fault=stuck@0x1035";
    enum class Said { kTrue, kUnchecked };
    struct Case {
        const char* name;
        std::string head;
        std::string keys;
        std::string stuck;
        Said said;
    };
    const Case kCases[] = {
        {"Q314, base driver bound", kDriver, kQ314 + kBound, kStuckQ314, Said::kTrue},
        {"Q401, base driver bound", kDriver, kQ401 + " flash-chip=1f4601" + kBound, kStuckQ401, Said::kTrue},
        {"Q401, chip answers no ID", "", kQ401 + " flash-chip=yes", kStuckQ401, Said::kUnchecked},
        {"Q401, chip ID not in the tables", "", kQ401 + " flash-chip=bf2541", kStuckQ401, Said::kUnchecked},
    };
    const std::string kUncheckedNote = "                The adapter's flash cannot be read: list it after a reboot.";
    const std::string base = TemporaryDirectory();
    auto io_column = [](const std::string& output) {
        const std::vector<std::string> rows = TableRows(output);
        return rows.size() == 1 && rows[0].size() > 39 ? rows[0].substr(36, 3) : "no row:\n" + output;
    };
    for (const Case& c : kCases) {
        for (const bool stuck : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (stuck ? ", IO byte stuck in the bank written" : ", clean"));
            const std::string state = base + "/" + std::to_string(&c - kCases) + (stuck ? "s" : "c");
            const std::string description = RoadMachineHead(state) + c.head + "pci 0000:18:00.0 " + c.keys +
                                             (stuck ? c.stuck : "") + "\n";
            // The first listing lays the image into bank 0, as a blank chip comes.
            ASSERT_EQ(io_column(testing_support::RunOstrel(description, {}).output), "DIS");
            for (int round = 1; round <= 2; ++round) {
                SCOPED_TRACE("/ALL /E, round " + std::to_string(round));
                const auto run = testing_support::RunOstrel(description, {"/ALL", "/E"});
                const std::vector<std::string> lines = ResultLines(run.output);
                const std::string listed = io_column(testing_support::RunOstrel(description, {}).output);
                ASSERT_EQ(lines.size(), 1u) << run.output;
                if (c.said == Said::kUnchecked) {
                    EXPECT_EQ(lines[0], kEnabledUnchecked) << run.output;
                    EXPECT_NE(run.output.find(kUncheckedNote), std::string::npos) << run.output;
                } else if (stuck) {
                    EXPECT_EQ(lines[0], kNoAction) << run.output;
                    EXPECT_NE(run.output.find(kGaveUpNote), std::string::npos) << run.output;
                } else {
                    EXPECT_EQ(lines[0], kEnabled) << run.output;
                }
                // The line is what the listing shows: "enabled" only over ENA,
                // "not supported" only over the DIS it found.
                if (lines[0] == kEnabled) EXPECT_EQ(listed, "ENA");
                if (lines[0] == kNoAction) EXPECT_EQ(listed, "DIS");
                EXPECT_EQ(listed, stuck ? "DIS" : "ENA");
                std::printf("[ read-back] %s%s, /ALL /E round %d: %s; listing after: %s\n", c.name,
                            stuck ? ", stuck byte" : "", round, lines[0].c_str(), listed.c_str());
                if (!stuck) break;
            }
        }
    }
}

// A change to the value the IO bit already holds, under one write fault (the
// first save of the run fails, and the part stays busy), on a gigabit part
// with an EEPROM, a Q401 (its NVM in flash banks), a Q351 and a Q502: each
// change that never finished leaves the image as it found it (valid, the
// value asked in it), and every family says so alike: "IO is not supported.
// No action.", as the part's failed write or checksum update is reported,
// with the note where the part never finished. The listing then shows the
// value held.
TEST(SameValueChange, UnderAWriteFaultEveryFamilySaysNotSupportedOverTheImageItFound) {
    struct Part {
        const char* name;
        std::string line;
        bool in_banks;
    };
    const Part kParts[] = {
        {"Q316",
         "pci 0000:18:00.0 id=8086:10c9 subsystem=8086:0001 class=020000 bar0=mem:0xd1800000:128K model=gigabit "
         "nvm-words=512 mac=001b21a01801 words=0x19:0x4001 checksum\n",
         false},
        {"Q401", std::string("pci 0000:18:00.0 ") + kFlashBankParts[0].keys + "\n", true},
        {"Q351",
         "pci 0000:18:00.0 id=8086:10b6 subsystem=8086:0001 class=020000 rev=1 bar0=mem:0xd1800000:128K "
         "bar2=mem:0xd1820000:64K bar3=mem:0xd1830000:16K bar4=io:0xe840:32 caps=0x01,0x05,0x11,0x10 express "
         "msix=3:0:64 model=tengigabit mac=001b21a01800 checksum flash=64K\n",
         false},
        {"Q502",
         "pci 0000:18:00.0 id=8086:1560 subsystem=8086:0000 class=020000 rev=1 bar0=mem:0xd1800000:256K "
         "bar2=mem:0xd1840000:16K bar4=io:0xe840:32 caps=0x01,0x05,0x11,0x10 express msix=2:0:64 "
         "model=tengigabit mac=001b21a01800 checksum phy=0x01540200 flash=64K\n",
         false},
    };
    const std::string base = TemporaryDirectory();
    for (const Part& part : kParts) {
        for (const char* action : {"/E", "/D"}) {
            SCOPED_TRACE(std::string(part.name) + " " + action + " on the value held");
            const bool enable = std::string(action) == "/E";
            const std::string state = base + "/" + part.name + action;
            StateFiles held;
            {
                ScopedMachine machine(RoadMachineHead(state) + part.line);
                ASSERT_EQ(ResultLine(testing_support::RunOstrelHere({"/NIC=1", action})),
                          enable ? kEnabled : kDisabled);
                held = ReadState(state);
            }
            std::string output;
            {
                ScopedMachine machine(RoadMachineHead(state) + part.line + "save-fault fail@1\n");
                output = testing_support::RunOstrelHere({"/NIC=1", action});
            }
            EXPECT_EQ(ResultLine(output), kNoAction) << output;
            const StateFiles after = Loaded(ReadState(state), part.in_banks), found = Loaded(held, part.in_banks);
            EXPECT_TRUE(Same(after, found)) << Torn(after, found, found);
            ScopedMachine machine(RoadMachineHead(state) + part.line);
            const std::vector<std::string> rows = TableRows(testing_support::RunOstrelHere({}));
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_NE(rows[0].find(enable ? " ENA " : " DIS "), std::string::npos) << rows[0];
            std::printf("[ same     ] %s %s on the value held, first save failing: %s%s\n", part.name, action,
                        ResultLine(output).c_str(),
                        output.find(kGaveUpNote) != std::string::npos ? " (did not finish)" : "");
        }
    }
}

// A Q502 whose commit is slower than the budget: each of the part's polls
// waits up to 99.995 s (2999.85 s where polls are 150 ms apart), and a
// revision-0 part polls up to three times, so an update alone could last
// 300 s (9000 s). The change's wait deadline ends the polls 115 s in, and no
// change, clean or with a save that fails, lasts longer than the 120 s
// budget on the device's clock, reading back what the next boot loads
// included; its line is what the files hold (the flash and the NVM file),
// with the note where the part did not finish. Over commit times around
// each edge (one poll, the budget, two commits of a revision-0 part) and
// commits of 90 s and 99 s, which would hold a revision-0 change for 190 s
// (with a failed save) and 198 s without the change's wait deadline.
TEST(FailedCommit, AQ502CommitSlowerThanTheBudgetEndsTheChangeWithinIt) {
    constexpr uint64_t kBudgetNs = 120'000'000'000ull;
    const std::string base = TemporaryDirectory();
    struct Part {
        const char* name;
        const char* id_and_revision;
    };
    const Part kParts[] = {{"Q502", "id=8086:1560 subsystem=8086:0000 class=020000 rev=1"},
                           {"Q502 revision 0", "id=8086:1560 subsystem=8086:0000 class=020000 rev=0"},
                           {"Q502 polled every 150 ms", "id=8086:f0c2 subsystem=8086:0000 class=020000 rev=1"}};
    const uint32_t kCommitMs[] = {20,     50000,  57490,  57510,  90000,  99000,
                                  99995,  99996,  110000, 114990, 115010, 120000, 250000};
    const char* const kFaults[] = {"", "fail@1", "fail@2", "fail@3", "fail@4"};
    uint64_t longest_ns = 0;
    std::string longest;
    for (const Part& part : kParts) {
        auto line = [&](uint32_t commit_ms) {
            return std::string("pci 0000:0e:00.0 ") + part.id_and_revision +
                   " bar0=mem:0xf1c00000:256K bar2=mem:0xf1c40000:16K bar4=io:0xe500:32 caps=0x01,0x05,0x11,0x10 "
                   "express msix=2:0:64 model=tengigabit mac=001b21a00e00 checksum phy=0x01540200 flash=64K "
                   "commit-ms=" + std::to_string(commit_ms) + "\n";
        };
        const std::string state = base + "/" + std::to_string(&part - kParts);
        StateFiles old, changed;
        {
            ScopedMachine machine(RoadMachineHead(state) + line(20));
            ASSERT_EQ(ResultLine(testing_support::RunOstrelHere({"/NIC=1", "/D"})), kDisabled);
            old = ReadState(state);
        }
        {
            ScopedMachine machine(RoadMachineHead(state) + line(20));
            ASSERT_EQ(ResultLine(testing_support::RunOstrelHere({"/NIC=1", "/E"})), kEnabled);
            changed = ReadState(state);
        }
        ASSERT_FALSE(Same(changed, old));
        for (const uint32_t commit_ms : kCommitMs) {
            for (const char* fault : kFaults) {
                SCOPED_TRACE(std::string(part.name) + ", commit " + std::to_string(commit_ms) + " ms" +
                             (*fault != '\0' ? std::string(", save ") + fault : std::string()));
                PutState(state, old);
                ScopedMachine machine(RoadMachineHead(state) + line(commit_ms) +
                                      (*fault != '\0' ? "save-fault " + std::string(fault) + "\n" : std::string()));
                const uint64_t before = machine->clock.Now();
                const std::string output = testing_support::RunOstrelHere({"/NIC=1", "/E"});
                const uint64_t device_ns = machine->clock.Now() - before;
                EXPECT_LE(device_ns, kBudgetNs) << output;
                const StateFiles after = ReadState(state);
                const std::string said = ResultLine(output);
                if (Same(after, changed)) {
                    EXPECT_EQ(said, kEnabled) << output;
                } else if (Same(after, old)) {
                    EXPECT_EQ(said, kNoAction) << output;
                } else {
                    EXPECT_EQ(said, kInconsistent) << output << Torn(after, old, changed);
                }
                // A change that ran into the deadline says it stopped trying.
                if (device_ns > 115'000'000'000ull) EXPECT_NE(output.find(kGaveUpNote), std::string::npos) << output;
                if (device_ns > longest_ns) {
                    longest_ns = device_ns;
                    longest = std::string(part.name) + ", commit " + std::to_string(commit_ms) + " ms" +
                              (*fault != '\0' ? std::string(", save ") + fault : std::string()) + ": " + said;
                }
            }
        }
    }
    std::printf("[ budget   ] the longest Q502 change with a slow commit: %.3f s device time (%s)\n",
                static_cast<double>(longest_ns) / 1e9, longest.c_str());
}

}  // namespace
}  // namespace nvmroad_test
