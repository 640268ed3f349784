// Driverless mode: every admin command goes to the firmware through the
// base driver's NVM interface.
#include "fortygigabit_fixture.h"

namespace fortygigabit_test {
namespace {

// Sends admin commands on a machine without the kernel module, whose one listed function is bound
// to the base driver, and checks what the firmware model gets from that driver. The fixture opens
// the adapter, lets the model serve the driver's function and insists on an open connection before
// a test body runs. Tests call either the ordinary command wrappers or the driver exchange
// functions directly, then judge by status, by the descriptor written back and by the model's list
// of driver commands.
constexpr const char* kDriverless =
    "kw-module absent\n"
    "pci-driver tosk version=2.3.4-k\n"
    "pci 0000:04:00.0 id=8086:1085 class=020000 bar0=mem:0xc0000000:4K driver=tosk if=eth4\n";

class BaseDriver : public FortygigabitTest {
protected:
    BaseDriver() : FortygigabitTest(kDriverless, true) {}
    void SetUp() override {
        FortygigabitTest::SetUp();
        Install();
        // Takes the model and the PCI function that Install sets, so it must follow it. Install
        // looks on bus 4 by default and finds the function described above rather than adding one.
        device_->ServeBaseDriver(*function_);
        ASSERT_GE(handle_->BaseDriverConnection, 0);
    }
};

TEST_F(BaseDriver, CommandsReachTheFirmwareThroughTheDriver) {
    uint16_t fw_major = 0, api_minor = 0;
    ASSERT_EQ(tosk_aq_get_firmware_version(hw(), &fw_major, nullptr, nullptr, nullptr, &api_minor, nullptr),
              TOSK_SUCCESS);
    EXPECT_EQ(fw_major, 7);
    EXPECT_EQ(api_minor, 9);
    uint8_t data[8] = {};
    device_->config().shadow_ram[2] = 0xBEEF;
    // The driver speaks for its function: a read needs the NVM resource it takes.
    EXPECT_EQ(tosk_aq_read_nvm(hw(), 0, 4, sizeof(data), data, true, nullptr), TOSK_ERR_ADMIN_QUEUE_ERROR);
    uint64_t held = 0;
    ASSERT_EQ(tosk_aq_request_resource(hw(), 1, 1, 0, &held, nullptr), TOSK_SUCCESS);
    ASSERT_EQ(tosk_aq_read_nvm(hw(), 0, 4, sizeof(data), data, true, nullptr), TOSK_SUCCESS);
    EXPECT_EQ(data[0], 0xEF);
    EXPECT_EQ(data[1], 0xBE);
    // Four commands: the version, the refused read, the resource request and the read that worked.
    // The refused one counts too, which puts the good read at index 3.
    ASSERT_EQ(device_->base_driver_commands.size(), 4u);
    EXPECT_EQ(device_->base_driver_commands[3].desc.datalen, 8);
    // A firmware refusal is a failed command, with or without data.
    AddFault(Answer(0x0003, 5));
    EXPECT_EQ(tosk_aq_queue_shutdown(hw(), false), TOSK_ERR_ADMIN_QUEUE_ERROR);
    // The library's own queue never starts in driverless mode.
    EXPECT_EQ(VekInitializeAdminQ(handle_, 32), 0xC86A0A00u);
    EXPECT_TRUE(Pf().received.empty());
}

TEST_F(BaseDriver, ExchangeArgumentsAndBusyAnswers) {
    tosk_aq_desc desc;
    tosk_aq_fill_direct_desc(&desc, 0x0003);
    uint16_t length = 0;
    EXPECT_EQ(_VekToskBaseDriverExecuteAqCommand(handle_, &desc, nullptr, &length, FALSE), VEK_SUCCESS);
    length = 4;
    EXPECT_EQ(_VekToskBaseDriverExecuteAqCommand(handle_, &desc, nullptr, &length, FALSE), 1u);
    EXPECT_EQ(device_->base_driver_commands.size(), 1u);

    // Three busy answers have to cost at least 15 ms of simulated time, 5 ms each on average,
    // before the command succeeds.
    device_->base_driver_busy = 3;
    const uint64_t before = Now();
    length = 0;
    tosk_aq_fill_direct_desc(&desc, 0x0001);
    EXPECT_EQ(_VekToskBaseDriverExecuteAqCommand(handle_, &desc, nullptr, &length, FALSE), VEK_SUCCESS);
    EXPECT_GE(Now() - before, 15'000'000u);
    EXPECT_EQ(desc.addr_low & 0xFFFFu, 1u);  // the firmware's API major, written back

    // With the wait flag, the descriptor is read back by its opcode.
    tosk_aq_fill_direct_desc(&desc, 0x0702);
    EXPECT_EQ(_VekToskBaseDriverExecuteAqCommand(handle_, &desc, nullptr, &length, TRUE), 0xC86A0A02u);
    EXPECT_EQ(desc.retval, sim::fortygigabit::kRcNotPermitted);  // an erase without the NVM resource
}

TEST_F(BaseDriver, AReplyLongerThanTheCallersRoomIsReportedWithItsSize) {
    uint8_t data[16] = {};
    tosk_aq_desc desc;
    tosk_aq_fill_direct_desc(&desc, 0x0107);
    desc.flags |= TOSK_AQ_FLAG_BUF;
    uint16_t length = sizeof(data);
    AddFault(Length(0x0107, 40));
    EXPECT_EQ(_VekToskBaseDriverExecuteAqCommand(handle_, &desc, data, &length, FALSE), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(length, 40);
    EXPECT_EQ(desc.datalen, 40);

    // Room for the 32-byte descriptor and 16 bytes of data, while the reply needs 32 + 40 = 72.
    // The size is read and written by the call, so it is set again each time; 31 is one byte short
    // of a descriptor.
    uint8_t exchange[48] = {};
    uint32_t size = sizeof(exchange);
    EXPECT_EQ(_VekToskBaseDriverGetDescriptor(handle_, 0x0107, 1, exchange, &size), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(size, 72u);
    size = 31;
    EXPECT_EQ(_VekToskBaseDriverGetDescriptor(handle_, 0x0107, 1, exchange, &size), 1u);
    size = sizeof(exchange);
    EXPECT_EQ(_VekToskBaseDriverGetDescriptor(handle_, 0x0108, 1, exchange, &size), 0xC86A0A02u);
}

TEST_F(BaseDriver, TheToolsQueueIsTheDriversAndNeedsNoSetUp) {
    hw()->aq.use_tools_aq = 1;
    // The reference is counted, yet no register of the model is written.
    EXPECT_EQ(_VekToskAcquireToolsAq(handle_, TRUE), VEK_SUCCESS);
    EXPECT_EQ(block().tools_aq_references, 1);
    EXPECT_EQ(_VekToskReleaseToolsAq(handle_), VEK_SUCCESS);
    EXPECT_TRUE(device_->writes.empty());
}

}  // namespace
}  // namespace fortygigabit_test
