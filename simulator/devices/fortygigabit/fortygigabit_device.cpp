// A 40-gigabit controller: its register map, the firmware's general and NVM
// commands and faults. Each other area has a file of its own beside this one
// (flash modules, the base driver, the link and PHY, queues, resets, ...).
#include "devices/fortygigabit/fortygigabit_device.h"

#include <linux/ethtool.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "devices/nvm/word_state.h"
#include "sim_machine.h"
#include "sim_pci.h"

namespace sim::fortygigabit {

namespace {

constexpr uint32_t kResetStatus = 0xB8188;    // bits 0-1 while a reset runs
constexpr uint32_t kNvmUploadDone = 0xB6008;  // bits 3 and 4 once the firmware is ready
constexpr uint32_t kReadyBits = 0x18;
constexpr uint32_t kNvmSize = 0xB6100;      // bits 5-7: shadow-RAM size code
constexpr uint32_t kNvmFlash = 0xB6108;     // bit 6: NVM loaded
constexpr uint32_t kSrctl = 0xB6110;        // 31 done, 30 start, 29 write, 14-28 word
constexpr uint32_t kSrData = 0xB6114;       // read: bits 16-31; write: bits 0-15
constexpr uint32_t kTimer = 0x881BC;        // free-running microseconds
constexpr uint32_t kPostingFlush = 0xB612C;  // read after writes the host wants posted
constexpr uint16_t kRcReadOnly = adminq::kRcNotPermitted;
constexpr uint32_t kFlashId = 0xB6104;      // the chip ID, its two low bytes swapped
constexpr uint32_t kFlashBarConfig = 0xBE484;
constexpr uint32_t kEmpCommand = 0xB6120;   // offset | 0x05000000 writes one byte; bit 31 ready
constexpr uint32_t kEmpData = 0xB6124;
constexpr uint32_t kFlBusy = 1u << 30;
// The chip the function carries unless its description names another
// (0xC224) erases 256 bytes with its sector erase (0x20) and 64 KB with its
// block erase (0xD8); 0xC7 clears it whole. A chip of another ID erases as
// the common part does (4 KB sectors).
constexpr uint16_t kSmallSectorChip = 0xC224;
constexpr uint8_t kSectorErase = 0x20;
constexpr uint8_t kBlockErase = 0xD8;
constexpr uint8_t kChipErase = 0xC7;
constexpr uint32_t kSmallSectorBytes = 256;
constexpr uint32_t kBlockBytes = 64 * 1024;
constexpr uint32_t kPortNumber = 0x1C0480;
constexpr uint32_t kFunctionRouting = 0xBE4A8;
constexpr uint32_t kPfFunction = 0x9C000;
constexpr uint32_t kDirectAccess = 0x78E8C;
constexpr uint32_t kQueueAllocation = 0x1C0400;
constexpr uint32_t kMaxFrame = 0x1E2140;         // bits 16-31: the largest frame
constexpr uint32_t kFirmwareState = 0x83048;     // bits 16-23
constexpr uint32_t kPortDisable = 0xB8120;       // four registers, bit 0: port disabled
constexpr uint32_t kCsrStatus = 0x1C0AB4;
constexpr uint32_t kInterruptBase = 0xBE494;     // bits 2-12
constexpr uint32_t kPfReset = 0x92400;           // bit 0: PF software reset
// The switch: a MAC, the PF and its main VSI, with these SEIDs.
constexpr uint16_t kMacSeid = 2;
constexpr uint16_t kPfSeid = 16;
constexpr uint16_t kVsiSeid = 512;

// Send and receive registers of each set, in Field order.
using RegisterSet = adminq::RegisterSet<QueueSet>;
constexpr RegisterSet kRegisterSets[] = {
    {QueueSet::kPf, adminq::kPfQueueRegisters},
    {QueueSet::kTools, adminq::kToolsQueueRegisters},
    {QueueSet::kVf, {0x7C00, 0x7800, 0x6800, 0x6400, 0x8400, 0x6C00, 0x6000, 0x8000, 0x7400, 0x7000}},
};

}  // namespace

const std::map<uint16_t, FortygigabitDevice::CommandHandler>& FortygigabitDevice::Commands() {
    static const std::map<uint16_t, CommandHandler> kCommands = {
        {opcode::kGetVersion, &FortygigabitDevice::GetVersion},
        {opcode::kQueueShutdown, &FortygigabitDevice::Nothing},
        {opcode::kSetPfContext, &FortygigabitDevice::Nothing},
        {opcode::kRequestResource, &FortygigabitDevice::RequestResource},
        {opcode::kReleaseResource, &FortygigabitDevice::ReleaseResource},
        {opcode::kListFunctionCapabilities, &FortygigabitDevice::ListCapabilities},
        {opcode::kListDeviceCapabilities, &FortygigabitDevice::ListCapabilities},
        {opcode::kMacAddressRead, &FortygigabitDevice::ReadMacAddresses},
        {opcode::kGetSwitchConfig, &FortygigabitDevice::GetSwitchConfiguration},
        {opcode::kGetVsiParameters, &FortygigabitDevice::GetVsiParameters},
        {opcode::kRxControlRegisterRead, &FortygigabitDevice::ReadControlRegister},
        {opcode::kRxControlRegisterWrite, &FortygigabitDevice::WriteControlRegister},
        {opcode::kPhyQuery, &FortygigabitDevice::PhyQuery},
        {opcode::kGetPhyAbilities, &FortygigabitDevice::GetPhyAbilities},
        {opcode::kSetPhyConfig, &FortygigabitDevice::SetPhyConfig},
        {opcode::kGetLinkStatus, &FortygigabitDevice::GetLinkStatus},
        {opcode::kSetPhyDebug, &FortygigabitDevice::SetPhyDebug},
        {opcode::kNvmRead, &FortygigabitDevice::ReadNvm},
        {opcode::kNvmUpdate, &FortygigabitDevice::UpdateNvm},
        {opcode::kNvmErase, &FortygigabitDevice::EraseNvm},
        {opcode::kNvmProgress, &FortygigabitDevice::NvmProgress},
        {opcode::kNvmConfigRead, &FortygigabitDevice::ReadConfigElements},
        {opcode::kNvmConfigWrite, &FortygigabitDevice::WriteConfigElements},
        {opcode::kDebugReadRegister, &FortygigabitDevice::DebugReadRegister},
        {opcode::kDebugWriteRegister, &FortygigabitDevice::DebugWriteRegister},
        {opcode::kAdminQueueLoopback, &FortygigabitDevice::EchoLoopback},  // fortygigabit_selftest.cpp
        // ---- alternate RAM (fortygigabit_altram.cpp)
        {opcode::kAlternateRamWrite, &FortygigabitDevice::AltRamWrite},
        {opcode::kAlternateRamWriteIndirect, &FortygigabitDevice::AltRamWriteBlock},
        {opcode::kAlternateRamRead, &FortygigabitDevice::AltRamRead},
        {opcode::kAlternateRamReadIndirect, &FortygigabitDevice::AltRamReadBlock},
        {opcode::kAlternateRamWriteDone, &FortygigabitDevice::AltRamWriteDone},
        {opcode::kAlternateRamClear, &FortygigabitDevice::AltRamClear},
        {opcode::kAlternateRamConfig, &FortygigabitDevice::AltRamConfig},
        // The PHY side (fortygigabit_link.cpp).
        {opcode::kRestartLink, &FortygigabitDevice::RestartLink},
        {opcode::kSetPhyInterruptMask, &FortygigabitDevice::SetPhyInterruptMask},
        {opcode::kWritePhyRegister, &FortygigabitDevice::PhyRegisterAccess},
        {opcode::kReadPhyRegister, &FortygigabitDevice::PhyRegisterAccess},
        // ---- UDP tunnels and RSS (fortygigabit_resets.cpp)
        {opcode::kAddUdpTunnel, &FortygigabitDevice::AddUdpTunnel},
        {opcode::kDeleteUdpTunnel, &FortygigabitDevice::DeleteUdpTunnel},
        {opcode::kSetRssKey, &FortygigabitDevice::SetRssKey},
        {opcode::kSetRssLut, &FortygigabitDevice::SetRssLut},
        // ---- port start and EtherType filters (fortygigabit_queries.cpp)
        {opcode::kPrepareStart, &FortygigabitDevice::PrepareStart},
        {opcode::kAddEtherTypeFilter, &FortygigabitDevice::AddEtherTypeFilter},
        // ---- Loopback and the switch (fortygigabit_loopback.cpp).
        {opcode::kUpdateVsiParameters, &FortygigabitDevice::UpdateVsiParameters},
        {opcode::kAddVeb, &FortygigabitDevice::AddVeb},
        {opcode::kGetVebParameters, &FortygigabitDevice::GetVebParameters},
        {opcode::kDeleteElement, &FortygigabitDevice::DeleteElement},
        {opcode::kSetLoopback, &FortygigabitDevice::SetLoopback},
        // ---- end of loopback and the switch.
        // ---- Statistics and receive filters (fortygigabit_stats.cpp).
        {opcode::kAddMacVlan, &FortygigabitDevice::AddMacVlan},
        {opcode::kRemoveMacVlan, &FortygigabitDevice::RemoveMacVlan},
        {opcode::kAddCloudFilters, &FortygigabitDevice::AddCloudFilters},
        {opcode::kRemoveCloudFilters, &FortygigabitDevice::RemoveCloudFilters},
        {opcode::kSetVsiPromiscuousModes, &FortygigabitDevice::SetVsiPromiscuous},
        // ---- end of statistics and receive filters.
        // ---- Port commands of a started port (fortygigabit_port.cpp).
        {opcode::kSetPortParameters, &FortygigabitDevice::SetPortParameters},
        {opcode::kSetMacConfig, &FortygigabitDevice::SetMacConfig},
        // ---- end of the port commands
        // ---- NVM updates (fortygigabit_update.cpp)
        {opcode::kOemPostUpdate, &FortygigabitDevice::OemPostUpdate},
        // ---- Parser profiles (fortygigabit_profiles.cpp)
        {opcode::kWriteProfileSection, &FortygigabitDevice::WriteProfileSection},
        {opcode::kGetProfileList, &FortygigabitDevice::GetProfileList},
        // ---- Virtual functions (fortygigabit_vf.cpp)
        {opcode::kAddVsi, &FortygigabitDevice::AddVsi},
        // ---- PF/VF mail (fortygigabit_mailbox.cpp)
        {opcode::kSendMessageToPf, &FortygigabitDevice::SendMailToPf},
        {opcode::kSendMessageToVf, &FortygigabitDevice::SendMailToVf},
    };
    return kCommands;
}

FortygigabitDevice::FortygigabitDevice(Machine& machine, Config config)
    : spi({[this] { return chip_ != nullptr ? chip_->Size() : 0u; }, [this](uint32_t at) { return FlashByte(at); },
           [this](uint32_t at, const std::vector<uint8_t>& bytes) { chip_->Program(at, bytes); },
           [this](uint32_t at) { chip_->Erase(at, flash::SpiController::kSectorBytes); }}),
      machine_(machine),
      config_(std::move(config)) {
    spi.busy_ns = config_.spi_busy_ns;
    for (size_t i = 0; i < 3; ++i) {
        queues_[i] = std::make_unique<adminq::QueuePair>(machine_, [this, i](Command& command, Reply& reply) {
            serving_ = static_cast<QueueSet>(i);
            requester_ = serving_ == QueueSet::kVf ? 1 : 0;
            Execute(command, reply);
        });
    }
    for (const RegisterSet& set : kRegisterSets) adminq::MapRegisterSet(set, queue_registers_);
    values_[kNvmUploadDone] = kReadyBits;
    values_[kFlashBarConfig] = config_.flash_bar_config;
    values_[kFlashId] = uint32_t(config_.flash_id >> 8 | (config_.flash_id & 0xFF) << 8);
    if (!config_.flash.empty()) {
        flash::SpiFlashConfig chip;
        chip.size = static_cast<uint32_t>(config_.flash.size());
        chip.jedec[0] = static_cast<uint8_t>(config_.flash_id >> 8);
        chip.jedec[1] = static_cast<uint8_t>(config_.flash_id);
        if (config_.flash_id == kSmallSectorChip) {
            chip.erases = {{kSectorErase, kSmallSectorBytes}, {kBlockErase, kBlockBytes}, {kChipErase, 0}};
        }
        // The image moves into the chip: two copies of a flash of megabytes
        // cost every start of the machine their time.
        chip_ = std::make_unique<flash::SpiFlash>(chip, std::move(config_.flash));
    }
    values_[kNvmFlash] = 0x2;  // chip deselected
    values_[kNvmSize] = 0x02000001u;  // the NVM autoload finished
    values_[kPortNumber] = config_.port;
    values_[kFunctionRouting] = 0x10;  // the PF number is the whole low byte of 0x9C000
    values_[kPfFunction] = config_.pf_number;
    values_[kDirectAccess] = config_.direct_access ? 1u : 0u;
    // Sixteen queues from 64 x PF number, when the PF has any.
    const uint32_t first = 64u * config_.pf_number;
    values_[kQueueAllocation] = config_.queues ? 0x80000000u | (first + 15) << 16 | first : 0;
    values_[kMaxFrame] = 9728u << 16;
    values_[kFirmwareState] = uint32_t(config_.firmware_state) << 16;
    for (unsigned i = 0; i < 4; ++i) values_[kPortDisable + 4 * i] = i < config_.ports ? 0u : 1u;
    values_[kCsrStatus] = 0x00000001u;
    values_[kInterruptBase] = uint32_t(1 + 128 * config_.pf_number) << 2;
    PeStartDefaults(pe, config_.pe_enabled);
}

// The state directory is known once the whole description is read: the
// saved shadow RAM and flash come in on the first access.
void FortygigabitDevice::EnsureLoaded() {
    if (loaded_ || config_.state_name.empty()) return;
    loaded_ = true;
    nvm::LoadWords(machine_, config_.state_name + ".nvm", &config_.shadow_ram);
    if (chip_ == nullptr) return;
    std::vector<uint8_t> bytes;
    if (machine_.LoadState(config_.state_name + ".flash", chip_->Size(), &bytes)) chip_->contents() = bytes;
    chip_->on_change = [this] {
        const auto& change = chip_->last_change;
        machine_.PatchState(config_.state_name + ".flash", chip_->contents(), change.address,
                            change.bytes == 0 ? chip_->Size() : change.bytes);
    };
}

void FortygigabitDevice::SaveShadowRam() {
    if (config_.state_name.empty()) return;
    nvm::SaveWords(machine_, config_.state_name + ".nvm", config_.shadow_ram);
}

uint8_t FortygigabitDevice::FlashByte(uint32_t at) {
    return chip_ != nullptr && at < chip_->Size() ? chip_->contents()[at] : 0xFF;
}

FortygigabitDevice::~FortygigabitDevice() { *alive_ = false; }

uint64_t FortygigabitDevice::Now() const { return machine_.clock.Now(); }

void FortygigabitDevice::Attach(uintptr_t base) {
    machine_.memory_windows.push_back(
        {base, kWindowLength,
         [this](uint64_t offset, unsigned) -> uint64_t { return Read(static_cast<uint32_t>(offset)); },
         [this](uint64_t offset, unsigned, uint64_t value) {
             Write(static_cast<uint32_t>(offset), static_cast<uint32_t>(value));
         }});
}

// Most accesses (a flash's bit-banged lines, millions of them) are to no
// queue register: a mark per 64-byte granule answers those without a hash
// search. The marks are made again whenever the table has changed size.
const FortygigabitDevice::Place* FortygigabitDevice::QueueRegisterAt(uint32_t offset) {
    if (queue_marks_for_ != queue_registers_.size()) {
        queue_marks_.clear();
        for (const auto& [at, place] : queue_registers_) {
            const size_t granule = at >> 6;
            if (granule >= queue_marks_.size()) queue_marks_.resize(granule + 1, false);
            queue_marks_[granule] = true;
        }
        queue_marks_for_ = queue_registers_.size();
    }
    const size_t granule = offset >> 6;
    if (granule >= queue_marks_.size() || !queue_marks_[granule]) return nullptr;
    auto found = queue_registers_.find(offset);
    return found != queue_registers_.end() ? &found->second : nullptr;
}

uint32_t FortygigabitDevice::Read(uint32_t offset) {
    EnsureLoaded();
    auto fixed = stuck.find(offset);
    if (fixed != stuck.end()) return fixed->second;
    if (const Place* place = QueueRegisterAt(offset)) return this->queue(place->set).Read(place->field);
    if (offset == kResetStatus) return Now() < reset_until_ ? 0x1u : 0u;
    if (offset == kNvmUploadDone) return Now() < ready_at_ ? 0u : (values_[offset] | kReadyBits);
    if (offset == kTimer) return static_cast<uint32_t>(config_.timer_start + Now() / 1000);
    if (offset == kPostingFlush && posting_flushes.size() < write_log_limit) {
        posting_flushes.push_back(writes.size());
    }
    if (offset == kSrctl) return ReadSrctl();
    if (offset == kNvmSize) {
        uint32_t code = 0;
        while (code < 7 && (512u << code) < config_.shadow_ram.size()) ++code;
        return (values_[offset] & ~0xE0u) | code << 5;
    }
    if (offset == kNvmFlash) return ReadFlashControl();
    if (offset == kEmpCommand) return emp_never_ready ? 0x40000000u : 0x80000000u;
    // ---- protocol engine (fortygigabit_pe.cpp)
    uint32_t engine_register = 0;
    if (PeRead(offset, &engine_register)) return engine_register;
    uint32_t spi_register = 0;
    if (spi.Read(offset, Now(), &spi_register)) return spi_register;
    // ---- external-PHY access paths (fortygigabit_ext_phy.cpp)
    uint32_t ext_phy_path = 0;
    if (ReadExtPhyPaths(offset, &ext_phy_path)) return ext_phy_path;
    // The PHY side (fortygigabit_link.cpp).
    uint32_t phy_side = 0;
    if (ReadPhySide(offset, &phy_side)) return phy_side;
    // ---- time sync (fortygigabit_timesync.cpp)
    uint32_t timed = 0;
    if (TimesyncRead(offset, &timed)) return timed;
    // ---- host memory cache and queue enables (fortygigabit_hmc.cpp)
    uint32_t cached = 0;
    if (HmcRead(offset, &cached)) return cached;
    // ---- the VFs' admin-queue registers (fortygigabit_vf.cpp)
    uint32_t vf_register = 0;
    if (VfQueueRead(offset, &vf_register)) return vf_register;
    // ---- self-test support (fortygigabit_selftest.cpp)
    uint32_t selftest_register = 0;
    if (SelftestRead(offset, &selftest_register)) return selftest_register;
    // ---- stuck bits (fortygigabit_regtest.cpp)
    if (!stuck_bits.empty()) return WithStuckBits(offset, values_.Get(offset));
    return values_.Get(offset);
}

void FortygigabitDevice::Write(uint32_t offset, uint32_t value) {
    EnsureLoaded();
    if (writes.size() < write_log_limit) writes.emplace_back(offset, value);
    // ---- protocol engine: while its CQP is up, 0x8000 is the CQP doorbell,
    // not the VF set's receive length that shares the offset.
    if (pe.up && offset == PeEngine::kDoorbell && PeWrite(offset, value)) return;
    if (const Place* place = QueueRegisterAt(offset)) {
        this->queue(place->set).Write(place->field, value);
        return;
    }
    if (offset == kSrctl) {
        WriteSrctl(value);
        return;
    }
    if (offset == kNvmFlash) {
        WriteFlashControl(value);
        return;
    }
    if (offset == kEmpCommand) {
        WriteEmp(value);
        return;
    }
    if (spi.Write(offset, value, Now())) return;
    // ---- protocol engine (fortygigabit_pe.cpp)
    if (PeWrite(offset, value)) return;
    // ---- the VFs' admin-queue registers (fortygigabit_vf.cpp)
    if (VfQueueWrite(offset, value)) return;
    // ---- statistics (fortygigabit_stats.cpp)
    if (StatsWrite(offset)) return;
    // ---- time sync (fortygigabit_timesync.cpp)
    if (TimesyncWrite(offset, value)) return;
    // ---- LAN packet DMA (fortygigabit_dma.cpp)
    if (DmaWrite(offset, value)) return;
    // ---- host memory cache and queue enables (fortygigabit_hmc.cpp)
    if (HmcWrite(offset, value)) return;
    // ---- the reset trigger (fortygigabit_altram.cpp)
    if (offset == 0xB8190) {
        WriteResetTrigger(value);
        return;
    }
    // ---- external-PHY access paths (fortygigabit_ext_phy.cpp)
    if (WriteExtPhyPaths(offset, value)) return;
    // ---- self-test support (fortygigabit_selftest.cpp)
    if (SelftestWrite(offset, value)) return;
    // ---- register-test registers (fortygigabit_regtest.cpp)
    if (RegtestWrite(offset, value)) return;
    // The PHY side (fortygigabit_link.cpp).
    if (WritePhySide(offset, value)) return;
    // ---- the PF reset's queue and the wake-up status (fortygigabit_resets.cpp)
    if (offset == kPfReset && (value & 0x1u) != 0) StartPfReset();
    if (offset >= kWakeUpStatus && offset < kWakeUpStatus + 16 && offset % 4 == 0) {
        values_[offset] = values_.Get(offset) & ~value;
        return;
    }
    // A PF software reset completes at once.
    if (offset == kPfReset) value &= ~0x1u;
    values_[offset] = value;
}

bool FortygigabitDevice::PostEvent(QueueSet set, uint16_t opcode, uint16_t retval, uint16_t flags,
                                   const std::vector<uint8_t>& data, std::optional<uint16_t> datalen) {
    Descriptor event;
    event.opcode = opcode;
    event.retval = retval;
    event.flags = flags;
    return queue(set).PostEvent(event, data, datalen);
}

void FortygigabitDevice::StartEmpReset(uint64_t running_ns, uint64_t ready_ns) {
    reset_until_ = Now() + running_ns;
    ready_at_ = reset_until_ + ready_ns;
}

uint32_t FortygigabitDevice::FlashWindowOffset() {
    const uint32_t bar = Read(kFlashBarConfig);
    return ((bar >> 6) & 7) == 7 || ((bar >> 4) & 3) == 2 ? 0x800000 : 0x400000;
}

void FortygigabitDevice::AttachBar(PciFunction& function, unsigned bar) {
    PciBar& window = function.bars[bar];
    window.read = [this](uint64_t offset, unsigned width) -> uint64_t {
        if (offset < kWindowLength) return WindowRead(static_cast<uint32_t>(offset), width);
        const uint64_t start = FlashWindowOffset();
        uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i) {
            const uint64_t at = offset + i - start;
            const uint8_t byte = offset + i >= start ? FlashByte(static_cast<uint32_t>(at)) : 0xFF;
            value |= uint64_t(byte) << (8 * i);
        }
        return value;
    };
    window.write = [this](uint64_t offset, unsigned, uint64_t value) {
        if (offset < kWindowLength) Write(static_cast<uint32_t>(offset), static_cast<uint32_t>(value));
        // ---- protocol engine: its doorbell pages (fortygigabit_pe.cpp)
        else PeBarStore(offset, value);
    };
}

// ---------------------------------------------------------------- flash control

// 0xB6108: lines 0-3 (clock, chip select, data out, data in) reach the chip
// only while the bit-bang request (4) is granted (5); bit 6 NVM loaded;
// a sector erase (29, sector in bits 18 and up) or a whole erase (31) keeps
// FL_BUSY (30) set for its time.
uint32_t FortygigabitDevice::ReadFlashControl() {
    uint32_t value = values_[kNvmFlash] & 0x1Fu;
    if ((value & 0x10u) != 0 && grant_bit_bang) value |= 0x20u;
    if (config_.nvm_loaded) value |= 0x40u;
    if (Now() < flash_busy_until_) value |= kFlBusy;
    value &= ~0x8u;
    if (chip_ != nullptr && chip_->DataOut()) value |= 0x8u;
    return value;
}

void FortygigabitDevice::WriteFlashControl(uint32_t value) {
    if ((value & 0x20000000u) != 0 && chip_ != nullptr && Now() >= flash_busy_until_) {
        chip_->Erase(((value >> 18) & 0x7FFu) * 4096u, 4096);
        flash_busy_until_ = Now() + config_.sector_erase_ns;
    }
    if ((value & 0x80000000u) != 0 && chip_ != nullptr && Now() >= flash_busy_until_) {
        chip_->Erase(0, 0);
        flash_busy_until_ = Now() + config_.flash_erase_ns;
    }
    values_[kNvmFlash] = value & 0x1Fu;
    if (chip_ != nullptr && (value & 0x10u) != 0 && grant_bit_bang) {
        chip_->Drive((value & 0x2u) != 0, (value & 0x1u) != 0, (value & 0x4u) != 0, Now());
    }
}

// The EMP writer programs one byte: like the chip's own program, it only clears bits.
void FortygigabitDevice::WriteEmp(uint32_t value) {
    if ((value & 0xFF000000u) != 0x05000000u || chip_ == nullptr || emp_never_ready) return;
    const uint32_t at = value & 0xFFFFFFu;
    if (at < chip_->Size()) chip_->Program(at, {static_cast<uint8_t>(values_[kEmpData])});
}

// ---------------------------------------------------------------- shadow-RAM registers

// The done bit drops while a word moves.
uint32_t FortygigabitDevice::ReadSrctl() {
    const uint32_t value = values_[kSrctl] & ~0xC0000000u;
    return Now() < srctl_busy_until_ ? value : value | 0x80000000u;
}

void FortygigabitDevice::WriteSrctl(uint32_t value) {
    values_[kSrctl] = value & ~0xC0000000u;
    if ((value & 0x40000000u) == 0 || Now() < srctl_busy_until_) return;
    const uint32_t word = (value >> 14) & 0x7FFF;
    if (word < config_.shadow_ram.size()) {
        if ((value & 0x20000000u) != 0) {
            config_.shadow_ram[word] = static_cast<uint16_t>(values_[kSrData]);
            SaveShadowRam();
        } else {
            values_[kSrData] = uint32_t(config_.shadow_ram[word]) << 16;
        }
    }
    srctl_busy_until_ = Now() + config_.srctl_busy_ns;
}

// ---------------------------------------------------------------- commands

void FortygigabitDevice::Execute(Command& command, Reply& reply) {
    adminq::RunScripted(faults, command, reply, [this](Command& run, Reply& answer) {
        if (VfElementCommand(run, answer)) return;  // the VFs' VSIs (fortygigabit_vf.cpp)
        adminq::RunHandler(Commands(), this, run, answer, kRcUnknownCommand);
    });
}

void FortygigabitDevice::Nothing(Command&, Reply&) {}

void FortygigabitDevice::GetVersion(Command& command, Reply&) {
    command.desc.SetDword(adminq::get_version::kFirmwareBuild, config_.fw_build);
    command.desc.SetWord(adminq::get_version::kFirmwareMajor, config_.fw_major);
    command.desc.SetWord(adminq::get_version::kFirmwareMinor, config_.fw_minor);
    command.desc.SetWord(adminq::get_version::kApiMajor, config_.api_major);
    command.desc.SetWord(adminq::get_version::kApiMinor, config_.api_minor);
}

void FortygigabitDevice::RequestResource(Command& command, Reply&) {
    nvm.Request(command.desc, requester_, Now(), config_.nvm_timeout_ms);
}

void FortygigabitDevice::ReleaseResource(Command& command, Reply&) { nvm.Release(command.desc, requester_, Now()); }

bool FortygigabitDevice::nvm_held() const { return nvm.Held(Now()); }

void FortygigabitDevice::ListCapabilities(Command& command, Reply& reply) {
    const auto& records = command.desc.opcode == opcode::kListDeviceCapabilities ? config_.device_capabilities
                                                                                 : config_.function_capabilities;
    const size_t needed = records.size() * adminq::kCapabilityRecordSize;
    if (command.desc.datalen < needed) {
        command.desc.retval = kRcNoMemory;
        reply.datalen = static_cast<uint16_t>(needed);
        return;
    }
    for (const auto& record : records) reply.data.insert(reply.data.end(), record.begin(), record.end());
    reply.datalen = static_cast<uint16_t>(needed);
    command.desc.SetDword(adminq::kParam1, static_cast<uint32_t>(records.size()));
}

void FortygigabitDevice::ReadMacAddresses(Command& command, Reply& reply) {
    reply.data.assign(24, 0);
    std::copy(config_.lan_mac.begin(), config_.lan_mac.end(), reply.data.begin());
    std::copy(config_.port_mac.begin(), config_.port_mac.end(), reply.data.begin() + 12);
    command.desc.SetWord(adminq::mac_address_read::kFlags, config_.mac_flags);
}

void FortygigabitDevice::ReadControlRegister(Command& command, Reply&) {
    namespace control = adminq::control_register;
    command.desc.SetDword(control::kValue, Read(command.desc.Dword(control::kAddress)));
}

void FortygigabitDevice::WriteControlRegister(Command& command, Reply&) {
    namespace control = adminq::control_register;
    Write(command.desc.Dword(control::kAddress), command.desc.Dword(control::kValue));
}

// NVM reads of module 0: the flash from byte 0, whose first bytes are the
// active shadow-RAM bank; a range past the flash (or past the shadow RAM
// when there is no flash) is refused.
void FortygigabitDevice::ReadNvm(Command& command, Reply& reply) {
    const Descriptor& desc = command.desc;
    if (desc.Byte(nvm_access::kModule) != 0) {
        ReadModule(command, reply);
        return;
    }
    if ((command.desc.retval = nvm.Check(requester_, false, Now())) != 0) return;
    const uint32_t offset = desc.Dword(adminq::nvm_access::kOffset);
    const uint32_t length = desc.Word(adminq::nvm_access::kLength);
    const size_t shadow = config_.shadow_ram.size() * 2;
    const size_t bytes = std::max<size_t>(shadow, chip_ != nullptr ? chip_->Size() : 0);
    if (desc.Byte(adminq::nvm_access::kModule) != 0 || offset > bytes || length > bytes - offset) {
        if (offset >= shadow) flash_reads.push_back(offset);
        command.desc.retval = kRcInvalid;
        return;
    }
    if (offset + length > shadow) flash_reads.push_back(offset);
    reply.data.resize(length);
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t at = offset + i;
        if (at < shadow) {
            const uint16_t word = config_.shadow_ram[at / 2];
            reply.data[i] = static_cast<uint8_t>(at % 2 == 0 ? word : word >> 8);
        } else {
            reply.data[i] = FlashByte(at);
        }
    }
}

// Shadow-RAM updates: module 0, a byte offset and length of whole words.
// Words marked read-only refuse the whole update. When done, the firmware
// reports the module pointer, length and offset as an event on the queue
// the command came by.
void FortygigabitDevice::UpdateNvm(Command& command, Reply& reply) {
    Descriptor& desc = command.desc;
    if ((desc.retval = nvm.Check(requester_, true, Now())) != 0) return;
    const uint8_t pointer = desc.Byte(nvm_access::kModule);
    // ---- NVM updates (fortygigabit_update.cpp): the rearrangement flags, a refused piece
    if ((desc.Byte(nvm_access::kFlags) & 0x60) != 0) {
        Rearrange(command, reply);
        return;
    }
    if (pointer != 0 && RefuseModulePiece(desc)) return;
    // ---- end of the NVM updates
    if (pointer != 0) {
        UpdateModule(command, reply);
        return;
    }
    const uint32_t offset = desc.Dword(nvm_access::kOffset);
    const uint32_t length = desc.Word(nvm_access::kLength);
    const size_t bytes = config_.shadow_ram.size() * 2;
    if (pointer != 0 || offset % 2 != 0 || length % 2 != 0 || offset > bytes || length > bytes - offset ||
        command.data.size() < length) {
        desc.retval = kRcInvalid;
        return;
    }
    for (uint32_t i = 0; i < length / 2; ++i) {
        if (config_.read_only_words.count(offset / 2 + i) != 0) {
            desc.retval = kRcReadOnly;
            return;
        }
    }
    for (uint32_t i = 0; i < length / 2; ++i) {
        config_.shadow_ram[offset / 2 + i] = static_cast<uint16_t>(command.data[2 * i] | command.data[2 * i + 1] << 8);
    }
    SaveShadowRam();
    if ((desc.Byte(nvm_access::kFlags) & 1) != 0) {
        ++nvm_commits;
        FlipBankValidity();  // fortygigabit_selftest.cpp
    }
    PostNvmEvent(opcode::kNvmUpdate, 0, pointer, length, offset);
}

// The completion event of an NVM erase or update on the queue the command
// came by: byte 0 a level, byte 1 the pointer, then length and offset.
void FortygigabitDevice::PostNvmEvent(uint16_t opcode, uint8_t level, uint8_t pointer, uint32_t length,
                                      uint32_t offset) {
    if (withhold_nvm_event) return;
    Descriptor event;
    event.opcode = opcode;
    event.SetWord(nvm_access::kFlags, static_cast<uint16_t>(pointer << 8 | level));  // the level, then the module
    event.SetWord(nvm_access::kLength, static_cast<uint16_t>(length));
    event.SetDword(nvm_access::kOffset, offset + nvm_event_offset_skew);
    if (nvm_event_delay_ns == 0) {
        queue(serving_).PostEvent(event, {});
        return;
    }
    machine_.Schedule(nvm_event_delay_ns, [this, alive = alive_, set = serving_, event] {
        if (*alive) queue(set).PostEvent(event, {});
    });
}

// The switch configuration: a 16-byte header (elements reported, total)
// and 16 bytes per element (type, SEID, uplink SEID): the MAC, the PF
// behind it and the PF's main VSI.
void FortygigabitDevice::GetSwitchConfiguration(Command& command, Reply& reply) {
    struct Element {
        uint8_t type;
        uint16_t seid, uplink;
    };
    const Element elements[] = {{1, kMacSeid, 0}, {2, kPfSeid, kMacSeid}, {19, kVsiSeid, kPfSeid}};
    reply.data.assign(16 * (1 + std::size(elements)), 0);
    reply.data[0] = reply.data[2] = static_cast<uint8_t>(std::size(elements));
    for (size_t i = 0; i < std::size(elements); ++i) {
        uint8_t* at = reply.data.data() + 16 * (i + 1);
        at[0] = elements[i].type;
        at[2] = static_cast<uint8_t>(elements[i].seid);
        at[3] = static_cast<uint8_t>(elements[i].seid >> 8);
        at[4] = static_cast<uint8_t>(elements[i].uplink);
        at[5] = static_cast<uint8_t>(elements[i].uplink >> 8);
    }
    if (command.desc.datalen < reply.data.size()) {
        command.desc.retval = kRcNoMemory;
        reply.data.clear();
        return;
    }
    command.desc.SetWord(adminq::get_switch_config::kStartSeid, 0);  // no further elements
}

// The main VSI's parameters: its number and a 128-byte information block.
void FortygigabitDevice::GetVsiParameters(Command& command, Reply& reply) {
    namespace vsi = adminq::vsi_by_seid;
    if (command.desc.Word(vsi::kSeid) != kVsiSeid) {
        command.desc.retval = kRcInvalid;
        return;
    }
    reply.data = vsi_info;  // as the last update (0x0211) left it
    command.desc.SetWord(vsi::kVsiNumber, static_cast<uint16_t>(config_.pf_number));
    command.desc.SetWord(vsi::kVsisAllocated, 1);
    command.desc.SetWord(vsi::kVsisUnallocated, 383);
}

void FortygigabitDevice::DebugReadRegister(Command& command, Reply&) {
    namespace debug = adminq::debug_register;
    command.desc.SetDword(debug::kValueHigh, 0);
    command.desc.SetDword(debug::kValueLow, Read(command.desc.Dword(debug::kAddress)));
}

void FortygigabitDevice::DebugWriteRegister(Command& command, Reply&) {
    namespace debug = adminq::debug_register;
    Write(command.desc.Dword(debug::kAddress), command.desc.Dword(debug::kValueLow));
}

}  // namespace sim::fortygigabit
