// The accounts of GER17900: loading the accounts of the current line with their
// mirror, entering and checking an account, and sending every change at once.
#include "screen/cli_ger17900.h"

#include "host/nor/consiste.h"
#include "host/nor/pesquisa.h"
#include "host/vcl/mask.h"
#include "screen/cli_ger17900_regras.h"

namespace {

using ger17900::Recusa;

}  // namespace

// ---- loading and saving -----------------------------------------------------------------

void TfrmOutrasInf::CarregaContas()
{
    // A load replaces cdsContas: what a lost send left pending goes first. When it
    // gets no answer again the accounts stay as they are; when it is refused it
    // is dropped and the accounts reloaded, and the action ends there.
    if (cdsContas->ChangeCount() > 0)
        SalvaContas();
    LeContas();
}

void TfrmOutrasInf::SalvaContas()
{
    EnviaContas();
    HabilitaBotoes();
    cdsContasEspelho->SetData(cdsContas->Data());
    stCodigoAntigo.clear();
}

void TfrmOutrasInf::cdsOutrasInfBeforeScroll(TClientDataSet& /*dataSet*/)
{
    // The move that follows loads the next line's accounts. An account row still
    // being typed is stored first (its checks run; a refused row keeps the line
    // where it is), and what is pending is sent now, before the move, so that the
    // line stays where it is when the send fails.
    if (pgcPadrao->ActivePage() != tshFormulario)
        return;
    if (cdsContas->State() == dsEdit || cdsContas->State() == dsInsert)
        cdsContas->Post();
    if (cdsContas->ChangeCount() > 0)
        SalvaContas();
}

void TfrmOutrasInf::cdsOutrasInfAfterScroll(TClientDataSet& /*dataSet*/)
{
    if (pgcPadrao->ActivePage() == tshFormulario) {
        // The reload changes the accounts' state, which re-evaluates the commands.
        CarregaContas();
        if (cdsContas->IsEmpty())
            pgcPadrao->SetActivePage(*tshFolhaDados);
    } else {
        HabilitaBotoes();
    }
}

void TfrmOutrasInf::pgcPadraoChanging(TObject& /*sender*/, bool& /*allowChange*/)
{
    // Only the user's change asks; a failed send keeps the page shown.
    if (pgcPadrao->ActivePage() != tshFormulario && cdsContas->ChangeCount() > 0)
        SalvaContas();
}

void TfrmOutrasInf::pgcPadraoChange(TObject& sender)
{
    TfrmPadrao::pgcPadraoChange(sender);
    // An empty list stays shown, ready for the line's first account.
    if (pgcPadrao->ActivePage() == tshFormulario)
        CarregaContas();
    HabilitaBotoes();
}

void TfrmOutrasInf::cdsContasAfterPost(TClientDataSet& /*dataSet*/) { SalvaContas(); }

void TfrmOutrasInf::cdsContasBeforeDelete(TClientDataSet& /*dataSet*/) { SalvaContas(); }

void TfrmOutrasInf::cdsContasAfterDelete(TClientDataSet& /*dataSet*/) { SalvaContas(); }

// ---- entering and checking an account ----------------------------------------------------

void TfrmOutrasInf::cdsContasAfterEdit(TClientDataSet& /*dataSet*/)
{
    stCodigoAntigo = cdsContasCDCONTCTBL->AsString();
}

void TfrmOutrasInf::cdsContasNewRecord(TClientDataSet& /*dataSet*/)
{
    // An account is of the line whose accounts are shown, which is the current one;
    // with none, or another, no row starts (the silent abort removes it).
    const double linha = cdsOutrasInf->IsEmpty() ? 0 : cdsOutrasInfNRSEQUENCIAL->AsFloat();
    if (linha <= 0 || linha != m_linhaDasContas)
        Abort();
    cdsContasNRSEQY672EMPR->SetAsFloat(linha);
    stCodigoAntigo.clear();
}

bool TfrmOutrasInf::OutraContaComCodigo(const std::string& codigo) const
{
    // Data() leaves out a row being inserted and gives a row being edited with its
    // stored values: that row is skipped, being the one posted.
    const std::string procurado = Utf8LowerCase(codigo);
    const TDataPacket contas = cdsContas->Data();
    const int proprio = cdsContas->State() == dsEdit ? cdsContas->RecNo() - 1 : -1;
    const auto coluna = static_cast<std::size_t>(cdsContasCDCONTCTBL->Index());
    for (std::size_t row = 0; row < contas.Rows.size(); ++row) {
        if (static_cast<int>(row) == proprio)
            continue;
        const auto* valor = std::get_if<std::string>(&contas.Rows[row][coluna]);
        if (valor != nullptr && Utf8LowerCase(*valor) == procurado)
            return true;
    }
    return false;
}

void TfrmOutrasInf::cdsContasBeforePost(TClientDataSet& /*dataSet*/)
{
    if (EmptyString(cdsContasCDCONTCTBL->AsString()))
        Recusa(*cdsContasCDCONTCTBL, *msgPadrao, "CONTA_DEV");

    AbreQryContCtbl(cdsContasCDCONTCTBL->AsString(), "");
    if (qryContCtbl->IsEmpty())
        Recusa(*cdsContasCDCONTCTBL, *msgPadrao, "CONTA_N");
    // The row carries code and name as the database holds them.
    cdsContasCDCONTCTBL->SetAsString(qryContCtblCDCONTCTBL->AsString());
    cdsContasNMCONTCTBL->SetAsString(qryContCtblNMCONTCTBL->AsString());

    // The mirror holds the stored rows, this one included when its code did not
    // change; rows that a failed send left unstored are only in cdsContas.
    const std::string codigo = cdsContasCDCONTCTBL->AsString();
    if (stCodigoAntigo != codigo &&
        (cdsContasEspelho->Locate("CDCONTCTBL", codigo, loCaseInsensitive) || OutraContaComCodigo(codigo)))
        Recusa(*cdsContasCDCONTCTBL, *msgPadrao, "CONTA_JA");

    if (cdsContasNRSEQUENCIAL->AsFloat() == 0)
        cdsContasNRSEQUENCIAL->SetAsFloat(NumeroNovaConta());
}

void TfrmOutrasInf::dbgContasEditButtonClick(TObject& /*sender*/)
{
    const TField* field = dbgContas->SelectedField();
    if (field == nullptr || field->FieldName() != "CDCONTCTBL")
        return;
    AbreQryContCtbl("", "T");
    const std::string textos = msgPadrao->Msg("CONTA") + "|" + msgPadrao->Msg("CONTA_N");
    if (!Pesquisar(*dtsContCtbl, textos, false, true))
        return;
    // Editing an empty list inserts: the new-row rule runs before the pick is written.
    if (cdsContas->State() == dsBrowse)
        cdsContas->Edit();
    cdsContasCDCONTCTBL->SetAsString(qryContCtblCDCONTCTBL->AsString());
    cdsContasNMCONTCTBL->SetAsString(qryContCtblNMCONTCTBL->AsString());
}

void TfrmOutrasInf::dbgContasColExit(TObject& /*sender*/)
{
    // A code typed into the cell shows its account's name as the cell is left; the
    // checks stay the post's (an unknown code leaves the name empty until then).
    const TField* field = dbgContas->SelectedField();
    if (field != cdsContasCDCONTCTBL || (cdsContas->State() != dsEdit && cdsContas->State() != dsInsert))
        return;
    const std::string codigo = cdsContasCDCONTCTBL->AsString();
    if (EmptyString(codigo))
        return;
    AbreQryContCtbl(codigo, "");
    cdsContasNMCONTCTBL->SetAsString(qryContCtbl->IsEmpty() ? std::string() : qryContCtblNMCONTCTBL->AsString());
}

void TfrmOutrasInf::CodigoContaGetText(TField& sender, std::string& text, bool displayText)
{
    text = sender.AsString();
    // Shown through the account mask; edited, and stored, as the digits.
    if (!displayText || text.empty() || sender.EditMask().empty())
        return;
    try {
        const TEditMask mask(sender.EditMask());
        // Only a code that fills every position of the mask takes its literals.
        std::size_t posicoes = 0;
        for (std::size_t i = 0; i < mask.Length(); ++i)
            posicoes += mask.Position(i).Kind != TEditMask::TKind::Literal ? 1 : 0;
        if (Utf8Decode(text).size() == posicoes)
            text = mask.EditText(mask.Place(text));
    } catch (const EMaskError&) {
        // A code that does not fit the mask shows as it is stored.
    }
}
