// What the desktop's status bar says about GER17900: the company and reference
// year whose lines are shown, and whether the last change reached the server.
#include "screen/cli_ger17900.h"

#include "host/db/formatfloat.h"
#include "host/nor/consiste.h"
#include "screen/cli_ger17900_regras.h"

#include <variant>

void TfrmOutrasInf::PreparaBarraDeEstado()
{
    // A load (the header left, Verify) replaces the lines: they are of the header's
    // company and of dtData's year as they stand now.
    cdsOutrasInf->AfterOpen = [this](TClientDataSet&) {
        m_linhasRemovidas.clear();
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
    // Lines leave the screen only by the adjustment to the later layout (the user
    // deletes none): a stored one that goes is named in the status bar.
    cdsOutrasInf->BeforeDelete = [this](TClientDataSet&) {
        if (cdsOutrasInfNRSEQUENCIAL->AsFloat() != 0)
            m_linhasRemovidas.push_back(ger17900::CodigoLinha(*cdsOutrasInfCDREGY672));
    };
    // "Gravado às" says that something was stored: a log of rows posted unchanged,
    // or of deletes of rows never stored, stores nothing.
    cdsOutrasInf->BeforeMerge = [this](TClientDataSet& data) { m_gravouAlgo = GravaAlgo(data); };
    cdsContas->BeforeMerge = [this](TClientDataSet& data) { m_gravouAlgo = GravaAlgo(data); };
    cdsOutrasInf->AfterMerge = [this](TClientDataSet&) {
        if (m_gravouAlgo)
            NoteSaved();
        HabilitaEnvio();
    };
    cdsContas->AfterMerge = [this](TClientDataSet&) {
        if (m_gravouAlgo)
            NoteSaved();
        HabilitaEnvio();
    };
}

bool TfrmOutrasInf::GravaAlgo(const TClientDataSet& data)
{
    const TDeltaPacket delta = data.GetDelta();
    std::size_t numero = delta.Fields.size();
    for (std::size_t i = 0; i < delta.Fields.size(); ++i)
        if (delta.Fields[i].Name == "NRSEQUENCIAL")
            numero = i;
    for (const TChange& change : delta.Changes) {
        switch (change.Kind) {
        case TChangeKind::ckInsert: return true;
        case TChangeKind::ckUpdate:
            if (change.Old != change.New)
                return true;
            break;
        case TChangeKind::ckDelete: {
            // A row without its number was never stored.
            const bool guardada = numero >= change.Old.size() || !std::holds_alternative<double>(change.Old[numero]) ||
                                  std::get<double>(change.Old[numero]) != 0;
            if (guardada)
                return true;
            break;
        }
        }
    }
    return false;
}

std::string TfrmOutrasInf::LinhasRemovidas() const
{
    if (m_linhasRemovidas.empty())
        return {};
    std::string lista;
    for (std::size_t i = 0; i < m_linhasRemovidas.size(); ++i) {
        if (i > 0)
            lista += i + 1 == m_linhasRemovidas.size() ? " e " : ", ";
        lista += std::to_string(m_linhasRemovidas[i]);
    }
    const bool uma = m_linhasRemovidas.size() == 1;
    return std::string(uma ? "Linha " : "Linhas ") + lista + (uma ? " removida" : " removidas") +
           ": leiaute a partir de " + std::to_string(ger17900::kPrimeiroAnoLayoutNovo);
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
    const TWinControl* focado = ActiveControl();
    const bool semCabecalho = boEmpresaFocada || m_linhasCarregadas.empty();
    // Entering the company code empties the lines until the header is left again.
    const bool noCabecalho = focado != nullptr && panEmpresa->ContainsControl(*focado) && cdsOutrasInf->IsEmpty();
    std::string texto = semCabecalho || noCabecalho
                            ? std::string("Informe a empresa e a referência; as linhas vêm ao sair do cabeçalho")
                            : m_linhasCarregadas + (cdsOutrasInf->IsEmpty() ? " \u00b7 nenhuma linha" : "");
    if (const std::string removidas = LinhasRemovidas(); !removidas.empty() && !semCabecalho && !noCabecalho)
        texto += " \u00b7 " + removidas;
    if (const std::string gravacao = TfrmPadrao::StatusText(); !gravacao.empty())
        texto += " \u00b7 " + gravacao;
    return texto;
}
