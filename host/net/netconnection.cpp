#include "host/net/netconnection.h"

#include "host/config/config.h"
#include "host/config/hostlog.h"
#include "host/net/idlesocket.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// ---- TAppServer ----

boost::json::value TAppServer::Call(std::string_view method, const std::vector<TRemoteArg>& args)
{
    return m_connection.Invoke(method, args);
}

// ---- TNetConnection ----

namespace {

TNetConnection::TWaitHook g_waitHook;
TNetConnection::TWaitHook g_waitDoneHook;
bool g_inWaitHook = false;
// Connects and calls under way (a call's reconnect nests) and whether the wait hook
// ran during the outermost one.
int g_waitDepth = 0;
bool g_waitTicked = false;
// The user gave up the outermost wait (CancelWait).
bool g_waitCancelled = false;

constexpr std::chrono::milliseconds kWaitTick{TNetConnection::WaitHookIntervalMs};

void RunWaitHook()
{
    if (!g_waitHook || g_inWaitHook)
        return;
    struct TInHook {
        TInHook() { g_inWaitHook = true; }
        ~TInHook() { g_inWaitHook = false; }
    } inHook;
    g_waitTicked = true;
    g_waitHook();
}

// One connect or call, for the end-of-wait hook.
class TWaitScope {
public:
    TWaitScope()
    {
        if (g_waitDepth++ == 0) {
            g_waitTicked = false;
            g_waitCancelled = false;
        }
    }
    ~TWaitScope()
    {
        if (--g_waitDepth > 0 || !g_waitTicked)
            return;
        g_waitTicked = false;
        if (g_waitDoneHook && !g_inWaitHook) {
            try {
                g_waitDoneHook();
            } catch (...) {
                // The hook must not throw; a destructor cannot pass it on.
            }
        }
    }
    TWaitScope(const TWaitScope&) = delete;
    TWaitScope& operator=(const TWaitScope&) = delete;
};

// The connected socket as a synchronous Beast stream whose every read and write
// waits, with poll(), no later than one deadline: the call's timeout without a
// timer or an event loop per call. The waits wake every tick for the wait hook.
class TDeadlineStream {
public:
    TDeadlineStream(int fd, std::chrono::steady_clock::time_point deadline)
        : m_fd(fd), m_deadline(deadline), m_nextTick(std::chrono::steady_clock::now() + kWaitTick)
    {}

    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers, beast::error_code& ec)
    {
        const asio::mutable_buffer b = *asio::buffer_sequence_begin(buffers);
        for (;;) {
            const ssize_t n = ::recv(m_fd, b.data(), b.size(), MSG_DONTWAIT);
            if (n > 0) {
                ec = {};
                return static_cast<std::size_t>(n);
            }
            if (n == 0) {
                ec = asio::error::eof;
                return 0;
            }
            if (!Wait(POLLIN, ec))
                return 0;
        }
    }
    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers)
    {
        beast::error_code ec;
        const std::size_t n = read_some(buffers, ec);
        if (ec)
            throw boost::system::system_error(ec);
        return n;
    }

    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers, beast::error_code& ec)
    {
        // Header and body leave in one segment where they fit.
        iovec iov[16];
        std::size_t count = 0;
        for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers) && count < 16;
             ++it) {
            const asio::const_buffer b = *it;
            if (b.size() == 0)
                continue;
            iov[count].iov_base = const_cast<void*>(b.data());
            iov[count].iov_len = b.size();
            ++count;
        }
        if (count == 0) {
            ec = {};
            return 0;
        }
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = count;
        for (;;) {
            const ssize_t n = ::sendmsg(m_fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n >= 0) {
                ec = {};
                return static_cast<std::size_t>(n);
            }
            if (!Wait(POLLOUT, ec))
                return 0;
        }
    }
    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers)
    {
        beast::error_code ec;
        const std::size_t n = write_some(buffers, ec);
        if (ec)
            throw boost::system::system_error(ec);
        return n;
    }

private:
    // After a failed recv/send: waits for the socket when it would block, else sets ec.
    bool Wait(short events, beast::error_code& ec)
    {
        if (errno == EINTR)
            return true;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            ec = beast::error_code(errno, boost::system::system_category());
            return false;
        }
        for (;;) {
            auto now = std::chrono::steady_clock::now();
            if (now >= m_nextTick) {
                RunWaitHook();
                now = std::chrono::steady_clock::now();
                m_nextTick = now + kWaitTick;
            }
            if (g_waitCancelled) {
                ec = asio::error::operation_aborted;
                return false;
            }
            if (now >= m_deadline) {
                ec = beast::error::timeout;
                return false;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::min(m_deadline, m_nextTick) - now);
            pollfd p{};
            p.fd = m_fd;
            p.events = events;
            const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30)));
            if (r > 0)
                return true;
            if (r < 0 && errno != EINTR) {
                ec = beast::error_code(errno, boost::system::system_category());
                return false;
            }
        }
    }

    int m_fd;
    std::chrono::steady_clock::time_point m_deadline;
    std::chrono::steady_clock::time_point m_nextTick;
};

}  // namespace

struct TNetConnection::TImpl {
    // One thread drives the connection: no locking inside the io_context.
    asio::io_context ioc{1};
    std::optional<beast::tcp_stream> stream;
    beast::flat_buffer buffer;

    void Drop()
    {
        if (stream) {
            beast::error_code ignored;
            stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
            stream->socket().close(ignored);
            stream.reset();
        }
        buffer.clear();
    }

    // The peer has closed (or sent something unasked on) an idle socket.
    bool PeerGone()
    {
        return !stream || !stream->socket().is_open() || IdleSocketGone(stream->socket().native_handle());
    }

    // Runs one asynchronous operation to completion with the stream's deadline.
    template <class Start>
    beast::error_code Run(Start start)
    {
        beast::error_code result = asio::error::would_block;
        ioc.restart();
        start(result);
        // run_for returns at each tick, or once the operation is done and the loop is out of work.
        for (;;) {
            ioc.run_for(kWaitTick);
            if (ioc.stopped())
                break;
            RunWaitHook();
            if (g_waitCancelled && stream) {
                beast::error_code ignored;
                stream->socket().cancel(ignored);
            }
        }
        return result;
    }
};

void TNetConnection::CancelWait()
{
    if (g_waitDepth > 0)
        g_waitCancelled = true;
}

TNetConnection::TWaitHook TNetConnection::SetWaitHook(TWaitHook hook)
{
    std::swap(g_waitHook, hook);
    return hook;
}

TNetConnection::TWaitHook TNetConnection::SetWaitDoneHook(TWaitHook hook)
{
    std::swap(g_waitDoneHook, hook);
    return hook;
}

TNetConnection::TNetConnection(const TConfig& cfg)
    : m_host(cfg.Server.Host), m_port(cfg.Server.Port), m_connectTimeoutMs(cfg.Server.ConnectTimeoutMs),
      m_callTimeoutMs(cfg.Server.CallTimeoutMs), m_impl(std::make_unique<TImpl>())
{
    SetToken(cfg.Server.Token);
}

TNetConnection::TNetConnection() : TNetConnection(CurrentConfig()) {}

void TNetConnection::SetToken(std::string v)
{
    for (char c : v)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
            throw std::invalid_argument("TNetConnection: o token tem caracteres inválidos");
    m_token = std::move(v);
}

TNetConnection::~TNetConnection() { m_impl->Drop(); }

bool TNetConnection::Connected() const { return m_impl->stream.has_value(); }

void TNetConnection::SetConnected(bool v)
{
    if (v)
        Open();
    else
        Close();
}

void TNetConnection::Open()
{
    if (Connected())
        return;
    try {
        Connect();
    } catch (const ENetError& e) {
        if (m_throwException)
            throw;
        Log(std::string("TNetConnection: ") + e.what());
    }
}

void TNetConnection::Close() { m_impl->Drop(); }

std::string TNetConnection::Where() const { return m_host + ":" + std::to_string(m_port); }

void TNetConnection::Log(const std::string& line) const
{
    if (OnLog)
        OnLog(line);
    else
        HostLog(line);
}

void TNetConnection::Connect()
{
    const TWaitScope wait;
    m_impl->Drop();
    if (BeforeConnect)
        BeforeConnect(*this);
    const std::string unavailable = "Servidor de aplicação indisponível em " + Where() + ": ";
    if (m_port < 1 || m_port > 65535)
        throw ENetError(unavailable + "porta inválida");

    beast::error_code ec;
    tcp::resolver resolver(m_impl->ioc);
    const auto endpoints = resolver.resolve(m_host, std::to_string(m_port), ec);
    if (ec)
        throw ENetError(unavailable + ec.message());

    beast::tcp_stream stream(m_impl->ioc);
    stream.expires_after(std::chrono::milliseconds(m_connectTimeoutMs));
    ec = m_impl->Run([&](beast::error_code& out) {
        stream.async_connect(endpoints, [&out](const beast::error_code& e, const tcp::endpoint&) { out = e; });
    });
    if (g_waitCancelled)
        throw ENetError(unavailable + "espera cancelada pelo usuário");
    if (ec == beast::error::timeout)
        throw ENetError(unavailable + "tempo de conexão esgotado (" + std::to_string(m_connectTimeoutMs) + " ms)");
    if (ec)
        throw ENetError(unavailable + ec.message());
    stream.socket().set_option(tcp::no_delay(true), ec);
    stream.expires_never();
    m_impl->stream.emplace(std::move(stream));
    // Room for a whole usual reply, so it is read in as few system calls as it arrives in.
    m_impl->buffer.reserve(64 * 1024);
    ++m_connectCount;
}

boost::json::value TNetConnection::Invoke(std::string_view method, const std::vector<TRemoteArg>& args)
{
    const TWaitScope wait;
    const TRpcCall call(m_nextId++, method, args);

    http::request<http::string_body> req{http::verb::post, "/" + m_serverName, 11};
    req.set(http::field::host, Where());
    req.set(http::field::content_type, "application/json");
    req.set(http::field::accept, "application/json");
    if (!m_token.empty())
        req.set(http::field::authorization, "Bearer " + m_token);
    req.keep_alive(true);
    req.body() = call.Request();
    req.prepare_payload();

    // A connection that the server closed while idle is seen here, before anything
    // is sent, and opened again. Once a request has gone out it is never sent again:
    // the server may have applied it, and a save must not be applied twice.
    if (!Connected() || m_impl->PeerGone())
        Connect();
    TImpl& s = *m_impl;
    TDeadlineStream io(s.stream->socket().native_handle(),
                       std::chrono::steady_clock::now() + std::chrono::milliseconds(m_callTimeoutMs));
    beast::error_code ec;
    http::write(io, req, ec);
    http::response_parser<http::string_body> parser;
    parser.body_limit(256 * 1024 * 1024);
    if (!ec)
        http::read(io, s.buffer, parser, ec);
    if (ec) {
        s.Drop();
        if (g_waitCancelled)
            throw ENetError("Espera pelo servidor de aplicação em " + Where() + " cancelada pelo usuário" +
                            call.About());
        if (ec == beast::error::timeout)
            throw ENetError("Tempo esgotado aguardando o servidor de aplicação em " + Where() + call.About() + " (" +
                            std::to_string(m_callTimeoutMs) + " ms)");
        throw ENetError("Servidor de aplicação indisponível em " + Where() + ": " + ec.message() + call.About());
    }
    const http::response<http::string_body> res = parser.release();
    if (!res.keep_alive())
        s.Drop();
    try {
        return call.Reply(res.body(), res.result_int(), Where());
    } catch (const EReplyOutOfStep&) {
        // A reply to another request: the connection is of no more use.
        s.Drop();
        throw;
    }
}
