// iWARP endpoints over the protocol engine: the ARP, local-address and port
// entries, the protection domain, completion queue and queue pair of one
// endpoint, buffers under steering tags, posts and completion polls. Each
// step waits for its control operation; each entry's address, port or index
// in the endpoint record marks that it exists, for the removal.
#include <cstring>

#include "iwarp/toskiw_prototype.h"
#include "tosk_iwarp.h"
#include "tosk_i.h"
#include "tosk_iwarp_i.h"

namespace tosk_pe {

// Builds, uses and removes iWARP endpoints by issuing control operations through the device's
// operation tables and, where an operation completes on the control queue, waiting for the
// completion that carries its opcode. _VekToskInitializeIwarpResources runs the steps in
// dependency order and records each success in the caller's resource record;
// _VekToskFreeIwarpResources reads those marks and undoes the steps in reverse. Memory regions are
// registered against the endpoint's protection domain and keep a pointer to it, so the record must
// outlive them. Posts need an existing queue pair and completion queue and a region of the same
// domain; their completions are polled from the endpoint's single completion queue.
constexpr uint8_t kPeOpQpCreate = 0;
constexpr uint8_t kPeOpQpDestroy = 2;
constexpr uint8_t kPeOpCqCreate = 3;
constexpr uint8_t kPeOpCqDestroy = 5;
constexpr uint8_t kPeOpAllocStag = 9;
constexpr uint8_t kPeOpRegisterStag = 10;
constexpr uint8_t kPeOpDeallocStag = 13;
constexpr uint8_t kPeOpArp = 15;
constexpr uint8_t kPeOpLocalAddress = 20;
// Adding and deleting an entry is a WQE of its own opcode; waiting for the
// allocation's opcode there would never see its completion.
constexpr uint8_t kPeOpLocalAddressEntry = 14;
constexpr uint8_t kPeOpPort = 35;
// Used as the size of the completion queue, the send queue and the receive queue alike, and as the
// length of the receive work request id array. The fixed DMA sizes in the two initialize functions
// must stay large enough if this grows.
constexpr uint32_t kPeEndpointQueueEntries = 32;
// Length of the send tracking array, four positions for each of the 32 send queue entries. Spread
// over the 4096-byte send ring that is 32 bytes a position, so this value, the entry count and the
// ring size have to change together.
constexpr uint32_t kPeEndpointSqPositions = 128;

// Answers the device only when its control queue pair exists, since the operations here are issued
// through dev->cqp. Callers turn a null answer into kPeGlueNoCqp before they touch anything else.
inline toskiw_sc_dev* PeEndpointDevice(VEK_ADAPTER_HANDLE handle) {
    toskiw_sc_dev* dev = PeGlueDevice(handle);
    return dev != nullptr && dev->cqp != nullptr ? dev : nullptr;
}

constexpr uint32_t kPeDoorbellPageBytes = 0x1000;

// The QP doorbell lies above the 4 MB register window the family maps, so
// the driver's pointer into the window would reach past the mapping: the
// glue maps the doorbell page itself, or leaves the QP without a doorbell.
inline void PeEndpointMapDoorbell(VEK_ADAPTER_HANDLE handle, toskiw_sc_qp* qp) {
    void* page = nullptr;
    uint32_t size = kPeDoorbellPageBytes;
    // Cleared before either early exit, so that a missing physical base or a failed mapping leaves
    // null, which PeEndpointUnmapDoorbell takes as nothing to undo.
    qp->qp_uk.wqe_alloc_reg = nullptr;
    if (handle->RegisterSetPhysical == 0) return;
    if (VekMmapAddress(&page, handle->RegisterSetPhysical + TOSKIW_QP_DOORBELL_PF, &size) == VEK_SUCCESS) {
        // The mapping starts exactly at the doorbell offset, so the register is the first word of
        // the page and no offset is added, unlike the CQ arm register below.
        qp->qp_uk.wqe_alloc_reg = static_cast<volatile uint32_t*>(page);
    }
}

inline void PeEndpointUnmapDoorbell(VEK_ADAPTER_HANDLE handle, toskiw_sc_qp* qp) {
    // Without a physical base PeEndpointMapDoorbell maps nothing, so there is no mapping to give
    // back in that case either.
    if (qp->qp_uk.wqe_alloc_reg == nullptr || handle->RegisterSetPhysical == 0) return;
    const auto* at = reinterpret_cast<volatile const uint8_t*>(qp->qp_uk.wqe_alloc_reg);
    if (at >= handle->RegisterSet && at < handle->RegisterSet + TOSK_REGISTER_WINDOW) return;  // never mapped here
    (void)VekUnmapAddress(const_cast<uint8_t*>(at), handle->RegisterSetPhysical + TOSKIW_QP_DOORBELL_PF,
                          kPeDoorbellPageBytes);
    // Cleared so that a second call finds nothing to unmap.
    qp->qp_uk.wqe_alloc_reg = nullptr;
}

// The CQ arm register of a PF lies above the register window as well: the
// CQ's arm pointer goes into a page the glue maps, as the QP doorbell does.
constexpr uint32_t kPeCqArmPage = TOSKIW_CQ_ARM_PF & ~(kPeDoorbellPageBytes - 1);

// Must run after iwarp_cq_init, because it judges the arm pointer found in the CQ. A null pointer,
// or one inside the register window, is kept as it is; one outside is replaced by a pointer into a
// page mapped here.
inline void PeEndpointMapCqArm(VEK_ADAPTER_HANDLE handle, toskiw_sc_cq* cq) {
    const auto* at = reinterpret_cast<volatile const uint8_t*>(cq->cq_uk.cqe_alloc_reg);
    if (at == nullptr || (at >= handle->RegisterSet && at < handle->RegisterSet + TOSK_REGISTER_WINDOW)) return;
    // Dropped before the mapping is tried, so that a failure leaves null and not an address beyond
    // the register window.
    cq->cq_uk.cqe_alloc_reg = nullptr;
    void* page = nullptr;
    uint32_t size = kPeDoorbellPageBytes;
    if (handle->RegisterSetPhysical == 0) return;
    if (VekMmapAddress(&page, handle->RegisterSetPhysical + kPeCqArmPage, &size) == VEK_SUCCESS) {
        cq->cq_uk.cqe_alloc_reg =
            reinterpret_cast<volatile uint32_t*>(static_cast<uint8_t*>(page) + (TOSKIW_CQ_ARM_PF - kPeCqArmPage));
    }
}

// Reverses PeEndpointMapCqArm only where that function made a mapping: a null pointer or one
// inside the register window is left alone. The in-page offset is subtracted again, because the
// unmap takes the start of the page.
inline void PeEndpointUnmapCqArm(VEK_ADAPTER_HANDLE handle, toskiw_sc_cq* cq) {
    const auto* at = reinterpret_cast<volatile const uint8_t*>(cq->cq_uk.cqe_alloc_reg);
    if (at == nullptr || handle->RegisterSetPhysical == 0) return;
    if (at >= handle->RegisterSet && at < handle->RegisterSet + TOSK_REGISTER_WINDOW) return;  // never mapped here
    (void)VekUnmapAddress(const_cast<uint8_t*>(at - (TOSKIW_CQ_ARM_PF - kPeCqArmPage)),
                          handle->RegisterSetPhysical + kPeCqArmPage, kPeDoorbellPageBytes);
    cq->cq_uk.cqe_alloc_reg = nullptr;
}

// Frees a queue pair's seven buffers (any of them may be missing).
inline void PeEndpointFreeQp(VEK_ADAPTER_HANDLE handle, toskiw_sc_qp* qp) {
    // Has to come before the record is cleared, since the mapped address is kept only in the queue
    // pair itself.
    PeEndpointUnmapDoorbell(handle, qp);
    PeGlueFreeDma(handle, qp->qp_uk.shadow_area);
    PeGlueFreeDma(handle, qp->q2_buf);
    PeGlueFreeDma(handle, qp->hw_host_ctx);
    PeGlueFreeDma(handle, qp->qp_uk.sq_base);
    PeGlueFreeDma(handle, qp->qp_uk.rq_base);
    PeGlueFreeHeap(qp->qp_uk.sq_wrtrk_array);
    PeGlueFreeHeap(qp->qp_uk.rq_wrid_array);
    if (qp->qp_uk.handle != 0) toskiw_handle_release(qp->qp_uk.handle);
    // Clearing the whole record also clears the SQ base, which is the mark that the queue pair
    // exists, so later posts are refused and a later removal skips it.
    std::memset(qp, 0, sizeof(*qp));
}

// Tells bad arguments (kPeGlueRange) from an endpoint or region that is not built (kPeGlueAbsent)
// and from a region registered under another domain (kPeGluePdMismatch). The existence checks come
// before the domain comparison because that one follows region->pd, which is null in a cleared
// region.
inline VEK_STATUS PeEndpointPostCheck(VEK_TOSK_PE_MEMORY_REGION* region, VEK_TOSK_IWARP_RESOURCES* resources) {
    if (region == nullptr || resources == nullptr) return kPeGlueRange;
    if (!PeGlueQpExists(resources->qp) || !PeGlueCqExists(resources->cq) || region->pd == nullptr) return kPeGlueAbsent;
    // Domains are compared by number, not by address, so a region registered through another
    // endpoint's domain record is accepted when both carry the same id.
    if (resources->pd.pd_id != static_cast<const toskiw_sc_pd*>(region->pd)->pd_id) return kPeGluePdMismatch;
    return VEK_SUCCESS;
}

// The one fragment a posted work request carries: the whole region. The
// caller frees it once the request is posted; null when there is no memory.
inline toskiw_sge* PeEndpointRegionFragment(const VEK_TOSK_PE_MEMORY_REGION* region) {
    auto* fragment = static_cast<toskiw_sge*>(VEK_ALLOCATE(sizeof(toskiw_sge)));
    if (fragment == nullptr) return nullptr;
    // Offset 0 with the full length covers the buffer from its start. The registration uses a
    // virtual address of 0, so offsets count from the beginning of the region.
    fragment->tag_off = 0;
    fragment->len = region->length;
    fragment->stag = region->stag_index;
    return fragment;
}

// Posts one work request for the whole `region` on the queue pair of
// `resources`: the checks both queues make, the region's one fragment handed
// to `post` (which answers the shared code's status), and the fragment freed
// once the request is posted.
template <typename Post>
VEK_STATUS PeEndpointPost(VEK_TOSK_PE_MEMORY_REGION* region, VEK_TOSK_IWARP_RESOURCES* resources, Post post) {
    VEK_STATUS status = PeEndpointPostCheck(region, resources);
    if (status != VEK_SUCCESS) return status;
    toskiw_sge* fragment = PeEndpointRegionFragment(region);
    if (fragment == nullptr) return kPeGlueNoSpace;
    // Any answer other than TOSKIW_OK becomes kPeGlueFailed, so the caller cannot tell a full
    // queue from another refusal. The fragment is freed on both outcomes.
    status = post(resources->qp.qp_uk, fragment) == TOSKIW_OK ? VEK_SUCCESS : kPeGlueFailed;
    PeGlueFreeHeap(fragment);
    return status;
}

// A tag allocated for a registration that then failed is given back, so
// that no tag stays allocated without a region to free it.
inline void PeEndpointDropStag(toskiw_sc_dev* dev, uint32_t stag_index, uint16_t pd_id) {
    toskiw_dealloc_stag_info info{};
    info.stag_idx = stag_index;
    info.pd_id = pd_id;
    // Waits only if the request was accepted, since otherwise no completion would come. The
    // outcome is dropped because the caller is already returning the error that led here.
    if (PeGlueCode(dev->iw_mr_ops->dealloc_stag(dev, &info, 0, true), "dealloc_stag") == VEK_SUCCESS) {
        (void)PeGlueWait(dev, kPeOpDeallocStag);
    }
}

}  // namespace tosk_pe

extern "C" {

// A null mac selects deletion of the entry at arp_index; otherwise the entry is added there. Both
// operations complete under the same opcode, so one wait at the end serves them. The caller
// chooses the index; nothing is allocated here.
VEK_STATUS _VekToskManagePeArpTable(VEK_ADAPTER_HANDLE handle, const uint8_t* mac, uint16_t arp_index) {
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    toskiw_sc_dev* dev = tosk_pe::PeEndpointDevice(handle);
    if (dev == nullptr) return tosk_pe::kPeGlueNoCqp;
    VEK_STATUS status = VEK_SUCCESS;
    if (mac != nullptr) {
        toskiw_add_arp_cache_entry_info info{};
        std::memcpy(info.mac_addr, mac, 6);
        info.value = 0xFFFFFFFFu;
        info.arp_index = arp_index;
        info.flag_p = 1;
        status = tosk_pe::PeGlueCode(dev->iw_cqp_misc_ops->add_arp_cache_entry(dev->cqp, &info, 0, true),
                                     "add_arp_cache_entry");
    } else {
        status = tosk_pe::PeGlueCode(dev->iw_cqp_misc_ops->delete_arp_cache_entry(dev->cqp, 0, arp_index, true),
                                     "delete_arp_cache_entry");
    }
    return status != VEK_SUCCESS ? status : tosk_pe::PeGlueWait(dev, tosk_pe::kPeOpArp);
}

// Reserves a free local address slot. The slot number is known only from the completion's return
// value, so the wait has to hand the completion back, and *index is written only when the wait
// succeeds.
VEK_STATUS _VekToskAllocatePeIpTableEntry(VEK_ADAPTER_HANDLE handle, uint8_t* index) {
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    toskiw_sc_dev* dev = tosk_pe::PeEndpointDevice(handle);
    if (dev == nullptr) return tosk_pe::kPeGlueNoCqp;
    if (index == nullptr) return tosk_pe::kPeGlueRange;
    VEK_STATUS status = tosk_pe::PeGlueCode(dev->iw_cqp_misc_ops->alloc_local_mac_ipaddr_entry(dev->cqp, 0, true),
                                            "alloc_local_mac_ipaddr_entry");
    if (status != VEK_SUCCESS) return status;
    toskiw_ccq_cqe_info completion{};
    status = tosk_pe::PeGlueWait(dev, tosk_pe::kPeOpLocalAddress, &completion);
    if (status == VEK_SUCCESS) *index = static_cast<uint8_t>(completion.op_ret_val);
    return status;
}

// Operation 0 only reserves a slot, 1 reserves one and fills it, and 2 deletes the slot given in
// *index; any other value is refused. For 0 and 1 index is an output, for 2 an input.
VEK_STATUS _VekToskManagePeIpTable(VEK_ADAPTER_HANDLE handle, const uint8_t* mac, uint32_t ipv4, uint32_t w0,
                                   uint32_t w1, uint32_t w2, uint32_t w3, uint8_t operation, uint8_t* index) {
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    toskiw_sc_dev* dev = tosk_pe::PeEndpointDevice(handle);
    if (dev == nullptr) return tosk_pe::kPeGlueNoCqp;
    if (index == nullptr) return tosk_pe::kPeGlueRange;
    VEK_STATUS status = VEK_SUCCESS;
    // Returns directly because the allocation has already consumed its own completion; falling
    // through to the last line would wait for an entry opcode that was never issued.
    if (operation == 0) return _VekToskAllocatePeIpTableEntry(handle, index);
    if (operation == 1) {
        // An IPv6 address counts as given only if both halves hold something: w0 = 1 with w3 = 1
        // passes, while w0 = 1 with the other words 0 does not. With ipv4 = 0 the latter is
        // refused.
        const bool ipv6 = (w2 != 0 || w3 != 0) && (w0 != 0 || w1 != 0);
        if (mac == nullptr || (ipv4 == 0 && !ipv6)) return tosk_pe::kPeGlueRange;
        status = _VekToskAllocatePeIpTableEntry(handle, index);
        if (status != VEK_SUCCESS) return status;
        toskiw_local_mac_ipaddr_entry_info info{};
        // The entry carries just the MAC address and the slot. The IP address arguments serve the
        // check above and are not passed on to the engine.
        std::memcpy(info.mac_addr, mac, 6);
        info.entry_idx = *index;
        status = tosk_pe::PeGlueCode(dev->iw_cqp_misc_ops->add_local_mac_ipaddr_entry(dev->cqp, &info, 0, true),
                                     "add_local_mac_ipaddr_entry");
    } else if (operation == 2) {
        // Slots run from 0 to 63, so 63 is accepted and 64 is refused before any request is
        // issued.
        if (*index > 63) return tosk_pe::kPeGlueRange;
        status = tosk_pe::PeGlueCode(dev->iw_cqp_misc_ops->delete_local_ipaddr_entry(dev->cqp, 0, *index, 0, true),
                                     "delete_local_ipaddr_entry");
    } else {
        return tosk_pe::kPeGlueRange;
    }
    // Shared by the add and the delete, which complete under the same opcode. A request that was
    // refused is not waited for, since it produces no completion.
    return status != VEK_SUCCESS ? status : tosk_pe::PeGlueWait(dev, tosk_pe::kPeOpLocalAddressEntry);
}

// Opens the port to the engine when add is nonzero and closes it when add is 0. Building passes 1
// and removal passes 0 with the port kept in the resource record.
VEK_STATUS _VekToskManageAcceleratedPortBitVectorTable(VEK_ADAPTER_HANDLE handle, uint16_t port, uint8_t add) {
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    toskiw_sc_dev* dev = tosk_pe::PeEndpointDevice(handle);
    if (dev == nullptr) return tosk_pe::kPeGlueNoCqp;
    toskiw_apbvt_info info{};
    info.port = port;
    info.add = add;
    const VEK_STATUS status = tosk_pe::PeGlueCode(dev->iw_cqp_misc_ops->manage_apbvt_entry(dev->cqp, &info, 0, true),
                                                  "manage_apbvt_entry");
    return status != VEK_SUCCESS ? status : tosk_pe::PeGlueWait(dev, tosk_pe::kPeOpPort);
}

VEK_STATUS _VekToskManagePeQuadHashTable(VEK_ADAPTER_HANDLE /*handle*/, uint8_t /*ipv4*/, uint32_t /*qp_id*/,
                                         uint8_t /*vlan*/, uint32_t /*local_ipv4*/, uint32_t /*peer_ipv4*/,
                                         uint16_t /*local_port*/, uint16_t /*peer_port*/, uint8_t /*add*/) {
    // Both endpoints live on this adapter in VSI loopback: no connection
    // arrives from outside, so no hash entry steers one.
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    return VEK_SUCCESS;
}

// Fills in the domain record and issues no control operation that would need a wait. This is why
// _VekToskFreeIwarpResources has no matching step for the domain.
VEK_STATUS _VekToskCreateProtectionDomain(VEK_ADAPTER_HANDLE handle, uint16_t pd_id, toskiw_sc_pd* pd) {
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    toskiw_sc_dev* dev = tosk_pe::PeEndpointDevice(handle);
    if (dev == nullptr) return tosk_pe::kPeGlueNoCqp;
    if (pd == nullptr) return tosk_pe::kPeGlueRange;
    const int32_t code = dev->iw_pd_ops->iwarp_pd_init(dev, pd, pd_id);
    if (code != TOSKIW_OK) {
        VekMaskedDebugPrint(tosk_pe::kPeGlueError, "iwarp_pd_init returned error 0x%x \n", static_cast<uint32_t>(code));
        return tosk_pe::kPeGlueFailed;
    }
    return VEK_SUCCESS;
}

// On success the CQ owns both DMA buffers and _VekToskDestroyPeCompletionQueue frees them. On
// failure after the argument checks, everything made here is released and the record is zeroed, so
// its ring base does not mark a queue that was never created.
VEK_STATUS _VekToskInitializePeCompletionQueue(VEK_ADAPTER_HANDLE handle, uint32_t cq_id, toskiw_sc_cq* cq) {
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    toskiw_sc_dev* dev = tosk_pe::PeEndpointDevice(handle);
    if (dev == nullptr) return tosk_pe::kPeGlueNoCqp;
    if (cq == nullptr) return tosk_pe::kPeGlueRange;
    uint64_t shadow_pa = 0;
    uint64_t ring_pa = 0;
    void* shadow = tosk_pe::PeGlueDma(handle, 64, tosk_pe::kPeGlueQueueAlignment, &shadow_pa);
    // 2048 bytes give each of the 32 entries 64 bytes of room.
    void* ring = tosk_pe::PeGlueDma(handle, 2048, tosk_pe::kPeGlueQueueAlignment, &ring_pa);
    // Assumes the allocation failure first. If either buffer is missing the block below is
    // skipped, and the common cleanup frees whichever one was obtained.
    VEK_STATUS status = tosk_pe::kPeGlueNoSpace;
    if (shadow != nullptr && ring != nullptr) {
        toskiw_cq_init_info info{};
        info.dev = dev;
        info.cq_base_pa = ring_pa;
        info.shadow_area_pa = shadow_pa;
        info.pbl_chunk_size = 1;
        info.cq_uk_init_info.cq_base = static_cast<uint64_t*>(ring);
        info.cq_uk_init_info.shadow_area = static_cast<uint64_t*>(shadow);
        info.cq_uk_init_info.cq_size = tosk_pe::kPeEndpointQueueEntries;
        info.cq_uk_init_info.cq_id = cq_id;
        status = tosk_pe::PeGlueCode(dev->iw_priv_cq_ops->iwarp_cq_init(cq, &info), "iwarp_cq_init");
        // Remembered separately because status is overwritten by the create and the wait. The
        // cleanup may undo the arm mapping only if iwarp_cq_init succeeded, as otherwise the arm
        // pointer in the record was not set up by this call.
        const bool initialised = status == VEK_SUCCESS;
        if (initialised) tosk_pe::PeEndpointMapCqArm(handle, cq);
        if (status == VEK_SUCCESS) {
            status = tosk_pe::PeGlueCode(dev->iw_priv_cq_ops->iwarp_cq_create(cq, 0, true, true), "iwarp_cq_create");
        }
        if (status == VEK_SUCCESS) status = tosk_pe::PeGlueWait(dev, tosk_pe::kPeOpCqCreate);
        if (status == VEK_SUCCESS) return VEK_SUCCESS;
        if (cq->handle != 0) toskiw_handle_release(cq->handle);
        // Must precede the memset at the end, which would lose the mapped address.
        if (initialised) tosk_pe::PeEndpointUnmapCqArm(handle, cq);
    }
    tosk_pe::PeGlueFreeDma(handle, shadow);
    tosk_pe::PeGlueFreeDma(handle, ring);
    std::memset(cq, 0, sizeof(*cq));
    return status;
}

VEK_STATUS _VekToskDestroyPeCompletionQueue(VEK_ADAPTER_HANDLE handle, toskiw_sc_cq* cq) {
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    toskiw_sc_dev* dev = tosk_pe::PeEndpointDevice(handle);
    if (dev == nullptr) return tosk_pe::kPeGlueNoCqp;
    if (cq == nullptr) return tosk_pe::kPeGlueRange;
    VEK_STATUS status =
        tosk_pe::PeGlueCode(dev->iw_priv_cq_ops->iwarp_cq_destroy(cq, 0, true), "iwarp_cq_destroy");
    if (status == VEK_SUCCESS) status = tosk_pe::PeGlueWait(dev, tosk_pe::kPeOpCqDestroy);
    // When the engine has not confirmed the destroy, the buffers and the record stay as they are:
    // the engine may still write to the ring, and the set ring base lets a later call try again.
    if (status != VEK_SUCCESS) return status;
    tosk_pe::PeEndpointUnmapCqArm(handle, cq);
    tosk_pe::PeGlueFreeDma(handle, cq->cq_uk.cq_base);
    tosk_pe::PeGlueFreeDma(handle, cq->cq_uk.shadow_area);
    // A null ring base is what marks the CQ as gone, so a repeated removal passes over it and
    // polls are refused.
    cq->cq_uk.cq_base = nullptr;
    cq->cq_uk.shadow_area = nullptr;
    return VEK_SUCCESS;
}

// Allocates the seven buffers, initializes the queue pair, writes the host context into DMA memory
// and only then asks the engine to create it. host_ctx_info is read for that context and may be
// freed by the caller afterwards. Once the arguments are accepted, any failure frees everything
// and leaves qp zeroed.
VEK_STATUS _VekToskInitializePeQueuePair(VEK_ADAPTER_HANDLE handle, toskiw_sc_pd* pd,
                                         toskiw_qp_host_ctx_info* host_ctx_info, uint32_t qp_id, toskiw_sc_qp* qp) {
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    toskiw_sc_dev* dev = tosk_pe::PeEndpointDevice(handle);
    if (dev == nullptr) return tosk_pe::kPeGlueNoCqp;
    if (qp == nullptr || pd == nullptr || host_ctx_info == nullptr) return tosk_pe::kPeGlueRange;
    // Needed before the first allocation: PeEndpointFreeQp tests the doorbell pointer and the
    // handle, which must read as absent if an allocation fails. It also means that qp must not
    // hold a live queue pair, whose buffers would be lost.
    std::memset(qp, 0, sizeof(*qp));
    toskiw_qp_init_info info{};
    const uint32_t alignment = tosk_pe::kPeGlueQueueAlignment;
    // Each DMA allocation writes its bus address straight into info, while the host address is
    // kept aside for the record and the driver's init fields.
    void* shadow = tosk_pe::PeGlueDma(handle, 64, alignment, &info.shadow_area_pa);
    void* q2 = tosk_pe::PeGlueDma(handle, 348, alignment, &info.q2_pa);
    void* context = tosk_pe::PeGlueDma(handle, 256, alignment, &info.host_ctx_pa);
    void* sq = tosk_pe::PeGlueDma(handle, 4096, alignment, &info.sq_pa);
    void* rq = tosk_pe::PeGlueDma(handle, 4096, alignment, &info.rq_pa);
    auto* sq_track = static_cast<uint64_t*>(VEK_ALLOCATE(tosk_pe::kPeEndpointSqPositions * sizeof(uint64_t)));
    auto* rq_ids = static_cast<uint64_t*>(VEK_ALLOCATE(tosk_pe::kPeEndpointQueueEntries * sizeof(uint64_t)));
    // Kept in the QP at once, so that every path frees them from there.
    qp->qp_uk.shadow_area = static_cast<uint64_t*>(shadow);
    qp->q2_buf = static_cast<uint8_t*>(q2);
    qp->hw_host_ctx = static_cast<uint64_t*>(context);
    qp->qp_uk.sq_base = static_cast<uint64_t*>(sq);
    qp->qp_uk.rq_base = static_cast<uint64_t*>(rq);
    qp->qp_uk.sq_wrtrk_array = sq_track;
    qp->qp_uk.rq_wrid_array = rq_ids;
    if (shadow == nullptr || q2 == nullptr || context == nullptr || sq == nullptr || rq == nullptr ||
        sq_track == nullptr || rq_ids == nullptr) {
        tosk_pe::PeEndpointFreeQp(handle, qp);
        return tosk_pe::kPeGlueNoSpace;
    }
    // The heap arrays are cleared only after the null check, since either may be missing before
    // it.
    std::memset(sq_track, 0, tosk_pe::kPeEndpointSqPositions * sizeof(uint64_t));
    std::memset(rq_ids, 0, tosk_pe::kPeEndpointQueueEntries * sizeof(uint64_t));
    toskiw_qp_uk_init_info& uk = info.qp_uk_init_info;
    uk.sq = static_cast<uint64_t*>(sq);
    uk.rq = static_cast<uint64_t*>(rq);
    uk.shadow_area = static_cast<uint64_t*>(shadow);
    uk.sq_wrtrk_array = sq_track;
    uk.rq_wrid_array = rq_ids;
    uk.qp_id = qp_id;
    uk.sq_size = tosk_pe::kPeEndpointQueueEntries;
    uk.rq_size = tosk_pe::kPeEndpointQueueEntries;
    // Allows up to four fragments per work request; the posts in this code use one.
    uk.max_sq_frag_cnt = 4;
    uk.max_rq_frag_cnt = 4;
    info.pd = pd;
    info.host_ctx = static_cast<uint64_t*>(context);
    info.q2 = static_cast<uint8_t*>(q2);
    toskiw_create_qp_info create{};
    create.flag_c = 1;
    VEK_STATUS status = tosk_pe::PeGlueCode(dev->iw_priv_qp_ops->qp_init(qp, &info), "qp_init");
    // Follows qp_init because it replaces the doorbell pointer the driver leaves in the queue
    // pair; mapping earlier would let the driver overwrite it. A failed mapping does not fail the
    // queue pair.
    if (status == VEK_SUCCESS) tosk_pe::PeEndpointMapDoorbell(handle, qp);
    if (status == VEK_SUCCESS) {
        // The context has to be complete in hw_host_ctx before qp_create.
        status = tosk_pe::PeGlueCode(dev->iw_priv_qp_ops->qp_host_ctx(qp, qp->hw_host_ctx, host_ctx_info),
                                     "qp_host_ctx");
    }
    if (status == VEK_SUCCESS) {
        status = tosk_pe::PeGlueCode(dev->iw_priv_qp_ops->qp_create(qp, &create, 0, true), "qp_create");
    }
    if (status == VEK_SUCCESS) status = tosk_pe::PeGlueWait(dev, tosk_pe::kPeOpQpCreate);
    if (status != VEK_SUCCESS) tosk_pe::PeEndpointFreeQp(handle, qp);
    return status;
}

VEK_STATUS _VekToskDestroyPeQueuePair(VEK_ADAPTER_HANDLE handle, toskiw_sc_qp* qp) {
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    toskiw_sc_dev* dev = tosk_pe::PeEndpointDevice(handle);
    if (dev == nullptr) return tosk_pe::kPeGlueNoCqp;
    if (qp == nullptr) return tosk_pe::kPeGlueRange;
    VEK_STATUS status =
        tosk_pe::PeGlueCode(dev->iw_priv_qp_ops->iwarp_qp_destroy(qp, 0, false, false, true), "iwarp_qp_destroy");
    if (status == VEK_SUCCESS) status = tosk_pe::PeGlueWait(dev, tosk_pe::kPeOpQpDestroy);
    // The queue memory is kept unless the destroy has completed, because the engine may still be
    // using it. The record then still shows an existing queue pair, and removal can be repeated.
    if (status != VEK_SUCCESS) return status;
    tosk_pe::PeEndpointFreeQp(handle, qp);
    return VEK_SUCCESS;
}

// Zeroes the record first, so fields not set here are 0. The values that depend on the connection,
// such as t12 for the local port and t28 for the peer address, are written later by
// _VekToskInitializeIwarpResources.
void _VekToskSetTcpOffloadDefaults(toskiw_qp_tcp_params* record) {
    if (record == nullptr) return;
    std::memset(record, 0, sizeof(*record));
    record->t0 = 1;
    record->t1 = 1;
    record->t5 = 1;
    record->t7 = 255;
    record->t32 = 1482;
    record->t60 = 1482;
    record->t68 = 1482;
    record->t84 = 50;
    record->t92 = 1482;
    record->t104 = 1482;
    record->t108 = 50;
}

// Same pattern as the TCP defaults: fields not named are 0, and w4 is filled in later with the
// protection domain's id.
void _VekToskSetIwarpOffloadDefaults(toskiw_qp_iwarp_params* record) {
    if (record == nullptr) return;
    std::memset(record, 0, sizeof(*record));
    record->w8 = 4;
    record->w10 = record->w11 = record->w12 = record->w13 = record->w14 = record->w15 = record->w16 = 1;
    record->w18 = 1;
    record->w20 = 1;
}

// Each step runs only while status is still success, so the first failure skips the rest and its
// code is returned. Completed steps are not undone here; their marks stay in resources for
// _VekToskFreeIwarpResources. The record must come in zeroed, because it is not cleared here and
// stale marks would look like existing entries.
VEK_STATUS _VekToskInitializeIwarpResources(VEK_ADAPTER_HANDLE handle, VEK_TOSK_IWARP_REQUEST* request,
                                            VEK_TOSK_IWARP_RESOURCES* resources) {
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    if (request == nullptr || resources == nullptr) return tosk_pe::kPeGlueRange;
    auto* context = static_cast<toskiw_qp_host_ctx_info*>(VEK_ALLOCATE(sizeof(toskiw_qp_host_ctx_info)));
    auto* tcp = static_cast<toskiw_qp_tcp_params*>(request->tcp_info);
    auto* iwarp = static_cast<toskiw_qp_iwarp_params*>(request->iwarp_info);
    toskiw_qp_tcp_params* own_tcp = nullptr;
    toskiw_qp_iwarp_params* own_iwarp = nullptr;
    // own_tcp and own_iwarp are set only for records allocated here. They decide which records get
    // defaults and which are freed at the end; records supplied by the caller are used as they are
    // and stay the caller's.
    if (tcp == nullptr) tcp = own_tcp = static_cast<toskiw_qp_tcp_params*>(VEK_ALLOCATE(sizeof(toskiw_qp_tcp_params)));
    if (iwarp == nullptr) {
        iwarp = own_iwarp = static_cast<toskiw_qp_iwarp_params*>(VEK_ALLOCATE(sizeof(toskiw_qp_iwarp_params)));
    }
    VEK_STATUS status = VEK_SUCCESS;
    if (context == nullptr || tcp == nullptr || iwarp == nullptr) {
        status = tosk_pe::kPeGlueNoSpace;
    } else {
        std::memset(context, 0, sizeof(*context));
        if (own_tcp != nullptr) _VekToskSetTcpOffloadDefaults(own_tcp);
        if (own_iwarp != nullptr) _VekToskSetIwarpOffloadDefaults(own_iwarp);
    }
    if (status == VEK_SUCCESS) {
        status = _VekToskManagePeArpTable(handle, request->mac_address, request->arp_index);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(tosk_pe::kPeGlueStep, "Failed to initialize ARP Table entry\n");
        } else {
            // Marks are written only after the step has succeeded, here and below, so that removal
            // does not take back an entry that was never made.
            resources->arp_index = request->arp_index;
            if (request->mac_address != nullptr) std::memcpy(resources->mac_address, request->mac_address, 6);
        }
    }
    if (status == VEK_SUCCESS) {
        status = _VekToskManagePeIpTable(handle, request->mac_address, request->local_ipv4, 0, 0, 0, 0, 1,
                                         &resources->ip_index);
        if (status != VEK_SUCCESS) {
            resources->ip_index = 0;
            VekMaskedDebugPrint(tosk_pe::kPeGlueStep, "Failed to initialize IP Table entry\n");
        } else {
            resources->local_ipv4 = request->local_ipv4;
        }
    }
    if (status == VEK_SUCCESS) {
        status = _VekToskManageAcceleratedPortBitVectorTable(handle, request->local_port, 1);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(tosk_pe::kPeGlueStep, "Failed to initialize APBVT entry\n");
        } else {
            resources->local_port = request->local_port;
        }
    }
    if (status == VEK_SUCCESS) {
        status = _VekToskCreateProtectionDomain(handle, request->pd_id, &resources->pd);
        if (status != VEK_SUCCESS) {
            std::memset(&resources->pd, 0, sizeof(resources->pd));
            VekMaskedDebugPrint(tosk_pe::kPeGlueStep, "Failed to initialize Protection Domain\n");
        }
    }
    if (status == VEK_SUCCESS) {
        status = _VekToskInitializePeCompletionQueue(handle, request->cq_id, &resources->cq);
        if (status != VEK_SUCCESS) VekMaskedDebugPrint(tosk_pe::kPeGlueStep, "Failed to initialize Completion Queue\n");
    }
    if (status == VEK_SUCCESS) {
        // These writes also go into a TCP or iWARP record supplied by the caller, whose connection
        // fields are therefore overwritten. They wait until here because the ARP index, the domain
        // id and the CQ number come from the earlier steps.
        tcp->t12 = resources->local_port;
        tcp->t14 = request->peer_port;
        tcp->t28 = request->peer_ipv4;
        tcp->t38 = resources->arp_index;
        tcp->t45 = 0;
        tcp->t56 = tcp->t64 = tcp->t72 = tcp->t76 = tcp->t96 = tcp->t100 = 0;
        iwarp->w4 = resources->pd.pd_id;
        context->tcp_info = tcp;
        context->iwarp_info = iwarp;
        // Send and receive completions share the one queue, so a poll can return either kind, and
        // the caller tells them apart by the work request id.
        context->send_cq_num = resources->cq.cq_uk.cq_id;
        context->rcv_cq_num = resources->cq.cq_uk.cq_id;
        context->tcp_info_valid = 1;
        context->iwarp_info_valid = 1;
        status = _VekToskInitializePeQueuePair(handle, &resources->pd, context, request->qp_id, &resources->qp);
        if (status != VEK_SUCCESS) VekMaskedDebugPrint(tosk_pe::kPeGlueStep, "Failed to initialize Queue Pair\n");
    }
    if (status == VEK_SUCCESS) {
        status = _VekToskManagePeQuadHashTable(handle, 1, resources->qp.qp_uk.qp_id, 0, request->local_ipv4,
                                               request->peer_ipv4, request->local_port, request->peer_port, 1);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(tosk_pe::kPeGlueStep, "Failed to initialize Quad Hash entry\n");
        } else {
            resources->peer_ipv4 = request->peer_ipv4;
            resources->peer_port = request->peer_port;
        }
    }
    // Reached on every path past the argument check. The queue pair keeps its own copy of the
    // context in DMA memory, so these records are no longer needed even on success.
    tosk_pe::PeGlueFreeHeap(context);
    tosk_pe::PeGlueFreeHeap(own_tcp);
    tosk_pe::PeGlueFreeHeap(own_iwarp);
    return status;
}

// Removes in reverse order of building and stops at the first failure. Each finished step clears
// its mark, so calling again resumes at the step that failed: if the CQ destroy fails, the next
// call skips the hash entry and the queue pair.
VEK_STATUS _VekToskFreeIwarpResources(VEK_ADAPTER_HANDLE handle, VEK_TOSK_IWARP_RESOURCES* resources) {
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    if (resources == nullptr) return tosk_pe::kPeGlueRange;
    VEK_STATUS status = VEK_SUCCESS;
    // A peer address of 0 counts as no entry. This step runs first because it reads the queue
    // pair's id, which destroying the queue pair clears.
    if (resources->peer_ipv4 != 0) {
        status = _VekToskManagePeQuadHashTable(handle, 1, resources->qp.qp_uk.qp_id, 0, resources->local_ipv4,
                                               resources->peer_ipv4, resources->local_port, resources->peer_port, 0);
        if (status != VEK_SUCCESS) return tosk_pe::PeGlueStepFailed(status, "Failed to free Quad Hash entry\n");
        resources->peer_ipv4 = 0;
        resources->peer_port = 0;
    }
    // The queue pair goes before the completion queue because its context names that queue for
    // both sends and receives.
    if (tosk_pe::PeGlueQpExists(resources->qp)) {
        status = _VekToskDestroyPeQueuePair(handle, &resources->qp);
        if (status != VEK_SUCCESS) return tosk_pe::PeGlueStepFailed(status, "Failed to free Queue Pair\n");
    }
    if (tosk_pe::PeGlueCqExists(resources->cq)) {
        status = _VekToskDestroyPeCompletionQueue(handle, &resources->cq);
        if (status != VEK_SUCCESS) return status;
    }
    if (resources->local_port != 0) {
        status = _VekToskManageAcceleratedPortBitVectorTable(handle, resources->local_port, 0);
        if (status != VEK_SUCCESS) return tosk_pe::PeGlueStepFailed(status, "Failed to delete APBVT entry\n");
        resources->local_port = 0;
    }
    // The address is the mark and not ip_index, since 0 is also a valid slot number.
    if (resources->local_ipv4 != 0) {
        status = _VekToskManagePeIpTable(handle, nullptr, 0, 0, 0, 0, 0, 2, &resources->ip_index);
        if (status != VEK_SUCCESS) return tosk_pe::PeGlueStepFailed(status, "Failed to delete IP Table entry\n");
        resources->local_ipv4 = 0;
        resources->ip_index = 0;
    }
    // Comes last because the queue pair's TCP context refers to this ARP index. The null mac
    // selects deletion.
    status = _VekToskManagePeArpTable(handle, nullptr, resources->arp_index);
    if (status != VEK_SUCCESS) return tosk_pe::PeGlueStepFailed(status, "Failed to delete ARP Table entry\n");
    std::memset(resources->mac_address, 0, sizeof(resources->mac_address));
    resources->arp_index = 0;
    return VEK_SUCCESS;
}

// Allocates the tag, then the DMA buffer, then binds the two by registering. A later failure
// releases what the earlier steps made, and region is written only on full success. The tag number
// is chosen by the caller.
VEK_STATUS _VekToskRegisterPeSteeringTag(VEK_ADAPTER_HANDLE handle, void* domain, uint32_t stag_index, uint32_t length,
                                         uint16_t access_rights, VEK_TOSK_PE_MEMORY_REGION* region) {
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    auto* pd = static_cast<toskiw_sc_pd*>(domain);
    toskiw_sc_dev* dev = tosk_pe::PeGlueDevice(handle);
    if (dev == nullptr || dev->iw_mr_ops == nullptr || dev->cqp == nullptr) return tosk_pe::kPeGlueNoCqp;
    if (pd == nullptr || region == nullptr) return tosk_pe::kPeGlueRange;
    toskiw_allocate_stag_info alloc{};
    alloc.total_len = length;
    alloc.stag_idx = stag_index;
    alloc.pd_id = pd->pd_id;
    alloc.flag_k = 1;
    alloc.flag_n = 1;
    VEK_STATUS status = tosk_pe::PeGlueCode(dev->iw_mr_ops->alloc_stag(dev, &alloc, 0, true), "alloc_stag");
    if (status == VEK_SUCCESS) status = tosk_pe::PeGlueWait(dev, tosk_pe::kPeOpAllocStag);
    if (status != VEK_SUCCESS) return status;
    uint64_t physical = 0;
    void* buffer = tosk_pe::PeGlueDma(handle, length, 0, &physical);
    if (buffer == nullptr) {
        tosk_pe::PeEndpointDropStag(dev, stag_index, pd->pd_id);
        return tosk_pe::kPeGlueNoSpace;
    }
    toskiw_reg_ns_stag_info reg{};
    reg.reg_addr_pa = physical;
    reg.va = 0;  // the engine places by bus address; it is never handed a host address
    reg.total_len = length;
    reg.flag_j = 4096;
    reg.stag_idx = stag_index;
    reg.access_rights = access_rights;
    reg.pd_id = pd->pd_id;
    reg.flag_n = 1;
    status = tosk_pe::PeGlueCode(dev->iw_mr_ops->mr_reg_non_shared(dev, &reg, 0, true), "mr_reg_non_shared");
    if (status == VEK_SUCCESS) status = tosk_pe::PeGlueWait(dev, tosk_pe::kPeOpRegisterStag);
    if (status != VEK_SUCCESS) {
        // Both the buffer and the tag are given back; the caller gets the registration's error,
        // not the outcome of this cleanup.
        tosk_pe::PeGlueFreeDma(handle, buffer);
        tosk_pe::PeEndpointDropStag(dev, stag_index, pd->pd_id);
        return status;
    }
    region->address = buffer;
    region->physical = physical;
    region->length = length;
    // The pointer is stored, not a copy. When the domain comes from _VekToskIwarpProtectionDomain
    // it lies inside the resource record, so that record may be freed only after the region's tag
    // has been freed.
    region->pd = pd;
    region->stag_index = stag_index;
    region->access_rights = access_rights;
    region->addressing_type = 0;
    return VEK_SUCCESS;
}

// Gives the tag back before the buffer, so that the engine is told to drop the memory before it is
// released. Without a working device only the buffer is freed. The answer is success for any
// non-null region, whatever the engine replied.
VEK_STATUS _VekToskFreePeSteeringTag(VEK_ADAPTER_HANDLE handle, VEK_TOSK_PE_MEMORY_REGION* region) {
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    if (region == nullptr) return tosk_pe::kPeGlueRange;
    toskiw_sc_dev* dev = tosk_pe::PeGlueDevice(handle);
    if (dev != nullptr && dev->cqp != nullptr && dev->iw_mr_ops != nullptr) {
        toskiw_dealloc_stag_info info{};
        info.stag_idx = region->stag_index;
        // Reads the domain through the stored pointer, so the domain's record must still exist at
        // this point.
        info.pd_id = region->pd != nullptr ? static_cast<const toskiw_sc_pd*>(region->pd)->pd_id : 0;
        if (tosk_pe::PeGlueCode(dev->iw_mr_ops->dealloc_stag(dev, &info, 0, true), "dealloc_stag") == VEK_SUCCESS) {
            (void)tosk_pe::PeGlueWait(dev, tosk_pe::kPeOpDeallocStag);
        }
    }
    tosk_pe::PeGlueFreeDma(handle, region->address);
    // Leaves pd null, so posting this region afterwards is refused with kPeGlueAbsent.
    std::memset(region, 0, sizeof(*region));
    return VEK_SUCCESS;
}

// Offers the whole region as the landing space for one incoming message. The region must stay
// registered until the completion with this id has been polled, because the engine writes into it
// after this call returns.
VEK_STATUS _VekToskPostWorkRequestToIwarpReceiveQueue(VEK_TOSK_PE_MEMORY_REGION* region,
                                                      VEK_TOSK_IWARP_RESOURCES* resources, uint32_t wr_id_low,
                                                      uint32_t wr_id_high) {
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    return tosk_pe::PeEndpointPost(region, resources, [&](toskiw_qp_uk& qp, toskiw_sge* fragment) {
        toskiw_post_rq_info info{};
        // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and
        // low 2 give 0x100000002, which _VekToskIwarpCompletionFields later returns as the id.
        info.wr_id = uint64_t(wr_id_high) << 32 | wr_id_low;
        info.sg_list = fragment;
        info.num_sges = 1;
        return qp.ops.post_receive(&qp, &info);
    });
}

VEK_STATUS _VekToskPostWorkRequestToIwarpSendQueue(VEK_TOSK_PE_MEMORY_REGION* region,
                                                   VEK_TOSK_IWARP_RESOURCES* resources, uint32_t wr_id_low,
                                                   uint32_t wr_id_high) {
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    return tosk_pe::PeEndpointPost(region, resources, [&](toskiw_qp_uk& qp, toskiw_sge* fragment) {
        toskiw_post_sq_info info{};
        info.wr_id = uint64_t(wr_id_high) << 32 | wr_id_low;
        info.op_type = 3;
        // Asks for a completion for this send, so that the caller can learn from a poll when the
        // region may be reused.
        info.signaled = 1;
        info.op.send.sg_list = fragment;
        info.op.send.num_sges = 1;
        return qp.ops.send(&qp, &info, 0, true);
    });
}

// Takes at most one completion from the endpoint's queue and stores it in the caller's buffer,
// which must have room for a toskiw_cq_poll_info. The assertion below ties that size to
// VEK_TOSK_PE_COMPLETION_BYTES.
VEK_STATUS _VekToskGetWorkQueueCompletion(VEK_TOSK_IWARP_RESOURCES* resources, void* completion) {
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    auto* info = static_cast<toskiw_cq_poll_info*>(completion);
    if (resources == nullptr || info == nullptr) return tosk_pe::kPeGlueRange;
    if (!tosk_pe::PeGlueCqExists(resources->cq)) return tosk_pe::kPeGlueAbsent;
    toskiw_cq_uk& cq = resources->cq.cq_uk;
    return tosk_pe::PeGlueCode(cq.ops.poll_completion(&cq, info, true), "iw_cq_poll_completion");
}

// Completions cross this interface as untyped memory, so a growing driver structure would
// otherwise overrun the callers' buffers without notice at build time.
static_assert(sizeof(toskiw_cq_poll_info) <= VEK_TOSK_PE_COMPLETION_BYTES, "a completion fits its room");

// The zeroed record is what _VekToskInitializeIwarpResources expects: no mark set, hence nothing
// to remove. Returns null when there is no memory.
VEK_TOSK_IWARP_RESOURCES* _VekToskAllocateIwarpResourceRecord(void) {
    auto* resources = static_cast<VEK_TOSK_IWARP_RESOURCES*>(VEK_ALLOCATE(sizeof(VEK_TOSK_IWARP_RESOURCES)));
    if (resources != nullptr) std::memset(resources, 0, sizeof(*resources));
    return resources;
}

// Releases only the record's memory. _VekToskFreeIwarpResources has to succeed first, since the
// marks and buffer addresses needed for removal are lost with the record.
void _VekToskFreeIwarpResourceRecord(VEK_TOSK_IWARP_RESOURCES* resources) { tosk_pe::PeGlueFreeHeap(resources); }

// Hands out a pointer into the record as an untyped domain for _VekToskRegisterPeSteeringTag. It
// is valid only as long as the record, and the domain has an id only once the endpoint is built.
void* _VekToskIwarpProtectionDomain(VEK_TOSK_IWARP_RESOURCES* resources) {
    return resources != nullptr ? &resources->pd : nullptr;
}

// Unpacks a polled completion for callers that do not know the driver's type. Each output is
// optional, and a null completion leaves all three unchanged, so callers should set them
// beforehand.
void _VekToskIwarpCompletionFields(const void* completion, uint64_t* wr_id, uint32_t* bytes, uint32_t* status) {
    const auto* info = static_cast<const toskiw_cq_poll_info*>(completion);
    if (info == nullptr) return;
    if (wr_id != nullptr) *wr_id = info->wr_id;
    if (bytes != nullptr) *bytes = info->bytes_xfered;
    if (status != nullptr) *status = info->comp_status;
}

}  // extern "C"
