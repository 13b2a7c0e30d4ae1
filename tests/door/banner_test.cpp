// The title banners: full-width rows made only of the four block characters and spaces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "door/quintar.h"

namespace vellumet {
namespace {

TEST(Banner, RowsAreFullWidthAndUseOnlyBlockCharacters) {
    struct Case {
        const char* name;
        const char* const* rows;
        std::size_t width;
    };
    const Case cases[] = {
        {"program", programBanner, 65},
        {"door", doorBanner, 32},
    };
    const std::string allowed = " \xB1\xDB\xDC\xDF";
    for (const Case& test : cases) {
        for (int row = 0; row < 6; ++row) {
            const std::string text = test.rows[row];
            EXPECT_EQ(text.size(), test.width) << test.name << " row " << row;
            EXPECT_EQ(text.find_first_not_of(allowed), std::string::npos) << test.name << " row " << row;
        }
    }
}

}  // namespace
}  // namespace vellumet
