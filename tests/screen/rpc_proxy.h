#pragma once
// Test helper: a JSON-RPC pass-through between the screen's connection and a real
// ger17900-server, on 127.0.0.1 with a port the system chooses. It writes down every
// call as one trace string and can make the next calls of a method fail:
//   refused  answered the way the server refuses a save ({"ok":false,"message":...})
//            without passing it on;
//   dropped  the connection closes without passing it on, as a lost connection;
//   lost     passed on and applied by the server, then the connection closes
//            before the reply reaches the client.
//
// Trace entries, one per call: "method;" or, for a save, the rows of its change log:
// "setOutrasInf(delete 19);", "setOutrasInf(update 18,insert 5);" (the row's
// CDREGY672, or CDCONTCTBL for accounts). A refused call reads "setOutrasInf(refused);",
// a dropped one "setOutrasInf(dropped);", a lost one "setOutrasInf(update 18)(lost);".

#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class TRpcProxy {
public:
    /// Starts listening; calls go on to upstreamHost:upstreamPort.
    TRpcProxy(std::string upstreamHost, unsigned short upstreamPort);
    ~TRpcProxy();
    TRpcProxy(const TRpcProxy&) = delete;
    TRpcProxy& operator=(const TRpcProxy&) = delete;

    unsigned short Port() const { return m_port; }

    /// The next `times` calls of method are answered {"ok":false,"message":message}.
    void Refuse(const std::string& method, const std::string& message, int times = 1);
    /// The next `times` calls of method fail as a lost connection, unseen by the server.
    void Drop(const std::string& method, int times = 1);
    /// The next call of method reaches the server; its reply is lost.
    void Lose(const std::string& method);

    std::string Trace() const;
    void ClearTrace();

private:
    void AcceptLoop();
    void Session(boost::asio::ip::tcp::socket& socket);
    enum class TAction { Forward, Answer, Drop, Lose };
    // What becomes of one request body; for Answer, reply is the body to send.
    TAction Handle(const std::string& body, std::string& reply);

    std::string m_upstreamHost;
    unsigned short m_upstreamPort;
    boost::asio::io_context m_ioc;
    boost::asio::ip::tcp::acceptor m_acceptor{m_ioc};
    unsigned short m_port = 0;
    std::thread m_thread;
    std::list<std::thread> m_sessions;
    std::list<std::shared_ptr<boost::asio::ip::tcp::socket>> m_sockets;
    mutable std::mutex m_mutex;
    std::string m_trace;
    std::map<std::string, std::pair<std::string, int>> m_refusals;
    std::map<std::string, int> m_drops;
    std::map<std::string, int> m_losses;
    std::atomic<bool> m_stopped{false};
};
