// Storage faults injected: each kind of write of the server run over a fresh copy of
// one prepared database with its Nth statement failing, for every N up to the
// statements the call runs, on SQLite and on PostgreSQL: the statement refused by the
// database (SQLite), the link lost before it, the link lost after it ran, or a deadlock
// (PostgreSQL). After each failure: the call answered no success for what is not
// stored and no refusal for what is; the database holds exactly the rows of before the
// call or of after it, with the audit rows of that same state; the loads the server
// answers are the database's; and the same call made again without a fault works and
// leaves what a call made twice leaves, after which numbers are still issued that no
// row uses.

#include "host/db/base64.h"
#include "server/dbconnection.h"
#include "server/demodata.h"
#include "server/rdmoutrasinf.h"
#include "server/rpcendpoint.h"
#include "server/schema.h"
#include "tests/server/testclient.h"
#include "tests/support/faulty_connection.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/temp_db.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace json = boost::json;

namespace {

const std::string kPeer = "faults";

/// The server as a test drives it: the module and its endpoint over a pool.
struct TServer {
    /// Over a pool of its own.
    explicit TServer(std::unique_ptr<TDbPool> pool) : Owned(std::move(pool)), Module(*Owned), Endpoint(Module) {}
    /// Over another's pool.
    explicit TServer(TDbPool& pool) : Module(pool), Endpoint(Module) {}
    std::unique_ptr<TDbPool> Owned;
    TRdmOutrasInf Module;
    TRpcEndpoint Endpoint;
};

// The calls into the server, all through the endpoint as a client's request arrives.

TRpcOutcome Call(TServer& server, const std::string& request) { return server.Endpoint.Handle(request, kPeer); }

std::string Request(const std::string& method, json::array params = {})
{
    return json::serialize(
        json::object{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}, {"id", 1}});
}

/// The "value" of a call that must succeed.
json::value Value(TServer& server, const std::string& method, json::array params = {})
{
    const TRpcOutcome out = Call(server, Request(method, std::move(params)));
    if (out.Status != TRpcStatus::Ok)
        throw std::runtime_error(method + " failed: " + out.Reply);
    return json::parse(out.Reply).at("result").at("value");
}

/// The rows of a load ("data" of getInformacoes or getContasInf).
json::array Rows(const json::value& value) { return value.at("data").at("rows").as_array(); }

const char* FaultName(TFault fault)
{
    switch (fault) {
    case TFault::Error: return "refused by the database";
    case TFault::LostLink: return "link lost before it";
    case TFault::LostReply: return "link lost after it ran";
    case TFault::Deadlock: return "deadlock";
    }
    return "?";
}

/// Row numbers as labels, given in the order the numbers are met: a number that the
/// server takes from a sequence may differ from one run to another (PostgreSQL's
/// sequences do not roll back), the rows and audit it names may not.
class TLabels {
public:
    std::string Line(const DbValue& nr) { return Label(m_lines, "L", static_cast<std::int64_t>(DbAsDouble(nr))); }
    std::string Account(const DbValue& nr) { return Label(m_accounts, "A", static_cast<std::int64_t>(DbAsDouble(nr))); }
    /// The row numbers of a delta packet's rows, labelled in place; the audit of a
    /// copy holds its deltas inside an object.
    void InAudit(json::value& v)
    {
        if (v.is_array())
            for (json::value& item : v.as_array())
                InAudit(item);
        if (!v.is_object())
            return;
        json::object& o = v.as_object();
        if (!o.contains("fields") || !o.contains("changes")) {
            for (auto& member : o)
                InAudit(member.value());
            return;
        }
        const json::array& fields = o.at("fields").as_array();
        bool accounts = false;
        for (const json::value& f : fields)
            accounts = accounts || f.at("name") == "CDCONTCTBL";
        for (json::value& change : o.at("changes").as_array())
            for (const char* side : {"old", "new"})
                if (json::value* row = change.as_object().if_contains(side))
                    for (std::size_t i = 0; i < fields.size(); ++i) {
                        json::value& cell = row->as_array().at(i);
                        const json::value& name = fields[i].at("name");
                        const DbValue nr = cell.is_number() ? DbValue{cell.to_number<double>()} : DbValue{};
                        if (name == "NRSEQUENCIAL")
                            cell = accounts ? Account(nr) : Line(nr);
                        else if (name == "NRSEQY672EMPR")
                            cell = Line(nr);
                    }
    }

private:
    static std::string Label(std::map<std::int64_t, std::string>& labels, const char* kind, std::int64_t nr)
    {
        if (nr == 0)
            return "0";  // a line not stored yet (a layout's template)
        return labels.try_emplace(nr, kind + std::to_string(labels.size() + 1)).first->second;
    }
    std::map<std::int64_t, std::string> m_lines;
    std::map<std::int64_t, std::string> m_accounts;
};

/// What the writes change: the stored rows (lines, accounts, trial balances) and the
/// audit rows, as texts, in an order that no row number decides.
struct TState {
    std::string Rows;
    std::string Audit;
    bool operator==(const TState&) const = default;
};

TState StateOf(IDbConnection& db)
{
    auto rows = [&db](const char* sql) { return db.Query(sql, {}); };
    TState s;
    TLabels labels;
    auto add = [](std::string& out, const std::vector<std::string>& cells) {
        for (const std::string& cell : cells)
            out += cell + "|";
        out += "\n";
    };
    for (const DbRow& r : rows("SELECT CDEMPRESA, DTREFERENCIA, CDREGY672, NRSEQY672, DSREGY672, IDTIPO, "
                               "VRREGY672EMPR, NRSEQUENCIAL FROM Y672EMPR ORDER BY 1, 2, 3"))
        add(s.Rows, {DbAsText(r[0]), DbAsText(r[1]), DbAsText(r[2]), DbAsText(r[3]), DbAsText(r[4]), DbAsText(r[5]),
                     DbAsText(r[6]), labels.Line(r[7])});
    for (const DbRow& r : rows("SELECT L.CDEMPRESA, L.DTREFERENCIA, L.CDREGY672, C.CDCONTCTBL, C.NRSEQY672EMPR, "
                               "C.NRSEQUENCIAL FROM CONTY672EMPR C LEFT JOIN Y672EMPR L ON "
                               "L.NRSEQUENCIAL = C.NRSEQY672EMPR ORDER BY 1, 2, 3, 4"))
        add(s.Rows, {DbAsText(r[3]), labels.Line(r[4]), labels.Account(r[5])});
    for (const DbRow& r : rows("SELECT CDEMPRESA, NRANO, CDCONTCTBL, VRSALDOANTERIOR, VRDEBITOS, VRCREDITOS, "
                               "VRSALDOATUAL FROM BALANCETE ORDER BY 1, 2, 3"))
        add(s.Rows, {DbAsText(r[0]), DbAsText(r[1]), DbAsText(r[2]), DbAsText(r[3]), DbAsText(r[4]), DbAsText(r[5]),
                     DbAsText(r[6])});
    for (const DbRow& r : rows("SELECT NMMETODO, DSENDERECO, DSDELTA FROM LOGY672EMPR ORDER BY NRSEQUENCIAL")) {
        json::value delta = json::parse(DbAsText(r[2]));
        labels.InAudit(delta);
        add(s.Audit, {DbAsText(r[0]), DbAsText(r[1]), json::serialize(delta)});
    }
    return s;
}

/// Which of the known states `now` is, its rows and its audit each, for a failure's report.
std::string Describe(const TState& now, const std::map<std::string, const TState*>& known)
{
    std::string rows = "rows: none of them", audit = "audit: none of them";
    for (const auto& [name, state] : known) {
        if (now.Rows == state->Rows)
            rows = "rows: " + name;
        if (now.Audit == state->Audit)
            audit = "audit: " + name;
    }
    return rows + ", " + audit + "\nrows now:\n" + now.Rows + "audit now:\n" + now.Audit;
}

/// Numbers issued by getPrxOutrasInf and getPrxContasOutrasInf that some row uses.
std::string NumbersInUse(TServer& server, IDbConnection& db)
{
    std::string out;
    for (const auto& [method, table] :
         {std::pair{"getPrxOutrasInf", "Y672EMPR"}, std::pair{"getPrxContasOutrasInf", "CONTY672EMPR"}}) {
        const auto nr = static_cast<std::int64_t>(Value(server, method).to_number<double>());
        if (!db.Query(std::string("SELECT NRSEQUENCIAL FROM ") + table + " WHERE NRSEQUENCIAL = $1", {nr}).empty())
            out += std::string(method) + " issued " + std::to_string(nr) + ", which a row of " + table + " uses; ";
    }
    return out;
}

class StorageFaultTest : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        if (GetParam() == "postgresql") {
            TPgCluster& pg = TPgCluster::Shared();
            if (!pg.Available())
                GTEST_SKIP() << pg.Reason();
            return;
        }
        m_dir = std::make_unique<TTempDir>("ger17900-faults");
        m_template = m_dir->Path("template.db");
        m_run = m_dir->Path("run.db");
    }

    static void RemoveSqlite(const std::string& file)
    {
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(file + suffix);
    }

    bool Postgres() const { return GetParam() == "postgresql"; }

    /// Makes the database that every run starts from: the demo data, then what
    /// `prepare` does over a server without faults.
    void Prepare(const std::function<void(TServer&)>& prepare)
    {
        const std::string db = Postgres() ? TPgCluster::Shared().CreateDatabase("faults_template")
                                          : (RemoveSqlite(m_template), "sqlite:" + m_template);
        {
            auto pool = OpenDbPool(db);
            auto conn = pool->Acquire();
            Migrate(*conn);
            CreateDemoData(*conn);
        }
        TServer server(OpenDbPool(db));
        prepare(server);
    }

    /// A fresh copy of the prepared database, and the test's own connection to read it.
    struct TCopy {
        explicit TCopy(std::string db) : Db(std::move(db)), Pool(OpenDbPool(Db)), Reader(Pool->Acquire()) {}
        std::string Db;
        std::unique_ptr<TDbPool> Pool;
        TDbPool::Lease Reader;
    };

    TCopy Fresh()
    {
        if (Postgres())
            return TCopy(TPgCluster::Shared().CreateDatabase("faults_run", "faults_template"));
        RemoveSqlite(m_run);
        for (const char* suffix : {"", "-wal"})
            if (std::filesystem::exists(m_template + suffix))
                std::filesystem::copy_file(m_template + suffix, m_run + suffix);
        return TCopy("sqlite:" + m_run);
    }

    /// The faults tried at every statement. A deadlock only on PostgreSQL, where it
    /// happens; there a statement the database refuses takes the same way out as on
    /// SQLite, where it is tried.
    std::vector<TFault> Faults() const
    {
        if (Postgres())
            return {TFault::LostLink, TFault::LostReply, TFault::Deadlock};
        return {TFault::Error, TFault::LostLink, TFault::LostReply};
    }

    /// The loads `reads` answered by `server` are the ones a server started anew over
    /// the same database answers: nothing the server keeps in memory outlived a write
    /// that did not happen, or missed one that did.
    static void ExpectCurrentReads(TServer& server, const TCopy& copy, const std::vector<std::string>& reads)
    {
        TServer anew(*copy.Pool);
        for (const std::string& read : reads)
            EXPECT_EQ(Call(server, read).Reply, Call(anew, read).Reply) << read;
    }

    /// What a call without a fault does to the prepared database.
    struct TReference {
        int Statements = 0;
        TRpcOutcome Out;    ///< its outcome
        TRpcOutcome Again;  ///< the outcome of the same call made once more
        TState Before, After, Twice;
    };

    /// `reads` are made first, so that the server keeps their loads.
    TReference ReferenceOf(const std::string& request, const std::vector<std::string>& reads = {})
    {
        TReference ref;
        TCopy copy = Fresh();
        ref.Before = StateOf(*copy.Reader);
        auto plan = std::make_shared<TFaultPlan>();
        TServer server(OpenFaultyPool(copy.Db, plan));
        for (const std::string& read : reads)
            Call(server, read);
        plan->FailAt(0, TFault::Error);
        ref.Out = Call(server, request);
        ref.Statements = plan->Statements();
        ref.After = StateOf(*copy.Reader);
        ref.Again = Call(server, request);
        ref.Twice = StateOf(*copy.Reader);
        return ref;
    }

    /// Runs `request` with each of its statements failing in turn, with each fault, and
    /// checks what is stored after the failure and after the call made again, and that
    /// the loads `reads` (made before the call) are current after either.
    TReference CheckEveryFailure(const std::string& request, const std::vector<std::string>& reads = {})
    {
        if (HasFatalFailure())
            return {};  // the preparation failed: nothing to run
        TReference ref = ReferenceOf(request, reads);
        EXPECT_EQ(ref.Out.Status, TRpcStatus::Ok) << ref.Out.Reply;
        EXPECT_NE(ref.After, ref.Before) << "the call changed nothing";
        EXPECT_GT(ref.Statements, 0);
        const std::map<std::string, const TState*> known{
            {"before", &ref.Before}, {"after", &ref.After}, {"after twice", &ref.Twice}};
        auto plan = std::make_shared<TFaultPlan>();
        ForEveryFailure(ref.Statements, [&](TFault fault, int n) {
            TCopy copy = Fresh();
            TServer server(OpenFaultyPool(copy.Db, plan));
            for (const std::string& read : reads)
                Call(server, read);
            const TRpcOutcome out = CallFailing(server, *plan, fault, n, request);
            ExpectCurrentReads(server, copy, reads);
            const TState now = StateOf(*copy.Reader);
            const bool before = now == ref.Before, after = now == ref.After;
            EXPECT_TRUE(before || after) << "half applied, or the audit unlike the data: " << Describe(now, known);
            if (out.Status == TRpcStatus::Ok) {
                EXPECT_TRUE(after) << "answered success for what is not stored: " << Describe(now, known);
                EXPECT_EQ(out.Reply, ref.Out.Reply);
            }
            if (out.Status == TRpcStatus::Refused) {
                EXPECT_TRUE(before) << "refused, yet stored: " << out.Reply;
            }

            const TRpcOutcome again = Call(server, request);
            const TRpcOutcome& expected = after ? ref.Again : ref.Out;
            EXPECT_EQ(again.Status, expected.Status)
                << "the call made again, after " << out.Reply << " " << out.Detail << ": " << again.Reply;
            EXPECT_EQ(again.Reply, expected.Reply);
            const TState last = StateOf(*copy.Reader);
            EXPECT_TRUE(last == (after ? ref.Twice : ref.After)) << Describe(last, known);
            ExpectCurrentReads(server, copy, reads);
            EXPECT_EQ(NumbersInUse(server, *copy.Reader), "");
        });
        return ref;
    }

    /// Runs `run` for each fault at each of the statements 1 .. `statements`.
    void ForEveryFailure(int statements, const std::function<void(TFault fault, int n)>& run) const
    {
        for (TFault fault : Faults())
            for (int n = 1; n <= statements; ++n) {
                SCOPED_TRACE("statement " + std::to_string(n) + " of " + std::to_string(statements) + ", " +
                             FaultName(fault));
                run(fault, n);
            }
    }

    /// `request` on `server` with statement `n` of the call failing with `fault`.
    static TRpcOutcome CallFailing(TServer& server, TFaultPlan& plan, TFault fault, int n, const std::string& request)
    {
        plan.FailAt(n, fault);
        TRpcOutcome out = Call(server, request);
        EXPECT_TRUE(plan.Fired());
        plan.FailAt(0, fault);
        return out;
    }

    std::unique_ptr<TTempDir> m_dir;  ///< SQLite: the template and the run, removed with it
    std::string m_template;
    std::string m_run;
};

TEST_P(StorageFaultTest, LinesDeltaWithAFirstSaveAnUpdateAndADelete)
{
    std::string request;
    Prepare([&](TServer& server) {
        // Company 01 in 2018: lines 2 (a value) and 7 (one account) stored, the rest templates.
        const double issued = Value(server, "getPrxOutrasInf").to_number<double>();
        const json::array rows = Rows(Value(server, "getInformacoes", {"01", "2018-12-31T00:00:00"}));
        json::array changes;
        for (const json::value& v : rows) {
            const json::array& row = v.as_array();
            const double code = row[1].to_number<double>(), nr = row[7].to_number<double>();
            json::array now = row;
            if (code == 3 && nr == 0) {
                now[5] = "V";
                now[6] = 1234.5;
                now[7] = issued;
                changes.push_back(Change("update", row, now));
            } else if (code == 2 && nr > 0) {
                now[6] = 99.99;
                changes.push_back(Change("update", row, now));
            } else if (code == 7 && nr > 0) {
                changes.push_back(Change("delete", row, {}));
            }
        }
        ASSERT_EQ(changes.size(), 3u) << json::serialize(rows);
        request = Request("setOutrasInf", {Delta(LineFieldsJson(), changes)});
    });
    const TReference ref = CheckEveryFailure(request, {Request("getInformacoes", {"01", "2018-12-31T00:00:00"})});
    EXPECT_EQ(ref.Twice, ref.After) << "a save sent again had a second effect";
}

TEST_P(StorageFaultTest, AccountsDeltaWithAnInsertAnUpdateAndADelete)
{
    std::string request;
    std::vector<std::string> reads;
    Prepare([&](TServer& server) {
        // Company 01 in 2015: line 5 holds 113010001 and 113010006, line 4 holds 113010001.
        const double issued = Value(server, "getPrxContasOutrasInf").to_number<double>();
        double line4 = 0, line5 = 0;
        for (const json::value& v : Rows(Value(server, "getInformacoes", {"01", "2015-12-31T00:00:00"}))) {
            const double code = v.as_array()[1].to_number<double>(), nr = v.as_array()[7].to_number<double>();
            if (code == 4)
                line4 = nr;
            if (code == 5)
                line5 = nr;
        }
        const json::array accounts = Rows(Value(server, "getContasInf", {line5}));
        ASSERT_EQ(accounts.size(), 2u);
        json::array updated = accounts[0].as_array();
        updated[1] = "111020001";
        updated[2] = nullptr;
        const json::array inserted{issued, "111010001", nullptr, line4};
        request =
            Request("setContasInf",
                    {Delta(AccountFieldsJson(), {Change("insert", {}, inserted), Change("update", accounts[0], updated),
                                                 Change("delete", accounts[1], {})})});
        reads = {Request("getContasInf", {line4}), Request("getContasInf", {line5})};
    });
    const TReference ref = CheckEveryFailure(request, reads);
    EXPECT_EQ(ref.Twice, ref.After) << "a save sent again had a second effect";
}

TEST_P(StorageFaultTest, CopyOfAYearReplacingTheLinesItHolds)
{
    // Company 01's 2018 holds line 7 with an account (and a typed value, not copied):
    // copied once to 2019 before, and then again in place of that copy.
    Prepare([](TServer& server) {
        ASSERT_TRUE(Value(server, "copyYear", {"01", 2018, 2019, false}).at("ok").as_bool());
    });
    CheckEveryFailure(Request("copyYear", {"01", 2018, 2019, true}),
                      {Request("getInformacoes", {"01", "2019-12-31T00:00:00"})});
}

TEST_P(StorageFaultTest, ImportOfATrialBalanceInPlaceOfAnEarlierOne)
{
    auto file = [](const std::vector<std::string>& rows) {
        std::string text = "conta;saldo_anterior;debitos;creditos;saldo_atual\n";
        for (const std::string& row : rows)
            text += row + "\n";
        return EncodeBase64(text);
    };
    Prepare([&](TServer& server) {
        ASSERT_TRUE(
            Value(server, "importBalancete", {"01", 2015, file({"1.1.1.01.0001;1.000,00D;0,00;0,00;1.000,00D"})})
                .at("ok")
                .as_bool());
    });
    CheckEveryFailure(Request("importBalancete", {"01", 2015,
                                                  file({"1.1.1.01.0001;1.000,00D;500,00;200,00;1.300,00D",
                                                        "2.1.1.01.0001;1.000,00C;200,00;500,00;1.300,00C"})}));
}

// The numbering writes no row but the issued number's own: a number answered is
// recorded as issued, one not answered may be recorded and is never answered later,
// and neither the same server nor a new one over the database answers a number twice.
TEST_P(StorageFaultTest, IssuedNumbersAreRecordedBeforeTheyAreAnswered)
{
    Prepare([](TServer&) {});
    auto issued = [](IDbConnection& db) {
        std::set<std::int64_t> out;
        for (const DbRow& r : db.Query("SELECT NRSEQUENCIAL FROM SEQY672LIVRE", {}))
            out.insert(static_cast<std::int64_t>(DbAsDouble(r[0])));
        return out;
    };
    auto number = [](const TRpcOutcome& out) {
        return static_cast<std::int64_t>(json::parse(out.Reply).at("result").at("value").to_number<double>());
    };
    // A number answered is one recorded by the call, and none recorded before it.
    auto expectIssued = [&](IDbConnection& db, std::set<std::int64_t>& recorded, const TRpcOutcome& out) {
        const std::set<std::int64_t> now = issued(db);
        EXPECT_TRUE(std::includes(now.begin(), now.end(), recorded.begin(), recorded.end()));
        if (out.Status == TRpcStatus::Ok) {
            EXPECT_TRUE(now.contains(number(out))) << "answered, not recorded: " << out.Reply;
            EXPECT_FALSE(recorded.contains(number(out))) << "answered, though issued before: " << out.Reply;
        }
        recorded = now;
    };
    for (const char* method : {"getPrxOutrasInf", "getPrxContasOutrasInf"}) {
        SCOPED_TRACE(method);
        const std::string request = Request(method);
        const TReference ref = ReferenceOf(request);
        ASSERT_EQ(ref.Out.Status, TRpcStatus::Ok) << ref.Out.Reply;
        auto plan = std::make_shared<TFaultPlan>();
        ForEveryFailure(ref.Statements, [&](TFault fault, int n) {
            TCopy copy = Fresh();
            std::set<std::int64_t> recorded = issued(*copy.Reader);
            {
                TServer server(OpenFaultyPool(copy.Db, plan));
                const TRpcOutcome out = CallFailing(server, *plan, fault, n, request);
                EXPECT_NE(out.Status, TRpcStatus::Refused) << out.Reply;
                expectIssued(*copy.Reader, recorded, out);
                const TRpcOutcome again = Call(server, request);
                ASSERT_EQ(again.Status, TRpcStatus::Ok) << again.Reply;
                expectIssued(*copy.Reader, recorded, again);
            }
            // A server started anew over the database.
            TServer server(*copy.Pool);
            const TRpcOutcome restarted = Call(server, request);
            ASSERT_EQ(restarted.Status, TRpcStatus::Ok) << restarted.Reply;
            expectIssued(*copy.Reader, recorded, restarted);
            EXPECT_EQ(NumbersInUse(server, *copy.Reader), "");
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, StorageFaultTest, testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
