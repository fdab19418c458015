// The lines of GER17900: how type and value are shown and entered in the main
// grid, and how a changed line is checked, completed and sent to the server.
#include "screen/cli_ger17900.h"

#include "host/db/amount.h"
#include "host/db/formatfloat.h"
#include "host/nor/consiste.h"
#include "host/vcl/sysutils.h"
#include "screen/cli_ger17900_regras.h"

#include <string_view>

namespace {

using ger17900::CodigoLinha;
using ger17900::Recusa;

constexpr std::string_view kValor = "VRREGY672EMPR";
constexpr std::string_view kTipo = "IDTIPO";
// The value column by its place in the grid, whatever field it shows.
constexpr int kColunaValor = 3;
constexpr int kColunaTipo = 2;

bool CampoSelecionado(const TDBGrid& grid, std::string_view name)
{
    const TField* field = grid.SelectedField();
    return field != nullptr && field->FieldName() == name;
}

// The value's limit, in the user's words: the limit that the server applies too.
std::string LimiteDoValor(const TField& valor)
{
    const TFormatSettings& settings = valor.DataSet().FormatSettings();
    return valor.DisplayLabel() + ": o valor deve estar entre " + FormatFloat("#,##0.00", -kMaxAmount, settings) +
           " e " + FormatFloat("#,##0.00", kMaxAmount, settings) + ".";
}

}  // namespace

const ger17900::TLinhaDeEscolha* TfrmOutrasInf::LinhaDeEscolha() const
{
    // A year still being typed matches no rule.
    const std::optional<int> ano = AnoReferencia();
    if (!ano)
        return nullptr;
    return ger17900::LinhaDeEscolha(*ano, CodigoLinha(*cdsOutrasInfCDREGY672));
}

// ---- type and value in the grid ------------------------------------------------------

void TfrmOutrasInf::cdsOutrasInfIDTIPOGetText(TField& sender, std::string& text, bool /*displayText*/)
{
    text = msgPadrao->Msg(sender.AsString());
}

void TfrmOutrasInf::cdsOutrasInfIDTIPOSetText(TField& sender, const std::string& text)
{
    // In this order; the first name equal to the text (case and accents count) wins.
    for (const char* code : {"C", "V", "N", "L", "O", "A"}) {
        if (msgPadrao->Msg(code) == text) {
            sender.SetAsString(code);
            return;
        }
    }
}

void TfrmOutrasInf::cdsOutrasInfVRREGY672EMPRGetText(TField& sender, std::string& text, bool /*displayText*/)
{
    const double valor = sender.AsFloat();
    if (valor == 0) {
        text = cdsOutrasInfIDTIPO->AsString() == "V" ? " " : "-------";
        return;
    }
    // The choice numbers are whole; every other value is money.
    text = FormatFloat(LinhaDeEscolha() != nullptr ? "#0" : "#,##0.00", valor, cdsOutrasInf->FormatSettings());
}

void TfrmOutrasInf::MontaListas()
{
    if (dbgPadrao->Columns().Count() <= kColunaValor)
        return;
    const std::optional<int> ano = AnoReferencia();
    const long long codigo =
        cdsOutrasInf->Active() && !cdsOutrasInf->IsEmpty() ? CodigoLinha(*cdsOutrasInfCDREGY672) : 0;

    // The value column: the current line's choices, or none.
    TColumn& valor = dbgPadrao->Columns()[kColunaValor];
    std::vector<std::string> escolhas;
    std::vector<std::string> textos;
    if (const ger17900::TLinhaDeEscolha* linha = ano ? ger17900::LinhaDeEscolha(*ano, codigo) : nullptr)
        for (const ger17900::TEscolha& escolha : linha->Escolhas) {
            escolhas.emplace_back(escolha.Valor);
            textos.emplace_back(escolha.Texto);
        }
    valor.PickList() = std::move(escolhas);
    valor.PickListCaptions() = std::move(textos);

    // The type column: a regime line offers "not used" and its regimes' types,
    // every other line the usual four.
    std::vector<std::string> tipos;
    if (const ger17900::TLinhaDeRegime* regime = ano ? ger17900::LinhaDeRegime(*ano, codigo) : nullptr) {
        tipos.push_back(msgPadrao->Msg("N"));
        for (const ger17900::TRegime& r : regime->Regimes)
            tipos.push_back(msgPadrao->Msg(r.Tipo));
    } else {
        for (std::string_view tipo : ger17900::kTiposDaLista)
            tipos.push_back(msgPadrao->Msg(tipo));
    }
    dbgPadrao->Columns()[kColunaTipo].PickList() = std::move(tipos);

    // The value cell opens for a typed value alone, on whichever line the cursor is.
    if (CampoSelecionado(*dbgPadrao, kValor))
        AjustaEdicao();
}

void TfrmOutrasInf::AjustaEdicao()
{
    bool editavel = true;
    if (CampoSelecionado(*dbgPadrao, kValor)) {
        const std::string tipo = cdsOutrasInfIDTIPO->AsString();
        editavel = !tipo.empty() && tipo[0] == 'V';
    }
    dbgPadrao->SetOptions(editavel ? dbgPadrao->Options() + dgEditing : dbgPadrao->Options() - dgEditing);
}

void TfrmOutrasInf::dtsPadraoDataChange(TDataSource& /*sender*/, TField* field)
{
    // Another line (a move, a load, an emptying) or another type.
    if (field == nullptr || field == cdsOutrasInfIDTIPO)
        MontaListas();
}

void TfrmOutrasInf::medRefChange(TObject& /*sender*/) { MontaListas(); }

void TfrmOutrasInf::dbgPadraoCellClick(TColumn& /*column*/) { MontaListas(); }

void TfrmOutrasInf::dbgPadraoKeyPress(TObject& /*sender*/, char32_t& key)
{
    if (!CampoSelecionado(*dbgPadrao, kValor) || LinhaDeEscolha() == nullptr)
        return;
    // Nothing is typed on a choice line; a digit of its list picks that entry.
    const char32_t digito = key;
    key = 0;
    if (digito < U'0' || digito > U'9' || !dbgPadrao->CanEditCell())
        return;
    const std::string entrada(1, static_cast<char>(digito));
    if (dbgPadrao->Columns()[kColunaValor].PickListIndex(entrada) >= 0)
        dbgPadrao->ChooseFromList(entrada);
}

void TfrmOutrasInf::dbgPadraoColEnter(TObject& /*sender*/) { AjustaEdicao(); }

void TfrmOutrasInf::dbgPadraoKeyDown(TObject& sender, TWord& key, TShiftState shift)
{
    TfrmPadrao::dbgPadraoKeyDown(sender, key, shift);
    if (CampoSelecionado(*dbgPadrao, kValor) && cdsOutrasInfIDTIPO->AsString() != "V" &&
        cdsOutrasInfVRREGY672EMPR->AsFloat() != 0) {
        if (cdsOutrasInf->State() == dsBrowse)
            cdsOutrasInf->Edit();
        cdsOutrasInfVRREGY672EMPR->SetAsFloat(0);
    }
}

void TfrmOutrasInf::dbgPadraoEditButtonClick(TObject& /*sender*/)
{
    if (CampoSelecionado(*dbgPadrao, kTipo) && cdsOutrasInf->State() == dsBrowse)
        cdsOutrasInf->Edit();
}

void TfrmOutrasInf::cdsOutrasInfVRREGY672EMPRValidate(TField& sender, const TValue& value)
{
    // As the post will store it: rounded to cents.
    const double* valor = std::get_if<double>(&value);
    if (valor != nullptr && !AmountWithinLimit(RoundDec(*valor, 2)))
        throw EConvertError(LimiteDoValor(sender));
}

// ---- checking and saving a line -------------------------------------------------------

void TfrmOutrasInf::cdsOutrasInfBeforeInsert(TClientDataSet& /*dataSet*/)
{
    // Lines come only from the server's layout.
    Abort();
}

void TfrmOutrasInf::cdsOutrasInfBeforePost(TClientDataSet& /*dataSet*/)
{
    // Both checks before any completion: a refused line takes no number.
    const std::string tipo = cdsOutrasInfIDTIPO->AsString();
    if (tipo.empty() || std::string_view("ACLNOV").find(tipo[0]) == std::string_view::npos)
        Recusa(*cdsOutrasInfIDTIPO, *msgPadrao, "TIPO_INV");
    // Cleared before the value test, so a line leaving type V is stored with 0.
    if (tipo != "V")
        cdsOutrasInfVRREGY672EMPR->SetAsFloat(0);
    // The test is on the value as it will be stored: one that rounds to 0 is none.
    // A refused line keeps what the user typed.
    const double valor = RoundDec(cdsOutrasInfVRREGY672EMPR->AsFloat(), 2);
    if (tipo == "V" && valor == 0)
        Recusa(*cdsOutrasInfVRREGY672EMPR, *msgPadrao, "VALOR_DEV");
    // A value that came from elsewhere than the cell (a stored one, from before
    // the limit) is refused here, before the line takes a number.
    if (!AmountWithinLimit(valor)) {
        cdsOutrasInfVRREGY672EMPR->FocusControl();
        MensErro(LimiteDoValor(*cdsOutrasInfVRREGY672EMPR), true);
        Abort();
    }

    if (cdsOutrasInfNRSEQUENCIAL->AsFloat() == 0)
        cdsOutrasInfNRSEQUENCIAL->SetAsFloat(NumeroNovoLinha());
    cdsOutrasInfVRREGY672EMPR->SetAsFloat(valor);
    // The company and date the lines were loaded for, which the header shows
    // whenever lines are shown: a header being typed, or one whose load failed,
    // never moves a line to another company or year.
    cdsOutrasInfCDEMPRESA->SetAsString(Ajusta(m_carga.Empresa, 2));
    cdsOutrasInfDTREFERENCIA->SetAsDateTime(m_carga.Data);
}

void TfrmOutrasInf::cdsOutrasInfAfterPost(TClientDataSet& /*dataSet*/)
{
    EnviaLinhas();
    HabilitaBotoes();
}

void TfrmOutrasInf::cdsOutrasInfAfterDelete(TClientDataSet& /*dataSet*/)
{
    EnviaLinhas();
    HabilitaBotoes();
}
