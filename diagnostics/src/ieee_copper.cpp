// IEEE test types 1-19 on copper PHYs: the record defaults and link reset
// every copper type starts with, the PHY vendors' own register sequences,
// the 1000BASE-T test modes of control register 9, and the copper stops.
// The vendor sequences are the PHY makers' and are written as they stand.
#include "ieee_i.h"
#include "vek_families.h"

namespace ieee_copper {

// Puts copper PHYs into one of the numbered IEEE tests and takes them out again. The two setup
// entries, _IeeeHaptSetupTest and _IeeeFeskSetupTest, fill the test record, usually reset the link
// through GenericSetupIeeeTest, and then let a routine chosen by PHY id write its registers. The
// handled flag steers control: once a routine sets it, the entry returns at once, otherwise the
// entry merges the record's options into the PHY registers itself. The link reset comes before the
// vendor writes, and many steps depend on an address or page selected just before them. The stop
// entries work without the record and clear test bits by PHY id.
constexpr int kKeep = -1;  // the record's field stays as it was

// What GenericSetupIeeeTest puts into the record for one test type.
struct CopperDefaults {
    // Any of these may hold kKeep, but speed has a real value in rows 1 to 19 and so can also
    // drive the link settings.
    int speed, size, frame_type, pattern, option1, option2, option3, option4, an_control, transmit_mode;
    bool link_autoneg;
};
// Indexed directly by test type, so the order of the rows matters; row 0 is filler, because type 0
// takes the other branch in GenericSetupIeeeTest. Type 12, for example, sets speed 8, frame size
// 64, options 1, 1, 2, 1 and transmit mode 3, and leaves frame type, pattern and auto-negotiation
// control alone.
constexpr CopperDefaults kCopperDefaults[20] = {
    {},
    {1, 1500, 0, 6, 1, 2, 2, 2, 1, 3, false},
    {1, 512, 1, 1, 1, 2, 2, 2, 1, 3, false},
    {1, 1500, 0, 5, 1, 2, 2, 2, 1, 3, false},
    {1, kKeep, kKeep, kKeep, 1, 2, 2, 2, 1, 2, false},
    {1, 1500, 0, 1, 1, 2, 2, 2, 1, 3, false},
    {1, kKeep, kKeep, kKeep, 2, 2, 2, 2, 1, 4, false},
    {1, 1500, 1, 1, 2, 2, 2, 2, 1, 3, false},
    {1, kKeep, kKeep, kKeep, 2, 2, 2, 2, 2, 1, false},
    {1, 1500, 0, 11, 1, 2, 2, 2, 1, 3, false},
    {8, 512, 0, 10, 1, 1, 1, 2, kKeep, 3, false},
    {8, kKeep, kKeep, kKeep, 1, 1, 1, 2, kKeep, 2, false},
    {8, 64, kKeep, kKeep, 1, 1, 2, 1, kKeep, 3, false},
    {8, kKeep, kKeep, kKeep, 1, 2, 2, 2, kKeep, 2, false},
    {8, kKeep, kKeep, kKeep, 2, 2, 2, 2, kKeep, 4, false},
    {0x20, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, true},
    {0x20, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, true},
    {0x20, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, true},
    {0x20, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, true},
    {0x20, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, true},
};

// The comparison has to happen on the signed value: the record's fields are unsigned, and a stored
// -1 would become 0xFFFFFFFF.
inline void Take(uint32_t* field, int value) {
    if (value != kKeep) *field = static_cast<uint32_t>(value);
}

constexpr VEK_STATUS kUnsupported = kIeeeNotImplemented;
constexpr uint32_t kMarvellMacControl = 0x0E14;
constexpr uint32_t kMdiControl = 0x20;

// Compares whole ids. Members use register 26 and have bit 0x20 of kMarvellMacControl cleared at
// setup and at stop. _IeeeHaptStopTest repeats these ids in its own list, so an id added here must
// be added there too, or stop may go through registers 29 and 30 instead.
bool InMarvellGroupA(uint32_t id) {
    return id == 0x01410C00 || id == 0x01410EA0 || id == 0x01410EA1 || id == 0x01410EA2 || id == 0x14100DD0;
}
// These two use register 26 for types 10 to 14 like group A, but follow the common Marvell path
// and lose the bits 0x00F0 of register 16.
bool IsZkPhy(uint32_t id) { return id == 0x01410CB0 || id == 0x01410CB1; }

// Register helpers: a read-modify-write of a page-0 register.
VEK_STATUS Modify(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t clear, uint16_t set) {
    // Clearing comes before setting, so a bit named in both masks ends up set. With clear 0x000F
    // and set 0x0800, 0x7009 becomes 0x7800. The returned status is that of the write.
    const uint16_t value = IeeeReadPhy(handle, reg);
    return VekWritePhyRegister16(handle, reg, static_cast<uint16_t>((value & ~clear) | set));
}
// The same merge as Modify through the paged accessors, for the 0154 routine.
VEK_STATUS ModifyPaged(VEK_ADAPTER_HANDLE handle, uint32_t page, uint32_t reg, uint16_t clear, uint16_t set) {
    const uint16_t value = IeeeReadPhyEx(handle, page, reg);
    return VekWritePhyRegister16Ex(handle, page, reg, static_cast<uint16_t>((value & ~clear) | set));
}
// The write status is dropped, so callers cannot tell from here whether the MAC register changed.
void ModifyMac(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t clear, uint32_t set) {
    const uint32_t value = IeeeReadMac(handle, offset);
    (void)VekWriteMacRegister32(handle, offset, (value & ~clear) | set);
}

// The indirect registers of the 0x0154 PHYs: an address into page 0
// register 16, the data into page 0 register 17.
VEK_STATUS Indirect(VEK_ADAPTER_HANDLE handle, uint16_t address, uint16_t value) {
    (void)VekWritePhyRegister16Ex(handle, 0, 16, address);
    // The address must go out first, since the data lands wherever register 16 points. Register 16
    // keeps that address afterwards, which IndirectData relies on.
    return VekWritePhyRegister16Ex(handle, 0, 17, value);
}
// Writes to the address chosen by the latest Indirect call, so a call inserted in between
// redirects this write.
VEK_STATUS IndirectData(VEK_ADAPTER_HANDLE handle, uint16_t value) {
    return VekWritePhyRegister16Ex(handle, 0, 17, value);
}

// The setup sequence is the same for each of these PHYs; only the addresses it goes through
// differ, and they are looked up by the full id.
struct Phy0154Addresses {
    uint32_t id;
    // The index is one below the number: a[2] is A3.
    uint16_t a[6];  // A1 to A6
};
constexpr Phy0154Addresses kPhy0154Addresses[] = {
    {0x01540050, {0x888B, 0x888A, 0x280F, 0x2817, 0x2810, 0x280E}},
    {0x015403A0, {0x888B, 0x888A, 0x280F, 0x2817, 0x2810, 0x280E}},
    {0x01540090, {0x38AD, 0x38AC, 0x180F, 0x1817, 0x1810, 0x180E}},
    {0x015403B0, {0x38B5, 0x38B4, 0x180F, 0x1817, 0x1810, 0x180E}},
    {0x015400A0, {0xB413, 0xB412, 0x940D, 0x9411, 0x9414, 0x940C}},
};
// The result points into the constant table and needs no release. It is null for an id without a
// row, which callers have to check.
const Phy0154Addresses* FindPhy0154(uint32_t id) {
    for (const Phy0154Addresses& row : kPhy0154Addresses) {
        if (row.id == id) return &row;
    }
    return nullptr;
}

// The 004D PHYs behind a gigabit MAC and behind a fast-ethernet MAC differ
// in the MDI preamble, the waits between steps and test type 4.
VEK_STATUS SetupPhy004D(DAKT_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* record, uint8_t* handled, bool fast_ethernet) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // The fast-ethernet variant waits 10 ms after each debug access; the gigabit variant does not
    // wait at all.
    const uint32_t pause_ms = fast_ethernet ? 10 : 0;
    auto pause = [pause_ms]() {
        if (pause_ms != 0) VekDelayMilliseconds(pause_ms);
    };
    // Register 29 holds the debug address and register 30 its data, so each read_debug or
    // write_debug acts on the address selected last.
    auto select = [&](uint16_t debug_address) {
        (void)VekWritePhyRegister16(handle, 29, debug_address);
        pause();
    };
    auto read_debug = [&]() {
        const uint16_t value = IeeeReadPhy(handle, 30);
        pause();
        return value;
    };
    // The status is taken before the pause and returned after it, so the wait also applies when
    // the write fails.
    auto write_debug = [&](uint16_t value) {
        const VEK_STATUS status = VekWritePhyRegister16(handle, 30, value);
        pause();
        return status;
    };
    // Runs before the first PHY register access, with 64 microseconds after each write before
    // anything else touches the PHY.
    if (!fast_ethernet) {
        (void)VekWriteMacRegister32(handle, kMdiControl, 0x043F6100);
        VekDelayMicroseconds(64);
        (void)VekWriteMacRegister32(handle, kMdiControl, 0x04320001);
        VekDelayMicroseconds(64);
    }
    (void)Modify(handle, 16, 0x0060, 0);
    (void)Modify(handle, 0, 0, 0x8000);
    // The debug writes follow the reset requested through bit 0x8000 of register 0, the standard
    // reset bit; a reset after them could put the registers back to their defaults.
    select(0x0B);
    (void)write_debug(0x3C09);
    // The mask 0x7FFE drops bits 15 and 0 and keeps the rest.
    select(0x29);
    (void)write_debug(static_cast<uint16_t>(read_debug() & 0x7FFE));
    const uint32_t type = record->TestType;
    if (type >= 1 && type <= 9) {
        *handled = 1;
        select(0x12);
        // 0xFFDC clears 0x0023, the bits the cases below choose from, so nothing of an earlier
        // test remains. For type 2, 0x0031 becomes 0x0010 and then 0x0012. _IeeeHaptStopTest
        // clears the same three bits.
        uint16_t value = static_cast<uint16_t>(read_debug() & 0xFFDC);
        // handled is already 1 here, so the entry returns this status instead of going on to the
        // option registers.
        if (type == 7) return kUnsupported;
        switch (type) {
        case 1:
        case 9: value |= 0x20; break;
        case 2:
        case 5: value |= 0x02; break;
        case 3: value |= 0x01; break;
        // Behind a fast-ethernet MAC type 4 uses the same bits as type 8; behind a gigabit MAC it
        // leaves all three clear.
        case 4: value |= fast_ethernet ? 0x03 : 0x00; break;
        // Zero in register 0 means 10 Mb/s, half duplex and no auto-negotiation by the MII
        // standard. The debug value is still written afterwards, with the three bits clear.
        case 6: (void)VekWritePhyRegister16Ex(handle, 0, 0, 0); break;
        case 8: value |= 0x03; break;
        default: break;
        }
        return write_debug(value);
    }
    if (type >= 10 && type <= 14) {
        *handled = 1;
        // 0x2000 forces 100 Mb/s with auto-negotiation off.
        if (!fast_ethernet) (void)VekWritePhyRegister16(handle, 0, 0x2000);
        select(0x10);
        // Clears the three-bit field before one bit is chosen: 0x40 for type 10, 0x20 for type 12,
        // 0x80 for type 13. Types 11 and 14 leave it zero and work through the MAC units instead.
        uint16_t value = static_cast<uint16_t>(read_debug() & ~0x00E0u);
        switch (type) {
        case 10: value |= 0x40; break;
        case 12: value |= 0x20; break;
        case 13: value |= 0x80; break;
        // Type 11 switches on the transmitter first and the receiver second; type 14 does it the
        // other way round.
        case 11:
            (void)VekWritePhyRegister16Ex(handle, 0, 0, 0x2000);
            (void)VekSetTransmitUnit(handle, 1);
            pause();
            (void)VekSetReceiveUnit(handle, 1);
            break;
        case 14:
            (void)VekWritePhyRegister16Ex(handle, 0, 0, 0x2000);
            (void)VekSetReceiveUnit(handle, 1);
            pause();
            (void)VekSetTransmitUnit(handle, 1);
            break;
        default: break;
        }
        return write_debug(value);
    }
    // Types 15 to 19 get here with handled untouched, which lets _IeeeSetupCopperPhyTestMode run
    // its generic 1000BASE-T sequence.
    return VEK_SUCCESS;
}

}  // namespace ieee_copper

extern "C" {

// Reads the adapter's link settings, changes only the speed and auto-negotiation fields, copies
// the defaults for the type into the record and resets the link with the result. It returns
// success even if reading the settings or the reset fails, so its status says nothing about the
// link.
VEK_STATUS GenericSetupIeeeTest(DAKT_ADAPTER_NODE* node, uint32_t type, IEEE_TEST_PARAMETERS* record) {
    using namespace ieee_copper;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VEK_LINK_SETTINGS settings = {};
    settings.Size = sizeof(settings);
    (void)VekGetLinkSettings(handle, &settings);
    // Guards the table index, which has rows up to 19.
    if (type >= 1 && type <= 19) {
        const CopperDefaults& d = kCopperDefaults[type];
        Take(&record->SpeedDuplex, d.speed);
        Take(&record->FrameSize, d.size);
        Take(&record->FrameType, d.frame_type);
        Take(&record->PayloadPattern, d.pattern);
        Take(&record->PhyOption1, d.option1);
        Take(&record->PhyOption2, d.option2);
        Take(&record->PhyOption3, d.option3);
        Take(&record->PhyOption4, d.option4);
        Take(&record->AutoNegControl, d.an_control);
        Take(&record->TransmitMode, d.transmit_mode);
        record->TestType = type;
        // Uses the record after Take, so link and record agree. Type 10 gives speed 8 with
        // auto-negotiation off, type 15 gives 0x20 with it on.
        settings.AutoNegAdvertisedSpeedDuplex = record->SpeedDuplex;
        settings.ForcedSpeedDuplex = record->SpeedDuplex;
        settings.AutoNegEnabled = d.link_autoneg ? 1 : 0;
    } else {
        // Without a table row, the speed comes from whatever the caller left in the record.
        record->PhyOption1 = record->PhyOption2 = record->PhyOption3 = record->PhyOption4 = 2;
        record->TransmitMode = 1;
        const uint32_t speed = record->SpeedDuplex;
        // Any other speed value leaves the link settings as they were read from the adapter.
        if (speed == 1 || speed == 2 || speed == 4 || speed == 8 || speed == 0x20 || speed == 0x80) {
            settings.AutoNegAdvertisedSpeedDuplex = speed;
            settings.ForcedSpeedDuplex = speed;
            // 0x20 and 0x80 turn auto-negotiation on; 1, 2, 4 and 8 are forced speeds.
            settings.AutoNegEnabled = speed >= 0x20 ? 1 : 0;
        }
    }
    (void)IeeeReadPhy(handle, 0);
    VEK_LINK_SETTINGS result = settings;
    (void)VekResetLink(handle, &settings, &result);
    // Gives the link reset time to finish before a vendor routine writes its registers.
    VekDelayMilliseconds(250);
    (void)IeeeReadPhy(handle, 0);
    VekMaskedDebugPrint(0x8000, "GenericSetupIeeeTest exit status is %x!\n", 0u);
    return VEK_SUCCESS;
}

// Register 9 is the 1000BASE-T control register, whose top three bits select the test mode. Types
// 16 to 19 choose modes 1 to 4: 0x3B00 begins with binary 001, 0x9B00 with 100. The values are
// ORed in, so those bits must be zero on entry; 0x5B00 on top of a leftover 0x3B00 would give
// 0x7B00, mode 3 instead of 2.
VEK_STATUS _IeeeSetup1000BaseTTestMode(DAKT_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* record, uint8_t* handled) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    *handled = 1;
    uint16_t value = IeeeReadPhy(handle, 9);
    VekDelayMilliseconds(100);
    switch (record->TestType) {
    case 15:
        // Type 15 is normal operation: the test mode bits are cleared, the other bits kept, and
        // register 0 gets auto-negotiation enabled.
        value &= 0x1FFF;
        (void)VekWritePhyRegister16(handle, 0, 0x1000);
        VekDelayMilliseconds(100);
        break;
    case 16: value |= 0x3B00; break;
    case 17: value |= 0x5B00; break;
    case 18: value |= 0x7300; break;
    case 19: value |= 0x9B00; break;
    default: break;
    }
    return VekWritePhyRegister16(handle, 9, value);
}

// Sets handled only when the sequence here is complete. Types 1 to 7 leave it at 0 so that
// _IeeeHaptSetupTest merges the record's options afterwards, and types 15 to 19 leave it so that
// the generic 1000BASE-T sequence follows.
VEK_STATUS _IeeeSetupMarvellPhy(DAKT_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* record, uint8_t* handled) {
    using namespace ieee_copper;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t id = IeeePhyId(handle);
    const uint32_t type = record->TestType;
    // Bit 0x0400 starts out clear for every type; the branches below set it again where the test
    // needs it.
    VEK_STATUS status = Modify(handle, 16, 0x0400, 0);
    const bool group_a = InMarvellGroupA(id);
    if (group_a) {
        (void)Modify(handle, 26, 0x000C, 0);
        ModifyMac(handle, kMarvellMacControl, 0x20, 0);
    }
    if (type >= 15 && type <= 19) {
        // This PHY is not reset here. _IeeeSetupCopperPhyTestMode writes 0x9140 to its register 0
        // once the test mode is in place.
        if (id == 0x01410CA0) return Modify(handle, 16, 0x0060, 0);
        status = VekWritePhyRegister16(handle, 0, 0x0140);
        // These are the group A ids except 0x01410C00. 0x9140 combines reset, auto-negotiation,
        // full duplex and 1000 Mb/s in the standard register 0.
        if (id == 0x01410EA0 || id == 0x01410EA1 || id == 0x01410EA2 || id == 0x14100DD0) {
            (void)VekWritePhyRegister16Ex(handle, 0, 16, 0x0400);
            status = VekWritePhyRegister16Ex(handle, 0, 0, 0x9140);
            (void)_IeeeToskSetPhyDebugMode(node, 0);
        }
        return status;
    }
    if (group_a) {
        if (type >= 1 && type <= 9) {
            status = VekWritePhyRegister16(handle, 0, 0);
            if (type <= 3 || type == 5 || type == 9) {
                status = Modify(handle, 16, 0, 0x0400);
                VekDelayMilliseconds(100);
            }
            if (type <= 3 || type == 5) {
                *handled = 0;
                // Register and value pairs whose order matters: register 22 is Marvell's page
                // select, so the zero for register 16 lands in page 6. Without that step it would
                // wipe the page 0 register that was just given 0x0400. Page 0 is selected again
                // before register 0 is written.
                const uint16_t steps[4][2] = {{22, 6}, {16, 0}, {22, 0}, {0, 0}};
                for (const auto& step : steps) {
                    status = VekWritePhyRegister16(handle, step[0], step[1]);
                    // The closing write to register 0 gets a full second, the others 100 ms.
                    VekDelayMilliseconds(step[0] == 0 ? 1000 : 100);
                }
            } else if (type == 6) {
                *handled = 0;
                // Undoes the clearing of bit 0x20 at the top of this routine; type 6 is the one
                // test that sets it.
                ModifyMac(handle, kMarvellMacControl, 0, 0x20);
            } else if (type == 8 || type == 9) {
                *handled = 1;
            }
        } else if (type >= 10 && type <= 14) {
            *handled = 1;
            (void)VekWritePhyRegister16(handle, 0, 0xA000);
            // 0xA000 requests a reset at 100 Mb/s, and register 26 is written only after this
            // wait.
            VekDelayMilliseconds(1000);
            if (type == 10) {
                status = Modify(handle, 26, 0, 0x0008);
            } else if (type == 12) {
                status = Modify(handle, 26, 0, 0x000C);
            } else {
                status = VekWritePhyRegister16(handle, 26, 0);
            }
            // The bits 0x0060 are the MDI field that _IeeeHaptSetupTest fills from MdiMode. If any
            // is set, it is cleared and the PHY is reset once more; type 14 keeps the field as it
            // is.
            if (type <= 13 && (IeeeReadPhy(handle, 16) & 0x0060) != 0) {
                (void)Modify(handle, 16, 0x0060, 0);
                VekDelayMilliseconds(100);
                status = VekWritePhyRegister16(handle, 0, 0xA000);
                VekDelayMilliseconds(1000);
            }
        }
        return status;
    }
    if (type >= 10 && type <= 14) {
        *handled = 1;
        (void)VekWritePhyRegister16(handle, 0, 0xA000);
        if (!IsZkPhy(id)) (void)Modify(handle, 16, 0, 0x0400);
        // Decides how the test bits are reached: directly in register 26, or in register 30 after
        // 2 has been written to register 29. _IeeeHaptStopTest has to make the matching choice.
        const bool control26 = VekGetMacType(handle) == VEK_MAC_HAPT_Q340LAN || IsZkPhy(id) || id == 0x01410DC0;
        if (!control26) (void)VekWritePhyRegister16(handle, 29, 2);
        const uint32_t control = control26 ? 26 : 30;
        // Both test bits are cleared before the type's own are set. For type 10, 0x0034 becomes
        // 0x0030 and then 0x0038; types 11, 13 and 14 stay at 0x0030.
        uint16_t value = static_cast<uint16_t>(IeeeReadPhy(handle, control) & ~0x000Cu);
        if (type == 10) value |= 0x0008;
        if (type == 12) value |= 0x000C;
        status = VekWritePhyRegister16(handle, control, value);
        // PHYs using register 26 get another reset after the test bits are written; the register
        // 30 route ends with that write.
        if (control26) {
            if (IsZkPhy(id)) (void)Modify(handle, 16, 0x00F0, 0);
            status = VekWritePhyRegister16(handle, 0, 0xA000);
        }
    }
    return status;
}

// Completes types 10 and 12 itself, and for id 0x02A80380 also 15 to 19. The remaining types
// return with handled untouched and are finished by the callers.
VEK_STATUS _IeeeSetupPhy02A8(DAKT_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* record, uint8_t* handled) {
    using namespace ieee_copper;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t type = record->TestType;
    VEK_STATUS status = VEK_SUCCESS;
    if (type == 10 || type == 12) {
        *handled = 1;
        // The mask 0xCFF0 removes the bits 0x3000 and the low four before the test code goes in.
        // For type 10, 0x1234 becomes 0x0230 and then 0x0239.
        const uint16_t value = static_cast<uint16_t>((IeeeReadPhy(handle, 18) & 0xCFF0) | (type == 10 ? 9 : 8));
        (void)VekWritePhyRegister16(handle, 18, value);
        status = Modify(handle, 16, 0, 0x4000);
    } else if (type >= 15 && type <= 19) {
        status = Modify(handle, 18, 0x3000, 0);
        if (IeeePhyId(handle) == 0x02A80380) {
            // Auto-negotiation is switched off before the test mode is written. This PHY sets
            // handled through the call below, so the longer generic sequence is skipped.
            const uint16_t control = IeeeReadPhy(handle, 0);
            VekDelayMilliseconds(100);
            (void)VekWritePhyRegister16(handle, 0, static_cast<uint16_t>(control & ~0x1000u));
            VekDelayMilliseconds(100);
            status = _IeeeSetup1000BaseTTestMode(node, record, handled);
        }
    }
    return status;
}

// Gigabit variant: with the MDI preamble and without pauses.
VEK_STATUS _IeeeSetupPhy004D(DAKT_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* record, uint8_t* handled) {
    return ieee_copper::SetupPhy004D(node, record, handled, false);
}

// Fast-ethernet variant, reached from _IeeeFeskSetupTest with types up to 14.
VEK_STATUS _IeeeFeskSetupPhy004D(DAKT_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* record, uint8_t* handled) {
    return ieee_copper::SetupPhy004D(node, record, handled, true);
}

VEK_STATUS _IeeeSetupPhy0154(DAKT_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* record, uint8_t* handled) {
    using namespace ieee_copper;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t id = IeeePhyId(handle);
    const Phy0154Addresses* row = FindPhy0154(id);
    // Returns before any register is written and with handled untouched.
    if (row == nullptr) return kUnsupported;
    // The writes that follow bring all six addresses to zero, A1 and A2 after a first nonzero
    // value, so each test starts from the same indirect state.
    const uint16_t a1 = row->a[0], a2 = row->a[1], a3 = row->a[2], a4 = row->a[3], a5 = row->a[4], a6 = row->a[5];
    (void)Indirect(handle, a1, 3);
    (void)Indirect(handle, a1, 0);
    (void)Indirect(handle, a2, 4);
    (void)Indirect(handle, a2, 0);
    (void)Indirect(handle, a6, 0);
    (void)Indirect(handle, a5, 0);
    (void)Indirect(handle, a4, 0);
    (void)Indirect(handle, a3, 0);
    (void)VekWritePhyRegister16Ex(handle, 0, 19, (id == 0x01540050 || id == 0x015403A0) ? 0x1401 : 0x1001);
    // This id gets a fixed value in register 18, while the others keep their contents and gain bit
    // 0x0004, which 0x840E contains as well.
    if (id == 0x015400A0) {
        (void)VekWritePhyRegister16Ex(handle, 0, 18, 0x840E);
    } else {
        (void)ModifyPaged(handle, 0, 18, 0, 0x0004);
    }
    (void)Indirect(handle, 0x940E, 1);
    VEK_STATUS status = Indirect(handle, 0x9410, 3);
    const uint32_t type = record->TestType;
    if (type >= 1 && type <= 9) {
        *handled = 1;
        if (type == 7) return kUnsupported;
        // By the standard layout of register 0 this forces 10 Mb/s loopback without
        // auto-negotiation and keeps the duplex bit: 0x1140 becomes 0x0100 and then 0x4100.
        const uint16_t control = IeeeReadPhyEx(handle, 0, 0);
        (void)VekWritePhyRegister16Ex(handle, 0, 0, static_cast<uint16_t>((control & 0x8FBF) | 0x4000));
        (void)Indirect(handle, a6, 1);
        (void)Indirect(handle, a5, 1);
        (void)Indirect(handle, a3, 3);
        // Must stay the last Indirect call before the pattern code, because it leaves A3 selected
        // for IndirectData.
        status = Indirect(handle, a3, 0);
        // Types 1, 2, 3, 5 and 9 start a pattern by writing a code to the
        // register A3 still addresses, then stop it after the pattern ran.
        uint16_t code = 0, length = 0x05CA;
        // Types 1 and 9 go without the 100 ms hold; types 4, 6 and 8 run no pattern.
        bool pattern = true, hold = true;
        switch (type) {
        case 1:
        case 9: code = 4; hold = false; break;
        case 2: code = 1; length = 0x002E; break;
        case 3: code = 3; break;
        case 5: code = 1; break;
        default: pattern = false; break;
        }
        // The code goes to A3 and the length to A4, then 3 is written to A2. That call leaves A2
        // selected, so the closing zero goes to A2 and not to A3.
        if (pattern) {
            (void)IndirectData(handle, code);
            (void)Indirect(handle, a4, length);
            (void)Indirect(handle, a2, 3);
            if (hold) VekDelayMilliseconds(100);
            status = IndirectData(handle, 0);
        } else if (type == 4) {
            status = VekWritePhyRegister16Ex(handle, 0, 0, 0);
        } else if (type == 6) {
            (void)VekWritePhyRegister16Ex(handle, 0, 0, 0);
            (void)ModifyPaged(handle, 0, 21, 0x0008, 0);
            uint16_t value = 0;
            // The bit is set only if the read succeeded; otherwise a made-up value would overwrite
            // the register. A failure here does not fail the test.
            if (VekReadPhyRegister16Ex(handle, 0x308, 18, &value) == VEK_SUCCESS) {
                (void)VekWritePhyRegister16Ex(handle, 0x308, 18, static_cast<uint16_t>(value | 1));
            }
            (void)ModifyPaged(handle, 0, 18, 0x0600, 0);
            status = VEK_SUCCESS;
        } else if (type == 8) {
            (void)VekSetTransmitUnit(handle, 1);
            (void)ModifyPaged(handle, 0, 0, 0x1100, 0);
            status = Indirect(handle, a2, 0);
        }
        return status;
    }
    if (type >= 10 && type <= 14) {
        *handled = 1;
        // 0x6000 is loopback at 100 Mb/s. Type 11 replaces it with 0x6100, adding full duplex, and
        // type 14 with 0x2100, which drops loopback.
        status = VekWritePhyRegister16Ex(handle, 0, 0, 0x6000);
        switch (type) {
        case 10: status = Indirect(handle, a1, 3); break;
        case 12: status = Indirect(handle, a1, 1); break;
        case 11: status = VekWritePhyRegister16Ex(handle, 0, 0, 0x6100); break;
        case 13:
            (void)ModifyPaged(handle, 0, 19, 0, 0x0400);
            status = ModifyPaged(handle, 0, 0, 0, 0x2000);
            break;
        case 14:
            (void)VekWritePhyRegister16Ex(handle, 0, 0, 0x2100);
            (void)ModifyPaged(handle, 0, 18, 0, 0x0400);
            status = ModifyPaged(handle, 0, 18, 0x0004, 0);
            break;
        default: break;
        }
        return status;
    }
    // Types 15 to 19 arrive with handled untouched, so the caller goes on to the generic
    // 1000BASE-T sequence.
    return kUnsupported;
}

// Picks the vendor routine from the upper 16 bits of the PHY id. An unknown vendor keeps handled
// at 0: types 1 to 14 then go to the option code in _IeeeHaptSetupTest, types 15 to 19 to the
// generic sequence below.
VEK_STATUS _IeeeSetupCopperPhyTestMode(DAKT_ADAPTER_NODE* node, IEEE_TEST_PARAMETERS* record, uint8_t* handled) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VEK_STATUS status = VEK_SUCCESS;
    const uint32_t id = IeeePhyId(handle, &status);
    const uint32_t type = record->TestType;
    if (type < 1 || type > 19) return status;
    const uint16_t vendor = static_cast<uint16_t>(id >> 16);
    switch (vendor) {
    case kIeeeVendor02A8:
        (void)GenericSetupIeeeTest(node, type, record);
        status = _IeeeSetupPhy02A8(node, record, handled);
        break;
    case kIeeeVendorMarvell:
        (void)GenericSetupIeeeTest(node, type, record);
        status = _IeeeSetupMarvellPhy(node, record, handled);
        break;
    case kIeeeVendor004D:
        (void)GenericSetupIeeeTest(node, type, record);
        status = _IeeeSetupPhy004D(node, record, handled);
        break;
    // The one vendor routine called without GenericSetupIeeeTest, so neither the record defaults
    // nor the link reset apply.
    case kIeeeVendor0154: status = _IeeeSetupPhy0154(node, record, handled); break;
    case kIeeeVendor67C9: {
        (void)GenericSetupIeeeTest(node, type, record);
        if (type == 5 || type == 12) {
            // Every write is followed by 1 ms, including those that select an address.
            auto write = [handle](uint32_t reg, uint16_t value) {
                const VEK_STATUS written = VekWritePhyRegister16(handle, reg, value);
                VekDelayMilliseconds(1);
                return written;
            };
            (void)write(0, type == 12 ? 0x2100 : 0x0100);
            (void)write(19, 0);
            // Pairs of register address and value, all in device 31 of the PHY's extended register
            // space.
            const uint16_t mmd[][2] = {{0x0841, 1}, {0x0FA1, 0x000A}, {0x0FA2, 5},
                                       {0x0FA4, 0x23},  {0x0FA0, 3},      {0x0E04, 1}};
            // The standard indirect access through registers 13 and 14: 0x001F selects address
            // mode for device 31, 0x401F switches to data mode. All four writes are needed for
            // each entry, in this order.
            for (const auto& entry : mmd) {
                (void)write(13, 0x001F);
                (void)write(14, entry[0]);
                (void)write(13, 0x401F);
                status = write(14, entry[1]);
            }
        }
        *handled = 1;
        break;
    }
    default: break;
    }
    // Skipped when a vendor routine has already completed the test, so the test mode is not
    // written twice.
    if (type >= 15 && *handled == 0) {
        // The generic 1000BASE-T sequence: auto-negotiation off, register 9
        // back to its low byte, then the test mode.
        record->TransmitMode = 0;
        *handled = 1;
        const uint16_t control = IeeeReadPhy(handle, 0);
        VekDelayMilliseconds(100);
        (void)VekWritePhyRegister16(handle, 0, static_cast<uint16_t>(control & ~0x1000u));
        VekDelayMilliseconds(500);
        const uint16_t again = IeeeReadPhy(handle, 0);
        // Register 0 is read back after half a second and cleared a second time if
        // auto-negotiation is still on.
        if ((again & 0x1000) != 0) (void)VekWritePhyRegister16(handle, 0, static_cast<uint16_t>(again & ~0x1000u));
        // Keeping only the low byte clears the old test mode, which _IeeeSetup1000BaseTTestMode
        // needs because it only ORs its value in.
        const uint16_t gigabit = IeeeReadPhy(handle, 9);
        VekDelayMilliseconds(100);
        (void)VekWritePhyRegister16(handle, 9, static_cast<uint16_t>(gigabit & 0x00FF));
        VekDelayMilliseconds(100);
        (void)_IeeeSetup1000BaseTTestMode(node, record, handled);
        if (id == 0x01410CA0) {
            VekDelayMilliseconds(3000);
            (void)VekWritePhyRegister16(handle, 0, 0x9140);
        }
    }
    return status;
}

// Runs the vendor routine first and merges the record's options only if the test is not yet
// complete. Registers 16, 0 and, for vendor 02A8, 18 are read, changed in local copies and then
// written back.
VEK_STATUS _IeeeHaptSetupTest(DAKT_ADAPTER_NODE* node, uint32_t type, IEEE_TEST_PARAMETERS* record) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    record->TestType = type;
    // The copper PHYs have test types 1 to 19 only; another type would hold
    // the adapter in no test mode at all.
    if (type > kIeeeLastCopperType) return IeeeTestModeNotSupported();
    uint8_t handled = 0;
    const VEK_STATUS status = _IeeeSetupCopperPhyTestMode(node, record, &handled);
    if (handled != 0) return status;
    const uint32_t id = IeeePhyId(handle);
    const uint16_t vendor = static_cast<uint16_t>(id >> 16);
    const VEK_MAC_TYPE mac = VekGetMacType(handle);
    uint16_t r18 = vendor == kIeeeVendor02A8 ? IeeeReadPhy(handle, 18) : 0;
    uint16_t r16 = IeeeReadPhy(handle, 16);
    uint16_t r0 = IeeeReadPhy(handle, 0);
    // 2 enables and restarts auto-negotiation, 1 disables it, and other values leave register 0 as
    // read.
    if (record->AutoNegControl == 2) r0 |= 0x1200;
    if (record->AutoNegControl == 1) r0 &= static_cast<uint16_t>(~0x1000u);
    if (vendor == kIeeeVendorMarvell) {
        r16 = IeeeApplyOption(r16, record->PhyOption1, 0x0400);
        if (mac == VEK_MAC_HAPT_Q304) {
            r16 = IeeeApplyOption(r16, record->PhyOption2, 0x0100);
            r16 = IeeeApplyOption(r16, record->PhyOption3, 0x0200);
        }
        // MdiMode maps to the two bits 0x0060: 3 clears both, 1 leaves only 0x0020, 2 sets both.
        if (record->MdiMode == 3) r16 &= static_cast<uint16_t>(~0x0060u);
        if (record->MdiMode == 1) r16 = static_cast<uint16_t>((r16 & ~0x0060u) | 0x0020);
        if (record->MdiMode == 2) r16 |= 0x0060;
        if (ieee_copper::IsZkPhy(id)) {
            // Applied after MdiMode on purpose of the order: the mask covers 0x0060, so these PHYs
            // end with the MDI field clear whatever the record says.
            r16 &= static_cast<uint16_t>(type >= 10 && type <= 14 ? 0xFB0F : 0xFF0F);
        }
    } else if (vendor == kIeeeVendor02A8) {
        r16 = IeeeApplyOption(r16, record->PhyOption1, 0x4000);
        r16 = IeeeApplyOption(r16, record->PhyOption2, 0x1000);
        r16 = IeeeApplyOption(r16, record->PhyOption3, 0x0800);
        // Here the MDI choice sits in register 18: 3 clears both bits, 1 leaves only 0x2000, 2
        // sets 0x1000 and does not touch 0x2000.
        if (record->MdiMode == 3) r18 &= static_cast<uint16_t>(~0x3000u);
        if (record->MdiMode == 1) r18 = static_cast<uint16_t>((r18 & ~0x1000u) | 0x2000);
        if (record->MdiMode == 2) r18 |= 0x1000;
    }
    (void)VekWritePhyRegister16(handle, 16, r16);
    if (vendor == kIeeeVendorMarvell) (void)VekWritePhyRegister16(handle, 16, r16);
    (void)VekWritePhyRegister16(handle, 0, r0);
    if (vendor == kIeeeVendor02A8) (void)VekWritePhyRegister16(handle, 18, r18);
    return status;
}

VEK_STATUS _IeeeFeskSetupTest(DAKT_ADAPTER_NODE* node, uint32_t type, IEEE_TEST_PARAMETERS* record) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    (void)GenericSetupIeeeTest(node, type, record);
    // The fast-ethernet path has no 1000BASE-T tests, so types 15 to 19 end here.
    if (record->TestType > 14) return IeeeTestModeNotSupported();
    if (IeeePhyVendor(handle) == kIeeeVendor004D) {
        uint8_t handled = 0;
        const VEK_STATUS status = _IeeeFeskSetupPhy004D(node, record, &handled);
        if (handled != 0) return status;
    }
    uint16_t value = IeeeReadPhy(handle, 17);
    value = IeeeApplyOption(value, record->PhyOption2, 0x8000);
    value = IeeeApplyOption(value, record->PhyOption3, 0x4000);
    value = IeeeApplyOption(value, record->PhyOption4, 0x1000);
    // Both speed-dependent bits are cleared, and at most one returns. Type 12 has option 1 at 1
    // and speed 8 and gets 0x0800, type 1 with speed 1 gets 0x0002, and type 14 with option 1 at 2
    // gets neither.
    value &= static_cast<uint16_t>(~0x0802u);
    if (record->PhyOption1 == 1) {
        const uint32_t speed = record->SpeedDuplex;
        if (speed == 4 || speed == 8) value |= 0x0800;
        if (speed == 1 || speed == 2) value |= 0x0002;
    }
    return VekWritePhyRegister16(handle, 17, value);
}

// Clears the 1000BASE-T test mode in register 9 for every PHY, then the vendor's own test bits.
// The returned status comes from reading the PHY id; the results of the register writes are
// dropped.
VEK_STATUS _IeeeHaptStopTest(DAKT_ADAPTER_NODE* node) {
    using namespace ieee_copper;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    (void)Modify(handle, 9, 0xE000, 0);
    VEK_STATUS status = VEK_SUCCESS;
    const uint32_t id = IeeePhyId(handle, &status);
    const uint16_t vendor = static_cast<uint16_t>(id >> 16);
    if (vendor == kIeeeVendor02A8) {
        (void)Modify(handle, 16, 0x1800, 0);
        (void)Modify(handle, 18, 0x000F, 0x0800);
    } else if (vendor == kIeeeVendorMarvell) {
        // Has to lead to the same register that setup used, or the test bits would stay set.
        const bool control26 = VekGetMacType(handle) == VEK_MAC_HAPT_Q340LAN || id == 0x01410C00 || IsZkPhy(id) ||
                               id == 0x01410DC0 || id == 0x01410EA0 || id == 0x01410EA1 || id == 0x01410EA2 ||
                               id == 0x14100DD0;
        if (control26) {
            (void)Modify(handle, 26, 0x000C, 0);
            if (InMarvellGroupA(id)) ModifyMac(handle, kMarvellMacControl, 0x20, 0);
        } else {
            (void)VekWritePhyRegister16(handle, 29, 2);
            (void)VekWritePhyRegister16(handle, 30, 0);
        }
    } else if (vendor == kIeeeVendor004D) {
        (void)VekWritePhyRegister16(handle, 29, 0x12);
        (void)Modify(handle, 30, 0x0023, 0);
        (void)VekWritePhyRegister16(handle, 29, 0x10);
        (void)Modify(handle, 30, 0x00E0, 0);
    } else if (vendor == kIeeeVendor0154) {
        const Phy0154Addresses* row = id == 0x015403B0 ? nullptr : FindPhy0154(id);
        // A3 and A1 are set to zero through registers 16 and 17; without a row both selections use
        // address 0.
        const uint16_t a3 = row != nullptr ? row->a[2] : 0;
        const uint16_t a1 = row != nullptr ? row->a[0] : 0;
        (void)VekWritePhyRegister16(handle, 16, a3);
        (void)VekWritePhyRegister16(handle, 17, 0);
        (void)VekWritePhyRegister16(handle, 16, a1);
        (void)VekWritePhyRegister16(handle, 17, 0);
    }
    return status;
}

VEK_STATUS _IeeeFeskStopTest(DAKT_ADAPTER_NODE* node) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t id = IeeePhyId(handle);
    if (id == 0x004DD061 || id == 0x00154061) {
        (void)VekWritePhyRegister16(handle, 29, 0x12);
        (void)IeeeReadPhy(handle, 30);
        (void)VekWritePhyRegister16(handle, 29, 0x10);
        (void)IeeeReadPhy(handle, 30);
        return VEK_SUCCESS;
    }
    // 0xD802 is the sum of the bits _IeeeFeskSetupTest manages in register 17: 0x8000, 0x4000,
    // 0x1000, 0x0800 and 0x0002. A bit added there belongs in this mask too.
    return ieee_copper::Modify(handle, 17, 0xD802, 0);
}

}  // extern "C"
