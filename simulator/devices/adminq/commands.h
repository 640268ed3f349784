// The admin-queue command set as the 40- and 100-gigabit firmwares answer
// it: the opcodes they carry out, the return codes they answer with, the
// capability ids of their capability lists and each command's descriptor
// fields. Both firmwares speak the one command set, so the names live here
// once and the models spell no opcode or descriptor offset as a number; a
// model's command table holds only the commands it serves.
#pragma once

#include <cstdint>

namespace sim::adminq {

// Firmware return codes (the descriptor's retval).
constexpr uint16_t kRcNotPermitted = 1;   // the command needs the resource, or writes a read-only word
constexpr uint16_t kRcNoEntry = 2;        // no such element
constexpr uint16_t kRcBadOpcode = 3;      // a command form the firmware refuses
constexpr uint16_t kRcIoError = 5;
constexpr uint16_t kRcNoMemory = 9;       // the reply buffer is too small: the needed size comes back
constexpr uint16_t kRcAccessDenied = 10;  // another function holds the resource
constexpr uint16_t kRcBusy = 12;          // held: the time left comes with the answer
constexpr uint16_t kRcExists = 13;  // the object already exists
constexpr uint16_t kRcInvalidArgument = 14;
constexpr uint16_t kRcNoSpace = 16;  // no room left, or the allocation failed
constexpr uint16_t kRcUnknownCommand = 17;  // no handler for the opcode
constexpr uint16_t kRcSidebandFailed = 23;  // 100-gigabit: the sideband target did not complete

// Opcodes, by group. Both firmwares give an opcode the same meaning where
// both answer it; where only one does, the comment names it.
namespace opcode {
// Firmware and queue control.
constexpr uint16_t kGetVersion = 0x0001;
constexpr uint16_t kDriverVersion = 0x0002;  // 100-gigabit
constexpr uint16_t kQueueShutdown = 0x0003;
constexpr uint16_t kSetPfContext = 0x0004;
constexpr uint16_t kRequestResource = 0x0008;
constexpr uint16_t kReleaseResource = 0x0009;
constexpr uint16_t kListFunctionCapabilities = 0x000A;
constexpr uint16_t kListDeviceCapabilities = 0x000B;
// MAC addresses and the port's start.
constexpr uint16_t kMacAddressRead = 0x0107;
constexpr uint16_t kMacAddressWrite = 0x0108;
constexpr uint16_t kPrepareStart = 0x0110;  // 40-gigabit
// The switch, its VSIs, filters and rules.
constexpr uint16_t kGetSwitchConfig = 0x0200;
constexpr uint16_t kSetPortParameters = 0x0203;
constexpr uint16_t kGetResourceAllocation = 0x0204;  // 100-gigabit
constexpr uint16_t kRxControlRegisterRead = 0x0206;
constexpr uint16_t kRxControlRegisterWrite = 0x0207;
constexpr uint16_t kAllocateResource = 0x0208;        // 100-gigabit
constexpr uint16_t kFreeResource = 0x0209;            // 100-gigabit
constexpr uint16_t kGetResourceDescriptors = 0x020A;  // 100-gigabit
constexpr uint16_t kAddVsi = 0x0210;
constexpr uint16_t kUpdateVsiParameters = 0x0211;
constexpr uint16_t kGetVsiParameters = 0x0212;
constexpr uint16_t kFreeVsi = 0x0213;           // 100-gigabit
constexpr uint16_t kAddVeb = 0x0230;            // 40-gigabit
constexpr uint16_t kGetVebParameters = 0x0232;  // 40-gigabit
constexpr uint16_t kDeleteElement = 0x0243;     // 40-gigabit
constexpr uint16_t kAddMacVlan = 0x0250;        // 40-gigabit
constexpr uint16_t kRemoveMacVlan = 0x0251;     // 40-gigabit
constexpr uint16_t kSetVsiPromiscuousModes = 0x0254;  // 40-gigabit
constexpr uint16_t kAddEtherTypeFilter = 0x025A;      // 40-gigabit
constexpr uint16_t kAddCloudFilters = 0x025C;         // 40-gigabit
constexpr uint16_t kRemoveCloudFilters = 0x025D;      // 40-gigabit
constexpr uint16_t kSetMirrorRule = 0x0260;     // 100-gigabit
constexpr uint16_t kDeleteMirrorRule = 0x0261;  // 100-gigabit
constexpr uint16_t kWriteProfileSection = 0x0270;  // 40-gigabit: an RPX profile's section
constexpr uint16_t kGetProfileList = 0x0271;       // 40-gigabit
constexpr uint16_t kWriteStormConfig = 0x0280;     // 100-gigabit
constexpr uint16_t kReadStormConfig = 0x0281;      // 100-gigabit
constexpr uint16_t kAddRecipes = 0x0290;           // 100-gigabit
constexpr uint16_t kAssociateRecipes = 0x0291;     // 100-gigabit: a profile's recipe bitmap
constexpr uint16_t kGetRecipe = 0x0292;            // 100-gigabit
constexpr uint16_t kGetRecipeAssociation = 0x0293;  // 100-gigabit
constexpr uint16_t kAddSwitchRules = 0x02A0;       // 100-gigabit
constexpr uint16_t kUpdateSwitchRules = 0x02A1;    // 100-gigabit
constexpr uint16_t kRemoveSwitchRules = 0x02A2;    // 100-gigabit
constexpr uint16_t kClearPfConfig = 0x02A4;        // 100-gigabit
// DCB (100-gigabit).
constexpr uint16_t kPfcIgnore = 0x0301;
constexpr uint16_t kQueryPfcMode = 0x0302;
constexpr uint16_t kSetPfcMode = 0x0303;
constexpr uint16_t kSetDcbParameters = 0x0306;
// The transmit scheduler and its rate-limit profiles (100-gigabit).
constexpr uint16_t kGetDefaultTopology = 0x0400;
constexpr uint16_t kAddSchedulerElements = 0x0401;
constexpr uint16_t kConfigureSchedulerElements = 0x0403;
constexpr uint16_t kQuerySchedulerElements = 0x0404;
constexpr uint16_t kMoveSchedulerElements = 0x0408;
constexpr uint16_t kSuspendSchedulerElements = 0x0409;
constexpr uint16_t kResumeSchedulerElements = 0x040A;
constexpr uint16_t kQueryPortEts = 0x040E;
constexpr uint16_t kDeleteSchedulerElements = 0x040F;
constexpr uint16_t kAddRateLimitProfiles = 0x0410;
constexpr uint16_t kQueryRateLimitProfiles = 0x0411;
constexpr uint16_t kQuerySchedulerResources = 0x0412;
constexpr uint16_t kRemoveRateLimitProfiles = 0x0415;
// PHY, link and module access.
constexpr uint16_t kGetPhyAbilities = 0x0600;
constexpr uint16_t kSetPhyConfig = 0x0601;
constexpr uint16_t kSetMacConfig = 0x0603;
constexpr uint16_t kRestartLink = 0x0605;
constexpr uint16_t kGetLinkStatus = 0x0607;
constexpr uint16_t kSetPhyInterruptMask = 0x0613;  // 40-gigabit
constexpr uint16_t kSetLoopback = 0x0618;          // 40-gigabit
constexpr uint16_t kSetMacLoopback = 0x0620;       // 100-gigabit
constexpr uint16_t kSetPhyDebug = 0x0622;
constexpr uint16_t kPhyQuery = 0x0626;          // 40-gigabit
constexpr uint16_t kWritePhyRegister = 0x0628;  // 40-gigabit
constexpr uint16_t kReadPhyRegister = 0x0629;   // 40-gigabit
constexpr uint16_t kI2cRead = 0x06E2;           // 100-gigabit
constexpr uint16_t kI2cWrite = 0x06E3;          // 100-gigabit
constexpr uint16_t kSetPortLed = 0x06E9;        // 100-gigabit
constexpr uint16_t kModuleEeprom = 0x06EE;      // 100-gigabit
// NVM.
constexpr uint16_t kNvmRead = 0x0701;
constexpr uint16_t kNvmErase = 0x0702;
constexpr uint16_t kNvmUpdate = 0x0703;
constexpr uint16_t kNvmConfigRead = 0x0704;
constexpr uint16_t kNvmConfigWrite = 0x0705;
constexpr uint16_t kNvmChecksum = 0x0706;
constexpr uint16_t kNvmProgress = 0x0706;  // the 40-gigabit transition firmware's form
constexpr uint16_t kNvmWriteActivate = 0x0707;
constexpr uint16_t kNvmSaveFactorySettings = 0x0708;
constexpr uint16_t kNvmUpdateByEmpReset = 0x0709;  // 100-gigabit
constexpr uint16_t kOemPostUpdate = 0x0720;        // 40-gigabit
// PF/VF messages and the admin queue's loopback (40-gigabit).
constexpr uint16_t kSendMessageToPf = 0x0801;
constexpr uint16_t kSendMessageToVf = 0x0802;
constexpr uint16_t kAdminQueueLoopback = 0x0803;
// Alternate RAM.
constexpr uint16_t kAlternateRamWrite = 0x0900;
constexpr uint16_t kAlternateRamWriteIndirect = 0x0901;  // 40-gigabit
constexpr uint16_t kAlternateRamRead = 0x0902;
constexpr uint16_t kAlternateRamReadIndirect = 0x0903;  // 40-gigabit
constexpr uint16_t kAlternateRamWriteDone = 0x0904;
constexpr uint16_t kAlternateRamClear = 0x0905;      // 40-gigabit: the whole RAM
constexpr uint16_t kAlternateRamConfig = 0x0906;     // 40-gigabit: opens a configuration
constexpr uint16_t kAlternateRamClearPort = 0x0906;  // the 100-gigabit form: the port's part
// LLDP (100-gigabit).
constexpr uint16_t kGetLldpMib = 0x0A00;
constexpr uint16_t kLldpMibChangeEvents = 0x0A01;
constexpr uint16_t kAddLldpTlv = 0x0A02;
constexpr uint16_t kUpdateLldpTlv = 0x0A03;
constexpr uint16_t kRemoveLldpTlv = 0x0A04;
constexpr uint16_t kStopLldp = 0x0A05;
constexpr uint16_t kStartLldp = 0x0A06;
constexpr uint16_t kGetCeeDcbConfig = 0x0A07;
constexpr uint16_t kSetLocalLldpMib = 0x0A08;
constexpr uint16_t kStartStopDcbxAgent = 0x0A09;
// UDP tunnels and RSS.
constexpr uint16_t kAddUdpTunnel = 0x0B00;     // 40-gigabit
constexpr uint16_t kDeleteUdpTunnel = 0x0B01;  // 40-gigabit
constexpr uint16_t kSetRssKey = 0x0B02;
constexpr uint16_t kSetRssLut = 0x0B03;
constexpr uint16_t kGetRssKey = 0x0B04;  // 100-gigabit
constexpr uint16_t kGetRssLut = 0x0B05;  // 100-gigabit
// The sideband queue's neighbour-device request, LAN transmit queues and
// the pipeline package (100-gigabit).
constexpr uint16_t kSidebandNeighborRequest = 0x0C00;
constexpr uint16_t kAddLanTxQueues = 0x0C30;
constexpr uint16_t kDisableLanTxQueues = 0x0C31;
constexpr uint16_t kDownloadPackage = 0x0C40;
constexpr uint16_t kUploadSection = 0x0C41;
constexpr uint16_t kUpdatePackage = 0x0C42;
// Debug.
constexpr uint16_t kDebugReadRegister = 0xFF03;
constexpr uint16_t kDebugWriteRegister = 0xFF04;
constexpr uint16_t kDumpInternalTable = 0xFF08;  // 100-gigabit
constexpr uint16_t kFirmwareLog = 0xFF11;        // 100-gigabit
}  // namespace opcode

// Capability ids of the device and function capability lists.
namespace capability {
constexpr uint16_t kValidFunctions = 0x05;
constexpr uint16_t kRss = 0x40;
constexpr uint16_t kRxQueues = 0x41;
constexpr uint16_t kTxQueues = 0x42;
constexpr uint16_t kLogicalPorts = 0x72;
// Partitioning: the NPAR value and the second (Flex10) partitioning flag.
constexpr uint16_t kNpar = 0x03;
constexpr uint16_t kFlex10 = 0xF1;
}  // namespace capability

// The capability-list record: 32 bytes, id, revision, number, logical and
// physical id at these byte offsets.
constexpr unsigned kCapabilityRecordSize = 32;
constexpr unsigned kCapabilityId = 0;
constexpr unsigned kCapabilityMajorRevision = 2;
constexpr unsigned kCapabilityNumber = 4;
constexpr unsigned kCapabilityLogicalId = 8;
constexpr unsigned kCapabilityPhysicalId = 12;

// Descriptor parameter offsets (bytes): two parameter dwords, then the
// indirect buffer's address.
constexpr unsigned kParam0 = 16;
constexpr unsigned kParam1 = 20;
constexpr unsigned kAddressHigh = 24;
constexpr unsigned kAddressLow = 28;

// Each command's fields: byte offsets into the descriptor, named for what
// the field holds. A firmware writes its answer over the same bytes, so an
// answer field may share an offset with a parameter. Where the two
// firmwares lay a command out differently, the names say whose layout it is.
namespace get_version {  // answer only
constexpr unsigned kFirmwareBuild = 20;
constexpr unsigned kFirmwareMajor = 24;  // 40-gigabit: 16-bit major, minor, API major, API minor
constexpr unsigned kFirmwareMinor = 26;
constexpr unsigned kApiMajor = 28;
constexpr unsigned kApiMinor = 30;
constexpr unsigned kFirmwareVersionBytes = 24;  // 100-gigabit: 4 bytes each, branch, major, minor, patch
constexpr unsigned kApiVersionBytes = 28;
}  // namespace get_version
namespace set_pf_context {
constexpr unsigned kPfNumber = 16;
}
namespace resource {  // request and release
constexpr unsigned kResourceId = 16;
constexpr unsigned kAccessType = 18;
constexpr unsigned kTimeout = 20;  // answer: the grant, or the time the holder has left
constexpr unsigned kGlobalStatus = 28;  // 100-gigabit answer for the global configuration lock
}  // namespace resource
namespace package {  // 100-gigabit: download and update package
constexpr unsigned kFlags = 16;  // bit 0: the last buffer
}
namespace mac_address_read {  // answer only
constexpr unsigned kFlags = 16;
constexpr unsigned kEntryCount = 20;  // 100-gigabit
}  // namespace mac_address_read
namespace mac_address_write {
constexpr unsigned kAddressBytes0To1 = 18;  // byte 0 high
constexpr unsigned kAddressBytes2To5 = 20;  // byte 2 highest
}  // namespace mac_address_write
namespace get_switch_config {
constexpr unsigned kStartSeid = 16;    // 40-gigabit: the next start seid in the answer
constexpr unsigned kNextElement = 18;  // 100-gigabit answer
constexpr unsigned kElementCount = 20;
}  // namespace get_switch_config
namespace control_register {  // the receive-control read and write
constexpr unsigned kAddress = 20;
constexpr unsigned kValue = 28;
}  // namespace control_register
namespace vsi_by_seid {  // add, update and get VSI: the 40-gigabit layout
constexpr unsigned kSeid = 16;            // the VSI's (add: its uplink's); the answer's the VSI's
constexpr unsigned kConnectionType = 18;  // add
constexpr unsigned kVfNumber = 20;        // add
constexpr unsigned kFlags = 22;           // add: the VSI's type flags
constexpr unsigned kVsiNumber = 18;       // answer
constexpr unsigned kVsisAllocated = 20;
constexpr unsigned kVsisUnallocated = 22;
}  // namespace vsi_by_seid
namespace port_parameters_by_seid {  // set port parameters: the 40-gigabit layout
constexpr unsigned kBadFrameSeid = 16;
constexpr unsigned kFlags = 18;  // bit 0 save bad frames, bit 1 pad short frames, bit 2 double VLAN
}  // namespace port_parameters_by_seid
namespace delete_element {
constexpr unsigned kSeid = 16;
}
namespace mac_vlan {  // add and remove MAC/VLAN filters
constexpr unsigned kElementCount = 16;
constexpr unsigned kVsiSeid = 18;  // with its valid bit
}  // namespace mac_vlan
namespace get_phy_abilities {
constexpr unsigned kReportFlags = 16;  // bit 0 qualified modules, bit 1 the initial values
constexpr unsigned kRecordSize = 536;  // the abilities record in the buffer
}  // namespace get_phy_abilities
namespace set_phy_config {
constexpr unsigned kConfig = 16;  // 16 bytes: the abilities record's first 16, FEC byte 14
}
namespace set_mac_config {
constexpr unsigned kMaxFrameSize = 16;
constexpr unsigned kControl = 18;  // 40-gigabit: bit 2 CRC, bits 3-6 pacing, bit 7 drop mode
}  // namespace set_mac_config
namespace get_link_status {
constexpr unsigned kEventControl = 16;   // word: 3 events on, 2 events off
constexpr unsigned kEventsEnabled = 16;  // answer, bit 0
constexpr unsigned kPhyType = 18;
constexpr unsigned kLinkSpeed = 19;
constexpr unsigned kLinkInfo = 20;
constexpr unsigned kAnInfo = 21;
constexpr unsigned kExtInfo = 22;
constexpr unsigned kLoopback = 23;
constexpr unsigned kMaxFrameSize = 24;
constexpr unsigned kConfig = 26;
constexpr unsigned kPhyTypesLow = 27;
constexpr unsigned kPhyTypesHigh = 31;
}  // namespace get_link_status
namespace set_phy_debug {
constexpr unsigned kFlags = 16;
}
// PHY abilities and configuration, link restart and status, MAC loopback and
// PHY debug: the 100-gigabit layout, the logical port first.
namespace port_link {
constexpr unsigned kLogicalPort = 16;
constexpr unsigned kReportMode = 18;      // abilities, word: bit 0 qualified modules, bits 1-2 the mode
constexpr unsigned kRestartFlags = 18;    // restart: bit 1 restart, bit 2 link enable
constexpr unsigned kEventControl = 18;    // link status, word: 3 events on, 2 off, 0 as they are; answer bit 0
constexpr unsigned kLoopbackEnable = 16;  // MAC loopback: bit 0
constexpr unsigned kDebugValue = 18;      // PHY debug
constexpr unsigned kDebugMode = 19;
}  // namespace port_link
namespace set_phy_interrupt_mask {
constexpr unsigned kMask = 24;
}
namespace phy_query {
constexpr unsigned kSelectorLow = 17;
constexpr unsigned kSelectorHigh = 18;
constexpr unsigned kValue = 20;
constexpr unsigned kReplyCheck = 20;  // answer
constexpr unsigned kReplyFirst = 24;
constexpr unsigned kReplySecond = 28;
}  // namespace phy_query
namespace nvm_access {  // read, erase, update: the 40-gigabit layout
constexpr unsigned kFlags = 16;  // bit 0: the last command
constexpr unsigned kModule = 17;
constexpr unsigned kLength = 18;
constexpr unsigned kOffset = 20;
}  // namespace nvm_access
namespace nvm_access_split_offset {  // read, erase, update, write-activate: the 100-gigabit layout
constexpr unsigned kOffsetLow = 16;   // offset bits 15:0
constexpr unsigned kOffsetHigh = 18;  // offset bits 23:16
constexpr unsigned kFlags = 19;
constexpr unsigned kModule = 20;
constexpr unsigned kLength = 22;
}  // namespace nvm_access_split_offset
namespace nvm_progress {  // answer only
constexpr unsigned kProgress = 16;
}
namespace nvm_checksum {
constexpr unsigned kFlags = 16;
constexpr unsigned kChecksum = 18;  // answer
}  // namespace nvm_checksum
namespace nvm_config {
constexpr unsigned kFlags = 16;         // bit 1: one element, named by kElementId
constexpr unsigned kElementCount = 18;  // the read's answer; the write's count
constexpr unsigned kElementId = 20;
}  // namespace nvm_config
namespace alt_ram {  // alternate RAM
constexpr unsigned kAddress0 = 16;  // the two-word write and read
constexpr unsigned kValue0 = 20;    // the read's answer
constexpr unsigned kAddress1 = 24;
constexpr unsigned kValue1 = 28;
constexpr unsigned kStart = 16;  // the indirect write and read: the first word and the count
constexpr unsigned kCount = 20;
constexpr unsigned kWriteDoneFlags = 16;  // write done: the caller's mode; the answer's bit 1 "reset needed"
}  // namespace alt_ram
namespace debug_register {  // read and write
constexpr unsigned kAddress = 20;
constexpr unsigned kValueHigh = 24;
constexpr unsigned kValueLow = 28;
}  // namespace debug_register

namespace driver_version {  // 100-gigabit
constexpr unsigned kVersionBytes = 16;  // four bytes
}
namespace port_parameters_by_vsi {  // set port parameters: the 100-gigabit layout
constexpr unsigned kFlags = 16;  // bit 0 save bad frames, bit 1 pad short frames, bit 2 double VLAN
constexpr unsigned kBadFrameVsi = 18;
}  // namespace port_parameters_by_vsi
namespace switch_resources {  // 100-gigabit: allocate, free, the allocation list and the descriptors
constexpr unsigned kEntryCount = 16;      // allocate and free: elements sent; the list's answer: its records
constexpr unsigned kResourceType = 16;    // descriptors: bits 0-6 the type, bit 7 shared
constexpr unsigned kNextDescriptor = 18;  // descriptors: the first asked for; the answer's next (0: no more)
}  // namespace switch_resources
namespace vsi_by_number {  // add, update, get and free VSI: the 100-gigabit layout
constexpr unsigned kVsiNumber = 16;      // bits 0-9; bit 15 set when the VSI is named
constexpr unsigned kKeepAllocated = 18;  // free: bit 0
constexpr unsigned kVsisAllocated = 20;  // answers
constexpr unsigned kVsisUnallocated = 22;
constexpr unsigned kFlags = 22;  // add: the VSI's type flags
}  // namespace vsi_by_number
namespace mirror_rule {  // 100-gigabit: set and delete
constexpr unsigned kRuleId = 16;  // bit 7 names an existing rule; the set's answer
constexpr unsigned kRuleType = 18;
constexpr unsigned kEntryCount = 20;
constexpr unsigned kKeepAllocated = 20;  // delete: bit 0
constexpr unsigned kDestinationVsi = 22;
}  // namespace mirror_rule
namespace storm_control {  // 100-gigabit: write and read
constexpr unsigned kBroadcastThreshold = 16;
constexpr unsigned kMulticastThreshold = 20;
constexpr unsigned kControl = 24;
}  // namespace storm_control
namespace switch_rule_commands {  // 100-gigabit: add, update and remove
constexpr unsigned kRecordCount = 16;
}
namespace recipe {  // 100-gigabit
constexpr unsigned kElementCount = 16;  // add: elements sent; get: elements answered
constexpr unsigned kRecipeId = 18;      // get
constexpr unsigned kProfileId = 16;     // associate, get association
constexpr unsigned kBitmapLow = 24;     // the profile's recipes, bits 0-31
constexpr unsigned kBitmapHigh = 28;    // bits 32-63
}  // namespace recipe
namespace dcb {  // 100-gigabit
constexpr unsigned kTcBitmap = 16;   // PFC ignore: the TCs; its answer: the TCs ignored
constexpr unsigned kIgnoreSet = 17;  // PFC ignore: 0x80 sets the TCs, 0 clears them
constexpr unsigned kPfcMode = 16;    // set; the query's answer
constexpr unsigned kDcbEnable = 16;  // set DCB parameters: bit 0
constexpr unsigned kDcbValid = 17;   // set DCB parameters: 1
}  // namespace dcb
namespace scheduler {  // 100-gigabit: scheduler elements and rate-limit profiles
constexpr unsigned kCount = 16;        // elements, TEIDs, groups or profiles sent
constexpr unsigned kProcessed = 18;    // answer: how many were carried out
constexpr unsigned kLogicalPort = 16;  // default topology
constexpr unsigned kBranchCount = 17;  // its answer
}  // namespace scheduler
namespace lldp {  // 100-gigabit
constexpr unsigned kMibType = 16;  // get MIB, TLV changes: bits 0-1 MIB type, 2-3 bridge type; set local MIB: the type
constexpr unsigned kControl = 16;  // MIB change events: bit 0 off; stop: bit 0 shut down, bit 1 persistent;
                                   // start: 1, 3 persistent; DCBX agent: 1 start, the answer 1 running
constexpr unsigned kLocalMibLength = 18;  // get MIB's answer
constexpr unsigned kRemoteMibLength = 20;
constexpr unsigned kTlvLength = 18;     // add and remove; update: the old TLV's
constexpr unsigned kNewTlvOffset = 20;  // update: the new TLV in the buffer
constexpr unsigned kNewTlvLength = 22;
constexpr unsigned kMibLength = 18;  // set local MIB
}  // namespace lldp
namespace rss {  // key and lookup table, set and get
constexpr unsigned kVsi = 16;        // the VSI in the low bits, bit 15 valid
constexpr unsigned kTableType = 18;  // lookup table
}  // namespace rss
namespace lan_tx_queues {  // 100-gigabit
constexpr unsigned kGroupCount = 16;         // add
constexpr unsigned kDisableFlags = 16;       // disable: bit 0 a VM reset
constexpr unsigned kDisableGroupCount = 17;  // disable
}  // namespace lan_tx_queues
namespace dump_internal_table {  // 100-gigabit
constexpr unsigned kCluster = 16;
constexpr unsigned kTable = 18;  // the answer: the next table
constexpr unsigned kIndex = 20;  // the answer: the next index
}  // namespace dump_internal_table

namespace cloud_filters {  // 40-gigabit: add and remove
constexpr unsigned kElementCount = 16;  // byte
constexpr unsigned kVsiSeid = 18;
}  // namespace cloud_filters
namespace ethertype_filter {  // 40-gigabit: add
constexpr unsigned kMac = 16;  // six bytes
constexpr unsigned kEtherType = 22;
constexpr unsigned kFlags = 24;
constexpr unsigned kSeid = 26;
constexpr unsigned kQueue = 28;
constexpr unsigned kUsed = 16;  // the answer's counters
constexpr unsigned kFree = 18;
}  // namespace ethertype_filter
namespace promiscuous_modes {  // 40-gigabit: set VSI promiscuous modes
constexpr unsigned kModeBits = 16;
constexpr unsigned kValidBits = 18;
constexpr unsigned kSeid = 20;
}  // namespace promiscuous_modes
namespace add_veb {  // 40-gigabit
constexpr unsigned kUplinkSeid = 16;
constexpr unsigned kDownlinkSeid = 18;
constexpr unsigned kFlags = 20;  // bit 0 floating, 0x2 default port, 0x4 data port, 0x10 no statistics
constexpr unsigned kTrafficClasses = 22;
constexpr unsigned kNewSeid = 24;  // answer
}  // namespace add_veb
namespace get_veb_parameters {  // 40-gigabit
constexpr unsigned kSeid = 16;
constexpr unsigned kSwitchId = 18;  // answers
constexpr unsigned kFlags = 20;
constexpr unsigned kVebsUsed = 24;
constexpr unsigned kVebsFree = 26;
}  // namespace get_veb_parameters
namespace profile_section {  // 40-gigabit: write an RPX profile's section
constexpr unsigned kTrackId = 20;
constexpr unsigned kErrorOffset = 16;  // answers
constexpr unsigned kErrorInfo = 20;
}  // namespace profile_section
namespace get_profile_list {  // 40-gigabit
constexpr unsigned kFlags = 16;  // none defined
}
namespace prepare_start {  // 40-gigabit
constexpr unsigned kRequest = 16;  // 2 asks for the port's start
}
namespace set_loopback {  // 40-gigabit
constexpr unsigned kMode = 16;
constexpr unsigned kType = 17;
constexpr unsigned kThird = 18;       // a third value,
constexpr unsigned kThirdGiven = 19;  // given when this is 1
}  // namespace set_loopback
namespace phy_register {  // 40-gigabit: write and read
constexpr unsigned kPhySelect = 16;
constexpr unsigned kDeviceAddress = 17;
constexpr unsigned kSelection = 18;  // bit 1: bits 2-3 name the MDIO interface
constexpr unsigned kRegister = 20;
constexpr unsigned kValue = 24;
}  // namespace phy_register
namespace send_message_to_vf {  // 40-gigabit
constexpr unsigned kTarget = 16;  // the VF the message is for
}
namespace udp_tunnel {  // 40-gigabit: add and delete
constexpr unsigned kPort = 16;
constexpr unsigned kIndex = 18;  // the add's answer; the delete's filter
constexpr unsigned kProtocol = 21;
}  // namespace udp_tunnel
namespace i2c {  // 100-gigabit: read and write
constexpr unsigned kPort = 16;
constexpr unsigned kNodePart = 17;
constexpr unsigned kNodeType = 18;
constexpr unsigned kMemoryAddress = 22;
constexpr unsigned kParameters = 24;  // bits 0-3: the length
constexpr unsigned kBusAddress = 26;
constexpr unsigned kWriteData = 28;
constexpr unsigned kReadData = 16;  // the read's answer
}  // namespace i2c
namespace port_led {  // 100-gigabit
constexpr unsigned kPort = 16;
constexpr unsigned kPortValid = 17;
constexpr unsigned kIdentify = 18;
}  // namespace port_led
namespace module_eeprom {  // 100-gigabit
constexpr unsigned kPort = 16;
constexpr unsigned kPortHigh = 17;  // bit 0: the port's bit 8
constexpr unsigned kAddress = 18;   // bus address, page control, write bit
constexpr unsigned kMemoryAddress = 20;
constexpr unsigned kPage = 23;
}  // namespace module_eeprom
namespace sideband {  // 100-gigabit: the neighbour-device request
constexpr unsigned kLength = 16;
}

}  // namespace sim::adminq
