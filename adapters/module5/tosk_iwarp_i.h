// What the protocol-engine glue's files share: its statuses and masks, the
// engine's device of an adapter, DMA and heap memory, and the mapping of the
// driver's codes.
#pragma once

#include <cstdint>

#include "iwarp/toskiw_prototype.h"
#include "tosk_private.h"
#include "vek_adapter.h"
#include "vek_os.h"
#include "vek_settings.h"

namespace tosk_pe {

inline constexpr VEK_STATUS kPeGlueRange = 1;
inline constexpr VEK_STATUS kPeGlueNoSpace = 0xC86A0002u;
inline constexpr VEK_STATUS kPeGlueAbsent = 0xC86A0005u;
inline constexpr VEK_STATUS kPeGlueDestroyFailed = 0xC86A1004u;
inline constexpr VEK_STATUS kPeGlueNoCqp = 0xC86A1005u;
inline constexpr VEK_STATUS kPeGluePdMismatch = 0xC86A1007u;
inline constexpr VEK_STATUS kPeGlueBadHandle = 0xC86A2001u;
inline constexpr VEK_STATUS kPeGlueFailed = 0xC86A8001u;
inline constexpr VEK_DEBUG_PRINT_MASK kPeGlueEntry = 0x10000u;
inline constexpr VEK_DEBUG_PRINT_MASK kPeGlueError = 0x2000000u;
inline constexpr VEK_DEBUG_PRINT_MASK kPeGlueStep = 0x2000200u;
inline constexpr uint16_t kPeGlueMaxVsi = 383;
inline constexpr uint32_t kPeGlueEnableRegister = 0xB81A0;
inline constexpr uint32_t kPeGlueVsiRegister = 0x20D800;
inline constexpr uint32_t kPeGlueLoopbackRegister = 0x209800;
inline constexpr uint32_t kPeGlueQueueAlignment = 128;
inline constexpr uint32_t kPeGlueEventAlignment = 255;

// A null handle, an adapter without a private block and an adapter without a protocol engine all
// yield nullptr, so a caller needs one test for the three.
inline toskiw_sc_dev* PeGlueDevice(VEK_ADAPTER_HANDLE handle) {
    VEK_TOSK_ADAPTER_INTERFACE* block = handle != nullptr ? ToskPrivate(handle) : nullptr;
    return block != nullptr ? static_cast<toskiw_sc_dev*>(block->protocol_engine) : nullptr;
}

// DMA memory cleared for the engine; nullptr when none is had.
inline void* PeGlueDma(VEK_ADAPTER_HANDLE handle, uint32_t bytes, uint32_t alignment, uint64_t* physical) {
    // The file and line passed on are those of this header, not of the caller, because this is a
    // function and not a macro.
    void* memory = VekAllocateDeviceDmaMemory(handle, bytes, alignment, physical, __FILE__, __LINE__);
    if (memory != nullptr) VekKMemset(memory, 0, bytes);
    return memory;
}

// Null is accepted, so a path that undoes a partial setup can pass its buffers without knowing
// which were allocated.
inline void PeGlueFreeDma(VEK_ADAPTER_HANDLE handle, void* memory) {
    if (memory != nullptr) VekFreeDeviceDmaMemory(handle, memory, __FILE__, __LINE__);
}

inline void PeGlueFreeHeap(void* memory) {
    if (memory != nullptr) _VekFreeMemory(memory, __FILE__, __LINE__);
}

// A driver code turned into a status after the message naming the operation.
inline VEK_STATUS PeGlueCode(int32_t code, const char* operation) {
    // The driver's code survives in the message alone; the caller sees kPeGlueFailed whatever the
    // failure was.
    if (code == TOSKIW_OK) return VEK_SUCCESS;
    VekMaskedDebugPrint(kPeGlueError, "%s returned error 0x%x \n", operation, static_cast<uint32_t>(code));
    return kPeGlueFailed;
}

// `dev`, its iw_cqp_ops and its cqp must be set up before this is called, since none of them is
// tested here.
inline VEK_STATUS PeGlueWait(toskiw_sc_dev* dev, uint8_t opcode, toskiw_ccq_cqe_info* info = nullptr) {
    return PeGlueCode(dev->iw_cqp_ops->poll_for_cqp_op_done(dev->cqp, opcode, info), "poll_for_cqp_op_done");
}

// Hands the status back unchanged, so a failing step can log and leave in a single return.
inline VEK_STATUS PeGlueStepFailed(VEK_STATUS status, const char* message) {
    VekMaskedDebugPrint(kPeGlueStep, "%s", message);
    return status;
}

// A queue counts as existing while its base pointer is set, so the owner has to null that pointer
// when the queue goes away.
inline bool PeGlueQpExists(const toskiw_sc_qp& qp) { return qp.qp_uk.sq_base != nullptr; }
inline bool PeGlueCqExists(const toskiw_sc_cq& cq) { return cq.cq_uk.cq_base != nullptr; }

inline VEK_STATUS PeGlueReadModifyWrite(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t set, uint32_t clear) {
    uint32_t value = 0;
    VekReadMacRegister32(handle, offset, &value);
    // Clearing comes before setting, so a bit named in both masks ends up set: 0xF0 with clear
    // 0x30 and set 0x10 becomes 0xD0.
    VekWriteMacRegister32(handle, offset, (value & ~clear) | set);
    return VEK_SUCCESS;
}

}  // namespace tosk_pe
