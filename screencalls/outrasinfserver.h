#pragma once
// The screen's application-server interface: the connection settings of
// netOutrasInf, the six remote methods of GER17900.rdmOutrasInf with their
// argument kinds and order, and EnviaAlteracoes.
//
// Every reply of the load and save methods is checked as CheckResultServ checks
// it, and told apart by what it means for the user's work:
//   {"ok":true,"data":D}         the payload D is handed on;
//   {"ok":false,"message":M}     a refusal (ERefusedByServer): final, the server
//                                applied nothing of the call;
//   a JSON-RPC error other than  a refusal as well: the server could not read the
//   -32000                       request (parse error, invalid request or params,
//                                unknown method) and applied nothing of it;
//   anything else                no usable answer (ENoServerAnswer): the server
//                                could not be reached, the connection broke or
//                                timed out, the server answered with a server
//                                error (-32000), or the reply is not of the agreed
//                                form. The server may or may not have applied the
//                                call.
// The two numbering replies skip the check: a reply that is not a number is no
// usable answer. Neither exception shows anything; the caller tells the user.
// Each failure is written to the host's log (HostLog) with its technical detail:
// method, address, the reply as it came.

#include "host/db/clientdataset.h"
#include "host/net/netconnection.h"

#include <boost/json/value.hpp>

#include <stdexcept>
#include <string>

/// Name under which the server registers the remote data module.
inline constexpr const char* kOutrasInfServerName = "GER17900.rdmOutrasInf";

/// The server refused the call with {"ok":false,"message":M}; what() is M, the
/// server's text for the user.
class ERefusedByServer : public std::runtime_error {
public:
    ERefusedByServer(std::string method, const std::string& message)
        : std::runtime_error(message), m_method(std::move(method))
    {}
    const std::string& Method() const { return m_method; }

private:
    std::string m_method;
};

/// The call got no usable answer; what() is the technical detail (for the log,
/// not for the user).
class ENoServerAnswer : public std::runtime_error {
public:
    ENoServerAnswer(std::string method, const std::string& detail)
        : std::runtime_error(detail), m_method(std::move(method))
    {}
    const std::string& Method() const { return m_method; }

private:
    std::string m_method;
};

/// Gives connection the settings of netOutrasInf: ServerName, ThrowException false
/// and netOutrasInfBeforeConnect as its before-connect handler.
void SetupNetOutrasInf(TNetConnection& connection);

/// Before-connect handler: Host from WebURL, then Port from WebPort.
void netOutrasInfBeforeConnect(TNetConnection& sender);

/// getInformacoes(company code: text, reference date: date-time by reference).
/// Returns the checked payload (the lines' data packet); dtData holds what the
/// server left in it.
boost::json::value getInformacoes(TNetConnection& connection, const std::string& cdEmpresa, double& dtData);
/// getContasInf(line number: real). Returns the checked payload (the accounts' packet).
boost::json::value getContasInf(TNetConnection& connection, double nrSequencial);
/// setOutrasInf(change log: data packet); the reply is checked, its payload unused.
void setOutrasInf(TNetConnection& connection, const TDeltaPacket& delta);
/// setContasInf(change log: data packet); the reply is checked, its payload unused.
void setContasInf(TNetConnection& connection, const TDeltaPacket& delta);
/// getPrxOutrasInf(): the next line number.
double getPrxOutrasInf(TNetConnection& connection);
/// getPrxContasOutrasInf(): the next account-row number.
double getPrxContasOutrasInf(TNetConnection& connection);

/// Sends the pending change log of cds through the save method (setOutrasInf or
/// setContasInf), in this order:
///   1. ChangeCount() <= 0: go to 6 (no call, no animation);
///   2. ActiveShowAvi(main form, 1);
///   3. call method with GetDelta() as its only argument;
///   4. check the reply (above), payload ignored;
///   5. MergeChangeLog();
///   6. DeactiveShowAvi(), in every case;
///   7. an exception of steps 2-5 passes on after 6.
/// On any failure the change log stays as it was: after ENoServerAnswer it goes
/// with the next send; after ERefusedByServer it is the caller's to drop.
void EnviaAlteracoes(TNetConnection& connection, TClientDataSet& cds, const std::string& method);
