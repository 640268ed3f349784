// The 100-gigabit link: the PHY and link admin commands of the shared code
// with the link functions built on them, and the adapter operations for
// link reset, link state, media, link-mode names, FEC, loopback and the raw
// admin and control-queue commands. Also the PHY and link opcodes, their
// descriptor fields, the 560-byte capability and 32-byte link-information
// layouts and the 24-byte merx_phy_config.
#pragma once

#include <cstdint>

#include "merx_type.h"
#include "vek_adapter.h"

// A link-state refresh: how often it asks, and how long it waits between.
constexpr uint32_t kMerxLinkRefreshAttempts = 10;
constexpr uint32_t kMerxLinkRefreshWaitMs = 100;

// Opcodes.
constexpr uint16_t merx_aqc_opc_get_phy_caps = 0x0600;
constexpr uint16_t merx_aqc_opc_set_phy_cfg = 0x0601;
constexpr uint16_t merx_aqc_opc_restart_an = 0x0605;
constexpr uint16_t merx_aqc_opc_get_link_status = 0x0607;
constexpr uint16_t merx_aqc_opc_set_mac_lb = 0x0620;
constexpr uint16_t merx_aqc_opc_set_phy_debug = 0x0622;

// Descriptor fields of the link commands (byte offsets).
namespace merx_aqc {
namespace phy_caps {
constexpr unsigned kLogicalPort = 16;  // multi-port devices only
constexpr unsigned kReportMode = 18;   // word: bit 0 qualified modules, bits 1-2 the mode
}  // namespace phy_caps
namespace phy_config {
constexpr unsigned kLogicalPort = 16;
}
namespace link_restart {
constexpr unsigned kLogicalPort = 16;
constexpr unsigned kCommandFlags = 18;  // bit 1 restart, bit 2 link enable
}  // namespace link_restart
namespace link_status {
constexpr unsigned kLogicalPort = 16;
constexpr unsigned kCommandFlags = 18;  // word: 3 events on, 2 events off; the answer's bit 0 events on
}  // namespace link_status
namespace mac_loopback {
constexpr unsigned kEnable = 16;
}
namespace phy_debug {
constexpr unsigned kLogicalPort = 16;
constexpr unsigned kValue = 18;
constexpr unsigned kMode = 19;
}  // namespace phy_debug
}  // namespace merx_aqc

// The 560-byte PHY-capability reply.
namespace merx_phy_caps {
constexpr uint16_t kSize = 560;
constexpr unsigned kPhyTypeLow = 0;
constexpr unsigned kPhyTypeHigh = 8;
constexpr unsigned kCaps = 16;
constexpr unsigned kLowPowerCtrl = 17;
constexpr unsigned kEeeCap = 18;
constexpr unsigned kEeerValue = 20;
constexpr unsigned kLinkFecOptions = 34;
constexpr unsigned kModuleType = 37;  // 3 bytes
constexpr unsigned kQualifiedModuleCount = 40;
}  // namespace merx_phy_caps
// Report modes.
constexpr uint16_t MERX_PHY_REPORT_QUALIFIED = 0x01;
constexpr uint16_t MERX_PHY_REPORT_NO_MEDIA = 0x00;
constexpr uint16_t MERX_PHY_REPORT_TOPOLOGY = 0x02;
constexpr uint16_t MERX_PHY_REPORT_ACTIVE = 0x04;
constexpr uint16_t MERX_PHY_REPORT_DEFAULT = 0x06;

// The 24-byte PHY configuration.
struct merx_phy_config {
    uint64_t phy_type_low;
    uint64_t phy_type_high;
    uint8_t caps;
    uint8_t low_power_ctrl;
    uint16_t eee_cap;
    uint16_t eeer_value;
    uint8_t link_fec_opt;
    uint8_t module_compliance_enforcement;
};
static_assert(sizeof(merx_phy_config) == 24, "the PHY configuration is 24 bytes");

// Bits of the capability and configuration caps byte.
constexpr uint8_t MERX_PHY_CAPS_TX_PAUSE = 0x01;
constexpr uint8_t MERX_PHY_CAPS_RX_PAUSE = 0x02;
constexpr uint8_t MERX_PHY_CAPS_LINK_ENABLE = 0x08;
constexpr uint8_t MERX_PHY_CAPS_AUTO_LINK_UPDATE = 0x20;
constexpr uint8_t MERX_PHY_CAPS_AUTO_FEC = 0x80;
// Bits of link_fec_options.
constexpr uint8_t MERX_FEC_10G_KR_ABILITY = 0x01;
constexpr uint8_t MERX_FEC_10G_KR_REQUEST = 0x02;
constexpr uint8_t MERX_FEC_25G_RS_REQUEST = 0x04;
constexpr uint8_t MERX_FEC_25G_KR_REQUEST = 0x08;
constexpr uint8_t MERX_FEC_25G_RS_544_REQUEST = 0x10;
constexpr uint8_t MERX_FEC_25G_RS_CLAUSE_91_ABILITY = 0x40;
constexpr uint8_t MERX_FEC_25G_KR_ABILITY = 0x80;

// The 32-byte link-information reply.
namespace merx_link_reply {
constexpr uint16_t kSize = 32;
constexpr unsigned kTopoMediaConflict = 0;
constexpr unsigned kLinkInfo = 2;
constexpr unsigned kAnInfo = 3;
constexpr unsigned kExtInfo = 4;
constexpr unsigned kMaxFrameSize = 6;
constexpr unsigned kFecPacing = 8;  // bits 0-2 FEC, 3-6 pacing
constexpr unsigned kLinkSpeed = 10;
constexpr unsigned kPhyTypeLow = 16;
constexpr unsigned kPhyTypeHigh = 24;
}  // namespace merx_link_reply
constexpr uint8_t MERX_LINK_INFO_UP = 0x01;
constexpr uint8_t MERX_LINK_INFO_MEDIA_AVAILABLE = 0x40;
constexpr uint8_t MERX_AN_INFO_TX_PAUSE = 0x20;
constexpr uint8_t MERX_AN_INFO_RX_PAUSE = 0x40;

// Media types of the port (from the link's PHY types).
enum : uint32_t {
    MERX_MEDIA_UNKNOWN = 0,
    MERX_MEDIA_FIBER = 1,
    MERX_MEDIA_BASET = 2,
    MERX_MEDIA_BACKPLANE = 3,
    MERX_MEDIA_DA = 4,
};

extern "C" {

// ---- Shared code -----------------------------------------------------------------------
int32_t merx_aq_phy_capabilities(merx_port_info* port, bool qualified_modules, uint16_t report_mode, void* buffer,
                                 merx_sq_cd* cd);
int32_t merx_aq_phy_config(merx_hw* hw, uint8_t lport, const merx_phy_config* config, merx_sq_cd* cd);
int32_t merx_aq_link_restart(merx_port_info* port, bool enable_link, merx_sq_cd* cd);
int32_t merx_aq_link_info(merx_port_info* port, bool enable_events, merx_link_status* link, merx_sq_cd* cd);
int32_t merx_aq_mac_loopback(merx_hw* hw, bool enable, merx_sq_cd* cd);
uint32_t merx_media_type_of(uint64_t phy_type_low, uint64_t phy_type_high);
int32_t merx_refresh_link_info(merx_port_info* port);
int32_t merx_link_up_state(merx_port_info* port, bool* link_up);
int32_t merx_set_flow_control(merx_port_info* port, uint8_t* failure_stage, bool automatic_link_update);

// ---- Adapter operations: link, FEC and PHY --------------------------------------------
VEK_STATUS _VekMerxResetLink(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* requested, VEK_LINK_SETTINGS* result);
VEK_STATUS _VekMerxGetLinkState(VEK_ADAPTER_HANDLE handle, void* record);
VEK_STATUS _VekMerxReadLinkStateRegister(VEK_ADAPTER_HANDLE handle, VEK_LINK_STATE* state);
VEK_STATUS _VekMerxGetLinkSettings(VEK_ADAPTER_HANDLE handle, void* record);
VEK_STATUS _VekMerxGetLinkCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* speeds);
BOOLEAN _VekMerxGetLinkStatus(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxSetLinkStatus(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
uint32_t _VekMerxGetMediaType(VEK_ADAPTER_HANDLE handle);
uint32_t _VekMerxGetSfpType(VEK_ADAPTER_HANDLE handle);
uint32_t _VekMerxGetLinkMode(VEK_ADAPTER_HANDLE handle);
BOOLEAN _VekMerxHasLinkChanged(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxGetFecMode(VEK_ADAPTER_HANDLE handle, uint32_t* mode);
VEK_STATUS _VekMerxGetFecCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* capabilities);
VEK_STATUS _VekMerxSetFecMode(VEK_ADAPTER_HANDLE handle, uint32_t mode);
VEK_STATUS _VekMerxSetMacLoopback(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
BOOLEAN _VekMerxSetLoopbackMode(VEK_ADAPTER_HANDLE handle, uint32_t mode);
VEK_STATUS _VekMerxReadPhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t* value);
VEK_STATUS _VekMerxReadPhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t page, uint32_t reg, uint16_t* value);
VEK_STATUS _VekMerxWritePhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t value);
VEK_STATUS _VekMerxWritePhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t page, uint32_t reg, uint16_t value);

// ---- Adapter operations: raw admin and control-queue commands -------------------------
VEK_STATUS _VekMerxSendAdminQCmd(VEK_ADAPTER_HANDLE handle, void* descriptor, uint32_t descriptor_size, uint8_t* data,
                                 uint32_t data_size, BOOLEAN write_back);
VEK_STATUS _VekMerxClearSendAdminQ(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxReceiveAdminQCmd(VEK_ADAPTER_HANDLE handle, void* descriptor, uint32_t descriptor_size,
                                    uint8_t* buffer, uint32_t buffer_size, uint32_t* pending);
VEK_STATUS _VekMerxSendControlQCmd(VEK_ADAPTER_HANDLE handle, uint32_t type, void* descriptor, uint32_t descriptor_size,
                                   uint8_t* data, uint32_t data_size, BOOLEAN write_back);
VEK_STATUS _VekMerxClearSendControlQ(VEK_ADAPTER_HANDLE handle, uint32_t type);
VEK_STATUS _VekMerxReceiveControlQCmd(VEK_ADAPTER_HANDLE handle, uint32_t type, void* descriptor,
                                      uint32_t descriptor_size, uint8_t* buffer, uint32_t buffer_size,
                                      uint32_t* pending);
BOOLEAN _VekMerxIsControlQSupported(VEK_ADAPTER_HANDLE handle, uint32_t type);

}  // extern "C"
