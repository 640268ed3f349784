// The remaining adapter operations of a 10-gigabit adapter: interrupts and
// their throttle, the PF side of the VF mailbox, read access to the on-chip
// descriptor caches, packet FIFOs and internal memories through their
// indirect windows, the chip's identification (ULT) words, the maximum packet
// size, the part number and the transmit buffer marks.
#include <cstring>

#include "shared/varn_mac.h"
#include "shared/varn_mbx.h"
#include "shared/varn_nvm.h"
#include "shared/varn_slot_api.h"
#include "shared/varn_status.h"
#include "shared/varn_type.h"
#include "varn_txrx.h"
#include "vek_pci.h"
#include "vek_private.h"

namespace {

constexpr uint32_t EIMC_ALL = 0x00810;
constexpr uint32_t EIMS = 0x00880;
constexpr uint32_t EIMC = 0x00888;
constexpr uint32_t EIAM_EX = 0x11068;
constexpr uint32_t EITR_LOW = 0x00820;
constexpr uint32_t EITR_HIGH = 0x12300;
constexpr uint32_t kVfRequests = 0x00710;
// Together with the 5 ms pause, this lets the mailbox receive wait about five seconds before it
// gives up.
constexpr uint32_t kMailboxPolls = 1000;
constexpr uint32_t kMailboxPollMs = 5;
constexpr uint32_t kSupportedVfsDword = 0x5B;
constexpr uint32_t kQ351RxCache = 0x02F08;
constexpr uint32_t kQ351TxCache = 0x07F08;
// The four data dwords of the line each control register selects.
constexpr uint32_t kQ351RxCacheData = 0x02F10;
constexpr uint32_t kQ351TxCacheData = 0x07F10;
constexpr uint32_t kCacheBusy = 1u << 23;
constexpr uint32_t kQ352TxCache = 0x082CC;
constexpr uint32_t kQ352TxCacheData = 0x082B0;
constexpr uint32_t kQ352CacheDone = 1u << 31;
constexpr uint32_t kInternalAddress = 0x02F30;
constexpr uint32_t kInternalData = 0x02F34;
constexpr uint32_t kRxFifoControl = 0x03600;
constexpr uint32_t kRxFifoData = 0x03610;
constexpr uint32_t kTxFifoControl = 0x0C600;
constexpr uint32_t kTxFifoData = 0x0C610;
constexpr uint32_t kFifoRead = 0x40000000u;
constexpr uint32_t kFifoWrite = 0x80000000u;
constexpr uint32_t kLastSidebandTarget = 7;
constexpr uint32_t kLastSidebandAddress = 0xFFFF;
constexpr VEK_DEBUG_PRINT_MASK kSidebandErrors = 0x80;
// Clearing the low four bits rounds a byte address down to a 16-byte line; the dword within the
// line is chosen by the data register instead.
constexpr uint32_t kFifoField = 0x7FFF0;
constexpr uint32_t kUltQ351Low = 0x16004;
constexpr uint32_t kUltQ351High = 0x16008;
constexpr uint32_t kUltLow = 0x1603C;
constexpr uint32_t kUltHigh = 0x16040;
constexpr uint32_t kLargestQ351Packet = 8128;
constexpr uint32_t kLargestPacket = 0x3E00;
constexpr uint32_t kPbaTooSmallLength = 11;

// Words and words per line of the internal memories, by type 1 to 11.
struct InternalMemory {
    uint32_t words;
    uint32_t per_line;
};
constexpr InternalMemory kInternalMemories[] = {{540, 4},  {336, 7}, {128, 4},  {2304, 9}, {32, 4},  {256, 4},
                                                {2560, 5}, {128, 4}, {0, 1},    {1024, 8}, {256, 8}};


// An unknown type gets zero words, which makes the range check refuse every index, and one word
// per line, which keeps the division by per_line defined.
InternalMemory MemoryOf(uint32_t type) {
    return type >= 1 && type <= 11 ? kInternalMemories[type - 1] : InternalMemory{0, 1};
}

uint32_t Reverse(uint32_t value, uint32_t bits) { return VekReverseBits(value, bits); }
// Both bounds are inclusive and must lie within 0 to 31, low first. Field(0xABCD, 4, 11) is 0xBC.
// A full 32-bit field is handled apart because shifting 1u by 32 is undefined.
uint32_t Field(uint32_t value, uint32_t low, uint32_t high) {
    return (value >> low) & ((high - low == 31) ? 0xFFFFFFFFu : ((1u << (high - low + 1)) - 1));
}

// The FIFO access: the receive part first, then the transmit part.
struct FifoAccess {
    // The control register takes the line address in field along with a read or write bit; the
    // data register already includes the offset of the wanted dword.
    uint32_t control;
    uint32_t data;
    uint32_t field;
};

// The Q352 and later parts have a wider receive data window and address
// their transmit part in half lines.
bool FifoAccessOf(VEK_ADAPTER_HANDLE handle, uint32_t word, bool later, FifoAccess* access) {
    const VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (block == nullptr) return false;
    // The byte address is computed in 64 bits so that a huge index can't wrap past the range
    // check: word 0x40000000 would otherwise become address 0.
    const uint64_t address = uint64_t{word} * 4;
    if (address >= uint64_t{block->RxPacketBufferSize} + block->TxPacketBufferSize) return false;
    const uint32_t a = static_cast<uint32_t>(address);
    if (a < block->RxPacketBufferSize) {
        const uint32_t window = later ? 32 : 16;
        *access = {kRxFifoControl, kRxFifoData + a % window, a & kFifoField};
    } else {
        const uint32_t offset = a - block->RxPacketBufferSize;
        *access = {kTxFifoControl, kTxFifoData + offset % 16, (offset & kFifoField) * (later ? 2 : 1)};
    }
    return true;
}

VEK_STATUS ReadFifo(VEK_ADAPTER_HANDLE handle, uint32_t word, uint32_t* value, bool later) {
    FifoAccess access;
    // The order of the tests matters: the handle is validated before FifoAccessOf looks up its
    // adapter block, and access is filled in only when that last test passes.
    if (!VEK_HANDLE_VALID(handle) || value == nullptr || !FifoAccessOf(handle, word, later, &access)) {
        return VEK_INVALID_PARAMETER;
    }
    // Writing the address with the read bit loads the line into the data window, so it has to come
    // before the data read.
    VarnWrite(handle, access.control, access.field | kFifoRead);
    *value = VarnRead(handle, access.data);
    return VEK_SUCCESS;
}

VEK_STATUS WriteFifo(VEK_ADAPTER_HANDLE handle, uint32_t word, uint32_t value, bool later) {
    FifoAccess access;
    if (!VEK_HANDLE_VALID(handle) || !FifoAccessOf(handle, word, later, &access)) return VEK_INVALID_PARAMETER;
    // The line is selected first without the write bit, then the dword is placed in the data
    // window, and only the second control write, with kFifoWrite, commits it.
    VarnWrite(handle, access.control, access.field);
    VarnWrite(handle, access.data, value);
    VarnWrite(handle, access.control, access.field | kFifoWrite);
    return VEK_SUCCESS;
}

// The identification words and their fields; the Q351 keeps both elsewhere
// and lays the fields out its own way.
VEK_STATUS UltData(VEK_ADAPTER_HANDLE handle, uint8_t* record_bytes, bool q351) {
    if (record_bytes == nullptr) return VEK_INVALID_PARAMETER;
    // Starting from zeros leaves Valid, the flags and any field a layout doesn't set at 0.
    VEK_VARN_ULT_RECORD record = {};
    const uint32_t low = VarnRead(handle, q351 ? kUltQ351Low : kUltLow);
    const uint32_t high = VarnRead(handle, q351 ? kUltQ351High : kUltHigh);
    record.Low = low;
    record.High = high;
    // F1, F2 and F3 sit in the same bits of the low word in both layouts. The fields are stored
    // with their bits in reverse order, so each is mirrored within its own width.
    record.F1 = static_cast<uint8_t>(Reverse(Field(low, 0, 1), 2));
    record.F2 = static_cast<uint8_t>(Reverse(Field(low, 2, 5), 4));
    record.F3 = static_cast<uint8_t>(Reverse(Field(low, 6, 11), 6));
    if (q351) {
        record.F4 = Reverse(Field(low, 12, 21), 10);
        // F5 and F6 straddle the two registers: the top ten bits of the low word and the bottom
        // four of the high word form 14 bits. After the reversal, the upper ten are F5 and the
        // lower four F6.
        const uint32_t combined = Reverse(Field(high, 0, 3) << 10 | Field(low, 22, 31), 14);
        record.F5 = combined >> 4;
        record.F6 = static_cast<uint8_t>(combined & 0xF);
        record.F7 = static_cast<uint8_t>(Reverse(Field(high, 4, 10), 7));
        record.F8 = static_cast<uint8_t>(Reverse(Field(high, 11, 17), 7));
        record.F9 = static_cast<uint8_t>(Field(high, 18, 18));
        // The seventh bit is a flag rather than part of the number, so a value of 0x45 becomes F7
        // = 5 with FlagA = 1. F8 and FlagB work the same way.
        if ((record.F7 & 0x40) != 0) {
            record.F7 &= 0x3F;
            record.FlagA = 1;
        }
        if ((record.F8 & 0x40) != 0) {
            record.F8 &= 0x3F;
            record.FlagB = 1;
        }
    } else {
        // In this layout the two flags have bits of their own, 12 and 19, just below F7 and F8, so
        // those fields are six bits wide and need no splitting.
        record.F7 = static_cast<uint8_t>(Reverse(Field(low, 13, 18), 6));
        record.F8 = static_cast<uint8_t>(Reverse(Field(low, 20, 25), 6));
        record.F4 = Reverse(Field(low, 26, 30), 5);
        // Bit 31 of the low word is the lowest bit of this 26-bit field, and the 25 low bits of
        // the high word go above it before the reversal.
        record.F5 = Reverse(Field(high, 0, 24) << 1 | Field(low, 31, 31), 26);
        record.F9 = static_cast<uint8_t>(Field(high, 31, 31));
        record.FlagA = static_cast<uint8_t>(Field(low, 12, 12));
        record.FlagB = static_cast<uint8_t>(Field(low, 19, 19));
    }
    VEK_STATUS status = VEK_SUCCESS;
    // F2 must be 6 to 12 once its bits are reversed: raw bits 1110 become 0111, which is 7, and
    // pass. A rejected record is still copied out, with Valid left at 0.
    if ((low == 0 && high == 0) || record.F2 < 6 || record.F2 > 12) {
        status = VEK_NOT_IMPLEMENTED;
    } else {
        record.Valid = 1;
    }
    // The caller's buffer must hold a whole VEK_VARN_ULT_RECORD. Copying bytes means it needs no
    // particular alignment.
    std::memcpy(record_bytes, &record, sizeof(record));
    return status;
}

}  // namespace

extern "C" {

// ---- Interrupts ---------------------------------------------------------------------------

VEK_STATUS _VekVarnSetInterrupts(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    // Enabling takes a single write. Disabling goes step by step with a microsecond between the
    // accesses: the mask writes come first, and only then is the cause register read and its value
    // dropped.
    if (enable) {
        VarnWrite(handle, EIMS, 0xFFFFFFFFu);
        return VEK_SUCCESS;
    }
    VarnWrite(handle, EIMC_ALL, 0);
    VekDelayMicroseconds(1);
    VarnWrite(handle, EIMC, 0xFFFFFFFFu);
    VekDelayMicroseconds(1);
    (void)VarnRead(handle, VARN_EICR);
    VekDelayMicroseconds(1);
    VarnWrite(handle, EIAM_EX, 0xFFFFF);
    VekDelayMicroseconds(1);
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnStartInterruptThrottleTimer(VEK_ADAPTER_HANDLE handle, uint32_t vector, uint32_t interval) {
    const varn_hw* hw = VarnHw(handle);
    // On this platform the interval is tripled and capped at 511, the largest value the register
    // field below can hold: 100 becomes 300, and 200 becomes 511.
    if (handle->MacType == VEK_MAC_VARN_Q502 && hw != nullptr && hw->mac.fpga_platform) {
        interval = 3 * interval < 511 ? 3 * interval : 511;
    }
    // The registers for vectors 0 to 23 and those from 24 up are in two separate blocks: vector 23
    // is at 0x0087C and vector 24 at 0x12300.
    const uint32_t offset = vector <= 23 ? EITR_LOW + 4 * vector : EITR_HIGH + 4 * (vector - 24);
    // The interval occupies bits 3 to 11, and the mask clears bits 12 to 15 along with the lowest
    // three. An interval of 512 would thus be written as 0, so callers should stay at or below
    // 511.
    VarnWrite(handle, offset, (interval << 3) & ~0xF007u);
    return VEK_SUCCESS;
}

// ---- The PF side of the VF mailbox -----------------------------------------------------------

uint32_t _VekVarnGetNumOfSupportedVfs(VEK_ADAPTER_HANDLE handle) {
    if (handle->MacType == VEK_MAC_VARN_Q351) return 0;
    uint32_t value = 0;
    // A failed configuration read also returns 0, so callers can't tell it from an adapter without
    // VFs. The count is the upper half of the dword: 0x00400040 means 64.
    if (VekReadExtendedPciConfig32(handle->Location, kSupportedVfsDword, &value) != VEK_SUCCESS) return 0;
    return value >> 16;
}

// Message: u16 VF number, u16 length in words, then the words.
VEK_STATUS _VekVarnSendPhysicalFunctionMail(VEK_ADAPTER_HANDLE handle, void* message) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr || message == nullptr) return VEK_INVALID_PARAMETER;
    auto* header = static_cast<uint16_t*>(message);
    // The payload starts four bytes into the message and is accessed as 32-bit words, so the
    // caller's buffer must be aligned for them.
    auto* words = reinterpret_cast<uint32_t*>(header + 2);
    return varn_write_mbx(hw, words, header[1], header[0]) != 0 ? VEK_TIMEOUT : VEK_SUCCESS;
}

// A VF's request bit: sixteen VFs to a word, requests in the low half (the
// high half holds their acknowledgements).
VEK_STATUS _VekVarnRcvPhysicalFunctionMail(VEK_ADAPTER_HANDLE handle, void* message) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr || message == nullptr) return VEK_INVALID_PARAMETER;
    // The caller fills in the VF number and the length before the call; the length sets how many
    // words are read, so the buffer must have room for them after the header.
    auto* header = static_cast<uint16_t*>(message);
    auto* words = reinterpret_cast<uint32_t*>(header + 2);
    const uint32_t vf = header[0];
    const uint32_t offset = kVfRequests + 4 * (vf / 16);
    for (uint32_t poll = 0; poll < kMailboxPolls; ++poll) {
        // VF 20 is bit 4 of the second request word, at 0x00714. The bit is tested before the
        // first pause, so a request that is already waiting is read at once.
        if (((VarnRead(handle, offset) >> (vf % 16)) & 1) != 0) {
            return varn_read_mbx(hw, words, header[1], static_cast<uint16_t>(vf)) != 0 ? VEK_TIMEOUT : VEK_SUCCESS;
        }
        VekDelayMilliseconds(kMailboxPollMs);
    }
    return VEK_TIMEOUT;
}

// ---- On-chip memories ------------------------------------------------------------------------

uint32_t _VekVarnReadInternalMemory32(VEK_ADAPTER_HANDLE handle, uint32_t word, uint32_t type) {
    const InternalMemory memory = MemoryOf(type);
    // An index out of range returns 0, just as a stored zero would, so callers have to know the
    // memory's size: type 3, for example, ends at word 127.
    if (word >= memory.words) return 0;
    VarnWrite(handle, kInternalAddress, (type << 9) | (word / memory.per_line) | ((word % memory.per_line) << 9));
    VekDelayMicroseconds(10);
    return VarnRead(handle, kInternalData);
}

uint32_t _VekVarnGetDescriptorCacheSize(VEK_ADAPTER_HANDLE handle) {
    const VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    // The result is in bytes, and it is 0 without an adapter block, which makes the range checks
    // of the cache readers refuse every word.
    return block != nullptr ? block->TxDescriptorCacheBytes + block->RxDescriptorCacheBytes : 0;
}

VEK_STATUS _VekVarnGetDescriptorCacheRange(VEK_ADAPTER_HANDLE handle, uint32_t which, uint32_t* first, uint32_t* end) {
    const VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // The bounds are word indexes with an exclusive end: the receive range ends where the transmit
    // range begins. Any value of which other than 0 selects the transmit part.
    const uint32_t receive_words = block->RxDescriptorCacheBytes / 4;
    *first = which == 0 ? 0 : receive_words;
    *end = which == 0 ? receive_words : _VekVarnGetDescriptorCacheSize(handle) / 4;
    return VEK_SUCCESS;
}

VEK_STATUS _VekQ351ReadDescriptorCache32(VEK_ADAPTER_HANDLE handle, uint32_t word, uint32_t* value) {
    const VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (!VEK_HANDLE_VALID(handle) || block == nullptr || value == nullptr ||
        word >= _VekVarnGetDescriptorCacheSize(handle) / 4) {
        return VEK_INVALID_PARAMETER;
    }
    const uint32_t receive_words = block->RxDescriptorCacheBytes / 4;
    const bool receive = word < receive_words;
    // Word indexes run through the receive cache first and then the transmit cache, and each has
    // its own control and data registers, so a transmit index is rebased to zero.
    const uint32_t w = receive ? word : word - receive_words;
    const uint32_t control = receive ? kQ351RxCache : kQ351TxCache;
    const uint32_t line_mask = receive ? 0xFFFu << 11 : 0x7FFu << 11;
    VarnWrite(handle, control, (VarnRead(handle, control) & ~(line_mask | kCacheBusy)) | (((w / 4) << 11) & line_mask) | kCacheBusy);
    // The hardware clears the busy bit when the line has arrived. The wait is limited to ten
    // pauses of 10 microseconds.
    for (uint32_t poll = 0; poll < 10 && (VarnRead(handle, control) & kCacheBusy) != 0; ++poll) VekDelayMicroseconds(10);
    *value = VarnRead(handle, (receive ? kQ351RxCacheData : kQ351TxCacheData) + 4 * (w % 4));
    return VEK_SUCCESS;
}

VEK_STATUS _VekQ352ReadDescriptorCache32(VEK_ADAPTER_HANDLE handle, uint32_t word, uint32_t* value) {
    const VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (block == nullptr || value == nullptr || word >= _VekVarnGetDescriptorCacheSize(handle) / 4) {
        return VEK_INVALID_PARAMETER;
    }
    // Receive descriptors are read as internal memory type 1, whose 540 words decide where the
    // receive part ends.
    if (word < MemoryOf(1).words) {
        *value = _VekVarnReadInternalMemory32(handle, word, 1);
        return VEK_SUCCESS;
    }
    // This relies on RxDescriptorCacheBytes / 4 being no more than those 540 words; with a larger
    // value the subtraction would wrap for the words in between.
    const uint32_t w = word - block->RxDescriptorCacheBytes / 4;
    VarnWrite(handle, kQ352TxCache, w / 4);
    for (uint32_t poll = 0; poll < 100; ++poll) {
        VekDelayMicroseconds(1);
        if ((VarnRead(handle, kQ352TxCache) & kQ352CacheDone) != 0) break;
    }
    *value = VarnRead(handle, kQ352TxCacheData + 4 * (w % 4));
    return VEK_SUCCESS;
}

uint32_t _VekVarnGetFifoSize(VEK_ADAPTER_HANDLE handle) {
    const VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    return block != nullptr ? block->TxPacketBufferSize + block->RxPacketBufferSize : 0;
}

VEK_STATUS _VekVarnGetFifoRange(VEK_ADAPTER_HANDLE handle, uint32_t type, uint32_t* first, uint32_t* end) {
    const VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // Type 0 is the receive FIFO and types 3 and 4 are refused; any other value gets the transmit
    // FIFO.
    if (type == 3 || type == 4) return VEK_NOT_IMPLEMENTED;
    // The indexes are in dwords, with receive first and an exclusive end, the same numbering the
    // FIFO read and write functions take.
    const uint32_t receive_words = block->RxPacketBufferSize / 4;
    *first = type == 0 ? 0 : receive_words;
    *end = type == 0 ? receive_words : _VekVarnGetFifoSize(handle) / 4;
    return VEK_SUCCESS;
}

// The false selects the Q351 addressing, a 16-byte receive window and transmit addresses as they
// are; the Q352 functions pass true for the 32-byte window and doubled transmit addresses.
VEK_STATUS _VekVarnQ351ReadFifo32(VEK_ADAPTER_HANDLE handle, uint32_t word, uint32_t* value) {
    return ReadFifo(handle, word, value, false);
}

VEK_STATUS _VekVarnQ352ReadFifo32(VEK_ADAPTER_HANDLE handle, uint32_t word, uint32_t* value) {
    return ReadFifo(handle, word, value, true);
}

VEK_STATUS _VekVarnQ351WriteFifo32(VEK_ADAPTER_HANDLE handle, uint32_t word, uint32_t value) {
    return WriteFifo(handle, word, value, false);
}

VEK_STATUS _VekVarnQ352WriteFifo32(VEK_ADAPTER_HANDLE handle, uint32_t word, uint32_t value) {
    return WriteFifo(handle, word, value, true);
}

// ---- Identification and part number ----------------------------------------------------------

VEK_STATUS _VekVarnGetUltData(VEK_ADAPTER_HANDLE handle, uint8_t* record) { return UltData(handle, record, true); }

// The false picks the later register pair and field layout, but the record has the same structure
// in both cases.
VEK_STATUS _VekVarnQ352GetUltData(VEK_ADAPTER_HANDLE handle, uint8_t* record) { return UltData(handle, record, false); }

VEK_STATUS _VekVarnCalculateMaxPacketSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    uint32_t largest = handle->MacType == VEK_MAC_VARN_Q351 ? kLargestQ351Packet : kLargestPacket;
    // A packet buffer must fit in one contiguous allocation, so a smaller system limit wins: with
    // 4096 available, the result is 4096 on any MAC. It is stored in the handle as well as
    // returned.
    const uint32_t contiguous = VekGetMaximumContiguousAllocationSize();
    if (contiguous < largest) largest = contiguous;
    handle->MaximumPacketSize = largest;
    *size = largest;
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnReadPartNumber(VEK_ADAPTER_HANDLE handle, uint32_t* part_number) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (part_number == nullptr) return VEK_INVALID_PARAMETER;
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr || varn_read_pba_num(hw, part_number) != 0) return VEK_VARN_EEPROM_READ_FAILED;
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnReadPartNumberString(VEK_ADAPTER_HANDLE handle, char* text, uint32_t* length) {
    if (length == nullptr) return VEK_INVALID_PARAMETER;
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // On entry the length is the size of the caller's buffer. If that is too small, it is replaced
    // by the fixed length of 11, so the caller can allocate that much and try again.
    const int32_t status = varn_read_pba_string(hw, reinterpret_cast<uint8_t*>(text), *length);
    if (status == 0) return VEK_SUCCESS;
    if (status == VARN_NOT_IMPLEMENTED) return VEK_NOT_IMPLEMENTED;
    if (status == VARN_ERR_NO_SPACE) {
        *length = kPbaTooSmallLength;
        return VEK_NOT_ENOUGH_SPACE;
    }
    return VEK_VARN_EEPROM_READ_FAILED;
}

BOOLEAN _VekVarnIsRscCapable(VEK_ADAPTER_HANDLE handle) {
    // Only bit 17 of the capability word counts; the comparison turns it into a plain TRUE or
    // FALSE.
    return (handle->OffloadCapabilities & 0x20000u) != 0 ? TRUE : FALSE;
}

VEK_STATUS _VekVarnClearTransmitBufferMarks(VEK_ADAPTER_HANDLE handle) {
    const VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    // With no transmit queues there is nothing to clear, which counts as success.
    if (block == nullptr || block->TxQueues == nullptr) return VEK_SUCCESS;
    (void)_VekResetTransmitBuffers(handle);
    for (uint32_t q = 0; q < block->TxQueueCount; ++q) {
        const VEK_VARN_TX_CONTROL& tx = block->TxQueues[q];
        // A queue without an index array is skipped. In the others, each descriptor's entry is set
        // to VARN_NO_BUFFER after the buffers themselves have been reset, so no entry still names
        // a buffer from before.
        if (tx.BufferIndex == nullptr) continue;
        for (uint32_t i = 0; i < tx.DescriptorCount; ++i) tx.BufferIndex[i] = VARN_NO_BUFFER;
    }
    return VEK_SUCCESS;
}

// The one operation of the module without arguments or callers.
VEK_STATUS _VekVarnNotImplemented() { return VEK_NOT_IMPLEMENTED; }

// The internal link block's sideband registers of the Q503EM parts: eight
// targets, 16-bit addresses.
VEK_STATUS _VekVarnReadSBNexaRegister32(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t target,
                                        uint32_t* value) {
    varn_hw* hw = VarnHw(handle);
    // Bad arguments return the literal 1 without touching the hardware, while a failed transfer
    // returns VEK_VARN_SIDEBAND_FAILED. Target 7 and address 0xFFFF are the last ones accepted.
    if (hw == nullptr || value == nullptr || target > kLastSidebandTarget || address > kLastSidebandAddress) return 1;
    if (varn_read_nexa_sb_reg(hw, address, target, value) != VARN_SUCCESS) {
        VekMaskedDebugPrint(kSidebandErrors, "Error reading from SB Nexa");
        return VEK_VARN_SIDEBAND_FAILED;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnWriteSBNexaRegister32(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t target,
                                         uint32_t value) {
    varn_hw* hw = VarnHw(handle);
    // The limits are the same as for a read, and any 32-bit value may be written.
    if (hw == nullptr || target > kLastSidebandTarget || address > kLastSidebandAddress) return 1;
    if (varn_write_nexa_sb_reg(hw, address, target, value) != VARN_SUCCESS) {
        VekMaskedDebugPrint(kSidebandErrors, "Error reading from SB Nexa");
        return VEK_VARN_SIDEBAND_FAILED;
    }
    return VEK_SUCCESS;
}

}  // extern "C"
