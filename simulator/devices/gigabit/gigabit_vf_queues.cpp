// The data path of a gigabit PF's virtual functions and the internal switch
// between its pools (see gigabit_vf.h and gigabit_sriov.h).
#include <algorithm>

#include "devices/gigabit/gigabit_device.h"
#include "devices/gigabit/gigabit_registers.h"
#include "devices/gigabit/gigabit_sriov.h"
#include "devices/gigabit/gigabit_vf.h"
#include "sim_machine.h"
#include "sim_physical.h"

namespace sim::gigabit {

namespace {

// Queue n's registers sit at its block plus 0x100 times n, so the transmit tail of queue 1 is
// 0x3800 + 0x100 + 0x18 = 0x3918.
constexpr uint32_t kVfTransmitBlock = 0x3800;
constexpr uint32_t kVfReceiveBlock = 0x2800;
constexpr uint32_t kVfQueueStride = 0x100;
constexpr uint32_t kVfQueueBase = 0x00;
constexpr uint32_t kVfQueueBaseHigh = 0x04;
constexpr uint32_t kVfQueueLength = 0x08;
constexpr uint32_t kVfSplitControl = 0x0C;
constexpr uint32_t kVfQueueHead = 0x10;
constexpr uint32_t kVfQueueTail = 0x18;
constexpr uint32_t kVfQueueControl = 0x28;
constexpr uint32_t kVfWritebackLow = 0x38;
constexpr uint32_t kVfWritebackHigh = 0x3C;
constexpr uint32_t kVfQueueOn = 1u << 25;
constexpr uint32_t kVfRxPackets = 0x0F10;
constexpr uint32_t kVfTxPackets = 0x0F14;
constexpr uint32_t kVfRxOctets = 0x0F18;
constexpr uint32_t kVfTxOctets = 0x0F34;
constexpr uint32_t kVfPoolsMode = 3;
constexpr uint32_t kVfTpt = 0x40D4;

}  // namespace

// ---- The PF's side ------------------------------------------------------------------------

// Only a receive address names a pool: frames the promiscuous bits let in
// belong to none.
int GigabitDevice::DestinationPool(const ring::Frame& frame) const {
    // A frame too short to hold a destination address, or one whose first address bit marks a
    // group (multicast and broadcast), has no single pool. The answer is -1, which SwitchVfFrame
    // takes as a reason to use the wire.
    if (frame.size() < 6 || (frame[0] & 1) != 0) return -1;
    int pool = -1;
    return AddressAccepted(frame, &pool) ? pool : -1;
}

bool GigabitDevice::PoolsOn() const { return (Peek(MRQC) & 7) == kVfPoolsMode; }

// The frame is noted as sent before the breaker is asked, so one the breaker stops is still noted,
// but it neither counts in kVfTpt nor spends wire time.
void GigabitDevice::SendVfFrameToWire(const ring::Frame& frame) {
    NoteFrameSent();
    if (!BreakerPasses(frame)) return;
    ++counters_[kVfTpt];
    port_.Transmit(frame, FramesLoopBack());
    SpendWireTime(frame.size());
}

// ---- The internal switch ------------------------------------------------------------------

void GigabitSriov::SwitchVfFrame(unsigned vf, const std::vector<uint8_t>& frame) {
    const int pool = pf_.DestinationPool(frame);
    // Frames leave by the wire when pools are off, when no receive address matches, or when the
    // destination is the sender's own pool.
    if (!pf_.PoolsOn() || pool < 0 || static_cast<unsigned>(pool) == vf) {
        pf_.SendVfFrameToWire(frame);
        return;
    }
    if (faults.switch_drops_vf_frames) return;
    ++switched_frames;
    std::vector<std::vector<uint8_t>> frames;
    // The frames waiting in foreign_ahead go to this frame's pool, ahead of it. Swapping them out
    // first empties the list, so they are delivered once.
    frames.swap(foreign_ahead);
    frames.push_back(frame);
    for (const std::vector<uint8_t>& out : frames) {
        // vfs_ is indexed with no other range check, so VfMayReceive has to refuse pool numbers
        // that have no VF. A refused pool falls back to the PF's own receive path.
        if (VfMayReceive(static_cast<unsigned>(pool))) {
            vfs_[static_cast<unsigned>(pool)]->ReceiveVfFrame(out);
        } else {
            (void)pf_.ReceiveSwitchedFrame(out);
        }
    }
}

// True means that the pool's VF was handed the frame, not that it was stored; a VF without a
// posted buffer still gives true.
bool GigabitSriov::DeliverToPool(int pool, const std::vector<uint8_t>& frame) {
    if (pool < 0 || !VfMayReceive(static_cast<unsigned>(pool))) return false;
    vfs_[static_cast<unsigned>(pool)]->ReceiveVfFrame(frame);
    return true;
}

// ---- The VF's queues -------------------------------------------------------------------

bool GigabitVfDevice::IsVfTransmitTail(uint32_t offset) const {
    return offset == kVfTransmitBlock + kVfQueueTail || offset == kVfTransmitBlock + kVfQueueStride + kVfQueueTail;
}

// The queue runs only if the PF's transmit unit is on, the VF may transmit and the queue's own
// enable bit is set. Otherwise the head stays where it is and the descriptors stay in the ring.
void GigabitVfDevice::RunVfTransmitQueue(unsigned queue) {
    if (pf_ == nullptr || pf_->sriov == nullptr) return;
    GigabitSriov& sriov = *pf_->sriov;
    const uint32_t block = kVfTransmitBlock + kVfQueueStride * queue;
    if (sriov.faults.vf_transmit_stalls || !pf_->TransmitUnitEnabled() || !sriov.VfMayTransmit(vf_number_) ||
        (Peek(block + kVfQueueControl) & kVfQueueOn) == 0) {
        return;
    }
    ring::Ring shape;
    // The high half is widened before the shift; a shift by 32 on a 32-bit value would be
    // undefined.
    shape.base = static_cast<uint64_t>(Peek(block + kVfQueueBaseHigh)) << 32 | Peek(block + kVfQueueBase);
    shape.length = Peek(block + kVfQueueLength);
    shape.head = Peek(block + kVfQueueHead);
    shape.tail = Peek(block + kVfQueueTail);
    shape.writeback = static_cast<uint64_t>(Peek(block + kVfWritebackHigh)) << 32 | Peek(block + kVfWritebackLow);
    ring::WalkTransmitRing(
        *machine_.physical, shape, ring::Form::kNormal, vf_transmit_state_[queue],
        [this, &sriov](const ring::TransmitPacket& packet) {
            // Both counters move before the frame is switched, so a frame that the switch or the
            // breaker then drops still counts as sent by the VF. They wrap at 32 bits.
            registers_[kVfTxPackets] += 1;
            registers_[kVfTxOctets] += static_cast<uint32_t>(packet.data.size());
            sriov.SwitchVfFrame(vf_number_, packet.data);
        },
        [this, block](uint32_t head) { registers_[block + kVfQueueHead] = head; });
}

bool GigabitVfDevice::ReceiveVfFrame(const std::vector<uint8_t>& frame) {
    if (pf_ == nullptr || pf_->sriov == nullptr || pf_->sriov->faults.vf_receive_lost) return false;
    const uint32_t block = kVfReceiveBlock;
    // A stopped unit or queue is refused without touching missed_frames; that counter moves only
    // when PlaceFrame does not store the frame.
    if (!pf_->ReceiveUnitEnabled() || (Peek(block + kVfQueueControl) & kVfQueueOn) == 0) return false;
    ring::Ring shape;
    shape.base = static_cast<uint64_t>(Peek(block + kVfQueueBaseHigh)) << 32 | Peek(block + kVfQueueBase);
    shape.length = Peek(block + kVfQueueLength);
    shape.head = Peek(block + kVfQueueHead);
    shape.tail = Peek(block + kVfQueueTail);
    // Any nonzero value in bits 25 to 27 selects the advanced descriptor form, so 0x02000000 does
    // and 0 does not.
    const bool advanced = ((Peek(block + kVfSplitControl) >> 25) & 7) != 0;
    uint32_t head = 0;
    if (ring::PlaceFrame(*machine_.physical, shape, ring::Form::kNormal, advanced, frame, ring::Completion{}, &head) !=
        ring::Placed::kStored) {
        ++missed_frames;
        return false;
    }
    // Head and counters change only after the frame is stored, so a lost frame leaves the ring
    // position as it was.
    registers_[block + kVfQueueHead] = head;
    registers_[kVfRxPackets] += 1;
    registers_[kVfRxOctets] += static_cast<uint32_t>(frame.size());
    return true;
}

}  // namespace sim::gigabit
