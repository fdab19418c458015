#pragma once
// The official layouts of record Y672 of the ECF (other information, presumed
// or arbitrated profit), keyed by calendar year, and which of the screen's line
// codes fills each field. ECF layout N serves calendar year 2013 + N.
//
//   calendar year   fields  02..17                18        19           20             21
//   2014-2015       21      amounts, codes 2..17  VL_FOLHA  VL_ALIQ_RED  IND_REG_APUR   IND_AVAL_ESTOQ (1-3)
//   2016            20      amounts, codes 2..17  VL_FOLHA  VL_ALIQ_RED  IND_AVAL_ESTOQ (1-3)
//   2017            20      amounts, codes 2..17  VL_FOLHA  VL_ALIQ_RED  IND_AVAL_ESTOQ (1-8)
//   2018            18      amounts, codes 2..17  IND_AVAL_ESTOQ (1-8), from code 20
//   2019 on         18      amounts, codes 2..17  IND_AVAL_ESTOQ (1-8), from code 18
//
// The stock method's eight values came with layout 4 (calendar year 2017);
// layouts 1 to 3 list the first three. Each indicator's values carry their
// official texts (EcfChoiceTexts), the ones the screen's choice lists show.
//
// This table is the one place where the official record and the screen's own
// year rules meet: the screen keeps lines 18 to 20 for 2018 and moves to the
// later layout from 2019, so in 2018 field 18 takes code 20 and the screen's
// codes 18 and 19 have no field (they stand in the table with field number 0).

#include <span>
#include <string_view>

enum class TEcfKind {
    Amount,    ///< N(19,2), unsigned; may come from accounts
    Rate,      ///< two decimals, typed only
    Indicator  ///< a bare digit out of Choices, typed (or the cash/accrual type for the regime)
};

/// Which sign of an account's balance counts as positive for a line.
enum class TEcfNature { None, Debit, Credit };

/// What a field measures: a position at a date (a balance: fields 02 to 13
/// and 17), the year's movement (fields 14 to 16), or neither (payroll, rates,
/// indicators: no type is wrong for it on that ground).
enum class TEcfMeasure { Position, Movement, Other };

/// One allowed value of an indicator and its official text.
struct TEcfChoice {
    char Value;             ///< '1'..'8'
    std::string_view Text;  ///< e.g. "1 – Custo Médio Ponderado"
};

/// What a line of type "C" sums: the accounts' opening or closing balances.
enum class TEcfBalance { Closing, Opening };

/// What a line of type "A" sums: the debits, the credits, or the net movement
/// in the line's nature.
enum class TEcfMovement { Net, Debits, Credits };

struct TEcfField {
    int Number;             ///< field number in the record (2..21); 0: no field this year
    std::string_view Name;  ///< official field name, e.g. "VL_CAPITAL"
    int Code;               ///< the screen's line code (CDREGY672) that fills it
    TEcfKind Kind;
    TEcfNature Nature;         ///< None for rates and indicators
    TEcfBalance Balance;       ///< for type "C"
    TEcfMovement Movement;     ///< for type "A"
    std::string_view Choices;  ///< indicator values allowed, e.g. "123"; empty otherwise
    TEcfMeasure Measure = TEcfMeasure::Other;
};

struct TEcfLayout {
    int FirstYear;  ///< first calendar year served
    int LastYear;   ///< last calendar year served; 0: every later year too
    /// Fields in record order (field 02 first), then the screen codes that have
    /// no field this year.
    std::span<const TEcfField> Fields;

    /// The field of a line code, or null when the code is not in this year's table.
    const TEcfField* ByCode(int code) const;
    /// The field (or fieldless entry) with this official name, or null.
    const TEcfField* ByName(std::string_view name) const;
    /// Number of fields of the record after REG (17 to 20).
    int FieldCount() const;
};

/// The allowed values of an indicator field of a calendar year with their
/// official texts, in order; empty for a field that is no indicator.
std::span<const TEcfChoice> EcfChoiceTexts(int year, std::string_view fieldName);

/// First calendar year that has a Y672 layout.
inline constexpr int kEcfFirstYear = 2014;

/// The layout of a calendar year (kEcfFirstYear or later; a later year than the
/// newest known layout gets the newest). Throws std::out_of_range before 2014.
const TEcfLayout& EcfLayoutOf(int year);
