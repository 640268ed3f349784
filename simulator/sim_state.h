// The state directory of a simulated machine: where NVM and flash contents
// persist between runs, handled as outside input, saved by rename and taken
// under a lock (the rules and their reasons: docs/simulated-machine.md, "The
// state directory").
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class StateDirectory {
public:
    StateDirectory() = default;
    ~StateDirectory();
    StateDirectory(const StateDirectory&) = delete;
    StateDirectory& operator=(const StateDirectory&) = delete;

    // Opens the directory, making it (and missing parents, mode 0700) when it
    // does not exist. A directory that is a link, not a directory, not the
    // user's own or writable by others is refused: false with a message.
    // One that cannot be made (a read-only file system, no permission) is
    // no refusal: the run goes on, and every save fails naming its file.
    // With `lock`, takes an exclusive lock on the directory that lasts until
    // Close() or the process ends, waiting (with a line on standard error)
    // while another run holds it, for 60 s at most: then it refuses.
    // A run that waited finds the directory it waited on still at the path,
    // or makes and locks it anew: the run before may have removed it.
    // While it waits, a `stop` flag that turns non-zero (a Ctrl-C the
    // caller's handler noted) ends the wait at once: false, with
    // "stopped while waiting for another run" in the message.
    bool Open(const std::string& path, bool lock, std::string* error,
              const volatile sig_atomic_t* stop = nullptr);
    void Close();
    // Removes the directory when this run made it, holds its lock and kept
    // nothing in it (the last run that holds it, since a run that waited
    // on it makes it again), and then each parent Open() made for it that
    // is empty: a run that only looked leaves no folder behind.
    void RemoveIfMadeAndEmpty();
    // Why nothing can be kept in the directory Open() was given: the
    // refusal, or the error that stopped it being made or opened (EACCES
    // for a parent the user may not write); "" when it is open.
    std::string Unusable() const;
    // Open() was called for this path (whatever it found).
    bool OpenedFor(const std::string& path) const { return opened_ && path_ == path; }
    const std::string& path() const { return path_; }

    // Reads a state file of exactly `size` bytes. Absent: false, nothing
    // said. Present but unusable (a link, not a regular file, another size,
    // unreadable): false with a line on standard error; the caller starts
    // from its original contents.
    bool Load(const std::string& name, size_t size, std::vector<uint8_t>* bytes) const;
    // Replaces a state file as a whole. False, with a line on standard error
    // naming the file, when it could not be kept.
    bool Save(const std::string& name, const std::vector<uint8_t>& bytes) const;
    // Writes `count` bytes at `offset` of a state file that already holds
    // `size` bytes, in place: a large flash programmed byte by byte is not
    // rewritten whole each time. A file that is missing, a link, not regular
    // or of another size is replaced whole by `all` instead (Save). False,
    // with a line on standard error, when the change could not be kept.
    bool Patch(const std::string& name, const std::vector<uint8_t>& all, size_t offset, size_t count) const;
    // A save that an injected fault failed with `error_number`: said as any
    // failed save is; false.
    bool SaveFailed(const std::string& name, int error_number) const;

    // A save's temporary file is `.NAME.PID.N`; one whose process is gone
    // (a run killed mid-save) is removed when the directory is opened. The
    // files of a live process, this one or another, are left alone.
    // True for a name of that form, with the PID that wrote it.
    static bool TemporaryOwner(const std::string& file_name, long* pid);

private:
    std::string FilePath(const std::string& name) const { return path_ + "/" + name; }
    void RemoveStaleTemporaries() const;
    std::string path_;
    int fd_ = -1;
    int open_error_ = 0;   // errno of a directory that could not be made
    std::string refusal_;  // why the directory was refused
    bool opened_ = false;
    bool made_ = false;    // this run made the directory
    std::vector<std::string> made_parents_;  // and these parents of it, outermost first
    bool locked_ = false;  // and holds its lock
};

}  // namespace sim
