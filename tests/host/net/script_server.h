/*
 * Listens on the loopback address and serves each accepted connection on its own thread, with
 * blocking calls throughout. A session reads a request, records it, asks the handler for a reply
 * and then writes it, drops the connection or waits, and it repeats this while the connection is
 * kept alive. One mutex guards the recorded texts and the lists of sockets and sessions, which the
 * accept thread fills and the stopping thread walks. Stopping first unblocks every thread through
 * its socket or the condition variable and then joins them.
 */
#pragma once
// Test helper: a small JSON-RPC-over-HTTP server on 127.0.0.1 whose replies the
// test scripts, for transport cases the real server never produces.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ger_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
using tcp = asio::ip::tcp;

/// What the scripted server answers to one request.
struct TScriptReply {
    std::string body;
    // When false, the reply is still sent in full and the connection is shut down after it.
    bool keepAlive = true;
    http::status status = http::status::ok;
    bool hang = false;   // never answer (until the server stops)
    bool drop = false;   // close the connection without answering
    // Turn this off to send a reply whose id differs from the request's.
    bool echoId = true;  // give a JSON-RPC reply the request's id
};

/// A small JSON-RPC-over-HTTP server on 127.0.0.1 whose replies a test scripts.
/// It records the target and the Authorization header of each request.
class TScriptServer {
public:
    using THandler = std::function<TScriptReply(const json::object& request)>;

    // Port 0 lets the system choose a free port, which Port() then reports; another value asks for
    // that very port. The handler runs on session threads, so state it shares between connections
    // needs its own protection.
    explicit TScriptServer(THandler handler, unsigned short port = 0) : m_handler(std::move(handler))
    {
        m_acceptor.open(tcp::v4());
        // Allows binding to a fixed port again while old connections on it are still winding down.
        m_acceptor.set_option(asio::socket_base::reuse_address(true));
        m_acceptor.bind({asio::ip::make_address("127.0.0.1"), port});
        m_acceptor.listen();
        m_port = m_acceptor.local_endpoint().port();
        // Started last, when the acceptor is listening and every member is built, since the loop
        // uses them at once.
        m_thread = std::thread([this] { AcceptLoop(); });
    }
    ~TScriptServer() { Stop(); }

    unsigned short Port() const { return m_port; }
    std::string Targets()
    {
        // Sessions append while a test reads, so the text is copied out under the lock.
        std::lock_guard l(m_mutex);
        return m_targets;
    }
    std::string Authorizations()
    {
        std::lock_guard l(m_mutex);
        return m_auth;
    }

    void Stop()
    {
        // The exchange lets just one call do the work. The destructor calls this again after an
        // explicit stop, and joining a thread twice would throw.
        if (m_stopped.exchange(true))
            return;
        beast::error_code ec;
        // Closing alone does not wake a blocking accept on Linux; shutting it down does.
        ::shutdown(m_acceptor.native_handle(), SHUT_RDWR);
        m_acceptor.close(ec);
        {
            std::lock_guard l(m_mutex);
            for (auto& s : m_sockets) {
                s->shutdown(tcp::socket::shutdown_both, ec);
                s->close(ec);
            }
            // The flag was set before the mutex was taken, so a hanging session either sees it
            // when checking its condition or is already waiting when this wakes it.
            m_cv.notify_all();
        }
        // The accept thread ends first; after that no session can be added, and the list can be
        // walked without the lock. Joining under the lock could deadlock, as sessions take it too.
        m_thread.join();
        for (auto& t : m_sessions)
            t.join();
    }

private:
    void AcceptLoop()
    {
        for (;;) {
            auto sock = std::make_shared<tcp::socket>(m_ioc);
            beast::error_code ec;
            m_acceptor.accept(*sock, ec);
            if (ec)
                return;
            std::lock_guard l(m_mutex);
            // A connection may be accepted just as the server stops. Under the lock it is either
            // closed here or listed before Stop() walks the sockets, so no session is left blocked
            // in a read.
            if (m_stopped) {
                sock->close(ec);
                return;
            }
            m_sockets.push_back(sock);
            // The lambda holds its own share of the socket, so the reference passed to the session
            // stays valid while it runs.
            m_sessions.emplace_back([this, sock] { Session(*sock); });
        }
    }

    void Session(tcp::socket& sock)
    {
        // Lives as long as the connection, because a read may take in bytes of the next request,
        // which must be kept for the next round.
        beast::flat_buffer buffer;
        for (;;) {
            http::request<http::string_body> req;
            beast::error_code ec;
            http::read(sock, buffer, req, ec);
            // Also the normal way out, when the client closes the connection or Stop() shuts the
            // socket down.
            if (ec)
                return;
            {
                std::lock_guard l(m_mutex);
                m_targets += std::string(req.target()) + ";";
                m_auth += std::string(req[http::field::authorization]) + ";";
            }
            const json::object request = json::parse(req.body()).as_object();
            // Called without the mutex, so a slow handler holds up no other session and may itself
            // read Targets().
            TScriptReply reply = m_handler(request);
            if (reply.echoId) {
                boost::system::error_code jec;
                json::value body = json::parse(reply.body, jec);
                // Replies that are not JSON, are no object or have no id go out exactly as
                // scripted. Otherwise the id is replaced: a scripted id of 0 becomes 7 for request
                // 7.
                if (!jec && body.is_object() && body.as_object().contains("id")) {
                    body.as_object()["id"] = request.at("id");
                    reply.body = json::serialize(body);
                }
            }
            if (reply.drop) {
                sock.shutdown(tcp::socket::shutdown_both, ec);
                return;
            }
            if (reply.hang) {
                std::unique_lock l(m_mutex);
                m_cv.wait(l, [this] { return m_stopped.load(); });
                return;
            }
            http::response<http::string_body> res{reply.status, 11};
            res.set(http::field::content_type, "application/json");
            res.keep_alive(reply.keepAlive);
            res.body() = reply.body;
            // Sets the content length from the body, so it must come after the body is assigned.
            res.prepare_payload();
            http::write(sock, res, ec);
            if (ec || !reply.keepAlive) {
                sock.shutdown(tcp::socket::shutdown_both, ec);
                return;
            }
        }
    }

    THandler m_handler;
    asio::io_context m_ioc;
    // Built from m_ioc, which therefore has to be declared before it.
    tcp::acceptor m_acceptor{m_ioc};
    unsigned short m_port = 0;
    std::thread m_thread;
    std::list<std::thread> m_sessions;
    std::list<std::shared_ptr<tcp::socket>> m_sockets;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::atomic<bool> m_stopped{false};
    // Targets in order of arrival, each ended by a semicolon; m_auth is built alike, so a request
    // without the header adds a lone semicolon.
    std::string m_targets;
    std::string m_auth;
};

}  // namespace ger_test
