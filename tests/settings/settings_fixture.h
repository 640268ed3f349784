// Adapters for the settings, branding and NVM tests: network functions on the
// simulated PCI bus, opened through VekInitializeAdapter (driverless unless a
// test starts the kernel module) and claimed by a fake family at module 0.
// The family's slots answer the filter and SA counts and the physical-layer
// set from FamilyAnswers, and its NVM slots reach the fixture's simulated
// EEPROM.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "fake_family.h"
#include "sim_machine.h"
#include "sim_pci.h"
#include "simulated_eeprom.h"
#include "test_support.h"
#include "vek_device.h"
#include "vek_settings.h"

namespace settings_test {

struct FamilyAnswers {
    uint32_t tuple_filter_count = 0;
    uint32_t trafsort_filter_count = 0;
    uint32_t ipsec_max_sa_count = 0;
    uint64_t physical_layer_types = 0;
    VEK_STATUS physical_layer_status = VEK_SUCCESS;
};

inline FamilyAnswers& Answers() {
    static FamilyAnswers answers;
    return answers;
}

using testing_support::Location;

constexpr VEK_DEVICE_IDS kPlainIds = {0x1D5A, 0x0100, 0x1D5A, 0x0001, 0x01};

class SettingsTest : public testing::Test {
protected:
    static constexpr uint32_t kModule = 0;

    void SetUp() override {
        Answers() = FamilyAnswers();
        ASSERT_EQ(VekInitializeOsEx(1), VEK_SUCCESS);
        family_ = &testing_support::InstallFakeFamily(kModule);
        family_->branding = "Module Branding Text";
        family_->fill = [this](VEK_ADAPTER_STRUCTURE* adapter) { Fill(adapter); };
    }

    // The tables the settings made go with the adapter (the sanitizer build's
    // leak check sees one left behind).
    void TearDown() override {
        for (VEK_ADAPTER_HANDLE handle : opened_) EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
    }

    // Brings the library up again with the kernel module.
    void StartKernelModule() {
        VekExitOs();
        ASSERT_EQ(VekInitializeOsEx(0), VEK_SUCCESS);
    }

    // A network function with its own memory BAR; no family claims it yet.
    sim::PciFunction& AddFunction(uint8_t bus, uint8_t device, uint8_t function, const VEK_DEVICE_IDS& ids) {
        sim::PciAddress address;
        address.bus = bus;
        address.device = device;
        address.function = function;
        sim::PciFunction& added = machine_->pci->Add(address);
        added.SetIds(ids.VendorId, ids.DeviceId, ids.SubsystemVendorId, ids.SubsystemId, ids.RevisionId);
        added.SetClass(0x020000);
        added.SetBar(0, sim::BarKind::Memory32, 0xC0000000u + ((added.address.Key() & 0xFFFF) << 12), 0x1000);
        machine_->pci->Refresh(added);
        return added;
    }

    // Function 0 of device 0 on the bus, claimed by the family and opened
    // for NVM access unless other flags are given.
    VEK_ADAPTER_HANDLE Open(uint8_t bus, const VEK_DEVICE_IDS& ids = kPlainIds, uint32_t flags = VEK_INIT_NVM) {
        AddFunction(bus, 0, 0, ids);
        const VEK_DEVICE_LOCATION location = Location(bus, 0);
        family_->claimed.push_back(location);
        VEK_ADAPTER_HANDLE handle = nullptr;
        EXPECT_EQ(VekInitializeAdapter(location, nullptr, &handle, flags), VEK_SUCCESS);
        if (handle != nullptr) opened_.push_back(handle);
        return handle;
    }

    // A structure that is not in the table of open adapters.
    VEK_ADAPTER_HANDLE stranger() { return &stranger_storage_; }

    testing_support::ScopedMachine machine_;
    testing_support::FakeFamily* family_ = nullptr;
    testing_support::SimulatedEeprom eeprom_;

private:
    void Fill(VEK_ADAPTER_STRUCTURE* adapter) {
        testing_support::AttachEeprom(adapter, &eeprom_);
        VEK_ADAPTER_FUNCTIONS& slots = adapter->Functions;
        slots.GetFilterCount = [](VEK_ADAPTER_HANDLE, uint32_t type) -> uint32_t {
            if (type == VEK_FILTER_TYPE_TUPLE) return Answers().tuple_filter_count;
            if (type == VEK_FILTER_TYPE_TRAFSORT) return Answers().trafsort_filter_count;
            return 0;
        };
        slots.GetIpSecMaxSaCount = [](VEK_ADAPTER_HANDLE) -> uint32_t { return Answers().ipsec_max_sa_count; };
        slots.GetSupportedPhysicalLayerType = [](VEK_ADAPTER_HANDLE, uint64_t* types) -> VEK_STATUS {
            if (Answers().physical_layer_status != VEK_SUCCESS) return Answers().physical_layer_status;
            *types = Answers().physical_layer_types;
            return VEK_SUCCESS;
        };
    }

    std::vector<VEK_ADAPTER_HANDLE> opened_;
    VEK_ADAPTER_STRUCTURE stranger_storage_ = {};
};

}  // namespace settings_test
