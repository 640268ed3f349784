// libFuzzer target for the line parser of the flash-parts file
// ("fparts.txt"). The input is one line as the file reader hands it over:
// the text up to the first NUL byte. Whatever the line, the parser must say
// what it is consistently with what it converted, and a row it accepts must
// hold a terminated name of at most 49 characters and values in bounds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vek_flash.h"

namespace {

void Check(bool condition) {
    if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    VEK_FLASH_CHIP_EXTERNAL_ENTRY row;
    std::memset(&row, 0xA5, sizeof(row));
    int32_t converted = -1;
    uint32_t value = 0;
    const uint32_t kind = _VekParseExternalFlashLine(line.c_str(), &row, &converted, &value);
    Check(converted >= 0 && converted <= VEK_FLASH_LINE_FIELDS);
    switch (kind) {
        case VEK_FLASH_LINE_SKIPPED:
            Check(converted == 0);
            break;
        case VEK_FLASH_LINE_SHORT:
            Check(converted < VEK_FLASH_LINE_FIELDS);
            break;
        case VEK_FLASH_LINE_STRATEGY:
            Check(converted == VEK_FLASH_LINE_FIELDS && value > VEK_FLASH_WRITE_NONE);
            break;
        case VEK_FLASH_LINE_UNPROTECT:
            Check(converted == VEK_FLASH_LINE_FIELDS && value > 1);
            break;
        case VEK_FLASH_LINE_ROW:
            Check(converted == VEK_FLASH_LINE_FIELDS);
            Check(std::memchr(row.Name, '\0', sizeof(row.Name)) != nullptr);
            Check(std::strlen(row.Name) <= VEK_FLASH_NAME_SIZE - 1 && std::strchr(row.Name, ',') == nullptr);
            Check(row.WriteStrategy <= VEK_FLASH_WRITE_NONE && row.Unprotect <= 1);
            Check(row.Reserved1 == 0 && row.Reserved3 == 0);
            break;
        default:
            Check(false);
    }
    // The same line reads the same way again.
    VEK_FLASH_CHIP_EXTERNAL_ENTRY again;
    int32_t converted_again = -1;
    uint32_t value_again = 0;
    Check(_VekParseExternalFlashLine(line.c_str(), &again, &converted_again, &value_again) == kind);
    Check(converted_again == converted && value_again == value);
    if (kind == VEK_FLASH_LINE_ROW) Check(std::memcmp(&again, &row, sizeof(row)) == 0);
    return 0;
}
