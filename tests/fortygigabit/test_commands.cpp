// The admin command wrappers: argument checks, descriptor layouts and reply
// reads, over the firmware model.
#include <array>
#include <functional>

#include "fortygigabit_fixture.h"
#include "shared/tosk_nvm.h"

namespace fortygigabit_test {
namespace {

// Drives the admin command wrappers through a started send ring and compares three things: the
// descriptor and buffer the firmware model received, the values handed back, and the status. Tests
// steer the model by changing its configuration, its clock or its list of faults. A refusal by the
// library leaves the count of received commands unchanged, while a refusal by the firmware raises
// it, so tests take the count beforehand; start-up has already sent commands of its own. Where
// only the layout matters, the wrapper's status is dropped and the last received descriptor is
// read instead.
class Commands : public FortygigabitTest {
protected:
    void SetUp() override {
        FortygigabitTest::SetUp();
        Config config;
        config.phy_counters = {1000, 2000};
        // Every word holds its own index, so data read back tells where it came from: byte offset
        // 0x40 is word 0x20 and yields the bytes 20 00.
        for (uint16_t i = 0; i < config.shadow_ram.size(); ++i) config.shadow_ram[i] = i;
        Install(config);
        ASSERT_EQ(tosk_aq_start(hw()), TOSK_SUCCESS);
    }
    size_t Sent() { return Pf().received.size(); }
};

// NVM reads and shadow-RAM updates run only for the function that holds
// the NVM resource, an update only when it was granted for writing; the
// refusal is "not permitted" (1) and leaves buffer and words as they were.
TEST_F(Commands, NvmCommandsNeedTheResourceForTheirAccess) {
    constexpr uint16_t kNotPermitted = 1;
    uint64_t held = 0;
    const uint8_t fresh[4] = {0xA1, 0xB2, 0xC3, 0xD4};
    // The buffer is filled with 0xEE before each read, so a refused read that copied anything
    // would show.
    auto read = [&](std::array<uint8_t, 4>& data) {
        data.fill(0xEE);
        return tosk_aq_read_nvm(hw(), 0, 0x40, 4, data.data(), true, nullptr);
    };
    auto update = [&] { return tosk_aq_update_nvm(hw(), 0, 0x40, 4, const_cast<uint8_t*>(fresh), true, 0, nullptr); };
    std::array<uint8_t, 4> data;
    const std::array<uint8_t, 4> untouched = {0xEE, 0xEE, 0xEE, 0xEE};

    EXPECT_EQ(read(data), TOSK_ERR_ADMIN_QUEUE_ERROR);
    EXPECT_EQ(hw()->aq.asq_last_status, kNotPermitted);
    EXPECT_EQ(data, untouched);
    EXPECT_EQ(update(), TOSK_ERR_ADMIN_QUEUE_ERROR);
    EXPECT_EQ(hw()->aq.asq_last_status, kNotPermitted);
    EXPECT_EQ(device_->config().shadow_ram[0x20], 0x20);
    EXPECT_EQ(device_->config().shadow_ram[0x21], 0x21);

    // Read access: reads, but no update.
    ASSERT_EQ(tosk_aq_request_resource(hw(), 1, TOSK_RESOURCE_READ, 0, &held, nullptr), TOSK_SUCCESS);
    ASSERT_EQ(read(data), TOSK_SUCCESS);
    EXPECT_EQ(data, (std::array<uint8_t, 4>{0x20, 0x00, 0x21, 0x00}));
    EXPECT_EQ(update(), TOSK_ERR_ADMIN_QUEUE_ERROR);
    EXPECT_EQ(hw()->aq.asq_last_status, kNotPermitted);
    EXPECT_EQ(device_->config().shadow_ram[0x20], 0x20);
    // The read grant goes back before write access is requested, since a request made while a
    // grant is held gets a not-ready answer. The read that follows shows that permission ends with
    // the release and not only with the hold time.
    ASSERT_EQ(tosk_aq_release_resource(hw(), 1, 0, nullptr), TOSK_SUCCESS);
    EXPECT_EQ(read(data), TOSK_ERR_ADMIN_QUEUE_ERROR);

    // Write access: the update lands.
    ASSERT_EQ(tosk_aq_request_resource(hw(), 1, TOSK_RESOURCE_WRITE, 0, &held, nullptr), TOSK_SUCCESS);
    ASSERT_EQ(update(), TOSK_SUCCESS);
    EXPECT_EQ(device_->config().shadow_ram[0x20], 0xB2A1);
    EXPECT_EQ(device_->config().shadow_ram[0x21], 0xD4C3);

    // A grant lapses after its hold time.
    machine_->clock.Advance(uint64_t(device_->config().nvm_timeout_ms) * 1'000'000);
    EXPECT_EQ(read(data), TOSK_ERR_ADMIN_QUEUE_ERROR);
    EXPECT_EQ(data, untouched);
}

TEST_F(Commands, ReadNvmChecksItsOffsetAndMarksLargeBuffers) {
    uint64_t held = 0;
    ASSERT_EQ(tosk_aq_request_resource(hw(), 1, TOSK_RESOURCE_READ, 0, &held, nullptr), TOSK_SUCCESS);
    std::vector<uint8_t> data(600);
    const size_t before = Sent();
    // Offsets have 24 bits. 0x1000000 is the first one past them and is stopped before sending;
    // 0xFFFFFF still goes out and is refused by the firmware.
    EXPECT_EQ(tosk_aq_read_nvm(hw(), 0, 0x1000000, 2, data.data(), true, nullptr), TOSK_ERR_PARAM);
    EXPECT_EQ(Sent(), before);
    ASSERT_EQ(tosk_aq_read_nvm(hw(), 0, 0xFFFFFF, 2, data.data(), false, nullptr), TOSK_ERR_ADMIN_QUEUE_ERROR);
    EXPECT_EQ(Last(Pf()).desc.Dword(20), 0xFFFFFFu);
    EXPECT_EQ(Last(Pf()).desc.Byte(16), 0);
    ASSERT_EQ(tosk_aq_read_nvm(hw(), 0, 0x20, 513, data.data(), true, nullptr), TOSK_SUCCESS);
    // This refers to the newest entry of the received list, so its checks come before the next
    // command is sent. A length of 513 adds the 0x0200 bit for a large buffer; 512, the limit, is
    // sent without it.
    const sim::adminq::Descriptor& sent = Last(Pf()).desc;
    EXPECT_EQ(sent.flags & 0xFFF0, 0x3200);
    EXPECT_EQ(sent.Byte(16), 1);
    EXPECT_EQ(sent.Word(18), 513);
    EXPECT_EQ(data[0], 0x10);  // word 0x10
    ASSERT_EQ(tosk_aq_read_nvm(hw(), 0, 0x20, 512, data.data(), true, nullptr), TOSK_SUCCESS);
    EXPECT_EQ(Last(Pf()).desc.flags & 0x0200, 0);
}

TEST_F(Commands, MulticastFilterElementsAreMarked) {
    tosk_aqc_macvlan_element elements[2] = {};
    const uint8_t multicast[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
    const uint8_t unicast[6] = {0x00, 0x1B, 0x21, 0x00, 0x00, 0x01};
    std::memcpy(elements[0].mac_addr, multicast, 6);
    std::memcpy(elements[1].mac_addr, unicast, 6);
    // Both elements start from the same flags, so the marking comes from the address alone: the
    // first byte 01 has its lowest bit set and 0x0005 becomes 0x0015, while 00 leaves 0x0005. The
    // elements are 16 bytes long with the flags at byte 8, hence bytes 8 and 24 of the buffer.
    elements[0].flags = elements[1].flags = 0x0005;
    tosk_aq_add_macvlan_filters(hw(), 0x0210, elements, 2, nullptr);
    const sim::adminq::Command& sent = Last(Pf());
    EXPECT_EQ(sent.desc.opcode, 0x0250);
    EXPECT_EQ(sent.desc.Word(16), 2);
    EXPECT_EQ(sent.desc.Word(18), 0x8210);
    ASSERT_EQ(sent.data.size(), 32u);
    EXPECT_EQ(sent.data[8] | sent.data[9] << 8, 0x0015);
    EXPECT_EQ(sent.data[24] | sent.data[25] << 8, 0x0005);
    // Removing leaves the flags as they are.
    elements[0].flags = 0x0001;
    tosk_aq_remove_macvlan_filters(hw(), 0x0210, elements, 1, nullptr);
    EXPECT_EQ(Last(Pf()).data[8], 0x01);
}

TEST_F(Commands, AVebIsFloatingOnlyWithBothSeidsZero) {
    const size_t before = Sent();
    EXPECT_EQ(tosk_aq_add_veb(hw(), 0, 5, 0, false, nullptr, true, nullptr), TOSK_ERR_PARAM);
    EXPECT_EQ(tosk_aq_add_veb(hw(), 5, 0, 0, false, nullptr, true, nullptr), TOSK_ERR_PARAM);
    EXPECT_EQ(Sent(), before);
    // Two zero ids with the switches true and false give 0x13; two real ids with the switches
    // reversed give 0x4.
    tosk_aq_add_veb(hw(), 0, 0, 3, true, nullptr, false, nullptr);
    EXPECT_EQ(Last(Pf()).desc.Word(20), 0x1 | 0x2 | 0x10);
    EXPECT_EQ(Last(Pf()).desc.Byte(22), 3);
    tosk_aq_add_veb(hw(), 7, 9, 0, false, nullptr, true, nullptr);
    EXPECT_EQ(Last(Pf()).desc.Word(20), 0x4);
    EXPECT_EQ(Last(Pf()).desc.Word(18), 9);
}

TEST_F(Commands, OldFirmwareReportsItsApiOneLevelHigher) {
    // An API minor of 1 is reported as 2 for firmware 4.2 and 5.0 but stays 1 on 4.1. A minor of 3
    // is left alone even on 4.2.
    const struct {
        uint16_t fw_major, fw_minor, api_minor, reported;
    } cases[] = {{4, 2, 1, 2}, {4, 1, 1, 1}, {5, 0, 1, 2}, {4, 2, 3, 3}};
    for (const auto& c : cases) {
        device_->config().fw_major = c.fw_major;
        device_->config().fw_minor = c.fw_minor;
        device_->config().api_minor = c.api_minor;
        uint16_t fw_major = 0, fw_minor = 0, api_major = 0, api_minor = 0;
        ASSERT_EQ(tosk_aq_get_firmware_version(hw(), &fw_major, &fw_minor, nullptr, &api_major, &api_minor, nullptr),
                  TOSK_SUCCESS);
        EXPECT_EQ(api_minor, c.reported) << c.fw_major << "." << c.fw_minor;
        // Without every output the reply stands as the firmware gave it.
        ASSERT_EQ(tosk_aq_get_firmware_version(hw(), &fw_major, nullptr, nullptr, nullptr, &api_minor, nullptr),
                  TOSK_SUCCESS);
        EXPECT_EQ(api_minor, c.api_minor);
    }
}

TEST_F(Commands, FeatureGatedCommandsAreRefusedUnsent) {
    const size_t before = Sent();
    hw()->flags = 0;
    // Starts at 9 so that the 1 checked further down can only have been written by the wrapper.
    uint8_t setting = 9;
    EXPECT_EQ(tosk_aq_restore_lldp(hw(), &setting, true, nullptr), TOSK_ERR_DEVICE_NOT_SUPPORTED);
    EXPECT_TRUE(Logged("Restore LLDP not supported by current FW version."));
    EXPECT_EQ(tosk_aq_dcb_set_pfc_mode(hw(), true, nullptr), TOSK_ERR_DEVICE_NOT_SUPPORTED);
    EXPECT_EQ(Sent(), before);
    hw()->flags = TOSK_HW_FLAG_FW_LLDP_PERSISTENT;
    tosk_aq_restore_lldp(hw(), &setting, true, nullptr);
    EXPECT_EQ(Last(Pf()).desc.opcode, 0x0A0A);
    EXPECT_EQ(Last(Pf()).desc.Byte(16), 1);
    EXPECT_EQ(setting, 1);  // returned even though the firmware refused the command
    // Persistent stop needs the feature; without it the stop goes out plain.
    hw()->flags = 0;
    tosk_aq_stop_lldp(hw(), true, true, nullptr);
    EXPECT_EQ(Last(Pf()).desc.Byte(16), 1);
    EXPECT_TRUE(Logged("Persistent Stop LLDP not supported by current FW version."));
}

TEST_F(Commands, TheConfigureAndQueryWrapperTakesOnlyItsOpcodes) {
    uint8_t buffer[68] = {};
    const size_t before = Sent();
    for (uint16_t opcode : {uint16_t(0x0409), uint16_t(0x0412), uint16_t(0x0405), uint16_t(0x041B)}) {
        EXPECT_EQ(tosk_aq_config_query(hw(), opcode, 1, buffer, sizeof(buffer), nullptr), TOSK_ERR_PARAM) << opcode;
    }
    EXPECT_EQ(Sent(), before);
    // 0x0413 carries data to the firmware and sets 0x0400 besides the buffer bit 0x1000; the query
    // 0x0419 sets only 0x1000. The fixed form takes no length and sends 68, so its buffer must
    // hold that many bytes.
    tosk_aq_config_query(hw(), 0x0413, 7, buffer, 10, nullptr);
    EXPECT_EQ(Last(Pf()).desc.flags & 0x1400, 0x1400);
    EXPECT_EQ(Last(Pf()).desc.Word(16), 7);
    tosk_aq_config_query_fixed(hw(), 0x0419, 7, buffer, nullptr);
    EXPECT_EQ(Last(Pf()).desc.flags & 0x1400, 0x1000);
    EXPECT_EQ(Last(Pf()).desc.datalen, 68);
    EXPECT_EQ(tosk_aq_config_query_fixed(hw(), 0x0413, 7, buffer, nullptr), TOSK_ERR_PARAM);
}

TEST_F(Commands, RegistersThroughTheFirmwareAndTheirDirectFallbacks) {
    // The route depends on both the MAC type and the API level: 1.5 on the first type goes out as
    // command 0x0207, while 1.4, or type 3 even at 1.9, touches the register directly. The
    // register ends up the same, so only the command count tells the routes apart.
    struct Case {
        const char* name;
        uint32_t mac_type;
        uint16_t api_minor;
        bool through_firmware;
    };
    const Case cases[] = {
        {"API 1.5", TOSK_MAC_PF, 5, true},
        {"API 1.4", TOSK_MAC_PF, 4, false},
        {"MAC type 3", TOSK_MAC_SDM_PF, 9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hw()->mac_type = c.mac_type;
        hw()->aq.api_maj_ver = 1;
        hw()->aq.api_min_ver = c.api_minor;
        const size_t before = Received(Pf(), 0x0207);
        EXPECT_EQ(tosk_write_fw_register(hw(), 0x1234, 0xABCD), TOSK_SUCCESS);
        EXPECT_EQ(device_->Read(0x1234), 0xABCDu);
        EXPECT_EQ(Received(Pf(), 0x0207), before + (c.through_firmware ? 1 : 0));
        // A different value is planted from the device side, so the read cannot pass on what the
        // write left behind.
        device_->Write(0x1234, 0x5678);
        EXPECT_EQ(tosk_read_fw_register(hw(), 0x1234), 0x5678u);
    }
    // A firmware that stays busy is asked six times; then the register is
    // written directly.
    hw()->mac_type = TOSK_MAC_PF;
    hw()->aq.api_min_ver = 9;
    device_->Write(0x1234, 0);
    AddFault(Answer(0x0207, 8, -1));
    const size_t before = Received(Pf(), 0x0207);
    EXPECT_EQ(tosk_write_fw_register(hw(), 0x1234, 0xABCD), TOSK_SUCCESS);
    EXPECT_EQ(Received(Pf(), 0x0207), before + 6);
    EXPECT_EQ(device_->Read(0x1234), 0xABCDu);
    // Another refusal is not retried: the register is written at once.
    device_->faults = {Answer(0x0207, 2, -1)};
    device_->Write(0x1234, 0);
    EXPECT_EQ(tosk_write_fw_register(hw(), 0x1234, 0x9E8F), TOSK_SUCCESS);
    // Six busy tries from before plus a single one for this refusal.
    EXPECT_EQ(Received(Pf(), 0x0207), before + 7);
    EXPECT_EQ(device_->Read(0x1234), 0x9E8Fu);
    // A failed firmware read falls back to the register itself.
    device_->faults = {Answer(0x0206, 2, -1)};
    device_->Write(0x1234, 0x4321);
    EXPECT_EQ(tosk_read_fw_register(hw(), 0x1234), 0x4321u);
}

TEST_F(Commands, MacAddressesFollowTheValidityFlags) {
    // Six different bytes, none 0, read into buffers that hold none of them.
    const std::array<uint8_t, 6> lan = {0x02, 0x1B, 0x21, 0x4C, 0x5D, 0x6E};
    const std::array<uint8_t, 6> port = {0x06, 0x17, 0x28, 0x39, 0x4A, 0x81};
    device_->config().lan_mac = lan;
    device_->config().port_mac = port;
    std::array<uint8_t, 6> mac;
    mac.fill(0xEE);
    EXPECT_EQ(tosk_get_lan_mac_addr(hw(), mac.data()), TOSK_SUCCESS);
    EXPECT_EQ(mac, lan);
    mac.fill(0xEE);
    EXPECT_EQ(tosk_get_port_mac_addr(hw(), mac.data()), TOSK_SUCCESS);
    EXPECT_EQ(mac, port);
    device_->config().mac_flags = 0;
    mac.fill(0xEE);
    // With the flag clear this call still reports success, so the status alone does not tell a
    // caller that an address was delivered. The port call below reports TOSK_ERR_MAC_ADDR in the
    // same state.
    EXPECT_EQ(tosk_get_lan_mac_addr(hw(), mac.data()), TOSK_SUCCESS);
    const std::array<uint8_t, 6> untouched = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(mac, untouched);  // not valid: not copied
    EXPECT_EQ(tosk_get_port_mac_addr(hw(), mac.data()), TOSK_ERR_MAC_ADDR);
    AddFault(Answer(0x0107, 5));
    EXPECT_EQ(tosk_get_port_mac_addr(hw(), mac.data()), TOSK_ERR_ADMIN_QUEUE_ERROR);

    const uint8_t address[6] = {0x00, 0x1B, 0x21, 0xAA, 0xBB, 0xCC};
    tosk_aq_mac_address_write(hw(), 3, address, nullptr);
    EXPECT_EQ(Last(Pf()).desc.Word(16), 3);
    // The address is split in two with the leading bytes as the high ones: 00 1B gives 0x001B and
    // 21 AA BB CC gives 0x21AABBCC.
    EXPECT_EQ(Last(Pf()).desc.Word(18), 0x001B);
    EXPECT_EQ(Last(Pf()).desc.Dword(20), 0x21AABBCCu);
}

TEST_F(Commands, PhyCountersAndTheirDeltas) {
    uint32_t first = 0, second = 0;
    ASSERT_EQ(tosk_get_phy_counters(hw(), &first, &second), TOSK_SUCCESS);
    EXPECT_EQ(first, 1000u);
    EXPECT_EQ(second, 2000u);
    EXPECT_EQ(Last(Pf()).desc.Byte(17), 0x10);
    // A reply that is not the counter pair is an admin-queue error.
    AddFault(Deliver(0x0626, Delivery::kStale));
    EXPECT_EQ(tosk_get_phy_counters(hw(), &first, &second), TOSK_ERR_ADMIN_QUEUE_ERROR);

    uint32_t base1 = 0, base2 = 0;
    // Starting at 7 shows that the first call, made with false, sets the deltas to 0 and only
    // records the bases.
    uint64_t delta1 = 7, delta2 = 7;
    ASSERT_EQ(tosk_update_phy_counter_deltas(hw(), false, &base1, &delta1, &base2, &delta2), TOSK_SUCCESS);
    EXPECT_EQ(base1, 1000u);
    EXPECT_EQ(delta1, 0u);
    device_->config().phy_counters = {1500, 1900};
    // With true the deltas are measured from the recorded bases: 1500 - 1000 = 500, and 1900 -
    // 2000 = -100, which is 0xFFFFFF9C in 32 bits with the upper half of the 64-bit delta left 0.
    ASSERT_EQ(tosk_update_phy_counter_deltas(hw(), true, &base1, &delta1, &base2, &delta2), TOSK_SUCCESS);
    EXPECT_EQ(delta1, 500u);
    EXPECT_EQ(delta2, 0xFFFFFF9Cu);  // a counter that went back wraps in the low half
}

TEST_F(Commands, TheNvmResourceIsGrantedBusyOrHeldElsewhere) {
    uint64_t timeout = 0;
    ASSERT_EQ(tosk_aq_request_resource(hw(), 1, 1, 0, &timeout, nullptr), TOSK_SUCCESS);
    EXPECT_EQ(timeout, 3000u);
    // One second, in nanoseconds, of a 3000 ms grant leaves 2000 ms; the tolerance of 5 ms allows
    // for the time the commands themselves take.
    machine_->clock.Advance(1'000'000'000);
    timeout = 0;
    EXPECT_EQ(tosk_aq_request_resource(hw(), 1, 1, 0, &timeout, nullptr), TOSK_ERR_NOT_READY);
    EXPECT_NEAR(static_cast<double>(timeout), 2000.0, 5.0);  // how much longer the holder may keep it
    ASSERT_EQ(tosk_aq_release_resource(hw(), 1, 0, nullptr), TOSK_SUCCESS);
    // Set only after the release, so the refusal comes from another holder and not from this
    // function's own grant. That case has its own status, busy instead of not ready.
    device_->nvm.held_elsewhere = true;
    EXPECT_EQ(tosk_aq_request_resource(hw(), 1, 2, 0, &timeout, nullptr), TOSK_ERR_RESOURCE_BUSY);
}

TEST_F(Commands, CapabilityListsAnswerTheNeededSizeToASmallBuffer) {
    std::array<uint8_t, 32> record = {};
    record[0] = 0x41;
    device_->config().device_capabilities = {record, record, record};
    std::vector<uint8_t> buffer(64);
    uint16_t needed = 0;
    uint32_t count = 0;
    // Three records of 32 bytes need 96, and 64 are offered. The needed size is filled in although
    // the call fails, which is what lets the caller grow the buffer and ask again.
    EXPECT_EQ(tosk_aq_discover_capabilities_count(hw(), buffer.data(), 64, &needed, &count, 0x000B, nullptr),
              TOSK_ERR_ADMIN_QUEUE_ERROR);
    EXPECT_EQ(needed, 96);
    buffer.resize(needed);
    ASSERT_EQ(tosk_aq_discover_capabilities_count(hw(), buffer.data(), needed, &needed, &count, 0x000B, nullptr),
              TOSK_SUCCESS);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(buffer[64], 0x41);
    EXPECT_EQ(tosk_aq_discover_capabilities(hw(), buffer.data(), 96, &needed, 0x000C, nullptr), TOSK_ERR_PARAM);
}

TEST_F(Commands, UnknownCommandsAreRefusedByTheFirmware) {
    EXPECT_EQ(tosk_aq_dcb_query_pfc_mode(hw(), nullptr), TOSK_ERR_ADMIN_QUEUE_ERROR);
    EXPECT_EQ(hw()->aq.asq_last_status, 17u);
}

TEST_F(Commands, ParameterLayoutsOfOtherCommands) {
    // Only the descriptor bytes listed in a case are compared; the rest of the descriptor is not
    // checked.
    struct Case {
        const char* name;
        std::function<void()> send;
        uint16_t opcode;
        std::vector<std::pair<unsigned, uint32_t>> bytes;  // descriptor byte offset, 8-bit value
    };
    uint8_t buffer[144] = {};
    uint16_t list[2] = {1, 2};
    // Multi-byte fields lie low byte first, so a size of 9728, 0x2600, is 00 at byte 16 and 26 at
    // 17. The debug write puts the high half of its value, 5, at byte 24 and the low half, 6, at
    // 28. For the RSS key, 0x401 is sent as 0x8001: the 0x400 bit is dropped and 0x8000 is set.
    // The lambdas hold buffer and list by reference, so both must outlive the loop.
    const std::vector<Case> cases = {
        {"set MAC config", [&] { tosk_aq_set_mac_config(hw(), 9728, true, 3, false, nullptr); }, 0x0603,
         {{16, 0x00}, {17, 0x26}, {18, 0x1C}, {22, 0xFF}, {23, 0x7F}}},
        {"event mask", [&] { tosk_aq_set_phy_int_mask(hw(), 0x80, nullptr); }, 0x0613, {{24, 0x80}}},
        {"link restart", [&] { tosk_aq_set_link_restart_an(hw(), true, nullptr); }, 0x0605, {{16, 0x06}}},
        {"loopback", [&] { tosk_aq_set_lb_modes(hw(), 4, 5, 6, nullptr); }, 0x0618,
         {{16, 4}, {17, 5}, {18, 6}, {19, 1}}},
        {"PHY register", [&] { tosk_aq_write_phy_register(hw(), 1, 3, false, true, 2, 0x1234, 0x55, nullptr); },
         0x0628, {{16, 1}, {17, 3}, {18, 0x0B}, {20, 0x34}, {24, 0x55}}},
        {"PF context", [&] { tosk_aq_set_pf_context(hw(), 6, nullptr); }, 0x0004, {{16, 6}}},
        {"indexed entry", [&] { tosk_aq_set_indexed_entry(hw(), 5, buffer, true, true, false, nullptr); }, 0x0120,
         {{16, 5}, {19, 0xE0}, {21, 0x80}}},
        {"add rule", [&] { tosk_aq_add_rule(hw(), 9, 2, 4, 2, list, nullptr, nullptr, nullptr, nullptr); }, 0x0260,
         {{16, 9}, {18, 2}, {20, 2}, {22, 4}}},
        {"erase NVM", [&] { tosk_aq_erase_nvm(hw(), 2, 0x1000, 0x200, true, nullptr); }, 0x0702,
         {{16, 1}, {17, 2}, {19, 0x02}, {21, 0x10}}},
        {"debug write", [&] { tosk_aq_debug_write_register(hw(), 0x1234, 0x0000000500000006ull, nullptr); },
         0xFF04, {{20, 0x34}, {24, 5}, {28, 6}}},
        {"RSS key", [&] { tosk_aq_set_rss_key(hw(), 0x401, buffer); }, 0x0B02, {{16, 0x01}, {17, 0x80}}},
        {"send to VF", [&] { tosk_aq_send_msg_to_vf(hw(), 3, 0x11, 0x22, nullptr, 0, nullptr); }, 0x0802,
         {{0, 0x00}, {1, 0x20}, {8, 0x11}, {12, 0x22}, {16, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.send();
        const sim::adminq::Descriptor& sent = Last(Pf()).desc;
        EXPECT_EQ(sent.opcode, c.opcode);
        for (const auto& [at, value] : c.bytes) EXPECT_EQ(sent.Byte(at), value) << "byte " << at;
    }
    // Checks that refuse before sending.
    const size_t before = Sent();
    // Each call breaks a precondition, such as a frame size of 0 or a rule with no entries, and
    // the unchanged count shows that none reached the firmware.
    EXPECT_EQ(tosk_aq_set_mac_config(hw(), 0, true, 0, false, nullptr), TOSK_ERR_PARAM);
    EXPECT_EQ(tosk_aq_set_indexed_entry(hw(), 8, nullptr, false, false, false, nullptr), TOSK_ERR_PARAM);
    EXPECT_EQ(tosk_aq_add_rule(hw(), 9, 2, 4, 0, nullptr, nullptr, nullptr, nullptr, nullptr), TOSK_ERR_PARAM);
    EXPECT_EQ(tosk_aq_delete_element(hw(), 0, nullptr), TOSK_ERR_PARAM);
    EXPECT_EQ(tosk_aq_rearrange_nvm(hw(), 0x1F, nullptr), TOSK_ERR_PARAM);
    EXPECT_EQ(tosk_aq_phy_query(hw(), 1, 2, nullptr, nullptr, nullptr, nullptr), TOSK_ERR_PARAM);
    EXPECT_EQ(Sent(), before);
}

}  // namespace
}  // namespace fortygigabit_test
