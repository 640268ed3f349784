// The 10-gigabit VF's MAC operations: the register translation, the
// initialiser, the reset, link check and the requests a VF sends its PF, over
// a VF's register window with a scripted PF driver on the mailbox.
#include <utility>
#include <vector>

#include "../tengigabit/tengigabit_fixture.h"
#include "devices/tengigabit/tengigabit_vf.h"

namespace tengigabit_test {
namespace vf_operation_cases {

using sim::mailbox::Channel;
using sim::mailbox::PfResponder;
using sim::tengigabit::TengigabitVfDevice;

constexpr uintptr_t kPfBase = 0xFD000000u;
// The window and mailbox belong to VF 3, but the offsets the shared code writes after translation
// are those of VF 0: the control register is expected at 0x00300, where VF 3's copy would be
// 0x0030C.
constexpr unsigned kVf = 3;
constexpr uint32_t kFunctionReset = 0x04000000u;
constexpr uint32_t kTranslatedControl = 0x00300;  // the VF control register as VF 0's copy
constexpr uint32_t kLinks = 0x042A4;
constexpr uint8_t kPermanent[6] = {0x02, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
constexpr uint8_t kOther[6] = {0x06, 0x71, 0x82, 0x93, 0xA4, 0xB5};

// The register access a VF adapter gives the shared code: what the VF's
// window decodes reaches the window, every other offset the PF's register
// space (where the translation puts the link status and the transmit
// queues of VF 0). Each write is logged with its value.
struct VfAccess {
    // Offset and value in the order written. The offset is the one handed to the access routine,
    // so for a translated register it is the PF offset.
    std::vector<std::pair<uint32_t, uint32_t>> writes;
};
// VfRead and VfWrite are plain functions installed in the handle and carry no fixture pointer, so
// the running test's log is reached through this global.
VfAccess* vf_access = nullptr;

// Splits on the offset alone: the link status at 0x042A4, for example, is read at 0xFD0042A4. Both
// windows have to be mapped before any register access.
volatile uint8_t* VfTarget(uint32_t offset) {
    return offset < TengigabitVfDevice::kWindowLength ? Window() + offset
                                                       : reinterpret_cast<volatile uint8_t*>(kPfBase) + offset;
}

VEK_STATUS VfRead(VEK_ADAPTER_HANDLE, uint32_t offset, uint32_t* value) {
    *value = VekReadRegister32(VfTarget(offset));
    return VEK_SUCCESS;
}

// The write is logged before it is carried out, so the log also holds a write that then fails.
// vf_access must point at a log by the time this is called.
VEK_STATUS VfWrite(VEK_ADAPTER_HANDLE, uint32_t offset, uint32_t value) {
    vf_access->writes.emplace_back(offset, value);
    return VekWriteRegister32(VfTarget(offset), value) ? VEK_SUCCESS : VEK_IO_FAILURE;
}

// The words of a 6-byte address as the mailbox carries it.
uint32_t Low(const uint8_t* a) { return a[0] | a[1] << 8 | a[2] << 16 | static_cast<uint32_t>(a[3]) << 24; }
// Bytes 4 and 5 in the low half, the upper half zero: kOther gives 0x93827106 from Low and
// 0x0000B5A4 from here.
uint32_t High(const uint8_t* a) { return static_cast<uint32_t>(a[4] | a[5] << 8); }

class VfOperationsTest : public TengigabitTest {
protected:
    // The order matters: the PF device exists before the VF that is built on it, the log is in
    // place before VfWrite can be called, and both access routines are installed before the shared
    // code initialises.
    void SetUp() override {
        TengigabitTest::SetUp();
        // A Q352's VF: the PF's registers at kPfBase, the VF's window at kBase.
        Install({}, 0x10ED, kPfBase);
        vf_ = std::make_unique<TengigabitVfDevice>(*machine_, device_.get(), kVf);
        vf_->Attach(kBase);
        vf_access = &access_;
        handle_->Functions.ReadMacRegister32 = VfRead;
        handle_->Functions.WriteMacRegister32 = VfWrite;
        // The responder plays the PF driver on the same channel the tests reach through channel().
        // It answers from its replies table, keyed by request number, and keeps each request in
        // received.
        pf_ = std::make_unique<PfResponder>(*machine_, channel());
        ASSERT_EQ(varn_init_shared_code(&hw_), 0);
        // The family module installs the mailbox after the set-up.
        hw_.mbx.ops.init_params(&hw_);
        // Set after the initialiser so that the tests start from a known permanent address,
        // different in every byte from kOther.
        std::memcpy(hw_.mac.perm_addr, kPermanent, 6);
    }
    void TearDown() override {
        // The log is a member of this fixture, so the global must not outlive it and point into a
        // destroyed test.
        vf_access = nullptr;
        TengigabitTest::TearDown();
    }

    Channel& channel() { return device_->vf_mailboxes[kVf]; }
    // The mailbox as the reset leaves it.
    void OpenMailbox() { hw_.mbx.timeout = 2000; }
    // Looks through the whole log for the exact pair, whatever its position or number of repeats.
    // A check that something was not written therefore depends on the log having been cleared
    // since any earlier case.
    bool Wrote(uint32_t offset, uint32_t value) const {
        for (const auto& write : access_.writes) {
            if (write == std::make_pair(offset, value)) return true;
        }
        return false;
    }
    // Needs at least one request received. It cannot tell a new request from an old one, so a test
    // that must prove a request was sent also compares the size of received.
    const std::vector<uint32_t>& LastRequest() { return pf_->received.back(); }

    VfAccess access_;
    std::unique_ptr<TengigabitVfDevice> vf_;
    std::unique_ptr<PfResponder> pf_;
};

// The tables are checked on plain functions and a local varn_hw, so neither the VF window nor the
// PF responder is set up.
class VfTablesTest : public TengigabitTest {};

TEST_F(VfTablesTest, TheMapTranslatesEachRegisterToThePfCopy) {
    struct Case {
        uint32_t vf_offset;
        uint32_t vf;
        uint32_t pf_offset;
    };
    // Queue registers are numbered 4 * VF + queue, 64 bytes apart. VF 2's queue 1 is queue 9, so
    // 0x01014 + 64 becomes 0x01014 + 9 * 64 = 0x01254. Receive queues from 64 on start again at
    // 0x0D000; transmit queues move from 0x02000 to 0x06000, so VF 20's queue 2 is 82 and 0x0203C
    // becomes 0x0603C + 82 * 64 = 0x074BC. An offset outside the table comes back unchanged.
    const Case cases[] = {
        {0x01000, 16, 0x0D000},  // queue 64: the upper bank
        {0x01000, 15, 0x01F00},
        {0x01028 + 3 * 64, 15, 0x01FE8},  // queue 63, the last of the lower bank
        {0x01028, 16, 0x0D028},
        {0x01014 + 64, 2, 0x01254},  // queue 9's split control
        {0x00000, 3, 0x0030C},
        {0x00008, 9, 0x00008},
        {0x00048, 9, 0x00048},
        {0x03190, 9, 0x03190},
        {0x00010, 9, 0x042A4},
        {0x00100, 2, 0x00B08},
        {0x00104, 2, 0x00C08},
        {0x00108, 2, 0x00D08},
        {0x0010C, 2, 0x00E08},
        {0x00110, 2, 0x00F08},
        {0x00114, 2, 0x04D08},
        {0x00140, 2, 0x04E08},
        {0x0020C, 1, 0x1304C},
        {0x00210, 1, 0x00210},  // a buffer word the table leaves alone
        {0x002FC, 2, 0x04C08},
        {0x00300, 1, 0x0EA04},
        {0x0101C, 1, 0x0105C},
        {0x01020, 1, 0x01060},
        {0x01024, 2, 0x0D0A0},
        {0x01034, 2, 0x0D09C},
        {0x0201C, 5, 0x08314},
        {0x02020, 3, 0x08418},
        {0x02024, 3, 0x0841C},
        {0x02028, 1, 0x06128},
        {0x0203C + 2 * 64, 20, 0x074BC},  // transmit queues have a single bank
        {0x0105C, 1, 0x0105C},  // not a queue register
        {0x01100, 1, 0x01100},  // beyond the VF's four queues
        {0x04000, 7, 0x04000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(varn_map_vf_reg_to_pf(c.vf_offset, c.vf), c.pf_offset)
            << std::hex << "0x" << c.vf_offset << ", VF " << std::dec << c.vf;
    }
}

TEST_F(VfTablesTest, EveryVfTypeGetsTheVfTable) {
    for (const uint16_t device : {0x10ED, 0x1515, 0x1564, 0x15A8, 0x15C5}) {
        SCOPED_TRACE(device);
        // Zeroed, so a null entry below shows that the initialiser left it unset, not that it
        // cleared it.
        varn_hw hw = {};
        hw.vendor_id = 0x8086;
        hw.device_id = device;
        ASSERT_EQ(varn_init_shared_code(&hw), 0);
        const varn_mac_operations& mac = hw.mac.ops;
        EXPECT_EQ(mac.init_hw, varn_init_hw_vf);
        EXPECT_EQ(mac.reset_hw, varn_reset_hw_vf);
        EXPECT_EQ(mac.start_hw, varn_start_hw_vf);
        EXPECT_EQ(mac.get_mac_addr, varn_get_mac_addr_vf);
        EXPECT_EQ(mac.stop_adapter, varn_stop_adapter_vf);
        EXPECT_EQ(mac.setup_link, varn_setup_mac_link_vf);
        EXPECT_EQ(mac.check_link, varn_check_mac_link_vf);
        EXPECT_EQ(mac.set_rar, varn_set_rar_vf);
        EXPECT_EQ(mac.set_uc_addr, varnvf_set_uc_addr_vf);
        EXPECT_EQ(mac.update_mc_addr_list, varn_update_mc_addr_list_vf);
        EXPECT_EQ(mac.set_vfta, varn_set_vfta_vf);
        EXPECT_EQ(mac.init_rx_addrs, nullptr);
        EXPECT_EQ(mac.clear_vfta, nullptr);
        EXPECT_EQ(mac.get_link_capabilities, nullptr);
        EXPECT_EQ(hw.mac.max_tx_queues, 1u);
        EXPECT_EQ(hw.mac.max_rx_queues, 1u);
        // This flag makes varn_reset_hw skip the function reset; the reset tests below cover both
        // settings.
        EXPECT_TRUE(hw.mac.fpga_platform);
        EXPECT_EQ(hw.mbx.ops.init_params, varn_init_mbx_params_vf);
        EXPECT_EQ(hw.mbx.ops.read, nullptr) << "the family module installs the mailbox";
        EXPECT_EQ(hw.eeprom.ops.read, nullptr);
        // An operation missing from the table is reported as an error by the wrapper instead of
        // being called through null.
        EXPECT_EQ(varn_init_rx_addrs(&hw), VARN_NOT_IMPLEMENTED);
    }
}

TEST_F(VfOperationsTest, ResetAsksThePfForTheAddressAndFilterType) {
    struct Case {
        const char* name;
        std::vector<uint32_t> reply;
        int32_t result;
        bool takes_address;
    };
    // The first reply word is the request number, 1, with 0x80000000 for ACK or 0x40000000 for
    // NACK; then come two address words and the filter type. The third case carries the ACK bit
    // but request number 2, so it counts as neither answer.
    const Case cases[] = {
        {"ACK", {0x80000001u, Low(kOther), High(kOther), 2}, 0, true},
        {"NACK keeps the address", {0x40000001u, Low(kOther), High(kOther), 2}, 0, false},
        {"neither", {0x80000002u, Low(kOther), High(kOther), 2}, VARN_ERR_INVALID_MAC_ADDR, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The address, filter type, time-out and log are put back for each case, since a value
        // left by the case before could satisfy the checks.
        std::memcpy(hw_.mac.perm_addr, kPermanent, 6);
        hw_.mac.mc_filter_type = 0;
        hw_.mbx.timeout = 0;
        access_.writes.clear();
        pf_->replies[0x0001] = {c.reply, 3'000'000, false};
        const size_t received = pf_->received.size();

        ASSERT_EQ(varn_reset_hw(&hw_), c.result);
        EXPECT_TRUE(hw_.adapter_stopped);
        // The time-out was 0 on entry, so it is the reset that opens the mailbox for later
        // requests.
        EXPECT_EQ(hw_.mbx.timeout, 2000u);
        ASSERT_EQ(pf_->received.size(), received + 1);
        EXPECT_EQ(LastRequest()[0], 0x0001u);
        EXPECT_EQ(std::memcmp(hw_.mac.perm_addr, c.takes_address ? kOther : kPermanent, 6), 0);
        // A NACK still succeeds and still delivers the filter type; only the address is refused.
        EXPECT_EQ(hw_.mac.mc_filter_type, c.result == 0 ? 2 : 0);

        // The FPGA platform flag leaves the function reset to the family module.
        EXPECT_FALSE(Wrote(kTranslatedControl, kFunctionReset));
        EXPECT_EQ(vf_->resets, 0u);
        // The queue registers as a reset leaves them, untranslated.
        EXPECT_TRUE(Wrote(0x01014 + 6 * 64, 0x402));
        // Offset 6 * 64 = 0x180 further on, so 0x0118C here and 0x0218C for the transmit register
        // below.
        EXPECT_TRUE(Wrote(0x0100C + 6 * 64, 0xA200));
        EXPECT_TRUE(Wrote(0x0200C + 6 * 64, 0x2A00));
        // Index 6 is the last one written: 0x01014 + 7 * 64 = 0x011D4 must not receive the value.
        EXPECT_FALSE(Wrote(0x01014 + 7 * 64, 0x402));
        EXPECT_TRUE(Wrote(0x06028, kFunctionReset)) << "the stop flushes transmit queue 0 at VF 0's copy";
        EXPECT_TRUE(Logged("varn_reset_hw_vf: Issuing a function level reset to MAC\n"));
    }
}

TEST_F(VfOperationsTest, ResetWithoutTheFpgaFlagResetsTheFunction) {
    // The initialiser set the flag during SetUp; clearing it makes the reset write the control
    // register itself.
    hw_.mac.fpga_platform = false;
    pf_->replies[0x0001] = {{0x80000001u, Low(kOther), High(kOther), 1}, 0, false};
    EXPECT_EQ(varn_reset_hw(&hw_), 0);
    EXPECT_TRUE(Wrote(kTranslatedControl, kFunctionReset));
}

TEST_F(VfOperationsTest, AResetIndicationThatNeverClearsFailsTheReset) {
    // Ten seconds, longer than the reset code is prepared to wait for the indication to clear.
    vf_->reset_duration_ns = 10'000'000'000ull;
    // Offset 0 is the control register in the VF's own window, untranslated, so this starts the
    // reset on the VF device before the shared code looks at it.
    ASSERT_EQ(VekWriteMacRegister32(handle_, 0x00000, kFunctionReset), VEK_SUCCESS);
    EXPECT_EQ(varn_reset_hw(&hw_), VARN_ERR_RESET_FAILED);
    EXPECT_TRUE(pf_->received.empty()) << "no request while the function is in reset";
}

TEST_F(VfOperationsTest, InitAndStop) {
    hw_.adapter_stopped = true;
    // A filler pattern, so that the comparison below passes only if varn_init_hw copied the
    // permanent address over it.
    std::memset(hw_.mac.addr, 0xEE, 6);
    EXPECT_EQ(varn_init_hw(&hw_), 0);
    EXPECT_FALSE(hw_.adapter_stopped);
    EXPECT_EQ(std::memcmp(hw_.mac.addr, kPermanent, 6), 0);

    const uint64_t started = Now();
    EXPECT_EQ(varn_stop_adapter(&hw_), 0);
    EXPECT_TRUE(hw_.adapter_stopped);
    // Stopping includes a wait, seen as an advance of at least 2'000'000 on the machine's clock.
    EXPECT_GE(Now() - started, 2'000'000u);
    EXPECT_TRUE(Wrote(0x00E00, 7)) << "interrupt mask clear, VF 0's copy";
    EXPECT_TRUE(Wrote(0x06028, kFunctionReset));
    EXPECT_TRUE(Wrote(0x00300, 0)) << "the pool configuration, untranslated";
    EXPECT_EQ(varn_setup_link(&hw_, VARN_LINK_SPEED_10GB_FULL, true), 0);
}

TEST_F(VfOperationsTest, LinkCheck) {
    constexpr uint32_t kUp = 1u << 30;
    constexpr uint32_t kCts = 0x20000000u;
    constexpr uint32_t kNack = 0x40000000u;
    struct Case {
        const char* name;
        varn_mac_type type;
        bool stale;
        uint32_t timeout;
        std::vector<uint32_t> links;
        uint32_t mailbox_word;
        int32_t result;
        bool link_up;
        uint32_t speed;  // 0xDEAD when left alone
        bool stale_after;
    };
    // Bit 30 is link up. Bits 28 and 29 give the speed: 0x30000000 is 10 Gb/s, 0x20000000 is 1
    // Gb/s, 0x10000000 is 100 Mb/s. Bit 27 turns 10 into 2.5 Gb/s on a Q503 VF only, and zero
    // speed bits mean 10 Mb/s there but unknown on a Q502 VF. The speed is stored before the
    // mailbox is judged, so it is set even where the missing CTS keeps the link down; without CTS,
    // a NACK returns -1 and anything else 0.
    const Case cases[] = {
        {"known good: no register read", varn_mac_q352_vf, false, 2000, {0}, 0, 0, true, 0xDEAD, false},
        {"time-out 0 marks it stale", varn_mac_q352_vf, false, 0, {0}, kCts, 0, false, 0xDEAD, true},
        {"link down", varn_mac_q502_vf, true, 2000, {0x30000000u}, kCts, 0, false, 0xDEAD, true},
        {"Q352 VF: a later reading down", varn_mac_q352_vf, true, 2000, {kUp | 0x30000000u, kUp, 0}, kCts, 0, false,
         0xDEAD, true},
        {"CTS: up at 10 Gb/s", varn_mac_q352_vf, true, 2000, {kUp | 0x30000000u}, kCts | 0x11, 0, true,
         VARN_LINK_SPEED_10GB_FULL, false},
        {"Q503 VF: 2.5 Gb/s", varn_mac_q503_vf, true, 2000, {kUp | 0x38000000u}, kCts, 0, true,
         VARN_LINK_SPEED_2_5GB_FULL, false},
        {"Q502 VF: bit 27 ignored", varn_mac_q502_vf, true, 2000, {kUp | 0x38000000u}, kCts, 0, true,
         VARN_LINK_SPEED_10GB_FULL, false},
        {"1 Gb/s, NACK without CTS", varn_mac_q502_vf, true, 2000, {kUp | 0x20000000u}, kNack, -1, false,
         VARN_LINK_SPEED_1GB_FULL, true},
        {"100 Mb/s, no CTS yet", varn_mac_q502_vf, true, 2000, {kUp | 0x10000000u}, 0x11, 0, false,
         VARN_LINK_SPEED_100_FULL, true},
        {"Q503 VF: 10 Mb/s", varn_mac_q503_vf, true, 2000, {kUp}, 0x11, 0, false, VARN_LINK_SPEED_10_FULL, true},
        {"Q502 VF: unknown", varn_mac_q502_vf, true, 2000, {kUp}, 0x11, 0, false, VARN_LINK_SPEED_UNKNOWN, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hw_.mac.type = c.type;
        hw_.mac.get_link_status = c.stale;
        hw_.mbx.timeout = c.timeout;
        device_->links_script.assign(c.links.begin(), c.links.end());
        // Placed straight in the shared memory, as no request is sent here: the link check reads
        // whatever word the PF left.
        channel().memory[0] = c.mailbox_word;
        const uint32_t links_reads = Reads(kLinks);
        uint32_t speed = 0xDEAD;
        // Starts as the opposite of the expected value, so a routine that leaves it untouched
        // fails the case.
        bool link_up = !c.link_up;
        EXPECT_EQ(varn_check_link(&hw_, &speed, &link_up, false), c.result);
        EXPECT_EQ(link_up, c.link_up);
        EXPECT_EQ(speed, c.speed);
        EXPECT_EQ(hw_.mac.get_link_status, c.stale_after);
        // Only the known good link may be answered from the cached state; the other cases do not
        // pin the number of reads.
        if (!c.stale && c.timeout != 0) {
            EXPECT_EQ(Reads(kLinks), links_reads);
        }
    }
    // A reset of the function marks the link stale again.
    hw_.mac.get_link_status = false;
    hw_.mbx.timeout = 2000;
    // With the link marked good and a non-zero time-out, the check would otherwise answer "up"
    // without reading a register, as in the first case above. The reset signalled on the channel
    // has to override that.
    channel().VfReset(Now(), 0);
    channel().memory[0] = 0;
    bool link_up = true;
    uint32_t speed = 0;
    device_->links_script.assign({0});
    EXPECT_EQ(varn_check_link(&hw_, &speed, &link_up, false), 0);
    EXPECT_FALSE(link_up);
    EXPECT_TRUE(hw_.mac.get_link_status);
}

// A next-address routine over a packed list of 6-byte addresses.
uint32_t vf_next_calls = 0;
// Returns the current entry and steps the list on by 6 bytes. It has no end check, so the caller's
// count is what keeps it inside the list.
uint8_t* VfNextAddress(varn_hw*, uint8_t** list, uint32_t* pool) {
    ++vf_next_calls;
    uint8_t* address = *list;
    *list += 6;
    *pool = 0;
    return address;
}

TEST_F(VfOperationsTest, AMulticastListSendsAtMostThirtyVectors) {
    OpenMailbox();
    hw_.mac.mc_filter_type = 0;
    // One address more than a message holds: word 0 is the header, and 30 vectors at two per word
    // fill 15 more.
    std::vector<uint8_t> list(31 * 6);
    std::vector<uint32_t> expected;
    for (uint32_t i = 0; i < 31; ++i) {
        uint8_t* a = &list[6 * i];
        a[0] = 0x01;
        a[1] = 0x00;
        a[2] = 0x5E;
        a[3] = static_cast<uint8_t>(i + 1);
        a[4] = static_cast<uint8_t>(0x10 * (i % 16) + 0x0F);
        a[5] = static_cast<uint8_t>(0x80 + 3 * i);
        // Filter type 0 takes the top 12 bits of the address. For i = 1, bytes 0x1F and 0x83 give
        // 0x1 | 0x830 = 0x831; the low nibble 0xF of byte 4 must drop out.
        expected.push_back(((a[4] >> 4) | a[5] << 4) & 0xFFF);
    }
    channel().memory.fill(0xA5A5A5A5u);
    vf_next_calls = 0;
    ASSERT_EQ(varn_update_mc_addr_list(&hw_, list.data(), 31, VfNextAddress, true), 0);
    EXPECT_EQ(vf_next_calls, 30u);
    ASSERT_EQ(pf_->received.size(), 1u);
    const std::vector<uint32_t>& message = LastRequest();
    // The count sits above the request number: 30 is 0x1E, shifted by 16, plus request 3.
    EXPECT_EQ(message[0], 0x001E0003u) << "count 30";
    for (uint32_t i = 0; i < 30; ++i) {
        // Even vectors lie in the low half of a word and odd ones in the high half, so vectors 0
        // and 1 share word 1 and vector 29 is the high half of word 15.
        EXPECT_EQ((message[1 + i / 2] >> (16 * (i % 2))) & 0xFFFF, expected[i]) << "vector " << i;
    }
    // The log shows the count as passed in, before the limit of 30 is applied.
    EXPECT_TRUE(Logged("varn_update_mc_addr_list_vf: MC Addr Count = 31\n"));
    EXPECT_EQ(Occurrences("varn_update_mc_addr_list_vf: Hash value = 0x"), 30u);
}

TEST_F(VfOperationsTest, UnicastAddressRequests) {
    struct Case {
        const char* name;
        const uint8_t* address;
        uint32_t index;
        uint32_t reply;
        int32_t result;
    };
    // The request is index << 16 | 6, and the reply is compared with it once the CTS bit,
    // 0x20000000, is removed. 0x60030006 becomes 0x40030006, the NACK of index 3, and is a
    // refusal; 0x40020006 names index 2, so the request for index 3 still succeeds.
    const Case cases[] = {
        {"an address, ACK", kOther, 2, 0x80020006u, 0},
        {"a null address sends zeros", nullptr, 0, 0x80000006u, 0},
        {"refused", kOther, 3, 0x60030006u, VARN_ERR_OUT_OF_MEM},  // CTS does not count
        {"a NACK of another request is no refusal", kOther, 3, 0x40020006u, 0},
    };
    OpenMailbox();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fills the mailbox with non-zero words, so the zeros expected for a null address must
        // have been written by the request.
        channel().memory.fill(0xA5A5A5A5u);
        pf_->replies[0x0006] = {{c.reply}, 0, false};
        uint8_t address[6];
        if (c.address != nullptr) std::memcpy(address, c.address, 6);
        EXPECT_EQ(hw_.mac.ops.set_uc_addr(&hw_, c.index, c.address != nullptr ? address : nullptr), c.result);
        const std::vector<uint32_t>& message = LastRequest();
        EXPECT_EQ(message[0], c.index << 16 | 0x0006);
        EXPECT_EQ(message[1], c.address != nullptr ? Low(kOther) : 0u);
        EXPECT_EQ(message[2], c.address != nullptr ? High(kOther) : 0u);
    }
}

TEST_F(VfOperationsTest, ReceiveAddressRequests) {
    OpenMailbox();
    std::memcpy(hw_.mac.addr, kOther, 6);
    pf_->replies[0x0002] = {{0x80000002u}, 0, false};
    uint8_t address[6];
    std::memcpy(address, kOther, 6);
    EXPECT_EQ(varn_set_rar(&hw_, 9, address, 1, 1), 0);
    // Neither the index 9 nor the two last arguments appear in the first word, which is the bare
    // request number.
    EXPECT_EQ(LastRequest()[0], 0x0002u);
    EXPECT_EQ(LastRequest()[1], Low(kOther));
    EXPECT_EQ(LastRequest()[2], High(kOther));
    // After an ACK the current address stays as it was; it was set to kOther above so that the
    // fallback below is visible.
    EXPECT_EQ(std::memcmp(hw_.mac.addr, kOther, 6), 0);

    // Refused: the current address falls back to the permanent one.
    pf_->replies[0x0002] = {{0x60000002u}, 0, false};
    EXPECT_EQ(varn_set_rar(&hw_, 9, address, 1, 1), VARN_ERR_MBX);
    EXPECT_EQ(std::memcmp(hw_.mac.addr, kPermanent, 6), 0);
}

TEST_F(VfOperationsTest, VlanAndMaximumFrameRequests) {
    using Reply = sim::mailbox::Responder::Reply;
    struct Case {
        const char* name;
        bool vlan;
        Reply reply;
        int32_t result;
    };
    // The two requests report a NACK differently. The VLAN request returns the NACK bit of the
    // reply itself, 0x40010004 & 0x40000000, while the frame request turns it into VARN_ERR_MBX.
    // No reply is VARN_ERR_MBX for both.
    const Case cases[] = {
        {"VLAN, ACK", true, Reply{{0x80010004u}, 0, false}, 0},
        {"VLAN, NACK", true, Reply{{0x40010004u}, 0, false}, 0x40000000},
        {"VLAN, no reply", true, Reply{{}, 0, true}, VARN_ERR_MBX},
        {"frame, ACK", false, Reply{{0x80000005u}, 0, false}, 0},
        {"frame, NACK", false, Reply{{0x40000005u}, 0, false}, VARN_ERR_MBX},
        {"frame, no reply", false, Reply{{}, 0, true}, VARN_ERR_MBX},
    };
    OpenMailbox();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pf_->replies[c.vlan ? 0x0004 : 0x0005] = c.reply;
        // The frame size has a bit above the low 16 set on purpose: 0x10005EE must go out as
        // 0x5EE.
        const int32_t result = c.vlan ? varn_set_vfta(&hw_, 0x123, 5, true, false)
                                      : varn_vf_set_max_frame(&hw_, 0x10005EE);
        EXPECT_EQ(result, c.result);
        // For a VLAN, the 1 in the upper half is the "on" argument and the second word the VLAN
        // number 0x123. The request is recorded even when the PF does not answer.
        EXPECT_EQ(LastRequest()[0], c.vlan ? 0x00010004u : 0x0005u);
        EXPECT_EQ(LastRequest()[1], c.vlan ? 0x123u : 0x5EEu);
    }
}

}  // namespace vf_operation_cases
}  // namespace tengigabit_test
