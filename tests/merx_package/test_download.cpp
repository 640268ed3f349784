// Download of a package under the global configuration lock, the stored
// copy, the registers written after it, refusals, and update buffers under
// the change lock.
#include "merx_package_fixture.h"

namespace merx_package_test {
namespace download_cases {

using rpx_test::Build;
using rpx_test::Buffers;
using rpx_test::Package;

TEST_F(MerxPackageTest, ALabelBufferEndsTheDownloadAndTheBufferBeforeItIsTheLast) {
    OpenPackageAdapter();
    if (HasFatalFailure()) return;
    Package package = Build(Buffers(3, true));
    ASSERT_EQ(Load(package), MERX_SUCCESS) << Log();
    EXPECT_EQ(LastBits(), std::vector<int>({0, 1}));
    const std::vector<Descriptor> sent = Sent(0x0C40);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].flags & 0x1400, 0x1400);
    EXPECT_EQ(sent[0].datalen, package.bytes[package.Buffer(0) + 2] | package.bytes[package.Buffer(0) + 3] << 8);
    // The pipeline took the four sections of the first two buffers, as they are.
    HundredgigabitDevice& device = Device();
    ASSERT_EQ(device.pipeline.size(), 4u);
    EXPECT_EQ(device.pipeline[0].type, 22u);
    EXPECT_EQ(device.pipeline[0].data, rpx_test::Pattern(40, 3));
    EXPECT_EQ(device.pipeline[3].type, 56u);
    EXPECT_EQ(device.pipeline[3].data, rpx_test::Pattern(92, 0x41));
    EXPECT_TRUE(device.package_loaded);
    EXPECT_FALSE(device.global_lock_held);
    using Write = std::pair<uint32_t, uint32_t>;
    EXPECT_EQ(device.package_register_writes, std::vector<Write>({{0x20F0FC, 0xFFFFFFFFu}, {0x20F108, 0x0000FFFFu}}));
    // The copy is kept, its device segment active.
    merx_hw* hw = Hw();
    ASSERT_NE(hw->pkg_copy, nullptr);
    EXPECT_NE(hw->pkg_copy, package.bytes.data());
    EXPECT_EQ(hw->pkg_size, package.bytes.size());
    EXPECT_EQ(hw->seg, hw->pkg_copy + package.device);
    EXPECT_EQ(std::vector<uint8_t>(hw->pkg_copy, hw->pkg_copy + hw->pkg_size), package.bytes);
    EXPECT_STREQ(hw->pkg_name, "Comms Package");
    EXPECT_TRUE(Logged("Seg buf count: 3\n")) << Log();
    // The shared code's tear-down forgets it.
    merx_free_pkg_copy(hw);
    EXPECT_EQ(hw->pkg_copy, nullptr);
    EXPECT_EQ(hw->seg, nullptr);
    EXPECT_EQ(hw->pkg_size, 0u);
}

TEST_F(MerxPackageTest, ASingleBufferCarriesTheLastBitAndAMetadataBufferFirstSendsNothing) {
    OpenPackageAdapter();
    if (HasFatalFailure()) return;
    Package single = Build(Buffers(1));
    ASSERT_EQ(Load(single), MERX_SUCCESS);
    EXPECT_EQ(LastBits(), std::vector<int>({1}));
    // A package whose first buffer is a label buffer: no command at all, not even the lock.
    Device().events.clear();
    Device().package_loaded = false;
    Package labels = Build(Buffers(1, true));
    ASSERT_EQ(Load(labels), MERX_SUCCESS);
    EXPECT_TRUE(Sent(0x0C40).empty());
    EXPECT_TRUE(Sent(0x0008).empty());
    EXPECT_EQ(Hw()->seg, Hw()->pkg_copy + labels.device);
}

TEST_F(MerxPackageTest, ALoadedPackageIsNoWorkAndTheLockIsWaitedFor) {
    OpenPackageAdapter();
    if (HasFatalFailure()) return;
    HundredgigabitDevice& device = Device();
    device.global_lock_busy_answers = 1;
    Package package = Build(Buffers(2));
    ASSERT_EQ(Load(package), MERX_SUCCESS);
    EXPECT_EQ(ResourceRequests(4), 2u);
    uint8_t* first_copy = Hw()->pkg_copy;
    // Status 2: nothing is sent, the stored copy stays the first one.
    device.events.clear();
    EXPECT_EQ(Load(package), MERX_ERR_AQ_NO_WORK);
    EXPECT_TRUE(Sent(0x0C40).empty());
    EXPECT_EQ(Hw()->pkg_copy, first_copy);
    EXPECT_TRUE(Logged("Global config lock: No work to do\n"));
    EXPECT_TRUE(Logged("package previously loaded - no work.\n"));
    // A lock held by another agent past the wait fails without a download.
    device.package_loaded = false;
    device.global_lock_busy_answers = 100;
    device.events.clear();
    EXPECT_EQ(Load(package), MERX_ERR_AQ_ERROR);
    EXPECT_TRUE(Sent(0x0C40).empty());
}

TEST_F(MerxPackageTest, ARefusedBufferStopsTheDownloadWithItsFailure) {
    OpenPackageAdapter();
    if (HasFatalFailure()) return;
    HundredgigabitDevice& device = Device();
    Package package = Build(Buffers(3));
    struct Case {
        uint16_t retval;
        uint32_t info;
        int32_t status;
    };
    // A security refusal comes through as its own code; an information
    // word of all ones is a failure like any other.
    const Case cases[] = {{25, 0x0A0B0C0Du, -25}, {24, 7, -24}, {28, 7, -28}, {14, 0xFFFFFFFFu, MERX_ERR_AQ_ERROR}};
    for (const Case& c : cases) {
        device.events.clear();
        device.package_refusal = HundredgigabitDevice::PackageRefusal{0x0C40, 1, c.retval, 0x1C4, c.info};
        EXPECT_EQ(Load(package), c.status) << c.retval;
        EXPECT_EQ(Sent(0x0C40).size(), 2u);  // the third is never sent
        EXPECT_FALSE(device.global_lock_held);
        EXPECT_FALSE(device.package_loaded);
        EXPECT_EQ(Hw()->pkg_copy, nullptr);
        EXPECT_EQ(Hw()->seg, nullptr);
        EXPECT_TRUE(device.package_register_writes.empty());
    }
    EXPECT_TRUE(Logged("Pkg download failed: err -100 off 452 inf -1\n")) << Log();
    EXPECT_TRUE(Logged("package load failed, -25\n"));
}

// ---- Bad input ----

TEST_F(MerxPackageTest, APackageThatFailsItsCheckNeverReachesTheDevice) {
    OpenPackageAdapter();
    if (HasFatalFailure()) return;
    Package package = Build(Buffers(2));
    rpx_test::Put32(package.bytes, package.table, 3);  // three buffers claimed, two held
    EXPECT_EQ(Load(package), MERX_ERR_BUF_TOO_SHORT);
    Package bad_section = Build(Buffers(2));
    rpx_test::Put16(bad_section.bytes, bad_section.Buffer(1) + 10, 0);
    EXPECT_EQ(Load(bad_section), MERX_ERR_CFG);
    EXPECT_TRUE(Sent(0x0C40).empty());
    EXPECT_EQ(ResourceRequests(4), 0u);
    EXPECT_EQ(Hw()->pkg_copy, nullptr);
    EXPECT_TRUE(Logged("failed to verify pkg (err: -52)\n"));
    EXPECT_EQ(merx_copy_and_init_pkg(Hw(), nullptr, 10), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(merx_copy_and_init_pkg(Hw(), package.bytes.data(), 0), MERX_ERR_INVALID_PARAM);
}

// The firmware takes a package buffer only while the global configuration
// lock is held for writing: without the lock, or under it held for reading,
// the buffer is refused as not permitted and reaches nothing.
TEST_F(MerxPackageTest, ABufferOutsideTheWriteLockIsRefusedByTheFirmware) {
    OpenPackageAdapter();
    if (HasFatalFailure()) return;
    Package package = Build(Buffers(1));
    std::vector<uint8_t> buffer(package.bytes.begin() + static_cast<std::ptrdiff_t>(package.Buffer(0)),
                                package.bytes.begin() + static_cast<std::ptrdiff_t>(package.Buffer(0) + 4096));
    merx_hw* hw = Hw();
    uint32_t offset = 0xA5A5A5A5u, info = 0xA5A5A5A5u;
    // A buffer goes as far as its data end (bytes 2 and 3).
    const uint16_t end = static_cast<uint16_t>(buffer[2] | buffer[3] << 8);
    const auto download = [&] {
        std::vector<uint8_t> copy = buffer;
        return merx_aq_download_pkg(hw, copy.data(), end, true, &offset, &info, nullptr);
    };
    EXPECT_EQ(download(), MERX_ERR_AQ_ERROR);
    EXPECT_EQ(hw->cq[MERX_CQ_ADMIN].sq_last_status, 1u);  // not permitted
    ASSERT_EQ(merx_acquire_global_cfg_lock(hw, MERX_RES_READ), MERX_SUCCESS);
    EXPECT_EQ(download(), MERX_ERR_AQ_ERROR);
    EXPECT_EQ(hw->cq[MERX_CQ_ADMIN].sq_last_status, 1u);
    merx_release_global_cfg_lock(hw);
    EXPECT_TRUE(Device().pipeline.empty());
    EXPECT_FALSE(Device().package_loaded);
    ASSERT_EQ(merx_acquire_global_cfg_lock(hw, MERX_RES_WRITE), MERX_SUCCESS);
    EXPECT_EQ(download(), MERX_SUCCESS);
    merx_release_global_cfg_lock(hw);
    EXPECT_TRUE(Device().package_loaded);
    EXPECT_FALSE(Device().pipeline.empty());
}

// ---- Update buffers ----

TEST_F(MerxPackageTest, UpdateBuffersGoUnderTheChangeLock) {
    OpenPackageAdapter();
    if (HasFatalFailure()) return;
    HundredgigabitDevice& device = Device();
    void* section = nullptr;
    merx_build_buf* bld = merx_build_buf_one_section(Hw(), 56, 92, &section);
    ASSERT_NE(bld, nullptr);
    const std::vector<uint8_t> data = rpx_test::Pattern(92, 0x5E);
    std::memcpy(section, data.data(), data.size());
    device.change_lock_busy_answers = 1;
    ASSERT_EQ(merx_send_update_bufs(Hw(), merx_build_buf_data(bld), 1), MERX_SUCCESS);
    EXPECT_EQ(LastBits(0x0C42), std::vector<int>({1}));
    EXPECT_EQ(Sent(0x0C42)[0].datalen, 104);
    ASSERT_EQ(device.pipeline.size(), 1u);
    EXPECT_EQ(device.pipeline[0].opcode, 0x0C42);
    EXPECT_EQ(device.pipeline[0].type, 56u);
    EXPECT_EQ(device.pipeline[0].data, data);
    EXPECT_FALSE(device.change_lock_held);
    EXPECT_EQ(ResourceRequests(3), 2u);
    // A refusal is reported with the firmware's offset and information.
    device.package_refusal = HundredgigabitDevice::PackageRefusal{0x0C42, 0, 14, 0x2A, 0x3B};
    EXPECT_EQ(merx_send_update_bufs(Hw(), merx_build_buf_data(bld), 1), MERX_ERR_AQ_ERROR);
    EXPECT_TRUE(Logged("Update pkg failed: err -100 off 42 inf 59\n")) << Log();
    EXPECT_FALSE(device.change_lock_held);
    // A change lock that stays busy: nothing is sent.
    device.change_lock_busy_answers = 100;
    const size_t updates = Sent(0x0C42).size();
    EXPECT_EQ(merx_send_update_bufs(Hw(), merx_build_buf_data(bld), 1), MERX_ERR_AQ_ERROR);
    EXPECT_EQ(Sent(0x0C42).size(), updates);
    merx_build_buf_free(Hw(), bld);
}

}  // namespace download_cases
}  // namespace merx_package_test
