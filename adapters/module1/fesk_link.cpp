// The fast-ethernet command unit (CSR commands, command blocks chained by
// their suspend bits), the configure command's byte map, PHY access over the
// MDI control register, and link: state, set-up, forcing, flow control,
// loopback, LED, interrupts and the link-change indication.
#include <cstring>

#include "fesk_i.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kPhyTrace = 0x180;
constexpr VEK_DEBUG_PRINT_MASK kLinkTrace = 0x1000;
constexpr VEK_DEBUG_PRINT_MASK kGetLinkTrace = 0x2000;

// With 5 microseconds between tries, a command waits about 500 microseconds for its predecessor
// before it gives up.
constexpr uint32_t kCsrCommandTries = 100;
// With 20 microseconds before each read, a PHY transaction gets about 2 milliseconds.
constexpr uint32_t kMdiTries = 100;
// The operation codes are bits of the MDI control word, 26 for a write and 27 for a read, and are
// ORed in unshifted. Bit 28 is the ready flag that the poll looks for.
constexpr uint32_t kMdiWrite = 0x4000000;
constexpr uint32_t kMdiRead = 0x8000000;
constexpr uint32_t kMdiReady = 0x10000000;

// Decides which PHY registers hold link, speed and LED control, so a hub PHY missing from this
// test would be driven through the stand-alone register layout.
bool IsHubPhy(uint32_t phy_id) { return phy_id == FESK_PHY_HUB_A || phy_id == FESK_PHY_HUB_B; }

// A failed read leaves zeros in the id, which matches neither hub PHY. The caller then takes the
// stand-alone path and gets no error.
uint32_t PhyIdOf(VEK_ADAPTER_HANDLE handle) {
    uint32_t id = 0;
    (void)_VekFeskGetPhyId(handle, &id);
    return id;
}

// Drops the status: on a time-out the result is 0, the same as a register with its bits clear.
// Code that must tell the two apart calls ReadPhyRegister16 directly.
uint16_t ReadPhy(VEK_ADAPTER_HANDLE handle, uint32_t reg) {
    uint16_t value = 0;
    (void)_VekFeskReadPhyRegister16(handle, reg, &value);
    return value;
}

// Up to `tries` passes of two register-1 reads, `bit` ending the wait.
bool WaitForPhyStatusBit(VEK_ADAPTER_HANDLE handle, uint16_t bit, uint32_t tries, VEK_STATUS* last) {
    for (uint32_t i = 0; i < tries; ++i) {
        // Link status in register 1 latches low, so the first read may still report a past drop.
        // The second read gives the present state, and its status is the one left in last.
        uint16_t value = 0;
        *last = _VekFeskReadPhyRegister16(handle, 1, &value);
        *last = _VekFeskReadPhyRegister16(handle, 1, &value);
        if ((value & bit) != 0) return true;
        // The pause follows each unsuccessful pass, so 15 tries last about 1.5 seconds and 55
        // tries about 5.5 seconds. This blocks the caller.
        VekDelayMilliseconds(100);
    }
    return false;
}

// The link debugging mask (0x1000 with PHY writes) while link is set up.
struct LinkDebugScope {
    // The push hands back an index that the destructor needs to undo this entry. Declare the scope
    // as a named local: an unnamed temporary would pop the mask again at the end of its own
    // statement.
    LinkDebugScope() { (void)VekPushDebugPrintMask(kLinkTrace, kLinkTrace | 0x100, &index, TRUE); }
    ~LinkDebugScope() { (void)VekPopDebugPrintMask(kLinkTrace, index); }
    // Initialised before the constructor body runs although it is declared last, so the push
    // receives the address of a live variable.
    uint32_t index = 0;
};

}  // namespace

extern "C" {

// ---- The command unit ------------------------------------------------------------

VEK_STATUS _VekFeskIssueCsrCommand(VEK_ADAPTER_HANDLE handle, uint8_t command, uint32_t pointer) {
    for (uint32_t i = 0; i < kCsrCommandTries; ++i) {
        // Starts nonzero so that a read which leaves the variable untouched counts as busy, not as
        // a free command register.
        uint8_t pending = 0xFF;
        VekReadMacRegister8(handle, FESK_CSR_COMMAND, &pending);
        if (pending == 0) {
            // The pointer goes first because the command byte sets the unit off. Zero means that
            // the command has no operand, as with resume, so address 0 cannot be passed this way.
            if (pointer != 0) VekWriteMacRegister32(handle, FESK_CSR_GENERAL_POINTER, pointer);
            VekWriteMacRegister8(handle, FESK_CSR_COMMAND, command);
            return VEK_SUCCESS;
        }
        VekDelayMicroseconds(5);
    }
    // Neither the pointer nor the command has been written at this point, so the unit's state is
    // unchanged by the failed call.
    VekMaskedDebugPrint(kLoopTrace, "Command failed and timed out (this should not happen)\n");
    return VEK_TIMEOUT;
}

VEK_STATUS _VekFeskExecuteCb(VEK_ADAPTER_HANDLE handle, const void* parameter, uint32_t length, FESK_CB_SETUP setup) {
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    // IssueFirstCb must have run: a resume makes sense after a start, and the code below relies on
    // a previous block that holds the suspend bit.
    if (block == nullptr || block->CommandUnitStarted != 1 || block->CbToSend == nullptr) {
        VekMaskedDebugPrint(kLoopTrace, "_VekFeskExecuteCb: Command issued when cmd unit not running\n");
        return VEK_ADAPTER_START_REQUIRED;
    }
    // Frames are recognised by their set-up function, as the call has no separate kind argument.
    const bool transmit = setup == _VekFeskTransmitFrame;
    uint32_t free_blocks = 0;
    (void)_VekFeskGetTransmitResourceCountOnQueue(handle, 0, &free_blocks);
    // Frames must leave one more block free than commands do. With two blocks free a configure
    // command still goes out while a frame is refused, so a stream of frames cannot lock out
    // configuration.
    if (free_blocks < (transmit ? 3u : 2u)) {
        // A full ring is an ordinary event when sending frames, so it is traced for other commands
        // alone.
        if (!transmit) {
            VekMaskedDebugPrint(kLoopTrace, "_VekFeskExecuteCb: No resources - ResourceCount = %d\n",
                                static_cast<int>(free_blocks));
        }
        return VEK_RESOURCE_UNAVAILABLE;
    }
    // Both images are allocated before the ring is touched, so running out of memory leaves the
    // blocks and CbToSend as they were.
    uint8_t* image = static_cast<uint8_t*>(VEK_ALLOCATE(FESK_CB_SIZE));
    uint8_t* previous_image = static_cast<uint8_t*>(VEK_ALLOCATE(FESK_CB_SIZE));
    if (image == nullptr || previous_image == nullptr) {
        VekMaskedDebugPrint(kAllocationFailure, "_VekFeskExecuteCb: Memory allocation failed\n");
        VEK_FREE(image);
        VEK_FREE(previous_image);
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    FESK_CB_RECORD* record = block->CbToSend;
    record->FrameLength = 0;
    // Starting from the block's present content keeps what the set-up function does not write,
    // such as bytes 4 to 7 between the command word and the payload.
    VekKtoUMemcpy(image, record->Block, FESK_CB_SIZE);
    // A failure here does not stop the submission. The status is kept and returned at the end if
    // the resume succeeded; a failed resume takes precedence over it.
    const VEK_STATUS setup_status = setup(handle, record, image, parameter, length);
    // ORed in after the set-up function has written its command code, so set-up functions need not
    // know about suspending: configure, 2, becomes 0x4002. Without the bit the unit would run on
    // into a block that is not filled yet.
    FeskPut16(image, 2, static_cast<uint16_t>(FeskGet16(image, 2) | FESK_COMMAND_SUSPEND));
    // The new block must be complete in DMA memory before the previous one loses its suspend bit
    // below, since from then on the unit may advance into it.
    VekCopyToDma(record->Block, image, FESK_CB_SIZE);

    FESK_CB_RECORD* previous = record->Previous;
    VekKtoUMemcpy(previous_image, previous->Block, FESK_CB_SIZE);
    // Clears the suspend bit and keeps the command code: 0x4002 becomes 0x0002. The new block is
    // now the place where the unit will stop.
    FeskPut16(previous_image, 2, static_cast<uint16_t>(FeskGet16(previous_image, 2) & ~FESK_COMMAND_SUSPEND));
    VekCopyToDma(previous->Block, previous_image, FESK_CB_SIZE);

    // Wakes a unit that has already suspended on the previous block.
    VEK_STATUS status = _VekFeskIssueCsrCommand(handle, FESK_CU_RESUME, 0);
    // Advances even when the resume timed out, because the block is already part of the chain the
    // unit will follow.
    block->CbToSend = record->Next;
    VEK_FREE(image);
    VEK_FREE(previous_image);
    // A frame cut to the largest size still went out; the caller hears it.
    if (status == VEK_SUCCESS && setup_status != VEK_SUCCESS) status = setup_status;
    return status;
}

// Starts the command unit on a NOP that suspends at once. This gives ExecuteCb what it depends on
// from its first call: a previous block with the suspend bit set and a unit waiting for resume.
VEK_STATUS _VekFeskIssueFirstCb(VEK_ADAPTER_HANDLE handle) {
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (block == nullptr || block->CbToSend == nullptr) return VEK_RESOURCE_UNAVAILABLE;
    uint32_t free_blocks = 0;
    (void)_VekFeskGetTransmitResourceCountOnQueue(handle, 0, &free_blocks);
    if (free_blocks < 2) {
        VekMaskedDebugPrint(kResetTrace, "_VekFeskExecuteCb: ResourceCount = %d\n", static_cast<int>(free_blocks));
        return VEK_RESOURCE_UNAVAILABLE;
    }
    uint8_t* image = static_cast<uint8_t*>(VEK_ALLOCATE(FESK_CB_SIZE));
    if (image == nullptr) {
        VekMaskedDebugPrint(kAllocationFailure, "_VekFeskExecuteCb: Failed to allocate memory\n");
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    FESK_CB_RECORD* record = block->CbToSend;
    VekKtoUMemcpy(image, record->Block, FESK_CB_SIZE);
    // Replaces the whole command word, unlike the OR in ExecuteCb, so no bits of an earlier
    // command survive. The result is 0x4000.
    FeskPut16(image, 2, FESK_COMMAND_SUSPEND | FESK_CB_NOP);
    VekCopyToDma(record->Block, image, FESK_CB_SIZE);
    VEK_FREE(image);
    const VEK_STATUS status = _VekFeskIssueCsrCommand(handle, FESK_CU_START, static_cast<uint32_t>(record->Physical));
    // Moves past the NOP, so the next block's Previous is the NOP whose suspend bit ExecuteCb will
    // clear.
    block->CbToSend = record->Next;
    block->CommandUnitStarted = 1;
    return status;
}

VEK_STATUS _VekFeskSetupMacAddress(VEK_ADAPTER_HANDLE handle, FESK_CB_RECORD*, uint8_t* image,
                                   const void* parameter, uint32_t length) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    FeskPut16(image, 2, FESK_CB_ADDRESS_SETUP);
    // Copies at most six bytes, the length of a MAC address. With a shorter length the remaining
    // bytes keep what the block held before, so callers should pass all six.
    std::memcpy(image + 8, parameter, length < 6 ? length : 6);
    return VEK_SUCCESS;
}

// Ignores the parameter and length it is given and reads the map in the private block, so a caller
// changes the configuration by editing ConfigMap first.
VEK_STATUS _VekFeskSetupConfigureCb(VEK_ADAPTER_HANDLE handle, FESK_CB_RECORD*, uint8_t* image, const void*,
                                    uint32_t) {
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // A pause time asked for since the last configure goes out with this one.
    if (block->PauseTimeRequested) {
        // Merged into the map itself and not just into the image, so later configure commands
        // repeat the same pause time.
        block->ConfigMap[16] = block->PauseTimeRequest[0];
        block->PauseTimeRequested = FALSE;
    }
    FeskPut16(image, 2, FESK_CB_CONFIGURE);
    std::memcpy(image + 8, block->ConfigMap, FESK_CONFIG_MAP_SIZE);
    // Recorded after the merge, so GetFlowControlPauseTime reports what this block carries,
    // whether it came from a request or from a map the caller supplied.
    block->PauseTime = block->ConfigMap[16];
    return VEK_SUCCESS;
}

VEK_STATUS _VekFeskDisableCommandUnit(VEK_ADAPTER_HANDLE, FESK_CB_RECORD*, uint8_t* image, const void*, uint32_t) {
    // The command code is zero, so this is a NOP marked as the end of the list. After ExecuteCb
    // adds the suspend bit the word is 0xC000.
    FeskPut16(image, 2, FESK_COMMAND_END_OF_LIST);
    return VEK_SUCCESS;
}

// ---- The configuration byte map --------------------------------------------------

void _VekFeskSetDefaultConfigurationByteMap(VEK_ADAPTER_HANDLE handle) {
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (block == nullptr) return;
    VekMaskedDebugPrint(kResetTrace, "Setup default config byte map\n");
    uint8_t* map = block->ConfigMap;
    // Clears the whole map first, so the bytes not set below (2 to 5, 9, 11, 13 and 22 to 31) are
    // zero and no earlier link or loopback edits remain.
    std::memset(map, 0, FESK_CONFIG_MAP_SIZE);
    // Relies on the order of the MAC type enumeration: types before VEK_MAC_FESK_NEWER get 0x16,
    // that type and later ones 0x18.
    map[0] = handle->MacType < VEK_MAC_FESK_NEWER ? 0x16 : 0x18;
    map[1] = 0x08;
    map[6] = 0x32;
    map[7] = 0x07;
    map[8] = 0x01;
    // Bits 6-7 are clear in this value, which is the no-loopback state that SetLoopbackMode also
    // restores.
    map[10] = 0x2B;
    map[12] = 0x60;
    map[14] = 0xF2;
    map[15] = 0x49;
    map[16] = 0x00;
    map[17] = 0x40;
    map[18] = 0xF2;
    // Bits 2, 3, 4 and 6 start clear. SetFlowControl later changes bits 2 to 4, and the
    // forced-duplex and loopback code changes bit 6.
    map[19] = 0x80;
    map[20] = 0x3F;
    map[21] = 0x05;
}

void _VekFeskPrintConfigurationByteMap(VEK_ADAPTER_HANDLE handle) {
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    // Leaves early when neither trace is on, which saves formatting text that would not be
    // printed.
    if (block == nullptr || (VekGetDebugPrintMask() & (kResetTrace | kLinkTrace)) == 0) return;
    VekMaskedDebugPrint(kResetTrace | kLinkTrace, "Printing configuration byte map\n");
    // Four lines of eight bytes cover the 32-byte map. Each byte takes three characters, so a line
    // needs 24 plus the terminator and fits the 64-byte buffer.
    for (uint32_t line = 0; line < 4; ++line) {
        char text[64] = {};
        size_t used = 0;
        for (uint32_t i = 0; i < 8; ++i) {
            used += static_cast<size_t>(
                VekPrintStringFormatted(text + used, sizeof(text) - used, "%02X ", block->ConfigMap[line * 8 + i]));
        }
        VekMaskedDebugPrint(kResetTrace | kLinkTrace, "0x%02X: %s\n", line * 8, text);
    }
}

namespace {

// The checks both byte-map operations make; the private block on success.
VEK_FESK_ADAPTER_INTERFACE* CheckByteMap(VEK_ADAPTER_HANDLE handle, const void* byte_map, uint32_t* size,
                                         VEK_STATUS* status) {
    *status = VEK_SUCCESS;
    // The order matters to callers: the size is judged before the buffer, so a null buffer with a
    // small size yields the required length and not an error about the buffer. Size is left alone
    // when it is large enough.
    if (!VEK_HANDLE_VALID(handle)) {
        *status = VEK_INVALID_ADAPTER_HANDLE;
    } else if (size == nullptr) {
        *status = VEK_INVALID_PARAMETER;
    } else if (*size < FESK_CONFIG_MAP_SIZE) {
        *size = FESK_CONFIG_MAP_SIZE;
        *status = VEK_NOT_ENOUGH_SPACE;
    } else if (byte_map == nullptr || FeskInterface(handle) == nullptr) {
        *status = VEK_INVALID_ADAPTER_HANDLE;
    }
    return *status == VEK_SUCCESS ? FeskInterface(handle) : nullptr;
}

}  // namespace

VEK_STATUS _VekFeskGetConfigurationByteMap(VEK_ADAPTER_HANDLE handle, void* byte_map, uint32_t* size) {
    VEK_STATUS status = VEK_SUCCESS;
    VEK_FESK_ADAPTER_INTERFACE* block = CheckByteMap(handle, byte_map, size, &status);
    if (block != nullptr) std::memcpy(byte_map, block->ConfigMap, FESK_CONFIG_MAP_SIZE);
    return status;
}

VEK_STATUS _VekFeskSetConfigurationByteMap(VEK_ADAPTER_HANDLE handle, void* byte_map, uint32_t* size) {
    VEK_STATUS status = VEK_SUCCESS;
    VEK_FESK_ADAPTER_INTERFACE* block = CheckByteMap(handle, byte_map, size, &status);
    if (block == nullptr) return status;
    // The stored map is replaced before the command is tried. If ExecuteCb then fails, the new map
    // stays and goes out with the next configure command.
    std::memcpy(block->ConfigMap, byte_map, FESK_CONFIG_MAP_SIZE);
    VekMaskedDebugPrint(kInitTrace, "_VekFeskSetConfigurationByteMap: issuing configure command\n");
    // A pause time still waiting from SetFlowControlPauseTime replaces byte 16 of the map just
    // supplied, because the set-up function merges it last.
    return _VekFeskExecuteCb(handle, block->ConfigMap, FESK_CONFIG_MAP_SIZE, _VekFeskSetupConfigureCb);
}

// ---- PHY access ------------------------------------------------------------------

uint32_t _VekFeskMdioCtrl(VEK_ADAPTER_HANDLE handle, uint32_t phy_address, uint32_t operation, uint32_t reg,
                          uint32_t data) {
    // Reading register 1 of the PHY at address 1 writes 0x08000000 | 0x200000 | 0x10000 =
    // 0x08210000. The fields are not masked, so data must fit in 16 bits and the register number
    // in 5, or they spill into their neighbours.
    VekWriteMacRegister32(handle, FESK_CSR_MDI_CONTROL, data | reg << 16 | phy_address << 21 | operation);
    uint32_t value = 0;
    for (uint32_t i = 0; i < kMdiTries; ++i) {
        VekDelayMicroseconds(20);
        VekReadMacRegister32(handle, FESK_CSR_MDI_CONTROL, &value);
        if ((value & kMdiReady) != 0) return value;
    }
    VekMaskedDebugPrint(kPhyTrace, "_VekFeskMdioCtrl: PHY operation timed out!!!\n");
    // On a time-out this is the last value read, with the ready bit clear. That bit is how the
    // caller tells failure from a result.
    return value;
}

// One MDI operation with its outcome: a control register that never shows
// ready answers a time-out instead of the stale value.
VEK_STATUS _VekFeskMdioAccess(VEK_ADAPTER_HANDLE handle, uint32_t operation, uint32_t reg, uint16_t data,
                              uint16_t* value) {
    const uint32_t result = _VekFeskMdioCtrl(handle, _VekFeskGetPhyAddress(handle), operation, reg, data);
    if ((result & kMdiReady) == 0) return VEK_TIMEOUT;
    // The cast keeps the low 16 bits, the data field, and drops the echoed address and flags. On a
    // time-out the caller's variable is not written.
    if (value != nullptr) *value = static_cast<uint16_t>(result);
    return VEK_SUCCESS;
}

VEK_STATUS _VekFeskReadPhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t* value) {
    if (!VEK_HANDLE_VALID(handle) || value == nullptr) return VEK_INVALID_PARAMETER;
    return _VekFeskMdioAccess(handle, kMdiRead, reg, 0, value);
}

VEK_STATUS _VekFeskWritePhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_PARAMETER;
    return _VekFeskMdioAccess(handle, kMdiWrite, reg, value, nullptr);
}

VEK_STATUS _VekFeskGetPhyId(VEK_ADAPTER_HANDLE handle, uint32_t* phy_id) {
    if (!VEK_HANDLE_VALID(handle) || phy_id == nullptr) return VEK_INVALID_PARAMETER;
    uint16_t high = 0;
    uint16_t low = 0;
    // Register 3 is read after register 2 has succeeded. The id is stored in either case, so a
    // failure leaves a partial or zero id beside the error status. Reads of 0x0015 and 0x4061 make
    // 0x00154061.
    VEK_STATUS status = _VekFeskReadPhyRegister16(handle, 2, &high);
    if (status == VEK_SUCCESS) status = _VekFeskReadPhyRegister16(handle, 3, &low);
    *phy_id = uint32_t(high) << 16 | low;
    return status;
}

// Media type 1 is the one SetLinkByMedia treats as fiber. Its PHY answers at address 0, the others
// at 1, so a wrong media type makes PHY accesses go to the wrong address.
uint32_t _VekFeskGetPhyAddress(VEK_ADAPTER_HANDLE handle) { return _VekFeskGetMediaType(handle) == 1 ? 0 : 1; }

// ---- Link ------------------------------------------------------------------------

VEK_STATUS _VekFeskGetLinkCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* capabilities) {
    // The result is a sum of the speed codes used across the link code: 8 is 100 full alone, and
    // 15 is 1 + 2 + 4 + 8, or both speeds in both duplex modes.
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (capabilities == nullptr) return VEK_INVALID_PARAMETER;
    *capabilities = _VekFeskGetMediaType(handle) == 1 ? 8 : 15;
    return VEK_SUCCESS;
}

VEK_STATUS _VekFeskGetLinkSettings(VEK_ADAPTER_HANDLE handle, void* settings) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (settings == nullptr) return VEK_INVALID_PARAMETER;
    // Returns the settings last stored, not what the PHY negotiated; GetLinkState reads the live
    // values.
    std::memcpy(settings, &handle->LinkSettings, sizeof(VEK_LINK_SETTINGS));
    return VEK_SUCCESS;
}

VEK_STATUS _VekFeskGetLinkState(VEK_ADAPTER_HANDLE handle, void* record) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (record == nullptr || block == nullptr) return VEK_INVALID_PARAMETER;
    VEK_LINK_STATE* state = static_cast<VEK_LINK_STATE*>(record);
    // The fields are set to down or unknown before the first PHY access, so an early return on a
    // read error does not leave the caller's old values in them.
    state->LinkEstablished = FALSE;
    state->LinkSpeedDuplex = 0xFFFF;
    state->LinkFlowControl = 0xFFFF;
    state->MediaPresent = FALSE;
    state->MediaType = 0xFFFF;
    state->LoopbackMode = 0xFFFF;
    const bool hub = IsHubPhy(PhyIdOf(handle));
    if (hub) {
        const bool up = (ReadPhy(handle, 17) & 0x0400) != 0;
        state->LinkEstablished = up;
        state->MediaPresent = up;
    } else {
        (void)ReadPhy(handle, 1);
        // The second read of register 1 counts: link status latches low, and the discarded read
        // above clears an old drop.
        const bool up = (ReadPhy(handle, 1) & 0x0004) != 0;
        state->LinkEstablished = up;
        state->MediaPresent = up;
    }
    state->MediaType = VekGetMediaType(handle);
    state->LoopbackMode = block->LoopbackMode;
    VEK_STATUS status = VEK_SUCCESS;
    // Two values mean no loopback: 0 just after a removal, and 0xFFFF when none was asked for.
    const bool no_loopback = block->LoopbackMode == 0 || block->LoopbackMode == 0xFFFF;
    VEK_LINK_SETTINGS& stored = handle->LinkSettings;
    if (stored.AutoNegEnabled && no_loopback) {
        uint16_t value = 0;
        status = _VekFeskReadPhyRegister16(handle, hub ? 17 : 16, &value);
        if (status != VEK_SUCCESS) return status;
        // Both layouts yield an index from 0 to 3, with the upper bit for 100 Mb/s and the lower
        // for full duplex. A hub PHY value of 0x6000 gives 3, so the code is 8, 100 full.
        const uint32_t speed = hub ? (value >> 13) & 3 : value & 3;
        static constexpr uint32_t kCodes[] = {1, 2, 4, 8};
        static constexpr const char* kTexts[] = {"_VekFeskGetLinkState: 10_HALF\n", "_VekFeskGetLinkState: 10_FULL\n",
                                                 "_VekFeskGetLinkState: 100_HALF\n", "_VekFeskGetLinkState: 100_FULL\n"};
        state->LinkSpeedDuplex = kCodes[speed];
        VekMaskedDebugPrint(kGetLinkTrace, "%s", kTexts[speed]);
        state->LinkFlowControl = 0xFFFF;
    } else if (no_loopback) {
        // With forced settings the stored speed is reported without asking the PHY.
        state->LinkSpeedDuplex = stored.ForcedSpeedDuplex;
        // This query has a side effect: the forced speed also becomes the advertised one in the
        // stored settings, so a later switch to auto-negotiation starts from it unless new
        // settings are supplied.
        stored.AutoNegAdvertisedSpeedDuplex = stored.ForcedSpeedDuplex;
    } else {
        VekMaskedDebugPrint(kGetLinkTrace, "_VekFeskGetLinkState: Unknown link status\n");
        // The speed is unknown in loopback, but the fields filled above remain valid. ResetLink
        // therefore looks at LinkEstablished and ignores this status.
        status = VEK_FESK_NO_LINK;
    }
    VekMaskedDebugPrint(kGetLinkTrace, " LinkEstablished = %d\n", state->LinkEstablished);
    VekMaskedDebugPrint(kGetLinkTrace, " LinkSpeedDuplex = 0x%x\n", state->LinkSpeedDuplex);
    VekMaskedDebugPrint(kGetLinkTrace, " LinkFlowControl = 0x%x\n", state->LinkFlowControl);
    VekMaskedDebugPrint(kGetLinkTrace, " MediaPresent    = %d\n", state->MediaPresent);
    VekMaskedDebugPrint(kGetLinkTrace, " MediaType       = %d\n", state->MediaType);
    VekMaskedDebugPrint(kGetLinkTrace, " LoopbackMode    = 0x%x\n", state->LoopbackMode);
    VekMaskedDebugPrint(kGetLinkTrace, "_VekFeskGetLinkState: returning(%08X)\n", status);
    return status;
}

VEK_STATUS _VekFeskResetLink(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* requested, VEK_LINK_SETTINGS* result) {
    VEK_STATUS status = VEK_SUCCESS;
    VEK_FESK_ADAPTER_INTERFACE* block = VEK_HANDLE_VALID(handle) ? FeskInterface(handle) : nullptr;
    if (block == nullptr) {
        status = VEK_INVALID_ADAPTER_HANDLE;
        VekMaskedDebugPrint(kLinkTrace, "Returning from _VekFeskResetLink w/ 0x%08X\n", status);
        return status;
    }
    if (block->AdapterStarted == 0) {
        VekMaskedDebugPrint(kLinkTrace,
                            "_VekFeskResetLink - WARNING: Resetting link before calling VekStartAdapter!!!\nStarting adapter\n");
        (void)_VekFeskStartAdapter(handle);
    }
    VEK_LINK_SETTINGS& stored = handle->LinkSettings;
    if (requested != nullptr) {
        // Stored first, since the steps below and later GetLinkState calls work from the adapter's
        // copy. The caller's structure is not modified.
        std::memcpy(&stored, requested, sizeof(VEK_LINK_SETTINGS));
        VekMaskedDebugPrint(kLinkTrace, "_VekFeskResetLink - New specified settings:\n");
        VekMaskedDebugPrint(kLinkTrace, " AutoNegEnabled               = %d\n", stored.AutoNegEnabled);
        VekMaskedDebugPrint(kLinkTrace, " AutoNegAdvertisedFlowControl = 0x%X\n", stored.AutoNegAdvertisedFlowControl);
        VekMaskedDebugPrint(kLinkTrace, " AutoNegAdvertisedSpeedDuplex = 0x%X\n", stored.AutoNegAdvertisedSpeedDuplex);
        VekMaskedDebugPrint(kLinkTrace, " ForcedSpeedDuplex            = 0x%X\n", stored.ForcedSpeedDuplex);
        VekMaskedDebugPrint(kLinkTrace, " LoopbackMode                 = 0x%X\n", stored.LoopbackMode);
    }
    // Zero is a request to take loopback off, and 0xFFFF means that loopback is not involved.
    if (stored.LoopbackMode == 0) {
        VekMaskedDebugPrint(kLinkTrace, "Removing loopback mode\n");
        (void)_VekFeskSetLoopbackMode(handle, &stored);
        // Turns the one-time removal into the neutral value, so a later reset with the stored
        // settings goes straight to the link set-up.
        stored.LoopbackMode = 0xFFFF;
        (void)_VekFeskSetLinkByMedia(handle, &stored);
    } else if (stored.LoopbackMode == 0xFFFF) {
        (void)_VekFeskSetLinkByMedia(handle, &stored);
    } else {
        (void)_VekFeskSetLoopbackMode(handle, &stored);
    }
    VekMaskedDebugPrint(kLinkTrace, "Issuing new configure command\n");
    _VekFeskPrintConfigurationByteMap(handle);
    // The steps above changed PHY registers at once but only edited bytes of the map. This command
    // carries those edits, such as duplex and flow control, to the MAC.
    status = _VekFeskExecuteCb(handle, block->ConfigMap, FESK_CONFIG_MAP_SIZE, _VekFeskSetupConfigureCb);
    VEK_LINK_STATE local = {};
    VEK_LINK_STATE* state = result != nullptr ? reinterpret_cast<VEK_LINK_STATE*>(result) : &local;
    state->Size = sizeof(VEK_LINK_STATE);
    (void)_VekFeskGetLinkState(handle, state);
    // Link down outweighs the status of the configure command. Negotiation takes time, so a caller
    // that did not ask to wait can see this answer while the link is still coming up.
    if (!state->LinkEstablished) status = VEK_FESK_NO_LINK;
    VekMaskedDebugPrint(kLinkTrace, "Returning from _VekFeskResetLink w/ 0x%08X\n", status);
    return status;
}

VEK_STATUS _VekFeskSetLinkByMedia(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // Lives until the chosen set-up function has returned, so the traces of that function fall
    // under the pushed mask too.
    LinkDebugScope scope;
    return _VekFeskGetMediaType(handle) == 1 ? _VekFeskSetupFiberLink(handle, settings)
                                             : _VekFeskSetupCopperLink(handle, settings);
}

VEK_STATUS _VekFeskSetupFiberLink(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_PARAMETER;
    VekMaskedDebugPrint(kLinkTrace, "Setting up link for fiber adapter\n");
    // Fiber runs at 100 full alone, so the caller's settings are overwritten to say so. ResetLink
    // passes the stored settings, which makes GetLinkState take its forced branch afterwards.
    if (settings != nullptr) {
        settings->AutoNegEnabled = FALSE;
        settings->ForcedSpeedDuplex = 8;
    }
    // Holds the PHY isolated (bit 10 of the control register) for 31 writes 100 microseconds
    // apart, about 3 milliseconds.
    for (int i = 0; i < 31; ++i) {
        (void)_VekFeskWritePhyRegister16(handle, 0, 0x0400);
        VekDelayMicroseconds(100);
    }
    // The write that follows clears 0x4C00, which is loopback (0x4000), power-down (0x0800) and
    // isolate (0x0400), and so ends the isolation above.
    uint16_t control = ReadPhy(handle, 0);
    (void)_VekFeskWritePhyRegister16(handle, 0, static_cast<uint16_t>(control & ~0x4C00));
    VekDelayMicroseconds(100);
    const uint16_t reg19 = ReadPhy(handle, 19);
    (void)_VekFeskWritePhyRegister16(handle, 19, static_cast<uint16_t>((reg19 & ~0xC0) | 0x80));
    (void)ReadPhy(handle, 1);
    const uint16_t status1 = ReadPhy(handle, 1);
    const uint16_t partner = ReadPhy(handle, 5);
    // Link is up and the partner has acknowledged, so the recovery sequence below is skipped.
    if ((status1 & 0x4) != 0 && (partner & 0x4000) != 0) return VEK_SUCCESS;
    // Toggles the speed-select bit of the control register. The write after the loop, 0xB000, is
    // reset (0x8000), 100 Mb/s (0x2000) and auto-negotiation (0x1000).
    for (int i = 0; i < 200; ++i) {
        (void)_VekFeskWritePhyRegister16(handle, 0, 0);
        (void)_VekFeskWritePhyRegister16(handle, 0, 0x2000);
    }
    (void)_VekFeskWritePhyRegister16(handle, 0, 0xB000);
    VEK_STATUS last = VEK_SUCCESS;
    (void)WaitForPhyStatusBit(handle, 0x4, 15, &last);
    return VEK_SUCCESS;
}

VEK_STATUS _VekFeskSetAutoNegSpeedDuplex(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings) {
    // Clears the four speed bits, 0x20 + 0x40 + 0x80 + 0x100 = 0x01E0, and keeps the rest of the
    // advertisement, including the pause bit.
    uint16_t advertised = static_cast<uint16_t>(ReadPhy(handle, 4) & ~0x01E0);
    const uint32_t speeds = settings->AutoNegAdvertisedSpeedDuplex;
    // Maps the driver's speed codes to advertisement bits of PHY register 4. Codes can be
    // combined: 12, which is 4 + 8, advertises 0x80 | 0x100 = 0x180.
    static constexpr struct {
        uint32_t code;
        uint16_t bit;
        const char* text;
    } kSpeeds[] = {{1, 0x20, "_VekFeskSetAutoNegSpeedDuplex Setting 10 half\n"},
                   {2, 0x40, "_VekFeskSetAutoNegSpeedDuplex Setting 10 full\n"},
                   {4, 0x80, "_VekFeskSetAutoNegSpeedDuplex Setting 100 half\n"},
                   {8, 0x100, "_VekFeskSetAutoNegSpeedDuplex Setting 100 full\n"}};
    for (const auto& speed : kSpeeds) {
        if ((speeds & speed.code) == 0) continue;
        advertised = static_cast<uint16_t>(advertised | speed.bit);
        VekMaskedDebugPrint(kLinkTrace, "%s", speed.text);
    }
    (void)_VekFeskWritePhyRegister16(handle, 4, advertised);
    // Sets reset (0x8000) and auto-negotiation enable (0x1000). It follows the write to register 4
    // so that the new negotiation is based on the new advertisement.
    return _VekFeskWritePhyRegister16(handle, 0, static_cast<uint16_t>(ReadPhy(handle, 0) | 0x9000));
}

// 0 when flow control is off, 1 when it is set up.
VEK_STATUS _VekFeskSetFlowControl(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings) {
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    // A reference into the map, so the assignments below change the configuration that the next
    // configure command sends.
    uint8_t& byte19 = block->ConfigMap[19];
    const uint16_t advertised = ReadPhy(handle, 4);
    if (settings->AutoNegAdvertisedFlowControl == 0) {
        VekMaskedDebugPrint(kLinkTrace, "Setting flow control to none\n");
        (void)_VekFeskWritePhyRegister16(handle, 4, static_cast<uint16_t>(advertised & ~0x0400));
        // Sets bit 2 and clears bits 3 and 4 whatever the earlier mode was: both 0x80 and 0x9C end
        // as 0x84.
        byte19 = static_cast<uint8_t>((byte19 | 0x04) & ~0x18);
        return 0;
    }
    (void)_VekFeskWritePhyRegister16(handle, 4, static_cast<uint16_t>(advertised | 0x0400));
    // From the default byte 0x80, mode 1 gives 0x8C, mode 2 leaves 0x80 and mode 3 gives 0x98.
    // Other nonzero modes leave the byte alone, although the pause bit has been advertised.
    switch (settings->AutoNegAdvertisedFlowControl) {
        case 1: byte19 = static_cast<uint8_t>(byte19 | 0x0C); break;
        case 2: byte19 = static_cast<uint8_t>(byte19 & ~0x04); break;
        case 3: byte19 = static_cast<uint8_t>((byte19 & ~0x04) | 0x18); break;
        default: break;
    }
    // A flag for SetupCopperLink and not a status code, so it must not be passed on to callers as
    // one.
    return 1;
}

VEK_STATUS _VekFeskWaitForAutoNegComplete(VEK_ADAPTER_HANDLE handle) {
    VEK_STATUS last = VEK_SUCCESS;
    return WaitForPhyStatusBit(handle, 0x20, 55, &last) ? VEK_SUCCESS : last;
}

VEK_STATUS _VekFeskWaitForLink(VEK_ADAPTER_HANDLE handle) {
    VEK_STATUS last = VEK_SUCCESS;
    // A failed PHY read is reported ahead of the missing link, so the caller can tell a dead PHY
    // interface from an unplugged cable.
    return WaitForPhyStatusBit(handle, 0x4, 55, &last) ? VEK_SUCCESS : (last != VEK_SUCCESS ? last : VEK_FESK_NO_LINK);
}

// With flow control chosen the set-up ends after it: the PHY reset of the
// advertisement step has already started a new negotiation.
VEK_STATUS _VekFeskSetupCopperLink(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings) {
    // Null selects the stored settings, so the code below can use the pointer without further
    // checks.
    if (settings == nullptr) settings = &handle->LinkSettings;
    // Forced mode ends here: neither the advertisement nor the flow-control bits are touched.
    if (!settings->AutoNegEnabled) {
        (void)_VekFeskSetForcedSpeedDuplex(handle, settings);
        VekDelayMilliseconds(100);
        return VEK_SUCCESS;
    }
    (void)_VekFeskSetAutoNegSpeedDuplex(handle, settings);
    if (_VekFeskSetFlowControl(handle, &handle->LinkSettings) == 1) return VEK_SUCCESS;
    // The write below clears loopback (0x4000) and sets auto-negotiation enable (0x1000) and
    // restart (0x0200), so the PHY negotiates with the advertisement as SetFlowControl left it.
    const uint16_t control = ReadPhy(handle, 0);
    (void)_VekFeskWritePhyRegister16(handle, 0, static_cast<uint16_t>((control & ~0x4000) | 0x1200));
    // Honoured on this path alone, which is reached with flow control off. The wait can take about
    // 5.5 seconds.
    if (settings->AutoNegWaitToComplete != 0) (void)_VekFeskWaitForAutoNegComplete(handle);
    return VEK_SUCCESS;
}

VEK_STATUS _VekFeskSetForcedSpeedDuplex(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings) {
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    uint8_t& byte19 = block->ConfigMap[19];
    const uint16_t control = ReadPhy(handle, 0);
    // Drops loopback (0x4000) and auto-negotiation (0x1000) but keeps the present speed and duplex
    // bits.
    const uint16_t base = static_cast<uint16_t>(control & ~0x5000);
    // Also drops speed (0x2000) and full duplex (0x0100), so each case can add exactly the bits it
    // wants: from 0x3100, code 2 gives 0x0100 and code 4 gives 0x2000.
    const uint16_t forced = static_cast<uint16_t>(control & ~0x7100);
    uint16_t value = base;
    switch (settings->ForcedSpeedDuplex) {
        // Bit 6 of byte 19 follows the duplex mode, set for full and clear for half, so that the
        // MAC matches the PHY once the configure command has gone out.
        case 1: value = forced; byte19 = static_cast<uint8_t>(byte19 & ~0x40); break;
        case 2: value = forced | 0x0100; byte19 = static_cast<uint8_t>(byte19 | 0x40); break;
        case 4: value = forced | 0x2000; byte19 = static_cast<uint8_t>(byte19 & ~0x40); break;
        case 8: value = forced | 0x2100; byte19 = static_cast<uint8_t>(byte19 | 0x40); break;
        case 0:
        // No particular speed was asked for: auto-negotiation goes off, and the PHY's current
        // speed and duplex stay.
        case 0xFFFF: break;
        // An unknown code still turns auto-negotiation off before the error is returned, and byte
        // 19 stays as it was.
        default:
            (void)_VekFeskWritePhyRegister16(handle, 0, base);
            VekDelayMilliseconds(100);
            return VEK_INVALID_PARAMETER;
    }
    (void)_VekFeskWritePhyRegister16(handle, 0, value);
    VekDelayMilliseconds(100);
    return VEK_SUCCESS;
}

VEK_STATUS _VekFeskSetLoopbackMode(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings) {
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (block == nullptr || settings == nullptr) return VEK_INVALID_PARAMETER;
    LinkDebugScope scope;
    // Recorded before the mode is applied, so GetLinkState goes by the requested mode even if a
    // PHY access below fails.
    block->LoopbackMode = settings->LoopbackMode;
    uint8_t* map = block->ConfigMap;
    switch (settings->LoopbackMode) {
        case 1:
            VekMaskedDebugPrint(kLinkTrace, "_VekFeskSetLoopbackMode: MAC in config byte map\n");
            // Puts 01 into bits 6-7: 0x2B becomes 0x6B. The PHY is not touched, so the mode begins
            // with the next configure command.
            map[10] = static_cast<uint8_t>((map[10] & ~0xC0) | 0x40);
            return VEK_SUCCESS;
        case 0: {
            VekMaskedDebugPrint(kLinkTrace, "_VekFeskSetLoopbackMode: NONE\n");
            // Undoes the map edits of modes 1 and 2. Bit 6 of byte 19 is cleared as well, so a
            // forced full-duplex link needs the link set-up that ResetLink runs next to set it
            // again.
            map[10] = static_cast<uint8_t>(map[10] & ~0xC0);
            map[19] = static_cast<uint8_t>(map[19] & ~0x40);
            return _VekFeskWritePhyRegister16(handle, 0, static_cast<uint16_t>(ReadPhy(handle, 0) & ~0x4000));
        }
        case 2:
            VekMaskedDebugPrint(kLinkTrace, "_VekFeskSetLoopbackMode: PHY\n");
            map[10] = static_cast<uint8_t>(map[10] | 0xC0);
            map[19] = static_cast<uint8_t>(map[19] | 0x40);
            // Writes the loopback bit alone, which also clears auto-negotiation, speed and duplex
            // in the control register.
            return _VekFeskWritePhyRegister16(handle, 0, 0x4000);
        case 4: {
            VekMaskedDebugPrint(kLinkTrace, "_VekFeskSetLoopbackMode: LOOPBACK_MODE_EXTERNAL_10_100\n");
            const bool hub = IsHubPhy(PhyIdOf(handle));
            const uint16_t control = ReadPhy(handle, 0);
            if (hub) {
                (void)_VekFeskSetForcedSpeedDuplex(handle, settings);
                (void)_VekFeskWritePhyRegister16(handle, 0, control);
            } else {
                (void)_VekFeskWritePhyRegister16(handle, 0, static_cast<uint16_t>((control & ~0x4000) | 0x9200));
            }
            // Gives the PHY half a second to settle before it is polled. The waits below can add
            // up to about 5.5 seconds each.
            VekDelayMilliseconds(500);
            if (!hub) (void)_VekFeskWaitForAutoNegComplete(handle);
            return _VekFeskWaitForLink(handle);
        }
        default:
            // The mode has been recorded, but neither the map nor the PHY changes for a value not
            // handled above.
            return VEK_SUCCESS;
    }
}

// ---- LED, interrupts and the control bits ----------------------------------------

VEK_STATUS _VekFeskToggleAdapterLed(VEK_ADAPTER_HANDLE handle, BOOLEAN on) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (IsHubPhy(PhyIdOf(handle))) {
        (void)_VekFeskWritePhyRegister16(handle, 25, on ? 0x55 : 0);
    } else {
        // The value for switching the LED off differs by MAC type, while the value for on, 4, is
        // shared.
        const uint16_t off = handle->MacType < VEK_MAC_FESK_NEWER ? 7 : 5;
        (void)_VekFeskWritePhyRegister16(handle, 27, on ? 4 : off);
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekFeskSetInterrupts(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    uint8_t mask = 0;
    VekReadMacRegister8(handle, FESK_CSR_INTERRUPT_MASK, &mask);
    // Just bit 0 changes; the other bits of the register are written back as read. The comparison
    // is with TRUE itself, so pass TRUE and not some other nonzero value to enable.
    mask = enable == TRUE ? static_cast<uint8_t>(mask & ~1) : static_cast<uint8_t>(mask | 1);
    VekWriteMacRegister8(handle, FESK_CSR_INTERRUPT_MASK, mask);
    return VEK_SUCCESS;
}

BOOLEAN _VekFeskIsInterruptPending(VEK_ADAPTER_HANDLE handle) {
    // Leaves the device time to raise its status after whatever the caller did to cause an
    // interrupt.
    VekDelayMicroseconds(20);
    uint8_t status = 0;
    VekReadMacRegister8(handle, FESK_CSR_INTERRUPT_STATUS, &status);
    // One set bit is enough. The status is read but not written back, so acknowledging the
    // interrupt is left to the caller.
    return status != 0 ? TRUE : FALSE;
}

BOOLEAN _VekFeskHasLinkChanged(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return FALSE;
    uint32_t value = 0;
    VekReadMacRegister32(handle, FESK_CSR_LINK_CHANGE, &value);
    if ((value & 0x80000000u) == 0) return FALSE;
    // The value is written back when bit 31 was seen, to acknowledge the change. A poll that finds
    // no change leaves the register alone.
    VekWriteMacRegister32(handle, FESK_CSR_LINK_CHANGE, value);
    return TRUE;
}

namespace {

void WaitForIdleCommandUnit(VEK_ADAPTER_HANDLE handle) {
    for (int i = 0; i < 100; ++i) {
        uint8_t status = 0;
        VekReadMacRegister8(handle, FESK_CSR_STATUS, &status);
        // Bits 6-7 hold the command unit's state, and zero is idle. The wait ends after 100 rounds
        // of 100 microseconds, about 10 milliseconds, and the caller proceeds in either case.
        if ((status & 0xC0) == 0) return;
        VekDelayMicroseconds(100);
    }
}

VEK_STATUS ChangeControlBit2(VEK_ADAPTER_HANDLE handle, bool set) {
    uint8_t control = 0;
    VekReadMacRegister8(handle, FESK_CSR_GENERAL_CONTROL, &control);
    // If the bit already has the wanted value there is neither a wait nor a write, so repeated
    // calls cost one register read.
    if (((control & 0x04) != 0) == set) return VEK_SUCCESS;
    // The control byte is changed after the command unit has had its chance to go idle, so keep
    // this wait ahead of the write.
    WaitForIdleCommandUnit(handle);
    control = set ? static_cast<uint8_t>(control | 0x04) : static_cast<uint8_t>(control & ~0x04);
    return VekWriteMacRegister8(handle, FESK_CSR_GENERAL_CONTROL, control);
}

}  // namespace

VEK_STATUS _VekFeskSetControlByteBit2(VEK_ADAPTER_HANDLE handle) { return ChangeControlBit2(handle, true); }

VEK_STATUS _VekFeskClearControlByteBit2(VEK_ADAPTER_HANDLE handle) { return ChangeControlBit2(handle, false); }

VEK_STATUS _VekFeskWaitForGeneralStatusBit6(VEK_ADAPTER_HANDLE handle) {
    // Polls bit 6 for up to 1000 rounds of 10 microseconds, about 10 milliseconds, before it
    // reports a time-out.
    for (int i = 0; i < 1000; ++i) {
        uint8_t status = 0;
        VekReadMacRegister8(handle, FESK_CSR_GENERAL_STATUS, &status);
        if ((status & 0x40) != 0) return VEK_SUCCESS;
        VekDelayMicroseconds(10);
    }
    return VEK_TIMEOUT;
}

// ---- Flow-control pause time -----------------------------------------------------

VEK_STATUS _VekFeskGetFlowControlPauseTime(VEK_ADAPTER_HANDLE handle, uint32_t* pause_time) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (pause_time == nullptr || block == nullptr) return VEK_INVALID_PARAMETER;
    *pause_time = block->PauseTime;
    return VEK_SUCCESS;
}

// The new time goes into configure byte 16 with the next configure command.
VEK_STATUS _VekFeskSetFlowControlPauseTime(VEK_ADAPTER_HANDLE handle, uint32_t pause_time) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    if (block == nullptr) return VEK_INVALID_PARAMETER;
    // Stored low byte first: 0x0080 becomes 80 00. No command is issued here, so success means
    // that the request was noted; a second request before the next configure replaces the first.
    block->PauseTimeRequest[0] = static_cast<uint8_t>(pause_time);
    block->PauseTimeRequest[1] = static_cast<uint8_t>(pause_time >> 8);
    block->PauseTimeRequested = TRUE;
    return VEK_SUCCESS;
}

}  // extern "C"
