// MSI and MSI-X as the function presents them. The MSI-X table has one
// 16-byte entry per vector (message address low and high, message data,
// vector control with the mask bit, which is set at reset); the pending-bit
// array follows the table and reads 0, since nothing raises an interrupt.
#include "devices/msix_table.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "sim_pci.h"

namespace sim {

namespace {

constexpr uint8_t kMsiId = 0x05;
constexpr uint8_t kMsixId = 0x11;
constexpr uint8_t kMsiLength = 24;
constexpr uint8_t kMsixLength = 12;
constexpr uint16_t kMsi64Bit = 0x0080;
constexpr uint32_t kEntryBytes = 16;
constexpr uint32_t kVectorControl = 12;
constexpr uint32_t kMaskBit = 1;

// The offset of a capability in the function's standard list, 0 when absent.
unsigned FindCapability(const PciFunction& function, uint8_t id) {
    unsigned at = function.config[0x34];
    for (unsigned step = 0; step < 48 && at >= 0x40 && at < 0x100; ++step) {
        if (function.config[at] == id) return at;
        at = function.config[at + 1];
    }
    return 0;
}

void Put16(PciFunction& function, unsigned offset, uint16_t value) {
    function.config[offset] = static_cast<uint8_t>(value);
    function.config[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(PciFunction& function, unsigned offset, uint32_t value) {
    for (unsigned i = 0; i < 4; ++i) function.config[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The table and the pending bits behind a BAR; the rest of the BAR is plain
// storage.
class MsixBar {
public:
    MsixBar(uint64_t bar_size, uint32_t table_offset, uint16_t vectors)
        : storage_(bar_size < kMaximumBarStorage ? bar_size : kMaximumBarStorage, 0), table_offset_(table_offset), vectors_(vectors) {
        for (uint16_t vector = 0; vector < vectors_; ++vector) Store(EntryOffset(vector) + kVectorControl, 4, kMaskBit);
    }

    uint64_t Read(uint64_t offset, unsigned width) const {
        if (offset >= PbaOffset() && offset < PbaOffset() + PbaBytes()) return 0;
        uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i) {
            if (offset + i < storage_.size()) value |= uint64_t(storage_[offset + i]) << (8 * i);
        }
        return value;
    }

    void Write(uint64_t offset, unsigned width, uint64_t value) {
        if (offset >= PbaOffset() && offset < PbaOffset() + PbaBytes()) return;  // read-only
        if (InTable(offset) && (offset - table_offset_) % kEntryBytes == kVectorControl) {
            value &= kMaskBit;  // the other control bits are reserved
        }
        Store(offset, width, value);
    }

private:
    uint64_t EntryOffset(uint16_t vector) const { return table_offset_ + uint64_t(kEntryBytes) * vector; }
    bool InTable(uint64_t offset) const { return offset >= table_offset_ && offset < EntryOffset(vectors_); }
    uint64_t PbaOffset() const { return (EntryOffset(vectors_) + 7) & ~7ull; }
    uint64_t PbaBytes() const { return ((vectors_ + 63u) / 64u) * 8u; }
    void Store(uint64_t offset, unsigned width, uint64_t value) {
        for (unsigned i = 0; i < width; ++i) {
            if (offset + i < storage_.size()) storage_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
        }
    }

    std::vector<uint8_t> storage_;
    uint32_t table_offset_;
    uint16_t vectors_;
};

}  // namespace

bool ParseMsiSettings(const std::string& text, MsiSettings* settings) {
    const size_t colon = text.find(':');
    uint64_t bits = 0;
    uint64_t vectors = 1;
    if (!ParseNumber(text.substr(0, colon), &bits) || (bits != 32 && bits != 64)) return false;
    if (colon != std::string::npos &&
        (!ParseNumber(text.substr(colon + 1), &vectors) || vectors == 0 || vectors > 32 || (vectors & (vectors - 1)) != 0)) {
        return false;
    }
    settings->present = true;
    settings->address64 = bits == 64;
    settings->vectors = static_cast<unsigned>(vectors);
    return true;
}

bool ParseMsixSettings(const std::string& text, MsixSettings* settings) {
    const size_t first = text.find(':');
    const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos) return false;
    uint64_t bir = 0, offset = 0, vectors = 0;
    if (!ParseNumber(text.substr(0, first), &bir) || !ParseNumber(text.substr(first + 1, second - first - 1), &offset) ||
        !ParseNumber(text.substr(second + 1), &vectors)) {
        return false;
    }
    if (bir > 5 || offset > 0xFFFFFFF8u || (offset & 7) != 0 || vectors == 0 || vectors > 2048) return false;
    settings->present = true;
    settings->bir = static_cast<uint8_t>(bir);
    settings->table_offset = static_cast<uint32_t>(offset);
    settings->vectors = static_cast<uint16_t>(vectors);
    return true;
}

bool ApplyMsiSettings(PciFunction& function, const MsiSettings& settings, std::string* error) {
    if (!settings.present) return true;
    unsigned at = FindCapability(function, kMsiId);
    if (at == 0) at = function.AddCapability(kMsiId, kMsiLength);
    if (at == 0) {
        *error = "no room for the MSI capability";
        return false;
    }
    unsigned log2 = 0;
    while ((1u << log2) < settings.vectors) ++log2;
    Put16(function, at + 2, static_cast<uint16_t>((settings.address64 ? kMsi64Bit : 0) | (log2 << 1)));
    return true;
}

bool ApplyMsixSettings(PciFunction& function, const MsixSettings& settings, std::string* error) {
    if (!settings.present) return true;
    PciBar& bar = function.bars[settings.bir];
    const uint64_t table_end = settings.table_offset + uint64_t(kEntryBytes) * settings.vectors;
    const uint64_t pba_end = ((table_end + 7) & ~7ull) + ((settings.vectors + 63u) / 64u) * 8u;
    if ((bar.kind != BarKind::Memory32 && bar.kind != BarKind::Memory64) || pba_end > bar.size) {
        *error = "the MSI-X table does not fit its BAR";
        return false;
    }
    if (bar.read || bar.write) {
        *error = "the MSI-X table's BAR belongs to the device model";
        return false;
    }
    unsigned at = FindCapability(function, kMsixId);
    if (at == 0) at = function.AddCapability(kMsixId, kMsixLength);
    if (at == 0) {
        *error = "no room for the MSI-X capability";
        return false;
    }
    Put16(function, at + 2, static_cast<uint16_t>(settings.vectors - 1));
    Put32(function, at + 4, settings.table_offset | settings.bir);
    Put32(function, at + 8, static_cast<uint32_t>((table_end + 7) & ~7ull) | settings.bir);
    auto table = std::make_shared<MsixBar>(bar.size, settings.table_offset, settings.vectors);
    bar.read = [table](uint64_t offset, unsigned width) { return table->Read(offset, width); };
    bar.write = [table](uint64_t offset, unsigned width, uint64_t value) { table->Write(offset, width, value); };
    return true;
}

}  // namespace sim
