/*
 * Imports a company's trial balance for a year from a delimited text file, checks it and replaces
 * what BALANCETE held for them. ImportTrialBalance checks the request, loads the chart of accounts
 * and passes the bytes to ReadTrialBalance, which decodes the text, maps the header's columns,
 * reads the lines one by one and then compares group and totals lines with the sums of the
 * accounts. One fault refuses the whole file, so the write starts with a complete set of rows or
 * not at all. Amounts are whole centavos throughout, and balances are signed, debit positive and
 * credit negative. LoadTrialBalance reads the stored rows back in that form.
 */
#include "server/trialbalance.h"

#include "host/db/datapacket.h"
#include "server/ecfamount.h"
#include "server/ecfcommon.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <variant>

namespace {

// The example header quoted in refusals. Its names have to stay among those ColumnOf knows, or the
// advice would itself be refused.
constexpr const char* kHeader = "conta;saldo_anterior;debitos;creditos;saldo_atual";

// The 20 characters of CDCONTCTBL are the length limit that ReadTrialBalance tests. The primary
// key allows an account once per company and year, which is why repeated accounts are refused
// before the write.
constexpr const char* kTable = R"(
CREATE TABLE IF NOT EXISTS BALANCETE (
  CDEMPRESA VARCHAR(2) NOT NULL, NRANO INTEGER NOT NULL, CDCONTCTBL VARCHAR(20) NOT NULL,
  VRSALDOANTERIOR BIGINT NOT NULL, VRDEBITOS BIGINT NOT NULL, VRCREDITOS BIGINT NOT NULL,
  VRSALDOATUAL BIGINT NOT NULL,
  PRIMARY KEY (CDEMPRESA, NRANO, CDCONTCTBL));
)";

// The carriage return counts as a blank, so lines ending in CR LF, cut at the line feed, leave no
// stray character in their last cell.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The result points into the caller's buffer and lives no longer than it.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

/// The cells of a line split at `sep` outside double quotes, each without its
/// blanks and quotes ("" inside quotes is one quote).
std::vector<std::string> Split(std::string_view line, char sep)
{
    // Starts with one cell, so a line without separators still gives one. With ';' as separator,
    // "1.1;x";5 in the file gives the two cells 1.1;x and 5.
    std::vector<std::string> cells(1);
    bool quoted = false;
    bool wasQuoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Tested before the closing quote, since both begin with the same character. The extra
            // step skips the second quote of the pair.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                cells.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cells.back() += c;
            }
        } else if (c == '"' && Trim(cells.back()).empty()) {
            // A quote opens a quoted cell just where nothing but blanks came before it; further on
            // in a cell it is an ordinary character. The blanks before it are dropped.
            cells.back().clear();
            quoted = wasQuoted = true;
        } else if (c == sep) {
            cells.emplace_back();
            wasQuoted = false;
        } else if (!(wasQuoted && IsBlank(c))) {
            // Blanks between a closing quote and the next separator are left out; any other
            // character there is added to the cell.
            cells.back() += c;
        }
    }
    // Blanks at the ends go for quoted cells as well, so quoting does not preserve them.
    for (auto& cell : cells)
        cell = std::string(Trim(cell));
    return cells;
}

// Expects a code point up to 0x10FFFF that is no surrogate; FromUtf16 replaces lone surrogates and
// the Latin-1 path stays below 0x100. For 0xE9, the two-byte branch writes 0xC0 | 3 = 0xC3 and
// 0x80 | 0x29 = 0xA9.
void AppendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

/// UTF-16 with its byte-order mark (a spreadsheet's "Unicode text") as UTF-8; an odd
/// byte or a lone surrogate is read as U+FFFD.
std::string FromUtf16(std::string_view bytes, bool littleEndian)
{
    std::string out;
    out.reserve(bytes.size());
    auto unit = [&](std::size_t i) {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<std::uint32_t>(littleEndian ? (b << 8 | a) : (a << 8 | b));
    };
    // Starts after the two bytes of the mark. The bound "i + 1" leaves an odd last byte to the
    // test after the loop.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        std::uint32_t cp = unit(i);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
            // Each half of a pair carries ten bits: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600. The extra step of two skips the second half, which would otherwise
            // be read as a lone surrogate.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    if (bytes.size() % 2 != 0)
        AppendUtf8(out, 0xFFFD);
    return out;
}

/// The file's text as UTF-8: UTF-16 by its byte-order mark, UTF-8 as it is when it is
/// valid UTF-8 (its BOM dropped), else read as Latin-1.
std::string AsUtf8(std::string_view bytes)
{
    // The marks are looked at first because the bytes 0xFF and 0xFE cannot occur in valid UTF-8;
    // such a file would otherwise end up read as Latin-1.
    if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF")
        return FromUtf16(bytes, bytes[0] == '\xFF');
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    try {
        // Called for its check alone: an EPacketError means the bytes are not UTF-8, and control
        // falls through to Latin-1.
        Utf8Length(bytes);
        return std::string(bytes);
    } catch (const EPacketError&) {
    }
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    // In Latin-1 a byte's value is its code point, so this reading cannot fail. The loop variable
    // must be unsigned: a negative char would widen to a huge code point.
    for (unsigned char c : bytes)
        AppendUtf8(out, c);
    return out;
}

/// A piece of the file quoted in a message.
std::string Shown(std::string_view text) { return "\"" + PlainText(text) + "\""; }

std::string ShownBalance(std::int64_t cents)
{
    // Zero has no side, so it is shown without D or C; -30000 is shown as 300,00C.
    if (cents == 0)
        return "0,00";
    return FormatBrAmount(cents < 0 ? -static_cast<TCents>(cents) : cents) + (cents < 0 ? "C" : "D");
}

/// A text folded for comparing names: lower case, the accents of Portuguese dropped,
/// blanks, points, underscores, hyphens and slashes left out ("Saldo Anterior" and
/// "saldo_anterior" are "saldoanterior", "D/C" is "dc").
std::string Folded(std::string_view text)
{
    // The keys are two-byte UTF-8 sequences, so the text has to be UTF-8 already; the file's text
    // is after AsUtf8.
    static constexpr std::pair<std::string_view, char> kAccents[] = {
        {"\xC3\xA1", 'a'}, {"\xC3\xA0", 'a'}, {"\xC3\xA2", 'a'}, {"\xC3\xA3", 'a'}, {"\xC3\xA9", 'e'},
        {"\xC3\xAA", 'e'}, {"\xC3\xAD", 'i'}, {"\xC3\xB3", 'o'}, {"\xC3\xB4", 'o'}, {"\xC3\xB5", 'o'},
        {"\xC3\xBA", 'u'}, {"\xC3\xBC", 'u'}, {"\xC3\xA7", 'c'}, {"\xC3\x81", 'a'}, {"\xC3\x80", 'a'},
        {"\xC3\x82", 'a'}, {"\xC3\x83", 'a'}, {"\xC3\x89", 'e'}, {"\xC3\x8A", 'e'}, {"\xC3\x8D", 'i'},
        {"\xC3\x93", 'o'}, {"\xC3\x94", 'o'}, {"\xC3\x95", 'o'}, {"\xC3\x9A", 'u'}, {"\xC3\x9C", 'u'},
        {"\xC3\x87", 'c'},
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '.' || c == '_' || c == '-' || c == '/')
            continue;
        bool accent = false;
        for (const auto& [bytes, plain] : kAccents)
            if (text.substr(i, 2) == bytes) {
                // The letter replaces both bytes; the extra step over the second one keeps it from
                // being added on its own. "Débitos" becomes "debitos".
                out += plain;
                ++i;
                accent = true;
                break;
            }
        // The cast to unsigned char matters: std::tolower is undefined for the negative values a
        // plain char may have.
        if (!accent)
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Gives the code in the form the chart's keys are compared with: "1.1.01-2" becomes "11012".
// Letters keep their case.
std::string AccountKey(std::string_view text)
{
    std::string code;
    for (char c : text)
        if (c != '.' && c != '-' && c != ' ')
            code += c;
    return code;
}

// Side is a D/C column whose heading does not tell which balance it belongs to. ReadHeader settles
// that by position, so TLayout has no field for it.
enum class TColumn { Account, Description, Opening, Debits, Credits, Closing, Side, OpeningSide, ClosingSide, Kind };

/// What a header cell names, by the names accounting systems give their columns.
std::optional<TColumn> ColumnOf(std::string_view header)
{
    // The keys must be written as Folded gives them: one with a blank, an accent or a capital
    // would never match. Several names may share a column, and a file using two of them is refused
    // as repeating it.
    static const std::map<std::string, TColumn, std::less<>> kNames = {
        {"conta", TColumn::Account},
        {"codigo", TColumn::Account},
        {"codconta", TColumn::Account},
        {"codigoconta", TColumn::Account},
        {"codigodaconta", TColumn::Account},
        {"contacontabil", TColumn::Account},
        {"classificacao", TColumn::Account},
        {"descricao", TColumn::Description},
        {"descricaodaconta", TColumn::Description},
        {"nome", TColumn::Description},
        {"nomedaconta", TColumn::Description},
        {"nomeconta", TColumn::Description},
        {"saldoanterior", TColumn::Opening},
        {"saldoinicial", TColumn::Opening},
        {"debitos", TColumn::Debits},
        {"debito", TColumn::Debits},
        {"creditos", TColumn::Credits},
        {"credito", TColumn::Credits},
        {"saldoatual", TColumn::Closing},
        {"saldofinal", TColumn::Closing},
        {"dc", TColumn::Side},
        {"natureza", TColumn::Side},
        {"dcanterior", TColumn::OpeningSide},
        {"dcinicial", TColumn::OpeningSide},
        {"dcatual", TColumn::ClosingSide},
        {"dcfinal", TColumn::ClosingSide},
        {"tipo", TColumn::Kind},
        {"tipodaconta", TColumn::Kind},
    };
    const auto it = kNames.find(Folded(header));
    if (it == kNames.end())
        return std::nullopt;
    return it->second;
}

/// Where each column is; -1 where the file has none.
struct TLayout {
    int Account = -1, Description = -1, Opening = -1, Debits = -1, Credits = -1, Closing = -1;
    int OpeningSide = -1, ClosingSide = -1, Kind = -1;
    // Counts the header's cells, the empty ones included; data lines are held to this number.
    std::size_t Columns = 0;
};

/// The columns of a header line, or what is wrong with it.
std::variant<TLayout, std::string> ReadHeader(const std::vector<std::string>& cells)
{
    TLayout l;
    l.Columns = cells.size();
    // Index of the latest balance column seen so far, kept for a D/C column that may follow.
    int lastBalance = -1;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const auto column = ColumnOf(cells[i]);
        if (!column) {
            // A column without a heading is ignored, but its cell still counts in Columns, so data
            // lines must have it too.
            if (cells[i].empty())
                continue;
            return "coluna " + Shown(cells[i]) + " desconhecida";
        }
        int* at = nullptr;
        switch (*column) {
        case TColumn::Account: at = &l.Account; break;
        case TColumn::Description: at = &l.Description; break;
        case TColumn::Opening: at = &l.Opening; break;
        case TColumn::Debits: at = &l.Debits; break;
        case TColumn::Credits: at = &l.Credits; break;
        case TColumn::Closing: at = &l.Closing; break;
        case TColumn::Kind: at = &l.Kind; break;
        case TColumn::OpeningSide: at = &l.OpeningSide; break;
        case TColumn::ClosingSide: at = &l.ClosingSide; break;
        // Both positions begin at -1, as lastBalance does; the ">= 0" tests keep a D/C column
        // ahead of any balance from matching. In "conta;saldo anterior;D/C;debitos;creditos;saldo
        // atual;D/C", the D/C at 2 goes with the balance at 1 and the one at 6 with the balance at
        // 5.
        case TColumn::Side:
            // A D/C column of its own tells the side of the balance just before it.
            if (lastBalance == l.Opening && l.Opening >= 0)
                at = &l.OpeningSide;
            else if (lastBalance == l.Closing && l.Closing >= 0)
                at = &l.ClosingSide;
            else
                return "a coluna " + Shown(cells[i]) + " deve vir logo depois do saldo a que se refere";
            break;
        }
        // Catches a second column for the same slot, whether under the same name or another, such
        // as "conta" beside "codigo", or a D/C column beside "D/C anterior".
        if (*at >= 0)
            return "coluna " + Shown(cells[i]) + " repetida";
        *at = static_cast<int>(i);
        if (*column == TColumn::Opening || *column == TColumn::Closing)
            lastBalance = static_cast<int>(i);
    }
    // Description, kind and the side columns may be absent; without these five the balance
    // equation of a line could not be checked. The missing ones are gathered so that one message
    // names them together.
    std::string missing;
    for (auto [at, name] :
         {std::pair{l.Account, "conta"}, std::pair{l.Opening, "saldo anterior"}, std::pair{l.Debits, "débitos"},
          std::pair{l.Credits, "créditos"}, std::pair{l.Closing, "saldo atual"}})
        if (at < 0)
            missing += (missing.empty() ? "" : ", ") + std::string(name);
    if (!missing.empty())
        return "faltam no cabeçalho as colunas: " + missing;
    return l;
}

/// The separator of a header line: ';', tab or ',', whichever it has most of outside
/// quotes (';' when none).
char SeparatorOf(std::string_view header)
{
    std::size_t semis = 0, tabs = 0, commas = 0;
    bool quoted = false;
    for (char c : header) {
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && c == ';')
            ++semis;
        else if (!quoted && c == '\t')
            ++tabs;
        else if (!quoted && c == ',')
            ++commas;
    }
    // A tie goes to ';' first and then to the tab, so the comma must outnumber both.
    if (tabs > semis && tabs >= commas)
        return '\t';
    // In a comma-separated file an amount with a decimal comma has to be quoted, as in "1,00";
    // unquoted it would split into two cells and upset the column count.
    if (commas > semis && commas > tabs)
        return ',';
    return ';';
}

/// An amount as the file gives it: its centavos, negative for "-1,00" and "(1,00)",
/// and its side when it ends with D or C ('D', 'C' or 0).
struct TAmount {
    // The sign as written, before any side is applied; Balance combines the two.
    std::int64_t Cents = 0;
    char Side = 0;
};
std::optional<TAmount> ParseAmount(std::string_view text)
{
    text = Trim(text);
    TAmount out;
    if (!text.empty()) {
        // The side is taken off first, so that the sign tests below see the bare amount: "(1,00)
        // C" gives -100 with side C, and "1.000,00D" gives 100000 with side D.
        const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(text.back())));
        if (last == 'D' || last == 'C') {
            out.Side = last;
            text = Trim(text.substr(0, text.size() - 1));
        }
    }
    bool negative = false;
    if (text.size() >= 2 && text.front() == '(' && text.back() == ')') {
        negative = true;
        text = Trim(text.substr(1, text.size() - 2));
    } else if (!text.empty() && text.front() == '-') {
        negative = true;
        text = Trim(text.substr(1));
    }
    // The sign is already gone here; text that ParseBrAmount rejects makes the whole amount
    // invalid.
    const auto cents = ParseBrAmount(text);
    if (!cents)
        return std::nullopt;
    out.Cents = negative ? -*cents : *cents;
    return out;
}

/// A balance, debit positive: its side from its suffix or its D/C column; a negative
/// amount is the other side; with no side anywhere in the file, a positive amount is
/// a debit. Nothing when the side is missing or unknown where the file gives sides.
std::optional<std::int64_t> Balance(const TAmount& amount, std::string_view sideCell, bool fileHasSides)
{
    char side = amount.Side;
    // The cell must fold to exactly "d" or "c"; a word such as "Débito" is refused. An empty cell
    // leaves the suffix to decide.
    if (const std::string s = Folded(sideCell); !s.empty()) {
        if (s != "d" && s != "c")
            return std::nullopt;
        // Suffix and column may both give the side when they agree; "300,00C" with D in the column
        // is refused, as neither can be preferred.
        if (side != 0 && side != std::toupper(static_cast<unsigned char>(s[0])))
            return std::nullopt;
        side = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    }
    // A zero balance needs no side. Any other amount without one is ambiguous in a file that marks
    // sides elsewhere, so it is not taken for a debit.
    if (side == 0 && fileHasSides && amount.Cents != 0)
        return std::nullopt;
    // "300,00" on side C becomes -30000, and "-300,00" on side C becomes 30000, a debit.
    return side == 'C' ? -amount.Cents : amount.Cents;
}

/// A line of the file read into its amounts, before the checks across lines.
struct TReadLine {
    // The line's number in the file, blank lines counted, so that messages lead the user to the
    // right place.
    int Number = 0;
    std::string Account;  ///< points removed
    std::string Shown;    ///< as the file gives it
    std::string Description;
    TBalanceRow Row;
    // Synthetic and Totals exclude each other. With neither set, the line is an account to be
    // stored; with either, it serves as a check on the sums.
    bool Synthetic = false;
    bool Totals = false;
};

/// The sums of the analytic rows, for a synthetic line's or the totals' check.
TBalanceRow Sum(const std::vector<TBalanceRow>& rows, std::string_view prefix)
{
    // An empty prefix matches every row, which gives the totals. Prefixes are compared as text on
    // codes without points: "11" takes in "1101" and "112".
    TBalanceRow sum;
    for (const auto& r : rows)
        if (r.Account.starts_with(prefix)) {
            sum.Opening += r.Opening;
            sum.Debits += r.Debits;
            sum.Credits += r.Credits;
            sum.Closing += r.Closing;
        }
    return sum;
}

/// What differs between a line's amounts and the sums of its accounts ("" when none).
std::string Differences(const TBalanceRow& line, const TBalanceRow& sum)
{
    std::string out;
    // The last argument chooses the wording: a balance is shown with its D or C, a debit or credit
    // total without one.
    auto compare = [&](const char* what, std::int64_t given, std::int64_t summed, bool balance) {
        if (given != summed)
            out += (out.empty() ? "" : "; ") + std::string(what) + " " +
                   (balance ? ShownBalance(given) : FormatBrAmount(given)) + ", a soma das contas dá " +
                   (balance ? ShownBalance(summed) : FormatBrAmount(summed));
    };
    compare("saldo anterior", line.Opening, sum.Opening, true);
    compare("débitos", line.Debits, sum.Debits, false);
    compare("créditos", line.Credits, sum.Credits, false);
    compare("saldo atual", line.Closing, sum.Closing, true);
    return out;
}

}  // namespace

bool TBalanceChart::Has(const std::string& code) const { return Names.contains(code); }

bool TBalanceChart::HasUnder(const std::string& prefix) const
{
    // In sorted order the longer codes that start with the prefix follow it directly, so looking
    // at the first greater key is enough. With "11", "1101" and "12" in the chart, "11" finds
    // "1101" and answers true, while "1101" finds "12" and answers false. The code itself does not
    // count.
    const auto it = Names.upper_bound(prefix);
    return it != Names.end() && it->first.starts_with(prefix);
}

TBalanceFile ReadTrialBalance(std::string_view bytes, const TBalanceChart& chart, std::size_t keepFaults)
{
    TBalanceFile file;
    // At least one fault must be kept: the tests further down take an empty Faults for a good
    // file, and with a limit of 0 a fault would show up in Unlisted alone.
    keepFaults = std::max<std::size_t>(keepFaults, 1);
    auto fault = [&](int line, std::string message) {
        if (file.Faults.size() < keepFaults)
            file.Faults.push_back({line, std::move(message)});
        else
            ++file.Unlisted;
    };
    // Has to outlive the lines below, which are views into it.
    const std::string text = AsUtf8(bytes);

    // The lines, numbered as an editor numbers them; blank ones dropped.
    std::vector<std::pair<int, std::string_view>> lines;
    {
        std::string_view rest = text;
        int number = 0;
        while (!rest.empty()) {
            const auto nl = rest.find('\n');
            // Without a line feed, find gives npos and substr takes the rest, so a last line that
            // lacks one is read too. Lines are cut here before quotes are looked at, so a quoted
            // cell cannot run over several lines.
            const std::string_view line = rest.substr(0, nl);
            rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
            ++number;
            if (!Trim(line).empty())
                lines.emplace_back(number, line);
        }
    }
    if (lines.empty()) {
        fault(1, "arquivo vazio: falta o cabeçalho (ex.: \"" + std::string(kHeader) + "\")");
        return file;
    }
    const auto [headerNumber, headerLine] = lines.front();
    // A NUL byte is no text in any back end's columns (PostgreSQL cannot take it as a
    // parameter at all): a line holding one is refused before any of its cells is read.
    if (headerLine.find('\0') != std::string_view::npos) {
        fault(headerNumber, "a linha contém um caractere nulo (byte 0); o arquivo não é texto");
        return file;
    }
    const char sep = SeparatorOf(headerLine);
    auto header = ReadHeader(Split(headerLine, sep));
    if (const auto* wrong = std::get_if<std::string>(&header)) {
        fault(headerNumber, *wrong + " (ex.: \"" + std::string(kHeader) + "\")");
        return file;
    }
    // Refers into "header", which therefore has to stay alive while the lines are read.
    const TLayout& l = std::get<TLayout>(header);
    // Answers an empty text for a column the file lacks (-1) and for a line that is too short. The
    // search for sides below depends on the latter, as it runs before the column counts are
    // checked. The view points into "cells".
    auto cell = [](const std::vector<std::string>& cells, int at) -> std::string_view {
        return at >= 0 && static_cast<std::size_t>(at) < cells.size() ? std::string_view(cells[at]) : "";
    };

    // Whether the file gives sides at all: a D/C column, or a balance with a suffix.
    bool hasSides = l.OpeningSide >= 0 || l.ClosingSide >= 0;
    for (std::size_t i = 1; i < lines.size() && !hasSides; ++i) {
        const auto cells = Split(lines[i].second, sep);
        for (int at : {l.Opening, l.Closing})
            if (const auto a = ParseAmount(cell(cells, at)); a && a->Side != 0)
                hasSides = true;
    }

    std::vector<TReadLine> read;
    std::map<std::string, int> seen;  // account -> line
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto [number, line] = lines[i];
        if (line.find('\0') != std::string_view::npos) {
            fault(number, "a linha contém um caractere nulo (byte 0)");
            continue;
        }
        auto cells = Split(line, sep);
        // A closing separator (an empty last column) is tolerated.
        if (cells.size() == l.Columns + 1 && cells.back().empty())
            cells.pop_back();
        // Checked before the cells are used: with a cell too many or too few, amounts could be
        // read from the wrong column.
        if (cells.size() != l.Columns) {
            fault(number, "a linha tem " + std::to_string(cells.size()) + " colunas; o cabeçalho tem " +
                              std::to_string(l.Columns));
            continue;
        }
        TReadLine r;
        r.Number = number;
        r.Shown = std::string(cell(cells, l.Account));
        r.Account = AccountKey(r.Shown);
        r.Description = std::string(cell(cells, l.Description));
        const std::string kind = Folded(cell(cells, l.Kind));
        // Recognised by "total" at the start of the account cell, or of the description when the
        // account is empty, so "TOTAL GERAL" counts in either place. Such a line skips the account
        // checks below, where its text would be looked up in the chart.
        r.Totals =
            Folded(r.Shown).starts_with("total") || (r.Account.empty() && Folded(r.Description).starts_with("total"));
        // Gathered for the line and reported as one fault, so that the user sees the line's
        // problems at once and the refusal counts lines, not problems.
        std::vector<std::string> faults;
        if (!r.Totals) {
            // A group line, by its kind, or, without one, because the chart has
            // accounts under its code.
            const bool group = kind == "s" || kind == "sintetica" ||
                               (kind.empty() && r.Account.size() <= 20 && chart.HasUnder(r.Account));
            // Comes first because an empty code is a prefix of whatever the chart holds and would
            // pass for a group. An explicit kind overrides the chart: "A" makes the line an
            // account even when longer codes exist under it.
            if (r.Account.empty())
                faults.push_back("conta não informada");
            else if (group)
                r.Synthetic = true;
            else if (!kind.empty() && kind != "a" && kind != "analitica")
                faults.push_back("tipo " + Shown(cell(cells, l.Kind)) + " inválido (S sintética, A analítica)");
            // Group lines skip these checks: they are not stored, so they need not be in the chart
            // and may be repeated. The account is noted in "seen" before its amounts are judged,
            // so a second line for it is reported even when the first is refused.
            if (!r.Synthetic && faults.empty() && !r.Account.empty()) {
                // A code over 20 characters would not fit the table's column, so it is refused
                // like an unknown one.
                if (r.Account.size() > 20 || !chart.Has(r.Account))
                    faults.push_back("conta " + Shown(r.Shown) + " não está no plano de contas");
                else if (auto it = seen.find(r.Account); it != seen.end())
                    faults.push_back("conta " + Shown(r.Shown) + " repetida (já na linha " +
                                     std::to_string(it->second) + ")");
                else
                    seen.emplace(r.Account, number);
            }
        }
        const auto opening = ParseAmount(cell(cells, l.Opening));
        const auto debits = ParseAmount(cell(cells, l.Debits));
        const auto credits = ParseAmount(cell(cells, l.Credits));
        const auto closing = ParseAmount(cell(cells, l.Closing));
        const auto openingBalance =
            opening ? Balance(*opening, cell(cells, l.OpeningSide), hasSides) : std::optional<std::int64_t>();
        const auto closingBalance =
            closing ? Balance(*closing, cell(cells, l.ClosingSide), hasSides) : std::optional<std::int64_t>();
        if (!openingBalance)
            faults.push_back("saldo anterior " + Shown(cell(cells, l.Opening)) +
                             " inválido (ex.: 1.000,00D ou 300,00C)");
        // Debits and credits are plain totals: neither a D or C suffix nor a negative amount, in
        // parentheses or with a minus sign, is accepted.
        if (!debits || debits->Side != 0 || debits->Cents < 0)
            faults.push_back("débitos " + Shown(cell(cells, l.Debits)) + " inválidos (ex.: 1.234,56)");
        if (!credits || credits->Side != 0 || credits->Cents < 0)
            faults.push_back("créditos " + Shown(cell(cells, l.Credits)) + " inválidos (ex.: 1.234,56)");
        if (!closingBalance)
            faults.push_back("saldo atual " + Shown(cell(cells, l.Closing)) + " inválido (ex.: 1.000,00D ou 300,00C)");
        // The optionals are known to be filled just when no fault was found, so the sum is left
        // until here.
        if (faults.empty()) {
            r.Row = {r.Account, *openingBalance, debits->Cents, credits->Cents, *closingBalance};
            // Follows from debit being positive: an opening of 1.000,00D, debits of 500,00 and
            // credits of 1.800,00 give 100000 + 50000 - 180000 = -30000, so the closing balance
            // must read 300,00C. Group and totals lines have to satisfy it too.
            const std::int64_t expected = r.Row.Opening + r.Row.Debits - r.Row.Credits;
            if (expected != r.Row.Closing)
                faults.push_back("saldo anterior + débitos - créditos = " + ShownBalance(expected) +
                                 ", mas o saldo atual é " + ShownBalance(r.Row.Closing));
        }
        if (!faults.empty()) {
            std::string message;
            for (const auto& f : faults)
                message += (message.empty() ? "" : "; ") + f;
            fault(number, std::move(message));
            continue;
        }
        read.push_back(std::move(r));
    }

    // A second pass, because a group line may come before its accounts and its sum needs the full
    // set of rows.
    for (const TReadLine& r : read)
        if (!r.Synthetic && !r.Totals) {
            // A description that differs from the chart's gives a notice and does not refuse the
            // file; the names are compared folded, so case, accents and punctuation do not matter.
            file.Rows.push_back(r.Row);
            // The description is the file's; a different one is worth a look.
            if (!r.Description.empty())
                if (const auto it = chart.Names.find(r.Account);
                    it != chart.Names.end() && !it->second.empty() && Folded(it->second) != Folded(r.Description))
                    file.Notices.push_back({r.Number, "conta " + Shown(r.Shown) + ": o arquivo a descreve como " +
                                                          Shown(r.Description) + ", o plano de contas como " +
                                                          Shown(it->second)});
        }
    // Group and totals lines are not stored: each must be the sum of the file's accounts.
    for (const TReadLine& r : read) {
        if (!r.Synthetic && !r.Totals)
            continue;
        // The sums cover the accounts that passed the first pass, so one refused account can bring
        // a fault on its groups and the totals as well.
        const std::string wrong = Differences(r.Row, Sum(file.Rows, r.Totals ? std::string() : r.Account));
        if (!wrong.empty())
            fault(r.Number,
                  (r.Totals ? std::string("linha de totais: ") : "conta sintética " + Shown(r.Shown) + ": ") + wrong);
        else if (r.Totals)
            ++file.TotalsChecked;
        else
            ++file.SyntheticChecked;
    }
    // Reached by a file with nothing but a header, or with group and totals lines of zero alone.
    // Without this fault it would pass and its import would wipe the year's stored rows.
    if (file.Rows.empty() && file.Faults.empty())
        fault(lines.back().first, "o arquivo não tem nenhuma conta");
    // All or nothing: a caller that looks at Rows of a faulty file finds none, not a partial set.
    if (!file.Faults.empty())
        file.Rows.clear();
    return file;
}

std::string TImportOutcome::RefusalText() const
{
    std::string text;
    const bool single = Faults.size() == 1 && Faults[0].Line == 0;
    if (single)
        return Faults[0].Message;
    // Counts the faults that were not kept too, so the heading gives the true number even when the
    // list is cut short.
    const std::size_t total = Faults.size() + Unlisted;
    text = "Balancete recusado, nada foi gravado: " + std::to_string(total) +
           (total == 1 ? " linha com erro." : " linhas com erro.");
    // In the order they were found: faults of single lines come first, then those of group and
    // totals lines, so the numbers need not ascend.
    for (const auto& f : Faults)
        text += "\nlinha " + std::to_string(f.Line) + ": " + f.Message;
    if (Unlisted > 0)
        text += "\n… e mais " + std::to_string(Unlisted) + (Unlisted == 1 ? " linha com erro." : " linhas com erro.");
    return text;
}

void ImportTrialBalance(TRdmOutrasInf& module, const std::string& company, int year, std::string_view bytes,
                        std::size_t keepFaults, TDoneWith<TImportOutcome> done)
{
    // Shared because the two callbacks given to Write fill it in and need it to live as long as
    // they do.
    auto out = std::make_shared<TImportOutcome>();
    // A refusal is a normal outcome: done is called from within this function, with Stored left as
    // it was and a null error. Other exceptions raised before the write go to the caller directly.
    auto refused = [&] { done(std::move(*out), nullptr); };
    TBalanceChart chart;
    {
        // The block ends the lease once the chart is loaded, so no connection is held while the
        // file is parsed.
        auto lease = module.Pool().Acquire();
        try {
            CheckCompanyAndYear(*lease, company, year);
        } catch (const EEcfRefused& e) {
            out->Faults.push_back({0, e.what()});
            return refused();
        }
        // Tested before parsing, which copies the text and keeps further data for its lines. The
        // shift by 20 turns bytes into MiB.
        if (bytes.size() > kMaxBalanceFileBytes) {
            out->Faults.push_back(
                {0, "Arquivo grande demais (mais de " + std::to_string(kMaxBalanceFileBytes >> 20) + " MiB)."});
            return refused();
        }
        // Read afresh for each import, so accounts are checked against the chart as it stands now.
        for (const DbRow& r : lease->Query("SELECT CDCONTCTBL, NMCONTCTBL FROM CONTCTBL", {}))
            chart.Names.emplace(DbAsText(r[0]), DbAsText(r[1]));
    }
    auto file = std::make_shared<TBalanceFile>(ReadTrialBalance(bytes, chart, keepFaults));
    if (!file->Ok()) {
        out->Faults = std::move(file->Faults);
        out->Unlisted = file->Unlisted;
        return refused();
    }
    module.Write(
        [company, year, file, out](IDbConnection& conn) {
            // One import per company and year at a time: a second waits for the first's
            // commit and then replaces what it stored (SQLite's one writer does as much).
            if (conn.Kind() == TDbKind::PostgreSql)
                conn.Query("SELECT pg_advisory_xact_lock(672, hashtext($1))", {company + "/" + std::to_string(year)});
            // Deleting first keeps the inserts clear of the primary key and also removes accounts
            // that the new file no longer has. The count of deleted rows tells the user what was
            // replaced.
            out->Replaced = conn.Execute("DELETE FROM BALANCETE WHERE CDEMPRESA = $1 AND NRANO = $2",
                                         {company, std::int64_t{year}});
            for (const TBalanceRow& r : file->Rows)
                conn.Execute("INSERT INTO BALANCETE (CDEMPRESA, NRANO, CDCONTCTBL, VRSALDOANTERIOR, VRDEBITOS, "
                             "VRCREDITOS, VRSALDOATUAL) VALUES ($1, $2, $3, $4, $5, $6, $7)",
                             {company, std::int64_t{year}, r.Account, r.Opening, r.Debits, r.Credits, r.Closing});
        },
        [file, out, done = std::move(done)](std::exception_ptr error) {
            // A null error means the write went through. On failure no account is reported as
            // stored, while the counts of checked lines and the notices, which describe the file,
            // are still passed on.
            out->Stored = !error;
            out->Accounts = error ? 0 : static_cast<std::int64_t>(file->Rows.size());
            out->SyntheticChecked = file->SyntheticChecked;
            out->TotalsChecked = file->TotalsChecked;
            out->Notices = std::move(file->Notices);
            done(std::move(*out), std::move(error));
        });
}

std::map<std::string, TBalanceRow> LoadTrialBalance(IDbConnection& conn, const std::string& company, int year)
{
    // Stays empty when nothing is stored for the company and year; that is not treated as an
    // error.
    std::map<std::string, TBalanceRow> rows;
    for (auto& r : conn.Query("SELECT CDCONTCTBL, VRSALDOANTERIOR, VRDEBITOS, VRCREDITOS, VRSALDOATUAL FROM BALANCETE "
                              "WHERE CDEMPRESA = $1 AND NRANO = $2",
                              {company, std::int64_t{year}})) {
        // Written by another program, a value may be no whole number of
        // centavos or not fit one: refused, never wrapped.
        auto whole = [&](const DbValue& v) {
            if (auto* n = std::get_if<std::int64_t>(&v))
                return *n;
            const double d = DbAsDouble(v);
            // The limit lies just under 2^63, about 9.22e18, so the cast below is defined. NaN,
            // infinities and fractions are refused as well: 1050.0 passes as 1050, but 1050.5 does
            // not.
            if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) >= 9e18)
                throw EEcfRefused("Balancete de " + std::to_string(year) + " da empresa " + company + ", conta " +
                                  PlainText(DbAsText(r[0])) + ": valor com dígitos demais.");
            return static_cast<std::int64_t>(d);
        };
        TBalanceRow row{DbAsText(r[0]), whole(r[1]), whole(r[2]), whole(r[3]), whole(r[4])};
        // Passing std::move(row) beside row.Account works because the map's pair builds its key
        // first, copying the account before the row is moved from.
        rows.emplace(row.Account, std::move(row));
    }
    return rows;
}

// Can be run again on a database that has the table: it creates what is missing and leaves the
// stored rows alone.
void MigrateTrialBalance(IDbConnection& conn) { conn.ExecuteScript(kTable); }
