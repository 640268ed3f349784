// The 40-gigabit register self-test: four patterns through each listed
// register's writable bits and its own value back, over as many queue and
// vector registers as the adapter's function capabilities report.
#include <array>
#include <set>
#include <utility>
#include <vector>

#include "../tosk_nvm/nvm_fixture.h"
#include "../tosk_open/open_fixture.h"
#include "shared/tosk_diag.h"

namespace tosk_diag_test {
namespace {

using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

// The registers a test run walks: the fixed rows, `queues` transmit queue
// registers and `per_vector` registers in each of the five interrupt rows.
std::set<uint32_t> Expected(uint32_t queues, uint32_t per_vector) {
    std::set<uint32_t> registers = {0x38000, 0x38080, 0x38100, 0x38400, 0x38500, 0x35000, 0x38800};
    for (uint32_t q = 0; q < queues; ++q) registers.insert(0x104000 + 4 * q);
    for (uint32_t row : {0x30000u, 0x30800u, 0x31000u, 0x3C000u, 0x3A000u}) {
        for (uint32_t k = 0; k < per_vector; ++k) registers.insert(row + 4 * k);
    }
    return registers;
}

std::set<uint32_t> Written(const Writes& writes, size_t from) {
    std::set<uint32_t> registers;
    for (size_t i = from; i < writes.size(); ++i) registers.insert(writes[i].first);
    return registers;
}

class DiagRegisters : public tosk_nvm_test::NvmTest {
protected:
    void SetUp() override {
        NvmTest::SetUp();
        Open(sim::fortygigabit::Config());
    }
    void Capabilities(uint32_t queue_pairs, uint32_t vectors) {
        hw()->func_caps.num_tx_qp = queue_pairs;
        hw()->func_caps.num_msix_vectors = vectors;
    }
    Writes WritesTo(uint32_t reg, size_t from) {
        Writes found;
        for (size_t i = from; i < device_->writes.size(); ++i) {
            if (device_->writes[i].first == reg) found.push_back(device_->writes[i]);
        }
        return found;
    }
};

TEST_F(DiagRegisters, AHealthyDeviceGetsEveryRegisterItsValueBack) {
    Capabilities(2, 3);
    // Each register holds a value of its own in its writable bits.
    const std::set<uint32_t> walked = Expected(2, 2);
    for (uint32_t reg : walked) device_->Write(reg, 0x6B3D9E21u ^ reg * 0x01010101u);
    std::vector<uint32_t> before;
    for (uint32_t reg : walked) before.push_back(device_->Read(reg));
    const size_t from = device_->writes.size();

    EXPECT_EQ(tosk_diag_test_registers(hw()), TOSK_SUCCESS);

    EXPECT_EQ(Written(device_->writes, from), walked);
    std::vector<uint32_t> after;
    for (uint32_t reg : walked) after.push_back(device_->Read(reg));
    EXPECT_EQ(after, before);
    // The four patterns through the mask, then the value it held.
    const Writes expected = {{0x38500, 0x1A5A}, {0x38500, 0x05A5}, {0x38500, 0}, {0x38500, 0x1FFF},
                             {0x38500, before[std::distance(walked.begin(), walked.find(0x38500))]}};
    EXPECT_EQ(WritesTo(0x38500, from), expected);
}

TEST_F(DiagRegisters, TheVectorAndQueueCountsDecideHowManyRegistersAreWalked) {
    struct Case {
        uint32_t queue_pairs, vectors;
        uint32_t queues, per_vector;  // registers walked
    };
    const Case cases[] = {
        {2, 3, 2, 2},
        {5, 1, 5, 0},  // one vector: the five interrupt rows are skipped
        {0, 0, 1, 1},  // nothing reported: one register a row
        {1, 2, 1, 1},
    };
    for (const Case& c : cases) {
        Capabilities(c.queue_pairs, c.vectors);
        const size_t from = device_->writes.size();
        EXPECT_EQ(tosk_diag_test_registers(hw()), TOSK_SUCCESS) << c.queue_pairs << " " << c.vectors;
        EXPECT_EQ(Written(device_->writes, from), Expected(c.queues, c.per_vector))
            << c.queue_pairs << " " << c.vectors;
    }
}

TEST_F(DiagRegisters, AStuckBitFailsTheTestAndTheRegisterKeepsItsValue) {
    struct Case {
        const char* name;
        uint32_t reg;
        sim::fortygigabit::FortygigabitDevice::StuckBits stuck;
        uint32_t failing_write;  // the pattern (through the mask) that finds it
    };
    const Case cases[] = {
        {"bit 0 at 1: clear in 0x5A5A5A5A", 0x38500, {0x0001, 0}, 0x1A5A},
        {"bit 1 at 1: clear in 0xA5A5A5A5", 0x38500, {0x0002, 0}, 0x05A5},
        {"bits 0-1 at 1 in a per-vector register", 0x30804, {0x0003, 0}, 0x0A5A},
        {"bit 7 at 0: set in 0xA5A5A5A5", 0x3C000, {0, 0x80}, 0xA5},
        {"bit 30 at 0: set in 0x5A5A5A5A", 0x38800, {0, 0x40000000}, 0x52520000},
    };
    Capabilities(2, 3);
    for (const Case& c : cases) {
        device_->Write(c.reg, 0x00000F0Fu);
        device_->stuck_bits = {{c.reg, c.stuck}};
        const uint32_t held = device_->Read(c.reg);
        const size_t from = device_->writes.size();

        EXPECT_EQ(tosk_diag_test_registers(hw()), TOSK_ERR_DIAG_TEST_FAILED) << c.name;

        // It failed on that pattern, got its value back and nothing after it ran.
        const Writes tail = {{c.reg, c.failing_write}, {c.reg, held}};
        ASSERT_GE(device_->writes.size(), from + 2) << c.name;
        EXPECT_EQ(Writes(device_->writes.end() - 2, device_->writes.end()), tail) << c.name;
        EXPECT_EQ(device_->Read(c.reg), held) << c.name;
        device_->stuck_bits.clear();
    }
}

TEST_F(DiagRegisters, BitsOutsideTheMaskMayStick) {
    Capabilities(2, 3);
    // Bit 6 of the transmit queue control is not tested; bit 16 of 0x38400 neither.
    device_->stuck_bits = {{0x104004, {0x40, 0}}, {0x38400, {0x10000, 0x1}}};
    EXPECT_EQ(tosk_diag_test_registers(hw()), TOSK_SUCCESS);
}

// Two adapters opened through module 5, each with the counts its firmware
// reports: each walks its own, whichever ran before.
class DiagTwoAdapters : public tosk_open_test::OpenTest {
protected:
    static std::array<uint8_t, 32> Capability(uint16_t id, uint32_t number) {
        std::array<uint8_t, 32> record = {};
        record[0] = static_cast<uint8_t>(id);
        record[1] = static_cast<uint8_t>(id >> 8);
        record[2] = 1;
        for (unsigned i = 0; i < 4; ++i) record[4 + i] = static_cast<uint8_t>(number >> (8 * i));
        return record;
    }
    // The real module 5 opens them, whatever family an earlier test put in its place.
    void SetUp() override { testing_support::RemoveFakeFamily(5); }
    void TearDown() override {
        if (second_ != nullptr && VEK_HANDLE_VALID(second_)) VekReleaseAdapter(second_);
        OpenTest::TearDown();
    }
    VEK_ADAPTER_HANDLE second_ = nullptr;
};

TEST_F(DiagTwoAdapters, EachAdapterWalksItsOwnCounts) {
    constexpr uint16_t kTxQueuePairs = 66;
    constexpr uint16_t kMsixVectors = 67;
    Machine(tosk_open_test::FortyLine(0x1572) + tosk_open_test::FortyLine(0x1572, "", 1));
    Device(0).config().function_capabilities = {Capability(kTxQueuePairs, 3), Capability(kMsixVectors, 4)};
    // The second keeps the description's 16 queue pairs and reports no
    // vector count: one register in each interrupt row.
    ASSERT_EQ(Open(), VEK_SUCCESS);
    VEK_DEVICE_LOCATION location = {};
    location.Bus = tosk_open_test::kBus;
    location.DeviceFunction = 1u << 5;
    ASSERT_EQ(VekInitializeAdapter(location, nullptr, &second_, tosk_open_test::kNvmFlags), VEK_SUCCESS);

    auto walk = [this](VEK_ADAPTER_HANDLE handle, unsigned function) {
        const size_t from = Device(function).writes.size();
        EXPECT_EQ(tosk_diag_test_registers(&ToskPrivate(handle)->hw), TOSK_SUCCESS) << function;
        return Written(Device(function).writes, from);
    };
    EXPECT_EQ(walk(handle_, 0), Expected(3, 3));
    EXPECT_EQ(walk(second_, 1), Expected(16, 1));
    EXPECT_EQ(walk(handle_, 0), Expected(3, 3));
}

}  // namespace
}  // namespace tosk_diag_test
