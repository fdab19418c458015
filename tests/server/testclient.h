#pragma once
// Blocking keep-alive HTTP client for the server tests and benchmarks, plus
// helpers that build JSON-RPC requests and change logs.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <optional>
#include <string>

class TTestClient {
public:
    struct TReply {
        int Status = 0;
        std::string Body;
        boost::json::value Json() const { return boost::json::parse(Body); }
    };

    explicit TTestClient(unsigned short port, std::string token = {}) : m_port(port), m_token(std::move(token)) {}

    /// One request; reconnects once when the kept-alive connection was closed.
    TReply Send(boost::beast::http::verb verb, const std::string& target, const std::string& body)
    {
        for (int attempt = 0;; ++attempt) {
            try {
                return SendOnce(verb, target, body);
            } catch (const boost::system::system_error&) {
                m_stream.reset();
                if (attempt > 0)
                    throw;
            }
        }
    }
    TReply Post(const std::string& body)
    {
        return Send(boost::beast::http::verb::post, "/GER17900.rdmOutrasInf", body);
    }
    TReply Get(const std::string& target) { return Send(boost::beast::http::verb::get, target, {}); }

    /// Calls a method and answers the whole reply object.
    boost::json::object Call(const std::string& method, boost::json::array params = {})
    {
        boost::json::object req{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}, {"id", ++m_id}};
        return Post(boost::json::serialize(req)).Json().as_object();
    }
    /// The "value" of a successful call; throws std::runtime_error on an error reply.
    boost::json::value Value(const std::string& method, boost::json::array params = {})
    {
        auto reply = Call(method, std::move(params));
        if (!reply.contains("result"))
            throw std::runtime_error(method + " failed: " + boost::json::serialize(reply));
        return reply["result"].as_object()["value"];
    }

private:
    TReply SendOnce(boost::beast::http::verb verb, const std::string& target, const std::string& body)
    {
        namespace http = boost::beast::http;
        if (!m_stream) {
            m_stream.emplace(m_io);
            m_stream->connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), m_port));
            m_stream->socket().set_option(boost::asio::ip::tcp::no_delay(true));
        }
        http::request<http::string_body> req(verb, target, 11);
        req.set(http::field::host, "127.0.0.1");
        if (!m_token.empty())
            req.set(http::field::authorization, "Bearer " + m_token);
        if (!body.empty())
            req.set(http::field::content_type, "application/json");
        req.body() = body;
        req.prepare_payload();
        http::write(*m_stream, req);
        boost::beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        http::read(*m_stream, buffer, parser);
        auto& res = parser.get();
        TReply out{static_cast<int>(res.result_int()), res.body()};
        if (!res.keep_alive())
            m_stream.reset();
        return out;
    }

    boost::asio::io_context m_io;
    std::optional<boost::beast::tcp_stream> m_stream;
    unsigned short m_port;
    std::string m_token;
    long m_id = 0;
};

/// The fields of cdsOutrasInf and cdsContas as the screen declares them.
inline boost::json::array LineFieldsJson()
{
    return boost::json::parse(R"([{"name":"NRSEQY672","type":"real"},{"name":"CDREGY672","type":"real"},
        {"name":"DSREGY672","type":"string","size":500},{"name":"CDEMPRESA","type":"string","size":2},
        {"name":"DTREFERENCIA","type":"datetime"},{"name":"IDTIPO","type":"string","size":1},
        {"name":"VRREGY672EMPR","type":"real"},{"name":"NRSEQUENCIAL","type":"real"}])")
        .as_array();
}

inline boost::json::array AccountFieldsJson()
{
    return boost::json::parse(R"([{"name":"NRSEQUENCIAL","type":"real"},{"name":"CDCONTCTBL","type":"string","size":20},
        {"name":"NMCONTCTBL","type":"string","size":40},{"name":"NRSEQY672EMPR","type":"real"}])")
        .as_array();
}

/// A change of a delta: op "update" with old and new, "delete" with old, "insert" with new.
inline boost::json::object Change(const std::string& op, const boost::json::value& oldRow,
                                  const boost::json::value& newRow)
{
    boost::json::object c{{"op", op}};
    if (op != "insert")
        c["old"] = oldRow;
    if (op != "delete")
        c["new"] = newRow;
    return c;
}

inline boost::json::object Delta(boost::json::array fields, boost::json::array changes)
{
    return {{"fields", std::move(fields)}, {"changes", std::move(changes)}};
}
