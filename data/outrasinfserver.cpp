/*
 * Carries the screen's remote calls over a TNetConnection that SetupNetOutrasInf has prepared.
 * Load and save replies pass through CheckResultServ, while numbering replies go to NumberReply.
 * EnviaAlteracoes sends a data set's pending changes and merges them locally once the server has
 * accepted them.
 */
#include "data/outrasinfserver.h"

#include "host/nor/consiste.h"
#include "host/nor/norvela.h"
#include "host/nor/showavi.h"
#include "host/vcl/forms.h"

#include <boost/json/serialize.hpp>

namespace {

double NumberReply(const boost::json::value& reply, const char* method)
{
    // Numbering replies skip CheckResultServ, so an object such as {"ok":false} also ends here as
    // EServerReply.
    if (!reply.is_number())
        throw EServerReply(std::string(method) +
                           ": a resposta do servidor não é um número: " + boost::json::serialize(reply));
    return reply.to_number<double>();
}

}  // namespace

void SetupNetOutrasInf(TNetConnection& connection)
{
    connection.SetServerName(kOutrasInfServerName);
    connection.SetThrowException(false);
    // Host and port are left to the handler, so they are read when it runs, not at setup.
    connection.BeforeConnect = netOutrasInfBeforeConnect;
}

void netOutrasInfBeforeConnect(TNetConnection& sender)
{
    sender.SetHost(WebURL());
    sender.SetPort(WebPort());
}

boost::json::value getInformacoes(TNetConnection& connection, const std::string& cdEmpresa, double& dtData)
{
    const boost::json::value reply =
        connection.AppServer().Call("getInformacoes", {TRemoteArg::Text(cdEmpresa), TRemoteArg::ByRef(dtData)});
    return CheckResultServ(reply, true, 0);
}

boost::json::value getContasInf(TNetConnection& connection, double nrSequencial)
{
    const boost::json::value reply = connection.AppServer().Call("getContasInf", {TRemoteArg::Real(nrSequencial)});
    return CheckResultServ(reply, true, 0);
}

void setOutrasInf(TNetConnection& connection, const TDeltaPacket& delta)
{
    // A refusal leaves by exception, so a normal return means the save was accepted.
    CheckResultServ(connection.AppServer().Call("setOutrasInf", {TRemoteArg::Delta(delta)}), true, 0);
}

void setContasInf(TNetConnection& connection, const TDeltaPacket& delta)
{
    CheckResultServ(connection.AppServer().Call("setContasInf", {TRemoteArg::Delta(delta)}), true, 0);
}

double getPrxOutrasInf(TNetConnection& connection)
{
    return NumberReply(connection.AppServer().Call("getPrxOutrasInf"), "getPrxOutrasInf");
}

double getPrxContasOutrasInf(TNetConnection& connection)
{
    return NumberReply(connection.AppServer().Call("getPrxContasOutrasInf"), "getPrxContasOutrasInf");
}

void EnviaAlteracoes(TNetConnection& connection, TClientDataSet& cds, const std::string& method)
{
    // Nothing pending: no call and no animation. Only an animation started here is
    // stopped here, so an outer one (the animations nest) keeps running.
    if (cds.ChangeCount() <= 0)
        return;
    // Without an Application object the animation gets a null form.
    ActiveShowAvi(Application ? Application->MainForm() : nullptr, 1);
    try {
        const boost::json::value reply = connection.AppServer().Call(method, {TRemoteArg::Delta(cds.GetDelta())});
        CheckResultServ(reply, true, 0);
        // Must follow the check: merging earlier would drop pending edits that the server then
        // refuses.
        cds.MergeChangeLog();
    } catch (...) {
        // Catches everything, EAbort included, and the bare throw keeps the exception's own type
        // for the caller.
        DeactiveShowAvi();
        throw;
    }
    // Kept outside the try, so an exception from it cannot reach the handler and stop the
    // animation twice.
    DeactiveShowAvi();
}
