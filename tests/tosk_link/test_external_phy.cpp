// The external PHY over the controller's MDIO engine, its LEDs, the GPIO
// port LEDs, the Qsm link modes, the kind-1 PHY through the firmware and the
// loopback switches.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "devices/phy/clause45_phy.h"
#include "link_fixture.h"
#include "tosk_adapter_ops.h"
#include "tosk_phy.h"
#include "tosk_slots.h"

namespace tosk_link_test {
namespace test_external_phy_cases {

// Drives the external PHY's registers, LEDs, link modes and loopback bits through the adapter
// library and checks what arrives at a simulated device. ExternalPhy opens a board and attaches
// one RecordingPhy at address 0x0D, so calls on hw() or handle_ end in its register map and write
// list. Tests seed registers, make a call, then compare writes, commands, log and status. Write
// lists and mdio_hang carry over from step to step, so the order of steps matters.
constexpr uint32_t kMdioData = 0x8819C;  // + 4 x interface
constexpr uint32_t kGpio = 0x88100;      // + 4 x pin

// An MDIO device that keeps its registers and every write.
class RecordingPhy : public sim::phy::MdioDevice {
public:
    // The key is the MMD above a 16-bit register number: 30 and 0xC430 meet at 0x1EC430. An
    // unseeded register reads 0, which the LED tests rely on, since 0 has bits 4-7 clear and
    // counts as inactive.
    uint16_t Read(uint32_t mmd, uint32_t reg, uint64_t) override {
        auto found = registers.find(mmd << 16 | reg);
        return found != registers.end() ? found->second : 0;
    }
    void Write(uint32_t mmd, uint32_t reg, uint16_t value, uint64_t) override {
        written.push_back({mmd, reg, value});
        registers[mmd << 16 | reg] = value;
    }
    // Seeding this map directly leaves written empty, so the list holds the driver's writes alone.
    std::map<uint32_t, uint16_t> registers;
    struct Written {
        uint32_t mmd, reg;
        uint16_t value;
    };
    std::vector<Written> written;
};

class ExternalPhy : public LinkTest {
protected:
    // Port 1's PHY at address 0x0D on MDIO interface 1.
    void OpenBoard(uint16_t device_id = 0x1589, uint16_t api_minor = 7) {
        Config config;
        config.api_minor = api_minor;
        config.port = 1;
        Open(config, device_id);
        handle_->DeviceId = device_id;
        hw()->port = 1;
        hw()->func_caps.mdio_port_num = 1;
        device_->SetPortPhyAddress(1, 1, 0x0D);
        device_->AttachMdio(1, 0x0D, &phy_);
    }
    // Counts writes to 0x8819C + 4, interface 1's data register, to show whether a failed command
    // still handed over its value.
    size_t DataWrites() {
        size_t count = 0;
        for (const auto& write : device_->writes) count += write.first == kMdioData + 4 ? 1 : 0;
        return count;
    }
    RecordingPhy phy_;
};

TEST_F(ExternalPhy, Clause45AndClause22ByTheDevice) {
    OpenBoard();
    ASSERT_EQ(tosk_write_phy_register(hw(), 7, 0x8014, 0x0D, 0x2B4C), TOSK_SUCCESS);
    ASSERT_EQ(phy_.written.size(), 1u);
    EXPECT_EQ(phy_.written[0].mmd, 7u);
    EXPECT_EQ(phy_.written[0].reg, 0x8014u);
    EXPECT_EQ(phy_.written[0].value, 0x2B4C);
    uint16_t value = 0;
    ASSERT_EQ(tosk_read_phy_register(hw(), 7, 0x8014, 0x0D, &value), TOSK_SUCCESS);
    EXPECT_EQ(value, 0x2B4C);
    // The commands as the controller took them: address, write; address, read.
    ASSERT_EQ(device_->mdio_operations.size(), 4u);
    // Address 0x0D shifted by 21 is 0x01A00000 and MMD 7 shifted by 16 is 0x00070000, so the
    // address phase is 0xC1A78014. The write, 0xC5A70000, and the read, 0xCDA70000, carry no
    // register number because the PHY latched it in the address phase.
    EXPECT_EQ(device_->mdio_operations[0].command, 0xC0000000u | 0x0D << 21 | 7 << 16 | 0x8014);
    EXPECT_EQ(device_->mdio_operations[1].command, 0xC4000000u | 0x0D << 21 | 7 << 16);
    EXPECT_EQ(device_->mdio_operations[3].command, 0xCC000000u | 0x0D << 21 | 7 << 16);
    EXPECT_EQ(device_->mdio_operations[3].interface, 1u);
    // Clause 22 on the backplane board: the register in the device field.
    hw()->device_id = 0x37D1;
    ASSERT_EQ(tosk_write_phy_register(hw(), 0, 0x11, 0x0D, 0x7E81), TOSK_SUCCESS);
    // Clause 22 needs no address phase. Register 0x11 sits where clause 45 puts the MMD, giving
    // 0x55B10000, and the recording PHY sees it as MMD 0.
    EXPECT_EQ(device_->mdio_operations.back().command, 0x54000000u | 0x0D << 21 | 0x11 << 16);
    EXPECT_EQ(phy_.registers[0x11], 0x7E81);
    value = 0;
    ASSERT_EQ(tosk_read_phy_register(hw(), 0, 0x11, 0x0D, &value), TOSK_SUCCESS);
    EXPECT_EQ(value, 0x7E81);
    hw()->device_id = 0x1572;
    EXPECT_EQ(tosk_read_phy_register(hw(), 0, 0x11, 0x0D, &value), TOSK_ERR_UNKNOWN_PHY);
}

// mdio_hang names the kind of phase that stays busy, not a count of commands: 0 is the clause 45
// address, 3 its read and 6 the clause 22 read.
TEST_F(ExternalPhy, AnAddressPhaseThatNeverEndsWritesNoData) {
    OpenBoard();
    device_->mdio_hang = 0;
    EXPECT_EQ(tosk_write_phy_register_clause45(hw(), 30, 0xC430, 0x0D, 0x1234), -37);
    EXPECT_TRUE(Logged("PHY: Can't write command to external PHY."));
    // The value is due in the data register after the address phase ends, so a hang there must
    // leave both the register and the PHY untouched.
    EXPECT_EQ(DataWrites(), 0u);
    EXPECT_TRUE(phy_.written.empty());
    // A read phase that never ends.
    device_->mdio_hang = 3;
    uint16_t value = 0;
    EXPECT_EQ(tosk_read_phy_register_clause45(hw(), 30, 0xC430, 0x0D, &value), -37);
    EXPECT_TRUE(Logged("PHY: Can't read register value from external PHY."));
    device_->mdio_hang = 6;
    EXPECT_EQ(tosk_read_phy_register_clause22(hw(), 2, 0x0D, &value), -37);
}

// The search starts at 0xC430 and takes the first register with bits 4-7 non-zero. 0x0003 is
// passed over; 0x01A5 has 0xA there, so 0xC431 blinks.
TEST_F(ExternalPhy, BlinkingWithoutTimeSwitchesTheActiveLedOffAndBack) {
    OpenBoard();
    phy_.registers[30 << 16 | 0xC430] = 0x0003;
    phy_.registers[30 << 16 | 0xC431] = 0x01A5;  // bits 4-7: the active one
    ASSERT_EQ(tosk_blink_phy_led(hw(), 0, 100), TOSK_SUCCESS);
    ASSERT_EQ(phy_.written.size(), 2u);
    EXPECT_EQ(phy_.written[0].reg, 0xC431u);
    EXPECT_EQ(phy_.written[0].value, 0);
    EXPECT_EQ(phy_.written[1].reg, 0xC431u);
    EXPECT_EQ(phy_.written[1].value, 0x01A5);
    // One second at 250 ms toggles the on bit four times.
    phy_.written.clear();
    const uint64_t start = Now();
    ASSERT_EQ(tosk_blink_phy_led(hw(), 1, 250), TOSK_SUCCESS);
    // Six writes: off, then 1000 / 250 = 4 toggles (0x0100, 0, 0x0100, 0), then the saved value.
    ASSERT_EQ(phy_.written.size(), 6u);
    EXPECT_EQ(phy_.written[1].value, 0x0100);
    EXPECT_EQ(phy_.written[2].value, 0);
    EXPECT_EQ(phy_.written[4].value, 0);
    EXPECT_EQ(phy_.written[5].value, 0x01A5);
    EXPECT_GE(Now() - start, 1'000'000'000u);
}

TEST_F(ExternalPhy, BoardsWithPhyLedsBlinkThemThroughTheirSlots) {
    OpenBoard(0x1589);
    phy_.registers[30 << 16 | 0xC430] = 0x00B2;  // active
    EXPECT_EQ(_VekToskBlinkAdapterExternalPhyLed(handle_, 0, 100), VEK_SUCCESS);
    ASSERT_EQ(phy_.written.size(), 2u);
    EXPECT_EQ(phy_.written[1].value, 0x00B2);
    // A PHY that stops answering is a time-out.
    device_->mdio_hang = 3;
    EXPECT_EQ(_VekToskBlinkAdapterExternalPhyLed(handle_, 0, 100), VEK_TIMEOUT);
    // The slot filler gives such a board this blink for both LED slots.
    ASSERT_EQ(_VekToskInitAdapterFunctions(handle_, 0), VEK_SUCCESS);
    EXPECT_EQ(handle_->Functions.BlinkAdapterLeds, &_VekToskBlinkAdapterExternalPhyLed);
    EXPECT_EQ(handle_->Functions.BlinkAdapterLed, &_VekToskBlinkAdapterExternalPhyLed);
}

TEST_F(ExternalPhy, SettingAPhyLedAndFindingTheActiveOne) {
    OpenBoard();
    hw()->flags &= ~TOSK_HW_FLAG_AQ_PHY_ACCESS_CAPABLE;  // firmware of no PHY access: MDIO
    phy_.registers[30 << 16 | 0xC432] = 0x0040;
    uint16_t reg = 0;
    uint16_t value = 0;
    ASSERT_EQ(tosk_get_phy_led(hw(), &reg, &value), TOSK_SUCCESS);
    EXPECT_EQ(reg, 0xC432);
    EXPECT_EQ(value, 0x0040);
    // An active LED has its mode cleared before the on bit 0x0100 is set, hence three writes. The
    // register gets the low 16 bits of 0x80002A5B; bit 31 does not fit in it.
    ASSERT_EQ(tosk_set_phy_led(hw(), true, 0xC432, 0x80002A5Bu), TOSK_SUCCESS);
    ASSERT_EQ(phy_.written.size(), 3u);
    EXPECT_EQ(phy_.written[0].value, 0);       // the active register cleared
    EXPECT_EQ(phy_.written[1].value, 0x0100);  // on
    EXPECT_EQ(phy_.written[2].value, 0x2A5B);  // the mode asked for
    // Through the firmware every LED register is its first one.
    hw()->flags |= TOSK_HW_FLAG_AQ_PHY_ACCESS_CAPABLE;
    // The firmware reaches the PHY through interface 0 here, so the same object is attached there
    // as well as on interface 1.
    device_->SetPortPhyAddress(0, 1, 0x0D);
    device_->AttachMdio(0, 0x0D, &phy_);
    phy_.written.clear();
    ASSERT_EQ(tosk_set_phy_led(hw(), false, 0xC431, 0), TOSK_SUCCESS);
    ASSERT_FALSE(device_->phy_register_requests.empty());
    for (const auto& request : device_->phy_register_requests) {
        EXPECT_EQ(request.device, 30);
        EXPECT_EQ(request.reg, 0xC430u);
    }
    ASSERT_FALSE(phy_.written.empty());
    EXPECT_EQ(phy_.written.back().value, 0);
}

TEST_F(ExternalPhy, AFailedLedSwitchPutsTheRegisterBack) {
    OpenBoard();
    phy_.registers[30 << 16 | 0xC430] = 0x0003;
    hw()->flags |= TOSK_HW_FLAG_AQ_PHY_ACCESS_CAPABLE;
    device_->SetPortPhyAddress(0, 1, 0x0D);
    device_->AttachMdio(0, 0x0D, &phy_);
    // Switching it on fails: the restore's status is the answer.
    AddFault(Answer(0x0628, 14));
    // The fault refuses one register write, command 0x0628. Bits 4-7 of 0x0003 are clear, so no
    // clearing write comes first and the fault hits the switch-on; the restoring write then passes
    // and is the one value the PHY sees.
    EXPECT_EQ(tosk_set_phy_led(hw(), true, 0xC430, 0x80000001u), TOSK_SUCCESS);
    ASSERT_EQ(phy_.written.size(), 1u);
    EXPECT_EQ(phy_.written[0].value, 0x0003);
    // A first read that fails touches nothing.
    AddFault(Answer(0x0629, 14));
    // Command 0x0629 is the register read. Without a saved value there is nothing to restore, so
    // the count stays at 1.
    EXPECT_NE(tosk_set_phy_led(hw(), true, 0xC430, 0), TOSK_SUCCESS);
    EXPECT_EQ(phy_.written.size(), 1u);
}

// A pin is the port's LED when its led capability is set, its low bits name the port and bit 3 is
// clear. Pin 22 fails the first test, pin 23 the last, and 25 passes.
TEST_F(ExternalPhy, PortLedModesOnTheGpioPins) {
    OpenBoard(0x1572);
    hw()->func_caps.led[23] = 1;
    hw()->func_caps.led[25] = 1;
    device_->Write(kGpio + 4 * 22, 0x00000001);  // port 1, but no LED flag
    device_->Write(kGpio + 4 * 23, 0x00000009);  // port 1, bit 3: skipped
    device_->Write(kGpio + 4 * 25, 0xA0000081);  // port 1
    device_->led_changes.clear();
    // Mode 16 draws the message and is written all the same: bits 12-16 become 0x10000 and true
    // sets bit 11, so 0xA0000081 turns into 0xA0010881. The later false clears bit 11 again.
    tosk_led_set(hw(), 16, true);
    EXPECT_TRUE(Logged("tosk_led_set: invalid mode passed in 10"));
    ASSERT_EQ(device_->led_changes.size(), 1u);
    EXPECT_EQ(device_->led_changes[0].pin, 25u);
    EXPECT_EQ(device_->led_changes[0].after, 0x10000u);
    EXPECT_EQ(device_->Read(kGpio + 4 * 25), 0xA0010881u);
    EXPECT_EQ(tosk_led_get(hw()), 0x10u);
    tosk_led_set(hw(), 0xE, false);
    EXPECT_EQ(device_->Read(kGpio + 4 * 25), 0xA000E081u);
    EXPECT_EQ(tosk_led_get(hw()), 0xEu);
}

// Bits 7-9 decide along with the port: pin 4 has 1 there and is switched, pin 5 has 2 and is left
// alone, and pin 6 belongs to port 0.
TEST_F(ExternalPhy, ToggleSwitchesThePortsLedPins) {
    OpenBoard(0x1572);
    hw()->func_caps.led[4] = 1;
    hw()->func_caps.led[5] = 1;
    hw()->func_caps.led[6] = 1;
    device_->Write(kGpio + 4 * 4, 0x00000081);  // port 1, bits 7-9 = 1
    device_->Write(kGpio + 4 * 5, 0x00000101);  // bits 7-9 = 2
    device_->Write(kGpio + 4 * 6, 0x00000080);  // port 0
    device_->led_changes.clear();
    // TRUE fills bits 12-16 with ones, 0x1F000, and FALSE clears them. Two logged changes in all
    // show that pins 5 and 6 stayed as they were.
    ASSERT_EQ(_VekToskToggleAdapterLed(handle_, TRUE), VEK_SUCCESS);
    EXPECT_EQ(device_->Read(kGpio + 4 * 4), 0x0001F081u);
    ASSERT_EQ(_VekToskToggleAdapterLed(handle_, FALSE), VEK_SUCCESS);
    EXPECT_EQ(device_->Read(kGpio + 4 * 4), 0x00000081u);
    EXPECT_EQ(device_->led_changes.size(), 2u);
}

// The position of the address in ExternalPhyAddresses becomes phy_port_index. An address that is
// not there returns 1 and keeps the earlier selection.
TEST_F(ExternalPhy, SelectingAKeptPhyAddress) {
    OpenBoard();
    const uint32_t kept[4] = {0x03, 0x0D, 0x15, 0x1C};
    for (unsigned i = 0; i < 4; ++i) handle_->ExternalPhyAddresses[i] = kept[i];
    ASSERT_EQ(_VekToskSetPhyAddress(handle_, 0x0D), VEK_SUCCESS);
    EXPECT_EQ(block().phy_port_index, 1u);
    EXPECT_EQ(_VekToskSetPhyAddress(handle_, 0x0E), 1u);
    EXPECT_EQ(block().phy_port_index, 1u);
    ASSERT_EQ(_VekToskSetPhyAddress(handle_, 0x1C), VEK_SUCCESS);
    EXPECT_EQ(block().phy_port_index, 3u);
}

// Both registers of MMD 7 decide the mode: 0x0120 reads as 1 when 0x8014 holds 0, and as 3 when it
// holds 0x0020.
TEST_F(ExternalPhy, QsmLinkModesReadAndSetTheAdvertisement) {
    OpenBoard(0x158A);
    handle_->MacType = 0x50003;  // registers over MDIO
    handle_->ExternalPhyAddresses[0] = 0x0D;
    handle_->Functions.ReadPhyRegister16Ex = _VekToskReadPhyRegister16Ex;
    handle_->Functions.WritePhyRegister16Ex = _VekToskWritePhyRegister16Ex;
    const struct {
        uint16_t advertised, extended;
        uint32_t mode;
    } kReads[] = {{0xFFE5, 0x0330, 5}, {0xFFE0, 0x0100, 3}, {0xFFFF, 0, 1}, {0x00A3, 0x0200, 3}, {0x00A0, 0, 0},
                  {0x0011, 0x0010, 2}, {0x001F, 0x0001, 4}, {0x0120, 0x0020, 3}, {0x0120, 0, 1}};
    for (const auto& row : kReads) {
        phy_.registers[7 << 16 | 0x0011] = row.advertised;
        phy_.registers[7 << 16 | 0x8014] = row.extended;
        uint32_t mode = 99;
        ASSERT_EQ(tosk_get_qsm_link_mode(handle_, &mode), VEK_SUCCESS);
        EXPECT_EQ(mode, row.mode) << std::hex << row.advertised << " " << row.extended;
    }
    phy_.registers[7 << 16 | 0x0000] = 0x3040;
    phy_.registers[7 << 16 | 0x0011] = 0x0123;
    phy_.registers[7 << 16 | 0x8014] = 0x4001;
    phy_.written.clear();
    const uint64_t start = Now();
    // Mode 5 keeps the low five bits of 0x0123 and sets the others, 0xFFE3, and adds 0x0330 to
    // 0x4001. The advertisement must be written before the restart, which negotiates with what is
    // advertised by then. Bit 12 switches auto-negotiation and bit 9 restarts it.
    ASSERT_EQ(tosk_set_qsm_link_mode(handle_, 5), VEK_SUCCESS);
    ASSERT_EQ(phy_.written.size(), 4u);
    EXPECT_EQ(phy_.written[0].value, 0xFFE3);
    EXPECT_EQ(phy_.written[1].value, 0x4331);
    EXPECT_EQ(phy_.written[2].value, 0x2040);  // auto-negotiation off
    EXPECT_EQ(phy_.written[3].value, 0x3240);  // on again, restarted
    EXPECT_GE(Now() - start, 100'000'000u);
    // Starts from what mode 5 left: the low bits 0x03 stay under 0x00A0, and 0x0330 comes out of
    // 0x4331.
    ASSERT_EQ(tosk_set_qsm_link_mode(handle_, 0), VEK_SUCCESS);
    EXPECT_EQ(phy_.registers[7 << 16 | 0x0011], 0x00A3);
    EXPECT_EQ(phy_.registers[7 << 16 | 0x8014], 0x4001);
    // Other boards have no such modes.
    handle_->DeviceId = 0x1589;
    uint32_t mode = 99;
    phy_.written.clear();
    ASSERT_EQ(tosk_get_qsm_link_mode(handle_, &mode), VEK_SUCCESS);
    EXPECT_EQ(mode, 0u);
    ASSERT_EQ(tosk_set_qsm_link_mode(handle_, 5), VEK_SUCCESS);
    EXPECT_TRUE(phy_.written.empty());
}

// The link state carries the Qsm PHY's advertised link mode as its
// auto-negotiation state and the firmware's FEC mode; a PHY that does not
// answer costs only the auto-negotiation state.
TEST_F(ExternalPhy, TheLinkStateCarriesTheAutoNegotiationStateAndFecMode) {
    OpenBoard(0x158A);
    handle_->MacType = 0x50003;  // registers over MDIO
    handle_->InitFlags |= 0x10000000u;
    handle_->ExternalPhyAddresses[0] = 0x0D;
    handle_->Functions.ReadPhyRegister16Ex = _VekToskReadPhyRegister16Ex;
    handle_->Functions.GetFecMode = _VekToskGetFecMode;
    FortygigabitDevice::Link link;
    link.speed = 0x10;
    link.info = 0x41;
    link.phy_type = 25;
    device_->SetLink(link);
    device_->phy_abilities = Abilities(0xEB);  // RS requested: FEC mode 8
    phy_.registers[7 << 16 | 0x0011] = 0xFFE7;
    phy_.registers[7 << 16 | 0x8014] = 0x0330;  // both advertisements: mode 5
    VEK_LINK_STATE state;
    std::memset(&state, 0xA5, sizeof(state));
    ASSERT_EQ(_VekToskGetLinkState(handle_, &state), VEK_SUCCESS);
    EXPECT_EQ(state.AutoNegotiationState, 5u);
    EXPECT_EQ(state.FecMode, 8u);
    EXPECT_EQ(state.LinkSpeedDuplex, 0x200u);
    EXPECT_FALSE(Logged("Can't read AutoNegotiation mode."));
    // state is not refilled and still holds mode 5, so the 0 expected below shows that the failed
    // read cleared it.
    device_->mdio_hang = 3;  // the PHY's read phase never ends
    ASSERT_EQ(_VekToskGetLinkState(handle_, &state), VEK_SUCCESS);
    EXPECT_TRUE(Logged("Can't read AutoNegotiation mode."));
    EXPECT_EQ(state.AutoNegotiationState, 0u);
    EXPECT_EQ(state.FecMode, 8u);
    EXPECT_EQ(state.LinkEstablished, 1);
}

// This PHY's registers go through admin-queue commands with PHY select 3. The read without a
// device argument uses MMD 1, hence the key 1 << 16 | 0x0300.
TEST_F(ExternalPhy, TheKindOnePhyThroughTheFirmware) {
    OpenBoard(0x37D3, 9);
    RecordingPhy cortina;
    cortina.registers[1 << 16 | 0x0300] = 0x6B2D;
    device_->firmware_phy = &cortina;
    uint16_t value = 0;
    ASSERT_EQ(_VekToskCortinaReadPhyRegister16(handle_, 0x0300, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x6B2D);
    EXPECT_EQ(device_->phy_register_requests.back().select, 3);
    ASSERT_EQ(_VekToskCortinaWritePhyRegister16Ex(handle_, 4, 0x0401, 0x9C8E), VEK_SUCCESS);
    EXPECT_EQ(cortina.registers[4 << 16 | 0x0401], 0x9C8E);
    EXPECT_TRUE(Logged("PHY register write: 04.0401 = 9C8E"));
    EXPECT_TRUE(Logged("PHY register read: 01.0300 = 6B2D"));
    // Without a PHY the firmware refuses the next read. The device also keeps no pointer to the
    // local object after the test.
    device_->firmware_phy = nullptr;
    EXPECT_EQ(_VekToskCortinaReadPhyRegister16Ex(handle_, 1, 0x0300, &value), 0xC86A2007u);
    EXPECT_TRUE(Logged("ERROR: can't read PHY register via AQ command."));
}

TEST_F(ExternalPhy, LoopbackSwitchesAndPowerFlags) {
    OpenBoard(0x1572);
    device_->Write(0x1E24E0, 0x00000C01);
    device_->Write(0x1E3550, 0x00000C02);
    // The enable bit differs by register: bit 1 in 0x1E24E0, bit 0 in 0x1E3550. Switching off
    // clears just that bit, so both starting values must come back.
    ASSERT_EQ(_VekToskSetLineLoopback(handle_, TRUE), VEK_SUCCESS);
    EXPECT_EQ(device_->Read(0x1E24E0), 0x00000C03u);
    EXPECT_EQ(device_->Read(0x1E3550), 0x00000C03u);
    ASSERT_EQ(_VekToskSetLineLoopback(handle_, FALSE), VEK_SUCCESS);
    EXPECT_EQ(device_->Read(0x1E24E0), 0x00000C01u);
    EXPECT_EQ(device_->Read(0x1E3550), 0x00000C02u);
    device_->Write(0x1E2000, 0x00000A05);
    // Bit 15 is the switch: 0x0A05 becomes 0x8A05. The answer is 1 for a mode it takes and 0 for
    // one it refuses.
    EXPECT_EQ(tosk_set_fpga_loopback(handle_, 1), 1u);
    EXPECT_EQ(device_->Read(0x1E2000), 0x00008A05u);
    EXPECT_EQ(tosk_set_fpga_loopback(handle_, 0), 1u);
    EXPECT_EQ(device_->Read(0x1E2000), 0x00000A05u);
    EXPECT_EQ(tosk_set_fpga_loopback(handle_, 2), 0u);
    EXPECT_TRUE(Logged("ERROR: Failed to set Loopback mode, only MAC loopback is supported on FPGA"));
    device_->phy_power = {true, false};
    bool first = false;
    bool second = true;
    ASSERT_EQ(tosk_get_phy_power_status(hw(), &first, &second), TOSK_SUCCESS);
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
}

}  // namespace test_external_phy_cases
}  // namespace tosk_link_test
