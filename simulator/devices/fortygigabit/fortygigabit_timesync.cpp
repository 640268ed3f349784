// The 40-gigabit MAC's IEEE 1588 unit: the system time, its increment and
// adjustment, and the transmit and receive stamp latches.
//
// The IEEE 1588 unit keeps the system time (0x1E4100 low, 0x1E4120 high):
// reading the low word holds the high word for the next read; writing the low
// word waits for the high word. The time advances every 3.2 ns tick by the
// 38-bit increment (0x1E4040 low, 0x1E4060 bits 0-5, in 2^-32 ns; 0 at
// power-up, so the clock stands until it is set up; 0x333333333 counts
// nanoseconds), and 0x1E4280 moves it by bits 0-30 (bit 31 backwards).
// `StampTransmit()` and `StampReceive(n)` are a stamped frame passing: while
// the unit is on (bit 31 of 0x1E4200, transmit; of 0x85020, receive) and the
// latch is free, it takes the current time: transmit in 0x1E41C0/0x1E41E0 with
// 0x1E4220 bit 4, receive stamp n (0-3) in 0x850C0 + 32n / 0x85040 + 32n with
// 0x85140 bit n. Reading a stamp's low and then its high word releases it;
// status and stamp registers ignore writes. The queue registers (pre-disable
// 0xE6500 + 4 x (queue / 128), interrupt control) and the interrupt and VF
// allocations (0xBE494, 0x1C0500) are plain registers. The LAN queue enables
// (0x100000 + 4q transmit, 0x120000 + 4q receive) show the request (bit 0) in
// the status (bit 2) at once, except for the registers in
// `frozen_queue_enables`, whose status never moves (an enable or disable that
// never completes). The LAN host memory cache (`fortygigabit_hmc.cpp`): the
// limits read from `hmc_limits` (0xC2008 LAN queues 1536, 0xC2014 FCoE
// contexts and 0xC20D0 FCoE filters 4096; object sizes as powers of two:
// 0xC2004 transmit 7, 0xC200C receive 5, 0xC2010 and 0xC2018 6) and ignore
// writes. A write of 0xC0000 with bit 31 records segment descriptor bits 0-11
// in `hmc_segments` from 0xC0100 (bit 0 valid, bit 1 direct, bits 12-31 the
// address) and 0xC0200 (the high word); 0xC0300 writes go to
// `page_invalidations`. `QueueContext(pf, transmit, queue)` reads a queue's
// context as the device finds it: the PF's object base (0xC6200/0xC6400 + 4 x
// PF, 512-byte units) and count (0xC6300/0xC6500), the object size of its
// register, the segment of each byte (a direct block, or a page of 512 page
// descriptors whose bit 0 marks a valid page); nothing when the queue is past
// the count or a byte is not backed. It stops at the context, so a ring engine
// can take the rings it names from there. The prepare-start command 0x0110
// takes only request 2 (`prepare_starts`); the EtherType-filter command 0x025A
// installs a filter (`ethertype_filters`: MAC bytes 16-21, EtherType w22,
// flags w24, SEID w26, queue w28) on the main VSI (SEID 512) only, else
// answers 14, and answers the filters used and free in w16 and w18
// (`fortygigabit_queries.cpp`). The LAN packet DMA (`fortygigabit_dma.cpp`): a
// transmit tail write (0x108000 + 4q) of an enabled queue (0x100000 + 4q bit
// 0) finds the queue's context through `QueueContext` and hands its ring
// (base, length, head write-back) to the shared context-ring walk
// (`simulator/devices/ring/queue_ring.*`, kept apart from the context walk so
// the 100-gigabit rings can use it): 16-byte descriptors, data gathered up to
// end of packet, type 0xF written back on report status, the head written to
// its write-back address. Frames leave through `dma_port()` (a
// `ring::FramePort`), looped back to receive queue `dma_receive_queue` while
// 0x1E2000 bit 15 or 0x1E3050 bit 0 of the port is set or the firmware runs
// the MAC loopback; `InjectFrame` puts a frame from the link partner (an LLDP
// frame, say) into the receive path. A receive tail write (0x128000 + 4q)
// posts buffers up to it; a frame goes into the head descriptor's buffer (16
// or 32 bytes as the context says, done and end of packet in word 2, the
// length in word 3 from bit 6), and is lost when longer than the context's
// buffer size. A queue enable request starts the queue's head where its
// context says. The device keeps the ring it decoded from a queue's context
// (the context read a page's piece at a time) and decodes again only when the
// context's bytes changed or the queue was enabled or disabled again, as the
// hardware works from the context it latched. Transmit offloads
// (`fortygigabit_offload.cpp`): the walk hands each packet over with the
// context descriptor before it and its first data descriptor's words
// (`ring::WalkContextTransmitPackets`). A context whose second quadword is
// type 1 with bit 4 asks for segmentation with the MSS from bit 50: the packet
// is cut after the headers the data descriptor measures (MAC length / 2 in
// bits 16-22, IP length / 4 from quadword bit 23, L4 length / 4 from bit 30)
// into MSS-sized segments with the headers in front; a TCP-in-IPv4 segment
// gets its IPv4 total length, identification (one more per segment) and header
// checksum and its TCP sequence number and checksum (with the pseudo-header)
// rewritten, the TCP flags as sent. Without an MSS, or with headers longer
// than the packet, the packet is dropped and counted in
// `malformed_segmentations`. A packet whose first data descriptor asks for
// checksums (second quadword bits 9-10 = 3: the IPv4 header checksum; bits
// 12-13 the layer-4 kind, 1 TCP, 2 SCTP's CRC, 3 UDP) goes out with them
// computed where its header lengths place the headers; a tunnel context before
// it (first quadword: outer IP kind in bits 0-1, its length / 4 in bits 2-8,
// tunnel and inner MAC header length / 2 in bits 12-18) moves the inner
// headers past the outer IP header and the tunnel, and with outer kind 3 the
// outer IPv4 checksum is computed too. Fault `tx_checksum_ignored`: frames go
// out as fetched. Register tests and stuck bits (`fortygigabit_regtest.cpp`):
// the registers a register test walks take only their writable bits and keep
// the others (0 from reset): transmit queue control 0x104000 + 4q (mask
// 0xFFBF, 1536 queues), 0x38000/0x38080/0x38100 and 0x30000, 0x30800, 0x31000
// + 4v (0xFFF, 512 vectors), 0x38400 (0xC), 0x38500 (0x1FFF), 0x35000 + 4v
// (0x7FF) and 0x38800 (0xF7F20000). The queue interrupt controls 0x3C000 and
// 0x3A000 + 4q take every bit: the test walks their low byte, but the start
// links the queues through the fields above it. `stuck_bits[offset]` makes
// chosen bits of a plain register (one without a behaviour of its own) read 1
// (`ones`) or 0 (`zeros`) whatever is written: the fault such a test is there
// to find. 0x0618 also takes a form with a third value (p19 = 1, the value 1-3
// in p18): modes 0, 1 and 3 with types 0 and 1, recorded in
// `loopback_requests`, changing nothing the model shows; a third value without
// its flag, or another flag, answers 14. A scripted fault on opcode 0x0618
// (`faults`) makes the firmware refuse the command.
#include <cstdint>

#include "devices/fortygigabit/fortygigabit_device.h"
#include "sim_machine.h"

namespace sim::fortygigabit {

namespace timesync_registers {
constexpr uint32_t kIncrementLow = 0x1E4040;
constexpr uint32_t kIncrementHigh = 0x1E4060;  // bits 0-5
constexpr uint32_t kIncrementHighBits = 0x3F;
constexpr uint32_t kTimeLow = 0x1E4100;
constexpr uint32_t kTimeHigh = 0x1E4120;
constexpr uint32_t kTxStampLow = 0x1E41C0;
constexpr uint32_t kTxStampHigh = 0x1E41E0;
constexpr uint32_t kTxControl = 0x1E4200;  // bit 31 stamping on
constexpr uint32_t kTxStatus = 0x1E4220;   // bit 4 a stamp is held
constexpr uint32_t kTxHeld = 1u << 4;
constexpr uint32_t kAdjust = 0x1E4280;     // bits 0-30 amount, bit 31 backwards
constexpr uint32_t kRxControl = 0x85020;   // bit 31 stamping on
constexpr uint32_t kRxStampHigh = 0x85040; // + 32 n
constexpr uint32_t kRxStampLow = 0x850C0;  // + 32 n
constexpr uint32_t kRxStatus = 0x85140;    // bit n: stamp n is held
constexpr uint32_t kStampingOn = 1u << 31;
constexpr unsigned kRxLatches = 4;

// (a x b) / 2^32 without a 128-bit type (the 32-bit build has none).
uint64_t MulShift32(uint64_t a, uint64_t b) {
    const uint64_t a_high = a >> 32, a_low = a & 0xFFFFFFFFu;
    const uint64_t b_high = b >> 32, b_low = b & 0xFFFFFFFFu;
    return (a_high * b_high << 32) + a_high * b_low + a_low * b_high + (a_low * b_low >> 32);
}

// The rx stamp n whose low or high word lies at `offset`, if any.
bool RxStamp(uint32_t offset, uint32_t base, unsigned* n) {
    if (offset < base || (offset - base) % 32 != 0 || (offset - base) / 32 >= kRxLatches) return false;
    *n = (offset - base) / 32;
    return true;
}
}  // namespace timesync_registers

uint64_t FortygigabitDevice::Increment() {
    namespace r = timesync_registers;
    return uint64_t(values_[r::kIncrementHigh] & r::kIncrementHighBits) << 32 | values_[r::kIncrementLow];
}

// Ticks of 3.2 ns since the last change, each adding the increment.
uint64_t FortygigabitDevice::SystemTime() {
    const uint64_t ticks = (Now() - time_since_ns_) * 5 / 16;
    return time_base_ + timesync_registers::MulShift32(ticks, Increment());
}

void FortygigabitDevice::SetSystemTime(uint64_t time) {
    time_base_ = time;
    time_since_ns_ = Now();
}

bool FortygigabitDevice::StampTransmit() {
    namespace r = timesync_registers;
    if ((values_[r::kTxControl] & r::kStampingOn) == 0 || tx_stamp_.held()) return false;
    tx_stamp_.Latch(SystemTime());
    return true;
}

bool FortygigabitDevice::StampReceive(unsigned n) {
    namespace r = timesync_registers;
    if (n >= r::kRxLatches || (values_[r::kRxControl] & r::kStampingOn) == 0 || rx_stamps_[n].held()) return false;
    rx_stamps_[n].Latch(SystemTime());
    return true;
}

bool FortygigabitDevice::TimesyncRead(uint32_t offset, uint32_t* value) {
    namespace r = timesync_registers;
    unsigned n = 0;
    if (offset == r::kTimeLow) {
        const uint64_t time = SystemTime();
        time_high_held_ = static_cast<uint32_t>(time >> 32);
        *value = static_cast<uint32_t>(time);
    } else if (offset == r::kTimeHigh) {
        *value = time_high_held_;
    } else if (offset == r::kTxStatus) {
        *value = tx_stamp_.held() ? r::kTxHeld : 0;
    } else if (offset == r::kTxStampLow || offset == r::kTxStampHigh) {
        *value = tx_stamp_.Read(offset == r::kTxStampLow);
    } else if (offset == r::kRxStatus) {
        *value = 0;
        for (unsigned i = 0; i < r::kRxLatches; ++i) *value |= rx_stamps_[i].held() ? 1u << i : 0u;
    } else if (r::RxStamp(offset, r::kRxStampLow, &n)) {
        *value = rx_stamps_[n].Read(true);
    } else if (r::RxStamp(offset, r::kRxStampHigh, &n)) {
        *value = rx_stamps_[n].Read(false);
    } else {
        return false;
    }
    return true;
}

bool FortygigabitDevice::TimesyncWrite(uint32_t offset, uint32_t value) {
    namespace r = timesync_registers;
    unsigned n = 0;
    if (offset == r::kIncrementLow || offset == r::kIncrementHigh) {
        SetSystemTime(SystemTime());  // the time so far ran at the old increment
        values_[offset] = offset == r::kIncrementHigh ? value & r::kIncrementHighBits : value;
    } else if (offset == r::kTimeLow) {
        time_low_written_ = value;  // waits for the high word
    } else if (offset == r::kTimeHigh) {
        SetSystemTime(uint64_t(value) << 32 | time_low_written_);
    } else if (offset == r::kAdjust) {
        const uint64_t amount = value & 0x7FFFFFFFu;
        SetSystemTime((value & 0x80000000u) != 0 ? SystemTime() - amount : SystemTime() + amount);
    } else if (offset == r::kTxStatus || offset == r::kRxStatus || offset == r::kTxStampLow ||
               offset == r::kTxStampHigh || r::RxStamp(offset, r::kRxStampLow, &n) ||
               r::RxStamp(offset, r::kRxStampHigh, &n)) {
        // Read-only: the latches change only by frames and by their reads.
    } else {
        return false;
    }
    return true;
}

}  // namespace sim::fortygigabit
