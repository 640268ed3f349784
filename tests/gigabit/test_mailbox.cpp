// The PF/VF mailbox of the gigabit shared code over the device model: a Q316
// physical function with its mailbox registers, its virtual function tied to
// its mailbox 0, both opened through the library, and a scripted PF driver
// answering the VF's requests.
#include <cstring>

#include "devices/gigabit/gigabit_sriov.h"
#include "devices/gigabit/gigabit_vf.h"
#include "devices/mailbox/vf_mailbox.h"
#include "gigabit_fixture.h"

namespace gigabit_test {
namespace {

using sim::gigabit::GigabitSriov;
using sim::gigabit::GigabitVfDevice;
using sim::mailbox::PfResponder;

// The VFs' windows are carved from the PF's BAR 1.
const char* const kVfBars = "bar1=mem:0xfd000000:128K";
constexpr uint64_t kMs = 1000000;
// A function reset whose bits (in progress, then "reset done" once) the
// checks report through all 200 waits of 5 us; the check after the last
// wait finds nothing. 5 us longer, that check still finds "reset done".
constexpr uint64_t kResetShownForEveryWaitNs = 995'000;

class Mailbox : public GigabitTest {
protected:
    // A Q316 with SR-IOV whose VF 0 is opened as an adapter of its own (the
    // library on the kernel module, without which a VF does not open). The
    // VF opens its PF as its parent, so the PF that turned the VFs on is
    // closed first, and the PF's structure sits on the parent the VF opened.
    void SetUp() override {
        GigabitTest::SetUp();
        opener_.UseKernelModule();
        sim::PciFunction* pf_function =
            opener_.Place(*machine_, std::make_unique<GigabitDevice>(Config{}), 0x10C9, kBase, &device_, kVfBars);
        ASSERT_NE(pf_function, nullptr);
        device_->sriov = std::make_shared<GigabitSriov>(*machine_, *pf_function, *device_, 1);
        const VEK_ADAPTER_HANDLE pf = opener_.OpenAt(*machine_, testing_support::Location(pf_function->address.bus), 0);
        ASSERT_NE(pf, nullptr);
        ASSERT_EQ(VekEnableVirtualDevices(pf, 1, TRUE), VEK_SUCCESS);
        VEK_DEVICE_LOCATION vf_location = {};
        uint32_t found = 1;
        ASSERT_EQ(VekScanForEnabledVirtualDevices(pf, &vf_location, &found), VEK_SUCCESS);
        ASSERT_EQ(found, 1u);
        ASSERT_EQ(VekReleaseAdapter(pf), VEK_SUCCESS);
        const VEK_ADAPTER_HANDLE vf = opener_.OpenAt(*machine_, vf_location, 0);
        ASSERT_NE(vf, nullptr);
        ASSERT_NE(vf->ParentHandle, nullptr);

        SetUpOn(vf->ParentHandle, 0x10C9, &hw_, false);
        ASSERT_EQ(pelk_init_mbx_params(&hw_), 0);
        vf_device_ = &device_->sriov->vf(0);
        SetUpOn(vf, 0x10CA, &vf_, true);
        responder_ = std::make_unique<PfResponder>(*machine_, Channel());
    }

    sim::mailbox::Channel& Channel() { return device_->vf_mailboxes[0]; }

    // The PF driver's reset reply carrying a permanent address.
    void ReplyToReset(uint32_t header, uint64_t delay_ns = 2 * kMs) {
        responder_->replies[1] = {{header, 0x33221100u, 0x00005544u}, delay_ns, false};
    }

    // Replies to every other request with the request's type and ACK.
    void AcceptRequests() {
        for (uint16_t type = 2; type <= 6; ++type) responder_->replies[type] = {{0x80000000u | type}, 0, false};
    }

    pelk_hw vf_{};
    GigabitVfDevice* vf_device_ = nullptr;  // the PF model's VF 0
    std::unique_ptr<PfResponder> responder_;
};

TEST_F(Mailbox, TablesByMacType) {
    EXPECT_EQ(hw_.mbx.ops.read, pelk_read_mbx_pf);
    EXPECT_EQ(hw_.mbx.ops.check_for_rst, pelk_check_for_rst_pf);
    EXPECT_EQ(hw_.mbx.size, 16);
    EXPECT_EQ(hw_.mbx.timeout, 0u);
    EXPECT_EQ(vf_.mbx.ops.write, pelk_write_mbx_vf);
    EXPECT_EQ(vf_.mbx.ops.read_posted, pelk_read_posted_mbx);
    EXPECT_EQ(vf_.mbx.poll_interval_us, 500u);
    EXPECT_EQ(vf_.mac.ops.reset_hw, pelk_reset_hw_vf);
    EXPECT_EQ(vf_.phy.type, pelk_phy_vf);
    EXPECT_EQ(vf_.nvm.type, pelk_nvm_none);
    EXPECT_EQ(vf_.nvm.ops.acquire(&vf_), -2) << "the NVM is the PF's";
    EXPECT_EQ(vf_.mac.rar_entry_count, 1);

    // A Q320 is no physical function: the default table stays.
    GigabitDevice* q320_device = nullptr;
    const VEK_ADAPTER_HANDLE q320_adapter =
        opener_.Open(*machine_, std::make_unique<GigabitDevice>(Config{}), 0x1509, kBase, 0, &q320_device);
    ASSERT_NE(q320_adapter, nullptr);
    pelk_hw q320{};
    SetUpOn(q320_adapter, 0x1509, &q320, false);
    EXPECT_EQ(pelk_init_mbx_params(&q320), 0);
    EXPECT_EQ(q320.mbx.ops.read, pelk_null_mbx_transact);
    EXPECT_EQ(q320.mbx.ops.write_posted, pelk_write_posted_mbx);
    EXPECT_EQ(q320.mbx.size, 0);
}

TEST_F(Mailbox, DispatchersKeepToTheMailboxSize) {
    uint32_t message[20] = {};
    EXPECT_EQ(pelk_write_mbx(&vf_, message, 17, 0), -15);
    EXPECT_FALSE(Channel().vf_owns);
    EXPECT_TRUE(responder_->received.empty()) << "no register touched";

    for (unsigned i = 0; i < 16; ++i) Channel().memory[i] = 0x100 + i;
    for (uint32_t& word : message) word = 0xAAAAAAAAu;
    ASSERT_EQ(pelk_read_mbx(&vf_, message, 20, 0), 0);
    EXPECT_EQ(message[15], 0x10Fu);
    EXPECT_EQ(message[16], 0xAAAAAAAAu) << "16 words read, no more";
    EXPECT_EQ(vf_.mbx.stats.received_count, 1u);

    vf_.mbx.ops.check_for_ack = nullptr;
    EXPECT_EQ(pelk_check_for_ack(&vf_, 0), -15);
    vf_.mbx.ops.check_for_rst = nullptr;
    EXPECT_EQ(pelk_check_for_rst(&vf_, 0), -15);
}

// The link and the PHY are the PF's: a VF's link set-up answers 0 and its
// PHY release does nothing; neither asks the PF anything.
TEST_F(Mailbox, AVfLeavesTheLinkAndThePhyToThePf) {
    ASSERT_EQ(vf_.mac.ops.setup_link, pelk_setup_link_vf);
    ASSERT_EQ(vf_.phy.ops.release, pelk_release_vf);
    const size_t received = responder_->received.size();
    const uint32_t ctrl = vf_device_->Read(0x0000, 4);
    EXPECT_EQ(pelk_setup_link(&vf_), 0);
    pelk_release_phy(&vf_);
    EXPECT_EQ(pelk_acquire_phy(&vf_), -2);
    EXPECT_EQ(vf_device_->Read(0x0000, 4), ctrl);
    EXPECT_EQ(responder_->received.size(), received) << "nothing asked of the PF";
}

TEST_F(Mailbox, PostedOperationsNeedAnArmedMailbox) {
    uint32_t message[1] = {3};
    EXPECT_EQ(pelk_write_posted_mbx(&vf_, message, 1, 0), -15);
    EXPECT_TRUE(responder_->received.empty()) << "nothing written";

    // The acknowledgement never comes: the mailbox is disarmed, and the next
    // posted read fails at once.
    responder_->acknowledge = false;
    vf_.mbx.timeout = 20;
    EXPECT_EQ(pelk_write_posted_mbx(&vf_, message, 1, 0), -15);
    EXPECT_EQ(responder_->received.size(), 1u);
    EXPECT_EQ(vf_.mbx.timeout, 0u);
    const uint64_t before = Now();
    EXPECT_EQ(pelk_read_posted_mbx(&vf_, message, 1, 0), -15);
    EXPECT_LT(Now() - before, kMs / 10);
}

TEST_F(Mailbox, ResetGetsThePermanentAddressFromThePf) {
    ReplyToReset(0x80000001u);
    ASSERT_EQ(pelk_reset_hw(&vf_), 0);
    EXPECT_EQ(vf_device_->resets, 1u);
    const uint8_t expected[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(std::memcmp(vf_.mac.perm_addr, expected, 6), 0);
    EXPECT_EQ(vf_.mbx.timeout, 2000u);
    ASSERT_EQ(responder_->received.size(), 1u);
    EXPECT_EQ(responder_->received[0][0], 1u);
    // The PF learns of the reset through its reset register (write 1 to clear).
    EXPECT_EQ(pelk_check_for_rst(&hw_, 0), 0);
    EXPECT_EQ(pelk_check_for_rst(&hw_, 0), -15);
    EXPECT_EQ(hw_.mbx.stats.reset_count, 1u);

    ASSERT_EQ(pelk_read_mac_addr_vf(&vf_), 0);
    EXPECT_EQ(std::memcmp(vf_.mac.addr, expected, 6), 0);
}

TEST_F(Mailbox, RefusedResetLeavesTheAddress) {
    ReplyToReset(0x40000001u);
    std::memset(vf_.mac.perm_addr, 0x77, 6);
    EXPECT_EQ(pelk_reset_hw_vf(&vf_), -5);
    EXPECT_EQ(vf_.mac.perm_addr[0], 0x77);
    EXPECT_EQ(vf_.mac.perm_addr[5], 0x77);
}

// The reset bits are checked once more after the last of the 200 waits of
// 5 us: a reset whose bits are gone by then goes on; one that still shows
// them fails.
TEST_F(Mailbox, ResetBitsAreCheckedAfterTheLastWait) {
    ReplyToReset(0x80000001u);
    vf_device_->reset_duration_ns = kResetShownForEveryWaitNs;
    EXPECT_EQ(pelk_reset_hw_vf(&vf_), 0);
    vf_device_->reset_duration_ns = kResetShownForEveryWaitNs + 5000;
    EXPECT_EQ(pelk_reset_hw_vf(&vf_), -5);
}

TEST_F(Mailbox, ResetWithoutAReplyFailsAfterTheArmedWait) {
    const uint64_t before = Now();
    EXPECT_EQ(pelk_reset_hw_vf(&vf_), -15);
    EXPECT_GE(Now() - before, 900 * kMs) << "2000 polls 500 us apart";
    EXPECT_EQ(vf_.mbx.timeout, 0u);
}

uint16_t ExpectedHash(const uint8_t* address) {
    // 128 multicast registers: a 12-bit hash, four bits of byte 4 under byte 5.
    return static_cast<uint16_t>(((address[5] << 4) | (address[4] >> 4)) & 0xFFF);
}

TEST_F(Mailbox, MulticastListCarriesAtMostThirtyHashes) {
    AcceptRequests();
    vf_.mbx.timeout = 2000;
    uint8_t addresses[40 * 6];
    for (unsigned i = 0; i < 40; ++i) {
        const uint8_t address[6] = {0x01, 0x00, 0x5E, 0x00, static_cast<uint8_t>(i * 7), static_cast<uint8_t>(0x80 + i)};
        std::memcpy(addresses + 6 * i, address, 6);
    }
    pelk_update_mc_addr_list_vf(&vf_, addresses, 40);
    ASSERT_EQ(responder_->received.size(), 1u);
    const std::vector<uint32_t>& sent = responder_->received[0];
    EXPECT_EQ(sent[0], 0x001E0003u);
    uint16_t hashes[30];
    std::memcpy(hashes, sent.data() + 1, sizeof(hashes));
    EXPECT_EQ(hashes[0], ExpectedHash(addresses));
    EXPECT_EQ(hashes[29], ExpectedHash(addresses + 6 * 29));

    pelk_update_mc_addr_list_vf(&vf_, addresses, 0);
    ASSERT_EQ(responder_->received.size(), 2u);
    EXPECT_EQ(responder_->received[1][0], 0x00000003u);
}

TEST_F(Mailbox, RefusedAddressIsPutBackQuietly) {
    AcceptRequests();
    responder_->replies[2] = {{0x60000002u}, 0, false};  // refused, clear to send
    vf_.mbx.timeout = 2000;
    std::memset(vf_.mac.perm_addr, 0x22, 6);
    const uint8_t wanted[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    std::memcpy(vf_.mac.addr, wanted, 6);
    EXPECT_EQ(pelk_init_hw_vf(&vf_), 0);
    EXPECT_EQ(vf_.mac.addr[1], 0x22);
    EXPECT_FALSE(Logged("refused")) << Log();
    ASSERT_EQ(responder_->received.size(), 1u);
    EXPECT_EQ(responder_->received[0][0], 2u);
    EXPECT_EQ(responder_->received[0][1] >> 8, 0xCCBBAAu);

    responder_->replies[2] = {{0x80000002u}, 0, false};
    std::memcpy(vf_.mac.addr, wanted, 6);
    EXPECT_EQ(pelk_rar_set_vf(&vf_, vf_.mac.addr, 0), 0);
    EXPECT_EQ(vf_.mac.addr[1], 0xAA);
}

TEST_F(Mailbox, OtherRequests) {
    AcceptRequests();
    vf_.mbx.timeout = 2000;
    EXPECT_EQ(pelk_set_vfta_vf(&vf_, 100, true), 0);
    EXPECT_EQ(pelk_set_max_frame_vf(&vf_, 9018), 0);
    EXPECT_EQ(pelk_set_promisc_vf(&vf_, 2), 0);
    EXPECT_EQ(pelk_set_promisc_vf(&vf_, 4), -5);
    ASSERT_EQ(responder_->received.size(), 3u);
    EXPECT_EQ(responder_->received[0][0], 0x00010004u);
    EXPECT_EQ(responder_->received[0][1], 100u);
    EXPECT_EQ(responder_->received[1][1], 9018u);
    EXPECT_EQ(responder_->received[2][0], 0x00020006u);
    responder_->replies[6] = {{0x40000006u}, 0, false};
    EXPECT_EQ(pelk_set_promisc_vf(&vf_, 1), -5) << "the reply lacks the acknowledgement";
}

TEST_F(Mailbox, LockGivesUpWhileThePfHoldsTheBuffer) {
    ASSERT_TRUE(Channel().ClaimByPf());
    uint32_t message[1] = {1};
    const uint64_t before = Now();
    EXPECT_EQ(pelk_write_mbx_vf(&vf_, message, 1, 0), -15);
    const uint64_t waited = Now() - before;
    EXPECT_GE(waited, 11 * kMs);
    EXPECT_LT(waited, 13 * kMs);
    EXPECT_TRUE(responder_->received.empty());
}

TEST_F(Mailbox, PfAndVfTalkThroughTheirRegisters) {
    responder_.reset();  // the PF side is the shared code here
    uint32_t message[3] = {0x20000000u, 0xCAFE, 0xF00D};
    ASSERT_EQ(pelk_write_mbx(&hw_, message, 3, 0), 0);
    EXPECT_EQ(pelk_check_for_msg_vf(&vf_, 0), 0);
    uint32_t received[3] = {};
    ASSERT_EQ(pelk_read_mbx(&vf_, received, 3, 0), 0);
    EXPECT_EQ(received[2], 0xF00Du);
    EXPECT_EQ(pelk_check_for_ack_pf(&hw_, 0), 0);
    EXPECT_EQ(pelk_check_for_ack_pf(&hw_, 0), -15) << "write 1 to clear";

    uint32_t request[2] = {5, 1500};
    ASSERT_EQ(pelk_write_mbx(&vf_, request, 2, 0), 0);
    EXPECT_EQ(pelk_check_for_msg_pf(&hw_, 0), 0);
    EXPECT_EQ(pelk_check_for_msg_pf(&hw_, 1), -15) << "VF 1 sent nothing";
    ASSERT_EQ(pelk_read_mbx(&hw_, received, 2, 0), 0);
    EXPECT_EQ(received[1], 1500u);
    EXPECT_EQ(pelk_check_for_ack_vf(&vf_, 0), 0);
    EXPECT_EQ(hw_.mbx.stats.sent_count, 1u);
    EXPECT_EQ(hw_.mbx.stats.received_count, 1u);
}

TEST_F(Mailbox, LinkNeedsTheClearToSendOfAnArmedMailbox) {
    device_->phy().SetLink(true);  // the VF shows the PF's link
    vf_.mbx.timeout = 2000;
    vf_.mac.get_link_status = true;
    Channel().memory[0] = 0x20000000u;  // clear to send
    EXPECT_EQ(pelk_check_for_link_vf(&vf_), 0);
    EXPECT_FALSE(vf_.mac.get_link_status);
    vf_.mbx.timeout = 0;  // a posted operation ran out of time
    EXPECT_EQ(pelk_check_for_link_vf(&vf_), -5);
    EXPECT_TRUE(vf_.mac.get_link_status);
    uint16_t speed = 0;
    uint16_t duplex = 0;
    ASSERT_EQ(pelk_get_link_up_info_vf(&vf_, &speed, &duplex), 0);
    EXPECT_EQ(speed, 1000);
    EXPECT_EQ(duplex, 2);
}

}  // namespace
}  // namespace gigabit_test

namespace gigabit_test {
namespace {

TEST(MailboxDescription, VfFunctionIsTiedToItsPfsMailbox) {
    testing_support::ScopedMachine machine(
        "pci 0000:03:00.0 id=8086:10c9 bar0=mem:0xf0000000:128K model=gigabit\n"
        "pci 0000:03:10.2 id=8086:10ca bar0=mem:0xf1000000:16K model=gigabit-vf pf=0000:03:00.0 vf=2\n");
    sim::PciFunction* pf = machine->pci->Find(0, 3, 0, 0);
    sim::PciFunction* vf = machine->pci->Find(0, 3, 0x10, 2);
    ASSERT_NE(pf, nullptr);
    ASSERT_NE(vf, nullptr);
    vf->WriteBar(0, 0x0804, 4, 0x12345678u);              // VF mailbox word 1
    EXPECT_EQ(pf->ReadBar(0, 0x0800 + 2 * 64 + 4, 4), 0x12345678u);  // PF's words of VF 2
    vf->WriteBar(0, 0x0C40, 4, 0x1);                      // request
    EXPECT_EQ(pf->ReadBar(0, 0x0C80, 4), 1u << 2);
    pf->WriteBar(0, 0x0C80, 4, 1u << 2);
    EXPECT_EQ(pf->ReadBar(0, 0x0C80, 4), 0u) << "write 1 to clear";
    pf->WriteBar(0, 0x0C08, 4, 0x8);  // the PF holds VF 2's buffer
    vf->WriteBar(0, 0x0C40, 4, 0x4);
    EXPECT_EQ(vf->ReadBar(0, 0x0C40, 4) & 0xC, 0x8u) << "the VF's claim fails";
    pf->WriteBar(0, 0x0C08, 4, 0x1);  // sent: the VF sees the PF's message once
    EXPECT_EQ(vf->ReadBar(0, 0x0C40, 4) & 0x10, 0x10u);
    EXPECT_EQ(vf->ReadBar(0, 0x0C40, 4) & 0x10, 0u);
    vf->WriteBar(0, 0x0000, 4, 1u << 26);  // function-level reset
    EXPECT_EQ(vf->ReadBar(0, 0x0C40, 4) & 0x40, 0x40u);
    EXPECT_EQ(pf->ReadBar(0, 0x0C88, 4), 1u << 2);
}

TEST(MailboxDescription, VfNeedsAPfDescribedBefore) {
    sim::Machine machine;
    std::string error;
    EXPECT_FALSE(machine.LoadDescription(
        "pci 0000:03:10.0 id=8086:10ca bar0=mem:0xf1000000:16K model=gigabit-vf pf=0000:03:00.0\n", &error));
    EXPECT_NE(error.find("pf='0000:03:00.0'"), std::string::npos) << error;
    EXPECT_FALSE(machine.LoadDescription(
        "pci 0000:03:00.0 id=8086:10c9 bar0=mem:0xf0000000:128K bar3=mem:0xf2000000:16K msix=3:0x3ff8:4\n", &error));
    EXPECT_NE(error.find("MSI-X"), std::string::npos) << error;
}

}  // namespace
}  // namespace gigabit_test
