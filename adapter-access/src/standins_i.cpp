// The stand-in for the virtual-function records of the 10-gigabit family
// (module 3) until its virtual functions land. It is weak: the family's own
// definition replaces it at link time, and this file goes away then. The
// shared part (parent lookup, traces) is done as the family will do it;
// which parents have virtual functions comes from
// Global_VekVirtualFunctionRules.
#include <cstring>

#include "vek_pci.h"

VEK_VIRTUAL_FUNCTION_RULE Global_VekVirtualFunctionRules[VEK_VIRTUAL_FUNCTION_RULE_COUNT] = {};

namespace {

constexpr uint32_t kNetworkClass = 2;

VEK_STATUS VirtualDeviceInformation(uint16_t module, VEK_DEVICE_LOCATION location, VEK_DEVICE* device) {
    if (device == nullptr) return VEK_INVALID_PARAMETER;
    if (location.Extended[10] == 0) return VEK_INVALID_PCI_SLOT;
    std::memset(device, 0, sizeof(*device));
    uint32_t parent_word = 0;
    std::memcpy(&parent_word, location.Extended + 4, 4);
    VEK_DEVICE_LOCATION parent_location = {};
    VEK_STATUS status = VekGetDeviceLocationFromPciExpressSlot(static_cast<uint16_t>(parent_word), &parent_location);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "VekGetDeviceLocationFromPciExpressSlot failed 0x%08x\n", status);
        return status;
    }
    VEK_DEVICE parent;
    status = VekGetDeviceInformation(parent_location, &parent);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "VekGetDeviceInformation for parent device failed 0x%08x\n", status);
        return status;
    }
    for (const VEK_VIRTUAL_FUNCTION_RULE& rule : Global_VekVirtualFunctionRules) {
        if (rule.VirtualDeviceId == 0 || rule.Module != module || rule.ParentDeviceId != parent.DeviceId) continue;
        device->Signature = VEK_DEVICE_SIGNATURE;
        device->VendorId = parent.VendorId;
        device->DeviceId = rule.VirtualDeviceId;
        device->SubsystemVendorId = parent.SubsystemVendorId;
        device->SubsystemId = parent.SubsystemId;
        device->RevisionId = parent.RevisionId;
        device->Class = kNetworkClass;
        device->Subclass = parent.Subclass;
        device->ResourceCount = 2;
        std::memcpy(device->Resources, parent.Resources, sizeof(device->Resources));
        device->Location = location;
        return VEK_SUCCESS;
    }
    VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "Couldn't find a matching MAC type for the parent device: 0x%04x\n",
                        parent.DeviceId);
    return VEK_INVALID_PCI_SLOT;
}

}  // namespace

extern "C" {

__attribute__((weak)) VEK_STATUS _VekVarnGetVirtualDeviceInformation(VEK_DEVICE_LOCATION location,
                                                                     VEK_DEVICE* device) {
    return VirtualDeviceInformation(3, location, device);
}

}  // extern "C"
