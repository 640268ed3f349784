// Physical memory through the memory device: whether the kernel module's own
// device can serve as it.
#include <sys/mman.h>

#include <cstdio>
#include <cstring>

#include "vek_os.h"
#include "vek_oscalls.h"

namespace {

bool ContainsXen(const char* release) {
    return std::strstr(release, "xen") != nullptr || std::strstr(release, "Xen") != nullptr ||
           std::strstr(release, "XEN") != nullptr;
}

}  // namespace

extern "C" {

BOOLEAN _VekOsSpecIsMappingByKwDriverPossible() {
    if (!VekIsKwDriverConnected()) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                            "_VekOsSpecIsMappingByKwDriverPossible: Kw driver not connected - mapping with /dev/vek "
                            "is not possible!\n");
        return FALSE;
    }
    struct utsname name = {};
    if (VEK_OS.Uname(&name) == 0 && ContainsXen(name.release)) {
        int major = 0, minor = 0, patch = 0, build = 0;
        std::sscanf(name.release, "%d.%d.%d.%d", &major, &minor, &patch, &build);
        if (major < 3 || (major == 3 && minor <= 15)) {
            Global_OsVariables.MappingToUserSpaceDisabled = TRUE;
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                                "_VekOsSpecIsMappingByKwDriverPossible: Memory mapping not supported - Xen with KW "
                                "driver\n");
            return FALSE;
        }
    }
    if (_VekOsIsIommuEnabled()) {
        Global_OsVariables.MappingToUserSpaceDisabled = TRUE;
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                            "_VekOsSpecIsMappingByKwDriverPossible: Memory mapping not supported - IOMMU with KW "
                            "driver\n");
        return FALSE;
    }
    void* mapping = VEK_OS.Mmap(nullptr, 1, PROT_READ | PROT_WRITE, MAP_SHARED, Global_OsVariables.KwDriverDescriptor, 0);
    if (mapping == MAP_FAILED) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                            "_VekOsSpecIsMappingByKwDriverPossible: Map memory failure - (old KW driver version?)\n");
        return FALSE;
    }
    VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                        "_VekOsSpecIsMappingByKwDriverPossible: Memory mapping supported - /dev/vek\n");
    VEK_OS.Munmap(mapping, 1);
    return TRUE;
}

}  // extern "C"
