#include "server/rdmoutrasinf.h"

#include "server/schema.h"
#include "server/timestamp.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <shared_mutex>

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
            throw EInvalidParams("unknown field " + given[g].Name);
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

std::string ForUpdate(const IDbConnection& c) { return c.Kind() == TDbKind::PostgreSql ? " FOR UPDATE" : ""; }

/// A line of a delta, read from its row.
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

std::int64_t IssuedUpTo(IDbConnection& c, const char* sequence)
{
    if (c.Kind() == TDbKind::PostgreSql) {
        const std::string sql = std::string(sequence) == kSeqLines ? "SELECT last_value FROM SQY672EMPR"
                                                                   : "SELECT last_value FROM SQCONTY672EMPR";
        return static_cast<std::int64_t>(DbAsDouble(c.Query(sql, {}).at(0).at(0)));
    }
    auto rows = c.Query("SELECT NRULTIMO FROM SEQY672 WHERE NMSEQUENCIA = $1", {std::string(sequence)});
    return rows.empty() ? 0 : static_cast<std::int64_t>(DbAsDouble(rows[0][0]));
}

void CheckNumber(IDbConnection& c, double nr, const char* sequence, const std::string& label)
{
    if (!IsWhole(nr) || nr <= 0)
        throw ERefused(label + ": número sequencial inválido.");
    if (static_cast<std::int64_t>(nr) > IssuedUpTo(c, sequence))
        throw ERefused(label + ": número sequencial não emitido pelo servidor.");
}

/// The rules the screen applies before it posts a line, checked again here.
void ValidateLine(IDbConnection& c, const TLine& l)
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
    if (!std::isfinite(l.Value) || std::fabs(l.Value) >= 1.0e15)
        throw ERefused(label + ": valor inválido.");
    if (l.Type != "V" && l.Value != 0)
        throw ERefused(label + ": somente linhas do tipo Valor levam valor; o valor deve ser 0.");
    if (l.Type == "V" && l.Value == 0)
        throw ERefused(label + ": Valor deve ser informado.");
    if (std::fabs(std::round(l.Value * 100) / 100 - l.Value) > 1e-9 * std::max(1.0, std::fabs(l.Value)))
        throw ERefused(label + ": valor com mais de duas casas decimais.");
    if (Utf8Length(l.Company) > 2 || c.Query("SELECT CDEMPRESA FROM EMPRESA WHERE CDEMPRESA = $1", {l.Company}).empty())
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

/// The stored row matches the original values the client holds.
bool SameLine(const DbRow& s, const TLine& old)
{
    return DbAsDouble(s[0]) == old.SeqY672.value_or(0) && DbAsDouble(s[1]) == old.Code && DbAsText(s[2]) == old.Desc &&
           DbAsText(s[3]) == old.Company && old.Date && DateFromDb(s[4]) == *old.Date && DbAsText(s[5]) == old.Type &&
           DbAsDouble(s[6]) == old.Value;
}

std::optional<DbRow> StoredLine(IDbConnection& c, double nr)
{
    auto rows = c.Query("SELECT NRSEQY672, CDREGY672, DSREGY672, CDEMPRESA, DTREFERENCIA, IDTIPO, VRREGY672EMPR "
                        "FROM Y672EMPR WHERE NRSEQUENCIAL = $1" +
                            ForUpdate(c),
                        {static_cast<std::int64_t>(nr)});
    if (rows.empty())
        return std::nullopt;
    return rows[0];
}

/// Applies one change of a line delta; answers whether it changed anything
/// (false for a change whose effect is already stored).
bool ApplyLineChange(IDbConnection& c, const std::vector<int>& map, const TChange& change, std::string& label)
{
    if (change.Kind == TChangeKind::ckInsert) {
        label = LineLabel(ReadLine(change.New, map));
        throw ERefused(label + ": não é permitido incluir linhas; as linhas vêm do leiaute do ano.");
    }
    const TLine old = ReadLine(change.Old, map);
    label = LineLabel(old);
    if (!IsWhole(old.Nr) || old.Nr < 0)
        throw ERefused(label + ": número sequencial inválido.");
    if (change.Kind == TChangeKind::ckDelete) {
        if (old.Nr == 0)
            return false;
        auto stored = StoredLine(c, old.Nr);
        if (!stored)
            return false;
        if (!SameLine(*stored, old))
            throw ERefused(Conflict(label));
        c.Execute("DELETE FROM CONTY672EMPR WHERE NRSEQY672EMPR = $1", {static_cast<std::int64_t>(old.Nr)});
        c.Execute("DELETE FROM Y672EMPR WHERE NRSEQUENCIAL = $1", {static_cast<std::int64_t>(old.Nr)});
        return true;
    }
    const TLine now = ReadLine(change.New, map);
    label = LineLabel(now);
    ValidateLine(c, now);
    // A line keeps the company, date and code it was loaded with: a client that
    // stamps other ones (lines still shown after the header moved on) would move
    // the line to another company or year.
    if (now.Company != old.Company || now.Date != old.Date || now.Code != old.Code)
        throw ERefused(label + ": a linha pertence a outra empresa, data ou código. Recarregue as linhas.");
    if (old.Nr == 0) {
        // A first save sent again after its reply was lost finds its own row
        // stored under its number: nothing more to do. Any other row there is a
        // conflict.
        if (IsWhole(now.Nr) && now.Nr > 0) {
            if (auto stored = StoredLine(c, now.Nr)) {
                if (SameLine(*stored, now))
                    return false;
                throw ERefused(Conflict(label));
            }
        }
        // First save of a template line: it must be a line of its year's layout.
        CheckNumber(c, now.Nr, kSeqLines, label);
        int y = 0, m = 0, d = 0;
        DecodeDate(*now.Date, y, m, d);
        if (c.Query("SELECT NRSEQY672 FROM Y672 WHERE CDREGY672 = $1 AND NRANOINICIAL <= $2 AND "
                    "(NRANOFINAL IS NULL OR NRANOFINAL >= $2)",
                    {static_cast<std::int64_t>(now.Code), std::int64_t{y}})
                .empty())
            throw ERefused(label + ": não pertence ao leiaute de " + std::to_string(y) + ".");
        c.Execute("INSERT INTO Y672EMPR (NRSEQUENCIAL, NRSEQY672, CDREGY672, DSREGY672, CDEMPRESA, DTREFERENCIA, "
                  "IDTIPO, VRREGY672EMPR) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
                  LineParams(now));
        return true;
    }
    if (now.Nr != old.Nr)
        throw ERefused(label + ": o número sequencial de uma linha gravada não pode ser alterado.");
    auto stored = StoredLine(c, old.Nr);
    // The new row already stored: a resend, or the same change made by another user.
    if (stored && SameLine(*stored, now))
        return false;
    if (!stored || !SameLine(*stored, old))
        throw ERefused(Conflict(label));
    c.Execute("UPDATE Y672EMPR SET NRSEQY672 = $2, CDREGY672 = $3, DSREGY672 = $4, CDEMPRESA = $5, "
              "DTREFERENCIA = $6, IDTIPO = $7, VRREGY672EMPR = $8 WHERE NRSEQUENCIAL = $1",
              LineParams(now));
    return true;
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

std::string AccountLabel(const TAccount& a) { return "Conta " + a.Code; }

void ValidateAccount(IDbConnection& c, const TAccount& a)
{
    const std::string label = AccountLabel(a);
    if (a.Code.find_first_not_of(' ') == std::string::npos)
        throw ERefused("Conta Contábil deve ser informada.");
    if (Utf8Length(a.Code) > 20 || c.Query("SELECT CDCONTCTBL FROM CONTCTBL WHERE CDCONTCTBL = $1", {a.Code}).empty())
        throw ERefused(label + ": Conta Contábil não cadastrada.");
    if (!IsWhole(a.Line) || a.Line <= 0 ||
        c.Query("SELECT NRSEQUENCIAL FROM Y672EMPR WHERE NRSEQUENCIAL = $1", {static_cast<std::int64_t>(a.Line)})
            .empty())
        throw ERefused(label + ": a linha da conta não está gravada." + kRecarregue);
    if (!c.Query("SELECT NRSEQUENCIAL FROM CONTY672EMPR WHERE NRSEQY672EMPR = $1 AND UPPER(CDCONTCTBL) = UPPER($2) "
                 "AND NRSEQUENCIAL <> $3",
                 {static_cast<std::int64_t>(a.Line), a.Code, static_cast<std::int64_t>(a.Nr)})
             .empty())
        throw ERefused(label + ": Conta Contábil já cadastrada.");
}

std::optional<DbRow> StoredAccount(IDbConnection& c, double nr)
{
    auto rows = c.Query("SELECT CDCONTCTBL, NRSEQY672EMPR FROM CONTY672EMPR WHERE NRSEQUENCIAL = $1" + ForUpdate(c),
                        {static_cast<std::int64_t>(nr)});
    if (rows.empty())
        return std::nullopt;
    return rows[0];
}

bool SameAccount(const DbRow& s, const TAccount& old)
{
    return DbAsText(s[0]) == old.Code && DbAsDouble(s[1]) == old.Line;
}

/// Applies one change of an account delta; answers whether it changed anything.
bool ApplyAccountChange(IDbConnection& c, const std::vector<int>& map, const TChange& change, std::string& label)
{
    if (change.Kind == TChangeKind::ckInsert) {
        const TAccount now = ReadAccount(change.New, map);
        label = AccountLabel(now);
        // An insert sent again after its reply was lost finds its own row.
        if (IsWhole(now.Nr) && now.Nr > 0) {
            if (auto stored = StoredAccount(c, now.Nr)) {
                if (SameAccount(*stored, now))
                    return false;
                throw ERefused(Conflict(label));
            }
        }
        ValidateAccount(c, now);
        CheckNumber(c, now.Nr, kSeqAccounts, label);
        c.Execute("INSERT INTO CONTY672EMPR (NRSEQUENCIAL, NRSEQY672EMPR, CDCONTCTBL) VALUES ($1, $2, $3)",
                  {static_cast<std::int64_t>(now.Nr), static_cast<std::int64_t>(now.Line), now.Code});
        return true;
    }
    const TAccount old = ReadAccount(change.Old, map);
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
        c.Execute("DELETE FROM CONTY672EMPR WHERE NRSEQUENCIAL = $1", {static_cast<std::int64_t>(old.Nr)});
        return true;
    }
    const TAccount now = ReadAccount(change.New, map);
    label = AccountLabel(now);
    if (!IsWhole(old.Nr) || old.Nr <= 0 || now.Nr != old.Nr)
        throw ERefused(label + ": o número sequencial da conta não pode ser alterado.");
    auto stored = StoredAccount(c, old.Nr);
    if (stored && SameAccount(*stored, now))
        return false;
    if (!stored || !SameAccount(*stored, old))
        throw ERefused(Conflict(label));
    ValidateAccount(c, now);
    c.Execute("UPDATE CONTY672EMPR SET NRSEQY672EMPR = $2, CDCONTCTBL = $3 WHERE NRSEQUENCIAL = $1",
              {static_cast<std::int64_t>(now.Nr), static_cast<std::int64_t>(now.Line), now.Code});
    return true;
}

using TApply = bool (*)(IDbConnection&, const std::vector<int>&, const TChange&, std::string&);

}  // namespace

/// One delta waiting to be applied.
struct TDeltaJob {
    TApply Apply = nullptr;
    const TDeltaPacket* Delta = nullptr;
    const std::vector<int>* Map = nullptr;
    const char* Method = "";
    const std::string* Text = nullptr;
    const std::string* Peer = nullptr;
    TMethodReply Reply;
    std::exception_ptr Error;
    bool Done = false;
};

namespace {

/// Applies the delta's changes and its audit row; a refusal or a constraint
/// conflict raises ERefused with the message for the user.
void ApplyJob(IDbConnection& c, TDeltaJob& job)
{
    std::string label;
    try {
        bool changed = false;
        for (const TChange& change : job.Delta->Changes)
            changed = job.Apply(c, *job.Map, change, label) || changed;
        // A delta whose every change was already stored (a resend) leaves no trace.
        if (!changed)
            return;
        c.Execute("INSERT INTO LOGY672EMPR (DTHRREGISTRO, NMMETODO, DSENDERECO, DSDELTA) VALUES ($1, $2, $3, $4)",
                  {NowUtc(), std::string(job.Method), *job.Peer, *job.Text});
    } catch (const EDbConstraint&) {
        // Someone else stored the same line, number or account first.
        throw ERefused(Conflict(label.empty() ? std::string("Registro") : label));
    }
}

}  // namespace

/// Group commit for SQLite: the deltas that arrive while a write transaction
/// is running are applied together in the next one, each inside its own
/// savepoint, so a refused delta is undone alone and one fsync covers the
/// group. Every caller waits until its delta is committed (or refused): a reply
/// is never sent for a delta that is not yet durable, and a crash before the
/// commit loses only deltas that nobody was told were saved.
class TWriteQueue {
public:
    static constexpr std::size_t kMaxGroup = 64;

    void Run(TDbPool& pool, TDeltaJob& job)
    {
        std::unique_lock lock(m_mutex);
        m_queue.push_back(&job);
        while (!job.Done) {
            if (m_leading) {
                m_cv.wait(lock);
                continue;
            }
            m_leading = true;
            std::vector<TDeltaJob*> group;
            while (!m_queue.empty() && group.size() < kMaxGroup) {
                group.push_back(m_queue.front());
                m_queue.pop_front();
            }
            lock.unlock();
            RunGroup(pool, group);
            lock.lock();
            for (TDeltaJob* j : group)
                j->Done = true;
            m_leading = false;
            m_cv.notify_all();
        }
    }

private:
    static void RunGroup(TDbPool& pool, std::vector<TDeltaJob*>& group)
    {
        try {
            auto lease = pool.Acquire();
            IDbConnection& c = *lease;
            c.BeginWrite();
            for (TDeltaJob* job : group) {
                c.Execute("SAVEPOINT DELTA", {});
                try {
                    ApplyJob(c, *job);
                    c.Execute("RELEASE DELTA", {});
                } catch (...) {
                    c.Execute("ROLLBACK TO DELTA", {});
                    c.Execute("RELEASE DELTA", {});
                    try {
                        throw;
                    } catch (const ERefused& e) {
                        job->Reply.Ok = false;
                        job->Reply.Message = e.what();
                    } catch (...) {
                        job->Error = std::current_exception();
                    }
                }
            }
            c.Commit();
        } catch (...) {
            // Nothing of the group is stored: every delta that was not refused
            // fails with the storage error.
            for (TDeltaJob* job : group)
                if (job->Reply.Ok && !job->Error)
                    job->Error = std::current_exception();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<TDeltaJob*> m_queue;
    bool m_leading = false;
};

TMethodReply TRdmOutrasInf::ApplyDelta(const char* method, const TDeltaPacket& delta, const std::vector<int>& map,
                                       TApply apply, const std::string& deltaText, const std::string& peer)
{
    TDeltaJob job;
    job.Apply = apply;
    job.Delta = &delta;
    job.Map = &map;
    job.Method = method;
    job.Text = &deltaText;
    job.Peer = &peer;
    if (m_pool.Kind() == TDbKind::Sqlite) {
        m_writes->Run(m_pool, job);
        if (job.Error)
            std::rethrow_exception(job.Error);
        return job.Reply;
    }
    auto lease = m_pool.Acquire();
    IDbConnection& c = *lease;
    c.BeginWrite();
    try {
        ApplyJob(c, job);
        c.Commit();
    } catch (const ERefused& e) {
        c.Rollback();
        job.Reply.Ok = false;
        job.Reply.Message = e.what();
    }
    return job.Reply;
}

namespace {}  // namespace

TRdmOutrasInf::TRdmOutrasInf(TDbPool& pool, int numberBlock)
    : m_pool(pool), m_block(numberBlock > 0 ? numberBlock : 1), m_writes(std::make_unique<TWriteQueue>())
{}

TRdmOutrasInf::~TRdmOutrasInf() = default;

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

TMethodReply TRdmOutrasInf::getInformacoes(const std::string& company, double& referenceDate)
{
    int y = 0, m = 0, d = 0;
    DecodeDate(referenceDate, y, m, d);
    referenceDate = EncodeDate(y, 12, 31);
    const std::string refText = DateToDb(referenceDate);

    TMethodReply reply;
    if (Utf8Length(company) > 2) {
        reply.Ok = false;
        reply.Message = kEmpresaN;
        return reply;
    }
    auto lease = m_pool.Acquire();
    IDbConnection& c = *lease;
    const std::vector<TRow>& layout = LayoutOf(c, y);
    // One statement answers both whether the company exists (no row) and its
    // stored lines of the date (rows with a line number).
    // Built once: this read runs on every load of the screen.
    static const std::string kStoredLines =
        "SELECT E.CDEMPRESA, L.NRSEQY672, L.CDREGY672, L.DSREGY672, L.IDTIPO, L.VRREGY672EMPR, "
        "L.NRSEQUENCIAL FROM EMPRESA E LEFT JOIN Y672EMPR L ON L.CDEMPRESA = E.CDEMPRESA AND "
        "L.DTREFERENCIA = $2 WHERE E.CDEMPRESA = $1 ORDER BY L.CDREGY672";
    auto stored = c.Query(kStoredLines, {company, refText});
    if (stored.empty()) {
        reply.Ok = false;
        reply.Message = kEmpresaN;
        return reply;
    }
    reply.HasData = true;
    reply.Data.Fields = kLineFields;
    auto& rows = reply.Data.Rows;
    rows.reserve(layout.size() + stored.size());
    auto addTemplate = [&](const TRow& l) {
        rows.push_back(TRow{l[0], l[1], l[2], company, referenceDate, std::string("N"), 0.0, 0.0});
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
                            TakeText(r[3]), TakeText(r[0]), referenceDate, TakeText(r[4]), DbAsDouble(r[5]),
                            DbAsDouble(r[6])});
    }
    while (li < layout.size())
        addTemplate(layout[li++]);
    return reply;
}

TMethodReply TRdmOutrasInf::getContasInf(double lineNumber)
{
    TMethodReply reply;
    reply.HasData = true;
    reply.Data.Fields = kAccountFields;
    if (!IsWhole(lineNumber) || lineNumber <= 0)
        return reply;
    auto lease = m_pool.Acquire();
    for (auto& r :
         lease->Query("SELECT C.NRSEQUENCIAL, C.CDCONTCTBL, T.NMCONTCTBL, C.NRSEQY672EMPR FROM CONTY672EMPR C "
                      "LEFT JOIN CONTCTBL T ON T.CDCONTCTBL = C.CDCONTCTBL WHERE C.NRSEQY672EMPR = $1 "
                      "ORDER BY C.NRSEQUENCIAL",
                      {static_cast<std::int64_t>(lineNumber)})) {
        reply.Data.Rows.push_back(TRow{DbAsDouble(r[0]), TakeText(r[1]), TakeText(r[2]), DbAsDouble(r[3])});
    }
    return reply;
}

TMethodReply TRdmOutrasInf::setOutrasInf(const TDeltaPacket& delta, const std::string& deltaText,
                                         const std::string& peer)
{
    auto map = MapFields(delta.Fields, kLineFields, std::vector<bool>(kLineFields.size(), true));
    return ApplyDelta("setOutrasInf", delta, map, &ApplyLineChange, deltaText, peer);
}

TMethodReply TRdmOutrasInf::setContasInf(const TDeltaPacket& delta, const std::string& deltaText,
                                         const std::string& peer)
{
    // The account's name is joined on reading, so a delta may leave it out.
    auto map = MapFields(delta.Fields, kAccountFields, {true, true, false, true});
    return ApplyDelta("setContasInf", delta, map, &ApplyAccountChange, deltaText, peer);
}

std::int64_t TRdmOutrasInf::NextNumber(TSequence& seq, const char* name)
{
    if (m_pool.Kind() == TDbKind::PostgreSql) {
        auto lease = m_pool.Acquire();
        return ReserveNumbers(*lease, name, 1);
    }
    std::lock_guard lock(seq.Mutex);
    if (seq.Next > seq.Last) {
        auto lease = m_pool.Acquire();
        seq.Last = ReserveNumbers(*lease, name, m_block);
        seq.Next = seq.Last - m_block + 1;
    }
    return seq.Next++;
}

double TRdmOutrasInf::getPrxOutrasInf() { return static_cast<double>(NextNumber(m_lines, kSeqLines)); }
double TRdmOutrasInf::getPrxContasOutrasInf() { return static_cast<double>(NextNumber(m_accounts, kSeqAccounts)); }
