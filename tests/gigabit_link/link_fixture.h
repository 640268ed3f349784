// A gigabit device with a pelk_hw set up for it, and the shared code's lines
// without their mask and time prefix.
#pragma once

#include <string>

#include "../gigabit/gigabit_fixture.h"

namespace gigabit_link_test {

using gigabit_test::Config;
using gigabit_test::Family;
using gigabit_test::Media;

class LinkTest : public gigabit_test::GigabitTest {
protected:
    // The device, and the MAC and NVM parameters of the type its ID gives.
    void InstallPart(Config config, uint16_t device_id) {
        Install(std::move(config), device_id);
        ASSERT_EQ(pelk_init_mac_params(&hw_), 0);
        ASSERT_EQ(pelk_init_nvm_params(&hw_), 0);
    }

    // The lines logged since the mark, without their mask and time prefix.
    std::string Lines(size_t mark, const std::string& only = "") {
        const std::string text = LogSince(mark);
        std::string lines;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            const size_t prefix = line.find(": ");
            const std::string text_only = prefix == std::string::npos ? line : line.substr(prefix + 2);
            if (only.empty() || text_only.rfind(only, 0) == 0) lines += text_only + "\n";
            at = end + 1;
        }
        return lines;
    }
};

}  // namespace gigabit_link_test
