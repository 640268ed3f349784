// The 40-gigabit shared code's structures: the 32-byte admin-queue descriptor
// and its flags, the shared-code status values and feature flags, the DMA
// and virtual memory records, the admin-queue block with its two ring
// records, the capability blocks and the family hardware structure tosk_hw.
// Every protocol number has its name here: the admin-queue opcodes
// (tosk_aqc_opc_*), each command's descriptor parameter offsets in its own
// namespace of tosk_aqc next to the opcodes, and the capability ids
// (tosk_cap_*); a command whose purpose the firmware keeps to itself is
// named by its group and what it carries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vek_adapter.h"
#include "vek_aq_descriptor.h"

// Shared-code status values.
enum tosk_status_code : int32_t {
    TOSK_SUCCESS = 0,
    TOSK_ERR_CONFIG = -4,
    TOSK_ERR_PARAM = -5,
    TOSK_ERR_UNKNOWN_PHY = -7,
    TOSK_ERR_MAC_ADDR = -10,
    TOSK_ERR_DEVICE_NOT_SUPPORTED = -11,
    TOSK_ERR_NO_MEMORY = -18,
    TOSK_ERR_INVALID_SIZE = -26,
    TOSK_ERR_QUEUE_EMPTY = -32,
    TOSK_ERR_ADMIN_QUEUE_ERROR = -53,
    TOSK_ERR_ADMIN_QUEUE_TIMEOUT = -54,
    TOSK_ERR_ADMIN_QUEUE_FULL = -56,
    TOSK_ERR_ADMIN_QUEUE_NO_WORK = -57,
    TOSK_ERR_OEM_REFUSED = -60,
    TOSK_ERR_NOT_READY = -63,
    TOSK_ERR_FIRMWARE_TOO_OLD = -64,
    TOSK_ERR_FIRMWARE_API_VERSION = -65,
    TOSK_ERR_ADMIN_QUEUE_CRITICAL_ERROR = -66,
    TOSK_ERR_RESOURCE_BUSY = -67,
};

// Shared-code MAC types.
enum tosk_mac_type : uint32_t {
    TOSK_MAC_UNKNOWN = 0,
    TOSK_MAC_PF = 1,
    TOSK_MAC_VF = 2,
    TOSK_MAC_SDM_PF = 3,
    TOSK_MAC_SDM_VF = 4,
    TOSK_MAC_GENERIC = 5,
};

// The admin-queue descriptor: the firmware queues' shared 32-byte layout.
using tosk_aq_desc = vek_aq_desc;

// Admin-queue opcodes. Where the firmware gives a command no purpose the
// driver knows, the name says the command's group and what it carries.
enum tosk_aq_opcode : uint16_t {
    // Firmware and queue control.
    tosk_aqc_opc_get_version = 0x0001,
    tosk_aqc_opc_driver_version = 0x0002,
    tosk_aqc_opc_queue_shutdown = 0x0003,
    tosk_aqc_opc_set_pf_context = 0x0004,
    tosk_aqc_opc_request_resource = 0x0008,
    tosk_aqc_opc_release_resource = 0x0009,
    tosk_aqc_opc_list_func_capabilities = 0x000A,
    tosk_aqc_opc_list_dev_capabilities = 0x000B,
    // MAC addresses and other commands.
    tosk_aqc_opc_send_block20 = 0x0104,
    tosk_aqc_opc_send_block60 = 0x0105,
    tosk_aqc_opc_mac_address_read = 0x0107,
    tosk_aqc_opc_mac_address_write = 0x0108,
    tosk_aqc_opc_prepare_start = 0x0110,
    tosk_aqc_opc_set_indexed_entry = 0x0120,
    tosk_aqc_opc_query_word = 0x0121,
    // Switch, VSI and filters.
    tosk_aqc_opc_get_switch_config = 0x0200,
    tosk_aqc_opc_alloc_element_index = 0x0201,
    tosk_aqc_opc_free_element_index = 0x0202,
    tosk_aqc_opc_set_port_parameters = 0x0203,
    tosk_aqc_opc_get_element_list = 0x0204,
    tosk_aqc_opc_set_switch_config = 0x0205,
    tosk_aqc_opc_rx_ctl_reg_read = 0x0206,
    tosk_aqc_opc_rx_ctl_reg_write = 0x0207,
    tosk_aqc_opc_add_vsi = 0x0210,
    tosk_aqc_opc_update_vsi_parameters = 0x0211,
    tosk_aqc_opc_get_vsi_parameters = 0x0212,
    tosk_aqc_opc_add_element = 0x0220,
    tosk_aqc_opc_add_veb = 0x0230,
    tosk_aqc_opc_get_veb_parameters = 0x0232,
    tosk_aqc_opc_delete_element = 0x0243,
    tosk_aqc_opc_add_macvlan = 0x0250,
    tosk_aqc_opc_remove_macvlan = 0x0251,
    tosk_aqc_opc_add_vlan = 0x0252,
    tosk_aqc_opc_remove_vlan = 0x0253,
    tosk_aqc_opc_set_vsi_promiscuous_modes = 0x0254,
    tosk_aqc_opc_add_value = 0x0255,
    tosk_aqc_opc_remove_value = 0x0256,
    tosk_aqc_opc_add_value_list = 0x0257,
    tosk_aqc_opc_remove_value_list = 0x0258,
    tosk_aqc_opc_replace_value = 0x0259,
    tosk_aqc_opc_add_control_packet_filter = 0x025A,
    tosk_aqc_opc_remove_control_packet_filter = 0x025B,
    tosk_aqc_opc_add_cloud_filters = 0x025C,
    tosk_aqc_opc_remove_cloud_filters = 0x025D,
    tosk_aqc_opc_switch_signal = 0x025E,
    tosk_aqc_opc_cloud_filter_buffer = 0x025F,
    tosk_aqc_opc_add_rule = 0x0260,
    tosk_aqc_opc_delete_rule = 0x0261,
    tosk_aqc_opc_write_rpx_profile = 0x0270,
    tosk_aqc_opc_get_rpx_profile_list = 0x0271,
    // DCB.
    tosk_aqc_opc_dcb_ignore_pfc = 0x0301,
    tosk_aqc_opc_dcb_query_pfc_mode = 0x0302,
    tosk_aqc_opc_dcb_set_pfc_mode = 0x0303,
    // Transmit scheduler: the two three-value commands, the configure and
    // query commands and the last two of the group. The firmware names no
    // element for the configure and query commands; each is named by the
    // fixed block it carries, the ones inside 0x0413-0x041A as range members.
    tosk_aqc_opc_sched_topology = 0x0400,
    tosk_aqc_opc_sched_configure_block64 = 0x0406,
    tosk_aqc_opc_sched_configure_block32 = 0x0407,
    tosk_aqc_opc_sched_query_block64 = 0x0408,
    tosk_aqc_opc_sched_query_block32 = 0x040A,
    tosk_aqc_opc_sched_rate_limit = 0x0410,
    tosk_aqc_opc_sched_configure_first_of_range = 0x0413,
    tosk_aqc_opc_sched_range_configure_block64 = 0x0416,
    tosk_aqc_opc_sched_configure_last_of_range = 0x0417,
    tosk_aqc_opc_sched_query_first_of_range = 0x0418,
    tosk_aqc_opc_sched_range_query_block68 = 0x0419,
    tosk_aqc_opc_sched_query_last_of_range = 0x041A,
    tosk_aqc_opc_sched_signal = 0x041C,
    tosk_aqc_opc_sched_send_block34 = 0x041D,
    // PHY and link.
    tosk_aqc_opc_get_phy_abilities = 0x0600,
    tosk_aqc_opc_set_phy_config = 0x0601,
    tosk_aqc_opc_set_mac_config = 0x0603,
    tosk_aqc_opc_set_link_restart_an = 0x0605,
    tosk_aqc_opc_get_link_status = 0x0607,
    tosk_aqc_opc_set_phy_int_mask = 0x0613,
    tosk_aqc_opc_set_phy_value = 0x0614,
    tosk_aqc_opc_get_phy_value = 0x0616,
    tosk_aqc_opc_set_lb_modes = 0x0618,
    tosk_aqc_opc_set_phy_debug = 0x0622,
    tosk_aqc_opc_phy_query = 0x0626,
    tosk_aqc_opc_set_phy_register = 0x0628,
    tosk_aqc_opc_get_phy_register = 0x0629,
    // NVM.
    tosk_aqc_opc_nvm_read = 0x0701,
    tosk_aqc_opc_nvm_erase = 0x0702,
    tosk_aqc_opc_nvm_update = 0x0703,  // also the rearrange form
    tosk_aqc_opc_nvm_config_read = 0x0704,
    tosk_aqc_opc_nvm_config_write = 0x0705,
    tosk_aqc_opc_nvm_progress = 0x0706,
    tosk_aqc_opc_oem_post_update = 0x0720,
    // Virtual functions and alternate RAM.
    tosk_aqc_opc_send_msg_to_vf = 0x0802,
    tosk_aqc_opc_alternate_write = 0x0900,
    tosk_aqc_opc_alternate_write_indirect = 0x0901,
    tosk_aqc_opc_alternate_read = 0x0902,
    tosk_aqc_opc_alternate_read_indirect = 0x0903,
    tosk_aqc_opc_alternate_write_done = 0x0904,
    tosk_aqc_opc_alternate_command_value = 0x0905,
    tosk_aqc_opc_alternate_clear = 0x0906,
    // LLDP.
    tosk_aqc_opc_lldp_get_mib = 0x0A00,
    tosk_aqc_opc_lldp_update_mib = 0x0A01,
    tosk_aqc_opc_lldp_add_tlv = 0x0A02,
    tosk_aqc_opc_lldp_update_tlv = 0x0A03,
    tosk_aqc_opc_lldp_delete_tlv = 0x0A04,
    tosk_aqc_opc_lldp_stop = 0x0A05,
    tosk_aqc_opc_lldp_start = 0x0A06,
    tosk_aqc_opc_lldp_read = 0x0A07,
    tosk_aqc_opc_lldp_write = 0x0A08,
    tosk_aqc_opc_lldp_agent_control = 0x0A09,
    tosk_aqc_opc_lldp_restore = 0x0A0A,
    // Tunnels and RSS.
    tosk_aqc_opc_add_udp_tunnel = 0x0B00,
    tosk_aqc_opc_del_udp_tunnel = 0x0B01,
    tosk_aqc_opc_set_rss_key = 0x0B02,
    tosk_aqc_opc_set_rss_lut = 0x0B03,
    tosk_aqc_opc_get_rss_key = 0x0B04,
    tosk_aqc_opc_get_rss_lut = 0x0B05,
    // Debug.
    tosk_aqc_opc_debug_read_reg = 0xFF03,
    tosk_aqc_opc_debug_write_reg = 0xFF04,
    tosk_aqc_opc_debug_exchange = 0xFF07,
    tosk_aqc_opc_debug_dump_internals = 0xFF08,
};

// Byte offsets of the descriptor's parameter area: two parameter dwords,
// then the indirect buffer's address (high dword, low dword).
#define TOSK_AQ_DESC_PARAM0 16u
#define TOSK_AQ_DESC_PARAM1 20u
#define TOSK_AQ_DESC_ADDR_HIGH 24u
#define TOSK_AQ_DESC_ADDR_LOW 28u

// Each command's parameters: byte offsets into the descriptor, named for
// what the field holds. The firmware writes its reply over the same bytes,
// so a reply field may share an offset with a parameter.
namespace tosk_aqc {
namespace get_version {  // reply only
constexpr unsigned kFirmwareBuild = 20;
constexpr unsigned kFirmwareMajor = 24;
constexpr unsigned kFirmwareMinor = 26;
constexpr unsigned kApiMajor = 28;
constexpr unsigned kApiMinor = 30;
}  // namespace get_version
namespace driver_version {
constexpr unsigned kMajor = 16;
constexpr unsigned kMinor = 17;
constexpr unsigned kBuild = 18;
constexpr unsigned kSubbuild = 19;
}  // namespace driver_version
namespace queue_shutdown {
constexpr unsigned kDriverUnloading = 16;
}
namespace set_pf_context {
constexpr unsigned kPfNumber = 16;
}
namespace resource {  // request and release
constexpr unsigned kResourceId = 16;
constexpr unsigned kAccessType = 18;
constexpr unsigned kTimeout = 20;  // reply
constexpr unsigned kResourceNumber = 24;
}  // namespace resource
namespace list_capabilities {
constexpr unsigned kRecordCount = 20;  // reply
}
namespace mac_address_read {
constexpr unsigned kFlags = 16;  // reply: which addresses the buffer holds
}
namespace mac_address_write {
constexpr unsigned kWriteType = 16;
constexpr unsigned kAddressBytes0To1 = 18;  // byte 0 high
constexpr unsigned kAddressBytes2To5 = 20;  // byte 2 highest
}  // namespace mac_address_write
namespace prepare_start {
constexpr unsigned kRequest = 16;
}
namespace set_indexed_entry {
constexpr unsigned kIndex = 16;
constexpr unsigned kEntryControl = 18;
constexpr unsigned kEntryFlags = 20;
}  // namespace set_indexed_entry
namespace query_word {
constexpr unsigned kWord = 18;  // reply
}
namespace get_switch_config {
constexpr unsigned kStartSeid = 16;  // the next start seid in the reply
}
namespace element_index {  // allocate and free
constexpr unsigned kSeid = 16;
constexpr unsigned kVlan = 18;
constexpr unsigned kIndex = 20;  // the reply of the allocation
}  // namespace element_index
namespace set_port_parameters {
constexpr unsigned kSeid = 16;
constexpr unsigned kFlags = 18;
}  // namespace set_port_parameters
namespace get_element_list {
constexpr unsigned kEntryCount = 16;  // reply
}
namespace set_switch_config {
constexpr unsigned kFlags = 16;
constexpr unsigned kValidFlags = 18;
constexpr unsigned kSwitchTag = 20;
constexpr unsigned kFirstTag = 22;
constexpr unsigned kSecondTag = 24;
constexpr unsigned kMode = 26;
}  // namespace set_switch_config
namespace rx_ctl_register {  // read and write
constexpr unsigned kAddress = 20;
constexpr unsigned kValue = 28;
}  // namespace rx_ctl_register
namespace vsi {  // add, update and get
constexpr unsigned kUplinkSeid = 16;  // add
constexpr unsigned kConnectionType = 18;
constexpr unsigned kVfNumber = 20;
constexpr unsigned kFlags = 22;
constexpr unsigned kSeid = 16;  // update and get; the reply of add and get
constexpr unsigned kVsiNumber = 18;  // reply
constexpr unsigned kVsisAllocated = 20;
constexpr unsigned kVsisUnallocated = 22;
}  // namespace vsi
namespace add_element {  // three caller values the firmware gives no names
constexpr unsigned kFirstValue = 16;
constexpr unsigned kSecondValue = 18;
constexpr unsigned kThirdValue = 20;
constexpr unsigned kSeid = 16;  // reply
}  // namespace add_element
namespace add_veb {
constexpr unsigned kUplinkSeid = 16;
constexpr unsigned kDownlinkSeid = 18;
constexpr unsigned kFlags = 20;
constexpr unsigned kValue = 22;
constexpr unsigned kVebSeid = 24;  // reply
}  // namespace add_veb
namespace get_veb_parameters {
constexpr unsigned kSeid = 16;
constexpr unsigned kSwitchId = 18;  // reply
constexpr unsigned kFlags = 20;     // bit 0: floating
constexpr unsigned kStatisticIndex = 22;
constexpr unsigned kVebsUsed = 24;
constexpr unsigned kVebsFree = 26;
}  // namespace get_veb_parameters
namespace delete_element {
constexpr unsigned kSeid = 16;
}
namespace filter_elements {  // MAC/VLAN and 8-byte filter elements, add and remove
constexpr unsigned kCount = 16;
constexpr unsigned kVsiSeid = 18;
constexpr unsigned kReservedLow = 20;  // sent as 0
constexpr unsigned kReservedHigh = 22;
}  // namespace filter_elements
namespace set_vsi_promiscuous {
constexpr unsigned kModeBits = 16;
constexpr unsigned kValidBits = 18;
constexpr unsigned kSeid = 20;
constexpr unsigned kVlan = 22;
}  // namespace set_vsi_promiscuous
namespace values {  // add, remove and replace a value, add and remove a value list
constexpr unsigned kToQueue = 16;    // add
constexpr unsigned kVsiSeid = 18;    // add
constexpr unsigned kAddedValue = 20;  // add
constexpr unsigned kQueue = 22;      // add
constexpr unsigned kSeid = 16;       // the others
constexpr unsigned kValue = 18;      // the others; replace: the old value
constexpr unsigned kNewValue = 20;   // replace
constexpr unsigned kListCount = 20;  // add a list
constexpr unsigned kUsed = 28;       // reply of the single-value forms
constexpr unsigned kFree = 30;
constexpr unsigned kListUsed = 20;  // reply of the list forms
constexpr unsigned kListFree = 22;
}  // namespace values
namespace control_packet_filter {  // add and remove
constexpr unsigned kMacAddress = 16;  // 6 bytes
constexpr unsigned kEtherType = 22;
constexpr unsigned kFlags = 24;
constexpr unsigned kVsiSeid = 26;
constexpr unsigned kQueue = 28;  // add
constexpr unsigned kCounters = 16;  // reply: four 16-bit counters
}  // namespace control_packet_filter
namespace cloud_filters {  // add and remove
constexpr unsigned kCount = 16;
constexpr unsigned kVsiSeid = 18;
constexpr unsigned kExtended = 20;
// Within each element of the buffer.
constexpr unsigned kElementTypeWord = 30;  // the type in bits 12:9
constexpr unsigned kElementValue = 32;
}  // namespace cloud_filters
namespace cloud_filter_buffer {
constexpr unsigned kRequest = 16;  // 5 bytes
}
namespace rule {  // add and delete
constexpr unsigned kSeid = 16;
constexpr unsigned kRuleType = 18;
constexpr unsigned kEntryCount = 20;
constexpr unsigned kTarget = 22;  // add: the destination seid; delete: the rule id
constexpr unsigned kRuleId = 18;  // reply of add
constexpr unsigned kRulesUsed = 20;  // reply
constexpr unsigned kRulesFree = 22;
}  // namespace rule
namespace write_rpx_profile {
constexpr unsigned kTrackId = 20;
constexpr unsigned kErrorOffset = 16;  // reply
constexpr unsigned kErrorInfo = 20;
}  // namespace write_rpx_profile
namespace get_rpx_profile_list {
constexpr unsigned kFlags = 16;
}
namespace dcb_ignore_pfc {
constexpr unsigned kValue = 16;  // also the reply
constexpr unsigned kControl = 17;
}  // namespace dcb_ignore_pfc
namespace dcb_set_pfc_mode {  // both 1 to set the mode
constexpr unsigned kFirstFlag = 16;
constexpr unsigned kSecondFlag = 17;
}  // namespace dcb_set_pfc_mode
namespace sched_three_values {  // topology and rate limit
constexpr unsigned kFirstValue = 16;
constexpr unsigned kSecondValue = 20;
constexpr unsigned kThirdValue = 24;
}  // namespace sched_three_values
namespace sched_config_query {
constexpr unsigned kId = 16;
}
namespace get_phy_abilities {
constexpr unsigned kReportFlags = 16;  // bit 0 qualified modules, bit 1 initial values
}
// The PHY capabilities record (536 bytes).
namespace phy_abilities {
constexpr unsigned kSize = 536;
constexpr unsigned kPhyType = 0;  // 32-bit mask
constexpr unsigned kLinkSpeed = 4;
constexpr unsigned kAbilities = 5;
constexpr unsigned kEeeCapability = 6;  // 16-bit
constexpr unsigned kEeer = 8;           // 32-bit
constexpr unsigned kD3Lpan = 12;
constexpr unsigned kPhyTypeExt = 13;
constexpr unsigned kFec = 14;
constexpr unsigned kModuleType = 16;  // 3 bytes
}  // namespace phy_abilities
// The PHY configuration record of 0x0601 (16 bytes).
namespace phy_config {
constexpr unsigned kPhyType = 0;
constexpr unsigned kLinkSpeed = 4;
constexpr unsigned kAbilities = 5;
constexpr unsigned kEeeCapability = 6;
constexpr unsigned kEeer = 8;
constexpr unsigned kD3Lpan = 12;
constexpr unsigned kPhyTypeExt = 13;
constexpr unsigned kFec = 14;
}  // namespace phy_config
namespace set_phy_config {
constexpr unsigned kConfig = 16;  // 16 bytes
}
namespace set_mac_config {
constexpr unsigned kMaxFrameSize = 16;
constexpr unsigned kControl = 18;
constexpr unsigned kFixedWord = 22;  // always 0x7FFF
}  // namespace set_mac_config
namespace set_link_restart_an {
constexpr unsigned kCommand = 16;
}
namespace get_link_status {
constexpr unsigned kEventControl = 16;  // 3 events on, 2 events off
// Reply.
constexpr unsigned kEventsEnabled = 16;  // bit 0
constexpr unsigned kPhyType = 18;
constexpr unsigned kLinkSpeed = 19;
constexpr unsigned kLinkInfo = 20;
constexpr unsigned kAnInfo = 21;
constexpr unsigned kExtInfo = 22;
constexpr unsigned kLoopback = 23;  // bits 0-2
constexpr unsigned kMaxFrameSize = 24;
constexpr unsigned kConfig = 26;  // bits 0-1 FEC request, bit 2 CRC, bits 3-6 pacing
constexpr unsigned kPhyTypesLow = 27;  // 32-bit
constexpr unsigned kPhyTypesHigh = 31;
}  // namespace get_link_status
namespace set_phy_int_mask {
constexpr unsigned kEventMask = 24;
}
namespace phy_value {  // set and get
constexpr unsigned kFirstValue = 16;
constexpr unsigned kSecondValue = 20;
}  // namespace phy_value
namespace set_lb_modes {
constexpr unsigned kType = 16;
constexpr unsigned kSecondValue = 17;
constexpr unsigned kThirdValue = 18;
constexpr unsigned kThirdValueSet = 19;
}  // namespace set_lb_modes
namespace set_phy_debug {
constexpr unsigned kFlags = 16;
}
namespace phy_query {
constexpr unsigned kSelectorLow = 17;
constexpr unsigned kSelectorHigh = 18;
constexpr unsigned kValue = 20;
constexpr unsigned kReplyCheck = 20;  // reply
constexpr unsigned kReplyFirst = 24;
constexpr unsigned kReplySecond = 28;
}  // namespace phy_query
namespace phy_register {  // write and read
constexpr unsigned kPhySelect = 16;
constexpr unsigned kDeviceAddress = 17;
constexpr unsigned kSelection = 18;
constexpr unsigned kRegister = 20;
constexpr unsigned kValue = 24;  // the read's reply
}  // namespace phy_register
namespace nvm {  // read, erase, update and rearrange
constexpr unsigned kFlags = 16;  // bit 0: the last command
constexpr unsigned kModule = 17;
constexpr unsigned kLength = 18;
constexpr unsigned kOffset = 20;
}  // namespace nvm
namespace nvm_config {  // read and write
constexpr unsigned kFlags = 16;
constexpr unsigned kElementCount = 18;
constexpr unsigned kFieldIdLow = 20;
constexpr unsigned kFieldIdHigh = 22;
}  // namespace nvm_config
namespace nvm_progress {
constexpr unsigned kProgress = 16;  // reply
}
namespace send_msg_to_vf {
constexpr unsigned kMessageOpcode = 8;  // in the cookie dwords
constexpr unsigned kMessageValue = 12;
constexpr unsigned kTarget = 16;
}  // namespace send_msg_to_vf
namespace alternate {  // the two-dword write and read
constexpr unsigned kAddress1 = 16;
constexpr unsigned kValue1 = 20;
constexpr unsigned kAddress2 = 24;
constexpr unsigned kValue2 = 28;
}  // namespace alternate
namespace alternate_indirect {  // write and read
constexpr unsigned kAddress = 16;
constexpr unsigned kDwordCount = 20;
}  // namespace alternate_indirect
namespace alternate_write_done {
constexpr unsigned kMode = 16;
constexpr unsigned kFlags = 16;  // reply: bit 1 asks for a reset
}  // namespace alternate_write_done
namespace alternate_command_value {
constexpr unsigned kValue = 16;
}
namespace lldp_get_mib {
constexpr unsigned kType = 16;  // bridge type in bits 3:2, MIB type in bits 1:0
constexpr unsigned kLocalLength = 18;  // reply
constexpr unsigned kRemoteLength = 20;
}  // namespace lldp_get_mib
namespace lldp_tlv {  // add, update and delete
constexpr unsigned kBridgeType = 16;  // in bits 3:2
constexpr unsigned kLength = 18;
constexpr unsigned kNewLength = 20;  // update
constexpr unsigned kOffset = 22;     // update
}  // namespace lldp_tlv
namespace lldp_control {  // update-MIB events, stop, start, agent control, restore
constexpr unsigned kControl = 16;
}
namespace lldp_write {
constexpr unsigned kType = 16;
constexpr unsigned kLength = 18;
}  // namespace lldp_write
namespace udp_tunnel {  // add and delete
constexpr unsigned kPort = 16;
constexpr unsigned kFilterIndex = 18;  // the add's reply
constexpr unsigned kProtocol = 21;
}  // namespace udp_tunnel
namespace rss {  // key and lookup table, set and get
constexpr unsigned kVsiId = 16;
constexpr unsigned kTableType = 18;  // lookup table
}  // namespace rss
namespace debug_register {  // read and write
constexpr unsigned kAddress = 20;
constexpr unsigned kValueHigh = 24;
constexpr unsigned kValueLow = 28;
}  // namespace debug_register
namespace debug_exchange {  // three caller values the firmware gives no names
constexpr unsigned kFirstValue = 16;
constexpr unsigned kReply = 20;
constexpr unsigned kSecondValue = 24;
constexpr unsigned kThirdValue = 28;
}  // namespace debug_exchange
namespace debug_dump {
constexpr unsigned kFirstId = 16;
constexpr unsigned kSecondId = 17;  // the reply: the next id
constexpr unsigned kIndex = 20;     // the reply: the next index
}  // namespace debug_dump
}  // namespace tosk_aqc

// Capability ids of the device and function capability lists.
enum tosk_capability_id : uint16_t {
    tosk_cap_switch_mode = 1,
    tosk_cap_management_mode = 2,
    tosk_cap_npar = 3,
    tosk_cap_os2bmc = 4,
    tosk_cap_valid_functions = 5,
    tosk_cap_wol_proxy = 8,
    tosk_cap_sriov = 18,
    tosk_cap_vf = 19,
    tosk_cap_quplex = 20,
    tosk_cap_802_1_qbg = 21,
    tosk_cap_802_1_qbh = 22,
    tosk_cap_vsi = 23,
    tosk_cap_dcb = 24,
    tosk_cap_fcoe = 33,
    tosk_cap_iscsi = 34,
    tosk_cap_rss = 64,
    tosk_cap_rx_queue_pairs = 65,
    tosk_cap_tx_queue_pairs = 66,
    tosk_cap_msix = 67,
    tosk_cap_vf_msix = 68,
    tosk_cap_trafsort = 69,
    tosk_cap_ieee_1588 = 70,
    tosk_cap_iwarp = 81,
    tosk_cap_led = 97,
    tosk_cap_sdp = 98,
    tosk_cap_mdio = 99,
    tosk_cap_wr_csr_prot = 100,
    tosk_cap_nvm_management = 128,
    tosk_cap_flex10 = 241,
    tosk_cap_cem = 242,
};

#define TOSK_AQ_FLAG_ERR 0x0004u
#define TOSK_AQ_FLAG_LB 0x0200u
#define TOSK_AQ_FLAG_RD 0x0400u
#define TOSK_AQ_FLAG_BUF 0x1000u
#define TOSK_AQ_FLAG_SI 0x2000u

#define TOSK_AQ_RC_OK 0u
#define TOSK_AQ_RC_UNKNOWN_PHY 5u  // the firmware does not know the module's PHY
#define TOSK_AQ_RC_AGAIN 8u        // the firmware asks to be asked again
#define TOSK_AQ_RC_EBUSY 12u
#define TOSK_AQ_LARGE_BUF 512u

// Length register bits.
#define TOSK_AQ_LEN_MASK 0x3FFu
#define TOSK_AQ_LEN_ENABLE 0x80000000u
#define TOSK_AQ_LEN_CRITICAL 0x40000000u
#define TOSK_AQ_LEN_IN_USE 0xF0000000u  // any of these: the queue is set up

// Tools register set.
#define TOSK_TOOLS_ATQBAL 0x80040u
#define TOSK_TOOLS_ATQBAH 0x80140u
#define TOSK_TOOLS_ATQLEN 0x80240u
#define TOSK_TOOLS_ARQLEN 0x802C0u
#define TOSK_PF_ATQLEN 0x80200u
#define TOSK_TOOLS_PF_REGISTER 0x9C4F8u

// Reset status (bits 0-1 while a reset runs) and the NVM upload status
// (bits 3 and 4 once the firmware and its modules are ready again).
#define GLGEN_RSTAT 0xB8188u
#define GLNVM_ULD 0xB6008u

// Debug masks of the admin-queue engine.
#define TOSK_DEBUG_LINK 0x00000040u
#define TOSK_DEBUG_AQ_MESSAGE 0x01000000u
#define TOSK_DEBUG_AQ_DESCRIPTOR 0x02000000u
#define TOSK_DEBUG_AQ_DESC_BUFFER 0x04000000u
// A command's dump: its descriptor and its buffer.
#define TOSK_DEBUG_AQ_COMMAND 0x06000000u
static_assert(TOSK_DEBUG_AQ_COMMAND == (TOSK_DEBUG_AQ_DESCRIPTOR | TOSK_DEBUG_AQ_DESC_BUFFER));

struct tosk_dma_mem {
    void* va;
    uint64_t pa;
    uint64_t size;
};

struct tosk_virt_mem {
    void* va;
    uint32_t size;
};

struct tosk_lock {
    uint8_t unused;
};

struct tosk_hw;
typedef void (*tosk_asq_callback)(tosk_hw* hw, tosk_aq_desc* desc);

struct tosk_asq_send_options {
    tosk_asq_callback callback;
    uint64_t cookie;
    uint16_t flags_ena;
    uint16_t flags_dis;
    uint8_t async;
    uint8_t postpone;
    tosk_aq_desc* wb_desc;
};

struct tosk_arq_event_info {
    tosk_aq_desc desc;
    uint16_t msg_len;
    uint16_t buf_len;
    uint8_t* msg_buf;
};

struct tosk_adminq_ring {
    tosk_virt_mem dma_head;  // per-slot buffer records
    tosk_dma_mem desc_buf;   // the descriptors
    tosk_virt_mem cmd_buf;   // send ring: one options record per slot
    tosk_dma_mem* r_buffers;
    uint16_t count;
    uint16_t next_to_use;
    uint16_t next_to_clean;
    uint32_t head;
    uint32_t tail;
    uint32_t len;
    uint32_t bah;
    uint32_t bal;
};

struct tosk_adminq_info {
    tosk_adminq_ring arq;
    tosk_adminq_ring asq;
    uint32_t asq_cmd_timeout;  // microseconds
    uint16_t num_arq_entries;
    uint16_t num_asq_entries;
    uint16_t arq_buf_size;
    uint16_t asq_buf_size;
    uint16_t fw_maj_ver;
    uint16_t fw_min_ver;
    uint32_t fw_build;
    uint16_t api_maj_ver;
    uint16_t api_min_ver;
    tosk_lock asq_spinlock;
    tosk_lock arq_spinlock;
    uint32_t asq_last_status;
    uint32_t arq_last_status;
    uint8_t use_tools_aq;
    uint8_t skip_api_check;
};

// Link status as the get-link-information command reports it (24 bytes;
// the FEC bits and module type come from the PHY capabilities).
struct tosk_link_status {
    uint32_t phy_type;
    uint32_t link_speed;
    uint8_t link_info;  // bit 0 link up, bit 6 media available
    uint8_t an_info;    // bits 5 and 6: pause
    uint8_t fec_info;   // PHY capabilities byte 14 AND 0x0C
    uint8_t req_fec_info;
    uint8_t ext_info;
    uint8_t loopback;
    uint8_t lse_enable;
    uint8_t reserved;
    uint16_t max_frame_size;
    uint8_t crc_enable;
    uint8_t pacing;
    uint8_t module_type[3];
    uint8_t reserved2;
};
static_assert(sizeof(tosk_link_status) == 24, "the link-status record is 24 bytes");

struct tosk_bus_info {
    uint32_t speed;
    uint32_t width;
    uint32_t type;
    uint16_t func;
    uint16_t device;
    uint16_t lan_id;
    uint16_t bus_id;
};

struct tosk_nvm_info {
    uint64_t hw_semaphore_timeout;
    uint32_t timeout;  // ms
    uint32_t sr_size;  // words, 512 to 65536
    uint8_t blank_nvm_mode;
    uint16_t version;
    uint32_t eetrack;
    uint32_t oem_ver;
};

struct tosk_fc_info {
    uint32_t current_mode;
    uint32_t requested_mode;
};

struct tosk_hw_capabilities {
    uint32_t switch_mode;
    uint32_t management_mode;
    uint32_t mng_protocols_over_mctp;
    uint32_t npar_enable;
    uint32_t os2bmc;
    uint32_t valid_functions;
    uint8_t sr_iov_1_1;
    uint8_t quplex;
    uint8_t evb_802_1_qbg;
    uint8_t evb_802_1_qbh;
    uint8_t dcb;
    uint8_t fcoe;
    uint8_t iscsi;
    uint8_t flex10_enable;
    uint8_t flex10_capable;
    uint32_t flex10_mode;
    uint32_t flex10_status;
    uint8_t sec_rev_disabled;
    uint8_t update_disabled;
    uint8_t cem;
    uint8_t ieee_1588;
    uint8_t iwarp;
    uint8_t trafsort;
    uint32_t trafsort_guaranteed;
    uint32_t trafsort_best_effort;
    uint8_t rss;
    uint32_t rss_table_size;
    uint32_t rss_table_entry_width;
    uint8_t led[30];
    uint8_t sdp[30];
    uint32_t num_vfs;
    uint32_t vf_base_id;
    uint32_t num_vsis;
    uint32_t num_rx_qp;
    uint32_t num_tx_qp;
    uint32_t base_queue;
    uint32_t num_msix_vectors;
    uint32_t num_msix_vectors_vf;
    uint32_t mdio_port_num;
    uint32_t mdio_port_mode;
    uint32_t enabled_tcmap;
    uint32_t maxtc;
    uint64_t wr_csr_prot;
    uint8_t apm_wol_support;
    uint32_t acpi_prog_method;
    uint8_t proxy_support;
};

// NVM-update state (the NVM code keeps it between the steps of an update).
struct tosk_nvm_update_state {
    uint32_t nvmupd_state;
    tosk_aq_desc nvm_wb_desc;
    tosk_aq_desc nvm_aq_event_desc;
    tosk_virt_mem nvm_buff;
    uint8_t nvm_release_on_done;
    uint16_t nvm_wait_opcode;
};

// One record of the firmware's capability lists.
struct tosk_capability_element {
    uint16_t id;
    uint8_t major_rev;
    uint8_t minor_rev;
    uint32_t number;
    uint32_t logical_id;
    uint32_t phys_id;
    uint8_t reserved[16];
};
static_assert(sizeof(tosk_capability_element) == 32, "a capability record is 32 bytes");

// ---- The LAN host memory cache (shared/tosk_hmc.cpp)
// Memory the device borrows for its queue contexts: objects laid out one
// after the other, backed in 2 MB segments, each a direct 2 MB block or a
// page of 512 descriptors of 4 KB pages.
#define TOSK_HMC_DIRECT_BP_SIZE 0x200000ull
#define TOSK_HMC_PAGED_BP_SIZE 4096u
#define TOSK_HMC_PD_CNT_IN_SD 512u
#define TOSK_HMC_MAX_BP_COUNT 512u

enum tosk_hmc_rsrc_type : uint32_t {
    TOSK_HMC_LAN_FULL = 0,
    TOSK_HMC_LAN_TX = 1,
    TOSK_HMC_LAN_RX = 2,
    TOSK_HMC_FCOE_CTX = 3,
    TOSK_HMC_FCOE_FILT = 4,
    TOSK_HMC_LAN_MAX = 5,
};

enum tosk_sd_entry_type : uint32_t {
    TOSK_SD_TYPE_INVALID = 0,
    TOSK_SD_TYPE_PAGED = 1,
    TOSK_SD_TYPE_DIRECT = 2,
};

struct tosk_hmc_obj_info {
    uint64_t base;  // offset in the cache
    uint32_t max_cnt;
    uint32_t cnt;
    uint64_t size;  // one object, bytes
};

// A backing page or block.
struct tosk_hmc_bp {
    uint32_t entry_type;  // 1: a 4 KB page of a paged segment
    tosk_dma_mem addr;
    uint32_t sd_pd_index;
    uint32_t ref_cnt;
};

struct tosk_hmc_pd_entry {
    tosk_hmc_bp bp;
    uint32_t sd_index;
    uint8_t rsrc_pg;  // the caller's page: not freed here
    uint8_t valid;
};

struct tosk_hmc_pd_table {
    tosk_dma_mem pd_page_addr;  // the 512 page descriptors
    tosk_hmc_pd_entry* pd_entry;
    tosk_virt_mem pd_entry_virt_mem;
    uint32_t ref_cnt;  // valid page entries
    uint32_t sd_index;
};

struct tosk_hmc_sd_entry {
    uint32_t entry_type;
    uint8_t valid;
    union {
        tosk_hmc_pd_table pd_table;
        tosk_hmc_bp bp;
    } u;
};

struct tosk_hmc_sd_table {
    tosk_virt_mem addr;
    uint32_t sd_cnt;
    uint32_t ref_cnt;  // segments in use
    tosk_hmc_sd_entry* sd_entry;
};

struct tosk_hmc_info {
    uint32_t signature;
    tosk_hmc_obj_info* hmc_obj;  // TOSK_HMC_LAN_MAX records
    tosk_virt_mem hmc_obj_virt_mem;
    uint8_t hmc_fn_id;
    uint16_t first_sd_index;
    tosk_hmc_sd_table sd_table;
};
// ---- end of the LAN host memory cache

// Filter-control settings: four size codes and four switches.
struct tosk_filter_control_settings {
    uint32_t pe_filt_num;
    uint32_t pe_cntx_num;
    uint32_t trafsort_filt_num;
    uint32_t trafsort_cntx_num;
    uint8_t trafsort_enable;
    uint8_t hash_lut_size;
    uint8_t enable_ethtype;
    uint8_t enable_macvlan;
};

// The family's hardware structure; the head of the private adapter block.
struct tosk_hw {
    volatile uint8_t* hw_addr;
    VEK_ADAPTER_HANDLE back;
    tosk_link_status link_info;
    tosk_link_status link_info_old;
    uint8_t get_link_info;
    uint32_t media_type;
    uint64_t phy_types;
    uint32_t mac_type;
    uint8_t mac_addr[6];
    uint8_t perm_addr[6];
    uint8_t san_addr[6];
    uint8_t port_addr[6];
    uint16_t max_fcoeq;
    uint8_t is_fpga;
    tosk_bus_info bus;
    tosk_nvm_info nvm;
    tosk_fc_info fc;
    uint16_t device_id;
    uint16_t vendor_id;
    uint16_t subsystem_device_id;
    uint16_t subsystem_vendor_id;
    uint8_t revision_id;
    uint8_t port;
    uint8_t adapter_stopped;
    tosk_hw_capabilities dev_caps;
    tosk_hw_capabilities func_caps;
    uint8_t pf_id;
    uint16_t partition_id;
    uint16_t num_partitions;
    uint16_t num_ports;
    tosk_adminq_info aq;
    tosk_nvm_update_state nvmupd;
    tosk_hmc_info hmc;
    uint16_t num_wol_proxy_filters;
    uint16_t wol_proxy_vsi_seid;
    uint64_t flags;
    uint16_t switch_tag;
    uint16_t first_tag;
    uint16_t second_tag;
    uint32_t debug_mask;
    // Set when the firmware may take longer over its work: an NVM update's
    // completion event is then awaited 200 s instead of 80 s.
    uint8_t long_timeout;
};

// Feature flags of tosk_hw.
#define TOSK_HW_FLAG_AQ_SRCTL_ACCESS_ENABLE 0x01ull
#define TOSK_HW_FLAG_802_1AD_CAPABLE 0x02ull
#define TOSK_HW_FLAG_AQ_PHY_ACCESS_CAPABLE 0x04ull
#define TOSK_HW_FLAG_NVM_READ_REQUIRES_LOCK 0x08ull
#define TOSK_HW_FLAG_FW_LLDP_STOPPABLE 0x10ull
#define TOSK_HW_FLAG_FW_LLDP_PERSISTENT 0x20ull
#define TOSK_HW_FLAG_AQ_PHY_ACCESS_EXTENDED 0x40ull
#define TOSK_HW_FLAG_DROP_MODE 0x80ull
