// Number and text helpers of the screens: 64-bit values as hexadecimal or
// decimal text with thousands separators, pieces of file names, and a reader
// for text files of 16-bit hexadecimal words with ';' comments.
#include <cstring>

#include "tum_internal.h"

namespace {

constexpr size_t kDecimalWorkSize = 40;
constexpr uint32_t kWordDigits = 4;

uint64_t Combine(uint32_t low, uint32_t high) { return uint64_t(high) << 32 | low; }

// The digits of a value, most significant first, into a 40-byte buffer.
void DecimalDigits(uint64_t value, char (&digits)[kDecimalWorkSize]) {
    size_t length = 0;
    do {
        digits[length++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && length < kDecimalWorkSize - 1);
    digits[length] = '\0';
    TumReverseString(digits, kDecimalWorkSize);
}

}  // namespace

extern "C" {

char* TumUint64ToHexText(char* buffer, uint32_t low, uint32_t high) {
    static const char kDigits[] = "0123456789ABCDEF";
    if (buffer == nullptr) return nullptr;
    uint64_t value = Combine(low, high);
    for (int i = 15; i >= 0; i--) {
        buffer[i] = kDigits[value & 0xF];
        value >>= 4;
    }
    buffer[16] = '\0';
    return buffer;
}

char* TumUint64ToDecimalText(char* buffer, uint32_t low, uint32_t high) {
    return TumUint64ToText(buffer, low, high, 1, 1);
}

char* TumUint64ToText(char* buffer, uint32_t low, uint32_t high, uint8_t decimal, uint8_t separators) {
    if (buffer == nullptr) return nullptr;
    if (!decimal) return TumUint64ToHexText(buffer, low, high);
    char digits[kDecimalWorkSize];
    DecimalDigits(Combine(low, high), digits);
    if (separators) return TumInsertThousandsSeparators(buffer, digits);
    memcpy(buffer, digits, strlen(digits) + 1);
    return buffer;
}

uint64_t TumDecimalTextToUint64(const char* text) {
    if (text == nullptr) return 0;
    uint64_t value = 0;
    // Digit by digit from the left is the same sum as powers of ten from the
    // right; unsigned arithmetic wraps as the sum would.
    for (const char* p = text; *p != '\0'; p++) value = value * 10 + static_cast<uint64_t>(*p - '0');
    return value;
}

char* TumReverseString(char* text, uint32_t size) {
    if (text == nullptr || size == 0) return text;
    size_t length = strnlen(text, size - 1);
    char* copy = static_cast<char*>(VEK_ALLOCATE(length + 1));
    if (copy == nullptr) return text;
    memcpy(copy, text, length);
    for (size_t i = 0; i < length; i++) text[i] = copy[length - 1 - i];
    text[length] = '\0';
    VEK_FREE(copy);
    return text;
}

char* TumInsertThousandsSeparators(char* destination, const char* digits) {
    if (destination == nullptr || digits == nullptr) return destination;
    size_t length = strlen(digits);
    if (length < 4) {
        memmove(destination, digits, length + 1);
        return destination;
    }
    size_t out = 0;
    for (size_t i = 0; i < length; i++) {
        if (i != 0 && (length - i) % 3 == 0) destination[out++] = ',';
        destination[out++] = digits[i];
    }
    destination[out] = '\0';
    return destination;
}

uint32_t TumCopyUpToFirstDot(const char* name, char* destination) {
    if (name == nullptr || destination == nullptr) return 1;
    size_t length = strcspn(name, ".");
    memcpy(destination, name, length);
    destination[length] = '\0';
    return 0;
}

uint32_t TumGetFileBaseName(const char* path, char* destination) {
    if (path == nullptr || destination == nullptr) return 1;
    const char* start = strrchr(path, '/');
    if (start == nullptr) start = strrchr(path, '\\');
    start = start != nullptr ? start + 1 : path;
    const char* dot = strrchr(start, '.');
    if (dot == nullptr) return 1;
    size_t length = static_cast<size_t>(dot - start);
    memcpy(destination, start, length);
    destination[length] = '\0';
    return 0;
}

// A path without a '.' has no extension: the text is empty.
uint32_t TumGetFileExtension(const char* path, char* destination) {
    if (path == nullptr || destination == nullptr) return 1;
    const char* dot = strrchr(path, '.');
    const char* extension = dot != nullptr ? dot + 1 : "";
    memmove(destination, extension, strlen(extension) + 1);
    return 0;
}

uint32_t TumCheckHexWordText(const char* text, const uint32_t* length) {
    if (text == nullptr || length == nullptr || *length == 0) return 0;
    const uint32_t end = *length;
    for (uint32_t i = 0; i < end; i++) {
        char c = text[i];
        if (c == ';') {
            // A comment runs over printable characters and carriage returns to a line feed.
            for (i++; i < end && text[i] != '\n'; i++) {
                if (!TumIsPrintable(static_cast<unsigned char>(text[i])) && text[i] != '\r') return 1;
            }
            if (i == end) return 1;
            continue;
        }
        if (!TumIsHexDigit(static_cast<unsigned char>(c)) && c != ' ' && c != '\n' && c != '\r') return 1;
    }
    return 0;
}

// Each word is read from the four characters at its first digit, never past
// the given length, and stored behind what was already read.
VEK_STATUS TumParseHexWordText(char* text, uint32_t* length) {
    if (text == nullptr || length == nullptr || *length == 0 || TumCheckHexWordText(text, length) != 0) return 1;
    const uint32_t end = *length;
    uint32_t stored = 0;
    for (uint32_t i = 0; i < end;) {
        char c = text[i];
        if (c == ';') {
            while (i < end && text[i] != '\n') i++;
            continue;
        }
        if (!TumIsHexDigit(static_cast<unsigned char>(c))) {
            i++;
            continue;
        }
        uint32_t digits = end - i < kWordDigits ? end - i : kWordDigits;
        if (stored + sizeof(uint16_t) > end) break;  // a lone digit too short to hold its own word
        uint16_t word = static_cast<uint16_t>(TumHexCharsToUint64(text + i, digits));
        memcpy(text + stored, &word, sizeof(word));
        stored += sizeof(word);
        i += digits;
    }
    *length = stored;
    return VEK_SUCCESS;
}

}  // extern "C"
