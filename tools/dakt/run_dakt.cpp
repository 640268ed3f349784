// run-dakt: runs one diagnostics test on an adapter of a simulated machine and
// shows the test's debug lines, or lists the machine's diagnostics nodes. A
// test program: not part of ostrel and never installed.
//
//   run-dakt test NIC ID [--flags X] [--counts A,B,C]
//   run-dakt list [--flags X]
//   run-dakt cable NIC [--flags X]
//   run-dakt call NIC NAME [--flags X]
//
// NIC is the row of the adapter table ostrel prints (from 1), ID the test id;
// the adapter is initialised with the init flags X (0xF0000000 by default:
// rings, NVM, flash and sole use, so a test finds whatever it reads, such
// as the 40-gigabit firmware version its loopback modes need, which that
// family reads from a flash module).
// The test's lines of the diagnostic-test and failure categories are printed,
// then "status 0x%08X <text>"; the exit status is 0 only when the test
// answered 0. --counts gives the external loopback test its packet counts
// at 10, 100 and 1000 Mb/s (the test's message, when it leaves one, is
// printed before the status). Ctrl-C sets the test's stop flag, so a test that runs until it
// is stopped ends with its status (a second Ctrl-C ends the program).
// `list` initialises every node in turn and prints its row, location, IDs,
// MAC code, initialisation status, default loopback mode, the function in
// each filled test slot and the tests the family supports. A NIC out of
// range, an unknown command or a malformed value prints the usage line and
// exits with 2 before anything is opened. `cable` runs the adapter's cable
// test and prints the quality code and the eleven words of the cable record
// by name before the status line. A test's message (the TDR verdict) is
// printed after its lines. `call` runs a library entry that no test id
// reaches, named as in its table below, and prints its status as `test` does.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dakt.h"
#include "dakt_fesk.h"
#include "dakt_forty.h"
#include "dakt_hwtest.h"
#include "sim_machine.h"
#include "vek_device.h"
#include "vek_os.h"

namespace {

constexpr uint32_t kDefaultInitFlags = 0xF0000000u;
// The diagnostic-test lines and the failures (0x100000 and 0x900000).
constexpr uint32_t kShownLines = 0x900000u;
constexpr const char* kDebugLog = "/var/log/kwlinux.log";
// The capacity DaktIsTestSupported asks the families with.
constexpr uint32_t kSupportedCapacity = 67;
// A test's message buffer: the TDR verdicts fill at most 80 bytes.
constexpr size_t kMessageBytes = 80;
constexpr uint32_t kTdrTest = 13;

int Usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s test NIC ID [--flags X] [--counts A,B,C] | list [--flags X] | cable NIC [--flags X] | "
                 "call NIC NAME [--flags X]\n",
                 program);
    return 2;
}

// The stop flag of the running test: Ctrl-C sets it.
DAKT_STOP g_stop = 0;

void StopTest(int) { g_stop = 1; }

// Ctrl-C stops the test rather than the program, once.
void CatchInterrupt(bool on) {
    struct sigaction action = {};
    action.sa_handler = on ? StopTest : SIG_DFL;
    action.sa_flags = on ? SA_RESETHAND : 0;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

bool ParseNumber(const char* text, uint32_t* value) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    unsigned long long parsed = std::strtoull(text, &end, 0);
    if (*end != '\0' || parsed > 0xFFFFFFFFull || text[0] == '-') return false;
    *value = static_cast<uint32_t>(parsed);
    return true;
}

// The machine named by VEK_SIM_MACHINE (the built-in one by default), with a
// state directory of its own (the machine's usual one with ".dakt" added): a
// test that writes the NVM never changes what ostrel shows on the same machine.
sim::Machine* SelectMachine(const char* program) {
    const char* description = std::getenv("VEK_SIM_MACHINE");
    if (description == nullptr || description[0] == '\0') description = "default";
    static sim::Machine machine;
    std::string error;
    if (machine.LoadDescriptionFile(description, &error)) {
        machine.state_directory += ".dakt";
        if (machine.OpenState(true, &error)) {
            machine.Install();
            return &machine;
        }
    }
    std::fprintf(stderr, "%s: simulated machine: %s\n", program, error.c_str());
    return nullptr;
}

// Prints the log's lines without the category and counter the debug print
// puts in front of each ("00100000:00012: ").
void PrintLines(const std::string& log) {
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size() - 1;
        std::string line = log.substr(start, end + 1 - start);
        size_t colon = line.find(':');
        size_t second = colon == 8 ? line.find(": ", colon + 1) : std::string::npos;
        std::fputs(second != std::string::npos ? line.c_str() + second + 2 : line.c_str(), stdout);
        start = end + 1;
    }
}

// One node of the list: its row, where and what it is, and what its
// family's matcher and slot functions made of it.
void PrintNode(uint32_t row, DAKT_ADAPTER_NODE* node, uint32_t init_flags) {
    const VEK_DEVICE_LOCATION& location = *DaktGetAdapterLocation(node);
    const VEK_DEVICE& device = node->DeviceInformation;
    const VEK_STATUS status = DaktInitializeAdapter(init_flags, node);
    const char* text = VekGetStatusCodeDescription(status);
    // The gigabit codes in decimal as the family numbers them; the other
    // families' codes carry their module in the upper half.
    const uint32_t mac = status == VEK_SUCCESS ? VekGetMacType(DaktGetAdapterHandle(node)) : 0u;
    std::printf(mac <= 0xFFFF ? "NIC %u %04x:%02x:%02x.%x %04X:%04X %04X:%04X MAC %u status 0x%08X %s\n"
                              : "NIC %u %04x:%02x:%02x.%x %04X:%04X %04X:%04X MAC 0x%X status 0x%08X %s\n",
                row, location.Segment, location.Bus, location.DeviceFunction & 0x1F, location.DeviceFunction >> 5,
                device.VendorId, device.DeviceId, device.SubsystemVendorId, device.SubsystemId, mac, status,
                text != nullptr ? text : "");
    if (status != VEK_SUCCESS) return;
    std::printf("  LoopbackMode %u\n", node->DefaultLoopbackMode);
    for (uint32_t slot = 3; slot < 3 + DAKT_TEST_SLOT_COUNT; ++slot) {
        if (!DaktIsSlotFilled(node, slot)) continue;
        const char* name = DaktGetSlotFunctionName(node, slot);
        std::printf("  %u: %s\n", slot, name != nullptr ? name : "(unnamed)");
    }
    // The family's own list, as its slot gives it.
    DAKT_TEST_ID ids[kSupportedCapacity] = {};
    uint32_t count = kSupportedCapacity;
    if (node->DaktFuncGetSupportedTests != nullptr) node->DaktFuncGetSupportedTests(node, &count, ids);
    else count = 0;
    for (uint32_t i = 0; i < count && i < kSupportedCapacity; ++i) {
        std::printf("  test %u %s\n", ids[i], DaktGetTestName(ids[i]));
    }
    DaktReleaseAdapter(node);
}

// The cable record as `cable` prints it.
void PrintCable(uint32_t quality, const DAKT_CABLE_QUALITY& record) {
    std::printf("quality %u\nFaultType %u\nFaultDistance %u\nFaultyPairCount %u\n", quality, record.FaultType,
                record.FaultDistance, record.FaultyPairCount);
    for (uint32_t pair = 0; pair < 4; ++pair) {
        std::printf("PairStatus%u %u\nPairDistance%u %u\n", pair, record.Pair[pair].Status, pair,
                    record.Pair[pair].Distance);
    }
}

// The entries `call` reaches: a name and how to run it on a node.
struct CallEntry {
    const char* name;
    VEK_STATUS (*run)(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop);
};
// ---- 40-gigabit entries in no slot
VEK_STATUS CallToskLockStep(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
    // 80 frames of 1008 bytes to the station itself in MAC loopback, each
    // checked.
    DAKT_TXRX_PARAMETERS parameters = {};
    parameters.PacketsToSend = 80;
    parameters.PacketsToReceive = 80;
    parameters.PacketSize = 1008;
    parameters.PacketFormat = 0xFF020001u;
    parameters.PacketVerifyPercentage = 100;
    parameters.VerifyReceiveData = 1;
    parameters.AcceptBroadcastPackets = 1;
    VEK_LINK_SETTINGS settings = {};
    settings.Size = sizeof(settings);
    VekGetLinkSettings(DaktGetAdapterHandle(node), &settings);
    settings.LoopbackMode = 1;
    _DaktStartAdapterForTest(node, &parameters, &settings, 1);
    const VEK_STATUS status =
        _DaktToskTestTransmitAndReceiveLockStep(node, &parameters, DaktGetStationAddress(node), 0, nullptr, stop);
    settings.LoopbackMode = 0;
    VekResetLink(DaktGetAdapterHandle(node), &settings, nullptr);
    VekStopAdapter(DaktGetAdapterHandle(node));
    return status;
}
VEK_STATUS CallToskVfToVf(DAKT_ADAPTER_NODE* node, DAKT_STOP*) { return _DaktToskTestVfToVfCommunication(node, nullptr); }
VEK_STATUS CallToskIwarpLoopback(DAKT_ADAPTER_NODE* node, DAKT_STOP*) {
    return _DaktToskPreconfiguredIwarpLoopbackTest(node);
}
// ---- the 40-gigabit self-tests in no slot
VEK_STATUS CallToskAutoLoad(DAKT_ADAPTER_NODE* node, DAKT_STOP*) { return _DaktToskTestResetAndCheckNvmAutoLoad(node); }
VEK_STATUS CallToskAdminQueue(DAKT_ADAPTER_NODE* node, DAKT_STOP*) { return _DaktToskTestAdminQueue(node); }
// ---- end of the 40-gigabit entries
// ---- The time-to-link measurement, which answers milliseconds, not a status.
VEK_STATUS CallTimeToLink(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
    const int32_t ms = DaktTestTimeToLink(node, nullptr, stop);
    std::printf("time to link %d ms\n", ms);
    return ms >= 0 ? VEK_SUCCESS : DAKT_LINK_TEST_FAILED;
}
// ---- fast-ethernet entries in no slot
VEK_STATUS CallFeskIpSecurity(DAKT_ADAPTER_NODE* node, DAKT_STOP*) {
    // The command unit needs its ring of command blocks.
    VekAllocateTransmitResources(DaktGetAdapterHandle(node), 0, 0);
    return _DaktFeskTestIpSecurity(node, nullptr);
}
// ---- end of the fast-ethernet entries
// ---- queue-pair entries in no slot
// The lane check answers a boolean: shown as its own line, and a port whose
// lanes are not all up and in sync has no link.
VEK_STATUS CallQuibLaneStatus(DAKT_ADAPTER_NODE* node, DAKT_STOP*) {
    const bool up = _DaktQuibCheckLaneStatus(node) == TRUE;
    std::printf("lane status %s\n", up ? "TRUE" : "FALSE");
    return up ? VEK_SUCCESS : 0xC86A2008u;
}
// ---- end of the queue-pair entries
constexpr CallEntry kCallTable[] = {
    {"_DaktToskTestTransmitAndReceiveLockStep", CallToskLockStep},
    {"_DaktToskTestVfToVfCommunication", CallToskVfToVf},
    {"_DaktGenericTestTimeToLink", CallTimeToLink},
    {"_DaktFeskTestIpSecurity", CallFeskIpSecurity},
    {"_DaktToskPreconfiguredIwarpLoopbackTest", CallToskIwarpLoopback},
    {"_DaktToskTestResetAndCheckNvmAutoLoad", CallToskAutoLoad},
    {"_DaktToskTestAdminQueue", CallToskAdminQueue},
    {"_DaktQuibCheckLaneStatus", CallQuibLaneStatus},
};

const CallEntry* FindCall(const char* name) {
    for (const CallEntry& entry : kCallTable) {
        if (std::strcmp(entry.name, name) == 0) return &entry;
    }
    return nullptr;
}

struct CommandLine {
    bool list = false;
    bool cable = false;
    const CallEntry* call = nullptr;
    uint32_t nic = 0;
    uint32_t test_id = 0;
    uint32_t init_flags = kDefaultInitFlags;
    bool have_counts = false;
    DAKT_EXTERNAL_LOOPBACK_COUNTS counts = {};
};

// A,B,C: the external loopback counts at 10, 100 and 1000 Mb/s.
bool ParseCounts(const char* text, DAKT_EXTERNAL_LOOPBACK_COUNTS* counts) {
    std::string rest = text;
    for (int i = 0; i < 3; ++i) {
        const size_t comma = rest.find(',');
        if ((i < 2) != (comma != std::string::npos)) return false;
        if (!ParseNumber(rest.substr(0, comma).c_str(), &counts->Packets[i])) return false;
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
    return true;
}

// test NIC ID [--flags X] or list [--flags X].
bool ParseCommandLine(int argc, char** argv, CommandLine* command) {
    if (argc < 2) return false;
    int next = 2;
    if (std::strcmp(argv[1], "list") == 0) {
        command->list = true;
    } else if (std::strcmp(argv[1], "test") == 0) {
        if (argc < 4 || !ParseNumber(argv[2], &command->nic) || !ParseNumber(argv[3], &command->test_id)) return false;
        next = 4;
    } else if (std::strcmp(argv[1], "call") == 0) {
        if (argc < 4 || !ParseNumber(argv[2], &command->nic)) return false;
        command->call = FindCall(argv[3]);
        if (command->call == nullptr) return false;
        next = 4;
    } else if (std::strcmp(argv[1], "cable") == 0) {
        if (argc < 3 || !ParseNumber(argv[2], &command->nic)) return false;
        command->cable = true;
        next = 3;
    } else {
        return false;
    }
    for (; next < argc; next += 2) {
        if (next + 1 >= argc) return false;
        if (std::strcmp(argv[next], "--flags") == 0) {
            if (!ParseNumber(argv[next + 1], &command->init_flags)) return false;
        } else if (!command->list && !command->cable && command->call == nullptr &&
                   std::strcmp(argv[next], "--counts") == 0) {
            if (!ParseCounts(argv[next + 1], &command->counts)) return false;
            command->have_counts = true;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine command;
    if (!ParseCommandLine(argc, argv, &command)) return Usage(argv[0]);

    sim::Machine* machine = SelectMachine(argv[0]);
    if (machine == nullptr) return 2;
    VEK_STATUS status = VekInitializeOs();
    if (status != VEK_SUCCESS) {
        std::fprintf(stderr, "%s: the libraries did not start (0x%08X)\n", argv[0], status);
        return 1;
    }
    DAKT_ADAPTER_NODE* list = nullptr;
    DaktGenerateAdapterList(DAKT_LIST_SUPPORTED_DEVICES, 0, &list);
    if (command.list) {
        const uint32_t count = DaktGetAdapterCount(list);
        for (uint32_t row = 1; row <= count; ++row) PrintNode(row, DaktGetAdapterNode(list, row - 1), command.init_flags);
        DaktFreeAdapterList(&list);
        std::fflush(stdout);
        VekExitOs();
        return 0;
    }
    DAKT_ADAPTER_NODE* node = command.nic >= 1 ? DaktGetAdapterNode(list, command.nic - 1) : nullptr;
    if (node == nullptr) {
        DaktFreeAdapterList(&list);
        VekExitOs();
        return Usage(argv[0]);
    }
    status = DaktInitializeAdapter(command.init_flags, node);
    if (status == VEK_SUCCESS) {
        const size_t logged_before = machine->vfs.ReadFile(kDebugLog).size();
        VekSetDebugPrintMask(kShownLines);
        CatchInterrupt(true);
        char message[kMessageBytes] = {};
        uint32_t quality = 0;
        DAKT_CABLE_QUALITY record = {};
        // The TDR verdict and the external loopback's failure line come back in the message.
        const bool wants_message = command.test_id == kTdrTest || command.have_counts;
        status = command.call != nullptr ? command.call->run(node, &g_stop)
                 : command.cable         ? DaktGetCableQuality(node, &quality, &record)
                                         : DaktPerformDiagnosticTest(node, nullptr, 0, command.test_id, &g_stop,
                                                            command.have_counts ? &command.counts : nullptr,
                                                            wants_message ? message : nullptr);
        CatchInterrupt(false);
        VekSetDebugPrintMask(0);
        const std::string log = machine->vfs.ReadFile(kDebugLog);
        if (log.size() > logged_before) PrintLines(log.substr(logged_before));
        if (command.cable) PrintCable(quality, record);
        if (message[0] != '\0') std::printf("%.*s", static_cast<int>(sizeof(message)), message);
    } else {
        std::printf("The adapter could not be initialised\n");
    }
    const char* text = VekGetStatusCodeDescription(status);
    std::printf("status 0x%08X %s\n", status, text != nullptr ? text : "");
    DaktFreeAdapterList(&list);
    std::fflush(stdout);
    VekExitOs();
    return status == VEK_SUCCESS ? 0 : 1;
}
