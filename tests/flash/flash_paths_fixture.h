// The flash paths besides the bit-banged lines, each put into the fake
// family's slots as a family would: the flash software interface of the Q401
// map, the flash window in BAR 1 (over the SPI chip or a parallel chip), and
// the base driver bound to the function.
#pragma once

#include <string>
#include <vector>

#include "flash_fixture.h"

namespace flash_test {

// Routes flash access through other paths than the serial lines, on the adapter that FlashTest
// opens. Each opener clears the shared counters, stores a then_fill_ hook and calls Open; the hook
// runs at the end of Fill, so the slots it sets replace the serial ones and the slots it leaves
// stay as they were. The counters are globals that outlive a test, and because the openers clear
// them, a refusal has to be set after the opener. The hook stays set for a later plain Open.
constexpr uint32_t kEecd = 0x10;
constexpr uint32_t kFlswCommand = 0x12048;
constexpr uint32_t kFlswData = 0x1204C;
constexpr uint32_t kFlswCount = 0x12050;
constexpr uint32_t kBaseDriverFlashOffset = 0x20000;
constexpr const char* kWindow64K = "bar1=mem:0xfd000000:64K flash-bar=1 ";
constexpr VEK_STATUS kFlashBusy = 0xC86A2045u;

// Ownership as a family gives it: counted, and refused from the n-th take on.
inline uint32_t g_ownership_takes = 0;
inline uint32_t g_ownership_refused_from = 0;  // 0: never refused

inline VEK_STATUS TakeOwnership(VEK_ADAPTER_HANDLE, BOOLEAN) {
    ++g_ownership_takes;
    // Refused takes are counted too. With g_ownership_refused_from at 3, the first two takes
    // succeed and the third and all later ones return kFlashBusy.
    return g_ownership_refused_from != 0 && g_ownership_takes >= g_ownership_refused_from ? kFlashBusy : VEK_SUCCESS;
}
inline VEK_STATUS GiveOwnership(VEK_ADAPTER_HANDLE) { return VEK_SUCCESS; }

// Flash writes as the gigabit parts switch them: EECD bits 5:4.
inline VEK_STATUS EnableWrites(VEK_ADAPTER_HANDLE handle) {
    uint32_t eecd = 0;
    ReadRegister(handle, kEecd, &eecd);
    // Both bits are cleared before one is set, so the field ends as binary 10 whatever it held,
    // and the other bits stay: 0x110 becomes 0x120.
    return WriteRegister(handle, kEecd, (eecd & ~0x30u) | 0x20u);
}
inline VEK_STATUS DisableWrites(VEK_ADAPTER_HANDLE handle) {
    uint32_t eecd = 0;
    ReadRegister(handle, kEecd, &eecd);
    return WriteRegister(handle, kEecd, (eecd & ~0x30u) | 0x10u);
}

inline VEK_STATUS BaseDriverFlashOffset(VEK_ADAPTER_HANDLE, uint32_t* offset) {
    *offset = kBaseDriverFlashOffset;
    return VEK_SUCCESS;
}

inline std::vector<int> g_progress;
inline void Progress(uint8_t percent) { g_progress.push_back(percent); }

// The six single-access slots of one path.
template <typename R8, typename R16, typename R32, typename W8, typename W16, typename W32>
void FillByteSlots(VEK_ADAPTER_FUNCTIONS& slots, R8 r8, R16 r16, R32 r32, W8 w8, W16 w16, W32 w32) {
    slots.ReadFlash8 = r8;
    slots.ReadFlash16 = r16;
    slots.ReadFlash32 = r32;
    slots.WriteFlash8 = w8;
    slots.WriteFlash16 = w16;
    slots.WriteFlash32 = w32;
}

class FlashPathTest : public FlashTest {
protected:
    // The chip identified over the lines, all of it reachable.
    static void Identify(VEK_ADAPTER_STRUCTURE* adapter) {
        _VekSerialFlashIdentifyChip(adapter);
        adapter->FlashInfo.FlashSize = adapter->FlashInfo.FlashChipSize;
    }

    void Reset() {
        g_ownership_takes = 0;
        g_ownership_refused_from = 0;
        g_progress.clear();
    }

    void OpenFlsw(const std::string& keys) {
        Reset();
        then_fill_ = [](VEK_ADAPTER_STRUCTURE* adapter) {
            Identify(adapter);
            VEK_ADAPTER_FUNCTIONS& slots = adapter->Functions;
            FillByteSlots(slots, VekFlswReadFlash8, VekFlswReadFlash16, VekFlswReadFlash32, VekFlswWriteFlash8,
                          VekFlswWriteFlash16, VekFlswWriteFlash32);
            slots.EnableFlashWrites = _VekFlswFlashWriteEnable;
            slots.DisableFlashWrites = _VekFlswFlashWriteDisable;
            slots.EraseFlashRegion = VekFlswEraseFlashRegion;
            slots.WriteFlashRegion = _VekFlswWriteFlashRegion;
            slots.ReadFlashImage = _VekFlswReadFlashImage;
            slots.AcquireFlashOwnership = TakeOwnership;
            slots.ReleaseFlashOwnership = GiveOwnership;
            adapter->FlashInfo.FlashCommandRegister = kFlswCommand;
            adapter->FlashInfo.FlashDataRegister = kFlswData;
            adapter->FlashInfo.FlashByteCountRegister = kFlswCount;
        };
        Open("family=q401 " + keys);
    }

    // BAR 1 mapped as the flash window of `window` bytes; the byte slots
    // are the window's, the chip identified over the lines.
    void OpenMapped(const std::string& keys, bool ownership = true) {
        Reset();
        then_fill_ = [this, ownership](VEK_ADAPTER_STRUCTURE* adapter) {
            Identify(adapter);
            // Must follow Identify, since both set FlashSize and the last one wins: a 1 MB chip
            // ends with FlashSize 0x10000, the window, while FlashChipSize stays 0x100000.
            MapWindow(adapter);
            VEK_ADAPTER_FUNCTIONS& slots = adapter->Functions;
            FillByteSlots(slots, VekMemReadFlash8, VekMemReadFlash16, VekMemReadFlash32, VekMemWriteFlash8,
                          VekMemWriteFlash16, VekMemWriteFlash32);
            slots.EnableFlashWrites = EnableWrites;
            slots.DisableFlashWrites = DisableWrites;
            slots.ReadFlashImage = VekMemReadFlashImageWithSemaphore;
            // Fill sets neither slot, so with ownership false they stay as the fake family left
            // them and g_ownership_takes stays 0.
            if (ownership) {
                slots.AcquireFlashOwnership = TakeOwnership;
                slots.ReleaseFlashOwnership = GiveOwnership;
            }
        };
        Open(kWindow64K + keys);
    }

    // A parallel chip behind the window, identified by its command sequence.
    void OpenParallel(const std::string& keys) {
        Reset();
        then_fill_ = [this](VEK_ADAPTER_STRUCTURE* adapter) {
            MapWindow(adapter);
            VEK_ADAPTER_FUNCTIONS& slots = adapter->Functions;
            // Only the byte-wide slots go to the window; the 16-bit and 32-bit ones keep the
            // serial functions from Fill.
            slots.ReadFlash8 = VekMemReadFlash8;
            slots.WriteFlash8 = VekMemWriteFlash8;
            slots.EnableFlashWrites = EnableWrites;
            slots.DisableFlashWrites = DisableWrites;
            slots.EraseFlashImage = VekGenericEraseFlashImage;
            slots.EraseFlashRegion = _VekGenericEraseFlashRegion;
            VEK_FLASH_INFO& flash = adapter->FlashInfo;
            flash.FlashSize = 0x10000;  // the window, until the ID tells the size
            flash.FlashId = VEK_FLASH_GENERIC_ID;
            // The slots, the window and a provisional ID and size are in place before the chip is
            // asked. Both results start at 0, so a call that writes neither leaves ID 0 and size
            // 0.
            uint32_t size = 0;
            uint16_t id = 0;
            _VekGetFlashIdAndSize(adapter, &size, &id);
            flash.FlashId = id;
            flash.FlashSize = size;
            flash.FlashChipSize = size;
        };
        Open(kWindow64K + keys);
    }

    void OpenBaseDriver(const std::string& keys) {
        Reset();
        then_fill_ = [](VEK_ADAPTER_STRUCTURE* adapter) {
            Identify(adapter);
            VEK_ADAPTER_FUNCTIONS& slots = adapter->Functions;
            FillByteSlots(slots, _VekBaseDriverReadFlash8, _VekBaseDriverReadFlash16, _VekBaseDriverReadFlash32,
                          _VekBaseDriverWriteFlash8, _VekBaseDriverWriteFlash16, _VekBaseDriverWriteFlash32);
            slots.ReadFlashImage = _VekBaseDriverReadFlashImage;
            slots.VerifyFlash = _VekBaseDriverVerifyFlash;
            slots.GetFlashOffset = BaseDriverFlashOffset;
        };
        // The driver is declared on a line of its own ahead of the pci line that names it, so the
        // newline in the third argument is needed.
        Open("driver=hrv if=eth3 " + keys, true, "pci-driver hrv\n");
    }

    void MapWindow(VEK_ADAPTER_STRUCTURE* adapter) {
        void* mapped = nullptr;
        uint32_t size = 0x10000;
        const uint64_t bar1 = VekGetDeviceResourceAddress(&family_->device_at_init, 1, VEK_RESOURCE_TYPE_MEMORY);
        // A failed ASSERT leaves only this function: the test is marked failed, but the calling
        // hook goes on with the address and size unchanged.
        ASSERT_EQ(VekMmapAddress(&mapped, bar1, &size), VEK_SUCCESS);
        adapter->FlashInfo.MappedFlashAddress = mapped;
        adapter->FlashInfo.FlashSize = 0x10000;
    }

    // Counts the window's reads.
    uint32_t* CountWindowReads() {
        // Call this after an opener, because Open builds a new machine with new bars. Reads made
        // while opening are not counted, and an access counts once whatever its width.
        sim::PciBar& bar = (*machine_)->pci->Find(0, 3, 0, 0)->bars[1];
        auto count = std::make_shared<uint32_t>(0);
        auto read = bar.read;
        bar.read = [count, read](uint64_t offset, unsigned width) {
            ++*count;
            return read(offset, width);
        };
        // The fixture shares the count with the wrapper, so the returned pointer stays good even
        // after the machine is gone.
        window_reads_ = count;
        return count.get();
    }

    std::vector<uint8_t>& Contents() { return *FlashContents(); }
    std::vector<uint8_t>* FlashContents() {
        // Chip() dereferences spi_flash(), so the parallel chip is tried first. The vector belongs
        // to the device, and a reference to it ends with the next Open.
        if (Device().parallel_flash() != nullptr) return &Device().parallel_flash()->contents();
        return &Chip().contents();
    }

    std::shared_ptr<uint32_t> window_reads_;
};

inline std::vector<uint8_t> Pattern(size_t count, uint8_t seed) {
    std::vector<uint8_t> bytes(count);
    // The factor 7 alone would repeat every 256 bytes; i >> 8 moves each further block by one, so
    // data from a wrong block shows. With seed 0x10, bytes 0 and 1 are 0x10 and 0x17, and byte 256
    // is 0x11.
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

}  // namespace flash_test
