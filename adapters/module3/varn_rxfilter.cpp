// The receive settings the diagnostics change around their transmit and
// receive tests: promiscuous and bad-packet reception, VLAN filtering, the
// receive addresses and their pools, classification into pools, the
// per-queue buffer and pool controls every receive ring gets, the maximum
// frame, round-robin transmit arbitration and two statistics totals.
#include <initializer_list>

#include "shared/varn_mac.h"
#include "shared/varn_slot_api.h"
#include "shared/varn_type.h"
#include "varn_txrx.h"

namespace {

// Turns diagnostic receive and transmit settings into register writes on the adapter behind the
// handle, usually by read-modify-write so that neighbouring fields survive. Ring set-up, frame
// size, filtering and pool classification are separate calls, but they share registers. Above all,
// setting up a receive ring switches every accept bit on in VARN_FCTRL, so promiscuous and
// bad-packet choices have to be made after it. Classification takes its pool layout from the
// handle's quplex configuration and spreads the receive addresses over the pools. The statistics
// calls add register reads to totals in the private block.
constexpr VEK_DEBUG_PRINT_MASK kSrrctlTrace = 0x100800;

constexpr uint32_t FCTRL_STORE_BAD = 1u << 1;
constexpr uint32_t FCTRL_MULTICAST = 1u << 8;
constexpr uint32_t FCTRL_UNICAST = 1u << 9;
constexpr uint32_t FCTRL_BROADCAST = 1u << 10;
constexpr uint32_t VLNCTRL = 0x05088;
constexpr uint32_t VLNCTRL_CFI = 1u << 29;
constexpr uint32_t VLNCTRL_FILTER = 1u << 30;
constexpr uint32_t VLNCTRL_STRIP = 1u << 31;
constexpr uint32_t kVlanEtherType = 0x8100;
constexpr uint32_t VFTA = 0x0A000;
constexpr uint32_t kVlanTableWords = 128;
constexpr uint32_t kQueueStrip = 1u << 30;
constexpr uint32_t HLREG0_JUMBO = 1u << 2;
constexpr uint32_t HLREG0_PAD = 1u << 10;
constexpr uint32_t MHADD = 0x04268;
constexpr uint32_t VMOLR = 0x0F000;
constexpr uint32_t kVmolrAccept = 0x19000000;
constexpr uint32_t PFVTCTL = 0x051B0;
constexpr uint32_t PFVFRE = 0x051E0;
constexpr uint32_t PFVFRE_HIGH = 0x051E4;
constexpr uint32_t kPoolQueues = 0x05480;
constexpr uint32_t kPoolQueuesHigh = 0x0EA00;
constexpr uint32_t kQ351PoolControl = 0x02F00;
constexpr uint32_t kQ351PoolEnable = 1u << 5;
constexpr uint32_t kPoolSelect = 0x0A600;
constexpr uint32_t RTTDCS = 0x04900;
constexpr uint32_t RTTDCS_Q351 = 0x07F40;
constexpr uint32_t kArbiterControl = 0x0CD00;
constexpr uint32_t kCrcErrors = 0x04000;
constexpr uint32_t kGoodReceived = 0x040D0;
constexpr uint32_t kGoodTransmitted = 0x040D4;


// The control registers lie in three ranges, and the two upper formulas use the full queue number,
// not an offset into the range. Queue 16 is at 0x1014 + 0x400 = 0x1414 and queue 64 at 0xC014 +
// 0x1000 = 0xD014.
uint32_t SrrctlOf(uint32_t queue) {
    if (queue < 16) return 0x2100 + 4 * queue;
    return queue < 64 ? 0x1014 + 0x40 * queue : 0xC014 + 0x40 * queue;
}

// Gives the low register of an address pair; the high one follows 4 bytes later. The second range
// also counts from entry 0, so entry 16 is at 0xA200 + 0x80 = 0xA280.
uint32_t ReceiveAddressLow(uint32_t entry) { return entry < 16 ? 0x5400 + 8 * entry : 0xA200 + 8 * entry; }

bool IsQ351(VEK_ADAPTER_HANDLE handle) { return handle->MacType == VEK_MAC_VARN_Q351; }

// Answers 0 without a hardware block, which makes index checks refuse every entry and the
// classification loop run zero times.
uint32_t RarEntries(VEK_ADAPTER_HANDLE handle) {
    varn_hw* hw = VarnHw(handle);
    return hw != nullptr ? varn_get_num_rar_entries(hw) : 0;
}

}  // namespace

extern "C" {

VEK_STATUS _VekVarnSetupRxQueueSrrctl(VEK_ADAPTER_HANDLE handle, uint32_t queue) {
    const VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    // The ring array has to exist before this call, because the descriptor type comes from the
    // queue's own record.
    if (block == nullptr || block->RxQueues == nullptr || queue >= block->RxQueueCount) return VEK_INVALID_PARAMETER;
    const uint32_t contiguous = VekGetMaximumContiguousAllocationSize();
    uint32_t size_kb = 16;
    // The buffer size is in KB and follows the largest contiguous allocation. A limit of 4096
    // gives 4, while 3000 is no whole number of KB and falls back to 2. At VARN_LARGEST_BUFFER or
    // above it stays 16.
    if (contiguous < VARN_LARGEST_BUFFER) size_kb = contiguous % 1024 != 0 ? 2 : contiguous >> 10;
    // This register serves the whole adapter, so setting up a single queue undoes an earlier
    // narrower choice by _VekVarnSetPromiscuousMode or _VekVarnSetStoreBadPacket.
    VarnSetBits(handle, VARN_FCTRL, FCTRL_STORE_BAD | FCTRL_MULTICAST | FCTRL_UNICAST | FCTRL_BROADCAST);
    const uint32_t offset = SrrctlOf(queue);
    // The old size in bits 0 to 5 has to go before the new one is ORed in, or the two would mix.
    // Bits 8 to 13 are cleared as well and get no new value.
    uint32_t value = VarnRead(handle, offset) & ~(0x3Fu | (0x3Fu << 8) | (3u << 25));
    value |= (size_kb & 0x3F) | (block->RxQueues[queue].DescriptorType & 7) << 25;
    VarnWrite(handle, offset, value);
    VekMaskedDebugPrint(kSrrctlTrace, "Wrote 0x%08x to the SRRCTL%d\n", value, static_cast<int>(queue));
    if (handle->MacType >= VEK_MAC_VARN_Q352) {
        const uint32_t vmolr = VarnRead(handle, VMOLR + 4 * queue) | kVmolrAccept;
        VarnWrite(handle, VMOLR + 4 * queue, vmolr);
        VekMaskedDebugPrint(VARN_DEBUG_START, "Wrote 0x%08x to the VMOLR\n", vmolr);
    }
    return VEK_SUCCESS;
}

// Every receive queue that has a ring gets its buffer and pool controls.
VEK_STATUS _VekVarnSetupDefaultSrrctl(VEK_ADAPTER_HANDLE handle) {
    const VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    // A missing ring array is reported as an invalid handle here, while the single-queue call
    // reports the same state as an invalid parameter.
    if (block == nullptr || block->RxQueues == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    for (uint32_t q = 0; q < block->RxQueueCount; ++q) {
        if (block->RxQueues[q].Ring == nullptr) continue;
        const VEK_STATUS status = _VekVarnSetupRxQueueSrrctl(handle, q);
        // The first failure ends the loop; queues before it keep their new settings and later ones
        // are not touched.
        if (status != VEK_SUCCESS) return status;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnSetupMaxFrameSize(VEK_ADAPTER_HANDLE handle) {
    VarnSetBits(handle, VARN_HLREG0, HLREG0_JUMBO | HLREG0_PAD);
    const uint32_t contiguous = VekGetMaximumContiguousAllocationSize();
    // The frame limit is the contiguous allocation size plus 4, held at 0x4004 from 0x4000 bytes
    // up. A size of 4096 gives 0x1004.
    const uint32_t frame = contiguous <= 0x3FFF ? contiguous + 4 : 0x4004;
    // The limit occupies the upper half of the register and the lower half is written back as
    // read. The largest limit, 0x4004, fits in 16 bits, so the shift loses nothing.
    const uint32_t value = (VarnRead(handle, MHADD) & 0xFFFF) | frame << 16;
    VarnWrite(handle, MHADD, value);
    VekMaskedDebugPrint(VARN_DEBUG_START, "Wrote 0x%08x to MHADD reg\n", value);
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnSetPromiscuousMode(VEK_ADAPTER_HANDLE handle, uint32_t flags) {
    // All three accept bits are dropped first, so the flags describe the complete new state: 0
    // switches all three off, and 5 sets unicast and broadcast, 0x600. The bad-packet bit in the
    // same register is kept.
    uint32_t value = VarnRead(handle, VARN_FCTRL) & ~(FCTRL_MULTICAST | FCTRL_UNICAST | FCTRL_BROADCAST);
    if ((flags & 4) != 0) value |= FCTRL_BROADCAST;
    if ((flags & 2) != 0) value |= FCTRL_MULTICAST;
    if ((flags & 1) != 0) value |= FCTRL_UNICAST;
    VarnWrite(handle, VARN_FCTRL, value);
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnSetStoreBadPacket(VEK_ADAPTER_HANDLE handle, BOOLEAN store) {
    // Only the bad-packet bit changes, so this can be switched without disturbing the promiscuous
    // choice.
    if (store) {
        VarnSetBits(handle, VARN_FCTRL, FCTRL_STORE_BAD);
    } else {
        VarnClearBits(handle, VARN_FCTRL, FCTRL_STORE_BAD);
    }
    return VEK_SUCCESS;
}

// On: every VLAN id passes but 32-63, and of 4064-4095 only the odd ones.
VEK_STATUS _VekVarnSetupVlanFiltering(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    // Only the value 1 switches filtering on; any other non-zero value takes the off path.
    const bool on = enable == 1;
    uint32_t value = VarnRead(handle, VLNCTRL);
    if (on) {
        // The low 16 bits hold the VLAN EtherType and are emptied first, so no bits of an older
        // type remain beside 0x8100.
        value = (value | VLNCTRL_FILTER) & ~(VLNCTRL_CFI | 0xFFFFu);
        value |= kVlanEtherType;
        // Tag stripping is one adapter-wide bit on the Q351. From the Q352 on it is a bit in each
        // receive queue's control register, set in the loop below, and bit 31 here stays as it
        // was.
        if (IsQ351(handle)) value |= VLNCTRL_STRIP;
    } else {
        value &= IsQ351(handle) ? ~(VLNCTRL_CFI | VLNCTRL_FILTER | VLNCTRL_STRIP) : ~(VLNCTRL_CFI | VLNCTRL_FILTER);
    }
    VarnWrite(handle, VLNCTRL, value);
    const VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    // Without the private block the queue count is unknown, so per-queue stripping is skipped
    // while the filter itself is still set up.
    if (handle->MacType >= VEK_MAC_VARN_Q352 && block != nullptr) {
        for (uint32_t q = 0; q < block->RxQueueCount; ++q) {
            const uint32_t control = VARN_RX_BLOCK(q) + VARN_QUEUE_CONTROL;
            if (on) {
                VarnSetBits(handle, control, kQueueStrip);
            } else {
                VarnClearBits(handle, control, kQueueStrip);
            }
        }
    }
    if (!on) {
        varn_hw* hw = VarnHw(handle);
        // The table is emptied through the shared code, which needs the hardware block; without
        // one the off path still reports success.
        if (hw != nullptr) (void)varn_clear_vfta(hw);
        return VEK_SUCCESS;
    }
    for (uint32_t word = 0; word < kVlanTableWords; ++word) VarnWrite(handle, VFTA + 4 * word, 0xFFFFFFFFu);
    // Each word covers 32 ids, so word 1 starts at id 32 and word 127 at 4064. These two writes
    // have to follow the fill, which would otherwise open the same ids again.
    VarnWrite(handle, VFTA + 4 * 1, 0);
    VarnWrite(handle, VFTA + 4 * 127, 0xAAAAAAAAu);
    return VEK_SUCCESS;
}

BOOLEAN _VekVarnIsVlanIdEnabled(VEK_ADAPTER_HANDLE handle, uint32_t id) {
    // The 128 words hold 4096 ids, and a larger id would read past the table. Id 100 is bit 4 of
    // word 3, at 0xA00C. Only the table is consulted, not whether filtering is switched on.
    if (id >= 32 * kVlanTableWords) return FALSE;
    return ((VarnRead(handle, VFTA + 4 * (id / 32)) >> (id % 32)) & 1) != 0 ? TRUE : FALSE;
}

VEK_STATUS _VekVarnSetRarEntry(VEK_ADAPTER_HANDLE handle, uint8_t* address, uint32_t index) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // The shared function's result is cast and not translated, so a failure carries that
    // function's own code.
    return static_cast<VEK_STATUS>(varn_set_rar(hw, index, address, 0, 1));
}

// The pool is the Q351's four pool bits of the high register, or the later
// parts' pool-select words (low word in bits 0-31, high word in bits 32-63).
// The answer is 1 for a bad index and for a read entry alike.
VEK_STATUS _VekVarnGetRarEntry(VEK_ADAPTER_HANDLE handle, uint32_t index, uint8_t* address, uint64_t* pool,
                               uint8_t* valid) {
    if (address == nullptr || pool == nullptr || valid == nullptr || index >= RarEntries(handle)) {
        return VEK_INVALID_PARAMETER;
    }
    const uint32_t low = VarnRead(handle, ReceiveAddressLow(index));
    const uint32_t high = VarnRead(handle, ReceiveAddressLow(index) + 4);
    // The first address byte sits in the lowest bits. A low register of 0x44332211 with 0x6655 at
    // the bottom of the high one reads as 11 22 33 44 55 66.
    for (int i = 0; i < 4; ++i) address[i] = static_cast<uint8_t>(low >> (8 * i));
    address[4] = static_cast<uint8_t>(high);
    address[5] = static_cast<uint8_t>(high >> 8);
    *valid = (high >> 31) != 0 ? 1 : 0;
    // The two branches return different kinds of value, matching what the classification writes: a
    // pool number on the Q351, a map with one bit per pool on later parts. A caller has to know
    // the part to interpret it.
    if (IsQ351(handle)) {
        *pool = (high >> 18) & 0xF;
    } else {
        *pool = static_cast<uint64_t>(VarnRead(handle, kPoolSelect + 8 * index + 4)) << 32 |
                VarnRead(handle, kPoolSelect + 8 * index);
    }
    return VEK_INVALID_PARAMETER;
}

VEK_STATUS _VekVarnGetNoOfQuplexPoolsSupported(VEK_ADAPTER_HANDLE handle, uint32_t* pools, uint32_t* queues_per_pool,
                                               uint8_t* flag) {
    // Parts outside both branches report one pool with one queue, so neither count is ever 0 and
    // callers can divide by them. Each output pointer may be null, which lets a caller ask for
    // just one value.
    uint32_t count = 1;
    uint32_t per_pool = 1;
    uint8_t answer = TRUE;
    if (IsQ351(handle)) {
        count = 16;
        per_pool = 8;
        answer = FALSE;
    } else if (handle->MacType >= VEK_MAC_VARN_Q352 && handle->MacType <= VEK_MAC_VARN_Q503EM_A) {
        count = 64;
        per_pool = 2;
    }
    if (pools != nullptr) *pools = count;
    if (queues_per_pool != nullptr) *queues_per_pool = per_pool;
    if (flag != nullptr) *flag = answer;
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnSetHwMacAddressPacketClassification(VEK_ADAPTER_HANDLE handle, BOOLEAN on) {
    const bool q351 = IsQ351(handle);
    const VEK_QUPLEX_CONFIGURATION& quplex = handle->QuplexConfiguration;
    if (!on) {
        if (q351) {
            VarnClearBits(handle, VARN_VT_CTL, 1);
            VarnClearBits(handle, kQ351PoolControl, kQ351PoolEnable);
        } else {
            VarnClearBits(handle, VARN_MRQC, 0x8);
            for (uint32_t offset : {PFVTCTL, PFVFRE, PFVFRE_HIGH}) VarnWrite(handle, offset, 0);
        }
        return VEK_SUCCESS;
    }
    if (q351) {
        // Both low bits are cleared before bit 0 is set, so bit 1 ends up 0 whatever it was.
        VarnWrite(handle, VARN_VT_CTL, (VarnRead(handle, VARN_VT_CTL) & ~3u) | 1u);
        VarnSetBits(handle, kQ351PoolControl, kQ351PoolEnable);
    } else {
        uint32_t mode = 0x8;
        if (quplex.Enable && quplex.QueuesPerPool == 4) mode = 0xA;
        if (quplex.Enable && quplex.QueuesPerPool == 2) mode = 0xB;
        const bool other = quplex.Enable && quplex.QueuesPerPool != 0 && quplex.QueuesPerPool != 2 &&
                           quplex.QueuesPerPool != 4;
        // Two queues per pool select mode 0xB, four select 0xA, and a disabled or zero
        // configuration selects 8. Any other count leaves this register alone, while the pool
        // registers below are still written.
        if (!other) VarnWrite(handle, VARN_MRQC, VarnRead(handle, VARN_MRQC) | mode);
        VarnWrite(handle, PFVTCTL, 1);
        VarnWrite(handle, PFVFRE, 0xFFFFFFFFu);
        VarnWrite(handle, PFVFRE_HIGH, 0xFFFFFFFFu);
    }
    uint32_t pools = 1;
    (void)_VekVarnGetNoOfQuplexPoolsSupported(handle, &pools, nullptr, nullptr);
    const uint32_t entries = RarEntries(handle);
    for (uint32_t i = 0; i < entries; ++i) {
        // Addresses are dealt to the pools in turn. With 64 pools entry 70 goes to pool 6; with
        // the Q351's 16 pools entry 17 goes to pool 1.
        const uint32_t p = i % pools;
        if (q351) {
            // The pool number shares this register with the last two address bytes and the valid
            // bit, so it is ORed in rather than written.
            VarnSetBits(handle, ReceiveAddressLow(i) + 4, p << 18);
        } else {
            // One bit is set across a 64-bit pair, and the other word is written as 0 to drop an
            // older pool. Pool 35 gives 0 here and 1 << 3 = 8 in the next word. The condition also
            // keeps the shift below 32, beyond which it would be undefined.
            VarnWrite(handle, kPoolSelect + 8 * i, p < 32 ? 1u << p : 0u);
            VarnWrite(handle, kPoolSelect + 8 * i + 4, p < 32 ? 0u : 1u << (p - 32));
        }
    }
    if (!q351 && quplex.Enable && quplex.QueuesPerPool != 0) {
        for (uint32_t k = 0; k < pools; ++k) {
            // The upper range counts from pool 0 too, so pool 16 is at 0xEA00 + 0x40 = 0xEA40. Two
            // queues per pool are written as 0x40000000 and four as 0x80000000.
            VarnWrite(handle, k < 16 ? kPoolQueues + 4 * k : kPoolQueuesHigh + 4 * k, quplex.QueuesPerPool << 29);
        }
    }
    return VEK_SUCCESS;
}

}  // extern "C"

namespace {

// Round-robin transmit arbitration: the arbiter's enable bit cleared in the
// part's control register, and the eight-buffer arbiter switched off.
VEK_STATUS EnableRoundRobinTxQueue(VEK_ADAPTER_HANDLE handle, uint32_t control) {
    const uint32_t value = VarnRead(handle, control);
    if ((value & 1) != 0) VarnWrite(handle, control, value & ~1u);
    const VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    // The buffer mode is tested first, so the arbiter register is read only in eight-buffer mode.
    // If its bit 5 is set the whole register is zeroed, not just that bit.
    if (block != nullptr && block->TxPacketBufferMode == 1 && (VarnRead(handle, kArbiterControl) & (1u << 5)) != 0) {
        VarnWrite(handle, kArbiterControl, 0);
    }
    return VEK_SUCCESS;
}

}  // namespace

extern "C" {

VEK_STATUS _VekVarnQ351EnableRoundRobinTxQueue(VEK_ADAPTER_HANDLE handle) {
    return EnableRoundRobinTxQueue(handle, RTTDCS_Q351);
}

VEK_STATUS _VekVarnQ352EnableRoundRobinTxQueue(VEK_ADAPTER_HANDLE handle) {
    return EnableRoundRobinTxQueue(handle, RTTDCS);
}

VEK_STATUS _VekVarnUpdateTxRxStatistics(VEK_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive) {
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // The hardware counter restarts when read, so each value has to be added to the total or it is
    // lost. A direction that is not requested is not read and goes on counting.
    if (transmit) block->Statistics[VARN_GOOD_TRANSMITTED] += VarnRead(handle, kGoodTransmitted);
    if (receive) block->Statistics[VARN_GOOD_RECEIVED] += VarnRead(handle, kGoodReceived);
    return VEK_SUCCESS;
}

uint32_t _VekVarnGetHwStatFailures(VEK_ADAPTER_HANDLE handle) {
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (block == nullptr) return 0;
    block->Statistics[VARN_CRC_ERRORS] += VarnRead(handle, kCrcErrors);
    // The answer is the running total cut to 32 bits, not the errors since the last call: a total
    // of 3 and a reading of 2 return 5. A missing private block also gives 0, the same as no
    // errors.
    return static_cast<uint32_t>(block->Statistics[VARN_CRC_ERRORS]);
}

}  // extern "C"
