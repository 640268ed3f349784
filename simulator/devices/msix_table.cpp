// MSI and MSI-X as the function presents them. The MSI-X table has one
// 16-byte entry per vector (message address low and high, message data,
// vector control with the mask bit, which is set at reset); the pending-bit
// array follows the table and reads 0: a message on a masked vector is
// dropped, not kept pending. A model raising an interrupt sends its message
// with SendInterruptMessage.
#include "devices/msix_table.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "sim_machine.h"
#include "sim_pci.h"
#include "sim_physical.h"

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
constexpr uint8_t kMsiEnableBit = 0x01;            // MSI message control bit 0
constexpr uint16_t kMsiMultipleEnableShift = 4;     // bits 6:4, log2 of the vectors enabled
constexpr uint16_t kMsixEnableBit = 0x8000;         // MSI-X message control bit 15
constexpr uint16_t kMsixFunctionMask = 0x4000;      // bit 14
constexpr uint16_t kMsixTableSizeMask = 0x07FF;     // vectors - 1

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

uint16_t MsixGet16(const PciFunction& function, unsigned offset) {
    return static_cast<uint16_t>(function.config[offset] | function.config[offset + 1] << 8);
}

uint32_t MsixGet32(const PciFunction& function, unsigned offset) {
    return uint32_t(MsixGet16(function, offset)) | uint32_t(MsixGet16(function, offset + 2)) << 16;
}

// Adds a configuration-write hook behind the one the model put there
// before, which still goes first.
template <typename Hook>
void AfterModelHook(PciFunction& function, Hook hook) {
    auto previous = function.config_write;
    function.config_write = [previous, hook](unsigned offset, unsigned width, uint32_t value) {
        return (previous && previous(offset, width, value)) || hook(offset, width, value);
    };
}

// The fault of a part whose MSI enable bit never sticks: writes that reach
// the capability's first dword land, the read-only header aside, with the
// enable bit cleared.
void MsiEnableFails(PciFunction& function, unsigned at) {
    PciFunction* self = &function;
    AfterModelHook(function, [self, at](unsigned offset, unsigned width, uint32_t value) {
        const unsigned control = at + 2;
        if (offset > control || offset + width <= control) return false;
        if (offset < at || offset + width > at + 4) return false;  // not one of this capability's dwords
        for (unsigned i = 0; i < width; ++i) {
            const unsigned byte_at = offset + i;
            auto byte = static_cast<uint8_t>(value >> (8 * i));
            if (byte_at < control) continue;  // capability ID and next pointer
            if (byte_at == control) byte = static_cast<uint8_t>(byte & ~kMsiEnableBit);
            self->config[byte_at] = byte;
        }
        return true;
    });
}

// The MSI-X capability as the hardware keeps it: of its message control
// only the enable and function-mask bits take a write; the table size, the
// reserved bits and the table and PBA words are the part's own.
void MsixReadOnlyFields(PciFunction& function, unsigned at) {
    PciFunction* self = &function;
    AfterModelHook(function, [self, at](unsigned offset, unsigned width, uint32_t value) {
        const unsigned control = at + 2;
        if (offset + width <= control) return false;
        if (offset < at || offset + width > at + kMsixLength) return false;  // not within this capability
        constexpr auto kWritable = static_cast<uint8_t>((kMsixEnableBit | kMsixFunctionMask) >> 8);
        for (unsigned i = 0; i < width; ++i) {
            if (offset + i != control + 1) continue;
            const auto byte = static_cast<uint8_t>(value >> (8 * i));
            self->config[control + 1] = static_cast<uint8_t>((self->config[control + 1] & ~kWritable) | (byte & kWritable));
        }
        return true;
    });
}

}  // namespace

bool ParseMsiSettings(const std::string& text, MsiSettings* settings) {
    std::string value = text;
    bool enable_fails = false;
    const std::string fault = ":enable-fails";
    if (value.size() > fault.size() && value.compare(value.size() - fault.size(), fault.size(), fault) == 0 &&
        value.find(':') < value.size() - fault.size()) {
        enable_fails = true;
        value.resize(value.size() - fault.size());
    }
    const size_t colon = value.find(':');
    uint64_t bits = 0;
    uint64_t vectors = 1;
    if (!ParseNumber(value.substr(0, colon), &bits) || (bits != 32 && bits != 64)) return false;
    if (colon != std::string::npos &&
        (!ParseNumber(value.substr(colon + 1), &vectors) || vectors == 0 || vectors > 32 || (vectors & (vectors - 1)) != 0)) {
        return false;
    }
    settings->present = true;
    settings->address64 = bits == 64;
    settings->vectors = static_cast<unsigned>(vectors);
    settings->enable_fails = enable_fails;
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
    if (settings.enable_fails) MsiEnableFails(function, at);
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
    MsixReadOnlyFields(function, at);
    auto table = std::make_shared<MsixBar>(bar.size, settings.table_offset, settings.vectors);
    bar.read = [table](uint64_t offset, unsigned width) { return table->Read(offset, width); };
    bar.write = [table](uint64_t offset, unsigned width, uint64_t value) { table->Write(offset, width, value); };
    return true;
}

bool SendInterruptMessage(Machine& machine, PciFunction& function, unsigned vector) {
    if (!function.powered) return false;
    const unsigned msix = FindCapability(function, kMsixId);
    const uint16_t msix_control = msix != 0 ? MsixGet16(function, msix + 2) : 0;
    if ((msix_control & kMsixEnableBit) != 0) {
        // MSI-X enabled: MSI is not used even when its enable bit is set.
        if ((msix_control & kMsixFunctionMask) != 0 || vector > (msix_control & kMsixTableSizeMask)) return false;
        const uint32_t table = MsixGet32(function, msix + 4);
        const int bir = static_cast<int>(table & 7);
        const uint64_t entry = (table & ~7u) + uint64_t(kEntryBytes) * vector;
        const auto word = [&](unsigned n) { return static_cast<uint32_t>(function.ReadBar(bir, entry + 4 * n, 4)); };
        if ((word(3) & kMaskBit) != 0) return false;
        const uint64_t address = uint64_t(word(1)) << 32 | word(0);
        machine.physical->Write(address, 4, word(2));
        return true;
    }
    const unsigned msi = FindCapability(function, kMsiId);
    if (msi == 0) return false;
    const uint16_t control = MsixGet16(function, msi + 2);
    if ((control & kMsiEnableBit) == 0) return false;
    const bool wide = (control & kMsi64Bit) != 0;
    const uint64_t address = (wide ? uint64_t(MsixGet32(function, msi + 8)) << 32 : 0) | (MsixGet32(function, msi + 4) & ~3u);
    const uint32_t enabled_vectors = 1u << ((control >> kMsiMultipleEnableShift) & 7);
    uint32_t data = MsixGet16(function, wide ? msi + 12 : msi + 8);
    data = (data & ~(enabled_vectors - 1)) | (vector & (enabled_vectors - 1));
    machine.physical->Write(address, 4, data);
    return true;
}

}  // namespace sim
