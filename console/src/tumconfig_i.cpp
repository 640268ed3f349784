// The configuration-space screens: the 256-byte PCI header or the 4 KB PCI
// Express space of any device, shown as 32-bit cells in the buffer screen,
// and after a commit every dword that changed written back, lowest first.
#include <cstring>

#include "tum_internal.h"
#include "vek_branding.h"
#include "vek_pci.h"

namespace {

constexpr uint32_t kHeaderDwords = 64;
constexpr uint32_t kExpressDwords = 1024;
constexpr uint32_t kRowsPerPage = 16;
constexpr uint32_t kHeaderFlags = 0x2408;   // 8-digit byte addresses, 4 columns, centred
constexpr uint32_t kExpressFlags = 0x2484;  // 4-digit byte addresses, a label per column, 4 columns, centred
constexpr VEK_STATUS kNoExpressCapability = 0xC86A4008u;
constexpr VEK_STATUS kNoMemoryMapping = 0xC86A1002u;

const char kNoMappingText[] = "This System does not support OS independent memory mapping for PCI Express";

void Message(const char* text) { TumMessageBox(text, TUM_MB_OK, TUM_MB_NORMAL); }

using WriteDword = VEK_STATUS (*)(VEK_DEVICE_LOCATION location, uint32_t dword, uint32_t value);

// The two buffers of a screen: the one shown and edited, and the contents as read.
struct ConfigBuffers {
    explicit ConfigBuffers(uint32_t dwords)
        : Shown(static_cast<uint32_t*>(VEK_ALLOCATE(dwords * 4))),
          AsRead(static_cast<uint32_t*>(VEK_ALLOCATE(dwords * 4))),
          Dwords(dwords) {}
    ~ConfigBuffers() {
        if (Shown != nullptr) VEK_FREE(Shown);
        if (AsRead != nullptr) VEK_FREE(AsRead);
    }
    ConfigBuffers(const ConfigBuffers&) = delete;
    ConfigBuffers& operator=(const ConfigBuffers&) = delete;
    bool Allocated() const { return Shown != nullptr && AsRead != nullptr; }

    uint32_t* Shown;
    uint32_t* AsRead;
    uint32_t Dwords;
};

// Runs the buffer screen on what was read and writes back what changed.
void ShowAndWriteBack(VEK_DEVICE_LOCATION location, ConfigBuffers& buffers, uint8_t read_only, const char* title,
                      uint32_t flags, const char* failure, WriteDword write) {
    memcpy(buffers.AsRead, buffers.Shown, buffers.Dwords * 4);
    uint8_t committed = 0;
    VEK_STATUS status =
        TumBufferScreen32(buffers.Shown, buffers.Dwords, 0, kRowsPerPage, read_only, title, &flags, &committed);
    if (status != VEK_SUCCESS) {
        Message(failure);
        return;
    }
    if (committed != 1) return;
    for (uint32_t i = 0; i < buffers.Dwords; i++) {
        if (buffers.Shown[i] == buffers.AsRead[i]) continue;
        status = write(location, i, buffers.Shown[i]);
        if (status != VEK_SUCCESS) {
            TumMessageBoxf("Writing configuration dword %u (offset 0x%03X) failed: status 0x%08X", i, i * 4, status);
        }
    }
}

}  // namespace

extern "C" {

VEK_STATUS TumPciConfigScreen(VEK_DEVICE_LOCATION location, uint8_t read_only) {
    ConfigBuffers buffers(kHeaderDwords);
    if (!buffers.Allocated()) {
        Message("Error allocating memory for PCI Device Read");
        return VEK_SUCCESS;
    }
    memset(buffers.Shown, 0, kHeaderDwords * 4);
    VekReadPciConfigSpace(location, buffers.Shown, kHeaderDwords);
    ShowAndWriteBack(location, buffers, read_only, "PCI Raw Register Display", kHeaderFlags,
                     "Error attempting to show the PCI Raw Registers", VekWritePciConfig32);
    return VEK_SUCCESS;
}

VEK_STATUS TumPciExpressConfigScreen(VEK_DEVICE_LOCATION location, uint8_t read_only) {
    VEK_STATUS status = VekCheckPciExpressCapability(&location);
    if (status == kNoExpressCapability) {
        Message("Warning: This Adapter does not contain PCI-Express capability, possibly a PCI adapter");
    } else if (status == kNoMemoryMapping) {
        Message(kNoMappingText);
        return VEK_SUCCESS;
    } else if (status != VEK_SUCCESS) {
        Message("Cannot read PCI Express Config Space");
        return VEK_SUCCESS;
    }
    ConfigBuffers buffers(kExpressDwords);
    if (!buffers.Allocated()) {
        Message("Error allocating memory for PCI Express Device Read");
        return VEK_SUCCESS;
    }
    memset(buffers.Shown, 0, kExpressDwords * 4);
    status = VekReadExtendedPciConfigBlock(location, 0, kExpressDwords * 4, buffers.Shown);
    if (status == kNoMemoryMapping) {
        Message(kNoMappingText);
        return VEK_SUCCESS;
    }
    // A space that could not be read is not shown: its cells would not be what the device holds.
    if (status != VEK_SUCCESS) {
        Message("Cannot read PCI Express Config Space");
        return VEK_SUCCESS;
    }
    ShowAndWriteBack(location, buffers, read_only, "PCI Express Raw Display", kExpressFlags,
                     "Error attempting to show the PCI Express Registers", VekWriteExtendedPciConfig32);
    return VEK_SUCCESS;
}

}  // extern "C"
