// The API layer of the gigabit shared code: MAC type from the device ID, the
// set-up that installs the default and per-type operations, the slot
// dispatchers and the null operations.
#include "pelk_common.h"
#include "pelk_mac.h"
#include "pelk_manage.h"
#include "pelk_mbx.h"
#include "pelk_nvm.h"
#include "pelk_osdep.h"
#include "pelk_parts_early.h"
#include "pelk_parts_q315.h"
#include "pelk_parts_sov8lan.h"
#include "pelk_phy.h"
#include "pelk_setup.h"
#include "pelk_type.h"

namespace {

// One row of the lookup from device ID to MAC type. The device ID is the whole key: vendor,
// revision and subsystem IDs play no part, so boards that share a device ID get the same type.
struct DeviceIdEntry {
    uint16_t device_id;
    // Selects the family initialiser in kTypeInitialisers, and through kMacCodeOfType in
    // module0.cpp the code that the module reports.
    pelk_mac_type type;
};

// Every device ID the shared code knows, with the MAC type it gets.
constexpr DeviceIdEntry kDeviceIds[] = {
    {0x1000, pelk_q303}, {0x1001, pelk_q304}, {0x1004, pelk_q304}, {0x1008, pelk_q305}, {0x1009, pelk_q305},
    {0x100C, pelk_q305}, {0x100D, pelk_q305}, {0x100E, pelk_q301}, {0x1015, pelk_q301}, {0x1016, pelk_q301},
    {0x1017, pelk_q301}, {0x101E, pelk_q301}, {0x100F, pelk_q306}, {0x1011, pelk_q306}, {0x1026, pelk_q306_b},
    {0x1027, pelk_q306_b}, {0x1028, pelk_q306_b}, {0x1010, pelk_q307}, {0x1012, pelk_q307}, {0x101D, pelk_q307},
    {0x1079, pelk_q307_b}, {0x107A, pelk_q307_b}, {0x107B, pelk_q307_b}, {0x108A, pelk_q307_b},
    {0x1099, pelk_q307_b}, {0x109B, pelk_q307_b}, {0x10B5, pelk_q307_b}, {0x1013, pelk_q302}, {0x1014, pelk_q302},
    {0x1018, pelk_q302}, {0x1076, pelk_q302_b}, {0x1077, pelk_q302_b}, {0x1078, pelk_q302_b},
    {0x107C, pelk_q302_b}, {0x1019, pelk_q308}, {0x101A, pelk_q308}, {0x1075, pelk_q308_b}, {0x105E, pelk_q311},
    {0x105F, pelk_q311}, {0x1060, pelk_q311}, {0x10A0, pelk_q311}, {0x10A1, pelk_q311}, {0x10A4, pelk_q311},
    {0x10A5, pelk_q311}, {0x10BC, pelk_q311}, {0x10C1, pelk_q311}, {0x10D5, pelk_q311}, {0x10D9, pelk_q311},
    {0x10DA, pelk_q311}, {0x107D, pelk_q311_b}, {0x107E, pelk_q311_b}, {0x107F, pelk_q311_b},
    {0x10B9, pelk_q311_b}, {0x108B, pelk_q313}, {0x108C, pelk_q313}, {0x109A, pelk_q313}, {0x10D3, pelk_q314},
    {0x10F6, pelk_q314}, {0xF0F3, pelk_q314}, {0x150C, pelk_q323}, {0x1096, pelk_q340lan}, {0x1098, pelk_q340lan},
    {0x10BA, pelk_q340lan}, {0x10BB, pelk_q340lan}, {0x1049, pelk_sov8lan}, {0x104A, pelk_sov8lan},
    {0x104B, pelk_sov8lan}, {0x104C, pelk_sov8lan}, {0x104D, pelk_sov8lan}, {0x10C4, pelk_sov8lan},
    {0x10C5, pelk_sov8lan}, {0x1501, pelk_sov8lan}, {0x10BD, pelk_sov9lan}, {0x10BF, pelk_sov9lan},
    {0x10C0, pelk_sov9lan}, {0x10C2, pelk_sov9lan}, {0x10C3, pelk_sov9lan}, {0x10CB, pelk_sov9lan},
    {0x10CC, pelk_sov9lan}, {0x10CD, pelk_sov9lan}, {0x10CE, pelk_sov9lan}, {0x10E5, pelk_sov9lan},
    {0x10F5, pelk_sov9lan}, {0x294C, pelk_sov9lan}, {0x10DE, pelk_sov10lan}, {0x10DF, pelk_sov10lan},
    {0x1525, pelk_sov10lan}, {0xF0FC, pelk_sov10lan}, {0xF0FD, pelk_sov10lan}, {0xF0FE, pelk_sov10lan},
    {0x10EA, pelk_hoblan}, {0x10EB, pelk_hoblan}, {0x10EF, pelk_hoblan}, {0x10F0, pelk_hoblan},
    {0x1506, pelk_hoblan}, {0x1519, pelk_hoblan}, {0x1502, pelk_hob2lan}, {0x1503, pelk_hob2lan},
    {0x153A, pelk_hob_hbx}, {0x153B, pelk_hob_hbx}, {0x1559, pelk_hob_hbx}, {0x155A, pelk_hob_hbx},
    {0x15A0, pelk_hob_hbx}, {0x15A1, pelk_hob_hbx}, {0x15A2, pelk_hob_hbx}, {0x15A3, pelk_hob_hbx},
    {0x0D53, pelk_hob_hby}, {0x0D55, pelk_hob_hby}, {0x156F, pelk_hob_hby}, {0x1570, pelk_hob_hby},
    {0x15B7, pelk_hob_hby}, {0x15B8, pelk_hob_hby}, {0x15B9, pelk_hob_hby}, {0x15D6, pelk_hob_hby},
    {0x15D7, pelk_hob_hby}, {0x15D8, pelk_hob_hby}, {0x15E3, pelk_hob_hby}, {0x0D4C, pelk_hob_gen5},
    {0x0D4D, pelk_hob_gen5}, {0x0D4E, pelk_hob_gen5}, {0x0D4F, pelk_hob_gen5}, {0x15BB, pelk_hob_gen5},
    {0x15BC, pelk_hob_gen5}, {0x15BD, pelk_hob_gen5}, {0x15BE, pelk_hob_gen5}, {0x15DF, pelk_hob_gen5},
    {0x15E0, pelk_hob_gen5}, {0x15E1, pelk_hob_gen5}, {0x15E2, pelk_hob_gen5}, {0x15F4, pelk_hob_gen6},
    {0x15F9, pelk_hob_gen6}, {0x15FA, pelk_hob_gen6}, {0x15FB, pelk_hob_gen6}, {0x15FC, pelk_hob_gen6},
    {0x10A7, pelk_q315}, {0x10A9, pelk_q315}, {0x10AA, pelk_q315}, {0x10AC, pelk_q315}, {0x10D6, pelk_q315},
    {0x10E2, pelk_q315}, {0xF0E0, pelk_q315}, {0x10C9, pelk_q316}, {0x10E6, pelk_q316}, {0x10E7, pelk_q316},
    {0x10E8, pelk_q316}, {0x150A, pelk_q316}, {0x150D, pelk_q316}, {0x1518, pelk_q316}, {0x1526, pelk_q316},
    {0xF0E1, pelk_q316}, {0x0436, pelk_q320}, {0x0438, pelk_q320}, {0x043A, pelk_q320}, {0x043C, pelk_q320},
    {0x0440, pelk_q320}, {0x1509, pelk_q320}, {0x150E, pelk_q320}, {0x150F, pelk_q320}, {0x1510, pelk_q320},
    {0x1511, pelk_q320}, {0x1516, pelk_q320}, {0x1527, pelk_q320}, {0xF0E2, pelk_q320}, {0x151F, pelk_q410},
    {0x1521, pelk_q410}, {0x1522, pelk_q410}, {0x1523, pelk_q410}, {0x1524, pelk_q410}, {0x1546, pelk_q410},
    {0xF0F8, pelk_q410}, {0xF0F9, pelk_q410}, {0x1F40, pelk_q411}, {0x1F41, pelk_q411}, {0x1F43, pelk_q411},
    {0x1F45, pelk_q411}, {0x1531, pelk_q401}, {0x1533, pelk_q401}, {0x1534, pelk_q401}, {0x1535, pelk_q401},
    {0x1536, pelk_q401}, {0x1537, pelk_q401}, {0x1538, pelk_q401}, {0x157B, pelk_q401}, {0x157C, pelk_q401},
    {0x15F6, pelk_q401}, {0xF0F0, pelk_q401}, {0x1532, pelk_q402}, {0x1539, pelk_q402}, {0xF0F1, pelk_q402},
    {0x15F2, pelk_q406}, {0x15F3, pelk_q406}, {0x15F7, pelk_q406}, {0x15F8, pelk_q406}, {0x15FD, pelk_q406},
    {0x3100, pelk_q406}, {0x10CA, pelk_q316_vf}, {0x152D, pelk_q316_vf}, {0x1520, pelk_q410_vf},
    {0x152F, pelk_q410_vf},
};
constexpr size_t kDeviceIdCount = sizeof(kDeviceIds) / sizeof(kDeviceIds[0]);
// The literal has to be changed together with the table. A row added or dropped by accident stops
// the build here.
static_assert(kDeviceIdCount == 199, "199 gigabit device IDs");

// Compares each row with the rows after it, so each pair is looked at once: 199 rows make 19701
// comparisons, all done by the compiler. pelk_set_mac_type stops at the first match, so a second
// row with the same ID would never be reached. With unique IDs the order of the rows has no effect
// on the result.
constexpr bool DeviceIdsAreUnique() {
    for (size_t i = 0; i < kDeviceIdCount; ++i) {
        for (size_t j = i + 1; j < kDeviceIdCount; ++j) {
            if (kDeviceIds[i].device_id == kDeviceIds[j].device_id) return false;
        }
    }
    return true;
}
static_assert(DeviceIdsAreUnique(), "a device ID maps to one MAC type");

// Walks the type values from pelk_q303 up to, but not including, pelk_num_macs and looks for a row
// with each. The values must be consecutive, because a gap in the enumeration would count as a
// type without a device. A new type therefore needs a row in kDeviceIds, and the size check in
// module0.cpp asks for an entry in kMacCodeOfType too.
constexpr bool EveryTypeHasADevice() {
    for (uint32_t type = pelk_q303; type < pelk_num_macs; ++type) {
        bool found = false;
        for (const DeviceIdEntry& entry : kDeviceIds) found = found || entry.type == type;
        if (!found) return false;
    }
    return true;
}
static_assert(EveryTypeHasADevice(), "every MAC type is reachable from a device ID");

// The per-type initialisers store the type's init-params functions into slot 0
// of the tables. A type whose family code is not part of the build yet keeps
// the defaults, so the structure is still usable for the generic operations.
struct TypeInitialiser {
    // Both ends of the range belong to it. The test compares enumeration values, so moving a type
    // within pelk_mac_type can hand it to another family's initialiser.
    pelk_mac_type first;
    pelk_mac_type last;
    // May be null: pelk_setup_init_funcs then skips the call and carries on with the generic
    // operations. That differs from a type with no row at all, which is an error.
    void (*initialise)(pelk_hw* hw);
};

// Related types share one row. Device 0x1008, for example, is pelk_q305, the upper end of the
// second row, and so gets the Q304 initialiser. No build-time check compares these ranges with the
// enumeration, so a new type outside them is noticed only when pelk_setup_init_funcs runs for it.
constexpr TypeInitialiser kTypeInitialisers[] = {
    {pelk_q303, pelk_q303, pelk_init_function_pointers_q303},
    {pelk_q304, pelk_q305, pelk_init_function_pointers_q304},
    {pelk_q301, pelk_q307_b, pelk_init_function_pointers_q301},
    {pelk_q302, pelk_q308_b, pelk_init_function_pointers_q302},
    {pelk_q311, pelk_q323, pelk_init_function_pointers_q311},
    {pelk_q340lan, pelk_q340lan, pelk_init_function_pointers_q340lan},
    {pelk_sov8lan, pelk_hob_gen6, pelk_init_function_pointers_sov8lan},
    {pelk_q315, pelk_q411, pelk_init_function_pointers_q315},
    {pelk_q401, pelk_q402, pelk_init_function_pointers_q401},
    {pelk_q406, pelk_q406, pelk_init_function_pointers_q406},
    {pelk_q316_vf, pelk_q410_vf, pelk_init_function_pointers_vf},
};

// Returns a pointer into the constant table, which the caller does not free, or null when no range
// holds the type. If ranges overlapped, the earlier row would win.
const TypeInitialiser* FindTypeInitialiser(pelk_mac_type type) {
    for (const TypeInitialiser& entry : kTypeInitialisers) {
        if (type >= entry.first && type <= entry.last) return &entry;
    }
    return nullptr;
}

}  // namespace


// Looks up hw->device_id and writes nothing but hw->mac.type, so it can run on a structure that
// has only its IDs filled in. _VekHaptGetMacIdFromPci uses it that way on a scratch structure. IDs
// that count as another device must be replaced before the call: 0x10BE has no row here, while
// 0x10F5, which module0.cpp puts in its place, gives pelk_sov9lan.
extern "C" int32_t pelk_set_mac_type(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    for (const DeviceIdEntry& entry : kDeviceIds) {
        if (entry.device_id == hw->device_id) {
            hw->mac.type = entry.type;
            return PELK_SUCCESS;
        }
    }
    // The type is left untouched on a miss. A caller that goes by the type and not by the return
    // value must preset it, as _VekHaptGetMacIdFromPci does for its scratch structure with
    // pelk_undefined.
    return PELK_ERR_DEVICE;
}

// Prepares hw for use in layers: find the type, install the generic operations, let the family
// replace some of them, then run the init-params functions if init_all is set. hw->device_id must
// be filled in beforehand. A failure is returned at once and nothing done up to then is undone, so
// after an error the tables may be only partly set up.
extern "C" int32_t pelk_setup_init_funcs(pelk_hw* hw, bool init_all) {
    // The type is looked up again from the device ID, so a value already in hw->mac.type is
    // overwritten when the ID is known.
    int32_t ret_val = pelk_set_mac_type(hw);
    if (ret_val != PELK_SUCCESS) {
        pelk_hw_dbg("%s: ERROR: MAC type could not be set properly.\n", __func__);
        return ret_val;
    }
    // An open adapter reaches its registers through its own register path,
    // mapped or not.
    if (hw->register_base == nullptr && hw->adapter == nullptr) {
        // Reached only when both the mapping and the adapter are missing; either one is enough to
        // go on. The operation tables have not been touched yet, but hw->mac.type has already been
        // set.
        pelk_hw_dbg("%s: ERROR: Registers not mapped\n", __func__);
        return PELK_ERR_SETUP;
    }

    // The defaults must go in before the family initialiser runs. Installed afterwards, they would
    // overwrite the family's functions, init_mac_params among them, with null operations.
    pelk_init_mac_ops_generic(hw);
    pelk_init_phy_ops_generic(hw);
    pelk_init_nvm_ops_generic(hw);
    pelk_init_mbx_ops_generic(hw);

    const TypeInitialiser* initialiser = FindTypeInitialiser(hw->mac.type);
    if (initialiser == nullptr) {
        pelk_hw_dbg("%s: Hardware not supported\n", __func__);
        // By now the generic operations are installed, so a caller that ignores this error holds
        // tables whose null operations report success.
        return PELK_ERR_SETUP;
    }
    // Replaces slots that were filled just above; slots it does not write keep their generic
    // function.
    if (initialiser->initialise != nullptr) initialiser->initialise(hw);

    // Without init_all only the pointers are in place and no init-params function has run. The
    // caller can still run them through the four pelk_init_*_params functions.
    if (!init_all) return PELK_SUCCESS;
    // The four steps run in the order MAC, NVM, PHY, mailbox. The first failure ends the sequence,
    // so a failing NVM step, for example, leaves the PHY and mailbox parameters uninitialised
    // while the MAC step stays done.
    ret_val = pelk_init_mac_params(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    ret_val = pelk_init_nvm_params(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    ret_val = pelk_init_phy_params(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    return pelk_init_mbx_params(hw);
}

// Calls the function that the family initialiser put in the slot, or the null operation from
// pelk_init_mac_ops_generic, which succeeds without doing anything. Unlike the plain slot
// dispatchers below, it logs both an empty slot and a failure. The NVM, PHY and mailbox versions
// follow the same pattern.
extern "C" int32_t pelk_init_mac_params(pelk_hw* hw) {
    if (hw->mac.ops.init_mac_params == nullptr) {
        pelk_hw_dbg("%s: mac.init_mac_params was NULL\n", __func__);
        return PELK_ERR_SETUP;
    }
    // The family's own error code is passed on unchanged; the message is only added to it.
    const int32_t ret_val = hw->mac.ops.init_mac_params(hw);
    if (ret_val != PELK_SUCCESS) pelk_hw_dbg("%s: MAC Initialization Error\n", __func__);
    return ret_val;
}

extern "C" int32_t pelk_init_nvm_params(pelk_hw* hw) {
    if (hw->nvm.ops.init_nvm_params == nullptr) {
        pelk_hw_dbg("%s: nvm.init_nvm_params was NULL\n", __func__);
        return PELK_ERR_SETUP;
    }
    // Set before the call so that a family function can replace it with its own delay. Set after
    // the call, it would undo that choice. It is not set at all when the slot is empty.
    hw->nvm.write_delay_ms = 10;
    const int32_t ret_val = hw->nvm.ops.init_nvm_params(hw);
    if (ret_val != PELK_SUCCESS) pelk_hw_dbg("%s: NVM Initialization Error\n", __func__);
    return ret_val;
}

extern "C" int32_t pelk_init_phy_params(pelk_hw* hw) {
    if (hw->phy.ops.init_phy_params == nullptr) {
        pelk_hw_dbg("%s: phy.init_phy_params was NULL\n", __func__);
        return PELK_ERR_SETUP;
    }
    const int32_t ret_val = hw->phy.ops.init_phy_params(hw);
    if (ret_val != PELK_SUCCESS) pelk_hw_dbg("%s: PHY Initialization Error\n", __func__);
    return ret_val;
}

// Last step of a full set-up, so its result becomes the result of pelk_setup_init_funcs. A part
// that keeps the mailbox defaults passes here, because its slot holds a null operation that
// returns PELK_SUCCESS.
extern "C" int32_t pelk_init_mbx_params(pelk_hw* hw) {
    if (hw->mbx.ops.init_mbx_params == nullptr) {
        pelk_hw_dbg("%s: mbx.init_mbx_params was NULL\n", __func__);
        return PELK_ERR_SETUP;
    }
    const int32_t ret_val = hw->mbx.ops.init_mbx_params(hw);
    if (ret_val != PELK_SUCCESS) pelk_hw_dbg("%s: Mailbox Initialization Error\n", __func__);
    return ret_val;
}

// The mac defaults; the slots a family must fill itself (LED identification,
// SerDes power, thermal sensor, SW/FW sync) are left as they are.
extern "C" void pelk_init_mac_ops_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_mac_operations* mac = &hw->mac.ops;
    // A slot holding this null operation answers PELK_SUCCESS without touching the hardware. For
    // reset_hw, init_hw, setup_link and check_for_link, the PELK_ERR_SETUP in the dispatchers
    // covers a null slot, not a slot with this default. A family that needs the operation has to
    // install its own function.
    mac->init_mac_params = pelk_null_ops_generic;
    mac->blink_led = pelk_null_ops_generic;
    mac->check_mng_mode = pelk_null_mng_mode;
    mac->check_for_link = pelk_null_ops_generic;
    mac->cleanup_led = pelk_null_ops_generic;
    mac->clear_hw_cntrs = pelk_null_mac_generic;
    mac->clear_vfta = pelk_null_mac_generic;
    mac->get_bus_info = pelk_null_ops_generic;
    mac->set_lan_id = pelk_set_lan_id_multi_port_pcie;
    // This default succeeds without writing speed or duplex, so the caller's variables keep the
    // values they had.
    mac->get_link_up_info = pelk_null_link_info;
    mac->led_on = pelk_null_ops_generic;
    mac->led_off = pelk_null_ops_generic;
    mac->update_mc_addr_list = pelk_null_update_mc;
    mac->reset_hw = pelk_null_ops_generic;
    mac->init_hw = pelk_null_ops_generic;
    mac->setup_link = pelk_null_ops_generic;
    mac->setup_physical_interface = pelk_null_ops_generic;
    mac->setup_led = pelk_null_ops_generic;
    mac->write_vfta = pelk_null_write_vfta;
    // This slot and the next four get generic implementations and not null operations, so a family
    // that leaves them alone still has a working function behind them.
    mac->config_collision_dist = pelk_config_collision_dist_generic;
    mac->rar_set = pelk_rar_set_generic;
    mac->read_mac_addr = pelk_read_mac_addr_generic;
    mac->validate_mdi_setting = pelk_validate_mdi_setting_generic;
    mac->get_mac_addr = pelk_get_mac_addr_generic;
    mac->set_obff_timer = pelk_null_set_obff_timer;
}

// Slot dispatchers: one indirect call, nothing logged.

extern "C" int32_t pelk_get_bus_info(pelk_hw* hw) {
    // An empty slot is answered in one of two ways throughout these dispatchers. Operations that a
    // part can do without, such as LED control, return PELK_SUCCESS. Those whose absence the
    // caller has to know about, such as reset or NVM access, return PELK_ERR_SETUP. Functions
    // without a result simply do nothing.
    return hw->mac.ops.get_bus_info != nullptr ? hw->mac.ops.get_bus_info(hw) : PELK_SUCCESS;
}

extern "C" void pelk_clear_vfta(pelk_hw* hw) {
    if (hw->mac.ops.clear_vfta != nullptr) hw->mac.ops.clear_vfta(hw);
}

extern "C" void pelk_write_vfta(pelk_hw* hw, uint32_t offset, uint32_t value) {
    if (hw->mac.ops.write_vfta != nullptr) hw->mac.ops.write_vfta(hw, offset, value);
}

extern "C" void pelk_update_mc_addr_list(pelk_hw* hw, const uint8_t* mc_addr_list, uint32_t mc_addr_count) {
    if (hw->mac.ops.update_mc_addr_list != nullptr) hw->mac.ops.update_mc_addr_list(hw, mc_addr_list, mc_addr_count);
}

extern "C" int32_t pelk_check_for_link(pelk_hw* hw) {
    // PELK_ERR_SETUP keeps an empty slot from being taken for a link check that went well.
    return hw->mac.ops.check_for_link != nullptr ? hw->mac.ops.check_for_link(hw) : PELK_ERR_SETUP;
}

extern "C" bool pelk_check_mng_mode(pelk_hw* hw) {
    // An empty slot and the default pelk_null_mng_mode give the same answer, false.
    return hw->mac.ops.check_mng_mode != nullptr ? hw->mac.ops.check_mng_mode(hw) : false;
}

extern "C" int32_t pelk_reset_hw(pelk_hw* hw) {
    return hw->mac.ops.reset_hw != nullptr ? hw->mac.ops.reset_hw(hw) : PELK_ERR_SETUP;
}

extern "C" int32_t pelk_init_hw(pelk_hw* hw) {
    return hw->mac.ops.init_hw != nullptr ? hw->mac.ops.init_hw(hw) : PELK_ERR_SETUP;
}

extern "C" int32_t pelk_setup_link(pelk_hw* hw) {
    return hw->mac.ops.setup_link != nullptr ? hw->mac.ops.setup_link(hw) : PELK_ERR_SETUP;
}

extern "C" int32_t pelk_get_speed_and_duplex(pelk_hw* hw, uint16_t* speed, uint16_t* duplex) {
    // With an empty slot, neither speed nor duplex is written, so they may be used only after
    // PELK_SUCCESS.
    return hw->mac.ops.get_link_up_info != nullptr ? hw->mac.ops.get_link_up_info(hw, speed, duplex)
                                                   : PELK_ERR_SETUP;
}

extern "C" int32_t pelk_setup_led(pelk_hw* hw) {
    return hw->mac.ops.setup_led != nullptr ? hw->mac.ops.setup_led(hw) : PELK_SUCCESS;
}

extern "C" int32_t pelk_cleanup_led(pelk_hw* hw) {
    return hw->mac.ops.cleanup_led != nullptr ? hw->mac.ops.cleanup_led(hw) : PELK_SUCCESS;
}

extern "C" int32_t pelk_blink_led(pelk_hw* hw) {
    return hw->mac.ops.blink_led != nullptr ? hw->mac.ops.blink_led(hw) : PELK_SUCCESS;
}

extern "C" int32_t pelk_id_led_init(pelk_hw* hw) {
    // pelk_init_mac_ops_generic does not fill this slot. The null test therefore relies on the
    // structure having been cleared before set-up; leftover bytes would be called as a function.
    return hw->mac.ops.id_led_init != nullptr ? hw->mac.ops.id_led_init(hw) : PELK_SUCCESS;
}

extern "C" int32_t pelk_led_on(pelk_hw* hw) {
    return hw->mac.ops.led_on != nullptr ? hw->mac.ops.led_on(hw) : PELK_SUCCESS;
}

extern "C" int32_t pelk_led_off(pelk_hw* hw) {
    return hw->mac.ops.led_off != nullptr ? hw->mac.ops.led_off(hw) : PELK_SUCCESS;
}

extern "C" void pelk_config_collision_dist(pelk_hw* hw) {
    if (hw->mac.ops.config_collision_dist != nullptr) hw->mac.ops.config_collision_dist(hw);
}

extern "C" int32_t pelk_rar_set(pelk_hw* hw, const uint8_t* addr, uint32_t index) {
    return hw->mac.ops.rar_set != nullptr ? hw->mac.ops.rar_set(hw, addr, index) : PELK_SUCCESS;
}

extern "C" int32_t pelk_validate_mdi_setting(pelk_hw* hw) {
    return hw->mac.ops.validate_mdi_setting != nullptr ? hw->mac.ops.validate_mdi_setting(hw) : PELK_SUCCESS;
}

extern "C" void pelk_get_mac_addr(pelk_hw* hw, uint8_t* addr) {
    if (hw->mac.ops.get_mac_addr != nullptr) hw->mac.ops.get_mac_addr(hw, addr);
}

extern "C" void pelk_clear_hw_cntrs(pelk_hw* hw) {
    if (hw->mac.ops.clear_hw_cntrs != nullptr) hw->mac.ops.clear_hw_cntrs(hw);
}

extern "C" int32_t pelk_set_obff_timer(pelk_hw* hw, uint32_t timer) {
    return hw->mac.ops.set_obff_timer != nullptr ? hw->mac.ops.set_obff_timer(hw, timer) : PELK_SUCCESS;
}

extern "C" void pelk_shutdown_serdes_link(pelk_hw* hw) {
    // Another slot without a default, like power_up_serdes and the two thermal sensor slots: it
    // stays null unless a family fills it, and the call then does nothing.
    if (hw->mac.ops.shutdown_serdes != nullptr) hw->mac.ops.shutdown_serdes(hw);
}

extern "C" void pelk_power_up_serdes_link(pelk_hw* hw) {
    if (hw->mac.ops.power_up_serdes != nullptr) hw->mac.ops.power_up_serdes(hw);
}

extern "C" int32_t pelk_get_thermal_sensor_data(pelk_hw* hw) {
    return hw->mac.ops.get_thermal_sensor_data != nullptr ? hw->mac.ops.get_thermal_sensor_data(hw)
                                                          : PELK_SUCCESS;
}

extern "C" int32_t pelk_init_thermal_sensor_thresh(pelk_hw* hw) {
    return hw->mac.ops.init_thermal_sensor_thresh != nullptr ? hw->mac.ops.init_thermal_sensor_thresh(hw)
                                                             : PELK_SUCCESS;
}

extern "C" int32_t pelk_check_polarity(pelk_hw* hw) {
    return hw->phy.ops.check_polarity != nullptr ? hw->phy.ops.check_polarity(hw) : PELK_SUCCESS;
}

extern "C" int32_t pelk_check_reset_block(pelk_hw* hw) {
    // With no check installed the answer is the same as that of a check that passed.
    return hw->phy.ops.check_reset_block != nullptr ? hw->phy.ops.check_reset_block(hw) : PELK_SUCCESS;
}

extern "C" int32_t pelk_read_phy_reg(pelk_hw* hw, uint32_t offset, uint16_t* data) {
    // With an empty slot the result is PELK_SUCCESS and *data keeps what the caller put there.
    return hw->phy.ops.read_reg != nullptr ? hw->phy.ops.read_reg(hw, offset, data) : PELK_SUCCESS;
}

extern "C" int32_t pelk_write_phy_reg(pelk_hw* hw, uint32_t offset, uint16_t data) {
    return hw->phy.ops.write_reg != nullptr ? hw->phy.ops.write_reg(hw, offset, data) : PELK_SUCCESS;
}

extern "C" void pelk_release_phy(pelk_hw* hw) {
    if (hw->phy.ops.release != nullptr) hw->phy.ops.release(hw);
}

extern "C" int32_t pelk_acquire_phy(pelk_hw* hw) {
    // An empty slot counts as acquired, and pelk_release_phy does nothing for an empty slot.
    // Callers can thus pair the two calls without knowing whether the part needs them.
    return hw->phy.ops.acquire != nullptr ? hw->phy.ops.acquire(hw) : PELK_SUCCESS;
}

extern "C" int32_t pelk_cfg_on_link_up(pelk_hw* hw) {
    return hw->phy.ops.cfg_on_link_up != nullptr ? hw->phy.ops.cfg_on_link_up(hw) : PELK_SUCCESS;
}

extern "C" int32_t pelk_get_cable_length(pelk_hw* hw) {
    return hw->phy.ops.get_cable_length != nullptr ? hw->phy.ops.get_cable_length(hw) : PELK_SUCCESS;
}

extern "C" int32_t pelk_get_phy_info(pelk_hw* hw) {
    return hw->phy.ops.get_info != nullptr ? hw->phy.ops.get_info(hw) : PELK_SUCCESS;
}

extern "C" int32_t pelk_phy_hw_reset(pelk_hw* hw) {
    return hw->phy.ops.reset != nullptr ? hw->phy.ops.reset(hw) : PELK_SUCCESS;
}

extern "C" int32_t pelk_phy_commit(pelk_hw* hw) {
    return hw->phy.ops.commit != nullptr ? hw->phy.ops.commit(hw) : PELK_SUCCESS;
}

extern "C" int32_t pelk_set_d0_lplu_state(pelk_hw* hw, bool active) {
    return hw->phy.ops.set_d0_lplu_state != nullptr ? hw->phy.ops.set_d0_lplu_state(hw, active) : PELK_SUCCESS;
}

extern "C" int32_t pelk_set_d3_lplu_state(pelk_hw* hw, bool active) {
    return hw->phy.ops.set_d3_lplu_state != nullptr ? hw->phy.ops.set_d3_lplu_state(hw, active) : PELK_SUCCESS;
}

extern "C" void pelk_power_down_phy(pelk_hw* hw) {
    if (hw->phy.ops.power_down != nullptr) hw->phy.ops.power_down(hw);
}

// Powers the PHY first and then sets up the link, since the link set-up needs a PHY that is
// running. Unlike its neighbours it makes two slot calls.
extern "C" int32_t pelk_power_up_phy(pelk_hw* hw) {
    if (hw->phy.ops.power_up != nullptr) hw->phy.ops.power_up(hw);
    // The power_up slot reports nothing, so the result is that of the link set-up alone. With an
    // empty setup_link slot the function returns PELK_ERR_SETUP even though the PHY has been
    // powered up.
    return pelk_setup_link(hw);
}

extern "C" int32_t pelk_read_mac_addr(pelk_hw* hw) {
    // Falls back to the same function that pelk_init_mac_ops_generic installs, so the address can
    // be read even before the defaults are in place.
    return hw->mac.ops.read_mac_addr != nullptr ? hw->mac.ops.read_mac_addr(hw) : pelk_read_mac_addr_generic(hw);
}

extern "C" int32_t pelk_validate_nvm_checksum(pelk_hw* hw) {
    // Without a validate function the checksum counts as not verified, and PELK_ERR_SETUP says so.
    return hw->nvm.ops.validate != nullptr ? hw->nvm.ops.validate(hw) : PELK_ERR_SETUP;
}

extern "C" int32_t pelk_update_nvm_checksum(pelk_hw* hw) {
    return hw->nvm.ops.update != nullptr ? hw->nvm.ops.update(hw) : PELK_ERR_SETUP;
}

extern "C" void pelk_reload_nvm(pelk_hw* hw) {
    if (hw->nvm.ops.reload != nullptr) hw->nvm.ops.reload(hw);
}

extern "C" int32_t pelk_read_nvm(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    // On an empty slot data is not filled, and the error tells the caller not to use it.
    return hw->nvm.ops.read != nullptr ? hw->nvm.ops.read(hw, offset, words, data) : PELK_ERR_SETUP;
}

// A write that has nowhere to go must not look like a write that happened.
extern "C" int32_t pelk_write_nvm(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    return hw->nvm.ops.write != nullptr ? hw->nvm.ops.write(hw, offset, words, data) : PELK_ERR_SETUP;
}

extern "C" int32_t pelk_get_protected_block_size(pelk_hw* hw, pelk_protected_block* block, uint16_t* image,
                                                 uint32_t image_words) {
    return hw->nvm.ops.get_protected_block_size != nullptr
               ? hw->nvm.ops.get_protected_block_size(hw, block, image, image_words)
               : PELK_ERR_SETUP;
}

extern "C" int32_t pelk_get_protected_blocks(pelk_hw* hw, pelk_protected_block* blocks, uint16_t* count,
                                             uint32_t type_mask, uint16_t* image, uint32_t image_words) {
    // Here count is a pointer, while the read and write calls below take it by value. With an
    // empty slot neither blocks nor *count is written, so the count must not be passed on to those
    // calls after an error.
    return hw->nvm.ops.get_protected_blocks != nullptr
               ? hw->nvm.ops.get_protected_blocks(hw, blocks, count, type_mask, image, image_words)
               : PELK_ERR_SETUP;
}

extern "C" int32_t pelk_read_protected_blocks(pelk_hw* hw, pelk_protected_block* blocks, uint16_t count,
                                              uint16_t* image, uint32_t image_words) {
    return hw->nvm.ops.read_protected_blocks != nullptr
               ? hw->nvm.ops.read_protected_blocks(hw, blocks, count, image, image_words)
               : PELK_ERR_SETUP;
}

extern "C" int32_t pelk_write_protected_blocks(pelk_hw* hw, pelk_protected_block* blocks, uint16_t count,
                                               uint16_t* image, uint32_t image_words) {
    return hw->nvm.ops.write_protected_blocks != nullptr
               ? hw->nvm.ops.write_protected_blocks(hw, blocks, count, image, image_words)
               : PELK_ERR_SETUP;
}

// Direct forwards.

extern "C" int32_t pelk_write_8bit_ctrl_reg(pelk_hw* hw, uint32_t reg, uint32_t offset, uint8_t data) {
    // These forwards call the generic function directly and do not look at a slot of their own. A
    // family initialiser cannot replace them, and a part that needs different behaviour would
    // first need a slot and a dispatcher like those above.
    return pelk_write_8bit_ctrl_reg_generic(hw, reg, offset, data);
}

extern "C" uint32_t pelk_hash_mc_addr(pelk_hw* hw, const uint8_t* mc_addr) {
    return pelk_hash_mc_addr_generic(hw, mc_addr);
}

extern "C" int32_t pelk_disable_pcie_master(pelk_hw* hw) { return pelk_disable_pcie_master_generic(hw); }

extern "C" void pelk_update_adaptive(pelk_hw* hw) { pelk_update_adaptive_generic(hw); }

extern "C" void pelk_reset_adaptive(pelk_hw* hw) { pelk_reset_adaptive_generic(hw); }

extern "C" int32_t pelk_force_mac_fc(pelk_hw* hw) { return pelk_force_mac_fc_generic(hw); }

extern "C" int32_t pelk_check_downshift(pelk_hw* hw) { return pelk_check_downshift_generic(hw); }

extern "C" int32_t pelk_read_dstl_reg(pelk_hw* hw, uint32_t offset, uint16_t* data) {
    return pelk_read_dstl_reg_generic(hw, offset, data);
}

extern "C" int32_t pelk_write_dstl_reg(pelk_hw* hw, uint32_t offset, uint16_t data) {
    return pelk_write_dstl_reg_generic(hw, offset, data);
}

extern "C" int32_t pelk_read_pba_num(pelk_hw* hw, uint32_t* pba_num) { return pelk_read_pba_num_generic(hw, pba_num); }

extern "C" int32_t pelk_read_pba_length(pelk_hw* hw, uint32_t* pba_num_size) {
    return pelk_read_pba_length_generic(hw, pba_num_size);
}

extern "C" int32_t pelk_read_pba_string(pelk_hw* hw, uint8_t* pba_num, uint32_t pba_num_size) {
    return pelk_read_pba_string_generic(hw, pba_num, pba_num_size);
}

extern "C" int32_t pelk_mng_enable_host_if(pelk_hw* hw) { return pelk_mng_enable_host_if_generic(hw); }

extern "C" int32_t pelk_mng_write_cmd_header(pelk_hw* hw, pelk_host_command_header* hdr_cmd) {
    return pelk_mng_write_cmd_header_generic(hw, hdr_cmd);
}

extern "C" int32_t pelk_mng_host_if_write(pelk_hw* hw, const uint8_t* buffer, uint16_t length, uint16_t offset,
                                          uint8_t* sum) {
    // The sum pointer is handed on as it is, so whatever the generic function does to the running
    // sum is seen by the caller.
    return pelk_mng_host_if_write_generic(hw, buffer, length, offset, sum);
}

extern "C" int32_t pelk_mng_write_dhcp_info(pelk_hw* hw, const uint8_t* buffer, uint16_t length) {
    return pelk_mng_write_dhcp_info_generic(hw, buffer, length);
}

extern "C" bool pelk_enable_tx_pkt_filtering(pelk_hw* hw) { return pelk_enable_tx_pkt_filtering_generic(hw); }

// Null operations: they stand in a slot that the MAC type does not need and
// only trace their entry.

extern "C" int32_t pelk_null_ops_generic(pelk_hw*) {
    // Stands in many slots with quite different purposes, because all of them take only hw and
    // return a status.
    PELK_DEBUG_NULL_FUNC();
    return PELK_SUCCESS;
}

extern "C" int32_t pelk_null_link_info(pelk_hw*, uint16_t*, uint16_t*) {
    PELK_DEBUG_NULL_FUNC();
    return PELK_SUCCESS;
}

extern "C" bool pelk_null_mng_mode(pelk_hw*) {
    PELK_DEBUG_NULL_FUNC();
    // False is the same answer that pelk_check_mng_mode gives for an empty slot.
    return false;
}

extern "C" void pelk_null_mac_generic(pelk_hw*) { PELK_DEBUG_NULL_FUNC(); }

extern "C" void pelk_null_update_mc(pelk_hw*, const uint8_t*, uint32_t) { PELK_DEBUG_NULL_FUNC(); }

extern "C" void pelk_null_write_vfta(pelk_hw*, uint32_t, uint32_t) { PELK_DEBUG_NULL_FUNC(); }

extern "C" int32_t pelk_null_set_obff_timer(pelk_hw*, uint32_t) {
    PELK_DEBUG_NULL_FUNC();
    return PELK_SUCCESS;
}

// Leaves the address buffer as it was, so a caller has to fill it beforehand if it reads it
// afterwards.
extern "C" void pelk_null_mac_addr(pelk_hw*, uint8_t*) { PELK_DEBUG_NULL_FUNC(); }

extern "C" int32_t pelk_null_rar_set(pelk_hw*, const uint8_t*, uint32_t) {
    PELK_DEBUG_NULL_FUNC();
    return PELK_SUCCESS;
}

// Reports success but leaves the data words unwritten, in contrast to pelk_null_write_nvm, which
// returns an error.
extern "C" int32_t pelk_null_read_nvm(pelk_hw*, uint16_t, uint16_t, uint16_t*) {
    PELK_DEBUG_NULL_FUNC();
    return PELK_SUCCESS;
}

extern "C" void pelk_null_nvm_generic(pelk_hw*) { PELK_DEBUG_NULL_FUNC(); }

// The word behind the pointer is not set; the caller's value stays.
extern "C" int32_t pelk_null_led_default(pelk_hw*, uint16_t*) {
    PELK_DEBUG_NULL_FUNC();
    return PELK_SUCCESS;
}

// A part without an NVM writer must not have its writes taken for done.
extern "C" int32_t pelk_null_write_nvm(pelk_hw*, uint16_t, uint16_t, uint16_t*) {
    PELK_DEBUG_NULL_FUNC();
    return PELK_ERR_SETUP;
}

// One function serves both the read and the write slot, as they share a signature. When it stands
// in for a read, the message buffer is not changed.
extern "C" int32_t pelk_null_mbx_transact(pelk_hw*, uint32_t*, uint16_t, uint16_t) {
    PELK_DEBUG_NULL_FUNC();
    return PELK_SUCCESS;
}

// Shared by the message, acknowledge and reset checks. It looks at no flag, so its PELK_SUCCESS
// says nothing about the state of a mailbox.
extern "C" int32_t pelk_null_mbx_check_for_flag(pelk_hw*, uint16_t) {
    PELK_DEBUG_NULL_FUNC();
    return PELK_SUCCESS;
}

// The mailbox defaults: no mailbox, but the posted read and write that any
// mailbox implementation waits with.
extern "C" void pelk_init_mbx_ops_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_mbx_operations* mbx = &hw->mbx.ops;
    // Lets pelk_init_mbx_params succeed on a part without a mailbox, so a full set-up does not
    // fail there.
    mbx->init_mbx_params = pelk_null_ops_generic;
    mbx->read = pelk_null_mbx_transact;
    mbx->write = pelk_null_mbx_transact;
    // A family with a mailbox can replace the plain read, write and check slots and keep these two
    // posted functions. It must install its functions after this one has run, which is the order
    // that pelk_setup_init_funcs keeps.
    mbx->read_posted = pelk_read_posted_mbx;
    mbx->write_posted = pelk_write_posted_mbx;
    mbx->check_for_msg = pelk_null_mbx_check_for_flag;
    mbx->check_for_ack = pelk_null_mbx_check_for_flag;
    mbx->check_for_rst = pelk_null_mbx_check_for_flag;
}
