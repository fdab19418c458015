#include "server/rpcmethod.h"

#include "server/rdmoutrasinf.h"

#include <boost/json.hpp>

#include <cmath>

namespace json = boost::json;

namespace {

std::string Argument(std::size_t i) { return "argument " + std::to_string(i); }

std::string Text(const json::value& v, std::size_t i)
{
    if (!v.is_string())
        throw EInvalidParams(Argument(i) + " must be a string");
    std::string text(v.get_string());
    // Databases that take C strings would cut the text there.
    if (text.find('\0') != std::string::npos)
        throw EInvalidParams(Argument(i) + " holds the character U+0000");
    return text;
}

double Number(const json::value& v, std::size_t i)
{
    double d = 0;
    if (v.is_double())
        d = v.get_double();
    else if (v.is_int64())
        d = static_cast<double>(v.get_int64());
    else if (v.is_uint64())
        d = static_cast<double>(v.get_uint64());
    else
        throw EInvalidParams(Argument(i) + " must be a number");
    if (!std::isfinite(d))
        throw EInvalidParams(Argument(i) + " must be finite");
    return d;
}

double Date(const json::value& v, std::size_t i)
{
    double d = 0;
    if (v.is_string()) {
        try {
            d = IsoToDateTime(v.get_string());
        } catch (const EPacketError& e) {
            throw EInvalidParams(Argument(i) + ": " + e.what());
        }
    } else {
        d = Number(v, i);
    }
    // 0001-01-01 .. 9999-12-31 in the platform's day count.
    if (d < -693593 || d >= 2958466)
        throw EInvalidParams(Argument(i) + " is not a date");
    return d;
}

bool Bool(const json::value& v, std::size_t i)
{
    if (!v.is_bool())
        throw EInvalidParams(Argument(i) + " must be true or false");
    return v.get_bool();
}

TDeltaPacket Delta(const json::value& v, std::size_t i)
{
    try {
        return DeltaFromJson(v);
    } catch (const EPacketError& e) {
        throw EInvalidParams(Argument(i) + ": " + e.what());
    }
}

void Decode(TRpcArgs& args, TRpcArgKind kind, const json::value& v, std::size_t i)
{
    switch (kind) {
    case TRpcArgKind::Text: args.Add(Text(v, i)); return;
    case TRpcArgKind::Number: args.Add(Number(v, i)); return;
    case TRpcArgKind::Date: args.Add(Date(v, i)); return;
    case TRpcArgKind::Bool: args.Add(Bool(v, i)); return;
    case TRpcArgKind::Delta: args.Add(Delta(v, i)); return;
    }
    throw EInvalidParams(Argument(i) + " is of no known kind");
}

}  // namespace

void DecodeArgs(const TRpcMethod& method, const json::array& params, TRpcArgs& args)
{
    const std::size_t most = method.Args.size();
    const std::size_t least = most - method.Optional;
    if (params.size() < least || params.size() > most)
        throw EInvalidParams("expected " + std::to_string(least) +
                             (least == most ? "" : " to " + std::to_string(most)) + " argument(s), got " +
                             std::to_string(params.size()));
    for (std::size_t i = 0; i < params.size(); ++i) {
        const TRpcArg& arg = method.Args[i];
        Decode(args, arg.Kind, params[i], i);
        if (arg.Check)
            arg.Check(args, i);
    }
}

TRpcAnswer MethodAnswer(TMethodReply&& reply)
{
    TRpcAnswer answer;
    answer.Ok = reply.Ok;
    if (reply.Ok && reply.HasData) {
        answer.Data = std::move(reply.Data);
        return answer;
    }
    json::object o;
    o.emplace("ok", reply.Ok);
    if (reply.Ok)
        o.emplace("data", nullptr);
    else
        o.emplace("message", std::move(reply.Message));
    answer.Value = std::move(o);
    return answer;
}
