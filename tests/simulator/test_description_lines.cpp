// Every keyword of a machine description and every key of its pci,
// pci-driver and firmware lines: what each accepted line builds, and the
// exact message of each refusal.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>

#include "sim_kwmodule.h"
#include "sim_machine.h"
#include "sim_pci.h"
#include "sim_physical.h"
#include "test_support.h"
#include "vek_oscalls.h"

namespace {

// The tests load short machine descriptions and check both outcomes: the whole error string when a
// line is refused, and the state that was built when it is accepted. Refusals go through one
// helper, which uses a new machine for each text. Accepted lines are checked where a program would
// meet them, in configuration space, the simulated files, physical memory and the clock, or else
// in the machine's own fields. No machine is shared between tests, so their order does not matter.
// The stop-point test also forks, because a stop point halts the whole process that makes the
// write.
std::string Refusal(const std::string& text) {
    sim::Machine machine;
    std::string error;
    // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function returning void. A
    // text that is wrongly accepted is reported here and the caller's comparison still runs.
    EXPECT_FALSE(machine.LoadDescription(text, &error)) << text;
    return error;
}

TEST(DescriptionLines, RefusedLinesSayExactlyWhy) {
    struct Case {
        std::string text;
        std::string error;
    };
    // A valid start of a pci line with its trailing space, so a case appends just the key under
    // test. Followed by a bare newline it is a complete, acceptable line, which the case that
    // describes one location twice relies on.
    const std::string f = "pci 0000:05:00.0 ";
    const Case cases[] = {
        // The description's keywords.
        {"colour red\n", "line 1: unknown keyword 'colour'"},
        {"machine x86_64\n\nclock paused\n", "line 3: bad value 'paused' for clock"},
        {"save-fault fail\n", "line 1: bad value 'fail' for save-fault"},
        {"save-fault BUS@1\n", "line 1: bad value 'BUS@1' for save-fault"},
        {"kw-module gone\n", "line 1: bad value 'gone' for kw-module"},
        {"kw-map maybe\n", "line 1: bad value 'maybe' for kw-map"},
        {"kw-extended-config on\n", "line 1: bad value 'on' for kw-extended-config"},
        {"kw-insmod works fails\n", "line 1: bad value 'works fails' for kw-insmod"},
        {"kw-modprobe\n", "line 1: bad value '' for kw-modprobe"},
        {"date 4294967296\n", "line 1: bad value '4294967296' for date"},
        {"date soon\n", "line 1: bad value 'soon' for date"},
        {"file relative/path text\n", "line 1: file needs an absolute path"},
        {"file\n", "line 1: file needs an absolute path"},
        // Names a real file system refuses: a folder or a file name over 255
        // bytes, a path over 4095; the longest of each is taken (below).
        {"# a note\nfile /srv/" + std::string(256, 'd') + "/x.txt folder\n",
         "line 2: file path has a name longer than 255 bytes"},
        {"file /srv/" + std::string(296, 'f') + ".txt name\n", "line 1: file path has a name longer than 255 bytes"},
        {"file /srv" + [] {
             // Builds the tail of a path exactly one byte too long. Each turn adds 201 bytes, so
             // 20 turns give 4020 and the 21st gives 4221. The names have 200 bytes, below the
             // limit of 255, so the path's length is what gets refused and not a name.
             std::string path;
             while (path.size() < 4092) path += "/" + std::string(200, 'p');
             // 4092 bytes after the 4 of `/srv` make 4096, one more than the 4095 allowed. The cut
             // leaves a last name of 71 bytes.
             return path.substr(0, 4092);
         }() + "\n",
         "line 1: file path is longer than 4095 bytes"},
        {"pci-driver a/b\n", "line 1: bad driver name 'a/b'"},
        // A pci-driver line's keys: every refusal names the whole setting.
        {"pci-driver\n", "line 1: bad driver name ''"},
        {"pci-driver pelk version=\n", "line 1: bad pci-driver setting 'version='"},
        {"pci-driver pelk version\n", "line 1: bad pci-driver setting 'version'"},
        {"pci-driver pelk firmware=\n", "line 1: bad pci-driver setting 'firmware='"},
        {"pci-driver pelk bind-delay-ms=soon\n", "line 1: bad pci-driver setting 'bind-delay-ms=soon'"},
        {"pci-driver pelk bind-delay-ms=-1\n", "line 1: bad pci-driver setting 'bind-delay-ms=-1'"},
        {"pci-driver pelk bind=maybe\n", "line 1: bad pci-driver setting 'bind=maybe'"},
        {"pci-driver pelk bind\n", "line 1: bad pci-driver setting 'bind'"},
        {"pci-driver pelk colour=red\n", "line 1: bad pci-driver setting 'colour=red'"},
        {"pci-driver pelk bind=works bind=fails\n", "line 1: key 'bind' is given twice"},
        // A firmware line: its address first, a key twice, the kind, a key
        // the kind does not take (whatever came before it), then any bad
        // value or stray word, which refuses the whole line.
        {"firmware rsdp\n", "line 1: firmware needs KIND ADDRESS, got 'rsdp'"},
        {"firmware rsdp 0\n", "line 1: firmware needs KIND ADDRESS, got 'rsdp 0'"},
        {"firmware rsdp 0x10000000000001\n", "line 1: firmware needs KIND ADDRESS, got 'rsdp 0x10000000000001'"},
        {"firmware nosuch 0x1000 a=1 a=2\n", "line 1: key 'a' is given twice"},
        {"firmware acpi 0x1000\n", "line 1: unknown firmware table 'acpi'"},
        {"firmware rsdp 0x1000 colour=red\n", "line 1: unknown firmware setting 'colour'"},
        {"firmware rsdp 0x1000 rsdt=-1 colour=red\n", "line 1: unknown firmware setting 'colour'"},
        {"firmware asf 0x1000 zeta=1 base=0xe0000000\n", "line 1: unknown firmware setting 'base'"},
        {"firmware bytes 0x1000 a1b2 length=4\n", "line 1: unknown firmware setting 'length'"},
        {"firmware rsdp 0x1000 rsdt=0x100000000\n", "line 1: bad firmware line 'rsdp 0x1000 rsdt=0x100000000'"},
        {"firmware rsdt 0x1000 entries=0x1000,,0x2000\n", "line 1: bad firmware line 'rsdt 0x1000 entries=0x1000,,0x2000'"},
        {"firmware rsdt 0x1000 entries=0x100000000\n", "line 1: bad firmware line 'rsdt 0x1000 entries=0x100000000'"},
        {"firmware rsdt 0x1000 length=0x100000000\n", "line 1: bad firmware line 'rsdt 0x1000 length=0x100000000'"},
        {"firmware mcfg 0x1000\n", "line 1: bad firmware line 'mcfg 0x1000'"},
        {"firmware mcfg 0x1000 base=0xe0080000\n", "line 1: bad firmware line 'mcfg 0x1000 base=0xe0080000'"},
        {"firmware mcfg 0x1000 base=0x1000000000000\n", "line 1: bad firmware line 'mcfg 0x1000 base=0x1000000000000'"},
        {"firmware mcfg 0x1000 base=0xe0000000 buses=0\n",
         "line 1: bad firmware line 'mcfg 0x1000 base=0xe0000000 buses=0'"},
        {"firmware mcfg 0x1000 base=0xe0000000 buses=257\n",
         "line 1: bad firmware line 'mcfg 0x1000 base=0xe0000000 buses=257'"},
        {"firmware asf 0x1000 length=0x100000000\n", "line 1: bad firmware line 'asf 0x1000 length=0x100000000'"},
        {"firmware asf 0x1000 stray\n", "line 1: bad firmware line 'asf 0x1000 stray'"},
        {"firmware pir 0x1000 size=0x10000\n", "line 1: bad firmware line 'pir 0x1000 size=0x10000'"},
        {"firmware pir 0x1000 placed=0x10001\n", "line 1: bad firmware line 'pir 0x1000 placed=0x10001'"},
        {"firmware smbios 0x1000 length=16\n", "line 1: bad firmware line 'smbios 0x1000 length=16'"},
        {"firmware smbios 0x1000 table=0x100000000\n", "line 1: bad firmware line 'smbios 0x1000 table=0x100000000'"},
        {"firmware smbios 0x1000 table=0x2000 length=0x10000\n",
         "line 1: bad firmware line 'smbios 0x1000 table=0x2000 length=0x10000'"},
        {"firmware ibft 0x1000 length=0x10001\n", "line 1: bad firmware line 'ibft 0x1000 length=0x10001'"},
        {"firmware ibft 0x1000 nic1=05:32.0\n", "line 1: bad firmware line 'ibft 0x1000 nic1=05:32.0'"},
        {"firmware ibft 0x1000 nic2=100:00.0\n", "line 1: bad firmware line 'ibft 0x1000 nic2=100:00.0'"},
        {"firmware ibft 0x1000 oem\n", "line 1: bad firmware line 'ibft 0x1000 oem'"},
        {"firmware bytes 0x1000\n", "line 1: bad firmware line 'bytes 0x1000'"},
        {"firmware bytes 0x1000 a1b\n", "line 1: bad firmware line 'bytes 0x1000 a1b'"},
        {"firmware bytes 0x1000 a1zz\n", "line 1: bad firmware line 'bytes 0x1000 a1zz'"},
        {"wire 0000:05:00.0\n",
         "line 1: wire needs two ends: SSSS:BB:DD.F SSSS:BB:DD.F, SSSS:BB:DD.F peer or SSSS:BB:DD.F plug"},
        {"wire 0000:05:00.0 peer\n", "line 1: wire end 0000:05:00.0 is no function with a network port"},
        {"wire 0000:05:00.0 plug\n", "line 1: wire end 0000:05:00.0 is no function with a network port"},
        {"wire plug 0000:05:00.0\n", "line 1: bad wire end 'plug'"},
        // A port takes one cable: a second wire naming it, at either end,
        // is refused at its own line, naming the first.
        {"wire 0000:05:00.0 peer\n\nwire 0000:05:00.0 plug\n",
         "line 3: port 0000:05:00.0 is cabled already by the wire of line 1: a port takes one wire"},
        {"wire 0000:02:00.0 0000:03:00.0\nwire 0000:04:00.0 0000:03:00.0\n",
         "line 2: port 0000:03:00.0 is cabled already by the wire of line 1: a port takes one wire"},
        // The pci line's own keys.
        {"pci 05:00.0\n", "line 1: bad PCI address '05:00.0'"},
        {"pci\n", "line 1: bad PCI address ''"},
        {f + "\n" + f + "\n", "line 2: PCI location 0000:05:00.0 is described twice"},
        {f + "id=8086\n", "line 1: bad value '8086' for id"},
        {f + "id\n", "line 1: bad value '' for id"},
        {f + "subsystem=8086:1ffff\n", "line 1: bad value '8086:1ffff' for subsystem"},
        {f + "class=1000000\n", "line 1: bad value '1000000' for class"},
        {f + "rev=100\n", "line 1: bad value '100' for rev"},
        {f + "header=256\n", "line 1: bad value '256' for header"},
        {f + "irq=eleven\n", "line 1: bad value 'eleven' for irq"},
        {f + "bar0=mem:0xf0000000\n", "line 1: bad value 'mem:0xf0000000' for bar0"},
        {f + "bar0=rom:0xf0000000:4K\n", "line 1: bad value 'rom:0xf0000000:4K' for bar0"},
        {f + "bar5=mem64:0xf0000000:4K\n", "line 1: bad value 'mem64:0xf0000000:4K' for bar5"},
        {f + "bar2=mem:0:99999999999999999999\n",
         "line 1: bar2 'mem:0:99999999999999999999': a number beyond 64 bits, more than any BAR holds"},
        {f + "bar0=mem:0:4G\n", "line 1: bar0 'mem:0:4G': size beyond what a 32-bit memory BAR holds"},
        {f + "bar1=io:0x10000:32\n", "line 1: bar1 'io:0x10000:32': window beyond the I/O space"},
        {f + "bar0=mem64:0xf0000000:1M bar1=mem:0xf1000000:4K\n",
         "line 1: bar1 'mem:0xf1000000:4K': a 64-bit BAR takes two BAR registers"},
        {f + "bar1=mem:0xf1000000:4K bar0=mem64:0xf0000000:1M\n",
         "line 1: bar0 'mem64:0xf0000000:1M': a 64-bit BAR takes two BAR registers"},
        {f + "bar0=mem:0xf0000000:1M bar2=mem:0xf0080000:4K\n", "line 1: bar0 overlaps bar2 of the same function"},
        {f + "bar6=mem:0xf0000000:4K\n", "line 1: unknown pci key 'bar6'"},
        {f + "caps=0\n", "line 1: bad value '0' for caps"},
        {f + "caps=0x100\n", "line 1: bad value '0x100' for caps"},
        {f + "caps=0x10@0x3c\n", "line 1: bad value '0x10@0x3c' for caps"},
        {f + "caps=0x10@0x100\n", "line 1: bad value '0x10@0x100' for caps"},
        {f + "caps=0x01,pm\n", "line 1: bad value '0x01,pm' for caps"},
        {f + "ext-caps=0x10000\n", "line 1: bad value '0x10000' for ext-caps"},
        {f + "msi=48\n", "line 1: bad value '48' for msi"},
        {f + "msix=6:0:1\n", "line 1: bad value '6:0:1' for msix"},
        {f + "msix=0:0:4\n", "line 1: the MSI-X table does not fit its BAR"},
        {f + "driver=a/b\n", "line 1: bad value 'a/b' for driver"},
        {f + "driver\n", "line 1: bad value '' for driver"},
        {f + "owned=no\n", "line 1: bad value 'no' for owned"},
        {f + "down=0\n", "line 1: bad value '0' for down"},
        {f + "if=abcdefghijklmnop\n", "line 1: bad value 'abcdefghijklmnop' for if"},
        {f + "if=a/b\n", "line 1: bad value 'a/b' for if"},
        {f + "slot=65536\n", "line 1: bad value '65536' for slot"},
        {f + "max-payload=6\n", "line 1: bad value '6' for max-payload"},
        {f + "max-payload=1\n", "line 1: max-payload needs a PCI Express capability (caps=...0x10)"},
        // A stop point with one field wrong at a time: the BAR past 5, an
        // offset or value that is no hexadecimal number or past 32 bits, a
        // count of 0 or past 32 bits, a field missing, an empty point.
        {f + "stop-after-write=6:10:5\n", "line 1: bad value '6:10:5' for stop-after-write"},
        {f + "stop-after-write=0:1g:5\n", "line 1: bad value '0:1g:5' for stop-after-write"},
        {f + "stop-after-write=0:100000000:5\n", "line 1: bad value '0:100000000:5' for stop-after-write"},
        {f + "stop-after-write=0:10:100000000\n", "line 1: bad value '0:10:100000000' for stop-after-write"},
        {f + "stop-after-write=0:10:5@0\n", "line 1: bad value '0:10:5@0' for stop-after-write"},
        {f + "stop-after-write=0:10:5@4294967296\n", "line 1: bad value '0:10:5@4294967296' for stop-after-write"},
        {f + "stop-after-write=0:10\n", "line 1: bad value '0:10' for stop-after-write"},
        {f + "stop-after-write=0:10@2:5\n", "line 1: bad value '0:10@2:5' for stop-after-write"},
        {f + "stop-after-write=0:10:5,\n", "line 1: bad value '0:10:5,' for stop-after-write"},
        {f + "stop-after-write=0:10:5,,1:4:2\n", "line 1: bad value '0:10:5,,1:4:2' for stop-after-write"},
        {f + "model=nic\n", "line 1: bad value 'nic' for model"},
        {f + "model\n", "line 1: bad value '' for model"},
        {f + "colour=red\n", "line 1: unknown pci key 'colour'"},
        {f + "slot=1 slot=2\n", "line 1: key 'slot' is given twice"},
        {f + "express express\n", "line 1: key 'express' is given twice"},
        // What the bus hands to a model comes back in the model's words.
        {f + "model=bridge colour=red\n", "line 1: unknown bridge key 'colour'"},
        {f + "model=bridge\n", "line 1: model=bridge needs secondary=N above its own bus"},
        {f + "model=gigabit-vf\n", "line 1: model=gigabit-vf needs bar0 as a memory BAR of 16K or more"},
        // A failing check reports before those after it.
        {f + "bar0=mem:0xf0000000:1M bar2=mem:0xf0080000:4K colour=red\n",
         "line 1: bar0 overlaps bar2 of the same function"},
        {f + "bar0=mem:0xf0000000:1M bar2=mem:0xf0080000:4K model=bridge\n",
         "line 1: bar0 overlaps bar2 of the same function"},
        {f + "model=bridge max-payload=1\n", "line 1: model=bridge needs secondary=N above its own bus"},
        {f + "model=gigabit-vf msi=48\n", "line 1: bad value '48' for msi"},
    };
    for (const Case& c : cases) {
        // The text goes into the trace because the message alone does not tell which case failed;
        // several cases expect similar ones.
        SCOPED_TRACE(c.text);
        // A mismatch does not end the loop, so one run shows every case that a parser change has
        // altered.
        EXPECT_EQ(Refusal(c.text), c.error);
    }
}

// The width is in bytes. Registers come back as little-endian numbers, so in a 4-byte read the
// field at the lowest offset is in the lowest bits.
uint32_t Config(sim::PciFunction& function, unsigned offset, unsigned width) {
    return function.ReadConfig(offset, width);
}

// The real-time clock reads the machine's date, from its start on, and moves
// on with virtual time (the diagnostics' random seed comes from it); the
// monotonic clock counts uptime from 1000 s. The date is 1700000000 unless
// the description gives one (32 bits at most, refused above).
TEST(DescriptionLines, TheRealTimeClockReadsTheDate) {
    struct Case {
        std::string description;
        time_t date;
    };
    // The empty description covers the default date; the second value differs from it, so a date
    // line that was ignored would show.
    for (const Case& c : {Case{"", 1700000000}, Case{"date 1234567891\n", 1234567891}}) {
        // The clock calls below take no machine, so the test needs the scoped one that they answer
        // from. It is built anew in each round, which restarts uptime and lets both rounds expect
        // 1005.
        testing_support::ScopedMachine machine(c.description);
        timespec now = {};
        // Read before any advance: loading the description must not itself move the clock by a
        // second.
        ASSERT_EQ(Global_VekOsCalls.ClockGetTime(CLOCK_REALTIME, &now), 0);
        EXPECT_EQ(now.tv_sec, c.date) << c.description;
        // Virtual time is in nanoseconds, so this is 5 s.
        machine->clock.Advance(5000000000ull);
        ASSERT_EQ(Global_VekOsCalls.ClockGetTime(CLOCK_REALTIME, &now), 0);
        EXPECT_EQ(now.tv_sec, c.date + 5) << c.description;
        ASSERT_EQ(Global_VekOsCalls.ClockGetTime(CLOCK_MONOTONIC, &now), 0);
        // Uptime starts at 1000 s whatever the date is, so the same 5 s advance gives 1005 in both
        // rounds.
        EXPECT_EQ(now.tv_sec, 1005) << c.description;
    }
}

TEST(DescriptionLines, AcceptedPciKeysBuildTheFunction) {
    sim::Machine machine;
    std::string error;
    // The adjacent literals join into two description lines, split only where `\n` stands. ASSERT
    // is needed because the code below takes functions 0 and 1 from the list, which a refused text
    // would not have built.
    ASSERT_TRUE(machine.LoadDescription(
        "pci 0000:05:00.0 id=8086:10a7 subsystem=1028:1f72 class=020341 rev=0x3c header=0x80 irq=11 "
        "bar0=mem:0xf0000000:128K bar2=io:0xe000:32 bar3=mem64:0x2000000000:1m "
        "caps=0x01,0x10,0x05@0x90 ext-caps=0x0003,0x0001 slot=9 express owned in-use enabled "
        "max-payload=2 msix=0:0x1000:4 msi=32:4\n"
        "pci 0000:06:00.0 caps=0x01,0x05,loop\n",
        &error))
        << error;
    sim::PciFunction& function = *machine.pci->functions.at(0);
    // The key gives vendor then device, while the register holds the vendor in its low half:
    // 8086:10a7 reads as 0x10a78086. The subsystem pair below is swapped the same way.
    EXPECT_EQ(Config(function, 0x00, 4), 0x10a78086u);
    EXPECT_EQ(Config(function, 0x2C, 4), 0x1f721028u);
    // The 24-bit class fills the upper three bytes and the revision the lowest: 020341 and 0x3c
    // give 0x0203413c.
    EXPECT_EQ(Config(function, 0x08, 4), 0x0203413cu);
    EXPECT_EQ(Config(function, 0x0E, 1), 0x80u);
    EXPECT_EQ(Config(function, 0x3C, 1), 11u);
    // BAR n is at 0x10 + 4n. A plain 32-bit memory BAR has its low type bits clear, so the
    // register equals the address.
    EXPECT_EQ(Config(function, 0x10, 4), 0xf0000000u);
    // BAR 2 is at 0x10 + 8. Bit 0 marks an I/O BAR, so port 0xe000 reads as 0xe001.
    EXPECT_EQ(Config(function, 0x18, 4), 0xe001u);
    // The 64-bit BAR 3 spreads over two registers. The low half of 0x2000000000 is 0, leaving just
    // the 64-bit type bits, 0x4; the high half, 0x20, is in BAR 4's register at 0x20.
    EXPECT_EQ(Config(function, 0x1C, 4), 0x4u);
    EXPECT_EQ(Config(function, 0x20, 4), 0x20u);
    // The description wrote `1m`, so a lower-case size suffix must count like the upper-case one.
    EXPECT_EQ(function.bars[3].size, 1u << 20);
    // The capability list: power management at 0x40, PCI Express after it,
    // MSI placed at 0x90, MSI-X appended after the last one.
    EXPECT_EQ(Config(function, 0x34, 1), 0x40u);
    // A capability's first byte is its id and the second the offset of the next: 0x4801 is id 0x01
    // with the next at 0x48. The three reads after this follow the chain through 0x90 and 0xA8.
    EXPECT_EQ(Config(function, 0x40, 2), 0x4801u);
    EXPECT_EQ(Config(function, 0x48, 2), 0x9010u);
    EXPECT_EQ(Config(function, 0x90, 2), 0xA805u);
    // Id 0x11 with a next offset of 0 ends the list. MSI-X is not named in `caps`; the `msix` key
    // alone added it.
    EXPECT_EQ(Config(function, 0xA8, 2), 0x0011u);
    EXPECT_EQ(Config(function, 0x48 + 8, 1) >> 5, 2u);  // Device Control's Max_Payload_Size
    // Bits 1 to 3 hold the vector count as a power of two: 0x0004 has 2 there, so 2^2 = 4 vectors.
    // Bit 7, for 64-bit addresses, is clear because the key said 32.
    EXPECT_EQ(Config(function, 0x92, 2), 0x0004u);      // MSI: 32-bit addresses, four vectors
    // The field holds the table size minus one, so four vectors read as 3.
    EXPECT_EQ(Config(function, 0xAA, 2), 0x0003u);      // MSI-X: four vectors
    // The low three bits name the BAR and the rest is the offset, so table 0x1000 in BAR 0 reads
    // as plain 0x1000.
    EXPECT_EQ(Config(function, 0xAC, 4), 0x00001000u);  // its table at 0x1000 of BAR 0
    // Serial number (12 bytes) at 0x100, then advanced error reporting.
    EXPECT_EQ(Config(function, 0x100, 4), 0x10C10003u);
    // An extended header has the id in bits 0 to 15, the version in 16 to 19 and the next offset
    // above. The header before it pointed here with 0x10C, which is 0x100 plus 12 bytes; this one
    // has no next, so the list ends.
    EXPECT_EQ(Config(function, 0x10C, 4), 0x00010001u);
    EXPECT_TRUE(function.express);
    EXPECT_TRUE(function.owned_bars);
    EXPECT_TRUE(function.marked_in_use);
    // The `enabled` key counts as one enable already made, so the count starts at 1 and not 0.
    EXPECT_EQ(function.enable_count, 1);
    EXPECT_EQ(function.slot, 9);
    // A slot holds a device and not one function, so the file's address leaves out the `.0`.
    EXPECT_EQ(machine.vfs.ReadFile("/sys/bus/pci/slots/9/address"), "0000:05:00\n");
    // `loop` points the last capability back at the first.
    sim::PciFunction& looped = *machine.pci->functions.at(1);
    // Power management takes 8 bytes from 0x40, so MSI is at 0x48. Its next offset is 0x40 where
    // the end of a list would have 0, so code that walks this list needs its own bound to finish.
    EXPECT_EQ(Config(looped, 0x48, 2), 0x4005u);
}

// The largest values each stop-point field takes are accepted: BAR 5, a
// 32-bit offset, value and count.
TEST(DescriptionLines, StopPointsTakeTheirLargestFields) {
    sim::Machine machine;
    std::string error;
    // Offset and value are hexadecimal without a prefix, while the count after `@` is decimal. The
    // function has no BAR at all and the line is still accepted: a stop point is checked for the
    // range of its fields, not against the BARs described.
    ASSERT_TRUE(machine.LoadDescription(
        "pci 0000:05:00.0 stop-after-write=5:ffffffff:fffffffe@4294967295,3:1c:9e\n", &error))
        << error;
    const auto& stops = machine.pci->functions.at(0)->stops_after_write;
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(stops[0].bar, 5);
    EXPECT_EQ(stops[0].offset, 0xFFFFFFFFu);
    EXPECT_EQ(stops[0].value, 0xFFFFFFFEu);
    EXPECT_EQ(stops[0].count, 4294967295u);
    EXPECT_EQ(stops[1].bar, 3);
    EXPECT_EQ(stops[1].offset, 0x1Cu);
    EXPECT_EQ(stops[1].value, 0x9Eu);
    // A point written without `@` stops at its first matching write.
    EXPECT_EQ(stops[1].count, 1u);
}

// The process stops once a point's count of matching writes is reached, the
// points in their order: a write that matches a later point before the one
// before it has stopped the process is not counted. A child process makes
// the writes and says before each which one comes; the test reads how far
// it got at each stop.
TEST(DescriptionLines, StopPointsStopTheProcessInTheirOrder) {
    int pipe_ends[2];
    // The pipe's buffer keeps the child's step bytes while the child is stopped, so the parent can
    // read them then.
    ASSERT_EQ(pipe(pipe_ends), 0);
    // A stop point stops the calling process. In the test's own process that would halt the whole
    // run with nothing to continue it, so the writes are made in a child.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_ends[0]);
        sim::Machine machine;
        std::string error;
        if (!machine.LoadDescription(
                "pci 0000:05:00.0 bar0=mem:0xf0000000:4K stop-after-write=0:10:5@2,0:24:7\n", &error)) {
            // `_exit` ends the child without running the exit handlers and buffered output it
            // copied from the test program. The codes 3 and 4 tell a refused description from a
            // failed pipe write in the status printed at the end.
            _exit(3);
        }
        sim::PciFunction& function = *machine.pci->functions.at(0);
        // Steps 1 to 8 in order. Step 1 matches the second point too early and does not count;
        // step 2 is the first 5 to 0x10; step 3 has the wrong offset and step 4 the wrong value;
        // step 5 is the second 5 and stops. Step 6 has the wrong value, step 7 stops, and step 8
        // finds no point left.
        const std::pair<uint64_t, uint64_t> writes[] = {{0x24, 7}, {0x10, 5}, {0x14, 5}, {0x10, 6},
                                                        {0x10, 5}, {0x24, 6}, {0x24, 7}, {0x24, 7}};
        for (char step = 1; step <= 8; ++step) {
            // The step is sent before its write, because the write may stop the process and
            // nothing after it would run until SIGCONT.
            if (write(pipe_ends[1], &step, 1) != 1) _exit(4);
            function.WriteBar(0, writes[step - 1].first, 4, writes[step - 1].second);
        }
        _exit(0);
    }
    // With the parent's copy closed the child holds the last write end, so a read after the child
    // has ended returns 0 rather than waiting for good.
    close(pipe_ends[1]);
    // The step the child wrote last, once it is stopped.
    const auto stopped_at = [&]() -> int {
        siginfo_t held = {};
        // WEXITED is included so that a child that ends early wakes the test too. The wait
        // consumes the stop it reports, so the next call waits for a new one.
        if (waitid(P_PID, static_cast<id_t>(child), &held, WEXITED | WSTOPPED) != 0) return -1;
        if (held.si_code != CLD_STOPPED) return 0;
        char steps[16];
        // One read takes what has gathered since the last stop, at most 8 bytes in all: 1 to 5 at
        // the first stop, then 6 and 7. The last byte is the step whose write stopped the child.
        const ssize_t count = read(pipe_ends[0], steps, sizeof(steps));
        return count > 0 ? steps[count - 1] : -2;
    };
    const int first = stopped_at();
    kill(child, SIGCONT);
    // A second wait makes sense only after a real first stop; otherwise -3 marks it as not tried.
    const int second = first > 0 ? stopped_at() : -3;
    kill(child, SIGCONT);
    int status = 0;
    // Without WUNTRACED this returns when the child ends, not when it stops, so it waits out step
    // 8 and the exit.
    waitpid(child, &status, 0);
    close(pipe_ends[0]);
    EXPECT_EQ(first, 5);   // the second 5 to 0x10, the first to 0x24 not counted
    EXPECT_EQ(second, 7);  // the first 7 to 0x24 after that stop
    // Status 0 shows that the description loaded, that the pipe took each step, and that the
    // eighth write, a repeat of the last match, ran through.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(DescriptionLines, ADriverLineBindsWithItsInterface) {
    sim::Machine machine;
    std::string error;
    // The driver is described before the function that names it, with no delay and a bind that
    // works. `down` concerns just the interface: it keeps its name but is not up.
    ASSERT_TRUE(machine.LoadDescription("pci-driver pelk version=2.3.4 firmware=1.2 bind-delay-ms=0 bind=works\n"
                                        "pci 0000:05:00.0 driver=pelk if=eth7 down\n",
                                        &error))
        << error;
    sim::PciFunction& function = *machine.pci->functions.at(0);
    EXPECT_EQ(function.driver, "pelk");
    EXPECT_EQ(function.interface, "eth7");
    EXPECT_FALSE(function.interface_up);
    EXPECT_EQ(machine.pci->drivers.at("pelk").version, "2.3.4");
    EXPECT_EQ(machine.pci->drivers.at("pelk").firmware, "1.2");
    // The version also appears in the module's sysfs file, with a newline that the description did
    // not give.
    EXPECT_EQ(machine.vfs.ReadFile("/sys/module/pelk/version"), "2.3.4\n");
}

TEST(DescriptionLines, ADriverLineKeepsItsBindSettings) {
    sim::Machine machine;
    std::string error;
    ASSERT_TRUE(machine.LoadDescription("pci-driver hrv bind-delay-ms=0x25 bind=fails\n", &error)) << error;
    // The delay is given in milliseconds, here in hexadecimal, and kept in nanoseconds: 0x25 is
    // 37, so 37000000.
    EXPECT_EQ(machine.pci->drivers.at("hrv").bind_delay_ns, 37000000u);
    EXPECT_TRUE(machine.pci->drivers.at("hrv").bind_fails);
}

TEST(DescriptionLines, FirmwareLinesPlaceTheirTables) {
    sim::Machine machine;
    std::string error;
    // The tables are placed at separate addresses, so no line overwrites another's bytes. The pci
    // lines come after the `mcfg` line on purpose: its window must show functions described later.
    ASSERT_TRUE(machine.LoadDescription("firmware rsdp 0xf0010 rsdt=0x7fe1c3a4\n"
                                        "firmware rsdt 0x7fe0000 entries=0x11223344,0x55667788\n"
                                        "firmware rsdt 0x7fe4000 length=0x9a\n"
                                        "firmware mcfg 0x7fe2000 base=0xe0000000 buses=0x20\n"
                                        "firmware asf 0x7fe3000 length=0x5c\n"
                                        "firmware pir 0xf2000 size=0x40 placed=0x24\n"
                                        "firmware smbios 0xf3000 table=0xf1a2b length=0x3c\n"
                                        "firmware ibft 0x80000 nic1=05:03.2 nic2=1c:1f.7 oem=ABCDEF "
                                        "oem-table=TBLNAME1 length=0x2a5\n"
                                        "firmware bytes 0x9000 5a1c3e\n"
                                        "pci 0000:05:00.0 id=8086:10a7\n"
                                        "pci 0000:20:00.0 id=8086:10d3\n",
                                        &error))
        << error;
    sim::PhysicalSpace& memory = *machine.physical;
    // ACPI and SMBIOS structures carry a checksum byte chosen so that all bytes add up to 0 modulo
    // 256. Summing the whole length therefore checks that byte and the length together.
    auto bytes_sum_to_zero = [&](uint64_t at, unsigned length) {
        unsigned sum = 0;
        for (unsigned i = 0; i < length; ++i) sum += static_cast<unsigned>(memory.Read(at + i, 1));
        return sum % 256 == 0;
    };
    // Signatures read as little-endian numbers, so the first character is the lowest byte: 0x52 is
    // the `R`.
    EXPECT_EQ(memory.Read(0xf0010, 8), 0x2052545020445352u);  // "RSD PTR "
    EXPECT_EQ(memory.Read(0xf0010 + 16, 4), 0x7fe1c3a4u);
    EXPECT_TRUE(bytes_sum_to_zero(0xf0010, 20));
    EXPECT_EQ(memory.Read(0x7fe0000, 4), 0x54445352u);  // "RSDT"
    EXPECT_EQ(memory.Read(0x7fe0000 + 4, 4), 44u);      // 36 + 4 per entry
    EXPECT_EQ(memory.Read(0x7fe0000 + 36, 4), 0x11223344u);
    EXPECT_EQ(memory.Read(0x7fe0000 + 40, 4), 0x55667788u);
    EXPECT_TRUE(bytes_sum_to_zero(0x7fe0000, 44));  // the entries count in the checksum
    EXPECT_TRUE(bytes_sum_to_zero(0x7fe2000, 60));
    // With `length` instead of entries the header states the given length, 0x9a, rather than one
    // worked out from a count.
    EXPECT_EQ(memory.Read(0x7fe4000 + 4, 4), 0x9au);
    EXPECT_EQ(memory.Read(0x7fe2000, 4), 0x4746434du);  // "MCFG"
    EXPECT_EQ(memory.Read(0x7fe2000 + 44, 8), 0xe0000000u);
    // `buses=0x20` counts from bus 0, so the last one is 0x1f.
    EXPECT_EQ(memory.Read(0x7fe2000 + 55, 1), 0x1fu);  // the last bus
    // Each bus takes 1 MB of the window, hence the shift by 20: bus 5 is at 0xe0500000, where the
    // function's id register reads as it does in its own configuration space.
    EXPECT_EQ(memory.Read(0xe0000000 + (0x05 << 20), 4), 0x10a78086u);
    // Bus 0x20 is the first one outside. A function really is described there, so a window one bus
    // too long would show its id.
    EXPECT_NE(memory.Read(0xe0000000 + (0x20 << 20), 4), 0x10d38086u);  // past the window's buses
    EXPECT_EQ(memory.Read(0x7fe3000, 4), 0x21465341u);  // "ASF!"
    EXPECT_EQ(memory.Read(0x7fe3000 + 4, 4), 0x5cu);
    EXPECT_EQ(memory.Read(0xf2000, 4), 0x52495024u);  // "$PIR"
    EXPECT_EQ(memory.Read(0xf2000 + 4, 2), 0x0100u);
    EXPECT_EQ(memory.Read(0xf2000 + 6, 2), 0x40u);
    // At 0x23, 0x31 + 7 * 35 is 294, which is 0x26 in one byte. This is the last byte that
    // `placed=0x24` puts in memory, although the header states 0x40.
    EXPECT_EQ(memory.Read(0xf2000 + 0x23, 1), 0x26u);  // the filler 0x31 + 7 i, up to the placed bytes
    // 0x2d is what the filler would hold here if it went on past the placed bytes.
    EXPECT_NE(memory.Read(0xf2000 + 0x24, 1), 0x2du);
    EXPECT_EQ(memory.Read(0xf3000, 4), 0x5f4d535fu);  // "_SM_"
    EXPECT_EQ(memory.Read(0xf3000 + 22, 2), 0x3cu);
    EXPECT_EQ(memory.Read(0xf3000 + 24, 4), 0xf1a2bu);
    EXPECT_TRUE(bytes_sum_to_zero(0xf3000, 31));
    EXPECT_EQ(memory.Read(0xf1a2b, 1), 0x5au);  // the structures: 0x5A + 7 i
    // The last of the 0x3c bytes: 0x5A + 7 * 59 is 503, which is 0xf7 in one byte.
    EXPECT_EQ(memory.Read(0xf1a2b + 0x3b, 1), 0xf7u);
    EXPECT_EQ(memory.Read(0x80000, 4), 0x54464269u);  // "iBFT"
    EXPECT_EQ(memory.Read(0x80000 + 4, 4), 0x2a5u);
    EXPECT_EQ(memory.Read(0x80000 + 10, 6), 0x464544434241u);  // "ABCDEF"
    EXPECT_EQ(memory.Read(0x80000 + 16, 8), 0x31454d414e4c4254u);  // "TBLNAME1"
    // The bus is the high byte, the device the next five bits and the function the low three: 3 *
    // 8 + 2 is 0x1a.
    EXPECT_EQ(memory.Read(0x80000 + 248, 2), 0x051au);  // bus 5, device 3, function 2
    // The second adapter's location, 160 bytes after the first. Device 0x1f and function 7 are the
    // largest there are, so the low byte is full: 0xff.
    EXPECT_EQ(memory.Read(0x80000 + 408, 2), 0x1cffu);
    EXPECT_EQ(memory.Read(0x9000, 3), 0x3e1c5au);
}

// A name of 255 bytes and a path of 4095 are what a real file system takes:
// kept whole, the name listed as it was given.
TEST(DescriptionLines, FileLinesTakeTheLongestNamesWhole) {
    sim::Machine machine;
    std::string error;
    // 251 + 4 bytes is exactly the longest name accepted.
    const std::string name = std::string(251, 'e') + ".txt";
    std::string deep = "/srv";
    while (deep.size() < 4095) deep += "/" + std::string(200, 'q');
    // The loop overshoots to 4225 bytes and the cut brings the path to exactly 4095, with names of
    // at most 200 bytes.
    deep.resize(4095);
    ASSERT_TRUE(machine.LoadDescription("file /srv/" + name + " named\nfile " + deep + " deep\n", &error)) << error;
    // The text after the path is the whole content; no newline is added to it.
    EXPECT_EQ(machine.vfs.ReadFile("/srv/" + name), "named");
    EXPECT_EQ(machine.vfs.ReadFile(deep), "deep");
    const std::vector<std::string> listed = machine.vfs.List("/srv");
    EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end());
}

TEST(DescriptionLines, AcceptedKeywordsSetTheMachine) {
    sim::Machine machine;
    std::string error;
    // The first lines also cover how a value is trimmed: spaces and tabs at the end go, a `#`
    // comment goes, and the space inside `lab host` stays. Most values differ from one another, so
    // a value stored in the wrong field would show.
    ASSERT_TRUE(machine.LoadDescription("machine i686   \t\n"
                                        "release 5.4.3-test # a comment\n"
                                        "nodename lab host\n"
                                        "uid 1001\n"
                                        "processors 7\n"
                                        "clock stopped\n"
                                        "state /tmp/state-here\n"
                                        "save-fault TERM@5\n"
                                        "kw-module installed\n"
                                        "kw-version 9.8.7\n"
                                        "kw-domain 0x12\n"
                                        "kw-iommu 0x34\n"
                                        "kw-users 3\n"
                                        "kw-map no\n"
                                        "kw-extended-config no\n"
                                        "kw-dma-fails 0x56\n"
                                        "kw-insmod fails\n"
                                        "kw-modprobe fails\n"
                                        "file /etc/sim-note two words\\n\n",
                                        &error))
        << error;
    EXPECT_EQ(machine.machine, "i686");
    EXPECT_EQ(machine.release, "5.4.3-test");
    EXPECT_EQ(machine.nodename, "lab host");
    EXPECT_EQ(machine.uid, 1001u);
    EXPECT_EQ(machine.processors, 7);
    EXPECT_TRUE(machine.clock_stopped);
    EXPECT_EQ(machine.state_directory, "/tmp/state-here");
    // In `TERM@5` the number after `@` goes here and the name becomes the signal. Just a nonzero
    // signal is checked below.
    EXPECT_EQ(machine.save_fault_at, 5u);
    EXPECT_NE(machine.save_fault_signal, 0);
    const sim::KwModule& module = *machine.module;
    EXPECT_TRUE(module.installed);
    // `installed` stops short of loading: the module is there, but not loaded.
    EXPECT_FALSE(module.loaded);
    EXPECT_EQ(module.version, "9.8.7");
    EXPECT_EQ(module.domain, 0x12u);
    EXPECT_EQ(module.iommu_answer, 0x34u);
    EXPECT_EQ(module.reference_counter, 3);
    EXPECT_FALSE(module.can_map);
    EXPECT_FALSE(module.extended_config);
    EXPECT_EQ(module.failing_device_dma, 0x56u);
    EXPECT_TRUE(module.insmod_fails);
    EXPECT_TRUE(module.modprobe_fails);
    // The description holds a backslash and an `n`, which the file line turns into a newline. A
    // real newline would have ended the line.
    EXPECT_EQ(machine.vfs.ReadFile("/etc/sim-note"), "two words\n");

    // A second machine takes the opposite settings, so the words `running`, `loaded`, `yes` and
    // `works` are shown to be accepted as well as their counterparts.
    sim::Machine other;
    ASSERT_TRUE(other.LoadDescription("clock running\nkw-module loaded\nkw-map yes\nkw-insmod works\n", &error)) << error;
    EXPECT_FALSE(other.clock_stopped);
    EXPECT_TRUE(other.module->loaded);
    EXPECT_TRUE(other.module->can_map);
    EXPECT_FALSE(other.module->insmod_fails);
}

}  // namespace
