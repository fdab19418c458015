#pragma once
// The server's tables and their creation or upgrade.
//
//   Y672          layout lines: NRSEQY672, NRANOINICIAL, NRANOFINAL (null while
//                 in force), CDREGY672, DSREGY672
//   Y672EMPR      a company's stored lines (the eight fields of cdsOutrasInf);
//                 unique CDEMPRESA + DTREFERENCIA + CDREGY672
//   CONTY672EMPR  accounts linked to a stored line: NRSEQUENCIAL, NRSEQY672EMPR
//                 (deleted with the line), CDCONTCTBL (unique per line, letter
//                 case ignored); the account's name is joined from CONTCTBL
//   LOGY672EMPR   append-only audit of every applied delta: time (UTC), method,
//                 peer address, the delta as received
//   SEQY672       SQLite only: one counter row per number sequence
//                 (PostgreSQL uses the sequences SQY672EMPR and SQCONTY672EMPR)
//   SEQY672LIVRE  (version 2) numbers issued by getPrx... and not yet taken by a
//                 first save: NMSEQUENCIA, NRSEQUENCIAL; DTEMISSAO (version 6) when
//                 it was issued, seconds since 1970 (UTC)
//   SEQY672ANTIGO (version 2) per sequence, NRLIMITE: the counter's mark when the
//                 database came to version 2; up to it every number counted as
//                 issued, and still does unless listed in
//   SEQY672USADO  (version 2) numbers up to NRLIMITE that a row has taken
//   GERVERSAO     schema version
//   BALANCETE     version 3: trial balances per company, year and account
//                 (trialbalance.h)
//   Y672VERSAO    version 4: a counter per company and reference date that every
//                 change of a Y672EMPR row of theirs raises (triggers, whoever
//                 writes): the load's cache asks it whether what it keeps is current;
//                 version 6: each raise draws a new random stamp (never a count, so
//                 no value comes back), and TRUNCATE (PostgreSQL) and REPLACE
//                 (SQLite) raise too
//   PERFILECF     version 5: the tax profile (TIP_ESC_PRE, FORMA_TRIB) per company
//                 and calendar year (ecfprofile.h)
//   Y672ENTREGUE  version 7: the record Y672 a company delivered for a year, kept by
//                 import-ecf --reference-only for the next year's checks (ecfrecord.h)
// Dates are stored as DATE (PostgreSQL) or "YYYY-MM-DD" text (SQLite).

#include "server/dbconnection.h"

#include <cstdint>
#include <string>

inline constexpr int kSchemaVersion = 7;
inline constexpr const char* kSeqLines = "Y672EMPR";
inline constexpr const char* kSeqAccounts = "CONTY672EMPR";

/// Creates the missing tables, runs each upgrade step the recorded version has
/// not had (1 to 2: the issued-number tables), seeds the layout lines and records
/// the version; running it again changes nothing. One transaction.
void Migrate(IDbConnection& conn);

/// Gives the lines' counter of a company and reference date (DateToDb text) a new stamp
/// inside the caller's write transaction. A transaction that changes lines calls it before
/// its first change, for each company and date in a fixed order: on PostgreSQL the
/// counter's row is then the first lock it takes, so two such transactions queue on
/// it instead of deadlocking with the triggers' own raise.
void RaiseLinesVersion(IDbConnection& conn, const std::string& company, const std::string& date);

/// Writes one row of the audit (LOGY672EMPR) inside the caller's write transaction:
/// now, the method, who asked (a peer's address or "linha de comando", cut to the
/// column's 64 characters) and what was stored (a delta or a JSON document).
void WriteAudit(IDbConnection& conn, const std::string& method, const std::string& peer, const std::string& what);

/// Now, in seconds since 1970 (UTC): the issue time of a number.
std::int64_t UnixSeconds();

/// Schema version recorded in the database, 0 when there is none.
int SchemaVersion(IDbConnection& conn);

/// Creates the host tables read by the server (EMPRESA, CONTOPECTBL, CONTCTBL)
/// when they are missing. The host owns them; this serves demo and test files.
void CreateHostTables(IDbConnection& conn);

/// Reserves `count` numbers of a sequence inside the caller's write transaction (on
/// SQLite) and answers the last of them (the block is last-count+1 .. last).
/// PostgreSQL takes them from the sequence one call per number (count must be 1).
std::int64_t ReserveNumbers(IDbConnection& conn, const std::string& sequence, std::int64_t count);
