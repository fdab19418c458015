#include "server/ecfrpc.h"

#include "host/db/datapacket.h"
#include "server/ecfcommon.h"
#include "server/ecfcopy.h"
#include "server/ecfrecord.h"
#include "server/rdmoutrasinf.h"
#include "server/trialbalance.h"

#include <boost/json.hpp>

#include <cmath>

namespace json = boost::json;

namespace {

void Arity(const json::array& params, std::size_t min, std::size_t max)
{
    if (params.size() < min || params.size() > max)
        throw EInvalidParams("expected " + std::to_string(min) + (min == max ? "" : " to " + std::to_string(max)) +
                             " argument(s), got " + std::to_string(params.size()));
}

std::string Text(const json::array& params, std::size_t i)
{
    if (!params[i].is_string())
        throw EInvalidParams("argument " + std::to_string(i) + " must be a string");
    std::string text(params[i].get_string());
    // As for the screen's methods: databases that take C strings would cut the text there.
    if (text.find('\0') != std::string::npos)
        throw EInvalidParams("argument " + std::to_string(i) + " holds the character U+0000");
    return text;
}

double Number(const json::array& params, std::size_t i)
{
    const json::value& v = params[i];
    double d = 0;
    if (v.is_double())
        d = v.get_double();
    else if (v.is_int64())
        d = static_cast<double>(v.get_int64());
    else if (v.is_uint64())
        d = static_cast<double>(v.get_uint64());
    else
        throw EInvalidParams("argument " + std::to_string(i) + " must be a number");
    if (!std::isfinite(d))
        throw EInvalidParams("argument " + std::to_string(i) + " must be finite");
    return d;
}

int YearArg(const json::array& params, std::size_t i)
{
    const double d = Number(params, i);
    if (d != std::floor(d) || d < 1 || d > 9999)
        throw EInvalidParams("argument " + std::to_string(i) + " must be a year");
    return static_cast<int>(d);
}

/// A date-time argument: an ISO text or the day count, 0001-01-01 .. 9999-12-31.
double DateArg(const json::array& params, std::size_t i)
{
    double d = 0;
    if (params[i].is_string()) {
        try {
            d = IsoToDateTime(params[i].get_string());
        } catch (const EPacketError& e) {
            throw EInvalidParams("argument " + std::to_string(i) + ": " + e.what());
        }
    } else {
        d = Number(params, i);
    }
    if (d < -693593 || d >= 2958466)
        throw EInvalidParams("argument " + std::to_string(i) + " is not a date");
    return d;
}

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

TEcfCall RegistroY672(TRdmOutrasInf& module, const json::array& params)
{
    Arity(params, 2, 4);
    const std::string company = CompanyCode(Text(params, 0));
    double date = DateArg(params, 1);
    TY672Options options;
    if (params.size() > 2) {
        const std::string esc = Text(params, 2);
        if (esc != "" && esc != "L" && esc != "C")
            throw EInvalidParams("argument 2 must be \"L\", \"C\" or \"\"");
        options.Escrituracao = esc.empty() ? 0 : esc[0];
    }
    if (params.size() > 3) {
        const double forma = Number(params, 3);
        if (forma != std::floor(forma) || forma < 0 || forma > 9)
            throw EInvalidParams("argument 3 must be a whole number from 0 to 9");
        options.FormaTrib = static_cast<int>(forma);
    }
    int y = 0, m = 0, d = 0;
    DecodeDate(date, y, m, d);
    date = EncodeDate(y, 12, 31);

    TEcfCall call;
    call.Result["byRef"] = json::object{{"1", DateTimeToIso(date)}};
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
        call.Result["value"] = Done(
            json::object{{"record", record.Text}, {"findings", std::move(findings)}, {"values", std::move(values)}});
    } catch (const EEcfRefused& e) {
        call.Ok = false;
        call.Result["value"] = Refusal(e.what());
    }
    return call;
}

TEcfCall ImportBalancete(TRdmOutrasInf& module, const json::array& params)
{
    Arity(params, 3, 3);
    const std::string company = CompanyCode(Text(params, 0));
    const int year = YearArg(params, 1);
    const std::string encoded = Text(params, 2);
    auto bytes = DecodeBase64(encoded);
    if (!bytes)
        throw EInvalidParams("argument 2 must be the file in base64");
    auto lease = module.Pool().Acquire();
    const TImportOutcome out = ImportTrialBalance(*lease, company, year, *bytes);
    TEcfCall call;
    call.Ok = out.Stored;
    call.Result["value"] = out.Stored ? Done(json::object{{"accounts", out.Accounts}, {"replaced", out.Replaced}})
                                      : Refusal(out.RefusalText());
    return call;
}

TEcfCall CopyYearCall(TRdmOutrasInf& module, const json::array& params, const std::string& peer)
{
    Arity(params, 4, 4);
    TCopyRequest rq;
    rq.Company = CompanyCode(Text(params, 0));
    rq.From = YearArg(params, 1);
    rq.To = YearArg(params, 2);
    if (!params[3].is_bool())
        throw EInvalidParams("argument 3 must be true or false");
    rq.Replace = params[3].get_bool();
    rq.Peer = peer;
    TEcfCall call;
    try {
        const TCopyOutcome out = CopyYear(module, rq);
        json::array copied, leftOut;
        for (const TCopiedLine& l : out.Copied)
            copied.push_back(
                json::object{{"code", l.Code}, {"from", l.SourceCode}, {"type", l.Type}, {"accounts", l.Accounts}});
        for (const TLeftOut& l : out.LeftOut)
            leftOut.push_back(json::object{{"code", l.Code}, {"message", l.Reason}});
        call.Result["value"] = Done(json::object{{"copied", std::move(copied)},
                                                 {"leftOut", std::move(leftOut)},
                                                 {"replaced", out.Replaced},
                                                 {"accounts", out.Accounts}});
    } catch (const EEcfRefused& e) {
        call.Ok = false;
        call.Result["value"] = Refusal(e.what());
    }
    return call;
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

std::optional<TEcfCall> CallEcfMethod(TRdmOutrasInf& module, std::string_view method, const json::array& params,
                                      const std::string& peer)
{
    if (method == "getRegistroY672")
        return RegistroY672(module, params);
    if (method == "importBalancete")
        return ImportBalancete(module, params);
    if (method == "copyYear")
        return CopyYearCall(module, params, peer);
    return std::nullopt;
}
