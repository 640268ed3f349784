// The 10-gigabit device model: register file and NVM behaviours.
#include "devices/tengigabit/tengigabit_device.h"

#include <algorithm>

#include "sim_machine.h"

namespace sim::tengigabit {

namespace {

// Registers, as the hardware defines them.
constexpr uint32_t CTRL = 0x00000;
constexpr uint32_t STATUS = 0x00008;
constexpr uint32_t LEDCTL = 0x00200;
constexpr uint32_t EICR = 0x00800;
constexpr uint32_t RXPBSIZE = 0x03C00;
constexpr uint32_t LINKS = 0x042A4;
constexpr uint32_t SECRXCTRL = 0x08D00;
constexpr uint32_t kReceiveControl = 0x03000;  // RXCTRL, bit 0 receive enable
constexpr uint32_t kReceiveEnable = 1u << 0;
constexpr uint32_t kCrcErrorCount = 0x04000;   // CRCERRS
constexpr uint32_t SECRXSTAT = 0x08D04;
constexpr uint32_t EERD = 0x10014;
constexpr uint32_t EEWR = 0x10018;
constexpr uint32_t FLA = 0x1001C;
constexpr uint32_t MSCA = 0x0425C;
constexpr uint32_t MSRWD = 0x04260;
constexpr uint32_t MSCA_START_MASK = 3u << 28;
constexpr uint32_t MSCA_CLAUSE22 = 1u << 28;
constexpr uint32_t HICR = 0x15F00;
constexpr uint32_t FWSTS = 0x15F0C;
constexpr uint32_t AUTOC = 0x042A0;
constexpr uint32_t ANLP1 = 0x042B0;
constexpr uint32_t ANALOG_Q351 = 0x04800;
constexpr uint32_t CORECTL = 0x14F00;
constexpr uint32_t PF_MAILBOX_MEMORY = 0x13000;
constexpr uint32_t PF_MAILBOX_STRIDE = 0x40;
constexpr uint32_t PF_MAILBOX_CONTROL = 0x04B00;
constexpr uint32_t PF_VF_REQUESTS = 0x00710;
constexpr uint32_t VF_RESETS_Q35X[2] = {0x00600, 0x001C0};
constexpr uint32_t VF_RESETS[2] = {0x00700, 0x00704};
constexpr uint32_t MNG_IF_SEL = 0x11178;
constexpr uint32_t FLOP = 0x1013C;
constexpr uint32_t FLASH_SIZE_Q35X = 0x110F4;
constexpr uint32_t FLASH_SIZE_Q503 = 0x11048;

// The I2C lines in the two layouts of the control register.
struct I2cBits {
    uint32_t offset, clk_in, clk_out, data_in, data_out, data_oe, bb_en, clk_oe;
};
constexpr I2cBits kI2cPlain = {0x00028, 0x1, 0x2, 0x4, 0x8, 0, 0, 0};
constexpr I2cBits kI2cEnabled = {0x15F5C, 0x4000, 0x200, 0x1000, 0x400, 0x800, 0x100, 0x2000};
const I2cBits& I2cOf(RegisterMap map) {
    return map == RegisterMap::kQ503 || map == RegisterMap::kQ503EmX || map == RegisterMap::kQ503EmA ? kI2cEnabled
                                                                                                      : kI2cPlain;
}

struct NvmBlock {
    uint32_t eec;
    uint32_t fla;
    uint32_t swsm;
    uint32_t fwsm;
    uint32_t sw_fw_sync;
};

// Where the EEPROM control, flash access, semaphores and firmware status
// live: the Q503EM_a keeps them in a block of its own.
NvmBlock BlockOf(RegisterMap map) {
    if (map == RegisterMap::kQ503EmA) return {0x15FF8, 0x15F68, 0x15F70, 0x15F74, 0x15F78};
    return {0x10010, FLA, 0x10140, 0x10148, 0x10160};
}

// The function-state register moves with the same block.
uint32_t FactpsOf(RegisterMap map) { return map == RegisterMap::kQ503EmA ? 0x15FEC : 0x10150; }

// A run of registers: first, count, stride.
struct Run {
    uint32_t first;
    uint32_t count;
    uint32_t stride;
};

// Registers that hold what the host writes and nothing more (as far as the
// driver can tell): controls, filters, flow control, and the link registers
// whose hardware side a test sets.
constexpr Run kPlainRuns[] = {
    {0x00018, 1, 4},    // CTRL_EXT
    {0x00888, 1, 4},    // EIMC
    {0x00898, 1, 4},    // GPIE (VT mode in bits 14-15)
    {0x03000, 1, 4},    // RXCTRL
    {0x03020, 1, 4},    // RTRUP2TC
    {0x03200, 4, 4},    // FCTTV
    {0x03220, 8, 4},    // FCRTL
    {0x03260, 8, 4},    // FCRTH
    {0x032A0, 1, 4},    // FCRTV
    {RXPBSIZE, 8, 4},
    {0x03D00, 1, 4},    // FCCFG
    {0x04208, 2, 4},    // PCS1GLCTL, PCS1GLSTA (autonegotiation complete and time-out)
    {0x04218, 2, 4},    // PCS1GANA, PCS1GANLP (the partner's abilities)
    {0x04240, 1, 4},    // HLREG0
    {0x04294, 1, 4},    // MFLCN
    {0x042A8, 1, 4},    // AUTOC2
    {0x042B8, 1, 4},    // MACC, line loopback in bit 11, the serial test mode in bits 31:29
    {0x042C4, 2, 4},    // the serial lanes' 40-bit test pattern (AUTOC bit 0 with MACC test mode 100b)
    {0x04324, 1, 4},    // LINKS2
    {0x04330, 1, 4},    // MAC control: bit 0 forces the link up (Q502 on)
    {0x04900, 1, 4},    // RTTDCS (bit 6 holds the transmit arbiter)
    {0x04904, 1, 4},    // RTTDQSEL
    {0x04950, 8, 4},    // TXPBTHRESH
    {0x04984, 1, 4},    // RTTBCNRC
    {0x05080, 1, 4},    // FCTRL
    {0x05090, 1, 4},    // MCSTCTRL
    {0x051B0, 1, 4},    // PFVTCTL
    {0x05200, 128, 4},  // MTA
    {0x05400, 32, 4},   // RAL/RAH 0-15
    {0x05820, 1, 4},    // MANC
    {0x08200, 8, 4},    // PFVFSPOOF
    {0x08220, 1, 4},    // PFDTXGSWC
    {SECRXCTRL, 1, 4},
    {0x0A000, 128, 4},  // VFTA
    {0x0A280, 224, 4},  // RAL/RAH 16-127
    {0x0A600, 256, 4},  // MPSAR
    {0x0CC00, 8, 4},    // TXPBSIZE
    {0x0F100, 64, 4},   // VLVF
    {0x0F200, 128, 4},  // VLVFB
    {0x0F400, 128, 4},  // UTA
    {0x11050, 1, 4},    // GCR_EXT
    {0x11000, 1, 4},    // GCR (Q351)
    {0x110B0, 1, 4},    // lane power controls (Q351)
    {0x02F08, 1, 4},    // cleared by the Q352's revision-0 start-up
    {0x07200, 16, 4},   // DCA_TXCTRL of the Q351
    {0x0A200, 32, 4},   // first pool-index words of the Q351's VLAN table
    {MSRWD, 1, 4},
    {0x042D0, 1, 4},    // MMNGC: bit 0 the manageability veto of PHY resets
    {HOST_MEMORY, HOST_MEMORY_WORDS, 4},
    {FWSTS, 1, 4},
    {0x06028, 128, 0x40},  // TXDCTL
    {0x0600C, 128, 0x40},  // DCA_TXCTRL
    {0x01028, 64, 0x40},   // RXDCTL 0-63
    {0x0D028, 64, 0x40},   // RXDCTL 64-127
    {0x02200, 16, 4},      // DCA_RXCTRL 0-15
    {0x0140C, 48, 0x40},   // DCA_RXCTRL 16-63
    {0x0D00C, 64, 0x40},   // DCA_RXCTRL 64-127
};

// The statistics counters: each read answers the count and clears it.
constexpr Run kStatisticsRuns[] = {
    {0x04000, 3, 4},  {0x04010, 1, 4},  {0x03FA0, 8, 4},  {0x04034, 2, 4},  {0x04040, 1, 4},
    {0x03F60, 2, 8},  {0x0CF60, 2, 8},  {0x041A4, 2, 4},  {0x03F00, 8, 4},  {0x03F20, 8, 4},
    {0x0CF00, 8, 4},  {0x0CF20, 8, 4},  {0x04140, 8, 4},  {0x04160, 8, 4},  {0x03240, 8, 4},
    {0x0405C, 10, 4}, {0x04088, 4, 4},  {0x03FC0, 8, 4},  {0x040A4, 6, 4},  {0x0CF90, 1, 4},
    {0x040C0, 2, 4},  {0x040D0, 10, 4}, {0x04120, 1, 4}, {0x01030, 16, 0x40}, {0x06030, 16, 0x40}, {0x01034, 16, 0x40},
    {0x06034, 16, 0x40}, {0x01038, 16, 0x40}, {0x08700, 16, 8}, {0x08704, 16, 8}, {0x01430, 16, 0x40},
    {EICR, 1, 4},
};

// PCI configuration words the device answers, and their bits.
constexpr unsigned CONFIG_MSIX_Q351 = 0x62;
constexpr unsigned CONFIG_MSIX = 0x72;
constexpr unsigned CONFIG_DEVICE_STATUS = 0xAA;
constexpr uint8_t kMsixCapabilityId = 0x11;
constexpr unsigned CONFIG_LINK_STATUS = 0xB2;
constexpr unsigned CONFIG_DEVICE_CONTROL2 = 0xC8;
constexpr uint16_t TRANSACTIONS_PENDING = 1u << 5;
constexpr uint32_t CTRL_GIO_DIS = 1u << 2;
constexpr uint32_t CTRL_RESETS = (1u << 3) | (1u << 26);
constexpr uint32_t STATUS_GIO = 1u << 19;
constexpr uint32_t FACTPS_LAN_SWAP = 1u << 30;
constexpr uint32_t SECRX_DISABLE = 1u << 1;
constexpr uint32_t SECRX_READY = 1u << 0;
constexpr uint32_t MSCA_BUSY = 1u << 30;
constexpr uint32_t HICR_EN = 1u << 0;
constexpr uint32_t HICR_C = 1u << 1;
constexpr uint32_t HICR_SV = 1u << 2;
constexpr uint32_t HOST_STATUS_REFUSED = 2;
constexpr uint32_t HOST_DEFAULT_CHECKSUM = 0xFF;
constexpr uint32_t BYPASS_ANSWER_AT_RESET = 0xC;  // the control word with its status bits

// Bits.
constexpr uint32_t EEC_SK = 1u << 0;
constexpr uint32_t EEC_CS = 1u << 1;
constexpr uint32_t EEC_DI = 1u << 2;
constexpr uint32_t EEC_DO = 1u << 3;
constexpr uint32_t EEC_REQ = 1u << 6;
constexpr uint32_t EEC_GNT = 1u << 7;
constexpr uint32_t EEC_PRES = 1u << 8;
constexpr uint32_t EEC_ADDR_SIZE = 1u << 10;  // 16-bit SPI addresses
constexpr uint32_t EEC_SIZE_SHIFT = 11;       // bits 14:11: log2(words) - 6
// Flash writes: bits 5:4 written as 10 enable them, as 01 disable them, as
// 00 leave them as they were.
constexpr uint32_t EEC_FLASH_WRITE_FIELD = 0x30;
constexpr uint32_t EEC_FLASH_WRITE_ENABLE = 0x20;
constexpr uint32_t EEC_FLASH_WRITE_DISABLE = 0x10;
constexpr uint32_t FWSM_FIRMWARE_VALID = 1u << 15;
constexpr nvm::SemaphoreBits kSwsmBits{1u << 0, 1u << 1, (1u << 0) | (1u << 1)};
constexpr uint32_t SW_BITS = 0x1F;            // software owners
constexpr uint32_t SW_HOST_INTERFACE = 0x400;  // the host-interface resource, software side
constexpr uint32_t FW_SHIFT = 5;              // the firmware's bits for the same resources
constexpr uint32_t NVM_RESOURCE = 0x1;
constexpr uint32_t FWSM_MODE_SHIFT = 1;
constexpr uint32_t FWSM_THERMAL = 1u << 0;
constexpr uint32_t STATUS_OVERHEATED = 1u << 20;
constexpr uint32_t SEMAPHORE_TEST = 0x05010;
constexpr uint32_t SEMAPHORE_TEST_FIXED = 0x00000000;
constexpr uint32_t RAL0 = 0x05400;
constexpr uint32_t RAH0 = 0x05404;
constexpr uint32_t RAH_ADDRESS_VALID = 1u << 31;
// Q502: the commit of the shadow RAM and the synchronisation register.
constexpr uint32_t EEC_FLASH_UPDATE = 1u << 23;
constexpr uint32_t EEC_SECOND_BANK = 1u << 25;
constexpr uint32_t EEC_FLASH_UPDATE_DONE = 1u << 26;
constexpr uint32_t SWFW_REGSMP = 1u << 31;
constexpr uint32_t SWFW_IMAGE_UPDATE = 1u << 9;  // software marks an image update; kept as written
constexpr uint32_t FWSM_RECOVERY = 1u << 5;
constexpr uint32_t UPDATE_COUNTER = 0x15F40;
constexpr uint32_t Q502_SOFTWARE_BITS = 0x1C0F;
constexpr uint32_t LAN0_MAC_POINTER = 0x09;
constexpr uint32_t FWSM_MODE_MASK = 0x7;

unsigned Log2(uint32_t value) {
    unsigned bits = 0;
    while ((1u << (bits + 1)) <= value) ++bits;
    return bits;
}

}  // namespace

TengigabitDevice::Table TengigabitDevice::BuildTable(RegisterMap map) {
    Table table;
    const NvmBlock block = BlockOf(map);
    auto with = [&](uint32_t offset, const char* name, uint32_t (TengigabitDevice::*read)(uint32_t),
                    void (TengigabitDevice::*write)(uint32_t, uint32_t)) { table[offset] = {name, read, write}; };
    with(STATUS, "STATUS", &TengigabitDevice::ReadStatus, &TengigabitDevice::WriteReadOnly);
    with(block.eec, "EEC", &TengigabitDevice::ReadEec, &TengigabitDevice::WriteEec);
    with(EERD, "EERD", &TengigabitDevice::ReadEerd, &TengigabitDevice::WriteEerd);
    with(EEWR, "EEWR", &TengigabitDevice::ReadEewr, &TengigabitDevice::WriteEewr);
    with(block.fla, "FLA", &TengigabitDevice::ReadFla, &TengigabitDevice::WriteFla);
    with(FLOP, "FLOP", &TengigabitDevice::ReadPlain, &TengigabitDevice::WritePlain);
    if (map == RegisterMap::kQ35x || map == RegisterMap::kQ502) {
        with(FLASH_SIZE_Q35X, "FLASH_SIZE", &TengigabitDevice::ReadPlain, &TengigabitDevice::WriteReadOnly);
    } else {
        with(FLASH_SIZE_Q503, "FLASH_SIZE", &TengigabitDevice::ReadPlain, &TengigabitDevice::WriteReadOnly);
    }
    with(block.swsm, "SWSM", &TengigabitDevice::ReadSwsm, &TengigabitDevice::WriteSwsm);
    with(block.fwsm, "FWSM", &TengigabitDevice::ReadFwsm, &TengigabitDevice::WriteReadOnly);
    with(block.sw_fw_sync, "SW_FW_SYNC", &TengigabitDevice::ReadSwFwSync, &TengigabitDevice::WriteSwFwSync);
    with(CTRL, "CTRL", &TengigabitDevice::ReadCtrl, &TengigabitDevice::WriteCtrl);
    with(FactpsOf(map), "FACTPS", &TengigabitDevice::ReadFactps, &TengigabitDevice::WritePlain);
    with(SECRXSTAT, "SECRXSTAT", &TengigabitDevice::ReadSecRxStatus, &TengigabitDevice::WriteReadOnly);
    with(LINKS, "LINKS", &TengigabitDevice::ReadLinks, &TengigabitDevice::WriteReadOnly);
    with(MSCA, "MSCA", &TengigabitDevice::ReadMsca, &TengigabitDevice::WriteMsca);
    with(HICR, "HICR", &TengigabitDevice::ReadHostControl, &TengigabitDevice::WriteHostControl);
    with(0x00020, "ESDP", &TengigabitDevice::ReadEsdp, &TengigabitDevice::WriteEsdp);
    with(I2cOf(map).offset, "I2CCTL", &TengigabitDevice::ReadI2c, &TengigabitDevice::WriteI2c);
    with(AUTOC, "AUTOC", &TengigabitDevice::ReadPlain, &TengigabitDevice::WriteAutoc);
    with(LEDCTL, "LEDCTL", &TengigabitDevice::ReadPlain, &TengigabitDevice::WriteLedControl);
    with(ANLP1, "ANLP1", &TengigabitDevice::ReadAnlp1, &TengigabitDevice::WritePlain);
    if (map == RegisterMap::kQ35x) {
        with(ANALOG_Q351, "ANALOG", &TengigabitDevice::ReadAnalog, &TengigabitDevice::WriteAnalog);
        with(CORECTL, "CORECTL", &TengigabitDevice::ReadAnalog, &TengigabitDevice::WriteAnalog);
    }
    for (uint32_t vf = 0; vf < kVfMailboxes; ++vf) {
        with(PF_MAILBOX_CONTROL + 4 * vf, "PFMAILBOX", &TengigabitDevice::ReadPfMailboxControl,
             &TengigabitDevice::WritePfMailboxControl);
        for (uint32_t word = 0; word < mailbox::Channel::kWords; ++word) {
            with(PF_MAILBOX_MEMORY + PF_MAILBOX_STRIDE * vf + 4 * word, "PFMBMEM",
                 &TengigabitDevice::ReadPfMailboxMemory, &TengigabitDevice::WritePfMailboxMemory);
        }
    }
    for (uint32_t i = 0; i < kVfMailboxes / 16; ++i) {
        with(PF_VF_REQUESTS + 4 * i, "PFMBICR", &TengigabitDevice::ReadVfRequests, &TengigabitDevice::WriteVfRequests);
    }
    for (uint32_t half = 0; half < 2; ++half) {
        with(VF_RESETS[half], "VFLRE", &TengigabitDevice::ReadVfResets, &TengigabitDevice::WriteVfResets);
        if (map == RegisterMap::kQ35x) {
            with(VF_RESETS_Q35X[half], "VFLRE", &TengigabitDevice::ReadVfResets, &TengigabitDevice::WriteReadOnly);
        }
    }
    if (map == RegisterMap::kQ503 || map == RegisterMap::kQ503EmX || map == RegisterMap::kQ503EmA) {
        with(MNG_IF_SEL, "NW_MNG_IF_SEL", &TengigabitDevice::ReadPlain, &TengigabitDevice::WriteReadOnly);
        with(0x11144, "SB_CONTROL", &TengigabitDevice::ReadSidebandControl, &TengigabitDevice::WriteSidebandControl);
        with(0x11148, "SB_DATA", &TengigabitDevice::ReadPlain, &TengigabitDevice::WriteSidebandData);
        with(0x11158, "SB_STRAPS", &TengigabitDevice::ReadPlain, &TengigabitDevice::WriteReadOnly);
        with(UPDATE_COUNTER, "FW_UPDATE_COUNTER", &TengigabitDevice::ReadUpdateCounter, &TengigabitDevice::WriteReadOnly);
    }
    if (map == RegisterMap::kQ502) {
        with(SEMAPHORE_TEST, "SEMAPHORE_TEST", &TengigabitDevice::ReadSemaphoreTest,
             &TengigabitDevice::WriteSemaphoreTest);
    }
    for (const Run& run : kPlainRuns) {
        for (uint32_t i = 0; i < run.count; ++i) {
            with(run.first + i * run.stride, "plain", &TengigabitDevice::ReadPlain, &TengigabitDevice::WritePlain);
        }
    }
    AddQueueRegisters(table);
    AddWindowRegisters(table);
    AddTimesyncRegisters(table);
    AddOffloadRegisters(table);
    AddMddRegisters(table, map);
    AddVfCopyRegisters(table);
    for (const Run& run : kStatisticsRuns) {
        for (uint32_t i = 0; i < run.count; ++i) {
            with(run.first + i * run.stride, "statistics", &TengigabitDevice::ReadClearOnRead,
                 &TengigabitDevice::WriteReadOnly);
        }
    }
    AddSelftestRegisters(table);
    return table;
}

const TengigabitDevice::Table& TengigabitDevice::TableFor(RegisterMap map) {
    static const Table q35x = BuildTable(RegisterMap::kQ35x);
    static const Table q502 = BuildTable(RegisterMap::kQ502);
    static const Table q503 = BuildTable(RegisterMap::kQ503);
    static const Table q503em_x = BuildTable(RegisterMap::kQ503EmX);
    static const Table q503em_a = BuildTable(RegisterMap::kQ503EmA);
    switch (map) {
        case RegisterMap::kQ502:
            return q502;
        case RegisterMap::kQ503:
            return q503;
        case RegisterMap::kQ503EmX:
            return q503em_x;
        case RegisterMap::kQ503EmA:
            return q503em_a;
        case RegisterMap::kQ35x:
            break;
    }
    return q35x;
}

TengigabitDevice::TengigabitDevice(Config config)
    : config_(std::move(config)), table_(TableFor(config_.map)), nvm_(config_.nvm_words) {
    nvm_.Load(config_.nvm_image);
    values_[LEDCTL] = config_.led_control;
    values_[RXPBSIZE] = config_.rx_packet_buffer;
    values_[MNG_IF_SEL] = config_.mng_if_sel;
    if (config_.phy_reset_veto) values_[0x042D0] = 1;  // MMNGC
    CreateFlash();
    if (config_.eeprom) {
        chip_ = std::make_unique<nvm::SpiEeprom>(nvm_, AddressBits(), config_.spi_page_bytes);
        chip_->program_time_ns = config_.program_time_ns;
    }
    for (const PhyConfig& phy : config_.phys) phys_.push_back(std::make_unique<Clause45Phy>(phy));
    if (config_.loopback_plug) FitLoopbackPlug();
    if (config_.vf_mailbox_echo) FitEchoingVfs();
    bypass_reply_ = BYPASS_ANSWER_AT_RESET;
    port_.receive = [this](const ring::Frame& frame) { return ReceiveFrame(frame); };
    // A frame failing its CRC is counted (CRCERRS, 0x04000) by a running
    // receiver.
    port_.crc_error = [this] {
        if ((values_[kReceiveControl] & kReceiveEnable) != 0) ++values_[kCrcErrorCount];
    };
    port_.abilities = [this] { return WireOffer(); };
    DriveEeprom();
}

TengigabitDevice::~TengigabitDevice() {
    if (machine_ == nullptr) return;
    auto& windows = machine_->memory_windows;
    windows.erase(std::remove_if(windows.begin(), windows.end(),
                                 [this](const Machine::MemoryWindow& window) { return window.base == base_; }),
                  windows.end());
}

void TengigabitDevice::Attach(Machine& machine, uintptr_t base) {
    machine_ = &machine;
    base_ = base;
    PowerUp();
    machine.memory_windows.push_back(
        {base, kWindowLength,
         [this](uint64_t offset, unsigned) -> uint64_t { return Read(static_cast<uint32_t>(offset)); },
         [this](uint64_t offset, unsigned, uint64_t value) {
             Write(static_cast<uint32_t>(offset), static_cast<uint32_t>(value));
         }});
}

// The saved NVM comes in at power-up; a part with a shadow RAM loads it from
// the flash. The LAN MAC section's address goes into receive address 0.
void TengigabitDevice::PowerUp() {
    powered_up_ = true;
    update_counter_ = 1;  // the firmware's reset at power-up
    std::vector<uint8_t> bytes;
    if (machine_ != nullptr && machine_->LoadState(NvmFileName(), nvm_.Words() * 2, &bytes)) nvm_.LoadBytes(bytes);
    saved_nvm_ = nvm_.All();
    nvm_.on_change = [this] { KeepNvmChange(); };
    LoadFlash();
    if (HasShadowRam()) shadow_ = nvm_.All();
    const uint16_t pointer = ShadowWord(LAN0_MAC_POINTER + (config_.function & 1));
    if (pointer == 0 || pointer == 0xFFFF || pointer + 3u >= nvm_.Words()) return;
    const uint16_t w0 = ShadowWord(pointer + 1u), w1 = ShadowWord(pointer + 2u), w2 = ShadowWord(pointer + 3u);
    values_[RAL0] = static_cast<uint32_t>(w1) << 16 | w0;
    values_[RAH0] = w2 | RAH_ADDRESS_VALID;
}

uint16_t TengigabitDevice::ShadowWord(uint32_t index) const {
    if (!HasShadowRam()) return nvm_.Word(index);
    return index < shadow_.size() ? shadow_[index] : 0xFFFF;
}

std::string TengigabitDevice::NvmFileName() const { return config_.name + ".nvm"; }

// An EEPROM write whose result cannot be kept is undone, and the chip stays
// busy for good: the driver times out instead of taking the write for done.
void TengigabitDevice::KeepNvmChange() {
    if (SaveNvm()) {
        saved_nvm_ = nvm_.All();
        return;
    }
    if (HasShadowRam() || !chip_) return;
    nvm_.Load(saved_nvm_);
    chip_->stuck_busy = true;
}

bool TengigabitDevice::SaveNvm() const {
    return machine_ == nullptr || machine_->SaveState(NvmFileName(), nvm_.Bytes());
}

uint64_t TengigabitDevice::Now() const { return machine_ != nullptr ? machine_->clock.Now() : 0; }

unsigned TengigabitDevice::AddressBits() const {
    if (config_.address_bits != 0) return config_.address_bits;
    return config_.nvm_words * 2 > 512 ? 16 : 8;
}

uint32_t TengigabitDevice::EecOffset() const { return BlockOf(config_.map).eec; }
uint32_t TengigabitDevice::SwsmOffset() const { return BlockOf(config_.map).swsm; }
uint32_t TengigabitDevice::SwFwSyncOffset() const { return BlockOf(config_.map).sw_fw_sync; }
uint32_t TengigabitDevice::FwsmOffset() const { return BlockOf(config_.map).fwsm; }

bool TengigabitDevice::HasRegister(uint32_t offset) const { return table_.count(offset & ~3u) != 0; }

uint32_t TengigabitDevice::Read(uint32_t offset) {
    if (!powered_up_) PowerUp();
    const uint32_t aligned = offset & ~3u;
    ++counters.reads[aligned];
    if (!rsc_contexts_.empty()) CloseCoalescing(false);  // coalesced frames whose throttle time has passed
    auto it = table_.find(aligned);
    if (it == table_.end()) return 0;
    return WithStuckBits(aligned, (this->*(it->second.read))(aligned));
}

void TengigabitDevice::Write(uint32_t offset, uint32_t value) {
    if (!powered_up_) PowerUp();
    const uint32_t aligned = offset & ~3u;
    ++counters.writes[aligned];
    auto it = table_.find(aligned);
    if (it == table_.end()) return;
    (this->*(it->second.write))(aligned, value & WritableBits(aligned));
}

uint32_t TengigabitDevice::ReadPlain(uint32_t offset) { return values_[offset]; }
void TengigabitDevice::WritePlain(uint32_t offset, uint32_t value) { values_[offset] = value; }
void TengigabitDevice::WriteReadOnly(uint32_t, uint32_t) {}

uint32_t TengigabitDevice::Peek(uint32_t offset) const {
    return values_.Get(offset & ~3u);
}

// The PCIe master stays active until a while after the host disables it, or
// for ever as a fault; a reset enables it again.
bool TengigabitDevice::MasterActive() const {
    if (!master_disabled_ || faults.master_never_stops) return true;
    return Now() < master_disabled_at_ + config_.master_stop_ns;
}

uint32_t TengigabitDevice::ReadStatus(uint32_t) {
    return ((config_.function & 3) << 2) | (MasterActive() ? STATUS_GIO : 0) |
           (config_.overheated ? STATUS_OVERHEATED : 0);
}

// 0x5010 keeps a written value only where no firmware guards the semaphore.
uint32_t TengigabitDevice::ReadSemaphoreTest(uint32_t) {
    return config_.semaphore_test_writable ? semaphore_test_ : SEMAPHORE_TEST_FIXED;
}

void TengigabitDevice::WriteSemaphoreTest(uint32_t, uint32_t value) { semaphore_test_ = value; }

// The reset bits clear themselves.
uint32_t TengigabitDevice::ReadCtrl(uint32_t offset) { return values_[offset]; }

void TengigabitDevice::WriteCtrl(uint32_t offset, uint32_t value) {
    if ((value & CTRL_RESETS) != 0) {
        ++resets;
        last_reset = value & CTRL_RESETS;
        reset_bits.push_back(value & CTRL_RESETS);
        master_disabled_ = false;
        ResetSelftestRegisters();
        if (!faults.steering_survives_reset) ResetSteeringRegisters();
        ResetWirelockRegisters();
        values_[offset] = 0;
        return;
    }
    if ((value & CTRL_GIO_DIS) != 0 && !master_disabled_) {
        master_disabled_ = true;
        master_disabled_at_ = Now();
    }
    if ((value & CTRL_GIO_DIS) == 0) master_disabled_ = false;
    values_[offset] = value;
}

uint32_t TengigabitDevice::ReadClearOnRead(uint32_t offset) {
    const uint32_t value = values_[offset];
    values_[offset] = 0;
    return value;
}

uint32_t TengigabitDevice::ReadFactps(uint32_t offset) {
    return values_[offset] | (config_.lan_swap ? FACTPS_LAN_SWAP : 0);
}

// The security receive path reports ready once the host disables it.
uint32_t TengigabitDevice::ReadSecRxStatus(uint32_t) {
    const bool disabled = (values_[SECRXCTRL] & SECRX_DISABLE) != 0;
    return disabled && !faults.security_path_never_ready ? SECRX_READY : 0;
}

uint32_t TengigabitDevice::ReadLinks(uint32_t offset) {
    if (port_.connected() && links_script.empty()) return WireLinks();
    if (!links_script.empty()) {
        values_[offset] = links_script.front();
        links_script.pop_front();
    }
    return values_[offset];
}

bool TengigabitDevice::ConfigRead(unsigned offset, unsigned width, const uint8_t* storage, uint32_t* value) const {
    auto word_at = [this, storage](unsigned word, uint16_t* out) {
        switch (word) {
            case CONFIG_MSIX_Q351:
            case CONFIG_MSIX:
                // A capability the description gave answers for itself.
                if (storage[word - 2] == kMsixCapabilityId) return false;
                *out = config_.msix_control;
                return true;
            case CONFIG_DEVICE_STATUS:
                *out = faults.transactions_pending ? TRANSACTIONS_PENDING : 0;
                return true;
            case CONFIG_LINK_STATUS:
                *out = config_.pcie_link_status;
                return true;
            case CONFIG_DEVICE_CONTROL2:
                *out = config_.completion_timeout & 0xF;
                return true;
            default:
                return false;
        }
    };
    bool served = false;
    uint32_t result = 0;
    for (unsigned i = 0; i < width; ++i) {
        const unsigned at = offset + i;
        uint16_t word = 0;
        uint8_t byte = at < 4096 ? storage[at] : 0;
        if (word_at(at & ~1u, &word)) {
            byte = static_cast<uint8_t>(word >> (8 * (at & 1)));
            served = true;
        }
        result |= static_cast<uint32_t>(byte) << (8 * i);
    }
    if (served) *value = result;
    return served;
}

// EEC: the host drives clock, select and data in while the hardware grants it
// the lines; data out comes from the chip. Without the grant the lines rest
// with the chip deselected.
void TengigabitDevice::DriveEeprom() {
    if (!chip_) return;
    const bool granted = (eec_host_ & EEC_REQ) != 0 && !faults.grant_never;
    if (granted) {
        chip_->Drive((eec_host_ & EEC_CS) != 0, (eec_host_ & EEC_SK) != 0, (eec_host_ & EEC_DI) != 0, Now());
    } else {
        chip_->Drive(true, false, false, Now());
    }
}

uint32_t TengigabitDevice::ReadEec(uint32_t) {
    uint32_t value = eec_host_;
    if ((eec_host_ & EEC_REQ) != 0 && !faults.grant_never) value |= EEC_GNT;
    if (chip_) {
        if (config_.eeprom_reported) value |= EEC_PRES;
        if (chip_->DataOut(Now())) value |= EEC_DO;
    } else {
        value |= EEC_DO;  // no part drives the data line: its pull-up holds it high
    }
    value |= (Log2(config_.nvm_words) - 6) << EEC_SIZE_SHIFT;
    if (AddressBits() == 16) value |= EEC_ADDR_SIZE;
    if (flash_) {
        value |= flash_writes_enabled_ ? EEC_FLASH_WRITE_ENABLE : EEC_FLASH_WRITE_DISABLE;
        if (HasShadowRam()) value |= EEC_PRES;
    }
    if (HasShadowRam()) {
        if (commit_pending_ && !commit_lost_ && Now() >= commit_done_at_) FinishCommit();
        if (!commit_pending_) value |= EEC_FLASH_UPDATE_DONE;
        if (shadow_bank_) value |= EEC_SECOND_BANK;
    }
    return WithEepromPresence(value);
}

// The commit copies the whole shadow RAM into the flash when it ends. A
// flash that cannot be kept is a commit that never ends: the flash keeps its
// old contents and the done bit stays clear.
void TengigabitDevice::FinishCommit() {
    if (!CommitShadow()) {
        commit_lost_ = true;
        return;
    }
    commit_pending_ = false;
    shadow_bank_ = !shadow_bank_;  // the next commit goes to the other bank
}

// The flash takes the shadow RAM, or keeps what it held when it cannot be
// saved. With a flash fitted the NVM file and the flash file hold the same
// bytes (the NVM's bank at the flash's start), so a commit keeps both or
// neither: when the flash's save fails, the NVM file is put back as well and
// both show what the part would load after a power cycle.
bool TengigabitDevice::CommitShadow() {
    const std::vector<uint16_t> kept = nvm_.All();
    nvm_.Load(shadow_);
    if (!SaveNvm()) {
        nvm_.Load(kept);
        return false;
    }
    if (MirrorCommitToFlash()) return true;
    nvm_.Load(kept);
    (void)SaveNvm();
    return false;
}

void TengigabitDevice::WriteEec(uint32_t, uint32_t value) {
    if (HasShadowRam() && (value & EEC_FLASH_UPDATE) != 0 && !commit_pending_) {
        ++counters.commits;
        commit_pending_ = true;
        commit_done_at_ = Now() + config_.commit_ns;
    }
    if ((value & EEC_FLASH_WRITE_FIELD) == EEC_FLASH_WRITE_ENABLE) flash_writes_enabled_ = true;
    if ((value & EEC_FLASH_WRITE_FIELD) == EEC_FLASH_WRITE_DISABLE) flash_writes_enabled_ = false;
    if ((value & EEC_REQ) != 0 && (eec_host_ & EEC_REQ) == 0 && !faults.grant_never) ++counters.grants;
    eec_host_ = value & (EEC_SK | EEC_CS | EEC_DI | EEC_REQ);
    DriveEeprom();
}

// EERD and EEWR: one word per start, done some time later. An idle write
// engine reports done, so a driver may wait for it before starting a write.
uint32_t TengigabitDevice::ReadEerd(uint32_t) { return eerd_.Read(Now(), faults.eerd_never_done); }

void TengigabitDevice::WriteEerd(uint32_t, uint32_t value) {
    uint32_t address = 0;
    if (!eerd_.Started(value, &address)) return;
    ++counters.eerd_reads;
    // EERD reads the part the EEPROM lines reach; without one the bus floats.
    const uint16_t word = chip_ || HasShadowRam() ? ShadowWord(address % nvm_.Words()) : 0xFFFF;
    // The shadow RAM answers at once.
    eerd_.Latch(address, word, HasShadowRam() ? Now() : Now() + kEerdNs);
}

uint32_t TengigabitDevice::ReadEewr(uint32_t) { return eewr_.Read(Now(), faults.eewr_never_done); }

void TengigabitDevice::WriteEewr(uint32_t, uint32_t value) {
    uint32_t address = 0;
    if (!eewr_.Started(value, &address)) return;
    ++counters.eewr_writes;
    const uint16_t word = eewr_.Data(value);
    const std::vector<uint32_t>& failures = faults.eewr_failures;
    if (std::find(failures.begin(), failures.end(), counters.eewr_writes) != failures.end()) {
        eewr_.Latch(address, word, Now() + kFailedEewrNs);
        return;
    }
    if (HasShadowRam()) shadow_[address % nvm_.Words()] = word;
    else nvm_.SetWord(address % nvm_.Words(), word);
    eewr_.Latch(address, word, Now() + kEewrNs);
}

// SWSM keeps only its two semaphore bits.
uint32_t TengigabitDevice::ReadSwsm(uint32_t) { return nvm::ReadSemaphore(swsm_, faults.smbi_never_free, kSwsmBits); }

void TengigabitDevice::WriteSwsm(uint32_t, uint32_t value) {
    if (nvm::WriteSemaphore(swsm_, value, faults.firmware_holds_swesmbi, kSwsmBits)) ++counters.swesmbi_taken;
}

// SW_FW_SYNC: the host owns bits 4:0; bits 9:5 show what the firmware holds
// and do not change by host writes.
uint32_t TengigabitDevice::FirmwareResources() const {
    if (faults.firmware_releases_at_ns != 0 && Now() >= faults.firmware_releases_at_ns) return 0;
    uint32_t held = faults.firmware_holds & SW_BITS;
    if (faults.firmware_holds_nvm) held |= NVM_RESOURCE;
    if (HasShadowRam()) held |= faults.firmware_holds & 0x1800;
    return held;
}

uint32_t TengigabitDevice::FirmwareBits() const {
    const uint32_t held = FirmwareResources();
    if (!HasShadowRam()) return held << FW_SHIFT;
    // The Q502 layout: the NVM has a firmware bit of its own (0x10) besides
    // the resources' bits five higher, and the I2C bits sit two higher.
    return ((held & NVM_RESOURCE) != 0 ? 0x10u : 0u) | ((held & 0xF) << FW_SHIFT) | ((held & 0x1800) << 2);
}

void TengigabitDevice::StrandSoftwareBits(uint32_t bits) {
    swfw_software_ |= bits & (HasShadowRam() ? Q502_SOFTWARE_BITS : SW_BITS | SW_HOST_INTERFACE);
}

// Q502: bit 31 guards the register; the read that finds it clear sets it.
uint32_t TengigabitDevice::ReadSwFwSync(uint32_t) {
    const uint32_t value =
        swfw_software_ | FirmwareBits() | (regsmp_ ? SWFW_REGSMP : 0) | (image_update_ ? SWFW_IMAGE_UPDATE : 0);
    if (HasShadowRam()) regsmp_ = true;
    return value;
}

// The hardware keeps whatever software writes: nothing stops a driver from
// setting a bit whose resource the firmware holds. The counters record it.
void TengigabitDevice::WriteSwFwSync(uint32_t, uint32_t value) {
    const uint32_t software = value & (HasShadowRam() ? Q502_SOFTWARE_BITS : SW_BITS | SW_HOST_INTERFACE);
    const uint32_t taken = software & ~swfw_software_;
    if (taken != 0) ++counters.swfw_taken;
    if ((taken & FirmwareResources()) != 0) ++counters.swfw_overruled;
    swfw_software_ = software;
    if (HasShadowRam()) {
        regsmp_ = (value & SWFW_REGSMP) != 0;
        image_update_ = (value & SWFW_IMAGE_UPDATE) != 0;
    }
}

Clause45Phy* TengigabitDevice::Phy(uint32_t address) {
    for (auto& phy : phys_) {
        if (phy->config().address == address) return phy.get();
    }
    return nullptr;
}

Clause45Phy& TengigabitDevice::AddPhy(const PhyConfig& phy) {
    phys_.push_back(std::make_unique<Clause45Phy>(phy));
    return *phys_.back();
}

// MSCA: bits 15:0 register, 20:16 MMD, 25:21 PHY address, 27:26 opcode
// (0 address, 1 write, 3 read), 30 busy. With the clause-22 start code (bits
// 29:28 = 01) bits 20:16 are the register, opcode 1 writes MSRWD's low half
// and 2 reads into its high half; a clause-22 register is a PHY's register
// of device 0. The command acts at once; the busy bit stays set for the bus
// time. Absent PHYs leave the data lines high.
uint32_t TengigabitDevice::ReadMsca(uint32_t offset) {
    uint32_t value = values_[offset];
    if (faults.mdio_busy_stuck || Now() < mdio_done_at_) return value | MSCA_BUSY;
    return value & ~MSCA_BUSY;
}

void TengigabitDevice::WriteMsca(uint32_t offset, uint32_t value) {
    values_[offset] = value;
    if ((value & MSCA_BUSY) == 0) return;
    mdio_done_at_ = Now() + config_.mdio_ns;
    const uint32_t reg = value & 0xFFFF;
    const uint32_t mmd = (value >> 16) & 0x1F;
    const uint32_t address = (value >> 21) & 0x1F;
    const uint32_t opcode = (value >> 26) & 0x3;
    // The operation codes: clause 45 address, write and read; clause 22
    // write and read.
    constexpr uint32_t kMdioAddress = 0;
    constexpr uint32_t kMdioWrite = 1;
    constexpr uint32_t kMdio22Read = 2;
    constexpr uint32_t kMdioRead = 3;
    const uint32_t key = address << 5 | mmd;
    Clause45Phy* phy = Phy(address);
    const auto attached = mdio_devices.find(address);
    phy::MdioDevice* other = phy == nullptr && attached != mdio_devices.end() ? attached->second : nullptr;
    if ((value & MSCA_START_MASK) == MSCA_CLAUSE22) {
        const uint32_t reg22 = mmd;
        if (opcode == kMdioWrite) {
            const uint16_t data = static_cast<uint16_t>(values_[MSRWD]);
            if (phy != nullptr) phy->Write(0, reg22, data, Now());
            if (other != nullptr) other->Write(0, reg22, data, Now());
        } else if (opcode == kMdio22Read) {
            const uint32_t data = phy != nullptr     ? phy->Read(0, reg22, Now())
                                  : other != nullptr ? other->Read(0, reg22, Now())
                                                     : 0xFFFF;
            values_[MSRWD] = (values_[MSRWD] & 0xFFFF) | data << 16;
        }
        return;
    }
    switch (opcode) {
        case kMdioAddress:
            mdio_address_[key] = reg;
            break;
        case kMdioWrite: {
            // A write to the autonegotiation registers may change what the
            // port offers on its cable: the far end negotiates again.
            const uint32_t offer = WireOffer();
            if (phy != nullptr) phy->Write(mmd, mdio_address_[key], static_cast<uint16_t>(values_[MSRWD]), Now());
            if (other != nullptr) other->Write(mmd, mdio_address_[key], static_cast<uint16_t>(values_[MSRWD]), Now());
            if (WireOffer() != offer) port_.NotifyPartner();
            break;
        }
        case kMdioRead: {
            const uint32_t data = phy != nullptr     ? phy->Read(mmd, mdio_address_[key], Now())
                                  : other != nullptr ? other->Read(mmd, mdio_address_[key], Now())
                                                     : 0xFFFF;
            values_[MSRWD] = (values_[MSRWD] & 0xFFFF) | data << 16;
            break;
        }
        default:
            break;
    }
}

// The host interface: the driver fills the shared memory and sets the
// pending bit; the firmware takes the block, and some time later writes its
// reply over it, sets status valid and clears the pending bit.
uint32_t TengigabitDevice::ReadHostControl(uint32_t) {
    if (host_pending_ && !(faults.host_interface == HostInterfaceFault::kNeverDone && HostFaultApplies(pending_code_)) &&
        Now() >= host_done_at_) {
        FinishHostCommand();
    }
    return (config_.host_interface ? HICR_EN : 0) | (host_pending_ ? HICR_C : 0) | (host_status_valid_ ? HICR_SV : 0);
}

void TengigabitDevice::WriteHostControl(uint32_t, uint32_t value) {
    if ((value & HICR_C) == 0 || !config_.host_interface || host_pending_) return;
    const uint32_t header = values_[HOST_MEMORY];
    const uint32_t words = HostBlockWords(header);
    pending_code_ = static_cast<uint8_t>(header);
    std::vector<uint32_t> block;
    for (uint32_t i = 0; i < words; ++i) block.push_back(values_[HOST_MEMORY + 4 * i]);
    host_commands.push_back(std::move(block));
    host_pending_ = true;
    host_status_valid_ = false;
    host_done_at_ = Now() + config_.host_interface_ns;
}

bool TengigabitDevice::HostFaultApplies(uint8_t code) const {
    return faults.host_interface_code == 0 || faults.host_interface_code == code;
}

void TengigabitDevice::FinishHostCommand() {
    host_pending_ = false;
    const uint8_t code = static_cast<uint8_t>(values_[HOST_MEMORY]);
    auto it = host_replies.find(code);
    if (it == host_replies.end()) {
        if (!HostChecksumGood() || !ServeFirmwareCommand(code)) RefuseHostCommand(code);
        return;
    }
    for (size_t i = 0; i < it->second.size() && i < HOST_MEMORY_WORDS; ++i) {
        values_[HOST_MEMORY + 4 * static_cast<uint32_t>(i)] = it->second[i];
    }
    host_status_valid_ = !(faults.host_interface == HostInterfaceFault::kNoStatus && HostFaultApplies(code));
}

// The header's checksum byte makes the bytes of the header and its data sum
// to zero; 0xFF is the default a driver sends when it computes none, and the
// firmware takes it unchecked.
bool TengigabitDevice::HostChecksumGood() {
    const uint32_t header = values_[HOST_MEMORY];
    if ((header >> 24) == HOST_DEFAULT_CHECKSUM) return true;
    const uint32_t bytes = std::min<uint32_t>(4 + HostDataBytes(header), HOST_MEMORY_WORDS * 4);
    uint8_t sum = 0;
    for (uint32_t i = 0; i < bytes; ++i) sum = static_cast<uint8_t>(sum + HostByte(i));
    return sum == 0;
}

// A refused command: its code, no data, a status other than success.
void TengigabitDevice::RefuseHostCommand(uint8_t code) {
    values_[HOST_MEMORY] = code | HOST_STATUS_REFUSED << 16;
    ++counters.host_refusals;
    host_status_valid_ = !(faults.host_interface == HostInterfaceFault::kNoStatus && HostFaultApplies(code));
}

namespace {
struct BypassBits {
    uint32_t clock, to_controller, from_controller;
};
constexpr uint32_t BYPASS_STATUS_BITS = 0xC;  // set in every control-word answer
constexpr uint32_t BYPASS_WRITE = 1u << 29;
constexpr uint32_t BYPASS_EEPROM_WRITE = 1u << 16;
}  // namespace

// ESDP holds what the host writes (module-present pins and the like); with
// a bypass controller fitted its data pin shows in the read value.
uint32_t TengigabitDevice::ReadEsdp(uint32_t offset) {
    if (config_.fan_failed) return values_[offset] | FanBits();
    if (config_.qsfp_bus) {
        const bool granted = (values_[offset] & 0x1) != 0 && !faults.qsfp_bus_never_granted;
        return (values_[offset] & ~0x2u) | (granted ? 0x2u : 0u);
    }
    if (config_.bypass == BypassPins::kNone) return values_[offset];
    const BypassBits bits = config_.bypass == BypassPins::kQ352 ? BypassBits{0x80, 0x01, 0x40}
                                                                  : BypassBits{0x04, 0x01, 0x02};
    return (values_[offset] & ~bits.from_controller) | (bypass_out_ ? bits.from_controller : 0);
}

// The controller takes a bit at each rising clock edge and presents its next
// answer bit at each falling one; data falling while the clock is high
// starts an exchange.
void TengigabitDevice::WriteEsdp(uint32_t offset, uint32_t value) {
    const uint32_t before = values_[offset];
    values_[offset] = value;
    if (config_.bypass == BypassPins::kNone) return;
    const BypassBits bits = config_.bypass == BypassPins::kQ352 ? BypassBits{0x80, 0x01, 0x40}
                                                                  : BypassBits{0x04, 0x01, 0x02};
    const bool clock = (value & bits.clock) != 0;
    const bool was_clock = (before & bits.clock) != 0;
    const bool data = (value & bits.to_controller) != 0;
    const bool was_data = (before & bits.to_controller) != 0;
    if (clock && was_clock && was_data && !data) {
        bypass_active_ = true;
        bypass_bits_ = 0;
        bypass_shift_ = 0;
        return;
    }
    if (!bypass_active_) return;
    if (clock && !was_clock) {
        bypass_shift_ = bypass_shift_ << 1 | (data ? 1 : 0);
        ++bypass_bits_;
    } else if (!clock && was_clock && bypass_bits_ > 0) {
        bypass_out_ = ((bypass_reply_ >> (32 - bypass_bits_)) & 1) != 0;
        if (bypass_bits_ == 32) {
            bypass_active_ = false;
            FinishBypassCommand(bypass_shift_);
        }
    }
}

void TengigabitDevice::FinishBypassCommand(uint32_t command) {
    bypass.commands.push_back(command);
    const uint32_t type = command >> 30;
    const bool write = (command & BYPASS_WRITE) != 0;
    uint32_t reply = 0;
    if (type == 0) {
        if (write && !bypass.ignores_writes) bypass.control = command & ~(0xC0000000u | BYPASS_WRITE | BYPASS_STATUS_BITS);
        reply = bypass.control | BYPASS_STATUS_BITS;
    } else if (type == 1) {
        reply = command & 0x3FFFFFFu;
    } else {
        const uint32_t address = (command >> 8) & 0xFF;
        if (write && (command & BYPASS_EEPROM_WRITE) != 0) bypass.eeprom[address] = static_cast<uint8_t>(command);
        reply = static_cast<uint32_t>(bypass.log_head) << 20 | address << 8 | bypass.eeprom[address];
    }
    bypass_reply_ = (type << 30) | (reply & 0x3FFFFFFFu);
}

uint32_t TengigabitDevice::I2cOffset() const { return I2cOf(config_.map).offset; }

// The host's bits as written; the input bits show the lines. A line is
// pulled low only while its output bit and (where the layout has one) its
// output-enable bit are both clear, and only while bit-banging is enabled
// where the layout has that bit.
uint32_t TengigabitDevice::ReadI2c(uint32_t offset) {
    const I2cBits& bits = I2cOf(config_.map);
    uint32_t value = values_[offset] & ~(bits.clk_in | bits.data_in);
    if (i2c.Clock(Now())) value |= bits.clk_in;
    if (i2c.Data()) value |= bits.data_in;
    return value;
}

void TengigabitDevice::WriteI2c(uint32_t offset, uint32_t value) {
    const I2cBits& bits = I2cOf(config_.map);
    values_[offset] = value;
    const bool driving = bits.bb_en == 0 || (value & bits.bb_en) != 0;
    const bool clock = !driving || (value & (bits.clk_out | bits.clk_oe)) != 0;
    const bool data = !driving || (value & (bits.data_out | bits.data_oe)) != 0;
    i2c.Drive(clock, data, Now());
}

uint32_t TengigabitDevice::ReadAnalog(uint32_t offset) { return values_[offset]; }

void TengigabitDevice::WriteAnalog(uint32_t offset, uint32_t value) {
    const uint8_t reg = static_cast<uint8_t>(value >> 8);
    if ((value & 0x10000) != 0) {
        values_[offset] = (value & ~0xFFu) | analog[reg];
        return;
    }
    analog[reg] = static_cast<uint8_t>(value);
    values_[offset] = value;
}

void TengigabitDevice::WriteLedControl(uint32_t offset, uint32_t value) {
    values_[offset] = value;
    led_changes.push_back({Now(), value});
}

// Bit 12 restarts autonegotiation: ANLP1 leaves state 0 a while later.
void TengigabitDevice::WriteAutoc(uint32_t offset, uint32_t value) {
    values_[offset] = value;
    if ((value & 0x1000) == 0) return;
    autoneg_restarted_ = true;
    autoneg_restart_at_ = Now();
}

uint32_t TengigabitDevice::ReadAnlp1(uint32_t offset) {
    const bool negotiating = autoneg_restarted_ && !faults.autoneg_never &&
                             Now() >= autoneg_restart_at_ + config_.autoneg_ns;
    return values_[offset] | (negotiating ? 0x10000u : 0u);
}

uint32_t TengigabitDevice::ReadPfMailboxControl(uint32_t offset) {
    const mailbox::Channel& channel = vf_mailboxes[(offset - PF_MAILBOX_CONTROL) / 4];
    return (channel.vf_owns ? 0x4u : 0u) | (channel.pf_owns ? 0x8u : 0u);
}

// Bit 3 takes the buffer; sending (bit 0) or acknowledging (bit 1) hands it
// back, as does a write without bit 3.
void TengigabitDevice::WritePfMailboxControl(uint32_t offset, uint32_t value) {
    mailbox::Channel& channel = vf_mailboxes[(offset - PF_MAILBOX_CONTROL) / 4];
    if ((value & 0x1) != 0) channel.PfSend();
    if ((value & 0x2) != 0) channel.PfAcknowledge();
    if ((value & 0x8) != 0) channel.ClaimByPf();
    else channel.pf_owns = false;
}

uint32_t TengigabitDevice::ReadPfMailboxMemory(uint32_t offset) {
    const uint32_t relative = offset - PF_MAILBOX_MEMORY;
    return vf_mailboxes[relative / PF_MAILBOX_STRIDE].memory[(relative % PF_MAILBOX_STRIDE) / 4];
}

void TengigabitDevice::WritePfMailboxMemory(uint32_t offset, uint32_t value) {
    const uint32_t relative = offset - PF_MAILBOX_MEMORY;
    vf_mailboxes[relative / PF_MAILBOX_STRIDE].memory[(relative % PF_MAILBOX_STRIDE) / 4] = value;
}

uint32_t TengigabitDevice::ReadVfRequests(uint32_t offset) {
    const uint32_t first = 16 * ((offset - PF_VF_REQUESTS) / 4);
    uint32_t value = 0;
    for (uint32_t i = 0; i < 16; ++i) {
        const mailbox::Channel& channel = vf_mailboxes[first + i];
        if (channel.to_pf_message) value |= 1u << i;
        if (channel.to_pf_ack) value |= 1u << (16 + i);
    }
    return value;
}

void TengigabitDevice::WriteVfRequests(uint32_t offset, uint32_t value) {
    const uint32_t first = 16 * ((offset - PF_VF_REQUESTS) / 4);
    for (uint32_t i = 0; i < 16; ++i) {
        mailbox::Channel& channel = vf_mailboxes[first + i];
        if ((value & (1u << i)) != 0) channel.to_pf_message = false;
        if ((value & (1u << (16 + i))) != 0) channel.to_pf_ack = false;
    }
}

uint32_t TengigabitDevice::ReadVfResets(uint32_t offset) {
    const uint32_t first = offset == VF_RESETS[1] || offset == VF_RESETS_Q35X[1] ? 32 : 0;
    uint32_t value = 0;
    for (uint32_t i = 0; i < 32; ++i) {
        if (vf_mailboxes[first + i].vf_was_reset) value |= 1u << i;
    }
    return value;
}

void TengigabitDevice::WriteVfResets(uint32_t offset, uint32_t value) {
    const uint32_t first = offset == VF_RESETS[1] ? 32 : 0;
    for (uint32_t i = 0; i < 32; ++i) {
        if ((value & (1u << i)) != 0) vf_mailboxes[first + i].vf_was_reset = false;
    }
}

uint32_t TengigabitDevice::ReadFwsm(uint32_t) {
    const bool valid = HasShadowRam() && !faults.firmware_invalid;
    return ((config_.firmware_mode & FWSM_MODE_MASK) << FWSM_MODE_SHIFT) | (config_.overheated ? FWSM_THERMAL : 0) |
           (valid ? FWSM_FIRMWARE_VALID : 0) | (HasShadowRam() && config_.firmware_recovery ? FWSM_RECOVERY : 0);
}

}  // namespace sim::tengigabit
