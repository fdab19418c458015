#include "screen/cli_ger17900.h"

#include "host/nor/norvela.h"

TfrmOutrasInf* frmOutrasInf = nullptr;
bool boIdCriado = false;
bool boEmpresaFocada = false;
std::string stCodigoAntigo;
double dtData = 0;

namespace {

// The unit's use counter: initialization counts down, finalization back up.
int g_contadorDeUso = 0;

// Restores the default cursor when the factory leaves, also by an exception: an
// hourglass left over a failed creation would tell the user to keep waiting.
class TRestauraCursor {
public:
    TRestauraCursor() = default;
    ~TRestauraCursor()
    {
        if (Application != nullptr)
            Application->SetScreenCursor(crDefault);
    }
    TRestauraCursor(const TRestauraCursor&) = delete;
    TRestauraCursor& operator=(const TRestauraCursor&) = delete;
};

}  // namespace

void CriaOutrasInf()
{
    if (Application == nullptr)
        throw EInvalidOperation("GER17900: nenhuma aplicação instalada");
    {
        TRestauraCursor restaura;
        Application->SetScreenCursor(crHourGlass);
        if (!boIdCriado) {
            frmOutrasInf = &Application->CreateForm<TfrmOutrasInf>();
            boIdCriado = true;
        }
    }
    // Bring to the front: a minimised screen comes back, a hidden one is shown.
    if (frmOutrasInf->WindowState() == TWindowState::wsMinimized)
        frmOutrasInf->SetWindowState(TWindowState::wsNormal);
    frmOutrasInf->Show();
}

void InitializationCli_Ger17900()
{
    if (g_contadorDeUso-- == 0)
        boIdCriado = false;
}

void FinalizationCli_Ger17900()
{
    if (++g_contadorDeUso == 0) {
        stCodigoAntigo.clear();
        // The screen's code goes away with the package; a screen left alive would
        // be destroyed later by the application through code that is gone.
        delete frmOutrasInf;
        frmOutrasInf = nullptr;
        boIdCriado = false;
    }
}

TfrmOutrasInf::~TfrmOutrasInf()
{
    if (frmOutrasInf == this) {
        frmOutrasInf = nullptr;
        boIdCriado = false;
    }
    // No handler may run on a screen that is half gone; then the controls and data
    // sources, which point into the record sets, go before the record sets.
    dtsPadrao->OnStateChange = nullptr;
    dtsContas->OnStateChange = nullptr;
    DestroyComponents();
    dtsContas.reset();
    dtsEmpresa.reset();
    dtsContCtbl.reset();
    dtsPadrao->SetDataSet(nullptr);
}

// ---- lifecycle ----------------------------------------------------------------------

void TfrmOutrasInf::FormCreate(TObject& sender)
{
    TfrmPadrao::FormCreate(sender);
    netOutrasInf->SetConnected(true);
    boEmpresaFocada = true;
    // Opening the lines and the accounts reports their state change to dtsPadrao
    // and dtsContas, which run HabilitaBotoes with boEmpresaFocada already True.
    cdsOutrasInf->CreateDataSet();
    cdsContas->CreateDataSet();
    cdsContasEspelho->CreateDataSet();
    qryContCtblCDCONTCTBL->SetEditMask(DBPict(ptContCtbl));
    cdsContasCDCONTCTBL->SetEditMask(DBPict(ptContCtbl));
}

void TfrmOutrasInf::FormShow(TObject& /*sender*/) { medCdEmpresa->SetFocus(); }

void TfrmOutrasInf::FormClose(TObject& sender, TCloseAction& action)
{
    TfrmPadrao::FormClose(sender, action);
    netOutrasInf->SetConnected(false);
}

void TfrmOutrasInf::netOutrasInfBeforeConnect(TNetConnection& sender) { ::netOutrasInfBeforeConnect(sender); }

void TfrmOutrasInf::abreQryEmpresa(const std::string& codigo, const std::string& todos)
{
    ::abreQryEmpresa(*qryEmpresa, codigo, todos);
}

void TfrmOutrasInf::AbreQryContCtbl(const std::string& codigo, const std::string& todos)
{
    ::AbreQryContCtbl(*qryContCtbl, codigo, todos);
}

// ---- command enabling ---------------------------------------------------------------

void TfrmOutrasInf::HabilitaBotoes()
{
    // A state change while the definition is still being read has nothing to set.
    if (lblRef == nullptr || cdsContas == nullptr)
        return;
    const bool linhasBrowse = cdsOutrasInf->State() == dsBrowse;
    const bool linhasComLinhas = linhasBrowse && !cdsOutrasInf->IsEmpty();
    const bool contasBrowse = cdsContas->State() == dsBrowse;
    const bool contasComLinhas = contasBrowse && !cdsContas->IsEmpty();
    // Accounts belong to a stored line: one the server numbered.
    const bool linhaGravada = linhasComLinhas && cdsOutrasInfNRSEQUENCIAL->AsFloat() > 0;
    const std::string tipo = linhaGravada ? cdsOutrasInfIDTIPO->AsString() : std::string();
    const bool tipoContas = !tipo.empty() && (tipo[0] == 'A' || tipo[0] == 'C');

    enum class TRamo { Cabecalho, Grade, Contas };
    const TRamo ramo = boEmpresaFocada                            ? TRamo::Cabecalho
                       : pgcPadrao->ActivePage() == tshFolhaDados ? TRamo::Grade
                                                                  : TRamo::Contas;

    bool incluir = false;
    bool alterar = false;
    bool excluir = false;
    bool comandosGrade = false;
    bool confirmar = false;
    bool cabecalho = false;
    switch (ramo) {
    case TRamo::Cabecalho: cabecalho = linhasBrowse; break;
    case TRamo::Grade:
        alterar = linhasComLinhas;
        comandosGrade = linhasBrowse;
        confirmar = !linhasBrowse;
        cabecalho = linhasBrowse;
        break;
    case TRamo::Contas:
        incluir = contasBrowse;
        alterar = contasComLinhas;
        excluir = contasComLinhas;
        confirmar = !contasBrowse;
        cabecalho = contasBrowse;
        break;
    }

    // The order of the settings is part of the rule: each menu entry reads its
    // button back, and each header field follows the one set just before.
    SetCommandEnabled(*sbtIncluir, incluir);
    SetCommandEnabled(*sbtAlterar, alterar);
    SetCommandEnabled(*sbtExcluir, excluir);
    SetCommandEnabled(*sbtVerificar, comandosGrade);
    SetCommandEnabled(*sbtLocalizar, comandosGrade);
    SetCommandEnabled(*sbtConfirmar, confirmar);
    SetCommandEnabled(*sbtCancelar, confirmar);
    if (ramo != TRamo::Contas)
        tshFormulario->SetEnabled(tipoContas);
    else
        tshFolhaDados->SetEnabled(contasBrowse);
    medCdEmpresa->SetEnabled(cabecalho);
    // The search button writes into the company edit: never while the edit is off.
    btpEmpresa->SetEnabled(medCdEmpresa->Enabled());
    lblEmpresa->SetEnabled(cabecalho);
    medRef->SetEnabled(medCdEmpresa->Enabled());
    lblRef->SetEnabled(medRef->Enabled());
    HabilitaEnvio();
}

void TfrmOutrasInf::dtsPadraoStateChange(TDataSource& /*sender*/) { HabilitaBotoes(); }

void TfrmOutrasInf::dtsContasStateChange(TDataSource& /*sender*/) { HabilitaBotoes(); }

void TfrmOutrasInf::cdsOutrasInfIDTIPOChange(TField& /*sender*/) { HabilitaBotoes(); }

// The handlers of the header, the lines, the accounts and the commands are in
// cli_ger17900_cabecalho.cpp, cli_ger17900_linhas.cpp, cli_ger17900_contas.cpp and
// cli_ger17900_comandos.cpp.
