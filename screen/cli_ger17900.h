#pragma once
// Cli_Ger17900: the screen "Outras Informações (Lucro Presumido)" (GER17900), its
// module variables and its factory.
//
// The screen keeps, for one company and reference year at a time, the lines of the
// other-information record Y672 (cdsOutrasInf, grid page) and the accounting accounts
// linked to the current line (cdsContas, accounts page; cdsContasEspelho is the copy
// of the accounts as of their last load or save).

#include "host/ado/adoibquery.h"
#include "host/db/clientdataset.h"
#include "host/db/datasource.h"
#include "host/frm/cabecalhotela.h"
#include "host/frm/frmpadr.h"
#include "host/net/netconnection.h"
#include "host/vcl/btnpesquisa.h"
#include "host/vcl/mask.h"
#include "screencalls/lookupqueries.h"
#include "screencalls/outrasinfserver.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class TfrmOutrasInf;
namespace ger17900 {
struct TLinhaDeEscolha;
}

// ---- module variables: one set per loaded package, user-interface thread only ------
/// The screen, once the factory created it; cleared again when the screen is destroyed.
extern TfrmOutrasInf* frmOutrasInf;
/// True from the factory's creation of the screen until the screen is destroyed; set
/// False by the unit's initialization.
extern bool boIdCriado;
/// True from the screen's creation until a header is accepted for the first time;
/// while True every command is off.
extern bool boEmpresaFocada;
/// The account code held when an account row went into edit.
extern std::string stCodigoAntigo;
/// The reference date (the platform's day count): 0 until a header is accepted,
/// then 31 December of its year, or what the server wrote back into it.
extern double dtData;

/// The screen factory: creates the screen once per load of the package (through the
/// application object, its owner) and shows it, bringing it to the front. An
/// exception of the creation travels on; the next call tries again.
void CriaOutrasInf();

/// The unit's start-up and shut-down steps, guarded by its use counter: the first
/// initialization clears boIdCriado; the last finalization releases stCodigoAntigo
/// and destroys a screen that is still alive (its code leaves with the package).
void InitializationCli_Ger17900();
void FinalizationCli_Ger17900();

class TfrmOutrasInf : public TfrmPadrao, public ICabecalhoTela {
public:
    /// Builds the screen from its definition (components, fields, messages, bindings).
    explicit TfrmOutrasInf(TComponent* owner);
    /// Clears frmOutrasInf and boIdCriado when this is the module's screen.
    ~TfrmOutrasInf() override;

    /// medCdEmpresa's text.
    std::string EmpresaDoCabecalho() const override { return medCdEmpresa->Text(); }
    /// medRef's text.
    std::string AnoDoCabecalho() const override { return medRef->Text(); }

    // ---- own components -------------------------------------------------------------
    TPanel* panEmpresa = nullptr;
    TLabel* lblEmpresa = nullptr;
    TMaskEdit* medCdEmpresa = nullptr;
    TBtnPesquisa* btpEmpresa = nullptr;
    TMaskEdit* medNmEmpresa = nullptr;
    TLabel* lblRef = nullptr;
    TMaskEdit* medRef = nullptr;
    TDBGrid* dbgContas = nullptr;
    /// "Enviar alterações pendentes" (Ctrl+S while browsing), shown while changes
    /// wait for the server after a failed send.
    TButtonFlat* sbtEnviar = nullptr;
    TMenuItem* mniEnviar = nullptr;

    std::unique_ptr<TNetConnection> netOutrasInf;

    std::unique_ptr<TClientDataSet> cdsOutrasInf;
    TField* cdsOutrasInfNRSEQY672 = nullptr;
    TField* cdsOutrasInfCDREGY672 = nullptr;
    TField* cdsOutrasInfDSREGY672 = nullptr;
    TField* cdsOutrasInfCDEMPRESA = nullptr;
    TField* cdsOutrasInfDTREFERENCIA = nullptr;
    TField* cdsOutrasInfIDTIPO = nullptr;
    TField* cdsOutrasInfVRREGY672EMPR = nullptr;
    TField* cdsOutrasInfNRSEQUENCIAL = nullptr;

    std::unique_ptr<TClientDataSet> cdsContas;
    TField* cdsContasNRSEQUENCIAL = nullptr;
    TField* cdsContasCDCONTCTBL = nullptr;
    TField* cdsContasNMCONTCTBL = nullptr;
    TField* cdsContasNRSEQY672EMPR = nullptr;

    std::unique_ptr<TClientDataSet> cdsContasEspelho;
    TField* cdsContasEspelhoNRSEQUENCIAL = nullptr;
    TField* cdsContasEspelhoCDCONTCTBL = nullptr;
    TField* cdsContasEspelhoNMCONTCTBL = nullptr;
    TField* cdsContasEspelhoNRSEQY672EMPR = nullptr;

    /// Company and account lookups (closed until opened on demand).
    std::unique_ptr<TADOIBQuery> qryEmpresa;
    TADOIBStringField* qryEmpresaCDEMPRESA = nullptr;
    TADOIBStringField* qryEmpresaNMEMPRESA = nullptr;
    std::unique_ptr<TADOIBQuery> qryContCtbl;
    TADOIBStringField* qryContCtblCDCONTCTBL = nullptr;
    TADOIBStringField* qryContCtblNMCONTCTBL = nullptr;

    std::unique_ptr<TDataSource> dtsContas;
    std::unique_ptr<TDataSource> dtsEmpresa;
    std::unique_ptr<TDataSource> dtsContCtbl;

    // ---- lifecycle ------------------------------------------------------------------
    /// Base creation, connection opened, boEmpresaFocada True, the three record sets
    /// created empty and open, the account-code masks from DBPict(ptContCtbl).
    void FormCreate(TObject& sender) override;
    /// Focus on the company code.
    void FormShow(TObject& sender);
    /// Whether the screen may close: a line or an account still being edited is
    /// posted (with its checks), then what is unsent goes to the server. When that
    /// cannot be done and something is still unsent, the user is asked whether to
    /// close and discard it (No keeps the screen open as it is). When a refusal
    /// dropped everything and reloaded it, the screen stays open showing what is
    /// stored.
    void FormCloseQuery(TObject& sender, bool& canClose);
    /// Base close (the close action, passed on unchanged), then the connection closed.
    void FormClose(TObject& sender, TCloseAction& action) override;

    /// Sets the commands, the two pages and the header fields from boEmpresaFocada,
    /// the page shown and the record sets' states.
    void HabilitaBotoes();

    // ---- status bar -----------------------------------------------------------------
    // StatusText, PendingChanges and StatusClick keep the names of the toolkit's
    // virtuals they override (TForm's, TfrmPadrao's).
    /// Which company and year the lines are of ("Empresa 01 – Nome · Referência 2019"),
    /// or what to do while none are; then the state of the last save (TfrmPadrao).
    std::string StatusText() const override;
    /// Changes of lines and accounts not yet stored on the server.
    int PendingChanges() const override;
    /// A click on the status bar: its "N alterações pendentes" sends them (sbtEnviar).
    void StatusClick() override;
    /// Sends what a failed send left pending: the accounts' changes, then the lines'.
    /// When there is no answer again they stay pending, as after the first failure.
    void sbtEnviarClick(TObject& sender);
    /// sbtEnviar and its menu entry: shown while changes are pending, enabled while
    /// neither record set is being edited.
    void HabilitaEnvio();

    // ---- connection -----------------------------------------------------------------
    /// Host and port from WebURL and WebPort, at every connect.
    void netOutrasInfBeforeConnect(TNetConnection& sender);

    // ---- lookups --------------------------------------------------------------------
    /// Opens qryEmpresa afresh on the company code, or on every company with todos "T".
    void abreQryEmpresa(const std::string& codigo, const std::string& todos);
    /// Opens qryContCtbl afresh on the account code, or on every account with todos "T".
    void AbreQryContCtbl(const std::string& codigo, const std::string& todos);

    // ---- header ---------------------------------------------------------------------
    /// Shows the grid page, then HabilitaBotoes; first the guard of unsent changes
    /// (LiberaLinhas), which may send the focus back instead.
    void panEmpresaEnter(TObject& sender);
    void panEmpresaExit(TObject& sender);
    void medCdEmpresaChange(TObject& sender);
    /// The guard of unsent changes (LiberaLinhas), then the lines emptied
    /// (EsvaziaLinhas).
    void medCdEmpresaEnter(TObject& sender);
    void medCdEmpresaExit(TObject& sender);
    void btpEmpresaBeforePesq(TObject& sender, bool& flag);
    /// A pick goes through the company edit as a click into it would: the focus
    /// enters it first (pending line changes sent, lines emptied), then the code
    /// and name are written; the lines load when the header is left.
    void btpEmpresaAfterPesq(TObject& sender);
    /// Brings the lines to the later layout (cli_ger17900_regras.h): deletes the
    /// lines above its last code and gives the last line its later description,
    /// walking from the current line; each delete and post reaches the server
    /// through the record set's handlers. Whatever the order of the lines, none
    /// above the last code is left.
    void AjustaLinhasAposCarga();

    // ---- lines ----------------------------------------------------------------------
    /// The lists of the type and value columns follow the current line and the year
    /// (MontaListas), on a click as on any other change.
    void dbgPadraoCellClick(TColumn& column);
    /// Another current line, a load or an emptying of the lines, or another type:
    /// MontaListas.
    void dtsPadraoDataChange(TDataSource& sender, TField* field);
    /// Another year in the header: MontaListas.
    void medRefChange(TObject& sender);
    void dbgPadraoColEnter(TObject& sender);
    void dbgPadraoEditButtonClick(TObject& sender);
    void dbgPadraoKeyPress(TObject& sender, char32_t& key);
    void dbgPadraoKeyDown(TObject& sender, TWord& key, TShiftState shift) override;
    /// The type's name: the msgPadrao text whose key is the stored letter.
    void cdsOutrasInfIDTIPOGetText(TField& sender, std::string& text, bool displayText);
    /// The letter of the first type whose name equals text; nothing when none does.
    void cdsOutrasInfIDTIPOSetText(TField& sender, const std::string& text);
    /// HabilitaBotoes.
    void cdsOutrasInfIDTIPOChange(TField& sender);
    void cdsOutrasInfVRREGY672EMPRGetText(TField& sender, std::string& text, bool displayText);
    /// Refuses, with a message, an amount that the server would refuse: beyond the
    /// limit of host/db/amount.h once rounded to cents. The grid keeps the typed text.
    void cdsOutrasInfVRREGY672EMPRValidate(TField& sender, const TValue& value);
    void cdsOutrasInfBeforeInsert(TClientDataSet& dataSet);
    void cdsOutrasInfBeforePost(TClientDataSet& dataSet);
    void cdsOutrasInfAfterPost(TClientDataSet& dataSet);
    void cdsOutrasInfAfterDelete(TClientDataSet& dataSet);
    void cdsOutrasInfAfterScroll(TClientDataSet& dataSet);
    /// On the accounts page, account changes left pending by a failed send go to
    /// the server before the line changes; when that fails the line stays.
    void cdsOutrasInfBeforeScroll(TClientDataSet& dataSet);

    // ---- accounts -------------------------------------------------------------------
    /// Base page change, the account load when the accounts page became active,
    /// then HabilitaBotoes.
    void pgcPadraoChange(TObject& sender) override;
    /// Before the user turns to the accounts page, account changes left pending by
    /// a failed send go to the server; when that fails the page stays.
    void pgcPadraoChanging(TObject& sender, bool& allowChange);
    void cdsContasAfterEdit(TClientDataSet& dataSet);
    void cdsContasBeforePost(TClientDataSet& dataSet);
    void cdsContasNewRecord(TClientDataSet& dataSet);
    void cdsContasAfterPost(TClientDataSet& dataSet);
    void cdsContasBeforeDelete(TClientDataSet& dataSet);
    void cdsContasAfterDelete(TClientDataSet& dataSet);
    void dbgContasEditButtonClick(TObject& sender);
    /// An account code's text: through the field's edit mask (the account mask) for
    /// display, the stored digits for editing (accounts grid and account search).
    void CodigoContaGetText(TField& sender, std::string& text, bool displayText);
    /// Leaving the code's cell of a row being typed shows the account's name.
    void dbgContasColExit(TObject& sender);

    // ---- commands and state ---------------------------------------------------------
    /// HabilitaBotoes.
    void dtsPadraoStateChange(TDataSource& sender) override;
    /// HabilitaBotoes.
    void dtsContasStateChange(TDataSource& sender);
    void sbtIncluirClick(TObject& sender) override;
    void sbtAlterarClick(TObject& sender) override;
    void sbtExcluirClick(TObject& sender) override;
    void sbtCancelarClick(TObject& sender) override;
    void sbtConfirmarClick(TObject& sender) override;
    void sbtVerificarClick(TObject& sender) override;

private:
    void DefineComponentes();
    void DefineConjuntosDeDados();
    void DefineGrades();
    void DefineMensagens();
    void LigaEventos();
    /// Binds the guards that keep unsent changes from being dropped by a line move or
    /// a page change and the value's limit, and gives the lines the configuration's
    /// number separators.
    void PreparaTratadores();
    /// Binds what the status bar reads: the lines loaded and every save that went through.
    void PreparaBarraDeEstado();
    /// The company and year of the lines loaded last (see StatusText).
    std::string m_linhasCarregadas;
    /// The stored lines that the adjustment of the last load removed, in order.
    std::vector<long long> m_linhasRemovidas;
    /// The change log being merged stored something (a real change).
    bool m_gravouAlgo = false;
    /// Whether data's change log stores anything: an insert, an update that changes a
    /// value, a delete of a stored row.
    static bool GravaAlgo(const TClientDataSet& data);
    /// "Linhas 19 e 20 removidas: leiaute a partir de 2019", or "" when none were.
    std::string LinhasRemovidas() const;

    /// Looks up the company code of medCdEmpresa (normalised, not empty): refuses an
    /// unknown code with EMPR_N (focus on medCdEmpresa, name box empty), otherwise
    /// shows the company through MostraEmpresa.
    void ConsultaEmpresa();
    /// Writes qryEmpresa's current code into medCdEmpresa, then its name into
    /// medNmEmpresa (in this order: writing the code empties the name box).
    void MostraEmpresa();
    /// The whole number in medRef's text; empty while the text is not one.
    std::optional<int> AnoReferencia() const;
    /// When the lines are of a year of the later layout (the year of data, the date
    /// their load was sent with, not the text of medRef, which the user may be
    /// typing, nor what the server wrote back into dtData) and there are any:
    /// AjustaLinhasAposCarga.
    void AjustaLinhasDoAno(double data);
    /// The choice-number rule (cli_ger17900_regras.h) of the active line in the year
    /// of medRef; nullptr when the line takes a typed value.
    const ger17900::TLinhaDeEscolha* LinhaDeEscolha() const;
    /// Rebuilds the value column's list (the current line's choices in the year of
    /// medRef, with their captions; none on any other line) and the type column's
    /// list (a regime line's types, else the usual four), and, while the value
    /// column is selected, switches its editing for the current line's type.
    void MontaListas();
    /// The editing switch: the value column opens for type "V" alone, every other
    /// column always.
    void AjustaEdicao();
    // ---- the server's answers (cli_ger17900_servidor.cpp) -----------------------------
    // A save that the server refuses ({"ok":false,...}) is final: its message is
    // shown, the refused changes are dropped and the rows concerned reloaded, and
    // the running action ends (silent abort). A save that gets no usable answer
    // keeps its changes pending for the next save, says so and ends the action. A
    // failed load says so and ends the action. The detail goes to the host's log.

    /// Sends the lines' pending changes (setOutrasInf), if any.
    void EnviaLinhas();
    /// Sends the lines' pending changes, if any (EnviaLinhas).
    void EnviaLinhasPendentes();
    /// Which lines a load takes, and what a failed load leaves.
    enum class TCargaLinhas {
        /// The header's and Verify's: medCdEmpresa's text, after any pending line
        /// change was sent; a failed load leaves the lines as they were when they
        /// are of that company and date, and empties them otherwise (EsvaziaLinhas).
        Carga,
        /// After a refusal of the lines: the company loaded last, the refused
        /// changes dropped; a failed load empties the lines (EsvaziaLinhas), so
        /// that nothing unstored stays on the screen.
        Recarga,
    };
    /// getInformacoes for the company and dtData into cdsOutrasInf (m_carga then
    /// says what they are of; accounts not of the new current line go), then the
    /// adjustment for a year of the later layout, following the date sent
    /// (AjustaLinhasDoAno): the one load of the lines.
    void CarregaLinhas(TCargaLinhas carga = TCargaLinhas::Carga);
    /// The account load: the current line's accounts into cdsContas and the mirror,
    /// after any pending account change was sent. When they cannot be loaded the
    /// accounts and the mirror are emptied and the lines page is shown.
    void CarregaContas();
    /// The account save: send, HabilitaBotoes, mirror, stCodigoAntigo cleared.
    void SalvaContas();
    /// Sends the accounts' pending changes (setContasInf), if any; a refusal reloads
    /// the current line's accounts and the mirror.
    void EnviaContas();
    /// getContasInf for the current line into cdsContas, then the mirror. When the
    /// accounts cannot be loaded they are emptied with the mirror (EsvaziaContas).
    void LeContas();
    /// Empties the accounts and the mirror and shows the lines page.
    void EsvaziaContas();
    /// Empties the lines locally (nothing is sent), then the accounts and the mirror
    /// (EsvaziaContas), unless they hold changes not yet sent (those stay, hidden,
    /// for the next send: they carry their own line), and recomputes the enabling.
    void EsvaziaLinhas();
    /// After the lines were replaced: the accounts and the mirror are emptied unless
    /// they belong to the current line or hold changes not yet sent.
    void ConfereContasDaLinha();
    /// The guard run when the focus enters the header, which would drop the lines:
    /// the loaded company's unsent changes (accounts, then lines) are sent. When a
    /// send gets no answer, the user is asked whether to discard them: Yes empties
    /// lines and accounts, and the header is entered; No sends the focus back to the
    /// grid of the page shown and returns false (the header's exit handlers do
    /// nothing meanwhile). After a refusal, which drops what was refused, nothing is
    /// pending and the header is entered.
    bool LiberaLinhas();
    /// The next line or account-row number from the server; without one the post
    /// does not take place and the user is told.
    double NumeroNovoLinha();
    double NumeroNovaConta();
    /// Another row of cdsContas (stored or not) holds the account code, letter case
    /// ignored.
    bool OutraContaComCodigo(const std::string& codigo) const;
    /// Whether something typed has not reached the server: a change pending in
    /// either record set, or a row being edited or inserted.
    bool HaAlteracoesNaoGravadas() const;

    /// What the lines shown are of, as their last load left it.
    struct TCarga {
        /// The company it sent (a reload after a refusal sends it again).
        std::string Empresa;
        /// The date it sent, which the adjustment follows.
        double Enviada = 0;
        /// The date the server left in dtData, which a posted line carries.
        double Data = 0;
    };
    TCarga m_carga;
    /// NRSEQUENCIAL of the line whose accounts cdsContas and the mirror hold; 0 when
    /// they hold none.
    double m_linhaDasContas = 0;
    /// LiberaLinhas is running: a focus move meanwhile (a check's, or the way back
    /// to the grid) leaves a header that was not entered, and the header's exit
    /// handlers do nothing.
    bool m_devolvendoFoco = false;
    /// A refusal's reload is running: a refusal of its own adjustment drops it
    /// without adjusting again.
    bool m_recarregandoLinhas = false;
};
