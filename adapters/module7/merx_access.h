// Direct device access of a 100-gigabit adapter: the register rule, the
// sideband fabric, module I2C, the firmware's alternate RAM, NVM immediate
// fields and feature configuration, interrupts, the identification LED and
// the filter lists over the switch layer; with the shared code's commands
// behind them.
#pragma once

#include <cstdint>

#include "merx_type.h"
#include "vek_adapter.h"

// Opcodes.
constexpr uint16_t merx_aqc_opc_i2c_read = 0x06E2;
constexpr uint16_t merx_aqc_opc_i2c_write = 0x06E3;
constexpr uint16_t merx_aqc_opc_set_port_led = 0x06E9;
constexpr uint16_t merx_aqc_opc_module_eeprom = 0x06EE;
constexpr uint16_t merx_aqc_opc_write_alt_direct = 0x0900;
constexpr uint16_t merx_aqc_opc_alt_ram_write_done = 0x0904;
constexpr uint16_t merx_aqc_opc_alt_ram_clear_port = 0x0906;
constexpr uint16_t merx_sbq_opc_neighbor_dev_req = 0x0C00;

// Descriptor fields of these commands (byte offsets).
namespace merx_aqc {
namespace i2c {  // read and write
constexpr unsigned kTopology = 16;       // u32: logical port, node part, node type, 0
constexpr unsigned kDeviceAddress = 20;  // u16
constexpr unsigned kMemoryAddress = 22;  // u16
constexpr unsigned kParameters = 24;     // bits 0-3 data length
constexpr unsigned kBusAddress = 26;     // u16: the I2C address shifted right by one
constexpr unsigned kWriteData = 28;      // up to 4 bytes
constexpr unsigned kReadData = 16;       // the read's answer
}  // namespace i2c
namespace port_led {
constexpr unsigned kLogicalPort = 16;  // multi-port devices only
constexpr unsigned kPortValid = 17;
constexpr unsigned kIdentify = 18;  // 1: identification LED on, 0: the LED's default behaviour
}  // namespace port_led
namespace module_eeprom {
constexpr unsigned kLogicalPort = 16;
constexpr unsigned kLogicalPortHigh = 17;  // bit 8 of the logical port
constexpr unsigned kAddress = 18;          // u16: bus address >> 1, page control << 11, 0x8000 write
constexpr unsigned kMemoryAddress = 20;
constexpr unsigned kPage = 23;  // the high byte of bytes 22-23
}  // namespace module_eeprom
namespace alt_ram_write {
constexpr unsigned kAddress0 = 16;
constexpr unsigned kValue0 = 20;
constexpr unsigned kAddress1 = 24;
constexpr unsigned kValue1 = 28;
}  // namespace alt_ram_write
namespace alt_ram_done {
constexpr unsigned kFlags = 16;  // the answer's bit 1: the changes need a reset
}
namespace sideband {
constexpr unsigned kMessageLength = 16;
}
}  // namespace merx_aqc

constexpr uint16_t MERX_MODULE_EEPROM_PAGE_CONTROL_SHIFT = 11;
constexpr uint16_t MERX_MODULE_EEPROM_PAGE_CONTROL_MASK = 0x1800;
constexpr uint16_t MERX_MODULE_EEPROM_WRITE = 0x8000;
constexpr uint8_t MERX_I2C_LENGTH_MASK = 0x0F;
constexpr uint8_t MERX_I2C_MAX_LENGTH = 4;

// A sideband register request.
struct merx_sbq_request {
    uint8_t dest_dev;
    uint8_t opcode;  // 0 read, 1 write
    uint16_t address_low;
    uint32_t address_high;
    uint32_t data;
};
constexpr uint8_t MERX_SBQ_READ = 0;
constexpr uint8_t MERX_SBQ_WRITE = 1;

// One filter of the filter-list operations as the caller describes it.
struct VEK_MERX_FILTER {
    uint32_t Kind;  // 0 MAC, 1 MAC and VLAN, 2 VLAN, 3 ethertype and MAC
    union {
        struct {
            uint8_t Address[6];
        } Mac;
        struct {
            uint8_t Address[6];
            uint16_t Vlan;
        } MacVlan;
        struct {
            uint16_t Vlan;
        } Vlan;
        struct {
            uint16_t EtherType;
            uint8_t Address[6];
        } EtherTypeMac;
    } Match;
    uint16_t Flags;        // not read: the list adds give every filter the transmit direction
    uint32_t Action;       // 0 to 4
    uint32_t VsiHandle;    // 16-bit range
    uint32_t Destination;  // 10 bits for actions 0 and 1, 11 for 2 and 3, none for 4
    uint32_t Status;       // written back
    uint32_t RuleValue;    // the switch rule, exchanged with the switch layer
};

constexpr uint32_t MERX_ALT_RAM_UNITS = 2048;

#define VEK_MERX_ALT_RAM_WRITE_FAILED 0xC86A2041u
#define VEK_MERX_NEXA_ACCESS_FAILED 0xC86A4012u

extern "C" {

// ---- Shared code -----------------------------------------------------------------------
int32_t merx_aq_phy_debug_mode(merx_hw* hw, uint8_t lport, uint8_t mode, uint8_t value, merx_sq_cd* cd);
// The read copies at most `data_size` bytes: a length above it, or above 4,
// is refused before anything is sent.
int32_t merx_aq_i2c_read(merx_hw* hw, uint32_t topology, uint16_t device_address, uint16_t bus_address,
                         uint16_t memory_address, uint8_t parameters, uint8_t* data, uint32_t data_size,
                         merx_sq_cd* cd);
int32_t merx_aq_i2c_write(merx_hw* hw, uint32_t topology, uint16_t device_address, uint16_t bus_address,
                          uint16_t memory_address, uint8_t parameters, const uint8_t* data, merx_sq_cd* cd);
int32_t merx_aq_port_led(merx_port_info* port, bool default_mode, merx_sq_cd* cd);
int32_t merx_aq_module_eeprom(merx_hw* hw, uint16_t lport, uint16_t bus_address, uint16_t memory_address,
                              uint8_t page, uint8_t page_control, uint8_t* data, uint16_t length, bool write,
                              merx_sq_cd* cd);
int32_t merx_aq_alt_ram_write(merx_hw* hw, uint32_t address0, uint32_t value0, uint32_t address1, uint32_t value1);
int32_t merx_aq_alt_ram_write_done(merx_hw* hw, uint8_t flags, bool* reset_needed);
int32_t merx_aq_alt_ram_clear_port(merx_hw* hw);
int32_t merx_sbq_register_access(merx_hw* hw, merx_sbq_request* request);

// ---- Adapter operations ----------------------------------------------------------------
VEK_STATUS _VekMerxReadSBNexaRegister32(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint32_t device_type,
                                        uint32_t* value);
VEK_STATUS _VekMerxWriteSBNexaRegister32(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint32_t device_type,
                                         uint32_t value);
VEK_STATUS _VekMerxReadI2CByte(VEK_ADAPTER_HANDLE handle, uint8_t reg, uint8_t device_address, uint8_t* value);
VEK_STATUS _VekMerxWriteI2CByte(VEK_ADAPTER_HANDLE handle, uint8_t reg, uint8_t device_address, uint8_t value);
VEK_STATUS _VekMerxReadI2CEeprom8(VEK_ADAPTER_HANDLE handle, uint8_t offset, uint8_t* value);
VEK_STATUS _VekMerxWriteI2CEeprom8(VEK_ADAPTER_HANDLE handle, uint8_t offset, uint8_t value);
VEK_STATUS _VekMerxGetAltRamSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);
VEK_STATUS _VekMerxReadAltRam32(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t* value);
VEK_STATUS _VekMerxWriteAltRam32(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t value);
VEK_STATUS _VekMerxReadNvmFields(VEK_ADAPTER_HANDLE handle, uint32_t field_id, uint8_t* buffer, uint16_t buffer_size,
                                 uint16_t* count, bool immediate);
VEK_STATUS _VekMerxWriteNvmFields(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint16_t buffer_size, uint16_t count,
                                  bool immediate);
VEK_STATUS _VekMerxReadNvmImmediateFields(VEK_ADAPTER_HANDLE handle, uint32_t field_id, uint8_t* buffer,
                                          uint16_t buffer_size, uint16_t* count);
VEK_STATUS _VekMerxReadNvmFeatureConfig(VEK_ADAPTER_HANDLE handle, uint32_t field_id, uint8_t* buffer,
                                        uint16_t buffer_size, uint16_t* count);
VEK_STATUS _VekMerxWriteNvmImmediateFields(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint16_t buffer_size,
                                           uint16_t count);
VEK_STATUS _VekMerxWriteNvmFeatureConfig(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint16_t buffer_size,
                                         uint16_t count);
VEK_STATUS _VekMerxSetInterrupts(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekMerxBlinkAdapterLed(VEK_ADAPTER_HANDLE handle, uint32_t seconds, uint32_t period_ms);
VEK_STATUS _VekMerxBuildFilterInfo(const VEK_MERX_FILTER* filter, merx_filter_info* info);
VEK_STATUS _VekMerxUpdateFilterList(VEK_ADAPTER_HANDLE handle, VEK_MERX_FILTER* filters, uint32_t count, bool add);
VEK_STATUS _VekMerxAddFilter(VEK_ADAPTER_HANDLE handle, VEK_MERX_FILTER* filter);
VEK_STATUS _VekMerxRemoveFilter(VEK_ADAPTER_HANDLE handle, VEK_MERX_FILTER* filter);
VEK_STATUS _VekMerxAddFilters(VEK_ADAPTER_HANDLE handle, VEK_MERX_FILTER* filters, uint32_t count);
VEK_STATUS _VekMerxRemoveFilters(VEK_ADAPTER_HANDLE handle, VEK_MERX_FILTER* filters, uint32_t count);

}  // extern "C"
