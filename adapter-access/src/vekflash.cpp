// The flash-chip table: the built-in rows, the optional external rows read
// from "fparts.txt" in the working directory, the lookup by flash ID, storing
// an identified chip into an adapter's flash description, and the chip's name
// for an ID or an adapter.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vek_flash.h"
#include "vek_flash_i.h"
#include "vek_oscalls.h"

namespace {

using vek_flash::kFlashTrace;
// The masks choose which debug output a message belongs to. This one is passed with everything the
// reading of the parts file prints, so load errors can be traced apart from lookups, which use
// kFlashTrace.
constexpr VEK_DEBUG_PRINT_MASK kLoadTrace = 0x00880000u;
constexpr VEK_DEBUG_PRINT_MASK kFlashApiTrace = 0x00010000u;
// Longest name without its terminator. The scan width in _VekParseExternalFlashLine is built from
// this constant, so the name buffer and the format cannot drift apart when VEK_FLASH_NAME_SIZE
// changes.
constexpr uint32_t kNameCharacters = VEK_FLASH_NAME_SIZE - 1;
// One byte goes to the terminator, so up to 1023 characters of a line are parsed and ReadLine
// drops what follows.
constexpr uint32_t kLineBuffer = 1024;
constexpr uint32_t kUnprotectWaitMs = 10;

// The load's messages, whole so that they can be found as they print.
// clang-format off
#define MESSAGE_SHORT_LINE "Error: In line %d of the txt file has been incorrectly read.\nThere are %d parameters have been read and should be read %d\n"
// The two %X messages take the line number first and the rejected value second; the other two
// messages take different arguments, so a changed text must be matched at its call in
// _VekLoadExternalFlashTable.
#define MESSAGE_STRATEGY "Error: In line %d in the file the External Flash Table: Strategy.\n%X Aborting table load\n"
#define MESSAGE_UNPROTECT "Error: In line %d in txt file the External Flash Table:Unprotect is out of bounds.\n%X Aborting table load\n"
#define MESSAGE_MORE_GOOD_LINES "Error: In line %d in txt file the External Flash Table:The second function call has a larger number of good lines\n"
// clang-format on

constexpr VEK_FLASH_CHIP_INFORMATION Row(uint16_t id, uint32_t size, uint32_t small_erase, uint32_t large_erase,
                                         const char* name, uint32_t strategy, uint8_t chip_erase,
                                         uint8_t small_opcode, uint8_t large_opcode, uint8_t read, uint8_t program,
                                         uint8_t write_enable, uint8_t status_write_enable, uint8_t unprotect) {
    // The values are matched to the structure's members by position, so the order here must follow
    // the declaration in the header. Several neighbours share a type, and swapping two of them
    // would still compile. The literal zeros fill members that no built-in row sets.
    return {id,         0,          size,        small_erase, large_erase, name, strategy,
            chip_erase, small_opcode, large_opcode, read,      program,     0,    write_enable,
            status_write_enable, unprotect, {0, 0, 0}};
}

}  // namespace

extern "C" {

// Row 0 stands for any chip the tables do not know.
constexpr VEK_FLASH_CHIP_INFORMATION Global_FlashChipTable[VEK_FLASH_CHIP_TABLE_ROWS] = {
    Row(0xFDFD, 0, 0x1000, 0x10000, "Generic JEDEC Flash", 0, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x06, 0, 1),  // 0
    Row(0x1F65, 0x10000, 0, 0x8000, "Atmel 25F512", 0, 0x62, 0x00, 0x52, 0x03, 0x02, 0x06, 0, 0),  // 1
    Row(0x1F60, 0x20000, 0, 0x8000, "Atmel 25F1024", 0, 0x62, 0x00, 0x52, 0x03, 0x02, 0x06, 0, 0),  // 2
    Row(0x1F63, 0x40000, 0, 0x10000, "Atmel 25F2048", 0, 0x62, 0x00, 0x52, 0x03, 0x02, 0x06, 0, 0),  // 3
    Row(0x1F64, 0x80000, 0, 0x10000, "Atmel 25F4096", 0, 0x62, 0x00, 0x52, 0x03, 0x02, 0x06, 0, 0),  // 4
    Row(0x1F66, 0, 0x1000, 0, "Atmel 25FS Family", 0, 0xC7, 0xD7, 0x00, 0x03, 0x02, 0x06, 0, 0),  // 5
    Row(0x1F43, 0x40000, 0x1000, 0x10000, "Atmel 25DF021", 0, 0xC7, 0x20, 0xD8, 0x0B, 0x02, 0x06, 0, 1),  // 6
    Row(0x1F44, 0x80000, 0x1000, 0x10000, "Atmel 25DF041A", 0, 0xC7, 0x20, 0xD8, 0x0B, 0x02, 0x06, 0, 1),  // 7
    Row(0x1F45, 0x100000, 0x1000, 0x10000, "Atmel 26DF081", 0, 0xC7, 0x20, 0xD8, 0x0B, 0x02, 0x06, 0, 1),  // 8
    Row(0x1F46, 0x200000, 0x1000, 0x10000, "Atmel 26DF161", 0, 0xC7, 0x20, 0xD8, 0x0B, 0x02, 0x06, 0, 1),  // 9
    Row(0x1F47, 0x400000, 0x1000, 0x10000, "Atmel 26DF321", 0, 0xC7, 0x20, 0xD8, 0x0B, 0x02, 0x06, 0, 1),  // 10
    Row(0x1F27, 0x10000, 0, 0x8000, "Atmel 45DB321", 0, 0xC7, 0x50, 0x81, 0x03, 0x82, 0x06, 0, 0),  // 11
    Row(0x1F85, 0x100000, 0x1000, 0x10000, "Adesto 25SF081", 0, 0xC7, 0x20, 0xD8, 0x0B, 0x02, 0x06, 0, 1),  // 12
    Row(0x1F87, 0x400000, 0x1000, 0x10000, "Adesto 25SF321", 0, 0xC7, 0x20, 0xD8, 0x0B, 0x02, 0x06, 0, 1),  // 13
    Row(0x9D7B, 0x10000, 0x1000, 0x8000, "PMC 25LV512", 0, 0x00, 0xD7, 0xD8, 0x0B, 0x02, 0x06, 0, 0),  // 14
    Row(0x9D7C, 0x20000, 0x1000, 0x8000, "PMC 25LV010", 0, 0x00, 0xD7, 0xD8, 0x0B, 0x02, 0x06, 0, 0),  // 15
    Row(0x9D7D, 0x40000, 0x1000, 0x10000, "PMC 25LV020", 0, 0x00, 0xD7, 0xD8, 0x0B, 0x02, 0x06, 0, 0),  // 16
    Row(0x9D7E, 0x80000, 0x1000, 0x10000, "PMC 25LV040", 0, 0x00, 0xD7, 0xD8, 0x0B, 0x02, 0x06, 0, 0),  // 17
    Row(0x9D13, 0x100000, 0x1000, 0x10000, "PMC 25LV080", 0, 0x00, 0xD7, 0xD8, 0x0B, 0x02, 0x06, 0, 0),  // 18
    Row(0x9D14, 0x200000, 0x1000, 0x10000, "PMC 25LV016", 0, 0x00, 0xD7, 0xD8, 0x0B, 0x02, 0x06, 0, 0),  // 19
    Row(0xC220, 0, 0x100, 0x10000, "MX 25L Family", 0, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x06, 0, 1),  // 20
    Row(0xC224, 0x200000, 0x100, 0x10000, "MX 25L1633E", 0, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x06, 0, 1),  // 21
    Row(0xC228, 0x400000, 0x100, 0x10000, "MX 25R3235F", 0, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x06, 0, 1),  // 22
    Row(0xC223, 0, 0x1000, 0x10000, "MX 25V Family", 0, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x06, 0, 1),  // 23
    Row(0x2020, 0, 0, 0, "Numonyx M25P Family", 0, 0xC7, 0x00, 0x00, 0x0B, 0x02, 0x06, 0, 0),  // 24
    Row(0x20FC, 0x10000, 0, 0x8000, "Numonyx M25P05", 0, 0xC7, 0x00, 0xD8, 0x0B, 0x02, 0x06, 0, 0),  // 25
    Row(0x20FD, 0x20000, 0, 0x8000, "Numonyx M25P10", 0, 0xC7, 0x00, 0xD8, 0x0B, 0x02, 0x06, 0, 0),  // 26
    Row(0x20FE, 0, 0, 0x10000, "Numonyx M25P", 0, 0xC7, 0x00, 0xD8, 0x0B, 0x02, 0x06, 0, 0),  // 27
    Row(0x2040, 0, 0x100, 0x10000, "Numonyx M45PE Family", 0, 0x00, 0xDB, 0xD8, 0x0B, 0x02, 0x06, 0, 0),  // 28
    Row(0x2080, 0, 0x100, 0x10000, "Numonyx M25PE Family", 0, 0x00, 0xDB, 0xD8, 0x0B, 0x02, 0x06, 0, 0),  // 29
    Row(0x20FB, 0x200000, 0x1000, 0x10000, "Numonyx M25PE16", 0, 0xC7, 0x20, 0xD8, 0x0B, 0x02, 0x06, 0, 0),  // 30
    Row(0x2071, 0, 0x1000, 0x10000, "Numonyx M25PX Family", 0, 0xC7, 0x20, 0xD8, 0x0B, 0x02, 0x06, 0, 0),  // 31
    Row(0x20BA, 0x400000, 0x1000, 0x10000, "Numonyx N25Q032", 0, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x06, 0, 1),  // 32
    Row(0x20BB, 0x800000, 0x1000, 0x10000, "Numonyx N25Q064A", 0, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x06, 0, 1),  // 33
    Row(0xEF10, 0x20000, 0, 0x10000, "Winbond W25P10", 0, 0xC7, 0x00, 0xD8, 0x0B, 0x02, 0x06, 0, 0),  // 34
    Row(0xEF11, 0x40000, 0, 0x10000, "Winbond W25P20", 0, 0xC7, 0x00, 0xD8, 0x0B, 0x02, 0x06, 0, 0),  // 35
    Row(0xEF12, 0x80000, 0, 0x10000, "Winbond W25P40", 0, 0xC7, 0x00, 0xD8, 0x0B, 0x02, 0x06, 0, 0),  // 36
    Row(0xEF40, 0, 0x1000, 0x10000, "Winbond W25Q Family", 0, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x06, 0, 0),  // 37
    Row(0xEF30, 0, 0x1000, 0x10000, "Winbond W25X Family", 0, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x06, 0, 0),  // 38
    Row(0xEF70, 0, 0x1000, 0x10000, "Winbond W25Q128", 0, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x06, 0, 0),  // 39
    Row(0x0102, 0x400000, 0x1000, 0x10000, "Spansion S25FL032P", 0, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x06, 0, 0),  // 40
    Row(0x0120, 0x1000000, 0x100, 0x10000, "Spansion S25FL128S", 0, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x06, 0, 0),  // 41
    Row(0x0140, 0x800000, 0x1000, 0x10000, "Spansion S25FL208K", 0, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x06, 0, 0),  // 42
    Row(0xBF41, 0x200000, 0x1000, 0x1000A, "SST 25VF016B", 1, 0xC7, 0x20, 0xD8, 0x0B, 0xAD, 0x06, 0x50, 1),  // 43
    Row(0xBF4A, 0x400000, 0x1000, 0x1000A, "SST 25VF032B", 1, 0xC7, 0x20, 0xD8, 0x0B, 0xAD, 0x06, 0x50, 1),  // 44
    Row(0xBF8D, 0x80000, 0x1000, 0x1000A, "SST 25VF040B", 1, 0xC7, 0x20, 0xD8, 0x0B, 0xAD, 0x06, 0x50, 1),  // 45
    Row(0xBF8E, 0x100000, 0x1000, 0x1000A, "SST 25VF080B", 1, 0xC7, 0x20, 0xD8, 0x0B, 0xAD, 0x06, 0x50, 1),  // 46
    Row(0xBF80, 0x100000, 0x1000, 0x8000, "SST 25VF080", 1, 0x60, 0x20, 0x52, 0x00, 0xAF, 0x06, 0x50, 1),  // 47
    Row(0xBF44, 0x80000, 0x1000, 0x8000, "SST 25VF040", 1, 0x60, 0x20, 0x52, 0x0B, 0xAF, 0x06, 0x50, 1),  // 48
    Row(0xBF43, 0x40000, 0x1000, 0x8000, "SST 25VF020", 1, 0x60, 0x20, 0x52, 0x0B, 0xAF, 0x06, 0x50, 1),  // 49
    Row(0xBF49, 0x20000, 0x1000, 0x8000, "SST 25VF010", 1, 0x60, 0x20, 0x52, 0x0B, 0xAF, 0x06, 0x50, 1),  // 50
    Row(0x1F86, 0, 0, 0x10000, "Protected Atmel Flash", 2, 0x62, 0x00, 0x52, 0x03, 0x02, 0x06, 0, 0),  // 51
    Row(0xBF86, 0, 0x1000, 0x8000, "Protected SST Flash", 2, 0x60, 0x20, 0x52, 0x03, 0x02, 0x06, 0x50, 1),  // 52
    Row(0xC286, 0, 0x1000, 0x10000, "Protected MX Flash", 2, 0x60, 0x20, 0x52, 0x03, 0x02, 0x06, 0x50, 0),  // 53
    Row(0x9D86, 0, 0x1000, 0x8000, "Protected PMC Flash", 2, 0xC7, 0xD7, 0xD8, 0x03, 0x02, 0x06, 0, 0),  // 54
    Row(0x2086, 0, 0x100, 0x10000, "Protected Numonyx Flash", 2, 0x00, 0xDB, 0xD8, 0x03, 0x02, 0x06, 0, 0),  // 55
    Row(0xBF00, 0, 0x1000, 0x8000, "Protected SST Flash", 2, 0x60, 0x20, 0x52, 0x03, 0x02, 0x06, 0x50, 1),  // 56
    Row(0x9D00, 0, 0x1000, 0x8000, "Protected PMC Flash", 2, 0xC7, 0xD7, 0xD8, 0x03, 0x02, 0x06, 0, 0),  // 57
    Row(0x2000, 0, 0x100, 0x10000, "Protected Numonyx Flash", 2, 0x00, 0xDB, 0xD8, 0x03, 0x02, 0x06, 0, 0),  // 58
    Row(0x1C30, 0, 0x1000, 0x10000, "EON EN25Q  Family", 2, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x06, 0, 1),  // 59
    Row(0x1C70, 0x200000, 0x1000, 0x10000, "EON EN25QH16 Flash", 2, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x06, 0, 1),  // 60
    Row(0xF832, 0x200000, 0x1000, 0x10000, "Fidelix FM25S16A", 0, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x06, 0, 1),  // 61
    Row(0x3730, 0x80000, 0x1000, 0x10000, "Amic A25L040M", 0, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x06, 0, 1),  // 62
    Row(0x8C30, 0x80000, 0x1000, 0x10000, "ESMT F25L04PA", 0, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x06, 0, 0),  // 63
    Row(0xFAFA, 0, 0x1000, 0, "Protected Flash", 2, 0xC7, 0x20, 0x00, 0x03, 0x02, 0, 0, 0),  // 64
    Row(0xFEFE, 0, 0x1000, 0, "40G Protected Flash", 2, 0xC7, 0x20, 0x00, 0x03, 0x02, 0, 0, 0),  // 65
    Row(0xC840, 0x1000000, 0x1000, 0x10000, "GigaDevice GD25Q127C", 2, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x06, 0, 1),  // 66
};

// Single shared slot that a lookup fills when it matches an external row, because callers expect
// the built-in row type and the external entry is laid out differently. The next external match
// overwrites it, so a caller that needs the data longer has to copy it, as
// VekSetFlashChipInformation does.
VEK_FLASH_CHIP_INFORMATION Global_FlashChipInformation = {};
// Owned here: allocated by VekEnableExternalFlashTable and released by
// VekDisableExternalFlashTable. The pointer and the size below change together; null goes with 0.
VEK_FLASH_CHIP_EXTERNAL_ENTRY* Global_FlashChipTableExternal = nullptr;
uint32_t Global_FlashChipTableExternalSize = 0;

}  // extern "C"

namespace {

// Runs during compilation through the static_assert below. The lookup stops at the first match, so
// a second row with the same ID could never be reached. A null name also fails, which catches rows
// left zero-filled when the array has fewer initialisers than its declared size.
constexpr bool TableHasUniqueIds() {
    for (int i = 0; i < VEK_FLASH_CHIP_TABLE_ROWS; ++i) {
        if (Global_FlashChipTable[i].Name == nullptr) return false;
        // Starting at i + 1 compares each pair once and keeps a row from being compared with
        // itself.
        for (int j = i + 1; j < VEK_FLASH_CHIP_TABLE_ROWS; ++j) {
            if (Global_FlashChipTable[i].FlashId == Global_FlashChipTable[j].FlashId) return false;
        }
    }
    return true;
}
static_assert(sizeof(Global_FlashChipTable) / sizeof(Global_FlashChipTable[0]) == 67, "67 built-in chips");
static_assert(TableHasUniqueIds(), "every built-in chip has a name and an ID of its own");
// The lookup's fallback hands out row 0 and writes VEK_FLASH_GENERIC_ID back to the caller. Both
// must describe the same chip, so another row must not be moved to the front.
static_assert(Global_FlashChipTable[0].FlashId == VEK_FLASH_GENERIC_ID, "row 0 is the generic chip");

// ID values that count as no chip at all. They have to be sifted out before a table lookup, which
// would otherwise answer them with the generic row and report a chip where there is none.
bool IsNoFlashId(uint16_t id) { return id == 0 || id == 0x9090 || id == 0x9292 || id == 0xE700 || id == 0xFFFF; }

// Copies a text, cut to the buffer and terminated; a buffer of size 0 gets
// nothing.
void CopyCut(char* buffer, uint32_t size, const char* text) {
    // Without this return, size - 1 would wrap around to the largest uint32_t and the copy would
    // run past the buffer.
    if (size == 0) return;
    // One byte is kept back for the terminator. With size 6 and the text "PMC 25LV010", min(11, 5)
    // gives 5, and the buffer ends up holding "PMC 2".
    const size_t length = std::min<size_t>(std::strlen(text), size - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
}

// One line of the file into the buffer; a longer line is cut and its rest
// skipped. False at the end of the file.
bool ReadLine(FILE* file, char* buffer, size_t size) {
    if (std::fgets(buffer, static_cast<int>(size), file) == nullptr) return false;
    // No newline in the buffer means either that the line was longer than the buffer or that the
    // file ends without one. Draining up to the newline keeps the tail from being parsed as a line
    // of its own and keeps the line numbers in the error messages true. At the end of the file the
    // loop stops at once.
    if (std::strchr(buffer, '\n') == nullptr) {
        int c;
        while ((c = std::fgetc(file)) != EOF && c != '\n') {
        }
    }
    return true;
}

// The parts file, opened for reading as root from the working directory: a
// symbolic link planted at the name is not followed, and a file that is not
// regular or that group or others may write is refused, since it chooses the
// opcodes and the unprotection of later flash writes.
VEK_STATUS OpenPartsFile(FILE** file) {
    // O_NONBLOCK matters when the name belongs to a FIFO: a plain read-only open would wait for a
    // writer, whereas this one returns and lets the file type check below refuse it.
    const int fd = VEK_OS.Open(VEK_FLASH_TABLE_FILE_NAME, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
    if (fd < 0) {
        // With O_NOFOLLOW a symbolic link as the last path component makes the open fail with
        // ELOOP. That case is reported as a bad file, while the other open failures count as a
        // missing one.
        if (errno == ELOOP) {
            VekMaskedDebugPrint(kLoadTrace, "The file %s is a symbolic link and is not read\n",
                                VEK_FLASH_TABLE_FILE_NAME);
            return VEK_FLASH_TABLE_FILE_BAD;
        }
        VekMaskedDebugPrint(kLoadTrace, "The file can not be open\n");
        return VEK_FLASH_TABLE_FILE_MISSING;
    }
    struct stat status = {};
    // The check goes through the descriptor and not the name, so it describes the very file that
    // will be read even if the name is pointed elsewhere meanwhile. Mode 0644 passes; 0664 is
    // refused for its group write bit. A failing FStat is treated as a refusal too.
    if (VEK_OS.FStat(fd, &status) != 0 || !S_ISREG(status.st_mode) || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        VekMaskedDebugPrint(kLoadTrace, "The file %s is not a regular file only its owner may write; not read\n",
                            VEK_FLASH_TABLE_FILE_NAME);
        VEK_OS.Close(fd);
        return VEK_FLASH_TABLE_FILE_BAD;
    }
    *file = VEK_OS.FdOpen(fd, "r");
    // Until FdOpen succeeds the descriptor belongs to this function and must be closed by hand.
    // Afterwards the stream owns it, and the caller's FClose releases both.
    if (*file == nullptr) {
        VEK_OS.Close(fd);
        VekMaskedDebugPrint(kLoadTrace, "The file can not be open\n");
        return VEK_FLASH_TABLE_FILE_MISSING;
    }
    return VEK_SUCCESS;
}

// Converts an external entry into the built-in row type. The target is cleared first, so members
// that the external file has no field for read as zero, as they do in the built-in rows.
void CopyExternalRow(const VEK_FLASH_CHIP_EXTERNAL_ENTRY& row, VEK_FLASH_CHIP_INFORMATION* information) {
    *information = {};
    information->FlashId = row.FlashId;
    information->Size = row.Size;
    information->SmallEraseSize = row.SmallEraseSize;
    information->LargeEraseSize = row.LargeEraseSize;
    // Only the address is taken: the text stays inside the external entry, so this name is valid
    // just as long as the external table is allocated.
    information->Name = row.Name;
    information->WriteStrategy = row.WriteStrategy;
    information->ChipEraseOpcode = row.ChipEraseOpcode;
    information->SmallEraseOpcode = row.SmallEraseOpcode;
    information->LargeEraseOpcode = row.LargeEraseOpcode;
    information->ReadOpcode = row.ReadOpcode;
    information->ProgramOpcode = row.ProgramOpcode;
    // The file packs two opcodes into one 16-bit field: the low byte is the write enable, the high
    // byte the status write enable. A value of 0x5006 gives 0x06 and 0x50, the pair that the
    // built-in SST 25VF rows carry.
    information->WriteEnableOpcode = static_cast<uint8_t>(row.WriteEnableOpcodes & 0xFF);
    information->StatusWriteEnableOpcode = static_cast<uint8_t>(row.WriteEnableOpcodes >> 8);
    information->Unprotect = row.Unprotect;
}

}  // namespace

extern "C" {

// Searches the built-in rows, then the external ones, and falls back to the generic row. FALSE has
// two meanings: with a null argument nothing is written, while for an unknown ID both outputs are
// set and usable. The ID is an in/out value: an unknown 0x1234 comes back as VEK_FLASH_GENERIC_ID.
// Asking for the generic ID itself matches row 0 and returns TRUE.
BOOLEAN VekGetFlashChipTableEntry(uint16_t* flash_id, const VEK_FLASH_CHIP_INFORMATION** row) {
    if (flash_id == nullptr || row == nullptr) return FALSE;
    VekMaskedDebugPrint(kFlashTrace, "Trying to find FlashID: 0x%04x\n", *flash_id);
    // The built-in rows first: an external row never replaces a built-in ID.
    for (const VEK_FLASH_CHIP_INFORMATION& chip : Global_FlashChipTable) {
        if (chip.FlashId == *flash_id) {
            *row = &chip;
            return TRUE;
        }
    }
    if (Global_FlashChipTableExternal != nullptr && Global_FlashChipTableExternalSize != 0) {
        for (uint32_t i = 0; i < Global_FlashChipTableExternalSize; ++i) {
            // Nothing checks external rows for repeated IDs, so among duplicates in the file the
            // earliest line is the one found.
            if (Global_FlashChipTableExternal[i].FlashId != *flash_id) continue;
            CopyExternalRow(Global_FlashChipTableExternal[i], &Global_FlashChipInformation);
            *row = &Global_FlashChipInformation;
            return TRUE;
        }
    }
    VekMaskedDebugPrint(kFlashTrace, "Flash ID not found, assuming generic flash\n");
    *flash_id = VEK_FLASH_GENERIC_ID;
    *row = &Global_FlashChipTable[0];
    return FALSE;
}

// Turns one line into an entry and says through its return value what became of it. The row is
// written only for VEK_FLASH_LINE_ROW; on the other results the caller must not read it. converted
// holds the number of fields scanned, and value holds the rejected number for the strategy and
// unprotect results; both feed the caller's error messages.
uint32_t _VekParseExternalFlashLine(const char* line, VEK_FLASH_CHIP_EXTERNAL_ENTRY* row, int32_t* converted,
                                    uint32_t* value) {
    *converted = 0;
    *value = 0;
    // Tested before the blanks are skipped, so a semicolon marks a comment only in the first
    // column.
    if (line[0] == ';') return VEK_FLASH_LINE_SKIPPED;
    while (*line == ' ' || *line == '\t') ++line;
    // The line still carries its ending from fgets, so an empty line arrives as "\n" or "\r\n". A
    // bare "\r" at the end of the text is accepted as blank as well, which covers a last line
    // without a newline.
    if (*line == '\0' || *line == '\n' || (*line == '\r' && (line[1] == '\n' || line[1] == '\0'))) {
        return VEK_FLASH_LINE_SKIPPED;
    }
    // The name field takes at most 49 characters, up to the next comma.
    char format[96];
    // Builds the scan format in three pieces so that the name width comes from the constant. With
    // 49 the middle reads "%49[^,]". Sizes, strategy and unprotect are decimal, while the ID and
    // the opcodes are hexadecimal.
    if (VekPrintStringFormatted(format, sizeof(format), "%s%u%s", "%x, %u, %u, %u, %", kNameCharacters,
                                "[^,], %u, %x, %x, %x, %x, %x, %x, %u") <= 0) {
        VekMaskedDebugPrint(kLoadTrace, "Error: Incorrect status of the VekPrintStringFormatted function\n,");
        return VEK_FLASH_LINE_SHORT;
    }
    unsigned id = 0, size = 0, small = 0, large = 0, strategy = 0, chip_erase = 0, small_opcode = 0;
    unsigned large_opcode = 0, read = 0, program = 0, write_enables = 0, unprotect = 0;
    char name[VEK_FLASH_NAME_SIZE] = {};
    // The thirteen targets must stay in the order of the conversions in the format, and each
    // number needs an unsigned int behind it. That is why the values land in locals and are
    // narrowed to the entry's smaller types afterwards.
    const int fields = VekScanFormattedString(line, format, &id, &size, &small, &large, name, &strategy,
                                              &chip_erase, &small_opcode, &large_opcode, &read, &program,
                                              &write_enables, &unprotect);
    *converted = fields < 0 ? 0 : fields;
    // Completeness is tested before the ranges, because a field that was not scanned still holds
    // its initial 0 and would pass as a valid strategy or unprotect value.
    if (*converted < VEK_FLASH_LINE_FIELDS) return VEK_FLASH_LINE_SHORT;
    if (strategy > VEK_FLASH_WRITE_NONE) {
        *value = strategy;
        return VEK_FLASH_LINE_STRATEGY;
    }
    // Only 0 and 1 are accepted; VekDisableFlashWriteProtection acts on exactly 1.
    if (unprotect > 1) {
        *value = unprotect;
        return VEK_FLASH_LINE_UNPROTECT;
    }
    *row = {};
    row->FlashId = static_cast<uint16_t>(id);
    row->Size = size;
    row->SmallEraseSize = small;
    row->LargeEraseSize = large;
    // The local buffer starts zeroed, so the bytes after a short name are zero in the entry too.
    // The copy takes the entry's full name size, which means the local must be no smaller than
    // that member.
    std::memcpy(row->Name, name, sizeof(row->Name));
    row->Name[kNameCharacters] = '\0';
    row->WriteStrategy = strategy;
    row->ChipEraseOpcode = static_cast<uint8_t>(chip_erase);
    row->SmallEraseOpcode = static_cast<uint8_t>(small_opcode);
    row->LargeEraseOpcode = static_cast<uint8_t>(large_opcode);
    row->ReadOpcode = static_cast<uint8_t>(read);
    row->ProgramOpcode = static_cast<uint8_t>(program);
    row->WriteEnableOpcodes = static_cast<uint16_t>(write_enables);
    row->Unprotect = static_cast<uint8_t>(unprotect);
    return VEK_FLASH_LINE_ROW;
}

// Without rows it counts the good lines; with rows (room for *count of them)
// it stores them. *count ends as the number of good lines so far.
VEK_STATUS _VekLoadExternalFlashTable(VEK_FLASH_CHIP_EXTERNAL_ENTRY* rows, uint32_t* count) {
    if (count == nullptr) return VEK_INVALID_PARAMETER;
    // The capacity is saved before *count is cleared, since the same variable brings in the room
    // and takes out the result. An early return therefore leaves a count of 0.
    const uint32_t room = *count;
    *count = 0;
    FILE* file = nullptr;
    VEK_STATUS status = OpenPartsFile(&file);
    if (status != VEK_SUCCESS) return status;
    char line[kLineBuffer];
    uint32_t good = 0;
    // The first bad line ends the load: each error case sets status, and its continue leads back
    // to this condition. Skipped lines still advance number, so a message names the line as an
    // editor shows it.
    for (uint32_t number = 1; status == VEK_SUCCESS && ReadLine(file, line, sizeof(line)); ++number) {
        VEK_FLASH_CHIP_EXTERNAL_ENTRY row;
        int32_t converted = 0;
        uint32_t value = 0;
        switch (_VekParseExternalFlashLine(line, &row, &converted, &value)) {
            case VEK_FLASH_LINE_SKIPPED:
                continue;
            case VEK_FLASH_LINE_SHORT:
                VekMaskedDebugPrint(kLoadTrace, MESSAGE_SHORT_LINE, number, converted, VEK_FLASH_LINE_FIELDS);
                status = VEK_FLASH_TABLE_FILE_BAD;
                continue;
            case VEK_FLASH_LINE_STRATEGY:
                VekMaskedDebugPrint(kLoadTrace, MESSAGE_STRATEGY, number, value);
                status = VEK_INVALID_PARAMETER;
                continue;
            case VEK_FLASH_LINE_UNPROTECT:
                VekMaskedDebugPrint(kLoadTrace, MESSAGE_UNPROTECT, number, value);
                status = VEK_INVALID_PARAMETER;
                continue;
            default:
                break;
        }
        if (rows != nullptr) {
            // The file is read afresh on each pass and may have grown since it was counted. With
            // room for 3 entries, a fourth good line arrives with good at 3 and is refused instead
            // of being written past the allocation. The three stored rows remain counted.
            if (good >= room) {
                VekMaskedDebugPrint(kLoadTrace, MESSAGE_MORE_GOOD_LINES, number);
                status = VEK_FLASH_TABLE_FILE_BAD;
                continue;
            }
            rows[good] = row;
        }
        ++good;
    }
    // Bad lines leave the loop through status and not by returning, so every path after a
    // successful open comes through here and the stream is closed.
    VEK_OS.FClose(file);
    *count = good;
    return status;
}

// A second load replaces the first: its rows are freed before the file is
// read again, and the count always matches the rows held.
VEK_STATUS VekEnableExternalFlashTable() {
    VekMaskedDebugPrint(kFlashApiTrace, "Entering VekEnableExternalFlashTable\n");
    VekDisableExternalFlashTable();
    uint32_t count = 0;
    VEK_STATUS status = _VekLoadExternalFlashTable(nullptr, &count);
    if (status == VEK_SUCCESS) VekMaskedDebugPrint(kFlashTrace, "External Tables size is %d\n", count);
    // A file holding just comments and blank lines is a success without a table; a zero-byte
    // allocation is never asked for.
    if (status == VEK_SUCCESS && count != 0) {
        size_t bytes = 0;
        // The byte count is computed with an overflow check, because a wrapped product would yield
        // a block too small for the rows. An overflow is reported in the same way as a failed
        // allocation.
        const bool fits = !__builtin_mul_overflow(size_t(count), sizeof(VEK_FLASH_CHIP_EXTERNAL_ENTRY), &bytes);
        auto* rows = fits ? static_cast<VEK_FLASH_CHIP_EXTERNAL_ENTRY*>(VEK_ALLOCATE(bytes)) : nullptr;
        if (rows == nullptr) {
            status = VEK_NOT_ENOUGH_SPACE;
        } else {
            // count goes in as the room and comes back as the number of rows stored, which may be
            // lower than the first pass found if the file changed in between.
            status = _VekLoadExternalFlashTable(rows, &count);
            // The decision rests on count and not on status: when the second pass fails partway,
            // the rows stored before that point are installed and the error is still returned.
            // Only with no stored row is the block freed, which keeps a table from being held with
            // size 0.
            if (count != 0) {
                Global_FlashChipTableExternal = rows;
                Global_FlashChipTableExternalSize = count;
            } else {
                VEK_FREE(rows);
            }
        }
    }
    VekMaskedDebugPrint(kFlashApiTrace, "Exiting VekEnableExternalFlashTable\n");
    return status;
}

// Both variables are reset after the free, so a repeated call does nothing and lookups go back to
// the built-in rows. Names taken from external rows point into this memory and end with it.
void VekDisableExternalFlashTable() {
    if (Global_FlashChipTableExternal != nullptr) VEK_FREE(Global_FlashChipTableExternal);
    Global_FlashChipTableExternal = nullptr;
    Global_FlashChipTableExternalSize = 0;
}

// Stores a looked-up row in the adapter and, where the row asks for it, lifts the chip's write
// protection. The size comes from the caller because family rows such as "MX 25L Family" carry 0
// in the table.
VEK_STATUS VekSetFlashChipInformation(VEK_ADAPTER_STRUCTURE* adapter, const VEK_FLASH_CHIP_INFORMATION* row,
                                      uint32_t chip_size) {
    if (adapter == nullptr || row == nullptr) return VEK_INVALID_PARAMETER;
    VEK_FLASH_INFO& flash = adapter->FlashInfo;
    flash.FlashId = row->FlashId;
    flash.FlashChipSize = chip_size;
    // A copy of the structure, so a later lookup that refills Global_FlashChipInformation does not
    // alter the adapter's description. The name is copied as a pointer only.
    flash.ChipInformation = *row;
    // Must follow the structure copy, which has just brought in the row's own size.
    flash.ChipInformation.Size = chip_size;
    flash.ChipInformationValid = TRUE;
    // Comes last because the called function takes the Unprotect flag from the adapter's stored
    // description, not from the row.
    if (row->Unprotect == 1) VekDisableFlashWriteProtection(adapter);
    return VEK_SUCCESS;
}

void VekDisableFlashWriteProtection(VEK_ADAPTER_HANDLE handle) {
    // Does nothing for an invalid handle or for a chip whose stored description does not ask for
    // unprotection, so it can be called without checking the chip first.
    if (!VEK_HANDLE_VALID(handle) || handle->FlashInfo.ChipInformation.Unprotect != 1) return;
    if (handle->Functions.FlashWriteStatusRegister != nullptr) handle->Functions.FlashWriteStatusRegister(handle, TRUE);
    // The wait follows even where the adapter supplies no FlashWriteStatusRegister function.
    VekDelayMilliseconds(kUnprotectWaitMs);
}

// An unknown but plausible ID succeeds with the generic row's name; only the IDs listed in
// IsNoFlashId fail. name may be null when just the status is wanted, and on failure it is set to
// null.
VEK_STATUS VekGetFlashChipNameById(uint16_t flash_id, const char** name) {
    if (name != nullptr) *name = nullptr;
    if (IsNoFlashId(flash_id)) return VEK_FLASH_DOES_NOT_EXIST;
    const VEK_FLASH_CHIP_INFORMATION* row = nullptr;
    // The result is ignored on purpose: both arguments are non-null, so row is set in either case.
    // The ID that the lookup may rewrite is this function's own copy.
    VekGetFlashChipTableEntry(&flash_id, &row);
    if (name != nullptr) *name = row->Name;
    return VEK_SUCCESS;
}

// Writes the chip's name for an adapter into the buffer. length brings in the buffer size and,
// when the name is found here, returns the name's full length without the terminator. A size of 6
// for "PMC 25LV010" gives the text "PMC 2" and a length of 11, so a caller can detect the cut and
// retry with at least 12 bytes.
VEK_STATUS VekGetFlashChipIdString(VEK_ADAPTER_HANDLE handle, char* buffer, uint32_t* length) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (length == nullptr || buffer == nullptr) return VEK_INVALID_PARAMETER;
    if (handle->Functions.GetFlashChipIdString != nullptr) {
        const VEK_STATUS status = handle->Functions.GetFlashChipIdString(handle, buffer, length);
        // An adapter's own function has the final word, errors included; only VEK_NOT_IMPLEMENTED
        // passes on to the general path below.
        if (status != VEK_NOT_IMPLEMENTED) return status;
    }
    uint16_t flash_id = 0;
    VEK_STATUS status = VekGetFlashChipId(handle, &flash_id);
    const char* name = nullptr;
    if (status == VEK_SUCCESS) {
        // A stored description is preferred to a fresh lookup, so the name agrees with the chip
        // data the adapter holds.
        if (handle->FlashInfo.ChipInformationValid) {
            name = handle->FlashInfo.ChipInformation.Name;
            if (name == nullptr) status = VEK_FLASH_DOES_NOT_EXIST;
        } else {
            status = VekGetFlashChipNameById(flash_id, &name);
        }
    }
    if (status == VEK_SUCCESS) {
        // The copy has to come before *length is overwritten, since until then it still holds the
        // buffer size.
        CopyCut(buffer, *length, name);
        *length = static_cast<uint32_t>(std::strlen(name));
        return VEK_SUCCESS;
    }
    // These two failures also leave a readable text in the buffer, yet the error status is
    // returned and *length keeps the buffer size. Other failures leave the buffer untouched here.
    if (status == VEK_FLASH_DOES_NOT_EXIST) {
        CopyCut(buffer, *length, "No FLASH");
    } else if (status == VEK_FLASH_ID_UNKNOWN && *length != 0) {
        // The precision pads the ID to four hexadecimal digits: 0x1F prints as "Unknown [001F]".
        VekPrintStringFormatted(buffer, *length, "Unknown [%-4.4X]", flash_id);
    }
    return status;
}

}  // extern "C"
