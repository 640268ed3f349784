// A clause-22 copper PHY behind the gigabit MAC's MDI control register (or
// its I2C command register), with the cable and the link partner at the far
// end.
//
// The PHY kinds differ in how they spread more than 32 registers over pages,
// at which MDIO addresses they answer, and where their vendor status
// registers keep speed, duplex, crossover, polarity, downshift and the cable
// length. Each kind is one row of a behaviour table (KindForId); the PHY
// model reads its row and never branches on an identifier.
//
// The copper PHY is one model driven by a table of PHY kinds chosen by the
// identifier: the M88 kinds (0x01410C20-0x01410C50, 0x01410C90, 0x01410CA0,
// 0x01410CC0-0x01410CD0, 0x01410DC0-0x01410EA0, 0x01410C00) page with register
// 22; nuq (0x02A80380, 0x02A80390) with register 31 holding the page-select
// value; zk (0x01410CB0/1) with register 22 (any address) or register 31 =
// page << 5 at address 1; wq (Q318 0x004DD040-0x004DD3A0, Q317 0x01540050-3,
// 0x01540090, 0x015400A0, 0x015403A0) with register 31 = page << 5 at address
// 1 and debug registers behind an address/data port at address 2 (29/30 on the
// Q318, 16/17 otherwise); jor (0x02A80310-30, 0x001378E0) is a 10/100 PHY
// without pages; 0x67C9DC00 has no pages. Registers 0-15 are not paged (the
// M88 kinds page all but 22). On the zk and wq kinds pages 800 and 801 hold
// wake-up registers reached through register 17 (address) and 18 (data) only
// while page 769 register 17 bit 2 is set. Every kind has MMD access through
// registers 13/14. Register 0: bit 15 a software reset that restarts with the
// settings kept, bit 14 loopback (link up), bit 11 power-down (no link), bit 9
// restarts autonegotiation against the link partner (`partner_ability` in
// register-5 form, `partner_gigabit` in register-10 form): the best common
// mode sets speed and duplex, none means no link; with autonegotiation off the
// forced mode links when the partner has that speed. Register 1 latches a link
// drop until read; register 10 reports the partner's 1000 Mb/s abilities and,
// at 1000 Mb/s, both receivers' status. The vendor status registers follow the
// kind: M88 register 17 (speed, duplex, MDI-X, downshift, length code,
// polarity), nuq register 17 and 19, the 1000 Mb/s polarity at 0xB4 and the
// four AGC registers 0x11B1-0x18B1, Q317 register 26 and the length in
// register 31 at address 2, jor registers 16, 17 and 28. A PHY held in reset
// reads 0xFFFF; an MDIO address without a PHY reads 0xFFFF. Each kind carries
// the cable-test (TDR) engine of its PHY (`gigabit_phy_tdr.cpp`), which
// reports the four-pair cable record (`devices/phy/cable.*`, key `cable`) in
// the engine's own encoding: the M88 kinds start on register 28 bit 15 and
// give pair i's word (state in bits 14:13, count c = (d + 28.751) / 0.8018
// rounded, so a count resolves 0.8 m) behind page i, and carry the paged form
// on page 7 (register 21 bits 10/15 start, bit 11 busy, register 20 the state
// nibbles, 16-19 the counts), as the Q401 and 0x67C9DC00 kinds do; the
// 0x01410CA0 kind starts on page 5 register 16 (PHY 176) or 23 and gives the
// words in page 5 registers 16-19 (register 23 bit 14 valid); zk the same with
// bit 15 open and an 8.751 offset; the Q318 measures one pair per register-22
// write (bit 0 busy, register 28 bits 9:8 open/short, bits 7:0 metres);
// 0x015400A0 enters standby on register 18 bit 2 (register 26 bit 15) and
// answers register 17 by the index in register 16 (0xBA1B start/busy, 0xBA1C
// the state nibbles, 0xBA1D-0xBA20 the metres); the other wq kinds start on
// register 30 bits 15:14 and give four pair words in register 31 (bits 15:14
// state, 9:2 metres, 1:0 pair); jor measures on a register-29 write of 0xA000
// (count = metres / 0.8, bit 9 open, bit 10 short, both for an unusable pair).
// The nuq kinds have no engine but capture pulses: 0x1FB6 reads bits 14:12 set
// (the link dropped for the set-up; `link:up` in the cable keeps them clear),
// and the write that sets bit 0 of 0x00B9 (10 + 32 * pair) fires a pulse whose
// echo frame goes to the MAC's receive path: filler, the marker 0x7F, the
// quiet window at the `dc:N` level and 251 samples with a positive peak (open)
// or a negative one (short) at the sample of the fault's distance (0.8144 m a
// sample from sample 1.9), so the product's analysis finds it within a sample.
// Busy bits clear on the virtual clock (3.5 s for the M88 engines, 4.5 s for
// page 5, 5 ms otherwise); a hardware PHY reset forgets a run. CTRL bit 31
// holds the PHY in reset (releasing it restores the defaults; the device
// records each pulse) unless the firmware's MANC bit 18 blocks PHY resets. The
// PHY answers I2C commands at `board.i2c_phy_address` (registers high byte
// first); I2C addresses 0 and 1 otherwise reach the module memory (bit 24 is
// its ninth address bit). The `hub` map has the mPHY at 0x0024/0x0E10: bit 31
// reads 1 while access is off, writing bit 30 switches it on and bit 31 off.
// Faults: `mdic_error`, `mdic_never_ready`, `mdic_echo_register` (the reply
// names another register), `mdic_latency_ns`, `mdic_read_error_register` and
// `mdic_write_error_register` (one register refuses), `i2c_error`,
// `i2c_never_ready`, `mphy_busy_reads`. Limits: one PHY per port, the link
// comes up at once (no negotiation time), the debug and wake-up registers are
// plain storage.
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
    bool local_receiver_ok = true;         // register 10 bits 13 and 12 at 1000 Mb/s
    bool remote_receiver_ok = true;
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
