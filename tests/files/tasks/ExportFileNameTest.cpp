/*
 * Checks how ExportFileName::fromText turns free text into a single file name without separators
 * or control bytes, cut to a byte limit.
 */
#include "files/tasks/ExportFileName.h"

#include <gtest/gtest.h>

using velmor::files::ExportFileName;

namespace
{
TEST(ExportFileName, NamesFromFilesBecomeOneSafeComponent)
{
    // Leading dots go, separators turn into underscores and inner dots stay, so "../../x" gives
    // "_.._x". Text with nothing left takes the fallback.
    const std::pair<std::string, std::string> cases[] = {
        {"Track 1", "Track 1"},
        {"../etc/passwd", "_etc_passwd"},
        {"../../x", "_.._x"},
        {"/", "_"},
        {"a/b\\c", "a_b_c"},
        {"..", "Untitled"},
        {".", "Untitled"},
        {".hidden", "hidden"},
        {"  spaced  ", "spaced"},
        {"", "Untitled"},
        {"line\nbreak\ttab\x01\x7F", "line_break_tab__"},
        {std::string("nul\0end", 7), "nul_end"},
        {"Caf\xC3\xA9 \xE2\x82\xAC", "Caf\xC3\xA9 \xE2\x82\xAC"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ExportFileName::fromText(text, "Untitled"), expected) << text;
}

TEST(ExportFileName, LongNamesAreCutAtACharacterBoundary)
{
    std::string text;
    for (int i = 0; i < 150; ++i)
        text += "\xC3\xA9"; // 300 bytes of two-byte characters
    // The leading x puts the two-byte characters at odd offsets: 1 + 99 * 2 = 199, so byte 200
    // would split one.
    const std::string name = ExportFileName::fromText("x" + text, "Untitled");
    EXPECT_LE(name.size(), ExportFileName::maximumBytes);
    EXPECT_EQ(name.size(), 199u);
    EXPECT_EQ(name.substr(0, 3), "x\xC3\xA9");
    EXPECT_EQ(static_cast<unsigned char>(name.back()), 0xA9);
}
} // namespace
