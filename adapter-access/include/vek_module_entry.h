// What the family modules' entry functions share: the PCI header of an IDs
// record or of a location, and the branding copy rule of
// GetBrandingStringByIds.
#pragma once

#include "vek_branding.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_pci.h"

// A 256-byte PCI header holding an IDs record's vendor, device, revision and
// subsystem.
inline PCI_DEVICE VekModuleHeaderOfIds(const VEK_DEVICE_IDS& ids) {
    PCI_DEVICE header = {};
    header.Dword[0] = uint32_t(ids.DeviceId) << 16 | ids.VendorId;
    header.Dword[2] = ids.RevisionId;
    header.Dword[11] = uint32_t(ids.SubsystemId) << 16 | ids.SubsystemVendorId;
    return header;
}

// The header of a location: the device record of an extended (virtual-device)
// location, else the first 16 configuration dwords. False when those cannot
// be read.
inline bool VekModuleHeaderOfLocation(const VEK_DEVICE_LOCATION* location, PCI_DEVICE* header) {
    if (VekIsExtendedDeviceLocation(location)) {
        VEK_DEVICE device = {};
        VekGetDeviceInformation(*location, &device);
        VekGetPciDeviceFromDeviceInfo(&device, header);
        return true;
    }
    return VekReadPciConfigSpace(*location, header, 16) == VEK_SUCCESS;
}

// The branding text of an IDs record, cut to the buffer and always
// terminated; the length is set to the text's, and a short buffer answers
// "Not enough space".
inline VEK_STATUS VekModuleBrandingByIds(const VEK_DEVICE_IDS* ids, char* buffer, uint32_t* length,
                                         const VEK_ADAPTER_LOOKUP_ENTRY* table, uint32_t rows) {
    if (ids == nullptr || buffer == nullptr || length == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t needed = 0;
    const char* text = VekLookupBrandingString(ids, &needed, table, rows);
    if (text == nullptr) text = "";
    const uint32_t size = *length;
    if (size != 0) {
        buffer[0] = '\0';
        VekStringCopySafe(buffer, size, text, needed);
        buffer[size - 1] = '\0';
    }
    *length = needed;
    return size < needed ? VEK_NOT_ENOUGH_SPACE : VEK_SUCCESS;
}
