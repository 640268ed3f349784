// The MAC operations most 10-gigabit MAC types share: the generic fill of the
// operation tables, the hardware life cycle, bus information, addresses, the
// receive and transmit unit controls, packet-buffer sizing, LEDs, the DCB map,
// the manageability checks and the plain AUTOC access.
#include <initializer_list>

#include "varn_mac.h"
#include "varn_manage.h"
#include "varn_nvm.h"
#include "varn_osdep.h"
#include "varn_phy.h"
#include "varn_slot_api.h"
#include "varn_status.h"
#include "varn_type.h"

namespace {

// Supplies the default operations of the MAC and EEPROM tables and the helpers behind them.
// varn_init_ops_generic fills the tables; a MAC's own code must then supply the slots left null
// that it needs, and varn_init_hw_generic runs reset_hw followed by start_hw. Stopping goes the
// other way: receive off, interrupts masked, queues flushed, PCIe master disabled, with a flag in
// mac.flags telling varn_clear_tx_pending when more work is due. Registers that move between MAC
// types are reached through varn_mval, so hw->mvals must be set before these functions run. NVM
// words are read through the eeprom slots.
constexpr uint32_t kMasterDisablePolls = 800;
constexpr uint32_t kPollUs = 100;
// 4000 polls of 10 microseconds bound the wait at about 40 milliseconds.
constexpr uint32_t kSecRxPolls = 4000;
constexpr uint32_t kSecRxPollUs = 10;
// 0x28000 is 163840 bytes, or 160 KB, which varn_set_rxpba_generic divides among the transmit
// buffers.
constexpr uint32_t kRxPbBytes = 0x28000;  // transmit packet-buffer space
constexpr uint32_t kPacketBuffers = 8;
constexpr uint32_t kLedCount = 4;
constexpr uint32_t kLedOn = 0xE;
constexpr uint32_t kLedOff = 0xF;
constexpr uint32_t kLedLinkActive = 0x4;
constexpr uint32_t kAutocFlu = 1u << 0;
constexpr uint32_t kFactpsLanSwap = 1u << 30;
constexpr uint32_t kFactpsMngCg = 1u << 29;
constexpr uint16_t kDevice15ce = 0x15CE;
constexpr uint16_t kInstanceIdWord = 0x45;
constexpr uint16_t kInstanceIdBit = 1u << 4;
// These are word addresses in the NVM. The words at kSanMacPtr, kAltMacPtr and kIscsiFcoePtr hold
// the address of another block and go through ValidPointer; those at kDeviceCaps and kFcoeCaps are
// flag words.
constexpr uint16_t kSanMacPtr = 0x28;
constexpr uint16_t kAltMacPtr = 0x27;
constexpr uint16_t kDeviceCaps = 0x2C;
constexpr uint16_t kFcoeCaps = 0x33;
constexpr uint16_t kIscsiFcoePtr = 0x17;

// Both 0 and 0xFFFF stand for "no such block", so neither may be used as an address.
bool ValidPointer(uint16_t pointer) { return pointer != 0 && pointer != 0xFFFF; }

// LEDCTL gives each LED one byte: LED 2 starts at bit 16, and four LEDs fill the 32 bits.
uint32_t LedShift(uint32_t index) { return 8 * index; }

// The later MACs' statistics pairs and queue counters move from the Q351's
// places.
bool IsQ351(const varn_hw* hw) { return hw->mac.type == varn_mac_q351; }

// A read followed by a write, with no lock of its own and no flush; callers flush where the device
// must see the change before the next step.
void SetBits(varn_hw* hw, uint32_t offset, uint32_t bits) { varn_write_reg(hw, offset, varn_read_reg(hw, offset) | bits); }

void ClearBits(varn_hw* hw, uint32_t offset, uint32_t bits) {
    varn_write_reg(hw, offset, varn_read_reg(hw, offset) & ~bits);
}

// Polls a PCI configuration word until its transaction-pending bit clears.
bool TransactionsDrained(varn_hw* hw) {
    // The number of polls follows the completion timeout set in the device's configuration space,
    // so a device with a longer timeout is given more time. The delay comes before each read, so
    // even an idle device costs 100 microseconds.
    const uint32_t polls = varn_pcie_timeout_poll_count(hw);
    for (uint32_t i = 0; i < polls; ++i) {
        varn_usec_delay(kPollUs);
        if ((VekReadAdapterPciConfig16(hw->adapter, VARN_PCI_DEVICE_STATUS) &
             VARN_PCI_DEVICE_STATUS_TRANSACTION_PENDING) == 0) {
            return true;
        }
    }
    return false;
}

// The SAN MAC block's first word for this port; false without a valid pointer.
// A failed pointer read is reported for the caller named, when one is.
bool SanMacOffset(varn_hw* hw, uint16_t* offset, const char* reporter) {
    uint16_t pointer = 0;
    if (varn_get_san_mac_addr_offset(hw, &pointer) != VARN_SUCCESS) {
        if (reporter != nullptr) varn_hw_dbg("%s: eeprom at offset %d failed\n", reporter, kSanMacPtr);
        return false;
    }
    if (!ValidPointer(pointer)) return false;
    // Refreshes bus.func before it is used to choose the block. Each port has three words: with a
    // pointer of 0x100 the first port's address starts at 0x100 and the other's at 0x103.
    hw->mac.ops.set_lan_id(hw);
    *offset = static_cast<uint16_t>(pointer + (hw->bus.func != 0 ? 3 : 0));
    return true;
}

// One LED's mode bits; the others are kept.
int32_t SetLedMode(varn_hw* hw, uint32_t index, uint32_t mode) {
    // Must come before the shift: index 4 would shift a 32-bit value by 32, which C++ leaves
    // undefined.
    if (index >= kLedCount) return VARN_ERR_PARAM;
    const uint32_t shift = LedShift(index);
    const uint32_t led = varn_read_reg(hw, VARN_LEDCTL) & ~(VARN_LED_MODE_MASK << shift);
    varn_write_reg(hw, VARN_LEDCTL, led | (mode << shift));
    varn_write_flush(hw);
    return VARN_SUCCESS;
}

// AUTOC through the MAC's protected access, with the lock state it reports.
int32_t ModifyAutoc(varn_hw* hw, uint32_t set, uint32_t clear) {
    // The locked flag has to reach the write just as the read reported it, since the two slots
    // belong together. A bit named in both masks ends up set, because set is applied after clear.
    // When the read fails, AUTOC is not written.
    bool locked = false;
    uint32_t autoc = 0;
    const int32_t status = hw->mac.ops.prot_autoc_read(hw, &locked, &autoc);
    if (status != VARN_SUCCESS) return status;
    return hw->mac.ops.prot_autoc_write(hw, (autoc & ~clear) | set, locked);
}

}  // namespace

extern "C" {

// Fills the eeprom and mac tables only; the PHY and mailbox tables are left alone. It reads a
// register first, so both register access and hw->mvals must work by then.
int32_t varn_init_ops_generic(varn_hw* hw) {
    const uint32_t eec = varn_read_reg(hw, varn_mval(hw, VARN_EEC));
    VARN_DEBUG_FUNC();

    varn_eeprom_operations& eeprom = hw->eeprom.ops;
    eeprom.init_params = varn_init_eeprom_params_generic;
    // The presence bit decides how words are read: through the EERD register when it is set,
    // otherwise by driving the EEPROM pins bit by bit. The write functions are the same in both
    // cases.
    if ((eec & VARN_EEC_PRES) != 0) {
        eeprom.read = varn_read_eerd_generic;
        eeprom.read_buffer = varn_read_eerd_buffer_generic;
    } else {
        eeprom.read = varn_read_eeprom_bit_bang_generic;
        eeprom.read_buffer = varn_read_eeprom_buffer_bit_bang_generic;
    }
    eeprom.write = varn_write_eeprom_generic;
    eeprom.write_buffer = varn_write_eeprom_buffer_bit_bang_generic;
    eeprom.validate_checksum = varn_validate_eeprom_checksum_generic;
    eeprom.update_checksum = varn_update_eeprom_checksum_generic;
    eeprom.calc_checksum = varn_calc_eeprom_checksum_generic;
    eeprom.get_protected_block_size = varn_get_protected_block_size_generic;
    eeprom.read_protected_blocks = varn_read_protected_blocks_generic;
    eeprom.write_protected_blocks = varn_write_protected_blocks_generic;

    varn_mac_operations& mac = hw->mac.ops;
    mac.init_hw = varn_init_hw_generic;
    // Left null for the MAC's own initialiser to fill. varn_init_hw_generic calls this slot
    // without a check, so a MAC that uses it must set reset_hw.
    mac.reset_hw = nullptr;
    mac.start_hw = varn_start_hw_generic;
    mac.clear_hw_cntrs = varn_clear_hw_cntrs_generic;
    mac.get_media_type = nullptr;
    mac.get_supported_physical_layer = nullptr;
    mac.enable_rx_dma = varn_enable_rx_dma_generic;
    mac.get_mac_addr = varn_get_mac_addr_generic;
    mac.stop_adapter = varn_stop_adapter_generic;
    mac.get_bus_info = varn_get_bus_info_generic;
    mac.set_lan_id = varn_set_lan_id_multi_port_pcie;
    mac.acquire_swfw_sync = varn_acquire_swfw_sync;
    mac.release_swfw_sync = varn_release_swfw_sync;
    mac.prot_autoc_read = prot_autoc_read_generic;
    mac.prot_autoc_write = prot_autoc_write_generic;
    mac.led_on = varn_led_on_generic;
    mac.led_off = varn_led_off_generic;
    mac.blink_led_start = varn_blink_led_start_generic;
    mac.blink_led_stop = varn_blink_led_stop_generic;
    mac.init_led_link_act = varn_init_led_link_act_generic;
    mac.set_rar = varn_set_rar_generic;
    mac.clear_rar = varn_clear_rar_generic;
    mac.insert_mac_addr = nullptr;
    mac.set_quplex = nullptr;
    mac.clear_quplex = nullptr;
    mac.init_rx_addrs = varn_init_rx_addrs_generic;
    mac.update_uc_addr_list = varn_update_uc_addr_list_generic;
    mac.update_mc_addr_list = varn_update_mc_addr_list_generic;
    mac.enable_mc = varn_enable_mc_generic;
    mac.disable_mc = varn_disable_mc_generic;
    // These filter table slots have no shared default. Null is a valid state for callers that go
    // through the slot functions, which test the pointer first.
    mac.clear_vfta = nullptr;
    mac.set_vfta = nullptr;
    mac.set_vlvf = nullptr;
    mac.init_uta_tables = nullptr;
    mac.enable_rx = varn_enable_rx_generic;
    mac.disable_rx = varn_disable_rx_generic;
    mac.toggle_txdctl = varn_toggle_txdctl_generic;
    mac.fc_enable = varn_fc_enable_generic;
    mac.setup_fc = varn_setup_fc_generic;
    mac.fc_autoneg = varn_fc_autoneg;
    mac.setup_link = nullptr;
    mac.check_link = nullptr;
    mac.get_link_capabilities = nullptr;
    mac.dmac_update_tcs = nullptr;
    mac.dmac_config_tcs = nullptr;
    mac.dmac_config = nullptr;
    return VARN_SUCCESS;
}

// A missing module (-20) still lets the start-up run.
int32_t varn_init_hw_generic(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // With a missing module the result of start_hw replaces the reset's status, so the caller sees
    // success if the start works. Any other reset error skips the start.
    int32_t status = hw->mac.ops.reset_hw(hw);
    if (status == VARN_SUCCESS || status == VARN_ERR_SFP_NOT_PRESENT) status = hw->mac.ops.start_hw(hw);
    // Runs even after a failed reset or start, and its own result is dropped so that it cannot
    // hide the status.
    if (hw->mac.ops.init_led_link_act != nullptr) (void)hw->mac.ops.init_led_link_act(hw);
    if (status != VARN_SUCCESS) varn_hw_dbg("%s: Failed to initialize HW, STATUS = %d\n", __func__, status);
    return status;
}

// Brings the device from reset to running: media type, cleared VLAN table and counters, then flow
// control and the crosstalk setting. Clearing the table and the counters is best effort, as those
// results are dropped.
int32_t varn_start_hw_generic(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    hw->phy.media_type = varn_get_media_type(hw);
    (void)varn_clear_vfta(hw);
    (void)varn_clear_hw_cntrs(hw);
    SetBits(hw, VARN_CTRL_EXT, VARN_CTRL_EXT_NS_DIS);
    varn_write_flush(hw);

    const int32_t status = varn_setup_fc(hw);
    // VARN_NOT_IMPLEMENTED is accepted, because a MAC without a flow-control set-up can still
    // start. Any other error leaves before adapter_stopped is cleared, so a stopped adapter stays
    // marked as stopped.
    if (status != VARN_SUCCESS && status != VARN_NOT_IMPLEMENTED) {
        varn_hw_dbg("%s: Flow control setup failed, returning %d\n", __func__, status);
        return status;
    }

    switch (hw->mac.type) {
        case varn_mac_q352:
        case varn_mac_q503em_x:
        case varn_mac_q503em_a: {
            uint16_t caps = 0;
            (void)varn_get_device_caps(hw, &caps);
            // The capability bit says that the fix is not needed, so the test is inverted. With
            // caps at 0, as after a failed read in varn_get_device_caps_generic, the fix is
            // switched on.
            hw->need_crosstalk_fix = (caps & VARN_DEVICE_CAPS_NO_CROSSTALK_WR) == 0;
            break;
        }
        default:
            hw->need_crosstalk_fix = false;
            break;
    }
    hw->adapter_stopped = false;
    return VARN_SUCCESS;
}

// Clears the transmit rate limit of each queue and the relaxed-ordering write bits. The queue
// counts in hw->mac must be set before, since they bound the loops.
void varn_start_hw_queue_defaults(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    for (uint32_t q = 0; q < hw->mac.max_tx_queues; ++q) {
        // RTTDQSEL selects the queue that the following RTTBCNRC write applies to, so the two
        // writes must stay a pair in this order.
        varn_write_reg(hw, VARN_RTTDQSEL, q);
        varn_write_reg(hw, VARN_RTTBCNRC, 0);
    }
    varn_write_flush(hw);
    for (uint32_t q = 0; q < hw->mac.max_tx_queues; ++q) ClearBits(hw, VARN_DCA_TXCTRL(q), VARN_DCA_TXCTRL_DESC_WRO);
    for (uint32_t q = 0; q < hw->mac.max_rx_queues; ++q) {
        ClearBits(hw, VARN_DCA_RXCTRL(q), VARN_DCA_RXCTRL_DATA_WRO | VARN_DCA_RXCTRL_HEAD_WRO);
    }
}

// Sets the same bits that varn_start_hw_queue_defaults clears, so it has an effect only when it
// runs after that function.
void varn_enable_relaxed_ordering_gen2(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    for (uint32_t q = 0; q < hw->mac.max_tx_queues; ++q) SetBits(hw, VARN_DCA_TXCTRL(q), VARN_DCA_TXCTRL_DESC_WRO);
    for (uint32_t q = 0; q < hw->mac.max_rx_queues; ++q) {
        SetBits(hw, VARN_DCA_RXCTRL(q), VARN_DCA_RXCTRL_DATA_WRO | VARN_DCA_RXCTRL_HEAD_WRO);
    }
}

// Quiets the device in a fixed order: no new packets, no interrupts, flushed queues, and only then
// no PCIe requests. The answer is that of the last step.
int32_t varn_stop_adapter_generic(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    hw->adapter_stopped = true;
    varn_disable_rx(hw);
    // Writing ones to EIMC masks the interrupts; the EICR read after it is done for its effect on
    // pending causes, and its value is not used.
    varn_write_reg(hw, VARN_EIMC, 0xFFFFFFFFu);
    (void)varn_read_reg(hw, VARN_EICR);
    // Writes the flush bit alone, which also drops the enable bit and the other settings of the
    // transmit queue. The receive queues below keep their other bits.
    for (uint32_t q = 0; q < hw->mac.max_tx_queues; ++q) varn_write_reg(hw, VARN_TXDCTL(q), VARN_XDCTL_SWFLSH);
    for (uint32_t q = 0; q < hw->mac.max_rx_queues; ++q) {
        const uint32_t value = varn_read_reg(hw, VARN_RXDCTL(q));
        varn_write_reg(hw, VARN_RXDCTL(q), (value & ~VARN_XDCTL_ENABLE) | VARN_XDCTL_SWFLSH);
    }
    // The flush and the 2 milliseconds let the queues take in the change before bus mastering is
    // turned off.
    varn_write_flush(hw);
    varn_msec_delay(2);
    return varn_disable_pcie_master(hw);
}

int32_t varn_disable_pcie_master(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    varn_write_reg(hw, VARN_CTRL, VARN_CTRL_GIO_DIS);
    // 800 polls of 100 microseconds give the device about 80 milliseconds to finish its
    // outstanding requests.
    for (uint32_t i = 0; i < kMasterDisablePolls; ++i) {
        if ((varn_read_reg(hw, VARN_STATUS) & VARN_STATUS_GIO) == 0) return VARN_SUCCESS;
        varn_usec_delay(kPollUs);
    }
    varn_hw_dbg("%s: GIO Master Disable bit didn't clear - requesting resets\n", __func__);
    // Remembered for varn_clear_tx_pending, which does nothing without this flag. It is set even
    // where the function goes on to return success.
    hw->mac.flags |= VARN_FLAGS_DOUBLE_RESET_REQUIRED;
    // Compares in enum order, so it covers the Q503, both Q503EM kinds and their VF types. For
    // these the pending bit is not polled, and the flag alone records the timeout.
    if (hw->mac.type >= varn_mac_q503) return VARN_SUCCESS;
    if (TransactionsDrained(hw)) return VARN_SUCCESS;
    varn_hw_dbg("%s: PCIe transaction pending bit also did not clear.\n\n", __func__);
    return VARN_ERR_MASTER_REQUESTS_PENDING;
}

// Empties what is stuck in the transmit path after varn_disable_pcie_master has timed out.
// Loopback is on while this happens, and both registers are put back to the values read at the
// start. The flag itself is not cleared here.
void varn_clear_tx_pending(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    if ((hw->mac.flags & VARN_FLAGS_DOUBLE_RESET_REQUIRED) == 0) return;
    const uint32_t hlreg0 = varn_read_reg(hw, VARN_HLREG0);
    varn_write_reg(hw, VARN_HLREG0, hlreg0 | VARN_HLREG0_LPBK);
    varn_write_flush(hw);
    varn_msec_delay(3);
    (void)TransactionsDrained(hw);
    // The value is kept, so that the clear bit is held for 20 microseconds only and the register
    // then returns to its former content.
    const uint32_t gcr_ext = varn_read_reg(hw, VARN_GCR_EXT);
    varn_write_reg(hw, VARN_GCR_EXT, gcr_ext | VARN_GCR_EXT_BUFFERS_CLEAR);
    varn_write_flush(hw);
    varn_usec_delay(20);
    varn_write_reg(hw, VARN_GCR_EXT, gcr_ext);
    varn_write_reg(hw, VARN_HLREG0, hlreg0);
}

// Turns the 4-bit timeout code of the PCIe Device Control 2 register into a number of
// 100-microsecond polls with 10 percent added. Code 9 picks entry 3, so 5200 becomes 5720 polls or
// 572 milliseconds; a code outside 6 to 14 gives 800 and so 880 polls.
uint32_t varn_pcie_timeout_poll_count(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    static constexpr uint32_t kTimeouts[] = {1300, 800, 800, 5200, 20000, 800, 800, 80000, 34000};
    const uint32_t value = VekReadAdapterPciConfig16(hw->adapter, VARN_PCI_DEVICE_CONTROL2) & 0xF;
    const uint32_t timeout = value >= 6 && value <= 14 ? kTimeouts[value - 6] : 800;
    return timeout * 11 / 10;
}

// Reading a counter is what resets it, so the values are thrown away. The offsets depend on the
// MAC type, and the Q351 has several counters at places of its own.
int32_t varn_clear_hw_cntrs_generic(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    const bool q351 = IsQ351(hw);
    auto read = [hw](uint32_t offset) { (void)varn_read_reg(hw, offset); };
    // Reads count registers from first on: read_run(0x04000, 3) touches 0x4000, 0x4004 and 0x4008.
    auto read_run = [&](uint32_t first, uint32_t count, uint32_t stride = 4) {
        for (uint32_t i = 0; i < count; ++i) read(first + stride * i);
    };
    read_run(0x04000, 3);
    read(0x04010);
    read_run(0x03FA0, 8);
    read(0x04034);
    read(0x04038);
    read(0x04040);
    read(0x03F60);
    read(0x03F68);
    read(q351 ? 0x0CF60 : 0x041A4);
    read(q351 ? 0x0CF68 : 0x041A8);
    // Eight counters of each kind lie 4 bytes apart; the last two kinds have other bases on the
    // Q351.
    for (uint32_t n = 0; n < 8; ++n) {
        read(0x03F00 + 4 * n);
        read(0x03F20 + 4 * n);
        read((q351 ? 0x0CF00 : 0x04140) + 4 * n);
        read((q351 ? 0x0CF20 : 0x04160) + 4 * n);
    }
    if (!q351) read_run(0x03240, 8);
    read_run(0x0405C, 10);
    read_run(0x04088, 4);
    if (q351) read_run(0x03FC0, 8);
    read_run(0x040A4, 6);
    read(0x0CF90);
    read(0x040C0);
    read(0x040C4);
    read_run(0x040D0, 10);
    // The per-queue counters repeat every 0x40 bytes, so queue 2 has its first two at 0x10B0 and
    // 0x60B0. The later MACs also have a pair of registers every 8 bytes from 0x8700.
    for (uint32_t q = 0; q < 16; ++q) {
        read(0x01030 + 0x40 * q);
        read(0x06030 + 0x40 * q);
        if (q351) {
            read(0x01034 + 0x40 * q);
            read(0x06034 + 0x40 * q);
        } else {
            read(0x01034 + 0x40 * q);
            read(0x01038 + 0x40 * q);
            read(0x08700 + 8 * q);
            read(0x08704 + 8 * q);
            read(0x01430 + 0x40 * q);
        }
    }
    // These two MACs keep further counters in the PHY. They need an identified PHY and a read
    // slot, and the results are ignored, so a PHY that does not answer cannot fail the clearing.
    if ((hw->mac.type == varn_mac_q502 || hw->mac.type == varn_mac_q503) && !hw->mac.fpga_platform) {
        if (hw->phy.id == 0) (void)varn_identify_phy(hw);
        if (hw->phy.ops.read_reg != nullptr) {
            for (const uint32_t reg : {59408u, 59409u, 59424u, 59425u}) {
                uint16_t value = 0;
                (void)hw->phy.ops.read_reg(hw, reg, VARN_MDIO_PCS_DEV_TYPE, &value);
            }
        }
    }
    return VARN_SUCCESS;
}

int32_t varn_get_bus_info_generic(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    varn_decode_pcie_link_status(hw, VekReadAdapterPciConfig16(hw->adapter, VARN_PCI_LINK_STATUS));
    return VARN_SUCCESS;
}

// Bits 4 to 9 hold the lane count and bits 0 to 3 the speed code. A status of 0x0083 gives width 8
// and, by code 3, speed 8000. Widths other than 1, 2, 4 and 8 and codes above 3 are stored as 0,
// meaning unknown. A bus type that is already set is kept.
void varn_decode_pcie_link_status(varn_hw* hw, uint16_t link_status) {
    VARN_DEBUG_FUNC();
    if (hw->bus.type == 0) hw->bus.type = VARN_BUS_TYPE_PCI_EXPRESS;
    const uint32_t width = (link_status >> 4) & 0x3F;
    hw->bus.width = width == 1 || width == 2 || width == 4 || width == 8 ? width : 0;
    static constexpr uint32_t kSpeeds[] = {0, 2500, 5000, 8000};
    const uint32_t speed = link_status & 0xF;
    hw->bus.speed = speed < 4 ? kSpeeds[speed] : 0;
    // Fills bus.func and bus.lan_id as well, so that one call leaves the whole bus record up to
    // date.
    hw->mac.ops.set_lan_id(hw);
}

void varn_set_lan_id_multi_port_pcie(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    const uint32_t status = varn_read_reg(hw, VARN_STATUS);
    hw->bus.func = static_cast<uint16_t>((status & VARN_STATUS_LAN_ID_MASK) >> VARN_STATUS_LAN_ID_SHIFT);
    // Taken before the swap below, so lan_id keeps the physical port while func may change: port 0
    // with the swap bit set ends with lan_id 0 and func 1.
    hw->bus.lan_id = static_cast<uint8_t>(hw->bus.func);
    if ((varn_read_reg(hw, varn_mval(hw, VARN_FACTPS)) & kFactpsLanSwap) != 0) hw->bus.func ^= 1;
    // Only this device has its instance number read from the NVM. The word starts at 0, so a
    // failed read that leaves it untouched gives instance 0.
    if (hw->device_id == kDevice15ce) {
        uint16_t word = 0;
        (void)hw->eeprom.ops.read(hw, kInstanceIdWord, &word);
        hw->bus.instance_id = (word & kInstanceIdBit) != 0 ? 1 : 0;
    }
}

// The table sizes, queue counts and MSI-X count the later 10-gigabit parts
// share; only their receive packet buffer differs.
void varn_set_mac_table_sizes(varn_hw* hw, uint32_t rx_pb_size) {
    // mac.type and mvals must be set before this call, because the MSI-X count depends on the type
    // and the FWSM offset on the table.
    hw->mac.mcft_size = 128;
    hw->mac.vft_size = 128;
    hw->mac.num_rar_entries = 128;
    hw->mac.rar_highwater = 1;
    // Counted in kilobytes: varn_set_rxpba_generic shifts its shares left by 10 before writing
    // them.
    hw->mac.rx_pb_size = rx_pb_size;
    hw->mac.max_tx_queues = 128;
    hw->mac.max_rx_queues = 128;
    hw->mac.max_msix_vectors = varn_get_pcie_msix_count_generic(hw);
    constexpr uint32_t kFwsmManageability = 0xE;
    // True when the firmware mode field, bits 1 to 3 of FWSM, is not zero.
    hw->mac.arc_subsystem_valid = (varn_read_reg(hw, varn_mval(hw, VARN_FWSM)) & kFwsmManageability) != 0;
}

// The limit keeps the answer within what the MAC type may use, whatever the configuration space
// reports. A type not listed, such as a VF, gets 1 without a configuration read.
uint16_t varn_get_pcie_msix_count_generic(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    uint32_t offset = 0;
    uint16_t limit = 0;
    switch (hw->mac.type) {
        case varn_mac_q351:
            offset = VARN_PCI_MSIX_CONTROL_Q351;
            limit = 19;
            break;
        case varn_mac_q352:
        case varn_mac_q502:
        case varn_mac_q503:
        case varn_mac_q503em_x:
        case varn_mac_q503em_a:
            offset = VARN_PCI_MSIX_CONTROL;
            limit = 64;
            break;
        default:
            return 1;
    }
    // The low 11 bits hold the table size less one: 0x3F means 64 vectors. On a Q351 a field of 31
    // means 32, which is cut to 19.
    const uint16_t count = static_cast<uint16_t>((VekReadAdapterPciConfig16(hw->adapter, offset) & 0x7FF) + 1);
    return count > limit ? limit : count;
}

// Reads the address from receive address entry 0, lowest byte first: a low register of 0x44332211
// gives the bytes 11, 22, 33 and 44, and the last two come from the low half of the high register.
// mac_addr must have room for six bytes.
int32_t varn_get_mac_addr_generic(varn_hw* hw, uint8_t* mac_addr) {
    VARN_DEBUG_FUNC();
    const uint32_t low = varn_read_reg(hw, VARN_RAL(0));
    const uint32_t high = varn_read_reg(hw, VARN_RAH(0));
    for (uint32_t i = 0; i < 4; ++i) mac_addr[i] = static_cast<uint8_t>(low >> (8 * i));
    for (uint32_t i = 0; i < 2; ++i) mac_addr[4 + i] = static_cast<uint8_t>(high >> (8 * i));
    return VARN_SUCCESS;
}

// Answers the raw pointer word; SanMacOffset is the place that rejects 0 and 0xFFFF.
int32_t varn_get_san_mac_addr_offset(varn_hw* hw, uint16_t* san_mac_offset) {
    VARN_DEBUG_FUNC();
    return hw->eeprom.ops.read(hw, kSanMacPtr, san_mac_offset);
}

// Success is the answer in each case. A missing block or a failed read shows as an address of six
// 0xFF bytes, which callers must test for.
int32_t varn_get_san_mac_addr_generic(varn_hw* hw, uint8_t* san_mac_addr) {
    VARN_DEBUG_FUNC();
    uint16_t offset = 0;
    bool complete = SanMacOffset(hw, &offset, __func__);
    for (uint32_t i = 0; complete && i < 3; ++i) {
        uint16_t word = 0;
        if (hw->eeprom.ops.read(hw, static_cast<uint16_t>(offset + i), &word) != VARN_SUCCESS) {
            varn_hw_dbg("%s: eeprom read at offset %d failed\n", __func__, offset + i);
            complete = false;
            break;
        }
        san_mac_addr[2 * i] = static_cast<uint8_t>(word);
        san_mac_addr[2 * i + 1] = static_cast<uint8_t>(word >> 8);
    }
    if (!complete) {
        // Overwrites the bytes already stored when a later word fails, so the caller never gets
        // half an address.
        for (uint32_t i = 0; i < 6; ++i) san_mac_addr[i] = 0xFF;
    }
    return VARN_SUCCESS;
}

// A write that fails is answered (the NVM would hold a torn address).
int32_t varn_set_san_mac_addr_generic(varn_hw* hw, uint8_t* san_mac_addr) {
    VARN_DEBUG_FUNC();
    uint16_t offset = 0;
    // No reporter is passed, so a failed pointer read is not logged; it gives the same error as a
    // missing block.
    if (!SanMacOffset(hw, &offset, nullptr)) return VARN_ERR_NO_SAN_ADDR_PTR;
    for (uint32_t i = 0; i < 3; ++i) {
        // The even byte goes into the low half, matching varn_get_san_mac_addr_generic: the bytes
        // 0x12 and 0x34 become the word 0x3412.
        const uint16_t word = static_cast<uint16_t>(san_mac_addr[2 * i] | (san_mac_addr[2 * i + 1] << 8));
        const int32_t status = hw->eeprom.ops.write(hw, static_cast<uint16_t>(offset + i), word);
        if (status != VARN_SUCCESS) return status;
    }
    return VARN_SUCCESS;
}

// Both prefixes start as 0xFFFF and each path returns success, so 0xFFFF is the only sign that a
// prefix was not found.
int32_t varn_get_wwn_prefix_generic(varn_hw* hw, uint16_t* wwnn_prefix, uint16_t* wwpn_prefix) {
    VARN_DEBUG_FUNC();
    *wwnn_prefix = 0xFFFF;
    *wwpn_prefix = 0xFFFF;
    uint16_t pointer = 0;
    if (hw->eeprom.ops.read(hw, kAltMacPtr, &pointer) != VARN_SUCCESS) {
        varn_hw_dbg("%s: eeprom read at offset %d failed\n", __func__, kAltMacPtr);
        return VARN_SUCCESS;
    }
    if (!ValidPointer(pointer)) return VARN_SUCCESS;
    uint16_t caps = 0;
    if (hw->eeprom.ops.read(hw, pointer, &caps) != VARN_SUCCESS) {
        varn_hw_dbg("%s: eeprom read at offset %d failed\n", __func__, pointer);
        return VARN_SUCCESS;
    }
    // Bit 0 of the block's first word says whether the prefixes are there; they are words 7 and 8
    // of the block.
    if ((caps & 0x1) == 0) return VARN_SUCCESS;
    // A failure here does not end the function, so the second prefix is still read and may be
    // valid on its own.
    if (hw->eeprom.ops.read(hw, static_cast<uint16_t>(pointer + 7), wwnn_prefix) != VARN_SUCCESS) {
        varn_hw_dbg("%s: eeprom read at offset %d failed\n", __func__, pointer + 7);
    }
    if (hw->eeprom.ops.read(hw, static_cast<uint16_t>(pointer + 8), wwpn_prefix) != VARN_SUCCESS) {
        varn_hw_dbg("%s: eeprom read at offset %d failed\n", __func__, pointer + 8);
    }
    return VARN_SUCCESS;
}

// Unlike the WWN prefixes, a failed read is returned as an error. Success with 0xFFFF in bs means
// that there is no boot information, because bit 5 of the capability word is clear or the pointer
// is invalid; otherwise bs is 0 or 1.
int32_t varn_get_fcoe_boot_status_generic(varn_hw* hw, uint16_t* bs) {
    VARN_DEBUG_FUNC();
    *bs = 0xFFFF;
    uint16_t caps = 0;
    int32_t status = hw->eeprom.ops.read(hw, kFcoeCaps, &caps);
    if (status != VARN_SUCCESS) return status;
    if ((caps & (1u << 5)) == 0) return VARN_SUCCESS;
    uint16_t pointer = 0;
    status = hw->eeprom.ops.read(hw, kIscsiFcoePtr, &pointer);
    if (status != VARN_SUCCESS) return status;
    if (!ValidPointer(pointer)) return VARN_SUCCESS;
    uint16_t flags = 0;
    status = hw->eeprom.ops.read(hw, pointer, &flags);
    if (status != VARN_SUCCESS) return status;
    *bs = flags & 0x1;
    return VARN_SUCCESS;
}

// A failed read answers its status with the capabilities 0, never an
// unfilled word.
int32_t varn_get_device_caps_generic(varn_hw* hw, uint16_t* device_caps) {
    VARN_DEBUG_FUNC();
    uint16_t caps = 0;
    const int32_t status = hw->eeprom.ops.read(hw, kDeviceCaps, &caps);
    *device_caps = status == VARN_SUCCESS ? caps : 0;
    return status;
}

void varn_enable_rx_generic(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    SetBits(hw, VARN_RXCTRL, VARN_RXCTRL_RXEN);
    // Gives back the loopback that varn_disable_rx_generic took away. Clearing the flag makes this
    // happen once, so a later enable does not turn on a loopback that has been switched off since.
    if (!IsQ351(hw) && hw->mac.local_loopback_was_enabled) {
        SetBits(hw, VARN_PFDTXGSWC, VARN_PFDTXGSWC_VT_LBEN);
        hw->mac.local_loopback_was_enabled = false;
    }
}

void varn_disable_rx_generic(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    const uint32_t rxctrl = varn_read_reg(hw, VARN_RXCTRL);
    // More than a shortcut: on a second disable the loopback bit is already clear, and going on
    // would overwrite the saved flag with false, so that the next enable could not restore it.
    if ((rxctrl & VARN_RXCTRL_RXEN) == 0) return;
    if (!IsQ351(hw)) {
        const uint32_t pfdtxgswc = varn_read_reg(hw, VARN_PFDTXGSWC);
        if ((pfdtxgswc & VARN_PFDTXGSWC_VT_LBEN) != 0) {
            // The loopback is switched off before the receiver, and the flag records that it had
            // been on.
            varn_write_reg(hw, VARN_PFDTXGSWC, pfdtxgswc & ~VARN_PFDTXGSWC_VT_LBEN);
            hw->mac.local_loopback_was_enabled = true;
        } else {
            hw->mac.local_loopback_was_enabled = false;
        }
    }
    varn_write_reg(hw, VARN_RXCTRL, rxctrl & ~VARN_RXCTRL_RXEN);
}

// Only the RXEN bit of regval counts; its other bits are not written anywhere.
int32_t varn_enable_rx_dma_generic(varn_hw* hw, uint32_t regval) {
    VARN_DEBUG_FUNC();
    if ((regval & VARN_RXCTRL_RXEN) != 0) {
        varn_enable_rx(hw);
    } else {
        varn_disable_rx(hw);
    }
    return VARN_SUCCESS;
}

// Waits until the security block reports that it is empty. A timeout is logged and still answered
// with success, so callers cannot tell the two apart by the result.
int32_t varn_disable_sec_rx_path_generic(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    SetBits(hw, VARN_SECRXCTRL, VARN_SECRXCTRL_RX_DIS);
    for (uint32_t i = 0; i < kSecRxPolls; ++i) {
        if ((varn_read_reg(hw, VARN_SECRXSTAT) & VARN_SECRXSTAT_SECRX_RDY) != 0) return VARN_SUCCESS;
        varn_usec_delay(kSecRxPollUs);
    }
    varn_hw_dbg("%s: Rx unit being enabled before security path fully disabled.  Continuing with init.\n", __func__);
    return VARN_SUCCESS;
}

int32_t varn_enable_sec_rx_path_generic(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    ClearBits(hw, VARN_SECRXCTRL, VARN_SECRXCTRL_RX_DIS);
    // Makes sure the write has reached the device before the caller goes on.
    varn_write_flush(hw);
    return VARN_SUCCESS;
}

int32_t varn_toggle_txdctl_generic(varn_hw* hw, uint32_t vf_number) {
    VARN_DEBUG_FUNC();
    if (vf_number >= 64) return VARN_ERR_PARAM;
    uint32_t per_pool = 0;
    // The two low bits give the pool layout and so the queues per pool. Pool 5 in mode 2 owns four
    // queues, 20 to 23. Mode 0 has no pools, which makes the call a configuration error.
    switch (varn_read_reg(hw, VARN_GCR_EXT) & 0x3) {
        case 1:
            per_pool = 8;
            break;
        case 2:
            per_pool = 4;
            break;
        case 3:
            per_pool = 2;
            break;
        default:
            return VARN_ERR_CONFIG;
    }
    for (uint32_t k = 0; k < per_pool; ++k) {
        const uint32_t offset = VARN_TXDCTL(vf_number * per_pool + k);
        SetBits(hw, offset, VARN_XDCTL_ENABLE);
        // The flush between the two writes makes the device see the enable bit go up before it
        // goes down again.
        varn_write_flush(hw);
        ClearBits(hw, offset, VARN_XDCTL_ENABLE);
        varn_write_flush(hw);
    }
    return VARN_SUCCESS;
}

// Splits the receive space left after headroom, in kilobytes, among num_pb buffers and the
// transmit space evenly. headroom must not exceed rx_pb_size, as the subtraction is unsigned. A
// strategy other than 0 or 1 leaves the receive sizes of the buffers in use as they are.
void varn_set_rxpba_generic(varn_hw* hw, int32_t num_pb, uint32_t headroom, int32_t strategy) {
    VARN_DEBUG_FUNC();
    uint32_t tx_size = kRxPbBytes;
    uint32_t tx_threshold = 150;
    // No buffers counts as one, with the defaults above. They match the formula for one buffer:
    // 160 KB less 10 is 150.
    if (num_pb <= 0) {
        num_pb = 1;
    } else {
        tx_size = kRxPbBytes / static_cast<uint32_t>(num_pb);
        // The threshold is the buffer size in kilobytes less 10: eight buffers have 20480 bytes
        // each, so 20 KB and a threshold of 10.
        tx_threshold = (tx_size >> 10) - 10;
    }
    const uint32_t n = static_cast<uint32_t>(num_pb) > kPacketBuffers ? kPacketBuffers : static_cast<uint32_t>(num_pb);
    uint32_t available = hw->mac.rx_pb_size - headroom;
    uint32_t i = 0;
    if (strategy == 1 || strategy == 0) {
        if (strategy == 1) {
            // The first half of the buffers shares five eighths of the space. With 512 KB and
            // eight buffers each of the first four gets 512 * 5 / 32 = 80 KB; the 192 KB left give
            // the other four 48 KB each. Strategy 0 skips this step and gives all eight 64 KB.
            const uint32_t weighted = available * 5 / (static_cast<uint32_t>(num_pb) * 4);
            for (; i < static_cast<uint32_t>(num_pb) / 2 && i < n; ++i) {
                varn_write_reg(hw, VARN_RXPBSIZE_BASE + 4 * i, weighted << 10);
            }
            available -= weighted * (static_cast<uint32_t>(num_pb) / 2);
        }
        const uint32_t remaining = static_cast<uint32_t>(num_pb) - i;
        const uint32_t share = available / remaining;
        for (; i < n; ++i) varn_write_reg(hw, VARN_RXPBSIZE_BASE + 4 * i, share << 10);
    }
    for (i = 0; i < n; ++i) {
        varn_write_reg(hw, VARN_TXPBSIZE_BASE + 4 * i, tx_size);
        varn_write_reg(hw, VARN_TXPBTHRESH_BASE + 4 * i, tx_threshold);
    }
    // Buffers not in use are set to 0, so that sizes from an earlier, larger configuration do not
    // remain.
    for (; i < kPacketBuffers; ++i) {
        varn_write_reg(hw, VARN_RXPBSIZE_BASE + 4 * i, 0);
        varn_write_reg(hw, VARN_TXPBSIZE_BASE + 4 * i, 0);
        varn_write_reg(hw, VARN_TXPBTHRESH_BASE + 4 * i, 0);
    }
}

int32_t varn_led_on_generic(varn_hw* hw, uint32_t index) {
    VARN_DEBUG_FUNC();
    return SetLedMode(hw, index, kLedOn);
}

int32_t varn_led_off_generic(varn_hw* hw, uint32_t index) {
    VARN_DEBUG_FUNC();
    return SetLedMode(hw, index, kLedOff);
}

int32_t varn_blink_led_start_generic(varn_hw* hw, uint32_t index) {
    VARN_DEBUG_FUNC();
    if (index >= kLedCount) return VARN_ERR_PARAM;
    const uint32_t led = varn_read_reg(hw, VARN_LEDCTL);
    uint32_t speed = 0;
    bool link_up = false;
    (void)varn_check_link(hw, &speed, &link_up, false);
    // With the link down, AUTOC is changed first and given 10 milliseconds to take effect. link_up
    // starts as false, so a check that gives no answer is treated as no link.
    if (!link_up) {
        const int32_t status = ModifyAutoc(hw, kAutocFlu | VARN_AUTOC_AN_RESTART, 0);
        if (status != VARN_SUCCESS) return status;
        varn_write_flush(hw);
        varn_msec_delay(10);
    }
    const uint32_t shift = LedShift(index);
    varn_write_reg(hw, VARN_LEDCTL, (led & ~(VARN_LED_MODE_MASK << shift)) | (VARN_LED_BLINK << shift));
    varn_write_flush(hw);
    return VARN_SUCCESS;
}

// Undoes the AUTOC change of varn_blink_led_start_generic, and does so even if that call found the
// link up and changed nothing. The LED goes to the link-active mode, not to the mode it had
// before. If AUTOC cannot be accessed, the LED keeps blinking.
int32_t varn_blink_led_stop_generic(varn_hw* hw, uint32_t index) {
    VARN_DEBUG_FUNC();
    if (index >= kLedCount) return VARN_ERR_PARAM;
    const uint32_t led = varn_read_reg(hw, VARN_LEDCTL);
    const int32_t status = ModifyAutoc(hw, VARN_AUTOC_AN_RESTART, kAutocFlu);
    if (status != VARN_SUCCESS) return status;
    const uint32_t shift = LedShift(index);
    varn_write_reg(hw, VARN_LEDCTL,
                   (led & ~((VARN_LED_MODE_MASK | VARN_LED_BLINK) << shift)) | (kLedLinkActive << shift));
    varn_write_flush(hw);
    return VARN_SUCCESS;
}

// Looks for the LED already set to show link activity; the lowest index wins. A LEDCTL of
// 0x00000400 has mode 4 in its second byte and gives 1. Without a match the MAC type decides.
int32_t varn_init_led_link_act_generic(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    const uint32_t led = varn_read_reg(hw, VARN_LEDCTL);
    for (uint32_t i = 0; i < kLedCount; ++i) {
        if (((led >> LedShift(i)) & VARN_LED_MODE_MASK) == kLedLinkActive) {
            hw->mac.led_link_act = static_cast<uint8_t>(i);
            return VARN_SUCCESS;
        }
    }
    hw->mac.led_link_act =
        hw->mac.type == varn_mac_q503em_x || hw->mac.type == varn_mac_q503em_a ? 1 : 2;
    return VARN_SUCCESS;
}

// Each of the eight priorities has 3 bits in the register: a value of 0x8 maps priority 1 to class
// 1 and the others to class 0. map must have room for eight bytes.
void varn_dcb_get_rtrup2tc_generic(varn_hw* hw, uint8_t* map) {
    VARN_DEBUG_FUNC();
    const uint32_t value = varn_read_reg(hw, VARN_RTRUP2TC);
    for (uint32_t i = 0; i < 8; ++i) map[i] = static_cast<uint8_t>((value >> (3 * i)) & 0x7);
}

// Needs the mode field of FWSM to be exactly 0x4 and the management receive bit to be set. MAC
// types after the Q502 in the enum pass with that; the earlier ones must also have the FACTPS bit
// clear.
bool varn_manageability_enabled(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    const uint32_t fwsm = varn_read_reg(hw, varn_mval(hw, VARN_FWSM));
    if ((fwsm & 0xE) != 0x4) return false;
    if ((varn_read_reg(hw, VARN_MANC) & VARN_MANC_RCV_TCO_EN) == 0) return false;
    if (hw->mac.type > varn_mac_q502) return true;
    return (varn_read_reg(hw, varn_mval(hw, VARN_FACTPS)) & kFactpsMngCg) == 0;
}

// Looser than varn_manageability_enabled: it tests one bit, not the whole field, so an FWSM of 0x6
// counts as present but not as enabled. The Q351 answers false without a register read.
bool varn_manageability_present(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    if (IsQ351(hw)) return false;
    return (varn_read_reg(hw, varn_mval(hw, VARN_FWSM)) & 0x4) != 0;
}

// The plain access takes no lock, so it reports false, and prot_autoc_write_generic ignores the
// flag it gets back.
int32_t prot_autoc_read_generic(varn_hw* hw, bool* locked, uint32_t* reg_val) {
    VARN_DEBUG_FUNC();
    *locked = false;
    *reg_val = varn_read_reg(hw, VARN_AUTOC);
    return VARN_SUCCESS;
}

// Does not flush; a caller that waits for the effect, such as varn_blink_led_start_generic,
// flushes itself.
int32_t prot_autoc_write_generic(varn_hw* hw, uint32_t reg_val, bool) {
    VARN_DEBUG_FUNC();
    varn_write_reg(hw, VARN_AUTOC, reg_val);
    return VARN_SUCCESS;
}

}  // extern "C"
