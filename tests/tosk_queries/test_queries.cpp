// The adapter queries: firmware status, RSS, wake-up status, part number,
// packet context, bus information, and the slots that serve them.
#include <cstring>

#include "queries_fixture.h"
#include "vek_device.h"

namespace tosk_queries_test {
namespace {

// Drives the adapter queries against a simulated device. A case plants the state a query reads,
// which may be capability fields in the hardware structure, flags in the driver's block,
// shadow-RAM words or register values, then calls the query and checks its status and outputs.
// Outputs are often filled with a pattern such as 0xA5A5A5A5 beforehand, so a value left alone can
// be told from a written 0. Most cases call the family's routine directly, while the last fills
// the function slots and goes through the public API.
class Queries : public QueriesTest {};

TEST_F(Queries, FirmwareStatusNeedsTheQueueStartedAndStillUp) {
    struct Case {
        uint8_t initialised, started_once;
        uint32_t expected;
    };
    // All four combinations of the two flags: status 0 needs both set, and either one missing
    // gives 1. The call itself succeeds each time, so a caller must look at the status and not
    // only at the return value.
    for (const Case& c : {Case{1, 1, 0}, Case{1, 0, 1}, Case{0, 1, 1}, Case{0, 0, 1}}) {
        block().aq_initialized = c.initialised;
        block().aq_started_once = c.started_once;
        uint32_t status = 0xA5A5A5A5u;
        EXPECT_EQ(_VekToskGetFirmwareStatus(handle_, &status), VEK_SUCCESS);
        EXPECT_EQ(status, c.expected) << int(c.initialised) << int(c.started_once);
    }
    EXPECT_EQ(_VekToskGetFirmwareStatus(handle_, nullptr), 1u);
}

constexpr const char* kDriverless =
    "kw-module absent\n"
    "pci-driver tosk version=2.3.4-k\n"
    "pci 0000:04:00.0 id=8086:1085 class=020000 bar0=mem:0xc0000000:4K driver=tosk if=eth4\n";

// Derives from NvmTest and not from QueriesTest, whose SetUp opens the adapter; here the test
// installs it and connects the base driver step by step.
class DriverlessQueries : public NvmTest {
protected:
    DriverlessQueries() : NvmTest(kDriverless, true) {}
};

// Without an admin queue of its own the firmware counts as usable when the
// base driver reads shadow-RAM word 0.
TEST_F(DriverlessQueries, FirmwareStatusFromShadowRamWordZero) {
    Install(Config());
    device_->ServeBaseDriver(*function_);
    ASSERT_GE(handle_->BaseDriverConnection, 0);
    ASSERT_EQ(tosk_init_nvm(hw()), TOSK_SUCCESS);
    // Fills the ReadEeprom16 slot, through which the status query reaches the shadow RAM.
    _VekToskFillNvmFlashSlots(handle_);
    uint32_t status = 0xA5A5A5A5u;
    // Counted after the set-up, so that only the query's own request is measured.
    const size_t requests = device_->base_driver_requests.size();
    EXPECT_EQ(_VekToskGetFirmwareStatus(handle_, &status), VEK_SUCCESS);
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(device_->base_driver_requests.size(), requests + 1);
    EXPECT_EQ(device_->base_driver_requests.back().command, 11u);
    EXPECT_EQ(device_->base_driver_requests.back().offset, 0u);
    // With the slot gone word 0 cannot be read: the query still returns success and reports the
    // failure as status 1.
    handle_->Functions.ReadEeprom16 = nullptr;
    EXPECT_EQ(_VekToskGetFirmwareStatus(handle_, &status), VEK_SUCCESS);
    EXPECT_EQ(status, 1u);
}

TEST_F(Queries, RssSpecsAndTheLookupTable) {
    hw()->dev_caps.rss = 1;
    hw()->dev_caps.rss_table_size = 512;
    uint32_t queues = 0xA5A5A5A5u, table = 0xA5A5A5A5u;
    EXPECT_EQ(_VekToskGetRssHwSpecs(handle_, &queues, &table), VEK_SUCCESS);
    EXPECT_EQ(queues, 8u);
    EXPECT_EQ(table, 512u);
    hw()->dev_caps.rss = 0;
    // Refilled because the supported call has just written both; the unsupported one must leave
    // them as they are.
    queues = table = 0xA5A5A5A5u;
    EXPECT_EQ(_VekToskGetRssHwSpecs(handle_, &queues, &table), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(queues, 0xA5A5A5A5u);
    EXPECT_TRUE(Logged("RSS is not supported by this device.\n"));

    // Register 5 holds entries 20-23, lowest byte first; the register number
    // wraps at 128.
    device_->stuck[0x240000 + 128 * 5] = 0x44332211u;
    const uint32_t expected[] = {0x11, 0x22, 0x33, 0x44};
    // Four one-byte entries share a register: entry 22 is byte 2 of register 5, 0x33. Entry 4 *
    // 133 + 2 = 534 falls in register 133, which wraps to 5 and gives the same byte.
    for (uint32_t j = 0; j < 4; ++j) {
        EXPECT_EQ(_VekToskGetQueueFromRDTable(handle_, 20 + j), expected[j]);
        EXPECT_EQ(_VekToskGetQueueFromRDTable(handle_, 4 * (128 + 5) + j), expected[j]);
    }
    EXPECT_EQ(tosk_get_absolute_queue(handle_, 3), 3u);
    // The block's first queue is added to the relative number: 130 + 3 = 133.
    block().first_queue = 130;
    EXPECT_EQ(tosk_get_absolute_queue(handle_, 3), 133u);
}

TEST_F(Queries, RegisterRssSetUpWritesTheSampleKeyAndSpreadsTheTableOverEightQueues) {
    hw()->dev_caps.rss_table_size = 64;
    // 64 entries at four to a register fill registers 0 to 15; the seventeenth is a guard that
    // must keep its pattern.
    for (uint32_t i = 0; i <= 16; ++i) device_->Write(0x240000 + 128 * i, 0xA5A5A5A5u);
    // Guard for the key: its registers end at index 12.
    device_->Write(0x244800 + 128 * 13, 0xA5A5A5A5u);
    EXPECT_EQ(_VekToskSetupRssRegisters(handle_), VEK_SUCCESS);
    EXPECT_EQ(device_->Read(0x244800), 0xDA565A6Du);  // first byte lowest
    EXPECT_EQ(device_->Read(0x244800 + 128 * 9), 0xFA01ACBEu);
    for (uint32_t i = 10; i < 13; ++i) EXPECT_EQ(device_->Read(0x244800 + 128 * i), 0u) << i;
    EXPECT_EQ(device_->Read(0x244800 + 128 * 13), 0xA5A5A5A5u);
    for (uint32_t i = 0; i < 16; ++i) {
        // Entry n holds n modulo 8, so even registers hold queues 0 to 3 and odd ones 4 to 7, the
        // lowest entry in the lowest byte.
        EXPECT_EQ(device_->Read(0x240000 + 128 * i), i % 2 == 0 ? 0x03020100u : 0x07060504u) << i;
    }
    EXPECT_EQ(device_->Read(0x240000 + 128 * 16), 0xA5A5A5A5u);

    // A size past the table's 128 registers leaves the key after it alone.
    hw()->dev_caps.rss_table_size = 640;
    // 640 entries would take 160 registers, and register 144 would be 0x240000 + 0x4800 =
    // 0x244800, the key's first. The writing therefore has to stop at register 127.
    EXPECT_EQ(_VekToskSetupRssRegisters(handle_), VEK_SUCCESS);
    EXPECT_EQ(device_->Read(0x240000 + 128 * 127), 0x07060504u);
    EXPECT_EQ(device_->Read(0x244800), 0xDA565A6Du);
}

TEST_F(Queries, WakeUpStatusAddsItsBitsOnlyWhenBitTwoIsSet) {
    struct Case {
        uint32_t reg, expected;
    };
    // The flags start at 0x100 to show that bits are added and not assigned. 0x7 adds its low two
    // bits, giving 0x103, but not bit 2 itself; 0x3 and 0xFFFFFFF8 have bit 2 clear and add
    // nothing.
    for (const Case& c : {Case{0x7, 0x103}, Case{0x5, 0x101}, Case{0x3, 0x100}, Case{0xFFFFFFF8u, 0x100}}) {
        device_->stuck[0x6B600] = c.reg;
        uint32_t flags = 0x100;
        EXPECT_EQ(_VekToskGetWakeUpStatus(handle_, &flags), VEK_SUCCESS);
        EXPECT_EQ(flags, c.expected) << std::hex << c.reg;
    }
    EXPECT_EQ(_VekToskGetWakeUpStatus(handle_, nullptr), 1u);
}

TEST_F(Queries, PartNumberUnderNvmOwnership) {
    Words()[0x15] = 0xFAFA;
    // Points to the block at word 0x40, where the length word counts itself.
    Words()[0x16] = 0x0040;
    Words()[0x40] = 4;  // the length word and three words of text
    // Each word carries two characters, the first in the high byte.
    Words()[0x41] = 'G' << 8 | '1';
    Words()[0x42] = '2' << 8 | '3';
    Words()[0x43] = '4' << 8 | '5';
    char text[16];
    std::memset(text, 'x', sizeof(text));
    uint32_t size = sizeof(text);
    const size_t requests = Received(Pf(), 0x0008);
    EXPECT_EQ(_VekToskReadPartNumberString(handle_, text, &size), VEK_SUCCESS);
    EXPECT_STREQ(text, "G12345");
    // One command covers the whole string, however many words are read.
    EXPECT_EQ(Received(Pf(), 0x0008), requests + 1);
    EXPECT_FALSE(device_->nvm_held());

    // No PBA marker: the read fails and the ownership still goes back.
    Words()[0x15] = 0x1234;
    EXPECT_EQ(_VekToskReadPartNumberString(handle_, text, &size), VEK_EEPROM_READ_FAILURE);
    EXPECT_TRUE(Logged("ERROR: Failed to read Part Number string.\n"));
    EXPECT_FALSE(device_->nvm_held());
    EXPECT_EQ(_VekToskReadPartNumberString(handle_, text, nullptr), 1u);
}

TEST_F(Queries, PacketContextCountsAsChangedOnlyOutsideItsFreeBytes) {
    uint8_t current[36];
    // Gives each byte a different value; byte 29 becomes 0x41 + 87 = 0x98.
    for (unsigned i = 0; i < 36; ++i) current[i] = static_cast<uint8_t>(0x41 + 3 * i);
    struct Case {
        const char* name;
        unsigned byte;  // the byte the new record changes
        uint8_t changed_flag;
    };
    // Byte 29 is the changed flag: the caller's value stays unless
    // something else changed.
    for (const Case& c : {Case{"header flags", 0, 0x41 + 3 * 29}, Case{"header flags", 1, 0x41 + 3 * 29},
                          Case{"payload length", 24, 0x41 + 3 * 29}, Case{"payload length", 25, 0x41 + 3 * 29},
                          Case{"changed flag", 29, 0x7E}, Case{"MSS", 20, 1}, Case{"tunnel", 32, 1},
                          Case{"last", 35, 1}, Case{"MAC length", 2, 1}}) {
        SCOPED_TRACE(c.name + std::to_string(c.byte));
        // Restored for each row, since the call before has replaced the stored context.
        std::memcpy(&handle_->PacketContext, current, sizeof(current));
        uint8_t record[36];
        std::memcpy(record, current, sizeof(record));
        // The XOR with a nonzero value guarantees a difference, and 0x7E differs from the 0x98
        // already in byte 29.
        record[c.byte] = c.byte == 29 ? 0x7E : static_cast<uint8_t>(record[c.byte] ^ 0x5A);
        EXPECT_EQ(_VekToskUpdatePacketContextInfo(handle_, record), VEK_SUCCESS);
        uint8_t stored[36];
        std::memcpy(stored, &handle_->PacketContext, sizeof(stored));
        // The whole new record is stored in either case; only byte 29 may differ from what the
        // caller passed, becoming 1 when a byte that counts has changed.
        record[29] = c.changed_flag;
        EXPECT_EQ(std::memcmp(stored, record, sizeof(stored)), 0);
    }
    EXPECT_EQ(_VekToskUpdatePacketContextInfo(handle_, nullptr), 1u);
}

TEST_F(Queries, BusInformationFromTheLinkStatusWord) {
    struct Case {
        uint16_t link_status;
        uint32_t width, speed;
    };
    // x16 (0x10) is not among the widths the routine knows.
    const Case cases[] = {{0x0043, 4, 8000}, {0x0103, 0, 8000}, {0x0011, 1, 2500}, {0x0022, 2, 5000},
                          {0x0081, 8, 2500}, {0x0034, 0, 0},    {0x0044, 4, 0},    {0xF080, 8, 0}};
    // The low four bits select the speed and the bits from 4 up the width: 0x0043 is width 4 at
    // code 3, 8000. An unknown code gives 0 for its own field only, as 0x0044 shows, and the top
    // bits of 0xF080 do not disturb its width of 8.
    for (const Case& c : cases) {
        hw()->bus.width = hw()->bus.speed = hw()->bus.type = 0xA5A5A5A5u;
        tosk_set_bus_info(hw(), c.link_status);
        EXPECT_EQ(hw()->bus.type, 3u);
        EXPECT_EQ(hw()->bus.width, c.width) << std::hex << c.link_status;
        EXPECT_EQ(hw()->bus.speed, c.speed) << std::hex << c.link_status;
    }
}

// The filler's rows reach these operations through the public API.
TEST_F(Queries, SlotsServeTheQueries) {
    handle_->RegisterSet = Window();
    handle_->InitFlags = 0x20000000u;
    ASSERT_EQ(_VekToskInitAdapterFunctions(handle_, 0), VEK_SUCCESS);
    hw()->dev_caps.rss = 1;
    hw()->dev_caps.rss_table_size = 64;
    uint32_t queues = 0, table = 0;
    EXPECT_EQ(VekGetRssHwSpecs(handle_, &queues, &table), VEK_SUCCESS);
    EXPECT_EQ(table, 64u);
    // Entry 1 is the second byte of register 0, hence queue 6.
    device_->stuck[0x240000] = 0x00000600u;
    EXPECT_EQ(VekGetQueueFromRDTable(handle_, 1), 6u);
    device_->stuck[0x85140] = 0;
    uint64_t stamp = 1;
    EXPECT_EQ(VekTimesyncGetRxPacketTimestamp(handle_, &stamp), VEK_TOSK_NO_TIMESTAMP);
    block().aq_initialized = block().aq_started_once = 1;
    uint32_t status = 7;
    EXPECT_EQ(VekGetFirmwareStatus(handle_, &status), VEK_SUCCESS);
    EXPECT_EQ(status, 0u);
    const VEK_ADAPTER_FUNCTIONS& slots = handle_->Functions;
    EXPECT_NE(slots.ReadPartNumberString, nullptr);
    EXPECT_NE(slots.UpdatePacketContextInfo, nullptr);
    EXPECT_NE(slots.GetWakeUpStatus, nullptr);
    EXPECT_NE(slots.TimesyncAdjustForClockRateError, nullptr);
    EXPECT_NE(slots.TimesyncClearTxPacketTimestamp, nullptr);
    // Without the shadow-RAM level no part number.
    std::memset(&handle_->Functions, 0, sizeof(handle_->Functions));
    // The slots were cleared above so that a pointer from the first filling cannot be mistaken for
    // one set at this level.
    handle_->InitFlags = 0x80000000u;
    ASSERT_EQ(_VekToskInitAdapterFunctions(handle_, 0), VEK_SUCCESS);
    EXPECT_EQ(handle_->Functions.ReadPartNumberString, nullptr);
    EXPECT_NE(handle_->Functions.GetWakeUpStatus, nullptr);
}

}  // namespace
}  // namespace tosk_queries_test
