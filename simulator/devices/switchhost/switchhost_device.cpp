// The switch host-interface endpoint's registers, windows and capabilities.
#include "devices/switchhost/switchhost_device.h"

#include "devices/msix_table.h"

namespace sim::switchhost {

namespace {

// Puts a register file, an MSI-X table and a BAR4 byte store behind a PCI function's memory BARs
// and builds its configuration capabilities. The constructor seeds the registers the hardware
// owns, and AttachToFunction then routes BAR accesses into ReadRegister, WriteRegister, ReadBar4
// and WriteBar4. Mailbox and reset handlers see a register access first; a write then passes the
// diagnostic handler before it reaches the sparse register map and the queue engine. Peek, Poke
// and their BAR4 counterparts work on the same maps directly, without those handlers or the write
// counts.
constexpr uint32_t kControl = 0x0;
constexpr uint32_t kBar4Access = 0x4;
constexpr uint32_t kSimMode = 0x1886A;
constexpr uint32_t kPfMacLow = 0x28;
constexpr uint32_t kPfMacHigh = 0x29;
constexpr uint32_t kVfMacLow = 0x8000;
constexpr uint32_t kVfMacHigh = 0x8001;
constexpr uint32_t kQueues = 128;
constexpr uint32_t kTxControl = 0x8006;
constexpr uint32_t kRxControl = 0x4006;
constexpr uint32_t kTxEnable = 0x4000;
constexpr uint32_t kRxEnable = 0x1;
constexpr uint32_t kQueueStride = 64;
constexpr uint32_t kVpdFlag = 0x8000;  // in the capability's upper word
constexpr uint8_t kPcieId = 0x10;
constexpr uint8_t kMsixId = 0x11;
constexpr uint8_t kVpdId = 0x03;

// The link status word's speed code (bits 3:0) of each PCI Express rate in
// MT/s: 2.5, 5, 8 and 16 GT/s are codes 1 to 4.
struct SpeedCodeRow {
    uint32_t megatransfers;
    uint32_t code;
};
constexpr SpeedCodeRow kSpeedCodes[] = {{2500, 1}, {5000, 2}, {8000, 3}, {16000, 4}};

// A rate outside the table gives code 0, so the link word then carries only the width.
uint32_t SpeedCode(uint32_t speed) {
    for (const SpeedCodeRow& row : kSpeedCodes) {
        if (row.megatransfers == speed) return row.code;
    }
    return 0;
}

// The width sits in bits 9:4 above the speed code: 8000 MT/s with 8 lanes gives 3 | 8 << 4 = 0x83.
uint16_t LinkWord(const Link& link) { return static_cast<uint16_t>(SpeedCode(link.speed) | (link.width & 0x3F) << 4); }

void Put16(PciFunction& function, unsigned offset, uint16_t value) {
    function.config[offset] = static_cast<uint8_t>(value);
    function.config[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// The queue a control register belongs to, or -1; `enable` gets its bit.
int QueueOfControl(uint32_t index, uint32_t* enable) {
    // A block's other registers fail the remainder test. Index 0x8046 is 64 past 0x8006, so it is
    // queue 1's transmit control with bit 0x4000; when nothing matches, the caller's enable value
    // is left untouched.
    for (const auto& [base, bit] : {std::pair{kTxControl, kTxEnable}, std::pair{kRxControl, kRxEnable}}) {
        if (index >= base && index < base + kQueues * kQueueStride && (index - base) % kQueueStride == 0) {
            *enable = bit;
            return static_cast<int>((index - base) / kQueueStride);
        }
    }
    return -1;
}

}  // namespace

std::vector<uint8_t> VpdImageWithPep(unsigned pep, bool read_write) {
    const std::string name = "Switch Host Interface";
    // Two characters hold 0 to 99 only: 12 becomes '1' '2', 7 becomes '7' and a NUL. From 100 on,
    // the first character would no longer be a digit.
    const uint8_t first = static_cast<uint8_t>(pep < 10 ? '0' + pep : '0' + pep / 10);
    const uint8_t second = static_cast<uint8_t>(pep < 10 ? 0 : '0' + pep % 10);
    const uint8_t keywords[] = {'P', 'N', 4, 'S', 'H', '4', '0', 'V', 'P', 2, first, second};
    std::vector<uint8_t> image;
    // The 7 extra bytes are two three-byte resource headers (a tag and a little-endian 16-bit
    // length) and the end tag.
    image.reserve(name.size() + sizeof(keywords) + 7);
    image.push_back(0x82);
    image.push_back(static_cast<uint8_t>(name.size()));
    image.push_back(0x00);
    for (char c : name) image.push_back(static_cast<uint8_t>(c));
    image.push_back(read_write ? 0x91 : 0x90);
    image.push_back(static_cast<uint8_t>(sizeof(keywords)));
    image.push_back(0x00);
    for (uint8_t byte : keywords) image.push_back(byte);
    image.push_back(0x78);
    return image;
}

SwitchHostDevice::SwitchHostDevice(Config config) : config_(std::move(config)) {
    if (config_.bar4_access) registers_[kControl] = kBar4Access;
    if (config_.sim_mode) registers_[kSimMode] = 1;
    if (config_.has_mac) {
        const uint8_t* m = config_.mac;
        if (config_.virtual_function) {
            // The two MAC layouts differ in byte order and filler. For 00:1b:21:a0:15:00 a VF gets
            // 0xA0150000 in the low word and 0xFF001B21 in the high one.
            registers_[kVfMacLow] = uint32_t(m[3]) << 24 | uint32_t(m[4]) << 16 | uint32_t(m[5]) << 8;
            registers_[kVfMacHigh] = 0xFF000000u | uint32_t(m[0]) << 16 | uint32_t(m[1]) << 8 | m[2];
        } else {
            // For 00:1b:21:a0:14:00 a PF gets 0x001B21FF in the high word and 0xFFA01400 in the
            // low one.
            registers_[kPfMacHigh] = uint32_t(m[0]) << 24 | uint32_t(m[1]) << 16 | uint32_t(m[2]) << 8 | 0xFFu;
            registers_[kPfMacLow] = 0xFF000000u | uint32_t(m[3]) << 16 | uint32_t(m[4]) << 8 | m[5];
        }
    }
}

bool SwitchHostDevice::AttachToFunction(PciFunction& function, std::string* error) {
    int windows[3] = {-1, -1, -1};
    int found = 0;
    // BARs of other kinds are skipped, so a window's role follows its rank among the memory BARs,
    // not its BAR number.
    for (int i = 0; i < 6 && found < 3; ++i) {
        const BarKind kind = function.bars[i].kind;
        if (kind == BarKind::Memory32 || kind == BarKind::Memory64) windows[found++] = i;
    }
    if (found < 2 || function.bars[windows[0]].size < kRegisterBytes) {
        *error = "model=switch-host needs a 4 MB register BAR and an MSI-X BAR";
        return false;
    }
    // The function keeps callbacks that capture this device, and the device keeps a pointer to the
    // function, so neither may move or go away while the other is in use.
    function_ = &function;
    PciBar& registers = function.bars[windows[0]];
    registers.read = [this](uint64_t offset, unsigned width) -> uint64_t {
        if (offset + width > kRegisterBytes) return 0;
        const uint32_t value = ReadRegister(static_cast<uint32_t>(offset / 4));
        const unsigned shift = 8 * (offset & 3);
        // The mask is built only for widths below 4, since shifting a 32-bit one by 32 is
        // undefined. A one-byte read at offset 6 takes register 1 and returns its bits 23:16.
        return width >= 4 ? value : (value >> shift) & ((1u << (8 * width)) - 1);
    };
    registers.write = [this](uint64_t offset, unsigned width, uint64_t value) {
        // Only aligned dword writes reach the registers; others are dropped before they are
        // counted.
        if (offset + width > kRegisterBytes || width != 4 || (offset & 3) != 0) return;
        WriteRegister(static_cast<uint32_t>(offset / 4), static_cast<uint32_t>(value));
    };
    if (found == 3) {
        PciBar& bar4 = function.bars[windows[2]];
        bar4.read = [this](uint64_t offset, unsigned width) -> uint64_t { return ReadBar4(offset, width); };
        bar4.write = [this](uint64_t offset, unsigned width, uint64_t value) { WriteBar4(offset, width, value); };
    }
    BuildCapabilities(function);
    MsixSettings msix;
    msix.present = true;
    msix.bir = static_cast<uint8_t>(windows[1]);
    // Kept so that writes to the table words in the register window can be forwarded to the same
    // MSI-X BAR.
    msix_bar_ = windows[1];
    msix.vectors = config_.msix_vectors;
    return ApplyMsixSettings(function, msix, error);
}

// Capabilities at fixed places: PCI Express at 0x70, MSI-X at 0xB0, VPD at
// 0xD0 (when fitted).
void SwitchHostDevice::BuildCapabilities(PciFunction& function) {
    // Status bit 4 announces a capability list, whose first entry is named by the pointer at 0x34.
    function.config[0x06] |= 0x10;
    function.config[0x34] = kPcieCapability;
    function.config[kPcieCapability] = kPcieId;
    function.config[kPcieCapability + 1] = kMsixCapability;
    Put16(function, kPcieCapability + 2, 0x0002);
    Put16(function, 0x74, 0x0002);  // Max_Payload_Size supported: 512 bytes
    Put16(function, 0x78, 0x0020);  // Max_Payload_Size: 256 bytes
    Put16(function, 0x7C, LinkWord(config_.link_caps));
    Put16(function, 0x82, LinkWord(config_.link));
    function.config[kMsixCapability] = kMsixId;
    // A next pointer of 0 ends the chain here when there is no VPD.
    function.config[kMsixCapability + 1] = config_.vpd ? kVpdCapability : 0;
    if (config_.vpd) {
        function.config[kVpdCapability] = kVpdId;
        function.config[kVpdCapability + 1] = 0;
        function.config_write = [this, &function](unsigned offset, unsigned width, uint32_t value) {
            return VpdWrite(function, offset, width, value);
        };
        function.config_read = [this](unsigned offset, unsigned width, uint32_t*) {
            // The flag is the top bit of byte 0xD3, so only reads covering that byte count: a
            // dword read at 0xD0 does, a two-byte read there does not.
            if (offset <= kVpdCapability + 3 && offset + width > kVpdCapability + 3) ++vpd_flag_reads_;
            return false;
        };
    }
}

// A write of the address word with the flag clear fetches the dword at that
// address into the data register and sets the flag; the VPD takes no writes.
bool SwitchHostDevice::VpdWrite(PciFunction& function, unsigned offset, unsigned width, uint32_t value) {
    const unsigned address_word = kVpdCapability + 2;
    if (offset + width <= address_word || offset >= address_word + 2) return false;
    // Only the bytes that fall on the address word are merged. A dword write of 0x00080000 at 0xD0
    // therefore sets address 8 and leaves the capability's ID and next pointer alone.
    for (unsigned i = 0; i < width; ++i) {
        const unsigned at = offset + i;
        if (at >= address_word && at < address_word + 2) function.config[at] = static_cast<uint8_t>(value >> (8 * i));
    }
    const uint16_t word = static_cast<uint16_t>(function.config[address_word] | function.config[address_word + 1] << 8);
    const uint32_t address = word & 0x7FFCu;
    // A set flag asks for a VPD write. Clearing it at once reports completion to a polling host,
    // while the image stays unchanged.
    if ((word & kVpdFlag) != 0) {
        Put16(function, address_word, static_cast<uint16_t>(word & ~kVpdFlag));
        return true;
    }
    // Bytes past the end of the image read as 0, so a host may scan beyond it.
    for (unsigned k = 0; k < 4; ++k) {
        const size_t at = address + k;
        function.config[kVpdCapability + 4 + k] = at < config_.vpd_image.size() ? config_.vpd_image[at] : 0;
    }
    if (!faults.vpd_never_ready) Put16(function, address_word, static_cast<uint16_t>(word | kVpdFlag));
    return true;
}

uint32_t SwitchHostDevice::ReadRegister(uint32_t index) {
    uint32_t value = 0;
    // Values answered here bypass the stuck-bit faults, which apply to stored registers only.
    if (HostInterfaceRead(index, &value)) return value;  // mailboxes, reset and data-path bits
    return ApplyStuckBits(index, Peek(index));
}

// Register 0's BAR4 bit belongs to the switch; a disabled queue turns off
// unless it is the stuck one.
void SwitchHostDevice::WriteRegister(uint32_t index, uint32_t value) {
    // Counted before any handler can take the write, so ignored and redirected writes show up in
    // Writes too.
    ++writes_[index];
    if (HostInterfaceWrite(index, value)) return;  // mailboxes, reset and data-path bits
    // The value goes in by reference and may come back trimmed to the bits a ring register keeps,
    // even when the call returns false: 0x12345 for queue 1's base low word 0x8040 becomes
    // 0x12300.
    if (DiagnosticRegisterWrite(index, value)) return;  // MSI-X table words and triggers
    if (index == kControl) {
        value = (value & ~kBar4Access) | (config_.bar4_access ? kBar4Access : 0);
    } else if (index == kSimMode) {
        return;
    }
    uint32_t enable = 0;
    const int queue = QueueOfControl(index, &enable);
    // The old value must be read before the store below. With queue 3 stuck and enabled, writing 0
    // to 0x80C6 stores 0x4000; a queue that was never enabled stays off.
    if (queue >= 0 && queue == faults.stuck_queue && (Peek(index) & enable) != 0) value |= enable;
    registers_[index] = value;
    (void)QueueRegisterWrite(index);  // a tail moved: the queue engine runs
}

// Looks up without inserting, so a register never set reads 0.
uint32_t SwitchHostDevice::Peek(uint32_t index) const {
    const auto it = registers_.find(index);
    return it != registers_.end() ? it->second : 0;
}

// Poking a tail register does not start the queue engine; only WriteRegister does.
void SwitchHostDevice::Poke(uint32_t index, uint32_t value) { registers_[index] = value; }

void SwitchHostDevice::SetCounter48(uint32_t low_index, uint64_t value) {
    // 0x123456789ABC splits into 0x56789ABC and 0x1234; bits above 47 are dropped.
    registers_[low_index] = static_cast<uint32_t>(value);
    registers_[low_index + 1] = static_cast<uint32_t>(value >> 32) & 0xFFFFu;
}

unsigned SwitchHostDevice::Writes(uint32_t index) const {
    const auto it = writes_.find(index);
    return it != writes_.end() ? it->second : 0;
}

// BAR4 reaches the switch only with BAR4 access; otherwise it reads all
// ones and drops writes.
uint32_t SwitchHostDevice::ReadBar4(uint64_t offset, unsigned width) const {
    if (!config_.bar4_access) return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    // Flash semaphore and SPI registers live outside the byte store, so they are tried first.
    if (uint32_t flash_value = 0; FlashRegisterRead(offset, width, &flash_value)) return flash_value;
    uint32_t value = 0;
    for (unsigned i = 0; i < width && i < 4; ++i) value |= uint32_t(PeekBar4(offset + i)) << (8 * i);
    return value;
}

void SwitchHostDevice::WriteBar4(uint64_t offset, unsigned width, uint64_t value) {
    if (!config_.bar4_access || offset + width > kBar4Bytes) return;
    // Keyed by the access's first byte, so Bar4Writes must be asked for that same offset. Flash
    // register writes count as well.
    ++bar4_writes_[offset];
    if (FlashRegisterWrite(offset, width, static_cast<uint32_t>(value))) return;
    for (unsigned i = 0; i < width && i < 4; ++i) bar4_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint8_t SwitchHostDevice::PeekBar4(uint64_t byte) const {
    const auto it = bar4_.find(byte);
    return it != bar4_.end() ? it->second : 0;
}

// Stores little-endian and works even without BAR4 access, although the host then still reads all
// ones.
void SwitchHostDevice::PokeBar4Dword(uint64_t byte, uint32_t value) {
    for (unsigned i = 0; i < 4; ++i) bar4_[byte + i] = static_cast<uint8_t>(value >> (8 * i));
}

unsigned SwitchHostDevice::Bar4Writes(uint64_t byte) const {
    const auto it = bar4_writes_.find(byte);
    return it != bar4_writes_.end() ? it->second : 0;
}

}  // namespace sim::switchhost
