// What the 40-gigabit self-tests of the diagnostics reach of an open
// module-5 adapter (vek_tosk_dakt.h): the shared code's register and NVM
// self-tests, the firmware's debug register commands, the Tools queue, the
// Qsm PHY's temperature and plain admin commands and events.
#include <cstring>

#include "shared/tosk_adminq.h"
#include "shared/tosk_diag.h"
#include "shared/tosk_prototype.h"
#include "shared/tosk_type.h"
#include "tosk_aq.h"
#include "tosk_i.h"
#include "tosk_nvm_contents.h"
#include "tosk_osdep.h"
#include "tosk_packets.h"
#include "tosk_private.h"
#include "tosk_qsm.h"
#include "vek_tosk_dakt.h"

extern "C" {

// Runs the shared code's register test and passes its status through unchanged. Without an open
// adapter it returns TOSK_ERR_PARAM and touches no hardware. The int32_t functions here return
// TOSK_ codes and the VEK_STATUS ones VEK_ codes, so a caller must not mix the two.
int32_t _VekToskDaktTestMappedRegisters(VEK_ADAPTER_HANDLE handle) {
    tosk_hw* hw = ToskHw(handle);
    return hw != nullptr ? tosk_diag_test_registers(hw) : TOSK_ERR_PARAM;
}

int32_t _VekToskDaktTestEeprom(VEK_ADAPTER_HANDLE handle) {
    tosk_hw* hw = ToskHw(handle);
    return hw != nullptr ? tosk_diag_test_eeprom(hw) : TOSK_ERR_PARAM;
}

// Reads a flag of the private block and sends nothing to the firmware; a handle without a private
// block counts as not ready.
BOOLEAN _VekToskDaktAdminQueueReady(VEK_ADAPTER_HANDLE handle) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    return block != nullptr && block->aq_initialized != 0 ? TRUE : FALSE;
}

// Returns 0 both for function 0 and for a handle without an adapter, so the result alone can't
// tell the two apart.
uint8_t _VekToskDaktPfNumber(VEK_ADAPTER_HANDLE handle) {
    tosk_hw* hw = ToskHw(handle);
    return hw != nullptr ? hw->pf_id : 0;
}

int32_t _VekToskDaktDebugWriteRegister(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint32_t value) {
    tosk_hw* hw = ToskHw(handle);
    return hw != nullptr ? tosk_aq_debug_write_register(hw, reg, value, nullptr) : TOSK_ERR_PARAM;
}

// Reads through the firmware's 64-bit debug command and keeps the low 32 bits. Once the pointers
// pass the check, *value is written even when the command fails, so the status has to be looked at
// first.
int32_t _VekToskDaktDebugReadRegister(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint32_t* value) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr || value == nullptr) return TOSK_ERR_PARAM;
    // Starts at 0 so that a command that stores nothing yields 0 rather than stack contents.
    uint64_t read = 0;
    const int32_t status = tosk_aq_debug_read_register(hw, reg, &read, nullptr);
    *value = static_cast<uint32_t>(read);
    return status;
}

VEK_STATUS _VekToskDaktAcquireToolsAq(VEK_ADAPTER_HANDLE handle, BOOLEAN set_pf_context) {
    return _VekToskAcquireToolsAq(handle, set_pf_context);
}

VEK_STATUS _VekToskDaktReleaseToolsAq(VEK_ADAPTER_HANDLE handle) { return _VekToskReleaseToolsAq(handle); }

// Supplies the adapter's own function number, so a caller can only ask for the port of the
// function it opened.
VEK_STATUS _VekToskDaktReadPfPortNumber(VEK_ADAPTER_HANDLE handle, uint32_t* port) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr || port == nullptr) return VEK_INVALID_PARAMETER;
    return _VekToskReadPfPortNumber(handle, hw->pf_id, port, nullptr, 0);
}

VEK_STATUS _VekToskDaktTransmitPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t total,
                                       uint32_t packet_size, uint32_t* count) {
    return _VekToskTransmitPackets(handle, queue, data, total, packet_size, count);
}

VEK_STATUS _VekToskDaktGetPhyTemperature(VEK_ADAPTER_HANDLE handle, int8_t* temperature) {
    return _VekToskQsmGetPhyTemperature(handle, temperature);
}

VEK_STATUS _VekToskDaktGetPhyTemperatureThreshold(VEK_ADAPTER_HANDLE handle, int8_t* threshold) {
    return _VekToskQsmGetPhyTemperatureThreshold(handle, threshold);
}

VEK_STATUS _VekToskDaktSetPhyTemperatureThreshold(VEK_ADAPTER_HANDLE handle, int8_t threshold) {
    return _VekToskQsmSetPhyTemperatureThreshold(handle, threshold);
}

// Asks for the version only to see whether the command succeeds: the five version values land in
// locals and are dropped, and the status is the whole result.
int32_t _VekToskDaktReadFirmwareVersion(VEK_ADAPTER_HANDLE handle) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return TOSK_ERR_PARAM;
    uint16_t fw_major = 0, fw_minor = 0, api_major = 0, api_minor = 0;
    uint32_t fw_build = 0;
    return tosk_aq_get_firmware_version(hw, &fw_major, &fw_minor, &fw_build, &api_major, &api_minor, nullptr);
}

// Sends a command without a data buffer. The caller picks the opcode and both cookies;
// _VekToskDaktReceiveEvent hands out the same descriptor fields, so the two sides can be compared.
int32_t _VekToskDaktSendDirectCommand(VEK_ADAPTER_HANDLE handle, uint16_t opcode, uint32_t cookie_high,
                                      uint32_t cookie_low) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return TOSK_ERR_PARAM;
    tosk_aq_desc desc;
    // Has to come before the next line, because desc is uninitialized and the OR reads its flags.
    tosk_aq_fill_direct_desc(&desc, opcode);
    desc.flags |= 0x2000;
    desc.cookie_high = cookie_high;
    desc.cookie_low = cookie_low;
    return tosk_osdep_asq_send_command(hw, &desc, nullptr, 0, nullptr);
}

// Takes one event per call. The pending count is not passed on, and the four outputs are written
// whatever the status, so they mean something only after the status is checked.
int32_t _VekToskDaktReceiveEvent(VEK_ADAPTER_HANDLE handle, uint16_t* opcode, uint16_t* retval,
                                 uint32_t* cookie_high, uint32_t* cookie_low) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr || opcode == nullptr || retval == nullptr || cookie_high == nullptr || cookie_low == nullptr) {
        return TOSK_ERR_PARAM;
    }
    // The events this reads carry no data worth keeping; a buffer takes
    // whatever one brings.
    uint8_t message[512];
    tosk_arq_event_info event;
    // Zeroing first makes the outputs 0 when the receive call leaves the descriptor alone. The
    // buffer and its length must be set after this, or they would be wiped.
    std::memset(&event, 0, sizeof(event));
    event.buf_len = sizeof(message);
    event.msg_buf = message;
    uint16_t pending = 0;
    const int32_t status = tosk_aq_receive_event(hw, &event, &pending);
    *opcode = event.desc.opcode;
    *retval = event.desc.retval;
    *cookie_high = event.desc.cookie_high;
    *cookie_low = event.desc.cookie_low;
    // An event the firmware flagged as an error still arrived: its return
    // value says what went wrong.
    return status == TOSK_ERR_ADMIN_QUEUE_ERROR ? TOSK_SUCCESS : status;
}

}  // extern "C"
