// The pieces of the adapter access core that the families share instead of
// writing their own: the wrappers of the private operation table and the
// virtual-function handle they take, generic implementations the families
// put into their operation slots (MSI and MSI-X, extended PHY addressing, the
// EEPROM image copy, the transmit resource count), the per-adapter transmit
// buffer pool, descriptor copies, the IPsec defaults and a few small helpers.
#pragma once

#include <cstdint>

#include "vek_adapter.h"

// Descriptor types below this one are 16 bytes long, the others 32.
#define VEK_FIRST_LONG_DESCRIPTOR_TYPE 4u
#define VEK_PARTIAL_ALLOCATION 0xC86A202Eu
#define VEK_EEPROM_IMAGE_BAD 0xC86A200Bu

extern "C" {

// ---- The private table ----
#define VEK_PRIVATE_DECLARE_A(wrapper, params) VEK_STATUS wrapper params;
#define VEK_PRIVATE_DECLARE_F(wrapper, params) VEK_STATUS wrapper params;
#define VEK_PRIVATE_DECLARE_H(wrapper, params)
#define VEK_PRIVATE_DECLARE(slot, op, wrapper, params, args, kind, need) VEK_PRIVATE_DECLARE_##kind(wrapper, params)
VEK_PRIVATE_SLOT_TABLE(VEK_PRIVATE_DECLARE)
#undef VEK_PRIVATE_DECLARE
#undef VEK_PRIVATE_DECLARE_A
#undef VEK_PRIVATE_DECLARE_F
#undef VEK_PRIVATE_DECLARE_H
// The wrappers of slots 2, 26 and 27 (slot 28's belongs with the external-PHY
// flash). Slot 26's slot takes only the out pointer.
VEK_STATUS VekVfInitializeAdapter(VEK_ADAPTER_HANDLE parent, uint32_t vf_number, VEK_VF_HANDLE** vf_handle_out,
                                  uint32_t flags);
VEK_STATUS VekGetOriginalETrackIdOffset(VEK_ADAPTER_HANDLE handle, uint32_t* offset);
VEK_STATUS VekPreserveFeatureConfig(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words);

// ---- Generic implementations for the families' operation slots ----
VEK_STATUS _VekGenericReadMsixMemory32(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t* value);
VEK_STATUS _VekGenericWriteMsixMemory32(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t value);
VEK_STATUS _VekGenericGetMsiCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* capability_offset, BOOLEAN* present);
VEK_STATUS _VekGenericGetMsiXCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* interrupt_mask,
                                          uint64_t* table_bar_address, uint32_t* table_offset,
                                          uint32_t* capability_offset, BOOLEAN* present);
VEK_STATUS _VekGenericReadPhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t mdio_device, uint32_t reg,
                                          uint16_t* value);
VEK_STATUS _VekGenericWritePhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t mdio_device, uint32_t reg,
                                           uint16_t value);
VEK_STATUS _VekGenericWriteEepromImageToBuffer(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                               uint8_t mac_address_flag, uint16_t* target, uint32_t target_words);
VEK_STATUS _VekGetTransmitResourceCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count);
// A virtual-function adapter's stop, the same in every SR-IOV family: both
// units and the interrupts off, the adapter marked stopped, then half a
// second for the PF side to see it. `trace` is the family's debug mask.
VEK_STATUS _VekStopVirtualFunctionAdapter(VEK_ADAPTER_HANDLE handle, uint32_t trace);
// The register set a family mapped at its opening (`window_bytes` long)
// given back, if it is mapped.
void _VekUnmapRegisterSet(VEK_ADAPTER_HANDLE handle, uint32_t window_bytes);
// An opening that fails gives back the register set and the family's block,
// and answers `status`.
VEK_STATUS _VekFailOpening(VEK_ADAPTER_HANDLE handle, uint32_t window_bytes, VEK_STATUS status);

// ---- The transmit buffer pool ----
VEK_STATUS _VekAllocateTransmitBuffers(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t buffer_size,
                                       uint32_t alignment);
VEK_STATUS _VekFreeTransmitBuffers(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekResetTransmitBuffers(VEK_ADAPTER_HANDLE handle);
int32_t _VekReserveTransmitBuffer(VEK_ADAPTER_HANDLE handle, uint32_t queue);
VEK_STATUS _VekAddTransmitBufferReference(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t queue);
VEK_STATUS _VekReleaseTransmitBuffer(VEK_ADAPTER_HANDLE handle, int32_t* index, uint32_t queue);
uint32_t _VekGetFreeTransmitBufferCount(VEK_ADAPTER_HANDLE handle);
VEK_TRANSMIT_BUFFER_POOL* VekGetTransmitBufferPool(VEK_ADAPTER_HANDLE handle);
VEK_TRANSMIT_BUFFER* VekGetTransmitBuffer(VEK_ADAPTER_HANDLE handle, uint32_t index);

// ---- Descriptors ----
VEK_STATUS VekWriteDescriptor(void* ring_slot, const void* local_copy, uint32_t descriptor_type,
                              uint8_t skip_when_mapped);
void* VekReadDescriptor(void* ring_slot, void* local_buffer, uint32_t descriptor_type, uint8_t use_mapping);
void* VekGetDescriptorPointer(void* descriptor);
void VekDebugPrintDescriptor(const void* descriptor, uint32_t descriptor_type);

// ---- IPsec records ----
VEK_STATUS VekSetDefaultIpSecConfiguration(VEK_ADAPTER_HANDLE handle);
VEK_STATUS VekSetCurrentIpSecSa(VEK_ADAPTER_HANDLE handle, uint32_t index, VEK_IPSEC_SA* sa);
uint32_t VekGetCurrentIpSecSa(VEK_ADAPTER_HANDLE handle, VEK_IPSEC_SA* sa);

// ---- Other routines ----
VEK_STATUS VekGetPacketContextInfo(VEK_ADAPTER_HANDLE handle, VEK_PACKET_CONTEXT_INFO* record);
VEK_STATUS VekSetDefaultTsoMss(VEK_ADAPTER_HANDLE handle);
VEK_STATUS VekDeriveMacAddress(const uint8_t* mac_address, uint32_t index, uint8_t* derived);
void VekStringToUpper(char* text);

}  // extern "C"
