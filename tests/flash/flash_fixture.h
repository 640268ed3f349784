// A SPI flash chip on the flash pins (FLA) of a gigabit device model, behind
// a function that no family drives (0x1085), opened through a fake family
// that reaches the registers through its mapped BAR, describes the lines in
// the adapter's flash description and requests and releases them in its
// hooks, as a gigabit family does.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/gigabit/gigabit_device.h"
#include "fake_family.h"
#include "sim_pci.h"
#include "test_support.h"
#include "vek_device.h"
#include "vek_flash.h"

namespace flash_test {

constexpr uint32_t kFla = 0x1C;
constexpr uint32_t kFlaRequest = 1u << 4;
constexpr uint32_t kFlaGrant = 1u << 5;
constexpr uint32_t kFamilyModule = 9;
using testing_support::kDebugLog;

inline uint32_t g_hook_calls = 0;

inline VEK_STATUS ReadRegister(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    *value = VekReadRegister32(handle->RegisterSet + offset);
    return VEK_SUCCESS;
}

inline VEK_STATUS WriteRegister(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    VekWriteRegister32(handle->RegisterSet + offset, value);
    return VEK_SUCCESS;
}

// Asks for the pins and waits for the grant, then leaves the chip
// deselected with clock and data out low.
inline void RequestLines(VEK_ADAPTER_STRUCTURE* adapter) {
    ++g_hook_calls;
    uint32_t fla = 0;
    ReadRegister(adapter, kFla, &fla);
    WriteRegister(adapter, kFla, fla | kFlaRequest);
    for (int poll = 0; poll < 10000; ++poll) {
        ReadRegister(adapter, kFla, &fla);
        if ((fla & kFlaGrant) != 0) break;
        VekDelayMicroseconds(100);
    }
    _VekSerialFlashSetChipSelect(adapter, 1);
    _VekSerialFlashSetDataOut(adapter, 0);
    _VekSerialFlashClockLow(adapter);
}

inline void ReleaseLines(VEK_ADAPTER_STRUCTURE* adapter) {
    ++g_hook_calls;
    uint32_t fla = 0;
    ReadRegister(adapter, kFla, &fla);
    WriteRegister(adapter, kFla, fla & ~kFlaRequest);
}

class FlashTest : public testing::Test {
protected:
    void TearDown() override { testing_support::ReleaseOpenAdapters(); }

    // A machine with the device and its flash keys (none: no chip), the
    // library up driverless and the adapter opened. `status_slot` fills
    // FlashWriteStatusRegister.
    void Open(const std::string& flash_keys, bool status_slot = true, const std::string& extra = "") {
        if (machine_) {
            VekReleaseAdapter(handle_);
            VekExitOs();
            machine_.reset();
        }
        machine_ = std::make_unique<testing_support::ScopedMachine>(
            extra + "pci 0000:03:00.0 id=8086:1085 class=020000 bar0=mem:0xfe000000:128K model=gigabit " +
            flash_keys + "\n");
        ASSERT_EQ(VekInitializeOsEx(1), VEK_SUCCESS);
        family_ = &testing_support::InstallFakeFamily(kFamilyModule);
        VEK_DEVICE_LOCATION location = {};
        location.Bus = 3;
        family_->claimed.push_back(location);
        family_->fill = [this, status_slot](VEK_ADAPTER_STRUCTURE* adapter) { Fill(adapter, status_slot); };
        ASSERT_EQ(VekInitializeAdapter(location, nullptr, &handle_, VEK_INIT_NVM | VEK_INIT_FLASH), VEK_SUCCESS);
        g_hook_calls = 0;
    }

    void Fill(VEK_ADAPTER_STRUCTURE* adapter, bool status_slot) {
        void* mapped = nullptr;
        uint32_t size = sim::gigabit::GigabitDevice::kWindowLength;
        const uint64_t bar0 = VekGetDeviceResourceAddress(&family_->device_at_init, 0, VEK_RESOURCE_TYPE_MEMORY);
        ASSERT_EQ(VekMmapAddress(&mapped, bar0, &size), VEK_SUCCESS);
        adapter->RegisterSet = static_cast<volatile uint8_t*>(mapped);
        VEK_ADAPTER_FUNCTIONS& slots = adapter->Functions;
        slots.ReadMacRegister32 = ReadRegister;
        slots.WriteMacRegister32 = WriteRegister;
        slots.ReadFlash8 = VekSerialReadFlash8;
        slots.ReadFlash16 = VekSerialReadFlash16;
        slots.ReadFlash32 = VekSerialReadFlash32;
        slots.WriteFlash8 = VekSerialWriteFlash8;
        slots.WriteFlash16 = VekSerialWriteFlash16;
        slots.WriteFlash32 = VekSerialWriteFlash32;
        slots.EraseFlashRegion = _VekSerialEraseFlashRegion;
        slots.EraseFlashImage = _VekSerialEraseFlashImage;
        if (status_slot) slots.FlashWriteStatusRegister = _VekSerialFlashWriteStatusRegister;
        VEK_FLASH_INFO& flash = adapter->FlashInfo;
        flash.SerialControlRegister = kFla;
        flash.ClockMask = 0x1;
        flash.ChipSelectMask = 0x2;
        flash.SerialDataRegister = kFla;
        flash.DataOutMask = 0x4;
        flash.DataInMask = 0x8;
        flash.DataInShift = 3;
        flash.PreAccessHook = RequestLines;
        flash.PostAccessHook = ReleaseLines;
        if (then_fill_) then_fill_(adapter);
    }

    sim::gigabit::GigabitDevice& Device() {
        sim::PciFunction* function = (*machine_)->pci->Find(0, 3, 0, 0);
        return *dynamic_cast<sim::gigabit::GigabitDevice*>(function->model.get());
    }
    sim::flash::SpiFlash& Chip() { return *Device().spi_flash(); }

    // The pins are given back and the chip left deselected.
    void ExpectLinesReleased() {
        const uint32_t fla = Device().Read(kFla, 4);
        EXPECT_EQ(fla & kFlaRequest, 0u);
        EXPECT_NE(fla & 0x2u, 0u) << "chip select left active";
    }

    void EnableTrace(VEK_DEBUG_PRINT_MASK mask) {
        VekSetDebugPrintMask(mask);
        VekMaskedDebugPrint(mask, "test start\n");
    }
    std::string Log() { return testing_support::DebugLog(**machine_); }
    uint64_t NowMs() { return (*machine_)->clock.Now() / 1000000u; }

    std::unique_ptr<testing_support::ScopedMachine> machine_;
    testing_support::FakeFamily* family_ = nullptr;
    VEK_ADAPTER_HANDLE handle_ = nullptr;
    // Runs after the serial slots are filled: a test's own path.
    std::function<void(VEK_ADAPTER_STRUCTURE*)> then_fill_;
};

}  // namespace flash_test
