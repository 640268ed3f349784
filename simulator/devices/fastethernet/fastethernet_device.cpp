// The fast-ethernet device model: registers with their side effects, the
// command and receive units over DMA memory, the PHY and the EEPROM lines.
#include "devices/fastethernet/fastethernet_device.h"

#include <algorithm>
#include <cstring>

#include "devices/fastethernet/fastethernet_security.h"
#include "devices/nvm/word_state.h"
#include "sim_machine.h"
#include "sim_physical.h"

namespace sim::fastethernet {

namespace {

// Registers.
constexpr uint32_t SCB_STATUS = 0x00;
constexpr uint32_t SCB_ACK = 0x01;
constexpr uint32_t SCB_COMMAND = 0x02;
constexpr uint32_t SCB_MASK = 0x03;
constexpr uint32_t SCB_POINTER = 0x04;
constexpr uint32_t PORT = 0x08;
constexpr uint32_t FLASH_CONTROL = 0x0C;
constexpr uint32_t EEPROM_CONTROL = 0x0E;
constexpr uint32_t MDI_CONTROL = 0x10;
constexpr uint32_t LINK_CHANGE = 0x18;
constexpr uint32_t GENERAL_CONTROL = 0x1C;
constexpr uint32_t GENERAL_STATUS = 0x1D;

// EEPROM lines.
constexpr uint8_t EE_SK = 0x01;
constexpr uint8_t EE_CS = 0x02;
constexpr uint8_t EE_DI = 0x04;
constexpr uint8_t EE_DO = 0x08;

// MDI control.
constexpr uint32_t MDI_WRITE = 1u << 26;
constexpr uint32_t MDI_READ = 1u << 27;
constexpr uint32_t MDI_READY = 1u << 28;

// Command and receive units.
constexpr uint16_t STATUS_COMPLETE = 0x8000;
constexpr uint16_t STATUS_OK = 0x2000;
constexpr uint16_t COMMAND_SUSPEND = 0x4000;
constexpr uint16_t COMMAND_END = 0x8000;
constexpr uint32_t kMaximumChain = 4096;  // a list that never ends stops here
constexpr uint32_t kDumpComplete = 0xA007;
// The command byte's receive-unit (bits 2:0) and command-unit (bits 7:4)
// commands the controller acts on.
constexpr uint8_t kRuStart = 0x01;
constexpr uint8_t kRuAbort = 0x04;
constexpr uint8_t kCuStart = 0x10;
constexpr uint8_t kCuResume = 0x20;
constexpr uint8_t kCuLoadDumpAddress = 0x40;
constexpr uint8_t kCuDumpAndReset = 0x70;
// The action field (bits 2:0) of a command block.
constexpr uint16_t kBlockIndividualAddress = 1;
constexpr uint16_t kBlockConfigure = 2;
constexpr uint16_t kBlockTransmit = 4;
// The PHY registers the model answers itself.
constexpr unsigned kPhyStatus = 1;
constexpr unsigned kPhyPartnerAbility = 5;
constexpr unsigned kPhyLinkCode = 16;
constexpr unsigned kPhyHubStatus = 17;
constexpr unsigned kPhyCableTest = 29;
// PORT commands (low 4 bits; the rest is a 16-byte aligned address).
constexpr uint32_t kFePortSelfTest = 1;
// Interrupt mask byte: bit 1 raises a software interrupt, seen in bit 2 of
// the status byte.
constexpr uint8_t kFeMaskSoftwareInterrupt = 0x02;
constexpr uint8_t kFeStatusSoftwareInterrupt = 0x04;

uint16_t Get16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }
uint32_t Get32(const uint8_t* bytes) { return Get16(bytes) | uint32_t(Get16(bytes + 2)) << 16; }

}  // namespace

FastEthernetDevice::FastEthernetDevice(Config config)
    : EepromBoard({config.name, config.eeprom_words, config.eeprom_image, config.flash_size, config.flash_id}),
      config_(std::move(config)) {
    general_status_ = config_.general_status;
    port_.receive = [this](const ring::Frame& frame) { return ReceiveFrame(frame); };
    port_.abilities = [this] { return Offer(); };
    ResetPhy();
}

// The registers answer at the start of the first memory and the first I/O
// BAR; a fitted flash fills the second memory BAR.
void FastEthernetDevice::AttachToFunction(Machine& machine, PciFunction& function) {
    machine_ = &machine;
    unsigned memory_bars = 0;
    bool io = false;
    for (PciBar& bar : function.bars) {
        const bool is_io = bar.kind == BarKind::Io;
        const bool is_memory = bar.kind == BarKind::Memory32 || bar.kind == BarKind::Memory64;
        if (is_memory && memory_bars++ == 1 && flash_) {
            flash::ServeBar(bar, *flash_, [this] { return Now(); });
            continue;
        }
        if ((is_io && io) || (is_memory && memory_bars > 1) || (!is_io && !is_memory)) continue;
        if (is_io) io = true;
        bar.read = [this](uint64_t offset, unsigned width) -> uint64_t {
            return offset < kCsrSize ? Read(static_cast<uint32_t>(offset), width) : 0;
        };
        bar.write = [this](uint64_t offset, unsigned width, uint64_t value) {
            if (offset < kCsrSize) Write(static_cast<uint32_t>(offset), width, value);
        };
    }
}

void FastEthernetDevice::Reset() {
    cu_ = Unit::kIdle;
    ru_ = Receive::kIdle;
    command_ = 0;
    interrupt_status_ = 0;
    interrupt_mask_ = 1;
}

void FastEthernetDevice::ResetPhy() {
    std::memset(phy_, 0, sizeof(phy_));
    phy_[0] = 0x3100;  // auto-negotiation on, 100 Mb/s full duplex
    phy_[2] = static_cast<uint16_t>(config_.phy_id >> 16);
    phy_[3] = static_cast<uint16_t>(config_.phy_id);
    phy_[4] = 0x01E1;
    phy_[5] = 0x45E1;  // the partner: acknowledged, every speed
}

// ---------------------------------------------------------------- registers

uint8_t FastEthernetDevice::ReadByte(uint32_t offset) {
    switch (offset) {
        case SCB_STATUS: {
            const uint8_t cu = cu_ == Unit::kActive ? 0x80 : cu_ == Unit::kSuspended ? 0x40 : 0x00;
            const uint8_t ru = ru_ == Receive::kReady ? 0x10 : ru_ == Receive::kNoResources ? 0x08 : 0x00;
            return static_cast<uint8_t>(cu | ru);
        }
        case SCB_ACK: return interrupt_status_;
        case SCB_COMMAND: return command_;
        case SCB_MASK: return interrupt_mask_;
        case FLASH_CONTROL: return flash_control_;
        case EEPROM_CONTROL: {
            uint8_t value = static_cast<uint8_t>(eeprom_host_ & (EE_SK | EE_CS | EE_DI));
            if (chip_->DataOut(Now())) value |= EE_DO;
            return value;
        }
        case GENERAL_CONTROL: return general_control_;
        case GENERAL_STATUS: return general_status_;
        default: break;
    }
    uint32_t word = 0;
    uint32_t base = offset & ~3u;
    if (base == SCB_POINTER) word = pointer_;
    else if (base == MDI_CONTROL) word = mdi_;
    else if (base == LINK_CHANGE) word = link_change_;
    return static_cast<uint8_t>(word >> (8 * (offset - base)));
}

uint64_t FastEthernetDevice::Read(uint32_t offset, unsigned width) {
    EnsurePoweredUp();
    FinishSelfTest();
    uint64_t value = 0;
    for (unsigned i = 0; i < width && offset + i < kCsrSize; ++i) {
        uint8_t byte = ReadByte(offset + i);
        const uint32_t base = (offset + i) & ~3u;
        const unsigned shift = 8 * ((offset + i) & 3u);
        if (auto high = faults.stuck_high.find(base); high != faults.stuck_high.end()) byte |= static_cast<uint8_t>(high->second >> shift);
        if (auto low = faults.stuck_low.find(base); low != faults.stuck_low.end()) byte &= static_cast<uint8_t>(~(low->second >> shift));
        value |= uint64_t(byte) << (8 * i);
    }
    return value;
}

void FastEthernetDevice::Write(uint32_t offset, unsigned width, uint64_t value) {
    EnsurePoweredUp();
    FinishSelfTest();
    auto byte_at = [&](uint32_t at) { return static_cast<uint8_t>(value >> (8 * (at - offset))); };
    auto covers = [&](uint32_t at) { return at >= offset && at < offset + width; };
    if (offset == SCB_POINTER && width == 4) pointer_ = static_cast<uint32_t>(value);
    if (offset == PORT && width == 4) {
        // Selective reset (2) and software reset (0) both stop the units;
        // the self-test (1) takes the address of its 8-byte result block.
        if ((value & 0xF) == kFePortSelfTest) {
            StartSelfTest(static_cast<uint32_t>(value & ~0xFull));
        } else {
            Reset();
        }
    }
    if (offset == MDI_CONTROL && width == 4) MdiAccess(static_cast<uint32_t>(value));
    if (offset == LINK_CHANGE && width == 4) link_change_ &= ~static_cast<uint32_t>(value & 0x80000000u);
    if (covers(SCB_ACK)) interrupt_status_ = static_cast<uint8_t>(interrupt_status_ & ~byte_at(SCB_ACK));
    if (covers(SCB_MASK)) {
        interrupt_mask_ = byte_at(SCB_MASK);
        if ((byte_at(SCB_MASK) & kFeMaskSoftwareInterrupt) != 0) interrupt_status_ |= kFeStatusSoftwareInterrupt;
    }
    if (covers(FLASH_CONTROL)) flash_control_ = byte_at(FLASH_CONTROL);
    if (covers(GENERAL_CONTROL)) general_control_ = byte_at(GENERAL_CONTROL);
    if (covers(EEPROM_CONTROL)) {
        eeprom_host_ = byte_at(EEPROM_CONTROL);
        chip_->Drive((eeprom_host_ & EE_CS) != 0, (eeprom_host_ & EE_SK) != 0, (eeprom_host_ & EE_DI) != 0, Now());
    }
    if (covers(SCB_COMMAND) && byte_at(SCB_COMMAND) != 0) {
        command_ = byte_at(SCB_COMMAND);
        if (!faults.command_never_taken) {
            Command(command_);
            command_ = 0;
        }
    }
}

// ---------------------------------------------------------------- command unit

void FastEthernetDevice::Command(uint8_t command) {
    const uint8_t cu = command & 0xF0;
    const uint8_t ru = command & 0x07;
    switch (ru) {
        case kRuStart: ru_ = Receive::kReady; ru_next_ = pointer_; break;
        case kRuAbort: ru_ = Receive::kIdle; break;
        default: break;
    }
    switch (cu) {
        case kCuStart: RunCommandUnit(pointer_); break;
        case kCuResume:
            if (cu_ == Unit::kSuspended && machine_ != nullptr) {
                uint8_t header[8];
                machine_->physical->ReadBlock(cu_last_, header, sizeof(header));
                RunCommandUnit(Get32(header + 4));
            }
            break;
        case kCuLoadDumpAddress: dump_address_ = pointer_; break;
        case kCuDumpAndReset: Dump(); break;
        default: break;
    }
}

// Blocks run one after the other along their links until one asks to
// suspend or ends the list.
void FastEthernetDevice::RunCommandUnit(uint32_t address) {
    if (machine_ == nullptr) return;
    PhysicalSpace& memory = *machine_->physical;
    cu_ = Unit::kActive;
    for (uint32_t step = 0; step < kMaximumChain; ++step) {
        uint8_t header[16];
        if (!memory.ReadBlock(address, header, sizeof(header))) break;
        const uint16_t command = Get16(header + 2);
        bool block_ok = true;
        switch (command & 7) {
            case kBlockIndividualAddress: station_address_.assign(header + 8, header + 14); break;
            case kBlockConfigure: memory.ReadBlock(address + 8, config_map_, sizeof(config_map_)); break;
            case kBlockTransmit: {
                const uint32_t count = Get16(header + 12) & 0x3FFF;
                ring::Frame frame(count);
                memory.ReadBlock(address + 16, frame.data(), count);
                ++counters_[kTxFrames];
                if (config_.loopback_plug && !Loopback()) ++plug_frames_;
                port_.Transmit(frame, Loopback() || config_.loopback_plug);
                break;
            }
            case kSecurityCommand: block_ok = RunSecurityBlock(address); break;
            default: break;
        }
        ++blocks_run_;
        memory.Write(address, 2, STATUS_COMPLETE | (block_ok ? STATUS_OK : 0));
        cu_last_ = address;
        if ((command & COMMAND_END) != 0) {
            cu_ = Unit::kIdle;
            return;
        }
        if ((command & COMMAND_SUSPEND) != 0) {
            cu_ = Unit::kSuspended;
            return;
        }
        address = Get32(header + 4);
    }
    cu_ = Unit::kIdle;
}

// Configure byte 10 bits 6-7 (01 MAC, 11 PHY) or the PHY's loopback bit.
bool FastEthernetDevice::Loopback() const {
    if (config_.loopback_refused) return false;
    const uint8_t mode = config_map_[10] & 0xC0;
    return mode == 0x40 || mode == 0xC0 || (phy_[0] & 0x4000) != 0;
}

// ---------------------------------------------------------------- diagnostics
// The self-test runs for a while after the PORT write; its result block is
// written by the first register access once it is over (the driver waits
// for it before it looks). The units are stopped as by a reset.
void FastEthernetDevice::StartSelfTest(uint32_t address) {
    Reset();
    self_test_pending_ = true;
    self_test_address_ = address;
    self_test_due_ = Now() + kSelfTestNs;
}

void FastEthernetDevice::FinishSelfTest() {
    if (!self_test_pending_ || Now() < self_test_due_ || machine_ == nullptr) return;
    self_test_pending_ = false;
    ++self_tests_run_;
    const uint32_t signature = faults.self_test_no_signature ? 0 : kSelfTestSignature;
    const uint32_t result = faults.self_test_fails ? 0x00000020u : 0;
    machine_->physical->Write(self_test_address_, 4, signature);
    machine_->physical->Write(self_test_address_ + 4, 4, result);
}

// The security engine behind the command unit. The block: the packet inline
// at 32 with its count at 12 (byte 15 = 0), or through the first buffer
// descriptor {address, count} at the address in bytes 8-11; the security
// record's address at 24. The record: control (bits 0-2 the algorithm: 0
// DES, 1 triple DES, 2 MD5, 3 SHA-1, 4 HMAC-SHA-1; bit 10 encrypt), where
// processing starts in the packet (2-3), the HMAC key's length (4-5), the
// result buffer (8-11), the integrity value's address (12-15), keys from
// 16. Ciphers run over the whole 8-byte blocks from the start; the result
// buffer takes the packet (at most 128 bytes) and status 9 at byte 148.
// Without the engine (CSR 0x1D bit 3 clear), or for an unknown algorithm,
// the block completes without its OK bit and nothing is written.
bool FastEthernetDevice::RunSecurityBlock(uint32_t address) {
    if ((general_status_ & 0x08) == 0 || machine_ == nullptr) return false;
    PhysicalSpace& memory = *machine_->physical;
    uint8_t block[32];
    if (!memory.ReadBlock(address, block, sizeof(block))) return false;
    uint32_t packet_at = address + 32;
    uint32_t count = Get16(block + 12);
    if (block[15] != 0) {
        uint8_t descriptor[6];
        if (!memory.ReadBlock(Get32(block + 8), descriptor, sizeof(descriptor))) return false;
        packet_at = Get32(descriptor);
        count = Get16(descriptor + 4);
    }
    if (count > 128) count = 128;
    uint8_t record[108];
    if (!memory.ReadBlock(Get32(block + 24), record, sizeof(record))) return false;
    const uint16_t control = Get16(record);
    const unsigned algorithm = control & 7u;
    if (algorithm > 4) return false;
    std::vector<uint8_t> packet(128, 0);
    if (!memory.ReadBlock(packet_at, packet.data(), count)) return false;
    const uint32_t start = Get16(record + 2) < count ? Get16(record + 2) : count;
    const uint32_t result = Get32(record + 8);
    const bool encrypt = (control & 0x0400) != 0;
    ++security_blocks_run_;
    if (algorithm <= 1 && !faults.security_plain) {
        for (uint32_t at = start; at + 8 <= count; at += 8) {
            uint8_t out[8];
            if (algorithm == 0) security::DesBlock(record + 16, &packet[at], out, encrypt);
            else security::TripleDesBlock(record + 16, &packet[at], out, encrypt);
            std::memcpy(&packet[at], out, sizeof(out));
        }
    } else if (algorithm >= 2) {
        const uint8_t* data = packet.data() + start;
        const size_t length = count - start;
        const uint32_t key_length = Get16(record + 4) <= 52 ? Get16(record + 4) : 52;
        std::vector<uint8_t> digest = algorithm == 2   ? security::Md5(data, length)
                                            : algorithm == 3 ? security::Sha1(data, length)
                                                             : security::HmacSha1(record + 16, key_length, data, length);
        if (faults.security_fifth_word_zero && digest.size() == 20) std::fill(digest.begin() + 16, digest.end(), 0);
        memory.WriteBlock(Get32(record + 12), digest.data(), digest.size());
    }
    memory.WriteBlock(result, packet.data(), packet.size());
    memory.Write(result + 148, 1, faults.security_bad_status ? 1u : kSecurityDone);
    return true;
}

// The PHY's cable test: writing 0xA000 to register 29 measures; reads give
// the first faulty pair's open (bit 9) or short (bit 10) with the distance
// count (metres * 100 / 80) in bits 0-8, 0 for a good cable.
uint16_t FastEthernetDevice::CableTestResult() const {
    if (phy_[29] != 0xA000) return phy_[29];
    const int pair = config_.cable.FirstFaultyPair();
    if (pair < 0) return 0;
    const phy::CablePair& p = config_.cable.pairs[static_cast<size_t>(pair)];
    const uint16_t bits = p.state == phy::PairState::kOpen    ? 0x0200
                          : p.state == phy::PairState::kShort ? 0x0400
                                                              : 0x0600;
    const unsigned count = static_cast<unsigned>(p.metres * 100.0 / 80.0 + 0.5);
    return static_cast<uint16_t>(bits | (count & 0x1FF));
}
// ---------------------------------------------------------------- end of diagnostics

// ---------------------------------------------------------------- receive unit

bool FastEthernetDevice::ReceiveFrame(const ring::Frame& frame) {
    if (ru_ != Receive::kReady || machine_ == nullptr) {
        if (ru_ == Receive::kNoResources) ++counters_[kRxNoResources];
        if (ru_ == Receive::kIdle) ++counters_[kRxOverruns];
        return false;
    }
    if (faults.bad_crc_frames != 0) {
        --faults.bad_crc_frames;
        ++counters_[kRxCrcErrors];
        return false;
    }
    PhysicalSpace& memory = *machine_->physical;
    uint8_t header[16];
    if (!memory.ReadBlock(ru_next_, header, sizeof(header))) return false;
    const uint16_t command = Get16(header + 2);
    const uint32_t size = Get16(header + 14) & 0x3FFF;
    const uint32_t count = frame.size() < size ? static_cast<uint32_t>(frame.size()) : size;
    memory.WriteBlock(ru_next_ + 16, frame.data(), count);
    memory.Write(ru_next_ + 12, 2, count | 0xC000);
    memory.Write(ru_next_, 2, STATUS_COMPLETE | STATUS_OK);
    ++counters_[kRxFrames];
    if ((command & COMMAND_END) != 0) {
        ru_ = Receive::kNoResources;
    } else {
        ru_next_ = Get32(header + 4);
    }
    return true;
}

// The counters go to the dump area with the completion word, and start again.
void FastEthernetDevice::Dump() {
    if (machine_ == nullptr || dump_address_ == 0) return;
    PhysicalSpace& memory = *machine_->physical;
    for (unsigned i = 0; i < kCounters; ++i) memory.Write(dump_address_ + 4 * i, 4, counters_[i]);
    memory.Write(dump_address_ + 64, 4, kDumpComplete);
    std::memset(counters_, 0, sizeof(counters_));
}

// ---------------------------------------------------------------- PHY

namespace {

// Advertisement register bits (registers 4 and 5) against wire abilities.
constexpr struct {
    uint16_t bit;
    uint32_t ability;
} kAdvertised[] = {{0x0020, ring::kAbility10Half},
                   {0x0040, ring::kAbility10Full},
                   {0x0080, ring::kAbility100Half},
                   {0x0100, ring::kAbility100Full}};

bool Fast(uint32_t mode) { return (mode & (ring::kAbility100Half | ring::kAbility100Full)) != 0; }
bool Full(uint32_t mode) { return (mode & (ring::kAbility10Full | ring::kAbility100Full)) != 0; }

}  // namespace

uint32_t FastEthernetDevice::Offer() const {
    const uint16_t control = phy_[0];
    if ((control & 0x1000) == 0) {
        const bool full = (control & 0x0100) != 0;
        if ((control & 0x2000) != 0) return full ? ring::kAbility100Full : ring::kAbility100Half;
        return full ? ring::kAbility10Full : ring::kAbility10Half;
    }
    uint32_t offer = 0;
    for (const auto& mode : kAdvertised) {
        if ((phy_[4] & mode.bit) != 0) offer |= mode.ability;
    }
    return offer;
}

// The far end's offer: what a `wire` line's far end offers (nothing without
// one: an empty socket has no partner), or, with the model's own plug in the
// socket, this port's own offer, as a plug sends back whatever it gets.
uint32_t FastEthernetDevice::PartnerOffer() const {
    if (config_.loopback_plug && !port_.connected()) return Offer();
    return port_.PartnerAbilities();
}

// The best mode both ends offer; none (no link) without a partner.
uint32_t FastEthernetDevice::Resolved() const {
    const uint32_t common = Offer() & PartnerOffer();
    for (uint32_t mode : {ring::kAbility100Full, ring::kAbility100Half, ring::kAbility10Full, ring::kAbility10Half}) {
        if ((common & mode) != 0) return mode;
    }
    return 0;
}

// In PHY loopback the link is up at the PHY's own best mode.
uint16_t FastEthernetDevice::ReadPhy(unsigned reg) const {
    const bool hub = config_.phy_id == kHubPhyA || config_.phy_id == kHubPhyB;
    const bool loopback = (phy_[0] & 0x4000) != 0;
    uint32_t mode = Resolved();
    if (loopback) {
        const uint32_t own = Offer();
        mode = (own & ring::kAbility100Full) != 0   ? ring::kAbility100Full
               : (own & ring::kAbility100Half) != 0 ? ring::kAbility100Half
               : (own & ring::kAbility10Full) != 0  ? ring::kAbility10Full
                                                    : ring::kAbility10Half;
    }
    const bool link = mode != 0;
    const uint16_t code = static_cast<uint16_t>((Fast(mode) ? 2 : 0) | (Full(mode) ? 1 : 0));
    switch (reg) {
        case kPhyStatus: return static_cast<uint16_t>(0x7809 | (link ? 0x0024 : 0));
        case kPhyPartnerAbility: {
            if (!port_.connected()) return phy_[kPhyPartnerAbility];
            const uint32_t offer = PartnerOffer();
            uint16_t image = offer != 0 ? 0x4001 : 0;  // acknowledged, IEEE 802.3 selector
            for (const auto& ability : kAdvertised) {
                if ((offer & ability.ability) != 0) image = static_cast<uint16_t>(image | ability.bit);
            }
            return image;
        }
        case kPhyLinkCode: return hub || !link ? 0 : code;
        case kPhyCableTest: return CableTestResult();
        case kPhyHubStatus: return hub ? static_cast<uint16_t>(link ? 0x0400 | code << 13 : 0) : phy_[kPhyHubStatus];
        default: return phy_[reg & 31];
    }
}

// A new advertisement or forced mode makes the far end resolve again.
void FastEthernetDevice::WritePhy(unsigned reg, uint16_t value) {
    if (reg == 0 && (value & 0x8000) != 0) {
        // A software reset (self-clearing) restarts negotiation with the
        // advertisement written before it; the rest goes to its defaults.
        const uint16_t advertised = phy_[4];
        ResetPhy();
        phy_[4] = advertised;
        port_.NotifyPartner();
        return;
    }
    if (reg == 0) value = static_cast<uint16_t>(value & ~0x0200);  // restart is self-clearing
    if (reg != 1 && reg != 2 && reg != 3) phy_[reg & 31] = value;
    if (reg == 0 || reg == 4) port_.NotifyPartner();
}

void FastEthernetDevice::MdiAccess(uint32_t value) {
    const unsigned reg = (value >> 16) & 31;
    const unsigned address = (value >> 21) & 31;
    const unsigned ours = config_.fiber ? 0 : 1;
    uint16_t data = static_cast<uint16_t>(value);
    if ((value & MDI_READ) != 0) data = address == ours ? ReadPhy(reg) : 0xFFFF;
    if ((value & MDI_READ) != 0 && address == ours) {
        if (auto high = faults.phy_stuck_high.find(reg); high != faults.phy_stuck_high.end()) data |= high->second;
        if (auto low = faults.phy_stuck_low.find(reg); low != faults.phy_stuck_low.end()) data &= static_cast<uint16_t>(~low->second);
    }
    if ((value & MDI_WRITE) != 0 && address == ours) WritePhy(reg, data);
    mdi_ = (value & ~(0xFFFFu | MDI_READY)) | data;
    if (!faults.mdi_never_ready) mdi_ |= MDI_READY;
}

}  // namespace sim::fastethernet
