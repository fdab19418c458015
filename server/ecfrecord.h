#pragma once
// Record Y672 of a company and calendar year, from its stored lines and its
// trial balance, with the findings that the return would refuse (ERRO) or
// that deserve a look (AVISO).
//
// What each line gives its field (the field and its nature come from the
// layout table of ecflayout.h):
//   N  nothing: the field stays empty ("||", never "0,00");
//   V  the typed value; for an indicator the bare digit;
//   C  the sum of the linked accounts' balances in the line's nature: opening
//      balances for the "do Ano Anterior" lines, closing ones for the others;
//   A  the year's movement of the linked accounts: debits (purchases), credits
//      (revenues), else debits - credits in the line's nature;
//   L, O  the regime of 2014-2015: 1 (cash book) and 2 (accrual).
// An account without a balance that year counts as 0 and is reported; lines
// with accounts and no trial balance of the year at all are an error (the
// record would be zeros).
//
// Beyond what the return itself refuses, the record is checked against what
// the product knows: the type against the field's measure (a balance or the
// year's movement), each account's sign against the line's nature, the
// opening fields against the year before (its stored lines), the trial
// balance against itself and against the previous year's, and the accounts
// with a balance that no line links (listed apart, not findings).

#include "server/dbconnection.h"
#include "server/ecfamount.h"
#include "server/trialbalance.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

/// A stored line as the record reads it.
struct TY672Line {
    int Code = 0;
    std::string Type;
    double Value = 0;
    std::vector<std::string> Accounts;  ///< linked accounts, in the order they were linked
};

/// What the company's opening record (0000/0010) says, when given: the kind of
/// bookkeeping ('L' cash book, 'C' accounting; 0 unknown) and the form of
/// taxation (1 to 9; 0 unknown). Some findings depend on them.
struct TY672Options {
    char Escrituracao = 0;
    int FormaTrib = 0;
    bool operator==(const TY672Options&) const = default;
};

/// Where the profile a record was checked with came from.
enum class TProfileSource {
    None,     ///< neither stored nor given
    Stored,   ///< the company's stored profile of the year
    Options,  ///< given with the request, nothing stored
    Both      ///< stored, with what the request gave on top
};

/// What the year before gives the checks across years. Filled from its
/// stored lines and trial balance (BuildY672); a record read from a delivered
/// ECF would fill Closing the same way, with its own Source.
struct TY672Previous {
    int Year = 0;  ///< 0: nothing known of the year before
    /// The closing fields (VL_CAPITAL, VL_ESTOQUES, VL_CAIXA, VL_APLIC_FIN,
    /// VL_CTA_REC, VL_CTA_PAG) that hold a trustworthy amount, by name.
    std::map<std::string, TCents> Closing;
    /// Where the closing fields come from, as a message says it.
    std::string Source = "das linhas gravadas";
    /// Accounts linked to its stock lines (4 and 5).
    std::vector<std::string> StockAccounts;
    /// Its trial balance by account; HasBalance false when none was imported.
    std::map<std::string, TBalanceRow> Balance;
    bool HasBalance = false;
};

enum class TFindingLevel { Erro, Aviso };

struct TY672Finding {
    TFindingLevel Level = TFindingLevel::Aviso;
    int Code = 0;       ///< the line code; 0 for the record as a whole
    std::string Field;  ///< the official field name, when the line has one
    std::string Text;
    /// "ERRO" or "AVISO".
    const char* LevelName() const { return Level == TFindingLevel::Erro ? "ERRO" : "AVISO"; }
    /// The finding as the command line prints it: "ERRO: linha 5 (VL_ESTOQUES): ...".
    std::string Line() const;
    /// The text with its field: "VL_ESTOQUES: ..." (the protocol's message).
    std::string Message() const;
};

struct TY672AccountValue {
    std::string Code;
    TCents Value = 0;  ///< in the line's nature
    bool HasBalance = true;
};

/// The computed value of a line of type C or A, with each account's share.
struct TY672Value {
    int Code = 0;
    std::string Type;
    TCents Value = 0;
    std::vector<TY672AccountValue> Accounts;
};

/// An account of the trial balance with a balance that no line of the year links.
struct TY672Unlinked {
    std::string Account;
    std::int64_t Opening = 0;  ///< centavos, debit positive
    std::int64_t Closing = 0;
};

struct TY672Record {
    std::string Text;  ///< "|Y672|...|", one line without its end
    std::vector<TY672Finding> Findings;
    std::vector<TY672Value> Values;
    /// The fields that hold an amount, by official name.
    std::map<std::string, TCents> Amounts;
    /// The stored type of each line code of the year's fields ("N" where none is stored).
    std::map<int, std::string> Types;
    std::vector<TY672Unlinked> Unlinked;
    /// The profile the record was checked with, and where it came from (BuildY672).
    TY672Options Profile;
    TProfileSource ProfileSource = TProfileSource::None;
    bool HasError() const;
    /// Errors among the findings.
    int ErrorCount() const;
    /// "perfil gravado de 2015: escrituração L, forma de tributação 5", for the user.
    std::string ProfileText(int year) const;
};

/// "NOTA: conta 231010001 com saldo (anterior 150.000,00C, atual 180.000,00C) sem linha que a vincule".
std::string UnlinkedLine(const TY672Unlinked& u);

/// The record of a calendar year (2014 on) from the lines (any order; codes
/// without a line count as "N") and the year's trial balance by account;
/// `hasBalance` tells whether a trial balance of the year was imported at all.
TY672Record ComposeY672(int year, const std::vector<TY672Line>& lines,
                        const std::map<std::string, TBalanceRow>& balance, bool hasBalance,
                        const TY672Options& options = {}, const TY672Previous& previous = {});

/// Reads the company's stored lines of 31 December of the year, its trial
/// balance, its stored profile and what the year before holds, and composes
/// the record. What `given` sets (a bookkeeping kind, a form of taxation)
/// overrides the stored profile. Throws EEcfRefused for an unknown company, a
/// year before 2014, no stored line, or a stored value that does not fit.
TY672Record BuildY672(IDbConnection& conn, const std::string& company, int year, const TY672Options& given = {});

/// An amount as the record writes it ("150000,00", "-5,00") in centavos; nothing
/// for any other text or one of more than 16 digits before the comma (whose centavos
/// would not fit).
std::optional<TCents> RecordCents(const std::string& text);

/// The fields of a record after its code: "|Y672|a||b|" gives {"a", "", "b"}.
std::vector<std::string> Y672FieldTexts(const std::string& record);

/// The record Y672 the company delivered for a year, as kept by import-ecf
/// --reference-only (table Y672ENTREGUE, schema version 7); nothing when none is kept.
/// The year after's checks across years take their closing fields from it.
std::optional<std::string> DeliveredY672(IDbConnection& conn, const std::string& company, int year);

/// Creates table Y672ENTREGUE when it is missing (schema version 7).
void MigrateDeliveredY672(IDbConnection& conn);
