// The virtual file tree of the simulated machine: directories, regular files,
// symbolic links and special files whose reads, writes, ioctls and mappings
// are answered by code (sysfs attributes, /dev/vek, /dev/mem).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// Behaviour of a special file. Every call answers like the system call: a
// negative result is -errno.
class SpecialFile {
public:
    virtual ~SpecialFile() = default;
    // Called at open; a negative errno refuses the open.
    virtual int OnOpen(int /*flags*/) { return 0; }
    virtual ssize_t ReadAt(void* buffer, size_t count, off_t offset);
    virtual ssize_t WriteAt(const void* buffer, size_t count, off_t offset);
    virtual int Ioctl(unsigned long request, void* argument);
    // Returns the mapped address, or nullptr with *error set.
    virtual void* Map(size_t length, int protection, off_t offset, int* error);
    virtual int Unmap(void* address, size_t length);
    virtual off_t Size() { return 0; }
};

enum class NodeType { Directory, File, Link, Special };

struct Node {
    NodeType type = NodeType::File;
    mode_t mode = 0644;
    std::string content;  // file content, or link target
    std::shared_ptr<SpecialFile> special;
    bool character_device = false;  // how a special file shows in stat()
    uid_t owner = 0;                // the user it belongs to, as stat() shows it
    // Which node this is, whatever its path: stat()'s inode number. A
    // directory moved by Rename keeps it, one made anew at a removed one's
    // path has another, so what holds a directory (an open descriptor, the
    // working directory) follows it as the kernel does.
    uint64_t id = 0;
};

class Vfs {
public:
    Vfs();

    // Paths are absolute and normalised ("/a/b"); parents are made as needed.
    void MakeDirectory(const std::string& path, mode_t mode = 0755);
    void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644);
    void AppendFile(const std::string& path, const std::string& content);
    void MakeLink(const std::string& path, const std::string& target);
    void MakeSpecial(const std::string& path, std::shared_ptr<SpecialFile> special, bool character_device);
    bool Remove(const std::string& path);  // a file, link or empty directory
    // Moves a node, and a directory's whole tree, to a path that is free and
    // whose parent is a directory; every node keeps its id. False otherwise.
    bool Rename(const std::string& from, const std::string& to);
    void RemoveTree(const std::string& path);

    bool Exists(const std::string& path) const;
    bool IsDirectory(const std::string& path) const;
    // The content of a regular file, or "" when there is none.
    std::string ReadFile(const std::string& path) const;
    // Names directly inside a directory, sorted.
    std::vector<std::string> List(const std::string& path) const;

    Node* Find(const std::string& path);
    // The path of the node with this id, or "" when it has been removed.
    std::string PathOf(uint64_t id) const;
    // Follows symbolic links (at most 40) in every component; nullptr when
    // missing, with `error` (when given) ENOENT, or ELOOP after 40 links.
    Node* Resolve(const std::string& path, std::string* resolved = nullptr, int* error = nullptr);
    std::string ResolvePath(const std::string& path) const;

    // Why a real file system would refuse the path (a name over 255 bytes, a
    // whole path over 4095), or "" when it takes it: the tree itself keeps
    // any name, so what fills it from outside checks first.
    static std::string PathRefusal(const std::string& path);
    static std::string Normalise(const std::string& path);
    static std::string Parent(const std::string& path);
    static std::string BaseName(const std::string& path);

private:
    // Stores a node at a normalised path under a fresh id.
    Node& Place(const std::string& normal, Node node);
    std::map<std::string, Node> nodes_;
    uint64_t next_id_ = 1;
};

}  // namespace sim
