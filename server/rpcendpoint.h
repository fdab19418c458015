#pragma once
// JSON-RPC 2.0 core of the server, free of HTTP: a request text in, a reply
// text out.
//
//   request  {"jsonrpc":"2.0","method":"getInformacoes","params":["01","2019-06-30T00:00:00"],"id":1}
//   result   {"jsonrpc":"2.0","result":{"value":{"ok":true,"data":{...}},"byRef":{"1":"2019-12-31T00:00:00"}},"id":1}
//   error    {"jsonrpc":"2.0","error":{"code":-32602,"message":"..."},"id":1}
//
// Load and save methods reply {"ok":true,"data":<packet or null>} or
// {"ok":false,"message":"..."}; the numbering methods reply a bare number.
// Errors: -32700 parse error, -32600 invalid request (also a batch), -32601
// unknown method, -32602 invalid params (argument count or kinds, a packet that
// does not decode or does not fit the record set), -32000 server error
// (storage failure). A request without "id" is a notification: it runs and
// gets no reply text, whether it succeeds or fails (a text that is no request
// object, or one without a valid "jsonrpc" and "method", is answered with a null
// id). The reply's id is the request's id text as it came (1e400 stays 1e400).
// Messages quote at most 40 characters of any text the client sent.
//
// The methods are one table (rpcmethod.h): the screen's six (outrasinfrpc.h) and the
// tax record's three (ecfrpc.h). The request's envelope is checked first, then its
// "params" (a positional list, when present), then the method is looked up and its
// arguments decoded in order before its handler runs.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TRdmOutrasInf;
struct TRpcAnswer;
struct TRpcMethod;
struct TRpcOutcome;

/// Makes the outcome of a call answered later: its reply is written by whoever calls it,
/// once, so that it is written on the thread that answers the call (the connection's),
/// not on the one that ended the call's work (the writer's, a syncer's, a reader's).
using TRpcMakeOutcome = std::function<TRpcOutcome()>;
/// Takes the outcome of a call answered later (TRpcEndpoint::Start).
using TRpcDone = std::function<void(TRpcMakeOutcome outcome)>;

enum class TRpcStatus { Ok, Refused, Error };

struct TRpcOutcome {
    std::string Reply;   ///< reply text; empty for a notification
    std::string Method;  ///< method name as requested, for the log ("-" when unreadable)
    TRpcStatus Status = TRpcStatus::Ok;
    int ErrorCode = 0;
    std::string Detail;  ///< first line of a server error's cause, for the log
};

class TRpcEndpoint {
public:
    /// Serves the methods of the screen and of the tax record on `module`.
    explicit TRpcEndpoint(TRdmOutrasInf& module);

    /// Handles one request text from `peer` (address shown in the audit). Where its
    /// method's handler runs is the method table's (rpcmethod.h, TRunsOn): a read on
    /// this thread is answered here, at once. Any other call is taken, nothing is
    /// returned, and the function that `later` gives (asked once, here, before the work
    /// leaves this thread) is called with the outcome: from a call thread, or from the
    /// write executor's thread once the call's write is committed. A write refused
    /// before its work is submitted (its arguments do not fit) is answered here too,
    /// and the function `later` gave is dropped uncalled.
    std::optional<TRpcOutcome> Start(std::string_view body, const std::string& peer,
                                     const std::function<TRpcDone()>& later);

    /// Start, waited for: the outcome, once the call is done (for a test, a benchmark
    /// or a command, which have nothing else to do meanwhile; the same path as Start).
    TRpcOutcome Handle(std::string_view body, const std::string& peer);

    /// A complete JSON-RPC error reply with a null id.
    static std::string ErrorReply(int code, std::string_view message);

private:
    struct TCall;
    /// Reads the request's envelope and decodes its arguments; false (the outcome in
    /// call.Out) when it is refused before any handler runs.
    bool Begin(std::string_view body, TCall& call) const;
    std::optional<TRpcOutcome> Run(const std::shared_ptr<TCall>& call, TRpcDone done);
    /// The outcome of a write, once it is committed or failed.
    static TRpcOutcome Answered(TCall& call, TRpcAnswer&& answer, const std::exception_ptr& error);
    /// The outcome of a call that its handler answered, or failed with `error`.
    static TRpcOutcome Finish(TCall& call, TRpcAnswer&& answer);
    static TRpcOutcome Failed(TCall& call, const std::exception_ptr& error);
    const TRpcMethod* Find(std::string_view method) const;

    TRdmOutrasInf& m_module;
    std::vector<const TRpcMethod*> m_methods;
};
