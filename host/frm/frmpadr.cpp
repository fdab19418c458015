#include "host/frm/frmpadr.h"

#include "host/db/clientdataset.h"
#include "host/nor/pesquisa.h"

namespace {

const char kFindTexts[] = "Localizar|Nenhum registro encontrado.";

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
    sbtIncluir = &AddCommand("sbtIncluir", "mniIncluir", "Incluir", mniIncluir, &TfrmPadrao::sbtIncluirClick);
    sbtAlterar = &AddCommand("sbtAlterar", "mniAlterar", "Alterar", mniAlterar, &TfrmPadrao::sbtAlterarClick);
    sbtExcluir = &AddCommand("sbtExcluir", "mniExcluir", "Excluir", mniExcluir, &TfrmPadrao::sbtExcluirClick);
    sbtConfirmar =
        &AddCommand("sbtConfirmar", "mniConfirmar", "Confirmar", mniConfirmar, &TfrmPadrao::sbtConfirmarClick);
    sbtCancelar = &AddCommand("sbtCancelar", "mniCancelar", "Cancelar", mniCancelar, &TfrmPadrao::sbtCancelarClick);
    sbtVerificar =
        &AddCommand("sbtVerificar", "mniVerificar", "Verificar", mniVerificar, &TfrmPadrao::sbtVerificarClick);
    sbtLocalizar =
        &AddCommand("sbtLocalizar", "mniLocalizar", "Localizar", mniLocalizar, &TfrmPadrao::sbtLocalizarClick);
    sbtImprimir = &AddCommand("sbtImprimir", "mniImprimir", "Imprimir", mniImprimir, &TfrmPadrao::sbtImprimirClick);
    sbtAjuda = &AddCommand("sbtAjuda", "mniAjuda", "Ajuda", mniAjuda, &TfrmPadrao::sbtAjudaClick);
    lblCodTela = &Place<TLabel>(*this, "lblCodTela", *panMenu);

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
    pgcPadrao->SetActivePage(*tshFolhaDados);

    // The navigator panel.
    panNavigator = &Place<TPanel>(*this, "panNavigator", *this);
    dbtNome = &Place<TDBText>(*this, "dbtNome", *panNavigator);
    dbtNome->SetDataSource(dtsPadrao.get());
    dbnPadrao = &Place<TDBNavigator>(*this, "dbnPadrao", *panNavigator);
    dbnPadrao->SetDataSource(dtsPadrao.get());

    msgPadrao = &Create<TMessages>("msgPadrao");
    msgMensagensPadroes = &Create<TMessages>("msgMensagensPadroes");
    msgMensagensPadroes->SetMessages({"Excl|Confirma exclusão?", "Canc|Cancelar operação?"});

    // Bind by name: the calls go through the virtual handlers, so a derived
    // screen's handler of the same name takes the place of the base one.
    OnCreate = [this](TObject& sender) { FormCreate(sender); };
    OnClose = [this](TObject& sender, TCloseAction& action) { FormClose(sender, action); };
    pgcPadrao->OnChange = [this](TObject& sender) { pgcPadraoChange(sender); };
    dbgPadrao->OnKeyDown = [this](TObject& sender, TWord& key, TShiftState shift) {
        dbgPadraoKeyDown(sender, key, shift);
    };
    dtsPadrao->OnStateChange = [this](TDataSource& sender) { dtsPadraoStateChange(sender); };
}

TfrmPadrao::~TfrmPadrao()
{
    // The components call back into this screen (focus and data events); they go
    // first, while the data source they show is still there.
    dtsPadrao->OnStateChange = nullptr;
    DestroyComponents();
}

TButtonFlat& TfrmPadrao::AddCommand(const char* name, const char* menuName, const char* caption, TMenuItem*& menuItem,
                                    void (TfrmPadrao::*handler)(TObject&))
{
    TButtonFlat& button = Place<TButtonFlat>(*this, name, *panMenu);
    button.SetCaption(caption);
    button.SetHint(caption);
    menuItem = &Create<TMenuItem>(menuName);
    menuItem->SetCaption(caption);
    button.SetMenuItem(menuItem);
    button.OnClick = [this, handler](TObject& sender) { (this->*handler)(sender); };
    menuItem->OnClick = [this, handler](TObject& sender) { (this->*handler)(sender); };
    return button;
}

void TfrmPadrao::SetCommandEnabled(TButtonFlat& button, bool enabled)
{
    button.SetEnabled(enabled);
    if (TMenuItem* item = button.MenuItem())
        item->SetEnabled(button.Enabled());
}

void TfrmPadrao::FormCreate(TObject& /*sender*/)
{
    if (Application == nullptr || !Application->HasDialogs())
        throw EInvalidOperation(Name() +
                                ": a aplicação não tem serviço de diálogos; a tela não pode mostrar mensagens");
    pgcPadrao->SetActivePage(*tshFolhaDados);
}

void TfrmPadrao::FormClose(TObject& /*sender*/, TCloseAction& action) { action = TCloseAction::caFree; }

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
    if (data != nullptr && Application->Dialogs().Confirm(msgMensagensPadroes->Msg("Canc")) == TModalResult::mrYes)
        data->Cancel();
}

void TfrmPadrao::sbtVerificarClick(TObject& /*sender*/) {}

void TfrmPadrao::sbtLocalizarClick(TObject& /*sender*/)
{
    if (dtsPadrao->DataSet() != nullptr)
        Pesquisar(*dtsPadrao, kFindTexts, false, true);
}

void TfrmPadrao::sbtImprimirClick(TObject& /*sender*/) {}

void TfrmPadrao::sbtAjudaClick(TObject& /*sender*/) {}
