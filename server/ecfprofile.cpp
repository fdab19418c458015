#include "server/ecfprofile.h"

#include "server/ecfcommon.h"
#include "server/rdmoutrasinf.h"
#include "server/schema.h"

#include <boost/json.hpp>

#include <cmath>

namespace {

constexpr const char* kTable = R"(
CREATE TABLE IF NOT EXISTS PERFILECF (
  CDEMPRESA VARCHAR(2) NOT NULL, NRANO INTEGER NOT NULL, IDTIPESCPRE CHAR(1), NRFORMATRIB INTEGER,
  PRIMARY KEY (CDEMPRESA, NRANO));
)";

bool ValidProfile(const TY672Options& p)
{
    return (p.Escrituracao == 0 || p.Escrituracao == 'L' || p.Escrituracao == 'C') && p.FormaTrib >= 0 &&
           p.FormaTrib <= 9;
}

}  // namespace

std::optional<TY672Options> LoadEcfProfile(IDbConnection& conn, const std::string& company, int year)
{
    auto rows = conn.Query("SELECT IDTIPESCPRE, NRFORMATRIB FROM PERFILECF WHERE CDEMPRESA = $1 AND NRANO = $2",
                           {company, std::int64_t{year}});
    if (rows.empty())
        return std::nullopt;
    TY672Options p;
    const std::string esc = std::holds_alternative<std::monostate>(rows[0][0]) ? std::string() : DbAsText(rows[0][0]);
    bool ok = esc.size() <= 1;
    if (ok && esc.size() == 1)
        p.Escrituracao = esc[0];
    if (!std::holds_alternative<std::monostate>(rows[0][1])) {
        const double forma = DbAsDouble(rows[0][1]);
        ok = ok && std::isfinite(forma) && forma == std::floor(forma) && forma >= 1 && forma <= 9;
        p.FormaTrib = ok ? static_cast<int>(forma) : 0;
    }
    if (!ok || !ValidProfile(p))
        throw EEcfRefused("O perfil gravado da empresa " + company + " para " + std::to_string(year) +
                          " é inválido (escrituração " + PlainText(esc) +
                          "); grave-o de novo com L ou C e uma forma de tributação de 1 a 9.");
    return p;
}

TY672Options ProfileOfEcfFile(const TEcfFileInfo& info)
{
    return {info.TipEscPre, info.FormaTrib ? info.FormaTrib - '0' : 0};
}

void WriteEcfProfile(IDbConnection& conn, const std::string& company, int year, const TY672Options& profile)
{
    if (!ValidProfile(profile))
        throw EEcfRefused("Perfil inválido: escrituração L ou C, forma de tributação de 1 a 9.");
    conn.Execute("DELETE FROM PERFILECF WHERE CDEMPRESA = $1 AND NRANO = $2", {company, std::int64_t{year}});
    if (profile.Escrituracao != 0 || profile.FormaTrib != 0)
        conn.Execute("INSERT INTO PERFILECF (CDEMPRESA, NRANO, IDTIPESCPRE, NRFORMATRIB) VALUES ($1, $2, $3, $4)",
                     {company, std::int64_t{year},
                      profile.Escrituracao ? DbValue{std::string(1, profile.Escrituracao)} : DbValue{},
                      profile.FormaTrib ? DbValue{std::int64_t{profile.FormaTrib}} : DbValue{}});
}

void StoreEcfProfile(TRdmOutrasInf& module, const std::string& company, int year, const TY672Options& profile,
                     const std::string& peer, TDoneWith<std::optional<TY672Options>> done)
{
    module.WriteAndAnswer<std::optional<TY672Options>>(
        [company, year, profile, peer](IDbConnection& conn) -> std::optional<TY672Options> {
            CheckCompanyAndYear(conn, company, year);
            if (!ValidProfile(profile))
                throw EEcfRefused("Perfil inválido: escrituração L ou C, forma de tributação de 1 a 9.");
            WriteEcfProfile(conn, company, year, profile);
            boost::json::object audit;
            audit["company"] = company;
            audit["year"] = year;
            audit["escrituracao"] = profile.Escrituracao ? std::string(1, profile.Escrituracao) : std::string();
            audit["formaTrib"] = profile.FormaTrib;
            WriteAudit(conn, "setPerfilEcf", peer, boost::json::serialize(audit));
            if (profile.Escrituracao == 0 && profile.FormaTrib == 0)
                return std::nullopt;
            return profile;
        },
        std::move(done));
}

TY672Options MergeEcfProfile(const std::optional<TY672Options>& stored, const TY672Options& given,
                             TProfileSource& source)
{
    const bool anyGiven = given.Escrituracao != 0 || given.FormaTrib != 0;
    TY672Options p = stored.value_or(TY672Options{});
    if (given.Escrituracao != 0)
        p.Escrituracao = given.Escrituracao;
    if (given.FormaTrib != 0)
        p.FormaTrib = given.FormaTrib;
    source = stored ? (anyGiven ? TProfileSource::Both : TProfileSource::Stored)
                    : (anyGiven ? TProfileSource::Options : TProfileSource::None);
    return p;
}

void MigrateEcfProfile(IDbConnection& conn) { conn.ExecuteScript(kTable); }
