// The 100-gigabit shared code's device-access commands: PHY debug mode, the
// firmware's I2C commands, the port LED, module EEPROM, alternate-RAM
// writes, write-done and port clear, and sideband register access.
#include <cstring>

#include "merx_access.h"
#include "merx_controlq.h"
#include "merx_link.h"
#include "merx_os.h"
#include "merx_type.h"

namespace {

// A read message stops after byte 11, just before the data word that a write carries in bytes 12
// to 15, so the two lengths differ by exactly that word.
constexpr uint16_t kSidebandReadLength = 12;
constexpr uint16_t kSidebandWriteLength = 16;
constexpr uint8_t kSidebandFlags = 0x40;
constexpr uint8_t kSidebandSourceAll = 0x0F;
// Tested against the flags byte that the firmware returns: an answer of 0x03 asks for a reset, an
// answer of 0x01 does not.
constexpr uint8_t kAltRamResetNeeded = 0x02;

// The bytes go in as they lie in memory, with no swapping, and memcpy lets a field sit at an
// offset its type's alignment would forbid. Nothing checks the offset, so the caller must keep at
// plus length inside the descriptor.
void AccessSetBytes(merx_aq_desc* desc, unsigned at, const void* value, unsigned length) {
    std::memcpy(reinterpret_cast<uint8_t*>(desc) + at, value, length);
}

// Copying into a local, rather than casting the address to T, keeps the read valid at unaligned
// offsets.
template <typename T>
T AccessGet(const merx_aq_desc& desc, unsigned at) {
    T value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&desc) + at, sizeof(value));
    return value;
}

// The I2C commands' common fields.
void FillI2c(merx_aq_desc* desc, uint16_t opcode, uint32_t topology, uint16_t device_address, uint16_t bus_address,
             uint16_t memory_address, uint8_t parameters) {
    // Has to come first: the callers pass an uninitialised local, and the field writes below go on
    // top of these defaults.
    merx_fill_dflt_direct_cmd_desc(desc, opcode);
    // The caller gives the bus address with the read/write bit as its lowest bit, while the
    // descriptor takes the 7-bit form: 0xA0 becomes 0x50.
    const uint16_t bus = static_cast<uint16_t>(bus_address >> 1);
    AccessSetBytes(desc, merx_aqc::i2c::kTopology, &topology, 4);
    AccessSetBytes(desc, merx_aqc::i2c::kDeviceAddress, &device_address, 2);
    AccessSetBytes(desc, merx_aqc::i2c::kMemoryAddress, &memory_address, 2);
    AccessSetBytes(desc, merx_aqc::i2c::kParameters, &parameters, 1);
    AccessSetBytes(desc, merx_aqc::i2c::kBusAddress, &bus, 2);
}

}  // namespace

extern "C" {

int32_t merx_aq_phy_debug_mode(merx_hw* hw, uint8_t lport, uint8_t mode, uint8_t value, merx_sq_cd* cd) {
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_set_phy_debug);
    AccessSetBytes(&desc, merx_aqc::phy_debug::kLogicalPort, &lport, 1);
    AccessSetBytes(&desc, merx_aqc::phy_debug::kValue, &value, 1);
    AccessSetBytes(&desc, merx_aqc::phy_debug::kMode, &mode, 1);
    return merx_aq_send_cmd(hw, &desc, nullptr, 0, cd);
}

// The byte count is no separate argument: it is the masked part of parameters, which also goes to
// the firmware unmasked. The answer comes back inside the descriptor, so no command buffer is
// attached.
int32_t merx_aq_i2c_read(merx_hw* hw, uint32_t topology, uint16_t device_address, uint16_t bus_address,
                         uint16_t memory_address, uint8_t parameters, uint8_t* data, uint32_t data_size,
                         merx_sq_cd* cd) {
    const uint8_t length = parameters & MERX_I2C_LENGTH_MASK;
    // Checked before anything is sent, because length later sizes the copy into data. A length of
    // zero passes; the command then runs and nothing is copied.
    if (data == nullptr || length > MERX_I2C_MAX_LENGTH || length > data_size) return MERX_ERR_INVALID_PARAM;
    merx_aq_desc desc;
    FillI2c(&desc, merx_aqc_opc_i2c_read, topology, device_address, bus_address, memory_address, parameters);
    const int32_t status = merx_aq_send_cmd(hw, &desc, nullptr, 0, cd);
    // After a failed command the caller's buffer keeps its old content.
    if (status == MERX_SUCCESS) {
        std::memcpy(data, reinterpret_cast<const uint8_t*>(&desc) + merx_aqc::i2c::kReadData, length);
    }
    return status;
}

int32_t merx_aq_i2c_write(merx_hw* hw, uint32_t topology, uint16_t device_address, uint16_t bus_address,
                          uint16_t memory_address, uint8_t parameters, const uint8_t* data, merx_sq_cd* cd) {
    const uint8_t length = parameters & MERX_I2C_LENGTH_MASK;
    // Unlike the read, a write accepts a null data pointer as long as the length is zero.
    if (length > MERX_I2C_MAX_LENGTH || (length != 0 && data == nullptr)) return MERX_ERR_INVALID_PARAM;
    merx_aq_desc desc;
    FillI2c(&desc, merx_aqc_opc_i2c_write, topology, device_address, bus_address, memory_address, parameters);
    // The payload travels in the descriptor itself, which is why the length limit above matters: a
    // longer one would run past its field.
    if (length != 0) AccessSetBytes(&desc, merx_aqc::i2c::kWriteData, data, length);
    return merx_aq_send_cmd(hw, &desc, nullptr, 0, cd);
}

int32_t merx_aq_port_led(merx_port_info* port, bool default_mode, merx_sq_cd* cd) {
    if (port == nullptr) return MERX_ERR_INVALID_PARAM;
    merx_hw* hw = port->hw;
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_set_port_led);
    // On a single-port device the port number and its valid mark are left as the default fill set
    // them.
    if (hw->is_multi_port) {
        const uint8_t valid = 1;
        AccessSetBytes(&desc, merx_aqc::port_led::kLogicalPort, &port->lport, 1);
        AccessSetBytes(&desc, merx_aqc::port_led::kPortValid, &valid, 1);
    }
    // The sense is inverted: default_mode true sends 0, and false sends 1 to make the LED identify
    // the port.
    const uint8_t identify = default_mode ? 0 : 1;
    AccessSetBytes(&desc, merx_aqc::port_led::kIdentify, &identify, 1);
    return merx_aq_send_cmd(hw, &desc, nullptr, 0, cd);
}

int32_t merx_aq_module_eeprom(merx_hw* hw, uint16_t lport, uint16_t bus_address, uint16_t memory_address,
                              uint8_t page, uint8_t page_control, uint8_t* data, uint16_t length, bool write,
                              merx_sq_cd* cd) {
    if (data == nullptr) return MERX_ERR_INVALID_PARAM;
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_module_eeprom);
    // An assignment, not an OR, so it replaces the flags that the default fill chose. Reads and
    // writes use the same pair.
    desc.flags = MERX_AQ_FLAG_BUF | MERX_AQ_FLAG_RD;
    // The port number is split over two fields: 0x103 gives 0x03 here and 1 in the high field.
    // Bits above bit 8 are dropped.
    const uint8_t port_low = static_cast<uint8_t>(lport);
    const uint8_t port_high = static_cast<uint8_t>((lport >> 8) & 1);
    // One 16-bit field holds the 7-bit bus address, the page control and the write bit. The mask
    // stops a large page_control from spilling into its neighbours.
    uint16_t address = static_cast<uint16_t>(
        (bus_address >> 1) |
        ((uint32_t(page_control) << MERX_MODULE_EEPROM_PAGE_CONTROL_SHIFT) & MERX_MODULE_EEPROM_PAGE_CONTROL_MASK));
    // Both directions share one opcode, so this bit alone tells the firmware that data is to be
    // written.
    if (write) address |= MERX_MODULE_EEPROM_WRITE;
    AccessSetBytes(&desc, merx_aqc::module_eeprom::kLogicalPort, &port_low, 1);
    AccessSetBytes(&desc, merx_aqc::module_eeprom::kLogicalPortHigh, &port_high, 1);
    AccessSetBytes(&desc, merx_aqc::module_eeprom::kAddress, &address, 2);
    AccessSetBytes(&desc, merx_aqc::module_eeprom::kMemoryAddress, &memory_address, 2);
    AccessSetBytes(&desc, merx_aqc::module_eeprom::kPage, &page, 1);
    return merx_aq_send_cmd(hw, &desc, data, length, cd);
}

// Two address and value pairs fit in one descriptor, so both words go out in a single command
// without a buffer.
int32_t merx_aq_alt_ram_write(merx_hw* hw, uint32_t address0, uint32_t value0, uint32_t address1, uint32_t value1) {
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_write_alt_direct);
    AccessSetBytes(&desc, merx_aqc::alt_ram_write::kAddress0, &address0, 4);
    AccessSetBytes(&desc, merx_aqc::alt_ram_write::kValue0, &value0, 4);
    AccessSetBytes(&desc, merx_aqc::alt_ram_write::kAddress1, &address1, 4);
    AccessSetBytes(&desc, merx_aqc::alt_ram_write::kValue1, &value1, 4);
    return merx_aq_send_cmd(hw, &desc, nullptr, 0, nullptr);
}

int32_t merx_aq_alt_ram_write_done(merx_hw* hw, uint8_t flags, bool* reset_needed) {
    // Refused before sending, so the write-done command never takes effect without a place for its
    // answer.
    if (reset_needed == nullptr) return MERX_ERR_INVALID_PARAM;
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_alt_ram_write_done);
    AccessSetBytes(&desc, merx_aqc::alt_ram_done::kFlags, &flags, 1);
    const int32_t status = merx_aq_send_cmd(hw, &desc, nullptr, 0, nullptr);
    // The firmware answers in the same flags field that carried the request. Without success it
    // may still hold the sent flags, so reset_needed is left untouched.
    if (status == MERX_SUCCESS) {
        *reset_needed = (AccessGet<uint8_t>(desc, merx_aqc::alt_ram_done::kFlags) & kAltRamResetNeeded) != 0;
    }
    return status;
}

int32_t merx_aq_alt_ram_clear_port(merx_hw* hw) {
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_alt_ram_clear_port);
    return merx_aq_send_cmd(hw, &desc, nullptr, 0, nullptr);
}

// The request goes out as a 16-byte message on the sideband queue; a read
// carries no data word and finds the answer at message bytes 4-7.
int32_t merx_sbq_register_access(merx_hw* hw, merx_sbq_request* request) {
    if (hw == nullptr || request == nullptr) return MERX_ERR_INVALID_PARAM;
    // Zeroed because bytes 1 and 5 are never filled in and go out as they are.
    uint8_t message[kSidebandWriteLength] = {};
    message[0] = request->dest_dev;
    message[2] = request->opcode;
    message[3] = kSidebandFlags;
    message[4] = kSidebandSourceAll;
    // The register address is split: its low 16 bits lie in bytes 6 and 7, the remaining 32 in
    // bytes 8 to 11.
    std::memcpy(message + 6, &request->address_low, 2);
    std::memcpy(message + 8, &request->address_high, 4);
    // An opcode other than MERX_SBQ_WRITE takes the read path, with the short message and the
    // answer copied back.
    const bool write = request->opcode == MERX_SBQ_WRITE;
    if (write) std::memcpy(message + 12, &request->data, 4);
    const uint16_t length = write ? kSidebandWriteLength : kSidebandReadLength;
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_sbq_opc_neighbor_dev_req);
    desc.flags = MERX_AQ_FLAG_BUF | MERX_AQ_FLAG_RD;
    AccessSetBytes(&desc, merx_aqc::sideband::kMessageLength, &length, 2);
    // The same buffer carries request and answer, so a read's result replaces the source byte and
    // the low address bytes set above.
    const int32_t status = merx_send_on_sq(hw, &hw->cq[MERX_CQ_SIDEBAND], &desc, message, length, nullptr);
    if (status == MERX_SUCCESS && !write) std::memcpy(&request->data, message + 4, 4);
    return status;
}

}  // extern "C"
