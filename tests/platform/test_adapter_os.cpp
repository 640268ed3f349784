// The adapter's OS side in both modes, base-driver control and names, NVM
// requests through the base driver, and base-driver versions and features.
#include <gtest/gtest.h>

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bus_support.h"
#include "sim_kwmodule.h"
#include "sim_physical.h"
#include "test_support.h"

using namespace bus_support;
using testing_support::ScopedMachine;

namespace {

// 03:00.0 is held by its base driver "hrv" (interface eth2), which also holds
// its BARs; 04:00.0 has no driver.
constexpr const char* kMachine =
    "pci-driver hrv version=5.6.7-k\n"
    "pci 0000:03:00.0 id=8086:10d3 class=020000 irq=11 bar0=mem:0xfebc0000:128K bar3=mem:0xfebe0000:16K "
    "driver=hrv if=eth2 owned\n"
    "pci 0000:04:00.0 id=8086:1533 class=020000 bar0=mem:0xfe800000:1M\n";

// Location packs the device number into the low five bits of DeviceFunction and the function
// number into the top three, so 03:00.0 becomes Bus 3 with DeviceFunction 0. The same address is
// spelled as text wherever the simulator is asked.
const VEK_DEVICE_LOCATION kBound = Location(0, 3, 0, 0);
const VEK_DEVICE_LOCATION kFree = Location(0, 4, 0, 0);

// An adapter structure as the core would hand it over: signature, location, IDs, flags.
std::unique_ptr<VEK_ADAPTER_STRUCTURE> MakeAdapter(const VEK_DEVICE_LOCATION& location, uint16_t device_id,
                                                   uint32_t init_flags) {
    auto adapter = std::make_unique<VEK_ADAPTER_STRUCTURE>();
    // The signature is computed from the adapter's own pointer, so the structure must be allocated
    // first. An open of a structure whose signature was cleared returns 1 at once, as a later test
    // shows.
    adapter->Signature = VekGetAdapterHandleSignature(adapter.get());
    adapter->Location = location;
    adapter->DeviceId = device_id;
    adapter->InitFlags = init_flags;
    // An arbitrary but recognizable value: the first test expects to find it again in the
    // kernel-side context after _VekUpdateAdapterContextOs.
    adapter->MacType = 0x30002;
    return adapter;
}

// The returned pointer is borrowed from the adapter. A release or a failed open sets
// OsDeviceContext back to null, so fetch the context again after every open and don't use an old
// pointer after a release.
VEK_OS_DEVICE_CONTEXT* Context(VEK_ADAPTER_STRUCTURE& adapter) {
    return static_cast<VEK_OS_DEVICE_CONTEXT*>(adapter.OsDeviceContext);
}

// Asks the simulated machine and not the library, so a test can check what _VekIsBaseDriverBinded
// and the bind calls report against the device's real state.
bool Bound(sim::Machine& machine, const char* address) { return !Function(machine, address).driver.empty(); }

}  // namespace

// ---------------------------------------------------------------- kernel-module mode

TEST(AdapterOsSide, ExclusiveOpenStepsTheBaseDriverAsideAndReleaseBringsItBack) {
    ScopedMachine machine(std::string("kw-module installed\n") + kMachine);
    Start(Mode::KernelModule);
    sim::PciFunction& function = Function(*machine, "0000:03:00.0");
    auto adapter = MakeAdapter(kBound, 0x10D3, VEK_INIT_FLAG_EXCLUSIVE);
    VEK_DEVICE device;
    ASSERT_EQ(VekGetDeviceInformation(kBound, &device), 0u);

    // The device record has to be filled before the open, which takes it as input and fills it
    // again. The exclusive flag is what leads the open to mark the device and to step the base
    // driver aside.
    ASSERT_EQ(_VekInitializeAdapterOs(kBound, &device, adapter.get(), VEK_INIT_FLAG_EXCLUSIVE), 0u);
    VEK_OS_DEVICE_CONTEXT* context = Context(*adapter);
    ASSERT_NE(context, nullptr);
    EXPECT_STREQ(context->BaseDriverName, "hrv");
    EXPECT_STREQ(context->InterfaceName, "eth2");
    EXPECT_TRUE(adapter->InterfaceKnown);
    EXPECT_EQ(adapter->OsAccessMode, 0u);
    // In kernel-module mode the adapter holds no socket to the base driver, so the connection
    // stays at -1; the driverless tests expect a positive descriptor here.
    EXPECT_EQ(adapter->BaseDriverConnection, -1);
    EXPECT_TRUE(function.marked_in_use);
    EXPECT_EQ(context->InUseMark, 1u);
    // The driver was unbound through its unbind file, so the regions could be claimed.
    EXPECT_TRUE(function.driver.empty());
    EXPECT_EQ(machine->pci->drivers["hrv"].unbind_writes, 1u);
    EXPECT_TRUE(function.regions_requested);
    EXPECT_EQ(context->RegionsRequested, 1u);
    EXPECT_NE(context->KernelDeviceHandle, 0u);
    ASSERT_NE(context->KernelModeContext, nullptr);
    EXPECT_EQ(machine->physical->Buffers().size(), 1u);
    // Two resources are expected because the machine gives 03:00.0 a bar0 and a bar3. The unary
    // plus makes a temporary value, so EXPECT_EQ doesn't bind a reference to the field itself, and
    // a byte-sized field would print as a number.
    EXPECT_EQ(+device.ResourceCount, 2u);  // the record was filled again

    // The kernel-side context gets the register window, interrupt line and MAC type.
    adapter->RegisterSet = reinterpret_cast<volatile uint8_t*>(uintptr_t(0x7F001000));
    // This call copies the adapter's current values into the kernel-side buffer, so RegisterSet
    // must be set before it. The test only compares that address as a number and never reads
    // through it.
    ASSERT_EQ(_VekUpdateAdapterContextOs(adapter.get()), 0u);
    // The reference points into the simulator's list of buffers, which the release below empties,
    // so it must not be used after that.
    const sim::PhysicalSpace::DmaBuffer& buffer = machine->physical->Buffers()[0];
    VEK_KERNEL_MODE_CONTEXT seen;
    // This is a snapshot taken before the interrupt, so InterruptSeen stays 0 in it. The later
    // change has to be read through _VekOsSpecHasInterruptOccurred, which is why that function is
    // called both before and after the interrupt is raised.
    std::memcpy(&seen, buffer.host, sizeof(seen));
    EXPECT_EQ(+seen.RegisterSet, 0x7F001000u);
    EXPECT_EQ(+seen.InterruptLine, 11u);
    EXPECT_EQ(+seen.MacType, 0x30002u);
    EXPECT_EQ(+seen.InterruptSeen, 0);
    EXPECT_FALSE(_VekOsSpecHasInterruptOccurred(adapter.get()));
    // The handler has to be requested before RaiseInterrupt can succeed. Both calls name the
    // buffer by its kernel address, and that ties the interrupt to this adapter's context.
    ASSERT_EQ(_VekKwInterruptRequest(1, buffer.kernel_address), 0u);
    ASSERT_TRUE(machine->module->RaiseInterrupt(buffer.kernel_address));
    EXPECT_TRUE(_VekOsSpecHasInterruptOccurred(adapter.get()));

    // The release has to undo each step of the open: the context, the mark, the region claim and
    // the kernel-side buffer go, and the base driver is bound again with exactly one write to its
    // bind file.
    ASSERT_EQ(_VekReleaseAdapterOs(adapter.get()), 0u);
    EXPECT_EQ(adapter->OsDeviceContext, nullptr);
    EXPECT_FALSE(function.marked_in_use);
    EXPECT_FALSE(function.regions_requested);
    EXPECT_EQ(function.driver, "hrv");
    EXPECT_EQ(machine->pci->drivers["hrv"].bind_writes, 1u);
    EXPECT_TRUE(machine->physical->Buffers().empty());
    // No shell command was run for any of it.
    for (const std::string& command : machine->commands.log) {
        // Searching for "bind" also catches "unbind", so one check covers both directions.
        EXPECT_EQ(command.find("bind"), std::string::npos) << command;
        EXPECT_EQ(command.find("ifconfig"), std::string::npos) << command;
    }
}

TEST(AdapterOsSide, ADeviceInUseIsRefusedAndTheContextFreed) {
    ScopedMachine machine(std::string("kw-module installed\n") + kMachine +
                          "pci 0000:05:00.0 id=8086:1533 class=020000 bar0=mem:0xfe900000:1M in-use\n");
    Start(Mode::KernelModule);
    CaptureDebug(VEK_DEBUG_OS_SPECIFIC);
    const VEK_DEVICE_LOCATION location = Location(0, 5, 0, 0);
    auto adapter = MakeAdapter(location, 0x1533, VEK_INIT_FLAG_TRANSMIT_RECEIVE);
    VEK_DEVICE device;
    ASSERT_EQ(VekGetDeviceInformation(location, &device), 0u);
    // The in-use mark comes from the machine description, so this open meets a mark it did not
    // set. It must return 0xC86A201A and leave neither a context nor a kernel-side buffer behind.
    EXPECT_EQ(_VekInitializeAdapterOs(location, &device, adapter.get(), VEK_INIT_FLAG_TRANSMIT_RECEIVE), 0xC86A201Au);
    EXPECT_EQ(adapter->OsDeviceContext, nullptr);
    EXPECT_TRUE(Logged(*machine, "_VekInitializeAdapterOs: Adapter is already in use"));
    EXPECT_TRUE(machine->physical->Buffers().empty());
    EXPECT_TRUE(Function(*machine, "0000:05:00.0").marked_in_use);  // someone else's mark stays

    // Without an exclusive flag the mark is not consulted.
    EXPECT_EQ(_VekInitializeAdapterOs(location, &device, adapter.get(), 0x20000000), 0u);
    EXPECT_EQ(_VekReleaseAdapterOs(adapter.get()), 0u);
    // The open that just succeeded did not set the mark, so its release must not clear it either.
    // Otherwise a plain open and release would free the device under its real holder.
    EXPECT_TRUE(Function(*machine, "0000:05:00.0").marked_in_use);
}

// The library opens one function twice (a VF adapter opens its parent PF
// while the PF's own adapter is open): the module grants its own claim again
// and keeps the regions until the last grant is given back.
TEST(AdapterOsSide, TheModuleCountsItsOwnRegionClaims) {
    ScopedMachine machine(std::string("kw-module installed\n") + kMachine +
                          "pci 0000:05:00.0 id=8086:1533 class=020000 bar0=mem:0xfe900000:1M\n");
    Start(Mode::KernelModule);
    const VEK_DEVICE_LOCATION location = Location(0, 5, 0, 0);
    sim::PciFunction& function = Function(*machine, "0000:05:00.0");
    auto first = MakeAdapter(location, 0x1533, 0x20000000);
    auto second = MakeAdapter(location, 0x1533, 0);
    VEK_DEVICE device;
    ASSERT_EQ(VekGetDeviceInformation(location, &device), 0u);
    ASSERT_EQ(_VekInitializeAdapterOs(location, &device, first.get(), 0x20000000), 0u);
    ASSERT_EQ(_VekInitializeAdapterOs(location, &device, second.get(), 0), 0u);
    // The count follows the grants one by one: two opens make 2, the release of the second adapter
    // leaves the regions claimed, and the release of the first brings the count to 0 and drops the
    // claim.
    EXPECT_EQ(function.region_grants, 2u);
    ASSERT_EQ(_VekReleaseAdapterOs(second.get()), 0u);
    EXPECT_TRUE(function.regions_requested);
    ASSERT_EQ(_VekReleaseAdapterOs(first.get()), 0u);
    EXPECT_FALSE(function.regions_requested);
    EXPECT_EQ(function.region_grants, 0u);
}

TEST(AdapterOsSide, AFailedOpenUndoesWhatItDidInReverse) {
    ScopedMachine machine(std::string("kw-module installed\n") + kMachine);
    Start(Mode::KernelModule);
    sim::PciFunction& function = Function(*machine, "0000:03:00.0");
    // Only the flag is set by hand, with no grant made through the module, so the claim counts as
    // someone else's. A claim made by the module itself would be granted again, as the test above
    // shows.
    function.regions_requested = true;  // someone holds the regions: the claim fails
    auto adapter = MakeAdapter(kBound, 0x10D3, VEK_INIT_FLAG_EXCLUSIVE);
    VEK_DEVICE device;
    ASSERT_EQ(VekGetDeviceInformation(kBound, &device), 0u);
    // Clear the log after the device information has been read, so that it holds only requests
    // made by the open under test.
    machine->module->requests.clear();
    EXPECT_NE(_VekInitializeAdapterOs(kBound, &device, adapter.get(), VEK_INIT_FLAG_EXCLUSIVE), 0u);
    EXPECT_EQ(adapter->OsDeviceContext, nullptr);
    EXPECT_FALSE(function.marked_in_use);
    EXPECT_EQ(function.driver, "hrv");
    // One unbind and one bind show that the open got as far as stepping the driver aside before
    // the claim failed, and that the failure path then brought the driver back.
    EXPECT_EQ(machine->pci->drivers["hrv"].unbind_writes, 1u);
    EXPECT_EQ(machine->pci->drivers["hrv"].bind_writes, 1u);
    EXPECT_TRUE(machine->physical->Buffers().empty());
    // In order: mark, claim (refused), unmark, free the kernel-side context.
    using Request = std::pair<unsigned long, uint32_t>;
    std::vector<Request> device_requests;
    for (const Request& request : machine->module->requests) {
        // All 0x804 requests are kept, but of the 0x801 requests only codes 38 and 39, so that
        // other traffic of the open can't upset the comparison. The whole list is compared, which
        // means order and repeats count: {0x804, 2} has to appear twice.
        if (request.first == 0x804 || request == Request{0x801, 38} || request == Request{0x801, 39}) {
            device_requests.push_back(request);
        }
    }
    EXPECT_EQ(device_requests, (std::vector<Request>{{0x804, 1}, {0x801, 38}, {0x804, 2}, {0x804, 3}, {0x804, 2},
                                                     {0x801, 39}}));
}

TEST(AdapterOsSide, ReleasingAnAdapterOpenedWithoutTheExclusiveFlagLeavesTheBaseDriver) {
    ScopedMachine machine(std::string("kw-module installed\n") + kMachine);
    Start(Mode::KernelModule);
    auto adapter = MakeAdapter(kFree, 0x1533, 0x20000000);
    VEK_DEVICE device;
    ASSERT_EQ(VekGetDeviceInformation(kFree, &device), 0u);
    ASSERT_EQ(_VekInitializeAdapterOs(kFree, &device, adapter.get(), 0x20000000), 0u);
    EXPECT_FALSE(Function(*machine, "0000:04:00.0").marked_in_use);
    EXPECT_FALSE(adapter->InterfaceKnown);
    ASSERT_EQ(_VekReleaseAdapterOs(adapter.get()), 0u);
    EXPECT_EQ(machine->pci->drivers["hrv"].bind_writes + machine->pci->drivers["hrv"].unbind_writes, 0u);
    // The first release left OsDeviceContext null, so a second one finds nothing to free and
    // returns the same status as a null adapter. Cleanup code can therefore call release again and
    // only has to expect this error.
    EXPECT_EQ(_VekReleaseAdapterOs(adapter.get()), 0xC86A2001u);
    EXPECT_EQ(_VekReleaseAdapterOs(nullptr), 0xC86A2001u);

    // A structure without its signature, or no record, is refused at once.
    adapter->Signature = 0;
    EXPECT_EQ(_VekInitializeAdapterOs(kFree, &device, adapter.get(), 0), 1u);
    // The signature is restored so that the missing device record is the only reason left for the
    // next refusal.
    adapter->Signature = VekGetAdapterHandleSignature(adapter.get());
    EXPECT_EQ(_VekInitializeAdapterOs(kFree, nullptr, adapter.get(), 0), 1u);
    EXPECT_EQ(adapter->OsDeviceContext, nullptr);
}

TEST(AdapterOsSide, MemoryRegionsAreStoredInOrderWithoutGaps) {
    ScopedMachine machine(std::string("kw-module installed\n") + kMachine);
    Start(Mode::KernelModule);
    CaptureDebug(VEK_DEBUG_DIAGNOSTIC_FAILURES);
    // The base driver owns the BARs of this device, and while it does the claim is refused with
    // 0xC86A2014, as the next test shows. Unbinding it directly in the simulator clears the way
    // without using the library's own unbind.
    machine->pci->Unbind(Function(*machine, "0000:03:00.0"));
    VEK_OS_DEVICE_CONTEXT context = {};
    // Claimed, then asked again without claiming: the module reports the
    // same regions both times.
    VEK_DEVICE device = {};
    // Both functions have the same signature, so the braced list holds two function pointers. The
    // claiming one must run first, because the second pass checks that asking without a claim
    // gives the same answer while the regions are held.
    for (auto ask : {_VekOsRequestPciMemoryRegions, _VekOsGetPciMemoryRegions}) {
        device = {};
        // The preset count of 6 differs on purpose from the two regions the module reports. The
        // mismatch has to be logged, and the count has to be corrected to 2.
        device.ResourceCount = 6;
        ASSERT_EQ(ask(&context, kBound, &device), 0u);
        EXPECT_EQ(+device.ResourceCount, 2u);
        EXPECT_EQ(+device.Resources[0].AddressLow, 0xFEBC0000u);
        // The device has bar0 and bar3 but nothing between them. Storing without gaps puts bar3 at
        // index 1, so an index into Resources is not a BAR number.
        EXPECT_EQ(+device.Resources[1].AddressLow, 0xFEBE0000u);
        EXPECT_EQ(+device.Resources[1].Type, 2u);
    }
    EXPECT_TRUE(Logged(*machine, "The PCi BAR resource count and the system resource count do not match"));
    EXPECT_NE(+context.KernelDeviceHandle, 0u);
    EXPECT_EQ(_VekOsGetPciMemoryRegions(&context, kBound, nullptr), 1u);
    EXPECT_EQ(_VekOsRequestPciMemoryRegions(nullptr, kBound, &device), 1u);
    EXPECT_EQ(_VekOsRequestPciMemoryRegions(&context, kBound, nullptr), 1u);
    // Set explicitly, so that the 0 checked after the release comes from the release and not from
    // whatever the calls above left in the context.
    context.RegionsRequested = 1;
    EXPECT_EQ(_VekOsReleasePciMemoryRegions(&context, kBound), 0u);
    EXPECT_EQ(+context.RegionsRequested, 0u);
}

// The six resources of the answer are traced before its status, also when
// the module refuses the request (the base driver holds the BARs).
TEST(AdapterOsSide, TheRegionTraceShowsTheResourcesBeforeAnyStatus) {
    ScopedMachine machine(std::string("kw-module installed\n") + kMachine);
    Start(Mode::KernelModule);
    CaptureDebug(VEK_DEBUG_INITIALIZATION);
    VEK_OS_DEVICE_CONTEXT context = {};
    VEK_DEVICE device = {};
    // The base driver is deliberately left bound here, so the module refuses the claim. The trace
    // is still expected in full.
    EXPECT_EQ(_VekOsRequestPciMemoryRegions(&context, kBound, &device), 0xC86A2014u);
    std::vector<std::string> trace;
    for (const std::string& line : DebugLines(*machine)) {
        if (line.find("Ioresource") != std::string::npos || line.find("Status from the ioctl") != std::string::npos) {
            trace.push_back(line);
        }
    }
    // Six resource lines and one status line make seven. This is an ASSERT because the checks
    // below index trace directly. In them, rfind with position 0 matches only at the start of a
    // line.
    ASSERT_EQ(trace.size(), 7u);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(trace[i].rfind("The Ioresource returned ", 0), 0u) << trace[i];
    // The trace prints the status as a signed 32-bit number: 0xC86A2014 is 3362398228, and
    // subtracting 4294967296 gives -932569068.
    EXPECT_EQ(trace[6], "The Status from the ioctl returned  -932569068");
}

// ---------------------------------------------------------------- driverless mode

TEST(AdapterOsSide, DriverlessOpenHoldsASocketAndEnablesTheDevice) {
    ScopedMachine machine(std::string("kw-module absent\n") + kMachine);
    Start(Mode::Driverless);
    auto adapter = MakeAdapter(kFree, 0x1533, 0);
    VEK_DEVICE device;
    ASSERT_EQ(VekGetDeviceInformation(kFree, &device), 0u);
    ASSERT_EQ(_VekInitializeAdapterOs(kFree, &device, adapter.get(), 0), 0u);
    EXPECT_EQ(adapter->OsAccessMode, 1u);
    EXPECT_GT(adapter->BaseDriverConnection, 0);
    EXPECT_TRUE(Function(*machine, "0000:04:00.0").Enabled());
    // Driverless mode must do its work without the kernel module, so not a single request may have
    // reached it.
    EXPECT_TRUE(machine->module->requests.empty());
    ASSERT_EQ(_VekReleaseAdapterOs(adapter.get()), 0u);
    EXPECT_EQ(adapter->BaseDriverConnection, -1);

    // No socket: access mode 3, unless the flags ask for the base driver.
    machine->fail_next["Socket"] = EMFILE;
    ASSERT_EQ(_VekInitializeAdapterOs(kFree, &device, adapter.get(), 0), 0u);
    EXPECT_EQ(adapter->OsAccessMode, 3u);
    ASSERT_EQ(_VekReleaseAdapterOs(adapter.get()), 0u);
    // Each flag is tried alone, since either one is enough to turn a missing socket from a
    // fallback into the error 0xC86A2015. The failure is armed again in each pass because the open
    // before it has used it up.
    for (uint32_t flags : {0x8u, 0x800u}) {
        machine->fail_next["Socket"] = EMFILE;
        EXPECT_EQ(_VekInitializeAdapterOs(kFree, &device, adapter.get(), flags), 0xC86A2015u) << flags;
        EXPECT_EQ(adapter->OsDeviceContext, nullptr);
    }
}

TEST(AdapterOsSide, AFailedDriverlessOpenDisablesAndDisconnectsAgain) {
    ScopedMachine machine(std::string("kw-module absent\n") + kMachine);
    Start(Mode::Driverless);
    sim::PciFunction& function = Function(*machine, "0000:04:00.0");
    auto adapter = MakeAdapter(kFree, 0x1533, 0);
    VEK_DEVICE device;
    // The record is read before the failure is armed, so that a read of the configuration file
    // here can't use the failure up and the open is the call that meets it.
    ASSERT_EQ(VekGetDeviceInformation(kFree, &device), 0u);
    // The configuration read after enabling fails.
    machine->fail_next["Open:/sys/bus/pci/devices/0000:04:00.0/config"] = EIO;
    // The failure comes after the device was enabled and the socket opened, so this path has two
    // steps to undo. The checks below look at both, and at the context.
    EXPECT_EQ(_VekInitializeAdapterOs(kFree, &device, adapter.get(), 0), 0xC86A4002u);
    EXPECT_FALSE(function.Enabled());
    EXPECT_EQ(adapter->BaseDriverConnection, -1);
    EXPECT_EQ(adapter->OsDeviceContext, nullptr);
}

// ---------------------------------------------------------------- base-driver control

TEST(BaseDriver, BindAndUnbindWriteTheDriverFilesAndPoll) {
    ScopedMachine machine(std::string("kw-module absent\n") + kMachine);
    Start(Mode::Driverless);
    CaptureDebug(VEK_DEBUG_OS_SPECIFIC);
    sim::PciDriver& driver = machine->pci->drivers["hrv"];

    // Unbinding a driver that doesn't hold the device counts as success and writes nothing, and so
    // does binding one that already holds it. Callers may ask for the state they want without
    // checking first.
    EXPECT_EQ(_VekOsSpecUnbindBaseDriver(kFree, "hrv"), 0u);
    EXPECT_TRUE(Logged(*machine, "_VekOsSpecUnbindBaseDriver: Base driver 'hrv' is not binded with '0000:04:00.0' - "
                                 "there is no need to unbind it!"));
    EXPECT_EQ(driver.unbind_writes, 0u);
    EXPECT_EQ(_VekOsSpecBindBaseDriver(kBound, "hrv"), 0u);
    EXPECT_EQ(driver.bind_writes, 0u);

    EXPECT_EQ(_VekOsSpecUnbindBaseDriver(kBound, "hrv"), 0u);
    EXPECT_FALSE(Bound(*machine, "0000:03:00.0"));
    EXPECT_FALSE(_VekIsBaseDriverBinded(kBound, "hrv"));
    EXPECT_EQ(_VekOsSpecBindBaseDriver(kBound, "hrv"), 0u);
    EXPECT_TRUE(_VekIsBaseDriverBinded(kBound, "hrv"));
    EXPECT_EQ(driver.bind_writes, 1u);
    EXPECT_EQ(driver.unbind_writes, 1u);

    // A name that is null, empty or contains a path separator is refused with 1. The name becomes
    // part of a sysfs path, so "../hrv" would lead out of the driver's directory.
    EXPECT_EQ(_VekOsSpecBindBaseDriver(kBound, nullptr), 1u);
    EXPECT_EQ(_VekOsSpecUnbindBaseDriver(kBound, ""), 1u);
    EXPECT_EQ(_VekOsSpecBindBaseDriver(kBound, "../hrv"), 1u);
    EXPECT_FALSE(_VekIsBaseDriverBinded(kBound, nullptr));
}

TEST(BaseDriver, ABindIsPolledTwentyOneTimesHalfASecondApart) {
    struct Case {
        uint64_t delay_ms;
        VEK_STATUS status;
    };
    // Twenty-one polls have twenty gaps of 500 ms, so the last poll falls at 10000 ms. A bind that
    // takes effect after 9900 ms is seen by that poll; one that needs 10100 ms comes too late and
    // ends in 0xC86A8016.
    for (const Case& c : {Case{9900, 0u}, Case{10100, 0xC86A8016u}}) {
        ScopedMachine machine(std::string("kw-module absent\n") + kMachine);
        Start(Mode::Driverless);
        CaptureDebug(VEK_DEBUG_OS_SPECIFIC);
        machine->pci->Unbind(Function(*machine, "0000:03:00.0"));
        // The delay is in nanoseconds, so 9900 ms becomes 9900000000. Time is read from the
        // simulated clock, and the test doesn't really wait ten seconds.
        machine->pci->drivers["hrv"].bind_delay_ns = c.delay_ms * 1000000;
        uint64_t before = machine->clock.Now();
        EXPECT_EQ(_VekOsSpecBindBaseDriver(kBound, "hrv"), c.status) << c.delay_ms;
        uint64_t waited = machine->clock.Now() - before;
        // Both cases take the full ten seconds, the successful one because only its last poll
        // finds the driver. The upper limit of 10.1 s rules out a twenty-second poll.
        EXPECT_GE(waited, 10000000000ull) << c.delay_ms;
        EXPECT_LT(waited, 10100000000ull) << c.delay_ms;
        if (c.status != 0) {
            EXPECT_TRUE(Logged(*machine, "_VekOsSpecBindBaseDriver: Cannot bind base driver named 'hrv' for "
                                         "'0000:03:00.0' device - timeout"));
        }
    }
    // A driver that refuses the device: the failed write is traced, the polling still runs out.
    ScopedMachine machine(std::string("kw-module absent\n") + kMachine);
    Start(Mode::Driverless);
    CaptureDebug(VEK_DEBUG_OS_SPECIFIC);
    machine->pci->Unbind(Function(*machine, "0000:03:00.0"));
    machine->pci->drivers["hrv"].bind_fails = true;
    // The status is that of a timeout even though the write itself failed. The cause, errno 19
    // (ENODEV), shows up only in the trace.
    EXPECT_EQ(_VekOsSpecBindBaseDriver(kBound, "hrv"), 0xC86A8016u);
    EXPECT_TRUE(Logged(*machine, "_VekOsSpecBindBaseDriver: Cannot bind base driver named 'hrv' for '0000:03:00.0' "
                                 "device - errno = 19"));
}

TEST(BaseDriver, InterfacesGoUpAndDownThroughTheirFlags) {
    ScopedMachine machine(std::string("kw-module absent\n") + kMachine);
    Start(Mode::Driverless);
    CaptureDebug(VEK_DEBUG_OS_SPECIFIC);
    sim::PciFunction& function = Function(*machine, "0000:03:00.0");
    auto adapter = MakeAdapter(kBound, 0x10D3, 0);
    VEK_DEVICE device;
    ASSERT_EQ(VekGetDeviceInformation(kBound, &device), 0u);
    ASSERT_EQ(_VekInitializeAdapterOs(kBound, &device, adapter.get(), 0), 0u);
    EXPECT_FALSE(_VekIsBaseDriverStopped(adapter.get()));

    EXPECT_EQ(_VekOsSpecDownBaseDriver("eth2"), 0u);
    EXPECT_FALSE(function.interface_up);
    // Stopped means that the interface is not up, not that the driver is unbound: hrv still holds
    // the device here. Further down, a device with no interface counts as stopped too.
    EXPECT_TRUE(_VekIsBaseDriverStopped(adapter.get()));
    EXPECT_EQ(_VekOsSpecUpBaseDriver("eth2"), 0u);
    EXPECT_TRUE(function.interface_up);
    EXPECT_EQ(_VekOsSpecReloadBaseDriver("eth2"), 0u);
    EXPECT_TRUE(function.interface_up);

    // An interface that does not exist needs nothing.
    EXPECT_EQ(_VekOsSpecDownBaseDriver("eth9"), 0u);
    EXPECT_TRUE(Logged(*machine, "but errno is ENOENT - no such file or directory. Driver does not exist"));
    // The trace text must end without a line feed. TracesEndWithoutALineFeed checks the same for
    // the log file.
    EXPECT_FALSE(Logged(*machine, "Driver does not exist\n"));
    EXPECT_EQ(_VekOsSpecUpBaseDriver(nullptr), 1u);
    EXPECT_TRUE(machine->commands.log.empty() || machine->commands.log.back().find("ifconfig") == std::string::npos);

    // Stopping a bound driver unbinds it; starting binds it again.
    EXPECT_EQ(_VekStopBaseDriver(adapter.get()), 0u);
    EXPECT_FALSE(Bound(*machine, "0000:03:00.0"));
    EXPECT_TRUE(_VekIsBaseDriverStopped(adapter.get()));  // no interface at all
    EXPECT_EQ(_VekStartBaseDriver(adapter.get()), 0u);
    EXPECT_TRUE(Bound(*machine, "0000:03:00.0"));
    // After the release the adapter has no OS context, so stopping its driver fails with the same
    // status as a null adapter.
    ASSERT_EQ(_VekReleaseAdapterOs(adapter.get()), 0u);
    EXPECT_EQ(_VekStopBaseDriver(adapter.get()), 0xC86A2001u);
    EXPECT_EQ(_VekStopBaseDriver(nullptr), 0xC86A2001u);
}

TEST(BaseDriver, NamesOfTheDriverAndTheInterface) {
    ScopedMachine machine(std::string("kw-module absent\n") + kMachine +
                          "pci 0000:06:00.0 id=8086:10fb class=020000 driver=varn if=enp6s0\n");
    Start(Mode::Driverless);
    CaptureDebug(VEK_DEBUG_OS_SPECIFIC);
    char name[VEK_BASE_DRIVER_NAME_SIZE];
    ASSERT_EQ(_VekOsSpecFindBaseDriverName(kBound, name, sizeof(name)), 0u);
    EXPECT_STREQ(name, "hrv");
    // Three bytes hold "hr" and the terminator. A name that doesn't fit is cut but still
    // terminated, and the status tells the caller not to use it as the full name.
    EXPECT_EQ(_VekOsSpecFindBaseDriverName(kBound, name, 3), 0xC86A0002u);
    EXPECT_STREQ(name, "hr");
    EXPECT_EQ(_VekOsSpecFindBaseDriverName(kFree, name, sizeof(name)), 0xC86A2048u);
    EXPECT_EQ(_VekOsSpecFindBaseDriverName(kBound, nullptr, 8), 1u);
    EXPECT_TRUE(_VekIsBaseDriverAvailable(kBound));
    EXPECT_FALSE(_VekIsBaseDriverAvailable(kFree));

    // First the driver's view of the device in sysfs.
    char interface[VEK_INTERFACE_NAME_SIZE];
    ASSERT_EQ(_VekOsSpecFindInterfaceName(kBound, "hrv", interface), 0u);
    EXPECT_STREQ(interface, "eth2");
    EXPECT_TRUE(Logged(*machine, "Found interface name 'eth2' in the path "
                                 "'/sys/bus/pci/drivers/hrv/0000:03:00.0/net'"));

    // Then every interface is asked for its bus address.
    machine->syslog.clear();
    const VEK_DEVICE_LOCATION other = Location(0, 6, 0, 0);
    // The driver name passed is wrong on purpose: 06:00.0 belongs to varn, so the path below hrv
    // doesn't exist and the search has to fall back to the interface list.
    ASSERT_EQ(_VekOsSpecFindInterfaceName(other, "hrv", interface), 0u);
    EXPECT_STREQ(interface, "enp6s0");
    EXPECT_TRUE(Logged(*machine, "Cannot open interface path: '/sys/bus/pci/drivers/hrv/0000:06:00.0/net'"));
    EXPECT_FALSE(Logged(*machine, "Cannot find interface name via sysfs"));
    std::strcpy(interface, "stale");
    EXPECT_EQ(_VekOsSpecFindInterfaceNameFromSysFs(kFree, "hrv", interface), 0xC86A8023u);
    // The old content "stale" must be gone, so a caller that overlooks the status finds an empty
    // name and not a leftover one.
    EXPECT_STREQ(interface, "");
    EXPECT_TRUE(Logged(*machine, "Cannot get device location for interface 'lo' in path '/sys/class/net'"));

    // Last, the names eth0 to eth127 are tried.
    machine->vfs.Remove("/sys/class/net/eth2");
    machine->syslog.clear();
    // Two things force the last resort: varn has no entry for this device, and eth2 was removed
    // from /sys/class/net. The interface still answers on the socket, so trying the names in turn
    // finds it.
    ASSERT_EQ(_VekOsSpecFindInterfaceName(kBound, "varn", interface), 0u);
    EXPECT_STREQ(interface, "eth2");
    EXPECT_TRUE(Logged(*machine, "_VekOsSpecFindInterfaceName: Cannot find interface name via sysfs - Interface name "
                                 "not found"));

    std::vector<std::string> asked;
    // From here on the hook answers every socket request with an error, so no name can match and
    // the search has to run through its whole range. Install it only after the lookups above,
    // which need real answers.
    machine->socket_ioctl = [&](unsigned long request, void* argument) {
        if (request == SIOCETHTOOL) asked.push_back(static_cast<struct ifreq*>(argument)->ifr_name);
        return -ENODEV;
    };
    EXPECT_EQ(_VekOsSpecGuessInterfaceName(kFree, interface), 0xC86A2048u);
    EXPECT_STREQ(interface, "");
    // eth0 to eth127 are 128 names. The count together with the first and last name fixes the
    // range and shows that a failing name doesn't end the search early.
    ASSERT_EQ(asked.size(), 128u);
    EXPECT_EQ(asked.front(), "eth0");
    EXPECT_EQ(asked.back(), "eth127");
    EXPECT_EQ(_VekOsSpecGuessInterfaceName(kFree, nullptr), 0xC86A0008u);
}

// The base-driver traces carry no line end of their own: in the log file
// each runs straight into the next line's prefix.
TEST(BaseDriver, TracesEndWithoutALineFeed) {
    ScopedMachine machine(std::string("kw-module absent\n") + kMachine);
    Start(Mode::Driverless);
    VekSetDebugPrintMask(VEK_DEBUG_OS_SPECIFIC);  // to the log file, which keeps the line ends as printed
    char interface[VEK_INTERFACE_NAME_SIZE];
    EXPECT_EQ(_VekOsSpecBindBaseDriver(kBound, ""), 1u);
    // Nothing sits at 06:00.0 on this machine, so one call yields two of the expected traces: the
    // path that can't be opened and the interface 'lo' that has no device location.
    EXPECT_EQ(_VekOsSpecFindInterfaceNameFromSysFs(Location(0, 6, 0, 0), "hrv", interface), 0xC86A8023u);
    EXPECT_EQ(_VekOsSpecDownBaseDriver("eth9"), 0u);
    const std::string log = testing_support::DebugLog(*machine);
    for (const std::string text :
         {"_VekOsSpecBindBaseDriver: BaseDriverName is NULL or empty!",
          "Cannot open interface path: '/sys/bus/pci/drivers/hrv/0000:06:00.0/net'",
          "_VekOsSpecGetDeviceLocationFromInterfaceName: base driver ioctl error - errno ",
          "Cannot get device location for interface 'lo' in path '/sys/class/net' - error '0xc86a4002'",
          "no such file or directory. Driver does not exist"}) {
        const size_t at = log.find(text);
        ASSERT_NE(at, std::string::npos) << text << "\n" << log;
        // One of the texts ends in a blank because an errno value follows it. For that one the
        // digits are skipped to find the real end of the trace; the others end where the text
        // ends.
        const size_t end = text.back() == ' ' ? log.find_first_not_of("0123456789", at + text.size()) : at + text.size();
        EXPECT_NE(log.substr(end, 1), "\n") << text;
    }
}

TEST(BaseDriver, ConnectionNameReportsTheLengthItNeeds) {
    ScopedMachine machine(std::string("kw-module absent\n") + kMachine);
    Start(Mode::Driverless);
    char buffer[16];
    std::memset(buffer, 'x', sizeof(buffer));
    // The name "eth2" has four characters. With room for two, the buffer gets "e" and a
    // terminator, while length is set to 4, which is the name without its terminator.
    uint32_t length = 2;
    EXPECT_EQ(VekGetDeviceConnectionName(kBound, buffer, &length), 0xC86A0002u);
    EXPECT_EQ(length, 4u);
    EXPECT_STREQ(buffer, "e");
    length = 4;  // no room for the terminator
    // A null buffer with too small a length is a way to ask for the size. The reported length
    // leaves out the terminator, so a caller has to add one: 4 is still too small and 5 is the
    // least that fits.
    EXPECT_EQ(VekGetDeviceConnectionName(kBound, nullptr, &length), 0xC86A0002u);
    EXPECT_EQ(length, 4u);
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(VekGetDeviceConnectionName(kBound, buffer, &length), 0xC86A0002u) << "\"eth\" is not the name";
    EXPECT_EQ(length, 4u);
    length = 10;
    EXPECT_EQ(VekGetDeviceConnectionName(kBound, buffer, &length), 0u);
    EXPECT_STREQ(buffer, "eth2");
    // After a successful call a null buffer is an invalid parameter. It was accepted above only
    // because the length was too small for anything to be written.
    EXPECT_EQ(VekGetDeviceConnectionName(kBound, nullptr, &length), 1u);
    EXPECT_EQ(VekGetDeviceConnectionName(kBound, buffer, nullptr), 1u);
    EXPECT_EQ(VekGetDeviceConnectionName(kFree, buffer, &length), 0xC86A2048u);
}

// ---------------------------------------------------------------- NVM through the base driver

namespace {

struct SeenRequest {
    uint32_t command, magic, offset, length;
    std::vector<uint8_t> data;
};

// Fixture with a driverless adapter opened on 03:00.0 and a hook in front of the simulated NVM.
// Tests call the library, then read in seen_ what reached the driver, or set answer_ to make the
// driver fail.
class BaseDriverNvm : public testing::Test {
protected:
    void SetUp() override {
        Start(Mode::Driverless);
        CaptureDebug(VEK_DEBUG_FLASH_ACCESS);
        function_ = &Function(*machine_, "0000:03:00.0");
        // Module 0 starts as 4096 zero bytes with 0x34 and 0x12 at offsets 10 and 11. Read low
        // byte first, that is 0x1234 in word 5.
        function_->nvm[0] = std::vector<uint8_t>(4096, 0);
        function_->nvm[0][10] = 0x34;
        function_->nvm[0][11] = 0x12;
        function_->nvm_service = [this](sim::NvmRequest& request) {
            // Recorded before the answer is chosen, so requests that are made to fail are in seen_
            // as well. The data is copied because the request holds only a pointer to it.
            seen_.push_back({request.command, request.magic, request.offset, request.length,
                             std::vector<uint8_t>(request.data, request.data + request.length)});
            if (answer_ != 0) return answer_;
            function_->nvm_service = nullptr;
            int result = function_->ServeNvm(request);
            function_->nvm_service = saved_service_;
            return result;
        };
        saved_service_ = function_->nvm_service;
        adapter_ = MakeAdapter(kBound, 0x10D3, 0);
        ASSERT_EQ(VekGetDeviceInformation(kBound, &device_), 0u);
        ASSERT_EQ(_VekInitializeAdapterOs(kBound, &device_, adapter_.get(), 0), 0u);
        // The NVM calls go through the adapter's socket. If the open had fallen back to another
        // access mode, the tests would fail for the wrong reason, so the setup stops here.
        ASSERT_EQ(adapter_->OsAccessMode, 1u);
    }
    // The status is not checked: when the setup stops early there may be no adapter or no context,
    // and release answers both with an error code.
    void TearDown() override { _VekReleaseAdapterOs(adapter_.get()); }

    // Declared first, so the machine exists before the other members and is destroyed after them.
    // function_ points into it.
    ScopedMachine machine_{std::string("kw-module absent\n") + kMachine};
    sim::PciFunction* function_ = nullptr;
    std::function<int(sim::NvmRequest&)> saved_service_;
    std::vector<SeenRequest> seen_;
    // 0 lets the simulated driver serve the request; a negative errno value is returned to the
    // library in its place.
    int answer_ = 0;
    std::unique_ptr<VEK_ADAPTER_STRUCTURE> adapter_;
    VEK_DEVICE device_;
};

}  // namespace

TEST_F(BaseDriverNvm, EepromRequestsCarryTheMagicOfDeviceTransactionAndModule) {
    uint16_t word = 0;
    // The 16-bit calls count in words and the driver in bytes, so word 5 is sent as offset 10 with
    // length 2.
    ASSERT_EQ(_VekBaseDriverReadEeprom16(adapter_.get(), 5, &word), 0u);
    EXPECT_EQ(word, 0x1234);
    const uint16_t value = 0xBEEF;
    // The second argument gives the place in the write transaction: 1 opens it, 0 continues it and
    // 2 closes it. The three writes have to come in this order, because the magic that is sent
    // depends on the state the previous one left.
    ASSERT_EQ(_VekBaseDriverWriteEeprom16(adapter_.get(), 1, 7, &value), 0u);
    EXPECT_EQ(function_->nvm[0][14], 0xEF);
    EXPECT_EQ(function_->nvm[0][15], 0xBE);
    ASSERT_EQ(_VekBaseDriverWriteEeprom16(adapter_.get(), 0, 8, &value), 0u);
    ASSERT_EQ(_VekBaseDriverWriteEeprom16(adapter_.get(), 2, 9, nullptr), 0u);
    ASSERT_EQ(_VekBaseDriverEraseNvm(adapter_.get(), 3, 64), 0u);
    uint8_t command[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(_VekBaseDriverExecuteAqCommand(adapter_.get(), 0x0701, command, sizeof(command)), 0u);
    uint8_t descriptor[4];
    ASSERT_EQ(_VekBaseDriverGetDescriptor(adapter_.get(), 0x0702, descriptor, sizeof(descriptor)), 0u);
    ASSERT_EQ(_VekBaseDriverGetDescriptor(adapter_.get(), 0, descriptor, sizeof(descriptor)), 0u);
    uint8_t block[6];
    // Unlike the word calls, the buffer read takes a byte offset, so 10 is sent as 10 and not
    // doubled.
    ASSERT_EQ(_VekBaseDriverReadNvmBuffer(adapter_.get(), 0, 10, block, sizeof(block)), 0u);
    EXPECT_EQ(block[0], 0x34);

    // The magic has the device ID in its upper 16 bits, the transaction type from bit 8 up and the
    // module in the low bits. The erase of module 3 is thus 0x10D30000 | 0x400 | 3 = 0x10D30403.
    const uint32_t id = 0x10D3u << 16;
    struct Expected {
        uint32_t command, magic, offset, length;
    };
    const std::vector<Expected> expected = {
        {11, id | 0x300, 10, 2},            // read: single-read transaction
        {12, id | 0x100, 14, 2},            // first part of a write transaction
        {12, id | 0x000, 16, 2},            // inside it
        {12, id | 0x200, 18, 1},            // last part, no data
        {12, id | 0x400 | 3, 0, 64},        // erase of module 3
        {12, id | 0xF00, 0x0701, 8},        // admin command
        {11, id | 0xE00, 0x0702, 4},        // admin result of a command
        {11, id | 0xF00, 0, 4},             // admin read with code 0
        {11, id | 0x300, 10, 6},
    };
    ASSERT_EQ(seen_.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(seen_[i].command, expected[i].command) << i;
        EXPECT_EQ(seen_[i].magic, expected[i].magic) << i;
        EXPECT_EQ(seen_[i].offset, expected[i].offset) << i;
        EXPECT_EQ(seen_[i].length, expected[i].length) << i;
    }
    EXPECT_EQ(seen_[5].data, std::vector<uint8_t>(command, command + 8));
    EXPECT_EQ(seen_[4].data, std::vector<uint8_t>(64, 0));  // an erase sends no data
}

TEST_F(BaseDriverNvm, FailuresAreTranslatedAndAFailedFirstPartResetsTheTransaction) {
    answer_ = -EBUSY;
    const uint16_t value = 1;
    EXPECT_EQ(_VekBaseDriverWriteEeprom16(adapter_.get(), 1, 7, &value), 0xC86A2045u);
    // Error 16 is EBUSY, and offset 0xE is word 7 times two. The config value is the magic of a
    // first part, 0x10D3 in the upper half and 0x100 below.
    EXPECT_TRUE(Logged(*machine_, "Error 16: Can not write to NVM via Base Driver, config 0x10d30100 module 0, offset "
                                  "0xE, data length 2."));
    answer_ = 0;
    // The write state went back to idle: a middle part now opens a transaction.
    ASSERT_EQ(_VekBaseDriverWriteEeprom16(adapter_.get(), 0, 8, &value), 0u);
    // The same call carried 0x000 in the test above, where a transaction was open. Here the failed
    // first part left none open, so the library sends 0x100 on its own.
    EXPECT_EQ(seen_.back().magic, (0x10D3u << 16) | 0x100);
    // Inside a transaction a single read of the write side is refused.
    EXPECT_EQ(_VekBaseDriverWriteNvm(adapter_.get(), 3, 0, 0, 0, &value, 2), 1u);
    EXPECT_TRUE(Logged(*machine_, "Error: Wrong IOCTL transaction type for current state."));

    answer_ = -EIO;
    uint16_t word = 0;
    EXPECT_EQ(_VekBaseDriverReadEeprom16(adapter_.get(), 1, &word), 0xC86A4009u);
    answer_ = -EFAULT;
    EXPECT_EQ(_VekBaseDriverReadEeprom16(adapter_.get(), 1, &word), 0xC86A2052u);

    // Without a descriptor the call must fail before it reaches the driver, which the unchanged
    // size of seen_ proves.
    adapter_->BaseDriverConnection = -1;
    size_t before = seen_.size();
    EXPECT_EQ(_VekBaseDriverReadEeprom16(adapter_.get(), 1, &word), 0xC86A2016u);
    EXPECT_TRUE(Logged(*machine_, "Error: Invalid driver file descriptor."));
    EXPECT_EQ(seen_.size(), before);
}

// ---------------------------------------------------------------- versions and features

TEST(BaseDriverVersions, ByIdThroughTheModuleInformationTool) {
    ScopedMachine machine(std::string("kw-module absent\n") + kMachine);
    Start(Mode::Driverless);
    char version[32];
    ASSERT_EQ(VekGetBaseDriverVersionById(0, version, sizeof(version)), 0u);
    EXPECT_STREQ(version, "5.6.7-k");
    EXPECT_EQ(machine->commands.log.back(), "modinfo hrv 2>/dev/null | grep \"\\<version\\>\"");
    // Four bytes hold "5.6" and the terminator. As with the driver name, a short buffer gets a cut
    // but terminated text along with the error.
    EXPECT_EQ(VekGetBaseDriverVersionById(0, version, 4), 0xC86A0002u);
    EXPECT_STREQ(version, "5.6");
    EXPECT_EQ(VekGetBaseDriverVersionById(2, version, sizeof(version)), 0xC86A2050u);  // not on this machine
    // IDs 4 and 9 are refused as parameters with 1, while 2 and 6 are accepted and end in
    // 0xC86A2050 because no version is found.
    EXPECT_EQ(VekGetBaseDriverVersionById(4, version, sizeof(version)), 1u);
    EXPECT_EQ(VekGetBaseDriverVersionById(6, version, sizeof(version)), 0xC86A2050u);
    EXPECT_EQ(VekGetBaseDriverVersionById(9, version, sizeof(version)), 1u);

    // Only a plain module name reaches the shell.
    size_t commands = machine->commands.log.size();
    // The name is put into a shell command line, where "; reboot" would start a second command. It
    // has to be refused before anything runs, so the command count must not change for any of
    // these calls.
    EXPECT_EQ(_VekOsSpecGetBaseDriverVersionViaCommand("hrv; reboot", version, sizeof(version)), 1u);
    EXPECT_EQ(_VekOsSpecGetBaseDriverVersionViaCommand("", version, sizeof(version)), 1u);
    EXPECT_EQ(_VekOsSpecGetBaseDriverVersionViaCommand("hrv", version, 0), 1u);
    EXPECT_EQ(_VekOsSpecGetBaseDriverVersionViaCommand("hrv", nullptr, 8), 1u);
    EXPECT_EQ(machine->commands.log.size(), commands);
}

TEST(BaseDriverVersions, ByLocationAndByAdapterThroughTheDriverInformation) {
    ScopedMachine machine(std::string("kw-module absent\n") + kMachine);
    Start(Mode::Driverless);
    char version[32];
    ASSERT_EQ(VekGetBaseDriverVersionByLocation(kBound, version, sizeof(version)), 0u);
    EXPECT_STREQ(version, "5.6.7-k");
    EXPECT_EQ(VekGetBaseDriverVersionByLocation(kBound, version, 5), 0xC86A0002u);
    EXPECT_STREQ(version, "5.6.");
    EXPECT_EQ(VekGetBaseDriverVersionByLocation(kFree, version, sizeof(version)), 0xC86A2048u);

    auto adapter = MakeAdapter(kBound, 0x10D3, 0);
    VEK_DEVICE device;
    ASSERT_EQ(VekGetDeviceInformation(kBound, &device), 0u);
    ASSERT_EQ(_VekInitializeAdapterOs(kBound, &device, adapter.get(), 0), 0u);
    ASSERT_EQ(VekGetBaseDriverVersion(adapter.get(), version, sizeof(version)), 0u);
    EXPECT_STREQ(version, "5.6.7-k");
    EXPECT_EQ(VekGetBaseDriverVersion(adapter.get(), nullptr, 8), 1u);
    machine->pci->Unbind(Function(*machine, "0000:03:00.0"));
    // Unbinding took the interface away while the adapter stayed open. The request then fails with
    // 0xC86A4002, whereas asking by location for a device without an interface gives 0xC86A2048.
    EXPECT_EQ(VekGetBaseDriverVersion(adapter.get(), version, sizeof(version)), 0xC86A4002u);
    _VekReleaseAdapterOs(adapter.get());
}

TEST(BaseDriverVersions, FeaturesAreProbedBeforeTheyAreRead) {
    ScopedMachine machine(std::string("kw-module absent\n") + kMachine);
    Start(Mode::Driverless);
    sim::PciFunction& function = Function(*machine, "0000:03:00.0");
    uint8_t features[16] = {};
    // The feature block is 16 bytes, and a buffer of 15 is refused with 1 instead of being filled
    // in part.
    EXPECT_EQ(VekGetBaseDriverFeaturesByLocation(kBound, features, 15), 1u);
    // A driver that reads the probe as plain NVM does not know the request.
    EXPECT_EQ(VekGetBaseDriverFeaturesByLocation(kBound, features, sizeof(features)), 0xC86A205Bu);

    // Filled only now, since the call above needs a driver that doesn't know the request. The
    // values run from 0xA0 to 0xAF, so the first and last byte show that the block arrives whole
    // and in order.
    for (uint8_t i = 0; i < 16; ++i) function.features.push_back(static_cast<uint8_t>(0xA0 + i));
    uint64_t before = machine->clock.Now();
    ASSERT_EQ(VekGetBaseDriverFeaturesByLocation(kBound, features, sizeof(features)), 0u);
    EXPECT_EQ(features[0], 0xA0);
    EXPECT_EQ(features[15], 0xAF);
    // At least 100 ms of simulated time must pass, even when the driver answers at once.
    EXPECT_GE(machine->clock.Now() - before, 100000000ull);

    // A driver that stays busy is given up on after three minutes.
    bool probed = false;
    function.nvm_service = [&](sim::NvmRequest& request) {
        // The first request gets the answer of a driver that knows the features, so the library
        // goes on to read them. From then on the driver is busy, which puts the wait under test
        // and not the probe.
        if (!probed) {
            probed = true;
            return request.length < 16 ? -ENOMEM : 0;
        }
        return -EBUSY;
    };
    before = machine->clock.Now();
    EXPECT_EQ(VekGetBaseDriverFeaturesByLocation(kBound, features, sizeof(features)), 0xC86A2045u);
    // Three minutes are 180000000000 ns. The upper limit allows one more second, so the library
    // must neither give up early nor keep trying for long after that.
    EXPECT_GE(machine->clock.Now() - before, 180000000000ull);
    EXPECT_LT(machine->clock.Now() - before, 181000000000ull);

    EXPECT_EQ(VekGetBaseDriverFeaturesByLocation(kFree, features, sizeof(features)), 0xC86A2048u);
}
