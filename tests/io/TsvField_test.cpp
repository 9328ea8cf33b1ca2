// A table field with every character that needs escaping, and text that needs none.

#include "TsvField.h"

#include <gtest/gtest.h>

#include <string>

TEST(TsvField, EscapesTabsLineEndsAndBackslashes) {
    struct Case {
        std::string text;
        const char* field;
    } cases[] = {
        {"", ""},
        {"plain name.ms2", "plain name.ms2"},
        {"a\tb", "a\\tb"},
        {"a\nb\r", "a\\nb\\r"},
        {"C:\\runs\\t1", "C:\\\\runs\\\\t1"},
        {"\t\n\r\\", "\\t\\n\\r\\\\"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tsvField(c.text), c.field);
        std::string appended = "x";
        appendTsvField(appended, c.text);
        EXPECT_EQ(appended, std::string("x") + c.field);
    }
}
