// Module 2: the first 10-gigabit family (chip series brel) on its driver
// shared code (sorb). The private adapter block with the shared-code
// structure at its head, the register map, and the operations the module
// files share.
#pragma once

#include <cstdint>

#include "vek_adapter.h"
#include "vek_families.h"
#include "vek_branding.h"
#include "vek_device.h"
#include "vek_settings.h"

// The row count is part of the declared type of Global_Module2AdapterLookupTable, so a definition
// with any other number of rows does not compile. Change both together.
#define VEK_MODULE2_LOOKUP_ROWS 12u

// Statuses of the family.
#define VEK_BREL_ADAPTER_INITIALIZATION_FAILED 0xC86A2002u
#define VEK_BREL_INVALID_MAC_REGISTER 0xC86A2006u
// _VekBrelResetLink returns this whenever the link is down afterwards, even if the requested
// settings were applied; it then hides the status of the settings step.
#define VEK_BREL_NO_LINK 0xC86A2008u
#define VEK_BREL_PACKET_TOO_LARGE 0xC86A2022u
#define VEK_BREL_TRANSMIT_TIMED_OUT 0xC86A2024u

#define BREL_REGISTER_SET_SIZE 0x20000u
#define BREL_EEPROM_WORDS 64u
#define BREL_EEPROM_SUM 0xBABAu
#define BREL_DEFAULT_DESCRIPTORS 64u
#define BREL_BUFFER_SIZE 16384u
// A ring of BREL_DEFAULT_DESCRIPTORS takes 64 * 16 = 1024 bytes, which fits inside one 4096-byte
// alignment unit.
#define BREL_DESCRIPTOR_BYTES 16u
#define BREL_RING_ALIGNMENT 4096u
// Has to equal the sum of the counts in kStatistics: 19 + 7 + 19 + 1 + 14 = 60. It sizes
// RegisterTotals and bounds the harvest loop, so a larger value would push RegisterOf past its
// last range, where it answers 0, the offset of BREL_CTRL.
#define BREL_STATISTICS_REGISTERS 60u
// Eighteen 64-bit values are spread over 36 registers and fold into 18 counters, so 60 registers
// give 60 - 18 = 42 counters. The two counts have to differ, because _VekBrelGetAdapterStatistics
// tells the two layouts apart by byte size alone.
#define BREL_STATISTICS_COUNTERS 42u
#define BREL_SPEED_DUPLEX_10G 128u
// Receive and transmit parts together: 0x40000 + 0x8000 bytes. The FIFO calls count in 32-bit
// words, so their upper bound is 0x48000 / 4 = 0x12000.
#define BREL_FIFO_BYTES 0x48000u
#define BREL_RECEIVE_FIFO_BYTES 0x40000u

// Registers.
#define BREL_CTRL 0x00u
#define BREL_EEPROM_RESET 0x08u
#define BREL_STATUS 0x10u
#define BREL_EECD 0x18u
#define BREL_INTERRUPT_THROTTLE 0x20u
#define BREL_ICR 0x80u
// Separate registers turn interrupt causes on and off (BREL_IMS and BREL_IMC). A write names just
// the bits to change, so _VekBrelSetInterrupts needs no read first.
#define BREL_IMS 0x90u
#define BREL_IMC 0x98u
#define BREL_RCTL 0x100u
#define BREL_FCRTH 0x108u
#define BREL_FCRTL 0x110u
#define BREL_RDBAL 0x118u
#define BREL_RDBAH 0x11Cu
#define BREL_RDLEN 0x120u
#define BREL_RDH 0x128u
#define BREL_RDT 0x130u
// Low and high parts alternate 4 bytes apart, 8 bytes per entry: n = 1 gives 0x188 and 0x18C. Keep
// n below 16, since 0x180 + 8 * 16 = 0x200 is already BREL_MTA(0).
#define BREL_RAL(n) (0x180u + 8u * (n))
#define BREL_RAH(n) (0x184u + 8u * (n))
// Keep n below 128: 0x200 + 4 * 128 = 0x400 is BREL_FILTER(0).
#define BREL_MTA(n) (0x200u + 4u * (n))
// Keep n below 128 here too: 0x400 + 4 * 128 = 0x600 is BREL_TCTL.
#define BREL_FILTER(n) (0x400u + 4u * (n))
#define BREL_TCTL 0x600u
#define BREL_TDBAL 0x608u
#define BREL_TDBAH 0x60Cu
#define BREL_TDLEN 0x610u
#define BREL_TDH 0x618u
#define BREL_TDT 0x620u
#define BREL_PAUSE_TIME 0x640u
#define BREL_XPCSS 0x720u
#define BREL_MDIO_COMMAND 0x758u
#define BREL_MDIO_DATA 0x760u
#define BREL_LOOPBACK_CONTROL 0x4050u
// Selects which 4 KB of the receive FIFO shows through BREL_RX_FIFO_WINDOW. It takes the byte
// offset of the page, not a page number. BREL_TX_FIFO_PAGE does the same for the transmit window.
#define BREL_RX_FIFO_PAGE 0x4058u
#define BREL_TX_FIFO_PAGE 0x4060u
#define BREL_RX_FIFO_WINDOW 0x5000u
#define BREL_TX_FIFO_WINDOW 0x6000u

#define BREL_CTRL_LINK_RESET 0x00000008u
#define BREL_CTRL_MAC_LOOPBACK 0x00000020u
// Inverted sense: the bit is set to turn the LED off and cleared to turn it on.
#define BREL_CTRL_LED_OFF 0x00040000u
#define BREL_STATUS_LINK_UP 0x00000002u
#define BREL_STATUS_PCI_X 0x00002000u
#define BREL_ENABLE 0x00000002u  // transmit and receive control
#define BREL_RCTL_STORE_BAD 0x00000004u
#define BREL_ICR_LINK_CHANGE 0x00000004u

// Initialisation flags the family reads.
#define BREL_FLAG_IO_WINDOW 0x00000004u
#define BREL_FLAG_ENABLE_PCI 0x08000000u
#define BREL_FLAG_EEPROM 0x20000000u
#define BREL_FLAG_FLASH 0x40000000u
#define BREL_FLAG_TXRX 0x80000000u

// The shared code's view of the adapter.
struct sorb_hw {
    // A byte pointer, so register offsets add to it unscaled; volatile keeps the compiler from
    // merging or dropping register accesses.
    volatile uint8_t* hw_addr;
    // Shared-code functions receive only the sorb_hw, so this handle is their way back to the
    // adapter.
    VEK_ADAPTER_HANDLE back;
    uint32_t fc_low_water;
    uint32_t fc_high_water;
    // 16 bits wide, so _VekBrelSetFlowControlPauseTime drops the upper half of its argument:
    // 0x12345 is kept as 0x2345.
    uint16_t fc_pause_time;
    uint8_t fc_send_xon;
    // Flow control setting. _VekBrelResetLink stores the requested value here before it calls
    // sorb_setup_fc, and the link settings and link state queries report it from here, not from a
    // register.
    uint32_t fc;
    uint32_t bus_speed;
    uint32_t bus_width;
    uint32_t bus_type;
    // Kept copy of the PHY identifier; _VekBrelGetPhyId returns it without touching the PHY.
    uint32_t phy_id;
    // Device number used for each PHY register access made through _VekBrelReadPhyRegister16 and
    // _VekBrelWritePhyRegister16. _VekBrelSetPhyDevice accepts 1, 3 and 4.
    uint32_t phy_device;
    uint32_t device_recognised;
    uint32_t phy_type;
    uint32_t mc_filter_type;
    uint32_t num_mc_addrs;
    uint8_t mac_addr[6];
    // Not the source of _VekBrelGetLinkState's answer, which is taken from BREL_STATUS.
    uint8_t link_up;
    // The link state query and the LED switch clear this for the length of their register work and
    // then put the old value back.
    uint8_t adapter_stopped;
    uint16_t eeprom_device_id;
    uint16_t eeprom[BREL_EEPROM_WORDS];
    uint32_t last_lfc_count;
    uint32_t last_rfc_count;
};

// Transmit ring bookkeeping. The ring and the buffers are each held under two addresses, a 64-bit
// physical one for the device and a pointer for the processor, so the two have to be set and
// dropped as a pair.
struct BREL_TX_CONTROL {
    uint64_t RingPhysical;
    uint8_t* Ring;
    uint32_t DescriptorCount;
    uint32_t Spare;
    uint32_t NextToUse;
    uint32_t FreeCount;
    uint64_t* BufferPhysical;
    uint8_t** Buffers;
    uint32_t BufferCount;
};

// Receive counterpart of BREL_TX_CONTROL with the same double addressing, but its position is the
// next descriptor to check instead of the next to use.
struct BREL_RX_CONTROL {
    uint64_t RingPhysical;
    uint8_t* Ring;
    uint32_t DescriptorCount;
    uint32_t NextToCheck;
    uint32_t ReadyCount;
    uint64_t* BufferPhysical;
    uint8_t** Buffers;
    uint32_t BufferCount;
};

// The family's private block. It holds pointers, so its size is the build's.
struct VEK_BREL_ADAPTER_INTERFACE {
    // Embedded, not pointed to, so a sorb_hw pointer taken from here is valid just as long as the
    // block itself.
    sorb_hw Hw;
    BREL_TX_CONTROL Tx;
    BREL_RX_CONTROL Rx;
    // One total per hardware register, in the order of kStatistics. The high half of a 64-bit pair
    // stays in its own slot, unshifted.
    uint64_t RegisterTotals[BREL_STATISTICS_REGISTERS];
    // The same counts with each low and high pair merged into one 64-bit value. Callers receive
    // either array as a raw copy, so the slot order is part of the interface.
    uint64_t CounterTotals[BREL_STATISTICS_COUNTERS];
    uint32_t BufferSize;
};

extern "C" {

// The extern matters: a const object at namespace scope would otherwise be local to each source
// file.
extern const VEK_ADAPTER_LOOKUP_ENTRY Global_Module2AdapterLookupTable[VEK_MODULE2_LOOKUP_ROWS];

VEK_BREL_ADAPTER_INTERFACE* BrelInterface(VEK_ADAPTER_HANDLE handle);
// Callers have to allow for nullptr; the link functions test for it before they use the result.
sorb_hw* BrelHw(VEK_ADAPTER_HANDLE handle);
BOOLEAN _VekBrelIsClaimedDevice(uint16_t vendor_id, uint16_t device_id);

// Lifecycle, registers and flash (brel_i.cpp).
VEK_STATUS _VekBrelInitializeAdapter(VEK_DEVICE_LOCATION location, VEK_DEVICE* device, VEK_ADAPTER_HANDLE* handle,
                                     uint32_t init_flags);
VEK_STATUS _VekBrelInitAdapterFunctions(VEK_ADAPTER_HANDLE handle, uint32_t flags);
VEK_STATUS _VekBrelReleaseAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekBrelStartAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekBrelStopAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekBrelResetAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekBrelSetIoMode(VEK_ADAPTER_HANDLE handle, uint32_t mode, uint32_t secondary);
uint32_t _VekBrelGetAdapterFamily(VEK_ADAPTER_HANDLE handle);
uint32_t _VekBrelGetMediaType(VEK_ADAPTER_HANDLE handle);
void* _VekBrelGetRegisterSetAddress(VEK_ADAPTER_HANDLE handle, uint64_t* physical);
uint32_t _VekBrelGetRegisterSetIoAddress(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekBrelReadMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS _VekBrelWriteMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
VEK_STATUS _VekBrelReadMacRegisterIo32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS _VekBrelWriteMacRegisterIo32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
VEK_STATUS _VekBrelGetFlashAddress(VEK_ADAPTER_HANDLE handle, uint64_t* physical, void** mapped);
VEK_STATUS _VekBrelEnableFlashWrites(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekBrelDisableFlashWrites(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekBrelMapAndIdFlash(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekBrelCheckHandle(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekBrelCheckAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekBrelGetTxControlAddress(VEK_ADAPTER_HANDLE handle, void** record);
VEK_STATUS _VekBrelGetRxControlAddress(VEK_ADAPTER_HANDLE handle, void** record);

// Shared code (sorb.cpp).
void sorb_select_eeprom(sorb_hw* hw);
void sorb_raise_eeprom_clock(sorb_hw* hw, uint32_t* eecd);
void sorb_lower_eeprom_clock(sorb_hw* hw, uint32_t* eecd);
void sorb_shift_out_eeprom_bits(sorb_hw* hw, uint16_t value, uint16_t count);
void sorb_standby_eeprom(sorb_hw* hw);
uint16_t sorb_read_eeprom_word(sorb_hw* hw, uint16_t word);
VEK_STATUS sorb_write_eeprom_word(sorb_hw* hw, uint16_t word, uint16_t value);
void sorb_update_eeprom_checksum(sorb_hw* hw);
uint16_t sorb_validate_eeprom_checksum(sorb_hw* hw);
uint16_t sorb_get_eeprom_data(sorb_hw* hw);
uint16_t sorb_check_eeprom_image(sorb_hw* hw);
uint16_t sorb_get_ee_word(sorb_hw* hw, uint16_t word);
uint32_t sorb_get_ee_words_8_9(sorb_hw* hw);
uint16_t sorb_get_ee_word_3(sorb_hw* hw);
uint16_t sorb_get_ee_signature(sorb_hw* hw);
uint16_t sorb_get_ee_word_11(sorb_hw* hw);
uint16_t sorb_get_ee_word_12(sorb_hw* hw);
uint16_t sorb_get_ee_device_id(sorb_hw* hw);
uint16_t sorb_get_ee_word_14(sorb_hw* hw);
uint16_t sorb_get_ee_word_15(sorb_hw* hw);
uint16_t sorb_get_ee_word_32(sorb_hw* hw);
uint8_t sorb_get_ee_word_34_low(sorb_hw* hw);
uint8_t sorb_get_ee_word_34_high(sorb_hw* hw);
BOOLEAN sorb_get_ee_mac_addr(sorb_hw* hw, uint8_t* mac_addr);
BOOLEAN mac_addr_valid(const uint8_t* mac_addr);
BOOLEAN sorb_init_hw(sorb_hw* hw);
uint32_t sorb_mac_reset(sorb_hw* hw);
BOOLEAN sorb_adapter_stop(sorb_hw* hw);
// Clears the hardware side of the statistics; the software totals are zeroed separately by
// _VekBrelClearAdapterStatistics.
void sorb_clear_hw_cntrs(sorb_hw* hw);
BOOLEAN sorb_check_for_bad_link(sorb_hw* hw);
// Takes its setting from the structure, so hw->fc has to be stored before the call.
BOOLEAN sorb_setup_fc(sorb_hw* hw);
void sorb_rar_set(sorb_hw* hw, const uint8_t* addr, uint32_t index);
void sorb_mc_addr_list_update(sorb_hw* hw, const uint8_t* list, uint32_t count, uint32_t gap);
uint32_t sorb_hash_mc_addr(sorb_hw* hw, const uint8_t* addr);
void sorb_clear_filter_table(sorb_hw* hw);
void sorb_write_filter_table(sorb_hw* hw, uint32_t index, uint32_t value);
// Returns nothing; _VekBrelGetLinkState calls it first and then reads BREL_STATUS for the result.
void sorb_check_for_link(sorb_hw* hw);
uint32_t sorb_write_phy_reg(sorb_hw* hw, uint32_t reg, uint32_t port, uint32_t device, uint16_t value);
uint16_t sorb_read_phy_reg(sorb_hw* hw, uint32_t reg, uint32_t port, uint32_t device);
// sorb_read_phy_reg returns a bare 16-bit value with no room for an error, so its callers fetch
// the outcome here, right after the access and before another one.
VEK_STATUS sorb_last_mdio_status(sorb_hw* hw);
void sorb_init_rx_addrs(sorb_hw* hw);
BOOLEAN sorb_set_mac_loopback(sorb_hw* hw);
BOOLEAN sorb_set_loopback_mode(sorb_hw* hw, uint32_t mode);

// EEPROM slots (sorb.cpp).
VEK_STATUS _VekBrelGetEepromSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);
VEK_STATUS _VekBrelReadEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t* value);
VEK_STATUS _VekBrelWriteEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t value);
VEK_STATUS _VekBrelCalculateEepromChecksum(VEK_ADAPTER_HANDLE handle, uint16_t* checksum);
VEK_STATUS _VekBrelUpdateEepromChecksum(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekBrelWriteEepromImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t word_count,
                                    BOOLEAN write_all, uint16_t* old_image);
VEK_STATUS _VekBrelReadAdapterMacAddress(VEK_ADAPTER_HANDLE handle, uint8_t* mac_address);

// Link, PHY, interrupts, statistics and FIFOs (brel_link.cpp).
VEK_STATUS _VekBrelReadPhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t* value);
VEK_STATUS _VekBrelWritePhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t value);
VEK_STATUS _VekBrelSetPhyDevice(VEK_ADAPTER_HANDLE handle, uint32_t device);
uint32_t _VekBrelGetPhyAddress(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekBrelGetPhyId(VEK_ADAPTER_HANDLE handle, uint32_t* phy_id);
VEK_STATUS _VekBrelGetLinkCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* capabilities);
// settings has to point to a VEK_LINK_SETTINGS; the void pointer is cast without a check of its
// size.
VEK_STATUS _VekBrelGetLinkSettings(VEK_ADAPTER_HANDLE handle, void* settings);
// state has to point to a VEK_LINK_STATE, cast in the same way.
VEK_STATUS _VekBrelGetLinkState(VEK_ADAPTER_HANDLE handle, void* state);
VEK_STATUS _VekBrelResetLink(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* requested, VEK_LINK_SETTINGS* result);
BOOLEAN _VekBrelHasLinkChanged(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekBrelSetInterrupts(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekBrelToggleAdapterLed(VEK_ADAPTER_HANDLE handle, BOOLEAN on);
VEK_STATUS _VekBrelGetFlowControlPauseTime(VEK_ADAPTER_HANDLE handle, uint32_t* pause_time);
VEK_STATUS _VekBrelSetFlowControlPauseTime(VEK_ADAPTER_HANDLE handle, uint32_t pause_time);
VEK_STATUS _VekBrelSetStoreBadPacket(VEK_ADAPTER_HANDLE handle, BOOLEAN store);
VEK_STATUS _VekBrelUpdateTxRxStatistics(VEK_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive);
uint32_t _VekBrelGetHwStatFailures(VEK_ADAPTER_HANDLE handle);
// size selects the layout as well as bounding the copy: the 42 merged counters or the 60 register
// totals. Any other size is refused.
VEK_STATUS _VekBrelGetAdapterStatistics(VEK_ADAPTER_HANDLE handle, void* statistics, uint32_t size);
VEK_STATUS _VekBrelClearAdapterStatistics(VEK_ADAPTER_HANDLE handle);
uint32_t _VekBrelGetFifoSize(VEK_ADAPTER_HANDLE handle);
// word counts 32-bit words across both FIFOs, with the receive FIFO first; _VekBrelGetFifoRange
// gives the limits of each.
VEK_STATUS _VekBrelReadFifo32(VEK_ADAPTER_HANDLE handle, uint32_t word, uint32_t* value);
VEK_STATUS _VekBrelGetFifoRange(VEK_ADAPTER_HANDLE handle, uint32_t transmit, uint32_t* start, uint32_t* end);

// Transmit and receive (brel_txrx.cpp).
VEK_STATUS _VekBrelAllocateTransmitResources(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t buffer_size);
VEK_STATUS _VekBrelAllocateReceiveResources(VEK_ADAPTER_HANDLE handle, uint32_t count, uint32_t buffer_size);
VEK_STATUS _VekBrelFreeTransmitResources(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekBrelFreeReceiveResources(VEK_ADAPTER_HANDLE handle);
void _VekBrelSetupReceiveRing(VEK_ADAPTER_HANDLE handle);
void _VekBrelSetupTransmitRing(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekBrelSetTransmitUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekBrelSetReceiveUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekBrelGetTxResourceAllocationAmount(VEK_ADAPTER_HANDLE handle, uint32_t* amount);
VEK_STATUS _VekBrelGetRxResourceAllocationAmount(VEK_ADAPTER_HANDLE handle, uint32_t* amount);
VEK_STATUS _VekBrelGetTxControlStructure(VEK_ADAPTER_HANDLE handle, void* record);
VEK_STATUS _VekBrelGetRxControlStructure(VEK_ADAPTER_HANDLE handle, void* record);
VEK_STATUS _VekBrelGetTransmitResourceCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count);
VEK_STATUS _VekBrelGetReceiveResourceCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count);
VEK_STATUS _VekBrelTransmitDataAndDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* packet,
                                                    uint32_t packet_size, uint32_t* flags, void* descriptor);
VEK_STATUS _VekBrelTransmitDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* descriptor);
VEK_STATUS _VekBrelTransmitDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* packet,
                                       uint32_t packet_size, uint32_t* flags);
VEK_STATUS _VekBrelTransmitDataOnQueueAndConfirm(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* packet,
                                                 uint32_t packet_size, uint32_t poll_count, uint32_t* flags);
VEK_STATUS _VekBrelLoadPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t data_length,
                               uint32_t packet_size, uint32_t* count);
VEK_STATUS _VekBrelTransmitPackets(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* data, uint32_t data_length,
                                   uint32_t packet_size, uint32_t* count);
VEK_STATUS _VekBrelReceiveDataAndDescriptorOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer,
                                                   uint32_t* length, uint32_t* end_of_packet, void* descriptor);
VEK_STATUS _VekBrelReceiveDataOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint8_t* buffer, uint32_t* length,
                                      uint32_t* end_of_packet);

}  // extern "C"

// Trace masks and helpers the module's files share.
constexpr VEK_DEBUG_PRINT_MASK kSharedTrace = 0x40;
// Masks are single bits and can be combined, as _VekBrelResetLink does with kEntryTrace |
// kLinkTrace.
constexpr VEK_DEBUG_PRINT_MASK kEntryTrace = 0x10000;
// Marks a saved debug level that was never filled in. A caller sets its variable to this before
// pushing a mask and pops only if the value has changed.
constexpr uint32_t kNotPushed = 0xFFFFFFFFu;
// Splits a 64-bit value for 32-bit registers: 0x123456789 gives High 0x1 and Low 0x23456789.
inline uint32_t High(uint64_t value) { return static_cast<uint32_t>(value >> 32); }
inline uint32_t Low(uint64_t value) { return static_cast<uint32_t>(value); }
