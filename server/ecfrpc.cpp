#include "server/ecfrpc.h"

#include "host/db/datapacket.h"
#include "server/ecfcommon.h"
#include "server/ecfcopy.h"
#include "server/ecffile.h"
#include "server/ecflayout.h"
#include "server/ecfprofile.h"
#include "server/ecfrecord.h"
#include "server/rdmoutrasinf.h"
#include "server/trialbalance.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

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

/// The completion of a write whose result `answer` turns into the call's answer; a
/// write refused with EEcfRefused is answered as a refusal with its message.
template <class T, class F>
TDoneWith<T> Answering(TRpcAnswerDone done, F answer)
{
    return [done = std::move(done), answer = std::move(answer)](T result, const std::exception_ptr& error) {
        TRpcAnswer out;
        try {
            if (error)
                std::rethrow_exception(error);
            out = answer(std::move(result));
        } catch (const EEcfRefused& e) {
            out = {false, Refusal(e.what()), {}, {}};
        } catch (...) {
            done({}, std::current_exception());
            return;
        }
        done(std::move(out), nullptr);
    };
}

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

void SetPerfilEcf(TRdmOutrasInf& module, TRpcArgs& args, const std::string& peer, TRpcAnswerDone done)
{
    const std::string company = CompanyCode(args.Text(0));
    const std::string& esc = args.Text(2);
    const TY672Options profile{esc.empty() ? '\0' : esc[0], static_cast<int>(args.Number(3))};
    StoreEcfProfile(module, company, Year(args, 1), profile, peer,
                    Answering<std::optional<TY672Options>>(std::move(done), [esc, profile](auto) {
                        return TRpcAnswer{
                            true, Done(json::object{{"escrituracao", esc}, {"formaTrib", profile.FormaTrib}}), {}, {}};
                    }));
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

void ImportBalancete(TRdmOutrasInf& module, TRpcArgs& args, const std::string&, TRpcAnswerDone done)
{
    const std::string company = CompanyCode(args.Text(0));
    auto bytes = DecodeBase64(args.Text(2));
    if (!bytes)
        throw EInvalidParams("argument 2 must be the file in base64");
    ImportTrialBalance(module, company, Year(args, 1), *bytes, kListedFaults,
                       Answering<TImportOutcome>(std::move(done), [](TImportOutcome out) -> TRpcAnswer {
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
                       }));
}

/// mergeEcf(company, year, file in base64, force): the company's record of the year put
/// into a delivered ECF file, checked with the file's 0010; the merged file back in
/// base64. A record with an ERRO is refused unless forced (the reply says how many).
TRpcAnswer MergeEcf(TRdmOutrasInf& module, TRpcArgs& args, const std::string&)
{
    const std::string company = CompanyCode(args.Text(0));
    const int year = Year(args, 1);
    auto bytes = DecodeBase64(args.Text(2));
    if (!bytes)
        throw EInvalidParams("argument 2 must be the file in base64");
    const bool force = args.Bool(3);
    try {
        const TEcfFileInfo info = ReadEcfFile(*bytes);
        if (info.Year != year)
            return {
                false,
                Refusal("O arquivo é a ECF de " + std::to_string(info.Year) + ", não de " + std::to_string(year) + "."),
                {},
                {}};
        auto lease = module.Pool().Acquire();
        const TY672Record record = BuildY672(*lease, company, year, ProfileOfEcfFile(info));
        const int errors = record.ErrorCount();
        if (errors > 0 && !force) {
            json::object refusal = Refusal("O registro Y672 de " + std::to_string(year) + " tem " +
                                           std::to_string(errors) + (errors == 1 ? " erro" : " erros") +
                                           " com o perfil do registro 0010 do arquivo; nada foi inserido.");
            refusal["errors"] = errors;
            return {false, std::move(refusal), {}, {}};
        }
        const TEcfMerged merged = MergeY672(*bytes, record.Text);
        return {true,
                Done(json::object{{"file", EncodeBase64(merged.Text)},
                                  {"cnpj", info.Cnpj},
                                  {"replaced", merged.Replaced},
                                  {"errors", errors},
                                  {"record", record.Text}}),
                {},
                {}};
    } catch (const EEcfFile& e) {
        return {false, Refusal(std::string("O arquivo não pode receber o registro: ") + e.what() + "."), {}, {}};
    } catch (const EEcfRefused& e) {
        return {false, Refusal(e.what()), {}, {}};
    }
}

/// getRegistrosY672(year): every company's record of the year, each checked with its
/// stored profile, or why it has none.
TRpcAnswer RegistrosY672(TRdmOutrasInf& module, TRpcArgs& args, const std::string&)
{
    const int year = Year(args, 0);
    if (year < kEcfFirstYear)
        return {false, Refusal("Ano mínimo para referência é " + std::to_string(kEcfFirstYear) + "."), {}, {}};
    auto lease = module.Pool().Acquire();
    json::array companies;
    for (const DbRow& row : lease->Query("SELECT CDEMPRESA, NMEMPRESA FROM EMPRESA ORDER BY CDEMPRESA", {})) {
        const std::string company = DbAsText(row[0]);
        json::object entry{{"company", company}, {"name", DbAsText(row[1])}};
        try {
            const TY672Record record = BuildY672(*lease, company, year, {});
            int warnings = 0;
            for (const TY672Finding& f : record.Findings)
                warnings += f.Level == TFindingLevel::Aviso;
            entry["errors"] = record.ErrorCount();
            entry["warnings"] = warnings;
            entry["record"] = record.Text;
        } catch (const EEcfRefused& e) {
            entry["message"] = e.what();
        }
        companies.push_back(std::move(entry));
    }
    return {true, Done(json::object{{"companies", std::move(companies)}}), {}, {}};
}

void CopyYearCall(TRdmOutrasInf& module, TRpcArgs& args, const std::string& peer, TRpcAnswerDone done)
{
    TCopyRequest rq;
    rq.Company = CompanyCode(args.Text(0));
    rq.From = Year(args, 1);
    rq.To = Year(args, 2);
    rq.Replace = args.Bool(3);
    rq.Peer = peer;
    CopyYear(module, std::move(rq), Answering<TCopyOutcome>(std::move(done), [](const TCopyOutcome& out) {
                 json::array copied, leftOut;
                 for (const TCopiedLine& l : out.Copied)
                     copied.push_back(json::object{
                         {"code", l.Code}, {"from", l.SourceCode}, {"type", l.Type}, {"accounts", l.Accounts}});
                 for (const TLeftOut& l : out.LeftOut)
                     leftOut.push_back(json::object{{"code", l.Code}, {"message", l.Reason}});
                 return TRpcAnswer{true,
                                   Done(json::object{{"copied", std::move(copied)},
                                                     {"leftOut", std::move(leftOut)},
                                                     {"replaced", out.Replaced},
                                                     {"accounts", out.Accounts}}),
                                   {},
                                   {}};
             }));
}

}  // namespace

const std::vector<TRpcMethod>& EcfMethods()
{
    using K = TRpcArgKind;
    static const std::vector<TRpcMethod> methods = {
        {.Name = "getRegistroY672",
         .Args = {{K::Text}, {K::Date, nullptr, true}, {K::Text, &EscrituracaoCheck}, {K::Number, &FormaTribCheck}},
         .Read = &RegistroY672,
         .Optional = 2},
        // The file is read and checked on a call thread, then its rows written.
        {.Name = "importBalancete",
         .Args = {{K::Text}, {K::Number, &YearCheck}, {K::Text}},
         .Runs = TRunsOn::CallThread,
         .Write = &ImportBalancete},
        {.Name = "copyYear",
         .Args = {{K::Text}, {K::Number, &YearCheck}, {K::Number, &YearCheck}, {K::Bool}},
         .Write = &CopyYearCall},
        {.Name = "getRegistrosY672",
         .Args = {{K::Number, &YearCheck}},
         .Runs = TRunsOn::CallThread,
         .Read = &RegistrosY672},
        {.Name = "mergeEcf",
         .Args = {{K::Text}, {K::Number, &YearCheck}, {K::Text}, {K::Bool}},
         .Runs = TRunsOn::CallThread,
         .Read = &MergeEcf},
        {.Name = "setPerfilEcf",
         .Args = {{K::Text}, {K::Number, &YearCheck}, {K::Text, &EscrituracaoCheck}, {K::Number, &FormaTribCheck}},
         .Write = &SetPerfilEcf},
    };
    return methods;
}
