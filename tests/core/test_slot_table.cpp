// The 389 operation slots: every wrapper's answer for a bad handle and for an
// empty slot, row by row, and that the plain wrappers hand their arguments to
// their own slot unchanged. The expected answers are written out here from the
// operations' definitions, apart from the product's table they check.
#include <sys/mman.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <type_traits>
#include <vector>

#include "core_fixture.h"

namespace core_test {
namespace slot_table_cases {

// Expands VEK_ADAPTER_SLOT_TABLE three times, so that wrappers are tested without being listed
// again: into kRows with a caller per slot, into a fill that puts recorders in the slots, and into
// forwarding checks. Arguments are made up from each wrapper's parameter types, and answers are
// widened to uint64_t so that one loop can compare statuses, flags and pointers. The rows are held
// against the hand-written sets and maps; the recorders write what they received to g_last_call,
// which is read right after the call. A slot's number and kind in the table have to agree with
// those sets.
constexpr uint64_t kBadHandle = VEK_INVALID_ADAPTER_HANDLE;
constexpr uint64_t kNotImplemented = VEK_NOT_IMPLEMENTED;

// ---- What each slot's wrapper answers ------------------------------------------

// Slots whose wrapper answers 1 for a bad handle.
const std::set<int> kBadHandleOne = {
    89,  90,  91,  100, 108, 109, 110, 120, 121, 122, 141, 255, 263, 275, 276, 277, 278, 279, 280, 281, 282,
    291, 294, 295, 296, 297, 298, 299, 300, 303, 304, 305, 307, 308, 309, 316, 317, 318, 319, 349, 350, 351,
    352, 353, 356, 357, 358, 359, 360, 361, 362, 363, 364, 365, 389, 390, 391, 392, 393, 395, 396, 397, 398,
    399, 400, 401, 408, 409, 410, 411, 412, 415, 416, 417, 418, 419, 420, 421, 422, 423, 424, 425, 426, 427,
    428, 429, 430, 431, 432, 450, 451, 452, 453, 454, 455, 456};

// Slots whose wrapper answers 0 (or FALSE, or NULL) for a bad handle.
const std::set<int> kBadHandleZero = {87,  88,  95,  98,  145, 146, 147, 148, 149, 150, 157, 165, 174, 192, 193,
                                      227, 231, 249, 250, 253, 261, 262, 267, 268, 269, 270, 271, 272, 292, 306,
                                      310, 311, 313, 315, 321, 322, 326, 328, 329, 330, 331, 332, 333, 335, 338,
                                      339, 340, 355, 372, 388, 433, 439};

// Bad-handle answers of their own.
const std::map<int, uint64_t> kBadHandleOther = {{99, 0xFFFFFFFFu}, {107, 1},        {143, 2},
                                                 {190, 1},          {254, 0xFFFFu},  {256, 2},
                                                 {320, 0xFFFFFFFFu}, {354, kNotImplemented}};

// With the slot empty, these answer something other than "Not Implemented":
// a documented default, or what the generic fallback finds on an adapter
// without flash, EEPROM, PHY NVM or OTP.
constexpr uint64_t kNoFlash = 0xC86A200Du;
const std::map<int, uint64_t> kEmptyOther = {
    {87, 0},         {88, 0},       {95, 0},          {98, 0},        {99, 0xFFFFFFFFu}, {107, 3}, {143, 2},
    {147, 0},        {148, 0},      {150, 0},         {157, 0},       {165, 0},          {174, 0},
    {186, kNoFlash}, {187, kNoFlash}, {189, kNoFlash}, {190, 3}, {192, 0},       {193, 0},          {209, 0xC86A201Fu},
    {216, kNoFlash}, {225, kNoFlash}, {229, 0},        {234, 1},       {249, 0},       {250, 0},          {253, 2},
    {254, 0xFFFFu},  {256, 2},      {261, 0},         {262, 0},       {264, 0},          {265, 0},
    {267, 0},        {268, 0},      {269, 1},         {270, 1},       {271, 0},          {272, 0},
    {277, 1},        {292, 0},      {293, 0},         {305, 0},       {306, 0},          {311, 0},
    {313, 0},        {315, 0},      {320, 0xFFFFFFFFu}, {321, 0},     {326, 0},          {330, 0},
    {338, 0},        {339, 0},      {340, 0},         {341, 0},       {355, 0},          {372, 0},
    {388, 0},        {400, 0xC86A0005u}, {408, 1},    {409, 1},       {410, 1},          {411, 1},
    {414, 0},        {433, 0},      {439, 0},         {440, 0xC86A0007u}, {441, 0xC86A0007u},
    {442, 0xC86A0007u}, {443, 0xC86A0007u}, {448, 0}};

// Slots without a wrapper of their own shape: never called through a
// wrapper, or reached by wrappers of another shape (173, 191, 194, 217).
const std::set<int> kNoSlotShapedWrapper = {68,  173, 188, 191, 194, 217, 232, 242, 243, 244, 245, 283, 284,
                                            285, 286, 312, 314, 394, 402, 403, 404, 405, 406, 407};

// Integer arguments are 0 unless a row needs a count or size to get past its
// argument checks.
const std::set<int> kNeedsNonZeroCount = {77, 79, 81, 82, 84, 86, 167, 169, 201, 425, 426, 454};

// The lists are asked in turn and the first hit decides; a slot in none of them has to answer
// VEK_INVALID_ADAPTER_HANDLE. Slot 89 gives 1, slot 87 gives 0, slot 99 gives 0xFFFFFFFF, and slot
// 70 falls through to the default.
uint64_t ExpectedBad(int slot) {
    if (kBadHandleOne.count(slot)) return 1;
    if (kBadHandleZero.count(slot)) return 0;
    auto other = kBadHandleOther.find(slot);
    return other != kBadHandleOther.end() ? other->second : kBadHandle;
}

uint64_t ExpectedEmpty(int slot) {
    auto other = kEmptyOther.find(slot);
    return other != kEmptyOther.end() ? other->second : kNotImplemented;
}

// ---- Calling a wrapper with arguments made from its parameter types -------------

alignas(16) uint8_t g_scratch[4096];

template <typename T>
T DefaultArgument(uint64_t integer, size_t position) {
    // Function pointers are tested for first, because they are pointers too and would otherwise
    // get a data address that a wrapper might call. Other pointers lie 64 bytes apart in the
    // scratch, the one at position 2 starting at byte 128, while all integers get the same value.
    if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>) {
        return nullptr;
    } else if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<T>(g_scratch + 64 * position);
    } else {
        return static_cast<T>(integer);
    }
}

template <typename R>
uint64_t AsNumber(R value) {
    if constexpr (std::is_pointer_v<R>) {
        return reinterpret_cast<uintptr_t>(value);
    } else {
        return static_cast<uint64_t>(value);
    }
}

template <typename R, typename... A, size_t... I>
uint64_t CallWith(R (*wrapper)(VEK_ADAPTER_HANDLE, A...), VEK_ADAPTER_HANDLE handle, [[maybe_unused]] uint64_t integer,
                  std::index_sequence<I...>) {
    std::memset(g_scratch, 0, sizeof(g_scratch));
    return AsNumber(wrapper(handle, DefaultArgument<A>(integer, I)...));
}

template <typename R, typename... A>
uint64_t CallWithDefaults(R (*wrapper)(VEK_ADAPTER_HANDLE, A...), VEK_ADAPTER_HANDLE handle, uint64_t integer) {
    return CallWith(wrapper, handle, integer, std::index_sequence_for<A...>());
}

struct Row {
    int slot;
    const char* operation;
    char kind;
    uint64_t (*call)(VEK_ADAPTER_HANDLE handle, uint64_t integer);
};

#define TEST_CALLER_G(wrapper) [](VEK_ADAPTER_HANDLE h, uint64_t i) { return CallWithDefaults(&wrapper, h, i); }
#define TEST_CALLER_H(wrapper) TEST_CALLER_G(wrapper)
#define TEST_CALLER_N(wrapper) nullptr
// kind is pasted into the caller macro's name and also turned into a string whose first letter is
// kept, so the table has to give it as a bare G, H or N.
#define TEST_ROW(slot, op, wrapper, result, params, args, kind, rule, check) \
    Row{slot, #op, #kind[0], TEST_CALLER_##kind(wrapper)},
const std::vector<Row> kRows = {VEK_ADAPTER_SLOT_TABLE(TEST_ROW)};
#undef TEST_ROW

// An address that was never a handle and cannot be read: any access through it
// ends the test process.
VEK_ADAPTER_HANDLE UnreadableHandle() {
    // The page is not unmapped again, so no later allocation can land on this address and make it
    // readable.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(page, MAP_FAILED);
    return static_cast<VEK_ADAPTER_HANDLE>(page);
}

class SlotTable : public CoreTest {
protected:
    // An adapter at PCI function 2 whose family fills no slot.
    VEK_ADAPTER_HANDLE OpenEmptyAdapter(uint8_t bus) {
        const VEK_DEVICE_LOCATION location = AddDevice(bus, 1, 2);
        family_->claimed.push_back(location);
        VEK_ADAPTER_HANDLE handle = nullptr;
        // ASSERT_EQ does not compile in a function that returns a value; handle starts as null, so
        // a caller can test it for a failed open.
        EXPECT_EQ(VekInitializeAdapter(location, nullptr, &handle, VEK_INIT_NVM), VEK_SUCCESS);
        return handle;
    }
    // Set while the fixture is constructed, before SetUp and the test body, so a test can give the
    // family a fill before it opens an adapter.
    FakeFamily* family_ = &InstallFakeFamily(0);
};

TEST_F(SlotTable, RowsRunFromSlot68To456WithWrappersWhereTheOperationsHaveThem) {
    // Slots 68 to 456 make 456 - 68 + 1 = 389 rows. Index 0 must be slot 68 and index 388 slot
    // 456, so a missing, doubled or swapped row shows where the numbers first shift.
    ASSERT_EQ(kRows.size(), 389u);
    for (size_t index = 0; index < kRows.size(); ++index) {
        const Row& row = kRows[index];
        SCOPED_TRACE(row.operation);
        EXPECT_EQ(row.slot, static_cast<int>(68 + index));
        EXPECT_EQ(row.kind == 'N', kNoSlotShapedWrapper.count(row.slot) == 1);
    }
}

TEST_F(SlotTable, EveryWrapperAnswersItsRuleForBadHandlesAndEmptySlots) {
    VEK_ADAPTER_HANDLE adapter = OpenEmptyAdapter(3);
    // A second adapter on another bus, so that its handle can go stale while the first stays open
    // for the empty-slot calls.
    VEK_ADAPTER_HANDLE released = OpenEmptyAdapter(4);
    ASSERT_EQ(VekReleaseAdapter(released), VEK_SUCCESS);
    const VEK_ADAPTER_HANDLE unreadable = UnreadableHandle();
    ASSERT_NE(adapter, nullptr);
    const VEK_ADAPTER_FUNCTIONS empty = {};
    // The empty-slot answers mean something only if opening left the whole function table zero.
    ASSERT_EQ(std::memcmp(&adapter->Functions, &empty, sizeof(empty)), 0);

    int called = 0;
    for (const Row& row : kRows) {
        if (row.call == nullptr) continue;
        SCOPED_TRACE(testing::Message() << "slot " << row.slot << " " << row.operation);
        const uint64_t integer = kNeedsNonZeroCount.count(row.slot) ? 1 : 0;
        // Null, an address that cannot be read, and a handle that was valid once: the second shows
        // that a wrapper judges the handle without reading through it.
        for (VEK_ADAPTER_HANDLE bad : {static_cast<VEK_ADAPTER_HANDLE>(nullptr), unreadable, released}) {
            EXPECT_EQ(row.call(bad, integer), ExpectedBad(row.slot));
        }
        // Slot 69 has had its bad-handle check above; calling it on the live adapter would release
        // the handle that the remaining rows still use.
        if (row.slot == 69) continue;  // the release is the lifecycle's
        EXPECT_EQ(row.call(adapter, integer), ExpectedEmpty(row.slot));
        ++called;
    }
    // 24 slots have no caller and slot 69 is skipped, so 389 - 24 - 1 = 364 empty-slot calls are
    // due; the count catches rows that the loop passed over silently.
    EXPECT_EQ(called, 389 - static_cast<int>(kNoSlotShapedWrapper.size()) - 1);
}

// Wrappers whose shape differs from their slot's: the current-queue forms, the
// two manageability CRC forms, and the wrappers of image-only slots.
TEST_F(SlotTable, WrappersOfOtherShapesAnswerTheirRulesToo) {
    VEK_ADAPTER_HANDLE adapter = OpenEmptyAdapter(3);
    const VEK_ADAPTER_HANDLE unreadable = UnreadableHandle();
    uint8_t buffer[64] = {};
    uint32_t word = 0;
    struct Case {
        const char* name;
        uint64_t bad, empty;
        std::function<VEK_STATUS(VEK_ADAPTER_HANDLE)> call;
    };
    // The two numbers are the bad-handle and the empty-slot answer. VekGetFlashImageType and
    // VekUpdateChecksumInImage give VEK_NOT_IMPLEMENTED for both, so their answer does not tell a
    // bad handle from an empty slot.
    const Case cases[] = {
        {"VekTransmitData", kBadHandle, kNotImplemented,
         [&](VEK_ADAPTER_HANDLE h) { return VekTransmitData(h, buffer, 60, &word); }},
        {"VekTransmitDataAndConfirm", kBadHandle, kNotImplemented,
         [&](VEK_ADAPTER_HANDLE h) { return VekTransmitDataAndConfirm(h, buffer, 60, 0, &word); }},
        {"VekTransmitDescriptor", kBadHandle, kNotImplemented,
         [&](VEK_ADAPTER_HANDLE h) { return VekTransmitDescriptor(h, buffer); }},
        {"VekTransmitDataAndDescriptor", kBadHandle, kNotImplemented,
         [&](VEK_ADAPTER_HANDLE h) { return VekTransmitDataAndDescriptor(h, buffer, 60, &word, buffer); }},
        {"VekGetTransmitResourceCount", kBadHandle, kNotImplemented,
         [&](VEK_ADAPTER_HANDLE h) { return VekGetTransmitResourceCount(h, &word); }},
        {"VekReceiveData", kBadHandle, kNotImplemented,
         [&](VEK_ADAPTER_HANDLE h) { return VekReceiveData(h, buffer, &word, &word); }},
        {"VekReceiveDataAndDescriptor", kBadHandle, kNotImplemented,
         [&](VEK_ADAPTER_HANDLE h) { return VekReceiveDataAndDescriptor(h, buffer, &word, &word, buffer); }},
        {"VekGetReceiveResourceCount", 1, kNotImplemented,
         [&](VEK_ADAPTER_HANDLE h) { return VekGetReceiveResourceCount(h, &word); }},
        {"VekValidateManageabilityCrcs", kBadHandle, kNotImplemented,
         [&](VEK_ADAPTER_HANDLE h) { return VekValidateManageabilityCrcs(h, nullptr, 0); }},
        {"VekUpdateManageabilityCrcs", kBadHandle, kNotImplemented,
         [&](VEK_ADAPTER_HANDLE h) { return VekUpdateManageabilityCrcs(h, nullptr, 0); }},
        {"VekUpdateEepromChecksumAndCrcs", kBadHandle, kNotImplemented,
         [&](VEK_ADAPTER_HANDLE h) { return VekUpdateEepromChecksumAndCrcs(h); }},
        {"VekGetFlashImageType", kNotImplemented, kNotImplemented,
         [&](VEK_ADAPTER_HANDLE h) { return VekGetFlashImageType(h, buffer, sizeof(buffer), &word); }},
        {"VekUpdateChecksumInImage", kNotImplemented, kNotImplemented,
         [&](VEK_ADAPTER_HANDLE h) { return VekUpdateChecksumInImage(h, buffer); }},
        {"VekUpdateFlashModule", kBadHandle, kNoFlash,
         [&](VEK_ADAPTER_HANDLE h) { return VekUpdateFlashModule(h, 0, buffer, sizeof(buffer)); }},
        {"VekWriteSharedFlashImage", kBadHandle, kNoFlash,
         [&](VEK_ADAPTER_HANDLE h) { return VekWriteSharedFlashImage(h, buffer, sizeof(buffer), nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(nullptr), c.bad);
        EXPECT_EQ(c.call(unreadable), c.bad);
        EXPECT_EQ(c.call(adapter), c.empty);
    }
}

// ---- The plain wrappers pass everything through ---------------------------------

struct SlotCall {
    // 0 means that no recorder ran, as the table's slots begin at 68.
    int slot = 0;
    std::vector<uint64_t> arguments;
};
SlotCall g_last_call;

// Arguments that differ by position, so a swapped or dropped one shows.
template <typename T>
T PositionalArgument(size_t position) {
    // Integers count up from 0x11, so position 2 gets 0x13; data pointers lie 8 bytes apart,
    // position 0 at byte 8 and position 2 at byte 24. Function pointers are null and carry no
    // position.
    if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>) {
        return nullptr;
    } else if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<T>(g_scratch + 8 * (position + 1));
    } else {
        return static_cast<T>(0x11 + position);
    }
}

// Applied both to what was sent and to what arrived, so the two lists compare directly. A function
// pointer shrinks to 0 or 1; the checks send null, so 0 has to arrive.
template <typename T>
uint64_t Recorded(T value) {
    if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>) {
        return value == nullptr ? 0 : 1;
    } else {
        return AsNumber(value);
    }
}

// Tells slots apart by their number, or by an address from byte 1024 of the scratch on. A result
// type too narrow for the number cuts it, 300 becoming 44 in 8 unsigned bits, but the expected
// side is cut the same way.
template <typename R>
R ResultFor(int slot) {
    if constexpr (std::is_pointer_v<R>) {
        return reinterpret_cast<R>(g_scratch + 1024 + slot);
    } else {
        return static_cast<R>(slot);
    }
}

template <int Slot, typename F>
struct Recorder {
    static constexpr F Call = nullptr;  // slots that take no handle stay empty
};

// Slot is a template argument because a slot is a bare function pointer with no room for data; two
// slots of one signature still get two functions, each with its own number.
template <int Slot, typename R, typename... A>
struct Recorder<Slot, R (*)(VEK_ADAPTER_HANDLE, A...)> {
    static R Call(VEK_ADAPTER_HANDLE, A... arguments) {
        g_last_call.slot = Slot;
        g_last_call.arguments = {Recorded(arguments)...};
        return ResultFor<R>(Slot);
    }
};

template <typename R, typename... A>
constexpr size_t ArgumentCount(R (*)(VEK_ADAPTER_HANDLE, A...)) {
    return sizeof...(A);
}

template <typename R, typename... A, size_t... I>
void ExpectForwarded(R (*wrapper)(VEK_ADAPTER_HANDLE, A...), VEK_ADAPTER_HANDLE handle, int slot,
                     std::index_sequence<I...>) {
    // Cleared so that a wrapper that reaches no slot leaves 0 behind instead of the previous
    // wrapper's record.
    g_last_call = SlotCall();
    const R result = wrapper(handle, PositionalArgument<A>(I)...);
    EXPECT_EQ(g_last_call.slot, slot);
    EXPECT_EQ(g_last_call.arguments, (std::vector<uint64_t>{Recorded(PositionalArgument<A>(I))...}));
    EXPECT_EQ(AsNumber(result), AsNumber(ResultFor<R>(slot)));
}

void FillEverySlotWithARecorder(VEK_ADAPTER_STRUCTURE* adapter) {
#define TEST_FILL(slot, op, wrapper, result, params, args, kind, rule, check) \
    adapter->Functions.op = Recorder<slot, decltype(adapter->Functions.op)>::Call;
    VEK_ADAPTER_SLOT_TABLE(TEST_FILL)
#undef TEST_FILL
}

TEST_F(SlotTable, PlainWrappersHandTheirArgumentsToTheirOwnSlotAndItsAnswerBack) {
    // Has to come before the open, which fills the slots; despite the helper's name, this adapter
    // then has recorders in them.
    family_->fill = FillEverySlotWithARecorder;
    VEK_ADAPTER_HANDLE adapter = OpenEmptyAdapter(3);
    // Counts the kind G rows. Rows of the other kinds expand to nothing, so the lower bound at the
    // end fails the test if the table leaves 240 checks or fewer.
    int checked = 0;
#define TEST_FORWARD_G(slot, wrapper)                                                                  \
    {                                                                                                  \
        SCOPED_TRACE(#wrapper);                                                                        \
        ExpectForwarded(&wrapper, adapter, slot, std::make_index_sequence<ArgumentCount(&wrapper)>()); \
        ++checked;                                                                                     \
    }
// Kind H wrappers are not held to plain forwarding; the row-by-row test still calls them for their
// bad-handle and empty-slot answers.
#define TEST_FORWARD_H(slot, wrapper)
#define TEST_FORWARD_N(slot, wrapper)
#define TEST_FORWARD(slot, op, wrapper, result, params, args, kind, rule, check) TEST_FORWARD_##kind(slot, wrapper)
    VEK_ADAPTER_SLOT_TABLE(TEST_FORWARD)
#undef TEST_FORWARD
    EXPECT_GT(checked, 240);
}

}  // namespace
}  // namespace core_test
