// A gigabit Ethernet controller's state as its driver meets it: one register
// behaviour table per register-map family (`Family`), the serial EEPROM, the
// copper PHY, the hub parts' mPHY and flash controller, the fiber/SerDes link,
// statistics, the Q401's shadow RAM, flash and iNVM, the manageability
// firmware's host interface, the data path and the fault switches below. The
// register tables are built in gigabit_device.cpp and the area files named in
// the sections below; the keys are gigabit_pci.cpp; the family and the model's
// limits, docs/family-gigabit.md.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <deque>
#include <vector>

#include "devices/flash/parallel_flash.h"
#include "devices/flash/spi_flash.h"
#include "devices/gigabit/gigabit_offload.h"
#include "devices/gigabit/gigabit_phy.h"
#include "devices/gigabit/gigabit_qav.h"
#include "devices/gigabit/gigabit_queues.h"
#include "devices/i2c/i2c_bus.h"
#include "devices/mailbox/vf_mailbox.h"
#include "devices/nvm/serial_eeprom.h"
#include "devices/nvm/word_registers.h"
#include "devices/register_values.h"
#include "devices/ring/descriptor_ring.h"
#include "devices/ring/frame_port.h"
#include "sim_pci.h"

namespace sim {
class Machine;
}

namespace sim::gigabit {

// The serial EEPROM chips are shared with the other families' models.
using nvm::EepromChip;
using nvm::MicrowireEeprom;
using nvm::NvmStorage;
using nvm::SpiEeprom;
using nvm::WriteFault;
using nvm::kSlowWriteNs;

enum class Family {
    kQ303,     // the oldest part: address, multicast and VLAN tables low in the map, no request/grant
    kClassic,  // the later PCI and PCI-X parts
    kQ311,     // adds the software/firmware semaphore, firmware mode and the host interface
    kServer,   // adds a second bank of receive addresses, PCS registers, firmware loading, iNVM
    kHub,      // LAN integrated in a chipset hub: the software flag in the extended configuration control
    kQ401,     // the server map plus a shadow RAM in front of a flash (or none), an OTP iNVM, SW_FW_SYNC
};

enum class EepromKind { kNone, kMicrowire, kSpi };
// Which write of CTRL bit 26 the part takes as a MAC reset: any, only one
// through the I/O window (the Q301, Q302 and Q305 generations), or only one
// to the CTRL duplicate at 0x0004 (the later Q306 and Q307).
enum class ResetRoute { kAny, kIoWindow, kCtrlDuplicate };
// What the older PCI parts report in EECD instead of the later size field:
// the Q301 family bit 9 for a 256-word Microwire part; the Q302 family
// bit 10 for a 256-word Microwire part or 16-bit SPI addresses, and bit 13
// for a SPI part.
enum class EecdStyle { kDefault, kQ301, kQ302 };
enum class Media { kCopper, kFiber, kSerdes };
// How the on-chip packet buffer is sized and reached (see
// gigabit_buffers.cpp): by the family's default (`q401` its own layout, the
// others the direct window), the PBA split behind a direct window at 0x10000
// (whole, or a 4 KB page of it chosen in 0x3400), or sizes in
// 0x2404/0x3004/0x3404 behind the line window at 0x3100.
enum class PacketBuffer { kByFamily, kDirect, kPaged, kCorrib, kQ320, kQ401 };

struct Config {
    Family family = Family::kServer;
    EepromKind eeprom = EepromKind::kSpi;
    uint32_t nvm_words = 256;
    // Address bits of the part: Microwire word address bits; SPI byte address
    // bits (8 or 16). 0 chooses by size.
    unsigned address_bits = 0;
    unsigned spi_page_bytes = 32;
    std::vector<uint16_t> nvm_image;  // first words of the NVM; the rest reads 0xFFFF
    // Name of the NVM file in the machine's state directory.
    std::string name = "gigabit0";
    Media media = Media::kCopper;
    uint32_t phy_address = 1;
    uint32_t phy_id = 0x01410CC0;
    phy::Cable cable;  // what the PHY's cable test measures
    // The register window in PCI configuration space (address register at
    // 0x98, data register at 0x9C); only some parts have it.
    bool csr_window = false;
    // The iNVM (one-time-programmable) dwords a kQ401 part leaves the
    // factory with; the rest are 0.
    std::vector<uint32_t> invm_image;
    // The Q313/Q314 variant that keeps its NVM in flash: 2048 words that the
    // register-driven access reaches in a shadow copy, written to the flash
    // only when the driver commits (EECD bit 19).
    bool flash_nvm = false;
    // With flash_nvm: the flash is shared with the platform and protected
    // (EECD bit 25 reads 0); the part's own flash reads 1.
    bool flash_shared = false;
    // The hardware bits of FLA (0x1C): bit 6 (protected programming mode of
    // the Q401 class) and bits 19:17 (its flash size code).
    uint32_t fla_strap = 0;
    // Each port loads its station address from its own NVM section (words
    // 0x000, 0x080, 0x0C0, 0x100 for functions 0 to 3).
    bool port_sections = false;
    // A SPI flash chip on the flash pins of FLA (0x1C); none when not fitted.
    bool spi_flash = false;
    flash::SpiFlashConfig spi_flash_config;
    // kHub: the platform flash behind the flash controller, with the LAN
    // region of two NVM banks (see gigabit_hub.cpp).
    struct HubFlash {
        uint32_t first_sector = 0;  // region register bits 0-12
        uint32_t last_sector = 1;   // bits 16-28; the region holds both banks
        uint32_t erase_code = 1;    // status bits 3-4: 256 B, 4 KB, 8 KB, 64 KB cycles
        std::vector<uint16_t> banks[2];  // first words of each bank; the rest reads 0xFFFF
        bool eec_bank = false;           // EEC bits 8-9 and 22 report the valid bank (types 19-20)
        uint32_t bank_size_code = 0;     // register 0x0C bits 1-5: bank size in K words less one (types 25-27)
        // The software-sequencing opcode menu (0x98, 0x9C) as the platform's
        // firmware left it at boot, entry 0 in the low byte; 0: not programmed.
        uint32_t platform_menu[2] = {0, 0};
    } hub_flash;
    // The older parts' parallel flash (its ID; 0: none), in place of the SPI
    // chip behind the flash window.
    uint16_t parallel_flash_id = 0;
    // The memory BAR that is the flash window (-1: none).
    int flash_bar = -1;
    // kQ311: while EECD bit 8 reads 1 (the NVM was valid at the last load)
    // the part keeps the host's writes away from the size word 0x12; only
    // its firmware changes it, running the patch word 0xF8 points to.
    bool size_word_lock = false;
    ResetRoute reset_route = ResetRoute::kAny;
    EecdStyle eecd_style = EecdStyle::kDefault;
    // The Q304: the PHY's management lines are software pins 2 (data) and 3
    // (clock) of CTRL, and its reset line is pin 4 of CTRL_EXT.
    bool bitbang_mdio = false;
    // The oldest fiber parts report loss of signal on software pin 1 (set:
    // no light); the later ones report signal.
    bool loss_of_signal_pin = false;
    // The Q411's on-chip mPHY behind 0x0024 (address and control) and
    // 0x0E10 (data) on the server map, in place of the SerDes control.
    bool mphy = false;
    PacketBuffer packet_buffer = PacketBuffer::kByFamily;
    // The later IEEE 1588 timer (sign-and-magnitude correction of a nominal
    // one-nanosecond rate) in place of the older period-and-value increment;
    // the q401 map always has it.
    bool later_timer = false;
    // The Q406 of the q401 map: its transmit shaper's idle slope counts in
    // 2.5 Gb/s steps and its launch times in nanoseconds (the Q401: 1 Gb/s
    // steps and units of 32 ns).
    bool q406 = false;
    // The Q315 parts: a receive address's pool is the number in RAH bits
    // 18-19, where the later parts set one bit per pool from bit 18.
    bool pool_number = false;
};

// Faults a test can switch on.
struct Faults {
    bool grant_never = false;           // EEPROM request never granted
    bool eerd_never_done = false;       // register-driven read never completes
    bool eewr_never_done = false;
    bool auto_read_never_done = false;  // NVM auto-read after reset never finishes
    // The PHY's management interfaces.
    bool mdic_never_ready = false;
    bool mdic_error = false;            // every MDI transaction ends with the error bit
    int32_t mdic_echo_register = -1;    // the reply carries this register number instead of the one asked
    int32_t mdic_write_error_register = -1;  // writes to this register end with the error bit
    int32_t mdic_read_error_register = -1;   // reads of this register end with the error bit
    uint64_t mdic_latency_ns = 0;       // an MDI transaction is ready this long after the command
    bool i2c_error = false;             // every I2C command ends with the error bit
    bool i2c_never_ready = false;
    uint32_t mphy_busy_reads = 0;       // the mPHY control register reads busy this many more times
    bool master_requests_stuck = false;  // master disable never drains
    bool semaphore_held_forever = false;  // another agent keeps SMBI
    bool firmware_holds_swesmbi = false;  // the firmware never lets SWESMBI stick
    bool flex_busy_forever = false;
    bool eight_bit_register_never_ready = false;
    bool indirect_never_done = false;     // the hub's indirect register window never finishes
    // The hub's flash controller.
    bool flash_descriptor_invalid = false;  // status bit 14 clear: no hardware sequencing
    bool flash_stuck_busy = false;          // the cycle-in-progress bit never clears
    uint32_t flash_erase_errors = 0;        // the next N erase cycles end with the error bit
    int64_t flash_stuck_byte = -1;          // a flash byte that does not program (its cycles end with the error bit)
    // kQ401.
    bool shadow_write_never_done = false;  // a shadow-RAM write never reports done
    bool flash_update_never_done = false;  // a flash update starts but never finishes
    bool otp_never_ready = false;          // the OTP write control never reports ready
    bool otp_write_ignored = false;        // OTP programming pulses change nothing
    bool flash_commit_never_ends = false;  // EECD bit 19 stays set
    uint32_t eecd_errors = 0;              // EECD bits 15-17 of the later parts (bit-banging errors)
    // The flash software interface of the Q401 map.
    bool flsw_rejected = false;    // commands are never accepted (bit 28 stays clear)
    bool flsw_never_done = false;  // an accepted command never completes
    bool flsw_error = false;       // commands complete with the error bit
    // A flash byte that does not program through a write command: the
    // command stays busy for 12 s, longer than a driver polls (10 s), then
    // ends with the error bit, the bytes it carried left as they were.
    int64_t flsw_stuck_byte = -1;
    // An erase-device command stays busy while 0x12044 bit 19 is set.
    bool flsw_erase_stalls = false;
    // Firmware authentication (0x12108): the last update never finished
    // (bit 29 reads 0 until an authentication runs), and how the next one ends.
    bool authentication_pending = false;
    enum class Authentication { kAccept, kReject, kNever };
    Authentication authentication = Authentication::kAccept;
    // One NVM write meets `nvm_write_fault`: the `nvm_write_fault_at`-th
    // (from 1) word or page programmed, word put into a shadow copy, or
    // commit of a shadow copy to the flash since power-up. A refused commit
    // ends after the slow time without copying; power lost in a shadow-copy
    // write or a commit loses the copy, which the part reloads from the flash.
    WriteFault nvm_write_fault = WriteFault::kNone;
    uint32_t nvm_write_fault_at = 0;
    // The part takes no loopback mode: RCTL bits 6-7 and the PHY's loopback
    // bit never stick.
    bool loopback_refused = false;
    // The q401 map's transmit arbiter in QAV mode (gigabit_qav.h).
    using Qav = QavFault;
    // The PF's writes to its mailbox memory are lost: a message it sends
    // never reaches the VF.
    bool mailbox_loses_messages = false;
    // A hung transmit DMA: once this many frames have left the port (since
    // power-up), a tail write fetches no further descriptor, so the head
    // stays and no descriptor is marked done (-1 off).
    int64_t transmit_stalls_after = -1;
    Qav qav = Qav::kAsBuilt;
    // ---- transmit checksum insertion (gigabit_offload_tx.cpp): the part
    // leaves the checksum fields of a frame as the host wrote them although
    // its descriptors ask for insertion.
    bool transmit_checksums_not_inserted = false;
    // The receive checks pass every IPv4 header and SCTP CRC as good.
    bool receive_checksum_errors_hidden = false;
    // RSS hashes no frame: everything RSS would steer stays on queue 0.
    bool rss_frames_unhashed = false;
    // ---- end of the transmit checksum insertion faults.
    // ---- security engines, VLAN filter and wake-up filters
    // (gigabit_offload_rx_security.cpp): recognised IPsec or Wirelock frames
    // come back without the processed bit, the VLAN filter table drops
    // nothing, and the wake-up status keeps only these bits of what the
    // filters saw and gains these further ones (of the filters switched on).
    bool ipsec_not_processed = false;
    bool wirelock_not_processed = false;
    bool vlan_filter_ignored = false;
    bool esp_icv_spills = false;  // the ESP ICV writer changes the byte before the ICV too
    uint32_t wake_up_bits_kept = 0xFFFFFFFFu;
    uint32_t wake_up_extra_bits = 0;
    // The first segment of a TCP packet cut behind AH goes out once with its
    // last byte changed, before its good copy or instead of it.
    enum class SecuredSegment { kAsBuilt, kBadCopyFirst, kBadCopyOnly };
    SecuredSegment secured_segment = SecuredSegment::kAsBuilt;
    // ---- end of the security, VLAN filter and wake-up faults.
    std::map<uint32_t, uint32_t> stuck_high;  // offset -> bits that always read 1
    std::map<uint32_t, uint32_t> stuck_low;   // offset -> bits that always read 0
    // offset -> bits that read inverted on the next read only (a marginal
    // cell that a second read gets right)
    std::map<uint32_t, uint32_t> flip_once;
    // ---- self tests (gigabit_selftest.cpp): the thermal alarms switch this
    // many degrees early (on while climbing, off while falling), CTRL bit 24
    // leaves the PHY running, and the circuit breaker's drop action passes.
    int32_t alarms_early = 0;
    bool phy_ignores_power_down = false;
    bool breaker_never_drops = false;
    // ---- time sync and congestion tags (gigabit_bcn.cpp): the transmit
    // latch never takes a time, and descriptors that ask for a
    // congestion-management tag get none.
    bool transmit_stamps_lost = false;
    bool cm_tags_not_inserted = false;
};

// The far end and the board around the MAC.
struct Board {
    // Copper: the PHY holds the cable state (see CopperPhy).
    // Fiber and SerDes.
    bool signal = true;                // optical signal detected (software pin 1)
    bool partner_autoneg = true;       // partner sends configuration symbols (/C/)
    bool partner_sync = true;          // receiver synchronised
    bool invalid_symbols = false;      // invalid code words received
    uint32_t pcs_partner_ability = 0;  // PCS link partner ability register
    bool pcs_autoneg_complete = false;
    // Bus and identity.
    uint32_t function = 0;  // LAN function, reported in STATUS bits 3:2
    bool pcix = false;
    uint32_t pcix_speed = 0;  // STATUS bits 15:14
    bool pci66 = false;
    bool bus64 = false;
    bool flash_present = false;
    bool otp_protected = false;  // kQ401: the OTP refuses programming (0x12114 bit 0)
    // The pluggable module's identification memory, reached over I2C:
    // 512 bytes, absent when empty (commands then end with the error bit).
    std::vector<uint8_t> sfp;
    // The PHY also answers I2C commands at this address (1-7; 0: not on I2C).
    uint32_t i2c_phy_address = 0;
    // Thermal sensor status (0x8110) of the Q410 class: 0x2000 and friends
    // report an overheat stop.
    uint32_t thermal_status = 0;
    // The link mode strapped in CTRL_EXT bits 22-23 (0 internal PHY, 1
    // 1000BASE-KX, 2 SGMII, 3 SerDes) of the server and q401 maps.
    uint32_t link_mode = 0;
    // The configuration cycle after a reset never sets its done bit (0x1010).
    bool config_done_never = false;
    // The internal temperature (0x8100 bits 0-7).
    uint32_t internal_temperature = 0;
    // The thermal-sensor controller on the I2C pins (0x102C) refuses this many
    // more addressings; the data line is held low by a stuck device.
    uint32_t thermal_nacks = 0;
    bool i2c_data_stuck_low = false;
    // kQ401 without a flash: the internal PHY's PLL reads unconfigured (0xFF
    // in the low byte of page 0xFC register 14) until this many recoveries
    // have run; -1 never.
    int32_t pll_recoveries_needed = 0;
    // The EEE state the link leaves in EEER (0x0E30) bits 29-31, which the
    // host cannot write.
    uint32_t eee_status = 0;
    // kHub: the PHY reads 0 until this virtual time (it is still coming out
    // of its own reset), and a PHY that takes no MDIO traffic (every
    // transaction ends with the error bit) until the LANPHYPC toggle.
    uint64_t phy_silent_until_ns = 0;
    bool phy_needs_lanphypc_toggle = false;
    // ---- Energy Efficient Ethernet and link flops (gigabit_eee.cpp).
    // The link never leaves Low Power Idle once EEE lets it rest there,
    // whatever frames flow.
    bool lpi_never_exits = false;
    // A loose cable: once the link is up it drops and comes straight back
    // this many more times, one flop every `link_flop_every_ns`; each flop
    // latches the link-change cause.
    uint32_t link_flops = 0;
    uint64_t link_flop_every_ns = 200'000'000;
    // The wire takes one frame every this many ns (0: the frame's own time
    // at the link speed): a transmit tail write returns once its frames are
    // out, so virtual time passes with the frames sent.
    uint64_t transmit_pace_ns = 0;
    // ---- self tests (gigabit_selftest.cpp)
    // The Q315 carries the circuit-breaker filters (0x5B84 bit 3).
    bool circuit_breaker = false;
};

// The manageability firmware: its mode, the host interface it runs, and a
// script for the commands it receives.
struct Firmware {
    bool present = false;
    uint32_t mode = 0;  // FWSM bits 3:1
    bool valid = true;  // FWSM bit 15
    bool host_interface_enabled = true;
    bool memory_base_enabled = false;
    uint64_t answer_time_ns = 2'000'000;
    bool never_answers = false;
    bool reset_never_completes = false;
    bool new_image_never_starts = false;
    uint32_t manc = 0;    // manageability control as the firmware set it up
    uint32_t factps = 0;  // function-active register
    std::array<uint8_t, 16> dhcp_cookie{};
    // A test's script for the commands in host-interface RAM (bytes 0.. of
    // the block, changed in place into the answer): true sets status valid.
    // Without one the firmware serves the null command (0x00), the DHCP
    // information (0x40) and the self test (0x42) of a block whose header
    // and data bytes sum to zero, and refuses everything else.
    std::function<bool(std::vector<uint8_t>& block)> on_command;
    // What the self test reports (0x5B6C bits 0-15; 0x119 is a pass), and
    // the DHCP information the host last sent.
    uint16_t self_test_result = 0x119;
    std::vector<uint8_t> dhcp_info;
    // What the firmware received: each command block as it found it.
    std::vector<std::vector<uint8_t>> commands;
    // The image loaded through the paged window, once started.
    std::vector<uint32_t> loaded_image;
    // Resources of SW_FW_SYNC (0x5B5C) the firmware holds, as software bit
    // numbers (0x0001 the NVM); they read back in bits 16-31.
    uint32_t holds_resources = 0;
    // kHub: FWSM bit 6 clear (the firmware does not let the host reset the
    // PHY), and FWSM bits 7-9: the shared receive addresses the firmware
    // locks (0 none, 1 all from entry 1, n: entries above n).
    bool blocks_phy_reset = false;
    uint32_t locked_receive_addresses = 0;
    // kQ311: the size-word patch (SWSM bit 2, then a firmware reset through
    // HICR): FWSM bit 0 stays set while the firmware copies word 0x3F into
    // word 0x12. Faults: it never finishes, or it refuses the patch (drops
    // bit 0 without copying).
    bool patch_never_ends = false;
    bool patch_refused = false;
    uint32_t patches_run = 0;
    // ---- self tests (gigabit_selftest.cpp)
    // FWSM bits 24:19 (the firmware's status code); a firmware that keeps
    // restarting (FWSM bits 18:16 move at every read); and its clock counter
    // (0x8F14, milliseconds of virtual time) stopped.
    uint32_t status_code = 0;
    bool reset_loop = false;
    bool clock_stopped = false;
};

class GigabitSriov;

class GigabitDevice : public DeviceModel {
public:
    static constexpr size_t kWindowLength = 0x20000;
    static constexpr unsigned kCsrAddressRegister = 0x98;
    static constexpr unsigned kCsrDataRegister = 0x9C;

    explicit GigabitDevice(Config config);
    ~GigabitDevice() override;
    GigabitDevice(const GigabitDevice&) = delete;
    GigabitDevice& operator=(const GigabitDevice&) = delete;

    // Registers the register window at `base`; loads the NVM from the
    // machine's state directory when one is set and holds a saved image.
    void Attach(Machine& machine, uintptr_t base);
    // Puts the device behind the function's BARs and configuration window.
    // The saved NVM is loaded at the first access, when the machine's state
    // directory is known.
    void AttachToFunction(Machine& machine, PciFunction& function);

    // One access as the bus delivers it; width in bytes.
    uint32_t Read(uint32_t offset, unsigned width);
    void Write(uint32_t offset, unsigned width, uint32_t value);

    // The register as stored, without side effects.
    // Inline: the model's own walks (rings, the QAV arbiter) read registers
    // this way millions of times.
    uint32_t Peek(uint32_t offset) const { return values_.Get(offset & ~3u); }
    void Poke(uint32_t offset, uint32_t value);
    bool HasRegister(uint32_t offset) const;

    // Statistics counters (clear on read).
    void SetCounter(uint32_t offset, uint32_t value);
    // A 64-bit counter at its low word; reading the high word clears both
    // halves, so the low word must be read first.
    void SetCounter64(uint32_t low_offset, uint64_t value);
    // Gives every counter 0x4000-0x40FC the start value DistinctCounter
    // names (the pairs of the 64-bit counters both words), so that a reader
    // that takes one counter for another shows.
    void SetDistinctCounters();
    static uint32_t DistinctCounter(uint32_t offset) { return 0x01000000u + offset * 0x101u; }
    // Thermal-sensor registers (0x8104-0x8110) read while the host did not
    // hold the software semaphore (SWSM bit 0).
    uint32_t thermal_reads_unlocked = 0;

    NvmStorage& nvm() { return nvm_; }
    CopperPhy& phy() { return phy_; }
    // The PHY's reset line as CTRL bit 31 drove it (virtual nanoseconds).
    struct PhyResetPulse {
        uint64_t asserted;
        uint64_t released;  // 0 while still held
    };
    std::vector<PhyResetPulse> phy_reset_pulses;
    // The on-chip mPHY of the hub parts, behind 0x0024 and 0x0E10.
    uint32_t MphyRegister(uint32_t address) const;
    // Every mPHY register write: the address, the data and whether the line
    // override (control bit 29) was set.
    struct MphyWrite {
        uint32_t address;
        uint32_t data;
        bool line_override;
    };
    std::vector<MphyWrite> mphy_writes;
    uint16_t InterconnectRegister(unsigned reg) const { return interconnect_[reg % 32]; }
    EepromChip* eeprom() { return chip_.get(); }
    SpiEeprom* spi_eeprom();
    flash::SpiFlash* spi_flash() { return spi_flash_.get(); }
    flash::ParallelFlash* parallel_flash() { return parallel_flash_.get(); }
    MicrowireEeprom* microwire_eeprom();
    Board board;
    Firmware firmware;
    Faults faults;
    const Config& config() const { return config_; }

    // Every access, when asked for. A flash written through its registers
    // polls millions of times; the log grows in blocks, never moving what it
    // holds, so recording such a run costs no copies.
    struct Access {
        uint32_t offset;
        unsigned width;
        bool write;
        uint32_t value;
    };
    using AccessLog = std::deque<Access>;
    bool log_accesses = false;
    AccessLog accesses;
    uint32_t unmapped_accesses = 0;

    // Every value written to the LED control register (0xE00), with the
    // virtual time it was written at: what an LED would have shown.
    struct LedChange {
        uint64_t time_ns;
        uint32_t value;
    };
    std::vector<LedChange> led_changes;

    // How the NVM was reached, for the checks of the access paths.
    struct NvmCounters {
        uint32_t grants = 0;          // EECD requests granted
        uint32_t swesmbi_taken = 0;   // SWSM writes that set SWESMBI and stuck
        uint32_t swfw_nvm_taken = 0;  // SW_FW_SYNC writes that took the NVM resource
        uint32_t eerd_reads = 0;
        uint32_t eewr_writes = 0;
        uint32_t commits = 0;  // flash commits completed
        uint32_t nvm_writes = 0;  // the writes Faults::nvm_write_fault counts
    } counters;
    // The register-driven access of a flash NVM sees this copy.
    const std::vector<uint16_t>& shadow() const { return shadow_; }

    // The server map's mailboxes, one per virtual function (see
    // gigabit_vf.cpp for the VF's side).
    static constexpr unsigned kVfMailboxes = 8;
    std::array<mailbox::Channel, kVfMailboxes> vf_mailboxes;
    // The SR-IOV capability and the VF windows, when the description asked
    // for them (see gigabit_sriov.h).
    std::shared_ptr<GigabitSriov> sriov;

    // ---- the VFs' side of the data path (gigabit_vf_queues.cpp): the pool
    // a unicast frame's destination names among the receive addresses (-1:
    // none), whether the pools are on (MRQC low bits 011), a VF's frame on
    // the wire and a frame the internal switch gives the PF's receive path.
    int DestinationPool(const ring::Frame& frame) const;
    bool PoolsOn() const;
    void SendVfFrameToWire(const ring::Frame& frame);
    bool ReceiveSwitchedFrame(const ring::Frame& frame) { return ReceiveFrame(frame); }

    // Device reset as the reset bit or power-up does it.
    void Reset();

    // A queue's ring as its register block holds it (see gigabit_queues.cpp).
    static constexpr unsigned kQueueBlocks = 16;
    using QueueRing = gigabit::QueueRing;
    QueueRing TransmitQueue(unsigned queue) const;
    QueueRing ReceiveQueue(unsigned queue) const;
    bool TransmitUnitEnabled() const;  // TCTL bit 1
    bool ReceiveUnitEnabled() const;   // RCTL bit 1
    // The data path (see gigabit_dma.cpp): frames leave the transmit rings
    // through this port, looped back while RCTL bits 6-7 read 01, and frames
    // arriving at it fill the receive rings.
    ring::FramePort& port() { return port_; }
    // A loopback plug in the port: every frame sent comes straight back
    // (the description key plug=loopback).
    void FitLoopbackPlug();
    // A `wire` line: the copper PHY sees a partner while joined and
    // negotiates with what the far end offers.
    ring::FramePort* WirePort() override { return &port_; }
    void WireJoined(bool joined) override;
    // What the copper PHY offers on the wire (ring::kAbility bits): its
    // advertisement, or its forced mode.
    uint32_t WireOffer() const;
    // What the device writes back for the next frames received, one entry a
    // frame (taken in order): the legacy error byte (bit 0 CRC, bit 2
    // alignment), word 0 and word 1 of the extended/advanced write-back
    // (packet and RSS type, RSS hash; the hub's Wirelock result in word 0),
    // and further bits of its word 2 (17 security processed, 27-28 the
    // IPsec or Wirelock result).
    struct ReceiveMarks {
        uint8_t errors = 0;
        uint32_t word0 = 0;
        uint32_t word1 = 0;
        uint32_t word2 = 0;
    };
    std::vector<ReceiveMarks> receive_marks;
    // Frames the transmit side dropped: segmentation asked for without a
    // context descriptor before the packet.
    uint32_t malformed_frames = 0;
    // Interrupt causes the device latches in ICR until it is read.
    void RaiseInterrupt(uint32_t causes);
    // NVM reloads that CTRL_EXT bit 13 started.
    uint32_t eeprom_reloads = 0;

    // The registers of the thermal-sensor controller at I2C address 0xF8,
    // and the transfers it acknowledged.
    std::array<uint8_t, 256> thermal_registers{};
    uint32_t thermal_transfers = 0;
    // The packet buffer and the descriptor cache (gigabit_buffers.cpp): a
    // dword of buffer `select` (0 receive or the whole memory, 1 transmit,
    // 2 the third buffer) at a byte offset, a dword of the receive or
    // transmit descriptor cache, and the accesses that fell outside the
    // memory the size registers give (read as 0, writes dropped).
    uint32_t PacketBufferDword(uint32_t select, uint32_t byte) const;
    void SetPacketBufferDword(uint32_t select, uint32_t byte, uint32_t value);
    uint32_t DescriptorCacheDword(bool transmit, uint32_t dword) const;
    void SetDescriptorCacheDword(bool transmit, uint32_t dword, uint32_t value);
    uint32_t packet_buffer_misses = 0;
    // kQ401: what the autoload register (0x12024) was given, the power states
    // written to PCI configuration word 0x44, the PLL recoveries done.
    std::vector<uint32_t> autoload_writes;
    std::vector<uint16_t> power_states;
    int32_t pll_recoveries = 0;
    // A power state written to PCI configuration word 0x44 (bits 0-1).
    void PowerStateChanged(uint16_t power_state);
    // The device resets that CTRL bits 26 and 29 started.
    uint32_t mac_resets = 0;
    uint32_t device_resets = 0;

    // The management frames driven on the bit-banged MDIO lines: the run of
    // preamble ones, then the frame's bits as driven by the host (14 for a
    // read, whose data the PHY then drives; 32 for a write).
    struct MdioFrame {
        uint32_t preamble;
        uint64_t bits;
        unsigned count;
    };
    std::vector<MdioFrame> mdio_frames;

    // The register offset the I/O address port holds.
    uint32_t IoAddress() const { return io_address_; }

    // kHub: the flash controller's register block, in the flash BAR (MAC
    // types up to 24) or at 0xE000 of the register window (from type 25).
    static constexpr uint32_t kHubFlashRegisters = 0xE000;
    static constexpr uint32_t kHubFlashWindowLength = 0xA0;
    void AttachFlashWindow(Machine& machine, uintptr_t base);
    uint32_t ReadHubFlash(uint32_t offset, unsigned width);
    void WriteHubFlash(uint32_t offset, unsigned width, uint32_t value);
    // The platform flash's bytes (the NVM banks among them).
    uint16_t FlashWord(uint32_t byte_address) const;
    uint32_t BankBytes() const;
    uint32_t BankStart(unsigned bank) const;
    // Power was lost in a flash write: every further cycle ends at once in
    // error and nothing more reaches the flash until the next power-up (a
    // new run on the same state directory).
    bool power_lost() const { return power_lost_; }
    uint32_t flash_cycles = 0;  // flash-controller cycles started
    // The software-sequenced cycles the hub's controller ran: the opcode
    // sent and the flash address.
    struct SequencedCycle {
        uint8_t opcode;
        uint32_t address;
    };
    std::vector<SequencedCycle> sequenced_cycles;

    // kQ401: the shadow RAM the host reads and writes, the iNVM and its lock
    // bits, and the flash updates done so far. The flash holds the
    // NVM words in nvm().
    uint16_t ShadowWord(uint32_t index) const { return index < shadow_ram_.size() ? shadow_ram_[index] : 0xFFFF; }
    size_t ShadowWords() const { return shadow_ram_.size(); }
    uint32_t InvmDword(uint32_t index) const { return invm_[index % kInvmDwords]; }
    void SetInvmDword(uint32_t index, uint32_t value);  // as the factory leaves it, without programming
    bool InvmLocked(uint32_t group) const { return invm_locks_[group % kInvmGroups]; }
    uint32_t flash_updates = 0;
    uint32_t authentications = 0;  // firmware authentications started through 0x12108
    uint32_t device_erases = 0;    // FLSW erase-device commands carried out
    static constexpr uint32_t kInvmDwords = 64;
    static constexpr uint32_t kInvmGroups = 32;  // two dwords a lock bit
    // The value the OTP write control must hold for programming.
    static constexpr uint32_t kOtpWriteEnable = 0xA5E0C3F1u;

    // Time sync, receive filters, RSS and the security offloads (see
    // gigabit_offload.cpp): the system time as the timer holds it now, the
    // receive SAs the host programmed, and the queue the receive filters
    // chose for the last frame (-1: none took it).
    uint64_t SystemTime();
    using ReceiveSa = gigabit::ReceiveSa;
    const std::vector<ReceiveSa>& receive_sas() const { return offload_.receive_sas; }
    int last_steered_queue = -1;

private:
    // One register: its reset value and its behaviour (null: plain storage).
    struct Register {
        const char* name;
        uint32_t reset;
        uint32_t (GigabitDevice::*read)(uint32_t offset);
        void (GigabitDevice::*write)(uint32_t offset, uint32_t value);
    };
    using Table = std::map<uint32_t, Register>;
    // The table by dword too: a driver reaches a register (polls it,
    // bit-bangs it) far more often than any other model work, so the look-up
    // is one index.
    using Index = std::vector<const Register*>;
    struct Registers {
        Table table;
        Index index;
    };
    static const Registers& RegistersFor(Family family);
    static Registers MakeRegisters(Family family);
    // The family's register at this dword offset (null: none).
    const Register* Indexed(uint32_t aligned) const {
        return aligned / 4 < index_.size() ? index_[aligned / 4] : nullptr;
    }
    static Table BuildTable(Family family);
    static Table BuildFamilyTable(Family family);
    static void AddQueueRegisters(Table& table, Family family);
    QueueRing RingAt(uint32_t block) const;
    static constexpr uint32_t kQ303TransmitBlock = 0x0420;
    static constexpr uint32_t kQ303ReceiveBlock = 0x0110;
    static constexpr uint32_t kQ303ReceiveStride = 0x28;
    static void AddQ303QueueRegisters(Table& table);
    static uint32_t TransmitBlock(unsigned queue, Family family);
    static uint32_t ReceiveBlock(unsigned queue, Family family);
    // The data path.
    std::array<ring::TransmitPacket, kQueueBlocks> transmit_state_{};
    ring::FramePort port_;
    std::unique_ptr<ring::LoopbackPlug> plug_;
    bool wired_ = false;      // joined by a `wire` line
    bool unplugged_ = false;  // a `wire` line names this port but is not joined: no light on fiber
    void TakePartnerOffer();
    void WriteTransmitTail(uint32_t offset, uint32_t value);
    void RunTransmitQueue(unsigned queue);
    void SendPacket(const ring::TransmitPacket& packet);
    bool ReceiveFrame(const ring::Frame& frame);
    bool AddressAccepted(const ring::Frame& frame, int* pool) const;
    bool MacLoopback() const;
    uint32_t ReadIcr(uint32_t offset);
    void WriteIms(uint32_t offset, uint32_t value);
    void WriteEimc(uint32_t offset, uint32_t value);
    void WriteManc(uint32_t offset, uint32_t value);
    static void AddHubIndirectWindow(Table& table);
    static void AddQ401Registers(Table& table);
    // The q401 map's QAV transmit arbiter (gigabit_qav.cpp).
    static void AddQavRegisters(Table& table);
    bool QavActive() const;
    void RunQavArbiter();
    uint64_t QavEligibleAt(unsigned queue, uint64_t wire_free, uint32_t control);
    uint32_t TakeQueuePacket(unsigned queue);
    uint32_t ReadQavCounter(uint32_t offset);
    QavState qav_;  // gigabit_qav.h
    uint64_t register_writes_ = 0;  // every host write and poke, for the arbiter's shortcut
    static void AddPfMailboxRegisters(Table& table);
    static void AddMphyRegisters(Table& table);
    static void AddLinkRegisters(Table& table, Family family);
    static void AddHubMacRegisters(Table& table);
    // The diagnostics side (gigabit_diagnostics.cpp): the later statistics
    // registers, the thermal sensors, loopback at the MAC, the PHY or the
    // SerDes, STATUS under a forced link, and the link-change cause.
    static void AddDiagnosticRegisters(Table& table);
    static bool IsWideCounterHigh(uint32_t offset);
    const Register* RegisterAt(uint32_t aligned) const;
    bool FramesLoopBack() const;
    uint32_t ForcedCopperStatus(uint32_t status) const;
    void WatchLink();
    uint32_t ReadThermalSensor(uint32_t offset);
    bool last_link_ = false;
    bool link_watched_ = false;
    static void AddBufferRegisters(Table& table, Family family);
    PacketBuffer BufferLayout() const;
    uint32_t PacketBufferBytes(uint32_t select) const;
    bool InBufferWindow(uint32_t offset) const;
    uint32_t ReadBufferWindow(uint32_t offset);
    void WriteBufferWindow(uint32_t offset, uint32_t value);
    uint32_t* BufferCell(uint32_t select, uint32_t byte);
    void WriteLineAddress(uint32_t offset, uint32_t value);
    uint32_t ReadEeer(uint32_t offset);
    void WriteEeer(uint32_t offset, uint32_t value);
    // Packet-buffer dwords by buffer select and dword, and the descriptor
    // caches after them; what was never written reads 0.
    std::unordered_map<uint64_t, uint32_t> buffer_memory_;
    // Time sync, receive filters, RSS, IPsec and Wirelock.
    static void AddOffloadRegisters(Table& table);
    OffloadState offload_;  // gigabit_offload.h
    bool LaterTimer() const { return config_.later_timer || config_.family == Family::kQ401; }
    void UpdateTimesync();
    void FindTimesyncControl();
    // TSAUXC's value, looked up once a reset (a value's slot never moves);
    // null where the family has no time synchronisation.
    uint32_t* aux_control_ = nullptr;
    uint32_t ReadSystemTime(uint32_t offset);
    void WriteSystemTime(uint32_t offset, uint32_t value);
    void WriteIncrement(uint32_t offset, uint32_t value);
    void WriteAdjustment(uint32_t offset, uint32_t value);
    uint32_t ReadTimestampControl(uint32_t offset);
    void WriteTimestampControl(uint32_t offset, uint32_t value);
    uint32_t ReadTimestamp(uint32_t offset);
    void LatchTimestamp(unsigned which);
    // Whether a packet's first data descriptor asks for its transmit time.
    static bool AsksForTransmitStamp(const ring::TransmitPacket& packet);
    void WriteWakeUpStatus(uint32_t offset, uint32_t value);
    void WriteSaIndex(uint32_t offset, uint32_t value);
    uint32_t ReadSaControl(uint32_t offset);
    void WriteSaControl(uint32_t offset, uint32_t value);
    uint32_t ReadTransmitSa(uint32_t offset);
    void WriteTransmitSa(uint32_t offset, uint32_t value);
    // The receive queue the EtherType, five-tuple and RSS filters give a
    // frame (-1: none), latching its receive timestamp where a filter asks.
    int SteerFrame(const ring::Frame& frame, uint32_t* rss_hash, uint32_t* rss_type);
    // ---- RSS by itself (gigabit_offload.cpp): the hash and queue of an IPv4
    // or IPv6 frame, -1 while RSS is off or no switched-on type fits.
    int RssQueue(const ring::Frame& frame, uint32_t* rss_hash, uint32_t* rss_type);
    // ---- Congestion-management tags, EtherType-filter marks and VLAN
    // stripping (gigabit_bcn.cpp).
    unsigned sending_queue_ = 0;     // the transmit queue whose ring is being walked
    int matched_etype_filter_ = -1;  // the EtherType filter the last steered frame met
    bool InsertsCmTag(const ring::TransmitPacket& packet) const;
    void InsertCmTag(ring::Frame& frame) const;
    uint32_t EtherTypeFilterMark() const;
    bool StripsVlanTags() const;
    static uint16_t InnerEtherType(const ring::Frame& frame);

    // ---- Energy Efficient Ethernet and link flops (gigabit_eee.cpp).
    // EEER bit 31: the link rests in Low Power Idle.
    uint32_t LowPowerIdleBit() const;
    void NoteFrameSent();
    // A frame of this many bytes leaves on the wire: the tail write that
    // sent it returns once it is out (see `Board::transmit_pace_ns`).
    void SpendWireTime(size_t bytes);
    void UpdateLinkFlops();
    // The host's EEE choice in EEER survives a reset of the MAC.
    uint32_t EeeControlKeptOverReset() const;
    void RestoreEeeControl(uint32_t value);
    uint64_t last_frame_sent_ns_ = 0;
    uint64_t next_link_flop_at_ = 0;  // 0: the link is down, no flop due
    // ---- end of the EEE and link-flop members.
    uint64_t Now() const;
    // Lets time-driven state catch up before every register access: the
    // link watch, the Q401's flash update and QAV arbiter and the timer's
    // target each look at little more than a flag or two; the engines that
    // finish at a moment (the flash commit, the size-word patch, the
    // firmware's command, reset and start) are looked at only once the
    // earliest of their moments has come. Work that decides a register's
    // value from the time alone (the auto-read, an EEPROM write cycle) is
    // done when that register is read.
    void Update();
    // The engines that finish at a moment, and the next moment one of them
    // is due (0: at the next access, as after a write that starts one, a
    // reset or a poke, which may clear what one set; kNever: none runs).
    void RunDueEngines();
    uint64_t engines_due_at_ = 0;
    void LoadFromNvm();
    // No NVM chip on the lines (eeprom=none without a flash NVM).
    bool NoChip() const { return !chip_ && !config_.flash_nvm && config_.family != Family::kQ401; }
    bool SaveNvm();
    void StoreFailed();
    std::string NvmFileName() const { return config_.name + ".nvm"; }
    std::string FlashFileName() const { return config_.name + ".flash"; }
    bool FiberLinkUp() const;
    // Light on a fiber or SerDes receiver: the board's signal, while a wire
    // that names the port is joined.
    bool Light() const { return board.signal && !unplugged_; }
    void DriveEeprom();
    void RunFirmwareCommand();
    bool AnswerFirmwareCommand(std::vector<uint8_t>& block);

    // Register behaviours.
    uint32_t ReadCtrl(uint32_t offset);
    void WriteCtrl(uint32_t offset, uint32_t value);
    uint32_t ReadStatus(uint32_t offset);
    uint32_t ReadEecd(uint32_t offset);
    void WriteEecd(uint32_t offset, uint32_t value);
    uint32_t ReadEerd(uint32_t offset);
    void WriteEerd(uint32_t offset, uint32_t value);
    uint32_t ReadEewr(uint32_t offset);
    void WriteEewr(uint32_t offset, uint32_t value);
    void WriteCtrlExt(uint32_t offset, uint32_t value);
    uint32_t ReadMdic(uint32_t offset);
    void WriteMdic(uint32_t offset, uint32_t value);
    void DrivePhyReset(uint32_t ctrl);
    uint32_t ReadMphyControl(uint32_t offset);
    void WriteMphyControl(uint32_t offset, uint32_t value);
    uint32_t ReadMphyData(uint32_t offset);
    void WriteMphyData(uint32_t offset, uint32_t value);
    uint32_t ReadRxcw(uint32_t offset);
    uint32_t ReadZero(uint32_t offset);
    void WriteImc(uint32_t offset, uint32_t value);
    void WriteInterconnect(uint32_t offset, uint32_t value);
    uint32_t ReadCounter(uint32_t offset);
    uint32_t ReadSwsm(uint32_t offset);
    void WriteSwsm(uint32_t offset, uint32_t value);
    uint32_t ReadFwsm(uint32_t offset);
    uint32_t ReadHicr(uint32_t offset);
    void WriteHicr(uint32_t offset, uint32_t value);
    void WriteHostRam(uint32_t offset, uint32_t value);
    uint32_t ReadFwResetStatus(uint32_t offset);
    uint32_t ReadManc(uint32_t offset);
    uint32_t ReadHostRam(uint32_t offset);
    uint32_t ReadFactps(uint32_t offset);
    uint32_t ReadPcsStatus(uint32_t offset);
    uint32_t ReadPcsPartner(uint32_t offset);
    uint32_t ReadI2ccmd(uint32_t offset);
    void WriteI2ccmd(uint32_t offset, uint32_t value);
    uint32_t ReadSwFwSync(uint32_t offset);
    void WriteSwFwSync(uint32_t offset, uint32_t value);
    uint32_t ReadThermal(uint32_t offset);
    uint32_t ReadConfigDone(uint32_t offset);
    uint32_t ReadInternalTemperature(uint32_t offset);
    uint32_t ReadI2cPins(uint32_t offset);
    void WriteI2cPins(uint32_t offset, uint32_t value);
    bool I2cHostData() const;
    void ResetI2cBus();
    void WriteAutoload(uint32_t offset, uint32_t value);
    void WatchPowerState(unsigned offset, unsigned width, uint32_t value);
    void UpdatePll();
    uint32_t Read8BitControl(uint32_t offset);
    void Write8BitControl(uint32_t offset, uint32_t value);
    void WriteReadOnly(uint32_t offset, uint32_t value);
    void WriteStatus(uint32_t offset, uint32_t value);
    void WriteLedControl(uint32_t offset, uint32_t value);
    uint32_t ReadFla(uint32_t offset);
    void WriteFla(uint32_t offset, uint32_t value);
    void DriveFlash();
    uint32_t CommitEraseBytes() const;
    void StartSequencedCycle();
    uint8_t SequencedStatus();
    void SaveFlash();
    std::vector<uint8_t>* FlashArray();
    // The flash software interface (FLSW) of the Q401 map.
    static void AddFlswRegisters(Table& table);
    uint32_t ReadFlswCommand(uint32_t offset);
    void WriteFlswCommand(uint32_t offset, uint32_t value);
    uint32_t ReadFlswData(uint32_t offset);
    void WriteFlswData(uint32_t offset, uint32_t value);
    void LoadFlswData();
    void ProgramFlswPage();
    uint32_t ReadAuthentication(uint32_t offset);
    void WriteAuthentication(uint32_t offset, uint32_t value);
    // The flash window in a memory BAR and the base driver's flash and
    // register requests.
    void AttachFlashAccess(PciFunction& function);
    uint64_t ReadFlashWindow(uint64_t offset, unsigned width);
    void WriteFlashWindow(uint64_t offset, unsigned width, uint64_t value);
    int ServeBaseDriver(PciFunction& function, NvmRequest& request);
    // The hub's indirect register window.
    void WriteIndirectCommand(uint32_t offset, uint32_t value);
    // The hub's flash controller.
    void SetUpHubFlash();
    void SaveHubFlashChange();
    void StartHubFlashCycle();
    void UpdateHubFlash();
    uint16_t HubFlashStatus();
    uint32_t HubEecBankBits() const;
    uint32_t ReadHubBankSize(uint32_t offset);
    // The PF's mailboxes.
    uint32_t ReadPfMailboxControl(uint32_t offset);
    void WritePfMailboxControl(uint32_t offset, uint32_t value);
    uint32_t ReadPfMailboxMemory(uint32_t offset);
    void WritePfMailboxMemory(uint32_t offset, uint32_t value);
    uint32_t ReadVfCause(uint32_t offset);
    void WriteVfCause(uint32_t offset, uint32_t value);
    uint32_t ReadVfReset(uint32_t offset);
    void WriteVfReset(uint32_t offset, uint32_t value);
    // kQ401.
    uint32_t ReadEecdQ401(uint32_t offset);
    void WriteEecdQ401(uint32_t offset, uint32_t value);
    void WriteEerdQ401(uint32_t offset, uint32_t value);
    uint32_t ReadEerdQ401(uint32_t offset);
    uint32_t ReadShadowWrite(uint32_t offset);
    void WriteShadowWrite(uint32_t offset, uint32_t value);
    uint32_t ReadInvm(uint32_t offset);
    void WriteInvm(uint32_t offset, uint32_t value);
    uint32_t ReadInvmLock(uint32_t offset);
    void WriteInvmLock(uint32_t offset, uint32_t value);
    uint32_t ReadOtpControl(uint32_t offset);
    void WriteOtpControl(uint32_t offset, uint32_t value);
    uint32_t ReadOtpProtection(uint32_t offset);
    void LoadShadowRam();
    void UpdateQ401();
    // A bank commit's erase: blocks of the chip's sector size, 0 for the
    // whole chip, or none (an opcode the chip does not know).
    static constexpr uint32_t kWholeBankErase = 4096;
    static constexpr uint32_t kNoErase = UINT32_MAX;
    void MirrorShadowBank();
    bool FlashHoldsBanks() const;
    bool BankMarked(uint32_t bank) const;
    void LoadMarkedBank(std::vector<uint16_t>* copy);
    // How a commit into the flash ended: the image taken; stopped, the part
    // still running from the bank it ran from (a write that read back
    // otherwise than written); or never (a write the state could not keep,
    // a chip that stays busy).
    enum class CommitEnd { kTaken, kStopped, kHung };
    CommitEnd CommitImage(const std::vector<uint16_t>& image, uint32_t erase_bytes);
    CommitEnd WriteOtherBank(const std::vector<uint16_t>& image, uint32_t erase_bytes);
    bool commit_hung_ = false;  // a commit (or Q401 flash update) that never ends
    bool OtpProgrammable() const;
    void LoadSavedInvm();
    bool SaveInvm();

    void LoadSavedNvm();
    WriteFault TakeNvmWrite();
    void EnsurePoweredUp();
    uint64_t ReadIoPorts(uint64_t offset, unsigned width);
    void WriteIoPorts(uint64_t offset, unsigned width, uint64_t value);
    bool ReadCsrWindow(const PciFunction& function, unsigned offset, unsigned width, uint32_t* value);
    bool WriteCsrWindow(const PciFunction& function, unsigned offset, unsigned width, uint32_t value);

    Config config_;
    Machine* machine_ = nullptr;
    uintptr_t base_ = 0;
    bool own_window_ = false;        // Attach() registered a window of its own
    bool power_up_pending_ = false;  // behind a function: power up at the first access
    uint32_t io_address_ = 0;        // what the I/O address port holds
    bool through_io_ = false;        // the access in progress came through the I/O window
    bool through_duplicate_ = false;  // ... or through the CTRL duplicate at 0x0004
    // The bit-banged MDIO lines (see DriveMdio).
    enum class MdioState { kPreamble, kFrame, kRead };
    MdioState mdio_state_ = MdioState::kPreamble;
    uint32_t mdio_ones_ = 0;
    uint64_t mdio_frame_ = 0;
    unsigned mdio_bits_ = 0;
    uint16_t mdio_data_ = 0;
    unsigned mdio_read_edges_ = 0;
    bool mdio_out_ = false;
    void DriveMdio(uint32_t before, uint32_t after);
    void WriteCtrlDuplicate(uint32_t offset, uint32_t value);
    uint32_t i2ccmd_ = 0;
    uint64_t i2c_done_at_ = 0;
    const Table& table_;
    const Index& index_;
    RegisterValues values_;
    NvmStorage nvm_;
    std::vector<uint16_t> saved_nvm_;  // the NVM as the state directory keeps it
    bool store_failed_ = false;        // a change could not be kept: the part failed the write
    std::unique_ptr<EepromChip> chip_;
    std::unique_ptr<flash::SpiFlash> spi_flash_;
    std::unique_ptr<flash::ParallelFlash> parallel_flash_;
    uint32_t fla_host_ = 0;
    bool fla_erasing_ = false;  // a whole-flash erase started through FLA bit 31
    uint32_t eecd_flash_writes_ = 0;  // EECD bits 5:4 as the host wrote them
    // FLSW: the command as written, the transfer it runs and when it is ready.
    uint32_t flsw_command_ = 0;
    bool flsw_accepted_ = false;
    bool flsw_failed_ = false;
    uint32_t flsw_address_ = 0;
    uint32_t flsw_remaining_ = 0;
    uint32_t flsw_data_ = 0;
    uint64_t flsw_ready_at_ = 0;
    std::vector<uint8_t> flsw_page_;
    bool flsw_erase_stalled_ = false;  // an erase-device command held up by 0x12044 bit 19
    bool authentication_running_ = false;
    uint64_t authentication_done_at_ = 0;
    uint32_t flsw_page_address_ = 0;  // what the host drives on FLA: clock, select, data, request
    CopperPhy phy_;
    std::map<uint32_t, uint32_t> counters_;
    std::array<uint16_t, 32> interconnect_{};

    // Time-driven state.
    uint64_t auto_read_done_at_ = 0;
    uint64_t master_drained_at_ = 0;
    uint64_t firmware_answer_at_ = 0;  // 0: no command pending
    uint64_t firmware_reset_done_at_ = 0;
    uint64_t firmware_ready_at_ = 0;
    uint64_t firmware_start_at_ = 0;
    bool command_pending_ = false;
    uint64_t patch_done_at_ = 0;  // 0: no size-word patch running
    bool patch_taken_ = false;    // the running patch will copy the word
    bool SizeWordGuarded() const;
    void StartSizeWordPatch();
    bool status_valid_ = false;
    bool firmware_resetting_ = false;
    bool firmware_loading_ = false;
    uint32_t mode_before_reset_ = 0;
    uint32_t image_dwords_ = 0;
    std::vector<uint32_t> image_;
    nvm::WordRegister eerd_{false};
    nvm::WordRegister eewr_{true};
    uint32_t eecd_host_ = 0;  // what the host drives: clock, select, data in, request
    uint32_t eecd_control_ = 0;  // further EECD bits the host keeps (bit 20 and the like)
    bool nvm_valid_ = false;     // checksum of the first section right at the last load
    uint64_t commit_done_at_ = 0;
    bool committing_ = false;
    bool commit_refused_ = false;  // the commit running ends without copying
    std::vector<uint16_t> shadow_;
    uint16_t NvmWord(uint32_t address) const;
    void SetNvmWord(uint32_t address, uint16_t value);
    uint32_t mdic_ = 0;
    bool mdic_ready_ = false;
    uint64_t mdic_ready_at_ = 0;
    // The link side.
    uint64_t config_done_at_ = 0;
    uint32_t rxcw_latched_ = 0;
    uint32_t i2c_pins_ = 0;  // what the host drives on 0x102C
    i2c::Bus i2c_bus_;       // the wires of 0x102C and the thermal-sensor controller on them
    bool pll_recovery_armed_ = false;
    uint16_t power_state_ = 0;  // as PCI configuration word 0x44 last set it
    bool device_reset_done_ = false;  // STATUS bit 20
    // kHub: LAN_INIT_DONE after a reset and the PHY-reset-asserted latch.
    uint64_t hub_lan_init_done_at_ = 0;
    bool hub_phy_reset_asserted_ = false;
    uint32_t ReadHubStatus(uint32_t offset);
    void WriteHubStatus(uint32_t offset, uint32_t value);
    void WriteHubCtrl(uint32_t offset, uint32_t value);
    uint32_t ReadHubFwsm(uint32_t offset);
    void WriteHubReceiveAddress(uint32_t offset, uint32_t value);
    bool HubPhyAnswers() const;
    uint32_t mphy_control_ = 0;  // address and line override as last written
    bool mphy_enabled_ = false;
    std::map<uint32_t, uint32_t> mphy_;

    // kHub's flash controller.
    uintptr_t flash_window_base_ = 0;
    uint16_t hub_status_ = 0;   // done and error bits (0-2)
    uint16_t hub_control_ = 0;  // cycle type and byte count as written
    uint32_t hub_address_ = 0;
    uint32_t hub_data_ = 0;
    uint64_t hub_cycle_done_at_ = 0;
    bool hub_cycle_running_ = false;
    // Software sequencing: status byte, 24-bit control, prefix opcodes and
    // opcode types, the eight-entry opcode menu.
    uint8_t hub_ss_status_ = 0;
    uint32_t hub_ss_control_ = 0;
    uint32_t hub_ss_prefix_types_ = 0;
    uint32_t hub_ss_menu_[2] = {0, 0};
    bool hub_ss_running_ = false;
    bool hub_ss_error_ = false;
    uint64_t hub_ss_done_at_ = 0;
    bool hub_cycle_error_ = false;  // the running cycle ends with the error bit
    bool power_lost_ = false;

    // kQ401.
    std::vector<uint16_t> shadow_ram_;
    std::array<uint32_t, kInvmDwords> invm_{};
    std::array<bool, kInvmGroups> invm_locks_{};
    uint32_t eecd_q401_ = 0;          // bits the host wrote that the part keeps
    uint32_t shadow_write_ = 0;       // the shadow-RAM write register as last written
    uint64_t shadow_write_done_at_ = 0;
    uint64_t flash_update_done_at_ = 0;     // 0: no flash update running
    bool flash_update_pending_ = false;     // started and not finished (it may never finish)
    bool eerd_loaded_by_part_ = false;      // the reset's own shadow-RAM load went through EERD
    bool flash_update_refused_ = false;     // the update running ends without copying
    bool valid_bank_ = false;         // EECD bit 25: the flash bank the part loads from
    bool otp_enabled_ = false;        // the write-enable value is in the OTP write control
    uint64_t otp_busy_until_ = 0;

    // ---- Interrupt messages (gigabit_interrupts.cpp) ----
    // The cause set (ICS, 0xC8): a write raises its causes as events would.
    static void AddCauseSetRegister(Table& table);
    void WriteIcs(uint32_t offset, uint32_t value);
    // A raised cause that IMS lets through sends the function's message.
    void SignalCauses(uint32_t causes);
    PciFunction* function_ = nullptr;  // the function behind which the model sits, when it sits behind one
    // ---- self tests (gigabit_selftest.cpp): the manageability feature bit,
    // the firmware's status and clock, the thermal override and alarms, the
    // PHY powered down by CTRL bit 24, and the circuit-breaker filters.
    static void AddSelfTestRegisters(Table& table, Family family);
    uint32_t ReadFeatureControl(uint32_t offset);
    uint32_t ReadEecdWithWriteEnable(uint32_t offset);
    void KeepWritableBits(uint32_t aligned);
    uint32_t ReadFlashControl(uint32_t offset);
    uint32_t ReadBreakerRegister(uint32_t offset);
    void WriteBreakerRegister(uint32_t offset, uint32_t value);
    uint32_t ReadFirmwareStatusWord(uint32_t offset);
    uint32_t ReadFirmwareClock(uint32_t offset);
    uint32_t ReadSensorReading(uint32_t offset);
    uint32_t ReadAlarmState(uint32_t offset);
    uint32_t ReadBreakerCapability(uint32_t offset);
    uint32_t ReadBreakerCount(uint32_t offset);
    // Whether the circuit breaker lets a frame out; counts what it passes.
    bool BreakerPasses(const ring::Frame& frame);
    // ---- transmit checksum insertion (gigabit_offload_tx.cpp): whether a
    // packet's descriptors ask for inserted checksums, and their insertion.
    static bool AsksForChecksums(const ring::TransmitPacket& packet);
    void InsertTransmitChecksums(const ring::TransmitPacket& packet, ring::Frame& frame) const;
    // ---- end of the transmit checksum insertion members.
    // ---- security engines, VLAN filter and wake-up filters
    // (gigabit_offload_rx_security.cpp).
    bool SecuresTransmit(const ring::TransmitPacket& packet) const;
    void SecureTransmitFrame(const ring::TransmitPacket& packet, ring::Frame& frame);
    bool VlanFilterDrops(const ring::Frame& frame) const;
    void NoteWakeUpFrame(const ring::Frame& frame);
    // False when the Wirelock engine drops the frame.
    bool RecogniseSecuredFrame(ring::Frame& frame, ring::Completion& completion);
    bool SegmentSecuredPacket(const ring::TransmitPacket& packet, const ring::Frame& frame,
                              std::vector<ring::Frame>* segments) const;
    // ---- end of the security, VLAN filter and wake-up members.
    bool BreakerOn() const;
    void ResetSelfTestState();
    bool phy_powered_down_ = false;  // CTRL bit 24 until the next reset
    uint32_t thermal_alarms_ = 0;    // 0x8110 bits 30, 1 and 0 as the levels latched them
    uint32_t firmware_restarts_ = 0;
    uint32_t breaker_matches_ = 0;

    // ---- vectors (gigabit_msix.cpp): the extended causes and their
    // vectors, messages held while a vector is masked, and the host
    // interrupt an unmasked cause raises.
    static void AddVectorRegisters(Table& table, Family family);
    // The parts' MSI capability takes 64-bit message addresses (a
    // description's msi= key still sets it as it asks).
    static void PresentMsiCapability(PciFunction& function);
    void WriteVectorCauseSet(uint32_t offset, uint32_t value);
    void WriteVectorMaskSet(uint32_t offset, uint32_t value);
    void WriteVectorCausesClear(uint32_t offset, uint32_t value);
    uint32_t ReadVectorCauses(uint32_t offset);
    uint32_t ReadPendingVectors(uint32_t offset);
    void WritePendingClear(uint32_t offset, uint32_t value);
    bool HasVectorCauses() const;
    bool VectorBitmapsSet() const;
    void RaiseVectorCauses(uint32_t causes);
    uint32_t VectorCauses(unsigned vector) const;
    void RouteLegacyCauses(uint32_t unmasked);
    bool MsixOn() const;
    void SendVector(unsigned vector);
    void WatchVectorTable(int bir);
    void SendPendingVectors();
    void RaiseHostInterrupt();
    bool vector_table_watched_ = false;
    uint32_t pending_vectors_ = 0;  // messages held for masked vectors, as PBACL reads

    // ---- the SOV parts' circuit breaker behind the hub's indirect window
    // (gigabit_selftest.cpp)
    bool InSovBreaker(uint32_t address) const;
    uint32_t SovBreakerWord(uint32_t address) const;
    void PutSovBreakerWord(uint32_t address, uint32_t value);
    std::map<uint32_t, uint32_t> sov_breaker_;
};

}  // namespace sim::gigabit
