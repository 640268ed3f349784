// The PCI bus: configuration space, BARs and capabilities, sysfs, base
// drivers and their sockets, and the parsers of the `pci` and `pci-driver`
// lines.
#include "sim_pci.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

#include "devices/msix_table.h"
#include "devices/setting_table.h"
#include "sim_machine.h"

namespace sim {

namespace {
// Goes up whenever BAR windows or the set of functions may have changed, and it does not go down.
// A reader that remembers the value can tell by a plain comparison that what it worked out from
// the BARs earlier may no longer hold.
std::atomic<uint64_t> memory_decoder_count{0};
}  // namespace

// The acquire load pairs with the increment below: a thread that sees the new count also sees the
// BAR writes made before that increment.
uint64_t MemoryDecoderCount() { return memory_decoder_count.load(std::memory_order_acquire); }
void NoteMemoryDecodersChanged() { memory_decoder_count.fetch_add(1, std::memory_order_acq_rel); }

namespace {

// Bit 4 of the low status byte at 0x06. It tells software that the capability pointer at 0x34 is
// valid; FindCapability returns 0 without walking the list when it is clear.
constexpr uint8_t kStatusCapabilityList = 0x10;
// Capability ids, and extended capability ids, whose length the machine knows.
constexpr uint8_t kCapPowerManagement = 0x01;
constexpr uint8_t kCapMsi = 0x05;
constexpr uint8_t kCapExpress = 0x10;
constexpr uint8_t kCapMsiX = 0x11;
constexpr uint16_t kExtCapErrorReporting = 0x0001;
constexpr uint16_t kExtCapSerialNumber = 0x0003;
constexpr uint16_t kExtCapSriov = 0x0010;
// Bits 0 and 1 of the command register at 0x04, which make a function answer port and memory
// accesses at its BARs.
constexpr uint16_t kCommandIo = 0x1;
constexpr uint16_t kCommandMemory = 0x2;
// Size given to the image of a module that has no content yet; ServeNvmImages creates it on first
// use.
constexpr size_t kDefaultNvmSize = 4096;
constexpr uint8_t kFeaturesModule = 14;

// Text as a sysfs attribute shows it, newline included. `digits` counts the hex digits after the
// 0x, so Hex(0x1a, 4) gives "0x001a" and a newline.
std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%0*x\n", digits, value);
    return text;
}

// Sizes beyond 2^63 are refused before they get here (see BarFits).
uint64_t RoundUpPowerOfTwo(uint64_t value, uint64_t minimum) {
    // `minimum` has to be a power of two itself, since the result is reached by doubling it alone.
    // A value of 5000 with minimum 16 gives 8192, and a value of 0 gives 16.
    uint64_t result = minimum;
    while (result < value && result < (uint64_t{1} << 63)) result <<= 1;
    return result;
}

// Text written to a sysfs file with echo ends in a newline, which would otherwise make "1" or an
// address fail to match.
std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return "";
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// /sys/bus/pci/devices/X/config: 256 bytes for conventional functions, 4096
// for PCI Express ones, as root sees them.
class ConfigFile : public SpecialFile {
public:
    ConfigFile(PciBus& bus, const PciAddress& address) : bus_(bus), address_(address) {}
    ssize_t ReadAt(void* buffer, size_t count, off_t offset) override {
        PciFunction* function = bus_.Find(address_);
        if (function == nullptr) return -ENODEV;
        off_t size = Size();
        // At or past the end a read gives 0 bytes, which is how a file reports its end, not an
        // error.
        if (offset >= size) return 0;
        size_t length = count < static_cast<size_t>(size - offset) ? count : static_cast<size_t>(size - offset);
        auto* out = static_cast<uint8_t*>(buffer);
        // Whole aligned dwords are read as one access, as the kernel does, so
        // a register the device answers is read once.
        size_t i = 0;
        // Bytes before the first aligned dword and after the last whole one are read singly. Seven
        // bytes from offset 2 become single reads at 2 and 3, one dword at 4 and a single read at
        // 8.
        while (i < length) {
            unsigned at = static_cast<unsigned>(offset) + static_cast<unsigned>(i);
            if (at % 4 == 0 && length - i >= 4) {
                uint32_t value = function->ReadConfig(at, 4);
                // Configuration space is little-endian, so the bytes are taken out by shifts and
                // come out the same on a host of either byte order.
                for (unsigned b = 0; b < 4; ++b) out[i + b] = static_cast<uint8_t>(value >> (8 * b));
                i += 4;
            } else {
                out[i] = static_cast<uint8_t>(function->ReadConfig(at, 1));
                ++i;
            }
        }
        return static_cast<ssize_t>(length);
    }
    ssize_t WriteAt(const void* buffer, size_t count, off_t offset) override {
        PciFunction* function = bus_.Find(address_);
        if (function == nullptr) return -ENODEV;
        off_t size = Size();
        if (offset >= size) return 0;
        size_t length = count < static_cast<size_t>(size - offset) ? count : static_cast<size_t>(size - offset);
        const auto* in = static_cast<const uint8_t*>(buffer);
        // Whole aligned dwords go as one write, so BAR sizing works as on hardware.
        size_t i = 0;
        while (i < length) {
            unsigned at = static_cast<unsigned>(offset) + static_cast<unsigned>(i);
            if (at % 4 == 0 && length - i >= 4) {
                uint32_t value = uint32_t(in[i]) | uint32_t(in[i + 1]) << 8 | uint32_t(in[i + 2]) << 16 |
                                 uint32_t(in[i + 3]) << 24;
                function->WriteConfig(at, 4, value);
                i += 4;
            } else {
                function->WriteConfig(at, 1, in[i]);
                ++i;
            }
        }
        return static_cast<ssize_t>(length);
    }
    // Worked out at each call, so the file grows from 256 to 4096 bytes once an Express or
    // extended capability has set `express`.
    off_t Size() override {
        PciFunction* function = bus_.Find(address_);
        return function != nullptr && function->express ? 4096 : 256;
    }

private:
    PciBus& bus_;
    // An address and not a pointer, because the function may be removed while someone still holds
    // this file. Each access looks it up again and gets -ENODEV when it is gone.
    PciAddress address_;
};

// /sys/bus/pci/devices/X/enable.
class EnableFile : public SpecialFile {
public:
    EnableFile(PciBus& bus, const PciAddress& address) : bus_(bus), address_(address) {}
    ssize_t ReadAt(void* buffer, size_t count, off_t offset) override {
        PciFunction* function = bus_.Find(address_);
        if (function == nullptr) return -ENODEV;
        std::string text = function->Enabled() ? "1\n" : "0\n";
        if (offset >= static_cast<off_t>(text.size())) return 0;
        size_t length = count < text.size() - static_cast<size_t>(offset) ? count : text.size() - static_cast<size_t>(offset);
        std::memcpy(buffer, text.data() + offset, length);
        return static_cast<ssize_t>(length);
    }
    ssize_t WriteAt(const void* buffer, size_t count, off_t) override {
        PciFunction* function = bus_.Find(address_);
        if (function == nullptr) return -ENODEV;
        std::string text = Trim(std::string(static_cast<const char*>(buffer), count));
        if (text == "1") {
            // Enables are counted, as the base driver in BindNow takes one from the same counter.
            // The command register is touched on the step from 0 to 1 alone; a second "1" just
            // raises the count.
            if (function->enable_count++ == 0) {
                uint16_t command = static_cast<uint16_t>(function->ReadConfig(0x04, 2));
                // Turns on the decoders the function has a use for: with memory BARs alone, the
                // I/O bit stays as it was.
                for (const PciBar& bar : function->bars) {
                    if (bar.kind == BarKind::Io) command |= kCommandIo;
                    else if (bar.kind != BarKind::None) command |= kCommandMemory;
                }
                function->WriteConfig(0x04, 2, command);
            }
        } else if (text == "0") {
            // Refused before the decrement, so a surplus "0" does not push the count down.
            // Lowering the count leaves the command register as it is.
            if (!function->Enabled()) return -EIO;
            --function->enable_count;
        } else {
            return -EINVAL;
        }
        // Reports the whole input as consumed, trimmed whitespace included; a smaller number would
        // make the writer send the rest again.
        return static_cast<ssize_t>(count);
    }
    off_t Size() override { return 4096; }

private:
    PciBus& bus_;
    PciAddress address_;
};

// /sys/bus/pci/drivers/NAME/bind and unbind.
class BindFile : public SpecialFile {
public:
    BindFile(PciBus& bus, std::string driver, bool bind) : bus_(bus), driver_(std::move(driver)), bind_(bind) {}
    ssize_t WriteAt(const void* buffer, size_t count, off_t) override {
        PciDriver& driver = bus_.Driver(driver_);
        // Counted before the address is parsed, so refused writes show in the counters too.
        ++(bind_ ? driver.bind_writes : driver.unbind_writes);
        PciAddress address;
        if (!ParsePciAddress(Trim(std::string(static_cast<const char*>(buffer), count)), &address)) return -ENODEV;
        PciFunction* function = bus_.Find(address);
        if (function == nullptr) return -ENODEV;
        int result;
        if (bind_) {
            // With a bind delay this returns 0 while the function is still unbound, so a
            // successful write does not prove that the driver is there yet.
            result = bus_.Bind(*function, driver_);
        } else {
            // A function can be released through the driver that holds it; the unbind file of
            // another driver gives -ENODEV and changes nothing.
            result = function->driver == driver_ ? bus_.Unbind(*function) : -ENODEV;
        }
        return result < 0 ? result : static_cast<ssize_t>(count);
    }
    off_t Size() override { return 4096; }

private:
    PciBus& bus_;
    std::string driver_;
    bool bind_;
};

}  // namespace

// ---------------------------------------------------------------- addresses

std::string PciAddress::Text() const {
    char text[32];
    std::snprintf(text, sizeof(text), "%04x:%02x:%02x.%x", segment, bus, device, function);
    return text;
}

bool ParsePciAddress(const std::string& text, PciAddress* address) {
    unsigned segment = 0, bus = 0, device = 0, function = 0;
    char extra = 0;
    // The trailing %c catches leftovers: "0000:01:00.0" converts four fields, while
    // "0000:01:00.0x" converts five and is refused. A trailing newline counts as a fifth field
    // too, which is why BindFile trims first.
    if (std::sscanf(text.c_str(), "%x:%x:%x.%x%c", &segment, &bus, &device, &function, &extra) != 4) return false;
    // A device number has 5 bits and a function number 3. `*address` is written after this check,
    // so a refused text leaves it untouched.
    if (segment > 0xFFFF || bus > 0xFF || device > 31 || function > 7) return false;
    address->segment = static_cast<uint16_t>(segment);
    address->bus = static_cast<uint8_t>(bus);
    address->device = static_cast<uint8_t>(device);
    address->function = static_cast<uint8_t>(function);
    return true;
}

// ---------------------------------------------------------------- function

PciFunction::PciFunction(const PciAddress& where) : address(where) {
    // Starting values for a function whose description names no ids or class. The vendor is not
    // 0xFFFF, which a bus scan reads as an empty location.
    SetIds(0xFEED, 0x0001, 0xFEED, 0x0001, 0);
    SetClass(0xFF0000);
}

// Stores straight into the array, past the read-only rules, the hooks and the record of writes. It
// is meant for the machine's own setup, and the caller keeps offset + 3 inside the space.
void PciFunction::Put32(unsigned offset, uint32_t value) {
    for (unsigned i = 0; i < 4; ++i) config[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void PciFunction::SetIds(uint16_t vendor, uint16_t device, uint16_t subsystem_vendor, uint16_t subsystem,
                         uint8_t revision) {
    // The vendor takes the low half: vendor 0x1234 with device 0x5678 is the dword 0x56781234,
    // stored as bytes 34 12 78 56. The subsystem pair at 0x2C has the same layout.
    Put32(0x00, uint32_t(device) << 16 | vendor);
    Put32(0x2C, uint32_t(subsystem) << 16 | subsystem_vendor);
    config[0x08] = revision;
}

// The three class bytes lie above the revision, lowest first: 0x020000 puts 0x02 at 0x0B and zeros
// at 0x09 and 0x0A.
void PciFunction::SetClass(uint32_t class_code) {
    config[0x09] = static_cast<uint8_t>(class_code);
    config[0x0A] = static_cast<uint8_t>(class_code >> 8);
    config[0x0B] = static_cast<uint8_t>(class_code >> 16);
}

void PciFunction::SetHeaderType(uint8_t header_type) { config[0x0E] = header_type; }

void PciFunction::SetBar(int index, BarKind kind, uint64_t bar_address, uint64_t size) {
    // A bad index is ignored without notice. A 64-bit BAR needs the register after its own as
    // well, so 4 is the last index it may start at.
    if (index < 0 || index > 5 || (kind == BarKind::Memory64 && index > 4)) return;
    PciBar& bar = bars[index];
    // Starts from a blank BAR, so contents and hooks of a previous one at this index do not carry
    // over.
    bar = PciBar();
    bar.kind = kind;
    bar.size = RoundUpPowerOfTwo(size, kind == BarKind::Io ? 4 : 16);
    // The mask works because the size is a power of two by now: address 0xF0001234 with size
    // 0x1000 becomes 0xF0001000.
    bar.address = bar_address & ~(bar.size - 1);
    // The next register is the upper half of this BAR, so its own entry must stay None;
    // SyncBarsToConfig and WriteConfig recognise an upper half by exactly that pairing.
    if (kind == BarKind::Memory64) bars[index + 1] = PciBar();
    SyncBarsToConfig();
    NoteMemoryDecodersChanged();
}

// Header type 1, a bridge, has two BARs where type 0 has six. Bit 7 is the multi-function mark and
// is masked off.
int PciFunction::BarCount() const { return (config[0x0E] & 0x7F) == 0x01 ? 2 : 6; }

// `bars` is the authority and the dwords from 0x10 on are derived from it. Whoever changes a kind
// or an address calls this afterwards, or configuration reads show the old value.
void PciFunction::SyncBarsToConfig() {
    for (int i = 0; i < BarCount(); ++i) {
        const PciBar& bar = bars[i];
        unsigned offset = 0x10 + 4 * static_cast<unsigned>(i);
        switch (bar.kind) {
        case BarKind::None:
            // The high half of a 64-bit BAR keeps what the low half wrote.
            if (i == 0 || bars[i - 1].kind != BarKind::Memory64) Put32(offset, 0);
            break;
        case BarKind::Io: Put32(offset, static_cast<uint32_t>(bar.address & 0xFFFFFFFCu) | 1u); break;
        case BarKind::Memory32:
            Put32(offset, static_cast<uint32_t>(bar.address & 0xFFFFFFF0u) | (bar.prefetchable ? 8u : 0u));
            break;
        case BarKind::Memory64:
            // Bit 2 marks a 64-bit BAR and bit 3 a prefetchable one. A prefetchable window at
            // 0x3800000000 gives 0x0000000C in the low register and 0x38 in the next.
            Put32(offset, static_cast<uint32_t>(bar.address & 0xFFFFFFF0u) | 4u | (bar.prefetchable ? 8u : 0u));
            Put32(offset + 4, static_cast<uint32_t>(bar.address >> 32));
            break;
        }
    }
}

// Appends to the linked list at the next free offset and returns that offset, or 0 when the
// capability does not fit or is too short for its id and next pointer.
uint8_t PciFunction::AddCapability(uint8_t id, uint8_t length) {
    unsigned at = next_capability_;
    if (at + length > 0x100 || length < 2) return 0;
    config[at] = id;
    config[at + 1] = 0;
    // The first capability is reached from the pointer at 0x34, a later one from the next byte of
    // its predecessor.
    if (last_capability_ == 0) config[0x34] = static_cast<uint8_t>(at);
    else config[last_capability_ + 1] = static_cast<uint8_t>(at);
    config[0x06] |= kStatusCapabilityList;
    // The id and next bytes become read-only to configuration writes. The capability's body stays
    // writable unless MarkReadOnly is called for it.
    capability_headers_.push_back(at);
    capability_headers_.push_back(at + 1);
    last_capability_ = static_cast<uint8_t>(at);
    // Capabilities start on dwords, so the end is rounded up: one of 0x3C bytes at 0x40 leaves
    // 0x7C as the next free offset, and one of 10 bytes there leaves 0x4C.
    next_capability_ = static_cast<uint8_t>((at + length + 3) & ~3u);
    if (id == kCapExpress) express = true;
    return static_cast<uint8_t>(at);
}

uint8_t PciFunction::AddCapabilityAt(uint8_t id, uint8_t length, unsigned offset) {
    // A list that reached the end of the space leaves next_capability_ at 0.
    const unsigned free_from = last_capability_ == 0 ? 0x40u : (next_capability_ != 0 ? next_capability_ : 0x100u);
    // Offsets may leave a gap but not go back. With 0x48 as the next free offset, 0x50 is accepted
    // and later capabilities follow it, while 0x44 would overlap the previous one and is refused
    // with 0.
    if (offset < free_from || offset % 4 != 0 || offset + length > 0x100) return 0;
    next_capability_ = static_cast<uint8_t>(offset);
    return AddCapability(id, length);
}

// Extended capabilities form a list of their own above the first 256 bytes. Their header is one
// dword: the id in bits 0 to 15, the version in bits 16 to 19 and the next offset in bits 20 to
// 31.
uint16_t PciFunction::AddExtendedCapability(uint16_t id, uint16_t length) {
    unsigned at = next_extended_;
    if (at + length > 0x1000 || length < 4) return 0;
    Put32(at, uint32_t(id) | 1u << 16);  // version 1, next 0
    if (last_extended_ != 0) {
        uint32_t header = uint32_t(config[last_extended_]) | uint32_t(config[last_extended_ + 1]) << 8 |
                          uint32_t(config[last_extended_ + 2]) << 16;
        // The previous header still has next 0, so the new offset can simply be ORed in: header
        // 0x00010001 followed by a capability at 0x148 becomes 0x14810001.
        Put32(last_extended_, header | uint32_t(at) << 20);
    }
    for (unsigned i = 0; i < 4; ++i) capability_headers_.push_back(at + i);
    last_extended_ = static_cast<uint16_t>(at);
    next_extended_ = static_cast<uint16_t>((at + length + 3) & ~3u);
    // Extended capabilities lie beyond the first 256 bytes, so the config file has to show the
    // full 4096.
    express = true;
    return static_cast<uint16_t>(at);
}

void PciFunction::LoopCapabilities() {
    // Makes the last capability point back to the first, so that a reader walking the list meets a
    // cycle. A capability added later overwrites this pointer and opens the loop again.
    if (last_capability_ != 0) config[last_capability_ + 1] = config[0x34];
}

// Tells whether a configuration write may change this byte. WriteConfig and PowerOnReset ask it;
// the setters of this class store directly and are not held back.
bool PciFunction::Writable(unsigned offset) const {
    if (offset < 0x04) return false;                     // IDs
    if (offset >= 0x06 && offset < 0x0C) return false;   // status, revision, class
    if (offset == 0x0E) return false;                    // header type
    if (offset >= 0x28 && offset < 0x30) return false;   // CardBus pointer, subsystem IDs
    if (offset >= 0x34 && offset < 0x3C) return false;   // capability pointer, reserved
    if (offset >= 0x3D && offset < 0x40) return false;   // interrupt pin, grant, latency
    for (unsigned header : capability_headers_) {
        if (header == offset) return false;
    }
    return true;
}

uint32_t PciFunction::ReadConfig(unsigned offset, unsigned width) const {
    // A function without power reads as all ones, as an absent one does: 0xFF for one byte, 0xFFFF
    // for two. Four bytes are handled apart because shifting a 32-bit 1 by 32 is undefined.
    if (!powered) return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    uint32_t value = 0;
    // The hook goes first and may decline by returning false, in which case the stored bytes
    // answer.
    if (config_read && config_read(offset, width, &value)) return value;
    // Bytes beyond the end of the space add nothing to the value, so they read as 0.
    for (unsigned i = 0; i < width && offset + i < sizeof(config); ++i) value |= uint32_t(config[offset + i]) << (8 * i);
    return value;
}

void PciFunction::WriteConfig(unsigned offset, unsigned width, uint32_t value) {
    // Recorded before anything can turn the write away, so the record also holds writes to an
    // unpowered function and those the hook took.
    config_writes.push_back({offset, width, value});
    if (!powered) return;
    if (config_write && config_write(offset, width, value)) return;
    // Goes through the write one dword at a time. Four bytes at 0x0E touch two: the lowest two
    // bytes of the value go to 0x0E and 0x0F, the other two to 0x10 and 0x11, where they change a
    // BAR.
    for (unsigned i = 0; i < width;) {
        unsigned at = offset + i;
        if (at >= sizeof(config)) return;
        unsigned dword = at / 4 * 4;
        // The bytes of this write that fall in this dword.
        uint32_t merged = ReadConfig(dword, 4);
        // Marks the bytes this write really covers. The rest of `merged` may come from the
        // config_read hook, and storing it would overwrite the stored bytes with the hook's
        // answer.
        uint32_t touched = 0;
        while (i < width && (offset + i) / 4 * 4 == dword) {
            unsigned shift = 8 * ((offset + i) % 4);
            merged = (merged & ~(0xFFu << shift)) | (((value >> (8 * i)) & 0xFFu) << shift);
            touched |= 0xFFu << shift;
            ++i;
        }
        // BAR registers are not stored as written: the write changes the address in `bars`, and
        // the register is made from that again.
        if (dword >= 0x10 && dword < 0x10 + 4u * static_cast<unsigned>(BarCount())) {
            int index = static_cast<int>((dword - 0x10) / 4);
            PciBar& bar = bars[index];
            if (bar.kind == BarKind::Io) {
                bar.address = (bar.address & ~uint64_t(0xFFFFFFFFu)) | (merged & ~uint32_t(bar.size - 1) & 0xFFFFFFFCu);
            } else if (bar.kind == BarKind::Memory32 || bar.kind == BarKind::Memory64) {
                // The address bits below the size stay 0, which is what sizing relies on. On a 64
                // KB BAR, writing 0xFFFFFFFF reads back 0xFFFF0000 plus the flag bits, and the
                // lowest address bit set gives the size. From 4 GB up, no bit of the low half is
                // writable.
                uint32_t mask = bar.size >= 0x100000000ull ? 0 : ~uint32_t(bar.size - 1);
                bar.address = (bar.address & ~uint64_t(0xFFFFFFFFu)) | (merged & mask & 0xFFFFFFF0u);
            } else if (index > 0 && bars[index - 1].kind == BarKind::Memory64) {
                PciBar& low = bars[index - 1];
                // A BAR above 4 GB has fixed bits in the upper half too: with 8 GB, writing all
                // ones here reads back 0xFFFFFFFE.
                uint64_t mask = ~(low.size - 1);
                low.address = ((uint64_t(merged) << 32) | (low.address & 0xFFFFFFFFu)) & mask;
            }
            // Puts the type bits back into the register, whatever was written to them. Until the
            // old address is restored after sizing, the window really sits at the sizing address.
            SyncBarsToConfig();
            NoteMemoryDecodersChanged();
            continue;
        }
        for (unsigned b = 0; b < 4; ++b) {
            // Decided byte by byte, so a dword write at 0x04 changes the command register and
            // leaves the status bytes at 0x06 and 0x07 alone.
            if ((touched >> (8 * b) & 0xFFu) != 0 && Writable(dword + b)) config[dword + b] = static_cast<uint8_t>(merged >> (8 * b));
        }
    }
}

void PciFunction::PowerOnReset() {
    // Writable registers come back as 0, BARs unassigned; what the hardware
    // owns (IDs, class, header type, capability structure) stays.
    for (unsigned at = 0; at < sizeof(config); ++at) {
        // The BAR registers are passed over here because SyncBarsToConfig rewrites them from
        // `bars` below.
        if ((at < 0x10 || at >= 0x10 + 4u * static_cast<unsigned>(BarCount())) && Writable(at)) config[at] = 0;
    }
    for (PciBar& bar : bars) {
        // The kind and the size belong to the hardware and survive, so the BARs can be sized and
        // assigned afresh.
        if (bar.kind != BarKind::None) bar.address = 0;
    }
    SyncBarsToConfig();
    NoteMemoryDecodersChanged();
}

// Shares the list that protects the capability headers. PowerOnReset also keeps the bytes marked
// here at their value.
void PciFunction::MarkReadOnly(unsigned offset, unsigned length) {
    for (unsigned i = 0; i < length; ++i) capability_headers_.push_back(offset + i);
}

uint8_t PciFunction::FindCapability(uint8_t id) const {
    if ((config[0x06] & kStatusCapabilityList) == 0) return 0;
    uint8_t at = config[0x34];
    // Between 0x40 and 0x100 there is room for 48 dword-aligned headers, so 48 steps cover any
    // proper list and also end the walk on a looped one. The 0 that closes a list fails the lower
    // bound, and the upper bound keeps the next byte inside the first 256.
    for (unsigned step = 0; step < 48 && at >= 0x40 && at < 0xFF; ++step) {
        if (config[at] == id) return at;
        at = config[at + 1];
    }
    return 0;
}

bool PciFunction::SetMaxPayload(unsigned size_code) {
    uint8_t express_capability = FindCapability(0x10);
    // The field has three bits, hence the limit of 7. False means no Express capability was found
    // or the code is out of range, and nothing is written.
    if (express_capability == 0 || size_code > 7) return false;
    unsigned at = express_capability + 8u;  // Device Control
    // Bits 5 to 7 hold the size as 128 bytes shifted left by the code: code 2 stands for 512 bytes
    // and sets 0x40. The other bits of the byte are kept.
    config[at] = static_cast<uint8_t>((config[at] & ~0xE0u) | size_code << 5);
    return true;
}

uint64_t PciFunction::ReadBar(int index, uint64_t offset, unsigned width) {
    PciBar& bar = bars[index];
    // A read hook answers for the whole BAR; the storage is then not consulted.
    if (bar.read) return bar.read(offset, width);
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        uint64_t at = offset + i;
        // Storage is allocated at the first write, so a byte not yet there reads as 0. Beyond what
        // storage can ever hold, bytes read as 0xFF.
        uint8_t byte = at < bar.storage.size() ? bar.storage[at] : (at < kMaximumBarStorage ? 0 : 0xFF);
        value |= uint64_t(byte) << (8 * i);
    }
    return value;
}

void PciFunction::WriteBar(int index, uint64_t offset, unsigned width, uint64_t value) {
    // The store comes first, so when the process stops below, the write has already taken effect.
    StoreBar(index, offset, width, value);
    // The points are met in their order: each counts its writes from the
    // stop at the one before.
    for (StopAfterWrite& stop : stops_after_write) {
        if (stop.count == 0) continue;
        // The count drops when BAR, offset and value all match, since the decrement comes last in
        // the condition. With one point waiting for two such writes and an equal one for one, the
        // second write stops the process and the third, after it is continued, stops it again.
        if (stop.bar == index && stop.offset == offset && stop.value == value && --stop.count == 0) {
            ::kill(::getpid(), SIGSTOP);
        }
        // Leaves after the first point still waiting, so later points do not count writes made
        // before their turn.
        break;
    }
}

void PciFunction::StoreBar(int index, uint64_t offset, unsigned width, uint64_t value) {
    PciBar& bar = bars[index];
    if (bar.write) {
        bar.write(offset, width, value);
        return;
    }
    for (unsigned i = 0; i < width; ++i) {
        uint64_t at = offset + i;
        // A byte past the window or past the storage limit is dropped; the other bytes of the same
        // write are still stored.
        if (at >= bar.size || at >= kMaximumBarStorage) continue;
        // Grows in one step to the whole BAR or the storage limit, so a BAR that is not written
        // costs no memory.
        if (bar.storage.size() <= at) bar.storage.resize(bar.size < kMaximumBarStorage ? bar.size : kMaximumBarStorage, 0);
        bar.storage[at] = static_cast<uint8_t>(value >> (8 * i));
    }
}

int PciFunction::MemoryBarAt(uint64_t physical, uint64_t* offset) const {
    for (int i = 0; i < 6; ++i) {
        const PciBar& bar = bars[i];
        if (bar.kind != BarKind::Memory32 && bar.kind != BarKind::Memory64) continue;
        // Subtracts instead of adding base and size, because a window that ends at the top of the
        // 64-bit space would make the sum wrap to 0. The command register is not consulted here.
        if (physical >= bar.address && physical - bar.address < bar.size) {
            *offset = physical - bar.address;
            return i;
        }
    }
    return -1;
}

const PciFunction::DecodedRange* PciFunction::DecodedRangeAt(uint64_t physical, uint64_t* offset) const {
    // The first range that holds the address wins. The pointer returned refers into the vector and
    // holds until that is changed.
    for (const DecodedRange& range : decoded_ranges) {
        if (physical >= range.base && physical - range.base < range.length) {
            *offset = physical - range.base;
            return &range;
        }
    }
    return nullptr;
}

int PciFunction::IoBarAt(uint16_t port, uint64_t* offset) const {
    for (int i = 0; i < 6; ++i) {
        const PciBar& bar = bars[i];
        if (bar.kind == BarKind::Io && port >= bar.address && port - bar.address < bar.size) {
            *offset = port - bar.address;
            return i;
        }
    }
    return -1;
}

int PciFunction::ServeNvm(NvmRequest& request) {
    // A service that is set replaces the stored images altogether; its result is handed back as it
    // is.
    if (nvm_service) return nvm_service(request);
    return ServeNvmImages(request);
}

int PciFunction::ServeNvmImages(NvmRequest& request) {
    // The stand-in base driver checks that the request names its device.
    if ((request.magic >> 16) != DeviceId()) return -EINVAL;
    // The low byte of the magic picks the module and the high 16 bits repeat the device id: for
    // device 0x1234, module 14 is asked for with 0x1234000E.
    uint8_t module = static_cast<uint8_t>(request.magic);
    if (module == kFeaturesModule && !features.empty()) {
        if (request.command != ETHTOOL_GEEPROM) return -EINVAL;
        // The features block is handed over whole from its start, whatever offset was asked for,
        // so the buffer must hold all of it.
        if (request.length < features.size()) return -ENOMEM;
        std::memcpy(request.data, features.data(), features.size());
        return 0;
    }
    std::vector<uint8_t>& image = nvm[module];
    // An image comes into being when first asked for, even by a read, and is filled with 0xFF like
    // erased flash.
    if (image.empty()) image.assign(kDefaultNvmSize, 0xFF);
    // The length is compared with what is left after the offset, not added to it, so large values
    // cannot wrap. In a 4096-byte image, offset 4000 leaves 96 bytes: a length of 96 passes and 97
    // is refused.
    if (request.length == 0 || request.offset > image.size() || request.length > image.size() - request.offset) {
        return -EINVAL;
    }
    if (request.command == ETHTOOL_GEEPROM) {
        std::memcpy(request.data, image.data() + request.offset, request.length);
    } else if (request.command == ETHTOOL_SEEPROM) {
        std::memcpy(image.data() + request.offset, request.data, request.length);
    } else {
        return -EOPNOTSUPP;
    }
    return 0;
}

// ---------------------------------------------------------------- bus

PciBus::PciBus(Machine& machine) : machine_(machine) {}
// The functions go away with the bus, so windows remembered by a reader are out of date.
PciBus::~PciBus() { NoteMemoryDecodersChanged(); }

std::string PciBus::DevicePath(const PciAddress& address) {
    char root[32];
    std::snprintf(root, sizeof(root), "pci%04x:%02x", address.segment, address.bus);
    // Each function sits directly under a root named after its own bus, as in
    // /sys/devices/pci0000:01/0000:01:00.0. The relative links made by Refresh count on this
    // depth.
    return std::string("/sys/devices/") + root + "/" + address.Text();
}

PciFunction& PciBus::Add(const PciAddress& address) {
    // Adding twice gives the function already there, unchanged. LoadPciLine therefore looks for a
    // duplicate itself.
    if (PciFunction* existing = Find(address)) return *existing;
    functions.push_back(std::make_unique<PciFunction>(address));
    NoteMemoryDecodersChanged();
    PciFunction& function = *functions.back();
    // The pointer stays good while `functions` grows, because the vector holds unique_ptrs and
    // moves those, not the functions. The map entry has to be in place before NoteBus looks at the
    // map.
    by_key_[address.Key()] = &function;
    NoteBus(address.Key() >> 8);
    Refresh(function);
    return function;
}

void PciBus::Remove(const PciAddress& address) {
    PciFunction* function = Find(address);
    if (function == nullptr) return;
    // Unbinding first lets Refresh take the links out of the driver's directory and
    // /sys/class/net. The tree it builds again is removed right after.
    if (!function->driver.empty()) Unbind(*function);
    machine_.vfs.RemoveTree(DevicePath(address));
    machine_.vfs.Remove("/sys/bus/pci/devices/" + address.Text());
    by_key_.erase(address.Key());
    // Runs after the erase, so the bus is marked empty if this was its last function.
    NoteBus(address.Key() >> 8);
    for (auto it = functions.begin(); it != functions.end(); ++it) {
        if (it->get() == function) {
            // Destroys the function; a reference a caller still holds to it is dangling from here
            // on.
            functions.erase(it);
            NoteMemoryDecodersChanged();
            break;
        }
    }
}

void PciBus::NoteBus(uint32_t bus_key) {
    if (bus_key >= occupied_buses_.size()) return;
    // Keys of one bus lie side by side in the map, with the device and function in the low 8 bits.
    // The first key at or after the start of the bus belongs to it exactly when the upper bits
    // agree.
    auto first = by_key_.lower_bound(bus_key << 8);
    occupied_buses_[bus_key] = first != by_key_.end() && (first->first >> 8) == bus_key;
}

PciFunction* PciBus::Find(const PciAddress& address) {
    uint32_t key = address.Key();
    // A quick no for empty buses, which saves a map lookup for most of a bus scan. Buses beyond
    // the table carry no mark and go to the map.
    if ((key >> 8) < occupied_buses_.size() && !occupied_buses_[key >> 8]) return nullptr;
    auto it = by_key_.find(key);
    return it == by_key_.end() ? nullptr : it->second;
}

PciFunction* PciBus::FindOccupied(uint16_t segment, uint8_t bus, uint8_t device, uint8_t function) {
    PciAddress address;
    address.segment = segment;
    address.bus = bus;
    address.device = device;
    address.function = function;
    return Find(address);
}

PciFunction* PciBus::FindByInterface(const std::string& interface) {
    if (interface.empty()) return nullptr;
    for (auto& function : functions) {
        // An interface exists while a driver holds its function, so the name of an unbound
        // function is not found.
        if (function->interface == interface && !function->driver.empty()) return function.get();
    }
    return nullptr;
}

// Makes the driver and its sysfs directories on first mention, so a caller need not check that the
// name exists.
PciDriver& PciBus::Driver(const std::string& name) {
    auto it = drivers.find(name);
    if (it == drivers.end()) {
        PciDriver driver;
        driver.name = name;
        it = drivers.emplace(name, driver).first;
        MakeDriverTree(it->second);
    }
    return it->second;
}

// The version file is written as plain text when the tree is made; after a change of version this
// writes it anew. An unknown name is ignored and not created.
void PciBus::RefreshDriver(const std::string& name) {
    auto it = drivers.find(name);
    if (it != drivers.end()) MakeDriverTree(it->second);
}

void PciBus::MakeDriverTree(const PciDriver& driver) {
    Vfs& vfs = machine_.vfs;
    std::string directory = "/sys/bus/pci/drivers/" + driver.name;
    vfs.MakeDirectory(directory);
    vfs.MakeSpecial(directory + "/bind", std::make_shared<BindFile>(*this, driver.name, true), false);
    vfs.Find(directory + "/bind")->mode = 0200;
    vfs.MakeSpecial(directory + "/unbind", std::make_shared<BindFile>(*this, driver.name, false), false);
    vfs.Find(directory + "/unbind")->mode = 0200;
    vfs.WriteFile(directory + "/new_id", "", 0200);
    // Link targets are relative to the directory that holds the link: four levels up from
    // /sys/bus/pci/drivers/NAME is /sys. The link from the module back to the driver needs three.
    vfs.MakeLink(directory + "/module", "../../../../module/" + driver.name);
    vfs.MakeLink("/sys/module/" + driver.name + "/drivers/pci:" + driver.name, "../../../bus/pci/drivers/" + driver.name);
    vfs.WriteFile("/sys/module/" + driver.name + "/version", driver.version + "\n", 0444);
}

int PciBus::Bind(PciFunction& function, const std::string& driver) {
    if (!function.driver.empty()) return -EBUSY;
    PciDriver& entry = Driver(driver);
    // Checked before the delay is looked at, so a driver set to fail refuses at once.
    if (entry.bind_fails) return -ENODEV;
    if (entry.bind_delay_ns == 0) {
        BindNow(function, driver);
        return 0;
    }
    PciAddress address = function.address;
    // Captures the address, not the function, which may be removed before the delay is over. If it
    // is gone or another driver has taken it by then, the bind is dropped quietly.
    machine_.Schedule(entry.bind_delay_ns, [this, address, driver] {
        PciFunction* later = Find(address);
        if (later != nullptr && later->driver.empty()) BindNow(*later, driver);
    });
    return 0;
}

void PciBus::BindNow(PciFunction& function, const std::string& driver) {
    function.driver = driver;
    function.interface_up = true;
    // Takes one enable on behalf of the driver, which Unbind gives back. An enable already made
    // through sysfs is kept, and the command register is then left alone.
    if (function.enable_count++ == 0) {
        uint16_t command = static_cast<uint16_t>(function.ReadConfig(0x04, 2));
        function.WriteConfig(0x04, 2, command | kCommandMemory | kCommandIo);
    }
    Refresh(function);
}

int PciBus::Unbind(PciFunction& function) {
    if (function.driver.empty()) return -ENODEV;
    function.driver.clear();
    // The test keeps the count from going below 0 when the enable file has already dropped the
    // driver's share.
    if (function.enable_count > 0) --function.enable_count;  // the driver's remove disables the device
    Refresh(function);
    return 0;
}

void PciBus::Refresh(PciFunction& function) {
    Vfs& vfs = machine_.vfs;
    const PciAddress& address = function.address;
    std::string name = address.Text();
    std::string path = DevicePath(address);

    // Builds the directory afresh, so nothing of an earlier state stays behind. The attribute
    // files are snapshots and show what held at this call; the config and enable files look at the
    // function on each access.
    vfs.RemoveTree(path);
    vfs.MakeDirectory(path);
    vfs.WriteFile(path + "/vendor", Hex(function.VendorId(), 4), 0444);
    vfs.WriteFile(path + "/device", Hex(function.DeviceId(), 4), 0444);
    vfs.WriteFile(path + "/subsystem_vendor", Hex(function.ReadConfig(0x2C, 2), 4), 0444);
    vfs.WriteFile(path + "/subsystem_device", Hex(function.ReadConfig(0x2E, 2), 4), 0444);
    // The dword at 0x08 has the revision in its lowest byte, and the shift leaves the 24-bit
    // class.
    vfs.WriteFile(path + "/class", Hex(function.ReadConfig(0x08, 4) >> 8, 6), 0444);
    vfs.WriteFile(path + "/revision", Hex(function.ReadConfig(0x08, 1), 2), 0444);
    vfs.WriteFile(path + "/irq", std::to_string(function.ReadConfig(0x3C, 1)) + "\n", 0444);
    std::string resource;
    // Seven lines: the six BARs and one more that stays zero, where Linux lists the expansion ROM.
    // The upper half of a 64-bit BAR is of kind None and gives a zero line as well.
    for (int i = 0; i < 7; ++i) {
        char line[80];
        unsigned long long start = 0, end = 0, flags = 0;
        if (i < 6 && function.bars[i].kind != BarKind::None) {
            start = function.bars[i].address;
            // The end is the last address inside the window: 0xF0000000 with size 0x1000 ends at
            // 0xF0000FFF.
            end = start + function.bars[i].size - 1;
            flags = function.bars[i].kind == BarKind::Io ? 0x40101 : 0x40200;
        }
        std::snprintf(line, sizeof(line), "0x%016llx 0x%016llx 0x%016llx\n", start, end, flags);
        resource += line;
    }
    vfs.WriteFile(path + "/resource", resource, 0444);
    vfs.MakeSpecial(path + "/config", std::make_shared<ConfigFile>(*this, address), false);
    vfs.Find(path + "/config")->mode = 0644;
    vfs.MakeSpecial(path + "/enable", std::make_shared<EnableFile>(*this, address), false);
    vfs.Find(path + "/enable")->mode = 0644;
    // substr(4) cuts off "/sys", and three levels up from /sys/bus/pci/devices lead back to it.
    vfs.MakeLink("/sys/bus/pci/devices/" + name, "../../.." + path.substr(4));

    // The former driver's name is already gone from the function at this point, so the link is
    // taken out of every driver's directory.
    for (const auto& entry : drivers) vfs.Remove("/sys/bus/pci/drivers/" + entry.first + "/" + name);
    for (const std::string& interface : vfs.List("/sys/class/net")) {
        if (vfs.Find("/sys/class/net/" + interface)->type == NodeType::Link &&
            vfs.Find("/sys/class/net/" + interface)->content.find("/" + name + "/net/") != std::string::npos) {
            vfs.Remove("/sys/class/net/" + interface);
        }
    }
    if (!function.driver.empty()) {
        // Called for its side effect: it makes the driver's directory if it is not there yet,
        // before a link is put into it.
        Driver(function.driver);
        vfs.MakeLink(path + "/driver", "../../../bus/pci/drivers/" + function.driver);
        vfs.MakeLink("/sys/bus/pci/drivers/" + function.driver + "/" + name, "../../../.." + path.substr(4));
        if (!function.interface.empty()) {
            vfs.MakeDirectory(path + "/net/" + function.interface);
            vfs.MakeLink("/sys/class/net/" + function.interface, "../.." + path.substr(4) + "/net/" + function.interface);
        }
    }
    if (function.slot >= 0) {
        char text[32];
        // A slot holds a whole device, so its address has no function number. A negative slot
        // means the function has none.
        std::snprintf(text, sizeof(text), "%04x:%02x:%02x\n", address.segment, address.bus, address.device);
        vfs.WriteFile("/sys/bus/pci/slots/" + std::to_string(function.slot) + "/address", text, 0444);
    }
}

// ---------------------------------------------------------------- network requests

int PciBus::SocketIoctl(unsigned long request, void* argument) {
    auto* interface_request = static_cast<struct ifreq*>(argument);
    if (interface_request == nullptr) return -EFAULT;
    // One byte longer than the field, because an interface name may fill all of ifr_name without a
    // closing zero.
    char name_buffer[IFNAMSIZ + 1] = {};
    std::memcpy(name_buffer, interface_request->ifr_name, IFNAMSIZ);
    std::string name(name_buffer);
    bool loopback = name == "lo";
    PciFunction* function = loopback ? nullptr : FindByInterface(name);
    // The loopback interface has no function behind it. `function` is null in that case, so each
    // branch below tests `loopback` before using it.
    if (!loopback && function == nullptr) return -ENODEV;

    switch (request) {
    case SIOCGIFFLAGS:
        interface_request->ifr_flags = static_cast<short>(
            loopback ? (IFF_UP | IFF_LOOPBACK | IFF_RUNNING)
                     : (function->interface_up ? IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST
                                               : IFF_BROADCAST | IFF_MULTICAST));
        return 0;
    case SIOCSIFFLAGS:
        // The loopback interface accepts the request and stays up. For the others, IFF_UP is the
        // one flag that is taken over.
        if (!loopback) function->interface_up = (interface_request->ifr_flags & IFF_UP) != 0;
        return 0;
    case SIOCETHTOOL: {
        if (loopback) return -EOPNOTSUPP;
        void* data = interface_request->ifr_data;
        if (data == nullptr) return -EFAULT;
        uint32_t command = 0;
        // The command number is the first word of an ethtool structure, and it has to be known
        // before the right structure can be chosen.
        std::memcpy(&command, data, sizeof(command));
        if (command == ETHTOOL_GDRVINFO) {
            auto* info = static_cast<struct ethtool_drvinfo*>(data);
            const PciDriver& driver = Driver(function->driver);
            // Clears everything behind the command word, so fields not filled in below read as
            // zeros. The snprintf calls cut long texts to their field and keep the closing zero.
            std::memset(reinterpret_cast<uint8_t*>(info) + sizeof(info->cmd), 0, sizeof(*info) - sizeof(info->cmd));
            std::snprintf(info->driver, sizeof(info->driver), "%s", driver.name.c_str());
            std::snprintf(info->version, sizeof(info->version), "%s", driver.version.c_str());
            std::snprintf(info->fw_version, sizeof(info->fw_version), "%s", driver.firmware.c_str());
            std::snprintf(info->bus_info, sizeof(info->bus_info), "%s", function->address.Text().c_str());
            return 0;
        }
        if (command == ETHTOOL_GEEPROM || command == ETHTOOL_SEEPROM) {
            auto* eeprom = static_cast<struct ethtool_eeprom*>(data);
            NvmRequest nvm;
            nvm.command = eeprom->cmd;
            nvm.magic = eeprom->magic;
            nvm.offset = eeprom->offset;
            nvm.length = eeprom->len;
            // The data follow the header directly in the caller's buffer, so a read lands there
            // without another copy. The caller has to provide `len` bytes behind the structure.
            nvm.data = reinterpret_cast<uint8_t*>(eeprom + 1);
            return function->ServeNvm(nvm);
        }
        return -EOPNOTSUPP;
    }
    default: return -EINVAL;
    }
}

// The first function with an I/O BAR over the port answers. False means nobody claims it, and
// `*value` is then left as it was.
bool PciBus::PortRead(uint16_t port, unsigned width, uint32_t* value) {
    for (auto& function : functions) {
        uint64_t offset = 0;
        int bar = function->IoBarAt(port, &offset);
        if (bar >= 0) {
            *value = static_cast<uint32_t>(function->ReadBar(bar, offset, width));
            return true;
        }
    }
    return false;
}

bool PciBus::PortWrite(uint16_t port, unsigned width, uint32_t value) {
    for (auto& function : functions) {
        uint64_t offset = 0;
        int bar = function->IoBarAt(port, &offset);
        if (bar >= 0) {
            // Goes through WriteBar like a memory access, so port writes count towards the stop
            // points too.
            function->WriteBar(bar, offset, width, value);
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- description lines

// A number with an optional K, M or G; false for one beyond 64 bits (then
// *too_large is set, when asked for).
bool ParseNumber(const std::string& text, uint64_t* value, bool* too_large) {
    // strtoull would take a sign or leading blank, and would turn "-1" into the largest 64-bit
    // number.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 lets the prefix decide: "0x10" is 16, "16" is 16 and "010" is octal 8.
    unsigned long long number = std::strtoull(text.c_str(), &end, 0);
    if (end == text.c_str()) return false;
    bool overflow = errno == ERANGE;
    uint64_t scale = 1;
    if (*end == 'K' || *end == 'k') scale = 1024, ++end;
    else if (*end == 'M' || *end == 'm') scale = 1024 * 1024, ++end;
    else if (*end == 'G' || *end == 'g') scale = 1024ull * 1024 * 1024, ++end;
    // Junk after the number is refused before the overflow test, so `too_large` is set just for
    // text that is otherwise a proper number.
    if (*end != '\0') return false;
    // Dividing the limit avoids the overflow it tests for. With G, 17179869183 still passes, while
    // 17179869184 would be exactly 2^64.
    if (overflow || number > UINT64_MAX / scale) {
        if (too_large != nullptr) *too_large = true;
        return false;
    }
    *value = number * scale;
    return true;
}

namespace {

const char* BarKindName(BarKind kind) {
    switch (kind) {
    case BarKind::Memory32: return "32-bit memory";
    case BarKind::Memory64: return "64-bit memory";
    case BarKind::Io: return "I/O";
    case BarKind::None: break;
    }
    return "empty";
}

// What a BAR of each kind can hold: a 32-bit memory BAR at most 2 GB below
// 4 GB, a 64-bit one at most 2^63 bytes, an I/O BAR at most 256 ports below
// 64K. The size is rounded up to a power of two and the address aligned to
// it, as the hardware decodes them.
bool BarFits(BarKind kind, uint64_t address, uint64_t size, std::string* why) {
    const uint64_t largest = kind == BarKind::Memory32 ? uint64_t{1} << 31
                             : kind == BarKind::Io     ? 256
                                                       : uint64_t{1} << 63;
    // 0 stands for the whole 64-bit space, whose end does not fit in 64 bits and is tested in
    // another way below.
    const uint64_t space_end = kind == BarKind::Memory32 ? uint64_t{1} << 32 : kind == BarKind::Io ? 0x10000 : 0;
    // Comes before the rounding, which stops doubling at 2^63 and would give a result smaller than
    // such a size.
    if (size > largest) {
        *why = "size beyond what " + std::string(kind == BarKind::Io ? "an " : "a ") + BarKindName(kind) +
               " BAR holds";
        return false;
    }
    const uint64_t rounded = RoundUpPowerOfTwo(size, kind == BarKind::Io ? 4 : 16);
    const uint64_t base = address & ~(rounded - 1);
    // Compares with the room left above the base, so no sum can wrap. An I/O BAR of 256 ports at
    // 0xFF80 is aligned down to 0xFF00 and just fits below 0x10000.
    const bool past_end = space_end != 0 ? base >= space_end || rounded > space_end - base : base > UINT64_MAX - (rounded - 1);
    if (past_end) {
        *why = "window beyond the " + std::string(BarKindName(kind)) + " space";
        return false;
    }
    return true;
}

// Ports and memory are separate spaces, so equal numbers there do not clash. Memory BARs of 32 and
// 64 bits share one space.
bool SameSpace(BarKind a, BarKind b) { return (a == BarKind::Io) == (b == BarKind::Io); }

// The first BAR of any function (this one included) whose window shares an
// address with BAR `index` of `function`.
bool FindOverlap(const PciBus& bus, const PciFunction& function, int index, std::string* what) {
    const PciBar& bar = function.bars[index];
    for (const auto& other : bus.functions) {
        for (int i = 0; i < 6; ++i) {
            const PciBar& candidate = other->bars[i];
            if ((other.get() == &function && i == index) || candidate.kind == BarKind::None ||
                !SameSpace(bar.kind, candidate.kind)) {
                continue;
            }
            // Two windows overlap when each starts no later than the other ends. Last addresses
            // are used, so 0x1000 with size 0x1000 ends at 0x1FFF and does not touch a neighbour
            // at 0x2000, and a window at the top of the space does not wrap.
            if (bar.address <= candidate.address + (candidate.size - 1) &&
                candidate.address <= bar.address + (bar.size - 1)) {
                *what = "bar" + std::to_string(index) + " overlaps bar" + std::to_string(i) +
                        (other.get() == &function ? std::string(" of the same function")
                                                  : " of " + other->address.Text());
                return true;
            }
        }
    }
    return false;
}

bool ParseHex(const std::string& text, uint64_t limit, uint64_t* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    unsigned long long number = std::strtoull(text.c_str(), &end, 16);
    // The limit itself is allowed. Characters left over refuse the text, and a number too big for
    // 64 bits comes back as the largest value, which is above the limits used here.
    if (*end != '\0' || number > limit) return false;
    *value = number;
    return true;
}

bool ParsePair(const std::string& text, uint16_t* first, uint16_t* second) {
    size_t colon = text.find(':');
    uint64_t a = 0, b = 0;
    // Both halves must be good before either output is written, so a refused pair changes nothing.
    if (colon == std::string::npos || !ParseHex(text.substr(0, colon), 0xFFFF, &a) ||
        !ParseHex(text.substr(colon + 1), 0xFFFF, &b)) {
        return false;
    }
    *first = static_cast<uint16_t>(a);
    *second = static_cast<uint16_t>(b);
    return true;
}

// An empty part in the middle is kept, but one after a final separator is not: "a,,b" gives three
// parts and "a,b," gives two. Empty text gives none.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator)) parts.push_back(part);
    return parts;
}

// Decides how far the next capability is placed from this one. An id the table does not know gets
// 8 bytes.
uint8_t CapabilityLength(uint8_t id) {
    switch (id) {
    case kCapPowerManagement: return 8;
    case kCapMsi: return 24;
    case kCapExpress: return 0x3C;
    case kCapMsiX: return 12;
    default: return 8;
    }
}

// The same for extended capabilities, where an unknown id gets 16 bytes.
uint16_t ExtendedCapabilityLength(uint16_t id) {
    switch (id) {
    case kExtCapErrorReporting: return 0x48;
    case kExtCapSerialNumber: return 12;
    case kExtCapSriov: return 0x40;
    default: return 16;
    }
}

}  // namespace

void PciBus::UpdateMultiFunctionBits() {
    for (auto& function : functions) {
        // The mark is read from function 0 of a device, where a scan looks before it tries
        // functions 1 to 7. A header value given in the description is left as written.
        if (function->address.function != 0 || fixed_headers.count(function->address.Key()) != 0) continue;
        bool others = false;
        for (auto& other : functions) {
            const PciAddress& a = other->address;
            if (a.segment == function->address.segment && a.bus == function->address.bus &&
                a.device == function->address.device && a.function != 0) {
                others = true;
            }
        }
        uint8_t header = static_cast<uint8_t>(function->ReadConfig(0x0E, 1));
        // Sets bit 7 or clears it, and keeps the layout type in the lower bits.
        function->SetHeaderType(others ? header | 0x80 : header & 0x7F);
    }
}

namespace {

// What a pci line gathers while its keys are read in the order written: the
// function's own registers are set at once; the model, the driver and the
// interrupt capabilities act once every key is in.
struct PciLine {
    PciLine(PciBus& on, PciFunction& made) : bus(on), function(made) {}
    PciBus& bus;
    PciFunction& function;
    std::string driver;
    const DeviceModelRow* model = nullptr;
    // -1 means that the key was not given, since 0 is a valid code for 128 bytes.
    int max_payload = -1;
    ModelSettings model_settings;  // the keys the bus does not know
    MsiSettings msi;
    MsixSettings msix;
    // Filled by ReadBarAt when there is more to tell than that the value is malformed; it stays
    // empty for plain syntax errors.
    std::string refusal;
};

bool ReadIds(PciLine& line, const std::string& value) {
    PciFunction& function = line.function;
    uint16_t vendor = 0, device = 0;
    if (!ParsePair(value, &vendor, &device)) return false;
    // SetIds writes both id pairs and the revision, so what this key does not give is read back
    // and passed in again. That lets `id`, `subsystem` and `rev` come in any order.
    function.SetIds(vendor, device, static_cast<uint16_t>(function.ReadConfig(0x2C, 2)),
                    static_cast<uint16_t>(function.ReadConfig(0x2E, 2)),
                    static_cast<uint8_t>(function.ReadConfig(0x08, 1)));
    return true;
}

bool ReadSubsystem(PciLine& line, const std::string& value) {
    PciFunction& function = line.function;
    uint16_t vendor = 0, device = 0;
    if (!ParsePair(value, &vendor, &device)) return false;
    function.SetIds(function.VendorId(), function.DeviceId(), vendor, device,
                    static_cast<uint8_t>(function.ReadConfig(0x08, 1)));
    return true;
}

bool ReadBarAt(PciLine& line, const std::string& value, int index) {
    const std::string key = "bar" + std::to_string(index);
    PciFunction& function = line.function;
    std::vector<std::string> parts = Split(value, ':');
    uint64_t bar_address = 0, size = 0;
    bool too_large = false;
    // The value is KIND:ADDRESS:SIZE, as in mem64:0x3800000000:8M. A missing part or one too many
    // is refused.
    if (parts.size() != 3 || !ParseNumber(parts[1], &bar_address, &too_large) ||
        !ParseNumber(parts[2], &size, &too_large)) {
        if (too_large) {
            line.refusal = key + " " + QuotedValue(value) + ": a number beyond 64 bits, more than any BAR holds";
        }
        return false;
    }
    BarKind kind;
    if (parts[0] == "mem" || parts[0] == "mem32") kind = BarKind::Memory32;
    else if (parts[0] == "mem64") kind = BarKind::Memory64;
    else if (parts[0] == "io") kind = BarKind::Io;
    else return false;
    // BAR 5 has no register after it for the upper half. The test also keeps the look at `index +
    // 1` below inside the array.
    if (kind == BarKind::Memory64 && index == 5) return false;
    std::string why;
    if (!BarFits(kind, bar_address, size, &why)) {
        line.refusal = key + " " + QuotedValue(value) + ": " + why;
        return false;
    }
    // Looks both ways, so the clash is found whichever of the two keys comes first: this register
    // may be the upper half of the BAR before it, or the next one may already be in use.
    if ((index > 0 && function.bars[index - 1].kind == BarKind::Memory64) ||
        (kind == BarKind::Memory64 && function.bars[index + 1].kind != BarKind::None)) {
        line.refusal = key + " " + QuotedValue(value) + ": a 64-bit BAR takes two BAR registers";
        return false;
    }
    function.SetBar(index, kind, bar_address, size);
    return true;
}

// A table entry takes a function of line and value alone, so the index is fixed at compile time,
// one instance for each BAR key.
template <int index>
bool ReadBar(PciLine& line, const std::string& value) {
    return ReadBarAt(line, value, index);
}

// ID, ID@OFFSET (the capability where the part keeps it) or `loop`, by commas.
bool ReadCapabilities(PciLine& line, const std::string& value) {
    PciFunction& function = line.function;
    // Taken in the order written, which is also the order of the list. `loop` ties the end to the
    // start as they are at that moment, so it belongs last.
    for (const std::string& id : Split(value, ',')) {
        uint64_t number = 0;
        if (id == "loop") {
            function.LoopCapabilities();
        } else if (const size_t at = id.find('@'); at != std::string::npos) {
            uint64_t offset = 0;
            if (!ParseNumber(id.substr(0, at), &number) || number == 0 || number > 0xFF ||
                !ParseNumber(id.substr(at + 1), &offset) || offset > 0xFF) {
                return false;
            }
            const uint8_t cap = static_cast<uint8_t>(number);
            if (function.AddCapabilityAt(cap, CapabilityLength(cap), static_cast<unsigned>(offset)) == 0) return false;
        } else {
            if (!ParseNumber(id, &number) || number == 0 || number > 0xFF) return false;
            const uint8_t cap = static_cast<uint8_t>(number);
            // A result of 0 means there was no room left, and the key is refused.
            if (function.AddCapability(cap, CapabilityLength(cap)) == 0) return false;
        }
    }
    return true;
}

bool ReadExtendedCapabilities(PciLine& line, const std::string& value) {
    for (const std::string& id : Split(value, ',')) {
        uint64_t number = 0;
        if (!ParseNumber(id, &number) || number == 0 || number > 0xFFFF) return false;
        const uint16_t cap = static_cast<uint16_t>(number);
        if (line.function.AddExtendedCapability(cap, ExtendedCapabilityLength(cap)) == 0) return false;
    }
    return true;
}

// A name that is one file name in sysfs (not empty, no '/'), shorter than
// `limit`.
bool ReadName(const std::string& value, size_t limit, std::string* name) {
    // For an interface name the limit is IFNAMSIZ, which counts the closing zero; on Linux that
    // leaves 15 characters.
    if (value.empty() || value.size() >= limit || value.find('/') != std::string::npos) return false;
    *name = value;
    return true;
}

// A key that stands alone and sets `field` to `to`; a value after it
// (`owned=no`) is refused rather than read as the mark.
template <auto field, auto to>
bool Mark(PciLine& line, const std::string& value) {
    if (!value.empty()) return false;
    line.function.*field = to;
    return true;
}

// `stop-after-write=BAR:OFFSET:VALUE[@N],...`: BAR 0 to 5, OFFSET and VALUE
// in hexadecimal (a register's offset, a value a dword holds), N from 1 in
// decimal.
bool ReadStopsAfterWrite(PciLine& line, const std::string& value) {
    // Collected here and handed to the function at the end, so a refused value does not leave part
    // of its points behind.
    std::vector<PciFunction::StopAfterWrite> stops;
    std::istringstream points(value);
    std::string point;
    while (std::getline(points, point, ',')) {
        const size_t first = point.find(':');
        // Searching on from npos would start at the beginning again, so a missing first colon is
        // passed on as a missing second one.
        const size_t second = first == std::string::npos ? first : point.find(':', first + 1);
        if (second == std::string::npos) return false;
        const size_t at = point.find('@', second);
        uint64_t bar = 0, offset = 0, written = 0;
        uint32_t count = 1;
        // For "0:10:1@2" this gives BAR 0, offset 0x10, value 1 and a count of 2. Without an @ the
        // value reaches to the end of the point and the count stays 1.
        if (!ParseHex(point.substr(0, first), 5, &bar) ||
            !ParseHex(point.substr(first + 1, second - first - 1), 0xFFFFFFFF, &offset) ||
            !ParseHex(point.substr(second + 1, at == std::string::npos ? at : at - second - 1), 0xFFFFFFFF, &written) ||
            (at != std::string::npos && !ReadNumber(point.substr(at + 1), 1, 0xFFFFFFFF, &count))) {
            return false;
        }
        stops.push_back({static_cast<int>(bar), offset, written, count});
    }
    // getline yields no empty last item, so a comma at the end has to be looked for separately.
    if (stops.empty() || value.back() == ',') return false;
    line.function.stops_after_write = stops;
    return true;
}

constexpr SettingKey<PciLine> kPciKeys[] = {
    {"id", ReadIds},
    {"subsystem", ReadSubsystem},
    {"class",
     [](PciLine& line, const std::string& value) {
         uint64_t number = 0;
         if (!ParseHex(value, 0xFFFFFF, &number)) return false;
         line.function.SetClass(static_cast<uint32_t>(number));
         return true;
     }},
    {"rev",
     [](PciLine& line, const std::string& value) {
         uint64_t number = 0;
         if (!ParseHex(value, 0xFF, &number)) return false;
         // Stored directly because configuration writes cannot change the revision; ReadIds and
         // ReadSubsystem read it back from here.
         line.function.config[0x08] = static_cast<uint8_t>(number);
         return true;
     }},
    // A header type given is kept as given, multi-function bit and all.
    {"header",
     [](PciLine& line, const std::string& value) {
         if (!ReadNumber(value, 0, 0xFF, &line.function.config[0x0E])) return false;
         // Remembered by address, so UpdateMultiFunctionBits leaves this header alone when other
         // functions of the device are added later.
         line.bus.fixed_headers.insert(line.function.address.Key());
         return true;
     }},
    {"irq",
     [](PciLine& line, const std::string& value) { return ReadNumber(value, 0, 0xFF, &line.function.config[0x3C]); }},
    {"bar0", ReadBar<0>},
    {"bar1", ReadBar<1>},
    {"bar2", ReadBar<2>},
    {"bar3", ReadBar<3>},
    {"bar4", ReadBar<4>},
    {"bar5", ReadBar<5>},
    {"caps", ReadCapabilities},
    {"ext-caps", ReadExtendedCapabilities},
    {"msi", [](PciLine& line, const std::string& value) { return ParseMsiSettings(value, &line.msi); }},
    {"msix", [](PciLine& line, const std::string& value) { return ParseMsixSettings(value, &line.msix); }},
    {"express", Mark<&PciFunction::express, true>},
    {"driver",
     [](PciLine& line, const std::string& value) { return ReadName(value, std::string::npos, &line.driver); }},
    {"if", [](PciLine& line, const std::string& value) { return ReadName(value, IFNAMSIZ, &line.function.interface); }},
    {"slot", [](PciLine& line, const std::string& value) { return ReadNumber(value, 0, 0xFFFF, &line.function.slot); }},
    {"owned", Mark<&PciFunction::owned_bars, true>},
    {"in-use", Mark<&PciFunction::marked_in_use, true>},
    {"down", Mark<&PciFunction::interface_up, false>},
    {"enabled", Mark<&PciFunction::enable_count, 1>},
    {"max-payload", [](PciLine& line, const std::string& value) { return ReadNumber(value, 0, 5, &line.max_payload); }},
    {"stop-after-write", ReadStopsAfterWrite},
    {"model",
     [](PciLine& line, const std::string& value) {
         line.model = FindDeviceModel(value);
         return line.model != nullptr;
     }},
};
static_assert(KeysDiffer(kPciKeys));

// The keys the bus does not know are the model's to read.
bool KeepForTheModel(PciLine& line, const std::string& key, const std::string& value, bool*, std::string*) {
    // Accepted without judgement, since the `model` key may still follow. FinishPciLine refuses
    // them if no model was named.
    line.model_settings[key] = value;
    return true;
}

// After every key is in: the BARs' windows are checked against each other,
// the model is built (it may add capabilities), then the Max_Payload_Size
// and interrupt capabilities are set, and the driver binds.
bool FinishPciLine(PciLine& line, std::string* error) {
    PciBus& bus = line.bus;
    PciFunction& function = line.function;
    // Done once every BAR is in. It also compares with the functions described earlier, so the
    // later of two clashing lines is the one refused.
    for (int i = 0; i < 6; ++i) {
        if (function.bars[i].kind != BarKind::None && FindOverlap(bus, function, i, error)) return false;
    }
    if (line.model == nullptr && !line.model_settings.empty()) {
        *error = "unknown pci key " + QuotedValue(line.model_settings.begin()->first);
        return false;
    }
    if (line.model != nullptr && !line.model->attach(bus.machine(), function, line.model_settings, error)) return false;
    if (line.max_payload >= 0 && !function.SetMaxPayload(static_cast<unsigned>(line.max_payload))) {
        *error = "max-payload needs a PCI Express capability (caps=...0x10)";
        return false;
    }
    if (!ApplyMsiSettings(function, line.msi, error) || !ApplyMsixSettings(function, line.msix, error)) return false;
    // Binding brings the interface up, which would undo a `down` key, so the state from the line
    // is put back after it.
    const bool up = function.interface_up;
    // The result is not looked at: with a driver that is set to fail, the function stays unbound
    // and the line is still accepted.
    if (!line.driver.empty()) bus.Bind(function, line.driver);
    function.interface_up = up;
    bus.UpdateMultiFunctionBits();
    // The sysfs files made when the function was added show its starting values, so they are
    // written again now that the keys have changed it.
    bus.Refresh(function);
    return true;
}

}  // namespace

bool LoadPciLine(PciBus& bus, const std::string& text, std::string* error) {
    std::istringstream words(text);
    std::string first;
    words >> first;
    PciAddress address;
    if (!ParsePciAddress(first, &address)) {
        *error = "bad PCI address " + QuotedValue(first);
        return false;
    }
    // Add would return the existing function, the keys would then change it, and a refusal would
    // remove it from the bus.
    if (bus.Find(address) != nullptr) {
        *error = "PCI location " + address.Text() + " is described twice";
        return false;
    }
    PciLine line{bus, bus.Add(address)};
    const OtherKeys<PciLine> to_the_model = KeepForTheModel;
    std::set<std::string> given;
    std::string word;
    bool ok = true;
    while (ok && words >> word) {
        const size_t equals = word.find('=');
        // Without an equals sign the whole word is the key and the value is empty, which is the
        // form Mark asks for.
        const std::string key = word.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : word.substr(equals + 1);
        // A second value would silently win (or, for a model's keys, be
        // lost): which one the writer meant is not ours to guess.
        if (!given.insert(key).second) {
            *error = "key " + QuotedValue(key) + " is given twice";
            ok = false;
        } else {
            ok = ReadSetting<PciLine>(kPciKeys, "pci", line, key, value, error, to_the_model);
        }
    }
    // A refused line leaves nothing behind.
    if (!ok || !FinishPciLine(line, error)) {
        // Destroys the function that `line` refers to, so `line` must not be used after this.
        bus.Remove(address);
        return false;
    }
    return true;
}

std::string QuotedValue(const std::string& text) {
    std::string out = "'";
    for (size_t i = 0; i < text.size() && i < kQuotedValueLimit; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Control bytes and bytes above 0x7E are written out, so a message stays on one line of
        // plain text: a tab becomes \x09.
        if (c < 0x20 || c >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += "'";
    // The length told is that of the whole text, not of the part shown.
    if (text.size() > kQuotedValueLimit) out += " (cut; " + std::to_string(text.size()) + " characters)";
    return out;
}

bool ParseMacAddress(const std::string& text, uint8_t mac[6]) {
    std::string digits;
    for (char c : text) {
        // Separators are dropped wherever they stand, so 02:00:00:00:00:01 and 020000000001 mean
        // the same.
        if (c != ':' && c != '-') digits += c;
    }
    // The digits are checked first because std::stoul throws on text that is not a number. `mac`
    // is untouched when the text is refused.
    if (digits.size() != 12 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    for (size_t i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
    return true;
}

bool ParseWordSettings(const std::string& text, uint64_t limit, std::vector<std::pair<uint64_t, uint16_t>>* words) {
    std::istringstream items(text);
    std::string item;
    bool ok = true;
    while (ok && std::getline(items, item, ',')) {
        const size_t colon = item.find(':');
        uint64_t address = 0;
        uint64_t number = 0;
        // Each item is ADDRESS:WORD, with the address below `limit` and the word at most 0xFFFF.
        // Empty text has no items and is accepted.
        ok = colon != std::string::npos && ParseNumber(item.substr(0, colon), &address) &&
             ParseNumber(item.substr(colon + 1), &number) && address < limit && number <= 0xFFFF;
        // Added before the loop looks at `ok` again, so after a refusal the list also holds the
        // refused item. A caller uses `words` only when the result is true.
        words->emplace_back(address, static_cast<uint16_t>(number));
    }
    return ok;
}

namespace {

// A pci-driver line's keys read into the driver they name; `refusal` is the
// setting as written, which every refusal of the line quotes whole.
struct DriverLine {
    PciDriver& driver;
    std::string refusal;
};

// One reader for the text settings of a driver, with the member to fill chosen at compile time. An
// empty value is refused.
template <auto field>
bool ReadDriverText(DriverLine& line, const std::string& value) {
    if (value.empty()) return false;
    line.driver.*field = value;
    return true;
}

constexpr SettingKey<DriverLine> kDriverKeys[] = {
    {"version", ReadDriverText<&PciDriver::version>},
    {"firmware", ReadDriverText<&PciDriver::firmware>},
    {"bind-delay-ms",
     [](DriverLine& line, const std::string& value) {
         uint64_t milliseconds = 0;
         // A delay whose nanoseconds do not fit the clock would wrap to a short one.
         if (!ParseNumber(value, &milliseconds) || milliseconds > UINT64_MAX / 1000000ull) return false;
         line.driver.bind_delay_ns = milliseconds * 1000000ull;
         return true;
     }},
    {"bind",
     [](DriverLine& line, const std::string& value) {
         return ReadChoice<bool>(value, {{"works", false}, {"fails", true}}, &line.driver.bind_fails);
     }},
};
static_assert(KeysDiffer(kDriverKeys));

// A key the table does not know is refused in the same words as a bad value.
bool UnknownDriverKey(DriverLine& line, const std::string&, const std::string&, bool*, std::string* message) {
    *message = line.refusal;
    return true;
}

}  // namespace

bool LoadPciDriverLine(PciBus& bus, const std::string& text, std::string* error) {
    std::istringstream words(text);
    std::string name;
    words >> name;
    if (name.empty() || name.find('/') != std::string::npos) {
        *error = "bad driver name " + QuotedValue(name);
        return false;
    }
    // Makes the driver if it is new, so a line with a name and no settings still gives it its
    // sysfs directories. The settings go straight into this driver as they are read.
    DriverLine line{bus.Driver(name), {}};
    const OtherKeys<DriverLine> unknown = UnknownDriverKey;
    std::string word;
    std::set<std::string> given;
    while (words >> word) {
        const size_t equals = word.find('=');
        const std::string key = word.substr(0, equals);
        if (!given.insert(key).second) {
            *error = "key " + QuotedValue(key) + " is given twice";
            return false;
        }
        // Set before the key is looked up, because UnknownDriverKey copies it as the message.
        line.refusal = "bad pci-driver setting " + QuotedValue(word);
        const std::string value = equals == std::string::npos ? "" : word.substr(equals + 1);
        if (!ReadSetting<DriverLine>(kDriverKeys, "pci-driver", line, key, value, error, unknown)) return false;
    }
    // The driver's tree may have been made before the version was read, so it is written again
    // with the final values.
    bus.RefreshDriver(name);
    return true;
}

}  // namespace sim
