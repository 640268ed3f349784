// The fast-ethernet security engine's test: stored records (a packet, the
// start of a security command block and a security-association record each)
// are loaded one after the other into DMA memory, handed to the command unit,
// and the result buffer is checked: an encryption record must change the
// packet and decrypt back to it, an authentication record must leave status
// 9 and a non-zero integrity value.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_fesk.h"
#include "dakt_internal.h"
#include "vek_device.h"
#include "vek_families.h"
#include "vek_os.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
// Runs a hardware self-check of packet encryption and authentication. _DaktFeskTestIpSecurity
// opens and stops the adapter, then _DaktFeskPerformIpSecurityTest picks a data set, puts the
// device in loopback with a test configuration, and walks the records in order. The loader patches
// the bus addresses of three DMA buffers into the command block and security record; the transmit
// step copies the block to the command unit, and the verdict is read from the result buffer. The
// stored data sets are file-level buffers shared by later calls. Once the device has been
// configured, the restore step has to run before the buffers are freed.
#define DAKT_SOURCE "./src/fesk_ipsec"

namespace {

constexpr uint32_t kFeskIpsecGeneralStatus = 0x1D;
// With the literal 21 (both ciphers present), these are the three answers of
// _DaktFeskIsIpSecTestable. They are capability codes, not VEK_STATUS values.
constexpr uint32_t kFeskIpsecNoFeatures = 20;
constexpr uint32_t kFeskIpsecNoSecondCipher = 22;
// Layout of the block buffer: command block at 0-31, packet at 32-159 (at most 128 bytes), the
// 6-byte descriptor from 160. Changing one of these offsets means checking the others and the
// 128-byte copies in the decrypt step.
constexpr uint32_t kFeskIpsecIpcbBytes = 184;
constexpr uint32_t kFeskIpsecRecordBytes = 108;
// Layout of the result buffer: output packet at 0-127, integrity value at 128-147 (room for five
// 32-bit words), status byte at 148.
constexpr uint32_t kFeskIpsecResultBytes = 168;
constexpr uint32_t kFeskIpsecAlignment = 4096;
constexpr uint32_t kFeskIpsecPacketAt = 32;
constexpr uint32_t kFeskIpsecDescriptorAt = 160;
constexpr uint32_t kFeskIpsecIntegrityAt = 128;
constexpr uint32_t kFeskIpsecStatusAt = 148;
constexpr uint8_t kFeskIpsecAuthenticated = 9;
constexpr uint16_t kFeskIpsecEncryptBit = 0x0400;
// Polls are 20 microseconds apart, so a block gets about 2 ms before the test gives up on it.
constexpr uint32_t kFeskIpsecCompletionPolls = 100;
constexpr uint32_t kFeskIpsecMaxFrame = 1518;
constexpr VEK_STATUS kFeskIpsecNotImplemented = 0xC86A0003u;
constexpr VEK_STATUS kFeskIpsecTooLarge = 0xC86A2022u;

// The configure byte map the test runs with (its first 32 bytes).
constexpr uint8_t Global_TestIpsecConfigData[32] = {0x16, 0x44, 0x00, 0x00, 0x00, 0x00, 0xA2, 0x02,
                                                    0x01, 0x00, 0x2E, 0x00, 0x60, 0x00, 0xF2, 0xC8,
                                                    0x00, 0x20, 0xF2, 0x80, 0x3F, 0x05};

// The common code for a test that ran and failed, and also for absent security features, failed
// DMA allocation and a command that did not finish. Malformed data and unsupported data sets
// return other codes, so a caller can tell them apart.
VEK_STATUS FeskIpsecFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x800B, "IP Security Test Failed"); }

// Reads byte by byte, low byte first, because fields in the packed records may sit at odd
// addresses: the first description takes 27 bytes, which shifts what follows.
uint16_t FeskIpsecGet16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }
void FeskIpsecPut32(uint8_t* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}


// ---------------------------------------------------------------- the stored test data
// Published test vectors only: the DES key of the standard's worked example,
// the three keys of the triple-DES example of the block-cipher
// recommendation, and the HMAC-SHA-1 key of the first RFC 2202 case. The
// packets are a counting pattern; the engine's results are checked by
// change and round trip, the digests by their presence.
constexpr uint8_t kFeskTestDesKey[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
constexpr uint8_t kFeskTestTripleDesKeys[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                                0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01,
                                                0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23};
constexpr uint8_t kFeskTestHmacKeyByte = 0x0B;
constexpr uint16_t kFeskTestHmacKeyLength = 20;
constexpr const char* kFeskTestDescriptions[5] = {
    "DES encryption, 8-byte key",  "Triple DES encryption, 24-byte key", "MD5 digest of the packet",
    "SHA-1 digest of the packet",  "HMAC-SHA-1, with 20-byte key"};
// Keys start at byte 16, so a size must cover 16 plus the key: 24 for DES (28 given), 40 for
// triple DES (44 given), 36 for the HMAC key (68 given). None may exceed the builder's 68-byte
// record image.
constexpr uint16_t kFeskTestRecordSizes[5] = {28, 44, 28, 28, 68};
constexpr uint16_t kFeskSecurityCommand = 0x0006;

// A cursor over the output buffer that moves on with each write. It has no end check, so the
// buffer must be large enough beforehand.
struct FeskIpsecWriter {
    uint8_t* at;
    void U16(uint16_t value) {
        at[0] = static_cast<uint8_t>(value);
        at[1] = static_cast<uint8_t>(value >> 8);
        at += 2;
    }
    void Bytes(const void* bytes, uint32_t length) {
        std::memcpy(at, bytes, length);
        at += length;
    }
};

// Writes one data set: AdapterType, five records with the packet sizes and
// encryption offset given, then `tail` bytes that belong to no record.
uint32_t FeskBuildIpsecData(uint8_t* data, uint16_t adapter_type, const uint16_t (&packets)[5], uint16_t offset,
                            uint32_t tail) {
    FeskIpsecWriter w{data};
    // The four-byte header: adapter type, then the number of records. The test reads both before
    // it touches the first record at offset 4.
    w.U16(adapter_type);
    w.U16(5);
    for (uint16_t type = 0; type < 5; ++type) {
        const char* text = kFeskTestDescriptions[type];
        // The stored length counts the terminating zero, so the loader copies a complete string:
        // 26 characters are stored as 27.
        w.U16(static_cast<uint16_t>(std::strlen(text) + 1));
        w.Bytes(text, static_cast<uint32_t>(std::strlen(text) + 1));
        w.U16(type);
        w.U16(packets[type]);
        // The type is added so that the packets differ between records. Type 1 starts 0x12, 0x2F,
        // 0x4C; sums above 255 wrap to the low byte.
        for (uint32_t i = 0; i < packets[type]; ++i) *w.at++ = static_cast<uint8_t>(0x11 + i * 0x1D + type);
        // Present for the two cipher types alone. The loader makes the same choice by type, and if
        // the two disagreed, the fields after this point would be read two bytes off.
        if (type <= 1) w.U16(offset);
        // The command block: the security command, the packet inline
        // (descriptor address 0xFFFFFFFF, count at 12) or, for adapter type
        // 0, through the descriptor the loader points it at.
        uint8_t block[32] = {};
        // Bytes 0-1 (status) and 4-7 (link) stay zero. The loader fills in the security record's
        // address at byte 24, since it is not known until the DMA memory exists.
        block[2] = static_cast<uint8_t>(kFeskSecurityCommand);
        FeskIpsecPut32(block + 8, 0xFFFFFFFFu);
        block[12] = static_cast<uint8_t>(packets[type]);
        w.U16(sizeof(block));
        w.Bytes(block, sizeof(block));
        // The security record: algorithm (type) with the encrypt bit, where
        // the engine starts in the packet, the HMAC key's length, and the
        // keys from byte 16.
        uint8_t record[68] = {};
        // Type 1 gives 0x0401, stored as 01 04. The bit is set for the digest types as well; the
        // test clears it later on cipher records to make the engine decrypt.
        const uint16_t control = static_cast<uint16_t>(type | kFeskIpsecEncryptBit);
        record[0] = static_cast<uint8_t>(control);
        record[1] = static_cast<uint8_t>(control >> 8);
        if (type <= 1) record[2] = static_cast<uint8_t>(offset);
        if (type == 0) std::memcpy(record + 16, kFeskTestDesKey, sizeof(kFeskTestDesKey));
        if (type == 1) std::memcpy(record + 16, kFeskTestTripleDesKeys, sizeof(kFeskTestTripleDesKeys));
        if (type == 4) {
            record[4] = static_cast<uint8_t>(kFeskTestHmacKeyLength);
            std::memset(record + 16, kFeskTestHmacKeyByte, kFeskTestHmacKeyLength);
        }
        w.U16(kFeskTestRecordSizes[type]);
        w.Bytes(record, kFeskTestRecordSizes[type]);
    }
    // The tail counts towards the reported size, but the record count in the header keeps the test
    // from reading it.
    std::memset(w.at, 0, tail);
    w.at += tail;
    return static_cast<uint32_t>(w.at - data);
}

// The builder does not check bounds, so these sizes must cover what it writes: 1021 bytes for the
// first set and 1217 for the second, its 182-byte tail included. Recalculate when a description,
// packet size or record size changes.
uint8_t FalkoIPSecData[1100];
uint8_t LorrowIPSecData[1300];
// Zero also means that the sets have not been built yet.
uint32_t FalkoIPSecDataSize = 0;
uint32_t LorrowIPSecDataSize = 0;

// ---------------------------------------------------------------- hand-over

VEK_STATUS FeskIpsecSetup(VEK_ADAPTER_HANDLE handle, FESK_CB_RECORD*, uint8_t* image, const void* parameter,
                          uint32_t length) {
    // Adapts the copy routine to the callback signature _VekFeskExecuteCb expects. The parameter
    // is the prepared block, the image is the record it is copied into.
    return _DaktFeskCopyCommandBlock(handle, image, parameter, length);
}

}  // namespace

extern "C" {

// Revisions from 12 up get the adapter type 1 set, revision 9 the type 0 set, and others null with
// size 0. The returned memory belongs to this file and must not be freed or changed, because later
// calls hand out the same bytes.
const uint8_t* _DaktFeskStoredIpsecData(uint8_t revision, uint32_t* size) {
    if (FalkoIPSecDataSize == 0) {
        FalkoIPSecDataSize = FeskBuildIpsecData(FalkoIPSecData, 1, {88, 88, 96, 96, 96}, 52, 0);
        LorrowIPSecDataSize = FeskBuildIpsecData(LorrowIPSecData, 0, {96, 96, 96, 96, 94}, 50, 182);
    }
    const bool falko = revision >= 12;
    if (size != nullptr) *size = falko ? FalkoIPSecDataSize : revision == 9 ? LorrowIPSecDataSize : 0;
    if (falko) return FalkoIPSecData;
    return revision == 9 ? LorrowIPSecData : nullptr;
}

// The copy covers the record from byte 0, so the link word at bytes 4-7 is saved first and put
// back afterwards. Without that, the zero link of the prepared block would replace the one already
// in the record.
VEK_STATUS _DaktFeskCopyCommandBlock(void*, uint8_t* record, const void* source, uint32_t length) {
    if (record == nullptr || source == nullptr) return VEK_INVALID_PARAMETER;
    uint8_t link[4];
    std::memcpy(link, record + 4, sizeof(link));
    // An oversized length still copies the first 1518 bytes, and the return value then reports it
    // as too large.
    const uint32_t copied = length > kFeskIpsecMaxFrame ? kFeskIpsecMaxFrame : length;
    VekMaskedDebugPrint(kMaskTest, "DataLength = %d\n", static_cast<int>(copied));
    VekMaskedDebugPrint(kMaskTest, "Precopy  Header: %x, Status %x, Link %x\n", FeskIpsecGet16(record + 2),
                        FeskIpsecGet16(record), FeskIpsecGet16(link) | uint32_t(FeskIpsecGet16(link + 2)) << 16);
    VekKtoUMemcpy(record, source, copied);
    std::memcpy(record + 4, link, sizeof(link));
    VekMaskedDebugPrint(kMaskTest, "Postcopy Header: %x, Status %x, Link %x\n", FeskIpsecGet16(record + 2),
                        FeskIpsecGet16(record), FeskIpsecGet16(link) | uint32_t(FeskIpsecGet16(link + 2)) << 16);
    return length > kFeskIpsecMaxFrame ? kFeskIpsecTooLarge : VEK_SUCCESS;
}

// The command unit takes the block like any other command and the test
// waits until it has run it (the unit is no longer active).
VEK_STATUS _DaktFeskTransmitIpSec(DAKT_ADAPTER_NODE* node, uint32_t, uint8_t* ipcb, uint64_t) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const VEK_STATUS status = _VekFeskExecuteCb(handle, ipcb, kFeskIpsecIpcbBytes, FeskIpsecSetup);
    if (status != VEK_SUCCESS) return status;
    for (uint32_t poll = 0; poll < kFeskIpsecCompletionPolls; ++poll) {
        uint8_t unit = 0;
        VekReadMacRegister8(handle, 0x00, &unit);
        // Bits 7-6 equal to 10 mean still running; any other value of the two ends the wait. For
        // example 0x80 keeps polling and 0x40 or 0x00 returns success.
        if ((unit & 0xC0) != 0x80) return VEK_SUCCESS;
        VekDelayMicroseconds(20);
    }
    return FeskIpsecFailed();
}

// Bit 3 announces the security features, and bits 5-4 must both be set for the second cipher. So
// 0x38 gives 21, 0x18 gives 22, and 0x30 gives 20 because bit 3 is clear.
uint32_t _DaktFeskIsIpSecTestable(DAKT_ADAPTER_NODE* node) {
    uint8_t value = 0;
    VekReadMacRegister8(node->AdapterHandle, kFeskIpsecGeneralStatus, &value);
    VekMaskedDebugPrint(kMaskTest, "_DaktFeskIsIpSecTestable reading from CSR %08x value: %02x\n",
                        kFeskIpsecGeneralStatus, value);
    if ((value & 0x08) == 0) return kFeskIpsecNoFeatures;
    return (value & 0x30) == 0x30 ? 21 : kFeskIpsecNoSecondCipher;
}

VEK_STATUS _DaktFeskConfigureIpSecTest(DAKT_ADAPTER_NODE* node) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    _VekFeskStartAdapter(handle);
    uint32_t size = 0;
    // The first call passes no buffer and obtains the size; the second, after the allocation,
    // fetches the map itself. A map shorter than the 32 test bytes is refused, as the overlay
    // would run past its end.
    _VekFeskGetConfigurationByteMap(handle, nullptr, &size);
    uint8_t* map = static_cast<uint8_t*>(_VekAllocateMemory(size, DAKT_SOURCE, __LINE__));
    if (map == nullptr || size < sizeof(Global_TestIpsecConfigData)) {
        VekMaskedDebugPrint(0xA00000u, "_DaktFeskConfigureIpSecTest: Failed to allocate memory\n");
        _VekFreeMemory(map, DAKT_SOURCE, __LINE__);
        return VEK_INVALID_PARAMETER;
    }
    _VekFeskGetConfigurationByteMap(handle, map, &size);
    // Replaces the first 32 bytes and keeps the rest of the map as the device reported it.
    std::memcpy(map, Global_TestIpsecConfigData, sizeof(Global_TestIpsecConfigData));
    VekMaskedDebugPrint(kMaskTest, "_DaktFeskConfigureIpSecTest: Setting PHY LB Mode\n");
    VEK_LINK_SETTINGS settings = {};
    settings.Size = sizeof(settings);
    settings.LoopbackMode = 2;
    _VekFeskSetLoopbackMode(handle, &settings);
    // These changes must follow the overlay, which would otherwise undo them. Byte 19 goes from
    // 0x80 to 0xC0; byte 10 keeps its low three bits and goes from 0x2E to 0xEE.
    map[19] = static_cast<uint8_t>(map[19] | 0x40);
    map[10] = static_cast<uint8_t>((map[10] & 0x07) | 0xE8);
    // Written after the loopback call, so the edited map is the last configuration sent. The pause
    // then gives the device 100 ms before the first command.
    _VekFeskSetConfigurationByteMap(handle, map, &size);
    VekDelayMilliseconds(100);
    _VekFreeMemory(map, DAKT_SOURCE, __LINE__);
    return VEK_SUCCESS;
}

// Undoes _DaktFeskConfigureIpSecTest: loopback off, default configuration, then a reset. The
// results of these calls are not examined, so it reports success regardless. The test also calls
// it when it rejects a data set before configuring.
VEK_STATUS _DaktFeskRestoreConfigFromIpSecState(DAKT_ADAPTER_NODE* node) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekMaskedDebugPrint(kMaskTest, "_DaktFeskRestoreConfigFromIpSecState: Returning from PHY LB Mode\n");
    VEK_LINK_SETTINGS settings = {};
    settings.Size = sizeof(settings);
    settings.LoopbackMode = 0;
    _VekFeskSetLoopbackMode(handle, &settings);
    _VekFeskSetDefaultConfigurationByteMap(handle);
    VekResetAdapter(handle);
    return VEK_SUCCESS;
}

// A description longer than the loaded test's 82 bytes fails the load, as
// a size outside its range does.
uint8_t _DaktFeskLoadIpSecTest(DAKT_FESK_IPSEC_TEST* test, const uint8_t* record, uint8_t* ipcb,
                               uint8_t* security_record, uint64_t ipcb_physical, uint64_t record_physical,
                               uint64_t result_physical, uint16_t adapter_type, const uint8_t** next) {
    // Walks the packed record with one cursor: description, type, packet, offset (ciphers),
    // command block, security record. Sizes come from the data and no total length is passed in,
    // so the caller's data must really contain the bytes its sizes announce. DMA memory is filled
    // along the way, so a failed load can leave it partly written.
    std::memset(test, 0, sizeof(*test));
    const uint8_t* at = record;
    const uint16_t description_length = FeskIpsecGet16(at);
    at += 2;
    VekMaskedDebugPrint(kMaskTest, "Description Length = %d\n", description_length);
    if (description_length > sizeof(test->Description)) return 0;
    std::memcpy(test->Description, at, description_length);
    // Guarantees a terminator even if the description fills all 82 bytes without one; its last
    // byte is then lost.
    test->Description[sizeof(test->Description) - 1] = '\0';
    at += description_length;
    VekMaskedDebugPrint(kMaskTest, "Description = %s\n", test->Description);
    test->TestType = FeskIpsecGet16(at);
    at += 2;
    VekMaskedDebugPrint(kMaskTest, "Test Type = %d\n", test->TestType);
    test->PacketSize = FeskIpsecGet16(at);
    at += 2;
    VekMaskedDebugPrint(kMaskTest, "ReadSize = %d\n", test->PacketSize);
    if (test->PacketSize < 1 || test->PacketSize > sizeof(test->Packet)) return 0;
    // The packet is kept twice: this copy is the reference for the later comparisons, the one in
    // DMA memory is the engine's input.
    std::memcpy(test->Packet, at, test->PacketSize);
    VekCopyToDma(ipcb + kFeskIpsecPacketAt, at, test->PacketSize);
    at += test->PacketSize;
    if (test->TestType == 0 || test->TestType == 1) {
        test->EncryptedOffset = FeskIpsecGet16(at);
        at += 2;
        VekMaskedDebugPrint(kMaskTest, "EncryptedOffset at %d\n", test->EncryptedOffset);
    }
    const uint16_t block_size = FeskIpsecGet16(at);
    at += 2;
    VekMaskedDebugPrint(kMaskTest, "ReadSize = %d\n", block_size);
    if (block_size < 1 || block_size > 32) return 0;
    uint8_t block[32] = {};
    std::memcpy(block, at, block_size);
    at += block_size;
    // Address fields in the block are 32 bits wide, so the low half of the bus address is stored.
    // This is done after the copy from the data, which would otherwise overwrite it.
    FeskIpsecPut32(block + 24, static_cast<uint32_t>(record_physical));
    // Adapter type 0 reaches the packet through a descriptor instead of inline: the 0xFFFFFFFF at
    // byte 8 is replaced by the descriptor's address, and the descriptor holds the packet's
    // address and 16-bit length. A 96-byte packet gives length bytes 60 00.
    if (adapter_type == 0) {
        FeskIpsecPut32(block + 8, static_cast<uint32_t>(ipcb_physical + kFeskIpsecDescriptorAt));
        block[14] = static_cast<uint8_t>(test->PacketSize);
        block[15] = 1;
        uint8_t descriptor[6];
        FeskIpsecPut32(descriptor, static_cast<uint32_t>(ipcb_physical + kFeskIpsecPacketAt));
        descriptor[4] = static_cast<uint8_t>(test->PacketSize);
        descriptor[5] = static_cast<uint8_t>(test->PacketSize >> 8);
        VekKtoKMemcpy(ipcb + kFeskIpsecDescriptorAt, descriptor, sizeof(descriptor));
    }
    VekKtoKMemcpy(ipcb, block, block_size);
    const uint16_t record_size = FeskIpsecGet16(at);
    at += 2;
    VekMaskedDebugPrint(kMaskTest, "ReadSize = %d\n", record_size);
    if (record_size < 1 || record_size > 106) return 0;
    uint8_t image[108] = {};
    std::memcpy(image, at, record_size);
    at += record_size;
    // Tells the engine where to write: the output packet at the start of the result buffer, the
    // integrity value 128 bytes in. Whatever the data held in bytes 8-15 is replaced.
    FeskIpsecPut32(image + 8, static_cast<uint32_t>(result_physical));
    FeskIpsecPut32(image + 12, static_cast<uint32_t>(result_physical + kFeskIpsecIntegrityAt));
    VekKtoKMemcpy(security_record, image, record_size);
    *next = at;
    // The position is handed back only on success; after a failed load the caller's value is
    // unchanged.
    return 1;
}

// Early exits come before any DMA memory is allocated. From the allocation on, errors are carried
// in status to the shared clean-up at the end, so new failure paths inside the loop should set
// status and break, not return.
VEK_STATUS _DaktFeskPerformIpSecurityTest(DAKT_ADAPTER_NODE* node, const uint8_t* data) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t capability = _DaktFeskIsIpSecTestable(node);
    if (capability == kFeskIpsecNoFeatures) {
        VekMaskedDebugPrint(kMaskTest,
                            "_DaktFeskPerformIpSecurityTest: Security features are not available on this adapter.\n");
        return FeskIpsecFailed();
    }
    const uint8_t revision = node->DeviceInformation.RevisionId;
    // Without caller data the revision chooses a stored set; a revision that has none ends as not
    // implemented.
    if (data == nullptr) data = _DaktFeskStoredIpsecData(revision, nullptr);
    if (data == nullptr) {
        VekMaskedDebugPrint(kMaskTest, "_DaktFeskPerformIpSecurityTest: Invalid IPSec data.\n");
        return kFeskIpsecNotImplemented;
    }
    const uint16_t adapter_type = FeskIpsecGet16(data);
    const uint16_t tests = FeskIpsecGet16(data + 2);
    VekMaskedDebugPrint(kMaskTest, "AdapterType=%d\n", adapter_type);
    VekMaskedDebugPrint(kMaskTest, "NumTests=%d\n", tests);
    // Type 0 data is accepted on revision 9 alone, while other adapter types are not tied to a
    // revision here.
    if (tests == 0 || (adapter_type == 0 && revision != 9)) {
        VekMaskedDebugPrint(kMaskTest, "Adapter Does not support IPSec Testing.\n");
        _DaktFeskRestoreConfigFromIpSecState(node);
        return kFeskIpsecNotImplemented;
    }
    _DaktFeskConfigureIpSecTest(node);
    if (adapter_type == 0) _VekFeskSetControlByteBit2(handle);

    VEK_STATUS status = VEK_SUCCESS;
    uint64_t ipcb_physical = 0;
    uint64_t record_physical = 0;
    uint64_t result_physical = 0;
    uint8_t* ipcb = static_cast<uint8_t*>(VekAllocateDeviceDmaMemory(handle, kFeskIpsecIpcbBytes, kFeskIpsecAlignment,
                                                                     &ipcb_physical, DAKT_SOURCE, __LINE__));
    if (ipcb == nullptr) VekMaskedDebugPrint(kMaskTest, "IPCB resource allocation failed.\n");
    uint8_t* security_record = static_cast<uint8_t*>(VekAllocateDeviceDmaMemory(
        handle, kFeskIpsecRecordBytes, kFeskIpsecAlignment, &record_physical, DAKT_SOURCE, __LINE__));
    uint8_t* result = static_cast<uint8_t*>(VekAllocateDeviceDmaMemory(handle, kFeskIpsecResultBytes, kFeskIpsecAlignment,
                                                                       &result_physical, DAKT_SOURCE, __LINE__));
    if (result == nullptr) VekMaskedDebugPrint(kMaskTest, "Security Record resource allocation failed.\n");
    // One missing buffer fails the test. The status then keeps the loop from starting, and the
    // clean-up frees those buffers that were obtained.
    if (ipcb == nullptr || security_record == nullptr || result == nullptr) {
        status = FeskIpsecFailed();
    } else {
        VekKMemset(ipcb, 0, kFeskIpsecIpcbBytes);
        VekKMemset(security_record, 0, kFeskIpsecRecordBytes);
        VekKMemset(result, 0, kFeskIpsecResultBytes);
    }

    const uint8_t* record = data + 4;
    // Declared outside the loop on purpose of use: type 4 sets no count itself and takes over the
    // one from an earlier digest record. In the stored order that is the 5 of SHA-1; reset per
    // pass, the HMAC check would look at no words.
    uint32_t integrity_words = 0;
    for (uint32_t pass = 0; status == VEK_SUCCESS && pass < tests; ++pass) {
        VekMaskedDebugPrint(kMaskTest, "Test # %d\n", static_cast<int>(pass));
        DAKT_FESK_IPSEC_TEST test;
        const uint8_t* next = record;
        if (!_DaktFeskLoadIpSecTest(&test, record, ipcb, security_record, ipcb_physical, record_physical,
                                    result_physical, adapter_type, &next)) {
            VekMaskedDebugPrint(kMaskTest, "Invalid data doesn't allow runnung IPSec test.\n");
            status = VEK_INVALID_PARAMETER;
            break;
        }
        // Moves on before the skip below, so a triple-DES record the adapter cannot run is still
        // stepped over and the next pass starts at the right place.
        record = next;
        if (capability == kFeskIpsecNoSecondCipher && test.TestType == 1) continue;
        VekMaskedDebugPrint(kMaskTest, "_DaktFeskPerformIpSecurityTest: %s\n", test.Description);
        status = _DaktFeskTransmitIpSec(node, adapter_type, ipcb, ipcb_physical);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskTest, "Failed to send IPCB block.\n");
            break;
        }
        uint8_t out[kFeskIpsecResultBytes];
        if (test.TestType == 0 || test.TestType == 1) {
            VekKtoUMemcpy(out, result, sizeof(out));
            // Limits the start to the packet size so the compared length cannot go negative. With
            // size 88 and offset 52, the last 36 bytes are compared. An offset at or past the end
            // leaves nothing to compare, which memcmp reports as equal, so the record fails.
            const uint32_t from = test.EncryptedOffset < test.PacketSize ? test.EncryptedOffset : test.PacketSize;
            if (std::memcmp(out + from, test.Packet + from, test.PacketSize - from) == 0) {
                VekMaskedDebugPrint(kMaskTest, "Encryption probably didn't work.\n");
                status = FeskIpsecFailed();
                break;
            }
            VekKMemset(ipcb, 0, 2);
            uint8_t image[kFeskIpsecRecordBytes];
            VekKtoUMemcpy(image, security_record, sizeof(image));
            // Clearing the encrypt bit turns the same record into a decrypt request with the same
            // key: 0x0401 becomes 0x0001. The next load writes a new control word.
            const uint16_t control = static_cast<uint16_t>(FeskIpsecGet16(image) & ~kFeskIpsecEncryptBit);
            image[0] = static_cast<uint8_t>(control);
            image[1] = static_cast<uint8_t>(control >> 8);
            VekCopyToDma(security_record, image, sizeof(image));
            // The engine's output becomes its input for the second run. The 128 bytes fill exactly
            // the packet area up to offset 160, so the descriptor behind it survives.
            VekKMemset(ipcb + kFeskIpsecPacketAt, 0, 128);
            VekKtoKMemcpy(ipcb + kFeskIpsecPacketAt, result, 128);
            VekMaskedDebugPrint(kMaskTest, "Calling _DaktFeskTransmitIpSec to decrypt\n");
            status = _DaktFeskTransmitIpSec(node, adapter_type, ipcb, ipcb_physical);
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(kMaskTest, "Failed to send IPCB block.\n");
                break;
            }
            VekKtoUMemcpy(out, result, sizeof(out));
            // The last two bytes of the packet are left out, so 88 bytes are compared as 86. The
            // comparison starts at byte 0 and thus also covers the part before the encrypted
            // offset.
            const uint32_t compared = test.PacketSize > 2 ? test.PacketSize - 2u : 0u;
            if (std::memcmp(out, test.Packet, compared) != 0) {
                VekMaskedDebugPrint(kMaskTest, "Decryption probably didn't work.\n");
                status = FeskIpsecFailed();
                break;
            }
        } else {
            VekKtoUMemcpy(out, result, sizeof(out));
            // Types other than 0 and 1 come here. The status byte is checked before the integrity
            // words.
            if (out[kFeskIpsecStatusAt] != kFeskIpsecAuthenticated) {
                VekMaskedDebugPrint(kMaskTest, "Authentication probably didn't work.\n");
                status = FeskIpsecFailed();
                break;
            }
            // An MD5 digest is 16 bytes, four words; a SHA-1 digest is 20 bytes, five words,
            // ending right before the status byte.
            if (test.TestType == 2) integrity_words = 4;
            if (test.TestType == 3) integrity_words = 5;
            bool signed_ok = true;
            for (uint32_t word = 0; word < integrity_words; ++word) {
                const uint8_t* w = out + kFeskIpsecIntegrityAt + 4 * word;
                // Each word must have a bit set, so a single all-zero word fails the record. The
                // digest is not compared with an expected value.
                if ((w[0] | w[1] | w[2] | w[3]) == 0) signed_ok = false;
            }
            if (!signed_ok) {
                VekMaskedDebugPrint(kMaskTest, "Signature failed.\n");
                status = FeskIpsecFailed();
                break;
            }
        }
        VekMaskedDebugPrint(kMaskTest, "Test PASSED.\n");
    }

    // The device is reset before the buffers are freed. After a timeout the engine could still
    // hold their addresses, and freeing first would let it write to released memory.
    _DaktFeskRestoreConfigFromIpSecState(node);
    if (result != nullptr) VekFreeDeviceDmaMemory(handle, result, DAKT_SOURCE, __LINE__);
    if (security_record != nullptr) VekFreeDeviceDmaMemory(handle, security_record, DAKT_SOURCE, __LINE__);
    if (ipcb != nullptr) VekFreeDeviceDmaMemory(handle, ipcb, DAKT_SOURCE, __LINE__);
    return status;
}

// Null data selects the stored set for the adapter's revision; otherwise data must follow the same
// packed layout. The node has to open for the fast-ethernet module before the hardware is touched.
VEK_STATUS _DaktFeskTestIpSecurity(DAKT_ADAPTER_NODE* node, const void* data) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    if (!_DaktNodeOpenForModule(node, kFastEthernetModule)) return _DaktNotSupportedOnAdapter();
    VekMaskedDebugPrint(kMaskTest, "Entering the _DaktFeskTestIpSecurity\n");
    DaktClearStatistics(node);
    VekStopAdapter(node->AdapterHandle);
    const VEK_STATUS status = _DaktFeskPerformIpSecurityTest(node, static_cast<const uint8_t*>(data));
    // The clean-up inside the test ends with an adapter reset, so the adapter is stopped again
    // here and is left stopped whether the test passed or failed.
    VekStopAdapter(node->AdapterHandle);
    return status;
}

}  // extern "C"
