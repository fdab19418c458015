#include "server/ecfcopy.h"

#include "host/db/datapacket.h"
#include "server/ecfcommon.h"
#include "server/ecflayout.h"
#include "server/ecfprofile.h"
#include "server/ecfrecord.h"
#include "server/rdmoutrasinf.h"
#include "server/schema.h"
#include "server/timestamp.h"

#include <boost/json.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace {

struct TStored {
    std::int64_t Nr = 0;
    std::int64_t SeqY672 = 0;
    bool HasSeqY672 = false;
    int Code = 0;
    std::string Desc;
    std::string Type;
    double Value = 0;
    std::vector<std::pair<std::int64_t, std::string>> Accounts;  ///< number, code
};

std::vector<TStored> StoredLines(IDbConnection& c, const std::string& company, int year)
{
    const std::string date = YearEndText(year);
    std::vector<TStored> lines;
    std::map<std::int64_t, std::size_t> byNumber;
    for (auto& r : c.Query("SELECT NRSEQUENCIAL, NRSEQY672, CDREGY672, DSREGY672, IDTIPO, VRREGY672EMPR FROM Y672EMPR "
                           "WHERE CDEMPRESA = $1 AND DTREFERENCIA = $2 ORDER BY CDREGY672",
                           {company, date})) {
        TStored s;
        s.Nr = static_cast<std::int64_t>(DbAsDouble(r[0]));
        s.HasSeqY672 = !std::holds_alternative<std::monostate>(r[1]);
        s.SeqY672 = static_cast<std::int64_t>(DbAsDouble(r[1]));
        s.Code = static_cast<int>(DbAsDouble(r[2]));
        s.Desc = DbAsText(r[3]);
        s.Type = DbAsText(r[4]);
        s.Value = DbAsDouble(r[5]);
        byNumber.emplace(s.Nr, lines.size());
        lines.push_back(std::move(s));
    }
    for (auto& r : c.Query("SELECT C.NRSEQUENCIAL, C.NRSEQY672EMPR, C.CDCONTCTBL FROM CONTY672EMPR C JOIN Y672EMPR L "
                           "ON L.NRSEQUENCIAL = C.NRSEQY672EMPR WHERE L.CDEMPRESA = $1 AND L.DTREFERENCIA = $2 "
                           "ORDER BY C.NRSEQUENCIAL",
                           {company, date})) {
        auto it = byNumber.find(static_cast<std::int64_t>(DbAsDouble(r[1])));
        if (it != byNumber.end())
            lines[it->second].Accounts.emplace_back(static_cast<std::int64_t>(DbAsDouble(r[0])), DbAsText(r[2]));
    }
    return lines;
}

/// A line to write in the target year.
struct TNewLine {
    std::int64_t SeqY672 = 0;
    int Code = 0;
    std::string Desc;
    int SourceCode = 0;
    std::string Type;
    std::vector<std::string> Accounts;
    double Value = 0;  ///< a typed value (an imported record's); a copy types none
};

struct TPlan {
    std::vector<TNewLine> Lines;
    std::vector<TLeftOut> LeftOut;
    std::vector<TStored> Target;  ///< what the target year holds now
    std::size_t Accounts = 0;
};

/// A year that holds stored lines, written over only when asked: `what` ("a cópia")
/// names the write that refuses.
[[noreturn]] void RefuseHeldYear(const std::string& company, int year, std::size_t held, const char* what)
{
    throw EEcfTargetHoldsLines("O ano " + std::to_string(year) + " da empresa " + company + " já tem " +
                               std::to_string(held) + (held == 1 ? " linha gravada" : " linhas gravadas") + "; " +
                               what + " só as substitui quando a substituição é pedida.");
}

TPlan MakePlan(IDbConnection& c, const TCopyRequest& rq)
{
    TPlan plan;
    const std::vector<TStored> source = StoredLines(c, rq.Company, rq.From);
    if (source.empty())
        throw EEcfRefused("Não há linhas gravadas da empresa " + rq.Company + " para " + std::to_string(rq.From) +
                          ": nada a copiar.");
    plan.Target = StoredLines(c, rq.Company, rq.To);
    if (!plan.Target.empty() && !rq.Replace)
        RefuseHeldYear(rq.Company, rq.To, plan.Target.size(), "a cópia");

    const TEcfLayout& from = EcfLayoutOf(rq.From);
    const TEcfLayout& to = EcfLayoutOf(rq.To);
    std::map<int, const TStored*> sourceByCode;
    for (const TStored& s : source)
        sourceByCode.emplace(s.Code, &s);
    std::set<int> used;
    const std::string toText = std::to_string(rq.To);
    for (auto& r : c.Query("SELECT NRSEQY672, CDREGY672, DSREGY672 FROM Y672 WHERE NRANOINICIAL <= $1 AND "
                           "(NRANOFINAL IS NULL OR NRANOFINAL >= $1) ORDER BY CDREGY672",
                           {std::int64_t{rq.To}})) {
        const int code = static_cast<int>(DbAsDouble(r[1]));
        // The source line that fills the same field of the record.
        int sourceCode = code;
        if (const TEcfField* field = to.ByCode(code)) {
            const TEcfField* there = from.ByName(field->Name);
            sourceCode = there ? there->Code : 0;
        }
        auto it = sourceByCode.find(sourceCode);
        if (it == sourceByCode.end())
            continue;
        const TStored& s = *it->second;
        used.insert(s.Code);
        if (s.Type == "V") {
            plan.LeftOut.push_back({s.Code, "tipo Valor: o valor digitado não é copiado; informe-o em " + toText +
                                                " (linha " + std::to_string(code) + ")"});
            continue;
        }
        TNewLine line{static_cast<std::int64_t>(DbAsDouble(r[0])), code, DbAsText(r[2]), s.Code, s.Type, {}};
        for (const auto& [nr, account] : s.Accounts) {
            if (c.Query("SELECT CDCONTCTBL FROM CONTCTBL WHERE CDCONTCTBL = $1", {account}).empty()) {
                plan.LeftOut.push_back(
                    {s.Code, "conta " + PlainText(account) + " não está mais no plano de contas; não foi copiada"});
                continue;
            }
            line.Accounts.push_back(account);
        }
        plan.Accounts += line.Accounts.size();
        plan.Lines.push_back(std::move(line));
    }
    for (const TStored& s : source)
        if (!used.contains(s.Code))
            plan.LeftOut.push_back({s.Code, "o leiaute de " + toText + " não tem linha para ela"});
    std::stable_sort(plan.LeftOut.begin(), plan.LeftOut.end(),
                     [](const TLeftOut& a, const TLeftOut& b) { return a.Code < b.Code; });
    return plan;
}

TRow LineRow(std::int64_t seqY672, bool hasSeq, int code, const std::string& desc, const std::string& company,
             double date, const std::string& type, double value, std::int64_t nr)
{
    return TRow{hasSeq ? TValue{static_cast<double>(seqY672)} : TValue{},
                static_cast<double>(code),
                desc,
                company,
                date,
                type,
                value,
                static_cast<double>(nr)};
}

/// `count` numbers of a sequence that no row of `table` uses and that the
/// numbering has never issued, whatever its counter says: past the counter and
/// past the highest number in the table (rows another program wrote may stand
/// beyond the counter). Runs inside the copy's write transaction.
std::vector<std::int64_t> FreshNumbers(IDbConnection& c, const std::string& sequence, const std::string& table,
                                       std::size_t count)
{
    std::vector<std::int64_t> out;
    if (count == 0)
        return out;
    const auto highest = static_cast<std::int64_t>(
        DbAsDouble(c.Query("SELECT COALESCE(MAX(NRSEQUENCIAL), 0) FROM " + table, {}).at(0).at(0)));
    const auto n = static_cast<std::int64_t>(count);
    if (c.Kind() == TDbKind::Sqlite) {
        // The counter moves past the table's numbers and the block in one
        // statement; SQLite runs one write transaction at a time.
        auto rows = c.Query("UPDATE SEQY672 SET NRULTIMO = MAX(NRULTIMO, $2) + $3 WHERE NMSEQUENCIA = $1 "
                            "RETURNING NRULTIMO",
                            {sequence, highest, n});
        if (rows.empty())
            throw EDbError("sequence " + sequence + " is missing; run migrate");
        const auto last = static_cast<std::int64_t>(DbAsDouble(rows[0][0]));
        for (std::int64_t nr = last - n + 1; nr <= last; ++nr)
            out.push_back(nr);
        return out;
    }
    // PostgreSQL: only nextval, which never hands a number out twice; the
    // numbers up to the table's highest are burnt in batches.
    const std::string name = sequence == kSeqLines ? "SQY672EMPR" : "SQCONTY672EMPR";
    constexpr std::int64_t kBatch = 100000;
    for (;;) {
        const auto next =
            static_cast<std::int64_t>(DbAsDouble(c.Query("SELECT nextval('" + name + "')", {}).at(0).at(0)));
        if (next > highest) {
            out.push_back(next);
            break;
        }
        if (highest - next > 10 * kBatch) {
            // Far behind (another program numbered far ahead): moved past the
            // table at once. Only a writer as far ahead could be overtaken,
            // and the table's highest number is already beyond it.
            c.Query("SELECT setval('" + name + "', GREATEST($1, (SELECT last_value FROM " + name + ")))", {highest});
            continue;
        }
        const std::int64_t burn = std::min(highest - next, kBatch);
        if (burn > 0)
            c.Query("SELECT MAX(nextval('" + name + "')) FROM generate_series(1, $1)", {burn});
    }
    while (out.size() < count)
        out.push_back(static_cast<std::int64_t>(DbAsDouble(c.Query("SELECT nextval('" + name + "')", {}).at(0).at(0))));
    return out;
}

TRow AccountRow(std::int64_t nr, const std::string& code, std::int64_t line)
{
    return TRow{static_cast<double>(nr), code, TValue{}, static_cast<double>(line)};
}

/// Writes a planned year inside the caller's transaction: the target's lines and
/// accounts deleted, the new ones inserted with fresh numbers, one audit row (method,
/// `audit` with the changes added in the deltas' packet form).
/// The lines of a year from a delivered record, as ImportY672Record describes (the
/// target's lines not read when only the record is checked).
TPlan RecordPlan(IDbConnection& c, const TImportRecordRequest& rq, bool checkOnly = false)
{
    TPlan plan;
    if (!checkOnly)
        plan.Target = StoredLines(c, rq.Company, rq.Year);
    if (!plan.Target.empty() && !rq.Replace)
        RefuseHeldYear(rq.Company, rq.Year, plan.Target.size(), "a importação");
    const std::vector<std::string> texts = Y672FieldTexts(rq.Record);
    const TEcfLayout& layout = EcfLayoutOf(rq.Year);
    const std::string yearText = std::to_string(rq.Year);
    if (static_cast<int>(texts.size()) != layout.FieldCount())
        throw EEcfRefused("O registro Y672 do arquivo tem " + std::to_string(texts.size()) + " campos; o de " +
                          yearText + " tem " + std::to_string(layout.FieldCount()) + ".");
    for (auto& r : c.Query("SELECT NRSEQY672, CDREGY672, DSREGY672 FROM Y672 WHERE NRANOINICIAL <= $1 AND "
                           "(NRANOFINAL IS NULL OR NRANOFINAL >= $1) ORDER BY CDREGY672",
                           {std::int64_t{rq.Year}})) {
        const int code = static_cast<int>(DbAsDouble(r[1]));
        TNewLine line{static_cast<std::int64_t>(DbAsDouble(r[0])), code, DbAsText(r[2]), 0, "N", {}, 0};
        const TEcfField* field = layout.ByCode(code);
        const std::string text = field && field->Number > 0 ? texts[static_cast<std::size_t>(field->Number - 2)] : "";
        const std::string where =
            field ? "campo " + std::to_string(field->Number) + " (" + std::string(field->Name) + ")" : std::string();
        if (!text.empty()) {
            if (field->Kind == TEcfKind::Indicator) {
                if (text.size() != 1 || field->Choices.find(text[0]) == std::string_view::npos)
                    throw EEcfRefused("O registro Y672 do arquivo, " + where + ": valor \"" + PlainText(text) +
                                      "\" fora da lista de " + yearText + ".");
                if (field->Name == "IND_REG_APUR") {
                    line.Type = text == "1" ? "L" : "O";
                } else {
                    line.Type = "V";
                    line.Value = text[0] - '0';
                }
            } else {
                const auto cents = RecordCents(text);
                if (!cents)
                    throw EEcfRefused("O registro Y672 do arquivo, " + where + ": valor \"" + PlainText(text) +
                                      "\" inválido (ex.: 1234,56).");
                line.Type = "V";
                line.Value = static_cast<double>(*cents) / 100;
            }
        }
        plan.Lines.push_back(std::move(line));
    }
    return plan;
}

void WriteYear(IDbConnection& c, const std::string& company, int year, const TPlan& plan, const char* method,
               boost::json::object audit, const std::string& peer, std::vector<TCopiedLine>& written)
{
    const std::vector<std::int64_t> lineNumbers = FreshNumbers(c, kSeqLines, "Y672EMPR", plan.Lines.size());
    const std::vector<std::int64_t> accountNumbers = FreshNumbers(c, kSeqAccounts, "CONTY672EMPR", plan.Accounts);

    const double toDate = EncodeDate(year, 12, 31);
    TDeltaPacket lines{TRdmOutrasInf::LineFields(), {}};
    TDeltaPacket accounts{TRdmOutrasInf::AccountFields(), {}};
    for (const TStored& s : plan.Target) {
        for (const auto& [nr, code] : s.Accounts) {
            accounts.Changes.push_back({TChangeKind::ckDelete, AccountRow(nr, code, s.Nr), {}});
            c.Execute("DELETE FROM CONTY672EMPR WHERE NRSEQUENCIAL = $1", {nr});
        }
        lines.Changes.push_back(
            {TChangeKind::ckDelete,
             LineRow(s.SeqY672, s.HasSeqY672, s.Code, s.Desc, company, toDate, s.Type, s.Value, s.Nr),
             {}});
        c.Execute("DELETE FROM Y672EMPR WHERE NRSEQUENCIAL = $1", {s.Nr});
    }
    std::size_t nextAccount = 0;
    for (std::size_t i = 0; i < plan.Lines.size(); ++i) {
        const TNewLine& l = plan.Lines[i];
        const std::int64_t nr = lineNumbers[i];
        c.Execute("INSERT INTO Y672EMPR (NRSEQUENCIAL, NRSEQY672, CDREGY672, DSREGY672, CDEMPRESA, DTREFERENCIA, "
                  "IDTIPO, VRREGY672EMPR) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
                  {nr, l.SeqY672, std::int64_t{l.Code}, l.Desc, company, YearEndText(year), l.Type, l.Value});
        lines.Changes.push_back({TChangeKind::ckInsert,
                                 {},
                                 LineRow(l.SeqY672, true, l.Code, l.Desc, company, toDate, l.Type, l.Value, nr)});
        for (const std::string& account : l.Accounts) {
            const std::int64_t anr = accountNumbers[nextAccount++];
            c.Execute("INSERT INTO CONTY672EMPR (NRSEQUENCIAL, NRSEQY672EMPR, CDCONTCTBL) VALUES ($1, $2, $3)",
                      {anr, nr, account});
            accounts.Changes.push_back({TChangeKind::ckInsert, {}, AccountRow(anr, account, nr)});
        }
        written.push_back({l.Code, l.SourceCode, l.Type, static_cast<int>(l.Accounts.size())});
    }
    audit["lines"] = DeltaToJson(lines);
    audit["accounts"] = DeltaToJson(accounts);
    WriteAudit(c, method, peer, boost::json::serialize(audit));
}

}  // namespace

void CopyYear(TRdmOutrasInf& module, TCopyRequest rq, TDoneWith<TCopyOutcome> done)
{
    module.WriteAndAnswer<TCopyOutcome>(
        [rq = std::move(rq)](IDbConnection& c) {
            CheckCompanyAndYear(c, rq.Company, rq.From);
            CheckCompanyAndYear(c, rq.Company, rq.To);
            if (rq.From == rq.To)
                throw EEcfRefused("Os anos de origem e de destino devem ser diferentes.");
            TCopyOutcome out;
            try {
                // Planned inside the transaction: what is written is what the database
                // holds now, and the numbers are taken here too.
                TPlan plan = MakePlan(c, rq);
                if (plan.Lines.empty()) {
                    out.LeftOut = plan.LeftOut;
                    return out;
                }
                RaiseLinesVersion(c, rq.Company, YearEndText(rq.To));
                // On PostgreSQL the year's other writers queue behind the counter's row
                // from here on: planned again, nothing can change under the copy.
                if (c.Kind() == TDbKind::PostgreSql)
                    plan = MakePlan(c, rq);
                boost::json::object audit;
                audit["company"] = rq.Company;
                audit["from"] = rq.From;
                audit["to"] = rq.To;
                audit["replace"] = rq.Replace;
                WriteYear(c, rq.Company, rq.To, plan, "copyYear", std::move(audit), rq.Peer, out.Copied);
                out.LeftOut = plan.LeftOut;
                out.Replaced = static_cast<int>(plan.Target.size());
                out.Accounts = static_cast<int>(plan.Accounts);
            } catch (const EDbConstraint&) {
                // Another writer stored a line of the target year or a number in the
                // meantime: planned again, a new try sees it.
                throw EEcfRefused("As linhas mudaram durante a cópia; tente novamente.");
            }
            return out;
        },
        std::move(done));
}

void ImportY672Record(TRdmOutrasInf& module, TImportRecordRequest rq, TDoneWith<TImportRecordOutcome> done)
{
    module.WriteAndAnswer<TImportRecordOutcome>(
        [rq = std::move(rq)](IDbConnection& c) {
            CheckCompanyAndYear(c, rq.Company, rq.Year);
            TImportRecordOutcome out;
            try {
                RaiseLinesVersion(c, rq.Company, YearEndText(rq.Year));
                const TPlan plan = RecordPlan(c, rq);
                boost::json::object audit;
                audit["company"] = rq.Company;
                audit["year"] = rq.Year;
                audit["replace"] = rq.Replace;
                audit["record"] = rq.Record;
                if (rq.Escrituracao != 0 || rq.FormaTrib != 0) {
                    WriteEcfProfile(c, rq.Company, rq.Year, {rq.Escrituracao, rq.FormaTrib});
                    audit["escrituracao"] = rq.Escrituracao ? std::string(1, rq.Escrituracao) : std::string();
                    audit["formaTrib"] = rq.FormaTrib;
                }
                WriteYear(c, rq.Company, rq.Year, plan, "importEcf", std::move(audit), rq.Peer, out.Stored);
                out.Replaced = static_cast<int>(plan.Target.size());
            } catch (const EDbConstraint&) {
                throw EEcfRefused("As linhas mudaram durante a importação; tente novamente.");
            }
            return out;
        },
        std::move(done));
}

void KeepDeliveredY672(TRdmOutrasInf& module, const std::string& company, int year, const std::string& record,
                       const std::string& peer, TDoneWith<bool> done)
{
    module.WriteAndAnswer<bool>(
        [company, year, record, peer](IDbConnection& c) {
            CheckCompanyAndYear(c, company, year);
            TImportRecordRequest rq;
            rq.Company = company;
            rq.Year = year;
            rq.Record = record;
            RecordPlan(c, rq, true);  // refuses what does not fit the year's layout
            const bool replaced = c.Execute("DELETE FROM Y672ENTREGUE WHERE CDEMPRESA = $1 AND NRANO = $2",
                                            {company, std::int64_t{year}}) > 0;
            c.Execute("INSERT INTO Y672ENTREGUE (CDEMPRESA, NRANO, DSREGISTRO, DTHRIMPORTACAO) VALUES ($1, $2, $3, $4)",
                      {company, std::int64_t{year}, record, NowUtc()});
            boost::json::object audit{{"company", company}, {"year", year}, {"record", record}, {"replaced", replaced}};
            WriteAudit(c, "importEcfEntregue", peer, boost::json::serialize(audit));
            return replaced;
        },
        std::move(done));
}
