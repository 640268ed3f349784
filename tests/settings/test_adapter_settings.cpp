// The adapter's settings records, the scaled-value arithmetic of time sync,
// the SDP clock rule, and the small adapter services.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "settings_fixture.h"
#include "sim_kwmodule.h"
#include "vek_settings.h"

using settings_test::Answers;
using settings_test::SettingsTest;

namespace {

using Pair = std::pair<uint32_t, uint32_t>;

// The first ten candidates: the defaults of an empty table.
const std::vector<Pair> kFirstCandidates = {{31, 37},   {67, 71},   {101, 103}, {133, 137}, {167, 169},
                                            {199, 203}, {233, 239}, {269, 241}, {271, 277}, {307, 311}};

// Reduces each default filter to one pair. That loses nothing as long as the port and the number
// on each side are equal, which is checked here on every use; an inequality is reported but does
// not stop the conversion.
std::vector<Pair> TupleDefaults(const VEK_TUPLE_FILTER_CONFIGURATION& record) {
    std::vector<Pair> pairs;
    for (const VEK_TUPLE_FILTER& filter : record.DefaultFilters) {
        EXPECT_EQ(filter.FirstPort, filter.FirstNumber);
        EXPECT_EQ(filter.SecondPort, filter.SecondNumber);
        pairs.emplace_back(filter.FirstNumber, filter.SecondNumber);
    }
    return pairs;
}

// Kept apart from the pairs because the protocol index depends on the MAC type while the pairs do
// not.
std::vector<int> ProtocolIndexes(const VEK_TUPLE_FILTER_CONFIGURATION& record) {
    std::vector<int> indexes;
    for (const VEK_TUPLE_FILTER& filter : record.DefaultFilters) indexes.push_back(filter.ProtocolIndex);
    return indexes;
}

// Members of the 4-byte packed time records, read by value.
uint64_t U64(uint64_t value) { return value; }

// Copies the four bytes out with memcpy, since a byte array need not be aligned for a 32-bit read.
// The word comes back in the host's byte order, and the caller must keep offset + 4 within the
// address.
uint32_t AddressWord(const uint8_t* address, uint32_t offset) {
    uint32_t word = 0;
    std::memcpy(&word, address + offset, sizeof(word));
    return word;
}

}  // namespace

// ---- Tuple filters -----------------------------------------------------------------

class TupleFilters : public SettingsTest {
protected:
    // The base SetUp has to run first: it brings up the library and installs the family that
    // claims the function opened here. The handle is asserted because stored() dereferences its
    // structure without a check.
    void SetUp() override {
        SettingsTest::SetUp();
        handle_ = Open(3);
        ASSERT_NE(handle_, nullptr);
    }
    VEK_ADAPTER_HANDLE handle() const { return handle_; }
    // Reads the adapter's structure directly, so the setter's tests do not depend on the getter.
    // It is a reference to the live record: a later store shows through it.
    const VEK_TUPLE_FILTER_CONFIGURATION& stored() { return VekGetAdapterStructure(handle_)->TupleFilterConfiguration; }

    VEK_ADAPTER_HANDLE handle_ = nullptr;
    // GoogleTest builds a new fixture object for each test, so the record and the entries start
    // zeroed every time. Within one test they carry over from call to call unless they are
    // cleared.
    VEK_TUPLE_FILTER_CONFIGURATION record = {};
    VEK_TUPLE_FILTER entries[4] = {};
};

TEST_F(TupleFilters, EmptyTableGetsTheFirstTenCandidates) {
    const struct {
        VEK_MAC_TYPE MacType;
        std::vector<int> Protocols;
    } kCases[] = {
        {64, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {63, {0, 1, 2, 0, 1, 2, 0, 1, 2, 0}},
        {20, {0, 1, 2, 0, 1, 2, 0, 1, 2, 0}},
    };
    // SetUp already holds bus 3, so the extra adapters start at bus 4, one bus for each MAC type.
    uint8_t bus = 4;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.MacType);
        // The type has to be set before Open, since the adapter under test is the one opened next;
        // the assertion on VekGetMacType confirms that it took effect.
        family_->mac_type = c.MacType;
        VEK_ADAPTER_HANDLE adapter = Open(bus++);
        ASSERT_EQ(VekGetMacType(adapter), c.MacType);
        // The family reports no filters, but the load flag still requires a non-null Entries
        // pointer: with a null one the call is refused.
        record.Entries = entries;
        ASSERT_EQ(VekSetTupleFilterConfiguration(adapter, &record, TRUE), VEK_SUCCESS);
        const VEK_TUPLE_FILTER_CONFIGURATION& defaults = VekGetAdapterStructure(adapter)->TupleFilterConfiguration;
        EXPECT_EQ(TupleDefaults(defaults), kFirstCandidates);
        // MAC type 64 gives every default the protocol index 0. For types 63 and 20 the index is
        // the filter's position modulo 3, so the tenth filter, at position 9, is back at 0.
        EXPECT_EQ(ProtocolIndexes(defaults), c.Protocols);
    }
}

// A candidate is passed over when its first value is an entry's first number
// or first port, or its second value an entry's second number or second port.
TEST_F(TupleFilters, CallerEntryThatTakesADefaultShiftsTheDefaults) {
    // With two filters reported, both entries are examined. The loop below puts the taken value in
    // entries[1], which shows that the search does not stop at the first entry.
    Answers().tuple_filter_count = 2;
    // The two sides are compared separately. A 31 on the first side hits the candidate {31, 37}
    // and moves the first default to {67, 71}; a 37 on the first side or a 31 on the second hits
    // nothing, so {31, 37} stays.
    const struct {
        const char* Field;
        void (*Set)(VEK_TUPLE_FILTER&);
        Pair First;
    } kCases[] = {
        {"first number 31", [](VEK_TUPLE_FILTER& e) { e.FirstNumber = 31; }, {67, 71}},
        {"first port 31", [](VEK_TUPLE_FILTER& e) { e.FirstPort = 31; }, {67, 71}},
        {"second number 37", [](VEK_TUPLE_FILTER& e) { e.SecondNumber = 37; }, {67, 71}},
        {"second port 37", [](VEK_TUPLE_FILTER& e) { e.SecondPort = 37; }, {67, 71}},
        {"first port 37", [](VEK_TUPLE_FILTER& e) { e.FirstPort = 37; }, {31, 37}},
        {"second number 31", [](VEK_TUPLE_FILTER& e) { e.SecondNumber = 31; }, {31, 37}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Field);
        // Clears what the previous row set; a value left behind would go on blocking its
        // candidate.
        std::memset(entries, 0, sizeof(entries));
        c.Set(entries[1]);
        record.Entries = entries;
        ASSERT_EQ(VekSetTupleFilterConfiguration(handle(), &record, TRUE), VEK_SUCCESS);
        EXPECT_EQ(TupleDefaults(stored())[0], c.First);
    }

    // Two entries that take the first two candidates.
    std::memset(entries, 0, sizeof(entries));
    // The first entry blocks {31, 37} by its port and the second blocks {67, 71} by its number.
    // Ten defaults are still made, so the list starts at {101, 103} and takes two candidates from
    // beyond the usual ten, {341, 343} and {373, 377}.
    entries[0].FirstPort = 31;
    entries[1].SecondNumber = 71;
    ASSERT_EQ(VekSetTupleFilterConfiguration(handle(), &record, TRUE), VEK_SUCCESS);
    const std::vector<Pair> expected = {{101, 103}, {133, 137}, {167, 169}, {199, 203}, {233, 239},
                                        {269, 241}, {271, 277}, {307, 311}, {341, 343}, {373, 377}};
    EXPECT_EQ(TupleDefaults(stored()), expected);
    EXPECT_EQ(stored().Entries[1].SecondNumber, 71u);
}

TEST_F(TupleFilters, DefaultsKeepTheCallersOtherBytes) {
    record.Entries = entries;
    record.Settings[0] = 0x42;
    // These bytes are not among the fields that the defaults fill in, even though the second lies
    // inside a default filter. Filling the defaults must therefore write single fields and not
    // replace whole filters.
    record.DefaultFilters[3].Further[6] = 0x5A;
    ASSERT_EQ(VekSetTupleFilterConfiguration(handle(), &record, TRUE), VEK_SUCCESS);
    EXPECT_EQ(stored().Settings[0], 0x42);
    EXPECT_EQ(stored().DefaultFilters[3].Further[6], 0x5A);
    EXPECT_NE(stored().Entries, entries);  // the structure keeps a table of its own
}

TEST_F(TupleFilters, StoringWithoutTheLoadFlagNeedsATable) {
    record.Entries = entries;
    // A store without the load flag does not create a table, so on a fresh adapter it fails and
    // leaves Entries null.
    EXPECT_EQ(VekSetTupleFilterConfiguration(handle(), &record, FALSE), VEK_RESOURCE_ALLOCATION_FAILED);
    EXPECT_EQ(stored().Entries, nullptr);

    // From here on the family reports two filters, and the load that follows gives the adapter its
    // own table. The pointer taken from it is compared after each later call.
    Answers().tuple_filter_count = 2;
    entries[0].FirstNumber = 1000;
    ASSERT_EQ(VekSetTupleFilterConfiguration(handle(), &record, TRUE), VEK_SUCCESS);
    VEK_TUPLE_FILTER* table = stored().Entries;

    // Without the flag only the record is stored; the table stays as it was.
    entries[0].FirstNumber = 2000;
    record.Settings[5] = 9;
    ASSERT_EQ(VekSetTupleFilterConfiguration(handle(), &record, FALSE), VEK_SUCCESS);
    EXPECT_EQ(stored().Entries, table);
    // The caller's entry now says 2000 but the stored one still says 1000: only the load flag
    // copies entries.
    EXPECT_EQ(table[0].FirstNumber, 1000u);
    EXPECT_EQ(stored().Settings[5], 9);

    // With the flag and no entries: the record is stored, then the call fails.
    record.Entries = nullptr;
    record.Settings[5] = 10;
    // The failure is not without effect: Settings[5] has already become 10 when the missing
    // entries are noticed. The adapter's table pointer must survive it, or the table would be lost
    // to later calls and to the release.
    EXPECT_EQ(VekSetTupleFilterConfiguration(handle(), &record, TRUE), VEK_INVALID_PARAMETER);
    EXPECT_EQ(stored().Settings[5], 10);
    EXPECT_EQ(stored().Entries, table);

    // A null record and a handle that is not in the table of open adapters give the same status.
    EXPECT_EQ(VekSetTupleFilterConfiguration(handle(), nullptr, TRUE), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekSetTupleFilterConfiguration(stranger(), &record, TRUE), VEK_INVALID_PARAMETER);
}

TEST_F(TupleFilters, GetterFillsTheCallersTableAndKeepsItsPointer) {
    Answers().tuple_filter_count = 2;
    entries[0].FirstNumber = 11;
    entries[1].SecondPort = 22;
    record.Entries = entries;
    ASSERT_EQ(VekSetTupleFilterConfiguration(handle(), &record, TRUE), VEK_SUCCESS);

    // Room for the two filters the family reports; the getter writes the entries through the
    // pointer the caller has put into the record.
    VEK_TUPLE_FILTER copies[2] = {};
    VEK_TUPLE_FILTER_CONFIGURATION out = {};
    out.Entries = copies;
    ASSERT_EQ(VekGetTupleFilterConfiguration(handle(), &out), VEK_SUCCESS);
    // The whole record is copied out, yet the caller's pointer must be the one left in it. Handing
    // out the adapter's own pointer would let the caller write to the stored table.
    EXPECT_EQ(out.Entries, copies);
    EXPECT_EQ(copies[0].FirstNumber, 11u);
    EXPECT_EQ(copies[1].SecondPort, 22u);
    EXPECT_EQ(TupleDefaults(out), TupleDefaults(stored()));

    // A null Entries asks for the record alone: it stays null and the call still succeeds.
    VEK_TUPLE_FILTER_CONFIGURATION record_only = {};
    ASSERT_EQ(VekGetTupleFilterConfiguration(handle(), &record_only), VEK_SUCCESS);
    EXPECT_EQ(record_only.Entries, nullptr);
    EXPECT_EQ(TupleDefaults(record_only), TupleDefaults(stored()));
    EXPECT_EQ(VekGetTupleFilterConfiguration(stranger(), &record_only), VEK_INVALID_PARAMETER);
}

// ---- Trafsort filters ------------------------------------------------------------------

class TrafsortFilters : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        family_->mac_type = 64;  // the MAC type plays no part here
        handle_ = Open(3);
        ASSERT_NE(handle_, nullptr);
    }
    VEK_ADAPTER_HANDLE handle() const { return handle_; }
    const VEK_TRAFSORT_CONFIGURATION& stored() { return VekGetAdapterStructure(handle_)->TrafsortConfiguration; }

    VEK_ADAPTER_HANDLE handle_ = nullptr;
    VEK_TRAFSORT_CONFIGURATION record = {};
    VEK_TRAFSORT_FILTER entries[2] = {};
};

// With MAC type 64 the tuple defaults all have protocol index 0, whereas these still cycle through
// 0, 1 and 2. The numbers come from the same candidates: the first filter has 31 as source port
// and in its source address, 37 as destination port and in its destination address.
TEST_F(TrafsortFilters, DefaultsOfAnEmptyTable) {
    record.Entries = entries;
    ASSERT_EQ(VekSetTrafsortConfiguration(handle(), &record, TRUE), VEK_SUCCESS);
    for (uint32_t i = 0; i < VEK_DEFAULT_FILTER_COUNT; ++i) {
        SCOPED_TRACE(i);
        const VEK_TRAFSORT_FILTER& filter = stored().DefaultFilters[i];
        EXPECT_EQ(filter.Leading, 1);
        // The value goes into the address word at offset 12; the source address's first word stays
        // zero.
        EXPECT_EQ(AddressWord(filter.SourceAddress, 12), kFirstCandidates[i].first);
        EXPECT_EQ(AddressWord(filter.DestinationAddress, 12), kFirstCandidates[i].second);
        EXPECT_EQ(AddressWord(filter.SourceAddress, 0), 0u);
        EXPECT_EQ(filter.SourcePort, kFirstCandidates[i].first);
        EXPECT_EQ(filter.DestinationPort, kFirstCandidates[i].second);
        EXPECT_EQ(filter.NetworkType, 0x0800);
        EXPECT_EQ(filter.ProtocolIndex, i % 3);
    }
}

// The collision test reads the same address word that the defaults use.
TEST_F(TrafsortFilters, CollisionsUseTheDefaultsAddressWord) {
    Answers().trafsort_filter_count = 2;
    const uint32_t taken = 31;
    record.Entries = entries;

    // A 31 at offset 12 of the source address blocks {31, 37}, so the first default moves on to
    // 67.
    std::memcpy(entries[1].SourceAddress + 12, &taken, sizeof(taken));
    ASSERT_EQ(VekSetTrafsortConfiguration(handle(), &record, TRUE), VEK_SUCCESS);
    EXPECT_EQ(stored().DefaultFilters[0].SourcePort, 67);

    std::memset(entries, 0, sizeof(entries));
    // The same 31 at offset 0 blocks nothing and the first default is 31 again. A search through
    // the wrong word would swap the results of these two steps.
    std::memcpy(entries[1].SourceAddress, &taken, sizeof(taken));
    ASSERT_EQ(VekSetTrafsortConfiguration(handle(), &record, TRUE), VEK_SUCCESS);
    EXPECT_EQ(stored().DefaultFilters[0].SourcePort, 31);

    std::memset(entries, 0, sizeof(entries));
    // A port collides on its own as well: 37 as destination port, with both addresses zero, is
    // enough to pass over {31, 37}.
    entries[0].DestinationPort = 37;
    ASSERT_EQ(VekSetTrafsortConfiguration(handle(), &record, TRUE), VEK_SUCCESS);
    EXPECT_EQ(stored().DefaultFilters[0].SourcePort, 67);

    // Reads back what the last store loaded, the entry with destination port 37, and checks that
    // the caller's pointer is kept as it is for tuple filters.
    VEK_TRAFSORT_FILTER copies[2] = {};
    VEK_TRAFSORT_CONFIGURATION out = {};
    out.Entries = copies;
    ASSERT_EQ(VekGetTrafsortConfiguration(handle(), &out), VEK_SUCCESS);
    EXPECT_EQ(copies[0].DestinationPort, 37);
    EXPECT_EQ(out.Entries, copies);
}

// ---- IPsec and the plain records ---------------------------------------------------------

class SettingsRecords : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        handle_ = Open(3);
        ASSERT_NE(handle_, nullptr);
        // Points into the open adapter, so the tests can look at the stored records, and even
        // alter the signature, without going through the accessors. It is valid only until the
        // adapter is released.
        adapter_ = VekGetAdapterStructure(handle_);
    }
    VEK_ADAPTER_HANDLE handle() const { return handle_; }

    VEK_ADAPTER_HANDLE handle_ = nullptr;
    VEK_ADAPTER_STRUCTURE* adapter_ = nullptr;
};

TEST_F(SettingsRecords, IpSecStoresItsOwnCopyOfTheSaTable) {
    // The family's limit equals SaCount here, and the marked entry is the last of the three, so a
    // copy that ended early would be noticed.
    Answers().ipsec_max_sa_count = 3;
    VEK_IPSEC_SA sas[3] = {};
    sas[2].FrameSpi = 0x1234;
    VEK_IPSEC_CONFIGURATION record = {};
    record.SaTable = sas;
    record.SaCount = 3;
    record.ReceiveEnable = TRUE;
    ASSERT_EQ(VekSetIpSecConfiguration(handle(), &record), VEK_SUCCESS);
    VEK_IPSEC_SA* table = adapter_->IpsecConfiguration.SaTable;
    ASSERT_NE(table, nullptr);
    // The stored pointer must differ from the caller's: the array is local to this test and is
    // gone by the time TearDown releases the adapter.
    EXPECT_NE(table, sas);
    EXPECT_EQ(table[2].FrameSpi, 0x1234u);
    EXPECT_EQ(adapter_->IpsecConfiguration.SaCount, 3);

    // A later store copies into the same table; one without a table keeps it.
    sas[2].FrameSpi = 0x5678;
    ASSERT_EQ(VekSetIpSecConfiguration(handle(), &record), VEK_SUCCESS);
    EXPECT_EQ(adapter_->IpsecConfiguration.SaTable, table);
    EXPECT_EQ(table[2].FrameSpi, 0x5678u);
    // With no table given, the other fields are still stored, CurrentSaIndex among them, but the
    // null must not replace the adapter's own pointer. Both the pointer and the entry's 0x5678 are
    // checked for that.
    record.SaTable = nullptr;
    record.CurrentSaIndex = 2;
    ASSERT_EQ(VekSetIpSecConfiguration(handle(), &record), VEK_SUCCESS);
    EXPECT_EQ(adapter_->IpsecConfiguration.SaTable, table);
    EXPECT_EQ(table[2].FrameSpi, 0x5678u);

    VEK_IPSEC_SA copies[3] = {};
    VEK_IPSEC_CONFIGURATION out = {};
    // As with the filter getters, the entries are written to the caller's array and the pointer in
    // the returned record stays the caller's.
    out.SaTable = copies;
    ASSERT_EQ(VekGetIpSecConfiguration(handle(), &out), VEK_SUCCESS);
    EXPECT_EQ(out.SaTable, copies);
    EXPECT_EQ(out.CurrentSaIndex, 2);
    EXPECT_EQ(copies[2].FrameSpi, 0x5678u);

    EXPECT_EQ(VekSetIpSecConfiguration(handle(), nullptr), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekGetIpSecConfiguration(stranger(), &out), VEK_INVALID_PARAMETER);
}

TEST_F(SettingsRecords, PlainRecordsRoundTrip) {
    VEK_MACSEC_CONFIGURATION macsec = {};
    // Marks two array elements and then compares every byte of the record, so a field left out of
    // either copy would show.
    macsec.TransmitKey[15] = 0x77;
    macsec.Reserved[139] = 0x66;
    ASSERT_EQ(VekSetMacSecConfiguration(handle(), &macsec), VEK_SUCCESS);
    VEK_MACSEC_CONFIGURATION macsec_out = {};
    ASSERT_EQ(VekGetMacSecConfiguration(handle(), &macsec_out), VEK_SUCCESS);
    EXPECT_EQ(std::memcmp(&macsec, &macsec_out, sizeof(macsec)), 0);

    VEK_TIMESYNC_SETTINGS timesync = {};
    timesync.Mode = 1;
    // The negative exponent makes sure that the sign survives the round trip.
    timesync.SdpPeriod = {12345, -2};
    timesync.SdpEnable = TRUE;
    ASSERT_EQ(VekSetTimesyncSettings(handle(), &timesync), VEK_SUCCESS);
    VEK_TIMESYNC_SETTINGS timesync_out = {};
    ASSERT_EQ(VekGetTimesyncSettings(handle(), &timesync_out), VEK_SUCCESS);
    EXPECT_EQ(std::memcmp(&timesync, &timesync_out, sizeof(timesync)), 0);

    ASSERT_EQ(VekSetTimesyncSystemTimerPeriod(handle(), {8, -1}), VEK_SUCCESS);
    VEK_SCALED_VALUE period = {};
    ASSERT_EQ(VekGetTimesyncSystemTimerPeriod(handle(), &period), VEK_SUCCESS);
    EXPECT_EQ(U64(period.Mantissa), 8u);
    EXPECT_EQ(period.Exponent, -1);

    uint32_t mss = 0;
    ASSERT_EQ(VekSetTsoMss(handle(), 560), VEK_SUCCESS);
    ASSERT_EQ(VekGetTsoMss(handle(), &mss), VEK_SUCCESS);
    EXPECT_EQ(mss, 560u);

    const VEK_QUPLEX_CONFIGURATION quplex = {TRUE, {}, 4, 8};
    ASSERT_EQ(VekSetQuplexConfiguration(handle(), &quplex), VEK_SUCCESS);
    // Checked in the adapter's structure itself. The initialiser's last value, 8, is the one that
    // must land in PoolCount.
    EXPECT_EQ(adapter_->QuplexConfiguration.PoolCount, 8u);

    // These accessors answer a stranger handle and a null output pointer with the same status.
    EXPECT_EQ(VekSetMacSecConfiguration(stranger(), &macsec), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekGetTimesyncSettings(handle(), nullptr), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekGetTimesyncSystemTimerPeriod(handle(), nullptr), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekGetTsoMss(handle(), nullptr), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekSetTsoMss(stranger(), 1), VEK_INVALID_PARAMETER);

    // This setter returns the handle rather than a status, so its only sign of failure is null.
    EXPECT_EQ(VekSetKeepPacketBufferAllocation(handle(), TRUE), handle());
    EXPECT_EQ(adapter_->KeepPacketBufferAllocation, TRUE);
    EXPECT_EQ(VekSetKeepPacketBufferAllocation(nullptr, TRUE), nullptr);
}

// ---- Scaled values ------------------------------------------------------------------------

// 1000^(n+2) / v: exact with the largest exponent that allows it, else
// truncated at exponent 0.
TEST(ScaledReciprocal, Cases) {
    // Exponents count in steps of 1000. For 8 and n = 1 the numerator is 1000^3, and 1000000000 /
    // 8 = 125000000 is 125 * 1000^2, hence {125, 2}. For 16 the quotient 62500000 allows one step
    // only, {62500, 1}. With n = -3 the numerator 1000^-1 is below one, so the result takes
    // exponent -3: 1000000 / 3 gives 333333. For n = 10 the numerator stops at 1000^6, as 1000^7
    // no longer fits in 64 bits, and the remaining six steps go into the exponent.
    const struct {
        uint64_t Value;
        int32_t N;
        uint64_t Mantissa;
        int32_t Exponent;
    } kCases[] = {
        {8, 1, 125, 2},
        {3, 1, 333333333, 0},
        {16, 1, 62500, 1},
        {1000, 0, 1, 1},
        {3, 0, 333333, 0},
        {3, -1, 333, 0},
        {3, -3, 333333, -3},
        {7, 2, 142857142857, 0},
        // The numerator stops short of overflowing 64 bits.
        {3, 10, 333333333333333333ull, 6},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.Value << " " << c.N);
        VEK_SCALED_VALUE out = {};
        ASSERT_EQ(VekScaledReciprocal(c.Value, c.N, &out), VEK_SUCCESS);
        EXPECT_EQ(U64(out.Mantissa), c.Mantissa);
        EXPECT_EQ(out.Exponent, c.Exponent);
    }
    // Starts from 77 to show that the refusal of a zero value writes to the output: the mantissa
    // is set to 0 and does not keep its old content.
    VEK_SCALED_VALUE out = {77, 77};
    EXPECT_EQ(VekScaledReciprocal(0, 1, &out), VEK_INVALID_PARAMETER);
    EXPECT_EQ(U64(out.Mantissa), 0u);
    EXPECT_EQ(VekScaledReciprocal(5, 1, nullptr), VEK_INVALID_PARAMETER);
}

TEST(ScaledValues, AlignAndRescale) {
    // Both values move to the smaller exponent, because scaling a mantissa up loses nothing: 5 at
    // exponent 2 becomes 5 * 1000^2 = 5000000 at exponent 0, and 7 is left alone.
    VEK_SCALED_VALUE a = {5, 2};
    VEK_SCALED_VALUE b = {7, 0};
    ASSERT_EQ(VekAlignScaledValues(&a, &b), VEK_SUCCESS);
    EXPECT_EQ(U64(a.Mantissa), 5000000u);
    EXPECT_EQ(a.Exponent, 0);
    EXPECT_EQ(U64(b.Mantissa), 7u);
    // The same rule with the roles exchanged and both exponents negative: the second value goes
    // from -1 to -3, two steps, and becomes 7000000.
    a = {5, -3};
    b = {7, -1};
    ASSERT_EQ(VekAlignScaledValues(&a, &b), VEK_SUCCESS);
    EXPECT_EQ(U64(b.Mantissa), 7000000u);
    EXPECT_EQ(b.Exponent, -3);
    EXPECT_EQ(U64(a.Mantissa), 5u);
    EXPECT_EQ(VekAlignScaledValues(&a, nullptr), VEK_INVALID_PARAMETER);

    // The divisor and its exponent come first, the dividend and its exponent after them. The
    // dividend is brought to the divisor's exponent before the division, and the fraction is
    // dropped.
    EXPECT_EQ(VekRescaleAndDivide(4, 0, 3, 1), 750u);      // 3000 / 4
    EXPECT_EQ(VekRescaleAndDivide(2, 2, 5000000, 0), 2u);  // 5 / 2
    EXPECT_EQ(VekRescaleAndDivide(1, 1, 999, 0), 0u);      // truncated on the way up
    // A zero divisor gives 0 instead of a division fault.
    EXPECT_EQ(VekRescaleAndDivide(0, 0, 1000, 0), 0u);
}

// ---- SDP clock ------------------------------------------------------------------------------

class SdpClock : public SettingsRecords {};

TEST_F(SdpClock, PeriodCountedInSystemTimerPeriods) {
    // A reference to the live record, so each group of checks sees what the call just before it
    // stored.
    const VEK_TIMESYNC_SETTINGS& settings = adapter_->TimesyncSettings;

    // A period equal to the timer's: one tick, no delay.
    ASSERT_EQ(VekSetTimesyncSystemTimerPeriod(handle(), {125, 2}), VEK_SUCCESS);
    // The arguments 8 and 1 are those of the first ScaledReciprocal case, giving a period of {125,
    // 2}. Divided by an equal timer period that is one tick, and half of one tick truncates to a
    // delay of 0.
    ASSERT_EQ(VekSetTimesyncSdpClock(handle(), 8, 1, TRUE), VEK_SUCCESS);
    EXPECT_EQ(U64(settings.SdpPeriod.Mantissa), 125u);
    EXPECT_EQ(settings.SdpPeriod.Exponent, 2);
    EXPECT_EQ(U64(settings.SdpDelay), 0u);
    EXPECT_EQ(settings.SdpEnable, TRUE);

    // 125 000 000 ticks of 1: the output toggles after half of them.
    ASSERT_EQ(VekSetTimesyncSystemTimerPeriod(handle(), {1, 0}), VEK_SUCCESS);
    ASSERT_EQ(VekSetTimesyncSdpClock(handle(), 8, 1, TRUE), VEK_SUCCESS);
    EXPECT_EQ(U64(settings.SdpPeriod.Mantissa), 125000000u);
    EXPECT_EQ(settings.SdpPeriod.Exponent, 0);
    EXPECT_EQ(U64(settings.SdpDelay), 62500000u);

    // Shorter than the timer's period: refused and switched off.
    ASSERT_EQ(VekSetTimesyncSystemTimerPeriod(handle(), {1, 3}), VEK_SUCCESS);
    // The timer period {1, 3} is 1000000000 against an SDP period of 125000000, so the division
    // gives 0 ticks. The call fails, but it still clears the enable flag and the delay that the
    // previous call had set.
    EXPECT_EQ(VekSetTimesyncSdpClock(handle(), 8, 1, TRUE), VEK_INVALID_PARAMETER);
    EXPECT_EQ(settings.SdpEnable, FALSE);
    EXPECT_EQ(U64(settings.SdpDelay), 0u);
    EXPECT_EQ(U64(settings.SdpPeriod.Mantissa), 125000000u);  // the old period stays

    // The mode that the core's accessors keep lives in the same record.
    ASSERT_EQ(VekSetTimesyncMode(handle(), 1), VEK_SUCCESS);
    EXPECT_EQ(settings.Mode, 1u);
    EXPECT_EQ(U64(settings.SdpPeriod.Mantissa), 125000000u);

    EXPECT_EQ(VekSetTimesyncSdpClock(stranger(), 8, 1, TRUE), VEK_INVALID_PARAMETER);
}

// ---- Adapter services ------------------------------------------------------------------------

class AdapterServices : public SettingsTest {};

// The command register is read and written through the kernel module, which
// counts the configuration writes it receives.
TEST_F(AdapterServices, EnablePciDeviceAccessSetsMemoryBusMasterAndIoOnlyWhenMissing) {
    // This has to come before any function is used, because it shuts the library down and brings
    // it up again.
    StartKernelModule();
    constexpr uint32_t kConfigWrite = 5;
    // Bits 0, 1 and 2 of the PCI command register enable I/O, memory and bus mastering. 0x0000
    // becomes 0x0006, or 0x0007 with I/O asked for. In 0x0007 without I/O the bit that is already
    // set is not taken away. Rows whose bits are all present expect no write at all, and 0x0404
    // lacks only bit 1, so it becomes 0x0406.
    const struct {
        uint16_t Before;
        BOOLEAN EnableIo;
        uint16_t After;
        uint64_t Writes;
    } kCases[] = {
        {0x0000, FALSE, 0x0006, 1}, {0x0000, TRUE, 0x0007, 1}, {0x0006, TRUE, 0x0007, 1},
        {0x0006, FALSE, 0x0006, 0}, {0x0007, TRUE, 0x0007, 0},  {0x0007, FALSE, 0x0007, 0},
        {0x0404, FALSE, 0x0406, 1},  // other command bits stay
    };
    uint8_t device = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.Before << " " << int(c.EnableIo));
        sim::PciFunction& function = AddFunction(2, device, 0, settings_test::kPlainIds);
        // Configuration space is little-endian, so the low byte of the command goes to offset 4
        // and the high byte to offset 5.
        function.config[0x04] = static_cast<uint8_t>(c.Before);
        function.config[0x05] = static_cast<uint8_t>(c.Before >> 8);
        function.config[0x06] = 0x10;  // status: a capability list
        // The module's counter runs on across the rows, so each row compares against its own
        // starting value.
        const uint64_t writes_before = machine_->module->CountOf(VEK_IOCTL_PCI_CONFIG, kConfigWrite);
        // Every row gets a fresh function at the next device number, so nothing an earlier row
        // wrote can satisfy a later one.
        const VEK_DEVICE_LOCATION location = settings_test::Location(2, device++);
        EXPECT_EQ(VekEnablePciDeviceAccess(&location, c.EnableIo), VEK_SUCCESS);
        // The 32-bit read takes in the status register as its upper half, which must still be
        // 0x0010 after the command has been written.
        EXPECT_EQ(function.ReadConfig(0x04, 4), 0x00100000u | c.After);
        EXPECT_EQ(machine_->module->CountOf(VEK_IOCTL_PCI_CONFIG, kConfigWrite) - writes_before, c.Writes);
    }
    EXPECT_EQ(VekEnablePciDeviceAccess(nullptr, TRUE), VEK_INVALID_PARAMETER);
}

TEST_F(AdapterServices, InterruptDetectionThroughTheKernelModule) {
    StartKernelModule();
    VEK_ADAPTER_HANDLE handle = Open(3);
    ASSERT_NE(handle, nullptr);
    // A reference to the module's own list, so the size checks below follow each start and stop
    // without fetching it again.
    std::vector<uint32_t>& watched = machine_->module->interrupt_contexts;

    ASSERT_EQ(VekInitializeInterrupts(handle), VEK_SUCCESS);
    ASSERT_EQ(watched.size(), 1u);
    // Watching alone must not report an interrupt; the answer changes only after one has been
    // raised on the watched context.
    EXPECT_FALSE(VekHasInterruptOccurred(handle));
    ASSERT_TRUE(machine_->module->RaiseInterrupt(watched[0]));
    EXPECT_TRUE(VekHasInterruptOccurred(handle));
    EXPECT_EQ(VekUninitializeInterrupts(handle), VEK_SUCCESS);
    EXPECT_TRUE(watched.empty());
    // Stopping what is not watched is the module's refusal, passed on.
    EXPECT_NE(VekUninitializeInterrupts(handle), VEK_SUCCESS);

    // None of these calls may reach the module for a stranger handle, which the list, still empty
    // at the end, confirms for the start request.
    EXPECT_EQ(VekInitializeInterrupts(stranger()), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekUninitializeInterrupts(stranger()), VEK_INVALID_PARAMETER);
    EXPECT_FALSE(VekHasInterruptOccurred(stranger()));
    EXPECT_TRUE(watched.empty());
}

// Without the kernel module there is no kernel-side context to watch.
TEST_F(AdapterServices, InterruptDetectionWithoutTheKernelModuleAnswersOne) {
    VEK_ADAPTER_HANDLE handle = Open(3);
    ASSERT_NE(handle, nullptr);
    // The fixture brings the library up driverless, and StartKernelModule is not called here. Both
    // the start and the stop are refused, and the query in between simply answers no.
    EXPECT_EQ(VekInitializeInterrupts(handle), VEK_INVALID_PARAMETER);
    EXPECT_FALSE(VekHasInterruptOccurred(handle));
    EXPECT_EQ(VekUninitializeInterrupts(handle), VEK_INVALID_PARAMETER);
    // The refusal has to come from the library itself: no such request may have been sent to the
    // module.
    EXPECT_EQ(machine_->module->CountOf(VEK_IOCTL_INTERRUPTS, 1), 0u);
}

// A driverless adapter has no kernel-side context even where the module is
// loaded: a request would hand the module address 0 as the context whose
// interrupts it is to record.
TEST_F(AdapterServices, InterruptDetectionOfADriverlessAdapterSendsNothing) {
    StartKernelModule();
    // The order matters: the module is started first, driverless mode is forced next, and only
    // then is the adapter opened, so it is opened driverless although the module is there.
    _VekOsSpecForceDriverlessMode();
    VEK_ADAPTER_HANDLE handle = Open(3);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(VekInitializeInterrupts(handle), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekUninitializeInterrupts(handle), VEK_INVALID_PARAMETER);
    EXPECT_EQ(machine_->module->CountOf(VEK_IOCTL_INTERRUPTS, VEK_KW_INTERRUPT_DETECTION_START), 0u);
    EXPECT_EQ(machine_->module->CountOf(VEK_IOCTL_INTERRUPTS, VEK_KW_INTERRUPT_DETECTION_STOP), 0u);
}

class AdapterMode : public SettingsRecords {};

TEST_F(AdapterMode, NeedsTheSignature) {
    // The mode chosen by the opening is saved for the last line of the test. Starting from 99, a
    // value that no accepted mode has, shows that the getter really writes its output.
    uint32_t opened_mode = 99;
    ASSERT_EQ(VekGetAdapterMode(handle(), &opened_mode), VEK_SUCCESS);
    uint32_t mode = 99;
    // Mode 2 lies between accepted values, so the check has to be on single values and not on a
    // range.
    for (uint32_t accepted : {0u, 1u, 3u}) {
        ASSERT_EQ(VekSetAdapterMode(handle(), accepted), VEK_SUCCESS);
        ASSERT_EQ(VekGetAdapterMode(handle(), &mode), VEK_SUCCESS);
        EXPECT_EQ(mode, accepted);
    }
    EXPECT_EQ(VekSetAdapterMode(handle(), 2), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekSetAdapterMode(handle(), 4), VEK_INVALID_PARAMETER);
    // Both refused calls must leave the last accepted mode, 3, in place.
    ASSERT_EQ(VekGetAdapterMode(handle(), &mode), VEK_SUCCESS);
    EXPECT_EQ(mode, 3u);
    EXPECT_EQ(VekGetAdapterMode(handle(), nullptr), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekSetAdapterMode(nullptr, 1), VEK_INVALID_ADAPTER_HANDLE);

    // The signature decides, not the table of open adapters.
    EXPECT_EQ(VekSetAdapterMode(stranger(), 1), VEK_INVALID_ADAPTER_HANDLE);
    // The expected signature is computed from the handle, so storing it is enough to make the
    // setter accept a structure that was never opened.
    stranger()->Signature = VekGetAdapterHandleSignature(stranger());
    EXPECT_EQ(VekSetAdapterMode(stranger(), 1), VEK_SUCCESS);
    // The reverse case: an adapter that is still in the table is refused once its signature is
    // gone. The value is saved and put back because TearDown expects the release of this handle to
    // succeed.
    const uint64_t signature = adapter_->Signature;
    adapter_->Signature = 0;
    EXPECT_EQ(VekSetAdapterMode(handle(), 1), VEK_INVALID_ADAPTER_HANDLE);
    EXPECT_EQ(VekGetAdapterMode(handle(), &mode), VEK_INVALID_ADAPTER_HANDLE);
    adapter_->Signature = signature;
    // The OS side is released by the mode the open chose.
    ASSERT_EQ(VekSetAdapterMode(handle(), opened_mode), VEK_SUCCESS);
}

// The first header dword holds the vendor ID in its low half and the device ID in its high half.
// 0x10141D5A is listed for device 0x1014; its neighbour 0x1015 is not. In 0x00011014 the number
// 0x1014 stands in the vendor half, where it must not count as a match.
TEST(FixedDeviceList, MatchesTheDeviceIdOnly) {
    const struct {
        uint32_t Dword0;
        BOOLEAN Listed;
    } kCases[] = {
        {0x10141D5A, TRUE}, {0x10781D5A, TRUE},  {0x12091D5A, TRUE},  {0x24591D5A, TRUE},
        {0x245D1D5A, TRUE}, {0x10151D5A, FALSE}, {0x00011014, FALSE},
    };
    for (const auto& c : kCases) {
        PCI_DEVICE header = {};
        header.Dword[0] = c.Dword0;
        EXPECT_EQ(VekIsDeviceIdInFixedList(&header), c.Listed) << std::hex << c.Dword0;
    }
    // A null header is answered as not listed.
    EXPECT_EQ(VekIsDeviceIdInFixedList(nullptr), FALSE);
}
