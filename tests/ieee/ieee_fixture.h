// One adapter claimed by the test family at a module index, opened as a
// diagnostics node, whose PHY, MAC, analog, sideband and I2C operations
// answer from a small register map and record every access in order, so
// that a test compares the write trace of a test mode with its sequence.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_list.h"
#include "fake_family.h"
#include "ieee_i.h"
#include "sim_machine.h"
#include "test_support.h"
#include "vek_device.h"

namespace ieee_fixture {

// "Test mode not supported by this adapter".
constexpr VEK_STATUS kNotSupportedHere = 0xC86B7021u;

struct Registers {
    uint32_t phy_id = 0x01540240;
    uint32_t family = 3;
    uint32_t link_mode = 0;
    uint64_t physical_layers = 0;
    bool link_up = true;
    std::map<uint64_t, uint16_t> phy;      // (page << 16) | register; page 0 for plain registers
    std::map<uint32_t, uint32_t> mac;
    // The 40-gigabit internal registers behind the window: 0xA4038 takes
    // the address, 0xA403C reads and writes the addressed register.
    std::map<uint32_t, uint32_t> internal;
    uint32_t internal_default = 0;
    std::map<uint32_t, uint8_t> analog;    // (block << 8) | register
    std::map<uint64_t, uint32_t> sideband; // (destination << 32) | register
    std::map<uint32_t, uint16_t> i2c;      // (device << 16) | register
    std::vector<std::string> trace;        // every access, reads included
    VEK_LINK_SETTINGS settings = {};
    std::vector<VEK_LINK_SETTINGS> resets;
};
inline Registers g;

inline std::string Hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(v));
    return text;
}
inline void Note(const std::string& line) { g.trace.push_back(line); }

// Only the writes of the trace (lines starting with "w ").
inline std::vector<std::string> Writes() {
    std::vector<std::string> writes;
    for (const std::string& line : g.trace) {
        if (line.rfind("w ", 0) == 0) writes.push_back(line);
    }
    return writes;
}
inline int CountOf(const std::string& line) {
    int n = 0;
    for (const std::string& l : g.trace) n += l == line;
    return n;
}

// The map key of the debug register that PHY register 29 selects.
inline uint64_t DebugKey() { return (uint64_t{0xDEB} << 16) | g.phy[29]; }

inline void FillAdapter(VEK_ADAPTER_STRUCTURE* adapter) {
    auto& f = adapter->Functions;
    f.GetPhyId = [](VEK_ADAPTER_HANDLE, uint32_t* id) -> VEK_STATUS {
        *id = g.phy_id;
        return VEK_SUCCESS;
    };
    f.GetAdapterFamily = [](VEK_ADAPTER_HANDLE) -> uint32_t { return g.family; };
    f.GetLinkMode = [](VEK_ADAPTER_HANDLE) -> uint32_t { return g.link_mode; };
    f.GetSupportedPhysicalLayerType = [](VEK_ADAPTER_HANDLE, uint64_t* layers) -> VEK_STATUS {
        *layers = g.physical_layers;
        return VEK_SUCCESS;
    };
    f.GetLinkState = [](VEK_ADAPTER_HANDLE, void* state) -> VEK_STATUS {
        auto* s = static_cast<VEK_LINK_STATE*>(state);
        s->LinkEstablished = g.link_up ? 1 : 0;
        return VEK_SUCCESS;
    };
    f.GetLinkSettings = [](VEK_ADAPTER_HANDLE, void* settings) -> VEK_STATUS {
        std::memcpy(settings, &g.settings, sizeof(g.settings));
        return VEK_SUCCESS;
    };
    f.ResetLink = [](VEK_ADAPTER_HANDLE, VEK_LINK_SETTINGS* requested, VEK_LINK_SETTINGS*) -> VEK_STATUS {
        g.resets.push_back(*requested);
        Note("reset link");
        return VEK_SUCCESS;
    };
    // Register 30 is a port to the debug register register 29 selects.
    f.ReadPhyRegister16 = [](VEK_ADAPTER_HANDLE, uint32_t reg, uint16_t* value) -> VEK_STATUS {
        *value = g.phy[reg == 30 ? DebugKey() : reg];
        Note("r phy " + std::to_string(reg));
        return VEK_SUCCESS;
    };
    f.WritePhyRegister16 = [](VEK_ADAPTER_HANDLE, uint32_t reg, uint16_t value) -> VEK_STATUS {
        g.phy[reg == 30 ? DebugKey() : reg] = value;
        Note("w phy " + std::to_string(reg) + "=" + Hex(value));
        return VEK_SUCCESS;
    };
    f.ReadPhyRegister16Ex = [](VEK_ADAPTER_HANDLE, uint32_t page, uint32_t reg, uint16_t* value) -> VEK_STATUS {
        *value = g.phy[(uint64_t{page} << 16) | reg];
        Note("r phy " + std::to_string(page) + "." + Hex(reg));
        return VEK_SUCCESS;
    };
    f.WritePhyRegister16Ex = [](VEK_ADAPTER_HANDLE, uint32_t page, uint32_t reg, uint16_t value) -> VEK_STATUS {
        g.phy[(uint64_t{page} << 16) | reg] = value;
        Note("w phy " + std::to_string(page) + "." + Hex(reg) + "=" + Hex(value));
        return VEK_SUCCESS;
    };
    f.ReadMacRegister32 = [](VEK_ADAPTER_HANDLE, uint32_t offset, uint32_t* value) -> VEK_STATUS {
        if (offset == 0xA403C) {
            auto found = g.internal.find(g.mac[0xA4038]);
            *value = found != g.internal.end() ? found->second : g.internal_default;
        } else {
            *value = g.mac[offset];
        }
        Note("r mac " + Hex(offset));
        return VEK_SUCCESS;
    };
    f.WriteMacRegister32 = [](VEK_ADAPTER_HANDLE, uint32_t offset, uint32_t value) -> VEK_STATUS {
        if (offset == 0xA403C) g.internal[g.mac[0xA4038]] = value;
        g.mac[offset] = value;
        Note("w mac " + Hex(offset) + "=" + Hex(value));
        return VEK_SUCCESS;
    };
    f.ReadAnalogReg8Ex = [](VEK_ADAPTER_HANDLE, uint32_t block, uint32_t reg, uint8_t* value) -> VEK_STATUS {
        *value = g.analog[(block << 8) | reg];
        Note("r analog " + std::to_string(block) + "." + Hex(reg));
        return VEK_SUCCESS;
    };
    f.WriteAnalogReg8Ex = [](VEK_ADAPTER_HANDLE, uint32_t block, uint32_t reg, uint8_t value) -> VEK_STATUS {
        g.analog[(block << 8) | reg] = value;
        Note("w analog " + std::to_string(block) + "." + Hex(reg) + "=" + Hex(value));
        return VEK_SUCCESS;
    };
    f.ReadSBNexaRegister32 = [](VEK_ADAPTER_HANDLE, uint32_t port, uint32_t reg, uint32_t* value) -> VEK_STATUS {
        *value = g.sideband[(uint64_t{port} << 32) | reg];
        Note("r sb " + std::to_string(port) + "." + Hex(reg));
        return VEK_SUCCESS;
    };
    f.WriteSBNexaRegister32 = [](VEK_ADAPTER_HANDLE, uint32_t port, uint32_t reg, uint32_t value) -> VEK_STATUS {
        g.sideband[(uint64_t{port} << 32) | reg] = value;
        Note("w sb " + std::to_string(port) + "." + Hex(reg) + "=" + Hex(value));
        return VEK_SUCCESS;
    };
    f.ReadI2CCombined = [](VEK_ADAPTER_HANDLE, uint16_t reg, uint16_t* value, uint8_t device) -> VEK_STATUS {
        *value = g.i2c[(uint32_t{device} << 16) | reg];
        Note("r i2c " + Hex(device) + "." + Hex(reg));
        return VEK_SUCCESS;
    };
    f.WriteI2CCombined = [](VEK_ADAPTER_HANDLE, uint16_t reg, uint16_t value, uint8_t device) -> VEK_STATUS {
        g.i2c[(uint32_t{device} << 16) | reg] = value;
        Note("w i2c " + Hex(device) + "." + Hex(reg) + "=" + Hex(value));
        return VEK_SUCCESS;
    };
    f.SetTransmitUnit = [](VEK_ADAPTER_HANDLE, BOOLEAN on) -> VEK_STATUS {
        Note(std::string("transmit unit ") + (on ? "on" : "off"));
        return VEK_SUCCESS;
    };
    f.SetReceiveUnit = [](VEK_ADAPTER_HANDLE, BOOLEAN on) -> VEK_STATUS {
        Note(std::string("receive unit ") + (on ? "on" : "off"));
        return 0xC86A2023u;  // told apart from the transmit unit's answer
    };
}

// `device` is the PCI device ID of the one function (none of the real
// families claims 0x1234); `module` the index the test family stands in.
class IeeeTest : public testing::Test {
protected:
    explicit IeeeTest(uint32_t module = 3, const char* device = "1234")
        : module_(module),
          machine_(std::string("pci 0000:04:00.0 id=8086:") + device +
                   " subsystem=8086:a01f rev=02 class=020000 bar0=mem:0xf0400000:128K\n") {}
    void SetUp() override {
        g = Registers();
        ASSERT_EQ(VekInitializeOsEx(0), 0u);
        family_ = &testing_support::InstallFakeFamily(module_);
        family_->claimed.push_back(testing_support::Location(4));
        family_->fill = FillAdapter;
        family_->mac_type = mac_type_;
        ASSERT_EQ(testing_support::ListDiagnosticsAdapters(DAKT_LIST_ALL_DEVICES, &list_), 0u);
        node_ = DaktGetAdapterNode(list_, 0);
        ASSERT_NE(node_, nullptr);
        ASSERT_EQ(DaktInitializeAdapter(0x80000000u, node_), 0u);
        g.trace.clear();
    }
    void TearDown() override {
        DaktFreeAdapterList(&list_);
        testing_support::RemoveFakeFamily(module_);
        VekExitOs();
    }
    // The stop flag set by the machine's interval timer after `ms`, as an
    // operator's Ctrl-C would set it while the mode is held.
    void StopAfter(uint32_t ms) {
        stop_ = 0;
        machine_->clock.on_alarm = [this]() { stop_ = 1; };
        machine_->clock.SetTimer(uint64_t{ms} * 1000 * 1000, 0);
    }
    uint64_t Now() { return machine_->clock.Now(); }

    uint32_t module_;
    VEK_MAC_TYPE mac_type_ = 0x30001;
    testing_support::ScopedMachine machine_;
    testing_support::FakeFamily* family_ = nullptr;
    DAKT_ADAPTER_NODE* list_ = nullptr;
    DAKT_ADAPTER_NODE* node_ = nullptr;
    DAKT_STOP stop_ = 0;
};

// A diagnostics node over a real family model on bus 4 of the machine `line`
// describes, opened as the transmit and receive tests open it.
class ModelNodeTest : public testing::Test {
protected:
    void Boot(const std::string& line) {
        machine_ = std::make_unique<testing_support::ScopedMachine>("kw-module installed\n" + line + "\n");
        ASSERT_EQ(VekInitializeOs(), VEK_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(testing_support::OpenFirstDiagnosticsNode(&list_, &node_));
        ASSERT_EQ(DaktInitializeAdapter(0x80000000u, node_), 0u);
    }
    void TearDown() override {
        if (machine_ == nullptr) return;
        DaktFreeAdapterList(&list_);
        VekExitOs();
    }

    std::unique_ptr<testing_support::ScopedMachine> machine_;
    DAKT_ADAPTER_NODE* list_ = nullptr;
    DAKT_ADAPTER_NODE* node_ = nullptr;
};

}  // namespace ieee_fixture
