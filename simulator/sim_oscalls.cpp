// The simulated machine's answers to the OS-call table.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "sim_kwmodule.h"
#include "sim_machine.h"
#include "vek_oscalls.h"

namespace sim {
namespace {

Machine& M() { return *Machine::Current(); }

// Every call but a clock read counts as activity, so busy waits on the clock
// speed up only while nothing else happens.
void Activity() {
    M().clock.NoteActivity();
    M().RunDueEvents();
}

struct OpenFile {
    std::string path;  // resolved
    std::shared_ptr<SpecialFile> special;
    off_t offset = 0;
    int flags = 0;
    bool socket = false;
    // The directory the descriptor holds, followed by its id wherever it
    // is moved; what it was, for one removed since.
    uint64_t node_id = 0;
    Node held;
};

constexpr int kFirstFd = 1000;  // far above the real descriptors 0, 1, 2
std::map<int, OpenFile> g_files;
int g_next_fd = kFirstFd;
// The descriptor the last ioctl went to and its file: a bus scan sends
// millions of ioctls to one descriptor, and the map's search was a sixth of
// each. A map's entries stay where they are until erased, which forgets it.
int g_ioctl_fd = -1;
OpenFile* g_ioctl_file = nullptr;
// Advisory locks on virtual files (see SimLockFile): resolved path -> the
// descriptor holding it.
std::map<std::string, int> g_file_locks;  // resolved path -> descriptor holding it

struct SimMapping {
    size_t length;
    std::shared_ptr<SpecialFile> special;
};
std::map<void*, SimMapping> g_mappings;

struct DirectoryStream {
    std::string path;
    std::vector<std::string> names;
    size_t index = 0;
};

template <typename T>
T Fail(int error_number, T value) {
    errno = error_number;
    return value;
}

bool IsSimFd(int fd) { return g_files.count(fd) != 0; }

// Whether the machine's user may read (04), write (02) or search (01) the
// node: root may do anything; the owner is judged by the owner's bits and
// anyone else by the others' (the simulated user is in no group).
bool Permits(const Node& node, mode_t want) {
    if (M().uid == 0) return true;
    const mode_t bits = node.owner == M().uid ? (node.mode >> 6) & 07 : node.mode & 07;
    return (bits & want) == want;
}

// Whether a directory on the way refuses the user the search a lookup
// needs, walked as the kernel walks the path given: each component is
// looked up in the directory reached so far, starting at the root, or at
// the working directory for a relative path (so even "." and ".." need the
// working directory's search permission, and a relative path passes the
// directories above the working directory only when ".." climbs to them).
bool WalkRefused(const std::string& full, const char* given) {
    if (M().uid == 0) return false;
    const std::string path = given != nullptr ? given : full;
    std::string at = "/";
    if (!path.empty() && path[0] != '/') M().WorkingDirectoryNow(&at);
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        const Node* directory = M().vfs.Find(at);
        if (directory != nullptr && directory->type == NodeType::Directory && !Permits(*directory, 01)) return true;
        if (part == "..") at = Vfs::Parent(at);
        else if (part != ".") at = at == "/" ? "/" + part : at + "/" + part;
    }
    return false;
}

void CopyText(char* destination, size_t size, const std::string& text) {
    size_t length = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(destination, text.data(), length);
    destination[length] = '\0';
}

// ---------------------------------------------------------------- process

uid_t SimGetUid() {
    Activity();
    return M().uid;
}

int SimUname(struct utsname* name) {
    Activity();
    std::memset(name, 0, sizeof(*name));
    CopyText(name->sysname, sizeof(name->sysname), "Linux");
    CopyText(name->nodename, sizeof(name->nodename), M().nodename);
    CopyText(name->release, sizeof(name->release), M().release);
    CopyText(name->version, sizeof(name->version), "#1 SMP");
    CopyText(name->machine, sizeof(name->machine), M().machine);
    return 0;
}

const char* SimGetEnv(const char* name) { return getenv(name); }

long SimGetProcessorCount() { return M().processors; }

long SimGetPageSize() { return 4096; }

// Every clock counts uptime but the real-time one, which reads the
// machine's date as it moves on with uptime.
int SimClockGetTime(clockid_t clock, struct timespec* now) {
    uint64_t stamp = M().clock_stopped ? M().stopped_clock_ns : M().clock.Read();
    if (clock == CLOCK_REALTIME) stamp = stamp - Clock::kStartNs + M().date_seconds * 1000000000ull;
    now->tv_sec = static_cast<time_t>(stamp / 1000000000ull);
    now->tv_nsec = static_cast<long>(stamp % 1000000000ull);
    return 0;
}

void SimSpinUntil(clockid_t, uint64_t target_ns) {
    if (M().clock_stopped) {
        // The wait was reckoned from the stopped time: it lasts what it asked for.
        const uint64_t asked = target_ns > M().stopped_clock_ns ? target_ns - M().stopped_clock_ns : 0;
        M().clock.SpinUntil(M().clock.Now() + asked);
        return;
    }
    M().clock.SpinUntil(target_ns);
}

uint64_t ToNs(const timeval& value) {
    return static_cast<uint64_t>(value.tv_sec) * 1000000000ull + static_cast<uint64_t>(value.tv_usec) * 1000ull;
}

int SimSetIntervalTimer(int which, const struct itimerval* value, struct itimerval* old) {
    Activity();
    if (which != ITIMER_REAL) return Fail(EINVAL, -1);
    int error_number = 0;
    if (M().TakeFailure("SetIntervalTimer", &error_number)) return Fail(error_number, -1);
    Clock& clock = M().clock;
    if (old != nullptr) {
        old->it_value.tv_sec = static_cast<time_t>(clock.TimerRemaining() / 1000000000ull);
        old->it_value.tv_usec = static_cast<suseconds_t>(clock.TimerRemaining() % 1000000000ull / 1000);
        old->it_interval.tv_sec = static_cast<time_t>(clock.TimerInterval() / 1000000000ull);
        old->it_interval.tv_usec = static_cast<suseconds_t>(clock.TimerInterval() % 1000000000ull / 1000);
    }
    if (value != nullptr) clock.SetTimer(ToNs(value->it_value), ToNs(value->it_interval));
    return 0;
}

// The machine's timers deliver the alarm to the handler it keeps; the real
// process's action for the signal is the same handler, so an alarm sent from
// outside (kill -ALRM) meets what the program set, as on Linux.
VEK_OS_SIGNAL_HANDLER SimSetSignalHandler(int signal_number, VEK_OS_SIGNAL_HANDLER handler) {
    Activity();
    if (signal_number != SIGALRM) return signal(signal_number, handler);
    VEK_OS_SIGNAL_HANDLER previous = M().alarm_handler;
    M().alarm_handler = handler;
    signal(SIGALRM, handler);
    return previous;
}

// The alarm goes to the handler the machine keeps; any other signal is real.
// An alarm raised with the default action ends the process, as on Linux.
int SimRaiseSignal(int signal_number) {
    Activity();
    if (signal_number != SIGALRM) return raise(signal_number);
    VEK_OS_SIGNAL_HANDLER handler = M().alarm_handler;
    if (handler == SIG_DFL) return raise(SIGALRM);
    if (handler != SIG_IGN) handler(SIGALRM);
    return 0;
}

// ---------------------------------------------------------------- files

// Linux refuses a path with a component longer than 255 bytes, or longer
// than 4095 bytes as a whole, with ENAMETOOLONG; it never shortens a name.
bool NameTooLong(const char* path) {
    if (path == nullptr) return false;
    size_t component = 0, length = 0;
    for (const char* p = path; *p != '\0'; p++, length++) {
        component = *p == '/' ? 0 : component + 1;
        if (component > 255) return true;
    }
    return length >= 4096;
}

int SimOpen(const char* path, int flags, mode_t mode) {
    Activity();
    if (NameTooLong(path)) return Fail(ENAMETOOLONG, -1);
    Machine& machine = M();
    std::string full = machine.ResolvePath(path);
    int error_number = 0;
    if (machine.TakeFailure("Open:" + full, &error_number)) return Fail(error_number, -1);
    if (WalkRefused(full, path)) return Fail(EACCES, -1);
    Node* link = machine.vfs.Find(full);
    // As the kernel checks them: a directory open of a link is "not a
    // directory" before it is a link not followed.
    if ((flags & O_NOFOLLOW) != 0 && link != nullptr && link->type == NodeType::Link) {
        return Fail((flags & O_DIRECTORY) != 0 ? ENOTDIR : ELOOP, -1);
    }
    std::string resolved;
    Node* node = machine.vfs.Resolve(full, &resolved);
    if (node == nullptr) {
        if ((flags & O_CREAT) == 0) return Fail(ENOENT, -1);
        if (!machine.vfs.IsDirectory(Vfs::Parent(full))) return Fail(ENOENT, -1);
        if (link != nullptr) return Fail(ENOENT, -1);  // a dangling link
        machine.vfs.WriteFile(full, "", mode & 07777);
        resolved = full;
        node = machine.vfs.Find(full);
        node->owner = machine.uid;
    } else if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) {
        return Fail(EEXIST, -1);
    }
    int access = flags & O_ACCMODE;
    if (node->type == NodeType::Directory && access != O_RDONLY) return Fail(EISDIR, -1);
    if ((flags & O_DIRECTORY) != 0 && node->type != NodeType::Directory) return Fail(ENOTDIR, -1);
    // A descriptor that only holds its node (O_PATH) asks for no access to it.
    const bool path_only = (flags & O_PATH) != 0;
    if (!path_only && !Permits(*node, access == O_RDONLY ? 04 : access == O_WRONLY ? 02 : 06)) return Fail(EACCES, -1);
    OpenFile file;
    file.path = resolved;
    file.flags = flags;
    if (node->type == NodeType::Directory) {
        file.node_id = node->id;
        file.held = *node;
    }
    if (path_only) {
        const int fd = g_next_fd++;
        g_files[fd] = file;
        return fd;
    }
    if (node->type == NodeType::Special) {
        file.special = node->special;
        int result = file.special->OnOpen(flags);
        if (result < 0) return Fail(-result, -1);
    } else if (node->type == NodeType::File && (flags & O_TRUNC) != 0 && access != O_RDONLY) {
        node->content.clear();
    }
    int fd = g_next_fd++;
    g_files[fd] = file;
    return fd;
}

int SimClose(int fd) {
    Activity();
    if (!IsSimFd(fd)) return fd >= 0 && fd <= 2 ? close(fd) : Fail(EBADF, -1);
    for (auto it = g_file_locks.begin(); it != g_file_locks.end(); ++it) {
        if (it->second == fd) {  // closing the file releases its lock
            g_file_locks.erase(it);
            break;
        }
    }
    g_files.erase(fd);
    if (fd == g_ioctl_fd) g_ioctl_fd = -1;
    return 0;
}

ssize_t SimPRead(int fd, void* buffer, size_t count, off_t offset) {
    Activity();
    if (!IsSimFd(fd)) return fd == 0 ? pread(fd, buffer, count, offset) : Fail(EBADF, -1);
    OpenFile& file = g_files[fd];
    if ((file.flags & O_ACCMODE) == O_WRONLY || (file.flags & O_PATH) != 0) return Fail(EBADF, -1);
    if (file.special) {
        ssize_t result = file.special->ReadAt(buffer, count, offset);
        return result < 0 ? Fail(static_cast<int>(-result), -1) : result;
    }
    Node* node = M().vfs.Find(file.path);
    if (node == nullptr) return 0;
    if (node->type == NodeType::Directory) return Fail(EISDIR, -1);
    if (offset >= static_cast<off_t>(node->content.size())) return 0;
    size_t available = node->content.size() - static_cast<size_t>(offset);
    size_t length = count < available ? count : available;
    std::memcpy(buffer, node->content.data() + offset, length);
    return static_cast<ssize_t>(length);
}

ssize_t SimPWrite(int fd, const void* buffer, size_t count, off_t offset) {
    Activity();
    if (!IsSimFd(fd)) return Fail(EBADF, -1);
    OpenFile& file = g_files[fd];
    if ((file.flags & O_ACCMODE) == O_RDONLY || (file.flags & O_PATH) != 0) return Fail(EBADF, -1);
    int error_number = 0;
    if (!M().fail_next.empty() && M().TakeFailure("Write:" + file.path, &error_number)) {
        return Fail(error_number, -1);
    }
    if (file.special) {
        ssize_t result = file.special->WriteAt(buffer, count, offset);
        return result < 0 ? Fail(static_cast<int>(-result), -1) : result;
    }
    Node* node = M().vfs.Find(file.path);
    if (node == nullptr) return static_cast<ssize_t>(count);  // unlinked while open
    size_t end = static_cast<size_t>(offset) + count;
    if (node->content.size() < end) node->content.resize(end, '\0');
    std::memcpy(node->content.data() + offset, buffer, count);
    return static_cast<ssize_t>(count);
}

ssize_t SimRead(int fd, void* buffer, size_t count) {
    if (!IsSimFd(fd)) return fd >= 0 && fd <= 2 ? read(fd, buffer, count) : Fail(EBADF, -1);
    OpenFile& file = g_files[fd];
    ssize_t result = SimPRead(fd, buffer, count, file.offset);
    if (result > 0) g_files[fd].offset += result;
    return result;
}

ssize_t SimWrite(int fd, const void* buffer, size_t count) {
    if (!IsSimFd(fd)) return fd >= 0 && fd <= 2 ? write(fd, buffer, count) : Fail(EBADF, -1);
    OpenFile& file = g_files[fd];
    if ((file.flags & O_APPEND) != 0 && !file.special) {
        Node* node = M().vfs.Find(file.path);
        file.offset = node != nullptr ? static_cast<off_t>(node->content.size()) : 0;
    }
    ssize_t result = SimPWrite(fd, buffer, count, file.offset);
    if (result > 0) g_files[fd].offset += result;
    return result;
}

off_t SimSeek(int fd, off_t offset, int whence) {
    Activity();
    if (!IsSimFd(fd)) return Fail(ESPIPE, static_cast<off_t>(-1));
    OpenFile& file = g_files[fd];
    off_t size = 0;
    if (file.special) size = file.special->Size();
    else if (Node* node = M().vfs.Find(file.path)) size = static_cast<off_t>(node->content.size());
    off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file.offset : size;
    if (base + offset < 0) return Fail(EINVAL, static_cast<off_t>(-1));
    file.offset = base + offset;
    return file.offset;
}

int SimIoctl(int fd, unsigned long request, void* argument) {
    Activity();
    if (fd != g_ioctl_fd) {
        auto found = g_files.find(fd);
        // The terminal stays the process's own, as for the other terminal calls: its size too.
        if (found == g_files.end() && request == TIOCGWINSZ) return ioctl(fd, TIOCGWINSZ, argument);
        if (found == g_files.end()) return Fail(EBADF, -1);
        g_ioctl_fd = fd;
        g_ioctl_file = &found->second;
    }
    OpenFile& file = *g_ioctl_file;
    int result = -ENOTTY;
    if (file.socket) result = M().socket_ioctl ? M().socket_ioctl(request, argument) : -EOPNOTSUPP;
    else if (file.special) result = file.special->Ioctl(request, argument);
    return result < 0 ? Fail(-result, -1) : result;
}

void* SimMmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    Activity();
    if (fd < 0 && (flags & MAP_ANONYMOUS) != 0) return mmap(address, length, protection, flags, fd, offset);
    if (!IsSimFd(fd)) return Fail(EBADF, MAP_FAILED);
    OpenFile& file = g_files[fd];
    int error_number = 0;
    if (M().TakeFailure("Mmap:" + file.path, &error_number)) return Fail(error_number, MAP_FAILED);
    if (!file.special) return Fail(ENODEV, MAP_FAILED);
    void* mapped = file.special->Map(length, protection, offset, &error_number);
    if (mapped == nullptr) return Fail(error_number, MAP_FAILED);
    g_mappings[mapped] = SimMapping{length, file.special};
    return mapped;
}

int SimMunmap(void* address, size_t length) {
    Activity();
    auto it = g_mappings.find(address);
    if (it == g_mappings.end()) return Fail(EINVAL, -1);
    int result = it->second.special->Unmap(address, length);
    g_mappings.erase(it);
    return result < 0 ? Fail(-result, -1) : 0;
}

void FillStat(const Node& node, struct stat* status) {
    std::memset(status, 0, sizeof(*status));
    mode_t type = S_IFREG;
    if (node.type == NodeType::Directory) type = S_IFDIR;
    else if (node.type == NodeType::Link) type = S_IFLNK;
    else if (node.type == NodeType::Special) type = node.character_device ? S_IFCHR : S_IFREG;
    status->st_mode = type | (node.mode & 07777);
    status->st_size = node.type == NodeType::Special ? node.special->Size() : static_cast<off_t>(node.content.size());
    status->st_nlink = 1;
    status->st_uid = node.owner;
    status->st_ino = static_cast<ino_t>(node.id);
}

int SimStat(const char* path, struct stat* status) {
    Activity();
    if (NameTooLong(path)) return Fail(ENAMETOOLONG, -1);
    int error_number = ENOENT;
    const std::string full = M().ResolvePath(path);
    if (WalkRefused(full, path)) return Fail(EACCES, -1);
    Node* node = M().vfs.Resolve(full, nullptr, &error_number);
    if (node == nullptr) return Fail(error_number, -1);
    FillStat(*node, status);
    return 0;
}

int SimLStat(const char* path, struct stat* status) {
    Activity();
    if (NameTooLong(path)) return Fail(ENAMETOOLONG, -1);
    std::string full = M().ResolvePath(path);
    if (WalkRefused(full, path)) return Fail(EACCES, -1);
    Node* node = M().vfs.Find(full);
    if (node == nullptr) {
        // Links in the parent still resolve; only the last component is not followed.
        std::string parent = M().vfs.ResolvePath(Vfs::Parent(full));
        node = M().vfs.Find(parent + "/" + Vfs::BaseName(full));
    }
    if (node == nullptr) return Fail(ENOENT, -1);
    FillStat(*node, status);
    return 0;
}

ssize_t SimReadLink(const char* path, char* buffer, size_t size) {
    Activity();
    if (NameTooLong(path)) return Fail(ENAMETOOLONG, -1);
    std::string full = M().ResolvePath(path);
    Node* node = M().vfs.Find(M().vfs.ResolvePath(Vfs::Parent(full)) + "/" + Vfs::BaseName(full));
    if (node == nullptr) return Fail(ENOENT, -1);
    if (node->type != NodeType::Link) return Fail(EINVAL, -1);
    size_t length = node->content.size() < size ? node->content.size() : size;
    std::memcpy(buffer, node->content.data(), length);
    return static_cast<ssize_t>(length);
}

int SimUnlink(const char* path) {
    Activity();
    if (NameTooLong(path)) return Fail(ENAMETOOLONG, -1);
    std::string full = M().ResolvePath(path);
    int error_number = 0;
    if (M().TakeFailure("Unlink:" + full, &error_number)) return Fail(error_number, -1);
    Node* node = M().vfs.Find(full);
    if (node == nullptr) return Fail(ENOENT, -1);
    if (node->type == NodeType::Directory) return Fail(EISDIR, -1);
    M().vfs.Remove(full);
    return 0;
}

int SimMakeDirectory(const char* path, mode_t mode) {
    Activity();
    if (NameTooLong(path)) return Fail(ENAMETOOLONG, -1);
    std::string full = M().ResolvePath(path);
    if (M().vfs.Find(full) != nullptr) return Fail(EEXIST, -1);
    if (!M().vfs.IsDirectory(Vfs::Parent(full))) return Fail(ENOENT, -1);
    M().vfs.MakeDirectory(full, mode & 07777);
    return 0;
}

void* SimOpenDirectory(const char* path) {
    Activity();
    if (NameTooLong(path)) return Fail(ENAMETOOLONG, static_cast<void*>(nullptr));
    std::string resolved;
    const std::string full = M().ResolvePath(path);
    if (WalkRefused(full, path)) return Fail(EACCES, static_cast<void*>(nullptr));
    Node* node = M().vfs.Resolve(full, &resolved);
    if (node == nullptr) return Fail(ENOENT, static_cast<void*>(nullptr));
    if (node->type != NodeType::Directory) return Fail(ENOTDIR, static_cast<void*>(nullptr));
    if (!Permits(*node, 04)) return Fail(EACCES, static_cast<void*>(nullptr));
    auto* stream = new DirectoryStream;
    stream->path = resolved;
    stream->names = {".", ".."};
    for (auto& name : M().vfs.List(resolved)) stream->names.push_back(name);
    return stream;
}

int SimReadDirectory(void* directory, VEK_OS_DIRENT* entry) {
    Activity();
    auto* stream = static_cast<DirectoryStream*>(directory);
    if (stream->index >= stream->names.size()) return 0;
    const std::string& name = stream->names[stream->index++];
    std::memset(entry, 0, sizeof(*entry));
    CopyText(entry->Name, sizeof(entry->Name), name);
    Node* node = name == "." || name == ".." ? nullptr : M().vfs.Find(stream->path + "/" + name);
    entry->Type = DT_DIR;
    if (node != nullptr) {
        entry->Type = node->type == NodeType::Directory ? DT_DIR
                      : node->type == NodeType::Link  ? DT_LNK
                      : node->type == NodeType::Special && node->character_device ? DT_CHR
                                                                                 : DT_REG;
    }
    return 1;
}

int SimCloseDirectory(void* directory) {
    delete static_cast<DirectoryStream*>(directory);
    return 0;
}

// Streams over simulated descriptors. A stream the product still holds when
// the machine is gone (a log file flushed at process exit) reaches nothing.
ssize_t CookieRead(void* cookie, char* buffer, size_t size) {
    if (Machine::Current() == nullptr) return -1;
    return SimRead(static_cast<int>(reinterpret_cast<intptr_t>(cookie)), buffer, size);
}
ssize_t CookieWrite(void* cookie, const char* buffer, size_t size) {
    if (Machine::Current() == nullptr) return 0;
    ssize_t result = SimWrite(static_cast<int>(reinterpret_cast<intptr_t>(cookie)), buffer, size);
    return result < 0 ? 0 : result;
}
int CookieSeek(void* cookie, off64_t* offset, int whence) {
    if (Machine::Current() == nullptr) return -1;
    off_t result = SimSeek(static_cast<int>(reinterpret_cast<intptr_t>(cookie)), static_cast<off_t>(*offset), whence);
    if (result < 0) return -1;
    *offset = result;
    return 0;
}
int CookieClose(void* cookie) {
    if (Machine::Current() == nullptr) return 0;
    return SimClose(static_cast<int>(reinterpret_cast<intptr_t>(cookie)));
}

FILE* SimFdOpen(int fd, const char* mode) {
    Activity();
    if (!IsSimFd(fd)) return Fail(EBADF, static_cast<FILE*>(nullptr));
    cookie_io_functions_t functions = {CookieRead, CookieWrite, CookieSeek, CookieClose};
    return fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), mode, functions);
}

int ModeToFlags(const char* mode) {
    bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r': return plus ? O_RDWR : O_RDONLY;
    case 'w': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default: return -1;
    }
}

FILE* SimFOpen(const char* path, const char* mode) {
    int flags = ModeToFlags(mode);
    if (flags < 0) return Fail(EINVAL, static_cast<FILE*>(nullptr));
    int fd = SimOpen(path, flags, 0644);
    if (fd < 0) return nullptr;
    FILE* stream = SimFdOpen(fd, mode);
    if (stream == nullptr) SimClose(fd);
    return stream;
}

int SimFClose(FILE* stream) { return fclose(stream); }

// ---------------------------------------------------------------- shell

struct PipeStream {
    std::string output;
    size_t position = 0;
};
std::map<FILE*, int> g_pipe_status;

ssize_t PipeRead(void* cookie, char* buffer, size_t size) {
    auto* pipe = static_cast<PipeStream*>(cookie);
    size_t available = pipe->output.size() - pipe->position;
    size_t length = size < available ? size : available;
    std::memcpy(buffer, pipe->output.data() + pipe->position, length);
    pipe->position += length;
    return static_cast<ssize_t>(length);
}
int PipeClose(void* cookie) {
    delete static_cast<PipeStream*>(cookie);
    return 0;
}

int SimSystem(const char* command) {
    Activity();
    if (command == nullptr) return 1;  // a shell is available
    CommandRunner::Result result = M().commands.Run(command);
    return (result.exit_status & 0xFF) << 8;  // as a wait status
}

FILE* SimPOpen(const char* command, const char* mode) {
    Activity();
    if (mode[0] != 'r') return Fail(EINVAL, static_cast<FILE*>(nullptr));
    int error_number = 0;
    if (M().TakeFailure("POpen", &error_number)) return Fail(error_number, static_cast<FILE*>(nullptr));
    CommandRunner::Result result = M().commands.Run(command);
    auto* pipe = new PipeStream{result.output, 0};
    cookie_io_functions_t functions = {PipeRead, nullptr, nullptr, PipeClose};
    FILE* stream = fopencookie(pipe, "r", functions);
    if (stream == nullptr) {
        delete pipe;
        return nullptr;
    }
    g_pipe_status[stream] = (result.exit_status & 0xFF) << 8;
    return stream;
}

int SimPClose(FILE* stream) {
    auto it = g_pipe_status.find(stream);
    if (it == g_pipe_status.end()) return Fail(ECHILD, -1);
    int status = it->second;
    g_pipe_status.erase(it);
    fclose(stream);
    return status;
}

// ---------------------------------------------------------------- kernel, ports, device memory

int SimDeleteModule(const char* name, unsigned flags) {
    Activity();
    if (std::strcmp(name, "kwlinux") != 0) return Fail(ENOENT, -1);
    if (M().uid != 0) return Fail(EPERM, -1);
    int error_number = M().module->Unload(flags);
    return error_number != 0 ? Fail(error_number, -1) : 0;
}

int SimIoPermission(unsigned long from, unsigned long count, int on) {
    Activity();
    if (M().uid != 0) return Fail(EPERM, -1);
    int error_number = 0;
    if (M().TakeFailure("IoPermission", &error_number)) return Fail(error_number, -1);
    if (from + count > 0x10000) return Fail(EINVAL, -1);
    if (on) M().port_permissions.emplace_back(from, count);
    return 0;
}

uint32_t SimPortIn(uint16_t port, unsigned width) {
    Activity();
    if (!M().PortPermitted(port, width)) ++M().unpermitted_port_accesses;
    uint32_t value = 0xFFFFFFFFu;
    if (M().port_read && M().port_read(port, width, &value)) return value;
    return width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
}

void SimPortOut(uint16_t port, unsigned width, uint32_t value) {
    Activity();
    if (!M().PortPermitted(port, width)) ++M().unpermitted_port_accesses;
    if (M().port_write) M().port_write(port, width, value);
}

uint64_t SimMemoryRead(const volatile void* address, unsigned width) {
    Activity();
    auto raw = reinterpret_cast<uintptr_t>(address);
    if (Machine::MemoryWindow* window = M().FindWindow(raw)) return window->read(raw - window->base, width);
    return Global_VekLinuxOsCalls.MemoryRead(address, width);
}

void SimMemoryWrite(volatile void* address, unsigned width, uint64_t value) {
    Activity();
    auto raw = reinterpret_cast<uintptr_t>(address);
    if (Machine::MemoryWindow* window = M().FindWindow(raw)) {
        window->write(raw - window->base, width, value);
        return;
    }
    Global_VekLinuxOsCalls.MemoryWrite(address, width, value);
}

int SimSocket(int, int, int) {
    Activity();
    int error_number = 0;
    if (M().TakeFailure("Socket", &error_number)) return Fail(error_number, -1);
    OpenFile file;
    file.path = "socket:";
    file.socket = true;
    file.flags = O_RDWR;
    int fd = g_next_fd++;
    g_files[fd] = file;
    return fd;
}

void SimSyslogLine(const char* identity, int option, int facility, int priority, const char* line) {
    Activity();
    M().syslog.push_back(SyslogEntry{identity, option, facility, priority, line});
}

int SimIsTerminal(int fd) { return IsSimFd(fd) ? Fail(ENOTTY, 0) : isatty(fd); }
int SimTerminalGetAttributes(int fd, struct termios* attributes) {
    return IsSimFd(fd) ? Fail(ENOTTY, -1) : tcgetattr(fd, attributes);
}
int SimTerminalSetAttributes(int fd, int when, const struct termios* attributes) {
    return IsSimFd(fd) ? Fail(ENOTTY, -1) : tcsetattr(fd, when, attributes);
}

// ---------------------------------------------------------------- working directory

char* SimGetCurrentDirectory(char* buffer, size_t size) {
    Activity();
    std::string directory;
    // As the kernel does, a working directory removed since is no path, and
    // one moved is where it went.
    if (!M().WorkingDirectoryNow(&directory)) return Fail(ENOENT, static_cast<char*>(nullptr));
    if (buffer == nullptr || size <= directory.size()) return Fail(ERANGE, static_cast<char*>(nullptr));
    memcpy(buffer, directory.c_str(), directory.size() + 1);
    return buffer;
}

int SimChangeDirectory(const char* path) {
    Activity();
    if (NameTooLong(path)) return Fail(ENAMETOOLONG, -1);
    Machine& machine = M();
    std::string resolved;
    int error_number = ENOENT;
    const std::string full = machine.ResolvePath(path);
    if (WalkRefused(full, path)) return Fail(EACCES, -1);
    Node* node = machine.vfs.Resolve(full, &resolved, &error_number);
    if (node == nullptr) return Fail(error_number, -1);
    if (node->type != NodeType::Directory) return Fail(ENOTDIR, -1);
    if (!Permits(*node, 01)) return Fail(EACCES, -1);
    machine.working_directory = resolved;
    machine.working_directory_id = node->id;
    return 0;
}

// Into the directory the descriptor holds: where it has been moved to, or,
// removed since, into the removed directory, as the kernel allows (its path
// is then none, and ".." leads to where it was). Its search permission is
// checked as it is now.
int SimChangeDirectoryTo(int fd) {
    Activity();
    auto found = g_files.find(fd);
    if (found == g_files.end() || found->second.socket) return Fail(EBADF, -1);
    const OpenFile& file = found->second;
    Machine& machine = M();
    if (file.node_id == 0) return Fail(ENOTDIR, -1);
    const Node* at_path = machine.vfs.Find(file.path);
    const std::string now =
        at_path != nullptr && at_path->id == file.node_id ? file.path : machine.vfs.PathOf(file.node_id);
    const Node* node = now.empty() ? &file.held : machine.vfs.Find(now);
    if (!Permits(*node, 01)) return Fail(EACCES, -1);
    machine.working_directory = now.empty() ? file.path : now;
    machine.working_directory_id = file.node_id;
    return 0;
}

int SimFStat(int fd, struct stat* status) {
    Activity();
    auto it = g_files.find(fd);
    if (it == g_files.end() || it->second.socket) return Fail(EBADF, -1);
    const OpenFile& file = it->second;
    if (file.node_id == 0) {
        Node* node = M().vfs.Find(file.path);
        if (node == nullptr) return Fail(EBADF, -1);
        FillStat(*node, status);
        return 0;
    }
    // A directory held, wherever it is; removed, as it was, with no link left.
    Node* at_path = M().vfs.Find(file.path);
    if (at_path != nullptr && at_path->id == file.node_id) {
        FillStat(*at_path, status);
        return 0;
    }
    const std::string now = M().vfs.PathOf(file.node_id);
    FillStat(now.empty() ? file.held : *M().vfs.Find(now), status);
    if (now.empty()) status->st_nlink = 0;
    return 0;
}

// ---------------------------------------------------------------- descriptors and locks

// The standard descriptors are the real ones; a simulated file keeps the
// close-on-exec flag it was opened with.
int SimGetDescriptorFlags(int fd) {
    Activity();
    auto found = g_files.find(fd);
    if (found == g_files.end()) return fd >= 0 && fd <= 2 ? fcntl(fd, F_GETFD) : Fail(EBADF, -1);
    return (found->second.flags & O_CLOEXEC) != 0 ? FD_CLOEXEC : 0;
}

// Advisory locks on virtual files, held by the open file that took them.
// Runs of separate processes on one persisted machine never meet here: the
// machine holds its state directory locked from loading to exit, so a second
// process waits before it starts. Inside one process a lock held through
// another open file refuses LOCK_NB (EWOULDBLOCK) and a blocking request
// (EDEADLK: nothing else in the process could release it).

int SimLockFile(int fd, int operation) {
    Activity();
    auto found = g_files.find(fd);
    if (found == g_files.end() || found->second.socket) return Fail(EBADF, -1);
    const std::string& path = found->second.path;
    int error_number = 0;
    if (M().TakeFailure("Lock:" + path, &error_number)) return Fail(error_number, -1);
    auto held = g_file_locks.find(path);
    if ((operation & LOCK_UN) != 0) {
        if (held != g_file_locks.end() && held->second == fd) g_file_locks.erase(held);
        return 0;
    }
    auto foreign = M().foreign_locks.find(path);
    const bool held_elsewhere = foreign != M().foreign_locks.end() && M().clock.Now() < foreign->second;
    if ((held != g_file_locks.end() && held->second != fd) || held_elsewhere) {
        return Fail((operation & LOCK_NB) != 0 ? EWOULDBLOCK : EDEADLK, -1);
    }
    g_file_locks[path] = fd;
    return 0;
}

// ---------------------------------------------------------------- signals, process, sleep

// Signals other than SIGALRM are the real process's, so the mask is the real
// one; SIGALRM is the machine's virtual alarm and never held.
int SimSetSignalMask(int how, const sigset_t* set, sigset_t* old) {
    Activity();
    sigset_t real;
    const sigset_t* wanted = nullptr;
    if (set != nullptr) {
        real = *set;
        sigdelset(&real, SIGALRM);
        wanted = &real;
    }
    return sigprocmask(how, wanted, old);
}

pid_t SimGetProcessId() {
    Activity();
    return M().process_id;
}

void SimSleep(uint64_t nanoseconds) {
    Activity();
    M().clock.Advance(nanoseconds);
    M().RunDueEvents();
}

constexpr VEK_OS_CALLS kSimulatedCalls = {
    SimGetUid,        SimUname,         SimGetEnv,         SimGetProcessorCount, SimGetPageSize, SimClockGetTime,
    SimSpinUntil,     SimSetIntervalTimer, SimSetSignalHandler, SimRaiseSignal,
    SimOpen,          SimClose,         SimRead,           SimWrite,          SimPRead,
    SimPWrite,        SimSeek,          SimIoctl,          SimMmap,           SimMunmap,
    SimStat,          SimLStat,         SimReadLink,       SimUnlink,         SimMakeDirectory,
    SimOpenDirectory, SimReadDirectory, SimCloseDirectory, SimFOpen,          SimFdOpen,
    SimFClose,        SimSystem,        SimPOpen,          SimPClose,         SimDeleteModule,
    SimIoPermission,  SimPortIn,        SimPortOut,        SimMemoryRead,     SimMemoryWrite,
    SimSocket,        SimSyslogLine,    SimIsTerminal,     SimTerminalGetAttributes,
    SimTerminalSetAttributes, SimGetCurrentDirectory, SimChangeDirectory, SimChangeDirectoryTo, SimFStat,
    SimGetDescriptorFlags, SimLockFile,
    SimSetSignalMask, SimGetProcessId, SimSleep,
};

Machine* g_installed = nullptr;

}  // namespace

void Machine::Install() {
    g_installed = this;
    g_files.clear();
    g_ioctl_fd = -1;
    g_mappings.clear();
    // Descriptors are not numbered again from the start: a stream still held
    // from an earlier machine then reaches no file of this one.
    clock.on_alarm = [this] {
        if (alarm_handler != nullptr && alarm_handler != SIG_IGN && alarm_handler != SIG_DFL) alarm_handler(SIGALRM);
    };
    Global_VekOsCalls = kSimulatedCalls;
}

void Machine::Uninstall() {
    if (g_installed != this) return;
    VekOsCallsRestoreDefaults();
    g_installed = nullptr;
}

Machine* Machine::Current() { return g_installed; }

}  // namespace sim
