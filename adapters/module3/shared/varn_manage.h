// Firmware side of the 10-gigabit shared code: the software semaphore and the
// software/firmware synchronisation, the host interface, thermal sensors and
// bypass control.
#pragma once

#include <cstdint>

#include "varn_type.h"

constexpr uint32_t VARN_GSSR = 0x10160;  // software/firmware synchronisation of the generic code

// Software semaphore (SWSM).
constexpr uint32_t VARN_SWSM_SMBI = 1u << 0;
constexpr uint32_t VARN_SWSM_SWESMBI = 1u << 1;

// Software/firmware synchronisation: the software owners in bits 4:0, the
// same resources held by firmware five bits higher.
constexpr uint32_t VARN_GSSR_EEP_SM = 0x0001;
constexpr uint32_t VARN_GSSR_FW_SHIFT = 5;
constexpr uint32_t VARN_GSSR_PHY0_SM = 0x0002;
constexpr uint32_t VARN_GSSR_PHY1_SM = 0x0004;
constexpr uint32_t VARN_GSSR_SW_MNG_SM = 0x0400;  // the host interface
constexpr uint32_t VARN_MANC = 0x05820;
constexpr uint32_t VARN_MANC_RCV_TCO_EN = 1u << 17;

// Semaphore and software/firmware synchronisation polling.
constexpr uint32_t VARN_SEMAPHORE_POLL_US = 50;
constexpr uint32_t VARN_SWFW_SYNC_POLL_MS = 5;

// Host-interface commands: the checksum byte of a command sent without one,
// the firmware's status of a command carried out, the reply time limit and
// the tries of a driver-version command.
constexpr uint8_t VARN_HI_NO_CHECKSUM = 0xFF;
constexpr uint8_t VARN_COMMAND_STATUS_OK = 1;
constexpr uint32_t VARN_HI_COMMAND_TIMEOUT_MS = 500;
constexpr uint32_t VARN_DRIVER_VERSION_ATTEMPTS = 4;

extern "C" {

// Firmware host interface, thermal sensors and bypass control.
int32_t varn_hic_unlocked(varn_hw* hw, uint32_t* buffer, uint32_t length, uint32_t timeout);
int32_t varn_host_interface_command(varn_hw* hw, uint32_t* buffer, uint32_t length, uint32_t timeout,
                                    bool return_data);
int32_t varn_get_hi_status(varn_hw* hw, uint8_t* status);
uint8_t varn_calculate_checksum(const uint8_t* buffer, uint32_t length);
int32_t varn_set_fw_drv_ver_generic(varn_hw* hw, uint8_t maj, uint8_t min, uint8_t build, uint8_t sub,
                                    uint16_t len, const char* driver_ver);
int32_t varn_get_thermal_sensor_data_generic(varn_hw* hw);
int32_t varn_init_thermal_sensor_thresh_generic(varn_hw* hw);
int32_t varn_bypass_rw_generic(varn_hw* hw, uint32_t cmd, uint32_t* status);
bool varn_bypass_valid_rd_generic(uint32_t in_reg, uint32_t out_reg);
int32_t varn_bypass_set_generic(varn_hw* hw, uint32_t ctrl, uint32_t event, uint32_t action);
int32_t varn_bypass_rd_eep_generic(varn_hw* hw, uint32_t addr, uint8_t* value);

}  // extern "C"
