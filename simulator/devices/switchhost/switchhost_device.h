// A PCI Express endpoint of a switch chip (a PEP) as its host driver meets
// it: a 4 MB register window behind the first memory BAR, the MSI-X table
// (the shared table model) behind the second, and the 64 MB switch-register
// window (BAR4) behind the third, which reaches the switch only for a PEP
// that was given BAR4 access. Configuration space holds the PCI Express
// capability at 0x70 (link speed and width as the description gives them),
// MSI-X at 0xB0 and a VPD capability at 0xD0 that reads its image one dword
// per address-and-flag handshake.
//
// Registers: 0 (bit 2 BAR4 access, set by the hardware), 1 (bit 2 switch
// loopback), 0x28/0x29 a PF's MAC address words, 0x8000/0x8001 a VF's,
// 0x1886A nonzero in simulation mode, per-queue transmit (0x8000 + 64q) and
// receive (0x4000 + 64q) blocks with their enable bits, owner fields and
// counters; everything else is plain storage.
//
// `model=switch-host` puts a switch host-interface endpoint (a PEP, or one of
// its virtual functions) behind the function: its memory BARs in index order
// are the 4 MB register window, the MSI-X table (the shared table model, default 64
// vectors) and the 64 MB BAR4. The model builds its own capabilities: PCI
// Express at 0x70 (device capabilities 0x74 with 512-byte payloads, device
// control 0x78 with 256, link capabilities 0x7C, link status 0x82), MSI-X at
// 0xB0 (message control 0xB2) and VPD at 0xD0. Keys: `vf` (the MAC address
// sits in the first queue's base registers 0x8000/0x8001 instead of
// 0x28/0x29), `mac` (the address the switch manager gave; without it the
// address registers are empty), `bar4-access` (register 0 bit 2, which the
// model owns, and BAR4 answers; without it BAR4 reads all ones and takes no
// writes), `sim-mode` (register 0x1886A reads 1), `link` and `link-caps`
// (`SPEEDxWIDTH`, speeds 2500, 5000, 8000 or 16000 MT/s, widths 1 to 32;
// default 8000x8, the capabilities default to the link), `pep` (0-99: the "VP"
// keyword of the VPD's read-only resource, one digit written with a NUL),
// `vpd-rw` (the keyword in a read-write resource), `vpd` (`none`, or an image
// of its own in hexadecimal), `msix-vectors`. The VPD answers a write of its
// address word with the flag clear by loading the dword at that address into
// 0xD4 and setting the flag. Registers: queue q's transmit control 0x8006 +
// 64q (bit 14 enable) and receive control 0x4006 + 64q (bit 0 enable), owner
// fields (0x8007 bits 0-6, 0x4006 bits 2-8) and counters (packets
// 0x8009/0x400A, drops 0x400B, 48-bit bytes 0x800A-B/0x400C-D) are set by
// tests (`Poke`, `SetCounter48`); register 1 bit 2 (switch loopback), the VLAN
// table 0x14000-0x1407F and the RSS registers are storage whose writes the
// model counts. Faults: `vpd-never-ready` (the flag is never set),
// `stuck-queue=N` (the queue's enables ignore being cleared), `tx-never-done`
// (transmit descriptors are sent but never marked done, and the head
// write-back word is never written).
//
//   pci 0000:14:00.0 id=8086:15a4 subsystem=8086:0001 class=020000 bar0=mem:0xf4000000:4M bar1=mem:0xf4400000:8K bar4=mem:0xf8000000:64M express model=switch-host mac=001b21a01400 bar4-access pep=12
//   pci 0000:15:00.0 id=8086:15a5 subsystem=8086:0001 class=020000 bar0=mem:0xf4800000:4M bar1=mem:0xf4c00000:8K express model=switch-host vf mac=001b21a01500
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "devices/ring/frame_port.h"

#include "devices/flash/spi_flash.h"
#include "sim_pci.h"

namespace sim {
class Machine;
}

namespace sim::switchhost {

struct Link {
    uint32_t speed = 8000;  // MT/s: 2500, 5000, 8000, 16000
    uint32_t width = 8;     // lanes: 1 to 32
};

struct Config {
    bool virtual_function = false;  // MAC address in the first queue's base registers
    bool bar4_access = false;
    bool sim_mode = false;  // the switch manager is simulated: register 0x1886A reads 1
    bool has_mac = false;
    uint8_t mac[6] = {};
    Link link;       // negotiated
    Link link_caps;  // what the endpoint can do
    bool vpd = true;
    std::vector<uint8_t> vpd_image;
    uint16_t msix_vectors = 64;

    // The switch's NVM flash behind the SPI master (switchhost_flash.cpp).
    bool flash_fitted = true;
    flash::SpiFlashConfig flash_chip = DefaultFlashChip();
    std::string flash_name;      // its file in the state directory; empty: not kept
    bool flash_nvm_image = true;  // a new flash holds a valid NVM image
    uint64_t spi_busy_ns = 1000;  // how long each SPI transaction keeps bit 21 set
    static flash::SpiFlashConfig DefaultFlashChip();
};

struct Faults {
    bool vpd_never_ready = false;  // the VPD flag is never set
    int stuck_queue = -1;          // this queue ignores being disabled
    bool tx_never_done = false;    // transmit descriptors are sent but never marked done, no head write-back
    // Arriving IPv4 frames whose IPv4 header checksum, or TCP/UDP checksum,
    // was damaged on the way (one bit of the field flipped): the device's
    // own checks find each on its own.
    bool rx_ip_checksum_damaged = false;
    bool rx_l4_checksum_damaged = false;
    // ---- mailboxes and reset ----
    bool reset_never_completes = false;  // 0x13000 bit 8 stays clear after a data-path reset
    bool data_path_busy = false;         // 0x20C3 keeps bits 3 and 7 set
    bool sm_wrong_version = false;       // the switch manager answers with version 2
    bool sm_silent = false;              // the switch manager never answers
    // ---- the flash ----
    bool spi_never_idle = false;   // the SPI master's busy bit never clears
    bool semaphore_held = false;   // another agent of the switch holds the flash semaphore
    // ---- self tests (switchhost_diagnostics.cpp) ----
    std::map<uint32_t, uint32_t> stuck_high;  // register word -> bits that always read 1
    std::map<uint32_t, uint32_t> stuck_low;   // register word -> bits that always read 0
    int never_fires = -1;                     // this MSI-X vector's trigger sends nothing
    int ignores_mask = -1;                    // this MSI-X vector sends its message even while masked
    // ---- transmit offloads ----
    bool tx_checksums_not_inserted = false;  // a descriptor asking for checksums gets the frame as written
};

// The switch manager behind the PF's switch-manager mailbox, as far as the
// header and message formats let a host see it.
struct SwitchManager {
    uint32_t lport_map = 0xFF007000u;  // the answer to an lport-map request
    bool error_records = true;         // answer messages 1, 2, 0x200, 0x201 with an error record
    uint32_t error_status = 0;
    bool open = false;
    uint16_t head = 1;  // our receive index (acknowledges the PF's data)
    uint16_t tail = 1;  // our send index
    std::vector<uint32_t> partial;                 // dwords of an incomplete message
    std::vector<std::vector<uint32_t>> received;   // whole messages from the PF
    std::vector<uint32_t> outgoing;                // messages waiting for room
};

class SwitchHostDevice : public DeviceModel {
public:
    static constexpr uint64_t kRegisterBytes = 0x400000;
    static constexpr uint64_t kBar4Bytes = 0x4000000;
    static constexpr unsigned kPcieCapability = 0x70;
    static constexpr unsigned kMsixCapability = 0xB0;
    static constexpr unsigned kVpdCapability = 0xD0;

    explicit SwitchHostDevice(Config config);

    // Puts the windows behind the function's memory BARs (in index order:
    // registers, MSI-X table, BAR4) and builds the capabilities.
    bool AttachToFunction(PciFunction& function, std::string* error);

    uint32_t ReadRegister(uint32_t index);
    void WriteRegister(uint32_t index, uint32_t value);

    // What a test sees and moves from the hardware's side.
    uint32_t Peek(uint32_t index) const;
    void Poke(uint32_t index, uint32_t value);
    // A 48-bit counter held in a low and a high register.
    void SetCounter48(uint32_t low_index, uint64_t value);
    uint8_t PeekBar4(uint64_t byte) const;
    void PokeBar4Dword(uint64_t byte, uint32_t value);
    unsigned Writes(uint32_t index) const;
    unsigned Bar4Writes(uint64_t byte) const;
    unsigned vpd_flag_reads() const { return vpd_flag_reads_; }
    Faults faults;

    // ---- mailboxes ----
    // A VF function reaches mailbox memory and control of VF `index` of `pf`.
    void LinkToPf(SwitchHostDevice* pf, unsigned index) {
        pf_ = pf;
        vf_index_ = index;
        pf->vfs_[index % 64] = this;
    }
    SwitchManager manager;
    // Queues a port-VLAN update (message 0x400) from the switch manager.
    void SmSendPortVlan(uint32_t value);
    // ---- The flash (switchhost_flash.cpp) ----
    // BAR4 registers of the flash semaphore and the SPI master.
    static constexpr uint32_t kFlashSemaphore = 0x800;
    static constexpr uint32_t kSpiDataOut = 0xC26;
    static constexpr uint32_t kSpiDataIn = 0xC27;
    static constexpr uint32_t kSpiHeader = 0xC28;
    static constexpr uint32_t kSpiControl = 0xC29;
    // Keeps the flash in the machine's state directory and times the SPI
    // master by its clock.
    void AttachFlash(Machine& machine);
    flash::SpiFlash* flash() { return flash_.get(); }
    bool semaphore_owned() const { return semaphore_owned_; }
    // Every transaction the SPI master ran: its control word, the header
    // register and the data-out register at its start.
    struct SpiTransaction {
        uint32_t control;
        uint32_t header;
        uint32_t data_out;
    };
    std::vector<SpiTransaction> spi_transactions;

    // ---- the queue engine (switchhost_queues.cpp) ----
    // The wire side; with switch loopback (register 1 bit 2) a frame sent on
    // transmit queue q arrives on receive queue q, or with RSS on the queue
    // the redirection table gives.
    ring::FramePort port;
    struct QueueCounts {
        uint64_t sent = 0;
        uint64_t received = 0;
        uint64_t vlan_refused = 0;  // tagged frames of a VLAN the table refuses
        uint64_t runts = 0;         // frames from the cable shorter than 60 bytes, dropped
        uint64_t crc_errors = 0;    // frames damaged on the cable, dropped
    };
    QueueCounts queue_counts;
    // The switch's port on a cable (a `wire` line, PF or VF alike): a frame
    // sent outside switch loopback leaves padded to 60 bytes, and the port
    // drops a frame damaged on the cable (its CRC no longer matches) and a
    // runt arriving from it.
    ring::FramePort* WirePort() override {
        PreparePort();
        return &port;
    }
    void WireJoined(bool joined) override { wired_ = joined; }

private:
    // What the receive write-back reports besides the length.
    struct RxResult {
        uint16_t status = 0;  // bits 3-4 checksums checked, 14-15 their errors
        uint16_t tag = 0;
        uint32_t hash_type = 0;
        uint32_t hash = 0;
        bool small = false;
        uint32_t header_length = 0;
    };
    bool QueueRegisterWrite(uint32_t index);
    void PreparePort();
    void RunTransmitQueue(uint32_t queue);
    void PushDescriptor(uint32_t queue, uint32_t index);
    void SendDescriptor(uint32_t queue, const uint32_t* descriptor);
    void WriteHeadBack(uint32_t queue, uint32_t head);
    bool VlanAccepted(uint16_t vlan) const;
    bool DeliverFrame(const ring::Frame& frame);
    bool Damaged(const ring::Frame& frame, ring::Frame* copy) const;
    bool ReceiveOnQueue(uint32_t queue, const ring::Frame& frame, const RxResult& result);
    int loop_queue_ = -1;  // the transmit queue whose frame is on the wire, -1 none
    int loop_vlan_ = -1;   // the VLAN of a host frame the switch loops back, -1 none
    bool port_ready_ = false;
    bool wired_ = false;

    // ---- self tests (switchhost_diagnostics.cpp) ----
    // The per-queue registers' kept bits, the MSI-X table words and vector
    // triggers in the register window; true when the write was taken.
    bool DiagnosticRegisterWrite(uint32_t index, uint32_t& value);
    uint32_t ApplyStuckBits(uint32_t index, uint32_t value) const;
    PciFunction* function_ = nullptr;
    int msix_bar_ = -1;  // the BAR of the MSI-X table, which starts at its offset 0

    uint32_t ReadBar4(uint64_t offset, unsigned width) const;
    void WriteBar4(uint64_t offset, unsigned width, uint64_t value);
    void BuildCapabilities(PciFunction& function);
    bool VpdWrite(PciFunction& function, unsigned offset, unsigned width, uint32_t value);

    // ---- mailboxes ----
    bool HostInterfaceRead(uint32_t index, uint32_t* value);
    bool HostInterfaceWrite(uint32_t index, uint32_t value);
    static void ControlBits(uint32_t& own, uint32_t& peer, uint32_t value);
    void SmAnswer(uint32_t header);
    void SmTake(const std::vector<uint32_t>& message);
    void SmFlush(uint16_t pf_head);
    SwitchHostDevice* pf_ = nullptr;
    unsigned vf_index_ = 0;
    uint32_t vf_control_ = 0;
    SwitchHostDevice* vfs_[64] = {};  // linked VF functions by VF number
    uint32_t sm_control_peer_ = 0;    // the switch manager's view of its control bits

    Config config_;
    std::unordered_map<uint32_t, uint32_t> registers_;
    std::unordered_map<uint64_t, uint8_t> bar4_;
    std::map<uint32_t, unsigned> writes_;
    std::map<uint64_t, unsigned> bar4_writes_;
    unsigned vpd_flag_reads_ = 0;

    // The flash (switchhost_flash.cpp).
    bool FlashRegisterRead(uint64_t offset, unsigned width, uint32_t* value) const;
    bool FlashRegisterWrite(uint64_t offset, unsigned width, uint32_t value);
    bool FlashRegisterIndex(uint64_t offset, unsigned width, uint32_t* index) const;
    void RunSpiTransaction(uint32_t control);
    uint8_t SpiExchange(uint8_t out, uint64_t now_ns);
    uint64_t FlashNow() const;
    void LoadFlashState();
    Machine* machine_ = nullptr;
    bool flash_loaded_ = false;
    std::unique_ptr<flash::SpiFlash> flash_;
    bool semaphore_owned_ = false;
    uint32_t spi_data_out_ = 0;
    uint32_t spi_data_in_ = 0;
    uint32_t spi_header_ = 0;
    uint32_t spi_control_ = 0;
    uint64_t spi_busy_until_ns_ = 0;
    bool chip_selected_ = false;
};

// A valid NVM image of `bytes` for the switch's flash: module 22 with module
// 23 (the MAC addresses) at 0x1000, 24 at 0x3000, bank A (26) at 0x4000 and
// bank B (25) at 0x6000, each with its checksum, bank A active.
std::vector<uint8_t> NvmImage(uint32_t bytes, const uint8_t mac[6]);

// A VPD image holding `pep` as the "VP" keyword: an identifier string, a
// read-only resource (or a read-write one) with a part number and "VP", and
// the end tag. One digit is written as the digit and a NUL.
std::vector<uint8_t> VpdImageWithPep(unsigned pep, bool read_write = false);

}  // namespace sim::switchhost
