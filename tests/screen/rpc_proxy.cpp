/*
 * Passes JSON-RPC calls over HTTP between a client and a real server, noting each one and spoiling
 * those the test has chosen. One thread accepts connections and gives each its own session thread,
 * which reads requests in turn, lets Handle decide, and then forwards, answers or hangs up. The
 * trace, the fault counters and the socket list are shared by these threads and the test, so they
 * are used under m_mutex. A fault must be set before the call it is meant for.
 */
#include "tests/screen/rpc_proxy.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <sys/socket.h>

#include <cmath>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
using tcp = asio::ip::tcp;

namespace {

// Whole numbers lose their decimals, so 18.0 appears as "18" in the trace. The limit of 1e15 keeps
// the cast within long long; larger or fractional numbers are written as JSON.
std::string CodeText(const json::value& v)
{
    if (v.is_string())
        return std::string(v.as_string());
    if (v.is_number()) {
        const double d = v.to_number<double>();
        if (d == std::floor(d) && std::fabs(d) < 1e15)
            return std::to_string(static_cast<long long>(d));
        return json::serialize(v);
    }
    return json::serialize(v);
}

// "update 18,delete 19" for a change log; empty when the argument is none.
std::string Rows(const json::value& delta)
{
    if (!delta.is_object() || !delta.as_object().contains("changes"))
        return {};
    const json::array& fields = delta.at("fields").as_array();
    // One past the last field means "not found"; the row is then written with "?" in place of its
    // code.
    std::size_t code = fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const json::string& name = fields[i].at("name").as_string();
        if (name == "CDREGY672" || name == "CDCONTCTBL")
            code = i;
    }
    std::string out;
    for (const json::value& change : delta.at("changes").as_array()) {
        const json::object& c = change.as_object();
        // A change without new values, such as a deletion, is identified by its old ones.
        const json::array& row = c.contains("new") ? c.at("new").as_array() : c.at("old").as_array();
        out += (out.empty() ? "" : ",") + std::string(c.at("op").as_string()) + " " +
               (code < row.size() ? CodeText(row[code]) : std::string("?"));
    }
    return out;
}

}  // namespace

TRpcProxy::TRpcProxy(std::string upstreamHost, unsigned short upstreamPort)
    : m_upstreamHost(std::move(upstreamHost)), m_upstreamPort(upstreamPort)
{
    m_acceptor.open(tcp::v4());
    m_acceptor.set_option(asio::socket_base::reuse_address(true));
    m_acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
    m_acceptor.listen();
    // The port is known only after bind, since 0 asked the system to choose one.
    m_port = m_acceptor.local_endpoint().port();
    m_thread = std::thread([this] { AcceptLoop(); });
}

TRpcProxy::~TRpcProxy()
{
    // Set before the sockets are closed: a connection accepted late is then either already in
    // m_sockets and closed below, or AcceptLoop sees the flag under the same mutex and starts no
    // session.
    m_stopped = true;
    beast::error_code ec;
    // Closing alone does not wake a blocking accept on Linux; shutting it down does.
    ::shutdown(m_acceptor.native_handle(), SHUT_RDWR);
    m_acceptor.close(ec);
    {
        std::lock_guard lock(m_mutex);
        for (auto& s : m_sockets) {
            s->shutdown(tcp::socket::shutdown_both, ec);
            s->close(ec);
        }
    }
    // The mutex must be free by now, because the accept loop and the sessions may still need it to
    // finish. Once this thread has ended, no session can be added, so the list can be walked
    // without a lock.
    m_thread.join();
    for (auto& t : m_sessions)
        t.join();
}

void TRpcProxy::Refuse(const std::string& method, const std::string& message, int times)
{
    std::lock_guard lock(m_mutex);
    // Replaces an earlier setting for the method; the counts do not add up.
    m_refusals[method] = {message, times};
}

void TRpcProxy::Drop(const std::string& method, int times)
{
    std::lock_guard lock(m_mutex);
    m_drops[method] = times;
}

void TRpcProxy::Lose(const std::string& method)
{
    std::lock_guard lock(m_mutex);
    m_losses[method] = 1;
}

std::string TRpcProxy::Trace() const
{
    std::lock_guard lock(m_mutex);
    return m_trace;
}

void TRpcProxy::ClearTrace()
{
    std::lock_guard lock(m_mutex);
    m_trace.clear();
}

void TRpcProxy::AcceptLoop()
{
    for (;;) {
        auto socket = std::make_shared<tcp::socket>(m_ioc);
        beast::error_code ec;
        m_acceptor.accept(*socket, ec);
        if (ec)
            return;
        std::lock_guard lock(m_mutex);
        if (m_stopped) {
            socket->close(ec);
            return;
        }
        m_sockets.push_back(socket);
        m_sessions.emplace_back([this, socket] { Session(*socket); });
    }
}

void TRpcProxy::Session(tcp::socket& socket)
{
    // Kept for the whole connection, as one read may already take in bytes of the next request.
    beast::flat_buffer buffer;
    tcp::socket upstream(m_ioc);
    for (;;) {
        http::request<http::string_body> request;
        beast::error_code ec;
        http::read(socket, buffer, request, ec);
        if (ec)
            break;
        std::string reply;
        const TAction action = Handle(request.body(), reply);
        if (action == TAction::Drop)
            break;
        try {
            if (action != TAction::Answer) {
                // Pass the request on as it came.
                if (!upstream.is_open())
                    upstream.connect({asio::ip::make_address(m_upstreamHost), m_upstreamPort});
                http::write(upstream, request);
                beast::flat_buffer upBuffer;
                http::response<http::string_body> response;
                http::read(upstream, upBuffer, response);
                reply = response.body();
            }
        } catch (const std::exception&) {
            // The server is gone: so is the connection, as the client would see it.
            break;
        }
        // Checked only after the server's reply has been read, so the call has been carried out by
        // then.
        if (action == TAction::Lose)
            break;
        // Only the body comes from the server; status and headers are made here. prepare_payload
        // sets the length from the body and so has to follow it.
        http::response<http::string_body> response{http::status::ok, 11};
        response.set(http::field::content_type, "application/json");
        response.keep_alive(true);
        response.body() = reply;
        response.prepare_payload();
        http::write(socket, response, ec);
        if (ec)
            break;
    }
    beast::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    upstream.close(ec);
}

// A refusal goes before a drop and a drop before a loss, and only the fault that strikes uses up
// one of its count. The trace is written before anything is forwarded, so it keeps the order in
// which calls were handled.
TRpcProxy::TAction TRpcProxy::Handle(const std::string& body, std::string& reply)
{
    const json::value request = json::parse(body);
    const std::string method(request.at("method").as_string());
    const json::array& params = request.at("params").as_array();
    std::lock_guard lock(m_mutex);
    auto refusal = m_refusals.find(method);
    if (refusal != m_refusals.end() && refusal->second.second > 0) {
        --refusal->second.second;
        m_trace += method + "(refused);";
        const json::object result{{"value", json::object{{"ok", false}, {"message", refusal->second.first}}}};
        reply = json::serialize(json::object{{"jsonrpc", "2.0"}, {"id", request.at("id")}, {"result", result}});
        return TAction::Answer;
    }
    if (auto drop = m_drops.find(method); drop != m_drops.end() && drop->second > 0) {
        --drop->second;
        m_trace += method + "(dropped);";
        return TAction::Drop;
    }
    const std::string rows = params.empty() ? std::string() : Rows(params[0]);
    m_trace += method + (rows.empty() ? "" : "(" + rows + ")");
    if (auto loss = m_losses.find(method); loss != m_losses.end() && loss->second > 0) {
        --loss->second;
        m_trace += "(lost);";
        return TAction::Lose;
    }
    m_trace += ";";
    return TAction::Forward;
}
