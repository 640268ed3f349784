// The admin-queue command set as the 40- and 100-gigabit firmwares answer
// it: the opcodes they carry out, the return codes they answer with and the
// capability ids of their capability lists. Both firmwares speak the one
// command set, so the names live here once; a model adds only the commands
// it serves.
#pragma once

#include <cstdint>

namespace sim::adminq {

// Firmware return codes (the descriptor's retval).
constexpr uint16_t kRcNotPermitted = 1;   // the command needs the resource, or writes a read-only word
constexpr uint16_t kRcBadOpcode = 3;      // a command form the firmware refuses
constexpr uint16_t kRcNoMemory = 9;       // the reply buffer is too small: the needed size comes back
constexpr uint16_t kRcAccessDenied = 10;  // another function holds the resource
constexpr uint16_t kRcBusy = 12;          // held: the time left comes with the answer
constexpr uint16_t kRcInvalidArgument = 14;
constexpr uint16_t kRcUnknownCommand = 17;  // no handler for the opcode

// Opcodes.
namespace opcode {
constexpr uint16_t kGetVersion = 0x0001;
constexpr uint16_t kQueueShutdown = 0x0003;
constexpr uint16_t kSetPfContext = 0x0004;
constexpr uint16_t kRequestResource = 0x0008;
constexpr uint16_t kReleaseResource = 0x0009;
constexpr uint16_t kListFunctionCapabilities = 0x000A;
constexpr uint16_t kListDeviceCapabilities = 0x000B;
constexpr uint16_t kMacAddressRead = 0x0107;
constexpr uint16_t kMacAddressWrite = 0x0108;
constexpr uint16_t kGetSwitchConfig = 0x0200;
constexpr uint16_t kRxControlRegisterRead = 0x0206;
constexpr uint16_t kRxControlRegisterWrite = 0x0207;
constexpr uint16_t kGetVsiParameters = 0x0212;
constexpr uint16_t kGetPhyAbilities = 0x0600;
constexpr uint16_t kSetPhyConfig = 0x0601;
constexpr uint16_t kSetMacConfig = 0x0603;
constexpr uint16_t kGetLinkStatus = 0x0607;
constexpr uint16_t kSetPhyDebug = 0x0622;
constexpr uint16_t kPhyQuery = 0x0626;
constexpr uint16_t kNvmRead = 0x0701;
constexpr uint16_t kNvmErase = 0x0702;
constexpr uint16_t kNvmUpdate = 0x0703;
constexpr uint16_t kNvmConfigRead = 0x0704;
constexpr uint16_t kNvmConfigWrite = 0x0705;
constexpr uint16_t kNvmChecksum = 0x0706;
constexpr uint16_t kNvmProgress = 0x0706;  // the 40-gigabit transition firmware's form
constexpr uint16_t kNvmWriteActivate = 0x0707;
constexpr uint16_t kNvmSaveFactorySettings = 0x0708;
constexpr uint16_t kAlternateRamRead = 0x0902;
constexpr uint16_t kDebugReadRegister = 0xFF03;
constexpr uint16_t kDebugWriteRegister = 0xFF04;
constexpr uint16_t kFirmwareLog = 0xFF11;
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
}  // namespace resource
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
namespace get_vsi_parameters {
constexpr unsigned kSeid = 16;
constexpr unsigned kVsiNumber = 18;  // answer
constexpr unsigned kVsisAllocated = 20;
constexpr unsigned kVsisUnallocated = 22;
}  // namespace get_vsi_parameters
namespace get_phy_abilities {
constexpr unsigned kReportFlags = 16;  // bit 0 qualified modules, bit 1 the initial values
constexpr unsigned kRecordSize = 536;  // the abilities record in the buffer
}  // namespace get_phy_abilities
namespace set_phy_config {
constexpr unsigned kConfig = 16;  // 16 bytes: the abilities record's first 16, FEC byte 14
}
namespace set_mac_config {
constexpr unsigned kMaxFrameSize = 16;
}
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
namespace nvm_checksum {
constexpr unsigned kFlags = 16;
constexpr unsigned kChecksum = 18;  // answer
}  // namespace nvm_checksum
namespace nvm_config {
constexpr unsigned kFlags = 16;         // bit 1: one element, named by kElementId
constexpr unsigned kElementCount = 18;  // the read's answer; the write's count
constexpr unsigned kElementId = 20;
}  // namespace nvm_config
namespace alt_ram_read {
constexpr unsigned kAddress0 = 16;
constexpr unsigned kValue0 = 20;  // answer
constexpr unsigned kAddress1 = 24;
constexpr unsigned kValue1 = 28;  // answer
}  // namespace alt_ram_read
namespace debug_register {  // read and write
constexpr unsigned kAddress = 20;
constexpr unsigned kValueHigh = 24;
constexpr unsigned kValueLow = 28;
}  // namespace debug_register

}  // namespace sim::adminq
