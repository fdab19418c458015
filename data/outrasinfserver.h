#pragma once
// The screen's application-server interface: the connection settings of
// netOutrasInf, the six remote methods of GER17900.rdmOutrasInf with their
// argument kinds and order, and EnviaAlteracoes.
//
// Replies of the load and save methods pass CheckResultServ(reply, true, 0) and only
// their payload is handed on; a refusal shows its message and aborts (EAbort). The
// two numbering replies skip the check and are converted straight to a number.
// Transport and server faults raise ENetError / ERemoteError (host/net) unchanged.

#include "host/db/clientdataset.h"
#include "host/net/netconnection.h"

#include <boost/json/value.hpp>

#include <string>

/// Name under which the server registers the remote data module.
inline constexpr const char* kOutrasInfServerName = "GER17900.rdmOutrasInf";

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
/// getPrxOutrasInf(): the next line number; a reply that is not a number raises EServerReply.
double getPrxOutrasInf(TNetConnection& connection);
/// getPrxContasOutrasInf(): the next account-row number; as getPrxOutrasInf.
double getPrxContasOutrasInf(TNetConnection& connection);

/// Sends the pending change log of cds through the save method (setOutrasInf or
/// setContasInf), in this order:
///   1. ChangeCount() <= 0: go to 6 (no call, no animation);
///   2. ActiveShowAvi(main form, 1);
///   3. call method with GetDelta() as its only argument;
///   4. CheckResultServ(reply, true, 0), payload ignored;
///   5. MergeChangeLog();
///   6. DeactiveShowAvi(), in every case;
///   7. an exception of steps 2-5 passes on unchanged after 6.
/// On any failure the change log stays as it was, to go with the next send.
void EnviaAlteracoes(TNetConnection& connection, TClientDataSet& cds, const std::string& method);
