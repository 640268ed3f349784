// The admin-queue engine.
#include "tosk_adminq.h"

#include <cstring>

#include "tosk_nvm.h"
#include "tosk_osdep.h"
#include "tosk_prototype.h"

namespace {

// Both descriptor rings and the per-slot buffers are allocated with this alignment.
constexpr uint32_t kRingAlignment = 4096;
constexpr uint16_t kArmFlags = TOSK_AQ_FLAG_BUF;
// With the retry delay this bounds the version handshake in tosk_aq_start: ten tries have nine
// pauses between them, so at most 900 ms of sleeping on top of the command timeouts themselves.
constexpr unsigned kHandshakeTries = 10;
constexpr uint32_t kHandshakeRetryMs = 100;
constexpr uint16_t kSupportedApiMajor = 2;  // this major and above are refused

#define AQ_MSG(hw, ...) tosk_debug_print((hw), TOSK_DEBUG_AQ_MESSAGE, __VA_ARGS__)

// The index is not checked here. Callers keep it below the ring's entry count by wrapping their
// indices to 0.
tosk_aq_desc* RingSlot(tosk_adminq_ring& ring, uint16_t index) {
    return static_cast<tosk_aq_desc*>(ring.desc_buf.va) + index;
}

tosk_dma_mem* SlotBuffers(tosk_adminq_ring& ring) { return static_cast<tosk_dma_mem*>(ring.dma_head.va); }

// One record per send slot, parallel to the descriptors. The memory behind it is allocated in
// tosk_asq_start, so this is for the send ring and not for the receive ring.
tosk_asq_send_options* SendOptions(tosk_adminq_ring& ring, uint16_t index) {
    return static_cast<tosk_asq_send_options*>(ring.cmd_buf.va) + index;
}

void ReadSlot(tosk_adminq_ring& ring, uint16_t index, tosk_aq_desc* out) {
    tosk_memcpy(out, RingSlot(ring, index), sizeof(*out), TOSK_DMA_TO_NONDMA);
}

void WriteSlot(tosk_adminq_ring& ring, uint16_t index, const tosk_aq_desc& desc) {
    tosk_memcpy(RingSlot(ring, index), &desc, sizeof(desc), TOSK_NONDMA_TO_DMA);
}

// A receive slot handed to the firmware: buffer flag (large above 512
// bytes), the buffer's size and bus address.
void ArmReceiveSlot(tosk_hw* hw, uint16_t index) {
    // The descriptor is built from zero and written whole, so nothing from the event that last
    // used the slot, such as its return value or cookies, survives into the next use. The 64-bit
    // bus address is split in two: 0x123456000 gives high 0x1 and low 0x23456000.
    tosk_adminq_ring& arq = hw->aq.arq;
    const tosk_dma_mem& buffer = arq.r_buffers[index];
    tosk_aq_desc desc = {};
    desc.flags = kArmFlags;
    if (hw->aq.arq_buf_size > TOSK_AQ_LARGE_BUF) desc.flags |= TOSK_AQ_FLAG_LB;
    desc.datalen = static_cast<uint16_t>(buffer.size);
    desc.addr_high = static_cast<uint32_t>(buffer.pa >> 32);
    desc.addr_low = static_cast<uint32_t>(buffer.pa);
    WriteSlot(arq, index, desc);
}

int32_t AllocateRing(tosk_hw* hw, tosk_adminq_ring& ring, uint32_t kind, uint16_t entries) {
    return tosk_allocate_dma_mem(hw, &ring.desc_buf, kind, uint64_t(entries) * sizeof(tosk_aq_desc), kRingAlignment);
}

// With only_mapped set, records whose bus address is 0 are skipped; otherwise the first `entries`
// records must all hold real allocations. The record array itself goes too, and r_buffers is
// cleared because it points into that array.
void FreeBuffers(tosk_hw* hw, tosk_adminq_ring& ring, uint16_t entries, bool only_mapped) {
    tosk_dma_mem* buffers = SlotBuffers(ring);
    if (buffers != nullptr) {
        for (uint16_t i = 0; i < entries; ++i) {
            if (!only_mapped || buffers[i].pa != 0) tosk_free_dma_mem(hw, &buffers[i]);
        }
    }
    tosk_free_virt_mem(hw, &ring.dma_head);
    ring.r_buffers = nullptr;
}

// One DMA buffer per slot, recorded in virtual memory; the first `taken`
// buffers are freed again when a later one cannot be had.
int32_t AllocateBuffers(tosk_hw* hw, tosk_adminq_ring& ring, uint32_t kind, uint16_t entries, uint16_t size) {
    int32_t status = tosk_allocate_virt_mem(hw, &ring.dma_head, entries * sizeof(tosk_dma_mem));
    if (status != TOSK_SUCCESS) return status;
    // r_buffers is a view of the array in dma_head, not a second allocation. It must be set before
    // the loop, which fills the records through it.
    ring.r_buffers = SlotBuffers(ring);
    for (uint16_t i = 0; i < entries; ++i) {
        status = tosk_allocate_dma_mem(hw, &ring.r_buffers[i], kind, size, kRingAlignment);
        if (status != TOSK_SUCCESS) {
            // Passing i frees slots 0 to i-1 and leaves out the one that just failed. The record
            // array is released as well, so the caller has only its own earlier allocations to
            // undo.
            FreeBuffers(hw, ring, i, false);
            return status;
        }
    }
    return TOSK_SUCCESS;
}

// Programs a ring's registers: everything cleared, then base, then length
// with the enable bit; the base read back must match.
int32_t ProgramRing(tosk_hw* hw, tosk_adminq_ring& ring, uint16_t entries, bool receive) {
    // The length goes to 0 first because it carries the enable bit: the ring is off while its base
    // and indices change.
    tosk_wr32(hw, ring.len, 0);
    tosk_wr32(hw, ring.bah, 0);
    tosk_wr32(hw, ring.bal, 0);
    tosk_wr32(hw, ring.head, 0);
    tosk_wr32(hw, ring.tail, 0);
    const uint32_t low = static_cast<uint32_t>(ring.desc_buf.pa);
    tosk_wr32(hw, ring.bal, low);
    tosk_wr32(hw, ring.bah, static_cast<uint32_t>(ring.desc_buf.pa >> 32));
    // Enabling comes after the base is in place, since from here on the device may use the ring.
    // The read-back below happens with the ring already on, so a caller that gets an error has to
    // switch it off before freeing memory.
    tosk_wr32(hw, ring.len, entries | TOSK_AQ_LEN_ENABLE);
    // All receive slots but one belong to the firmware.
    if (receive) tosk_wr32(hw, ring.tail, static_cast<uint32_t>(entries - 1));
    if (tosk_rd32(hw, ring.bal) != low) return TOSK_ERR_ADMIN_QUEUE_ERROR;
    return TOSK_SUCCESS;
}

void ClearRingRegisters(tosk_hw* hw, const tosk_adminq_ring& ring) {
    tosk_wr32(hw, ring.head, 0);
    tosk_wr32(hw, ring.tail, 0);
    tosk_wr32(hw, ring.len, 0);
    tosk_wr32(hw, ring.bal, 0);
    tosk_wr32(hw, ring.bah, 0);
}

// A ring starts only when it is stopped and has a size; its indices start at 0.
int32_t BeginRingStart(tosk_adminq_ring& ring, uint16_t entries, uint16_t buffer_size) {
    // A non-zero count marks a running ring. The start functions set it as their last step and
    // StopRing sets it back to 0, so starting twice is refused here before anything is allocated
    // over live memory.
    if (ring.count != 0) return TOSK_ERR_NOT_READY;
    if (entries == 0 || buffer_size == 0) return TOSK_ERR_CONFIG;
    ring.next_to_use = 0;
    ring.next_to_clean = 0;
    return TOSK_SUCCESS;
}

// Stops a ring: its registers cleared (unless the Tools queue's owner
// clears them), its buffers, slot records and descriptors freed.
int32_t StopRing(tosk_hw* hw, tosk_adminq_ring& ring, tosk_lock& lock, bool send) {
    // Taking the lock makes a stop wait for a send or receive in progress. Later calls then find
    // count at 0 and return without touching the freed memory.
    tosk_acquire_lock(&lock);
    if (ring.count == 0) {
        tosk_release_lock(&lock);
        return TOSK_ERR_NOT_READY;
    }
    // The registers are cleared before the memory is freed, so the device no longer has the ring's
    // address when the buffers go away.
    if (!hw->aq.use_tools_aq) ClearRingRegisters(hw, ring);
    const uint16_t entries = ring.count;
    ring.count = 0;
    // Send buffers are freed only where one was taken.
    FreeBuffers(hw, ring, entries, send);
    if (send) tosk_free_virt_mem(hw, &ring.cmd_buf);
    tosk_free_dma_mem(hw, &ring.desc_buf);
    tosk_release_lock(&lock);
    return TOSK_SUCCESS;
}

// Fills in the version fields while holding the NVM for reading. If it cannot be acquired, the
// fields keep their earlier values and the start goes on, since nothing is reported to the caller.
void ReadNvmVersions(tosk_hw* hw) {
    if (tosk_acquire_nvm(hw, TOSK_RESOURCE_READ) != TOSK_SUCCESS) return;
    uint16_t high = 0;
    uint16_t low = 0;
    uint16_t pointer = 0;
    __tosk_read_nvm_word(hw, 0x18, &hw->nvm.version);
    __tosk_read_nvm_word(hw, 0x2D, &high);
    __tosk_read_nvm_word(hw, 0x2E, &low);
    // Two 16-bit words make one 32-bit value, the first on top: 0x8000 and 0x1234 give 0x80001234.
    hw->nvm.eetrack = uint32_t(high) << 16 | low;
    // Word 0x17 holds a base position, and the two words that follow are read relative to it
    // rather than at fixed places.
    __tosk_read_nvm_word(hw, 0x17, &pointer);
    __tosk_read_nvm_word(hw, static_cast<uint32_t>(pointer) + 0x83, &high);
    __tosk_read_nvm_word(hw, static_cast<uint32_t>(pointer) + 0x84, &low);
    hw->nvm.oem_ver = uint32_t(high) << 16 | low;
    tosk_release_nvm(hw);
}

// Reads 16 bytes without asking how many are valid, so a shorter tail has to be padded by the
// caller.
void PrintBufferLine(tosk_hw* hw, uint32_t offset, const uint8_t* bytes) {
    tosk_debug_print(hw, TOSK_DEBUG_AQ_DESC_BUFFER,
                     "\t0x%04X  %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X\n",
                     offset, bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                     bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
}

}  // namespace

extern "C" {

// Compares major first and looks at minor only when the majors are equal: 2.0 satisfies 1.9, while
// 1.4 does not satisfy 1.5.
bool tosk_aq_api_at_least(const tosk_hw* hw, uint16_t major, uint16_t minor) {
    return hw->aq.api_maj_ver > major || (hw->aq.api_maj_ver == major && hw->aq.api_min_ver >= minor);
}

// Gives a clean starting point for a command without a buffer. A caller that passes a buffer to
// tosk_asq_send_command has to add the buffer flags itself, because the send fills in only length
// and address.
void tosk_aq_fill_direct_desc(tosk_aq_desc* desc, uint16_t opcode) {
    tosk_memset(desc, 0, sizeof(*desc), TOSK_NONDMA_MEM);
    desc->opcode = opcode;
    desc->flags = TOSK_AQ_FLAG_SI;
}

// Stores register offsets and writes nothing to the device. It has to run before the rings start,
// because all later register access goes through these fields. The VF test comes first, so a VF
// gets the VF set even when use_tools_aq is on.
void tosk_aq_select_registers(tosk_hw* hw) {
    const tosk_aq_register_set* set = &kToskPfAqRegisters;
    if (hw->mac_type == TOSK_MAC_VF || hw->mac_type == TOSK_MAC_SDM_VF) {
        set = &kToskVfAqRegisters;
    } else if (hw->aq.use_tools_aq) {
        set = &kToskToolsAqRegisters;
    }
    tosk_adminq_ring& asq = hw->aq.asq;
    tosk_adminq_ring& arq = hw->aq.arq;
    asq.bal = set->atq_bal;
    asq.bah = set->atq_bah;
    asq.len = set->atq_len;
    asq.head = set->atq_head;
    asq.tail = set->atq_tail;
    arq.bal = set->arq_bal;
    arq.bah = set->arq_bah;
    arq.len = set->arq_len;
    arq.head = set->arq_head;
    arq.tail = set->arq_tail;
}

// Needs the API version from the handshake, so it runs after it. Rules add up and bits are only
// ever set: a TOSK_MAC_PF device at 1.8 takes the first, third and fourth rules, but not the
// second, which is for another MAC type, nor the last, which needs 1.9.
void tosk_aq_set_feature_flags(tosk_hw* hw) {
    struct Rule {
        uint32_t mac_type;  // 0: any
        uint16_t major, minor;
        uint64_t bits;
    };
    static constexpr Rule kRules[] = {
        {TOSK_MAC_PF, 1, 7, TOSK_HW_FLAG_802_1AD_CAPABLE | TOSK_HW_FLAG_AQ_PHY_ACCESS_CAPABLE |
                                TOSK_HW_FLAG_FW_LLDP_STOPPABLE},
        {TOSK_MAC_SDM_PF, 1, 6, TOSK_HW_FLAG_FW_LLDP_STOPPABLE},
        {0, 1, 5, TOSK_HW_FLAG_NVM_READ_REQUIRES_LOCK},
        {0, 1, 8, TOSK_HW_FLAG_FW_LLDP_PERSISTENT | TOSK_HW_FLAG_DROP_MODE},
        {0, 1, 9, TOSK_HW_FLAG_AQ_PHY_ACCESS_EXTENDED},
    };
    for (const Rule& rule : kRules) {
        if ((rule.mac_type == 0 || rule.mac_type == hw->mac_type) && tosk_aq_api_at_least(hw, rule.major, rule.minor)) {
            hw->flags |= rule.bits;
        }
    }
}

uint8_t tosk_admin_send_queue_enabled(tosk_hw* hw) {
    // An offset of 0 means no register set has been selected yet, so there is no register to ask
    // and the queue counts as off.
    if (hw->aq.asq.len == 0) return 0;
    return (tosk_rd32(hw, hw->aq.asq.len) & TOSK_AQ_LEN_ENABLE) != 0 ? 1 : 0;
}

void tosk_aq_dump_descriptor(tosk_hw* hw, uint32_t mask, const void* descriptor, const void* buffer,
                             uint16_t buffer_len) {
    if (descriptor == nullptr || (mask & hw->debug_mask) == 0) return;
    const auto* desc = static_cast<const tosk_aq_desc*>(descriptor);
    tosk_debug_print(hw, mask, "AQ CMD: opcode 0x%04X, flags 0x%04X, datalen 0x%04X, retval 0x%04X\n", desc->opcode,
                     desc->flags, desc->datalen, desc->retval);
    tosk_debug_print(hw, mask, "\tcookie (h,l) 0x%08X 0x%08X\n", desc->cookie_high, desc->cookie_low);
    tosk_debug_print(hw, mask, "\tparam (0,1)  0x%08X 0x%08X\n", desc->param0, desc->param1);
    tosk_debug_print(hw, mask, "\taddr (h,l)   0x%08X 0x%08X\n", desc->addr_high, desc->addr_low);
    if (buffer == nullptr || buffer_len == 0 || desc->datalen == 0 ||
        (mask & hw->debug_mask & TOSK_DEBUG_AQ_DESC_BUFFER) == 0) {
        return;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // The smaller of the descriptor's length and the caller's buffer size, so a length written by
    // the firmware cannot take the dump past the buffer.
    const uint32_t length = desc->datalen < buffer_len ? desc->datalen : buffer_len;
    tosk_debug_print(hw, mask, "AQ CMD Buffer:\n");
    uint32_t offset = 0;
    // Stops before the final line, which may be partial. For 40 bytes it prints offsets 0 and 16
    // and leaves 8 bytes for the padded copy; for 32 it prints offset 0 and leaves a full 16. The
    // test for more than 16 also keeps the unsigned subtraction from wrapping.
    for (; length > 16 && offset < length - 16; offset += 16) PrintBufferLine(hw, offset, bytes + offset);
    // The last 1 to 16 bytes go through a zeroed copy, because PrintBufferLine reads 16 in any
    // case.
    uint8_t last[16] = {};
    std::memcpy(last, bytes + offset, length - offset);
    PrintBufferLine(hw, offset, last);
}

// ---------------------------------------------------------------- rings

int32_t tosk_asq_start(tosk_hw* hw) {
    tosk_adminq_info& aq = hw->aq;
    int32_t status = BeginRingStart(aq.asq, aq.num_asq_entries, aq.asq_buf_size);
    if (status != TOSK_SUCCESS) return status;
    status = AllocateRing(hw, aq.asq, tosk_mem_atq_ring, aq.num_asq_entries);
    if (status != TOSK_SUCCESS) return status;
    status = tosk_allocate_virt_mem(hw, &aq.asq.cmd_buf, aq.num_asq_entries * sizeof(tosk_asq_send_options));
    if (status == TOSK_SUCCESS) {
        status = AllocateBuffers(hw, aq.asq, tosk_mem_asq_buf, aq.num_asq_entries, aq.asq_buf_size);
        // AllocateBuffers has already undone its own part, so the option records are released here
        // and the descriptors in the shared branch below.
        if (status != TOSK_SUCCESS) tosk_free_virt_mem(hw, &aq.asq.cmd_buf);
    }
    if (status != TOSK_SUCCESS) {
        tosk_free_dma_mem(hw, &aq.asq.desc_buf);
        return status;
    }
    status = ProgramRing(hw, aq.asq, aq.num_asq_entries, false);
    if (status != TOSK_SUCCESS) {
        // The ring was enabled before its base was checked: it is switched
        // off again before its memory goes, so the device writes into none.
        if (!aq.use_tools_aq) ClearRingRegisters(hw, aq.asq);
        FreeBuffers(hw, aq.asq, aq.num_asq_entries, false);
        tosk_free_virt_mem(hw, &aq.asq.cmd_buf);
        tosk_free_dma_mem(hw, &aq.asq.desc_buf);
        return status;
    }
    // Set last: this is what lets sends through and what makes tosk_asq_stop do its work.
    aq.asq.count = aq.num_asq_entries;
    return TOSK_SUCCESS;
}

int32_t tosk_arq_start(tosk_hw* hw) {
    tosk_adminq_info& aq = hw->aq;
    int32_t status = BeginRingStart(aq.arq, aq.num_arq_entries, aq.arq_buf_size);
    if (status != TOSK_SUCCESS) return status;
    status = AllocateRing(hw, aq.arq, tosk_mem_arq_ring, aq.num_arq_entries);
    if (status != TOSK_SUCCESS) return status;
    status = AllocateBuffers(hw, aq.arq, tosk_mem_arq_buf, aq.num_arq_entries, aq.arq_buf_size);
    if (status != TOSK_SUCCESS) {
        tosk_free_dma_mem(hw, &aq.arq.desc_buf);
        return status;
    }
    // Every slot needs a valid buffer address before ProgramRing enables the ring and moves the
    // tail, because the firmware may write an event at once.
    for (uint16_t i = 0; i < aq.num_arq_entries; ++i) ArmReceiveSlot(hw, i);
    status = ProgramRing(hw, aq.arq, aq.num_arq_entries, true);
    if (status != TOSK_SUCCESS) {
        // A ring that never started is not stopped later, so what it took
        // goes back here, after the ring is switched off.
        if (!aq.use_tools_aq) ClearRingRegisters(hw, aq.arq);
        FreeBuffers(hw, aq.arq, aq.num_arq_entries, false);
        tosk_free_dma_mem(hw, &aq.arq.desc_buf);
        return status;
    }
    aq.arq.count = aq.num_arq_entries;
    return TOSK_SUCCESS;
}

int32_t tosk_asq_stop(tosk_hw* hw) { return StopRing(hw, hw->aq.asq, hw->aq.asq_spinlock, true); }

int32_t tosk_arq_stop(tosk_hw* hw) { return StopRing(hw, hw->aq.arq, hw->aq.arq_spinlock, false); }

// Puts indices and registers back to their start without reallocating. The descriptor memory,
// buffers and counts stay as they are, so it suits rings that have already been started.
int32_t tosk_aq_restart_rings(tosk_hw* hw) {
    tosk_adminq_info& aq = hw->aq;
    aq.asq.next_to_use = aq.asq.next_to_clean = 0;
    aq.arq.next_to_use = aq.arq.next_to_clean = 0;
    (void)ProgramRing(hw, aq.asq, aq.num_asq_entries, false);
    return ProgramRing(hw, aq.arq, aq.num_arq_entries, true);
}

// Switches both rings off but keeps their memory and counts, then gives the device 2 ms to settle.
// Freeing is still left to the stop functions.
void tosk_aq_disable_queues(tosk_hw* hw) {
    tosk_wr32(hw, hw->aq.asq.len, 0);
    tosk_wr32(hw, hw->aq.arq.len, 0);
    tosk_msec_delay(2);
}

// ---------------------------------------------------------------- start and stop

int32_t tosk_aq_start(tosk_hw* hw) {
    tosk_adminq_info& aq = hw->aq;
    if (aq.num_arq_entries == 0 || aq.num_asq_entries == 0 || aq.arq_buf_size == 0 || aq.asq_buf_size == 0) {
        return TOSK_ERR_CONFIG;
    }
    tosk_init_lock(&aq.asq_spinlock);
    tosk_init_lock(&aq.arq_spinlock);
    tosk_aq_select_registers(hw);
    const uint16_t device = hw->device_id;
    // Sets the limit for the completion poll in tosk_asq_send_command; three device ids get a
    // value of their own.
    aq.asq_cmd_timeout =
        device == 0xF0A2 || device == 0xF0A3 || device == 0xFAFA ? TOSK_ASQ_CMD_TIMEOUT_SLOW : TOSK_ASQ_CMD_TIMEOUT;

    int32_t status = tosk_asq_start(hw);
    if (status == TOSK_SUCCESS) {
        status = tosk_arq_start(hw);
        // The send ring is stopped before the locks are destroyed below, because StopRing takes
        // its lock.
        if (status != TOSK_SUCCESS) tosk_asq_stop(hw);
    }
    if (status != TOSK_SUCCESS) {
        tosk_destroy_lock(&aq.asq_spinlock);
        tosk_destroy_lock(&aq.arq_spinlock);
        return status;
    }

    for (unsigned tries = 0; tries < kHandshakeTries; ++tries) {
        status = tosk_aq_get_firmware_version(hw, &aq.fw_maj_ver, &aq.fw_min_ver, &aq.fw_build, &aq.api_maj_ver,
                                              &aq.api_min_ver, nullptr);
        // Only a timeout is worth another try; success or any other error ends the loop. The last
        // try also leaves here, so the timeout status is kept and no pointless delay or restart
        // follows.
        if (status != TOSK_ERR_ADMIN_QUEUE_TIMEOUT || tries + 1 == kHandshakeTries) break;
        tosk_msec_delay(kHandshakeRetryMs);
        // Starts the next try with both sides at index 0, so the command that timed out no longer
        // occupies a slot in the driver's count.
        tosk_aq_restart_rings(hw);
    }
    if (status == TOSK_SUCCESS) {
        ReadNvmVersions(hw);
        tosk_aq_set_feature_flags(hw);
        // With the limit at 2, firmware reporting major 1 is accepted and major 2 is refused,
        // unless skip_api_check is set.
        if (aq.skip_api_check || aq.api_maj_ver < kSupportedApiMajor) {
            // Ownership a previous user of the NVM may have left behind.
            tosk_aq_release_resource(hw, TOSK_NVM_RESOURCE_ID, 0, nullptr);
            // The NVM update state starts from scratch, so no wait or pending release from an
            // earlier run carries over.
            hw->nvmupd.nvmupd_state = 0;
            hw->nvmupd.nvm_release_on_done = 0;
            hw->nvmupd.nvm_wait_opcode = 0;
            return TOSK_SUCCESS;
        }
        status = TOSK_ERR_FIRMWARE_API_VERSION;
    }
    tosk_arq_stop(hw);
    tosk_asq_stop(hw);
    tosk_destroy_lock(&aq.asq_spinlock);
    tosk_destroy_lock(&aq.arq_spinlock);
    return status;
}

int32_t tosk_aq_stop(tosk_hw* hw) {
    // The shutdown command goes out while the rings still exist, and is left out when the send
    // queue is off or is the Tools queue. Its result is not looked at: the teardown goes ahead
    // either way.
    if (!hw->aq.use_tools_aq && tosk_admin_send_queue_enabled(hw)) tosk_aq_queue_shutdown(hw, true);
    tosk_asq_stop(hw);
    tosk_arq_stop(hw);
    tosk_destroy_lock(&hw->aq.asq_spinlock);
    tosk_destroy_lock(&hw->aq.arq_spinlock);
    if (hw->nvmupd.nvm_buff.va != nullptr) tosk_free_virt_mem(hw, &hw->nvmupd.nvm_buff);
    return TOSK_SUCCESS;
}

// ---------------------------------------------------------------- send

uint16_t tosk_asq_reclaim(tosk_hw* hw) {
    tosk_adminq_ring& asq = hw->aq.asq;
    uint16_t ntc = asq.next_to_clean;
    for (;;) {
        // Read again on each pass, so commands that finish during the cleaning are picked up too.
        const uint32_t head = tosk_rd32(hw, asq.head);
        // A head outside the ring names no slot: nothing is cleaned past it.
        if (head == ntc || head >= asq.count) break;
        AQ_MSG(hw, "ntc %d head %d.\n", ntc, static_cast<int>(head));
        tosk_asq_send_options* options = SendOptions(asq, ntc);
        if (options->callback != nullptr) {
            // The callback gets a copy on the stack, which is valid only during the call.
            tosk_aq_desc copy;
            ReadSlot(asq, ntc, &copy);
            options->callback(hw, &copy);
        }
        tosk_memset(RingSlot(asq, ntc), 0, sizeof(tosk_aq_desc), TOSK_DMA_MEM);
        tosk_memset(options, 0, sizeof(*options), TOSK_NONDMA_MEM);
        if (++ntc == asq.count) ntc = 0;
    }
    asq.next_to_clean = ntc;
    // One slot stays unused so that a full ring can be told from an empty one. With 32 slots and
    // both indices at 5 the result is 32 + 5 - 5 - 1 = 31; with clean at 10 and use at 9 it is 10
    // - 9 - 1 = 0, which is full.
    return static_cast<uint16_t>((ntc > asq.next_to_use ? 0 : asq.count) + ntc - asq.next_to_use - 1);
}

// The descriptor and buffer are both input and output: after a completed wait they hold the
// firmware's answer. A plain send polls until done; an async one returns once the tail is written;
// a postponed one, which must also be async, does not even write the tail. The lock is held
// throughout, including the poll, so sends run one at a time.
int32_t tosk_asq_send_command(tosk_hw* hw, tosk_aq_desc* desc, void* buffer, uint16_t buffer_size,
                              tosk_asq_send_options* options) {
    tosk_adminq_info& aq = hw->aq;
    tosk_adminq_ring& asq = aq.asq;
    int32_t status = TOSK_SUCCESS;
    bool done = false;
    tosk_acquire_lock(&aq.asq_spinlock);
    // Reset up front, so a send refused below does not leave the previous command's firmware code
    // behind.
    aq.asq_last_status = TOSK_AQ_RC_OK;
    if (asq.count == 0) {
        AQ_MSG(hw, "AQTX: Admin queue not initialized.\n");
        tosk_release_lock(&aq.asq_spinlock);
        return TOSK_ERR_QUEUE_EMPTY;
    }
    const uint32_t head = tosk_rd32(hw, asq.head);
    if (head >= aq.num_asq_entries) {
        AQ_MSG(hw, "AQTX: head overrun at %d\n", static_cast<int>(head));
        tosk_release_lock(&aq.asq_spinlock);
        return TOSK_ERR_ADMIN_QUEUE_FULL;
    }
    // The slot at next_to_use is the free one the ring always keeps, so its record can be written
    // before the check for space.
    tosk_asq_send_options* slot_options = SendOptions(asq, asq.next_to_use);
    if (options != nullptr) {
        tosk_memcpy(slot_options, options, sizeof(*options), TOSK_NONDMA_TO_NONDMA);
        if (options->cookie != 0) {
            desc->cookie_high = static_cast<uint32_t>(options->cookie >> 32);
            desc->cookie_low = static_cast<uint32_t>(options->cookie);
        }
        // Bits are cleared first and then set, so a bit in both masks ends up set: flags 0b0110
        // with flags_dis 0b0010 and flags_ena 0b1010 become 0b1110.
        desc->flags = static_cast<uint16_t>((desc->flags & ~options->flags_dis) | options->flags_ena);
    } else {
        tosk_memset(slot_options, 0, sizeof(*slot_options), TOSK_NONDMA_MEM);
    }
    const bool async = options != nullptr && options->async;
    const bool postpone = options != nullptr && options->postpone;
    // Each slot buffer has asq_buf_size bytes, so a larger size would overrun it in the copy
    // below. Reclaiming comes last in this chain and runs only when the request itself is valid.
    if (buffer_size > aq.asq_buf_size) {
        AQ_MSG(hw, "AQTX: Invalid buffer size: %d.\n", buffer_size);
        status = TOSK_ERR_INVALID_SIZE;
    } else if (postpone && !async) {
        AQ_MSG(hw, "AQTX: Async flag not set along with postpone flag");
        status = TOSK_ERR_PARAM;
    } else if (tosk_asq_reclaim(hw) == 0) {
        AQ_MSG(hw, "AQTX: Error queue is full.\n");
        status = TOSK_ERR_ADMIN_QUEUE_FULL;
    }
    if (status != TOSK_SUCCESS) {
        tosk_release_lock(&aq.asq_spinlock);
        return status;
    }

    const uint16_t index = asq.next_to_use;
    WriteSlot(asq, index, *desc);
    tosk_dma_mem& slot_buffer = asq.r_buffers[index];
    // The slot's length and address go into this local copy, so the caller's descriptor is not
    // changed until a completed command is read back.
    tosk_aq_desc ring_desc = *desc;
    if (buffer != nullptr) {
        tosk_memcpy(slot_buffer.va, buffer, buffer_size, TOSK_NONDMA_TO_DMA);
        ring_desc.datalen = buffer_size;
        ring_desc.addr_high = static_cast<uint32_t>(slot_buffer.pa >> 32);
        ring_desc.addr_low = static_cast<uint32_t>(slot_buffer.pa);
        WriteSlot(asq, index, ring_desc);
    }
    AQ_MSG(hw, "AQTX: desc and buffer:\n");
    tosk_aq_dump_descriptor(hw, TOSK_DEBUG_AQ_COMMAND, &ring_desc, buffer, buffer_size);
    if (hw->is_fpga) tosk_msec_delay(10);
    // The tail names the first slot not handed over, so the index moves before it is written. A
    // postponed command waits for a later send: with slot 5 postponed and slot 6 sent normally,
    // the tail becomes 7 and both go out together.
    if (++asq.next_to_use == asq.count) asq.next_to_use = 0;
    if (!postpone) tosk_wr32(hw, asq.tail, asq.next_to_use);

    if (!async && !postpone) {
        uint32_t waited = 0;
        do {
            ReadSlot(asq, index, &ring_desc);
            // The lock keeps other sends out, so this command is the newest in the ring and the
            // head reaches next_to_use only when it has been consumed.
            if (tosk_rd32(hw, asq.head) == asq.next_to_use) {
                done = true;
                break;
            }
            tosk_usec_delay(TOSK_ASQ_POLL_STEP);
            // Counts the requested delays, not real time, so the actual wait is somewhat longer
            // than the limit. The head is checked at least once whatever the limit is.
            waited += TOSK_ASQ_POLL_STEP;
        } while (waited < aq.asq_cmd_timeout);
    }

    if (done) {
        ReadSlot(asq, index, desc);
        // Copies back the full buffer_size, not the length the firmware reports, so the caller's
        // whole buffer is overwritten.
        if (buffer != nullptr) tosk_memcpy(buffer, slot_buffer.va, buffer_size, TOSK_DMA_TO_NONDMA);
        const uint16_t retval = desc->retval;
        if (retval != 0) AQ_MSG(hw, "AQTX: Command completed with error 0x%X.\n", retval);
        // Only the low byte decides the outcome: 0x010C is stored as 0x0C. The full value is still
        // in the caller's descriptor.
        aq.asq_last_status = retval & 0xFFu;
        if (aq.asq_last_status == TOSK_AQ_RC_OK) {
            status = TOSK_SUCCESS;
        } else if (aq.asq_last_status == TOSK_AQ_RC_EBUSY) {
            status = TOSK_ERR_NOT_READY;
        } else {
            status = TOSK_ERR_ADMIN_QUEUE_ERROR;
        }
    }
    AQ_MSG(hw, "AQTX: desc and buffer writeback:\n");
    tosk_aq_dump_descriptor(hw, TOSK_DEBUG_AQ_COMMAND, desc, buffer, buffer_size);
    // For an async command this is the slot as it stands now, without waiting for the firmware to
    // finish.
    if (options != nullptr && options->wb_desc != nullptr) ReadSlot(asq, index, options->wb_desc);
    // Reached when the poll ran out. The length register tells a queue the device has marked as
    // failed from a firmware that is merely late, and tosk_aq_start retries only the latter.
    if (!done && !async && !postpone) {
        if ((tosk_rd32(hw, asq.len) & TOSK_AQ_LEN_CRITICAL) != 0) {
            AQ_MSG(hw, "AQTX: AQ Critical error.\n");
            status = TOSK_ERR_ADMIN_QUEUE_CRITICAL_ERROR;
        } else {
            AQ_MSG(hw, "AQTX: Writeback timeout.\n");
            status = TOSK_ERR_ADMIN_QUEUE_TIMEOUT;
        }
    }
    tosk_release_lock(&aq.asq_spinlock);
    return status;
}

// ---------------------------------------------------------------- receive

int32_t tosk_aq_receive_event(tosk_hw* hw, tosk_arq_event_info* event, uint16_t* pending) {
    tosk_adminq_info& aq = hw->aq;
    tosk_adminq_ring& arq = aq.arq;
    int32_t status = TOSK_SUCCESS;
    tosk_memset(&event->desc, 0, sizeof(event->desc), TOSK_NONDMA_MEM);
    tosk_acquire_lock(&aq.arq_spinlock);
    if (arq.count == 0) {
        AQ_MSG(hw, "AQRX: Admin queue not initialized.\n");
        tosk_release_lock(&aq.arq_spinlock);
        return TOSK_ERR_QUEUE_EMPTY;
    }
    const uint16_t ntc = arq.next_to_clean;
    // The head is where the firmware will write next, so equality with next_to_clean means nothing
    // is waiting.
    const uint16_t ntu = static_cast<uint16_t>(tosk_rd32(hw, arq.head) & TOSK_AQ_LEN_MASK);
    if (ntu == ntc) {
        status = TOSK_ERR_ADMIN_QUEUE_NO_WORK;
    } else {
        tosk_aq_desc desc;
        ReadSlot(arq, ntc, &desc);
        aq.arq_last_status = desc.retval;
        // An event flagged as an error is still copied out and its slot recycled; returning early
        // would leave the ring stuck on it.
        if ((desc.flags & TOSK_AQ_FLAG_ERR) != 0) {
            AQ_MSG(hw, "AQRX: Event received with error 0x%X.\n", aq.arq_last_status);
            status = TOSK_ERR_ADMIN_QUEUE_ERROR;
        }
        event->desc = desc;
        // A message longer than the caller's buffer is cut: 100 bytes into a buffer of 64 gives
        // msg_len 64. The rest is gone once the slot is armed again.
        event->msg_len = desc.datalen < event->buf_len ? desc.datalen : event->buf_len;
        // The firmware's length never reaches past the slot's own buffer.
        if (event->msg_len > arq.r_buffers[ntc].size) event->msg_len = static_cast<uint16_t>(arq.r_buffers[ntc].size);
        if (event->msg_buf != nullptr && event->msg_len != 0) {
            tosk_memcpy(event->msg_buf, arq.r_buffers[ntc].va, event->msg_len, TOSK_DMA_TO_NONDMA);
        }
        AQ_MSG(hw, "AQRX: desc and buffer:\n");
        // The dump reads no further than the message copied out.
        tosk_aq_dump_descriptor(hw, TOSK_DEBUG_AQ_COMMAND, &desc, event->msg_buf, event->msg_len);
        // Must follow the copy, because the tail write below gives the buffer back to the
        // firmware. The slot just emptied becomes the one held back: with 32 slots the tail starts
        // at 31, and after slot 0 is handled it is 0, which frees slot 31 for use.
        ArmReceiveSlot(hw, ntc);
        tosk_wr32(hw, arq.tail, ntc);
        arq.next_to_clean = static_cast<uint16_t>(ntc + 1 == aq.num_arq_entries ? 0 : ntc + 1);
        arq.next_to_use = ntu;
    }
    if (pending != nullptr && status != TOSK_ERR_QUEUE_EMPTY) {
        // Counts what is left after the event just taken, across the wrap: with 32 slots, head 2
        // and clean 30, it is 2 + 32 - 30 = 4. With no work both are equal and the result is 0.
        const uint16_t clean = arq.next_to_clean;
        *pending = static_cast<uint16_t>(ntu + (ntu < clean ? arq.count : 0) - clean);
    }
    tosk_release_lock(&aq.arq_spinlock);
    return status;
}

}  // extern "C"

#undef AQ_MSG
