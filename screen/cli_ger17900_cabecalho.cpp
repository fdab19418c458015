// The company and reference header of GER17900: company lookup and search, the
// checks made when the header is left, the load of the lines and their adjustment
// to the later layout (the year rules are in cli_ger17900_regras.h).
#include "screen/cli_ger17900.h"

#include "host/db/formatfloat.h"
#include "host/nor/consiste.h"
#include "screen/cli_ger17900_regras.h"

namespace {

using ger17900::CodigoLinha;
using ger17900::kAnoMinimo;
using ger17900::kDescricaoLinhaLimite;
using ger17900::kLinhaLimite;
using ger17900::Recusa;

}  // namespace

void TfrmOutrasInf::AjustaLinhasDoAno(double data)
{
    int ano = 0, mes = 0, dia = 0;
    DecodeDate(data, ano, mes, dia);
    if (!cdsOutrasInf->IsEmpty() && ger17900::LayoutNovo(ano))
        AjustaLinhasAposCarga();
}

std::optional<int> TfrmOutrasInf::AnoReferencia() const
{
    // Only digits make a year: the mask admits a blank between digits ("20 9"),
    // and such a text is no year at all.
    const std::string texto = AllTrim(medRef->Text());
    if (texto.empty() || texto.size() > 6)
        return std::nullopt;
    int ano = 0;
    for (char c : texto) {
        if (c < '0' || c > '9')
            return std::nullopt;
        ano = ano * 10 + (c - '0');
    }
    return ano;
}

void TfrmOutrasInf::medCdEmpresaChange(TObject& /*sender*/) { medNmEmpresa->Clear(); }

void TfrmOutrasInf::medCdEmpresaEnter(TObject& /*sender*/)
{
    // From outside the header panEmpresaEnter has run the guard already; from the
    // year edit it runs here.
    if (!LiberaLinhas())
        return;
    EsvaziaLinhas();
}

void TfrmOutrasInf::medCdEmpresaExit(TObject& /*sender*/)
{
    if (m_devolvendoFoco)
        return;
    medCdEmpresa->SetText(Ajusta(medCdEmpresa->Text(), 2));
    if (EmptyString(medCdEmpresa->Text()))
        return;
    ConsultaEmpresa();
}

void TfrmOutrasInf::btpEmpresaBeforePesq(TObject& /*sender*/, bool& /*flag*/) { abreQryEmpresa("", "T"); }

void TfrmOutrasInf::btpEmpresaAfterPesq(TObject& /*sender*/)
{
    // As a click into the company edit: the lines shown leave the screen before a
    // code of another company stands in the header (when what is pending cannot be
    // sent and the user keeps it, the pick is not written and the lines stay).
    medCdEmpresa->SetFocus();
    if (!medCdEmpresa->Focused())
        Abort();
    MostraEmpresa();
}

void TfrmOutrasInf::ConsultaEmpresa()
{
    abreQryEmpresa(medCdEmpresa->Text(), "");
    if (qryEmpresa->IsEmpty()) {
        medNmEmpresa->Clear();
        Recusa(*medCdEmpresa, *msgPadrao, "EMPR_N");
    }
    MostraEmpresa();
}

void TfrmOutrasInf::MostraEmpresa()
{
    // The code first: writing it empties the name box.
    medCdEmpresa->SetText(qryEmpresaCDEMPRESA->AsString());
    medNmEmpresa->SetText(qryEmpresaNMEMPRESA->AsString());
}

void TfrmOutrasInf::panEmpresaEnter(TObject& /*sender*/)
{
    if (!LiberaLinhas())
        return;
    pgcPadrao->SetActivePage(*tshFolhaDados);
    HabilitaBotoes();
}

void TfrmOutrasInf::panEmpresaExit(TObject& /*sender*/)
{
    if (m_devolvendoFoco)
        return;
    medCdEmpresa->SetText(Ajusta(medCdEmpresa->Text(), 2));
    if (EmptyString(medCdEmpresa->Text()))
        Recusa(*medCdEmpresa, *msgPadrao, "EMPR_DEV");
    ConsultaEmpresa();

    // A year that is not a whole number counts as not given.
    const std::optional<int> ano = AnoReferencia();
    if (!ano)
        Recusa(*medRef, *msgPadrao, "DATA_DEV");
    if (*ano < kAnoMinimo)
        Recusa(*medRef, *msgPadrao, "ANO_MIN_2014");

    if (pgcPadrao->ActivePage() != tshFolhaDados)
        pgcPadrao->SetActivePage(*tshFolhaDados);
    // Pending line changes go before the header takes effect: when they cannot be
    // sent the lines stay, and their later posts must still carry their own date.
    EnviaLinhasPendentes();
    boEmpresaFocada = false;
    dtData = StrToDateTime("31/12/" + AllTrim(medRef->Text()));
    CarregaLinhas();
}

void TfrmOutrasInf::AjustaLinhasAposCarga()
{
    TClientDataSet& linhas = *cdsOutrasInf;
    const int n = linhas.RecordCount();
    for (int i = 0; i < n; ++i) {
        if (CodigoLinha(*cdsOutrasInfCDREGY672) > kLinhaLimite)
            linhas.Delete();
        if (CodigoLinha(*cdsOutrasInfCDREGY672) == kLinhaLimite && linhas.State() != dsEdit &&
            linhas.State() != dsInsert) {
            linhas.Edit();
            cdsOutrasInfDSREGY672->SetAsString(std::string(kDescricaoLinhaLimite));
        }
        linhas.Next();
    }

    // The walk steps over the line that follows a deleted one; in ascending order
    // that line is always above 18 only on the last pass, where it is examined
    // again. In any other order such a line may be left: delete what is left, so
    // that no line above 18 stays whatever order the server used. Nothing moves
    // when nothing is left.
    const auto acimaDoLimite = [&]() {
        for (int indice = 0; indice < linhas.RecordCount(); ++indice) {
            TDisplayRecord leitura(linhas, indice);
            if (CodigoLinha(*cdsOutrasInfCDREGY672) > kLinhaLimite)
                return indice;
        }
        return -1;
    };
    bool moveu = false;
    for (int indice = acimaDoLimite(); indice >= 0; indice = acimaDoLimite()) {
        linhas.MoveTo(indice);
        linhas.Delete();
        moveu = true;
    }
    // As the walk does, the pass ends on the last line.
    if (moveu && !linhas.IsEmpty())
        linhas.Last();
}
