// What the embedded Q503 variants reach beside the MAC: the sideband to the
// internal link block (by registers or by firmware command), the PHY token
// the Q503EM_a firmware grants, the semaphores of both variants with the
// I2C port selection, the CS4227 retimer behind the Q503EM_x SFP cage with
// its port expander, clause-22 MDIO, the external 10GBASE-T PHY and the PHY
// the device firmware drives. A sideband command the firmware answers with
// any status but 1 fails with the host-interface status, as the firmware did
// not carry it out.
#include <cstring>
#include <initializer_list>

#include "varn_mac.h"
#include "varn_manage.h"
#include "varn_osdep.h"
#include "varn_parts_early.h"
#include "varn_parts_q503.h"
#include "varn_phy.h"
#include "varn_slot_api.h"
#include "varn_status.h"
#include "varn_type.h"

namespace {

constexpr uint32_t kSidebandControl = 0x11144;
constexpr uint32_t kSidebandData = 0x11148;
constexpr uint32_t kSidebandBusy = 1u << 31;
// A finished sideband access with either of these bits set counts as failed. The code reported in
// the debug text sits just above them, in bits 20 to 27.
constexpr uint32_t kSidebandErrorBits = 0x3u << 18;
// With the 10-microsecond delay between reads, a busy sideband is given up after about 1 ms.
constexpr uint32_t kSidebandPolls = 100;
constexpr uint32_t kSidebandPollUs = 10;
// Register access to the sideband takes the semaphore bits of both PHYs, whichever port asks,
// because both ports go through the same control and data registers.
constexpr uint32_t kBothPhyPorts = VARN_GSSR_PHY0_SM | VARN_GSSR_PHY1_SM;

constexpr uint8_t kSidebandCommand = 0x0B;
constexpr uint8_t kTokenCommand = 0x0A;
constexpr uint8_t kFwPhyCommand = 0x05;
constexpr uint8_t kTokenRetry = 0x80;

// This bit of a semaphore mask stands for the firmware's PHY token. The Q503a acquire and release
// strip it before they pass the remaining bits to the Q502 functions.
constexpr uint32_t kTokenBit = 0x40000000u;
// A Q503em semaphore request that contains either of these bits also switches the I2C port
// selection.
constexpr uint32_t kI2cBits = 0x1800;
constexpr uint32_t kTokenAttempts = 999;
constexpr uint32_t kI2cPortSelect = 1u << 1;

constexpr uint32_t kMscaWrite22 = 0x14000000u;
constexpr uint32_t kMscaRead22 = 0x18000000u;

constexpr uint8_t kPortExpander = 0xE0;
constexpr uint8_t kExpanderOutput = 1;
constexpr uint8_t kExpanderDirection = 3;
constexpr uint8_t kRetimerResetLine = 1u << 1;
constexpr uint16_t kRetimerGlobalStatus = 0x0181;
constexpr uint16_t kRetimerEepromStatus = 0x5001;
constexpr uint16_t kRetimerScratch = 0x0002;
// The marker every driver of the retimer leaves in its scratch register.
constexpr uint16_t kRetimerResetComplete = 0x5A5A;
// This marker means that a reset is under way. varn_check_cs4227 waits and looks again when it
// finds it, while a value that is neither marker makes it reset the retimer.
constexpr uint16_t kRetimerResetPending = 0xA5A5;
constexpr uint32_t kRetimerTries = 15;

constexpr uint32_t kFwPhyAttempts = 50;
constexpr uint32_t kFwPhyRetryUs = 20;
constexpr uint16_t kActivityInit = 1;
constexpr uint16_t kActivitySetupLink = 2;
constexpr uint16_t kActivityLinkInfo = 3;
constexpr uint16_t kActivityLinkDown = 4;
constexpr uint16_t kActivityReset = 5;
constexpr uint16_t kActivityPhyInfo = 7;
constexpr uint32_t kFwPhyOvertemp = 1u << 25;
constexpr uint32_t kFwPhyPauseTx = 0x10000;
constexpr uint32_t kFwPhyPauseRx = 0x20000;
// These bits go into each link set-up request whatever the speeds, pause mode or EEE setting.
constexpr uint32_t kFwPhyAlways = 0x480000;
constexpr uint32_t kFwPhyEee = 0x100000;
// Firmware speed bits and the link-speed masks they stand for.
constexpr struct {
    uint32_t firmware;
    uint32_t speed;
} kFwPhySpeeds[] = {{0x1, VARN_LINK_SPEED_10_FULL},   {0x2, VARN_LINK_SPEED_100_FULL},
                    {0x4, VARN_LINK_SPEED_1GB_FULL},  {0x8, VARN_LINK_SPEED_2_5GB_FULL},
                    {0x10, VARN_LINK_SPEED_5GB_FULL}, {0x20, VARN_LINK_SPEED_10GB_FULL}};

constexpr uint32_t kPhyLedCount = 3;
constexpr uint32_t kPhyLedOn = 1u << 8;

// The replies carry their data words with the high byte first, so the bytes 12 34 56 78 (hex) give
// 0x12345678 on a host of either byte order. It needs four readable bytes but no alignment.
uint32_t BigEndian(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

void PutBigEndian(uint8_t* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// A command block of the family's second header form, sent with its reply
// copied back into `bytes`.
template <size_t N>
int32_t SendWithReply(varn_hw* hw, uint8_t (&bytes)[N]) {
    // The block goes out as 32-bit words, so a size such as 10 would lose its last two bytes in
    // the division. The check stops that at compile time.
    static_assert(N % 4 == 0, "whole words");
    // A byte array need not be aligned for 32-bit access, so the command travels in a real word
    // array and is copied both ways.
    uint32_t words[N / 4];
    std::memcpy(words, bytes, N);
    const int32_t status = varn_host_interface_command(hw, words, N, VARN_HI_COMMAND_TIMEOUT_MS, true);
    // The copy back happens on failure too. Callers therefore look at the returned status before
    // they trust the reply bytes, and must rebuild the command before sending it again, as its own
    // bytes are overwritten.
    std::memcpy(bytes, words, N);
    return status;
}

// Asks for the token or gives it back, as byte 5 says, on behalf of the port in byte 4. The return
// value covers only the delivery of the command. The firmware's verdict comes through
// reply_status, taken from byte 2 of the reply, and the two callers judge it differently.
int32_t TokenCommand(varn_hw* hw, bool give_back, uint8_t* reply_status) {
    uint8_t bytes[8] = {kTokenCommand, 2, 0, VARN_HI_NO_CHECKSUM, hw->bus.lan_id, give_back ? uint8_t{1} : uint8_t{0}};
    const int32_t status = SendWithReply(hw, bytes);
    *reply_status = bytes[2];
    return status;
}

// Runs one indirect access: wait until the interface is idle, write the address with the device
// type in the top four bits, wait again, then check the error bits. The semaphore is held from the
// first wait until the data is read, since another user in between would replace the address or
// the data. On a failed read *data keeps its old value.
int32_t SidebandByRegisters(varn_hw* hw, uint32_t reg, uint32_t device_type, uint32_t* data, bool write) {
    int32_t status = varn_acquire_swfw_semaphore(hw, kBothPhyPorts);
    if (status != VARN_SUCCESS) return status;
    uint32_t control = 0;
    // An earlier command may still be running. Writing a new address before it ends would disturb
    // it, so a timeout here skips the access but still reaches the release below.
    status = varn_nexa_wait(hw, nullptr);
    if (status == VARN_SUCCESS) {
        varn_write_reg(hw, kSidebandControl, reg | (device_type << 28));
        if (write) varn_write_reg(hw, kSidebandData, *data);
        status = varn_nexa_wait(hw, &control);
    }
    // Going idle does not mean success. A control value of 0x01240000, for example, is not busy
    // but has bit 18 set, so it is reported as error 0x12 and returned as VARN_ERR_PHY.
    if (status == VARN_SUCCESS && (control & kSidebandErrorBits) != 0) {
        varn_hw_dbg(write ? "%s: Failed to write, error %x\n\n" : "%s: Failed to read, error %x\n\n",
                    write ? "varn_write_nexa_sb_reg_q503" : "varn_read_nexa_sb_reg_q503", (control >> 20) & 0xFF);
        status = VARN_ERR_PHY;
    }
    if (status == VARN_SUCCESS && !write) *data = varn_read_reg(hw, kSidebandData);
    varn_release_swfw_semaphore(hw, kBothPhyPorts);
    return status;
}

// The firmware's status byte tells whether it carried the access out: a
// delivered command that it refused is a failure too, else a refused write
// would read as done and a refused read's value as the register's.
int32_t SidebandByFirmware(varn_hw* hw, uint32_t reg, uint32_t* data, bool write) {
    // Bytes 0 to 3 are the header, where 0x0A is the count of bytes after it. Then come the port,
    // the direction (1 for a write) and the register's low 16 bits, high byte first: register
    // 0x4B00 is sent as 4B 00. The device type has no place in this form, and the callers drop it.
    uint8_t bytes[16] = {kSidebandCommand,
                         0x0A,
                         0,
                         VARN_HI_NO_CHECKSUM,
                         hw->bus.lan_id,
                         write ? uint8_t{1} : uint8_t{0},
                         static_cast<uint8_t>(reg >> 8),
                         static_cast<uint8_t>(reg)};
    // The value to write starts at byte 10, but a read's result comes back at byte 4, as command
    // and reply are laid out differently.
    if (write) PutBigEndian(&bytes[10], *data);
    const int32_t status = SendWithReply(hw, bytes);
    // The value is stored ahead of both checks, so *data changes on a failed read as well and
    // means something only together with VARN_SUCCESS.
    if (!write) *data = BigEndian(&bytes[4]);
    if (status != VARN_SUCCESS) return status;
    if (bytes[2] != VARN_COMMAND_STATUS_OK) {
        varn_hw_dbg("%s: Host interface error=%x.\n", write ? "varn_write_nexa_sb_reg_q503a" : "varn_read_nexa_sb_reg_q503a",
                    bytes[2]);
        return VARN_ERR_HOST_INTERFACE_COMMAND;
    }
    return VARN_SUCCESS;
}

// Does a clause-22 access in a single command, with the register number in the field from bit 16
// and no separate address cycle. PHY address 1 and register 2 on a read give 0x18220000 plus the
// busy bit. It takes no semaphore itself; Q503aPhyAccess does so around the MDI operations it
// calls.
int32_t Mdio22(varn_hw* hw, uint32_t reg, uint16_t* data, bool write) {
    const uint32_t command = (hw->phy.addr << 21) | VARN_MSCA_BUSY | (write ? kMscaWrite22 : kMscaRead22) | (reg << 16);
    // The data must be in place before the command register is written, because that write starts
    // the transfer.
    if (write) varn_write_reg(hw, VARN_MSRWD, *data);
    varn_write_reg(hw, VARN_MSCA, command);
    for (uint32_t i = 0; i < VARN_MDIO_POLLS; ++i) {
        varn_usec_delay(VARN_MDIO_POLL_US);
        if ((varn_read_reg(hw, VARN_MSCA) & VARN_MSCA_BUSY) == 0) {
            // Read data arrives in the upper half of the register while write data goes into the
            // lower half, so 0xABCD0000 yields 0xABCD.
            if (!write) *data = static_cast<uint16_t>(varn_read_reg(hw, VARN_MSRWD) >> 16);
            return VARN_SUCCESS;
        }
    }
    varn_hw_dbg(write ? "%s: PHY write cmd didn't complete\n\n" : "%s: PHY read command did not complete.\n\n",
                write ? "varn_write_phy_reg_mdi_22" : "varn_read_phy_reg_mdi_22");
    return VARN_ERR_PHY;
}

// Wraps the MDI operation of the PHY in the port's PHY semaphore and the firmware's token, both
// asked for in one mask so that the acquire function keeps their order. A failure to acquire is
// reported as VARN_ERR_SWFW_SYNC whatever its cause, and an operation that is not set gives
// VARN_NOT_IMPLEMENTED after the semaphore is released again.
int32_t Q503aPhyAccess(varn_hw* hw, uint32_t reg, uint32_t device_type, uint16_t* data, bool write) {
    const uint32_t mask = hw->phy.phy_semaphore_mask | kTokenBit;
    if (varn_acquire_swfw_semaphore(hw, mask) != VARN_SUCCESS) return VARN_ERR_SWFW_SYNC;
    int32_t status = VARN_NOT_IMPLEMENTED;
    if (write && hw->phy.ops.write_reg_mdi != nullptr) status = hw->phy.ops.write_reg_mdi(hw, reg, device_type, *data);
    if (!write && hw->phy.ops.read_reg_mdi != nullptr) status = hw->phy.ops.read_reg_mdi(hw, reg, device_type, data);
    varn_release_swfw_semaphore(hw, mask);
    return status;
}

// Bits without an entry in the table are dropped. Firmware bits 0x24, for example, become the 1 Gb
// and 10 Gb full-duplex masks, and FirmwareFromSpeeds turns these back into 0x24.
uint32_t SpeedsFromFirmware(uint32_t bits) {
    uint32_t speeds = 0;
    for (const auto& entry : kFwPhySpeeds) {
        if ((bits & entry.firmware) != 0) speeds |= entry.speed;
    }
    return speeds;
}

uint32_t FirmwareFromSpeeds(uint32_t speeds) {
    uint32_t bits = 0;
    for (const auto& entry : kFwPhySpeeds) {
        if ((speeds & entry.speed) != 0) bits |= entry.firmware;
    }
    return bits;
}

// A reset is held off either by the driver's own flag or by the check made through
// varn_check_reset_blocked. The callers treat a blocked reset as success and leave the PHY alone.
bool ResetBlocked(varn_hw* hw) { return hw->phy.reset_disable || varn_check_reset_blocked(hw); }

// Switches the LED at the PHY first and then at the MAC, stopping at the first error. The PHY has
// one register for each LED, so index 2 uses 0xC432, and index 3 or more is refused before any
// access. Only the on bit is changed there; the other bits of the register are written back as
// read.
int32_t ExtPhyLed(varn_hw* hw, uint32_t index, bool on) {
    if (index >= kPhyLedCount) return VARN_ERR_PARAM;
    uint16_t value = 0;
    int32_t status = varn_read_phy_reg(hw, 0xC430 + index, VARN_MDIO_VENDOR_DEV_TYPE, &value);
    if (status != VARN_SUCCESS) return status;
    value = static_cast<uint16_t>(on ? value | kPhyLedOn : value & ~kPhyLedOn);
    status = varn_write_phy_reg(hw, 0xC430 + index, VARN_MDIO_VENDOR_DEV_TYPE, value);
    if (status != VARN_SUCCESS) return status;
    return on ? varn_led_on_generic(hw, index) : varn_led_off_generic(hw, index);
}

// Sets bits without clearing those already there, so it can be repeated without harm to other
// settings. Nothing is written if the read fails, as the old bits would then be lost.
int32_t SetPhyBits(varn_hw* hw, uint32_t reg, uint32_t mmd, uint16_t bits) {
    uint16_t value = 0;
    int32_t status = varn_read_phy_reg(hw, reg, mmd, &value);
    if (status != VARN_SUCCESS) return status;
    return varn_write_phy_reg(hw, reg, mmd, static_cast<uint16_t>(value | bits));
}

}  // namespace

extern "C" {

// ---- Sideband ------------------------------------------------------------------------------

int32_t varn_nexa_wait(varn_hw* hw, uint32_t* ctrl) {
    // Polls until the busy bit clears or the tries run out. The last value read is handed out on a
    // timeout too, and a caller that doesn't need it passes a null pointer. This function takes no
    // semaphore, so the caller must hold it across the wait and the access.
    uint32_t value = 0;
    for (uint32_t i = 0; i < kSidebandPolls; ++i) {
        value = varn_read_reg(hw, kSidebandControl);
        if ((value & kSidebandBusy) == 0) break;
        varn_usec_delay(kSidebandPollUs);
    }
    if (ctrl != nullptr) *ctrl = value;
    if ((value & kSidebandBusy) != 0) {
        varn_hw_dbg("%s: Wait timed out\n\n", __func__);
        return VARN_ERR_PHY;
    }
    return VARN_SUCCESS;
}

int32_t varn_read_nexa_sb_reg_q503(varn_hw* hw, uint32_t reg, uint32_t device_type, uint32_t* data) {
    VARN_DEBUG_FUNC();
    return SidebandByRegisters(hw, reg, device_type, data, false);
}

int32_t varn_write_nexa_sb_reg_q503(varn_hw* hw, uint32_t reg, uint32_t device_type, uint32_t data) {
    VARN_DEBUG_FUNC();
    return SidebandByRegisters(hw, reg, device_type, &data, true);
}

int32_t varn_read_nexa_sb_reg_q503a(varn_hw* hw, uint32_t reg, uint32_t, uint32_t* data) {
    VARN_DEBUG_FUNC();
    return SidebandByFirmware(hw, reg, data, false);
}

int32_t varn_write_nexa_sb_reg_q503a(varn_hw* hw, uint32_t reg, uint32_t, uint32_t data) {
    VARN_DEBUG_FUNC();
    return SidebandByFirmware(hw, reg, &data, true);
}

// ---- The PHY token and the semaphores ------------------------------------------------------

int32_t varn_get_phy_token(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    uint8_t reply = 0;
    const int32_t status = TokenCommand(hw, false, &reply);
    if (status != VARN_SUCCESS) {
        varn_hw_dbg("%s: Issuing host interface command failed with Status = %d\n", __func__, status);
        return status;
    }
    if (reply == VARN_COMMAND_STATUS_OK) return VARN_SUCCESS;
    if (reply == kTokenRetry) {
        varn_hw_dbg("%s: Returning  VARN_ERR_TOKEN_RETRY\n", __func__);
        return VARN_ERR_TOKEN_RETRY;
    }
    varn_hw_dbg("%s: Host interface command returned 0x%08x , returning VARN_ERR_FW_RESP_INVALID\n", __func__, reply);
    return VARN_ERR_FW_RESP_INVALID;
}

int32_t varn_put_phy_token(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    uint8_t reply = 0;
    const int32_t status = TokenCommand(hw, true, &reply);
    if (status != VARN_SUCCESS) return status;
    if (reply == VARN_COMMAND_STATUS_OK) return VARN_SUCCESS;
    varn_hw_dbg("%s: Put PHY Token host interface command failed", __func__);
    return VARN_ERR_FW_RESP_INVALID;
}

// The token is taken after the software bits of the same request and given
// back before them.
int32_t varn_acquire_swfw_sync_Q503a(varn_hw* hw, uint32_t mask) {
    VARN_DEBUG_FUNC();
    // The token is not a software semaphore bit, so the Q502 functions must not see it. A request
    // for the token alone leaves zero here, and the software semaphore is then skipped.
    const uint32_t others = mask & ~kTokenBit;
    int32_t status = VARN_SUCCESS;
    for (uint32_t attempt = 0; attempt < kTokenAttempts; ++attempt) {
        if (others != 0) {
            status = varn_acquire_swfw_sync_Q502(hw, others);
            if (status != VARN_SUCCESS) {
                varn_hw_dbg("%s: Could not acquire SWFW semaphore, Status = %d\n", __func__, status);
                return status;
            }
        }
        if ((mask & kTokenBit) == 0) return VARN_SUCCESS;
        status = varn_get_phy_token(hw);
        if (status == VARN_SUCCESS) return VARN_SUCCESS;
        // The software bits are given back before each new try. Keeping them while the token is
        // elsewhere would block a holder of the token that needs those bits to finish.
        if (others != 0) varn_release_swfw_sync_Q502(hw, others);
        if (status != VARN_ERR_TOKEN_RETRY) {
            varn_hw_dbg("%s: Unable to retry acquiring the PHY token, Status = %d\n", __func__, status);
            return status;
        }
        varn_hw_dbg("%s: Could not acquire PHY token, Status = %d\n", __func__, status);
    }
    varn_hw_dbg("%s: Semaphore acquisition retries failed!: PHY ID = 0x%08X\n", __func__, hw->phy.id);
    return status;
}

void varn_release_swfw_sync_Q503a(varn_hw* hw, uint32_t mask) {
    VARN_DEBUG_FUNC();
    // The result is dropped because the function has no way to report it, and the software bits
    // must be released even if the firmware refuses.
    if ((mask & kTokenBit) != 0) (void)varn_put_phy_token(hw);
    if ((mask & ~kTokenBit) != 0) varn_release_swfw_sync_Q502(hw, mask & ~kTokenBit);
}

int32_t varn_acquire_swfw_sync_Q503em(varn_hw* hw, uint32_t mask) {
    VARN_DEBUG_FUNC();
    const int32_t status = varn_acquire_swfw_sync_Q502(hw, mask);
    // The port is selected only once the semaphore is held, since a switch made earlier could pull
    // the bus away from its current user.
    if (status == VARN_SUCCESS && (mask & kI2cBits) != 0) varn_select_i2c_port_q503em(hw, true);
    return status;
}

void varn_release_swfw_sync_Q503em(varn_hw* hw, uint32_t mask) {
    VARN_DEBUG_FUNC();
    // The selection is undone while the semaphore is still held. After the release another user
    // may already have made its own selection, which this write would overturn.
    if ((mask & kI2cBits) != 0) varn_select_i2c_port_q503em(hw, false);
    varn_release_swfw_sync_Q502(hw, mask);
}

void varn_select_i2c_port_q503em(varn_hw* hw, bool on) {
    VARN_DEBUG_FUNC();
    // Port 0 works with the default selection and never touches the pin. For the other port, on
    // sets the pin and off clears it, leaving the rest of the register unchanged.
    if (hw->bus.lan_id == 0) return;
    const uint32_t esdp = varn_read_reg(hw, VARN_ESDP);
    varn_write_reg(hw, VARN_ESDP, on ? esdp | kI2cPortSelect : esdp & ~kI2cPortSelect);
    // Register writes can be posted, so the flush makes the new selection reach the device before
    // I2C traffic or a semaphore release follows.
    varn_write_flush(hw);
}

// ---- Retimer link, MDIO and PHY registers ------------------------------------------------

int32_t varn_read_i2c_combined_generic(varn_hw* hw, uint8_t addr, uint16_t reg, uint16_t* val) {
    return varn_read_i2c_combined_generic_int(hw, addr, reg, val, true);
}

int32_t varn_read_i2c_combined_generic_unlocked(varn_hw* hw, uint8_t addr, uint16_t reg, uint16_t* val) {
    return varn_read_i2c_combined_generic_int(hw, addr, reg, val, false);
}

int32_t varn_write_i2c_combined_generic(varn_hw* hw, uint8_t addr, uint16_t reg, uint16_t val) {
    return varn_write_i2c_combined_generic_int(hw, addr, reg, val, true);
}

int32_t varn_write_i2c_combined_generic_unlocked(varn_hw* hw, uint8_t addr, uint16_t reg, uint16_t val) {
    return varn_write_i2c_combined_generic_int(hw, addr, reg, val, false);
}

int32_t varn_read_phy_reg_mdi_22(varn_hw* hw, uint32_t reg, uint32_t, uint16_t* data) {
    VARN_DEBUG_FUNC();
    return Mdio22(hw, reg, data, false);
}

int32_t varn_write_phy_reg_mdi_22(varn_hw* hw, uint32_t reg, uint32_t, uint16_t data) {
    VARN_DEBUG_FUNC();
    return Mdio22(hw, reg, &data, true);
}

int32_t varn_read_phy_reg_q503a(varn_hw* hw, uint32_t reg, uint32_t device_type, uint16_t* data) {
    VARN_DEBUG_FUNC();
    return Q503aPhyAccess(hw, reg, device_type, data, false);
}

int32_t varn_write_phy_reg_q503a(varn_hw* hw, uint32_t reg, uint32_t device_type, uint16_t data) {
    VARN_DEBUG_FUNC();
    return Q503aPhyAccess(hw, reg, device_type, &data, true);
}

int32_t varn_read_phy_reg_q503em(varn_hw*, uint32_t, uint32_t, uint16_t*) { return VARN_NOT_IMPLEMENTED; }

int32_t varn_write_phy_reg_q503em(varn_hw*, uint32_t, uint32_t, uint16_t) { return VARN_NOT_IMPLEMENTED; }

// Uses the unlocked I2C call, as does varn_write_pe, so the caller must already hold the
// semaphore. varn_reset_cs4227 runs under the one taken in varn_check_cs4227.
int32_t varn_read_pe(varn_hw* hw, uint8_t reg, uint8_t* value) {
    const int32_t status = varn_read_i2c_byte_unlocked(hw, reg, kPortExpander, value);
    if (status != VARN_SUCCESS) varn_hw_dbg("%s: port expander access failed with %d\n\n", __func__, status);
    return status;
}

int32_t varn_write_pe(varn_hw* hw, uint8_t reg, uint8_t value) {
    const int32_t status = varn_write_i2c_byte_unlocked(hw, reg, kPortExpander, value);
    if (status != VARN_SUCCESS) varn_hw_dbg("%s: port expander access failed with %d\n\n", __func__, status);
    return status;
}

int32_t varn_cs4227_read_reg(varn_hw* hw, uint16_t reg, uint16_t* value) {
    return varn_read_link_unlocked(hw, hw->link.addr, reg, value);
}

int32_t varn_cs4227_write_reg(varn_hw* hw, uint16_t reg, uint16_t value) {
    return varn_write_link_unlocked(hw, hw->link.addr, reg, value);
}

// ---- The retimer ----------------------------------------------------------------------------

int32_t varn_reset_cs4227(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    uint8_t value = 0;
    // The expander's registers hold the state of its other pins too, so each change reads the
    // register, alters the reset bit alone and writes it back. With 0xFF read, clearing gives
    // 0xFD.
    auto update = [&](uint8_t reg, bool set) {
        int32_t status = varn_read_pe(hw, reg, &value);
        if (status != VARN_SUCCESS) return status;
        value = static_cast<uint8_t>(set ? value | kRetimerResetLine : value & ~kRetimerResetLine);
        return varn_write_pe(hw, reg, value);
    };
    // The output is set high before the pin's direction bit is cleared to make it an output. In
    // the other order the pin could drive a leftover low level and start the pulse early.
    int32_t status = update(kExpanderOutput, true);
    if (status == VARN_SUCCESS) status = update(kExpanderDirection, false);
    if (status == VARN_SUCCESS) status = update(kExpanderOutput, false);
    if (status != VARN_SUCCESS) return status;
    varn_usec_delay(500);
    status = update(kExpanderOutput, true);
    if (status != VARN_SUCCESS) return status;
    varn_msec_delay(450);
    for (uint32_t i = 0; i < kRetimerTries; ++i) {
        uint16_t global = 0;
        // A failed read counts as not ready yet and is tried again, because the retimer may not
        // answer on I2C while it starts. Once the global status reads 1 the EEPROM check is final:
        // it is made once and not repeated.
        if (varn_cs4227_read_reg(hw, kRetimerGlobalStatus, &global) == VARN_SUCCESS && global == 1) {
            uint16_t eeprom = 0;
            status = varn_cs4227_read_reg(hw, kRetimerEepromStatus, &eeprom);
            if (status == VARN_SUCCESS && (eeprom & 1) != 0) return VARN_SUCCESS;
            varn_hw_dbg("%s: CS4227 EEPROM did not load successfully.\n", __func__);
            return VARN_ERR_PHY;
        }
        varn_msec_delay(30);
    }
    varn_hw_dbg("%s: CS4227 reset did not complete.\n", __func__);
    return VARN_ERR_PHY;
}

// The scratch register tells every driver of the retimer whether a reset is
// done or under way; it is read and written only under the PHY semaphore.
int32_t varn_check_cs4227(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    const uint32_t mask = hw->phy.phy_semaphore_mask;
    int32_t status = VARN_SUCCESS;
    bool held = false;
    // Each pass ends in one of four ways: the semaphore is not available and the next pass tries
    // again, the reset is already complete and the function returns, a reset is pending and the
    // semaphore is dropped for 30 ms, or a reset is needed and the loop stops with the semaphore
    // held.
    for (uint32_t pass = 0; pass < kRetimerTries && !held; ++pass) {
        status = varn_acquire_swfw_semaphore(hw, mask);
        if (status != VARN_SUCCESS) {
            varn_hw_dbg("%s: semaphore failed with %d\n", __func__, status);
            continue;
        }
        uint16_t scratch = 0;
        status = varn_cs4227_read_reg(hw, kRetimerScratch, &scratch);
        if (status == VARN_SUCCESS && scratch == kRetimerResetComplete) {
            varn_release_swfw_semaphore(hw, mask);
            // The pause after the release gives another waiting user, such as the other port or
            // the firmware, a chance to take the semaphore.
            varn_msec_delay(hw->eeprom.semaphore_delay);
            return VARN_SUCCESS;
        }
        // An unreadable scratch register is treated like an unknown value: the retimer needs a
        // reset. The semaphore is kept from here on, so that no other driver can see the same
        // value and start a second reset.
        if (status != VARN_SUCCESS || scratch != kRetimerResetPending) {
            held = true;
            break;
        }
        varn_release_swfw_semaphore(hw, mask);
        varn_msec_delay(30);
    }
    // Getting here without the semaphore means the passes ran out, for instance because the
    // pending marker stayed for all 15 of them. The reset is then done anyway, as whoever left the
    // marker may never finish.
    if (!held) {
        status = varn_acquire_swfw_semaphore(hw, mask);
        if (status != VARN_SUCCESS) {
            varn_hw_dbg("%s: semaphore failed with %d\n", __func__, status);
            return status;
        }
    }
    status = varn_reset_cs4227(hw);
    if (status != VARN_SUCCESS) {
        varn_hw_dbg("%s: CS4227 reset failed: %d\n", __func__, status);
    } else {
        (void)varn_cs4227_write_reg(hw, kRetimerScratch, kRetimerResetPending);
        varn_release_swfw_semaphore(hw, mask);
        varn_msec_delay(10);
        // The semaphore was let go for 10 ms with the pending marker in place, so others who
        // looked meanwhile went on waiting. It must be held again before the marker changes to
        // complete.
        status = varn_acquire_swfw_semaphore(hw, mask);
        if (status != VARN_SUCCESS) {
            varn_hw_dbg("%s: semaphore failed with %d\n", __func__, status);
            return status;
        }
        (void)varn_cs4227_write_reg(hw, kRetimerScratch, kRetimerResetComplete);
    }
    varn_release_swfw_semaphore(hw, mask);
    varn_msec_delay(hw->eeprom.semaphore_delay);
    return status;
}

// ---- The firmware-controlled PHY ------------------------------------------------------------

int32_t varn_fw_phy_request(varn_hw* hw, uint16_t activity, uint32_t data[4]) {
    VARN_DEBUG_FUNC();
    for (uint32_t attempt = 0; attempt < kFwPhyAttempts; ++attempt) {
        uint8_t bytes[24] = {kFwPhyCommand, 0x14, 0, VARN_HI_NO_CHECKSUM, hw->bus.lan_id, 0};
        std::memcpy(&bytes[6], &activity, sizeof(activity));
        // The request's words start at byte 8, after the port and the activity, but the reply's
        // start at byte 4, right behind the header.
        for (int i = 0; i < 4; ++i) PutBigEndian(&bytes[8 + 4 * i], data[i]);
        const int32_t status = SendWithReply(hw, bytes);
        if (status != VARN_SUCCESS) return status;
        if (bytes[2] == VARN_COMMAND_STATUS_OK) {
            for (int i = 0; i < 4; ++i) data[i] = BigEndian(&bytes[4 + 4 * i]);
            return VARN_SUCCESS;
        }
        varn_usec_delay(kFwPhyRetryUs);
    }
    return VARN_ERR_HOST_INTERFACE_COMMAND;
}

int32_t varn_identify_fw_phy(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // The type and the semaphore mask are set before the firmware is asked, so they stay in place
    // even if the request fails.
    hw->phy.type = varn_phy_fw_controlled;
    hw->phy.phy_semaphore_mask = hw->bus.lan_id == 0 ? VARN_GSSR_PHY0_SM : VARN_GSSR_PHY1_SM;
    uint32_t data[4] = {};
    const int32_t status = varn_fw_phy_request(hw, kActivityPhyInfo, data);
    if (status != VARN_SUCCESS) return status;
    hw->phy.speeds_supported = SpeedsFromFirmware(data[0] & 0xFFF);
    // Speeds already chosen for advertising are kept; the full supported set is only the default
    // for a first identification.
    if (hw->phy.autoneg_advertised == 0) hw->phy.autoneg_advertised = hw->phy.speeds_supported;
    // The identifier is put together from two words, with the lowest four bits kept apart as the
    // revision. With data[0] = 0x12340024 and data[1] = 0x5678, the id is 0x12345670, the revision
    // 8 and the speeds 1 Gb and 10 Gb. The test below catches words that are all zeros or all
    // ones.
    hw->phy.id = (data[0] & 0xFFFF0000u) | (data[1] & 0xFFF0u);
    hw->phy.revision = data[1] & 0xF;
    if (hw->phy.id == 0 || hw->phy.id == 0xFFFFFFF0u) return VARN_ERR_PHY_ADDR_INVALID;
    return VARN_SUCCESS;
}

int32_t varn_setup_fw_link(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // A blocked reset also forbids a new link set-up, since that would disturb the link too. It is
    // reported as success, so the caller cannot tell that nothing was sent.
    if (ResetBlocked(hw)) return VARN_SUCCESS;
    if (hw->fc.strict_ieee && hw->fc.requested_mode == varn_fc_rx_pause) {
        varn_hw_dbg("%s: varn_fc_rx_pause not valid in strict IEEE mode\n\n", __func__);
        return VARN_ERR_INVALID_LINK_SETTINGS;
    }
    uint32_t word = 0;
    switch (hw->fc.requested_mode) {
        case varn_fc_tx_pause:
            word = kFwPhyPauseTx;
            break;
        case varn_fc_full:
            word = kFwPhyPauseTx | kFwPhyPauseRx;
            break;
        case varn_fc_rx_pause:
            word = kFwPhyPauseRx;
            break;
        default:
            break;
    }
    // Speeds, pause bits and flags share one word. Advertising 1 Gb and 10 Gb with full flow
    // control gives 0x24 + 0x30000 + 0x480000 = 0x4B0024, and EEE adds 0x100000 to that.
    word |= FirmwareFromSpeeds(hw->phy.autoneg_advertised) | kFwPhyAlways;
    if (hw->phy.eee_speeds_advertised != 0) word |= kFwPhyEee;
    uint32_t data[4] = {word, 0, 0, 0};
    const int32_t status = varn_fw_phy_request(hw, kActivitySetupLink, data);
    if (status != VARN_SUCCESS) return status;
    // The firmware can accept the request and still not bring the link up. It answers 1 in the
    // first word in that case, which is passed on as an overtemperature.
    return data[0] == 1 ? VARN_ERR_OVERTEMP : VARN_SUCCESS;
}

int32_t varn_fw_phy_link_down(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    uint32_t data[4] = {};
    return varn_fw_phy_request(hw, kActivityLinkDown, data);
}

// Reads the link information and, on an overtemperature, asks the firmware to take the link down.
// The result of that second request is dropped so that the caller still learns of the
// overtemperature.
int32_t varn_check_fw_phy_overtemp(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    uint32_t data[4] = {};
    const int32_t status = varn_fw_phy_request(hw, kActivityLinkInfo, data);
    if (status != VARN_SUCCESS) return status;
    if ((data[0] & kFwPhyOvertemp) == 0) return VARN_SUCCESS;
    (void)varn_fw_phy_link_down(hw);
    return VARN_ERR_OVERTEMP;
}

int32_t varn_reset_fw_phy(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    if (ResetBlocked(hw)) return VARN_SUCCESS;
    // The order matters: the reset comes first, then the initialisation, and last the link set-up,
    // which sends the speeds and flow control again.
    for (uint16_t activity : {kActivityReset, kActivityInit}) {
        // The words are cleared for each activity because a request leaves the firmware's reply in
        // them.
        uint32_t data[4] = {};
        const int32_t status = varn_fw_phy_request(hw, activity, data);
        if (status != VARN_SUCCESS) return status;
    }
    return varn_setup_fw_link(hw);
}

int32_t varn_setup_fw_phy_eee(varn_hw* hw, bool enable) {
    VARN_DEBUG_FUNC();
    // Nothing is done if EEE is already in the wanted state, which avoids a needless link set-up
    // and the interruption it can bring.
    if (enable == (hw->phy.eee_speeds_advertised != 0)) return VARN_SUCCESS;
    hw->phy.eee_speeds_advertised = enable ? hw->phy.eee_speeds_supported : 0;
    return varn_setup_phy_link(hw);
}

// ---- The external 10GBASE-T PHY -------------------------------------------------------------

int32_t varn_get_lasi_ext_t_q503em(varn_hw* hw, bool* lsc) {
    VARN_DEBUG_FUNC();
    *lsc = false;
    uint16_t value = 0;
    auto read = [&](uint32_t reg, uint32_t mmd) { return varn_read_phy_reg(hw, reg, mmd, &value); };
    int32_t status = read(0xFC00, VARN_MDIO_VENDOR_DEV_TYPE);
    if (status != VARN_SUCCESS || (value & 0x1) == 0) return status;
    status = read(0xFC01, VARN_MDIO_VENDOR_DEV_TYPE);
    if (status != VARN_SUCCESS || (value & 0x1004) == 0) return status;
    status = read(0xCC00, VARN_MDIO_VENDOR_DEV_TYPE);
    if (status != VARN_SUCCESS) return status;
    if ((value & (1u << 14)) != 0) {
        (void)varn_set_copper_phy_power(hw, false);
        return VARN_ERR_OVERTEMP;
    }
    // A fault alone is not an overtemperature. Only the fault code 0x8007 is handled as one; with
    // another code the search goes on to the link-change alarm.
    if ((value & (1u << 4)) != 0) {
        status = read(0xC850, VARN_MDIO_VENDOR_DEV_TYPE);
        if (status != VARN_SUCCESS) return status;
        if (value == 0x8007) {
            (void)varn_set_copper_phy_power(hw, false);
            return VARN_ERR_OVERTEMP;
        }
    }
    status = read(0xFC00, VARN_MDIO_AUTO_NEG_DEV_TYPE);
    if (status != VARN_SUCCESS || (value & (1u << 9)) == 0) return status;
    status = read(0xCC01, VARN_MDIO_AUTO_NEG_DEV_TYPE);
    if (status == VARN_SUCCESS && (value & 0x1) != 0) *lsc = true;
    return status;
}

int32_t varn_handle_lasi_ext_t_q503em(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    bool lsc = false;
    const int32_t status = varn_get_lasi_ext_t_q503em(hw, &lsc);
    if (status != VARN_SUCCESS) return status;
    // The internal link has to follow the external one, so a link change sets it up again. Without
    // a change nothing is touched.
    return lsc ? varn_setup_internal_phy(hw) : VARN_SUCCESS;
}

// Sets the enable bits from the cause up to the chip-wide bit, which comes last so that alarms are
// not let through before the levels below are ready. The alarms are read once beforehand with the
// result ignored, though an overtemperature found there still powers the PHY down.
int32_t varn_enable_ext_t_alarms_q503em(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    bool lsc = false;
    (void)varn_get_lasi_ext_t_q503em(hw, &lsc);
    int32_t status = VARN_SUCCESS;
    if (hw->mac.type != varn_mac_q503em_a) status = SetPhyBits(hw, 0xD401, VARN_MDIO_AUTO_NEG_DEV_TYPE, 0x1);
    if (status == VARN_SUCCESS) status = SetPhyBits(hw, 0xD400, VARN_MDIO_VENDOR_DEV_TYPE, (1u << 4) | (1u << 14));
    if (status == VARN_SUCCESS) status = SetPhyBits(hw, 0xFF01, VARN_MDIO_VENDOR_DEV_TYPE, (1u << 2) | (1u << 12));
    if (status == VARN_SUCCESS) status = SetPhyBits(hw, 0xFF00, VARN_MDIO_VENDOR_DEV_TYPE, 0x1);
    return status;
}

int32_t varn_reset_phy_t_Q503em(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    const int32_t status = varn_reset_phy_generic(hw);
    if (status != VARN_SUCCESS) return status;
    // The alarms are enabled again after each successful reset, as a reset can put the PHY's
    // registers back to their defaults.
    return varn_enable_ext_t_alarms_q503em(hw);
}

int32_t varn_check_link_t_Q503em(varn_hw* hw, uint32_t* speed, bool* link_up, bool link_up_wait_to_complete) {
    VARN_DEBUG_FUNC();
    if (varn_get_media_type(hw) != varn_media_type_copper) return VARN_ERR_CONFIG;
    const int32_t status = varn_check_mac_link_generic(hw, speed, link_up, link_up_wait_to_complete);
    // A MAC link that is down settles the matter, so the PHY is asked only when the MAC reports
    // the link as up. Both must agree before the link counts as up.
    if (status != VARN_SUCCESS || !*link_up) return status;
    bool external = false;
    const int32_t read = varn_get_ext_t_link_q503em(hw, &external);
    if (read != VARN_SUCCESS) return read;
    if (!external) *link_up = false;
    return VARN_SUCCESS;
}

int32_t varn_led_on_t_Q503em(varn_hw* hw, uint32_t index) {
    VARN_DEBUG_FUNC();
    return ExtPhyLed(hw, index, true);
}

int32_t varn_led_off_t_Q503em(varn_hw* hw, uint32_t index) {
    VARN_DEBUG_FUNC();
    return ExtPhyLed(hw, index, false);
}

// Prepares the PHY for low power: it is switched off unless a link is both present and wanted for
// wake-up or manageability, in which case the link is moved to a chosen speed. Each path that
// finds no usable speed ends in a power-down.
int32_t varn_enter_lplu_t_q503em(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    if (hw->mac.type == varn_mac_q503em_x && (varn_read_reg(hw, 0x11158) & 0xC0) != 0) return VARN_SUCCESS;
    if (varn_check_reset_blocked(hw)) return VARN_SUCCESS;
    bool link_up = false;
    int32_t status = varn_get_ext_t_link_q503em(hw, &link_up);
    if (status != VARN_SUCCESS) return status;
    status = varn_read_eeprom(hw, 0x38, &hw->eeprom.ctrl_word_3);
    if (status != VARN_SUCCESS) return status;
    const uint16_t control = hw->eeprom.ctrl_word_3;
    // Bit 3 of EEPROM word 0x38 allows the low-power link. If it is clear or there is no link, no
    // speed needs to be chosen.
    if (!link_up || (control & (1u << 3)) == 0) return varn_set_copper_phy_power(hw, false);
    if (!hw->wol_enabled && !varn_manageability_present(hw)) return varn_set_copper_phy_power(hw, false);
    uint16_t value = 0;
    status = varn_read_phy_reg(hw, 0xE820, VARN_MDIO_AUTO_NEG_DEV_TYPE, &value);
    uint32_t lplu_speed = 0;
    // A partner that offers 1 Gb gets that speed. Otherwise 10 Gb is used unless the EEPROM word
    // forbids it: bit 6 forbids it on both ports, bit 8 only on a port other than 0.
    if (status == VARN_SUCCESS && (value & 0x8000) != 0) {
        lplu_speed = VARN_LINK_SPEED_1GB_FULL;
    } else if ((control & (1u << 6)) == 0 && (hw->bus.lan_id == 0 || (control & (1u << 8)) == 0)) {
        lplu_speed = VARN_LINK_SPEED_10GB_FULL;
    }
    if (lplu_speed == 0) return varn_set_copper_phy_power(hw, false);
    uint16_t speed_word = 0;
    status = varn_read_phy_reg(hw, 0xC800, VARN_MDIO_AUTO_NEG_DEV_TYPE, &speed_word);
    uint32_t speed = 0;
    bool up = false;
    if (status != VARN_SUCCESS || varn_check_link(hw, &speed, &up, false) != VARN_SUCCESS) {
        return varn_set_copper_phy_power(hw, false);
    }
    // Only the two speed bits are compared, so a status word of 0x7 gives 6, which is 10 Gb, and
    // 0x5 gives 4, which is 1 Gb. If the link already runs at the chosen speed, it is left alone.
    const uint16_t current = speed_word & 0x6;
    if ((lplu_speed == VARN_LINK_SPEED_1GB_FULL && current == 4) ||
        (lplu_speed == VARN_LINK_SPEED_10GB_FULL && current == 6)) {
        return VARN_SUCCESS;
    }
    (void)varn_read_phy_reg(hw, 0xCC00, VARN_MDIO_AUTO_NEG_DEV_TYPE, &value);
    (void)varn_read_phy_reg(hw, 0x0020, VARN_MDIO_AUTO_NEG_DEV_TYPE, &value);
    (void)varn_read_phy_reg(hw, 0xC400, VARN_MDIO_AUTO_NEG_DEV_TYPE, &value);
    // The MAC's link set-up: on a port whose internal link follows the
    // PHY's speed it moves the internal link along.
    const uint32_t advertised = hw->phy.autoneg_advertised;
    status = varn_setup_link(hw, lplu_speed, false);
    hw->phy.autoneg_advertised = advertised;
    return status;
}

}  // extern "C"
