// The protocol-engine glue over the 40-gigabit model: bring-up and its
// failures, tear-down, endpoints and their removal by marks, steering tags,
// posting checks and polling.
#include <cstring>
#include <string>

#include "iwarp_fixture.h"
#include "tosk_iwarp.h"

namespace iwarp_glue_cases {

using iwarp_test::IwarpTest;

// Several unrelated failures share this status: a disabled engine, a refused queue pair, a
// steering tag registered twice, a poll that finds nothing. A test that must tell them apart also
// looks at the log or at what the model holds.
constexpr VEK_STATUS kGlueFailed = 0xC86A8001u;
constexpr const char* kGlueDisabled = "Failed to initialize PE: Protocol Engine is disabled\n";

// Leak checks here are differences: the live heap blocks of the two glue sources and the machine's
// DMA buffers are counted in SetUp, and HeapHeld and DmaHeld report what has been added since.
// Zero means everything taken after SetUp was given back.
class PeGlue : public IwarpTest {
protected:
    void SetUp() override {
        IwarpTest::SetUp();
        VekSetDebugPrintMask(TOSKIW_DEBUG_CATEGORY | 0x2000000u | 0x2000200u | 0x10000u);
        // Both snapshots follow the base set-up, so whatever that allocates is left out of the
        // counts.
        heap_before_ = _VekLiveAllocations("tosk_iwarp.cpp") + _VekLiveAllocations("tosk_iwarp_endpoint.cpp");
        dma_before_ = Memory().Buffers().size();
    }
    // The result is unsigned, so a count that fell below the snapshot would wrap to a huge number.
    // A comparison with zero therefore fails on a block too many freed as well as on a leak.
    uint32_t HeapHeld() {
        return _VekLiveAllocations("tosk_iwarp.cpp") + _VekLiveAllocations("tosk_iwarp_endpoint.cpp") - heap_before_;
    }
    size_t DmaHeld() { return Memory().Buffers().size() - dma_before_; }
    sim::fortygigabit::PeEngine& Pe() { return Device().pe; }
    uint32_t Reg(uint32_t offset) {
        uint32_t value = 0;
        VekReadMacRegister32(handle_, offset, &value);
        return value;
    }
    // Counts from the moment of the call, with 1 meaning the very next request: after 7 requests,
    // FailDma(2) makes request 9 fail. Call it directly before the step under test, since any DMA
    // request in between uses up the count.
    void FailDma(uint32_t nth) { (*machine_)->module->failing_device_dma = (*machine_)->module->device_dma_requests + nth; }

    // Only n = 1 and n = 2 make a matching pair: 1 gives local ...01 and peer ...02, 2 gives the
    // reverse. The ports do not match as they stand (local 1231 or 1232, peer 1234), so a test
    // that wants traffic must level them. Both requests carry protection domain id 7, and
    // mac_address points at the fixture's own array.
    VEK_TOSK_IWARP_REQUEST Request(uint32_t n) {
        VEK_TOSK_IWARP_REQUEST request{};
        request.mac_address = mac_;
        request.arp_index = static_cast<uint16_t>(n);
        request.local_ipv4 = 0xC0A80100u + n;
        request.peer_ipv4 = 0xC0A80100u + (3 - n);
        request.local_port = static_cast<uint16_t>(1230 + n);
        request.peer_port = 1234;
        request.pd_id = 7;
        request.qp_id = n;
        request.cq_id = n;
        return request;
    }

    uint8_t mac_[6] = {0x02, 0x1B, 0x21, 0x4C, 0x5D, 0x6E};
    uint32_t heap_before_ = 0;
    size_t dma_before_ = 0;
};

// Tear-down is checked from three sides: the device record's pointers, the model's state, and the
// heap and DMA counts. The closing second cycle shows that nothing left over from the first blocks
// a new bring-up.
TEST_F(PeGlue, BringUpBuildsTheEngineAndTearDownTakesItAllBack) {
    ASSERT_EQ(_VekToskInitializeProtocolEngine(handle_, 5, 1), VEK_SUCCESS);
    EXPECT_TRUE(Logged("Protocol Engine initialization completed successfully\n"));
    EXPECT_NE(dev_->cqp, nullptr);
    EXPECT_NE(dev_->hmc_info, nullptr);
    EXPECT_NE(dev_->pble_rsrc, nullptr);
    EXPECT_NE(dev_->ccq, nullptr);
    EXPECT_NE(dev_->ceq[0], nullptr);
    EXPECT_NE(dev_->aeq, nullptr);
    EXPECT_TRUE(Pe().up);
    EXPECT_EQ(Pe().ceqs.count(0), 1u);
    EXPECT_TRUE(Pe().aeq);
    // Each of these registers is one of a row of 4-byte entries picked by the index given to
    // bring-up, so index 5 reads 0x20D814 and 0x209814. The masks limit the comparison to the bits
    // that matter here, and other bits may hold anything.
    EXPECT_EQ(Reg(0x20D800 + 4 * 5) & 0x2Eu, 0x2Eu);
    EXPECT_EQ(Reg(0x209800 + 4 * 5) & 0x100000u, 0x100000u);
    EXPECT_GT(HeapHeld(), 0u);
    EXPECT_GT(DmaHeld(), 0u);

    ASSERT_EQ(_VekToskReleaseProtocolEngine(handle_), VEK_SUCCESS);
    EXPECT_EQ(dev_->cqp, nullptr);
    EXPECT_EQ(dev_->hmc_info, nullptr);
    EXPECT_EQ(dev_->pble_rsrc, nullptr);
    EXPECT_EQ(dev_->ccq, nullptr);
    EXPECT_EQ(dev_->ceq[0], nullptr);
    EXPECT_EQ(dev_->aeq, nullptr);
    EXPECT_EQ(dev_->fpm_query_buf, nullptr);
    EXPECT_FALSE(Pe().up);
    EXPECT_FALSE(Pe().aeq);
    EXPECT_TRUE(Pe().ceqs.empty());
    // Tear-down takes the VSI out of loopback; its engine bits stay set.
    EXPECT_EQ(Reg(0x20D800 + 4 * 5) & 0x2Eu, 0x2Eu);
    EXPECT_EQ(Reg(0x209800 + 4 * 5) & 0x100000u, 0u);
    EXPECT_EQ(HeapHeld(), 0u);
    EXPECT_EQ(DmaHeld(), 0u);
    // A second cycle runs as the first.
    ASSERT_EQ(_VekToskInitializeProtocolEngine(handle_, 0, 1), VEK_SUCCESS);
    ASSERT_EQ(_VekToskReleaseProtocolEngine(handle_), VEK_SUCCESS);
    EXPECT_EQ(HeapHeld(), 0u);
    EXPECT_EQ(DmaHeld(), 0u);
}

// The page-list objects' pages hang on the HMC's SDs, not on the pool
// record: without the record the tear-down still gives them back.
TEST_F(PeGlue, TearDownWithoutAPoolRecordStillGivesBackThePageListPages) {
    ASSERT_EQ(_VekToskInitializeProtocolEngine(handle_, 0, 1), VEK_SUCCESS);
    auto* pool = static_cast<toskiw_pble_pool*>(dev_->pble_rsrc);
    ASSERT_NE(pool, nullptr);
    // With the pointer cleared, the tear-down cannot reach the pool record or its chunk arrays, so
    // the test becomes their owner. That is why only DMA is compared below and not the heap.
    dev_->pble_rsrc = nullptr;
    ASSERT_EQ(_VekToskReleaseProtocolEngine(handle_), VEK_SUCCESS);
    EXPECT_EQ(DmaHeld(), 0u);
    // The two chunk arrays go before the record, because their addresses are read out of it.
    _VekFreeMemory(pool->type_info[0].chunk, __FILE__, __LINE__);
    _VekFreeMemory(pool->type_info[1].chunk, __FILE__, __LINE__);
    _VekFreeMemory(pool, __FILE__, __LINE__);
}

TEST_F(PeGlue, BringUpRefusals) {
    EXPECT_EQ(_VekToskInitializeProtocolEngine(nullptr, 0, 1), 0xC86A2001u);
    EXPECT_EQ(_VekToskInitializeProtocolEngine(handle_, 384, 1), 1u);
    // This check has to stand between the calls: an index of 384 is turned away without the
    // disabled message, and the next call is the one that logs it.
    EXPECT_FALSE(Logged(kGlueDisabled));
    EXPECT_EQ(_VekToskInitializeProtocolEngine(handle_, 0, 0), kGlueFailed);
    EXPECT_TRUE(Logged(kGlueDisabled));
    // A second way to be disabled: the caller allows the engine with a last argument of 1, but the
    // device itself reports it off. The status is the same as for a last argument of 0, and
    // nothing may be left allocated or in loopback.
    Pe().enabled = false;
    EXPECT_EQ(_VekToskInitializeProtocolEngine(handle_, 0, 1), kGlueFailed);
    EXPECT_EQ(dev_->cqp, nullptr);
    EXPECT_EQ(HeapHeld(), 0u);
    EXPECT_EQ(DmaHeld(), 0u);
    EXPECT_EQ(Reg(0x209800) & 0x100000u, 0u);
}

// Tear-down answers success even with nothing to take down; the HMC step that finds no structure
// shows only in the log. Callers may therefore run it after a bring-up that stopped at any point.
TEST_F(PeGlue, TearDownOfAnEngineNeverUp) {
    EXPECT_EQ(_VekToskReleaseProtocolEngine(handle_), VEK_SUCCESS);
    EXPECT_TRUE(Logged("Failed to free HMC structure\n"));
}

// A bring-up failing at each step, then tear-down: nothing stays held.
TEST_F(PeGlue, FailedBringUpThenTearDownGivesBackEverything) {
    // A case uses one of two faults. With opcode 0xFF, nth_dma names the DMA request that fails;
    // with another opcode, the engine refuses that command and nth_dma is ignored. A null message
    // means that no log text is checked.
    struct Case {
        const char* name;
        uint8_t opcode;  // the engine refuses it (0xFF: a DMA allocation fails)
        uint32_t nth_dma;
        const char* message;
    };
    // The CEQ's and AEQ's rings are the last two DMA buffers a bring-up takes.
    const uint32_t before = (*machine_)->module->device_dma_requests;
    ASSERT_EQ(_VekToskInitializeProtocolEngine(handle_, 0, 1), VEK_SUCCESS);
    // A full, undisturbed bring-up measures how many DMA requests there are, so the late cases can
    // count back from the end. If it took 20, the CCQ ring would be request 17, the CEQ ring 19
    // and the AEQ ring 20. The early cases use fixed positions from the front and must be adjusted
    // if the order of allocation changes.
    const uint32_t taken = (*machine_)->module->device_dma_requests - before;
    const Case cases[] = {
        {"FPM buffers", 0xFF, 2, nullptr},
        {"CQP ring", 0xFF, 3, "Failed to initialize CQP\n"},
        {"HMC page", 0xFF, 6, "Failed to setup HMC for Protocol Engine\n"},
        {"FPM query", 0x20, 0, "Failed to setup HMC for Protocol Engine\n"},
        {"static pages", 0x2B, 0, "Failed to setup HMC for Protocol Engine\n"},
        {"CCQ", 0x03, 0, "Failed to initialize CCQ/CQ0\n"},
        {"CCQ ring", 0xFF, taken - 3, "Failed to initialize CCQ/CQ0\n"},
        {"CEQ ring", 0xFF, taken - 1, "Failed to initialize CCEQ/CEQ0\n"},
        {"AEQ ring", 0xFF, taken, "Failed to initialize AEQ\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(0x1572);
        // Called by hand because the framework runs it once per test, not once per case. It takes
        // new snapshots; the measuring bring-up above was not torn down, so against the old ones
        // its blocks could count as this case's leaks.
        SetUp();
        if (c.opcode == 0xFF) {
            FailDma(c.nth_dma);
        } else {
            Pe().failing_opcodes[c.opcode] = {0x8005, c.opcode};
        }
        EXPECT_NE(_VekToskInitializeProtocolEngine(handle_, 0, 1), VEK_SUCCESS);
        if (c.message != nullptr) {
            EXPECT_TRUE(Logged(std::string("Failed to initialize PE: ") + c.message));
        }
        // Checked before the tear-down on purpose: in each of these cases the failed bring-up has
        // itself let go of the HMC record. Other things may stay until the release below.
        EXPECT_EQ(dev_->hmc_info, nullptr);
        // The refusals are lifted first, so that the tear-down's own commands are not turned away
        // by the fault meant for the bring-up.
        Pe().failing_opcodes.clear();
        EXPECT_EQ(_VekToskReleaseProtocolEngine(handle_), VEK_SUCCESS);
        EXPECT_EQ(HeapHeld(), 0u);
        EXPECT_EQ(DmaHeld(), 0u);
        EXPECT_FALSE(Pe().up);
        EXPECT_TRUE(Pe().cqs.empty());
    }
}

// No bring-up has run, so each step must stop with the same status before it takes any DMA memory.
// Destroying the control queue pair is refused as well, unlike the full release, which succeeds on
// an engine that was never up.
TEST_F(PeGlue, ControlStepsNeedTheEngine) {
    toskiw_sc_pd pd{};
    toskiw_sc_cq cq{};
    uint8_t index = 0;
    EXPECT_EQ(_VekToskManagePeArpTable(handle_, mac_, 0), 0xC86A1005u);
    EXPECT_EQ(_VekToskManagePeIpTable(handle_, mac_, 1, 0, 0, 0, 0, 1, &index), 0xC86A1005u);
    EXPECT_EQ(_VekToskCreateProtectionDomain(handle_, 1, &pd), 0xC86A1005u);
    EXPECT_EQ(_VekToskInitializePeCompletionQueue(handle_, 1, &cq), 0xC86A1005u);
    EXPECT_EQ(_VekToskDestroyPeControlQueuePair(handle_), 0xC86A1005u);
    EXPECT_EQ(DmaHeld(), 0u);
}

// Starts each test with a running engine and takes a second set of marks on top of the first.
// Comparing with heap_up_ and dma_up_ shows whether an endpoint gave back its own share while the
// engine's stays held.
class PeGlueUp : public PeGlue {
protected:
    void SetUp() override {
        PeGlue::SetUp();
        ASSERT_EQ(_VekToskInitializeProtocolEngine(handle_, 0, 1), VEK_SUCCESS);
        heap_up_ = HeapHeld();
        dma_up_ = DmaHeld();
        executed_up_ = Pe().executed.size();
    }
    // Reads the model's command log from the mark onwards. A test can move executed_up_ forward to
    // look at later commands alone, as the second removal of an endpoint does.
    std::vector<uint8_t> OpcodesSinceUp() {
        std::vector<uint8_t> opcodes;
        for (size_t i = executed_up_; i < Pe().executed.size(); ++i) opcodes.push_back(Pe().executed[i].opcode);
        return opcodes;
    }
    uint32_t heap_up_ = 0;
    size_t dma_up_ = 0;
    size_t executed_up_ = 0;
};

TEST_F(PeGlueUp, EndpointBuiltAndRemovedByItsMarks) {
    VEK_TOSK_IWARP_REQUEST request = Request(1);
    VEK_TOSK_IWARP_RESOURCES endpoint{};
    ASSERT_EQ(_VekToskInitializeIwarpResources(handle_, &request, &endpoint), VEK_SUCCESS);
    // The model's tables are keyed by the numbers of Request(1): ARP index, CQ and QP are 1, and
    // the port is 1230 + 1. The address entry's index is not part of the request; the glue hands
    // it back in ip_index.
    EXPECT_EQ(Pe().arp.count(1), 1u);
    EXPECT_EQ(Pe().local_addresses.count(endpoint.ip_index), 1u);
    EXPECT_EQ(Pe().ports.count(1231), 1u);
    EXPECT_EQ(Pe().cqs.count(1), 1u);
    EXPECT_EQ(Pe().qps.count(1), 1u);
    EXPECT_EQ(endpoint.pd.pd_id, 7u);
    EXPECT_EQ(endpoint.local_ipv4, 0xC0A80101u);
    EXPECT_EQ(endpoint.peer_ipv4, 0xC0A80102u);
    EXPECT_EQ(std::memcmp(endpoint.mac_address, mac_, 6), 0);
    // Only the helper records of the creation are gone again.
    EXPECT_EQ(HeapHeld(), heap_up_ + 2);

    ASSERT_EQ(_VekToskFreeIwarpResources(handle_, &endpoint), VEK_SUCCESS);
    EXPECT_TRUE(Pe().arp.empty());
    EXPECT_TRUE(Pe().local_addresses.empty());
    EXPECT_TRUE(Pe().ports.empty());
    EXPECT_EQ(Pe().qps.size(), 0u);
    EXPECT_EQ(Pe().cqs.count(1), 0u);
    EXPECT_EQ(HeapHeld(), heap_up_);
    EXPECT_EQ(DmaHeld(), dma_up_);
    // A second removal runs only the ARP delete, of the cleared index 0.
    executed_up_ = Pe().executed.size();
    // An entry is planted at index 0 so that the delete has something to hit. The empty table
    // afterwards proves that the command named index 0 and not the old index 1.
    Pe().arp.emplace(0, 0);
    ASSERT_EQ(_VekToskFreeIwarpResources(handle_, &endpoint), VEK_SUCCESS);
    EXPECT_EQ(OpcodesSinceUp(), std::vector<uint8_t>({0x0F}));
    EXPECT_TRUE(Pe().arp.empty());
    ASSERT_EQ(_VekToskReleaseProtocolEngine(handle_), VEK_SUCCESS);
    EXPECT_EQ(HeapHeld(), 0u);
    EXPECT_EQ(DmaHeld(), 0u);
}

TEST_F(PeGlueUp, RemovalOfARecordWithOnlyAnArpEntry) {
    VEK_TOSK_IWARP_RESOURCES endpoint{};
    endpoint.arp_index = 9;
    std::memcpy(endpoint.mac_address, mac_, 6);
    // The model keeps the MAC address as a number with the first byte lowest: 02 1B 21 4C 5D 6E
    // becomes 0x6E5D4C211B02.
    Pe().arp.emplace(9, 0x6E5D4C211B02ull);
    ASSERT_EQ(_VekToskFreeIwarpResources(handle_, &endpoint), VEK_SUCCESS);
    // The zero fields of the record make the removal skip the queue pair, CQ, port and address
    // steps. The ARP delete has no such mark and runs regardless.
    EXPECT_EQ(OpcodesSinceUp(), std::vector<uint8_t>({0x0F}));
    EXPECT_TRUE(Pe().arp.empty());
    EXPECT_EQ(endpoint.arp_index, 0u);
    EXPECT_EQ(endpoint.mac_address[0], 0u);
    EXPECT_EQ(_VekToskFreeIwarpResources(handle_, nullptr), 1u);
}

TEST_F(PeGlueUp, EndpointStepFailuresLeaveMarksForTheRemoval) {
    // The queue pair is refused: everything before it stays marked.
    Pe().failing_opcodes[0x00] = {0x8005, 0};
    VEK_TOSK_IWARP_REQUEST request = Request(2);
    VEK_TOSK_IWARP_RESOURCES endpoint{};
    EXPECT_EQ(_VekToskInitializeIwarpResources(handle_, &request, &endpoint), kGlueFailed);
    EXPECT_TRUE(Logged("Failed to initialize Queue Pair\n"));
    // The ring base pointers serve as the marks: a null sq_base tells the removal that there is no
    // queue pair, a set cq_base that there is a CQ to destroy. Clearing or setting them elsewhere
    // would change what the removal does.
    EXPECT_EQ(endpoint.qp.qp_uk.sq_base, nullptr);
    EXPECT_NE(endpoint.cq.cq_uk.cq_base, nullptr);
    EXPECT_EQ(endpoint.peer_ipv4, 0u);
    Pe().failing_opcodes.clear();
    ASSERT_EQ(_VekToskFreeIwarpResources(handle_, &endpoint), VEK_SUCCESS);
    EXPECT_TRUE(Pe().cqs.empty());
    EXPECT_TRUE(Pe().arp.empty());
    EXPECT_TRUE(Pe().ports.empty());
    EXPECT_EQ(HeapHeld(), heap_up_);
    EXPECT_EQ(DmaHeld(), dma_up_);
}

TEST_F(PeGlueUp, IpTableChecks) {
    uint8_t index = 64;
    EXPECT_EQ(_VekToskManagePeIpTable(handle_, nullptr, 0, 0, 0, 0, 0, 2, &index), 1u);
    EXPECT_EQ(_VekToskManagePeIpTable(handle_, mac_, 1, 0, 0, 0, 0, 3, &index), 1u);
    EXPECT_EQ(_VekToskManagePeIpTable(handle_, mac_, 0, 0, 0, 0, 0, 1, &index), 1u);
    EXPECT_EQ(_VekToskManagePeIpTable(handle_, mac_, 1, 0, 0, 0, 0, 1, nullptr), 1u);
    // The argument errors above are caught before any command goes to the engine. This has to be
    // checked ahead of the accepted call at the end, which does send one.
    EXPECT_TRUE(OpcodesSinceUp().empty());
    // An IPv6 address needs both halves.
    EXPECT_EQ(_VekToskManagePeIpTable(handle_, mac_, 0, 0, 0, 5, 0, 1, &index), 1u);
    EXPECT_EQ(_VekToskManagePeIpTable(handle_, mac_, 0, 0, 6, 5, 0, 1, &index), VEK_SUCCESS);
    EXPECT_EQ(Pe().local_addresses.count(index), 1u);
}

TEST_F(PeGlueUp, SteeringTagsPostingAndPolling) {
    VEK_TOSK_IWARP_REQUEST request = Request(1);
    VEK_TOSK_IWARP_RESOURCES endpoint{};
    ASSERT_EQ(_VekToskInitializeIwarpResources(handle_, &request, &endpoint), VEK_SUCCESS);
    // A new baseline that includes the endpoint's own buffers, so the "+ 1" below is exactly the
    // buffer of the one registered region.
    const size_t dma_endpoint = DmaHeld();

    VEK_TOSK_PE_MEMORY_REGION region{};
    ASSERT_EQ(_VekToskRegisterPeSteeringTag(handle_, &endpoint.pd, 3, 1024, 0, &region), VEK_SUCCESS);
    EXPECT_EQ(Pe().stags.count(3), 1u);
    EXPECT_EQ(region.length, 1024u);
    // The region keeps a pointer into the endpoint record, not a copy of the domain, so the
    // endpoint must outlive the regions registered under it.
    EXPECT_EQ(region.pd, &endpoint.pd);
    EXPECT_EQ(DmaHeld(), dma_endpoint + 1);
    // The buffer is the engine's DMA memory.
    EXPECT_NE(Memory().Buffers().size(), 0u);

    // A tag registered twice is refused; its buffer is not kept.
    VEK_TOSK_PE_MEMORY_REGION again{};
    EXPECT_EQ(_VekToskRegisterPeSteeringTag(handle_, &endpoint.pd, 3, 1024, 0, &again), kGlueFailed);
    EXPECT_EQ(DmaHeld(), dma_endpoint + 1);
    EXPECT_EQ(again.address, nullptr);
    // A buffer the platform cannot give (above its contiguous limit) fails
    // the registration; the tag allocated for it goes back to the engine.
    VEK_TOSK_PE_MEMORY_REGION big{};
    EXPECT_EQ(_VekToskRegisterPeSteeringTag(handle_, &endpoint.pd, 4, 0x100000, 0, &big), 0xC86A0002u);
    EXPECT_EQ(Pe().stags.count(4), 0u);
    EXPECT_EQ(DmaHeld(), dma_endpoint + 1);
    EXPECT_EQ(big.address, nullptr);

    // Posting checks.
    toskiw_sc_pd other{};
    // Domains are compared by id, not by address: 8 against the endpoint's 7 is refused, while the
    // same record set to 7 passes further down.
    other.pd_id = 8;
    VEK_TOSK_PE_MEMORY_REGION foreign = region;
    foreign.pd = &other;
    EXPECT_EQ(_VekToskPostWorkRequestToIwarpReceiveQueue(&foreign, &endpoint, 1, 0), 0xC86A1007u);
    EXPECT_EQ(_VekToskPostWorkRequestToIwarpSendQueue(&foreign, &endpoint, 1, 0), 0xC86A1007u);
    other.pd_id = 7;  // another endpoint's PD with the same id is accepted
    EXPECT_EQ(_VekToskPostWorkRequestToIwarpReceiveQueue(&foreign, &endpoint, 1, 0), VEK_SUCCESS);
    foreign.pd = nullptr;
    EXPECT_EQ(_VekToskPostWorkRequestToIwarpSendQueue(&foreign, &endpoint, 1, 0), 0xC86A0005u);
    EXPECT_EQ(_VekToskPostWorkRequestToIwarpSendQueue(nullptr, &endpoint, 1, 0), 1u);
    // Of the two receives posted, one was refused and one accepted, and the head moved by one: a
    // refused post takes no slot.
    EXPECT_EQ(endpoint.qp.qp_uk.rq_ring.head, 1u);

    // An empty CQ answers the failure after the poll message.
    toskiw_cq_poll_info info{};
    EXPECT_EQ(_VekToskGetWorkQueueCompletion(&endpoint, &info), kGlueFailed);
    EXPECT_TRUE(Logged("iw_cq_poll_completion returned error 0x"));
    EXPECT_EQ(_VekToskGetWorkQueueCompletion(&endpoint, nullptr), 1u);
    // A send with no peer completes with an error of the engine's.
    EXPECT_EQ(_VekToskPostWorkRequestToIwarpSendQueue(&region, &endpoint, 0x11223344u, 0x55667788u), VEK_SUCCESS);
    // The earlier sends were all refused and just one was accepted, yet the head stands at 2. It
    // cannot be read as a count of accepted sends.
    EXPECT_EQ(endpoint.qp.qp_uk.sq_ring.head, 2u);
    ASSERT_EQ(_VekToskGetWorkQueueCompletion(&endpoint, &info), VEK_SUCCESS);
    // The two 32-bit arguments come back as one 64-bit id, the first as the low half: 0x55667788
    // << 32 | 0x11223344.
    EXPECT_EQ(info.wr_id, 0x5566778811223344ull);
    EXPECT_EQ(info.comp_status, 1u);

    ASSERT_EQ(_VekToskFreePeSteeringTag(handle_, &region), VEK_SUCCESS);
    EXPECT_EQ(Pe().stags.count(3), 0u);
    EXPECT_EQ(region.address, nullptr);
    EXPECT_EQ(DmaHeld(), dma_endpoint);
    ASSERT_EQ(_VekToskFreeIwarpResources(handle_, &endpoint), VEK_SUCCESS);
    VEK_TOSK_IWARP_RESOURCES gone{};
    EXPECT_EQ(_VekToskPostWorkRequestToIwarpSendQueue(&foreign, &gone, 1, 0), 0xC86A0005u);
    // A removed or never built endpoint gets a status of its own, apart from the kGlueFailed of a
    // live CQ that is merely empty.
    EXPECT_EQ(_VekToskGetWorkQueueCompletion(&gone, &info), 0xC86A0005u);
}

TEST_F(PeGlue, OffloadDefaults) {
    toskiw_qp_tcp_params tcp;
    // The fill makes untouched fields visible: a field that reads 0 below was cleared by the call,
    // since one it skipped would still hold 0xA5 bytes.
    std::memset(&tcp, 0xA5, sizeof(tcp));
    _VekToskSetTcpOffloadDefaults(&tcp);
    EXPECT_EQ(tcp.t0, 1u);
    EXPECT_EQ(tcp.t7, 255u);
    EXPECT_EQ(tcp.t32, 1482u);
    EXPECT_EQ(tcp.t84, 50u);
    EXPECT_EQ(tcp.t108, 50u);
    EXPECT_EQ(tcp.t2, 0u);
    EXPECT_EQ(tcp.t28, 0u);
    toskiw_qp_iwarp_params iwarp;
    std::memset(&iwarp, 0xA5, sizeof(iwarp));
    _VekToskSetIwarpOffloadDefaults(&iwarp);
    EXPECT_EQ(iwarp.w8, 4u);
    EXPECT_EQ(iwarp.w16, 1u);
    EXPECT_EQ(iwarp.w17, 0u);
    EXPECT_EQ(iwarp.w20, 1u);
    EXPECT_EQ(iwarp.w0, 0u);
    _VekToskSetTcpOffloadDefaults(nullptr);
}

}  // namespace iwarp_glue_cases

namespace iwarp_glue_cases {

// Two endpoints on one adapter, each the other's peer: a send on one lands
// in the receive posted on the other.
class PeGlueData : public PeGlueUp {
protected:
    void SetUp() override {
        PeGlueUp::SetUp();
        VEK_TOSK_IWARP_REQUEST one = Request(1);
        VEK_TOSK_IWARP_REQUEST two = Request(2);
        // One port for all four fields makes each endpoint's local side equal the other's peer
        // side, which the differing local ports of Request would prevent.
        one.local_port = two.local_port = one.peer_port = two.peer_port = 1234;
        ASSERT_EQ(_VekToskInitializeIwarpResources(handle_, &one, &first_), VEK_SUCCESS);
        ASSERT_EQ(_VekToskInitializeIwarpResources(handle_, &two, &second_), VEK_SUCCESS);
        ASSERT_EQ(_VekToskRegisterPeSteeringTag(handle_, &first_.pd, 1, 64, 0, &send_), VEK_SUCCESS);
        // The receive buffer is registered under the first endpoint's domain though it is posted
        // on the second. That works because both domains have id 7.
        ASSERT_EQ(_VekToskRegisterPeSteeringTag(handle_, &first_.pd, 2, 64, 0, &receive_), VEK_SUCCESS);
        for (uint32_t i = 0; i < 64; ++i) {
            // Byte i holds (7i + 3) mod 256: 3, 10, 17 and so on up to 188. None of the 64 values
            // is 0xA5, the fill of the receive buffer, so a byte that was not delivered cannot
            // pass for one that was.
            Memory().Write(send_.physical + i, 1, (i * 7 + 3) & 0xFF);
            Memory().Write(receive_.physical + i, 1, 0xA5);
        }
    }
    // The endpoints' queue pairs and CQs live in this fixture: they are taken
    // down before it goes, as a caller takes its endpoints down before
    // freeing their records.
    void TearDown() override {
        (void)_VekToskFreePeSteeringTag(handle_, &receive_);
        (void)_VekToskFreePeSteeringTag(handle_, &send_);
        (void)_VekToskFreeIwarpResources(handle_, &second_);
        (void)_VekToskFreeIwarpResources(handle_, &first_);
        PeGlueUp::TearDown();
    }
    bool Arrived() {
        for (uint32_t i = 0; i < 64; ++i) {
            if (Memory().Read(receive_.physical + i, 1) != ((i * 7 + 3) & 0xFF)) return false;
        }
        return true;
    }
    // These records must keep their addresses while in use: the regions point at first_.pd, and a
    // receive completion returns the address of second_.qp.qp_uk.
    VEK_TOSK_IWARP_RESOURCES first_{};
    VEK_TOSK_IWARP_RESOURCES second_{};
    VEK_TOSK_PE_MEMORY_REGION send_{};
    VEK_TOSK_PE_MEMORY_REGION receive_{};
};

TEST_F(PeGlueData, SendLandsInThePeersReceiveAndBothComplete) {
    toskiw_cq_poll_info info{};
    EXPECT_EQ(_VekToskGetWorkQueueCompletion(&second_, &info), kGlueFailed);  // nothing yet
    ASSERT_EQ(_VekToskPostWorkRequestToIwarpReceiveQueue(&receive_, &second_, 0x0A0B0C0Du, 0x01020304u), VEK_SUCCESS);
    ASSERT_EQ(_VekToskPostWorkRequestToIwarpSendQueue(&send_, &first_, 0x1A1B1C1Du, 0x11121314u), VEK_SUCCESS);
    // The model moves the data inside the send call, so the bytes can be checked before either CQ
    // is polled.
    EXPECT_TRUE(Arrived());
    ASSERT_EQ(_VekToskGetWorkQueueCompletion(&second_, &info), VEK_SUCCESS);
    EXPECT_EQ(info.wr_id, 0x010203040A0B0C0Dull);
    EXPECT_EQ(info.bytes_xfered, 64u);
    EXPECT_EQ(info.comp_status, 0u);
    EXPECT_EQ(info.qp_handle, &second_.qp.qp_uk);
    ASSERT_EQ(_VekToskGetWorkQueueCompletion(&first_, &info), VEK_SUCCESS);
    EXPECT_EQ(info.wr_id, 0x111213141A1B1C1Dull);
    EXPECT_EQ(info.comp_status, 0u);
    // One post gives one completion; having taken it, the poll finds the CQ empty again.
    EXPECT_EQ(_VekToskGetWorkQueueCompletion(&first_, &info), kGlueFailed);
}

TEST_F(PeGlueData, FaultsOfTheDataPath) {
    toskiw_cq_poll_info info{};
    // No receive posted: the send completes with an error and places nothing.
    ASSERT_EQ(_VekToskPostWorkRequestToIwarpSendQueue(&send_, &first_, 1, 0), VEK_SUCCESS);
    ASSERT_EQ(_VekToskGetWorkQueueCompletion(&first_, &info), VEK_SUCCESS);
    EXPECT_EQ(info.comp_status, 1u);
    EXPECT_EQ(Memory().Read(receive_.physical, 1), 0xA5u);
    // A corrupted byte arrives as such; a lost completion is never seen.
    Pe().corrupt_next_byte = true;
    Pe().lose_next_completion = true;
    ASSERT_EQ(_VekToskPostWorkRequestToIwarpReceiveQueue(&receive_, &second_, 2, 0), VEK_SUCCESS);
    ASSERT_EQ(_VekToskPostWorkRequestToIwarpSendQueue(&send_, &first_, 3, 0), VEK_SUCCESS);
    EXPECT_FALSE(Arrived());
    // Byte 1 is still right (1 * 7 + 3 = 10) although the buffer as a whole does not match, so the
    // corruption left it alone and the data was otherwise placed.
    EXPECT_EQ(Memory().Read(receive_.physical + 1, 1), 10u);
    EXPECT_EQ(_VekToskGetWorkQueueCompletion(&second_, &info), kGlueFailed);
    // A receive buffer in another protection domain is refused.
    VEK_TOSK_PE_MEMORY_REGION foreign{};
    ASSERT_EQ(_VekToskRegisterPeSteeringTag(handle_, &second_.pd, 5, 64, 0, &foreign), VEK_SUCCESS);
    // The domain is changed in the model only, after registration. The glue still sees id 7 and
    // accepts the post, so the refusal that follows comes from the engine.
    Pe().data_stags[5].pd = 9;
    ASSERT_EQ(_VekToskPostWorkRequestToIwarpReceiveQueue(&foreign, &second_, 4, 0), VEK_SUCCESS);
    ASSERT_EQ(_VekToskGetWorkQueueCompletion(&first_, &info), VEK_SUCCESS);  // the corrupted send's
    ASSERT_EQ(_VekToskPostWorkRequestToIwarpSendQueue(&send_, &first_, 5, 0), VEK_SUCCESS);
    // Completions come in order. Had the corrupted send's not been taken first, this poll would
    // return that one instead of the refused send's.
    ASSERT_EQ(_VekToskGetWorkQueueCompletion(&first_, &info), VEK_SUCCESS);
    EXPECT_EQ(info.comp_status, 1u);
}

TEST_F(PeGlueData, DataPathFaultsReachTheAeq) {
    toskiw_sc_aeq* aeq = dev_->aeq;
    const uint64_t ring = aeq->aeq_elem_pa;
    toskiw_aeqe_info info{};
    // A receive completion the engine could not write: an event of the CQ,
    // named by its id and, in qword 0, as a CEQ entry names it.
    Pe().lose_next_completion = true;
    ASSERT_EQ(_VekToskPostWorkRequestToIwarpReceiveQueue(&receive_, &second_, 1, 0), VEK_SUCCESS);
    ASSERT_EQ(_VekToskPostWorkRequestToIwarpSendQueue(&send_, &first_, 2, 0), VEK_SUCCESS);
    EXPECT_EQ(Memory().Read(ring, 8), second_.cq.handle);
    // The low bits carry the CQ's id, 2, and the event id 0x0103 starts at bit 34. Bit 63 is set
    // on this first pass and clear in the second event at the same address, which is how a new
    // entry is told from a stale one.
    EXPECT_EQ(Memory().Read(ring + 8, 8), 2u | uint64_t(0x0103) << 34 | uint64_t(2) << 50 | uint64_t(1) << 63);
    ASSERT_EQ(dev_->iw_aeq_ops->get_next_aeqe(aeq, &info), TOSKIW_OK);
    EXPECT_EQ(info.cq, 1u);
    EXPECT_EQ(info.qp, 0u);
    EXPECT_EQ(info.qp_cq_id, 2u);
    // Qword 0 holds the CQ handle as stored, and the decoder shifts it left by one: a stored 0x40
    // would be reported as 0x80. For a queue pair event the handle is compared unshifted.
    EXPECT_EQ(info.compl_ctx, uint64_t(second_.cq.handle) << 1);
    // A send from a buffer outside its QP's domain: an event of the QP and
    // its WQE, in the AEQ's next pass once the entry is handed back.
    ASSERT_EQ(dev_->iw_aeq_ops->repost_aeq_entries(dev_, 1), TOSKIW_OK);
    Pe().data_stags[1].pd = 9;
    // Read before the post, because posting moves the head. The event must name the slot that this
    // send is about to fill.
    const uint32_t index = first_.qp.qp_uk.sq_ring.head;
    ASSERT_EQ(_VekToskPostWorkRequestToIwarpSendQueue(&send_, &first_, 3, 0), VEK_SUCCESS);
    EXPECT_EQ(Memory().Read(ring + 8, 8), 1u | uint64_t(index) << 18 | uint64_t(0x0101) << 34 | uint64_t(5) << 50);
    ASSERT_EQ(dev_->iw_aeq_ops->get_next_aeqe(aeq, &info), TOSKIW_OK);
    EXPECT_EQ(info.qp_cq_id, 1u);
    EXPECT_EQ(info.ae_id, 0x0101u);
    EXPECT_EQ(info.sq, 1u);
    EXPECT_EQ(info.wqe_idx, index);
    EXPECT_EQ(info.compl_ctx, first_.qp.qp_uk.handle);
    EXPECT_EQ(Pe().aeq_lost, 0u);
}

}  // namespace iwarp_glue_cases
