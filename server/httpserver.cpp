#include "server/httpserver.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

bool ConstantTimeEquals(std::string_view a, std::string_view b)
{
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

class TSession;

// One io_context per worker thread: a connection stays on the thread that
// accepted it, so no handler waits for a lock or wakes another thread. The
// acceptor, signals and drain timer live on the first context.
// Members used by the sessions are declared before the contexts, so they
// outlive the handlers that the contexts destroy last.
struct THttpServer::TImpl {
    THttpOptions Options;
    TRpcHandler Rpc;
    THealthHandler Health;
    TCallLogger Log;
    std::atomic<bool> Stopping{false};
    std::atomic<int> InFlight{0};
    std::mutex SessionsMutex;
    std::unordered_map<TSession*, std::weak_ptr<TSession>> Sessions;
    std::vector<std::unique_ptr<net::io_context>> Contexts;
    std::vector<net::executor_work_guard<net::io_context::executor_type>> Guards;
    std::size_t NextContext = 0;
    std::optional<tcp::acceptor> Acceptor;
    std::optional<net::signal_set> Signals;
    std::optional<net::steady_timer> DrainTimer;
    std::optional<net::steady_timer> AcceptTimer;
    int DrainTicks = 0;

    explicit TImpl(int threads)
    {
        for (int i = 0; i < threads; ++i) {
            Contexts.push_back(std::make_unique<net::io_context>(1));
            Guards.push_back(net::make_work_guard(*Contexts.back()));
        }
        Acceptor.emplace(*Contexts[0]);
        DrainTimer.emplace(*Contexts[0]);
        AcceptTimer.emplace(*Contexts[0]);
    }
    ~TImpl()
    {
        // The acceptor's objects go before the contexts that own their handlers.
        DrainTimer.reset();
        AcceptTimer.reset();
        Signals.reset();
        Acceptor.reset();
        Guards.clear();
        for (auto& c : Contexts)
            c.reset();
    }
    net::io_context& Main() { return *Contexts[0]; }
    void StopAll()
    {
        for (auto& c : Contexts)
            c->stop();
    }
    void Accept();
    void BeginStop();
    void Drain();
};

class TSession : public std::enable_shared_from_this<TSession> {
public:
    TSession(tcp::socket&& socket, THttpServer::TImpl* server) : m_stream(std::move(socket)), m_server(server)
    {
        beast::error_code ec;
        auto ep = m_stream.socket().remote_endpoint(ec);
        m_peer = ec ? "?" : ep.address().to_string() + ":" + std::to_string(ep.port());
    }

    void Start()
    {
        {
            std::lock_guard lock(m_server->SessionsMutex);
            m_server->Sessions.emplace(this, weak_from_this());
        }
        net::dispatch(m_stream.get_executor(), beast::bind_front_handler(&TSession::Read, shared_from_this()));
    }

    ~TSession()
    {
        std::lock_guard lock(m_server->SessionsMutex);
        m_server->Sessions.erase(this);
    }

    /// Closes the connection unless a call is being answered (runs on the strand).
    void CloseIfIdle()
    {
        net::dispatch(m_stream.get_executor(), [self = shared_from_this()] {
            if (!self->m_busy) {
                beast::error_code ec;
                self->m_stream.socket().shutdown(tcp::socket::shutdown_both, ec);
                self->m_stream.socket().close(ec);
            }
        });
    }

private:
    void Read()
    {
        if (m_server->Stopping) {
            Close();
            return;
        }
        m_parser.emplace();
        m_parser->header_limit(16 * 1024);
        m_parser->body_limit(m_server->Options.BodyLimit);
        m_stream.expires_after(m_server->Options.Timeout);
        http::async_read(m_stream, m_buffer, *m_parser,
                         beast::bind_front_handler(&TSession::OnRead, shared_from_this()));
    }

    void OnRead(beast::error_code ec, std::size_t)
    {
        if (ec == http::error::body_limit) {
            m_busy = true;
            ++m_server->InFlight;
            Respond(http::status::payload_too_large, TRpcEndpoint::ErrorReply(-32600, "request body too large"), 11,
                    false);
            return;
        }
        if (ec)
            return Close();
        m_busy = true;
        ++m_server->InFlight;
        Handle(m_parser->get());
    }

    void Handle(const http::request<http::string_body>& req)
    {
        const bool keepAlive = req.keep_alive();
        const THttpOptions& opt = m_server->Options;
        if (!opt.Token.empty()) {
            auto auth = req[http::field::authorization];
            constexpr std::string_view bearer = "Bearer ";
            const bool ok = auth.size() > bearer.size() && auth.substr(0, bearer.size()) == bearer &&
                            ConstantTimeEquals(
                                std::string_view(auth.data() + bearer.size(), auth.size() - bearer.size()), opt.Token);
            if (!ok)
                return Respond(http::status::unauthorized, TRpcEndpoint::ErrorReply(-32000, "unauthorized"),
                               req.version(), keepAlive);
        }
        const std::string_view target(req.target().data(), req.target().size());
        if (target == "/health") {
            if (req.method() != http::verb::get)
                return Respond(http::status::method_not_allowed, TRpcEndpoint::ErrorReply(-32600, "use GET"),
                               req.version(), keepAlive);
            return Respond(http::status::ok, m_server->Health(), req.version(), keepAlive);
        }
        if (target != opt.RpcPath)
            return Respond(http::status::not_found, TRpcEndpoint::ErrorReply(-32600, "unknown path"), req.version(),
                           keepAlive);
        if (req.method() != http::verb::post)
            return Respond(http::status::method_not_allowed, TRpcEndpoint::ErrorReply(-32600, "use POST"),
                           req.version(), keepAlive);
        auto start = std::chrono::steady_clock::now();
        TRpcOutcome out;
        try {
            out = m_server->Rpc(req.body(), m_peer);
        } catch (const std::exception&) {
            // Nothing may escape into the io_context: it would end a worker thread.
            out.Method = "-";
            out.Status = TRpcStatus::Error;
            out.ErrorCode = -32000;
            out.Reply = TRpcEndpoint::ErrorReply(-32000, "server error");
        }
        auto micros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        if (m_server->Log)
            m_server->Log(out, micros);
        if (out.Reply.empty())
            return Respond(http::status::no_content, {}, req.version(), keepAlive);
        Respond(http::status::ok, std::move(out.Reply), req.version(), keepAlive);
    }

    void Respond(http::status status, std::string body, unsigned version, bool keepAlive)
    {
        m_response.emplace(status, version);
        m_response->set(http::field::server, "ger17900-server");
        if (!body.empty())
            m_response->set(http::field::content_type, "application/json");
        m_response->keep_alive(keepAlive && !m_server->Stopping);
        m_response->body() = std::move(body);
        m_response->prepare_payload();
        m_stream.expires_after(m_server->Options.Timeout);
        http::async_write(m_stream, *m_response, beast::bind_front_handler(&TSession::OnWrite, shared_from_this()));
    }

    void OnWrite(beast::error_code ec, std::size_t)
    {
        const bool keepAlive = m_response->keep_alive();
        m_response.reset();
        m_busy = false;
        --m_server->InFlight;
        if (ec || !keepAlive)
            return Close();
        Read();
    }

    void Close()
    {
        beast::error_code ec;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        m_stream.socket().close(ec);
    }

    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    std::optional<http::response<http::string_body>> m_response;
    THttpServer::TImpl* m_server;
    std::string m_peer;
    bool m_busy = false;
};

void THttpServer::TImpl::Accept()
{
    net::io_context& target = *Contexts[NextContext++ % Contexts.size()];
    Acceptor->async_accept(target, [self = this](beast::error_code ec, tcp::socket socket) {
        if (ec) {
            // Out of descriptors or a similar passing fault: try again shortly
            // instead of spinning on the same error.
            if (!self->Stopping && self->Acceptor->is_open()) {
                self->AcceptTimer->expires_after(std::chrono::milliseconds(50));
                self->AcceptTimer->async_wait([self](beast::error_code waitEc) {
                    if (!waitEc && !self->Stopping)
                        self->Accept();
                });
            }
            return;
        }
        beast::error_code ignore;
        socket.set_option(tcp::no_delay(true), ignore);
        std::make_shared<TSession>(std::move(socket), self)->Start();
        self->Accept();
    });
}

void THttpServer::TImpl::BeginStop()
{
    if (Stopping.exchange(true))
        return;
    beast::error_code ec;
    Acceptor->close(ec);
    AcceptTimer->cancel();
    Guards.clear();
    if (Signals)
        Signals->cancel(ec);
    std::vector<std::shared_ptr<TSession>> live;
    {
        std::lock_guard lock(SessionsMutex);
        for (auto& [ptr, weak] : Sessions)
            if (auto s = weak.lock())
                live.push_back(std::move(s));
    }
    for (auto& s : live)
        s->CloseIfIdle();
    Drain();
}

void THttpServer::TImpl::Drain()
{
    // Calls in flight finish and are answered; the io_context then runs out of
    // work by itself. A peer that never reads its reply is cut off after 10 s.
    if (InFlight == 0 || ++DrainTicks > 1000) {
        if (DrainTicks > 1000)
            StopAll();
        return;
    }
    DrainTimer->expires_after(std::chrono::milliseconds(10));
    DrainTimer->async_wait([self = this](beast::error_code) { self->Drain(); });
}

THttpServer::THttpServer(THttpOptions options, TRpcHandler rpc, THealthHandler health, TCallLogger log)
    : m_impl(std::make_unique<TImpl>(std::max(1, options.Threads)))
{
    m_impl->Options = std::move(options);
    m_impl->Rpc = std::move(rpc);
    m_impl->Health = std::move(health);
    m_impl->Log = std::move(log);
}

THttpServer::~THttpServer() { m_impl->StopAll(); }

void THttpServer::Listen()
{
    beast::error_code ec;
    auto address = net::ip::make_address(m_impl->Options.Address, ec);
    if (ec)
        throw std::runtime_error("bad listen address " + m_impl->Options.Address);
    tcp::endpoint ep(address, m_impl->Options.Port);
    auto& a = *m_impl->Acceptor;
    a.open(ep.protocol(), ec);
    if (!ec)
        a.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        a.bind(ep, ec);
    if (!ec)
        a.listen(net::socket_base::max_listen_connections, ec);
    if (ec)
        throw std::runtime_error("cannot listen on " + m_impl->Options.Address + ":" +
                                 std::to_string(m_impl->Options.Port) + ": " + ec.message());
}

unsigned short THttpServer::Port() const { return m_impl->Acceptor->local_endpoint().port(); }

void THttpServer::StopOnSignals()
{
    m_impl->Signals.emplace(m_impl->Main(), SIGINT, SIGTERM);
    m_impl->Signals->async_wait([impl = m_impl.get()](beast::error_code ec, int) {
        if (!ec)
            impl->BeginStop();
    });
}

void THttpServer::Run()
{
    net::post(m_impl->Main(), [impl = m_impl.get()] { impl->Accept(); });
    std::vector<std::thread> workers;
    for (std::size_t i = 1; i < m_impl->Contexts.size(); ++i)
        workers.emplace_back([this, i] { m_impl->Contexts[i]->run(); });
    m_impl->Main().run();
    for (auto& t : workers)
        t.join();
}

void THttpServer::Stop()
{
    net::post(m_impl->Main(), [impl = m_impl.get()] { impl->BeginStop(); });
}
