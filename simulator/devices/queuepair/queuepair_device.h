// A queue-pair 10-gigabit adapter's state as its driver meets it: one PCI
// function per port, each with a 4 KB register window onto address/data windows
// of a shared indexed register space, the EEPROM and flash, the PHYs and the
// queue engines (queuepair_queues.h). Function 0 of a device builds the adapter
// and takes the keys (queuepair_pci.cpp); the family: docs/family-queue-pair.md.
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
    // The link of each port as its lanes and its PHY report it (up while a
    // wire's far end runs 10 Gb/s; an unwired port has none), and a loopback
    // plug in each port's connector, which closes the link as well.
    bool link_up[2] = {false, false};
    bool LinkUp(unsigned port) const { return link_up[port & 1] || loopback_plug[port & 1]; }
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
    bool OwnPlugFitted() override { return board_->loopback_plug[port_ & 1]; }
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
