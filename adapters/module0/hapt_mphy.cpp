// The Q411's on-chip mPHY: its registers through the shared code's address
// and data pair, and its three modes: SAPIS, loopback in SAPIS mode, and
// gigabit Ethernet from the table the NVM holds.
#include <initializer_list>

#include "hapt_i.h"
#include "hapt_link.h"
#include "shared/pelk_common.h"
#include "shared/pelk_osdep.h"
#include "shared/pelk_phy.h"
#include "shared/pelk_type.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kReadErrorTrace = 0xC0;
constexpr VEK_DEBUG_PRINT_MASK kWriteErrorTrace = 0x140;
constexpr VEK_STATUS kMphyReadFailed = 0xC86A203Cu;
constexpr VEK_STATUS kMphyWriteFailed = 0xC86A203Du;

constexpr uint32_t kMphyControl = 0x0024;
constexpr uint32_t kSapisControlValue = 0x50000000u;

constexpr uint32_t kGbeTablePointerWord = 0x27;
constexpr uint16_t kAddressRecord = 9;
constexpr uint16_t kDataRecord = 0x384;
constexpr uint32_t kRecordWords = 3;
constexpr uint32_t kNoOverrideBits = 0xC000;

struct MphyWrite {
    uint32_t address;
    uint32_t data;
};

VEK_STATUS WriteAll(VEK_ADAPTER_HANDLE handle, std::initializer_list<MphyWrite> writes) {
    for (const MphyWrite& write : writes) {
        const VEK_STATUS status = VekWriteMphyRegister32(handle, write.address, write.data, 0);
        if (status != VEK_SUCCESS) return status;
    }
    VekHaptWriteRegister(handle, kMphyControl, kSapisControlValue);
    return VEK_SUCCESS;
}

}  // namespace

extern "C" {

VEK_STATUS _VekHaptReadMphyRegister32(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t* data) {
    pelk_hw* hw = VEK_HANDLE_VALID(handle) ? VekHaptHw(handle) : nullptr;
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (data == nullptr) return VEK_INVALID_PARAMETER;
    if (pelk_read_phy_reg_mphy(hw, address, data) == PELK_SUCCESS) return VEK_SUCCESS;
    VekMaskedDebugPrint(kReadErrorTrace, "Could not read mPHY data\n");
    return kMphyReadFailed;
}

VEK_STATUS _VekHaptWriteMphyRegister32(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t data,
                                       uint8_t line_override) {
    pelk_hw* hw = VEK_HANDLE_VALID(handle) ? VekHaptHw(handle) : nullptr;
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (pelk_write_phy_reg_mphy(hw, address, data, line_override != 0) == PELK_SUCCESS) return VEK_SUCCESS;
    VekMaskedDebugPrint(kWriteErrorTrace, "Could not write mPHY data\n");
    return kMphyWriteFailed;
}

VEK_STATUS _VekHaptSetMphySapisMode(VEK_ADAPTER_HANDLE handle) {
    return WriteAll(handle, {{0x40000015, 0x13061A20}, {0x40000024, 0x1E00001C}});
}

VEK_STATUS _VekHaptSetMphyLoopbackInSapisMode(VEK_ADAPTER_HANDLE handle) {
    const VEK_STATUS status = VekSetMphySapisMode(handle);
    if (status != VEK_SUCCESS) return status;
    return WriteAll(handle, {{0x40000004, 0x00600770}});
}

// The table is a run of three-word records after its length word: an
// address record (9, address low, address high) followed by a data record
// (0x384, data low, data high). An address with bits 14-15 both set is
// written without the line override. A word that cannot be read ends the
// replay with its status, so that nothing unread reaches the mPHY.
VEK_STATUS _VekHaptSetMphyGbeMode(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    uint16_t pointer = 0;
    VEK_STATUS status = VekReadEeprom16(handle, kGbeTablePointerWord, &pointer);
    if (status != VEK_SUCCESS) return status;
    if (pointer == 0 || pointer == 0xFFFF) return VEK_SUCCESS;
    uint16_t length = 0;
    status = VekReadEeprom16(handle, pointer, &length);
    if (status != VEK_SUCCESS) return status;
    bool expecting_address = true;
    uint32_t address = 0;
    uint8_t line_override = 1;
    const uint32_t end = static_cast<uint32_t>(pointer) + length + 2;
    for (uint32_t offset = static_cast<uint32_t>(pointer) + 2; offset < end; offset += kRecordWords) {
        uint16_t record[kRecordWords] = {};
        for (uint32_t i = 0; i < kRecordWords; ++i) {
            status = VekReadEeprom16(handle, offset + i, &record[i]);
            if (status != VEK_SUCCESS) return status;
        }
        const uint32_t value = static_cast<uint32_t>(record[2]) << 16 | record[1];
        if (expecting_address) {
            if (record[0] != kAddressRecord) continue;
            address = value;
            line_override = 1;
            if ((address & kNoOverrideBits) == kNoOverrideBits) {
                address &= ~kNoOverrideBits;
                line_override = 0;
            }
            if (address == kSapisControlValue) VekHaptWriteRegister(handle, kMphyControl, kSapisControlValue);
            expecting_address = false;
            continue;
        }
        if (record[0] == kDataRecord) {
            status = VekWriteMphyRegister32(handle, address, value, line_override);
            if (status != VEK_SUCCESS) return status;
        }
        expecting_address = true;
    }
    return VEK_SUCCESS;
}

}  // extern "C"
