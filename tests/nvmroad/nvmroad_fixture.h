// The gigabit adapters the IO-mode utility switches, as machine-description
// lines, and the NVM files a run leaves in the state directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "devices/gigabit/gigabit_device.h"
#include "hapt_i.h"
#include "sim_pci.h"
#include "test_support.h"
#include "vek_device.h"

namespace nvmroad_test {

using sim::gigabit::GigabitDevice;

// One adapter of the road: its device ID, the model keys, its MAC code, and
// the IO-mode word and bit.
struct Part {
    const char* name;
    uint16_t device_id;
    const char* keys;
    uint32_t code;
    uint32_t io_word;
    uint16_t io_bit;
    uint32_t words;  // NVM size
};

inline const std::vector<Part>& RoadParts() {
    static const std::vector<Part> parts = {
        {"Q311", 0x105E, "family=q311", VEK_MAC_HAPT_Q311, 0x1A, 0x0200, 256},
        {"Q313", 0x108C, "family=q311", VEK_MAC_HAPT_Q313, 0x1A, 0x0200, 256},
        {"Q314", 0x10D3, "family=q311 flash-nvm", VEK_MAC_HAPT_Q314, 0x1A, 0x0200, 2048},
        {"Q315", 0x10A7, "", VEK_MAC_HAPT_Q315, 0x1A, 0x0200, 256},
        {"Q316", 0x10C9, "", VEK_MAC_HAPT_Q316, 0x19, 0x4000, 256},
        {"Q320", 0x1509, "nvm-words=512 sections=4", VEK_MAC_HAPT_Q320, 0x19, 0x4000, 512},
        {"Q410", 0x1521, "nvm-words=512 sections=4", VEK_MAC_HAPT_Q410, 0x19, 0x4000, 512},
        {"Q411", 0x1F41, "nvm-words=512 sections=4", VEK_MAC_HAPT_Q411, 0x19, 0x4000, 512},
    };
    return parts;
}

// The head of a road machine: driverless, since these transcripts check NVM
// contents, not the kernel module's bus probe (the built-in machine's does).
inline std::string RoadMachineHead(const std::string& state) { return "kw-module absent\nstate " + state + "\n"; }

// A description line for the part at `bus`, with a station address
// 00:1B:21:00:BB:01 and valid checksums; `extra` adds model keys.
inline std::string PartLine(unsigned bus, const Part& part, const std::string& extra = "checksum") {
    char line[320];
    std::snprintf(line, sizeof(line),
                  "pci 0000:%02x:00.0 id=8086:%04x subsystem=8086:0001 class=020000 bar0=mem:0x%08x:128K "
                  "model=gigabit %s mac=001b2100%02x01 %s\n",
                  bus, part.device_id, 0xF0000000u + (bus << 20), part.keys, bus, extra.c_str());
    return line;
}

inline std::string NvmFile(const std::string& state, unsigned bus) {
    char name[64];
    std::snprintf(name, sizeof(name), "/gigabit-0000-%02x-00.0.nvm", bus);
    return state + name;
}

// The words of a persisted NVM (a last odd byte left out); empty when the
// run wrote none. The file is read whole: the sweeps read a megabyte flash
// image after every run, and a word at a time, in a test file built without
// optimisation, took a fifth of such a test's time.
inline std::vector<uint16_t> ReadNvm(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<unsigned char> bytes;
    char block[65536];
    while (file.read(block, sizeof(block)) || file.gcount() > 0) {
        bytes.insert(bytes.end(), block, block + file.gcount());
    }
    std::vector<uint16_t> words(bytes.size() / 2);
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return words;
}

inline uint16_t SectionSum(const std::vector<uint16_t>& words, size_t start) {
    uint16_t sum = 0;
    for (size_t i = start; i < start + 0x40 && i < words.size(); ++i) sum = static_cast<uint16_t>(sum + words[i]);
    return sum;
}

// The rows of the adapter table.
inline std::vector<std::string> TableRows(const std::string& output) {
    std::vector<std::string> rows;
    std::istringstream lines(output);
    std::string line;
    bool in_table = false;
    while (std::getline(lines, line)) {
        if (line.rfind("===", 0) == 0) {
            in_table = true;
        } else if (in_table) {
            if (line.empty()) break;
            rows.push_back(line);
        }
    }
    return rows;
}

inline std::vector<std::string> ResultLines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream stream(output);
    std::string line;
    while (std::getline(stream, line)) {
        if (line.rfind("    Adapter ", 0) == 0 || line.find("Warning:") != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

}  // namespace nvmroad_test

namespace nvmroad_test {

inline VEK_DEVICE_LOCATION Location(uint8_t bus) {
    VEK_DEVICE_LOCATION location = {};
    location.Bus = bus;
    return location;
}

// The library up on a machine of road parts, adapters opened as the utility
// opens them.
class RoadTest : public testing::Test {
protected:
    void TearDown() override {
        testing_support::ReleaseOpenAdapters();
        if (machine_ != nullptr) VekExitOs();
    }

    void Boot(const std::string& description) {
        machine_ = std::make_unique<testing_support::ScopedMachine>(description);
        ASSERT_EQ(VekInitializeOsEx(1), VEK_SUCCESS);
    }

    VEK_ADAPTER_HANDLE Open(uint8_t bus, uint32_t flags = VEK_INIT_NVM) {
        VEK_ADAPTER_HANDLE handle = nullptr;
        EXPECT_EQ(VekInitializeAdapter(Location(bus), nullptr, &handle, flags), VEK_SUCCESS);
        return handle;
    }

    GigabitDevice& Device(uint8_t bus) {
        sim::PciFunction* function = (*machine_)->pci->Find(0, bus, 0, 0);
        return *dynamic_cast<GigabitDevice*>(function->model.get());
    }

    std::vector<uint16_t> Words(uint8_t bus) { return Device(bus).nvm().All(); }

    std::unique_ptr<testing_support::ScopedMachine> machine_;
};

}  // namespace nvmroad_test
