// The PHY and MAC registers of a node as the cable tests reach them: only
// through the adapter-access operations, a failed read leaving 0.
#pragma once

#include "dakt.h"
#include "vek_device.h"

namespace dakt_cable {

// Wraps one adapter handle in accessors for 16-bit PHY registers, plain or paged, and 32-bit MAC
// registers. Bit changes are a read followed by a separate write, with no lock taken here. Reads
// return the value rather than a status, so 0 may also mean a failed read.
class CablePhy {
public:
    // The node must not be null; its handle is copied once, so a later change to the node's handle
    // is not seen here.
    explicit CablePhy(DAKT_ADAPTER_NODE* node) : handle_(node->AdapterHandle) {}
    uint16_t Read(uint32_t reg) const {
        uint16_t value = 0;
        VekReadPhyRegister16(handle_, reg, &value);
        return value;
    }
    void Write(uint32_t reg, uint16_t value) const { VekWritePhyRegister16(handle_, reg, value); }
    void Or(uint32_t reg, uint16_t bits) const { Write(reg, static_cast<uint16_t>(Read(reg) | bits)); }
    // The argument is the mask of bits to keep: 0x7FFF clears bit 15 and leaves the rest.
    void And(uint32_t reg, uint16_t bits) const { Write(reg, static_cast<uint16_t>(Read(reg) & bits)); }
    uint16_t ReadPaged(uint32_t page, uint32_t reg) const {
        uint16_t value = 0;
        VekReadPhyRegister16Ex(handle_, page, reg, &value);
        return value;
    }
    void WritePaged(uint32_t page, uint32_t reg, uint16_t value) const {
        VekWritePhyRegister16Ex(handle_, page, reg, value);
    }
    void OrPaged(uint32_t page, uint32_t reg, uint16_t bits) const {
        WritePaged(page, reg, static_cast<uint16_t>(ReadPaged(page, reg) | bits));
    }
    uint32_t ReadMac(uint32_t offset) const {
        uint32_t value = 0;
        VekReadMacRegister32(handle_, offset, &value);
        return value;
    }
    void WriteMac(uint32_t offset, uint32_t value) const { VekWriteMacRegister32(handle_, offset, value); }
    void ResetAdapter() const { VekResetAdapter(handle_); }
    // PHY 0 bit 15: the PHY resets itself.
    void ResetPhy() const { Or(0, 0x8000); }
    uint32_t MacType() const { return VekGetMacType(handle_); }
    VEK_ADAPTER_HANDLE handle() const { return handle_; }

private:
    // Borrowed: no destructor here closes it.
    VEK_ADAPTER_HANDLE handle_;
};

}  // namespace dakt_cable
