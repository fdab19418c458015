// What the desktop's status bar says about GER17900: the company and reference
// year whose lines are shown, and whether the last change reached the server.
#include "screen/cli_ger17900.h"

#include "host/db/formatfloat.h"
#include "host/nor/consiste.h"

void TfrmOutrasInf::SetUpStatus()
{
    // A load (the header left, Verify) replaces the lines: they are of the header's
    // company and of dtData's year as they stand now.
    cdsOutrasInf->AfterOpen = [this](TClientDataSet&) {
        if (boEmpresaFocada || dtData == 0) {
            m_linhasCarregadas.clear();
            return;
        }
        const std::string data = DateTimeToStr(dtData);
        std::string texto = "Empresa " + Ajusta(medCdEmpresa->Text(), 2);
        if (!EmptyString(medNmEmpresa->Text()))
            texto += " \u2013 " + AllTrim(medNmEmpresa->Text());
        m_linhasCarregadas = texto + " \u00b7 Referência " + data.substr(data.size() >= 4 ? data.size() - 4 : 0);
    };
    cdsOutrasInf->AfterMerge = [this](TClientDataSet&) {
        NoteSaved();
        HabilitaEnvio();
    };
    cdsContas->AfterMerge = [this](TClientDataSet&) {
        NoteSaved();
        HabilitaEnvio();
    };
}

void TfrmOutrasInf::HabilitaEnvio()
{
    if (sbtEnviar == nullptr)
        return;
    const bool pendente = PendingChanges() > 0;
    const bool navegando = cdsOutrasInf->State() != dsEdit && cdsOutrasInf->State() != dsInsert &&
                           cdsContas->State() != dsEdit && cdsContas->State() != dsInsert;
    sbtEnviar->SetVisible(pendente);
    mniEnviar->SetVisible(pendente);
    SetCommandEnabled(*sbtEnviar, pendente && navegando);
}

void TfrmOutrasInf::sbtEnviarClick(TObject& /*sender*/)
{
    if (PendingChanges() == 0)
        return;
    // The accounts first: they belong to a line already stored.
    if (cdsContas->ChangeCount() > 0)
        SalvaContas();
    EnviaLinhasPendentes();
    HabilitaBotoes();
}

void TfrmOutrasInf::StatusClick()
{
    if (sbtEnviar->Enabled())
        mniEnviar->Click();
}

int TfrmOutrasInf::PendingChanges() const { return cdsOutrasInf->ChangeCount() + cdsContas->ChangeCount(); }

std::string TfrmOutrasInf::StatusText() const
{
    const TWinControl* focused = ActiveControl();
    const bool noHeaderYet = boEmpresaFocada || m_linhasCarregadas.empty();
    // Entering the company code empties the lines until the header is left again.
    const bool inHeader = focused != nullptr && panEmpresa->ContainsControl(*focused) && cdsOutrasInf->IsEmpty();
    std::string texto = noHeaderYet || inHeader
                            ? std::string("Informe a empresa e a referência; as linhas vêm ao sair do cabeçalho")
                            : m_linhasCarregadas + (cdsOutrasInf->IsEmpty() ? " \u00b7 nenhuma linha" : "");
    if (const std::string gravacao = TfrmPadrao::StatusText(); !gravacao.empty())
        texto += " \u00b7 " + gravacao;
    return texto;
}
