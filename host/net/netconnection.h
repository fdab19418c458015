#pragma once
// TNetConnection: the connection to the application server, on which remote
// methods are called by name with positional arguments.
//
// Transport: JSON-RPC 2.0 over HTTP/1.1 POST to "/" + ServerName, one keep-alive
// TCP connection (TCP_NODELAY), synchronous. A call sends
//   {"jsonrpc":"2.0","id":N,"method":M,"params":[...]}
// and reads {"result":{"value":V,"byRef":{"<index>":...}}} or {"error":{"code","message"}};
// the texts are written and read by the transport-free core (rpcclient.h), and a reply
// to another call drops the connection.
//
// States: closed --Open()/SetConnected(true)/Call()--> open --Close()/SetConnected(false)-->
// closed. Every connect runs BeforeConnect first, then resolves Host:Port and opens the socket
// within the connect timeout. A call on a closed connection, or on one the server has
// closed since the last call, connects again once before sending. A request that has
// gone out is never sent again (the server may have applied it): a connection that
// breaks or times out during a call raises and is left closed.
// The bearer token goes only into the Authorization header; no message or log holds it.

#include "host/net/rpcclient.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class TConfig;

class TNetConnection;

/// The server object of a connection: calls its methods by name.
class TAppServer {
public:
    explicit TAppServer(TNetConnection& connection) : m_connection(connection) {}
    /// Calls method with args in order and returns the reply's "value"; by-reference
    /// arguments receive what the server left in them. Connects when needed. Raises
    /// ENetError for transport faults and ERemoteError for the server's errors. The value
    /// keeps the reply's parse arena alive for as long as it (or a part moved out) lives.
    boost::json::value Call(std::string_view method, const std::vector<TRemoteArg>& args = {});

private:
    TNetConnection& m_connection;
};

class TNetConnection {
public:
    /// Timeouts and token come from cfg; host and port too, until set otherwise.
    explicit TNetConnection(const TConfig& cfg);
    /// Takes its settings from CurrentConfig().
    TNetConnection();
    ~TNetConnection();
    TNetConnection(const TNetConnection&) = delete;
    TNetConnection& operator=(const TNetConnection&) = delete;

    const std::string& ServerName() const { return m_serverName; }
    void SetServerName(std::string v) { m_serverName = std::move(v); }
    const std::string& Host() const { return m_host; }
    void SetHost(std::string v) { m_host = std::move(v); }
    int Port() const { return m_port; }
    void SetPort(int v) { m_port = v; }
    /// True: a failed connect raises ENetError. False: a failed connect leaves the
    /// connection closed and logs the failure. Calls raise in either case.
    bool ThrowException() const { return m_throwException; }
    void SetThrowException(bool v) { m_throwException = v; }
    int ConnectTimeoutMs() const { return m_connectTimeoutMs; }
    void SetConnectTimeoutMs(int v) { m_connectTimeoutMs = v; }
    int CallTimeoutMs() const { return m_callTimeoutMs; }
    void SetCallTimeoutMs(int v) { m_callTimeoutMs = v; }
    /// Bearer token sent with every call; empty sends none. Throws std::invalid_argument
    /// for a token with control characters or blanks (it would break the header).
    void SetToken(std::string v);

    bool Connected() const;
    /// true: Open(); false: Close().
    void SetConnected(bool v);
    /// Connects unless connected (see ThrowException).
    void Open();
    /// Closes the socket; a closed connection stays closed.
    void Close();

    /// The server object for late-bound calls.
    TAppServer& AppServer() { return m_appServer; }

    /// Runs at every connect, before the socket opens (sets Host and Port, say).
    std::function<void(TNetConnection& sender)> BeforeConnect;
    /// Receives each log line (failed connects); the host's log (HostLog) when unset.
    std::function<void(const std::string& line)> OnLog;

    /// Number of sockets opened so far (for tests and diagnostics).
    int ConnectCount() const { return m_connectCount; }

    /// The wait hook: what the calling thread does while a call blocks it. It runs on
    /// that thread about every WaitHookIntervalMs (not before the first interval is
    /// over) while a connect waits for the socket to open, or a call waits to send its
    /// request or for the reply; a desktop host repaints its busy indicator in it.
    /// Name resolution before a connect does not run it. One hook for the process,
    /// since the connections live in the screens the host loads: the host sets it at
    /// start-up, before any call, and clears it before what it uses goes away.
    /// The hook must not throw, handle user input (beyond giving up the wait with
    /// CancelWait), call the server or set the hook; a
    /// call made from inside it anyway does not run it again. Empty (the default):
    /// nothing runs. Returns the hook it replaces.
    using TWaitHook = std::function<void()>;
    static TWaitHook SetWaitHook(TWaitHook hook);
    /// The end of a wait: runs once, on the calling thread, when a connect or a call
    /// during which the wait hook ran is over, whether it returned or raised (a call's
    /// own reconnect counts as part of the call). A desktop host takes down there a
    /// busy indicator that the wait put up. The rules of the wait hook apply. Returns
    /// the hook it replaces.
    static TWaitHook SetWaitDoneHook(TWaitHook hook);
    static constexpr int WaitHookIntervalMs = 50;
    /// The user gives up waiting (the busy box's "Cancelar", from the wait hook): the
    /// connect or call under way ends at its next tick as one without an answer, its
    /// connection dropped (ENetError), so that a late reply is never taken for the
    /// next one. Nothing when no connect or call is under way.
    static void CancelWait();

private:
    friend class TAppServer;
    struct TImpl;

    // Runs BeforeConnect and opens the socket; throws ENetError on failure.
    void Connect();
    boost::json::value Invoke(std::string_view method, const std::vector<TRemoteArg>& args);
    std::string Where() const;
    void Log(const std::string& line) const;

    std::string m_serverName;
    std::string m_host;
    int m_port = 0;
    bool m_throwException = true;
    int m_connectTimeoutMs = 5000;
    int m_callTimeoutMs = 30000;
    std::string m_token;
    int m_connectCount = 0;
    std::uint64_t m_nextId = 1;
    std::unique_ptr<TImpl> m_impl;
    TAppServer m_appServer{*this};
};
