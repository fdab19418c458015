#pragma once
// Blocking keep-alive HTTP client for the server tests and benchmarks, plus
// helpers that build JSON-RPC requests and change logs. The HTTP side is in
// testclient.cpp (library server_testclient), so a test that only calls methods
// compiles no HTTP code of its own.

#include <boost/json.hpp>

#include <memory>
#include <stdexcept>
#include <string>

class TTestClient {
public:
    struct TReply {
        int Status = 0;
        std::string Body;
        boost::json::value Json() const { return boost::json::parse(Body); }
    };

    explicit TTestClient(unsigned short port, std::string token = {});
    ~TTestClient();
    TTestClient(const TTestClient&) = delete;
    TTestClient& operator=(const TTestClient&) = delete;

    /// One request ("GET", "POST", ...); reconnects once when the kept-alive
    /// connection was closed.
    TReply Send(const std::string& method, const std::string& target, const std::string& body);
    TReply Post(const std::string& body) { return Send("POST", "/GER17900.rdmOutrasInf", body); }
    TReply Get(const std::string& target) { return Send("GET", target, {}); }
    /// Sockets opened so far (the first connect and every reconnect).
    int Connects() const { return m_connects; }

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
    struct TConnection;
    TReply SendOnce(const std::string& method, const std::string& target, const std::string& body);

    std::unique_ptr<TConnection> m_connection;
    unsigned short m_port;
    std::string m_token;
    long m_id = 0;
    int m_connects = 0;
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
