// libFuzzer target for the command-line parser. The input is an argument
// vector: arguments separated by NUL bytes, the first being the program name.
// Each input is parsed against fresh copies of two option tables (the
// utility's, and one with every kind of option), and the results are checked
// for what must always hold whatever the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tum.h"

namespace {

// Accepts only a pointer to the start of a token slot: the distance from the first byte must be a
// multiple of TUM_TOKEN_SIZE, so slot 0 and slot 1 pass but one byte into a slot fails. The range
// tests come first, so strlen never runs on a pointer outside the array.
bool InsideTokens(const void* pointer) {
    const char* text = static_cast<const char*>(pointer);
    const char* first = &Global_Tokens[0][0];
    const char* end = first + sizeof(Global_Tokens);
    return text >= first && text < end && (text - first) % TUM_TOKEN_SIZE == 0 && strlen(text) < TUM_TOKEN_SIZE;
}

void Check(bool condition) {
    if (!condition) abort();
}

// Walks up to the TUM_OPTION_END row, so a table without one would be overrun. Present may hold
// the status of the parse as well as 0 or 1.
void CheckTable(const TUM_COMMAND_OPTION_TABLE* table, VEK_STATUS status) {
    for (const TUM_COMMAND_OPTION_TABLE* row = table; row->Type != TUM_OPTION_END; row++) {
        Check(row->Present == 0 || row->Present == 1 || row->Present == status);
        // For string options MaximumOrValue carries a pointer stored as an integer, hence the
        // cast; zero is let through as no string.
        if (row->Present == 1 && (row->Type == TUM_OPTION_STRING || row->Type == TUM_OPTION_OPTIONAL_STRING) &&
            row->MaximumOrValue != 0) {
            Check(InsideTokens(reinterpret_cast<const void*>(row->MaximumOrValue)));
        }
    }
}

// The argument count leaves out the closing null pointer, so argv must end with one. rows includes
// the end row.
void ParseWith(std::vector<char*>& argv, TUM_COMMAND_OPTION_TABLE* table, int32_t rows) {
    VEK_STATUS status = TumParseCommandLine(static_cast<int>(argv.size()) - 1, argv.data(), table);
    int32_t table_index = 0, duplicate_index = 0;
    char* token = nullptr;
    Check(TumGetLastCommandLineError(&table_index, &duplicate_index, &token) == status);
    Check(table_index >= -1 && table_index < rows && duplicate_index >= -1 && duplicate_index < rows);
    Check(token == nullptr || InsideTokens(token));
    // The error query takes no table, so its answer comes from state kept between calls; a success
    // must not show an earlier failure.
    if (status == VEK_SUCCESS) Check(token == nullptr && table_index == -1 && duplicate_index == -1);
    CheckTable(table, status);
    int32_t index = -1;
    for (const char* name : {"NIC", "/E", "-all", "S", "unknown"}) {
        TumIsCommandOptionPresent(name, table, &index);
        // Starting from -1, this also demands that the lookup sets the index for a name no table
        // has, such as "unknown".
        Check(index >= 0 && index < rows);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One empty string to begin with, so a program name exists even for empty input.
    std::vector<std::string> arguments(1);
    // The NUL that opens argument 401 ends the loop, and the remaining input is dropped.
    for (size_t i = 0; i < size && arguments.size() <= 400; i++) {
        if (data[i] == 0) arguments.emplace_back();
        else arguments.back().push_back(static_cast<char>(data[i]));
    }
    std::vector<char*> argv;
    // Pointers are taken only once the vector has stopped growing, since a reallocation could move
    // the characters of short strings.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    TUM_COMMAND_OPTION_TABLE utility[] = {
        {"ALL", TUM_OPTION_FLAG, 0, 0, 0, 2, 0, nullptr, 0},
        {"E", TUM_OPTION_FLAG, 0, 0, 0, 1, 0, nullptr, 0},
        {"D", TUM_OPTION_FLAG, 0, 0, 0, 1, 0, nullptr, 0},
        {"NIC", TUM_OPTION_NUMBER, 0, 0, 0, 2, 0, nullptr, 0},
        {"END", TUM_OPTION_END, 0, 0, 0, 0, 0, nullptr, 0},
    };
    ParseWith(argv, utility, 5);

    TUM_COMMAND_OPTION_TABLE values[] = {
        {"dec", TUM_OPTION_LIST_DECIMAL, 0, 1, 1000, 0, 0, nullptr, 0},
        {"hex", TUM_OPTION_LIST_HEX, 0, 0, 0, 0, 0, nullptr, 0},
        {"text", TUM_OPTION_LIST_STRING, 0, 0, 0, 0, 0, nullptr, 0},
        {"end", TUM_OPTION_END, 0, 0, 0, 0, 0, nullptr, 0},
    };
    TUM_COMMAND_OPTION_TABLE keywords[] = {
        {"on", TUM_OPTION_FLAG, 0, 0, 0, 0, 0, nullptr, 0},
        {"off", TUM_OPTION_FLAG, 0, 0, 0, 0, 0, nullptr, 0},
        {"end", TUM_OPTION_END, 0, 0, 0, 0, 0, nullptr, 0},
    };
    TUM_COMMAND_OPTION_TABLE every_kind[] = {
        {"F", TUM_OPTION_FLAG, 0, 0, 0, 1, 0, nullptr, 0},
        {"N", TUM_OPTION_NUMBER, 0, 2, 300, 1, 0, nullptr, 0},
        {"H", TUM_OPTION_HEX, 0, 0, 0, 0, 4, nullptr, 0},
        {"S", TUM_OPTION_STRING, 0, 0, 0, 0, 4, nullptr, 0},
        {"O", TUM_OPTION_OPTIONAL_STRING, 0, 0, 0, 0, 0, nullptr, 0},
        {"L", TUM_OPTION_LIST, 0, 1, 3, 0, 0, values, 0},
        {"K", TUM_OPTION_KEYWORDS, 0, 0, 2, 0, 0, keywords, 0},
        {"END", TUM_OPTION_END, 0, 0, 0, 0, 0, nullptr, 0},
    };
    // Both parses share one argv, so this one sees any change the first made to the strings.
    ParseWith(argv, every_kind, 8);
    return 0;
}
