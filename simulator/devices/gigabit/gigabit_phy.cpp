// The copper PHY of the gigabit device model.
#include "devices/gigabit/gigabit_phy.h"

namespace sim::gigabit {

namespace {

// Registers are numbered 0 to 31 on the management bus, and the same number can mean different
// things by page and by kind. Number 17, for instance, is the specific status register in page 0
// but takes the wake-up address on pages 800 and 801, so Read and Write settle the page before
// they use these names.
constexpr unsigned kControl = 0;
constexpr unsigned kStatus = 1;
constexpr unsigned kId1 = 2;
constexpr unsigned kId2 = 3;
constexpr unsigned kAdvertisement = 4;
constexpr unsigned kPartnerAbility = 5;
constexpr unsigned kGigabitControl = 9;
constexpr unsigned kGigabitStatus = 10;
constexpr unsigned kMmdControl = 13;
constexpr unsigned kMmdData = 14;
constexpr unsigned kSpecificControl = 16;
constexpr unsigned kSpecificStatus = 17;
constexpr unsigned kWakeupAddress = 17;  // page 800: address opcode
constexpr unsigned kWakeupData = 18;     // page 800: data opcode
constexpr unsigned kStatus2 = 19;
constexpr unsigned kPage22Select = 22;
constexpr unsigned kQ317Status = 26;
constexpr uint16_t kQ317StatusLinkUp = 0x0040;
constexpr uint16_t kQ317StatusAutonegComplete = 0x1000;
constexpr unsigned kJorModeControl = 28;
constexpr unsigned kPage31Select = 31;

constexpr uint32_t kPortControlPage = 769;
constexpr unsigned kWakeupEnableRegister = 17;
constexpr uint16_t kWakeupEnable = 0x0004;
constexpr uint32_t kWakeupPageFirst = 800;
constexpr uint32_t kWakeupPageLast = 801;
constexpr uint32_t kNuqPolarityPage = 5;  // 0xB4: page 5, register 20
constexpr unsigned kNuqPolarityRegister = 20;
// Each entry packs page << 5 | register, so 0x11B1 is page 141, register 17. The position in this
// array is also the index into agc_codes, so the two must keep the same order.
constexpr std::array<uint32_t, 4> kAgcRegisters = {0x11B1, 0x12B1, 0x14B1, 0x18B1};  // page-select encoding

constexpr uint16_t kControlReset = 0x8000;
constexpr uint16_t kControlLoopback = 0x4000;
constexpr uint16_t kControlSpeed100 = 0x2000;
constexpr uint16_t kControlAutonegEnable = 0x1000;
constexpr uint16_t kControlPowerDown = 0x0800;
constexpr uint16_t kControlRestartAutoneg = 0x0200;
constexpr uint16_t kControlFullDuplex = 0x0100;
constexpr uint16_t kControlSpeed1000 = 0x0040;
// Neither the link bit nor the autonegotiation-complete bit is part of this value; ReadPage0 adds
// them from the live state at each read.
constexpr uint16_t kStatusBase = 0x7949;  // abilities, extended status, preamble suppression
constexpr uint16_t kStatusLink = 0x0004;
constexpr uint16_t kStatusAutonegComplete = 0x0020;
constexpr uint16_t kMmdFunctionMask = 0xC000;
constexpr uint16_t kMmdFunctionData = 0x4000;
// PCS status 1 (MMD 3, register 1): low-power idle seen on the line since the
// last read, receive side bit 10, transmit side bit 11 (both latch high).
constexpr unsigned kMmdPcs = 3;
constexpr unsigned kPcsStatus1 = 1;
constexpr uint16_t kPcsRxLpiReceived = 0x0400;
constexpr uint16_t kPcsTxLpiReceived = 0x0800;

// One row per kind of PHY; identifiers between rows read as the plain kind.
constexpr PhyKind kKinds[] = {
    {"m88", 0x01410C20, 0x01410C50, PageScheme::kPage22, StatusLayout::kM88, false, 0, true, CableEngine::kM88},
    {"m88", 0x01410C90, 0x01410C90, PageScheme::kPage22, StatusLayout::kM88, false, 0, true, CableEngine::kM88},
    {"ggq332", 0x01410CA0, 0x01410CA0, PageScheme::kPage22, StatusLayout::kM88, false, 0, true, CableEngine::kPage5},
    {"zk", 0x01410CB0, 0x01410CB1, PageScheme::kZk, StatusLayout::kM88, true, 0, true, CableEngine::kPage5Vemb},
    {"m88", 0x01410CC0, 0x01410CD0, PageScheme::kPage22, StatusLayout::kM88, false, 0, true, CableEngine::kM88},
    {"m88", 0x01410DC0, 0x01410EA0, PageScheme::kPage22, StatusLayout::kM88, false, 0, true, CableEngine::kM88},
    {"q401", 0x01410C00, 0x01410C00, PageScheme::kPage22, StatusLayout::kM88, false, 0, true, CableEngine::kM88Paged},
    {"nuq_2", 0x02A80380, 0x02A80380, PageScheme::kNuq, StatusLayout::kNuq, false, 0, true, CableEngine::kPulse},
    {"nuq_3", 0x02A80390, 0x02A80390, PageScheme::kNuq, StatusLayout::kNuq, false, 0, true, CableEngine::kPulse},
    {"jor", 0x02A80310, 0x02A80330, PageScheme::kNone, StatusLayout::kJor, false, 0, false, CableEngine::kFastEthernet},
    {"jor", 0x001378E0, 0x001378E0, PageScheme::kNone, StatusLayout::kJor, false, 0, false, CableEngine::kFastEthernet},
    {"q318", 0x004DD040, 0x004DD3A0, PageScheme::kWq, StatusLayout::kM88, true, 29, true, CableEngine::kAth},
    {"q317", 0x01540050, 0x01540053, PageScheme::kWq, StatusLayout::kQ317, true, 16, true, CableEngine::kLsi},
    {"q319", 0x01540090, 0x01540090, PageScheme::kWq, StatusLayout::kQ317, true, 16, true, CableEngine::kLsi},
    {"hub_late", 0x015400A0, 0x015400A0, PageScheme::kWq, StatusLayout::kQ317, true, 16, true, CableEngine::kLsiIndexed},
    {"q320", 0x015403A0, 0x015403A0, PageScheme::kWq, StatusLayout::kQ317, true, 16, true, CableEngine::kLsi},
    {"q406", 0x67C9DC00, 0x67C9DC00, PageScheme::kNone, StatusLayout::kM88, false, 0, true, CableEngine::kM88Paged},
};
// The cable engine is left out here, so that field takes its default from PhyKind. With
// PageScheme::kNone there is no page select, and each access lands in page 0.
constexpr PhyKind kPlainKind = {"plain", 0, 0, PageScheme::kNone, StatusLayout::kM88, false, 0, true};

// Any speed below 1000 other than 100 gives 0, which is how 10 Mb/s appears in the status layouts
// that call this.
uint16_t SpeedBits(uint32_t speed, uint16_t bits1000, uint16_t bits100) {
    if (speed >= 1000) return bits1000;
    return speed == 100 ? bits100 : 0;
}

}  // namespace

// The first matching row wins. The result refers to a constant with static lifetime, so CopperPhy
// can keep a pointer to it.
const PhyKind& KindForId(uint32_t id) {
    for (const PhyKind& kind : kKinds) {
        // The low four bits of the identifier are ignored, so 0x01410CD5 compares as 0x01410CD0
        // and still falls in the row that ends there. Masking id_first as well keeps a row usable
        // if its first identifier has low bits set.
        if ((id & 0xFFFFFFF0u) >= (kind.id_first & 0xFFFFFFF0u) && (id & 0xFFFFFFF0u) <= kind.id_last) return kind;
    }
    return kPlainKind;
}

// Reset reads id_ and kind_ to fill the registers, so both must be set before it runs.
CopperPhy::CopperPhy(uint32_t id) : id_(id), kind_(&KindForId(id)) { Reset(); }

// A kind with two addresses responds at 1 and 2 whatever address is configured. Read and Write do
// not call this; they use the address only to tell those two apart.
bool CopperPhy::AnswersAt(uint32_t address, uint32_t configured) const {
    if (kind_->two_addresses) return address == 1 || address == 2;
    return address == configured;
}

// Puts the registers and all paged, wake-up, debug and MMD storage back to their starting values.
// The cable state in link_ survives, and so do speed, full_duplex and resolved_, because no
// negotiation is run here.
void CopperPhy::Reset() {
    registers_.fill(0);
    paged_.clear();
    wakeup_.clear();
    debug_.clear();
    mmd_.clear();
    page_ = 0;
    registers_[kControl] = 0x1140;  // autonegotiation on, full duplex, 1000 Mb/s
    registers_[kStatus] = kStatusBase;
    // The identifier is split over two registers: 0x01410CB0 reads back as 0x0141 and then 0x0CB0.
    registers_[kId1] = static_cast<uint16_t>(id_ >> 16);
    registers_[kId2] = static_cast<uint16_t>(id_ & 0xFFFF);
    registers_[kAdvertisement] = 0x0DE1;  // 10/100, pause and asymmetric pause
    registers_[kGigabitControl] = kind_->gigabit ? 0x0300 : 0;
    // Starting the latch from the present link keeps the reset itself from showing up as a link
    // drop in the next status read.
    latched_link_ = link_;
    autoneg_complete_ = link_;
    engine_started_ = false;
    engine_next_word_ = 4;
}

// A software reset restarts the PHY with its settings kept.
void CopperPhy::SoftReset() {
    registers_[kControl] &= static_cast<uint16_t>(~(kControlReset | kControlRestartAutoneg));
    if ((registers_[kControl] & kControlAutonegEnable) != 0) {
        Negotiate();
    } else {
        ApplyForced();
    }
}

// Only the cable state changes here; the mode is settled by Negotiate or ApplyForced. Since link()
// also needs resolved_, raising the cable does not by itself prove that the link is up.
void CopperPhy::SetLink(bool up) {
    // This must come first, while link_ still holds the old state.
    WatchEnergy();
    if (!up) latched_link_ = false;  // a drop is remembered until read
    link_ = up;
    autoneg_complete_ = up;
}

// Reset and power-down outrank everything else, so loopback cannot bring the link up in either
// state. Loopback in turn needs no cable and no resolved mode.
bool CopperPhy::link() const {
    if (held_in_reset || (registers_[kControl] & kControlPowerDown) != 0) return false;
    if ((registers_[kControl] & kControlLoopback) != 0) return true;
    return link_ && resolved_;
}

// Autonegotiation against the partner: the best mode both ends advertise.
void CopperPhy::Negotiate() {
    autoneg_complete_ = link_;
    if (!link_) return;
    // The hook runs before any ability is read, so whatever it changes in the partner fields
    // counts in this round.
    if (before_resolve) before_resolve();
    const uint16_t adv = registers_[kAdvertisement];
    const uint16_t gig = kind_->gigabit ? registers_[kGigabitControl] : 0;
    struct Mode {
        bool both;
        uint32_t speed;
        bool full;
    };
    // The rows are in order of preference and the loop stops at the first match. The gigabit bits
    // sit two places apart in the two registers: 0x0200 on this side pairs with 0x0800 from the
    // partner. With a local 0x0300 and a partner value of 0x0400, the first row fails and the
    // second gives 1000 half duplex.
    const Mode modes[] = {
        {(gig & 0x0200) != 0 && (partner_gigabit & 0x0800) != 0, 1000, true},
        {(gig & 0x0100) != 0 && (partner_gigabit & 0x0400) != 0, 1000, false},
        {(adv & partner_ability & 0x0100) != 0, 100, true},
        {(adv & partner_ability & 0x0080) != 0, 100, false},
        {(adv & partner_ability & 0x0040) != 0, 10, true},
        {(adv & partner_ability & 0x0020) != 0, 10, false},
    };
    resolved_ = false;
    for (const Mode& mode : modes) {
        if (!mode.both) continue;
        speed = mode.speed;
        full_duplex = mode.full;
        resolved_ = true;
        break;
    }
    // The next status read therefore shows the link down once, even if the new mode is the same as
    // the old one.
    latched_link_ = false;  // the link went through a renegotiation
    // The hook is skipped while PartnerChanged is running, so a change that came from the partner
    // is not reported back, which could otherwise go round without end.
    if (after_resolve && !partner_resolving_) after_resolve();
}

// Resolves again after the partner's abilities change, by the same choice between negotiated and
// forced mode as SoftReset. The flag must stay set for the whole call, since both paths test it
// before they call after_resolve.
void CopperPhy::PartnerChanged() {
    partner_resolving_ = true;
    if ((registers_[kControl] & kControlAutonegEnable) != 0) {
        Negotiate();
    } else {
        ApplyForced();
    }
    partner_resolving_ = false;
}

// A forced mode links when the partner can run that speed.
void CopperPhy::ApplyForced() {
    if (before_resolve) before_resolve();
    const uint16_t control = registers_[kControl];
    // The 1000 bit is tested first, so it wins when both speed bits are set.
    speed = (control & kControlSpeed1000) != 0 ? 1000 : (control & kControlSpeed100) != 0 ? 100 : 10;
    full_duplex = (control & kControlFullDuplex) != 0;
    const uint16_t abilities = speed == 1000 ? static_cast<uint16_t>(partner_gigabit & 0x0C00)
                               : speed == 100 ? static_cast<uint16_t>(partner_ability & 0x0180)
                                              : static_cast<uint16_t>(partner_ability & 0x0060);
    resolved_ = abilities != 0;
    autoneg_complete_ = false;
    if (after_resolve && !partner_resolving_) after_resolve();
}

// Says whether a register changes with the selected page. In the page-22 scheme all but the
// selector do; in the other paged schemes registers 0 to 15 are the same on every page, so control
// and status stay reachable.
bool CopperPhy::PagedRegister(unsigned reg) const {
    switch (kind_->pages) {
        case PageScheme::kNone:
            return false;
        case PageScheme::kPage22:
            return reg != kPage22Select;
        default:
            return reg > 15;
    }
}

// Page-select writes of each scheme; true when the write selected a page.
bool CopperPhy::SelectsPage(uint32_t address, unsigned reg, uint16_t value) {
    switch (kind_->pages) {
        case PageScheme::kNuq:
            if (reg != kPage31Select) return false;
            page_ = value >> 5;
            return true;
        case PageScheme::kZk:
            if (reg == kPage22Select) {
                page_ = value;
                return true;
            }
            // This kind has both selectors, and they set the same page_; the later write wins.
            // Register 31 counts only at address 1.
            if (reg == kPage31Select && address == 1) {
                page_ = value >> 5;
                return true;
            }
            return false;
        case PageScheme::kWq:
            if (reg != kPage31Select || address != 1) return false;
            page_ = value >> 5;
            return true;
        case PageScheme::kPage22:
            if (reg != kPage22Select) return false;
            page_ = value;
            return true;
        case PageScheme::kNone:
            break;
    }
    return false;
}

// Looks at stored values without touching page_ and without the computed status bits that Read
// adds. Page 0 lives in registers_ and the others in paged_, keyed by page << 5 | register, so
// page 5 register 20 has key 180. A register never written reads as 0.
uint16_t CopperPhy::PeekPage(uint32_t page, unsigned reg) const {
    if (page == 0) return registers_[reg % kRegisters];
    auto it = paged_.find((page << 5) | (reg % kRegisters));
    return it == paged_.end() ? 0 : it->second;
}

// Stores directly, with no read-only check and none of the side effects of WritePage0, so poking
// the control register starts no negotiation.
void CopperPhy::PokePage(uint32_t page, unsigned reg, uint16_t value) {
    if (page == 0) {
        registers_[reg % kRegisters] = value;
    } else {
        paged_[(page << 5) | (reg % kRegisters)] = value;
    }
}

// Wake-up registers have their own address space behind the opcodes, so the key leaves 16 bits for
// the register. This accessor ignores the enable bit that Read and Write check.
uint16_t CopperPhy::WakeupRegister(uint32_t page, unsigned reg) const {
    auto it = wakeup_.find((page << 16) | reg);
    return it == wakeup_.end() ? 0 : it->second;
}

uint16_t CopperPhy::DebugRegister(unsigned address) const {
    auto it = debug_.find(address);
    return it == debug_.end() ? 0 : it->second;
}

// The device number sits above a 16-bit register address, matching the key used in WritePage0. The
// low-power idle flags are not in this map; ReadPage0 builds them.
uint16_t CopperPhy::MmdRegister(unsigned device, unsigned reg) const {
    auto it = mmd_.find((device << 16) | reg);
    return it == mmd_.end() ? 0 : it->second;
}

// The order of the tests matters: the cable engine first, then the debug port, the wake-up data,
// the page selectors, paged storage and last page 0. A read can change state, since page 0 holds
// latched bits and counts that clear.
uint16_t CopperPhy::Read(uint32_t address, unsigned reg) {
    reg %= kRegisters;
    uint16_t value = 0xFFFF;  // a PHY held in reset does not drive the data line
    if (!held_in_reset && EngineRead(address, reg, &value)) {
        // the cable-test engine answered
    } else if (!held_in_reset) {
        const bool wakeup_page = (kind_->pages == PageScheme::kZk || kind_->pages == PageScheme::kWq) &&
                                 page_ >= kWakeupPageFirst && page_ <= kWakeupPageLast;
        // The enable bit is fetched from page 769 directly, so it is found while page 800 or 801
        // is the selected one.
        const bool wakeup_open = (PeekPage(kPortControlPage, kWakeupEnableRegister) & kWakeupEnable) != 0;
        // The debug port is a pair of registers at address 2: the first holds the debug address
        // and the next one the data. For a port of 29 these are 29 and 30. It comes before paging,
        // so it works whatever page is selected.
        if (kind_->debug_port != 0 && address == 2 && reg == kind_->debug_port + 1u) {
            value = DebugRegister(debug_address_);
        } else if (kind_->debug_port != 0 && address == 2 && reg == kind_->debug_port) {
            value = debug_address_;
        } else if (wakeup_page && reg == kWakeupData) {
            // With the pages closed the data reads as 0, though the stored values are kept and
            // show again once the bit is set.
            value = wakeup_open ? WakeupRegister(page_, wakeup_address_) : 0;
        } else if ((kind_->pages == PageScheme::kWq && reg == kPage31Select && address == 1) ||
                   (kind_->pages == PageScheme::kNuq && reg == kPage31Select)) {
            // The page goes back in the form it was written, so page 769 reads as 0x6020.
            value = static_cast<uint16_t>(page_ << 5);
        } else if ((kind_->pages == PageScheme::kPage22 || kind_->pages == PageScheme::kZk) && reg == kPage22Select) {
            // For the kind with both selectors, this also returns a page that was chosen through
            // register 31.
            value = static_cast<uint16_t>(page_);
        } else if (page_ != 0 && PagedRegister(reg) && !(kind_->pages == PageScheme::kWq && page_ == 768)) {
            // Reversed polarity shows here only at 1000 Mb/s; at lower speeds it appears in the
            // specific status register instead. For this scheme page 768 is not treated as a page
            // of its own, so its registers come from page 0.
            value = kind_->status == StatusLayout::kNuq && page_ == kNuqPolarityPage && reg == kNuqPolarityRegister
                        ? static_cast<uint16_t>(polarity_reversed && speed >= 1000 ? 0x0008 : 0)
                        : PeekPage(page_, reg);
            for (unsigned pair = 0; kind_->status == StatusLayout::kNuq && pair < kAgcRegisters.size(); ++pair) {
                // These values are computed from the model and replace anything stored there. A
                // code of 5 reads as 0x0A00.
                if (((page_ << 5) | reg) == kAgcRegisters[pair]) value = static_cast<uint16_t>(agc_codes[pair] << 9);
            }
        } else {
            value = ReadPage0(reg);
        }
    }
    if (log_transactions) transactions.push_back({address, reg, false, value});
    return value;
}

// Follows the same order of decoding as Read, so a value lands where a later read will look for
// it. Each step returns once it has taken the write.
void CopperPhy::Write(uint32_t address, unsigned reg, uint16_t value) {
    reg %= kRegisters;
    // Logged before the reset check, so writes that a PHY in reset ignores are recorded too, along
    // with page selects.
    if (log_transactions) transactions.push_back({address, reg, true, value});
    if (held_in_reset) return;
    if (SelectsPage(address, reg, value)) return;
    if (EngineWrite(reg, value)) return;
    if (kind_->debug_port != 0 && address == 2 && reg == kind_->debug_port) {
        debug_address_ = value;
        return;
    }
    if (kind_->debug_port != 0 && address == 2 && reg == kind_->debug_port + 1u) {
        debug_[debug_address_] = value;
        return;
    }
    const bool wakeup_page = (kind_->pages == PageScheme::kZk || kind_->pages == PageScheme::kWq) &&
                             page_ >= kWakeupPageFirst && page_ <= kWakeupPageLast;
    if (wakeup_page && reg == kWakeupAddress) {
        // The address is kept even while the pages are closed; only the data access needs the
        // enable bit. A full access selects page 769, sets 0x0004 in register 17, selects page
        // 800, writes the address to 17 and then uses 18 for the data.
        wakeup_address_ = value;
        return;
    }
    if (wakeup_page && reg == kWakeupData) {
        // Reachable only while page 769 register 17 opens the wake-up pages.
        if ((PeekPage(kPortControlPage, kWakeupEnableRegister) & kWakeupEnable) != 0) {
            wakeup_[(page_ << 16) | wakeup_address_] = value;
        }
        return;
    }
    if (page_ != 0 && PagedRegister(reg) && !(kind_->pages == PageScheme::kWq && page_ == 768)) {
        paged_[(page_ << 5) | reg] = value;
        return;
    }
    WritePage0(reg, value);
}

// The vendor status registers of the kind; *handled says the register is one.
uint16_t CopperPhy::StatusRegister(unsigned reg, bool* handled) const {
    *handled = true;
    const bool up = link();
    const uint16_t stored = registers_[reg];
    switch (kind_->status) {
        case StatusLayout::kM88:
            if (reg != kSpecificStatus) break;
            if (!up) return static_cast<uint16_t>(downshifted ? 0x0020 : 0);
            // At 1000 Mb/s full duplex with cable_code 2 and no other flags, this gives 0x8000 +
            // 0x2000 + 0x0C00 + 0x0100 = 0xAD00.
            return static_cast<uint16_t>(SpeedBits(speed, 0x8000, 0x4000) | (full_duplex ? 0x2000 : 0) | 0x0C00 |
                                         ((cable_code & 7) << 7) | (mdix ? 0x0040 : 0) | (downshifted ? 0x0020 : 0) |
                                         (polarity_reversed ? 0x0002 : 0));
        case StatusLayout::kNuq:
            // Only the top bit is live; the lower 15 bits are whatever was last written.
            if (reg == kStatus2) return static_cast<uint16_t>((stored & 0x7FFF) | (downshifted ? 0x8000 : 0));
            if (reg != kSpecificStatus) break;
            if (!up) return 0;
            return static_cast<uint16_t>(SpeedBits(speed, 0xC000, 0x8000) | (mdix ? 0x0800 : 0) |
                                         (polarity_reversed && speed < 1000 ? 0x0002 : 0));
        case StatusLayout::kQ317:
            // The length does not depend on the link. A cable of 80 metres reads as 0x0140, and
            // values above 255 lose their upper bits. At address 1 Read answers register 31 with
            // the page before it gets this far.
            if (reg == kPage31Select) return static_cast<uint16_t>((cable_metres & 0xFF) << 2);
            if (reg != kQ317Status) break;
            if (!up) return 0;
            return static_cast<uint16_t>(SpeedBits(speed, 0x0200, 0x0100) | (mdix ? 0x0800 : 0) |
                                         (polarity_reversed ? 0x0400 : 0) | kQ317StatusLinkUp |
                                         (autoneg_complete_ ? kQ317StatusAutonegComplete : 0));
        case StatusLayout::kJor:
            if (reg == kSpecificStatus) {
                return static_cast<uint16_t>((polarity_correction_off ? 0x0010 : 0) |
                                             (polarity_reversed ? 0x0020 : 0));
            }
            if (reg == kSpecificControl) {
                // The stored bit 0x0100 is replaced on each read, so a driver sees it set only
                // when reversed polarity is being corrected.
                return static_cast<uint16_t>((stored & ~0x0100) | (polarity_reversed && !polarity_correction_off ? 0x0100 : 0));
            }
            if (reg == kJorModeControl) return static_cast<uint16_t>((stored & ~0x0020) | (mdix ? 0x0020 : 0));
            break;
    }
    *handled = false;
    return 0;
}

uint16_t CopperPhy::ReadPage0(unsigned reg) {
    switch (reg) {
        case kStatus: {
            uint16_t value = kStatusBase;
            // The link bit needs both the latch and the present link. After a drop and recovery
            // the first read shows down, then the latch is refreshed below and the second read
            // shows up.
            if (latched_link_ && link()) value |= kStatusLink;
            if (autoneg_complete_ && link() && (registers_[kControl] & kControlAutonegEnable) != 0) {
                value |= kStatusAutonegComplete;
            }
            latched_link_ = link();
            return value;
        }
        case kPartnerAbility:
            return link() ? partner_ability : 0;
        case kGigabitStatus: {
            // The count is taken and cleared before the link test, so a read with the link down
            // consumes it as well.
            uint16_t value = idle_errors;  // the count clears when read
            idle_errors = 0;
            if (!link()) return value;
            value |= static_cast<uint16_t>(partner_gigabit & 0x0C00);
            if (speed >= 1000) {
                if (local_receiver_ok) value |= 0x2000;
                if (remote_receiver_ok) value |= 0x1000;
            }
            return value;
        }
        case kMmdData:
            // Register 14 has two meanings, chosen by the function bits in register 13: data when
            // they equal 0x4000, otherwise the address. To reach a register, write the device to
            // 13, the address to 14, 0x4000 plus the device to 13, then access 14.
            if ((registers_[kMmdControl] & kMmdFunctionMask) == kMmdFunctionData) {
                const unsigned device = registers_[kMmdControl] & 0x1F;
                if (device == kMmdPcs && mmd_address_ == kPcsStatus1) {
                    const uint16_t value = static_cast<uint16_t>((rx_lpi_received ? kPcsRxLpiReceived : 0) |
                                                                 (tx_lpi_received ? kPcsTxLpiReceived : 0));
                    // Both flags clear together, and only through this register read, so a caller
                    // that wants both must take them from the same value.
                    rx_lpi_received = false;
                    tx_lpi_received = false;
                    return value;
                }
                return MmdRegister(device, mmd_address_);
            }
            return mmd_address_;
        default:
            break;
    }
    bool handled = false;
    const uint16_t value = StatusRegister(reg, &handled);
    return static_cast<uint16_t>((handled ? value : registers_[reg]) | EnergyDetectBits(reg));
}

void CopperPhy::WritePage0(unsigned reg, uint16_t value) {
    // As in SetLink, this has to happen before the register changes, while the old setting is
    // still in place.
    if (reg == kSpecificControl) WatchEnergy();
    switch (reg) {
        case kControl:
            if (loopback_refused) value &= static_cast<uint16_t>(~kControlLoopback);
            // The value must be stored before the branches below, because SoftReset and
            // ApplyForced read it back. The restart bit is dropped here, so 0x1340 is stored as
            // 0x1140 and still starts a negotiation.
            registers_[reg] = static_cast<uint16_t>(value & ~kControlRestartAutoneg);
            if ((value & kControlReset) != 0) {
                SoftReset();  // self-clearing; settings stay
            } else if ((value & kControlAutonegEnable) == 0) {
                ApplyForced();
            } else if ((value & kControlRestartAutoneg) != 0) {
                Negotiate();
            }
            return;
        case kMmdData:
            if ((registers_[kMmdControl] & kMmdFunctionMask) == kMmdFunctionData) {
                mmd_[((registers_[kMmdControl] & 0x1Fu) << 16) | mmd_address_] = value;
            } else {
                mmd_address_ = value;
            }
            return;
        case kStatus:
        case kId1:
        case kId2:
        case kPartnerAbility:
        case kGigabitStatus:
            return;  // read-only
        default:
            // A new advertisement is just stored here and counts from the next negotiation.
            registers_[reg] = value;
            return;
    }
}

}  // namespace sim::gigabit
