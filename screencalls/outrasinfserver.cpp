#include "screencalls/outrasinfserver.h"

#include "host/config/hostlog.h"
#include "host/nor/norvela.h"
#include "host/nor/showavi.h"
#include "host/vcl/forms.h"

#include <boost/json/serialize.hpp>

namespace {

// The reply as it came, cut short for the log: a malformed reply may be a whole packet.
std::string Shown(const boost::json::value& reply)
{
    std::string text = boost::json::serialize(reply);
    if (text.size() > 300) {
        std::size_t cut = 300;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;  // not inside a UTF-8 sequence
        text = text.substr(0, cut) + "...";
    }
    return text;
}

[[noreturn]] void NoAnswer(const std::string& method, const std::string& detail)
{
    HostLog("GER17900: " + method + ": sem resposta utilizável do servidor de aplicação: " + detail);
    throw ENoServerAnswer(method, detail);
}

// JSON-RPC's server error: the server could not carry the call out (its storage
// failed); the same call may go through later.
constexpr int kServerError = -32000;

// Calls method. A transport fault or a server error is no usable answer. Any other
// JSON-RPC error (parse error, invalid request or params, unknown method) says the
// server refused the request as it stands before applying anything of it: sending
// it again can never succeed, so it is a refusal, or the change would stay pending
// for good and block every later save.
boost::json::value Call(TNetConnection& connection, const std::string& method, const std::vector<TRemoteArg>& args)
{
    try {
        return connection.AppServer().Call(method, args);
    } catch (const ENetError& e) {
        NoAnswer(method, e.what());
    } catch (const ERemoteError& e) {
        const std::string detail = "erro JSON-RPC " + std::to_string(e.Code()) + ": " + e.what();
        if (e.Code() == kServerError)
            NoAnswer(method, detail);
        HostLog("GER17900: " + method + ": pedido recusado pelo servidor de aplicação: " + detail);
        throw ERefusedByServer(method, "O servidor de aplicação recusou o pedido por não poder lê-lo (" + method +
                                           ", erro " + std::to_string(e.Code()) + ").");
    }
}

// The payload of a load or save reply (null when it carries none).
boost::json::value Payload(const boost::json::value& reply, const std::string& method)
{
    const boost::json::object* object = reply.if_object();
    const boost::json::value* ok = object ? object->if_contains("ok") : nullptr;
    if (ok == nullptr || !ok->is_bool())
        NoAnswer(method, "resposta fora da forma combinada: " + Shown(reply));
    if (ok->as_bool()) {
        const boost::json::value* data = object->if_contains("data");
        return data != nullptr ? *data : boost::json::value();
    }
    const boost::json::value* message = object->if_contains("message");
    if (message == nullptr || !message->is_string())
        NoAnswer(method, "recusa sem mensagem: " + Shown(reply));
    const std::string text(message->as_string());
    HostLog("GER17900: " + method + ": recusado pelo servidor de aplicação: " + text);
    throw ERefusedByServer(method, text);
}

double NumberReply(const boost::json::value& reply, const std::string& method)
{
    if (!reply.is_number())
        NoAnswer(method, "a resposta não é um número: " + Shown(reply));
    return reply.to_number<double>();
}

}  // namespace

void SetupNetOutrasInf(TNetConnection& connection)
{
    connection.SetServerName(kOutrasInfServerName);
    connection.SetThrowException(false);
    connection.BeforeConnect = netOutrasInfBeforeConnect;
}

void netOutrasInfBeforeConnect(TNetConnection& sender)
{
    sender.SetHost(WebURL());
    sender.SetPort(WebPort());
}

boost::json::value getInformacoes(TNetConnection& connection, const std::string& cdEmpresa, double& dtData)
{
    const std::string method = "getInformacoes";
    return Payload(Call(connection, method, {TRemoteArg::Text(cdEmpresa), TRemoteArg::ByRef(dtData)}), method);
}

boost::json::value getContasInf(TNetConnection& connection, double nrSequencial)
{
    const std::string method = "getContasInf";
    return Payload(Call(connection, method, {TRemoteArg::Real(nrSequencial)}), method);
}

void setOutrasInf(TNetConnection& connection, const TDeltaPacket& delta)
{
    const std::string method = "setOutrasInf";
    Payload(Call(connection, method, {TRemoteArg::Delta(delta)}), method);
}

void setContasInf(TNetConnection& connection, const TDeltaPacket& delta)
{
    const std::string method = "setContasInf";
    Payload(Call(connection, method, {TRemoteArg::Delta(delta)}), method);
}

double getPrxOutrasInf(TNetConnection& connection)
{
    const std::string method = "getPrxOutrasInf";
    return NumberReply(Call(connection, method, {}), method);
}

double getPrxContasOutrasInf(TNetConnection& connection)
{
    const std::string method = "getPrxContasOutrasInf";
    return NumberReply(Call(connection, method, {}), method);
}

void EnviaAlteracoes(TNetConnection& connection, TClientDataSet& cds, const std::string& method)
{
    // Nothing pending: no call and no animation. Only an animation started here is
    // stopped here, so an outer one (the animations nest) keeps running.
    if (cds.ChangeCount() <= 0)
        return;
    ActiveShowAvi(Application ? Application->MainForm() : nullptr, 1);
    try {
        Payload(Call(connection, method, {TRemoteArg::Delta(cds.GetDelta())}), method);
        cds.MergeChangeLog();
    } catch (...) {
        DeactiveShowAvi();
        throw;
    }
    DeactiveShowAvi();
}
