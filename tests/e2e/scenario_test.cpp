// The end-to-end scenarios: each script runs through ger17900-scenario against the
// real server and database, and its output must equal the expected file exactly.
#include "tests/e2e/runscenario.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Scenarios()
{
    std::vector<std::string> names;
    std::istringstream in(GER_E2E_SCENARIOS);
    for (std::string name; std::getline(in, name, ',');)
        if (!name.empty())
            names.push_back(name);
    return names;
}

class Scenario : public testing::TestWithParam<std::string> {};

TEST_P(Scenario, OutputEqualsTheExpectedFile)
{
    const std::string base = std::string(GER_E2E_DIR) + "/" + GetParam();
    const TScenarioRun run = RunScenario(base + ".scn");
    ASSERT_EQ(run.Status, 0) << run.Err;
    const std::string expected = ReadFile(base + ".out");
    ASSERT_FALSE(expected.empty()) << "no expected output " << base << ".out";
    EXPECT_TRUE(run.Out == expected) << "output differs from " << base << ".out:\n"
                                     << Diff(expected, run.Out) << run.Err;
}

INSTANTIATE_TEST_SUITE_P(E2E, Scenario, testing::ValuesIn(Scenarios()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
