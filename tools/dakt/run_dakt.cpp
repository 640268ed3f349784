// run-dakt: runs one diagnostics test on an adapter of a simulated machine and
// shows the test's debug lines. A test program: not part of ostrel and never
// installed.
//
//   run-dakt test NIC ID [--flags X]
//
// NIC is the row of the adapter table ostrel prints (from 1), ID the test id;
// the adapter is initialised with the init flags X (0x80000000 by default).
// The test's lines of the diagnostic-test and failure categories are printed,
// then "status 0x%08X <text>"; the exit status is 0 only when the test
// answered 0, 2 for a bad command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dakt.h"
#include "sim_machine.h"
#include "vek_os.h"

namespace {

constexpr uint32_t kDefaultInitFlags = 0x80000000u;
// The diagnostic-test lines and the failures (0x100000 and 0x900000).
constexpr uint32_t kShownLines = 0x900000u;
constexpr const char* kDebugLog = "/var/log/kwlinux.log";

int Usage(const char* program) {
    std::fprintf(stderr, "usage: %s test NIC ID [--flags X]\n", program);
    return 2;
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

}  // namespace

int main(int argc, char** argv) {
    uint32_t nic = 0;
    uint32_t test_id = 0;
    uint32_t init_flags = kDefaultInitFlags;
    if (argc != 4 && argc != 6) return Usage(argv[0]);
    if (std::strcmp(argv[1], "test") != 0 || !ParseNumber(argv[2], &nic) || !ParseNumber(argv[3], &test_id)) {
        return Usage(argv[0]);
    }
    if (argc == 6 && (std::strcmp(argv[4], "--flags") != 0 || !ParseNumber(argv[5], &init_flags))) return Usage(argv[0]);

    sim::Machine* machine = SelectMachine(argv[0]);
    if (machine == nullptr) return 2;
    VEK_STATUS status = VekInitializeOs();
    if (status != VEK_SUCCESS) {
        std::fprintf(stderr, "%s: the libraries did not start (0x%08X)\n", argv[0], status);
        return 1;
    }
    DAKT_ADAPTER_NODE* list = nullptr;
    DaktGenerateAdapterList(DAKT_LIST_SUPPORTED_DEVICES, 0, &list);
    DAKT_ADAPTER_NODE* node = nic >= 1 ? DaktGetAdapterNode(list, nic - 1) : nullptr;
    if (node == nullptr) {
        DaktFreeAdapterList(&list);
        VekExitOs();
        return Usage(argv[0]);
    }
    status = DaktInitializeAdapter(init_flags, node);
    if (status == VEK_SUCCESS) {
        const size_t logged_before = machine->vfs.ReadFile(kDebugLog).size();
        VekSetDebugPrintMask(kShownLines);
        DAKT_STOP stop = 0;
        status = DaktPerformDiagnosticTest(node, nullptr, 0, test_id, &stop, nullptr, nullptr);
        VekSetDebugPrintMask(0);
        const std::string log = machine->vfs.ReadFile(kDebugLog);
        if (log.size() > logged_before) PrintLines(log.substr(logged_before));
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
