#include "host/db/messagetable.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr TMessageText kTable[] = {
    {"Plain", "Sem argumentos."},
    {"Two", "{1}: não há coluna {2}"},
    {"Reversed", "{2}: \"{1}\" não é uma das opções."},
    {"Braces", "{x} {} {0} {12345} {1"},
    {"Twice", "{1} e {1}"},
};

}  // namespace

TEST(MessageTableTest, TextsByKeyWithTheirArgumentsInPlace)
{
    struct TCase {
        const char* Key;
        std::vector<std::string> Args;
        const char* Text;
    } cases[] = {
        {"Plain", {}, "Sem argumentos."},
        {"Plain", {"sobra"}, "Sem argumentos."},
        {"Two", {"grdLinhas", "7"}, "grdLinhas: não há coluna 7"},
        {"Reversed", {"abc", "Tipo"}, "Tipo: \"abc\" não é uma das opções."},
        // An argument's own braces are text, not places of the later arguments.
        {"Two", {"{2}", "7"}, "{2}: não há coluna 7"},
        {"Reversed", {"{2}{1}", "Tipo"}, "Tipo: \"{2}{1}\" não é uma das opções."},
        // A place without an argument stays as written; so does whatever is no place.
        {"Two", {"grdLinhas"}, "grdLinhas: não há coluna {2}"},
        {"Braces", {"a"}, "{x} {} {0} {12345} {1"},
        {"Twice", {"a"}, "a e a"},
        {"Missing", {"a"}, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Key);
        EXPECT_EQ(MessageText(kTable, c.Key, c.Args), c.Text);
    }
    EXPECT_EQ(MessageText(kTable, "Two", {"a", "b"}), "a: não há coluna b");
}
