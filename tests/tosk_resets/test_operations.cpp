// LED blinking, wake-up, UDP tunnels, the alternate-RAM slots, the firmware
// version text, RSS, offload modes, FCoE filtering and the time-sync timer.
#include "resets_fixture.h"
#include "vek_private.h"
#include "vek_settings.h"

namespace tosk_resets_test {
namespace {

// Each pin has its own 32-bit register, so pin n sits at kGpio + 4 * n; pin 5, for example, is at
// 0x88114.
constexpr uint32_t kGpio = 0x88100;
constexpr uint16_t kLedCapability = 97;

class Operations : public ResetsTest {
protected:
    uint32_t Register(uint32_t offset) { return Device().Read(offset); }
};

// The LED toggles the blink asks for, in order; the LED routine itself is
// the link code's.
std::vector<int>& Toggles() {
    // The log is shared state because RecordToggle is installed as a plain function pointer and
    // cannot capture a test's locals. It outlives each blink, so it has to be cleared before the
    // next one is measured.
    static std::vector<int> toggles;
    return toggles;
}
VEK_STATUS RecordToggle(VEK_ADAPTER_HANDLE, BOOLEAN on) {
    Toggles().push_back(on ? 1 : 0);
    return VEK_SUCCESS;
}

// The port is opened step by step instead of through OpenPort, since the LED capability records
// must be in the device's configuration before Open runs.
TEST_F(Operations, ABlinkWithoutIntervalOnlyTurnsTheLedOnAndRestoresThePins) {
    Machine(FortyLine(0x1572));
    // LED pins 3, 5 and 7; pin 9 is no LED.
    for (uint32_t pin : {3u, 5u, 7u}) {
        Device().config().function_capabilities.push_back(Capability(kLedCapability, 1, 0, pin));
    }
    ASSERT_EQ(Open(kPfQueue), VEK_SUCCESS) << Log();
    // Replacing the table entry keeps the LED routine's own register writes out of the counts
    // below, so what remains on the pins comes from the blink code.
    handle_->Functions.ToggleAdapterLed = RecordToggle;
    // The value is 0x12C80. A pin qualifies only if it is listed as an LED and its register
    // carries the right port and mode; pins 5, 7 and 9 each miss one condition.
    const uint32_t ours = 0x00000C80u | 0x00012000u;  // port 0, mode field 1, bits 10-11, LED mode
    Device().Write(kGpio + 4 * 3, ours);
    Device().Write(kGpio + 4 * 5, ours | 0x8u);  // bit 3: not touched
    Device().Write(kGpio + 4 * 7, ours | 0x1u);  // another port
    Device().Write(kGpio + 4 * 9, ours);         // no LED
    struct Case {
        uint32_t seconds, interval;
        std::vector<int> toggles;
        uint64_t ns;
    };
    // Zero seconds or a zero interval gives a single "on" and no waiting. One second at 250 ms
    // gives five toggles with four gaps, 4 x 250 ms = 1 s, and ends with the LED on.
    const Case cases[] = {
        {3, 0, {1}, 0},
        {0, 250, {1}, 0},
        {1, 250, {1, 0, 1, 0, 1}, 1'000'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.seconds << " " << c.interval);
        Toggles().clear();
        // Marking the write log here leaves out the setup writes and those of earlier cases.
        const size_t from = Device().writes.size();
        const uint64_t start = Now();
        ASSERT_EQ(VekBlinkAdapterLeds(handle_, c.seconds, c.interval), VEK_SUCCESS);
        EXPECT_EQ(Toggles(), c.toggles);
        EXPECT_GE(Now() - start, c.ns);
        EXPECT_LT(Now() - start, c.ns + 1'000'000) << "no wait beyond the blinking";
        // Exactly two writes are allowed: bits 10-11 cleared (0x12080), then the saved value
        // (0x12C80). The restore also lets the next case start from the same pin state.
        EXPECT_EQ(WritesTo(kGpio + 4 * 3, from), (std::vector<uint32_t>{ours & ~0xC00u, ours}));
        for (uint32_t pin : {5u, 7u, 9u}) EXPECT_TRUE(WritesTo(kGpio + 4 * pin, from).empty()) << pin;
    }
}

TEST_F(Operations, WakeUpFiltersAndStatus) {
    OpenPort();
    Device().Write(0x6B200, 0x80000001u);
    Device().Write(0xB8080, 0x40000000u);
    // The filter mask is translated, not copied: 0xF00FF becomes 11 (bits 0, 1 and 3), 0x1234
    // becomes bit 0 alone, and 2 happens to stay 2.
    const std::pair<uint32_t, uint32_t> cases[] = {{0xF00FF, 11}, {2, 2}, {0x1234, 1}};
    for (const auto& [filters, value] : cases) {
        SCOPED_TRACE(filters);
        // The count of received commands keeps growing, so each case compares against its own
        // starting point and expects exactly four more.
        const size_t sent = Received(Pf(), 0xFF04);
        ASSERT_EQ(VekSetWakeUpFilters(handle_, filters), VEK_SUCCESS);
        EXPECT_EQ(Register(0x6B400), value);
        EXPECT_EQ(Received(Pf(), 0xFF04), sent + 4) << "the firmware carries every write";
    }
    // The values preset above must survive: only bit 5 is added to the first register and bit 0 to
    // the second, however often the filters are set.
    EXPECT_EQ(Register(0x6B200), 0x80000021u);
    EXPECT_EQ(Register(0xB8080), 0x40000001u);
    EXPECT_EQ(Register(0x6C800), 0x1u);

    // Four causes are raised at once (bits 0, 2, 8 and 16), so a clear that dropped only some of
    // them would leave a nonzero register.
    Device().RaiseWakeUp(0, 0x00010105u);
    ASSERT_EQ(VekClearWakeUpStatus(handle_), VEK_SUCCESS);
    EXPECT_EQ(Register(0x6B600), 0u);
}

TEST_F(Operations, UdpTunnelsTakeTheFirmwaresIndexAndReportItsRefusals) {
    OpenPort();
    uint8_t index = 0xEE;
    ASSERT_EQ(VekAddUdpTunnel(handle_, 4789, 0, &index), VEK_SUCCESS);
    EXPECT_EQ(index, 0);
    ASSERT_EQ(VekAddUdpTunnel(handle_, 6081, 1, &index), VEK_SUCCESS);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(Device().udp_tunnels[1].port, 6081);
    EXPECT_EQ(Last(0x0B00).Byte(21), 1);
    // The 0xEE marker shows that a refused add leaves the caller's index unwritten; port 4789
    // still occupies slot 0 at this point.
    index = 0xEE;
    EXPECT_EQ(VekAddUdpTunnel(handle_, 4789, 2, &index), VEK_TOSK_CONFIGURATION_FAILED);
    EXPECT_EQ(index, 0xEE);
    // Deletion takes the slot index, not the port number. A second delete of the same, now empty,
    // slot is reported as a failure.
    ASSERT_EQ(VekDelUdpTunnel(handle_, 0), VEK_SUCCESS);
    EXPECT_FALSE(Device().udp_tunnels[0].used);
    EXPECT_EQ(VekDelUdpTunnel(handle_, 0), VEK_TOSK_CONFIGURATION_FAILED);
}

TEST_F(Operations, TheQueueSlotsNeedTheAdminQueue) {
    // Without the kPfQueue flag the queue-backed entries of the function table stay unset, and the
    // public call answers VEK_NOT_IMPLEMENTED instead of sending anything.
    OpenPort("", 0);
    uint8_t index = 0;
    EXPECT_EQ(VekAddUdpTunnel(handle_, 4789, 0, &index), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(handle_->Functions.ReadAltRam32, nullptr);
    // The others are there at every level.
    EXPECT_NE(handle_->Functions.ResetAdapterEx, nullptr);
    EXPECT_NE(handle_->Functions.BlinkAdapterLed, nullptr);
}

TEST_F(Operations, AlternateRamSlots) {
    OpenPort();
    // The mask has to be on before the refused reads below, whose messages are checked in the log.
    VekSetDebugPrintMask(VEK_DEBUG_DIAGNOSTIC_FAILURES);
    ASSERT_EQ(VekWriteAltRam32(handle_, 5, 0x8A4B2C1Du), VEK_SUCCESS);
    EXPECT_EQ(Device().alt_ram[5], 0x8A4B2C1Du);
    // A single-word write must carry all ones in dword 24 of its command.
    EXPECT_EQ(Last(0x0900).Dword(24), 0xFFFFFFFFu);
    uint32_t value = 0x55555555u;
    ASSERT_EQ(VekReadAltRam32(handle_, 5, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x8A4B2C1Du);

    const uint32_t words[3] = {0x11223344u, 0x55667788u, 0x99AABBCCu};
    uint8_t bytes[12];
    std::memcpy(bytes, words, sizeof(bytes));
    // The length counts 32-bit words while the buffer is bytes: 3 words are 12 bytes and fill
    // slots 100 to 102.
    ASSERT_EQ(VekWriteAltRam(handle_, 100, 3, bytes), VEK_SUCCESS);
    EXPECT_EQ(Device().alt_ram[102], 0x99AABBCCu);
    uint8_t back[12];
    // The fill pattern ensures that a match can only come from data the read delivered.
    std::memset(back, 0xA5, sizeof(back));
    ASSERT_EQ(VekReadAltRam(handle_, 100, 3, back), VEK_SUCCESS);
    EXPECT_EQ(std::memcmp(back, bytes, sizeof(bytes)), 0);

    sim::adminq::Fault refuse;
    refuse.retval = 14;
    // Single and block transfers, in both directions, use separate opcodes, so each of the four
    // calls below needs its own refusal.
    for (uint16_t opcode : {0x0900, 0x0901, 0x0902, 0x0903}) {
        refuse.opcode = opcode;
        Device().faults.push_back(refuse);
    }
    EXPECT_EQ(VekWriteAltRam32(handle_, 6, 1), VEK_TOSK_ALT_RAM_WRITE_FAILED);
    EXPECT_EQ(VekWriteAltRam(handle_, 100, 3, bytes), VEK_TOSK_ALT_RAM_WRITE_FAILED);
    EXPECT_EQ(VekReadAltRam32(handle_, 7, &value), VEK_TOSK_ALT_RAM_READ_FAILED);
    EXPECT_EQ(VekReadAltRam(handle_, 100, 3, back), VEK_TOSK_ALT_RAM_READ_FAILED);
    EXPECT_TRUE(Logged("_VekToskReadAltRam32: read failed at address: 7")) << Log();
    // The message prints the address in hexadecimal: slot 100 appears as 64.
    EXPECT_TRUE(Logged("_VekToskReadAltRam: read failed at address: 64"));
    EXPECT_EQ(Device().alt_ram[6], 0u);
}

TEST_F(Operations, TheFirmwareVersionText) {
    struct Case {
        const char* keys;
        const char* text;
    };
    // The first text ends in a space because the suffix after the API version is empty there; with
    // direct access, DBG takes that place.
    for (const Case& c : {Case{"fw=6.1 api=1.9", "FW:6.1 API:1.9 "}, Case{"fw=12.34 api=1.11 direct-access",
                                                                         "FW:12.34 API:1.11 DBG"}}) {
        SCOPED_TRACE(c.keys);
        OpenPort(c.keys);
        char text[64];
        // Filling the buffer with nonzero characters exposes a missing terminator.
        std::memset(text, 'x', sizeof(text));
        ASSERT_EQ(VekGetFirmwareVersion(handle_, text), VEK_SUCCESS);
        EXPECT_STREQ(text, c.text);
    }
    sim::adminq::Fault refuse;
    refuse.opcode = 0x0001;
    refuse.retval = 14;
    Device().faults.push_back(refuse);
    char text[64];
    std::memset(text, 'x', sizeof(text));
    EXPECT_EQ(VekGetFirmwareVersion(handle_, text), 0xC86A0A02u);
    // On failure the text is emptied, so a caller that ignores the status prints nothing instead
    // of stale bytes.
    EXPECT_STREQ(text, "");
    EXPECT_TRUE(Logged("Failed to fetch firmware version\n"));
}

TEST_F(Operations, SetOffloadModeWithTheCurrentModeTouchesNothing) {
    OpenPort();
    // The current mode is planted by hand so that the request equals it; neither a register write
    // nor a queue command may follow.
    handle_->CurrentOffloadMode = 0x10000;
    const size_t writes = Device().writes.size();
    const size_t commands = Pf().received.size();
    EXPECT_EQ(_VekToskSetOffloadMode(handle_, 0x10000), VEK_TOSK_NO_OFFLOAD_CHANGE);
    EXPECT_EQ(Device().writes.size(), writes);
    EXPECT_EQ(Pf().received.size(), commands);
}

TEST_F(Operations, TimeStampingFollowsTheOffloadMode) {
    OpenPort();
    Device().Write(0x1E4200, 0x00000301u);
    Device().Write(0x85020, 0x00000502u);
    handle_->CurrentOffloadMode = 0;
    ASSERT_EQ(_VekToskSetOffloadMode(handle_, 0x10000), VEK_SUCCESS);
    // Only bit 31 is switched on in both registers; the preset low bits stay as they were.
    EXPECT_EQ(Register(0x1E4200), 0x80000301u);
    EXPECT_EQ(Register(0x85020), 0x80000502u);
    VEK_TIMESYNC_SETTINGS settings = {};
    ASSERT_EQ(VekGetTimesyncSettings(handle_, &settings), VEK_SUCCESS);
    EXPECT_EQ(settings.SystemTimerPeriod.Mantissa, 1600u);
    EXPECT_EQ(settings.SystemTimerPeriod.Exponent, 1);

    handle_->CurrentOffloadMode = 0x10000;
    // This status does not mean that nothing was written: the time-stamp enable bits are cleared
    // even though no other offload change was needed.
    EXPECT_EQ(_VekToskSetOffloadMode(handle_, 0), VEK_TOSK_NO_OFFLOAD_CHANGE);
    EXPECT_EQ(Register(0x1E4200), 0x00000301u);
    EXPECT_EQ(Register(0x85020), 0x00000502u);

    // A MAC configuration with CRC on, then the loopback register's flag.
    handle_->CurrentOffloadMode = 0;
    ASSERT_EQ(_VekToskSetOffloadMode(handle_, 0x1), VEK_SUCCESS);
    EXPECT_EQ(Register(0x1E3560) & 0x8u, 0x8u);
}

TEST_F(Operations, RssThroughTheFirmwareOnTheSecondMacGeneration) {
    OpenPort("", kPfQueue, 0x37D0);
    ASSERT_EQ(handle_->MacType, 0x50003u);
    ASSERT_EQ(VekSetupRss(handle_, TRUE), VEK_SUCCESS) << Log();
    EXPECT_EQ(Register(0x1C0AC0) & 0x10000u, 0x10000u) << "a table of 512";
    ASSERT_EQ(Device().rss_keys.count(0), 1u);
    const std::vector<uint8_t>& key = Device().rss_keys[0];
    // The device key is 52 bytes long but the driver's has 40, so the last 12 bytes must be zero.
    EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.begin() + 40),
              std::vector<uint8_t>(VekRssRandomKey, VekRssRandomKey + 40));
    EXPECT_EQ(std::vector<uint8_t>(key.begin() + 40, key.end()), std::vector<uint8_t>(12, 0));
    const std::vector<uint8_t>& lut = Device().rss_luts[0];
    ASSERT_EQ(lut.size(), 512u);
    // The table spreads over eight queues in turn: entry 7 holds 7, entry 8 starts again at 0 and
    // entry 511 holds 7.
    for (size_t i = 0; i < lut.size(); ++i) ASSERT_EQ(lut[i], i & 7) << i;
    EXPECT_EQ(Register(0x245900), 0x80000000u);
    EXPECT_EQ(Register(0x245980), 0x7A1Eu);

    ASSERT_EQ(VekSetupRss(handle_, FALSE), VEK_SUCCESS);
    EXPECT_EQ(Register(0x245900), 0u);
    EXPECT_EQ(Register(0x245980), 0u);

    VekSetDebugPrintMask(VEK_DEBUG_DIAGNOSTIC_FAILURES);
    // Refusing the key command makes setup fail with the same status that a refused version query
    // gives for answer 14.
    Device().faults.push_back(Answer(0x0B02, 14));
    EXPECT_EQ(VekSetupRss(handle_, TRUE), 0xC86A0A02u);
    EXPECT_TRUE(Logged("ERROR: failed to setup RSS Key (SC -"));
}

TEST_F(Operations, RssThroughTheRegistersOnTheFirstMacGeneration) {
    OpenPort();
    ASSERT_NE(handle_->MacType, 0x50003u);
    // The capabilities are set in the driver's private copy after the open, since that is where
    // the setup looks for the table size.
    ToskPrivate(handle_)->hw.dev_caps.rss = 1;
    ToskPrivate(handle_)->hw.dev_caps.rss_table_size = 512;
    ASSERT_EQ(VekSetupRss(handle_, TRUE), VEK_SUCCESS) << Log();
    EXPECT_EQ(Register(0x244800), 0xDA565A6Du);  // the sample key, first byte lowest
    // Four one-byte entries share a register and registers lie 128 bytes apart. A table of 512
    // needs 128 of them, so number 127 is the last and holds entries 508 to 511, queues 4 to 7,
    // lowest entry in the lowest byte.
    EXPECT_EQ(Register(0x240000 + 128 * 127), 0x07060504u);
    // An empty key store proves that no key went through the firmware on this path.
    EXPECT_TRUE(Device().rss_keys.empty());
    EXPECT_EQ(Register(0x245900), 0x80000000u);
}

TEST_F(Operations, FcoeFiltering) {
    OpenPort("direct-access");
    Device().Write(0x245980, 0x00000F0Fu);
    EXPECT_EQ(VekEnableRxFcoeFiltering(handle_, FALSE), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(Register(0x245980), 0x00000F0Fu & ~0x30u);
    Device().Write(0x269BA4, 0x0000000Fu);
    Device().Write(0x245700, 0x00000AFFu);
    ASSERT_EQ(VekEnableRxFcoeFiltering(handle_, TRUE), VEK_SUCCESS);
    EXPECT_EQ(Register(0x1C0AC0) & 0x40000u, 0x40000u);
    // Enabling adds bits 4-5 to the preset 0xF0F. The next two registers are also modified in
    // place: 0xF loses bit 2, and 0xAFF keeps its upper bits while the low byte becomes 0x11.
    EXPECT_EQ(Register(0x245980), 0x00000F3Fu);
    EXPECT_EQ(Register(0x269BA4), 0x0000000Bu);
    EXPECT_EQ(Register(0x245700), 0x00000A11u);
    EXPECT_EQ(Register(0x205800 + 4 * Block()->main_vsi_seid) & 0x800u, 0x800u);
}

TEST_F(Operations, TheSystemTimerAndTimeAdjustments) {
    OpenPort("direct-access");
    // 1.6 ns at exponent 1: (2 x 1600) x 2^32 / 1000 = 3.2 x 2^32.
    ASSERT_EQ(VekTimesyncSetupSystemTimer(handle_, 1600, 0, 1), VEK_SUCCESS);
    // The 64-bit increment is split over two registers: the fraction 0.2 x 2^32 goes in the low
    // one and the whole part, 3, in the high one.
    EXPECT_EQ(Register(0x1E4040), 0x33333333u);
    EXPECT_EQ(Register(0x1E4060), 3u);
    // Half the nominal period either side.
    ASSERT_EQ(VekTimesyncSetupSystemTimer(handle_, 2400, 0, 1), VEK_SUCCESS);
    // 2 x 2400 / 1000 is 4.8, so the whole part is 4; 800 gives 1.6 and a whole part of 1.
    EXPECT_EQ(Register(0x1E4060), 4u);
    ASSERT_EQ(VekTimesyncSetupSystemTimer(handle_, 800, 0, 1), VEK_SUCCESS);
    EXPECT_EQ(Register(0x1E4060), 1u);
    // One step outside 800 to 2400 is rejected with status 1, and the register keeps the last
    // accepted value.
    ASSERT_EQ(VekTimesyncSetupSystemTimer(handle_, 2401, 0, 1), 1u);
    ASSERT_EQ(VekTimesyncSetupSystemTimer(handle_, 799, 0, 1), 1u);
    EXPECT_EQ(Register(0x1E4060), 1u);

    const size_t from = Device().writes.size();
    const struct {
        int64_t adjustment;
    } cases[] = {{-5}, {0}, {7}, {0x7FFFFFFF}};
    for (const auto& c : cases) {
        // The signed value is passed as two 32-bit halves; -5 becomes 0xFFFFFFFB low and
        // 0xFFFFFFFF high.
        const uint64_t raw = static_cast<uint64_t>(c.adjustment);
        ASSERT_EQ(VekTimesyncWriteTimeAdjustment(handle_, static_cast<uint32_t>(raw), static_cast<uint32_t>(raw >> 32)),
                  VEK_SUCCESS);
    }
    // The register takes sign and magnitude, not two's complement: -5 is written as bit 31 plus 5.
    // Four calls give three writes because an adjustment of zero succeeds without touching the
    // register.
    EXPECT_EQ(WritesTo(0x1E4280, from), (std::vector<uint32_t>{0x80000005u, 7u, 0x7FFFFFFFu}));
}

}  // namespace
}  // namespace tosk_resets_test
