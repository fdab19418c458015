#pragma once
// Trial balances (balancetes): per company, calendar year and account, the
// opening balance, the debits and credits of the year and the closing balance,
// in centavos, balances signed with debit positive. Table BALANCETE (schema
// version 3):
//
//   BALANCETE  CDEMPRESA, NRANO, CDCONTCTBL (primary key), VRSALDOANTERIOR,
//              VRDEBITOS, VRCREDITOS, VRSALDOATUAL: whole centavos
//
// The file that accounting systems export, as import-balancete reads it:
//
//   conta;saldo_anterior;debitos;creditos;saldo_atual
//   1.1.1.01.0001;1.000,00D;500,00;200,00;1.300,00D
//   2.3.1.01.0001;50.000,00C;0,00;0,00;50.000,00C
//
// ';'-separated, the header line first (letter case, blanks around names and
// the accents of "débitos" and "créditos" ignored), amounts in the Brazilian
// form with a comma and two decimals, balances with a D or C suffix (a zero
// balance may go without), UTF-8 or Latin-1 (read as UTF-8 when it is valid
// UTF-8), CR LF or LF, blank lines ignored, fields optionally in double quotes.
// The account is the chart's code with or without the mask's points. Every row
// is checked: account in the chart and not repeated, amounts well-formed (at
// most 15 digits before the comma), opening + debits - credits = closing to the
// cent.

#include "server/dbconnection.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct TBalanceRow {
    std::string Account;  ///< CDCONTCTBL as stored (digits only for the demo chart)
    std::int64_t Opening = 0;
    std::int64_t Debits = 0;
    std::int64_t Credits = 0;
    std::int64_t Closing = 0;
    bool operator==(const TBalanceRow&) const = default;
};

/// A faulty line of a file: its number (1 is the header) and what is wrong.
struct TBalanceFault {
    int Line = 0;
    std::string Message;
    bool operator==(const TBalanceFault&) const = default;
};

/// A file read and checked: its rows, or the faults that refuse it whole.
struct TBalanceFile {
    std::vector<TBalanceRow> Rows;
    std::vector<TBalanceFault> Faults;
    /// Faulty lines past the ones kept in Faults, counted only.
    std::size_t Unlisted = 0;
    bool Ok() const { return Faults.empty(); }
};

/// Largest file the import reads.
inline constexpr std::size_t kMaxBalanceFileBytes = 32u << 20;
/// Every faulty line is named.
inline constexpr std::size_t kAllFaults = static_cast<std::size_t>(-1);
/// Faulty lines that a refusal over the protocol names (the rest are counted): the
/// reply stays small whatever the file.
inline constexpr std::size_t kListedFaults = 50;

/// Reads and checks a trial balance file; `inChart` tells whether an account
/// code (points removed) is in the chart of accounts. The first `keepFaults`
/// faulty lines (at least one) are kept with their messages, the others counted.
TBalanceFile ReadTrialBalance(std::string_view bytes, const std::function<bool(const std::string&)>& inChart,
                              std::size_t keepFaults = kAllFaults);

/// Outcome of an import: stored, or refused with the faults of the file or a
/// single reason (unknown company, year before 2014) at line 0.
struct TImportOutcome {
    bool Stored = false;
    std::int64_t Accounts = 0;  ///< rows stored
    std::int64_t Replaced = 0;  ///< rows of the earlier import of the same company and year
    std::vector<TBalanceFault> Faults;
    std::size_t Unlisted = 0;  ///< faulty lines not kept in Faults
    /// "Balancete recusado: ..." with one line per fault kept and the count of the
    /// others, for the user.
    std::string RefusalText() const;
};

/// Checks the company and the year, reads the file against the chart, and
/// stores its rows in place of the company's earlier ones of that year, in one
/// transaction (all or nothing). A faulty file stores nothing; the first
/// `keepFaults` faulty lines are named.
TImportOutcome ImportTrialBalance(IDbConnection& conn, const std::string& company, int year, std::string_view bytes,
                                  std::size_t keepFaults = kAllFaults);

/// The company's trial balance of a year, by account ("" when there is none).
std::map<std::string, TBalanceRow> LoadTrialBalance(IDbConnection& conn, const std::string& company, int year);

/// Creates table BALANCETE when it is missing (schema version 3); runs inside
/// the caller's transaction and changes nothing when run again.
void MigrateTrialBalance(IDbConnection& conn);
