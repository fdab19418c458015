#include "server/rdmoutrasinf.h"

#include "host/db/amount.h"
#include "server/callpool.h"
#include "server/quote.h"
#include "server/schema.h"
#include "server/timestamp.h"
#include "server/writeexecutor.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <shared_mutex>
#include <thread>
#include <utility>

/// One delta being applied: its connection, its field map and the changes that
/// took effect, for the audit.
struct TDeltaRun {
    TRdmOutrasInf& Module;
    IDbConnection& C;
    const std::vector<int>& Map;
    std::vector<TChange> Applied;
    std::string Label;  ///< the row being applied, for a conflict message
    /// PostgreSQL: the delta whose row locks are taken, in order, before its first
    /// write (LockBeforeWrite); null once they are, and on SQLite.
    const TDeltaPacket* ToLock = nullptr;
    /// Its counters are raised first of all (a lines delta: TDeltaKind::CountersFirst).
    bool RaiseCounters = false;
};

/// What makes a kind of delta: the method that saves it (for the audit), its fields
/// and which of them a delta must carry, the rows its audit keeps, how one change is
/// checked and applied, and what a lines delta does besides.
struct TDeltaKind {
    const char* Method;
    const std::vector<TFieldDef>& Fields;
    std::vector<bool> Required;
    const std::vector<TFieldDef>& AuditFields;
    bool (*Apply)(TDeltaRun& run, const TChange& change);
    /// On PostgreSQL the counters of the delta's companies and dates are raised before
    /// its first write, ahead of its other row locks (RaiseCountersFirst).
    bool CountersFirst;
    /// A refusal drops the kept loads of the delta's companies and dates: the client's
    /// reload reads the database.
    bool RefusalDropsKeptLoads;
};

namespace {

// Messages for the user, in the screen's language.
constexpr const char* kEmpresaN = "Empresa não cadastrada.";
constexpr const char* kRecarregue = " Recarregue as informações (Verificar) e tente novamente.";

/// A row of the delta breaks a rule: the delta is rolled back and refused.
class ERefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

const std::vector<TFieldDef> kLineFields = {
    {"NRSEQY672", TFieldType::ftFloat, 0},       {"CDREGY672", TFieldType::ftFloat, 0},
    {"DSREGY672", TFieldType::ftString, 500},    {"CDEMPRESA", TFieldType::ftString, 2},
    {"DTREFERENCIA", TFieldType::ftDateTime, 0}, {"IDTIPO", TFieldType::ftString, 1},
    {"VRREGY672EMPR", TFieldType::ftFloat, 0},   {"NRSEQUENCIAL", TFieldType::ftFloat, 0},
};
enum ELine { lSeqY672, lCode, lDesc, lCompany, lDate, lType, lValue, lNr };

const std::vector<TFieldDef> kAccountFields = {
    {"NRSEQUENCIAL", TFieldType::ftFloat, 0},
    {"CDCONTCTBL", TFieldType::ftString, 20},
    {"NMCONTCTBL", TFieldType::ftString, 40},
    {"NRSEQY672EMPR", TFieldType::ftFloat, 0},
};
enum EAccount { aNr, aCode, aName, aLine };

/// The audit's account rows: the stored columns (the name is joined on reading).
const std::vector<TFieldDef> kAccountAuditFields = {
    {"NRSEQUENCIAL", TFieldType::ftFloat, 0},
    {"CDCONTCTBL", TFieldType::ftString, 20},
    {"NRSEQY672EMPR", TFieldType::ftFloat, 0},
};

/// Position of each expected field in the delta's own field list (-1 when an
/// optional one is absent). Unknown fields, wrong kinds and missing required
/// fields make the arguments invalid.
std::vector<int> MapFields(const std::vector<TFieldDef>& given, const std::vector<TFieldDef>& expected,
                           const std::vector<bool>& required)
{
    std::vector<int> map(expected.size(), -1);
    for (std::size_t g = 0; g < given.size(); ++g) {
        std::size_t e = 0;
        while (e < expected.size() && expected[e].Name != given[g].Name)
            ++e;
        if (e == expected.size())
            throw EInvalidParams("unknown field " + QuoteText(given[g].Name));
        if (given[g].DataType != expected[e].DataType)
            throw EInvalidParams("field " + given[g].Name + " has the wrong type");
        map[e] = static_cast<int>(g);
    }
    for (std::size_t e = 0; e < expected.size(); ++e)
        if (map[e] < 0 && required[e])
            throw EInvalidParams("missing field " + expected[e].Name);
    return map;
}

std::optional<double> Num(const TRow& row, int idx)
{
    if (idx < 0)
        return std::nullopt;
    const TValue& v = row[static_cast<std::size_t>(idx)];
    if (auto* d = std::get_if<double>(&v))
        return *d;
    return std::nullopt;
}

std::string Str(const TRow& row, int idx)
{
    if (idx < 0)
        return {};
    const TValue& v = row[static_cast<std::size_t>(idx)];
    if (auto* s = std::get_if<std::string>(&v))
        return *s;
    return {};
}

bool IsWhole(double d) { return std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15; }

/// Two values of a line are the same amount: equal, or equal in whole cents
/// (a client holds the value it sent, the server the value rounded to cents).
bool SameValue(double a, double b)
{
    if (a == b)
        return true;
    auto ca = AmountCents(a), cb = AmountCents(b);
    return ca && cb && *ca == *cb;
}

std::string DateToDb(double dayCount)
{
    int y = 0, m = 0, d = 0;
    DecodeDate(dayCount, y, m, d);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}

double DateFromDb(const DbValue& v) { return IsoToDateTime(DbAsText(v)); }

/// A text column moved into a packet value; null stays null.
TValue TakeText(DbValue& v)
{
    if (auto* s = std::get_if<std::string>(&v))
        return std::move(*s);
    if (std::holds_alternative<std::monostate>(v))
        return {};
    return DbAsText(v);
}

/// A line of a delta, read from its row, or a stored line.
struct TLine {
    std::optional<double> SeqY672;
    double Code = 0;
    std::string Desc;
    std::string Company;
    std::optional<double> Date;
    std::string Type;
    double Value = 0;
    double Nr = 0;
};

TLine ReadLine(const TRow& row, const std::vector<int>& map)
{
    TLine l;
    l.SeqY672 = Num(row, map[lSeqY672]);
    l.Code = Num(row, map[lCode]).value_or(0);
    l.Desc = Str(row, map[lDesc]);
    l.Company = Str(row, map[lCompany]);
    l.Date = Num(row, map[lDate]);
    l.Type = Str(row, map[lType]);
    l.Value = Num(row, map[lValue]).value_or(0);
    l.Nr = Num(row, map[lNr]).value_or(0);
    return l;
}

/// The line as a row of the line fields, in their order.
TRow LineRow(const TLine& l)
{
    return {l.SeqY672 ? TValue{*l.SeqY672} : TValue{}, l.Code, l.Desc,  l.Company,
            l.Date ? TValue{*l.Date} : TValue{},       l.Type, l.Value, l.Nr};
}

std::string LineLabel(const TLine& l)
{
    if (IsWhole(l.Code))
        return "Linha " + std::to_string(static_cast<long long>(l.Code));
    return "Linha";
}

std::string Conflict(const std::string& label)
{
    return label + ": foi alterada ou excluída por outro usuário." + kRecarregue;
}

std::string NotIssued(const std::string& label)
{
    return label + ": número sequencial não emitido pelo servidor ou já usado." + kRecarregue;
}

void RaiseCountersFirst(TDeltaRun& run, const TDeltaPacket& delta);
void LockInOrder(TDeltaRun& run, const TDeltaPacket& delta, bool lines);

/// Takes the delta's row locks before its first write, so that a delta whose changes
/// are all stored already takes none, and so that they are held from the write on
/// only: none is sent before the first write is (IDbConnection::Send).
void LockBeforeWrite(TDeltaRun& run, bool lines)
{
    if (const TDeltaPacket* delta = std::exchange(run.ToLock, nullptr)) {
        if (run.RaiseCounters)
            RaiseCountersFirst(run, *delta);
        LockInOrder(run, *delta, lines);
    }
}

/// The last number that an SQLite counter row holds reserved.
std::int64_t ReservedUpTo(IDbConnection& c, const char* sequence)
{
    auto rows = c.Query("SELECT NRULTIMO FROM SEQY672 WHERE NMSEQUENCIA = $1", {std::string(sequence)});
    return rows.empty() ? 0 : static_cast<std::int64_t>(DbAsDouble(rows[0][0]));
}

/// Issued numbers that aged out without a save taking them.
const std::string kPrune = "DELETE FROM SEQY672LIVRE WHERE DTEMISSAO < $1";

/// Takes a number for a first save: one the server issued and no row has taken
/// (or, for a database that came from version 1, one up to the counter's mark
/// then that no row has taken since). False when there is none such.
bool TakeNumber(IDbConnection& c, const char* sequence, double nr)
{
    const DbParams key{std::string(sequence), static_cast<std::int64_t>(nr)};
    if (c.Execute("DELETE FROM SEQY672LIVRE WHERE NMSEQUENCIA = $1 AND NRSEQUENCIAL = $2", key) == 1)
        return true;
    auto mark = c.Query("SELECT NRLIMITE FROM SEQY672ANTIGO WHERE NMSEQUENCIA = $1", {std::string(sequence)});
    if (mark.empty() || nr > DbAsDouble(mark[0][0]))
        return false;
    return c.Execute("INSERT INTO SEQY672USADO (NMSEQUENCIA, NRSEQUENCIAL) VALUES ($1, $2) ON CONFLICT DO NOTHING",
                     key) == 1;
}

/// The rules the screen applies before it posts a line, checked again here;
/// `companyKnown`: the line's company is in EMPRESA.
void ValidateLine(const TLine& l, bool companyKnown)
{
    const std::string label = LineLabel(l);
    if (!IsWhole(l.Code) || l.Code < 0 || l.Code > 9999)
        throw ERefused("Código de linha inválido.");
    if (l.SeqY672 && !IsWhole(*l.SeqY672))
        throw ERefused(label + ": NRSEQY672 inválido.");
    if (Utf8Length(l.Desc) > 500)
        throw ERefused(label + ": descrição com mais de 500 caracteres.");
    if (l.Type.size() != 1 || std::string_view("ACLNOV").find(l.Type[0]) == std::string_view::npos)
        throw ERefused(label + ": Tipo inválido. Favor selecionar entre os disponíveis.");
    // The limit the screen's value cell applies too.
    if (!AmountWithinLimit(l.Value))
        throw ERefused(label + ": valor inválido.");
    const std::optional<std::int64_t> cents = AmountCents(l.Value);
    if (!cents)
        throw ERefused(label + ": valor com mais de duas casas decimais.");
    if (l.Type != "V" && *cents != 0)
        throw ERefused(label + ": somente linhas do tipo Valor levam valor; o valor deve ser 0.");
    if (l.Type == "V" && *cents == 0)
        throw ERefused(label + ": Valor deve ser informado.");
    if (!companyKnown)
        throw ERefused(label + ": " + kEmpresaN);
    int y = 0, m = 0, d = 0;
    if (l.Date)
        DecodeDate(*l.Date, y, m, d);
    if (!l.Date || *l.Date != std::floor(*l.Date) || m != 12 || d != 31)
        throw ERefused(label + ": a data de referência deve ser 31 de dezembro do ano.");
}

DbParams LineParams(const TLine& l)
{
    return {static_cast<std::int64_t>(l.Nr),
            l.SeqY672 ? DbValue{static_cast<std::int64_t>(*l.SeqY672)} : DbValue{},
            static_cast<std::int64_t>(l.Code),
            l.Desc,
            l.Company,
            DateToDb(*l.Date),
            l.Type,
            l.Value};
}

/// The statement that reads stored line `nr`.
IDbConnection::TStatement StoredLineStatement(double nr)
{
    return {"SELECT NRSEQY672, CDREGY672, DSREGY672, CDEMPRESA, DTREFERENCIA, IDTIPO, VRREGY672EMPR "
            "FROM Y672EMPR WHERE NRSEQUENCIAL = $1",
            {static_cast<std::int64_t>(nr)}};
}

/// Stored line `nr` from the rows of its statement.
std::optional<TLine> StoredLineOf(const std::vector<DbRow>& rows, double nr)
{
    if (rows.empty())
        return std::nullopt;
    const DbRow& s = rows[0];
    TLine l;
    if (!std::holds_alternative<std::monostate>(s[0]))
        l.SeqY672 = DbAsDouble(s[0]);
    l.Code = DbAsDouble(s[1]);
    l.Desc = DbAsText(s[2]);
    l.Company = DbAsText(s[3]);
    l.Date = DateFromDb(s[4]);
    l.Type = DbAsText(s[5]);
    l.Value = DbAsDouble(s[6]);
    l.Nr = nr;
    return l;
}

/// Stored line `nr`, read without a lock: a change whose effect is already
/// stored must write nothing, not even a row lock.
std::optional<TLine> StoredLine(IDbConnection& c, double nr)
{
    const IDbConnection::TStatement read = StoredLineStatement(nr);
    return StoredLineOf(c.Query(read.Sql, read.Params), nr);
}

/// Whether the line's company is in EMPRESA, and the stored line `nr` (none for a
/// number that cannot be one), read together (one round trip on PostgreSQL).
std::pair<bool, std::optional<TLine>> CompanyAndStoredLine(IDbConnection& c, const TLine& l, double nr)
{
    std::vector<IDbConnection::TStatement> reads;
    const bool company = Utf8Length(l.Company) <= 2;
    if (company)
        reads.push_back({"SELECT CDEMPRESA FROM EMPRESA WHERE CDEMPRESA = $1", {l.Company}});
    const bool line = IsWhole(nr) && nr > 0;
    if (line)
        reads.push_back(StoredLineStatement(nr));
    const std::vector<std::vector<DbRow>> rows = c.QueryEach(reads);
    return {company && !rows.front().empty(), line ? StoredLineOf(rows.back(), nr) : std::nullopt};
}

/// The stored line is the one the client's original values describe: the
/// same line (company, date, code) with the same type and amount. Description
/// and layout line are the layout's, not the client's.
bool SameData(const TLine& stored, const TLine& old)
{
    return stored.Company == old.Company && old.Date && stored.Date == old.Date && stored.Code == old.Code &&
           stored.Type == old.Type && SameValue(stored.Value, old.Value);
}

/// Every stored column equal: storing `target` would change nothing.
bool SameRow(const TLine& stored, const TLine& target)
{
    return SameData(stored, target) && stored.Value == target.Value && stored.Desc == target.Desc &&
           stored.SeqY672 == target.SeqY672;
}

/// An account row of a delta.
struct TAccount {
    double Nr = 0;
    std::string Code;
    double Line = 0;
};

TAccount ReadAccount(const TRow& row, const std::vector<int>& map)
{
    return {Num(row, map[aNr]).value_or(0), Str(row, map[aCode]), Num(row, map[aLine]).value_or(0)};
}

TRow AccountRow(const TAccount& a) { return {a.Nr, a.Code, a.Line}; }

std::string AccountLabel(const TAccount& a) { return "Conta " + QuoteText(a.Code); }

/// The statement that reads stored account `nr`, and the account from its rows.
IDbConnection::TStatement StoredAccountStatement(double nr)
{
    return {"SELECT CDCONTCTBL, NRSEQY672EMPR FROM CONTY672EMPR WHERE NRSEQUENCIAL = $1",
            {static_cast<std::int64_t>(nr)}};
}

std::optional<TAccount> StoredAccountOf(const std::vector<DbRow>& rows, double nr)
{
    if (rows.empty())
        return std::nullopt;
    return TAccount{nr, DbAsText(rows[0][0]), DbAsDouble(rows[0][1])};
}

/// What an account's insert or update reads before it writes: the stored account under
/// its number, and what its checks need.
struct TAccountReads {
    std::optional<TAccount> Stored;
    bool Known = false;       ///< the code is in the chart (CONTCTBL)
    bool LineStored = false;  ///< its line is stored
    bool Twin = false;        ///< another account of the line has the same code
};

/// Reads them together (one round trip on PostgreSQL); `a.Nr` and `storedNr` are whole.
TAccountReads ReadForAccount(IDbConnection& c, const TAccount& a, double storedNr)
{
    std::vector<IDbConnection::TStatement> reads = {StoredAccountStatement(storedNr)};
    const bool code = Utf8Length(a.Code) <= 20;
    if (code)
        reads.push_back({"SELECT CDCONTCTBL FROM CONTCTBL WHERE CDCONTCTBL = $1", {a.Code}});
    const bool line = IsWhole(a.Line) && a.Line > 0;
    if (line) {
        reads.push_back(
            {"SELECT NRSEQUENCIAL FROM Y672EMPR WHERE NRSEQUENCIAL = $1", {static_cast<std::int64_t>(a.Line)}});
        reads.push_back({"SELECT NRSEQUENCIAL FROM CONTY672EMPR WHERE NRSEQY672EMPR = $1 AND UPPER(CDCONTCTBL) = "
                         "UPPER($2) AND NRSEQUENCIAL <> $3",
                         {static_cast<std::int64_t>(a.Line), a.Code, static_cast<std::int64_t>(a.Nr)}});
    }
    const std::vector<std::vector<DbRow>> rows = c.QueryEach(reads);
    TAccountReads out;
    out.Stored = StoredAccountOf(rows[0], storedNr);
    std::size_t next = 1;
    if (code)
        out.Known = !rows[next++].empty();
    if (line) {
        out.LineStored = !rows[next++].empty();
        out.Twin = !rows[next].empty();
    }
    return out;
}

void ValidateAccount(const TAccount& a, const TAccountReads& reads)
{
    const std::string label = AccountLabel(a);
    if (a.Code.find_first_not_of(' ') == std::string::npos)
        throw ERefused("Conta Contábil deve ser informada.");
    if (!reads.Known)
        throw ERefused(label + ": Conta Contábil não cadastrada.");
    if (!reads.LineStored)
        throw ERefused(label + ": a linha da conta não está gravada." + kRecarregue);
    if (reads.Twin)
        throw ERefused(label + ": Conta Contábil já cadastrada.");
}

std::optional<TAccount> StoredAccount(IDbConnection& c, double nr)
{
    const IDbConnection::TStatement read = StoredAccountStatement(nr);
    return StoredAccountOf(c.Query(read.Sql, read.Params), nr);
}

bool SameAccount(const TAccount& s, const TAccount& old) { return s.Code == old.Code && s.Line == old.Line; }

/// Layout row (NRSEQY672, CDREGY672, DSREGY672) of a code in a year, if any.
const TRow* LayoutLine(TDeltaRun& run, double code, double date)
{
    int y = 0, m = 0, d = 0;
    DecodeDate(date, y, m, d);
    for (const TRow& row : run.Module.LayoutOf(run.C, y))
        if (std::get<double>(row[1]) == code)
            return &row;
    return nullptr;
}

/// Applies one change of a line delta; answers whether it changed anything
/// (false for a change whose effect is already stored).
bool ApplyLineChange(TDeltaRun& run, const TChange& change)
{
    IDbConnection& c = run.C;
    std::string& label = run.Label;
    if (change.Kind == TChangeKind::ckInsert) {
        label = LineLabel(ReadLine(change.New, run.Map));
        throw ERefused(label + ": não é permitido incluir linhas; as linhas vêm do leiaute do ano.");
    }
    const TLine old = ReadLine(change.Old, run.Map);
    label = LineLabel(old);
    if (!IsWhole(old.Nr) || old.Nr < 0)
        throw ERefused(label + ": número sequencial inválido.");
    if (change.Kind == TChangeKind::ckDelete) {
        if (old.Nr == 0)
            return false;
        auto stored = StoredLine(c, old.Nr);
        if (!stored)
            return false;
        if (!SameData(*stored, old))
            throw ERefused(Conflict(label));
        // Only if it is still as read; the line's accounts go with it (cascade).
        LockBeforeWrite(run, true);
        if (c.Execute("DELETE FROM Y672EMPR WHERE NRSEQUENCIAL = $1 AND IDTIPO = $2 AND VRREGY672EMPR = $3",
                      {static_cast<std::int64_t>(old.Nr), stored->Type, stored->Value}) == 0) {
            if (!StoredLine(c, old.Nr))
                return false;
            throw ERefused(Conflict(label));
        }
        run.Applied.push_back({TChangeKind::ckDelete, LineRow(*stored), {}});
        return true;
    }
    const TLine now = ReadLine(change.New, run.Map);
    label = LineLabel(now);
    // The row the change finds: its own, or for a first save the one under the number it takes.
    auto [companyKnown, stored] = CompanyAndStoredLine(c, now, old.Nr != 0 ? old.Nr : now.Nr);
    ValidateLine(now, companyKnown);
    // A line keeps the company, date and code it was loaded with: a client that
    // stamps other ones (lines still shown after the header moved on) would move
    // the line to another company or year.
    if (now.Company != old.Company || now.Date != old.Date || now.Code != old.Code)
        throw ERefused(label + ": a linha pertence a outra empresa, data ou código. Recarregue as linhas.");
    // What is stored: the value in whole cents, the layout's description and line.
    TLine target = now;
    target.Value = static_cast<double>(*AmountCents(now.Value)) / 100.0;
    const TRow* layout = LayoutLine(run, now.Code, *now.Date);
    if (layout) {
        target.SeqY672 = std::get<double>((*layout)[0]);
        target.Desc = std::get<std::string>((*layout)[2]);
    }
    if (old.Nr == 0) {
        // First save of a template line, under a number the server issued.
        if (!IsWhole(now.Nr) || now.Nr <= 0)
            throw ERefused(label + ": número sequencial inválido.");
        if (!layout) {
            int y = 0, m = 0, d = 0;
            DecodeDate(*now.Date, y, m, d);
            throw ERefused(label + ": não pertence ao leiaute de " + std::to_string(y) + ".");
        }
        // Sent again after its reply was lost, it finds its own row stored under
        // its number: nothing more to do. Any other row there is a conflict.
        if (stored) {
            if (SameRow(*stored, target))
                return false;
            throw ERefused(Conflict(label));
        }
        LockBeforeWrite(run, true);
        if (!TakeNumber(c, kSeqLines, now.Nr)) {
            // A copy of this save that ran beside it (on PostgreSQL the number's row
            // was awaited) has stored it meanwhile: a replay.
            if (auto raced = StoredLine(c, now.Nr); raced && SameRow(*raced, target))
                return false;
            throw ERefused(NotIssued(label));
        }
        c.Execute("INSERT INTO Y672EMPR (NRSEQUENCIAL, NRSEQY672, CDREGY672, DSREGY672, CDEMPRESA, DTREFERENCIA, "
                  "IDTIPO, VRREGY672EMPR) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
                  LineParams(target));
        run.Applied.push_back({TChangeKind::ckUpdate, LineRow(old), LineRow(target)});
        return true;
    }
    if (now.Nr != old.Nr)
        throw ERefused(label + ": o número sequencial de uma linha gravada não pode ser alterado.");
    if (!stored)
        throw ERefused(Conflict(label));
    if (!layout) {
        // A line of an older layout keeps its own description and layout line.
        target.SeqY672 = stored->SeqY672;
        target.Desc = stored->Desc;
    }
    // The new row already stored: a resend, or the same change made by another user.
    if (SameRow(*stored, target))
        return false;
    if (!SameData(*stored, old))
        throw ERefused(Conflict(label));
    LockBeforeWrite(run, true);
    DbParams params = LineParams(target);
    params.push_back(stored->Type);
    params.push_back(stored->Value);
    if (c.Execute("UPDATE Y672EMPR SET NRSEQY672 = $2, DSREGY672 = $4, IDTIPO = $7, VRREGY672EMPR = $8 "
                  "WHERE NRSEQUENCIAL = $1 AND CDREGY672 = $3 AND CDEMPRESA = $5 AND DTREFERENCIA = $6 "
                  "AND IDTIPO = $9 AND VRREGY672EMPR = $10",
                  params) == 0)
        throw ERefused(Conflict(label));
    run.Applied.push_back({TChangeKind::ckUpdate, LineRow(*stored), LineRow(target)});
    return true;
}

/// Applies one change of an account delta; answers whether it changed anything.
bool ApplyAccountChange(TDeltaRun& run, const TChange& change)
{
    IDbConnection& c = run.C;
    std::string& label = run.Label;
    if (change.Kind == TChangeKind::ckInsert) {
        const TAccount now = ReadAccount(change.New, run.Map);
        label = AccountLabel(now);
        if (!IsWhole(now.Nr) || now.Nr <= 0)
            throw ERefused(label + ": número sequencial inválido.");
        // An insert sent again after its reply was lost finds its own row.
        const TAccountReads reads = ReadForAccount(c, now, now.Nr);
        if (reads.Stored) {
            if (SameAccount(*reads.Stored, now))
                return false;
            throw ERefused(Conflict(label));
        }
        ValidateAccount(now, reads);
        LockBeforeWrite(run, false);
        if (!TakeNumber(c, kSeqAccounts, now.Nr)) {
            // Stored meanwhile by a copy of this insert that ran beside it: a replay.
            if (auto raced = StoredAccount(c, now.Nr); raced && SameAccount(*raced, now))
                return false;
            throw ERefused(NotIssued(label));
        }
        c.Execute("INSERT INTO CONTY672EMPR (NRSEQUENCIAL, NRSEQY672EMPR, CDCONTCTBL) VALUES ($1, $2, $3)",
                  {static_cast<std::int64_t>(now.Nr), static_cast<std::int64_t>(now.Line), now.Code});
        run.Applied.push_back({TChangeKind::ckInsert, {}, AccountRow(now)});
        return true;
    }
    const TAccount old = ReadAccount(change.Old, run.Map);
    label = AccountLabel(old);
    if (!IsWhole(old.Nr) || old.Nr < 0)
        throw ERefused(label + ": número sequencial inválido.");
    if (change.Kind == TChangeKind::ckDelete) {
        if (old.Nr == 0)
            return false;
        auto stored = StoredAccount(c, old.Nr);
        if (!stored)
            return false;
        if (!SameAccount(*stored, old))
            throw ERefused(Conflict(label));
        LockBeforeWrite(run, false);
        if (c.Execute("DELETE FROM CONTY672EMPR WHERE NRSEQUENCIAL = $1 AND CDCONTCTBL = $2 AND NRSEQY672EMPR = $3",
                      {static_cast<std::int64_t>(old.Nr), stored->Code, static_cast<std::int64_t>(stored->Line)}) ==
            0) {
            if (!StoredAccount(c, old.Nr))
                return false;
            throw ERefused(Conflict(label));
        }
        run.Applied.push_back({TChangeKind::ckDelete, AccountRow(*stored), {}});
        return true;
    }
    const TAccount now = ReadAccount(change.New, run.Map);
    label = AccountLabel(now);
    if (!IsWhole(old.Nr) || old.Nr <= 0 || now.Nr != old.Nr)
        throw ERefused(label + ": o número sequencial da conta não pode ser alterado.");
    const TAccountReads reads = ReadForAccount(c, now, old.Nr);
    const std::optional<TAccount>& stored = reads.Stored;
    if (stored && SameAccount(*stored, now))
        return false;
    if (!stored || !SameAccount(*stored, old))
        throw ERefused(Conflict(label));
    ValidateAccount(now, reads);
    LockBeforeWrite(run, false);
    if (c.Execute("UPDATE CONTY672EMPR SET NRSEQY672EMPR = $2, CDCONTCTBL = $3 WHERE NRSEQUENCIAL = $1 "
                  "AND CDCONTCTBL = $4 AND NRSEQY672EMPR = $5",
                  {static_cast<std::int64_t>(now.Nr), static_cast<std::int64_t>(now.Line), now.Code, stored->Code,
                   static_cast<std::int64_t>(stored->Line)}) == 0)
        throw ERefused(Conflict(label));
    run.Applied.push_back({TChangeKind::ckUpdate, AccountRow(*stored), AccountRow(now)});
    return true;
}

/// The companies and dates (DateToDb) of the counters that a lines delta raises, in the
/// order their row locks are taken.
std::set<std::pair<std::string, std::string>> CounterKeys(const TDeltaPacket& delta, const std::vector<int>& map)
{
    std::set<std::pair<std::string, std::string>> keys;
    for (const TChange& change : delta.Changes)
        for (const TRow* row : {&change.Old, &change.New}) {
            if (row->empty())
                continue;
            const TLine l = ReadLine(*row, map);
            // A company code that cannot be one is refused by the line's own checks.
            if (!l.Company.empty() && Utf8Length(l.Company) <= 2 && l.Date)
                keys.emplace(l.Company, DateToDb(*l.Date));
        }
    return keys;
}

/// Raises the counters of the companies and dates that a lines delta names, in
/// their order, before its first write: the triggers raise them again, row by row,
/// but the locks are then held already (see RaiseLinesVersion).
void RaiseCountersFirst(TDeltaRun& run, const TDeltaPacket& delta)
{
    for (const auto& [company, date] : CounterKeys(delta, run.Map))
        RaiseLinesVersion(run.C, company, date);
}

/// A text array of whole numbers for `= ANY($1::bigint[])`.
std::string NumberArray(const std::set<std::int64_t>& numbers)
{
    std::string out = "{";
    for (std::int64_t n : numbers) {
        if (out.size() > 1)
            out += ',';
        out += std::to_string(n);
    }
    return out + "}";
}

void AddNumber(std::set<std::int64_t>& numbers, double nr)
{
    if (IsWhole(nr) && nr > 0)
        numbers.insert(static_cast<std::int64_t>(nr));
}

/// PostgreSQL: takes the row locks of a delta before its first write, in the one order
/// that every writer of these tables keeps: the counters of its companies and dates
/// (a lines delta), then lines by number, then accounts by number. A lines delta
/// locks its lines for update (a line's deletion then takes its accounts); an
/// accounts delta locks the lines its accounts are on or go to against deletion
/// (the share lock a new link takes anyway), then its accounts for update. Two
/// deltas over the same rows then queue on the first row they share instead of
/// deadlocking.
void LockInOrder(TDeltaRun& run, const TDeltaPacket& delta, bool lines)
{
    std::set<std::int64_t> lineNrs, accountNrs;
    for (const TChange& change : delta.Changes)
        for (const TRow* row : {&change.Old, &change.New}) {
            if (row->empty())
                continue;
            if (lines) {
                AddNumber(lineNrs, Num(*row, run.Map[lNr]).value_or(0));
            } else {
                AddNumber(accountNrs, Num(*row, run.Map[aNr]).value_or(0));
                AddNumber(lineNrs, Num(*row, run.Map[aLine]).value_or(0));
            }
        }
    if (!lines && !accountNrs.empty())
        for (const DbRow& r :
             run.C.Query("SELECT NRSEQY672EMPR FROM CONTY672EMPR WHERE NRSEQUENCIAL = ANY($1::bigint[])",
                         {NumberArray(accountNrs)}))
            AddNumber(lineNrs, DbAsDouble(r[0]));
    if (!lineNrs.empty())
        run.C.Send(lines ? "SELECT NRSEQUENCIAL FROM Y672EMPR WHERE NRSEQUENCIAL = ANY($1::bigint[]) "
                           "ORDER BY NRSEQUENCIAL FOR UPDATE"
                         : "SELECT NRSEQUENCIAL FROM Y672EMPR WHERE NRSEQUENCIAL = ANY($1::bigint[]) "
                           "ORDER BY NRSEQUENCIAL FOR KEY SHARE",
                   {NumberArray(lineNrs)});
    if (!accountNrs.empty())
        run.C.Send("SELECT NRSEQUENCIAL FROM CONTY672EMPR WHERE NRSEQUENCIAL = ANY($1::bigint[]) "
                   "ORDER BY NRSEQUENCIAL FOR UPDATE",
                   {NumberArray(accountNrs)});
}

/// A constraint refused a write: another transaction stored the same line, number or
/// account after this one's checks. Refused with `Message` when run once more does
/// not tell better.
class ERaced : public ERefused {
public:
    using ERefused::ERefused;
};

/// Applies the delta's changes and, when any took effect, its audit row; a
/// refusal raises ERefused with the message for the user (ERaced for a constraint
/// conflict).
void ApplyChanges(TDeltaRun& run, const TDeltaKind& kind, const TDeltaPacket& delta, const std::string& peer)
{
    run.Applied.clear();
    run.Label.clear();
    try {
        if (run.C.Kind() == TDbKind::PostgreSql) {
            run.RaiseCounters = kind.CountersFirst;
            run.ToLock = &delta;
        }
        for (const TChange& change : delta.Changes)
            kind.Apply(run, change);
        if (run.Applied.empty())
            return;
        TDeltaPacket audit;
        audit.Fields = kind.AuditFields;
        audit.Changes = std::move(run.Applied);
        WriteAudit(run.C, kind.Method, peer, EncodeDelta(audit));
    } catch (const EDbConstraint&) {
        // Someone else stored the same line, number or account first.
        throw ERaced(Conflict(run.Label.empty() ? std::string("Registro") : run.Label));
    }
}

/// A lines delta: every field of cdsOutrasInf is needed.
const TDeltaKind kLinesDelta{
    "setOutrasInf", kLineFields, std::vector<bool>(kLineFields.size(), true), kLineFields, &ApplyLineChange,
    true,           true};
/// An accounts delta: the account's name is joined on reading, so a delta may leave it
/// out; its audit keeps the stored columns.
const TDeltaKind kAccountsDelta{
    "setContasInf", kAccountFields, {true, true, false, true}, kAccountAuditFields, &ApplyAccountChange, false, false};

}  // namespace

template <class F>
auto TRdmOutrasInf::Reading(F&& read)
{
    try {
        auto lease = m_pool.Acquire();
        return read(*lease);
    } catch (const EDbBroken&) {
        // Nothing was changed by a read: it runs again, once, on a new connection.
        auto lease = m_pool.AcquireNew();
        return read(*lease);
    }
}

void TRdmOutrasInf::ApplyDelta(const TDeltaKind& kind, const TDeltaPacket& delta, const std::string& peer,
                               TSaveDone done)
{
    std::vector<int> map = MapFields(delta.Fields, kind.Fields, kind.Required);
    // Nothing to apply, nothing to write.
    if (delta.Changes.empty()) {
        done({}, nullptr);
        return;
    }
    // On PostgreSQL lines deltas whose first lock is the same counter's wait for it in
    // the server (SQLite runs every write one after another anyway).
    std::string queue;
    if (kind.CountersFirst && m_pool.Kind() == TDbKind::PostgreSql)
        if (const auto keys = CounterKeys(delta, map); !keys.empty())
            queue = keys.begin()->second + keys.begin()->first;
    Write(
        [this, &kind, &delta, map, &peer, raced = false](IDbConnection& c) mutable {
            TDeltaRun run{*this, c, map, {}, {}};
            try {
                ApplyChanges(run, kind, delta, peer);
            } catch (const ERaced&) {
                // Run once more: its checks then see the row that won, and answer what
                // really conflicts ("já cadastrada") or take the change as done.
                if (std::exchange(raced, true))
                    throw;
                throw ERunAgain("a constraint refused a checked change");
            }
        },
        [this, &kind, &delta, map, done = std::move(done)](std::exception_ptr error) {
            TMethodReply reply;
            if (error) {
                try {
                    std::rethrow_exception(error);
                } catch (const ERefused& e) {
                    reply.Ok = false;
                    reply.Message = e.what();
                    if (kind.RefusalDropsKeptLoads)
                        DropKeptLoads(delta, map);
                    error = nullptr;
                } catch (...) {
                }
            }
            done(std::move(reply), std::move(error));
        },
        false, std::move(queue));
}

void TRdmOutrasInf::DropKeptLoads(const TDeltaPacket& delta, const std::vector<int>& map)
{
    // The client reloads next: what it reads must be the database's, whatever the
    // load kept (a writer beside the server may have changed rows without a stamp).
    std::set<std::string> keys;
    for (const TChange& change : delta.Changes)
        for (const TRow* row : {&change.Old, &change.New})
            if (!row->empty()) {
                const TLine l = ReadLine(*row, map);
                if (!l.Date || Utf8Length(l.Company) > 2)
                    continue;
                int y = 0, m = 0, d = 0;
                DecodeDate(*l.Date, y, m, d);
                keys.insert(DateToDb(EncodeDate(y, 12, 31)) + l.Company);
            }
    std::unique_lock lock(m_loadsMutex);
    for (const std::string& key : keys)
        m_loads.erase(key);
}

TRdmOutrasInf::TRdmOutrasInf(TDbPool& pool, const TModuleOptions& options)
    : m_pool(pool), m_block(std::max(1, options.NumberBlock)), m_numberMaxAge(options.NumberMaxAge),
      m_calls(std::make_unique<TCallPool>(options.CallThreads)), m_writer(MakeWriteExecutor(pool, *m_calls))
{}

TRdmOutrasInf::~TRdmOutrasInf() = default;

void TRdmOutrasInf::Write(std::function<void(IDbConnection&)> work, std::function<void(std::exception_ptr)> done,
                          bool statements, std::string queue)
{
    m_writer->Submit(std::move(work), std::move(done),
                     statements ? IWriteExecutor::TJobKind::Statements : IWriteExecutor::TJobKind::Transaction,
                     std::move(queue));
}

bool TRdmOutrasInf::TakeLineNumber(IDbConnection& c, double nr) { return TakeNumber(c, kSeqLines, nr); }
bool TRdmOutrasInf::TakeAccountNumber(IDbConnection& c, double nr) { return TakeNumber(c, kSeqAccounts, nr); }

const std::vector<TFieldDef>& TRdmOutrasInf::LineFields() { return kLineFields; }
const std::vector<TFieldDef>& TRdmOutrasInf::AccountFields() { return kAccountFields; }

const std::vector<TRow>& TRdmOutrasInf::LayoutOf(IDbConnection& c, int year)
{
    {
        std::shared_lock lock(m_layoutMutex);
        auto it = m_layouts.find(year);
        if (it != m_layouts.end())
            return it->second;
    }
    // Layout lines change only with a schema upgrade, which needs a restart,
    // so each year's lines are read once.
    std::vector<TRow> rows;
    for (auto& r : c.Query("SELECT NRSEQY672, CDREGY672, DSREGY672 FROM Y672 WHERE NRANOINICIAL <= $1 AND "
                           "(NRANOFINAL IS NULL OR NRANOFINAL >= $1) ORDER BY CDREGY672",
                           {std::int64_t{year}}))
        rows.push_back(TRow{DbAsDouble(r[0]), DbAsDouble(r[1]), DbAsText(r[2])});
    std::unique_lock lock(m_layoutMutex);
    return m_layouts.emplace(year, std::move(rows)).first->second;
}

TMethodReply TRdmOutrasInf::UnknownCompany()
{
    TMethodReply reply;
    reply.Ok = false;
    reply.Message = kEmpresaN;
    return reply;
}

std::optional<TRdmOutrasInf::TLoadKey> TRdmOutrasInf::LoadKeyOf(const std::string& company, double& referenceDate)
{
    int y = 0, m = 0, d = 0;
    DecodeDate(referenceDate, y, m, d);
    referenceDate = EncodeDate(y, 12, 31);
    if (Utf8Length(company) > 2)
        return std::nullopt;
    TLoadKey load{company, DateToDb(referenceDate), referenceDate, y, {}};
    // The date text has a fixed length: date and company make a key without a separator.
    load.Key = load.Date + company;
    return load;
}

std::shared_ptr<const TLoadedLines> TRdmOutrasInf::KeptAt(const std::string& key, std::int64_t stamp)
{
    std::shared_lock lock(m_loadsMutex);
    auto it = m_loads.find(key);
    if (it != m_loads.end() && it->second.Version == stamp)
        return it->second.Load;
    return nullptr;
}

std::shared_ptr<const TLoadedLines> TRdmOutrasInf::LoadLines(const std::string& company, double& referenceDate)
{
    const std::optional<TLoadKey> load = LoadKeyOf(company, referenceDate);
    if (!load)
        return nullptr;
    const std::string& key = load->Key;
    return Reading([&](IDbConnection& c) -> std::shared_ptr<const TLoadedLines> {
        // Nothing committed since the kept load was read, by anyone: it is current,
        // without a statement. Read before the statements below, the mark a load is
        // kept with is never newer than the state the load read.
        const std::optional<TChangeMark> mark = c.ChangeMark();
        if (mark) {
            std::shared_lock lock(m_loadsMutex);
            auto it = m_loads.find(key);
            if (it != m_loads.end() && it->second.Mark == mark)
                return it->second.Load;
        }
        // Whether the company exists, and the stamp of its lines of the date. A stamp
        // never comes back once changed, so a load kept with the one read now is
        // current; without a counter row nothing kept is trusted.
        // Each table is keyed by the code asked for (see kStoredLines in ReadLoad).
        static const std::string kVersion =
            "SELECT E.CDEMPRESA, V.NRVERSAO FROM EMPRESA E LEFT JOIN Y672VERSAO V ON V.CDEMPRESA = $1 AND "
            "V.DTREFERENCIA = $2 WHERE E.CDEMPRESA = CAST($1 AS CHAR(2))";
        auto counter = c.Query(kVersion, {company, load->Date});
        if (counter.empty())
            return nullptr;
        if (const auto* stamp = std::get_if<std::int64_t>(&counter[0][1]))
            if (auto kept = KeptAt(key, *stamp)) {
                // Kept again with the mark of now, so the next load needs no statement.
                if (mark) {
                    std::unique_lock write(m_loadsMutex);
                    auto again = m_loads.find(key);
                    if (again != m_loads.end() && again->second.Version == *stamp)
                        again->second.Mark = mark;
                }
                return kept;
            }
        return ReadLoad(c, *load, mark);
    });
}

std::shared_ptr<const TLoadedLines> TRdmOutrasInf::ReadLoad(IDbConnection& c, const TLoadKey& key,
                                                            const std::optional<TChangeMark>& mark)
{
    const std::vector<TRow>& layout = LayoutOf(c, key.Year);
    // One statement answers whether the company exists (no row), its stored
    // lines of the date (rows with a line number) and the stamp they were read
    // at: one statement reads one state of the database, so the lines are the
    // stamp's own. Built once: this read runs on every load of the screen that
    // finds no current load in memory.
    //
    // Each table is keyed by the code asked for, never by EMPRESA's column: on
    // PostgreSQL that column is CHAR(2) and the others VARCHAR(2), and a join of the
    // two casts the VARCHAR side, which leaves its index unused (a scan of every
    // company's lines of the date). The cast keeps EMPRESA's key usable.
    static const std::string kStoredLines =
        "SELECT E.CDEMPRESA, L.NRSEQY672, L.CDREGY672, L.DSREGY672, L.IDTIPO, L.VRREGY672EMPR, "
        "L.NRSEQUENCIAL, V.NRVERSAO FROM EMPRESA E LEFT JOIN Y672EMPR L ON L.CDEMPRESA = $1 AND "
        "L.DTREFERENCIA = $2 LEFT JOIN Y672VERSAO V ON V.CDEMPRESA = $1 AND V.DTREFERENCIA = $2 "
        "WHERE E.CDEMPRESA = CAST($1 AS CHAR(2)) ORDER BY L.CDREGY672";
    auto stored = c.Query(kStoredLines, {key.Company, key.Date});
    if (stored.empty())
        return nullptr;
    auto load = std::make_shared<TLoadedLines>();
    load->Data.Fields = kLineFields;
    auto& rows = load->Data.Rows;
    rows.reserve(layout.size() + stored.size());
    auto addTemplate = [&](const TRow& l) {
        rows.push_back(TRow{l[0], l[1], l[2], key.Company, key.Day, std::string("N"), 0.0, 0.0});
    };
    // Both lists ascend by code: merge them, a stored line replacing the
    // layout's template of its code.
    std::size_t li = 0;
    for (auto& r : stored) {
        if (std::holds_alternative<std::monostate>(r[6]))
            continue;
        const double code = DbAsDouble(r[2]);
        while (li < layout.size() && std::get<double>(layout[li][1]) < code)
            addTemplate(layout[li++]);
        if (li < layout.size() && std::get<double>(layout[li][1]) == code)
            ++li;
        rows.push_back(TRow{std::holds_alternative<std::monostate>(r[1]) ? TValue{} : TValue{DbAsDouble(r[1])}, code,
                            TakeText(r[3]), TakeText(r[0]), key.Day, TakeText(r[4]), DbAsDouble(r[5]),
                            DbAsDouble(r[6])});
    }
    while (li < layout.size())
        addTemplate(layout[li++]);
    load->Text = EncodePacket(load->Data);

    const auto* stamp = std::get_if<std::int64_t>(&stored[0][7]);
    if (!stamp)
        return load;
    std::unique_lock lock(m_loadsMutex);
    // A bounded memory: past the bound it starts afresh.
    if (m_loads.size() >= kMaxKeptLoads && !m_loads.contains(key.Key))
        m_loads.clear();
    // Stamps have no order: the load read last is kept (a race of two loads
    // costs at most one more read, never a stale answer).
    m_loads[key.Key] = {*stamp, mark, load};
    return load;
}

void TRdmOutrasInf::LoadLinesLater(const std::string& company, double& referenceDate,
                                   TDoneWith<std::shared_ptr<const TLoadedLines>> done)
{
    std::optional<TLoadKey> load = LoadKeyOf(company, referenceDate);
    if (!load) {
        done(nullptr, nullptr);
        return;
    }
    bool start = false;
    {
        std::lock_guard lock(m_waitingMutex);
        m_waiting.push_back({std::move(*load), std::move(done)});
        start = !std::exchange(m_stampsReading, true);
    }
    if (start)
        m_calls->Post([this] { ReadStamps(); });
}

namespace {

/// A PostgreSQL array literal of texts, each quoted, for `$1::text[]`.
std::string TextArray(const std::vector<const std::string*>& texts)
{
    std::string out = "{";
    for (const std::string* t : texts) {
        if (out.size() > 1)
            out += ',';
        out += '"';
        for (char ch : *t) {
            if (ch == '"' || ch == '\\')
                out += '\\';
            out += ch;
        }
        out += '"';
    }
    return out + "}";
}

}  // namespace

void TRdmOutrasInf::ReadStamps()
{
    // Whether each company exists, and the stamp of its lines of the date, in the order
    // of the keys given.
    static const std::string kStamps =
        "SELECT K.I, E.CDEMPRESA, V.NRVERSAO FROM unnest($1::text[], $2::date[]) WITH ORDINALITY AS K(C, D, I) "
        "LEFT JOIN EMPRESA E ON E.CDEMPRESA = CAST(K.C AS CHAR(2)) LEFT JOIN Y672VERSAO V ON V.CDEMPRESA = K.C AND "
        "V.DTREFERENCIA = K.D";
    for (;;) {
        std::vector<TWaitingLoad> batch;
        {
            std::lock_guard lock(m_waitingMutex);
            if (m_waiting.empty()) {
                m_stampsReading = false;
                return;
            }
            batch.swap(m_waiting);
        }
        // Each key once; what was read of it (none: not read, so read in full).
        std::unordered_map<std::string, std::size_t> index;
        std::vector<const std::string*> companies, dates;
        for (const TWaitingLoad& w : batch)
            if (index.emplace(w.Load.Key, companies.size()).second) {
                companies.push_back(&w.Load.Company);
                dates.push_back(&w.Load.Date);
            }
        struct TStamp {
            bool Company = false;
            std::optional<std::int64_t> Stamp;
        };
        std::vector<std::optional<TStamp>> read(companies.size());
        try {
            for (const DbRow& r : Reading([&](IDbConnection& c) {
                     return c.Query(kStamps, {TextArray(companies), TextArray(dates)});
                 })) {
                const auto i = static_cast<std::size_t>(DbAsDouble(r[0])) - 1;
                const auto* stamp = std::get_if<std::int64_t>(&r[2]);
                if (i < read.size())
                    read[i] = TStamp{!std::holds_alternative<std::monostate>(r[1]),
                                     stamp ? std::optional<std::int64_t>(*stamp) : std::nullopt};
            }
        } catch (const std::exception&) {
            // Each load is then read on its own, and answers its own failure if it fails.
            read.assign(read.size(), std::nullopt);
        }
        for (TWaitingLoad& w : batch) {
            const std::optional<TStamp>& got = read[index.at(w.Load.Key)];
            if (got && !got->Company) {
                w.Done(nullptr, nullptr);
                continue;
            }
            if (got && got->Stamp)
                if (auto kept = KeptAt(w.Load.Key, *got->Stamp)) {
                    w.Done(std::move(kept), nullptr);
                    continue;
                }
            m_calls->Post([this, w = std::move(w)]() mutable {
                std::shared_ptr<const TLoadedLines> load;
                std::exception_ptr error;
                try {
                    load = Reading([&](IDbConnection& c) { return ReadLoad(c, w.Load, std::nullopt); });
                } catch (const std::exception&) {
                    error = std::current_exception();
                }
                w.Done(std::move(load), std::move(error));
            });
        }
    }
}

TMethodReply TRdmOutrasInf::getContasInf(double lineNumber)
{
    TMethodReply reply;
    reply.HasData = true;
    reply.Data.Fields = kAccountFields;
    if (!IsWhole(lineNumber) || lineNumber <= 0)
        return reply;
    reply.Data.Rows = Reading([&](IDbConnection& c) {
        std::vector<TRow> rows;
        for (auto& r : c.Query("SELECT C.NRSEQUENCIAL, C.CDCONTCTBL, T.NMCONTCTBL, C.NRSEQY672EMPR FROM CONTY672EMPR C "
                               "LEFT JOIN CONTCTBL T ON T.CDCONTCTBL = C.CDCONTCTBL WHERE C.NRSEQY672EMPR = $1 "
                               "ORDER BY C.NRSEQUENCIAL",
                               {static_cast<std::int64_t>(lineNumber)}))
            rows.push_back(TRow{DbAsDouble(r[0]), TakeText(r[1]), TakeText(r[2]), DbAsDouble(r[3])});
        return rows;
    });
    return reply;
}

void TRdmOutrasInf::setOutrasInf(const TDeltaPacket& delta, const std::string& peer, TSaveDone done)
{
    ApplyDelta(kLinesDelta, delta, peer, std::move(done));
}

void TRdmOutrasInf::setContasInf(const TDeltaPacket& delta, const std::string& peer, TSaveDone done)
{
    ApplyDelta(kAccountsDelta, delta, peer, std::move(done));
}

void TRdmOutrasInf::NextNumber(TSequence& seq, const char* name, TDoneWith<double> done)
{
    const auto cutoff = PruneDue();
    WriteAndAnswer<double>(
        [this, &seq, name, cutoff](IDbConnection& c) {
            std::int64_t nr = 0;
            std::optional<TSequence> next;  // SQLite: the block once this number is issued
            if (c.Kind() == TDbKind::PostgreSql) {
                // Taken from the sequence and recorded as issued in one statement.
                static const std::string kLines =
                    std::string("INSERT INTO SEQY672LIVRE (NMSEQUENCIA, NRSEQUENCIAL, DTEMISSAO) VALUES ('") +
                    kSeqLines + "', nextval('SQY672EMPR'), $1) RETURNING NRSEQUENCIAL";
                static const std::string kAccounts =
                    std::string("INSERT INTO SEQY672LIVRE (NMSEQUENCIA, NRSEQUENCIAL, DTEMISSAO) VALUES ('") +
                    kSeqAccounts + "', nextval('SQCONTY672EMPR'), $1) RETURNING NRSEQUENCIAL";
                nr = static_cast<std::int64_t>(
                    DbAsDouble(c.Query(&seq == &m_lines ? kLines : kAccounts, {UnixSeconds()}).at(0).at(0)));
            } else {
                // SQLite: the next of the block reserved in memory, a new block reserved
                // in the same transaction when it is used up, or when the counter's row
                // is not past it (the group that reserved it was not committed, or the
                // database is another one now): a number is only issued from a block
                // that the database holds reserved. The block is kept only once this
                // job's statements have run.
                next = seq;
                if (next->Next > next->Last || ReservedUpTo(c, name) < next->Last) {
                    next->Last = ReserveNumbers(c, name, m_block);
                    next->Next = next->Last - m_block + 1;
                }
                nr = next->Next++;
                c.Execute("INSERT INTO SEQY672LIVRE (NMSEQUENCIA, NRSEQUENCIAL, DTEMISSAO) VALUES ($1, $2, $3)",
                          {std::string(name), nr, UnixSeconds()});
            }
            if (cutoff)
                c.Execute(kPrune, {*cutoff});
            if (next)
                seq = *next;
            return static_cast<double>(nr);
        },
        std::move(done),
        // On PostgreSQL the number is taken and recorded by one statement: no
        // transaction of its own, and run again on a new connection when the link broke
        // under it (a number whose statement reached the database is left unused:
        // numbers may skip, never repeat).
        true);
}

std::optional<std::int64_t> TRdmOutrasInf::PruneDue()
{
    if (m_numberMaxAge.count() <= 0)
        return std::nullopt;
    const std::int64_t now = UnixSeconds();
    std::int64_t due = m_nextPrune.load();
    // Once a minute at most (or once per age, when shorter), by one caller.
    if (now < due ||
        !m_nextPrune.compare_exchange_strong(due, now + std::min<std::int64_t>(60, m_numberMaxAge.count())))
        return std::nullopt;
    return now - m_numberMaxAge.count();
}

void TRdmOutrasInf::getPrxOutrasInf(TDoneWith<double> done) { NextNumber(m_lines, kSeqLines, std::move(done)); }
void TRdmOutrasInf::getPrxContasOutrasInf(TDoneWith<double> done)
{
    NextNumber(m_accounts, kSeqAccounts, std::move(done));
}
