/*
 * Builds the base screen that concrete screens derive from: a command bar, a page control with a
 * grid page and a form page, and a navigator, all fed by one data source. The constructor creates
 * the controls and binds their events to handler methods that a derived screen can override. Each
 * command exists as a button and a menu item that run the same code, which usually acts on the
 * data set currently attached to dtsPadrao and does nothing when there is none. The status text is
 * computed from that data set's pending changes and the time noted by NoteSaved.
 */
#include "host/frm/frmpadr.h"

#include "host/db/clientdataset.h"
#include "host/nor/pesquisa.h"

#include <ctime>

namespace {

const char kFindTexts[] = "Localizar|Nenhum registro encontrado.";

// Ownership and placement are separate: the control is created as a component of owner, while
// parent says where it is shown. The command buttons, for instance, belong to the screen but sit
// in panMenu.
template <class T>
T& Place(TComponent& owner, const char* name, TWinControl& parent)
{
    T& control = owner.Create<T>(name);
    control.SetParent(&parent);
    return control;
}

}  // namespace

TfrmPadrao::TfrmPadrao(TComponent* owner) : TForm(owner)
{
    SetFormStyle(TFormStyle::fsMDIChild);

    // The command bar: buttons in the order the user reads them.
    panMenu = &Place<TPanel>(*this, "panMenu", *this);
    // panMenu must exist by now, since AddCommand places each button in it. The menu item comes
    // back through the reference argument and the button as the return value.
    sbtIncluir =
        &AddCommand("sbtIncluir", "mniIncluir", "Incluir", mniIncluir, &TfrmPadrao::sbtIncluirClick, {'I', ssCtrl});
    sbtAlterar =
        &AddCommand("sbtAlterar", "mniAlterar", "Alterar", mniAlterar, &TfrmPadrao::sbtAlterarClick, {'E', ssCtrl});
    sbtExcluir =
        &AddCommand("sbtExcluir", "mniExcluir", "Excluir", mniExcluir, &TfrmPadrao::sbtExcluirClick, {'D', ssCtrl});
    sbtConfirmar = &AddCommand("sbtConfirmar", "mniConfirmar", "Confirmar", mniConfirmar,
                               &TfrmPadrao::sbtConfirmarClick, {'S', ssCtrl});
    sbtCancelar = &AddCommand("sbtCancelar", "mniCancelar", "Cancelar", mniCancelar, &TfrmPadrao::sbtCancelarClick,
                              {'Z', ssCtrl});
    sbtVerificar = &AddCommand("sbtVerificar", "mniVerificar", "Verificar", mniVerificar,
                               &TfrmPadrao::sbtVerificarClick, {VK_F5, ssNone});
    sbtLocalizar = &AddCommand("sbtLocalizar", "mniLocalizar", "Localizar", mniLocalizar,
                               &TfrmPadrao::sbtLocalizarClick, {'F', ssCtrl});
    sbtImprimir = &AddCommand("sbtImprimir", "mniImprimir", "Imprimir", mniImprimir, &TfrmPadrao::sbtImprimirClick,
                              {'P', ssCtrl});
    // VK_F2 - 1 is the key code of F1, as the function keys have consecutive codes.
    sbtAjuda = &AddCommand("sbtAjuda", "mniAjuda", "Ajuda", mniAjuda, &TfrmPadrao::sbtAjudaClick, {VK_F2 - 1, ssNone});
    lblCodTela = &Place<TLabel>(*this, "lblCodTela", *panMenu);

    // Created before the grid, the name text and the navigator, which are each handed its raw
    // pointer below.
    dtsPadrao = std::make_unique<TDataSource>();

    // The pages.
    pgcPadrao = &Place<TCustomPageControl98>(*this, "pgcPadrao", *this);
    tshFolhaDados = &Create<TTabSheet>("tshFolhaDados");
    tshFolhaDados->SetPageControl(pgcPadrao);
    tshFolhaDados->SetCaption("Folha de Dados");
    panDbgPadrao = &Place<TPanel>(*this, "panDbgPadrao", *tshFolhaDados);
    scbFolhaDados = &Place<TPanel>(*this, "scbFolhaDados", *panDbgPadrao);
    dbgPadrao = &Place<TDBGrid>(*this, "dbgPadrao", *scbFolhaDados);
    dbgPadrao->SetDataSource(dtsPadrao.get());
    tshFormulario = &Create<TTabSheet>("tshFormulario");
    tshFormulario->SetPageControl(pgcPadrao);
    tshFormulario->SetCaption("Formulário");
    panFormulario = &Place<TPanel>(*this, "panFormulario", *tshFormulario);
    scbFormulario = &Place<TPanel>(*this, "scbFormulario", *panFormulario);
    // pgcPadrao->OnChange is not bound yet, so choosing the first page here cannot reach
    // pgcPadraoChange.
    pgcPadrao->SetActivePage(*tshFolhaDados);

    // The navigator panel.
    panNavigator = &Place<TPanel>(*this, "panNavigator", *this);
    dbtNome = &Place<TDBText>(*this, "dbtNome", *panNavigator);
    dbtNome->SetDataSource(dtsPadrao.get());
    dbnPadrao = &Place<TDBNavigator>(*this, "dbnPadrao", *panNavigator);
    dbnPadrao->SetDataSource(dtsPadrao.get());

    msgPadrao = &Create<TMessages>("msgPadrao");
    msgMensagensPadroes = &Create<TMessages>("msgMensagensPadroes");
    // The part before the bar is the key that sbtExcluirClick and sbtCancelarClick pass to Msg; a
    // key changed here has to change there too.
    msgMensagensPadroes->SetMessages({"Excl|Confirma exclusão?", "Canc|Cancelar operação?"});

    // Bind by name: the calls go through the virtual handlers, so a derived
    // screen's handler of the same name takes the place of the base one.
    OnCreate = [this](TObject& sender) { FormCreate(sender); };
    OnClose = [this](TObject& sender, TCloseAction& action) { FormClose(sender, action); };
    pgcPadrao->OnChange = [this](TObject& sender) { pgcPadraoChange(sender); };
    dbgPadrao->OnKeyDown = [this](TObject& sender, TWord& key, TShiftState shift) {
        dbgPadraoKeyDown(sender, key, shift);
    };
    // The lambda captures this, which is why the destructor clears the event before tearing
    // anything down.
    dtsPadrao->OnStateChange = [this](TDataSource& sender) { dtsPadraoStateChange(sender); };
}

TfrmPadrao::~TfrmPadrao()
{
    // The components call back into this screen (focus and data events); they go
    // first, while the data source they show is still there.
    dtsPadrao->OnStateChange = nullptr;
    // Left to the base class's destructor, this would happen too late: members of the derived
    // class, dtsPadrao among them, are destroyed before a base destructor runs.
    DestroyComponents();
}

// Creates a button and its menu item as a pair with the same caption and action; the shortcut
// belongs to the menu item. The new item is stored in the caller's member through menuItem.
TButtonFlat& TfrmPadrao::AddCommand(const char* name, const char* menuName, const char* caption, TMenuItem*& menuItem,
                                    void (TfrmPadrao::*handler)(TObject&), TShortCut shortCut)
{
    TButtonFlat& button = Place<TButtonFlat>(*this, name, *panMenu);
    button.SetCaption(caption);
    button.SetHint(caption);
    menuItem = &Create<TMenuItem>(menuName);
    menuItem->SetCaption(caption);
    menuItem->SetShortCut(shortCut);
    // This link is how SetCommandEnabled finds the item that belongs to a button.
    button.SetMenuItem(menuItem);
    // Insert and Edit leave a row to type into: when the keyboard was on the page
    // tabs (or nowhere), it goes to the grid of the page shown, so what the user
    // types next lands in the row's cell instead of being lost on the tabs. A focus
    // elsewhere (an edit of the header) stays, as moving it would run its exit.
    const bool typesNext = handler == &TfrmPadrao::sbtIncluirClick || handler == &TfrmPadrao::sbtAlterarClick;
    auto run = [this, handler, typesNext](TObject& sender) {
        (this->*handler)(sender);
        // Runs after the handler, when the row to type into is there. If the handler throws, the
        // focus stays where it was.
        if (typesNext)
            FocusGridOfActivePage();
    };
    // Button and menu item each keep their own copy of run; it holds only the screen pointer, the
    // handler and the flag, so the copies cannot drift apart.
    button.OnClick = run;
    menuItem->OnClick = run;
    return button;
}

void TfrmPadrao::FocusGridOfActivePage()
{
    TTabSheet* page = pgcPadrao->ActivePage();
    if (page == nullptr)
        return;
    // Moves the focus only when nothing or the page control itself has it.
    if (ActiveControl() != nullptr && ActiveControl() != pgcPadrao)
        return;
    // The page may hold no grid, as the base screen's form page does; the focus then stays put.
    TDBGrid* grid = FirstGrid(*page);
    if (grid != nullptr && grid->CanFocus())
        grid->SetFocus();
}

// Searches depth first in control order. On the data sheet page it descends through panDbgPadrao
// and scbFolhaDados to dbgPadrao. Returns null when no grid is found at any depth.
TDBGrid* TfrmPadrao::FirstGrid(const TWinControl& parent)
{
    for (std::size_t i = 0; i < parent.ControlCount(); ++i) {
        TControl& child = parent.Controls(i);
        if (auto* grid = dynamic_cast<TDBGrid*>(&child))
            return grid;
        if (auto* container = dynamic_cast<TWinControl*>(&child))
            if (TDBGrid* grid = FirstGrid(*container))
                return grid;
    }
    return nullptr;
}

void TfrmPadrao::SetCommandEnabled(TButtonFlat& button, bool enabled)
{
    button.SetEnabled(enabled);
    // Copies the state the button reports after the change rather than the argument, so the item
    // follows the button even if the two differ.
    if (TMenuItem* item = button.MenuItem())
        item->SetEnabled(button.Enabled());
}

int TfrmPadrao::PendingChanges() const
{
    const TClientDataSet* data = dtsPadrao->DataSet();
    // A screen without a data set counts as having nothing pending.
    return data != nullptr ? data->ChangeCount() : 0;
}

// An injected m_clock takes precedence over the system clock, which lets the time be controlled
// from outside.
void TfrmPadrao::NoteSaved() { m_savedAt = m_clock ? m_clock() : std::chrono::system_clock::now(); }

std::string TfrmPadrao::StatusText() const
{
    // Pending changes take precedence over the time of the last save, which shows again once the
    // count is back to 0.
    if (const int pending = PendingChanges(); pending > 0)
        return pending == 1 ? "1 alteração pendente, enviada com a próxima gravação"
                            : std::to_string(pending) + " alterações pendentes, enviadas com a próxima gravação";
    // Empty until NoteSaved has been called for the first time.
    if (!m_savedAt)
        return {};
    const std::time_t t = std::chrono::system_clock::to_time_t(*m_savedAt);
    std::tm tm{};
    // Converts to local time into a caller-owned struct, avoiding the shared buffer of
    // std::localtime. The formatted HH:MM:SS takes 8 characters plus the terminator, well within
    // buf.
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    return std::string("Gravado às ") + buf;
}

void TfrmPadrao::FormCreate(TObject& /*sender*/)
{
    // Checked when the screen is created because the delete and cancel handlers use
    // Application->Dialogs() without testing it. An override that does not call this method skips
    // the check.
    if (Application == nullptr || !Application->HasDialogs())
        throw EInvalidOperation(Name() +
                                ": a aplicação não tem serviço de diálogos; a tela não pode mostrar mensagens");
    pgcPadrao->SetActivePage(*tshFolhaDados);
}

// caFree asks for the screen to be destroyed on closing, not merely hidden.
void TfrmPadrao::FormClose(TObject& /*sender*/, TCloseAction& action) { action = TCloseAction::caFree; }

// This handler and the next two are empty hooks: the constructor already binds them, so a derived
// screen only has to override them.
void TfrmPadrao::pgcPadraoChange(TObject& /*sender*/) {}

void TfrmPadrao::dbgPadraoKeyDown(TObject& /*sender*/, TWord& /*key*/, TShiftState /*shift*/) {}

void TfrmPadrao::dtsPadraoStateChange(TDataSource& /*sender*/) {}

void TfrmPadrao::sbtIncluirClick(TObject& /*sender*/)
{
    if (TClientDataSet* data = dtsPadrao->DataSet())
        data->Insert();
}

void TfrmPadrao::sbtAlterarClick(TObject& /*sender*/)
{
    if (TClientDataSet* data = dtsPadrao->DataSet())
        data->Edit();
}

void TfrmPadrao::sbtExcluirClick(TObject& /*sender*/)
{
    TClientDataSet* data = dtsPadrao->DataSet();
    // The data set is tested first, so no question appears when there is nothing to delete. Any
    // answer other than mrYes keeps the row.
    if (data != nullptr && Application->Dialogs().Confirm(msgMensagensPadroes->Msg("Excl")) == TModalResult::mrYes)
        data->Delete();
}

void TfrmPadrao::sbtConfirmarClick(TObject& /*sender*/)
{
    if (TClientDataSet* data = dtsPadrao->DataSet())
        data->Post();
}

void TfrmPadrao::sbtCancelarClick(TObject& /*sender*/)
{
    TClientDataSet* data = dtsPadrao->DataSet();
    // As with deleting, only mrYes goes on; otherwise the edit in progress is kept.
    if (data != nullptr && Application->Dialogs().Confirm(msgMensagensPadroes->Msg("Canc")) == TModalResult::mrYes)
        data->Cancel();
}

// The base screen has no action for this command, nor for printing and help below; their buttons
// and shortcuts exist and do nothing until a derived screen overrides the handler.
void TfrmPadrao::sbtVerificarClick(TObject& /*sender*/) {}

void TfrmPadrao::sbtLocalizarClick(TObject& /*sender*/)
{
    if (dtsPadrao->DataSet() != nullptr)
        Pesquisar(*dtsPadrao, kFindTexts, false, true);
}

void TfrmPadrao::sbtImprimirClick(TObject& /*sender*/) {}

void TfrmPadrao::sbtAjudaClick(TObject& /*sender*/) {}
