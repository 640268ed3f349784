// The 40-gigabit port on a cable: the link the firmware trains with the far
// end and what the MAC does with frames that cross the cable. The speeds the
// port runs come from its PHY types (table below); the link comes up at the
// fastest speed both ends run, a set-up with the atomic-restart flag (or a
// link restart) takes it down for the training time, and the far end's link
// follows. Without link the MAC sends nothing and takes nothing; it drops an
// arriving frame whose CRC does not match (counting it) and one that is a
// runt or longer than its maximum frame size.
#include "devices/fortygigabit/fortygigabit_device.h"
#include "sim_machine.h"

namespace sim::fortygigabit {

namespace wire_model {

// The link-speed byte's bits.
constexpr uint8_t kSpeed100M = 0x02;
constexpr uint8_t kSpeed1G = 0x04;
constexpr uint8_t kSpeed10G = 0x08;
constexpr uint8_t kSpeed20G = 0x20;
constexpr uint8_t kSpeed40G = 0x10;

// The speed each PHY-type bit runs (the bit's number is the link record's
// PHY type): SGMII and KX 1 Gb/s; KX4, KR, XAUI, XFI, SFI, CR1, SR and LR
// 10 Gb/s; KR4, XLAUI, XLPPI, CR4, SR4 and LR4 40 Gb/s; KR2 20 Gb/s, which no
// other model offers on a cable.
struct TypeSpeed {
    unsigned bit;
    uint8_t speed;
};
constexpr TypeSpeed kTypeSpeeds[] = {
    {0, kSpeed1G},   {1, kSpeed1G},   {2, kSpeed10G},  {3, kSpeed10G},  {4, kSpeed40G},  {5, kSpeed10G},
    {6, kSpeed10G},  {7, kSpeed10G},  {8, kSpeed40G},  {9, kSpeed40G},  {10, kSpeed40G}, {11, kSpeed10G},
    {20, kSpeed10G}, {21, kSpeed10G}, {22, kSpeed10G}, {23, kSpeed10G}, {24, kSpeed40G}, {25, kSpeed40G},
    {26, kSpeed40G}, {30, kSpeed20G},
};

// The speeds as the cable's offer names them, fastest first.
struct OfferSpeed {
    uint8_t speed;
    uint32_t ability;
};
constexpr OfferSpeed kOfferSpeeds[] = {
    {kSpeed40G, ring::kAbility40G},
    {kSpeed10G, ring::kAbility10G},
    {kSpeed1G, ring::kAbility1000Full},
    {kSpeed100M, ring::kAbility100Full},
};

constexpr uint8_t kLinkUp = 0x01;
constexpr uint8_t kMediaAvailable = 0x40;
constexpr uint8_t kAtomicRestart = 0x20;  // abilities byte of a PHY set-up
constexpr size_t kShortestFrame = 60;     // without the 4-byte CRC
constexpr size_t kCrcBytes = 4;
constexpr uint32_t kPortCrcErrors = 0x300080;  // + 8 x the LAN port

}  // namespace wire_model

uint8_t FortygigabitDevice::TypeSpeeds(uint32_t types) {
    uint8_t speeds = 0;
    for (const auto& row : wire_model::kTypeSpeeds) {
        if ((types >> row.bit & 1u) != 0) speeds |= row.speed;
    }
    return speeds;
}

uint32_t FortygigabitDevice::PhyTypes() const {
    return uint32_t(phy_abilities_initial[0]) | uint32_t(phy_abilities_initial[1]) << 8 |
           uint32_t(phy_abilities_initial[2]) << 16 | uint32_t(phy_abilities_initial[3]) << 24;
}

// The speeds the PHY runs: those its abilities report, else those of its types.
uint8_t FortygigabitDevice::PortSpeeds() const {
    return phy_abilities_initial[4] != 0 ? phy_abilities_initial[4] : TypeSpeeds(PhyTypes());
}

// What the port offers on the cable: the speeds the last set-up asked for
// that its PHY runs (all it runs before any set-up).
uint32_t FortygigabitDevice::WireOffer() const {
    uint8_t speeds = PortSpeeds();
    if (phy_configured_ && phy_abilities.size() > 4) speeds &= phy_abilities[4];
    uint32_t offer = 0;
    for (const auto& row : wire_model::kOfferSpeeds) {
        if ((speeds & row.speed) != 0) offer |= row.ability;
    }
    return offer;
}

ring::FramePort* FortygigabitDevice::WirePort() {
    ring::FramePort& port = dma_port();
    port.abilities = [this] { return WireOffer(); };
    // The far end retrained: this end loses the signal and trains with it.
    port.partner_changed = [this] { RestartWireLink(false); };
    return &port;
}

void FortygigabitDevice::WireJoined(bool joined) {
    wired_ = joined;
    ++link_epoch_;
    ResolveWireLink();
}

// The fastest speed both ends offer, with its link PHY type; down without a
// common speed, and without light when the cable is gone.
void FortygigabitDevice::ResolveWireLink() {
    namespace wm = wire_model;
    Link next = link;
    next.info = 0;
    next.speed = 0;
    ring::FramePort& port = dma_port();
    if (wired_ && port.connected()) {
        next.info = wm::kMediaAvailable;
        const uint32_t common = WireOffer() & port.PartnerAbilities();
        for (const auto& offered : wm::kOfferSpeeds) {
            if ((common & offered.ability) == 0) continue;
            next.info |= wm::kLinkUp;
            next.speed = offered.speed;
            for (const auto& row : wm::kTypeSpeeds) {
                if (row.speed == offered.speed && (PhyTypes() >> row.bit & 1u) != 0) {
                    next.phy_type = static_cast<uint8_t>(row.bit);
                    break;
                }
            }
            break;
        }
    }
    if (next.info != link.info || next.speed != link.speed || next.phy_type != link.phy_type) SetLink(next);
}

// Down at once; up again after the training time unless the cable changed
// meanwhile. A restart this end asked for makes the far end train too.
void FortygigabitDevice::RestartWireLink(bool tell_far_end) {
    if (!wired_) return;
    const uint64_t epoch = ++link_epoch_;
    if ((link.info & wire_model::kLinkUp) != 0) {
        Link down = link;
        down.info = static_cast<uint8_t>(down.info & ~wire_model::kLinkUp);
        down.speed = 0;
        SetLink(down);
    }
    if (tell_far_end) dma_port().NotifyPartner();
    machine_.Schedule(link_training_ns, [this, epoch] {
        if (epoch == link_epoch_) ResolveWireLink();
    });
}

// A PHY set-up naming a type is taken; one with the atomic-restart flag
// retrains the link at the speeds it asks for.
void FortygigabitDevice::PhyConfigTaken(const std::array<uint8_t, 16>& request) {
    phy_configured_ = true;
    if ((request[5] & wire_model::kAtomicRestart) != 0) RestartWireLink(true);
}

bool FortygigabitDevice::WireSend(const ring::Frame& frame) {
    namespace wm = wire_model;
    ring::FramePort& port = dma_port();
    if (wired_ && (link.info & wm::kLinkUp) == 0) {
        ++wire_counts.no_link;
        return false;
    }
    port.Transmit(frame, false);
    return true;
}

// A frame from the cable: nothing arrives without link; a frame whose CRC
// does not match (counted in the port's CRC errors), a runt or a frame
// longer than the MAC's maximum frame size (with its CRC) is dropped.
bool FortygigabitDevice::WireReceive(const ring::Frame& frame) {
    namespace wm = wire_model;
    if (wired_ && (link.info & wm::kLinkUp) == 0) {
        ++wire_counts.no_link;
        return false;
    }
    if (dma_port().arriving_damaged()) {
        MoveCounter(wm::kPortCrcErrors + 8 * config_.port, 1, 48);
        return false;
    }
    if (frame.size() < wm::kShortestFrame) {
        ++wire_counts.undersize;
        return false;
    }
    if (frame.size() + wm::kCrcBytes > link.max_frame) {
        ++wire_counts.oversize;
        return false;
    }
    return DmaReceive(frame);
}

}  // namespace sim::fortygigabit
