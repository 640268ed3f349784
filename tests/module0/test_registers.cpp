// How an open gigabit adapter reaches its registers: the mapped register
// set, the I/O BAR's address and data ports, the window in configuration
// space, the choice among them at open, and the PHY and module-memory access
// behind them.
#include <cstring>

#include "module0_fixture.h"
#include "shared/pelk_phy.h"

namespace module0_test {
namespace registers_cases {

constexpr uint32_t kStatus = 0x0008;
constexpr uint32_t kCtrlExt = 0x0018;
constexpr uint32_t kLedCtl = 0x0E00;

class RegisterPaths : public Module0Test, public testing::WithParamInterface<Mode> {};

// A write through the path lands in the device's register; a read gives what
// the device answers. The module's own paths accept the last register of the
// set and refuse the one past it (the window in configuration space is the
// core's and makes no such check).
void ExpectPathReachesTheDevice(VEK_ADAPTER_HANDLE handle, GigabitDevice& device, bool bounded = true) {
    ASSERT_EQ(VekWriteMacRegister32(handle, kLedCtl, 0x0A0B0C0Du), VEK_SUCCESS);
    EXPECT_EQ(device.Peek(kLedCtl), 0x0A0B0C0Du);
    uint32_t value = 0;
    ASSERT_EQ(VekReadMacRegister32(handle, kLedCtl, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x0A0B0C0Du);
    device.board.function = 2;
    ASSERT_EQ(VekReadMacRegister32(handle, kStatus, &value), VEK_SUCCESS);
    EXPECT_EQ(value, device.Read(kStatus, 4));
    if (!bounded) return;
    EXPECT_EQ(VekReadMacRegister32(handle, 0x1FFFF, &value), VEK_SUCCESS);
    EXPECT_EQ(VekWriteMacRegister32(handle, 0x1FFFF, 0), VEK_SUCCESS);
    EXPECT_EQ(VekReadMacRegister32(handle, 0x20000, &value), VEK_INVALID_MAC_REGISTER);
    EXPECT_EQ(VekWriteMacRegister32(handle, 0x20000, 0), VEK_INVALID_MAC_REGISTER);
}

// A link-settings record through the shared code's fields and back: the
// advertised mask is translated both ways (0x42F is held as 0x0AF and comes
// back as 0x42F), the other fields are copied, and the record read back
// always says "leave the loopback alone" (0xFFFF).
TEST(LinkSettingsRecord, RoundTripThroughTheSharedCodeFields) {
    struct Case {
        uint32_t advertised, held;
    };
    for (const Case& c : {Case{0x42F, 0x0AF}, Case{0x43F, 0x43F}}) {
        SCOPED_TRACE(c.advertised);
        VEK_LINK_SETTINGS in = {};
        in.Size = 36;
        in.AutoNegEnabled = TRUE;
        in.AutoNegAdvertisedSpeedDuplex = c.advertised;
        in.AutoNegAdvertisedFlowControl = 2;
        in.ForcedSpeedDuplex = 0x8;
        in.LoopbackMode = 3;
        in.AutoNegWaitToComplete = 1;
        pelk_hw hw = {};
        _VekHaptLinkSettingsToHw(&in, &hw);
        EXPECT_EQ(hw.phy.autoneg_advertised, c.held);
        VEK_LINK_SETTINGS out = {};
        std::memset(&out, 0x5A, sizeof(out));
        _VekHaptHwToLinkSettings(&hw, &out);
        EXPECT_EQ(out.Size, 36u);
        EXPECT_EQ(out.AutoNegEnabled, TRUE);
        EXPECT_EQ(out.AutoNegAdvertisedSpeedDuplex, c.advertised);
        EXPECT_EQ(out.AutoNegAdvertisedFlowControl, 2u);
        EXPECT_EQ(out.ForcedSpeedDuplex, 0x8u);
        EXPECT_EQ(out.LoopbackMode, 0xFFFFu);
        EXPECT_EQ(out.AutoNegWaitToComplete, 1u);
    }
}

TEST_P(RegisterPaths, MappedRegisterSet) {
    Boot(GigabitLine(3, 0x10C9, IoBar(3)), GetParam());
    VEK_ADAPTER_HANDLE handle = Open(3);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->InitFlags & 0x6u, 0u);
    EXPECT_NE(handle->RegisterSet, nullptr);
    EXPECT_EQ(handle->RegisterSetPhysical, 0xF0300000u);
    EXPECT_EQ(handle->Functions.ReadMacRegister32, _VekHaptReadMacRegister32);
    ExpectPathReachesTheDevice(handle, Device(3));
}

TEST_P(RegisterPaths, IoBarAddressAndDataPorts) {
    Boot(GigabitLine(3, 0x10C9, IoBar(3)), GetParam());
    VEK_ADAPTER_HANDLE handle = Open(3, VEK_INIT_NVM | VEK_INIT_IO_PORTS);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->InitFlags & 0x6u, VEK_INIT_IO_PORTS);
    EXPECT_EQ(handle->IoPortBase, 0xE060);
    ExpectPathReachesTheDevice(handle, Device(3));
    uint32_t value = 0;
    ASSERT_EQ(VekReadMacRegister32(handle, 0x5B54, &value), VEK_SUCCESS);
    EXPECT_EQ(Device(3).IoAddress(), 0x5B54u) << "the address port holds the offset";

    if (GetParam() == Mode::kDriverless) {
        EXPECT_TRUE(machine().PortPermitted(0xE060, 4) && machine().PortPermitted(0xE064, 4));
        EXPECT_EQ(machine().unpermitted_port_accesses, 0u);
    } else {
        EXPECT_GT(machine().module->CountOf(0x801, 9), 0u) << "ports go through the kernel module";
    }
}

// A part with a configuration-space window, asked for its I/O BAR, gets the
// I/O BAR: the open does not quietly switch to the window.
TEST_P(RegisterPaths, AskedForTheIoBarAWindowedPartGetsIt) {
    Boot(GigabitLine(4, 0x1509, "csr-window " + IoBar(4)), GetParam());
    VEK_ADAPTER_HANDLE handle = Open(4, VEK_INIT_NVM | VEK_INIT_IO_PORTS);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->InitFlags & 0x6u, VEK_INIT_IO_PORTS);
    uint32_t value = 0;
    ASSERT_EQ(VekReadMacRegister32(handle, 0x5B54, &value), VEK_SUCCESS);
    EXPECT_EQ(Device(4).IoAddress(), 0x5B54u) << "the address port holds the offset";
    EXPECT_EQ(Function(4).ReadConfig(0x98, 4), 0u) << "the window was never opened";
}

TEST_P(RegisterPaths, ConfigurationSpaceWindow) {
    Boot(GigabitLine(3, 0x1509, "csr-window"), GetParam());
    VEK_ADAPTER_HANDLE handle = Open(3, VEK_INIT_NVM | VEK_INIT_CSR_WINDOW);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->InitFlags & 0x6u, VEK_INIT_CSR_WINDOW);
    EXPECT_EQ(handle->Functions.ReadMacRegister32, _VekGenericReadMacRegister32Pci);
    EXPECT_EQ(handle->CsrWindow.AddressRegister, 38u);
    EXPECT_EQ(handle->CsrWindow.DataRegister, 39u);
    EXPECT_EQ(handle->CsrWindow.EnableFlag, 0x80000000u);
    ExpectPathReachesTheDevice(handle, Device(3), false);
    // After each access the window is closed again.
    EXPECT_EQ(Function(3).ReadConfig(0x98, 4) & 0x80000000u, 0u);
    EXPECT_TRUE(VekIsPciCsrSupported(handle));
}

// The register set mapped, but reads through it give all ones: the window
// in configuration space where the part has one, else the I/O BAR, else the
// open fails and leaves nothing behind.
TEST_P(RegisterPaths, AnUnreachableRegisterSetFallsBackToAnotherPath) {
    Boot(GigabitLine(3, 0x1509, "csr-window " + IoBar(3)) + GigabitLine(4, 0x10C9, IoBar(4)) +
             GigabitLine(5, 0x10C9),
         GetParam());
    for (uint8_t bus : {3, 4, 5}) BreakMemoryWindow(bus);

    VEK_ADAPTER_HANDLE windowed = Open(3);
    ASSERT_NE(windowed, nullptr);
    EXPECT_EQ(windowed->InitFlags, VEK_INIT_NVM | VEK_INIT_CSR_WINDOW);
    EXPECT_EQ(windowed->RegisterSet, nullptr);
    ExpectPathReachesTheDevice(windowed, Device(3), false);

    VEK_ADAPTER_HANDLE ported = Open(4);
    ASSERT_NE(ported, nullptr);
    EXPECT_EQ(ported->InitFlags, VEK_INIT_NVM | VEK_INIT_IO_PORTS);
    ExpectPathReachesTheDevice(ported, Device(4));

    const size_t mappings = machine().physical->LiveMappings();
    VEK_ADAPTER_HANDLE handle = nullptr;
    EXPECT_EQ(VekInitializeAdapter(Location(5), nullptr, &handle, VEK_INIT_NVM), VEK_ADAPTER_INITIALIZATION_FAILED);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(OpenAdapters(), 2u);
    EXPECT_EQ(machine().physical->LiveMappings(), mappings) << "the failed open unmapped what it mapped";
}

TEST_P(RegisterPaths, ReleaseUnmapsTheRegisterSet) {
    Boot(GigabitLine(3, 0x10C9), GetParam());
    const size_t before = machine().physical->LiveMappings();
    VEK_ADAPTER_HANDLE handle = Open(3);
    ASSERT_NE(handle, nullptr);
    EXPECT_GT(machine().physical->LiveMappings(), before);
    ASSERT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
    EXPECT_EQ(machine().physical->LiveMappings(), before);
}

INSTANTIATE_TEST_SUITE_P(BothModes, RegisterPaths, testing::Values(Mode::kDriverless, Mode::kKernelModule), ModeName);

using Registers = Module0Test;

// Opened for the base driver, registers go to the driver as NVM requests on
// module 0 at the register offset; the driver reaches the device.
TEST_F(Registers, OpenedForTheBaseDriverRegistersGoThroughIt) {
    Boot("pci-driver hrv\n" + GigabitLine(3, 0x10C9, "driver=hrv if=eth3"));
    BreakMemoryWindow(3);
    VEK_ADAPTER_HANDLE handle = Open(3, VEK_INIT_NVM | 0x2000);
    ASSERT_NE(handle, nullptr);
    EXPECT_GT(handle->BaseDriverConnection, 0);
    GigabitDevice& device = Device(3);
    device.board.function = 1;
    uint32_t value = 0;
    ASSERT_EQ(VekReadMacRegister32(handle, kStatus, &value), VEK_SUCCESS);
    EXPECT_EQ(value, device.Read(kStatus, 4));
    EXPECT_EQ((value >> 2) & 3, 1u);
    ASSERT_EQ(VekWriteMacRegister32(handle, kLedCtl, 0x01020304u), VEK_SUCCESS);
    EXPECT_EQ(device.Peek(kLedCtl), 0x01020304u);
}

// Codes 1 and 3 have no registers from 0x5800 to 0xFFFF; later parts do.
TEST_F(Registers, TheOldestPartsRefuseTheirRegisterHole) {
    Boot(GigabitLine(1, 0x1001, "family=classic " + IoBar(1)) + GigabitLine(2, 0x100F, "family=classic") +
         GigabitLine(3, 0x1000, "family=q303 eeprom=microwire nvm-words=64"));
    struct Case {
        uint8_t bus;
        uint32_t offset;
        VEK_STATUS expected;
    };
    const Case cases[] = {
        {1, 0x57FC, VEK_SUCCESS}, {1, 0x5800, VEK_INVALID_MAC_REGISTER}, {1, 0xFFFF, VEK_INVALID_MAC_REGISTER},
        {1, 0x10000, VEK_SUCCESS}, {2, 0x5800, VEK_SUCCESS},             {2, 0xFFFC, VEK_SUCCESS},
        {3, 0x5800, VEK_INVALID_MAC_REGISTER},
    };
    VEK_ADAPTER_HANDLE handles[4] = {nullptr, Open(1), Open(2), Open(3)};
    ASSERT_EQ(VekGetMacType(handles[1]), VEK_MAC_HAPT_Q304);
    ASSERT_EQ(VekGetMacType(handles[2]), VEK_MAC_HAPT_Q306);
    ASSERT_EQ(VekGetMacType(handles[3]), VEK_MAC_HAPT_Q303);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bus " << int(c.bus) << " offset 0x" << std::hex << c.offset);
        uint32_t value = 0;
        EXPECT_EQ(VekReadMacRegister32(handles[c.bus], c.offset, &value), c.expected);
        EXPECT_EQ(VekWriteMacRegister32(handles[c.bus], c.offset, 0), c.expected);
    }
    // The I/O window makes no such check.
    uint32_t value = 0;
    EXPECT_EQ(_VekHaptReadMacRegisterIo32(handles[1], 0x5800, &value), VEK_SUCCESS);
}

// The oldest part keeps its address tables low in the map.
TEST_F(Registers, TheOldestPartsRegistersAreTranslated) {
    Boot(GigabitLine(3, 0x1000, "family=q303 eeprom=microwire nvm-words=64"));
    VEK_ADAPTER_HANDLE handle = Open(3);
    ASSERT_NE(handle, nullptr);
    GigabitDevice& device = Device(3);
    device.Poke(0x0040, 0x33221100u);
    uint32_t value = 0;
    ASSERT_EQ(VekReadMacRegister32(handle, 0x05400, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x33221100u);
    ASSERT_EQ(VekWriteMacRegister32(handle, 0x05200, 0xFEEDu), VEK_SUCCESS);
    EXPECT_EQ(device.Peek(0x0200), 0xFEEDu);
    EXPECT_EQ(device.Peek(0x5200), 0u);
    // The station address's high word lies right after its low word, at 0x44;
    // 0x5404, which the translation leaves alone, holds nothing of it.
    device.Poke(0x0040, 0x44332211u);
    device.Poke(0x0044, 0x80006655u);
    device.Poke(0x5404, 0x8000AA99u);
    uint8_t mac[6] = {};
    ASSERT_EQ(VekReadAdapterMacAddress(handle, mac), VEK_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(mac, mac + 6), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
}

// Asked to set up the PCI command register, the open switches on memory
// decoding and bus mastering for every part, and I/O decoding from MAC code
// 6 (the Q305) on; the Q304 (code 3) keeps its I/O decoding off. The
// hardware start does the same.
TEST_F(Registers, TheCommandRegisterGetsIoDecodingFromTheQ305On) {
    constexpr uint32_t kEnablePciDevice = 0x08000000;
    constexpr unsigned kCommand = 0x04;
    constexpr uint32_t kIoSpace = 0x1, kMemorySpace = 0x2, kBusMaster = 0x4;
    // Through the kernel module: a driverless open enables the whole function
    // through sysfs first, as Linux does, which hides what the module asks.
    Boot(GigabitLine(1, 0x1004, "family=classic " + IoBar(1)) + GigabitLine(2, 0x1008, "family=classic " + IoBar(2)),
         Mode::kKernelModule);
    struct Case {
        uint8_t bus;
        uint32_t mac_code;
        uint32_t io;
    };
    const Case cases[] = {{1, VEK_MAC_HAPT_Q304, 0}, {2, VEK_MAC_HAPT_Q305, kIoSpace}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bus " << int(c.bus));
        Function(c.bus).WriteConfig(kCommand, 2, 0);
        VEK_ADAPTER_HANDLE handle = Open(c.bus, VEK_INIT_NVM | kEnablePciDevice);
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(VekGetMacType(handle), c.mac_code);
        EXPECT_EQ(Function(c.bus).ReadConfig(kCommand, 2) & 7u, kMemorySpace | kBusMaster | c.io);
        Function(c.bus).WriteConfig(kCommand, 2, 0);
        handle->HardwareInitialized = FALSE;
        ASSERT_NE(_VekHaptInitHardware(handle), FALSE);
        EXPECT_EQ(Function(c.bus).ReadConfig(kCommand, 2) & 7u, kMemorySpace | kBusMaster | c.io) << "hardware start";
    }
}

TEST_F(Registers, WithoutAnIoBarThePortPathRefusesBeforeLookingAtTheOffset) {
    Boot(GigabitLine(3, 0x10C9));
    VEK_ADAPTER_HANDLE handle = Open(3);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(handle->IoPortBase, 0);
    uint32_t value = 0;
    EXPECT_EQ(_VekHaptReadMacRegisterIo32(handle, kStatus, &value), VEK_IO_FAILURE);
    EXPECT_EQ(_VekHaptReadMacRegisterIo32(handle, 0x20000, &value), VEK_IO_FAILURE);
    EXPECT_EQ(_VekHaptWriteMacRegisterIo32(handle, 0x20000, 0), VEK_IO_FAILURE);
    // Asked for the I/O path, such a device cannot be opened.
    VEK_ADAPTER_HANDLE ported = nullptr;
    EXPECT_EQ(VekInitializeAdapter(Location(3), nullptr, &ported, VEK_INIT_NVM | VEK_INIT_IO_PORTS),
              VEK_ADAPTER_INITIALIZATION_FAILED);
    EXPECT_EQ(OpenAdapters(), 1u);
}

TEST_F(Registers, StatusReadingAllOnesFailsTheRegisterTests) {
    Boot(GigabitLine(3, 0x10C9, IoBar(3)));
    VEK_ADAPTER_HANDLE handle = Open(3);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(_VekHaptTestRegisterAccess(handle), VEK_SUCCESS);
    EXPECT_EQ(_VekHaptTestRegisterPortIoAccess(handle), VEK_SUCCESS);

    Trace(VEK_DEBUG_INITIALIZATION);
    Device(3).faults.stuck_high[kStatus] = 0xFFFFFFFFu;
    EXPECT_EQ(_VekHaptTestRegisterAccess(handle), VEK_CANNOT_ACCESS_REGISTERS);
    EXPECT_TRUE(Logged("_VekHaptTestRegisterAccess: Cannot access to registers - the read register value is "
                       "0xFFFFFFFF\n"));
    EXPECT_EQ(_VekHaptTestRegisterPortIoAccess(handle), VEK_CANNOT_ACCESS_REGISTERS);
    EXPECT_TRUE(Logged("_VekHaptTestRegisterPortIoAccess: Cannot access to registers (Port I/O) - the read register "
                       "value is 0xFFFFFFFF\n"));
}

TEST_F(Registers, BadHandlesAndMissingResultsAreRefused) {
    Boot(GigabitLine(3, 0x10C9, IoBar(3)));
    VEK_ADAPTER_HANDLE handle = Open(3);
    ASSERT_NE(handle, nullptr);
    VEK_ADAPTER_HANDLE bad = reinterpret_cast<VEK_ADAPTER_HANDLE>(0x1000);
    uint32_t value = 0;
    uint16_t word = 0;
    uint8_t byte = 0;
    EXPECT_EQ(_VekHaptReadMacRegister32(bad, kStatus, &value), VEK_INVALID_ADAPTER_HANDLE);
    EXPECT_EQ(_VekHaptWriteMacRegister32(bad, kStatus, 0), VEK_INVALID_ADAPTER_HANDLE);
    EXPECT_EQ(_VekHaptReadMacRegisterIo32(bad, kStatus, &value), VEK_INVALID_ADAPTER_HANDLE);
    EXPECT_EQ(_VekHaptWriteMacRegisterIo32(bad, kStatus, 0), VEK_INVALID_ADAPTER_HANDLE);
    EXPECT_EQ(_VekHaptReadPhyRegister16(bad, 2, &word), VEK_INVALID_ADAPTER_HANDLE);
    EXPECT_EQ(_VekHaptWritePhyRegister16(bad, 2, 0), VEK_INVALID_ADAPTER_HANDLE);
    EXPECT_EQ(_VekHaptReadI2CEeprom8(bad, 0, &byte), VEK_INVALID_ADAPTER_HANDLE);
    EXPECT_EQ(_VekHaptWriteI2CEeprom8(bad, 0, 0), VEK_INVALID_ADAPTER_HANDLE);
    EXPECT_EQ(_VekHaptConfigurePciCsrWindow(bad), VEK_INVALID_ADAPTER_HANDLE);
    EXPECT_EQ(_VekGenericReadMacRegister32Pci(bad, kStatus, &value), VEK_INVALID_ADAPTER_HANDLE);
    EXPECT_EQ(_VekHaptReadMacRegister32(handle, kStatus, nullptr), VEK_INVALID_PARAMETER);
    EXPECT_EQ(_VekHaptReadMacRegisterIo32(handle, kStatus, nullptr), VEK_INVALID_PARAMETER);
    EXPECT_EQ(_VekHaptReadPhyRegister16(handle, 2, nullptr), VEK_INVALID_PARAMETER);
    EXPECT_EQ(_VekHaptReadI2CEeprom8(handle, 0, nullptr), VEK_INVALID_PARAMETER);
    // Both paths asked for at once.
    VEK_ADAPTER_HANDLE other = nullptr;
    EXPECT_EQ(VekInitializeAdapter(Location(3), nullptr, &other, VEK_INIT_CSR_WINDOW | VEK_INIT_IO_PORTS),
              VEK_INVALID_PARAMETER);
}

TEST_F(Registers, ConfigurationWindowOnlyWhereThePartHasOneAndWhileItAnswers) {
    Boot(GigabitLine(3, 0x10C9) + GigabitLine(4, 0x1509, "csr-window"));
    VEK_ADAPTER_HANDLE plain = Open(3);
    VEK_ADAPTER_HANDLE windowed = Open(4);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(windowed, nullptr);
    Trace(VEK_DEBUG_INITIALIZATION | 0x2);

    EXPECT_EQ(_VekHaptConfigurePciCsrWindow(plain), VEK_RESOURCE_UNAVAILABLE);
    EXPECT_FALSE(_VekHaptIsPciCsrSupported(plain));
    EXPECT_TRUE(Logged("Access to CSR via I/O PCI is not supported for this device\n"));
    uint32_t value = 0;
    EXPECT_EQ(_VekGenericReadMacRegister32Pci(plain, kStatus, &value), VEK_INVALID_PARAMETER);
    EXPECT_TRUE(Logged("Improper PCI I/O registers configuration\n"));

    // The probe reads STATUS through the adapter's register slots: it tells
    // whether the window works once the slots lead through it.
    BreakMemoryWindow(4);
    EXPECT_FALSE(_VekHaptIsPciCsrSupported(windowed));
    ASSERT_EQ(_VekHaptInitAdapterFunctions(windowed, VEK_INIT_CSR_WINDOW), VEK_SUCCESS);
    EXPECT_TRUE(_VekHaptIsPciCsrSupported(windowed));
    Device(4).faults.stuck_high[kStatus] = 0xFFFFFFFFu;
    EXPECT_FALSE(_VekHaptIsPciCsrSupported(windowed));
    EXPECT_TRUE(Logged("CSR via PCI I/O: STATUS #FFFFFFFF\n"));
}

// ---- PHY registers and the module memory --------------------------------------------

class PhyRegisters : public Module0Test {
protected:
    // The clause-22 engine as the PHY set-up of later parts installs it.
    pelk_hw* UseMdic(VEK_ADAPTER_HANDLE handle) {
        pelk_hw* hw = VekHaptHw(handle);
        hw->phy.addr = 1;
        hw->phy.id = 0x01410CC0;
        hw->phy.type = pelk_phy_m88;
        hw->phy.ops.read_reg = pelk_read_phy_reg_mdic;
        hw->phy.ops.write_reg = pelk_write_phy_reg_mdic;
        return hw;
    }
};

TEST_F(PhyRegisters, ReadAndWriteThroughTheSharedCodeAndItsFailureAsHardwareFailure) {
    Boot(GigabitLine(3, 0x10C9));
    VEK_ADAPTER_HANDLE handle = Open(3);
    ASSERT_NE(handle, nullptr);
    UseMdic(handle);
    uint16_t value = 0;
    ASSERT_EQ(VekReadPhyRegister16(handle, 2, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x0141);
    ASSERT_EQ(VekWritePhyRegister16(handle, 4, 0x0DE1), VEK_SUCCESS);
    ASSERT_EQ(VekReadPhyRegister16(handle, 4, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x0DE1);

    Device(3).faults.mdic_never_ready = true;
    EXPECT_EQ(VekReadPhyRegister16(handle, 2, &value), VEK_HARDWARE_FAILURE);
    EXPECT_EQ(VekWritePhyRegister16(handle, 4, 0), VEK_HARDWARE_FAILURE);
}

TEST_F(PhyRegisters, TheOldestPartsSetTheirExtendedControlBitsFirst) {
    Boot(GigabitLine(1, 0x1001, "family=classic") + GigabitLine(2, 0x100F, "family=classic"));
    for (uint8_t bus : {1, 2}) {
        VEK_ADAPTER_HANDLE handle = Open(bus);
        ASSERT_NE(handle, nullptr);
        UseMdic(handle);
        Device(bus).Poke(kCtrlExt, 0x00000001u);
        uint16_t value = 0;
        ASSERT_EQ(VekReadPhyRegister16(handle, 2, &value), VEK_SUCCESS);
        EXPECT_EQ(Device(bus).Peek(kCtrlExt), bus == 1 ? 0x00000F11u : 0x00000001u);
    }
}

TEST_F(PhyRegisters, ModuleMemoryBytes) {
    Boot(GigabitLine(3, 0x10C9, "sfp") + GigabitLine(4, 0x10C9));
    VEK_ADAPTER_HANDLE handle = Open(3);
    ASSERT_NE(handle, nullptr);
    uint8_t byte = 0;
    ASSERT_EQ(VekReadI2CEeprom8(handle, 0, &byte), VEK_SUCCESS);
    EXPECT_EQ(byte, 0x03);
    ASSERT_EQ(VekWriteI2CEeprom8(handle, 7, 0x5A), VEK_SUCCESS);
    EXPECT_EQ(Device(3).board.sfp[7], 0x5A);
    EXPECT_EQ(Device(3).board.sfp[8], 0x00) << "the other byte of the word is written back as it was";
    ASSERT_EQ(VekReadI2CEeprom8(handle, 7, &byte), VEK_SUCCESS);
    EXPECT_EQ(byte, 0x5A);

    VEK_ADAPTER_HANDLE without = Open(4);
    ASSERT_NE(without, nullptr);
    EXPECT_EQ(VekReadI2CEeprom8(without, 0, &byte), VEK_SFP_EEPROM_ACCESS_FAILED);
    EXPECT_EQ(VekWriteI2CEeprom8(without, 0, 0), VEK_SFP_EEPROM_ACCESS_FAILED);
}

// Slots whose operations are not built yet stay empty and answer "Not
// Implemented"; the register path the open chose is in place.
TEST_F(Registers, SlotsWithoutAnOperationAnswerNotImplemented) {
    Boot(GigabitLine(3, 0x10C9));
    VEK_ADAPTER_HANDLE handle = Open(3);
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(handle->Functions.ReleaseAdapter, nullptr);
    EXPECT_EQ(handle->Functions.ReadMacRegister16, nullptr);
    uint32_t value = 0;
    EXPECT_EQ(VekReadMacRegister16(handle, kStatus, reinterpret_cast<uint16_t*>(&value)), VEK_NOT_IMPLEMENTED);
    EXPECT_TRUE(handle->Stopped);
}

}  // namespace
}  // namespace module0_test
