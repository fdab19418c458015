#include "server/httpserver.h"

#include "server/httpheader.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

// States and transitions of a connection (TSession)
// =================================================
//
//              Start              OnHeader                  OnBody
//   Accepted --------> ReadingHeader -------> ReadingBody ---------------> Calling
//      |                  ^   |                   |  ^  |                     |
//      | Start            |   | OnHeader          |  +--+ OnBodyPart          | Answer
//      | (over the cap)   |   | (a refusal,       |       (more)              | (the reply,
//      |          OnWrite |   |  /health)         | OnBody (413, 400)         |  204, 503)
//      |     (keep-alive) |   v                   v                           |
//      +---------------> Writing <----------------+---------------------------+
//                           |
//                           | OnWrite (a close)
//                           v
//                       Lingering --- OnDropped (the client stops, time-out) ---> Closed
//                        ^     |
//                        +-----+ OnDropped (more)
//
//   Start         Accepted -> ReadingHeader (Read), or -> Writing (Refuse, 503) beyond
//                 the connection cap
//   OnHeader      ReadingHeader -> ReadingBody (AdmitBody), -> Writing (Refuse,
//                 AnswerHealth, as DecideHeader has it; 503 when the body does not fit;
//                 400 or 431 for malformed HTTP), or -> Closed (Close: the peer gone or
//                 silent)
//   OnBodyPart    ReadingBody -> ReadingBody (more of it), -> Calling (OnBody, Handle),
//                 -> Writing (413, 400), or -> Closed
//   Answer        Calling -> Writing (the reply, 204, or 503 when the reply does not fit)
//   OnWrite       Writing -> ReadingHeader (Read, keep-alive), -> Lingering (Linger), or
//                 -> Closed (a failed write; Read during a stop)
//   OnDropped     Lingering -> Lingering (Drop), or -> Closed
//
// Each transition runs on the connection's own thread (Start begins on the acceptor's
// and dispatches there). CloseIfIdle (a stop) and CloseIfExpired (the sweep) change no
// state: they close the socket under the pending read or write, whose handler then ends
// with an error and makes the transition. A call answered later (on a call thread, by
// the write executor: Handle) stays in Calling until its outcome comes back through
// Answer.
//
// In every state:
//   Accepted       nothing started: no request, nothing reserved, no deadline.
//   ReadingHeader  a fresh parser, nothing reserved; the timeout as deadline.
//   ReadingBody    the parser holds the header; the body's bytes reserved (in the budget
//                  and in the peer's share); the body's deadline (BodyDeadline).
//   Calling        the whole request held, its body's bytes reserved; no deadline.
//   Writing        the request dropped; only the reply's bytes reserved; the timeout.
//   Lingering      the send side shut; nothing held; the linger time.
//   Closed         the socket closed; nothing held; no deadline.
//   Always         in flight (the server's InFlight, what a stop waits for) exactly in
//                  Calling and Writing, among the calls (Calls) exactly in Calling:
//                  SetState keeps both counts, and only it. A connection beyond the cap
//                  reads no request.
//
// CheckInvariants asserts this table after every handler in builds without NDEBUG.

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

class TSession;

/// The sessions of one io_context, for its sweep and for a stop. Its mutex guards the
/// map alone: under it a session is added or removed, or the map's weak references are
/// copied, and nothing else. No strong reference to a session is made or dropped under
/// it, so a session's destructor (which takes it to remove itself) never runs there.
struct TSessionRegistry {
    std::mutex Mutex;
    std::unordered_map<TSession*, std::weak_ptr<TSession>> Sessions;

    void Add(TSession* session, std::weak_ptr<TSession> weak)
    {
        std::lock_guard lock(Mutex);
        Sessions.emplace(session, std::move(weak));
    }
    void Remove(TSession* session)
    {
        std::lock_guard lock(Mutex);
        Sessions.erase(session);
    }
    /// Weak references to every session registered now, to be made strong (and
    /// dropped) once the lock is released.
    std::vector<std::weak_ptr<TSession>> Snapshot()
    {
        std::vector<std::weak_ptr<TSession>> out;
        std::lock_guard lock(Mutex);
        out.reserve(Sessions.size());
        for (const auto& entry : Sessions)
            out.push_back(entry.second);
        return out;
    }
};

// One io_context per connection thread: the acceptor hands each new connection to
// the next context in turn, and the connection stays on that context's thread. Its
// handlers take only the two short locks of httpserver.h (the context's session
// registry when a session comes or goes, the per-peer counts when a body's bytes are
// taken or given back); a call answered later has its outcome posted back to it.
// The acceptor, its retry timer, the signals and the drain timer
// live on the first context.
// Members used by the sessions are declared before the contexts, so they
// outlive the handlers that the contexts destroy last.
struct THttpServer::TImpl {
    THttpOptions Options;
    TRpcHandler Rpc;
    THealthHandler Health;
    TCallLogger Log;
    TRefusalLogger Refusals;
    /// What a request's header is judged by (views of Options).
    THeaderRules Rules;
    std::atomic<bool> Stopping{false};
    /// Requests being called or answered (sessions calling or writing): a stop waits
    /// for them.
    std::atomic<int> InFlight{0};
    /// Calls taken and not yet answered (a part of InFlight): a stop waits for each.
    std::atomic<int> Calls{0};
    int CallTicks = 0;  ///< drain ticks spent waiting for calls (main context only)
    /// Completions of calls answered later that are still held (TSession::Later).
    std::atomic<int> Later{0};
    std::atomic<std::int64_t> Connections{0}, ConnectionsPeak{0}, Buffered{0}, BufferedPeak{0};
    std::atomic<std::int64_t> Unauthorized{0}, Busy{0}, TooLarge{0}, Malformed{0};
    /// Request body bytes held per peer address (PeerMutex).
    std::mutex PeerMutex;
    std::unordered_map<std::string, std::int64_t> PeerBytes;
    /// One per io_context, with the sessions it serves.
    std::vector<std::unique_ptr<TSessionRegistry>> Registries;
    std::vector<std::unique_ptr<net::io_context>> Contexts;
    std::vector<net::executor_work_guard<net::io_context::executor_type>> Guards;
    std::size_t NextContext = 0;
    std::optional<tcp::acceptor> Acceptor;
    std::optional<net::signal_set> Signals;
    std::optional<net::steady_timer> DrainTimer;
    std::optional<net::steady_timer> AcceptTimer;
    int DrainTicks = 0;
    /// One per io_context: closes its connections whose pending operation timed out.
    std::vector<std::unique_ptr<net::steady_timer>> Sweeps;
    /// Answers handed to an io_context by other threads (Hand), one per context.
    struct TInbox {
        std::mutex Mutex;
        std::vector<std::function<void()>> Items;
    };
    std::vector<std::unique_ptr<TInbox>> Inboxes;

    explicit TImpl(int threads)
    {
        for (int i = 0; i < threads; ++i) {
            Contexts.push_back(std::make_unique<net::io_context>(1));
            Guards.push_back(net::make_work_guard(*Contexts.back()));
            Registries.push_back(std::make_unique<TSessionRegistry>());
            Inboxes.push_back(std::make_unique<TInbox>());
        }
        for (auto& c : Contexts)
            Sweeps.push_back(std::make_unique<net::steady_timer>(*c));
        Acceptor.emplace(*Contexts[0]);
        DrainTimer.emplace(*Contexts[0]);
        AcceptTimer.emplace(*Contexts[0]);
    }
    ~TImpl()
    {
        // The acceptor's objects go before the contexts that own their handlers.
        DrainTimer.reset();
        AcceptTimer.reset();
        Sweeps.clear();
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
    /// Runs `item` on the context's thread. Items handed while one is waiting there go
    /// with it: the write executor that completes a group of saves wakes each
    /// connection thread once, not once a save.
    void Hand(std::size_t context, std::function<void()> item)
    {
        TInbox& inbox = *Inboxes[context];
        bool first = false;
        {
            std::lock_guard lock(inbox.Mutex);
            first = inbox.Items.empty();
            inbox.Items.push_back(std::move(item));
        }
        if (first)
            net::post(*Contexts[context], [this, context] { RunInbox(context); });
    }
    void RunInbox(std::size_t context)
    {
        std::vector<std::function<void()>> items;
        {
            std::lock_guard lock(Inboxes[context]->Mutex);
            items.swap(Inboxes[context]->Items);
        }
        for (auto& item : items)
            item();
    }
    void Accept();
    void Sweep(std::size_t context);
    void BeginStop();
    void Drain();

    static void Raise(std::atomic<std::int64_t>& peak, std::int64_t value)
    {
        std::int64_t seen = peak.load();
        while (value > seen && !peak.compare_exchange_weak(seen, value)) {
        }
    }
    /// Counts a new connection in, unless the cap is reached.
    bool Admit()
    {
        const std::int64_t now = ++Connections;
        if (now > static_cast<std::int64_t>(Options.MaxConnections)) {
            --Connections;
            return false;
        }
        Raise(ConnectionsPeak, now);
        return true;
    }
    /// Takes `bytes` of a peer address's share of the budget, unless they do not fit.
    bool ReservePeer(const std::string& address, std::int64_t bytes)
    {
        std::lock_guard lock(PeerMutex);
        std::int64_t& held = PeerBytes[address];
        if (held + bytes > static_cast<std::int64_t>(Options.MaxBufferedPerPeer)) {
            if (held == 0)
                PeerBytes.erase(address);
            return false;
        }
        held += bytes;
        return true;
    }
    void UnreservePeer(const std::string& address, std::int64_t bytes)
    {
        std::lock_guard lock(PeerMutex);
        auto it = PeerBytes.find(address);
        if (it != PeerBytes.end() && (it->second -= bytes) <= 0)
            PeerBytes.erase(it);
    }
    /// Takes `bytes` of the buffered-bytes budget, unless they do not fit.
    bool Reserve(std::int64_t bytes)
    {
        std::int64_t seen = Buffered.load();
        do {
            if (seen + bytes > static_cast<std::int64_t>(Options.MaxBufferedBytes))
                return false;
        } while (!Buffered.compare_exchange_weak(seen, seen + bytes));
        Raise(BufferedPeak, seen + bytes);
        return true;
    }
};

namespace {

/// A target fit for a log line: at most 40 characters, control characters as '?'.
std::string LogTarget(std::string_view target)
{
    std::string out(target.substr(0, 40));
    for (char& ch : out)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)
            ch = '?';
    if (target.size() > 40)
        out += "...";
    return out;
}

}  // namespace

class TSession : public std::enable_shared_from_this<TSession> {
public:
    /// Header and read buffer of one connection: the header limit plus room for
    /// what arrives with it.
    static constexpr std::size_t kHeaderLimit = 16 * 1024;
    static constexpr std::size_t kBufferLimit = 64 * 1024;

    TSession(tcp::socket&& socket, THttpServer::TImpl* server, std::size_t context)
        : m_stream(std::move(socket)), m_buffer(kBufferLimit), m_server(server), m_context(context)
    {
        beast::error_code ec;
        auto ep = m_stream.remote_endpoint(ec);
        m_address = ec ? "?" : ep.address().to_string();
        m_peer = ec ? "?" : m_address + ":" + std::to_string(ep.port());
    }

    /// Accepted -> ReadingHeader, or -> Writing (503) beyond the connection cap. Runs on
    /// the acceptor's thread; the session's own thread takes over from the dispatch on.
    void Start()
    {
        m_admitted = m_server->Admit();
        m_server->Registries[m_context]->Add(this, weak_from_this());
        net::dispatch(m_stream.get_executor(), [self = shared_from_this()] {
            if (self->m_admitted)
                self->Read();
            else
                self->Refuse(http::status::service_unavailable, "server busy", {});
            self->CheckInvariants();
        });
    }

    ~TSession()
    {
        // A call whose completion went without an answer (never, unless a handler
        // drops it) is no longer waited for, nor counted in flight: a stop would
        // otherwise wait its 10 s for a reply that cannot come.
        SetState(TState::Closed);
        ReleaseBody();
        ReleaseReply();
        if (m_admitted)
            --m_server->Connections;
        m_server->Registries[m_context]->Remove(this);
    }

    /// Closes the connection unless a call is being answered (a stop): the read under
    /// way ends with an error, and its handler closes the session.
    void CloseIfIdle()
    {
        net::dispatch(m_stream.get_executor(), [self = shared_from_this()] {
            if (!InFlightIn(self->m_state))
                self->Abort();
            self->CheckInvariants();
        });
    }

    /// Closes the connection when its pending operation's time is up (runs on the
    /// session's thread, from its context's sweep): the operation ends with an error.
    void CloseIfExpired(std::chrono::steady_clock::time_point now)
    {
        if (now >= m_deadline)
            Abort();
        CheckInvariants();
    }

private:
    enum class TState { Accepted, ReadingHeader, ReadingBody, Calling, Writing, Lingering, Closed };

    static bool InFlightIn(TState state) { return state == TState::Calling || state == TState::Writing; }

    static const char* NameOf(TState state)
    {
        switch (state) {
        case TState::Accepted: return "Accepted";
        case TState::ReadingHeader: return "ReadingHeader";
        case TState::ReadingBody: return "ReadingBody";
        case TState::Calling: return "Calling";
        case TState::Writing: return "Writing";
        case TState::Lingering: return "Lingering";
        case TState::Closed: return "Closed";
        }
        return "?";
    }

    /// Enters `next`; the server's counts of requests in flight and of calls follow
    /// the state, so they change here only.
    void SetState(TState next)
    {
        if (InFlightIn(next) != InFlightIn(m_state)) {
            if (InFlightIn(next))
                ++m_server->InFlight;
            else
                --m_server->InFlight;
        }
        if ((next == TState::Calling) != (m_state == TState::Calling)) {
            if (next == TState::Calling)
                ++m_server->Calls;
            else
                --m_server->Calls;
        }
        m_state = next;
    }

    /// What holds in each state (the table at the top of the file); aborts with the
    /// broken rule in builds without NDEBUG. Runs after every handler.
    void CheckInvariants() const
    {
#ifndef NDEBUG
        auto require = [this](bool ok, const char* what) {
            if (!ok) {
                std::fprintf(stderr, "TSession %s: in state %s, invariant broken: %s\n", m_peer.c_str(),
                             NameOf(m_state), what);
                std::abort();
            }
        };
        const TState s = m_state;
        require(!InFlightIn(s) || m_server->InFlight > 0, "a request being called or written is counted in flight");
        require(s != TState::Calling || m_server->Calls > 0, "a call is counted among the calls");
        require(m_bodyReserved == 0 || s == TState::ReadingBody || s == TState::Calling,
                "a body's bytes are reserved only while it is read or called");
        require(m_replyReserved == 0 || s == TState::Writing, "a reply's bytes are reserved only while it is written");
        require(m_parser.has_value() ==
                    (s == TState::ReadingHeader || s == TState::ReadingBody || s == TState::Calling),
                "a request is held exactly while it is read or called");
        require(s != TState::ReadingBody || m_parser->is_header_done(), "a body is read after its header");
        require(s != TState::Calling || m_parser->is_done(), "a call has its whole request");
        require(s != TState::Calling || m_deadline == kNoDeadline, "no time-out while a call runs");
        require(m_admitted || s == TState::Accepted || s == TState::Writing || s == TState::Lingering ||
                    s == TState::Closed,
                "a connection beyond the cap reads no request");
        require(s != TState::Closed || (!m_stream.is_open() && m_deadline == kNoDeadline), "a closed session is shut");
        require(s != TState::Accepted || m_deadline == kNoDeadline, "nothing is pending before the start");
#endif
    }

    /// The completion handler of an operation: runs `step` on the session, which it
    /// holds meanwhile, and then checks the state table.
    template <class... Args>
    auto Completion(void (TSession::*step)(Args...))
    {
        return [self = shared_from_this(), step](Args... args) {
            ((*self).*step)(args...);
            self->CheckInvariants();
        };
    }

    /// -> ReadingHeader, or -> Closed during a stop.
    void Read()
    {
        if (m_server->Stopping)
            return Close();
        m_parser.emplace();
        m_parser->header_limit(kHeaderLimit);
        // The body's size is judged once the header has been checked.
        m_parser->body_limit(boost::none);
        SetState(TState::ReadingHeader);
        ExpiresAfter(m_server->Options.Timeout);
        http::async_read_header(m_stream, m_buffer, *m_parser, Completion(&TSession::OnHeader));
    }

    /// Answers a read error: malformed HTTP gets its status (-> Writing), a vanished or
    /// silent peer a plain close (-> Closed). Returns true when the error was handled.
    bool ReadFailed(beast::error_code ec)
    {
        if (!ec)
            return false;
        if (ec == http::error::body_limit) {
            Refuse(http::status::payload_too_large, "request body too large", {});
        } else if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            Refuse(http::status::request_header_fields_too_large, "request header too large", {});
        } else if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
                   ec != http::error::end_of_stream && ec != http::error::partial_message &&
                   ec != http::error::short_read) {
            Refuse(http::status::bad_request, "malformed HTTP request", {});
        } else {
            Close();
        }
        return true;
    }

    /// ReadingHeader -> ReadingBody, Writing or Closed, as DecideHeader has it.
    void OnHeader(beast::error_code ec, std::size_t)
    {
        if (ReadFailed(ec))
            return;
        const auto& req = m_parser->get();
        const std::string_view target(req.target().data(), req.target().size());
        const auto auth = req[http::field::authorization];
        const auto method = req.method_string();
        THeaderFacts facts;
        facts.Version = req.version();
        facts.Method = std::string_view(method.data(), method.size());
        facts.Target = target;
        facts.Authorization = std::string_view(auth.data(), auth.size());
        facts.ContentLengths = req.count(http::field::content_length);
        if (const auto length = m_parser->content_length())
            facts.ContentLength = *length;
        facts.BodyDue = !m_parser->is_done();
        const THeaderDecision decision = DecideHeader(facts, m_server->Rules);
        switch (decision.Action) {
        case THeaderAction::Refuse:
            return Refuse(static_cast<http::status>(decision.Status), decision.Message, target, decision.KeepAlive);
        case THeaderAction::Health: return AnswerHealth(decision.Authorized);
        case THeaderAction::ReadBody: return AdmitBody(decision.Reserve, target);
        }
    }

    /// ReadingHeader -> Writing.
    void AnswerHealth(bool authorized)
    {
        const unsigned version = m_parser->get().version();
        const bool keepAlive = m_parser->get().keep_alive();
        m_parser.reset();
        THealthReply health = m_server->Health(Stats());
        if (!authorized)
            health.Body = health.Up ? R"({"status":"ok"})" : R"({"status":"unavailable"})";
        Respond(health.Up ? http::status::ok : http::status::service_unavailable, std::move(health.Body), version,
                keepAlive);
    }

    /// ReadingHeader -> ReadingBody once the body's bytes are taken from the budget, or
    /// -> Writing (503) when they do not fit.
    void AdmitBody(std::int64_t need, std::string_view target)
    {
        // One peer address holds at most its share of the budget, so that a few slow
        // senders cannot shut the others out.
        if (!m_server->ReservePeer(m_address, need))
            return Refuse(http::status::service_unavailable, "server busy", target);
        if (!m_server->Reserve(need)) {
            m_server->UnreservePeer(m_address, need);
            return Refuse(http::status::service_unavailable, "server busy", target);
        }
        m_bodyReserved = need;
        m_parser->body_limit(m_server->Options.BodyLimit);
        m_bodyStart = std::chrono::steady_clock::now();
        m_bodyBytes = 0;
        SetState(TState::ReadingBody);
        BodyDeadline();
        ReadBody();
    }

    /// A body must keep arriving: after a grace time, at the minimum rate (each byte
    /// buys 1/rate seconds more), and whole within the timeout.
    void BodyDeadline()
    {
        const THttpOptions& opt = m_server->Options;
        auto deadline = m_bodyStart + opt.Timeout;
        if (opt.MinBodyRate > 0) {
            const auto earned = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(static_cast<double>(m_bodyBytes) / static_cast<double>(opt.MinBodyRate)));
            deadline = std::min(deadline, m_bodyStart + opt.BodyGrace + earned);
        }
        m_deadline = deadline;
    }

    /// Reads the body: what came with the header is parsed here, so a body that is
    /// whole already is called without another read.
    void ReadBody()
    {
        if (m_buffer.size() > 0) {
            beast::error_code ec;
            const std::size_t used = m_parser->put(m_buffer.data(), ec);
            m_buffer.consume(used);
            if (ec == http::error::need_more)
                ec = {};
            if (ec || m_parser->is_done())
                return OnBody(ec);
            m_bodyBytes += static_cast<std::int64_t>(used);
            BodyDeadline();
        }
        http::async_read_some(m_stream, m_buffer, *m_parser, Completion(&TSession::OnBodyPart));
    }

    /// ReadingBody -> ReadingBody (more of it), or OnBody once it is whole or failed.
    void OnBodyPart(beast::error_code ec, std::size_t bytes)
    {
        if (!ec && !m_parser->is_done()) {
            m_bodyBytes += static_cast<std::int64_t>(bytes);
            BodyDeadline();
            return ReadBody();
        }
        OnBody(ec);
    }

    /// ReadingBody -> Calling, or -> Writing (413, 400) or Closed when the read failed.
    void OnBody(beast::error_code ec)
    {
        if (ReadFailed(ec))
            return;
        // A stop closes an idle connection; a body whose read had already
        // completed then finds its socket closed. Its reply could not be
        // delivered, so the call must not run: applying a delta nobody hears
        // of would leave the client believing it was lost.
        if (!m_stream.is_open())
            return Close();
        // No time-out while the call runs: the reply's write sets its own.
        m_deadline = kNoDeadline;
        SetState(TState::Calling);
        Handle();
    }

    struct TCallResult {
        TRpcOutcome Out;
        double Micros = 0;
    };

    // How a call is handed to the handler and how its outcome comes back to the
    // connection's thread: Handle, Call and Later, and nothing else of the session.
    // Each ends in Answer, on the connection's thread.

    /// Runs the call (TRpcEndpoint::Start): answered here, or, when it went to a call
    /// thread or to the write executor, when its outcome comes (Later).
    void Handle()
    {
        m_callStart = std::chrono::steady_clock::now();
        if (std::optional<TCallResult> result = Call())
            Answer(std::move(*result));
    }

    /// The call's outcome, or nothing when it is answered later.
    std::optional<TCallResult> Call()
    {
        std::optional<TRpcOutcome> out;
        try {
            out = m_server->Rpc(m_parser->get().body(), m_peer, m_later);
        } catch (const std::exception&) {
            // Nothing may escape into the io_context: it would end its thread.
            out.emplace();
            out->Method = "-";
            out->Status = TRpcStatus::Error;
            out->ErrorCode = -32000;
            out->Reply = TRpcEndpoint::ErrorReply(-32000, "server error");
        }
        if (!out)
            return std::nullopt;
        return TCallResult{std::move(*out), MicrosSince(m_callStart)};
    }

    static double MicrosSince(std::chrono::steady_clock::time_point start)
    {
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    }

    /// The completion of a call answered later, asked for by the handler before it
    /// takes the call. It holds the session and its context's work until the outcome
    /// is answered on the connection's thread, and its count in the server's Later
    /// (Run returns only once no completion is left, wherever it is).
    TRpcDone Later()
    {
        THttpServer::TImpl* server = m_server;
        ++server->Later;
        std::shared_ptr<void> counted(nullptr, [server](void*) {
            if (--server->Later == 0)
                server->Later.notify_all();
        });
        return [counted = std::move(counted), self = shared_from_this(),
                work = net::make_work_guard(m_stream.get_executor()),
                start = m_callStart](TRpcMakeOutcome out) mutable {
            // The session and the work go with the answer: nothing of the connection's
            // context is left here once it is posted. The reply is written there.
            THttpServer::TImpl* to = self->m_server;
            const std::size_t context = self->m_context;
            to->Hand(context, [self = std::move(self), out = std::move(out), work = std::move(work), start]() mutable {
                TCallResult result{out(), MicrosSince(start)};
                self->Answer(std::move(result));
            });
        };
    }

    /// Calling -> Writing: the reply, 204 for a notification, or 503 when the reply
    /// does not fit in the budget.
    void Answer(TCallResult result)
    {
        const auto& req = m_parser->get();
        const bool keepAlive = req.keep_alive();
        const unsigned version = req.version();
        // The body's bytes go back to the budget, and the reply's are taken from it
        // until they are written: a reply that does not fit is not held (503; a save's
        // client sends the change again, and a change already stored is accepted).
        m_parser.reset();
        ReleaseBody();
        if (m_server->Log)
            m_server->Log(result.Out, result.Micros);
        const auto need = static_cast<std::int64_t>(result.Out.Reply.size());
        if (result.Out.Reply.empty()) {
            Respond(http::status::no_content, {}, version, keepAlive);
        } else if (!m_server->Reserve(need)) {
            result.Out.Reply = {};
            Refuse(http::status::service_unavailable, "server busy", m_server->Options.RpcPath);
        } else {
            m_replyReserved = need;
            Respond(http::status::ok, std::move(result.Out.Reply), version, keepAlive);
        }
        CheckInvariants();
    }

    /// -> Writing: answers with an error and closes gracefully (or, for a refusal that
    /// left nothing unread, keeps the connection when `keepAlive`). The request and
    /// what its body holds are dropped first.
    void Refuse(http::status status, std::string_view message, std::string_view target, bool keepAlive = false)
    {
        const int code = static_cast<int>(status);
        switch (code) {
        case 401: ++m_server->Unauthorized; break;
        case 503: ++m_server->Busy; break;
        case 413: ++m_server->TooLarge; break;
        case 400:
        case 431: ++m_server->Malformed; break;
        default: break;
        }
        if (m_server->Refusals)
            m_server->Refusals(code, m_peer, LogTarget(target));
        std::string reply = TRpcEndpoint::ErrorReply(code == 401 ? -32000 : -32600, message);
        // Only now: the target and the message may point into the request.
        m_parser.reset();
        ReleaseBody();
        Respond(status, std::move(reply), 11, keepAlive);
    }

    /// -> Writing: writes the reply, its status line and headers, then the body, in
    /// one gather write (the headers are few and fixed, so they are written as text
    /// here rather than through a serializer).
    void Respond(http::status status, std::string body, unsigned version, bool keepAlive)
    {
        SetState(TState::Writing);
        m_keepAlive = keepAlive && !m_server->Stopping;
        m_replyBody = std::move(body);
        std::string& head = m_replyHead;
        head.clear();
        head += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
        char number[24];
        auto end = std::to_chars(number, number + sizeof number, static_cast<unsigned>(status)).ptr;
        head.append(number, end);
        head += ' ';
        const auto reason = http::obsolete_reason(status);
        head.append(reason.data(), reason.size());
        head += "\r\nServer: ger17900-server\r\n";
        if (!m_replyBody.empty())
            head += "Content-Type: application/json\r\n";
        // As HTTP has it: no length for a reply that never has a body.
        if (status != http::status::no_content) {
            end = std::to_chars(number, number + sizeof number, m_replyBody.size()).ptr;
            head += "Content-Length: ";
            head.append(number, end);
            head += "\r\n";
        }
        if (version == 10 && m_keepAlive)
            head += "Connection: keep-alive\r\n";
        else if (version != 10 && !m_keepAlive)
            head += "Connection: close\r\n";
        head += "\r\n";
        ExpiresAfter(m_server->Options.Timeout);
        // Written at once when the socket takes it all (a reply mostly fits its send
        // buffer): no wait for the reactor. What it does not take is written by an
        // asynchronous write.
        std::array<net::const_buffer, 2> buffers{net::buffer(m_replyHead), net::buffer(m_replyBody)};
        beast::error_code ec;
        std::size_t written = m_stream.write_some(buffers, ec);
        if (ec == net::error::would_block || ec == net::error::try_again) {
            ec = {};
            written = 0;
        }
        if (ec || written == m_replyHead.size() + m_replyBody.size())
            return OnWrite(ec, written);
        for (auto& b : buffers) {
            const std::size_t skip = std::min(written, b.size());
            b += skip;
            written -= skip;
        }
        net::async_write(m_stream, buffers, Completion(&TSession::OnWrite));
    }

    /// Writing -> ReadingHeader (keep-alive), Lingering (a close), or Closed (a failed
    /// write, or a stop).
    void OnWrite(beast::error_code ec, std::size_t)
    {
        m_replyBody = {};
        ReleaseReply();
        if (ec)
            return Close();
        if (!m_keepAlive)
            return Linger();
        Read();
    }

    /// Writing -> Lingering, a graceful close: the reply is out, the sending side is
    /// shut, and what the client still sends (the rest of a refused body) is read and
    /// dropped until it stops or the linger time is up, so that the client reads the
    /// reply instead of a reset.
    void Linger()
    {
        m_buffer.clear();
        m_buffer.shrink_to_fit();
        beast::error_code ec;
        m_stream.shutdown(tcp::socket::shutdown_send, ec);
        SetState(TState::Lingering);
        ExpiresAfter(m_server->Options.Linger);
        Drop();
    }

    void Drop()
    {
        // What is dropped needs no room of its own: one scratch buffer per thread.
        thread_local std::array<char, 16384> scratch;
        m_stream.async_read_some(net::buffer(scratch), Completion(&TSession::OnDropped));
    }

    /// Lingering -> Lingering (more dropped), or Closed once the client stops.
    void OnDropped(beast::error_code ec, std::size_t)
    {
        if (ec)
            return Close();
        Drop();
    }

    /// -> Closed: the socket closed, nothing held.
    void Close()
    {
        beast::error_code ec;
        m_stream.shutdown(tcp::socket::shutdown_send, ec);
        m_stream.close(ec);
        m_parser.reset();
        ReleaseBody();
        ReleaseReply();
        m_deadline = kNoDeadline;
        SetState(TState::Closed);
    }

    /// Closes the socket under the operation now pending, which then ends with an
    /// error; its handler makes the transition.
    void Abort()
    {
        m_deadline = kNoDeadline;
        beast::error_code ec;
        m_stream.shutdown(tcp::socket::shutdown_both, ec);
        m_stream.close(ec);
    }

    /// Gives the body's bytes back to the budget and to the peer's share.
    void ReleaseBody()
    {
        if (m_bodyReserved) {
            m_server->Buffered -= m_bodyReserved;
            m_server->UnreservePeer(m_address, m_bodyReserved);
            m_bodyReserved = 0;
        }
    }

    /// Gives the reply's bytes back to the budget.
    void ReleaseReply()
    {
        if (m_replyReserved) {
            m_server->Buffered -= m_replyReserved;
            m_replyReserved = 0;
        }
    }

    THttpStats Stats() const;

    /// The time-out of the operation about to start. A sweep per io_context closes
    /// what has run out, so starting an operation costs no timer of its own.
    void ExpiresAfter(std::chrono::milliseconds timeout) { m_deadline = std::chrono::steady_clock::now() + timeout; }

    static constexpr auto kNoDeadline = std::chrono::steady_clock::time_point::max();

    TState m_state = TState::Accepted;
    tcp::socket m_stream;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    std::string m_replyHead;
    std::string m_replyBody;
    bool m_keepAlive = false;
    THttpServer::TImpl* m_server;
    std::string m_peer;
    std::string m_address;  ///< the peer's address without the port
    /// The body's bytes, taken from the budget and from the peer's share of it.
    std::int64_t m_bodyReserved = 0;
    std::int64_t m_replyReserved = 0;  ///< the reply's bytes, taken from the budget
    std::int64_t m_bodyBytes = 0;      ///< body bytes received so far
    std::chrono::steady_clock::time_point m_bodyStart;
    bool m_admitted = false;  ///< counted among the server's connections (within the cap)
    std::size_t m_context;    ///< index of the io_context that serves it
    /// When the operation now pending times out; none while none is pending (a call
    /// being answered). Read and written on the session's own thread only.
    std::chrono::steady_clock::time_point m_deadline = kNoDeadline;
    /// When the call being handled began, for its log line.
    std::chrono::steady_clock::time_point m_callStart;
    /// Gives the handler the completion of a call it answers later.
    const std::function<TRpcDone()> m_later = [this] { return Later(); };
};

namespace {

THttpStats StatsOf(const THttpServer::TImpl& s)
{
    THttpStats out;
    out.Connections = s.Connections;
    out.ConnectionsPeak = s.ConnectionsPeak;
    out.BufferedBytes = s.Buffered;
    out.BufferedPeak = s.BufferedPeak;
    out.Unauthorized = s.Unauthorized;
    out.Busy = s.Busy;
    out.TooLarge = s.TooLarge;
    out.Malformed = s.Malformed;
    return out;
}

}  // namespace

THttpStats TSession::Stats() const { return StatsOf(*m_server); }

void THttpServer::TImpl::Accept()
{
    const std::size_t index = NextContext++ % Contexts.size();
    net::io_context& target = *Contexts[index];
    Acceptor->async_accept(target, [self = this, index](beast::error_code ec, tcp::socket socket) {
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
        // A reply is first written at once (TSession::Respond): the socket must then
        // answer "would block" instead of blocking.
        socket.non_blocking(true, ignore);
        std::make_shared<TSession>(std::move(socket), self, index)->Start();
        self->Accept();
    });
}

void THttpServer::TImpl::Sweep(std::size_t context)
{
    const auto now = std::chrono::steady_clock::now();
    // A session whose last other reference goes while the sweep holds it is destroyed
    // here, on its own thread, with no lock held.
    bool any = false;
    for (const auto& weak : Registries[context]->Snapshot())
        if (auto session = weak.lock()) {
            any = true;
            session->CloseIfExpired(now);
        }
    // After a stop the sweep ends with the context's last connection, so that the
    // context runs out of work.
    if (Stopping && !any)
        return;
    const auto shortest = std::min(Options.Timeout, Options.Linger);
    const auto every = std::clamp(shortest / 4, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
    Sweeps[context]->expires_after(every);
    Sweeps[context]->async_wait([this, context](beast::error_code ec) {
        if (!ec)
            Sweep(context);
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
    for (auto& registry : Registries)
        for (const auto& weak : registry->Snapshot())
            if (auto session = weak.lock())
                session->CloseIfIdle();
    Drain();
}

void THttpServer::TImpl::Drain()
{
    // Calls in flight finish and are answered with their outcome, however long the
    // storage takes to give it (a save queued behind a lock held by another program
    // waits for the writer); each io_context then runs out of work by itself (its guard is
    // gone, its sweep ends with its last connection). Once no
    // call is left unanswered, a peer that never reads its reply is cut off after 10 s.
    if (const int calls = Calls.load(); calls > 0) {
        // Said once the wait has lasted a second.
        if (++CallTicks == 100 && Options.Notice) {
            Options.Notice("stopping: waiting for the outcome of " + std::to_string(calls) +
                           (calls == 1 ? " call" : " calls") +
                           " in flight (saves in the writer's queue, statements waiting for locks)");
        }
    } else if (InFlight == 0 || ++DrainTicks > 1000) {
        if (DrainTicks > 1000)
            StopAll();
        return;
    }
    DrainTimer->expires_after(std::chrono::milliseconds(10));
    DrainTimer->async_wait([self = this](beast::error_code) { self->Drain(); });
}

THttpServer::THttpServer(THttpOptions options, TRpcHandler rpc, THealthHandler health, TCallLogger log,
                         TRefusalLogger refusals)
    : m_impl(std::make_unique<TImpl>(std::max(1, options.Threads)))
{
    m_impl->Options = std::move(options);
    m_impl->Rpc = std::move(rpc);
    m_impl->Health = std::move(health);
    m_impl->Log = std::move(log);
    m_impl->Refusals = std::move(refusals);
    m_impl->Rules = {m_impl->Options.Token, m_impl->Options.RpcPath, m_impl->Options.BodyLimit};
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
    for (std::size_t i = 0; i < m_impl->Contexts.size(); ++i)
        net::post(*m_impl->Contexts[i], [impl = m_impl.get(), i] { impl->Sweep(i); });
    std::vector<std::thread> workers;
    for (std::size_t i = 1; i < m_impl->Contexts.size(); ++i)
        workers.emplace_back([this, i] { m_impl->Contexts[i]->run(); });
    m_impl->Main().run();
    for (auto& t : workers)
        t.join();
    // After a forced stop a completion may still be on its way (a group commit that
    // outlasted the drain): it must find the contexts it posts to.
    for (int held = m_impl->Later.load(); held != 0; held = m_impl->Later.load())
        m_impl->Later.wait(held);
}

void THttpServer::Stop()
{
    net::post(m_impl->Main(), [impl = m_impl.get()] { impl->BeginStop(); });
}
