// Register scripts: an operator's text file of read, compare, write and delay
// commands on seven kinds of adapter memory, parsed into a list on the node
// and run line by line with a log line for each.
#include <cstdlib>
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_hwtest.h"
#include "dakt_internal.h"
#include "vek_device.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
// Turns script text into a linked list hanging from the node's RegisterScript, then walks that
// list to touch the hardware. Parsing and running are separate, so a syntax error shows up before
// any command has reached the adapter. The parser appends to whatever list is there, running does
// not consume it, and freeing empties it. Both stages end at the first failure and hand its line
// number back through optional pointers.
#define DAKT_SOURCE "./src/dakthw_script"
#undef DAKT_ALLOCATE
// Passes this source name and the calling line along with each request. List entries are allocated
// and released through this pair of macros.
#define DAKT_ALLOCATE(size) _VekAllocateMemory((size), DAKT_SOURCE, __LINE__)
#undef DAKT_FREE
#define DAKT_FREE(memory) _VekFreeMemory((memory), DAKT_SOURCE, __LINE__)

namespace {

constexpr uint32_t kScriptLineLength = 256;  // 255 characters and the end
// Marks a line without a mask; the run then compares or writes the value whole instead of bit by
// bit.
constexpr uint32_t kWholeMask = 0xFFFFFFFFu;

// What the parser and the run need to know of one kind of memory: the word a script uses, the name
// in the log, and the width in bits that limits masked compares and merges.
struct ScriptMemoryKind {
    const char* keyword;
    const char* log_name;
    uint32_t width;
};
// Indexed by memory type; 0 and anything past msix are "Unknown".
constexpr ScriptMemoryKind kScriptMemoryKinds[] = {
    {"", "Unknown", 32},     {"csr", "CSR", 32},     {"phy", "PHY", 16},   {"fifo", "FIFO", 32},
    {"eeprom", "EEPROM", 16}, {"flash", "FLASH", 8}, {"pci", "PCI", 32}, {"msix", "MSIX", 32},
};
constexpr uint32_t kScriptMemoryKindCount = sizeof(kScriptMemoryKinds) / sizeof(kScriptMemoryKinds[0]);

// Any type outside the table gets entry 0, so a line added with an odd type still has a name for
// the log.
const ScriptMemoryKind& ScriptKind(uint32_t type) {
    return type < kScriptMemoryKindCount ? kScriptMemoryKinds[type] : kScriptMemoryKinds[0];
}

VEK_STATUS ScriptCompareFailed() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8001, "Register test failed");
}
VEK_STATUS ScriptLineSyntaxError() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8016, "The script had a syntax error.");
}

// Commands are matched exactly, in lower case. A delay is not among them because the parser
// handles its shorter line separately; 0 tells the parser that the word is unknown.
uint32_t ScriptOperation(const char* word) {
    if (std::strcmp(word, "read") == 0) return DAKT_SCRIPT_READ;
    if (std::strcmp(word, "write") == 0) return DAKT_SCRIPT_WRITE;
    if (std::strcmp(word, "compare") == 0) return DAKT_SCRIPT_COMPARE;
    return 0;
}

uint32_t ScriptMemoryType(const char* word) {
    // Starts at 1 because 0 is both the Unknown entry and the answer for no match.
    for (uint32_t type = 1; type < kScriptMemoryKindCount; ++type) {
        if (std::strcmp(word, kScriptMemoryKinds[type].keyword) == 0) return type;
    }
    return 0;
}

// Reads one line's memory; 16- and 8-bit values come back zero-extended.
// The msix and unknown kinds have no access: the value stays as it was.
VEK_STATUS ScriptRead(DAKT_ADAPTER_NODE* node, const DAKT_SCRIPT_LINE& line, uint32_t* value) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    switch (line.MemoryType) {
        case DAKT_MEMORY_CSR:
            return VekReadMacRegister32(handle, line.Offset, value);
        case DAKT_MEMORY_PHY: {
            uint16_t word = 0;
            // A PHY offset carries the page in its upper half: 0x00010002 is register 2 on page 1.
            VEK_STATUS status = VekReadPhyRegister16Ex(handle, line.Offset >> 16, line.Offset & 0xFFFFu, &word);
            *value = word;
            return status;
        }
        case DAKT_MEMORY_FIFO:
            return VekReadFifo32(handle, line.Offset, value);
        case DAKT_MEMORY_EEPROM: {
            uint16_t word = 0;
            VEK_STATUS status = VekReadEeprom16(handle, line.Offset, &word);
            *value = word;
            return status;
        }
        case DAKT_MEMORY_FLASH: {
            uint8_t byte = 0;
            VEK_STATUS status = VekReadFlash8(handle, line.Offset, &byte);
            *value = byte;
            return status;
        }
        case DAKT_MEMORY_PCI:
            // Configuration space is reached through the node's location, not the adapter handle,
            // and the offset counts 32-bit words: a script names byte offset 0x10 as 4.
            return VekReadPciConfig32(node->Location, line.Offset, value);
        default:
            return VEK_SUCCESS;
    }
}

// Mirrors ScriptRead's offsets. PHY and EEPROM take the low 16 bits of value and flash the low 8,
// so 0x1234 goes to flash as 0x34. A kind without a case here answers success and writes nothing.
VEK_STATUS ScriptWrite(DAKT_ADAPTER_NODE* node, const DAKT_SCRIPT_LINE& line, uint32_t value) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    switch (line.MemoryType) {
        case DAKT_MEMORY_CSR:
            return VekWriteMacRegister32(handle, line.Offset, value);
        case DAKT_MEMORY_PHY:
            return VekWritePhyRegister16Ex(handle, line.Offset >> 16, line.Offset & 0xFFFFu,
                                           static_cast<uint16_t>(value));
        case DAKT_MEMORY_FIFO:
            return VekWriteFifo32(handle, line.Offset, value);
        case DAKT_MEMORY_EEPROM:
            return VekWriteEeprom16(handle, line.Offset, static_cast<uint16_t>(value));
        case DAKT_MEMORY_FLASH:
            return VekWriteFlash8(handle, line.Offset, static_cast<uint8_t>(value));
        case DAKT_MEMORY_PCI:
            return VekWritePciConfig32(node->Location, line.Offset, value);
        default:
            return VEK_SUCCESS;
    }
}

// An access that fails ends the run: the operator sees the line and its
// status instead of a log of values the adapter never gave.
VEK_STATUS ScriptAccessFailed(const DAKT_SCRIPT_LINE& line, VEK_STATUS status, int32_t* offset, int32_t* line_number) {
    // Each output is optional. The caller's failing value is not set on this path, since a failed
    // access has none to give.
    if (offset != nullptr) *offset = static_cast<int32_t>(line.Offset);
    if (line_number != nullptr) *line_number = static_cast<int32_t>(line.LineNumber);
    VekMaskedDebugPrint(kMaskFailure, "Line %d: %s register 0x%x access failed, status 0x%08x\n",
                        static_cast<int>(line.LineNumber), ScriptKind(line.MemoryType).log_name, line.Offset, status);
    return status;
}

bool SkippedScriptLine(const char* text) {
    // Only the first character decides, so a line that begins with a space is passed over even if
    // a command follows.
    return text[0] == '\n' || text[0] == '\r' || text[0] == ' ' || text[0] == '#';
}

}  // namespace

extern "C" {

// Safe to call on a null node or an empty list, and a second call finds nothing left to free.
VEK_STATUS _DaktFreeRegisterScript(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_SUCCESS;
    DAKT_SCRIPT_LINE* line = node->RegisterScript;
    while (line != nullptr) {
        // Taken before the free, as the entry may not be touched afterwards.
        DAKT_SCRIPT_LINE* next = line->Next;
        DAKT_FREE(line);
        line = next;
    }
    // Leaves an empty list, so a new script can be added and no later run follows freed entries.
    node->RegisterScript = nullptr;
    return VEK_SUCCESS;
}

// Adds one entry at the end of the list, which makes the run follow the order of the file. The
// node owns the entry until _DaktFreeRegisterScript. The arguments are stored unchecked.
VEK_STATUS _DaktAddRegisterScriptLine(DAKT_ADAPTER_NODE* node, uint32_t operation, uint32_t memory_type,
                                      uint32_t offset, uint32_t value, uint32_t mask, uint32_t line_number) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    auto* line = static_cast<DAKT_SCRIPT_LINE*>(DAKT_ALLOCATE(sizeof(DAKT_SCRIPT_LINE)));
    if (line == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    // The zeroed Next ends the list once the entry is linked in.
    std::memset(line, 0, sizeof(*line));
    // Walks the links themselves, not the entries, so an empty list and the end of a long one are
    // handled by the same assignment.
    DAKT_SCRIPT_LINE** tail = &node->RegisterScript;
    while (*tail != nullptr) tail = &(*tail)->Next;
    *tail = line;
    VekMaskedDebugPrint(kMaskTest, "Adding Line %3d) %d, %d, 0x%x, 0x%x, Mask 0x%x\n", static_cast<int>(line_number),
                        static_cast<int>(operation), static_cast<int>(memory_type), offset, value, mask);
    line->Operation = operation;
    line->MemoryType = memory_type;
    line->Offset = offset;
    line->Value = value;
    line->Mask = mask;
    line->LineNumber = line_number;
    return VEK_SUCCESS;
}

// Reads until the end of the file or the first line that fails, whether by syntax or for lack of
// memory. Lines accepted before a failure stay on the list, and the caller's open file is not
// closed here.
VEK_STATUS _DaktParseRegisterScriptFile(DAKT_ADAPTER_NODE* node, FILE* file, int32_t* failing_line) {
    if (node == nullptr || file == nullptr) return VEK_INVALID_PARAMETER;
    VEK_STATUS result = VEK_SUCCESS;
    uint32_t line_number = 0;
    // Both stay 0 until a line has been accepted, so the first command must name a known operation
    // and memory type. Delay lines do not change them.
    uint32_t last_operation = 0;
    uint32_t last_type = 0;
    char text[kScriptLineLength];
    while (result == VEK_SUCCESS && std::fgets(text, sizeof(text), file) != nullptr) {
        ++line_number;
        if (SkippedScriptLine(text)) continue;
        // Each command line counts as wrong until a branch below has stored it; a path that stores
        // nothing therefore ends the loop with this error.
        result = ScriptLineSyntaxError();
        char command[9] = {};
        char memory[9] = {};
        char ignored[9] = {};
        unsigned offset = 0;
        unsigned value = 0;
        unsigned mask = 0;
        // The width of 8 leaves room for the terminator in the 9-byte buffers. Offset, value and
        // mask are hexadecimal: "write csr 10 20" writes 0x20 at 0x10. In "compare csr 10 5 mask
        // ff" the fifth word only has to be there; its text is not checked.
        const int fields = std::sscanf(text, "%8s %8s %x %x %8s %x", command, memory, &offset, &value, ignored, &mask);
        const int number = static_cast<int>(line_number);
        if (fields == 2) {
            if (std::strcmp(command, "delay") == 0) {
                // The second word of a delay line is its time, in decimal unlike the other
                // numbers: "delay 100" waits 100 microseconds. A word without leading digits gives
                // 0.
                const auto microseconds = static_cast<uint32_t>(std::strtoul(memory, nullptr, 10));
                // The time travels in the value field. Memory type, offset and mask only fill
                // their places, as the run does not use them for a delay.
                result = _DaktAddRegisterScriptLine(node, DAKT_SCRIPT_DELAY, DAKT_MEMORY_CSR, 0, microseconds,
                                                    kWholeMask, line_number);
            } else {
                VekMaskedDebugPrint(kMaskFailure, "Unknown command '%s' at line %d\n", command, number);
            }
        } else if (fields == 4 || fields == 6) {
            uint32_t operation = ScriptOperation(command);
            uint32_t type = ScriptMemoryType(memory);
            // A word the parser does not know repeats the last known one.
            if (operation == 0) operation = last_operation;
            // After "write csr 10 1", the line "x x 14 2" has two unknown words and becomes a
            // write of 2 to CSR 0x14.
            if (type == 0) type = last_type;
            if (operation == 0) {
                VekMaskedDebugPrint(kMaskFailure, "Unknown command '%s' at line %d\n", command, number);
            } else if (type == 0) {
                VekMaskedDebugPrint(kMaskFailure, "Unknown memory type '%s' at line %d\n", memory, number);
            } else {
                last_operation = operation;
                last_type = type;
                result = _DaktAddRegisterScriptLine(node, operation, type, offset, value,
                                                    fields == 4 ? kWholeMask : mask, line_number);
            }
        } else if (fields == 3 || fields == 5 || fields <= 0) {
            // Three fields lack the value, and five have the word before the mask but no mask.
            VekMaskedDebugPrint(kMaskFailure, "General syntax error at line %d: '%s'\n", number, text);
        }
    }
    // Skipped lines were counted too, so the number is the line's position in the file. On success
    // the caller's variable is left alone.
    if (result != VEK_SUCCESS && failing_line != nullptr) *failing_line = static_cast<int32_t>(line_number);
    return result;
}

// Runs the list in order until a compare or an access fails; an empty list succeeds. The offset
// and line are reported for either failure, the value only for a compare that did not match.
// Writes made before the failure stay in effect.
VEK_STATUS _DaktRunRegisterScriptLines(DAKT_ADAPTER_NODE* node, int32_t* failing_offset, int32_t* failing_value,
                                       int32_t* failing_line) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    // Kept across lines: for a kind that ScriptRead cannot access, the line shows or compares what
    // the previous read left here, 0 at first.
    uint32_t value = 0;
    for (DAKT_SCRIPT_LINE* line = node->RegisterScript; line != nullptr; line = line->Next) {
        const ScriptMemoryKind& kind = ScriptKind(line->MemoryType);
        const int number = static_cast<int>(line->LineNumber);
        switch (line->Operation) {
            case DAKT_SCRIPT_READ:
            case DAKT_SCRIPT_COMPARE: {
                VEK_STATUS status = ScriptRead(node, *line, &value);
                if (status != VEK_SUCCESS) return ScriptAccessFailed(*line, status, failing_offset, failing_line);
                if (line->Operation == DAKT_SCRIPT_READ) {
                    VekMaskedDebugPrint(kMaskTest, "Line %d: Read 0x%x from %s register 0x%x", number, value,
                                        kind.log_name, line->Offset);
                    break;
                }
                VekMaskedDebugPrint(kMaskTest, "Line %d: Comparing value 0x%x against 0x%x from %s register 0x%x...\n",
                                    number, value, line->Value & line->Mask, kind.log_name, line->Offset);
                // Without a mask the whole 32-bit words must be equal, so a flash line expecting
                // 0x1A5 cannot match an 8-bit reading. With one, only the chosen bits below the
                // kind's width count: an EEPROM word 0x12FF matches 0x34FF under mask 0x00FF.
                const bool match = line->Mask == kWholeMask
                                       ? value == line->Value
                                       : _DaktCompareMaskedBits(value, line->Value, line->Mask, kind.width) == 1;
                if (match) {
                    VekMaskedDebugPrint(kMaskTest, "PASS\n");
                    break;
                }
                if (failing_offset != nullptr) *failing_offset = static_cast<int32_t>(line->Offset);
                if (failing_value != nullptr) *failing_value = static_cast<int32_t>(value);
                if (failing_line != nullptr) *failing_line = number;
                VekMaskedDebugPrint(kMaskFailure, "Line %d: Compare failed! Read 0x%x. Expected 0x%x\n", number, value,
                                    line->Value);
                return ScriptCompareFailed();
            }
            case DAKT_SCRIPT_WRITE: {
                uint32_t written = line->Value;
                // A partial mask needs the present content first, which goes with the new value,
                // the mask and the width to DaktMergeMaskedBits. If that read fails, the run ends
                // before anything is written for this line.
                if (line->Mask != kWholeMask) {
                    uint32_t current = 0;
                    VEK_STATUS status = ScriptRead(node, *line, &current);
                    if (status != VEK_SUCCESS) return ScriptAccessFailed(*line, status, failing_offset, failing_line);
                    written = DaktMergeMaskedBits(current, line->Value, line->Mask, kind.width);
                }
                VEK_STATUS status = ScriptWrite(node, *line, written);
                if (status != VEK_SUCCESS) return ScriptAccessFailed(*line, status, failing_offset, failing_line);
                VekMaskedDebugPrint(kMaskTest, "Line %d: Wrote %s offset 0x%x = 0x%x\n", number, kind.log_name,
                                    line->Offset, written);
                break;
            }
            case DAKT_SCRIPT_DELAY:
                VekMaskedDebugPrint(kMaskTest, "Line %d: Delay %d microseconds\n", number,
                                    static_cast<int>(line->Value));
                VekDelayMicroseconds(line->Value);
                break;
            default:
                // The parser does not produce such a line, but _DaktAddRegisterScriptLine accepts
                // any operation code. It is logged and the run goes on.
                VekMaskedDebugPrint(kMaskTest, "Line %d: Unknown operation %d\n", number,
                                    static_cast<int>(line->Operation));
                break;
        }
    }
    return VEK_SUCCESS;
}

}  // extern "C"

#undef DAKT_ALLOCATE
#undef DAKT_FREE
