// The generic flash operations over whichever path is in the slots: image
// and region writes, the parallel command sets, erases and the blank check,
// the combined image, and verification of the flash and its modules.
#include <algorithm>
#include <map>
#include <set>

#include "flash_paths_fixture.h"

namespace flash_test {
namespace {

using GenericFlash = FlashPathTest;

// A 64 KB serial part with a 32 KB block erase (0x52) and a chip erase (0x62).
constexpr const char* kSerial64K = "flash-chip=1f6501 flash-size=64K flash-erase=52:32K,62:chip";

// The image is exactly 0x10000 bytes, the full 64 KB of the part, so 0x10001 is the smallest size
// that must be refused.
TEST_F(GenericFlash, AnImageUpToTheCapacityIsErasedAndWritten) {
    then_fill_ = Identify;
    Open(kSerial64K);
    std::vector<uint8_t> image = Pattern(0x10000, 6);
    // Programming can only clear bits, so a chip full of zeros takes the image correctly only if
    // the erase really ran first.
    std::fill(Chip().contents().begin(), Chip().contents().end(), 0x00);
    EXPECT_EQ(VekGenericWriteFlashImageEx(handle_, image.data(), 0x10000, 0, nullptr), VEK_NOT_IMPLEMENTED)
        << "the generic writer cannot keep a MAC address";
    EXPECT_EQ(VekGenericWriteFlashImage(handle_, image.data(), 0x10001, nullptr), VEK_FLASH_IMAGE_BAD);
    EXPECT_EQ(VekGenericWriteFlashImage(handle_, nullptr, 0x100, nullptr), VEK_FLASH_IMAGE_BAD);
    // The refused calls must stop before the erase, so a bad argument cannot cost the chip its
    // contents.
    EXPECT_TRUE(Chip().erased.empty());
    g_progress.clear();
    ASSERT_EQ(VekGenericWriteFlashImage(handle_, image.data(), 0x10000, Progress), VEK_SUCCESS);
    EXPECT_EQ(Chip().contents(), image);
    EXPECT_EQ(Chip().erased.size(), 2u) << "two 32 KB blocks";
    EXPECT_EQ(g_progress.back(), 100);

    // Flags 3: no erase first, so the bits already programmed stay.
    Chip().erased.clear();
    // Written over unerased bytes, 0x0F clears the upper four bits and leaves the lower four as
    // they were: a stored 0xA6 would become 0x06, which is the AND checked below.
    std::vector<uint8_t> second(0x100, 0x0F);
    ASSERT_EQ(VekGenericWriteFlashImageEx(handle_, second.data(), 0x100, 3, nullptr), VEK_SUCCESS);
    EXPECT_TRUE(Chip().erased.empty());
    EXPECT_EQ(Chip().contents()[0x10], image[0x10] & 0x0F);
}

// The small erase size sets the alignment if the part has one, otherwise the large erase size
// does; with neither, only offset 0 passes. So 0x1000 is accepted with 4 KB sectors and refused
// where 64 KB blocks are the only erase.
TEST_F(GenericFlash, RegionOffsetsMustMeetTheSectorRule) {
    struct Case {
        const char* chip;
        uint32_t offset;
        VEK_STATUS status;
    };
    const Case cases[] = {
        {"flash-chip=1f4501", 0x1000, VEK_SUCCESS},
        {"flash-chip=1f4501", 0x1800, VEK_FLASH_INDEX_OUT_OF_RANGE},
        // No small erase: the 64 KB block erase is the rule.
        {"flash-chip=202012", 0, VEK_SUCCESS},
        {"flash-chip=202012", 0x1000, VEK_FLASH_INDEX_OUT_OF_RANGE},
        // No erase at all: only offset 0.
        {"flash-chip=202018", 0, VEK_SUCCESS},
        {"flash-chip=202018", 0x1000, VEK_FLASH_INDEX_OUT_OF_RANGE},
    };
    std::vector<uint8_t> data(0x10, 0x42);
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.chip) + " at " + std::to_string(test.offset));
        then_fill_ = Identify;
        Open(test.chip);
        EXPECT_EQ(VekGenericWriteFlashRegionEx(handle_, data.data(), 0x10, test.offset, 1, nullptr), test.status);
        if (test.status == VEK_SUCCESS) {
            EXPECT_EQ(Chip().contents()[test.offset + 0xF], 0x42);
        }
    }
    // The remaining checks run on the adapter the last row left open, the part without an erase.
    // The null buffer and the invalid chip information are therefore tried at offset 0, the one
    // offset its sector rule lets through.
    EXPECT_EQ(VekGenericWriteFlashRegion(handle_, data.data(), 0x10, 0x2000000, nullptr), VEK_FLASH_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(VekGenericWriteFlashRegion(handle_, nullptr, 0x10, 0, nullptr), VEK_FLASH_IMAGE_BAD);
    handle_->FlashInfo.ChipInformationValid = FALSE;
    EXPECT_EQ(VekGenericWriteFlashRegion(handle_, data.data(), 0x10, 0, nullptr), VEK_NOT_IMPLEMENTED);
}

TEST_F(GenericFlash, ARegionOffsetOffTheSectorSaysWhy) {
    then_fill_ = Identify;
    Open("flash-chip=1f4501");
    EnableTrace(0x80000);
    std::vector<uint8_t> data(0x10, 0x42);
    // 0x1800 leaves 0x800 over when divided by the 0x1000 sector, and the log has to name both
    // numbers.
    EXPECT_EQ(VekGenericWriteFlashRegion(handle_, data.data(), 0x10, 0x1800, nullptr), VEK_FLASH_INDEX_OUT_OF_RANGE);
    EXPECT_NE(Log().find("Flash region offset does not align to Flash sector size.  Sector size = 0x1000 and "
                         "requested Region Offset = 0x1800"),
              std::string::npos);
    // Both sizes have to go: with the small one alone at zero, the large erase size would become
    // the rule. Offset 0x1000 was aligned before, so the refusal that follows comes from the
    // missing erase and not from the alignment.
    handle_->FlashInfo.ChipInformation.SmallEraseSize = 0;
    handle_->FlashInfo.ChipInformation.LargeEraseSize = 0;
    EXPECT_EQ(VekGenericWriteFlashRegion(handle_, data.data(), 0x10, 0x1000, nullptr), VEK_FLASH_INDEX_OUT_OF_RANGE);
    EXPECT_NE(Log().find("Flash sector erase not supported on this hardware.  Unable to program flash at region "
                         "offset 0x1000"),
              std::string::npos);
    EXPECT_TRUE(Chip().erased.empty());
}

// The erase takes the region's whole last sector; what the sector held after
// the region is written back.
TEST_F(GenericFlash, ARegionWriteKeepsTheRestOfItsLastSector) {
    then_fill_ = Identify;
    Open("flash-chip=1f4501");
    const std::vector<uint8_t> old = Pattern(0x2000, 3);
    std::copy(old.begin(), old.end(), Chip().contents().begin() + 0x1000);
    std::vector<uint8_t> data = Pattern(0x100, 90);
    ASSERT_EQ(VekGenericWriteFlashRegion(handle_, data.data(), 0x100, 0x1000, nullptr), VEK_SUCCESS);
    // The 0x100 bytes lie inside the sector 0x1000 to 0x1FFF, so a single 4 KB erase has to do; a
    // second one would mean the next sector was put at risk.
    ASSERT_EQ(Chip().erased.size(), 1u);
    EXPECT_EQ(Chip().erased[0].address, 0x1000u);
    const std::vector<uint8_t>& flash = Chip().contents();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 0x1000));
    // The old pattern spans two sectors, so this compares both the 0xF00 bytes written back after
    // the region and the whole following sector, which was never erased.
    EXPECT_TRUE(std::equal(old.begin() + 0x100, old.end(), flash.begin() + 0x1100));
}

// Through the window as far as it reaches, the rest over the serial lines.
TEST_F(GenericFlash, DataBeyondTheWindowGoesOverTheSerialLines) {
    // The window reaches 0x10000 bytes into a chip of 0x20000. A write of 0x200 bytes at 0xFF00
    // ends at 0x10100 and so splits into 0x100 bytes on each side of that limit.
    OpenMapped("flash-chip=202011 flash-size=128K");
    const std::vector<uint8_t> data = Pattern(0x200, 8);
    g_progress.clear();
    ASSERT_EQ(_VekGenericWriteFlashData(handle_, data.data(), 0x200, 0xFF00, Progress), VEK_SUCCESS);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), Chip().contents().begin() + 0xFF00));
    ASSERT_FALSE(Chip().programs.empty());
    EXPECT_EQ(Chip().programs.back().address, 0x10000u) << "the serial page program";
    EXPECT_EQ(Chip().programs.back().bytes, 0x100u);
    EXPECT_EQ(g_progress.back(), 100);
    // The mask keeps bits 4 and 5 of the register, and only bit 4 may be left set once the write
    // is over.
    EXPECT_EQ(Device().Read(kEecd, 4) & 0x30u, 0x10u) << "flash writes disabled again";
    // The raw data writer answers unknown chip information with VEK_FLASH_ID_UNKNOWN, where the
    // region writer answers VEK_NOT_IMPLEMENTED.
    handle_->FlashInfo.ChipInformationValid = FALSE;
    EXPECT_EQ(_VekGenericWriteFlashData(handle_, data.data(), 0x200, 0, nullptr), VEK_FLASH_ID_UNKNOWN);
}

TEST_F(GenericFlash, AByteThatWillNotProgramFailsAfter25Attempts) {
    OpenMapped("flash-chip=202011 flash-size=128K flash-fault=stuck@0x123");
    EnableTrace(0x80000);
    // Zeros differ from the erased value 0xFF at every address, so the stuck byte at 0x123 cannot
    // pass as already correct.
    const std::vector<uint8_t> data(0x200, 0x00);
    EXPECT_EQ(_VekSerialFlashUsingBarsWriteImage(handle_, data.data(), 0x200, 0, nullptr), VEK_FLASH_WRITE_FAILED);
    EXPECT_NE(Log().find("_VekSerialFlashUsingBarsWriteImage: Flash write failed for offset 0x123"),
              std::string::npos);
    // Each attempt shows up as a program operation at the failing address, so counting them gives
    // the retry limit exactly.
    EXPECT_EQ(std::count_if(Chip().programs.begin(), Chip().programs.end(),
                            [](const sim::flash::SpiFlash::Operation& op) { return op.address == 0x123; }),
              25);
    // Write ownership must be given back on the failure path too.
    EXPECT_FALSE(handle_->FlashInfo.FlashOwnedForWriting);

    // Without an ownership slot, the byte slots write instead.
    OpenMapped("flash-chip=202011 flash-size=128K flash-fault=stuck@0x23", false);
    // The window writer depends on the ownership slot and refuses without it, while the slot
    // writer gets as far as the stuck byte.
    EXPECT_EQ(_VekSerialFlashUsingBarsWriteImage(handle_, data.data(), 0x10, 0, nullptr), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(_VekSlotFlashWriteImage(handle_, data.data(), 0x100, 0, nullptr), VEK_FLASH_WRITE_FAILED);
    // The slot writer works upwards and stops at the failure: 0x22 holds its zero and 0x23 is
    // still erased.
    EXPECT_EQ(Chip().contents()[0x22], 0x00);
    EXPECT_EQ(Chip().contents()[0x23], 0xFF);
}

TEST_F(GenericFlash, ParallelPartsAreIdentifiedWrittenAndErasedByTheirCommandSet) {
    struct Case {
        const char* id;
        uint16_t flash_id;
        uint32_t size;
    };
    // The size is derived from the identifier the part answers with, so the device string names no
    // size.
    const Case cases[] = {{"BFD4", 0xBFD4, 0x10000}, {"1FDC", 0x1FDC, 0x8000}, {"2002", 0x2002, 0x10000}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.id);
        OpenParallel(std::string("flash-parallel=") + test.id);
        EXPECT_EQ(handle_->FlashInfo.FlashId, test.flash_id);
        EXPECT_EQ(handle_->FlashInfo.FlashSize, test.size);
        // The reference is taken anew in each round, after OpenParallel, because it belongs to the
        // device that call set up.
        sim::flash::ParallelFlash& chip = *Device().parallel_flash();

        // A blank part gets no erase command.
        const size_t writes = chip.writes.size();
        // A command to a parallel part is itself a bus write, so an unchanged write count proves
        // that no erase sequence was started, not merely that no erase finished.
        EXPECT_FALSE(_VekFlashNeedsErase(handle_));
        EXPECT_EQ(VekGenericEraseFlashImage(handle_), VEK_SUCCESS);
        EXPECT_EQ(chip.writes.size(), writes);

        std::vector<uint8_t> image = Pattern(0x900, 1);
        ASSERT_EQ(VekGenericWriteFlashImage(handle_, image.data(), 0x900, nullptr), VEK_SUCCESS);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), chip.contents().begin()));
        EXPECT_EQ(chip.chip_erases, 0u);

        image = Pattern(0x900, 50);
        // The first image went onto a blank part without an erase. This one differs from what is
        // stored, so exactly one chip erase must come before it.
        ASSERT_EQ(VekGenericWriteFlashImage(handle_, image.data(), 0x900, nullptr), VEK_SUCCESS);
        EXPECT_EQ(chip.chip_erases, 1u);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), chip.contents().begin()));
        EXPECT_EQ(chip.contents()[0x900], 0xFF);
    }
    // The lookup takes the identifier alone and needs no device. An identifier it does not know
    // gives size 0, which callers have to treat as unknown.
    EXPECT_EQ(_VekGetParallelFlashSize(0xEF70), 0xFA0000u);
    EXPECT_EQ(_VekGetParallelFlashSize(0x1F13), 0x80000u);
    EXPECT_EQ(_VekGetParallelFlashSize(0x1234), 0u);
}

TEST_F(GenericFlash, APartThatStaysBusyFailsTheToggleWait) {
    OpenParallel("flash-parallel=BFD4");
    sim::flash::ParallelFlash& chip = *Device().parallel_flash();
    EXPECT_EQ(_VekParallelFlashWaitToggle(handle_), VEK_SUCCESS);
    chip.busy_forever = true;
    const uint64_t before = NowMs();
    // The wait gives up after 1000 polls of 10 us, 10 ms in total, and reports a write failure
    // rather than a timeout.
    EXPECT_EQ(_VekParallelFlashWaitToggle(handle_), VEK_FLASH_WRITE_FAILED);
    EXPECT_GE(NowMs() - before, 10u) << "1000 polls 10 us apart";
    chip.busy_forever = false;
    // With the part answering again, one address that will not program has to end the write; the
    // byte before it, 0x0F, shows that the loop got that far.
    chip.stuck_address = 0x10;
    std::vector<uint8_t> image(0x20, 0x00);
    // The command-set writer is called directly here, without the image write around it, so the
    // test enables flash writes itself.
    EnableWrites(handle_);
    EXPECT_EQ(_VekJedecFlashByteProgramWriteImage(handle_, image.data(), 0x20, nullptr), VEK_FLASH_WRITE_FAILED);
    EXPECT_EQ(chip.contents()[0x0F], 0x00);
    // A region erase this path cannot do sends nothing.
    const size_t writes = chip.writes.size();
    EXPECT_EQ(_VekGenericEraseFlashRegion(handle_, 0, 0x1000), VEK_TIMEOUT);
    // The status alone would also fit an erase that was sent and never finished; the unchanged
    // write count tells the two apart.
    EXPECT_EQ(chip.writes.size(), writes);
}

// ---- The combined image ------------------------------------------------------------------

std::set<uint32_t> g_modules;
// Modules in the order UpdateModule received them. The recordings are globals that grow from call
// to call, so a test clears what it is about to compare.
std::vector<uint32_t> g_updated;
std::vector<uint32_t> g_shared_words;
BOOLEAN g_shared_mac = FALSE;

BOOLEAN IsModuleSupported(VEK_ADAPTER_HANDLE, VEK_FLASH_MODULE module) { return g_modules.count(module) != 0; }
// Module m starts at m × 0x1000. Module 0 is 0x80 bytes long, which is 0x40 words, the count
// WriteShared should then receive. An empty module leaves start and size untouched, so callers
// must look at the status first.
VEK_STATUS ModuleFromImage(VEK_ADAPTER_HANDLE, uint32_t module, uint8_t* image, uint32_t, uint8_t** start,
                           uint32_t* size) {
    if (module == 2) return VEK_FLASH_REGION_EMPTY;
    *start = image + module * 0x1000;
    *size = module == 0 ? 0x80 : 0x100;
    return VEK_SUCCESS;
}
VEK_STATUS UpdateModule(VEK_ADAPTER_HANDLE, VEK_FLASH_MODULE module, uint32_t, uint8_t*, uint32_t) {
    g_updated.push_back(module);
    return VEK_SUCCESS;
}
VEK_STATUS WriteShared(VEK_ADAPTER_HANDLE, uint16_t*, uint32_t words, BOOLEAN mac, BOOLEAN, uint16_t*) {
    g_shared_words.push_back(words);
    g_shared_mac = mac;
    return VEK_SUCCESS;
}
// Changes the caller's buffer in place: word 5 is bytes 10 and 11, and with the low byte first
// byte 10 becomes 0xEF.
VEK_STATUS UpdateCrcs(VEK_ADAPTER_HANDLE, uint16_t* image, uint32_t, BOOLEAN) {
    image[5] = 0xBEEF;
    return VEK_SUCCESS;
}

TEST_F(GenericFlash, ACombinedImageIsWrittenModuleByModule) {
    then_fill_ = [](VEK_ADAPTER_STRUCTURE* adapter) {
        adapter->Functions.IsFlashModuleSupported = IsModuleSupported;
        adapter->Functions.GetModuleFromComboImage = ModuleFromImage;
        adapter->Functions.UpdateFlashModule = UpdateModule;
        adapter->Functions.WriteSharedEepromImage = WriteShared;
        adapter->Functions.EvaluateManageabilityCrcs = UpdateCrcs;
        adapter->EepromInfo.SizeInWords = 0x800;
        adapter->EepromInfo.Type = 2;
        adapter->FlashInfo.FlashId = VEK_FLASH_GENERIC_ID;
        adapter->FlashInfo.FlashSize = 0x200000;
    };
    Open("");
    // Module 0 goes through the shared EEPROM slot and the others through UpdateFlashModule, which
    // is why 0 does not appear in g_updated.
    g_modules = {0, 1, 7, 9};
    std::vector<uint8_t> image(0x100000, 0x11);
    // One byte short of 1 MB is refused, and no module may have been touched by then.
    EXPECT_EQ(VekGenericWriteSharedFlashImageEx(handle_, image.data(), 0xFFFFF, 0, Progress), VEK_FLASH_IMAGE_BAD);
    EXPECT_TRUE(g_updated.empty());

    g_progress.clear();
    ASSERT_EQ(VekGenericWriteSharedFlashImageEx(handle_, image.data(), 0x100000, 4, Progress), VEK_SUCCESS);
    // Flags 4 leaves out module 7 although the adapter supports it.
    EXPECT_EQ(g_updated, (std::vector<uint32_t>{1, 9})) << "module 7 skipped";
    EXPECT_EQ(g_shared_words, (std::vector<uint32_t>{0x40}));
    EXPECT_FALSE(g_shared_mac);
    EXPECT_EQ(image[10], 0xEF) << "the image carries the updated CRC words";
    // Steps of 25 fit the four modules in g_modules, so the skipped module 7 still has its share
    // of the progress.
    EXPECT_EQ(g_progress, (std::vector<int>{0, 25, 50, 75, 100}));

    g_updated.clear();
    // Without the flag module 7 is written again, between 1 and 9.
    ASSERT_EQ(VekGenericWriteSharedFlashImage(handle_, image.data(), 0x100000, Progress), VEK_SUCCESS);
    EXPECT_EQ(g_updated, (std::vector<uint32_t>{1, 7, 9}));
    // Flags 2 reaches the shared EEPROM writer as its MAC argument, which was FALSE with flags 4.
    ASSERT_EQ(VekGenericWriteSharedFlashImageEx(handle_, image.data(), 0x100000, 2, Progress), VEK_SUCCESS);
    EXPECT_TRUE(g_shared_mac);
    // Unlike the other generic writers, this one requires a progress callback.
    EXPECT_EQ(VekGenericWriteSharedFlashImageEx(handle_, image.data(), 0x100000, 0, nullptr), VEK_INVALID_PARAMETER);
    handle_->EepromInfo.Type = 1;
    EXPECT_EQ(VekGenericWriteSharedFlashImageEx(handle_, image.data(), 0x100000, 0, Progress), VEK_NOT_IMPLEMENTED);
}

// ---- Verification -----------------------------------------------------------------------

std::map<uint32_t, uint32_t> g_flash_module_sizes;
// The flash side of the comparison, with module m at m × 0x100. Its 0x2000 bytes have room for
// module numbers up to 31, so module 21 at 0x1500 fits.
std::vector<uint8_t> g_flash_modules(0x2000, 0);
std::vector<uint32_t> g_modules_taken;

// The module's size in the flash, kept apart from its length in the image so that a test can make
// the two disagree. A module without an entry reads as size 0.
VEK_STATUS FlashModuleSize(VEK_ADAPTER_HANDLE, VEK_FLASH_MODULE module, uint32_t* size) {
    *size = g_flash_module_sizes[module];
    return VEK_SUCCESS;
}
// Module m of the image starts at m × 0x100 and is as long as its size says.
VEK_STATUS ModuleOfImage(VEK_ADAPTER_HANDLE, uint32_t module, uint8_t* image, uint32_t, uint8_t** start,
                         uint32_t* size) {
    // Recorded before the empty answer, so a request for module 2 is counted as well.
    g_modules_taken.push_back(module);
    if (module == 2) return VEK_FLASH_REGION_EMPTY;
    *start = image + module * 0x100;
    *size = module == 4 ? 5 : 0x10;
    return VEK_SUCCESS;
}
// The offset counts from the start of the module. Nothing is checked against the end of the array,
// so offset and length must stay within it.
VEK_STATUS ReadModule(VEK_ADAPTER_HANDLE, VEK_FLASH_MODULE module, uint32_t offset, uint8_t* buffer, uint32_t length) {
    std::copy_n(g_flash_modules.begin() + module * 0x100 + offset, length, buffer);
    return VEK_SUCCESS;
}

// Starts each test with an image equal to the flash modules, so a mismatch can only come from a
// byte or a size that the test itself changes.
class NvmVerification : public GenericFlash {
protected:
    void SetUp() override {
        then_fill_ = [](VEK_ADAPTER_STRUCTURE* adapter) {
            adapter->Functions.IsFlashModuleSupported = IsModuleSupported;
            adapter->Functions.GetFlashModuleSize = FlashModuleSize;
            adapter->Functions.GetModuleFromComboImage = ModuleOfImage;
            adapter->Functions.ReadFlashModule = ReadModule;
        };
        Open("");
        g_modules = {1, 2, 3, 4, 21};
        g_flash_module_sizes = {{1, 0x20}, {2, 0x10}, {3, 0x10}, {4, 5}, {21, 0x10}};
        for (size_t i = 0; i < g_flash_modules.size(); ++i) g_flash_modules[i] = static_cast<uint8_t>(i * 3);
        image_ = g_flash_modules;
        g_modules_taken.clear();
    }
    std::vector<uint8_t> image_;
};

TEST_F(NvmVerification, ModulesAreComparedOverTheImagesLength) {
    uint32_t offset = 0;
    // The flash module is 0x20 bytes and the image's 0x10. Only the image's length is compared, so
    // extra room in the flash is no error, but one byte too few (0xF) is.
    EXPECT_EQ(_VekGenericVerifyNvmModule(handle_, image_.data(), 0x2000, 1, &offset, nullptr), VEK_SUCCESS)
        << "a larger module in the flash";
    g_flash_module_sizes[1] = 0xF;
    EXPECT_EQ(_VekGenericVerifyNvmModule(handle_, image_.data(), 0x2000, 1, &offset, nullptr),
              VEK_EEPROM_SIZE_INCORRECT);
    g_flash_module_sizes[1] = 0x10;
    // Module 1 starts at 0x100, so this is its byte 5. The offset reported is relative to the
    // module, not to the image.
    image_[0x105] ^= 0x80;
    EXPECT_EQ(VekVerifyNvmModule(handle_, image_.data(), 0x2000, 1, &offset, nullptr), VEK_FLASH_IMAGE_BAD)
        << "the generic comparison stands in for the family";
    EXPECT_EQ(offset, 5u);
    EXPECT_EQ(_VekGenericVerifyNvmModule(handle_, image_.data(), 0x2000, 8, &offset, nullptr),
              VEK_WRONG_MODULE_FOR_DEVICE);
    EXPECT_EQ(_VekGenericVerifyNvmModule(handle_, image_.data(), 0, 1, &offset, nullptr), VEK_INVALID_PARAMETER);
    // Asked for by number, an empty module hands its status to the caller; the check over all
    // modules passes over it instead.
    EXPECT_EQ(_VekGenericVerifyNvmModule(handle_, image_.data(), 0x2000, 2, &offset, nullptr),
              VEK_FLASH_REGION_EMPTY);

    // A module under ten bytes reports at every byte.
    g_progress.clear();
    EXPECT_EQ(_VekGenericVerifyNvmModule(handle_, image_.data(), 0x2000, 4, &offset, Progress), VEK_SUCCESS);
    // Each value is index × 100 / length for the indices 1 to 4 of a 5-byte module. Neither 0 nor
    // 100 is reported at this level.
    EXPECT_EQ(g_progress, (std::vector<int>{20, 40, 60, 80}));
    g_progress.clear();
    EXPECT_EQ(_VekGenericVerifyNvmModule(handle_, image_.data(), 0x2000, 3, &offset, Progress), VEK_SUCCESS);
    // The same formula on 16 bytes, rounded down: index 5 gives 500 / 16 = 31 and the last, index
    // 15, gives 93.
    EXPECT_EQ(g_progress, (std::vector<int>{6, 12, 18, 25, 31, 37, 43, 50, 56, 62, 68, 75, 81, 87, 93}));
}

TEST_F(NvmVerification, TheNvmVerificationSkipsModule21AndEmptyModules) {
    uint32_t module = 0;
    uint32_t offset = 0;
    g_progress.clear();
    ASSERT_EQ(VekGenericVerifyNvm(handle_, image_.data(), 0x2000, &module, &offset, Progress), VEK_SUCCESS);
    EXPECT_EQ(std::count(g_modules_taken.begin(), g_modules_taken.end(), 21u), 0);
    EXPECT_EQ(std::count(g_modules_taken.begin(), g_modules_taken.end(), 2u), 1) << "empty, and passed over";
    // Leaving out 21, four modules remain at 25 % each, and the empty module 2 counts as one of
    // them.
    EXPECT_EQ(g_progress, (std::vector<int>{25, 50, 75, 100}));

    // Byte 2 of module 3, which starts at 0x300. The caller gets the module number and the offset
    // within it separately.
    image_[0x302] ^= 1;
    EXPECT_EQ(VekGenericVerifyNvm(handle_, image_.data(), 0x2000, &module, &offset, nullptr), VEK_FLASH_IMAGE_BAD);
    EXPECT_EQ(module, 3u);
    EXPECT_EQ(offset, 2u);
    // With module 21 alone supported nothing is left to compare, and that is a success, even
    // though the changed byte is still in the image.
    g_modules = {21};
    EXPECT_EQ(VekGenericVerifyNvm(handle_, image_.data(), 0x2000, &module, &offset, nullptr), VEK_SUCCESS);
}

// ---- The whole flash against an image ----------------------------------------------------

uint32_t g_start_offset = 0;
// Adds to the value already in *start instead of replacing it, so whatever the caller put there
// still counts.
VEK_STATUS StartOffset(VEK_ADAPTER_HANDLE, uint8_t*, uint32_t, uint32_t* start) {
    *start += g_start_offset;
    return VEK_SUCCESS;
}

// Compares images with a 128 KB chip of which the window shows the first 64 KB. Window reads and
// serial reads are counted separately, so a test can tell which path fetched the data and whether
// anything was read at all.
class FlashVerification : public GenericFlash {
protected:
    void SetUp() override {
        g_start_offset = 0;
        OpenMapped("flash-chip=202011 flash-size=128K");
        handle_->Functions.VerifyFlash = _VekVerifyFlash;
        handle_->Functions.GetFlashVerifyStartOffset = StartOffset;
        flash_ = Pattern(0x20000, 12);
        // Puts the pattern straight into the model, so no program or erase operations are needed
        // to prepare the chip.
        Chip().contents() = flash_;
        window_reads_ = CountWindowReads();
    }
    // Counts read instructions (0x03) and not bytes, so one long serial read counts as one.
    size_t SerialReads() { return std::count(Chip().instructions.begin(), Chip().instructions.end(), 0x03); }
    std::vector<uint8_t> flash_;
    uint32_t* window_reads_ = nullptr;
};

TEST_F(FlashVerification, AnImageLargerThanTheChipIsRefusedBeforeAnyRead) {
    // One byte more than the chip's 0x20000; both counters must stay at zero.
    std::vector<uint8_t> image(0x20001, 0xFF);
    uint32_t offset = 0;
    EXPECT_EQ(VekVerifyFlash(handle_, 0, image.data(), 0x20001, &offset, nullptr), VEK_FLASH_TOO_SMALL);
    EXPECT_EQ(*window_reads_, 0u);
    EXPECT_EQ(SerialReads(), 0u);
}

TEST_F(FlashVerification, TheFlashBeyondTheWindowIsReadInOnePiece) {
    std::vector<uint8_t> image = flash_;
    uint32_t offset = 0;
    g_progress.clear();
    ASSERT_EQ(VekVerifyFlash(handle_, 0, image.data(), 0x20000, &offset, Progress), VEK_SUCCESS);
    // One window read for each of the first 0x10000 bytes; the other 0x10000 arrive through a
    // single serial read.
    EXPECT_EQ(*window_reads_, 0x10000u);
    EXPECT_EQ(SerialReads(), 1u);
    EXPECT_EQ(g_progress.back(), 100);

    // This byte lies in the part read serially. Its offset must count from the start of the flash,
    // 0x1FFF0, and not from the start of that read, which would be 0xFFF0.
    image[0x1FFF0] ^= 4;
    EXPECT_EQ(VekVerifyFlash(handle_, 0, image.data(), 0x20000, &offset, nullptr), VEK_FLASH_IMAGE_BAD);
    EXPECT_EQ(offset, 0x1FFF0u);

    // A difference inside the window ends the comparison there.
    image = flash_;
    image[0x8000] ^= 4;
    // The count runs on over the whole test, so only its change across the next call says
    // anything.
    const size_t serial_before = SerialReads();
    EXPECT_EQ(VekVerifyFlash(handle_, 0, image.data(), 0x20000, &offset, nullptr), VEK_FLASH_IMAGE_BAD);
    EXPECT_EQ(offset, 0x8000u);
    EXPECT_EQ(SerialReads(), serial_before) << "the rest of the flash is not read";
}

// The comparison runs from the start offset to the image's end.
TEST_F(FlashVerification, TheComparedRangeEndsAtTheImagesEnd) {
    g_start_offset = 0x1000;
    std::vector<uint8_t> image(flash_.begin(), flash_.begin() + 0x8000);
    image[0x800] ^= 1;  // before the start offset: not compared
    uint32_t offset = 0;
    EXPECT_EQ(VekVerifyFlash(handle_, 0, image.data(), 0x8000, &offset, nullptr), VEK_SUCCESS);
    // Close to the image's end on purpose: a loop that took the range's length, 0x8000 - 0x1000 =
    // 0x7000, as its end would stop too early and miss it.
    image[0x7FF8] ^= 1;
    EXPECT_EQ(VekVerifyFlash(handle_, 0, image.data(), 0x8000, &offset, nullptr), VEK_FLASH_IMAGE_BAD);
    EXPECT_EQ(offset, 0x7FF8u);
    // Bytes to skip and the start offset past the image: nothing compared.
    const uint32_t reads = *window_reads_;
    // 0x7000 plus the start offset 0x1000 is exactly the image's length, which leaves an empty
    // range. The byte changed at 0x7FF8 is still wrong, so success also shows that it was not
    // compared.
    EXPECT_EQ(VekVerifyFlash(handle_, 0x7000, image.data(), 0x8000, &offset, nullptr), VEK_SUCCESS);
    EXPECT_EQ(*window_reads_, reads);
    // Added in 32 bits, 0xFFFFFFFF and 0x1000 wrap round to 0xFFF, which lies inside the image; a
    // comparison from there would run into the changed byte and fail.
    EXPECT_EQ(VekVerifyFlash(handle_, 0xFFFFFFFF, image.data(), 0x8000, &offset, nullptr), VEK_SUCCESS);
}

// Progress is the share of the compared range done: taken as the offset over
// the range's length, a start offset of 0x6000 on a 0x8000-byte image would
// report 305 % at its first call (49 as a byte) and near 400 % at the end.
TEST_F(FlashVerification, ProgressWithAStartOffsetRunsFromZeroToAHundred) {
    // Only 0x8000 - 0x6000 = 0x2000 bytes are compared, so the start offset is three times the
    // range and a share worked out from the wrong base stands out.
    g_start_offset = 0x6000;
    std::vector<uint8_t> image(flash_.begin(), flash_.begin() + 0x8000);
    uint32_t offset = 0;
    g_progress.clear();
    ASSERT_EQ(VekVerifyFlash(handle_, 0, image.data(), 0x8000, &offset, Progress), VEK_SUCCESS);
    ASSERT_FALSE(g_progress.empty());
    // 424 of 8192 bytes is 5 %.
    EXPECT_LT(g_progress.front(), 10);  // the first call comes at offset 25000, 424 bytes in
    EXPECT_EQ(*std::max_element(g_progress.begin(), g_progress.end()), 100);
    // A percentage that wrapped round as a byte would fall back at some point, which the maximum
    // alone might not show.
    EXPECT_TRUE(std::is_sorted(g_progress.begin(), g_progress.end()));
}

}  // namespace
}  // namespace flash_test
