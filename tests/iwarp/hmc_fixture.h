// A PF protocol-engine device (function 5) with its control queue pair up
// and an HMC record of 16 SDs whose object table the tests lay out, for the
// host memory cache and page-list tests.
#pragma once

#include <utility>
#include <vector>

#include "iwarp_fixture.h"

namespace iwarp_test {

class IwarpHmcTest : public IwarpTest {
protected:
    static constexpr uint32_t kSds = 16;

    void SetUp() override {
        IwarpTest::SetUp();
        Device().pe.doorbell_size = 1;
        tosk_dma_mem& query = Dma(128);
        tosk_dma_mem& commit = Dma(128);
        toskiw_device_init_info init{};
        init.hw = dev_->hw;
        init.bar0 = handle_->RegisterSet;
        init.is_pf = 1;
        init.hmc_fn_id = 5;
        init.fpm_query_buf = static_cast<uint64_t*>(query.va);
        init.fpm_query_buf_pa = query.pa;
        init.fpm_commit_buf = static_cast<uint64_t*>(commit.va);
        init.fpm_commit_buf_pa = commit.pa;
        ASSERT_EQ(toskiw_device_init(dev_, &init), TOSKIW_OK);
        tosk_dma_mem& sq = Dma(32 * 64);
        tosk_dma_mem& context = Dma(64);
        toskiw_cqp_init_info info{};
        info.sq_pa = sq.pa;
        info.host_ctx_pa = context.pa;
        info.dev = dev_;
        info.sq = static_cast<uint64_t*>(sq.va);
        info.host_ctx = static_cast<uint64_t*>(context.va);
        info.sq_size = 32;
        ASSERT_EQ(dev_->iw_cqp_ops->cqp_init(&cqp_, &info), TOSKIW_OK);
        Keep(cqp_.handle);
        ASSERT_EQ(dev_->iw_cqp_ops->cqp_create(&cqp_, false, nullptr, nullptr), TOSKIW_OK);
        hmc_.signature = TOSKIW_SIG_HMC;
        hmc_.hmc_fn_id = 5;
        hmc_.hmc_obj = objects_;
        hmc_.sd_cnt = kSds;
        ASSERT_EQ(toskiw_allocate_virt_mem(dev_->hw, &hmc_.sd_table_mem, kSds * TOSKIW_SD_ENTRY_BYTES), TOSKIW_OK);
        hmc_.sd_entry = hmc_.sd_table_mem.va;
        dev_->hmc_info = &hmc_;
        buffers_at_start_ = Memory().Buffers().size();
    }
    void TearDown() override {
        // What a test left created: the PD entry tables are library memory
        // (the DMA memory goes with the machine).
        for (uint32_t j = 0; dev_ != nullptr && hmc_.sd_entry != nullptr && j < hmc_.sd_cnt; ++j) {
            toskiw_hmc_sd_entry& sd = Sd(j);
            if (sd.entry_type == TOSKIW_SD_TYPE_PAGED && sd.u.pd_table.pd_entry_virt_mem.va != nullptr) {
                (void)toskiw_free_virt_mem(dev_->hw, &sd.u.pd_table.pd_entry_virt_mem);
            }
        }
        if (dev_ != nullptr && hmc_.sd_table_mem.va != nullptr) (void)toskiw_free_virt_mem(dev_->hw, &hmc_.sd_table_mem);
        IwarpTest::TearDown();
    }

    void Lay(uint32_t type, uint64_t base, uint32_t count, uint64_t size) { objects_[type] = {base, count, count, size}; }
    toskiw_hmc_sd_entry& Sd(uint32_t j) { return static_cast<toskiw_hmc_sd_entry*>(hmc_.sd_entry)[j]; }
    // DMA buffers the driver holds beyond those of the set-up.
    size_t BuffersHeld() { return Memory().Buffers().size() - buffers_at_start_; }

    int32_t Create(uint32_t type, uint32_t start, uint32_t count, uint32_t entry_type) {
        toskiw_hmc_create_obj_info info{};
        info.hmc_info = &hmc_;
        info.rsrc_type = type;
        info.start_idx = start;
        info.count = count;
        info.entry_type = entry_type;
        info.is_pf = 1;
        return dev_->iw_hmc_ops->create_hmc_object(dev_, &info);
    }
    int32_t Delete(uint32_t type, uint32_t start, uint32_t count) {
        toskiw_hmc_del_obj_info info{};
        info.hmc_info = &hmc_;
        info.rsrc_type = type;
        info.start_idx = start;
        info.count = count;
        info.is_pf = 1;
        return dev_->iw_hmc_ops->delete_hmc_object(dev_, &info);
    }
    // The SD entries the engine was asked to program: {cmd, data}.
    std::vector<std::pair<uint64_t, uint64_t>>& SdUpdates() { return Device().pe.sd_updates; }
    std::vector<uint32_t>& PdInvalidates() { return Device().page_invalidations; }
    // The DMA allocation `nth` from now (1 the next) fails.
    void FailDma(uint32_t nth) { (*machine_)->module->failing_device_dma = (*machine_)->module->device_dma_requests + nth; }

    toskiw_sc_cqp cqp_{};
    toskiw_hmc_obj_info objects_[15] = {};
    toskiw_hmc_info hmc_{};
    size_t buffers_at_start_ = 0;
};

}  // namespace iwarp_test
