// Bad input over real HTTP: every request below gets its JSON-RPC error or an
// ok:false reply, nothing is written, and the server keeps serving.

#include "tests/server/testclient.h"
#include "tests/support/server_process.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

namespace json = boost::json;

namespace {

// Positions within a line row. The same index also addresses the field's definition, so an edit
// can change f[kDesc] and r[kDesc] and stay on one column.
enum { kSeqY672, kCode, kDesc, kCompany, kDate, kType, kValue, kNr };

/// Everything the server stores, as one text.
std::string Snapshot(const std::string& file)
{
    sqlite3* db = nullptr;
    // Opened read-only, so taking a snapshot cannot itself change the file that the running server
    // uses.
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::string out;
    // The fixed row order makes equal data give equal text. The last table enters with its row
    // count alone, which is enough to show an added row.
    for (const char* sql : {"SELECT * FROM Y672EMPR ORDER BY NRSEQUENCIAL", "SELECT * FROM CONTY672EMPR ORDER BY 1",
                            "SELECT COUNT(*) FROM LOGY672EMPR"}) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                // SQLite returns a null pointer for an SQL NULL, which must not be appended to a
                // std::string; the word "null" stands in for it.
                auto* text = sqlite3_column_text(st, c);
                out += text ? reinterpret_cast<const char*>(text) : "null";
                out += '|';
            }
            out += '\n';
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// Takes params as they come, an object or wrongly typed values included, so that a case can send a
// well-formed envelope around a wrong call.
std::string Request(const std::string& method, json::value params)
{
    return json::serialize(json::object{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}, {"id", 7}});
}

TEST(BadInputTest, EachRequestIsAnsweredAndNothingIsWritten)
{
    TServerProcess server;
    TTestClient client(server.Port());
    // Code 2 of company 01 in 2015 is the valid row that the line deltas below start from, so that
    // what a case edits is what gets it refused.
    auto load = client.Value("getInformacoes", {"01", "2015-12-31T00:00:00"});
    json::array line;
    for (auto& r : load.at("data").at("rows").as_array())
        if (r.as_array()[kCode].to_number<double>() == 2)
            line = r.as_array();
    // The edits index into this row by position, which needs a filled array, so the test stops
    // here if the line was not found.
    ASSERT_FALSE(line.empty());

    // A one-change line delta whose new row is `edit`ed; `fields` may be edited too.
    auto lineDelta = [&](const std::function<void(json::array&, json::array&)>& edit) {
        json::array fields = LineFieldsJson();
        json::array now = line;
        edit(fields, now);
        return Request("setOutrasInf", json::array{Delta(fields, {Change("update", line, now)})});
    };
    const std::string longText(501, 'x');

    // The error code tells which stage refuses. A request that cannot be parsed, matched to a
    // method or read as its arguments gets a negative code; one that reads well but breaks a rule
    // for the data gets 0.
    struct TCase {
        const char* Name;
        std::string Body;
        // 200 even for JSON-RPC errors; just the oversized body gets 413, and its reply still
        // carries an error object.
        int HttpStatus;
        int ErrorCode;  // 0: an ok:false reply
    } cases[] = {
        {"malformed JSON", R"({"jsonrpc":"2.0","method":)", 200, -32700},
        {"a number", "42", 200, -32600},
        {"a batch", R"([{"jsonrpc":"2.0","method":"getPrxOutrasInf","id":1}])", 200, -32600},
        {"no jsonrpc member", R"({"method":"getPrxOutrasInf","id":1})", 200, -32600},
        {"unknown method", Request("dropTables", json::array{}), 200, -32601},
        {"too few arguments", Request("getInformacoes", json::array{"01"}), 200, -32602},
        {"too many arguments", Request("getPrxOutrasInf", json::array{1}), 200, -32602},
        {"named params", Request("getContasInf", json::object{{"line", 1}}), 200, -32602},
        {"company as a number", Request("getInformacoes", json::array{1, "2019-12-31T00:00:00"}), 200, -32602},
        {"date that is no date", Request("getInformacoes", json::array{"01", "31/12/2019"}), 200, -32602},
        {"line number as text", Request("getContasInf", json::array{"7"}), 200, -32602},
        {"delta that is no packet", Request("setOutrasInf", json::array{"{}"}), 200, -32602},
        {"oversized body", Request("getInformacoes", json::array{"01", std::string(1100 * 1024, ' ')}), 413, -32600},
        {"unknown field", lineDelta([](json::array& f, json::array&) { f[kDesc].as_object()["name"] = "DROPTABLE"; }),
         200, -32602},
        {"text in a real field", lineDelta([](json::array&, json::array& r) { r[kValue] = "1000"; }), 200, -32602},
        {"string over its size", lineDelta([&](json::array&, json::array& r) { r[kDesc] = longText; }), 200, -32602},
        {"string over the server's size", lineDelta([&](json::array& f, json::array& r) {
             // With a declared size of 1000 the 501 characters fit the delta's own field list, so
             // the refusal comes from the server's limit as ok:false and not as -32602.
             f[kDesc].as_object()["size"] = 1000;
             r[kDesc] = longText;
         }),
         200, 0},
        {"lower-case type letter", lineDelta([](json::array&, json::array& r) { r[kType] = "v"; }), 200, 0},
        {"unknown type letter", lineDelta([](json::array&, json::array& r) { r[kType] = "X"; }), 200, 0},
        {"value on a type N line", lineDelta([](json::array&, json::array& r) { r[kType] = "N"; }), 200, 0},
        {"type V without value", lineDelta([](json::array&, json::array& r) { r[kValue] = 0; }), 200, 0},
        {"three decimals", lineDelta([](json::array&, json::array& r) { r[kValue] = 10.125; }), 200, 0},
        {"date not 31 December", lineDelta([](json::array&, json::array& r) { r[kDate] = "2015-12-30T00:00:00"; }), 200,
         0},
        {"quote-laden company", lineDelta([](json::array& f, json::array& r) {
             // The text has 13 characters; a declared size of 20 lets it fit its field, so that
             // the company value itself is what gets refused.
             f[kCompany].as_object()["size"] = 20;
             r[kCompany] = "01' OR '1'='1";
         }),
         200, 0},
        {"number never issued", lineDelta([](json::array&, json::array& r) { r[kNr] = 123456789; }), 200, 0},
        {"fractional line number",
         Request("setOutrasInf", json::array{Delta(LineFieldsJson(), {Change(
                                                                         "delete",
                                                                         [&] {
                                                                             json::array r = line;
                                                                             r[kNr] = r[kNr].to_number<double>() + 0.5;
                                                                             return r;
                                                                         }(),
                                                                         nullptr)})}),
         200, 0},
        {"code out of range", lineDelta([](json::array&, json::array& r) { r[kCode] = 1e12; }), 200, 0},
    };

    const std::string before = Snapshot(server.DbFile());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new client for each case, so that no case depends on the state in which the one before
        // left its client.
        TTestClient fresh(server.Port());
        auto reply = fresh.Post(c.Body);
        EXPECT_EQ(reply.Status, c.HttpStatus);
        auto body = reply.Json().as_object();
        if (c.ErrorCode) {
            ASSERT_TRUE(body.contains("error")) << reply.Body;
            EXPECT_EQ(body["error"].at("code").to_number<int>(), c.ErrorCode);
        } else {
            // A refused change is a successful call in JSON-RPC terms: it has a result, and the
            // refusal is in the value's ok member.
            ASSERT_TRUE(body.contains("result")) << reply.Body;
            EXPECT_FALSE(body["result"].at("value").at("ok").as_bool()) << reply.Body;
        }
    }
    // Compared once after all cases, so a difference tells that something was written but not by
    // which case.
    EXPECT_EQ(Snapshot(server.DbFile()), before);
    // Uses the client made before the cases, which shows that it is still served after all the
    // refused requests.
    EXPECT_EQ(client.Get("/health").Status, 200);
    EXPECT_TRUE(client.Value("getInformacoes", {"01", "2015-12-31T00:00:00"}).at("ok").as_bool());
}

}  // namespace
