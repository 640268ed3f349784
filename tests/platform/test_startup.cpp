// Start-up and exit of the platform layer over the simulated machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_kwmodule.h"
#include "test_support.h"
#include "vek_os.h"

using testing_support::ScopedMachine;

namespace {

// Checks how the platform layer starts, connects to its kernel module and shuts down, on a
// simulated machine whose description sets the user, the kernel and the module's state. Start
// returns the status together with the printed text, and the machine's command log and module
// request list show what was really done. Flag 0x100 allows falling back to driverless mode, 0x1
// asks for it outright, and 0x10000 accepts any module version. The connection lives in the
// Global_OsVariables global, so tests that call the module functions without a start-up first set
// its descriptor to -1.
struct Outcome {
    VEK_STATUS status;
    std::string output;
};

// The status is taken before the capture is read, so the output holds all that initialisation
// printed. Googletest allows one stdout capture at a time, and reading it ends it.
Outcome Start(uint32_t flags) {
    testing::internal::CaptureStdout();
    VEK_STATUS status = VekInitializeOsEx(flags);
    return {status, testing::internal::GetCapturedStdout()};
}

// Compares the whole command line, so arguments and spacing must match exactly.
bool Ran(sim::Machine& machine, const std::string& command) {
    for (const auto& line : machine.commands.log) {
        if (line == command) return true;
    }
    return false;
}

// Leaves out the shell probe and the lsmod query, which just look at the system, and keeps the
// rest in the order it ran.
std::vector<std::string> ModuleCommands(sim::Machine& machine) {
    std::vector<std::string> result;
    for (const auto& line : machine.commands.log) {
        if (line != "echo $0" && line != "lsmod | grep kwlinux") result.push_back(line);
    }
    return result;
}

}  // namespace

// The user check comes first, so neither a command nor a module request may have been issued by
// the time the status returns.
TEST(StartUp, NonRootIsRefusedBeforeAnyDeviceIsTouched) {
    ScopedMachine machine("uid 1000\n");
    Outcome outcome = Start(0x100);
    EXPECT_EQ(outcome.status, 0xC86A8009u);
    EXPECT_EQ(outcome.output, "Insufficient security to access the VEK APIs\n");
    EXPECT_TRUE(machine->commands.log.empty());
    EXPECT_TRUE(machine->module->requests.empty());
}

// The kernels each build refuses: the 32-bit x86 build runs on 32-bit kernels,
// the 64-bit one on x86_64 only.
#if defined(__i386__)
constexpr const char* kForeignKernels[] = {"x86_64", "ia64", "ppc64", "ppc"};
constexpr const char* kOwnKernels[] = {"i386", "i686"};
constexpr uint32_t kOwnOsType = 4;
#else
// A 32-bit i686 kernel is foreign to the 64-bit build, just as x86_64 is to the 32-bit one.
constexpr const char* kForeignKernels[] = {"ia64", "ppc64", "ppc", "aarch64", "i686"};
constexpr const char* kOwnKernels[] = {"x86_64"};
constexpr uint32_t kOwnOsType = 16;
#endif

// Asks the kernel check directly, without a start-up, because the type it reports is an output
// argument.
TEST(StartUp, OwnKernelsAreAcceptedWithTheBuildsOsType) {
    for (const char* own : kOwnKernels) {
        ScopedMachine machine(std::string("machine ") + own + "\n");
        uint32_t os_type = 0;
        EXPECT_TRUE(_VekOsSpecIsOsSupported(&os_type)) << own;
        EXPECT_EQ(os_type, kOwnOsType) << own;
    }
}

TEST(StartUp, ForeignKernelsAreRefused) {
    for (const char* foreign : kForeignKernels) {
        ScopedMachine machine(std::string("machine ") + foreign + "\n");
        // Fallback is allowed here, yet the start still fails: driverless mode is no way round an
        // unsupported kernel.
        Outcome outcome = Start(0x100);
        EXPECT_EQ(outcome.status, 0xC86A800Fu) << foreign;
        EXPECT_EQ(outcome.output, "Attempt to Load on Incorrect OS\n") << foreign;
    }
}

TEST(StartUp, LoadsConnectsAndUnloadsTheModule) {
    ScopedMachine machine("kw-module installed\n");
    Outcome outcome = Start(0x100);
    ASSERT_EQ(outcome.status, 0u);
    EXPECT_EQ(outcome.output, "");
    EXPECT_TRUE(Global_OsVariables.KernelDriverMode);
    EXPECT_TRUE(VekIsKwDriverConnected());
    // The one reference is this process's own connection.
    EXPECT_EQ(machine->module->reference_counter, 1);
    // The module's device can map, so it also serves as the memory device.
    EXPECT_EQ(Global_OsVariables.MemoryDeviceDescriptor, Global_OsVariables.KwDriverDescriptor);
    // Order matters: the module file is looked up, then loaded, and then the device node is made
    // with the major number 243 and access for the owner alone.
    EXPECT_EQ(ModuleCommands(*machine),
              (std::vector<std::string>{"ls /lib/modules/6.1.0-sim/kernel/drivers/net/kwlinux.ko",
                                        "insmod /lib/modules/6.1.0-sim/kernel/drivers/net/kwlinux.ko",
                                        "mknod /dev/vek c 243 0 -m 600"}));
    EXPECT_EQ(machine->vfs.Find("/dev/vek")->mode, 0600u);

    // Exit undoes the start: it drops the reference, unloads the module and removes the node.
    EXPECT_EQ(VekExitOs(), 0u);
    EXPECT_FALSE(machine->module->loaded);
    EXPECT_FALSE(machine->vfs.Exists("/dev/vek"));
    EXPECT_EQ(machine->module->reference_counter, 0);
    EXPECT_FALSE(VekIsKwDriverConnected());
}

// With flag 0x100 a missing module still gives success, but the message is printed so that the
// user learns of it.
TEST(StartUp, WithoutTheModuleFallsBackToDriverlessMode) {
    ScopedMachine machine("kw-module absent\n");
    Outcome outcome = Start(0x100);
    EXPECT_EQ(outcome.status, 0u);
    EXPECT_EQ(outcome.output, "Connection to KW driver failed - please reinstall it!\n");
    EXPECT_TRUE(_VekOsSpecIsDriverlessMode());
    EXPECT_FALSE(VekIsKwDriverConnected());
    EXPECT_GT(Global_OsVariables.MemoryDeviceDescriptor, 0);  // /dev/mem
    EXPECT_TRUE(machine->module->requests.empty());
    EXPECT_EQ(VekExitOs(), 0u);
    // Exit closes the memory device and marks the descriptor as unused with -1.
    EXPECT_EQ(Global_OsVariables.MemoryDeviceDescriptor, -1);
}

// The same machine as in the fallback case, but with flags 0: the message is the same and the
// status is now an error.
TEST(StartUp, WithoutFallbackTheModuleFailureIsTheResult) {
    ScopedMachine machine("kw-module absent\n");
    Outcome outcome = Start(0);
    EXPECT_EQ(outcome.status, 0xC86A8020u);
    EXPECT_EQ(outcome.output, "Connection to KW driver failed - please reinstall it!\n");
}

TEST(StartUp, FailingInsmodTriesModprobe) {
    ScopedMachine machine("kw-insmod fails\n");
    ASSERT_EQ(Start(0x100).status, 0u);
    EXPECT_TRUE(Ran(*machine, "modprobe kwlinux"));
    EXPECT_TRUE(VekIsKwDriverConnected());
    // Disconnects from the first machine before the second one is built, because the connection is
    // global state.
    VekExitOs();

    ScopedMachine broken("kw-insmod fails\nkw-modprobe fails\n");
    // Fallback is off, since with it the failure of both loaders would be hidden behind a
    // successful driverless start.
    EXPECT_EQ(Start(0).status, 0xC86A8017u);
}

// The module is present and loaded, so the empty logs prove that the flag, and not a missing
// module, kept it from being used.
TEST(StartUp, DriverlessFlagTouchesNoModule) {
    ScopedMachine machine("kw-module loaded\n");
    Outcome outcome = Start(0x1);
    EXPECT_EQ(outcome.status, 0u);
    EXPECT_EQ(outcome.output, "");
    EXPECT_TRUE(machine->commands.log.empty());
    EXPECT_TRUE(machine->module->requests.empty());
    EXPECT_TRUE(_VekOsSpecIsDriverlessMode());
}

TEST(StartUp, ModuleOfWrongVersionIsReplaced) {
    ScopedMachine machine("kw-module loaded\nkw-version 1.1.7\n");
    // The replacement that gets loaded is the installed, current one.
    machine->commands.AddHandler([&](const std::string& command, sim::CommandRunner::Result&) {
        // Matches commands that begin with insmod. The version changes at that moment, so the
        // first check sees 1.1.7 and the check after the reload sees 1.2.3.
        if (command.rfind("insmod ", 0) == 0) machine->module->version = "1.2.3";
        // False leaves the command unclaimed, so the simulator's own insmod still runs.
        return false;
    });
    ASSERT_EQ(Start(0).status, 0u);
    EXPECT_TRUE(Ran(*machine, "insmod /lib/modules/6.1.0-sim/kernel/drivers/net/kwlinux.ko"));
    EXPECT_TRUE(VekIsKwDriverConnected());
    char version[32] = {};
    EXPECT_EQ(VekGetDriverVersion(version), 0u);
    EXPECT_STREQ(version, "1.2.3");
}

TEST(StartUp, ModuleOfWrongVersionIsRefusedWhenStillWrong) {
    ScopedMachine machine("kw-module loaded\nkw-version 1.3\n");
    // Nothing changes the version on reload this time, so the second check finds 1.3 again and the
    // start gives up.
    EXPECT_EQ(Start(0).status, 0xC86A8021u);
    // Any version is accepted when the flags say so.
    ScopedMachine again("kw-module loaded\nkw-version 1.3\n");
    EXPECT_EQ(Start(0x10000).status, 0u);
    EXPECT_TRUE(VekIsKwDriverConnected());
}

// The status is the one used for a foreign kernel; the printed message is what tells the two
// apart.
TEST(StartUp, VirtualMachineIsRefused) {
    ScopedMachine machine("kw-domain 2\n");
    Outcome outcome = Start(0);
    EXPECT_EQ(outcome.status, 0xC86A800Fu);
    EXPECT_EQ(outcome.output, "Virtual machine detected - it is not supported.\n");
}

TEST(StartUp, IommuMakesRegistersGoThroughTheModule) {
    ScopedMachine machine("kw-iommu 1\n");
    ASSERT_EQ(Start(0).status, 0u);
    // With an IOMMU active, registers are not mapped into this process. The module's descriptor
    // therefore doesn't double as the memory device, as it does in an ordinary start.
    EXPECT_TRUE(Global_OsVariables.MappingToUserSpaceDisabled);
    EXPECT_NE(Global_OsVariables.MemoryDeviceDescriptor, Global_OsVariables.KwDriverDescriptor);
}

TEST(StartUp, MissingDeviceNodeIsRecreatedFromProcDevices) {
    ScopedMachine machine("kw-module loaded\n");
    // The module stays loaded and just its node is gone, so the node can be remade without loading
    // anything.
    machine->vfs.Remove("/dev/vek");
    EXPECT_EQ(_VekCreateKwDeviceNode(), 0u);
    EXPECT_TRUE(Ran(*machine, "mknod /dev/vek c 243 0 -m 600"));
    EXPECT_EQ(machine->vfs.Find("/dev/vek")->mode, 0600u);
    // With the node present nothing is run.
    machine->commands.log.clear();
    EXPECT_EQ(_VekCreateKwDeviceNode(), 0u);
    EXPECT_TRUE(machine->commands.log.empty());
}

// When the counter cannot be read the unload goes on, but the removal is
// never forced: the kernel refuses a module another process still holds,
// which a forced removal would take out under it.
TEST(KwModule, AnUnloadWithoutTheCounterLeavesAModuleInUse) {
    ScopedMachine machine("kw-module loaded\nkw-users 1\n");
    // Marks the connection as closed, so the unload has to open the device itself to read the
    // counter.
    Global_OsVariables.KwDriverDescriptor = -1;
    // Makes the next open of the node fail once with EACCES, which leaves the counter unreadable.
    machine->fail_next["Open:/dev/vek"] = EACCES;
    EXPECT_EQ(_VekUnloadKwDriver(), 0xC86A8018u);
    EXPECT_TRUE(machine->module->loaded);
    EXPECT_FALSE(machine->module->removed_while_in_use);
}

TEST(KwModule, UnloadIsRefusedWhileOthersUseIt) {
    ScopedMachine machine("kw-module loaded\nkw-users 1\n");
    Global_OsVariables.KwDriverDescriptor = -1;
    ASSERT_EQ(_VekConnectKwDriver(), 0u);
    // One reference belongs to the other user and one to the connection just made.
    EXPECT_EQ(machine->module->reference_counter, 2);
    EXPECT_EQ(_VekUnloadKwDriver(), 0xC86A8015u);
    EXPECT_TRUE(machine->module->loaded);
    EXPECT_TRUE(machine->vfs.Exists("/dev/vek"));
    // The refused unload has still given up this process's own reference. The other user's
    // remains, and the module and its node stay.
    EXPECT_EQ(machine->module->reference_counter, 1);
    EXPECT_FALSE(VekIsKwDriverConnected());

    // A reload says why the unload failed and loads what is there.
    VekSetDebugPrintMask(VEK_DEBUG_OS_SPECIFIC);
    // The reload must give the same status as a plain load, so the failed unload is visible only
    // in the debug text.
    EXPECT_EQ(_VekReloadKwDriver(), _VekLoadKwDriver());
    EXPECT_NE(testing_support::DebugLog(*machine).find("_VekReloadKwDriver: Cannot unload KW driver - 0xC86A8015\n"),
              std::string::npos)
        << testing_support::DebugLog(*machine);
    EXPECT_TRUE(machine->module->loaded);
}

// The version is compared as text that must begin with 1.2, not as numbers. So 1.20 is accepted
// along with 1.2.5, while 1.1.9 and 2.2 are not.
TEST(KwModule, VersionPrefixDecides) {
    struct Case {
        const char* version;
        bool correct;
    } cases[] = {{"1.2", true}, {"1.2.5", true}, {"1.20", true}, {"1.1.9", false}, {"2.2", false}};
    for (const auto& c : cases) {
        ScopedMachine machine(std::string("kw-module loaded\nkw-version ") + c.version + "\n");
        EXPECT_EQ(_VekIsKwDriverVersionCorrect(), c.correct ? TRUE : FALSE) << c.version;
    }
}

TEST(KwModule, RequestsWithoutConnectionAnswerTheirPresets) {
    ScopedMachine machine("kw-module loaded\n");
    Global_OsVariables.KwDriverDescriptor = -1;
    VEK_DEVICE_LOCATION location = {};
    uint32_t value = 0x1234;
    EXPECT_EQ(_VekKwReadConfigDword(&location, 0, &value), 0u);
    // The preset 0x1234 was overwritten: a read without a connection reports success and a value
    // of 0, so callers can't recognise the missing module from the status.
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(_VekKwInterruptRequest(1, 0x1000), 1u);
    // These requests answer with error codes instead, a different one for each.
    EXPECT_EQ(_VekKwReleasePciMemoryRegions(&location, 7), 0xC86A2015u);
    uint32_t domain = 0;
    EXPECT_EQ(_VekOsQueryVirtualization(&domain), 0xC86A2017u);
    EXPECT_EQ(_VekEnableKwDriverLogs(), 0xC86A8022u);
    EXPECT_TRUE(machine->module->requests.empty());
}

TEST(KwModule, RequestRecordsCarryTheirFields) {
    ScopedMachine machine("kw-module loaded\n");
    std::vector<uint8_t> seen;
    uint32_t seen_size = 0;
    // Stands in for the module on this one request: it keeps a copy of the 32 payload bytes, which
    // outlives the call, and writes 0 into the record's first dword, the result the caller gets
    // back.
    machine->module->SetHandler(0x802, 6, [&](sim::KwRequest& r) {
        seen.assign(r.payload, r.payload + 32);
        seen_size = r.payload_size;
        r.Set<uint32_t>(0, 0);
        return 0;
    });
    Global_OsVariables.KwDriverDescriptor = -1;
    ASSERT_EQ(_VekConnectKwDriver(), 0u);
    VEK_DEVICE_LOCATION location = {};
    location.Bus = 3;
    location.DeviceFunction = 0x21;
    location.Segment = 1;
    EXPECT_EQ(_VekKwWriteConfigDwordMasked(&location, 0x10, 0x3, 0xAABBCCDD), 0u);
    EXPECT_EQ(seen_size, 32u);
    ASSERT_EQ(seen.size(), 32u);
    // Fixes the record's byte layout: bus at 4, device and function at 5, segment at 7, register
    // offset at 20, mask at 24 and value at 28. The value is little-endian, so 0xAABBCCDD starts
    // with DD and ends with AA.
    EXPECT_EQ(seen[4], 3);
    EXPECT_EQ(seen[5], 0x21);
    EXPECT_EQ(seen[7], 1);
    EXPECT_EQ(seen[20], 0x10);
    EXPECT_EQ(seen[24], 0x3);
    EXPECT_EQ(seen[28], 0xDD);
    EXPECT_EQ(seen[31], 0xAA);

    EXPECT_EQ(_VekEnableKwDriverLogs(), 0u);
    EXPECT_TRUE(machine->module->log_enabled);
    EXPECT_EQ(_VekDisableKwDriverLogs(), 0u);
    EXPECT_FALSE(machine->module->log_enabled);
}

TEST(KwModule, IommuQueryFallsBackToTheKernelLog) {
    ScopedMachine machine("kw-module loaded\nkw-iommu 2\n");
    Global_OsVariables.KwDriverDescriptor = -1;
    ASSERT_EQ(_VekConnectKwDriver(), 0u);
    // The module's answer 2 settles nothing, so the kernel log decides, and it reports no IOMMU
    // yet.
    EXPECT_FALSE(_VekOsIsIommuEnabled());
    machine->module->dmesg_reports_iommu = true;
    EXPECT_TRUE(_VekOsIsIommuEnabled());
    machine->module->iommu_answer = 0;
    // The log still reports an IOMMU, but a definite 0 or 1 from the module takes precedence over
    // it.
    EXPECT_FALSE(_VekOsIsIommuEnabled());
    machine->module->iommu_answer = 1;
    EXPECT_TRUE(_VekOsIsIommuEnabled());
}

// The state byte remembers an open transaction. Type 1 opens it and type 0 leaves it open. Type 2
// gives 0x200 and closes it, but gives 0x300 when none is open. Types 3 and 10 are refused with
// -1.
TEST(KwModule, AccessTypeTranslationFollowsTheTransactionState) {
    uint8_t state = 0;
    EXPECT_EQ(_VekOsIoctlAccessTypeTranslation(1, &state), 0x100);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(_VekOsIoctlAccessTypeTranslation(0, &state), 0);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(_VekOsIoctlAccessTypeTranslation(3, &state), -1);
    EXPECT_EQ(_VekOsIoctlAccessTypeTranslation(2, &state), 0x200);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(_VekOsIoctlAccessTypeTranslation(2, &state), 0x300);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(_VekOsIoctlAccessTypeTranslation(4, &state), 0xA00);
    EXPECT_EQ(_VekOsIoctlAccessTypeTranslation(7, &state), 0xF00);
    EXPECT_EQ(_VekOsIoctlAccessTypeTranslation(10, &state), -1);
}

TEST(Utility, RunsCleanlyWithNoAdaptersInBothModes) {
    // The empty description covers the simulator's default machine in addition to the two modes.
    for (const char* description : {"kw-module installed\n", "kw-module absent\n", ""}) {
        auto result = testing_support::RunOstrel(description, {});
        EXPECT_EQ(result.exit_status, 0) << description;
        EXPECT_EQ(result.errors, "") << description;
    }
    // The module's failure is the first line, before the utility's banner.
    auto driverless = testing_support::RunOstrel("kw-module absent\n", {});
    // Searching backwards from position 0 can match only at the very start, so this checks a
    // prefix and leaves the version number after it open.
    EXPECT_EQ(driverless.output.rfind("Connection to KW driver failed - please reinstall it!\nOstrel v", 0), 0u);
}

TEST(Utility, BrokenMachineDescriptionIsReported) {
    auto result = testing_support::RunOstrel("frobnicate 1\n", {});
    // A bad keyword in the description has to be named in the error text, so that a typing mistake
    // isn't silently ignored.
    EXPECT_NE(result.errors.find("unknown keyword 'frobnicate'"), std::string::npos);
}
