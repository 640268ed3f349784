// TLV messages: encodings, validation, parsing, dispatch and handler tables.
#include <cstring>

#include "mailbox_fixture.h"

namespace switchhost_mailbox_test {
namespace {

// Shared by the tests through CountingHandler and not cleared between them, so a test that checks
// the count must set it to zero first.
int tlv_handler_calls = 0;
// Points into the message array of the test that parsed it, so it is meaningful only while that
// array lives.
uint32_t* tlv_seen_attr3 = nullptr;

// Ignores the device and mailbox, which lets tests pass null for both. The return value 0x1234 is
// there to be recognised when it comes back out of drell_tlv_msg_parse.
int32_t CountingHandler(drell_hw*, uint32_t** results, drell_mbx_info*) {
    ++tlv_handler_calls;
    tlv_seen_attr3 = results[3];
    return 0x1234;
}

// Attribute 3 must be exactly four bytes. The DRELL_TLV_END row closes the table.
const drell_tlv_attr kTlvTestAttrs[] = {{3, DRELL_TLV_UNSIGNED, 4}, {DRELL_TLV_END, 0, 0}};
const drell_msg_data kTlvTestTable[] = {{7, kTlvTestAttrs, CountingHandler}, {DRELL_TLV_END, nullptr, drell_tlv_msg_error}};

// Encodes a header word the way the format describes it.
uint32_t Hdr(uint32_t id, uint32_t len, bool message) { return id | (message ? 0x10000u : 0) | len << 20; }

TEST(TlvMessages, BuildersWriteTheDocumentedWords) {
    uint32_t msg[32];
    // The fill makes any byte a builder leaves unwritten show up, such as the upper half of the
    // word holding 0xABCD or the two bytes after the string.
    std::memset(msg, 0xA5, sizeof(msg));
    const uint8_t mac[6] = {0x02, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    const uint32_t le[2] = {0x11223344u, 0x55667788u};
    ASSERT_EQ(drell_tlv_msg_init(msg, 0x123), 0);
    ASSERT_EQ(drell_tlv_attr_put_value(msg, 4, 0xABCD, 0, 2), 0);
    ASSERT_EQ(drell_tlv_attr_put_value(msg, 6, 0x89ABCDEFu, 0x01234567u, 8), 0);
    ASSERT_EQ(drell_tlv_attr_put_bool(msg, 9), 0);
    ASSERT_EQ(drell_tlv_attr_put_mac_vlan(msg, 2, mac, 0x8FED), 0);
    ASSERT_EQ(drell_tlv_attr_put_le_struct(msg, 11, le, 8), 0);
    ASSERT_EQ(drell_tlv_attr_put_null_string(msg, 1, "drell"), 0);
    // The message length counts each attribute's header plus its value rounded up to whole words,
    // while an attribute's own header keeps the exact byte count. The string "drell" with its zero
    // is 6 bytes, so its header says 6 but it adds 4 + 8 = 12. The total of 60 gives a first word
    // of 0x03C10123.
    const uint32_t expected[] = {
        Hdr(0x123, 8 + 12 + 4 + 12 + 12 + 12, true),
        Hdr(4, 2, false), 0xABCD,
        Hdr(6, 8, false), 0x89ABCDEFu, 0x01234567u,
        Hdr(9, 0, false),
        Hdr(2, 6, false), 0x3D2C1B02u, 0x8FED5F4Eu,
        Hdr(11, 8, false), 0x11223344u, 0x55667788u,
        Hdr(1, 6, false), 0x6C657264u, 0x0000006Cu,
    };
    for (size_t i = 0; i < sizeof(expected) / 4; ++i) EXPECT_EQ(msg[i], expected[i]) << "dword " << i;
}

TEST(TlvMessages, PutValueOfLengthThreeLeavesTheMessageAlone) {
    uint32_t msg[4] = {0, 0x5A5A5A5Au, 0x5A5A5A5Au, 0x5A5A5A5Au};
    ASSERT_EQ(drell_tlv_msg_init(msg, 2), 0);
    // The refusal has to come before anything is written: the header still has length 0 and the
    // marker word survives.
    EXPECT_EQ(drell_tlv_attr_put_value(msg, 1, 0x123456, 0, 3), DRELL_ERR_PARAM);
    EXPECT_EQ(msg[0], Hdr(2, 0, true));
    EXPECT_EQ(msg[1], 0x5A5A5A5Au);
}

TEST(TlvMessages, NestedAttributesCountOnlyWhenFilled) {
    uint32_t msg[32] = {};
    ASSERT_EQ(drell_tlv_msg_test_create(msg, 1u << 12), 0);  // nest with nothing in it
    EXPECT_EQ(msg[0], Hdr(0, 0, true));
    // Bits from 12 up choose attributes inside the nest, so bit 17 means nested attribute 5. It
    // takes 4 + 4 = 8 bytes, the nest's length, and the nest's own header makes the message 12.
    ASSERT_EQ(drell_tlv_msg_test_create(msg, (1u << 5) << 12), 0);
    const uint32_t expected[] = {Hdr(0, 12, true), Hdr(12, 8, false), Hdr(5, 4, false), 0x87654321u};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(msg[i], expected[i]) << "dword " << i;
}

TEST(TlvMessages, AttributeValidationByType) {
    // A string's last counted byte must be zero. With length 6 that is the second byte of the
    // second word: 0x0000006C passes, while 0x0000786C fails on 0x78 although zeros follow it.
    const struct {
        uint32_t attr[4];
        int32_t result;
    } cases[] = {
        {{Hdr(1, 6, false), 0x6C657264u, 0x0000006Cu, 0}, DRELL_SUCCESS},
        {{Hdr(1, 6, false), 0x6C657264u, 0x0000786Cu, 0}, DRELL_ERR_PARAM},  // no final zero
        {{Hdr(2, 6, false), 0x3D2C1B02u, 0x0FED5F4Eu, 0}, DRELL_SUCCESS},
        {{Hdr(2, 8, false), 0x3D2C1B02u, 0x0FED5F4Eu, 0}, DRELL_ERR_PARAM},  // MAC of 8
        {{Hdr(3, 2, false), 0x87, 0, 0}, DRELL_ERR_PARAM},                   // unsigned 1 given 2
        {{Hdr(14, 0, false), 0, 0, 0}, DRELL_NOT_IMPLEMENTED},               // not in the table
        {{Hdr(5, 4, true), 0x87654321u, 0, 0}, DRELL_ERR_PARAM},             // message bit
    };
    for (const auto& c : cases) {
        EXPECT_EQ(drell_tlv_attr_validate(c.attr, drell_tlv_msg_test_attr), c.result) << std::hex << c.attr[0];
    }
}

TEST(TlvMessages, ParseRefusesWhatDoesNotFitAndStopsAtForeignIds) {
    uint32_t* results[DRELL_TLV_RESULTS];
    // The attribute claims 8 bytes but the message holds only 4 of payload.
    uint32_t overrun[] = {Hdr(7, 8, true), Hdr(3, 8, false), 0x11, 0x22};
    EXPECT_EQ(drell_tlv_attr_parse(overrun, results, kTlvTestAttrs), DRELL_ERR_PARAM);
    // A well-formed attribute sticking out of its message is not taken.
    uint32_t sticking_out[] = {Hdr(7, 4, true), Hdr(3, 4, false), 0x11};
    // The message's 4 bytes cover only the attribute's header, so its value word lies past the
    // end.
    EXPECT_EQ(drell_tlv_attr_parse(sticking_out, results, kTlvTestAttrs), DRELL_ERR_PARAM);
    // The array was declared without initial values, so this null was put there by the parser.
    EXPECT_EQ(results[3], nullptr);
    uint32_t foreign[] = {Hdr(7, 12, true), Hdr(3, 4, false), 0x33445566u, Hdr(40, 0, false)};
    tlv_handler_calls = 0;
    EXPECT_EQ(drell_tlv_attr_parse(foreign, results, kTlvTestAttrs), DRELL_NOT_IMPLEMENTED);
    // An unknown attribute does not stop dispatch: the handler still runs with what was parsed
    // before id 40, and its return value is passed on.
    EXPECT_EQ(drell_tlv_msg_parse(nullptr, foreign, nullptr, kTlvTestTable), 0x1234);
    EXPECT_EQ(tlv_handler_calls, 1);
    // Results point at the attribute's header inside the message, not at a copy or at the value.
    EXPECT_EQ(tlv_seen_attr3, &foreign[1]);
    uint32_t not_message[] = {Hdr(7, 8, false), Hdr(3, 4, false), 0x33445566u};
    EXPECT_EQ(drell_tlv_msg_parse(nullptr, not_message, nullptr, kTlvTestTable), DRELL_ERR_PARAM);
    EXPECT_EQ(tlv_handler_calls, 1);
    uint32_t unknown[] = {Hdr(9, 0, true)};
    // Id 9 matches no row before the end of the table, so CountingHandler is not involved.
    EXPECT_EQ(drell_tlv_msg_parse(nullptr, unknown, nullptr, kTlvTestTable), DRELL_NOT_IMPLEMENTED);
}

TEST(TlvMessages, HandlerTablesMustBeOrderedAndComplete) {
    const drell_tlv_attr unordered[] = {{4, DRELL_TLV_BOOL, 0}, {2, DRELL_TLV_BOOL, 0}, {DRELL_TLV_END, 0, 0}};
    const drell_msg_data bad_attrs[] = {{1, unordered, CountingHandler}, {DRELL_TLV_END, nullptr, drell_tlv_msg_error}};
    const drell_msg_data no_handler[] = {{1, nullptr, nullptr}, {DRELL_TLV_END, nullptr, drell_tlv_msg_error}};
    const drell_msg_data unordered_ids[] = {
        {3, nullptr, CountingHandler}, {2, nullptr, CountingHandler}, {DRELL_TLV_END, nullptr, drell_tlv_msg_error}};
    // Each table has a single defect: attribute ids descending from 4 to 2, a null handler, or
    // message ids descending from 3 to 2.
    for (const drell_msg_data* table : {bad_attrs, no_handler, unordered_ids}) {
        EXPECT_EQ(drell_mbx_validate_handlers(table), DRELL_ERR_PARAM);
    }
    for (const drell_msg_data* table : {drell_sm_msg_handlers_pf, drell_vf_msg_handlers_pf, drell_pf_msg_handlers_vf}) {
        EXPECT_EQ(drell_mbx_validate_handlers(table), DRELL_SUCCESS);
    }
}

// Mailbox set-up needs the hardware structure of an opened device, unlike the tests above.
class TlvMailbox : public MailboxTest {};

TEST_F(TlvMailbox, AnInvalidHandlerTableFailsTheMailboxSetUp) {
    BootAndOpen("");
    const drell_msg_data no_handler[] = {{1, nullptr, nullptr}, {DRELL_TLV_END, nullptr, drell_tlv_msg_error}};
    drell_vf_info vf = {};
    EXPECT_EQ(drell_pfvf_mbx_init(&Hw(), &vf.mbx, no_handler, 0), DRELL_ERR_PARAM);
    EXPECT_EQ(drell_sm_mbx_init(&Hw(), &vf.mbx, no_handler), DRELL_ERR_PARAM);
    // This table passes validation, so the different error comes from the 64, one past the last of
    // 64 VFs numbered from zero.
    EXPECT_EQ(drell_pfvf_mbx_init(&Hw(), &vf.mbx, drell_vf_msg_handlers_pf, 64), DRELL_ERR_MBX_NONE);
}

}  // namespace
}  // namespace switchhost_mailbox_test
