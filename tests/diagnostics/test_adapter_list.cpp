// The diagnostics adapter list, node lifecycle, test names and dispatcher,
// over simulated PCI functions and a fake family module.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_list.h"
#include "fake_family.h"
#include "sim_pci.h"
#include "test_support.h"
#include "vek_device.h"

using testing_support::FakeFamily;
using testing_support::ScopedMachine;

namespace {

// Path inside the simulated machine: the tests read it through machine_->vfs, so it doesn't name a
// file of the host.
constexpr const char* kLog = "/var/log/kwlinux.log";

// Packs the device number into the low five bits and the function into the high three. Device 0x1f
// function 0 gives 0x1F, and device 0 function 1 gives 0x20.
VEK_DEVICE_LOCATION Location(uint8_t segment, uint8_t bus, uint8_t device, uint8_t function) {
    VEK_DEVICE_LOCATION location = {};
    location.Bus = bus;
    location.DeviceFunction = static_cast<uint8_t>(device | function << 5);
    location.Segment = segment;
    return location;
}

// Every field but the device id is fixed to what the 10d3 lines of kMachine carry, subsystem
// 8086:a01f and revision 02. Change one side and the claimed ids stop describing those devices.
VEK_DEVICE_IDS Ids(uint16_t device_id) { return VEK_DEVICE_IDS{0x8086, device_id, 0x8086, 0xA01F, 0x02}; }

// Devices listed out of order: the scan follows the directory, the list sorts.
const char* const kMachine =
    "kw-module absent\n"
    "pci 0000:05:00.0 id=8086:10d3 subsystem=8086:a01f rev=02 class=020000 bar0=mem:0xf0500000:128K\n"
    "pci 0000:03:1f.0 id=8086:10d3 subsystem=8086:a01f rev=02 class=020000 bar0=mem:0xf03e0000:128K\n"
    "pci 0000:03:00.1 id=8086:10d3 subsystem=8086:a01f rev=02 class=020000 bar0=mem:0xf0320000:128K\n"
    "pci 0000:03:00.0 id=8086:10d3 subsystem=8086:a01f rev=02 class=020000 bar0=mem:0xf0300000:128K\n"
    "pci 0000:07:00.0 id=8086:1234 subsystem=8086:0001 rev=01 class=020000\n"
    "pci 0000:00:1f.0 id=8086:2922 class=060100\n";

// Each test gets a fresh machine, an initialised library and a fake family that claims four of the
// six functions of kMachine. The unclaimed ones are 07:00.0, a network device with another id, and
// 00:1f.0, which is no network device. That difference is what tells the list types apart: 4
// supported, 5 network and 6 in all.
class AdapterListTest : public testing::Test {
protected:
    AdapterListTest() : machine_(kMachine) {}
    void SetUp() override {
        ASSERT_EQ(VekInitializeOsEx(0x1), 0u);
        family_ = &testing_support::InstallFakeFamily(0);
        family_->claimed_ids.push_back(Ids(0x10D3));
        for (auto location : {Location(0, 5, 0, 0), Location(0, 3, 0x1F, 0), Location(0, 3, 0, 1), Location(0, 3, 0, 0)}) {
            family_->claimed.push_back(location);
        }
    }
    // Runs before the members are destroyed, so the machine still exists while the list is freed.
    // Tests that end without a list arrive here with list_ null.
    void TearDown() override { DaktFreeAdapterList(&list_); }

    // Renders the current list in list order as segment:bus:device.function, undoing the packing
    // of Location(). A DeviceFunction of 0x20 on bus 3 prints as "0:03:00.1". A null list has a
    // count of 0 and gives an empty vector.
    std::vector<std::string> Locations() {
        std::vector<std::string> result;
        for (uint32_t i = 0; i < DaktGetAdapterCount(list_); ++i) {
            const VEK_DEVICE_LOCATION* at = DaktGetAdapterLocation(DaktGetAdapterNode(list_, i));
            char text[32];
            std::snprintf(text, sizeof(text), "%d:%02x:%02x.%d", at->Segment, at->Bus, at->DeviceFunction & 0x1F,
                          at->DeviceFunction >> 5);
            result.push_back(text);
        }
        return result;
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    ScopedMachine machine_;
    FakeFamily* family_ = nullptr;
    // Owned by the fixture. Tests hand its address to the generator again and again without
    // freeing in between, as the generator replaces the list it finds there.
    DAKT_ADAPTER_NODE* list_ = nullptr;
};

}  // namespace

TEST_F(AdapterListTest, SupportedTypeAdmitsClaimedDevicesInBusOrder) {
    ASSERT_EQ(DaktGenerateAdapterList(DAKT_LIST_SUPPORTED_DEVICES, 0, &list_), 0u);
    // The order is by device and then function, not by the packed byte: function 00.1 packs to
    // 0x20 and 1f.0 to 0x1F, so a plain comparison of DeviceFunction would put 1f.0 before 00.1.
    EXPECT_EQ(Locations(), (std::vector<std::string>{"0:03:00.0", "0:03:00.1", "0:03:1f.0", "0:05:00.0"}));
    // The index equal to the count is one past the last node and gives null, not a wrapped or
    // clamped node.
    EXPECT_EQ(DaktGetAdapterNode(list_, DaktGetAdapterCount(list_)), nullptr);
    // Not initialised: the nodes carry their records but no handle.
    DAKT_ADAPTER_NODE* first = DaktGetAdapterNode(list_, 0);
    EXPECT_EQ(DaktGetAdapterHandle(first), nullptr);
    EXPECT_EQ(first->DeviceInformation.DeviceId, 0x10D3);
    // Configuration space is little-endian and the device id sits at offset 2, so 0x10D3 shows its
    // low byte 0xD3 there.
    EXPECT_EQ(first->ConfigSpace[2], 0xD3);
}

TEST_F(AdapterListTest, OtherListTypesAndEmptyLists) {
    ASSERT_EQ(DaktGenerateAdapterList(DAKT_LIST_ALL_DEVICES, 0, &list_), 0u);
    EXPECT_EQ(DaktGetAdapterCount(list_), 6u);
    ASSERT_EQ(DaktGenerateAdapterList(DAKT_LIST_NETWORK_DEVICES, 0, &list_), 0u);
    EXPECT_EQ(DaktGetAdapterCount(list_), 5u);
    // A list type that admits nothing frees the previous list and reports it.
    EXPECT_EQ(DaktGenerateAdapterList(DAKT_LIST_SPECIAL_DEVICES, 0, &list_), 0xC86B7016u);
    EXPECT_EQ(list_, nullptr);
    EXPECT_STREQ(VekGetStatusCodeDescription(0xC86B7016u), "Adapter list was not generated");
    // A type number the generator doesn't know ends with the same status as a known type that
    // admits nothing.
    EXPECT_EQ(DaktGenerateAdapterList(99, 0, &list_), 0xC86B7016u);
}

TEST(AdapterListEmptyBus, NoDevicesGiveNoList) {
    ScopedMachine machine("kw-module absent\n");
    ASSERT_EQ(VekInitializeOsEx(0x1), 0u);
    DAKT_ADAPTER_NODE* list = nullptr;
    EXPECT_EQ(DaktGenerateAdapterList(DAKT_LIST_ALL_DEVICES, 0, &list), 0xC86B7016u);
    EXPECT_EQ(list, nullptr);
    // Counting a null list gives 0, which is why loops over a list need no null check of their
    // own.
    EXPECT_EQ(DaktGetAdapterCount(nullptr), 0u);
}

TEST_F(AdapterListTest, SegmentsSortBeforeBuses) {
    // Bus 1 is lower than buses 3, 5 and 7, so a sort that looked at the bus before the segment
    // would place this function second instead of last.
    machine_->pci->Add(sim::PciAddress{1, 1, 0, 0});
    ASSERT_EQ(DaktGenerateAdapterList(DAKT_LIST_ALL_DEVICES, 0, &list_), 0u);
    std::vector<std::string> order = Locations();
    EXPECT_EQ(order.front(), "0:00:1f.0");
    EXPECT_EQ(order.back(), "1:01:00.0");
}

TEST_F(AdapterListTest, UserFilterMatchesFieldByFieldWithWildcards) {
    // 0xFFFF matches any value in its field. Only the vendor and device ids decide here, and
    // 07:00.0 is the one function with device id 1234.
    DAKT_USER_ADAPTER_FILTER only_1234[] = {{0x8086, 0x1234, 0xFFFF, 0xFFFF}};
    ASSERT_EQ(DaktSetUserAdapterFilter(only_1234, 1), 0u);
    ASSERT_EQ(DaktGenerateAdapterList(DAKT_LIST_NETWORK_DEVICES, 0, &list_), 0u);
    EXPECT_EQ(Locations(), (std::vector<std::string>{"0:07:00.0"}));

    // The same size as the installed one is refused and the old filter stays.
    DAKT_USER_ADAPTER_FILTER anything[] = {{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}};
    EXPECT_EQ(DaktSetUserAdapterFilter(anything, 1), 1u);
    // The installed filter is the caller's own array and not a copy, so an array must stay alive
    // for as long as it is installed.
    EXPECT_EQ(Global_UserAdapterFilter, only_1234);

    // A size of 2 differs from the installed 1, so this one is accepted. The all-zero row matches
    // no device, yet all five network devices are listed: one matching row is enough. The bridge
    // stays out, as the filter narrows the list type and doesn't replace it.
    DAKT_USER_ADAPTER_FILTER two[] = {{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {0, 0, 0, 0}};
    ASSERT_EQ(DaktSetUserAdapterFilter(two, 2), 0u);
    ASSERT_EQ(DaktGenerateAdapterList(DAKT_LIST_NETWORK_DEVICES, 0, &list_), 0u);
    EXPECT_EQ(DaktGetAdapterCount(list_), 5u);

    // This row would match nothing on the machine, so getting five devices back shows that it
    // isn't applied when the size is 0.
    DAKT_USER_ADAPTER_FILTER empty[] = {{0x1111, 0, 0, 0}};
    ASSERT_EQ(DaktSetUserAdapterFilter(empty, 0), 0u);  // size 0: no filter
    ASSERT_EQ(DaktGenerateAdapterList(DAKT_LIST_NETWORK_DEVICES, 0, &list_), 0u);
    EXPECT_EQ(DaktGetAdapterCount(list_), 5u);
    // The filter is global and outlives the fixture, so it is cleared before the local arrays go
    // out of scope.
    DaktClearUserAdapterFilter();
}

namespace {

// The bytes the test looks at, 0x1B at index 1 and 0x0C at index 5, are nonzero, so they can't be
// mistaken for a station address that was never filled in.
VEK_STATUS ReadMac(VEK_ADAPTER_HANDLE, uint8_t* mac) {
    const uint8_t address[6] = {0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0C};
    std::memcpy(mac, address, sizeof(address));
    return VEK_SUCCESS;
}

}  // namespace

TEST_F(AdapterListTest, ReinitialisationReleasesTheOldHandleFirst) {
    // The hook has to be in place before the adapter is initialised, as it is then that the family
    // fills in the function table.
    family_->fill = [](VEK_ADAPTER_STRUCTURE* adapter) { adapter->Functions.ReadAdapterMacAddress = ReadMac; };
    ASSERT_EQ(DaktGenerateAdapterList(DAKT_LIST_SUPPORTED_DEVICES, 0, &list_), 0u);
    DAKT_ADAPTER_NODE* node = DaktGetAdapterNode(list_, 0);

    // Flags 0: no station address.
    ASSERT_EQ(DaktInitializeAdapter(0, node), 0u);
    VEK_ADAPTER_HANDLE first = DaktGetAdapterHandle(node);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(node->StationAddress[1], 0);
    EXPECT_EQ(VekGetAdapterStructure(first)->UserContext, node);

    // Set only after the first initialisation, so the log line looked for below comes from the
    // second one.
    VekSetDebugPrintMask(0x200);
    ASSERT_EQ(DaktInitializeAdapter(0x20000000, node), 0u);
    EXPECT_NE(machine_->vfs.ReadFile(kLog).find("Adapter needs to be released first\n"), std::string::npos);
    EXPECT_EQ(family_->Count("InitializeAdapterByLocation"), 2);
    EXPECT_EQ(family_->last_init_flags, 0x20000000u);
    EXPECT_EQ(node->StationAddress[1], 0x1B);
    EXPECT_EQ(node->StationAddress[5], 0x0C);
    // Counts the occupied slots of the global handle table. Two initialisations ran, so a count of
    // 1 shows that the first handle was given up and not merely overwritten in the node.
    int open = 0;
    for (auto* handle : Global_VekAdapters) open += handle != nullptr;
    EXPECT_EQ(open, 1);

    EXPECT_EQ(DaktReleaseAdapter(node), 0u);
    EXPECT_EQ(DaktGetAdapterHandle(node), nullptr);
    EXPECT_EQ(DaktReleaseAdapter(node), 1u);  // nothing left to release
}

TEST_F(AdapterListTest, AFailedInitialisationLeavesTheNodeWithoutHandle) {
    family_->initialize_status = 0xC86A2002u;
    // The 1 asks for the nodes to be opened as the list is built. Each opening fails with the
    // status set above, yet the generator succeeds and keeps all four nodes, just without handles.
    ASSERT_EQ(DaktGenerateAdapterList(DAKT_LIST_SUPPORTED_DEVICES, 1, &list_), 0u);
    EXPECT_EQ(DaktGetAdapterCount(list_), 4u);
    DAKT_ADAPTER_NODE* node = DaktGetAdapterNode(list_, 0);
    EXPECT_EQ(DaktGetAdapterHandle(node), nullptr);
    EXPECT_EQ(DaktInitializeAdapter(0x20000000, node), 0xC86A2002u);
    EXPECT_EQ(DaktGetAdapterHandle(node), nullptr);
    for (auto* handle : Global_VekAdapters) EXPECT_EQ(handle, nullptr);
}

// An id without a row, here 49, 0 and 99, gets the text "Unknown" and not null, so callers can
// print the result directly. The strings are compared exactly, so the spelling "Tranceiver" is
// part of what is expected, here and in the dispatcher's log line.
TEST(TestNames, FirstRowWinsAndUnknownCloses) {
    struct Case {
        DAKT_TEST_ID id;
        const char* name;
    } cases[] = {{1, "EEPROM"},  {7, "Tranceiver Loopback"}, {31, "RX Filters"}, {28, "IPSec"},
                 {65, "PCS PHY Loopback"}, {49, "Unknown"}, {0, "Unknown"}, {99, "Unknown"}};
    for (const auto& c : cases) EXPECT_STREQ(DaktGetTestName(c.id), c.name) << c.id;
}

namespace {

// Nothing sets this back to 0. The exact count expected of the progress test holds only while no
// earlier test in the same process has let Progress run.
int g_progress = 0;
void Progress(void*) { ++g_progress; }

// Succeeds only if the caller's record arrived with its value 1 and the stop flag reads 0, so its
// status proves both were passed on correctly. The 1200 ms delay spans two 500 ms timer intervals
// but not a third.
VEK_STATUS SlowExternalLoopback(DAKT_ADAPTER_NODE*, void* record, char* text, DAKT_STOP* stop) {
    VekDelayMilliseconds(1200);
    if (text != nullptr) std::strcpy(text, "looped");
    return *static_cast<uint32_t*>(record) == 1 && *stop == 0 ? VEK_SUCCESS : 0xC86B7015u;
}

}  // namespace

TEST_F(AdapterListTest, DispatcherAnswersAndLogsByTestId) {
    ASSERT_EQ(DaktGenerateAdapterList(DAKT_LIST_SUPPORTED_DEVICES, 0, &list_), 0u);
    DAKT_ADAPTER_NODE* node = DaktGetAdapterNode(list_, 0);
    ASSERT_EQ(DaktInitializeAdapter(0, node), 0u);
    VekSetDebugPrintMask(0x800000);
    // The gaps in the ids, 0 and the first id past the test table.
    for (DAKT_TEST_ID id : {0u, 7u, 9u, 10u, kDaktHighestTestId + 1}) {
        EXPECT_EQ(DaktPerformDiagnosticTest(node, nullptr, 0, id, nullptr, nullptr, nullptr), 0xC86A0003u) << id;
    }
    // The EEPROM test resets the adapter first; this family offers no reset.
    EXPECT_EQ(DaktPerformDiagnosticTest(node, nullptr, 0, dakt_test::kEeprom, nullptr, nullptr, nullptr), 0xC86B600Cu);
    // The copy is taken before the external loopback call further down, so nothing that call logs
    // can enter the count of failure lines.
    std::string log = machine_->vfs.ReadFile(kLog);
    // Only ids with a name row are logged as failures.
    EXPECT_NE(log.find("Test 'Tranceiver Loopback' failed 0xc86a0003 (Not Implemented)\n"), std::string::npos);
    EXPECT_NE(log.find("Test 'EEPROM' failed"), std::string::npos);
    size_t lines = 0;
    for (size_t at = log.find("failed 0x"); at != std::string::npos; at = log.find("failed 0x", at + 1)) ++lines;
    // Six tests failed so far, but of the five unimplemented ids only 7 has a name. Its line and
    // the one for the EEPROM make two.
    EXPECT_EQ(lines, 2u);

    EXPECT_EQ(DaktPerformDiagnosticTest(node, nullptr, 0, dakt_test::kExternalLoopback, nullptr, nullptr, nullptr),
              0xC86B7015u);
    EXPECT_STREQ(VekGetStatusCodeDescription(0xC86B7015u), "Loopback failed");
}

TEST_F(AdapterListTest, ProgressCallbackRunsFromTheTimerAndTheDispatcherWaitsOnce) {
    ASSERT_EQ(DaktGenerateAdapterList(DAKT_LIST_SUPPORTED_DEVICES, 0, &list_), 0u);
    DAKT_ADAPTER_NODE* node = DaktGetAdapterNode(list_, 0);
    ASSERT_EQ(DaktInitializeAdapter(0, node), 0u);
    node->DaktFuncExternalLoopbackTest = SlowExternalLoopback;
    uint32_t record = 1;
    char text[16] = {};
    // Starts at 1 on purpose: SlowExternalLoopback fails unless it finds the flag at 0.
    DAKT_STOP stop = 1;  // the dispatcher clears it
    uint64_t before = machine_->clock.Now();
    EXPECT_EQ(DaktPerformDiagnosticTest(node, Progress, 0, dakt_test::kExternalLoopback, &stop, &record, text), 0u);
    // The simulated clock counts nanoseconds, hence the division by 1000000.
    uint64_t elapsed_ms = (machine_->clock.Now() - before) / 1000000;
    EXPECT_EQ(g_progress, 2);  // at 500 and 1000 ms of a 1200 ms test
    EXPECT_STREQ(text, "looped");
    // The test, the timer's stop (500 % 1000 + 11 ms) and one more interval.
    EXPECT_GE(elapsed_ms, 1200u + 511u + 500u);
    // The window is 2211 to 2231 ms. A second extra interval would end at 2711 ms at the earliest,
    // so the upper bound is what proves that the dispatcher waits only once.
    EXPECT_LT(elapsed_ms, 1200u + 511u + 500u + 20u);
    EXPECT_FALSE(machine_->clock.TimerArmed());
}

TEST(TxRxCallback, RegisteredOnceAndClearedOnUnregister) {
    // A zeroed node that was never opened is enough, as registering needs no adapter handle.
    DAKT_ADAPTER_NODE node = {};
    EXPECT_EQ(DaktRegisterTxRxCallback(&node, Progress, 0, nullptr), 1u);
    EXPECT_EQ(DaktRegisterTxRxCallback(&node, Progress, 100, &node), 0u);
    // The slot holds one callback. A second registration is refused even with identical arguments,
    // and with the same status that unregistering an empty slot gives.
    EXPECT_EQ(DaktRegisterTxRxCallback(&node, Progress, 100, &node), 0xC86B600Bu);
    EXPECT_EQ(DaktUnregisterTxRxCallback(&node), 0u);
    EXPECT_EQ(DaktUnregisterTxRxCallback(&node), 0xC86B600Bu);
    EXPECT_EQ(node.TxRxCallbackContext, nullptr);
}

namespace {

// Two virtual functions of the parent at bus 3, in the extended location form.
VEK_STATUS ScanVirtualFunctions(VEK_ADAPTER_HANDLE, VEK_DEVICE_LOCATION* locations, uint32_t* count) {
    // The scan is called in two steps: a null array asks only for the count, and a second call
    // fills at most as many entries as the caller says it has room for.
    if (locations == nullptr) {
        *count = 2;
        return VEK_SUCCESS;
    }
    for (uint32_t i = 0; i < 2 && i < *count; ++i) {
        VEK_DEVICE_LOCATION vf = {};
        vf.Bus = 4;
        vf.DeviceFunction = static_cast<uint8_t>(0x10 + i);
        const uint32_t tag = VEK_DEVICE_SIGNATURE;
        std::memcpy(&vf.Extended[0], &tag, sizeof(tag));
        // Must equal the bus on which VirtualFunctionListsComeFromTheParentAdapter places its
        // physical function.
        vf.Extended[4] = 9;  // the 10-gigabit PF the records are built from
        vf.Extended[8] = 3;  // module 3 builds them
        vf.Extended[VEK_LOCATION_KIND_BYTE - 4] = VEK_LOCATION_KIND_VIRTUAL_FUNCTION;
        locations[i] = vf;
    }
    return VEK_SUCCESS;
}

}  // namespace

TEST_F(AdapterListTest, VirtualFunctionListsComeFromTheParentAdapter) {
    family_->claim_virtual_functions = true;
    // The VFs' records come from a Q352 PF with virtual functions at bus 9.
    sim::PciAddress address;
    address.bus = 9;
    sim::PciFunction& pf = machine_->pci->Add(address);
    pf.SetIds(0x8086, 0x10FB, 0x8086, 0x000C, 0x01);
    pf.SetClass(0x020000);
    pf.SetBar(0, sim::BarKind::Memory32, 0xF0900000u, 0x20000);
    std::string error;
    ASSERT_TRUE(sim::AttachTengigabitModel(*machine_, pf, {{"sriov", "2"}}, &error)) << error;
    machine_->pci->Refresh(pf);
    ASSERT_EQ(DaktGenerateAdapterList(DAKT_LIST_SUPPORTED_DEVICES, 0, &list_), 0u);
    DAKT_ADAPTER_NODE* parent = DaktGetAdapterNode(list_, 0);
    ASSERT_EQ(DaktInitializeAdapter(0, parent), 0u);
    DAKT_ADAPTER_NODE* vfs = nullptr;
    // The family offers no scan: the list stays empty.
    EXPECT_EQ(DaktGenerateVfAdapterList(DaktGetAdapterHandle(parent), &vfs), 0xC86B7016u);
    EXPECT_EQ(vfs, nullptr);

    family_->fill = [](VEK_ADAPTER_STRUCTURE* adapter) {
        adapter->Functions.ScanForEnabledVirtualDevices = ScanVirtualFunctions;
    };
    // The hook was installed after the parent had been opened, so the parent must be initialised
    // again before its function table offers the scan.
    ASSERT_EQ(DaktInitializeAdapter(0, parent), 0u);
    ASSERT_EQ(DaktGenerateVfAdapterList(DaktGetAdapterHandle(parent), &vfs), 0u);
    ASSERT_EQ(DaktGetAdapterCount(vfs), 2u);
    EXPECT_TRUE(VekIsExtendedDeviceLocation(DaktGetAdapterLocation(DaktGetAdapterNode(vfs, 1))));
    // The physical function at bus 9 has id 0x10FB, so 0x10ED shows that the record describes the
    // virtual function and not the device it was built from.
    EXPECT_EQ(DaktGetAdapterNode(vfs, 0)->DeviceInformation.DeviceId, 0x10ED);
    // This list is separate from list_, and TearDown doesn't free it.
    DaktFreeAdapterList(&vfs);
    EXPECT_EQ(vfs, nullptr);
}

// The fixtures list a kernel-module machine's adapters from the machine
// itself rather than through the module's whole-bus scan: the list must be
// the one the scan gives, through every rule of the scan's walk.
TEST(FixtureAdapterList, MatchesTheKernelModuleScan) {
    ScopedMachine machine(
        "kw-module installed\n"
        "pci 0000:05:00.0 id=8086:10d3 subsystem=8086:a01f rev=02 class=020000\n"
        "pci 0000:03:00.2 id=8086:10d3 subsystem=8086:a01f rev=02 class=020000\n"
        "pci 0000:03:00.0 id=8086:10d3 subsystem=8086:a01f rev=02 class=020000\n"
        "pci 0000:03:1f.0 id=8086:10d3 subsystem=8086:a01f rev=02 class=020000\n"
        "pci 0000:06:00.1 id=8086:10d3 subsystem=8086:a01f rev=02 class=020000\n"
        "pci 0001:02:00.0 id=8086:10d3 subsystem=8086:a01f rev=02 class=020000\n"
        "pci 00fe:09:00.0 id=8086:10d3 subsystem=8086:a01f rev=02 class=020000\n"
        "pci 00ff:01:00.0 id=8086:10d3 subsystem=8086:a01f rev=02 class=020000\n"
        "pci 0000:00:1f.0 id=8086:2922 class=060100\n");
    ASSERT_EQ(VekInitializeOs(), 0u);
    // Without the kernel module in use the comparison below would say nothing about the module's
    // scan, so the test stops here.
    ASSERT_NE(Global_OsVariables.KernelDriverMode, 0);
    // Besides the address, the text holds three bytes of the extended location, so lists that
    // agree on addresses but differ in those bytes still compare as unequal.
    auto texts = [](DAKT_ADAPTER_NODE* list) {
        std::vector<std::string> result;
        for (uint32_t i = 0; i < DaktGetAdapterCount(list); ++i) {
            const VEK_DEVICE_LOCATION* at = DaktGetAdapterLocation(DaktGetAdapterNode(list, i));
            char text[48];
            std::snprintf(text, sizeof(text), "%d:%02x:%02x.%d %02x%02x%02x", at->Segment, at->Bus,
                          at->DeviceFunction & 0x1F, at->DeviceFunction >> 5, at->Extended[0], at->Extended[4],
                          at->Extended[11]);
            result.push_back(text);
        }
        return result;
    };
    for (DAKT_ADAPTER_LIST_TYPE type : {DAKT_LIST_ALL_DEVICES, DAKT_LIST_NETWORK_DEVICES}) {
        DAKT_ADAPTER_NODE* scanned = nullptr;
        DAKT_ADAPTER_NODE* listed = nullptr;
        ASSERT_EQ(DaktGenerateAdapterList(type, 0, &scanned), 0u);
        ASSERT_EQ(testing_support::ListDiagnosticsAdapters(type, &listed), 0u);
        std::vector<std::string> expected = texts(scanned);
        // The walk's rules are all in play: function 2 of a multi-function
        // device, a function without its function 0 (left out), segments
        // 1 and 254 (in) and 255 (beyond the scan).
        EXPECT_EQ(expected.size(), type == DAKT_LIST_ALL_DEVICES ? 7u : 6u);
        EXPECT_EQ(texts(listed), expected);
        DaktFreeAdapterList(&scanned);
        DaktFreeAdapterList(&listed);
    }
    // Called while the machine still exists, as it goes out of scope only after this.
    VekExitOs();
}

TEST_F(AdapterListTest, AddingByConfigurationSpaceKeepsTheImageItIsGivenOrReadsTheDevices) {
    // A given image is the node's, byte for byte, whatever the device holds.
    uint8_t image[256];
    // Multiplying by the odd number 7 gives all 256 byte values once each: 3, 10, 17 and so on,
    // with index 36 giving 255 and index 37 wrapping to 6. The first two bytes differ from the
    // device's 86 80, so an image read from the device would not compare equal.
    for (int i = 0; i < 256; ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
    // list_ is still null here, so the first addition also starts the list.
    DAKT_ADAPTER_NODE* added = DaktAddAdapterByConfigSpace(&list_, Location(0, 5, 0, 0), image, 1, 0x20000000u);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(DaktGetAdapterCount(list_), 1u);
    EXPECT_EQ(DaktGetAdapterNode(list_, 0), added);
    EXPECT_EQ(std::memcmp(added->ConfigSpace, image, sizeof(image)), 0);
    EXPECT_EQ(DaktGetAdapterLocation(added)->Bus, 5);
    EXPECT_NE(DaktGetAdapterHandle(added), nullptr);
    EXPECT_EQ(family_->last_init_flags, 0x20000000u);

    // Without one it reads the location's first 64 dwords; not opened when not asked.
    DAKT_ADAPTER_NODE* read = DaktAddAdapterByConfigSpace(&list_, Location(0, 3, 0, 1), nullptr, 0, 0);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(DaktGetAdapterCount(list_), 2u);
    // Added nodes go to the end unsorted: 03:00.1 stays behind 05:00.0, where a generated list
    // would put it first.
    EXPECT_EQ(DaktGetAdapterNode(list_, 1), read);
    EXPECT_EQ(DaktGetAdapterHandle(read), nullptr);
    const uint8_t* c = read->ConfigSpace;
    const uint8_t ids[4] = {0x86, 0x80, 0xD3, 0x10}, subsystem[4] = {0x86, 0x80, 0x1F, 0xA0};
    // The bar0 address 0xf0320000 in little-endian order. The low byte stays 0 because a 32-bit,
    // non-prefetchable memory BAR has no type bits set.
    const uint8_t bar0[4] = {0x00, 0x00, 0x32, 0xF0};
    EXPECT_EQ(std::memcmp(c, ids, 4), 0);
    EXPECT_EQ(std::memcmp(c + 0x2C, subsystem, 4), 0);
    EXPECT_EQ(std::memcmp(c + 0x10, bar0, 4), 0);
    EXPECT_EQ(c[0x08], 0x02);
    // Offset 0x0B is the base class, the leading 02 of class 020000, and offset 0x08 above it is
    // the revision.
    EXPECT_EQ(c[0x0B], 0x02);
    EXPECT_EQ(DaktGetAdapterLocation(read)->DeviceFunction, Location(0, 3, 0, 1).DeviceFunction);

    EXPECT_EQ(DaktAddAdapterByConfigSpace(nullptr, Location(0, 5, 0, 0), image, 0, 0), nullptr);
}
