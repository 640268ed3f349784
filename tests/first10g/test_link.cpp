// The shared code's addresses, optics and link check, and the family's link,
// interrupts, statistics totals and FIFO reads, over the simulated controller.
#include "first10g_fixture.h"

namespace first10g_test {
namespace {

// Drives link handling, address filters, flow control, statistics and FIFO reads on a simulated
// controller, and checks the outcome in the controller's own registers. Nearly all the tests boot
// a machine from a description line, open the adapter at location 3, act through a public Vek call
// or a shared sorb_ function, and read back registers or device counters. BrelHw exposes the
// shared code's state, so a test can set a field there and call the shared function directly.
// Injected faults go in after the open, because the open itself has to succeed first.
TEST_F(First10gTest, MulticastListFillsTwoReceiveAddressesAndHashesTheRest) {
    Boot(First10gLine(3), false);
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    // Five addresses with a two-byte gap between them.
    std::vector<uint8_t> list;
    // These two bytes are kept apart because the fifth address is checked for its exact hash bit,
    // while the other four only follow a pattern in i.
    const uint8_t fifth[2] = {0x5A, 0x01};
    for (uint8_t i = 0; i < 5; ++i) {
        const uint8_t address[6] = {0x01, 0x00, 0x5E, 0x00, i == 4 ? fifth[0] : uint8_t(0x10 * i),
                                    i == 4 ? fifth[1] : uint8_t(0x20 + i)};
        list.insert(list.end(), address, address + 6);
        // The filler stands in the gap, so a walk with the wrong stride would load 0xCC bytes into
        // the address registers and fail the checks.
        list.push_back(0xCC);
        list.push_back(0xCC);
    }
    sorb_hw* hw = BrelHw(handle_);
    // Six address bytes plus a pad of 2 make a stride of 8, so the second address starts at offset
    // 8.
    sorb_mc_addr_list_update(hw, list.data(), 5, 2);
    EXPECT_EQ(hw->num_mc_addrs, 5u);
    // The first four bytes 01 00 5E 00 go in lowest byte first, giving 0x005E0001. The last two,
    // 00 20, give 0x2000 in the high register, with bit 31 set on top. The list starts at entry 1,
    // not entry 0.
    EXPECT_EQ(Register(BREL_RAL(1)), 0x005E0001u);
    EXPECT_EQ(Register(BREL_RAH(1)), 0x80002000u);
    EXPECT_EQ(Register(BREL_RAH(2)), 0x80002110u);
    // Five addresses less the two in registers leave three, and the set bits are summed over all
    // 128 table registers, so a stray bit anywhere fails too.
    uint32_t bits = 0;
    for (uint32_t i = 0; i < 128; ++i) bits += static_cast<uint32_t>(__builtin_popcount(Register(BREL_MTA(i))));
    EXPECT_EQ(bits, 3u);
    // 0x015 is 21, which falls in table register 0 (21 / 32) at bit 21.
    EXPECT_EQ(Register(BREL_MTA(0)) & (1u << 21), 1u << 21);  // 0x5A, 0x01 hash to 0x015
    const uint8_t hashed[6] = {0, 0, 0, 0, 0x5A, 0x01};
    EXPECT_EQ(sorb_hash_mc_addr(hw, hashed), 0x015u);
}

// The lowest bit of the first byte marks a group address, which rules out broadcast. The zero
// address has that bit clear, so it needs a check of its own.
TEST(First10gSharedCode, StationAddressesMustBeUnicastAndNotZero) {
    const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t zeros[6] = {};
    const uint8_t station[6] = {0x00, 0x1B, 0x21, 0x00, 0x00, 0x01};
    EXPECT_FALSE(mac_addr_valid(broadcast));
    EXPECT_FALSE(mac_addr_valid(zeros));
    EXPECT_TRUE(mac_addr_valid(station));
}

// One adapter to simulate and the PHY type expected for it. Device 0x1A48 appears with two vendors
// because there the vendor string changes the answer, from 3 to 1.
struct OpticsCase {
    uint16_t device_id;
    const char* vendor;
    uint32_t phy_type;
};

TEST_F(First10gTest, HardwareInitialisationIdentifiesTheOptics) {
    const OpticsCase cases[] = {{0x1A48, "MORVO", 3}, {0x1A48, "OTHER", 1}, {0x1B48, "MORVO", 2}, {0x1048, "X", 4}};
    std::string description;
    for (size_t i = 0; i < std::size(cases); ++i) {
        char words[64];
        // EEPROM word 0x0d repeats the device id, so the words agree with the device that is
        // simulated.
        std::snprintf(words, sizeof(words), "0x0a:0x4000,0x0d:0x%04x", cases[i].device_id);
        description += First10gLine(static_cast<unsigned>(3 + i), cases[i].device_id,
                                     std::string("optics=") + cases[i].vendor, words);
    }
    // All four adapters, at locations 3 to 6, are described before the single boot, and the second
    // loop then opens them one after another.
    Boot(description);
    for (size_t i = 0; i < std::size(cases); ++i) {
        // A local handle is used instead of the fixture's, so the loop has to release it itself.
        VEK_ADAPTER_HANDLE handle = nullptr;
        ASSERT_EQ(VekInitializeAdapter(Location(static_cast<uint8_t>(3 + i)), nullptr, &handle, kOpenFull),
                  VEK_SUCCESS);
        ASSERT_EQ(VekStartAdapter(handle), VEK_SUCCESS);
        EXPECT_EQ(BrelHw(handle)->phy_type, cases[i].phy_type) << i;
        EXPECT_EQ(BrelHw(handle)->adapter_stopped, 0);
        uint32_t tctl = 0;
        VekReadMacRegister32(handle, BREL_TCTL, &tctl);
        EXPECT_EQ(tctl, 5u);  // the full start programs the units
        VekReleaseAdapter(handle);
    }
}

TEST_F(First10gTest, LinkDownCostsEightAttemptsAndAMissingMdioAnswerIsReported) {
    Boot(First10gLine(3), false);  // no cable
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    VEK_LINK_STATE state = {};
    // With no cable this one call makes eight link resets before it gives up. The count is read
    // before VekResetLink below, which could add to it.
    ASSERT_EQ(VekGetLinkState(handle_, &state), VEK_SUCCESS);
    EXPECT_FALSE(state.LinkEstablished);
    EXPECT_EQ(state.LinkSpeedDuplex, 0xFFFFu);
    EXPECT_EQ(Device().link_resets(), 8u);
    EXPECT_EQ(BrelHw(handle_)->link_up, 0);
    EXPECT_EQ(VekResetLink(handle_, nullptr, nullptr), VEK_BREL_NO_LINK);

    ASSERT_EQ(VekSetPhyDevice(handle_, 1), VEK_SUCCESS);
    uint16_t value = 0;
    // A read that works comes first, so the timeouts further down can only come from the fault
    // switched on between them.
    ASSERT_EQ(VekReadPhyRegister16(handle_, 0x803A, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 'X');
    Device().faults.mdio_never_done = true;
    EXPECT_EQ(VekReadPhyRegister16(handle_, 0x803A, &value), VEK_TIMEOUT);
    EXPECT_EQ(VekWritePhyRegister16(handle_, 0x10, 1), VEK_TIMEOUT);
}

// Link up without lane alignment is noted and nothing else: no link reset,
// and the link-up byte keeps what it held.
TEST_F(First10gTest, ALinkUpWithoutAlignmentIsOnlyLogged) {
    Boot(First10gLine(3) + Cable(3), false);  // light on the optics, lanes that never align
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    Device().faults.never_aligned = true;
    VekSetDebugPrintMask(0x40);  // the shared code's lines
    // Resets made while opening are taken as the baseline, so only those made by the checks below
    // would count.
    const auto resets = Device().link_resets();
    // Both values are tried because a check that forced the byte to 0 or to 1 would pass with one
    // of them.
    for (uint8_t held : {0, 1}) {
        BrelHw(handle_)->link_up = held;
        sorb_check_for_link(BrelHw(handle_));
        EXPECT_EQ(BrelHw(handle_)->link_up, held);
    }
    EXPECT_EQ(Device().link_resets(), resets);
    EXPECT_TRUE(Logged("sorb_check_for_link: XPCSS Not Aligned while Status:LU is set.\n")) << Log();
}

TEST_F(First10gTest, ResetLinkSetsMacLoopbackAndTheStateReportsIt) {
    Boot(First10gLine(3) + Cable(3), false);
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    // Starting from the adapter's present settings means that the loopback mode is the only thing
    // the reset is asked to change.
    VEK_LINK_SETTINGS settings = handle_->LinkSettings;
    settings.LoopbackMode = 1;
    VEK_LINK_STATE state = {};
    // The third argument is typed as settings but is filled as a link state, hence the cast; a
    // caller has to pass room for a VEK_LINK_STATE.
    ASSERT_EQ(VekResetLink(handle_, &settings, reinterpret_cast<VEK_LINK_SETTINGS*>(&state)), VEK_SUCCESS);
    EXPECT_NE(Register(BREL_CTRL) & BREL_CTRL_MAC_LOOPBACK, 0u);
    EXPECT_NE(Register(BREL_LOOPBACK_CONTROL) & (1u << 10), 0u);
    EXPECT_TRUE(state.LinkEstablished);
    EXPECT_EQ(state.LinkSpeedDuplex, BREL_SPEED_DUPLEX_10G);
    EXPECT_EQ(state.LoopbackMode, 1u);
    VEK_LINK_SETTINGS current = {};
    ASSERT_EQ(VekGetLinkSettings(handle_, &current), VEK_SUCCESS);
    EXPECT_EQ(current.LoopbackMode, 1u);
    EXPECT_EQ(current.AutoNegAdvertisedSpeedDuplex, BREL_SPEED_DUPLEX_10G);
    settings.LoopbackMode = 7;  // no such mode
    EXPECT_EQ(VekResetLink(handle_, &settings, nullptr), VEK_INVALID_ADAPTER_HANDLE);
    settings.LoopbackMode = 0;
    // Going back to mode 0 has to clear the MAC loopback bit that mode 1 set, so a reset writes
    // the bit both ways.
    ASSERT_EQ(VekResetLink(handle_, &settings, nullptr), VEK_SUCCESS);
    EXPECT_EQ(Register(BREL_CTRL) & BREL_CTRL_MAC_LOOPBACK, 0u);
}

TEST_F(First10gTest, ALinkChangeIsReportedOnce) {
    Boot(First10gLine(3) + Cable(3), false);
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    // The link the cable brought up is one change, told once.
    EXPECT_TRUE(VekHasLinkChanged(handle_));
    EXPECT_FALSE(VekHasLinkChanged(handle_));
    std::string error;
    // Pulling the cable makes a second, separate change, which is again reported by one call and
    // gone by the next.
    ASSERT_TRUE(machine().JoinWire(machine().wires[0], false, &error)) << error;  // the cable pulled
    EXPECT_TRUE(VekHasLinkChanged(handle_));
    EXPECT_FALSE(VekHasLinkChanged(handle_));
    ASSERT_EQ(VekSetInterrupts(handle_, TRUE), VEK_SUCCESS);
    EXPECT_EQ(Device().interrupt_mask(), 0xFFFFFFFFu);
    ASSERT_EQ(VekSetInterrupts(handle_, FALSE), VEK_SUCCESS);
    EXPECT_EQ(Device().interrupt_mask(), 0u);
}

TEST_F(First10gTest, LedAndPauseTimeWorkOnAStoppedAdapter) {
    Boot(First10gLine(3), false);
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    ASSERT_EQ(VekToggleAdapterLed(handle_, FALSE), VEK_SUCCESS);
    // The LED bit works in reverse: FALSE sets the off bit and TRUE clears it.
    EXPECT_NE(Register(BREL_CTRL) & BREL_CTRL_LED_OFF, 0u);
    ASSERT_EQ(VekToggleAdapterLed(handle_, TRUE), VEK_SUCCESS);
    EXPECT_EQ(Register(BREL_CTRL) & BREL_CTRL_LED_OFF, 0u);
    EXPECT_EQ(BrelHw(handle_)->adapter_stopped, 1);
    // The pause time goes out with the next flow-control set-up that sends pauses.
    ASSERT_EQ(VekSetFlowControlPauseTime(handle_, 0x680), VEK_SUCCESS);
    // Type 3 has bit 1 set, so this set-up sends pauses and the new time takes effect.
    BrelHw(handle_)->fc = 3;
    EXPECT_TRUE(sorb_setup_fc(BrelHw(handle_)));
    uint32_t pause = 0;
    ASSERT_EQ(VekGetFlowControlPauseTime(handle_, &pause), VEK_SUCCESS);
    EXPECT_EQ(pause, 0x680u);
}

// The flow-control type picks the control bits; its bit 1 (transmit pause)
// alone decides whether the water marks are written, whatever the type.
TEST_F(First10gTest, FlowControlTypesSetControlBitsAndWaterMarks) {
    Boot(First10gLine(3), false);
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    sorb_hw* hw = BrelHw(handle_);
    hw->fc_high_water = 0x1A28;
    hw->fc_low_water = 0x0C08;
    hw->fc_send_xon = 1;
    // Types 0 to 3 map to bit 7, bit 27, bit 28 and both 27 and 28. Types 5 (binary 101) and 6
    // (binary 110) set no control bit, yet 6 has bit 1 and so still gets its water marks. The high
    // mark reads back as 0x1A28 with bit 31 added.
    const struct {
        uint32_t type;
        uint32_t control_bits;  // bits 7, 27 and 28 of device control
        uint32_t high;
        uint32_t low;
    } cases[] = {
        {0, 0x80, 0, 0},
        {1, 1u << 27, 0, 0},
        {2, 1u << 28, 0x80001A28u, 0x0C08},
        {3, 3u << 27, 0x80001A28u, 0x0C08},
        {5, 0, 0, 0},
        {6, 0, 0x80001A28u, 0x0C08},
    };
    for (const auto& c : cases) {
        // The marks are filled with a pattern first, so a 0 read back proves that the set-up wrote
        // 0 and did not just leave the register alone.
        ASSERT_EQ(VekWriteMacRegister32(handle_, BREL_FCRTH, 0x55555555u), VEK_SUCCESS);
        ASSERT_EQ(VekWriteMacRegister32(handle_, BREL_FCRTL, 0x55555555u), VEK_SUCCESS);
        // The three bits are cleared before each case; otherwise type 5 would still show the bits
        // that type 3 left behind.
        ASSERT_EQ(VekWriteMacRegister32(handle_, BREL_CTRL, Register(BREL_CTRL) & ~(0x80u | 3u << 27)), VEK_SUCCESS);
        hw->fc = c.type;
        EXPECT_TRUE(sorb_setup_fc(hw));
        EXPECT_EQ(Register(BREL_CTRL) & (0x80u | 3u << 27), c.control_bits) << c.type;
        EXPECT_EQ(Register(BREL_FCRTH), c.high) << c.type;
        EXPECT_EQ(Register(BREL_FCRTL), c.low) << c.type;
    }
}

TEST_F(First10gTest, StatisticsTotalsAddOnlyWhatWasCountedBetweenCalls) {
    Boot(First10gLine(3), false);
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    First10gDevice& device = Device();
    device.set_counter(0x2000, 5);
    device.set_counter(0x2004, 1);
    device.set_counter(0x21D8, 7);
    device.set_counter(0x2068, 3);
    // The buffer size picks the layout: 60 values keep the two halves of a counter pair apart, so
    // entry 0 is 5 alone, while 42 values join them.
    uint64_t registers[60] = {};
    ASSERT_EQ(VekGetAdapterStatistics(handle_, registers, sizeof(registers)), VEK_SUCCESS);
    EXPECT_EQ(registers[0], 5u);
    EXPECT_EQ(registers[59], 7u);
    EXPECT_EQ(registers[22], 3u);
    device.set_counter(0x2000, 2);
    uint64_t counters[42] = {};
    ASSERT_EQ(VekGetAdapterStatistics(handle_, counters, sizeof(counters)), VEK_SUCCESS);
    // The low half adds 5 and then 2. The 1 in the high half was counted by the first call and is
    // not added again.
    EXPECT_EQ(counters[0], (uint64_t(1) << 32) + 7);  // the pair 0x2000/0x2004 as one counter
    EXPECT_EQ(counters[41], 7u);
    EXPECT_EQ(counters[13], 3u);
    uint64_t small[10] = {};
    // The refused call still collects this 1, so the later total is 7 + 1 = 8. A caller loses no
    // counts by passing too small a buffer.
    device.set_counter(0x21D8, 1);
    EXPECT_EQ(VekGetAdapterStatistics(handle_, small, sizeof(small)), VEK_NOT_ENOUGH_SPACE);
    ASSERT_EQ(VekGetAdapterStatistics(handle_, registers, sizeof(registers)), VEK_SUCCESS);
    EXPECT_EQ(registers[59], 8u);  // the refused call still counted
    ASSERT_EQ(VekClearAdapterStatistics(handle_), VEK_SUCCESS);
    ASSERT_EQ(VekGetAdapterStatistics(handle_, registers, sizeof(registers)), VEK_SUCCESS);
    EXPECT_EQ(registers[0], 0u);
}

TEST_F(First10gTest, FifoReadsGoThroughTheirPages) {
    Boot(First10gLine(3), false);
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    const uint8_t first[4] = {0x11, 0x22, 0x33, 0x44};
    std::memcpy(Device().transmit_fifo().data(), first, 4);
    // The receive bytes sit 8 past the start of the page at 0x3F000, so the page register and the
    // offset within the page both matter.
    std::memcpy(Device().receive_fifo().data() + 0x3F000 + 8, first, 4);
    uint32_t value = 0;
    ASSERT_EQ(VekReadFifo32(handle_, 0x10000, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x44332211u);
    EXPECT_EQ(Register(BREL_TX_FIFO_PAGE), 0u);
    // FIFO addresses count 32-bit words: byte 0x3F008 is word 0xFC02, while the page register
    // holds a byte address. Words from 0x10000 up belong to the transmit FIFO.
    ASSERT_EQ(VekReadFifo32(handle_, (0x3F000 + 8) / 4, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x44332211u);
    EXPECT_EQ(Register(BREL_RX_FIFO_PAGE), 0x3F000u);
    // 0x12000 is the end that the range call below reports, so the end is exclusive and the last
    // readable word is 0x11FFF.
    EXPECT_EQ(VekReadFifo32(handle_, 0x12000, &value), VEK_INVALID_PARAMETER);
    uint32_t start = 0;
    uint32_t end = 0;
    ASSERT_EQ(VekGetFifoRange(handle_, 1, &start, &end), VEK_SUCCESS);
    EXPECT_EQ(start, 0x10000u);
    EXPECT_EQ(end, 0x12000u);
}

}  // namespace
}  // namespace first10g_test
