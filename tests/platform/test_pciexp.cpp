// PCI Express devices below their bridges: the configuration store, the
// hot-plug walk, slot power with save and restore, the slot indicator and
// presence, Max_Payload_Size alignment and MMCONFIG access.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bus_support.h"
#include "devices/bridge/pcie_bridge.h"
#include "sim_physical.h"
#include "test_support.h"
#include "vek_pciexp.h"

using namespace bus_support;
using testing_support::ScopedMachine;

namespace {

// Drives the PCI Express calls against a simulated machine built from a text description. A test
// boots a description, starts the platform layer in kernel-module or driverless mode, calls the
// Vek functions, then checks their results through configuration reads, the simulator's own state
// and the debug log. The machine has to exist before Start, and debug capture is switched on
// before the log is searched. Two stores in the layer carry state between calls: the rows of saved
// configuration space, and the global list of saved locations that a saving power-off fills and a
// restoring power-on empties.
constexpr const char* kMcfg =
    "firmware rsdp 0xf0010 rsdt=0x7fe0000\n"
    "firmware rsdt 0x7fe0000 entries=0x7fe2000\n"
    "firmware mcfg 0x7fe2000 base=0xe0000000\n";

// A hot-plug slot (0:1.0) with a card holding a switch port (2:0.0, no slot
// of its own) and, behind it, a two-function adapter on bus 3.
constexpr const char* kNestedSlot =
    "pci 0000:00:01.0 id=8086:1111 caps=0x10 model=bridge secondary=2 subordinate=3 "
    "slot-caps=hotplug,power,indicator max-payload=1\n"
    "pci 0000:02:00.0 id=8086:2222 caps=0x10 model=bridge secondary=3\n"
    "pci 0000:03:00.0 id=8086:10d3 class=020000 bar0=mem:0xfebc0000:128K caps=0x01,0x10 max-payload=2\n"
    "pci 0000:03:00.1 id=8086:10d3 class=020000 bar0=mem:0xfebe0000:128K caps=0x01,0x10 max-payload=2\n";

// A slot whose adapter sits directly below it.
std::string DirectSlot(const std::string& slot_settings, const std::string& device_settings = "") {
    // The settings are pasted into the bridge's line and the adapter's line, so they must be
    // space-separated keys without a newline. The text ends in a newline so that callers can
    // append further pci lines.
    return "pci 0000:00:01.0 id=8086:1111 caps=0x10 model=bridge secondary=2 " + slot_settings +
           "\npci 0000:02:00.0 id=8086:10d3 class=020000 bar0=mem:0xfebc0000:128K caps=0x01,0x10 " + device_settings +
           "\n";
}

// Takes a dword index, not a byte offset: dword 4 is byte 0x10, the first BAR. A failing read is
// reported as a test failure and the value, preset to 0, is still returned.
uint32_t Config32(const VEK_DEVICE_LOCATION& location, uint32_t dword) {
    uint32_t value = 0;
    EXPECT_EQ(VekReadExtendedPciConfig32(location, dword, &value), 0u);
    return value;
}

// The cast is unchecked, so the address must name a function described with model=bridge. The
// reference points into the machine and ends with it.
sim::PcieBridge& Bridge(sim::Machine& machine, const std::string& address) {
    return *static_cast<sim::PcieBridge*>(Function(machine, address).model.get());
}

// Reads the 16-bit Slot Control register, 0x18 bytes into the PCI Express capability, straight
// from the simulated function. The result therefore doesn't depend on the layer under test.
uint16_t SlotControl(sim::Machine& machine, const std::string& address) {
    sim::PcieBridge& bridge = Bridge(machine, address);
    return static_cast<uint16_t>(Function(machine, address).ReadConfig(bridge.capability() + 0x18, 2));
}

// Milliseconds of the debug lines that hold the text (the print's time prefix).
std::vector<unsigned> LoggedAt(sim::Machine& machine, const std::string& text) {
    // A line counts if it holds the text and also starts with a hexadecimal mask, a colon, decimal
    // milliseconds and a second number-free colon; matching lines without the two numbers are
    // skipped. Times come back in log order.
    std::vector<unsigned> times;
    for (const auto& entry : machine.syslog) {
        unsigned mask = 0, milliseconds = 0;
        if (entry.line.find(text) != std::string::npos &&
            std::sscanf(entry.line.c_str(), "%x:%u:", &mask, &milliseconds) == 2) {
            times.push_back(milliseconds);
        }
    }
    return times;
}

// The device's Device Control Max_Payload_Size (PCI Express capability at 0x48).
unsigned MaxPayload(const VEK_DEVICE_LOCATION& location, unsigned capability) {
    // Device Control sits 8 bytes into the capability, hence the +2 dwords, and the size is in
    // bits 7:5. For a capability at 0x48 that is dword 20, byte 0x50. The result is the encoded
    // size, 128 bytes shifted left by the code, so 2 means 512 bytes.
    return (Config32(location, capability / 4 + 2) >> 5) & 7;
}

// Runs a test body once per mode. The machine sits in an optional because its description is known
// only when the body calls Boot.
class PciExpBothModes : public testing::TestWithParam<Mode> {
protected:
    void Boot(const std::string& description) {
        // The module line has to agree with the mode: the kernel-module run needs a module to
        // load, and the driverless run is given none.
        machine_.emplace(std::string(GetParam() == Mode::KernelModule ? "kw-module installed\n" : "kw-module absent\n") +
                         description);
        Start(GetParam());
        CaptureDebug(VEK_DEBUG_BUS_SCAN);
    }
    // Unwraps the optional and then the ScopedMachine, so it may be used only after Boot.
    sim::Machine& M() { return **machine_; }
    std::optional<ScopedMachine> machine_;
};

INSTANTIATE_TEST_SUITE_P(Modes, PciExpBothModes, testing::Values(Mode::KernelModule, Mode::Driverless), ModeName);

// Arguments are segment, bus, device, function. These addresses match kNestedSlot; in a DirectSlot
// machine the adapter is at 2:0.0 instead, the address kSwitchPort has here.
const VEK_DEVICE_LOCATION kAdapter = Location(0, 3, 0, 0);
const VEK_DEVICE_LOCATION kSecondFunction = Location(0, 3, 0, 1);
const VEK_DEVICE_LOCATION kSwitchPort = Location(0, 2, 0, 0);
const VEK_DEVICE_LOCATION kSlot = Location(0, 0, 1, 0);

}  // namespace

// ---------------------------------------------------------------- store

TEST_P(PciExpBothModes, StoreAndRestoreEveryFunctionOfAMultiFunctionDevice) {
    Boot(kNestedSlot);
    // Nothing has been stored yet, so a restore must fail instead of writing an empty row to the
    // device.
    EXPECT_EQ(_VekRestoreConfigSpace(kAdapter), VEK_INVALID_ADAPTER_HANDLE);
    EXPECT_TRUE(Logged(M(), "The Config space is missing in the store, cannot be restored"));

    // Gives both functions recognisable values: dword 1 holds the Command register (0x0006 is
    // memory decoding plus bus mastering), and dword 0x0F holds the interrupt line, set to 11.
    ASSERT_EQ(VekWriteExtendedPciConfig32(kAdapter, 1, 0x0006), 0u);
    ASSERT_EQ(VekWriteExtendedPciConfig32(kSecondFunction, 0x0F, 0x0000000B), 0u);
    ASSERT_EQ(_VekStoreConfigSpace(kAdapter), 0u);
    EXPECT_TRUE(Logged(M(), "Function 1 is implemented"));
    BOOLEAN is_new = TRUE;
    // Storing function 0 used row 0 for it and row 1 for function 1, so the lookup finds row 1 as
    // an existing one. The switch port was never stored and is offered the next free row, 2.
    EXPECT_EQ(VekFindStorageForConfigSpace(kSecondFunction, &is_new), 1);
    EXPECT_FALSE(is_new);
    EXPECT_EQ(VekFindStorageForConfigSpace(kSwitchPort, &is_new), 2);
    EXPECT_TRUE(is_new);

    // Spoils what was stored, in both functions, so that the checks below can pass only if the
    // restore wrote the values back.
    ASSERT_EQ(VekWriteExtendedPciConfig32(kAdapter, 1, 0), 0u);
    ASSERT_EQ(VekWriteExtendedPciConfig32(kAdapter, 4, 0xFFFFFFFF), 0u);
    ASSERT_EQ(VekWriteExtendedPciConfig32(kSecondFunction, 0x0F, 0), 0u);
    // Restoring the second function brings the first back too.
    ASSERT_EQ(_VekRestoreConfigSpace(kSecondFunction), 0u);
    EXPECT_TRUE(Logged(M(), "skipping the original function this time"));
    // The upper half of dword 1 is the Status register, which is not part of the comparison.
    EXPECT_EQ(Config32(kAdapter, 1) & 0xFFFF, 0x0006u);
    EXPECT_EQ(Config32(kAdapter, 4), 0xFEBC0000u);
    EXPECT_EQ(Config32(kSecondFunction, 0x0F) & 0xFF, 0x0Bu);
}

// The store has 32 rows. Buses 1 to 32 fill them, and the device on bus 33 exists but gets no row.
TEST(PciExpStore, TheThirtyThirdLocationFindsNoRow) {
    std::string description = "kw-module installed\n";
    for (int bus = 1; bus <= 33; ++bus) {
        char line[96];
        std::snprintf(line, sizeof(line), "pci 0000:%02x:00.0 id=8086:10d3 class=020000 express\n", bus);
        description += line;
    }
    ScopedMachine machine(description);
    Start(Mode::KernelModule);
    for (unsigned bus = 1; bus <= 32; ++bus) ASSERT_EQ(_VekStoreConfigSpace(Location(0, bus, 0, 0)), 0u) << bus;
    // The caller may pass null when it doesn't need to know whether the row is new. A full store
    // is reported as -1 here and as VEK_NOT_ENOUGH_SPACE by the store call.
    EXPECT_EQ(VekFindStorageForConfigSpace(Location(0, 33, 0, 0), nullptr), -1);
    EXPECT_EQ(_VekStoreConfigSpace(Location(0, 33, 0, 0)), VEK_NOT_ENOUGH_SPACE);
    // A stored location keeps its row.
    EXPECT_EQ(_VekStoreConfigSpace(Location(0, 7, 0, 0)), 0u);
    // Start-up empties the store.
    ASSERT_EQ(VekInitializeOsEx(0), 0u);
    // Bus 7 was stored twice above, so this failure shows that initialisation dropped its row.
    EXPECT_EQ(_VekRestoreConfigSpace(Location(0, 7, 0, 0)), VEK_INVALID_ADAPTER_HANDLE);
}

// ---------------------------------------------------------------- hot-plug walk and slot power

TEST_P(PciExpBothModes, WalkPassesABridgeWithoutHotPlugAndFindsTheSlotAbove) {
    Boot(kNestedSlot);
    VEK_DEVICE_LOCATION parent = {};
    // The parent is the bridge whose secondary bus is the device's bus: for bus 3 that is the
    // switch port, whether or not it has a slot.
    ASSERT_EQ(VekFindPciExpressParentBridge(&kAdapter, &parent), 0u);
    EXPECT_EQ(Text(parent), "0000:02:00.0");
    VEK_DEVICE_LOCATION bridge = {};
    uint8_t block[VEK_PCIEXP_SLOT_BLOCK_SIZE] = {};
    uint8_t capability = 0;
    // The switch port has no hot-plug slot, so the search goes on to 0:1.0. The last argument
    // turns saving of passed locations off, which is why the saved count is still 0 afterwards.
    ASSERT_EQ(_VekFindHotplugSlotBridge(kAdapter, &bridge, block, &capability, FALSE), 0u);
    EXPECT_EQ(Text(bridge), "0000:00:01.0");
    EXPECT_EQ(capability, Bridge(M(), "0000:00:01.0").capability());
    EXPECT_EQ(Global_SavedDeviceLocationMaxIndex, 0u);

    // Hot-plug capability is the device's own slot's: the adapter behind the
    // switch port is not in a hot-plug slot, the switch port is.
    bridge = kAdapter;
    // The bridge is written even when the answer is FALSE. Presetting it to kAdapter before the
    // call makes a value left untouched visible.
    EXPECT_FALSE(VekIsHotplugCapable(kAdapter, &bridge));
    EXPECT_EQ(Text(bridge), "0000:00:01.0") << "the walk went up to bus 0";
    bridge = kAdapter;
    EXPECT_TRUE(VekIsHotplugCapable(Location(0, 2, 0, 0), &bridge));
    EXPECT_EQ(Text(bridge), "0000:00:01.0");
    EXPECT_FALSE(VekIsHotplugCapable(kSlot, &bridge));
    // The bus above the slot has no bridge.
    EXPECT_EQ(VekFindPciExpressParentBridge(&kSlot, &parent), VEK_INVALID_PCI_SLOT);
    // The two lookups fail for the same reason, no bridge above bus 0, but with different status
    // codes that callers must tell apart.
    EXPECT_EQ(VekFindVirtualBridgeAssociatedWithTheSlot(kSlot, &parent), VEK_NOT_A_VALID_PCI_SLOT);
    EXPECT_TRUE(Logged(M(), "Bridge was not found"));
}

TEST_P(PciExpBothModes, PowerOffWithSaveThenOnWithRestoreBringsTheConfigurationBack) {
    Boot(kNestedSlot);
    uint16_t control = SlotControl(M(), "0000:00:01.0");
    // Turns on bit 5 of Slot Control, the hot-plug interrupt enable, so that the later check
    // proves the power-off cleared it rather than finding it clear already.
    Function(M(), "0000:00:01.0").WriteConfig(Bridge(M(), "0000:00:01.0").capability() + 0x18, 2, control | 0x20);
    ASSERT_EQ(VekWriteExtendedPciConfig32(kAdapter, 1, 0x0006), 0u);

    ASSERT_EQ(VekPowerOffSlot(kAdapter, TRUE), 0u);
    // The walk saves the adapter and then the switch port. The slot's own bridge keeps its power
    // and is not in the list.
    EXPECT_EQ(Global_SavedDeviceLocationMaxIndex, 2u);
    EXPECT_EQ(Text(Global_SavedDeviceLocations[0]), "0000:03:00.0");
    EXPECT_EQ(Text(Global_SavedDeviceLocations[1]), "0000:02:00.0");
    EXPECT_FALSE(Bridge(M(), "0000:00:01.0").slot_powered());
    EXPECT_EQ(SlotControl(M(), "0000:00:01.0") & 0x0420, 0x0400);  // power off, hot-plug interrupt stays off
    // With the slot unpowered, nothing below it answers, and configuration reads give all ones.
    EXPECT_EQ(Config32(kAdapter, 0), 0xFFFFFFFFu);
    EXPECT_EQ(Config32(kSwitchPort, 0), 0xFFFFFFFFu);
    // The card is still seated, so presence must not be concluded from whether the device answers
    // configuration reads.
    EXPECT_TRUE(VekIsCardPresent(kSwitchPort));

    // Drops the lines of the power-off so that the counts and times below cover the power-on
    // alone.
    M().syslog.clear();
    ASSERT_EQ(VekPowerOnSlot(kAdapter, TRUE), 0u);
    EXPECT_TRUE(Bridge(M(), "0000:00:01.0").slot_powered());
    EXPECT_EQ(Global_SavedDeviceLocationMaxIndex, 0u);
    // Newest first: the switch port, then the adapter, 1000 ms apart.
    std::vector<std::string> restored;
    for (const std::string& line : DebugLines(M())) {
        if (line.find("about to write vendor id") != std::string::npos) restored.push_back(line);
    }
    // Three functions are written back: one of the switch port and two of the adapter. The log
    // prints the IDs byte-swapped, so 10d3 appears as d310, while 2222 reads the same either way.
    ASSERT_EQ(restored.size(), 3u);
    EXPECT_NE(restored[0].find("device id 2222"), std::string::npos);
    EXPECT_NE(restored[1].find("device id d310"), std::string::npos);
    std::vector<unsigned> times = LoggedAt(M(), "Status from restore config space 0");
    // There is one status line for each saved location, not for each function, so two are
    // expected.
    ASSERT_EQ(times.size(), 2u);
    EXPECT_GE(times[1] - times[0], 1000u);
    EXPECT_LT(times[1] - times[0], 1100u);

    EXPECT_EQ(Config32(kAdapter, 1) & 0xFFFF, 0x0006u);
    EXPECT_EQ(Config32(kAdapter, 4), 0xFEBC0000u);
    EXPECT_EQ(Config32(kSecondFunction, 4), 0xFEBE0000u);
    EXPECT_EQ(MaxPayload(kAdapter, 0x48), 2u);
    // Bits 15:8 of dword 6 are the secondary bus number. Until the switch port has it back, bus 3
    // can't be reached, which is why the port is restored before the adapter.
    EXPECT_EQ(Config32(kSwitchPort, 6) >> 8 & 0xFF, 3u);
}

TEST(PciExpSlot, PowerWithoutRestoreLeavesTheDeviceWithResetValues) {
    ScopedMachine machine("kw-module absent\n" + DirectSlot("slot-caps=hotplug,power", "max-payload=2"));
    Start(Mode::Driverless);
    const VEK_DEVICE_LOCATION adapter = Location(0, 2, 0, 0);
    ASSERT_EQ(VekWriteExtendedPciConfig32(adapter, 1, 0x0006), 0u);
    ASSERT_EQ(VekPowerOffSlot(adapter, FALSE), 0u);
    // With the save argument FALSE no location is kept, so the later power-on has nothing to bring
    // back.
    EXPECT_EQ(Global_SavedDeviceLocationMaxIndex, 0u);
    ASSERT_EQ(VekPowerOnSlot(adapter, FALSE), 0u);
    // The device answers again, with device ID 10D3 in the upper half and vendor 8086 in the
    // lower. Its command register, BAR and payload size, described as 2, have all dropped to 0.
    EXPECT_EQ(Config32(adapter, 0), 0x10D38086u);
    EXPECT_EQ(Config32(adapter, 1) & 0xFFFF, 0u);
    EXPECT_EQ(Config32(adapter, 4), 0u);
    EXPECT_EQ(MaxPayload(adapter, 0x48), 0u);
}

// Covers a slot without a power controller and one whose power stays on although a controller is
// present. Both give the same status, so the debug line tells them apart.
TEST(PciExpSlot, SlotsThatCannotSwitchPowerAnswerNotImplemented) {
    struct Case {
        const char* slot;
        const char* trace;
        uint16_t power_bit;
    };
    for (const Case& c : {Case{"slot-caps=hotplug", "The slot does not have Power controller present", 0},
                          Case{"slot-caps=hotplug,power power=stuck", "power is still on!!!!!", 0}}) {
        SCOPED_TRACE(c.slot);
        ScopedMachine machine("kw-module absent\n" + DirectSlot(c.slot));
        Start(Mode::Driverless);
        CaptureDebug(VEK_DEBUG_BUS_SCAN);
        EXPECT_EQ(VekPowerOffSlot(Location(0, 2, 0, 0), TRUE), VEK_NOT_IMPLEMENTED);
        EXPECT_TRUE(Logged(*machine, c.trace));
        // Bit 10 of Slot Control set means power off. It must end up clear in both cases, so that
        // a refused request doesn't leave the slot asking for power-off.
        EXPECT_EQ(SlotControl(*machine, "0000:00:01.0") & 0x0400, c.power_bit);
        EXPECT_NE(Config32(Location(0, 2, 0, 0), 0), 0xFFFFFFFFu);
        // The count is global, so it is zeroed by hand before the next case builds its machine.
        Global_SavedDeviceLocationMaxIndex = 0;
    }
}

TEST(PciExpSlot, SavingWalkStopsAtThirtyTwoSavedLocations) {
    ScopedMachine machine("kw-module absent\n" + DirectSlot("slot-caps=hotplug,power"));
    Start(Mode::Driverless);
    // Pretends that the list is already full, which spares the description a chain of 32 bridges.
    // The walk then fails at its first save, resets the count, and leaves the slot's power alone.
    Global_SavedDeviceLocationMaxIndex = VEK_PCIEXP_SAVED_LOCATIONS;
    EXPECT_EQ(VekPowerOffSlot(Location(0, 2, 0, 0), TRUE), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(Global_SavedDeviceLocationMaxIndex, 0u);
    EXPECT_EQ(SlotControl(*machine, "0000:00:01.0") & 0x0400, 0);
    // A device with no hot-plug slot above it: the walk fails and keeps nothing.
    EXPECT_EQ(VekPowerOffSlot(Location(0, 0, 1, 0), TRUE), VEK_INVALID_PCI_SLOT);
    EXPECT_EQ(Global_SavedDeviceLocationMaxIndex, 0u);
}

TEST(PciExpSlot, SlotIndicatorBlinksForTenSecondsThenGoesOff) {
    ScopedMachine machine("kw-module absent\n" + DirectSlot("slot-caps=hotplug,power,indicator"));
    Start(Mode::Driverless);
    const VEK_DEVICE_LOCATION adapter = Location(0, 2, 0, 0);
    ASSERT_EQ(VekFlashSlotLeds(adapter), 0u);
    // Holds pairs of simulated time in nanoseconds and the indicator code written: 2 is blinking,
    // 3 is off.
    const auto& changes = Bridge(*machine, "0000:00:01.0").indicator_changes;
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].second, 2u);
    EXPECT_EQ(changes[1].second, 3u);
    uint64_t blinked = changes[1].first - changes[0].first;
    // Ten seconds are 10,000,000,000 ns; up to 100 ms more is tolerated.
    EXPECT_GE(blinked, 10000000000ull);
    EXPECT_LT(blinked, 10100000000ull);
    EXPECT_TRUE(VekIsCardPresent(adapter));

    ScopedMachine plain("kw-module absent\n" + DirectSlot("slot-caps=hotplug,power"));
    Start(Mode::Driverless);
    // The same slot without the indicator capability has nothing to flash.
    EXPECT_EQ(VekFlashSlotLeds(adapter), VEK_NOT_IMPLEMENTED);
}

TEST(PciExpSlot, CardPresenceFollowsTheSecondaryBus) {
    // Adds a second hot-plug slot, whose bus 5 has no device on it.
    ScopedMachine machine("kw-module absent\n" + DirectSlot("slot-caps=hotplug,power") +
                          "pci 0000:00:02.0 id=8086:1111 caps=0x10 model=bridge secondary=5 slot-caps=hotplug\n");
    Start(Mode::Driverless);
    // Bus 2 is occupied, bus 5 is an empty slot, and bus 9 lies below no bridge at all; the last
    // two both answer FALSE.
    EXPECT_TRUE(VekIsCardPresent(Location(0, 2, 0, 0)));
    EXPECT_FALSE(VekIsCardPresent(Location(0, 5, 0, 0)));
    EXPECT_FALSE(VekIsCardPresent(Location(0, 9, 0, 0)));
    EXPECT_FALSE(VekIsHotplugCapable(Location(0, 9, 0, 0), nullptr));
}

// ---------------------------------------------------------------- Max_Payload_Size

TEST(PciExpPayload, TheLargerSideIsAlignedToTheSmaller) {
    struct Case {
        unsigned bridge, device, bridge_after, device_after;
    };
    for (const Case& c : {Case{1, 2, 1, 1}, Case{3, 0, 0, 0}, Case{2, 2, 2, 2}}) {
        SCOPED_TRACE(testing::Message() << "bridge " << c.bridge << ", device " << c.device);
        ScopedMachine machine("kw-module absent\n" +
                              DirectSlot("max-payload=" + std::to_string(c.bridge),
                                         "max-payload=" + std::to_string(c.device)));
        Start(Mode::Driverless);
        const VEK_DEVICE_LOCATION adapter = Location(0, 2, 0, 0);
        // The dword holds Device Control below and Device Status above. Masking out 0xE0 removes
        // just the payload field, so the comparison after the call shows that no other bit
        // changed.
        uint32_t status_before = Config32(adapter, 0x48 / 4 + 2) & ~0xE0u;
        ASSERT_EQ(VekAlignPciExpressMaxPayload(&adapter), 0u);
        EXPECT_EQ(MaxPayload(adapter, 0x48), c.device_after);
        EXPECT_EQ(MaxPayload(kSlot, Bridge(*machine, "0000:00:01.0").capability()), c.bridge_after);
        EXPECT_EQ(Config32(adapter, 0x48 / 4 + 2) & ~0xE0u, status_before);
    }
}

TEST(PciExpPayload, MissingBridgeOrCapability) {
    ScopedMachine machine("kw-module absent\n" + DirectSlot("") +
                          "pci 0000:00:03.0 id=8086:10d3 class=020000\n"
                          "pci 0000:00:04.0 id=8086:1111 model=bridge secondary=7\n"
                          "pci 0000:07:00.0 id=8086:10d3 class=020000 caps=0x01\n");
    Start(Mode::Driverless);
    VEK_DEVICE_LOCATION on_root = Location(0, 0, 3, 0);
    // A device on bus 0 has no bridge above it to align with, which is an error.
    EXPECT_EQ(VekAlignPciExpressMaxPayload(&on_root), VEK_INVALID_PCI_SLOT);
    VEK_DEVICE_LOCATION conventional = Location(0, 7, 0, 0);
    CaptureDebug(VEK_DEBUG_BUS_SCAN);
    // Neither this adapter nor its bridge has the PCI Express capability. That counts as success,
    // and just a debug line reports it.
    EXPECT_EQ(VekAlignPciExpressMaxPayload(&conventional), 0u);
    EXPECT_TRUE(Logged(*machine, "PCIe Init Error: cannot get PCI capability structure"));
    EXPECT_EQ(VekAlignPciExpressMaxPayload(nullptr), VEK_INVALID_PARAMETER);
}

// ---------------------------------------------------------------- MMCONFIG

TEST_P(PciExpBothModes, MmconfigReachesConfigurationSpaceThroughTheWindow) {
    // Adds the firmware tables: the RSDP leads to the RSDT, which lists the MCFG, which gives the
    // window's base of 0xE0000000.
    Boot(std::string(kMcfg) + kNestedSlot);
    uint32_t value = 0;
    ASSERT_EQ(VekReadPciExConfig32(kAdapter, 0, &value), 0u);
    EXPECT_EQ(value, 0x10D38086u);
    // Dword 0x42 is byte 0x108, in extended space beyond the first 256 bytes. The physical address
    // is the base plus 3 << 20 for the bus plus 1 << 12 for the function, 0xE0301000, plus 0x108.
    ASSERT_EQ(VekWritePciExConfig32(kSecondFunction, 0x100 / 4 + 2, 0xA5A55A5A), 0u);
    EXPECT_EQ(Config32(kSecondFunction, 0x100 / 4 + 2), 0xA5A55A5Au);
    EXPECT_TRUE(Logged(M(), "PCI-E write 0xa5a55a5a to DWORD 0x0042, Phys: 0xe0301108 - PCI-E Base: 0xe0301000"));

    uint8_t bytes[6] = {};
    // Starts at the last byte of one dword and runs into the next: 0x107 was never written, while
    // 0x108 and 0x109 are the low bytes of 0xA5A55A5A.
    ASSERT_EQ(VekReadPciExConfigspace(kSecondFunction, 0x107, 3, bytes), 0u);
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[1], 0x5A);
    EXPECT_EQ(bytes[2], 0x5A);
    const uint8_t pattern[6] = {1, 2, 3, 4, 5, 6};
    // Six bytes make one whole dword and a two-byte remainder, so both ways of writing are needed.
    // The bytes after the pattern are not compared.
    ASSERT_EQ(VekWritePCiExConfigSpace(kAdapter, 0x200, 6, pattern), 0u);
    uint32_t dwords[2] = {};
    ASSERT_EQ(VekReadPciExConfigspace(kAdapter, 0x200, 8, dwords), 0u);
    EXPECT_EQ(dwords[0], 0x04030201u);
    EXPECT_EQ(dwords[1] & 0xFFFF, 0x0605u);
    // An absent function reads all ones through its window.
    ASSERT_EQ(VekReadPciExConfig32(Location(0, 9, 0, 0), 0, &value), 0u);
    EXPECT_EQ(value, 0xFFFFFFFFu);

    // A function has 4096 bytes, so 1023 is the last valid dword index. Byte ranges are checked by
    // their end as well: 2 bytes at 4095 are refused, and offset 4096 is refused even with length
    // 0.
    EXPECT_EQ(VekReadPciExConfig32(kAdapter, 1024, &value), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekWritePciExConfig32(kAdapter, 1024, 0), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekReadPciExConfigspace(kAdapter, 4095, 2, bytes), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekWritePCiExConfigSpace(kAdapter, 4096, 0, pattern), VEK_INVALID_PARAMETER);
    ASSERT_EQ(VekGetPciExpressBaseAddress(&value), 0u);
    EXPECT_EQ(value, 0xE0000000u);
    // No mapping of the window or the tables may outlive the call that made it, the refused calls
    // included.
    EXPECT_EQ(M().physical->LiveMappings(), 0u);
}

TEST(PciExpMmconfig, WithoutMcfgNothingIsTouched) {
    ScopedMachine machine(std::string("kw-module absent\n") + kNestedSlot);
    Start(Mode::Driverless);
    // The preset shows that a failed read leaves the caller's value alone.
    uint32_t value = 0x1234;
    EXPECT_EQ(VekReadPciExConfig32(kAdapter, 0, &value), VEK_ACPI_TABLE_NOT_FOUND);
    EXPECT_EQ(value, 0x1234u);
    EXPECT_EQ(VekWritePciExConfig32(kAdapter, 0, 0), VEK_ACPI_TABLE_NOT_FOUND);
}

TEST(PciExpMmconfig, WithMappingOffTheModuleReadsTablesAndWindow) {
    ScopedMachine machine(std::string("kw-module installed\n") + kMcfg + kNestedSlot);
    Start(Mode::KernelModule);
    // From here on the tables and the window have to be reached through the module instead of a
    // mapping in this process.
    VekDisableMappingToUserSpace();
    uint32_t address = 0;
    ASSERT_EQ(VekGetPciExpressConfigAddress(kAdapter, &address), 0u);
    // The base 0xE0000000 plus bus 3 << 20; device and function are 0 and add nothing.
    EXPECT_EQ(address, 0xE0300000u);
    uint32_t value = 0;
    ASSERT_EQ(VekWritePciExConfig32(kAdapter, 0x80, 0x600DF00D), 0u);
    ASSERT_EQ(VekReadPciExConfig32(kAdapter, 0x80, &value), 0u);
    EXPECT_EQ(value, 0x600DF00Du);
    // Reads the same dword by the ordinary configuration call, so a write and a read that agreed
    // on a wrong address would be noticed.
    EXPECT_EQ(Config32(kAdapter, 0x80), 0x600DF00Du);
}
