#include "tests/server/testclient.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <optional>

namespace http = boost::beast::http;

struct TTestClient::TConnection {
    // Declared before the stream so that it is destroyed after it.
    boost::asio::io_context Io;
    std::optional<boost::beast::tcp_stream> Stream;
};

TTestClient::TTestClient(unsigned short port, std::string token)
    : m_connection(std::make_unique<TConnection>()), m_port(port), m_token(std::move(token))
{}

// Defined here, where TConnection is complete, because unique_ptr needs the full type to delete
// it.
TTestClient::~TTestClient() = default;

TTestClient::TReply TTestClient::Send(const std::string& method, const std::string& target, const std::string& body)
{
    for (int attempt = 0;; ++attempt) {
        try {
            return SendOnce(method, target, body);
        } catch (const boost::system::system_error&) {
            // SendOnce connects only when the optional is empty, so the failed stream has to go
            // before the second attempt.
            m_connection->Stream.reset();
            if (attempt > 0)
                throw;
        }
    }
}

TTestClient::TReply TTestClient::SendOnce(const std::string& method, const std::string& target, const std::string& body)
{
    auto& stream = m_connection->Stream;
    if (!stream) {
        stream.emplace(m_connection->Io);
        stream->connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), m_port));
        stream->socket().set_option(boost::asio::ip::tcp::no_delay(true));
        ++m_connects;
    }
    const http::verb verb = http::string_to_verb(method);
    // This exception is no system_error, so Send passes it on without a retry.
    if (verb == http::verb::unknown)
        throw std::invalid_argument("TTestClient: unknown HTTP method " + method);
    http::request<http::string_body> req(verb, target, 11);
    req.set(http::field::host, "127.0.0.1");
    if (!m_token.empty())
        req.set(http::field::authorization, "Bearer " + m_token);
    if (!body.empty())
        req.set(http::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
    http::write(*stream, req);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // A larger reply makes the read below fail with a system_error.
    parser.body_limit(64 * 1024 * 1024);
    http::read(*stream, buffer, parser);
    auto& res = parser.get();
    TReply out{static_cast<int>(res.result_int()), res.body()};
    if (!res.keep_alive())
        stream.reset();
    return out;
}
