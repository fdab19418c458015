// Contract of the six methods over real HTTP, written once and run on SQLite
// and on PostgreSQL.

#include "tests/server/storedrows.h"
#include "tests/server/testclient.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/server_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>

namespace json = boost::json;

namespace {

// Positions of the values in a line row. They have to follow the order of LineFieldsJson, because
// rows arrive as plain arrays without names.
enum { kSeqY672, kCode, kDesc, kCompany, kDate, kType, kValue, kNr };

// Reads integers and reals alike and takes null as 0, so a line without a number compares as 0
// whichever way the server writes it.
double Num(const json::value& v) { return v.is_null() ? 0 : v.to_number<double>(); }

struct TLoad {
    json::object Value;
    // The date the server hands back: asking for 2015-03-10 gives "2015-12-31T00:00:00".
    std::string ByRef;
    // Returns a copy on purpose: in a loop over Load(...).Rows() the TLoad is a temporary that may
    // be gone before the first pass, and a reference into it would dangle.
    json::array Rows() const { return Value.at("data").at("rows").as_array(); }
};

// The date is passed by reference, and the reply lists it under its position counted from 0, hence
// the key "1". A JSON-RPC error has no result, so at() throws and the test fails.
TLoad Load(TTestClient& c, const std::string& company, const std::string& date)
{
    auto reply = c.Call("getInformacoes", {json::string(company), json::string(date)});
    auto& result = reply.at("result").as_object();
    return {result.at("value").as_object(), json::value_to<std::string>(result.at("byRef").at("1"))};
}

// Throws when the code is missing rather than giving an empty row, since the tests index into the
// result by position.
json::array Line(const TLoad& load, int code)
{
    for (auto& r : load.Rows())
        if (Num(r.as_array()[kCode]) == code)
            return r.as_array();
    throw std::runtime_error("no line " + std::to_string(code));
}

// Keeps the server's order and repeats, so comparing with Range checks order and duplicates as
// well as which codes are there.
std::vector<int> Codes(const TLoad& load)
{
    std::vector<int> codes;
    for (auto& r : load.Rows())
        codes.push_back(static_cast<int>(Num(r.as_array()[kCode])));
    return codes;
}

// Both ends are included: Range(2, 4) gives 2, 3, 4. If from is greater than to, the result is
// empty.
std::vector<int> Range(int from, int to)
{
    std::vector<int> v;
    for (int i = from; i <= to; ++i)
        v.push_back(i);
    return v;
}

// Returns the reply's value even when the save is refused, so that the caller can check ok and
// message itself.
json::object SaveLines(TTestClient& c, json::array changes)
{
    return c.Value("setOutrasInf", {Delta(LineFieldsJson(), std::move(changes))}).as_object();
}

json::object SaveAccounts(TTestClient& c, json::array changes)
{
    return c.Value("setContasInf", {Delta(AccountFieldsJson(), std::move(changes))}).as_object();
}

// Works on a copy and leaves the old row usable as the delta's original. The line number stays as
// it was, so a template line still needs one from getPrxOutrasInf before it can be saved.
json::array Edited(json::array row, const char* type, double value)
{
    row[kType] = type;
    row[kValue] = value;
    return row;
}

// The parameter names the backend. SetUp runs for each test, so tests start from demo data and do
// not see each other's changes.
class ContractTest : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        TServerOptions options;
        if (GetParam() == "postgresql") {
            TPgCluster& pg = TPgCluster::Shared();
            if (!pg.Available())
                GTEST_SKIP() << pg.Reason();
            options.Db = pg.CreateDatabase("contract");
            std::string output;
            // Done before the server starts, because the new PostgreSQL database has to hold the
            // demo data by then. For SQLite the options keep their defaults and this branch is not
            // entered.
            ASSERT_EQ(TServerProcess::RunTool({"init-demo", "--db", options.Db}, &output), 0) << output;
        }
        m_server = std::make_unique<TServerProcess>(options);
        m_client = std::make_unique<TTestClient>(m_server->Port());
    }

    // AuditRows and Stored read the database directly, so they show what was really written and
    // not what the server reports.
    long long AuditRows() { return AuditRowsOf(m_server->Db()); }
    std::string Stored() { return StoredRowsOf(m_server->Db()); }

    // Declared before the client, so it is destroyed after it and the server outlives its client.
    // Both stay null when SetUp skips.
    std::unique_ptr<TServerProcess> m_server;
    std::unique_ptr<TTestClient> m_client;
};

TEST_P(ContractTest, GetInformacoesGivesTheYearsLayoutWithStoredLines)
{
    struct TCase {
        const char* Company;
        const char* Date;
        const char* RefDate;
        std::vector<int> Codes;
        // How many of the lines carry a number. The others come from the year's layout and are not
        // in the database.
        int Stored;
    } cases[] = {
        {"01", "2015-03-10T15:30:00", "2015-12-31T00:00:00", Range(2, 21), 20},
        {"03", "2017-12-31T00:00:00", "2017-12-31T00:00:00", Range(2, 20), 0},
        // 2019 layout ends at 18; the stored 19 and 20 of the old layout come too.
        {"02", "2019-01-01T00:00:00", "2019-12-31T00:00:00", Range(2, 20), 6},
        {"01", "2013-06-01T00:00:00", "2013-12-31T00:00:00", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Company) + " " + c.Date);
        TLoad load = Load(*m_client, c.Company, c.Date);
        // A year without a layout, 2013 here, is still a successful load: ok is true and the list
        // is empty.
        ASSERT_TRUE(load.Value.at("ok").as_bool());
        EXPECT_EQ(load.ByRef, c.RefDate);
        EXPECT_EQ(Codes(load), c.Codes);
        // Comparing the serialized text also covers the order of the fields and their sizes and
        // types.
        EXPECT_EQ(json::serialize(load.Value.at("data").at("fields")), json::serialize(LineFieldsJson()));
        int stored = 0;
        for (auto& r : load.Rows()) {
            stored += Num(r.as_array()[kNr]) != 0;
            EXPECT_EQ(r.as_array()[kCompany], json::value(c.Company));
            EXPECT_EQ(r.as_array()[kDate], json::value(c.RefDate));
        }
        EXPECT_EQ(stored, c.Stored);
    }
}

TEST_P(ContractTest, TemplateAndStoredLinesCarryTheirValues)
{
    // One load with both kinds of line: code 2 is stored and has a number, while 3 and 18 come
    // from the layout.
    TLoad load = Load(*m_client, "02", "2019-12-31T00:00:00");
    json::array stored = Line(load, 2);
    EXPECT_EQ(stored[kType], json::value("V"));
    EXPECT_EQ(Num(stored[kValue]), 500000.0);
    EXPECT_GT(Num(stored[kNr]), 0);
    json::array tmpl = Line(load, 18);
    EXPECT_EQ(tmpl[kDesc], json::value("Método de Avaliação do Estoque Final"));
    json::array blank = Line(load, 3);
    // Compared as text because Num would let null pass for 0; a blank line has to carry real
    // zeros.
    EXPECT_EQ(json::serialize(json::array{blank[kType], blank[kValue], blank[kNr]}), R"(["N",0,0])");
    EXPECT_EQ(blank[kDesc], json::value("Capital Registrado"));
}

TEST_P(ContractTest, UnknownCompanyIsRefused)
{
    // The code is matched as a whole text: "1" does not find company "01", and the text with
    // quotes is just another unknown code.
    for (const char* company : {"99", "", "1", "01' OR '1'='1", "0"}) {
        SCOPED_TRACE(company);
        TLoad load = Load(*m_client, company, "2019-12-31T00:00:00");
        EXPECT_FALSE(load.Value.at("ok").as_bool());
        EXPECT_EQ(load.Value.at("message"), json::value("Empresa não cadastrada."));
    }
}

TEST_P(ContractTest, GetContasInfJoinsNamesInNumberOrder)
{
    TLoad load = Load(*m_client, "01", "2015-12-31T00:00:00");
    // The accounts hang on the line's number, not on its code, so the number has to be looked up
    // in a load first.
    const double nr = Num(Line(load, 7)[kNr]);
    auto value = m_client->Value("getContasInf", {nr}).as_object();
    ASSERT_TRUE(value.at("ok").as_bool());
    std::string listed;
    double last = 0;
    for (auto& r : value.at("data").at("rows").as_array()) {
        auto& row = r.as_array();
        // Starting from 0, each number has to be greater than the one before, which rules out
        // repeats as well as a wrong order.
        EXPECT_GT(Num(row[0]), last);
        last = Num(row[0]);
        EXPECT_EQ(Num(row[3]), nr);
        listed += json::value_to<std::string>(row[1]) + "=" + json::value_to<std::string>(row[2]) + ";";
    }
    EXPECT_EQ(listed, "111010001=Caixa Geral;111020001=Banco do Brasil S.A.;111020002=Caixa Econômica Federal;");
    EXPECT_EQ(json::serialize(value.at("data").at("fields")), json::serialize(AccountFieldsJson()));
    // A line number that does not exist gives an empty list and not an error.
    auto none = m_client->Value("getContasInf", {987654.0}).as_object();
    EXPECT_TRUE(none.at("data").at("rows").as_array().empty());
}

TEST_P(ContractTest, FirstSaveOfATemplateLineStoresIt)
{
    TLoad load = Load(*m_client, "03", "2017-12-31T00:00:00");
    json::array before = Line(load, 5);
    // The number is fetched before the save: the client sends it in the new row, while the old row
    // still has 0, and that change from 0 to a number is what makes this a first save.
    const double nr = Num(m_client->Value("getPrxOutrasInf"));
    json::array after = Edited(before, "V", 1234.56);
    // Kept as an integer because the rows are compared as text below, and Boost.JSON writes a
    // double such as 12 as 1.2E1.
    after[kNr] = static_cast<std::int64_t>(nr);
    auto reply = SaveLines(*m_client, {Change("update", before, after)});
    ASSERT_TRUE(reply.at("ok").as_bool()) << json::serialize(reply);
    // A successful save sends no rows back, so the stored line has to be read with a new load.
    EXPECT_TRUE(reply.at("data").is_null());

    // Another day of the same year is used on purpose, since it has to lead to the same 31
    // December lines.
    json::array reloaded = Line(Load(*m_client, "03", "2017-06-30T00:00:00"), 5);
    EXPECT_EQ(json::serialize(reloaded), json::serialize(after));

    // A second client that still holds the template cannot store the line again.
    TTestClient other(m_server->Port());
    json::array again = Edited(before, "V", 9.0);
    // The second client gets a valid number of its own, so the refusal can only come from the line
    // being stored already.
    again[kNr] = Num(other.Value("getPrxOutrasInf"));
    auto refused = SaveLines(other, {Change("update", before, again)});
    EXPECT_FALSE(refused.at("ok").as_bool());
    EXPECT_NE(std::string(refused.at("message").as_string()).find("Linha 5"), std::string::npos);
    // The first client's 1234.56 is still there and the refused 9 left no trace.
    EXPECT_EQ(json::serialize(Line(Load(*m_client, "03", "2017-12-31T00:00:00"), 5)), json::serialize(after));
}

TEST_P(ContractTest, ALineCannotMoveToAnotherCompanyDateOrCode)
{
    TLoad stored = Load(*m_client, "01", "2015-12-31T00:00:00");
    TLoad templ = Load(*m_client, "03", "2017-12-31T00:00:00");
    struct TCase {
        const char* What;
        // Points at one of the two loads above, which stay unchanged so that they can serve as the
        // expected state at the end.
        const TLoad* From;
        // Index of the single value that the case changes besides type and value.
        int Member;
        json::value Value;
    } cases[] = {
        {"stored line, company", &stored, kCompany, json::value("02")},
        {"stored line, date", &stored, kDate, json::value("2016-12-31T00:00:00")},
        {"stored line, code", &stored, kCode, json::value(3)},
        {"template line, company", &templ, kCompany, json::value("02")},
        {"template line, date", &templ, kDate, json::value("2018-12-31T00:00:00")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        json::array before = Line(*c.From, 2);
        json::array after = Edited(before, "V", 7.0);
        // A template line needs an issued number to be saved at all; without it the refusal could
        // be about the number and not about the move.
        if (Num(before[kNr]) == 0)
            after[kNr] = Num(m_client->Value("getPrxOutrasInf"));
        after[c.Member] = c.Value;
        auto reply = SaveLines(*m_client, {Change("update", before, after)});
        ASSERT_FALSE(reply.at("ok").as_bool());
        // Looks for the request to reload, which tells this refusal from one about a wrong value.
        EXPECT_NE(std::string(reply.at("message").as_string()).find("Recarregue"), std::string::npos);
    }
    // Nothing moved: both loads are as they were, and company 02 gained no line 2 of 2016.
    EXPECT_EQ(json::serialize(Load(*m_client, "01", "2015-12-31T00:00:00").Rows()), json::serialize(stored.Rows()));
    EXPECT_EQ(json::serialize(Load(*m_client, "03", "2017-12-31T00:00:00").Rows()), json::serialize(templ.Rows()));
    EXPECT_EQ(Num(Line(Load(*m_client, "02", "2016-12-31T00:00:00"), 2)[kNr]), 0);
}

TEST_P(ContractTest, SecondEditorOfALineGetsAConflictAndNothingOfItsDelta)
{
    TTestClient second(m_server->Port());
    TLoad a = Load(*m_client, "01", "2015-12-31T00:00:00");
    TLoad b = Load(second, "01", "2015-12-31T00:00:00");

    auto first = SaveLines(*m_client, {Change("update", Line(a, 2), Edited(Line(a, 2), "V", 111.11))});
    ASSERT_TRUE(first.at("ok").as_bool()) << json::serialize(first);

    // The second client's delta changes line 3 (untouched) and line 2 (stale).
    auto refused = SaveLines(second, {Change("update", Line(b, 3), Edited(Line(b, 3), "V", 333.33)),
                                      Change("update", Line(b, 2), Edited(Line(b, 2), "V", 222.22))});
    ASSERT_FALSE(refused.at("ok").as_bool());
    const std::string message(refused.at("message").as_string());
    EXPECT_NE(message.find("Linha 2"), std::string::npos) << message;
    EXPECT_NE(message.find("Recarregue"), std::string::npos) << message;

    TLoad now = Load(*m_client, "01", "2015-12-31T00:00:00");
    EXPECT_EQ(Num(Line(now, 2)[kValue]), 111.11);
    EXPECT_EQ(json::serialize(Line(now, 3)), json::serialize(Line(a, 3)));

    // A stale delete is refused the same way.
    auto staleDelete = SaveLines(second, {Change("delete", Line(b, 2), nullptr)});
    EXPECT_FALSE(staleDelete.at("ok").as_bool());
}

TEST_P(ContractTest, DeletingALineDeletesItsAccounts)
{
    TLoad load = Load(*m_client, "01", "2015-12-31T00:00:00");
    json::array line = Line(load, 7);
    // Kept from before the delete, since the reloaded line no longer has it and the accounts can
    // be asked for by this number alone.
    const double nr = Num(line[kNr]);
    ASSERT_EQ(m_client->Value("getContasInf", {nr}).at("data").at("rows").as_array().size(), 3u);

    auto reply = SaveLines(*m_client, {Change("delete", line, nullptr)});
    ASSERT_TRUE(reply.at("ok").as_bool()) << json::serialize(reply);
    EXPECT_TRUE(m_client->Value("getContasInf", {nr}).at("data").at("rows").as_array().empty());
    // The code is part of the 2015 layout, so the line does not vanish but comes back as a
    // template line with number 0 and type N.
    json::array back = Line(Load(*m_client, "01", "2015-12-31T00:00:00"), 7);
    EXPECT_EQ(Num(back[kNr]), 0);
    EXPECT_EQ(back[kType], json::value("N"));

    // Deleting it again, or deleting a template line, changes nothing.
    auto again = SaveLines(*m_client, {Change("delete", line, nullptr), Change("delete", back, nullptr)});
    // One change names a row that is already gone and the other a line that was not stored. Both
    // count as done, so the delta is accepted.
    EXPECT_TRUE(again.at("ok").as_bool()) << json::serialize(again);
}

TEST_P(ContractTest, InsertOfALineIsRefused)
{
    TLoad load = Load(*m_client, "03", "2017-12-31T00:00:00");
    json::array row = Line(load, 4);
    // Given a valid number, so that the kind of change is the only thing left to refuse.
    row[kNr] = Num(m_client->Value("getPrxOutrasInf"));
    auto reply = SaveLines(*m_client, {Change("insert", nullptr, row)});
    EXPECT_FALSE(reply.at("ok").as_bool());
    EXPECT_EQ(Num(Line(Load(*m_client, "03", "2017-12-31T00:00:00"), 4)[kNr]), 0);
}

TEST_P(ContractTest, AccountsAreCheckedStoredAndDeleted)
{
    TLoad load = Load(*m_client, "01", "2015-12-31T00:00:00");
    const double line = Num(Line(load, 4)[kNr]);  // holds 113010001
    // The order is number, code, name, line number. The name stays null because the load joins it
    // to the code.
    auto account = [&](double nr, const char* code) { return json::array{nr, code, nullptr, line}; };

    struct TCase {
        const char* Code;
        const char* Message;
    } refused[] = {
        {"113010001", "Conta 113010001: Conta Contábil já cadastrada."},
        {"999999999", "Conta 999999999: Conta Contábil não cadastrada."},
        {"   ", "Conta Contábil deve ser informada."},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.Code);
        // A new number for each try keeps the account code as the only reason to refuse.
        const double nr = Num(m_client->Value("getPrxContasOutrasInf"));
        auto reply = SaveAccounts(*m_client, {Change("insert", nullptr, account(nr, c.Code))});
        EXPECT_FALSE(reply.at("ok").as_bool());
        EXPECT_EQ(reply.at("message"), json::value(c.Message));
    }

    const double nr = Num(m_client->Value("getPrxContasOutrasInf"));
    auto stored = SaveAccounts(*m_client, {Change("insert", nullptr, account(nr, "113010002"))});
    ASSERT_TRUE(stored.at("ok").as_bool()) << json::serialize(stored);
    // The old row has to match what is stored, so this change starts from 113010002, which the
    // insert just wrote.
    auto changed = SaveAccounts(*m_client, {Change("update", account(nr, "113010002"), account(nr, "113010003"))});
    ASSERT_TRUE(changed.at("ok").as_bool()) << json::serialize(changed);
    // Stale because the stored code is 113010003 by now, while the old row sent still says
    // 113010002.
    auto stale = SaveAccounts(*m_client, {Change("update", account(nr, "113010002"), account(nr, "113010004"))});
    EXPECT_FALSE(stale.at("ok").as_bool());

    auto rows = m_client->Value("getContasInf", {line}).at("data").at("rows").as_array();
    ASSERT_EQ(rows.size(), 2u);
    // Index 1 is the new account: the list is in number order, and 113010001 with its older number
    // comes first.
    EXPECT_EQ(rows[1].as_array()[1], json::value("113010003"));
    EXPECT_EQ(rows[1].as_array()[2], json::value("Materiais de Embalagem"));

    auto removed = SaveAccounts(*m_client, {Change("delete", account(nr, "113010003"), nullptr)});
    ASSERT_TRUE(removed.at("ok").as_bool());
    EXPECT_EQ(m_client->Value("getContasInf", {line}).at("data").at("rows").as_array().size(), 1u);
}

// The server keeps its last loads in memory; whoever changes the stored lines (this
// server, another program's statements, a command beside it), the next load shows it.
TEST_P(ContractTest, ALoadShowsWhatAnyWriterStoredBeforeIt)
{
    const std::string db = m_server->Db();
    constexpr const char* k2015 = "2015-12-31T00:00:00";
    constexpr const char* k2016 = "2016-12-31T00:00:00";
    constexpr const char* k2017 = "2017-12-31T00:00:00";
    auto line = [&](const char* company, const char* date, int code) {
        return Line(Load(*m_client, company, date), code);
    };
    // Counts the stored lines as the server shows them; inTable below counts the same lines in the
    // database, so the two can be held against each other.
    auto stored = [&](const char* company, const char* date) {
        int n = 0;
        for (auto& r : Load(*m_client, company, date).Rows())
            n += Num(r.as_array()[kNr]) != 0;
        return n;
    };
    // The column holds a date without a time, so the first 10 characters are used:
    // "2016-12-31T00:00:00" becomes "2016-12-31".
    auto inTable = [&](const char* company, const char* date) {
        return static_cast<int>(ScalarDb(db, "SELECT COUNT(*) FROM Y672EMPR WHERE CDEMPRESA = $1 AND DTREFERENCIA = $2",
                                         {std::string(company), std::string(date).substr(0, 10)}));
    };
    // Each load is made twice before a change: the second one from memory.
    for (int i = 0; i < 2; ++i) {
        // These three loads are changed by the statements below, so each has to be in memory first
        // or a stale copy could not show up.
        EXPECT_EQ(stored("01", k2015), 20);
        EXPECT_EQ(stored("03", k2016), 0);
        EXPECT_EQ(stored("03", k2017), 0);
    }
    ExecDb(db, "UPDATE Y672EMPR SET IDTIPO = 'V', VRREGY672EMPR = 4321.5 WHERE CDEMPRESA = '01' AND "
               "DTREFERENCIA = '2015-12-31' AND CDREGY672 = 5");
    // The statement went past the server, which therefore has to notice the change by itself at
    // the next load.
    EXPECT_EQ(Num(line("01", k2015, 5)[kValue]), 4321.5);
    ExecDb(db, "DELETE FROM Y672EMPR WHERE CDEMPRESA = '01' AND DTREFERENCIA = '2015-12-31' AND CDREGY672 = 6");
    // One less than the 20 above, so a removed row is noticed and not just a changed one.
    EXPECT_EQ(stored("01", k2015), 19);
    ExecDb(db, "INSERT INTO Y672EMPR (NRSEQUENCIAL, NRSEQY672, CDREGY672, DSREGY672, CDEMPRESA, DTREFERENCIA, IDTIPO, "
               "VRREGY672EMPR) VALUES (900001, NULL, 4, 'x', '03', '2017-12-31', 'V', 7)");
    EXPECT_EQ(Num(line("03", k2017, 4)[kValue]), 7);
    // A row moved to another date changes both loads.
    ExecDb(db, "UPDATE Y672EMPR SET DTREFERENCIA = '2016-12-31' WHERE NRSEQUENCIAL = 900001");
    // The load that lost the row must drop it, and the 2016 load, kept in memory as empty, must
    // gain it.
    EXPECT_EQ(stored("03", k2017), 0);
    EXPECT_EQ(Num(line("03", k2016, 4)[kNr]), 900001);

    // A command writing the database beside the running server.
    EXPECT_EQ(stored("01", k2016), 0);
    std::string output;
    ASSERT_EQ(TServerProcess::RunTool({"copy-year", "--db", db, "--company", "01", "--from", "2015", "--to", "2016"},
                                      &output),
              0)
        << output;
    // Makes sure that the command copied something; otherwise the next check could pass with 0 on
    // both sides.
    ASSERT_GT(inTable("01", k2016), 0) << output;
    EXPECT_EQ(stored("01", k2016), inTable("01", k2016));

    // And the server's own saves.
    const json::array before = line("01", k2015, 7);
    ASSERT_TRUE(SaveLines(*m_client, {Change("update", before, Edited(before, "V", 99.5))}).at("ok").as_bool());
    EXPECT_EQ(Num(line("01", k2015, 7)[kValue]), 99.5);
}

// Two clients change the same two lines in opposite orders at once: one delta wins,
// the other is refused whole; neither waits on the other for good (no deadlock
// reported as a storage error).
TEST_P(ContractTest, CrossedDeltasOnTheSameLinesHaveOneWinnerAndNoError)
{
    // Whether the two deltas really cross depends on timing, so one round would prove little.
    constexpr int kRounds = 20;
    int errors = 0, wins = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Loaded anew in each round, because the winner of the last round changed both lines and
        // older rows would be refused as stale.
        const TLoad load = Load(*m_client, "01", "2015-12-31T00:00:00");
        const json::array a = Line(load, 2), b = Line(load, 3);
        // The four values differ within a round, for example 13 and 23 against 33 and 43 in round
        // 3. With equal values the loser would look like a resend of a stored change and be
        // accepted too.
        const json::array forward{Change("update", a, Edited(a, "V", 10 + round)),
                                  Change("update", b, Edited(b, "V", 20 + round))};
        const json::array backward{Change("update", b, Edited(b, "V", 30 + round)),
                                   Change("update", a, Edited(a, "V", 40 + round))};
        std::atomic<int> ok{0}, failed{0};
        std::vector<std::thread> threads;
        // The pointer and the port are captured by value, since the loop variable moves on while
        // the first thread is still running.
        for (const json::array* changes : {&forward, &backward})
            threads.emplace_back([&, changes, port = m_server->Port()] {
                TTestClient c(port);
                // Uses Call and not Value because the whole reply is needed to tell a JSON-RPC
                // error from an ordinary refusal.
                const json::object reply = c.Call("setOutrasInf", {Delta(LineFieldsJson(), *changes)});
                if (!reply.contains("result"))
                    ++failed;
                else if (reply.at("result").at("value").at("ok").as_bool())
                    ++ok;
            });
        for (auto& t : threads)
            t.join();
        errors += failed;
        // Counts a round only if exactly one delta was accepted; with none or both accepted, wins
        // ends below 20.
        wins += ok == 1;
    }
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(wins, kRounds);
}

TEST_P(ContractTest, AChangeWhoseEffectIsStoredIsAcceptedAgainWithoutASecondEffect)
{
    // Each delta goes twice, as a client sends it again after a lost reply: both
    // are accepted, and the second changes nothing and writes no audit row.
    TLoad load = Load(*m_client, "01", "2015-12-31T00:00:00");
    TLoad templ = Load(*m_client, "03", "2017-12-31T00:00:00");
    const double line = Num(Line(load, 4)[kNr]);  // holds 113010001
    auto account = [line](double nr, const char* code) { return json::array{nr, code, nullptr, line}; };
    // The number is fetched once and kept in the row, so the resend carries the same number as the
    // first try.
    json::array firstSave = Edited(Line(templ, 5), "V", 10.5);
    firstSave[kNr] = Num(m_client->Value("getPrxOutrasInf"));
    const double nr = Num(m_client->Value("getPrxContasOutrasInf"));
    // The account cases build on each other: the insert stores 113010002, the update turns it into
    // 113010003 and the delete expects 113010003. Their order must stay.
    struct TCase {
        const char* What;
        const char* Method;
        json::array Changes;
    } cases[] = {
        {"first save of a template line", "setOutrasInf", {Change("update", Line(templ, 5), firstSave)}},
        {"update of a stored line",
         "setOutrasInf",
         {Change("update", Line(load, 2), Edited(Line(load, 2), "V", 777.77))}},
        {"delete of a line", "setOutrasInf", {Change("delete", Line(load, 8), nullptr)}},
        {"account insert", "setContasInf", {Change("insert", nullptr, account(nr, "113010002"))}},
        {"account update", "setContasInf", {Change("update", account(nr, "113010002"), account(nr, "113010003"))}},
        {"account delete", "setContasInf", {Change("delete", account(nr, "113010003"), nullptr)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const json::array fields = std::string(c.Method) == "setOutrasInf" ? LineFieldsJson() : AccountFieldsJson();
        // Read anew in each case, because every accepted change before it has added a row.
        const long long audit = AuditRows();
        auto first = m_client->Value(c.Method, {Delta(fields, c.Changes)}).as_object();
        ASSERT_TRUE(first.at("ok").as_bool()) << json::serialize(first);
        // Each delta holds one change and leaves one audit row. Checking this first shows that the
        // equal count after the resend means something.
        EXPECT_EQ(AuditRows(), audit + 1);
        const std::string stored = Stored();
        // The resend comes from a new client, so accepting it has to rest on what is stored and
        // not on who sent it.
        TTestClient resend(m_server->Port());
        auto again = resend.Value(c.Method, {Delta(fields, c.Changes)}).as_object();
        EXPECT_TRUE(again.at("ok").as_bool()) << json::serialize(again);
        EXPECT_EQ(AuditRows(), audit + 1);
        EXPECT_EQ(Stored(), stored);
    }
}

TEST_P(ContractTest, AResendThatConflictsWithWhatIsStoredIsRefused)
{
    // Client A's change is stored, then another user changes the same row; A's
    // resend finds neither its original nor its new row and is refused.
    TTestClient other(m_server->Port());
    TLoad load = Load(*m_client, "01", "2015-12-31T00:00:00");
    TLoad templ = Load(*m_client, "03", "2017-12-31T00:00:00");
    const double line = Num(Line(load, 4)[kNr]);
    auto account = [line](double nr, const char* code) { return json::array{nr, code, nullptr, line}; };
    json::array firstSave = Edited(Line(templ, 6), "V", 5);
    firstSave[kNr] = Num(m_client->Value("getPrxOutrasInf"));
    const double nr = Num(m_client->Value("getPrxContasOutrasInf"));
    // Used as the new row of the first change and as the old row of the one that follows, and
    // again in the mixed delta at the end.
    const json::array updated = Edited(Line(load, 2), "V", 111.11);
    struct TCase {
        const char* What;
        const char* Method;
        json::array Sent;
        // Starts from the row that Sent leaves behind, so it is accepted and overwrites A's
        // change.
        json::array ByOther;
    } cases[] = {
        {"update of a stored line",
         "setOutrasInf",
         {Change("update", Line(load, 2), updated)},
         {Change("update", updated, Edited(updated, "V", 222.22))}},
        {"first save of a template line",
         "setOutrasInf",
         {Change("update", Line(templ, 6), firstSave)},
         {Change("update", firstSave, Edited(firstSave, "V", 6))}},
        {"account insert",
         "setContasInf",
         {Change("insert", nullptr, account(nr, "113010002"))},
         {Change("update", account(nr, "113010002"), account(nr, "113010003"))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const json::array fields = std::string(c.Method) == "setOutrasInf" ? LineFieldsJson() : AccountFieldsJson();
        ASSERT_TRUE(m_client->Value(c.Method, {Delta(fields, c.Sent)}).at("ok").as_bool());
        ASSERT_TRUE(other.Value(c.Method, {Delta(fields, c.ByOther)}).at("ok").as_bool());
        // Taken after the other user's change, because that is the state the refused resend must
        // leave alone.
        const std::string stored = Stored();
        const long long audit = AuditRows();
        auto again = m_client->Value(c.Method, {Delta(fields, c.Sent)}).as_object();
        ASSERT_FALSE(again.at("ok").as_bool());
        // The message blames another user's change, which shows that the refusal is a conflict and
        // not a failed check of the values.
        EXPECT_NE(std::string(again.at("message").as_string()).find("alterada ou excluída por outro usuário"),
                  std::string::npos)
            << json::serialize(again);
        EXPECT_EQ(Stored(), stored);
        EXPECT_EQ(AuditRows(), audit);
    }

    // A resend that carries a stored change and a new one applies the new one.
    const json::array line3 = Line(load, 3);
    const json::array again2 = Edited(updated, "V", 222.22);
    auto mixed =
        SaveLines(*m_client, {Change("update", updated, again2), Change("update", line3, Edited(line3, "V", 333.33))});
    ASSERT_TRUE(mixed.at("ok").as_bool()) << json::serialize(mixed);
    TLoad now = Load(*m_client, "01", "2015-12-31T00:00:00");
    EXPECT_EQ(Num(Line(now, 2)[kValue]), 222.22);
    EXPECT_EQ(Num(Line(now, 3)[kValue]), 333.33);
}

TEST_P(ContractTest, NumbersAreUniqueAcrossConcurrentClients)
{
    // Each thread fills its own list, so no lock is needed; the outer vector must not grow once
    // the threads hold references into it.
    std::vector<std::vector<double>> got(4);
    std::vector<std::thread> threads;
    for (auto& list : got)
        threads.emplace_back([&list, port = m_server->Port()] {
            TTestClient c(port);
            for (int i = 0; i < 50; ++i) {
                list.push_back(Num(c.Value("getPrxOutrasInf")));
                // Negated to keep the two kinds of number apart in one set: a line number 5 and an
                // account number 5 become 5 and -5.
                list.push_back(-Num(c.Value("getPrxContasOutrasInf")));
            }
        });
    for (auto& t : threads)
        t.join();
    std::set<double> all;
    for (auto& list : got)
        all.insert(list.begin(), list.end());
    // 4 clients with 50 rounds of 2 numbers make 400; a number given out twice would leave the set
    // smaller.
    EXPECT_EQ(all.size(), 400u);
}

TEST_P(ContractTest, ConcurrentDeltasAreAppliedOrRefusedEachOnItsOwn)
{
    // Eight clients, each owning one template line of company 04 in 2016,
    // store it and change it repeatedly; every other round each also sends a
    // stale delta, which must be refused without touching anybody else's.
    constexpr int kClients = 8, kRounds = 12;
    // Thread t writes element t alone, and the main thread reads both vectors after the joins, so
    // they need no lock.
    std::vector<double> last(kClients, 0);
    std::vector<int> failures(kClients, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t)
        threads.emplace_back([&, t, port = m_server->Port()] {
            TTestClient c(port);
            json::array row = Line(Load(c, "04", "2016-12-31T00:00:00"), 2 + t);
            // The template row as first loaded, with number 0. After round 1 the line is stored,
            // so a delta starting from this row is out of date.
            const json::array stale = row;
            for (int round = 1; round <= kRounds; ++round) {
                // The value names its writer and round: client 3 writes 305 in round 5, so a value
                // on the wrong line would show.
                json::array now = Edited(row, "V", t * 100 + round);
                // True in the first round only; after that the row carries the number it was
                // stored with.
                if (Num(now[kNr]) == 0)
                    now[kNr] = c.Value("getPrxOutrasInf").to_number<std::int64_t>();
                // A refusal adds 1 here, while for the stale delta below an acceptance adds 1, so
                // 0 means that all replies were as expected.
                failures[t] += !SaveLines(c, {Change("update", row, now)}).at("ok").as_bool();
                // The stored row becomes the old row of the next round; without this step round 2
                // would be refused as stale.
                row = now;
                last[t] = t * 100 + round;
                if (round % 2 == 0)
                    failures[t] += SaveLines(c, {Change("update", stale, Edited(stale, "V", 5))}).at("ok").as_bool();
            }
        });
    for (auto& t : threads)
        t.join();
    TLoad load = Load(*m_client, "04", "2016-12-31T00:00:00");
    for (int t = 0; t < kClients; ++t) {
        EXPECT_EQ(failures[t], 0) << "client " << t;
        // The last value has to be the one from round 12, such as 312 for client 3; a 5 would come
        // from a stale delta.
        EXPECT_EQ(Num(Line(load, 2 + t)[kValue]), last[t]) << "client " << t;
    }
}

// The backend's name becomes the end of the test's name, as in ".../sqlite". GoogleTest allows
// only letters, digits and underscores there, which a new value has to respect.
INSTANTIATE_TEST_SUITE_P(Backends, ContractTest, testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
