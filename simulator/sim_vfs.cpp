// The virtual file tree (sim_vfs.h).
#include "sim_vfs.h"

#include <cerrno>

namespace sim {

// These defaults answer for a device that overrides nothing. Every call but Map returns a negative
// errno; Map returns nullptr and stores a positive one through `error`, which it writes without a
// check, so the caller must pass a pointer.
ssize_t SpecialFile::ReadAt(void*, size_t, off_t) { return -EINVAL; }
ssize_t SpecialFile::WriteAt(const void*, size_t, off_t) { return -EINVAL; }
int SpecialFile::Ioctl(unsigned long, void*) { return -ENOTTY; }
void* SpecialFile::Map(size_t, int, off_t, int* error) {
    *error = ENODEV;
    return nullptr;
}
int SpecialFile::Unmap(void*, size_t) { return -EINVAL; }

// The root is always present: Remove, RemoveTree and Rename all leave "/" in place, which is what
// lets the recursion in MakeDirectory end there.
Vfs::Vfs() {
    Node root;
    root.type = NodeType::Directory;
    root.mode = 0755;
    Place("/", root);
}

// `normal` must already be normalised, since lookups compare keys as text. Every placement takes a
// new id, so a path written over gets a different one and PathOf no longer finds the old.
Node& Vfs::Place(const std::string& normal, Node node) {
    node.id = next_id_++;
    Node& placed = nodes_[normal];
    placed = std::move(node);
    return placed;
}

namespace {

// True when the path is absolute and has no empty, "." or ".." component and
// no trailing slash: the form every lookup ends in. Most lookups come with a
// path already in that form (an open file's own path), and taking it as it
// stands keeps a chatty log's every line from splitting the path again.
bool IsNormal(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    if (path.size() == 1) return true;
    size_t slash = 0;
    while (slash < path.size()) {
        size_t end = path.find('/', slash + 1);
        if (end == std::string::npos) end = path.size();
        const size_t length = end - slash - 1;
        // An empty component covers both "//" and a trailing slash: in "/a/" the last slash is at
        // 2 and `end` is 3, so the length is 0.
        if (length == 0) return false;
        if (path[slash + 1] == '.' && (length == 1 || (length == 2 && path[slash + 2] == '.'))) return false;
        slash = end;
    }
    return true;
}

}  // namespace

// Works on the text alone, so ".." drops the component before it even where that is a link.
// "/a/./b/../c/" gives "/a/c", a relative "x/y" gives "/x/y", ".." at the root stays there, and an
// empty path gives "/".
std::string Vfs::Normalise(const std::string& path) {
    if (IsNormal(path)) return path;
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    for (const auto& part : parts) result += "/" + part;
    return result.empty() ? "/" : result;
}

// Measures the path as given, before any normalising, and returns the reason for a refusal or ""
// when the lengths are acceptable. A name of exactly 255 bytes passes.
std::string Vfs::PathRefusal(const std::string& path) {
    constexpr size_t kLongestName = 255, kLongestPath = 4095;
    if (path.size() > kLongestPath) return "is longer than " + std::to_string(kLongestPath) + " bytes";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end - start > kLongestName) {
            return "has a name longer than " + std::to_string(kLongestName) + " bytes";
        }
        start = end + 1;
    }
    return "";
}

// The parent of "/" is "/" itself.
std::string Vfs::Parent(const std::string& path) {
    std::string normal = Normalise(path);
    size_t slash = normal.rfind('/');
    return slash == 0 ? "/" : normal.substr(0, slash);
}

std::string Vfs::BaseName(const std::string& path) {
    std::string normal = Normalise(path);
    return normal.substr(normal.rfind('/') + 1);
}

void Vfs::MakeDirectory(const std::string& path, mode_t mode) {
    std::string normal = Normalise(path);
    // Missing ancestors are made first, outermost first through the recursion, with the
    // declaration's default mode rather than `mode`.
    if (normal != "/") MakeDirectory(Parent(normal));
    auto it = nodes_.find(normal);
    // Whatever is already there stays as it is, mode included.
    if (it != nodes_.end()) return;
    Node node;
    node.type = NodeType::Directory;
    node.mode = mode;
    Place(normal, node);
}

// Acts on the path as written: a link there is replaced by the file, not followed. AppendFile, in
// contrast, resolves links and keeps the node and its id when the file exists.
void Vfs::WriteFile(const std::string& path, const std::string& content, mode_t mode) {
    std::string normal = Normalise(path);
    MakeDirectory(Parent(normal));
    Node node;
    node.type = NodeType::File;
    node.mode = mode;
    node.content = content;
    Place(normal, node);
}

void Vfs::AppendFile(const std::string& path, const std::string& content) {
    Node* node = Resolve(path);
    if (node == nullptr) {
        WriteFile(path, content);
    } else if (node->type == NodeType::File) {
        node->content += content;
    }
}

void Vfs::MakeLink(const std::string& path, const std::string& target) {
    std::string normal = Normalise(path);
    MakeDirectory(Parent(normal));
    Node node;
    node.type = NodeType::Link;
    node.mode = 0777;
    // The target is kept as text and only interpreted by Resolve, so it may be relative or name
    // something that does not exist yet.
    node.content = target;
    Place(normal, node);
}

void Vfs::MakeSpecial(const std::string& path, std::shared_ptr<SpecialFile> special, bool character_device) {
    std::string normal = Normalise(path);
    MakeDirectory(Parent(normal));
    Node node;
    node.type = NodeType::Special;
    node.mode = 0600;
    node.special = std::move(special);
    node.character_device = character_device;
    Place(normal, node);
}

bool Vfs::Remove(const std::string& path) {
    std::string normal = Normalise(path);
    auto it = nodes_.find(normal);
    if (it == nodes_.end() || normal == "/") return false;
    // Only an empty directory goes; RemoveTree takes one with its contents. A link is removed
    // itself, without touching its target.
    if (it->second.type == NodeType::Directory && !List(normal).empty()) return false;
    nodes_.erase(it);
    return true;
}

// Keys are full paths, so moving a directory means giving every node below it a new key: "/a" to
// "/b" turns "/a/x/y" into "/b/x/y". An existing target is refused, not replaced.
bool Vfs::Rename(const std::string& from, const std::string& to) {
    const std::string source = Normalise(from), target = Normalise(to);
    if (source == "/" || nodes_.count(source) == 0 || nodes_.count(target) != 0) return false;
    if (!IsDirectory(Parent(target))) return false;
    // Not into its own tree.
    if (target.compare(0, source.size() + 1, source + "/") == 0) return false;
    const std::string prefix = source + "/";
    // Nodes are set aside and put back after the loop, so the walk never meets one it has just
    // moved.
    std::vector<std::pair<std::string, Node>> moved;
    for (auto it = nodes_.begin(); it != nodes_.end();) {
        if (it->first == source || it->first.compare(0, prefix.size(), prefix) == 0) {
            moved.emplace_back(target + it->first.substr(source.size()), std::move(it->second));
            it = nodes_.erase(it);
        } else {
            ++it;
        }
    }
    // Stored directly rather than through Place, which would give new ids: PathOf must find a
    // moved node under its old id.
    for (auto& [path, node] : moved) nodes_[path] = std::move(node);
    return true;
}

std::string Vfs::PathOf(uint64_t id) const {
    for (const auto& [path, node] : nodes_) {
        if (node.id == id) return path;
    }
    return "";
}

void Vfs::RemoveTree(const std::string& path) {
    std::string normal = Normalise(path);
    // The trailing slash keeps "/ab" out of the removal of "/a". For "/" everything but the root
    // goes.
    std::string prefix = normal == "/" ? "/" : normal + "/";
    for (auto it = nodes_.begin(); it != nodes_.end();) {
        if (it->first != "/" && (it->first == normal || it->first.compare(0, prefix.size(), prefix) == 0)) {
            it = nodes_.erase(it);
        } else {
            ++it;
        }
    }
}

// Looks up the path itself without following links, so a link's own node can be reached.
Node* Vfs::Find(const std::string& path) {
    auto it = nodes_.find(Normalise(path));
    return it == nodes_.end() ? nullptr : &it->second;
}

Node* Vfs::Resolve(const std::string& path, std::string* resolved, int* error) {
    // Set before the walk and not cleared on success, so `*error` means something only when
    // nullptr is returned.
    if (error != nullptr) *error = ENOENT;
    std::string current = Normalise(path);
    // Each pass replaces one link and starts again from the root, since the target may hold
    // further links. The bound ends a cycle with ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        // Walk the components, replacing the first link found.
        std::string walked;
        bool replaced = false;
        size_t start = 1;
        while (start <= current.size()) {
            size_t end = current.find('/', start);
            if (end == std::string::npos) end = current.size();
            walked.push_back('/');
            walked.append(current, start, end - start);
            auto it = nodes_.find(walked);
            if (it == nodes_.end()) return nullptr;
            if (it->second.type == NodeType::Link) {
                const std::string& target = it->second.content;
                // A relative target counts from the link's own directory: with "/d/l" pointing to
                // "e", "/d/l/x" becomes "/d/e/x".
                std::string base = target.size() && target[0] == '/' ? target : Parent(walked) + "/" + target;
                current = Normalise(base + (end < current.size() ? current.substr(end) : ""));
                replaced = true;
                break;
            }
            start = end + 1;
            if (end == current.size()) break;
        }
        if (!replaced) {
            auto it = nodes_.find(current);
            if (it == nodes_.end()) return nullptr;
            if (resolved != nullptr) *resolved = current;
            return &it->second;
        }
    }
    if (error != nullptr) *error = ELOOP;
    return nullptr;
}

// Falls back to the normalised path when nothing is found. The const_cast here and below is for
// Resolve's non-const result; the walk itself changes no node.
std::string Vfs::ResolvePath(const std::string& path) const {
    std::string resolved;
    if (const_cast<Vfs*>(this)->Resolve(path, &resolved) == nullptr) return Normalise(path);
    return resolved;
}

bool Vfs::Exists(const std::string& path) const { return const_cast<Vfs*>(this)->Resolve(path) != nullptr; }

bool Vfs::IsDirectory(const std::string& path) const {
    Node* node = const_cast<Vfs*>(this)->Resolve(path);
    return node != nullptr && node->type == NodeType::Directory;
}

// A missing path, a directory and a device all read as "", just like an empty file.
std::string Vfs::ReadFile(const std::string& path) const {
    Node* node = const_cast<Vfs*>(this)->Resolve(path);
    if (node == nullptr || node->type != NodeType::File) return "";
    return node->content;
}

std::vector<std::string> Vfs::List(const std::string& path) const {
    std::string normal = ResolvePath(path);
    std::string prefix = normal == "/" ? "/" : normal + "/";
    std::vector<std::string> names;
    // Keys are sorted, so everything under the prefix is contiguous and the first key without it
    // ends the scan. Deeper entries such as "b/c" are skipped.
    for (auto it = nodes_.lower_bound(prefix); it != nodes_.end(); ++it) {
        if (it->first.compare(0, prefix.size(), prefix) != 0) break;
        std::string rest = it->first.substr(prefix.size());
        if (!rest.empty() && rest.find('/') == std::string::npos) names.push_back(rest);
    }
    return names;
}

}  // namespace sim
