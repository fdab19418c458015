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
// The header line first; its columns are found by name, in any order, whatever their
// case, accents and spacing ("Saldo Anterior", "Débito", "saldo_inicial"): the
// account (conta, código, classificação), its description (descrição, nome;
// optional), the opening balance (saldo anterior or inicial), debits, credits and
// the closing balance (saldo atual or final), each balance's side in a D/C column of
// its own right after it (optional) and the line's kind (tipo: S synthetic, A
// analytic; optional). Separated by ';', tab or ',' (the one the header has most
// of), fields optionally in double quotes. Amounts in the Brazilian form with a comma
// and two decimals; a balance's side as a D or C suffix or in its D/C column, a
// negative amount ("-61.000,00", "(61.000,00)") being the other side; with no side
// anywhere in the file, a positive balance is a debit and a negative one a credit (a
// zero balance may go without). UTF-8, Latin-1 (read as UTF-8 when it is valid
// UTF-8) or UTF-16 with its byte-order mark; CR LF or LF; blank lines ignored.
// The account is the chart's code with or without the mask's points.
//
// Every line is checked: account in the chart and not repeated, amounts well-formed
// (at most 15 digits before the comma), opening + debits - credits = closing to the
// cent. A synthetic (group) line, by its kind or because the chart has accounts
// under its code, and a totals line ("Total..." as its account or description) are
// not stored: each must equal the sum of the file's accounts (under its code), or the
// file is refused. A description that differs from the chart's name is reported, not
// refused.

#include "server/dbconnection.h"
#include "server/rdmoutrasinf.h"

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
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
    /// For test reports: "line: message".
    friend std::ostream& operator<<(std::ostream& out, const TBalanceFault& f)
    {
        return out << f.Line << ": " << f.Message;
    }
};

/// The chart of accounts as the import sees it: code (digits as stored) to name.
struct TBalanceChart {
    std::map<std::string, std::string> Names;
    bool Has(const std::string& code) const;
    /// Whether the chart has accounts under `prefix` (longer codes that begin with it).
    bool HasUnder(const std::string& prefix) const;
};

/// A file read and checked: its rows, or the faults that refuse it whole.
struct TBalanceFile {
    std::vector<TBalanceRow> Rows;
    std::vector<TBalanceFault> Faults;
    /// What is worth a look without refusing the file (a description unlike the chart's).
    std::vector<TBalanceFault> Notices;
    int SyntheticChecked = 0;  ///< group lines found equal to the sums of their accounts
    int TotalsChecked = 0;     ///< totals lines found equal to the sums of the accounts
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

/// Reads and checks a trial balance file against the chart of accounts. The first
/// `keepFaults` faulty lines (at least one) are kept with their messages, the others
/// counted. A refused file has no rows.
TBalanceFile ReadTrialBalance(std::string_view bytes, const TBalanceChart& chart, std::size_t keepFaults = kAllFaults);

/// Outcome of an import: stored, or refused with the faults of the file or a
/// single reason (unknown company, year before 2014) at line 0.
struct TImportOutcome {
    bool Stored = false;
    std::int64_t Accounts = 0;  ///< rows stored
    std::int64_t Replaced = 0;  ///< rows of the earlier import of the same company and year
    std::vector<TBalanceFault> Faults;
    std::size_t Unlisted = 0;            ///< faulty lines not kept in Faults
    std::vector<TBalanceFault> Notices;  ///< of a stored file
    int SyntheticChecked = 0;
    int TotalsChecked = 0;
    /// "Balancete recusado: ..." with one line per fault kept and the count of the
    /// others, for the user.
    std::string RefusalText() const;
};

/// Checks the company and the year and reads the file against the chart (on a
/// connection of the module's pool, here), then stores its rows in place of the
/// company's earlier ones of that year in one write of the module's (all or nothing).
/// A faulty file stores nothing (`done` is then called here); the first `keepFaults`
/// faulty lines are named.
void ImportTrialBalance(TRdmOutrasInf& module, const std::string& company, int year, std::string_view bytes,
                        std::size_t keepFaults, TDoneWith<TImportOutcome> done);

/// The company's trial balance of a year, by account ("" when there is none).
std::map<std::string, TBalanceRow> LoadTrialBalance(IDbConnection& conn, const std::string& company, int year);

/// Creates table BALANCETE when it is missing (schema version 3); runs inside
/// the caller's transaction and changes nothing when run again.
void MigrateTrialBalance(IDbConnection& conn);
