// The commands of GER17900: each acts on the record set behind the page shown, the
// lines on the grid page and the accounts on the accounts page.
#include "screen/cli_ger17900.h"

#include "host/vcl/forms.h"

namespace {

// The question of key, answered Yes.
bool Confirma(const TMessages& messages, const char* key)
{
    return Application->Dialogs().Confirm(messages.Msg(key)) == TModalResult::mrYes;
}

}  // namespace

void TfrmOutrasInf::sbtIncluirClick(TObject& /*sender*/)
{
    // Lines are never added on the screen.
    if (pgcPadrao->ActivePage() == tshFormulario)
        cdsContas->Insert();
}

void TfrmOutrasInf::sbtAlterarClick(TObject& /*sender*/)
{
    if (pgcPadrao->ActivePage() == tshFormulario)
        cdsContas->Edit();
    else
        cdsOutrasInf->Edit();
}

void TfrmOutrasInf::sbtExcluirClick(TObject& /*sender*/)
{
    if (!Confirma(*msgMensagensPadroes, "Excl"))
        return;
    if (pgcPadrao->ActivePage() == tshFormulario)
        cdsContas->Delete();
    else
        cdsOutrasInf->Delete();
}

void TfrmOutrasInf::sbtCancelarClick(TObject& /*sender*/)
{
    if (Confirma(*msgMensagensPadroes, "Canc")) {
        if (pgcPadrao->ActivePage() == tshFormulario)
            cdsContas->Cancel();
        else
            cdsOutrasInf->Cancel();
    }
    HabilitaBotoes();
}

void TfrmOutrasInf::sbtConfirmarClick(TObject& /*sender*/)
{
    // A refused post ends here: the row stays in editing and so does the enabling.
    if (pgcPadrao->ActivePage() == tshFormulario)
        cdsContas->Post();
    else
        cdsOutrasInf->Post();
    HabilitaBotoes();
}

void TfrmOutrasInf::sbtVerificarClick(TObject& /*sender*/)
{
    // The company text and dtData of that moment, unchecked: a header was accepted
    // before. On the accounts page the lines are not reloaded, but they go through
    // the same adjustment (of the date their load was sent with), from the line the
    // user is on.
    if (pgcPadrao->ActivePage() == tshFolhaDados) {
        CarregaLinhas();
    } else {
        CarregaContas();
        AjustaLinhasDoAno(m_carga.Enviada);
    }
}
