// A clause-22 copper PHY behind the gigabit MAC's MDI control register (or its
// I2C command register), with the cable and the link partner at the far end.
// The PHY kinds differ in paging, MDIO addresses, vendor status registers and
// cable-test engines; each kind is one row of a behaviour table (KindForId),
// and the model reads its row and never branches on an identifier.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "devices/phy/cable.h"

namespace sim::gigabit {

// How registers above 15 are paged.
enum class PageScheme {
    kNone,    // 32 plain registers
    kNuq,     // register 31 holds the page-select value: page = value >> 5
    kZk,      // register 22 holds the page (any address); register 31 at address 1 holds page << 5
    kWq,      // register 31 at address 1 holds page << 5; debug registers behind an address/data port at address 2
    kPage22,  // register 22 holds the page
};

// Where the kind's vendor registers report what the PHY resolved.
enum class StatusLayout {
    kM88,   // register 17: speed 15:14 (10b 1000), duplex 13, MDI-X 6, downshift 5, length code 9:7, polarity 1
    kNuq,   // register 17: speed 15:14 (11b 1000), MDI-X 11, polarity 1; register 19 bit 15 downshift;
            // page 5 register 20 (0xB4) the 1000 Mb/s polarity of the pairs; AGC registers 0x11B1-0x18B1
    kQ317,  // register 26: speed 9:8 (10b 1000), MDI-X 11, polarity 10; register 31 at address 2: length 9:2
    kJor,   // 10/100: register 17 bit 4 polarity correction off, bit 5 polarity; register 16 bit 8 polarity
            // when corrected; register 28 bit 5 MDI-X
};

// The cable-test engine a kind carries (see gigabit_phy_tdr.cpp).
enum class CableEngine {
    kNone,
    kM88,          // PHY 28 start and busy bit 15, the pair's word behind page (register 22) 0-3
    kM88Paged,     // page 7 register 21 start/busy, register 20 state nibbles, 16-19 counts
    kPage5,        // page 5: register 16 or 23 start/busy, words in 16-19 (state 14:13, count)
    kPage5Vemb,    // page 5 as kPage5, words: bit 15 open, count in 7:0
    kAth,          // register 22 per-pair start (bit 0 busy), register 28 status
    kLsiIndexed,   // standby, register 16 index, register 17 start/busy and indexed results
    kLsi,          // standby, register 30 start/busy/valid, register 31 four pair words
    kFastEthernet, // register 29: 0xA000 measures, count 8:0, open bit 9, short bit 10
    kPulse,        // no engine: 0x1FB6 shows the link dropped, 0x00B9 bit 0 fires a pulse whose echo is received
};

struct PhyKind {
    const char* name;
    uint32_t id_first;
    uint32_t id_last;
    PageScheme pages;
    StatusLayout status;
    bool two_addresses;  // answers at MDIO addresses 1 and 2 whatever the configured address
    uint8_t debug_port;  // kWq: the debug address port register (the data port follows), 0 for none
    bool gigabit;        // 1000 Mb/s capable
    CableEngine engine = CableEngine::kNone;
};

const PhyKind& KindForId(uint32_t id);

class CopperPhy {
public:
    static constexpr unsigned kRegisters = 32;

    explicit CopperPhy(uint32_t id);

    const PhyKind& kind() const { return *kind_; }
    // Whether an MDIO transaction to `address` reaches this PHY when it is
    // configured at `configured`.
    bool AnswersAt(uint32_t address, uint32_t configured) const;

    // One clause-22 transaction at an MDIO (or I2C) address the PHY answers.
    uint16_t Read(uint32_t address, unsigned reg);
    void Write(uint32_t address, unsigned reg, uint16_t value);
    // Hardware reset: every register back to its default.
    void Reset();

    // The cable: whether a partner is there, what it advertises, and what the
    // two sides resolved.
    void SetLink(bool up);
    bool link() const;
    uint16_t partner_ability = 0x01E1;  // register 5 image: 10/100 half and full, no pause
    uint16_t partner_gigabit = 0;       // register 10 bits 11 (1000 full) and 10 (1000 half)
    bool full_duplex = true;
    uint32_t speed = 1000;
    bool downshifted = false;
    bool held_in_reset = false;  // the MAC holds the PHY's reset line
    bool loopback_refused = false;  // control bit 14 (loopback) never sticks
    // What the vendor status registers report besides speed and duplex.
    bool mdix = false;
    bool polarity_reversed = false;
    bool polarity_correction_off = false;  // jor: register 17 bit 4
    // Low-power idle received from the partner (receive side) or sent to it
    // (transmit side) since PCS status 1 was last read.
    bool rx_lpi_received = false;
    bool tx_lpi_received = false;
    bool local_receiver_ok = true;         // register 10 bits 13 and 12 at 1000 Mb/s
    bool remote_receiver_ok = true;
    uint8_t idle_errors = 0;  // register 10 bits 7:0, saturating; cleared by a read
    uint16_t cable_code = 0;                       // M88 length code (0-7)
    std::array<uint16_t, 4> agc_codes{8, 8, 8, 8};  // nuq: one AGC code a pair
    uint16_t cable_metres = 0;                     // Q317 length (0xFF undefined)
    // The four pairs as the kind's cable-test engine measures them, and the
    // virtual clock its busy bits run on.
    phy::Cable cable;
    std::function<uint64_t()> clock;
    // Where a pulse-capture PHY's echo frames go (the MAC's receive path).
    std::function<void(const std::vector<uint8_t>&)> echo;

    // A link partner on a wire: asked before each resolution to fill in
    // partner_ability and partner_gigabit with what it offers now, and told
    // after one (it resolves again against this PHY's new offer).
    std::function<void()> before_resolve;
    std::function<void()> after_resolve;
    // The partner's offer changed: resolve again, by negotiation or forced.
    void PartnerChanged();

    // Registers as stored, without side effects: page 0 and the other pages.
    uint16_t Peek(unsigned reg) const { return registers_[reg % kRegisters]; }
    void Poke(unsigned reg, uint16_t value) { registers_[reg % kRegisters] = value; }
    uint16_t PeekPage(uint32_t page, unsigned reg) const;
    void PokePage(uint32_t page, unsigned reg, uint16_t value);
    uint16_t WakeupRegister(uint32_t page, unsigned reg) const;
    uint16_t DebugRegister(unsigned address) const;
    // A debug (EMI) register as the link partner's negotiation left it.
    void PokeDebug(unsigned address, uint16_t value) { debug_[address] = value; }
    uint16_t MmdRegister(unsigned device, unsigned reg) const;
    uint32_t page() const { return page_; }

    // Every transaction, when asked for.
    struct Transaction {
        uint32_t address;
        unsigned reg;
        bool write;
        uint16_t value;
    };
    bool log_transactions = false;
    std::vector<Transaction> transactions;

private:
    uint16_t ReadPage0(unsigned reg);
    void WritePage0(unsigned reg, uint16_t value);
    uint16_t StatusRegister(unsigned reg, bool* handled) const;
    bool SelectsPage(uint32_t address, unsigned reg, uint16_t value);
    bool PagedRegister(unsigned reg) const;
    void Negotiate();
    void ApplyForced();
    void SoftReset();
    // The cable-test engine's registers; true when the access was one.
    bool EngineRead(uint32_t address, unsigned reg, uint16_t* value);
    bool EngineWrite(unsigned reg, uint16_t value);
    void StartEngine(uint64_t duration_ns);
    bool EngineBusy() const;
    CableEngine Engine() const;
    uint16_t EngineWord(unsigned pair) const;

    uint32_t id_;
    const PhyKind* kind_;
    std::array<uint16_t, kRegisters> registers_{};
    std::map<uint32_t, uint16_t> paged_;   // (page << 5) | register
    std::map<uint32_t, uint16_t> wakeup_;  // (page << 16) | register
    std::map<uint32_t, uint16_t> debug_;   // debug address -> value
    std::map<uint32_t, uint16_t> mmd_;     // (device << 16) | register
    uint32_t page_ = 0;
    uint16_t wakeup_address_ = 0;
    uint16_t debug_address_ = 0;
    uint16_t mmd_address_ = 0;
    bool link_ = false;
    bool resolved_ = true;  // the two ends found a common mode
    bool latched_link_ = false;  // the status register's link bit latches low
    bool autoneg_complete_ = false;
    bool partner_resolving_ = false;  // resolving for the partner: no answer back
    // Cable-test engine: started, finishing at, the pair asked for and the
    // next result word of a sequential read-out.
    bool engine_started_ = false;
    uint64_t engine_done_at_ = 0;
    unsigned engine_pair_ = 0;
    unsigned engine_next_word_ = 4;
    // ---- energy detect (gigabit_selftest.cpp): the zk's register 17 bit 4
    // rises a moment after power-down is on (register 16 bits 9:8) with no
    // energy from a partner.
    uint16_t EnergyDetectBits(unsigned reg) const;
    void WatchEnergy();
    uint64_t energy_watch_since_ = 0;
};

}  // namespace sim::gigabit
