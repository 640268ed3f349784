// Flow segments: the header bits fields bring, raw fields, and the checks of
// an RSS segment's headers.
#include <gtest/gtest.h>

#include "merx_flow.h"
#include "merx_type.h"

namespace merx_flow_segment_test {

TEST(FlowSegments, FieldsBringTheirHeadersAndKeepTheirLocations) {
    merx_flow_segment seg = {};
    merx_flow_set_field(&seg, 14, 0x1234, 0x2345, 0x3456, true);  // UDP source port, a range
    merx_flow_set_field_prefix(&seg, 9, 0x4567, 0x5678, 24);      // IPv4 destination
    merx_flow_set_field(&seg, 7, 0x6789, 0x789A, 0x89AB, false);   // IP protocol: no header of its own
    EXPECT_EQ(seg.hdrs, MERX_FLOW_HDR_UDP | MERX_FLOW_HDR_IPV4);
    EXPECT_EQ(seg.match, (1ull << 14) | (1ull << 9) | (1ull << 7));
    EXPECT_EQ(seg.range, 1ull << 14);
    EXPECT_EQ(seg.fields[14].type, MERX_FLOW_FLD_TYPE_RANGE);
    EXPECT_EQ(seg.fields[14].last, 0x3456);
    EXPECT_EQ(seg.fields[9].type, MERX_FLOW_FLD_TYPE_PREFIX);
    EXPECT_EQ(seg.fields[9].mask, 0x5678);
    EXPECT_EQ(seg.fields[9].last, 24);
    EXPECT_EQ(seg.fields[7].type, MERX_FLOW_FLD_TYPE_REG);
    EXPECT_EQ(seg.fields[7].val, 0x6789);
    merx_flow_set_field(&seg, 26, 1, 2, 3, false);
    EXPECT_EQ(seg.hdrs & MERX_FLOW_HDR_BIT9, MERX_FLOW_HDR_BIT9);
}

// Two raw fields are kept; a third is only counted, for the build to refuse.
TEST(FlowSegments, RawFieldsBeyondTwoAreCountedNotStored) {
    merx_flow_segment seg = {};
    merx_flow_add_raw_field(&seg, 0x40, 3, 0x11, 0x22);
    merx_flow_add_raw_field(&seg, 0x52, 5, 0x33, 0x44);
    merx_flow_add_raw_field(&seg, 0x60, 7, 0x55, 0x66);
    EXPECT_EQ(seg.raws_cnt, 3);
    EXPECT_EQ(seg.raws[1].off, 0x52);
    EXPECT_EQ(seg.raws[1].info.type, MERX_FLOW_FLD_TYPE_SIZE);
    EXPECT_EQ(seg.raws[1].info.val, 0x33);
    EXPECT_EQ(seg.raws[1].info.mask, 0x44);
    EXPECT_EQ(seg.raws[1].info.last, 5);
    EXPECT_EQ(seg.raws[0].off, 0x40);
}

TEST(FlowSegments, AnRssSegmentNeedsOneIpHeaderAndAtMostOneTransport) {
    struct Case {
        uint64_t fields;
        uint32_t hdrs;
        int32_t status;
    };
    const Case cases[] = {
        {0x3000, 0, MERX_ERR_CFG},                   // TCP ports alone: no IP header
        {0x3000, MERX_FLOW_HDR_IPV4, MERX_SUCCESS},
        {0x3300, 0, MERX_SUCCESS},                   // the address fields bring IPv4
        {0x300, MERX_FLOW_HDR_IPV6, MERX_ERR_CFG},   // IPv4 and IPv6
        {0x300, MERX_FLOW_HDR_ETH, MERX_ERR_INVALID_PARAM},
        {0xC00, MERX_FLOW_HDR_UDP | MERX_FLOW_HDR_SCTP, MERX_ERR_CFG},
        {0x30C00, 0, MERX_SUCCESS},
        {(1ull << 40) | 0x300, 0, MERX_SUCCESS},     // bits above 26 are ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.fields << " " << c.hdrs);
        merx_flow_segment seg = {};
        EXPECT_EQ(merx_flow_set_rss_segment(&seg, c.fields, c.hdrs), c.status);
        EXPECT_EQ(seg.match, c.fields & ((1ull << 27) - 1));
        if (c.fields == 0x3300) {
            EXPECT_EQ(seg.fields[12].val, MERX_FLOW_FLD_OFF_INVAL);
            EXPECT_EQ(seg.fields[12].last, MERX_FLOW_FLD_OFF_INVAL);
        }
    }
}

}  // namespace merx_flow_segment_test
