// The client's JSON-RPC core without a socket: the request text of every argument kind,
// and the reading of reply texts, good and bad, with the by-reference write-back.

#include "host/net/rpcclient.h"

#include "host/db/datapacket.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <optional>

namespace {

namespace json = boost::json;

// Sends one argument of each factory kind and compares the whole request text, so member order,
// number format and argument order are all pinned, not just the values.
TEST(RpcCall, RequestCarriesEveryArgumentKindInOrder)
{
    // The date's fraction is the time of day, so adding 0.5 to 30 December gives noon and the text
    // 2019-12-30T12:00:00.
    double dtData = EncodeDate(2019, 12, 30) + 0.5;
    TDeltaPacket delta;
    // The string field's size of 20 appears in the packet, while the real field, declared with
    // size 0, is expected with no size member.
    delta.Fields = {{"NRSEQUENCIAL", TFieldType::ftFloat, 0}, {"CDCONTCTBL", TFieldType::ftString, 20}};
    // A delete carries old values alone; its empty list of new values must leave no member in the
    // text. The whole number 7.0 is expected as plain 7, whereas the argument 12.5 takes the
    // exponent form 1.25E1.
    delta.Changes.push_back({TChangeKind::ckDelete, {7.0, std::string("1.1")}, {}});
    const std::vector<TRemoteArg> args = {TRemoteArg::Text("01"), TRemoteArg::ByRef(dtData), TRemoteArg::Real(12.5),
                                          TRemoteArg::Packet(json::value(true)), TRemoteArg::Delta(delta)};
    const TRpcCall call(7, "setContasInf", args);
    EXPECT_EQ(call.Request(),
              R"({"jsonrpc":"2.0","id":7,"method":"setContasInf","params":["01","2019-12-30T12:00:00",1.25E1,true,)"
              R"({"fields":[{"name":"NRSEQUENCIAL","type":"real"},{"name":"CDCONTCTBL","type":"string","size":20}],)"
              R"("changes":[{"op":"delete","old":[7,"1.1"]}]}]})");
    // A call without arguments still sends params, as an empty array.
    EXPECT_EQ(TRpcCall(8, "getPrxOutrasInf", {}).Request(),
              R"({"jsonrpc":"2.0","id":8,"method":"getPrxOutrasInf","params":[]})");
    // This suffix, with its leading blank, is what the error messages further down end with to
    // name the method.
    EXPECT_EQ(call.About(), " (método setContasInf)");
}

// The keys of byRef are argument positions counted from zero, written as text. Here 1 and 2 name
// the two dates, 0 names a by-value text and 9 lies beyond the three arguments.
TEST(RpcCall, ReplyGivesTheValueAndWritesTheByRefArgumentsBack)
{
    double first = EncodeDate(2019, 6, 30);
    double second = EncodeDate(2018, 6, 30);
    const std::vector<TRemoteArg> args = {TRemoteArg::Text("01"), TRemoteArg::ByRef(first), TRemoteArg::ByRef(second)};
    const TRpcCall call(3, "getInformacoes", args);
    // A byRef member at a by-value position, or at no argument at all, is ignored.
    const json::value v = call.Reply(R"({"jsonrpc":"2.0","id":3,"result":{"value":{"ok":true,"data":null},)"
                                     R"("byRef":{"0":"x","1":"2019-12-31T00:00:00","2":"2018-12-31T00:00:00","9":1}}})",
                                     200, "127.0.0.1:8080");
    EXPECT_EQ(json::serialize(v), R"({"ok":true,"data":null})");
    // Whole days are exact in a double, so plain equality is enough here.
    EXPECT_EQ(first, EncodeDate(2019, 12, 31));
    EXPECT_EQ(second, EncodeDate(2018, 12, 31));

    // No byRef, an id that is null or absent: the value, the variables as they were.
    for (const char* reply : {R"({"jsonrpc":"2.0","id":null,"result":{"value":5}})", R"({"result":{"value":5}})"}) {
        // The variables still hold what the first reply wrote, so an unchanged value here means
        // the 2019-12-31 of that earlier reply.
        EXPECT_EQ(call.Reply(reply, 200, "h:1"), json::value(5)) << reply;
        EXPECT_EQ(first, EncodeDate(2019, 12, 31)) << reply;
    }
}

// Runs each bad reply through a fresh call with id 1 and two by-reference dates, then checks the
// exception type, part of its message and that both dates kept their values.
TEST(RpcCall, BadRepliesRaiseAndWriteNothingBack)
{
    enum class TRaises { Remote, Net, OutOfStep };
    struct TCase {
        const char* Name;
        const char* Body;
        unsigned Status;
        TRaises Raises;
        const char* MessagePart;
    };
    const char* error = R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Método inexistente: x"}})";
    // The table also fixes which check wins. An error object counts as a remote error even under
    // HTTP 500, but a result under HTTP 503 is refused for its status. A foreign id outranks the
    // error beside it, and the text "1" does not match the number 1. In both by-reference cases
    // position 0 is good and position 1 is bad, so values have to be checked before the first one
    // is written.
    const TCase cases[] = {
        {"json-rpc error", error, 200, TRaises::Remote, "Método inexistente: x"},
        {"json-rpc error with http 500", error, 500, TRaises::Remote, "Método inexistente: x"},
        {"error without its members", R"({"id":1,"error":"x"})", 200, TRaises::Remote, "erro do servidor de aplicação"},
        {"not json", "<html>", 200, TRaises::Net, "Resposta inválida do servidor de aplicação em h:1 (método m)"},
        {"json but no object", "[1]", 200, TRaises::Net, "Resposta inválida"},
        {"http 502 not json", "bad gateway", 502, TRaises::Net, "em h:1 respondeu HTTP 502 (método m)"},
        {"http 503 with a result", R"({"id":1,"result":{"value":1}})", 503, TRaises::Net, "respondeu HTTP 503"},
        {"no value", R"({"jsonrpc":"2.0","id":1,"result":{}})", 200, TRaises::Net, "sem \"value\""},
        {"result no object", R"({"jsonrpc":"2.0","id":1,"result":5})", 200, TRaises::Net, "sem \"value\""},
        {"bad by-ref date", R"({"id":1,"result":{"value":1,"byRef":{"0":"2019-12-31T00:00:00","1":"2019-13-45"}}})",
         200, TRaises::Net, "não é uma data-hora"},
        {"by-ref not text", R"({"id":1,"result":{"value":1,"byRef":{"0":"2019-12-31T00:00:00","1":5}}})", 200,
         TRaises::Net, "não é uma data-hora: 5"},
        {"reply to another call", R"({"jsonrpc":"2.0","id":99,"result":{"value":1}})", 200, TRaises::OutOfStep,
         "Resposta do servidor de aplicação em h:1 a outra chamada (método m)"},
        {"reply to another call's error", R"({"id":"1","error":{"code":-32000,"message":"x"}})", 200,
         TRaises::OutOfStep, "a outra chamada"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        double a = EncodeDate(2020, 1, 1);
        double b = EncodeDate(2020, 1, 2);
        const std::vector<TRemoteArg> args = {TRemoteArg::ByRef(a), TRemoteArg::ByRef(b)};
        const TRpcCall call(1, "m", args);
        // Stays empty when no exception comes, which keeps a reply wrongly accepted apart from one
        // that raised the wrong type.
        std::optional<TRaises> raised;
        std::string message;
        try {
            call.Reply(c.Body, c.Status, "h:1");
        } catch (const ERemoteError& e) {
            raised = TRaises::Remote;
            message = e.what();
            // Just the two rows that use the shared error text carry a code, -32601. The row whose
            // error is a mere string has none to read and must report 0.
            EXPECT_EQ(e.Code(), std::string(c.Body) == error ? -32601 : 0);
        } catch (const EReplyOutOfStep& e) {
            raised = TRaises::OutOfStep;
            message = e.what();
        } catch (const ENetError& e) {
            raised = TRaises::Net;
            message = e.what();
        }
        // A fatal assertion, because the optional is dereferenced next; it ends the test, so later
        // rows do not run.
        ASSERT_TRUE(raised.has_value()) << "no exception";
        EXPECT_EQ(*raised, c.Raises);
        EXPECT_NE(message.find(c.MessagePart), std::string::npos) << message;
        // A bad reply changes no variable, not even one whose own value was good.
        EXPECT_EQ(a, EncodeDate(2020, 1, 1));
        EXPECT_EQ(b, EncodeDate(2020, 1, 2));
    }
}

}  // namespace
