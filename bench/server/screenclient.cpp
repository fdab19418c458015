/*
 * Turns the screen's remote calls into plain methods for the benchmarks. Load and save calls go
 * through Payload, which unwraps the ok/message/data reply; the numbering calls go through Number,
 * which expects a bare number. Both rest on Call, which uses the one connection and the running
 * request id. PostLine and PostAccount combine them: draw a number if the row lacks one, then send
 * a single change.
 */
#include "bench/server/screenclient.h"

#include "host/net/rpcclient.h"

#include <boost/json.hpp>

namespace json = boost::json;

TScreenClient::TScreenClient(unsigned short port) : m_client(port), m_where("127.0.0.1:" + std::to_string(port)) {}

json::value TScreenClient::Call(std::string_view method, const std::vector<TRemoteArg>& args)
{
    // The id advances even when the post throws, so a later call never reuses it. The same object
    // builds the request and reads its reply.
    const TRpcCall call(m_nextId++, method, args);
    const TTestClient::TReply reply = m_client.Post(call.Request());
    return call.Reply(reply.Body, static_cast<unsigned>(reply.Status), m_where);
}

json::value TScreenClient::Payload(std::string_view method, const std::vector<TRemoteArg>& args)
{
    const json::value reply = Call(method, args);
    // A reply that is no object gives a null pointer here, so it ends in the ENetError below
    // instead of being dereferenced.
    const json::object* object = reply.if_object();
    const json::value* ok = object ? object->if_contains("ok") : nullptr;
    if (ok == nullptr || !ok->is_bool())
        throw ENetError(std::string(method) + ": reply of another form: " + json::serialize(reply));
    if (!ok->as_bool()) {
        const json::value* message = object->if_contains("message");
        throw ECallRefused(std::string(method) + " refused: " +
                           (message && message->is_string() ? std::string(message->as_string()) : "(no message)"));
    }
    // Points into the local reply, hence the copy on return.
    const json::value* data = object->if_contains("data");
    return data ? *data : json::value();
}

double TScreenClient::Number(std::string_view method)
{
    const json::value reply = Call(method, {});
    if (!reply.is_number())
        throw ENetError(std::string(method) + ": the reply is not a number: " + json::serialize(reply));
    return reply.to_number<double>();
}

TDataPacket TScreenClient::GetInformacoes(const std::string& company, double& date)
{
    return PacketFromJson(Payload("getInformacoes", {TRemoteArg::Text(company), TRemoteArg::ByRef(date)}));
}

TDataPacket TScreenClient::GetContasInf(double line)
{
    return PacketFromJson(Payload("getContasInf", {TRemoteArg::Real(line)}));
}

void TScreenClient::SetOutrasInf(const TDeltaPacket& delta) { Payload("setOutrasInf", {TRemoteArg::Delta(delta)}); }

void TScreenClient::SetContasInf(const TDeltaPacket& delta) { Payload("setContasInf", {TRemoteArg::Delta(delta)}); }

double TScreenClient::GetPrxOutrasInf() { return Number("getPrxOutrasInf"); }

double TScreenClient::GetPrxContasOutrasInf() { return Number("getPrxContasOutrasInf"); }

namespace {

/// A number field holding null or 0: a row the server has not numbered yet.
bool Unnumbered(const TValue& v)
{
    // The type test must precede std::get, which throws on another alternative. Text "0" therefore
    // counts as numbered.
    return IsNullValue(v) || (std::holds_alternative<double>(v) && std::get<double>(v) == 0);
}

}  // namespace

TRow TScreenClient::PostLine(const std::vector<TFieldDef>& fields, const TRow& old, TRow now)
{
    // A reference into the row, so the drawn number is both sent and returned. `old` keeps its
    // null or 0: with 41 drawn, the change reads null to 41.
    TValue& nr = now.at(FieldIndex(fields, "NRSEQUENCIAL"));
    if (Unnumbered(nr))
        nr = GetPrxOutrasInf();
    SetOutrasInf({fields, {TChange{TChangeKind::ckUpdate, old, now}}});
    return now;
}

TRow TScreenClient::PostAccount(const std::vector<TFieldDef>& fields, TRow row)
{
    TValue& nr = row.at(FieldIndex(fields, "NRSEQUENCIAL"));
    if (Unnumbered(nr))
        nr = GetPrxContasOutrasInf();
    // An insert has no earlier row, so the old side stays empty.
    SetContasInf({fields, {TChange{TChangeKind::ckInsert, {}, row}}});
    return row;
}

std::size_t FieldIndex(const std::vector<TFieldDef>& fields, std::string_view name)
{
    // Exact, case-sensitive match; with duplicate names the first wins.
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].Name == name)
            return i;
    throw std::invalid_argument("no field " + std::string(name) + " in the packet");
}
