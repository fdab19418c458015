#pragma once
// Thin HTTP/1.1 adapter in front of the JSON-RPC core: Boost.Beast over Asio,
// keep-alive, TCP_NODELAY, a pool of worker threads on one io_context.
//
//   POST <RpcPath>  JSON-RPC request -> 200 reply, 204 for a notification
//   GET  /health    200 {"status":"ok","storage":...,"version":...,"schema":N}
//   other path      404; other method on the RPC path 405
// With a token set, every request needs "Authorization: Bearer <token>"
// (401 otherwise). A body over the limit gets 413 and the connection closes.
// A connection that takes longer than the timeout to deliver a request
// (idle keep-alive included) is closed.

#include "server/rpcendpoint.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct THttpOptions {
    std::string Address = "127.0.0.1";
    unsigned short Port = 0;  ///< 0: the system chooses
    int Threads = 1;
    std::string Token;  ///< empty: no authentication
    std::size_t BodyLimit = 1024 * 1024;
    std::chrono::milliseconds Timeout{30000};
    std::string RpcPath = "/GER17900.rdmOutrasInf";
};

using TRpcHandler = std::function<TRpcOutcome(std::string_view body, const std::string& peer)>;
using THealthHandler = std::function<std::string()>;
/// Called once per RPC call with its outcome and duration in microseconds.
using TCallLogger = std::function<void(const TRpcOutcome&, double micros)>;

/// True when both texts are equal; the time taken does not depend on where
/// they differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

class THttpServer {
public:
    THttpServer(THttpOptions options, TRpcHandler rpc, THealthHandler health, TCallLogger log);
    ~THttpServer();
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    /// Binds and listens; throws std::runtime_error when the address is unusable.
    void Listen();
    /// Port bound by Listen.
    unsigned short Port() const;
    /// Stops on SIGINT and SIGTERM.
    void StopOnSignals();
    /// Serves on the worker threads (the caller's among them) until Stop; returns
    /// once the calls in flight have been answered.
    void Run();
    /// Stops accepting, lets calls in flight finish and closes idle connections.
    /// Safe from any thread.
    void Stop();

    struct TImpl;

private:
    std::unique_ptr<TImpl> m_impl;
};
