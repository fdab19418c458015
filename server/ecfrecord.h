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
// An account without a balance that year counts as 0 and is reported.

#include "server/dbconnection.h"
#include "server/ecfamount.h"
#include "server/trialbalance.h"

#include <map>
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

struct TY672Record {
    std::string Text;  ///< "|Y672|...|", one line without its end
    std::vector<TY672Finding> Findings;
    std::vector<TY672Value> Values;
    bool HasError() const;
};

/// The record of a calendar year (2014 on) from the lines (any order; codes
/// without a line count as "N") and the year's trial balance by account;
/// `hasBalance` tells whether a trial balance of the year was imported at all.
TY672Record ComposeY672(int year, const std::vector<TY672Line>& lines,
                        const std::map<std::string, TBalanceRow>& balance, bool hasBalance,
                        const TY672Options& options = {});

/// Reads the company's stored lines of 31 December of the year and its trial
/// balance, and composes the record. Throws EEcfRefused for an unknown company,
/// a year before 2014 or no stored line.
TY672Record BuildY672(IDbConnection& conn, const std::string& company, int year, const TY672Options& options = {});
