// The device-selection screen on simulated buses: its list lines, titles and
// paging, the in-use mark, Escape, X and Insert, the text prompt, blink, the
// description switch and impersonation; and its small services.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "devices/gigabit/gigabit_device.h"
#include "fake_family.h"
#include "screen_fixture.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_pci.h"
#include "sim_pci.h"

namespace screens_device_cases {

using namespace screens;

// n gigabit ports on buses 1..n (eth0 ..), a network function no family
// drives, a display adapter and an ISA bridge.
std::string Machine(int gigabit_ports) {
    std::string text = "kw-module absent\n"
                       "pci 0000:00:02.0 id=8086:0166 class=030000\n"
                       "pci 0000:00:1f.0 id=8086:2922 class=060100\n"
                       "pci 0000:00:19.0 id=8086:1234 class=020000 bar0=mem:0xfe000000:128K\n";
    for (int i = 1; i <= gigabit_ports; i++) {
        char line[200];
        snprintf(line, sizeof(line),
                 "pci 0000:%02x:00.0 id=8086:10d3 class=020000 bar0=mem:0x%08x:128K model=gigabit driver=pelkdrv "
                 "if=eth%d\n",
                 i, 0xf0000000u + 0x100000u * static_cast<unsigned>(i), i - 1);
        text += line;
    }
    return text;
}

class DeviceScreenTest : public ScreenTest {
protected:
    explicit DeviceScreenTest(int gigabit_ports = 2) : ScreenTest(Machine(gigabit_ports)) {}
    void SetUp() override {
        ScreenTest::SetUp();
        ASSERT_EQ(VekInitializeOsEx(0x1), 0u);
        Global_SelectDeviceAdvanced = 0;
        Global_ShowInterfaceNameAsDescription = 0;
        Global_ShowSelectOnOneDevice = 1;
    }

    VEK_STATUS Select(const VEK_DEVICE_LOCATION* in_use = nullptr, uint32_t list_type = DAKT_LIST_ALL_DEVICES) {
        VEK_STATUS status = 1;
        Capture([&] { status = TumSelectDevice(list_type, in_use, &chosen_); });
        return status;
    }

    // The list line of the n-th device (from 0) on the screen (rows from 4, column 2).
    static std::string Line(const TUM_SCREEN& screen, uint32_t n) { return Text(screen, 4 + n, 2, 75); }

    // The row of the first line that holds a text, or -1.
    static int RowWith(const TUM_SCREEN& screen, const std::string& text) {
        for (uint32_t row = 0; row < Global_MaxRows; row++) {
            if (Text(screen, row, 0, TUM_COLUMNS).find(text) != std::string::npos) return static_cast<int>(row);
        }
        return -1;
    }

    VEK_DEVICE_LOCATION chosen_ = {};
};

// Sorted: 00:02.0 display, 00:19.0 network without a family, 00:1f.0 bridge,
// then the gigabit ports on buses 1 and 2.
TEST_F(DeviceScreenTest, ListLinesShowDescriptionIdsAndLocation) {
    Script({kSnapshot, kDown, kDown, kDown, kEnter});
    ASSERT_EQ(Select(), 0u);
    EXPECT_EQ(chosen_.Bus, 1);
    const TUM_SCREEN& shown = snapshots_.at(0);
    EXPECT_EQ(Line(shown, 0), " 01) Unsupported " + std::string("Display Adapter") + std::string(22, ' ') +
                                  " 8086-0166    0:02.0 ");
    EXPECT_EQ(Line(shown, 1).substr(0, 35), " 02) Unsupported Network Controller");
    EXPECT_EQ(Line(shown, 2).substr(0, 32), " 03) Unsupported Bridge Device  ");
    std::string gigabit = Line(shown, 3);
    EXPECT_EQ(gigabit.substr(0, 5), " 04) ");
    EXPECT_EQ(gigabit.substr(5, 14).find("Unsupported"), std::string::npos) << gigabit;
    EXPECT_EQ(gigabit.substr(54), " 8086-10D3    1:00.0 ");
    EXPECT_EQ(Text(shown, 4 + 5, 2, 10), "     Exit ") << "the exit line follows the devices";
    EXPECT_NE(RowWith(shown, "[Select a Device]"), -1);
    EXPECT_EQ(Text(shown, 3, 3, 15), "Num Description");
    EXPECT_EQ(Text(shown, TumGetBottomRow() - 1, 1, 30), "    Select = Up/Down   Action ");
    EXPECT_EQ(Text(shown, TumGetBottomRow(), 1, 26), "    Switch Description = N");
}

TEST_F(DeviceScreenTest, TheInUseAdapterIsMarkedAndCanStillBeChosen) {
    VEK_DEVICE_LOCATION in_use = Bus(2);
    Script({kSnapshot, kDown, kDown, kDown, kDown, kEnter});
    ASSERT_EQ(Select(&in_use), 0u);
    EXPECT_EQ(chosen_.Bus, 2);
    EXPECT_EQ(Line(snapshots_.at(0), 4).substr(5, 49), "*** Currently in-use adapter - do not select! ***");
}

TEST_F(DeviceScreenTest, EscapeRebuildsExitXAndInsertLeave) {
    Script({kEscape, kEscape, Char('x')});
    EXPECT_EQ(Select(), TUM_USER_EXIT);
    Script({kInsert});
    EXPECT_EQ(Select(), TUM_USER_EXIT);
    Script({kEnd, kUp, kDown, kDown, kDown, kDown, kDown, kDown, kEnter});
    EXPECT_EQ(Select(), TUM_USER_EXIT) << "the exit line";
    VEK_DEVICE_LOCATION zero = {};
    EXPECT_EQ(memcmp(&chosen_, &zero, sizeof(zero)), 0) << "no location after an exit";
    EXPECT_EQ(TumSelectDevice(DAKT_LIST_ALL_DEVICES, nullptr, nullptr), 1u);
}

class OneDevice : public DeviceScreenTest {
protected:
    OneDevice() : DeviceScreenTest(1) {}
};

TEST_F(OneDevice, IsReturnedAtOnceOnlyWhenAsked) {
    Script({kSnapshot, kEnter});
    ASSERT_EQ(Select(nullptr, DAKT_LIST_SUPPORTED_DEVICES), 0u);
    EXPECT_EQ(snapshots_.size(), 1u) << "the screen showed";
    EXPECT_EQ(chosen_.Bus, 1);
    TumSetShowSelectOnOneDevice(0);
    chosen_ = {};
    ASSERT_EQ(Select(nullptr, DAKT_LIST_SUPPORTED_DEVICES), 0u);
    EXPECT_EQ(chosen_.Bus, 1);
    EXPECT_EQ(snapshots_.size(), 1u) << "no screen this time";
}

class NoDevice : public DeviceScreenTest {
protected:
    NoDevice() : DeviceScreenTest(0) {}
};

TEST_F(NoDevice, SaysSoAndLeaves) {
    Script({kSnapshot, kEnter});
    EXPECT_EQ(Select(nullptr, DAKT_LIST_SUPPORTED_DEVICES), TUM_USER_EXIT);
    EXPECT_NE(RowWith(snapshots_.at(0), "No devices located"), -1);
    Global_InitializeGraphics = FALSE;
    std::string output = Capture([&] { TumSelectDevice(DAKT_LIST_SUPPORTED_DEVICES, nullptr, &chosen_); });
    Global_InitializeGraphics = TRUE;
    EXPECT_NE(output.find("No device located"), std::string::npos) << output;
}

TEST_F(DeviceScreenTest, TheTextPromptAsksAgainUntilANumberInRangeOrQuit) {
    Global_InitializeGraphics = FALSE;
    Script({Typed("0\r99\rExit\r2\r")});
    std::string output;
    VEK_STATUS status = 1;
    output = Capture([&] { status = TumSelectDevice(DAKT_LIST_SUPPORTED_DEVICES, nullptr, &chosen_); });
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(chosen_.Bus, 2);
    size_t prompts = 0;
    for (size_t at = output.find("Enter Device Number or 'exit' to quit (Driverless Mode): ");
         at != std::string::npos; at = output.find("Enter Device Number", at + 1)) {
        prompts++;
    }
    EXPECT_EQ(prompts, 4u) << output;
    EXPECT_NE(output.find(" 02) "), std::string::npos);
    Script({Typed("quit\r")});
    Capture([&] { status = TumSelectDevice(DAKT_LIST_SUPPORTED_DEVICES, nullptr, &chosen_); });
    EXPECT_EQ(status, TUM_USER_EXIT);
    Script({kEscape});
    Capture([&] { status = TumSelectDevice(DAKT_LIST_SUPPORTED_DEVICES, nullptr, &chosen_); });
    EXPECT_EQ(status, TUM_USER_EXIT) << "Escape leaves rather than asking forever";
    Global_InitializeGraphics = TRUE;
}

TEST_F(DeviceScreenTest, BlinkShowsItsPopUpAndReleasesTheNode) {
    // Blink polls the keyboard between blinks: the snapshot key photographs
    // the pop-up, Escape ends the blinking.
    Script({{kDown, kDown, kDown, Char('b'), kSnapshot, kEscape, kSnapshot}, {Char('x')}});
    EXPECT_EQ(Select(), TUM_USER_EXIT);
    ASSERT_EQ(snapshots_.size(), 2u);
    EXPECT_NE(RowWith(snapshots_[0], "Blinking Adapter, press [ESC] to stop.."), -1);
    EXPECT_EQ(RowWith(snapshots_[1], "Blinking Adapter"), -1) << "the pop-up is gone";
    EXPECT_EQ(Global_VekAdapters[0], nullptr) << "the node's adapter was released";

    snapshots_.clear();
    Script({Char('B'), kSnapshot, kEnter, Char('x')});
    EXPECT_EQ(Select(), TUM_USER_EXIT);
    EXPECT_NE(RowWith(snapshots_.at(0), "This device is not a supported network adapter"), -1)
        << "the display adapter";
}

TEST_F(DeviceScreenTest, NShowsInterfaceNamesOnceTheListIsRebuilt) {
    Script({{Char('n'), kSnapshot, kEnter, kSnapshot, kEscape, kSnapshot}, {Char('x')}});
    EXPECT_EQ(Select(), TUM_USER_EXIT);
    ASSERT_EQ(snapshots_.size(), 3u);
    EXPECT_NE(RowWith(snapshots_[0], "Showing friendly interface name as description."), -1);
    EXPECT_NE(Line(snapshots_[1], 3).substr(5, 4), "eth0") << "the list changes only when rebuilt";
    EXPECT_EQ(Line(snapshots_[2], 3).substr(5, 5), "eth0 ");
    EXPECT_EQ(Line(snapshots_[2], 4).substr(5, 5), "eth1 ");
    EXPECT_EQ(Global_ShowInterfaceNameAsDescription, 1);
}

// Interface names (the N key): a function no driver holds has no name and
// its description column stays empty, whatever its branding; a port with an
// interface shows its name.
class DriverlessPortScreen : public ScreenTest {
protected:
    DriverlessPortScreen()
        : ScreenTest("kw-module absent\n"
                     "pci 0000:00:02.0 id=8086:0166 class=030000\n"
                     "pci 0000:01:00.0 id=8086:10d3 class=020000 bar0=mem:0xf0100000:128K model=gigabit\n"
                     "pci 0000:02:00.0 id=8086:10d3 class=020000 bar0=mem:0xf0200000:128K model=gigabit "
                     "driver=pelkdrv if=enp2s0\n") {}
    void TearDown() override {
        Global_ShowInterfaceNameAsDescription = 0;
        ScreenTest::TearDown();
    }
};

TEST_F(DriverlessPortScreen, InterfaceNamesLeaveFunctionsWithoutOneEmpty) {
    ASSERT_EQ(VekInitializeOsEx(0x1), 0u);
    Global_ShowInterfaceNameAsDescription = 0;
    Script({{kSnapshot, Char('n'), kEnter, kEscape, kSnapshot}, {Char('x')}});
    VEK_DEVICE_LOCATION location = {};
    Capture([&] { TumSelectDevice(DAKT_LIST_ALL_DEVICES, nullptr, &location); });
    ASSERT_EQ(snapshots_.size(), 2u);
    auto line = [&](const TUM_SCREEN& screen, uint32_t n) { return Text(screen, 4 + n, 2, 75); };
    const std::string branding = line(snapshots_[0], 1).substr(5, 49);
    ASSERT_NE(branding.find_first_not_of(' '), std::string::npos) << "the port has a branding string";
    EXPECT_EQ(line(snapshots_[0], 0).substr(0, 33), " 01) Unsupported Display Adapter ");
    EXPECT_EQ(line(snapshots_[1], 1).substr(0, 54), " 02) " + std::string(49, ' ')) << line(snapshots_[1], 1);
    EXPECT_EQ(line(snapshots_[1], 0).substr(0, 54), " 01) " + std::string(49, ' ')) << line(snapshots_[1], 0);
    EXPECT_EQ(line(snapshots_[1], 2).substr(0, 12), " 03) enp2s0 ");
}

TEST_F(DeviceScreenTest, ImpersonationGivesANetworkFunctionASubstituteId) {
    TumSetSelectDeviceAdvanced(1);
    std::vector<Key> retype = {kBackspace, kBackspace, kBackspace, kBackspace};
    // The unsupported network function (line 2) becomes a 10D3.
    Script({{kSnapshot, kDown, Char('i'), kSnapshot}, retype, Typed("10d3"), {kEnter, kEnter, kSnapshot, kEnter},
            {kEscape, kSnapshot, Char('x')}});
    EXPECT_EQ(Select(), TUM_USER_EXIT);
    ASSERT_EQ(snapshots_.size(), 4u);
    EXPECT_EQ(Text(snapshots_[0], TumGetBottomRow() - 1, 1, 75),
              " Select = Up/Down/[Enter]   Exit = X    Blink Adapter = B   Impersonate = I");
    EXPECT_NE(RowWith(snapshots_[1], "Please enter the device ID to substitute"), -1);
    EXPECT_NE(RowWith(snapshots_[1], "1234"), -1) << "the current ID as the initial text";
    EXPECT_NE(RowWith(snapshots_[2], "The device has been set to device id 0x10d3."), -1);
    std::string rebuilt = Line(snapshots_[3], 1);
    EXPECT_EQ(rebuilt.substr(54), " 8086-10D3    0:25.0 ") << rebuilt;
    EXPECT_EQ(rebuilt.find("Unsupported"), std::string::npos) << "a family now claims it";
}

// "xyz!" is no device ID: it is refused and asked for again; 0 is refused by
// the substitution itself. Neither is reported as set, and nothing changes.
TEST_F(DeviceScreenTest, ImpersonationRefusesWhatIsNoDeviceId) {
    // Substitutions last for the process: start from none.
    std::memset(Global_SubstDeviceTable, 0, sizeof(Global_SubstDeviceTable));
    TumSetSelectDeviceAdvanced(1);
    std::vector<Key> retype = {kBackspace, kBackspace, kBackspace, kBackspace};
    Script({{kDown, Char('i')}, retype, Typed("xyz!"), {kEnter, kEnter, kSnapshot, kEnter, kSnapshot, kEscape},
            {Char('i')}, retype, Typed("0000"), {kEnter, kEnter, kSnapshot, kEnter, Char('x')}});
    EXPECT_EQ(Select(), TUM_USER_EXIT);
    ASSERT_EQ(snapshots_.size(), 3u);
    EXPECT_NE(RowWith(snapshots_[0], "\"xyz!\" is not a hexadecimal number from 0 to FFFF."), -1);
    EXPECT_NE(RowWith(snapshots_[1], "Please enter the device ID to substitute"), -1) << "asked again";
    EXPECT_NE(RowWith(snapshots_[2], "The device id 0x0000 could not be set"), -1);
    for (const TUM_SCREEN& shown : snapshots_) EXPECT_EQ(RowWith(shown, "has been set"), -1);
    uint16_t id = 0;
    VEK_DEVICE_LOCATION network = Bus(0, 0x19);
    EXPECT_NE(VekGetSubstDeviceId(&network, &id), 0u) << "no substitution entered";
}

TEST_F(DeviceScreenTest, ImpersonationIsRefusedForFunctionsThatAreNoNetworkAdapters) {
    TumSetSelectDeviceAdvanced(1);
    Script({Char('i'), kSnapshot, kEnter, Char('x')});
    EXPECT_EQ(Select(), TUM_USER_EXIT);
    EXPECT_NE(RowWith(snapshots_.at(0), "Only a network adapter can be given a substitute device ID."), -1);
    uint16_t id = 0;
    VEK_DEVICE_LOCATION display = Bus(0, 2);
    EXPECT_NE(VekGetSubstDeviceId(&display, &id), 0u) << "no substitution entered";
}

class SeventeenDevices : public DeviceScreenTest {
protected:
    SeventeenDevices() : DeviceScreenTest(14) {}
};

TEST_F(SeventeenDevices, FitWithoutPaging) {
    Script({kSnapshot, Char('x')});
    EXPECT_EQ(Select(), TUM_USER_EXIT);
    const TUM_SCREEN& shown = snapshots_.at(0);
    EXPECT_NE(RowWith(shown, "[Select a Device]"), -1);
    EXPECT_EQ(Line(shown, 16).substr(0, 5), " 17) ");
    EXPECT_EQ(RowWith(shown, "\\/"), -1) << "no scroll marks";
}

class EighteenDevices : public DeviceScreenTest {
protected:
    EighteenDevices() : DeviceScreenTest(15) {}
};

TEST_F(EighteenDevices, PageBySeventeen) {
    Script({{kSnapshot}, std::vector<Key>(17, kDown), {kSnapshot, Char('x')}});
    EXPECT_EQ(Select(), TUM_USER_EXIT);
    const TUM_SCREEN& first = snapshots_.at(0);
    EXPECT_NE(RowWith(first, "[Select a Device (18 found)]"), -1);
    EXPECT_EQ(Line(first, 0).substr(0, 5), " 01) ");
    EXPECT_EQ(Line(first, 16).substr(0, 5), " 17) ");
    EXPECT_NE(RowWith(first, "\\/"), -1);
    const TUM_SCREEN& second = snapshots_.at(1);
    EXPECT_EQ(Line(second, 0).substr(0, 5), " 02) ");
    EXPECT_EQ(Line(second, 16).substr(0, 5), " 18) ");
}

// A Q411 port, whose family blinks all its LEDs at once: the model's LED
// control register records what blink wrote.
class Q411Port : public ScreenTest {
protected:
    Q411Port()
        : ScreenTest("kw-module absent\n"
                     "pci 0000:09:00.0 id=8086:1f41 subsystem=8086:0001 class=020000 bar0=mem:0xf1700000:128K "
                     "caps=0x01,0x05,0x10 express model=gigabit nvm-words=512 sections=4 mac=001b21a00901 "
                     "words=0x03:0x8000 checksum\n") {}
    sim::gigabit::GigabitDevice& Device() {
        sim::PciFunction* function = machine_->pci->Find(0, 9, 0, 0);
        return *dynamic_cast<sim::gigabit::GigabitDevice*>(function->model.get());
    }
};

TEST_F(Q411Port, BlinkTogglesTheLedsAndPutsTheirControlBack) {
    ASSERT_EQ(VekInitializeOsEx(0x1), 0u);
    uint32_t before = 0;
    Script({Char('b'), Char('x')});
    VEK_DEVICE_LOCATION location = {};
    VEK_STATUS status = 0;
    Capture([&] { status = TumSelectDevice(DAKT_LIST_SUPPORTED_DEVICES, nullptr, &location); });
    EXPECT_EQ(status, TUM_USER_EXIT);
    const auto& changes = Device().led_changes;
    ASSERT_GE(changes.size(), 4u);
    before = changes.back().value;
    EXPECT_EQ(before, 0x07068302u) << "the control value put back last";
    std::set<uint32_t> values;
    for (const auto& change : changes) values.insert(change.value);
    EXPECT_GE(values.size(), 3u) << "the LEDs changed pattern";
    EXPECT_GT(changes.back().time_ns, changes.front().time_ns) << "over virtual time";
    EXPECT_EQ(Global_VekAdapters[0], nullptr) << "released after blinking";
}

// ---------------------------------------------------------------------------
// Blink and the virtual-function screen over a family that records its LED
// calls and reports two enabled virtual functions: the network function
// 00:19.0 (which it drives) and the display adapter 00:02.0.

struct LedCall {
    uint32_t Seconds;
    uint32_t Period;
    bool Both;
};
std::vector<LedCall> g_led_calls;

class RecordingFamily : public DeviceScreenTest {
protected:
    void SetUp() override {
        DeviceScreenTest::SetUp();
        g_led_calls.clear();
        family_ = &testing_support::InstallFakeFamily(1);
        family_->claimed.push_back(Bus(0, 0x19));
        family_->branding = "Recording Network Connection";
        family_->fill = [](VEK_ADAPTER_STRUCTURE* adapter) {
            adapter->Functions.BlinkAdapterLed = [](VEK_ADAPTER_HANDLE, uint32_t seconds, uint32_t period) {
                g_led_calls.push_back({seconds, period, false});
                return VEK_SUCCESS;
            };
            adapter->Functions.BlinkAdapterLeds = [](VEK_ADAPTER_HANDLE, uint32_t seconds, uint32_t period) {
                g_led_calls.push_back({seconds, period, true});
                return VEK_SUCCESS;
            };
            adapter->Functions.ScanForEnabledVirtualDevices = [](VEK_ADAPTER_HANDLE, VEK_DEVICE_LOCATION* locations,
                                                                  uint32_t* count) {
                if (locations != nullptr) {
                    locations[0] = Bus(0, 0x19);
                    locations[1] = Bus(0, 0x02);
                }
                *count = 2;
                // As the families answer: without a list, the count alone.
                return locations == nullptr ? VEK_NOT_ENOUGH_SPACE : VEK_SUCCESS;
            };
        };
    }

    testing_support::FakeFamily* family_ = nullptr;
};

TEST_F(RecordingFamily, BlinkCallsTheLedTenTimesUnlessEscapeComesFirst) {
    // The network function is line 2; blink polls between blinks and the
    // script's keys are read there.
    Script({kDown, Char('b'), Char('z'), Char('z'), kEscape, Char('x')});
    EXPECT_EQ(Select(), TUM_USER_EXIT);
    ASSERT_EQ(g_led_calls.size(), 3u) << "Escape after the third blink";
    EXPECT_EQ(g_led_calls[0].Seconds, 1u);
    EXPECT_EQ(g_led_calls[0].Period, 250u);
    EXPECT_FALSE(g_led_calls[0].Both);

    g_led_calls.clear();
    std::vector<Key> keys = {kDown, Char('b')};
    for (int i = 0; i < 12; i++) keys.push_back(Char('z'));
    keys.push_back(Char('x'));
    Script(keys);
    EXPECT_EQ(Select(), TUM_USER_EXIT);
    EXPECT_EQ(g_led_calls.size(), 10u) << "at most ten blinks";
}

TEST_F(RecordingFamily, TheQ411BlinksAllItsLedsOnce) {
    family_->mac_type = 67;
    Script({kDown, Char('b'), Char('x')});
    EXPECT_EQ(Select(), TUM_USER_EXIT);
    ASSERT_EQ(g_led_calls.size(), 1u);
    EXPECT_TRUE(g_led_calls[0].Both);
}

TEST_F(RecordingFamily, TheVirtualFunctionScreenBlinksAndRefusesImpersonationOfTheChosenFunction) {
    VEK_ADAPTER_HANDLE handle = nullptr;
    ASSERT_EQ(VekInitializeAdapter(Bus(0, 0x19), nullptr, &handle, 0), 0u);
    TumSetSelectDeviceAdvanced(1);
    Script({{kSnapshot, Char('b'), Char('z'), kEscape}, {kDown, Char('i'), kSnapshot, kEnter, kEnter}});
    VEK_DEVICE_LOCATION location = {};
    VEK_STATUS status = 1;
    Capture([&] { status = TumSelectVirtualFunction(handle, &location); });
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(location.DeviceFunction, 0x02) << "the second function";
    ASSERT_EQ(snapshots_.size(), 2u);
    EXPECT_NE(RowWith(snapshots_[0], "[Select a Virtual Function]"), -1);
    EXPECT_EQ(Line(snapshots_[0], 0).substr(0, 33), " 01) Recording Network Connection");
    EXPECT_EQ(Line(snapshots_[0], 1).find("Unsupported"), std::string::npos) << "no unsupported lines here";
    EXPECT_EQ(g_led_calls.size(), 2u) << "blink reached the first function";
    EXPECT_NE(RowWith(snapshots_[1], "Only a network adapter can be given a substitute device ID."), -1);
    VekReleaseAdapter(handle);
}

// The screen repeats until a function is chosen: with none enabled it is
// not shown at all, or Escape would bring it back forever.
TEST_F(RecordingFamily, NoEnabledVirtualFunctionAnswersOneWithoutAScreen) {
    VEK_ADAPTER_HANDLE handle = nullptr;
    ASSERT_EQ(VekInitializeAdapter(Bus(0, 0x19), nullptr, &handle, 0), 0u);
    VekGetAdapterStructure(handle)->Functions.ScanForEnabledVirtualDevices =
        [](VEK_ADAPTER_HANDLE, VEK_DEVICE_LOCATION*, uint32_t* count) {
            *count = 0;
            return VEK_SUCCESS;
        };
    Script({kSnapshot, kEscape});
    VEK_DEVICE_LOCATION location = {};
    location.DeviceFunction = 0x5A;
    VEK_STATUS status = 0;
    Capture([&] { status = TumSelectVirtualFunction(handle, &location); });
    EXPECT_EQ(status, 1u);
    EXPECT_EQ(location.DeviceFunction, 0x5A);
    EXPECT_TRUE(snapshots_.empty());
    VekReleaseAdapter(handle);
}

// 255 plain network functions: the list keeps the first 254.
std::string ManyFunctions() {
    std::string text = "kw-module absent\n";
    for (int i = 0; i < 255; i++) {
        char line[80];
        snprintf(line, sizeof(line), "pci 0000:%02x:%02x.0 id=8086:1234 class=020000\n", 1 + i / 32, i % 32);
        text += line;
    }
    return text;
}

class TooManyDevices : public ScreenTest {
protected:
    TooManyDevices() : ScreenTest(ManyFunctions()) {}
};

TEST_F(TooManyDevices, AreCutAt254AfterAnErrorBox) {
    ASSERT_EQ(VekInitializeOsEx(0x1), 0u);
    Script({kSnapshot, kEnter, kSnapshot, Char('x')});
    VEK_DEVICE_LOCATION location = {};
    VEK_STATUS status = 0;
    Capture([&] { status = TumSelectDevice(DAKT_LIST_ALL_DEVICES, nullptr, &location); });
    EXPECT_EQ(status, TUM_USER_EXIT);
    ASSERT_EQ(snapshots_.size(), 2u);
    bool told = false, titled = false;
    for (uint32_t row = 0; row < Global_MaxRows; row++) {
        if (Text(snapshots_[0], row, 0, 80).find("Your system has 255 PCI devices.") != std::string::npos) told = true;
        if (Text(snapshots_[1], row, 0, 80).find("[Select a Device (254 found)]") != std::string::npos) titled = true;
    }
    EXPECT_TRUE(told);
    EXPECT_TRUE(titled);
}

// Lines numbered from 100 on keep the width of the others: the text gives up
// a column, and the right frame stays where it was.
TEST_F(TooManyDevices, ThreeDigitNumbersStayInsideTheFrame) {
    ASSERT_EQ(VekInitializeOsEx(0x1), 0u);
    Script({{kEnter}, std::vector<Key>(100, kDown), {kSnapshot, Char('x')}});
    VEK_DEVICE_LOCATION location = {};
    Capture([&] { TumSelectDevice(DAKT_LIST_ALL_DEVICES, nullptr, &location); });
    ASSERT_EQ(snapshots_.size(), 1u);
    const TUM_SCREEN& shown = snapshots_[0];
    int row = RowWith(shown, " 101) ");
    ASSERT_NE(row, -1);
    int earlier = RowWith(shown, " 99) ");
    ASSERT_NE(earlier, -1);
    const std::string line = Text(shown, static_cast<uint32_t>(row), 0, 80);
    const std::string before = Text(shown, static_cast<uint32_t>(earlier), 0, 80);
    EXPECT_EQ(line.find_last_of('\xBA'), before.find_last_of('\xBA')) << line << "\n" << before;
    EXPECT_EQ(line.find("8086-1234"), before.find("8086-1234")) << "the IDs in the same columns";
}

// ---------------------------------------------------------------------------
// The services beside the screen.

TEST_F(DeviceScreenTest, ClassNamesPaddingCountAndKeyTraps) {
    char name[80];
    uint32_t size = sizeof(name);
    EXPECT_EQ(TumGetPciClassName(3, name, &size), 15u);
    EXPECT_STREQ(name, "Display Adapter");
    size = sizeof(name);
    TumGetPciClassName(0x11, name, &size);
    EXPECT_STREQ(name, "Unknown Device");
    size = 79;
    EXPECT_EQ(TumGetPciClassName(6, name, &size), 6u) << "a small buffer gives the class back";
    EXPECT_EQ(TumGetPciClassName(6, nullptr, &size), 6u);

    char text[16] = "ab";
    EXPECT_EQ(TumPadString(text, 5, '.'), 5u);
    EXPECT_STREQ(text, "ab...");
    EXPECT_EQ(TumPadString(text, 3, '.'), 5u) << "never shortens";

    EXPECT_EQ(TumGetAdapterCount(DAKT_LIST_ALL_DEVICES), 5u);
    EXPECT_EQ(TumGetAdapterCount(DAKT_LIST_NETWORK_DEVICES), 3u);

    // Entry 0 holds the fixture's snapshot trap, the last its script-end trap.
    for (uint8_t key = 100; key < 100 + TUM_KEY_TRAP_COUNT - 2; key++) {
        ASSERT_EQ(TumAddKeyTrap(key, nullptr, key), 0u) << int(key);
    }
    EXPECT_EQ(TumAddKeyTrap(99, nullptr, 0), TUM_OUT_OF_RANGE);
    EXPECT_EQ(TumAddKeyTrap(101, nullptr, 7), 0u) << "a key already trapped is replaced";
    EXPECT_EQ(Global_KeyTrapTable[2].Context, 7u);
    EXPECT_EQ(TumRemoveKeyTrap(101), 0u);
    EXPECT_EQ(Global_KeyTrapTable[2].Key, 0);
    EXPECT_EQ(TumRemoveKeyTrap(101), TUM_OUT_OF_RANGE);
    for (uint8_t key = 100; key < 100 + TUM_KEY_TRAP_COUNT - 2; key++) TumRemoveKeyTrap(key);
}

}  // namespace
