// The scenario runner's script errors: each stops the run with status 2 and a
// message that names the script line and what is wrong; what was printed before
// the faulty step stays on stdout, and no error ever hangs the run.
#include "tests/e2e/runscenario.h"
#include "tests/support/server_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct TErrorCase {
    const char* Name;
    const char* Script;
    int Line;             // the faulty step's line
    const char* Message;  // expected inside stderr after "line N: "; '*' stands for any text
};

// The header of company 01 for 2019, accepted: the lines are loaded.
#define HEADER "open\nfocus medCdEmpresa\ntype \"01\"\ntab\ntype \"2019\"\ntab\n"

const TErrorCase kCases[] = {
    {"UnknownVerb", "open\nfrobnicate dbgPadrao\n", 2, "unknown verb frobnicate"},
    {"UnknownControl", "open\nfocus medNada\n", 2, "unknown control medNada"},
    {"UnknownGrid", "open\ncell dbgNada 1 1\n", 2, "unknown grid dbgNada (dbgPadrao or dbgContas)"},
    {"UnknownCommand", "open\ncommand Print\n", 2, "unknown command Print"},
    {"UnknownMethod", "fail getTudo \"x\"\n", 1, "unknown remote method getTudo"},
    {"LoseOfAnUnknownMethod", "lose getTudo\n", 1, "unknown remote method getTudo"},
    {"LoseTakesAMethod", "lose\n", 1, "lose takes METHOD"},
    {"ListEntryNotInTheList", HEADER "cell dbgPadrao 1 3\nchoose dbgPadrao \"Livro Caixa\"\n", 8,
     "choose: \"Livro Caixa\" is not an entry of the list of column 3 of dbgPadrao (entries: \"Não "
     "utilizado\", "
     "\"Saldo de Conta Contábil\", \"Valor\", \"Lançamentos Contábeis\")"},
    {"CellOutsideTheGrid", HEADER "cell dbgPadrao 40 1\n", 7, "cell 40 1: dbgPadrao has 17 rows and 4 columns"},
    {"QuestionWithoutAnswer", HEADER "cell dbgPadrao 1 3\ncommand Edit\ncommand Cancel\n", 9,
     "the question \"Cancelar operação?\" has no answer queued"},
    {"SearchWithoutOutcome", "open\nsearchbutton\n", 2, "the search \"*\" has no outcome queued"},
    {"PickOfAnUnknownCode", "open\npick 77\nsearchbutton\n", 3, "pick 77: no row of the search"},
    {"ScreenNotOpen", "focus medCdEmpresa\n", 1, "the screen is not open (run `open` first)"},
    {"KeyWithoutFocus", "open\nkey dbgPadrao Down\n", 2,
     "key: dbgPadrao does not have the focus (medCdEmpresa has it)"},
    {"TextWithoutClosingQuote", "open\ntype \"01\n", 2, "text without its closing quote"},
    {"TypeNeedsAText", "open\ntype 01\n", 2, "type takes a text in double quotes"},
    // The arguments are checked against the verb's before the step runs.
    {"EnterNeedsAText", "open\nenter dbgPadrao Valor\n", 2, "enter takes GRID \"TEXT\""},
    {"CellTakesWholeNumbers", "open\ncell dbgPadrao 1 x\n", 2, "cell takes GRID ROW COL (1-based)"},
};

void PrintTo(const TErrorCase& c, std::ostream* os) { *os << c.Name; }

class ScriptError : public testing::TestWithParam<TErrorCase> {};

TEST_P(ScriptError, StopsWithStatusTwoAndNamesTheLine)
{
    const TErrorCase& c = GetParam();
    const std::string dir = testing::TempDir();
    const std::string script = dir + "/script_error_" + c.Name + ".scn";
    {
        std::ofstream out(script);
        out << c.Script;
    }
    const TScenarioRun run = RunScenario(script);
    std::filesystem::remove(script);
    EXPECT_EQ(run.Status, 2) << run.Err;
    // The parts of the message between the '*' follow each other in stderr.
    std::string expected = script + ": line " + std::to_string(c.Line) + ": " + c.Message;
    std::size_t at = 0;
    for (std::size_t from = 0; at != std::string::npos;) {
        const std::size_t star = expected.find('*', from);
        at = run.Err.find(expected.substr(from, star - from), at);
        if (star == std::string::npos)
            break;
        from = star + 1;
    }
    EXPECT_NE(at, std::string::npos) << "expected " << script << ": line " << c.Line << ": " << c.Message << "\n"
                                     << run.Err;
}

INSTANTIATE_TEST_SUITE_P(Runner, ScriptError, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TErrorCase>& info) { return std::string(info.param.Name); });

TEST(Runner, KeepsTheOutputBeforeAnErrorAndRefusesBadArguments)
{
    const std::string script = testing::TempDir() + "/script_partial.scn";
    {
        std::ofstream out(script);
        out << "# a comment line\n\nopen   # opens the screen\ndb \"SELECT CDEMPRESA FROM EMPRESA "
               "ORDER BY 1 LIMIT 2\"\n"
               "bogus\n";
    }
    const TScenarioRun run = RunScenario(script);
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(run.Out, "[[\"01\"],[\"02\"]]\n");
    EXPECT_NE(run.Err.find("line 5: unknown verb bogus"), std::string::npos) << run.Err;

    EXPECT_EQ(RunScenario(script, {"--frobnicate"}).Status, 2);
    EXPECT_EQ(RunScenario(testing::TempDir() + "/no_such_script.scn").Status, 2);
    std::filesystem::remove(script);
}

// With --server the database given is somebody's real one: `sql` is refused and
// `db` only reads.
TEST(Runner, WithAServerOfItsOwnTheDatabaseIsOnlyRead)
{
    TServerProcess server;
    const std::vector<std::string> args = {"--server", "127.0.0.1:" + std::to_string(server.Port()), "--db",
                                           server.DbFile()};
    const std::string script = testing::TempDir() + "/script_readonly.scn";
    auto run = [&](const std::string& text) {
        std::ofstream(script) << text;
        return RunScenario(script, args);
    };
    const TScenarioRun refused = run("sql \"DELETE FROM EMPRESA\"\n");
    EXPECT_EQ(refused.Status, 2);
    EXPECT_NE(refused.Err.find("line 1: sql changes only the run's own copy of the database"), std::string::npos)
        << refused.Err;
    const TScenarioRun written = run("db \"DELETE FROM EMPRESA\"\n");
    EXPECT_EQ(written.Status, 2);
    EXPECT_NE(written.Err.find("readonly"), std::string::npos) << written.Err;
    const TScenarioRun counted = run("db \"SELECT COUNT(*) FROM EMPRESA\"\n");
    EXPECT_EQ(counted.Status, 0) << counted.Err;
    EXPECT_EQ(counted.Out, "[[5]]\n");
    std::filesystem::remove(script);
}

}  // namespace
