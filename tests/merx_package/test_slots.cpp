// The five package slots: information from an image and from the device,
// write, read-back and test.
#include "merx_package_fixture.h"

namespace merx_package_test {
namespace slot_cases {

using rpx_test::Build;
using rpx_test::Buffers;
using rpx_test::Package;

uint32_t Size(const Package& package) { return static_cast<uint32_t>(package.bytes.size()); }

// The result is 36 bytes, 4 of version and a 32-byte name field. It is taken from the metadata
// segment, or from the device segment when there is no metadata; with neither, the status is
// VEK_MERX_RPX_BAD.
TEST_F(MerxPackageTest, InformationFromAnImageComesFromItsMetadataOrItsDeviceSegment) {
    OpenPackageAdapter();
    // A failed ASSERT inside OpenPackageAdapter returns only from that helper, so without this
    // line the test would go on with no open adapter.
    if (HasFatalFailure()) return;
    Package package = Build(Buffers(1));
    // Four bytes more than the result needs, filled with a marker, would show a write past its
    // end.
    std::vector<uint8_t> information(40, 0xA5);
    ASSERT_EQ(VekGetRPXPackageInfoFromBuffer(handle_, package.bytes.data(), Size(package), information.data()),
              VEK_SUCCESS);
    std::vector<uint8_t> expected = {0x11, 0x22, 0x33, 0x44};
    const std::string name = "Comms Package";
    expected.insert(expected.end(), name.begin(), name.end());
    expected.resize(36, 0);
    expected.resize(40, 0xA5);  // nothing past the 36 bytes
    EXPECT_EQ(information, expected);

    rpx_test::Layout layout = Buffers(1);
    layout.metadata = false;
    Package device_only = Build(layout);
    ASSERT_EQ(VekGetRPXPackageInfoFromBuffer(handle_, device_only.bytes.data(), Size(device_only), information.data()),
              VEK_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(information.begin(), information.begin() + 4),
              std::vector<uint8_t>({0x55, 0x66, 0x77, 0x18}));
    EXPECT_STREQ(reinterpret_cast<char*>(information.data() + 4), "Device Segment");
    // The log prints the version in decimal: 0x55, 0x66, 0x77 and 0x18 are 85, 102, 119 and 24.
    EXPECT_TRUE(Logged("Merx Pkg: 85.102.119.24, Device Segment\n")) << Log();

    struct Case {
        const char* what;
        uint32_t size;
        uint32_t zero_at;  // a word set to 0 (0: none)
        VEK_STATUS status;
    };
    // A length that does not fit gives status 1, while a segment count of 0, the word at offset 4,
    // gives VEK_MERX_RPX_BAD.
    const Case cases[] = {
        {"11 bytes", 11, 0, 1},
        {"a segment past the end", Size(package) - 1, 0, 1},
        {"no segments", Size(package), 4, VEK_MERX_RPX_BAD},
    };
    for (const Case& c : cases) {
        Package spoiled = package;
        if (c.zero_at != 0) rpx_test::Put32(spoiled.bytes, c.zero_at, 0);
        // Refilled for each case, so the zero checked below must come from this call.
        std::fill(information.begin(), information.end(), 0xA5);
        EXPECT_EQ(VekGetRPXPackageInfoFromBuffer(handle_, spoiled.bytes.data(), c.size, information.data()), c.status)
            << c.what;
        EXPECT_EQ(information[0], 0) << c.what;  // cleared before any check
    }
    layout.device = false;
    layout.other_segment = true;
    Package neither = Build(layout);
    EXPECT_EQ(VekGetRPXPackageInfoFromBuffer(handle_, neither.bytes.data(), Size(neither), information.data()),
              VEK_MERX_RPX_BAD);
    EXPECT_EQ(VekGetRPXPackageInfoFromBuffer(handle_, package.bytes.data(), Size(package), nullptr), 1u);
    EXPECT_EQ(Block().tools_aq_references, 0u);

    // Only the offsets and the segments' bounds are checked: a format word
    // the download would refuse still gives the information.
    Package other_format = package;
    rpx_test::Put32(other_format.bytes, 0, 0x00000102u);
    ASSERT_EQ(VekGetRPXPackageInfoFromBuffer(handle_, other_format.bytes.data(), Size(other_format),
                                             information.data()),
              VEK_SUCCESS);
    EXPECT_EQ(information[0], 0x11);
    EXPECT_EQ(information[4], 'C');
    // A metadata segment that ends the image short of its name is refused
    // before its 36 bytes are read.
    rpx_test::Layout meta_only = Buffers(1);
    meta_only.device = false;
    Package short_meta = Build(meta_only);
    // A segment size of 48 leaves 4 bytes behind the 44-byte header, too few for version and name.
    // The vector is cut and shrunk to match, so that a read past the segment can leave the
    // allocation, where a memory checker would notice it.
    rpx_test::Put32(short_meta.bytes, static_cast<uint32_t>(short_meta.metadata + 8), 48);
    short_meta.bytes.resize(short_meta.metadata + 48);
    short_meta.bytes.shrink_to_fit();
    EXPECT_EQ(VekGetRPXPackageInfoFromBuffer(handle_, short_meta.bytes.data(), Size(short_meta), information.data()),
              1u);
}

TEST_F(MerxPackageTest, AWrittenPackageIsReportedAndItsStatusesAreTranslated) {
    OpenPackageAdapter();
    if (HasFatalFailure()) return;
    Package package = Build(Buffers(2));
    std::vector<uint8_t> information(36, 0xA5);
    ASSERT_EQ(VekGetRPXPackageInfo(handle_, information.data()), VEK_SUCCESS);
    EXPECT_EQ(information, std::vector<uint8_t>(36, 0));  // nothing loaded by this adapter yet
    ASSERT_EQ(VekWriteRPXPackage(handle_, package.bytes.data(), Size(package)), VEK_SUCCESS);
    ASSERT_EQ(VekGetRPXPackageInfo(handle_, information.data()), VEK_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(information.begin(), information.begin() + 4),
              std::vector<uint8_t>({0x11, 0x22, 0x33, 0x44}));
    EXPECT_STREQ(reinterpret_cast<char*>(information.data() + 4), "Comms Package");
    // The device already holds a package, so the download ends as no work; the caller gets a
    // status of its own for this, not success.
    EXPECT_EQ(VekWriteRPXPackage(handle_, package.bytes.data(), Size(package)), VEK_MERX_RPX_ALREADY_LOADED);
    EXPECT_TRUE(Logged("_VekMerxWriteRPXPackage: Admin Queue no work\n")) << Log();

    HundredgigabitDevice& device = Device();
    // Without this the device would keep answering that a package is loaded, and the writes below
    // would never meet their refusals.
    device.package_loaded = false;
    // Firmware answers 24 to 28 (signature and security manifest) are the
    // security status; the answers beside them are not.
    const struct {
        uint16_t retval;
        VEK_STATUS status;
    } refusals[] = {{23, VEK_MERX_RPX_NOT_LOADED}, {24, VEK_MERX_RPX_SECURITY}, {26, VEK_MERX_RPX_SECURITY},
                    {28, VEK_MERX_RPX_SECURITY}, {29, VEK_MERX_RPX_NOT_LOADED}};
    for (const auto& refusal : refusals) {
        // The refusal gives opcode, buffer index, answer, offset and information word. A refused
        // download leaves the device unloaded, so the next round needs no reset.
        device.package_refusal = HundredgigabitDevice::PackageRefusal{0x0C40, 0, refusal.retval, 0, 0};
        EXPECT_EQ(VekWriteRPXPackage(handle_, package.bytes.data(), Size(package)), refusal.status) << refusal.retval;
    }
    device.package_refusal = HundredgigabitDevice::PackageRefusal{0x0C40, 1, 14, 0, 0};
    EXPECT_EQ(VekWriteRPXPackage(handle_, package.bytes.data(), Size(package)), VEK_MERX_RPX_NOT_LOADED);
    // Bad images part here: one that is too short gives status 1, while one with a wrong version
    // gives VEK_MERX_RPX_NOT_LOADED, the same as a refused download.
    EXPECT_EQ(VekWriteRPXPackage(handle_, package.bytes.data(), 11), 1u);
    Package versioned = package;
    rpx_test::Put32(versioned.bytes, 0, 2);
    EXPECT_EQ(VekWriteRPXPackage(handle_, versioned.bytes.data(), Size(versioned)), VEK_MERX_RPX_NOT_LOADED);
    // Back at 0 after successes and failures alike; a path that returned without releasing its
    // reference would leave the count raised.
    EXPECT_EQ(Block().tools_aq_references, 0u);
}

TEST_F(MerxPackageTest, ReadBackUploadsEachBufferUpToALabelBuffer) {
    OpenPackageAdapter();
    if (HasFatalFailure()) return;
    Package package = Build(Buffers(3, true));
    ASSERT_EQ(VekWriteRPXPackage(handle_, package.bytes.data(), Size(package)), VEK_SUCCESS);
    // The device's copy of one section changes: the read-back shows it.
    HundredgigabitDevice& device = Device();
    // Offset 0x30 is 48, past the two-entry section table that ends at 20, so section data changes
    // while the buffer's layout stays readable.
    device.package_buffers[1][0x30] ^= 0xFF;
    device.events.clear();
    // The call works in the caller's image and writes the device's bytes over it, so it gets a
    // copy and package stays as the reference.
    Package copy = package;
    ASSERT_EQ(VekReadRPXPackageSelected(handle_, copy.bytes.data(), Size(copy)), VEK_SUCCESS) << Log();
    const std::vector<Descriptor> uploads = Sent(0x0C41);
    ASSERT_EQ(uploads.size(), 2u);
    // An upload asks for the buffer up to its data end, not for the full 4096 bytes.
    EXPECT_EQ(uploads[1].datalen, package.bytes[package.Buffer(1) + 2] | package.bytes[package.Buffer(1) + 3] << 8);
    EXPECT_EQ(ResourceRequests(4), 1u);
    EXPECT_EQ(Sent(0x0008)[0].Word(18), 1);  // for reading
    EXPECT_FALSE(device.global_lock_held);
    size_t differences = 0;
    for (size_t i = 0; i < copy.bytes.size(); ++i) differences += copy.bytes[i] != package.bytes[i] ? 1 : 0;
    // One differing byte in the whole image shows that the rest is as it was, including the label
    // buffer, which is not uploaded.
    EXPECT_EQ(differences, 1u);
    EXPECT_NE(copy.bytes[package.Buffer(1) + 0x30], package.bytes[package.Buffer(1) + 0x30]);
    EXPECT_TRUE(Logged("_VekMerxReadRPXPackageSelected: Buffer 1, Section Type: 17 Success\n")) << Log();

    // An upload the firmware refuses, a lock it never grants, a bad image.
    device.faults.push_back(Answer(0x0C41, 14));
    EXPECT_EQ(VekReadRPXPackageSelected(handle_, copy.bytes.data(), Size(copy)), VEK_MERX_RPX_UNREADABLE);
    // The failure path must release the lock too, or the adapter would go on holding it after the
    // call.
    EXPECT_FALSE(device.global_lock_held);
    device.global_lock_busy_answers = 100;
    EXPECT_EQ(VekReadRPXPackageSelected(handle_, copy.bytes.data(), Size(copy)), VEK_MERX_RPX_NO_LOCK);
    device.global_lock_busy_answers = 0;
    // A short image is VEK_MERX_RPX_BAD here, while VekWriteRPXPackage and
    // VekGetRPXPackageInfoFromBuffer answer 1 to a size of 11.
    EXPECT_EQ(VekReadRPXPackageSelected(handle_, copy.bytes.data(), 11), VEK_MERX_RPX_BAD);
    EXPECT_TRUE(Logged("_VekMerxReadRPXPackageSelected: failed to verify pkg (err: -52)\n"));
    EXPECT_EQ(Block().tools_aq_references, 0u);
}

// Two buffers make two downloads and two uploads, and the caller's bytes come out of a successful
// test unchanged.
TEST_F(MerxPackageTest, ATestDownloadsReadsBackAndCompares) {
    OpenPackageAdapter();
    if (HasFatalFailure()) return;
    Package package = Build(Buffers(2));
    const std::vector<uint8_t> original = package.bytes;
    ASSERT_EQ(VekTestRPXPackage(handle_, package.bytes.data(), Size(package)), VEK_SUCCESS) << Log();
    EXPECT_EQ(package.bytes, original);
    EXPECT_EQ(Sent(0x0C40).size(), 2u);
    EXPECT_EQ(Sent(0x0C41).size(), 2u);
    EXPECT_TRUE(Device().package_loaded);

    // A first buffer of labels: the write sends nothing and the read-back refuses it.
    Device().package_loaded = false;
    Package labels = Build(Buffers(1, true));
    // The write succeeds without sending a command, so the failure comes from the read-back; the
    // log shows its status in hexadecimal.
    EXPECT_EQ(VekTestRPXPackage(handle_, labels.bytes.data(), Size(labels)), VEK_MERX_RPX_BAD);
    EXPECT_TRUE(Logged("_VekMerxTestRPXPackage: failed to read pkg - err: c86a1024\n")) << Log();
    // A write that fails stops the test.
    EXPECT_EQ(VekTestRPXPackage(handle_, package.bytes.data(), 11), 1u);
    // The write's own status is passed on, so a short image gives 1 here and not the
    // VEK_MERX_RPX_BAD of a read-back.
    EXPECT_TRUE(Logged("_VekMerxTestRPXPackage: failed to write pkg - err: 1\n"));
    EXPECT_EQ(Block().tools_aq_references, 0u);
}

}  // namespace slot_cases
}  // namespace merx_package_test
