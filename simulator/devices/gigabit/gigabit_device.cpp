// The gigabit device model: register file, behaviours and the firmware.
#include "devices/gigabit/gigabit_device.h"
#include "devices/gigabit/gigabit_registers.h"

#include <algorithm>

#include "sim_machine.h"

namespace sim::gigabit {

namespace {

// Registers, as the hardware defines them.
constexpr uint32_t CTRL_DUP = 0x0004;  // the older parts' duplicate of CTRL
constexpr uint32_t FLA = 0x001C;  // flash access: the flash pins, requested and granted
constexpr uint32_t MDIC = 0x0020;
constexpr uint32_t DSTL = 0x0034;  // MAC-PHY interconnect: register in bits 20:16, read request bit 21
constexpr uint32_t FCAL = 0x0028;
constexpr uint32_t FCAH = 0x002C;
constexpr uint32_t FCT = 0x0030;
constexpr uint32_t FCTTV = 0x0170;
constexpr uint32_t TXCW = 0x0178;
constexpr uint32_t RXCW = 0x0180;
constexpr uint32_t AIT = 0x0458;
constexpr uint32_t LEDCTL = 0x0E00;
constexpr uint32_t EXTCNF_CTRL = 0x0F00;  // extended configuration control: software flag in bit 5
constexpr uint32_t I2CCMD = 0x1028;
constexpr uint32_t EEWR = 0x102C;
constexpr uint32_t STATS_FIRST = 0x4000;
constexpr uint32_t STATS_LAST = 0x40FC;
constexpr uint32_t PCS_LSTAT = 0x420C;
constexpr uint32_t PCS_ANADV = 0x4218;
constexpr uint32_t PCS_LPAB = 0x421C;
constexpr uint32_t GCR = 0x5B00;
constexpr uint32_t FACTPS = 0x5B30;
constexpr uint32_t TCTL_EXT = 0x0404;
constexpr uint32_t MDICNFG = 0x0E04;
constexpr uint32_t FLOP = 0x103C;         // flash opcodes
constexpr uint32_t SWSM2 = 0x5B58;        // a port of the card already cleared SMBI
constexpr uint32_t SW_FW_SYNC = 0x5B5C;   // resources: software bits 0-15, firmware bits 16-31
constexpr uint32_t FLASH_CONFIG_Q320 = 0x5BBC;
constexpr uint32_t FLASH_CONFIG_Q410 = 0x5BFC;
constexpr uint32_t THERMAL_STATUS = 0x8110;

// Bits.
constexpr uint32_t CTRL_MASTER_DISABLE = 1u << 2;
constexpr uint32_t CTRL_SWDPIN1 = 1u << 19;
constexpr uint32_t CTRL_RST = 1u << 26;
constexpr uint32_t CTRL_MDIO = 1u << 20;      // software pin 2
constexpr uint32_t CTRL_MDC = 1u << 21;       // software pin 3
constexpr uint32_t CTRL_MDIO_DIR = 1u << 24;  // pin 2 driven by the host
constexpr uint32_t CTRL_EXT_PIN4 = 1u << 4;
constexpr uint32_t CTRL_EXT_PIN4_DIR = 1u << 8;
constexpr uint32_t CTRL_DEV_RST = 1u << 29;
constexpr uint32_t STATUS_DEV_RST_SET = 1u << 20;
constexpr uint32_t STATUS_PCI66 = 1u << 11;
constexpr uint32_t STATUS_BUS64 = 1u << 12;
constexpr uint32_t STATUS_PCIX = 1u << 13;
constexpr uint32_t STATUS_MASTER_ENABLE = 1u << 19;
constexpr uint32_t EECD_SK = 1u << 0;
constexpr uint32_t EECD_CS = 1u << 1;
constexpr uint32_t EECD_DI = 1u << 2;
constexpr uint32_t EECD_DO = 1u << 3;
constexpr uint32_t EECD_FWE = 3u << 4;  // flash writes: 01 disabled, 10 enabled
constexpr uint32_t EECD_REQ = 1u << 6;
constexpr uint32_t EECD_GNT = 1u << 7;
constexpr uint32_t EECD_ADDR_BITS = 1u << 10;  // 16-bit SPI addresses
constexpr uint32_t EECD_SPI_PART = 1u << 13;   // the Q302 family: a SPI part (else Microwire)
constexpr uint32_t EECD_NVM_IN_FLASH = 3u << 15;
constexpr uint32_t EECD_ERRORS = 7u << 15;     // later parts: blocked, aborted, timed out
constexpr uint32_t EECD_BLOCKED = 1u << 15;
constexpr uint32_t EECD_ERROR_CLEAR = 1u << 18;
constexpr uint32_t EECD_FLUPD = 1u << 19;      // flash commit of the shadow copy
constexpr uint32_t EECD_AUPDEN = 1u << 20;
constexpr uint32_t FLA_SCK = 1u << 0;
constexpr uint32_t FLA_CS = 1u << 1;  // set: chip deselected
constexpr uint32_t FLA_SI = 1u << 2;  // towards the chip
constexpr uint32_t FLA_SO = 1u << 3;  // from the chip
constexpr uint32_t FLA_REQ = 1u << 4;
constexpr uint32_t FLA_GNT = 1u << 5;
constexpr uint32_t FLA_STRAP_BITS = (1u << 6) | (7u << 17);
constexpr uint32_t FLA_BUSY = 1u << 30;
constexpr uint32_t FLA_ERASE = 1u << 31;
constexpr uint32_t EECD_FLASH_OWN = 1u << 25;  // Q313/Q314 flash NVM: the flash is the part's own
constexpr uint32_t CTRL_EXT_EE_RST = 1u << 13;
constexpr uint32_t TXCW_ANE = 1u << 31;
constexpr uint32_t RAH_AV = 1u << 31;
constexpr uint32_t FWSM_VALID = 1u << 15;
constexpr uint32_t MANC_FLEX_BUSY = 1u << 30;
constexpr uint32_t PCS_LSTS_LINK_OK = 1u << 0;
constexpr uint32_t PCS_LSTS_AN_COMPLETE = 1u << 16;
constexpr uint32_t PCS_LSTS_SPEED_1000 = 1u << 2;
constexpr uint32_t PCS_LSTS_FULL_DUPLEX = 1u << 3;
constexpr uint32_t PCS_LCTL_FSD = 1u << 4;
constexpr uint32_t PCS_LCTL_FORCE_LINK = 1u << 5;
constexpr uint32_t PCS_LCTL_AN_ENABLE = 1u << 16;
constexpr uint32_t SCTL_READY = 1u << 31;
// The I/O window: the address port selects a register of the 128 KB window,
// the data port reaches it.
constexpr uint64_t IOADDR = 0x0;
constexpr uint64_t IODATA = 0x4;
// The configuration-space window: bit 31 of the address register lets the
// data register reach the register the low bits select.
constexpr uint32_t CSR_WINDOW_ENABLE = 1u << 31;
constexpr unsigned kPmcsrOffset = 0x44;  // power-management control: bits 0-1 the power state

constexpr uint32_t FWSM_PATCH_BUSY = 1u << 0;
constexpr uint32_t kSizeWord = 0x12;
constexpr uint32_t kPatchValueWord = 0x3F;
constexpr uint32_t kPatchPointerWord = 0xF8;
constexpr uint64_t kPatchRunNs = 100'000'000;

constexpr uint32_t kFirmwareLoadMode = 4;

// Times of the things the hardware does by itself.
constexpr uint64_t kAutoReadNs = 500'000;
constexpr uint64_t kEerdNs = 2'000;
constexpr uint64_t kEewrNs = 1'000'000;
constexpr uint64_t kMasterDrainNs = 20'000;
constexpr uint64_t kFlashCommitNs = 30'000'000;  // a sector erase and its program
constexpr uint64_t kConfigDoneNs = 1'000'000;     // the configuration cycle after a reset
constexpr uint32_t kCrcErrorCount = 0x4000;       // CRCERRS

struct Layout {
    uint32_t receive_addresses;
    uint32_t multicast;
    uint32_t vlan;
    uint32_t flow_low;
    uint32_t flow_high;
};

Layout LayoutOf(Family family) {
    if (family == Family::kQ303) return {0x0040, 0x0200, 0x0600, 0x0168, 0x0160};
    return {0x5400, 0x5200, 0x5600, 0x2160, 0x2168};
}

bool NeedsGrant(Family family) { return family != Family::kQ303; }

// The register-driven NVM access and the size bits of EECD are those of the
// PCI Express parts.
bool HasSizedEecd(Family family) { return family == Family::kQ311 || family == Family::kServer; }

unsigned Log2(uint32_t value) {
    unsigned bits = 0;
    while ((1u << (bits + 1)) <= value) ++bits;
    return bits;
}

unsigned DefaultAddressBits(const Config& config) {
    if (config.address_bits != 0) return config.address_bits;
    if (config.eeprom == EepromKind::kMicrowire) return config.nvm_words > 64 ? 8 : 6;
    return config.nvm_words * 2 > 512 ? 16 : 8;
}

}  // namespace

GigabitDevice::Table GigabitDevice::BuildTable(Family family) {
    Table table = BuildFamilyTable(family);
    AddQueueRegisters(table, family);
    AddBufferRegisters(table, family);
    if (family != Family::kQ303 && family != Family::kClassic) AddOffloadRegisters(table);
    // The shaper's registers take the place of the third buffer size there.
    if (family == Family::kQ401) AddQavRegisters(table);
    AddSelfTestRegisters(table, family);
    return table;
}

GigabitDevice::Table GigabitDevice::BuildFamilyTable(Family family) {
    Table table;
    auto plain = [&](uint32_t offset, const char* name, uint32_t reset = 0) {
        table[offset] = {name, reset, nullptr, nullptr};
    };
    auto with = [&](uint32_t offset, const char* name, uint32_t (GigabitDevice::*read)(uint32_t),
                    void (GigabitDevice::*write)(uint32_t, uint32_t), uint32_t reset = 0) {
        table[offset] = {name, reset, read, write};
    };
    auto array = [&](uint32_t base, uint32_t count, const char* name) {
        for (uint32_t i = 0; i < count; ++i) plain(base + 4 * i, name);
    };
    const Layout layout = LayoutOf(family);

    // Common to every family.
    with(CTRL, "CTRL", &GigabitDevice::ReadCtrl, &GigabitDevice::WriteCtrl);
    with(STATUS, "STATUS", &GigabitDevice::ReadStatus, &GigabitDevice::WriteStatus);
    with(EECD, "EECD", &GigabitDevice::ReadEecd, &GigabitDevice::WriteEecd);
    with(CTRL_EXT, "CTRL_EXT", nullptr, &GigabitDevice::WriteCtrlExt);
    with(MDIC, "MDIC", &GigabitDevice::ReadMdic, &GigabitDevice::WriteMdic);
    plain(FCAL, "FCAL");
    plain(FCAH, "FCAH");
    plain(FCT, "FCT");
    plain(IMS, "IMS");
    with(IMC, "IMC", &GigabitDevice::ReadZero, &GigabitDevice::WriteImc);
    plain(FCTTV, "FCTTV");
    plain(TXCW, "TXCW");
    with(RXCW, "RXCW", &GigabitDevice::ReadRxcw, &GigabitDevice::WriteReadOnly);
    plain(TCTL, "TCTL", 0x000400F8);  // collision distance 0x40
    plain(AIT, "AIT");
    with(LEDCTL, "LEDCTL", nullptr, &GigabitDevice::WriteLedControl, 0x07068302);
    plain(layout.flow_low, "FCRTL");
    plain(layout.flow_high, "FCRTH");
    array(layout.receive_addresses, 32, "RA");
    array(layout.multicast, 128, "MTA");
    array(layout.vlan, 128, "VFTA");
    for (uint32_t offset = STATS_FIRST; offset <= STATS_LAST; offset += 4) {
        with(offset, "STATISTICS", &GigabitDevice::ReadCounter, &GigabitDevice::WriteReadOnly);
    }
    if (family == Family::kQ303) return table;

    with(EERD, "EERD", &GigabitDevice::ReadEerd, &GigabitDevice::WriteEerd);
    with(FLA, "FLA", &GigabitDevice::ReadFla, &GigabitDevice::WriteFla);
    if (family == Family::kClassic) {
        with(CTRL_DUP, "CTRL_DUP", &GigabitDevice::ReadCtrl, &GigabitDevice::WriteCtrlDuplicate);
        // The transmit FIFO's pointers (the Q308's wrap workaround resets
        // them) and the transmit ring's head and tail.
        plain(0x3410, "TDFH");
        plain(0x3418, "TDFT");
        plain(0x3420, "TDFHS");
        plain(0x3428, "TDFTS");
        if (table.find(0x3810) == table.end()) plain(0x3810, "TDH");
        if (table.find(0x3818) == table.end()) plain(0x3818, "TDT");
    }
    with(SCTL, "SCTL", &GigabitDevice::Read8BitControl, &GigabitDevice::Write8BitControl);
    plain(GCR, "GCR");
    if (family == Family::kClassic) return table;

    if (family == Family::kHub) {
        // The software flag is granted by the hub: a plain register that the
        // firmware or hardware may hold (see the stuck-bit faults).
        plain(EXTCNF_CTRL, "EXTCNF_CTRL");
        with(DSTL, "DSTL_CTRL", nullptr, &GigabitDevice::WriteInterconnect);
        with(SWSM, "SWSM", &GigabitDevice::ReadSwsm, &GigabitDevice::WriteSwsm);
        with(FWSM, "FWSM", &GigabitDevice::ReadFwsm, &GigabitDevice::WriteReadOnly);
        with(0x000C, "FLASH_BANK_SIZE", &GigabitDevice::ReadHubBankSize, &GigabitDevice::WriteReadOnly);
        AddHubIndirectWindow(table);
        AddMphyRegisters(table);
        AddHubMacRegisters(table);
        return table;
    }

    with(DSTL, "DSTL_CTRL", nullptr, &GigabitDevice::WriteInterconnect);
    // The q340lan shares its NVM, PHYs and MAC registers with the firmware.
    if (family == Family::kQ311) {
        with(SW_FW_SYNC, "SW_FW_SYNC", &GigabitDevice::ReadSwFwSync, &GigabitDevice::WriteSwFwSync);
    }
    // Manageability: semaphore, firmware mode, host interface.
    with(EEWR, "EEWR", &GigabitDevice::ReadEewr, &GigabitDevice::WriteEewr);
    with(SWSM, "SWSM", &GigabitDevice::ReadSwsm, &GigabitDevice::WriteSwsm);
    with(FWSM, "FWSM", &GigabitDevice::ReadFwsm, &GigabitDevice::WriteReadOnly);
    with(MANC, "MANC", &GigabitDevice::ReadManc, &GigabitDevice::WriteReadOnly);
    with(FACTPS, "FACTPS", &GigabitDevice::ReadFactps, &GigabitDevice::WriteReadOnly);
    for (uint32_t offset = HOST_RAM; offset < HOST_RAM + HOST_RAM_BYTES; offset += 4) {
        with(offset, "HOST_RAM", &GigabitDevice::ReadHostRam, &GigabitDevice::WriteHostRam);
    }
    with(HICR, "HICR", &GigabitDevice::ReadHicr, &GigabitDevice::WriteHicr);
    plain(FW_PAGE, "FW_PAGE");
    // MDIO ownership of the Q313 and Q314 (bit 5), the card-wide SMBI
    // clean-up mark, the flash opcodes.
    plain(EXTCNF_CTRL, "EXTCNF_CTRL");
    plain(SWSM2, "SWSM2");
    plain(FLOP, "FLOP");
    AddLinkRegisters(table, family);
    if (family == Family::kQ311) return table;

    with(SW_FW_SYNC, "SW_FW_SYNC", &GigabitDevice::ReadSwFwSync, &GigabitDevice::WriteSwFwSync);
    with(THERMAL_STATUS, "THSTAT", &GigabitDevice::ReadThermal, &GigabitDevice::WriteReadOnly);
    with(ICR, "ICR", &GigabitDevice::ReadZero, &GigabitDevice::WriteReadOnly);
    plain(RCTL, "RCTL");
    plain(TCTL_EXT, "TCTL_EXT");
    plain(MDICNFG, "MDICNFG");
    plain(FLASH_CONFIG_Q320, "FLASH_CONFIG");
    plain(FLASH_CONFIG_Q410, "FLASH_CONFIG");

    // The server parts.
    array(0x54E0, 32, "RA2");
    with(I2CCMD, "I2CCMD", &GigabitDevice::ReadI2ccmd, &GigabitDevice::WriteI2ccmd);
    plain(PCS_LCTL, "PCS_LCTL");
    with(PCS_LSTAT, "PCS_LSTAT", &GigabitDevice::ReadPcsStatus, &GigabitDevice::WriteReadOnly);
    plain(PCS_ANADV, "PCS_ANADV");
    with(PCS_LPAB, "PCS_LPAB", &GigabitDevice::ReadPcsPartner, &GigabitDevice::WriteReadOnly);
    with(FWRESET, "FWRESET_STATUS", &GigabitDevice::ReadFwResetStatus, &GigabitDevice::WriteReadOnly);
    array(INVM, 64, "INVM_DATA");
    AddPfMailboxRegisters(table);
    AddLinkRegisters(table, family);
    AddDiagnosticRegisters(table);
    if (family == Family::kQ401) {
        AddQ401Registers(table);
        AddFlswRegisters(table);
    }
    return table;
}

GigabitDevice::Registers GigabitDevice::MakeRegisters(Family family) {
    Registers registers{BuildTable(family), {}};
    const Table& table = registers.table;
    // Moving the table keeps its entries where they are, so the index stays true.
    registers.index.assign(table.empty() ? 1 : table.rbegin()->first / 4 + 1, nullptr);
    for (const auto& [offset, entry] : table) {
        if (offset % 4 == 0) registers.index[offset / 4] = &entry;
    }
    return registers;
}

const GigabitDevice::Registers& GigabitDevice::RegistersFor(Family family) {
    static const Registers q303 = MakeRegisters(Family::kQ303);
    static const Registers classic = MakeRegisters(Family::kClassic);
    static const Registers q311 = MakeRegisters(Family::kQ311);
    static const Registers server = MakeRegisters(Family::kServer);
    static const Registers hub = MakeRegisters(Family::kHub);
    static const Registers q401 = MakeRegisters(Family::kQ401);
    switch (family) {
        case Family::kQ303:
            return q303;
        case Family::kClassic:
            return classic;
        case Family::kQ311:
            return q311;
        case Family::kHub:
            return hub;
        case Family::kQ401:
            return q401;
        case Family::kServer:
            break;
    }
    return server;
}

GigabitDevice::GigabitDevice(Config config)
    : config_(std::move(config)),
      table_(RegistersFor(config_.family).table),
      index_(RegistersFor(config_.family).index),
      nvm_(config_.nvm_words),
      phy_(config_.phy_id) {
    nvm_.Load(config_.nvm_image);
    for (size_t i = 0; i < config_.invm_image.size() && i < kInvmDwords; ++i) invm_[i] = config_.invm_image[i];
    if (config_.family == Family::kQ401) {
        // The NVM sits in a flash behind the shadow RAM: no EEPROM lines.
        board.flash_present = true;
    } else if (config_.eeprom == EepromKind::kMicrowire) {
        chip_ = std::make_unique<MicrowireEeprom>(nvm_, DefaultAddressBits(config_));
    } else if (config_.eeprom == EepromKind::kSpi) {
        // The largest parts program 128-byte pages.
        const unsigned page = config_.nvm_words >= 0x8000 ? 128 : config_.spi_page_bytes;
        chip_ = std::make_unique<SpiEeprom>(nvm_, DefaultAddressBits(config_), page);
    }
    if (config_.family == Family::kHub) {
        SetUpHubFlash();
    } else if (config_.spi_flash) {
        spi_flash_ = std::make_unique<flash::SpiFlash>(config_.spi_flash_config);
    }
    if (config_.parallel_flash_id != 0) {
        flash::ParallelFlashConfig parallel;
        flash::ParallelFlashConfigFor(config_.parallel_flash_id, &parallel);
        parallel.busy_forever = config_.spi_flash_config.busy_forever;
        parallel.stuck_address = config_.spi_flash_config.stuck_address;
        parallel_flash_ = std::make_unique<flash::ParallelFlash>(parallel);
    }
    if (chip_) {
        chip_->on_write = [this] { return TakeNvmWrite(); };
        chip_->word_guarded = [this](size_t word) { return word == kSizeWord && SizeWordGuarded(); };
    }
    if (config_.media != Media::kCopper) phy_.SetLink(false);
    phy_.cable = config_.cable;
    phy_.clock = [this] { return Now(); };
    phy_.echo = [this](const std::vector<uint8_t>& frame) { ReceiveFrame(frame); };
    port_.receive = [this](const ring::Frame& frame) { return ReceiveFrame(frame); };
    // A frame failing its CRC is counted (CRCERRS) by a running receiver.
    port_.crc_error = [this] {
        if (ReceiveUnitEnabled()) ++counters_[kCrcErrorCount];
    };
    port_.abilities = [this] { return WireOffer(); };
    port_.partner_changed = [this] {
        phy_.PartnerChanged();
        WatchLink();
    };
    phy_.before_resolve = [this] { TakePartnerOffer(); };
    phy_.after_resolve = [this] { port_.NotifyPartner(); };
    Reset();
}

WriteFault GigabitDevice::TakeNvmWrite() {
    ++counters.nvm_writes;
    return counters.nvm_writes == faults.nvm_write_fault_at ? faults.nvm_write_fault : WriteFault::kNone;
}

GigabitDevice::~GigabitDevice() {
    if (machine_ == nullptr || !own_window_) return;
    auto& windows = machine_->memory_windows;
    windows.erase(std::remove_if(windows.begin(), windows.end(),
                                 [this](const Machine::MemoryWindow& window) {
                                     return window.base == base_ ||
                                            (flash_window_base_ != 0 && window.base == flash_window_base_);
                                 }),
                  windows.end());
}

void GigabitDevice::LoadSavedNvm() {
    std::vector<uint8_t> bytes;
    if (machine_ != nullptr && machine_->LoadState(NvmFileName(), nvm_.Words() * 2, &bytes)) nvm_.LoadBytes(bytes);
    saved_nvm_ = nvm_.All();
    nvm_.on_change = [this] { SaveNvm(); };
    if (config_.family == Family::kQ401) LoadSavedInvm();
    if (FlashArray() != nullptr && machine_ != nullptr) {
        std::vector<uint8_t> saved;
        if (machine_->LoadState(FlashFileName(), FlashArray()->size(), &saved)) *FlashArray() = saved;
    }
    if (config_.family == Family::kHub) {
        spi_flash_->on_change = [this] { SaveHubFlashChange(); };
    } else if (spi_flash_) {
        spi_flash_->on_change = [this] { SaveFlash(); };
    }
    if (parallel_flash_) parallel_flash_->on_change = [this] { SaveFlash(); };
}

void GigabitDevice::Attach(Machine& machine, uintptr_t base) {
    machine_ = &machine;
    base_ = base;
    own_window_ = true;
    LoadSavedNvm();
    machine.memory_windows.push_back(
        {base, kWindowLength, [this](uint64_t offset, unsigned width) -> uint64_t {
             return Read(static_cast<uint32_t>(offset), width);
         },
         [this](uint64_t offset, unsigned width, uint64_t value) {
             Write(static_cast<uint32_t>(offset), width, static_cast<uint32_t>(value));
         }});
    Reset();
}

void GigabitDevice::AttachToFunction(Machine& machine, PciFunction& function) {
    machine_ = &machine;
    function_ = &function;
    power_up_pending_ = true;
    for (PciBar& bar : function.bars) {
        if (bar.kind == BarKind::Io) {
            bar.read = [this](uint64_t offset, unsigned width) { return ReadIoPorts(offset, width); };
            bar.write = [this](uint64_t offset, unsigned width, uint64_t value) { WriteIoPorts(offset, width, value); };
            break;  // the first I/O BAR is the register window
        }
    }
    PciBar& flash_bar = function.bars[1];
    if (config_.family == Family::kHub &&
        (flash_bar.kind == BarKind::Memory32 || flash_bar.kind == BarKind::Memory64)) {
        // The hub's flash BAR: the flash controller of the parts up to type 24.
        flash_bar.read = [this](uint64_t offset, unsigned width) -> uint64_t {
            return offset < kHubFlashWindowLength ? ReadHubFlash(static_cast<uint32_t>(offset), width) : 0;
        };
        flash_bar.write = [this](uint64_t offset, unsigned width, uint64_t value) {
            if (offset < kHubFlashWindowLength) {
                WriteHubFlash(static_cast<uint32_t>(offset), width, static_cast<uint32_t>(value));
            }
        };
    }
    PciBar& registers = function.bars[0];
    registers.read = [this](uint64_t offset, unsigned width) -> uint64_t {
        return offset < kWindowLength ? Read(static_cast<uint32_t>(offset), width) : 0;
    };
    registers.write = [this](uint64_t offset, unsigned width, uint64_t value) {
        if (offset < kWindowLength) Write(static_cast<uint32_t>(offset), width, static_cast<uint32_t>(value));
    };
    AttachFlashAccess(function);
    PresentMsiCapability(function);
    if (config_.family == Family::kQ401 && !config_.csr_window) {
        // The power-management control word: the PLL recovery watches D3 and D0.
        function.config_write = [this](unsigned offset, unsigned width, uint32_t value) {
            WatchPowerState(offset, width, value);
            return false;
        };
    }
    if (config_.csr_window) {
        const PciFunction* self = &function;
        function.config_read = [this, self](unsigned offset, unsigned width, uint32_t* value) {
            return ReadCsrWindow(*self, offset, width, value);
        };
        function.config_write = [this, self](unsigned offset, unsigned width, uint32_t value) {
            return WriteCsrWindow(*self, offset, width, value);
        };
    }
}

// Behind a function the machine's state directory is only known once the
// whole description has been read: the saved NVM comes in at power-up, on
// the first access.
void GigabitDevice::EnsurePoweredUp() {
    if (!power_up_pending_) return;
    power_up_pending_ = false;
    LoadSavedNvm();
    Reset();
}

uint64_t GigabitDevice::ReadIoPorts(uint64_t offset, unsigned width) {
    if (offset == IOADDR) return io_address_;
    if (offset == IODATA) return Read(io_address_ & ~3u, width < 4 ? width : 4);
    return 0;
}

void GigabitDevice::WriteIoPorts(uint64_t offset, unsigned width, uint64_t value) {
    if (offset == IOADDR && width == 4) {
        io_address_ = static_cast<uint32_t>(value) & kRegisterOffsetMask;
    } else if (offset == IODATA && width == 4) {
        through_io_ = true;
        Write(io_address_ & ~3u, 4, static_cast<uint32_t>(value));
        through_io_ = false;
    }
}

// The data register (0x9C to 0x9F) reaches the register the address register
// selects while its enable bit is set; otherwise it reads 0 and ignores
// writes. The address register itself is ordinary configuration storage.
bool GigabitDevice::ReadCsrWindow(const PciFunction& function, unsigned offset, unsigned width, uint32_t* value) {
    if (offset < kCsrDataRegister || offset >= kCsrDataRegister + 4) return false;
    uint32_t address = 0;
    for (unsigned i = 0; i < 4; ++i) address |= uint32_t(function.config[kCsrAddressRegister + i]) << (8 * i);
    uint32_t data = 0;
    if ((address & CSR_WINDOW_ENABLE) != 0) data = Read(address & kRegisterOffsetMask & ~3u, 4);
    const unsigned shift = (offset - kCsrDataRegister) * 8;
    *value = width >= 4 ? data : (data >> shift) & (width == 1 ? 0xFFu : 0xFFFFu);
    return true;
}

bool GigabitDevice::WriteCsrWindow(const PciFunction& function, unsigned offset, unsigned width, uint32_t value) {
    if (config_.family == Family::kQ401) WatchPowerState(offset, width, value);
    if (offset < kCsrDataRegister || offset >= kCsrDataRegister + 4) return false;
    uint32_t address = 0;
    for (unsigned i = 0; i < 4; ++i) address |= uint32_t(function.config[kCsrAddressRegister + i]) << (8 * i);
    // Only whole dwords reach the register.
    if ((address & CSR_WINDOW_ENABLE) != 0 && width == 4 && offset == kCsrDataRegister) {
        Write(address & kRegisterOffsetMask & ~3u, 4, value);
    }
    return true;
}

// Every change of the NVM is kept in the state directory at once.
bool GigabitDevice::SaveNvm() {
    if (machine_ == nullptr) return true;
    if (machine_->SaveState(NvmFileName(), nvm_.Bytes())) {
        saved_nvm_ = nvm_.All();
        return true;
    }
    StoreFailed();
    return false;
}

// A configuration write that reaches the power-state bits of the
// power-management control word, whatever its width.
void GigabitDevice::WatchPowerState(unsigned offset, unsigned width, uint32_t value) {
    if (offset > kPmcsrOffset || offset + width <= kPmcsrOffset) return;
    PowerStateChanged(static_cast<uint16_t>((value >> (8 * (kPmcsrOffset - offset))) & 3));
}

// A change that could not be kept is a write the part failed: its words go
// back to what was kept, and the part never reports the write finished (the
// chip stays busy, EEWR never done, a commit or flash update never ends, the
// OTP never ready), so the driver times out and reports the failure.
void GigabitDevice::StoreFailed() {
    store_failed_ = true;
    nvm_.Load(saved_nvm_);
    if (chip_) chip_->stuck_busy = true;
}

// The flash contents as `<name>.flash` beside the NVM. A program or erase
// whose result cannot be kept leaves the chip busy for good, so the driver
// times out instead of taking the write for done, and fails a flash update
// (Q401) that was writing its bank.
void GigabitDevice::SaveFlash() {
    std::vector<uint8_t>* contents = FlashArray();
    if (machine_ == nullptr || contents == nullptr || machine_->SaveState(FlashFileName(), *contents)) return;
    store_failed_ = true;
    if (spi_flash_) spi_flash_->busy_forever = true;
    if (parallel_flash_) parallel_flash_->busy_forever = true;
}

uint64_t GigabitDevice::Now() const { return machine_ != nullptr ? machine_->clock.Now() : 0; }

SpiEeprom* GigabitDevice::spi_eeprom() { return dynamic_cast<SpiEeprom*>(chip_.get()); }
MicrowireEeprom* GigabitDevice::microwire_eeprom() { return dynamic_cast<MicrowireEeprom*>(chip_.get()); }

bool GigabitDevice::HasRegister(uint32_t offset) const { return Indexed(offset & ~3u) != nullptr; }

void GigabitDevice::Poke(uint32_t offset, uint32_t value) {
    EnsurePoweredUp();
    values_[offset & ~3u] = value;
    ++register_writes_;
    engines_due_at_ = 0;
}

void GigabitDevice::SetCounter(uint32_t offset, uint32_t value) { counters_[offset] = value; }

// Power-up or the reset bit: registers to their reset values, the EEPROM
// lines released, and the NVM auto-read started again.
void GigabitDevice::Reset() {
    engines_due_at_ = 0;
    const uint32_t eee_control = EeeControlKeptOverReset();
    for (const auto& [offset, entry] : table_) values_[offset] = entry.reset;
    RestoreEeeControl(eee_control);
    FindTimesyncControl();
    counters_.clear();
    transmit_state_ = {};
    qav_ = QavState{};
    offload_ = OffloadState{};
    offload_.clock.rate = LaterTimer() ? timesync::Rate::kCorrectedNanoseconds : timesync::Rate::kPeriodTicks;
    offload_.clock.Set(Now(), 0);
    eecd_host_ = 0;
    eerd_.Reset();
    eewr_.Reset();
    mdic_ = 0;
    mdic_ready_ = false;
    mphy_enabled_ = false;
    master_drained_at_ = 0;
    i2ccmd_ = 0;
    i2c_done_at_ = 0;
    shadow_write_ = 0;
    shadow_write_done_at_ = 0;
    flash_update_done_at_ = 0;
    flash_update_pending_ = false;
    otp_enabled_ = false;
    otp_busy_until_ = 0;
    eecd_q401_ = 0;
    eecd_control_ = 0;
    fla_host_ = 0;
    rxcw_latched_ = 0;
    i2c_pins_ = 0;
    ResetI2cBus();
    pll_recovery_armed_ = false;
    ResetSelfTestState();
    config_done_at_ = Now() + kConfigDoneNs;
    if (config_.family == Family::kServer || config_.family == Family::kQ401) {
        values_[CTRL_EXT] = (board.link_mode & 3) << 22;
    }
    DriveEeprom();
    DriveFlash();
    LoadFromNvm();
    UpdatePll();
}

// What the auto-read takes from the NVM: the station address into entry 0.
// A flash NVM is copied into its shadow; the port's section gives the
// station address.
void GigabitDevice::LoadFromNvm() {
    auto_read_done_at_ = Now() + kAutoReadNs;
    if (config_.flash_nvm) {
        shadow_ = nvm_.All();
        LoadMarkedBank(&shadow_);
    }
    uint16_t sum = 0;
    for (uint32_t i = 0; i < 0x40; ++i) sum = static_cast<uint16_t>(sum + NvmWord(i));
    nvm_valid_ = sum == 0xBABA;
    const uint32_t base = LayoutOf(config_.family).receive_addresses;
    const uint32_t function = board.function & 3;
    const uint32_t section = config_.port_sections && function != 0 ? 0x40 + 0x40 * function : 0;
    if (config_.family == Family::kQ401) {
        LoadShadowRam();
        eerd_loaded_by_part_ = board.flash_present;
        values_[base] =
            static_cast<uint32_t>(ShadowWord(section)) | (static_cast<uint32_t>(ShadowWord(section + 1)) << 16);
        values_[base + 4] = ShadowWord(section + 2) | RAH_AV;
        return;
    }
    if (config_.eeprom == EepromKind::kNone && !config_.flash_nvm) return;
    values_[base] = static_cast<uint32_t>(NvmWord(section)) | (static_cast<uint32_t>(NvmWord(section + 1)) << 16);
    values_[base + 4] = NvmWord(section + 2) | RAH_AV;
}

void GigabitDevice::Update() {
    WatchLink();
    if (board.link_flops != 0) UpdateLinkFlops();
    if (config_.family == Family::kQ401) {
        UpdateQ401();
        RunQavArbiter();
    }
    UpdateTimesync();
    if (engines_due_at_ != kNever && (engines_due_at_ == 0 || Now() >= engines_due_at_)) RunDueEngines();
}

// Out of line: the path through Update() where nothing is due stays a few
// compares. A commit held up (by the fault, or by a store that failed) is
// looked at again at every access, as the fault may be lifted.
[[gnu::noinline]] void GigabitDevice::RunDueEngines() {
    const uint64_t now = Now();
    if (committing_ && !faults.flash_commit_never_ends && !store_failed_ && !commit_hung_ && now >= commit_done_at_) {
        if (commit_refused_) {
            committing_ = false;
            commit_refused_ = false;
        } else {
            const CommitEnd end = CommitImage(shadow_, CommitEraseBytes());
            commit_hung_ = end == CommitEnd::kHung;  // it never ends
            committing_ = commit_hung_;
            if (end == CommitEnd::kTaken) ++counters.commits;
        }
    }
    if (patch_done_at_ != 0 && now >= patch_done_at_) {
        patch_done_at_ = 0;
        values_[SWSM] &= ~SWSM_PATCH;
        if (patch_taken_) SetNvmWord(kSizeWord, NvmWord(kPatchValueWord));
    }
    if (command_pending_ && firmware_answer_at_ != 0 && now >= firmware_answer_at_) RunFirmwareCommand();
    if (firmware_resetting_ && firmware_reset_done_at_ != 0 && now >= firmware_reset_done_at_) {
        values_[FWRESET] |= FWRESET_DONE;
    }
    if (firmware_resetting_ && firmware_ready_at_ != 0 && now >= firmware_ready_at_) {
        firmware_resetting_ = false;
        firmware_loading_ = true;
        firmware.mode = kFirmwareLoadMode;
        firmware.valid = true;
        image_.assign(kFirmwareImageDwords, 0);
        image_dwords_ = 0;
    }
    if (firmware_start_at_ != 0 && now >= firmware_start_at_) {
        firmware.loaded_image.assign(image_.begin(), image_.begin() + image_dwords_);
        firmware.mode = mode_before_reset_;
        firmware_loading_ = false;
        firmware_start_at_ = 0;
        command_pending_ = false;
    }
    // The next moment: what has come and stays true (the reset's done bit,
    // set again only after a write or reset cleared it) needs no look.
    uint64_t due = kNever;
    const auto at = [&](uint64_t moment) {
        if (moment > now) due = std::min(due, moment);
    };
    if (committing_) {
        due = commit_done_at_ > now && !faults.flash_commit_never_ends && !store_failed_ && !commit_hung_ ? commit_done_at_ : 0;
    }
    if (patch_done_at_ != 0) at(patch_done_at_);
    if (command_pending_ && firmware_answer_at_ != 0) at(firmware_answer_at_);
    if (firmware_resetting_) {
        if (firmware_reset_done_at_ != 0) at(firmware_reset_done_at_);
        if (firmware_ready_at_ != 0) at(firmware_ready_at_);
    }
    if (firmware_start_at_ != 0) at(firmware_start_at_);
    engines_due_at_ = due;
}

uint32_t GigabitDevice::Read(uint32_t offset, unsigned width) {
    EnsurePoweredUp();
    Update();
    if (config_.family == Family::kHub && offset >= kHubFlashRegisters &&
        offset < kHubFlashRegisters + kHubFlashWindowLength) {
        const uint32_t flash_value = ReadHubFlash(offset - kHubFlashRegisters, width);
        if (log_accesses) accesses.push_back({offset, width, false, flash_value});
        return flash_value;
    }
    const uint32_t aligned = offset & ~3u;
    uint32_t value = 0;
    const Register* reg = RegisterAt(aligned);
    if (InBufferWindow(aligned)) {
        value = ReadBufferWindow(aligned);
    } else if (reg == nullptr) {
        ++unmapped_accesses;
    } else if (reg->read != nullptr) {
        value = (this->*(reg->read))(aligned);
    } else {
        value = values_[aligned];
    }
    if (auto high = faults.stuck_high.find(aligned); high != faults.stuck_high.end()) value |= high->second;
    if (auto low = faults.stuck_low.find(aligned); low != faults.stuck_low.end()) value &= ~low->second;
    if (auto flip = faults.flip_once.find(aligned); flip != faults.flip_once.end()) {
        value ^= flip->second;
        faults.flip_once.erase(flip);
    }
    if (width < 4) {
        value >>= (offset & 3) * 8;
        value &= width == 1 ? 0xFFu : 0xFFFFu;
    }
    if (log_accesses) accesses.push_back({offset, width, false, value});
    return value;
}

void GigabitDevice::Write(uint32_t offset, unsigned width, uint32_t value) {
    EnsurePoweredUp();
    Update();
    if (log_accesses) accesses.push_back({offset, width, true, value});
    if (config_.family == Family::kHub && offset >= kHubFlashRegisters &&
        offset < kHubFlashRegisters + kHubFlashWindowLength) {
        // In the register window the flash block takes whole dwords only.
        if (width == 4) WriteHubFlash(offset - kHubFlashRegisters, width, value);
        return;
    }
    const uint32_t aligned = offset & ~3u;
    if (InBufferWindow(aligned)) {
        if (width == 4) WriteBufferWindow(aligned, value);
        return;
    }
    const Register* reg = RegisterAt(aligned);
    if (reg == nullptr) {
        ++unmapped_accesses;
        return;
    }
    if (width < 4) {
        // A narrow write lands in its bytes of the register.
        const unsigned shift = (offset & 3) * 8;
        const uint32_t mask = (width == 1 ? 0xFFu : 0xFFFFu) << shift;
        value = (values_[aligned] & ~mask) | ((value << shift) & mask);
    }
    if (reg->write != nullptr) {
        (this->*(reg->write))(aligned, value);
    } else {
        values_[aligned] = value;
    }
    if (faults.loopback_refused && aligned == RCTL) values_[aligned] &= ~0xC0u;
    KeepWritableBits(aligned);
    ++register_writes_;
}

void GigabitDevice::WriteReadOnly(uint32_t, uint32_t) {}

// STATUS is read-only but for the device-reset indication, cleared by a 1.
void GigabitDevice::WriteStatus(uint32_t, uint32_t value) {
    if ((value & STATUS_DEV_RST_SET) != 0) device_reset_done_ = false;
}

void GigabitDevice::WriteLedControl(uint32_t, uint32_t value) {
    values_[LEDCTL] = value;
    led_changes.push_back({Now(), value});
}

uint32_t GigabitDevice::ReadZero(uint32_t) { return 0; }

// CTRL: reset and PHY reset, master disable, forced link; software pin 1
// reads the optical signal.
uint32_t GigabitDevice::ReadCtrl(uint32_t) {
    uint32_t value = values_[CTRL];
    if (config_.media == Media::kFiber) {
        const bool pin = Light() != config_.loss_of_signal_pin;
        value = pin ? value | CTRL_SWDPIN1 : value & ~CTRL_SWDPIN1;
    }
    // The PHY drives the data line while the host has let go of it.
    if (config_.bitbang_mdio && (value & CTRL_MDIO_DIR) == 0) value = mdio_out_ ? value | CTRL_MDIO : value & ~CTRL_MDIO;
    return value;
}

void GigabitDevice::WriteCtrlDuplicate(uint32_t, uint32_t value) {
    through_duplicate_ = true;
    WriteCtrl(CTRL, value);
    through_duplicate_ = false;
}

void GigabitDevice::WriteCtrl(uint32_t, uint32_t value) {
    // A reset by a route the part does not take is lost; the rest of the
    // write lands.
    const bool route_taken = config_.reset_route == ResetRoute::kAny ||
                             (config_.reset_route == ResetRoute::kIoWindow && through_io_) ||
                             (config_.reset_route == ResetRoute::kCtrlDuplicate && through_duplicate_);
    if (!route_taken) value &= ~CTRL_RST;
    if ((value & (CTRL_RST | CTRL_DEV_RST)) != 0) {
        // The bits clear themselves when the reset is done; the part then
        // reloads what it takes from the NVM and runs its configuration.
        const bool device_reset = (value & CTRL_DEV_RST) != 0;
        Reset();
        if (device_reset) {
            ++device_resets;
            device_reset_done_ = true;
        } else {
            ++mac_resets;
        }
        return;
    }
    const uint32_t before = values_[CTRL];
    values_[CTRL] = value;
    if (config_.bitbang_mdio) DriveMdio(before, value);
    DrivePhyReset(value);
    if ((value & (1u << 24)) != 0 && !faults.phy_ignores_power_down) phy_powered_down_ = true;  // until the next reset
    if ((value & CTRL_MASTER_DISABLE) != 0 && (before & CTRL_MASTER_DISABLE) == 0) {
        master_drained_at_ = Now() + kMasterDrainNs;
    }
}

// A forced link is up whenever there is light; a negotiated one needs the
// receiver synchronised and both sides negotiating.
bool GigabitDevice::FiberLinkUp() const {
    if (!Light()) return false;
    if ((values_.Get(CTRL) & CTRL_SLU) != 0) return true;
    return board.partner_sync && (values_.Get(TXCW) & TXCW_ANE) != 0 && board.partner_autoneg;
}

uint32_t GigabitDevice::ReadStatus(uint32_t) {
    uint32_t value = (board.function & 3) << 2;
    if (config_.media == Media::kCopper) {
        if (phy_.link()) {
            value |= STATUS_LU;
            if (phy_.full_duplex) value |= STATUS_FD;
            if (phy_.speed >= 1000) value |= STATUS_SPEED_1000;
            if (phy_.speed == 2500) value |= STATUS_SPEED_2500;
            if (phy_.speed == 100) value |= STATUS_SPEED_100;
        }
        value = ForcedCopperStatus(value);
    } else if (FiberLinkUp()) {
        value |= STATUS_LU | STATUS_FD | STATUS_SPEED_1000;
    }
    if (device_reset_done_) value |= STATUS_DEV_RST_SET;
    if (board.pci66) value |= STATUS_PCI66;
    if (board.bus64) value |= STATUS_BUS64;
    if (board.pcix) value |= STATUS_PCIX | ((board.pcix_speed & 3) << 14);
    const bool disabled = (values_[CTRL] & CTRL_MASTER_DISABLE) != 0;
    const bool drained = !faults.master_requests_stuck && Now() >= master_drained_at_;
    if (!(disabled && drained)) value |= STATUS_MASTER_ENABLE;
    return value;
}

// EECD: the host drives clock, select and data in while the hardware grants
// it the lines; data out comes from the chip.
void GigabitDevice::DriveEeprom() {
    if (!chip_) return;
    const bool granted = (eecd_host_ & EECD_REQ) != 0 && !faults.grant_never;
    const bool driven = granted || !NeedsGrant(config_.family);
    const bool spi = config_.eeprom == EepromKind::kSpi;
    if (driven) {
        chip_->Drive((eecd_host_ & EECD_CS) != 0, (eecd_host_ & EECD_SK) != 0, (eecd_host_ & EECD_DI) != 0, Now());
    } else {
        // Released lines: the select line rests inactive.
        chip_->Drive(spi, false, false, Now());
    }
}

// FLA: the host drives the flash pins while the hardware grants them (bit 5
// answers the request of bit 4 at once); released pins leave the chip
// deselected. Without a chip the data-in pin is pulled high.
void GigabitDevice::DriveFlash() {
    if (!spi_flash_) return;
    if ((fla_host_ & FLA_REQ) != 0) {
        spi_flash_->Drive((fla_host_ & FLA_CS) != 0, (fla_host_ & FLA_SCK) != 0, (fla_host_ & FLA_SI) != 0, Now());
    } else {
        spi_flash_->Drive(true, false, false, Now());
    }
}

uint32_t GigabitDevice::ReadFla(uint32_t) {
    uint32_t value = fla_host_ | (config_.fla_strap & FLA_STRAP_BITS);
    if (fla_erasing_ && spi_flash_ && spi_flash_->Busy(Now())) value |= FLA_BUSY;
    if ((fla_host_ & FLA_REQ) != 0) {
        value |= FLA_GNT;
        if (!spi_flash_ || spi_flash_->DataOut()) value |= FLA_SO;
    }
    return value;
}

void GigabitDevice::WriteFla(uint32_t, uint32_t value) {
    fla_host_ = value & ~(FLA_SO | FLA_GNT | FLA_STRAP_BITS | FLA_BUSY | FLA_ERASE);
    // The whole-flash erase runs while flash writes are neither enabled nor
    // disabled (EECD bits 5:4 = 00).
    if ((value & FLA_ERASE) != 0 && (eecd_flash_writes_ & EECD_FWE) == 0 && spi_flash_) {
        fla_erasing_ = spi_flash_->ControllerErase(0, spi_flash_->Size(), Now()) || spi_flash_->Busy(Now());
    }
    DriveFlash();
}

// On the PCI Express parts EECD also tells the NVM's size and address width,
// and "present" means present with a valid checksum at the last load.
uint32_t GigabitDevice::ReadEecd(uint32_t) {
    uint32_t value = eecd_host_ | eecd_flash_writes_;
    if ((eecd_host_ & EECD_REQ) != 0 && !faults.grant_never) value |= EECD_GNT;
    const bool sized = HasSizedEecd(config_.family);
    if (chip_ || config_.flash_nvm) {
        if (!sized || nvm_valid_) value |= EECD_PRES;
    }
    // Without a chip nothing drives the data-out line: it floats high, so a
    // status read says busy for ever.
    if (!chip_ || chip_->DataOut(Now())) value |= EECD_DO;
    if (config_.eecd_style == EecdStyle::kQ301) {
        // Bit 9 is the size, not the auto-read indication, on these parts.
        if (config_.eeprom == EepromKind::kMicrowire && nvm_.Words() > 64) value |= EECD_AUTO_RD;
    } else if (!faults.auto_read_never_done && Now() >= auto_read_done_at_) {
        value |= EECD_AUTO_RD;
    }
    if (config_.eecd_style == EecdStyle::kQ302) {
        const bool wide = config_.eeprom == EepromKind::kMicrowire ? nvm_.Words() > 64 : DefaultAddressBits(config_) == 16;
        if (wide) value |= EECD_ADDR_BITS;
        if (config_.eeprom == EepromKind::kSpi) value |= EECD_SPI_PART;
    }
    if (sized) {
        // An NVM kept in a fitted flash has its size fixed (2048 words);
        // the field then gives the flash's size, 128 << code bytes.
        const unsigned words_log2 = config_.flash_nvm && spi_flash_ ? Log2(static_cast<uint32_t>(spi_flash_->Size() / 2))
                                                                     : Log2(static_cast<uint32_t>(nvm_.Words()));
        value |= (words_log2 > 6 ? std::min(words_log2 - 6, 15u) : 0) << EECD_SIZE_SHIFT;
        if (DefaultAddressBits(config_) == 16) value |= EECD_ADDR_BITS;
        value |= eecd_control_ & EECD_AUPDEN;
    }
    if (config_.family == Family::kQ311) {
        if (config_.flash_nvm) value |= EECD_NVM_IN_FLASH | (config_.flash_shared ? 0 : EECD_FLASH_OWN);
        if (committing_) value |= EECD_FLUPD;
    } else if (config_.family == Family::kServer) {
        value |= faults.eecd_errors & EECD_ERRORS;
        if (board.flash_present) value |= EECD_FLASH;
    } else if (board.flash_present) {
        value |= EECD_FLASH;
    }
    if (config_.family == Family::kHub) value |= HubEecBankBits();
    return value;
}

void GigabitDevice::WriteEecd(uint32_t, uint32_t value) {
    if ((value & EECD_REQ) != 0 && (eecd_host_ & EECD_REQ) == 0 && !faults.grant_never) ++counters.grants;
    eecd_host_ = value & (EECD_SK | EECD_CS | EECD_DI | EECD_REQ);
    eecd_flash_writes_ = value & EECD_FWE;
    if (HasSizedEecd(config_.family)) eecd_control_ = value & EECD_AUPDEN;
    if (config_.family == Family::kQ311 && config_.flash_nvm && (value & EECD_FLUPD) != 0 && !committing_) {
        const WriteFault fault = TakeNvmWrite();
        if (fault == WriteFault::kTorn) {
            shadow_ = nvm_.All();  // the copy is gone; the flash kept the old image
        } else {
            committing_ = true;
            engines_due_at_ = 0;
            commit_refused_ = fault == WriteFault::kRefused;
            commit_done_at_ = Now() + (fault == WriteFault::kNone ? kFlashCommitNs : kSlowWriteNs);
        }
    }
    if (config_.family == Family::kServer) {
        // Bit 15 clears on a written 1; bit 18 clears all three.
        if ((value & EECD_ERROR_CLEAR) != 0) faults.eecd_errors = 0;
        if ((value & EECD_BLOCKED) != 0) faults.eecd_errors &= ~EECD_BLOCKED;
    }
    DriveEeprom();
}

// The erase a commit into a bank of the flash makes: with the sector-erase
// opcode FLOP gives the part, which erases only where the chip knows it
// (where it does not, the bank is programmed over what it held). FLOP left
// at 0 stands for the opcodes the NVM configures, taken as the chip's own
// (without a chip there is no bank to erase).
uint32_t GigabitDevice::CommitEraseBytes() const {
    const uint32_t flop = Peek(FLOP);
    if (flop == 0 || !spi_flash_) return kWholeBankErase;
    const auto& erases = spi_flash_->config().erases;
    const auto erase = erases.find(static_cast<uint8_t>(flop >> 8));
    return erase == erases.end() ? kNoErase : erase->second;
}

uint16_t GigabitDevice::NvmWord(uint32_t address) const {
    // Address bits above the part's size are not decoded.
    if (config_.flash_nvm) return shadow_.empty() ? 0xFFFF : shadow_[address % shadow_.size()];
    if (NoChip()) return 0xFFFF;  // the floating data-out line
    return nvm_.Word(address % nvm_.Words());
}

void GigabitDevice::SetNvmWord(uint32_t address, uint16_t value) {
    if (config_.flash_nvm) {
        if (!shadow_.empty()) shadow_[address % shadow_.size()] = value;
        return;
    }
    if (NoChip()) return;
    nvm_.SetWord(address % nvm_.Words(), value);
}

// EERD and EEWR: one word per start, done some time later. An idle write
// engine reports done, so a driver may wait for it before starting a write.
uint32_t GigabitDevice::ReadEerd(uint32_t) { return eerd_.Read(Now(), faults.eerd_never_done); }

void GigabitDevice::WriteEerd(uint32_t, uint32_t value) {
    uint32_t address = 0;
    if (!eerd_.Started(value, &address)) return;
    ++counters.eerd_reads;
    eerd_.Latch(address, NvmWord(address), Now() + kEerdNs);
}

uint32_t GigabitDevice::ReadEewr(uint32_t) { return eewr_.Read(Now(), faults.eewr_never_done || store_failed_); }

void GigabitDevice::WriteEewr(uint32_t, uint32_t value) {
    uint32_t address = 0;
    if (!eewr_.Started(value, &address)) return;
    ++counters.eewr_writes;
    const WriteFault fault = TakeNvmWrite();
    uint16_t word = eewr_.Data(value);
    if (fault == WriteFault::kTorn && config_.flash_nvm) {
        shadow_ = nvm_.All();  // power lost: the shadow copy reloads from the flash
    } else if (fault != WriteFault::kRefused) {
        if (fault == WriteFault::kTorn) word = static_cast<uint16_t>((NvmWord(address) & 0xFF00) | (word & 0xFF));
        if (address != kSizeWord || !SizeWordGuarded()) SetNvmWord(address, word);
    }
    // Without a chip the write engine waits for a ready status that never comes.
    eewr_.Latch(address, eewr_.Data(value),
                NoChip() ? UINT64_MAX : Now() + (fault == WriteFault::kSlow ? kSlowWriteNs : kEewrNs));
}

// Management frames on the bit-banged lines, sampled on the clock's rising
// edge: at least 32 ones, then start, opcode, PHY address and register; a
// write goes on with turnaround and data from the host, a read with a
// turnaround and 16 data bits from the PHY.
void GigabitDevice::DriveMdio(uint32_t before, uint32_t after) {
    if ((before & CTRL_MDC) != 0 || (after & CTRL_MDC) == 0) return;
    const unsigned bit = (after & CTRL_MDIO_DIR) != 0 && (after & CTRL_MDIO) != 0 ? 1 : 0;
    switch (mdio_state_) {
        case MdioState::kPreamble:
            if (bit == 1) {
                ++mdio_ones_;
            } else if (mdio_ones_ >= 32) {
                mdio_state_ = MdioState::kFrame;
                mdio_frame_ = 0;
                mdio_bits_ = 1;
            } else {
                mdio_ones_ = 0;
            }
            return;
        case MdioState::kFrame: {
            mdio_frame_ = (mdio_frame_ << 1) | bit;
            ++mdio_bits_;
            if (mdio_bits_ < 14) return;
            const uint32_t header = static_cast<uint32_t>(mdio_frame_ >> (mdio_bits_ - 14));
            const unsigned op = (header >> 10) & 3;
            const uint32_t address = (header >> 5) & 0x1F;
            const unsigned reg = header & 0x1F;
            const bool here = phy_.AnswersAt(address, config_.phy_address);
            if (mdio_bits_ == 14 && op == 2) {
                mdio_frames.push_back({mdio_ones_, mdio_frame_, 14});
                mdio_data_ = here ? phy_.Read(address, reg) : 0xFFFF;
                mdio_state_ = MdioState::kRead;
                mdio_read_edges_ = 0;
            } else if (mdio_bits_ == 32) {
                mdio_frames.push_back({mdio_ones_, mdio_frame_, 32});
                if (op == 1 && here) phy_.Write(address, reg, static_cast<uint16_t>(mdio_frame_ & 0xFFFF));
                mdio_state_ = MdioState::kPreamble;
                mdio_ones_ = 0;
            }
            return;
        }
        case MdioState::kRead:
            ++mdio_read_edges_;
            // Edge 1 is the turnaround, edges 2-17 carry the data, most
            // significant bit first.
            mdio_out_ = mdio_read_edges_ >= 2 && mdio_read_edges_ <= 17 &&
                        ((mdio_data_ >> (17 - mdio_read_edges_)) & 1) != 0;
            if (mdio_read_edges_ > 17) {
                mdio_state_ = MdioState::kPreamble;
                mdio_ones_ = 0;
                mdio_out_ = false;
            }
            return;
    }
}

void GigabitDevice::WriteCtrlExt(uint32_t, uint32_t value) {
    if (config_.bitbang_mdio) {
        // Pin 4 driven low holds the PHY in reset; letting it go resets it.
        const bool held = (value & CTRL_EXT_PIN4_DIR) != 0 && (value & CTRL_EXT_PIN4) == 0;
        if (phy_.held_in_reset && !held) phy_.Reset();
        phy_.held_in_reset = held;
    }
    if ((value & CTRL_EXT_EE_RST) != 0) {
        ++eeprom_reloads;
        LoadFromNvm();
    }
    values_[CTRL_EXT] = value & ~CTRL_EXT_EE_RST;
}

// The interconnect's own registers: a write carries the data; a read request
// leaves the register's value in the low half.
void GigabitDevice::WriteInterconnect(uint32_t, uint32_t value) {
    const uint32_t reg = (value >> 16) & 0x1F;
    if ((value & (1u << 21)) != 0) {
        values_[DSTL] = (value & 0x001F0000u) | interconnect_[reg];
    } else {
        interconnect_[reg] = static_cast<uint16_t>(value);
        values_[DSTL] = value & 0x001FFFFFu;
    }
}

void GigabitDevice::WriteImc(uint32_t, uint32_t value) { values_[IMS] &= ~value; }

uint32_t GigabitDevice::ReadCounter(uint32_t offset) {
    auto it = counters_.find(offset);
    const uint32_t value = it == counters_.end() ? 0 : it->second;
    if (it != counters_.end()) counters_.erase(it);
    if (IsWideCounterHigh(offset)) counters_.erase(offset - 4);  // the high word clears the pair
    return value;
}

// SWSM: reading SMBI while it is clear takes it for the reader; SWESMBI sticks
// only when the firmware does not hold it.
uint32_t GigabitDevice::ReadSwsm(uint32_t) { return nvm::ReadSemaphore(values_[SWSM], faults.semaphore_held_forever); }

void GigabitDevice::WriteSwsm(uint32_t, uint32_t value) {
    if (nvm::WriteSemaphore(values_[SWSM], value, faults.firmware_holds_swesmbi)) ++counters.swesmbi_taken;
}

// SW_FW_SYNC: software owns the low half; what the firmware holds shows in
// the high half and cannot be taken.
uint32_t GigabitDevice::ReadSwFwSync(uint32_t) {
    return (values_[SW_FW_SYNC] & 0xFFFF) | ((firmware.holds_resources & 0xFFFF) << 16);
}

void GigabitDevice::WriteSwFwSync(uint32_t, uint32_t value) {
    const uint32_t taken = value & 0xFFFF & ~values_[SW_FW_SYNC];
    if ((taken & 1) != 0) ++counters.swfw_nvm_taken;
    values_[SW_FW_SYNC] = value & 0xFFFF;
}

uint32_t GigabitDevice::ReadThermal(uint32_t offset) {
    (void)ReadThermalSensor(offset);
    return board.thermal_status;
}

uint32_t GigabitDevice::ReadFwsm(uint32_t) {
    const uint32_t patching = patch_done_at_ != 0 ? FWSM_PATCH_BUSY : 0;
    if (!firmware.present) return patching;
    return ((firmware.mode & 7) << 1) | (firmware.valid ? FWSM_VALID : 0) | patching;
}

// The Q311's guard on word 0x12 holds while EECD reports the NVM present
// and valid.
bool GigabitDevice::SizeWordGuarded() const {
    return config_.size_word_lock && config_.family == Family::kQ311 && (chip_ || config_.flash_nvm) && nvm_valid_;
}

// The firmware takes the patch that word 0xF8 points to; a pointer to
// nowhere (erased, 0, beyond the NVM) is refused.
void GigabitDevice::StartSizeWordPatch() {
    ++firmware.patches_run;
    const uint16_t pointer = NvmWord(kPatchPointerWord);
    patch_taken_ = !firmware.patch_refused && pointer != 0 && pointer != 0xFFFF && pointer < nvm_.Words();
    patch_done_at_ = firmware.patch_never_ends ? UINT64_MAX : Now() + kPatchRunNs;
    engines_due_at_ = 0;
}

uint32_t GigabitDevice::ReadManc(uint32_t) {
    return firmware.manc | values_[MANC] | (faults.flex_busy_forever ? MANC_FLEX_BUSY : 0);
}

uint32_t GigabitDevice::ReadFactps(uint32_t) { return firmware.factps; }

// The PCS links with the partner when both negotiate, or when the MAC
// forces the link or speed and duplex; a link runs at 1000 Mb/s full duplex.
uint32_t GigabitDevice::ReadPcsStatus(uint32_t) {
    const uint32_t lctl = values_[PCS_LCTL];
    const bool negotiated = (lctl & PCS_LCTL_AN_ENABLE) != 0 && board.partner_autoneg;
    const bool forced = (lctl & (PCS_LCTL_FORCE_LINK | PCS_LCTL_FSD)) != 0;
    uint32_t value = board.pcs_autoneg_complete || negotiated ? PCS_LSTS_AN_COMPLETE : 0;
    if (Light() && board.partner_sync && (negotiated || forced || FiberLinkUp())) {
        value |= PCS_LSTS_LINK_OK | PCS_LSTS_SPEED_1000 | PCS_LSTS_FULL_DUPLEX;
    }
    return value;
}

uint32_t GigabitDevice::ReadPcsPartner(uint32_t) { return board.pcs_partner_ability; }

// SCTL: the written byte reaches its target register and ready comes back.
uint32_t GigabitDevice::Read8BitControl(uint32_t offset) { return values_[offset]; }

void GigabitDevice::Write8BitControl(uint32_t offset, uint32_t value) {
    values_[offset] = (value & 0xFFFF) | (faults.eight_bit_register_never_ready ? 0 : SCTL_READY);
}

}  // namespace sim::gigabit

namespace sim::gigabit {

// ---------------------------------------------------------------- wire

uint32_t GigabitDevice::WireOffer() const {
    if (config_.media != Media::kCopper) return ring::kAbility1000Full;
    const uint16_t control = phy_.Peek(0);
    if ((control & 0x1000) == 0) {  // forced: only its one mode
        const bool full = (control & 0x0100) != 0;
        if ((control & 0x0040) != 0) return full ? ring::kAbility1000Full : ring::kAbility1000Half;
        if ((control & 0x2000) != 0) return full ? ring::kAbility100Full : ring::kAbility100Half;
        return full ? ring::kAbility10Full : ring::kAbility10Half;
    }
    const uint16_t advertised = phy_.Peek(4);
    const uint16_t gigabit = phy_.kind().gigabit ? phy_.Peek(9) : 0;
    uint32_t offer = 0;
    if ((advertised & 0x0020) != 0) offer |= ring::kAbility10Half;
    if ((advertised & 0x0040) != 0) offer |= ring::kAbility10Full;
    if ((advertised & 0x0080) != 0) offer |= ring::kAbility100Half;
    if ((advertised & 0x0100) != 0) offer |= ring::kAbility100Full;
    if ((gigabit & 0x0100) != 0) offer |= ring::kAbility1000Half;
    if ((gigabit & 0x0200) != 0) offer |= ring::kAbility1000Full;
    return offer;
}

// The far end's offer as the PHY's link-partner registers show it.
void GigabitDevice::TakePartnerOffer() {
    if (!wired_) return;
    const uint32_t offer = port_.PartnerAbilities();
    uint16_t ability = 0x0001;  // IEEE 802.3 selector
    if ((offer & ring::kAbility10Half) != 0) ability |= 0x0020;
    if ((offer & ring::kAbility10Full) != 0) ability |= 0x0040;
    if ((offer & ring::kAbility100Half) != 0) ability |= 0x0080;
    if ((offer & ring::kAbility100Full) != 0) ability |= 0x0100;
    phy_.partner_ability = ability;
    phy_.partner_gigabit = static_cast<uint16_t>(((offer & ring::kAbility1000Half) != 0 ? 0x0400 : 0) |
                                                 ((offer & ring::kAbility1000Full) != 0 ? 0x0800 : 0));
}

void GigabitDevice::WireJoined(bool joined) {
    wired_ = joined;
    unplugged_ = !joined;
    if (config_.media == Media::kCopper) {
        phy_.SetLink(joined);
        phy_.PartnerChanged();
    }
    WatchLink();
}

}  // namespace sim::gigabit
