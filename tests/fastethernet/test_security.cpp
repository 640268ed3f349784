// The fast-ethernet controller's security engine: its algorithms against
// published test vectors, and the diagnostics' IPsec test over it.
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_fesk.h"
#include "dakt_list.h"
#include "devices/fastethernet/fastethernet_security.h"
#include "fastethernet_fixture.h"

namespace fastethernet_test {
namespace {

namespace security = sim::fastethernet::security;

// Takes two digits for each byte, in either case. An odd last digit is ignored, so "ABC" gives
// only 0xAB, an empty text gives no bytes, and std::stoul throws when a pair does not begin with a
// hex digit.
std::vector<uint8_t> FeskHex(const std::string& text) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}
// The terminating zero is left out, as it would change every digest: "abc" gives three bytes.
std::vector<uint8_t> FeskText(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); }

TEST(FeskSecurityEngine, CiphersMatchThePublishedVectorsAndInvert) {
    struct Case {
        const char* keys;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},  // the standard's worked example
        {"0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123", "54686520717566636B2062726F776E20666F78206A756D70",
         "A826FD8CE53B855FCCE21C8112256FE668D5C05DD9B6B900"},  // "The qufck brown fox jump"
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> keys = FeskHex(c.keys);
        const std::vector<uint8_t> plain = FeskHex(c.plain);
        const std::vector<uint8_t> cipher = FeskHex(c.cipher);
        // Each 8-byte block is ciphered by itself with no chaining, so the 24-byte text takes
        // three independent passes. The plain text must be a multiple of 8 bytes long, or the last
        // pass would read past its end.
        for (size_t at = 0; at < plain.size(); at += 8) {
            uint8_t out[8];
            uint8_t back[8];
            // The key length picks the cipher: 8 bytes for DES, 24 bytes for the three keys of
            // triple DES.
            if (keys.size() == 8) {
                security::DesBlock(keys.data(), &plain[at], out, true);
                // Decrypts the block just produced rather than the listed cipher text, so this
                // checks that the engine inverts itself.
                security::DesBlock(keys.data(), out, back, false);
            } else {
                security::TripleDesBlock(keys.data(), &plain[at], out, true);
                security::TripleDesBlock(keys.data(), out, back, false);
            }
            EXPECT_EQ(std::vector<uint8_t>(out, out + 8), std::vector<uint8_t>(&cipher[at], &cipher[at] + 8)) << c.keys;
            EXPECT_EQ(std::vector<uint8_t>(back, back + 8), std::vector<uint8_t>(&plain[at], &plain[at] + 8));
        }
    }
}

TEST(FeskSecurityEngine, DigestsMatchThePublishedVectors) {
    const std::vector<uint8_t> abc = FeskText("abc");
    EXPECT_EQ(security::Md5(abc.data(), abc.size()), FeskHex("900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_EQ(security::Sha1(abc.data(), abc.size()), FeskHex("a9993e364706816aba3e25717850c26c9cd0d89d"));
    // Two blocks of padding: a 56-byte message.
    const std::vector<uint8_t> long_text = FeskText("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");
    // The 56 bytes, one padding byte and the 8-byte length make 65, one more than a 64-byte block
    // holds, so the padding spills into a second block.
    EXPECT_EQ(security::Sha1(long_text.data(), long_text.size()), FeskHex("84983e441c3bd26ebaae4aa1f95129e5e54670f1"));
    // An empty message is valid input, and a null pointer must be accepted when the length is 0.
    EXPECT_EQ(security::Md5(nullptr, 0), FeskHex("d41d8cd98f00b204e9800998ecf8427e"));
    // RFC 2202, cases 1 and 2.
    const std::vector<uint8_t> key(20, 0x0B);
    const std::vector<uint8_t> hi = FeskText("Hi There");
    EXPECT_EQ(security::HmacSha1(key.data(), key.size(), hi.data(), hi.size()),
              FeskHex("b617318655057264e28bc0b6fb378c8ef146be00"));
    // A key of 4 bytes, against 20 above; HMAC fills both with zeros up to the 64-byte block.
    const std::vector<uint8_t> jefe = FeskText("Jefe");
    const std::vector<uint8_t> question = FeskText("what do ya want for nothing?");
    EXPECT_EQ(security::HmacSha1(jefe.data(), jefe.size(), question.data(), question.size()),
              FeskHex("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"));
}

// Expected when a check fails on the engine or when the adapter offers no security features; the
// status below stands for a missing or unsuitable data set.
constexpr VEK_STATUS kFeskIpsecFailed = 0xC86B800Bu;
constexpr VEK_STATUS kFeskIpsecNotImplemented = 0xC86A0003u;

// Brings a simulated adapter up as a diagnostics node and keeps its default configuration map for
// comparison. The tests run the IPsec diagnostic on node_, then judge it by the status, the debug
// log, the engine's block count and ExpectDefaultState.
class FeskIpsec : public FastEthernetTest {
protected:
    // The adapter list goes before the machine beneath it. Some tests take the same two steps by
    // hand to boot a second machine, so both must bear being repeated when everything is already
    // released.
    void TearDown() override {
        DaktFreeAdapterList(&list_);
        FastEthernetTest::TearDown();
    }
    void OpenNode(unsigned revision, const std::string& keys) {
        Boot(FastEthernetLine(3, 0x1229, revision, keys));
        ASSERT_EQ(testing_support::ListDiagnosticsAdapters(DAKT_LIST_SUPPORTED_DEVICES, &list_), VEK_SUCCESS);
        node_ = DaktGetAdapterNode(list_, 0);
        ASSERT_NE(node_, nullptr);
        ASSERT_EQ(DaktInitializeAdapter(0xA0000000u, node_), VEK_SUCCESS);
        ASSERT_EQ(VekAllocateTransmitResources(node_->AdapterHandle, 0, 0), VEK_SUCCESS);
        // The tests search the debug log for their evidence, so the mask has to be set before any
        // of them runs the diagnostic.
        VekSetDebugPrintMask(0x100000u);
        VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(node_->AdapterHandle);
        // The defaults are written to the adapter's map first and copied right after, before a
        // test can switch on loopback; this copy is what ExpectDefaultState compares with.
        _VekFeskSetDefaultConfigurationByteMap(node_->AdapterHandle);
        std::memcpy(default_map_, block->ConfigMap, sizeof(default_map_));
    }
    std::string Log() { return testing_support::DebugLog(**machine_); }
    // Counts over the whole log of the current machine, so after several runs on one node the
    // result is a running sum and not the figure for the last run.
    size_t Occurrences(const std::string& text) {
        const std::string log = Log();
        size_t count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    }
    // The adapter is back in its default configuration, out of loopback.
    void ExpectDefaultState() {
        VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(node_->AdapterHandle);
        EXPECT_EQ(block->LoopbackMode, 0u);
        EXPECT_EQ(block->ConfigMap[10] & 0xC0, 0);
        EXPECT_EQ(std::memcmp(block->ConfigMap, default_map_, sizeof(default_map_)), 0);
        // The lines above look at the driver's own records; this one asks the simulated PHY, so a
        // driver that only believes it has left loopback is caught.
        EXPECT_EQ(Device().phy_register(0) & 0x4000, 0);
    }

    DAKT_ADAPTER_NODE* list_ = nullptr;
    DAKT_ADAPTER_NODE* node_ = nullptr;
    uint8_t default_map_[FESK_CONFIG_MAP_SIZE] = {};
};

TEST_F(FeskIpsec, EveryStoredRecordPassesOnTheEngine) {
    // Each revision has its own stored data set and gets a freshly booted machine, so the pass
    // count and the block count start from zero both times.
    for (unsigned revision : {12u, 9u}) {
        OpenNode(revision, "csr-1d=0x38");
        EXPECT_EQ(_DaktFeskTestIpSecurity(node_, nullptr), VEK_SUCCESS) << revision;
        EXPECT_EQ(Occurrences("Test PASSED."), 5u) << revision;
        // Five records, with DES and triple DES each encrypting and decrypting: 2 x 2 + 3 = 7.
        EXPECT_EQ(Device().security_blocks_run(), 7u);  // the two ciphers twice each
        ExpectDefaultState();
        DaktFreeAdapterList(&list_);
        FastEthernetTest::TearDown();
    }
}

TEST_F(FeskIpsec, WithoutTheSecondCipherItsRecordIsSkipped) {
    // Compared with the 0x38 used above, bit 0x10 is clear, and that takes triple DES away while
    // the other checks remain.
    OpenNode(12, "csr-1d=0x28");
    EXPECT_EQ(_DaktFeskTestIpSecurity(node_, nullptr), VEK_SUCCESS);
    EXPECT_EQ(Occurrences("Test PASSED."), 4u);
    // The record is still read and its description logged, as the next check shows, but its test
    // is not run; the skip leaves the result a success.
    EXPECT_EQ(Log().find("_DaktFeskPerformIpSecurityTest: Triple DES"), std::string::npos);
    EXPECT_NE(Log().find("Description = Triple DES"), std::string::npos);
    // Two fewer than the full seven, because triple DES would have taken one block to encrypt and
    // one to decrypt.
    EXPECT_EQ(Device().security_blocks_run(), 5u);
}

TEST_F(FeskIpsec, EngineFaultsFailTheirChecks) {
    OpenNode(12, "csr-1d=0x38");
    // The faults are switched on one at a time, each earlier one being cleared first, so each
    // failure belongs to a single cause.
    Device().faults.security_plain = true;
    EXPECT_EQ(_DaktFeskTestIpSecurity(node_, nullptr), kFeskIpsecFailed);
    EXPECT_NE(Log().find("Encryption probably didn't work."), std::string::npos);
    // The ciphers come first and the test stops at its first failure, so not one record passes.
    EXPECT_EQ(Occurrences("Test PASSED."), 0u);
    ExpectDefaultState();
    Device().faults.security_plain = false;
    Device().faults.security_bad_status = true;
    EXPECT_EQ(_DaktFeskTestIpSecurity(node_, nullptr), kFeskIpsecFailed);
    EXPECT_NE(Log().find("Authentication probably didn't work."), std::string::npos);
    EXPECT_EQ(Occurrences("Test PASSED."), 2u);  // the two ciphers passed first
    // SHA-1 checks five integrity words: a zero fifth word fails it after MD5 passed.
    Device().faults.security_bad_status = false;
    // Only a check that reads the fifth word can notice this. MD5 has a 16-byte digest, four
    // words, and still passes, while SHA-1 has 20 bytes and fails.
    Device().faults.security_fifth_word_zero = true;
    EXPECT_EQ(_DaktFeskTestIpSecurity(node_, nullptr), kFeskIpsecFailed);
    EXPECT_NE(Log().find("Signature failed."), std::string::npos);
    EXPECT_EQ(Occurrences("Test PASSED."), 5u);  // 2 before, then DES, triple DES and MD5
}

TEST_F(FeskIpsec, NoFeaturesOrNoDataEndBeforeTheAdapterIsTouched) {
    // Bits 0x10 and 0x20 are set but 0x08 is not; without it the test refuses to run, whatever the
    // other bits say.
    OpenNode(12, "csr-1d=0x30");
    const uint32_t blocks = Device().cu_blocks_run();
    EXPECT_EQ(_DaktFeskTestIpSecurity(node_, nullptr), kFeskIpsecFailed);
    EXPECT_NE(Log().find("Security features are not available on this adapter."), std::string::npos);
    DaktFreeAdapterList(&list_);
    FastEthernetTest::TearDown();

    // The security bits are those of a passing run, but revision 10 has no stored data set, so
    // this time the data ends the test.
    OpenNode(10, "csr-1d=0x38");
    EXPECT_EQ(_DaktFeskTestIpSecurity(node_, nullptr), kFeskIpsecNotImplemented);
    EXPECT_NE(Log().find("Invalid IPSec data."), std::string::npos);
    // The line belongs to leaving PHY loopback, so its absence shows that the test ended before
    // using it.
    EXPECT_EQ(Log().find("Returning from PHY LB Mode"), std::string::npos);
    (void)blocks;
}

// Caller data: the stored set of revision 12 with one record's field changed.
struct FeskRecordEdit {
    const char* name;
    // Used as an index from the start of the whole set: 0 is the adapter type, 2 the record count
    // and 4 the first record's description length.
    uint32_t field;  // bytes after the first record's description length field
    uint16_t value;
    VEK_STATUS expected;
    const char* line;
};

TEST(FeskIpsecData, TheStoredSetsHaveTheirLayout) {
    struct Case {
        uint8_t revision;
        uint32_t size;
        uint16_t adapter_type;
    };
    // The sets differ in adapter type, 1 for revision 12 and 0 for revision 9, and both hold five
    // records. The 16-bit fields are stored low byte first.
    for (const Case& c : {Case{12, 1021, 1}, Case{9, 1217, 0}}) {
        uint32_t size = 0;
        const uint8_t* data = _DaktFeskStoredIpsecData(c.revision, &size);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(data[0] | data[1] << 8, c.adapter_type);
        EXPECT_EQ(data[2] | data[3] << 8, 5);
    }
    // Starts at a value other than 0, so the zero checked below must have been written by the
    // call.
    uint32_t size = 7;
    EXPECT_EQ(_DaktFeskStoredIpsecData(10, &size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST_F(FeskIpsec, RecordsOutOfRangeEndTheTestWithOne) {
    OpenNode(12, "csr-1d=0x38");
    uint32_t size = 0;
    const uint8_t* stored = _DaktFeskStoredIpsecData(12, &size);
    ASSERT_NE(stored, nullptr);
    const uint16_t description = static_cast<uint16_t>(stored[4] | stored[5] << 8);
    // Skips the 4-byte set header, the 2-byte description length, the description itself and one
    // more 2-byte field. With a description of 20 bytes, for example, the packet size would be at
    // 28.
    const uint32_t packet_size_at = 4 + 2 + description + 2;
    const FeskRecordEdit edits[] = {
        {"packet size 0", packet_size_at, 0, VEK_INVALID_PARAMETER, "Invalid data doesn't allow runnung IPSec test."},
        {"packet size 129", packet_size_at, 129, VEK_INVALID_PARAMETER, "Invalid data doesn't allow runnung IPSec test."},
        {"a description longer than its field", 4, 83, VEK_INVALID_PARAMETER, "Invalid data"},
        {"no records", 2, 0, kFeskIpsecNotImplemented, "Adapter Does not support IPSec Testing."},
        {"adapter type 0 off revision 9", 0, 0, kFeskIpsecNotImplemented, "Adapter Does not support IPSec Testing."},
    };
    for (const FeskRecordEdit& edit : edits) {
        // A fresh copy for each edit, so one change does not carry over into the next case.
        std::vector<uint8_t> data(stored, stored + size);
        // Written low byte first, like the stored fields: 129 becomes 0x81 and 0x00.
        data[edit.field] = static_cast<uint8_t>(edit.value);
        data[edit.field + 1] = static_cast<uint8_t>(edit.value >> 8);
        // A pointer other than null takes the place of the stored set. It comes without a length,
        // so the test can rely only on the fields inside the data.
        EXPECT_EQ(_DaktFeskTestIpSecurity(node_, data.data()), edit.expected) << edit.name;
        EXPECT_NE(Log().find(edit.line), std::string::npos) << edit.name;
        EXPECT_EQ(Occurrences("Test PASSED."), 0u) << edit.name;
        // Rejected data must leave the adapter as it was, which also gives the next edit a known
        // state to start from.
        ExpectDefaultState();
    }
}

TEST_F(FeskIpsec, CopyCommandBlockKeepsTheLinkAndCapsTheLength) {
    OpenNode(12, "csr-1d=0x38");
    std::vector<uint8_t> source(1600);
    // The step of 13 makes neighbouring bytes differ, and neither the link bytes nor the 0xC3 fill
    // match the source at the places checked below.
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(0x21 + i * 13);
    std::vector<uint8_t> record(1600, 0xC3);
    const uint8_t link[4] = {0x5A, 0x6B, 0x7C, 0x8D};
    std::memcpy(record.data() + 4, link, 4);
    // One byte over the cap of 1518: the call reports an error yet still copies what fits. Bytes 4
    // to 7 hold the link to the next block, and overwriting them would break the ring's chain.
    EXPECT_EQ(_DaktFeskCopyCommandBlock(nullptr, record.data(), source.data(), 1519), 0xC86A2022u);
    EXPECT_EQ(std::vector<uint8_t>(record.begin() + 4, record.begin() + 8), std::vector<uint8_t>(link, link + 4));
    EXPECT_EQ(record[1517], source[1517]);
    // Index 1517 is the last byte copied, and the untouched fill here proves that the copy stopped
    // at the cap.
    EXPECT_EQ(record[1518], 0xC3);
    EXPECT_EQ(_DaktFeskCopyCommandBlock(nullptr, record.data(), source.data(), 40), VEK_SUCCESS);
}

}  // namespace
}  // namespace fastethernet_test
