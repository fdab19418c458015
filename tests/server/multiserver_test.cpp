// Several ger17900-server processes on one PostgreSQL: two servers on one
// throw-away cluster, 16 clients spread over both doing mixed deltas, same-line
// races and numbering. Afterwards every issued number is unique, every race
// had exactly one winner, and replaying the audit from the data as it was gives
// the data as it is. And two calls that meet on the same rows, one on each server,
// each get a true answer: no deadlock reaches a client, a replay is taken, a loser is
// told what it lost to.

#include "host/db/datapacket.h"
#include "tests/server/storedrows.h"
#include "tests/server/testclient.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/server_process.h"

#include <boost/beast/core/detail/base64.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace json = boost::json;

namespace {

enum { kSeqY672, kCode, kDesc, kCompany, kDate, kType, kValue, kNr };

double Num(const json::value& v) { return v.is_null() ? 0 : v.to_number<double>(); }

json::array Edited(json::array row, const char* type, double value)
{
    row[kType] = type;
    row[kValue] = value;
    return row;
}

/// The stored lines and accounts by number, in the audit's row form.
struct TState {
    std::map<std::int64_t, TRow> Lines;
    std::map<std::int64_t, TRow> Accounts;
    bool operator==(const TState&) const = default;
};

TState ReadState(const std::string& db)
{
    TState s;
    for (const DbRow& r : QueryDb(db, "SELECT NRSEQY672, CDREGY672, DSREGY672, CDEMPRESA, DTREFERENCIA, IDTIPO, "
                                      "VRREGY672EMPR, NRSEQUENCIAL FROM Y672EMPR"))
        s.Lines[static_cast<std::int64_t>(DbAsDouble(r[7]))] =
            TRow{std::holds_alternative<std::monostate>(r[0]) ? TValue{} : TValue{DbAsDouble(r[0])},
                 DbAsDouble(r[1]),
                 DbAsText(r[2]),
                 DbAsText(r[3]),
                 IsoToDateTime(DbAsText(r[4])),
                 DbAsText(r[5]),
                 DbAsDouble(r[6]),
                 DbAsDouble(r[7])};
    for (const DbRow& r : QueryDb(db, "SELECT NRSEQUENCIAL, CDCONTCTBL, NRSEQY672EMPR FROM CONTY672EMPR"))
        s.Accounts[static_cast<std::int64_t>(DbAsDouble(r[0]))] =
            TRow{DbAsDouble(r[0]), DbAsText(r[1]), DbAsDouble(r[2])};
    return s;
}

std::int64_t NrOf(const TRow& row, std::size_t at) { return static_cast<std::int64_t>(std::get<double>(row[at])); }

/// Applies the audit's deltas after row `from` to `state` in order, each change
/// checked against the state it meets; answers the first mismatch ("" when none).
std::string Replay(const std::string& db, double from, TState& state)
{
    for (const DbRow& a : QueryDb(db,
                                  "SELECT NMMETODO, DSDELTA FROM LOGY672EMPR WHERE NRSEQUENCIAL > $1 "
                                  "ORDER BY NRSEQUENCIAL",
                                  {static_cast<std::int64_t>(from)})) {
        const bool lines = DbAsText(a[0]) == "setOutrasInf";
        auto& rows = lines ? state.Lines : state.Accounts;
        const std::size_t nrAt = lines ? kNr : 0;
        const TDeltaPacket delta = DeltaFromJson(boost::json::parse(DbAsText(a[1])));
        for (const TChange& c : delta.Changes) {
            const bool firstSave = c.Kind == TChangeKind::ckUpdate && lines && NrOf(c.Old, nrAt) == 0;
            if (c.Kind == TChangeKind::ckInsert || firstSave) {
                if (!rows.emplace(NrOf(c.New, nrAt), c.New).second)
                    return "a stored row inserted again: " + EncodeDelta(delta);
                continue;
            }
            auto it = rows.find(NrOf(c.Old, nrAt));
            if (it == rows.end() || it->second != c.Old)
                return "a change whose original is not the row it met: " + EncodeDelta(delta);
            if (c.Kind == TChangeKind::ckUpdate) {
                it->second = c.New;
                continue;
            }
            rows.erase(it);
            if (lines)  // a line's accounts go with it
                std::erase_if(state.Accounts, [&](const auto& kv) { return NrOf(kv.second, 2) == NrOf(c.Old, nrAt); });
        }
    }
    return {};
}

TEST(MultiServer, TwoServersOnOnePostgresKeepNumbersRacesAndTheAuditStraight)
{
    TPgCluster& pg = TPgCluster::Shared();
    if (!pg.Available())
        GTEST_SKIP() << pg.Reason();
    const std::string db = pg.CreateDatabase("multi");
    std::string output;
    ASSERT_EQ(TServerProcess::RunTool({"init-demo", "--db", db}, &output), 0) << output;
    TServerOptions options;
    options.Db = db;
    options.ExtraArgs = {"--threads", "4", "--log-level", "warn"};
    TServerProcess a(options), b(options);
    // Line 8 of 01/2015 goes first: the clients' deltas carry its deletion
    // again, which must do nothing.
    TTestClient setup(a.Port());
    json::array gone;
    const json::value lines2015 = setup.Value("getInformacoes", {"01", "2015-12-31T00:00:00"});
    for (auto& r : lines2015.at("data").at("rows").as_array())
        if (Num(r.as_array()[kCode]) == 8)
            gone = r.as_array();
    ASSERT_TRUE(
        setup.Value("setOutrasInf", {Delta(LineFieldsJson(), {Change("delete", gone, nullptr)})}).at("ok").as_bool());
    const TState before = ReadState(db);
    const double auditBefore = ScalarDb(db, "SELECT COALESCE(MAX(NRSEQUENCIAL), 0) FROM LOGY672EMPR");

    constexpr int kClients = 16, kRounds = 12;
    // Races: a stored line of 01/2015, the first save of line `2 + round` of
    // 04/2016 (a template), then one account on that new line.
    const int raceCodes[kRounds] = {2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14};
    std::vector<std::vector<int>> wins(3, std::vector<int>(kRounds, 0));
    std::vector<std::vector<double>> lineNumbers(kClients), accountNumbers(kClients);
    std::vector<double> ownValue(kClients, 0);
    std::vector<std::string> failures;
    std::mutex mutex;
    std::atomic<long> calls{0};
    std::barrier sync(kClients);

    auto client = [&](int id) {
        TTestClient c(id % 2 ? b.Port() : a.Port());
        auto call = [&](const std::string& method, json::array params) {
            ++calls;
            return c.Value(method, std::move(params));
        };
        auto load = [&](const char* company, const char* date, int code) {
            const json::value v = call("getInformacoes", {company, date});
            for (auto& r : v.at("data").at("rows").as_array())
                if (Num(r.as_array()[kCode]) == code)
                    return r.as_array();
            throw std::runtime_error("no line");
        };
        auto save = [&](const char* method, json::array fields, json::array changes) {
            return call(method, {Delta(std::move(fields), std::move(changes))}).at("ok").as_bool();
        };
        auto fail = [&](const std::string& what) {
            std::lock_guard lock(mutex);
            failures.push_back("client " + std::to_string(id) + ": " + what);
        };
        auto next = [&](bool lines) {
            const double nr = Num(call(lines ? "getPrxOutrasInf" : "getPrxContasOutrasInf", {}));
            (lines ? lineNumbers : accountNumbers)[static_cast<std::size_t>(id)].push_back(nr);
            return nr;
        };
        // Each client owns line 2 + id of 05/2020 and one account on it.
        const int ownCode = 2 + id;
        json::array own = load("05", "2020-12-31T00:00:00", ownCode);
        json::array ownAccount;
        for (int round = 0; round < kRounds; ++round) {
            // Mixed deltas of its own: the line, a no-op delete, a resend.
            json::array now = Edited(own, "V", 100 * id + round + 0.25);
            if (Num(own[kNr]) == 0)
                now[kNr] = next(true);
            json::array changes{Change("update", own, now)};
            if (round % 2)
                changes.push_back(Change("delete", gone, nullptr));
            if (!save("setOutrasInf", LineFieldsJson(), changes) || !save("setOutrasInf", LineFieldsJson(), changes))
                fail("own line, round " + std::to_string(round));
            own = now;
            ownValue[static_cast<std::size_t>(id)] = Num(now[kValue]);
            if (ownAccount.empty()) {
                ownAccount = json::array{next(false), "111010001", nullptr, Num(own[kNr])};
                if (!save("setContasInf", AccountFieldsJson(), {Change("insert", nullptr, ownAccount)}))
                    fail("own account insert");
            } else {
                if (!save("setContasInf", AccountFieldsJson(), {Change("delete", ownAccount, nullptr)}))
                    fail("own account delete");
                ownAccount = json::array{};
            }

            // Race 1: the same stored line from the same original, each its own value.
            sync.arrive_and_wait();
            const json::array contested = load("01", "2015-12-31T00:00:00", raceCodes[round]);
            sync.arrive_and_wait();
            if (save("setOutrasInf", LineFieldsJson(),
                     {Change("update", contested, Edited(contested, "V", 1000 * (round + 1) + id))})) {
                std::lock_guard lock(mutex);
                ++wins[0][static_cast<std::size_t>(round)];
            }

            // Race 2: the first save of one template line, each with its own number.
            const json::array templ = load("04", "2016-12-31T00:00:00", 2 + round);
            json::array first = Edited(templ, "V", 10 + id);
            first[kNr] = next(true);
            sync.arrive_and_wait();
            if (save("setOutrasInf", LineFieldsJson(), {Change("update", templ, first)})) {
                std::lock_guard lock(mutex);
                ++wins[1][static_cast<std::size_t>(round)];
            }

            // Race 3: the same account on that new line, each with its own number.
            sync.arrive_and_wait();
            const double line = Num(load("04", "2016-12-31T00:00:00", 2 + round)[kNr]);
            const json::array account{next(false), "112010001", nullptr, line};
            sync.arrive_and_wait();
            if (save("setContasInf", AccountFieldsJson(), {Change("insert", nullptr, account)})) {
                std::lock_guard lock(mutex);
                ++wins[2][static_cast<std::size_t>(round)];
            }
        }
    };
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int id = 0; id < kClients; ++id)
        threads.emplace_back([&, id] {
            try {
                client(id);
            } catch (const std::exception& e) {
                std::lock_guard lock(mutex);
                failures.push_back("client " + std::to_string(id) + " stopped: " + e.what());
                std::abort();  // the barrier would wait for it forever
            }
        });
    for (auto& t : threads)
        t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const auto& f : failures)
        ADD_FAILURE() << f;

    // Every number issued once, over both servers.
    for (const auto* numbers : {&lineNumbers, &accountNumbers}) {
        std::set<double> all;
        std::size_t count = 0;
        for (const auto& list : *numbers) {
            all.insert(list.begin(), list.end());
            count += list.size();
        }
        EXPECT_EQ(all.size(), count) << "a number was issued twice";
    }
    // One winner per race.
    for (std::size_t race = 0; race < wins.size(); ++race)
        for (int round = 0; round < kRounds; ++round)
            EXPECT_EQ(wins[race][static_cast<std::size_t>(round)], 1) << "race " << race << ", round " << round;

    TTestClient check(a.Port());
    const json::value owned = check.Value("getInformacoes", {"05", "2020-12-31T00:00:00"});
    for (auto& r : owned.at("data").at("rows").as_array()) {
        const int code = static_cast<int>(Num(r.as_array()[kCode]));
        if (code >= 2 && code < 2 + kClients) {
            EXPECT_EQ(Num(r.as_array()[kValue]), ownValue[static_cast<std::size_t>(code - 2)]) << "line " << code;
        }
    }
    // No stored row holds a number still listed as free.
    EXPECT_EQ(ScalarDb(db, "SELECT COUNT(*) FROM SEQY672LIVRE F WHERE (F.NMSEQUENCIA = 'Y672EMPR' AND EXISTS "
                           "(SELECT 1 FROM Y672EMPR L WHERE L.NRSEQUENCIAL = F.NRSEQUENCIAL)) OR "
                           "(F.NMSEQUENCIA = 'CONTY672EMPR' AND EXISTS (SELECT 1 FROM CONTY672EMPR C WHERE "
                           "C.NRSEQUENCIAL = F.NRSEQUENCIAL))"),
              0);

    // The audit, replayed from the data as it was, gives the data as it is.
    TState replayed = before;
    const std::string mismatch = Replay(db, auditBefore, replayed);
    EXPECT_EQ(mismatch, "");
    const TState after = ReadState(db);
    EXPECT_EQ(replayed.Lines.size(), after.Lines.size());
    EXPECT_EQ(replayed.Accounts.size(), after.Accounts.size());
    EXPECT_TRUE(replayed == after) << "the audit does not give the data";

    const long long audit = AuditRowsOf(db);
    int single = 0;
    for (const auto& race : wins)
        for (int w : race)
            single += w == 1;
    std::cout << "[ figures  ] 2 servers x 4 threads, " << kClients << " clients, " << kRounds << " rounds: " << calls
              << " calls in " << seconds << " s (" << static_cast<long>(static_cast<double>(calls) / seconds)
              << " calls/s), " << audit << " audit rows, " << single << " of " << 3 * kRounds
              << " races with one winner\n";
}

std::string Base64(const std::string& bytes)
{
    namespace b64 = boost::beast::detail::base64;
    std::string out(b64::encoded_size(bytes.size()), '\0');
    out.resize(b64::encode(out.data(), bytes.data(), bytes.size()));
    return out;
}

/// A call's outcome as one text: "ok", "refused: <message>" or "error: <reply>".
std::string Outcome(const json::object& reply)
{
    if (!reply.contains("result"))
        return "error: " + json::serialize(reply);
    const json::object& value = reply.at("result").at("value").as_object();
    if (value.at("ok").as_bool())
        return "ok";
    return "refused: " + std::string(value.at("message").as_string());
}

// Two clients, one on each server, send at the same moment two calls that meet on the
// same rows; each race, 25 rounds of it. Every call gets a true answer: never a
// storage error (a deadlock is broken by the database and the loser runs again), a
// replay is taken as done, and a loser's message names what it lost to.
TEST(MultiServer, RacesOfTwoServersGetTrueAnswers)
{
    TPgCluster& pg = TPgCluster::Shared();
    if (!pg.Available())
        GTEST_SKIP() << pg.Reason();
    const std::string db = pg.CreateDatabase("races");
    std::string output;
    ASSERT_EQ(TServerProcess::RunTool({"init-demo", "--db", db, "--accounts", "400"}, &output), 0) << output;
    TServerOptions options;
    options.Db = db;
    options.ExtraArgs = {"--threads", "4", "--log-level", "warn"};
    TServerProcess a(options), b(options);
    TTestClient ca(a.Port()), cb(b.Port());
    std::vector<std::string> chart;
    // Accounts linked to no line yet: a race's codes meet only the race's own rows.
    for (const DbRow& r : QueryDb(db, "SELECT CDCONTCTBL FROM CONTCTBL WHERE CDCONTCTBL NOT IN (SELECT CDCONTCTBL "
                                      "FROM CONTY672EMPR) ORDER BY CDCONTCTBL"))
        chart.push_back(DbAsText(r[0]));
    ASSERT_GE(chart.size(), 175u);
    std::ifstream in(GER_DOCS_DIR "/balancete-01-2015.csv", std::ios::binary);
    std::stringstream file;
    file << in.rdbuf();
    const std::string balance = Base64(file.str());

    auto line = [&](const char* company, const char* date, int code) {
        const json::value load = ca.Value("getInformacoes", {company, date});
        for (const auto& r : load.at("data").at("rows").as_array())
            if (Num(r.as_array()[kCode]) == code)
                return r.as_array();
        throw std::runtime_error("no line");
    };
    auto lines = [](json::array changes) { return json::array{Delta(LineFieldsJson(), std::move(changes))}; };
    auto accounts = [](json::array changes) { return json::array{Delta(AccountFieldsJson(), std::move(changes))}; };
    auto insertAccount = [&](double nr, const std::string& code, double onLine) {
        json::array row{nr, code, nullptr, onLine};
        EXPECT_EQ(Outcome(ca.Call("setContasInf", accounts({Change("insert", nullptr, row)}))), "ok");
        return row;
    };
    auto number = [&](bool lines) { return Num(ca.Value(lines ? "getPrxOutrasInf" : "getPrxContasOutrasInf")); };
    // The first save of a template line of 03/2017, answered with its stored row.
    auto firstSave = [&](int code, double value) {
        const json::array templ = line("03", "2017-12-31T00:00:00", code);
        json::array first = Edited(templ, "V", value);
        first[kNr] = number(true);
        EXPECT_EQ(Outcome(ca.Call("setOutrasInf", lines({Change("update", templ, first)}))), "ok");
        return first;
    };

    /// Each round: its set-up, then the two calls sent at once, then what their
    /// outcomes must be.
    struct TCall {
        std::string Method;
        json::array Params;
    };
    struct TRace {
        const char* Name;
        std::function<std::pair<TCall, TCall>(int round)> Make;
        std::function<void(const std::string& x, const std::string& y, int round)> Check;
    };
    const std::string conflict = "foi alterada ou excluída por outro usuário";
    std::vector<TRace> races = {
        {"two account deltas, accounts a,b and b,a",
         [&](int round) {
             const double on = Num(line("01", "2015-12-31T00:00:00", 2 + round % 20)[kNr]);
             const auto code = [&](int k) {
                 return chart.at(static_cast<std::size_t>(6 * round) + static_cast<std::size_t>(k));
             };
             const json::array x = insertAccount(number(false), code(0), on);
             const json::array y = insertAccount(number(false), code(1), on);
             auto moved = [](json::array row, const std::string& to) {
                 row[1] = to;
                 return row;
             };
             return std::pair{
                 TCall{"setContasInf",
                       accounts({Change("update", x, moved(x, code(2))), Change("update", y, moved(y, code(3)))})},
                 TCall{"setContasInf",
                       accounts({Change("update", y, moved(y, code(4))), Change("update", x, moved(x, code(5)))})}};
         },
         [&](const std::string& x, const std::string& y, int) {
             EXPECT_TRUE((x == "ok") != (y == "ok")) << x << " | " << y;
             for (const std::string* o : {&x, &y}) {
                 if (*o != "ok") {
                     EXPECT_NE(o->find(conflict), std::string::npos) << *o;
                 }
             }
         }},
        {"a line's delete, and an update of its account with a new link",
         [&](int round) {
             const json::array stored = firstSave(5, 10 + round);
             const json::array account = insertAccount(number(false), chart[0], Num(stored[kNr]));
             json::array moved = account;
             moved[1] = chart[1];
             const json::array link{number(false), chart[2], nullptr, Num(stored[kNr])};
             return std::pair{
                 TCall{"setOutrasInf", lines({Change("delete", stored, nullptr)})},
                 TCall{"setContasInf", accounts({Change("update", account, moved), Change("insert", nullptr, link)})}};
         },
         [&](const std::string& x, const std::string& y, int) {
             EXPECT_EQ(x, "ok");
             EXPECT_TRUE(y == "ok" || y.find("refused: ") == 0) << y;
         }},
        {"two copies of one account insert",
         [&](int round) {
             const double on = Num(line("01", "2015-12-31T00:00:00", 2 + round % 20)[kNr]);
             const json::array row{number(false), chart.at(150 + static_cast<std::size_t>(round)), nullptr, on};
             const TCall call{"setContasInf", accounts({Change("insert", nullptr, row)})};
             return std::pair{call, call};
         },
         [&](const std::string& x, const std::string& y, int) {
             EXPECT_EQ(x, "ok");
             EXPECT_EQ(y, "ok");
         }},
        {"two copies of one first save",
         [&](int round) {
             const json::array templ = line("03", "2017-12-31T00:00:00", 6 + round % 10);
             json::array first = Edited(templ, "V", 100 + round);
             first[kNr] = number(true);
             const TCall call{"setOutrasInf", lines({Change("update", templ, first)})};
             // The next round of the same code starts from the template again.
             return std::pair{call, call};
         },
         [&](const std::string& x, const std::string& y, int round) {
             EXPECT_EQ(x, "ok");
             EXPECT_EQ(y, "ok");
             const json::array stored = line("03", "2017-12-31T00:00:00", 6 + round % 10);
             EXPECT_EQ(Outcome(ca.Call("setOutrasInf", lines({Change("delete", stored, nullptr)}))), "ok");
         }},
        {"one account linked to one line by two, each with its own number",
         [&](int round) {
             const double on = Num(line("02", "2019-12-31T00:00:00", 17 + round % 2)[kNr]);
             const std::string& code = chart.at(30 + static_cast<std::size_t>(round));
             return std::pair{
                 TCall{"setContasInf",
                       accounts({Change("insert", nullptr, json::array{number(false), code, nullptr, on})})},
                 TCall{"setContasInf",
                       accounts({Change("insert", nullptr, json::array{number(false), code, nullptr, on})})}};
         },
         [&](const std::string& x, const std::string& y, int) {
             EXPECT_TRUE((x == "ok") != (y == "ok")) << x << " | " << y;
             for (const std::string* o : {&x, &y}) {
                 if (*o != "ok") {
                     EXPECT_NE(o->find("Conta Contábil já cadastrada."), std::string::npos) << *o;
                 }
             }
         }},
        {"two imports of one company's trial balance of a year",
         [&](int) {
             const TCall call{"importBalancete", json::array{"01", 2015, balance}};
             return std::pair{call, call};
         },
         [&](const std::string& x, const std::string& y, int) {
             EXPECT_EQ(x, "ok");
             EXPECT_EQ(y, "ok");
         }},
    };
    constexpr int kRounds = 25;
    for (const TRace& race : races) {
        SCOPED_TRACE(race.Name);
        int errors = 0;
        for (int round = 0; round < kRounds; ++round) {
            auto [x, y] = race.Make(round);
            std::string outX, outY;
            std::barrier start(2);
            std::thread other([&, y = std::move(y)]() mutable {
                start.arrive_and_wait();
                outY = Outcome(cb.Call(y.Method, std::move(y.Params)));
            });
            start.arrive_and_wait();
            outX = Outcome(ca.Call(x.Method, std::move(x.Params)));
            other.join();
            errors += outX.rfind("error", 0) == 0 || outY.rfind("error", 0) == 0;
            race.Check(outX, outY, round);
        }
        EXPECT_EQ(errors, 0) << "rounds answered with an error";
    }
}

}  // namespace
