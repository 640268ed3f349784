// The OTP of the Q401 class on an open adapter: geometry, dword and lock-bit
// programming under the write control, whole-memory transfers and free room
// through the core's generic OTP operations, the shadow RAM from an image,
// and the version text.
#include "q401_fixture.h"

namespace q401_test {
namespace {

// Adapter i of a test sits at bus kBus + i, so OpenFlashLess() and device() must go on counting
// from the same base.
constexpr uint8_t kBus = 3;

// Opens flash-less adapters with chosen iNVM contents and gives access to the simulated device
// behind each. Handles and devices share one index: entry i of the list given to OpenFlashLess()
// is handles[i] and device(i).
class OtpTest : public AdapterTest {
protected:
    // Flash-less parts at buses 3, 4, ..., one for each iNVM given.
    std::vector<VEK_ADAPTER_HANDLE> OpenFlashLess(const std::vector<std::string>& invms) {
        // The lines for all parts are gathered first, so that a single Boot() brings up every
        // device before the first one is opened.
        std::string description;
        for (size_t i = 0; i < invms.size(); ++i) {
            description += Q401Line(static_cast<unsigned>(kBus + i), kQ401DeviceId,
                                    "flash=no" + (invms[i].empty() ? "" : " invm=" + invms[i]));
        }
        Boot(description);
        std::vector<VEK_ADAPTER_HANDLE> handles;
        for (size_t i = 0; i < invms.size(); ++i) {
            handles.push_back(Open(static_cast<uint8_t>(kBus + i)));
        }
        return handles;
    }
    // std::vector{invm} deduces a vector of strings, so this reaches the overload above and not
    // itself. The handle can be null, which is why each caller checks it before use.
    VEK_ADAPTER_HANDLE OpenFlashLess(const std::string& invm = "") { return OpenFlashLess(std::vector{invm})[0]; }
    GigabitDevice& device(size_t index = 0) { return Device(static_cast<uint8_t>(kBus + index)); }
};

// The module installs the OTP for the Q401 class opened for its NVM, and
// the firmware slots by MAC code.
TEST_F(OtpTest, SlotsByMacCode) {
    Boot(Q401Line(3, kQ401DeviceId) + Q401Line(4, 0x1532, "flash=no") + Q401Line(5, 0x1F40) + Q401Line(6, 0x1521) +
         Q401Line(7, 0x1509) + Q401Line(8, kQ406DeviceId));
    VEK_ADAPTER_HANDLE q401 = Open(3);
    VEK_ADAPTER_HANDLE q402 = Open(4);
    VEK_ADAPTER_HANDLE q411 = Open(5);
    VEK_ADAPTER_HANDLE q410 = Open(6);
    VEK_ADAPTER_HANDLE q320 = Open(7);
    // This is the one adapter here opened with 0 as its second argument, so its slots show what an
    // open without NVM access leaves out.
    VEK_ADAPTER_HANDLE q406 = Open(8, 0);
    for (VEK_ADAPTER_HANDLE handle : {q401, q402, q411, q410, q320, q406}) {
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(handle->Functions.GetUltData, _VekHaptGetUltData);
        EXPECT_EQ(handle->Functions.GetRegisterSetAddress, _VekHaptGetRegisterSetAddress);
        EXPECT_EQ(handle->Functions.GetRegisterSetIoAddress, _VekHaptGetRegisterSetIoAddress);
    }
    // Both parts get the same OTP and firmware slots whether or not they have a flash. The flash
    // matters only for WriteOtpToShadowRam, checked after the loop.
    for (VEK_ADAPTER_HANDLE handle : {q401, q402}) {
        EXPECT_EQ(handle->Functions.InitializeOtp, _VekQ401InitializeOtp);
        EXPECT_EQ(handle->Functions.GetOtpSize, _VekGetOtpSize);
        EXPECT_EQ(handle->Functions.WriteOtp32, _VekQ401WriteOtp32);
        EXPECT_EQ(handle->Functions.GetAvailableOtpSize, _VekGetAvailableOtpSize);
        EXPECT_EQ(handle->Functions.GetOtpVersion, _VekHaptGetOtpVersion);
        EXPECT_EQ(handle->Functions.GetFirmwareVersion, _VekQ401GetFirmwareVersion);
        EXPECT_EQ(handle->Functions.GetFirmwareStatus, _VekQ401GetFirmwareStatus);
        EXPECT_EQ(handle->Functions.LoadFirmware, _VekQ402LoadFirmware);
        EXPECT_EQ(handle->OtpInfo.SizeInAccessUnits, 64) << "the OTP is described at open";
    }
    EXPECT_EQ(q402->Functions.WriteOtpToShadowRam, _VekQ401WriteOtpToShadowRam);
    // The shadow RAM writer does not depend on the OTP slots: this part has it, while the loop
    // below finds its InitializeOtp null.
    EXPECT_EQ(q411->Functions.WriteOtpToShadowRam, _VekQ401WriteOtpToShadowRam);
    EXPECT_EQ(q401->Functions.WriteOtpToShadowRam, nullptr) << "a part with a flash";
    // Without NVM access: the firmware slots, no OTP.
    EXPECT_EQ(q406->Functions.InitializeOtp, nullptr);
    EXPECT_EQ(q406->Functions.GetOtpVersion, _VekHaptGetOtpVersion);
    EXPECT_EQ(q406->OtpInfo.SizeInAccessUnits, 0);
    for (VEK_ADAPTER_HANDLE handle : {q411, q410}) {
        EXPECT_EQ(handle->Functions.GetFirmwareVersion, _VekQ410GetFirmwareVersion);
        EXPECT_EQ(handle->Functions.BlinkAdapterLeds, _VekQ410BlinkAdapterLeds);
        EXPECT_EQ(handle->Functions.GetOtpVersion, nullptr);
        EXPECT_EQ(handle->Functions.InitializeOtp, nullptr);
        EXPECT_EQ(handle->Functions.GetFirmwareStatus, nullptr);
    }
    EXPECT_EQ(q320->Functions.GetFirmwareVersion, nullptr);
    EXPECT_EQ(q320->Functions.BlinkAdapterLeds, nullptr);
    EXPECT_EQ(q320->Functions.WriteOtpToShadowRam, nullptr);

    // A refill without NVM access keeps the OTP slots.
    ASSERT_EQ(_VekHaptInitAdapterFunctions(q401, 0), VEK_SUCCESS);
    EXPECT_EQ(q401->Functions.ReadOtp32, _VekQ401ReadOtp32);
}

TEST_F(OtpTest, GeometryAndAvailability) {
    // Tracing has to be on before the open, because the OTP is described during the open and its
    // geometry is logged then.
    Trace(0x40000);
    VEK_ADAPTER_HANDLE handle = OpenFlashLess();
    ASSERT_NE(handle, nullptr);
    VEK_OTP_INFO info = {};
    ASSERT_EQ(VekGetOtpInfoStructure(handle, &info), VEK_SUCCESS);
    EXPECT_EQ(info.AccessUnitSizeInBytes, 4);
    EXPECT_EQ(info.SizeInAccessUnits, 64);
    EXPECT_EQ(info.AccessUnitsPerLockBit, 2);
    EXPECT_EQ(info.OneBitWriteTimeoutUs, 10u);
    // The log gives the same four numbers in hexadecimal: 0x40 is the 64 units and 0x0A the 10 us.
    EXPECT_TRUE(Logged("_VekQ401InitializeOtp:\n\tAccessUnitSizeInBytes\t\t= 00000004\n\tAccessUnitsPerLockBit\t\t"
                       "=00000002\n\tSizeInAccessUnits\t\t= 00000040\n\tOneBitWriteTimeoutUs\t\t=0000000A\n"));
    uint32_t size = 0;
    EXPECT_EQ(VekGetOtpSize(handle, &size), VEK_SUCCESS);
    // 64 units of 4 bytes make 256 bytes; the size is in bytes, not in access units.
    EXPECT_EQ(size, 256u);
    // The value starts at 1 so that the 0 expected below can only have come from the call.
    uint8_t enabled = 1;
    EXPECT_EQ(VekGetOtpProtectionStatus(handle, &enabled), VEK_SUCCESS);
    EXPECT_EQ(enabled, 0);
    // Protection is switched on after the open and the next query sees it, so the status is read
    // from the device at each call and not remembered.
    device().board.otp_protected = true;
    EXPECT_EQ(VekGetOtpProtectionStatus(handle, &enabled), VEK_SUCCESS);
    EXPECT_EQ(enabled, 1);
    // Offsets are in bytes and the last dword is at 252, so 256 is the first offset out of range.
    EXPECT_EQ(VekReadOtp32(handle, 256, &size), VEK_INVALID_PARAMETER);
}

// A dword that already holds the value: one read, no programming, and the
// write control gets the enable value and then 0.
TEST_F(OtpTest, DwordAlreadyHoldingTheValue) {
    // The iNVM list is in dwords from offset 0, so the third value is at byte offset 8.
    VEK_ADAPTER_HANDLE handle = OpenFlashLess("0,0,0x12345678");
    ASSERT_NE(handle, nullptr);
    Record(device());
    // The module's function is called directly, so the accesses counted below are its own and none
    // come from the core's checks.
    EXPECT_EQ(_VekQ401WriteOtp32(handle, 8, 0x12345678), VEK_SUCCESS);
    EXPECT_EQ(Accesses(device(), kInvm + 8, false).size(), 1u);
    EXPECT_TRUE(Accesses(device(), kInvm + 8, true).empty());
    const auto control = Accesses(device(), kOtpControl, true);
    ASSERT_EQ(control.size(), 2u);
    EXPECT_EQ(control[0].value, GigabitDevice::kOtpWriteEnable);
    EXPECT_EQ(control[1].value, 0u);
}

TEST_F(OtpTest, DwordProgramming) {
    VEK_ADAPTER_HANDLE handle = OpenFlashLess("0x00000001");
    ASSERT_NE(handle, nullptr);
    Record(device());
    // The new value keeps bit 0 and adds bits 20 to 23. One write to the dword programs all four
    // new bits; there is no pulse for each bit.
    ASSERT_EQ(VekWriteOtp32(handle, 0, 0x00F00001), VEK_SUCCESS);
    EXPECT_EQ(device().InvmDword(0), 0x00F00001u);
    EXPECT_EQ(Accesses(device(), kInvm, true).size(), 1u);
    EXPECT_EQ(Accesses(device(), kOtpControl, true).back().value, 0u);
    uint32_t value = 0;
    EXPECT_EQ(VekReadOtp32(handle, 0, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x00F00001u);
    // Bits once set stay set: the core refuses to clear one.
    EXPECT_EQ(VekWriteOtp32(handle, 0, 0x00F00000), VEK_OTP_CANNOT_BE_UPDATED);
    // 0x00F00000 would need bit 0 cleared, and the refusal must leave the dword as it was.
    EXPECT_EQ(device().InvmDword(0), 0x00F00001u);
}

// Whatever keeps the dword from taking the value, the write control is
// cleared again and the failure is logged with the last value read.
TEST_F(OtpTest, DwordProgrammingFailures) {
    // Each case names a fault to set on the device and the number of writes to the dword expected
    // before the driver gives up.
    struct Case {
        const char* what;
        void (*fault)(GigabitDevice&);
        size_t programming_pulses;
    };
    // Readiness is awaited before the first pulse, so a memory that is never ready sees no write
    // at all. When pulses are accepted but the dword does not change, the driver stops after ten.
    const Case cases[] = {
        {"never ready", [](GigabitDevice& d) { d.faults.otp_never_ready = true; }, 0},
        {"pulses change nothing", [](GigabitDevice& d) { d.faults.otp_write_ignored = true; }, 10},
        {"protected", [](GigabitDevice& d) { d.board.otp_protected = true; }, 10},
    };
    Trace(0x40000);
    // Each case gets its own adapter, because a fault stays set on its device once injected.
    const std::vector<VEK_ADAPTER_HANDLE> handles = OpenFlashLess({"0x100", "0x100", "0x100"});
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        ASSERT_NE(handles[i], nullptr);
        // The fault is set after the open, so initialization runs undisturbed, and recording
        // starts last so that only the write under test is counted.
        c.fault(device(i));
        Record(device(i));
        // The expected message is the same text in all three cases. Searching only from this mark
        // keeps an earlier case's message from satisfying a later one.
        const size_t mark = LogSize();
        // 0x101 keeps the set bit 8 and adds bit 0, so the core's check against clearing bits lets
        // it through and the failure comes from the programming itself.
        EXPECT_EQ(VekWriteOtp32(handles[i], 0, 0x101), VEK_OTP_ACCESS_FAILED) << c.what;
        EXPECT_EQ(device(i).InvmDword(0), 0x100u) << c.what;
        EXPECT_EQ(Accesses(device(i), kInvm, true).size(), c.programming_pulses) << c.what;
        EXPECT_EQ(Accesses(device(i), kOtpControl, true).back().value, 0u) << c.what;
        EXPECT_NE(LogSince(mark).find("_VekQ401WriteOtp32:\tOTP access failed.\n\tByteOffset\t\t= 00000000\n\tBuffer"
                                      "\t\t=00000101\n\t\tReg32Value\t\t=00000100\n"),
                  std::string::npos)
            << c.what;
    }
}

// Byte offset 20 is in lock group 2; a locked group takes no programming.
TEST_F(OtpTest, LockBits) {
    VEK_ADAPTER_HANDLE handle = OpenFlashLess();
    ASSERT_NE(handle, nullptr);
    Record(device());
    uint8_t bit = 1;
    EXPECT_EQ(VekGetOtpLockBit(handle, 20, &bit), VEK_SUCCESS);
    EXPECT_EQ(bit, 0);
    // A group covers two dwords, or 8 bytes: offset 20 / 8 gives group 2, whose lock register is
    // at 0x12228.
    EXPECT_EQ(Accesses(device(), 0x12228, false).size(), 1u);
    ASSERT_EQ(VekSetOtpLockBit(handle, 20, 1), VEK_SUCCESS);
    EXPECT_TRUE(device().InvmLocked(2));
    // The neighbouring groups are checked to catch an index that is off by one.
    EXPECT_FALSE(device().InvmLocked(1));
    EXPECT_FALSE(device().InvmLocked(3));
    EXPECT_EQ(Accesses(device(), 0x12228, true).size(), 1u);
    EXPECT_EQ(Accesses(device(), kOtpControl, true).back().value, 0u);
    // Offset 16 is the group's other dword: 16 / 8 is 2 as well.
    EXPECT_EQ(VekGetOtpLockBit(handle, 16, &bit), VEK_SUCCESS);
    EXPECT_EQ(bit, 1) << "both dwords of the group";
    // A lock bit, like a data bit, goes only from 0 to 1, and the core refuses a request to take
    // it back.
    EXPECT_EQ(VekSetOtpLockBit(handle, 20, 0), VEK_OTP_CANNOT_BE_UPDATED);

    // Offset 16 is dword 4, in locked group 2, and the write ends as a failed access. Offset 24
    // below is dword 6, in group 3, and still takes programming.
    EXPECT_EQ(VekWriteOtp32(handle, 16, 0x1), VEK_OTP_ACCESS_FAILED);
    EXPECT_EQ(device().InvmDword(4), 0u);
    EXPECT_EQ(VekWriteOtp32(handle, 24, 0x1), VEK_SUCCESS);

    Trace(0x40000);
    // The fault comes only now because the successful accesses above need a ready memory. Offset
    // 40 / 8 is group 5, the LockBitIndex in the log.
    device().faults.otp_never_ready = true;
    EXPECT_EQ(VekSetOtpLockBit(handle, 40, 1), VEK_OTP_ACCESS_FAILED);
    EXPECT_FALSE(device().InvmLocked(5));
    EXPECT_TRUE(Logged("_VekQ401SetOtpLockBit:\tOTP access failed.\n\tLockBitIndex\t\t= 00000005\n\tLockBit\t\t="
                       "00000001\n"));
}

// Whole-memory transfers through the core: bytes lowest first, one lock bit
// per group; a write goes on into the shadow RAM.
TEST_F(OtpTest, WholeMemoryTransfers) {
    VEK_ADAPTER_HANDLE handle = OpenFlashLess("0x04030201,0,0x0A0B0C0D");
    ASSERT_NE(handle, nullptr);
    // What a flash-less part in programming mode 2 gets; that mode is not
    // reported yet.
    handle->Functions.WriteOtpToShadowRam = _VekQ401WriteOtpToShadowRam;
    std::vector<uint8_t> bytes(256, 0xEE);
    // The filler 0xEE differs from the expected zeros, so a lock value that the read skipped would
    // show up in the comparison.
    std::vector<uint8_t> locks(32, 0xEE);
    // Both counts go in as the room in the buffers and come back as the number transferred.
    uint32_t length = 256;
    uint32_t lock_count = 32;
    ASSERT_EQ(VekReadOtp(handle, bytes.data(), &length, locks.data(), &lock_count), VEK_SUCCESS);
    EXPECT_EQ(length, 256u);
    EXPECT_EQ(lock_count, 32u);
    // Dword 0x04030201 comes out as 1, 2, 3, 4 and 0x0A0B0C0D as 0x0D, 0x0C, 0x0B, 0x0A.
    EXPECT_EQ((std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12)),
              (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A}));
    EXPECT_EQ(locks, std::vector<uint8_t>(32, 0));

    // Sixteen bytes and the lock bits of their two groups.
    std::vector<uint8_t> image = {1, 2, 3, 4, 0, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A, 0x11, 0x22, 0x33, 0x44};
    // Only group 0 is to be locked. Room for 32 values is offered, but 16 bytes cover 16 / 8 = 2
    // groups, so lock_count comes back as 2.
    uint8_t lock_values[32] = {1, 0};
    length = static_cast<uint32_t>(image.size());
    lock_count = 32;
    // The first twelve bytes repeat what the iNVM already holds, so no set bit has to be cleared
    // and only dword 3 gets new bits.
    ASSERT_EQ(VekWriteOtp(handle, image.data(), &length, lock_values, &lock_count), VEK_SUCCESS);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(lock_count, 2u);
    EXPECT_EQ(device().InvmDword(3), 0x44332211u);
    EXPECT_TRUE(device().InvmLocked(0));
    EXPECT_FALSE(device().InvmLocked(1));
    // Shadow words are 16 bits wide with the lower byte first: word 0 is bytes 1 and 2, and word 7
    // is bytes 14 and 15 of the image, 0x33 and 0x44.
    EXPECT_EQ(device().ShadowWord(0), 0x0201);
    EXPECT_EQ(device().ShadowWord(7), 0x4433);
    EXPECT_EQ(device().ShadowWord(8), 0x0000) << "the rest of the shadow RAM is cleared";

    // A write that cannot clear a set bit stops there and says how far it got.
    image = {0, 0, 0, 0, 0, 0, 0, 0};
    length = 8;
    // Dword 0 still holds 0x04030201, so eight zero bytes are refused at the very first dword.
    // Null lock arguments leave the lock bits out of the transfer.
    EXPECT_EQ(VekWriteOtp(handle, image.data(), &length, nullptr, nullptr), VEK_OTP_CANNOT_BE_UPDATED);
    EXPECT_EQ(length, 3u);
}

TEST_F(OtpTest, ReadRefusesAMemoryOfOtherWords) {
    VEK_ADAPTER_HANDLE handle = OpenFlashLess();
    ASSERT_NE(handle, nullptr);
    // 128 units of 2 bytes still make 256 bytes, so the total size fits the buffer and only the
    // unit size can cause the refusal.
    handle->OtpInfo.AccessUnitSizeInBytes = 2;
    handle->OtpInfo.SizeInAccessUnits = 128;
    std::vector<uint8_t> bytes(256);
    uint32_t length = 256;
    EXPECT_EQ(VekReadOtp(handle, bytes.data(), &length, nullptr, nullptr), VEK_FEATURE_NOT_ENABLED_IN_HW);
    EXPECT_EQ(length, 0u);
}

// The free room is the run of empty, unlocked dwords from the first empty
// one; the last 16 bytes never count.
TEST_F(OtpTest, AvailableSize) {
    struct Case {
        const char* what;
        std::string invm;
        std::vector<uint32_t> locked_groups;
        uint32_t free_bytes;
    };
    // The memory has 256 bytes, less the last 16: 240. Two used dwords, or a locked group 0, take
    // 8 more: 232. In "1,2,0,3" the run is dword 2 alone, even though there is more room after
    // dword 3. With dword 0 used and group 3 locked, the run is dwords 1 to 5, 20 bytes.
    const Case cases[] = {
        {"empty", "", {}, 240},
        {"two dwords used", "1,2", {}, 232},
        {"a gap of one dword", "1,2,0,3", {}, 4},
        {"a locked group first", "", {0}, 232},
        {"a locked group ends the run", "1", {3}, 20},
    };
    std::vector<std::string> invms;
    for (const Case& c : cases) invms.push_back(c.invm);
    const std::vector<VEK_ADAPTER_HANDLE> handles = OpenFlashLess(invms);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        ASSERT_NE(handles[i], nullptr);
        // The lock call takes a byte offset, and group * 8 is the first byte of the group.
        for (uint32_t group : c.locked_groups) ASSERT_EQ(VekSetOtpLockBit(handles[i], group * 8, 1), VEK_SUCCESS);
        // No case expects 0xFFFF, so a result that was never written cannot pass.
        uint32_t free_bytes = 0xFFFF;
        EXPECT_EQ(VekGetAvailableOtpSize(handles[i], &free_bytes), VEK_SUCCESS) << c.what;
        EXPECT_EQ(free_bytes, c.free_bytes) << c.what;
    }
}

TEST_F(OtpTest, ShadowRamFromAnImage) {
    VEK_ADAPTER_HANDLE handle = OpenFlashLess();
    ASSERT_NE(handle, nullptr);
    // One byte more than the longest image accepted, so the same buffer serves the refused and the
    // accepted length.
    std::vector<uint8_t> image(4098);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 1);
    Record(device());
    EXPECT_EQ(_VekQ401WriteOtpToShadowRam(handle, image.data(), 4098), VEK_INVALID_PARAMETER);
    // The length is checked before any register is touched, so a refused image leaves the old
    // shadow RAM in place.
    EXPECT_TRUE(device().accesses.empty());

    // The shadow RAM has 2048 words, or 4096 bytes. Only whole words are copied, so the odd byte
    // 4097 is dropped.
    ASSERT_EQ(_VekQ401WriteOtpToShadowRam(handle, image.data(), 4097), VEK_SUCCESS);
    EXPECT_EQ(device().ShadowWord(0), 0x0801);
    // The pattern gives 0xF3 at byte 4094 and 0xFA at 4095, so the last word is 0xFAF3.
    EXPECT_EQ(device().ShadowWord(2047), static_cast<uint16_t>(image[4094] | (image[4095] << 8)));
    // Every word is written twice, once to clear the whole shadow RAM and once with the image. The
    // clearing must come first or it would wipe the image.
    EXPECT_EQ(Accesses(device(), kShadowWrite, true).size(), 2048u + 2048u);

    // A single byte makes no whole word, so this call only clears: word 0 ends as 0 although
    // image[0] is 1.
    ASSERT_EQ(_VekQ401WriteOtpToShadowRam(handle, image.data(), 1), VEK_SUCCESS);
    for (uint32_t word : {0u, 1u, 2047u}) EXPECT_EQ(device().ShadowWord(word), 0) << word;

    device().faults.shadow_write_never_done = true;
    // When a shadow write never reports done, both the image writer and the single-word writer
    // answer this code, even though the handle is a good one.
    EXPECT_EQ(_VekQ401WriteOtpToShadowRam(handle, image.data(), 8), VEK_INVALID_ADAPTER_HANDLE);
    EXPECT_EQ(_VekQ401WriteShadowRamWord(handle, 5, 0x1234), VEK_INVALID_ADAPTER_HANDLE);
}

TEST_F(OtpTest, VersionText) {
    std::string invm;
    // Sixty zeros fill dwords 0 to 59, which puts the 1 in dword 60 and the version word in dword
    // 61. In that word the version takes bits 13 to 22 and the image type starts at bit 23.
    for (int i = 0; i < 60; ++i) invm += "0,";
    // Version 0x2B5: major 0x2B, minor 5; image type 0x15.
    invm += "1," + std::to_string((1u << 3) | (0x2B5u << 13) | (0x15u << 23));
    const std::vector<VEK_ADAPTER_HANDLE> handles = OpenFlashLess({"", invm});
    ASSERT_NE(handles[0], nullptr);
    ASSERT_NE(handles[1], nullptr);
    char text[64] = "unchanged";
    ASSERT_EQ(VekGetOtpVersion(handles[0], text), VEK_SUCCESS);
    EXPECT_STREQ(text, "00.0-0") << "an empty iNVM is version 0.0, image type 0";
    ASSERT_EQ(VekGetOtpVersion(handles[1], text), VEK_SUCCESS);
    // 0x2B splits into 2 and 11, printed one after the other as "211". The minor number is the low
    // nibble of 0x2B5, and image type 0x15 is 21.
    EXPECT_STREQ(text, "211.5-21") << "the major number's two nibbles in decimal";
}

}  // namespace
}  // namespace q401_test
