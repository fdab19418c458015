#pragma once
// The client's JSON-RPC 2.0 core, free of any transport: the arguments of a remote call,
// the request text it sends and the reading of the reply text it gets back. The
// connection (TNetConnection) only carries the texts over HTTP.
//
//   request  {"jsonrpc":"2.0","id":N,"method":M,"params":[...]}
//   result   {"jsonrpc":"2.0","id":N,"result":{"value":V,"byRef":{"<index>":...}}}
//   error    {"jsonrpc":"2.0","id":N,"error":{"code":C,"message":"..."}}
//
// A reply is read in this order, the first that holds deciding:
//   - a body that is no JSON object is no reply (ENetError, naming the HTTP status when it
//     is not 200);
//   - an "id" other than the request's (none, or a null one, counts as the request's)
//     answers another call: the connection is out of step (EReplyOutOfStep);
//   - an "error" raises ERemoteError with the server's code and message, whatever the
//     HTTP status;
//   - an HTTP status other than 200 is no reply (ENetError);
//   - a "result" that is no object with a "value" is no reply (ENetError);
//   - every by-reference argument with a value in "byRef" at its position is checked
//     first, then all are written: a bad value (ENetError) changes none of them.
// Messages name the server (host:port) and the method.

#include <boost/json/value.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct TDeltaPacket;

/// The application server cannot be reached, the connection broke, the call timed
/// out or the reply is not a JSON-RPC reply. The text names host and port.
class ENetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The reply answers another call: the connection it came on is out of step with its
/// calls and must not carry another one.
class EReplyOutOfStep : public ENetError {
public:
    using ENetError::ENetError;
};

/// The server answered a call with a JSON-RPC error; the text is the server's message.
class ERemoteError : public std::runtime_error {
public:
    ERemoteError(int code, const std::string& message) : std::runtime_error(message), m_code(code) {}
    /// The JSON-RPC error code (-32601 method not found, -32000 server error, ...).
    int Code() const { return m_code; }

private:
    int m_code;
};

/// One positional argument of a remote call.
class TRemoteArg {
public:
    /// A text, sent as a JSON string.
    static TRemoteArg Text(const std::string& value);
    /// A real, sent as a JSON number.
    static TRemoteArg Real(double value);
    /// A date-time by reference: sent as an ISO 8601 local date-time; what the server
    /// leaves in it (the reply's byRef at this argument's position) is written back.
    static TRemoteArg ByRef(double& dateTime);
    /// A data packet or change log in its JSON form (PacketToJson / DeltaToJson).
    static TRemoteArg Packet(boost::json::value packet);
    /// A record set's change log (sent as DeltaToJson gives it).
    static TRemoteArg Delta(const TDeltaPacket& delta);

private:
    friend class TRpcCall;
    TRemoteArg() = default;
    /// The value as it travels.
    boost::json::value ToJson() const;
    bool IsByRef() const { return m_dateTimeRef != nullptr; }
    /// Checks that json fits this by-reference argument; throws ENetError otherwise.
    void CheckWriteBack(const boost::json::value& v) const;
    /// Stores json (already checked) into the caller's variable.
    void WriteBack(const boost::json::value& v) const;

    boost::json::value m_value;       // the value of a by-value argument
    double* m_dateTimeRef = nullptr;  // the caller's variable of a by-reference one
};

/// One remote call as JSON-RPC sees it: its request text, then its reply read as above.
class TRpcCall {
public:
    /// Call number `id` of `method` with `args`; both must outlive the call (the
    /// by-reference arguments receive what the reply leaves in them).
    TRpcCall(std::uint64_t id, std::string_view method, const std::vector<TRemoteArg>& args);

    /// The request text.
    std::string Request() const;
    /// Reads `body`, which came with HTTP status `status` from the server at `where`
    /// ("host:port"), writes the by-reference arguments back and returns the "value".
    /// The value keeps the reply's parse arena alive for as long as it (or a part moved
    /// out) lives. Throws as the reading order above says.
    boost::json::value Reply(std::string_view body, unsigned status, std::string_view where) const;

    /// What every message about the call ends with: " (método M)".
    const std::string& About() const { return m_about; }

private:
    std::uint64_t m_id;
    std::string_view m_method;
    const std::vector<TRemoteArg>& m_args;
    std::string m_about;
};
