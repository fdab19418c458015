#pragma once
// Frmpadr: the base screen of the host's data-entry screens.
//
// Layout (owner: the form; parent shown by indentation):
//   panMenu            command bar: sbtIncluir, sbtAlterar, sbtExcluir, sbtConfirmar,
//                      sbtCancelar, sbtVerificar, sbtLocalizar, sbtImprimir, sbtAjuda,
//                      and the screen-code label lblCodTela
//   pgcPadrao          page control
//     tshFolhaDados    grid page: panDbgPadrao > scbFolhaDados > dbgPadrao
//     tshFormulario    form page: panFormulario > scbFormulario
//   panNavigator       dbtNome (text of the current row), dbnPadrao (navigator)
// Each command button has its menu entry (mniIncluir, ...); a click on either runs
// the same handler. The entries carry the commands' keyboard shortcuts, chosen
// clear of the keys that the grid and the edits use themselves (arrows, Tab, Enter,
// Esc, F2, F4, Alt+Down, Ctrl+Delete, Ctrl+A):
//   Incluir Ctrl+I   Alterar Ctrl+E   Excluir Ctrl+D   Confirmar Ctrl+S
//   Cancelar Ctrl+Z  Verificar F5     Localizar Ctrl+F Imprimir Ctrl+P  Ajuda F1 dtsPadrao is the data source of
//   dbgPadrao, dbtNome and dbnPadrao;
// a screen sets its data set.
//
// The two grid commands are Verify (sbtVerificar: reload the rows of the page shown
// from their source; the base screen has no source and does nothing) and Find
// (sbtLocalizar: the search dialog over the grid's rows, the row picked becomes
// current). Find is the one that users of a long data-entry grid miss most: it
// reaches a line without scrolling, and, unlike a refresh, it never throws away
// what is on the screen. Both act on browsed rows, so a screen enables them
// together.
//
// Events are bound by the base screen to its virtual handlers; a derived screen
// overrides a handler of the same name and, where the contract says so, runs the
// base handler first:
//   OnCreate -> FormCreate            OnClose -> FormClose
//   pgcPadrao.OnChange -> pgcPadraoChange
//   dbgPadrao.OnKeyDown -> dbgPadraoKeyDown
//   dtsPadrao.OnStateChange -> dtsPadraoStateChange
//   sbtXxx.OnClick, mniXxx.OnClick -> sbtXxxClick

#include "host/db/datasource.h"
#include "host/nor/nor_msg.h"
#include "host/nor/pagecontrol98.h"
#include "host/vcl/buttonflat.h"
#include "host/vcl/comctrls.h"
#include "host/vcl/dbctrls.h"
#include "host/vcl/dbgrids.h"
#include "host/vcl/extctrls.h"
#include "host/vcl/forms.h"
#include "host/vcl/menus.h"
#include "host/vcl/stdctrls.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class TfrmPadrao : public TForm {
public:
    explicit TfrmPadrao(TComponent* owner);
    ~TfrmPadrao() override;

    // ---- components -------------------------------------------------------------------
    TPanel* panMenu = nullptr;
    TButtonFlat* sbtIncluir = nullptr;
    TButtonFlat* sbtAlterar = nullptr;
    TButtonFlat* sbtExcluir = nullptr;
    TButtonFlat* sbtConfirmar = nullptr;
    TButtonFlat* sbtCancelar = nullptr;
    TButtonFlat* sbtVerificar = nullptr;
    TButtonFlat* sbtLocalizar = nullptr;
    TButtonFlat* sbtImprimir = nullptr;
    TButtonFlat* sbtAjuda = nullptr;
    TMenuItem* mniIncluir = nullptr;
    TMenuItem* mniAlterar = nullptr;
    TMenuItem* mniExcluir = nullptr;
    TMenuItem* mniConfirmar = nullptr;
    TMenuItem* mniCancelar = nullptr;
    TMenuItem* mniVerificar = nullptr;
    TMenuItem* mniLocalizar = nullptr;
    TMenuItem* mniImprimir = nullptr;
    TMenuItem* mniAjuda = nullptr;
    TLabel* lblCodTela = nullptr;
    TCustomPageControl98* pgcPadrao = nullptr;
    TTabSheet* tshFolhaDados = nullptr;
    TPanel* panDbgPadrao = nullptr;
    TPanel* scbFolhaDados = nullptr;
    TDBGrid* dbgPadrao = nullptr;
    TTabSheet* tshFormulario = nullptr;
    TPanel* panFormulario = nullptr;
    TPanel* scbFormulario = nullptr;
    TPanel* panNavigator = nullptr;
    TDBText* dbtNome = nullptr;
    TDBNavigator* dbnPadrao = nullptr;
    /// The screen's own messages.
    TMessages* msgPadrao = nullptr;
    /// The standard messages: "Excl" (delete question), "Canc" (cancel question).
    TMessages* msgMensagensPadroes = nullptr;
    /// Data source of the grid, the navigator and dbtNome.
    std::unique_ptr<TDataSource> dtsPadrao;

    // ---- status ----------------------------------------------------------------------
    /// The state of the last save, for the status bar: "N alterações pendentes" while
    /// the record sets of PendingChanges hold changes not yet stored, else "Gravado às
    /// HH:MM:SS" once NoteSaved ran, else "".
    std::string StatusText() const override;
    /// Changes held and not yet stored: dtsPadrao's record set's change log.
    virtual int PendingChanges() const;
    /// A save went through now (a record set merged its change log).
    void NoteSaved();
    using TClock = std::function<std::chrono::system_clock::time_point()>;
    /// The clock NoteSaved reads (the system clock until set).
    void SetClock(TClock clock) { m_clock = std::move(clock); }

    // ---- handlers ---------------------------------------------------------------------
    /// Checks that the application can show dialogs (a screen cannot work without:
    /// throws EInvalidOperation) and shows the grid page.
    virtual void FormCreate(TObject& sender);
    /// Sets the close action to caFree: a closed screen is destroyed.
    virtual void FormClose(TObject& sender, TCloseAction& action);
    /// The user changed the page: nothing at this level.
    virtual void pgcPadraoChange(TObject& sender);
    /// A key went down in the grid: nothing beyond the grid's own handling.
    virtual void dbgPadraoKeyDown(TObject& sender, TWord& key, TShiftState shift);
    /// The state of dtsPadrao's data set changed: nothing at this level.
    virtual void dtsPadraoStateChange(TDataSource& sender);
    /// Insert, Edit, Delete (after the "Excl" question), Confirm (Post), Cancel
    /// (after the "Canc" question) on dtsPadrao's data set; nothing without one.
    virtual void sbtIncluirClick(TObject& sender);
    virtual void sbtAlterarClick(TObject& sender);
    virtual void sbtExcluirClick(TObject& sender);
    virtual void sbtConfirmarClick(TObject& sender);
    virtual void sbtCancelarClick(TObject& sender);
    /// Verify: nothing at this level (the base screen knows no source of rows).
    virtual void sbtVerificarClick(TObject& sender);
    /// Find: the search dialog over dtsPadrao's rows.
    virtual void sbtLocalizarClick(TObject& sender);
    /// Print and Help: nothing at this level.
    virtual void sbtImprimirClick(TObject& sender);
    virtual void sbtAjudaClick(TObject& sender);

protected:
    /// Sets a command button, then its menu entry to the state read back from the
    /// button.
    static void SetCommandEnabled(TButtonFlat& button, bool enabled);

private:
    TClock m_clock;
    std::optional<std::chrono::system_clock::time_point> m_savedAt;

    /// Puts the focus on the first grid of the active page when the focus is on the
    /// page control or nowhere.
    void FocusGridOfActivePage();
    static TDBGrid* FirstGrid(const TWinControl& parent);
    TButtonFlat& AddCommand(const char* name, const char* menuName, const char* caption, TMenuItem*& menuItem,
                            void (TfrmPadrao::*handler)(TObject&), TShortCut shortCut);
};
