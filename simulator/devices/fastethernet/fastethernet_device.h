// A fast-ethernet (10/100) controller's state as its driver meets it: 32 bytes
// of command and status registers behind a memory BAR and an I/O BAR, a command
// unit and a receive unit over DMA memory, the statistics dump, a PHY behind
// the MDI control register, and the EEPROM, flash and port of eeprom_board.h.
// The register map is fastethernet_device.cpp; the keys, fastethernet_pci.cpp;
// the family, docs/family-fast-ethernet.md.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/eeprom_board.h"
#include "devices/phy/cable.h"
#include "devices/ring/frame_port.h"
#include "sim_pci.h"

namespace sim {
class Machine;
}

namespace sim::fastethernet {

constexpr uint32_t kHubPhyA = 0x004DD061;
constexpr uint32_t kHubPhyB = 0x00154061;

struct Config {
    uint32_t eeprom_words = 64;          // 64 (6 address bits) or 256 (8)
    std::vector<uint16_t> eeprom_image;  // first words; the rest read 0xFFFF
    std::string name = "fastethernet0";  // EEPROM file in the machine's state directory
    uint32_t phy_id = 0x0A5E0150;        // not one of the hub-integrated PHYs
    bool fiber = false;                  // the PHY answers at address 0 instead of 1
    uint32_t flash_size = 0;             // a parallel flash behind the second memory BAR; 0 none
    uint16_t flash_id = 0xBFD5;
    // ---- diagnostics
    uint8_t general_status = 0x40;  // CSR 0x1D: bit 3 security engine, bits 5-4 its DES kind
    bool loopback_plug = false;     // a plug in the port sends every frame back, at either speed
    bool loopback_refused = false;  // neither the MAC nor the PHY loops frames back
    phy::Cable cable;               // what the PHY's cable test (register 29) finds
    // ---- end of diagnostics
};

struct Faults {
    bool mdi_never_ready = false;
    bool command_never_taken = false;  // the CSR command byte never clears
    // Stuck bits: CSR dword offset -> bits that always read 1 (or 0), PHY
    // register -> the same for its 16 bits.
    std::map<uint32_t, uint32_t> stuck_high;
    std::map<uint32_t, uint32_t> stuck_low;
    std::map<unsigned, uint16_t> phy_stuck_high;
    std::map<unsigned, uint16_t> phy_stuck_low;
    // ---- diagnostics
    // The self-test started through PORT reports no ROM signature, or a
    // non-zero result.
    bool self_test_no_signature = false;
    bool self_test_fails = false;
    // The security engine hands back the plain packet, or a status other
    // than 9.
    bool security_plain = false;
    bool security_bad_status = false;
    bool security_fifth_word_zero = false;  // a 20-byte digest's last word reads 0
    // The next frames received fail their CRC: counted (counter 10) and dropped.
    uint32_t bad_crc_frames = 0;
    // ---- end of diagnostics
};

class FastEthernetDevice : public DeviceModel, public EepromBoard {
public:
    static constexpr uint32_t kCsrSize = 32;
    static constexpr uint32_t kCounters = 16;

    explicit FastEthernetDevice(Config config);

    // Puts the registers behind the function's first memory and I/O BARs.
    void AttachToFunction(Machine& machine, PciFunction& function);

    uint64_t Read(uint32_t offset, unsigned width);
    void Write(uint32_t offset, unsigned width, uint64_t value);

    // A `wire` line: a partner is on the cable while joined, and the PHY
    // resolves its speed against what that partner offers; without one the
    // port has no link (its PHY reads the wire's state at each read).
    ring::FramePort* WirePort() override { return &port_; }
    bool OwnPlugFitted() override { return config_.loopback_plug; }
    uint16_t phy_register(unsigned reg) const { return phy_[reg & 31]; }
    const uint8_t* config_map() const { return config_map_; }
    uint32_t counter(unsigned index) const { return counters_[index % kCounters]; }
    uint32_t cu_blocks_run() const { return blocks_run_; }
    const std::vector<uint8_t>& station_address() const { return station_address_; }
    Faults faults;

    // Counters of the statistics dump this model keeps.
    static constexpr unsigned kTxFrames = 0;
    static constexpr unsigned kRxFrames = 9;
    static constexpr unsigned kRxNoResources = 12;
    static constexpr unsigned kRxCrcErrors = 10;
    static constexpr unsigned kRxOverruns = 13;  // frames that came while the receive unit was idle

    // ---- diagnostics
    static constexpr uint32_t kSelfTestSignature = 0x5A3C96E1;
    static constexpr uint64_t kSelfTestNs = 10000;
    uint32_t self_tests_run() const { return self_tests_run_; }
    uint32_t plug_frames() const { return plug_frames_; }
    uint32_t security_blocks_run() const { return security_blocks_run_; }
    static constexpr uint16_t kSecurityCommand = 6;
    static constexpr uint8_t kSecurityDone = 9;
    // ---- end of diagnostics

private:
    enum class Unit { kIdle, kSuspended, kActive };
    enum class Receive { kIdle, kNoResources, kReady };

    void Reset();
    void ResetPhy();

    uint8_t ReadByte(uint32_t offset);
    void Command(uint8_t command);
    void RunCommandUnit(uint32_t address);
    bool ReceiveFrame(const ring::Frame& frame);
    void Dump();
    void MdiAccess(uint32_t value);
    uint16_t ReadPhy(unsigned reg) const;
    // Link partners: the modes this PHY offers (its advertisement under
    // autonegotiation, else its one forced mode), what the far end offers,
    // and the best mode both have (0: none, no link).
    uint32_t Offer() const;
    uint32_t PartnerOffer() const;
    uint32_t Resolved() const;
    void WritePhy(unsigned reg, uint16_t value);
    bool Loopback() const;
    // ---- diagnostics
    void StartSelfTest(uint32_t address);
    void FinishSelfTest();
    bool RunSecurityBlock(uint32_t address);
    uint16_t CableTestResult() const;
    // ---- end of diagnostics

    Config config_;
    uint8_t interrupt_status_ = 0;
    uint8_t command_ = 0;
    uint8_t interrupt_mask_ = 1;
    uint32_t pointer_ = 0;
    uint8_t flash_control_ = 0;
    uint8_t eeprom_host_ = 0;  // SK, CS and DI as the host drives them
    uint32_t mdi_ = 0;
    uint32_t link_change_ = 0;
    uint8_t general_control_ = 0;
    uint8_t general_status_ = 0x40;

    Unit cu_ = Unit::kIdle;
    uint32_t cu_last_ = 0;  // the block the unit stopped at
    Receive ru_ = Receive::kIdle;
    uint32_t ru_next_ = 0;
    uint32_t dump_address_ = 0;
    uint32_t counters_[kCounters] = {};
    uint32_t blocks_run_ = 0;
    uint8_t config_map_[32] = {};
    std::vector<uint8_t> station_address_;
    uint16_t phy_[32] = {};
    // ---- diagnostics
    bool self_test_pending_ = false;
    uint32_t self_test_address_ = 0;
    uint64_t self_test_due_ = 0;
    uint32_t self_tests_run_ = 0;
    uint32_t plug_frames_ = 0;
    uint32_t security_blocks_run_ = 0;
    // ---- end of diagnostics
};

}  // namespace sim::fastethernet
