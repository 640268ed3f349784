// A 100-gigabit controller: register map, firmware commands and faults.
#include "devices/hundredgigabit/hundredgigabit_device.h"

#include <algorithm>
#include <cstring>

#include "devices/dword_window.h"
#include "devices/nvm/word_state.h"
#include "sim_machine.h"
#include "sim_pci.h"

namespace sim::hundredgigabit {

using adminq::Command;
using adminq::CommandWindow;
using adminq::Descriptor;
using adminq::Field;
using adminq::Reply;
namespace opcode = adminq::opcode;

namespace {

constexpr uint32_t kPfControl = 0x91000;      // bit 0: PF software reset, clears when done
constexpr uint32_t kResetControl = 0xB8180;
constexpr uint32_t kResetStatus = 0xB8188;    // bits 0-1 while a reset runs
constexpr uint32_t kResetTrigger = 0xB8190;   // bits 0-2: core, global, EMP reset
constexpr uint32_t kNvmLoadStatus = 0xB6008;  // bits 0-10 once every module is up (3 and 4: firmware ready)
constexpr uint32_t kNvmStatus = 0xB6100;      // bit 0 present, 5-7 size code, 8 bank 1, 23 ALT, 25 ready
constexpr uint32_t kFlashAccess = 0xB6108;    // bit 6: NVM loaded
constexpr uint32_t kPfNumber = 0x9E880;
constexpr uint32_t kGranularity = 0xB820C;
constexpr uint32_t kProgrammingMode = 0x75750;
constexpr uint32_t kRecoveryStatus = 0x83048;
constexpr uint32_t kCsrCommand = 0x82000;
constexpr uint32_t kCsrResponse = 0x82020;
constexpr uint32_t kCsrControl = 0x82040;
constexpr uint32_t kCsrEnable = 0x82044;
constexpr uint32_t kCsrData = 0x81000;
// The reset is counted in reads of the register, not in time. After a write with bit 0 set, the
// first two reads still show the bit, the second of them clears it in values_, and the third reads
// it clear.
constexpr unsigned kPfResetReads = 2;  // PF-control reads a PF reset takes
constexpr uint32_t kLinkStateRegister = 0x1E47A0;  // bit 30 link up, bits 26-29 speed code

// Send and receive registers of each set, in Field order (base low, base
// high, length, head, tail; send then receive).
using RegisterSet = adminq::RegisterSet<QueueSet>;
// The ten offsets of a row must stay in the order given above, because the constructor maps them
// to fields by position; two swapped entries would send, say, a head access to the tail. Read and
// Write then find the queue and the field through queue_registers_.
constexpr RegisterSet kRegisterSets[] = {
    {QueueSet::kPf, adminq::kPfQueueRegisters},
    {QueueSet::kTools, adminq::kToolsQueueRegisters},
    {QueueSet::kMailbox,
     {0x22E100, 0x22E180, 0x22E200, 0x22E280, 0x22E300, 0x22E380, 0x22E400, 0x22E480, 0x22E500, 0x22E580}},
    {QueueSet::kSideband,
     {0x22FC00, 0x22FC80, 0x22FD00, 0x22FD80, 0x22FE00, 0x22FE80, 0x22FF00, 0x22FF80, 0x230000, 0x230080}},
    {QueueSet::kType6, {0x80044, 0x80144, 0x80244, 0x80344, 0x80444, 0x800C4, 0x801C4, 0x802C4, 0x803C4, 0x804C4}},
    {QueueSet::kType7, {0x80048, 0x80148, 0x80248, 0x80348, 0x80448, 0x800C8, 0x801C8, 0x802C8, 0x803C8, 0x804C8}},
    {QueueSet::kType8,
     {0x2300C0, 0x2300C4, 0x2300C8, 0x2300CC, 0x2300D0, 0x2300D4, 0x2300D8, 0x2300DC, 0x2300E0, 0x2300E4}},
    {QueueSet::kType9,
     {0x22E638, 0x22E63C, 0x22E640, 0x22E644, 0x22E648, 0x22E64C, 0x22E650, 0x22E654, 0x22E658, 0x22E65C}},
};
// The reduced variant's one admin queue.
constexpr RegisterSet kReducedRegisters = {
    QueueSet::kPf, {0x146000, 0x156000, 0x15E000, 0x106000, 0x14E000, 0x8E000, 0x96000, 0x9E000, 0x86000, 0xC6000}};

}  // namespace

// The table is built on the first call and shared by the device objects, which works because it
// holds member-function pointers and no object state. Execute hands it to RunHandler together with
// kRcUnknownCommand, the answer for an opcode without an entry, so a new command needs its handler
// entered here. Where several opcodes share a handler, that handler has to look at the
// descriptor's opcode itself, as ListCapabilities does.
const std::map<uint16_t, HundredgigabitDevice::CommandHandler>& HundredgigabitDevice::Commands() {
    static const std::map<uint16_t, CommandHandler> kCommands = {
        {opcode::kGetVersion, &HundredgigabitDevice::GetVersion},
        {opcode::kQueueShutdown, &HundredgigabitDevice::Nothing},
        {opcode::kSetPfContext, &HundredgigabitDevice::SetPfContext},
        {opcode::kRequestResource, &HundredgigabitDevice::RequestResource},
        {opcode::kReleaseResource, &HundredgigabitDevice::ReleaseResource},
        {opcode::kListFunctionCapabilities, &HundredgigabitDevice::ListCapabilities},
        {opcode::kListDeviceCapabilities, &HundredgigabitDevice::ListCapabilities},
        {opcode::kGetSwitchConfig, &HundredgigabitDevice::GetSwitchConfig},
        {opcode::kSetMacConfig, &HundredgigabitDevice::MacConfig},
        {opcode::kMacAddressRead, &HundredgigabitDevice::MacRead},
        {opcode::kMacAddressWrite, &HundredgigabitDevice::MacWrite},
        {opcode::kNvmRead, &HundredgigabitDevice::ReadNvm},
        {opcode::kNvmUpdate, &HundredgigabitDevice::UpdateNvm},
        {opcode::kNvmChecksum, &HundredgigabitDevice::NvmChecksum},
        {opcode::kNvmWriteActivate, &HundredgigabitDevice::WriteActivate},
        {opcode::kNvmSaveFactorySettings, &HundredgigabitDevice::NeedsNvmWrite},
        {opcode::kAlternateRamRead, &HundredgigabitDevice::AltRamRead},
        {opcode::kFirmwareLog, &HundredgigabitDevice::FirmwareLog},
        // The port's link.
        {opcode::kGetPhyAbilities, &HundredgigabitDevice::PhyCapabilities},
        {opcode::kSetPhyConfig, &HundredgigabitDevice::SetPhyConfig},
        {opcode::kRestartLink, &HundredgigabitDevice::RestartLink},
        {opcode::kGetLinkStatus, &HundredgigabitDevice::LinkStatus},
        {opcode::kSetMacLoopback, &HundredgigabitDevice::MacLoopback},
        {opcode::kSetPhyDebug, &HundredgigabitDevice::PhyDebug},
        // The embedded switch (hundredgigabit_switch.cpp).
        {opcode::kGetResourceAllocation, &HundredgigabitDevice::ResourceAllocation},
        {opcode::kAllocateResource, &HundredgigabitDevice::AllocateResource},
        {opcode::kFreeResource, &HundredgigabitDevice::FreeResource},
        {opcode::kGetResourceDescriptors, &HundredgigabitDevice::ResourceDescriptors},
        {opcode::kAddVsi, &HundredgigabitDevice::AddVsi},
        {opcode::kUpdateVsiParameters, &HundredgigabitDevice::UpdateVsi},
        {opcode::kGetVsiParameters, &HundredgigabitDevice::GetVsi},
        {opcode::kFreeVsi, &HundredgigabitDevice::FreeVsi},
        {opcode::kSetMirrorRule, &HundredgigabitDevice::SetMirrorRule},
        {opcode::kDeleteMirrorRule, &HundredgigabitDevice::DeleteMirrorRule},
        {opcode::kWriteStormConfig, &HundredgigabitDevice::WriteStormConfig},
        {opcode::kReadStormConfig, &HundredgigabitDevice::ReadStormConfig},
        {opcode::kAddSwitchRules, &HundredgigabitDevice::SwitchRules},
        {opcode::kUpdateSwitchRules, &HundredgigabitDevice::SwitchRules},
        {opcode::kRemoveSwitchRules, &HundredgigabitDevice::SwitchRules},
        // ---- Transmit scheduler ----
        {opcode::kGetDefaultTopology, &HundredgigabitDevice::SchedulerCommand},
        {opcode::kAddSchedulerElements, &HundredgigabitDevice::SchedulerCommand},
        {opcode::kConfigureSchedulerElements, &HundredgigabitDevice::SchedulerCommand},
        {opcode::kQuerySchedulerElements, &HundredgigabitDevice::SchedulerCommand},
        {opcode::kMoveSchedulerElements, &HundredgigabitDevice::SchedulerCommand},
        {opcode::kSuspendSchedulerElements, &HundredgigabitDevice::SchedulerCommand},
        {opcode::kResumeSchedulerElements, &HundredgigabitDevice::SchedulerCommand},
        {opcode::kDeleteSchedulerElements, &HundredgigabitDevice::SchedulerCommand},
        {opcode::kQuerySchedulerResources, &HundredgigabitDevice::SchedulerCommand},
        // ---- end of transmit scheduler ----
        // ---- Rate-limit profiles ----
        {opcode::kAddRateLimitProfiles, &HundredgigabitDevice::RateProfileCommand},
        {opcode::kQueryRateLimitProfiles, &HundredgigabitDevice::RateProfileCommand},
        {opcode::kRemoveRateLimitProfiles, &HundredgigabitDevice::RateProfileCommand},
        // ---- end of rate-limit profiles ----
        // ---- LLDP and DCB ----
        {opcode::kGetLldpMib, &HundredgigabitDevice::LldpCommand},
        {opcode::kLldpMibChangeEvents, &HundredgigabitDevice::LldpCommand},
        {opcode::kAddLldpTlv, &HundredgigabitDevice::LldpCommand},
        {opcode::kUpdateLldpTlv, &HundredgigabitDevice::LldpCommand},
        {opcode::kRemoveLldpTlv, &HundredgigabitDevice::LldpCommand},
        {opcode::kStartLldp, &HundredgigabitDevice::LldpCommand},
        {opcode::kGetCeeDcbConfig, &HundredgigabitDevice::LldpCommand},
        {opcode::kSetLocalLldpMib, &HundredgigabitDevice::LldpCommand},
        {opcode::kStartStopDcbxAgent, &HundredgigabitDevice::LldpCommand},
        {opcode::kPfcIgnore, &HundredgigabitDevice::DcbCommand},
        {opcode::kQueryPfcMode, &HundredgigabitDevice::DcbCommand},
        {opcode::kSetPfcMode, &HundredgigabitDevice::DcbCommand},
        {opcode::kSetDcbParameters, &HundredgigabitDevice::DcbCommand},
        {opcode::kQueryPortEts, &HundredgigabitDevice::PortEtsCommand},
        // ---- end of LLDP and DCB ----
        // ---- LAN queues (hundredgigabit_queues.cpp) ----
        {opcode::kDriverVersion, &HundredgigabitDevice::DriverVersionCommand},
        {opcode::kSetPortParameters, &HundredgigabitDevice::SetPortParameters},
        {opcode::kClearPfConfig, &HundredgigabitDevice::ClearPfConfig},
        {opcode::kSetRssKey, &HundredgigabitDevice::RssKey},
        {opcode::kSetRssLut, &HundredgigabitDevice::RssTable},
        {opcode::kGetRssKey, &HundredgigabitDevice::RssKey},
        {opcode::kGetRssLut, &HundredgigabitDevice::RssTable},
        {opcode::kAddLanTxQueues, &HundredgigabitDevice::AddLanQueues},
        {opcode::kDisableLanTxQueues, &HundredgigabitDevice::DisableLanQueues},
        {opcode::kDumpInternalTable, &HundredgigabitDevice::DumpInternalTable},
        {opcode::kStopLldp, &HundredgigabitDevice::StopLldp},
        // ---- end of LAN queues ----
        // Device access (hundredgigabit_access.cpp).
        {opcode::kNvmConfigRead, &HundredgigabitDevice::NvmConfigElementsRead},
        {opcode::kNvmConfigWrite, &HundredgigabitDevice::NvmConfigElementsWrite},
        {opcode::kI2cRead, &HundredgigabitDevice::I2cRead},
        {opcode::kI2cWrite, &HundredgigabitDevice::I2cWrite},
        {opcode::kSetPortLed, &HundredgigabitDevice::PortLed},
        {opcode::kModuleEeprom, &HundredgigabitDevice::ModuleEeprom},
        {opcode::kAlternateRamWrite, &HundredgigabitDevice::AltRamWrite},
        {opcode::kAlternateRamWriteDone, &HundredgigabitDevice::AltRamWriteDone},
        {opcode::kAlternateRamClearPort, &HundredgigabitDevice::AltRamClearPort},
        {opcode::kSidebandNeighborRequest, &HundredgigabitDevice::SidebandMessage},
        // ---- Flash modules (hundredgigabit_flash.cpp) ----
        {opcode::kNvmErase, &HundredgigabitDevice::EraseModule},
        {opcode::kNvmUpdateByEmpReset, &HundredgigabitDevice::EmpReset},
        // ---- end of flash modules ----
        // ---- RPX package and pipeline (hundredgigabit_package.cpp) ----
        {opcode::kDownloadPackage, &HundredgigabitDevice::DownloadPackage},
        {opcode::kUploadSection, &HundredgigabitDevice::UploadSection},
        {opcode::kUpdatePackage, &HundredgigabitDevice::UpdatePackage},
        // ---- end of RPX package and pipeline ----
        // ---- Recipes and advanced rules (hundredgigabit_recipes.cpp) ----
        {opcode::kAddRecipes, &HundredgigabitDevice::AddRecipes},
        {opcode::kAssociateRecipes, &HundredgigabitDevice::AssociateRecipes},
        {opcode::kGetRecipe, &HundredgigabitDevice::GetRecipe},
        {opcode::kGetRecipeAssociation, &HundredgigabitDevice::GetRecipeAssociation},
        // ---- end of recipes and advanced rules ----
    };
    return kCommands;
}

// The order of the body matters: the default shadow RAM must exist before the default flash, which
// starts with a copy of it. Only config_ may be used in the body, since the parameter has been
// moved from.
HundredgigabitDevice::HundredgigabitDevice(Machine& machine, Config config)
    : machine_(machine),
      config_(std::move(config)),
      window_([this](Command& command, Reply& reply) {
          // A command from the window has no receive ring. Clearing origin_ makes PostCompletion
          // drop its event; otherwise the event would land on the ring of whichever queue ran a
          // command last.
          origin_ = nullptr;
          Execute(command, reply);
      }) {
    // The image is built only when the configuration brings none. Saved state is not read here but
    // on first access, in EnsureLoaded, and then replaces what is set up now.
    if (config_.shadow_ram.empty()) config_.shadow_ram = BuildImage(config_);
    if (config_.flash.empty()) {
        // Bank 0 holds the shadow RAM and is the valid one; the rest is erased.
        config_.flash.assign(kFlashBytes, 0xFF);
        // Shadow RAM is counted in 16-bit words and the flash in bytes, hence the factor 2. The
        // cap at kSecondBank keeps a large image from running over into bank 1.
        std::memcpy(config_.flash.data(), config_.shadow_ram.data(),
                    std::min<size_t>(config_.shadow_ram.size() * 2, kSecondBank));
        BuildFlashModules();  // flash modules
    }
    alt_ram_.assign(kAltRamUnits, 0);
    const std::array<uint8_t, 6> mac = PortMac();
    // Each PF has 64 units of alternate RAM, so PF 3 starts at unit 192. The mask limits the
    // number to 0-7, which makes unit 449 the highest one written below.
    const uint32_t unit = 64u * (config_.pf_number & 7);
    // The PF's alternate MAC: bytes 0-3 low byte first, then bytes 4-5 and the valid bit.
    alt_ram_[unit] = uint32_t(mac[0]) | uint32_t(mac[1]) << 8 | uint32_t(mac[2]) << 16 | uint32_t(mac[3]) << 24;
    // For the address 02:11:22:33:44:55 the first unit holds 0x33221102 and this one 0x80005544.
    // Without bit 31 the entry would not count as valid.
    alt_ram_[unit + 1] = 0x80000000u | uint32_t(mac[4]) | uint32_t(mac[5]) << 8;
    // Every queue pair is created, even on the reduced variant; which of them a driver can reach
    // is decided by the register map below. The lambda captures its index by value so that each
    // queue names itself as the origin.
    for (size_t i = 0; i < kQueueSets; ++i) {
        queues_[i] = std::make_unique<adminq::QueuePair>(machine_, [this, i](Command& command, Reply& reply) {
            origin_ = queues_[i].get();  // completion events go back on this queue's receive ring
            Execute(command, reply);
        });
    }
    // On the reduced variant only the PF queue gets registers. The offsets of the other sets are
    // then unknown to queue_registers_ and fall through to the later lookups in Read and Write.
    if (config_.reduced) {
        adminq::MapRegisterSet(kReducedRegisters, queue_registers_);
    } else {
        for (const RegisterSet& set : kRegisterSets) adminq::MapRegisterSet(set, queue_registers_);
    }
    // Bits 0-10 are set from the start, so the firmware looks fully loaded without a reset having
    // run. Read hides them while a reset is in progress.
    values_[kNvmLoadStatus] = 0x7FF;
    if (config_.flash_window) values_[0x9DE74] = 0x8;  // flash modules: the flash shows in BAR 0
}

HundredgigabitDevice::~HundredgigabitDevice() = default;

// Both callbacks capture this device by pointer, so it has to outlive any access made through the
// BAR.
void HundredgigabitDevice::AttachBar(PciFunction& function) {
    PciBar& bar = function.bars[0];
    ServeDwordWindow(
        bar, kWindowLength, [this](uint32_t offset) { return Read(offset); },
        [this](uint32_t offset, uint32_t value) { Write(offset, value); });
    ServeFlashWindow(bar);  // flash modules
}

// The end of a reset is a point on the simulated clock, so a driver that polls without the clock
// moving never sees it finish. At exactly reset_until_ns_ the reset is already over.
bool HundredgigabitDevice::Resetting() const { return machine_.clock.Now() < reset_until_ns_; }

// Counts each poll in reset_status_reads. The bits in stuck_reset_bits are added whether or not a
// reset runs, so a value other than 0 there makes the register look busy for good.
uint32_t HundredgigabitDevice::ResetStatus() {
    ++reset_status_reads;
    return (Resetting() ? 0x3u : 0u) | stuck_reset_bits;
}

// The first lookup that claims an offset answers it, so the order of the steps is part of the
// behaviour. Specific models come before the plain storage in values_, which would otherwise
// return whatever was last written there.
uint32_t HundredgigabitDevice::Read(uint32_t offset) {
    // A stuck register hides everything behind it, side effects included: while kPfControl is
    // stuck, its reads do not count down a PF reset, and a stuck kResetStatus does not raise
    // reset_status_reads.
    if (auto fixed = stuck.find(offset); fixed != stuck.end()) return fixed->second;
    if (std::optional<uint32_t> frames = FrameRead(offset)) return *frames;  // frames on the LAN queues
    if (auto place = queue_registers_.find(offset); place != queue_registers_.end()) {
        return queue(place->second.set).Read(place->second.field);
    }
    if (offset == kLinkStateRegister) return LinkStateRegister();  // the port's link
    if (PackageRegister(offset)) return 0;  // RPX package: sinks
    // The SPI flash controller.
    if (uint32_t spi_register = 0; spi.Read(offset, machine_.clock.Now(), &spi_register)) return spi_register;
    if (std::optional<uint32_t> lan = LanQueueRead(offset)) return *lan;  // LAN queues
    // The window is addressed in dwords, so the byte distance is divided by 4: 0x82008 is dword 2.
    // The 32 bytes hold the eight dwords of one descriptor.
    if (offset >= kCsrCommand && offset < kCsrCommand + 32) return window_.ReadCommand((offset - kCsrCommand) / 4);
    if (offset >= kCsrResponse && offset < kCsrResponse + 32) return window_.ReadResponse((offset - kCsrResponse) / 4);
    if (offset >= kCsrData && offset < kCsrData + CommandWindow::kDataBytes) return window_.ReadData((offset - kCsrData) / 4);
    switch (offset) {
    // While busy is set, the request bit is shown as still pending, whatever the window itself
    // reports, so a driver waiting for it to clear keeps waiting.
    case kCsrControl: return window_.busy ? window_.ReadControl() | CommandWindow::kRequest : window_.ReadControl();
    case kCsrEnable: return window_.ReadEnable();
    case kPfControl: {
        uint32_t value = values_[kPfControl];
        // The zero test comes first so that the counter is not decremented below zero. With
        // pf_reset_stuck set, nothing is counted and bit 0 stays up. The value returned is the one
        // from before the clearing, so the read that ends the reset still shows the bit.
        if ((value & 1) != 0 && !pf_reset_stuck && (pf_reset_reads_left_ == 0 || --pf_reset_reads_left_ == 0)) {
            values_[kPfControl] = value & ~1u;
        }
        return value;
    }
    case kResetStatus: return ResetStatus();
    // The bits are masked only in the answer and values_ keeps them, so the modules report as
    // loaded again as soon as the clock passes the end of the reset, with no further step.
    case kNvmLoadStatus: return Resetting() ? values_[kNvmLoadStatus] & ~0x7FFu : values_[kNvmLoadStatus];
    case kResetControl: return config_.reset_control;
    // Bits 0 and 25 are fixed and the size code is limited to three bits. A code of 6 gives
    // 0x020000C1.
    case kNvmStatus: return 1u | (config_.sr_size_code & 7) << 5 | 1u << 25;
    case kFlashAccess: return config_.nvm_loaded ? 0x40u : 0u;
    case kPfNumber: return config_.pf_number & 7u;
    // The two-bit setting sits at the top of the register: a granularity of 2 reads as 0x80000000.
    case kGranularity: return (config_.granularity & 3) << 30;
    case kProgrammingMode: return config_.programming_mode_1 ? 1u : 0u;
    case kRecoveryStatus: return (config_.recovery & 0xFF) << 16;
    default: break;
    }
    // ---- Port and VSI statistics ----
    if (const auto place = FindStatistic(offset)) {
        // A 64-bit counter is spread over two dword registers, and place->high tells which half
        // this offset is. A count of 0x100000002 reads as 2 in the low register and 1 in the high
        // one.
        const uint64_t value = Statistic(place->counter);
        return static_cast<uint32_t>(place->high ? value >> 32 : value);
    }
    // ---- end of port and VSI statistics ----
    if (std::optional<uint32_t> bw = BwRegisterRead(offset)) return *bw;  // firmware state, VSI counters
    if (std::optional<uint32_t> general = GeneralRead(offset)) return *general;  // general status registers
    // Offsets that no model claims act as plain storage: Write's default case puts the value there
    // and it is read back here.
    return values_.Get(offset);
}

// As in Read, the first match wins. The stuck map is not consulted, so a write to a stuck register
// still takes its normal effect and only the reads hide it.
void HundredgigabitDevice::Write(uint32_t offset, uint32_t value) {
    // Logging comes before any routing, so the list also holds writes that are dropped later, such
    // as those to statistics, and the driver's own value where racing_marker replaces it.
    events.push_back({Event::Kind::kWrite, offset, value, {}});
    if (auto place = queue_registers_.find(offset); place != queue_registers_.end()) {
        queue(place->second.set).Write(place->second.field, value);
        return;
    }
    if (offset >= kCsrCommand && offset < kCsrCommand + 32) {
        // Plays another user of the window whose marker lands in place of the driver's. It applies
        // to a write of the first command dword whose upper half is neither 0 nor 0xFFFF:
        // 0x12340000 is replaced, 0x00000001 passes. The marker is used up by one write, so the
        // driver's next attempt goes through.
        if (offset == kCsrCommand && racing_marker && (value >> 16) != 0 && (value >> 16) != 0xFFFF) {
            value = *racing_marker;
            racing_marker.reset();
        }
        window_.WriteCommand((offset - kCsrCommand) / 4, value);
        return;
    }
    if (offset >= kCsrData && offset < kCsrData + CommandWindow::kDataBytes) {
        window_.WriteData((offset - kCsrData) / 4, value);
        return;
    }
    if (FrameWrite(offset, value)) return;     // frames on the LAN queues
    if (LanQueueWrite(offset, value)) return;  // LAN queues
    if (PackageRegisterWrite(offset, value)) return;  // RPX package
    if (spi.Write(offset, value, machine_.clock.Now())) return;  // SPI controller
    if (FindStatistic(offset)) return;  // statistics are read-only
    if (BwRegisterWrite(offset, value)) return;  // firmware state, VSI counters
    if (GeneralWrite(offset, value)) return;  // general status registers
    switch (offset) {
    case kCsrControl: window_.WriteControl(value); return;
    case kPfControl:
        values_[offset] = value;
        // A further write with bit 0 set starts the count again. A write with the bit clear ends a
        // reset that is still pending, because the stored value no longer has it.
        if ((value & 1) != 0) pf_reset_reads_left_ = kPfResetReads;
        return;
    case kResetTrigger:
        values_[offset] = value;
        // Core, global and EMP reset are treated alike: each opens a busy period of reset_ns from
        // now, and a second trigger moves the end. Nothing but this period changes here; the
        // queues, the NVM ownership and the other registers keep their state.
        if ((value & 7) != 0) {
            // The reset takes the firmware down: the modules report again once it ends.
            reset_until_ns_ = machine_.clock.Now() + reset_ns;
            // The trigger bits clear themselves, so a read of the register does not show them even
            // while the reset runs. Progress is seen in kResetStatus and kNvmLoadStatus.
            values_[offset] = value & ~7u;
        }
        return;
    // Storing a value does not mean it can be read back: registers that Read answers from config_,
    // such as kPfNumber, keep their configured value.
    default: values_[offset] = value; return;
    }
}

// Sets up the tools queue as if other software had already taken it, leaving the enable bit in its
// send length with 64 entries. It writes to the queue object directly, so nothing appears in
// events, and it works on the reduced variant too, where these registers are not mapped.
void HundredgigabitDevice::ForeignToolsOwner() {
    adminq::QueuePair& tools = queue(QueueSet::kTools);
    tools.Write(Field::kSendBaseLow, 0x7F000000u);
    tools.Write(Field::kSendBaseHigh, 0);
    tools.Write(Field::kSendLength, adminq::kLengthEnable | 64);
}

// Queues and the command window meet here, so both get the same log, faults and handlers. The
// caller must have set origin_ first, as handlers may post events through it.
void HundredgigabitDevice::Execute(Command& command, Reply& reply) {
    // Recorded before the handler runs, because handlers write their answers into the same
    // descriptor.
    events.push_back({Event::Kind::kCommand, command.desc.opcode, command.desc.param0, command.desc});
    // The normal handler call is passed in as a callback, which lets the scripted faults work
    // around it without the handlers knowing of them.
    adminq::RunScripted(faults, command, reply, [this](Command& run, Reply& answer) {
        adminq::RunHandler(Commands(), this, run, answer, kRcUnknownCommand);
    });
}

// For commands that need no work: the descriptor stays as it came and no data is returned.
void HundredgigabitDevice::Nothing(Command&, Reply&) {}

// The whole answer fits in the descriptor, so the reply buffer stays untouched. Both versions are
// four single bytes, copied in the order of the configuration.
void HundredgigabitDevice::GetVersion(Command& command, Reply&) {
    command.desc.SetDword(adminq::get_version::kFirmwareBuild, config_.fw_build);
    for (unsigned i = 0; i < 4; ++i) {
        command.desc.SetByte(adminq::get_version::kFirmwareVersionBytes + i, config_.fw_version[i]);
        command.desc.SetByte(adminq::get_version::kApiVersionBytes + i, config_.api_version[i]);
    }
}

void HundredgigabitDevice::SetPfContext(Command& command, Reply&) { pf_contexts.push_back(command.desc.Byte(adminq::set_pf_context::kPfNumber));
}

// The firmware serves one function: every queue and the window are its.
constexpr unsigned kThisFunction = 0;

// PackageResource gets the first look and returns true when the resource is one of its own; its
// second argument is false for a request and true for a release. The rest goes to the NVM
// ownership, which is judged by the simulated clock. Since kThisFunction is the one owner number
// in use, queues and the window do not compete with each other for it.
void HundredgigabitDevice::RequestResource(Command& command, Reply&) {
    if (PackageResource(command.desc, false)) return;  // resources 3 and 4
    nvm.Request(command.desc, kThisFunction, machine_.clock.Now(), config_.nvm_hold_ms);
}

void HundredgigabitDevice::ReleaseResource(Command& command, Reply&) {
    if (PackageResource(command.desc, true)) return;  // resources 3 and 4
    nvm.Release(command.desc, kThisFunction, machine_.clock.Now());
}

bool HundredgigabitDevice::nvm_held() const { return nvm.Held(machine_.clock.Now()); }

// Writes the result into retval in both cases, 0 included, so it must run before a handler sets an
// error of its own. A handler that gets false can simply return, as the descriptor already carries
// the reason.
bool HundredgigabitDevice::NvmAllowed(Descriptor& desc, bool write) {
    desc.retval = nvm.Check(kThisFunction, write, machine_.clock.Now());
    return desc.retval == 0;
}

// The element count goes back in the second parameter word; a buffer too
// small for all elements is answered "no memory" with the count needed.
void HundredgigabitDevice::ListCapabilities(Command& command, Reply& reply) {
    const auto& list = command.desc.opcode == opcode::kListDeviceCapabilities ? config_.device_capabilities
                                                                              : config_.function_capabilities;
    // The count is stored before the size check so that a refused caller learns how large a buffer
    // to bring on its second try.
    command.desc.SetDword(adminq::kParam1, static_cast<uint32_t>(list.size()));
    if (list.size() * adminq::kCapabilityRecordSize > command.desc.datalen) {
        command.desc.retval = kRcNoMemory;
        return;
    }
    // Bytes of a record that no field below covers stay 0.
    reply.data.assign(list.size() * adminq::kCapabilityRecordSize, 0);
    for (size_t i = 0; i < list.size(); ++i) {
        uint8_t* element = reply.data.data() + adminq::kCapabilityRecordSize * i;
        // The fields are copied in the host's byte order, which gives the low byte first on a
        // little-endian host. The identifier is 2 bytes wide, the other three fields 4 each.
        std::memcpy(element + adminq::kCapabilityId, &list[i].id, 2);
        std::memcpy(element + adminq::kCapabilityNumber, &list[i].number, 4);
        std::memcpy(element + adminq::kCapabilityLogicalId, &list[i].logical, 4);
        std::memcpy(element + adminq::kCapabilityPhysicalId, &list[i].physical, 4);
    }
}

// One physical port and the PF's VSI, both on switch 1, then the elements a
// test adds.
void HundredgigabitDevice::GetSwitchConfig(Command& command, Reply& reply) {
    // An element is three words, and its first word holds the number in bits 0-9 and the type in
    // bits 14-15: 0 for the port, 2 for the VSI. PF 1 gives {0x0001, 1, 1} and {0x8009, 1, 1}.
    const uint16_t pf = config_.pf_number;
    std::vector<std::array<uint16_t, 3>> elements = {{static_cast<uint16_t>(pf & 0x3FF), 1, pf},
                                                     {static_cast<uint16_t>((8 + pf) | 2u << 14), 1, pf}};
    elements.insert(elements.end(), extra_switch_elements.begin(), extra_switch_elements.end());
    reply.data.assign(elements.size() * 6, 0);
    std::memcpy(reply.data.data(), elements.data(), reply.data.size());
    // A next element of 0 says the list is complete, so the caller does not ask for another part.
    command.desc.SetWord(adminq::get_switch_config::kNextElement, 0);
    command.desc.SetWord(adminq::get_switch_config::kElementCount, static_cast<uint16_t>(elements.size()));
}

void HundredgigabitDevice::MacConfig(Command& command, Reply&) { max_frame_size = command.desc.Word(adminq::set_mac_config::kMaxFrameSize);
}

// ---- NVM --------------------------------------------------------------------------------

std::array<uint8_t, 6> HundredgigabitDevice::PortMac() const {
    // The PF number is added to the last byte alone and wraps without a carry: a last byte of 0xFE
    // on PF 3 becomes 0x01 and the byte before it stays the same.
    std::array<uint8_t, 6> mac = config_.mac;
    mac[5] = static_cast<uint8_t>(mac[5] + (config_.pf_number & 7));
    return mac;
}

// The state directory is known once the whole description is read: the
// saved shadow RAM and flash come in on the first access.
void HundredgigabitDevice::EnsureLoaded() {
    // Without a state name the NVM lives in memory alone. The flag is set before loading, so the
    // files are read once, and later accesses keep the changes made since.
    if (loaded_ || config_.state_name.empty()) return;
    loaded_ = true;
    nvm::LoadWords(machine_, config_.state_name + ".nvm", &config_.shadow_ram);
    std::vector<uint8_t> bytes;
    // The configured flash size is passed along with the request, and the built image stays in
    // place if no state can be loaded.
    if (machine_.LoadState(config_.state_name + ".flash", config_.flash.size(), &bytes)) config_.flash = bytes;
}

// Handlers go through this accessor and flash() rather than config_, because a direct use could
// see the built image before the saved one has replaced it.
std::vector<uint16_t>& HundredgigabitDevice::shadow_ram() {
    EnsureLoaded();
    return config_.shadow_ram;
}

std::vector<uint8_t>& HundredgigabitDevice::flash() {
    EnsureLoaded();
    return config_.flash;
}

void HundredgigabitDevice::SaveShadowRam() {
    // Call this after shadow_ram() has been used. Saving earlier would write the built image over
    // the saved state that had not been loaded yet.
    if (config_.state_name.empty()) return;
    nvm::SaveWords(machine_, config_.state_name + ".nvm", config_.shadow_ram);
}

void HundredgigabitDevice::SaveFlash(size_t offset, size_t count) {
    // Stores just the changed range, given in bytes from the start of the flash, instead of the
    // whole image.
    if (!config_.state_name.empty()) machine_.PatchState(config_.state_name + ".flash", config_.flash, offset, count);
}

// Module 0 serves both views: byte offsets inside the shadow RAM come from
// the firmware's copy of the active bank, those beyond it from the flash as
// it lies. Every access needs the NVM resource.
HundredgigabitDevice::NvmAccess HundredgigabitDevice::AccessOf(const Descriptor& desc) const {
    // The two variants lay out the same request differently: the reduced one has the offset in one
    // dword and the module in a byte, the other splits the offset. Low word 0x0200 and high byte
    // 0x01 make 0x010200. Both give 24-bit offsets, so adding a 16-bit length cannot overflow 32
    // bits in the range checks that follow.
    if (config_.reduced) {
        return {desc.Dword(adminq::nvm_access::kOffset) & 0xFFFFFF, desc.Byte(adminq::nvm_access::kModule),
                desc.Word(adminq::nvm_access::kLength)};
    }
    namespace split = adminq::nvm_access_split_offset;
    return {desc.Word(split::kOffsetLow) | uint32_t(desc.Byte(split::kOffsetHigh)) << 16, desc.Word(split::kModule),
            desc.Word(split::kLength)};
}

// An update's completion event carries the command's fields, its offset
// shifted when a test asks for a stray event.
Descriptor HundredgigabitDevice::CompletionOf(const Descriptor& desc, const NvmAccess& access) const {
    // The layout must match AccessOf for the same variant, or a driver could not pair the event
    // with its command. The opcode and return value are left out, as PostCompletion fills them in.
    // A shifted offset is cut to 24 bits in both layouts.
    const uint32_t offset = access.offset + event_offset_shift;
    Descriptor params;
    if (config_.reduced) {
        params.SetByte(adminq::nvm_access::kFlags, desc.Byte(adminq::nvm_access::kFlags));
        params.SetByte(adminq::nvm_access::kModule, static_cast<uint8_t>(access.module));
        params.SetWord(adminq::nvm_access::kLength, access.length);
        params.SetDword(adminq::nvm_access::kOffset, offset & 0xFFFFFF);
        return params;
    }
    namespace split = adminq::nvm_access_split_offset;
    params.SetWord(split::kOffsetLow, static_cast<uint16_t>(offset));
    params.SetByte(split::kOffsetHigh, static_cast<uint8_t>(offset >> 16));
    params.SetByte(split::kFlags, desc.Byte(split::kFlags));
    params.SetWord(split::kModule, access.module);
    params.SetWord(split::kLength, access.length);
    return params;
}

void HundredgigabitDevice::ReadNvm(Command& command, Reply& reply) {
    Descriptor& desc = command.desc;
    const auto [offset, module, length] = AccessOf(desc);
    // Ownership is checked before the module is looked at, so reads of flash modules need it as
    // well.
    if (!NvmAllowed(desc, false)) return;
    if (module != 0) return ReadModule(command, reply, {offset, module, length});  // flash modules
    const std::vector<uint16_t>& words = shadow_ram();
    const std::vector<uint8_t>& chip = flash();
    // The range may end exactly at the end of the flash. The length must also fit the caller's
    // buffer; a longer read is refused, not shortened.
    if (module != 0 || offset + length > chip.size() || length > desc.datalen) {
        desc.retval = kRcInvalid;
        return;
    }
    const size_t sr_bytes = words.size() * 2;
    const auto* sr = reinterpret_cast<const uint8_t*>(words.data());
    reply.data.resize(length);
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t at = offset + i;
        // The choice is made byte by byte, so a read may cross the border. With 0x8000 words of
        // shadow RAM, 4 bytes from 0xFFFE are two from the shadow RAM and then chip[0x10000] and
        // chip[0x10001]. The shadow RAM comes first because updates change it without touching the
        // flash bank below.
        reply.data[i] = at < sr_bytes ? sr[at] : chip[at];
    }
}

// An update of module 0 changes the shadow-RAM copy (or the flash beyond
// it) and is confirmed by a 0x0703 event on the admin receive ring; words
// marked read-only refuse the whole update.
void HundredgigabitDevice::UpdateNvm(Command& command, Reply&) {
    Descriptor& desc = command.desc;
    const NvmAccess access = AccessOf(desc);
    const auto [offset, module, length] = access;
    if (!NvmAllowed(desc, true)) return;
    if (module != 0) return UpdateModule(command, access);  // flash modules
    std::vector<uint16_t>& words = shadow_ram();
    std::vector<uint8_t>& chip = flash();
    // The length is held against the data that really arrived with the command, since the loop
    // below reads that many bytes from it.
    if (module != 0 || offset + length > chip.size() || length > command.data.size()) {
        desc.retval = kRcInvalid;
        return;
    }
    const size_t sr_bytes = words.size() * 2;
    // The full range is checked before the first byte is written, so a refusal leaves nothing half
    // done. Rounding the start down to an even offset catches a word touched by its upper byte
    // alone: offset 0x7F with length 1 is checked as word 0x3F.
    for (uint32_t at = offset & ~1u; at < offset + length; at += 2) {
        if (at < sr_bytes && config_.read_only_words.count(static_cast<uint16_t>(at / 2)) != 0) {
            desc.retval = kRcNotPermitted;
            return;
        }
    }
    auto* sr = reinterpret_cast<uint8_t*>(words.data());
    bool sr_changed = false;
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t at = offset + i;
        // Bytes inside the shadow RAM do not reach the flash here; WriteActivate with flags 0
        // copies them there.
        if (at < sr_bytes) {
            sr[at] = command.data[i];
            sr_changed = true;
        } else {
            chip[at] = command.data[i];
        }
    }
    if (sr_changed) SaveShadowRam();
    if (offset + length > sr_bytes) {
        // Only the part beyond the shadow RAM belongs to the flash file. With 0x10000 shadow
        // bytes, an update of 4 bytes at 0xFFFE saves 2 bytes from 0x10000.
        const size_t from = std::max<size_t>(offset, sr_bytes);
        SaveFlash(from, offset + length - from);
    }
    // Posted after the data is stored. The refusals above return before this point, so they are
    // reported by retval alone and no event follows.
    PostCompletion(opcode::kNvmUpdate, CompletionOf(desc, access));
}

// Completion events go on the receive ring of the queue the command came
// on; the command window has none.
void HundredgigabitDevice::PostCompletion(uint16_t opcode, const Descriptor& params) {
    // With withhold_events set, the command itself still succeeds and its changes stay; just the
    // event is missing.
    if (withhold_events || origin_ == nullptr) return;
    Descriptor event = params;
    event.opcode = opcode;
    // The event carries its own result, set apart from the command's, so an update can be accepted
    // at first and still report a failure on completion.
    event.retval = event_retval;
    (void)origin_->PostEvent(event, {});
}

uint16_t ShadowRamChecksum(const std::vector<uint16_t>& words) {
    // Words 0x2F and 0x3E point to two areas that are left out of the sum. An image too short to
    // hold a pointer counts it as 0.
    const uint32_t vpd = words.size() > 0x2F ? words[0x2F] : 0;
    const uint32_t alternate = words.size() > 0x3E ? words[0x3E] : 0;
    uint16_t sum = 0;
    for (uint32_t i = 0; i < words.size(); ++i) {
        // Each area is 512 words long, and word 0x3F is skipped because it holds the checksum
        // itself. Changing a skipped word therefore leaves the checksum valid.
        if (i == 0x3F || (i >= vpd && i < vpd + 512) || (i >= alternate && i < alternate + 512)) continue;
        sum = static_cast<uint16_t>(sum + words[i]);
    }
    // Chosen so that the summed words plus the checksum word give 0xBABA modulo 65536. A sum of
    // 0x1234 yields 0xA886.
    return static_cast<uint16_t>(0xBABA - sum);
}

// Flags 1 verify (the answer is 0xBABA for a good shadow RAM), 2 recalculate
// the checksum word.
void HundredgigabitDevice::NvmChecksum(Command& command, Reply&) {
    Descriptor& desc = command.desc;
    // The flag also decides the ownership needed: recalculating changes the shadow RAM and asks
    // for write access, verifying asks for read access.
    const bool recalculate = (desc.Byte(adminq::nvm_checksum::kFlags) & 2) != 0;
    if (!NvmAllowed(desc, recalculate)) return;
    std::vector<uint16_t>& words = shadow_ram();
    const uint16_t checksum = ShadowRamChecksum(words);
    if (recalculate) {
        if (config_.read_only_words.count(0x3F) != 0) {
            desc.retval = kRcNotPermitted;
            return;
        }
        words[0x3F] = checksum;
        SaveShadowRam();
        desc.SetWord(adminq::nvm_checksum::kChecksum, checksum);
    } else {
        // The difference between the stored and the computed checksum is added to 0xBABA: equal
        // values give 0xBABA, and a stored word one too high gives 0xBABB. A configured
        // checksum_answer replaces this result, but not the one of a recalculation.
        desc.SetWord(adminq::nvm_checksum::kChecksum, config_.checksum_answer
                                                  ? *config_.checksum_answer
                                                  : static_cast<uint16_t>(0xBABA - checksum + words[0x3F]));
    }
}

// Flags 0 writes the shadow RAM into the active bank of the flash; any
// other flags are recorded as activations. Both are confirmed by an event.
void HundredgigabitDevice::WriteActivate(Command& command, Reply&) {
    Descriptor& desc = command.desc;
    if (!NvmAllowed(desc, true)) return;
    const uint8_t flags = desc.Byte(adminq::nvm_access_split_offset::kFlags);
    // Flags 0 is recorded here as well, so the list shows each permitted command in order. A
    // command refused for lack of ownership leaves no entry.
    activations.push_back(flags);
    ActivateModules(flags);  // flash modules
    if (flags == 0) {
        const std::vector<uint16_t>& words = shadow_ram();
        std::vector<uint8_t>& chip = flash();
        // Bank 0 counts as active when the top two bits of its first byte are 01, as in 0x40 to
        // 0x7F. With another pattern, such as the 0xFF of erased flash, the copy goes to the
        // second bank.
        const uint32_t bank = (chip[0] & 0xC0) == 0x40 ? 0 : kSecondBank;
        const size_t bytes = std::min<size_t>(words.size() * 2, kSecondBank);
        std::memcpy(chip.data() + bank, words.data(), bytes);
        SaveFlash(bank, bytes);
    }
    // The event repeats the flags and leaves the other parameters at their initial values, as this
    // command has no offset or length to report.
    Descriptor params;
    params.SetByte(adminq::nvm_access_split_offset::kFlags, flags);
    PostCompletion(opcode::kNvmWriteActivate, params);
}

// Models a command by its ownership rule alone: retval becomes the result of the write check, and
// nothing is stored.
void HundredgigabitDevice::NeedsNvmWrite(Command& command, Reply&) { (void)NvmAllowed(command.desc, true); }

void HundredgigabitDevice::FirmwareLog(Command& command, Reply& reply) {
    static const char kLog[] = "fw log: nvm ok\n";
    // The 1 taken off drops the string's closing zero, so the reply is the 15 characters of text.
    reply.data.assign(kLog, kLog + sizeof(kLog) - 1);
    (void)command;
}

// The port's LAN address (type 0) as the NVM gives it, in one 8-byte entry
// {logical port, type, address}; byte 16 bit 4 says the LAN address is valid.
void HundredgigabitDevice::MacRead(Command& command, Reply& reply) {
    // An address set by MacWrite is returned as it was written, without the PF number being added.
    // Byte 1 of the entry stays 0, which is the LAN type.
    const std::array<uint8_t, 6> mac = mac_written ? *mac_written : PortMac();
    reply.data.assign(8, 0);
    reply.data[0] = config_.pf_number & 7;
    std::memcpy(reply.data.data() + 2, mac.data(), 6);
    command.desc.SetByte(adminq::mac_address_read::kFlags, 0x10);
    command.desc.SetByte(adminq::mac_address_read::kEntryCount, 1);
}

void HundredgigabitDevice::MacWrite(Command& command, Reply&) {
    const Descriptor& desc = command.desc;
    constexpr unsigned kHigh = adminq::mac_address_write::kAddressBytes0To1;
    constexpr unsigned kLow = adminq::mac_address_write::kAddressBytes2To5;
    // The descriptor holds both address fields low byte first, so they are read backwards. For
    // 02:11:22:33:44:55 the word is 0x0211 and the dword 0x22334455. The alternate RAM keeps the
    // address set up by the constructor.
    std::array<uint8_t, 6> mac = {desc.Byte(kHigh + 1), desc.Byte(kHigh),    desc.Byte(kLow + 3),
                                  desc.Byte(kLow + 2),  desc.Byte(kLow + 1), desc.Byte(kLow)};
    mac_written = mac;
}

// Alternate RAM: units at the addresses in bytes 16 and 24, answered in 20 and 28.
void HundredgigabitDevice::AltRamRead(Command& command, Reply&) {
    Descriptor& desc = command.desc;
    const uint32_t first = desc.Dword(adminq::alt_ram::kAddress0);
    const uint32_t second = desc.Dword(adminq::alt_ram::kAddress1);
    // The addresses count units, not bytes. Both must be in range or neither value is answered, so
    // a caller interested in one unit still has to give a valid second address.
    if (first >= alt_ram_.size() || second >= alt_ram_.size()) {
        desc.retval = kRcInvalid;
        return;
    }
    desc.SetDword(adminq::alt_ram::kValue0, alt_ram_[first]);
    desc.SetDword(adminq::alt_ram::kValue1, alt_ram_[second]);
}

}  // namespace sim::hundredgigabit
