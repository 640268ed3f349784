// The option-table command-line parser: results written into the table, the
// six error codes with their error context, and the tokenizer's rules.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "tum.h"

namespace parser_cases {

// The codes are written out as numbers, so the tests hold the parser to fixed values. Five of them
// count up from 0xC86C1001, while kOutOfRange lies in a separate range at 0xC86C0006. A plain 1
// also appears in the tests, as the status for a null table or a list row without sub-rows.
constexpr VEK_STATUS kMalformed = 0xC86C1001u;
constexpr VEK_STATUS kConflict = 0xC86C1002u;
constexpr VEK_STATUS kInvalid = 0xC86C1003u;
constexpr VEK_STATUS kNoParameters = 0xC86C1004u;
constexpr VEK_STATUS kDuplicate = 0xC86C1005u;
constexpr VEK_STATUS kOutOfRange = 0xC86C0006u;

// Row indices of the table.
enum { kAll, kE, kD, kNic, kLog, kQuiet, kEnd };

// The utility's options, and two rows that share only a bit of the second
// conflict mask (their first masks differ from each other and from every
// other row's), fresh for every parse.
std::vector<TUM_COMMAND_OPTION_TABLE> UtilityTable() {
    // Row order must match the enum above, since the tests index the table by it. The third field
    // is Present, then come the minimum, the maximum that a parse replaces with the value, and the
    // two conflict masks. Two options conflict when they share a bit within the same mask: E and D
    // share 1, ALL and NIC share 2, and LOG (0x10) and QUIET (0x30) share 0x10 in the second mask
    // only.
    return {
        {"ALL", TUM_OPTION_FLAG, 0, 0, 0, 2, 0, nullptr, 0},
        {"E", TUM_OPTION_FLAG, 0, 0, 0, 1, 0, nullptr, 0},
        {"D", TUM_OPTION_FLAG, 0, 0, 0, 1, 0, nullptr, 0},
        {"NIC", TUM_OPTION_NUMBER, 0, 0, 0, 2, 0, nullptr, 0},
        {"LOG", TUM_OPTION_FLAG, 0, 0, 0, 4, 0x10, nullptr, 0},
        {"QUIET", TUM_OPTION_FLAG, 0, 0, 0, 8, 0x30, nullptr, 0},
        {"END", TUM_OPTION_END, 0, 0, 0, 0, 0, nullptr, 0},
    };
}

// Serves both as the result of a parse and as the expected value in the case lists, so the field
// order matters to the brace initialisers there.
struct Outcome {
    VEK_STATUS status;
    // Row blamed for the failure, or -1 when no row is involved, which includes success.
    int32_t table_index;
    // For a conflict this is the row given earlier on the command line. For the other failures
    // tied to a row it equals table_index.
    int32_t duplicate_index;
    std::string token;  // "(null)" when there is none
};

// Builds a C-style argument vector behind a program name, parses it and collects the error
// context. The copies die on return, yet tests read string values through the table afterwards, so
// those values must not point into argv.
Outcome Parse(const std::vector<std::string>& arguments, TUM_COMMAND_OPTION_TABLE* table) {
    std::vector<std::string> copies = {"ostrel"};
    copies.insert(copies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // Pointers are taken only after the last insertion. A growing vector may move its strings, and
    // a short string keeps its characters inside the object, so earlier pointers would dangle.
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The count leaves out the closing null pointer: for {"/E"} it is 2, while argv has three
    // entries.
    VEK_STATUS status = TumParseCommandLine(static_cast<int>(copies.size()), argv.data(), table);
    Outcome outcome = {};
    char* token = nullptr;
    // Every parse made through this helper also checks that the error query returns the status the
    // parser has just returned, success included.
    EXPECT_EQ(TumGetLastCommandLineError(&outcome.table_index, &outcome.duplicate_index, &token), status);
    outcome.status = status;
    outcome.token = token != nullptr ? token : "(null)";
    return outcome;
}

// Brackets show where one argument ends: {"/NIC", "2"} gives "[/NIC][2]", which differs from the
// single argument "[/NIC=2]".
std::string Describe(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) text += "[" + argument + "]";
    return text;
}

TEST(CommandLine, UtilityOptionsAreFoundWhateverTheirCaseOrLeadingCharacter) {
    struct Case {
        std::vector<std::string> arguments;
        uintptr_t nic;
    };
    // Text made of digits alone is decimal, so 010 is 10 and not octal 8. Hex letters or a 0x
    // prefix make it hexadecimal, so abc is 0xABC. Hex values above 32 bits saturate: 0x100000002
    // becomes 0xFFFFFFFF and is not cut down to 2.
    const std::vector<Case> cases = {
        {{"/nic=2"}, 2}, {{"-NIC=2"}, 2}, {{"/Nic=2"}, 2}, {{"/NIC", "2"}, 2},
        {{"/NIC=abc"}, 0xABC}, {{"/NIC=0x1F"}, 0x1F}, {{"-nic=0X1f"}, 0x1F}, {{"/NIC=010"}, 10},
        {{"/NIC=0xFFFFFFFFF"}, 0xFFFFFFFF}, {{"/NIC=0x100000002"}, 0xFFFFFFFF}, {{"/NIC=ffffffff"}, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        auto table = UtilityTable();
        Outcome outcome = Parse(c.arguments, table.data());
        EXPECT_EQ(outcome.status, 0u) << Describe(c.arguments);
        int32_t index = -1;
        EXPECT_TRUE(TumIsCommandOptionPresent("NIC", table.data(), &index)) << Describe(c.arguments);
        EXPECT_EQ(index, kNic);
        // The field held the row's upper bound before the parse. NIC starts with 0 there, which
        // sets no limit, and now holds the value.
        EXPECT_EQ(table[kNic].MaximumOrValue, c.nic) << Describe(c.arguments);
        EXPECT_FALSE(TumIsCommandOptionPresent("ALL", table.data(), &index));
    }

    auto table = UtilityTable();
    Outcome none = Parse({}, table.data());
    EXPECT_EQ(none.status, 0u);
    EXPECT_EQ(none.table_index, -1);
    EXPECT_EQ(none.token, "(null)");
    for (const auto& row : table) EXPECT_EQ(row.Present, 0u) << row.Name;

    // Rows whose masks share no bit go together, whichever mask they use.
    table = UtilityTable();
    // The masks in use are 4 and 0x10 for LOG, 1 for E and 2 for NIC, so no pair overlaps.
    EXPECT_EQ(Parse({"/LOG", "/E", "/NIC=1"}, table.data()).status, 0u);
    EXPECT_EQ(table[kLog].Present, 1u);

    table = UtilityTable();
    EXPECT_EQ(Parse({"-all", "/e"}, table.data()).status, 0u);
    int32_t index = -1;
    // The lookup is as tolerant as the parser: it accepts a leading slash and ignores case.
    EXPECT_TRUE(TumIsCommandOptionPresent("/ALL", table.data(), &index));
    EXPECT_TRUE(TumIsCommandOptionPresent("e", table.data(), &index));
    EXPECT_FALSE(TumIsCommandOptionPresent("XYZ", table.data(), &index));
    // A search that finds nothing leaves the index on the end row, so the index alone is no sign
    // of success; the return value is.
    EXPECT_EQ(index, kEnd);
    // E is present in this table, so the two false results come from the null arguments alone.
    EXPECT_FALSE(TumIsCommandOptionPresent("E", nullptr, &index));
    EXPECT_FALSE(TumIsCommandOptionPresent("E", table.data(), nullptr));
}

TEST(CommandLine, ErrorsCarryTheirCodeRowsAndToken) {
    const std::string long_option = "/" + std::string(190, 'Q');  // 191 characters: the longest token
    // Tokens are split at the separators, so a conflict on /NIC=1 is blamed on "/NIC" without its
    // value. A number option treats a next token starting with a slash or dash as a missing
    // parameter, which is why -5 gives kNoParameters and not kInvalid. When the tokenizer refuses
    // a piece, the token reported is the last one accepted before it, possibly the program name,
    // and both rows are -1.
    const std::vector<std::pair<std::vector<std::string>, Outcome>> cases = {
        {{"/NIC"}, {kNoParameters, kNic, kNic, "/NIC"}},
        {{"/NIC", "/E"}, {kNoParameters, kNic, kNic, "/E"}},
        {{"/NIC=12x"}, {kInvalid, kNic, kNic, "12x"}},
        {{"/NIC=1,2"}, {kInvalid, kNic, kNic, "2"}},
        {{"/NIC=-5"}, {kNoParameters, kNic, kNic, "-5"}},
        {{"/NIC=2", "extra"}, {kInvalid, kNic, kNic, "extra"}},
        {{"/E", "abc"}, {kInvalid, kE, kE, "abc"}},
        {{"/E", "/E"}, {kDuplicate, kE, kE, "/E"}},
        {{"/E", "-e"}, {kDuplicate, kE, kE, "-e"}},
        {{"/E", "/D"}, {kConflict, kD, kE, "/D"}},
        {{"/ALL", "/NIC=1"}, {kConflict, kNic, kAll, "/NIC"}},
        {{"/NIC=1", "/ALL"}, {kConflict, kAll, kNic, "/ALL"}},
        {{"/LOG", "/QUIET"}, {kConflict, kQuiet, kLog, "/QUIET"}},
        {{"/QUIET", "/E", "/LOG"}, {kConflict, kLog, kQuiet, "/LOG"}},
        {{"/X"}, {kInvalid, -1, -1, "/X"}},
        {{"abc"}, {kInvalid, -1, -1, "abc"}},
        {{"//E"}, {kInvalid, -1, -1, "//E"}},
        {{"--E"}, {kInvalid, -1, -1, "--E"}},
        {{"/E", "/D", "/X"}, {kConflict, kD, kE, "/D"}},  // parsing stops at the first failure
        {{long_option}, {kInvalid, -1, -1, long_option}},
        // A 192-character piece cannot be a token: the tokenizer refuses it.
        {{long_option + "Q"}, {kInvalid, -1, -1, "ostrel"}},
        {{"/E", long_option + "Q"}, {kInvalid, -1, -1, "/E"}},
    };
    for (const auto& [arguments, expected] : cases) {
        auto table = UtilityTable();
        Outcome outcome = Parse(arguments, table.data());
        // Cut to 40 characters because the longest cases would otherwise put about 200 characters
        // into each failure message.
        SCOPED_TRACE(Describe(arguments).substr(0, 40));
        EXPECT_EQ(outcome.status, expected.status);
        EXPECT_EQ(outcome.table_index, expected.table_index);
        EXPECT_EQ(outcome.duplicate_index, expected.duplicate_index);
        EXPECT_EQ(outcome.token, expected.token);
        // The failing row carries the status, so it no longer reads as present.
        if (expected.table_index >= 0) {
            EXPECT_EQ(table[expected.table_index].Present, expected.status);
            int32_t index = -1;
            EXPECT_FALSE(TumIsCommandOptionPresent(table[expected.table_index].Name, table.data(), &index));
        }
    }
}

TEST(CommandLine, TheErrorTokenPointsIntoTheTokensUntilTheNextParse) {
    auto table = UtilityTable();
    Outcome outcome = Parse({"/E", "/E"}, table.data());
    char* token = nullptr;
    int32_t index = 0, duplicate = 0;
    TumGetLastCommandLineError(&index, &duplicate, &token);
    // Both arguments have the same text, so only the address tells them apart. Index 0 is the
    // program name, 1 the first /E and 2 the second.
    EXPECT_EQ(token, Global_Tokens[2]) << "the second /E is blamed";
    EXPECT_EQ(outcome.status, kDuplicate);

    // Only a full set of pointers receives the context.
    index = 99;
    // The status is returned even with one pointer missing, but nothing is stored through the
    // others: index keeps its marker value 99.
    EXPECT_EQ(TumGetLastCommandLineError(&index, nullptr, &token), kDuplicate);
    EXPECT_EQ(index, 99);
}

TEST(CommandLine, NumbersAreCheckedAgainstTheRowBounds) {
    struct Case {
        std::string argument;
        uint32_t minimum, maximum;
        VEK_STATUS status;
        uintptr_t value;
    };
    // A maximum of 0 means no upper limit, as the accepted 4294967295 shows. Decimal text
    // saturates at INT32_MAX, lower than the hex limit of 0xFFFFFFFF. The bounds apply to the
    // saturated value: twenty nines become 2147483647, which passes without a limit but fails
    // against 1000. The value field is not read for failing cases.
    const std::vector<Case> cases = {
        {"/N=9", 1, 8, kOutOfRange, 0},     {"/N=8", 1, 8, 0, 8},      {"/N=1", 1, 8, 0, 1},
        {"/N=0", 1, 8, kOutOfRange, 0},     {"/N=0x9", 1, 8, kOutOfRange, 0},
        {"/N=0", 0, 0, 0, 0},               {"/N=4294967295", 0, 0, 0, INT32_MAX},
        // Decimal text beyond 32 bits saturates instead of overflowing.
        {"/N=99999999999999999999", 0, 0, 0, INT32_MAX},
        {"/N=99999999999999999999", 0, 1000, kOutOfRange, 0},
        {"/N=2147483648", 0, 0x80000000u, 0, INT32_MAX},
    };
    for (const Case& c : cases) {
        std::vector<TUM_COMMAND_OPTION_TABLE> table = {
            {"N", TUM_OPTION_NUMBER, 0, c.minimum, c.maximum, 0, 0, nullptr, 0},
            {"END", TUM_OPTION_END, 0, 0, 0, 0, 0, nullptr, 0},
        };
        Outcome outcome = Parse({c.argument}, table.data());
        EXPECT_EQ(outcome.status, c.status) << c.argument;
        if (c.status == 0) {
            EXPECT_EQ(table[0].MaximumOrValue, c.value) << c.argument;
        } else {
            // The option name has one letter, so "/N=" is three characters and the rest is the
            // value token: "/N=9" leaves "9".
            EXPECT_EQ(outcome.token, c.argument.substr(3)) << c.argument;
            EXPECT_EQ(outcome.table_index, 0);
        }
    }
    EXPECT_STREQ(VekGetStatusCodeDescription(kOutOfRange), "TUM Out of range error");
}

TEST(CommandLine, TokenizerRefusesStraySeparators) {
    // In each of these a separator opens the argument, follows another separator, or is an equals
    // sign behind something other than an option, as in a=1 and /NIC=1=2.
    for (const std::string argument : {"=1", "/NIC==1", "/NIC=,=1", "a=1", ",=1", "/NIC=1=2"}) {
        auto table = UtilityTable();
        EXPECT_EQ(Parse({argument}, table.data()).status, kInvalid) << argument;
    }
    auto table = UtilityTable();
    EXPECT_EQ(Parse({"/NIC=", "3"}, table.data()).status, 0u) << "a separator may end an argument";
    EXPECT_EQ(table[kNic].MaximumOrValue, 3u);

    // The token list holds 256 tokens, the program name included.
    std::vector<std::string> many(254, "x");
    table = UtilityTable();
    EXPECT_EQ(Parse(many, table.data()).token, "x") << "255 tokens still fit; the first x is no option";
    many.push_back("x");
    table = UtilityTable();
    Outcome full = Parse(many, table.data());
    EXPECT_EQ(full.status, kInvalid);
    EXPECT_EQ(full.table_index, -1);
}

TEST(CommandLine, StringOptionsKeepTheirTokenQuotesIncluded) {
    enum { kName, kLabel, kFlag, kTableEnd };
    // The masks are all 0, so these options combine freely and the tests see only how strings are
    // taken.
    auto make = [] {
        return std::vector<TUM_COMMAND_OPTION_TABLE>{
            {"NAME", TUM_OPTION_STRING, 0, 0, 0, 0, 0, nullptr, 0},
            {"LABEL", TUM_OPTION_OPTIONAL_STRING, 0, 0, 0, 0, 0, nullptr, 0},
            {"F", TUM_OPTION_FLAG, 0, 0, 0, 0, 0, nullptr, 0},
            {"END", TUM_OPTION_END, 0, 0, 0, 0, 0, nullptr, 0},
        };
    };
    // A string row stores its token's address as an integer in the value field. Zero means that no
    // string was given and must be tested before the cast.
    auto text = [](const TUM_COMMAND_OPTION_TABLE& row) {
        return row.MaximumOrValue == 0 ? std::string("(none)") : std::string(reinterpret_cast<char*>(row.MaximumOrValue));
    };

    auto table = make();
    // The quotes keep the equals sign and comma from splitting the token, and they stay in the
    // stored text.
    EXPECT_EQ(Parse({"/NAME=\"a=b,c\"", "/LABEL=/zz"}, table.data()).status, 0u);
    EXPECT_EQ(text(table[kName]), "\"a=b,c\"");
    EXPECT_EQ(text(table[kLabel]), "/zz") << "only a known option ends a string's arguments";

    table = make();
    // The known option /F ends the search for a string. An optional string is then present without
    // a value, whereas the required one below fails with kNoParameters.
    EXPECT_EQ(Parse({"/LABEL", "/F"}, table.data()).status, 0u);
    EXPECT_EQ(table[kLabel].Present, 1u);
    EXPECT_EQ(text(table[kLabel]), "(none)");

    table = make();
    Outcome missing = Parse({"/NAME", "/F"}, table.data());
    EXPECT_EQ(missing.status, kNoParameters);
    EXPECT_EQ(missing.table_index, kName);

    table = make();
    // Without quotes the comma separates two tokens. The option takes one string, "a", so "b" is
    // left over and refused.
    Outcome two = Parse({"/NAME=a,b"}, table.data());
    EXPECT_EQ(two.status, kInvalid);
    EXPECT_EQ(two.token, "b");
    (void)kFlag;
    (void)kTableEnd;
}

TEST(CommandLine, HexOptionsTakeOnlyHexadecimal) {
    std::vector<TUM_COMMAND_OPTION_TABLE> table;
    // Refills the shared table before each parse, because a used row would be refused, and lets
    // the test read the results from it afterwards.
    auto make = [&] {
        table = {
            {"H", TUM_OPTION_HEX, 0, 0, 0, 0, 0, nullptr, 0},
            {"END", TUM_OPTION_END, 0, 0, 0, 0, 0, nullptr, 0},
        };
        return table.data();
    };
    // The same digits would give 10 in a number option; here they are hexadecimal and give 16.
    EXPECT_EQ(Parse({"/H=10"}, make()).status, 0u);
    EXPECT_EQ(table[0].MaximumOrValue, 0x10u);
    EXPECT_EQ(Parse({"/H=0x"}, make()).status, 0u);
    EXPECT_EQ(table[0].MaximumOrValue, 0u);
    EXPECT_EQ(Parse({"/H=xyz"}, make()).status, kInvalid);
    EXPECT_EQ(Parse({"/H"}, make()).status, kNoParameters);
    // The second /H stands where a value is expected, so the missing parameter is reported before
    // a duplicate could be.
    EXPECT_EQ(Parse({"/H", "/H"}, make()).status, kNoParameters);
}

TEST(CommandLine, ListsTakeTypedValuesAndKeywordsWithinTheirCounts) {
    std::vector<TUM_COMMAND_OPTION_TABLE> values, colours, table;
    // The sub-tables are filled first because the list and keyword rows store pointers to their
    // data. The bounds of those two rows limit how many values are given, not their size.
    auto make = [&](uint32_t fewest, uint32_t most) {
        values = {
            {"dec", TUM_OPTION_LIST_DECIMAL, 0, 1, 100, 0, 0, nullptr, 0},
            {"hex", TUM_OPTION_LIST_HEX, 0, 0, 0, 0, 0, nullptr, 0},
            {"text", TUM_OPTION_LIST_STRING, 0, 0, 0, 0, 0, nullptr, 0},
            {"end", TUM_OPTION_END, 0, 0, 0, 0, 0, nullptr, 0},
        };
        colours = {
            {"red", TUM_OPTION_FLAG, 0, 0, 0, 0, 0, nullptr, 0},
            {"blue", TUM_OPTION_FLAG, 0, 0, 0, 0, 0, nullptr, 0},
            {"end", TUM_OPTION_END, 0, 0, 0, 0, 0, nullptr, 0},
        };
        table = {
            {"L", TUM_OPTION_LIST, 0, fewest, most, 0, 0, values.data(), 0},
            {"K", TUM_OPTION_KEYWORDS, 0, fewest, most, 0, 0, colours.data(), 0},
            {"END", TUM_OPTION_END, 0, 0, 0, 0, 0, nullptr, 0},
        };
        return table.data();
    };

    // List values go to the sub-rows by position: 12 to the decimal row, ff to the hex row, name
    // to the string row. Keywords are matched by name in either case, so BLUE marks the second
    // row. Each parent row ends up holding its count, 3 and 1.
    EXPECT_EQ(Parse({"/L=12,ff,name", "/K=BLUE"}, make(1, 3)).status, 0u);
    EXPECT_EQ(table[0].MaximumOrValue, 3u);
    EXPECT_EQ(values[0].MaximumOrValue, 12u);
    EXPECT_EQ(values[1].MaximumOrValue, 0xFFu);
    EXPECT_STREQ(reinterpret_cast<char*>(values[2].MaximumOrValue), "name");
    EXPECT_EQ(values[2].Present, 1u);
    EXPECT_EQ(table[1].MaximumOrValue, 1u);
    EXPECT_EQ(colours[1].Present, 1u);
    EXPECT_EQ(colours[0].Present, 0u);

    struct Case {
        std::vector<std::string> arguments;
        uint32_t fewest, most;
        VEK_STATUS status;
        std::string token;
    };
    // With 9 as the most, a fourth value for /L still fails, since there are only three sub-rows
    // to hold values. With 0 as the fewest, a bare /K succeeds.
    const std::vector<Case> cases = {
        {{"/L=1,2,3,4"}, 0, 9, kInvalid, "4"},        // more values than sub-rows
        {{"/L=x"}, 0, 9, kInvalid, "x"},              // not decimal
        {{"/L=1,zz"}, 0, 9, kInvalid, "zz"},          // not hexadecimal
        {{"/L=200"}, 0, 9, kOutOfRange, "200"},       // outside the sub-row's bounds
        {{"/L=5"}, 2, 9, kNoParameters, "5"},         // too few: blamed on the last value
        {{"/L"}, 1, 9, kNoParameters, "/L"},
        {{"/L=5,6"}, 0, 1, kOutOfRange, "6"},         // too many
        {{"/K=red,red"}, 0, 9, kDuplicate, "red"},
        {{"/K=green"}, 0, 9, kInvalid, "green"},
        {{"/K"}, 0, 9, 0, "(null)"},
    };
    for (const Case& c : cases) {
        // Parsing marks the sub-rows too, so both levels are rebuilt for every case.
        Outcome outcome = Parse(c.arguments, make(c.fewest, c.most));
        EXPECT_EQ(outcome.status, c.status) << Describe(c.arguments);
        EXPECT_EQ(outcome.token, c.token) << Describe(c.arguments);
    }
}

TEST(CommandLine, MalformedTablesAreRefusedBeforeAnyTokenIsRead) {
    std::vector<TUM_COMMAND_OPTION_TABLE> good_keywords = {
        {"on", TUM_OPTION_FLAG, 0, 0, 0, 0, 0, nullptr, 0},
        {"end", TUM_OPTION_END, 0, 0, 0, 0, 0, nullptr, 0},
    };
    std::vector<TUM_COMMAND_OPTION_TABLE> bad_keywords = {
        {"-on", TUM_OPTION_FLAG, 0, 0, 0, 0, 0, nullptr, 0},
        {"end", TUM_OPTION_END, 0, 0, 0, 0, 0, nullptr, 0},
    };
    std::vector<TUM_COMMAND_OPTION_TABLE> flag_in_list = {
        {"v", TUM_OPTION_FLAG, 0, 0, 0, 0, 0, nullptr, 0},
        {"end", TUM_OPTION_END, 0, 0, 0, 0, 0, nullptr, 0},
    };
    struct Case {
        const char* what;
        TUM_COMMAND_OPTION_TABLE bad;
        VEK_STATUS status;
        int32_t index;  // row 1 is the bad one; the end row is 3
    };
    // Most faults are reported at row 1, but an unknown type is reported at the end row, 3. The
    // last case is the control: its table is valid, so the parse goes on to the argument and fails
    // there with kInvalid and no row.
    const std::vector<Case> cases = {
        {"slash in name", {"A/B", TUM_OPTION_FLAG, 0, 0, 0, 0, 0, nullptr, 0}, kMalformed, 1},
        {"dash in name", {"A-B", TUM_OPTION_FLAG, 0, 0, 0, 0, 0, nullptr, 0}, kMalformed, 1},
        {"equals in name", {"A=B", TUM_OPTION_FLAG, 0, 0, 0, 0, 0, nullptr, 0}, kMalformed, 1},
        {"comma in name", {"A,B", TUM_OPTION_FLAG, 0, 0, 0, 0, 0, nullptr, 0}, kMalformed, 1},
        {"empty name", {"", TUM_OPTION_FLAG, 0, 0, 0, 0, 0, nullptr, 0}, kMalformed, 1},
        {"no name", {nullptr, TUM_OPTION_FLAG, 0, 0, 0, 0, 0, nullptr, 0}, kMalformed, 1},
        {"already present", {"P", TUM_OPTION_FLAG, 1, 0, 0, 0, 0, nullptr, 0}, kMalformed, 1},
        {"minimum above maximum", {"M", TUM_OPTION_NUMBER, 0, 5, 4, 0, 0, nullptr, 0}, kMalformed, 1},
        {"unknown type", {"T", 8, 0, 0, 0, 0, 0, nullptr, 0}, kMalformed, 3},
        {"bad keyword", {"K", TUM_OPTION_KEYWORDS, 0, 0, 0, 0, 0, bad_keywords.data(), 0}, kMalformed, 1},
        {"flag in typed list", {"L", TUM_OPTION_LIST, 0, 0, 0, 0, 0, flag_in_list.data(), 0}, kMalformed, 1},
        {"list without rows", {"L", TUM_OPTION_LIST, 0, 0, 0, 0, 0, nullptr, 0}, 1, 1},
        {"good keywords", {"K", TUM_OPTION_KEYWORDS, 0, 0, 9, 0, 0, good_keywords.data(), 0}, kInvalid, -1},
    };
    for (const Case& c : cases) {
        std::vector<TUM_COMMAND_OPTION_TABLE> table = {
            {"A", TUM_OPTION_FLAG, 0, 0, 0, 0, 0, nullptr, 0},
            c.bad,
            {"Z", TUM_OPTION_FLAG, 0, 0, 0, 0, 0, nullptr, 0},
            {"END", TUM_OPTION_END, 0, 0, 0, 0, 0, nullptr, 0},
        };
        // The argument matches no row, so a parser that read tokens first would answer kInvalid
        // with -1 in place of the table's own error.
        Outcome outcome = Parse({"/nothing-known"}, table.data());
        EXPECT_EQ(outcome.status, c.status) << c.what;
        EXPECT_EQ(outcome.table_index, c.index) << c.what;
    }

    // A table serves one parse: afterwards it holds present fields.
    auto table = UtilityTable();
    EXPECT_EQ(Parse({"/E"}, table.data()).status, 0u);
    Outcome again = Parse({"/E"}, table.data());
    // The first parse left E's Present field at 1, the same state as the "already present" case
    // above.
    EXPECT_EQ(again.status, kMalformed);
    EXPECT_EQ(again.table_index, kE);
    EXPECT_STREQ(VekGetStatusCodeDescription(kMalformed), "TUM command parse list malformed");

    TUM_COMMAND_OPTION_TABLE empty[] = {{"END", TUM_OPTION_END, 0, 0, 0, 0, 0, nullptr, 0}};
    // A table with only its end row is valid. It succeeds without arguments and rejects any option
    // as unknown.
    EXPECT_EQ(Parse({}, empty).status, 0u);
    EXPECT_EQ(Parse({"/E"}, empty).status, kInvalid);
    EXPECT_EQ(Parse({"/E"}, nullptr).status, 1u);
}

TEST(CommandLine, EveryReportedCodeHasItsText) {
    const std::vector<std::pair<std::vector<std::string>, const char*>> cases = {
        {{"/X"}, "TUM invalid command parse option"},
        {{"/E", "/D"}, "TUM conflict detected in command list"},
        {{"/NIC"}, "TUM no additional parameters"},
        {{"/E", "/E"}, "TUM duplicate parameter"},
    };
    // Four codes are covered here; the texts for out of range and malformed tables are checked in
    // the tests that provoke them.
    for (const auto& [arguments, text] : cases) {
        auto table = UtilityTable();
        EXPECT_STREQ(VekGetStatusCodeDescription(Parse(arguments, table.data()).status), text);
    }
}

TEST(NumberHelpers, HexAndDecimalTextsAreRecognisedAndConverted) {
    // A prefix without digits counts as hexadecimal, which is why /H=0x is accepted above with the
    // value 0.
    EXPECT_TRUE(TumIsHexString("0x"));
    EXPECT_TRUE(TumIsHexString("0XaBc"));
    EXPECT_FALSE(TumIsHexString(""));
    EXPECT_FALSE(TumIsHexString("x1"));
    EXPECT_FALSE(TumIsHexString("0x0x1"));
    EXPECT_TRUE(TumIsDecimalString("0123"));
    EXPECT_FALSE(TumIsDecimalString("12a"));
    EXPECT_TRUE(TumIsSignedDecimalString("-12"));
    EXPECT_FALSE(TumIsSignedDecimalString("-"));
    EXPECT_FALSE(TumIsSignedDecimalString("1-2"));
    EXPECT_TRUE(TumIsPrintable(' '));
    EXPECT_FALSE(TumIsPrintable(127));

    EXPECT_EQ(TumHexStringToUint64("0x1F"), 0x1Fu);
    EXPECT_EQ(TumHexStringToUint64("1x2"), 0x112u);  // a non-digit repeats the digit before it
    // If the seventeenth digit counted, the result would end in 1 instead of having all its bits
    // set.
    EXPECT_EQ(TumHexStringToUint64("FFFFFFFFFFFFFFFF1"), UINT64_MAX) << "at most 16 digits count";
    // The count limits how many characters are read: two of "abcdef" give 0xAB. A count of 0 or a
    // null pointer gives 0.
    EXPECT_EQ(TumHexCharsToUint64("abcdef", 2), 0xABu);
    EXPECT_EQ(TumHexCharsToUint64("abcdef", 0), 0u);
    EXPECT_EQ(TumHexCharsToUint64(nullptr, 4), 0u);
    EXPECT_EQ(TumHexStringToUint64(nullptr), 0u);
}

}  // namespace
