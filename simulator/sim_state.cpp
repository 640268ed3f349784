// The state directory's opening, lock, loads and saves (sim_state.h).
#include "sim_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

constexpr unsigned kLockWaitMs = 60000;
constexpr long kLockPollMs = 5;
constexpr int kMostTries = 100;
constexpr int kParentRetries = 3;

void Say(const std::string& line) { std::fprintf(stderr, "ostrel: simulated machine: %s\n", line.c_str()); }

// Makes each missing directory of the path, mode 0700. Answers 0 or the
// errno of the first that could not be made; `made_last` says whether the
// path's own directory was made here, and `made_parents` gets each parent
// made here, outermost first.
int MakeDirectories(const std::string& path, bool* made_last, std::vector<std::string>* made_parents) {
    *made_last = false;
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (!part.empty()) {
            const bool made = ::mkdir(part.c_str(), 0700) == 0;
            if (!made && errno != EEXIST) return errno;
            if (slash == std::string::npos) *made_last = made;
            else if (made) made_parents->push_back(part);
        }
        if (slash == std::string::npos) return 0;
    }
}

// The waiting line names the program that waits: the gallery and the tools
// run machines too.
void SayWaiting(const std::string& path) {
    std::fprintf(stderr, "%s: simulated machine: waiting for another run on %s\n", program_invocation_short_name,
                 path.c_str());
}

// Whether the open directory is still the one at the path (a run before may
// have removed it, or put another in its place).
bool StillAtPath(int fd, const std::string& path) {
    struct stat held {}, named {};
    if (::fstat(fd, &held) != 0 || held.st_nlink == 0) return false;
    if (::lstat(path.c_str(), &named) != 0) return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

StateDirectory::~StateDirectory() { Close(); }

void StateDirectory::Close() {
    if (fd_ >= 0) ::close(fd_);  // ends the lock as well
    fd_ = -1;
    open_error_ = 0;
    refusal_.clear();
    path_.clear();
    opened_ = false;
    made_ = false;
    made_parents_.clear();
    locked_ = false;
}

void StateDirectory::RemoveIfMadeAndEmpty() {
    if (fd_ < 0 || !made_ || !locked_ || !StillAtPath(fd_, path_)) return;
    // rmdir leaves a directory that holds files alone.
    if (::rmdir(path_.c_str()) != 0) return;
    made_ = false;
    // Then the parents made for it, innermost first, while they are empty:
    // one that another run has put its own directory in stays.
    while (!made_parents_.empty() && ::rmdir(made_parents_.back().c_str()) == 0) made_parents_.pop_back();
    made_parents_.clear();
}

std::string StateDirectory::Unusable() const {
    if (fd_ >= 0) return "";
    if (!refusal_.empty()) return refusal_;
    return std::strerror(open_error_ != 0 ? open_error_ : EBADF);
}

bool StateDirectory::Open(const std::string& path, bool lock, std::string* error,
                          const volatile sig_atomic_t* stop) {
    Close();
    path_ = path;
    opened_ = true;
    auto refuse = [&](const std::string& why) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        refusal_ = why;
        if (error != nullptr) *error = "state directory " + path + ": " + why;
        return false;
    };
    if (path.empty()) return refuse("no path");
    bool said = false;
    int missing_parents = 0;
    struct timespec start {};
    for (int tries = 0;; tries++) {
        // Each try follows a removal by the run before; a directory removed
        // again and again is given up on rather than chased for ever.
        if (tries == kMostTries) return refuse("is removed each time it is made");
        const int made = MakeDirectories(path, &made_, &made_parents_);
        // A parent removed between two of its mkdirs (by a run that made it
        // and kept nothing, at that run's exit) is made again; a parent
        // that is a dangling link stays "No such file or directory".
        if (made == ENOENT && ++missing_parents <= kParentRetries) continue;
        // O_NOFOLLOW on the last part: a planted link is refused, not followed.
        fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0) {
            const int why = errno;
            struct stat link {};
            if (::lstat(path.c_str(), &link) == 0) {
                if (S_ISLNK(link.st_mode)) return refuse("is a symbolic link");
                if (!S_ISDIR(link.st_mode)) return refuse("is not a directory");
            }
            // It could not be made: no refusal, but nothing can be kept.
            open_error_ = made != 0 ? made : why;
            return true;
        }
        struct stat status {};
        if (::fstat(fd_, &status) != 0) return refuse(std::strerror(errno));
        if (status.st_uid != ::geteuid()) {
            return refuse("belongs to another user (uid " + std::to_string(status.st_uid) + ")");
        }
        if ((status.st_mode & S_IWOTH) != 0) {
            return refuse("is writable by others");
        }
        if (!lock) break;
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) return refuse(std::string("cannot lock: ") + std::strerror(errno));
            if (!said) SayWaiting(path);
            if (!said) ::clock_gettime(CLOCK_MONOTONIC, &start);
            said = true;
            // Polled, so that a run that never ends (stopped, or hung) stops
            // this one after a while instead of holding it for good. The
            // wait is the time elapsed on the monotonic clock, not the
            // pauses' sum: on a loaded machine a pause lasts longer than asked.
            for (;;) {
                if (stop != nullptr && *stop != 0) return refuse("stopped while waiting for another run");
                const struct timespec pause = {0, kLockPollMs * 1000000L};
                ::nanosleep(&pause, nullptr);
                if (stop != nullptr && *stop != 0) return refuse("stopped while waiting for another run");
                if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) break;
                struct timespec now {};
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                const long long waited_ms = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000L;
                if (errno != EWOULDBLOCK && errno != EINTR) {
                    return refuse(std::string("cannot lock: ") + std::strerror(errno));
                }
                if (waited_ms >= static_cast<long long>(kLockWaitMs)) {
                    return refuse("another run has held it for " + std::to_string(kLockWaitMs / 1000) + " s");
                }
            }
        }
        // The run that held it may have removed it (it made it and kept
        // nothing): held, a removed directory would keep nothing this run
        // saves. It is made and locked again.
        if (StillAtPath(fd_, path)) {
            locked_ = true;
            break;
        }
        ::close(fd_);
        fd_ = -1;
    }
    RemoveStaleTemporaries();
    return true;
}

namespace {

bool AllDigits(const std::string& text, size_t most) {
    return !text.empty() && text.size() <= most && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

bool StateDirectory::TemporaryOwner(const std::string& file_name, long* pid) {
    if (file_name.size() < 6 || file_name[0] != '.') return false;
    const size_t last = file_name.rfind('.');
    if (last == 0) return false;
    const size_t middle = file_name.rfind('.', last - 1);
    if (middle == std::string::npos || middle < 2) return false;
    const std::string owner = file_name.substr(middle + 1, last - middle - 1);
    // Nine digits hold any PID and fit a 32-bit long.
    if (!AllDigits(owner, 9) || !AllDigits(file_name.substr(last + 1), 20)) return false;
    *pid = std::strtol(owner.c_str(), nullptr, 10);
    return *pid > 0;
}

// Only regular files of the temporary form whose writer no longer runs: a
// live run's file (whose PID answers kill 0, or EPERM for another user's)
// may still become its state file.
void StateDirectory::RemoveStaleTemporaries() const {
    const int listing = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* directory = ::fdopendir(listing);
    if (directory == nullptr) {
        ::close(listing);
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(directory)) {
        long pid = 0;
        if (!TemporaryOwner(entry->d_name, &pid) || pid == ::getpid()) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        struct stat status {};
        if (::fstatat(fd_, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) continue;
        stale.push_back(entry->d_name);
    }
    ::closedir(directory);
    for (const std::string& name : stale) ::unlinkat(fd_, name.c_str(), 0);
}

bool StateDirectory::Load(const std::string& name, size_t size, std::vector<uint8_t>* bytes) const {
    if (fd_ < 0) return false;
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return false;
        Say("not reading " + FilePath(name) + ": " + (errno == ELOOP ? "a symbolic link" : std::strerror(errno)));
        return false;
    }
    struct stat status {};
    std::string problem;
    if (::fstat(fd, &status) != 0) {
        problem = std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        problem = "not a regular file";
    } else if (static_cast<size_t>(status.st_size) != size) {
        problem = std::to_string(status.st_size) + " bytes where " + std::to_string(size) + " were expected";
    } else {
        bytes->assign(size, 0);
        size_t done = 0;
        while (done < size) {
            const ssize_t count = ::read(fd, bytes->data() + done, size - done);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) {
                problem = count < 0 ? std::strerror(errno) : "shorter than it was";
                break;
            }
            done += static_cast<size_t>(count);
        }
    }
    ::close(fd);
    if (problem.empty()) return true;
    Say("not reading " + FilePath(name) + " (" + problem + "); starting from the description's contents");
    return false;
}

bool StateDirectory::Save(const std::string& name, const std::vector<uint8_t>& bytes) const {
    auto fail = [&](const std::string& why) {
        Say("cannot save " + FilePath(name) + ": " + why);
        return false;
    };
    if (fd_ < 0) return fail(!refusal_.empty() ? refusal_ : std::strerror(open_error_ != 0 ? open_error_ : EBADF));
    // A temporary file in the same directory, renamed over the old one: the
    // file is always either the old contents or the new, never a part.
    static std::atomic<unsigned> serial{0};
    const std::string temporary = "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(serial++);
    const int fd = ::openat(fd_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(std::strerror(errno));
    int why = 0;
    size_t done = 0;
    while (done < bytes.size() && why == 0) {
        const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) why = count < 0 ? errno : ENOSPC;
        else done += static_cast<size_t>(count);
    }
    if (::close(fd) != 0 && why == 0) why = errno;
    if (why == 0 && ::renameat(fd_, temporary.c_str(), fd_, name.c_str()) != 0) why = errno;
    if (why == 0) return true;
    ::unlinkat(fd_, temporary.c_str(), 0);
    return fail(std::strerror(why));
}

bool StateDirectory::SaveFailed(const std::string& name, int error_number) const {
    Say("cannot save " + FilePath(name) + ": " + std::strerror(error_number));
    return false;
}

bool StateDirectory::Patch(const std::string& name, const std::vector<uint8_t>& all, size_t offset,
                           size_t count) const {
    if (fd_ < 0 || offset > all.size() || count > all.size() - offset) return Save(name, all);
    const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Save(name, all);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || static_cast<size_t>(status.st_size) != all.size()) {
        ::close(fd);
        return Save(name, all);
    }
    int why = 0;
    size_t done = 0;
    while (done < count && why == 0) {
        const ssize_t written = ::pwrite(fd, all.data() + offset + done, count - done, static_cast<off_t>(offset + done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) why = written < 0 ? errno : ENOSPC;
        else done += static_cast<size_t>(written);
    }
    if (::close(fd) != 0 && why == 0) why = errno;
    if (why == 0) return true;
    Say("cannot save " + FilePath(name) + ": " + std::strerror(why));
    return false;
}

}  // namespace sim
