#include "server/rpcendpoint.h"

#include "host/db/datapacket.h"
#include "server/callpool.h"
#include "server/ecfrpc.h"
#include "server/outrasinfrpc.h"
#include "server/quote.h"
#include "server/rdmoutrasinf.h"
#include "server/rpcmethod.h"

#include <boost/json.hpp>

#include <boost/json/basic_parser_impl.hpp>
#include <charconv>

#include <cctype>
#include <future>
#include <memory>
#include <stdexcept>

namespace json = boost::json;

namespace {

constexpr int kParseError = -32700, kInvalidRequest = -32600, kMethodNotFound = -32601, kInvalidParams = -32602,
              kServerError = -32000;

/// Finds the text of the request's top-level "id" as it came (the last one, as
/// the document keeps the last of duplicate keys): a number such as 1e400 or a
/// 30-digit integer has no exact double, so its own text is what goes back.
class TIdText {
public:
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    std::string Text;

    bool on_document_begin(boost::system::error_code&) { return true; }
    bool on_document_end(boost::system::error_code&) { return true; }
    bool on_object_begin(boost::system::error_code&) { return Open(); }
    bool on_object_end(std::size_t, boost::system::error_code&) { return Close(); }
    bool on_array_begin(boost::system::error_code&) { return Open(); }
    bool on_array_end(std::size_t, boost::system::error_code&) { return Close(); }
    bool on_key_part(json::string_view s, std::size_t, boost::system::error_code&)
    {
        if (m_depth == 1)
            m_key.append(s.data(), s.size());
        return true;
    }
    bool on_key(json::string_view s, std::size_t, boost::system::error_code&)
    {
        if (m_depth == 1) {
            m_key.append(s.data(), s.size());
            m_isId = m_key == "id";
            m_key.clear();
        }
        return true;
    }
    bool on_string_part(json::string_view, std::size_t, boost::system::error_code&) { return true; }
    bool on_string(json::string_view, std::size_t, boost::system::error_code&) { return Other(); }
    bool on_number_part(json::string_view s, boost::system::error_code&)
    {
        if (m_depth == 1 && m_isId)
            m_number.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t, json::string_view s, boost::system::error_code&) { return Number(s); }
    bool on_uint64(std::uint64_t, json::string_view s, boost::system::error_code&) { return Number(s); }
    bool on_double(double, json::string_view s, boost::system::error_code&) { return Number(s); }
    bool on_bool(bool, boost::system::error_code&) { return Other(); }
    bool on_null(boost::system::error_code&) { return Other(); }
    bool on_comment_part(json::string_view, boost::system::error_code&) { return true; }
    bool on_comment(json::string_view, boost::system::error_code&) { return true; }

private:
    bool Open()
    {
        Other();
        ++m_depth;
        return true;
    }
    bool Close()
    {
        --m_depth;
        return true;
    }
    bool Other()
    {
        if (m_depth == 1)
            m_isId = false;
        return true;
    }
    bool Number(json::string_view last)
    {
        if (m_depth == 1 && m_isId) {
            m_number.append(last.data(), last.size());
            Text = std::move(m_number);
        }
        m_number.clear();
        return Other();
    }

    int m_depth = 0;
    bool m_isId = false;
    std::string m_key;
    std::string m_number;
};

/// The reply's "id" text: the request's id as it came. A double (or a zero, which
/// may have come as -0) is taken from the request's own text; other values
/// write themselves back exactly.
std::string IdText(const json::value& id, std::string_view body)
{
    const bool exact = id.is_string() || id.is_null() || id.is_uint64() || (id.is_int64() && id.get_int64() != 0);
    if (!exact) {
        json::basic_parser<TIdText> p(json::parse_options{});
        boost::system::error_code ec;
        const std::size_t used = p.write_some(false, body.data(), body.size(), ec);
        if (!ec && used == body.size() && p.done() && !p.handler().Text.empty())
            return std::move(p.handler().Text);
    }
    return json::serialize(id);
}

/// Writes v as JSON text. Boost.JSON writes a real in exponent form
/// ("9.800099E4"); replies carry amounts, so a real goes out in the shortest form
/// that reads back ("98000.99"), as the packet encoder writes the rows.
void WriteJson(const json::value& v, std::string& out)
{
    char buf[32];
    switch (v.kind()) {
    case json::kind::double_: out.append(buf, std::to_chars(buf, buf + sizeof buf, v.get_double()).ptr); return;
    case json::kind::object: {
        out += '{';
        bool first = true;
        for (const auto& member : v.get_object()) {
            if (!first)
                out += ',';
            first = false;
            out += json::serialize(json::string_view(member.key()));
            out += ':';
            WriteJson(member.value(), out);
        }
        out += '}';
        return;
    }
    case json::kind::array: {
        out += '[';
        bool first = true;
        for (const json::value& item : v.get_array()) {
            if (!first)
                out += ',';
            first = false;
            WriteJson(item, out);
        }
        out += ']';
        return;
    }
    default: out += json::serialize(v); return;
    }
}

/// The reply text: `body`'s members, then "jsonrpc" and "id" (in that order).
std::string Reply(std::string_view idText, json::object body)
{
    body.emplace("jsonrpc", "2.0");
    std::string text;
    WriteJson(body, text);
    text.pop_back();
    text += R"(,"id":)";
    text += idText;
    text += '}';
    return text;
}

std::string Error(std::string_view idText, int code, std::string_view message)
{
    json::object err;
    err.emplace("code", code);
    err.emplace("message", message);
    json::object body;
    body.emplace("error", std::move(err));
    return Reply(idText, std::move(body));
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

/// Calls f(position, ISO text) for each date the method takes by reference, as it is
/// after the handler ran: what the result's "byRef" holds.
template <class F>
void ForEachByRef(const TRpcMethod& method, TRpcArgs& args, F f)
{
    for (std::size_t i = 0; i < args.Count(); ++i)
        if (method.Args[i].ByRef)
            f(i, DateTimeToIso(args.Date(i)));
}

/// The reply text of a load that found its data, written straight from the
/// packet's text encoder: {"result":{"value":{"ok":true,"data":<packet>}[,"byRef":...]},"jsonrpc":"2.0","id":<id>}
/// (the members in the order the document path writes them; positions and ISO texts
/// hold nothing to escape).
std::string LoadReplyText(std::string_view idText, std::string_view packet, const TRpcMethod& method, TRpcArgs& args)
{
    std::string text;
    text.reserve(packet.size() + idText.size() + 128);
    text += R"({"result":{"value":{"ok":true,"data":)";
    text += packet;
    text += '}';
    bool any = false;
    ForEachByRef(method, args, [&](std::size_t i, const std::string& iso) {
        text += any ? R"(,")" : R"(,"byRef":{")";
        text += std::to_string(i);
        text += R"(":")";
        text += iso;
        text += '"';
        any = true;
    });
    if (any)
        text += '}';
    text += R"(},"jsonrpc":"2.0","id":)";
    text += idText;
    text += '}';
    return text;
}

/// The handler of a call answered later (a write, or a read that waits for the
/// database); null for one answered at once.
TRpcWriteHandler AnsweredLater(const TRpcMethod& method, const TRdmOutrasInf& module)
{
    if (method.Write)
        return method.Write;
    if (method.ReadLater && module.LoadsWait())
        return method.ReadLater;
    return nullptr;
}

}  // namespace

TRpcEndpoint::TRpcEndpoint(TRdmOutrasInf& module) : m_module(module)
{
    for (const std::vector<TRpcMethod>* table : {&OutrasInfMethods(), &EcfMethods()})
        for (const TRpcMethod& m : *table) {
            if (Find(m.Name))
                throw std::logic_error("TRpcEndpoint: method " + std::string(m.Name) + " listed twice");
            if (m.Args.size() > TRpcArgs::kMaxArgs)
                throw std::logic_error("TRpcEndpoint: method " + std::string(m.Name) + " takes too many arguments");
            for (const TRpcArg& a : m.Args)
                if (a.ByRef && a.Kind != TRpcArgKind::Date)
                    throw std::logic_error("TRpcEndpoint: method " + std::string(m.Name) +
                                           " takes by reference an argument that is no date");
            if (m.Optional > m.Args.size())
                throw std::logic_error("TRpcEndpoint: method " + std::string(m.Name) +
                                       " has more optional arguments than arguments");
            m_methods.push_back(&m);
        }
}

std::string TRpcEndpoint::ErrorReply(int code, std::string_view message) { return Error("null", code, message); }

/// One call on its way: what the reply needs from the request, and the outcome so far.
struct TRpcEndpoint::TCall {
    TRpcOutcome Out;
    std::string IdText = "null";
    /// A request without "id": whatever happens, no reply.
    bool Notification = false;
    const TRpcMethod* Method = nullptr;
    TRpcArgs Args;
    std::string Peer;  ///< the caller's address, for the audit

    /// The outcome of a call that fails with a JSON-RPC error.
    TRpcOutcome Fail(int code, std::string_view message)
    {
        Failing(code, message);
        return std::move(Out);
    }
    void Failing(int code, std::string_view message)
    {
        Out.Status = TRpcStatus::Error;
        Out.ErrorCode = code;
        // A text that is no request at all (parse error, invalid request) is answered
        // with a null id, even without an "id".
        if (!Notification || code == kInvalidRequest || code == kParseError)
            Out.Reply = Error(IdText, code, ShortenQuotes(message));
    }
};

bool TRpcEndpoint::Begin(std::string_view body, TCall& call) const
{
    call.Out.Method = "-";
    auto fail = [&](int code, std::string_view message) {
        call.Failing(code, message);
        return false;
    };

    // The request's document lives while its arguments are decoded only: it is parsed
    // into one arena (a small request fits the buffer on the stack) and freed at once,
    // not node by node. The arguments decoded from it own their contents.
    unsigned char arena[4096];
    json::monotonic_resource memory(arena, sizeof arena);
    boost::system::error_code parseError;
    json::parse_options parseOptions;
    parseOptions.max_depth = 64;
    const json::value request = json::parse(body, parseError, &memory, parseOptions);
    if (parseError)
        return fail(kParseError, "parse error");
    if (request.is_array())
        return fail(kInvalidRequest, "batches are not supported");
    if (!request.is_object())
        return fail(kInvalidRequest, "the request must be an object");
    const json::object& req = request.get_object();
    if (auto* v = req.if_contains("id")) {
        if (v->is_string() || v->is_number() || v->is_null())
            call.IdText = IdText(*v, body);
        else
            return fail(kInvalidRequest, "id must be a string, a number or null");
    }
    auto* version = req.if_contains("jsonrpc");
    if (!version || !version->is_string() || version->get_string() != "2.0")
        return fail(kInvalidRequest, "jsonrpc must be \"2.0\"");
    auto* methodValue = req.if_contains("method");
    if (!methodValue || !methodValue->is_string())
        return fail(kInvalidRequest, "method must be a string");
    call.Notification = !req.contains("id");
    const std::string_view method(methodValue->get_string());
    // The name goes to the log: only a short run of plain characters, so a
    // request cannot forge or break log lines.
    call.Out.Method = method.substr(0, 40);
    for (char& ch : call.Out.Method)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_' && ch != '.' && ch != '-')
            ch = '?';
    static const json::array kNoParams;
    const json::array* params = &kNoParams;
    if (auto* p = req.if_contains("params")) {
        if (!p->is_array())
            return fail(kInvalidParams, "params must be a positional list");
        params = &p->get_array();
    }

    call.Method = Find(method);
    if (!call.Method)
        return fail(kMethodNotFound, "method not found");
    try {
        DecodeArgs(*call.Method, *params, call.Args);
    } catch (const EInvalidParams& e) {
        return fail(kInvalidParams, e.what());
    }
    return true;
}

TRpcOutcome TRpcEndpoint::Finish(TCall& call, TRpcAnswer&& answer)
{
    TRpcOutcome& out = call.Out;
    out.Status = answer.Ok ? TRpcStatus::Ok : TRpcStatus::Refused;
    if (call.Notification)
        return std::move(out);
    if (answer.DataText) {
        out.Reply = LoadReplyText(call.IdText, *answer.DataText, *call.Method, call.Args);
        return std::move(out);
    }
    if (answer.Data) {
        out.Reply = LoadReplyText(call.IdText, EncodePacket(*answer.Data), *call.Method, call.Args);
        return std::move(out);
    }
    json::object result;
    result.emplace("value", std::move(answer.Value));
    json::object byRef;
    ForEachByRef(*call.Method, call.Args,
                 [&](std::size_t i, const std::string& iso) { byRef.emplace(std::to_string(i), iso); });
    if (!byRef.empty())
        result.emplace("byRef", std::move(byRef));
    json::object reply;
    reply.emplace("result", std::move(result));
    out.Reply = Reply(call.IdText, std::move(reply));
    return std::move(out);
}

TRpcOutcome TRpcEndpoint::Failed(TCall& call, const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const EInvalidParams& e) {
        return call.Fail(kInvalidParams, e.what());
    } catch (const EPacketError& e) {
        return call.Fail(kInvalidParams, e.what());
    } catch (const EDbError& e) {
        // Storage details stay in the server's log; the caller learns only that it failed.
        call.Out.Detail = FirstLine(e.what());
        return call.Fail(kServerError, "storage error");
    } catch (const std::exception& e) {
        call.Out.Detail = FirstLine(e.what());
        return call.Fail(kServerError, "server error");
    } catch (...) {
        return call.Fail(kServerError, "server error");
    }
}

TRpcOutcome TRpcEndpoint::Answered(TCall& call, TRpcAnswer&& answer, const std::exception_ptr& error)
{
    if (error)
        return Failed(call, error);
    try {
        return Finish(call, std::move(answer));
    } catch (const std::exception&) {
        return Failed(call, std::current_exception());
    }
}

/// Runs the call's handler on the thread it is on; a read's outcome is returned, a
/// write's goes to `done` once committed.
std::optional<TRpcOutcome> TRpcEndpoint::Run(const std::shared_ptr<TCall>& call, TRpcDone done)
{
    const TRpcMethod& method = *call->Method;
    try {
        const TRpcWriteHandler later = AnsweredLater(method, m_module);
        if (!later)
            return Finish(*call, method.Read(m_module, call->Args, call->Peer));
        later(m_module, call->Args, call->Peer,
              [call, done = std::move(done)](TRpcAnswer answer, const std::exception_ptr& error) {
                  done([call, answer = std::move(answer), error]() mutable {
                      return Answered(*call, std::move(answer), error);
                  });
              });
        return std::nullopt;
    } catch (const std::exception&) {
        return Failed(*call, std::current_exception());
    }
}

std::optional<TRpcOutcome> TRpcEndpoint::Start(std::string_view body, const std::string& peer,
                                               const std::function<TRpcDone()>& later)
{
    auto call = std::make_shared<TCall>();
    if (!Begin(body, *call))
        return std::move(call->Out);
    call->Peer = peer;
    const TRpcMethod& method = *call->Method;
    if (method.Runs == TRunsOn::Connection && !AnsweredLater(method, m_module))
        return Run(call, {});
    // Answered later: the completion is asked for before the work leaves this thread.
    TRpcDone done = later();
    // A write that its handler refuses at once (bad fields) is answered here.
    if (method.Runs == TRunsOn::Connection)
        return Run(call, std::move(done));
    m_module.Calls().Post([this, call, done = std::move(done)]() mutable {
        if (std::optional<TRpcOutcome> out = Run(call, done))
            done([out = std::move(*out)]() mutable { return std::move(out); });
    });
    return std::nullopt;
}

TRpcOutcome TRpcEndpoint::Handle(std::string_view body, const std::string& peer)
{
    std::promise<TRpcOutcome> outcome;
    auto answered = outcome.get_future();
    std::optional<TRpcOutcome> now = Start(body, peer, [&outcome] {
        return TRpcDone([&outcome](const TRpcMakeOutcome& out) { outcome.set_value(out()); });
    });
    if (now)
        return std::move(*now);
    return answered.get();
}

const TRpcMethod* TRpcEndpoint::Find(std::string_view method) const
{
    for (const TRpcMethod* m : m_methods)
        if (m->Name == method)
            return m;
    return nullptr;
}
