// Directory listings with wildcard filters and sort orders, and the
// working-directory helpers, over the OS-call table.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "tum_internal.h"
#include "vek_oscalls.h"

extern "C" {
// Lists a directory into an array of names and kinds that the caller owns, and reads or changes
// the working directory. A scan opens a reader, walks the entries once to count those a filter
// accepts, rewinds, walks again to copy them, then sorts the copies with a qsort callback. The
// numbered entry point only turns indexes into a filter and an order before it calls the general
// scan. Filters judge the kind first and then the wildcard patterns, which arrive as an untyped
// argument. The system is reached through the VEK_OS table, and the working-directory text lives
// in this one global buffer, which each query overwrites.
char Global_CurrentWorkingDirectory[TUM_CURRENT_DIRECTORY_SIZE];
}

namespace {

// Bounds the joined path in EntryKind and the copy in TumChangeDirectory. The terminator counts,
// so the longest path either accepts has 4095 bytes.
constexpr size_t kPathSize = 4096;

bool IsDirectory(const TUM_DIRECTORY* directory) { return directory->Kind == TUM_ENTRY_DIRECTORY; }
bool IsNamed(const char* name, const char* wanted) { return name != nullptr && strcmp(name, wanted) == 0; }

char* CopyText(const char* text) {
    size_t size = strlen(text) + 1;
    char* copy = static_cast<char*>(VEK_ALLOCATE(size));
    if (copy != nullptr) memcpy(copy, text, size);
    return copy;
}

// Kind of an entry from the status of the entry itself (a final link is not followed).
uint32_t EntryKind(const char* directory_path, const char* name) {
    char path[kPathSize];
    size_t length = strlen(directory_path);
    const char* separator = length > 0 && directory_path[length - 1] == '/' ? "" : "/";
    int written = snprintf(path, sizeof(path), "%s%s%s", directory_path, separator, name);
    // A path cut short could name a different entry, so it is not looked up. The kind stays
    // unknown, which the filters treat like a file because they test only for the directory kind.
    if (written < 0 || static_cast<size_t>(written) >= sizeof(path)) return TUM_ENTRY_UNKNOWN;
    struct stat status;
    if (VEK_OS.LStat(path, &status) != 0) return TUM_ENTRY_UNKNOWN;
    // Because links are not followed, a link to a directory counts as a file here and passes the
    // files-only filter.
    return S_ISDIR(status.st_mode) ? TUM_ENTRY_DIRECTORY : TUM_ENTRY_FILE;
}

// No patterns lets every name pass; otherwise the first pattern that matches does.
bool PassesPatterns(void* argument, const TUM_DIRECTORY* directory) {
    const char* const* patterns = static_cast<const char* const*>(argument);
    // The argument is a list of string pointers ended by a null pointer. A null list and a list
    // with no strings both mean no restriction.
    if (patterns == nullptr || patterns[0] == nullptr) return true;
    for (const char* const* pattern = patterns; *pattern != nullptr; pattern++) {
        if (_TumWildcardMatchNoCase(directory->Name, *pattern)) return true;
    }
    return false;
}

const TUM_DIRECTORY_ENTRY& Entry(const void* element) { return *static_cast<const TUM_DIRECTORY_ENTRY*>(element); }

int CompareNames(const TUM_DIRECTORY_ENTRY& a, const TUM_DIRECTORY_ENTRY& b) {
    return TumCompareStringsNoCase(a.Name, b.Name);
}

// Negative when a goes first by kind alone, positive when b does, 0 when alike.
int CompareKinds(const TUM_DIRECTORY_ENTRY& a, const TUM_DIRECTORY_ENTRY& b, bool directories_first) {
    bool a_directory = a.Kind == TUM_ENTRY_DIRECTORY;
    bool b_directory = b.Kind == TUM_ENTRY_DIRECTORY;
    if (a_directory == b_directory) return 0;
    // Reached only when exactly one of the two is a directory. With files first and a as the
    // directory, true differs from false, so the result is 1 and b goes ahead.
    return (a_directory == directories_first) ? -1 : 1;
}

int CompareParentLast(const TUM_DIRECTORY_ENTRY& a, const TUM_DIRECTORY_ENTRY& b) {
    bool a_parent = IsNamed(a.Name, "..");
    bool b_parent = IsNamed(b.Name, "..");
    if (a_parent == b_parent) return 0;
    return a_parent ? 1 : -1;
}

// The keys are tried in turn, and a later one counts only when the earlier ones tie. With
// directories first and the parent last, "..", "src" (a directory) and "a.txt" come out as "src",
// "a.txt", "..", since the parent test outranks the kind.
int CompareWithOrder(const void* first, const void* second, bool parent_last, bool directories_first) {
    const TUM_DIRECTORY_ENTRY& a = Entry(first);
    const TUM_DIRECTORY_ENTRY& b = Entry(second);
    int result = parent_last ? CompareParentLast(a, b) : 0;
    if (result == 0) result = CompareKinds(a, b, directories_first);
    if (result == 0) result = CompareNames(a, b);
    return result;
}

// The position in this table is the filter_index callers pass, so reordering it changes what
// existing callers get. The assertion below checks only the counts, which TumScanDirectory repeats
// as its bounds.
constexpr TUM_SCAN_FILTER kFilters[] = {
    _TumScanDirFilterAll,
    _TumScanDirFilterDirsOnly,
    _TumScanDirFilterFilesOnly,
    _TumScanDirFilterFilesWithPrevDir,
    _TumScanDirFilterFilesWithCurrentDir,
    _TumScanDirFilterFilesWithPrevCurrent,
};

constexpr TUM_SCAN_COMPARE kOrders[] = {
    _TumScanDirFilterCmpDirsFirst,
    _TumScanDirFilterCmpFilesFirst,
    _TumScanDirFilterCmpDirsFirstPrevLast,
    _TumScanDirFilterCmpFilesFirstPrevLast,
    _TumScanDirFilterCmpAlphaNumeric,
};
static_assert(sizeof(kFilters) / sizeof(kFilters[0]) == 6 && sizeof(kOrders) / sizeof(kOrders[0]) == 5,
              "six filters and five orders, indexed as the screens use them");

size_t Length(const char* text) { return text == nullptr ? 0 : strlen(text); }
// Positions past the end read as the terminator. This lets the matcher walk a name and a pattern
// of different lengths in one loop.
char At(const char* text, size_t length, size_t i) { return i < length ? text[i] : '\0'; }

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// The directory reader.

TUM_DIRECTORY* _TumOpenDirectory(const char* path) {
    // The reader owns a copy of the path, an entry buffer and the system's stream, and
    // _TumCloseDirectory gives all three back. The path is kept because each entry's status is
    // looked up under it and a rewind opens it again.
    if (path == nullptr) return nullptr;
    TUM_DIRECTORY* directory = static_cast<TUM_DIRECTORY*>(VEK_ALLOCATE(sizeof(TUM_DIRECTORY)));
    if (directory == nullptr) return nullptr;
    directory->Path = CopyText(path);
    directory->Entry = static_cast<VEK_OS_DIRENT*>(VEK_ALLOCATE(sizeof(VEK_OS_DIRENT)));
    if (directory->Path != nullptr && directory->Entry != nullptr) directory->Stream = VEK_OS.OpenDirectory(path);
    if (directory->Stream == nullptr) {
        _TumCloseDirectory(directory);
        return nullptr;
    }
    return directory;
}

TUM_DIRECTORY* _TumReadDirectoryEntry(TUM_DIRECTORY* directory) {
    if (directory == nullptr || directory->Stream == nullptr) return nullptr;
    if (VEK_OS.ReadDirectory(directory->Stream, directory->Entry) != 1) return nullptr;
    // Name refers to the reader's single entry buffer, which the next read fills again. Whoever
    // wants to keep a name must copy it before reading on.
    directory->Name = directory->Entry->Name;
    directory->Kind = EntryKind(directory->Path, directory->Name);
    return directory;
}

// Reopening from the kept path starts the listing over.
void _TumRewindDirectory(TUM_DIRECTORY* directory) {
    if (directory == nullptr) return;
    if (directory->Stream != nullptr) VEK_OS.CloseDirectory(directory->Stream);
    // If the directory can't be opened again, Stream is null and the next read reports the end. A
    // scan then finds nothing in its second pass and returns 0.
    directory->Stream = VEK_OS.OpenDirectory(directory->Path);
    directory->Name = nullptr;
    directory->Kind = TUM_ENTRY_UNKNOWN;
}

void _TumCloseDirectory(TUM_DIRECTORY* directory) {
    if (directory == nullptr) return;
    if (directory->Stream != nullptr) VEK_OS.CloseDirectory(directory->Stream);
    if (directory->Entry != nullptr) VEK_FREE(directory->Entry);
    if (directory->Path != nullptr) VEK_FREE(directory->Path);
    VEK_FREE(directory);
}

// ---------------------------------------------------------------------------
// Listings.

uint32_t _TumScanDirectoryWithFilter(const char* path, TUM_DIRECTORY_ENTRY** listing, TUM_SCAN_FILTER filter,
                                     TUM_SCAN_COMPARE compare, void* filter_argument) {
    // On success the caller owns the array and its names, and frees them with TumFreeDirectoryList
    // and the returned count. A result of 0 covers an empty match as well as a failed open or
    // allocation.
    if (filter == nullptr || listing == nullptr) return 0;
    *listing = nullptr;
    TUM_DIRECTORY* directory = _TumOpenDirectory(path);
    if (directory == nullptr) return 0;

    uint32_t wanted = 0;
    while (_TumReadDirectoryEntry(directory) != nullptr) {
        if (filter(filter_argument, directory)) wanted++;
    }
    _TumRewindDirectory(directory);

    TUM_DIRECTORY_ENTRY* entries = nullptr;
    if (wanted > 0) entries = static_cast<TUM_DIRECTORY_ENTRY*>(VEK_ALLOCATE(sizeof(TUM_DIRECTORY_ENTRY) * wanted));
    if (entries == nullptr) {
        _TumCloseDirectory(directory);
        return 0;
    }

    // The directory may have changed between the passes: take no more than counted.
    uint32_t count = 0;
    while (count < wanted && _TumReadDirectoryEntry(directory) != nullptr) {
        if (!filter(filter_argument, directory)) continue;
        entries[count].Name = CopyText(directory->Name);
        if (entries[count].Name == nullptr) {
            // Only the entries before this one hold names, so count is passed as it stands,
            // without the entry whose copy failed.
            TumFreeDirectoryList(entries, count);
            _TumCloseDirectory(directory);
            return 0;
        }
        entries[count].Kind = directory->Kind;
        count++;
    }
    if (compare != nullptr && count > 1) qsort(entries, count, sizeof(TUM_DIRECTORY_ENTRY), compare);
    _TumCloseDirectory(directory);
    // Entries were counted in the first pass but none was found in the second. The array holds no
    // names yet, so freeing the block alone is enough.
    if (count == 0) {
        VEK_FREE(entries);
        return 0;
    }
    *listing = entries;
    return count;
}

uint32_t TumScanDirectory(const char* path, TUM_DIRECTORY_ENTRY** listing, uint32_t filter_index,
                          uint32_t order_index, const char** patterns) {
    // An index outside the table becomes null. Without a filter the scan returns 0, while without
    // an order it keeps the entries as the system delivered them.
    TUM_SCAN_FILTER filter = filter_index < 6 ? kFilters[filter_index] : nullptr;
    TUM_SCAN_COMPARE order = order_index < 5 ? kOrders[order_index] : nullptr;
    return _TumScanDirectoryWithFilter(path, listing, filter, order, static_cast<void*>(patterns));
}

void TumFreeDirectoryList(TUM_DIRECTORY_ENTRY* listing, uint32_t count) {
    if (listing == nullptr) return;
    // The count must be the one the scan returned, because the array may have been allocated for
    // more entries than were filled.
    for (uint32_t i = 0; i < count; i++) {
        if (listing[i].Name != nullptr) VEK_FREE(listing[i].Name);
    }
    VEK_FREE(listing);
}

// ---------------------------------------------------------------------------
// Filters.

BOOLEAN _TumScanDirFilterAll(void* patterns, TUM_DIRECTORY* directory) {
    return PassesPatterns(patterns, directory);
}

BOOLEAN _TumScanDirFilterDirsOnly(void* patterns, TUM_DIRECTORY* directory) {
    return IsDirectory(directory) && PassesPatterns(patterns, directory);
}

BOOLEAN _TumScanDirFilterFilesOnly(void* patterns, TUM_DIRECTORY* directory) {
    return !IsDirectory(directory) && PassesPatterns(patterns, directory);
}

BOOLEAN _TumScanDirFilterFilesWithPrevDir(void* patterns, TUM_DIRECTORY* directory) {
    // Directories skip the patterns: ".." is listed even when the pattern is "*.txt", and every
    // other directory is left out.
    if (IsDirectory(directory)) return IsNamed(directory->Name, "..");
    return PassesPatterns(patterns, directory);
}

BOOLEAN _TumScanDirFilterFilesWithCurrentDir(void* patterns, TUM_DIRECTORY* directory) {
    if (IsDirectory(directory)) return IsNamed(directory->Name, ".");
    return PassesPatterns(patterns, directory);
}

BOOLEAN _TumScanDirFilterFilesWithPrevCurrent(void* patterns, TUM_DIRECTORY* directory) {
    if (IsDirectory(directory)) return IsNamed(directory->Name, ".") || IsNamed(directory->Name, "..");
    return PassesPatterns(patterns, directory);
}

// ---------------------------------------------------------------------------
// Orders.

int _TumScanDirFilterCmpDirsFirst(const void* first, const void* second) {
    return CompareWithOrder(first, second, false, true);
}

int _TumScanDirFilterCmpFilesFirst(const void* first, const void* second) {
    return CompareWithOrder(first, second, false, false);
}

int _TumScanDirFilterCmpDirsFirstPrevLast(const void* first, const void* second) {
    return CompareWithOrder(first, second, true, true);
}

int _TumScanDirFilterCmpFilesFirstPrevLast(const void* first, const void* second) {
    return CompareWithOrder(first, second, true, false);
}

int _TumScanDirFilterCmpAlphaNumeric(const void* first, const void* second) {
    return CompareNames(Entry(first), Entry(second));
}

// ---------------------------------------------------------------------------
// Wildcards: "?" stands for any one character (or the end of the name), "*"
// for any run of characters.

BOOLEAN _TumWildcardMatch(const char* name, const char* pattern, BOOLEAN case_sensitive, BOOLEAN negate) {
    size_t name_length = Length(name);
    size_t pattern_length = Length(pattern);
    // The loop runs to the longer length, so leftovers on either side are compared with the
    // terminator. Pattern "a?" accepts "a", while pattern "a" refuses "ab" at the second position.
    size_t n = name_length > pattern_length ? name_length : pattern_length;
    BOOLEAN match = TRUE;

    for (size_t i = 0; i < n; i++) {
        char p = At(pattern, pattern_length, i);
        char c = At(name, name_length, i);
        if (p == '?') continue;
        if (p == '*') {
            // Let the star absorb k characters: the rest of the pattern, led by
            // k "?", must match the rest of the name.
            long stars = 0;
            for (size_t j = i; j < pattern_length; j++) stars += pattern[j] == '*';
            long name_rest = static_cast<long>(name_length) - static_cast<long>(i);
            if (name_rest < 0) name_rest = 0;
            // The largest useful k is the rest of the name less the pattern's characters that are
            // not stars. For "abc" against "a*c" at i = 1 this is 1 + 2 - 2 = 1: k = 0 tries "c"
            // on "bc" and fails, k = 1 tries "?c" and matches.
            long most = stars + name_rest - static_cast<long>(pattern_length - i);
            const char* pattern_after = pattern + i + 1;
            size_t after_length = pattern_length - i - 1;
            // The pattern may be longer than the name, so i can lie past the name's end; the empty
            // string stands in for the rest.
            const char* name_from = i < name_length ? name + i : "";
            match = FALSE;
            // k = 0 is tried even when most is negative, because a "?" may also stand for the end.
            // For "ab" against "ab*?" most is -1, yet the remaining "?" matches the empty rest.
            for (long k = 0; k == 0 || k <= most; k++) {
                char* built = static_cast<char*>(VEK_ALLOCATE(static_cast<size_t>(k) + after_length + 1));
                if (built == nullptr) {
                    VekMaskedDebugPrint(VEK_DEBUG_DIAGNOSTIC_FAILURES, "Error: Out of memory!!");
                    break;
                }
                memset(built, '?', static_cast<size_t>(k));
                memcpy(built + k, pattern_after, after_length + 1);
                // The recursion never negates; only the outermost call applies negate, once, to
                // the finished result.
                BOOLEAN found = _TumWildcardMatch(name_from, built, case_sensitive, FALSE);
                VEK_FREE(built);
                if (found) {
                    match = TRUE;
                    break;
                }
            }
            break;
        }
        if (!case_sensitive) {
            p = static_cast<char>(TumToLower(static_cast<unsigned char>(p)));
            c = static_cast<char>(TumToLower(static_cast<unsigned char>(c)));
        }
        if (p != c) {
            match = FALSE;
            break;
        }
    }
    return negate ? !match : match;
}

BOOLEAN _TumWildcardMatchCase(const char* name, const char* pattern) {
    // A leading "!" is taken off and turns the result round, so "!*.txt" accepts the names that do
    // not end in ".txt".
    if (pattern != nullptr && pattern[0] == '!') return _TumWildcardMatch(name, pattern + 1, TRUE, TRUE);
    return _TumWildcardMatch(name, pattern, TRUE, FALSE);
}

BOOLEAN _TumWildcardMatchNoCase(const char* name, const char* pattern) {
    if (pattern != nullptr && pattern[0] == '!') return _TumWildcardMatch(name, pattern + 1, FALSE, TRUE);
    return _TumWildcardMatch(name, pattern, FALSE, FALSE);
}

// ---------------------------------------------------------------------------
// Working directory.

const char* TumGetCurrentDirectory() {
    char* text = Global_CurrentWorkingDirectory;
    // The call is told of two bytes fewer than the buffer has, which leaves room for the slash and
    // terminator added below.
    if (VEK_OS.GetCurrentDirectory(text, TUM_CURRENT_DIRECTORY_SIZE - 2) == nullptr) {
        text[0] = '\0';
        return text;
    }
    TumConvertToForwardSlashes(text);
    size_t length = strlen(text);
    if (length == 0 || text[length - 1] != '/') {
        text[length] = '/';
        text[length + 1] = '\0';
    }
    return text;
}

VEK_STATUS TumChangeDirectory(const char* path) {
    if (path == nullptr) return VEK_INVALID_PARAMETER;
    char copy[kPathSize];
    int written = snprintf(copy, sizeof(copy), "%s", path);
    if (written < 0 || static_cast<size_t>(written) >= sizeof(copy)) return VEK_INVALID_PARAMETER;
    size_t length = strlen(copy);
    // One trailing backslash is dropped, in a copy because the caller's text is constant. A path
    // too long for the copy was refused above rather than cut.
    if (length > 0 && copy[length - 1] == '\\') copy[length - 1] = '\0';
    return VEK_OS.ChangeDirectory(copy) == 0 ? VEK_SUCCESS : VEK_INVALID_PARAMETER;
}

BOOLEAN TumMakeDirectory(const char* path) {
    if (path == nullptr) return TRUE;
    // The result is TRUE when the directory was not made, a null path included, and FALSE on
    // success.
    return VEK_OS.MakeDirectory(path, 0755) != 0;
}

}  // extern "C"
