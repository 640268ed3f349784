// The 100-gigabit controller as its driver meets it: the state and register map
// of its nine control-queue register sets, the CSR command window, the reset,
// status and recovery registers, and a firmware that answers device set-up
// (command table in hundredgigabit_device.cpp, opcodes in adminq/commands.h).
// `Config::reduced` is the reduced variant, one queue on fixed registers. Keys:
// hundredgigabit_pci.cpp; the family: docs/family-100g.md.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "devices/adminq/command_window.h"
#include "devices/adminq/commands.h"
#include "devices/adminq/descriptor_queue.h"
#include "devices/adminq/nvm_resource.h"
#include "devices/flash/spi_controller.h"
#include "devices/hundredgigabit/hundredgigabit_link.h"
#include "devices/hundredgigabit/hundredgigabit_sched.h"
#include "devices/hundredgigabit/hundredgigabit_bw.h"
#include "devices/hundredgigabit/hundredgigabit_dcb.h"
#include "devices/register_values.h"
#include "devices/ring/frame_port.h"
#include "sim_pci.h"

namespace sim {
class Machine;
}  // namespace sim

namespace sim::hundredgigabit {

// Firmware reply codes.
using adminq::kRcBadOpcode;
using adminq::kRcBusy;
using adminq::kRcNoMemory;
using adminq::kRcNotPermitted;
constexpr uint16_t kRcInvalid = adminq::kRcInvalidArgument;
using adminq::kRcUnknownCommand;

// A capability element as the firmware lists it: id, number, logical id,
// physical id.
struct Capability {
    uint16_t id = 0;
    uint32_t number = 0;
    uint32_t logical = 0;
    uint32_t physical = 0;
};

struct Config {
    std::array<uint8_t, 4> fw_version = {0, 1, 5, 0};   // branch, major, minor, patch
    std::array<uint8_t, 4> api_version = {0, 1, 5, 0};
    uint32_t fw_build = 0x00010203;
    uint8_t pf_number = 0;            // 0x9E880 bits 0-2
    // Where the function sits: its adapter's other functions are the other
    // ports, each with a scheduler tree of its own.
    uint16_t segment = 0;
    uint8_t bus = 0;
    uint8_t device = 0;
    uint32_t sr_size_code = 3;        // 0xB6100 bits 7:5: 512 << code words
    bool nvm_loaded = true;           // 0xB6108 bit 6; clear: a blank flash
    uint32_t recovery = 0;            // 0x83048 bits 16-23
    uint32_t granularity = 0;         // 0xB820C bits 30-31
    uint32_t reset_control = 0;       // 0xB8180 (bits 0-5: the reset's extra polls)
    bool programming_mode_1 = false;  // 0x75750 bit 0
    std::vector<uint16_t> shadow_ram;  // the active bank's copy; empty: the default image (BuildImage)
    std::vector<uint8_t> flash;        // empty: built from the shadow RAM (bank 0 valid, bank 1 erased)
    std::array<uint8_t, 6> mac = {0x00, 0x1B, 0x21, 0xA0, 0x12, 0x00};  // PF 0's port MAC; PF n adds n
    bool pfa_overrun = false;          // the PFA's last TLV claims more words than the PFA holds
    bool no_lan_queues = false;        // the device gave the PF no LAN queues
    std::set<uint16_t> read_only_words;  // shadow-RAM words an update is refused for
    std::string state_name;            // where the NVM persists in the state directory
    std::vector<Capability> device_capabilities = {{adminq::capability::kValidFunctions, 1, 0, 0},
                                                   {adminq::capability::kRxQueues, 64, 0, 0},
                                                   {adminq::capability::kTxQueues, 64, 0, 0},
                                                   {adminq::capability::kLogicalPorts, 0, 0, 0}};
    std::vector<Capability> function_capabilities = {{adminq::capability::kRxQueues, 16, 0, 0},
                                                     {adminq::capability::kTxQueues, 16, 0, 0},
                                                     {adminq::capability::kLogicalPorts, 0, 0, 0}};
    uint32_t nvm_hold_ms = 3000;      // the time a granted NVM resource is held
    // The reduced variant (8086:1694): one admin queue on fixed registers,
    // NVM commands with their own parameter layout and a PBA block behind
    // word 0x16.
    bool reduced = false;
    std::optional<uint16_t> checksum_answer;  // what a checksum verification answers instead of the sum
    // ---- Flash modules (hundredgigabit_flash.cpp) ----
    bool flash_window = false;  // 0x9DE74 bit 3: the flash shows in BAR 0 at 16 MB (a BAR of 32 MB)
    // PFA TLV 0x130, the minimum security revisions: {flags (bit 0 module
    // 14, bit 1 module 7), module 14 low, high, module 7 low, high}; none
    // when empty.
    std::vector<uint16_t> min_security_revision;
    uint16_t device_id = 0x1592;  // what the signed module headers name
    // ---- end of flash modules ----
};

using adminq::Fault;

// The NVM image's fixed places.
constexpr uint32_t kFlashBytes = 0x40000;       // two 64 KB shadow-RAM banks and room behind them
constexpr uint32_t kSecondBank = 0x10000;
constexpr uint16_t kPfaPointer = 0x40;
constexpr uint16_t kPfaPosition = 0x400;
constexpr uint16_t kVpdArea = 0x800;
constexpr uint16_t kAltAutoLoadArea = 0xA00;
constexpr uint32_t kAltRamUnits = 2048;

// The default shadow RAM of `config` (size code, MAC, PFA fault), with its
// checksum word; and the checksum rule the firmware verifies and recalculates.
std::vector<uint16_t> BuildImage(const Config& config);
uint16_t ShadowRamChecksum(const std::vector<uint16_t>& words);

// The control-queue register sets, in the order of the family's types.
enum class QueueSet { kPf, kTools, kMailbox, kSideband, kType6, kType7, kType8, kType9 };
constexpr size_t kQueueSets = 8;

// What the device saw, in order: register writes and commands.
struct Event {
    enum class Kind { kWrite, kCommand };
    Kind kind;
    uint32_t what;   // register offset or opcode
    uint32_t value;  // value written, or the command's first parameter word
    adminq::Descriptor desc;
};

class HundredgigabitDevice : public DeviceModel {
public:
    static constexpr size_t kWindowLength = 0x800000;

    HundredgigabitDevice(Machine& machine, Config config);
    ~HundredgigabitDevice() override;
    HundredgigabitDevice(const HundredgigabitDevice&) = delete;
    HundredgigabitDevice& operator=(const HundredgigabitDevice&) = delete;

    // Serves BAR 0 of `function`.
    void AttachBar(PciFunction& function);

    uint32_t Read(uint32_t offset);
    void Write(uint32_t offset, uint32_t value);

    adminq::QueuePair& queue(QueueSet set) { return *queues_[static_cast<size_t>(set)]; }
    adminq::CommandWindow& window() { return window_; }
    Config& config() { return config_; }

    // Another agent takes the Tools queue: its rings at other addresses, enabled.
    void ForeignToolsOwner();

    std::vector<Fault> faults;
    std::vector<Event> events;
    // Registers that read a fixed value whatever was written (a head the
    // firmware reports wrongly, a broken bit).
    std::map<uint32_t, uint32_t> stuck;
    // The next ownership marker written to the window is replaced by this
    // one: another agent took the window in the same moment.
    std::optional<uint32_t> racing_marker;
    // How long a core, global or EMP reset runs.
    uint64_t reset_ns = 250'000'000;
    // Reset-status bits that stay set after a reset (a reset that never ends).
    uint32_t stuck_reset_bits = 0;
    // Reads of the reset status (the polls of a reset wait).
    unsigned reset_status_reads = 0;
    // The PF reset bit never clears.
    bool pf_reset_stuck = false;
    // The NVM resource: the PF's queues and the command window all speak
    // for the one function; a grant lasts until it is released.
    adminq::NvmResource nvm{false};
    bool nvm_held() const;
    // The PF numbers set as Tools-queue context and the frame size of the
    // last MAC configuration.
    std::vector<uint8_t> pf_contexts;
    uint16_t max_frame_size = 0;
    // NVM update completions: shifted to another offset, answered with a
    // return value, or never sent.
    uint32_t event_offset_shift = 0;
    uint16_t event_retval = 0;
    bool withhold_events = false;
    // The MAC the last 0x0108 set, and the write-activate flags seen.
    std::optional<std::array<uint8_t, 6>> mac_written;
    std::vector<uint8_t> activations;
    std::vector<uint32_t>& alt_ram() { return alt_ram_; }
    // Shadow-RAM and flash contents as they are now (loaded from the state
    // directory on first use).
    std::vector<uint16_t>& shadow_ram();
    std::vector<uint8_t>& flash();

    // ---- The embedded switch (hundredgigabit_switch.cpp) ----
    // Elements the switch-configuration answer carries after the port and
    // the PF's VSI: {number and type, switch id, PF/VF number}.
    std::vector<std::array<uint16_t, 3>> extra_switch_elements;
    // A lookup rule as the switch holds it, by rule index.
    struct SwitchRule {
        uint16_t direction = 0;  // 0 receive, 1 transmit
        uint16_t recipe = 0;
        uint16_t source = 0;
        uint32_t action = 0;
        std::array<uint8_t, 16> header{};
        std::vector<uint8_t> packet;  // an advanced rule's packet (hundredgigabit_recipes.cpp)
    };
    std::map<uint16_t, SwitchRule> switch_rules;
    // VSI and prune lists by {resource type 3 or 4, list id}: their VSI numbers.
    std::map<std::pair<uint16_t, uint16_t>, std::set<uint16_t>> vsi_lists;
    std::map<uint16_t, std::vector<uint32_t>> large_actions;  // by index
    // Allocated switch resources by type (shared bit dropped); an allocation
    // takes the lowest free id from the type's first id (default (type + 1) * 16).
    std::map<uint16_t, std::set<uint16_t>> resources;
    std::map<uint16_t, uint32_t> first_resource_id;
    // The firmware's VSIs by number: the 128-byte properties and type flags.
    struct SwitchVsi {
        std::vector<uint8_t> info;
        uint16_t flags = 0;
    };
    std::map<uint16_t, SwitchVsi>& switch_vsis();
    unsigned vsi_capacity = 768;
    // Lookup rules the table holds: an add beyond them is refused ("no
    // space") and undoes the whole command.
    size_t rule_capacity = 1024;
    std::array<uint32_t, 3> storm_config{};  // broadcast, multicast thresholds, control bits
    struct MirrorRule {
        uint16_t type = 0;
        uint16_t destination = 0;
        std::set<uint16_t> vsis;
    };
    std::map<uint16_t, MirrorRule> mirror_rules;
    // ---- end of the embedded switch ----
    // ---- Transmit scheduler (hundredgigabit_sched.*) ----
    // The ports' scheduler trees, their switches for malformed answers.
    SchedulerEngine scheduler;
    // The ports of the adapter: the highest function number of the
    // description's 100-gigabit functions at this bus and device, plus one.
    unsigned AdapterPorts() const;
    // ---- end of transmit scheduler ----
    // ---- Rate-limit profiles and counters (hundredgigabit_bw.cpp) ----
    RateProfiles rate_profiles;
    // The per-VSI counters at 0x295804 + 4 x VSI number, by VSI number:
    // low and high 16 bits count separately; any write clears one.
    std::map<uint16_t, uint32_t> vsi_counters;
    // ---- end of rate-limit profiles and counters ----
    // ---- LLDP and DCB (hundredgigabit_dcb.cpp) ----
    LldpAgent lldp;
    // ---- end of LLDP and DCB ----

private:
    // ---- Transmit scheduler (hundredgigabit_sched.cpp) ----
    void SchedulerCommand(adminq::Command& command, adminq::Reply& reply);
    // ---- end of transmit scheduler ----
    // ---- Rate-limit profiles and counters (hundredgigabit_bw.cpp) ----
    void RateProfileCommand(adminq::Command& command, adminq::Reply& reply);
    std::optional<uint32_t> BwRegisterRead(uint32_t offset);
    bool BwRegisterWrite(uint32_t offset, uint32_t value);
    // ---- end of rate-limit profiles and counters ----
    // ---- LLDP and DCB (hundredgigabit_dcb.cpp) ----
    void LldpCommand(adminq::Command& command, adminq::Reply& reply);
    void DcbCommand(adminq::Command& command, adminq::Reply& reply);
    void PortEtsCommand(adminq::Command& command, adminq::Reply& reply);
    // ---- end of LLDP and DCB ----
    void Execute(adminq::Command& command, adminq::Reply& reply);
    void GetVersion(adminq::Command& command, adminq::Reply& reply);
    void Nothing(adminq::Command& command, adminq::Reply& reply);
    void SetPfContext(adminq::Command& command, adminq::Reply& reply);
    void RequestResource(adminq::Command& command, adminq::Reply& reply);
    void ReleaseResource(adminq::Command& command, adminq::Reply& reply);
    void ListCapabilities(adminq::Command& command, adminq::Reply& reply);
    void GetSwitchConfig(adminq::Command& command, adminq::Reply& reply);
    void MacConfig(adminq::Command& command, adminq::Reply& reply);
    void ReadNvm(adminq::Command& command, adminq::Reply& reply);
    void UpdateNvm(adminq::Command& command, adminq::Reply& reply);
    void NvmChecksum(adminq::Command& command, adminq::Reply& reply);
    void WriteActivate(adminq::Command& command, adminq::Reply& reply);
    void NeedsNvmWrite(adminq::Command& command, adminq::Reply& reply);
    void FirmwareLog(adminq::Command& command, adminq::Reply& reply);
    void MacRead(adminq::Command& command, adminq::Reply& reply);
    void MacWrite(adminq::Command& command, adminq::Reply& reply);
    void AltRamRead(adminq::Command& command, adminq::Reply& reply);
    void PostCompletion(uint16_t opcode, const adminq::Descriptor& params);
    // An NVM command's access fields in the variant's parameter layout.
    struct NvmAccess {
        uint32_t offset;
        uint16_t module;
        uint16_t length;
    };
    NvmAccess AccessOf(const adminq::Descriptor& desc) const;
    adminq::Descriptor CompletionOf(const adminq::Descriptor& desc, const NvmAccess& access) const;
    void EnsureLoaded();
    void SaveShadowRam();
    void SaveFlash(size_t offset, size_t count);
    std::array<uint8_t, 6> PortMac() const;
    // Refuses the command (answering its retval) unless the function holds the NVM resource.
    bool NvmAllowed(adminq::Descriptor& desc, bool write);
    uint32_t ResetStatus();
    bool Resetting() const;

    // ---- The embedded switch (hundredgigabit_switch.cpp) ----
    void AllocateResource(adminq::Command& command, adminq::Reply& reply);
    void FreeResource(adminq::Command& command, adminq::Reply& reply);
    void ResourceAllocation(adminq::Command& command, adminq::Reply& reply);
    void ResourceDescriptors(adminq::Command& command, adminq::Reply& reply);
    void AddVsi(adminq::Command& command, adminq::Reply& reply);
    void UpdateVsi(adminq::Command& command, adminq::Reply& reply);
    void GetVsi(adminq::Command& command, adminq::Reply& reply);
    void FreeVsi(adminq::Command& command, adminq::Reply& reply);
    void SetMirrorRule(adminq::Command& command, adminq::Reply& reply);
    void DeleteMirrorRule(adminq::Command& command, adminq::Reply& reply);
    void WriteStormConfig(adminq::Command& command, adminq::Reply& reply);
    void ReadStormConfig(adminq::Command& command, adminq::Reply& reply);
    void SwitchRules(adminq::Command& command, adminq::Reply& reply);
    void AnswerVsiCounts(adminq::Descriptor& desc);
    std::optional<std::map<uint16_t, SwitchVsi>> switch_vsis_;  // made with the PF's VSI on first use
    // ---- end of the embedded switch ----

    using CommandHandler = void (HundredgigabitDevice::*)(adminq::Command&, adminq::Reply&);
    static const std::map<uint16_t, CommandHandler>& Commands();

    Machine& machine_;
    Config config_;
    std::unique_ptr<adminq::QueuePair> queues_[kQueueSets];
    adminq::CommandWindow window_;
    struct Place {
        QueueSet set;
        adminq::Field field;
    };
    std::unordered_map<uint32_t, Place> queue_registers_;
    RegisterValues values_;
    bool loaded_ = false;
    adminq::QueuePair* origin_ = nullptr;  // the queue the running command came on (none: the window)
    std::vector<uint32_t> alt_ram_;
    uint64_t reset_until_ns_ = 0;  // a running reset ends at this device time
    unsigned pf_reset_reads_left_ = 0;

    // ---- Port and VSI statistics (hundredgigabit_stats.cpp) ----
public:
    // The hardware's counters behind the statistics registers, named by the
    // register a host reads (the low register of a pair). A single register
    // counts in 32 bits, a pair in 48 (bits 32-47 in its high register);
    // both wrap at their top. The host only reads them: writes change nothing.
    // Count adds frames or bytes as the hardware would; SetStatistic is a
    // switch that puts a counter anywhere, below the value a driver took as
    // its baseline too. Both answer false for a register that is no counter.
    bool CountStatistic(uint32_t offset, uint64_t amount);
    bool SetStatistic(uint32_t offset, uint64_t value);
    uint64_t Statistic(uint32_t offset) const;

private:
    struct StatisticPlace {
        uint32_t counter;  // the low register
        bool high;         // the high register of a pair
        unsigned width;    // 32 or 48 bits
    };
    static std::optional<StatisticPlace> FindStatistic(uint32_t offset);
    std::unordered_map<uint32_t, uint64_t> statistics_;
    // ---- end of port and VSI statistics ----

    // ---- The port's link (hundredgigabit_link.cpp) ----
public:
    // The PHY, the configuration and the partner; a test changes the
    // partner, speed, pause bits, FEC abilities or module type here and
    // calls LinkChanged(), which posts a link event when the link went up
    // or down.
    PortLink link;
    void LinkChanged();
    bool LinkUp() const;

private:
    void PhyCapabilities(adminq::Command& command, adminq::Reply& reply);
    void SetPhyConfig(adminq::Command& command, adminq::Reply& reply);
    void RestartLink(adminq::Command& command, adminq::Reply& reply);
    void LinkStatus(adminq::Command& command, adminq::Reply& reply);
    void MacLoopback(adminq::Command& command, adminq::Reply& reply);
    void PhyDebug(adminq::Command& command, adminq::Reply& reply);
    std::vector<uint8_t> LinkStatusBytes() const;
    uint32_t LinkStateRegister() const;
    adminq::QueuePair* link_events_ = nullptr;  // the queue that asked for link events
    bool link_was_up_ = true;
    // ---- end of the port's link ----

    // ---- LAN queues (hundredgigabit_queues.cpp) ----
public:
    // The function's queue ranges as the allocation registers report them;
    // cleared `queues_allocated`: a PF the device gave no queues.
    bool queues_allocated = true;
    uint16_t first_tx_queue = 0;
    uint16_t last_tx_queue = 15;
    uint16_t first_rx_queue = 0;
    uint16_t last_rx_queue = 15;
    uint8_t lan_port = 0;  // the PF's LAN port (0x1D2400 + 4 x PF)
    // A receive queue follows its enable request this long after it (never
    // when `rx_enable_stuck`).
    uint64_t rx_enable_ns = 2'000'000;
    bool rx_enable_stuck = false;
    // A receive queue context as the device reads it from its 8 words.
    struct RxContext {
        uint32_t head = 0;
        uint64_t base = 0;  // in 128-byte units
        uint32_t qlen = 0;
        uint32_t dbuf = 0;  // in 128-byte units
        uint32_t hbuf = 0;
        uint32_t dsize = 0;
        uint32_t flag117 = 0;
        uint32_t rxmax = 0;
        uint32_t field198 = 0;
    };
    RxContext RxQueueContext(uint32_t queue);
    bool RxQueueEnabled(uint32_t queue);
    // The bytes of a context held in register words base + stride x i + 4q.
    std::vector<uint8_t> ContextBytes(uint32_t base, uint32_t stride, uint32_t words, uint32_t queue);
    // Transmit queues the firmware added, by queue id: the scheduler leaf
    // and the fields of the context it was given. The firmware refuses a
    // context for another PF or port, for a VM or VF, from a VSI the switch
    // does not have, with no ring, or with a device-owned field at a value
    // this device does not support. Frames are counted under the source
    // VSI, and a completion names the queue number in the function.
    struct LanQueue {
        uint32_t teid = 0;
        uint32_t parent = 0;
        uint64_t base = 0;  // in 128-byte units
        uint32_t port = 0;
        uint32_t pf = 0;
        uint32_t vmvf_number = 0;
        uint32_t vmvf_type = 0;
        uint32_t source_vsi = 0;
        uint32_t queue_in_function = 0;
        uint32_t qlen = 0;
        bool completion = false;        // finished transmits go to completion queue `completion_queue`
        uint32_t completion_queue = 0;
    };
    std::map<uint16_t, LanQueue> lan_queues;
    // The queue a 22-byte transmit context describes; none when the firmware refuses it.
    std::optional<LanQueue> DecodeTxContext(const std::vector<uint8_t>& context);
    // The last driver version, port parameters and RSS settings the firmware took.
    struct DriverVersion {
        std::array<uint8_t, 4> version{};
        std::string name;
    };
    std::optional<DriverVersion> driver_version;
    struct PortParameters {
        uint16_t flags = 0;
        uint16_t bad_frame_vsi = 0;
    };
    std::optional<PortParameters> port_parameters;
    unsigned pf_config_clears = 0;
    std::map<uint16_t, std::vector<uint8_t>> rss_keys;                        // by VSI number
    std::map<std::pair<uint16_t, uint16_t>, std::vector<uint8_t>> rss_tables;  // by {VSI number, type}
    // What the internal-table dump answers: the data, the next table and index.
    std::vector<uint8_t> internal_table;
    uint16_t internal_next_table = 0;
    uint32_t internal_next_index = 0;
    // The LLDP agent stops: byte 16 of each stop command (bit 0 shutdown, bit 1 persistent).
    std::vector<uint8_t> lldp_stops;

private:
    std::optional<uint32_t> LanQueueRead(uint32_t offset);
    bool LanQueueWrite(uint32_t offset, uint32_t value);
    void DriverVersionCommand(adminq::Command& command, adminq::Reply& reply);
    void SetPortParameters(adminq::Command& command, adminq::Reply& reply);
    void ClearPfConfig(adminq::Command& command, adminq::Reply& reply);
    void RssKey(adminq::Command& command, adminq::Reply& reply);
    void RssTable(adminq::Command& command, adminq::Reply& reply);
    void AddLanQueues(adminq::Command& command, adminq::Reply& reply);
    void DisableLanQueues(adminq::Command& command, adminq::Reply& reply);
    void DumpInternalTable(adminq::Command& command, adminq::Reply& reply);
    void StopLldp(adminq::Command& command, adminq::Reply& reply);
    struct RxControl {
        uint32_t value = 0;
        uint64_t since_ns = 0;
        bool enabled = false;
    };
    std::map<uint32_t, RxControl> rx_controls_;
    // ---- end of LAN queues ----
    // ---- Flash modules (hundredgigabit_flash.cpp) ----
public:
    // Modules 7, 13 and 14 lie in two banks each, at the shadow RAM's pointer
    // word (0x44, 0x46, 0x42, which the firmware also takes as the module's
    // type id) and in its size word (the next one, in 4 KB units); the NVM
    // control word's bit 0x08, 0x10 or 0x20 selects the second bank. Reads
    // serve the active bank; erase and page updates reach the other one,
    // write-activate marks it pending (capability 0x49: bit 0 module 14,
    // bit 1 module 7, bit 2 module 13) and the EMP reset (0x0709) switches
    // the banks. Page writes program: they only clear bits.
    struct ModulePlace {
        uint32_t first = 0;  // byte offset of bank 0
        uint32_t size = 0;   // bytes of one bank
        uint16_t bank_bit = 0;
        unsigned pending_bit = 0;
    };
    std::optional<ModulePlace> FlashModule(uint16_t type);
    // The same in a given shadow RAM and flash size.
    static std::optional<ModulePlace> FlashModuleIn(const std::vector<uint16_t>& words, size_t flash_bytes,
                                                    uint16_t type);
    uint32_t ActiveBank(const ModulePlace& place);
    uint32_t UpdateBank(const ModulePlace& place) { return place.first + place.size - (ActiveBank(place) - place.first); }
    // The signed header of modules 14 (at 0) and 7 (at size - 660).
    struct SignedHeader {
        uint32_t module_size = 0;  // byte 24
        uint32_t revision = 0;     // byte 40, the security revision
        uint32_t lad_id = 0;       // byte 60
        uint8_t key_seed = 0;      // the 260-byte key block at 128 follows from it
        uint16_t device_id = 0;    // byte 644
    };
    static uint32_t HeaderOffset(uint16_t type, uint32_t module_size);
    static void WriteHeader(uint8_t* header, const SignedHeader& fields);
    uint32_t pending_updates = 0;
    unsigned emp_resets = 0;
    // Faults: page updates at a module byte offset refused (busy) this many times more.
    std::map<uint32_t, int> refused_pages;
    // Module 14's updates ask for a PERST instead of a power-on reset.
    bool perst_required = false;

private:
    void BuildFlashModules();
    void ServeFlashWindow(PciBar& bar);
    void ReadModule(adminq::Command& command, adminq::Reply& reply, const NvmAccess& access);
    void UpdateModule(adminq::Command& command, const NvmAccess& access);
    void EraseModule(adminq::Command& command, adminq::Reply& reply);
    void EmpReset(adminq::Command& command, adminq::Reply& reply);
    void ActivateModules(uint8_t flags);
    void ShowPendingUpdates();
    // ---- end of flash modules ----
    // ---- Device access (hundredgigabit_access.cpp) ----
public:
    // The plugged module's I2C memory: 256-byte pages by {I2C address,
    // page}; an access without the page flag reaches page 0. An address
    // without pages does not answer.
    std::map<std::pair<uint8_t, uint8_t>, std::array<uint8_t, 256>> module_pages = DefaultModulePages();
    // The identification LED and each of its changes with the device time.
    bool led_identify = false;
    std::vector<std::pair<uint64_t, bool>> led_changes;
    // The sideband targets' registers by {device type, address}; the
    // sideband gate is register 0x2300F0 (a `stuck` entry keeps it shut).
    std::map<std::pair<uint8_t, uint32_t>, uint32_t> sideband_registers;
    // NVM configuration elements by id: immediate fields and feature
    // configuration (6-byte records {id, 0, value}).
    std::map<uint16_t, uint16_t> immediate_fields = {{0x0011, 0x1A2B}, {0x0012, 0x3C4D}, {0x0013, 0x5E6F}};
    std::map<uint16_t, uint16_t> feature_config = {{0x0021, 0x7182}, {0x0022, 0x93A4}};
    // Alternate-RAM changes since the last write-done, and the write-dones.
    bool alt_ram_pending = false;
    unsigned alt_ram_write_dones = 0;
    static std::map<std::pair<uint8_t, uint8_t>, std::array<uint8_t, 256>> DefaultModulePages();

private:
    void I2cRead(adminq::Command& command, adminq::Reply& reply);
    void I2cWrite(adminq::Command& command, adminq::Reply& reply);
    void I2cTransfer(adminq::Command& command, bool write);  // both I2C commands' checks and copy
    void PortLed(adminq::Command& command, adminq::Reply& reply);
    void ModuleEeprom(adminq::Command& command, adminq::Reply& reply);
    void AltRamWrite(adminq::Command& command, adminq::Reply& reply);
    void AltRamWriteDone(adminq::Command& command, adminq::Reply& reply);
    void AltRamClearPort(adminq::Command& command, adminq::Reply& reply);
    void SidebandMessage(adminq::Command& command, adminq::Reply& reply);
    void NvmConfigElementsRead(adminq::Command& command, adminq::Reply& reply);
    void NvmConfigElementsWrite(adminq::Command& command, adminq::Reply& reply);
    std::array<uint8_t, 256>* ModulePage(uint8_t address, bool select, uint8_t page);
    // ---- end of device access ----
    // ---- RPX package and pipeline (hundredgigabit_package.cpp) ----
public:
    // A refusal the firmware gives instead of taking buffer `buffer`
    // (counted from 0 since the last buffer that ended a download or
    // update) of `opcode` (0x0C40 or 0x0C42): its return value, and the
    // error offset and information it writes into the buffer's first 8 bytes.
    struct PackageRefusal {
        uint16_t opcode = adminq::opcode::kDownloadPackage;
        unsigned buffer = 0;
        uint16_t retval = kRcInvalid;
        uint32_t error_offset = 0;
        uint32_t error_info = 0;
    };
    std::optional<PackageRefusal> package_refusal;
    // The global configuration lock (resource 4): who holds it and how, the
    // next requests answered busy (global status 1). Once a package runs a
    // write request answers global status 2 (loaded, nothing to do).
    bool global_lock_held = false;
    bool global_lock_write = false;
    unsigned global_lock_busy_answers = 0;
    bool package_loaded = false;
    // The change lock (resource 3) and its requests answered busy.
    bool change_lock_held = false;
    unsigned change_lock_busy_answers = 0;
    // The running package's buffers as the download brought them; an
    // upload answers from their sections.
    std::vector<std::vector<uint8_t>> package_buffers;
    // Every section the pipeline took, in order: the command that carried
    // it, its type and its data.
    struct PipelineSection {
        uint16_t opcode;
        uint32_t type;
        std::vector<uint8_t> data;
    };
    std::vector<PipelineSection> pipeline;
    // What was written to the two registers a download ends with (both are
    // sinks: they read 0).
    std::vector<std::pair<uint32_t, uint32_t>> package_register_writes;

private:
    bool PackageResource(adminq::Descriptor& desc, bool release);
    bool PackageRegisterWrite(uint32_t offset, uint32_t value);
    static bool PackageRegister(uint32_t offset);
    bool RefusePackageBuffer(uint16_t opcode, adminq::Command& command, adminq::Reply& reply);
    void DownloadPackage(adminq::Command& command, adminq::Reply& reply);
    void UploadSection(adminq::Command& command, adminq::Reply& reply);
    void UpdatePackage(adminq::Command& command, adminq::Reply& reply);
    std::vector<std::vector<uint8_t>> download_;  // buffers of the download in progress
    unsigned update_buffers_ = 0;                 // buffers of the update in progress
    std::map<uint32_t, size_t> upload_cursor_;    // by section type: the package's sections served
    // ---- end of RPX package and pipeline ----
    // ---- Profile tables of the pipeline blocks (hundredgigabit_pipeline.cpp) ----
public:
    // What the five pipeline blocks hold as the package's table sections
    // and the update sections left them (section types 12-16, 22-26, 32-36,
    // 42-46 and 82-86; block 3 is the RSS block): the packet-type map, the
    // VSI map, the profile TCAM by entry index and the field vectors by
    // profile ID. A package's sections fill each table from its start, in
    // order; an update section's entries start at its offset. A new
    // download starts every table empty.
    struct ProfileTcamEntry {
        std::array<uint8_t, 5> key{};
        std::array<uint8_t, 5> inv_key{};
        uint8_t prof_id = 0;
    };
    struct FieldVectorWord {
        uint8_t prot_id;
        uint8_t off;
        bool operator==(const FieldVectorWord&) const = default;
    };
    struct PipelineBlock {
        std::map<uint16_t, uint8_t> ptgs;    // packet type -> PTG
        std::map<uint16_t, uint16_t> vsigs;  // VSI -> VSIG
        std::map<uint16_t, ProfileTcamEntry> tcam;
        std::map<uint16_t, std::vector<FieldVectorWord>> field_vectors;
    };
    std::array<PipelineBlock, 5> pipeline_blocks;
    // The profile ID a packet of `ptype` for VSI `vsi` meets in `block`: the
    // lowest TCAM entry whose key matches {0, 0, its PTG, its VSIG}; none
    // when no entry matches.
    std::optional<uint8_t> PipelineProfile(unsigned block, uint16_t ptype, uint16_t vsi) const;
    // The TCAM entries of a block that can match some key (neither released
    // nor disabled): what a block still holds of its profiles.
    size_t LiveTcamEntries(unsigned block) const;
    // A fault: after this many more update buffers (0x0C42) are taken, the
    // next one is refused with return value 14 and the fault ends.
    std::optional<unsigned> update_refusal_after;

private:
    bool PipelineRefusesUpdate(adminq::Command& command);
    void PipelineTake(uint16_t opcode, uint32_t type, const std::vector<uint8_t>& data);
    std::map<uint32_t, size_t> pipeline_fill_;  // by package section type: the entries filled so far
    // ---- end of profile tables of the pipeline blocks ----
    // ---- SPI flash controller (hundredgigabit_spi.cpp) ----
public:
    // The MAC's SPI controller (0xB7020-0xB7300, the engine the 40-gigabit
    // model shares) in front of `flash()`: what a tool drives when the
    // firmware cannot serve the NVM (a blank flash, flash debug mode).
    flash::SpiController spi{SpiArray()};

private:
    flash::SpiController::Array SpiArray();
    // ---- end of SPI flash controller ----

    // ---- Frames on the LAN queues (hundredgigabit_frames.cpp) ----
public:
    // The wire: frames a transmit tail write sends go to the PF's receive
    // queue 0 while the MAC loopback (0x0620) is on, else onto a cable or
    // nowhere; its drop_next and corrupt_next are the wire's faults.
    ring::FramePort& frame_port();
    ring::FramePort* WirePort() override { return &frame_port(); }
    // A cable brings the partner at its far end, and takes it away again.
    void WireJoined(bool joined) override {
        link.partner = joined;
        LinkChanged();
    }
    // A transmit queue's head as the device keeps it (the head register
    // reads it unless `stuck` holds the register).
    uint32_t TransmitHead(uint32_t queue) const;
    // A completion queue's place in its ring; base, length, generation and
    // the 16 cached completions are its registers (the words of its context).
    struct CompletionQueue {
        uint32_t next = 0;    // the ring entry the next completion goes to
        unsigned posted = 0;  // completions written
    };
    std::map<uint32_t, CompletionQueue> completion_queues;
    // The ids whose base address is set (a queue the device would write).
    std::vector<uint32_t> ActiveCompletionQueues();
    // Faults: every id reads as taken by another function; the next
    // completions written with the generation bit they replace (stale);
    // status bits 19-24 every received frame reports while set, and status
    // bits its write-back leaves out (0x2: no end of packet).
    bool completion_ids_taken = false;
    unsigned stale_completions = 0;
    uint32_t receive_error_bits = 0;
    uint32_t receive_status_clear = 0;
    // A completion reaches the queue this long after the doorbell that sent
    // its frame: the doorbell write returns before the device fetched anything.
    uint64_t completion_delay_ns = 1000;

private:
    std::optional<uint32_t> FrameRead(uint32_t offset);
    bool FrameWrite(uint32_t offset, uint32_t value);
    void FrameTransmit(uint32_t queue, uint32_t tail);
    bool FrameReceive(const ring::Frame& frame);
    void FrameCount(const ring::Frame& frame, bool transmit, uint32_t vsi);
    void FramePostDue();
    struct PendingCompletion {
        uint64_t due_ns;
        uint32_t id;
        uint32_t word;  // queue, value and type; the generation is added when it lands
    };
    std::vector<PendingCompletion> pending_completions_;
    std::map<uint32_t, uint32_t> tx_heads_;
    std::map<uint32_t, uint32_t> rx_heads_;
    std::map<uint32_t, uint32_t> rx_tails_;
    ring::FramePort frame_port_;
    // ---- end of frames ----

    // ---- Recipes and advanced rules (hundredgigabit_recipes.cpp) ----
public:
    // Recipe elements (64 bytes) by recipe id: the firmware's own recipes
    // 0-11 (0x0292 reads them; recipe 1 is the template a driver copies) and
    // those 0x0290 writes into ids allocated as resource type 5, which
    // 0x0208 hands out below 64 (from 12, or `first_resource_id`). A recipe
    // id freed is forgotten with its element.
    using RecipeElement = std::array<uint8_t, 64>;
    std::map<uint16_t, RecipeElement> recipes = FirmwareRecipes();
    static std::map<uint16_t, RecipeElement> FirmwareRecipes();
    // Each switch profile's recipe bitmap: 0x0291 sets it, 0x0293 reads it.
    std::map<uint16_t, uint64_t> profile_recipes;

private:
    void AddRecipes(adminq::Command& command, adminq::Reply& reply);
    void GetRecipe(adminq::Command& command, adminq::Reply& reply);
    void AssociateRecipes(adminq::Command& command, adminq::Reply& reply);
    void GetRecipeAssociation(adminq::Command& command, adminq::Reply& reply);
    // A lookup record whose header is a packet (not 0 or 16 bytes): an
    // advanced rule added to a root recipe. False for other records.
    bool AdvancedRuleRecord(uint16_t opcode, const std::vector<uint8_t>& data, size_t* at,
                            std::map<uint16_t, SwitchRule>& rules, std::vector<uint8_t>& answer, uint16_t* failure);
    // The ids 0x0208 may hand out for a resource type: [*id, *end).
    static void ResourceIdRange(uint16_t type, bool named_first, uint32_t* id, uint32_t* end);
    // ---- end of recipes and advanced rules ----
    // ---- General status registers and the PF's VSI counters (hundredgigabit_general.cpp) ----
public:
    // The PF's general state: its four low bits as software last wrote them.
    uint32_t pf_state = 0;

private:
    std::optional<uint32_t> GeneralRead(uint32_t offset) const;
    bool GeneralWrite(uint32_t offset, uint32_t value);
    // Counts a frame of `kind` (0 unicast, 1 multicast, 2 broadcast) in the
    // PF's VSI counters.
    void CountVsiFrame(const ring::Frame& frame, bool transmit, unsigned kind, uint32_t vsi);
    // ---- end of general status registers ----
};

}  // namespace sim::hundredgigabit
