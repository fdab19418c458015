#pragma once
// TRpcProxy: a small HTTP proxy on 127.0.0.1 between the screen's server
// connection and the application server. It forwards every JSON-RPC request as
// it is, records the method of each call, and lets a scenario make the next call
// of a method fail:
//   refused  the reply is {"value":{"ok":false,"message":MESSAGE}}, as a server
//            that refuses the request would give; the server never sees it;
//   dropped  the connection is closed before the request reaches the server and
//            before any byte of a reply, as a lost connection;
//   lost     the request reaches the server, which applies it; its reply is read
//            and thrown away, and the connection is closed before any byte of it
//            reaches the client, as a connection lost after the server's work.
// The proxy never sends a request twice: once it has gone to the server, a
// connection that the server closes or breaks before its reply reaches the
// client as a lost connection. Only a server connection found closed while idle,
// before anything is sent on it, is opened again.
// Each client connection is served by its own thread; the state below is shared
// under one lock. The proxy listens on a port the system chooses.

#include <boost/json/value.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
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

    /// The next call of method gets a refused reply carrying message.
    void QueueFail(const std::string& method, const std::string& message);
    /// The next call of method fails as a lost connection, without reaching the server.
    void QueueDrop(const std::string& method);
    /// The next call of method reaches the server; its reply is lost on the way
    /// back, and the client sees a lost connection.
    void QueueLose(const std::string& method);

    /// Faults queued and not met yet.
    std::size_t PendingFaults() const;

    /// The methods called since the last TakeCalls, in order.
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
