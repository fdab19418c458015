// The decision on a request's header, without sockets: each rule of httpheader.h
// and their order, as a table of headers and the decision each gets.

#include "server/httpheader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr std::string_view kRpc = "/GER17900.rdmOutrasInf";
constexpr std::string_view kToken = "s3cr3t";
constexpr std::size_t kLimit = 1000;

/// The decision in one line: what is done and with what, so a failure shows it whole.
std::string Describe(const THeaderDecision& d)
{
    switch (d.Action) {
    case THeaderAction::Refuse:
        return "refuse " + std::to_string(d.Status) + " " + std::string(d.Message) +
               (d.KeepAlive ? " keep-alive" : " close");
    case THeaderAction::Health: return d.Authorized ? "health whole" : "health brief";
    case THeaderAction::ReadBody: return "read body reserving " + std::to_string(d.Reserve);
    }
    return "?";
}

THeaderFacts Post(std::uint64_t length, std::string_view auth = "Bearer s3cr3t")
{
    THeaderFacts f;
    f.Method = "POST";
    f.Target = kRpc;
    f.Authorization = auth;
    f.ContentLengths = 1;
    f.ContentLength = length;
    f.BodyDue = length > 0;
    return f;
}

THeaderFacts Get(std::string_view target, std::string_view auth = "Bearer s3cr3t")
{
    THeaderFacts f;
    f.Method = "GET";
    f.Target = target;
    f.Authorization = auth;
    return f;
}

template <class Edit>
THeaderFacts With(THeaderFacts f, Edit edit)
{
    edit(f);
    return f;
}

TEST(HttpHeader, EachRequestGetsTheDecisionOfTheFirstRuleThatApplies)
{
    const THeaderFacts chunked = With(Post(0), [](THeaderFacts& f) {
        f.ContentLengths = 0;
        f.ContentLength.reset();
        f.BodyDue = true;
    });
    struct TCase {
        const char* Name;
        THeaderFacts Header;
        bool TokenSet;
        std::string Expected;
    } cases[] = {
        {"a call with the token", Post(120), true, "read body reserving 120"},
        {"a call, no token set", Post(120, ""), false, "read body reserving 120"},
        {"the scheme in any letter case", Post(120, "bEaReR s3cr3t"), true, "read body reserving 120"},
        {"spaces before the token", Post(120, "Bearer   s3cr3t"), true, "read body reserving 120"},
        {"a body of the limit exactly", Post(kLimit), true, "read body reserving 1000"},
        {"a chunked body reserves the limit", chunked, true, "read body reserving 1000"},
        {"no body reserves nothing", With(Post(0), [](THeaderFacts& f) { f.ContentLength.reset(); }), true,
         "read body reserving 0"},
        {"one byte over the limit", Post(kLimit + 1), true, "refuse 413 request body too large close"},
        {"no token", Post(120, ""), true, "refuse 401 unauthorized close"},
        {"a wrong token", Post(120, "Bearer s3cr3"), true, "refuse 401 unauthorized close"},
        {"a longer token", Post(120, "Bearer s3cr3tt"), true, "refuse 401 unauthorized close"},
        {"another scheme", Post(120, "Basic s3cr3t"), true, "refuse 401 unauthorized close"},
        {"the scheme without a token", Post(120, "Bearer "), true, "refuse 401 unauthorized close"},
        {"the scheme without a space", Post(120, "Bearers3cr3t"), true, "refuse 401 unauthorized close"},
        // Without the token the caller learns nothing of the paths, and too large a
        // body is refused as unauthorized before its size is looked at.
        {"no token, an unknown path", With(Post(0, ""), [](THeaderFacts& f) { f.Target = "/x"; }), true,
         "refuse 401 unauthorized close"},
        {"no token, too large a body", Post(kLimit + 1, ""), true, "refuse 401 unauthorized close"},
        {"an unknown path, nothing unread", Get("/x"), true, "refuse 404 unknown path keep-alive"},
        {"an unknown path with a body", With(Post(10), [](THeaderFacts& f) { f.Target = "/x"; }), true,
         "refuse 404 unknown path close"},
        {"the path's letter case counts", Get("/ger17900.rdmoutrasinf"), true, "refuse 404 unknown path keep-alive"},
        {"GET on the RPC path", Get(kRpc), true, "refuse 405 use POST keep-alive"},
        {"PUT with a body on the RPC path", With(Post(10), [](THeaderFacts& f) { f.Method = "PUT"; }), true,
         "refuse 405 use POST close"},
        {"the method's letter case counts", With(Post(0), [](THeaderFacts& f) { f.Method = "post"; }), true,
         "refuse 405 use POST keep-alive"},
        {"health with the token", Get("/health"), true, "health whole"},
        {"health, no token set", Get("/health", ""), false, "health whole"},
        {"health without the token", Get("/health", ""), true, "health brief"},
        {"health with a wrong token", Get("/health", "Bearer no"), true, "health brief"},
        {"POST on health", With(Get("/health"), [](THeaderFacts& f) { f.Method = "POST"; }), true,
         "refuse 405 use GET keep-alive"},
        {"POST on health without the token", With(Get("/health", ""), [](THeaderFacts& f) { f.Method = "POST"; }), true,
         "refuse 405 use GET close"},
        {"POST with a body on health", With(Post(10), [](THeaderFacts& f) { f.Target = "/health"; }), true,
         "refuse 405 use GET close"},
        {"GET with a body on health", With(Get("/health"), [](THeaderFacts& f) { f.BodyDue = true; }), true,
         "refuse 400 no body expected close"},
        {"HTTP/0.9", With(Post(10), [](THeaderFacts& f) { f.Version = 9; }), true, "refuse 400 HTTP/1.1 only close"},
        {"HTTP/2.0 before the token", With(Get("/health", ""), [](THeaderFacts& f) { f.Version = 20; }), true,
         "refuse 400 HTTP/1.1 only close"},
        {"HTTP/1.0", With(Post(10), [](THeaderFacts& f) { f.Version = 10; }), true, "read body reserving 10"},
        {"two Content-Length fields", With(Post(10), [](THeaderFacts& f) { f.ContentLengths = 2; }), true,
         "refuse 400 duplicate Content-Length close"},
        {"two Content-Length fields on health", With(Get("/health"), [](THeaderFacts& f) { f.ContentLengths = 2; }),
         true, "refuse 400 duplicate Content-Length close"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        THeaderRules rules;
        rules.Token = c.TokenSet ? kToken : std::string_view();
        rules.RpcPath = kRpc;
        rules.BodyLimit = kLimit;
        EXPECT_EQ(Describe(DecideHeader(c.Header, rules)), c.Expected);
    }
}

TEST(HttpHeader, TokensCompareWhole)
{
    struct TCase {
        std::string_view A, B;
        bool Equal;
    } cases[] = {
        {"", "", true},       {"abc", "abc", true}, {"abc", "abd", false},
        {"abc", "ab", false}, {"ab", "abc", false}, {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
        {"", "a", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.A) + " / " + std::string(c.B));
        EXPECT_EQ(ConstantTimeEquals(c.A, c.B), c.Equal);
    }
}

}  // namespace
