// The platform layer on a real Linux machine, below any adapter family: starts
// the library (driverless when no kernel module is there), scans the bus,
// reads every function's record from its configuration space and, for the
// gigabit adapters the guest checks know, maps the first memory BAR through
// the library and reads EEPROM words 0x00-0x3F through EERD with the library's
// register accessors. The guest checks (tools/guest/init) compare what it
// prints with sysfs and with their own EEPROM reader. Not a test on its own.
//
// Output, one line per function:
//   function SSSS:BB:DD.F VVVV:DDDD
// and per known adapter:
//   eeprom SSSS:BB:DD.F W00 W01 ... W3F
// Exit status 0 when the library started and every step succeeded.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "vek_os.h"
#include "vek_pci.h"
#include "vek_settings.h"

namespace {

constexpr uint32_t kEerd = 0x14;
constexpr uint32_t kWords = 0x40;
constexpr uint32_t kPolls = 1000000;
constexpr uint32_t kMemoryResource = 2;

// How EERD is laid out on the two parts the guest has.
struct EerdLayout {
    uint16_t device_id;
    unsigned address_shift;
    uint32_t done_bit;
};
constexpr EerdLayout kLayouts[] = {
    {0x100E, 8, 1u << 4},
    {0x10D3, 2, 1u << 1},
};

const EerdLayout* LayoutFor(const VEK_DEVICE& device) {
    if (device.VendorId != 0x8086) return nullptr;
    for (const EerdLayout& layout : kLayouts) {
        if (layout.device_id == device.DeviceId) return &layout;
    }
    return nullptr;
}

bool PrintEeprom(const char* address, const VEK_DEVICE& device, const EerdLayout& layout) {
    uint64_t physical = VekGetDeviceResourceAddress(&device, 0, kMemoryResource);
    if (physical == 0) {
        std::printf("error %s: no memory BAR\n", address);
        return false;
    }
    void* mapped = nullptr;
    uint32_t size = 0x1000;
    VEK_STATUS status = VekMmapAddress(&mapped, physical, &size);
    if (status != VEK_SUCCESS) {
        std::printf("error %s: mapping 0x%llX failed: 0x%08X\n", address, static_cast<unsigned long long>(physical),
                    status);
        return false;
    }
    auto* registers = static_cast<volatile uint8_t*>(mapped);
    std::printf("eeprom %s", address);
    bool complete = true;
    for (uint32_t word = 0; word < kWords && complete; ++word) {
        VekWriteRegister32(registers + kEerd, (word << layout.address_shift) | 1u);
        uint32_t value = 0;
        uint32_t polls = 0;
        do {
            value = VekReadRegister32(registers + kEerd);
        } while ((value & layout.done_bit) == 0 && ++polls < kPolls);
        complete = (value & layout.done_bit) != 0;
        if (complete) std::printf(" %04X", value >> 16);
    }
    std::printf("\n");
    if (!complete) std::printf("error %s: EERD never signalled done\n", address);
    VekUnmapAddress(mapped, physical, size);
    return complete;
}

}  // namespace

int main() {
    VEK_STATUS status = VekInitializeOs();
    if (status != VEK_SUCCESS) {
        std::printf("error: the library did not start: 0x%08X\n", status);
        return 1;
    }
    std::printf("mode %s\n", VekIsDriverlessMode() ? "driverless" : "kernel module");
    bool ok = true;
    uint32_t count = 0;
    status = VekScanForDevices(nullptr, &count);
    std::vector<VEK_DEVICE_LOCATION> locations(count);
    if (status == VEK_SUCCESS && count != 0) status = VekScanForDevices(locations.data(), &count);
    if (status != VEK_SUCCESS) {
        std::printf("error: the bus scan failed: 0x%08X\n", status);
        ok = false;
        count = 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        char address[32];
        _VekOsFormatPciAddress(locations[i], address, sizeof(address));
        VEK_DEVICE device = {};
        status = VekGetDeviceInformation(locations[i], &device);
        if (status != VEK_SUCCESS) {
            std::printf("error %s: no device record: 0x%08X\n", address, status);
            ok = false;
            continue;
        }
        std::printf("function %s %04X:%04X\n", address, device.VendorId, device.DeviceId);
        const EerdLayout* layout = LayoutFor(device);
        if (layout != nullptr && !PrintEeprom(address, device, *layout)) ok = false;
    }
    std::fflush(stdout);
    VekExitOs();
    return ok ? 0 : 1;
}
