// The queue-pair PHYs: clause-45 and clause-22 MDIO through the shared
// command register, the PHY's type and address from NVM section 2, the
// firmware start scripts and heartbeat of the 10-gigabit PHYs, and the
// 1-gigabit PHY's set-up.
#include <iterator>

#include "quib_i.h"

namespace {

// Trace masks, one per kind of message. A timeout prints under the read and write masks together,
// so it shows up with either trace switched on.
constexpr VEK_DEBUG_PRINT_MASK kReadTrace = 0x80;
constexpr VEK_DEBUG_PRINT_MASK kWriteTrace = 0x100;
constexpr VEK_DEBUG_PRINT_MASK kPhyTrace = 0x200;
constexpr VEK_DEBUG_PRINT_MASK kResetTrace = 0x800;
constexpr uint32_t kStart = 0x20000;
// The operation codes sit in the top four bits, clear of the start bit and the device field. A
// clause-45 address cycle has no constant: it is the command with operation 0.
constexpr uint32_t kClause45Write = 0x10000000;
constexpr uint32_t kClause45Read = 0x30000000;
constexpr uint32_t kClause22Write = 0x50000000;
constexpr uint32_t kClause22Read = 0x60000000;
constexpr uint32_t kCyclePolls = 1000;
constexpr uint32_t kClause22Ms = 3;

// Dereferences the interface block without a check, so callers need a handle whose block is
// already attached.
uint32_t Port(VEK_ADAPTER_HANDLE handle) { return QuibInterface(handle)->Port; }

// The device argument lands at bit 18: its bits above the MMD field spill
// into the PHY address, which is how a port's PHY is reached.
uint32_t Command(VEK_ADAPTER_HANDLE handle, uint32_t operation, uint32_t device, uint32_t low) {
    // The shifted device is ORed, not added, into the address. Device 35 (port 1, MMD 3) shifted
    // by 18 is 0x8C0000: 0xC0000 is MMD 3 and 0x800000 is bit 23, the lowest bit of the PHY
    // address. The low half carries a register number in an address cycle and data in a write
    // cycle.
    return QuibInterface(handle)->PhyAddress << 23 | operation | kStart | device << 18 | (low & 0xFFFF);
}

// Clause 45 takes two cycles through the same command register: the first latches the register
// number, the second fetches the data. A timeout in either cycle returns early and leaves *value
// untouched.
VEK_STATUS ReadClause45(VEK_ADAPTER_HANDLE handle, uint32_t device, uint32_t reg, uint16_t* value) {
    VekMaskedDebugPrint(kReadTrace, "Entering Function _VekQuibReadPhyRegisterClause45.\n");
    VekWriteIndexedMacRegister32(handle, QUIB_MDIO_COMMAND, Command(handle, 0, device, reg));
    VEK_STATUS status = _VekQuibCheckPhyInterruptStatus(handle);
    if (status != VEK_SUCCESS) return status;
    // The address cycle must have finished before this write, because both cycles share one
    // command register and this one would overwrite it.
    VekWriteIndexedMacRegister32(handle, QUIB_MDIO_COMMAND, Command(handle, kClause45Read, device, 0));
    status = _VekQuibCheckPhyInterruptStatus(handle);
    if (status != VEK_SUCCESS) return status;
    uint32_t data = 0;
    // The data comes back in the low 16 bits of the command register, so it must be read before
    // another command is written there.
    VekReadIndexedMacRegister32(handle, QUIB_MDIO_COMMAND, &data);
    *value = static_cast<uint16_t>(data);
    VekMaskedDebugPrint(kReadTrace, "_VekQuibReadPhyRegisterClause45 returned value %d.\n", *value);
    return VEK_SUCCESS;
}

// Same two cycles as the read, with the value in the low half of the second command. The status
// returned is that of the data cycle; the wait after the address cycle just keeps the two commands
// apart.
VEK_STATUS WriteClause45(VEK_ADAPTER_HANDLE handle, uint32_t device, uint32_t reg, uint16_t value) {
    VekMaskedDebugPrint(kWriteTrace, "Entering Function _VekQuibWritePhyRegisterClause45.\n");
    VekWriteIndexedMacRegister32(handle, QUIB_MDIO_COMMAND, Command(handle, 0, device, reg));
    (void)_VekQuibCheckPhyInterruptStatus(handle);
    VekWriteIndexedMacRegister32(handle, QUIB_MDIO_COMMAND, Command(handle, kClause45Write, device, value));
    return _VekQuibCheckPhyInterruptStatus(handle);
}

// Clause-22 cycles wait a fixed 3 ms instead of polling the status register, so this returns
// success without learning whether a PHY answered.
VEK_STATUS ReadClause22(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t* value) {
    VekMaskedDebugPrint(kReadTrace, "Entering Function _VekQuibReadPhyRegisterClause22.\n");
    VekWriteIndexedMacRegister32(handle, QUIB_MDIO_COMMAND, Command(handle, kClause22Read, 0, reg));
    VekDelayMilliseconds(kClause22Ms);
    uint32_t data = 0;
    VekReadIndexedMacRegister32(handle, QUIB_MDIO_COMMAND, &data);
    *value = static_cast<uint16_t>(data);
    return VEK_SUCCESS;
}

// The register number travels in the MMD field, where a clause-22 frame
// carries it.
VEK_STATUS WriteClause22(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t value) {
    VekMaskedDebugPrint(kWriteTrace, "Entering Function _VekQuibWritePhyRegisterClause22.\n");
    // The mask keeps the register number within the five-bit field. A larger number would spill
    // into the PHY address, as a device argument does in Command: register 33 becomes 1 here.
    VekWriteIndexedMacRegister32(handle, QUIB_MDIO_COMMAND, Command(handle, kClause22Write, reg & 31, value));
    VekDelayMilliseconds(kClause22Ms);
    return VEK_SUCCESS;
}

// One write of a script, to the port's PHY.
struct ScriptLine {
    uint32_t device;
    uint32_t reg;
    uint16_t value;
};

// Sends the lines strictly in array order and adds the port offset to each device, so script
// tables hold the bare MMD: MMD 3 on port 2 goes out as device 67. Failed writes do not stop the
// script; its callers judge the result by the firmware heartbeat afterwards.
void RunScript(VEK_ADAPTER_HANDLE handle, const ScriptLine* lines, size_t count) {
    const uint32_t port = Port(handle) * 32;
    for (size_t i = 0; i < count; ++i) {
        (void)VekWritePhyRegister16Ex(handle, port + lines[i].device, lines[i].reg, lines[i].value);
    }
}

// The types whose firmware _VekQuibResetPhy starts only when no heartbeat is found. Type 9 also
// has a heartbeat but runs a script of its own on every reset.
bool FirmwareType(uint32_t type) { return type == 3 || type == 4 || type == 8; }

// Types 4 to 9 run their interface in 10-gigabit mode.
void SetPhyInterface(VEK_ADAPTER_HANDLE handle, uint32_t bits) {
    const uint32_t reg = QUIB_PHY_INTERFACE + QUIB_PORT_BLOCK(Port(handle));
    uint32_t value = 0;
    VekReadIndexedMacRegister32(handle, reg, &value);
    // Bits 2 to 4 are replaced and the rest of the register is kept: 0x1F with bits 0x4 becomes
    // 0x07. The value 0x15 also sets bit 0, which lies outside the cleared field, so a later call
    // with 0x4 leaves that bit set.
    VekWriteIndexedMacRegister32(handle, reg, (value & ~0x1Cu) | bits);
}

// Gives the 1-gigabit set-up a register value it can use inside an expression. The value starts at
// 0, so a read that stores nothing yields 0.
uint16_t Read(VEK_ADAPTER_HANDLE handle, uint32_t reg) {
    uint16_t value = 0;
    (void)VekReadPhyRegister16(handle, reg, &value);
    return value;
}

}  // namespace

extern "C" {

// Waits for the end of one MDIO cycle: up to 1000 polls with 1 microsecond between them, so
// roughly a millisecond plus the register accesses. The clause-45 helpers call it after every
// command they write.
VEK_STATUS _VekQuibCheckPhyInterruptStatus(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kPhyTrace, "Entering Function _VekQuibCheckPhyInterruptStatus.\n");
    uint32_t status = 0;
    for (uint32_t i = 0; i < kCyclePolls; ++i) {
        VekReadIndexedMacRegister32(handle, QUIB_MDIO_STATUS, &status);
        if ((status & 1) != 0) {
            // Acknowledges the finished cycle. Left pending, the bit would end the wait for the
            // next cycle before that cycle had run.
            VekWriteIndexedMacRegister32(handle, QUIB_MDIO_STATUS, 1);
            break;
        }
        VekDelayMicroseconds(1);
    }
    if (status != 0) return VEK_SUCCESS;
    VekMaskedDebugPrint(kReadTrace | kWriteTrace, "PHY Not Responding, interrupt Status = 0x%X.\n", status);
    return VEK_TIMEOUT;
}

// Fills in the PHY's type, address and clause from NVM. The register accessors call it lazily
// while the type is still 0, so nobody has to identify the PHY before the first access.
VEK_STATUS _VekQuibIdentifyPhy(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kPhyTrace, "Entering Function _VekQuibIdentifyPhy.\n");
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // A nonzero type marks the work as done. A stored type of 0 is not remembered as an answer, so
    // the NVM is read again on the next call.
    if (block->PhyType != 0) return VEK_SUCCESS;
    const uint16_t s2 = _VekQuibGetEepromSectionStartOffset(handle, 2);
    const uint32_t port = block->Port;
    // Each NVM word serves two ports, the even one in the high byte and the odd one in the low
    // byte. Ports 0 and 1 share the first word, ports 2 and 3 the next. A type word of 0x0402
    // gives port 0 type 4 and port 1 type 2.
    const uint32_t type_word = port < 4 ? s2 + QUIB_S2_PHY_TYPE + port / 2 : s2;
    const uint32_t address_word = port < 4 ? s2 + QUIB_S2_PHY_ADDRESS + port / 2 : s2;
    const bool high = port < 4 && port % 2 == 0;
    uint16_t word = 0;
    if (VekReadEeprom16(handle, type_word, &word) == VEK_SUCCESS) {
        const uint32_t type = high ? word >> 8 : word & 0xFF;
        // Types above 10 are stored as 10, but the tests below use the raw value. A stored byte of
        // 0x20 therefore becomes type 10 and still counts as a 10-gigabit PHY.
        block->PhyType = type > 10 ? 10 : type;
        if (type == 4 || type >= 8) block->TenGigabitPhy = 1;
        // This flag decides for all later register access whether the clause-22 or the clause-45
        // helpers are used.
        block->Clause22Phy = type == 2 || type == 5 ? 1 : 0;
    }
    const VEK_STATUS status = VekReadEeprom16(handle, address_word, &word);
    if (status == VEK_SUCCESS) block->PhyAddress = high ? word >> 8 : word & 0xFF;
    VekMaskedDebugPrint(kPhyTrace, "_VekQuibIdentifyPhy: Phy identified as PHY TYPE %d.\n",
                        static_cast<int>(block->PhyType));
    VekMaskedDebugPrint(kPhyTrace, "_VekQuibIdentifyPhy: Phy address set to %d.\n",
                        static_cast<int>(block->PhyAddress));
    return status;
}

// Returns the stored address without identifying the PHY first, so the answer has meaning only
// once _VekQuibIdentifyPhy has run.
uint32_t _VekQuibGetPhyAddress(VEK_ADAPTER_HANDLE handle) {
    const VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    return block != nullptr ? block->PhyAddress : 0;
}

// Short form for a register of MMD 1. It goes on even if identification fails, whereas the Ex form
// returns that error to its caller.
VEK_STATUS _VekQuibReadPhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t* value) {
    if (value == nullptr || QuibInterface(handle) == nullptr) return VEK_INVALID_PARAMETER;
    if (QuibInterface(handle)->PhyType == 0) (void)_VekQuibIdentifyPhy(handle);
    if (QuibInterface(handle)->Clause22Phy != 0) return ReadClause22(handle, reg, value);
    return ReadClause45(handle, 1, reg, value);
}

VEK_STATUS _VekQuibReadPhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t device, uint32_t reg, uint16_t* value) {
    if (value == nullptr || QuibInterface(handle) == nullptr) return VEK_INVALID_PARAMETER;
    if (QuibInterface(handle)->PhyType == 0) {
        const VEK_STATUS status = _VekQuibIdentifyPhy(handle);
        if (status != VEK_SUCCESS) return status;
    }
    // A clause-22 PHY has no MMDs, so the device argument is dropped here, port offset included.
    if (QuibInterface(handle)->Clause22Phy != 0) return ReadClause22(handle, reg, value);
    return ReadClause45(handle, device, reg, value);
}

VEK_STATUS _VekQuibWritePhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t value) {
    return _VekQuibWritePhyRegister16Ex(handle, 1, reg, value);
}

VEK_STATUS _VekQuibWritePhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t device, uint32_t reg, uint16_t value) {
    if (QuibInterface(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (QuibInterface(handle)->PhyType == 0) (void)_VekQuibIdentifyPhy(handle);
    if (QuibInterface(handle)->Clause22Phy != 0) return WriteClause22(handle, reg, value);
    return WriteClause45(handle, device, reg, value);
}

// Reads the identifier once and keeps it in the block. PHYs outside types 4 to 9 are not asked,
// and the caller gets the stored identifier with success.
VEK_STATUS _VekQuibGetPhyId(VEK_ADAPTER_HANDLE handle, uint32_t* phy_id) {
    VekMaskedDebugPrint(kPhyTrace, "Entering function _VekQuibGetPhyId.\n");
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    if (block == nullptr || phy_id == nullptr) return VEK_INVALID_PARAMETER;
    (void)_VekQuibIdentifyPhy(handle);
    if (block->PhyIdentifier == 0 && block->PhyType >= 4 && block->PhyType <= 9) {
        uint16_t high = 0;
        uint16_t low = 0;
        (void)VekReadPhyRegister16Ex(handle, 1, 2, &high);
        (void)VekReadPhyRegister16Ex(handle, 1, 3, &low);
        // The low four bits of register 3 are the revision and are kept out of the identifier.
        // Registers holding 0x1234 and 0x5678 give identifier 0x12345670 and revision 8. If both
        // read as 0, the identifier stays 0 and the next call tries again.
        block->PhyIdentifier = uint32_t(high) << 16 | (low & 0xFFF0u);
        block->PhyRevision = low & 0xFu;
    }
    *phy_id = block->PhyIdentifier;
    return VEK_SUCCESS;
}

// For types 4 to 9 this sets just the interface mode; their firmware is started by
// _VekQuibResetPhy. Type 2 gets its whole set-up here, including a PHY reset.
VEK_STATUS _VekQuibInitializePhy(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kPhyTrace, "Entering Function _VekQuibInitializePhy.\n");
    (void)_VekQuibIdentifyPhy(handle);
    const uint32_t type = QuibInterface(handle)->PhyType;
    if (type >= 4 && type <= 9) {
        SetPhyInterface(handle, 0x15);
        return VEK_SUCCESS;
    }
    return type == 2 ? _VekQuib1gbPhyFw(handle) : VEK_SUCCESS;
}

BOOLEAN _VekQuibCheckPhyFwHeartbeat(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kPhyTrace, "Entering Function _VekQuibCheckPhyFwHeartbeat.\n");
    // The port's offset goes above the MMD number, so port 1 uses device 35.
    const uint32_t device = Port(handle) * 32 + 3;
    uint16_t first = 0;
    uint16_t second = 0;
    (void)VekReadPhyRegister16Ex(handle, device, 0xD7EE, &first);
    VekDelayMilliseconds(10);
    (void)VekReadPhyRegister16Ex(handle, device, 0xD7EE, &second);
    // Running firmware keeps changing this register, so two equal samples 10 ms apart mean it is
    // not running. If neither read stores a value, both stay 0 and the answer is also FALSE.
    if (first == second) return FALSE;
    VekMaskedDebugPrint(kPhyTrace, "HeartBeat found\n");
    return TRUE;
}

// Loads the start script and then waits for the heartbeat. It takes at least 690 ms, and ten
// rounds of 1 ms plus the 10 ms heartbeat test bring the limit to about 800 ms.
VEK_STATUS _VekQuib10gbPhyFw(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kPhyTrace, "Entering Function _VekQuib10gbPhyFw.\n");
    const uint32_t type = QuibInterface(handle)->PhyType;
    const bool wide = type == 4 || type == 8;
    // The order matters: register 0xC300 is cleared near the start and set to 2 by the last line,
    // once all the other settings are in place. Types 4 and 8 differ from the rest in three
    // values.
    const ScriptLine script[] = {
        {1, 0x0000, 0x8000}, {1, 0xC300, 0},    {1, 0xC316, 0x0A},   {1, 0xC318, 0x52},
        {1, 0xC302, static_cast<uint16_t>(wide ? 0x0C : 0x04)},     {1, 0xC319, static_cast<uint16_t>(wide ? 0x08 : 0x38)},
        {3, 0x0027, static_cast<uint16_t>(wide ? 0x01 : 0x13)},     {1, 0xC31A, 0x98},
        {3, 0x0026, 0x0E00}, {1, 0xD006, 0x07}, {1, 0xD007, 0x0A},   {1, 0xD008, 0x09},
        {3, 0x0028, 0xA528}, {1, 0xC300, 0x02},
    };
    RunScript(handle, script, std::size(script));
    VekDelayMilliseconds(690);
    for (int i = 0; i < 10; ++i) {
        VekDelayMilliseconds(1);
        if (_VekQuibCheckPhyFwHeartbeat(handle)) return VEK_SUCCESS;
    }
    return VEK_QUIB_ADAPTER_INITIALIZATION_FAILED;
}

// Relies on the type already being known and does not identify the PHY itself. Types 3, 4 and 8
// keep firmware that is already running, while type 9 gets its full script each time.
VEK_STATUS _VekQuibResetPhy(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kResetTrace, "Entering Function _VekQuibResetPhy.\n");
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const uint32_t type = block->PhyType;
    if (type == 2) return _VekQuib1gbPhyFw(handle);
    if (FirmwareType(type)) {
        if (!_VekQuibCheckPhyFwHeartbeat(handle)) {
            const VEK_STATUS status = _VekQuib10gbPhyFw(handle);
            if (status != VEK_SUCCESS) return status;
        }
        // Waits up to 600 rounds of 10 ms, about 6 seconds, for the state register to reach 0x30.
        // A heartbeat alone is not enough, since the writes that follow expect firmware that has
        // come this far.
        bool ready = false;
        for (int i = 0; i < 600 && !ready; ++i) {
            uint16_t state = 0;
            (void)VekReadPhyRegister16Ex(handle, 3, 0xD7FD, &state);
            // Only the first round may nudge a state of 0, with two writes in this order. The
            // state is then read again, so the same round can already find it ready.
            if (i == 0 && state == 0) {
                (void)VekWritePhyRegister16Ex(handle, 3, 0xE854, 0xC0);
                (void)VekWritePhyRegister16Ex(handle, 3, 0xE854, 0x40);
                (void)VekReadPhyRegister16Ex(handle, 3, 0xD7FD, &state);
            }
            if (state >= 0x30) ready = true;
            else VekDelayMilliseconds(10);
        }
        if (!ready) return VEK_QUIB_ADAPTER_INITIALIZATION_FAILED;
        const ScriptLine tail[] = {{1, 0xD003, 0}, {1, 0xF00D, 0xFE}, {1, 0xF00E, 0x32}, {1, 0xF00F, 0x02},
                                   {1, 0xC314, 0x63}};
        for (const ScriptLine& line : tail) (void)VekWritePhyRegister16Ex(handle, line.device, line.reg, line.value);
        return VEK_SUCCESS;
    }
    if (type == 9) {
        // Registers 0xD006 to 0xD008 are written twice on purpose of order: once before 0xC300 is
        // set to 2 and again, with other values, after it. The loopback setting changes one value,
        // 0x0E03 instead of 0x0E00.
        const ScriptLine script[] = {
            {1, 0x0000, 0x8000}, {1, 0xC300, 0},    {1, 0xC302, 0x0C}, {1, 0xC316, 0x0A}, {1, 0xC318, 0x52},
            {1, 0xC31A, 0x80},   {3, 0x0026, static_cast<uint16_t>(block->PhyLoopback == 1 ? 0x0E03 : 0x0E00)},
            {1, 0xC319, 0x10},   {3, 0x0027, 0x13}, {1, 0xD006, 0x07}, {1, 0xD007, 0x0A}, {1, 0xD008, 0x09},
            {3, 0x0028, 0xA528}, {3, 0x0022, 0x406D}, {3, 0x0023, 0x20}, {1, 0xC300, 0x02}, {1, 0xD006, 0x0B},
            {1, 0xD007, 0x03},   {1, 0xD008, 0x04},
        };
        RunScript(handle, script, std::size(script));
        VekDelayMilliseconds(10);
        // Eleven heartbeat tests of 10 ms, each followed by a 100 ms pause on failure, give the
        // firmware about 1.2 seconds.
        for (int i = 0; i < 11; ++i) {
            if (_VekQuibCheckPhyFwHeartbeat(handle)) return VEK_SUCCESS;
            VekDelayMilliseconds(100);
        }
        return VEK_QUIB_ADAPTER_INITIALIZATION_FAILED;
    }
    // Types without a reset sequence, including 0 for a PHY not yet identified, are left as they
    // are and report success.
    return VEK_SUCCESS;
}

// Resets the PHY, then rewrites its control and advertisement registers by read-modify-write.
// Register 0 loses the loopback bit and gains auto-negotiation; register 4 loses the 10 and 100
// Mbit abilities in bits 5 to 9, and register 9 loses 1000BASE-T half duplex in bit 8. A reset
// that does not finish is the only failure reported.
VEK_STATUS _VekQuib1gbPhyFw(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kPhyTrace, "Entering Function _VekQuib1gbPhyFw.\n");
    SetPhyInterface(handle, 0x4);
    (void)Read(handle, 1);
    (void)VekWritePhyRegister16(handle, 23, 0xB000);
    (void)VekWritePhyRegister16(handle, 0, 0x8000);
    bool done = false;
    // The reset bit clears itself when the reset is over. The loop needs no delay of its own
    // because a clause-22 read already waits 3 ms, so 100 rounds last about 300 ms.
    for (int i = 0; i < 100 && !done; ++i) done = (Read(handle, 0) & 0x8000) == 0;
    if (!done) return VEK_TIMEOUT;
    (void)VekWritePhyRegister16(handle, 0, static_cast<uint16_t>((Read(handle, 0) & ~0x4000) | 0x1140));
    (void)Read(handle, 0);
    (void)Read(handle, 23);
    (void)Read(handle, 30);
    (void)Read(handle, 25);
    (void)VekWritePhyRegister16(handle, 25, 0xFFEE);
    (void)Read(handle, 25);
    (void)VekWritePhyRegister16(handle, 4, static_cast<uint16_t>((Read(handle, 4) & 0x3C1F) | 0xC000));
    (void)Read(handle, 4);
    (void)VekWritePhyRegister16(handle, 9, static_cast<uint16_t>(Read(handle, 9) & 0xFEFF));
    (void)Read(handle, 9);
    return VEK_SUCCESS;
}

}  // extern "C"
