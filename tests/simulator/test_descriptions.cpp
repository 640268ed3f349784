// The simulated machine's description is outside input: a line it cannot
// build as real hardware would be is refused with its number, and only a
// regular file of bounded size is read as a description.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "devices/gigabit/gigabit_device.h"
#include "sim_machine.h"
#include "sim_pci.h"
#include "test_support.h"

namespace {

const char* const kGigabit = "id=8086:10a7 class=020000 model=gigabit";

// The text is refused at `line` with a message holding `message`; answers it.
std::string ExpectRefused(const std::string& text, int line, const std::string& message) {
    sim::Machine machine;
    std::string error;
    EXPECT_FALSE(machine.LoadDescription(text, &error));
    EXPECT_EQ(error.rfind("line " + std::to_string(line) + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(message), std::string::npos) << error;
    return error;
}

TEST(Descriptions, LinesNoHardwareCouldBeAreRefusedWithTheirNumber) {
    struct Case {
        const char* what;
        std::string text;
        int line;
        const char* message;
    };
    const std::string g = kGigabit;
    const Case cases[] = {
        {"a size beyond 64 bits", "# hostile\npci 0000:05:00.0 bar0=mem:0xf0000000:99999999999G\n", 2, "beyond 64 bits"},
        {"a 32-bit BAR of 4 GB", "pci 0000:05:00.0 bar0=mem:0:4G\n", 1, "size beyond what a 32-bit memory BAR holds"},
        {"a 32-bit BAR above 4 GB", "pci 0000:05:00.0 bar0=mem:0x100000000:4K\n", 1, "beyond the 32-bit memory space"},
        {"an I/O BAR of 512 ports", "pci 0000:05:00.0 bar0=io:0xe000:512\n", 1, "size beyond what an I/O BAR holds"},
        {"an I/O BAR above 64K", "pci 0000:05:00.0 bar0=io:0x10000:32\n", 1, "beyond the I/O space"},
        {"a BAR in the upper half of a 64-bit one", "pci 0000:05:00.0 bar0=mem64:0xf0000000:1M bar1=mem:0xf1000000:4K\n",
         1, "takes two BAR registers"},
        {"one location twice, the first with the configuration window",
         "pci 0000:05:00.0 bar0=mem:0xf1300000:128K " + g + " csr-window\nkw-module absent\npci 0000:05:00.0 "
         "bar0=mem:0xf1400000:128K " + g + "\n",
         3, "0000:05:00.0 is described twice"},
        {"two functions' register windows overlapping",
         "pci 0000:05:00.0 bar0=mem:0xf1300000:128K " + g + "\npci 0000:06:00.0 bar0=mem:0xf1310000:128K " + g + "\n", 2,
         "bar0 overlaps bar0 of 0000:05:00.0"},
        {"one function's BARs overlapping", "pci 0000:05:00.0 bar0=mem:0xf0000000:1M bar2=mem:0xf0080000:4K\n", 1,
         "bar0 overlaps bar2 of the same function"},
        {"I/O BARs overlapping", "pci 0000:05:00.0 bar2=io:0xe000:32\npci 0000:06:00.0 bar2=io:0xe010:16\n", 2,
         "bar2 overlaps bar2 of 0000:05:00.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectRefused(c.text, c.line, c.message);
    }
}

// Lines that would overrun a model's image, alias another adapter's NVM, say
// one thing twice or hide a NUL are refused; an echoed value is cut and its
// control bytes escaped, so the message stays short whatever the line held.
TEST(Descriptions, HostileLinesAreRefusedWithABoundedMessage) {
    struct Case {
        const char* what;
        std::string text;
        int line;
        std::string message;
    };
    const std::string q35x = "pci 0000:0e:00.0 id=8086:10fb class=020000 bar0=mem:0xf1c00000:128K model=tengigabit ";
    const std::string q503 = "pci 0000:0e:00.0 id=8086:1563 class=020000 bar0=mem:0xf1c00000:256K model=tengigabit ";
    const std::string gigabit5 = "pci 0000:05:00.0 bar0=mem:0xf1300000:128K " + std::string(kGigabit);
    const std::string gigabit6 = "pci 0000:06:00.0 bar0=mem:0xf1400000:128K " + std::string(kGigabit);
    const std::string huge(100000, '9');
    const Case cases[] = {
        {"a station address past a 64-word NVM", q35x + "mac=001b21a00e00 nvm-words=64\n", 1,
         "mac needs nvm-words of 256 or more"},
        {"a station address past a 128-word NVM", q35x + "nvm-words=128 mac=001b21a00e00 checksum\n", 1,
         "mac needs nvm-words of 256 or more"},
        {"a checksum summing past the NVM", q503 + "nvm-words=64 checksum\n", 1, "checksum needs nvm-words of 128"},
        {"two adapters on one nvm-name", gigabit5 + " nvm-name=shared\n" + gigabit6 + " nvm-name=shared\n", 2,
         "'shared.*' belong to another adapter"},
        {"an nvm-name that is another adapter's own",
         gigabit5 + "\npci 0000:0d:00.0 id=1678:0100 bar0=mem:0xf1b00000:4K model=queue-pair "
                    "nvm-name=gigabit-0000-05-00.0\n",
         2, "'gigabit-0000-05-00.0.*' belong to another adapter"},
        {"a PCI key twice", "pci 0000:05:00.0 id=8086:10a7 class=020000 id=8086:10d3\n", 1, "key 'id' is given twice"},
        {"a model key twice", gigabit5 + " mac=001b21a00501 mac=001b21a00502\n", 1, "key 'mac' is given twice"},
        {"a driver setting twice", "pci-driver pelk version=1.0 version=2.0\n", 1, "key 'version' is given twice"},
        {"a firmware setting twice", "firmware ibft 0x80000 oem=AAAA oem=BBBB\n", 1, "key 'oem' is given twice"},
        {"a NUL byte as a value", std::string("machine x86_64\nnodename a\0b\n", 28), 2, "a NUL byte in the line"},
        {"a 100 KB value", gigabit5 + " mac=" + huge + "\n", 1,
         "bad value '" + huge.substr(0, 64) + "' (cut; 100000 characters) for mac"},
        {"a 100 KB key", gigabit5 + " " + huge + "=1\n", 1,
         "unknown gigabit key '" + huge.substr(0, 64) + "' (cut; 100000 characters)"},
        {"control bytes in a value", "kw-module \x1b[2J\x07\n", 1, "bad value '\\x1B[2J\\x07' for kw-module"},
        {"a control byte in a chipset key", "pci 0000:00:1f.0 id=8086:2810 class=060100 model=chipset s\x19i-bar=\n", 1,
         "unknown chipset key 's\\x19i-bar'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string error = ExpectRefused(c.text, c.line, c.message);
        EXPECT_LT(error.size(), 300u);
        for (char byte : error) EXPECT_GE(static_cast<unsigned char>(byte), 0x20u) << error;
    }
}

// The largest windows each kind holds, and windows that only touch, are fine;
// an I/O window and a memory window at the same number are different spaces.
TEST(Descriptions, BarsThatFitAreTaken) {
    sim::Machine machine;
    std::string error;
    ASSERT_TRUE(machine.LoadDescription("pci 0000:05:00.0 bar0=mem:0x80000000:2G bar2=io:0xff00:256 "
                                        "bar3=mem64:0x8000000000000000:0x8000000000000000\n"
                                        "pci 0000:06:00.0 bar0=mem:0x7ffe0000:128K bar1=io:0x7000:4\n"
                                        "pci 0000:07:00.0 bar0=mem:0x7ffc0000:128K bar1=mem:0x7000:16 bar2=io:0xfe00:256\n",
                                        &error))
        << error;
    EXPECT_EQ(machine.pci->functions.size(), 3u);
}

// The gigabit model's image keys, as its key table gives them: `words`
// alone makes the words below the highest one named read 0 and leaves the
// rest all ones; with `checksum` the whole first section reads 0 where not
// given, its word 0x3F making words 0x00-0x3F sum to 0xBABA.
TEST(Descriptions, GigabitImageWordsReadAsTheirKeysSay) {
    struct Case {
        const char* keys;
        uint16_t word_0f, word_11, word_3f;
    };
    const Case kCases[] = {{"words=0x10:0x1234", 0x0000, 0xFFFF, 0xFFFF},
                           {"words=0x10:0x1234 checksum", 0x0000, 0x0000, 0xA886}};
    for (const Case& given : kCases) {
        SCOPED_TRACE(given.keys);
        sim::Machine machine;
        std::string error;
        ASSERT_TRUE(machine.LoadDescription(std::string("pci 0000:05:00.0 bar0=mem:0xf0500000:128K ") + kGigabit + " " +
                                                given.keys + "\n",
                                            &error))
            << error;
        auto* device = dynamic_cast<sim::gigabit::GigabitDevice*>(machine.pci->Find(0, 5, 0, 0)->model.get());
        ASSERT_NE(device, nullptr);
        const std::vector<uint16_t> words = device->nvm().All();
        ASSERT_EQ(words.size(), 256u);
        EXPECT_EQ(words[0x00], 0x0000);
        EXPECT_EQ(words[0x0F], given.word_0f);
        EXPECT_EQ(words[0x10], 0x1234);
        EXPECT_EQ(words[0x11], given.word_11);
        EXPECT_EQ(words[0x3F], given.word_3f);
        EXPECT_EQ(words[0x40], 0xFFFF);
    }
}

// A refused line leaves no half-built function behind: the first function's
// configuration window still answers from its own device.
TEST(Descriptions, ARefusedDuplicateLeavesTheFirstFunctionWhole) {
    sim::Machine machine;
    std::string error;
    const std::string g = kGigabit;
    EXPECT_FALSE(machine.LoadDescription("pci 0000:05:00.0 bar0=mem:0xf1300000:128K " + g + " csr-window\n"
                                         "pci 0000:05:00.0 bar0=mem:0xf1400000:128K " + g + "\n",
                                         &error));
    ASSERT_EQ(machine.pci->functions.size(), 1u);
    sim::PciFunction& function = *machine.pci->functions[0];
    EXPECT_EQ(function.bars[0].address, 0xf1300000u);
    function.WriteConfig(0x98, 4, 0x80000008u);  // the window onto STATUS
    EXPECT_NE(function.ReadConfig(0x9C, 4), 0xFFFFFFFFu);
    EXPECT_EQ(machine.pci->Find(function.address), &function);
}

TEST(Descriptions, OnlyARegularFileOfBoundedSizeIsRead) {
    const std::string directory = testing_support::TemporaryDirectory();
    const std::string large = directory + "/large.txt";
    {
        std::ofstream file(large);
        const std::string comment(1023, '#');
        for (size_t written = 0; written <= sim::Machine::kMaximumDescriptionBytes; written += 1024) file << comment << '\n';
    }
    const std::string fifo = directory + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char* message;
    };
    for (const Case& c : {Case{directory, "is not a regular file"}, Case{"/dev/zero", "is not a regular file"},
                          Case{fifo, "is not a regular file"}, Case{large, "is larger than 1024 KB"},
                          Case{directory + "/absent", "cannot read"}}) {
        SCOPED_TRACE(c.path);
        sim::Machine machine;
        std::string error;
        EXPECT_FALSE(machine.LoadDescriptionFile(c.path, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }

    // What a user sees: the message and a failed run, not an empty machine.
    const auto run = testing_support::RunOstrel("", {}, {"VEK_SIM_MACHINE=" + directory});
    EXPECT_NE(run.exit_status, 0);
    EXPECT_EQ(run.errors, "ostrel: simulated machine: " + directory + " is not a regular file\n");
    EXPECT_EQ(run.output.find("no adapters"), std::string::npos);
}

}  // namespace
