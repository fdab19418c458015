#include "server/ecfrpc.h"

#include "host/db/datapacket.h"
#include "server/ecfcommon.h"
#include "server/ecfcopy.h"
#include "server/ecflayout.h"
#include "server/ecfprofile.h"
#include "server/ecfrecord.h"
#include "server/rdmoutrasinf.h"
#include "server/trialbalance.h"

#include <boost/json.hpp>

#include <cmath>

namespace json = boost::json;

namespace {

/// A whole year, 1 to 9999 (a number argument).
void YearCheck(const TRpcArgs& args, std::size_t i)
{
    const double d = args.Number(i);
    if (d != std::floor(d) || d < 1 || d > 9999)
        throw EInvalidParams("argument " + std::to_string(i) + " must be a year");
}

/// The kind of bookkeeping: "L", "C" or "" (not given).
void EscrituracaoCheck(const TRpcArgs& args, std::size_t i)
{
    const std::string& esc = args.Text(i);
    if (!esc.empty() && esc != "L" && esc != "C")
        throw EInvalidParams("argument " + std::to_string(i) + " must be \"L\", \"C\" or \"\"");
}

/// The form of taxation: a whole number from 0 (not given) to 9.
void FormaTribCheck(const TRpcArgs& args, std::size_t i)
{
    const double forma = args.Number(i);
    if (forma != std::floor(forma) || forma < 0 || forma > 9)
        throw EInvalidParams("argument " + std::to_string(i) + " must be a whole number from 0 to 9");
}

int Year(const TRpcArgs& args, std::size_t i) { return static_cast<int>(args.Number(i)); }

/// An amount as it travels: a whole number without a fraction, as the other
/// replies write numbers.
json::value Amount(TCents cents)
{
    if (cents % 100 == 0 && cents / 100 < 9000000000000000 && cents / 100 > -9000000000000000)
        return static_cast<std::int64_t>(cents / 100);
    return ValueOfCents(cents);
}

json::object Refusal(const std::string& message) { return {{"ok", false}, {"message", message}}; }

json::object Done(json::value data) { return {{"ok", true}, {"data", std::move(data)}}; }

const char* SourceName(TProfileSource source)
{
    switch (source) {
    case TProfileSource::None: return "none";
    case TProfileSource::Stored: return "stored";
    case TProfileSource::Options: return "options";
    case TProfileSource::Both: return "both";
    }
    return "none";
}

/// The profile a record was checked with: {"escrituracao":"L","formaTrib":5,"source":"stored","message":...}.
json::object ProfileJson(const TY672Record& record, int year)
{
    return {{"escrituracao", record.Profile.Escrituracao ? std::string(1, record.Profile.Escrituracao) : std::string()},
            {"formaTrib", record.Profile.FormaTrib},
            {"source", SourceName(record.ProfileSource)},
            {"message", record.ProfileText(year)}};
}

TRpcAnswer SetPerfilEcf(TRdmOutrasInf& module, TRpcArgs& args, const std::string& peer)
{
    const std::string company = CompanyCode(args.Text(0));
    const std::string& esc = args.Text(2);
    const TY672Options profile{esc.empty() ? '\0' : esc[0], static_cast<int>(args.Number(3))};
    try {
        auto lease = module.Pool().Acquire();
        StoreEcfProfile(*lease, company, Year(args, 1), profile, peer);
        return {true, Done(json::object{{"escrituracao", esc}, {"formaTrib", profile.FormaTrib}}), {}, {}};
    } catch (const EEcfRefused& e) {
        return {false, Refusal(e.what()), {}, {}};
    }
}

TRpcAnswer RegistroY672(TRdmOutrasInf& module, TRpcArgs& args, const std::string&)
{
    const std::string company = CompanyCode(args.Text(0));
    double& date = args.Date(1);
    TY672Options options;
    if (args.Count() > 2) {
        const std::string& esc = args.Text(2);
        options.Escrituracao = esc.empty() ? '\0' : esc[0];
    }
    if (args.Count() > 3)
        options.FormaTrib = static_cast<int>(args.Number(3));
    int y = 0, m = 0, d = 0;
    DecodeDate(date, y, m, d);
    date = EncodeDate(y, 12, 31);

    try {
        auto lease = module.Pool().Acquire();
        const TY672Record record = BuildY672(*lease, company, y, options);
        json::array findings;
        for (const TY672Finding& f : record.Findings)
            findings.push_back(json::object{{"level", f.LevelName()}, {"code", f.Code}, {"message", f.Message()}});
        json::array values;
        for (const TY672Value& v : record.Values) {
            json::array accounts;
            for (const TY672AccountValue& a : v.Accounts)
                accounts.push_back(json::object{{"code", a.Code}, {"value", Amount(a.Value)}});
            values.push_back(json::object{
                {"code", v.Code}, {"type", v.Type}, {"value", Amount(v.Value)}, {"accounts", std::move(accounts)}});
        }
        // What a printed statement shows besides: each field with the line that fills it
        // and that line's type, the accounts' names, the company's name.
        json::array fields;
        for (const TEcfField& f : EcfLayoutOf(y).Fields)
            if (f.Number != 0) {
                const auto type = record.Types.find(f.Code);
                fields.push_back(json::object{{"number", f.Number},
                                              {"name", f.Name},
                                              {"code", f.Code},
                                              {"type", type == record.Types.end() ? "N" : type->second}});
            }
        json::object names;
        for (const TY672Value& v : record.Values)
            for (const TY672AccountValue& a : v.Accounts)
                if (!names.contains(a.Code)) {
                    const auto rows = lease->Query("SELECT NMCONTCTBL FROM CONTCTBL WHERE CDCONTCTBL = $1", {a.Code});
                    names[a.Code] = rows.empty() ? std::string() : DbAsText(rows[0][0]);
                }
        const auto companyRows = lease->Query("SELECT NMEMPRESA FROM EMPRESA WHERE CDEMPRESA = $1", {company});
        json::array unlinked;
        for (const TY672Unlinked& u : record.Unlinked)
            unlinked.push_back(json::object{{"code", u.Account},
                                            {"opening", Amount(u.Opening)},
                                            {"closing", Amount(u.Closing)},
                                            {"message", UnlinkedLine(u)}});
        return {true,
                Done(json::object{{"record", record.Text},
                                  {"findings", std::move(findings)},
                                  {"values", std::move(values)},
                                  {"unlinked", std::move(unlinked)},
                                  {"profile", ProfileJson(record, y)},
                                  {"fields", std::move(fields)},
                                  {"accountNames", std::move(names)},
                                  {"companyName", companyRows.empty() ? std::string() : DbAsText(companyRows[0][0])}}),
                {},
                {}};
    } catch (const EEcfRefused& e) {
        return {false, Refusal(e.what()), {}, {}};
    }
}

TRpcAnswer ImportBalancete(TRdmOutrasInf& module, TRpcArgs& args, const std::string&)
{
    const std::string company = CompanyCode(args.Text(0));
    auto bytes = DecodeBase64(args.Text(2));
    if (!bytes)
        throw EInvalidParams("argument 2 must be the file in base64");
    auto lease = module.Pool().Acquire();
    const TImportOutcome out = ImportTrialBalance(*lease, company, Year(args, 1), *bytes, kListedFaults);
    if (!out.Stored)
        return {false, Refusal(out.RefusalText()), {}, {}};
    json::object data{{"accounts", out.Accounts}, {"replaced", out.Replaced}};
    // Only what there is, so that a plain file's reply stays as it always was.
    if (out.SyntheticChecked > 0)
        data["synthetic"] = out.SyntheticChecked;
    if (out.TotalsChecked > 0)
        data["totals"] = out.TotalsChecked;
    if (!out.Notices.empty()) {
        json::array notices;
        for (const TBalanceFault& n : out.Notices)
            notices.push_back(json::object{{"line", n.Line}, {"message", n.Message}});
        data["notices"] = std::move(notices);
    }
    return {true, Done(std::move(data)), {}, {}};
}

TRpcAnswer CopyYearCall(TRdmOutrasInf& module, TRpcArgs& args, const std::string& peer)
{
    TCopyRequest rq;
    rq.Company = CompanyCode(args.Text(0));
    rq.From = Year(args, 1);
    rq.To = Year(args, 2);
    rq.Replace = args.Bool(3);
    rq.Peer = peer;
    try {
        const TCopyOutcome out = CopyYear(module, rq);
        json::array copied, leftOut;
        for (const TCopiedLine& l : out.Copied)
            copied.push_back(
                json::object{{"code", l.Code}, {"from", l.SourceCode}, {"type", l.Type}, {"accounts", l.Accounts}});
        for (const TLeftOut& l : out.LeftOut)
            leftOut.push_back(json::object{{"code", l.Code}, {"message", l.Reason}});
        return {true,
                Done(json::object{{"copied", std::move(copied)},
                                  {"leftOut", std::move(leftOut)},
                                  {"replaced", out.Replaced},
                                  {"accounts", out.Accounts}}),
                {},
                {}};
    } catch (const EEcfRefused& e) {
        return {false, Refusal(e.what()), {}, {}};
    }
}

int Base64Digit(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

std::optional<std::string> DecodeBase64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int pad = 0;
        if (last && text[i + 3] == '=')
            pad = text[i + 2] == '=' ? 2 : 1;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            int v = 0;
            if (k < 4 - static_cast<std::size_t>(pad)) {
                v = Base64Digit(text[i + k]);
                if (v < 0)
                    return std::nullopt;
            }
            group = (group << 6) | static_cast<std::uint32_t>(v);
        }
        // Bits under the padding must be zero (one encoding per content).
        if ((pad == 1 && (group & 0xFF) != 0) || (pad == 2 && (group & 0xFFFF) != 0))
            return std::nullopt;
        out += static_cast<char>((group >> 16) & 0xFF);
        if (pad < 2)
            out += static_cast<char>((group >> 8) & 0xFF);
        if (pad < 1)
            out += static_cast<char>(group & 0xFF);
    }
    return out;
}

const std::vector<TRpcMethod>& EcfMethods()
{
    using K = TRpcArgKind;
    static const std::vector<TRpcMethod> methods = {
        {"getRegistroY672",
         {{K::Text}, {K::Date, nullptr, true}, {K::Text, &EscrituracaoCheck}, {K::Number, &FormaTribCheck}},
         &RegistroY672,
         2},
        {"importBalancete", {{K::Text}, {K::Number, &YearCheck}, {K::Text}}, &ImportBalancete, 0, true},
        {"copyYear", {{K::Text}, {K::Number, &YearCheck}, {K::Number, &YearCheck}, {K::Bool}}, &CopyYearCall, 0, true},
        {"setPerfilEcf",
         {{K::Text}, {K::Number, &YearCheck}, {K::Text, &EscrituracaoCheck}, {K::Number, &FormaTribCheck}},
         &SetPerfilEcf,
         0,
         true},
    };
    return methods;
}
