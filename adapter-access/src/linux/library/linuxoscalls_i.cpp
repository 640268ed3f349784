// The C-library side of the OS-call table: every entry forwards to the system.
#include "vek_oscalls.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <sys/io.h>
// Wraps C-library and system calls in plain functions and gathers them in one positional table of
// function pointers. Most wrappers are a bare call, so results and errno reach the caller as the
// system left them; those that spin, sleep, read directories, write syslog lines or touch ports
// and memory add a few steps of their own. The table exists twice: a constant copy that keeps the
// defaults, and a writable one whose entries can be replaced. Restoring copies the first over the
// second. Without x86 port I/O, stubs fill the port entries, so the table keeps its shape.
#define VEK_HAVE_PORT_IO 1
#endif

namespace {

uid_t LinuxGetUid() { return getuid(); }
int LinuxUname(struct utsname* name) { return uname(name); }
const char* LinuxGetEnv(const char* name) { return getenv(name); }
// Counts the configured processors, which can be more than are online.
long LinuxGetProcessorCount() { return sysconf(_SC_NPROCESSORS_CONF); }
long LinuxGetPageSize() { return sysconf(_SC_PAGESIZE); }
int LinuxClockGetTime(clockid_t clock, struct timespec* now) { return clock_gettime(clock, now); }
// Busy-waits without giving up the processor. The target is an absolute time in nanoseconds on the
// same clock, not a duration.
void LinuxSpinUntil(clockid_t clock, uint64_t target_ns) {
    for (;;) {
        struct timespec now = {};
        // A clock that cannot be read ends the wait; looping on would never see the target pass.
        if (clock_gettime(clock, &now) != 0) return;
        // 3 s and 5 ns become 3000000005. The seconds are widened first so that the product is
        // formed in 64 bits.
        uint64_t stamp = static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
        if (stamp > target_ns) return;
    }
}
int LinuxSetIntervalTimer(int which, const struct itimerval* value, struct itimerval* old) {
    // In C++ the library declares the first parameter as an enumeration, and an int does not
    // convert to one without the cast.
    return setitimer(static_cast<__itimer_which>(which), value, old);
}
VEK_OS_SIGNAL_HANDLER LinuxSetSignalHandler(int signal_number, VEK_OS_SIGNAL_HANDLER handler) {
    return signal(signal_number, handler);
}
int LinuxRaiseSignal(int signal_number) { return raise(signal_number); }

int LinuxOpen(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }
int LinuxClose(int fd) { return close(fd); }
ssize_t LinuxRead(int fd, void* buffer, size_t count) { return read(fd, buffer, count); }
ssize_t LinuxWrite(int fd, const void* buffer, size_t count) { return write(fd, buffer, count); }
ssize_t LinuxPRead(int fd, void* buffer, size_t count, off_t offset) { return pread(fd, buffer, count, offset); }
ssize_t LinuxPWrite(int fd, const void* buffer, size_t count, off_t offset) {
    return pwrite(fd, buffer, count, offset);
}
off_t LinuxSeek(int fd, off_t offset, int whence) { return lseek(fd, offset, whence); }
int LinuxIoctl(int fd, unsigned long request, void* argument) { return ioctl(fd, request, argument); }
// Failure comes back as MAP_FAILED, not as a null pointer.
void* LinuxMmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    return mmap(address, length, protection, flags, fd, offset);
}
int LinuxMunmap(void* address, size_t length) { return munmap(address, length); }
int LinuxStat(const char* path, struct stat* status) { return stat(path, status); }
int LinuxLStat(const char* path, struct stat* status) { return lstat(path, status); }
// The result is the number of bytes placed; readlink adds no terminating zero, so the caller must.
ssize_t LinuxReadLink(const char* path, char* buffer, size_t size) { return readlink(path, buffer, size); }
int LinuxUnlink(const char* path) { return unlink(path); }
int LinuxMakeDirectory(const char* path, mode_t mode) { return mkdir(path, mode); }

void* LinuxOpenDirectory(const char* path) { return opendir(path); }
// Answers 1 with the entry filled, 0 at the end of the directory and -1 on an error with errno
// set.
int LinuxReadDirectory(void* directory, VEK_OS_DIRENT* entry) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    struct dirent* next = readdir(static_cast<DIR*>(directory));
    if (next == nullptr) return errno == 0 ? 0 : -1;
    // A longer name is cut to leave room for the terminator. Copying also detaches it from the
    // buffer that readdir may reuse on its next call.
    size_t length = strnlen(next->d_name, sizeof(entry->Name) - 1);
    std::memcpy(entry->Name, next->d_name, length);
    entry->Name[length] = '\0';
    entry->Type = next->d_type;
    return 1;
}
int LinuxCloseDirectory(void* directory) { return closedir(static_cast<DIR*>(directory)); }

FILE* LinuxFOpen(const char* path, const char* mode) { return fopen(path, mode); }
FILE* LinuxFdOpen(int fd, const char* mode) { return fdopen(fd, mode); }
int LinuxFClose(FILE* stream) { return fclose(stream); }

int LinuxSystem(const char* command) { return system(command); }
FILE* LinuxPOpen(const char* command, const char* mode) { return popen(command, mode); }
int LinuxPClose(FILE* stream) { return pclose(stream); }

int LinuxDeleteModule(const char* name, unsigned flags) {
    // Goes through the raw system call; syscall() turns a kernel error into -1 and errno, as the
    // other wrappers report it.
    return static_cast<int>(syscall(SYS_delete_module, name, flags));
}

#ifdef VEK_HAVE_PORT_IO
int LinuxIoPermission(unsigned long from, unsigned long count, int on) { return ioperm(from, count, on); }
// The process needs port permission first, or the instruction faults. Any width other than 1 or 2
// is read as 4 bytes.
uint32_t LinuxPortIn(uint16_t port, unsigned width) {
    if (width == 1) return inb(port);
    if (width == 2) return inw(port);
    return inl(port);
}
void LinuxPortOut(uint16_t port, unsigned width, uint32_t value) {
    // The value comes before the port in the out family, the reverse of this function's own order.
    if (width == 1) outb(static_cast<uint8_t>(value), port);
    else if (width == 2) outw(static_cast<uint16_t>(value), port);
    else outl(value, port);
}
#else
int LinuxIoPermission(unsigned long, unsigned long, int) { errno = ENOSYS; return -1; }
// All ones is also what a read from an absent device commonly gives.
uint32_t LinuxPortIn(uint16_t, unsigned) { return 0xFFFFFFFFu; }
void LinuxPortOut(uint16_t, unsigned, uint32_t) {}
#endif

// The volatile access keeps the load at the requested width, which matters for device registers.
// The address must be mapped and suit the width; any width other than 1, 2 or 4 loads 8 bytes.
uint64_t LinuxMemoryRead(const volatile void* address, unsigned width) {
    switch (width) {
    case 1: return *static_cast<const volatile uint8_t*>(address);
    case 2: return *static_cast<const volatile uint16_t*>(address);
    case 4: return *static_cast<const volatile uint32_t*>(address);
    default: return *static_cast<const volatile uint64_t*>(address);
    }
}
void LinuxMemoryWrite(volatile void* address, unsigned width, uint64_t value) {
    switch (width) {
    case 1: *static_cast<volatile uint8_t*>(address) = static_cast<uint8_t>(value); break;
    case 2: *static_cast<volatile uint16_t*>(address) = static_cast<uint16_t>(value); break;
    case 4: *static_cast<volatile uint32_t*>(address) = static_cast<uint32_t>(value); break;
    default: *static_cast<volatile uint64_t*>(address) = value; break;
    }
}
int LinuxSocket(int domain, int type, int protocol) { return socket(domain, type, protocol); }

void LinuxSyslogLine(const char* identity, int option, int facility, int priority, const char* line) {
    // openlog keeps the identity pointer rather than a copy, so the string must stay alive until
    // the log is closed.
    openlog(identity, option, facility);
    // The fixed format keeps percent signs in the line from being read as conversions.
    syslog(priority, "%s", line);
    closelog();
}

int LinuxIsTerminal(int fd) { return isatty(fd); }
int LinuxTerminalGetAttributes(int fd, struct termios* attributes) { return tcgetattr(fd, attributes); }
int LinuxTerminalSetAttributes(int fd, int when, const struct termios* attributes) {
    return tcsetattr(fd, when, attributes);
}

char* LinuxGetCurrentDirectory(char* buffer, size_t size) { return getcwd(buffer, size); }
int LinuxChangeDirectory(const char* path) { return chdir(path); }
int LinuxChangeDirectoryTo(int fd) { return fchdir(fd); }
int LinuxFStat(int fd, struct stat* status) { return fstat(fd, status); }
int LinuxGetDescriptorFlags(int fd) { return fcntl(fd, F_GETFD); }
int LinuxLockFile(int fd, int operation) { return flock(fd, operation); }
int LinuxSetSignalMask(int how, const sigset_t* set, sigset_t* old) { return sigprocmask(how, set, old); }
pid_t LinuxGetProcessId() { return getpid(); }
void LinuxSleep(uint64_t nanoseconds) {
    // 2500000000 ns splits into 2 s and 500000000 ns, keeping the second field below the limit
    // nanosleep accepts.
    struct timespec left = {static_cast<time_t>(nanoseconds / 1000000000ull), static_cast<long>(nanoseconds % 1000000000ull)};
    // An interrupted sleep stores the time remaining in the same structure, so the next round
    // waits only for the rest. Any other failure ends the loop.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Entries are matched to the structure's members by position alone. A new call must go at the same
// place in both, or later pointers land in the wrong members.
constexpr VEK_OS_CALLS kLinuxOsCalls = {
    LinuxGetUid,        LinuxUname,          LinuxGetEnv,          LinuxGetProcessorCount, LinuxGetPageSize,
    LinuxClockGetTime,  LinuxSpinUntil,      LinuxSetIntervalTimer, LinuxSetSignalHandler,
    LinuxRaiseSignal,
    LinuxOpen,          LinuxClose,          LinuxRead,            LinuxWrite,
    LinuxPRead,         LinuxPWrite,         LinuxSeek,            LinuxIoctl,
    LinuxMmap,          LinuxMunmap,         LinuxStat,            LinuxLStat,
    LinuxReadLink,      LinuxUnlink,         LinuxMakeDirectory,   LinuxOpenDirectory,
    LinuxReadDirectory, LinuxCloseDirectory, LinuxFOpen,           LinuxFdOpen,
    LinuxFClose,        LinuxSystem,         LinuxPOpen,           LinuxPClose,
    LinuxDeleteModule,  LinuxIoPermission,   LinuxPortIn,          LinuxPortOut,
    LinuxMemoryRead,    LinuxMemoryWrite,    LinuxSocket,          LinuxSyslogLine,
    LinuxIsTerminal,    LinuxTerminalGetAttributes, LinuxTerminalSetAttributes,
    LinuxGetCurrentDirectory, LinuxChangeDirectory, LinuxChangeDirectoryTo, LinuxFStat,
    LinuxGetDescriptorFlags, LinuxLockFile,
    LinuxSetSignalMask, LinuxGetProcessId, LinuxSleep,
};

}  // namespace

extern "C" {
const VEK_OS_CALLS Global_VekLinuxOsCalls = kLinuxOsCalls;
VEK_OS_CALLS Global_VekOsCalls = kLinuxOsCalls;
}

// The whole table is copied without a lock, so no other thread should be calling through it
// meanwhile.
extern "C" void VekOsCallsRestoreDefaults() { Global_VekOsCalls = Global_VekLinuxOsCalls; }
