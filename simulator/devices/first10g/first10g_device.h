// The first 10-gigabit controller's state as its driver meets it: a 128 KB
// register window in the first memory BAR and through an offset/data pair in
// the I/O BAR, a Microwire EEPROM, an MDIO master with the optics' PHY, the
// statistics, the FIFO pages, one transmit and one receive ring, an optional
// parallel flash. The register map is first10g_device.cpp; the keys,
// first10g_pci.cpp; the family, docs/family-first-10g.md.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/eeprom_board.h"
#include "devices/ring/frame_port.h"
#include "sim_pci.h"

namespace sim {
class Machine;
}

namespace sim::first10g {

struct Config {
    std::vector<uint16_t> eeprom_image;  // 64 words
    std::string name = "first10g0";      // EEPROM file in the machine's state directory
    std::string optics_vendor = "XPAKV"; // the five vendor bytes of the optics module
    bool pci_x = false;                  // the bus runs in PCI-X mode
    uint32_t flash_size = 0;             // a parallel flash behind the second memory BAR; 0 none
    uint16_t flash_id = 0xBFD7;
};

struct Faults {
    bool never_aligned = false;  // the lanes never align: no link
    bool mdio_never_done = false;
    // Register offset -> bits that always read 1 (or 0); on a FIFO window
    // offset the bits are stuck on that word of every page.
    std::map<uint32_t, uint32_t> stuck_high;
    std::map<uint32_t, uint32_t> stuck_low;
    uint32_t never_latch = 0;          // cause bits that never latch
    bool refuse_mac_loopback = false;  // the MAC loopback bit does not stick
};

class First10gDevice : public DeviceModel, public EepromBoard {
public:
    static constexpr uint32_t kRegisterSize = 0x20000;
    static constexpr uint32_t kReceiveFifoBytes = 0x40000;
    static constexpr uint32_t kTransmitFifoBytes = 0x8000;

    explicit First10gDevice(Config config);

    // Puts the registers behind the function's first memory BAR and the
    // offset/data pair behind its first I/O BAR; a fitted flash fills the
    // second memory BAR.
    void AttachToFunction(Machine& machine, PciFunction& function);

    uint64_t Read(uint32_t offset, unsigned width);
    void Write(uint32_t offset, unsigned width, uint64_t value);

    // A statistics register's count as it stands (without clearing it).
    uint32_t counter(uint32_t offset) const;
    void set_counter(uint32_t offset, uint32_t value);
    std::vector<uint8_t>& transmit_fifo() { return tx_fifo_; }
    std::vector<uint8_t>& receive_fifo() { return rx_fifo_; }
    uint32_t link_resets() const { return link_resets_; }
    uint32_t interrupt_mask() const { return interrupt_mask_; }
    // Interrupts sent to the host: causes that latched while unmasked.
    uint32_t interrupts_raised() const { return interrupts_raised_; }
    // The optics gain or lose light: the link follows and the change shows
    // in the interrupt cause.
    void SetLink(bool up);
    // A `wire` line: light on the optics while joined, and link while the
    // far end runs 10 Gb/s, the port's one speed. Without a wire the optics
    // see no light.
    ring::FramePort* WirePort() override { return &port_; }
    void WireJoined(bool) override { FollowWire(); }
    Faults faults;

private:
    bool LinkUp() const;
    void FollowWire();
    uint32_t ReadRegister(uint32_t offset);
    void WriteRegister(uint32_t offset, uint32_t value);
    void Mdio(uint32_t command);
    void Raise(uint32_t causes);
    void RunTransmitRing();
    bool ReceiveFrame(const ring::Frame& frame);
    void Count(uint32_t packets_low, uint32_t bytes_low, size_t length);

    Config config_;
    PciFunction* function_ = nullptr;
    uint32_t interrupts_raised_ = 0;

    std::map<uint32_t, uint32_t> registers_;  // plain read/write registers
    std::map<uint32_t, uint32_t> counters_;   // the statistics, by offset
    std::map<uint32_t, uint16_t> phy_;        // device << 16 | register
    uint32_t io_offset_ = 0;                  // the I/O window's offset latch
    uint32_t control_ = 0;
    uint32_t eeprom_host_ = 0;
    uint32_t interrupt_cause_ = 0;
    uint32_t interrupt_mask_ = 0;
    uint32_t mdio_command_ = 0;
    uint32_t mdio_data_ = 0;
    uint32_t mdio_address_ = 0;
    uint32_t link_resets_ = 0;
    bool link_ = false;
    uint32_t tx_fifo_at_ = 0;
    uint32_t rx_fifo_at_ = 0;
    std::vector<uint8_t> tx_fifo_;
    std::vector<uint8_t> rx_fifo_;
};

}  // namespace sim::first10g
