// The 100-gigabit shared code's OS layer over the adapter access library:
// registers, prints, memory, lists and no-op locks, and the one entry of
// every admin command with its second transport, the CSR command window.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "merx_adminq.h"
#include "merx_controlq.h"
#include "merx_i.h"
#include "merx_os.h"
#include "merx_ring.h"
#include "merx_type.h"
#include "vek_os.h"
#include "vek_settings.h"

namespace {

// Carries the shared code's OS calls to the adapter library and moves admin commands to the
// device. merx_aq_send_cmd chooses between the admin queue and the CSR window. On the window path
// merx_csr_send_cmd holds the tools queue around SendThroughWindow, which writes data and
// descriptor, sets the request bit, polls the control register and reads the answer back over the
// caller's descriptor. Lists are intrusive and circular, and the lock calls do nothing, so callers
// must not count on them between threads.
constexpr unsigned kPrintBytes = 500;

constexpr uint32_t kCsrResponse = 0x82020;
constexpr uint32_t kCsrData = 0x81000;
// The request bit is set by the sender and must read clear again before an answer is taken; the
// accepted and done bits then tell where the answer lies.
constexpr uint32_t kCsrRequest = 0x2;
constexpr uint32_t kCsrAccepted = 0x4;
constexpr uint32_t kCsrDone = 0x8;
constexpr uint32_t kCsrDataBytes = 4096;
// Polls are reads with 1 ms between them, so 250 reads wait about a quarter of a second and 80000
// about 80 seconds.
constexpr unsigned kCsrAcceptPolls = 250;
constexpr unsigned kCsrCompletionPolls = 80000;
constexpr uint16_t kOsdepNvmUpdate = merx_aqc_opc_nvm_write;
constexpr VEK_FLASH_MODULE kResetModule = 14;

// The category is tested first so that unselected messages cost no formatting. Text beyond 499
// characters is cut, and the result goes out through "%s" so that percent signs in it are not
// taken as a format again.
void Print(const char* format, va_list arguments) {
    if (!_VekDebugPrintSelected(VEK_DEBUG_SHARED_CODE)) return;
    char text[kPrintBytes];
    std::vsnprintf(text, sizeof(text), format, arguments);
    VekMaskedDebugPrint(VEK_DEBUG_SHARED_CODE, "%s", text);
}

// Copies the 32 descriptor bytes into dwords because registers are written 32 bits at a time, at
// offsets 0 to 28 from the base.
void WriteDescriptor(merx_hw* hw, uint32_t base, const merx_aq_desc& desc) {
    uint32_t dwords[8];
    std::memcpy(dwords, &desc, sizeof(dwords));
    for (unsigned i = 0; i < 8; ++i) merx_wr32(hw, base + 4 * i, dwords[i]);
}

void ReadDescriptor(merx_hw* hw, uint32_t base, merx_aq_desc* desc) {
    uint32_t dwords[8];
    for (unsigned i = 0; i < 8; ++i) dwords[i] = merx_rd32(hw, base + 4 * i);
    std::memcpy(desc, dwords, sizeof(dwords));
}

// Polls the control register 1 ms apart while the request bit is set and
// `until` is clear, at most `polls` reads; answers the last value.
uint32_t PollControl(merx_hw* hw, uint32_t until, unsigned polls) {
    // This read counts as the first of the polls, so a limit of 250 gives at most 249 delays, and
    // a command that has already finished costs none.
    uint32_t value = merx_rd32(hw, kMerxCsrControl);
    for (unsigned read = 1; read < polls && (value & kCsrRequest) != 0 && (value & until) == 0; ++read) {
        VekDelayMilliseconds(1);
        value = merx_rd32(hw, kMerxCsrControl);
    }
    return value;
}

// Steps 3 to 14 of a window command, with the tools queue held.
int32_t SendThroughWindow(merx_hw* hw, merx_aq_desc* desc, void* buffer, uint16_t buffer_size, uint32_t** work,
                          uint32_t* rounded) {
    // Bit 0 of the enable register tells whether the window can be used at all; it is tested
    // before anything is written.
    if ((merx_rd32(hw, kMerxCsrEnable) & 1) == 0) {
        VekMaskedDebugPrint(kMerxFailureTrace, "CSR mechanism is not enabled \n");
        return MERX_ERR_CSR_UNUSABLE;
    }
    // A request bit that is still set belongs to a command in progress, whose data and descriptor
    // would be overwritten by going on.
    if ((merx_rd32(hw, kMerxCsrControl) & kCsrRequest) != 0) return MERX_ERR_IN_USE;
    if (buffer_size > kCsrDataBytes) {
        VekMaskedDebugPrint(kMerxFailureTrace, "BufferSize is too big \n");
        return MERX_ERR_CSR_UNUSABLE;
    }
    // Without the buffer flag the buffer is neither checked nor sent and datalen stays as the
    // caller set it. With the flag, pointer and size must agree; a null pointer with size 0 is
    // accepted and moves no data.
    if ((desc->flags & MERX_AQ_FLAG_BUF) != 0) {
        if ((buffer != nullptr && buffer_size == 0) || (buffer == nullptr && buffer_size != 0)) {
            VekMaskedDebugPrint(kMerxFailureTrace, "Error: Invalid argument Buff or BufferSize \n");
            return MERX_ERR_INVALID_PARAM;
        }
        // The window is read and written in whole dwords, so the work copy is rounded up: 5 bytes
        // become (5 + 3) & ~3 = 8. It is handed out through `work`, and merx_csr_send_cmd frees it
        // on success and on failure alike.
        if (buffer != nullptr) {
            *rounded = (buffer_size + 3u) & ~3u;
            *work = static_cast<uint32_t*>(VEK_ALLOCATE(*rounded));
            if (*work == nullptr) return MERX_ERR_NO_MEMORY;
            // Fills first, so that the up to three padding bytes after the caller's data go out as
            // 0xFF and not as leftover heap contents.
            std::memset(*work, 0xFF, *rounded);
            std::memcpy(*work, buffer, buffer_size);
            // The large-buffer flag follows the rounded size, while datalen carries the exact one.
            if (*rounded > MERX_AQ_LARGE_BUF) desc->flags |= MERX_AQ_FLAG_LB;
            desc->datalen = buffer_size;
            // The caller's bytes are written to the window only for commands that have the device
            // read them; for the others the work buffer just receives the answer.
            if ((desc->flags & MERX_AQ_FLAG_RD) != 0) {
                for (uint32_t i = 0; i < *rounded / 4; ++i) merx_wr32(hw, kCsrData + 4 * i, (*work)[i]);
            }
        }
    }
    merx_dump_cq_desc(hw, desc, *work, static_cast<uint16_t>(*rounded));
    WriteDescriptor(hw, kMerxCsrCommand, *desc);
    const uint32_t control = merx_rd32(hw, kMerxCsrControl);
    // The mask clears bits 1 to 3, which are request, accepted and done, and keeps the rest: 0xD
    // becomes 0x1, then 0x3 with the request. This write comes last because it starts the command
    // on the data and descriptor already in place.
    merx_wr32(hw, kMerxCsrControl, (control & ~0xEu) | kCsrRequest);

    uint32_t value = PollControl(hw, kCsrAccepted, kCsrAcceptPolls);
    // The long wait is entered only when the command was accepted and is still running; one that
    // finished during the first wait, or was never accepted, goes straight to the checks below.
    if ((value & (kCsrRequest | kCsrAccepted)) == (kCsrRequest | kCsrAccepted)) {
        value = PollControl(hw, kCsrDone, kCsrCompletionPolls);
    }
    // Saved here because reading the answer replaces the whole descriptor, opcode included.
    const uint16_t opcode = desc->opcode;
    // A done command has its answer in the response registers; one that was accepted and dropped
    // its request without the done bit has it in the command registers. A request bit that is
    // still set means timeout.
    if ((value & kCsrDone) != 0 && (value & kCsrRequest) == 0) {
        ReadDescriptor(hw, kCsrResponse, desc);
    } else if ((value & kCsrAccepted) != 0 && (value & kCsrRequest) == 0) {
        ReadDescriptor(hw, kMerxCsrCommand, desc);
    } else {
        VekMaskedDebugPrint(kMerxFailureTrace, "Error: AQ 0x%X Command Timeout \n", opcode);
        return MERX_ERR_AQ_TIMEOUT;
    }
    if (desc->opcode != opcode) {
        VekMaskedDebugPrint(kMerxFailureTrace, "Error: AQ cmd failed because of bad opcode was returned\n");
        return MERX_ERR_AQ_ERROR;
    }
    if (desc->retval != 0) {
        VekMaskedDebugPrint(kMerxFailureTrace, "Error: AQ cmd failed with error %x \n", desc->retval);
        return MERX_ERR_AQ_ERROR;
    }
    // Reached only with a matching opcode and a zero return value, so failed commands record no
    // reset.
    MerxRecordRequiredReset(hw, *desc);
    // The flag is now the answer's, since the descriptor was replaced. Whole dwords are read back,
    // but only buffer_size bytes are copied, so the padding does not run past the caller's buffer.
    if (*work != nullptr && (desc->flags & MERX_AQ_FLAG_BUF) != 0) {
        for (uint32_t i = 0; i < *rounded / 4; ++i) (*work)[i] = merx_rd32(hw, kCsrData + 4 * i);
        std::memcpy(buffer, *work, buffer_size);
    }
    return MERX_SUCCESS;
}

}  // namespace

// An NVM update's answer (through the window) or completion event (on the
// admin queue) may tell which reset its image needs.
void MerxRecordRequiredReset(merx_hw* hw, const merx_aq_desc& desc) {
    if (desc.opcode != kOsdepNvmUpdate) return;
    uint16_t pointer = 0;
    // The reset need is recorded only for an update of this one module, so its pointer is looked
    // up to compare with the answer; if the lookup fails, the recorded type stays as it was.
    if (VekGetFlashModulePointerOffset(hw->back, kResetModule, &pointer) != VEK_SUCCESS) return;
    uint8_t bytes[32];
    std::memcpy(bytes, &desc, sizeof(bytes));
    namespace access = merx_aqc::nvm_access;
    // Builds the 16-bit module value from its low byte first: bytes 0x34, 0x12 give 0x1234.
    if (static_cast<uint16_t>(bytes[access::kModule] | bytes[access::kModule + 1] << 8) != pointer) return;
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(hw->back);
    // Bit 0 of the answer's flags: the image needs a PERST, not a power-on reset.
    if ((bytes[access::kFlags] & 1) != 0) {
        block->required_reset_type = 2;
        VekMaskedDebugPrint(kMerxFlashTrace, "Required reset type: PERST\n");
    } else {
        block->required_reset_type = 1;
        VekMaskedDebugPrint(kMerxFlashTrace, "Required reset type: POR\n");
    }
}


extern "C" {

uint32_t merx_rd32(merx_hw* hw, uint32_t offset) { return merx_ring::Rd32(hw->back, offset); }

void merx_wr32(merx_hw* hw, uint32_t offset, uint32_t value) { merx_ring::Wr32(hw->back, offset, value); }

// The mask does not select: every shared-code message goes out under the
// library's shared-code category.
void merx_debug_print(merx_hw*, uint64_t, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Print(format, arguments);
    va_end(arguments);
}

// Errors share the category of the debug messages, so they appear only when that category is
// selected.
void merx_error_print(merx_hw*, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Print(format, arguments);
    va_end(arguments);
}

void merx_info_print(merx_hw*, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Print(format, arguments);
    va_end(arguments);
}

void merx_dump_buffer(merx_hw* hw, uint64_t, uint32_t row_length, uint32_t, const void* buffer, uint32_t length) {
    // A row length of zero is refused because the loop below would never advance.
    if (buffer == nullptr || hw == nullptr || length == 0 || row_length == 0) return;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    auto print_row = [bytes](uint32_t offset, uint32_t count) {
        char line[128];
        int used = std::snprintf(line, sizeof(line), "0x%04X : ", offset);
        // Each byte takes 5 characters, and the limit leaves room for the newline and terminator.
        // After a 9-character offset, 23 bytes fill the line to 124, so longer rows are cut there.
        for (uint32_t i = 0; i < count && used < static_cast<int>(sizeof(line)) - 6; ++i) {
            used += std::snprintf(line + used, sizeof(line) - used, "0x%02X ", bytes[offset + i]);
        }
        std::snprintf(line + used, sizeof(line) - used, "\n");
        VekMaskedDebugPrint(VEK_DEBUG_SHARED_CODE, "%s", line);
    };
    uint32_t offset = 0;
    // The strict comparison leaves the last row, full or partial, to the call after the loop: 32
    // bytes in rows of 16 print one row here and one there.
    while (offset + row_length < length) {
        print_row(offset, row_length);
        offset += row_length;
    }
    print_row(offset, length - offset);
}

void* merx_alloc_dma_mem(merx_hw* hw, merx_dma_mem* mem, uint64_t size) {
    return merx_ring::AllocDma(hw != nullptr ? hw->back : nullptr, mem, size);
}

void merx_free_dma_mem(merx_hw* hw, merx_dma_mem* mem) { merx_ring::FreeDma(hw != nullptr ? hw->back : nullptr, mem); }

// A null buffer or an unknown type leaves memory untouched without a report.
void merx_memset(void* buffer, uint32_t value, uint32_t length, uint32_t type) {
    if (buffer == nullptr) return;
    if (type == MERX_NONDMA_MEM) std::memset(buffer, static_cast<int>(value), length);
    else if (type == MERX_DMA_MEM) VekKMemset(buffer, value, length);
}

void merx_memcpy(void* destination, const void* source, uint32_t length, uint32_t type) {
    // A copy with a null side is skipped silently, as is one of an unknown type, so callers get no
    // sign that nothing was copied.
    if (destination == nullptr || source == nullptr) return;
    switch (type) {
    case MERX_NONDMA_TO_NONDMA: VekMemoryCopy(destination, source, length); break;
    case MERX_NONDMA_TO_DMA: VekCopyToDma(destination, source, length); break;
    case MERX_DMA_TO_DMA: VekKtoKMemcpy(destination, source, length); break;
    case MERX_DMA_TO_NONDMA: VekKtoUMemcpy(destination, source, length); break;
    default: break;
    }
}

void* merx_memdup(merx_hw* hw, const void* source, uint32_t length, uint32_t type) {
    void* copy = nullptr;
    // The destination half of the type picks the allocator: ordinary heap here, device DMA memory
    // below, which also needs a hardware structure. Other cases return null.
    if (type == MERX_NONDMA_TO_NONDMA || type == MERX_DMA_TO_NONDMA) {
        copy = VEK_ALLOCATE(length);
    } else if ((type == MERX_NONDMA_TO_DMA || type == MERX_DMA_TO_DMA) && hw != nullptr) {
        uint64_t physical = 0;
        copy = VekAllocateDeviceDmaMemory(hw->back, length, 4096, &physical, __FILE__, __LINE__);
    }
    if (copy != nullptr) merx_memcpy(copy, source, length, type);
    return copy;
}

void merx_init_list_head(merx_list_head* head) { head->next = head->prev = head; }

bool merx_list_empty(const merx_list_head* head) { return head->next == head; }

void merx_list_add_tail(merx_list_head* node, merx_list_head* head) {
    node->prev = head->prev;
    node->next = head;
    // Uses the old last node, so it must run before head->prev is changed.
    head->prev->next = node;
    head->prev = node;
}

void merx_list_add_head(merx_list_head* node, merx_list_head* head) {
    node->next = head->next;
    node->prev = head;
    head->next->prev = node;
    head->next = node;
}

merx_list_head* merx_list_del(merx_list_head* node) {
    // The node must be linked, as both neighbours are written through. Its own links are then
    // cleared, so a walk that deletes has to fetch the next node first.
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->next = node->prev = nullptr;
    return node;
}

void merx_list_replace_init(merx_list_head* old_head, merx_list_head* new_head) {
    // An empty head points at itself; copying its links would leave the new head pointing into the
    // old one.
    if (merx_list_empty(old_head)) {
        merx_init_list_head(new_head);
    } else {
        new_head->next = old_head->next;
        new_head->prev = old_head->prev;
        // The first and last nodes still point at the old head and have to be turned to the new
        // one before the old head is reset.
        new_head->next->prev = new_head;
        new_head->prev->next = new_head;
    }
    merx_init_list_head(old_head);
}

void merx_hlist_add_head(merx_hlist_node* node, merx_hlist_head* head) {
    node->next = head->first;
    // pprev holds the address of whichever pointer leads to the node, be it the head's or a
    // neighbour's, so merx_hlist_del can unlink without knowing the head.
    if (head->first != nullptr) head->first->pprev = &node->next;
    head->first = node;
    node->pprev = &head->first;
}

void merx_hlist_del(merx_hlist_node* node) {
    *node->pprev = node->next;
    if (node->next != nullptr) node->next->pprev = node->pprev;
    node->next = nullptr;
    node->pprev = nullptr;
}

uint32_t* merx_clear_word(uint32_t* word) {
    *word = 0;
    return word;
}

bool merx_word_is_zero(const uint32_t* word) { return *word == 0; }

// The shared code runs in its caller's thread; its locks only mark the walks.
void merx_init_lock(merx_lock*) {}
void merx_acquire_lock(merx_lock*) {}
void merx_release_lock(merx_lock*) {}
void merx_destroy_lock(merx_lock*) {}

uint32_t merx_hweight8(uint32_t value) {
    uint32_t count = 0;
    // Each step clears the lowest set bit, so the loop runs once per bit: 0xB0, 0xA0, 0x80, 0
    // counts 3. Bits above the low byte are ignored.
    for (uint32_t bits = value & 0xFF; bits != 0; bits &= bits - 1) ++count;
    return count;
}

int32_t merx_aq_send_cmd(merx_hw* hw, merx_aq_desc* desc, void* buffer, uint16_t buffer_size, merx_sq_cd* cd) {
    const VEK_ADAPTER_HANDLE handle = hw->back;
    const VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    const bool base_driver_path =
        handle != nullptr && handle->BaseDriverConnection >= 0 && block != nullptr && block->base_driver_registers;
    // Tools-only access uses the window when the revision is not 0 or when registers are reached
    // through the base driver; other cases use the admin queue. The `cd` details are not passed to
    // the window.
    if (hw->tools_aq_only && (hw->revision_id != 0 || base_driver_path)) {
        return merx_csr_send_cmd(hw, desc, buffer, buffer_size);
    }
    return merx_adminq_send_cmd(hw, desc, buffer, buffer_size, cd);
}

int32_t merx_csr_send_cmd(merx_hw* hw, merx_aq_desc* desc, void* buffer, uint16_t buffer_size) {
    VekMaskedDebugPrint(kMerxLibraryTrace, "Entering %s\n", "merx_csr_send_cmd");
    // The tools queue is held for the whole exchange, because the window has one set of command,
    // data and control registers.
    const VEK_STATUS taken = _VekMerxAcquireToolsAq(hw->back);
    if (taken != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFailureTrace, "Unable to acquire Tools Q\n");
        merx_dump_cq_desc(hw, desc, nullptr, 0);
        VekMaskedDebugPrint(kMerxFailureTrace, "Error: CSR mechanism failed with VekStatus %x \n", taken);
        return MERX_ERR_AQ_ERROR;
    }
    uint32_t* work = nullptr;
    uint32_t rounded = 0;
    int32_t result = SendThroughWindow(hw, desc, buffer, buffer_size, &work, &rounded);
    merx_dump_cq_desc(hw, desc, work, static_cast<uint16_t>(rounded));
    // Released whatever the command's result, or the queue would stay taken after a failure.
    const VEK_STATUS given = _VekMerxReleaseToolsAq(hw->back);
    if (given != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFailureTrace, "Unable to release Tools Q\n");
        VekMaskedDebugPrint(kMerxFailureTrace, "Error: CSR mechanism failed with VekStatus %x \n", given);
        // A failed release turns even a successful command into an error, although the descriptor
        // and buffer may already hold its answer.
        result = MERX_ERR_AQ_ERROR;
    }
    VEK_FREE(work);
    return result;
}

}  // extern "C"
