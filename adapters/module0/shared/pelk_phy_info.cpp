// PHY link information: cable length per PHY kind, polarity, crossover,
// downshift and the 1000BASE-T receiver status of both ends.
#include "pelk_common.h"
#include "pelk_osdep.h"
#include "pelk_phy.h"
#include "pelk_type.h"

namespace {

using pelk_shared::M88_PHY_SPECIFIC_CTRL;
// Register 17 is read for the M88, NUQ and JOR kinds alike, but each lays out its bits
// differently: crossover is 0x0040 on M88 and 0x0800 on NUQ. A mask belongs to its own kind.
constexpr uint32_t M88_PHY_SPECIFIC_STATUS = 17;
constexpr uint32_t NUQ_PHY_STATUS_2 = 19;
using pelk_shared::PHY_1000T_STATUS;
using pelk_shared::M88_PAGE_SELECT;
constexpr uint32_t M88_CABLE_PAGE_GEN2 = 7;
constexpr uint32_t M88_CABLE_PAGE_C90 = 5;
constexpr uint32_t M88_CABLE_REG_C90 = 26;
constexpr uint32_t M88_CABLE_UNIT_REG = 21;
// The page sits in the high half of the offset and the register in the low half, so a PHY at
// address 2 is read at 0x00070012 with no separate page select.
constexpr uint32_t Q401_CABLE_LENGTH = 0x00070010;  // page 7, register 0x10 + address
constexpr uint32_t Q401_CABLE_UNIT = 0x00070015;
constexpr uint32_t NUQ_POLARITY_1000 = 0xB4;
using pelk_shared::JOR_PHY_MODE_CTRL;
constexpr uint32_t Q317_PHY_STATUS = 26;
constexpr uint32_t Q317_CABLE_DIAG = 31;

constexpr uint16_t M88_PSSR_REV_POLARITY = 0x0002;
constexpr uint16_t M88_PSSR_DOWNSHIFT = 0x0020;
constexpr uint16_t M88_PSSR_MDIX = 0x0040;
// Bits 7 to 9, a three-bit code from 0 to 7. The length table covers codes 0 to 5, so the two
// highest values have to be refused.
constexpr uint16_t M88_PSSR_CABLE_LENGTH = 0x0380;
constexpr unsigned M88_PSSR_CABLE_LENGTH_SHIFT = 7;
using pelk_shared::M88_PSSR_SPEED;
using pelk_shared::M88_PSSR_1000MBS;
using pelk_shared::M88_PSCR_POLARITY_REVERSAL;
constexpr uint16_t M88_CABLE_UNIT_METRES = 0x0400;
constexpr uint16_t NUQ_PSSR_DOWNSHIFT = 0x8000;
// Both bits must be set for 1000 Mb/s, which is why the code compares with the whole mask instead
// of testing for any bit.
constexpr uint16_t NUQ_PSSR_SPEED_1000 = 0xC000;
constexpr uint16_t NUQ_PSSR_MDIX = 0x0800;
constexpr uint16_t NUQ_PSSR_POLARITY_100 = 0x0002;
constexpr uint16_t NUQ_POLARITY_1000_MASK = 0x0078;
// Leaves the top seven bits as the code, 0 to 127, which is more than the table holds.
constexpr uint16_t NUQ_AGC_SHIFT = 9;
constexpr uint16_t JOR_PSCR_POLARITY_FORCED = 0x0010;  // correction off
constexpr uint16_t JOR_PSSR_POLARITY = 0x0020;
constexpr uint16_t JOR_PSCR_POLARITY = 0x0100;
constexpr uint16_t JOR_PMC_MDIX = 0x0020;
constexpr uint16_t Q317_PSR_POLARITY = 0x0400;
constexpr uint16_t Q317_PSR_MDIX = 0x0800;
constexpr uint16_t Q317_PSR_SPEED = 0x0300;
constexpr uint16_t Q317_PSR_1000 = 0x0200;
constexpr uint16_t Q317_CABLE_LENGTH_UNDEFINED = 0xFF;
constexpr uint16_t CR_1000T_LOCAL_RX = 0x2000;
constexpr uint16_t CR_1000T_REMOTE_RX = 0x1000;
// Marks a length or receiver status that is not known, and also closes the M88 length table as the
// upper bound of the last code.
constexpr uint16_t UNDEFINED_255 = 255;

// One less than the last table index, because a lookup also reads the entry after the code.
constexpr uint16_t M88_CABLE_CODE_MAX = 5;

// Entry n is the lower bound of code n and entry n + 1 its upper bound. Code 1 spans 50 to 80;
// code 4 has equal bounds and gives exactly 140.
constexpr uint16_t pelk_m88_cable_length_table[] = {0, 50, 80, 110, 140, 140, UNDEFINED_255};
static_assert(sizeof(pelk_m88_cable_length_table) / sizeof(uint16_t) == 7, "seven length codes");

// Indexed by AGC code, but not rising throughout: code 15 gives 21 while code 16 gives 0. Pairs
// must therefore be ranked by the length looked up, not by the code.
constexpr uint16_t pelk_nuq_2_cable_length_table[] = {
    0,   0,   0,   0,   0,   0,   0,   0,   3,   5,   8,   11,  13,  16,  18,  21,  0,   0,   0,   3,   6,   10,  13,
    16,  19,  23,  26,  29,  32,  35,  38,  41,  6,   10,  14,  18,  22,  26,  30,  33,  37,  41,  44,  48,  51,  54,
    58,  61,  21,  26,  31,  35,  40,  44,  49,  53,  57,  61,  65,  68,  72,  75,  79,  82,  40,  45,  51,  56,  61,
    66,  70,  75,  79,  83,  87,  91,  94,  98,  101, 104, 60,  66,  72,  77,  82,  87,  92,  96,  100, 104, 108, 111,
    114, 117, 119, 121, 83,  89,  95,  100, 105, 109, 113, 116, 119, 122, 124, 104, 109, 114, 118, 121, 124};
constexpr uint16_t NUQ_CABLE_TABLE_SIZE = sizeof(pelk_nuq_2_cable_length_table) / sizeof(uint16_t);
static_assert(NUQ_CABLE_TABLE_SIZE == 113, "AGC codes 0 to 112");
constexpr uint32_t kNuqAgcRegisters[] = {0x11B1, 0x12B1, 0x14B1, 0x18B1};  // one per twisted pair
// Half the width of the reported range, taken off and added to the averaged length.
constexpr uint16_t NUQ_AGC_RANGE = 15;

using pelk_shared::Read;

// Stores the bounds together with the length so the three agree. pelk_get_cable_length_q317
// bypasses this and sets the length alone.
void SetLength(pelk_hw* hw, uint16_t min, uint16_t max, uint16_t length) {
    hw->phy.min_cable_length = min;
    hw->phy.max_cable_length = max;
    hw->phy.cable_length = length;
}

// From an M88 length code: the code's bounds and their middle.
int32_t LengthFromCode(pelk_hw* hw, uint16_t code) {
    // Codes 6 and 7 fit the register field but have no upper bound in the table. They are refused
    // before anything is stored, so the previous length fields stay.
    if (code > M88_CABLE_CODE_MAX) return PELK_ERR_PHY;
    const uint16_t min = pelk_m88_cable_length_table[code];
    const uint16_t max = pelk_m88_cable_length_table[code + 1];
    // Code 2 gives 80 and 110, hence a length of 95. Code 5 gives 140 and 255, hence 197.
    SetLength(hw, min, max, static_cast<uint16_t>((min + max) / 2));
    return PELK_SUCCESS;
}

// A length with its unit bit: metres, or centimetres when clear.
void LengthWithUnit(pelk_hw* hw, uint16_t length, uint16_t unit) {
    // Whole metres, rounded down: 250 with the unit bit clear becomes 2, and anything under 100
    // becomes 0. The value is taken as exact, so both bounds equal it.
    const uint16_t metres = (unit & M88_CABLE_UNIT_METRES) != 0 ? length : static_cast<uint16_t>(length / 100);
    SetLength(hw, metres, metres, metres);
}

// The paged length registers: the page in use is put back on every way out,
// also after a failure or an out-of-range code, so later accesses keep
// reaching the registers they expect.
template <typename Measure>
int32_t OnPage(pelk_hw* hw, uint16_t page, Measure measure) {
    uint16_t saved = 0;
    int32_t ret_val = Read(hw, M88_PAGE_SELECT, &saved);
    // The page has not been changed yet, so there is nothing to put back.
    if (ret_val != PELK_SUCCESS) return ret_val;
    ret_val = hw->phy.ops.write_reg(hw, M88_PAGE_SELECT, page);
    if (ret_val == PELK_SUCCESS) ret_val = measure();
    // Runs even when selecting the page failed, since the PHY may then be on either page.
    const int32_t restore = hw->phy.ops.write_reg(hw, M88_PAGE_SELECT, saved);
    // The first error wins. A failed restore is reported only after a good measurement, and by
    // then the length fields are already updated.
    return ret_val != PELK_SUCCESS ? ret_val : restore;
}

// No link: log and answer -3; a failed check is returned as it is.
int32_t RequireLink(pelk_hw* hw, const char* name) {
    bool link = false;
    // A single pass with no interval: this asks for the link state now and does not wait for a
    // link to come up.
    const int32_t ret_val = pelk_phy_has_link_generic(hw, 1, 0, &link);
    if (ret_val != PELK_SUCCESS) return ret_val;
    if (!link) {
        pelk_hw_dbg("%s: Phy info is only valid if link is up\n", name);
        return PELK_ERR_SETUP;
    }
    return PELK_SUCCESS;
}

// The common end: at 1000 Mb/s the length and both receivers' status, else undefined.
int32_t FinishInfo(pelk_hw* hw, bool gigabit) {
    // Below 1000 Mb/s the length hook is not called. The minimum and maximum lengths are not reset
    // here and may still hold values from an earlier gigabit link.
    if (!gigabit) {
        hw->phy.cable_length = UNDEFINED_255;
        hw->phy.local_rx = UNDEFINED_255;
        hw->phy.remote_rx = UNDEFINED_255;
        return PELK_SUCCESS;
    }
    // The hook is optional; without it the stored length stays and the receiver status is still
    // read. A hook that fails ends the call before local_rx and remote_rx change.
    int32_t ret_val = hw->phy.ops.get_cable_length != nullptr ? hw->phy.ops.get_cable_length(hw) : PELK_SUCCESS;
    if (ret_val != PELK_SUCCESS) return ret_val;
    uint16_t status = 0;
    ret_val = Read(hw, PHY_1000T_STATUS, &status);
    if (ret_val != PELK_SUCCESS) return ret_val;
    hw->phy.local_rx = (status & CR_1000T_LOCAL_RX) != 0 ? 1 : 0;
    hw->phy.remote_rx = (status & CR_1000T_REMOTE_RX) != 0 ? 1 : 0;
    return PELK_SUCCESS;
}

// Polarity from one register: reversed when any bit of the mask is set.
int32_t PolarityFrom(pelk_hw* hw, uint32_t offset, uint16_t mask) {
    uint16_t data = 0;
    const int32_t ret_val = Read(hw, offset, &data);
    // A failed read keeps the last known polarity.
    if (ret_val == PELK_SUCCESS) hw->phy.cable_polarity = (data & mask) != 0 ? 1 : 0;
    return ret_val;
}

}  // namespace

extern "C" {

int32_t pelk_get_cable_length_m88(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint16_t data = 0;
    const int32_t ret_val = Read(hw, M88_PHY_SPECIFIC_STATUS, &data);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // A status of 0x0100 masks and shifts to code 2, which LengthFromCode turns into 80 to 110
    // with a middle of 95.
    return LengthFromCode(hw, static_cast<uint16_t>((data & M88_PSSR_CABLE_LENGTH) >> M88_PSSR_CABLE_LENGTH_SHIFT));
}

int32_t pelk_get_cable_length_m88_gen2(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // The PHY id picks the way to the length: page-encoded offsets, registers behind the page
    // select, or an M88 length code on its own page.
    switch (hw->phy.id) {
        case 0x01410C00: {
            uint16_t length = 0;
            uint16_t unit = 0;
            // The length register moves with the PHY address, while the unit register is fixed.
            int32_t ret_val = Read(hw, Q401_CABLE_LENGTH + hw->phy.addr, &length);
            if (ret_val != PELK_SUCCESS) return ret_val;
            ret_val = Read(hw, Q401_CABLE_UNIT, &unit);
            if (ret_val != PELK_SUCCESS) return ret_val;
            LengthWithUnit(hw, length, unit);
            return PELK_SUCCESS;
        }
        case 0x01410DC0:
        case 0x01410DD0:
        case 0x01410DF0:
        case 0x01410EA0:
            // The same pair of length and unit as above, but reached by switching the page, so
            // both reads must stay inside the OnPage callback.
            return OnPage(hw, M88_CABLE_PAGE_GEN2, [hw] {
                uint16_t length = 0;
                uint16_t unit = 0;
                int32_t ret_val = Read(hw, M88_PHY_SPECIFIC_CTRL + hw->phy.addr, &length);
                if (ret_val != PELK_SUCCESS) return ret_val;
                ret_val = Read(hw, M88_CABLE_UNIT_REG, &unit);
                if (ret_val != PELK_SUCCESS) return ret_val;
                LengthWithUnit(hw, length, unit);
                return PELK_SUCCESS;
            });
        case 0x01410C90:
            return OnPage(hw, M88_CABLE_PAGE_C90, [hw] {
                uint16_t data = 0;
                const int32_t ret_val = Read(hw, M88_CABLE_REG_C90, &data);
                if (ret_val != PELK_SUCCESS) return ret_val;
                // The code occupies the same bits here as in register 17, so the M88 mask, shift
                // and table apply unchanged.
                return LengthFromCode(hw, static_cast<uint16_t>((data & M88_PSSR_CABLE_LENGTH) >> M88_PSSR_CABLE_LENGTH_SHIFT));
            });
        case 0x67C9DC00:
            // Success without a measurement: the length fields keep whatever they held.
            return PELK_SUCCESS;
        default:
            return PELK_ERR_PHY;
    }
}

// Reads one code per pair, drops the shortest and the longest length and averages the other two.
// Codes 33, 34, 36 and 39 give 10, 14, 22 and 33: the sum 79 less 10 and 33 leaves 36, so 18,
// reported as 3 to 33.
int32_t pelk_get_cable_length_nuq_2(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    const uint16_t* table = pelk_nuq_2_cable_length_table;
    // The last entry is 124, the largest length in the table, and entry 0 is the smallest, so real
    // codes can replace both starting points.
    uint16_t min_index = NUQ_CABLE_TABLE_SIZE - 1;
    uint16_t max_index = 0;
    uint16_t sum = 0;
    for (uint32_t reg : kNuqAgcRegisters) {
        uint16_t data = 0;
        const int32_t ret_val = Read(hw, reg, &data);
        if (ret_val != PELK_SUCCESS) return ret_val;
        const uint16_t code = static_cast<uint16_t>(data >> NUQ_AGC_SHIFT);
        // Checked before the lookup, since the seven-bit code can exceed 112. One bad pair fails
        // the measurement and leaves the stored lengths alone.
        if (code == 0 || code >= NUQ_CABLE_TABLE_SIZE) return PELK_ERR_PHY;
        if (table[min_index] > table[code]) min_index = code;
        if (table[code] > table[max_index]) max_index = code;
        sum = static_cast<uint16_t>(sum + table[code]);
    }
    // The mean of the two middle pairs.
    const uint16_t agc = static_cast<uint16_t>((sum - table[max_index] - table[min_index]) / 2);
    // Stops the unsigned subtraction from wrapping on short cables. A mean of 10 gives 0 to 25,
    // and the reported middle is then 12, not 10.
    const uint16_t min = agc > NUQ_AGC_RANGE ? static_cast<uint16_t>(agc - NUQ_AGC_RANGE) : 0;
    const uint16_t max = static_cast<uint16_t>(agc + NUQ_AGC_RANGE);
    SetLength(hw, min, max, static_cast<uint16_t>((min + max) / 2));
    return PELK_SUCCESS;
}

int32_t pelk_get_cable_length_q317(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint16_t data = 0;
    const int32_t ret_val = Read(hw, Q317_CABLE_DIAG, &data);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // Bits 2 to 9 hold the length itself, without a table: 0x00C8 gives 50.
    const uint16_t length = static_cast<uint16_t>((data >> 2) & 0xFF);
    if (length == Q317_CABLE_LENGTH_UNDEFINED) return PELK_ERR_PHY;
    hw->phy.cable_length = length;
    return PELK_SUCCESS;
}

int32_t pelk_check_polarity_m88(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return PolarityFrom(hw, M88_PHY_SPECIFIC_STATUS, M88_PSSR_REV_POLARITY);
}

// At 1000 Mb/s the polarity of each pair is in another register.
int32_t pelk_check_polarity_nuq(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint16_t data = 0;
    const int32_t ret_val = Read(hw, M88_PHY_SPECIFIC_STATUS, &data);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // The speed decides which register holds a valid polarity, so it is read first.
    if ((data & NUQ_PSSR_SPEED_1000) == NUQ_PSSR_SPEED_1000) {
        return PolarityFrom(hw, NUQ_POLARITY_1000, NUQ_POLARITY_1000_MASK);
    }
    return PolarityFrom(hw, M88_PHY_SPECIFIC_STATUS, NUQ_PSSR_POLARITY_100);
}

int32_t pelk_check_polarity_jor(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // Relies on phy.polarity_correction being current; pelk_get_phy_info_jor stores it before
    // calling here.
    if (hw->phy.polarity_correction) return PolarityFrom(hw, M88_PHY_SPECIFIC_CTRL, JOR_PSCR_POLARITY);
    return PolarityFrom(hw, M88_PHY_SPECIFIC_STATUS, JOR_PSSR_POLARITY);
}

int32_t pelk_check_polarity_q317(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return PolarityFrom(hw, Q317_PHY_STATUS, Q317_PSR_POLARITY);
}

// Fills the fields in steps, so a read that fails midway returns its error with the earlier fields
// already renewed.
int32_t pelk_get_phy_info_m88(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (hw->phy.media_type != pelk_media_type_copper) {
        pelk_hw_dbg("%s: Phy info is only valid for copper media\n", __func__);
        return PELK_ERR_SETUP;
    }
    int32_t ret_val = RequireLink(hw, __func__);
    if (ret_val != PELK_SUCCESS) return ret_val;
    uint16_t data = 0;
    ret_val = Read(hw, M88_PHY_SPECIFIC_CTRL, &data);
    if (ret_val != PELK_SUCCESS) return ret_val;
    hw->phy.polarity_correction = (data & M88_PSCR_POLARITY_REVERSAL) != 0;
    ret_val = pelk_check_polarity_m88(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // PolarityFrom keeps its register value to itself, so register 17 is read again for crossover
    // and speed.
    ret_val = Read(hw, M88_PHY_SPECIFIC_STATUS, &data);
    if (ret_val != PELK_SUCCESS) return ret_val;
    hw->phy.is_mdix = (data & M88_PSSR_MDIX) != 0;
    return FinishInfo(hw, (data & M88_PSSR_SPEED) == M88_PSSR_1000MBS);
}

int32_t pelk_get_phy_info_nuq(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    int32_t ret_val = RequireLink(hw, __func__);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // Taken as on for this kind, without asking a register.
    hw->phy.polarity_correction = true;
    ret_val = pelk_check_polarity_nuq(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    uint16_t data = 0;
    ret_val = Read(hw, M88_PHY_SPECIFIC_STATUS, &data);
    if (ret_val != PELK_SUCCESS) return ret_val;
    hw->phy.is_mdix = (data & NUQ_PSSR_MDIX) != 0;
    return FinishInfo(hw, (data & NUQ_PSSR_SPEED_1000) == NUQ_PSSR_SPEED_1000);
}

int32_t pelk_get_phy_info_q317(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    int32_t ret_val = RequireLink(hw, __func__);
    if (ret_val != PELK_SUCCESS) return ret_val;
    hw->phy.polarity_correction = true;
    ret_val = pelk_check_polarity_q317(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    uint16_t data = 0;
    ret_val = Read(hw, Q317_PHY_STATUS, &data);
    if (ret_val != PELK_SUCCESS) return ret_val;
    hw->phy.is_mdix = (data & Q317_PSR_MDIX) != 0;
    return FinishInfo(hw, (data & Q317_PSR_SPEED) == Q317_PSR_1000);
}

// A 10/100 PHY: never the 1000 Mb/s end.
int32_t pelk_get_phy_info_jor(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    int32_t ret_val = RequireLink(hw, __func__);
    if (ret_val != PELK_SUCCESS) return ret_val;
    uint16_t data = 0;
    ret_val = Read(hw, M88_PHY_SPECIFIC_STATUS, &data);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // The same register 17 value also supplies the forced polarity below, so both uses must come
    // before data is overwritten by the crossover read.
    hw->phy.polarity_correction = (data & JOR_PSCR_POLARITY_FORCED) == 0;
    if (hw->phy.polarity_correction) {
        ret_val = pelk_check_polarity_jor(hw);
        if (ret_val != PELK_SUCCESS) return ret_val;
    } else {
        hw->phy.cable_polarity = (data & JOR_PSSR_POLARITY) != 0 ? 1 : 0;
    }
    ret_val = Read(hw, JOR_PHY_MODE_CTRL, &data);
    if (ret_val != PELK_SUCCESS) return ret_val;
    hw->phy.is_mdix = (data & JOR_PMC_MDIX) != 0;
    return FinishInfo(hw, false);
}

int32_t pelk_check_downshift_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint32_t offset = 0;
    uint16_t mask = 0;
    // Picks the register and bit by PHY type; the read after the switch is common to the listed
    // types.
    switch (hw->phy.type) {
        case pelk_phy_m88:
        case pelk_phy_ggq332:
        case pelk_phy_zk:
        case pelk_phy_q318:
        case pelk_phy_q401:
            offset = M88_PHY_SPECIFIC_STATUS;
            mask = M88_PSSR_DOWNSHIFT;
            break;
        case pelk_phy_nuq:
        case pelk_phy_nuq_2:
        case pelk_phy_nuq_3:
            offset = NUQ_PHY_STATUS_2;
            mask = NUQ_PSSR_DOWNSHIFT;
            break;
        default:
            // Types without a known downshift bit report no downshift, and no register is read.
            hw->phy.speed_downgraded = false;
            return PELK_SUCCESS;
    }
    uint16_t phy_data = 0;
    const int32_t ret_val = pelk_read_phy_reg(hw, offset, &phy_data);
    // Updated only after a good read, so an error leaves the earlier answer in place.
    if (ret_val == PELK_SUCCESS) hw->phy.speed_downgraded = (phy_data & mask) != 0;
    return ret_val;
}

}  // extern "C"
