// The receive status word from each error bit of an advanced write-back on
// its own: write-back word 2 bits 24-31 go to the status word's bits as the
// device's error table lays them out.
#include "txrx_fixture.h"

namespace tengigabit_txrx_test {
namespace receive_error_cases {

TEST_F(TxRxTest, EachAdvancedErrorBitMapsToItsOwnStatusBit) {
    Start();
    ASSERT_EQ(VekSetRxDescriptorType(handle_, 1), VEK_SUCCESS);
    struct Case {
        unsigned bit;  // in write-back word 2
        uint32_t word;
    };
    for (const Case& c : {Case{24, 0x3}, Case{25, 0x101}, Case{27, 0x201}, Case{28, 0x401}, Case{29, 0x801},
                          Case{30, 0x21}, Case{31, 0x41}}) {
        SCOPED_TRACE(c.bit);
        sim::ring::Completion marks;
        marks.errors = static_cast<uint8_t>(1u << (c.bit - 24));
        Device().receive_marks.push_back(marks);
        ASSERT_EQ(Send(Frame(60)), VEK_SUCCESS);
        EXPECT_EQ(Receive().word, c.word);
    }
}

}  // namespace receive_error_cases
}  // namespace tengigabit_txrx_test
