#include "server/schema.h"

#include "server/timestamp.h"

#include "server/ecfprofile.h"
#include "server/ecfrecord.h"
#include "server/layout.h"
#include "server/trialbalance.h"

#include <chrono>

namespace {

constexpr const char* kSqliteTables = R"(
CREATE TABLE IF NOT EXISTS GERVERSAO (NMOBJETO VARCHAR(30) NOT NULL PRIMARY KEY, NRVERSAO INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS Y672 (
  NRSEQY672 INTEGER NOT NULL PRIMARY KEY, NRANOINICIAL INTEGER NOT NULL, NRANOFINAL INTEGER,
  CDREGY672 INTEGER NOT NULL, DSREGY672 VARCHAR(500) NOT NULL);
CREATE TABLE IF NOT EXISTS Y672EMPR (
  NRSEQUENCIAL INTEGER NOT NULL PRIMARY KEY, NRSEQY672 INTEGER, CDREGY672 INTEGER NOT NULL,
  DSREGY672 VARCHAR(500), CDEMPRESA VARCHAR(2) NOT NULL, DTREFERENCIA DATE NOT NULL,
  IDTIPO CHAR(1) NOT NULL, VRREGY672EMPR DOUBLE PRECISION NOT NULL,
  CONSTRAINT UQ_Y672EMPR UNIQUE (CDEMPRESA, DTREFERENCIA, CDREGY672));
CREATE TABLE IF NOT EXISTS CONTY672EMPR (
  NRSEQUENCIAL INTEGER NOT NULL PRIMARY KEY,
  NRSEQY672EMPR INTEGER NOT NULL REFERENCES Y672EMPR (NRSEQUENCIAL) ON DELETE CASCADE,
  CDCONTCTBL VARCHAR(20) NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS UQ_CONTY672EMPR ON CONTY672EMPR (NRSEQY672EMPR, CDCONTCTBL COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS LOGY672EMPR (
  NRSEQUENCIAL INTEGER PRIMARY KEY AUTOINCREMENT, DTHRREGISTRO VARCHAR(30) NOT NULL,
  NMMETODO VARCHAR(40) NOT NULL, DSENDERECO VARCHAR(64) NOT NULL, DSDELTA TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS SEQY672 (NMSEQUENCIA VARCHAR(30) NOT NULL PRIMARY KEY, NRULTIMO INTEGER NOT NULL);
INSERT INTO SEQY672 (NMSEQUENCIA, NRULTIMO) VALUES ('Y672EMPR', 0), ('CONTY672EMPR', 0) ON CONFLICT DO NOTHING;
)";

constexpr const char* kPgTables = R"(
CREATE TABLE IF NOT EXISTS GERVERSAO (NMOBJETO VARCHAR(30) NOT NULL PRIMARY KEY, NRVERSAO INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS Y672 (
  NRSEQY672 BIGINT NOT NULL PRIMARY KEY, NRANOINICIAL INTEGER NOT NULL, NRANOFINAL INTEGER,
  CDREGY672 INTEGER NOT NULL, DSREGY672 VARCHAR(500) NOT NULL);
CREATE TABLE IF NOT EXISTS Y672EMPR (
  NRSEQUENCIAL BIGINT NOT NULL PRIMARY KEY, NRSEQY672 BIGINT, CDREGY672 INTEGER NOT NULL,
  DSREGY672 VARCHAR(500), CDEMPRESA VARCHAR(2) NOT NULL, DTREFERENCIA DATE NOT NULL,
  IDTIPO CHAR(1) NOT NULL, VRREGY672EMPR DOUBLE PRECISION NOT NULL,
  CONSTRAINT UQ_Y672EMPR UNIQUE (CDEMPRESA, DTREFERENCIA, CDREGY672));
CREATE TABLE IF NOT EXISTS CONTY672EMPR (
  NRSEQUENCIAL BIGINT NOT NULL PRIMARY KEY,
  NRSEQY672EMPR BIGINT NOT NULL REFERENCES Y672EMPR (NRSEQUENCIAL) ON DELETE CASCADE,
  CDCONTCTBL VARCHAR(20) NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS UQ_CONTY672EMPR ON CONTY672EMPR (NRSEQY672EMPR, UPPER(CDCONTCTBL));
CREATE TABLE IF NOT EXISTS LOGY672EMPR (
  NRSEQUENCIAL BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY, DTHRREGISTRO VARCHAR(30) NOT NULL,
  NMMETODO VARCHAR(40) NOT NULL, DSENDERECO VARCHAR(64) NOT NULL, DSDELTA TEXT NOT NULL);
CREATE SEQUENCE IF NOT EXISTS SQY672EMPR;
CREATE SEQUENCE IF NOT EXISTS SQCONTY672EMPR;
)";

constexpr const char* kSqliteHost = R"(
CREATE TABLE IF NOT EXISTS EMPRESA (CDEMPRESA CHAR(2) NOT NULL PRIMARY KEY, NMEMPRESA VARCHAR(40) NOT NULL);
CREATE TABLE IF NOT EXISTS CONTOPECTBL (CDEMPRESA CHAR(2) NOT NULL, DTINICRELA DATE NOT NULL, DTFINARELA DATE,
  PRIMARY KEY (CDEMPRESA, DTINICRELA));
CREATE TABLE IF NOT EXISTS CONTCTBL (CDCONTCTBL VARCHAR(20) NOT NULL PRIMARY KEY, NMCONTCTBL VARCHAR(40) NOT NULL);
)";

constexpr const char* kPgHost = R"(
CREATE TABLE IF NOT EXISTS EMPRESA (CDEMPRESA CHAR(2) NOT NULL PRIMARY KEY, NMEMPRESA VARCHAR(40) NOT NULL);
CREATE TABLE IF NOT EXISTS CONTOPECTBL (CDEMPRESA CHAR(2) NOT NULL, DTINICRELA DATE NOT NULL, DTFINARELA DATE,
  PRIMARY KEY (CDEMPRESA, DTINICRELA));
CREATE TABLE IF NOT EXISTS CONTCTBL (CDCONTCTBL VARCHAR(20) NOT NULL PRIMARY KEY, NMCONTCTBL VARCHAR(40) NOT NULL);
)";

// Version 2: the numbers the server issued and no row has used yet, so that a
// first save takes only such a number. Numbers issued before version 2 are known
// only by the counter's mark at the upgrade: up to it a number no row has used
// still counts as issued (SEQY672USADO lists the ones used since).
constexpr const char* kNumberTables = R"(
CREATE TABLE IF NOT EXISTS SEQY672LIVRE (NMSEQUENCIA VARCHAR(30) NOT NULL, NRSEQUENCIAL BIGINT NOT NULL,
  PRIMARY KEY (NMSEQUENCIA, NRSEQUENCIAL));
CREATE TABLE IF NOT EXISTS SEQY672ANTIGO (NMSEQUENCIA VARCHAR(30) NOT NULL PRIMARY KEY, NRLIMITE BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS SEQY672USADO (NMSEQUENCIA VARCHAR(30) NOT NULL, NRSEQUENCIAL BIGINT NOT NULL,
  PRIMARY KEY (NMSEQUENCIA, NRSEQUENCIAL));
)";

// Version 4: the lines' counter per company and reference date, raised by triggers
// on every insert, update and delete of Y672EMPR (an update that moves a row to
// another company or date raises both), whatever program or statement writes.
// Version 6 makes each raise a new stamp instead of a count (below); its triggers
// replace version 4's.

constexpr const char* kVersionTable = R"(
CREATE TABLE IF NOT EXISTS Y672VERSAO (CDEMPRESA VARCHAR(2) NOT NULL, DTREFERENCIA DATE NOT NULL,
  NRVERSAO BIGINT NOT NULL, PRIMARY KEY (CDEMPRESA, DTREFERENCIA));
)";

// Version 6: a counter's value is a stamp, 64 random bits drawn anew at every raise,
// so it never comes back to a value it had: a restored backup or a program that
// puts rows back cannot make an old stamp current for other data (a count would
// come back to the kept number after as many writes). And the statements that
// change rows without row triggers raise too: PostgreSQL's TRUNCATE (a statement
// trigger gives every counter a new stamp) and SQLite's REPLACE, whose deletion of
// the row it displaces fires no delete trigger (the inserting or updating
// statement raises the displaced row's counter before it runs).

/// The statement that gives the counter of (company, date) a new stamp, given as SQL
/// expressions and the stamp's expression.
std::string RaiseCounter(const std::string& company, const std::string& date, const char* stamp)
{
    return "INSERT INTO Y672VERSAO (CDEMPRESA, DTREFERENCIA, NRVERSAO) VALUES (" + company + ", " + date + ", " +
           stamp + ") ON CONFLICT (CDEMPRESA, DTREFERENCIA) DO UPDATE SET NRVERSAO = excluded.NRVERSAO";
}

constexpr const char* kSqliteStamp = "random()";
constexpr const char* kPgStamp = "FNY672SELO()";

std::string RaiseCounterOf(const char* row, const char* stamp)
{
    return RaiseCounter(std::string(row) + ".CDEMPRESA", std::string(row) + ".DTREFERENCIA", stamp);
}

/// Raises the counters of the stored rows that `where` selects (for REPLACE).
std::string RaiseCountersWhere(const std::string& where)
{
    return std::string("INSERT INTO Y672VERSAO (CDEMPRESA, DTREFERENCIA, NRVERSAO) SELECT CDEMPRESA, DTREFERENCIA, ") +
           kSqliteStamp + " FROM Y672EMPR WHERE " + where +
           " ON CONFLICT (CDEMPRESA, DTREFERENCIA) DO UPDATE SET NRVERSAO = excluded.NRVERSAO";
}

std::string SqliteStamps()
{
    const char* s = kSqliteStamp;
    return std::string(kVersionTable) +
           "DROP TRIGGER IF EXISTS TRY672EMPR_INS; DROP TRIGGER IF EXISTS TRY672EMPR_UPD;\n"
           "DROP TRIGGER IF EXISTS TRY672EMPR_MOV; DROP TRIGGER IF EXISTS TRY672EMPR_DEL;\n"
           "DROP TRIGGER IF EXISTS TRY672EMPR_REPINS; DROP TRIGGER IF EXISTS TRY672EMPR_REPUPD;\n"
           "CREATE TRIGGER TRY672EMPR_INS AFTER INSERT ON Y672EMPR BEGIN " +
           RaiseCounterOf("NEW", s) +
           "; END;\n"
           "CREATE TRIGGER TRY672EMPR_UPD AFTER UPDATE ON Y672EMPR BEGIN " +
           RaiseCounterOf("OLD", s) +
           "; END;\n"
           "CREATE TRIGGER TRY672EMPR_MOV AFTER UPDATE ON Y672EMPR "
           "WHEN NEW.CDEMPRESA IS NOT OLD.CDEMPRESA OR NEW.DTREFERENCIA IS NOT OLD.DTREFERENCIA BEGIN " +
           RaiseCounterOf("NEW", s) +
           "; END;\n"
           "CREATE TRIGGER TRY672EMPR_DEL AFTER DELETE ON Y672EMPR BEGIN " +
           RaiseCounterOf("OLD", s) +
           "; END;\n"
           // A row that an INSERT OR REPLACE, or an update to its number, would displace.
           "CREATE TRIGGER TRY672EMPR_REPINS BEFORE INSERT ON Y672EMPR BEGIN " +
           RaiseCountersWhere("NRSEQUENCIAL = NEW.NRSEQUENCIAL") +
           "; END;\n"
           "CREATE TRIGGER TRY672EMPR_REPUPD BEFORE UPDATE OF NRSEQUENCIAL ON Y672EMPR "
           "WHEN NEW.NRSEQUENCIAL IS NOT OLD.NRSEQUENCIAL BEGIN " +
           RaiseCountersWhere("NRSEQUENCIAL = NEW.NRSEQUENCIAL") +
           "; END;\n"
           "UPDATE Y672VERSAO SET NRVERSAO = random();\n";
}

std::string PgStamps()
{
    const char* s = kPgStamp;
    return std::string(kVersionTable) +
           // 64 of a random UUID's bits (gen_random_uuid draws from a strong source).
           "CREATE OR REPLACE FUNCTION FNY672SELO() RETURNS bigint LANGUAGE sql VOLATILE AS $$\n"
           "  SELECT ('x' || substr(md5(gen_random_uuid()::text), 1, 16))::bit(64)::bigint\n"
           "$$;\n"
           "CREATE OR REPLACE FUNCTION FNY672VERSAO() RETURNS trigger LANGUAGE plpgsql AS $$\n"
           "BEGIN\n"
           "  IF TG_OP <> 'INSERT' THEN " +
           RaiseCounterOf("OLD", s) +
           "; END IF;\n"
           "  IF TG_OP = 'INSERT' OR (TG_OP = 'UPDATE' AND (NEW.CDEMPRESA, NEW.DTREFERENCIA) IS DISTINCT FROM "
           "(OLD.CDEMPRESA, OLD.DTREFERENCIA)) THEN " +
           RaiseCounterOf("NEW", s) +
           "; END IF;\n"
           "  RETURN NULL;\n"
           "END $$;\n"
           "CREATE OR REPLACE FUNCTION FNY672VERSAO_TRUNC() RETURNS trigger LANGUAGE plpgsql AS $$\n"
           "BEGIN\n"
           "  UPDATE Y672VERSAO SET NRVERSAO = FNY672SELO();\n"
           "  RETURN NULL;\n"
           "END $$;\n"
           "DROP TRIGGER IF EXISTS TRY672VERSAO ON Y672EMPR;\n"
           "CREATE TRIGGER TRY672VERSAO AFTER INSERT OR UPDATE OR DELETE ON Y672EMPR FOR EACH ROW "
           "EXECUTE FUNCTION FNY672VERSAO();\n"
           "DROP TRIGGER IF EXISTS TRY672VERSAO_TRUNC ON Y672EMPR;\n"
           "CREATE TRIGGER TRY672VERSAO_TRUNC AFTER TRUNCATE ON Y672EMPR FOR EACH STATEMENT "
           "EXECUTE FUNCTION FNY672VERSAO_TRUNC();\n"
           "UPDATE Y672VERSAO SET NRVERSAO = FNY672SELO();\n";
}

/// Highest number a sequence has handed out (or reserved, on SQLite).
std::int64_t CounterMark(IDbConnection& conn, const std::string& sequence)
{
    if (conn.Kind() == TDbKind::PostgreSql) {
        const std::string sql = sequence == kSeqLines
                                    ? "SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM SQY672EMPR"
                                    : "SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM SQCONTY672EMPR";
        return static_cast<std::int64_t>(DbAsDouble(conn.Query(sql, {}).at(0).at(0)));
    }
    auto rows = conn.Query("SELECT NRULTIMO FROM SEQY672 WHERE NMSEQUENCIA = $1", {sequence});
    return rows.empty() ? 0 : static_cast<std::int64_t>(DbAsDouble(rows[0][0]));
}

/// Version 1 to 2, idempotent: the number tables, and for each sequence the mark
/// of the numbers issued so far with the ones of them rows already use. Run
/// again, the first mark and its list stay as they were.
void UpgradeTo2(IDbConnection& conn)
{
    conn.ExecuteScript(kNumberTables);
    const std::pair<const char*, const char*> sequences[] = {{kSeqLines, "Y672EMPR"}, {kSeqAccounts, "CONTY672EMPR"}};
    for (const auto& [sequence, table] : sequences) {
        conn.Execute("INSERT INTO SEQY672ANTIGO (NMSEQUENCIA, NRLIMITE) VALUES ($1, $2) ON CONFLICT DO NOTHING",
                     {std::string(sequence), CounterMark(conn, sequence)});
        conn.Execute("INSERT INTO SEQY672USADO (NMSEQUENCIA, NRSEQUENCIAL) SELECT $1, T.NRSEQUENCIAL FROM " +
                         std::string(table) +
                         " T WHERE T.NRSEQUENCIAL <= (SELECT NRLIMITE FROM SEQY672ANTIGO WHERE NMSEQUENCIA = $2) "
                         "ON CONFLICT DO NOTHING",
                     {std::string(sequence), std::string(sequence)});
    }
}

/// Version 6 too: when each issued number was issued (DTEMISSAO, seconds since 1970,
/// UTC), so that a number no save took within an age leaves SEQY672LIVRE. Numbers
/// issued before count as issued at the upgrade. Idempotent.
void AddIssueTimes(IDbConnection& conn)
{
    if (conn.Kind() == TDbKind::PostgreSql)
        conn.ExecuteScript("ALTER TABLE SEQY672LIVRE ADD COLUMN IF NOT EXISTS DTEMISSAO BIGINT");
    else if (DbAsDouble(
                 conn.Query("SELECT COUNT(*) FROM pragma_table_info('SEQY672LIVRE') WHERE name = 'DTEMISSAO'", {})
                     .at(0)
                     .at(0)) == 0)
        conn.ExecuteScript("ALTER TABLE SEQY672LIVRE ADD COLUMN DTEMISSAO BIGINT");
    conn.Execute("UPDATE SEQY672LIVRE SET DTEMISSAO = $1 WHERE DTEMISSAO IS NULL", {UnixSeconds()});
}

}  // namespace

std::int64_t UnixSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int SchemaVersion(IDbConnection& conn)
{
    try {
        auto rows = conn.Query("SELECT NRVERSAO FROM GERVERSAO WHERE NMOBJETO = $1", {std::string("Y672")});
        return rows.empty() ? 0 : static_cast<int>(DbAsDouble(rows[0][0]));
    } catch (const EDbError&) {
        // No table yet; PostgreSQL leaves an open transaction aborted.
        if (conn.InTransaction())
            conn.Rollback();
        return 0;
    }
}

void Migrate(IDbConnection& conn)
{
    const int before = SchemaVersion(conn);
    conn.BeginWrite();
    try {
        // Version 1: created when missing (the statements are idempotent).
        conn.ExecuteScript(conn.Kind() == TDbKind::Sqlite ? kSqliteTables : kPgTables);
        if (before < 2)
            UpgradeTo2(conn);
        // Version 3: the trial balances of the tax record (idempotent).
        MigrateTrialBalance(conn);
        // Versions 4 and 6: the lines' counters and their stamps (idempotent; every
        // counter gets a new stamp, which only makes the servers read afresh), and
        // the issue time of each issued number.
        conn.ExecuteScript(conn.Kind() == TDbKind::Sqlite ? SqliteStamps() : PgStamps());
        AddIssueTimes(conn);
        // Version 5: the companies' tax profiles per year (idempotent).
        MigrateEcfProfile(conn);
        // Version 7: the records Y672 the companies delivered (idempotent).
        MigrateDeliveredY672(conn);
        // Upsert keeps the official labels current in a database seeded by an
        // earlier version.
        const std::string seed =
            "INSERT INTO Y672 (NRSEQY672, NRANOINICIAL, NRANOFINAL, CDREGY672, DSREGY672) VALUES ($1, $2, $3, $4, $5) "
            "ON CONFLICT (NRSEQY672) DO UPDATE SET NRANOINICIAL = excluded.NRANOINICIAL, "
            "NRANOFINAL = excluded.NRANOFINAL, CDREGY672 = excluded.CDREGY672, DSREGY672 = excluded.DSREGY672";
        for (const TLayoutLine& line : Y672Layout()) {
            conn.Execute(seed, {std::int64_t{line.Number}, std::int64_t{line.FirstYear},
                                line.LastYear ? DbValue{std::int64_t{line.LastYear}} : DbValue{},
                                std::int64_t{line.Code}, std::string(line.Description)});
        }
        conn.Execute("INSERT INTO GERVERSAO (NMOBJETO, NRVERSAO) VALUES ($1, $2) "
                     "ON CONFLICT (NMOBJETO) DO UPDATE SET NRVERSAO = excluded.NRVERSAO",
                     {std::string("Y672"), std::int64_t{kSchemaVersion}});
        conn.Commit();
    } catch (...) {
        conn.Rollback();
        throw;
    }
}

void RaiseLinesVersion(IDbConnection& conn, const std::string& company, const std::string& date)
{
    static const std::string kSqlite = RaiseCounter("$1", "$2", kSqliteStamp);
    static const std::string kPg = RaiseCounter("$1", "$2", kPgStamp);
    conn.Send(conn.Kind() == TDbKind::Sqlite ? kSqlite : kPg, {company, date});
}

void CreateHostTables(IDbConnection& conn)
{
    conn.ExecuteScript(conn.Kind() == TDbKind::Sqlite ? kSqliteHost : kPgHost);
}

std::int64_t ReserveNumbers(IDbConnection& conn, const std::string& sequence, std::int64_t count)
{
    if (conn.Kind() == TDbKind::PostgreSql) {
        const std::string sql =
            sequence == kSeqLines ? "SELECT nextval('SQY672EMPR')" : "SELECT nextval('SQCONTY672EMPR')";
        return static_cast<std::int64_t>(DbAsDouble(conn.Query(sql, {}).at(0).at(0)));
    }
    auto rows = conn.Query("UPDATE SEQY672 SET NRULTIMO = NRULTIMO + $2 WHERE NMSEQUENCIA = $1 RETURNING NRULTIMO",
                           {sequence, count});
    if (rows.empty())
        throw EDbError("sequence " + sequence + " is missing; run migrate");
    return static_cast<std::int64_t>(DbAsDouble(rows[0][0]));
}

void WriteAudit(IDbConnection& conn, const std::string& method, const std::string& peer, const std::string& what)
{
    conn.Send("INSERT INTO LOGY672EMPR (DTHRREGISTRO, NMMETODO, DSENDERECO, DSDELTA) VALUES ($1, $2, $3, $4)",
              {NowUtc(), method, peer.substr(0, 64), what});
}
