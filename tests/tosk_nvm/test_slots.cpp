// The shadow-RAM and flash slot rows by mode, and the external-PHY record
// the opening fills.
#include "nvm_fixture.h"
#include "tosk_ext_phy.h"
#include "tosk_flash.h"
#include "tosk_flash_io.h"
#include "tosk_sdm_flash.h"
#include "tosk_slots.h"
#include "vek_families.h"
#include "vek_flash.h"

namespace tosk_nvm_test {
namespace {

// Brings slots of different signatures to one type, so that expected functions, slot contents and
// nullptr can share a table and be compared with EXPECT_EQ. An empty slot comes out as a null
// pointer.
template <typename F>
void* P(F function) {
    return reinterpret_cast<void*>(function);
}

class Slots : public NvmTest {};

// Calls the NVM and flash part of the filler directly, with both levels open, and checks one
// representative slot per path: reading, writing, erasing and shadow-RAM buffer writes.
TEST_F(Slots, PathsFollowTheMode) {
    Open(Config());
    struct Case {
        const char* name;
        bool blank, direct, second, mapped;
        void* read8;
        // In this and the next two fields nullptr is an expectation of its own: the slot must
        // still be empty after the fill. Normal mode thus offers no raw write or erase.
        void* write8;
        void* erase;
        void* buffer_write;
    };
    uint8_t window = 0;
    // Window writes need blank flash as well as a mapping: the direct mapped case reads through
    // the window but writes with _VekToskEmpWriteFlash8. On the second MAC type direct access
    // supplies the erase function and leaves WriteFlash8 empty.
    const Case cases[] = {
        {"normal", false, false, false, false, P(_VekToskAqReadFlash8), nullptr, nullptr,
         P(_VekToskWriteShadowRamBuffer16)},
        {"normal mapped", false, false, false, true, P(_VekToskMemReadFlash8), nullptr, nullptr,
         P(_VekToskWriteShadowRamBuffer16)},
        {"blank", true, false, false, false, P(_VekToskSerialReadFlash8), P(_VekToskEmpWriteFlash8),
         P(_VekToskEraseFlashImage), P(_VekToskSrRegWriteShadowRamBuffer16)},
        {"blank mapped", true, false, false, true, P(_VekToskMemReadFlash8), P(_VekToskMemWriteFlash8),
         P(_VekToskEraseFlashImage), P(_VekToskSrRegWriteShadowRamBuffer16)},
        {"direct mapped", false, true, false, true, P(_VekToskMemReadFlash8), P(_VekToskEmpWriteFlash8),
         P(_VekToskEraseFlashImage), P(_VekToskWriteShadowRamBuffer16)},
        {"second, direct", false, true, true, false, P(_VekToskAqReadFlash8), nullptr, P(_VekSdmEraseFlashImage),
         P(_VekToskWriteShadowRamBuffer16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the functions left by Open or by the previous case; otherwise the nullptr
        // expectations could fail on old contents.
        std::memset(&handle_->Functions, 0, sizeof(handle_->Functions));
        // Both level bits, 0x20000000 for the shadow RAM and 0x40000000 for the flash.
        handle_->InitFlags = 0x60000000u;
        hw()->nvm.blank_nvm_mode = c.blank ? 1 : 0;
        block().direct_access = c.direct ? 1 : 0;
        handle_->MacType = c.second ? VEK_MAC_TOSK_SDM_PF : VEK_MAC_TOSK_PF;
        handle_->FlashInfo.MappedFlashAddress = c.mapped ? &window : nullptr;
        _VekToskFillNvmFlashSlots(handle_);
        const VEK_ADAPTER_FUNCTIONS& slots = handle_->Functions;
        EXPECT_EQ(P(slots.ReadFlash8), c.read8);
        EXPECT_EQ(P(slots.WriteFlash8), c.write8);
        EXPECT_EQ(P(slots.EraseFlashImage), c.erase);
        EXPECT_EQ(P(slots.WriteEepromBuffer16), c.buffer_write);
        EXPECT_EQ(P(slots.AcquireFlashOwnership), P(_VekToskAcquireFlashOwnership));
        EXPECT_EQ(P(slots.GetFlashProgrammingMode), P(_VekToskGetFlashProgrammingMode));
        EXPECT_EQ(P(slots.ReadEeprom16), P(_VekToskReadShadowRam16));
    }
    // The window is a local variable, so its address must not stay in the adapter after this test
    // returns.
    handle_->FlashInfo.MappedFlashAddress = nullptr;
    // Opened at neither level: only the mode slots.
    std::memset(&handle_->Functions, 0, sizeof(handle_->Functions));
    handle_->InitFlags = 0;
    _VekToskFillNvmFlashSlots(handle_);
    EXPECT_EQ(handle_->Functions.ReadEeprom16, nullptr);
    EXPECT_EQ(handle_->Functions.ReadFlash8, nullptr);
    // Stored regardless of the level bits, so the programming mode can be asked for even when
    // neither level is open.
    EXPECT_NE(handle_->Functions.GetFlashProgrammingMode, nullptr);
}

TEST_F(Slots, TheExternalPhyTypeComesFromTheDeviceId) {
    Open(Config());
    const std::pair<uint16_t, uint32_t> known[] = {{0x1586, 19}, {0x15FF, 19}, {0x158A, 31}, {0x37D1, 18},
                                                   {0x37D3, 3}};
    for (const auto& [device, type] : known) {
        handle_->DeviceId = device;
        // Reset in each round, so that the 1 expected below comes from this fill and not from the
        // previous device.
        handle_->ExternalPhyInfoValid = 0;
        ASSERT_EQ(_VekToskFillExternalPhyInfo(handle_), VEK_SUCCESS) << std::hex << device;
        EXPECT_EQ(block().ext_phy_type, type);
        // The fill settles the type from the device id alone and marks the PHY's own id as not yet
        // read.
        EXPECT_EQ(block().ext_phy_id, TOSK_PHY_ID_NOT_READ);
        EXPECT_EQ(handle_->ExternalPhyInfoValid, 1);
    }
    handle_->DeviceId = 0x1572;
    uint32_t type = 0;
    EXPECT_EQ(_VekToskGetExternalPhyType(handle_, &type), 1u);
    EXPECT_EQ(_VekToskFillExternalPhyInfo(handle_), 1u);
    // The last known device left this at 1, so the failed fill has to take it back to 0; stale
    // data is not left marked as valid.
    EXPECT_EQ(handle_->ExternalPhyInfoValid, 0);
}

// The function's MDIO interface register holds a 5-bit PHY address per port
// (port n in bits 5n+5 to 5n+9); the opening records them in the adapter.
TEST_F(Slots, ThePortsPhyAddressesAreRecordedFromTheFunctionsMdioInterface) {
    Open(Config());
    handle_->DeviceId = 0x1586;
    // Selects the interface register: 0x881C0 + 4 * 2 = 0x881C8.
    hw()->func_caps.mdio_port_num = 2;
    // The four fields combine to 0x1F80C3E. Port 1, for example, is bits 10 to 14: shifted right
    // by 10 and masked with 0x1F it gives 0x03. The low five bits belong to no port, and their
    // 0x1E would show up in port 0 if the shift were five too small.
    device_->Write(0x881C0 + 4 * 2, (0x1Fu << 20) | (0x10u << 15) | (0x03u << 10) | (0x01u << 5) | 0x1E);
    // Reading this register by mistake would give 0x1F for all four ports.
    device_->Write(0x881C0, 0xFFFFFFFFu);  // another interface's ports
    ASSERT_EQ(_VekToskFillExternalPhyInfo(handle_), VEK_SUCCESS);
    EXPECT_EQ(handle_->ExternalPhyInfoValid, 1);
    const uint32_t expected[4] = {0x01, 0x03, 0x10, 0x1F};
    for (uint32_t port = 0; port < 4; ++port) EXPECT_EQ(handle_->ExternalPhyAddresses[port], expected[port]) << port;

    // Addresses once recorded stay; an index or port beyond the four is refused.
    device_->Write(0x881C0 + 4 * 2, 0);
    ASSERT_EQ(_VekToskFillExternalPhyInfo(handle_), VEK_SUCCESS);
    EXPECT_EQ(handle_->ExternalPhyAddresses[3], 0x1Fu);
    // A marker value that shows the refused calls leave the output untouched.
    uint32_t address = 0x55;
    EXPECT_EQ(_VekToskGetExternalPhyAddress(handle_, 4, 0, &address), 1u);
    EXPECT_EQ(_VekToskGetExternalPhyAddress(handle_, 0, 4, &address), 1u);
    EXPECT_EQ(address, 0x55u);

    // Without a usable MDIO interface the type is still recorded, the addresses are not.
    std::memset(handle_->ExternalPhyAddresses, 0, sizeof(handle_->ExternalPhyAddresses));
    hw()->func_caps.mdio_port_num = 4;
    ASSERT_EQ(_VekToskFillExternalPhyInfo(handle_), VEK_SUCCESS);
    EXPECT_EQ(handle_->ExternalPhyInfoValid, 1);
    EXPECT_EQ(handle_->ExternalPhyAddresses[0], 0u);
}

TEST_F(Slots, SharedMdioPortsGetTheirI2cBitsAtOpening) {
    Open(Config());
    hw()->func_caps.mdio_port_mode = 2;
    handle_->DeviceId = 0x1586;
    ASSERT_EQ(_VekToskFillExternalPhyInfo(handle_), VEK_SUCCESS);
    // Covers the four registers from 0x881AC to 0x881B8. The mask picks bits 5 to 7, which must
    // all be set; the other bits are not checked.
    for (uint32_t port = 0; port < 4; ++port) EXPECT_EQ(device_->Read(0x881AC + 4 * port) & 0xE0u, 0xE0u);
}

}  // namespace
}  // namespace tosk_nvm_test
