// The 10-gigabit MAC's indirect windows onto its on-chip memories, and the
// interrupt and identification registers beside them.
#include "devices/tengigabit/tengigabit_device.h"

namespace sim::tengigabit {

namespace {

// Models the windows through which a driver reaches descriptor caches, internal memory and FIFO
// lines. A write to a control or address register selects a line, and its handler moves the data
// at once between the backing store and the data registers in values_. A driver that polls for
// completion therefore finds it on the first read. For a FIFO store the data registers must be
// filled before the control word is written.
constexpr uint32_t kQ351RxCache = 0x02F08;
constexpr uint32_t kQ351TxCache = 0x07F08;
constexpr uint32_t kCacheBusy = 1u << 23;
constexpr uint32_t kQ352TxCache = 0x082CC;
constexpr uint32_t kQ352TxCacheData = 0x082B0;
constexpr uint32_t kQ352CacheDone = 1u << 31;
constexpr uint32_t kInternalAddress = 0x02F30;
constexpr uint32_t kInternalData = 0x02F34;
constexpr uint32_t kRxFifoControl = 0x03600;
constexpr uint32_t kTxFifoControl = 0x0C600;
constexpr uint32_t kFifoData = 0x10;
constexpr uint32_t kFifoLoad = 1u << 30;
constexpr uint32_t kFifoStore = 1u << 31;
constexpr uint32_t kFifoField = 0x7FFFFF;

}  // namespace

void TengigabitDevice::AddWindowRegisters(Table& table) {
    const Register plain = {"window", &TengigabitDevice::ReadPlain, &TengigabitDevice::WritePlain};
    for (uint32_t control : {kQ351RxCache, kQ351TxCache}) {
        table[control] = {"CACHE_CTL", &TengigabitDevice::ReadPlain, &TengigabitDevice::WriteQ351CacheControl};
        // The data words start 8 bytes past the control register: 0x02F10 for the one at 0x02F08.
        for (uint32_t word = 0; word < 4; ++word) table[control + 8 + 4 * word] = plain;
    }
    table[kQ352TxCache] = {"TXCACHE_CTL", &TengigabitDevice::ReadPlain, &TengigabitDevice::WriteQ352CacheControl};
    for (uint32_t word = 0; word < 4; ++word) table[kQ352TxCacheData + 4 * word] = plain;
    table[kInternalAddress] = {"INTERNAL_ADDR", &TengigabitDevice::ReadPlain, &TengigabitDevice::WriteInternalAddress};
    table[kInternalData] = plain;
    for (uint32_t control : {kRxFifoControl, kTxFifoControl}) {
        table[control] = {"FIFO_CTL", &TengigabitDevice::ReadPlain, &TengigabitDevice::WriteFifoControl};
        for (uint32_t word = 0; word < 8; ++word) table[control + kFifoData + 4 * word] = plain;
    }
    for (uint32_t offset : {0x16004u, 0x16008u, 0x1603Cu, 0x16040u, 0x00810u, 0x00880u, 0x11068u}) table[offset] = plain;
    // The per-vector registers are split in two runs. Vector 24 would fall on 0x00880, which is a
    // separate register above, so it starts the second run at 0x12300.
    for (uint32_t vector = 0; vector < 24; ++vector) table[0x00820 + 4 * vector] = plain;
    for (uint32_t vector = 24; vector < 128; ++vector) table[0x12300 + 4 * (vector - 24)] = plain;
}

void TengigabitDevice::WriteQ351CacheControl(uint32_t offset, uint32_t value) {
    values_[offset] = value;
    // The busy bit is what asks for a transfer; without it the value is only stored.
    if ((value & kCacheBusy) == 0) return;
    const bool receive = offset == kQ351RxCache;
    const uint32_t line = (value >> 11) & (receive ? 0xFFFu : 0x7FFu);
    const std::array<uint32_t, 4> words = descriptor_cache[receive ? 0 : 1][line];
    for (uint32_t word = 0; word < 4; ++word) values_[offset + 8 + 4 * word] = words[word];
    values_[offset] = value & ~kCacheBusy;
}

void TengigabitDevice::WriteQ352CacheControl(uint32_t offset, uint32_t value) {
    const std::array<uint32_t, 4> words = descriptor_cache[1][value & 0xFFFF];
    for (uint32_t word = 0; word < 4; ++word) values_[kQ352TxCacheData + 4 * word] = words[word];
    // This window has no start bit: every write loads a line, and the done bit is set straight
    // away.
    values_[offset] = value | kQ352CacheDone;
}

void TengigabitDevice::WriteInternalAddress(uint32_t offset, uint32_t value) {
    values_[offset] = value;
    // Uses find so that looking at an address with no content reads 0 without adding an entry.
    auto it = internal_memory.find(value);
    values_[kInternalData] = it != internal_memory.end() ? it->second : 0;
}

void TengigabitDevice::WriteFifoControl(uint32_t offset, uint32_t value) {
    values_[offset] = value;
    const unsigned fifo = offset == kRxFifoControl ? 0 : 1;
    std::array<uint32_t, 8>& line = fifo_lines[fifo][value & kFifoField];
    for (uint32_t word = 0; word < 8; ++word) {
        uint32_t& data = values_[offset + kFifoData + 4 * word];
        // Load comes before store, so with both bits set the line is written back unchanged. With
        // neither set, nothing moves.
        if ((value & kFifoLoad) != 0) data = line[word];
        if ((value & kFifoStore) != 0) line[word] = data;
    }
    // Error correction and shorts (tengigabit_selftest.cpp).
    if ((value & kFifoStore) != 0) StoreFifoLine(fifo, value & kFifoField, line);
    // Runs after the loop, when the data registers already hold the line's words.
    if ((value & kFifoLoad) != 0) LoadFifoLine(fifo, value & kFifoField, offset + kFifoData);
}

}  // namespace sim::tengigabit
