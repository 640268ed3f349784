// A 40-gigabit adapter whose flash holds a built NVM image, opened through
// the test family with the family's shadow-RAM, flash-read and module
// operations in its slots.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../tosk_nvm/nvm_fixture.h"
#include "devices/fortygigabit/flash_image.h"
#include "tosk_flash.h"
#include "tosk_flash_modules.h"
#include "tosk_i.h"
#include "tosk_slots.h"
#include "vek_flash.h"
#include "vek_phynvm.h"

namespace tosk_flash_test {

using namespace tosk_nvm_test;
using sim::fortygigabit::FlashImage;
using sim::fortygigabit::SignedHeader;

constexpr uint32_t kFirstMac = 0x50001;
constexpr uint32_t kSecondMac = 0x50003;
constexpr uint16_t kValid = 0x0040;
constexpr uint16_t kFlat = 0x1000;
constexpr uint16_t kSecondCopy = 0x0020;

// The family's own shadow-RAM, flash and module rows for an adapter opened
// at the NVM and flash levels, over the test family's register and
// admin-queue slots.
inline void FillModuleSlots(VEK_ADAPTER_STRUCTURE* adapter) {
    FillNvmSlots(adapter);
    adapter->InitFlags |= 0x60000000u;
    _VekToskFillNvmFlashSlots(adapter);
    adapter->Functions.StartAdapter = _VekToskStartAdapter;
}

// Where the structured test image keeps its modules.
constexpr uint32_t kEmpAt = 0x20000;       // module 20, pointer word 0x0B
constexpr uint32_t kOptionRomAt = 0x150000;  // module 7, pointer word 0x05
constexpr uint32_t kFpa29At = 0x280000;    // pointer 0x40
constexpr uint32_t kFpa30At = 0x3B0000;    // pointer 0x46, two sectors
constexpr uint32_t kFpa31At = 0x3C0000;    // pointer 0x44, 0x20 sectors
constexpr uint32_t kModule1At = 0x3E0000;  // pointer 0x03
constexpr uint32_t kModule2At = 0x3E2000;  // pointer 0x04
constexpr uint32_t kModule3At = 0x3E4000;  // pointer 0x09
constexpr uint32_t kEmpSize = 0x122000;

// A structured image: both banks valid, map version 0x2011, the signed
// modules 1, 2, 7 and 20 with their headers, module 3 and the FPAs.
inline FlashImage StructuredImage() {
    FlashImage image(0x400000);
    image.SetControl(0, kValid);
    image.SetControl(1, kValid);
    image.SetWords(0x29, 0x2011);
    image.PlaceModule(0x0B, kEmpAt, kEmpSize, 0x11);
    image.PlaceModule(0x05, kOptionRomAt, kEmpSize, 0x22);
    image.PlaceArea(0x40, kFpa29At, kEmpSize / 4096, 0x33);
    image.PlaceArea(0x46, kFpa30At, 2, 0x44);
    image.PlaceArea(0x44, kFpa31At, 0x20, 0x55);
    image.PlaceModule(0x03, kModule1At, 0x2000, 0x66);
    image.PlaceModule(0x04, kModule2At, 0x2000, 0x77);
    image.PlaceModule(0x09, kModule3At, 0x2000, 0x88);
    SignedHeader header;
    header.module_size = kEmpSize;
    header.security_revision = 5;
    header.lad_module_id = 1;
    header.device_id = 0x1572;
    header.key_seed = 0x31;
    header.emp_version = 0x00060002;
    image.WriteHeader(kEmpAt, header);
    header.emp_version = 0;
    image.WriteHeader(kOptionRomAt + kEmpSize - 660, header);
    header.module_size = 0x2000;
    image.WriteHeader(kModule1At + 0x2000 - 660, header);
    image.WriteHeader(kModule2At + 0x2000 - 660, header);
    return image;
}

class FlashTest : public NvmTest {
protected:
    FlashTest() = default;
    FlashTest(const std::string& description, bool driverless) : NvmTest(description, driverless) {}
    // The shared code traces every admin command with its buffer in hex: a
    // flash write's thousands of commands made that trace most of these
    // tests' time, and none of them reads it (the admin-queue and NVM tests
    // that do keep it on).
    void SetUp() override {
        NvmTest::SetUp();
        VekSetDebugPrintMask(VekGetDebugPrintMask() & ~VEK_DEBUG_SHARED_CODE);
    }
    // The adapter goes back once its rings are stopped.
    void TearDown() override {
        NvmTest::TearDown();
        if (handle_ != nullptr && VEK_HANDLE_VALID(handle_)) {
            handle_->FamilyPrivate = nullptr;
            VekReleaseAdapter(handle_);
        }
        handle_ = nullptr;
    }
    void OpenFlash(const FlashImage& image, uint32_t mac, Config config = Config()) {
        image.Install(config);
        Open(std::move(config));
        handle_->MacType = mac;
        FillModuleSlots(handle_);
    }
    // A flat 128 KB flash behind a shadow RAM of these words.
    void OpenWords(std::vector<uint16_t> words, uint32_t mac = kFirstMac) {
        Config config;
        FlashImage(0x20000).Install(config);
        config.shadow_ram = std::move(words);  // after the image, which fills one of its own
        Open(std::move(config));
        handle_->MacType = mac;
        FillModuleSlots(handle_);
    }
    std::vector<uint16_t>& Sr() { return device_->config().shadow_ram; }
    // The firmware's commands of one opcode on both queues the family uses.
    std::vector<sim::adminq::Command> Commands(uint16_t opcode) {
        std::vector<sim::adminq::Command> found;
        for (auto* queue : {&Pf(), &Tools()}) {
            for (const auto& command : queue->received) {
                if (command.desc.opcode == opcode) found.push_back(command);
            }
        }
        return found;
    }
    // Commands on one module pointer (module 3's 0x09 by default) the firmware got.
    size_t ModuleCommands(uint16_t opcode, uint8_t pointer = 0x09) {
        size_t count = 0;
        for (const auto& command : Commands(opcode)) count += command.desc.Byte(17) == pointer ? 1 : 0;
        return count;
    }
    std::vector<uint8_t>& Chip() { return device_->chip()->contents(); }
    size_t Grants() {
        size_t count = 0;
        for (const auto& event : device_->nvm.log) {
            count += event.kind == sim::adminq::NvmResource::Event::Kind::kTaken ? 1 : 0;
        }
        return count;
    }
};

}  // namespace tosk_flash_test
