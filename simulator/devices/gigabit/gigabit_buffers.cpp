// The on-chip memories of the gigabit MAC as the diagnostics reach them (the
// packet buffer by its programmed split, its windows and pages, the descriptor
// caches) and the power registers beside them.
#include "devices/gigabit/gigabit_device.h"

namespace sim::gigabit {

namespace {

constexpr uint32_t PBA = 0x1000;
constexpr uint32_t RXPBS = 0x2404;
constexpr uint32_t THIRD_PBS = 0x3004;
constexpr uint32_t TXPBS = 0x3404;
constexpr uint32_t LINE_ADDRESS = 0x3100;
constexpr uint32_t LINE_DATA = 0x3110;
constexpr uint32_t PAGE_SELECT = 0x3400;
constexpr uint32_t DIRECT_WINDOW = 0x10000;
constexpr uint32_t DIRECT_WINDOW_END = 0x20000;
constexpr uint32_t PAGED_WINDOW_END = 0x11000;
constexpr uint32_t RX_CACHE_PAGE = 0x25FC;
constexpr uint32_t TX_CACHE_PAGE = 0x35FC;
constexpr uint32_t RX_CACHE_WINDOW = 0x6000;
constexpr uint32_t TX_CACHE_WINDOW = 0x7000;
constexpr uint32_t CACHE_WINDOW_END = 0x8000;
constexpr uint32_t EEER = 0x0E30;
constexpr uint32_t EEE_Q406 = 0x0E3C;
constexpr uint32_t PBECC = 0x100C;

constexpr uint32_t kLinePrepare = 1u << 30;
constexpr uint32_t kLineCommit = 1u << 31;
constexpr uint32_t kLineOffsetMask = 0x3FFF0;
constexpr uint32_t kKb = 1024;
constexpr uint32_t kPageBytes = 0x1000;
constexpr uint32_t kCachePages = 4;
constexpr uint32_t kEeeStatusBits = 7u << 29;
constexpr uint32_t kQ320ReceiveMemory = 0x24800;
constexpr uint32_t kQ320Ports = 4;
constexpr uint32_t kQ320TransmitKb[] = {20, 40, 80, 1, 2, 4, 8, 16, 19, 38, 76};
constexpr uint32_t kQ320Sizes = sizeof(kQ320TransmitKb) / sizeof(kQ320TransmitKb[0]);

// Where a dword lives in the memory map: the packet buffer's selects 0-3,
// then the two descriptor caches.
constexpr uint64_t kRxCacheSpace = 4;
constexpr uint64_t kTxCacheSpace = 5;
// The space sits above the 32-bit dword number, so one map holds all the memories without overlap:
// dword 0x10 of the receive cache is key 0x400000010.
uint64_t Key(uint64_t space, uint32_t dword) { return space << 32 | dword; }

// Adds the field at bit 0 and the one at bit 16, both cut to the same mask: 0x00200040 with mask
// 0x7F gives 64 + 32 = 96.
uint32_t TwoFields(uint32_t value, uint32_t mask) { return (value & mask) + ((value >> 16) & mask); }

}  // namespace

void GigabitDevice::AddBufferRegisters(Table& table, Family family) {
    if (family != Family::kServer && family != Family::kQ401) return;
    table[LINE_ADDRESS] = {"PBLINE", 0, nullptr, &GigabitDevice::WriteLineAddress};
    for (uint32_t i = 0; i < 4; ++i) table[LINE_DATA + 4 * i] = {"PBDATA", 0, nullptr, nullptr};
    table[PAGE_SELECT] = {"PBPAGE", 0, nullptr, nullptr};
    table[THIRD_PBS] = {"PBS3", 0, nullptr, nullptr};
    table[RX_CACHE_PAGE] = {"RDCPAGE", 0, nullptr, nullptr};
    table[TX_CACHE_PAGE] = {"TDCPAGE", 0, nullptr, nullptr};
    table[PBECC] = {"PBECC", 0, nullptr, nullptr};
    table[EEER] = {"EEER", 0, &GigabitDevice::ReadEeer, &GigabitDevice::WriteEeer};
    if (family == Family::kQ401) table[EEE_Q406] = {"EEE_Q406", 0, nullptr, nullptr};
}

// A layout set in the configuration wins; the family decides only when it is left at kByFamily.
PacketBuffer GigabitDevice::BufferLayout() const {
    if (config_.packet_buffer != PacketBuffer::kByFamily) return config_.packet_buffer;
    return config_.family == Family::kQ401 ? PacketBuffer::kQ401 : PacketBuffer::kDirect;
}

// The size is worked out from the registers on each call, so a new split takes effect at the next
// access. A select with no memory behind it has size 0, which makes BufferCell refuse each offset
// in it.
uint32_t GigabitDevice::PacketBufferBytes(uint32_t select) const {
    switch (BufferLayout()) {
        case PacketBuffer::kCorrib: {
            const uint32_t sizes[] = {TwoFields(Peek(RXPBS), 0x7F), TwoFields(Peek(TXPBS), 0x3F),
                                      TwoFields(Peek(THIRD_PBS), 0x1F), 0};
            return sizes[select & 3] * kKb;
        }
        case PacketBuffer::kQ320: {
            if (select == 0) return kQ320ReceiveMemory;
            const uint32_t value = Peek(TXPBS);
            // The register value is an index into the table, and the range check keeps it inside.
            // Value 3 gives 1 KB for each of 4 ports, 4096 bytes; value 11 gives 0.
            return select == 1 && value < kQ320Sizes ? kQ320Ports * kQ320TransmitKb[value] * kKb : 0;
        }
        case PacketBuffer::kQ401: {
            const uint32_t rx = Peek(RXPBS);
            const uint32_t tx = Peek(TXPBS);
            // This layout is one memory, so the receive and transmit fields are summed and the
            // select plays no part: two 6-bit fields from RXPBS, then four from TXPBS and its bits
            // 24-29.
            uint32_t kb = (rx & 0x3F) + ((rx >> 6) & 0x3F) + ((tx >> 24) & 0x3F);
            for (uint32_t field = 0; field < 4; ++field) kb += (tx >> (6 * field)) & 0x3F;
            return kb * kKb;
        }
        default: {
            const uint32_t pba = Peek(PBA);
            // The two halves of PBA add up to the whole memory: 0x000E0022 is 34 + 14 = 48 KB.
            return select == 0 ? ((pba & 0xFFFF) + (pba >> 16)) * kKb : 0;
        }
    }
}

// The cell of a packet-buffer dword, or null beyond the memory's size.
uint32_t* GigabitDevice::BufferCell(uint32_t select, uint32_t byte) {
    if (BufferLayout() == PacketBuffer::kQ401) select = 0;
    if (byte >= PacketBufferBytes(select)) {
        ++packet_buffer_misses;
        return nullptr;
    }
    // Indexing creates a zero cell on first touch, so memory never written reads as 0. The size
    // check has to come first, or offsets past the end would gain cells.
    return &buffer_memory_[Key(select & 3, byte / 4)];
}

// Looks the dword up without creating it. Unlike BufferCell it checks no size, counts no miss and
// takes the select as given, so in the kQ401 layout select 0 is where the windows' data lies.
uint32_t GigabitDevice::PacketBufferDword(uint32_t select, uint32_t byte) const {
    auto it = buffer_memory_.find(Key(select & 3, byte / 4));
    return it != buffer_memory_.end() ? it->second : 0;
}

void GigabitDevice::SetPacketBufferDword(uint32_t select, uint32_t byte, uint32_t value) {
    buffer_memory_[Key(select & 3, byte / 4)] = value;
}

uint32_t GigabitDevice::DescriptorCacheDword(bool transmit, uint32_t dword) const {
    auto it = buffer_memory_.find(Key(transmit ? kTxCacheSpace : kRxCacheSpace, dword));
    return it != buffer_memory_.end() ? it->second : 0;
}

void GigabitDevice::SetDescriptorCacheDword(bool transmit, uint32_t dword, uint32_t value) {
    buffer_memory_[Key(transmit ? kTxCacheSpace : kRxCacheSpace, dword)] = value;
}

// The line window: the command bits act on the line the address names and
// clear themselves.
void GigabitDevice::WriteLineAddress(uint32_t, uint32_t value) {
    // Bits 19-20 pick the memory and the mask aligns the offset to a 16-byte line: 0x40080010
    // prepares the line at 0x10 of select 1.
    const uint32_t select = (value >> 19) & 3;
    const uint32_t line = value & kLineOffsetMask;
    values_[LINE_ADDRESS] = value & ~(kLinePrepare | kLineCommit);
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t data = LINE_DATA + 4 * i;
        // Prepare comes before commit for each dword, so a write with both bits set loads the data
        // register first and then stores that same value back.
        if ((value & kLinePrepare) != 0) {
            const uint32_t* cell = BufferCell(select, line + 4 * i);
            values_[data] = cell != nullptr ? *cell : 0;
        }
        if ((value & kLineCommit) != 0) {
            if (uint32_t* cell = BufferCell(select, line + 4 * i)) *cell = values_[data];
        }
    }
}

// The windows lie where the map has no register of its own (the server
// map keeps its iNVM beyond 0x10000).
bool GigabitDevice::InBufferWindow(uint32_t offset) const {
    if (offset < RX_CACHE_WINDOW || Indexed(offset) != nullptr) return false;
    const bool server_map = config_.family == Family::kServer || config_.family == Family::kQ401;
    // The descriptor cache windows depend on the family alone; the packet buffer windows below
    // depend on the layout.
    if (server_map && offset >= RX_CACHE_WINDOW && offset < CACHE_WINDOW_END) return true;
    const PacketBuffer layout = BufferLayout();
    if (layout == PacketBuffer::kDirect) {
        return config_.family != Family::kQ401 && offset >= DIRECT_WINDOW && offset < DIRECT_WINDOW_END;
    }
    return layout == PacketBuffer::kPaged && offset >= DIRECT_WINDOW && offset < PAGED_WINDOW_END;
}

// The offset must be one InBufferWindow accepts: between the cache windows and DIRECT_WINDOW the
// subtraction below would wrap around.
uint32_t GigabitDevice::ReadBufferWindow(uint32_t offset) {
    if (offset < CACHE_WINDOW_END) {
        const bool transmit = offset >= TX_CACHE_WINDOW;
        const uint32_t page = values_[transmit ? TX_CACHE_PAGE : RX_CACHE_PAGE] % kCachePages;
        // Each cache page is 4096 bytes, or 1024 dwords. Offset 0x7010 with transmit page 2 reads
        // dword 2 * 1024 + 4 = 2052.
        return DescriptorCacheDword(transmit, page * 1024 + (offset % kPageBytes) / 4);
    }
    uint32_t byte = offset - DIRECT_WINDOW;
    // The paged window shows 4 KB at a time, so page 3 at offset 0x10010 reaches byte 0x3010. Both
    // layouts reach select 0 only; the other selects need the line window.
    if (BufferLayout() == PacketBuffer::kPaged) byte += values_[PAGE_SELECT] * kPageBytes;
    const uint32_t* cell = BufferCell(0, byte);
    return cell != nullptr ? *cell : 0;
}

void GigabitDevice::WriteBufferWindow(uint32_t offset, uint32_t value) {
    if (offset < CACHE_WINDOW_END) {
        const bool transmit = offset >= TX_CACHE_WINDOW;
        const uint32_t page = values_[transmit ? TX_CACHE_PAGE : RX_CACHE_PAGE] % kCachePages;
        SetDescriptorCacheDword(transmit, page * 1024 + (offset % kPageBytes) / 4, value);
        return;
    }
    uint32_t byte = offset - DIRECT_WINDOW;
    if (BufferLayout() == PacketBuffer::kPaged) byte += values_[PAGE_SELECT] * kPageBytes;
    // A write past the programmed size changes nothing but the miss count.
    if (uint32_t* cell = BufferCell(0, byte)) *cell = value;
}

uint32_t GigabitDevice::ReadEeer(uint32_t) {
    // The top three bits come from the board, not from what was written, and the low-power idle
    // bit is merged in at each read. WriteEeer drops those three bits, so software cannot set
    // them.
    return (values_[EEER] & ~kEeeStatusBits) | (board.eee_status & kEeeStatusBits) | LowPowerIdleBit();
}

void GigabitDevice::WriteEeer(uint32_t, uint32_t value) { values_[EEER] = value & ~kEeeStatusBits; }

}  // namespace sim::gigabit
