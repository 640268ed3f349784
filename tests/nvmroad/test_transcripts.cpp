// Golden transcripts of the utility over the gigabit adapters it switches,
// and the NVM contents the runs leave behind.
#include <filesystem>
#include <initializer_list>
#include <regex>

#include "nvmroad_fixture.h"

namespace nvmroad_test {
namespace {

using testing_support::RunOstrel;
using testing_support::TemporaryDirectory;

class Transcripts : public testing::Test {
protected:
    void SetUp() override { state_ = TemporaryDirectory() + "/state"; }

    // Every road part on buses 2..9, IO mode as given per part.
    std::string Machine(bool io_enabled) const {
        std::string description = RoadMachineHead(state_);
        unsigned bus = 2;
        for (const Part& part : RoadParts()) {
            char words[48];
            std::snprintf(words, sizeof(words), "words=0x%x:0x%04x checksum", part.io_word,
                          io_enabled ? part.io_bit : 0);
            description += PartLine(bus++, part, words);
        }
        return description;
    }

    std::string state_;
};

TEST_F(Transcripts, ListingShowsEveryAdapterWithAddressIoStateAndBranding) {
    const auto run = RunOstrel(Machine(true), {});
    EXPECT_EQ(run.exit_status, 0);
    const std::vector<std::string> expected = {
        " 1) 02/00/00 8086-105E 001B21000201 ENA Q311 Gigabit Server Adapter",
        " 2) 03/00/00 8086-108C 001B21000301 ENA Q313 Gigabit Network Connection",
        " 3) 04/00/00 8086-10D3 001B21000401 ENA Q314 Gigabit Network Connection",
        " 4) 05/00/00 8086-10A7 001B21000501 ENA Q315 Gigabit Server Adapter",
        " 5) 06/00/00 8086-10C9 001B21000601 ENA Q316 Gigabit Server Adapter",
        " 6) 07/00/00 8086-1509 001B21000701 ENA Q320 Gigabit Server Adapter",
        " 7) 08/00/00 8086-1521 001B21000801 ENA Q410 Quad Port Gigabit Server Adapter",
        " 8) 09/00/00 8086-1F41 001B21000901 ENA Q411 Gigabit Backplane Connection",
    };
    EXPECT_EQ(TableRows(run.output), expected) << run.output;
    EXPECT_NE(run.output.find("Usage:\n"), std::string::npos);
}

// The oldest part keeps its receive-address pair low in the register map:
// the listing shows its whole station address.
TEST_F(Transcripts, TheOldestPartListsItsWholeAddress) {
    const std::string description = RoadMachineHead(state_) +
                                    "pci 0000:02:00.0 id=8086:1000 class=020000 bar0=mem:0xf0200000:128K model=gigabit "
                                    "family=q303 eeprom=microwire nvm-words=64 mac=001b21000201 checksum\n";
    const auto run = RunOstrel(description, {});
    const std::vector<std::string> expected = {" 1) 02/00/00 8086-1000 001B21000201 NA  Q303 Gigabit Fiber Server Adapter"};
    EXPECT_EQ(TableRows(run.output), expected) << run.output;
}

// /ALL /D then /ALL /E: each run flips exactly the IO bit, every checksum
// section is right afterwards, and the next run lists the new state.
TEST_F(Transcripts, SwitchingAllAdaptersRewritesTheWordAndTheChecksumAndPersists) {
    const std::string machine = Machine(true);
    const auto disabled = RunOstrel(machine, {"/ALL", "/D"});
    std::vector<std::string> expected;
    for (int i = 1; i <= 8; ++i) {
        char line[80];
        std::snprintf(line, sizeof(line), "    Adapter %2d: IO is disabled. Reboot is required.", i);
        expected.push_back(line);
    }
    expected.push_back("Warning: when IO is disabled NDIS2, PXE and iSCSI will not operate.");
    EXPECT_EQ(ResultLines(disabled.output), expected) << disabled.output;

    std::vector<std::vector<uint16_t>> after_disable;
    unsigned bus = 2;
    for (const Part& part : RoadParts()) {
        SCOPED_TRACE(part.name);
        const std::vector<uint16_t> words = ReadNvm(NvmFile(state_, bus));
        ASSERT_EQ(words.size(), part.words);
        EXPECT_EQ(words[part.io_word] & part.io_bit, 0);
        EXPECT_EQ(SectionSum(words, 0), 0xBABA);
        const bool four_sections = part.code >= VEK_MAC_HAPT_Q320;
        if (four_sections) {
            for (size_t start : {0x80u, 0xC0u, 0x100u}) {
                EXPECT_EQ(SectionSum(words, start), 0xBABA) << start;
            }
        }
        if (part.code == VEK_MAC_HAPT_Q320) {
            EXPECT_NE(words[0x03] & 0x8000, 0);
        }
        after_disable.push_back(words);
        ++bus;
    }

    const auto relisted = RunOstrel(machine, {});
    for (const std::string& row : TableRows(relisted.output)) EXPECT_NE(row.find(" DIS "), std::string::npos) << row;

    const auto enabled = RunOstrel(machine, {"/ALL", "/E"});
    EXPECT_EQ(enabled.output.find("Warning: when IO is disabled"), std::string::npos);
    bus = 2;
    for (const Part& part : RoadParts()) {
        SCOPED_TRACE(part.name);
        const std::vector<uint16_t> words = ReadNvm(NvmFile(state_, bus));
        ASSERT_EQ(words.size(), part.words);
        EXPECT_EQ(words[part.io_word] & part.io_bit, part.io_bit);
        EXPECT_EQ(SectionSum(words, 0), 0xBABA);
        // Only the IO word and checksum words moved between the two runs.
        const std::vector<uint16_t>& old = after_disable[bus - 2];
        for (size_t i = 0; i < words.size(); ++i) {
            if (i != part.io_word && (i & 0x3F) != 0x3F) {
                EXPECT_EQ(words[i], old[i]) << "word " << i;
            }
        }
        ++bus;
    }
}

TEST_F(Transcripts, OneAdapterByNumber) {
    const std::string machine = Machine(false);
    const auto run = RunOstrel(machine, {"/NIC=5", "/E"});
    EXPECT_EQ(ResultLines(run.output), std::vector<std::string>{"    Adapter  5: IO is enabled. Reboot is required."});
    const auto relisted = RunOstrel(machine, {});
    const std::vector<std::string> rows = TableRows(relisted.output);
    ASSERT_EQ(rows.size(), 8u);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_NE(rows[i].find(i == 4 ? " ENA " : " DIS "), std::string::npos) << rows[i];
    }
}

// Firmware that keeps the NVM for good: the listing shows the IO bit the NVM
// holds (its reads need no lock), the IO word's write is refused, the line
// says nothing was done and the note under it why, and nothing at all is
// written to its NVM; the listing after shows the bit as before. A Q351
// whose firmware holds the NVM likewise.
TEST_F(Transcripts, AnNvmHeldByFirmwareIsNotChanged) {
    const std::string kRefused = "                The adapter refused the write; its NVM is as it was.\n";
    struct Case {
        const char* name;
        std::string line;
        std::string nvm;
    };
    auto gigabit = [](const Part& part, const char* fault) {
        char words[64];
        std::snprintf(words, sizeof(words), "words=0x%x:0x0000 checksum %s", part.io_word, fault);
        return PartLine(2, part, words);
    };
    const std::string q351 =
        "pci 0000:02:00.0 id=8086:10b6 subsystem=8086:0001 class=020000 rev=1 bar0=mem:0xf0200000:128K "
        "bar2=mem:0xf0220000:64K bar3=mem:0xf0230000:16K bar4=io:0xe840:32 caps=0x01,0x05,0x11,0x10 express "
        "msix=3:0:64 model=tengigabit mac=001b21a00200 checksum flash=64K fw-holds=0x1\n";
    const Case cases[] = {
        {"Q311: SWESMBI never sticks", gigabit(RoadParts()[0], "swesmbi-held"), "/gigabit-0000-02-00.0.nvm"},
        {"Q315: the firmware owns the NVM resource", gigabit(RoadParts()[3], "fw-holds=0x1"),
         "/gigabit-0000-02-00.0.nvm"},
        {"Q410", gigabit(RoadParts()[6], "fw-holds=0x1"), "/gigabit-0000-02-00.0.nvm"},
        {"Q351", q351, "/tengigabit-0000-02-00.0.nvm"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string state = TemporaryDirectory() + "/state";
        const std::string machine = RoadMachineHead(state) + test.line + PartLine(3, RoadParts()[4], "checksum");
        const std::vector<std::string> listed = TableRows(RunOstrel(machine, {}).output);
        ASSERT_EQ(listed.size(), 2u);
        EXPECT_NE(listed[0].find(" DIS "), std::string::npos) << listed[0];
        const auto run = RunOstrel(machine, {"/ALL", "/E"});
        const std::vector<std::string> expected = {"    Adapter  1: IO is not supported. No action.",
                                                   "    Adapter  2: IO is enabled. Reboot is required."};
        EXPECT_EQ(ResultLines(run.output), expected) << run.output;
        EXPECT_NE(run.output.find(expected[0] + "\n" + kRefused), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find(kRefused, run.output.find(expected[1])), std::string::npos) << run.output;
        // The NVM was never saved: no word of it changed.
        EXPECT_TRUE(ReadNvm(state + test.nvm).empty());
        EXPECT_FALSE(ReadNvm(NvmFile(state, 3)).empty());
        const std::vector<std::string> after = TableRows(RunOstrel(machine, {}).output);
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(after[0], listed[0]);
    }
}

TEST_F(Transcripts, AnOverheatedQ410ClassAdapterGetsTheWarning) {
    const std::string machine = RoadMachineHead(state_) + PartLine(2, RoadParts()[6], "checksum overheated") +
                                PartLine(3, RoadParts()[7], "checksum") + PartLine(4, RoadParts()[4], "checksum");
    const auto run = RunOstrel(machine, {"/ALL", "/E"});
    const std::vector<std::string> expected = {
        "    Adapter  1: IO is enabled. Reboot is required.",
        "                Warning: The network adapter was stopped because it overheated.",
        "    Adapter  2: IO is enabled. Reboot is required.",
        "    Adapter  3: IO is enabled. Reboot is required.",
    };
    EXPECT_EQ(ResultLines(run.output), expected) << run.output;
}

// The built-in machine of the README's run command: the older gigabit parts
// have no IO-mode word; asked to switch, they say so and nothing is written
// (the machine saves no state at all).
TEST_F(Transcripts, TheBuiltInMachinesOlderPartsRefuseToSwitchAndWriteNothing) {
    const std::string home = TemporaryDirectory();
    const std::vector<std::string> environment = {"VEK_SIM_MACHINE=default", "HOME=" + home};
    for (const char* nic : {"/NIC=21", "/NIC=22"}) {
        const auto refused = RunOstrel("", {nic, "/E"}, environment);
        EXPECT_NE(refused.output.find(": IO is not supported. No action."), std::string::npos) << refused.output;
    }
    const std::string state = home + "/.local/state/ostrel-sim/default";
    EXPECT_TRUE(std::filesystem::is_empty(state)) << state;
}

TEST_F(Transcripts, TheBuiltInMachineListsItsAdapters) {
    const std::string home = TemporaryDirectory();
    const std::vector<std::string> environment = {"VEK_SIM_MACHINE=default", "HOME=" + home};
    const auto run = RunOstrel("", {}, environment);
    const std::vector<std::string> rows = TableRows(run.output);
    ASSERT_EQ(rows.size(), 29u) << run.output;
    EXPECT_EQ(rows[0].rfind(" 1) 02/00/00 8086-105E 001B21A00201 ENA Q311", 0), 0u) << rows[0];
    EXPECT_EQ(rows[7].rfind(" 8) 09/00/00 8086-1F41 001B21A00901 DIS Q411", 0), 0u) << rows[7];
    EXPECT_EQ(rows[8].rfind(" 9) 10/00/00 8086-1229 001B21A00A01 NA  F210", 0), 0u) << rows[8];
    EXPECT_EQ(rows[9].rfind("10) 11/00/00 8086-1050 001B21A00B01 NA  F250", 0), 0u) << rows[9];
    EXPECT_EQ(rows[10].rfind("11) 12/00/00 8086-1048 001B21A00C01 NA  X110", 0), 0u) << rows[10];
    EXPECT_EQ(rows[11].rfind("12) 13/00/00 1678-0100 001B21A00D00 NA  QP10", 0), 0u) << rows[11];
    EXPECT_EQ(rows[12].rfind("13) 13/00/01 1678-0100 001B21A00D01 NA  QP10", 0), 0u) << rows[12];
    EXPECT_EQ(rows[13].rfind("14) 14/00/00 8086-1560 001B21A00E00 DIS Q502", 0), 0u) << rows[13];
    EXPECT_EQ(rows[14].rfind("15) 16/00/00 8086-1572 001B21A01000 NA  T705", 0), 0u) << rows[14];
    EXPECT_EQ(rows[15].rfind("16) 17/00/00 8086-37D0 001B21A01100 NA  T804", 0), 0u) << rows[15];
    EXPECT_EQ(rows[16], "17) 18/00/00 8086-1592 001B21A01200 NA  M100 Single Port 100 Gigabit Server Ada") << rows[16];
    EXPECT_EQ(rows[17], "18) 19/00/00 8086-1592 001B21A01300 NA  M100 Single Port 100 Gigabit Server Ada") << rows[17];
    EXPECT_EQ(rows[18].rfind("19) 20/00/00 8086-15A4 001B21A01400 NA  SH40", 0), 0u) << rows[18];
    EXPECT_EQ(rows[19].rfind("20) 21/00/00 8086-15A5 001B21A01500 NA  SH40", 0), 0u) << rows[19];
    EXPECT_EQ(rows[20].rfind("21) 22/00/00 8086-100E 001B21A01601 NA  Q301", 0), 0u) << rows[20];
    EXPECT_EQ(rows[21].rfind("22) 23/00/00 8086-1096 001B21A01701 NA  Q340LAN", 0), 0u) << rows[21];
    EXPECT_EQ(rows[22], "23) 24/00/00 8086-1533 001B21A01801 ENA Q401 Gigabit Desktop Adapter") << rows[22];
    EXPECT_EQ(rows[23], "24) 25/00/00 8086-10F8 001B21A01900 DIS Q352 Dual Port 10 Gigabit Network Conne") << rows[23];
    EXPECT_EQ(rows[24], "25) 26/00/00 8086-10B6 001B21A01A00 DIS Q351 Dual Port 10 Gigabit AF Server Ada") << rows[24];
    EXPECT_EQ(rows[25].rfind("26) 27/00/00 8086-1563 001B21A01B00 NA  Q503", 0), 0u) << rows[25];
    EXPECT_EQ(rows[26].rfind("27) 28/00/00 8086-15C2 001B21A01C00 NA  Q503EM-A", 0), 0u) << rows[26];
    // The 100-gigabit variants have no MAC slot: the MAC column stays empty.
    EXPECT_EQ(rows[27].rfind("28) 29/00/00 8086-1694  NA  M100 Simulated 100 Gigabit", 0), 0u) << rows[27];
    EXPECT_EQ(rows[28].rfind("29) 30/00/00 8086-15FE  NA  M100 Programmable 100 Gigabit", 0), 0u) << rows[28];
}

// The IO column of each row of a listing: "ENA", "DIS" or "NA " (the MAC
// column before it may be empty).
std::vector<std::string> IoColumn(const std::string& output) {
    static const std::regex kRow(R"(^ ?\d+\) \d\d/\d\d/\d\d [0-9A-F]{4}-[0-9A-F]{4} [0-9A-F]{0,12} (ENA|DIS|NA ) )");
    std::vector<std::string> states;
    for (const std::string& row : TableRows(output)) {
        std::smatch match;
        states.push_back(std::regex_search(row, match, kRow) ? match[1].str() : "?? " + row);
    }
    return states;
}

// The whole command as a user runs it (tools/run-ostrel /ALL /E, /ALL /D),
// as a process on the built-in machine with its kernel module, from a fresh
// state and in both orders: every row's line is what its listing shows
// before and after the run. A row that lists "NA " says "not supported" and
// still lists "NA "; every other row switches, same value or not, says so,
// and lists the state asked for; every change finishes (no "did not finish"
// note). A family whose line turns untrue fails here, whichever it is.
// The listing of the fresh state is made once (each run of the utility on
// this machine costs most of a second under the sanitizers): each order
// starts from a copy of the home it leaves.
TEST_F(Transcripts, EveryRowOfTheBuiltInMachineSaysWhatItListsBeforeAndAfterTheWholeCommand) {
    const std::string kNotSupported = "IO is not supported. No action.";
    const std::string fresh = TemporaryDirectory();
    const std::vector<std::string> listed_fresh =
        IoColumn(RunOstrel("", {}, {"VEK_SIM_MACHINE=default", "HOME=" + fresh}).output);
    ASSERT_EQ(listed_fresh.size(), 29u);
    for (const std::vector<std::string>& actions : {std::vector<std::string>{"/E", "/D"}, {"/D", "/E"}}) {
        const std::string home = TemporaryDirectory();
        std::filesystem::copy(fresh, home, std::filesystem::copy_options::recursive);
        const std::vector<std::string> environment = {"VEK_SIM_MACHINE=default", "HOME=" + home};
        std::vector<std::string> before = listed_fresh;
        for (const std::string& action : actions) {
            SCOPED_TRACE(std::string(&action == &actions[0] ? "fresh state, " : "then ") + "/ALL " + action);
            const bool enable = action == "/E";
            const auto run = RunOstrel("", {"/ALL", action}, environment);
            const std::vector<std::string> after = IoColumn(RunOstrel("", {}, environment).output);
            ASSERT_EQ(after.size(), before.size());
            EXPECT_EQ(run.output.find("did not finish"), std::string::npos) << run.output;
            std::vector<std::string> lines;
            for (const std::string& line : ResultLines(run.output)) {
                if (line.rfind("    Adapter ", 0) == 0) lines.push_back(line);
            }
            ASSERT_EQ(lines.size(), before.size()) << run.output;
            bool switched = false;
            for (size_t i = 0; i < before.size(); ++i) {
                char prefix[32];
                std::snprintf(prefix, sizeof(prefix), "    Adapter %2zu: ", i + 1);
                const bool listed = before[i] != "NA ";
                switched = switched || listed;
                const std::string said =
                    !listed ? kNotSupported
                            : enable ? "IO is enabled. Reboot is required." : "IO is disabled. Reboot is required.";
                EXPECT_EQ(lines[i], prefix + said) << "listed " << before[i] << " before";
                EXPECT_EQ(after[i], !listed ? "NA " : enable ? "ENA" : "DIS") << lines[i];
            }
            EXPECT_TRUE(switched);
            EXPECT_EQ(run.output.find("Warning: when IO is disabled") != std::string::npos, !enable) << run.output;
            before = after;
        }
    }
}

// A switch on the built-in machine persists: the next run lists it.
TEST_F(Transcripts, TheBuiltInMachineKeepsASwitch) {
    const std::string home = TemporaryDirectory();
    const std::vector<std::string> environment = {"VEK_SIM_MACHINE=default", "HOME=" + home};
    const auto switched = RunOstrel("", {"/NIC=8", "/E"}, environment);
    EXPECT_NE(switched.output.find("Adapter  8: IO is enabled."), std::string::npos) << switched.output;
    const auto again = RunOstrel("", {}, environment);
    ASSERT_EQ(TableRows(again.output).size(), 29u);
    EXPECT_NE(TableRows(again.output)[7].find(" ENA "), std::string::npos);
}

}  // namespace
}  // namespace nvmroad_test
