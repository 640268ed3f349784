// Module 0: virtualisation: the VF mailbox message, SR-IOV on the Q316 and
// virtual-function adapters.
#pragma once

#include <cstdint>

#include "hapt_i.h"

// A mailbox message as the mailbox slots take it: the VF number (the PF's
// side; not used on the VF's), the length in dwords, the dwords.
struct VEK_HAPT_MAILBOX_MESSAGE {
    uint16_t Number;
    uint16_t Length;
    uint32_t Words[16];
};

extern "C" {

// SR-IOV on the Q316, the VF locations and records, the PF's mailbox and
// the VF counts.
BOOLEAN _VekHaptIsVfDeviceId(uint16_t device_id);
VEK_STATUS _VekHaptEnableVirtualDevices(VEK_ADAPTER_HANDLE handle, uint32_t vf_count, BOOLEAN enable);
VEK_STATUS _VekHaptScanForEnabledVirtualDevices(VEK_ADAPTER_HANDLE handle, VEK_DEVICE_LOCATION* locations,
                                                uint32_t* count);
BOOLEAN _VekHaptIsVirtualDeviceLocation(const VEK_DEVICE_LOCATION* location);
VEK_STATUS _VekHaptBuildVirtualDeviceInformation(VEK_DEVICE_LOCATION location, VEK_DEVICE* record);
VEK_STATUS _VekHaptSendPhysicalFunctionMail(VEK_ADAPTER_HANDLE handle, void* message);
VEK_STATUS _VekHaptRcvPhysicalFunctionMail(VEK_ADAPTER_HANDLE handle, void* message);
VEK_STATUS _VekHaptGetVfDeviceCount(VEK_ADAPTER_HANDLE handle, uint32_t* count);
uint32_t _VekHaptGetNumOfSupportedVfs(VEK_ADAPTER_HANDLE handle);

// Virtual-function adapters.
uint32_t _VekHaptVirtGetVfIndex(uint32_t location_word);
void _VekHaptVirtMapRegisterSet(VEK_ADAPTER_STRUCTURE* adapter, const VEK_DEVICE* device, volatile uint8_t** mapped,
                                uint64_t* physical);
void _VekHaptVirtMapMsixBar(VEK_ADAPTER_STRUCTURE* adapter, const VEK_DEVICE* device);
uint64_t _VekHaptVirtExtendCounter(uint64_t counter, uint32_t reading, uint32_t* wraps);
BOOLEAN _VekHaptVirtIsRegisterListed(VEK_ADAPTER_STRUCTURE* adapter, uint32_t offset);
VEK_STATUS _VekHaptVirtSetupRxQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
BOOLEAN _VekHaptIsVfCapableByIds(const VEK_DEVICE_IDS* ids);
VEK_STATUS _VekHaptVirtWriteRegisterIndirect(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
VEK_STATUS _VekHaptVirtReadRegisterIndirect(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);

}  // extern "C"
