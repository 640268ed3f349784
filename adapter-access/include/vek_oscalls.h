// The one table of operating-system calls the Linux layer uses.
//
// Every libc or kernel call the platform layer (and the console's terminal
// layer) makes goes through Global_VekOsCalls. The default entries forward to
// the C library; a simulated machine, or a single test, can replace any entry.
// Nothing else in the product calls the system directly, which keeps the whole
// Linux layer testable without hardware or root rights.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <termios.h>

// One directory entry as returned by VEK_OS_CALLS::ReadDirectory.
struct VEK_OS_DIRENT {
    char Name[256];
    unsigned char Type;  // DT_DIR, DT_REG, DT_LNK, DT_CHR ... as in <dirent.h>
};

using VEK_OS_SIGNAL_HANDLER = void (*)(int);

struct VEK_OS_CALLS {
    // process and system
    uid_t (*GetUid)();
    int (*Uname)(struct utsname* name);
    const char* (*GetEnv)(const char* name);
    long (*GetProcessorCount)();
    long (*GetPageSize)();
    int (*ClockGetTime)(clockid_t clock, struct timespec* now);
    // Busy-waits until the clock reads strictly later than the target (in ns).
    void (*SpinUntil)(clockid_t clock, uint64_t target_ns);
    int (*SetIntervalTimer)(int which, const struct itimerval* value, struct itimerval* old);
    VEK_OS_SIGNAL_HANDLER (*SetSignalHandler)(int signal_number, VEK_OS_SIGNAL_HANDLER handler);
    int (*RaiseSignal)(int signal_number);

    // files and devices
    int (*Open)(const char* path, int flags, mode_t mode);
    int (*Close)(int fd);
    ssize_t (*Read)(int fd, void* buffer, size_t count);
    ssize_t (*Write)(int fd, const void* buffer, size_t count);
    ssize_t (*PRead)(int fd, void* buffer, size_t count, off_t offset);
    ssize_t (*PWrite)(int fd, const void* buffer, size_t count, off_t offset);
    off_t (*Seek)(int fd, off_t offset, int whence);
    int (*Ioctl)(int fd, unsigned long request, void* argument);
    void* (*Mmap)(void* address, size_t length, int protection, int flags, int fd, off_t offset);
    int (*Munmap)(void* address, size_t length);
    int (*Stat)(const char* path, struct stat* status);
    int (*LStat)(const char* path, struct stat* status);
    ssize_t (*ReadLink)(const char* path, char* buffer, size_t size);
    int (*Unlink)(const char* path);
    int (*MakeDirectory)(const char* path, mode_t mode);
    void* (*OpenDirectory)(const char* path);
    int (*ReadDirectory)(void* directory, VEK_OS_DIRENT* entry);  // 1 entry, 0 end, -1 error
    int (*CloseDirectory)(void* directory);
    FILE* (*FOpen)(const char* path, const char* mode);
    FILE* (*FdOpen)(int fd, const char* mode);
    int (*FClose)(FILE* stream);

    // shell commands
    int (*System)(const char* command);
    FILE* (*POpen)(const char* command, const char* mode);
    int (*PClose)(FILE* stream);

    // kernel, ports and device memory
    int (*DeleteModule)(const char* name, unsigned flags);
    int (*IoPermission)(unsigned long from, unsigned long count, int on);
    uint32_t (*PortIn)(uint16_t port, unsigned width);                 // width 1, 2 or 4 bytes
    void (*PortOut)(uint16_t port, unsigned width, uint32_t value);
    uint64_t (*MemoryRead)(const volatile void* address, unsigned width);  // mapped device memory
    void (*MemoryWrite)(volatile void* address, unsigned width, uint64_t value);
    int (*Socket)(int domain, int type, int protocol);

    // system log
    void (*SyslogLine)(const char* identity, int option, int facility, int priority, const char* line);

    // terminal
    int (*IsTerminal)(int fd);
    int (*TerminalGetAttributes)(int fd, struct termios* attributes);
    int (*TerminalSetAttributes)(int fd, int when, const struct termios* attributes);

    // working directory
    char* (*GetCurrentDirectory)(char* buffer, size_t size);
    int (*ChangeDirectory)(const char* path);
    // fchdir: into the directory an open descriptor holds, wherever it has
    // been moved to since (a directory is opened with Open and O_DIRECTORY).
    int (*ChangeDirectoryTo)(int fd);

    // status of an open file (what it is, who may write it)
    int (*FStat)(int fd, struct stat* status);
    // descriptors and advisory locks
    int (*GetDescriptorFlags)(int fd);         // fcntl F_GETFD: -1 with EBADF when the descriptor is closed
    int (*LockFile)(int fd, int operation);   // flock: LOCK_EX, LOCK_NB, LOCK_UN

    // signals held over a critical section (sigprocmask), the process's id,
    // and a wait that sleeps instead of spinning
    int (*SetSignalMask)(int how, const sigset_t* set, sigset_t* old);
    pid_t (*GetProcessId)();
    void (*Sleep)(uint64_t nanoseconds);
};

// The table in force, and the C-library defaults it starts with.
extern "C" VEK_OS_CALLS Global_VekOsCalls;
extern "C" const VEK_OS_CALLS Global_VekLinuxOsCalls;

// Puts every entry back to its C-library default.
extern "C" void VekOsCallsRestoreDefaults();

// Short alias for the table in force, for the Linux layer's own use.
#define VEK_OS Global_VekOsCalls
