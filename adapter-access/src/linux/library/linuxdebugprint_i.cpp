// Debug print: category masks, the mask stack and the three outputs (the debug
// log file, the system output and the SDK log).
#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "vek_base.h"
#include "vek_os.h"
#include "vek_oscalls.h"

extern "C" {
// The set, push and pop functions below keep this equal to the top entry of the mask stack. A new
// writer has to change both, or a later pop brings back a stale mask.
VEK_DEBUG_PRINT_MASK Global_DebugPrintMask = 0;
VEK_DEBUG_PRINT_MASK Global_DebugMaskStack[VEK_DEBUG_MASK_STACK_SIZE] = {};
// Points at the top entry itself, not at the next free one. Entry 0 holds the mask from
// VekSetDebugPrintMask, so 0 means that nothing is pushed.
uint32_t Global_DebugMaskStackIndex = 0;
VEK_DEBUG_PRINT_MASK Global_SdkDebugPrintMask = 0;
FILE* Global_DebugFilePointer = nullptr;
BOOLEAN Global_FileDebugPrintEnabled = FALSE;
FILE* Global_SdkDebugFilePointer = nullptr;
// Turned on by VekSetSdkDebugPrintMask, not by opening the SDK log, so an open SDK log gets no
// traces until that function has run.
BOOLEAN Global_SdkDebugPrintEnabled = FALSE;
BOOLEAN Global_DebugPrintToSyslog = FALSE;
VEK_MUTEX Global_DebugSyncSpinLock;
}

namespace {

constexpr size_t kLineBufferSize = 550;
// The longest prefix, "ffffffff:65535: ", has 16 characters, and 16 + 500 = 516 fits the 550 bytes
// of the line buffer. A larger limit may need a larger kLineBufferSize.
constexpr size_t kMessageLimit = 500;  // bytes of message, terminator included
constexpr size_t kFixedLogBufferSize = 1024;
constexpr size_t kVersionBufferSize = 32;

constexpr const char* kFixedLogPath = "/var/log/kwlinux.log";
constexpr const char* kSdkLogPath = "DOROD.LOG";
constexpr const char* kSyslogIdentity = "<KW>";
constexpr const char* kDebugMaskVariable = "KW_DEBUG_LOG";
constexpr const char* kSyslogVariable = "KW_DEBUG_SYSLOG";
constexpr const char* kOpeningLine = "-------------Opening debuglog file-------------\n";
constexpr const char* kClosingLine = "-------------Closing debuglog file-------------\n";
// Repeats the path of kFixedLogPath, so the two have to change together.
constexpr const char* kEnabledLineCommand = "echo \"--- Enabled Debug Print ---\">> /var/log/kwlinux.log";
constexpr const char* kBadMaskWarning =
    "Env. variable debug mask incorrect, '0xXXXXXXXX' hexadecimal format should be used!\n";

// Kernel-level traces are announced in the fixed log, so that a reader of it
// can tell where the kernel module's own messages start.
constexpr VEK_DEBUG_PRINT_MASK kAnnouncedCategory = VEK_DEBUG_KERNEL_LEVEL;

uint64_t g_first_print_stamp = 0;
FILE* g_fixed_log = nullptr;
// Handed to g_fixed_log through setvbuf, so it must outlive the stream; a local array would be
// gone while the stream still wrote into it.
char g_fixed_log_buffer[kFixedLogBufferSize];
bool g_print_mutex_ready = false;

// Set while this thread is inside an output. A trace raised on the way (a lock
// failure, a clock that traces) would otherwise come back into the print.
thread_local bool t_printing = false;

void EnsurePrintMutex() {
    if (g_print_mutex_ready) return;
    g_print_mutex_ready = true;  // first: the initialisation may itself trace
    VekInitializeMutex(&Global_DebugSyncSpinLock);
}

// Holds the print mutex for one output.
class PrintSection {
public:
    // Sections must not nest on one thread: the inner one would ask for the mutex again, and its
    // destructor would clear t_printing while the outer one is still writing.
    PrintSection() {
        // Set before the mutex work, so that a trace raised by the initialisation or the acquire
        // is dropped instead of coming back for the same mutex.
        t_printing = true;
        EnsurePrintMutex();
        VekAcquireMutex(&Global_DebugSyncSpinLock);
    }
    ~PrintSection() {
        // Released while t_printing is still set, so that a trace from the release itself is
        // dropped too.
        VekReleaseMutex(&Global_DebugSyncSpinLock);
        t_printing = false;
    }
    PrintSection(const PrintSection&) = delete;
    PrintSection& operator=(const PrintSection&) = delete;
};

void WriteToStream(FILE* stream, const char* text) {
    std::fputs(text, stream);
    std::fflush(stream);
}

// The system output; the caller holds the print mutex.
void WriteSystemOutput(const char* line) {
    if (Global_DebugPrintToSyslog) {
        // The system log adds its own line end.
        char copy[kLineBufferSize];
        // The newline is cut from a copy, because WriteLine may still hand the same line, newline
        // included, to the SDK log afterwards.
        std::snprintf(copy, sizeof(copy), "%s", line);
        const size_t length = std::strlen(copy);
        if (length > 0 && copy[length - 1] == '\n') copy[length - 1] = '\0';
        VEK_OS.SyslogLine(kSyslogIdentity, LOG_CONS, LOG_USER, LOG_ERR, copy);
        return;
    }
    // Opened once and kept. When it cannot be opened the line is lost and the
    // next print tries again. A stream whose write fails (its file system
    // gone, the descriptor closed under it) is dropped and the line written
    // once more through a fresh open, so that one bad moment does not silence
    // the log for the rest of the process.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (g_fixed_log == nullptr) {
            g_fixed_log = _VekOpenLogFileNoFollow(kFixedLogPath);
            if (g_fixed_log == nullptr) return;
            std::setvbuf(g_fixed_log, g_fixed_log_buffer, _IOLBF, sizeof(g_fixed_log_buffer));
        }
        // fputs can succeed by merely filling the buffer, so the result of the flush is needed to
        // notice a write that failed.
        if (std::fputs(line, g_fixed_log) >= 0 && std::fflush(g_fixed_log) == 0) return;
        VEK_OS.FClose(g_fixed_log);
        g_fixed_log = nullptr;
    }
}

// The debug log file when one is open, else the system output; then the SDK
// log when asked for. The caller holds the print mutex.
void WriteLine(const char* line, bool to_sdk_log) {
    if (Global_FileDebugPrintEnabled && Global_DebugFilePointer != nullptr) {
        WriteToStream(Global_DebugFilePointer, line);
    } else {
        WriteSystemOutput(line);
    }
    if (to_sdk_log && Global_SdkDebugPrintEnabled && Global_SdkDebugFilePointer != nullptr) {
        WriteToStream(Global_SdkDebugFilePointer, line);
    }
}

bool IsSelected(VEK_DEBUG_PRINT_MASK mask) { return _VekDebugPrintSelected(mask); }

void AnnounceKernelLevelTraces(VEK_DEBUG_PRINT_MASK mask) {
    // Skipped while the debug log file is in use, because the traces then go there and not to the
    // fixed log.
    if ((mask & kAnnouncedCategory) != 0 && !Global_FileDebugPrintEnabled) {
        _VekSilentCommand(kEnabledLineCommand, VEK_DEBUG_PRINT_FAILED);
    }
}

// Any character that is not a hexadecimal digit counts as 0.
uint32_t HexDigitValue(char digit) {
    if (digit >= '0' && digit <= '9') return static_cast<uint32_t>(digit - '0');
    if (digit >= 'a' && digit <= 'f') return static_cast<uint32_t>(digit - 'a' + 10);
    if (digit >= 'A' && digit <= 'F') return static_cast<uint32_t>(digit - 'A' + 10);
    return 0;
}

const char* StatusText(VEK_STATUS status) {
    const char* text = VekGetStatusCodeDescription(status);
    return text != nullptr ? text : "Unknown status";
}

}  // namespace

extern "C" int VekMaskedDebugPrint(VEK_DEBUG_PRINT_MASK mask, const char* format, ...) {
    if (!IsSelected(mask)) return 0;
    if (t_printing || format == nullptr) return 0;
    // Set before the section exists, because asking for the clock rate may itself trace. No return
    // may come between here and the section, whose destructor is what clears the flag again.
    t_printing = true;
    const uint64_t rate = VekGetTimeStampsPerMillisecond();

    PrintSection section;
    char line[kLineBufferSize];
    int prefix_length;
    if (rate != 0) {
        const uint64_t now = VekGetTimeStamp();
        uint64_t elapsed = 0;
        if (g_first_print_stamp == 0) {
            g_first_print_stamp = now;
        } else {
            elapsed = now - g_first_print_stamp;
        }
        // The millisecond counter wraps after 65535 ms.
        const unsigned milliseconds = static_cast<unsigned>((elapsed / rate) & 0xFFFFu);
        // A print 70000 ms after the first one shows 04464, which is 70000 - 65536; the first one
        // shows 00000.
        prefix_length = std::snprintf(line, sizeof(line), "%08x:%05u: ", mask, milliseconds);
    } else {
        prefix_length = std::snprintf(line, sizeof(line), "%08x: ", mask);
    }

    va_list arguments;
    va_start(arguments, format);
    // Continues right behind the prefix. At most 499 characters are kept, and a longer message
    // loses its closing newline along with its tail.
    std::vsnprintf(line + prefix_length, kMessageLimit, format, arguments);
    va_end(arguments);

    WriteLine(line, true);
    return 0;
}

extern "C" int VekMaskedDebugPrintFileLine(VEK_DEBUG_PRINT_MASK mask, const char* file, int line,
                                           const char* format, ...) {
    if (!IsSelected(mask) || format == nullptr) return 0;
    char message[kLineBufferSize];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof(message), format, arguments);
    va_end(arguments);
    // The finished message goes in as an argument and not as the format, so a percent sign in it
    // is not expanded a second time. File name, line number and message share the 499 characters
    // of one print.
    return VekMaskedDebugPrint(mask, "%s:%d: %s", file != nullptr ? file : "", line, message);
}

extern "C" int VekDebugPrint(const char* format, ...) {
    // Only the application bit of the debug mask counts here. The line gets no prefix and, unlike
    // a masked print, stays out of the SDK log.
    if ((Global_DebugPrintMask & VEK_DEBUG_APPLICATION) == 0) return 0;
    if (t_printing || format == nullptr) return 0;

    PrintSection section;
    char line[kLineBufferSize];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, kMessageLimit, format, arguments);
    va_end(arguments);
    WriteLine(line, false);
    return 0;
}

// Starts the stack afresh: pushed masks are forgotten and the new mask becomes entry 0.
// VekPopDebugPrintMask then ignores an older index above 0 until something is pushed again.
extern "C" void VekSetDebugPrintMask(VEK_DEBUG_PRINT_MASK mask) {
    Global_DebugPrintMask = mask;
    Global_DebugMaskStackIndex = 0;
    Global_DebugMaskStack[0] = mask;
    AnnounceKernelLevelTraces(mask);
    EnsurePrintMutex();
}

extern "C" VEK_DEBUG_PRINT_MASK VekGetDebugPrintMask() { return Global_DebugPrintMask; }

extern "C" void VekSetSdkDebugPrintMask(VEK_DEBUG_PRINT_MASK mask) {
    Global_SdkDebugPrintMask = mask;
    AnnounceKernelLevelTraces(mask);
    Global_SdkDebugPrintEnabled = TRUE;
    EnsurePrintMutex();
}

extern "C" VEK_STATUS _VekPushDebugPrintMask(VEK_DEBUG_PRINT_MASK mask) {
    // With a size of 8, for example, the index stops at 7; a further push fails and changes
    // neither stack nor mask.
    if (Global_DebugMaskStackIndex >= VEK_DEBUG_MASK_STACK_SIZE - 1) return VEK_DEBUG_STACK_FULL;
    ++Global_DebugMaskStackIndex;
    Global_DebugMaskStack[Global_DebugMaskStackIndex] = mask;
    Global_DebugPrintMask = mask;
    return VEK_SUCCESS;
}

// Returns the mask that was in force before the pop. At entry 0 nothing is removed, and the caller
// still gets the current mask back.
extern "C" VEK_DEBUG_PRINT_MASK _VekPopDebugPrintMask() {
    const VEK_DEBUG_PRINT_MASK previous = Global_DebugPrintMask;
    if (Global_DebugMaskStackIndex > 0) {
        --Global_DebugMaskStackIndex;
        Global_DebugPrintMask = Global_DebugMaskStack[Global_DebugMaskStackIndex];
    }
    return previous;
}

// Pushes only when the top mask holds all the required bits. Otherwise it still returns
// VEK_SUCCESS but leaves *index untouched, so a caller that must tell the two cases apart has to
// preset it.
extern "C" VEK_STATUS VekPushDebugPrintMask(VEK_DEBUG_PRINT_MASK required, VEK_DEBUG_PRINT_MASK mask, uint32_t* index,
                                            BOOLEAN combine) {
    if (index == nullptr) return VEK_INVALID_PARAMETER;
    if ((Global_DebugMaskStack[Global_DebugMaskStackIndex] & required) != required) return VEK_SUCCESS;
    // Only the value 1 combines, not just any non-zero flag. With 0x5 in force and a mask of 0x2,
    // the pushed mask is 0x7.
    if (combine == 1) mask |= Global_DebugPrintMask;
    const VEK_STATUS status = _VekPushDebugPrintMask(mask);
    *index = Global_DebugMaskStackIndex;
    return status;
}

extern "C" VEK_DEBUG_PRINT_MASK VekPopDebugPrintMask(VEK_DEBUG_PRINT_MASK required, uint32_t index) {
    // Pops only what the caller pushed: a stack that was reset or popped by
    // someone else in between is left alone.
    if (index > Global_DebugMaskStackIndex) return 0;
    // The check above also keeps this access inside the stack. The bits are tested on the entry at
    // index, but the pop removes one entry from the top, even when index lies lower.
    if ((Global_DebugMaskStack[index] & required) != required) return 0;
    return _VekPopDebugPrintMask();
}

extern "C" void VekSetDebugPrintToSyslog(BOOLEAN flag) { Global_DebugPrintToSyslog = flag; }

extern "C" VEK_STATUS VekOpenDebugLogFile(const char* path) {
    if (path == nullptr || Global_DebugFilePointer != nullptr) return VEK_RESOURCE_UNAVAILABLE;
    // One file log at a time: the debug log file takes over from the SDK log.
    if (Global_SdkDebugPrintEnabled) {
        // Takes the print mutex itself, so it has to run before the section below begins.
        VekCloseSdkDebugLogFile();
        Global_SdkDebugPrintMask = 0;
        Global_SdkDebugPrintEnabled = FALSE;
    }
    FILE* stream = _VekOpenLogFileNoFollow(path);
    if (stream == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    {
        // The block ends this section before the environment report starts; while t_printing is
        // set, the prints of the report would be dropped.
        PrintSection section;
        Global_DebugFilePointer = stream;
        Global_FileDebugPrintEnabled = TRUE;
        WriteToStream(stream, kOpeningLine);
    }
    _VekPrintEnvironmentInfo();
    return VEK_SUCCESS;
}

extern "C" VEK_STATUS VekOpenSdkDebugLogFile() {
    if (Global_SdkDebugFilePointer != nullptr) return VEK_RESOURCE_UNAVAILABLE;
    FILE* stream = _VekOpenLogFileNoFollow(kSdkLogPath);
    if (stream == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    {
        PrintSection section;
        Global_SdkDebugFilePointer = stream;
        WriteToStream(stream, kOpeningLine);
    }
    // The report passes through WriteLine, so it reaches the new file only if
    // Global_SdkDebugPrintEnabled is already set.
    _VekPrintEnvironmentInfo();
    return VEK_SUCCESS;
}

extern "C" VEK_STATUS VekCloseDebugLogFile() {
    PrintSection section;
    // A second close finds the null pointer and still returns VEK_SUCCESS. The pointer is cleared
    // under the mutex, so that a print on another thread does not pick up a closed stream.
    if (Global_DebugFilePointer != nullptr) {
        WriteToStream(Global_DebugFilePointer, kClosingLine);
        VEK_OS.FClose(Global_DebugFilePointer);
        Global_DebugFilePointer = nullptr;
    }
    Global_FileDebugPrintEnabled = FALSE;
    return VEK_SUCCESS;
}

extern "C" VEK_STATUS VekCloseSdkDebugLogFile() {
    PrintSection section;
    if (Global_SdkDebugFilePointer != nullptr) {
        WriteToStream(Global_SdkDebugFilePointer, kClosingLine);
        VEK_OS.FClose(Global_SdkDebugFilePointer);
        Global_SdkDebugFilePointer = nullptr;
    }
    return VEK_SUCCESS;
}

extern "C" BOOLEAN VekIsDebugLogFileOpen() { return Global_DebugFilePointer != nullptr ? TRUE : FALSE; }

extern "C" BOOLEAN _VekGetDebugMaskFromEnvironment(VEK_DEBUG_PRINT_MASK* mask) {
    const char* value = VEK_OS.GetEnv(kDebugMaskVariable);
    if (value == nullptr) return FALSE;

    // Exactly ten characters are required, the prefix and eight digits: "0x1F" is refused, while
    // "0x0000001F" gives 31.
    bool well_formed = std::strlen(value) == 10 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
    VEK_DEBUG_PRINT_MASK parsed = 0;
    if (well_formed) {
        // Each step moves the earlier digits up by four bits. A wrong character does not make the
        // value malformed but leaves a 0 in its place, so "0x000000G1" gives 1.
        for (size_t position = 2; position < 10; ++position) parsed = (parsed << 4) | HexDigitValue(value[position]);
    }
    // A mask of 0 is refused like a malformed one, so "0x00000000" also brings the warning.
    if (!well_formed || parsed == 0) {
        // A thread that is already printing must not open a second section, so the warning is left
        // out then.
        if (!t_printing) {
            PrintSection section;
            WriteSystemOutput(kBadMaskWarning);
        }
        return FALSE;
    }
    if (mask != nullptr) *mask = parsed;
    return TRUE;
}

extern "C" BOOLEAN _VekIsSyslogRequestedByEnvironment() {
    const char* value = VEK_OS.GetEnv(kSyslogVariable);
    if (value == nullptr) return FALSE;
    // Only these two spellings count; "True" or "1" leaves the request off.
    return (std::strcmp(value, "TRUE") == 0 || std::strcmp(value, "true") == 0) ? TRUE : FALSE;
}

// Collects its facts before the first line is printed, so that traces raised by the queries come
// ahead of the report and not between its lines. Call it outside a PrintSection, or the report is
// dropped.
extern "C" void _VekPrintEnvironmentInfo() {
    const bool mask_valid = _VekGetDebugMaskFromEnvironment(nullptr) == TRUE;

    uint32_t os_type = 0;
    const bool os_supported = _VekOsSpecIsOsSupported(&os_type) == TRUE;

    const bool installed = _VekIsKwDriverInstalled() == TRUE;
    const bool loaded = _VekIsKwDriverLoaded() == TRUE;
    const bool connected = VekIsKwDriverConnected() == TRUE;
    const bool version_correct = _VekIsKwDriverVersionCorrect() == TRUE;
    char module_version[kVersionBufferSize] = {};
    const VEK_STATUS module_version_status = VekGetDriverVersion(module_version);

    struct BaseDriver {
        uint32_t id;
        uint32_t legacy_id;
        // Serves as a print format with the version or the status text as its single argument, so
        // it needs exactly one %s.
        const char* line;
        const char* legacy_line;
        char version[kVersionBufferSize];
        VEK_STATUS status;
        char legacy_version[kVersionBufferSize];
        VEK_STATUS legacy_status;
    };
    // The order here is the order of the report. Each legacy id is the normal id plus 5, such as 2
    // and 7.
    BaseDriver drivers[] = {
        {2, 7, "     TOSK  Version       : %s                      \n",
         "     TOSK  Legacy Version: %s                      \n", {}, 0, {}, 0},
        {1, 6, "     VARN Version       : %s                      \n",
         "     VARN Legacy Version: %s                      \n", {}, 0, {}, 0},
        {0, 5, "     HRV   Version       : %s                      \n",
         "     HRV   Legacy Version: %s                      \n", {}, 0, {}, 0},
        {3, 8, "     MERX   Version       : %s                      \n",
         "     MERX   Legacy Version: %s                      \n", {}, 0, {}, 0},
    };
    for (BaseDriver& driver : drivers) {
        driver.status = VekGetBaseDriverVersionById(driver.id, driver.version, sizeof(driver.version));
    }
    bool any_legacy = false;
    // Without a valid mask in the environment the legacy ids are not queried, and the report does
    // not mention them at all.
    if (mask_valid) {
        for (BaseDriver& driver : drivers) {
            driver.legacy_status =
                VekGetBaseDriverVersionById(driver.legacy_id, driver.legacy_version, sizeof(driver.legacy_version));
            // One success is enough to print the legacy lines of all the drivers; those that
            // failed then show their status text.
            if (driver.legacy_status == VEK_SUCCESS) any_legacy = true;
        }
    }

    VekMaskedDebugPrint(VEK_DEBUG_ALL, "=========== ENVIRONMENTAL INFO ===========\n");
    VekMaskedDebugPrint(VEK_DEBUG_ALL, "     SDK mask            : 0x%08X                  \n", Global_SdkDebugPrintMask);
    VekMaskedDebugPrint(VEK_DEBUG_ALL, "     DBG mask            : 0x%08X                  \n", Global_DebugPrintMask);
    VekMaskedDebugPrint(VEK_DEBUG_ALL, "     OS Type             : %s (%s)                 \n", VekGetOsTypeName(os_type),
                        os_supported ? "CORRECT" : "INCORRECT");
    VekMaskedDebugPrint(VEK_DEBUG_ALL, "     KW Driver           : %s, %s, %s              \n",
                        installed ? "INSTALLED" : "NOT INSTALLED", loaded ? "LOADED" : "NOT LOADED",
                        connected ? "CONNECTED" : "NOT CONNECTED");
    VekMaskedDebugPrint(VEK_DEBUG_ALL, "     Expected KW driver version  : %d.%d.x.x       \n",
                        VEK_KW_DRIVER_MAJOR_VERSION, VEK_KW_DRIVER_MINOR_VERSION);
    if (loaded) {
        VekMaskedDebugPrint(VEK_DEBUG_ALL, "     KW driver version : %s (%s)                   \n",
                            module_version_status == VEK_SUCCESS ? module_version : StatusText(module_version_status),
                            version_correct ? "CORRECT" : "INCORRECT");
    }
    for (const BaseDriver& driver : drivers) {
        VekMaskedDebugPrint(VEK_DEBUG_ALL, driver.line,
                            driver.status == VEK_SUCCESS ? driver.version : StatusText(driver.status));
    }
    if (mask_valid && any_legacy) {
        for (const BaseDriver& driver : drivers) {
            VekMaskedDebugPrint(VEK_DEBUG_ALL, driver.legacy_line,
                                driver.legacy_status == VEK_SUCCESS ? driver.legacy_version
                                                                    : StatusText(driver.legacy_status));
        }
    } else if (mask_valid) {
        VekMaskedDebugPrint(VEK_DEBUG_ALL, "     Legacy drivers not available\n");
    }
    VekMaskedDebugPrint(VEK_DEBUG_ALL, "==========================================\n");
}
