#include "server/ecfrecord.h"

#include "server/ecfcommon.h"
#include "server/ecflayout.h"

#include <algorithm>
#include <cmath>
#include <optional>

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

class TComposer {
public:
    TComposer(int year, const std::map<std::string, TBalanceRow>& balance, bool hasBalance)
        : m_year(year), m_balance(balance), m_hasBalance(hasBalance)
    {}

    TY672Record Record;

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
            FillComputed(line, out);
            return;
        }
        Add(TFindingLevel::Aviso, &f, line.Code, "tipo \"" + PlainText(type) + "\" desconhecido; o campo fica vazio");
    }

private:
    void FillTyped(const TY672Line& line, TFieldOut& out)
    {
        const TEcfField& f = *out.Field;
        if (f.Kind != TEcfKind::Indicator) {
            out.Amount = CentsOfValue(line.Value);
            out.Text = FormatRecordAmount(*out.Amount);
            return;
        }
        if (IsWhole(line.Value)) {
            const auto whole = static_cast<long long>(line.Value);
            out.Text = std::to_string(whole);
            if (whole >= 0 && whole <= 9 && f.Choices.find(static_cast<char>('0' + whole)) != std::string_view::npos)
                return;
        } else {
            out.Text = FormatRecordAmount(CentsOfValue(line.Value));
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
        for (const std::string& account : line.Accounts) {
            TY672AccountValue share{account, 0, true};
            auto it = m_balance.find(account);
            if (it == m_balance.end()) {
                share.HasBalance = false;
                Add(TFindingLevel::Aviso, &f, line.Code,
                    "conta " + PlainText(account) + " sem saldo no balancete de " + std::to_string(m_year) +
                        (m_hasBalance ? "" : " (nenhum balancete do ano importado)") + "; conta como 0");
            } else {
                share.Value = Share(f, line.Type, it->second);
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

}  // namespace

std::string TY672Finding::Line() const
{
    std::string where = Code == 0 ? std::string("registro Y672") : "linha " + std::to_string(Code);
    if (!Field.empty())
        where += " (" + Field + ")";
    return std::string(LevelName()) + ": " + where + ": " + Text;
}

std::string TY672Finding::Message() const { return Field.empty() ? Text : Field + ": " + Text; }

bool TY672Record::HasError() const
{
    return std::any_of(Findings.begin(), Findings.end(),
                       [](const TY672Finding& f) { return f.Level == TFindingLevel::Erro; });
}

TY672Record ComposeY672(int year, const std::vector<TY672Line>& lines,
                        const std::map<std::string, TBalanceRow>& balance, bool hasBalance, const TY672Options& options)
{
    const TEcfLayout& layout = EcfLayoutOf(year);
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

    for (const TFieldOut& o : outs) {
        if (!o.Amount)
            continue;
        const int code = o.Field->Code;
        if (*o.Amount < 0)
            c.Add(TFindingLevel::Erro, o.Field, code,
                  "valor negativo (" + FormatBrAmount(*o.Amount) + "); a ECF não aceita valores negativos");
        if (AmountDigits(*o.Amount) > kMaxDigits)
            c.Add(TFindingLevel::Erro, o.Field, code,
                  "valor com mais de " + std::to_string(kMaxDigits) + " dígitos (" + FormatBrAmount(*o.Amount) + ")");
    }

    // Lines that this year's record has no field for.
    for (const auto& [code, line] : byCode) {
        const TEcfField* f = layout.ByCode(code);
        if ((f != nullptr && f->Number > 0) || line->Type == "N")
            continue;
        const std::string what = line->Type == "V" ? "o valor (" + FormatBrAmount(CentsOfValue(line->Value)) + ")"
                                                   : "o tipo " + TypeName(line->Type);
        c.Add(TFindingLevel::Aviso, f, code,
              "o registro Y672 de " + std::to_string(year) + " não tem campo para esta linha; " + what +
                  " fica de fora");
    }

    const bool fiveOrSeven = options.FormaTrib == 5 || options.FormaTrib == 7;
    const TFieldOut* method = FindOut(outs, "IND_AVAL_ESTOQ");
    const TFieldOut* stock = FindOut(outs, "VL_ESTOQUES");
    if (method && stock && method->Text.empty() && stock->Amount && *stock->Amount > 0) {
        const bool required = fiveOrSeven && options.Escrituracao == 'L';
        c.Add(required ? TFindingLevel::Erro : TFindingLevel::Aviso, method->Field, method->Field->Code,
              "método de avaliação do estoque final não informado, mas há estoque (VL_ESTOQUES = " +
                  FormatBrAmount(*stock->Amount) + ")" +
                  (required
                       ? "; obrigatório com escrituração L e forma de tributação " + std::to_string(options.FormaTrib)
                       : std::string()));
    }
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
        if (capital && capital->Text.empty())
            c.Add(TFindingLevel::Erro, capital->Field, capital->Field->Code,
                  "capital registrado não informado; obrigatório com " + why);
        if (empty)
            c.Add(TFindingLevel::Erro, nullptr, 0, "todos os campos estão vazios; o registro é obrigatório com " + why);
    }

    TY672Record record = std::move(c.Record);
    record.Text = "|Y672|";
    for (const TFieldOut& o : outs)
        record.Text += o.Text + "|";
    // By line code, the record as a whole last; the order of finding within a line stays.
    std::stable_sort(record.Findings.begin(), record.Findings.end(), [](const TY672Finding& a, const TY672Finding& b) {
        const int ka = a.Code == 0 ? 1 << 30 : a.Code;
        const int kb = b.Code == 0 ? 1 << 30 : b.Code;
        return ka < kb;
    });
    return record;
}

TY672Record BuildY672(IDbConnection& conn, const std::string& company, int year, const TY672Options& options)
{
    CheckCompanyAndYear(conn, company, year);
    const std::string date = YearEndText(year);
    std::vector<TY672Line> lines;
    std::map<std::int64_t, std::size_t> byNumber;
    for (auto& r : conn.Query("SELECT NRSEQUENCIAL, CDREGY672, IDTIPO, VRREGY672EMPR FROM Y672EMPR "
                              "WHERE CDEMPRESA = $1 AND DTREFERENCIA = $2 ORDER BY CDREGY672",
                              {company, date})) {
        byNumber.emplace(static_cast<std::int64_t>(DbAsDouble(r[0])), lines.size());
        lines.push_back({static_cast<int>(DbAsDouble(r[1])), DbAsText(r[2]), DbAsDouble(r[3]), {}});
    }
    if (lines.empty())
        throw EEcfRefused("Não há linhas gravadas da empresa " + company + " para " + std::to_string(year) + ".");
    for (auto& r : conn.Query("SELECT C.NRSEQY672EMPR, C.CDCONTCTBL FROM CONTY672EMPR C JOIN Y672EMPR L ON "
                              "L.NRSEQUENCIAL = C.NRSEQY672EMPR WHERE L.CDEMPRESA = $1 AND L.DTREFERENCIA = $2 "
                              "ORDER BY C.NRSEQUENCIAL",
                              {company, date})) {
        auto it = byNumber.find(static_cast<std::int64_t>(DbAsDouble(r[0])));
        if (it != byNumber.end())
            lines[it->second].Accounts.push_back(DbAsText(r[1]));
    }
    const auto balance = LoadTrialBalance(conn, company, year);
    return ComposeY672(year, lines, balance, !balance.empty(), options);
}
