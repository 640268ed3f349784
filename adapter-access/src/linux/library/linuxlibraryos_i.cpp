// Bringing the library up and down on Linux, and the OS services the rest of
// the system calls instead of the C library: time, timers, locks, the thread
// shim, port I/O, shell commands, bounded copies and small queries.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <initializer_list>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vek_adapter.h"
#include "vek_os.h"
#include "vek_oscalls.h"
#include "vek_pci.h"
#include "vek_pciexp.h"

// The descriptors start out closed: "connected" always means a valid
// descriptor, so no request can ever go to descriptor 0 (standard input).
VEK_OS_VARIABLES Global_OsVariables = {FALSE, FALSE, -1, -1, {}, {}, {}, {}};

namespace {

constexpr uint64_t kNanosecondsPerSecond = 1000000000ull;

// Kept apart from the timer slots because a slot cannot show that it is free: 0 is a valid timer
// id, so a zeroed slot looks like timer 0.
BOOLEAN g_timer_in_use[2] = {FALSE, FALSE};

void PrintOnStandardOutput(const char* text) {
    // Flushed at once, so the message is not held in the buffer when the output is a pipe or file,
    // or lost if the process ends abruptly.
    std::fputs(text, stdout);
    std::fflush(stdout);
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- start and stop

BOOLEAN _VekOsSpecIsOsSupported(uint32_t* os_type) {
    // If the system's name cannot be read, the answer stays unsupported. The type reported through
    // os_type follows from the build alone and is set in that case too.
    struct utsname name = {};
    BOOLEAN supported = FALSE;
    if (VEK_OS.Uname(&name) == 0) {
#if defined(__i386__)
        // The 32-bit build runs on 32-bit x86 kernels only.
        supported = TRUE;
        // A list of exclusions: machine names outside it, such as "i686", are accepted.
        for (const char* foreign : {"x86_64", "ia64", "ppc64", "ppc"}) {
            if (std::strcmp(name.machine, foreign) == 0) supported = FALSE;
        }
#elif defined(__x86_64__)
        supported = std::strcmp(name.machine, "x86_64") == 0 ? TRUE : FALSE;
#else
        supported = FALSE;
#endif
    }
    if (os_type != nullptr) {
#if defined(__i386__)
        *os_type = 4;   // LINUX32
#elif defined(__x86_64__)
        *os_type = 16;  // LINUX64E
#else
        *os_type = 0;
#endif
    }
    return supported;
}

VEK_STATUS _VekOsSpecCheckRootAccess() {
    // Any user id other than 0 is turned away, before the start-up code touches a device.
    if (VEK_OS.GetUid() != 0) {
        PrintOnStandardOutput("Insufficient security to access the VEK APIs\n");
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "Insufficient security to access the VEK APIs\n");
        return VEK_ACCESS_DENIED;
    }
    return VEK_SUCCESS;
}

void _VekOsSpecClearGlobals() {
    // Field by field: the three tables are cleared as far as they were used.
    Global_OsVariables.KernelDriverMode = FALSE;
    Global_OsVariables.MappingToUserSpaceDisabled = FALSE;
    std::memset(Global_OsVariables.Timers, 0, sizeof(Global_OsVariables.Timers));
    _VekOsSpecClearMemoryTables();
    std::memset(Global_VekAdapters, 0, sizeof(Global_VekAdapters));
    std::memset(Global_SubstDeviceTable, 0, sizeof(Global_SubstDeviceTable));
    std::memset(Global_PciExpConfigStore, 0, sizeof(Global_PciExpConfigStore));
    // Set to -1 because 0 would be a valid descriptor. Nothing is closed here, so this must run
    // before the connections are opened; afterwards it would lose track of them.
    Global_OsVariables.KwDriverDescriptor = -1;
    Global_OsVariables.MemoryDeviceDescriptor = -1;
    std::memset(g_timer_in_use, 0, sizeof(g_timer_in_use));
}

BOOLEAN _VekOsSpecIsDriverlessMode() { return Global_OsVariables.KernelDriverMode ? FALSE : TRUE; }

void _VekOsSpecForceDriverlessMode() { Global_OsVariables.KernelDriverMode = FALSE; }

VEK_STATUS _VekOsSpecConnectMemoryDevice() {
    // A second connection is refused, because overwriting the descriptor would leave the first one
    // open with nobody to close it.
    if (Global_OsVariables.MemoryDeviceDescriptor > 0) return VEK_RESOURCE_UNAVAILABLE;
    // A failed open is not reported here: the mappings that need it fail later.
    Global_OsVariables.MemoryDeviceDescriptor = VEK_OS.Open("/dev/mem", O_RDWR | O_CLOEXEC, 0);
    return VEK_SUCCESS;
}

VEK_STATUS _VekOsSpecDisconnectMemoryDevice() {
    VEK_STATUS status = VEK_SUCCESS;
    int32_t descriptor = Global_OsVariables.MemoryDeviceDescriptor;
    // The memory descriptor can be the module's own, as _VekOsSpecInitializeShared arranges.
    // Closing it here would cut the module's connection, so a shared one is only forgotten.
    if (descriptor != -1 && descriptor != Global_OsVariables.KwDriverDescriptor) {
        if (VEK_OS.Close(descriptor) != 0) status = VEK_ACCESS_DENIED;
    }
    // Reset even when closing failed, so the descriptor is not used or closed a second time.
    Global_OsVariables.MemoryDeviceDescriptor = -1;
    return status;
}

// Chooses the source of physical memory for both operating modes: the module's device if the trial
// mapping worked, otherwise /dev/mem. From then on the mapping code uses MemoryDeviceDescriptor
// without knowing which it is.
VEK_STATUS _VekOsSpecInitializeShared() {
    VEK_STATUS status = VEK_SUCCESS;
    if (_VekOsSpecIsMappingByKwDriverPossible()) {
        Global_OsVariables.MemoryDeviceDescriptor = Global_OsVariables.KwDriverDescriptor;
    } else {
        status = _VekOsSpecConnectMemoryDevice();
    }
    if (status != VEK_SUCCESS) {
        PrintOnStandardOutput("Cannot connect to /dev/mem device.\n");
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "Cannot connect to mem device, status code: %s\n",
                            VekGetStatusCodeDescription(status));
    }
    return status;
}

VEK_STATUS VekIsVirtualMachine(BOOLEAN* is_virtual) {
    if (is_virtual == nullptr) return VEK_INVALID_PARAMETER;
    if (!VekIsKwDriverConnected()) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "VekIsVirtualMachine: KW driver not connected\n");
        return VEK_KW_DRIVER_NOT_CONNECTED;
    }
    uint32_t domain = 0;
    // On failure the status goes back as it came and the caller's flag is not written.
    VEK_STATUS status = _VekOsQueryVirtualization(&domain);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "VekIsVirtualMachine: IOCTL error. VekStatus = %s\n",
                            VekGetStatusCodeDescription(status));
        return status;
    }
    // Domain 2 is the guest domain, DomU; any other value counts as not virtual.
    if (domain == 2) {
        *is_virtual = TRUE;
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "VekIsVirtualMachine: Domain DomU\n");
    } else {
        *is_virtual = FALSE;
    }
    return VEK_SUCCESS;
}

// Gets the module loaded in a fitting version and connected, trying stronger measures step by
// step: connect, reload and connect, create the device node and connect. With any_version set,
// neither version check applies.
VEK_STATUS _VekOsSpecInitializeKwDriverConnection(BOOLEAN any_version) {
    if (_VekIsKwDriverLoaded() && !any_version && !_VekIsKwDriverVersionCorrect()) {
        VEK_STATUS status = _VekUnloadKwDriver();
        // Only logged, since the later check settles it: a module that could not be unloaded is
        // still loaded, the load is skipped, and the wrong version is returned.
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                                "_VekOsSpecInitializeKwDriverConnection: Cannot unload old KW driver - %s\n",
                                VekGetStatusCodeDescription(status));
        }
    }
    if (!_VekIsKwDriverLoaded()) {
        VEK_STATUS status = _VekLoadKwDriver();
        if (status != VEK_SUCCESS) return status;
    }
    // Checked again because the module may have just been loaded, or an old one may have stayed in
    // place.
    if (!any_version && !_VekIsKwDriverVersionCorrect()) return VEK_KW_DRIVER_WRONG_VERSION;
    if (_VekConnectKwDriver() == VEK_SUCCESS) return VEK_SUCCESS;

    VEK_STATUS status = _VekReloadKwDriver();
    if (status != VEK_SUCCESS) return status;
    if (_VekConnectKwDriver() == VEK_SUCCESS) return VEK_SUCCESS;
    // The last measure, for when a freshly reloaded module still cannot be reached: the device
    // node through which it is opened may be missing.
    status = _VekCreateKwDeviceNode();
    if (status != VEK_SUCCESS) return status;
    return _VekConnectKwDriver();
}

// The order matters: the virtualization query needs the connection, and the mapping choice needs
// the connected module. KernelDriverMode is set last, so a failure at any step leaves the library
// out of module mode.
VEK_STATUS VekInitializeKwDriverMode(BOOLEAN any_version) {
    VEK_STATUS status = _VekOsSpecInitializeKwDriverConnection(any_version);
    if (status != VEK_SUCCESS) {
        PrintOnStandardOutput("Connection to KW driver failed - please reinstall it!\n");
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "VekInitializeKwDriverMode: Connection to KW driver failed\n");
        return status;
    }
    BOOLEAN is_virtual = FALSE;
    status = VekIsVirtualMachine(&is_virtual);
    if (status != VEK_SUCCESS) {
        PrintOnStandardOutput("Cannot verify OS domain. Please try to reinstall KW driver\n");
        return status;
    }
    if (is_virtual) {
        PrintOnStandardOutput("Virtual machine detected - it is not supported.\n");
        return VEK_INCORRECT_OS;
    }
    status = _VekOsSpecInitializeShared();
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "VekInitializeKwDriverMode: Fail during shared initialization - %s\n",
                            VekGetStatusCodeDescription(status));
        return status;
    }
    Global_OsVariables.KernelDriverMode = TRUE;
    return VEK_SUCCESS;
}

VEK_STATUS VekInitializeDriverlessMode() {
    Global_OsVariables.KernelDriverMode = FALSE;
    // The mode decides how the library works, not where memory is mapped from: a module that is
    // still connected can provide the mapping here too.
    return _VekOsSpecInitializeShared();
}

VEK_STATUS _VekOsSpecEnsureStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        // Cleared first so that an old EBADF cannot be taken for the result of this call. Only -1
        // together with EBADF means the descriptor is closed.
        errno = 0;
        if (VEK_OS.GetDescriptorFlags(fd) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this one, as the lower ones are open.
        int opened = VEK_OS.Open("/dev/null", O_RDWR, 0);
        // Any other number means the assumption about the lowest free descriptor did not hold. The
        // stray descriptor is closed and the start refused.
        if (opened != fd) {
            if (opened >= 0) VEK_OS.Close(opened);
            return VEK_RESOURCE_UNAVAILABLE;
        }
    }
    return VEK_SUCCESS;
}

namespace {

// What was wrong with the run lock the last time it was refused.
char g_run_lock_problem[512] = "";

void SetRunLockProblem(const char* path, const char* what) {
    // Path and reason form one sentence, cut at 511 characters if longer. It stays until the next
    // lock attempt, for _VekOsSpecRunLockProblem to copy.
    std::snprintf(g_run_lock_problem, sizeof(g_run_lock_problem), "%s %s", path, what);
    VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "Run lock refused: %s\n", g_run_lock_problem);
}

// Why an open of the lock's directory or file failed, as the user would
// put it: a link is never followed, and the wrong kind is named. A link is
// asked about on its own: the kernel refuses a directory open of a link
// with "not a directory" (O_DIRECTORY is checked before O_NOFOLLOW), not
// with ELOOP.
void SetOpenProblem(const char* path, int error_number, bool directory) {
    char what[120];
    struct stat link = {};
    // The error number arrives as an argument because this call may change errno.
    const bool is_link = VEK_OS.LStat(path, &link) == 0 && S_ISLNK(link.st_mode);
    if (is_link || error_number == ELOOP) std::snprintf(what, sizeof(what), "is a symbolic link");
    else if (directory && error_number == ENOTDIR) std::snprintf(what, sizeof(what), "is not a directory");
    else if (!directory && error_number == EISDIR) std::snprintf(what, sizeof(what), "is a directory, not a file");
    else std::snprintf(what, sizeof(what), "cannot be opened (%s)", std::strerror(error_number));
    SetRunLockProblem(path, what);
}

// An open file or directory of the run lock is ours alone: of the kind
// expected, this user's, and writable by no one else (so no other user can
// have made it, replaced it or left a lock on it). Otherwise the problem is
// kept, naming what is wrong.
bool OwnedAlone(int fd, mode_t kind, const char* path) {
    struct stat status = {};
    char what[120];
    // The questions go to the open descriptor and not to the path, so the object examined is the
    // one that was opened, even if the name has since come to point elsewhere.
    if (VEK_OS.FStat(fd, &status) != 0) {
        std::snprintf(what, sizeof(what), "cannot be examined (%s)", std::strerror(errno));
    } else if ((status.st_mode & S_IFMT) != kind) {
        std::snprintf(what, sizeof(what), "is not a %s", kind == S_IFDIR ? "directory" : "regular file");
    } else if (status.st_uid != VEK_OS.GetUid()) {
        std::snprintf(what, sizeof(what), "is owned by user %u, not by this user (%u)",
                      static_cast<unsigned>(status.st_uid), static_cast<unsigned>(VEK_OS.GetUid()));
    } else if ((status.st_mode & 022) != 0) {
        // 022 covers the write bits of group and others. Mode 0775 leaves 020 and is reported as
        // writable by its group; 0777 leaves 022 and is reported as writable by others.
        std::snprintf(what, sizeof(what), "has mode %04o: writable by %s", static_cast<unsigned>(status.st_mode & 07777),
                      (status.st_mode & 002) != 0 ? "others" : "its group");
    } else {
        return true;
    }
    SetRunLockProblem(path, what);
    return false;
}

}  // namespace

void _VekOsSpecRunLockProblem(char* text, uint32_t size) {
    if (text == nullptr || size == 0) return;
    // Cut to the caller's size and always terminated. The text is empty unless the last lock
    // attempt recorded a problem, as each attempt clears it first.
    std::snprintf(text, size, "%s", g_run_lock_problem);
}

// Takes the one-instance lock. On success the caller owns the descriptor, and the lock lasts as
// long as it stays open, so it must be kept and later given to _VekOsSpecUnlockRunFile. On failure
// the descriptor is closed, and holder names the owning process if it could be read.
VEK_STATUS _VekOsSpecLockRunFile(const char* name, int32_t* descriptor, uint32_t* holder) {
    g_run_lock_problem[0] = '\0';
    // The name must be a single path component, so that the file can only lie directly in the lock
    // directory.
    if (name == nullptr || descriptor == nullptr || holder == nullptr || std::strchr(name, '/') != nullptr ||
        std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || name[0] == '\0') {
        SetRunLockProblem(VEK_RUN_LOCK_DIRECTORY, "was given no valid lock file name");
        return VEK_INVALID_PARAMETER;
    }
    *descriptor = -1;
    *holder = 0;
    // As a booted system would have them: /run for everyone to read, ours for root alone.
    VEK_OS.MakeDirectory("/run", 0755);
    // The results are ignored: an existing directory is the usual case, and a real failure shows
    // up in the open that follows.
    VEK_OS.MakeDirectory(VEK_RUN_LOCK_DIRECTORY, 0700);
    const int directory = VEK_OS.Open(VEK_RUN_LOCK_DIRECTORY, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (directory < 0) {
        SetOpenProblem(VEK_RUN_LOCK_DIRECTORY, errno, true);
        return VEK_ACCESS_DENIED;
    }
    // Checked before the file, because whoever can write to the directory can replace any file in
    // it, whatever the file's own mode.
    const bool directory_ours = OwnedAlone(directory, S_IFDIR, VEK_RUN_LOCK_DIRECTORY);
    VEK_OS.Close(directory);
    if (!directory_ours) return VEK_ACCESS_DENIED;
    char path[256];
    std::snprintf(path, sizeof(path), "%s/%s", VEK_RUN_LOCK_DIRECTORY, name);
    // There is deliberately no O_TRUNC among the flags: the file may hold the id of a process that
    // owns the lock now. O_NOFOLLOW refuses a link, and O_NOCTTY keeps a terminal found at the
    // path from becoming the controlling one.
    const int fd = VEK_OS.Open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetOpenProblem(path, errno, false);
        return VEK_ACCESS_DENIED;
    }
    if (!OwnedAlone(fd, S_IFREG, path)) {
        VEK_OS.Close(fd);
        return VEK_ACCESS_DENIED;
    }
    // Does not wait: a lock held elsewhere is reported at once. The system drops the lock when its
    // holder ends, so a file left behind by a dead process does not block the next start.
    if (VEK_OS.LockFile(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved at once, as the read and the messages below may change errno.
        const int error_number = errno;
        char what[120];
        if (error_number == EWOULDBLOCK) {
            char text[16] = {};
            // One byte less than the zeroed buffer, so the text stays terminated. Nothing is read
            // if the holder has locked the file but not yet written its id; then holder stays 0
            // and the message names no process.
            if (VEK_OS.PRead(fd, text, sizeof(text) - 1, 0) > 0) {
                // The conversion skips the leading blanks of the padded number. Text without a
                // number gives 0, and a value over 32 bits is also turned into 0, meaning unknown.
                const unsigned long pid = std::strtoul(text, nullptr, 10);
                *holder = pid <= 0xFFFFFFFFul ? static_cast<uint32_t>(pid) : 0;
            }
            if (*holder != 0) std::snprintf(what, sizeof(what), "is held by process %u", *holder);
            else std::snprintf(what, sizeof(what), "is held by another process");
        } else {
            std::snprintf(what, sizeof(what), "cannot be locked (%s)", std::strerror(error_number));
        }
        SetRunLockProblem(path, what);
        VEK_OS.Close(fd);
        // A status of its own, so the caller can tell another running instance from a lock that
        // failed for other reasons.
        if (error_number == EWOULDBLOCK) return VEK_RESOURCE_UNAVAILABLE;
        return _VekOsSpecErrnoToStatus(error_number, VEK_ACCESS_DENIED);
    }
    // Always the same width, so no trace of a longer id is left behind.
    char text[16];
    // Process 4321 is written as six blanks, the four digits and a newline. The largest 32-bit id
    // has ten digits, so the text is 11 characters and fits the buffer.
    const int length = std::snprintf(text, sizeof(text), "%10d\n", static_cast<int>(VEK_OS.GetProcessId()));
    // A failed write is only logged: the lock itself excludes other processes, and the id merely
    // serves their message.
    if (VEK_OS.PWrite(fd, text, static_cast<size_t>(length), 0) != length) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "Cannot write the run lock's holder: errno %d\n", errno);
    }
    *descriptor = fd;
    return VEK_SUCCESS;
}

void _VekOsSpecUnlockRunFile(int32_t descriptor) {
    if (descriptor < 0) return;
    // The file itself is left in place. If it were removed, one process could hold the lock on the
    // deleted file while another locked a new one of the same name.
    VEK_OS.LockFile(descriptor, LOCK_UN);
    VEK_OS.Close(descriptor);
}

// Widened before the multiplication into nanoseconds: 5000 ms is 5,000,000,000 ns, more than 32
// bits hold.
void _VekOsSpecSleepMilliseconds(uint32_t milliseconds) { VEK_OS.Sleep(static_cast<uint64_t>(milliseconds) * 1000000ull); }

namespace {

sigset_t TerminatingSignals() {
    sigset_t set;
    sigemptyset(&set);
    // Signals that ask the process to end or do so by default. SIGKILL is missing because it
    // cannot be blocked. SIGALRM is left out, so the library's timer keeps running during a hold.
    for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ,
                              SIGVTALRM, SIGPROF, SIGIO, SIGPWR}) {
        sigaddset(&set, signal_number);
    }
    return set;
}

}  // namespace

void _VekOsSpecHoldTerminatingSignals(VEK_SIGNAL_HOLD* hold) {
    const sigset_t set = TerminatingSignals();
    // The previous mask is kept for the release, and Held records whether there is anything to
    // undo. Blocked signals are not lost: they stay pending and arrive once the mask is restored.
    hold->Held = VEK_OS.SetSignalMask(SIG_BLOCK, &set, &hold->Previous) == 0 ? TRUE : FALSE;
}

void _VekOsSpecReleaseTerminatingSignals(VEK_SIGNAL_HOLD* hold) {
    if (!hold->Held) return;
    // Cleared before the mask is restored, because a pending signal may be delivered during that
    // very call; a second release then does nothing.
    hold->Held = FALSE;
    // Puts the whole old mask back instead of unblocking the set, so a signal the caller had
    // already blocked stays blocked.
    VEK_OS.SetSignalMask(SIG_SETMASK, &hold->Previous, nullptr);
}

// The flags are read byte by byte. A non-zero lowest byte skips module mode, a non-zero second
// byte allows driverless mode after module mode failed, and a non-zero third byte accepts any
// module version. So 0x000100 tries the module in its proper version first, then driverless mode.
VEK_STATUS VekInitializeOsEx(uint32_t flags) {
    // Before anything is opened: a device file must never become standard output.
    if (_VekOsSpecEnsureStandardDescriptors() != VEK_SUCCESS) return VEK_RESOURCE_UNAVAILABLE;
    VEK_DEBUG_PRINT_MASK mask = 0;
    // Debug output is set up before the checks, so that their failures can already be logged.
    if (_VekGetDebugMaskFromEnvironment(&mask)) {
        if (_VekIsSyslogRequestedByEnvironment()) {
            Global_SdkDebugPrintMask = mask;
            VekSetDebugPrintToSyslog(TRUE);
        } else {
            VekOpenSdkDebugLogFile();
            VekSetSdkDebugPrintMask(mask);
        }
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "Debug print enabled by system variable\n");
    }

    if (!_VekOsSpecIsOsSupported(nullptr)) {
        PrintOnStandardOutput("Attempt to Load on Incorrect OS\n");
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "Attempt to Load on Incorrect OS\n");
        return VEK_INCORRECT_OS;
    }
    VEK_STATUS status = _VekOsSpecCheckRootAccess();
    if (status != VEK_SUCCESS) return status;
    // Comes after the checks and before any connection: it sets the descriptors to -1 without
    // closing them.
    _VekOsSpecClearGlobals();

    if ((flags & 0xFFu) == 0) {
        status = VekInitializeKwDriverMode((flags & 0xFF0000u) != 0 ? TRUE : FALSE);
        if (status == VEK_SUCCESS) {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "VekInitializeOsEx: KW driver mode initialized\n");
            return VEK_SUCCESS;
        }
        // Without the fallback bit, the module's failure is the final answer; with it, the status
        // is dropped and driverless mode decides.
        if ((flags & 0xFF00u) == 0) {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "VekInitializeOsEx: Failed to connect with KW driver, status: 0x%x\n",
                                status);
            return status;
        }
    }
    status = VekInitializeDriverlessMode();
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                            "VekInitializeOsEx: Failed to initialize driverless mode, status: 0x%x\n", status);
        return status;
    }
    VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "VekInitializeOsEx: Driverless mode initialized\n");
    return VEK_SUCCESS;
}

VEK_STATUS VekInitializeOs() { return VekInitializeOsEx(VEK_INIT_DRIVERLESS_FALLBACK); }

VEK_STATUS VekExitOs() {
    // The memory device goes first, because its disconnect compares its descriptor with the
    // module's to see whether they are shared; the module's value must still be there.
    VEK_STATUS status = _VekOsSpecDisconnectMemoryDevice();
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "Cannot disconnect from mem driver: 0x%X\n", status);
    }
    // With a module connected, the result of unloading it is what the caller gets; a failed memory
    // disconnect is then only logged.
    if (VekIsKwDriverConnected()) {
        VEK_STATUS unload = _VekUnloadKwDriver();
        if (unload != VEK_SUCCESS) {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "VekExitOs: Cannot unload KW driver - 0x%X\n", unload);
        }
        return unload;
    }
    return status;
}

// ---------------------------------------------------------------- time

namespace {

// The clock the time stamps come from: monotonic, else real time.
bool ReadClock(clockid_t* used, uint64_t* stamp) {
    // The first clock that can be read wins, and the caller learns which one it was, so that a
    // wait is measured on the clock its start came from. Stamps are in nanoseconds.
    for (clockid_t clock : {CLOCK_MONOTONIC, CLOCK_REALTIME}) {
        struct timespec now = {};
        if (VEK_OS.ClockGetTime(clock, &now) == 0) {
            *used = clock;
            *stamp = static_cast<uint64_t>(now.tv_sec) * kNanosecondsPerSecond + static_cast<uint64_t>(now.tv_nsec);
            return true;
        }
    }
    return false;
}

// Measured on first use and then kept; 0 means not measured yet.
uint64_t g_stamps_per_millisecond = 0;
uint64_t g_stamps_per_microsecond = 0;

}  // namespace

uint64_t VekGetTimeStamp() {
    clockid_t clock = CLOCK_MONOTONIC;
    uint64_t stamp = 0;
    // Returns 0 when neither clock can be read.
    return ReadClock(&clock, &stamp) ? stamp : 0;
}

void VekDelayMicroseconds(uint32_t microseconds) {
    clockid_t clock = CLOCK_MONOTONIC;
    uint64_t stamp = 0;
    bool readable = ReadClock(&clock, &stamp);
    // The end is fixed from a stamp taken on entry, so time spent before the wait counts towards
    // it. The cast keeps long delays from overflowing: 5,000,000 microseconds are 5,000,000,000
    // ns.
    uint64_t target = stamp + static_cast<uint64_t>(microseconds) * 1000ull;
    // In module mode the module does the waiting and the target just computed is not used.
    if (Global_OsVariables.KernelDriverMode) {
        _VekKwDelayMicroseconds(microseconds);
        return;
    }
    // With no readable clock there is nothing to wait on, and the function returns without a
    // delay.
    if (readable) VEK_OS.SpinUntil(clock, target);
}

void VekDelayMilliseconds(uint32_t milliseconds) {
    // Made of separate 1000-microsecond waits, so the overhead of each adds up and the total may
    // run somewhat over.
    for (uint32_t i = 0; i < milliseconds; ++i) VekDelayMicroseconds(1000);
}

uint64_t VekGetTimeStampsPerMillisecond() {
    if (g_stamps_per_millisecond == 0) {
        uint64_t start = VekGetTimeStamp();
        VekDelayMicroseconds(10000);
        // The wait of 10,000 microseconds is 10 ms, hence the division by 10. With nanosecond
        // stamps the result is near 1,000,000, a little more because the delay overruns. The first
        // call takes those 10 ms.
        g_stamps_per_millisecond = (VekGetTimeStamp() - start) / 10;
    }
    return g_stamps_per_millisecond;
}

uint64_t VekGetTimeStampsPerMicrosecond() {
    if (g_stamps_per_microsecond == 0) {
        uint64_t start = VekGetTimeStamp();
        VekDelayMilliseconds(100);
        // 100 ms are 100,000 microseconds: about 100,000,000 ns elapsed gives a value near 1000.
        // The first call therefore takes a tenth of a second.
        g_stamps_per_microsecond = (VekGetTimeStamp() - start) / 100000;
    }
    return g_stamps_per_microsecond;
}

// ---------------------------------------------------------------- timer

void _VekOsSpecBeginTimerCallbackLoop(int) {
    VEK_TIMER_SLOT& slot = Global_OsVariables.Timers[0];
    // Runs as the SIGALRM handler, so the callback interrupts whatever the program is doing and
    // must keep to what is allowed in a signal handler.
    if (slot.Callback != nullptr) slot.Callback(slot.Context);
}

// Takes the handler's place after a timer is stopped: a late alarm then has no effect, whereas the
// default action for SIGALRM would end the process.
void _VekOsSpecDoNothingTimerCallback(int) {}

VEK_STATUS VekRegisterTimerCallback(VEK_TIMER_CALLBACK callback, uint32_t* period_ms, void* context,
                                    uint32_t* timer_id) {
    if (callback == nullptr || period_ms == nullptr || timer_id == nullptr) return VEK_INVALID_PARAMETER;
    // Gives the first free slot, or 2 when both are taken.
    uint32_t index = !g_timer_in_use[0] ? 0 : !g_timer_in_use[1] ? 1 : 2;
    if (index == 2) return VEK_TIMER_CALLBACK_FAILED;

    VEK_TIMER_SLOT& slot = Global_OsVariables.Timers[index];
    slot.Callback = callback;
    slot.Context = context;
    // The period is split for the interval timer: 1500 ms become 1 second and 500,000
    // microseconds. The first expiry equals the interval, so the first call comes after one full
    // period.
    slot.IntervalSeconds = slot.FirstExpirySeconds = static_cast<long>(*period_ms / 1000);
    slot.IntervalMicroseconds = slot.FirstExpiryMicroseconds = static_cast<long>((*period_ms % 1000) * 1000);
    slot.TimerId = index;

    // The handler goes in before the timer starts: an alarm with no handler
    // would end the process.
    VEK_OS.SetSignalHandler(SIGALRM, _VekOsSpecBeginTimerCallbackLoop);
    struct itimerval value = {};
    value.it_interval.tv_sec = slot.IntervalSeconds;
    value.it_interval.tv_usec = slot.IntervalMicroseconds;
    value.it_value.tv_sec = slot.FirstExpirySeconds;
    value.it_value.tv_usec = slot.FirstExpiryMicroseconds;
    if (VEK_OS.SetIntervalTimer(ITIMER_REAL, &value, nullptr) != 0) {
        // The slot was filled before the start so that an early alarm would find its callback;
        // after a failed start it is emptied again. It is not yet marked as in use at this point.
        std::memset(&slot, 0, sizeof(slot));
        return VEK_INVALID_PARAMETER;
    }
    g_timer_in_use[index] = TRUE;
    *timer_id = index;
    return VEK_SUCCESS;
}

VEK_STATUS VekUnregisterTimerCallback(uint32_t timer_id) {
    uint32_t index;
    if (timer_id == Global_OsVariables.Timers[0].TimerId) index = 0;
    else if (timer_id == Global_OsVariables.Timers[1].TimerId) index = 1;
    else return VEK_TIMER_CALLBACK_FAILED;

    VEK_TIMER_SLOT& slot = Global_OsVariables.Timers[index];
    // Saved because the slot is zeroed next and the wait further down still needs it.
    long microseconds = slot.IntervalMicroseconds;
    slot.TimerId = 0;
    slot.IntervalSeconds = slot.IntervalMicroseconds = 0;
    slot.FirstExpirySeconds = slot.FirstExpiryMicroseconds = 0;
    g_timer_in_use[index] = FALSE;
    // An all-zero value stops the timer.
    struct itimerval stop = {};
    bool stopped = VEK_OS.SetIntervalTimer(ITIMER_REAL, &stop, nullptr) == 0;

    // Let a callback that is already under way finish.
    VekDelayMilliseconds(static_cast<uint32_t>(microseconds / 1000 + 11));
    VEK_OS.SetSignalHandler(SIGALRM, _VekOsSpecDoNothingTimerCallback);
    // A refused stop is reported only here, after the slot has been released and the handler
    // replaced all the same.
    return stopped ? VEK_SUCCESS : VEK_TIMER_CALLBACK_FAILED;
}

// ---------------------------------------------------------------- locks

void VekInitializeMutex(VEK_MUTEX* mutex) {
    pthread_mutexattr_t attributes;
    int error_number = pthread_mutexattr_init(&attributes);
    bool have_attributes = error_number == 0;
    if (!have_attributes) {
        VekMaskedDebugPrint(VEK_DEBUG_KERNEL_LEVEL, "Error while initialize mutex attributes : %s",
                            std::strerror(error_number));
    } else {
        // With error checking, a thread that locks a mutex it already holds gets an error instead
        // of hanging, and unlocking one it does not hold is reported. The functions below log
        // those errors.
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
    }
    // If the attributes could not be set up, the mutex is still created, with the default
    // behaviour.
    error_number = pthread_mutex_init(mutex, have_attributes ? &attributes : nullptr);
    if (error_number != 0) {
        VekMaskedDebugPrint(VEK_DEBUG_KERNEL_LEVEL, "Error while initialize mutex: %s", std::strerror(error_number));
    }
    // The attributes are needed only during creation; destroying them does not affect the mutex.
    if (have_attributes) pthread_mutexattr_destroy(&attributes);
}

void VekDestroyMutex(VEK_MUTEX* mutex) {
    int error_number = pthread_mutex_destroy(mutex);
    if (error_number != 0) {
        VekMaskedDebugPrint(VEK_DEBUG_KERNEL_LEVEL, "Error while destroying mutex: %s", std::strerror(error_number));
    }
}

void VekAcquireMutex(VEK_MUTEX* mutex) {
    // The pthread calls return their error number and do not set errno. A failure is logged but
    // not passed on, so the caller continues as if it had the lock.
    int error_number = pthread_mutex_lock(mutex);
    if (error_number != 0) {
        VekMaskedDebugPrint(VEK_DEBUG_KERNEL_LEVEL, "Error while locking mutex: %s", std::strerror(error_number));
    }
}

void VekReleaseMutex(VEK_MUTEX* mutex) {
    int error_number = pthread_mutex_unlock(mutex);
    if (error_number != 0) {
        VekMaskedDebugPrint(VEK_DEBUG_KERNEL_LEVEL, "Error while release mutex: %s", std::strerror(error_number));
    }
}

// ---------------------------------------------------------------- threads

VEK_STATUS VekCreateThread(VEK_THREAD_FUNCTION function, void* context, VEK_THREAD* thread) {
    if (function == nullptr || thread == nullptr) return VEK_INVALID_PARAMETER;
    // The record is complete before the work starts, so the function can look at it. Running stays
    // FALSE, and a caller that polls afterwards finds the thread finished. A function that waits
    // for something its caller does later would never return.
    thread->Function = function;
    thread->Context = context;
    thread->Running = FALSE;
    // The system runs in one thread: the work is done before this returns.
    function(context);
    return VEK_SUCCESS;
}

BOOLEAN VekIsThreadRunning(VEK_THREAD* thread) { return thread != nullptr ? thread->Running : FALSE; }

VEK_STATUS VekMarkThreadFinished(VEK_THREAD* thread) {
    if (thread == nullptr) return VEK_INVALID_PARAMETER;
    thread->Running = FALSE;
    return VEK_SUCCESS;
}

void _VekOsSpecThreadEntry(VEK_THREAD* thread) {
    if (thread == nullptr || thread->Function == nullptr) return;
    // Running is TRUE just while the function executes, on the thread that called this.
    thread->Running = TRUE;
    thread->Function(thread->Context);
    thread->Running = FALSE;
}

// ---------------------------------------------------------------- port I/O

VEK_STATUS VekEnableIoPortAccess(uint16_t base_port) {
    // A connected module performs the port accesses itself, so the process needs no permission of
    // its own. Otherwise eight ports are opened, starting at the base: 0xCF8 covers 0xCF8 to
    // 0xCFF.
    if (VekIsKwDriverConnected()) return VEK_SUCCESS;
    return VEK_OS.IoPermission(base_port, 8, 1) == 0 ? VEK_SUCCESS : VEK_NO_PCI_RESOURCES;
}

uint8_t VekReadPort8(uint16_t port) {
    // The module is preferred whenever it is connected, as in the other port functions. The second
    // argument is the width in bytes.
    if (VekIsKwDriverConnected()) return static_cast<uint8_t>(_VekKwReadPort(port, 1));
    return static_cast<uint8_t>(VEK_OS.PortIn(port, 1));
}

uint16_t VekReadPort16(uint16_t port) {
    if (VekIsKwDriverConnected()) return static_cast<uint16_t>(_VekKwReadPort(port, 2));
    return static_cast<uint16_t>(VEK_OS.PortIn(port, 2));
}

uint32_t VekReadPort32(uint16_t port) {
    if (VekIsKwDriverConnected()) return _VekKwReadPort(port, 4);
    return VEK_OS.PortIn(port, 4);
}

BOOLEAN VekWritePort8(uint16_t port, uint8_t value) {
    // The module reports whether the write worked. The direct route below has no result to report
    // and answers TRUE.
    if (VekIsKwDriverConnected()) return _VekKwWritePort(port, 1, value);
    VEK_OS.PortOut(port, 1, value);
    return TRUE;
}

BOOLEAN VekWritePort16(uint16_t port, uint16_t value) {
    if (VekIsKwDriverConnected()) return _VekKwWritePort(port, 2, value);
    VEK_OS.PortOut(port, 2, value);
    return TRUE;
}

BOOLEAN VekWritePort32(uint16_t port, uint32_t value) {
    if (VekIsKwDriverConnected()) return _VekKwWritePort(port, 4, value);
    VEK_OS.PortOut(port, 4, value);
    return TRUE;
}

BOOLEAN VekIsPortIoSupported() { return TRUE; }

// ---------------------------------------------------------------- shell commands

const char* _VekGetCurrentShell() {
    static const char* const kTcsh = "/bin/tcsh";
    static const char* const kSh = "/bin/sh";
    // Lets the shell started for the pipe print its own name. The answer is one of two constant
    // strings, which the caller must not free; whatever is not recognized ends in /bin/sh.
    FILE* pipe = VEK_OS.POpen("echo $0", "r");
    if (pipe == nullptr) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekGetCurrentShell: Cannot open file pointer by popen, errno: %#x\n",
                            errno);
    } else {
        char word[256] = {};
        // The limit of 255 leaves room for the terminator in the 256-byte buffer.
        int scanned = std::fscanf(pipe, "%255s", word);
        VEK_OS.PClose(pipe);
        if (scanned == 1) {
            if (std::strcmp(word, "-tcsh") == 0) return kTcsh;
            if (std::strcmp(word, "sh") == 0) return kSh;
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekGetCurrentShell: ERROR - unknown shell: %s\n", word);
        } else {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekGetCurrentShell: ERROR - could not get shell response\n");
        }
    }
    VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                        "_VekGetCurrentShell: ERROR, cannot determine current shell - returning default - %s\n", kSh);
    return kSh;
}

VEK_STATUS _VekSilentCommand(const char* command, VEK_STATUS failure_status) {
    if (command == nullptr) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekSilentCommand: ERROR Command is NULL\n");
        return VEK_INVALID_PARAMETER;
    }
    // The C shell family writes the redirection of both outputs differently from sh, so the suffix
    // follows the shell that was found.
    const char* suffix =
        std::strcmp(_VekGetCurrentShell(), "/bin/tcsh") == 0 ? " > & /dev/null" : " > /dev/null 2>&1";
    // A redirection after a pipeline binds to its last command only, so the
    // command is grouped in a subshell first: then every command of it, and
    // the shell's own complaint about one it cannot find, writes into the
    // suffix's /dev/null.
    size_t size = std::strlen(command) + std::strlen(suffix) + 3;
    // The 3 extra bytes are the two parentheses and the terminator. For "ls" and the 17-character
    // sh suffix that is 2 + 17 + 3 = 22.
    char* line = static_cast<char*>(VEK_ALLOCATE(size));
    if (line == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    // The command goes in unchanged and is read as shell syntax, so any quoting is up to the
    // caller.
    std::snprintf(line, size, "(%s)%s", command, suffix);
    int result = VEK_OS.System(line);
    VEK_STATUS status = VEK_SUCCESS;
    // Covers a shell that could not be started as well as a command that ended with a non-zero
    // code; either gives the status the caller chose.
    if (result != 0) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekSilentCommand: Cannot execute command %s - errno %d\n", command,
                            errno);
        status = failure_status;
    }
    VEK_FREE(line);
    return status;
}

VEK_STATUS _VekScanResponseOfCommand(const char* command, VEK_STATUS failure_status, const char* format, ...) {
    if (command == nullptr || format == nullptr) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekScanResponseOfCommand: Command or Format is NULL!\n");
        return VEK_INVALID_PARAMETER;
    }
    // Only the command's standard output is read; its errors, and the
    // shell's about any command of it, would reach the user's terminal, so
    // the whole command's standard error goes to /dev/null (a read pipe
    // always runs /bin/sh).
    static const char kDiscardErrors[] = " 2>/dev/null";
    // sizeof already counts the terminator, so just the two parentheses are added: "ls" needs 2 +
    // 13 + 2 = 17 bytes.
    size_t size = std::strlen(command) + sizeof(kDiscardErrors) + 2;
    char* line = static_cast<char*>(VEK_ALLOCATE(size));
    if (line == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    std::snprintf(line, size, "(%s)%s", command, kDiscardErrors);
    FILE* pipe = VEK_OS.POpen(line, "r");
    // Kept before the buffer is freed, since freeing may change errno.
    int open_error = errno;
    VEK_FREE(line);
    if (pipe == nullptr) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekScanResponseOfCommand: Command '%s' execution failed! Errno: %d\n",
                            command, open_error);
        return failure_status;
    }
    va_list arguments;
    va_start(arguments, format);
    int scanned = std::vfscanf(pipe, format, arguments);
    va_end(arguments);
    VEK_STATUS status = VEK_SUCCESS;
    // One converted value is enough for success. With a format of two values of which one matches,
    // the second variable keeps what it had, so callers should set their variables beforehand.
    if (scanned == EOF || scanned == 0) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekScanResponseOfCommand: Scanning for command '%s' failed! Errno: %d\n",
                            command, errno);
        status = failure_status;
    }
    // The command's exit code is not looked at; the scanned text alone decides the status.
    VEK_OS.PClose(pipe);
    return status;
}

VEK_STATUS VekRebootSystem() {
    VEK_OS.System("reboot");
    return VEK_SUCCESS;
}

VEK_STATUS VekClearScreenCommand() {
    VEK_OS.System("clear");
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------- bounded copies

char* VekStringCopySafe(char* destination, size_t destination_size, const char* source, size_t source_length) {
    // A source length of 0 is refused as well: null is returned and the destination stays as it
    // was, not emptied.
    if (destination == nullptr || destination_size == 0 || source == nullptr || source_length == 0) return nullptr;
    // One byte is kept for the terminator: a destination of 8 and a length of 20 give 7. Size 0
    // was refused above, so the subtraction cannot wrap.
    size_t count = source_length < destination_size - 1 ? source_length : destination_size - 1;
    // As strncpy: up to count bytes, stopping at the source's end, the rest
    // of the count cleared (written out: GCC takes a bound that follows the
    // source's length, as callers pass it, for a mistake).
    size_t at = 0;
    // Never looks beyond the given length, so the source needs no terminator if that many bytes
    // are readable.
    for (; at < count && source[at] != '\0'; ++at) destination[at] = source[at];
    for (; at < count; ++at) destination[at] = '\0';
    // Always terminated, also after a copy of full count.
    destination[count] = '\0';
    return destination;
}

char* VekStringConcatenateSafe(char* destination, size_t destination_size, const char* source, size_t count) {
    if (destination == nullptr || destination_size == 0 || source == nullptr || count == 0) return nullptr;
    // Bounded, so a destination without a terminator gives its full size; the next test then ends
    // it in its last byte and appends nothing.
    size_t length = strnlen(destination, destination_size);
    if (length >= destination_size - 1) {
        destination[destination_size - 1] = '\0';
        return destination;
    }
    // With size 10 and "abcd" present, 5 bytes are free. Appending "efghijk" with count 7 takes 5
    // of them and yields "abcdefghi", with the terminator in the tenth byte.
    size_t room = destination_size - 1 - length;
    size_t take = strnlen(source, count < room ? count : room);
    std::memcpy(destination + length, source, take);
    destination[length + take] = '\0';
    return destination;
}

void VekMemoryCopySafe(void* destination, size_t destination_size, const void* source, size_t source_size) {
    if (destination == nullptr || source == nullptr) return;
    // Copies the smaller of the two sizes, so a source that is too long is cut without notice.
    // Overlapping ranges are allowed.
    std::memmove(destination, source, destination_size < source_size ? destination_size : source_size);
}

void VekMemoryCopy(void* destination, const void* source, size_t length) {
    if (destination == nullptr || source == nullptr) return;
    std::memmove(destination, source, length);
}

int VekPrintStringFormatted(char* buffer, size_t size, const char* format, ...) {
    if (buffer == nullptr || size == 0 || format == nullptr) return -1;
    va_list arguments;
    va_start(arguments, format);
    // Returns the length the full text would have had: 12 characters into a buffer of 8 store 7
    // and return 12. A result equal to or above the size therefore means the text was cut.
    int result = std::vsnprintf(buffer, size, format, arguments);
    va_end(arguments);
    return result;
}

int VekScanFormattedString(const char* text, const char* format, ...) {
    if (text == nullptr || format == nullptr) return -1;
    va_list arguments;
    va_start(arguments, format);
    int result = std::vsscanf(text, format, arguments);
    va_end(arguments);
    return result;
}

int VekFileScanFormattedString(FILE* stream, const char* format, ...) {
    // Answers 0, no values converted, for missing arguments, where the string version above
    // answers -1.
    if (stream == nullptr || format == nullptr) return 0;
    va_list arguments;
    va_start(arguments, format);
    int result = std::vfscanf(stream, format, arguments);
    va_end(arguments);
    return result;
}

FILE* VekOpenFile(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) return nullptr;
    struct stat status = {};
    if (VEK_OS.Stat(path, &status) == 0) {
        // On Linux a directory can be opened for reading as a stream and fails only at the first
        // read, so it is refused beforehand.
        if (S_ISDIR(status.st_mode)) return nullptr;
    } else if (errno != ENOENT) {
        return nullptr;
    }
    return VEK_OS.FOpen(path, mode);
}

void VekCloseFile(FILE* stream) {
    if (stream != nullptr) VEK_OS.FClose(stream);
}

FILE* _VekOpenLogFileNoFollow(const char* path) {
    if (path == nullptr) return nullptr;
    struct stat status = {};
    // This query follows links and merely filters out directories; the refusal of a link comes
    // from O_NOFOLLOW in the open below.
    if (VEK_OS.Stat(path, &status) == 0 && S_ISDIR(status.st_mode)) return nullptr;
    // Written as root: a symbolic link planted at the path is not followed.
    int fd = VEK_OS.Open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    FILE* stream = VEK_OS.FdOpen(fd, "a");
    // The stream owns the descriptor only if it was created; otherwise it has to be closed here.
    if (stream == nullptr) VEK_OS.Close(fd);
    return stream;
}

// Works as strtok: it writes terminators into the text and remembers its place between calls, with
// null continuing the last text. Two texts must not be split in turns.
char* VekStringTokenize(char* text, const char* delimiters) { return std::strtok(text, delimiters); }

const char* VekGetEnvironmentVariable(const char* name, char* buffer, size_t buffer_size) {
    if (name == nullptr) return nullptr;
    const char* value = VEK_OS.GetEnv(name);
    // Copied only if it fits with its terminator: 7 characters fit a buffer of 8, 8 do not.
    // Otherwise the buffer is untouched, and the returned pointer to the environment's own string
    // is still valid for reading.
    if (value != nullptr && buffer != nullptr && std::strlen(value) < buffer_size) {
        std::memcpy(buffer, value, std::strlen(value) + 1);
    }
    return value;
}

// ---------------------------------------------------------------- small queries

uint32_t VekGetNumberOfProcessors() {
    static uint32_t processors = 0;
    if (processors == 0) {
        long count = VEK_OS.GetProcessorCount();
        // A failed query counts as one processor, so callers never get 0. That answer is kept as
        // well, and the system is not asked again.
        processors = count > 0 ? static_cast<uint32_t>(count) : 1;
    }
    return processors;
}

// Where debug output can go on Linux: the debugger (0x02), a file (0x08), syslog
// (0x10), and 0x01; a test may narrow it to see how callers cope.
uint32_t Global_VekDebugPrintCapabilities = 0x1B;

VEK_STATUS VekGetDebugPrintCapabilities(uint32_t* capabilities) {
    // The argument may be null; the call still succeeds.
    if (capabilities != nullptr) *capabilities = Global_VekDebugPrintCapabilities;
    return VEK_SUCCESS;
}

// The same limit above which the non-paged allocation functions return null.
uint32_t VekGetMaximumContiguousAllocationSize() { return VEK_MAX_CONTIGUOUS_ALLOCATION; }

uint64_t _VekOsSpecGetEfiAcpi20Address() {
    FILE* file = VekOpenFile("/sys/firmware/efi/systab", "r");
    // Systems not started through EFI do not have this file; 0 then means no address.
    if (file == nullptr) return 0;
    char line[128] = {};
    uint64_t address = 0;
    // Only the first line is read, so the entry is found just when it leads the table.
    if (std::fgets(line, sizeof(line), file) != nullptr) {
        unsigned long long value = 0;
        char end = 0;
        // The line must be exactly "ACPI20=0x<hex>" and its newline.
        if (std::sscanf(line, "ACPI20=0x%llx%c", &value, &end) == 2 && end == '\n') address = value;
    }
    VekCloseFile(file);
    return address;
}

VEK_STATUS _VekOsSpecErrnoToStatus(int error_number, VEK_STATUS fallback) {
    switch (error_number) {
    case EPERM:
    case EACCES: return VEK_FLASH_REGION_PROTECTED;
    case ESRCH: return VEK_NOT_IMPLEMENTED;
    case EBADF:
    case ENOTTY: return VEK_INVALID_DRIVER_HANDLE;
    case EAGAIN:
    case EBUSY: return VEK_FLASH_BUSY;
    case ENOMEM: return VEK_NOT_ENOUGH_SPACE;
    // The one case that uses the caller's fallback. Numbers not listed become
    // VEK_IO_DRIVER_CALL_FAILED instead.
    case EFAULT: return fallback;
    case EINVAL: return VEK_INVALID_PARAMETER;
    default: return VEK_IO_DRIVER_CALL_FAILED;
    }
}

}  // extern "C"
