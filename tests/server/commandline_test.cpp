// The command line of the server's commands, without running them: options with and
// without values, arguments, help, and the usage errors with their messages.

#include "server/commandline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const TCommandSyntax kSyntax{{"--db", "--year", "--threads"}, {"--replace"}};

/// What was read, in one line ("args=[a,b] --db=x --replace help"), or the usage error.
std::string Read(std::vector<const char*> words)
{
    words.insert(words.begin(), {"ger17900-server", "copy-year"});
    try {
        const TCommandLine line(static_cast<int>(words.size()), words.data(), kSyntax);
        std::string out = line.Command() + " args=[";
        for (std::size_t i = 0; i < line.Arguments().size(); ++i)
            out += (i ? "," : "") + line.Arguments()[i];
        out += "]";
        for (const char* option : {"--db", "--year", "--threads"})
            if (const std::string* value = line.Find(option))
                out += " " + std::string(option) + "=" + *value;
        if (line.Has("--replace"))
            out += " --replace";
        if (line.Help())
            out += " help";
        return out;
    } catch (const EUsage& e) {
        return std::string("usage error: ") + e.what();
    }
}

TEST(CommandLine, OptionsValuesArgumentsAndUsageErrors)
{
    struct TCase {
        std::vector<const char*> Words;
        std::string Expected;
    } cases[] = {
        {{}, "copy-year args=[]"},
        {{"--db", "sqlite:x.db", "FILE"}, "copy-year args=[FILE] --db=sqlite:x.db"},
        {{"A", "--replace", "B", "--year", "2015"}, "copy-year args=[A,B] --year=2015 --replace"},
        {{"--db", "a", "--db", "b"}, "copy-year args=[] --db=b"},
        {{"--db", ""}, "copy-year args=[] --db="},
        // A value is the next word, whatever it looks like.
        {{"--db", "--replace"}, "copy-year args=[] --db=--replace"},
        {{"--help"}, "copy-year args=[] help"},
        {{"-h", "--db", "x"}, "copy-year args=[] --db=x help"},
        {{"-x"}, "copy-year args=[-x]"},
        {{"--unknown", "value"}, "usage error: unknown option --unknown"},
        {{"--db", "x", "--force"}, "usage error: unknown option --force"},
        // The first fault in the line's order is the one named.
        {{"--bad", "--db"}, "usage error: unknown option --bad"},
        {{"--db"}, "usage error: option --db needs a value"},
        {{"--unknown", "--help"}, "usage error: unknown option --unknown"},
    };
    for (const TCase& c : cases) {
        std::string words;
        for (const char* w : c.Words)
            words += std::string(w) + " ";
        SCOPED_TRACE(words);
        EXPECT_EQ(Read(c.Words), c.Expected);
    }
}

TEST(CommandLine, RequiredOptionsAndWholeNumbers)
{
    struct TCase {
        std::vector<const char*> Words;
        std::string Expected;  ///< Required("--db"), then Int("--threads", 7, 1)
    } cases[] = {
        {{"--db", "x", "--threads", "12"}, "x 12"},
        {{"--db", "x"}, "x 7"},
        {{"--db", "x", "--threads", ""}, "x 7"},
        {{"--db", "x", "--threads", "1"}, "x 1"},
        {{"--db", "x", "--threads", "0"}, "usage error: option --threads needs a whole number of at least 1"},
        {{"--db", "x", "--threads", "-3"}, "usage error: option --threads needs a whole number of at least 1"},
        {{"--db", "x", "--threads", "12a"}, "usage error: option --threads needs a whole number of at least 1"},
        {{"--db", "x", "--threads", "abc"}, "usage error: option --threads needs a whole number of at least 1"},
        {{"--db", "x", "--threads", "99999999999"}, "usage error: option --threads needs a whole number of at least 1"},
        {{"--threads", "12"}, "usage error: copy-year needs --db"},
        {{"--db", ""}, "usage error: copy-year needs --db"},
    };
    for (const TCase& c : cases) {
        std::vector<const char*> words{"ger17900-server", "copy-year"};
        words.insert(words.end(), c.Words.begin(), c.Words.end());
        SCOPED_TRACE(c.Expected);
        std::string got;
        try {
            const TCommandLine line(static_cast<int>(words.size()), words.data(), kSyntax);
            got = line.Required("--db");
            got += " " + std::to_string(line.Int("--threads", 7, 1));
        } catch (const EUsage& e) {
            got = std::string("usage error: ") + e.what();
        }
        EXPECT_EQ(got, c.Expected);
    }
}

}  // namespace
