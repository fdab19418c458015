// The end-to-end scenarios: each script runs through ger17900-scenario against the
// real server and database, and its output must equal the expected file exactly.
#include "tests/e2e/runscenario.h"
#include "tests/support/server_process.h"
#include "tools/scripted/rpc_proxy.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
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

/// GER17900_E2E_UPDATE=1 writes each scenario's output as its expected file (after a
/// change that means to change it; the difference is then for the commit to show).
void UpdateExpected(const std::string& base, const std::string& out)
{
    if (const char* update = std::getenv("GER17900_E2E_UPDATE"); update && std::string(update) == "1")
        WriteFile(base + ".out", out);
}

class Scenario : public testing::TestWithParam<std::string> {};

TEST_P(Scenario, OutputEqualsTheExpectedFile)
{
    const std::string base = std::string(GER_E2E_DIR) + "/" + GetParam();
    const TScenarioRun run = RunScenario(base + ".scn");
    ASSERT_EQ(run.Status, 0) << run.Err;
    UpdateExpected(base, run.Out);
    const std::string expected = ReadFile(base + ".out");
    ASSERT_FALSE(expected.empty()) << "no expected output " << base << ".out";
    EXPECT_TRUE(run.Out == expected) << "output differs from " << base << ".out:\n"
                                     << Diff(expected, run.Out) << run.Err;
}

INSTANTIATE_TEST_SUITE_P(E2E, Scenario, testing::ValuesIn(Scenarios()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// Runs scenario NAME against server through proxy (--server, --db as it is) and
// compares its output with NAME.out.
void ExpectScenarioThrough(const TRpcProxy& proxy, const TServerProcess& server, const std::string& name)
{
    const std::string base = std::string(GER_E2E_DIR) + "/" + name;
    const TScenarioRun run =
        RunScenario(base + ".scn", {"--server", "127.0.0.1:" + std::to_string(proxy.Port()), "--db", server.DbFile()});
    ASSERT_EQ(run.Status, 0) << run.Err;
    UpdateExpected(base, run.Out);
    const std::string expected = ReadFile(base + ".out");
    EXPECT_TRUE(run.Out == expected) << "output differs from " << base << ".out:\n"
                                     << Diff(expected, run.Out) << run.Err;
}

// The runner against a server of the test's own (--server, --db as it is): the
// real server behind a proxy that reverses the order of the loaded lines.
TEST(E2EServer, AdjustmentLeavesNoLineAbove18WhateverTheOrder)
{
    TServerProcess server;
    TRpcProxy reversing(server.Host(), server.Port());
    reversing.SetReplyFilter([](const std::string& method, boost::json::value& reply) {
        if (method != "getInformacoes")
            return;
        if (auto* rows = reply.at_pointer("/result/value/data/rows").if_array())
            std::reverse(rows->begin(), rows->end());
    });
    ExpectScenarioThrough(reversing, server, "order");
}

// The runner against a server that closes the connection after applying a save
// and before replying (the real server behind a proxy that loses that reply):
// the runner's own proxy must not send the save again, so the screen sees the
// lost connection, and the server sees the save once.
TEST(E2EServer, AServerSideCloseAfterASaveReachesTheScreenAsALostConnection)
{
    TServerProcess server;
    TRpcProxy closing(server.Host(), server.Port());
    closing.Lose("setOutrasInf");
    ExpectScenarioThrough(closing, server, "serverclose");
    const std::vector<std::string> calls = closing.TakeCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "setOutrasInf"), 1);
}

// A server that writes another date back into the load's date argument: the
// real server behind a proxy that rewrites the date of getInformacoes's replies.
// rewrite takes the date the server wrote ("2015-12-31T00:00:00") and gives the
// one to write instead, or "" to leave the reply alone; a rewritten reply loses
// its line of code withoutLine (0: none).
void RewriteTheLoadsDate(TRpcProxy& proxy, std::function<std::string(const std::string&)> rewrite, double withoutLine)
{
    proxy.SetReplyFilter(
        [rewrite = std::move(rewrite), withoutLine](const std::string& method, boost::json::value& reply) {
            if (method != "getInformacoes")
                return;
            std::error_code ec;
            boost::json::value* written = reply.find_pointer("/result/byRef/1", ec);
            if (written == nullptr || !written->is_string())
                return;
            const std::string date = rewrite(std::string(written->as_string()));
            if (date.empty())
                return;
            *written = date;
            if (auto* rows = reply.find_pointer("/result/value/data/rows", ec)) {
                boost::json::array kept;
                for (const boost::json::value& row : rows->as_array())
                    if (row.as_array().at(1).to_number<double>() != withoutLine)
                        kept.push_back(row);
                *rows = std::move(kept);
            }
        });
}

// The post-load adjustment follows the date the load was sent with, not the date
// the server wrote back (which dtData keeps).
TEST(E2EServer, TheAdjustmentFollowsTheDateTheLoadWasSentWith)
{
    TServerProcess server;
    TRpcProxy proxy(server.Host(), server.Port());
    RewriteTheLoadsDate(
        proxy,
        [](const std::string& date) { return date < "2019" ? std::string("2019-12-31T00:00:00") : std::string(); }, 0);
    ExpectScenarioThrough(proxy, server, "adjustsent");
}

TEST(E2EServer, TheAdjustmentOf2019RunsWhateverDateTheServerWritesBack)
{
    TServerProcess server;
    TRpcProxy proxy(server.Host(), server.Port());
    RewriteTheLoadsDate(
        proxy,
        [](const std::string& date) {
            return date.starts_with("2019-") ? std::string("2018-12-30T00:00:00") : std::string();
        },
        18);
    ExpectScenarioThrough(proxy, server, "adjustsent2019");
}

}  // namespace
