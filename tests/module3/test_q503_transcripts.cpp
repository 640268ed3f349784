// The IO-mode utility on the two Q503-family adapters of the built-in
// machine: both list with their station address and "NA", and /ALL /E
// leaves their NVM alone (no shadow-RAM write or commit reaches the
// firmware).
#include "../nvmroad/nvmroad_fixture.h"
#include "module3_fixture.h"

namespace module3_test {
namespace q503_transcripts_cases {

using nvmroad_test::ReadNvm;
using nvmroad_test::ResultLines;
using nvmroad_test::TableRows;

// The addresses follow from the bus number, so that the two adapters' windows do not overlap. Bus
// 0x1b gets memory at 0xD1B00000 and, straight after those 256K, at 0xD1B40000, with I/O ports at
// 0xE800 + 3 * 0x40 = 0xE8C0; bus 0x1c gets 0xD1C00000, 0xD1C40000 and 0xE900. The id goes in as
// text, hex digits without a prefix.
std::string Q503Line(unsigned bus, const char* id, const char* mac) {
    char line[400];
    std::snprintf(line, sizeof(line),
                  "pci 0000:%02x:00.0 id=8086:%s subsystem=8086:0001 class=020000 rev=1 bar0=mem:0x%08x:256K "
                  "bar2=mem:0x%08x:16K bar4=io:0x%04x:32 caps=0x01,0x05,0x10 express model=tengigabit mac=%s checksum\n",
                  bus, id, 0xD0000000u + (bus << 20), 0xD0040000u + (bus << 20), 0xE800u + (bus - 0x18) * 0x40, mac);
    return line;
}

TEST(Q503Transcripts, ListedWithoutIoModeAndLeftAlone) {
    const std::string state = testing_support::TemporaryDirectory() + "/state";
    // One machine serves both runs and must outlive them, because the checks at the end read the
    // devices' counters and commands from it.
    testing_support::ScopedMachine machine(nvmroad_test::RoadMachineHead(state) +
                                           Q503Line(0x1b, "1563", "001b21a01b00") +
                                           Q503Line(0x1c, "15c2", "001b21a01c00"));
    const std::string listed = testing_support::RunOstrelHere({});
    // The table prints the bus in decimal, 0x1b as 27, whereas the name of the saved NVM file
    // further down has it in hex.
    EXPECT_EQ(TableRows(listed),
              (std::vector<std::string>{" 1) 27/00/00 8086-1563 001B21A01B00 NA  Q503 Dual Port 10 Gigabit Network Conne",
                                        " 2) 28/00/00 8086-15C2 001B21A01C00 NA  Q503EM-A Dual Port 10 Gigabit Network C"}))
        << listed;

    const std::string run = testing_support::RunOstrelHere({"/ALL", "/E"});
    EXPECT_EQ(ResultLines(run), (std::vector<std::string>{"    Adapter  1: IO is not supported. No action.",
                                                          "    Adapter  2: IO is not supported. No action."}))
        << run;
    for (unsigned bus : {0x1b, 0x1c}) {
        TengigabitDevice& device = *sim::tengigabit::DeviceOf(*machine->pci->Find(0, bus, 0, 0));
        // The command code is the low byte of a block's first element, hence the cast. The
        // listing's commands are checked too, since it ran on the same machine.
        for (const auto& block : device.host_commands) {
            const uint8_t code = static_cast<uint8_t>(block[0]);
            EXPECT_TRUE(code != 0x33 && code != 0x36) << std::hex << bus << ": command " << int{code};
        }
        EXPECT_EQ(device.counters.commits, 0u);
        char name[64];
        std::snprintf(name, sizeof(name), "/tengigabit-0000-%02x-00.0.nvm", bus);
        EXPECT_TRUE(ReadNvm(state + name).empty()) << "nothing saved for bus " << bus;
    }
}

}  // namespace
}  // namespace module3_test
