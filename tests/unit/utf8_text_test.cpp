// Only well-formed UTF-8 counts as text for the line's database: what it refuses, or what could
// hide a control character behind an overlong form, is no text at all.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "line/utf8_text.h"

namespace orla {
namespace {

TEST(Utf8Text, OnlyWellFormedSequencesAreCharacters) {
    const struct {
        const char* what;
        std::string text;
        std::optional<std::size_t> characters;
    } cases[] = {
        {"ASCII", "line1-pc2", 9},
        {"two, three and four bytes", "\xc5\x81\xc3\xb3\x64\xc5\xba \xe2\x82\xac \xf0\x9d\x84\x9e",
         8},
        {"the edges: U+0080, U+07FF, U+0800, U+D7FF, U+E000, U+10000, U+10FFFF",
         "\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", 7},
        {"overlong '/' in two bytes", "pc\xc0\xaf", std::nullopt},
        {"overlong line break in two bytes", "pc\xc0\x8a", std::nullopt},
        {"overlong ESC in two bytes (C1)", "pc\xc1\x9b", std::nullopt},
        {"overlong in three bytes", "pc\xe0\x80\xaf", std::nullopt},
        {"overlong in four bytes", "pc\xf0\x80\x80\xaf", std::nullopt},
        {"a high surrogate", "pc\xed\xa0\x80", std::nullopt},
        {"a low surrogate", "pc\xed\xbf\xbf", std::nullopt},
        {"past U+10FFFF", "pc\xf4\x90\x80\x80", std::nullopt},
        {"lead byte F5", "pc\xf5\x80\x80\x80", std::nullopt},
        {"lead byte F8", "pc\xf8\x88\x80\x80\x80", std::nullopt},
        {"byte FF", "pc\xff", std::nullopt},
        {"a continuation byte alone", "pc\x80", std::nullopt},
        {"a sequence cut short at the end", "pc\xe2\x82", std::nullopt},
        {"a sequence cut short by ASCII", "pc\xe2\x82x", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(line::Utf8Characters(c.text), c.characters) << c.what;
        // What the database is given instead: every byte that is no character as '?'.
        const std::string clean = line::Utf8Text(c.text);
        EXPECT_TRUE(line::Utf8Characters(clean)) << c.what;
        if (c.characters) {
            EXPECT_EQ(clean, c.text) << c.what;
        }
    }
    EXPECT_EQ(line::Utf8Text("pc\xed\xa0\x80-2"),
              "pc?"
              "?"
              "?-2");
}

}  // namespace
}  // namespace orla
