#pragma once
// TRpcProxy: a small HTTP proxy on 127.0.0.1 (a port the system chooses) between
// the screen's server connection and an application server, for the tests and the
// scenario runner. It forwards every JSON-RPC request as it is, writes down every
// call, and makes the next calls of a method fail when asked:
//   refused  the reply is {"value":{"ok":false,"message":MESSAGE}}, as a server that
//            refuses the request would give; the server never sees it;
//   dropped  the connection is closed before the request reaches the server and
//            before any byte of a reply, as a lost connection;
//   lost     the request reaches the server, which applies it; its reply is read
//            and thrown away, and the connection is closed before any byte of it
//            reaches the client, as a connection lost after the server's work.
// The faults of a method are met in the order they were queued.
// The proxy never sends a request twice: once it has gone to the server, a
// connection that the server closes or breaks before its reply reaches the client
// as a lost connection. Only a server connection found closed while idle, before
// anything is sent on it, is opened again.
//
// The calls, two ways (both read the same list; taking or clearing empties it):
//   Trace()      one string, an entry a call: "method;" or, for a save, the rows of
//                its change log: "setOutrasInf(delete 19);", "setOutrasInf(update
//                18,insert 5);" (the row's CDREGY672, or CDCONTCTBL for accounts);
//                a refused call reads "setOutrasInf(refused);", a dropped one
//                "setOutrasInf(dropped);", a lost one "setOutrasInf(update 18)(lost);";
//   TakeCalls()  the methods, in order.
//
// Each client connection is served by a thread of its own; the state is shared
// under one lock.

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TRpcProxy {
public:
    /// Starts listening at once; forwards to upstreamHost:upstreamPort.
    TRpcProxy(std::string upstreamHost, int upstreamPort);
    /// Stops listening, closes every connection and joins the threads.
    ~TRpcProxy();
    TRpcProxy(const TRpcProxy&) = delete;
    TRpcProxy& operator=(const TRpcProxy&) = delete;

    /// The port the proxy listens on (127.0.0.1).
    int Port() const;

    /// The next `times` calls of method get a refused reply carrying message.
    void Refuse(const std::string& method, const std::string& message, int times = 1);
    /// The next `times` calls of method fail as a lost connection, unseen by the server.
    void Drop(const std::string& method, int times = 1);
    /// The next `times` calls of method reach the server; their replies are lost on
    /// the way back, and the client sees a lost connection.
    void Lose(const std::string& method, int times = 1);
    /// Faults queued and not met yet.
    std::size_t PendingFaults() const;

    /// The calls since the last ClearTrace or TakeCalls, as one string (see above).
    std::string Trace() const;
    void ClearTrace();
    /// The methods called since the last ClearTrace or TakeCalls, in order.
    std::vector<std::string> TakeCalls();

    /// Rewrites the server's replies before they go on: filter receives the method
    /// and the whole JSON-RPC reply of every forwarded call (a test server that
    /// answers differently, say in another order). Set it before the first call.
    using TReplyFilter = std::function<void(const std::string& method, boost::json::value& reply)>;
    void SetReplyFilter(TReplyFilter filter);

    /// Requests forwarded so far (for benchmarks and diagnostics).
    std::uint64_t Forwarded() const;

    struct TImpl;

private:
    std::unique_ptr<TImpl> m_impl;
};
