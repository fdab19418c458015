#include "server/ecfrecord.h"

#include "server/ecfcommon.h"
#include "server/ecflayout.h"
#include "server/ecfprofile.h"

#include "host/db/amount.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <span>

namespace {

constexpr int kMaxDigits = 19;

/// A field of the record being written.
struct TFieldOut {
    const TEcfField* Field = nullptr;
    std::string Text;
    std::optional<TCents> Amount;  ///< for amounts and rates that hold a value
};

std::string TypeName(const std::string& type)
{
    if (type == "C")
        return "Saldo de Conta Contábil";
    if (type == "A")
        return "Lançamentos Contábeis";
    if (type == "L")
        return "Livro Caixa";
    if (type == "O")
        return "Competência";
    if (type == "V")
        return "Valor";
    return "Não utilizado";
}

/// "1, 2 ou 3" / "1 a 8".
std::string ChoicesText(std::string_view choices)
{
    if (choices.size() > 3)
        return std::string(1, choices.front()) + " a " + std::string(1, choices.back());
    std::string out;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (i > 0)
            out += i + 1 == choices.size() ? " ou " : ", ";
        out += choices[i];
    }
    return out;
}

bool IsWhole(double v) { return std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15; }

/// The stored value shown in a message when it does not fit centavos.
std::string RawValue(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

/// Why a line's stored value is no amount of the record. The server stores an amount
/// with at most two decimals within the lines' limit; another program may have
/// written one past the record's digits or one that a line does not hold.
std::string RefusedValue(double v)
{
    if (!std::isfinite(v) || std::fabs(v) >= 1e17)
        return "valor com dígitos demais (" + RawValue(v) + "); o campo aceita até " + std::to_string(kMaxDigits) +
               " dígitos";
    return "valor que uma linha não guarda (" + RawValue(v) +
           "); uma linha guarda até 9.999.999.999.999,99, com duas casas decimais";
}

/// "1.000,00D", "250,00C", "0,00": a balance, debit positive.
std::string Balance(TCents cents)
{
    if (cents == 0)
        return "0,00";
    return FormatBrAmount(cents < 0 ? -cents : cents) + (cents < 0 ? "C" : "D");
}

/// Accounts named in a message: the first ten, then how many more.
std::string AccountList(const std::vector<std::string>& items)
{
    constexpr std::size_t kNamed = 10;
    std::string out;
    for (std::size_t i = 0; i < items.size() && i < kNamed; ++i)
        out += (i > 0 ? ", " : "") + items[i];
    if (items.size() > kNamed)
        out += " e mais " + std::to_string(items.size() - kNamed);
    return out;
}

class TComposer {
public:
    TComposer(int year, const std::map<std::string, TBalanceRow>& balance, bool hasBalance)
        : m_year(year), m_balance(balance), m_hasBalance(hasBalance)
    {}

    TY672Record Record;
    /// A C or A line has accounts but the year has no trial balance.
    bool NeedsBalance = false;

    void Add(TFindingLevel level, const TEcfField* field, int code, std::string text)
    {
        Record.Findings.push_back({level, code, field ? std::string(field->Name) : std::string(), std::move(text)});
    }

    void Fill(const TY672Line& line, TFieldOut& out)
    {
        const TEcfField& f = *out.Field;
        const std::string& type = line.Type;
        if (type == "N")
            return;
        if (type == "V") {
            FillTyped(line, out);
            return;
        }
        if (type == "L" || type == "O") {
            if (f.Name == "IND_REG_APUR")
                out.Text = type == "L" ? "1" : "2";
            else
                Add(TFindingLevel::Aviso, &f, line.Code,
                    "o tipo " + TypeName(type) +
                        " só vale para o regime de apuração (IND_REG_APUR, 2014 e 2015); o campo fica vazio");
            return;
        }
        if (type == "C" || type == "A") {
            if (f.Nature == TEcfNature::None) {
                Add(TFindingLevel::Aviso, &f, line.Code,
                    std::string(f.Kind == TEcfKind::Indicator ? "um indicador" : "uma alíquota") +
                        " não vem de contas contábeis; use o tipo Valor. O campo fica vazio");
                return;
            }
            CheckMeasure(line, f);
            FillComputed(line, out);
            return;
        }
        Add(TFindingLevel::Aviso, &f, line.Code, "tipo \"" + PlainText(type) + "\" desconhecido; o campo fica vazio");
    }

private:
    /// A balance field wants the balance, a movement field the year's movement.
    void CheckMeasure(const TY672Line& line, const TEcfField& f)
    {
        if (line.Type == "A" && f.Measure == TEcfMeasure::Position)
            Add(TFindingLevel::Aviso, &f, line.Code,
                std::string("o campo é um saldo (em 31/12") +
                    (f.Balance == TEcfBalance::Opening ? " do ano anterior" : "") +
                    "), mas o tipo Lançamentos Contábeis soma o movimento do ano; escolha Saldo de Conta Contábil");
        if (line.Type == "C" && f.Measure == TEcfMeasure::Movement)
            Add(TFindingLevel::Aviso, &f, line.Code,
                "o campo é o movimento do ano, mas o tipo Saldo de Conta Contábil soma o saldo final (0,00 numa "
                "conta de resultado encerrada); escolha Lançamentos Contábeis");
    }

    void FillTyped(const TY672Line& line, TFieldOut& out)
    {
        const TEcfField& f = *out.Field;
        if (f.Kind != TEcfKind::Indicator) {
            const std::optional<std::int64_t> cents = AmountCents(line.Value);
            if (!cents) {
                Add(TFindingLevel::Erro, &f, line.Code, RefusedValue(line.Value));
                return;
            }
            out.Amount = *cents;
            out.Text = FormatRecordAmount(*out.Amount);
            return;
        }
        if (IsWhole(line.Value)) {
            const auto whole = static_cast<long long>(line.Value);
            out.Text = std::to_string(whole);
            if (whole >= 0 && whole <= 9 && f.Choices.find(static_cast<char>('0' + whole)) != std::string_view::npos)
                return;
        } else if (const std::optional<std::int64_t> cents = AmountCents(line.Value)) {
            out.Text = FormatRecordAmount(*cents);
        } else {
            out.Text = RawValue(line.Value);
        }
        Add(TFindingLevel::Erro, &f, line.Code,
            "indicador " + out.Text + " fora da lista de " + std::to_string(m_year) + " (" + ChoicesText(f.Choices) +
                ")");
    }

    void FillComputed(const TY672Line& line, TFieldOut& out)
    {
        const TEcfField& f = *out.Field;
        TY672Value value{line.Code, line.Type, 0, {}};
        if (line.Accounts.empty())
            Add(TFindingLevel::Aviso, &f, line.Code,
                "linha do tipo " + TypeName(line.Type) + " sem contas vinculadas; o campo fica 0,00");
        else if (!m_hasBalance)
            NeedsBalance = true;
        for (const std::string& account : line.Accounts) {
            TY672AccountValue share{account, 0, true};
            auto it = m_balance.find(account);
            if (it == m_balance.end()) {
                share.HasBalance = false;
                // Without any trial balance the record as a whole is refused once.
                if (m_hasBalance)
                    Add(TFindingLevel::Aviso, &f, line.Code,
                        "conta " + PlainText(account) + " sem saldo no balancete de " + std::to_string(m_year) +
                            "; conta como 0");
            } else {
                share.Value = Share(f, line.Type, it->second);
                if (line.Type == "C" && share.Value < 0) {
                    const bool debitLine = f.Nature == TEcfNature::Debit;
                    Add(TFindingLevel::Aviso, &f, line.Code,
                        "conta " + PlainText(account) + " com saldo " + (debitLine ? "credor" : "devedor") + " (" +
                            FormatBrAmount(-share.Value) + (debitLine ? "C" : "D") + ") numa linha de natureza " +
                            (debitLine ? "devedora" : "credora") + "; ela reduz o total: confira se pertence à linha");
                }
            }
            value.Value += share.Value;
            value.Accounts.push_back(std::move(share));
        }
        out.Amount = value.Value;
        out.Text = FormatRecordAmount(value.Value);
        Record.Values.push_back(std::move(value));
    }

    static TCents Share(const TEcfField& f, const std::string& type, const TBalanceRow& row)
    {
        const int sign = f.Nature == TEcfNature::Debit ? 1 : -1;
        if (type == "C")
            return sign * static_cast<TCents>(f.Balance == TEcfBalance::Opening ? row.Opening : row.Closing);
        switch (f.Movement) {
        case TEcfMovement::Debits: return row.Debits;
        case TEcfMovement::Credits: return row.Credits;
        case TEcfMovement::Net: break;
        }
        return sign * (static_cast<TCents>(row.Debits) - row.Credits);
    }

    int m_year;
    const std::map<std::string, TBalanceRow>& m_balance;
    bool m_hasBalance;
};

const TFieldOut* FindOut(const std::vector<TFieldOut>& outs, std::string_view name)
{
    for (const auto& o : outs)
        if (o.Field->Name == name)
            return &o;
    return nullptr;
}

const char* FormaName(int forma)
{
    static const char* const names[] = {"",
                                        "Lucro Real",
                                        "Lucro Real/Arbitrado",
                                        "Lucro Presumido/Real",
                                        "Lucro Presumido/Real/Arbitrado",
                                        "Lucro Presumido",
                                        "Lucro Arbitrado",
                                        "Lucro Presumido/Arbitrado",
                                        "Imune do IRPJ",
                                        "Isento do IRPJ"};
    return forma >= 1 && forma <= 9 ? names[forma] : "";
}

/// The opening fields and the closing ones of the year before that they continue.
constexpr std::pair<std::string_view, std::string_view> kOpeningOf[] = {
    {"VL_CAPITAL_ANT", "VL_CAPITAL"},     {"VL_ESTOQUE_ANT", "VL_ESTOQUES"}, {"VL_CAIXA_ANT", "VL_CAIXA"},
    {"VL_APLIC_FIN_ANT", "VL_APLIC_FIN"}, {"VL_CTA_REC_ANT", "VL_CTA_REC"},  {"VL_CTA_PAG_ANT", "VL_CTA_PAG"},
};

}  // namespace

std::string TY672Finding::Line() const
{
    std::string where = Code == 0 ? std::string("registro Y672") : "linha " + std::to_string(Code);
    if (!Field.empty())
        where += " (" + Field + ")";
    return std::string(LevelName()) + ": " + where + ": " + Text;
}

std::string TY672Finding::Message() const { return Field.empty() ? Text : Field + ": " + Text; }

bool TY672Record::HasError() const { return ErrorCount() > 0; }

int TY672Record::ErrorCount() const
{
    return static_cast<int>(std::count_if(Findings.begin(), Findings.end(),
                                          [](const TY672Finding& f) { return f.Level == TFindingLevel::Erro; }));
}

std::string TY672Record::ProfileText(int year) const
{
    std::string what;
    if (Profile.Escrituracao != 0)
        what = std::string("escrituração ") + Profile.Escrituracao;
    if (Profile.FormaTrib != 0)
        what += (what.empty() ? "" : ", ") + std::string("forma de tributação ") + std::to_string(Profile.FormaTrib);
    const std::string y = std::to_string(year);
    switch (ProfileSource) {
    case TProfileSource::None:
        return "perfil de " + y +
               " não informado (escrituração e forma de tributação): as verificações que dependem "
               "dele não foram feitas";
    case TProfileSource::Stored: return "perfil gravado de " + y + ": " + what;
    case TProfileSource::Options: return "perfil das opções (nenhum gravado para " + y + "): " + what;
    case TProfileSource::Both: return "perfil gravado de " + y + " com as opções por cima: " + what;
    }
    return what;
}

std::string UnlinkedLine(const TY672Unlinked& u)
{
    return "NOTA: conta " + PlainText(u.Account) + " com saldo (anterior " + Balance(u.Opening) + ", atual " +
           Balance(u.Closing) + ") sem linha que a vincule";
}

TY672Record ComposeY672(int year, const std::vector<TY672Line>& lines,
                        const std::map<std::string, TBalanceRow>& balance, bool hasBalance, const TY672Options& options,
                        const TY672Previous& previous)
{
    const TEcfLayout& layout = EcfLayoutOf(year);
    const std::string yearText = std::to_string(year);
    std::map<int, const TY672Line*> byCode;
    for (const TY672Line& l : lines)
        byCode.emplace(l.Code, &l);

    TComposer c(year, balance, hasBalance);
    std::vector<TFieldOut> outs;
    for (const TEcfField& f : layout.Fields) {
        if (f.Number == 0)
            continue;
        TFieldOut out{&f, {}, {}};
        if (auto it = byCode.find(f.Code); it != byCode.end())
            c.Fill(*it->second, out);
        outs.push_back(std::move(out));
    }
    std::map<int, std::string> types;
    for (const TEcfField& f : layout.Fields)
        if (f.Number != 0) {
            const auto it = byCode.find(f.Code);
            types[f.Code] = it == byCode.end() || it->second->Type.empty() ? "N" : it->second->Type;
        }

    for (const TFieldOut& o : outs) {
        if (!o.Amount)
            continue;
        const int code = o.Field->Code;
        if (*o.Amount < 0)
            c.Add(TFindingLevel::Erro, o.Field, code,
                  "valor negativo (" + FormatBrAmount(*o.Amount) + "); a ECF não aceita valores negativos");
        if (AmountDigits(*o.Amount) > kMaxDigits)
            c.Add(TFindingLevel::Erro, o.Field, code,
                  "valor com dígitos demais (" + FormatBrAmount(*o.Amount) + "); o campo aceita até " +
                      std::to_string(kMaxDigits) + " dígitos");
    }

    // Lines that this year's record has no field for.
    for (const auto& [code, line] : byCode) {
        const TEcfField* f = layout.ByCode(code);
        if ((f != nullptr && f->Number > 0) || line->Type == "N")
            continue;
        const std::optional<std::int64_t> typed = AmountCents(line->Value);
        const std::string what = line->Type == "V"
                                     ? "o valor (" + (typed ? FormatBrAmount(*typed) : RawValue(line->Value)) + ")"
                                     : "o tipo " + TypeName(line->Type);
        c.Add(TFindingLevel::Aviso, f, code,
              "o registro Y672 de " + yearText + " não tem campo para esta linha; " + what + " fica de fora");
    }

    // The stock method: what shows that there is stock. The field itself, or
    // under full bookkeeping (where lines 2 to 13 stay empty and the balance
    // sheet of block P holds the stock) the closing balance of the accounts
    // linked to the stock lines, this year's or the year before's.
    const TFieldOut* method = FindOut(outs, "IND_AVAL_ESTOQ");
    const TFieldOut* stock = FindOut(outs, "VL_ESTOQUES");
    std::string stockSeen;
    bool stockKnown = stock && stock->Amount;
    if (stock && stock->Amount && *stock->Amount > 0)
        stockSeen = "há estoque (VL_ESTOQUES = " + FormatBrAmount(*stock->Amount) + ")";
    std::vector<std::string> stockAccounts;
    for (const char* name : {"VL_ESTOQUE_ANT", "VL_ESTOQUES"})
        if (const TEcfField* f = layout.ByName(name); f != nullptr)
            if (auto it = byCode.find(f->Code); it != byCode.end())
                for (const std::string& a : it->second->Accounts)
                    if (std::find(stockAccounts.begin(), stockAccounts.end(), a) == stockAccounts.end())
                        stockAccounts.push_back(a);
    if (stockAccounts.empty())
        stockAccounts = previous.StockAccounts;
    if (stockSeen.empty() && options.Escrituracao == 'C' && hasBalance && !stockAccounts.empty()) {
        stockKnown = true;
        TCents sum = 0;
        std::vector<std::string> named;
        for (const std::string& a : stockAccounts)
            if (auto it = balance.find(a); it != balance.end() && it->second.Closing != 0) {
                sum += it->second.Closing;
                named.push_back(PlainText(a) + " " + Balance(it->second.Closing));
            }
        if (sum > 0)
            stockSeen = "o balancete tem estoque (" + AccountList(named) + ")";
    }
    const bool fiveOrSeven = options.FormaTrib == 5 || options.FormaTrib == 7;
    if (method && method->Text.empty()) {
        const bool required = fiveOrSeven && (options.Escrituracao == 'L' || options.Escrituracao == 'C');
        const std::string when = "; obrigatório com escrituração " + std::string(1, options.Escrituracao) +
                                 " e forma de tributação " + std::to_string(options.FormaTrib);
        if (!stockSeen.empty())
            c.Add(required ? TFindingLevel::Erro : TFindingLevel::Aviso, method->Field, method->Field->Code,
                  "método de avaliação do estoque final não informado, mas " + stockSeen +
                      (required ? when : std::string()));
        else if (required && options.Escrituracao == 'C' && !stockKnown)
            c.Add(TFindingLevel::Aviso, method->Field, method->Field->Code,
                  "método de avaliação do estoque final não informado" + when +
                      " quando o balanço (bloco P) tem estoque, que daqui não se vê: nenhuma conta de estoque "
                      "vinculada às linhas de estoque deste ano ou do anterior, ou nenhum balancete");
    }
    if (method && method->Text == "8" && !stockSeen.empty())
        c.Add(TFindingLevel::Aviso, method->Field, method->Field->Code,
              "método 8 (Não há), mas " + stockSeen + "; confira o método ou o estoque");

    if (options.Escrituracao == 'C' && options.FormaTrib == 5) {
        for (const TFieldOut& o : outs)
            if (o.Field->Number >= 2 && o.Field->Number <= 13 && !o.Text.empty())
                c.Add(TFindingLevel::Erro, o.Field, o.Field->Code,
                      "com escrituração C e forma de tributação 5 este saldo vem do bloco P; deixe o campo vazio "
                      "(tipo Não utilizado)");
    }
    if (options.Escrituracao == 'L' || options.FormaTrib == 6 || options.FormaTrib == 7) {
        const std::string why = options.Escrituracao == 'L'
                                    ? std::string("escrituração L (Livro Caixa)")
                                    : "forma de tributação " + std::to_string(options.FormaTrib);
        const bool empty = std::all_of(outs.begin(), outs.end(), [](const TFieldOut& o) { return o.Text.empty(); });
        const TFieldOut* capital = FindOut(outs, "VL_CAPITAL");
        // The layout's rule on the capital (REGRA_Y672_CAPITAL_NAO_INFORMADO) is a warning.
        if (capital && capital->Text.empty())
            c.Add(TFindingLevel::Aviso, capital->Field, capital->Field->Code,
                  "capital registrado não informado; esperado com " + why);
        if (empty)
            c.Add(TFindingLevel::Erro, nullptr, 0, "todos os campos estão vazios; o registro é obrigatório com " + why);
    }

    // Across years: each opening field against the closing one of the year before.
    if (previous.Year != 0) {
        const std::string before = std::to_string(previous.Year);
        for (const auto& [opening, closing] : kOpeningOf) {
            const TFieldOut* o = FindOut(outs, opening);
            auto it = previous.Closing.find(std::string(closing));
            if (o == nullptr || !o->Amount || it == previous.Closing.end() || *o->Amount == it->second)
                continue;
            c.Add(TFindingLevel::Aviso, o->Field, o->Field->Code,
                  FormatBrAmount(*o->Amount) + " difere do fechamento de " + before + " (" + std::string(closing) +
                      " = " + FormatBrAmount(it->second) + ", " + previous.Source + " de " + before + ")");
        }
    }

    if (hasBalance) {
        // The trial balance itself: debits = credits, the opening balances sum to zero.
        TCents debits = 0, credits = 0, openingD = 0, openingC = 0;
        for (const auto& [account, row] : balance) {
            debits += row.Debits;
            credits += row.Credits;
            if (row.Opening >= 0)
                openingD += row.Opening;
            else
                openingC -= static_cast<TCents>(row.Opening);
        }
        if (debits != credits)
            c.Add(TFindingLevel::Erro, nullptr, 0,
                  "o balancete de " + yearText + " não fecha: débitos " + FormatBrAmount(debits) + " e créditos " +
                      FormatBrAmount(credits));
        if (openingD != openingC)
            c.Add(TFindingLevel::Erro, nullptr, 0,
                  "o balancete de " + yearText + " não fecha: saldos anteriores devedores " + FormatBrAmount(openingD) +
                      " e credores " + FormatBrAmount(openingC));

        // Opening balances against the previous year's closing ones, account by account.
        if (previous.Year != 0 && previous.HasBalance) {
            std::vector<std::string> differ;
            std::map<std::string, std::pair<std::int64_t, std::int64_t>> both;  // opening now, closing before
            for (const auto& [account, row] : balance)
                both[account].first = row.Opening;
            for (const auto& [account, row] : previous.Balance)
                both[account].second = row.Closing;
            for (const auto& [account, pair] : both)
                if (pair.first != pair.second)
                    differ.push_back(PlainText(account) + " (" + Balance(pair.first) + " e " + Balance(pair.second) +
                                     ")");
            if (!differ.empty())
                c.Add(TFindingLevel::Aviso, nullptr, 0,
                      "saldo anterior no balancete de " + yearText + " diferente do saldo atual no de " +
                          std::to_string(previous.Year) + " em " + std::to_string(differ.size()) +
                          (differ.size() == 1 ? " conta: " : " contas: ") + AccountList(differ) +
                          "; um balancete só de dezembro ou um ano não encerrado?");
        }
    }

    // Forms of taxation that have no Y672.
    if (options.FormaTrib == 1 || options.FormaTrib == 2 || options.FormaTrib == 8 || options.FormaTrib == 9)
        c.Add(TFindingLevel::Erro, nullptr, 0,
              "forma de tributação " + std::to_string(options.FormaTrib) + " (" + FormaName(options.FormaTrib) +
                  "): o registro Y672 é do lucro presumido ou arbitrado e não entra nesta ECF");
    if (c.NeedsBalance)
        c.Add(TFindingLevel::Erro, nullptr, 0,
              "sem balancete de " + yearText + ": importe-o antes de gerar o registro");

    TY672Record record = std::move(c.Record);
    record.Types = std::move(types);
    record.Text = "|Y672|";
    for (const TFieldOut& o : outs) {
        record.Text += o.Text + "|";
        if (o.Amount)
            record.Amounts.emplace(std::string(o.Field->Name), *o.Amount);
    }
    if (hasBalance) {
        std::set<std::string> linked;
        for (const TY672Line& l : lines)
            if (l.Type != "N")
                linked.insert(l.Accounts.begin(), l.Accounts.end());
        for (const auto& [account, row] : balance)
            if ((row.Opening != 0 || row.Closing != 0) && !linked.contains(account))
                record.Unlinked.push_back({account, row.Opening, row.Closing});
    }
    // By line code, the record as a whole last; the order of finding within a line stays.
    std::stable_sort(record.Findings.begin(), record.Findings.end(), [](const TY672Finding& a, const TY672Finding& b) {
        const int ka = a.Code == 0 ? 1 << 30 : a.Code;
        const int kb = b.Code == 0 ? 1 << 30 : b.Code;
        return ka < kb;
    });
    record.Profile = options;
    return record;
}

namespace {

/// A whole number stored in a column, refused when it is not one that fits.
std::int64_t StoredWhole(const DbValue& v, const char* what)
{
    if (auto* n = std::get_if<std::int64_t>(&v))
        return *n;
    const double d = DbAsDouble(v);
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) >= 9e15)
        throw EEcfRefused(std::string(what) + " gravado inválido (" + RawValue(d) + ").");
    return static_cast<std::int64_t>(d);
}

std::vector<TY672Line> StoredLines(IDbConnection& conn, const std::string& company, int year)
{
    const std::string date = YearEndText(year);
    std::vector<TY672Line> lines;
    std::map<std::int64_t, std::size_t> byNumber;
    for (auto& r : conn.Query("SELECT NRSEQUENCIAL, CDREGY672, IDTIPO, VRREGY672EMPR FROM Y672EMPR "
                              "WHERE CDEMPRESA = $1 AND DTREFERENCIA = $2 ORDER BY CDREGY672",
                              {company, date})) {
        byNumber.emplace(StoredWhole(r[0], "número sequencial"), lines.size());
        const std::int64_t code = StoredWhole(r[1], "código de linha");
        if (code < 0 || code > 1000000)
            throw EEcfRefused("código de linha gravado inválido (" + std::to_string(code) + ").");
        lines.push_back({static_cast<int>(code), DbAsText(r[2]), DbAsDouble(r[3]), {}});
    }
    for (auto& r : conn.Query("SELECT C.NRSEQY672EMPR, C.CDCONTCTBL FROM CONTY672EMPR C JOIN Y672EMPR L ON "
                              "L.NRSEQUENCIAL = C.NRSEQY672EMPR WHERE L.CDEMPRESA = $1 AND L.DTREFERENCIA = $2 "
                              "ORDER BY C.NRSEQUENCIAL",
                              {company, date})) {
        auto it = byNumber.find(StoredWhole(r[0], "número sequencial"));
        if (it != byNumber.end())
            lines[it->second].Accounts.push_back(DbAsText(r[1]));
    }
    return lines;
}

/// What the year before gives: its closing fields from its own record (the
/// computed ones only when it has a trial balance), its stock accounts and its
/// trial balance.
TY672Previous PreviousYear(IDbConnection& conn, const std::string& company, int year, const TY672Options& profile)
{
    TY672Previous p;
    if (year - 1 < kEcfFirstYear)
        return p;
    const std::vector<TY672Line> lines = StoredLines(conn, company, year - 1);
    p.Balance = LoadTrialBalance(conn, company, year - 1);
    p.HasBalance = !p.Balance.empty();
    // The record the company delivered for that year, when one was kept, is what was
    // filed: its closing fields are taken over the stored lines'.
    if (const auto delivered = DeliveredY672(conn, company, year - 1)) {
        const TEcfLayout& layout = EcfLayoutOf(year - 1);
        const std::vector<std::string> texts = Y672FieldTexts(*delivered);
        p.Year = year - 1;
        p.Source = "da ECF entregue";
        for (const auto& [opening, closing] : kOpeningOf)
            if (const TEcfField* f = layout.ByName(closing);
                f != nullptr && f->Number >= 2 && static_cast<std::size_t>(f->Number - 2) < texts.size())
                if (const auto cents = RecordCents(texts[static_cast<std::size_t>(f->Number - 2)]))
                    p.Closing.emplace(std::string(closing), *cents);
    }
    const bool delivered = p.Year != 0;
    if (lines.empty() && !p.HasBalance && !delivered)
        return p;
    p.Year = year - 1;
    if (lines.empty())
        return p;
    const TEcfLayout& layout = EcfLayoutOf(year - 1);
    // Without a delivered record, the closing fields are those of the year's own record.
    const TY672Record before =
        delivered ? TY672Record{} : ComposeY672(year - 1, lines, p.Balance, p.HasBalance, profile);
    for (const auto& [opening, closing] :
         delivered ? std::span<const std::pair<std::string_view, std::string_view>>() : std::span(kOpeningOf)) {
        const TEcfField* f = layout.ByName(closing);
        auto amount = before.Amounts.find(std::string(closing));
        if (f == nullptr || amount == before.Amounts.end())
            continue;
        const bool computed = std::any_of(before.Values.begin(), before.Values.end(),
                                          [&](const TY672Value& v) { return v.Code == f->Code; });
        if (!computed || p.HasBalance)
            p.Closing.emplace(std::string(closing), amount->second);
    }
    for (const char* name : {"VL_ESTOQUE_ANT", "VL_ESTOQUES"})
        if (const TEcfField* f = layout.ByName(name); f != nullptr)
            for (const TY672Line& l : lines)
                if (l.Code == f->Code)
                    for (const std::string& a : l.Accounts)
                        if (std::find(p.StockAccounts.begin(), p.StockAccounts.end(), a) == p.StockAccounts.end())
                            p.StockAccounts.push_back(a);
    return p;
}

}  // namespace

TY672Record BuildY672(IDbConnection& conn, const std::string& company, int year, const TY672Options& given)
{
    CheckCompanyAndYear(conn, company, year);
    const std::vector<TY672Line> lines = StoredLines(conn, company, year);
    if (lines.empty())
        throw EEcfRefused("Não há linhas gravadas da empresa " + company + " para " + std::to_string(year) + ".");
    TProfileSource source = TProfileSource::None;
    const TY672Options profile = MergeEcfProfile(LoadEcfProfile(conn, company, year), given, source);
    const auto balance = LoadTrialBalance(conn, company, year);
    TY672Record record =
        ComposeY672(year, lines, balance, !balance.empty(), profile, PreviousYear(conn, company, year, profile));
    record.ProfileSource = source;
    return record;
}

std::vector<std::string> Y672FieldTexts(const std::string& record)
{
    std::vector<std::string> texts;
    for (std::size_t at = record.find('|', 1); at != std::string::npos;) {
        const std::size_t next = record.find('|', at + 1);
        if (next == std::string::npos)
            break;
        texts.push_back(record.substr(at + 1, next - at - 1));
        at = next;
    }
    return texts;
}

std::optional<std::string> DeliveredY672(IDbConnection& conn, const std::string& company, int year)
{
    const auto rows = conn.Query("SELECT DSREGISTRO FROM Y672ENTREGUE WHERE CDEMPRESA = $1 AND NRANO = $2",
                                 {company, std::int64_t{year}});
    if (rows.empty())
        return std::nullopt;
    return DbAsText(rows[0][0]);
}

void MigrateDeliveredY672(IDbConnection& conn)
{
    conn.ExecuteScript(
        "CREATE TABLE IF NOT EXISTS Y672ENTREGUE (CDEMPRESA VARCHAR(2) NOT NULL, NRANO INTEGER NOT NULL, "
        "DSREGISTRO TEXT NOT NULL, DTHRIMPORTACAO VARCHAR(30) NOT NULL, PRIMARY KEY (CDEMPRESA, NRANO));");
}

std::optional<TCents> RecordCents(const std::string& text)
{
    std::string_view t = text;
    const bool negative = !t.empty() && t.front() == '-';
    if (negative)
        t.remove_prefix(1);
    const auto comma = t.find(',');
    if (comma == std::string_view::npos || comma == 0 || t.size() - comma != 3 || comma > 16)
        return std::nullopt;
    TCents cents = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (i == comma)
            continue;
        if (t[i] < '0' || t[i] > '9')
            return std::nullopt;
        cents = cents * 10 + (t[i] - '0');
    }
    return negative ? -cents : cents;
}
