#include "tools/scenario/rpcproxy.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <cerrno>
#include <list>
#include <map>
#include <optional>
#include <thread>

#include <poll.h>
#include <sys/socket.h>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

enum class TFault { None, Fail, Drop, Lose };

struct TFaultEntry {
    TFault Kind = TFault::None;
    std::string Message;
};

}  // namespace

struct TRpcProxy::TImpl {
    TImpl(std::string host, int port) : upstreamHost(std::move(host)), upstreamPort(port) {}

    std::string upstreamHost;
    int upstreamPort;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread acceptThread;

    mutable std::mutex mutex;
    std::map<std::string, std::deque<TFaultEntry>> faults;
    std::vector<std::string> calls;
    std::uint64_t forwarded = 0;
    TRpcProxy::TReplyFilter filter;
    bool stopping = false;
    std::list<tcp::socket*> clients;
    std::vector<std::thread> workers;

    void AcceptLoop();
    void Serve(tcp::socket& client);
    // Decides what happens to one request; records the call.
    TFaultEntry Classify(const std::string& body, std::string& method, boost::json::value& id);
};

TFaultEntry TRpcProxy::TImpl::Classify(const std::string& body, std::string& method, boost::json::value& id)
{
    boost::system::error_code ec;
    boost::json::value request = boost::json::parse(body, ec);
    if (!ec && request.is_object()) {
        const auto& obj = request.get_object();
        if (const auto* m = obj.if_contains("method"); m && m->is_string())
            method = std::string(m->get_string());
        if (const auto* i = obj.if_contains("id"))
            id = *i;
    }
    std::lock_guard lock(mutex);
    if (!method.empty())
        calls.push_back(method);
    auto it = faults.find(method);
    if (it == faults.end() || it->second.empty())
        return {};
    TFaultEntry fault = it->second.front();
    it->second.pop_front();
    return fault;
}

namespace {

// The server has closed (or sent something unasked on) an idle connection: it is
// of no more use, and nothing has been sent on it yet.
bool IdleConnectionGone(tcp::socket& socket)
{
    pollfd p{};
    p.fd = socket.native_handle();
    p.events = POLLIN;
    if (::poll(&p, 1, 0) <= 0)
        return false;
    if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
        return true;
    char c = 0;
    const ssize_t n = ::recv(p.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

void CloseClient(tcp::socket& client)
{
    boost::system::error_code ec;
    client.shutdown(tcp::socket::shutdown_both, ec);
    client.close(ec);
}

}  // namespace

void TRpcProxy::TImpl::Serve(tcp::socket& client)
{
    boost::beast::flat_buffer clientBuffer;
    std::optional<tcp::socket> upstream;
    boost::beast::flat_buffer upstreamBuffer;
    for (;;) {
        http::request<http::string_body> req;
        boost::system::error_code ec;
        http::read(client, clientBuffer, req, ec);
        if (ec)
            return;
        std::string method;
        boost::json::value id;
        const TFaultEntry fault = Classify(req.body(), method, id);
        if (fault.Kind == TFault::Drop) {
            CloseClient(client);
            return;
        }
        http::response<http::string_body> res;
        if (fault.Kind == TFault::Fail) {
            boost::json::object value{{"ok", false}, {"message", fault.Message}};
            boost::json::object reply{
                {"jsonrpc", "2.0"}, {"id", id}, {"result", boost::json::object{{"value", value}}}};
            res = http::response<http::string_body>(http::status::ok, req.version());
            res.set(http::field::content_type, "application/json");
            res.keep_alive(req.keep_alive());
            res.body() = boost::json::serialize(reply);
            res.prepare_payload();
        } else {
            // Forward on this connection's own keep-alive upstream socket. One that
            // the server closed while idle is opened again before anything is sent;
            // once the request has gone out it is never sent again, since the server
            // may have applied it: without its reply the client's connection closes.
            if (upstream && IdleConnectionGone(*upstream))
                upstream.reset();
            if (!upstream) {
                upstream.emplace(io);
                tcp::resolver resolver(io);
                auto endpoints = resolver.resolve(upstreamHost, std::to_string(upstreamPort), ec);
                if (!ec)
                    asio::connect(*upstream, endpoints, ec);
                if (!ec)
                    upstream->set_option(tcp::no_delay(true), ec);
                upstreamBuffer.clear();
            }
            http::response_parser<http::string_body> parser;
            parser.body_limit(256 * 1024 * 1024);
            if (!ec)
                http::write(*upstream, req, ec);
            if (!ec)
                http::read(*upstream, upstreamBuffer, parser, ec);
            if (ec) {
                upstream.reset();
                CloseClient(client);
                return;
            }
            res = parser.release();
            if (!res.keep_alive())
                upstream.reset();
            if (fault.Kind == TFault::Lose) {
                // The server has done its work and replied; the reply goes nowhere.
                CloseClient(client);
                return;
            }
            TRpcProxy::TReplyFilter replyFilter;
            {
                std::lock_guard lock(mutex);
                ++forwarded;
                replyFilter = filter;
            }
            if (replyFilter) {
                boost::json::value reply = boost::json::parse(res.body(), ec);
                if (!ec) {
                    replyFilter(method, reply);
                    res.body() = boost::json::serialize(reply);
                    res.prepare_payload();
                }
            }
        }
        const bool keepAlive = res.keep_alive();
        http::write(client, res, ec);
        if (ec || !keepAlive) {
            client.shutdown(tcp::socket::shutdown_both, ec);
            client.close(ec);
            return;
        }
    }
}

void TRpcProxy::TImpl::AcceptLoop()
{
    for (;;) {
        auto socket = std::make_unique<tcp::socket>(io);
        boost::system::error_code ec;
        acceptor.accept(*socket, ec);
        std::lock_guard lock(mutex);
        if (stopping)
            return;
        if (ec)
            continue;
        socket->set_option(tcp::no_delay(true), ec);
        tcp::socket* raw = socket.release();
        clients.push_back(raw);
        workers.emplace_back([this, raw] {
            Serve(*raw);
            std::lock_guard inner(mutex);
            clients.remove(raw);
            delete raw;
        });
    }
}

TRpcProxy::TRpcProxy(std::string upstreamHost, int upstreamPort)
    : m_impl(std::make_unique<TImpl>(std::move(upstreamHost), upstreamPort))
{
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    m_impl->acceptor.open(endpoint.protocol());
    m_impl->acceptor.set_option(tcp::acceptor::reuse_address(true));
    m_impl->acceptor.bind(endpoint);
    m_impl->acceptor.listen();
    m_impl->acceptThread = std::thread([impl = m_impl.get()] { impl->AcceptLoop(); });
}

TRpcProxy::~TRpcProxy()
{
    TImpl& s = *m_impl;
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
        boost::system::error_code ec;
        for (tcp::socket* client : s.clients)
            client->shutdown(tcp::socket::shutdown_both, ec);
    }
    // Wake the blocking accept with a connection of our own.
    {
        boost::system::error_code ec;
        tcp::socket poke(s.io);
        poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(Port())), ec);
    }
    s.acceptThread.join();
    boost::system::error_code ec;
    s.acceptor.close(ec);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(s.mutex);
        workers.swap(s.workers);
    }
    for (auto& w : workers)
        w.join();
}

int TRpcProxy::Port() const { return m_impl->acceptor.local_endpoint().port(); }

void TRpcProxy::QueueFail(const std::string& method, const std::string& message)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->faults[method].push_back({TFault::Fail, message});
}

void TRpcProxy::QueueDrop(const std::string& method)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->faults[method].push_back({TFault::Drop, {}});
}

void TRpcProxy::QueueLose(const std::string& method)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->faults[method].push_back({TFault::Lose, {}});
}

std::size_t TRpcProxy::PendingFaults() const
{
    std::lock_guard lock(m_impl->mutex);
    std::size_t n = 0;
    for (const auto& [method, queue] : m_impl->faults)
        n += queue.size();
    return n;
}

std::vector<std::string> TRpcProxy::TakeCalls()
{
    std::lock_guard lock(m_impl->mutex);
    std::vector<std::string> calls;
    calls.swap(m_impl->calls);
    return calls;
}

void TRpcProxy::SetReplyFilter(TReplyFilter filter)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->filter = std::move(filter);
}

std::uint64_t TRpcProxy::Forwarded() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->forwarded;
}
