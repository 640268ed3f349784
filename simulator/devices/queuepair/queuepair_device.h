// A queue-pair 10-gigabit adapter as its driver meets it: one PCI function
// per port, each with a 4 KB register window. Behind the window lie
//  - eight address/data windows (0x50 + 8w / 0x54 + 8w) into a sparse
//    indexed register space that both ports share;
//  - an EEPROM engine of 1024 words (command 0x20, data 0x24);
//  - a flash controller (command 0x28, data 0x2C) in front of the shared
//    SPI flash chip, driven through the chip's controller port;
//  - the MDIO engine (indexed 0x2084, status 0x21F0) in front of one PHY per
//    port: a clause-45 PHY with firmware of its own, or a clause-22 1-gigabit
//    PHY;
//  - per port, the queue engine (queuepair_queues.h) behind the doorbells
//    0x40 and 0x44, the lane status, and clear-on-read frame counters.
// The EEPROM and the flash are kept in the machine's state directory.
//
// The image: word 0 = 2 (section 1 at word 9), sections of 16, 64, 16 and 16
// words with their length words and signatures (section 2 at word 25, section
// 5 at 217), the PHY address bytes 0 and 1, and section 2's checksum. The
// flash (1 MB, 64 KB sectors) starts with 32 bytes of a header so that it does
// not read blank. The registers: EEPROM command 0x20 (bit 16 read, bit 17
// write, cleared when done) and data 0x24; flash command 0x28 (opcode in bits
// 24-31, busy bit 0, FIFO empty as bits 1-2 = 01) and data 0x2C, taking write
// enable, read status, fast read (the aligned dword), one-dword page program,
// sector erase 0xD8, chip erase 0xC7 and status write (the low byte of the
// command's argument goes to the chip's status register after write enable:
// block protection then refuses programs and erases); windows 0x50 + 8w / 0x54
// + 8w into the indexed space; A clause-45 PHY answers its ID at 1.2/1.3; once
// its firmware start script has set 1.0xC300 to 2 the heartbeat 3.0xD7EE
// counts milliseconds and 3.0xD7FD reads 0x70. A clause-22 PHY clears its
// reset bit at once. Port control (0x30) writes and every indexed write are
// kept as traces. Faults on the board: `eeprom_never_done`,
// `flash_busy_forever`, `fifo_never_empty`, `no_heartbeat`,
// `firmware_state_low`, `clause45_never_done`, `reset_never_clears`. The flash
// keeps the shared chip's erase times (300 ms a 64 KB sector, 2 s the chip;
// time is virtual). A save that fails leaves the EEPROM engine's command bits
// set for good (the EEPROM words go back to what was kept) or the flash busy
// for good.
//
//   pci 0000:0d:00.0 id=1678:0100 subsystem=1678:0001 class=020000 bar0=mem:0xf1b00000:4K model=queue-pair mac=001b21a00d00
//   pci 0000:0d:00.1 id=1678:0100 subsystem=1678:0001 class=020000 bar0=mem:0xf1b01000:4K model=queue-pair
//
// `model=queue-pair` sits behind the function's memory BAR 0 (4 KB). Function
// 0 of a device builds the adapter and takes the keys (queuepair_pci.cpp); a
// further function of the same device with `model=queue-pair` and no keys
// becomes its next port and shares the EEPROM, flash, PHYs and indexed
// registers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devices/flash/spi_flash.h"
#include "devices/queuepair/queuepair_queues.h"
#include "devices/nvm/serial_eeprom.h"
#include "sim_pci.h"

namespace sim {
class Machine;
class PhysicalSpace;
}

namespace sim::queuepair {

constexpr uint32_t kWindowBytes = 4096;
constexpr uint32_t kEepromWords = 1024;
constexpr uint32_t kFlashBytes = 1u << 20;
constexpr uint32_t kMdioCommand = 0x2084;
constexpr uint32_t kMdioStatus = 0x21F0;
constexpr uint16_t kHeartbeatRegister = 0xD7EE;
constexpr uint16_t kFirmwareStateRegister = 0xD7FD;

struct Faults {
    bool eeprom_never_done = false;    // the EEPROM command bits never clear
    bool flash_busy_forever = false;   // the flash controller's busy bit stays set
    bool fifo_never_empty = false;     // the flash controller's FIFO never reports empty
    bool no_heartbeat = false;         // the PHY firmware never runs
    bool firmware_state_low = false;   // 3.0xD7FD never reaches 0x30
    bool clause45_never_done = false;  // 0x21F0 bit 0 never comes on
    bool reset_never_clears = false;   // the 1-gigabit PHY's reset bit stays set
};

// One PHY on the MDIO bus.
struct Phy {
    bool clause22 = false;
    uint32_t id = 0;
    std::map<uint32_t, uint16_t> registers;  // clause 45: device << 16 | register
    std::map<unsigned, uint16_t> address;    // clause 45: the address cycle's register, per device
    bool firmware_started = false;
    uint64_t started_ns = 0;
};

struct Config {
    std::vector<uint16_t> eeprom_image;  // 1024 words
    std::string name = "queuepair0";     // the adapter's files in the state directory
    unsigned phy_type = 4;               // both ports
    // A loopback plug in both ports' connectors (plug=loopback), and what
    // the lane registers of both ports read while the link is up (lanes=
    // STATUS:SYNC: 0x280C/0x2A0C and 0x2800/0x2A00).
    bool loopback_plug = false;
    uint32_t lane_status = 0xF;
    uint32_t lane_sync = 0x0F0F0000u;
};

// What both functions of one adapter share.
class Board {
public:
    explicit Board(Config config);

    void Attach(Machine& machine);
    uint64_t Now() const;
    PhysicalSpace* memory() const;
    uint32_t ReadIndexed(uint32_t reg);
    void WriteIndexed(uint32_t reg, uint32_t value);

    nvm::NvmStorage& eeprom() { return nvm_; }
    flash::SpiFlash& flash() { return flash_; }
    Phy& phy(unsigned address) { return phys_[address & 31]; }
    Faults faults;
    // The port's queue engine and its wire.
    PortQueues& queues(unsigned port) { return *queues_[port & 1]; }
    // The link of each port as its lanes and its PHY report it, and a
    // loopback plug in each port's connector.
    bool link_up[2] = {true, true};
    bool loopback_plug[2] = {false, false};
    // What each port's lane status and lane sync registers read while its
    // link is up.
    uint32_t lane_status[2] = {0xF, 0xF};
    uint32_t lane_sync[2] = {0x0F0F0000u, 0x0F0F0000u};
    // Sets or clears bits of an indexed register as the device does (no trace).
    void SetIndexedBits(uint32_t reg, uint32_t bits, bool on);
    // Counts a frame in the port's counters.
    void CountFrame(unsigned port, bool transmit, uint64_t bytes);
    // Every indexed write in order (register, value), and the MAC writes of
    // the port-control register per port.
    std::vector<std::pair<uint32_t, uint32_t>> indexed_writes;
    std::vector<std::pair<unsigned, uint32_t>> port_control_writes;
    unsigned clause22_cycles = 0;
    // The window each indexed access went through (window, register).
    std::vector<std::pair<unsigned, uint32_t>> window_accesses;

    // MAC registers the functions share.
    uint32_t EepromCommand(uint32_t value);
    uint32_t eeprom_command = 0;
    uint32_t eeprom_data = 0;
    uint32_t flash_command = 0;
    uint32_t flash_data = 0;
    void FlashCommand(uint32_t value);

private:
    void EnsureLoaded();
    void MdioCycle(uint32_t command);
    uint16_t ReadPhy45(Phy& phy, unsigned device, uint16_t reg);
    void WritePhy45(Phy& phy, unsigned device, uint16_t reg, uint16_t value);

    Config config_;
    Machine* machine_ = nullptr;
    bool loaded_ = false;
    nvm::NvmStorage nvm_;
    flash::SpiFlash flash_;
    bool write_latch_ = false;
    bool eeprom_store_failed_ = false;  // a write could not be kept: no command finishes
    std::map<uint32_t, uint32_t> indexed_;
    std::map<unsigned, Phy> phys_;
    std::unique_ptr<PortQueues> queues_[2];
};

// One port: a PCI function with its own window registers.
class QueuePairFunction : public DeviceModel {
public:
    QueuePairFunction(std::shared_ptr<Board> board, unsigned port) : board_(std::move(board)), port_(port) {}
    void AttachToFunction(Machine& machine, PciFunction& function);
    uint32_t Read(uint32_t offset);
    void Write(uint32_t offset, uint32_t value);
    Board& board() { return *board_; }
    std::shared_ptr<Board> shared_board() { return board_; }
    unsigned port() const { return port_; }
    // The port a `wire` line joins: its link is up while the far end offers
    // 10 Gb/s, the only speed the port runs, and down once the wire goes.
    ring::FramePort* WirePort() override { return &board_->queues(port_).wire(); }
    void WireJoined(bool joined) override {
        board_->link_up[port_ & 1] =
            joined && (board_->queues(port_).wire().PartnerAbilities() & ring::kAbility10G) != 0;
    }

private:
    std::shared_ptr<Board> board_;
    unsigned port_;
    uint32_t registers_[kWindowBytes / 4] = {};
};

}  // namespace sim::queuepair
