// The admin commands: each wrapper checks its arguments, lays out its
// descriptor, sends it with its buffer and reads its reply fields.
#include <cstring>

#include "tosk_adminq.h"
#include "tosk_common.h"
#include "tosk_osdep.h"
#include "tosk_private.h"
#include "tosk_prototype.h"

namespace {

namespace aq = tosk_aqc;

// One descriptor being built: parameters by byte offset, buffer flags by
// direction, reply fields by byte offset.
struct Command {
    // The same descriptor carries the request out and the reply back, so R8, R16 and R32 give
    // reply fields after Send and request fields before it. A command that has to go out again is
    // built afresh, as the retry loop in tosk_aq_get_phy_capabilities does, because the earlier
    // exchange may have replaced its request bytes.
    tosk_aq_desc desc;

    // The member has no initializer of its own: this call is what gives the descriptor its
    // contents. A parameter that a wrapper leaves out keeps whatever value the call put there.
    explicit Command(uint16_t opcode) { tosk_aq_fill_direct_desc(&desc, opcode); }

    // Offsets count from the start of the whole descriptor, header included, and are not checked
    // against its size. Callers pass the named offsets of tosk_aqc, or a small step from one.
    uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(&desc); }
    Command& P8(unsigned at, uint8_t value) {
        Bytes()[at] = value;
        return *this;
    }
    // Copied with memcpy rather than through a cast pointer, so the offset needs no alignment and
    // the aliasing rules hold. The value goes in as the host stores it, with no byte swap.
    Command& W16(unsigned at, uint16_t value) {
        std::memcpy(Bytes() + at, &value, sizeof(value));
        return *this;
    }
    Command& D32(unsigned at, uint32_t value) {
        std::memcpy(Bytes() + at, &value, sizeof(value));
        return *this;
    }
    uint8_t R8(unsigned at) { return Bytes()[at]; }
    // A reader for after Send. Before it, the same call gives back the request's own bytes, which
    // tosk_aq_update_nvm uses in its R8 form to add bits to a flags byte already written.
    uint16_t R16(unsigned at) {
        uint16_t value;
        std::memcpy(&value, Bytes() + at, sizeof(value));
        return value;
    }
    uint32_t R32(unsigned at) {
        uint32_t value;
        std::memcpy(&value, Bytes() + at, sizeof(value));
        return value;
    }
    // A buffer from the firmware.
    Command& In(uint32_t size) {
        // Sets flags only. The length and the pointer are not kept here, so a wrapper has to give
        // the same size again to Send.
        desc.flags |= TOSK_AQ_FLAG_BUF;
        // The large-buffer flag starts one byte above TOSK_AQ_LARGE_BUF; a buffer of exactly that
        // size goes without it.
        if (size > TOSK_AQ_LARGE_BUF) desc.flags |= TOSK_AQ_FLAG_LB;
        return *this;
    }
    // A buffer to the firmware.
    Command& Out(uint32_t size) {
        // The direction is this one extra flag. Everything else a buffer needs, the large-buffer
        // flag included, comes from In, so the two forms cannot drift apart.
        desc.flags |= TOSK_AQ_FLAG_RD;
        return In(size);
    }
    // The descriptor is passed by address, and wrappers read reply fields from it afterwards.
    // Besides the returned status, the firmware's own answer code is looked up in
    // hw->aq.asq_last_status, which belongs to the latest command on this hw; it has to be read
    // before another one is sent.
    int32_t Send(tosk_hw* hw, void* buffer, uint16_t size, tosk_asq_cmd_details* details) {
        return tosk_osdep_asq_send_command(hw, &desc, buffer, size, details);
    }
    // The form for commands that called neither In nor Out: their parameters fit in the descriptor
    // and no memory goes along.
    int32_t Send(tosk_hw* hw, tosk_asq_cmd_details* details) { return Send(hw, nullptr, 0, details); }
};

// An optional output: a caller that does not want a value passes null. T is deduced from both
// arguments, so the value must have exactly the type the pointer points to. That is why some
// callers cast first, such as the uint64_t around the time-out in tosk_aq_request_resource.
template <typename T>
void Put(T* out, T value) {
    if (out != nullptr) *out = value;
}

// A buffer length in descriptor units; false when it does not fit.
bool Length(uint32_t count, uint32_t element, uint16_t* length) {
    // The product is taken in 64 bits so that a large count cannot wrap into a small length. With
    // count 0x40000001 and element 4, a 32-bit product would be 4 and pass the check; here it is
    // 0x100000004 and is refused.
    const uint64_t bytes = uint64_t(count) * element;
    // The descriptor's length is 16 bits wide. For 16-byte elements, 4095 of them make 65520 and
    // fit, while 4096 make 65536 and do not. On false, *length is left as it was.
    if (bytes > 0xFFFFu) return false;
    *length = static_cast<uint16_t>(bytes);
    return true;
}

// Put into the SEID word of the filter commands together with the SEID: SEID 0x0186 goes out as
// 0x8186.
constexpr uint16_t kVsiSeidValid = 0x8000;
// Marks the VLAN word of a promiscuous command as filled in; VLAN 5 goes out as 0x8005. The forms
// without a VLAN leave the word alone.
constexpr uint16_t kVlanValid = 0x8000;
// Compared with hw->aq.asq_last_status, the firmware's answer code, and not with the TOSK_ERR
// values that the functions return. The same goes for kFirmwareBusy below.
constexpr uint32_t kResourceBusy = 10;
constexpr uint32_t kFirmwareBusy = 8;
// Upper bound on the attempts in tosk_write_fw_register and tosk_read_fw_register. With a
// one-millisecond pause after each busy answer, a busy firmware adds about six milliseconds before
// the direct register access takes over.
constexpr unsigned kFirmwareRegisterTries = 6;
// With the one-millisecond pause between attempts this gives the PHY about half a second to
// settle, on top of the time the commands themselves take.
constexpr unsigned kPhyAbilitiesTries = 500;
// What an FPGA device reports for its link.
constexpr uint32_t kFpgaPhyType = 18;
constexpr uint32_t kFpgaLinkSpeed = 4;
constexpr uint8_t kFpgaAnInfo = 0x80;
// The PHY type older firmware reports under the code of another.
constexpr uint32_t kMisreportedPhyType = 14;
// Replaces kMisreportedPhyType in tosk_aq_get_link_info, and there only for a PF MAC with firmware
// before 4.40, so a genuine 14 from newer firmware stays as it is.
constexpr uint32_t kCorrectedPhyType = 22;
// Bits of the link's an_info byte. tosk_aq_get_link_info turns the pair into the flow-control
// mode: 0x60 has both bits and gives mode 3.
constexpr uint8_t kPauseTx = 0x20;
constexpr uint8_t kPauseRx = 0x40;

// Whether the firmware offers a feature; when it does not, the message says
// so and the command goes out without it.
bool Offers(tosk_hw* hw, uint64_t flag, const char* message) {
    // The answer is left to the caller to act on. The PHY register, MAC configuration, LLDP stop
    // and LLDP start commands drop the option and are still sent, so their success does not prove
    // that the option took effect. tosk_aq_restore_lldp has nothing to send without the feature
    // and returns an error instead.
    if ((hw->flags & flag) != 0) return true;
    tosk_debug_print(hw, 0, "%s", message);
    return false;
}

// A command of its opcode alone.
int32_t Plain(tosk_hw* hw, uint16_t opcode, tosk_asq_cmd_details* details) {
    Command command(opcode);
    return command.Send(hw, details);
}

// Shared by adding and removing MAC/VLAN filters, which have the same descriptor layout and
// element type. The whole list travels in one command, so a list longer than 65535 bytes is
// refused and the caller has to split it.
int32_t MacVlan(tosk_hw* hw, uint16_t opcode, uint16_t seid, tosk_aqc_macvlan_element* elements, uint16_t count,
                tosk_asq_cmd_details* details) {
    uint16_t length = 0;
    if (elements == nullptr || count == 0 || !Length(count, sizeof(*elements), &length)) return TOSK_ERR_PARAM;
    Command command(opcode);
    command.W16(aq::filter_elements::kCount, count).W16(aq::filter_elements::kVsiSeid, seid | kVsiSeidValid);
    command.W16(aq::filter_elements::kReservedLow, 0).W16(aq::filter_elements::kReservedHigh, 0).Out(length);
    // Only an add needs the multicast mark; a removal sends the elements as the caller wrote them.
    // The marking happens in the caller's own array and before the send, so the flags are still
    // set there when the function returns.
    if (opcode == tosk_aqc_opc_add_macvlan) {
        for (uint16_t i = 0; i < count; ++i) {
            // The lowest bit of the first octet is the group bit of an Ethernet address.
            // 01:00:5E:00:00:01 has it set and gets the flag; 00:1B:21:00:00:01 does not.
            if ((elements[i].mac_addr[0] & 1u) != 0) elements[i].flags |= TOSK_AQC_MACVLAN_ADD_IS_MULTICAST;
        }
    }
    return command.Send(hw, elements, length, details);
}

// The VLAN counterpart of MacVlan. The elements are untyped here, so the caller must supply
// entries of exactly 8 bytes each; nothing in the arguments lets this function check that.
int32_t Vlans(tosk_hw* hw, uint16_t opcode, uint16_t seid, void* elements, uint8_t count,
              tosk_asq_cmd_details* details) {
    if (elements == nullptr || count == 0) return TOSK_ERR_PARAM;
    // Needs no overflow check: count is 8 bits wide, so the length is at most 255 * 8 = 2040
    // bytes.
    const uint16_t length = static_cast<uint16_t>(count * 8u);
    Command command(opcode);
    command.W16(aq::filter_elements::kCount, count).W16(aq::filter_elements::kVsiSeid, seid | kVsiSeidValid);
    command.Out(length);
    return command.Send(hw, elements, length, details);
}

// One routine for adding, updating and reading a VSI. The opcode decides three things: which
// descriptor fields are filled, which way context->info travels, and which context fields are
// taken from the reply.
int32_t VsiInfo(tosk_hw* hw, uint16_t opcode, tosk_vsi_context* context, tosk_asq_cmd_details* details) {
    if (context == nullptr) return TOSK_ERR_PARAM;
    Command command(opcode);
    // A new VSI has no SEID yet, so it is described by its uplink, connection type, VF number and
    // flags. The other two commands name an existing VSI by context->seid, which the caller must
    // have set.
    if (opcode == tosk_aqc_opc_add_vsi) {
        command.W16(aq::vsi::kUplinkSeid, context->uplink_seid).P8(aq::vsi::kConnectionType, context->connection_type);
        command.P8(aq::vsi::kVfNumber, context->vf_num).W16(aq::vsi::kFlags, context->flags).Out(sizeof(context->info));
    } else if (opcode == tosk_aqc_opc_update_vsi_parameters) {
        command.W16(aq::vsi::kSeid, context->seid).Out(sizeof(context->info));
    } else {
        // Reading differs from updating only in the buffer's direction: context->info is filled by
        // the firmware, so whatever the caller had in it is replaced.
        command.W16(aq::vsi::kSeid, context->seid).In(sizeof(context->info));
    }
    const int32_t status = command.Send(hw, context->info, sizeof(context->info), details);
    // An add learns its new SEID and VSI number here, which later updates and reads of the same
    // context depend on. After an update the context keeps the identity it was sent with.
    if (status == TOSK_SUCCESS && opcode != tosk_aqc_opc_update_vsi_parameters) {
        context->seid = command.R16(aq::vsi::kSeid);
        context->vsi_number = command.R16(aq::vsi::kVsiNumber);
    }
    // The allocation counts are taken after a successful add or read, and after an update whatever
    // its status. Check the returned status before relying on them after an update.
    if (status == TOSK_SUCCESS || opcode == tosk_aqc_opc_update_vsi_parameters) {
        context->vsis_allocated = command.R16(aq::vsi::kVsisAllocated);
        context->vsis_unallocated = command.R16(aq::vsi::kVsisUnallocated);
    }
    return status;
}

// Ending shared by the commands that report how many entries are used and how many are free. The
// offsets are parameters because the single-value and the list commands keep the two words in
// different fields. The caller's Command comes by reference since the reply is read from the very
// descriptor that was sent. On failure both outputs stay untouched.
int32_t Counters(Command& command, tosk_hw* hw, unsigned used_at, unsigned free_at, uint16_t* used,
                 uint16_t* free_count, void* buffer, uint16_t length, tosk_asq_cmd_details* details) {
    const int32_t status = command.Send(hw, buffer, length, details);
    if (status == TOSK_SUCCESS) {
        Put(used, command.R16(used_at));
        Put(free_count, command.R16(free_at));
    }
    return status;
}

// Together with IsQueryOpcode this decides the buffer's direction in tosk_aq_config_query. The
// range is inclusive at both ends, and the two block opcodes are named separately beside it. An
// opcode that neither function accepts is refused there.
bool IsConfigureOpcode(uint16_t opcode) {
    return opcode == tosk_aqc_opc_sched_configure_block64 || opcode == tosk_aqc_opc_sched_configure_block32 ||
           (opcode >= tosk_aqc_opc_sched_configure_first_of_range &&
            opcode <= tosk_aqc_opc_sched_configure_last_of_range);
}
bool IsQueryOpcode(uint16_t opcode) {
    return opcode == tosk_aqc_opc_sched_query_block64 || opcode == tosk_aqc_opc_sched_query_block32 ||
           (opcode >= tosk_aqc_opc_sched_query_first_of_range && opcode <= tosk_aqc_opc_sched_query_last_of_range);
}

// Common body of the PHY register read and write. A write puts the value in the descriptor and
// passes a null out; a read passes out and gets the value from the same field of the reply.
int32_t PhyRegister(tosk_hw* hw, uint16_t opcode, uint8_t phy_select, uint8_t dev_addr, bool page_change,
                    bool set_mdio, uint8_t mdio_num, uint32_t reg, uint32_t value, uint32_t* out,
                    tosk_asq_cmd_details* details) {
    Command command(opcode);
    // Bit 0 is set when the caller does not ask for a page change, so the sense is inverted:
    // page_change true leaves it 0.
    uint8_t selection = page_change ? 0 : 1;
    // The order of the tests matters: Offers prints its message only when a number was asked for
    // and phy_select is 1. For any other phy_select the MDIO number is dropped without a message.
    if (set_mdio && phy_select == 1 &&
        Offers(hw, TOSK_HW_FLAG_AQ_PHY_ACCESS_EXTENDED,
               "MDIO I/F number selection not supported by current FW version.\n")) {
        // Bit 1 says that a number is given and bits 2 and 3 hold it. With page_change true and
        // mdio_num 2 the byte is 0x02 | 0x08 = 0x0A; with page_change false it is 0x0B. A number
        // above 3 is cut to its low two bits.
        selection |= static_cast<uint8_t>(0x02u | (mdio_num & 3u) << 2);
    }
    command.P8(aq::phy_register::kPhySelect, phy_select).P8(aq::phy_register::kDeviceAddress, dev_addr);
    command.P8(aq::phy_register::kSelection, selection).D32(aq::phy_register::kRegister, reg);
    if (opcode == tosk_aqc_opc_set_phy_register) command.D32(aq::phy_register::kValue, value);
    const int32_t status = command.Send(hw, details);
    if (status == TOSK_SUCCESS && out != nullptr) *out = command.R32(aq::phy_register::kValue);
    return status;
}

// Fills the fields that the NVM read, erase and update commands have in common, in a Command that
// the caller made and will send. On an error nothing has been sent yet, so callers must return
// that status before they reach Send. hw and opcode are not used.
int32_t NvmCommand(tosk_hw* hw, uint16_t opcode, uint8_t module, uint32_t offset, uint16_t length, bool last,
                   Command& command) {
    (void)hw;
    (void)opcode;
    // The offset is limited to 24 bits: 0xFFFFFF is the last value accepted. The test looks at the
    // starting offset alone and does not add the length.
    if (offset > 0xFFFFFFu) return TOSK_ERR_PARAM;
    // Bit 0 of the flags marks the last command of a sequence. This writes the whole byte, so
    // further flag bits have to be added afterwards, as tosk_aq_update_nvm does.
    command.P8(aq::nvm::kFlags, last ? 1 : 0).P8(aq::nvm::kModule, module);
    command.W16(aq::nvm::kLength, length).D32(aq::nvm::kOffset, offset);
    return TOSK_SUCCESS;
}

// Common part of adding, updating and deleting an LLDP TLV. The Command comes from the caller so
// that an update can place its new length and offset first. size is the length of the whole
// buffer, while length is that of the TLV the command is about; both must be nonzero.
int32_t LldpElement(tosk_hw* hw, uint16_t opcode, uint8_t bridge_type, void* buffer, uint16_t size,
                    uint16_t length, uint16_t* mib_length, Command& command, tosk_asq_cmd_details* details) {
    if (buffer == nullptr || size == 0 || length == 0) return TOSK_ERR_PARAM;
    (void)opcode;
    // The bridge type sits in bits 2 and 3, so type 1 is sent as 0x04. Values above 3 lose their
    // upper bits.
    command.P8(aq::lldp_tlv::kBridgeType, static_cast<uint8_t>((bridge_type & 3u) << 2));
    command.W16(aq::lldp_tlv::kLength, length).Out(size);
    const int32_t status = command.Send(hw, buffer, size, details);
    // The resulting MIB length comes back in the descriptor's own datalen header field, not in a
    // parameter field, and is passed on only after success.
    if (status == TOSK_SUCCESS) Put(mib_length, command.desc.datalen);
    return status;
}

// Carries both the RSS key and the lookup table, for setting and for getting. table_flag has an
// effect only with the two table opcodes; the key wrappers pass false.
int32_t Rss(tosk_hw* hw, uint16_t opcode, uint16_t vsi_id, bool table_flag, void* buffer, uint16_t size,
            bool get) {
    if (buffer == nullptr || size == 0) return TOSK_ERR_PARAM;
    Command command(opcode);
    // The VSI number is cut to 10 bits and bit 15 marks it as given: VSI 5 becomes 0x8005.
    command.W16(aq::rss::kVsiId, static_cast<uint16_t>((vsi_id & 0x3FFu) | 0x8000u));
    if (opcode == tosk_aqc_opc_set_rss_lut || opcode == tosk_aqc_opc_get_rss_lut) {
        command.W16(aq::rss::kTableType, table_flag ? 1 : 0);
    }
    // The get forms hand the buffer over as if it carried data.
    command.Out(get ? 0 : size);
    return command.Send(hw, buffer, size, nullptr);
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- firmware and queue control

int32_t tosk_aq_get_firmware_version(tosk_hw* hw, uint16_t* fw_major, uint16_t* fw_minor, uint32_t* fw_build,
                                     uint16_t* api_major, uint16_t* api_minor, tosk_asq_cmd_details* details) {
    // The command has no parameters; everything of interest is in the reply. If the send fails,
    // none of the outputs is written.
    Command command(tosk_aqc_opc_get_version);
    const int32_t status = command.Send(hw, details);
    if (status != TOSK_SUCCESS) return status;
    Put(fw_major, command.R16(aq::get_version::kFirmwareMajor));
    Put(fw_minor, command.R16(aq::get_version::kFirmwareMinor));
    Put(fw_build, command.R32(aq::get_version::kFirmwareBuild));
    Put(api_major, command.R16(aq::get_version::kApiMajor));
    Put(api_minor, command.R16(aq::get_version::kApiMinor));
    // The correction below needs all four version numbers, so it is skipped when the caller left
    // out any of these pointers. Such a caller gets the API minor version just as the firmware
    // reported it.
    if (fw_major != nullptr && fw_minor != nullptr && api_major != nullptr && api_minor != nullptr) {
        const bool firmware_4_2 = *fw_major > 4 || (*fw_major == 4 && *fw_minor > 1);
        // Firmware newer than 4.1 that reports API 1.1 is treated as API 1.2. Firmware 4.22 with
        // API 1.1 therefore gives minor 2, while firmware 4.1 with API 1.1 keeps minor 1. Only the
        // caller's value changes; version tests made from it later see the corrected number.
        if (*api_major == 1 && *api_minor == 1 && firmware_4_2) *api_minor = 2;
    }
    return TOSK_SUCCESS;
}

int32_t tosk_aq_send_driver_version(tosk_hw* hw, const tosk_driver_version* version, tosk_asq_cmd_details* details) {
    if (version == nullptr) return TOSK_ERR_PARAM;
    uint16_t length = 0;
    // The text ends at the first zero byte, at the first byte outside 7-bit ASCII, or at the end
    // of the array. The bound is tested first, so a string that fills the array without a
    // terminator is not read past its end.
    while (length < sizeof(version->driver_string) && version->driver_string[length] != 0 &&
           (version->driver_string[length] & 0x80u) == 0) {
        ++length;
    }
    Command command(tosk_aqc_opc_driver_version);
    command.P8(aq::driver_version::kMajor, version->major_version);
    command.P8(aq::driver_version::kMinor, version->minor_version);
    command.P8(aq::driver_version::kBuild, version->build_version);
    command.P8(aq::driver_version::kSubbuild, version->subbuild_version).Out(length);
    uint8_t text[sizeof(version->driver_string)];
    // version is const while Send takes a writable buffer, so a local copy is sent. The whole
    // array is copied, but only the first length bytes are handed over.
    std::memcpy(text, version->driver_string, sizeof(text));
    // An empty string goes out as a null buffer of length 0; the four version bytes in the
    // descriptor are still sent.
    return command.Send(hw, length != 0 ? text : nullptr, length, details);
}

int32_t tosk_aq_queue_shutdown(tosk_hw* hw, bool unloading) {
    Command command(tosk_aqc_opc_queue_shutdown);
    // Tells the firmware whether the driver is going away for good (1) or merely closing its queue
    // (0).
    command.D32(aq::queue_shutdown::kDriverUnloading, unloading ? 1 : 0);
    return command.Send(hw, nullptr);
}

int32_t tosk_aq_set_pf_context(tosk_hw* hw, uint8_t pf_id, tosk_asq_cmd_details* details) {
    Command command(tosk_aqc_opc_set_pf_context);
    command.P8(aq::set_pf_context::kPfNumber, pf_id);
    return command.Send(hw, details);
}

// Asks the firmware for ownership of a shared resource. A caller has to tell three outcomes apart:
// success, TOSK_ERR_RESOURCE_BUSY, and any other error. tosk_aq_release_resource gives the
// resource back and needs the same resource id and number.
int32_t tosk_aq_request_resource(tosk_hw* hw, uint16_t resource, uint16_t access, uint8_t sdp_number,
                                 uint64_t* timeout, tosk_asq_cmd_details* details) {
    TOSK_DEBUG_FUNC();
    Command command(tosk_aqc_opc_request_resource);
    command.W16(aq::resource::kResourceId, resource).W16(aq::resource::kAccessType, access);
    command.D32(aq::resource::kResourceNumber, sdp_number);
    const int32_t status = command.Send(hw, details);
    // The time-out also tells a caller that found the resource busy how long to wait.
    if (status == TOSK_SUCCESS || hw->aq.asq_last_status == TOSK_AQ_RC_EBUSY) {
        Put(timeout, uint64_t(command.R32(aq::resource::kTimeout)));
    }
    // Turns one firmware answer into a status of its own, so that callers can wait and ask again
    // without looking at asq_last_status themselves. Other failures are returned as the send
    // reported them.
    if (status != TOSK_SUCCESS && hw->aq.asq_last_status == kResourceBusy) return TOSK_ERR_RESOURCE_BUSY;
    return status;
}

int32_t tosk_aq_release_resource(tosk_hw* hw, uint16_t resource, uint8_t sdp_number, tosk_asq_cmd_details* details) {
    TOSK_DEBUG_FUNC();
    Command command(tosk_aqc_opc_release_resource);
    command.W16(aq::resource::kResourceId, resource).D32(aq::resource::kResourceNumber, sdp_number);
    return command.Send(hw, details);
}

// Sends the request and reports the record count without interpreting the records;
// tosk_aq_discover_capabilities adds the parsing.
int32_t tosk_aq_discover_capabilities_count(tosk_hw* hw, void* buffer, uint16_t buffer_size, uint16_t* data_size,
                                            uint32_t* count, uint16_t list_type, tosk_asq_cmd_details* details) {
    // The list type doubles as the command's opcode, so this test also keeps a caller from sending
    // an arbitrary opcode through here.
    if (list_type != TOSK_CAPS_FUNCTION && list_type != TOSK_CAPS_DEVICE) return TOSK_ERR_PARAM;
    Command command(list_type);
    command.In(buffer_size);
    const int32_t status = command.Send(hw, buffer, buffer_size, details);
    // The data length is given out whatever the status, unlike the record count below, which means
    // something only after success.
    Put(data_size, command.desc.datalen);
    if (status == TOSK_SUCCESS) Put(count, command.R32(aq::list_capabilities::kRecordCount));
    return status;
}

int32_t tosk_aq_discover_capabilities(tosk_hw* hw, void* buffer, uint16_t buffer_size, uint16_t* data_size,
                                      uint16_t list_type, tosk_asq_cmd_details* details) {
    uint32_t count = 0;
    const int32_t status =
        tosk_aq_discover_capabilities_count(hw, buffer, buffer_size, data_size, &count, list_type, details);
    // The firmware's record count never takes the parse past the buffer.
    const uint32_t fits = buffer_size / sizeof(tosk_capability_element);
    // Parsing takes the smaller of the firmware's count and the number of whole records that fit
    // in the buffer. If ten records fit and the firmware says twelve, ten are parsed. After a
    // failure nothing is parsed.
    if (status == TOSK_SUCCESS) tosk_parse_discover_capabilities(hw, buffer, count < fits ? count : fits, list_type);
    return status;
}

// ---------------------------------------------------------------- MAC addresses and other commands

static int32_t FixedOut(tosk_hw* hw, uint16_t opcode, const void* data, uint16_t size,
                        tosk_asq_cmd_details* details) {
    if (data == nullptr) return TOSK_ERR_PARAM;
    // The caller's data is const and Send takes a writable buffer, hence the copy. size must not
    // exceed these 64 bytes and is not checked here; the two callers pass 20 and 60. A new caller
    // with a larger block has to enlarge the array.
    uint8_t copy[64];
    std::memcpy(copy, data, size);
    Command command(opcode);
    command.D32(TOSK_AQ_DESC_ADDR_HIGH, 0).Out(size);
    return command.Send(hw, copy, size, details);
}

int32_t tosk_aq_send_block20(tosk_hw* hw, const void* data20, tosk_asq_cmd_details* details) {
    return FixedOut(hw, tosk_aqc_opc_send_block20, data20, 20, details);
}

int32_t tosk_aq_send_block60(tosk_hw* hw, const void* data60, tosk_asq_cmd_details* details) {
    return FixedOut(hw, tosk_aqc_opc_send_block60, data60, 60, details);
}

// Fetches a 24-byte block of addresses together with a flags word that says which of them are
// valid. The two helpers tosk_get_lan_mac_addr and tosk_get_port_mac_addr pick their address out
// of it by flag and offset.
int32_t tosk_aq_mac_address_read(tosk_hw* hw, uint16_t* flags, void* addresses24, tosk_asq_cmd_details* details) {
    if (addresses24 == nullptr) return TOSK_ERR_PARAM;
    Command command(tosk_aqc_opc_mac_address_read);
    command.In(24);
    const int32_t status = command.Send(hw, addresses24, 24, details);
    // Read whatever the status, so a caller has to look at the status before it trusts the flags.
    Put(flags, command.R16(aq::mac_address_read::kFlags));
    return status;
}

int32_t tosk_aq_mac_address_write(tosk_hw* hw, uint16_t write_type, const uint8_t* mac,
                                  tosk_asq_cmd_details* details) {
    if (mac == nullptr) return TOSK_ERR_PARAM;
    Command command(tosk_aqc_opc_mac_address_write);
    command.W16(aq::mac_address_write::kWriteType, write_type);
    // The address is split into a 16-bit and a 32-bit number with its first byte on top.
    // 00:11:22:33:44:55 becomes 0x0011 here and 0x22334455 in the next field. Copying the six
    // bytes straight into the descriptor would give a different order on a little-endian host.
    command.W16(aq::mac_address_write::kAddressBytes0To1, static_cast<uint16_t>(mac[0] << 8 | mac[1]));
    command.D32(aq::mac_address_write::kAddressBytes2To5,
                uint32_t(mac[2]) << 24 | uint32_t(mac[3]) << 16 | uint32_t(mac[4]) << 8 | mac[5]);
    return command.Send(hw, details);
}

// Written with 1 once the start command went out, whatever its answer.
constexpr uint32_t kStartRegister = 0x12A500;

int32_t tosk_aq_prepare_start(tosk_hw* hw, tosk_asq_cmd_details* details) {
    Command command(tosk_aqc_opc_prepare_start);
    command.P8(aq::prepare_start::kRequest, 2);
    // The status is kept across the register write that follows, so the caller learns how the
    // command fared even though the register is written either way.
    const int32_t status = command.Send(hw, details);
    tosk_wr32(hw, kStartRegister, 1);
    return status;
}

// Sets one of eight entries, or, with a null entry144, sends the index and flags without any data.
// An index above 7 is refused before anything is sent.
int32_t tosk_aq_set_indexed_entry(tosk_hw* hw, uint16_t index, const void* entry144, bool second_flag,
                                  bool flag_0x8000, bool flag_0x4000, tosk_asq_cmd_details* details) {
    if (index > 7) return TOSK_ERR_PARAM;
    Command command(tosk_aqc_opc_set_indexed_entry);
    uint16_t control = second_flag ? 0x4000 : 0;
    // The presence of data is coded in the control word as well as by the buffer. With data and
    // second_flag it is 0xA000 | 0x4000 = 0xE000; with neither it is 0.
    if (entry144 != nullptr) control |= 0xA000;
    command.W16(aq::set_indexed_entry::kIndex, index).W16(aq::set_indexed_entry::kEntryControl, control);
    command.W16(aq::set_indexed_entry::kEntryFlags,
                static_cast<uint16_t>((flag_0x8000 ? 0x8000 : 0) | (flag_0x4000 ? 0x4000 : 0)));
    // Without an entry the command leaves here with no buffer flags set, so the copy below does
    // not read from a null pointer.
    if (entry144 == nullptr) return command.Send(hw, details);
    uint8_t copy[144];
    std::memcpy(copy, entry144, sizeof(copy));
    command.D32(TOSK_AQ_DESC_ADDR_HIGH, 0).Out(sizeof(copy));
    return command.Send(hw, copy, sizeof(copy), details);
}

int32_t tosk_aq_query_word(tosk_hw* hw, uint16_t* value, tosk_asq_cmd_details* details) {
    Command command(tosk_aqc_opc_query_word);
    const int32_t status = command.Send(hw, details);
    if (status == TOSK_SUCCESS) Put(value, command.R16(aq::query_word::kWord));
    return status;
}

int32_t tosk_aq_switch_signal(tosk_hw* hw, tosk_asq_cmd_details* details) {
    return Plain(hw, tosk_aqc_opc_switch_signal, details);
}

// Takes the address at the start of the reply when flag 0x10 marks it valid. If the flag is
// missing, mac stays untouched and the command's status is still returned, so success alone does
// not prove that an address was stored. tosk_get_port_mac_addr reports that case as an error.
int32_t tosk_get_lan_mac_addr(tosk_hw* hw, uint8_t* mac) {
    uint8_t reply[24] = {};
    uint16_t flags = 0;
    const int32_t status = tosk_aq_mac_address_read(hw, &flags, reply, nullptr);
    if ((flags & 0x10u) != 0 && mac != nullptr) std::memcpy(mac, reply, 6);
    return status;
}

int32_t tosk_get_port_mac_addr(tosk_hw* hw, uint8_t* mac) {
    uint8_t reply[24] = {};
    uint16_t flags = 0;
    const int32_t status = tosk_aq_mac_address_read(hw, &flags, reply, nullptr);
    if (status != TOSK_SUCCESS) return status;
    // The command worked but the firmware gave no valid port address, which is an error of its own
    // here. mac is left untouched.
    if ((flags & 0x40u) == 0) return TOSK_ERR_MAC_ADDR;
    // The port address is the third 6-byte slot of the 24-byte reply, hence the offset of 12.
    if (mac != nullptr) std::memcpy(mac, reply + 12, 6);
    return TOSK_SUCCESS;
}

// ---------------------------------------------------------------- switch, VSI and filters

int32_t tosk_aq_get_switch_config(tosk_hw* hw, void* buffer, uint16_t buffer_size, uint16_t* start_seid,
                                  tosk_asq_cmd_details* details) {
    // start_seid is both input and output and therefore not optional: it says where the listing
    // begins, and it is replaced by the reply's value. A caller that fetches the configuration in
    // parts passes the same variable again. It must be initialized before the first call.
    if (buffer == nullptr || buffer_size == 0 || start_seid == nullptr) return TOSK_ERR_PARAM;
    Command command(tosk_aqc_opc_get_switch_config);
    command.W16(aq::get_switch_config::kStartSeid, *start_seid).In(buffer_size);
    const int32_t status = command.Send(hw, buffer, buffer_size, details);
    *start_seid = command.R16(aq::get_switch_config::kStartSeid);
    return status;
}

int32_t tosk_aq_alloc_element_index(tosk_hw* hw, uint16_t seid, uint16_t vlan, uint16_t* index,
                                    tosk_asq_cmd_details* details) {
    if (seid == 0 || index == nullptr) return TOSK_ERR_PARAM;
    Command command(tosk_aqc_opc_alloc_element_index);
    command.W16(aq::element_index::kSeid, seid).W16(aq::element_index::kVlan, vlan);
    const int32_t status = command.Send(hw, details);
    if (status == TOSK_SUCCESS) *index = command.R16(aq::element_index::kIndex);
    return status;
}

int32_t tosk_aq_free_element_index(tosk_hw* hw, uint16_t seid, uint16_t vlan, uint16_t index,
                                   tosk_asq_cmd_details* details) {
    if (seid == 0) return TOSK_ERR_PARAM;
    Command command(tosk_aqc_opc_free_element_index);
    command.W16(aq::element_index::kSeid, seid).W16(aq::element_index::kVlan, vlan);
    command.W16(aq::element_index::kIndex, index);
    return command.Send(hw, details);
}

int32_t tosk_aq_set_port_parameters(tosk_hw* hw, uint16_t seid, bool bit0, bool bit1, bool bit2,
                                    tosk_asq_cmd_details* details) {
    Command command(tosk_aqc_opc_set_port_parameters);
    command.W16(aq::set_port_parameters::kSeid, seid);
    // Packs the three choices into bits 0 to 2: true, false, true gives 5. All three are sent each
    // time, so a false here is sent as a cleared bit and not as "leave unchanged".
    const uint16_t port_flags = static_cast<uint16_t>((bit0 ? 1 : 0) | (bit1 ? 2 : 0) | (bit2 ? 4 : 0));
    command.W16(aq::set_port_parameters::kFlags, port_flags);
    return command.Send(hw, details);
}

// entries is the capacity of the caller's buffer in 16-byte records, not a request for that many.
// The number the firmware returned comes back in count, which is 8 bits wide and written only
// after success.
int32_t tosk_aq_get_element_list(tosk_hw* hw, void* buffer, uint16_t entries, uint8_t* count,
                                 tosk_asq_cmd_details* details) {
    uint16_t length = 0;
    if (buffer == nullptr || entries == 0 || !Length(entries, 16, &length)) return TOSK_ERR_PARAM;
    Command command(tosk_aqc_opc_get_element_list);
    command.In(length);
    const int32_t status = command.Send(hw, buffer, length, details);
    if (status == TOSK_SUCCESS) Put(count, command.R8(aq::get_element_list::kEntryCount));
    return status;
}

int32_t tosk_aq_set_switch_config(tosk_hw* hw, uint16_t flags, uint16_t valid_flags, uint8_t mode,
                                  tosk_asq_cmd_details* details) {
    Command command(tosk_aqc_opc_set_switch_config);
    command.W16(aq::set_switch_config::kFlags, flags).W16(aq::set_switch_config::kValidFlags, valid_flags);
    command.P8(aq::set_switch_config::kMode, mode);
    // The three tag values come from hw and not from the arguments, and they go out only if the
    // firmware understands 802.1ad. Otherwise their fields keep what the descriptor was filled
    // with.
    if ((hw->flags & TOSK_HW_FLAG_802_1AD_CAPABLE) != 0) {
        command.W16(aq::set_switch_config::kSwitchTag, hw->switch_tag);
        command.W16(aq::set_switch_config::kFirstTag, hw->first_tag);
        command.W16(aq::set_switch_config::kSecondTag, hw->second_tag);
    }
    return command.Send(hw, details);
}

// Reads a register by asking the firmware rather than through the mapped device memory.
// tosk_read_fw_register builds on this and adds the retries and the fallback.
int32_t tosk_aq_rx_ctl_read_register(tosk_hw* hw, uint32_t reg, uint32_t* value, tosk_asq_cmd_details* details) {
    if (value == nullptr) return TOSK_ERR_PARAM;
    Command command(tosk_aqc_opc_rx_ctl_reg_read);
    command.D32(aq::rx_ctl_register::kAddress, reg);
    const int32_t status = command.Send(hw, details);
    if (status == TOSK_SUCCESS) *value = command.R32(aq::rx_ctl_register::kValue);
    return status;
}

int32_t tosk_aq_rx_ctl_write_register(tosk_hw* hw, uint32_t reg, uint32_t value, tosk_asq_cmd_details* details) {
    Command command(tosk_aqc_opc_rx_ctl_reg_write);
    command.D32(aq::rx_ctl_register::kAddress, reg).D32(aq::rx_ctl_register::kValue, value);
    return command.Send(hw, details);
}

int32_t tosk_aq_add_vsi(tosk_hw* hw, tosk_vsi_context* context, tosk_asq_cmd_details* details) {
    return VsiInfo(hw, tosk_aqc_opc_add_vsi, context, details);
}

int32_t tosk_aq_update_vsi_params(tosk_hw* hw, tosk_vsi_context* context, tosk_asq_cmd_details* details) {
    return VsiInfo(hw, tosk_aqc_opc_update_vsi_parameters, context, details);
}

int32_t tosk_aq_get_vsi_params(tosk_hw* hw, tosk_vsi_context* context, tosk_asq_cmd_details* details) {
    return VsiInfo(hw, tosk_aqc_opc_get_vsi_parameters, context, details);
}

// Adds a switch element and returns the SEID under which it can later be named, for instance to
// tosk_aq_delete_element. A third value of 0 is refused.
int32_t tosk_aq_add_element(tosk_hw* hw, uint16_t first, uint16_t second, uint16_t third, uint16_t* seid,
                            tosk_asq_cmd_details* details) {
    if (third == 0) return TOSK_ERR_PARAM;
    Command command(tosk_aqc_opc_add_element);
    command.W16(aq::add_element::kFirstValue, first).W16(aq::add_element::kSecondValue, second);
    command.W16(aq::add_element::kThirdValue, third);
    const int32_t status = command.Send(hw, details);
    if (status == TOSK_SUCCESS) Put(seid, command.R16(aq::add_element::kSeid));
    return status;
}

int32_t tosk_aq_add_veb(tosk_hw* hw, uint16_t uplink_seid, uint16_t downlink_seid, uint8_t value,
                        bool default_port, uint16_t* veb_seid, bool enable_stats, tosk_asq_cmd_details* details) {
    // Both seids 0 make a floating VEB; only one of them 0 is no VEB at all.
    if ((uplink_seid == 0) != (downlink_seid == 0)) return TOSK_ERR_PARAM;
    // Bit 0 marks the floating case, either 0x2 or 0x4 says whether this is the default port, and
    // 0x10 switches statistics off. Both SEIDs 0, no default port and statistics on gives 0x5; a
    // connected VEB as default port without statistics gives 0x12.
    uint16_t flags = uplink_seid == 0 ? 0x1 : 0;
    flags |= default_port ? 0x2 : 0x4;
    if (!enable_stats) flags |= 0x10;
    Command command(tosk_aqc_opc_add_veb);
    command.W16(aq::add_veb::kUplinkSeid, uplink_seid).W16(aq::add_veb::kDownlinkSeid, downlink_seid);
    command.W16(aq::add_veb::kFlags, flags).P8(aq::add_veb::kValue, value);
    const int32_t status = command.Send(hw, details);
    if (status == TOSK_SUCCESS) Put(veb_seid, command.R16(aq::add_veb::kVebSeid));
    return status;
}

// Each output is optional and is written only when the command succeeded. The floating state is
// bit 0 of the reply's flags, the same bit that tosk_aq_add_veb sets to ask for it.
int32_t tosk_aq_get_veb_parameters(tosk_hw* hw, uint16_t seid, uint16_t* switch_id, bool* floating,
                                   uint16_t* statistic_index, uint16_t* vebs_used, uint16_t* vebs_free,
                                   tosk_asq_cmd_details* details) {
    if (seid == 0) return TOSK_ERR_PARAM;
    Command command(tosk_aqc_opc_get_veb_parameters);
    command.W16(aq::get_veb_parameters::kSeid, seid);
    const int32_t status = command.Send(hw, details);
    if (status != TOSK_SUCCESS) return status;
    Put(switch_id, command.R16(aq::get_veb_parameters::kSwitchId));
    Put(floating, (command.R8(aq::get_veb_parameters::kFlags) & 1u) != 0);
    Put(statistic_index, command.R16(aq::get_veb_parameters::kStatisticIndex));
    Put(vebs_used, command.R16(aq::get_veb_parameters::kVebsUsed));
    Put(vebs_free, command.R16(aq::get_veb_parameters::kVebsFree));
    return TOSK_SUCCESS;
}

int32_t tosk_aq_delete_element(tosk_hw* hw, uint16_t seid, tosk_asq_cmd_details* details) {
    if (seid == 0) return TOSK_ERR_PARAM;
    Command command(tosk_aqc_opc_delete_element);
    command.W16(aq::delete_element::kSeid, seid);
    return command.Send(hw, details);
}

int32_t tosk_aq_add_macvlan_filters(tosk_hw* hw, uint16_t vsi_seid, tosk_aqc_macvlan_element* elements,
                                    uint16_t count, tosk_asq_cmd_details* details) {
    return MacVlan(hw, tosk_aqc_opc_add_macvlan, vsi_seid, elements, count, details);
}

int32_t tosk_aq_remove_macvlan_filters(tosk_hw* hw, uint16_t vsi_seid, tosk_aqc_macvlan_element* elements,
                                       uint16_t count, tosk_asq_cmd_details* details) {
    return MacVlan(hw, tosk_aqc_opc_remove_macvlan, vsi_seid, elements, count, details);
}

int32_t tosk_aq_add_vlan(tosk_hw* hw, uint16_t vsi_seid, void* elements, uint8_t count, tosk_asq_cmd_details* details) {
    return Vlans(hw, tosk_aqc_opc_add_vlan, vsi_seid, elements, count, details);
}

int32_t tosk_aq_remove_vlan(tosk_hw* hw, uint16_t vsi_seid, void* elements, uint8_t count,
                            tosk_asq_cmd_details* details) {
    return Vlans(hw, tosk_aqc_opc_remove_vlan, vsi_seid, elements, count, details);
}

// One function for nine promiscuous settings; form picks the row that says which mode bits are
// meant and whether a VLAN goes along. The row order must match the values of
// tosk_promiscuous_form, because the form is used directly as the index.
int32_t tosk_aq_set_vsi_promiscuous(tosk_hw* hw, tosk_promiscuous_form form, uint16_t seid, bool enable,
                                    uint16_t vlan, bool high_bit_variant, tosk_asq_cmd_details* details) {
    struct Form {
        uint16_t bits;
        bool vlan;
    };
    constexpr uint16_t kUnicast = 0x0001, kMulticast = 0x0002, kBroadcast = 0x0004;
    static constexpr Form kForms[] = {
        {kUnicast, false},
        {kMulticast, false},
        {kBroadcast, false},
        {kUnicast, true},
        {kMulticast, true},
        {kBroadcast, true},
        {kUnicast | kMulticast | kBroadcast, false},
        {0x0010, false},
        {0x0008, false},
    };
    // Must come before the table is indexed. Extending the enumeration without adding a row ends
    // here with a parameter error.
    if (form >= sizeof(kForms) / sizeof(kForms[0])) return TOSK_ERR_PARAM;
    // valid names the bits to be changed and mode gives their new values. Enabling multicast sends
    // 0x0002 in both; disabling it sends valid 0x0002 with mode 0, which leaves the other modes as
    // they are.
    uint16_t valid = kForms[form].bits;
    uint16_t mode = enable ? valid : 0;
    constexpr uint16_t kHighBitVariant = 0x8000;
    // From API 1.5 on, the unicast form also governs the high bit. It is marked valid on each such
    // call, so valid becomes 0x8001 and the bit is cleared unless enable and high_bit_variant are
    // both true. Older firmware is not sent the bit at all.
    if (form == tosk_promisc_unicast && tosk_aq_api_at_least(hw, 1, 5)) {
        valid |= kHighBitVariant;
        if (enable && high_bit_variant) mode |= kHighBitVariant;
    }
    Command command(tosk_aqc_opc_set_vsi_promiscuous_modes);
    command.W16(aq::set_vsi_promiscuous::kModeBits, mode).W16(aq::set_vsi_promiscuous::kValidBits, valid);
    command.W16(aq::set_vsi_promiscuous::kSeid, seid);
    if (kForms[form].vlan) command.W16(aq::set_vsi_promiscuous::kVlan, static_cast<uint16_t>(vlan | kVlanValid));
    return command.Send(hw, details);
}

int32_t tosk_aq_add_value(tosk_hw* hw, uint16_t vsi_seid, uint16_t value, bool to_queue, uint16_t queue,
                          uint16_t* used, uint16_t* free_count, tosk_asq_cmd_details* details) {
    if (vsi_seid == 0) return TOSK_ERR_PARAM;
    Command command(tosk_aqc_opc_add_value);
    // The queue is sent only together with the flag that says it counts; without to_queue both
    // fields are left alone and the queue argument is ignored.
    if (to_queue) command.W16(aq::values::kToQueue, 1).W16(aq::values::kQueue, queue);
    command.W16(aq::values::kVsiSeid, vsi_seid).W16(aq::values::kAddedValue, value);
    return Counters(command, hw, aq::values::kUsed, aq::values::kFree, used, free_count, nullptr, 0, details);
}

int32_t tosk_aq_remove_value(tosk_hw* hw, uint16_t seid, uint16_t value, uint16_t* used, uint16_t* free_count,
                             tosk_asq_cmd_details* details) {
    if (seid == 0) return TOSK_ERR_PARAM;
    Command command(tosk_aqc_opc_remove_value);
    command.W16(aq::values::kSeid, seid).W16(aq::values::kValue, value);
    return Counters(command, hw, aq::values::kUsed, aq::values::kFree, used, free_count, nullptr, 0, details);
}

// Sends several 16-bit values in one command. The counts come back in the list fields, not in
// those used by the single-value commands. The length cannot overflow: 255 values make 510 bytes.
int32_t tosk_aq_add_value_list(tosk_hw* hw, uint16_t seid, uint16_t value, uint16_t* list, uint8_t count,
                               uint16_t* used, uint16_t* free_count, tosk_asq_cmd_details* details) {
    if (seid == 0 || count == 0 || list == nullptr) return TOSK_ERR_PARAM;
    const uint16_t length = static_cast<uint16_t>(count * 2u);
    Command command(tosk_aqc_opc_add_value_list);
    command.W16(aq::values::kSeid, seid).W16(aq::values::kValue, value).P8(aq::values::kListCount, count).Out(length);
    return Counters(command, hw, aq::values::kListUsed, aq::values::kListFree, used, free_count, list, length,
                    details);
}

int32_t tosk_aq_remove_value_list(tosk_hw* hw, uint16_t seid, uint16_t value, uint16_t* used, uint16_t* free_count,
                                  tosk_asq_cmd_details* details) {
    if (seid == 0) return TOSK_ERR_PARAM;
    Command command(tosk_aqc_opc_remove_value_list);
    command.W16(aq::values::kSeid, seid).W16(aq::values::kValue, value);
    return Counters(command, hw, aq::values::kListUsed, aq::values::kListFree, used, free_count, nullptr, 0,
                    details);
}

// Exchanges one value for another in a single command, so no second command is needed to remove
// the old one.
int32_t tosk_aq_replace_value(tosk_hw* hw, uint16_t seid, uint16_t old_value, uint16_t new_value, uint16_t* used,
                              uint16_t* free_count, tosk_asq_cmd_details* details) {
    if (seid == 0) return TOSK_ERR_PARAM;
    Command command(tosk_aqc_opc_replace_value);
    command.W16(aq::values::kSeid, seid).W16(aq::values::kValue, old_value).W16(aq::values::kNewValue, new_value);
    return Counters(command, hw, aq::values::kUsed, aq::values::kFree, used, free_count, nullptr, 0, details);
}

int32_t tosk_aq_add_rem_control_packet_filter(tosk_hw* hw, bool add, const uint8_t* mac, uint16_t ethtype,
                                              uint16_t flags, uint16_t vsi_seid, uint16_t queue, uint16_t counters[4],
                                              tosk_asq_cmd_details* details) {
    if (vsi_seid == 0) return TOSK_ERR_PARAM;
    Command command(add ? tosk_aqc_opc_add_control_packet_filter : tosk_aqc_opc_remove_control_packet_filter);
    // The address is copied byte for byte in the order it has in memory. It is optional: a filter
    // on the EtherType alone passes null and the field keeps its filled-in value.
    if (mac != nullptr) std::memcpy(command.Bytes() + aq::control_packet_filter::kMacAddress, mac, 6);
    command.W16(aq::control_packet_filter::kEtherType, ethtype).W16(aq::control_packet_filter::kFlags, flags);
    command.W16(aq::control_packet_filter::kVsiSeid, vsi_seid);
    // A queue matters only when a filter is added; for a removal the argument is ignored.
    if (add) command.W16(aq::control_packet_filter::kQueue, queue);
    const int32_t status = command.Send(hw, details);
    if (status == TOSK_SUCCESS && counters != nullptr) {
        // Four consecutive 16-bit words, at 0, 2, 4 and 6 bytes from kCounters. The caller's array
        // must have room for all four.
        for (unsigned i = 0; i < 4; ++i) counters[i] = command.R16(aq::control_packet_filter::kCounters + 2 * i);
    }
    return status;
}

// Adds or removes a list of cloud filters, with elements of 64 bytes or, when extended, 128 bytes.
// The caller's elements are adjusted in place before the send, so a list that was passed in once
// is not the same afterwards.
int32_t tosk_aq_add_rem_cloud_filters(tosk_hw* hw, bool add, uint16_t vsi_seid, void* elements, uint8_t count,
                                      bool extended, tosk_asq_cmd_details* details) {
    if (elements == nullptr || count == 0) return TOSK_ERR_PARAM;
    const uint32_t element_size = extended ? 128 : 64;
    uint16_t length = 0;
    if (!Length(count, element_size, &length)) return TOSK_ERR_PARAM;
    Command command(add ? tosk_aqc_opc_add_cloud_filters : tosk_aqc_opc_remove_cloud_filters);
    command.P8(aq::cloud_filters::kCount, count).W16(aq::cloud_filters::kVsiSeid, vsi_seid);
    if (extended) command.P8(aq::cloud_filters::kExtended, 1);
    command.Out(length);
    auto* bytes = static_cast<uint8_t*>(elements);
    for (uint8_t i = 0; i < count; ++i) {
        uint8_t* element = bytes + i * element_size;
        uint16_t type_word;
        std::memcpy(&type_word, element + aq::cloud_filters::kElementTypeWord, sizeof(type_word));
        // Bits 9 to 12 of the type word hold a 4-bit type. A word of 0x0400 gives 2 and is
        // adjusted; 0x0600 gives 3 and is left alone.
        if (((type_word >> 9) & 0xFu) == 2) {
            uint32_t value;
            std::memcpy(&value, element + aq::cloud_filters::kElementValue, sizeof(value));
            // For this type the value is sent one byte higher: 0x00001234 becomes 0x00123400, and
            // the top byte is lost. Because the result is stored in the caller's buffer, passing
            // the same elements again would shift them a second time; rebuild them for each call.
            value <<= 8;
            std::memcpy(element + aq::cloud_filters::kElementValue, &value, sizeof(value));
        }
    }
    return command.Send(hw, elements, length, details);
}

// The basic forms (64-byte elements) by themselves.
int32_t tosk_aq_add_cloud_filters(tosk_hw* hw, uint16_t vsi_seid, void* elements, uint8_t count) {
    return tosk_aq_add_rem_cloud_filters(hw, true, vsi_seid, elements, count, false, nullptr);
}

int32_t tosk_aq_remove_cloud_filters(tosk_hw* hw, uint16_t vsi_seid, void* elements, uint8_t count) {
    return tosk_aq_add_rem_cloud_filters(hw, false, vsi_seid, elements, count, false, nullptr);
}

int32_t tosk_aq_cloud_filter_buffer_command(tosk_hw* hw, const uint8_t request[5], void* buffer64,
                                            tosk_asq_cmd_details* details) {
    if (request == nullptr || buffer64 == nullptr) return TOSK_ERR_PARAM;
    // The device and firmware tests come before any command is built, and each has its own error
    // so that a caller can tell an unsuitable device from a firmware major version below 6.
    if (hw->mac_type == TOSK_MAC_SDM_PF) return TOSK_ERR_DEVICE_NOT_SUPPORTED;
    if (hw->aq.fw_maj_ver < 6) return TOSK_ERR_FIRMWARE_TOO_OLD;
    Command command(tosk_aqc_opc_cloud_filter_buffer);
    for (unsigned i = 0; i < 5; ++i) command.P8(aq::cloud_filter_buffer::kRequest + i, request[i]);
    command.desc.datalen = 32;
    command.Out(64);
    const int32_t status = command.Send(hw, buffer64, 64, details);
    auto* bytes = static_cast<uint8_t*>(buffer64);
    std::memcpy(bytes + 32, bytes, 32);
    return status;
}

// Common body of adding and deleting a rule. The target field has two meanings: the destination
// for an add and the rule's id for a delete. The same holds for the reply, where an id is given
// out only after an add.
static int32_t Rule(tosk_hw* hw, uint16_t opcode, uint16_t seid, uint16_t rule_type, uint16_t target,
                    uint16_t count, uint16_t* list, uint16_t* rule_id, uint16_t* used, uint16_t* free_count,
                    tosk_asq_cmd_details* details) {
    // An add needs a list of entries except for rule types 4 and 5; a delete needs one only for
    // type 3. For the other types a list is optional and is sent along if both the pointer and the
    // count are given.
    const bool needs_list = opcode == tosk_aqc_opc_add_rule ? rule_type != 4 && rule_type != 5 : rule_type == 3;
    if (needs_list && (list == nullptr || count == 0)) return TOSK_ERR_PARAM;
    Command command(opcode);
    command.W16(aq::rule::kSeid, seid).W16(aq::rule::kRuleType, rule_type & 0x7u);
    command.W16(aq::rule::kEntryCount, count).W16(aq::rule::kTarget, target);
    uint16_t length = 0;
    if (list != nullptr && count != 0) {
        // Entries are 16-bit, so at most 32767 of them fit the descriptor's length. A larger count
        // is refused before anything is sent.
        if (!Length(count, 2, &length)) return TOSK_ERR_PARAM;
        command.Out(length);
    }
    const int32_t status = command.Send(hw, list != nullptr && count != 0 ? list : nullptr, length, details);
    // An add that the firmware answers with code 16 also brings back its id and counts. The error
    // status is still returned, so a caller may find the outputs written although the call failed.
    if (status == TOSK_SUCCESS || (opcode == tosk_aqc_opc_add_rule && hw->aq.asq_last_status == 16)) {
        if (opcode == tosk_aqc_opc_add_rule) Put(rule_id, command.R16(aq::rule::kRuleId));
        Put(used, command.R16(aq::rule::kRulesUsed));
        Put(free_count, command.R16(aq::rule::kRulesFree));
    }
    return status;
}

int32_t tosk_aq_add_rule(tosk_hw* hw, uint16_t seid, uint16_t rule_type, uint16_t destination, uint16_t count,
                         uint16_t* list, uint16_t* rule_id, uint16_t* used, uint16_t* free_count,
                         tosk_asq_cmd_details* details) {
    return Rule(hw, tosk_aqc_opc_add_rule, seid, rule_type, destination, count, list, rule_id, used, free_count,
                details);
}

int32_t tosk_aq_delete_rule(tosk_hw* hw, uint16_t seid, uint16_t rule_type, uint16_t rule_id, uint16_t count,
                            uint16_t* list, uint16_t* used, uint16_t* free_count, tosk_asq_cmd_details* details) {
    return Rule(hw, tosk_aqc_opc_delete_rule, seid, rule_type, rule_id, count, list, nullptr, used, free_count,
                details);
}

// Sends one section of a profile. error_offset and error_info are optional, and their values
// belong to this section only. If the send itself failed without a firmware error code, they are
// left untouched.
int32_t tosk_aq_write_profile(tosk_hw* hw, void* section, uint16_t size, uint32_t track_id, uint32_t* error_offset,
                              uint32_t* error_info, tosk_asq_cmd_details* details) {
    if (section == nullptr || size == 0) return TOSK_ERR_PARAM;
    Command command(tosk_aqc_opc_write_rpx_profile);
    command.D32(aq::write_rpx_profile::kTrackId, track_id).Out(size);
    const int32_t status = command.Send(hw, section, size, details);
    // A refused section is where the error offset and information matter:
    // they come back whenever the firmware answered.
    if (status == TOSK_SUCCESS || hw->aq.asq_last_status != TOSK_AQ_RC_OK) {
        Put(error_offset, command.R32(aq::write_rpx_profile::kErrorOffset));
        Put(error_info, command.R32(aq::write_rpx_profile::kErrorInfo));
    }
    return status;
}

int32_t tosk_aq_get_profile_list(tosk_hw* hw, void* buffer, uint16_t size, uint8_t flags,
                                 tosk_asq_cmd_details* details) {
    if (buffer == nullptr || size == 0) return TOSK_ERR_PARAM;
    Command command(tosk_aqc_opc_get_rpx_profile_list);
    command.P8(aq::get_rpx_profile_list::kFlags, flags).In(size);
    return command.Send(hw, buffer, size, details);
}

// ---------------------------------------------------------------- 0x03xx and 0x04xx

int32_t tosk_aq_dcb_ignore_pfc(tosk_hw* hw, uint8_t value, bool second_flag, uint8_t* reply,
                               tosk_asq_cmd_details* details) {
    Command command(tosk_aqc_opc_dcb_ignore_pfc);
    command.P8(aq::dcb_ignore_pfc::kValue, value).P8(aq::dcb_ignore_pfc::kControl, second_flag ? 0x80 : 0);
    const int32_t status = command.Send(hw, details);
    // The reply comes back in the same byte that carried the request value, so it can be read only
    // after the send.
    if (status == TOSK_SUCCESS) Put(reply, command.R8(aq::dcb_ignore_pfc::kValue));
    return status;
}

int32_t tosk_aq_dcb_query_pfc_mode(tosk_hw* hw, tosk_asq_cmd_details* details) {
    return Plain(hw, tosk_aqc_opc_dcb_query_pfc_mode, details);
}

int32_t tosk_aq_dcb_set_pfc_mode(tosk_hw* hw, bool flag, tosk_asq_cmd_details* details) {
    // Checked before the command is built: firmware without this feature is not asked at all, and
    // the caller gets an error it can tell from a refused command.
    if ((hw->flags & TOSK_HW_FLAG_FW_LLDP_STOPPABLE) == 0) return TOSK_ERR_DEVICE_NOT_SUPPORTED;
    Command command(tosk_aqc_opc_dcb_set_pfc_mode);
    if (flag) command.P8(aq::dcb_set_pfc_mode::kFirstFlag, 1).P8(aq::dcb_set_pfc_mode::kSecondFlag, 1);
    return command.Send(hw, details);
}

int32_t tosk_aq_sched_topology(tosk_hw* hw, uint16_t first, uint16_t second, uint8_t third,
                               tosk_asq_cmd_details* details) {
    Command command(tosk_aqc_opc_sched_topology);
    command.W16(aq::sched_three_values::kFirstValue, first).W16(aq::sched_three_values::kSecondValue, second);
    command.P8(aq::sched_three_values::kThirdValue, third);
    return command.Send(hw, details);
}

int32_t tosk_aq_sched_rate_limit(tosk_hw* hw, uint16_t first, uint16_t second, uint8_t third,
                                 tosk_asq_cmd_details* details) {
    Command command(tosk_aqc_opc_sched_rate_limit);
    command.W16(aq::sched_three_values::kFirstValue, first).W16(aq::sched_three_values::kSecondValue, second);
    command.P8(aq::sched_three_values::kThirdValue, third);
    return command.Send(hw, details);
}

// Runs any of the scheduler's configure or query commands. The opcode alone settles which way the
// buffer goes: out for a configure, in for a query. For a query the caller's buffer is
// overwritten.
int32_t tosk_aq_config_query(tosk_hw* hw, uint16_t opcode, uint16_t id, void* buffer, uint16_t size,
                             tosk_asq_cmd_details* details) {
    const bool configure = IsConfigureOpcode(opcode);
    if (!configure && !IsQueryOpcode(opcode)) return TOSK_ERR_PARAM;
    if (buffer == nullptr || size == 0) return TOSK_ERR_PARAM;
    Command command(opcode);
    command.W16(aq::sched_config_query::kId, id);
    if (configure) {
        command.Out(size);
    } else {
        command.In(size);
    }
    return command.Send(hw, buffer, size, details);
}

int32_t tosk_aq_config_query_fixed(tosk_hw* hw, uint16_t opcode, uint16_t id, void* buffer,
                                   tosk_asq_cmd_details* details) {
    struct FixedSize {
        uint16_t opcode;
        uint16_t size;
    };
    // The size belongs to the opcode, so callers of this form pass just a buffer that is large
    // enough. Opcodes without a row are refused even if tosk_aq_config_query would take them with
    // an explicit size. A new row must also satisfy that function's opcode tests, since the call
    // goes through it.
    static constexpr FixedSize kSizes[] = {
        {tosk_aqc_opc_sched_configure_block64, 64}, {tosk_aqc_opc_sched_configure_block32, 32},
        {tosk_aqc_opc_sched_query_block64, 64},     {tosk_aqc_opc_sched_query_block32, 32},
        {tosk_aqc_opc_sched_range_configure_block64, 64}, {tosk_aqc_opc_sched_query_first_of_range, 64},
        {tosk_aqc_opc_sched_range_query_block68, 68},     {tosk_aqc_opc_sched_query_last_of_range, 32}};
    for (const FixedSize& row : kSizes) {
        if (row.opcode == opcode) return tosk_aq_config_query(hw, opcode, id, buffer, row.size, details);
    }
    return TOSK_ERR_PARAM;
}

int32_t tosk_aq_sched_signal(tosk_hw* hw, tosk_asq_cmd_details* details) {
    return Plain(hw, tosk_aqc_opc_sched_signal, details);
}

int32_t tosk_aq_sched_send_block34(tosk_hw* hw, const void* data34, tosk_asq_cmd_details* details) {
    if (data34 == nullptr) return TOSK_ERR_PARAM;
    uint8_t copy[34];
    std::memcpy(copy, data34, sizeof(copy));
    Command command(tosk_aqc_opc_sched_send_block34);
    command.Out(sizeof(copy));
    return command.Send(hw, copy, sizeof(copy), details);
}

// ---------------------------------------------------------------- PHY and link

int32_t tosk_aq_get_phy_capabilities(tosk_hw* hw, bool qualified_modules, bool report_init, void* abilities536,
                                     tosk_asq_cmd_details* details) {
    if (abilities536 == nullptr) return TOSK_ERR_PARAM;
    namespace abilities = aq::phy_abilities;
    int32_t status = TOSK_SUCCESS;
    // A firmware still settling the PHY answers "again"; it is asked once a
    // millisecond until it answers otherwise.
    for (unsigned attempt = 0; attempt < kPhyAbilitiesTries; ++attempt) {
        // Built anew on each attempt, since the previous answer has overwritten the descriptor.
        Command command(tosk_aqc_opc_get_phy_abilities);
        command.D32(aq::get_phy_abilities::kReportFlags, (qualified_modules ? 1u : 0u) | (report_init ? 2u : 0u));
        command.In(abilities::kSize);
        status = command.Send(hw, abilities536, abilities::kSize, details);
        // Tested before the "again" code and returned at once, because waiting would not change
        // this answer. Any other code ends the loop. If all 500 attempts are answered with
        // "again", the status of the last one is what the caller gets.
        if (hw->aq.asq_last_status == TOSK_AQ_RC_UNKNOWN_PHY) return TOSK_ERR_UNKNOWN_PHY;
        if (hw->aq.asq_last_status != TOSK_AQ_RC_AGAIN) break;
        tosk_msec_delay(1);
    }
    if (status != TOSK_SUCCESS || !report_init) return status;
    // With report_init, a PF with API 1.7 or later gets hw->phy_types from the link status
    // instead, so that call's status becomes the result. Devices outside this case take the types
    // from the abilities buffer below.
    if (hw->mac_type == TOSK_MAC_PF && tosk_aq_api_at_least(hw, 1, 7)) return tosk_aq_get_link_info(hw, true, nullptr, nullptr);
    const uint8_t* bytes = static_cast<const uint8_t*>(abilities536);
    uint32_t low = 0;
    std::memcpy(&low, bytes + abilities::kPhyType, sizeof(low));
    // The PHY type mask is wider than 32 bits: a dword holds the low part and one extension byte
    // supplies bits 32 to 39. The cast to uint64_t has to come before the shift, since shifting a
    // 32-bit value by 32 is undefined.
    hw->phy_types = low | (uint64_t(bytes[abilities::kPhyTypeExt]) << 32);
    return TOSK_SUCCESS;
}

int32_t tosk_aq_set_phy_config(tosk_hw* hw, const void* config16, tosk_asq_cmd_details* details) {
    if (config16 == nullptr) return TOSK_ERR_PARAM;
    // An FPGA device has no PHY to configure.
    if (hw->is_fpga) return TOSK_SUCCESS;
    Command command(tosk_aqc_opc_set_phy_config);
    // The 16 bytes of configuration fit into the descriptor's parameters, so no buffer is sent.
    // config16 must point to at least that many bytes.
    std::memcpy(command.Bytes() + aq::set_phy_config::kConfig, config16, 16);
    return command.Send(hw, details);
}

int32_t tosk_aq_set_mac_config(tosk_hw* hw, uint16_t max_frame_size, bool crc_enable, uint8_t pacing,
                               bool drop_mode, tosk_asq_cmd_details* details) {
    if (max_frame_size == 0) return TOSK_ERR_PARAM;
    // Pacing takes bits 3 to 6, CRC is bit 2 and drop mode bit 7. Pacing 3 with CRC gives 0x18 |
    // 0x04 = 0x1C, and 0x9C with drop mode. tosk_aq_get_link_info finds CRC and pacing at the same
    // positions, but keeps pacing unshifted.
    uint8_t control = static_cast<uint8_t>((pacing & 0xFu) << 3);
    if (crc_enable) control |= 0x04;
    if (drop_mode && Offers(hw, TOSK_HW_FLAG_DROP_MODE, "This FW api version does not support drop mode.\n")) {
        control |= 0x80;
    }
    Command command(tosk_aqc_opc_set_mac_config);
    command.W16(aq::set_mac_config::kMaxFrameSize, max_frame_size).P8(aq::set_mac_config::kControl, control);
    command.W16(aq::set_mac_config::kFixedWord, 0x7FFF);
    return command.Send(hw, details);
}

int32_t tosk_aq_set_link_restart_an(tosk_hw* hw, bool enable_link, tosk_asq_cmd_details* details) {
    Command command(tosk_aqc_opc_set_link_restart_an);
    // Both commands carry 0x02; the added 0x04 is what asks for the link to be enabled.
    command.P8(aq::set_link_restart_an::kCommand, enable_link ? 0x06 : 0x02);
    return command.Send(hw, details);
}

// Refreshes hw->link_info and the values derived from it: flow-control mode, PHY types and media
// type. Other code reads these from hw, so this is the place where they change together. copy is
// an optional extra copy for the caller.
int32_t tosk_aq_get_link_info(tosk_hw* hw, bool enable_events, tosk_link_status* copy,
                              tosk_asq_cmd_details* details) {
    namespace link = aq::get_link_status;
    tosk_link_status& info = hw->link_info;
    // An FPGA device reports a fixed link without asking the firmware.
    if (hw->is_fpga) {
        info.phy_type = kFpgaPhyType;
        hw->media_type = tosk_get_media_type(hw);
        info.link_speed = kFpgaLinkSpeed;
        info.an_info = kFpgaAnInfo;
        return TOSK_SUCCESS;
    }
    Command command(tosk_aqc_opc_get_link_status);
    // Bit 1 is set in both cases and bit 0 asks for link events: 3 switches them on, 2 off. A
    // plain query therefore also decides whether events keep coming, so pass the state that is
    // wanted.
    command.W16(link::kEventControl, enable_events ? 3 : 2);
    const int32_t status = command.Send(hw, details);
    if (status != TOSK_SUCCESS) return status;
    // The previous state is saved only once a new reply is there, and before the first field is
    // overwritten. A failed command leaves both the current and the old state as they were, which
    // keeps comparisons between the two meaningful.
    hw->link_info_old = info;
    info.phy_type = command.R8(link::kPhyType);
    info.link_speed = command.R8(link::kLinkSpeed);
    info.link_info = command.R8(link::kLinkInfo);
    info.an_info = command.R8(link::kAnInfo);
    // One configuration byte is split over three fields: bits 0 and 1 are the FEC request, bit 2
    // is CRC and bits 3 to 6 are pacing. For 0x1D that gives FEC 1, CRC 1 and pacing 0x18.
    info.req_fec_info = command.R8(link::kConfig) & 0x03;
    info.ext_info = command.R8(link::kExtInfo);
    info.loopback = command.R8(link::kLoopback) & 0x07;
    info.max_frame_size = command.R16(link::kMaxFrameSize);
    info.crc_enable = (command.R8(link::kConfig) >> 2) & 1;
    info.pacing = command.R8(link::kConfig) & 0x78;
    const bool rx_pause = (info.an_info & kPauseRx) != 0;
    const bool tx_pause = (info.an_info & kPauseTx) != 0;
    // 3 stands for pause in both directions, 1 for receive only, 2 for transmit only and 0 for
    // none. An an_info of 0x40 thus gives 1 and 0x20 gives 2.
    hw->fc.current_mode = rx_pause && tx_pause ? 3 : rx_pause ? 1 : tx_pause ? 2 : 0;
    info.lse_enable = command.R8(link::kEventsEnabled) & 1;
    // Firmware before 4.40 reports one PHY type under the code of another.
    const bool before_4_40 = hw->aq.fw_maj_ver < 4 || (hw->aq.fw_maj_ver == 4 && hw->aq.fw_min_ver < 40);
    // Has to run before the media type is worked out below, which would otherwise start from the
    // misreported code.
    if (hw->mac_type == TOSK_MAC_PF && before_4_40 && info.phy_type == kMisreportedPhyType) {
        info.phy_type = kCorrectedPhyType;
    }
    // Without this capability the mask in hw stays as it was, for example as
    // tosk_aq_get_phy_capabilities left it. With it, a dword and one more byte form a 40-bit mask.
    if ((hw->flags & TOSK_HW_FLAG_AQ_PHY_ACCESS_CAPABLE) != 0) {
        hw->phy_types = command.R32(link::kPhyTypesLow) | (uint64_t(command.R8(link::kPhyTypesHigh)) << 32);
    }
    // The media type from the PHY type and the mask this reply brought.
    hw->media_type = tosk_get_media_type(hw);
    const char* name = "tosk_aq_get_link_info";
    tosk_debug_print(hw, TOSK_DEBUG_LINK, "%s: phy_type = 0x%x\n", name, info.phy_type);
    tosk_debug_print(hw, TOSK_DEBUG_LINK, "%s: media_type = 0x%x\n", name, hw->media_type);
    tosk_debug_print(hw, TOSK_DEBUG_LINK, "%s: link_speed = 0x%x\n", name, info.link_speed);
    tosk_debug_print(hw, TOSK_DEBUG_LINK, "%s: link_info = 0x%x\n", name, info.link_info);
    tosk_debug_print(hw, TOSK_DEBUG_LINK, "%s: an_info = 0x%x\n", name, info.an_info);
    tosk_debug_print(hw, TOSK_DEBUG_LINK, "%s: ext_info = 0x%x\n", name, info.ext_info);
    tosk_debug_print(hw, TOSK_DEBUG_LINK, "%s: loopback = 0x%x\n", name, info.loopback);
    tosk_debug_print(hw, TOSK_DEBUG_LINK, "%s: lse_enable = 0x%x\n", name, info.lse_enable);
    tosk_debug_print(hw, TOSK_DEBUG_LINK, "%s: max_frame = 0x%x\n", name, info.max_frame_size);
    tosk_debug_print(hw, TOSK_DEBUG_LINK, "%s: pacing = 0x%x\n", name, info.pacing);
    if (copy != nullptr) *copy = info;
    // Cleared at the very end, after a complete refresh. When the command failed, the function has
    // already returned and the flag keeps its value.
    hw->get_link_info = 0;
    return TOSK_SUCCESS;
}

int32_t tosk_aq_set_phy_int_mask(tosk_hw* hw, uint16_t mask, tosk_asq_cmd_details* details) {
    Command command(tosk_aqc_opc_set_phy_int_mask);
    command.W16(aq::set_phy_int_mask::kEventMask, mask);
    return command.Send(hw, details);
}

int32_t tosk_aq_set_phy_value(tosk_hw* hw, uint32_t first, uint16_t second, tosk_asq_cmd_details* details) {
    Command command(tosk_aqc_opc_set_phy_value);
    command.D32(aq::phy_value::kFirstValue, first).W16(aq::phy_value::kSecondValue, second);
    return command.Send(hw, details);
}

int32_t tosk_aq_get_phy_value(tosk_hw* hw, uint32_t* first, uint16_t* second, tosk_asq_cmd_details* details) {
    Command command(tosk_aqc_opc_get_phy_value);
    const int32_t status = command.Send(hw, details);
    if (status == TOSK_SUCCESS) {
        Put(first, command.R32(aq::phy_value::kFirstValue));
        Put(second, command.R16(aq::phy_value::kSecondValue));
    }
    return status;
}

int32_t tosk_aq_set_lb_modes(tosk_hw* hw, uint8_t type, uint8_t second, uint8_t third, tosk_asq_cmd_details* details) {
    Command command(tosk_aqc_opc_set_lb_modes);
    command.P8(aq::set_lb_modes::kType, type).P8(aq::set_lb_modes::kSecondValue, second);
    // The last byte tells the firmware whether the third value is to be used. A third value of 0
    // therefore means "not given" and cannot be requested explicitly.
    command.P8(aq::set_lb_modes::kThirdValue, third).P8(aq::set_lb_modes::kThirdValueSet, third != 0 ? 1 : 0);
    return command.Send(hw, details);
}

int32_t tosk_aq_set_phy_debug(tosk_hw* hw, uint8_t flags, tosk_asq_cmd_details* details) {
    Command command(tosk_aqc_opc_set_phy_debug);
    command.P8(aq::set_phy_debug::kFlags, flags);
    return command.Send(hw, details);
}

int32_t tosk_aq_phy_query(tosk_hw* hw, uint16_t selector, uint32_t value, uint32_t* out20, uint32_t* out24,
                          uint32_t* out28, tosk_asq_cmd_details* details) {
    // All three outputs are required here, unlike in most wrappers, and they are written only
    // after success.
    if (out20 == nullptr || out24 == nullptr || out28 == nullptr) return TOSK_ERR_PARAM;
    Command command(tosk_aqc_opc_phy_query);
    command.P8(aq::phy_query::kSelectorLow, static_cast<uint8_t>(selector));
    // The 16-bit selector is spread over two separate byte fields: 0x0010 goes out as low 0x10 and
    // high 0x00.
    command.P8(aq::phy_query::kSelectorHigh, static_cast<uint8_t>(selector >> 8)).D32(aq::phy_query::kValue, value);
    const int32_t status = command.Send(hw, details);
    if (status == TOSK_SUCCESS) {
        *out20 = command.R32(aq::phy_query::kReplyCheck);
        *out24 = command.R32(aq::phy_query::kReplyFirst);
        *out28 = command.R32(aq::phy_query::kReplySecond);
    }
    return status;
}

int32_t tosk_aq_write_phy_register(tosk_hw* hw, uint8_t phy_select, uint8_t dev_addr, bool page_change,
                                   bool set_mdio, uint8_t mdio_num, uint32_t reg, uint32_t value,
                                   tosk_asq_cmd_details* details) {
    return PhyRegister(hw, tosk_aqc_opc_set_phy_register, phy_select, dev_addr, page_change, set_mdio, mdio_num, reg,
                       value, nullptr, details);
}

int32_t tosk_aq_read_phy_register(tosk_hw* hw, uint8_t phy_select, uint8_t dev_addr, bool page_change,
                                  bool set_mdio, uint8_t mdio_num, uint32_t reg, uint32_t* value,
                                  tosk_asq_cmd_details* details) {
    if (value == nullptr) return TOSK_ERR_PARAM;
    return PhyRegister(hw, tosk_aqc_opc_get_phy_register, phy_select, dev_addr, page_change, set_mdio, mdio_num, reg, 0,
                       value, details);
}

// The PHY counter pair: the query's selector and value, and the word the
// reply's first dword holds when the pair follows.
constexpr uint16_t kPhyCounterSelector = 0x0010;
// Sent as the query's value together with kPhyCounterSelector. The two belong together: the check
// word expected below is the one for this pair.
constexpr uint32_t kPhyCounterValue = 0x801B;
constexpr uint32_t kPhyCounterReplyCheck = 4;

int32_t tosk_get_phy_counters(tosk_hw* hw, uint32_t* first, uint32_t* second) {
    uint32_t check = 0;
    uint32_t a = 0;
    uint32_t b = 0;
    const int32_t status = tosk_aq_phy_query(hw, kPhyCounterSelector, kPhyCounterValue, &check, &a, &b, nullptr);
    if (status != TOSK_SUCCESS) return status;
    // The command can succeed and still bring something other than the counter pair. The first
    // reply dword is compared so that unrelated data is not handed out as counters; in that case
    // first and second are not touched.
    if (check != kPhyCounterReplyCheck) return TOSK_ERR_ADMIN_QUEUE_ERROR;
    Put(first, a);
    Put(second, b);
    return TOSK_SUCCESS;
}

// Gives the growth of the two counters since a baseline that the caller stores. The first call
// passes keep_baseline false, which stores the present values and yields 0 for both; later calls
// with true measure against them. When the counters cannot be read, neither baselines nor deltas
// change.
int32_t tosk_update_phy_counter_deltas(tosk_hw* hw, bool keep_baseline, uint32_t* baseline1, uint64_t* delta1,
                                       uint32_t* baseline2, uint64_t* delta2) {
    if (baseline1 == nullptr || delta1 == nullptr || baseline2 == nullptr || delta2 == nullptr) return TOSK_ERR_PARAM;
    uint32_t first = 0;
    uint32_t second = 0;
    const int32_t status = tosk_get_phy_counters(hw, &first, &second);
    if (status != TOSK_SUCCESS) return status;
    // The baselines are replaced before the subtraction, which is why a call that resets them
    // reports 0 rather than the growth up to now. The subtraction is cut to 32 bits and so
    // survives one wrap: baseline 0xFFFFFFF0 and counter 0x10 give 0x20.
    if (!keep_baseline) {
        *baseline1 = first;
        *baseline2 = second;
    }
    *delta1 = static_cast<uint32_t>(first - *baseline1);
    *delta2 = static_cast<uint32_t>(second - *baseline2);
    return TOSK_SUCCESS;
}

// ---------------------------------------------------------------- NVM

int32_t tosk_aq_read_nvm(tosk_hw* hw, uint8_t module, uint32_t offset, uint16_t length, void* data, bool last,
                         tosk_asq_cmd_details* details) {
    TOSK_DEBUG_FUNC();
    Command command(tosk_aqc_opc_nvm_read);
    const int32_t checked = NvmCommand(hw, tosk_aqc_opc_nvm_read, module, offset, length, last, command);
    // An offset out of range ends here, before the command is sent.
    if (checked != TOSK_SUCCESS) return checked;
    command.In(length);
    return command.Send(hw, data, length, details);
}

int32_t tosk_aq_erase_nvm(tosk_hw* hw, uint8_t module, uint32_t offset, uint16_t length, bool last,
                          tosk_asq_cmd_details* details) {
    TOSK_DEBUG_FUNC();
    Command command(tosk_aqc_opc_nvm_erase);
    const int32_t checked = NvmCommand(hw, tosk_aqc_opc_nvm_erase, module, offset, length, last, command);
    if (checked != TOSK_SUCCESS) return checked;
    // An erase names its area by module, offset and length alone, so no buffer flags are set and
    // no data goes along.
    return command.Send(hw, details);
}

int32_t tosk_aq_update_nvm(tosk_hw* hw, uint8_t module, uint32_t offset, uint16_t length, void* data, bool last,
                           uint8_t mode, tosk_asq_cmd_details* details) {
    TOSK_DEBUG_FUNC();
    Command command(tosk_aqc_opc_nvm_update);
    const int32_t checked = NvmCommand(hw, tosk_aqc_opc_nvm_update, module, offset, length, last, command);
    if (checked != TOSK_SUCCESS) return checked;
    // The mode matters on this MAC type only; elsewhere the argument is ignored.
    if (hw->mac_type == TOSK_MAC_SDM_PF) {
        // Adds to the flags byte that NvmCommand wrote instead of replacing it, so the mark for
        // the last command survives. With last true, mode 1 sends 0x07 and mode 2 sends 0x03; with
        // other modes the byte stays as it was.
        if (mode == 1) command.P8(aq::nvm::kFlags, command.R8(aq::nvm::kFlags) | 0x06);
        if (mode == 2) command.P8(aq::nvm::kFlags, command.R8(aq::nvm::kFlags) | 0x02);
    }
    command.Out(length);
    return command.Send(hw, data, length, details);
}

// Uses the update opcode with no module, length or data; only the flag bits 0x60 tell it apart
// from an ordinary update. Other bits of flags are dropped, and if neither of the two is set,
// nothing is sent.
int32_t tosk_aq_rearrange_nvm(tosk_hw* hw, uint8_t flags, tosk_asq_cmd_details* details) {
    const uint8_t selection = flags & 0x60u;
    if (selection == 0) return TOSK_ERR_PARAM;
    Command command(tosk_aqc_opc_nvm_update);
    command.P8(aq::nvm::kFlags, selection);
    return command.Send(hw, details);
}

int32_t tosk_aq_read_nvm_config(tosk_hw* hw, uint16_t cmd_flags, uint32_t field_id, void* data, uint16_t size,
                                uint16_t* element_count, tosk_asq_cmd_details* details) {
    if (data == nullptr || size == 0) return TOSK_ERR_PARAM;
    Command command(tosk_aqc_opc_nvm_config_read);
    command.W16(aq::nvm_config::kFlags, cmd_flags).In(size);
    // The id's high half goes only with an immediate field (flag bit 1).
    command.W16(aq::nvm_config::kFieldIdLow, static_cast<uint16_t>(field_id));
    // The low half is sent in any case. For field 0x00012345 with bit 1 set the two words are
    // 0x2345 and 0x0001; without the bit, the upper part is dropped.
    if ((cmd_flags & 0x2u) != 0) command.W16(aq::nvm_config::kFieldIdHigh, field_id >> 16);
    const int32_t status = command.Send(hw, data, size, details);
    if (status == TOSK_SUCCESS) Put(element_count, command.R16(aq::nvm_config::kElementCount));
    return status;
}

// The caller states how many elements the buffer holds as well as its size in bytes. The two are
// not compared here.
int32_t tosk_aq_write_nvm_config(tosk_hw* hw, uint16_t cmd_flags, void* data, uint16_t size, uint16_t element_count,
                                 tosk_asq_cmd_details* details) {
    if (data == nullptr || size == 0) return TOSK_ERR_PARAM;
    Command command(tosk_aqc_opc_nvm_config_write);
    command.W16(aq::nvm_config::kFlags, cmd_flags).W16(aq::nvm_config::kElementCount, element_count).Out(size);
    return command.Send(hw, data, size, details);
}

int32_t tosk_aq_nvm_progress(tosk_hw* hw, uint8_t* progress, tosk_asq_cmd_details* details) {
    Command command(tosk_aqc_opc_nvm_progress);
    const int32_t status = command.Send(hw, details);
    // Given out whatever the status, so the value means something only when the function returned
    // success.
    Put(progress, command.R8(aq::nvm_progress::kProgress));
    return status;
}

int32_t tosk_aq_run_oem_post_update(tosk_hw* hw, tosk_asq_cmd_details* details) {
    Command command(tosk_aqc_opc_oem_post_update);
    const int32_t status = command.Send(hw, details);
    // Gives firmware answer 3 a status of its own, so callers can tell this refusal from a failure
    // of the queue. Other errors pass through unchanged.
    if (status != TOSK_SUCCESS && hw->aq.asq_last_status == 3) return TOSK_ERR_OEM_REFUSED;
    return status;
}

// ---------------------------------------------------------------- VF, alternate RAM, LLDP, tunnels, RSS, debug

int32_t tosk_aq_send_msg_to_vf(tosk_hw* hw, uint32_t target, uint32_t opcode, uint32_t value, void* message,
                               uint16_t length, tosk_asq_cmd_details* details) {
    Command command(tosk_aqc_opc_send_msg_to_vf);
    command.D32(aq::send_msg_to_vf::kTarget, target).D32(aq::send_msg_to_vf::kMessageOpcode, opcode);
    command.D32(aq::send_msg_to_vf::kMessageValue, value);
    // A message without a body is allowed: the target, the opcode and the value travel in the
    // descriptor. Without both a pointer and a length, the command goes out with no buffer flags.
    if (message != nullptr && length != 0) {
        command.Out(length);
        return command.Send(hw, message, length, details);
    }
    return command.Send(hw, details);
}

// Writes two address and value pairs with a single command. There is no form for one pair here, so
// both are sent each time.
int32_t tosk_aq_alternate_write(tosk_hw* hw, uint32_t address1, uint32_t value1, uint32_t address2, uint32_t value2) {
    Command command(tosk_aqc_opc_alternate_write);
    command.D32(aq::alternate::kAddress1, address1).D32(aq::alternate::kValue1, value1);
    command.D32(aq::alternate::kAddress2, address2).D32(aq::alternate::kValue2, value2);
    return command.Send(hw, nullptr);
}

int32_t tosk_aq_alternate_write_indirect(tosk_hw* hw, uint32_t address, uint32_t dwords, void* buffer) {
    uint16_t length = 0;
    // The count is in dwords, so 16383 of them (65532 bytes) still fit the 16-bit length and 16384
    // do not.
    if (buffer == nullptr || dwords == 0 || !Length(dwords, 4, &length)) return TOSK_ERR_PARAM;
    Command command(tosk_aqc_opc_alternate_write_indirect);
    command.D32(aq::alternate_indirect::kAddress, address).D32(aq::alternate_indirect::kDwordCount, dwords);
    command.desc.flags |= TOSK_AQ_FLAG_BUF | TOSK_AQ_FLAG_RD;
    // 128 dwords are 512 bytes; the large-buffer flag is set from the 129th dword on. The flags
    // are set by hand here instead of through Out.
    if (dwords > 128) command.desc.flags |= TOSK_AQ_FLAG_LB;
    return command.Send(hw, buffer, length, nullptr);
}

// The second value is optional, the first is not. Both addresses are sent even if value2 is null.
int32_t tosk_aq_alternate_read(tosk_hw* hw, uint32_t address1, uint32_t address2, uint32_t* value1,
                               uint32_t* value2) {
    if (value1 == nullptr) return TOSK_ERR_PARAM;
    Command command(tosk_aqc_opc_alternate_read);
    command.D32(aq::alternate::kAddress1, address1).D32(aq::alternate::kAddress2, address2);
    const int32_t status = command.Send(hw, nullptr);
    if (status == TOSK_SUCCESS) {
        *value1 = command.R32(aq::alternate::kValue1);
        Put(value2, command.R32(aq::alternate::kValue2));
    }
    return status;
}

int32_t tosk_aq_alternate_read_indirect(tosk_hw* hw, uint32_t address, uint32_t dwords, void* buffer) {
    uint16_t length = 0;
    if (buffer == nullptr || dwords == 0 || !Length(dwords, 4, &length)) return TOSK_ERR_PARAM;
    Command command(tosk_aqc_opc_alternate_read_indirect);
    command.D32(aq::alternate_indirect::kAddress, address).D32(aq::alternate_indirect::kDwordCount, dwords);
    command.desc.flags |= TOSK_AQ_FLAG_BUF | TOSK_AQ_FLAG_RD;
    if (dwords > 128) command.desc.flags |= TOSK_AQ_FLAG_LB;
    return command.Send(hw, buffer, length, nullptr);
}

// Reports that the writes to the alternate RAM are finished. The firmware answers whether a reset
// is needed, in bit 1 of the flags: 0x2 gives true, 0x1 gives false. After a failure *reset_needed
// keeps its old value, so initialize it before the call.
int32_t tosk_aq_alternate_write_done(tosk_hw* hw, uint16_t mode, bool* reset_needed) {
    if (reset_needed == nullptr) return TOSK_ERR_PARAM;
    Command command(tosk_aqc_opc_alternate_write_done);
    command.W16(aq::alternate_write_done::kMode, mode);
    const int32_t status = command.Send(hw, nullptr);
    if (status == TOSK_SUCCESS) *reset_needed = (command.R16(aq::alternate_write_done::kFlags) & 0x2u) != 0;
    return status;
}

int32_t tosk_aq_alternate_command_value(tosk_hw* hw, uint16_t value) {
    Command command(tosk_aqc_opc_alternate_command_value);
    command.W16(aq::alternate_command_value::kValue, value);
    return command.Send(hw, nullptr);
}

int32_t tosk_aq_alternate_clear(tosk_hw* hw) { return Plain(hw, tosk_aqc_opc_alternate_clear, nullptr); }

int32_t tosk_aq_get_lldp_mib(tosk_hw* hw, uint8_t bridge_type, uint8_t mib_type, void* buffer, uint16_t size,
                             uint16_t* local_length, uint16_t* remote_length, tosk_asq_cmd_details* details) {
    if (buffer == nullptr || size == 0) return TOSK_ERR_PARAM;
    Command command(tosk_aqc_opc_lldp_get_mib);
    // MIB type in bits 0 and 1, bridge type in bits 2 and 3: bridge type 1 with MIB type 2 is sent
    // as 0x06.
    command.P8(aq::lldp_get_mib::kType, static_cast<uint8_t>((bridge_type & 3u) << 2 | (mib_type & 3u))).In(size);
    const int32_t status = command.Send(hw, buffer, size, details);
    if (status == TOSK_SUCCESS) {
        Put(local_length, command.R16(aq::lldp_get_mib::kLocalLength));
        Put(remote_length, command.R16(aq::lldp_get_mib::kRemoteLength));
    }
    return status;
}

int32_t tosk_aq_cfg_lldp_mib_change_event(tosk_hw* hw, bool enable_update, tosk_asq_cmd_details* details) {
    Command command(tosk_aqc_opc_lldp_update_mib);
    // The sense is inverted: the bit switches the events off, so enabling them sends 0.
    command.P8(aq::lldp_control::kControl, enable_update ? 0 : 1);
    return command.Send(hw, details);
}

int32_t tosk_aq_add_lldp_tlv(tosk_hw* hw, uint8_t bridge_type, void* buffer, uint16_t size, uint16_t tlv_length,
                             uint16_t* mib_length, tosk_asq_cmd_details* details) {
    Command command(tosk_aqc_opc_lldp_add_tlv);
    return LldpElement(hw, tosk_aqc_opc_lldp_add_tlv, bridge_type, buffer, size, tlv_length, mib_length, command,
                       details);
}

int32_t tosk_aq_update_lldp_tlv(tosk_hw* hw, uint8_t bridge_type, void* buffer, uint16_t size, uint16_t old_length,
                                uint16_t new_length, uint16_t offset, uint16_t* mib_length,
                                tosk_asq_cmd_details* details) {
    // An offset of 0 is refused like a missing length. The old length, the buffer and the size are
    // checked by LldpElement, still before anything is sent.
    if (new_length == 0 || offset == 0) return TOSK_ERR_PARAM;
    Command command(tosk_aqc_opc_lldp_update_tlv);
    // These two fields exist only for the update. They are set before LldpElement runs because
    // that function both fills the shared fields and sends the command.
    command.W16(aq::lldp_tlv::kNewLength, new_length).W16(aq::lldp_tlv::kOffset, offset);
    return LldpElement(hw, tosk_aqc_opc_lldp_update_tlv, bridge_type, buffer, size, old_length, mib_length, command,
                       details);
}

int32_t tosk_aq_delete_lldp_tlv(tosk_hw* hw, uint8_t bridge_type, void* buffer, uint16_t size, uint16_t tlv_length,
                                uint16_t* mib_length, tosk_asq_cmd_details* details) {
    Command command(tosk_aqc_opc_lldp_delete_tlv);
    return LldpElement(hw, tosk_aqc_opc_lldp_delete_tlv, bridge_type, buffer, size, tlv_length, mib_length, command,
                       details);
}

// Bit 0 asks for the agent to be shut down, bit 1 for the stop to be persistent. If the firmware
// lacks the persistent form, a message is printed and the stop is sent without that bit, so a
// success may mean a stop that is not persistent.
int32_t tosk_aq_stop_lldp(tosk_hw* hw, bool shutdown_agent, bool persist, tosk_asq_cmd_details* details) {
    uint8_t control = shutdown_agent ? 1 : 0;
    if (persist && Offers(hw, TOSK_HW_FLAG_FW_LLDP_PERSISTENT,
                          "Persistent Stop LLDP not supported by current FW version.\n")) {
        control |= 0x2;
    }
    Command command(tosk_aqc_opc_lldp_stop);
    command.P8(aq::lldp_control::kControl, control);
    return command.Send(hw, details);
}

int32_t tosk_aq_start_lldp(tosk_hw* hw, bool persist, tosk_asq_cmd_details* details) {
    uint8_t control = 1;
    if (persist && Offers(hw, TOSK_HW_FLAG_FW_LLDP_PERSISTENT,
                          "Persistent Start LLDP not supported by current FW version.\n")) {
        // Bit 0 is the start itself and bit 1 makes it persistent. Without the feature the command
        // goes out with 1 instead of failing.
        control = 3;
    }
    Command command(tosk_aqc_opc_lldp_start);
    command.P8(aq::lldp_control::kControl, control);
    return command.Send(hw, details);
}

int32_t tosk_aq_lldp_read(tosk_hw* hw, void* buffer, uint16_t size, tosk_asq_cmd_details* details) {
    if (buffer == nullptr || size == 0) return TOSK_ERR_PARAM;
    Command command(tosk_aqc_opc_lldp_read);
    command.In(size);
    return command.Send(hw, buffer, size, details);
}

int32_t tosk_aq_lldp_write(tosk_hw* hw, uint8_t type, void* buffer, uint16_t size, tosk_asq_cmd_details* details) {
    if (buffer == nullptr || size == 0) return TOSK_ERR_PARAM;
    Command command(tosk_aqc_opc_lldp_write);
    // The size goes into a parameter field as well as into Send; the two must agree.
    command.P8(aq::lldp_write::kType, type).W16(aq::lldp_write::kLength, size).D32(TOSK_AQ_DESC_ADDR_HIGH, 0).Out(size);
    return command.Send(hw, buffer, size, details);
}

int32_t tosk_aq_lldp_agent_control(tosk_hw* hw, bool flag, tosk_asq_cmd_details* details) {
    Command command(tosk_aqc_opc_lldp_agent_control);
    command.P8(aq::lldp_control::kControl, flag ? 1 : 0);
    return command.Send(hw, details);
}

// Either restores the setting or, with restore false, sends the same command with the bit clear.
// The reply's bit 0 is given out through setting whatever the status, so check the status first.
int32_t tosk_aq_restore_lldp(tosk_hw* hw, uint8_t* setting, bool restore, tosk_asq_cmd_details* details) {
    if (!Offers(hw, TOSK_HW_FLAG_FW_LLDP_PERSISTENT, "Restore LLDP not supported by current FW version.\n")) {
        return TOSK_ERR_DEVICE_NOT_SUPPORTED;
    }
    Command command(tosk_aqc_opc_lldp_restore);
    command.P8(aq::lldp_control::kControl, restore ? 1 : 0);
    const int32_t status = command.Send(hw, details);
    Put(setting, static_cast<uint8_t>(command.R8(aq::lldp_control::kControl) & 1u));
    return status;
}

int32_t tosk_aq_add_udp_tunnel(tosk_hw* hw, uint16_t port, uint8_t protocol, uint8_t* filter_index,
                               tosk_asq_cmd_details* details) {
    Command command(tosk_aqc_opc_add_udp_tunnel);
    command.W16(aq::udp_tunnel::kPort, port).P8(aq::udp_tunnel::kProtocol, protocol);
    const int32_t status = command.Send(hw, details);
    // Keep this index: tosk_aq_del_udp_tunnel removes a tunnel by index and not by port.
    if (status == TOSK_SUCCESS) Put(filter_index, command.R8(aq::udp_tunnel::kFilterIndex));
    return status;
}

int32_t tosk_aq_del_udp_tunnel(tosk_hw* hw, uint8_t index, tosk_asq_cmd_details* details) {
    Command command(tosk_aqc_opc_del_udp_tunnel);
    command.P8(aq::udp_tunnel::kFilterIndex, index);
    return command.Send(hw, details);
}

// The key has a fixed length, so the caller's buffer must hold 52 bytes. The get form writes as
// many back into its buffer.
int32_t tosk_aq_set_rss_key(tosk_hw* hw, uint16_t vsi_id, void* key52) {
    return Rss(hw, tosk_aqc_opc_set_rss_key, vsi_id, false, key52, 52, false);
}

int32_t tosk_aq_get_rss_key(tosk_hw* hw, uint16_t vsi_id, void* key52) {
    return Rss(hw, tosk_aqc_opc_get_rss_key, vsi_id, false, key52, 52, true);
}

// Unlike the key, the table has no fixed size; the caller gives it. pf_lut selects the table type,
// 1 when true and 0 when false.
int32_t tosk_aq_set_rss_lut(tosk_hw* hw, uint16_t vsi_id, bool pf_lut, void* lut, uint16_t size) {
    return Rss(hw, tosk_aqc_opc_set_rss_lut, vsi_id, pf_lut, lut, size, false);
}

int32_t tosk_aq_get_rss_lut(tosk_hw* hw, uint16_t vsi_id, bool pf_lut, void* lut, uint16_t size) {
    return Rss(hw, tosk_aqc_opc_get_rss_lut, vsi_id, pf_lut, lut, size, true);
}

int32_t tosk_aq_debug_read_register(tosk_hw* hw, uint32_t reg, uint64_t* value, tosk_asq_cmd_details* details) {
    if (value == nullptr) return TOSK_ERR_PARAM;
    Command command(tosk_aqc_opc_debug_read_reg);
    command.D32(aq::debug_register::kAddress, reg);
    const int32_t status = command.Send(hw, details);
    if (status == TOSK_SUCCESS) {
        // Held in 64 bits before the shift, so the upper half is not lost: high 0x1 and low 0x2
        // make 0x100000002.
        const uint64_t high = command.R32(aq::debug_register::kValueHigh);
        *value = high << 32 | command.R32(aq::debug_register::kValueLow);
    }
    return status;
}

int32_t tosk_aq_debug_write_register(tosk_hw* hw, uint32_t reg, uint64_t value, tosk_asq_cmd_details* details) {
    Command command(tosk_aqc_opc_debug_write_reg);
    command.D32(aq::debug_register::kAddress, reg);
    // The value is sent as two dwords; tosk_aq_debug_read_register joins the same two fields
    // again.
    command.D32(aq::debug_register::kValueHigh, static_cast<uint32_t>(value >> 32));
    command.D32(aq::debug_register::kValueLow, static_cast<uint32_t>(value));
    return command.Send(hw, details);
}

int32_t tosk_aq_debug_exchange(tosk_hw* hw, uint32_t value16, uint32_t value24, uint32_t value28, uint32_t* reply20,
                               tosk_asq_cmd_details* details) {
    Command command(tosk_aqc_opc_debug_exchange);
    command.D32(aq::debug_exchange::kFirstValue, value16).D32(aq::debug_exchange::kSecondValue, value24);
    command.D32(aq::debug_exchange::kThirdValue, value28);
    const int32_t status = command.Send(hw, details);
    if (status == TOSK_SUCCESS) Put(reply20, command.R32(aq::debug_exchange::kReply));
    return status;
}

// Fetches one piece of a dump. The reply returns an id and an index in the fields that carried the
// request; they come out as next_id and next_index, for the caller to pass in as second_id and
// index of the following call.
int32_t tosk_aq_debug_dump(tosk_hw* hw, uint8_t first_id, uint8_t second_id, uint32_t index, void* buffer,
                           uint16_t size, uint16_t* returned_length, uint8_t* next_id, uint32_t* next_index,
                           tosk_asq_cmd_details* details) {
    if (buffer == nullptr || size == 0) return TOSK_ERR_PARAM;
    Command command(tosk_aqc_opc_debug_dump_internals);
    command.P8(aq::debug_dump::kFirstId, first_id).P8(aq::debug_dump::kSecondId, second_id);
    command.D32(aq::debug_dump::kIndex, index).In(size);
    const int32_t status = command.Send(hw, buffer, size, details);
    if (status == TOSK_SUCCESS) {
        // The length in the reply's header says how much of the buffer was filled, which may be
        // less than size.
        Put(returned_length, command.desc.datalen);
        Put(next_id, command.R8(aq::debug_dump::kSecondId));
        Put(next_index, command.R32(aq::debug_dump::kIndex));
    }
    return status;
}

// ---------------------------------------------------------------- registers through the firmware

// Firmware newer than API 1.4 owns these registers, except on MAC type 3.
static bool FirmwareOwnsRegisters(const tosk_hw* hw) {
    // API 1.4 gives false, and 1.5 or a major version of 2 gives true, unless the MAC type is
    // TOSK_MAC_SDM_PF. The read and the write both use this test, so they choose the same path for
    // a given device.
    return (hw->aq.api_maj_ver != 1 || hw->aq.api_min_ver > 4) && hw->mac_type != TOSK_MAC_SDM_PF;
}

int32_t tosk_write_fw_register(tosk_hw* hw, uint32_t reg, uint32_t value) {
    if (FirmwareOwnsRegisters(hw)) {
        for (unsigned tries = 0; tries < kFirmwareRegisterTries; ++tries) {
            if (tosk_aq_rx_ctl_write_register(hw, reg, value, nullptr) == TOSK_SUCCESS) return TOSK_SUCCESS;
            // Only a busy answer is worth another try. Any other failure leaves the loop at once
            // and goes on to the direct write.
            if (hw->aq.asq_last_status != kFirmwareBusy) break;
            tosk_msec_delay(1);
        }
    }
    // Older firmware, MAC type 3 or a firmware that did not take the write:
    // the register itself, as the read falls back to it.
    tosk_wr32(hw, reg, value);
    // The direct write gives no status, so the function returns success on every path; a caller
    // cannot tell from it which way the value was written.
    return TOSK_SUCCESS;
}

uint32_t tosk_read_fw_register(tosk_hw* hw, uint32_t reg) {
    if (FirmwareOwnsRegisters(hw)) {
        uint32_t value = 0;
        int32_t status = TOSK_SUCCESS;
        for (unsigned tries = 0; tries < kFirmwareRegisterTries; ++tries) {
            status = tosk_aq_rx_ctl_read_register(hw, reg, &value, nullptr);
            // The status has to survive the loop, because it decides below whether value was
            // filled by the firmware. If all six attempts end busy, it is still an error and the
            // register is read directly.
            if (status == TOSK_SUCCESS || hw->aq.asq_last_status != kFirmwareBusy) break;
            tosk_msec_delay(1);
        }
        if (status == TOSK_SUCCESS) return value;
    }
    // Reached in three cases: the firmware does not own the registers, it stayed busy, or it
    // refused the read. As the function returns the value itself, a caller has no way to see which
    // path was taken.
    return tosk_rd32(hw, reg);
}

}  // extern "C"
