#include "server/trialbalance.h"

#include "host/db/datapacket.h"
#include "server/ecfamount.h"
#include "server/ecfcommon.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr const char* kHeader = "conta;saldo_anterior;debitos;creditos;saldo_atual";
constexpr const char* kColumns[] = {"conta", "saldo_anterior", "debitos", "creditos", "saldo_atual"};

constexpr const char* kTable = R"(
CREATE TABLE IF NOT EXISTS BALANCETE (
  CDEMPRESA VARCHAR(2) NOT NULL, NRANO INTEGER NOT NULL, CDCONTCTBL VARCHAR(20) NOT NULL,
  VRSALDOANTERIOR BIGINT NOT NULL, VRDEBITOS BIGINT NOT NULL, VRCREDITOS BIGINT NOT NULL,
  VRSALDOATUAL BIGINT NOT NULL,
  PRIMARY KEY (CDEMPRESA, NRANO, CDCONTCTBL));
)";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

/// A field without its blanks and, when it is quoted, without the quotes.
std::string_view Cell(std::string_view s)
{
    s = Trim(s);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        s = Trim(s.substr(1, s.size() - 2));
    return s;
}

std::vector<std::string_view> Split(std::string_view line)
{
    std::vector<std::string_view> cells;
    std::size_t start = 0;
    for (;;) {
        const auto semi = line.find(';', start);
        cells.push_back(Cell(line.substr(start, semi == std::string_view::npos ? semi : semi - start)));
        if (semi == std::string_view::npos)
            return cells;
        start = semi + 1;
    }
}

/// The file's text as UTF-8: as it is when it is valid UTF-8, else read as Latin-1.
std::string AsUtf8(std::string_view bytes)
{
    try {
        Utf8Length(bytes);
        return std::string(bytes);
    } catch (const EPacketError&) {
    }
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

/// A piece of the file quoted in a message.
std::string Shown(std::string_view text) { return "\"" + PlainText(text) + "\""; }

/// A balance: an amount with a D (debit, positive) or C (credit, negative)
/// suffix; zero may go without one.
std::optional<std::int64_t> ParseBalance(std::string_view text)
{
    text = Trim(text);
    if (text.empty())
        return std::nullopt;
    const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(text.back())));
    int sign = 0;
    if (last == 'D' || last == 'C') {
        sign = last == 'D' ? 1 : -1;
        text = Trim(text.substr(0, text.size() - 1));
    }
    auto cents = ParseBrAmount(text);
    if (!cents || (sign == 0 && *cents != 0))
        return std::nullopt;
    return sign < 0 ? -*cents : *cents;
}

std::string ShownBalance(std::int64_t cents)
{
    if (cents == 0)
        return "0,00";
    return FormatBrAmount(cents < 0 ? -static_cast<TCents>(cents) : cents) + (cents < 0 ? "C" : "D");
}

/// A column name of the header in lower case, with "é" read as "e"
/// ("Débitos" is "debitos").
std::string ColumnName(std::string_view text)
{
    std::string name;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, 2) == "\xC3\xA9" || text.substr(i, 2) == "\xC3\x89") {
            name += 'e';
            ++i;
        } else {
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        }
    }
    return name;
}

std::string AccountKey(std::string_view text)
{
    std::string code;
    for (char c : text)
        if (c != '.')
            code += c;
    return code;
}

}  // namespace

TBalanceFile ReadTrialBalance(std::string_view bytes, const std::function<bool(const std::string&)>& inChart,
                              std::size_t keepFaults)
{
    TBalanceFile file;
    keepFaults = std::max<std::size_t>(keepFaults, 1);
    auto fault = [&](int line, std::string message) {
        if (file.Faults.size() < keepFaults)
            file.Faults.push_back({line, std::move(message)});
        else
            ++file.Unlisted;
    };
    const std::string text = AsUtf8(bytes);
    std::string_view rest = text;
    if (rest.substr(0, 3) == "\xEF\xBB\xBF")
        rest.remove_prefix(3);

    std::map<std::string, int> seen;  // account -> line
    int number = 0;
    bool header = false;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        ++number;
        if (Trim(line).empty())
            continue;
        // A NUL byte is no text in any back end's columns (PostgreSQL cannot take it as a
        // parameter at all): the line is refused before any of its cells is looked up.
        if (line.find('\0') != std::string_view::npos) {
            if (!header) {
                fault(number, "a linha contém um caractere nulo (byte 0); o arquivo não é texto");
                return file;
            }
            fault(number, "a linha contém um caractere nulo (byte 0)");
            continue;
        }
        auto cells = Split(line);
        // A closing ';' (an empty sixth column) is tolerated.
        if (cells.size() == 6 && cells[5].empty())
            cells.pop_back();
        if (!header) {
            bool ok = cells.size() == 5;
            for (std::size_t i = 0; ok && i < 5; ++i)
                ok = ColumnName(cells[i]) == kColumns[i];
            if (!ok) {
                fault(number, std::string("o cabeçalho deve ser \"") + kHeader + "\"");
                return file;
            }
            header = true;
            continue;
        }
        std::vector<std::string> faults;
        if (cells.size() != 5) {
            fault(number, "a linha tem " + std::to_string(cells.size()) + " colunas; são 5, separadas por \";\"");
            continue;
        }
        TBalanceRow row;
        row.Account = AccountKey(cells[0]);
        if (row.Account.empty())
            faults.push_back("conta não informada");
        else if (row.Account.size() > 20 || !inChart(row.Account))
            faults.push_back("conta " + Shown(cells[0]) + " não está no plano de contas");
        else if (auto it = seen.find(row.Account); it != seen.end())
            faults.push_back("conta " + Shown(cells[0]) + " repetida (já na linha " + std::to_string(it->second) + ")");
        else
            seen.emplace(row.Account, number);

        auto opening = ParseBalance(cells[1]);
        auto debits = ParseBrAmount(cells[2]);
        auto credits = ParseBrAmount(cells[3]);
        auto closing = ParseBalance(cells[4]);
        if (!opening)
            faults.push_back("saldo anterior " + Shown(cells[1]) + " inválido (ex.: 1.000,00D ou 300,00C)");
        if (!debits)
            faults.push_back("débitos " + Shown(cells[2]) + " inválidos (ex.: 1.234,56)");
        if (!credits)
            faults.push_back("créditos " + Shown(cells[3]) + " inválidos (ex.: 1.234,56)");
        if (!closing)
            faults.push_back("saldo atual " + Shown(cells[4]) + " inválido (ex.: 1.000,00D ou 300,00C)");
        if (opening && debits && credits && closing) {
            row.Opening = *opening;
            row.Debits = *debits;
            row.Credits = *credits;
            row.Closing = *closing;
            const std::int64_t expected = *opening + *debits - *credits;
            if (expected != *closing)
                faults.push_back("saldo anterior + débitos - créditos = " + ShownBalance(expected) +
                                 ", mas o saldo atual é " + ShownBalance(*closing));
        }
        if (!faults.empty()) {
            std::string message;
            for (const auto& f : faults)
                message += (message.empty() ? "" : "; ") + f;
            fault(number, std::move(message));
            continue;
        }
        file.Rows.push_back(std::move(row));
    }
    if (!header)
        file.Faults.push_back({1, "arquivo vazio: falta o cabeçalho \"" + std::string(kHeader) + "\""});
    else if (file.Rows.empty() && file.Faults.empty())
        file.Faults.push_back({number, "o arquivo não tem nenhuma conta"});
    return file;
}

std::string TImportOutcome::RefusalText() const
{
    std::string text;
    const bool single = Faults.size() == 1 && Faults[0].Line == 0;
    if (single)
        return Faults[0].Message;
    const std::size_t total = Faults.size() + Unlisted;
    text = "Balancete recusado, nada foi gravado: " + std::to_string(total) +
           (total == 1 ? " linha com erro." : " linhas com erro.");
    for (const auto& f : Faults)
        text += "\nlinha " + std::to_string(f.Line) + ": " + f.Message;
    if (Unlisted > 0)
        text += "\n… e mais " + std::to_string(Unlisted) + (Unlisted == 1 ? " linha com erro." : " linhas com erro.");
    return text;
}

TImportOutcome ImportTrialBalance(IDbConnection& conn, const std::string& company, int year, std::string_view bytes,
                                  std::size_t keepFaults)
{
    TImportOutcome out;
    try {
        CheckCompanyAndYear(conn, company, year);
    } catch (const EEcfRefused& e) {
        out.Faults.push_back({0, e.what()});
        return out;
    }
    if (bytes.size() > kMaxBalanceFileBytes) {
        out.Faults.push_back(
            {0, "Arquivo grande demais (mais de " + std::to_string(kMaxBalanceFileBytes >> 20) + " MiB)."});
        return out;
    }
    const std::string inChart = "SELECT CDCONTCTBL FROM CONTCTBL WHERE CDCONTCTBL = $1";
    TBalanceFile file = ReadTrialBalance(
        bytes, [&](const std::string& code) { return !conn.Query(inChart, {code}).empty(); }, keepFaults);
    if (!file.Ok()) {
        out.Faults = std::move(file.Faults);
        out.Unlisted = file.Unlisted;
        return out;
    }
    conn.BeginWrite();
    try {
        // One import per company and year at a time: a second waits for the first's
        // commit and then replaces what it stored (SQLite's write lock does as much).
        if (conn.Kind() == TDbKind::PostgreSql)
            conn.Query("SELECT pg_advisory_xact_lock(672, hashtext($1))", {company + "/" + std::to_string(year)});
        out.Replaced =
            conn.Execute("DELETE FROM BALANCETE WHERE CDEMPRESA = $1 AND NRANO = $2", {company, std::int64_t{year}});
        for (const TBalanceRow& r : file.Rows)
            conn.Execute("INSERT INTO BALANCETE (CDEMPRESA, NRANO, CDCONTCTBL, VRSALDOANTERIOR, VRDEBITOS, "
                         "VRCREDITOS, VRSALDOATUAL) VALUES ($1, $2, $3, $4, $5, $6, $7)",
                         {company, std::int64_t{year}, r.Account, r.Opening, r.Debits, r.Credits, r.Closing});
        conn.Commit();
    } catch (...) {
        conn.Rollback();
        throw;
    }
    out.Stored = true;
    out.Accounts = static_cast<std::int64_t>(file.Rows.size());
    return out;
}

std::map<std::string, TBalanceRow> LoadTrialBalance(IDbConnection& conn, const std::string& company, int year)
{
    std::map<std::string, TBalanceRow> rows;
    for (auto& r : conn.Query("SELECT CDCONTCTBL, VRSALDOANTERIOR, VRDEBITOS, VRCREDITOS, VRSALDOATUAL FROM BALANCETE "
                              "WHERE CDEMPRESA = $1 AND NRANO = $2",
                              {company, std::int64_t{year}})) {
        auto whole = [](const DbValue& v) {
            if (auto* n = std::get_if<std::int64_t>(&v))
                return *n;
            return static_cast<std::int64_t>(DbAsDouble(v));
        };
        TBalanceRow row{DbAsText(r[0]), whole(r[1]), whole(r[2]), whole(r[3]), whole(r[4])};
        rows.emplace(row.Account, std::move(row));
    }
    return rows;
}

void MigrateTrialBalance(IDbConnection& conn) { conn.ExecuteScript(kTable); }
