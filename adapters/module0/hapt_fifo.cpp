// The on-chip packet buffer (the FIFO) and the descriptor cache, dword by
// dword, for the diagnostics' FIFO test and the register tools. Sizes are in
// bytes; ranges and indexes are in dwords, a range's end exclusive.
#include "hapt_i.h"
#include "hapt_nvm.h"
#include "hapt_txrx.h"
#include "shared/pelk_type.h"
#include "vek_private.h"

namespace {

using hapt::PBA;
using hapt::RXPBS;
constexpr uint32_t THIRD_PBS = 0x3004;
using hapt::TXPBS;
// Read for its per-function active bits, which kQ320Functions lists.
constexpr uint32_t FACTPS = 0x5B30;
// Takes a line's address together with one of the two command bits below; the line's four dwords
// then appear from LINE_DATA on.
constexpr uint32_t LINE_ADDRESS = 0x3100;
constexpr uint32_t LINE_DATA = 0x3110;
constexpr uint32_t PAGE_SELECT = 0x3400;
constexpr uint32_t DIRECT_WINDOW = 0x10000;
constexpr uint32_t RX_CACHE_PAGE = 0x25FC;
constexpr uint32_t TX_CACHE_PAGE = 0x35FC;
constexpr uint32_t RX_CACHE_WINDOW = 0x6000;
constexpr uint32_t TX_CACHE_WINDOW = 0x7000;

constexpr uint32_t kLinePrepare = 0x40000000u;  // load the line into the data dwords
constexpr uint32_t kLineCommit = 0x80000000u;   // store the data dwords into the line
// The select begins at bit 19, above the 18 bits of kLineOffsetMask, so a masked offset can be
// ORed with a select without disturbing it.
constexpr uint32_t kSelectShift = 19;
constexpr uint32_t kSecondBuffer = 1u << kSelectShift;
constexpr uint32_t kThirdBuffer = 2u << kSelectShift;
constexpr uint32_t kLineOffsetMask = 0x3FFFF;
constexpr uint32_t kCorribOffsetMask = 0xFFFF;
// Clears the low four bits as well as the high ones, so a byte address becomes a line address in
// one step, without AlignLine.
constexpr uint32_t kQ401LineMask = 0x3FFF0;
constexpr uint32_t kKb = 1024;
// 1024 dwords are 4096 bytes, so this must stay in step with kPageShift. The descriptor cache
// windows are paged by the same count.
constexpr uint32_t kPageDwords = 1024;
constexpr uint32_t kPageShift = 12;  // 4 KB pages of the direct window
// 22 KB in bytes, which is 24 KB less the 2 KB held back.
constexpr uint32_t kSov9FifoLimit = 0x5800;
constexpr uint32_t kQ320ReceiveMemoryEnd = 0x24800;
constexpr uint32_t kQ320CachePortDwords = 768;

// Range kinds.
constexpr uint32_t kReceive = 0;
constexpr uint32_t kTransmit = 1;
// Only the Corrib range function gives this kind a buffer of its own.
constexpr uint32_t kThird = 2;
constexpr uint32_t kFourth = 3;
// Serves both as a range kind and, in _VekQ320ReadSelectedFifo32, as the select value for the
// whole receive memory.
constexpr uint32_t kFifth = 4;

using hapt::Read;

uint32_t AlignLine(uint32_t byte) { return byte & ~15u; }
// The low two bits of a dword index give its place in the 16-byte line: index 6 is the third dword
// of its line, at 0x3118.
uint32_t DataDword(uint32_t index) { return LINE_DATA + 4 * (index & 3); }

// Takes bytes and stores dwords. The bounds passed in are whole multiples of four, so the division
// loses nothing.
void SetRange(uint32_t* start, uint32_t* end, uint32_t first_byte, uint32_t end_byte) {
    *start = first_byte / 4;
    *end = end_byte / 4;
}

// One dword through the line window: prepare the line, then read its dword
// or write it and commit the line.
VEK_STATUS ReadThroughLine(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t data, uint32_t* value) {
    // The prepare must come before the data access, because the data dwords hold whichever line
    // was loaded last. Preparing another line between the two steps would make the read return
    // that line's dword.
    const VEK_STATUS status = VekWriteMacRegister32(handle, LINE_ADDRESS, address | kLinePrepare);
    if (status != VEK_SUCCESS) return status;
    return VekReadMacRegister32(handle, data, value);
}

VEK_STATUS WriteThroughLine(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t data, uint32_t value) {
    // A commit stores all four dwords, so the line is loaded first even for a write; otherwise the
    // three neighbours would be replaced by whatever the data dwords held before.
    VEK_STATUS status = VekWriteMacRegister32(handle, LINE_ADDRESS, address | kLinePrepare);
    if (status == VEK_SUCCESS) status = VekWriteMacRegister32(handle, data, value);
    if (status != VEK_SUCCESS) return status;
    // Reached only when the new dword is in place. After an earlier failure nothing is committed,
    // and the line in memory keeps its old content.
    return VekWriteMacRegister32(handle, LINE_ADDRESS, address | kLineCommit);
}

// ---- Hapt: the PBA split --------------------------------------------------------------------

uint32_t PbaReceiveKb(uint32_t pba) { return pba & 0x3FF; }
// The receive size is in the low ten bits and the transmit size in the upper half: 0x000A0026
// means 38 KB of receive and 10 KB of transmit buffer.
uint32_t PbaTransmitKb(uint32_t pba) { return pba >> 16; }

// ---- Corrib: three buffers ------------------------------------------------------------------

struct CorribSizes {
    uint32_t receive;  // bytes
    uint32_t transmit;
    uint32_t third;
};

// Adds two fields of the same width, one at bit 0 and one at bit 16. With mask 0x7F, 0x00080020
// gives 32 + 8 = 40.
uint32_t TwoFields(uint32_t value, uint32_t mask) { return (value & mask) + ((value >> 16) & mask); }

CorribSizes CorribSizesOf(VEK_ADAPTER_HANDLE handle) {
    return {TwoFields(Read(handle, RXPBS), 0x7F) * kKb, TwoFields(Read(handle, TXPBS), 0x3F) * kKb,
            TwoFields(Read(handle, THIRD_PBS), 0x1F) * kKb};
}

// The buffer select and line offset of byte b: receive and transmit
// addressed by their line, the third buffer by the dword itself.
uint32_t CorribAddress(const CorribSizes& sizes, uint32_t byte) {
    // With 40 KB of receive buffer, byte 0xA014 lies 0x14 into the transmit buffer: the select is
    // kSecondBuffer and the line offset 0x10, giving 0x80010. The caller picks the dword within
    // the line from the index; that works because each buffer is a whole number of KB, so buffer
    // starts fall on line borders.
    uint32_t select = 0;
    uint32_t offset = 0;
    if (byte < sizes.receive) {
        offset = AlignLine(byte);
    } else if (byte < sizes.receive + sizes.transmit) {
        select = kSecondBuffer;
        offset = AlignLine(byte - sizes.receive);
    } else {
        // Everything past the second buffer lands here, with no upper limit of its own, so callers
        // compare the index with the total size first.
        select = kThirdBuffer;
        offset = byte - sizes.receive - sizes.transmit;
    }
    return select | (offset & kCorribOffsetMask);
}

// ---- Q320: sizes by table -------------------------------------------------------------------

constexpr uint32_t kQ320ReceiveKb[] = {36, 72, 144, 1, 2, 4, 8, 16, 35, 70, 140};
// Indexed by the register value just like the receive table, but from TXPBS: value 0 means 20 KB
// here and 36 KB there.
constexpr uint32_t kQ320TransmitKb[] = {20, 40, 80, 1, 2, 4, 8, 16, 19, 38, 76};
static_assert(sizeof(kQ320ReceiveKb) == sizeof(kQ320TransmitKb), "one size of each kind per value");
constexpr uint32_t kQ320Sizes = sizeof(kQ320ReceiveKb) / sizeof(kQ320ReceiveKb[0]);

// A register value outside the table (or with other bits set) means none.
uint32_t Q320Size(const uint32_t (&table)[kQ320Sizes], uint32_t value) {
    // The whole value is compared, not a masked field, so the table is never read past its end.
    // Value 2 in the receive table gives 144 KB, value 11 gives 0.
    return value < kQ320Sizes ? table[value] * kKb : 0;
}
uint32_t Q320Receive(VEK_ADAPTER_HANDLE handle) { return Q320Size(kQ320ReceiveKb, Read(handle, RXPBS)); }
uint32_t Q320Transmit(VEK_ADAPTER_HANDLE handle) { return Q320Size(kQ320TransmitKb, Read(handle, TXPBS)); }

// The LAN functions whose receive buffers come before the fifth region:
// their bit in 0x5B30 and the NVM word of their section with the size in
// bits 8-11.
struct FunctionBuffer {
    uint32_t active_bit;
    uint32_t nvm_word;
};
constexpr FunctionBuffer kQ320Functions[] = {{1u << 2, 0x13}, {1u << 8, 0x93}, {1u << 12, 0xD3}, {1u << 16, 0x113}};

// ---- Q401: four buffers in a row ------------------------------------------------------------

struct Q401Sizes {
    // The order of the fields matters: _VekQ401GetFifoRange adds them up in this order to find
    // where each buffer starts.
    uint32_t receive;  // bytes, in memory order
    uint32_t fifth;
    uint32_t transmit;
    uint32_t fourth;
    uint32_t Total() const { return receive + fifth + transmit + fourth; }
};

Q401Sizes Q401SizesOf(VEK_ADAPTER_HANDLE handle) {
    const uint32_t rx = Read(handle, RXPBS);
    const uint32_t tx = Read(handle, TXPBS);
    // The transmit buffer is the sum of four six-bit fields, and the fourth buffer is a fifth
    // field at bit 24. For example, 0x04514514 holds 20 four times and then 4: 80 KB of transmit
    // and 4 KB of fourth buffer.
    const uint32_t transmit = (tx & 0x3F) + ((tx >> 6) & 0x3F) + ((tx >> 12) & 0x3F) + ((tx >> 18) & 0x3F);
    return {(rx & 0x3F) * kKb, ((rx >> 6) & 0x3F) * kKb, transmit * kKb, ((tx >> 24) & 0x3F) * kKb};
}

// ---- The descriptor cache -------------------------------------------------------------------

struct CacheLayout {
    // False for a part whose layout is not described here. The range and read functions then
    // answer VEK_NOT_IMPLEMENTED, while the size function reports 0.
    bool known;
    uint32_t size;            // bytes
    uint32_t receive_end;     // bytes
    uint32_t port_dwords;     // added per LAN port to the index in the cache
};

// The cache grows with the queue counts, receive part first. With 16 queues of each kind, a part
// in the Q320 to Q406 range has 16 * 384 + 16 * 256 = 10240 bytes, of which the first 4096 are
// receive.
CacheLayout CacheLayoutOf(VEK_ADAPTER_HANDLE handle) {
    const uint32_t code = handle->MacType;
    const uint32_t rx = VekGetRxQueueCount(handle);
    const uint32_t tx = VekGetTxQueueCount(handle);
    if (code == VEK_MAC_HAPT_Q315) return {true, (rx + tx) * 1024, rx * 1024, 0};
    if (code == VEK_MAC_HAPT_Q316) return {true, (rx + tx) * 512, rx * 512, 0};
    // A range test on the numeric codes, so any code between the two ends gets this layout too.
    if (code >= VEK_MAC_HAPT_Q320 && code <= VEK_MAC_HAPT_Q406) {
        return {true, tx * 384 + rx * 256, rx * 256, kQ320CachePortDwords};
    }
    return {false, 0, 0, 0};
}

}  // namespace

extern "C" {

// ---- Hapt -----------------------------------------------------------------------------------

uint32_t _VekHaptGetFifoSize(VEK_ADAPTER_HANDLE handle) {
    const uint32_t pba = Read(handle, PBA);
    uint32_t size = (PbaReceiveKb(pba) + PbaTransmitKb(pba)) * kKb;
    // The second hub generation keeps 2 KB of its 24 KB to itself.
    const pelk_hw* hw = VekHaptHw(handle);
    // The limit only lowers the size: 24 KB becomes 22 KB and smaller totals stay as they are.
    // Without a hardware structure the PBA sum is returned unchanged.
    if (hw != nullptr && hw->mac.type == pelk_sov9lan && size > kSov9FifoLimit) size = kSov9FifoLimit;
    return size;
}

VEK_STATUS _VekHaptGetFifoRange(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint32_t* start, uint32_t* end) {
    const uint32_t pba = Read(handle, PBA);
    const uint32_t receive = PbaReceiveKb(pba) * kKb;
    if (kind == kReceive) {
        SetRange(start, end, 0, receive);
    } else {
        // Any kind other than kReceive is answered with the transmit range, which starts where
        // receive ends.
        SetRange(start, end, receive, receive + PbaTransmitKb(pba) * kKb);
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptReadFifo32(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t* value) {
    // Checked before the size is taken, since that already reads a register through the handle.
    if (!VEK_HANDLE_VALID(handle) || value == nullptr) return VEK_INVALID_PARAMETER;
    if (index >= _VekHaptGetFifoSize(handle) / 4) return VEK_INVALID_PARAMETER;
    if (handle->MacType == VEK_MAC_HAPT_Q315) {
        // On this part the window shows one 4 KB page at a time, so the page is selected before
        // the access. Dword 5000 is byte 20000, in page 4, and appears at 0x10000 + 4 * 904 =
        // 0x10E20.
        const VEK_STATUS status = VekWriteMacRegister32(handle, PAGE_SELECT, (index * 4) >> kPageShift);
        if (status != VEK_SUCCESS) return status;
        return VekReadMacRegister32(handle, DIRECT_WINDOW + 4 * (index % kPageDwords), value);
    }
    return VekReadMacRegister32(handle, DIRECT_WINDOW + 4 * index, value);
}

VEK_STATUS _VekHaptWriteFifo32(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_PARAMETER;
    if (index >= _VekHaptGetFifoSize(handle) / 4) return VEK_INVALID_PARAMETER;
    // The other parts reach the buffer straight through the window, with no page and no line to
    // rebuild.
    if (handle->MacType != VEK_MAC_HAPT_Q315) return VekWriteMacRegister32(handle, DIRECT_WINDOW + 4 * index, value);
    // Code 60 takes the page a whole 16-byte line at a time: the line is
    // read and written back in order with the new dword in its place.
    VEK_STATUS status = VekWriteMacRegister32(handle, PAGE_SELECT, (index * 4) >> kPageShift);
    if (status != VEK_SUCCESS) return status;
    // The first dword of the line within the page. For index 5002 the place in the page is 906 and
    // the line runs from 904 to 907. A page holds a whole number of lines, so a line cannot cross
    // into the next page.
    const uint32_t first = (index % kPageDwords) & ~3u;
    uint32_t line[4] = {};
    for (uint32_t i = 0; i < 4; ++i) {
        if (first + i == index % kPageDwords) {
            line[i] = value;
        } else {
            // The three neighbours are fetched from the buffer so that writing the full line back
            // leaves them unchanged; the target's old value is not needed.
            line[i] = Read(handle, DIRECT_WINDOW + 4 * (first + i));
        }
    }
    for (uint32_t i = 0; i < 4; ++i) status = VekWriteMacRegister32(handle, DIRECT_WINDOW + 4 * (first + i), line[i]);
    return status;
}

// ---- Corrib ---------------------------------------------------------------------------------

uint32_t _VekCorribGetFifoSize(VEK_ADAPTER_HANDLE handle) {
    const CorribSizes sizes = CorribSizesOf(handle);
    return sizes.receive + sizes.transmit + sizes.third;
}

VEK_STATUS _VekCorribGetFifoRange(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint32_t* start, uint32_t* end) {
    const CorribSizes sizes = CorribSizesOf(handle);
    const uint32_t both = sizes.receive + sizes.transmit;
    if (kind == kReceive) {
        SetRange(start, end, 0, sizes.receive);
    } else if (kind == kThird) {
        SetRange(start, end, both, both + sizes.third);
    } else {
        // Transmit is also the answer for any kind that these parts do not have.
        SetRange(start, end, sizes.receive, both);
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekCorribReadFifo32(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t* value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    const CorribSizes sizes = CorribSizesOf(handle);
    const uint32_t byte = index * 4;
    // The limit is tested on the dword index because index * 4 can wrap: 0x40000000 would become
    // byte 0 and pass a test in bytes. The byte value is used only after this test.
    if (index >= (sizes.receive + sizes.transmit + sizes.third) / 4) return VEK_INVALID_PARAMETER;
    return ReadThroughLine(handle, CorribAddress(sizes, byte), DataDword(index), value);
}

VEK_STATUS _VekCorribWriteFifo32(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    const CorribSizes sizes = CorribSizesOf(handle);
    const uint32_t byte = index * 4;
    if (index >= (sizes.receive + sizes.transmit + sizes.third) / 4) return VEK_INVALID_PARAMETER;
    return WriteThroughLine(handle, CorribAddress(sizes, byte), DataDword(index), value);
}

// ---- Q320 -----------------------------------------------------------------------------------

uint32_t _VekQ320GetFifoSize(VEK_ADAPTER_HANDLE handle) { return Q320Receive(handle) + Q320Transmit(handle); }

VEK_STATUS _VekQ320GetFifoRange(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint32_t* start, uint32_t* end) {
    const uint32_t receive = Q320Receive(handle);
    if (kind == kReceive) {
        SetRange(start, end, 0, receive);
    } else if (kind == kFifth) {
        // What the active functions' receive buffers leave of the receive
        // memory.
        const uint32_t active = Read(handle, FACTPS);
        // Sums the receive buffers of the active functions. If two are active and each NVM field
        // is 0, they take 36 KB each, and the range runs from byte 0x12000 to 0x24800, or dwords
        // 0x4800 to 0x9200.
        uint32_t taken = 0;
        for (const FunctionBuffer& function : kQ320Functions) {
            if ((active & function.active_bit) == 0) continue;
            uint16_t word = 0;
            const VEK_STATUS status = VekReadEeprom16(handle, function.nvm_word, &word);
            // A failed NVM read ends the call before start and end are written.
            if (status != VEK_SUCCESS) return status;
            // The four-bit field can hold 11 to 15, which are outside the table and add nothing.
            taken += Q320Size(kQ320ReceiveKb, (word >> 8) & 0xF);
        }
        SetRange(start, end, taken, kQ320ReceiveMemoryEnd);
    } else {
        SetRange(start, end, receive, receive + Q320Transmit(handle));
    }
    return VEK_SUCCESS;
}

// The slot's order: the buffer select first, then the dword. Select 0 is
// this port's receive buffer, 4 the receive memory as a whole, any other
// the transmit side of buffer `select`.
VEK_STATUS _VekQ320ReadSelectedFifo32(VEK_ADAPTER_HANDLE handle, uint32_t select, uint32_t index, uint32_t* value) {
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    const uint32_t receive = Q320Receive(handle);
    const uint32_t transmit = Q320Transmit(handle);
    const uint32_t byte = index * 4;
    if (index >= (receive + transmit) / 4) return VEK_INVALID_PARAMETER;
    const uint32_t port = _VekHaptGetLanPort(handle);
    uint32_t buffer = 0;
    uint32_t offset = 0;
    if (select == 0) {
        // Ports have equal receive buffers one after another, so port 1 with 36 KB each starts at
        // 0x9000.
        offset = AlignLine(byte) + receive * port;
    } else if (select == kFifth) {
        // No port offset is added, as the index counts from the start of the receive memory.
        offset = AlignLine(byte);
    } else {
        // A transmit-side dword lies past the receive buffer; one before it
        // would address memory before this port's transmit buffer.
        if (byte < receive) return VEK_INVALID_PARAMETER;
        buffer = select << kSelectShift;
        // The receive part is taken off before aligning. With 36 KB of receive and 20 KB of
        // transmit, byte 0x9024 on port 1 becomes 0x5000 + 0x20 = 0x5020; select 1 makes the
        // address 0x85020, and the dword is read at 0x3114.
        offset = transmit * port + AlignLine(byte - receive);
    }
    return ReadThroughLine(handle, buffer | (offset & kLineOffsetMask), DataDword(index), value);
}

VEK_STATUS _VekQ320ReadFifo32(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t* value) {
    // Turns the flat index into a select: 1 from the end of the receive buffer on, 0 before it. An
    // index large enough to wrap here is still refused by the index test in the called function.
    return _VekQ320ReadSelectedFifo32(handle, index * 4 >= Q320Receive(handle) ? 1 : 0, index, value);
}

VEK_STATUS _VekQ320WriteFifo32(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t value) {
    const uint32_t receive = Q320Receive(handle);
    const uint32_t transmit = Q320Transmit(handle);
    const uint32_t byte = index * 4;
    if (index >= (receive + transmit) / 4) return VEK_INVALID_PARAMETER;
    const uint32_t function = VekHaptHw(handle)->bus.func;
    uint32_t buffer = 0;
    uint32_t offset = receive * function + AlignLine(byte);
    // The same split as in reading: from here on the dword belongs to the transmit side, so both
    // the select and the base change.
    if (byte >= receive) {
        buffer = kSecondBuffer;
        offset = transmit * function + AlignLine(byte - receive);
    }
    return WriteThroughLine(handle, buffer | (offset & kLineOffsetMask), DataDword(index), value);
}

// ---- Q401 -----------------------------------------------------------------------------------

uint32_t _VekQ401GetFifoSize(VEK_ADAPTER_HANDLE handle) { return Q401SizesOf(handle).Total(); }

VEK_STATUS _VekQ401GetFifoRange(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint32_t* start, uint32_t* end) {
    const Q401Sizes sizes = Q401SizesOf(handle);
    // Five borders for four buffers: buffer i runs from bounds[i] to bounds[i + 1], matching the
    // order of kOrder.
    const uint32_t bounds[] = {0, sizes.receive, sizes.receive + sizes.fifth,
                               sizes.receive + sizes.fifth + sizes.transmit, sizes.Total()};
    // The kinds in memory order; any other kind is the empty range at the end.
    constexpr uint32_t kOrder[] = {kReceive, kFifth, kTransmit, kFourth};
    SetRange(start, end, sizes.Total(), sizes.Total());
    for (uint32_t i = 0; i < 4; ++i) {
        // With sizes of 34, 2, 80 and 4 KB, kTransmit matches at i = 2 and gives bytes 36 KB to
        // 116 KB, which are dwords 9216 to 29696.
        if (kOrder[i] == kind) SetRange(start, end, bounds[i], bounds[i + 1]);
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekQ401ReadFifo32(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t* value) {
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    if (index >= _VekQ401GetFifoSize(handle) / 4) return VEK_INVALID_PARAMETER;
    const uint32_t byte = index * 4;
    return ReadThroughLine(handle, byte & kQ401LineMask, LINE_DATA + (byte & 0xC), value);
}

VEK_STATUS _VekQ401WriteFifo32(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t value) {
    if (index >= _VekQ401GetFifoSize(handle) / 4) return VEK_INVALID_PARAMETER;
    const uint32_t byte = index * 4;
    return WriteThroughLine(handle, byte & kQ401LineMask, LINE_DATA + (byte & 0xC), value);
}

// The buffer select means nothing on these parts: the memory is one row.
VEK_STATUS _VekQ401ReadSelectedFifo32(VEK_ADAPTER_HANDLE handle, uint32_t, uint32_t index, uint32_t* value) {
    return _VekQ401ReadFifo32(handle, index, value);
}

// ---- The descriptor cache -------------------------------------------------------------------

uint32_t _VekHaptGetDescriptorCacheSize(VEK_ADAPTER_HANDLE handle) { return CacheLayoutOf(handle).size; }

VEK_STATUS _VekHaptGetDescriptorCacheRange(VEK_ADAPTER_HANDLE handle, uint32_t transmit, uint32_t* start,
                                           uint32_t* end) {
    if (start == nullptr || end == nullptr) return VEK_INVALID_PARAMETER;
    const CacheLayout layout = CacheLayoutOf(handle);
    if (!layout.known) return VEK_NOT_IMPLEMENTED;
    // Any value other than 0 asks for the transmit part, which fills the rest of the cache after
    // the receive part.
    if (transmit == 0) {
        SetRange(start, end, 0, layout.receive_end);
    } else {
        SetRange(start, end, layout.receive_end, layout.size);
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptReadDescriptorCache32(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t* value) {
    const CacheLayout layout = CacheLayoutOf(handle);
    if (!layout.known) return VEK_NOT_IMPLEMENTED;
    if (index >= layout.size / 4) return VEK_INVALID_PARAMETER;
    const bool receive = index < layout.receive_end / 4;
    // Each part has its own window and page register, so a transmit index is counted again from
    // the start of its part.
    uint32_t dword = receive ? index : index - layout.receive_end / 4;
    // Added after the range test, which concerns one port's share only. Dword 300 on port 1
    // becomes 1068, which is page 1, dword 44.
    dword += layout.port_dwords * _VekHaptGetLanPort(handle);
    const uint32_t page_register = receive ? RX_CACHE_PAGE : TX_CACHE_PAGE;
    // The low two bits hold the page and are cleared before a new one is ORed in; the other bits
    // are kept as read. Two bits allow pages 0 to 3, so the dword has to stay below 4096.
    uint32_t page = Read(handle, page_register) & ~3u;
    if (dword >= kPageDwords) {
        page |= dword >> 10;
        dword %= kPageDwords;
    }
    // Written for page 0 as well, since an earlier read may have left another page selected.
    const VEK_STATUS status = VekWriteMacRegister32(handle, page_register, page);
    if (status != VEK_SUCCESS) return status;
    return VekReadMacRegister32(handle, (receive ? RX_CACHE_WINDOW : TX_CACHE_WINDOW) + 4 * dword, value);
}

}  // extern "C"
