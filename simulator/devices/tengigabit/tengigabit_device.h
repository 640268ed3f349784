// A 10-gigabit Ethernet controller as its driver meets it: a register file
// with the behaviour of each register where it is defined, an SPI EEPROM on
// the EEPROM lines of EEC, the EEPROM read and write registers, the software
// semaphore between drivers and the software/firmware synchronisation register
// that a simulated firmware can hold; a serial flash on the flash-access lines
// and in a BAR window (tengigabit_flash.cpp); device control with the PCIe
// master disable, clear-on-read statistics, LED control, queue and DCA
// controls, the security receive path, the receive filters (address banks,
// pools, multicast, VLAN and unicast tables, anti-spoofing), and the link and
// flow-control registers with a link state a test scripts; the offload engines
// (IPsec SA memories and the inline IPsec engine, Trafsort table, receive
// steering); the PCI configuration words the driver reads (MSI-X control, PCIe
// device and link status, completion time-out).
//
// The register map differs by MAC group: the Q503EM_a keeps EEC, the
// semaphores and the firmware status in a block of its own. Each map has one
// behaviour table.
//
// Attach() registers the device's register window with a simulated machine;
// every register accessor that reaches an address in the window lands here.
//
// `model=tengigabit` puts the 10-gigabit device model behind the function: BAR
// 0 (a memory BAR) holds its 128 KB register window, the first I/O BAR the
// address port (at the base) and the data port (base + 4) onto the same
// registers, and configuration bytes 0x98 (register offset, bit 31 enables)
// and 0x9C (data) the CSR window; other BARs (the MSI-X table) stay plain
// storage. The device IDs 0x1512, 0x1528, 0x155C, 0x1560 and 0xF0C2 get the
// Q502 map (NVM in a shadow RAM in front of the flash, 1024 words by default);
// the Q503 IDs (0x1562, 0x1563, 0x15D1, 0xF0C6) the Q503 map, the Q503EM_x IDs
// (0x15A7-0x15B0, 0xF0C7) the Q503EM_x map and the Q503EM_a IDs
// (0x15C2-0x15E5, 0xF0C9) the Q503EM_a map, each with a 1024-word shadow RAM
// that the firmware serves through host-interface commands (give these a 256
// KB BAR 0, as their driver maps that much; the registers sit in its first 128
// KB); any other ID the Q351/Q352 map with an SPI EEPROM of 512 words, which
// EERD reads and the EEC lines reach (receive address 0 is loaded from its LAN
// MAC section at power-up; a write whose save fails is undone and leaves the
// chip busy for good). The NVM persists as `tengigabit-SSSS-BB-DD.F.nvm` in
// the state directory (on the Q502 map: the flash, written only by a commit).
// Each finished commit flips EEC bit 25 (the bank); a revision-0 part (`rev`
// 0) that finds it set after its commit commits a second time.
//
// On the Q351/Q352 map ANLP1 leaves autonegotiation state 0 5 ms after AUTOC
// bit 12 restarts it (fault `autoneg_never`), the analog core sits behind
// 0x04800 and CORECTL 0x14F00, and the 0x1558 grants its shared I2C bus in
// ESDP bit 1 while bit 0 requests it (fault `qsfp_bus_never_granted`). Every
// map has the PF side of 64 VF mailboxes (buffers 0x13000 + 64n, control
// 0x04B00 + 4n, requests and acknowledgements in 0x00710-0x0071C, VF reset
// events in 0x00600/0x001C0 on this map and 0x00700/0x00704 on the others) on
// the shared channel model; a test plays the VF on `vf_mailboxes[n]`, or puts
// a VF's window on mailbox n (`TengigabitVfDevice`, tests only: 16K, VFCTRL
// 0x00000 with bit 26 the function reset that clears itself, the mailbox
// control register 0x002FC in the layout the gigabit VF has (bits 4, 5 and 7
// clear when read; bit 6 reads set while the reset lasts, 20 us by default)
// and the 16 words at 0x00200); `sim::mailbox::PfResponder` on the channel
// plays the PF's driver. With `sriov=N` the VF windows come from the shared
// SR-IOV capability (see the gigabit model): First VF Offset 0x180, VF Stride
// 2, VF device ID 0x10ED on the Q351/Q352 map and 0x1515 on the others, VF n a
// `TengigabitVfDevice` on `vf_mailboxes[n]`; 0x11088 (bit 31 enable, VF number
// from bit 16, byte offset in bits 15:0) and 0x1108C reach a VF's register
// through the PF (0 and dropped while they name no VF). The registers the PF's
// SR-IOV set-up writes (MRQC 0x5818, the pool selects 0xA600 + 8n, GCR
// 0x11000, GCR_EXT 0x11050, GPIE 0x898, PFVTCTL 0x51B0, RTTDCS 0x4900, MTQC
// 0x8120) hold what is written. The PF also holds its VFs' registers where the
// VF register translation puts them (`tengigabit_vf_copies.cpp`), for a VF
// adapter that reaches them through its parent: VF n's control register at
// 0x00300 + 4n and its side of the mailbox at 0x04C00 + 4n are VF n's window
// registers (0 and dropped without `sriov=N` or beyond its count); the
// interrupt, PSRTYPE, transmit-enable (0x08110/0x08114) and counter copies
// (good packets and octets received 0x0101C/0x01020 + 64n, multicast 0x0D01C +
// 64n, packets transmitted 0x08300 + 4n, octets 0x08400 + 8n) hold what is
// written or set; a VF's queues are the PF's queues 4n on, and the split
// control of queues 0-15 (0x02100 + 4q) also answers at 0x01014 + 0x40q. Its
// keys are read in tengigabit_pci.cpp.
//
// On the Q502 map EERD answers at once from the shadow RAM; EEWR writes the
// shadow RAM (fault for tests, every map: `faults.eewr_failures` names EEWR
// writes by their number since power-up, each of which leaves its word as it
// was and reports done only 600 ms later, after a driver has given up on it);
// a write of EEC bit 23 starts a commit (`commits` counts them): EEC bit 26
// reads clear for 20 ms, then the shadow RAM is in the flash and the state
// file. A commit whose save fails never ends (bit 26 stays clear) and the
// flash keeps its old contents. With `flash` a commit (and the Q503 firmware's
// 0x36) saves two files that hold the same bytes, the NVM file and then the
// flash's NVM bank; when the flash's save fails the NVM file is put back (one
// more save), so that both show what the part loads after a power cycle (a
// power loss between the two saves, `save-fault KILL@N`, leaves them apart).
// SWSM bit 0 and SW_FW_SYNC bit 31 are taken by the read that finds them
// clear; SW_FW_SYNC keeps the software bits 0x1C0F and shows the firmware's:
// 0x10 and 0x20 for the NVM, bits 6-8 for the others, 0x2000/0x4000 for the
// I2C ports. Receive address 0 (0x5400/0x5404) holds the address of the
// function's LAN MAC section at power-up. Limits: a VF's window is not put
// behind a PCI function (no description key; tests attach it).
//
// On the Q503 maps the firmware serves the flash commands: 0x30 read (address
// and length big-endian in bytes 4-9; the reply carries its length in byte 1
// and bits 7:5 of byte 2 above the status and the data from byte 12), 0x32
// write (the data from byte 12, programming only clears bits), 0x35 erase
// (address and a count of 4 KB sectors in byte 8) and 0x37 identity (bytes 4-7
// the size, byte 8 bit 7 set, bytes 9-10 the JEDEC ID). Their header carries
// the payload length in bytes 1-2, big-endian. Reads, writes and erases need
// the software's NVM bit (SW_FW_SYNC bit 0), a payload length that fits the
// command, at most 1024 bytes, a 4 KB-aligned erase and a range inside the
// flash; anything else is answered with status 2 and nothing done. Without a
// flash the identity answers with byte 8 clear.
//
// On the Q503 maps the same shadow RAM and SW_FW_SYNC layout hold, and the
// firmware serves the shadow RAM through host-interface commands (header byte
// 0 the command, bytes 1-2 the 16-bit length, bytes 4-7 the big-endian byte
// address, 8-9 the big-endian byte length): 0x31 fills the shared memory from
// 0x1580C (two words per register, low half first), 0x33 writes the word in
// bytes 12-13, 0x36 commits the shadow RAM to the flash and the state file
// (`commits` counts them; a commit whose save fails ends without status). The
// other commands answer with command, data length, status (1 success) and
// checksum in the header: 0x0B reads or writes the internal-link register at
// bytes 6-7 (value big-endian at bytes 10-13, the read's at bytes 4-7; the
// fault `sideband_refused` refuses it with a chosen status and does nothing),
// 0x0A grants the PHY token (status 1) or answers the scripted statuses (0x80:
// retry later), 0x05 logs the firmware-PHY activity and answers its scripted
// data words and status. 0x3A writes NVM configuration: bytes 1-2 give the
// block's whole length (the 12-byte command block and the records), byte 4 the
// section (0 the feature configuration at NVM word 0x49, bit 15 counting 4 KB
// sectors, entries of id and value until an id of 0xFFFF; 1 the immediate
// fields at word 0x4E), bytes 8-9 the records' length; the records (id and
// value, big endian) from 0x1580C replace the values of the entries with the
// same ids, and the shadow RAM is committed (`commits`). Lengths that
// disagree, overrun the window or are not whole records, another section kind,
// a missing section or an id the section lacks refuse the whole block with
// nothing changed. The sideband registers 0x11144 (a write selects the
// register, offset in bits 27:0 and device type in bits 31:28) and 0x11148
// (its data) reach the same internal-link registers; faults keep the busy bit
// 31 set or report an error code in bits 18-27. The lane mode register 0x5054
// (LAN 1's 0x9054) takes a write with its restart bit 31 at once and clears
// the bit; the fault `lane_restart_stuck` keeps it set, as a lane that never
// finishes its restart. A host-interface fault can be limited to one command
// code. Limits: the flash is not reachable through a flash window; the retimer
// and port expander of a Q503EM_x SFP cage are the shared I2C parts (a
// checksummed register device at 0xBE, a byte memory at 0xE0) that a test
// attaches.
//
// The 10-gigabit model is built from a configuration (register map, SPI EEPROM
// fitted or not, NVM size, address width, page size and write time of the
// chip, initial NVM image, LAN function, firmware mode) and attached with
// `Attach(machine, base)`, or put behind a PCI function with
// `model=tengigabit`; its NVM persists as `<name>.nvm` in the state directory.
// The shared code's tests reach it through a test family. Its EEPROM read
// completes 2 µs after the start, a write 1 ms after; the SPI chip programs a
// page in 3 ms by default. On the Q502 and Q503 maps FWSM bit 15 reads set
// (the firmware image checked valid) unless the fault `firmware_invalid` is
// on, which the description's `firmware=corrupt` turns on from the start. Its
// configuration also sets the PCIe link status (0xB2, x8 at 5 GT/s by
// default), the completion time-out value (0xC8), the MSI-X control word (0x62
// and 0x72), the LAN swap bit, LED control and the first receive packet-buffer
// size (512 KB) at reset; the PCIe master stops 50 µs after a master disable.
// Faults: master never stops, PCIe transactions stay pending, security receive
// path never ready. LINKS takes a script of values (each read takes the next,
// the last stays); link-partner and module registers are set from the test.
// Every write to the LED control register 0x00200 is kept in `led_changes`
// with its virtual time, as in the gigabit model: a blink leaves the register
// as it found it, so only the record shows it happened. `bypass=q352` or
// `bypass=q502` fits a bypass controller on the extended pins, wired as on
// that MAC's boards. The model answers its configuration words through the
// function's configuration hook; the core reads two-byte configuration words
// only with the kernel module, so the tests that need them run with it. Every
// other register keeps what the host writes; statistics clear on read. MDIO:
// MSCA acts at once and keeps its busy bit 30 for 5 µs (`mdio_ns`); the
// clause-45 PHYs (`clause45_phy.*`) sit at configured addresses with
// identifier (1.2/1.3), abilities (1.4, 1.0xB), firmware versions (30.0x20,
// 30.0xB), a reset in 4.0 bit 15 that clears 5 ms after it is set (and shows
// as bits 1:0 of 1.0xCC02), over-temperature in 1.0x9005 bit 3, and the
// loopbacks that send the MAC's frames back to it (PCS 3.0 bit 14, PHY XS 4.0
// bit 14, the copper PHYs' system-interface loopback 30.0xC47A bit 11), so a
// PHY-loopback test moves real frames; `AddPhy` fits one to a function a
// machine description built. A PHY in front of an SFP+ cage (the Q351's NL
// PHY) reads the module's memories (`AddModule`, the I2C bus's byte memories)
// for the MAC: 1.0xC30A with bit 8 names device and offset, 1.0xC30C bits 1:0
// read 3 for 1 ms, then 1 with the byte in 1.0xC30B's high half, or 2 when no
// device acknowledged; fault: the read never finishes. A copper PHY's cable
// diagnostic (`clause45_phy_tdr.cpp`): writing 30.0xC470 with bit 4 starts it,
// bit 4 reads 1 for `tdr_ns` (1.5 s), then 30.0xC800 holds the fault codes of
// pairs A-D (`tdr_pairs`, bits 12-14, 8-10, 4-6, 0-2) and 30.0xC801, 0xC803,
// 0xC805 and 0xC807 each pair's worst reflection (metres in the high byte,
// amplitude in the low); the results read 0 while a run is on and take no
// write; fault: `tdr_never_completes`. Beside it runs the TN PHY's own engine:
// writing 30.0 with bit 12 (0x1000) starts it, bit 12 reads 1 for `tdr_ns`
// while the register's other bits (the PHY's power) keep what was written,
// then 30.17 holds a status nibble per pair (pair A in bits 3:0: 0x2 open, 0x3
// short, 0x4 mismatch, 0x8 unusable) and 30.18-30.21 each pair's length, or
// the distance of its fault, in tenths of a metre. With a cable fitted
// (`cable_fitted`, the shared record of `cable.h`) both engines take their
// results from it (0xC800 codes: 4 short, 7 open, 1 mismatch, 2 unusable; the
// reflection at the fault, or at the far end of a good pair), and
// `engine:stuck` keeps both running. While 1.0xE400 bit 15 (external loopback)
// is set, the PHY state in 7.0xC810 bits 13:9 reads 4. An empty address reads
// 0xFFFF. A clause-22 frame (start code 01 in MSCA bits 29:28, the register in
// bits 20:16, opcode 1 write from MSRWD's low half, 2 read into its high half)
// reaches the PHY's registers of device 0, as an external 1 Gb/s PHY answers
// them. Faults: busy bit stuck, reset never completes. MMNGC (0x042D0) keeps
// what a test sets (bit 0: the manageability veto). I2C: the control register
// (0x00028 with bits 0x1-0x8, or 0x15F5C with output-enable and
// bit-bang-enable bits on the Q503 maps) drives a shared bit-level bus
// (`simulator/devices/i2c/`: open-drain lines, start and stop, byte memories
// with an address pointer for module EEPROMs at 0xA0/0xA2 and sensors at 0xF8,
// a device of checksummed 16-bit registers), with clock stretching for a set
// time after each clock release and refused acknowledges on request (the next
// N transfers or always). Host interface: shared memory 0x15800-0x15EFF,
// control 0x15F00 (bit 0 enabled unless configured off, bit 1 pending cleared
// 3 ms after a command, bit 2 status valid), 0x15F0C. A test may script the
// answer to a command code (`host_replies`: short, long or malformed replies),
// which then comes whatever the block held. Otherwise the firmware first
// checks the header checksum (byte 3 makes the header and its data bytes sum
// to zero; 0xFF, the default a driver sends when it computes none, is taken
// unchecked) and then carries out the commands it serves: the driver version
// 0xDD on every map (kept in `driver_versions`) and the Q503 commands below. A
// wrong checksum or any other code is refused: the reply header holds the code
// and status 2, status valid is set, nothing is done (`host_refusals` counts
// them). The status is the model's choice: the driver treats every status but
// 1 as a failure. Faults: pending never cleared, done without status valid.
// Bypass controller (pins of the Q352 or Q502 layout on ESDP): 32-bit
// exchanges, each answer shifted out during the next exchange; a control word
// (answers carry status bits 0xC), a 256-byte log EEPROM (byte 1 the log base;
// answers carry the newest entry's position `log_head` in bits 27:20; bits 29
// and 16 together write a byte); fault: control writes ignored.
//
//   pci 0000:0e:00.0 id=8086:1560 subsystem=8086:0000 class=020000 rev=1 bar0=mem:0xf1c00000:256K bar2=mem:0xf1c40000:16K bar4=io:0xe500:32 caps=0x01,0x05,0x11,0x10 express msix=2:0:64 model=tengigabit mac=001b21a00e00 checksum phy=0x01540200 flash=64K
//
// The built-in Q503 and Q503EM_a (buses 0x1b and 0x1c) carry a 64 KB flash
// each for the same reason, with BAR 0 of 512 KB (the window starts at 0x40000
// on these maps) and their BAR 2 moved to 0xd1d00000 and 0xd1d04000 out of it;
// the Q503 has its copper PHY (identifier 0x01540223, the one the shared code
// assumes for this MAC) at MDIO address 0, so that its PHY loopback test has a
// PHY to loop in. The Q503EM_a is a KR backplane port (PHY type 4, backplane
// media) with no PHY on its MDIO bus: its supported-test list does not offer
// the PHY loopback, and test 6 run anyway loops in its internal link block
// (the transceiver loopback). The Q351 (bus 0x1a) has a 64 KB flash behind its
// 64 KB BAR 2: the part shows that BAR only with a flash fitted, and the flash
// test runs on every part whose flash BAR is there. Every built-in 10-gigabit
// function has the MSI-X capability these parts carry, with a 64-vector table
// in BAR 2 (on the Q351, whose BAR 2 is its flash, in a BAR 3 of its own), so
// that the MSI-X test, which every 10-gigabit supported-test list offers, has
// vectors to fire.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "devices/flash/spi_flash.h"
#include "devices/i2c/i2c_bus.h"
#include "devices/mailbox/vf_mailbox.h"
#include "devices/nvm/serial_eeprom.h"
#include "devices/nvm/word_registers.h"
#include "devices/phy/mdio_device.h"
#include "devices/register_values.h"
#include "devices/ring/descriptor_ring.h"
#include "devices/ring/tunnel_frame.h"
#include "devices/ring/flow_hash.h"
#include "devices/ring/frame_port.h"
#include "devices/phy/clause45_phy.h"
#include "devices/timesync/timesync_clock.h"

namespace sim {
class Machine;
class PciFunction;
}

namespace sim::tengigabit {

// The clause-45 PHYs on the MDIO bus are the shared model's.
using phy::Clause45Phy;
using PhyConfig = phy::Clause45PhyConfig;

// The firmware's host interface memory: a command and its answer, in BAR 0.
inline constexpr uint32_t HOST_MEMORY = 0x15800;
inline constexpr uint32_t HOST_MEMORY_END = 0x15F00;
inline constexpr uint32_t HOST_MEMORY_WORDS = (HOST_MEMORY_END - HOST_MEMORY) / 4;

// The register maps, one per column of the family's register-offset table.
enum class RegisterMap { kQ35x, kQ502, kQ503, kQ503EmX, kQ503EmA };

// Where a bypass controller sits on the extended software-definable pins
// (clock, data to and from the controller).
enum class BypassPins { kNone, kQ352, kQ502 };

// The bypass controller: 32-bit exchanges, each answered during the next one;
// a control word (type 0) and a log EEPROM (types 2 and 3, address in bits
// 15:8, data in bits 7:0 of the answer, which also carries the position of
// the newest log entry in bits 27:20; a command with bits 29 and 16 set
// writes its bits 7:0 to the address). Byte 1 of the EEPROM holds the log's
// base; entries are 5 bytes from there.
struct BypassController {
    uint32_t control = 0;
    uint8_t eeprom[256] = {};
    uint8_t log_head = 0;
    bool ignores_writes = false;     // control writes never take
    std::vector<uint32_t> commands;  // every complete exchange
};

struct Config {
    RegisterMap map = RegisterMap::kQ35x;
    bool eeprom = true;           // an SPI EEPROM is fitted on the EEPROM lines
    // EEC bit 8 shows the part. A hidden part clears it; EEC's address-width
    // bit and size code still tell the part's geometry, as the board sets them.
    bool eeprom_reported = true;
    uint32_t nvm_words = 512;     // a power of two from 64 words
    unsigned address_bits = 0;    // SPI byte-address bits, 8 (up to 256 words) or 16; 0 chooses by size
    unsigned spi_page_bytes = 32;
    uint64_t program_time_ns = 3'000'000;  // the chip's write cycle
    std::vector<uint16_t> nvm_image;       // first NVM words; the rest read 0xFFFF
    std::string name = "tengigabit0";      // NVM file in the machine's state directory
    uint32_t function = 0;                 // LAN function reported in STATUS bits 3:2
    uint32_t firmware_mode = 0;            // FWSM bits 3:1
    bool lan_swap = false;                 // function-state register bit 30: the ports are swapped
    uint16_t pcie_link_status = 0x0082;    // configuration word 0xB2: x8 at 5.0 GT/s
    uint16_t completion_timeout = 0;       // configuration word 0xC8 bits 3:0
    uint16_t msix_control = 0x003F;        // configuration words 0x62 and 0x72: table size - 1
    uint32_t led_control = 0;              // LEDCTL at reset
    uint32_t rx_packet_buffer = 0x80000;   // RXPBSIZE 0 at reset, in bytes; the others 0
    uint64_t master_stop_ns = 50'000;      // STATUS bit 19 clears this long after a master disable
    std::vector<PhyConfig> phys;           // clause-45 PHYs on the MDIO bus
    BypassPins bypass = BypassPins::kNone;  // a bypass controller on the extended pins
    uint64_t mdio_ns = 5'000;              // MSCA bit 30 clears this long after a command
    bool host_interface = true;            // the firmware enables its host interface (0x15F00 bit 0)
    uint64_t host_interface_ns = 3'000'000;  // the firmware clears the pending bit this long after a command
    // The Q502 map: the NVM is a shadow RAM loaded from the flash at power-up;
    // EERD and EEWR reach the shadow RAM, and only a commit (EEC bit 23) copies
    // it into the flash (the saved state).
    uint8_t revision = 1;                  // revision 0 reports its second bank in EEC bit 25
    uint64_t commit_ns = 20'000'000;       // EEC bit 26 stays clear this long after a commit starts
    bool semaphore_test_writable = false;  // 0x5010 keeps what the host writes (no firmware guards SMBI)
    bool overheated = false;               // the firmware reports an overheat stop (FWSM bit 0, STATUS bit 20)
    bool phy_reset_veto = false;           // the manageability firmware vetoes PHY resets (MMNGC bit 0)
    // The Q351/Q352 map: ANLP1 bits 19:16 leave state 0 this long after AUTOC
    // bit 12 restarts autonegotiation.
    uint64_t autoneg_ns = 5'000'000;
    bool qsfp_bus = false;  // ESDP bit 1 grants the shared I2C bus while bit 0 requests it
    // The Q503 maps: the NVM is a shadow RAM in front of the flash that the
    // firmware serves through host-interface commands (0x31 read, 0x33 write
    // one word, 0x36 commit to the flash); 0x11178 holds the manageability
    // interface selection the board strapped.
    uint32_t mng_if_sel = 0;
    // A Q351: no transmit DMA control (0x4A80), VLAN stripping in VLNCTRL
    // bit 31; with revision 0 it reads every descriptor software wrote
    // complemented.
    bool q351 = false;
    // A serial NOR flash (0 bytes: none) on the flash-access register's
    // lines and behind the flash window (see tengigabit_flash.cpp). Its
    // JEDEC maker and type bytes; the capacity byte follows from the size.
    uint32_t flash_bytes = 0;
    uint16_t flash_id = 0xEF40;
    bool flash_direct = false;   // the flash-access register's direct-access bit (6)
    // The Q503 maps' firmware update: the update behaviour command 0x39
    // answers, how long an apply (0x38) takes before the update counter
    // 0x15F40 moves on, and FWSM bit 5 (the firmware runs its recovery image).
    uint32_t update_behavior = 0;
    uint64_t firmware_apply_ns = 50'000'000;
    bool firmware_recovery = false;
    // ---- The port's surroundings the loopback and alarm tests meet (see
    // tengigabit_cable.cpp): a loopback plug in the port that sends every
    // frame straight back, and the Q351 board's fan (ESDP bit 1 reads set
    // once it has failed).
    bool loopback_plug = false;
    bool fan_failed = false;
    // ---- end of the loopback and alarm surroundings
    // ---- Receive classification and the VF mailbox (see tengigabit_mrq.cpp):
    // a steering fault that puts every steered frame one queue below the one
    // its pool, traffic class and RSS pick (steer=off-by-one), and a VF
    // behind each PF mailbox that answers every message with itself
    // (vf-mailbox=echo).
    bool steer_off_by_one = false;
    bool vf_mailbox_echo = false;
    // ---- end of receive classification and the VF mailbox
    uint16_t device_id = 0;  // the PCI device ID, which a module header must name
    uint64_t flash_sector_erase_ns = 40'000'000;  // a register erase of one 4 KB sector
    uint64_t flash_device_erase_ns = 400'000'000; // a register erase of the whole device
};

// What the firmware does with a host-interface command instead of its usual
// answer.
enum class HostInterfaceFault {
    kNone,
    kNeverDone,       // the pending bit never clears
    kNoStatus,        // done without setting status valid
};

// Faults a test can switch on.
struct Faults {
    bool firmware_holds_nvm = false;     // the firmware keeps the NVM bit (SW_FW_SYNC bit 5)
    uint32_t firmware_holds = 0;         // further resources the firmware keeps, as software bits
    // Not 0: the firmware gives back what the two keys above hold once the
    // virtual clock reaches this time (a firmware that finishes its work).
    uint64_t firmware_releases_at_ns = 0;
    bool smbi_never_free = false;        // another driver keeps SMBI
    bool firmware_holds_swesmbi = false; // SWESMBI never sticks
    bool grant_never = false;            // the EEPROM request is never granted
    bool eerd_never_done = false;
    bool eewr_never_done = false;
    bool master_never_stops = false;     // STATUS bit 19 stays set after a master disable
    bool transactions_pending = false;   // PCIe device status bit 5 stays set
    bool security_path_never_ready = false;
    bool mdio_busy_stuck = false;        // MSCA bit 30 never clears
    HostInterfaceFault host_interface = HostInterfaceFault::kNone;
    uint8_t host_interface_code = 0;     // the fault hits only this command code (0: every command)
    bool bar_reads_all_ones = false;     // the memory BAR answers every read with all ones
    bool autoneg_never = false;          // ANLP1 stays in state 0 after a restart
    bool qsfp_bus_never_granted = false; // another master keeps the shared I2C bus
    bool sideband_busy_stuck = false;    // the sideband control register's busy bit never clears
    uint8_t sideband_error = 0;          // not 0: every sideband access reports this error code
    bool lane_restart_stuck = false;     // the lane mode's restart bit (sideband 0x5054 bit 31) never clears
    bool sa_command_stuck = false;       // an IPsec SA-table command never completes
    bool ipsec_not_processed = false;    // IPsec frames of a known SA arrive without the processed marks
    bool esp_icv_spills = false;         // the ESP ICV written also changes the byte before it
    // The segments of a packet cut under an SA leave as plain TCP segments:
    // every one with the packet's AH or ESP sequence number and no ICV.
    bool ipsec_segments_unprocessed = false;
    // Packets asking for the congestion-management tag leave without it.
    bool cm_tags_not_inserted = false;
    bool trafsort_command_stuck = false; // a Trafsort command (0x0EE2C bits 1:0) never completes
    bool trafsort_never_ready = false;   // the Trafsort control's init-done bit never sets
    bool tuple_priority_ignored = false; // of several matching 5-tuple filters the lowest index wins
    bool wake_status_holds_writes = false;  // the wake-up status register keeps what is written (no clearing)
    bool steering_survives_reset = false;   // a MAC reset leaves the pool, RSS, DCB and EtherType steering as it was
    uint8_t sideband_refused = 0;        // not 0: the firmware refuses sideband commands with this status, doing nothing
    bool firmware_invalid = false;       // the firmware image failed its check: FWSM bit 15 reads clear
    // EEWR writes (numbered from 1 since power-up, as counters.eewr_writes
    // counts them) whose write cycle fails: the word keeps its value and
    // EEWR reports done only kFailedEewrNs later, after a driver gave up.
    std::vector<uint32_t> eewr_failures;
    bool flash_busy_stuck = false;       // a register erase keeps the flash-access busy bit (30) set for good
    bool flash_grant_never = false;      // the flash-access request (bit 4) is never granted
    bool firmware_apply_stuck = false;   // an apply (0x38) never moves the update counter on
    // ---- receive-side coalescing (tengigabit_rsc.cpp): every segment is
    // written back on its own, as without coalescing.
    bool rsc_never_coalesces = false;
    // ---- self-test faults (tengigabit_selftest.cpp)
    std::map<uint32_t, uint32_t> stuck_high;  // register -> bits that always read 1
    std::map<uint32_t, uint32_t> stuck_low;   // register -> bits that always read 0
    // A short in the packet buffer: in FIFO `fifo` (0 receive, 1 transmit),
    // word `word` of line `line` (the address field of its control
    // register), a store that sets any of `bits` sets them all.
    struct FifoShort {
        unsigned fifo = 0;
        uint32_t line = 0;
        uint32_t word = 0;
        uint32_t bits = 0;
    };
    std::vector<FifoShort> fifo_shorts;
    // ---- end of the self-test faults
    // ---- transmit segmentation fault (tengigabit_segment.cpp)
    bool segments_keep_headers = false;  // every segment goes out with the packet's headers unchanged
    // ---- transmit checksum fault (tengigabit_dma.cpp): a packet asking for
    // inserted IPv4, TCP, UDP or SCTP sums goes out as the host wrote it.
    bool tx_checksums_not_inserted = false;
    // A tunnelled packet's sums go where a plain packet's would (the tunnel
    // lengths of the descriptors are not read).
    bool tunnel_offsets_ignored = false;
    // A tunnelled frame's inner sums are not checked on receive.
    bool tunnel_sums_unchecked = false;
    // Trafsort tunnel entries take no frame.
    bool tunnel_filters_ignored = false;
    // The write-back does not say which EtherType filter took a frame.
    bool ethertype_match_unreported = false;
    // ---- receive classification and FCoE faults (tengigabit_mrq.cpp)
    bool nfs_marks_every_frame = false;  // the NFS packet-type bit (0x800) on every received frame
    bool header_variants_ignored = false;  // the receive parser skips no CTSL2 or SIA tag
    bool fcoe_crc_corrupt = false;       // the FC CRC the transmit path appends has its last byte flipped
    // ---- FCoE receive redirection fault (tengigabit_fcoe.cpp): FCoE frames
    // stay on queue 0 whatever the redirection table says.
    bool fcoe_redirection_ignored = false;
    // ---- Wirelock fault (tengigabit_wirelock.cpp): frames the engine opens
    // are written back without the processed bit and result code.
    bool wirelock_not_processed = false;
};

// The header of a module in the flash as the Q503 firmware checks it before
// it takes the module over (little-endian fields): module ID at byte 60,
// module size in bytes at 24, security revision at 40, the module's public
// key at 128 (260 bytes) and the PCI device ID at 644. A test builds its
// images with it.
struct ModuleHeader {
    uint32_t module_id = 0;
    uint32_t size = 0;
    int32_t security_revision = 0;
    uint16_t device_id = 0;
    uint8_t key_seed = 0;  // the public key's bytes are seed + i
};
inline constexpr uint32_t kModuleHeaderBytes = 660;
inline constexpr uint32_t kPublicKeyOffset = 128;
inline constexpr uint32_t kPublicKeyBytes = 260;
void PutModuleHeader(uint8_t* module, const ModuleHeader& header);

// The IPsec SA memories (see tengigabit_offload.cpp).
struct IpsecTables {
    static constexpr uint32_t kAddresses = 128;
    static constexpr uint32_t kEntries = 1024;
    std::array<std::array<uint32_t, 5>, kEntries> transmit{};   // salt, key words 0-3
    std::array<std::array<uint32_t, 4>, kAddresses> addresses{};  // as written (byte-swapped words)
    std::array<std::array<uint32_t, 2>, kEntries> spis{};       // SPI as written, IP index
    std::array<std::array<uint32_t, 6>, kEntries> keys{};       // key words 0-3, salt, mode
};

// One Trafsort table entry: its hash register value, the command that added
// it and the fields of 0x0EE0C-0x0EE24.
struct TrafsortEntry {
    uint32_t hash = 0;
    uint32_t command = 0;
    std::array<uint32_t, 7> fields{};
};

class TengigabitSriov;

class TengigabitDevice {
public:
    static constexpr size_t kWindowLength = 0x20000;
    static constexpr uint64_t kEerdNs = 2'000;
    static constexpr uint64_t kEewrNs = 1'000'000;
    static constexpr uint64_t kFailedEewrNs = 600'000'000;

    explicit TengigabitDevice(Config config);
    // A test sets a statistics counter's count; the host's read clears it.
    void SetCounter(uint32_t offset, uint32_t count) { values_[offset] = count; }
    ~TengigabitDevice();
    TengigabitDevice(const TengigabitDevice&) = delete;
    TengigabitDevice& operator=(const TengigabitDevice&) = delete;

    // Registers the register window at `base`; loads the NVM from the
    // machine's state directory when one is set and holds a saved image.
    void Attach(Machine& machine, uintptr_t base);

    // One 32-bit access as the bus delivers it.
    uint32_t Read(uint32_t offset);
    void Write(uint32_t offset, uint32_t value);
    bool HasRegister(uint32_t offset) const;
    // A configuration-space read as the function sees it: the words the
    // device answers itself come from here, every other byte from `storage`.
    // False when the access touches none of them.
    bool ConfigRead(unsigned offset, unsigned width, const uint8_t* storage, uint32_t* value) const;

    // What the wire and the other end set: a register's value as the
    // hardware holds it (link partner abilities, autonegotiation status,
    // module pins), and a look at it without counting an access.
    void Set(uint32_t offset, uint32_t value) { values_[offset & ~3u] = value; }
    uint32_t Peek(uint32_t offset) const;
    // The link state in LINKS: each read takes the next scripted value until
    // one is left, which then stays. Without a script, a port with a far end
    // (a `wire` line, a plug) reads the link the two ends settle on: up with
    // autonegotiation complete (bits 31:30) at the fastest speed both offer
    // (bits 29:28: 3 10 Gb/s, 2 1 Gb/s, 1 100 Mb/s; the port offers what
    // its PHY advertises, 10 Gb/s alone without one), 0 when they share none.
    std::deque<uint32_t> links_script;
    // Resets requested through CTRL bits 3 and 26: the bits of the last and
    // of each.
    uint32_t resets = 0;
    uint32_t last_reset = 0;
    std::vector<uint32_t> reset_bits;
    // Every value written to the LED control register (0x00200), with the
    // virtual time it was written at: what the LEDs would have shown.
    struct LedChange {
        uint64_t time_ns;
        uint32_t value;
    };
    std::vector<LedChange> led_changes;

    // The bit-banged I2C bus behind the I2C control register (0x00028, or
    // 0x15F5C with its enable bits on the Q503 maps): module memories,
    // sensors and other devices a test adds.
    i2c::Bus i2c;
    uint32_t I2cOffset() const;
    BypassController bypass;
    // The analog core behind the Q351's window (0x04800) and the Q352's
    // CORECTL (0x14F00): a write of (register << 8) | byte stores the byte;
    // with bit 16 set it puts the register's byte into the low byte instead.
    std::array<uint8_t, 256> analog{};
    // The PF side of the VF mailboxes: buffer n at 0x13000 + 64n, control
    // at 0x04B00 + 4n, requests and acknowledgements in 0x00710-0x0071C
    // (write 1 to clear), VF reset events in 0x00600/0x001C0 on this map and
    // 0x00700/0x00704 on the later ones (0x00700/0x00704 clear them on all).
    // A test plays the VF on the channel's own side.
    static constexpr uint32_t kVfMailboxes = 64;
    std::array<mailbox::Channel, kVfMailboxes> vf_mailboxes;
    // The SR-IOV capability and VF windows of a description's `sriov=N`
    // (see tengigabit_sriov.h); null without it.
    std::shared_ptr<TengigabitSriov> sriov;

    // The PHY at an MDIO address, or null when none answers there.
    Clause45Phy* Phy(uint32_t address);
    // A clause-45 PHY fitted to the MDIO bus after the device was built (a
    // board a test assembles around a described function).
    Clause45Phy& AddPhy(const PhyConfig& phy);
    // Further devices on the MDIO bus by address (external PHYs a test
    // attaches; not owned). The configured PHYs answer first.
    std::map<uint32_t, phy::MdioDevice*> mdio_devices;
    // Host-interface replies by command code: the words the firmware puts in
    // the shared memory when it finishes the command, whatever the block
    // held (a test may give short, long or malformed replies here). Without
    // an entry the firmware checks the header checksum and carries out the
    // commands it serves: driver version (0xDD) on every map, and on the
    // Q503 maps the shadow-RAM, sideband, PHY-token, firmware-PHY,
    // receive-disable and NVM-configuration commands. A wrong checksum or
    // any other code is refused with status 2 and nothing done.
    std::map<uint8_t, std::vector<uint32_t>> host_replies;
    // Driver versions the firmware was told (major, minor, build, sub-version).
    std::vector<std::array<uint8_t, 4>> driver_versions;
    // Every command block the firmware took, as words.
    std::vector<std::vector<uint32_t>> host_commands;
    // The Q503 maps' internal link block behind the sideband: 32-bit
    // registers by (device type << 28 | offset); the firmware's sideband
    // command reaches device type 0. A lane mode register (0x5054, LAN 1's
    // at 0x9054) written with its restart bit 31 takes the mode at once and
    // clears the bit.
    std::map<uint32_t, uint32_t> sideband;
    // The PHY token: each request takes the next scripted answer until none
    // is left, then `token_reply` (1 granted, 0x80 retry later).
    std::deque<uint8_t> token_replies;
    uint8_t token_reply = 1;
    uint32_t token_requests = 0;
    // The firmware-controlled PHY: the status of every activity reply, the
    // four data words per activity (zero without an entry), and each request
    // as it came (activity, data words).
    uint8_t fw_phy_status = 1;
    std::map<uint16_t, std::array<uint32_t, 4>> fw_phy_replies;
    std::vector<std::pair<uint16_t, std::array<uint32_t, 4>>> fw_phy_requests;

    // The data path (see tengigabit_dma.cpp): frames leave the transmit rings
    // through this port, looped back while HLREG0 bit 15 is set or a PHY's
    // loopback is on, and frames arriving at it fill the receive queue
    // steering picks (queue 0 when nothing picks one).
    static constexpr unsigned kQueues = 128;
    ring::FramePort& port() { return port_; }
    // What the device writes back for the next frames received, one entry a
    // frame (taken in order): errors, packet and RSS type, RSS hash, further
    // status bits. The VLAN fields come from the frame.
    std::deque<ring::Completion> receive_marks;
    // The on-chip memories behind their indirect windows (see
    // tengigabit_windows.cpp): descriptor-cache lines of four words by line
    // number (receive, transmit), packet-FIFO lines of eight words by the
    // address field of their control register (receive, transmit), and
    // internal-memory words by the address written to 0x02F30.
    std::map<uint32_t, std::array<uint32_t, 4>> descriptor_cache[2];
    std::map<uint32_t, std::array<uint32_t, 8>> fifo_lines[2];
    std::map<uint32_t, uint32_t> internal_memory;
    // Packets as they left the transmit rings, newest last (at most
    // kSentHistory), with the context and data-descriptor words they carried.
    static constexpr size_t kSentHistory = 256;
    std::deque<ring::TransmitPacket> sent_packets;
    // Packets asking for segmentation that the device dropped because their
    // context did not describe them (tengigabit_segment.cpp).
    uint32_t malformed_segmentations = 0;
    // The offload engines (see tengigabit_offload.cpp).
    IpsecTables ipsec;
    std::vector<TrafsortEntry> trafsort;
    // Malicious-driver detection on the Q503 maps (see tengigabit_mdd.cpp):
    // the device caught the driver of a transmit or receive queue
    // misbehaving. The queue's bit is flagged only while detection is on in
    // that direction; false when it is not (or the map has none).
    bool DetectMaliciousQueue(bool transmit, unsigned queue);
    // The 1588 unit (see tengigabit_timesync.cpp): the system time now.
    uint64_t SystemTime() const;
    // A queue's ring as its registers hold it.
    ring::Ring TransmitRing(unsigned queue) const;
    ring::Ring ReceiveRing(unsigned queue) const;

    nvm::NvmStorage& nvm() { return nvm_; }
    // The words EERD and EEWR reach: the shadow RAM on the Q502 map, else the
    // NVM itself.
    uint16_t ShadowWord(uint32_t index) const;
    bool HasShadowRam() const { return config_.map != RegisterMap::kQ35x; }
    // The Q503 maps reach their shadow RAM through firmware commands.
    bool FirmwareServesNvm() const { return HasShadowRam() && config_.map != RegisterMap::kQ502; }
    // Behind a PCI function: BAR 0 the registers, the first I/O BAR the
    // address and data ports, and the CSR window in configuration space
    // (0x98 address with bit 31 enabling, 0x9C data).
    void AttachToFunction(Machine& machine, PciFunction& function);
    nvm::SpiEeprom* spi() { return chip_.get(); }
    // The serial flash, or null when none is fitted; where its window starts
    // in the register BAR (the Q351 has it in its second memory BAR).
    flash::SpiFlash* flash() { return flash_.get(); }
    uint32_t FlashWindowBase() const;
    const Config& config() const { return config_; }
    Faults faults;

    // How the NVM and the registers were reached.
    struct Counters {
        uint32_t grants = 0;        // EEPROM requests granted
        uint32_t eerd_reads = 0;    // EERD reads started
        uint32_t eewr_writes = 0;   // EEWR writes started
        uint32_t swesmbi_taken = 0; // SWESMBI writes that stuck
        uint32_t swfw_taken = 0;    // SW_FW_SYNC writes that took a software bit
        uint32_t swfw_overruled = 0;  // of those, writes that took a resource the firmware held
        uint32_t commits = 0;       // shadow-RAM commits started (Q502 map)
        uint32_t host_refusals = 0; // host-interface commands refused (bad checksum, code not served)
        uint32_t flash_grants = 0;  // flash-access requests granted
        uint32_t register_erases = 0;  // erases started through the flash-access register
        // Register accesses by offset: counted on every access, so hashed
        // (a driver polling one register makes millions).
        std::unordered_map<uint32_t, uint32_t> reads;
        std::unordered_map<uint32_t, uint32_t> writes;
    } counters;
    // The semaphores as they stand, without the side effect of a read.
    uint32_t swsm() const { return swsm_; }
    uint32_t sw_fw_sync() const { return swfw_software_ | FirmwareBits() | (image_update_ ? 0x200u : 0u); }
    // Software bits of SW_FW_SYNC that a driver set and never cleared (it
    // stopped while it held them): they stand as if written.
    void StrandSoftwareBits(uint32_t bits);
    // SPI commands the chip received (instruction bytes); one per transfer.
    size_t SpiTransfers() const { return chip_ ? chip_->instructions.size() : 0; }

    // Register offsets of this map.
    uint32_t EecOffset() const;
    uint32_t SwsmOffset() const;
    uint32_t SwFwSyncOffset() const;
    uint32_t FwsmOffset() const;

    // ---- self-test parts (tengigabit_selftest.cpp)
    // The bits of a register that keep what the host writes: the reserved
    // and read-only bits of the registers the register tests reach read 0.
    uint32_t WritableBits(uint32_t offset) const;
    // The other port loads the shared EEPROM from now on for `ns`: EEC bit 8
    // (EEPROM present and valid) reads clear until it is done.
    void StartOtherPortAutoload(uint64_t ns);
    // MSI-X vectors whose message waits for its vector to be unmasked.
    uint32_t PendingVectors() const { return pending_vectors_; }
    // When this port last read EEC (virtual time).
    uint64_t LastEecRead() const { return last_eec_read_ns_; }
    // ---- end of the self-test parts

private:
    struct Register {
        const char* name;
        uint32_t (TengigabitDevice::*read)(uint32_t offset);
        void (TengigabitDevice::*write)(uint32_t offset, uint32_t value);
    };
    // Searched on every register access: hashed, not ordered.
    using Table = std::unordered_map<uint32_t, Register>;
    static const Table& TableFor(RegisterMap map);
    static Table BuildTable(RegisterMap map);

    uint64_t Now() const;
    // ---- receive-side coalescing (tengigabit_rsc.cpp): a flow's open
    // context, the frame it holds and what its write-back will carry.
    struct RscContext {
        unsigned queue = 0;
        uint64_t addresses = 0;  // IPv4 source and destination
        uint32_t ports = 0;      // TCP source and destination
        uint32_t next_sequence = 0;
        uint32_t segments = 0;
        uint64_t opened_ns = 0;
        ring::Frame frame;
        ring::Completion completion;
    };
    std::vector<RscContext> rsc_contexts_;
    // Holds the frame in its flow's context (true) or leaves it to be
    // written back as it is (false).
    bool CoalesceFrame(unsigned queue, const ring::Frame& frame, const ring::Completion& completion);
    // Writes back the contexts whose time has come, or all of them.
    void CloseCoalescing(bool all);
    void WriteCoalesced(const RscContext& context);
    uint64_t RscThrottleNs() const;
    void ScheduleCoalescingClose(uint64_t delay_ns);
    // ---- end of the receive-side coalescing members.
    unsigned AddressBits() const;
    void DriveEeprom();
    bool SaveNvm() const;
    void KeepNvmChange();
    std::string NvmFileName() const;
    uint32_t FirmwareBits() const;
    uint32_t FirmwareResources() const;  // what the firmware holds now, as software bits

    uint32_t ReadPlain(uint32_t offset);
    void WritePlain(uint32_t offset, uint32_t value);
    void WriteReadOnly(uint32_t offset, uint32_t value);
    uint32_t ReadStatus(uint32_t offset);
    uint32_t ReadEec(uint32_t offset);
    void WriteEec(uint32_t offset, uint32_t value);
    uint32_t ReadEerd(uint32_t offset);
    void WriteEerd(uint32_t offset, uint32_t value);
    uint32_t ReadEewr(uint32_t offset);
    void WriteEewr(uint32_t offset, uint32_t value);
    uint32_t ReadSwsm(uint32_t offset);
    void WriteSwsm(uint32_t offset, uint32_t value);
    uint32_t ReadSwFwSync(uint32_t offset);
    void WriteSwFwSync(uint32_t offset, uint32_t value);
    uint32_t ReadFwsm(uint32_t offset);
    uint32_t ReadCtrl(uint32_t offset);
    void WriteCtrl(uint32_t offset, uint32_t value);
    uint32_t ReadClearOnRead(uint32_t offset);
    uint32_t ReadSecRxStatus(uint32_t offset);
    uint32_t ReadLinks(uint32_t offset);
    uint32_t ReadFactps(uint32_t offset);
    bool MasterActive() const;
    uint32_t ReadMsca(uint32_t offset);
    void WriteMsca(uint32_t offset, uint32_t value);
    uint32_t ReadHostControl(uint32_t offset);
    void WriteHostControl(uint32_t offset, uint32_t value);
    void FinishHostCommand();
    bool HostFaultApplies(uint8_t code) const;
    uint32_t HostDataBytes(uint32_t header) const;
    uint8_t HostByte(uint32_t index) const;
    void PutHostByte(uint32_t index, uint8_t value);
    uint32_t HostBigEndian(uint32_t first, uint32_t count) const;
    uint32_t HostBlockWords(uint32_t header) const;
    bool HostChecksumGood();
    void RefuseHostCommand(uint8_t code);
    bool ServeFirmwareCommand(uint8_t code);
    bool ServeShadowCommand(uint8_t code);
    // The NVM-configuration command (0x3A) of the Q503 maps.
    uint32_t NvmConfigurationBytes(uint32_t header) const;
    bool ServeNvmConfiguration();
    bool ServeFlashCommand(uint8_t code);
    bool ServeUpdateCommand(uint8_t code);
    bool AuthenticateFreeArea(uint8_t module_code);
    void SwapShadowWords(uint32_t first, uint32_t second);
    uint32_t ReadUpdateCounter(uint32_t offset);
    static bool IsFlashCommand(uint8_t code);
    void CreateFlash();
    void LoadFlash();
    bool MirrorCommitToFlash();
    bool FlashGranted() const;
    void DriveFlash();
    uint32_t ReadFla(uint32_t offset);
    void WriteFla(uint32_t offset, uint32_t value);
    uint32_t ReadFlashWindow(uint64_t offset, unsigned width);
    void WriteFlashWindow(uint64_t offset, unsigned width, uint64_t value);
    uint32_t ReadSidebandControl(uint32_t offset);
    void WriteSidebandControl(uint32_t offset, uint32_t value);
    void WriteSidebandData(uint32_t offset, uint32_t value);
    void StoreSideband(uint32_t key, uint32_t value);
    bool CommitShadow();
    uint32_t ReadEsdp(uint32_t offset);
    void WriteEsdp(uint32_t offset, uint32_t value);
    void FinishBypassCommand(uint32_t command);
    uint32_t ReadI2c(uint32_t offset);
    void WriteI2c(uint32_t offset, uint32_t value);
    uint32_t ReadAnalog(uint32_t offset);
    void WriteAnalog(uint32_t offset, uint32_t value);
    void WriteAutoc(uint32_t offset, uint32_t value);
    void WriteLedControl(uint32_t offset, uint32_t value);
    uint32_t ReadAnlp1(uint32_t offset);
    uint32_t ReadPfMailboxControl(uint32_t offset);
    void WritePfMailboxControl(uint32_t offset, uint32_t value);
    uint32_t ReadPfMailboxMemory(uint32_t offset);
    void WritePfMailboxMemory(uint32_t offset, uint32_t value);
    uint32_t ReadVfRequests(uint32_t offset);
    void WriteVfRequests(uint32_t offset, uint32_t value);
    uint32_t ReadVfResets(uint32_t offset);
    void WriteVfResets(uint32_t offset, uint32_t value);
    uint32_t ReadSemaphoreTest(uint32_t offset);
    void WriteSemaphoreTest(uint32_t offset, uint32_t value);
    void PowerUp();
    void FinishCommit();
    static void AddQueueRegisters(Table& table);
    // What a MAC reset puts back of the receive steering: the multiple-queue
    // mode, the pool controls and enables, the redirection table, the
    // user-priority map and the EtherType filters with their queues return
    // to their power-on 0.
    void ResetSteeringRegisters();
    static void AddWindowRegisters(Table& table);
    void WriteQ351CacheControl(uint32_t offset, uint32_t value);
    void WriteQ352CacheControl(uint32_t offset, uint32_t value);
    void WriteInternalAddress(uint32_t offset, uint32_t value);
    void WriteFifoControl(uint32_t offset, uint32_t value);
    void WriteTransmitTail(uint32_t offset, uint32_t value);
    void RunTransmitQueue(unsigned queue);
    void SendPacket(const ring::TransmitPacket& packet);
    // The frames a packet leaves as: itself, or its segments (tengigabit_segment.cpp).
    bool SegmentPacket(const ring::TransmitPacket& packet, const ring::Frame& frame, std::vector<ring::Frame>* out);
    bool PhyLoopsBack() const;
    bool ReceiveFrame(const ring::Frame& frame);
    // Receive classification (tengigabit_mrq.cpp): the queue of a steered
    // frame with the DCB traffic class of its priority and the steering
    // fault applied, the packet-type and checksum marks of its write-back,
    // and the FC CRC and end of frame the transmit path appends to an FCoE
    // frame whose context asks for them.
    unsigned ClassifiedQueue(const ring::Frame& frame, unsigned queue) const;
    void MarkReceived(const ring::Frame& frame, bool advanced, ring::Completion* completion) const;
    // The inline IPsec engine on the data path (tengigabit_security.cpp).
    void SealTransmitFrame(const ring::TransmitPacket& packet, ring::Frame* frame) const;
    void SealTransmitSegments(const ring::TransmitPacket& packet, std::vector<ring::Frame>* segments) const;
    bool TransmitSa(const ring::TransmitPacket& packet, uint32_t key[4], bool* esp) const;
    void RecogniseIpsecFrame(const ring::Frame& frame, ring::Completion* completion) const;
    // The Wirelock engine on the data path (tengigabit_wirelock.cpp): a
    // packet's protection on transmit; on receive the frame to go on with
    // (the wire frame itself, or `opened`; nullptr when the engine drops it)
    // with its marks into the write-back's word 2; the registers a MAC reset
    // clears.
    void SealWirelockFrame(const ring::TransmitPacket& packet, ring::Frame* frame);
    const ring::Frame* OpenWirelockFrame(const ring::Frame& wire, ring::Frame* opened, uint32_t* status);
    void ResetWirelockRegisters();
    // The frame as the parser reads it: the switch tag the header-variant
    // registers describe taken out (tengigabit_mrq.cpp).
    ring::Frame WithoutSwitchTags(const ring::Frame& frame) const;
    void AppendFcoeTrailer(const ring::TransmitPacket& packet, ring::Frame* frame) const;
    // The congestion-management tag a packet asks for (tengigabit_congestion.cpp).
    void InsertCongestionTag(const ring::TransmitPacket& packet, ring::Frame* frame) const;
    void FitEchoingVfs();
    // The Q351's and Q352's transceiver loopback in the analog core.
    bool AnalogLoopsBack() const;
    // The embedded Q503 parts' transceiver loopback in their internal link
    // block (tengigabit_internal_link.cpp).
    bool InternalLinkLoopsBack() const;
    bool AddressAccepted(const ring::Frame& frame, int* entry) const;
    bool PoolAccepts(const ring::Frame& frame, unsigned pool) const;
    bool SteerFrame(const ring::Frame& frame, int entry, unsigned* queue, uint32_t* rss_type, uint32_t* rss_hash) const;
    int EntryPool(int entry) const;
    ring::Form DescriptorForm() const;
    static void AddTimesyncRegisters(Table& table);
    static void AddOffloadRegisters(Table& table);
    static void AddMddRegisters(Table& table, RegisterMap map);
    // The PF's copies of its VFs' registers (tengigabit_vf_copies.cpp).
    static void AddVfCopyRegisters(Table& table);
    uint32_t ReadVfControlCopy(uint32_t offset);
    void WriteVfControlCopy(uint32_t offset, uint32_t value);
    uint32_t ReadVfMailboxCopy(uint32_t offset);
    void WriteVfMailboxCopy(uint32_t offset, uint32_t value);
    uint32_t ReadSplitControlAlias(uint32_t offset);
    void WriteSplitControlAlias(uint32_t offset, uint32_t value);
    void WriteOneToClear(uint32_t offset, uint32_t value);
    static constexpr int kDropFrame = -2;
    void WriteSaIndex(uint32_t offset, uint32_t value);
    void WriteTrafsortControl(uint32_t offset, uint32_t value);
    void WriteTrafsortCommand(uint32_t offset, uint32_t value);
    int TrafsortQueue(const ring::Frame& frame, const ring::FlowFields& flow) const;
    // The parts that parse tunnels (the Q503 maps): the tunnel a frame
    // carries, VXLAN on the UDP port of 0x0507C.
    ring::TunnelFrame TunnelOf(const ring::Frame& frame) const;
    // The bytes between a tunnelled packet's MAC header and its inner IP
    // header as its descriptors give them; 0 for a packet without a tunnel.
    size_t TransmitTunnelBytes(const ring::TransmitPacket& packet) const;
    // The inner sums' verdicts of a tunnelled frame into its write-back.
    void MarkTunnelSums(const ring::Frame& frame, ring::Completion* completion) const;
    // The queue a Trafsort tunnel entry sends the frame to; -1: none.
    int TunnelTrafsortQueue(const ring::Frame& frame) const;
    static constexpr uint32_t kRxLayer4SumError = 1u << 30;
    static constexpr uint32_t kRxIpv4SumError = 1u << 31;
    void WriteWakeUpStatus(uint32_t offset, uint32_t value);
    // Sets the wake-up status bits the filters ask for a frame of this kind.
    void LatchWakeUp(const ring::Frame& frame);
    // The queue a receive filter sends the frame to; -1 when none takes it,
    // kDropFrame when a drop entry does.
    // `ethertype_mark` gets what the advanced write-back's word 0 reports of
    // an EtherType filter that took the frame (bit 15, the filter in bits
    // 6:4), else 0.
    int FilterQueue(const ring::Frame& frame, uint32_t* ethertype_mark) const;
    // The queue the FCoE redirection table gives an FCoE frame an FCoE
    // EtherType filter took (tengigabit_fcoe.cpp); -1 while the redirection
    // is off.
    int FcoeQueue(const ring::Frame& frame) const;
    uint32_t RunningIncrement() const;
    uint32_t ReadSystemTime(uint32_t offset);
    void WriteSystemTime(uint32_t offset, uint32_t value);
    void WriteIncrement(uint32_t offset, uint32_t value);
    void WriteAdjustment(uint32_t offset, uint32_t value);
    void WriteAuxControl(uint32_t offset, uint32_t value);
    uint32_t ReadStampControl(uint32_t offset);
    void WriteStampControl(uint32_t offset, uint32_t value);
    uint32_t ReadStamp(uint32_t offset);
    void LatchTransmitStamp();
    void LatchReceiveStamp(const ring::Frame& frame);

    Config config_;
    const Table& table_;
    Machine* machine_ = nullptr;
    uintptr_t base_ = 0;
    nvm::NvmStorage nvm_;
    std::unique_ptr<nvm::SpiEeprom> chip_;
    std::unique_ptr<flash::SpiFlash> flash_;
    uint32_t fla_host_ = 0;              // what the host drives on the flash lines, and its request
    bool flash_writes_enabled_ = false;  // EEC bits 5:4 last written as 10 (01 disables)
    bool fla_erase_started_ = false;
    uint64_t fla_busy_until_ = 0;
    bool image_update_ = false;       // SW_FW_SYNC bit 9 on the shadow-RAM maps: an image update runs
    bool firmware_authenticated_ = false;  // the free area holds a firmware module that passed 0x34
    bool apply_pending_ = false;
    uint64_t apply_at_ = 0;
    uint32_t update_counter_ = 0;
    RegisterValues values_;
    uint32_t eec_host_ = 0;  // what the host drives: clock, select, data in, request
    nvm::WordRegister eerd_{false};
    nvm::WordRegister eewr_{true};
    uint32_t swsm_ = 0;
    uint32_t swfw_software_ = 0;  // SW_FW_SYNC bits 4:0
    uint64_t master_disabled_at_ = 0;
    bool master_disabled_ = false;
    std::vector<std::unique_ptr<Clause45Phy>> phys_;
    uint64_t mdio_done_at_ = 0;
    std::map<uint32_t, uint32_t> mdio_address_;  // address cycle per PHY address and MMD
    uint64_t host_done_at_ = 0;
    bool host_pending_ = false;
    bool host_status_valid_ = false;
    uint8_t pending_code_ = 0;
    uint32_t sideband_key_ = 0;  // the register the last control write selected
    uint32_t bypass_shift_ = 0;   // command bits so far
    uint32_t bypass_bits_ = 0;
    uint32_t bypass_reply_ = 0;   // what the current exchange shifts out
    bool bypass_out_ = false;     // the controller's data pin
    bool bypass_active_ = false;
    std::vector<uint16_t> saved_nvm_;  // what the state directory holds
    std::vector<uint16_t> shadow_;     // Q502: the shadow RAM
    bool regsmp_ = false;              // Q502: SW_FW_SYNC bit 31, claimed by the read that finds it clear
    uint64_t commit_done_at_ = 0;
    bool commit_pending_ = false;
    bool commit_lost_ = false;  // the flash could not be kept: the commit never ends
    uint32_t semaphore_test_ = 0;
    bool powered_up_ = false;
    uint32_t io_address_ = 0;  // the I/O BAR's address port
    uint64_t autoneg_restart_at_ = 0;
    bool autoneg_restarted_ = false;
    ring::FramePort port_;
    timesync::SystemClock clock_;
    timesync::StampLatch stamps_[2];  // transmit, receive
    std::array<ring::TransmitPacket, kQueues> transmit_state_{};
    unsigned sending_queue_ = 0;  // the transmit queue whose ring the device walks

    // ---- self-test parts (tengigabit_selftest.cpp)
    static void AddSelftestRegisters(Table& table);
    uint32_t WithStuckBits(uint32_t offset, uint32_t value) const;
    // What a MAC reset puts back: the registers the register tests reach.
    void ResetSelftestRegisters();
    uint32_t WithEepromPresence(uint32_t eec);
    void WriteCauseSet(uint32_t offset, uint32_t value);
    uint32_t ReadInterruptMask(uint32_t offset);
    void WriteInterruptMaskSet(uint32_t offset, uint32_t value);
    void WriteInterruptMaskClear(uint32_t offset, uint32_t value);
    void RaiseCauses(uint32_t causes);
    bool MsixEnabled() const;
    void SendVector(unsigned vector);
    void DeliverPendingVectors();
    void WatchMsixTable();
    void StoreFifoLine(unsigned fifo, uint32_t line_key, std::array<uint32_t, 8>& line);
    void LoadFifoLine(unsigned fifo, uint32_t line_key, uint32_t data_offset);
    PciFunction* function_ = nullptr;
    uint32_t interrupt_mask_ = 0;
    uint32_t pending_vectors_ = 0;
    bool msix_watched_ = false;
    bool shadow_bank_ = false;         // EEC bit 25: each finished commit flips it
    uint64_t autoload_until_ = 0;      // EEC bit 8 reads clear until then
    uint64_t last_eec_read_ns_ = 0;
    std::map<uint32_t, uint8_t> fifo_unchecked_[2];  // line -> words stored while ECC was off
    // ---- end of the self-test parts
    // ---- The port's far end (a cable, a plug) and the fan (tengigabit_cable.cpp).
    void FitLoopbackPlug();
    uint32_t FanBits() const;
    uint32_t WireOffer();
    uint32_t WireLinks();
    std::unique_ptr<ring::LoopbackPlug> plug_;
    // ---- end of the loopback plug and the fan
};

// The model behind a function that a `model=tengigabit` line described, or
// null.
TengigabitDevice* DeviceOf(PciFunction& function);

// The MAC's MSI capability takes 64-bit message addresses: marks the
// capability a description listed as such.
void MarkMsiCapability64(PciFunction& function);

}  // namespace sim::tengigabit
