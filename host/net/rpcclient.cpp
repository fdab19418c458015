/*
 * Builds the JSON text of a remote call and turns the reply text into a value, an exception or
 * updates to the caller's variables. TRemoteArg holds either a JSON value or a pointer to a
 * caller's date-time. TRpcCall walks the same argument list on both ways: Request sends the
 * arguments by position, and Reply uses those positions to find the by-reference results. Request
 * reads the caller's variables and Reply may overwrite them, so they must stay alive from one to
 * the other.
 */
#include "host/net/rpcclient.h"

#include "host/db/datapacket.h"

#include <boost/json.hpp>

namespace json = boost::json;

// ---- TRemoteArg ----

TRemoteArg TRemoteArg::Text(const std::string& value)
{
    TRemoteArg a;
    a.m_value = json::string(value);
    return a;
}

TRemoteArg TRemoteArg::Real(double value)
{
    TRemoteArg a;
    a.m_value = value;
    return a;
}

// Keeps only the address: the date-time is read when the request is built, so a change made after
// this call is still sent.
TRemoteArg TRemoteArg::ByRef(double& dateTime)
{
    TRemoteArg a;
    a.m_dateTimeRef = &dateTime;
    return a;
}

TRemoteArg TRemoteArg::Packet(json::value packet)
{
    TRemoteArg a;
    a.m_value = std::move(packet);
    return a;
}

TRemoteArg TRemoteArg::Delta(const TDeltaPacket& delta) { return Packet(DeltaToJson(delta)); }

json::value TRemoteArg::ToJson() const
{
    // The pointer decides the kind of argument; m_value stays null for a by-reference one.
    if (m_dateTimeRef)
        return json::string(DateTimeToIso(*m_dateTimeRef));
    return m_value;
}

// Does a trial conversion and drops its result, so that WriteBack can later convert the same value
// without testing its type. A conversion error becomes ENetError, as for other unusable replies.
void TRemoteArg::CheckWriteBack(const json::value& v) const
{
    if (!m_dateTimeRef)
        return;
    if (!v.is_string())
        throw ENetError("valor devolvido por referência não é uma data-hora: " + json::serialize(v));
    try {
        IsoToDateTime(v.get_string());
    } catch (const EPacketError&) {
        throw ENetError("valor devolvido por referência não é uma data-hora: " + json::serialize(v));
    }
}

void TRemoteArg::WriteBack(const json::value& v) const
{
    if (m_dateTimeRef)
        *m_dateTimeRef = IsoToDateTime(v.get_string());
}

// ---- TRpcCall ----

TRpcCall::TRpcCall(std::uint64_t id, std::string_view method, const std::vector<TRemoteArg>& args)
    : m_id(id), m_method(method), m_args(args), m_about(" (método " + std::string(method) + ")")
{}

std::string TRpcCall::Request() const
{
    json::array params;
    // The order here fixes the numbering of byRef: with a text first and a date-time second, the
    // date-time comes back under key "1".
    for (const TRemoteArg& a : m_args)
        params.push_back(a.ToJson());
    json::object request;
    request["jsonrpc"] = "2.0";
    request["id"] = m_id;
    request["method"] = json::string(m_method);
    request["params"] = std::move(params);
    return json::serialize(request);
}

json::value TRpcCall::Reply(std::string_view body, unsigned status, std::string_view where) const
{
    const std::string at(where);
    const bool ok = status == 200;
    json::value reply;
    {
        // The reply's tree lives in one arena, released with the last value that uses it.
        boost::system::error_code jec;
        reply = json::parse(body, jec, json::make_shared_resource<json::monotonic_resource>());
        if (jec || !reply.is_object()) {
            if (!ok)
                throw ENetError("Servidor de aplicação em " + at + " respondeu HTTP " + std::to_string(status) +
                                m_about);
            throw ENetError("Resposta inválida do servidor de aplicação em " + at + m_about);
        }
    }
    json::object& obj = reply.get_object();
    // Compared as doubles, so 7 and 7.0 both answer call 7 whichever number kind the parser chose;
    // the string "7" does not.
    if (const json::value* rid = obj.if_contains("id");
        rid && !rid->is_null() && !(rid->is_number() && rid->to_number<double>() == static_cast<double>(m_id)))
        throw EReplyOutOfStep("Resposta do servidor de aplicação em " + at + " a outra chamada" + m_about);
    if (const json::value* err = obj.if_contains("error"); err && !err->is_null()) {
        // Code 0 and a general text naming the method stand in when the error is not an object or
        // lacks a usable member.
        int code = 0;
        std::string message = "erro do servidor de aplicação" + m_about;
        if (err->is_object()) {
            if (const auto* c = err->get_object().if_contains("code"); c && c->is_int64())
                code = static_cast<int>(c->get_int64());
            if (const auto* m = err->get_object().if_contains("message"); m && m->is_string())
                message = std::string(m->get_string());
        }
        throw ERemoteError(code, message);
    }
    if (!ok)
        throw ENetError("Servidor de aplicação em " + at + " respondeu HTTP " + std::to_string(status) + m_about);
    json::value* result = obj.if_contains("result");
    // Only the presence of "value" is required: a null there is a valid result. The at("value") at
    // the end relies on this test.
    if (!result || !result->is_object() || !result->get_object().contains("value"))
        throw ENetError("Resposta inválida do servidor de aplicação em " + at + ": sem \"value\"" + m_about);
    json::object& r = result->get_object();

    // Check every by-reference value before storing any, so a bad reply changes nothing.
    const json::object* byRef = nullptr;
    if (const json::value* b = r.if_contains("byRef"); b && b->is_object())
        byRef = &b->get_object();
    if (byRef) {
        // A by-reference argument without a key in byRef is skipped, and its variable keeps what
        // it had.
        for (std::size_t i = 0; i < m_args.size(); ++i)
            if (m_args[i].IsByRef())
                if (const json::value* v = byRef->if_contains(std::to_string(i)))
                    m_args[i].CheckWriteBack(*v);
        for (std::size_t i = 0; i < m_args.size(); ++i)
            if (m_args[i].IsByRef())
                if (const json::value* v = byRef->if_contains(std::to_string(i)))
                    m_args[i].WriteBack(*v);
    }
    return std::move(r.at("value"));
}
