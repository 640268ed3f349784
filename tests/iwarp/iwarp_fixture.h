// A 40-gigabit adapter opened on a simulated machine with the kernel module
// connected, its protocol-engine device as the opening made it, and DMA
// memory the tests fill and read from the device's side.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "devices/fortygigabit/fortygigabit_device.h"
#include "iwarp/toskiw_prototype.h"
#include "sim_kwmodule.h"
#include "sim_pci.h"
#include "sim_physical.h"
#include "test_support.h"
#include "tosk_private.h"
#include "vek_base.h"
#include "vek_device.h"
#include "vek_os.h"

namespace iwarp_test {

constexpr uint8_t kIwarpBus = 0x0d;
constexpr uint64_t kIwarpBar0 = 0xF8000000u;

class IwarpTest : public testing::Test {
protected:
    void SetUp() override { Start(0x1572); }
    void TearDown() override { Stop(); }

    void Start(uint16_t device_id) {
        Stop();
        char line[300];
        std::snprintf(line, sizeof(line),
                      "pci 0000:0d:00.0 id=8086:%04x subsystem=8086:0001 class=020000 bar0=mem:0x%08llx:16M "
                      "model=fortygigabit mac=001b21400d00\n",
                      device_id, static_cast<unsigned long long>(kIwarpBar0));
        machine_.emplace(std::string("kw-module installed\n") + line);
        VekSetDebugPrintMask(TOSKIW_DEBUG_CATEGORY);
        ASSERT_EQ(VekInitializeOsEx(0), VEK_SUCCESS);
        // The engine's counters are copied out of the register window; the
        // simulated machine serves such a copy through the kernel module.
        VekDisableMappingToUserSpace();
        VEK_DEVICE_LOCATION location = {};
        location.Bus = kIwarpBus;
        ASSERT_EQ(VekInitializeAdapter(location, nullptr, &handle_, 0x20000000u), VEK_SUCCESS);
        dev_ = static_cast<toskiw_sc_dev*>(ToskPrivate(handle_)->protocol_engine);
        ASSERT_NE(dev_, nullptr);
        toskiw_nop_signature = TOSKIW_NOP_SIGNATURE_START;
    }
    void Stop() {
        for (uint32_t handle : handles_) toskiw_handle_release(handle);
        handles_.clear();
        if (dev_ != nullptr) {
            for (tosk_dma_mem& mem : dma_) (void)toskiw_free_dma_mem(dev_->hw, &mem);
        }
        dma_.clear();
        if (handle_ != nullptr && VEK_HANDLE_VALID(handle_)) VekReleaseAdapter(handle_);
        handle_ = nullptr;
        dev_ = nullptr;
        machine_.reset();
    }

    sim::fortygigabit::FortygigabitDevice& Device() {
        return *sim::fortygigabit::DeviceOf(*(*machine_)->pci->Find(0, kIwarpBus, 0, 0));
    }
    sim::PhysicalSpace& Memory() { return *(*machine_)->physical; }

    // DMA memory of `bytes`, every byte 0xA5 so that what was written shows.
    tosk_dma_mem& Dma(uint32_t bytes, uint32_t alignment = 4096) {
        tosk_dma_mem mem = {};
        EXPECT_EQ(toskiw_allocate_dma_mem(dev_->hw, &mem, bytes, alignment), TOSKIW_OK);
        dma_.push_back(mem);
        for (uint32_t i = 0; i < bytes; i += 8) Memory().Write(mem.pa + i, 8, 0xA5A5A5A5A5A5A5A5ull);
        return dma_.back();
    }
    uint64_t Q(const tosk_dma_mem& mem, uint32_t byte) { return Memory().Read(mem.pa + byte, 8); }
    void SetQ(const tosk_dma_mem& mem, uint32_t byte, uint64_t value) { Memory().Write(mem.pa + byte, 8, value); }
    void Keep(uint32_t handle) { handles_.push_back(handle); }

    std::string Log() { return testing_support::DebugLog(**machine_); }
    bool Logged(const std::string& text) { return testing_support::Logged(**machine_, text); }

    std::optional<testing_support::ScopedMachine> machine_;
    VEK_ADAPTER_HANDLE handle_ = nullptr;
    toskiw_sc_dev* dev_ = nullptr;
    std::deque<tosk_dma_mem> dma_;  // references to its records stay valid
    std::vector<uint32_t> handles_;
};

// A queue pair's init record with eight-entry send and receive queues of
// two fragments a request on the given rings, and the bus addresses the
// host-context tests look for (each byte distinct).
inline toskiw_qp_init_info SmallQpInit(tosk_dma_mem& sq, tosk_dma_mem& rq, tosk_dma_mem& shadow, uint64_t* wrtrk,
                                       uint64_t* wrid, toskiw_sc_pd* pd, uint32_t qp_id) {
    toskiw_qp_init_info info{};
    info.qp_uk_init_info.sq = static_cast<uint64_t*>(sq.va);
    info.qp_uk_init_info.rq = static_cast<uint64_t*>(rq.va);
    info.qp_uk_init_info.shadow_area = static_cast<uint64_t*>(shadow.va);
    info.qp_uk_init_info.sq_wrtrk_array = wrtrk;
    info.qp_uk_init_info.rq_wrid_array = wrid;
    info.qp_uk_init_info.qp_id = qp_id;
    info.qp_uk_init_info.sq_size = 8;
    info.qp_uk_init_info.rq_size = 8;
    info.qp_uk_init_info.max_sq_frag_cnt = 2;
    info.qp_uk_init_info.max_rq_frag_cnt = 2;
    info.pd = pd;
    info.sq_pa = 0x1122334455667708ull;
    info.rq_pa = 0x2132435465768790ull;
    info.q2_pa = 0x41526374859607A0ull;
    info.sq_tph_val = 0x5C;
    info.rq_tph_val = 0x6D;
    return info;
}

}  // namespace iwarp_test
