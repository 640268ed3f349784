// What the family modules' entry functions share: the PCI header of an IDs
// record. (The header of a location is the core's VekReadClaimHeader, the
// branding copy rule VekCopyBrandingStringByIds.)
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
