// A 40-gigabit Ethernet controller's state as its driver meets it: the
// firmware's admin queues on three register sets (the PF's, the Tools set
// and the VF's) over the shared descriptor-queue responder, the firmware's
// command table (fortygigabit_device.cpp; opcodes named in adminq/commands.h),
// the register map, and each area's state in the sections below, whose
// handlers sit in the files they name. Keys: fortygigabit_pci.cpp; the family,
// the built-in machine's two lines and the model's limits: docs/family-40g.md.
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

#include "devices/adminq/commands.h"
#include "devices/adminq/descriptor_queue.h"
#include "devices/adminq/nvm_resource.h"
#include "devices/flash/spi_controller.h"
#include "devices/flash/spi_flash.h"
#include "devices/phy/clause45_phy.h"
#include "devices/phy/qsm_phy.h"  // the Qsm set's reset line
#include "devices/register_values.h"
#include "devices/timesync/timesync_clock.h"  // time sync
#include "devices/ring/frame_port.h"  // LAN packet DMA
#include "devices/ring/queue_ring.h"  // transmit segmentation
#include "devices/fortygigabit/fortygigabit_hmc.h"
#include "devices/fortygigabit/fortygigabit_pe.h"  // protocol engine
#include "devices/fortygigabit/fortygigabit_profiles.h"
#include "devices/fortygigabit/fortygigabit_vf.h"

namespace sim {
class Machine;
class PciFunction;
struct NvmRequest;
}  // namespace sim

namespace sim::fortygigabit {

// The admin-queue pieces every area file of the model speaks in.
using adminq::Command;
using adminq::Descriptor;
using adminq::Field;
using adminq::Reply;
namespace opcode = adminq::opcode;
namespace nvm_access = adminq::nvm_access;

// Firmware reply codes.
using adminq::kRcBusy;
using adminq::kRcNotPermitted;
constexpr uint16_t kRcInvalid = adminq::kRcInvalidArgument;
using adminq::kRcNoMemory;
constexpr uint16_t kRcResourceHeld = adminq::kRcAccessDenied;
using adminq::kRcUnknownCommand;

// The flash's module layout, which the firmware's module commands
// (fortygigabit_flash_modules.cpp) and the base driver's module data
// (fortygigabit_base_driver.cpp) both read: the pointer words that locate
// modules, the staging areas an update writes, and the pointer bits.
inline constexpr uint32_t kSector = 4096;
inline constexpr uint8_t kOptionRomPointer = 0x05;  // the structured option ROM
inline constexpr uint8_t kEmpImagePointer = 0x0B;
inline constexpr uint8_t kSecondMacFirmwarePointer = 0x0C;
inline constexpr uint8_t kNvmBankPointer = 0x42;
inline constexpr uint8_t kOptionRomFlatPointer = 0x44;
inline constexpr uint8_t kMetadataPointer = 0x4D;
inline constexpr uint8_t kPhyImagePointer = 0x4F;
inline constexpr uint8_t kPhyImage15ffPointer = 0x52;  // device 0x15FF's PHY image
// The staging areas, by the pointer word in front of each.
inline constexpr uint8_t kFirmwareStagingArea = 0x40;
inline constexpr uint8_t kPhyStagingArea = 0x44;
inline constexpr uint8_t kPhy15ffStagingArea = 0x50;
inline constexpr uint8_t kModuleStagingArea = 0x46;
inline constexpr uint8_t kReadOnlyUpdateModule = 1;  // the module byte of the read-only update module
inline constexpr uint16_t kFlatBit = 0x1000;
inline constexpr uint16_t kBankSwitchBit = 0x20;

struct Config {
    uint16_t fw_major = 7;
    uint16_t fw_minor = 1;
    uint32_t fw_build = 0x00012345;
    uint16_t api_major = 1;
    uint16_t api_minor = 9;
    std::vector<uint16_t> shadow_ram = std::vector<uint16_t>(0x800, 0);
    std::array<uint8_t, 6> lan_mac = {0x00, 0x1B, 0x21, 0x40, 0x00, 0x01};
    std::array<uint8_t, 6> port_mac = {0x00, 0x1B, 0x21, 0x40, 0x00, 0x81};
    uint16_t mac_flags = 0x0050;  // 0x10 LAN address valid, 0x40 port address valid
    std::vector<std::array<uint8_t, 32>> device_capabilities;
    std::vector<std::array<uint8_t, 32>> function_capabilities;
    uint32_t nvm_timeout_ms = 3000;  // how long a granted NVM resource is held
    std::array<uint32_t, 2> phy_counters = {0, 0};  // what the PHY counter query (0x0626) reports
    bool nvm_loaded = true;                         // 0xB6108 bit 6; clear: a blank flash
    std::set<uint32_t> read_only_words;             // shadow-RAM words the firmware will not update
    uint32_t timer_start = 0;                       // 0x881BC at device time 0 (microseconds, wraps)
    uint64_t srctl_busy_ns = 1000;                  // how long GLNVM_SRCTL is busy moving a word
    // The flash behind the shadow RAM: its bytes (none: a flash that answers
    // nothing), the chip ID FLASHID (0xB6104) shows byte-swapped, and the BAR
    // configuration 0xBE484 (bit 3 exposed; bits 6-8 size code 0x10000 << code).
    std::vector<uint8_t> flash;
    uint16_t flash_id = 0xFFFF;
    uint32_t flash_bar_config = 0;
    uint64_t sector_erase_ns = 50'000'000;  // FL_BUSY after a sector erase
    uint64_t flash_erase_ns = 2'000'000'000;  // FL_BUSY after a whole-flash erase
    uint64_t spi_busy_ns = 20'000;            // the SPI controller's busy time per command
    // The function as the opening finds it: LAN port and PF number, whether
    // registers are reached directly (0x78E8C bit 0), the PF's queue
    // allocation (0x1C0400; none: bit 31 clear), the firmware's state
    // (0x83048 bits 16-23; 11 and 48 are recovery modes) and the ports the
    // device runs (the port-disable registers 0xB8120-0xB812C).
    uint8_t port = 0;
    uint8_t pf_number = 0;
    bool direct_access = false;
    bool queues = true;
    uint8_t firmware_state = 0;
    unsigned ports = 4;
    // Where the shadow RAM and flash persist in the machine's state
    // directory (NAME.nvm, NAME.flash); empty: not kept.
    std::string state_name;
    // The protocol engine as the firmware leaves it: running (0xB81A0 bit 0)
    // unless `pe=disabled`.
    bool pe_enabled = true;
};

using adminq::Fault;

// The three register sets.
enum class QueueSet { kPf, kTools, kVf };

class FortygigabitDevice {
public:
    static constexpr size_t kWindowLength = 0x400000;

    FortygigabitDevice(Machine& machine, Config config);
    ~FortygigabitDevice();
    FortygigabitDevice(const FortygigabitDevice&) = delete;
    FortygigabitDevice& operator=(const FortygigabitDevice&) = delete;

    // Registers the register window at `base`.
    void Attach(uintptr_t base);
    // Serves BAR `bar` of `function`: the registers below 4 MB, the flash
    // window where the BAR configuration places it.
    void AttachBar(PciFunction& function, unsigned bar);
    // Offset of the flash window in the BAR.
    uint32_t FlashWindowOffset();
    // The base driver of this function hands admin commands to the firmware
    // (NVM transactions 7 and 6 of its EEPROM requests).
    void ServeBaseDriver(PciFunction& function);

    uint32_t Read(uint32_t offset);
    void Write(uint32_t offset, uint32_t value);

    adminq::QueuePair& queue(QueueSet set) { return *queues_[static_cast<size_t>(set)]; }
    // An event from the firmware into the set's receive ring.
    bool PostEvent(QueueSet set, uint16_t opcode, uint16_t retval, uint16_t flags, const std::vector<uint8_t>& data,
                   std::optional<uint16_t> datalen = {});

    // An embedded-firmware reset: the reset status shows it for `running_ns`,
    // the firmware reports ready `ready_ns` after the reset ends.
    void StartEmpReset(uint64_t running_ns, uint64_t ready_ns);

    Config& config() { return config_; }
    std::vector<Fault> faults;
    unsigned base_driver_busy = 0;    // base-driver requests answered busy
    uint8_t base_driver_status = 0;   // the driver's state byte (one-byte reads of transaction 7)
    std::array<uint8_t, 16> base_driver_features = {};  // the driver's feature record (module 14, 16 bytes)
    // The NVM resource: the PF's queues and its base driver speak for the
    // PF, the VF queue for the VF; a grant lapses after `nvm_timeout_ms`.
    // NVM reads and shadow-RAM updates on the admin queues need it.
    adminq::NvmResource nvm{true};
    bool nvm_held() const;
    // The NVM update's completion event: withheld, or reported for another offset.
    bool withhold_nvm_event = false;
    uint32_t nvm_event_offset_skew = 0;
    uint64_t nvm_event_delay_ns = 0;  // the event comes this long after the command's answer
    // Updates that carried the last-command flag (the firmware then writes
    // the shadow RAM back to its flash).
    unsigned nvm_commits = 0;
    // Module commands (0x0701, 0x0702 and 0x0703 on a module pointer other
    // than 0) answer busy until this device time.
    uint64_t modules_busy_until_ns = 0;
    // The reset level a finished NVM-bank update reports (event byte 0),
    // and whether that update really switches the bank (clears bit 5 of
    // the control word).
    uint8_t bank_reset_level = 1;
    bool bank_switch_works = true;
    // The transition firmware runs: it answers the NVM progress query 0x0706.
    bool transition_firmware = false;
    // A finished EMP-image update resets the embedded firmware for these
    // times (reset running, then until ready); the admin queues are lost.
    uint64_t emp_reset_running_ns = 20'000'000;
    uint64_t emp_reset_ready_ns = 30'000'000;
    uint64_t emp_reset_delay_ns = 5'000'000;  // from the last piece's answer until the queues go
    unsigned emp_resets = 0;
    // NVM configuration elements (0x0704/0x0705) by element id.
    std::map<uint16_t, uint16_t> config_elements;
    // Module updates as the firmware took them, and FPA erases.
    struct ModuleUpdate {
        uint8_t pointer;
        uint32_t offset, length;
        bool last;
    };
    std::vector<ModuleUpdate> module_updates;
    unsigned module_erases = 0;
    // Registers that read a fixed value whatever was written (a broken bit,
    // a head the firmware reports wrongly).
    std::map<uint32_t, uint32_t> stuck;

    // Register writes as they came, in order: the first write_log_limit of
    // them. A flash written or read over its bit-banged lines makes millions,
    // which no test looks through and which cost more than the model itself.
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    size_t write_log_limit = 1u << 20;
    // Reads of the posting-flush register 0xB612C (the first write_log_limit
    // of them): how many writes the log held at each, so a test sees which
    // write a flush followed.
    std::vector<size_t> posting_flushes;
    // The driver's own NVM requests: command (11 read, 12 write), transaction
    // bits, byte offset and length.
    struct NvmTransaction {
        uint32_t command, transaction, offset, length;
        uint32_t module = 0;        // the module pointer byte (0: the shadow RAM)
        uint32_t preservation = 0;  // bits 12-13 of a write
    };
    std::vector<NvmTransaction> base_driver_requests;
    // Admin commands the base driver handed over.
    std::vector<adminq::Command> base_driver_commands;
    // Byte offsets the firmware was asked to read from the flash (0x0701 past
    // the shadow RAM).
    std::vector<uint32_t> flash_reads;
    // The serial NOR flash on the bit-bang lines of 0xB6108 (none without flash bytes).
    sim::flash::SpiFlash* chip() { return chip_.get(); }
    bool grant_bit_bang = true;   // the device grants the bit-bang request (bit 4 -> bit 5)
    bool emp_never_ready = false;  // the EMP writer (0xB6120) never reports ready
    // The SPI controller of the second MAC generation (0xB7020-0xB7300),
    // in front of the same chip; its faults are its own.
    sim::flash::SpiController spi;

    // The port's link as the firmware reports it (0x0607).
    struct Link {
        uint8_t phy_type = 0;
        uint8_t speed = 0;
        uint8_t info = 0;  // bit 0 up, bit 6 media available
        uint8_t an_info = 0;
        uint8_t ext_info = 0;
        uint8_t loopback = 0;
        uint16_t max_frame = 9728;
        uint8_t config = 0;  // bits 0-1 FEC, bit 2 CRC, bits 3-6 pacing
        uint32_t phy_types_low = 0;
        uint8_t phy_types_high = 0;
    };
    Link link;
    bool link_events = false;  // link changes post 0x0607 events
    // A changed link: with events on the firmware posts a 0x0607 event.
    void SetLink(const Link& changed);
    // The PHY abilities record (536 bytes) as the PHY runs now and as it
    // came up; 0x0601 writes its first 15 bytes into the current one.
    std::vector<uint8_t> phy_abilities = std::vector<uint8_t>(536, 0);
    std::vector<uint8_t> phy_abilities_initial = std::vector<uint8_t>(536, 0);
    // The firmware answers the abilities query (0x0600) with EPERM: its PHY
    // cannot be asked.
    bool phy_abilities_refused = false;
    std::vector<std::array<uint8_t, 16>> phy_configs;  // 0x0601 requests as they came
    std::vector<uint8_t> phy_debug_flags;              // 0x0622 requests as they came
    // The internal serial registers (pattern generator, lane controls)
    // behind the address/data window: 0xA4038 holds the address written,
    // 0xA403C reads and writes the register it names. Unwritten ones read 0.
    std::map<uint32_t, uint32_t> serial_registers;

    // ---- NVM updates (fortygigabit_update.cpp)
    // The rearrangement between the structured and the flat layout (0x0703
    // with flag 0x20 to flat, 0x40 to structured; only the transition
    // firmware runs it): the progress query 0x0706 reports its advance, a
    // final 0x0703 event reports it done, and the control word's flat bit
    // changes with it. `rearrange_never_done` leaves it stuck half way.
    uint64_t rearrange_step_ns = 300'000'000;  // one progress step of 25 %
    bool rearrange_never_done = false;
    uint8_t rearrange_progress = 0;
    unsigned rearrangements = 0;
    // A rearrangement under way: the base driver reports itself busy (state 3).
    bool rearranging = false;
    static constexpr uint8_t kUpdateDriverBusy = 3;
    // The firmware image an EMP-image update brings up is a transition firmware.
    bool emp_update_loads_transition_firmware = false;
    // The OEM post-update command 0x0720 answers this return code (3: done, nothing to run).
    uint16_t oem_post_update_retval = 0;
    unsigned oem_post_updates = 0;
    // Module update pieces (0x0703 on a module) the firmware takes before it
    // refuses every further one; none: no limit.
    std::optional<unsigned> module_pieces_accepted;
    // ---- end of the NVM updates

    // ---- Alternate RAM and the core reset (fortygigabit_altram.cpp)
    // The firmware's alternate RAM: 32-bit words it applies to the device at
    // the next core reset. `alt_ram_pending` is set by every change and
    // cleared by a core reset; the write-done command (0x0904) asks for a
    // reset while it is set. 0x0906 opens an alternate-RAM configuration and
    // 0x0904 closes it: bit 0 of the Flex10 capability's physical id
    // (device list, id 0xF1) shows it open.
    static constexpr size_t kAltRamWords = 2048;
    std::vector<uint32_t> alt_ram = std::vector<uint32_t>(kAltRamWords, 0);
    bool alt_ram_pending = false;
    unsigned alt_ram_write_dones = 0;
    // A core reset (0xB8190 bit 0): the reset status for `core_reset_running_ns`,
    // then the ready bits after `core_reset_ready_ns`; with
    // `core_reset_never_ends` the ready bits never come back. The admin
    // queues go once the write that started it is answered.
    uint64_t core_reset_running_ns = 50'000'000;
    uint64_t core_reset_ready_ns = 100'000'000;
    bool core_reset_never_ends = false;
    unsigned core_resets = 0;
    // ---- External-PHY access paths (fortygigabit_ext_phy.cpp): the
    // bit-banged two-wire buses of the four ports' I2C parameter registers,
    // the ports' I2C command registers and the sideband fabric.
    std::array<i2c::Bus, 4> ext_i2c;
    // The word devices the command register 0x881E0 + 4 x port reaches,
    // keyed by port << 3 | address field (bits 24-26): register r holds
    // bytes r (low) and r + 1 (high).
    std::map<uint32_t, std::vector<uint8_t>> i2c_command_devices;
    uint64_t i2c_command_ns = 150'000;
    bool i2c_command_stuck = false;          // the ready bit never comes
    std::vector<uint32_t> i2c_commands;      // command register writes
    std::map<uint32_t, uint32_t> sideband;   // destination << 28 | port << 16 | offset
    uint64_t sideband_busy_ns = 20'000;
    bool sideband_stuck = false;             // busy never clears
    bool sideband_error = false;             // bits 18-19 of the next completions
    bool ReadExtPhyPaths(uint32_t offset, uint32_t* value);
    bool WriteExtPhyPaths(uint32_t offset, uint32_t value);
    std::array<uint64_t, 4> i2c_command_done_at{};
    uint64_t sideband_done_at = 0;
    uint32_t sideband_command = 0;
    // ---- end of the external-PHY access paths.
    // ---- The port's PHY side: MDIO engine, PHY registers through the
    // firmware, GPIO LEDs and the MAC's link and PHY status registers
    // (fortygigabit_link.cpp).
    //
    // A device on MDIO interface 0-3 at a PHY address; the model owns the
    // clause-45 PHYs it adds itself.
    void AttachMdio(unsigned interface, uint32_t address, phy::MdioDevice* device);
    phy::Clause45Phy& AddPhy(unsigned interface, const phy::Clause45PhyConfig& config);
    // The PHY address of `port` in 0x881C0 + 4 x interface (bits 5n+5 to 5n+9).
    void SetPortPhyAddress(unsigned interface, unsigned port, uint32_t address);
    // A command of this kind (bits 26-28 of the command word: 0 clause-45
    // address, 1 write, 3 read; 5 clause-22 write, 6 read) stays busy.
    std::optional<uint32_t> mdio_hang;
    uint64_t mdio_busy_ns = 25'000;  // how long an MDIO command keeps the busy bit
    struct MdioOperation {
        unsigned interface;
        uint32_t command;  // the command word as written
    };
    std::vector<MdioOperation> mdio_operations;
    // The kind-1 external PHY the firmware reaches with PHY select 3.
    phy::MdioDevice* firmware_phy = nullptr;
    // 0x0628/0x0629 requests as they came.
    struct PhyRegisterRequest {
        uint16_t opcode;
        uint8_t select, device, selection;
        uint32_t reg, value;
    };
    std::vector<PhyRegisterRequest> phy_register_requests;
    // GPIO pin LED modes (bits 12-16 of 0x88100 + 4n) as the driver changed them.
    struct LedChange {
        unsigned pin;
        uint32_t before, after;  // the mode bits
    };
    std::vector<LedChange> led_changes;
    std::array<bool, 2> phy_power = {false, false};  // 0x1E4320 bits 31 and 30
    unsigned link_restarts = 0;                      // 0x0605 requests
    std::vector<uint16_t> phy_interrupt_masks;       // 0x0613 requests
    // ---- end of the PHY side.
    // ---- GPIO pin levels and the Qsm PHY set's reset line
    // (fortygigabit_qsm.cpp). 0x88184 drives a pin: bits 0-4 the pin, bit 6
    // drive, bit 5 the level; it takes only on a pin whose control register
    // (0x88100 + 4 x pin) is set up as an output, (value & 0x390) = 0x10.
    // 0x8817C shows the pins' levels. A Qsm set whose reset line hangs on a
    // pin sees each release after a low level as a reset.
    void AttachQsmResetLine(unsigned pin, phy::QsmPhy* phy);
    std::map<unsigned, phy::QsmPhy*> qsm_reset_lines;
    std::vector<uint32_t> gpio_drives;  // 0x88184 as written
    bool WriteQsmGpio(uint32_t offset, uint32_t value);
    // ---- end of the GPIO pin levels.
    // ---- Statistics and receive filters (fortygigabit_stats.cpp).
    // The port and VSI counters from 0x300000 count frames and are read-only
    // to the host; a test moves one by `frames`, wrapping at its width (48
    // bits for a pair of registers, low word first, or 32).
    void MoveCounter(uint32_t offset, uint64_t frames, unsigned bits);
    // The main VSI's MAC/VLAN filters (add 0x0250, remove 0x0251): address,
    // VLAN and flags as the last add left them; the firmware takes at most
    // kMaxMacVlanFilters.
    struct MacVlanFilter {
        std::array<uint8_t, 6> mac;
        uint16_t vlan;
        uint16_t flags;
        uint16_t queue = 0;  // the add command's queue number
    };
    std::vector<MacVlanFilter> macvlan_filters;
    static constexpr size_t kMaxMacVlanFilters = 256;
    // The main VSI's promiscuous modes (0x0254): bits 0x1 unicast, 0x2
    // multicast, 0x4 broadcast. Once the host has set them, a received
    // unicast (multicast) frame reaches the VSI only when its destination is
    // the port's address or a MAC/VLAN filter's, or in unicast (multicast)
    // promiscuous mode; a broadcast frame only in broadcast mode. Fault
    // `address_filter_ignored`: every frame reaches it.
    uint16_t promiscuous = 0;
    bool promiscuous_given = false;
    bool address_filter_ignored = false;
    // The main VSI's cloud filters (add 0x025C, remove 0x025D): the
    // 64-byte elements the last adds left; removing one the table does not
    // hold fails the command. `cloud_removes` counts the remove commands.
    std::vector<std::array<uint8_t, 64>> cloud_filters;
    unsigned cloud_removes = 0;
    void AddCloudFilters(adminq::Command& command, adminq::Reply& reply);
    void RemoveCloudFilters(adminq::Command& command, adminq::Reply& reply);
    // Tunnelled frames and the cloud filters (fortygigabit_tunnel.cpp). The
    // receive path parses a VXLAN frame (IPv4 UDP to a port of the UDP
    // tunnel table with protocol 0; VNI in bytes 4-6 of the 8-byte header
    // with its I flag 0x08) or an NVGRE frame (IPv4 GRE, protocol type
    // 0x6558 with a key: VSID in its upper 24 bits), behind an optional
    // 802.1Q tag. An element's 16-bit flags (bytes 30-31) say what it
    // matches: bits 0-6 the kind (0x0A the inner destination MAC, bytes
    // 6-11; 0x0B that and the tenant id, bytes 32-35: the VNI, or the VSID
    // of an NVGRE frame), bit 7 that the frame goes to the element's queue
    // (bytes 40-41), bits 9-12 the tunnel (0 either, 1 VXLAN, 2 NVGRE, whose
    // tenant id the host sends already shifted into the key's upper 24
    // bits). The first element that matches with bit 7 steers the frame;
    // other kinds and tunnel types match nothing.
    std::optional<uint32_t> CloudQueue(const ring::Frame& frame) const;
    // Where the inner Ethernet header of a VXLAN or NVGRE frame starts (0: no
    // tunnel the device parses).
    size_t InnerFrameAt(const ring::Frame& frame) const;
    // Fault: the cloud filters steer nothing; tunnelled frames go where a
    // plain frame would.
    bool cloud_steering_ignored = false;
    // ---- end of statistics and receive filters.
    // ---- Loopback and the switch beside the main VSI
    // (fortygigabit_loopback.cpp). The main VSI's 128-byte information
    // block as the firmware keeps it: get (0x0212) reports it, update
    // (0x0211) takes the sections its valid-section word names (0x01 the
    // switch flags in bytes 2-3, 0x02 the security flags in byte 6, 0x04
    // the port VLAN in bytes 8-13, 0x40 the queue map in bytes 62-63).
    std::vector<uint8_t> vsi_info = std::vector<uint8_t>(128, 0);
    unsigned vsi_updates = 0;
    // The one VEB the port's switch may hold (add 0x0230, get 0x0232,
    // delete 0x0243): its SEID, uplink and downlink, the flags word and the
    // traffic-class byte of the add. A PF reset removes it and the VFs'
    // VSIs, and clears the main VSI's switch flags and promiscuous modes.
    struct Veb {
        uint16_t seid, uplink, downlink, flags;
        uint8_t traffic_classes;
    };
    std::optional<Veb> veb;
    unsigned vebs_added = 0;
    // Loopback commands (0x0618) as they came: the mode (0 none, 1 MAC,
    // 0x08 and 0x10 the external loopback on and off) and its type byte.
    struct LoopbackRequest {
        uint8_t mode, type;
    };
    std::vector<LoopbackRequest> loopback_requests;
    // ---- end of loopback and the switch.

    // ---- Resets, wake-up and UDP tunnels (fortygigabit_resets.cpp)
    // 0xB8190 bit 1 starts a global reset and bit 2 an embedded-firmware
    // reset; each shows in the reset status (0xB8188) and the ready bits
    // (0xB6008) for its times, or never ends on request, and drops every
    // admin queue once the write that asked for it is answered. A PF
    // software reset (0x92400 bit 0) ends at once and drops the PF's queue.
    static constexpr uint32_t kGlobalResetTrigger = 0x2;
    static constexpr uint32_t kEmpResetTrigger = 0x4;
    uint64_t global_reset_running_ns = 200'000'000;
    uint64_t global_reset_ready_ns = 100'000'000;
    bool global_reset_never_ends = false;
    bool emp_reset_never_ends = false;
    unsigned global_resets = 0;
    unsigned emp_reset_requests = 0;
    unsigned pf_resets = 0;
    // The wake-up status registers (0x6B600 + 4 x PF) clear the bits a
    // write sets.
    static constexpr uint32_t kWakeUpStatus = 0x6B600;
    // Wake-up events of PF `pf` the device saw: bits the status shows.
    void RaiseWakeUp(unsigned pf, uint32_t bits) { values_[kWakeUpStatus + 4 * pf] |= bits; }
    // The firmware's UDP tunnel table (0x0B00 adds, 0x0B01 deletes): a port
    // per entry with its protocol type (0 to 2); a port already there, an
    // unknown type or a full table is refused, as is deleting a free entry.
    static constexpr size_t kUdpTunnels = 16;
    struct UdpTunnel {
        bool used = false;
        uint16_t port = 0;
        uint8_t protocol = 0;
    };
    std::array<UdpTunnel, kUdpTunnels> udp_tunnels{};
    // The RSS key (52 bytes) and PF lookup table the firmware was given
    // (0x0B02, 0x0B03), by VSI number.
    std::map<uint16_t, std::vector<uint8_t>> rss_keys;
    std::map<uint16_t, std::vector<uint8_t>> rss_luts;

    // ---- Time sync (fortygigabit_timesync.cpp)
    // The system time (0x1E4100 low, 0x1E4120 high; reading the low word
    // holds the high word) advances by the 38-bit increment (0x1E4040 low,
    // 0x1E4060 bits 0-5, in 2^-32 ns) every 3.2 ns tick; 0x1E4280 moves it
    // (bits 0-30 the amount, bit 31 backwards). A frame stamped while its
    // unit is on (bit 31 of 0x1E4200 for transmit, 0x85020 for receive)
    // latches the time: transmit in 0x1E41C0/0x1E41E0 (0x1E4220 bit 4), receive
    // stamp n in 0x850C0 + 32n / 0x85040 + 32n (0x85140 bit n). Reading a
    // stamp's low and then its high word releases it. Answers whether a
    // stamp was taken (the unit is on and the latch was free).
    bool StampTransmit();
    bool StampReceive(unsigned n);
    uint64_t SystemTime();
    // ---- Port start and EtherType filters (fortygigabit_queries.cpp)
    // The prepare-start command (0x0110) as the firmware took it, and the
    // EtherType filters the add command (0x025A) installed on the main VSI.
    unsigned prepare_starts = 0;
    struct EtherTypeFilter {
        std::array<uint8_t, 6> mac;
        uint16_t ethertype, flags, seid, queue;
    };
    std::vector<EtherTypeFilter> ethertype_filters;
    // ---- Host memory cache and LAN queue enables (fortygigabit_hmc.cpp)
    using HmcLimits = fortygigabit::HmcLimits;  // fortygigabit_hmc.h
    using HmcSegment = fortygigabit::HmcSegment;
    HmcLimits hmc_limits;
    std::map<uint32_t, HmcSegment> hmc_segments;
    std::vector<uint32_t> page_invalidations;  // 0xC0300 writes
    // A LAN queue's context as the device finds it in host memory through
    // the PF's object base and count and the segment and page tables;
    // nullopt when the queue lies outside the object or its memory is not
    // backed.
    std::optional<std::vector<uint8_t>> QueueContext(unsigned pf, bool transmit, uint32_t queue);
    // The ring a queue of this PF works from, decoded from its context once
    // and kept until the product writes that context again (the bytes the
    // cache's tables lead to differ) or enables or disables the queue. The
    // context is fetched a page's piece at a time. nullptr: no readable
    // context.
    const ring::ContextRing* LatchedRing(bool transmit, uint32_t queue);
    // Queue enable registers (0x100000 + 4q transmit, 0x120000 + 4q
    // receive): the status (bit 2) follows the request (bit 0) unless the
    // register is listed here, where it keeps its state for ever.
    std::set<uint32_t> frozen_queue_enables;
    // ---- end of the host memory cache
    // ---- LAN packet DMA (fortygigabit_dma.cpp). A transmit tail write
    // (0x108000 + 4q) makes the device find the queue's context through
    // QueueContext and walk its ring up to the tail; the frames go out
    // through the port, looped back to receive queue `dma_receive_queue`
    // while the MAC loopback is on (0x1E2000 bit 15 or 0x1E3050 bit 0 of the
    // port, or the firmware's MAC loopback). A receive tail write (0x128000 +
    // 4q) posts buffers up to it; a queue enable request starts its head at
    // the context's head.
    ring::FramePort& dma_port();
    uint32_t dma_receive_queue = 0;
    // A frame from the link partner (an LLDP frame, say) reaching the
    // receive path; false when the ring had no buffer for it.
    bool InjectFrame(const ring::Frame& frame);
    // ---- end of the LAN packet DMA
    // ---- The port on a cable (fortygigabit_wire.cpp). A `wire` line (or a
    // plug) joins `WirePort()`; the link then comes up at the fastest speed
    // both ends offer (this end: the speeds of its PHY types that its last
    // PHY set-up asked for), `link_training_ns` after a set-up with the
    // atomic-restart flag or a link restart (0x0605), which take it down at
    // once and make the far end train as well. While joined, nothing leaves
    // without link, and an arriving frame is dropped without link, with a CRC that does not match (the port's CRC-error counter
    // 0x300080 + 8 x port counts it), as a runt (under 60 bytes) or when it
    // and its CRC are longer than the MAC's maximum frame size
    // (`wire_counts`).
    ring::FramePort* WirePort();
    void WireJoined(bool joined);
    uint64_t link_training_ns = 300'000'000;
    struct WireCounts {
        uint64_t no_link = 0;    // frames sent or arriving while the link was down
        uint64_t undersize = 0;  // runts dropped
        uint64_t oversize = 0;   // frames longer than the maximum frame size dropped
    } wire_counts;
    // The link-speed byte bits of the PHY types in a PHY-type mask.
    static uint8_t TypeSpeeds(uint32_t types);
    // ---- end of the port on a cable
    // ---- Transmit segmentation (fortygigabit_offload.cpp). A packet whose
    // context descriptor asks for segmentation (second quadword type 1 with
    // bit 4; MSS from bit 50) is cut after the headers its first data
    // descriptor measures (MAC length / 2 in bits 16-22, IP length / 4 from
    // quadword bit 23, L4 length / 4 from bit 30) into MSS-sized segments,
    // each with the headers: a TCP-in-IPv4 segment gets its IPv4 total
    // length, identification (one more per segment) and header checksum and
    // its TCP sequence number and checksum rewritten; the TCP flags stay as
    // sent. A packet asking for segmentation with no MSS or with headers
    // longer than itself is dropped and counted. Other packets go out as
    // fetched.
    uint64_t malformed_segmentations = 0;
    // A packet whose first data descriptor asks for checksums (bits 9-10 of
    // its second quadword 3: the IPv4 header checksum; bits 12-13 the layer-4
    // kind, 1 TCP, 2 SCTP's CRC, 3 UDP) goes out with them computed at the
    // places its header lengths give, past the outer IP header and the tunnel
    // a tunnel context describes (and that outer header's checksum when the
    // context asks). Fault `tx_checksum_ignored`: the frames go out as fetched.
    bool tx_checksum_ignored = false;
    // ---- end of transmit segmentation
    // ---- The main VSI's frame path (fortygigabit_rxpath.cpp). A frame
    // leaving the PF's queues takes the port VLAN tag while the VSI
    // information block asks for it (byte 12 bit 2, the id in bytes 8-9). A
    // frame arriving goes to the queue of the MAC/VLAN filter that holds its
    // destination (flags bit 3, "to queue"), else by RSS, else to
    // `dma_receive_queue`;
    // while a port VLAN is set a tagged frame passes only when a filter holds
    // its destination with exactly its VLAN id. A magic packet to the port's
    // address raises wake-up status 0x6 while the magic filter (0x6B400 bit
    // 1) is on. The write-back carries the model's packet type (IPv4: 0x16
    // a fragment of another protocol, 0x17 a whole one, 0x18 UDP, 0x1A TCP,
    // 0x1B SCTP; IPv6: 89 other, 90 UDP, 92 TCP, 93 SCTP; 0 else) in qword 1
    // bits 30-37 and the
    // IP (bit 22) and layer-4 (bit 23: TCP's and UDP's checksums over the
    // IPv4 pseudo-header, SCTP's CRC) checksum errors; in a VXLAN or NVGRE
    // frame these are the inner headers' and bit 24 is the outer IP header's.
    // Fault `rx_checksum_unchecked`: no checksum error is ever reported.
    bool rx_checksum_unchecked = false;
    // The other receive errors of the write-back, each on its own: bit 19 a
    // frame the MAC received damaged (its frame check sequence wrong), bit 20
    // a frame the receive parser could not take apart, bit 21 a header longer
    // than the header buffer. A fault-free wire never damages a frame here,
    // so each arises only from its fault: the next frames delivered with that
    // error (one fewer per frame delivered).
    uint32_t rx_damaged_frame_next = 0;
    uint32_t rx_parser_error_next = 0;
    uint32_t rx_header_overflow_next = 0;
    // Once an update (0x0211) has given the VLAN section, its mode bits 3-4
    // (byte 12) decide what happens to a received frame's 802.1Q tag: 0 (both),
    // 0x08 (the priority) and 0x10 (the tag) take it out of the frame into
    // the write-back (qword 0 bits 16-31, status bit 2); 0x18 leaves it in.
    // Fault `vlan_strip_ignored`: tags stay in the frame and none is reported.
    bool vlan_section_given = false;
    bool vlan_strip_ignored = false;
    // While the VSI's security flags (byte 6) have the VLAN check (0x02), a
    // tagged frame passes only when a MAC/VLAN filter holds its destination
    // with exactly its VLAN id, as with a port VLAN (a priority tag, id 0,
    // passes the check as an untagged frame would). Fault
    // `vlan_filter_ignored`: the check lets every tagged frame through.
    bool vlan_filter_ignored = false;
    bool StripsVlan() const;
    ring::Frame TagOutgoing(const ring::Frame& frame);
    std::optional<uint32_t> SteerIncoming(const ring::Frame& frame);
    void WriteBackDetails(uint64_t descriptor_address, const ring::Frame& frame, std::optional<uint16_t> stripped_tag);
    ring::Frame DeliveredForm(const ring::Frame& frame);
    // The switch turns the main VSI's frames back while a VEB sits above it
    // and the VSI's switch flags (bytes 2-3) allow loopback (0x4000).
    bool SwitchLoopback() const;
    // A loopback plug in the port (plug=loopback): the port's link is up at
    // 10 Gb/s and every frame sent to the wire comes back.
    void FitLoopbackPlug();
    std::unique_ptr<ring::LoopbackPlug> loopback_plug;
    // Faults: the next frames delivered with another VLAN id (the id + 1),
    // MAC/VLAN filters the firmware forgets as it takes them, and a device
    // that never reports a wake-up.
    uint32_t vlan_mistag_next = 0;
    uint64_t vlan_dropped = 0;  // tagged frames the VLAN filter refused
    uint64_t address_dropped = 0;  // frames no address filter or promiscuous mode let in
    uint32_t macvlan_drop_next = 0;
    bool wake_up_ignored = false;
    // FCoE (fortygigabit_fcoe.cpp), while the main VSI's FCoE control
    // (0x205800 + 4 x its SEID, bit 11) is on: an FCoE frame (EtherType
    // 0x8906, behind an optional 802.1Q tag) the PF sends without its
    // trailer leaves with the FC CRC (CRC-32 over the FC header and payload,
    // most significant byte first), the end of frame EOFt (0x42) and three
    // reserved bytes; an FCoE frame arriving goes to the receive queue the
    // low three bits of its OX_ID name. Fault `fcoe_crc_ignored`: the frames
    // go out as the host gave them.
    bool FcoeOn() const;
    ring::Frame FcoeTransmitForm(const ring::Frame& frame) const;
    std::optional<uint32_t> FcoeQueue(const ring::Frame& frame) const;
    bool fcoe_crc_ignored = false;
    // ---- end of the main VSI's frame path
    // ---- RSS on the main VSI (fortygigabit_rss.cpp). A frame whose packet
    // classifier type has its bit in the hash enables (0x245900 bits 0-31,
    // 0x245980 bits 32-63; 31 TCP over IPv4, 33 UDP, 34 SCTP, 35 other
    // IPv4, 36 an IPv4 fragment, 41, 43, 44, 45 and 46 the same over IPv6)
    // is hashed by Toeplitz under the key in 0x244800 + 128 i (four bytes a
    // register, low byte first) over its source and destination addresses
    // and, for TCP, UDP and SCTP, its two ports, behind an optional 802.1Q
    // tag. A frame no filter sends to a queue goes to the queue in the
    // lookup-table entry the hash's low bits pick: 0x240000 + 128 (e / 4),
    // byte e % 4, bits 5:0, over 512 entries while 0x1C0AC0 bit 16 is set,
    // else 128. The write-back carries the hash in its second word and
    // filter status 3 (bits 12-13 of the third). Fault `rss_lookup_ignored`
    // hashes and reports as usual but leaves the frame on the default queue.
    bool RssHashOf(const ring::Frame& frame, uint32_t* hash) const;
    std::optional<uint32_t> RssQueue(const ring::Frame& frame) const;
    bool rss_lookup_ignored = false;
    // ---- end of RSS
    // ---- Register-test registers and stuck bits (fortygigabit_regtest.cpp).
    // The interrupt and transmit-queue control registers a register test
    // walks take only their writable bits; the rest keep what they held
    // (0 from reset). `stuck_bits` makes chosen bits of a plain register
    // read 1 (`ones`) or 0 (`zeros`) whatever was written.
    struct StuckBits {
        uint32_t ones = 0;
        uint32_t zeros = 0;
    };
    std::map<uint32_t, StuckBits> stuck_bits;
    // ---- end of the register-test registers.
    // ---- Port commands of a started port (fortygigabit_port.cpp): the
    // port parameters (0x0203: the main VSI takes bad frames; flags bit 0
    // save bad frames, bit 1 pad short frames, bit 2 double VLAN) and the MAC
    // configuration (0x0603: largest frame, control byte), as the firmware
    // last took them; the link status reports the MAC configuration's frame
    // size, CRC and pacing.
    struct PortParameters {
        uint16_t seid, flags;
    };
    std::optional<PortParameters> port_parameters;
    struct MacConfig {
        uint16_t max_frame;
        uint8_t control;
    };
    std::optional<MacConfig> mac_config;
    // ---- end of the port commands

    // ---- Parser profiles (fortygigabit_profiles.cpp)
    // The firmware's parser takes profile sections with 0x0270: data
    // sections (types 0x0800 and 0x1800) land in parser memory at the target
    // offset their header names, a profile-information record (type 0x10,
    // operation 1) adds a profile to the list that 0x0271 reports. A refused
    // section answers the byte offset of the fault and an error code.
    using ProfileSection = fortygigabit::ProfileSection;  // fortygigabit_profiles.h
    using Profile = fortygigabit::Profile;
    std::vector<ProfileSection> profile_sections;  // as the parser took them, in order
    std::vector<Profile> profiles;  // the applied profile list
    // Parser memory at these target offsets refuses its writes: the section
    // is answered with error offset = its target offset.
    std::set<uint32_t> refused_parser_offsets;
    // ---- end of parser profiles

    // ---- Virtual functions (fortygigabit_vf.cpp)
    // The PF's admin-queue register sets for its VFs, VF n's at 4n past each
    // base: send ring base 0x80800 (low) and 0x81000 (high), length 0x81800,
    // head 0x82000, tail 0x82800; receive ring base 0x80C00 and 0x81400,
    // length 0x81C00, head 0x82400, tail 0x82C00. The same firmware serves
    // them as the PF's sets, speaking for the VF.
    static constexpr uint32_t kVfQueueSets = 128;
    adminq::QueuePair& vf_queue(uint32_t vf_number);
    // VSIs the add command (0x0210) placed for VFs, by SEID (fortygigabit_vf.h).
    // Deleting (0x0243) takes a VSI away; the VEB does not go while VSIs hang
    // under it.
    using VfFilter = fortygigabit::VfFilter;
    using VfVsi = fortygigabit::VfVsi;
    std::map<uint16_t, VfVsi> vf_vsis;
    static constexpr size_t kMaxVfVsis = 64;
    static constexpr size_t kMaxVfVsiFilters = 16;
    // The VEB switches a frame between the VSIs under it before it reaches
    // the port (fortygigabit_veb.cpp). The sender is the VF VSI whose
    // filters name the queue the frame was sent on, else the main VSI. A
    // unicast frame whose destination and VLAN (none: 0) a filter of another
    // VSI under the VEB holds goes to that VSI alone: a VF VSI's filter
    // queue (flags bit 2 takes any VLAN), or, from a VF, the main VSI's
    // receive path for the port's address or a MAC/VLAN filter's; any other
    // unicast frame goes up to the port. A group-addressed frame goes to
    // every other VF VSI holding its address and up to the port.
    // `veb_switched` counts the copies switched; fault
    // `veb_switching_ignored` sends every frame to the port.
    using VebForwarding = fortygigabit::VebForwarding;
    VebForwarding VebForward(uint32_t queue, const ring::Frame& frame);
    uint64_t veb_switched = 0;
    bool veb_switching_ignored = false;
    // ---- end of the virtual functions
    // ---- PF/VF mail (fortygigabit_mailbox.cpp)
    // A VF's message to its PF (0x0801 on the VF's admin-queue set in the
    // PF, d8 and d12 the message's opcode and value, the buffer its bytes)
    // arrives as an event on the PF's receive ring: opcode 0x0801, return
    // value the VF number, the two cookie dwords and the bytes as sent. The
    // PF's message to VF n (0x0802 on the PF's or the Tools set, d16 n)
    // arrives on VF n's receive ring the same way. A receive ring with no
    // armed slot refuses the message (busy); a VF whose set the host never
    // programmed, or a message sent from the wrong side, is refused.
    // The next `mail_lose_to_pf` messages to the PF and `mail_lose_to_vf`
    // to a VF are taken and never delivered (a fault).
    uint32_t mail_lose_to_pf = 0;
    uint32_t mail_lose_to_vf = 0;
    uint64_t mail_delivered = 0;
    // ---- end of PF/VF mail
    // ---- Protocol engine (fortygigabit_pe.cpp): its control queue pair,
    // control CQ and faults, and the stores to the QP and CQ doorbell pages
    // (AttachBar hands over what is written above the register window).
    PeEngine pe;
    void PeBarStore(uint64_t offset, uint64_t value);
    // A read of the register window of any width and alignment: each byte
    // comes from the 32-bit register that holds it, each register read once
    // (fortygigabit_pe_stats.cpp).
    uint64_t WindowRead(uint32_t offset, unsigned width);
    // ---- end of the protocol engine

    // ---- Self-test support (fortygigabit_selftest.cpp)
    // The function whose capabilities the interrupt messages follow.
    PciFunction* interrupt_function = nullptr;
    // Interrupt registers: 0x38780 the first vector's causes, cleared on
    // read; 0x38480 its dynamic control and 0x34800 + 4n vector n + 1's. A
    // control write with the software trigger (bit 2) raises causes 0 and 31
    // (the first vector's only) and, with the enable bit (bit 0), sends the
    // vector's message; the control then reads 0 (`control_keeps_bits`, a
    // fault, leaves what was written).
    bool control_keeps_bits = false;
    bool messages_ignore_enable = false;  // a fault: a trigger sends without the enable bit
    unsigned interrupt_messages = 0;
    // The last MSI message as it left (address and data), while MSI-X was off.
    uint64_t last_msi_address = 0;
    uint32_t last_msi_data = 0;
    // Back-pressure on GPIO pins 2 and 12 (bits 0x4 and 0x1000; pin 2's
    // control 0x88108 names its port in bits 0-1). A write of the control
    // 0x88180 asks for the signals it names (`back_pressure_ignored`, a
    // fault, drops the write). A transmit burst queued while one is asked
    // for asserts it: the pin reads active in the levels 0x8817C until the
    // burst has drained at 40 Gb/s, and the MAC takes the signal, which
    // 0x88180 then reads (a control write keeps only the taken signals it
    // still asks for). `back_pressure_never_asserts` (a fault) keeps the pins
    // quiet, so the MAC never takes one; `back_pressure_asserts` counts the
    // bursts that asserted.
    bool back_pressure_ignored = false;
    unsigned back_pressure_asserts = 0;
    bool back_pressure_never_asserts = false;
    uint32_t back_pressure_asked = 0;
    uint32_t back_pressure_pins = 0;           // asserted until back_pressure_until_ns
    uint64_t back_pressure_until_ns = 0;
    // A burst of `wire_bytes` (frames with preamble and gap) queued for sending.
    void BackPressureBurst(uint64_t wire_bytes);
    // The autoload structures the shadow RAM points to (word 0x3B for a
    // global reset, 0x3C for a core reset): a reset applies their type-1
    // and type-2 records to the registers, all but the first
    // `autoload_mismatch` registers, which are left different.
    uint32_t autoload_mismatch = 0;
    unsigned autoloads = 0;
    void ApplyAutoload(uint32_t pointer_word);
    // A commit of the shadow RAM (an update with the last-command flag)
    // writes the other bank, which flips the validity bits 6-7 of flash
    // word 0 between 01 and 00; `commit_keeps_validity` (a fault) leaves them.
    bool commit_keeps_validity = false;
    void FlipBankValidity();
    // The loopback command 0x0803 comes back as an event with its cookie;
    // the next `lose_loopback_events` are lost.
    uint32_t lose_loopback_events = 0;
    void EchoLoopback(adminq::Command& command, adminq::Reply& reply);
    bool SelftestRead(uint32_t offset, uint32_t* value);
    bool SelftestWrite(uint32_t offset, uint32_t value);
    // ---- end of the self-test support

private:
    // ---- Protocol engine (fortygigabit_pe.cpp)
    bool PeRead(uint32_t offset, uint32_t* value);
    bool PeWrite(uint32_t offset, uint32_t value);
    void PeRunDoorbell(uint32_t head);
    // The counters and the VF PD invalidations (fortygigabit_pe_stats.cpp).
    bool PeStatsRead(uint32_t offset, uint32_t* value);
    bool PeStatsWrite(uint32_t offset, uint32_t value);
    // ---- end of the protocol engine
    // ---- Virtual functions (fortygigabit_vf.cpp)
    bool VfQueueRead(uint32_t offset, uint32_t* value);
    bool VfQueueWrite(uint32_t offset, uint32_t value);
    // Commands on the VFs' switch elements; false for any other command.
    bool VfElementCommand(adminq::Command& command, adminq::Reply& reply);
    void AddVsi(adminq::Command& command, adminq::Reply& reply);
    std::map<uint32_t, std::unique_ptr<adminq::QueuePair>> vf_queues_;
    uint16_t next_vf_vsi_seid_ = 600;
    // ---- end of the virtual functions
    // ---- PF/VF mail (fortygigabit_mailbox.cpp)
    void SendMailToPf(adminq::Command& command, adminq::Reply& reply);
    void SendMailToVf(adminq::Command& command, adminq::Reply& reply);
    bool DeliverMail(adminq::QueuePair& to, const adminq::Command& command, uint16_t retval, uint32_t* lose);
    std::optional<uint32_t> serving_vf_;  // the VF whose set in the PF runs the command
    // ---- end of PF/VF mail
    // ---- Register-test registers and stuck bits (fortygigabit_regtest.cpp).
    bool RegtestWrite(uint32_t offset, uint32_t value);
    uint32_t WithStuckBits(uint32_t offset, uint32_t value) const;
    // ---- end of the register-test registers.
    // ---- Parser profiles (fortygigabit_profiles.cpp)
    void WriteProfileSection(adminq::Command& command, adminq::Reply& reply);
    void GetProfileList(adminq::Command& command, adminq::Reply& reply);
    // ---- end of parser profiles
    // ---- Host memory cache (fortygigabit_hmc.cpp)
    bool HmcRead(uint32_t offset, uint32_t* value);
    bool HmcWrite(uint32_t offset, uint32_t value);
    // ---- end of the host memory cache
    // ---- LAN packet DMA (fortygigabit_dma.cpp)
    bool DmaWrite(uint32_t offset, uint32_t value);
    bool DmaReceive(const ring::Frame& frame);
    bool DeliverToQueue(uint32_t queue, const ring::Frame& frame);
    bool DmaMacLoopback();
    std::map<uint32_t, uint32_t> dma_tx_heads_;
    struct LatchedQueue {
        std::vector<uint8_t> context;
        ring::ContextRing ring;
    };
    std::map<uint32_t, LatchedQueue> latched_rings_;  // by 0x10000 | queue (transmit) or queue
    std::map<uint32_t, uint32_t> dma_rx_heads_;
    std::map<uint32_t, uint32_t> dma_rx_tails_;
    ring::FramePort dma_port_;
    bool looping_ = false;  // a frame the MAC turns back is on its way
    // ---- end of the LAN packet DMA
    // ---- The port on a cable (fortygigabit_wire.cpp)
    uint32_t PhyTypes() const;  // the PHY-type mask of the abilities
    uint8_t PortSpeeds() const;
    uint32_t WireOffer() const;
    void ResolveWireLink();
    void RestartWireLink(bool tell_far_end);
    void PhyConfigTaken(const std::array<uint8_t, 16>& request);
    bool WireSend(const ring::Frame& frame);
    bool WireReceive(const ring::Frame& frame);
    bool wired_ = false;
    bool phy_configured_ = false;  // a PHY set-up was taken since power-on
    uint64_t link_epoch_ = 0;      // counts joins and restarts: a stale training ends nothing
    // ---- end of the port on a cable
    // ---- Transmit segmentation (fortygigabit_offload.cpp)
    std::vector<ring::Frame> TransmitForm(const ring::ContextPacket& packet);
    // ---- end of transmit segmentation
    void Execute(adminq::Command& command, adminq::Reply& reply);
    int ServeNvm(NvmRequest& request);
    int ServeNvmData(NvmRequest& request);
    int ServeModuleData(NvmRequest& request);
    uint64_t Now() const;

    void GetVersion(adminq::Command& command, adminq::Reply& reply);
    void Nothing(adminq::Command& command, adminq::Reply& reply);
    void RequestResource(adminq::Command& command, adminq::Reply& reply);
    void ReleaseResource(adminq::Command& command, adminq::Reply& reply);
    void ListCapabilities(adminq::Command& command, adminq::Reply& reply);
    void ReadMacAddresses(adminq::Command& command, adminq::Reply& reply);
    void ReadControlRegister(adminq::Command& command, adminq::Reply& reply);
    void WriteControlRegister(adminq::Command& command, adminq::Reply& reply);
    void ReadNvm(adminq::Command& command, adminq::Reply& reply);
    void UpdateNvm(adminq::Command& command, adminq::Reply& reply);
    void EraseNvm(adminq::Command& command, adminq::Reply& reply);
    void NvmProgress(adminq::Command& command, adminq::Reply& reply);
    void ReadConfigElements(adminq::Command& command, adminq::Reply& reply);
    void WriteConfigElements(adminq::Command& command, adminq::Reply& reply);
    void ReadModule(adminq::Command& command, adminq::Reply& reply);
    bool ModuleCommandMayRun(adminq::Descriptor& desc, bool write);
    void UpdateModule(adminq::Command& command, adminq::Reply& reply);
    // Where a module pointer word places its module (nullopt: absent), the
    // staging area that takes its updates, and an area's size in bytes.
    std::optional<uint32_t> ModuleStart(uint8_t pointer_word) const;
    uint8_t StagingArea(uint8_t pointer_word) const;
    uint32_t AreaBytes(uint8_t pointer_word) const;
    void PostNvmEvent(uint16_t opcode, uint8_t level, uint8_t pointer, uint32_t length, uint32_t offset);
    void StartEmpResetAfterUpdate();
    void DropAdminQueues();
    void GetSwitchConfiguration(adminq::Command& command, adminq::Reply& reply);
    void GetVsiParameters(adminq::Command& command, adminq::Reply& reply);
    void EnsureLoaded();
    void SaveShadowRam();
    uint32_t ReadSrctl();
    uint32_t ReadFlashControl();
    void WriteFlashControl(uint32_t value);
    void WriteEmp(uint32_t value);
    uint8_t FlashByte(uint32_t at);
    void WriteSrctl(uint32_t value);
    void PhyQuery(adminq::Command& command, adminq::Reply& reply);
    void GetPhyAbilities(adminq::Command& command, adminq::Reply& reply);
    void SetPhyConfig(adminq::Command& command, adminq::Reply& reply);
    void GetLinkStatus(adminq::Command& command, adminq::Reply& reply);
    void SetPhyDebug(adminq::Command& command, adminq::Reply& reply);
    void WriteLink(adminq::Descriptor& desc) const;
    void DebugReadRegister(adminq::Command& command, adminq::Reply& reply);
    void DebugWriteRegister(adminq::Command& command, adminq::Reply& reply);
    // ---- NVM updates (fortygigabit_update.cpp)
    void Rearrange(adminq::Command& command, adminq::Reply& reply);
    void RearrangeStep(QueueSet set, bool to_flat);
    void OemPostUpdate(adminq::Command& command, adminq::Reply& reply);
    bool RefuseModulePiece(adminq::Descriptor& desc);
    // ---- Alternate RAM and the core reset (fortygigabit_altram.cpp)
    void AltRamWrite(adminq::Command& command, adminq::Reply& reply);
    void AltRamWriteBlock(adminq::Command& command, adminq::Reply& reply);
    void AltRamRead(adminq::Command& command, adminq::Reply& reply);
    void AltRamReadBlock(adminq::Command& command, adminq::Reply& reply);
    void AltRamWriteDone(adminq::Command& command, adminq::Reply& reply);
    void AltRamClear(adminq::Command& command, adminq::Reply& reply);
    void AltRamConfig(adminq::Command& command, adminq::Reply& reply);
    bool AltRamBlockFits(adminq::Command& command) const;
    void SetAltRamConfigurationOpen(bool open);
    // A write of the reset trigger 0xB8190; the bits no reset here serves are kept.
    void WriteResetTrigger(uint32_t value);
    void StartCoreReset();
    // ---- Resets, wake-up and UDP tunnels (fortygigabit_resets.cpp)
    void StartGlobalReset();
    void StartRequestedEmpReset();
    void StartPfReset();
    // Runs a reset for its times (or for ever) and drops the admin queues
    // once the asking write is answered.
    void RunReset(bool never_ends, uint64_t running_ns, uint64_t ready_ns);
    void DropQueueSet(QueueSet set);
    void AddUdpTunnel(adminq::Command& command, adminq::Reply& reply);
    void DeleteUdpTunnel(adminq::Command& command, adminq::Reply& reply);
    void SetRssKey(adminq::Command& command, adminq::Reply& reply);
    void SetRssLut(adminq::Command& command, adminq::Reply& reply);

    // ---- PHY side (fortygigabit_link.cpp).
    bool ReadPhySide(uint32_t offset, uint32_t* value);
    bool WritePhySide(uint32_t offset, uint32_t value);
    void RunMdio(unsigned interface, uint32_t command);
    phy::MdioDevice* MdioAt(unsigned interface, uint32_t address);
    void PhyRegisterAccess(adminq::Command& command, adminq::Reply& reply);
    void RestartLink(adminq::Command& command, adminq::Reply& reply);
    void SetPhyInterruptMask(adminq::Command& command, adminq::Reply& reply);
    std::map<uint32_t, phy::MdioDevice*> mdio_devices_;  // interface << 5 | address
    std::vector<std::unique_ptr<phy::Clause45Phy>> phys_;
    std::array<uint64_t, 4> mdio_done_at_ = {};
    std::array<std::map<uint32_t, uint32_t>, 4> mdio_register_;  // address << 5 | mmd -> register
    // ---- end of the PHY side.
    // ---- Time sync (fortygigabit_timesync.cpp)
    void PrepareStart(adminq::Command& command, adminq::Reply& reply);
    void AddEtherTypeFilter(adminq::Command& command, adminq::Reply& reply);
    bool TimesyncRead(uint32_t offset, uint32_t* value);
    bool TimesyncWrite(uint32_t offset, uint32_t value);
    uint64_t Increment();
    void SetSystemTime(uint64_t time);
    uint64_t time_base_ = 0;      // the system time at time_since_ns_
    uint64_t time_since_ns_ = 0;
    uint32_t time_high_held_ = 0;
    uint32_t time_low_written_ = 0;
    timesync::StampLatch tx_stamp_;
    timesync::StampLatch rx_stamps_[4];
    // ---- Loopback and the switch (fortygigabit_loopback.cpp).
    void UpdateVsiParameters(adminq::Command& command, adminq::Reply& reply);
    void AddVeb(adminq::Command& command, adminq::Reply& reply);
    void GetVebParameters(adminq::Command& command, adminq::Reply& reply);
    void DeleteElement(adminq::Command& command, adminq::Reply& reply);
    void SetLoopback(adminq::Command& command, adminq::Reply& reply);
    // ---- end of loopback and the switch.
    // ---- Statistics and receive filters (fortygigabit_stats.cpp).
    void AddMacVlan(adminq::Command& command, adminq::Reply& reply);
    void RemoveMacVlan(adminq::Command& command, adminq::Reply& reply);
    void SetVsiPromiscuous(adminq::Command& command, adminq::Reply& reply);
    bool StatsWrite(uint32_t offset);
    // ---- end of statistics and receive filters.
    // ---- Port commands of a started port (fortygigabit_port.cpp).
    void SetPortParameters(adminq::Command& command, adminq::Reply& reply);
    void SetMacConfig(adminq::Command& command, adminq::Reply& reply);
    // ---- end of the port commands

    using CommandHandler = void (FortygigabitDevice::*)(adminq::Command&, adminq::Reply&);
    static const std::map<uint16_t, CommandHandler>& Commands();

    Machine& machine_;
    Config config_;
    std::unique_ptr<adminq::QueuePair> queues_[3];
    struct Place {
        QueueSet set;
        adminq::Field field;
    };
    std::unordered_map<uint32_t, Place> queue_registers_;
    std::vector<bool> queue_marks_;  // granules (64 bytes) holding a queue register
    size_t queue_marks_for_ = 0;     // the table's size when they were made
    const Place* QueueRegisterAt(uint32_t offset);
    RegisterValues values_;
    unsigned requester_ = 0;  // the function whose command runs (0 the PF, 1 its VF)
    uint64_t srctl_busy_until_ = 0;
    uint64_t flash_busy_until_ = 0;
    std::unique_ptr<sim::flash::SpiFlash> chip_;
    QueueSet serving_ = QueueSet::kPf;  // the register set whose command runs
    uint64_t reset_until_ = 0;
    uint64_t ready_at_ = 0;
    std::vector<uint8_t> exchange_;  // the base driver's last write-back: descriptor and data
    bool loaded_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The model behind a function that a description put there; nullptr for
// any other function.
FortygigabitDevice* DeviceOf(PciFunction& function);

}  // namespace sim::fortygigabit
