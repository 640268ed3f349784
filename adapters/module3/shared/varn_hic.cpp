// Services beside the MAC: the firmware host interface (a shared-memory
// command block and its control register), the Q352's external thermal
// sensors on the I2C bus as the NVM describes them, and the bypass
// controller bit-banged on the extended software-definable pins.
#include <algorithm>
#include <cstring>

#include "varn_mac.h"
#include "varn_manage.h"
#include "varn_osdep.h"
#include "varn_status.h"
#include "varn_type.h"

namespace {

// Passes requests to three outside agents and brings back their replies. A host command is copied
// into shared memory, marked pending and polled; varn_host_interface_command adds the semaphore
// and can copy the reply over the request, which is how the driver version is reported. The
// thermal init routine follows an NVM pointer to fill the records and program the limits, and the
// data routine later refreshes the temperatures through the same pointer. The bypass helpers build
// reads, writes and read-back checks from one 32-bit two-way exchange, reached through the MAC
// operations table.
constexpr uint32_t kHostMemory = 0x15800;
constexpr uint32_t kHostControl = 0x15F00;
constexpr uint32_t kFirmwareStatus = 0x15F0C;
constexpr uint32_t kHostEnabled = 1u << 0;
constexpr uint32_t kHostPending = 1u << 1;
constexpr uint32_t kHostStatusValid = 1u << 2;
constexpr uint32_t kFirmwareStatusHostBit = 1u << 9;
constexpr uint32_t kHostMaxLength = 1792;
constexpr uint8_t kFlashReadReply = 0x30;
constexpr uint8_t kFlashReadReplyAlt = 0x31;
constexpr uint8_t kCommandNoWait = 0x38;  // the firmware restarts on it
constexpr uint8_t kDriverVersionCommand = 0xDD;
// Payload bytes after the 4-byte header: function number, sub, build, minor and major. The padding
// is not counted, so the checksum covers 9 of the 12 bytes sent.
constexpr uint8_t kDriverVersionLength = 5;
constexpr uint8_t kHostStatusOk = 1;
constexpr uint32_t kDriverVersionTimeoutMs = 500;

constexpr uint16_t kThermalPointer = 0x26;
constexpr uint8_t kThermalSensorAddress = 0xF8;
constexpr uint32_t kMaxSensors = 3;
// Indexed by bits 9:8 of a sensor's NVM word, as is kSensorLimit, so both tables must keep the
// same order: index 1 reads at 0x01 and sets its limit at 0x19.
constexpr uint8_t kSensorRead[4] = {0x00, 0x01, 0x23, 0x2A};
constexpr uint8_t kSensorLimit[4] = {0x20, 0x19, 0x1A, 0x30};

// The bypass pins of the two layouts.
struct BypassPins {
    uint32_t oe_set;
    uint32_t oe_clear;
    // The clock and to_controller bits together, the idle level before a frame: 0x80 | 0x01 = 0x81
    // on the Q352.
    uint32_t data_set;
    uint32_t clock;
    uint32_t to_controller;
    uint32_t from_controller;
};
constexpr BypassPins kBypassQ352 = {0x8000 | 0x100, 0x4000, 0x81, 0x80, 0x01, 0x40};
constexpr BypassPins kBypassQ502 = {0x400 | 0x100, 0x200, 0x05, 0x04, 0x01, 0x02};
constexpr uint32_t kBypassTypeMask = 0xC0000000u;
constexpr uint32_t kBypassWriteEnable = 0x20000000u;
constexpr uint32_t kBypassEepromRead = 0xA0000000u;
constexpr uint32_t kBypassReadBackTries = 6;

bool HicValidPointer(uint16_t pointer) { return pointer != 0 && pointer != 0xFFFF; }

bool LengthValid(uint32_t length, const char* operation) {
    if (length != 0 && length <= kHostMaxLength) return true;
    varn_hw_dbg("%s: Buffer length failure buffersize=%d.\n", operation, length);
    return false;
}

// Thermal operations are for the Q352's first port only.
bool HasThermalSensors(varn_hw* hw) {
    return hw->mac.type == varn_mac_q352 && (varn_read_reg(hw, VARN_STATUS) & VARN_STATUS_LAN_ID_1) == 0;
}

// The flush pushes the posted write out to the device, so the delays that follow are measured from
// the pin change.
void PinWrite(varn_hw* hw, uint32_t value) {
    varn_write_reg(hw, VARN_ESDP, value);
    varn_write_flush(hw);
}

}  // namespace

extern "C" {

// Returns the byte that brings the sum to zero modulo 256: bytes 1, 2 and 3 sum to 6 and give 250.
// If the range includes the checksum's own byte, that byte must be zero during the call. A null
// buffer gives 0.
uint8_t varn_calculate_checksum(const uint8_t* buffer, uint32_t length) {
    VARN_DEBUG_FUNC();
    if (buffer == nullptr) return 0;
    uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + buffer[i]);
    return static_cast<uint8_t>(0 - sum);
}

// Runs one exchange without taking the semaphore, so the caller must hold it, or two requests
// could overwrite each other in shared memory. timeout counts polls 1 ms apart. The reply is left
// in shared memory for the caller to fetch.
int32_t varn_hic_unlocked(varn_hw* hw, uint32_t* buffer, uint32_t length, uint32_t timeout) {
    VARN_DEBUG_FUNC();
    if (!LengthValid(length, __func__)) return VARN_ERR_HOST_INTERFACE_COMMAND;
    varn_write_reg(hw, kFirmwareStatus, varn_read_reg(hw, kFirmwareStatus) | kFirmwareStatusHostBit);
    const uint32_t control = varn_read_reg(hw, kHostControl);
    if ((control & kHostEnabled) == 0) {
        varn_hw_dbg("%s: VARN_HOST_EN bit disabled.\n", __func__);
        return VARN_ERR_HOST_INTERFACE_COMMAND;
    }
    if (length % 4 != 0) {
        varn_hw_dbg("%s: Buffer length failure, not aligned to dword", __func__);
        return VARN_ERR_INVALID_ARGUMENT;
    }
    // The whole block must be in place before the pending bit is set, because that bit hands it to
    // the firmware.
    for (uint32_t i = 0; i < length / 4; ++i) varn_write_reg(hw, kHostMemory + 4 * i, buffer[i]);
    varn_write_reg(hw, kHostControl, control | kHostPending);
    bool timed_out = false;
    // With a timeout of 0 nothing is polled and timed_out stays false, so the result rests on one
    // immediate look at the status-valid bit.
    if (timeout != 0) {
        timed_out = true;
        for (uint32_t i = 0; i < timeout; ++i) {
            if ((varn_read_reg(hw, kHostControl) & kHostPending) == 0) {
                timed_out = false;
                break;
            }
            varn_msec_delay(1);
        }
    }
    // This command restarts the firmware: nothing will answer it.
    if ((buffer[0] & 0xFF) == kCommandNoWait) return VARN_SUCCESS;
    if (timed_out || (varn_read_reg(hw, kHostControl) & kHostStatusValid) == 0) {
        varn_hw_dbg("%s: Command has failed with no status valid.\n\n", __func__);
        return VARN_ERR_HOST_INTERFACE_COMMAND;
    }
    return VARN_SUCCESS;
}

// Holds the semaphore across the command and the reply read, so that no other holder can replace
// the reply in between. With return_data the reply overwrites the request, and length must cover
// whichever of the two is longer.
int32_t varn_host_interface_command(varn_hw* hw, uint32_t* buffer, uint32_t length, uint32_t timeout,
                                    bool return_data) {
    VARN_DEBUG_FUNC();
    if (!LengthValid(length, __func__)) return VARN_ERR_HOST_INTERFACE_COMMAND;
    int32_t status = hw->mac.ops.acquire_swfw_sync(hw, VARN_GSSR_SW_MNG_SM);
    if (status != VARN_SUCCESS) return status;
    status = varn_hic_unlocked(hw, buffer, length, timeout);
    if (status == VARN_SUCCESS && return_data) {
        buffer[0] = varn_read_reg(hw, kHostMemory);
        const uint8_t code = static_cast<uint8_t>(buffer[0]);
        uint32_t reply_length = (buffer[0] >> 8) & 0xFF;
        uint32_t header_words = 1;
        // Flash-read replies have a 12-byte header and a wider length: bits 7:5 of byte 2 become
        // length bits 10:8. Byte 2 = 0x80 with byte 1 = 0 gives 0x80 << 3 = 0x400, or 1024 bytes.
        if (code == kFlashReadReply || code == kFlashReadReplyAlt) {
            buffer[1] = varn_read_reg(hw, kHostMemory + 4);
            buffer[2] = varn_read_reg(hw, kHostMemory + 8);
            reply_length |= (((buffer[0] >> 16) & 0xFF) << 3) & 0xF00;
            header_words = 3;
        }
        if (reply_length != 0) {
            // length is a multiple of 4 here, as varn_hic_unlocked has checked, so a reply that
            // fits still fits when rounded up to whole words: 5 reply bytes after a 4-byte header
            // need 9 of 12 bytes and fill words 1 and 2.
            if (header_words * 4 + reply_length > length) {
                varn_hw_dbg("%s: Buffer not large enough for reply message.\n", __func__);
                status = VARN_ERR_HOST_INTERFACE_COMMAND;
            } else {
                // Through the last word that holds reply data: every byte of a
                // full flash-read chunk arrives.
                const uint32_t last = header_words - 1 + (reply_length + 3) / 4;
                for (uint32_t i = header_words; i <= last; ++i) buffer[i] = varn_read_reg(hw, kHostMemory + 4 * i);
            }
        }
    }
    hw->mac.ops.release_swfw_sync(hw, VARN_GSSR_SW_MNG_SM);
    return status;
}

// Looks at byte 2 of the reply now in shared memory, without a lock or a new command, so it has
// meaning only between a command and the next one. status may be null; otherwise it gets the raw
// byte even on an error.
int32_t varn_get_hi_status(varn_hw* hw, uint8_t* status) {
    VARN_DEBUG_FUNC();
    const uint8_t reply_status = static_cast<uint8_t>(varn_read_reg(hw, kHostMemory) >> 16);
    if (status != nullptr) *status = reply_status;
    if (reply_status == kHostStatusOk) return VARN_SUCCESS;
    varn_hw_dbg("%s: Host interface error=%x.\n", __func__, reply_status);
    return VARN_ERR_HOST_INTERFACE_COMMAND;
}

int32_t varn_set_fw_drv_ver_generic(varn_hw* hw, uint8_t maj, uint8_t min, uint8_t build, uint8_t sub,
                                    uint16_t len, const char* driver_ver) {
    VARN_DEBUG_FUNC();
    (void)len;
    (void)driver_ver;  // the firmware takes the numbers only
    uint8_t bytes[12] = {kDriverVersionCommand, kDriverVersionLength, 0, 0, static_cast<uint8_t>(hw->bus.func),
                         sub, build, min, maj, 0, 0, 0};
    // Byte 3 is still zero at this point, as the sum requires.
    bytes[3] = varn_calculate_checksum(bytes, 4 + kDriverVersionLength);
    uint32_t block[3];
    int32_t status = VARN_ERR_HOST_INTERFACE_COMMAND;
    for (uint32_t attempt = 0; attempt < VARN_DRIVER_VERSION_ATTEMPTS; ++attempt) {
        // Copied afresh for each attempt, since the exchange may have written a reply over the
        // block.
        std::memcpy(block, bytes, sizeof(block));
        status = varn_host_interface_command(hw, block, sizeof(block), kDriverVersionTimeoutMs, true);
        if (status != VARN_SUCCESS) continue;
        return ((block[0] >> 16) & 0xFF) == kHostStatusOk ? VARN_SUCCESS : VARN_ERR_HOST_INTERFACE_COMMAND;
    }
    return status;
}

int32_t varn_get_thermal_sensor_data_generic(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    if (!HasThermalSensors(hw)) return VARN_NOT_IMPLEMENTED;
    uint16_t pointer = 0;
    int32_t status = hw->eeprom.ops.read(hw, kThermalPointer, &pointer);
    if (status != VARN_SUCCESS) return status;
    if (!HicValidPointer(pointer)) return VARN_NOT_IMPLEMENTED;
    uint16_t config = 0;
    status = hw->eeprom.ops.read(hw, pointer, &config);
    if (status != VARN_SUCCESS) return status;
    if (((config >> 3) & 0x7) != 0) return VARN_NOT_IMPLEMENTED;
    // The count field can reach 7, but i also indexes the records, so larger counts are cut to 3.
    const uint32_t count = std::min<uint32_t>(config & 0x7, kMaxSensors);
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t sensor = 0;
        status = hw->eeprom.ops.read(hw, static_cast<uint16_t>(pointer + 1 + i), &sensor);
        if (status != VARN_SUCCESS) return status;
        if (((sensor >> 10) & 0xF) == 0) continue;
        uint8_t temperature = 0;
        status = hw->phy.ops.read_i2c_byte(hw, kSensorRead[(sensor >> 8) & 0x3], kThermalSensorAddress, &temperature);
        if (status != VARN_SUCCESS) return status;
        hw->mac.thermal_sensor_data[i].temp = temperature;
    }
    return VARN_SUCCESS;
}

// Must run before varn_get_thermal_sensor_data_generic, because it clears the records,
// temperatures included. A sensor word that cannot be read is skipped and the remaining sensors
// are still set up, whereas the data routine stops at its first error.
int32_t varn_init_thermal_sensor_thresh_generic(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    std::memset(hw->mac.thermal_sensor_data, 0, sizeof(hw->mac.thermal_sensor_data));
    if (!HasThermalSensors(hw)) return VARN_NOT_IMPLEMENTED;
    uint16_t pointer = 0;
    if (hw->eeprom.ops.read(hw, kThermalPointer, &pointer) != VARN_SUCCESS) {
        varn_hw_dbg("%s: eeprom read at offset %d failed\n", __func__, kThermalPointer);
        return VARN_NOT_IMPLEMENTED;
    }
    if (!HicValidPointer(pointer)) return VARN_NOT_IMPLEMENTED;
    uint16_t config = 0;
    if (hw->eeprom.ops.read(hw, pointer, &config) != VARN_SUCCESS) {
        varn_hw_dbg("%s: eeprom read at offset %d failed\n", __func__, pointer);
        return VARN_NOT_IMPLEMENTED;
    }
    if (((config >> 3) & 0x7) != 0) return VARN_NOT_IMPLEMENTED;
    const uint32_t count = config & 0x7;
    // With config 0x0143 the count is 3 and the delta 5. A sensor word of 0x0564 then means
    // location 1, index 1 and threshold 100: limit register 0x19 gets 100 and max_op_thresh
    // becomes 95.
    const uint8_t low_delta = static_cast<uint8_t>((config >> 6) & 0x1F);
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t offset = static_cast<uint16_t>(pointer + 1 + i);
        uint16_t sensor = 0;
        if (hw->eeprom.ops.read(hw, offset, &sensor) != VARN_SUCCESS) {
            varn_hw_dbg("%s: eeprom read at offset %d failed\n", __func__, offset);
            continue;
        }
        const uint8_t location = static_cast<uint8_t>((sensor >> 10) & 0xF);
        const uint8_t threshold = static_cast<uint8_t>(sensor);
        (void)hw->phy.ops.write_i2c_byte(hw, kSensorLimit[(sensor >> 8) & 0x3], kThermalSensorAddress, threshold);
        if (i < kMaxSensors && location != 0) {
            varn_thermal_diode_data& record = hw->mac.thermal_sensor_data[i];
            record.location = location;
            record.caution_thresh = threshold;
            record.max_op_thresh = static_cast<uint8_t>(threshold - low_delta);
        }
    }
    return VARN_SUCCESS;
}

// Shifts cmd out and the reply in at the same time, most significant bit first. Data falling while
// the clock is high opens the frame and data rising while it is high closes it. The 1 ms steps add
// up to 3 + 32 * 4 + 1 = 132 ms a call.
int32_t varn_bypass_rw_generic(varn_hw* hw, uint32_t cmd, uint32_t* status) {
    VARN_DEBUG_FUNC();
    if (status == nullptr) return VARN_ERR_PARAM;
    *status = 0;
    const BypassPins* pins = nullptr;
    if (hw->mac.type == varn_mac_q352) pins = &kBypassQ352;
    if (hw->mac.type == varn_mac_q502) pins = &kBypassQ502;
    if (pins == nullptr) return VARN_ERR_DEVICE_NOT_SUPPORTED;
    uint32_t value = ((varn_read_reg(hw, VARN_ESDP) | pins->oe_set) & ~pins->oe_clear) | pins->data_set;
    PinWrite(hw, value);
    varn_msec_delay(1);
    // Bit 0 is to_controller in both layouts, so this drops the data line while the clock is still
    // high, which marks the start.
    value &= ~1u;
    PinWrite(hw, value);
    varn_msec_delay(1);
    value &= ~pins->clock;
    PinWrite(hw, value);
    varn_msec_delay(1);
    for (int bit = 31; bit >= 0; --bit) {
        value = ((cmd >> bit) & 1) != 0 ? value | pins->to_controller : value & ~pins->to_controller;
        PinWrite(hw, value);
        varn_msec_delay(1);
        PinWrite(hw, value | pins->clock);
        varn_msec_delay(1);
        PinWrite(hw, value & ~pins->clock);
        varn_msec_delay(1);
        // The reply bit is sampled after the clock has fallen. Reloading value also carries the
        // present pin levels into the next round.
        value = varn_read_reg(hw, VARN_ESDP);
        *status = *status << 1 | ((value & pins->from_controller) != 0 ? 1 : 0);
        varn_msec_delay(1);
    }
    value = (value | pins->clock) & ~1u;
    PinWrite(hw, value);
    varn_msec_delay(1);
    PinWrite(hw, value | 1u);
    *status = (*status & ~kBypassTypeMask) | (cmd & kBypassTypeMask);
    return VARN_SUCCESS;
}

// Tells whether the word read back shows what was written. Type 0 needs bits 18:16 and 13:4 to
// agree and bits 3:2 not to be zero; type 1 needs the low 26 bits to agree; for the other types a
// matching type is enough.
bool varn_bypass_valid_rd_generic(uint32_t in_reg, uint32_t out_reg) {
    if ((in_reg & kBypassTypeMask) != (out_reg & kBypassTypeMask)) return false;
    switch (in_reg >> 30) {
        case 0:
            return ((in_reg ^ out_reg) & 0x73FF0) == 0 && (out_reg & 0xC) != 0;
        case 1:
            return ((in_reg ^ out_reg) & 0x3FFFFFF) == 0;
        default:
            return true;
    }
}

// Replaces one field of a control word: event masks the old bits and action supplies the new ones.
// A control word of 0x30 with event 0x30 and action 0x10 is sent as 0x20000010, write enable
// included.
int32_t varn_bypass_set_generic(varn_hw* hw, uint32_t ctrl, uint32_t event, uint32_t action) {
    VARN_DEBUG_FUNC();
    uint32_t control = 0;
    if (hw->mac.ops.bypass_rw(hw, ctrl, &control) != VARN_SUCCESS) return VARN_ERR_INVALID_ARGUMENT;
    const uint32_t command = (control & ~event) | action | kBypassWriteEnable;
    uint32_t reply = 0;
    if (hw->mac.ops.bypass_rw(hw, command, &reply) != VARN_SUCCESS) return VARN_ERR_INVALID_ARGUMENT;
    if ((command & kBypassTypeMask) != 0) {
        varn_msec_delay(100);
        return VARN_SUCCESS;
    }
    // Sending 0 reads the type 0 word without the write-enable bit. Repeating the read gives the
    // controller time to take the new value before the write is reported as failed.
    for (uint32_t i = 0; i < kBypassReadBackTries; ++i) {
        if (hw->mac.ops.bypass_rw(hw, 0, &reply) != VARN_SUCCESS) return VARN_ERR_INVALID_ARGUMENT;
        if (hw->mac.ops.bypass_valid_rd(command, reply)) return VARN_SUCCESS;
    }
    return VARN_BYPASS_FW_WRITE_FAILURE;
}

// Takes two exchanges: the first sends the address in bits 15:8 with write enable set, the second
// repeats the word without it and finds the data in the low 8 bits. Address 0x12 sends 0xA0001200,
// then 0x80001200. value is written only on success.
int32_t varn_bypass_rd_eep_generic(varn_hw* hw, uint32_t addr, uint8_t* value) {
    VARN_DEBUG_FUNC();
    const uint32_t command = kBypassEepromRead | ((addr << 8) & 0xFFFF);
    uint32_t reply = 0;
    if (hw->mac.ops.bypass_rw(hw, command, &reply) != VARN_SUCCESS) return VARN_ERR_INVALID_ARGUMENT;
    varn_msec_delay(100);
    if (hw->mac.ops.bypass_rw(hw, command & ~kBypassWriteEnable, &reply) != VARN_SUCCESS) {
        return VARN_ERR_INVALID_ARGUMENT;
    }
    *value = static_cast<uint8_t>(reply);
    return VARN_SUCCESS;
}

}  // extern "C"
