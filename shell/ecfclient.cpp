#include "shell/ecfclient.h"

#include "host/config/config.h"
#include "host/db/base64.h"
#include "host/db/datapacket.h"
#include "host/net/netconnection.h"

#include <boost/json.hpp>

#include <stdexcept>

namespace json = boost::json;

namespace {

const json::value& Member(const json::object& o, const char* name)
{
    const json::value* v = o.if_contains(name);
    if (v == nullptr)
        throw std::runtime_error(std::string("resposta inesperada do servidor: falta \"") + name + "\"");
    return *v;
}

std::string Text(const json::object& o, const char* name)
{
    const json::value& v = Member(o, name);
    if (!v.is_string())
        throw std::runtime_error(std::string("resposta inesperada do servidor: \"") + name + "\" não é texto");
    return std::string(v.get_string());
}

double Number(const json::object& o, const char* name)
{
    const json::value& v = Member(o, name);
    if (!v.is_number())
        throw std::runtime_error(std::string("resposta inesperada do servidor: \"") + name + "\" não é número");
    return v.to_number<double>();
}

const json::array& List(const json::object& o, const char* name)
{
    const json::value& v = Member(o, name);
    if (!v.is_array())
        throw std::runtime_error(std::string("resposta inesperada do servidor: \"") + name + "\" não é lista");
    return v.get_array();
}

const json::object& Object(const json::value& v)
{
    if (!v.is_object())
        throw std::runtime_error("resposta inesperada do servidor");
    return v.get_object();
}

/// Reads ok / message; answers the data object when ok.
const json::object* Envelope(const json::value& reply, TEcfReply& out)
{
    const json::object& o = Object(reply);
    const json::value& ok = Member(o, "ok");
    if (!ok.is_bool())
        throw std::runtime_error("resposta inesperada do servidor: \"ok\"");
    out.Ok = ok.get_bool();
    if (!out.Ok) {
        const std::string message = Text(o, "message");
        std::size_t start = 0;
        for (;;) {
            const auto nl = message.find('\n', start);
            const std::string line = message.substr(start, nl == std::string::npos ? nl : nl - start);
            if (start == 0)
                out.Message = line;
            else
                out.Details.push_back(line);
            if (nl == std::string::npos)
                break;
            start = nl + 1;
        }
        return nullptr;
    }
    return &Object(Member(o, "data"));
}

}  // namespace

TEcfClient::TEcfClient(const TConfig& cfg) : m_connection(std::make_unique<TNetConnection>(cfg))
{
    m_connection->SetServerName("GER17900.rdmOutrasInf");
}

TEcfClient::~TEcfClient() = default;

TEcfRecordReply TEcfClient::Registro(const std::string& company, int year, const std::string& escrituracao,
                                     int formaTrib)
{
    double date = EncodeDate(year, 12, 31);
    const json::value reply = m_connection->AppServer().Call(
        "getRegistroY672", {TRemoteArg::Text(company), TRemoteArg::ByRef(date), TRemoteArg::Text(escrituracao),
                            TRemoteArg::Real(static_cast<double>(formaTrib))});
    TEcfRecordReply out;
    const json::object* data = Envelope(reply, out);
    if (data == nullptr)
        return out;
    out.Record = Text(*data, "record");
    for (const json::value& f : List(*data, "findings")) {
        const json::object& o = Object(f);
        out.Findings.push_back({Text(o, "level"), static_cast<int>(Number(o, "code")), Text(o, "message")});
    }
    for (const json::value& v : List(*data, "values")) {
        const json::object& o = Object(v);
        TEcfLineValue line{static_cast<int>(Number(o, "code")), Text(o, "type"), Number(o, "value"), {}};
        for (const json::value& a : List(o, "accounts")) {
            const json::object& account = Object(a);
            line.Accounts.push_back({Text(account, "code"), Number(account, "value"), {}});
        }
        out.Values.push_back(std::move(line));
    }
    // Servers before the stored profile send neither part.
    if (data->contains("unlinked"))
        for (const json::value& u : List(*data, "unlinked")) {
            const json::object& o = Object(u);
            out.Unlinked.push_back({Text(o, "code"), Number(o, "opening"), Number(o, "closing"), Text(o, "message")});
        }
    if (data->contains("profile")) {
        const json::object& p = Object(data->at("profile"));
        out.Profile = {Text(p, "escrituracao"), static_cast<int>(Number(p, "formaTrib")), Text(p, "source"),
                       Text(p, "message")};
    }
    // Servers that describe the record's fields send them too, with the accounts' names.
    if (const json::value* names = data->if_contains("accountNames"); names && names->is_object())
        for (TEcfLineValue& line : out.Values)
            for (TEcfAccountValue& a : line.Accounts)
                if (const json::value* name = names->as_object().if_contains(a.Code); name && name->is_string())
                    a.Name = std::string(name->as_string());
    if (data->contains("companyName"))
        out.CompanyName = Text(*data, "companyName");
    if (data->contains("fields"))
        for (const json::value& f : List(*data, "fields")) {
            const json::object& o = Object(f);
            out.Fields.push_back({static_cast<int>(Number(o, "number")), Text(o, "name"),
                                  static_cast<int>(Number(o, "code")), Text(o, "type")});
        }
    return out;
}

int TEcfRecordReply::Errors() const
{
    int n = 0;
    for (const TEcfFinding& f : Findings)
        n += f.Level == "ERRO" ? 1 : 0;
    return n;
}

TEcfReply TEcfClient::SetProfile(const std::string& company, int year, const std::string& escrituracao, int formaTrib)
{
    const json::value reply = m_connection->AppServer().Call(
        "setPerfilEcf", {TRemoteArg::Text(company), TRemoteArg::Real(static_cast<double>(year)),
                         TRemoteArg::Text(escrituracao), TRemoteArg::Real(static_cast<double>(formaTrib))});
    TEcfReply out;
    Envelope(reply, out);
    return out;
}

TEcfImportReply TEcfClient::Import(const std::string& company, int year, const std::string& fileBytes)
{
    const json::value reply = m_connection->AppServer().Call(
        "importBalancete", {TRemoteArg::Text(company), TRemoteArg::Real(static_cast<double>(year)),
                            TRemoteArg::Text(EncodeBase64(fileBytes))});
    TEcfImportReply out;
    if (const json::object* data = Envelope(reply, out)) {
        out.Accounts = static_cast<long long>(Number(*data, "accounts"));
        out.Replaced = static_cast<long long>(Number(*data, "replaced"));
        if (data->contains("synthetic"))
            out.Synthetic = static_cast<int>(Number(*data, "synthetic"));
        if (data->contains("totals"))
            out.Totals = static_cast<int>(Number(*data, "totals"));
        if (data->contains("notices"))
            for (const json::value& n : List(*data, "notices")) {
                const json::object& o = Object(n);
                out.Notices.push_back("linha " + std::to_string(static_cast<int>(Number(o, "line"))) + ": " +
                                      Text(o, "message"));
            }
    }
    return out;
}

TEcfMergeReply TEcfClient::MergeEcf(const std::string& company, int year, const std::string& fileBytes, bool force)
{
    const json::value reply = m_connection->AppServer().Call(
        "mergeEcf", {TRemoteArg::Text(company), TRemoteArg::Real(static_cast<double>(year)),
                     TRemoteArg::Text(EncodeBase64(fileBytes)), TRemoteArg::Packet(json::value(force))});
    TEcfMergeReply out;
    const json::object* data = Envelope(reply, out);
    const json::object& o = data ? *data : Object(reply);
    if (o.contains("errors"))
        out.Errors = static_cast<int>(Number(o, "errors"));
    if (data == nullptr)
        return out;
    auto file = DecodeBase64(Text(*data, "file"));
    if (!file)
        throw std::runtime_error("resposta inesperada do servidor: \"file\"");
    out.File = std::move(*file);
    out.Replaced = Member(*data, "replaced").is_bool() && Member(*data, "replaced").get_bool();
    if (data->contains("cnpj"))
        out.Cnpj = Text(*data, "cnpj");
    return out;
}

TEcfSummaryReply TEcfClient::Registros(int year)
{
    const json::value reply =
        m_connection->AppServer().Call("getRegistrosY672", {TRemoteArg::Real(static_cast<double>(year))});
    TEcfSummaryReply out;
    const json::object* data = Envelope(reply, out);
    if (data == nullptr)
        return out;
    for (const json::value& c : List(*data, "companies")) {
        const json::object& o = Object(c);
        TEcfSummaryReply::TCompany company{Text(o, "company"), Text(o, "name"), 0, 0, {}, {}};
        if (o.contains("record")) {
            company.Record = Text(o, "record");
            company.Errors = static_cast<int>(Number(o, "errors"));
            company.Warnings = static_cast<int>(Number(o, "warnings"));
        } else {
            company.Message = Text(o, "message");
        }
        out.Companies.push_back(std::move(company));
    }
    return out;
}

TEcfCopyReply TEcfClient::Copy(const std::string& company, int from, int to, bool replace)
{
    const json::value reply = m_connection->AppServer().Call(
        "copyYear", {TRemoteArg::Text(company), TRemoteArg::Real(static_cast<double>(from)),
                     TRemoteArg::Real(static_cast<double>(to)), TRemoteArg::Packet(json::value(replace))});
    TEcfCopyReply out;
    const json::object* data = Envelope(reply, out);
    if (data == nullptr)
        return out;
    for (const json::value& c : List(*data, "copied")) {
        const json::object& o = Object(c);
        out.Copied.push_back({static_cast<int>(Number(o, "code")), static_cast<int>(Number(o, "from")), Text(o, "type"),
                              static_cast<int>(Number(o, "accounts"))});
    }
    for (const json::value& l : List(*data, "leftOut")) {
        const json::object& o = Object(l);
        out.LeftOut.push_back({"", static_cast<int>(Number(o, "code")), Text(o, "message")});
    }
    out.Replaced = static_cast<int>(Number(*data, "replaced"));
    out.AccountsCopied = static_cast<int>(Number(*data, "accounts"));
    return out;
}
