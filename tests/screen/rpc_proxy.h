#pragma once
// Test helper: a JSON-RPC pass-through between the screen's connection and a real
// ger17900-server, on 127.0.0.1 with a port the system chooses. It writes down every
// call as one trace string and can refuse the next call of a method the way the
// server refuses a save ({"ok":false,"message":...}) without passing it on.
//
// Trace entries, one per call: "method;" or, for a save, the rows of its change log:
// "setOutrasInf(delete 19);", "setOutrasInf(update 18,insert 5);" (the row's
// CDREGY672, or CDCONTCTBL for accounts). A refused call reads "setOutrasInf(refused);".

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

    std::string Trace() const;
    void ClearTrace();

private:
    void AcceptLoop();
    void Session(boost::asio::ip::tcp::socket& socket);
    // The reply body for one request body: passed on, or refused.
    std::string Handle(const std::string& body, boost::asio::ip::tcp::socket& upstream);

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
    std::atomic<bool> m_stopped{false};
};
