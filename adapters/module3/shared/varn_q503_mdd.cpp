// The Q503 family's virtualisation and power extras: malicious-driver
// detection (which VFs the hardware caught, and letting a VF's queues run
// again), the EtherType anti-spoofing bit of a VF, source-address pruning of
// a pool, Energy Efficient Ethernet on or off, and the DMA-coalescing
// thresholds per traffic class. The MAC's EEE bits change only after the
// external PHY's advertisement or the internal link's control took it. Each
// class's coalescing threshold is its receive buffer less the link speed's
// headroom, but at least one maximum frame. The earlier MAC types leave
// these slots empty.
#include <algorithm>
#include <initializer_list>

#include "varn_mac.h"
#include "varn_osdep.h"
#include "varn_parts_q503.h"
#include "varn_slot_api.h"
#include "varn_status.h"
#include "varn_type.h"

namespace {

constexpr uint32_t kQueueMode = 0x05818;       // bits 0-3: the pool layout
constexpr uint32_t kTransmitMdd = 0x08130;     // + 4k: 32 queues each, written 1 to clear
constexpr uint32_t kReceiveMdd = 0x02FB0;      // + 4k: likewise
constexpr uint32_t kMddRegisters = 4;
constexpr uint32_t kTransmitDmaControl = 0x04A80;
constexpr uint32_t kTransmitMddEnable = 0x3u << 5;
constexpr uint32_t kReceiveDmaControl = 0x02F00;
constexpr uint32_t kReceiveMddEnable = 0x3u << 28;
constexpr uint32_t kEtherTypeSpoofFirstBit = 16;
constexpr uint32_t kPruningLow = 0x050B0;      // pools 0-31
constexpr uint32_t kPruningHigh = 0x050B4;     // pools 32-63
constexpr uint32_t kEeeControl = 0x043A0;
constexpr uint32_t kEeeEnable = 0x3u << 16;
constexpr uint32_t kCoalescingControl = 0x02400;
constexpr uint32_t kCoalescingEnable = 1u << 31;
constexpr uint32_t kCoalescingOn = 1u << 28;
constexpr uint32_t kCoalescingKept = 0xFF000000u;
constexpr uint32_t kCoalescingFcoeFirstBit = 16;
constexpr uint32_t kCoalescingFcoeField = 0x00FF0000u;
constexpr uint32_t kCoalescingThreshold = 0x03300;  // + 4i
constexpr uint32_t kThresholdField = 0x1FF;
constexpr uint32_t kMaxFrame = 0x04268;        // bits 26-31: the maximum frame in KB
constexpr uint32_t kMaxFrameKbShift = 26;

// The external 10GBASE-T PHY's EEE advertisement (MMD 7).
constexpr uint32_t kPhyEeeAdvertisement = 0x003C;
constexpr uint32_t kPhyAutonegDevice = 7;
constexpr uint16_t kPhyEeeSpeeds = 0x3u << 2;  // 1 Gb/s and 10 Gb/s
// The internal link control of port 0 over the sideband; port 1's sits
// 0x4000 higher.
constexpr uint32_t kInternalLinkControl = 0x420C;
constexpr uint32_t kLinkEeeOff = 1u << 15;
constexpr uint32_t kLinkEeeOn = (1u << 24) | (1u << 26);

struct PoolLayout {
    uint32_t queues;
    uint32_t mask;
    uint32_t shift;
};

// Queues per pool, their mask and the shift from a queue to its pool, by
// the receive queue mode.
PoolLayout Layout(varn_hw* hw) {
    switch (varn_read_reg(hw, kQueueMode) & 0xF) {
        case 0xA:
        case 0xD:
            return {4, 0xF, 2};
        case 0xC:
            return {8, 0xFF, 3};
        default:
            return {2, 0x3, 1};
    }
}

uint32_t InternalLinkControl(const varn_hw* hw) { return kInternalLinkControl + (hw->bus.lan_id != 0 ? 0x4000 : 0); }

bool IsOneOf(const varn_hw* hw, std::initializer_list<uint16_t> devices) {
    return std::find(devices.begin(), devices.end(), hw->device_id) != devices.end();
}

template <typename Change>
int32_t ChangeInternalLink(varn_hw* hw, Change change) {
    uint32_t value = 0;
    const int32_t status = varn_read_nexa_sb_reg(hw, InternalLinkControl(hw), 0, &value);
    if (status != VARN_SUCCESS) return status;
    return varn_write_nexa_sb_reg(hw, InternalLinkControl(hw), 0, change(value));
}

template <typename Change>
int32_t ChangePhyAdvertisement(varn_hw* hw, Change change) {
    uint16_t value = 0;
    const int32_t status = varn_read_phy_reg(hw, kPhyEeeAdvertisement, kPhyAutonegDevice, &value);
    if (status != VARN_SUCCESS) return status;
    return varn_write_phy_reg(hw, kPhyEeeAdvertisement, kPhyAutonegDevice, change(value));
}

// The receive headroom coalescing keeps, in KB, by link speed.
uint32_t Headroom(uint32_t link_speed) {
    switch (link_speed) {
        case VARN_LINK_SPEED_10_FULL:
        case VARN_LINK_SPEED_100_FULL:
            return 1;
        case VARN_LINK_SPEED_1GB_FULL:
            return 9;
        default:
            return 0x55;
    }
}

}  // namespace

extern "C" {

// Marks in the 64-bit bitmap every VF that owns a queue the hardware
// flagged in either direction.
void varn_mdd_event_Q503(varn_hw* hw, uint32_t* vf_bitmap) {
    VARN_DEBUG_FUNC();
    const uint32_t shift = Layout(hw).shift;
    for (uint32_t k = 0; k < kMddRegisters; ++k) {
        const uint32_t flagged = varn_read_reg(hw, kTransmitMdd + 4 * k) | varn_read_reg(hw, kReceiveMdd + 4 * k);
        for (uint32_t bit = 0; bit < 32; ++bit) {
            if ((flagged & (1u << bit)) == 0) continue;
            const uint32_t vf = (32 * k + bit) >> shift;
            vf_bitmap[vf / 32] |= 1u << (vf % 32);
        }
    }
}

// Clears the flags of the VF's queues, which lets them run again.
void varn_restore_mdd_vf_Q503(varn_hw* hw, uint32_t vf) {
    VARN_DEBUG_FUNC();
    const PoolLayout layout = Layout(hw);
    const uint32_t queue = vf * layout.queues;
    const uint32_t bits = layout.mask << (queue % 32);
    varn_write_reg(hw, kTransmitMdd + 4 * (queue / 32), bits);
    varn_write_reg(hw, kReceiveMdd + 4 * (queue / 32), bits);
}

void varn_enable_mdd_Q503(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    varn_write_reg(hw, kTransmitDmaControl, varn_read_reg(hw, kTransmitDmaControl) | kTransmitMddEnable);
    varn_write_reg(hw, kReceiveDmaControl, varn_read_reg(hw, kReceiveDmaControl) | kReceiveMddEnable);
}

void varn_disable_mdd_Q503(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    varn_write_reg(hw, kTransmitDmaControl, varn_read_reg(hw, kTransmitDmaControl) & ~kTransmitMddEnable);
    varn_write_reg(hw, kReceiveDmaControl, varn_read_reg(hw, kReceiveDmaControl) & ~kReceiveMddEnable);
}

void varn_set_ethertype_anti_spoofing_Q503(varn_hw* hw, bool enable, int32_t vf) {
    VARN_DEBUG_FUNC();
    const uint32_t index = static_cast<uint32_t>(vf);
    const uint32_t offset = VARN_PFVFSPOOF_BASE + 4 * (index / 8);
    const uint32_t bit = 1u << (kEtherTypeSpoofFirstBit + index % 8);
    const uint32_t value = varn_read_reg(hw, offset);
    varn_write_reg(hw, offset, enable ? value | bit : value & ~bit);
}

void varn_set_source_address_pruning_Q503(varn_hw* hw, bool enable, uint32_t pool) {
    VARN_DEBUG_FUNC();
    if (pool >= VARN_POOLS) return;
    uint32_t pools[2] = {varn_read_reg(hw, kPruningLow), varn_read_reg(hw, kPruningHigh)};
    const uint32_t bit = 1u << (pool % 32);
    uint32_t& word = pools[pool / 32];
    word = enable ? word | bit : word & ~bit;
    varn_write_reg(hw, kPruningLow, pools[0]);
    varn_write_reg(hw, kPruningHigh, pools[1]);
}

int32_t varn_enable_eee_q503(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    if (hw->mac.type == varn_mac_q503) {
        return ChangePhyAdvertisement(hw, [](uint16_t v) { return static_cast<uint16_t>(v | kPhyEeeSpeeds); });
    }
    if (IsOneOf(hw, {0x15A7, 0x15C2, 0x15C3})) {
        return ChangeInternalLink(hw, [](uint32_t v) { return (v & ~kLinkEeeOff) | kLinkEeeOn; });
    }
    return VARN_SUCCESS;
}

int32_t varn_disable_eee_q503(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    if (hw->mac.type == varn_mac_q503) {
        return ChangePhyAdvertisement(hw, [](uint16_t v) { return static_cast<uint16_t>(v & ~kPhyEeeSpeeds); });
    }
    if (IsOneOf(hw, {0x15A7, 0x15AB, 0x15C2, 0x15C3})) {
        return ChangeInternalLink(hw, [](uint32_t v) { return (v | kLinkEeeOff) & ~kLinkEeeOn; });
    }
    return VARN_SUCCESS;
}

// The MAC's EEE bits follow only once the PHY or the internal link took the
// change.
int32_t varn_setup_eee_Q503(varn_hw* hw, bool enable) {
    VARN_DEBUG_FUNC();
    const uint32_t control = varn_read_reg(hw, kEeeControl);
    const int32_t status = enable ? varn_enable_eee_q503(hw) : varn_disable_eee_q503(hw);
    if (status != VARN_SUCCESS) return status;
    varn_write_reg(hw, kEeeControl, enable ? control | kEeeEnable : control & ~kEeeEnable);
    return VARN_SUCCESS;
}

// Each configured traffic class may coalesce until its buffer holds all but
// the headroom the link speed needs, and at least one maximum frame; the
// classes beyond the configured number get 0.
int32_t varn_dmac_config_tcs_Q503(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    const auto& config = hw->mac.dmac_config;
    const uint32_t headroom = Headroom(config.link_speed);
    const uint32_t max_frame = varn_read_reg(hw, kMaxFrame) >> kMaxFrameKbShift;
    for (uint32_t tc = 0; tc < VARN_TRAFFIC_CLASSES; ++tc) {
        uint32_t value = varn_read_reg(hw, kCoalescingThreshold + 4 * tc) & ~kThresholdField;
        if (tc < config.num_tcs) {
            const uint32_t buffer = (varn_read_reg(hw, VARN_RXPBSIZE_BASE + 4 * tc) >> 10) & 0x3FF;
            const uint32_t room = buffer > headroom ? buffer - headroom : 0;
            value |= std::max(room, max_frame) & kThresholdField;
        }
        varn_write_reg(hw, kCoalescingThreshold + 4 * tc, value);
    }
    return VARN_SUCCESS;
}

int32_t varn_dmac_update_tcs_Q503(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    const uint32_t control = varn_read_reg(hw, kCoalescingControl) & ~kCoalescingEnable;
    varn_write_reg(hw, kCoalescingControl, control);
    (void)varn_dmac_config_tcs_Q503(hw);
    varn_write_reg(hw, kCoalescingControl, control | kCoalescingEnable);
    return VARN_SUCCESS;
}

int32_t varn_dmac_config_Q503(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    const auto& config = hw->mac.dmac_config;
    const uint32_t control = varn_read_reg(hw, kCoalescingControl) & ~kCoalescingEnable;
    varn_write_reg(hw, kCoalescingControl, control);
    if (config.watchdog_timer == 0) return VARN_SUCCESS;
    (void)varn_dmac_config_tcs_Q503(hw);
    uint32_t value = (control & kCoalescingKept) | (static_cast<uint32_t>(config.watchdog_timer) * 100 / 4096);
    if (config.fcoe_en && config.fcoe_tc < VARN_TRAFFIC_CLASSES) {
        value |= (1u << (kCoalescingFcoeFirstBit + config.fcoe_tc)) & kCoalescingFcoeField;
    }
    value |= kCoalescingOn | kCoalescingEnable;
    varn_write_reg(hw, kCoalescingControl, value);
    return VARN_SUCCESS;
}

}  // extern "C"
