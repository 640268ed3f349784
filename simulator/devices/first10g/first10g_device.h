// A first-generation 10-gigabit controller as its driver meets it: a 128 KB
// register window behind the first memory BAR, the same registers through
// an offset/data port pair in the I/O BAR, a Microwire EEPROM (the shared
// chip model) on the EEPROM control register, an MDIO master with a
// clause-45 PHY that holds the XPAK optics' vendor bytes, 60 clear-on-read
// statistics registers, the packet FIFO memories behind page registers, and
// one transmit and one receive descriptor ring over DMA memory. A parallel
// flash (the shared chip model) may fill the second memory BAR. Frames leave
// through a ring::FramePort, looped back while MAC loopback is on.
//
// `model=first-10g` puts the first 10-gigabit device model behind the
// function: a 128 KB register window at the start of the first memory BAR, and
// the same registers through the first I/O BAR (the offset written at +0, the
// data at +4). Keys: `mac`, `words` and `checksum` as for the fast-ethernet
// model (a 64-word EEPROM summing to 0xBABA; an image is valid only with word
// 10 in 0x4000-0x7FFF, and word 13 names the device for the optics), `optics`
// (the five XPAK vendor bytes at PHY registers 1.0x803A-0x803E, default
// "XPAKV"), `link` (`up` or `down`), `pci-x` (device status bit 13), `flash`
// and `flash-id` (a parallel flash behind the second memory BAR, default ID
// 0xBFD7, 512 KB).
//
// The registers: device control 0x00 (bit 3 a link-reset strobe that the model
// counts, bit 5 MAC loopback, bit 18 LED; the global reset finishes at once),
// device status 0x10 (bit 1 link, bit 13 PCI-X), EEPROM lines on 0x18 (DO also
// shows the part ready after a write), interrupt cause 0x80 (read to clear,
// bit 2 on a link change), mask set/clear 0x90/0x98, 0x720 bit 12 (lanes
// aligned while the link is up), MDIO command/data 0x758/0x760 (busy bit 30
// clears at once; an address cycle, then a read that puts the value in the
// upper half of 0x760 or a write), 60 clear-on-read statistics registers
// 0x2000-0x21D8 of which the model counts received frames and bytes
// (0x2000/0x2004, 0x2008/0x200C) and transmitted ones (0x2100/0x2104,
// 0x2108/0x210C), FIFO memories of 256 KB (receive) and 32 KB (transmit)
// behind page registers 0x4058/0x4060 and windows 0x5000/0x6000. A write of
// the transmit tail (0x620) sends the ring from head to tail (ring at
// 0x608/0x60C, length 0x610, head 0x618), writing status bit 0 back into each
// descriptor; a frame enters the receive descriptor at the head (ring at
// 0x118/0x11C, length 0x120, head 0x128) while the head has not reached the
// tail (0x130), with its length, done and end of packet. Frames loop back
// while device-control bit 5 is set, otherwise they leave through the frame
// port. Faults: `faults.never_aligned`, `faults.mdio_never_done`, the chip's
// `stuck_busy`, and the port's `corrupt_next` and `drop_next`;
// `faults.stuck_high` and `faults.stuck_low` (register offset to bits that
// always read 1 or 0; on a FIFO window offset the bits are stuck on that word
// of every page). Tests reach the FIFOs' contents through `receive_fifo()` and
// `transmit_fifo()`. Limits: the transmit and receive enables are not required
// (frames move whenever the rings are programmed); the optics PHY holds only
// its vendor bytes and register 1.0.
//
// For the self tests: the ring registers keep only their hardware bits (0x108
// 0x8000FFF8, 0x110 0x0000FFF8, the base-low registers 0x118/0x608 0xFFFFFFF0,
// the lengths 0x120/0x610 0x000FFF80, the heads, tails and 0x138, 0x628, 0x640
// their low 16 bits), so a plain store would fail the register matrix; the
// blocks at 0x0200 and 0x0400 keep every bit. Cause set 0x88 latches its bits
// in 0x80 whether masked or not (reading 0x80 clears them); a cause that
// latches while unmasked interrupts the host: the kernel module marks the
// watched context whose interrupt line is the function's
// (`interrupts_raised()` counts them). Fault keys:
// `stuck-high=OFFSET:BITS[,OFFSET:BITS...]` and `stuck-low=...` (the same
// faults as above), `never-latch=BITS` (causes that never latch) and
// `mac-loopback-refused` (device-control bit 5 never sticks, so the link state
// reports loopback mode 0).
//
//   pci 0000:0c:00.0 id=8086:1048 subsystem=8086:a01f class=020000 bar0=mem:0xf1a00000:128K bar1=io:0xe400:8 model=first-10g mac=001b21a00c01 words=0x0a:0x4000,0x0d:0x1048 checksum
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/flash/parallel_flash.h"
#include "devices/nvm/serial_eeprom.h"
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
    bool link = true;                    // the optics see light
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

class First10gDevice : public DeviceModel {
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

    nvm::NvmStorage& eeprom() { return nvm_; }
    nvm::MicrowireEeprom& chip() { return *chip_; }
    flash::ParallelFlash* parallel_flash() { return flash_.get(); }
    ring::FramePort& port() { return port_; }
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
    // A `wire` line: light on the optics while joined.
    ring::FramePort* WirePort() override { return &port_; }
    void WireJoined(bool joined) override { SetLink(joined); }
    Faults faults;

private:
    uint64_t Now() const;
    void EnsurePoweredUp();
    bool LinkUp() const;
    uint32_t ReadRegister(uint32_t offset);
    void WriteRegister(uint32_t offset, uint32_t value);
    void Mdio(uint32_t command);
    void Raise(uint32_t causes);
    void RunTransmitRing();
    bool ReceiveFrame(const ring::Frame& frame);
    void Count(uint32_t packets_low, uint32_t bytes_low, size_t length);

    Config config_;
    Machine* machine_ = nullptr;
    PciFunction* function_ = nullptr;
    uint32_t interrupts_raised_ = 0;
    bool power_up_pending_ = true;
    nvm::NvmStorage nvm_;
    std::unique_ptr<nvm::MicrowireEeprom> chip_;
    std::unique_ptr<flash::ParallelFlash> flash_;
    ring::FramePort port_;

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
    bool link_ = true;
    uint32_t tx_fifo_at_ = 0;
    uint32_t rx_fifo_at_ = 0;
    std::vector<uint8_t> tx_fifo_;
    std::vector<uint8_t> rx_fifo_;
};

}  // namespace sim::first10g
