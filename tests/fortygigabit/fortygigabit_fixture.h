// A 40-gigabit device model on a simulated machine, opened as an adapter of
// a test family whose register slots reach the model's window and whose
// admin-queue slots are the family's own, with the family's private block
// and its tosk_hw as adapter initialisation leaves them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/fortygigabit/fortygigabit_device.h"
#include "fake_family.h"
#include "shared/tosk_adminq.h"
#include "shared/tosk_prototype.h"
#include "sim_pci.h"
#include "sim_physical.h"
#include "test_support.h"
#include "tosk_aq.h"
#include "tosk_osdep.h"
#include "tosk_private.h"
#include "tosk_slots.h"
#include "vek_base.h"
#include "vek_device.h"
#include "vek_os.h"

namespace fortygigabit_test {

using sim::adminq::Delivery;
using sim::fortygigabit::Config;
using sim::fortygigabit::Fault;
using sim::fortygigabit::FortygigabitDevice;
using sim::fortygigabit::QueueSet;

constexpr uintptr_t kBase = 0xF8000000u;
constexpr uint32_t kModule = 5;
constexpr uint16_t kUnclaimedDeviceId = 0x1085;
constexpr uint32_t kNvmInitFlags = 0x20000000u;

inline volatile uint8_t* Window() { return reinterpret_cast<volatile uint8_t*>(kBase); }

inline VEK_STATUS ReadWindow(VEK_ADAPTER_HANDLE, uint32_t offset, uint32_t* value) {
    *value = VekReadRegister32(Window() + offset);
    return VEK_SUCCESS;
}

inline VEK_STATUS WriteWindow(VEK_ADAPTER_HANDLE, uint32_t offset, uint32_t value) {
    return VekWriteRegister32(Window() + offset, value) ? VEK_SUCCESS : VEK_IO_FAILURE;
}

inline void FillAdminQueueSlots(VEK_ADAPTER_STRUCTURE* adapter) {
    adapter->Functions.ReadMacRegister32 = ReadWindow;
    adapter->Functions.WriteMacRegister32 = WriteWindow;
    _VekToskFillAdminQueueSlots(adapter);
}

// Scripted firmware answers.
inline Fault For(uint16_t opcode, int remaining) {
    Fault fault;
    fault.opcode = opcode;
    fault.remaining = remaining;
    return fault;
}
inline Fault Answer(uint16_t opcode, uint16_t retval, int remaining = 1) {
    Fault fault = For(opcode, remaining);
    fault.retval = retval;
    return fault;
}
inline Fault Deliver(uint16_t opcode, Delivery delivery, int remaining = 1, uint64_t delay_ns = 0) {
    Fault fault = For(opcode, remaining);
    fault.delivery = delivery;
    fault.delay_ns = delay_ns;
    return fault;
}
inline Fault Length(uint16_t opcode, uint16_t datalen, int remaining = 1) {
    Fault fault = For(opcode, remaining);
    fault.datalen = datalen;
    return fault;
}
inline Fault NoFault() { return For(0, 0); }

class FortygigabitTest : public testing::Test {
protected:
    // With the kernel module, which gives the rings their DMA memory; or
    // driverless on a description whose function has a bound base driver.
    explicit FortygigabitTest(const std::string& description = "kw-module installed\n", bool driverless = false)
        : machine_(description), driverless_(driverless) {}

    void SetUp() override {
        VekSetDebugPrintMask(VEK_DEBUG_SHARED_CODE | VEK_DEBUG_INITIALIZATION | VEK_DEBUG_FLASH_ACCESS);
        ASSERT_EQ(VekInitializeOsEx(driverless_ ? 1 : 0), VEK_SUCCESS);
    }

    // The rings' memory goes back as an adapter release would give it.
    void TearDown() override {
        if (block_ != nullptr) {
            tosk_asq_stop(hw());
            tosk_arq_stop(hw());
        }
        // The family block is the fixture's: a family release slot a test
        // filled must not free it.
        if (handle_ != nullptr) handle_->Functions.ReleaseAdapter = nullptr;
        testing_support::ReleaseOpenAdapters();
    }

    // Puts the model on the machine and opens it through the test family.
    void Install(Config config = Config(), uint32_t init_flags = kNvmInitFlags, bool tools = false,
                 uint16_t device_id = 0x1572, uint8_t bus = 4) {
        device_ = std::make_unique<FortygigabitDevice>(*machine_, std::move(config));
        device_->Attach(kBase);
        function_ = machine_->pci->Find(0, bus, 0, 0);
        if (function_ == nullptr) {
            sim::PciAddress address;
            address.bus = bus;
            function_ = &machine_->pci->Add(address);
            function_->SetIds(0x8086, kUnclaimedDeviceId, 0x8086, 0x0001, 0x01);
            function_->SetClass(0x020000);
            function_->SetBar(0, sim::BarKind::Memory32, 0xC0000000u, 0x1000);
            machine_->pci->Refresh(*function_);
        }
        VEK_DEVICE_LOCATION location = {};
        location.Bus = bus;
        testing_support::FakeFamily& family = testing_support::InstallFakeFamily(kModule);
        family.claimed.push_back(location);
        family.fill = FillAdminQueueSlots;
        ASSERT_EQ(VekInitializeAdapter(location, nullptr, &handle_, init_flags), VEK_SUCCESS);
        block_ = std::make_unique<VEK_TOSK_ADAPTER_INTERFACE>();
        std::memset(block_.get(), 0, sizeof(*block_));
        handle_->FamilyPrivate = block_.get();
        tosk_hw& hw = block_->hw;
        hw.hw_addr = Window();
        hw.back = handle_;
        hw.vendor_id = 0x8086;
        hw.device_id = device_id;
        hw.mac_type = TOSK_MAC_PF;
        hw.debug_mask = 0xFFFFFFFFu;
        hw.pf_id = 2;
        hw.aq.num_asq_entries = hw.aq.num_arq_entries = 32;
        hw.aq.asq_buf_size = hw.aq.arq_buf_size = 4096;
        hw.aq.use_tools_aq = tools ? 1 : 0;
    }

    tosk_hw* hw() { return &block_->hw; }
    VEK_TOSK_ADAPTER_INTERFACE& block() { return *block_; }
    sim::adminq::QueuePair& Pf() { return device_->queue(QueueSet::kPf); }
    sim::adminq::QueuePair& Tools() { return device_->queue(QueueSet::kTools); }

    // Commands of one opcode the firmware received on a queue.
    size_t Received(sim::adminq::QueuePair& queue, uint16_t opcode) {
        size_t count = 0;
        for (const auto& command : queue.received) count += command.desc.opcode == opcode ? 1 : 0;
        return count;
    }
    const sim::adminq::Command& Last(sim::adminq::QueuePair& queue) { return queue.received.back(); }

    // The descriptor in a ring slot as the device sees it.
    sim::adminq::Descriptor Slot(const sim::adminq::Ring& ring, uint32_t index) {
        uint8_t bytes[32];
        machine_->physical->ReadBlock(ring.Base() + index * 32u, bytes, sizeof(bytes));
        return sim::adminq::Descriptor::FromBytes(bytes);
    }

    void AddFault(Fault fault) { device_->faults.push_back(fault); }

    std::string Log() { return testing_support::DebugLog(*machine_); }
    bool Logged(const std::string& text) { return testing_support::Logged(*machine_, text); }
    uint64_t Now() { return machine_->clock.Now(); }

    testing_support::ScopedMachine machine_;
    bool driverless_ = false;
    std::unique_ptr<FortygigabitDevice> device_;
    sim::PciFunction* function_ = nullptr;
    VEK_ADAPTER_HANDLE handle_ = nullptr;
    std::unique_ptr<VEK_TOSK_ADAPTER_INTERFACE> block_;
};

}  // namespace fortygigabit_test
