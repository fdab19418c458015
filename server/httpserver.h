#pragma once
// Thin HTTP/1.1 adapter in front of the JSON-RPC core: Boost.Beast over Asio,
// keep-alive, TCP_NODELAY. Threads: one io_context per connection thread (Threads),
// each serving its own connections. A call is handed to the handler
// (TRpcEndpoint::Start) on its connection's thread: a read is answered there; a call
// that the handler takes to answer later (a write, committed by the write executor;
// a long call, run on a call thread) holds no connection thread: its outcome is
// handed back to the connection's thread when it comes. Which thread runs what is
// the method table's (rpcmethod.h, TRunsOn); server/THREADS.md names every thread.
//
//   POST <RpcPath>  JSON-RPC request -> 200 reply, 204 for a notification
//   GET  /health    200 {"status":"ok","storage":...,"version":...,"schema":N,
//                   "http":{counters}}, or 503 {"status":"unavailable",...} while the
//                   storage does not answer; with a token set, a request without it
//                   gets only {"status":"ok"} (200) or {"status":"unavailable"} (503)
//   other path      404; another method on the RPC path or on /health 405
//
// A connection's states, and what holds in each: httpserver.cpp. What a request's
// header gets is decided by DecideHeader (httpheader.h).
//
// A request is read in two steps, its header first: with a token set, a request
// without "Authorization: Bearer <token>" (the scheme in any letter case) gets
// 401 and the connection closes before any of its body is read. A body is read
// only once its bytes fit in the server's budget of buffered request bytes and in its
// peer address's share of it (503 and close otherwise); one over the limit gets 413.
// A body must keep arriving at a minimum rate after a grace time (MinBodyRate), or
// the connection is closed and its reservation dropped. Beyond the connection
// cap a new connection gets 503 and is closed. Malformed HTTP (a bad or
// duplicate Content-Length, Content-Length with chunked, bytes that are not
// HTTP, another HTTP version such as the HTTP/2 preface) gets 400, a header over
// 16 KiB 431. Every close after a refusal is graceful: the reply is sent, the
// sending side shut, and what the client still sends read and dropped for a
// short while, so the client reads the reply instead of a reset.
// A connection that takes longer than the timeout to deliver a request
// (idle keep-alive included), or to take its reply, is closed. Time-outs are kept
// as a deadline per connection and enforced by one sweep per io_context, every
// quarter of the shorter of the timeout and the linger time (5 ms to 1 s), so an
// operation starts no timer of its own.
//
// A reply's bytes count against the same budget as request bodies from the moment
// it is made until it is written: a reply that does not fit is refused with 503 (a
// save's client sends its change again, and a change already stored is accepted), so
// memory for requests and replies is bounded by MaxConnections x (header limit +
// read buffer, 64 KiB) + MaxBufferedBytes.
//
// Locks, and what may run under each:
// - each io_context's session registry (one mutex per context): adding a session,
//   removing it (its destructor) and copying the registry's weak references. Nothing
//   else, and no strong reference to a session is made or dropped under it, so that
//   a session's destructor never runs with it held (it takes the lock itself). The
//   sweep and a stop make the copied references strong afterwards, unlocked.
// - the per-peer byte counts (PeerMutex): a body's reservation added to its peer
//   address's count or taken from it. Nothing else.
// - each io_context's inbox of answers handed to it by other threads (TInbox): an
//   answer moved in, or the waiting ones moved out to run. Nothing runs under it, and
//   no answer (which holds its session) is dropped under it.
// - nothing else of the adapter locks: each session is read and written on its own
//   context's thread (another thread only calls a completion, which posts the outcome
//   there); the counters are atomics; the contexts' queues are Asio's. A call's
//   handler may take the module's locks (rdmoutrasinf.h);
//   a call answered later holds its session in its completion, which the write
//   executor or a call thread calls and drops with no lock held (writeexecutor.h), so
//   the last reference to a session may go on any thread, but never under a lock.

#include "server/rpcendpoint.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct THttpOptions {
    std::string Address = "127.0.0.1";
    unsigned short Port = 0;  ///< 0: the system chooses
    /// Connection threads, each with an io_context of its own.
    int Threads = 1;
    std::string Token;  ///< empty: no authentication
    std::size_t BodyLimit = 1024 * 1024;
    std::chrono::milliseconds Timeout{30000};
    std::string RpcPath = "/GER17900.rdmOutrasInf";
    /// Connections served at once; one more gets 503 and is closed.
    std::size_t MaxConnections = 512;
    /// Request body bytes held at once over all connections.
    std::size_t MaxBufferedBytes = 64 * 1024 * 1024;
    /// Request body bytes that the connections of one peer address hold at once (behind
    /// a proxy every client shares its address: raise it to MaxBufferedBytes there).
    std::size_t MaxBufferedPerPeer = 16 * 1024 * 1024;
    /// A body must keep arriving at this many bytes a second once BodyGrace is over
    /// (each byte received buys 1/MinBodyRate s more), or the connection is closed and
    /// its bytes given back; 0: only the timeout applies.
    std::size_t MinBodyRate = 4096;
    std::chrono::milliseconds BodyGrace{5000};
    /// How long a graceful close drains what the client still sends.
    std::chrono::milliseconds Linger{1000};
    /// Lines the adapter logs about itself (what a stop waits for); may be empty.
    std::function<void(const std::string& line)> Notice;
};

/// The adapter's own counters, as /health shows them.
struct THttpStats {
    std::int64_t Connections = 0;      ///< open now (admitted)
    std::int64_t ConnectionsPeak = 0;  ///< most open at once
    std::int64_t BufferedBytes = 0;    ///< request body bytes held now
    std::int64_t BufferedPeak = 0;     ///< most held at once
    std::int64_t Unauthorized = 0;     ///< 401 replies
    std::int64_t Busy = 0;             ///< 503 replies (connection cap or byte budget)
    std::int64_t TooLarge = 0;         ///< 413 replies
    std::int64_t Malformed = 0;        ///< 400 and 431 replies
};

/// Handles one request (TRpcEndpoint::Start): its outcome, or nothing when the call was
/// taken and is answered later through the function that `later` gives.
using TRpcHandler = std::function<std::optional<TRpcOutcome>(std::string_view body, const std::string& peer,
                                                             const std::function<TRpcDone()>& later)>;
/// The /health reply: whether the server can serve (200, else 503) and its text.
struct THealthReply {
    bool Up = true;
    std::string Body;
};
/// The /health reply, given the adapter's counters; it must not wait.
using THealthHandler = std::function<THealthReply(const THttpStats&)>;
/// Called once per RPC call with its outcome and duration in microseconds.
using TCallLogger = std::function<void(const TRpcOutcome&, double micros)>;
/// Called for each request refused by the adapter (401, 404, 405, 413, 400,
/// 431, 503) with its status, the peer's address and the target (shortened,
/// control characters replaced); never with the token.
using TRefusalLogger = std::function<void(int status, const std::string& peer, const std::string& target)>;

class THttpServer {
public:
    THttpServer(THttpOptions options, TRpcHandler rpc, THealthHandler health, TCallLogger log,
                TRefusalLogger refusals = {});
    ~THttpServer();
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    /// Binds and listens; throws std::runtime_error when the address is unusable.
    void Listen();
    /// Port bound by Listen.
    unsigned short Port() const;
    /// Stops on SIGINT and SIGTERM.
    void StopOnSignals();
    /// Serves on the connection threads (the caller's among them) until Stop; returns
    /// once the calls in flight have been answered.
    void Run();
    /// Stops accepting, closes idle connections and answers every call in flight with
    /// its outcome, waiting for it as long as the storage takes (a queued save for its
    /// group's commit); replies not taken within 10 s after that are cut off. Safe
    /// from any thread.
    void Stop();

    struct TImpl;

private:
    std::unique_ptr<TImpl> m_impl;
};
