/*
 * Listens on a loopback port and passes JSON-RPC calls over HTTP to an upstream server, noting
 * each named call and injecting queued faults. An accept thread starts one worker per client
 * connection, and each worker relays requests one at a time over its own upstream socket. Every
 * request is first classified, which takes the next queued fault for its method and writes the
 * trace entry; the fault then decides whether the server sees the request and whether the client
 * sees the reply. Workers and the public methods share the fault queues, trace, counter and filter
 * under one mutex. Destruction has to wake and join the threads in a fixed order.
 */
#include "tools/scripted/rpc_proxy.h"

#include "host/net/idlesocket.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <cerrno>
#include <cmath>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <poll.h>
#include <sys/socket.h>

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace json = boost::json;
using tcp = asio::ip::tcp;

namespace {

// Refuse is answered by the proxy itself and Drop closes the connection, both before the server
// sees anything. Lose lets the server finish and then withholds its reply.
enum class TFault { None, Refuse, Drop, Lose };

struct TFaultEntry {
    TFault Kind = TFault::None;
    std::string Message;
};

// One call as the proxy saw it: its method and its entry of the trace.
struct TCall {
    std::string Method;
    std::string Entry;
};

// A whole number prints without a fraction, so 18 and 18.0 both give "18". The 1e15 bound keeps
// the cast to long long in range. Strings come back without quotes, and anything else as its JSON
// text.
std::string CodeText(const json::value& v)
{
    if (v.is_number()) {
        const double d = v.to_number<double>();
        if (d == std::floor(d) && std::fabs(d) < 1e15)
            return std::to_string(static_cast<long long>(d));
    }
    if (v.is_string())
        return std::string(v.as_string());
    return json::serialize(v);
}

// "update 18,delete 19" for a change log (the rows' CDREGY672 or CDCONTCTBL); empty
// when the argument is none.
std::string Rows(const json::value& delta)
{
    const json::object* packet = delta.if_object();
    const json::value* fields = packet ? packet->if_contains("fields") : nullptr;
    const json::value* changes = packet ? packet->if_contains("changes") : nullptr;
    if (fields == nullptr || !fields->is_array() || changes == nullptr || !changes->is_array())
        return {};
    // Starts one past the last field, meaning "not found": the bounds check below then gives "?"
    // for a row no longer than the field list. If several fields match, the last one wins.
    std::size_t code = fields->as_array().size();
    for (std::size_t i = 0; i < fields->as_array().size(); ++i) {
        const json::object* field = fields->as_array()[i].if_object();
        const json::value* name = field ? field->if_contains("name") : nullptr;
        if (name != nullptr && name->is_string() &&
            (name->as_string() == "CDREGY672" || name->as_string() == "CDCONTCTBL"))
            code = i;
    }
    std::string out;
    for (const json::value& change : changes->as_array()) {
        const json::object* c = change.if_object();
        if (c == nullptr)
            continue;
        // The new row is preferred, and the old one serves changes without a "new" key. With the
        // code field first, op "update" and new row [18, "x"] give "update 18".
        const json::value* row = c->contains("new") ? c->if_contains("new") : c->if_contains("old");
        const json::value* op = c->if_contains("op");
        const json::array* values = row ? row->if_array() : nullptr;
        out += (out.empty() ? "" : ",") + (op && op->is_string() ? std::string(op->as_string()) : std::string("?")) +
               " " + (values && code < values->size() ? CodeText((*values)[code]) : std::string("?"));
    }
    return out;
}

}  // namespace

// The mutex guards everything declared after it. The upstream address is set before any thread
// starts and only read afterwards.
struct TRpcProxy::TImpl {
    TImpl(std::string host, int port) : upstreamHost(std::move(host)), upstreamPort(port) {}

    std::string upstreamHost;
    int upstreamPort;
    // Never run: all socket calls here are blocking, so the context only has to exist. It stands
    // before the acceptor, which is constructed from it.
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread acceptThread;

    mutable std::mutex mutex;
    std::map<std::string, std::deque<TFaultEntry>> faults;
    std::vector<TCall> calls;
    std::uint64_t forwarded = 0;
    TRpcProxy::TReplyFilter filter;
    bool stopping = false;
    std::list<tcp::socket*> clients;
    std::vector<std::thread> workers;

    void AcceptLoop();
    void Serve(tcp::socket& client);
    // Decides what happens to one request; records the call.
    TFaultEntry Classify(const std::string& body, std::string& method, json::value& id);
    void Queue(const std::string& method, const TFaultEntry& fault, int times);
};

// A body that isn't a JSON object leaves the method empty and the id null; such a request gets no
// trace entry. Parsing happens before the lock is taken, so a large body doesn't hold up other
// workers.
TFaultEntry TRpcProxy::TImpl::Classify(const std::string& body, std::string& method, json::value& id)
{
    boost::system::error_code ec;
    json::value request = json::parse(body, ec);
    std::string rows;
    if (!ec && request.is_object()) {
        const auto& obj = request.get_object();
        if (const auto* m = obj.if_contains("method"); m && m->is_string())
            method = std::string(m->get_string());
        if (const auto* i = obj.if_contains("id"))
            id = *i;
        if (const auto* p = obj.if_contains("params"); p && p->is_array() && !p->get_array().empty())
            rows = Rows(p->get_array().front());
    }
    std::lock_guard lock(mutex);
    TFaultEntry fault;
    // Each call uses up one fault, oldest first. The emptied queue stays in the map, hence the
    // check for an empty one.
    if (auto it = faults.find(method); it != faults.end() && !it->second.empty()) {
        fault = it->second.front();
        it->second.pop_front();
    }
    if (!method.empty()) {
        const std::string saved = rows.empty() ? std::string() : "(" + rows + ")";
        // Row details appear only where the server is meant to get the change, so refused and
        // dropped calls omit them. The entry is made before forwarding, so a call whose upstream
        // connection fails is still in the trace.
        switch (fault.Kind) {
        case TFault::None: calls.push_back({method, method + saved + ";"}); break;
        case TFault::Refuse: calls.push_back({method, method + "(refused);"}); break;
        case TFault::Drop: calls.push_back({method, method + "(dropped);"}); break;
        case TFault::Lose: calls.push_back({method, method + saved + "(lost);"}); break;
        }
    }
    return fault;
}

// Faults line up behind those already queued for the method: two refusals followed by one drop hit
// the first, second and third calls, and the fourth passes. A count of zero or less queues
// nothing.
void TRpcProxy::TImpl::Queue(const std::string& method, const TFaultEntry& fault, int times)
{
    std::lock_guard lock(mutex);
    for (int i = 0; i < times; ++i)
        faults[method].push_back(fault);
}

namespace {

void CloseClient(tcp::socket& client)
{
    boost::system::error_code ec;
    client.shutdown(tcp::socket::shutdown_both, ec);
    client.close(ec);
}

}  // namespace

void TRpcProxy::TImpl::Serve(tcp::socket& client)
{
    // Kept across requests because a read may take in bytes of the next message, which the
    // following read needs.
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
        json::value id;
        const TFaultEntry fault = Classify(req.body(), method, id);
        if (fault.Kind == TFault::Drop) {
            CloseClient(client);
            return;
        }
        http::response<http::string_body> res;
        if (fault.Kind == TFault::Refuse) {
            // The refusal is a normal HTTP 200 reply with ok false inside result.value, not a
            // JSON-RPC error. It echoes the request's id so the client can match it.
            json::object value{{"ok", false}, {"message", fault.Message}};
            json::object reply{{"jsonrpc", "2.0"}, {"id", id}, {"result", json::object{{"value", value}}}};
            res = http::response<http::string_body>(http::status::ok, req.version());
            res.set(http::field::content_type, "application/json");
            res.keep_alive(req.keep_alive());
            res.body() = json::serialize(reply);
            res.prepare_payload();
        } else {
            // Forward on this connection's own keep-alive upstream socket. One that
            // the server closed while idle is opened again before anything is sent;
            // once the request has gone out it is never sent again, since the server
            // may have applied it: without its reply the client's connection closes.
            if (upstream && IdleSocketGone(upstream->native_handle()))
                upstream.reset();
            if (!upstream) {
                upstream.emplace(io);
                tcp::resolver resolver(io);
                auto endpoints = resolver.resolve(upstreamHost, std::to_string(upstreamPort), ec);
                if (!ec)
                    asio::connect(*upstream, endpoints, ec);
                if (!ec)
                    upstream->set_option(tcp::no_delay(true), ec);
                // Bytes left over from the previous connection would otherwise be parsed as the
                // start of the new reply.
                upstreamBuffer.clear();
            }
            http::response_parser<http::string_body> parser;
            // Raises Beast's default body limit, which would make the read of a very large reply
            // fail.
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
                // Lost calls have already returned, so only replies on their way to the client are
                // counted.
                ++forwarded;
                replyFilter = filter;
            }
            // The filter is a copy and runs without the lock, on the worker's thread, so it may
            // call the proxy's own methods without deadlock. Several workers can run it at once. A
            // reply that isn't valid JSON passes unchanged.
            if (replyFilter) {
                json::value reply = json::parse(res.body(), ec);
                if (!ec) {
                    replyFilter(method, reply);
                    res.body() = json::serialize(reply);
                    // Sets Content-Length again, since the filter may have changed the body's
                    // size.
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
        // Taken only after accept returns, and held while the client is registered. Either the
        // destructor finds the client in the list and shuts it down, or this loop sees the stop
        // flag and returns.
        std::lock_guard lock(mutex);
        if (stopping)
            return;
        if (ec)
            continue;
        socket->set_option(tcp::no_delay(true), ec);
        tcp::socket* raw = socket.release();
        clients.push_back(raw);
        // The worker owns the socket. It leaves the list and is deleted under the lock, so the
        // destructor never meets a dangling pointer there.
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
    // Port 0 lets the system choose a free port. Listening starts before the constructor returns,
    // so clients can connect at once.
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
        // Shutting down the sockets ends the reads that idle workers are blocked in, letting their
        // loops return.
        for (tcp::socket* client : s.clients)
            client->shutdown(tcp::socket::shutdown_both, ec);
    }
    // Wake the blocking accept with a connection of our own.
    {
        boost::system::error_code ec;
        tcp::socket poke(s.io);
        poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(Port())), ec);
    }
    // Joined before the acceptor is closed and the workers are collected, so no new worker can
    // appear afterwards.
    s.acceptThread.join();
    boost::system::error_code ec;
    s.acceptor.close(ec);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(s.mutex);
        // Joining happens outside the lock because each worker needs the mutex for its final
        // cleanup; holding it here would deadlock.
        workers.swap(s.workers);
    }
    for (auto& w : workers)
        w.join();
}

int TRpcProxy::Port() const { return m_impl->acceptor.local_endpoint().port(); }

void TRpcProxy::Refuse(const std::string& method, const std::string& message, int times)
{
    m_impl->Queue(method, {TFault::Refuse, message}, times);
}

void TRpcProxy::Drop(const std::string& method, int times) { m_impl->Queue(method, {TFault::Drop, {}}, times); }

void TRpcProxy::Lose(const std::string& method, int times) { m_impl->Queue(method, {TFault::Lose, {}}, times); }

std::size_t TRpcProxy::PendingFaults() const
{
    std::lock_guard lock(m_impl->mutex);
    std::size_t n = 0;
    for (const auto& [method, queue] : m_impl->faults)
        n += queue.size();
    return n;
}

// Entries already end in ";", so they're simply joined, as in "A;B(refused);".
std::string TRpcProxy::Trace() const
{
    std::lock_guard lock(m_impl->mutex);
    std::string trace;
    for (const TCall& call : m_impl->calls)
        trace += call.Entry;
    return trace;
}

void TRpcProxy::ClearTrace()
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->calls.clear();
}

// Returns names only, including refused, dropped and lost calls, and empties the trace too.
// Pending faults and the forwarded count stay.
std::vector<std::string> TRpcProxy::TakeCalls()
{
    std::lock_guard lock(m_impl->mutex);
    std::vector<std::string> methods;
    for (const TCall& call : m_impl->calls)
        methods.push_back(call.Method);
    m_impl->calls.clear();
    return methods;
}

// Takes effect from the next reply that fetches the filter; an empty one turns filtering off.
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
