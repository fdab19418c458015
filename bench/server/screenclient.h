#pragma once
// The screen's six calls of GER17900.rdmOutrasInf over one keep-alive connection,
// for the server's load benchmarks (bench_server, bench_office). Each request is
// written and each reply read by the client's own JSON-RPC core (TRpcCall, as
// TNetConnection uses it), so arguments, change logs and dates travel in the
// client's own forms; the HTTP side is the tests' keep-alive client. (The screen's
// own interface, screencalls/, goes through TNetConnection, whose waits are the
// process's one user-interface thread's; here every simulated user has a thread.)
//
// A reply of a load or save call is checked as the screen checks it: {"ok":true}
// hands on its data, {"ok":false,"message":M} raises ECallRefused. Anything else
// raises too: a JSON-RPC error ERemoteError, a reply of another form ENetError or
// EPacketError, a broken connection boost::system::system_error.

#include "host/db/datapacket.h"
#include "tests/server/testclient.h"

#include <boost/json/value.hpp>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class TRemoteArg;

/// The server refused a call ({"ok":false}); what() names the method and the
/// server's message.
class ECallRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TScreenClient {
public:
    explicit TScreenClient(unsigned short port);

    /// getInformacoes(company, reference date by reference): the lines. `date`
    /// receives what the server leaves in it.
    TDataPacket GetInformacoes(const std::string& company, double& date);
    /// getContasInf(line number): the line's accounts.
    TDataPacket GetContasInf(double line);
    void SetOutrasInf(const TDeltaPacket& delta);
    void SetContasInf(const TDeltaPacket& delta);
    double GetPrxOutrasInf();
    double GetPrxContasOutrasInf();

    /// Posts a loaded line `old`, edited into `now`, as the screen's post does: a
    /// number from getPrxOutrasInf first when the line has none (a template line),
    /// then setOutrasInf with the one-change log. Answers the line as sent.
    TRow PostLine(const std::vector<TFieldDef>& fields, const TRow& old, TRow now);
    /// Posts a new account row as the screen's post does: a number from
    /// getPrxContasOutrasInf when it has none, then setContasInf with its insert.
    /// Answers the row as sent.
    TRow PostAccount(const std::vector<TFieldDef>& fields, TRow row);

    /// Sockets opened so far: one per connection, more when it was opened again.
    int Connects() const { return m_client.Connects(); }

private:
    /// The "value" of a call's reply.
    boost::json::value Call(std::string_view method, const std::vector<TRemoteArg>& args);
    /// The checked payload of a load or save reply (null when it carries none).
    boost::json::value Payload(std::string_view method, const std::vector<TRemoteArg>& args);
    double Number(std::string_view method);

    TTestClient m_client;
    std::string m_where;
    std::uint64_t m_nextId = 1;
};

/// Position of the field `name` in fields; throws std::invalid_argument when absent.
std::size_t FieldIndex(const std::vector<TFieldDef>& fields, std::string_view name);

/// The value at `percent` (0..100) of values sorted ascending: the one at the
/// nearest rank below; 0 when there are none.
inline double SortedPercentile(const std::vector<double>& sorted, std::size_t percent)
{
    if (sorted.empty())
        return 0;
    return sorted[std::min(sorted.size() * percent / 100, sorted.size() - 1)];
}
