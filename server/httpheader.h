#pragma once
// What the HTTP adapter does with a request once its header is read, decided from the
// header and the server's settings alone: no socket, no clock, no shared counter. The
// session (httpserver.cpp) carries the decision out: it writes a refusal, answers
// /health, or takes the body's bytes from the buffered-bytes budget (503 when they do
// not fit) and reads the body.
//
// In this order, the first rule that applies decides:
//   another HTTP version than 1.0 and 1.1           400 "HTTP/1.1 only"
//   more than one Content-Length                    400 "duplicate Content-Length"
//   /health, another method than GET                405 "use GET" (kept open when
//                                                   authorized and nothing is unread)
//   /health with a body                             400 "no body expected"
//   /health                                         the health reply: whole with the
//                                                   token (or none set), else only
//                                                   whether the server serves
//   a token set and no "Bearer <token>" given       401 "unauthorized"
//   another path than the RPC path                  404 "unknown path"
//   the RPC path, another method than POST          405 "use POST"
//   a Content-Length over the body limit            413 "request body too large"
//   otherwise                                       the body is read, taking its length
//                                                   from the budget (a chunked body
//                                                   the whole limit, no body nothing)
// A refusal closes the connection, except a 404 or 405 that leaves nothing unread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

/// What the header of a request says, as the parser read it.
struct THeaderFacts {
    unsigned Version = 11;           ///< 10 for HTTP/1.0, 11 for HTTP/1.1
    std::string_view Method;         ///< as sent: "GET", "POST", ...
    std::string_view Target;         ///< the request target, e.g. "/health"
    std::string_view Authorization;  ///< the Authorization field; empty when there is none
    std::size_t ContentLengths = 0;  ///< how many Content-Length fields it has
    /// The body's length when a Content-Length gives it; none for a chunked body or none.
    std::optional<std::uint64_t> ContentLength;
    bool BodyDue = false;  ///< whether a body follows the header
};

/// The server's settings that the decision depends on.
struct THeaderRules {
    std::string_view Token;     ///< empty: no authentication
    std::string_view RpcPath;   ///< e.g. "/GER17900.rdmOutrasInf"
    std::size_t BodyLimit = 0;  ///< largest request body, in bytes
};

enum class THeaderAction {
    Refuse,    ///< answer Status with Message
    Health,    ///< answer /health
    ReadBody,  ///< reserve Reserve bytes and read the body
};

struct THeaderDecision {
    THeaderAction Action = THeaderAction::Refuse;
    int Status = 0;            ///< Refuse: the HTTP status
    std::string_view Message;  ///< Refuse: the error reply's text
    /// Refuse: the connection may serve a next request (nothing of this one is unread).
    bool KeepAlive = false;
    /// Health: the whole reply (counters, versions); false: only whether it serves.
    bool Authorized = false;
    std::int64_t Reserve = 0;  ///< ReadBody: the bytes the body takes from the budget
};

/// The decision for one request header, by the rules above.
THeaderDecision DecideHeader(const THeaderFacts& header, const THeaderRules& rules);

/// Whether an Authorization field is "Bearer <token>", the scheme in any letter case.
bool BearerMatches(std::string_view authorization, std::string_view token);

/// True when both texts are equal; the time taken does not depend on where
/// they differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);
