// The RPX package slots of a 100-gigabit adapter: package information from
// a caller's image or from the device, download, read-back and the test
// that does both. Each works under the tools admin queue.
#include <cstring>

#include "merx_flex_pipe.h"
#include "merx_i.h"
#include "merx_i_pkg.h"
#include "merx_os.h"
#include "merx_setup.h"
#include "merx_type.h"
#include "vek_os.h"
#include "vek_settings.h"
#include "vek_slot_rows.h"

namespace {

// Four of the slots here take the tools admin queue, run a helper or a shared merx call on the
// adapter's hw, release the queue, then trace and return a VEK_STATUS. A failed acquire returns at
// once, with nothing to release. The test slot takes no queue itself: it chains the write and read
// slots, which each take and release it. The row table at the end binds the functions to their
// slots.
constexpr uint64_t kSlotTrace = 0x40;
constexpr uint32_t kInformationBytes = 36;  // four version bytes, a 32-byte name
constexpr uint32_t kMetadataBytes = MERX_SEG_HDR_BYTES + 8 + MERX_PKG_NAME_BYTES;  // header, version, 4 unread, name
constexpr VEK_STATUS kNoMemory = 0xC86A2013u;

void TraceLibrary(merx_hw* hw, const char* function, VEK_STATUS status) {
    merx_debug_print(hw, kSlotTrace, "%s: %s\n", function, VekGetStatusCodeDescription(status));
}

void TraceShared(merx_hw* hw, const char* function, int32_t status) {
    merx_debug_print(hw, kSlotTrace, "%s: %s\n", function, _VekMerxGetStatusString(status));
}

// A name that fills all 32 bytes has no closing 0 in the result. The image and the device both
// report through here, which keeps their layouts equal.
void FillInformation(void* information, const uint8_t* version, const void* name) {
    auto* out = static_cast<uint8_t*>(information);
    std::memcpy(out, version, 4);
    std::memcpy(out + 4, name, MERX_PKG_NAME_BYTES);
}

// Checks every segment's bounds before searching, then prefers the metadata segment to the device
// segment. Status 1 means a null output or a size that the contents overrun; VEK_MERX_RPX_BAD
// means no segments, or neither of the two types. Failures after the null check leave 36 zero
// bytes in the output.
VEK_STATUS InformationFromImage(merx_hw* hw, uint8_t* image, uint32_t size, void* information) {
    if (information == nullptr) return 1;
    std::memset(information, 0, kInformationBytes);
    if (size < 12) return 1;
    const uint32_t count = merx_pkg_le32(image + 4);
    if (count == 0) return VEK_MERX_RPX_BAD;
    // The offset table and every segment, its header and its stated size,
    // lie inside the image.
    if (MERX_PKG_HDR_BYTES + 4ull * count > size) return 1;
    for (uint32_t i = 0; i < count; ++i) {
        // Held in 64 bits so that adding a length cannot wrap: 0xFFFFFFF0 plus 0x20 stays above
        // any size instead of becoming 0x10.
        const uint64_t at = merx_pkg_le32(image + MERX_PKG_HDR_BYTES + 4 * i);
        // The left test must come first: it shows that the header is inside the image before the
        // size field at offset 8 is read.
        if (at + MERX_SEG_HDR_BYTES > size || at + merx_pkg_le32(image + at + 8) > size) return 1;
    }
    const uint8_t* meta = reinterpret_cast<uint8_t*>(merx_find_seg_in_pkg(hw, MERX_SEG_TYPE_METADATA, image));
    if (meta != nullptr) {
        // A metadata segment shorter than its version and name may end the
        // image: the 36 bytes would be read past its end.
        if (uint64_t(meta - image) + kMetadataBytes > size) return 1;
        FillInformation(information, meta + MERX_SEG_HDR_BYTES, meta + MERX_SEG_HDR_BYTES + 8);
        return VEK_SUCCESS;
    }
    const uint8_t* seg = reinterpret_cast<uint8_t*>(merx_find_seg_in_pkg(hw, MERX_SEG_TYPE_DEVICE, image));
    if (seg == nullptr) return VEK_MERX_RPX_BAD;
    // The device segment holds its version and name at offsets 4 and 12 from its start, not after
    // the header as metadata does.
    FillInformation(information, seg + 4, seg + 12);
    const auto* out = static_cast<const uint8_t*>(information);
    // The stored name may lack a closing 0, which %s needs.
    char name[MERX_PKG_NAME_SIZE];
    std::memcpy(name, out + 4, MERX_PKG_NAME_BYTES);
    name[MERX_PKG_NAME_BYTES] = '\0';
    merx_debug_print(hw, kSlotTrace, "Merx Pkg: %d.%d.%d.%d, %s\n", out[0], out[1], out[2], out[3], name);
    return VEK_SUCCESS;
}

VEK_STATUS WriteStatus(int32_t status) {
    if (status == MERX_SUCCESS) return VEK_SUCCESS;
    // This status differs from VEK_SUCCESS, so a caller that tests for VEK_SUCCESS alone, as
    // _VekMerxTestRPXPackage does, takes the failure path.
    if (status == MERX_ERR_AQ_NO_WORK) return VEK_MERX_RPX_ALREADY_LOADED;
    if (status == MERX_ERR_BUF_TOO_SHORT || status == MERX_ERR_INVALID_PARAM) return 1;
    // Both ends count: the five codes from -28 to -24 map here.
    if (status <= -24 && status >= -28) return VEK_MERX_RPX_SECURITY;
    return VEK_MERX_RPX_NOT_LOADED;
}

// Uploads the sections of the image's buffers, in order, up to the last
// buffer or a metadata buffer.
VEK_STATUS ReadBack(merx_hw* hw, uint8_t* image, uint32_t size) {
    static const char kFunction[] = "_VekMerxReadRPXPackageSelected";
    // Verification comes first because the calls below follow offsets taken from the image.
    const int32_t verified = merx_verify_pkg(image, size);
    if (verified != MERX_SUCCESS) {
        merx_debug_print(hw, kSlotTrace, "%s: failed to verify pkg (err: %d)\n", kFunction, verified);
        return VEK_MERX_RPX_BAD;
    }
    void* seg = merx_find_seg_in_pkg(hw, MERX_SEG_TYPE_DEVICE, image);
    uint8_t* table = merx_find_buf_table(seg);
    if (table == nullptr) return VEK_MERX_RPX_BAD;
    const uint32_t count = merx_pkg_le32(table);
    uint8_t* bufs = table + 4;
    // An image whose first buffer is metadata has nothing to upload. It is refused before the lock
    // is taken, so this exit owes no release.
    if (count == 0 || (merx_pkg_le32(bufs + 4) & MERX_METADATA_SECTION) != 0) return VEK_MERX_RPX_BAD;
    const int32_t lock = merx_acquire_global_cfg_lock(hw, MERX_RES_READ);
    if (lock != MERX_SUCCESS && lock != MERX_ERR_AQ_NO_WORK) return VEK_MERX_RPX_NO_LOCK;
    VEK_STATUS result = VEK_SUCCESS;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* buf = bufs + uint64_t(MERX_PKG_BUF_BYTES) * i;
        // The section type at offset 4 counts only when the 16-bit word at the buffer's start is
        // nonzero. Buffer 0 was tested before the lock.
        if (i != 0 && merx_pkg_le16(buf) != 0 && (merx_pkg_le32(buf + 4) & MERX_METADATA_SECTION) != 0) break;
        const int32_t status = merx_aq_upload_section(hw, buf, merx_pkg_le16(buf + 2), nullptr);
        merx_debug_print(hw, kSlotTrace, "%s: Buffer %d, Section Type: %x %s\n", kFunction, static_cast<int>(i),
                         merx_pkg_le32(buf + 4), _VekMerxGetStatusString(status));
        if (status != MERX_SUCCESS) {
            // Leaves by break, not return, so that the lock is released below. Buffers uploaded
            // before the failure keep their new contents.
            result = VEK_MERX_RPX_UNREADABLE;
            break;
        }
    }
    merx_release_global_cfg_lock(hw);
    return result;
}

}  // namespace

extern "C" {

VEK_STATUS _VekMerxGetRPXPackageInfoFromBuffer(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t size,
                                               void* information) {
    VEK_STATUS status = _VekMerxAcquireToolsAq(handle);
    if (status != VEK_SUCCESS) return status;
    merx_hw* hw = &MerxInterface(handle)->hw;
    status = InformationFromImage(hw, image, size, information);
    (void)_VekMerxReleaseToolsAq(handle);
    TraceLibrary(hw, "_VekMerxGetRPXPackageInfoFromBuffer", status);
    return status;
}

// Unlike the variant that parses an image, this leaves the output untouched on failure.
VEK_STATUS _VekMerxGetRPXPackageInfo(VEK_ADAPTER_HANDLE handle, void* information) {
    if (information == nullptr) return 1;
    VEK_STATUS status = _VekMerxAcquireToolsAq(handle);
    if (status != VEK_SUCCESS) return status;
    merx_hw* hw = &MerxInterface(handle)->hw;
    // The version and name are taken from hw only after this call succeeds. On failure the trace
    // shows the shared code, while the caller gets VEK_MERX_RPX_NO_INFORMATION.
    const int32_t shared = merx_init_pkg_info(hw, nullptr);
    if (shared != MERX_SUCCESS) {
        status = VEK_MERX_RPX_NO_INFORMATION;
    } else {
        std::memset(information, 0, kInformationBytes);
        FillInformation(information, hw->pkg_ver, hw->pkg_name);
    }
    (void)_VekMerxReleaseToolsAq(handle);
    TraceShared(hw, "_VekMerxGetRPXPackageInfo", shared);
    return status;
}

VEK_STATUS _VekMerxWriteRPXPackage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t size) {
    const VEK_STATUS taken = _VekMerxAcquireToolsAq(handle);
    if (taken != VEK_SUCCESS) return taken;
    merx_hw* hw = &MerxInterface(handle)->hw;
    const int32_t shared = merx_copy_and_init_pkg(hw, image, size);
    (void)_VekMerxReleaseToolsAq(handle);
    TraceShared(hw, "_VekMerxWriteRPXPackage", shared);
    return WriteStatus(shared);
}

// The image is both input and output: its buffer table steers the reading, and its buffers receive
// the sections. A caller that still needs the old contents must pass a copy.
VEK_STATUS _VekMerxReadRPXPackageSelected(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t size) {
    VEK_STATUS status = _VekMerxAcquireToolsAq(handle);
    if (status != VEK_SUCCESS) return status;
    merx_hw* hw = &MerxInterface(handle)->hw;
    status = ReadBack(hw, image, size);
    (void)_VekMerxReleaseToolsAq(handle);
    TraceLibrary(hw, "_VekMerxReadRPXPackageSelected", status);
    return status;
}

// Downloads the caller's image, reads its sections back into a copy and
// compares the two: the test changes the device as a write does.
VEK_STATUS _VekMerxTestRPXPackage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t size) {
    static const char kFunction[] = "_VekMerxTestRPXPackage";
    merx_hw* hw = &MerxInterface(handle)->hw;
    auto* copy = static_cast<uint8_t*>(VEK_ALLOCATE(size));
    if (copy == nullptr) {
        TraceLibrary(hw, kFunction, kNoMemory);
        return kNoMemory;
    }
    // The copy must start equal to the image: the read-back finds its buffer table there, and
    // bytes that no upload touches then compare equal.
    std::memcpy(copy, image, size);
    VEK_STATUS status = _VekMerxWriteRPXPackage(handle, image, size);
    if (status != VEK_SUCCESS) {
        merx_debug_print(hw, kSlotTrace, "%s: failed to write pkg - err: %x\n", kFunction, status);
    } else {
        status = _VekMerxReadRPXPackageSelected(handle, copy, size);
        if (status != VEK_SUCCESS) {
            merx_debug_print(hw, kSlotTrace, "%s: failed to read pkg - err: %x\n", kFunction, status);
        } else {
            for (uint32_t i = 0; i < size; ++i) {
                if (copy[i] != image[i]) {
                    merx_debug_print(hw, kSlotTrace, "%s: failed on %d byte\n", kFunction, static_cast<int>(i));
                    // A mismatch returns the same status as a failed upload; only the trace, with
                    // its zero-based offset, tells them apart.
                    status = VEK_MERX_RPX_UNREADABLE;
                    break;
                }
            }
        }
    }
    VEK_FREE(copy);
    TraceLibrary(hw, kFunction, status);
    return status;
}

}  // extern "C"

namespace {

constexpr vek_slot_rows::Row<vek_slot_rows::NoFacts> kPackageSlotRows[] = {
    {VEK_SLOT(WriteRPXPackage, _VekMerxWriteRPXPackage)},
    {VEK_SLOT(ReadRPXPackageSelected, _VekMerxReadRPXPackageSelected)},
    {VEK_SLOT(GetRPXPackageInfo, _VekMerxGetRPXPackageInfo)},
    {VEK_SLOT(GetRPXPackageInfoFromBuffer, _VekMerxGetRPXPackageInfoFromBuffer)},
    {VEK_SLOT(TestRPXPackage, _VekMerxTestRPXPackage)},
};
// Checked at compile time, so a table that Sound refuses stops the build.
static_assert(vek_slot_rows::Sound(kPackageSlotRows));

}  // namespace

void MerxFillPackageSlots(VEK_ADAPTER_FUNCTIONS& slots) {
    vek_slot_rows::Fill(kPackageSlotRows, vek_slot_rows::NoFacts{}, slots);
}
