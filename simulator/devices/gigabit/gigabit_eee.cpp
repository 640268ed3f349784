// Energy Efficient Ethernet on the gigabit MAC, and a cable whose link flops.
#include "devices/gigabit/gigabit_device.h"
#include "devices/gigabit/gigabit_registers.h"
#include "sim_machine.h"

namespace sim::gigabit {

namespace {

constexpr uint32_t kEeerAddress = 0x0E30;
constexpr uint32_t kEeeTransmitLpi = 1u << 16;
constexpr uint32_t kEeeReceiveLpi = 1u << 17;
constexpr uint32_t kEeeForceNegotiation = 1u << 28;
constexpr uint32_t kEeeLowPowerIdle = 1u << 31;
constexpr uint16_t kEeePhyLoopback = 0x4000;
constexpr uint64_t kLpiEntryNs = 100'000;  // the transmitter idle this long rests the link
constexpr uint32_t kFlopLinkChange = 1u << 2;
constexpr uint64_t kGigabitWireOverheadBytes = 4 + 8 + 12;  // CRC, preamble, inter-frame gap

}  // namespace

uint32_t GigabitDevice::LowPowerIdleBit() const {
    const uint32_t eeer = values_.Get(kEeerAddress);
    const uint32_t both_ways = kEeeTransmitLpi | kEeeReceiveLpi;
    if ((eeer & both_ways) != both_ways || config_.media != Media::kCopper || !phy_.link()) return 0;
    const bool phy_loopback = (phy_.Peek(0) & kEeePhyLoopback) != 0;
    if (phy_loopback && (eeer & kEeeForceNegotiation) == 0) return 0;
    if (board.lpi_never_exits) return kEeeLowPowerIdle;
    return Now() - last_frame_sent_ns_ >= kLpiEntryNs ? kEeeLowPowerIdle : 0;
}

void GigabitDevice::NoteFrameSent() { last_frame_sent_ns_ = Now(); }

// The wire carries a frame's bytes, its CRC and the preamble and gap around
// it at the speed the link runs (1000 Mb/s while it is down: the MAC's own
// clock still paces a MAC loopback). Outside QAV mode a tail write sends its
// frames at once, so their time passes before it returns; in QAV mode the
// arbiter times the wire itself.
void GigabitDevice::SpendWireTime(size_t bytes) {
    if (machine_ == nullptr || QavActive()) return;
    uint64_t spent = board.transmit_pace_ns;
    if (spent == 0) {
        const uint32_t status = ReadStatus(STATUS);
        uint64_t megabits = 1000;
        if ((status & STATUS_LU) != 0) {
            megabits = (status & STATUS_SPEED_2500) != 0   ? 2500
                       : (status & STATUS_SPEED_1000) != 0 ? 1000
                       : (status & STATUS_SPEED_100) != 0  ? 100
                                                            : 10;
        }
        spent = (bytes + kGigabitWireOverheadBytes) * 8 * 1000 / megabits;
    }
    machine_->clock.Advance(spent);
    last_frame_sent_ns_ = Now();
}

uint32_t GigabitDevice::EeeControlKeptOverReset() const {
    return table_.count(kEeerAddress) != 0 ? values_.Get(kEeerAddress) : 0;
}

void GigabitDevice::RestoreEeeControl(uint32_t value) {
    if (table_.count(kEeerAddress) != 0) values_[kEeerAddress] = value;
}

void GigabitDevice::UpdateLinkFlops() {
    if (board.link_flops == 0) return;
    const bool up = config_.media == Media::kCopper ? phy_.link() : FiberLinkUp();
    if (!up) {
        next_link_flop_at_ = 0;
        return;
    }
    const uint64_t now = Now();
    if (next_link_flop_at_ == 0) {
        next_link_flop_at_ = now + board.link_flop_every_ns;
        return;
    }
    if (now < next_link_flop_at_) return;
    --board.link_flops;
    RaiseInterrupt(kFlopLinkChange);
    next_link_flop_at_ = now + board.link_flop_every_ns;
}

}  // namespace sim::gigabit
