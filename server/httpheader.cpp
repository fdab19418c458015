#include "server/httpheader.h"

#include <algorithm>
#include <cctype>

namespace {

THeaderDecision Refusal(int status, std::string_view message, bool keepAlive = false)
{
    THeaderDecision d;
    d.Action = THeaderAction::Refuse;
    d.Status = status;
    d.Message = message;
    d.KeepAlive = keepAlive;
    return d;
}

}  // namespace

THeaderDecision DecideHeader(const THeaderFacts& header, const THeaderRules& rules)
{
    if (header.Version != 10 && header.Version != 11)
        return Refusal(400, "HTTP/1.1 only");
    // The parser takes repeated equal lengths as one; a request that needs
    // two has been tampered with on the way (request smuggling).
    if (header.ContentLengths > 1)
        return Refusal(400, "duplicate Content-Length");
    const bool authorized = rules.Token.empty() || BearerMatches(header.Authorization, rules.Token);
    // /health answers anyone (a load balancer has no token), but only whether the
    // server can serve; its counters and versions need the token.
    if (header.Target == "/health") {
        if (header.Method != "GET")
            return Refusal(405, "use GET", !header.BodyDue && authorized);
        if (header.BodyDue)
            return Refusal(400, "no body expected");
        THeaderDecision d;
        d.Action = THeaderAction::Health;
        d.Authorized = authorized;
        return d;
    }
    // Nothing of the body is read for a caller without the token.
    if (!authorized)
        return Refusal(401, "unauthorized");
    if (header.Target != rules.RpcPath)
        return Refusal(404, "unknown path", !header.BodyDue);
    if (header.Method != "POST")
        return Refusal(405, "use POST", !header.BodyDue);
    if (header.ContentLength && *header.ContentLength > rules.BodyLimit)
        return Refusal(413, "request body too large");
    THeaderDecision d;
    d.Action = THeaderAction::ReadBody;
    // A chunked body may grow to the limit: it reserves the limit.
    if (header.ContentLength)
        d.Reserve = static_cast<std::int64_t>(*header.ContentLength);
    else if (header.BodyDue)
        d.Reserve = static_cast<std::int64_t>(rules.BodyLimit);
    return d;
}

bool BearerMatches(std::string_view authorization, std::string_view token)
{
    constexpr std::string_view scheme = "bearer";
    if (authorization.size() <= scheme.size() || authorization[scheme.size()] != ' ')
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(authorization[i])) != scheme[i])
            return false;
    std::string_view given = authorization.substr(scheme.size());
    while (!given.empty() && given.front() == ' ')
        given.remove_prefix(1);
    return !given.empty() && ConstantTimeEquals(given, token);
}

bool ConstantTimeEquals(std::string_view a, std::string_view b)
{
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}
