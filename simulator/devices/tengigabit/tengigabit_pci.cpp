// A 10-gigabit controller as a PCI function of a machine description
// (`model=tengigabit`): its key table, each row saying what its key sets, and
// the attach function that puts the device behind the register BAR, the I/O BAR
// and the configuration-space window.
#include <cstdio>
#include <iterator>

#include "devices/setting_table.h"
#include "devices/tengigabit/tengigabit_device.h"
#include "devices/tengigabit/tengigabit_sriov.h"
#include "sim_machine.h"
#include "sim_pci.h"
#include "vek_tengigabit_ids.h"

namespace sim {

namespace tengigabit {

namespace {

constexpr unsigned kCsrAddressRegister = 0x98;
constexpr unsigned kCsrDataRegister = 0x9C;
constexpr uint32_t kCsrEnable = 0x80000000u;
constexpr uint32_t kCsrOffsetMask = 0x7FFFFFFCu;

// The image layout of a Q502 the description's `mac` fills: the PCIe
// configuration section (word 0x06) and the two LAN MAC sections (words 0x09
// and 0x0A), each led by its length.
constexpr uint16_t kPcieSection = 0x60;
// Word 0, the EEPROM control word: bits 7:6 = 01 mark a configured image;
// an SPI EEPROM's also tells its size in bits 11:8 (log2 of the words - 6).
uint16_t ControlWord(uint32_t nvm_words, bool shadow_ram) {
    constexpr uint16_t kConfigured = 0x0040;
    if (shadow_ram) return kConfigured;
    uint32_t log2 = 0;
    while ((2u << log2) <= nvm_words) ++log2;
    return static_cast<uint16_t>(kConfigured | ((log2 - 6) & 0xF) << 8);
}
constexpr uint16_t kPcieSectionLength = 0x10;
constexpr uint16_t kLanSection[2] = {0x80, 0x88};
constexpr uint16_t kLanSectionLength = 3;

struct Model : DeviceModel {
    std::unique_ptr<TengigabitDevice> device;
    ring::FramePort* WirePort() override { return &device->port(); }
};

uint32_t CsrAddress(const PciFunction& function) {
    uint32_t address = 0;
    for (unsigned i = 0; i < 4; ++i) address |= uint32_t(function.config[kCsrAddressRegister + i]) << (8 * i);
    return address;
}

// Three bytes of a station address, low byte first in each word.
bool MacWords(const std::string& text, uint16_t words[3]) {
    if (text.size() != 12) return false;
    uint64_t value = 0;
    if (!ParseNumber("0x" + text, &value)) return false;
    for (int i = 0; i < 3; ++i) {
        const uint8_t high = static_cast<uint8_t>(value >> (40 - 16 * i));
        const uint8_t low = static_cast<uint8_t>(value >> (32 - 16 * i));
        words[i] = static_cast<uint16_t>(low << 8 | high);
    }
    return true;
}

// Words 0x00-0x3E and the sections of pointers 0x03-0x0E sum to 0xBABA with
// word 0x3F. The Q502 leaves out pointers 0x04 and 0x05; its sections count
// only where the NVM holds them whole, as do the others' here.
uint16_t ImageChecksum(const std::vector<uint16_t>& image, bool q502) {
    const size_t size = image.size();
    uint16_t sum = 0;
    for (size_t word = 0; word < 0x3F; ++word) sum = static_cast<uint16_t>(sum + image[word]);
    for (size_t pointer_word = 0x03; pointer_word < 0x0F; ++pointer_word) {
        if (q502 && (pointer_word == 0x04 || pointer_word == 0x05)) continue;
        const uint16_t pointer = image[pointer_word];
        if (pointer == 0 || pointer == 0xFFFF || pointer >= size) continue;
        const uint16_t length = image[pointer];
        if (length == 0 || length == 0xFFFF || size_t{pointer} + length >= size) continue;
        for (size_t word = pointer + 1u; word <= size_t{pointer} + length; ++word) {
            sum = static_cast<uint16_t>(sum + image[word]);
        }
    }
    return static_cast<uint16_t>(0xBABA - sum);
}

// The Q503 rule: words 0x00-0x41 without 0x3F, then the sections of
// pointers 0x02-0x0E (not 0x04 and 0x05) the NVM holds whole: a fixed 0x24,
// 8 and 8 words from the pointed word for pointers 0x06-0x08, else the
// length word and the words after it.
uint16_t Q503Checksum(const std::vector<uint16_t>& image) {
    const size_t size = image.size();
    uint16_t sum = 0;
    for (size_t word = 0; word <= 0x41; ++word) {
        if (word != 0x3F) sum = static_cast<uint16_t>(sum + image[word]);
    }
    for (size_t pointer_word = 0x02; pointer_word <= 0x0E; ++pointer_word) {
        if (pointer_word == 0x04 || pointer_word == 0x05) continue;
        const size_t pointer = image[pointer_word];
        if (pointer == 0 || pointer == 0xFFFF || pointer >= size) continue;
        const size_t fixed = pointer_word == 0x06 ? 0x24 : pointer_word == 0x07 || pointer_word == 0x08 ? 8 : 0;
        size_t first = pointer;
        size_t length = fixed;
        if (fixed == 0) {
            length = image[pointer];
            first = pointer + 1;
            if (length == 0 || length == 0xFFFF || pointer + length >= size) continue;
        }
        for (size_t word = first; word < first + length && word < size; ++word) {
            sum = static_cast<uint16_t>(sum + image[word]);
        }
    }
    return static_cast<uint16_t>(0xBABA - sum);
}

// The register map of a device ID, from the part the family's device-ID
// table names; VFs and IDs of no 10-gigabit part get the Q351/Q352 map with
// an SPI EEPROM.
RegisterMap MapOf(uint16_t device_id) {
    using vek_tengigabit::Part;
    Part part = Part::kQ351;
    if (!vek_tengigabit::PartOf(device_id, &part)) return RegisterMap::kQ35x;
    switch (part) {
        case Part::kQ502: return RegisterMap::kQ502;
        case Part::kQ503: return RegisterMap::kQ503;
        case Part::kQ503EmX: return RegisterMap::kQ503EmX;
        case Part::kQ503EmA: return RegisterMap::kQ503EmA;
        default: return RegisterMap::kQ35x;
    }
}

// The manageability interface selection the boards of some devices strap.
uint32_t MngIfSelOf(uint16_t device_id) {
    if (device_id == 0x15C2 || device_id == 0x15C3) return 0x500;
    if (device_id == 0x15C4) return 0x20000001;
    if (device_id == 0x15CE) return 0x290020FB;
    return 0;
}

// What a description gives: the device's configuration and the image and
// fault keys applied after it is built. The register map decides which keys
// apply.
struct TengigabitSettings {
    Config config;
    bool shadow_ram = false;
    bool q503 = false;
    std::string mac;
    std::vector<std::pair<uint64_t, uint16_t>> words;
    bool checksum = false;
    uint32_t firmware_holds = 0;
    uint32_t software_holds = 0;
    bool all_ones = false;
    bool flash_busy_stuck = false;
    bool firmware_invalid = false;
    uint32_t sriov_vfs = 0;
    std::map<uint32_t, uint32_t> stuck_high;  // register -> bits that always read 1
    std::map<uint32_t, uint32_t> stuck_low;   // register -> bits that always read 0
    // ---- The port's surroundings for the loopback and cable tests.
    uint32_t phy_identifier = 0;  // phy=ID: a clause-45 PHY at MDIO address 0
    phy::Cable cable;             // cable=...: what that PHY's TDR engines find
    bool cable_given = false;
    uint32_t retimer = 0;         // retimer=ADDRESS: a serial retimer on the port's two-wire bus
    // ---- end of the port's surroundings
};

constexpr SettingKey<TengigabitSettings> kTengigabitKeys[] = {
    // `mac`: station address (12 hex digits): word 0x06 points at the PCIe section at 0x60 (length
    // 0x10, IO-mode word 0x67), words 0x09/0x0A at the LAN MAC sections 0x80/0x88 (length 3, the
    // address, port 1's last byte one higher); needs an NVM of 256 words or more
    {"mac",
     [](TengigabitSettings& s, const std::string& v) {
         uint16_t check[3];
         s.mac = v;
         return MacWords(v, check);
     }},
    // `words`: `ADDRESS:VALUE` pairs, comma-separated
    {"words", [](TengigabitSettings& s, const std::string& v) { return ParseWordSettings(v, 0x10000, &s.words); }},
    // `checksum`: make word 0x3F right, after `mac` and `words`: on the Q351/Q352 map words
    // 0x00-0x3E and the sections of every pointer 0x03-0x0E sum with word 0x3F to 0xBABA; on the
    // Q502 map the same without pointers 0x04 and 0x05; on the Q503 maps words 0x00-0x41 without
    // 0x3F, 0x24, 8 and 8 words from the words pointers 0x06-0x08 point at, and the sections of
    // pointers 0x02, 0x03 and 0x09-0x0E; a section counts only where the NVM holds it whole. With
    // `mac`, `words` or `checksum` the words not given read 0, without them 0xFFFF
    {"checksum", [](TengigabitSettings& s, const std::string& v) { return ReadFlag(v, &s.checksum); }},
    // `sriov`: `N` (1-64): the SR-IOV capability at configuration offset 0x160 with N virtual
    // functions (tengigabit_sriov.h)
    {"sriov",
     [](TengigabitSettings& s, const std::string& v) {
         return ReadNumber(v, 1, TengigabitDevice::kVfMailboxes, &s.sriov_vfs);
     }},
    // `nvm-words`: NVM size in words, a power of two from 64 to 16384 (EEC bits 14:11 report it);
    // `mac` needs 256 or more (its sections end at word 0x8B) and `checksum` on the Q503 maps 128
    // or more (its sum reaches word 0x41), else the line is refused
    {"nvm-words",
     [](TengigabitSettings& s, const std::string& v) {
         return ReadNumber(v, 64, 0x4000, &s.config.nvm_words) && IsPowerOfTwo(s.config.nvm_words);
     }},
    // `address-bits`: Q351/Q352 map: the SPI EEPROM's byte-address width, `8` (up to 256 words:
    // eight address bits and the opcode's ninth) or `16`; EEC bit 10 reports it. Default: 8 up to
    // 256 words, else 16
    {"address-bits",
     [](TengigabitSettings& s, const std::string& v) {
         s.config.address_bits = v == "8" ? 8 : 16;
         return !s.shadow_ram && (v == "8" || v == "16");
     }},
    // `fw-holds`: the software/firmware resources the firmware holds, as a resource mask (`0x1` the
    // NVM)
    {"fw-holds", [](TengigabitSettings& s, const std::string& v) { return ReadNumber(v, 0, 0x1C0F, &s.firmware_holds); }},
    // Software bits a driver that stopped left set in SW_FW_SYNC.
    {"sw-holds", [](TengigabitSettings& s, const std::string& v) { return ReadNumber(v, 1, 0x1C0F, &s.software_holds); }},
    // `reg-5010`: `fixed` (default: reads 0 whatever is written, a firmware guards the software
    // semaphore) or `writable`
    {"reg-5010",
     [](TengigabitSettings& s, const std::string& v) {
         s.config.semaphore_test_writable = v == "writable";
         return v == "fixed" || v == "writable";
     }},
    // none: the part is there but EEC bit 8 hides it; absent: no part.
    // `eeprom`: Q351/Q352 map: `none` (a hidden part: it is fitted but EEC bit 8 is clear; EEC bit
    // 10 and bits 14:11 still give its address width and size) or `absent` (no part: EERD reads
    // 0xFFFF, the data line floats high, so the part's status register never reads ready)
    {"eeprom",
     [](TengigabitSettings& s, const std::string& v) {
         s.config.eeprom_reported = false;
         s.config.eeprom = v != "absent";
         return !s.shadow_ram && (v == "none" || v == "absent");
     }},
    // `overheated`: the firmware runs its thermal watch (FWSM bit 0) and has stopped the part
    // (STATUS bit 20)
    {"overheated", [](TengigabitSettings& s, const std::string& v) { return ReadFlag(v, &s.config.overheated); }},
    // `commit-ms`: Q502 map: milliseconds of device time a commit of the shadow RAM to the flash
    // takes before EEC bit 26 reads set again (default 20)
    {"commit-ms",
     [](TengigabitSettings& s, const std::string& v) {
         uint32_t milliseconds = 0;
         if (!s.shadow_ram || s.q503 || !ReadNumber(v, 1, 0xFFFFFFFFu, &milliseconds)) return false;
         s.config.commit_ns = milliseconds * 1000000ull;
         return true;
     }},
    // `phy-reset-veto`: the manageability firmware blocks PHY resets: MMNGC (0x42D0) bit 0 reads
    // set; an adapter opened with init flag 0x10 reports its PHY reset blocked, and its diagnostics
    // list only the EEPROM and register tests
    {"phy-reset-veto", [](TengigabitSettings& s, const std::string& v) { return ReadFlag(v, &s.config.phy_reset_veto); }},
    // `mng-if-sel`: Q503 maps: the manageability-interface selection in 0x11178 (default: 0x500 for
    // 0x15C2/0x15C3, 0x20000001 for 0x15C4, 0x290020FB for 0x15CE, else 0)
    {"mng-if-sel",
     [](TengigabitSettings& s, const std::string& v) {
         return s.q503 && ReadNumber(v, 0, 0xFFFFFFFFu, &s.config.mng_if_sel);
     }},
    // `bar-all-ones`: the register BAR answers every read with all ones (the CSR window and the I/O
    // ports still reach the registers)
    {"bar-all-ones", [](TengigabitSettings& s, const std::string& v) { return ReadFlag(v, &s.all_ones); }},
    // A serial flash of this size (64K to 16M) and JEDEC ID (maker, type).
    // `flash`: a serial NOR flash of this size (64K to 16M, a power of two) holding the NVM image
    // in its first bytes, erased above; BAR 0 must hold its window. Default: no flash
    {"flash",
     [](TengigabitSettings& s, const std::string& v) {
         return ReadNumber(v, 0x10000, 0x1000000, &s.config.flash_bytes) && IsPowerOfTwo(s.config.flash_bytes);
     }},
    // `flash-id`: the flash's JEDEC maker and type bytes as a 16-bit number (default 0xEF40); the
    // capacity byte follows from `flash`
    {"flash-id", [](TengigabitSettings& s, const std::string& v) { return ReadNumber(v, 0, 0xFFFF, &s.config.flash_id); }},
    // `flash-direct`: the flash-access register's direct-access bit (6) reads set
    {"flash-direct", [](TengigabitSettings& s, const std::string& v) { return ReadFlag(v, &s.config.flash_direct); }},
    // `flash-busy=stuck`: a register erase leaves the flash-access busy bit (30) set for good
    {"flash-busy",
     [](TengigabitSettings& s, const std::string& v) {
         s.flash_busy_stuck = true;
         return v == "stuck";
     }},
    // `firmware=corrupt`: Q502 and Q503 maps: FWSM bit 15 (firmware valid, set by default on these
    // maps) reads clear
    // `firmware=recovery`: Q502 and Q503 maps: FWSM bit 5 reads set (the firmware runs its recovery
    // image)
    {"firmware",
     [](TengigabitSettings& s, const std::string& v) {
         if (v == "recovery") {
             s.config.firmware_recovery = true;
         } else {
             s.firmware_invalid = true;
         }
         return s.shadow_ram && (v == "corrupt" || v == "recovery");
     }},
    // The firmware's update behaviour (command 0x39); 3 lets a module of a
    // lower security revision in.
    // `update-behavior`: Q503 maps: the update behaviour the firmware answers to command 0x39
    // (0-255, default 0; 3 lets a firmware module of a lower security revision in)
    {"update-behavior",
     [](TengigabitSettings& s, const std::string& v) {
         return s.q503 && ReadNumber(v, 0, 0xFF, &s.config.update_behavior);
     }},
    // Bits of registers that read 1 or 0 whatever was written: REG:BITS[,...].
    {"stuck-high", [](TengigabitSettings& s, const std::string& v) { return ReadRegisterBits(v, TengigabitDevice::kWindowLength, &s.stuck_high); }},
    {"stuck-low", [](TengigabitSettings& s, const std::string& v) { return ReadRegisterBits(v, TengigabitDevice::kWindowLength, &s.stuck_low); }},
    // A bypass controller on the extended pins, wired as on that MAC's boards.
    {"bypass",
     [](TengigabitSettings& s, const std::string& v) {
         s.config.bypass = v == "q352" ? BypassPins::kQ352 : BypassPins::kQ502;
         return v == "q352" || v == "q502";
     }},
    // ---- The port's surroundings: a clause-45 PHY by its identifier, the
    // cable behind it, a loopback plug, and a failed fan.
    // `phy`: a clause-45 PHY with this identifier (1.2/1.3) at MDIO address 0, e.g. `0x01540200`
    // (the shared code's PHY type 3) or `0x00A19410` (type 2, the TN PHY); with `overheated` its
    // over-temperature bit (1.0x9005 bit 3) reads set too
    {"phy",
     [](TengigabitSettings& s, const std::string& v) { return ReadNumber(v, 1, 0xFFFFFFFFu, &s.phy_identifier); }},
    // `cable`: the cable behind that PHY as the shared cable record reads it
    // (`PAIR:STATE@METRES,...`, see the gigabit model's `cable`); its TDR engines report it; needs
    // `phy`
    {"cable",
     [](TengigabitSettings& s, const std::string& v) {
         s.cable_given = true;
         return phy::ParseCable(v, &s.cable);
     }},
    // A serial retimer strapped to 0xB0 or 0xBE, as backplane boards carry.
    // `retimer`: `0xB0` or `0xBE`: a serial retimer on the port's I2C bus at that address, as
    // backplane boards carry (register 0 reads its identity 0x03E5 whatever is written; the other
    // 16-bit registers hold what was last written; a bad checksum is refused; every register write
    // is kept in order). The Q503EM-X maps reach it through the combined protocol; the Q503EM-A
    // parts have no combined protocol and never see it
    {"retimer",
     [](TengigabitSettings& s, const std::string& v) {
         return ReadNumber(v, 0xB0, 0xBE, &s.retimer) && (s.retimer == 0xB0 || s.retimer == 0xBE);
     }},
    // `plug`: `loopback`: a loopback plug in the port sends every frame that reaches the wire
    // straight back, and LINKS reads the link up (bits 31:30) at the fastest speed the PHY
    // advertises (7.0x20 bit 12 10 Gb/s, 7.0xC400 bit 15 1 Gb/s, 7.0x10 bit 8 100 Mb/s), at 10 Gb/s
    // without a PHY; a PHY that advertises none has no link
    {"plug",
     [](TengigabitSettings& s, const std::string& v) {
         s.config.loopback_plug = v == "loopback";
         return s.config.loopback_plug;
     }},
    // `fan`: `failed`: the board's fan has failed, ESDP (0x00020) bit 1 reads set
    {"fan",
     [](TengigabitSettings& s, const std::string& v) {
         s.config.fan_failed = v == "failed";
         return s.config.fan_failed;
     }},
    // ---- end of the port's surroundings
    // ---- Receive steering fault and the VF side of the PF mailboxes.
    // `off-by-one`: every steered frame lands one queue below its class's
    // (queue 0 stays).
    {"steer",
     [](TengigabitSettings& s, const std::string& v) {
         s.config.steer_off_by_one = v == "off-by-one";
         return s.config.steer_off_by_one;
     }},
    // `echo`: a VF behind each PF mailbox takes every message, acknowledges
    // it and sends the same words back.
    {"vf-mailbox",
     [](TengigabitSettings& s, const std::string& v) {
         s.config.vf_mailbox_echo = v == "echo";
         return s.config.vf_mailbox_echo;
     }},
    // ---- end of the steering fault and the VF mailbox side
};

}  // namespace

TengigabitDevice* DeviceOf(PciFunction& function) {
    auto* model = dynamic_cast<Model*>(function.model.get());
    return model != nullptr ? model->device.get() : nullptr;
}

void TengigabitDevice::AttachToFunction(Machine& machine, PciFunction& function) {
    machine_ = &machine;
    function_ = &function;
    MarkMsiCapability64(function);
    PciFunction* self = &function;
    PciBar& registers = function.bars[0];
    // The flash window lies above the registers in the same BAR, except on
    // the Q351, whose second memory BAR is its flash.
    const uint64_t window = flash_ && !config_.q351 ? FlashWindowBase() : 0;
    registers.read = [this, window](uint64_t offset, unsigned width) -> uint64_t {
        if (faults.bar_reads_all_ones) return 0xFFFFFFFFu;
        if (window != 0 && offset >= window) return ReadFlashWindow(offset - window, width);
        return offset < kWindowLength ? Read(static_cast<uint32_t>(offset)) : 0;
    };
    registers.write = [this, window](uint64_t offset, unsigned width, uint64_t value) {
        if (window != 0 && offset >= window) WriteFlashWindow(offset - window, width, value);
        else if (offset < kWindowLength) Write(static_cast<uint32_t>(offset), static_cast<uint32_t>(value));
    };
    for (size_t i = 1; flash_ && config_.q351 && i < std::size(function.bars); ++i) {
        PciBar& bar = function.bars[i];
        if (bar.kind != BarKind::Memory32 && bar.kind != BarKind::Memory64) continue;
        bar.read = [this](uint64_t offset, unsigned width) -> uint64_t { return ReadFlashWindow(offset, width); };
        bar.write = [this](uint64_t offset, unsigned width, uint64_t value) { WriteFlashWindow(offset, width, value); };
        break;
    }
    for (PciBar& bar : function.bars) {
        if (bar.kind != BarKind::Io) continue;
        // The register offset at the base, its data at base + 4.
        bar.read = [this](uint64_t offset, unsigned) -> uint64_t {
            if (offset == 0) return io_address_;
            return offset == 4 && io_address_ < kWindowLength ? Read(io_address_) : 0;
        };
        bar.write = [this](uint64_t offset, unsigned, uint64_t value) {
            if (offset == 0) io_address_ = static_cast<uint32_t>(value);
            else if (offset == 4 && io_address_ < kWindowLength) Write(io_address_, static_cast<uint32_t>(value));
        };
        break;
    }
    // The data register reaches the register the address register selects
    // while its enable bit is set; the address register is plain storage.
    function.config_read = [this, self](unsigned offset, unsigned width, uint32_t* value) {
        if (offset >= kCsrDataRegister && offset < kCsrDataRegister + 4) {
            const uint32_t address = CsrAddress(*self);
            const uint32_t data = (address & kCsrEnable) != 0 ? Read(address & kCsrOffsetMask) : 0;
            const unsigned shift = (offset - kCsrDataRegister) * 8;
            *value = width >= 4 ? data : (data >> shift) & (width == 1 ? 0xFFu : 0xFFFFu);
            return true;
        }
        return ConfigRead(offset, width, self->config, value);
    };
    function.config_write = [this, self](unsigned offset, unsigned width, uint32_t value) {
        if (offset < kCsrDataRegister || offset >= kCsrDataRegister + 4) return false;
        const uint32_t address = CsrAddress(*self);
        if ((address & kCsrEnable) != 0 && width == 4 && offset == kCsrDataRegister) {
            Write(address & kCsrOffsetMask, value);
        }
        return true;
    };
}

}  // namespace tengigabit

bool AttachTengigabitModel(Machine& machine, PciFunction& function, const ModelSettings& settings, std::string* error) {
    const PciBar& registers = function.bars[0];
    if (registers.kind != BarKind::Memory32 && registers.kind != BarKind::Memory64) {
        *error = "model=tengigabit needs bar0 as a memory BAR";
        return false;
    }
    tengigabit::Config config;
    char name[48];
    std::snprintf(name, sizeof(name), "tengigabit-%04x-%02x-%02x.%x", function.address.segment, function.address.bus,
                  function.address.device, function.address.function);
    config.name = name;
    const uint16_t device_id = static_cast<uint16_t>(function.config[2] | function.config[3] << 8);
    config.map = tengigabit::MapOf(device_id);
    config.device_id = device_id;
    const bool shadow_ram = config.map != tengigabit::RegisterMap::kQ35x;
    const bool q502 = config.map == tengigabit::RegisterMap::kQ502;
    const bool q503 = shadow_ram && !q502;
    config.eeprom = !shadow_ram;
    config.nvm_words = shadow_ram ? 1024 : 512;
    config.mng_if_sel = tengigabit::MngIfSelOf(device_id);
    config.function = function.address.function;
    config.revision = function.config[8];
    config.qsfp_bus = device_id == 0x1558;
    vek_tengigabit::Part part = vek_tengigabit::Part::kQ352;
    config.q351 = vek_tengigabit::PartOf(device_id, &part) && part == vek_tengigabit::Part::kQ351;
    tengigabit::TengigabitSettings given;
    given.config = std::move(config);
    given.shadow_ram = shadow_ram;
    given.q503 = q503;
    if (!ReadSettings<tengigabit::TengigabitSettings>(settings, tengigabit::kTengigabitKeys, "tengigabit", given, error)) {
        return false;
    }
    config = std::move(given.config);
    // ---- The described PHY carries the cable and feels the heat the
    // firmware reports.
    if (given.cable_given && given.phy_identifier == 0) {
        *error = "cable needs phy: the cable's diagnostic runs in the PHY";
        return false;
    }
    if (given.phy_identifier != 0) {
        tengigabit::PhyConfig phy;
        phy.identifier = given.phy_identifier;
        phy.cable = given.cable;
        phy.cable_fitted = given.cable_given;
        phy.over_temperature = config.overheated;
        config.phys.push_back(phy);
    }
    // ---- end of the described PHY
    const std::string& mac = given.mac;
    const auto& words = given.words;
    const bool checksum = given.checksum;
    // The flash window needs room in its BAR.
    if (config.flash_bytes != 0 && !config.q351) {
        const uint64_t window = q503 ? 0x40000 : 0x20000;
        if (registers.size < window + config.flash_bytes) {
            *error = "flash needs bar0 to hold the flash window above the registers";
            return false;
        }
    }
    // An 8-bit part reaches 512 bytes: eight address bits and the opcode's ninth.
    if (config.address_bits == 8 && config.nvm_words > 256) {
        *error = "an 8-bit-address EEPROM holds at most 256 words";
        return false;
    }
    // Each key that fills the image must find its words inside it.
    if (!mac.empty() && config.nvm_words <= tengigabit::kLanSection[1] + tengigabit::kLanSectionLength) {
        *error = "mac needs nvm-words of 256 or more: the LAN sections end at word 0x8B";
        return false;
    }
    if (checksum && q503 && config.nvm_words <= 0x41) {
        *error = "checksum needs nvm-words of 128 or more: the Q503 sum covers words 0x00-0x41";
        return false;
    }
    if (!machine.ClaimStateName(config.name, error)) return false;
    if (!mac.empty() || !words.empty() || checksum) {
        std::vector<uint16_t> image(config.nvm_words, 0x0000);
        if (!mac.empty()) {
            uint16_t station[3] = {};
            tengigabit::MacWords(mac, station);
            image[0x00] = tengigabit::ControlWord(config.nvm_words, shadow_ram);
            image[0x06] = tengigabit::kPcieSection;
            image[tengigabit::kPcieSection] = tengigabit::kPcieSectionLength;
            for (unsigned port = 0; port < 2; ++port) {
                const uint16_t section = tengigabit::kLanSection[port];
                image[0x09 + port] = section;
                image[section] = tengigabit::kLanSectionLength;
                for (unsigned i = 0; i < 3; ++i) image[section + 1u + i] = station[i];
                image[section + 3u] = static_cast<uint16_t>(image[section + 3u] + (port << 8));
            }
        }
        for (const auto& [address, word] : words) {
            if (address >= image.size()) {
                *error = "a word lies beyond the NVM";
                return false;
            }
            image[address] = word;
        }
        if (checksum) image[0x3F] = q503 ? tengigabit::Q503Checksum(image) : tengigabit::ImageChecksum(image, q502);
        config.nvm_image = std::move(image);
    }
    auto model = std::make_unique<tengigabit::Model>();
    model->device = std::make_unique<tengigabit::TengigabitDevice>(std::move(config));
    model->device->faults.firmware_holds = given.firmware_holds;
    model->device->StrandSoftwareBits(given.software_holds);
    model->device->faults.bar_reads_all_ones = given.all_ones;
    model->device->faults.flash_busy_stuck = given.flash_busy_stuck;
    model->device->faults.firmware_invalid = given.firmware_invalid;
    model->device->faults.stuck_high = given.stuck_high;
    model->device->faults.stuck_low = given.stuck_low;
    if (given.retimer != 0) {
        model->device->i2c.Add(std::make_unique<i2c::Retimer>(static_cast<uint8_t>(given.retimer), false));
    }
    model->device->AttachToFunction(machine, function);
    if (given.sriov_vfs != 0) {
        // The Q352's VFs are 0x10ED, the later parts' 0x1515.
        const uint16_t vf_device_id = tengigabit::MapOf(device_id) == tengigabit::RegisterMap::kQ35x ? 0x10ED : 0x1515;
        model->device->sriov = std::make_shared<tengigabit::TengigabitSriov>(machine, function, *model->device,
                                                                            given.sriov_vfs, vf_device_id);
    }
    function.model = std::move(model);
    return true;
}

}  // namespace sim
