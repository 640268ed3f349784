// A gigabit controller as a PCI function of a machine description
// (`model=gigabit`, BAR 0 a 128K memory BAR, the I/O BAR's address port at
// its base and data port at +4): its key table, each row saying what its key
// sets, and the attach functions of the PF and of `model=gigabit-vf`.
#include <array>
#include <cstdlib>
#include <sstream>

#include "devices/gigabit/gigabit_device.h"
#include "devices/gigabit/gigabit_sriov.h"
#include "devices/gigabit/gigabit_vf.h"
#include "devices/setting_table.h"
#include "sim_machine.h"
#include "sim_pci.h"

namespace sim {

namespace {

bool ParseCount(const std::string& text, uint64_t limit, uint64_t* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const unsigned long long number = std::strtoull(text.c_str(), &end, 0);
    if (*end != '\0' || number > limit) return false;
    *value = number;
    return true;
}

template <typename Word>
bool ParseWords(const std::string& text, std::vector<Word>* words) {
    std::istringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        uint64_t value = 0;
        if (!ParseCount(item, static_cast<Word>(~Word{0}), &value)) return false;
        words->push_back(static_cast<Word>(value));
    }
    return !words->empty();
}

bool ParseMac(const std::string& text, std::array<uint8_t, 6>* mac) {
    std::string digits;
    for (char c : text) {
        if (c != ':' && c != '-') digits += c;
    }
    if (digits.size() != 12) return false;
    for (size_t i = 0; i < 6; ++i) {
        char* end = nullptr;
        const std::string pair = digits.substr(2 * i, 2);
        (*mac)[i] = static_cast<uint8_t>(std::strtoul(pair.c_str(), &end, 16));
        if (*end != '\0') return false;
    }
    return true;
}

// Words 0x3F of the section make its 64 words sum to 0xBABA.
void FixSectionChecksum(std::vector<uint16_t>* image, size_t start) {
    if (image->size() < start + 0x40) image->resize(start + 0x40, 0x0000);
    uint16_t sum = 0;
    for (size_t i = start; i < start + 0x3F; ++i) sum = static_cast<uint16_t>(sum + (*image)[i]);
    (*image)[start + 0x3F] = static_cast<uint16_t>(0xBABA - sum);
}

std::string DefaultNvmName(const PciAddress& address) {
    char name[48];
    std::snprintf(name, sizeof(name), "gigabit-%04x-%02x-%02x.%x", address.segment, address.bus, address.device,
                  address.function);
    return name;
}

// What a description gives: the device's configuration and the board,
// firmware and fault settings applied once the device is built.
struct GigabitSettings {
    gigabit::Config config;
    bool sfp = false;
    int flash = -1;  // the part's own default
    bool checksum = false;
    bool have_mac = false;
    std::array<uint8_t, 6> mac{};
    uint32_t holds = 0;
    bool swesmbi_held = false;
    bool overheated = false;
    bool phy_reset_blocked = false;
    uint32_t link_mode = 0;
    uint32_t i2c_phy = 0;
    int32_t pll_recoveries = 0;
    int serdes_partner = 0;
    gigabit::WriteFault write_fault = gigabit::WriteFault::kNone;
    uint32_t write_fault_at = 0;
    std::vector<std::pair<size_t, uint16_t>> words;
    gigabit::Faults hub_faults;
    unsigned sriov_vfs = 0;
    uint32_t wire_drop_every = 0;
    uint32_t wire_corrupt_every = 0;
    bool loopback_refused = false;
    bool loopback_plug = false;
    gigabit::Faults::Qav qav = gigabit::Faults::Qav::kAsBuilt;
    bool mailbox_loses = false;
    bool receive_stopped = false;
    int64_t transmit_stalls_after = -1;
    // ---- offloads
    bool checksums_not_inserted = false;
};

// A number up to `limit` into `field`.
template <typename Field>
bool ReadCount(const std::string& text, uint64_t limit, Field* field) {
    uint64_t number = 0;
    const bool ok = ParseCount(text, limit, &number);
    *field = static_cast<Field>(number);
    return ok;
}

// OFFSET:BITS pairs separated by commas, each OR-ed into `bits`.
bool ReadStuckBits(const std::string& text, std::map<uint32_t, uint32_t>* bits) {
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find(',', start);
        const std::string pair = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const size_t colon = pair.find(':');
        uint64_t offset = 0;
        uint64_t mask = 0;
        if (colon == std::string::npos || !ParseCount(pair.substr(0, colon), 0x1FFFC, &offset) ||
            !ParseCount(pair.substr(colon + 1), 0xFFFFFFFFu, &mask) || offset % 4 != 0) {
            return false;
        }
        (*bits)[static_cast<uint32_t>(offset)] |= static_cast<uint32_t>(mask);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

using gigabit::Family;
using gigabit::Media;
using S = GigabitSettings;
constexpr uint32_t kQ406DeviceId = 0x15F2;
using V = const std::string&;

constexpr SettingKey<GigabitSettings> kGigabitKeys[] = {
    // `family`: register map: `q303`, `classic`, `q311`, `server` (default), `hub` (integrated LAN,
    // with the software flag in 0x0F00, the indirect register window at 0x5B60-0x5B6C and the flash
    // controller), `q401` (the server map with a shadow RAM in front of a flash and the OTP iNVM)
    {"family",
     [](S& s, V v) {
         return ReadChoice(v,
                           {{"q303", Family::kQ303},
                            {"classic", Family::kClassic},
                            {"q311", Family::kQ311},
                            {"server", Family::kServer},
                            {"hub", Family::kHub},
                            {"q401", Family::kQ401}},
                           &s.config.family);
     }},
    // `eeprom`: `none`, `microwire` or `spi` (default); with `none` nothing drives the EEPROM
    // lines: data out floats high (an SPI status read says busy, so writes time out), EERD reads
    // 0xFFFF and EEWR writes never finish
    {"eeprom",
     [](S& s, V v) {
         using gigabit::EepromKind;
         return ReadChoice(v, {{"none", EepromKind::kNone}, {"microwire", EepromKind::kMicrowire}, {"spi", EepromKind::kSpi}},
                           &s.config.eeprom);
     }},
    // `nvm-words`: NVM size in words (default 256)
    {"nvm-words", [](S& s, V v) { return ReadCount(v, 0x8000, &s.config.nvm_words) && s.config.nvm_words >= 64; }},
    // `nvm`: first NVM words, comma-separated (`0x1200,0x3456`); the rest reads 0xFFFF
    {"nvm", [](S& s, V v) { return ParseWords(v, &s.config.nvm_image); }},
    // `nvm-name`: file of the NVM in the state directory (default `gigabit-SSSS-BB-DD.F`)
    {"nvm-name", [](S& s, V v) { return ReadStateName(v, &s.config.name); }},
    // `media`: `copper` (default), `fiber` or `serdes`
    {"media",
     [](S& s, V v) {
         return ReadChoice(v, {{"copper", Media::kCopper}, {"fiber", Media::kFiber}, {"serdes", Media::kSerdes}},
                           &s.config.media);
     }},
    // `reset-route`: which CTRL bit-26 write resets the MAC: `any` (default), `io` (only one
    // through the I/O window, as on the Q301, Q302 and Q305 generations) or `duplicate` (only one
    // to the CTRL duplicate at 0x0004 of the `classic` map, as on the later Q306/Q307); the rest of
    // a refused write lands
    {"reset-route",
     [](S& s, V v) {
         using gigabit::ResetRoute;
         return ReadChoice(v,
                           {{"any", ResetRoute::kAny},
                            {"io", ResetRoute::kIoWindow},
                            {"duplicate", ResetRoute::kCtrlDuplicate}},
                           &s.config.reset_route);
     }},
    // `eecd`: what the older PCI parts report in EECD: `q301` (bit 9, instead of the auto-read bit,
    // set for a 256-word Microwire part) or `q302` (bit 10 for a 256-word Microwire part or 16-bit
    // SPI addresses, bit 13 for a SPI part)
    {"eecd",
     [](S& s, V v) {
         using gigabit::EecdStyle;
         return ReadChoice(v, {{"q301", EecdStyle::kQ301}, {"q302", EecdStyle::kQ302}}, &s.config.eecd_style);
     }},
    // `mdio=bitbang`: the Q304's PHY management: software pins 2 (data, direction bit 24) and 3
    // (clock, direction bit 25) of CTRL carry clause-22 frames, sampled on the clock's rising edge
    // (at least 32 preamble ones); pin 4 of CTRL_EXT (direction bit 8) driven low holds the PHY in
    // reset, and letting it go resets it
    {"mdio",
     [](S& s, V v) {
         s.config.bitbang_mdio = v == "bitbang";
         return s.config.bitbang_mdio;
     }},
    // `signal-pin=loss`: a fiber part reports loss of signal on CTRL bit 19 (set: no light), as the
    // oldest parts do
    {"signal-pin",
     [](S& s, V v) {
         s.config.loss_of_signal_pin = v == "loss";
         return s.config.loss_of_signal_pin;
     }},
    // `phy-id`: identifier of the copper PHY (registers 2 and 3, default 0x01410CC0); it picks the
    // PHY kind. The built-in Q314 has 0x01410CB1, whose registers 0-15 answer on every page: its
    // loopback script writes the control register while page 2 is still selected; the built-in Q311
    // has 0x02A80380, the pulse-capture PHY the library takes that part to carry without reading it
    {"phy-id", [](S& s, V v) { return ReadCount(v, 0xFFFFFFFF, &s.config.phy_id); }},
    // PAIR:STATE@METRES,... (see phy::ParseCable)
    // `cable`: the copper cable the PHY's TDR engine measures: `PAIR:STATE@METRES` items (pair 0-3;
    // `good`, `open`, `short`, `mismatch` or `unusable`; 0-250 m), `partner:absent`, `engine:stuck`
    // (the engine's busy bit never clears), `link:up` (a pulse-capture set-up cannot drop the
    // link), `link:drops@N` (0-1000: the pulse-capture link-state register shows the drop only from
    // its Nth read on), `dc:N` (the echo's DC level) and `noise:N` (0-100: every echo byte after the marker
    // off by a pseudo-random amount of at most N, the same for each capture of a pair; a real cable
    // shows a few counts); pairs not named are good (the cable-test engines: gigabit_phy.h)
    {"cable", [](S& s, V v) { return phy::ParseCable(v, &s.config.cable); }},
    // `phy-address`: MDIO address of the PHY (default 1); the zk and wq kinds answer at addresses 1
    // and 2 whatever it says
    {"phy-address", [](S& s, V v) { return ReadCount(v, 31, &s.config.phy_address); }},
    // `csr-window`: the part answers the register window in configuration space: bytes 0x98
    // (register offset, bit 31 enables) and 0x9C (data)
    {"csr-window",
     [](S& s, V v) {
         s.config.csr_window = true;
         return v.empty() || v == "yes";
     }},
    // `mphy`: (server map) the Q411's on-chip mPHY at 0x0024 (address, line override bit 29, access
    // bits 30/31) and 0x0E10 (data) in place of the SerDes control; every data write is recorded
    // with its address and line override (`GigabitDevice::mphy_writes`)
    {"mphy", [](S& s, V v) { return ReadFlag(v, &s.config.mphy); }},
    // `timer`: `older` (default) or `later`: the IEEE 1588 timer generation (the `q401` map always
    // has the later one; the built-in Q320, Q410 and Q411 carry `later`, as the library drives
    // them)
    {"timer",
     [](S& s, V v) {
         s.config.later_timer = v == "later";
         return v == "older" || v == "later";
     }},
    // `sfp`: a pluggable module whose 512-byte memory answers the I2C command register (0x1028)
    {"sfp", [](S& s, V v) { return ReadFlag(v, &s.sfp); }},
    // `flash`: `yes` or `no`: a flash fitted beside the NVM (EECD bit 19 reads 1); default `yes` on
    // `q401`, `no` on the other maps (the built-in Q410 and Q411 carry one, as their reset-default
    // register check expects)
    {"flash",
     [](S& s, V v) {
         s.flash = v == "yes" ? 1 : 0;
         return v == "yes" || v == "no";
     }},
    // `invm`: `q401` only: the first iNVM dwords as the part leaves the factory, comma-separated;
    // the rest are 0
    {"invm", [](S& s, V v) { return ParseWords(v, &s.config.invm_image) && s.config.invm_image.size() <= 64; }},
    // `flash-nvm`: (family `q311`) the Q313/Q314 variant with 2048 words of NVM in flash: EECD bits
    // 15-16 read 11b, EERD and EEWR reach a shadow copy, and only a commit (EECD bit 19, busy for
    // 30 ms) writes it to the flash and the state directory
    {"flash-nvm",
     [](S& s, V v) {
         s.config.nvm_words = 2048;
         return ReadFlag(v, &s.config.flash_nvm);
     }},
    // `size-word-lock`: (family `q311`) the Q311's guard on the size word: while EECD bit 8 reads 1
    // (the NVM summed right at the last load) the host's writes to word 0x12, over the EEPROM lines
    // or EEWR, are dropped; only the firmware's size-word patch changes it
    {"size-word-lock", [](S& s, V v) { return ReadFlag(v, &s.config.size_word_lock); }},
    // `flash-shared`: (with `flash-nvm`) the flash is shared with the platform and protected: EECD
    // bit 25 reads 0 (1 without the key)
    {"flash-shared", [](S& s, V v) { return ReadFlag(v, &s.config.flash_shared); }},
    // `fla-strap`: FLA's hardware bits: bit 6 (the Q401 class's protected programming mode) and
    // bits 19:17 (its flash size code)
    {"fla-strap", [](S& s, V v) { return ReadCount(v, 0xFFFFFFFFu, &s.config.fla_strap); }},
    // `sections=4`: the port takes its station address from its own NVM section (0x000, 0x080,
    // 0x0C0, 0x100 for functions 0-3)
    {"sections",
     [](S& s, V v) {
         s.config.port_sections = true;
         return v == "4";
     }},
    // `mac`: station address (12 hex digits) put into words 0-2 of each section, the last byte
    // counting up per section
    {"mac",
     [](S& s, V v) {
         s.have_mac = true;
         return ParseMac(v, &s.mac);
     }},
    // `words`: `ADDRESS:VALUE` pairs, comma-separated; the words below the
    // highest one named that are not given read 0 (and, with `mac` or
    // `checksum`, those of the first section(s)); the rest read 0xFFFF
    {"words",
     [](S& s, V v) {
         std::istringstream items(v);
         std::string item;
         bool ok = !v.empty();
         while (ok && std::getline(items, item, ',')) {
             const size_t colon = item.find(':');
             uint64_t address = 0;
             uint64_t word = 0;
             ok = colon != std::string::npos && ParseCount(item.substr(0, colon), 0x7FFF, &address) &&
                  ParseCount(item.substr(colon + 1), 0xFFFF, &word);
             if (ok) s.words.emplace_back(static_cast<size_t>(address), static_cast<uint16_t>(word));
         }
         return ok;
     }},
    // `checksum`: make each section's checksum word right (after `mac` and `words`); with `mac`
    // or `checksum` the words of the first section(s) not given read 0
    {"checksum", [](S& s, V v) { return ReadFlag(v, &s.checksum); }},
    // `fw-holds`: SW_FW_SYNC resources the firmware holds (`0x1` the NVM), shown in bits 16-31
    {"fw-holds", [](S& s, V v) { return ReadCount(v, 0xFFFF, &s.holds); }},
    // `swesmbi-held`: the firmware never lets SWESMBI (0x5B50 bit 1) stick
    {"swesmbi-held", [](S& s, V v) { return ReadFlag(v, &s.swesmbi_held); }},
    // `link-mode`: `server` and `q401` maps: the link mode strapped in CTRL_EXT bits 22-23 after
    // reset: `internal` (default), `1000base-kx`, `sgmii`, `serdes`
    {"link-mode",
     [](S& s, V v) {
         return ReadChoice(v, {{"internal", 0u}, {"1000base-kx", 1u}, {"sgmii", 2u}, {"serdes", 3u}}, &s.link_mode);
     }},
    // What the far end of a fiber or SerDes link does.
    // `serdes-partner`: the far end of a fiber or SerDes link: `autoneg` (default: sends /C/),
    // `forced` (synchronised, no /C/), `none` (no signal), `noise` (invalid symbols, no /C/)
    {"serdes-partner",
     [](S& s, V v) {
         return ReadChoice(v, {{"autoneg", 0}, {"forced", 1}, {"none", 2}, {"noise", 3}}, &s.serdes_partner);
     }},
    // `i2c-phy`: the PHY also answers I2C commands (I2CCMD) at this address (1-7); other addresses
    // are unreadable
    {"i2c-phy", [](S& s, V v) { return ReadCount(v, 7, &s.i2c_phy) && s.i2c_phy >= 1; }},
    // `pll-recoveries`: `q401` without a flash: the internal PHY's PLL reads unconfigured until
    // this many recoveries have run (default 0), or `never`
    {"pll-recoveries",
     [](S& s, V v) {
         if (v != "never") return ReadCount(v, 100, &s.pll_recoveries);
         s.pll_recoveries = -1;
         return true;
     }},
    // `overheated`: the thermal status (0x8110) reports an overheat stop
    {"overheated", [](S& s, V v) { return ReadFlag(v, &s.overheated); }},
    // `phy-reset`: `blocked`: the firmware keeps the host from resetting the PHY (MANC bit 18 set,
    // a CTRL PHY reset does nothing); `allowed` (default)
    {"phy-reset",
     [](S& s, V v) {
         s.phy_reset_blocked = v == "blocked";
         return v == "blocked" || v == "allowed";
     }},
    // FIRST:LAST 4 KB sectors of the LAN region (both banks).
    // `flash-region`: `FIRST:LAST` sectors of the LAN region (default `0:1`: two 4 KB banks)
    {"flash-region",
     [](S& s, V v) {
         const size_t colon = v.find(':');
         uint64_t first = 0;
         uint64_t last = 0;
         const bool ok = colon != std::string::npos && ParseCount(v.substr(0, colon), 0x1FFF, &first) &&
                         ParseCount(v.substr(colon + 1), 0x1FFF, &last) && last >= first;
         s.config.hub_flash.first_sector = static_cast<uint32_t>(first);
         s.config.hub_flash.last_sector = static_cast<uint32_t>(last);
         return ok;
     }},
    // `flash-erase-code`: the status's erase-size code 0-3 (default 1)
    {"flash-erase-code", [](S& s, V v) { return ReadCount(v, 3, &s.config.hub_flash.erase_code); }},
    // LOW:HIGH, the opcode menu the platform programmed (entries 0-3, 4-7).
    // `flash-menu`: `LOW:HIGH`, the software-sequencing opcode menu (0x98, 0x9C) the platform's
    // firmware programmed at boot (default 0: none, so a cycle ends in error until a driver
    // programs it)
    {"flash-menu",
     [](S& s, V v) {
         const size_t colon = v.find(':');
         uint64_t low = 0;
         uint64_t high = 0;
         const bool ok = colon != std::string::npos && ParseCount(v.substr(0, colon), 0xFFFFFFFF, &low) &&
                         ParseCount(v.substr(colon + 1), 0xFFFFFFFF, &high);
         s.config.hub_flash.platform_menu[0] = static_cast<uint32_t>(low);
         s.config.hub_flash.platform_menu[1] = static_cast<uint32_t>(high);
         return ok;
     }},
    // `bank0`, `bank1`: first words of each bank, comma-separated; the rest reads 0xFFFF
    {"bank0", [](S& s, V v) { return ParseWords(v, &s.config.hub_flash.banks[0]); }},
    {"bank1", [](S& s, V v) { return ParseWords(v, &s.config.hub_flash.banks[1]); }},
    // `eec-bank`: EEC (0x10) bits 8-9 report a valid signature and bit 22 its bank (types 19-20
    // read the bank there)
    {"eec-bank", [](S& s, V v) { return ReadFlag(v, &s.config.hub_flash.eec_bank); }},
    // `bank-size-code`: register 0x0C bits 1-5: bank size in K words less one (default 0)
    {"bank-size-code", [](S& s, V v) { return ReadCount(v, 0x1F, &s.config.hub_flash.bank_size_code); }},
    // `flash-descriptor=invalid`: status bit 14 clear: every cycle is refused
    {"flash-descriptor",
     [](S& s, V v) {
         s.hub_faults.flash_descriptor_invalid = true;
         return v == "invalid";
     }},
    // `flash-busy`: cycle in progress never clears
    {"flash-busy", [](S& s, V v) { return ReadFlag(v, &s.hub_faults.flash_stuck_busy); }},
    // `flash-erase-error`: `N` or `always`: the next N (or every) erase cycles end with the error
    // bit, nothing erased
    {"flash-erase-error",
     [](S& s, V v) {
         uint64_t number = 0;
         const bool ok = v == "always" || (ParseCount(v, 0xFFFFFFFE, &number) && number >= 1);
         s.hub_faults.flash_erase_errors = v == "always" ? UINT32_MAX : static_cast<uint32_t>(number);
         return ok;
     }},
    // `flash-stuck-byte`: a flash byte address whose write cycles end with the error bit,
    // unprogrammed
    {"flash-stuck-byte", [](S& s, V v) { return ReadCount(v, 0xFFFFFF, &s.hub_faults.flash_stuck_byte); }},
    // `flash-parallel`: a parallel flash chip behind the flash window instead of the SPI chip, by
    // its ID in four hexadecimal digits (`BFD4`); the ID gives its size and command set
    {"flash-parallel",
     [](S& s, V v) {
         flash::ParallelFlashConfig parallel;
         uint64_t number = 0;
         const bool ok = ParseCount("0x" + v, 0xFFFF, &number) &&
                         flash::ParallelFlashConfigFor(static_cast<uint16_t>(number), &parallel);
         s.config.parallel_flash_id = static_cast<uint16_t>(number);
         return ok;
     }},
    // `flash-bar`: `N`: memory BAR N (1-5) is the flash window onto the chip
    {"flash-bar", [](S& s, V v) { return ReadCount(v, 5, &s.config.flash_bar) && s.config.flash_bar >= 1; }},
    // `packet-buffer`: how the packet buffer is sized and reached: `direct` (the default but on
    // `q401`: the PBA split behind the window at 0x10000), `paged` (the same through a 4 KB page
    // chosen in 0x3400), `corrib`, `q320`, `q401` (the default on `q401`): sizes in
    // 0x2404/0x3004/0x3404 behind the line window at 0x3100
    {"packet-buffer",
     [](S& s, V v) {
         using gigabit::PacketBuffer;
         return ReadChoice(v,
                           {{"direct", PacketBuffer::kDirect},
                            {"paged", PacketBuffer::kPaged},
                            {"corrib", PacketBuffer::kCorrib},
                            {"q320", PacketBuffer::kQ320},
                            {"q401", PacketBuffer::kQ401}},
                           &s.config.packet_buffer);
     }},
    // `nvm-fault`: `KIND@N`: the N-th NVM write since power-up (from 1; a word or page programmed
    // into an EEPROM, an EEWR or shadow-RAM write, a flash commit or update) meets a fault.
    // `refuse`: nothing is written (a refused commit stays busy 2.5 s and ends without copying);
    // `timeout`: the write lands but the part stays busy 2.5 s, longer than any driver waits;
    // `power-loss`: the write is torn (an SPI page keeps its first byte, a Microwire or EEWR word
    // its low byte) and a shadow copy being written or committed is lost, reloaded from the flash.
    // The count is `GigabitDevice::counters.nvm_writes`
    {"nvm-fault",
     [](S& s, V v) {
         using gigabit::WriteFault;
         const size_t at = v.find('@');
         const bool ok = at != std::string::npos && ReadCount(v.substr(at + 1), 0xFFFFFFFF, &s.write_fault_at) &&
                         s.write_fault_at >= 1;
         return ReadChoice(v.substr(0, at),
                           {{"refuse", WriteFault::kRefused}, {"timeout", WriteFault::kSlow}, {"power-loss", WriteFault::kTorn}},
                           &s.write_fault) &&
                ok;
     }},
    // `wire-drop`: `N` (1 or more): every N-th frame the part sends onto the cable is lost
    // there (ring::FramePort's `line_drop_every`); frames in MAC loopback never meet it
    {"wire-drop", [](S& s, V v) { return ReadCount(v, 0xFFFFFFFFu, &s.wire_drop_every) && s.wire_drop_every >= 1; }},
    // `wire-corrupt`: `N` (1 or more): every N-th frame the part sends onto the cable arrives with
    // one byte changed (ring::FramePort's `line_corrupt_every`): a loopback plug sends it back as it
    // came, so a test that compares what came back finds it changed; frames in MAC loopback never
    // meet it
    {"wire-corrupt",
     [](S& s, V v) { return ReadCount(v, 0xFFFFFFFFu, &s.wire_corrupt_every) && s.wire_corrupt_every >= 1; }},
    // `loopback`: `refused`: the part takes no loopback mode: RCTL bits 6-7 and the PHY's control
    // bit 14 never stick, so the module's MAC loopback set-up fails and the link state reports mode
    // 0
    {"loopback",
     [](S& s, V v) {
         s.loopback_refused = v == "refused";
         return s.loopback_refused;
     }},
    // `plug`: `loopback`: a loopback plug in the port, the port's wire partner: every frame sent
    // comes back at once; on copper the plug closes the link and answers the PHY's own abilities,
    // so the link comes up at the speed the PHY is forced or negotiates to (10, 100 or 1000 Mb/s)
    {"plug",
     [](S& s, V v) {
         s.loopback_plug = v == "loopback";
         return s.loopback_plug;
     }},
    // `mailbox`: `lose-message`: the PF's writes to its mailbox memory (0x0800 + 64 n) are lost, so
    // a message it sends never reaches the VF
    {"mailbox",
     [](S& s, V v) {
         s.mailbox_loses = v == "lose-message";
         return s.mailbox_loses;
     }},
    // `receive`: `stopped`: the receive path takes nothing more, every frame arriving at the port
    // is lost (ring::FramePort's `receive_stopped`)
    {"receive",
     [](S& s, V v) {
         s.receive_stopped = v == "stopped";
         return s.receive_stopped;
     }},
    // `transmit-stall`: `N` (0 or more): the transmit DMA hangs once N frames have left the port
    // since power-up: a tail write after that fetches no descriptor, the head stays and none is
    // marked done, so a transmit waiting for its completion times out (0: the first frame never
    // goes)
    {"transmit-stall", [](S& s, V v) { return ReadCount(v, 0xFFFFFFFFu, &s.transmit_stalls_after); }},
    // ---- offloads: transmit checksums the descriptors ask for are left as
    // written (offload=no-checksum-insertion).
    // `offload`: `no-checksum-insertion`: transmit checksums the descriptors ask for are left as
    // the host wrote them
    {"offload",
     [](S& s, V v) {
         s.checksums_not_inserted = v == "no-checksum-insertion";
         return s.checksums_not_inserted;
     }},
    // `qav`: `q401` only, a fault of the QAV transmit arbiter: `no-idle-slope` (shaped queues send
    // at line rate), `no-launch-time` (launch times are ignored) or `round-robin` (ready queues are
    // served in turn instead of by strict priority)
    {"qav",
     [](S& s, V v) {
         using Q = gigabit::Faults::Qav;
         return ReadChoice(v, {{"no-idle-slope", Q::kNoIdleSlope}, {"no-launch-time", Q::kNoLaunchTime},
                               {"round-robin", Q::kRoundRobin}},
                           &s.qav);
     }},
    // `sriov`: `N` (1-8, `server` and `q401` maps): the SR-IOV capability at configuration offset
    // 0x160 with N virtual functions, their register windows in VF BAR 0
    {"sriov",
     [](S& s, V v) { return ReadCount(v, gigabit::GigabitDevice::kVfMailboxes, &s.sriov_vfs) && s.sriov_vfs >= 1; }},
    // ---- self tests: register bits that always read 1 or 0,
    // OFFSET:BITS[,OFFSET:BITS...]
    {"stuck-high", [](S& s, V v) { return ReadStuckBits(v, &s.hub_faults.stuck_high); }},
    {"stuck-low", [](S& s, V v) { return ReadStuckBits(v, &s.hub_faults.stuck_low); }},
};

// The flash chip's keys, which the SPI flash part reads.
bool TakeSpiFlashKey(GigabitSettings& s, const std::string& key, const std::string& value, bool*, std::string* error) {
    return flash::ParseSpiFlashSetting(key, value, &s.config.spi_flash_config, &s.config.spi_flash, error);
}

struct GigabitVfSettings {
    Machine* machine;
    gigabit::GigabitDevice* pf = nullptr;
    uint64_t vf = 0;
};

constexpr SettingKey<GigabitVfSettings> kGigabitVfKeys[] = {
    {"vf", [](GigabitVfSettings& s, V v) { return ParseCount(v, gigabit::GigabitDevice::kVfMailboxes - 1, &s.vf); }},
};

// The physical function, which an earlier line must have described.
bool TakePfKey(GigabitVfSettings& s, const std::string& key, const std::string& value, bool*, std::string* error) {
    if (key != "pf") return false;
    PciAddress address;
    PciFunction* parent = ParsePciAddress(value, &address) ? s.machine->pci->Find(address) : nullptr;
    s.pf = parent != nullptr ? dynamic_cast<gigabit::GigabitDevice*>(parent->model.get()) : nullptr;
    if (s.pf == nullptr) *error = "pf=" + QuotedValue(value) + " names no gigabit function described before";
    return true;
}

}  // namespace

bool AttachGigabitModel(Machine& machine, PciFunction& function, const ModelSettings& settings, std::string* error) {
    const PciBar& registers = function.bars[0];
    if ((registers.kind != BarKind::Memory32 && registers.kind != BarKind::Memory64) ||
        registers.size != gigabit::GigabitDevice::kWindowLength) {
        *error = "model=gigabit needs bar0 as a 128K memory BAR";
        return false;
    }
    GigabitSettings given;
    given.config.name = DefaultNvmName(function.address);
    if (!ReadSettings<GigabitSettings>(settings, kGigabitKeys, "gigabit", given, error, TakeSpiFlashKey)) return false;
    gigabit::Config& config = given.config;
    const bool have_mac = given.have_mac;
    const bool checksum = given.checksum;
    const std::array<uint8_t, 6>& mac = given.mac;
    // The station address goes into each section the part has, the last
    // byte counting up per section; then the checksums are made right.
    const size_t sections = config.port_sections ? 4 : 1;
    if (have_mac || checksum) {
        const size_t needed = config.port_sections ? 0x140 : 0x40;
        if (config.nvm_image.size() < needed) config.nvm_image.resize(needed, 0x0000);
    }
    for (size_t port = 0; port < sections && have_mac; ++port) {
        const size_t start = port == 0 ? 0 : 0x40 + 0x40 * port;
        std::array<uint8_t, 6> own = mac;
        own[5] = static_cast<uint8_t>(own[5] + port);
        for (size_t i = 0; i < 3; ++i) config.nvm_image[start + i] = static_cast<uint16_t>(own[2 * i] | own[2 * i + 1] << 8);
    }
    for (const auto& [address, word] : given.words) {
        if (config.nvm_image.size() <= address) config.nvm_image.resize(address + 1, 0x0000);
        config.nvm_image[address] = word;
    }
    for (size_t port = 0; port < sections && checksum; ++port) {
        FixSectionChecksum(&config.nvm_image, port == 0 ? 0 : 0x40 + 0x40 * port);
    }
    if (config.nvm_image.size() > config.nvm_words) {
        *error = "the NVM image is larger than nvm-words";
        return false;
    }
    if (config.flash_bar >= 0) {
        const PciBar& window = function.bars[config.flash_bar];
        if (window.kind != BarKind::Memory32 && window.kind != BarKind::Memory64) {
            *error = "flash-bar names no memory BAR";
            return false;
        }
    }
    if (!machine.ClaimStateName(config.name, error)) return false;
    config.q406 = function.ReadConfig(2, 2) == kQ406DeviceId;
    for (uint16_t q315 : {0x10A7, 0x10A9, 0x10AA, 0x10AC, 0x10D6, 0x10E2, 0xF0E0, 0xFF20}) {
        if (function.ReadConfig(2, 2) == q315) config.pool_number = true;
    }
    auto device = std::make_unique<gigabit::GigabitDevice>(std::move(config));
    if (given.flash >= 0) device->board.flash_present = given.flash == 1;
    device->board.function = function.address.function & 3;
    device->firmware.holds_resources = given.holds;
    device->faults.firmware_holds_swesmbi = given.swesmbi_held;
    device->faults.flash_descriptor_invalid = given.hub_faults.flash_descriptor_invalid;
    device->faults.flash_stuck_busy = given.hub_faults.flash_stuck_busy;
    device->faults.flash_erase_errors = given.hub_faults.flash_erase_errors;
    device->faults.flash_stuck_byte = given.hub_faults.flash_stuck_byte;
    device->faults.stuck_high = given.hub_faults.stuck_high;
    device->faults.stuck_low = given.hub_faults.stuck_low;
    device->faults.nvm_write_fault = given.write_fault;
    device->faults.nvm_write_fault_at = given.write_fault_at;
    if (given.overheated) device->board.thermal_status = 0x2000;
    if (given.phy_reset_blocked) device->firmware.manc |= 1u << 18;
    device->board.link_mode = given.link_mode;
    device->port().line_drop_every = given.wire_drop_every;
    device->port().line_corrupt_every = given.wire_corrupt_every;
    device->faults.loopback_refused = given.loopback_refused;
    device->faults.qav = given.qav;
    device->faults.mailbox_loses_messages = given.mailbox_loses;
    device->port().receive_stopped = given.receive_stopped;
    device->faults.transmit_stalls_after = given.transmit_stalls_after;
    device->faults.transmit_checksums_not_inserted = given.checksums_not_inserted;
    device->phy().loopback_refused = given.loopback_refused;
    if (given.loopback_plug) device->FitLoopbackPlug();
    device->board.i2c_phy_address = given.i2c_phy;
    device->board.pll_recoveries_needed = given.pll_recoveries;
    device->board.partner_autoneg = given.serdes_partner == 0;
    device->board.signal = given.serdes_partner != 2;
    device->board.invalid_symbols = given.serdes_partner == 3;
    if (given.sfp) {
        device->board.sfp.assign(512, 0);
        device->board.sfp[0] = 0x03;  // identifier: a pluggable transceiver
    }
    device->AttachToFunction(machine, function);
    if (given.sriov_vfs != 0) {
        device->sriov = std::make_shared<gigabit::GigabitSriov>(machine, function, *device, given.sriov_vfs);
    }
    function.model = std::move(device);
    return true;
}

// A virtual function tied to mailbox `vf` of the physical function `pf`,
// which an earlier line of the description must have made.
bool AttachGigabitVfModel(Machine& machine, PciFunction& function, const ModelSettings& settings, std::string* error) {
    const PciBar& registers = function.bars[0];
    if ((registers.kind != BarKind::Memory32 && registers.kind != BarKind::Memory64) ||
        registers.size < gigabit::GigabitVfDevice::kWindowLength) {
        *error = "model=gigabit-vf needs bar0 as a memory BAR of 16K or more";
        return false;
    }
    GigabitVfSettings given{&machine};
    if (!ReadSettings<GigabitVfSettings>(settings, kGigabitVfKeys, "gigabit-vf", given, error, TakePfKey)) return false;
    gigabit::GigabitDevice* pf = given.pf;
    const uint64_t vf_number = given.vf;
    auto device = std::make_unique<gigabit::GigabitVfDevice>(machine, pf, static_cast<unsigned>(vf_number));
    device->AttachToFunction(function);
    function.model = std::move(device);
    return true;
}

}  // namespace sim
