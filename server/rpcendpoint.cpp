#include "server/rpcendpoint.h"

#include "host/db/datapacket.h"
#include "server/dbconnection.h"
#include "server/ecfrpc.h"
#include "server/rdmoutrasinf.h"

#include <boost/json.hpp>

#include <cctype>
#include <cmath>

namespace json = boost::json;

namespace {

class ERpcError : public std::runtime_error {
public:
    ERpcError(int code, const std::string& message) : std::runtime_error(message), Code(code) {}
    int Code;
};

constexpr int kParseError = -32700, kInvalidRequest = -32600, kMethodNotFound = -32601, kInvalidParams = -32602,
              kServerError = -32000;

std::string Reply(const json::value& id, json::object body)
{
    body.emplace("jsonrpc", "2.0");
    body.emplace("id", id);
    return json::serialize(body);
}

std::string Error(const json::value& id, int code, std::string_view message)
{
    json::object err;
    err.emplace("code", code);
    err.emplace("message", message);
    json::object body;
    body.emplace("error", std::move(err));
    return Reply(id, std::move(body));
}

void Arity(const json::array& params, std::size_t n)
{
    if (params.size() != n)
        throw ERpcError(kInvalidParams,
                        "expected " + std::to_string(n) + " argument(s), got " + std::to_string(params.size()));
}

std::string TextArg(const json::array& params, std::size_t i)
{
    if (!params[i].is_string())
        throw ERpcError(kInvalidParams, "argument " + std::to_string(i) + " must be a string");
    return std::string(params[i].get_string());
}

double NumberArg(const json::array& params, std::size_t i)
{
    const json::value& v = params[i];
    double d = 0;
    if (v.is_double())
        d = v.get_double();
    else if (v.is_int64())
        d = static_cast<double>(v.get_int64());
    else if (v.is_uint64())
        d = static_cast<double>(v.get_uint64());
    else
        throw ERpcError(kInvalidParams, "argument " + std::to_string(i) + " must be a number");
    if (!std::isfinite(d))
        throw ERpcError(kInvalidParams, "argument " + std::to_string(i) + " must be finite");
    return d;
}

/// A date-time argument: an ISO text or the day count.
double DateArg(const json::array& params, std::size_t i)
{
    double d = 0;
    if (params[i].is_string()) {
        try {
            d = IsoToDateTime(params[i].get_string());
        } catch (const EPacketError& e) {
            throw ERpcError(kInvalidParams, std::string("argument ") + std::to_string(i) + ": " + e.what());
        }
    } else {
        d = NumberArg(params, i);
    }
    // 0001-01-01 .. 9999-12-31 in the platform's day count.
    if (d < -693593 || d >= 2958466)
        throw ERpcError(kInvalidParams, "argument " + std::to_string(i) + " is not a date");
    return d;
}

TDeltaPacket DeltaArg(const json::array& params, std::size_t i)
{
    try {
        return DeltaFromJson(params[i]);
    } catch (const EPacketError& e) {
        throw ERpcError(kInvalidParams, std::string("argument ") + std::to_string(i) + ": " + e.what());
    }
}

/// First line of an error's text for the log, with quoted parts (where a
/// database may echo a value it was given) and control characters left out.
std::string FirstLine(std::string_view text)
{
    text = text.substr(0, std::min(text.find('\n'), std::size_t{200}));
    std::string out;
    bool quoted = false;
    for (char ch : text) {
        if (ch == '"') {
            quoted = !quoted;
            out += quoted ? "\"..." : "\"";
        } else if (!quoted) {
            out += std::iscntrl(static_cast<unsigned char>(ch)) ? '?' : ch;
        }
    }
    return out;
}

/// A whole number travels without exponent or fraction.
json::value NumberValue(double d)
{
    if (d == std::floor(d) && std::fabs(d) < 9.0e15)
        return static_cast<std::int64_t>(d);
    return d;
}

/// The reply text of a load that found its data, written straight from the
/// packet's text encoder: {"result":{"value":{"ok":true,"data":<packet>}[,"byRef":...]},"jsonrpc":"2.0","id":<id>}
/// (the members in the order the document path writes them). `byRefDate`, when
/// given, is the ISO text of the by-reference date argument.
std::string LoadReplyText(const json::value& id, const TDataPacket& data, std::string_view byRefDate)
{
    std::string text = R"({"result":{"value":{"ok":true,"data":)";
    text += EncodePacket(data);
    text += '}';
    if (!byRefDate.empty()) {
        text += R"(,"byRef":{"1":")";
        text += byRefDate;
        text += "\"}";
    }
    text += R"(},"jsonrpc":"2.0","id":)";
    text += json::serialize(id);
    text += '}';
    return text;
}

json::value LoadSaveValue(const TMethodReply& r)
{
    json::object o;
    o.emplace("ok", r.Ok);
    if (r.Ok)
        o.emplace("data", r.HasData ? PacketToJson(r.Data) : json::value(nullptr));
    else
        o.emplace("message", r.Message);
    return o;
}

}  // namespace

std::string TRpcEndpoint::ErrorReply(int code, std::string_view message) { return Error(nullptr, code, message); }

TRpcOutcome TRpcEndpoint::Handle(std::string_view body, const std::string& peer)
{
    TRpcOutcome out;
    out.Method = "-";
    json::value id = nullptr;
    auto fail = [&](int code, std::string_view message) {
        out.Status = TRpcStatus::Error;
        out.ErrorCode = code;
        out.Reply = Error(id, code, message);
        return out;
    };

    json::value request;
    {
        boost::system::error_code ec;
        json::parse_options opt;
        opt.max_depth = 64;
        request = json::parse(body, ec, {}, opt);
        if (ec)
            return fail(kParseError, "parse error");
    }
    if (request.is_array())
        return fail(kInvalidRequest, "batches are not supported");
    if (!request.is_object())
        return fail(kInvalidRequest, "the request must be an object");
    const json::object& req = request.get_object();
    const bool notification = !req.contains("id");
    if (auto* v = req.if_contains("id")) {
        if (v->is_string() || v->is_number() || v->is_null())
            id = *v;
        else
            return fail(kInvalidRequest, "id must be a string, a number or null");
    }
    auto* version = req.if_contains("jsonrpc");
    if (!version || !version->is_string() || version->get_string() != "2.0")
        return fail(kInvalidRequest, "jsonrpc must be \"2.0\"");
    auto* methodValue = req.if_contains("method");
    if (!methodValue || !methodValue->is_string())
        return fail(kInvalidRequest, "method must be a string");
    const std::string method(methodValue->get_string());
    // The name goes to the log: only a short run of plain characters, so a
    // request cannot forge or break log lines.
    out.Method = method.substr(0, 40);
    for (char& ch : out.Method)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_' && ch != '.' && ch != '-')
            ch = '?';
    static const json::array kNoParams;
    const json::array* params = &kNoParams;
    if (auto* p = req.if_contains("params")) {
        if (!p->is_array())
            return fail(kInvalidParams, "params must be a positional list");
        params = &p->get_array();
    }

    json::object result;
    try {
        if (method == "getInformacoes") {
            Arity(*params, 2);
            std::string company = TextArg(*params, 0);
            double date = DateArg(*params, 1);
            TMethodReply r = m_module.getInformacoes(company, date);
            out.Status = r.Ok ? TRpcStatus::Ok : TRpcStatus::Refused;
            if (r.Ok && r.HasData) {
                if (!notification)
                    out.Reply = LoadReplyText(id, r.Data, DateTimeToIso(date));
                return out;
            }
            result.emplace("value", LoadSaveValue(r));
            json::object byRef;
            byRef.emplace("1", DateTimeToIso(date));
            result.emplace("byRef", std::move(byRef));
        } else if (method == "getContasInf") {
            Arity(*params, 1);
            TMethodReply r = m_module.getContasInf(NumberArg(*params, 0));
            out.Status = r.Ok ? TRpcStatus::Ok : TRpcStatus::Refused;
            if (r.Ok && r.HasData) {
                if (!notification)
                    out.Reply = LoadReplyText(id, r.Data, {});
                return out;
            }
            result.emplace("value", LoadSaveValue(r));
        } else if (method == "setOutrasInf" || method == "setContasInf") {
            Arity(*params, 1);
            TDeltaPacket delta = DeltaArg(*params, 0);
            const std::string text = json::serialize((*params)[0]);
            TMethodReply r = method == "setOutrasInf" ? m_module.setOutrasInf(delta, text, peer)
                                                      : m_module.setContasInf(delta, text, peer);
            out.Status = r.Ok ? TRpcStatus::Ok : TRpcStatus::Refused;
            result.emplace("value", LoadSaveValue(r));
        } else if (method == "getPrxOutrasInf") {
            Arity(*params, 0);
            result.emplace("value", NumberValue(m_module.getPrxOutrasInf()));
        } else if (method == "getPrxContasOutrasInf") {
            Arity(*params, 0);
            result.emplace("value", NumberValue(m_module.getPrxContasOutrasInf()));
        } else if (auto ecf = CallEcfMethod(m_module, method, *params, peer)) {
            out.Status = ecf->Ok ? TRpcStatus::Ok : TRpcStatus::Refused;
            result = std::move(ecf->Result);
        } else {
            return fail(kMethodNotFound, "method not found");
        }
    } catch (const ERpcError& e) {
        return fail(e.Code, e.what());
    } catch (const EInvalidParams& e) {
        return fail(kInvalidParams, e.what());
    } catch (const EPacketError& e) {
        return fail(kInvalidParams, e.what());
    } catch (const EDbError& e) {
        // Storage details stay in the server's log; the caller learns only that it failed.
        out.Detail = FirstLine(e.what());
        return fail(kServerError, "storage error");
    } catch (const std::exception& e) {
        out.Detail = FirstLine(e.what());
        return fail(kServerError, "server error");
    }
    if (notification)
        return out;
    json::object reply;
    reply.emplace("result", std::move(result));
    out.Reply = Reply(id, std::move(reply));
    return out;
}
