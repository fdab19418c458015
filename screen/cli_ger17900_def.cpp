// The definition of the screen GER17900: its components with their settings, the
// three record sets' fields, both message tables and every event binding. The
// constructor reads it once, before the creation handler runs.
#include "screen/cli_ger17900.h"

#include "host/config/config.h"

namespace {

template <class T>
T& Posiciona(TComponent& dono, const char* nome, TWinControl& pai)
{
    T& controle = dono.Create<T>(nome);
    controle.SetParent(&pai);
    return controle;
}

struct TDefinicaoCampo {
    const char* Nome;
    TFieldType Tipo;
    int Tamanho;
    bool Visivel;
    const char* Rotulo;  // null: the field name
};

TField* DefineCampo(TClientDataSet& dados, const TDefinicaoCampo& definicao)
{
    TField& campo = dados.AddField(definicao.Nome, definicao.Tipo, definicao.Tamanho);
    campo.SetVisible(definicao.Visivel);
    if (definicao.Rotulo != nullptr)
        campo.SetDisplayLabel(definicao.Rotulo);
    return &campo;
}

constexpr TDefinicaoCampo kLinhas[] = {
    {"NRSEQY672", TFieldType::ftFloat, 0, false, nullptr},
    {"CDREGY672", TFieldType::ftFloat, 0, true, "Código"},
    {"DSREGY672", TFieldType::ftString, 500, true, "Descrição"},
    {"CDEMPRESA", TFieldType::ftString, 2, false, nullptr},
    {"DTREFERENCIA", TFieldType::ftDateTime, 0, false, nullptr},
    {"IDTIPO", TFieldType::ftString, 1, true, "Tipo"},
    {"VRREGY672EMPR", TFieldType::ftFloat, 0, true, "Valor"},
    {"NRSEQUENCIAL", TFieldType::ftFloat, 0, false, nullptr},
};

constexpr TDefinicaoCampo kContas[] = {
    {"NRSEQUENCIAL", TFieldType::ftFloat, 0, true, nullptr},
    {"CDCONTCTBL", TFieldType::ftString, 20, true, "Conta"},
    {"NMCONTCTBL", TFieldType::ftString, 40, true, "Nome"},
    {"NRSEQY672EMPR", TFieldType::ftFloat, 0, true, nullptr},
};

const TDBGridOptions kOpcoesDaGrade = {dgEditing,  dgTitles, dgColumnResize,        dgColLines,
                                       dgRowLines, dgTabs,   dgAlwaysShowSelection, dgConfirmDelete};

TColumn& AcrescentaColuna(TDBGrid& grade, const char* campo)
{
    TColumn& coluna = grade.Columns().Add();
    coluna.SetFieldName(campo);
    return coluna;
}

}  // namespace

TfrmOutrasInf::TfrmOutrasInf(TComponent* owner) : TfrmPadrao(owner)
{
    SetName("frmOutrasInf");
    SetCaption("Outras Informações (Lucro Presumido)");
    DefineMensagens();
    DefineConjuntosDeDados();
    DefineComponentes();
    DefineGrades();
    LigaEventos();
    PreparaTratadores();
    PreparaBarraDeEstado();
}

void TfrmOutrasInf::DefineMensagens()
{
    msgPadrao->SetMessages({
        "C|Saldo de Conta Contábil",
        "V|Valor",
        "N|Não utilizado",
        "CONTA|Conta Contábil",
        "CONTA_N|Conta Contábil não cadastrada.",
        "TIPO_INV|Tipo inválido. Favor selecionar entre os disponíveis.",
        "VALOR_DEV|Valor deve ser informado.",
        "CONTA_JA|Conta Contábil já cadastrada.",
        "CONTA_DEV|Conta Contábil deve ser informada.",
        "EMPR_DEV|Empresa deve ser informada.",
        "EMPR_N|Empresa não cadastrada.",
        "DATA_DEV|Data de referência deve ser informada.",
        "L|Livro Caixa",
        "O|Competência",
        "IDLO_INV|Tipo inválido! Este tipo deve ser informado somente para o código 20 (Regime de Apuração das "
        "Receitas).",
        "IDLO_DEV|Identificador inválido! Para o código 20 deve-se, obrigatoriamente, informar o identificador de "
        "\"Livro Caixa\" ou \"Competência\".",
        "A|Lançamentos Contábeis",
        "ANO_MIN_2014|Ano mínimo para referência é 2014.",
    });
    msgMensagensPadroes->SetMessages({
        "Excl|Confirma exclusão?",
        "Canc|Cancelar operação?",
        "IDLO_INV|Identificador inválido! Este identificador deve ser utilizado somente para o código 20 (Regime de "
        "Apuração das Receitas).",
    });
}

void TfrmOutrasInf::DefineConjuntosDeDados()
{
    cdsOutrasInf = std::make_unique<TClientDataSet>("cdsOutrasInf");
    cdsOutrasInfNRSEQY672 = DefineCampo(*cdsOutrasInf, kLinhas[0]);
    cdsOutrasInfCDREGY672 = DefineCampo(*cdsOutrasInf, kLinhas[1]);
    cdsOutrasInfDSREGY672 = DefineCampo(*cdsOutrasInf, kLinhas[2]);
    cdsOutrasInfCDEMPRESA = DefineCampo(*cdsOutrasInf, kLinhas[3]);
    cdsOutrasInfDTREFERENCIA = DefineCampo(*cdsOutrasInf, kLinhas[4]);
    cdsOutrasInfIDTIPO = DefineCampo(*cdsOutrasInf, kLinhas[5]);
    cdsOutrasInfVRREGY672EMPR = DefineCampo(*cdsOutrasInf, kLinhas[6]);
    cdsOutrasInfNRSEQUENCIAL = DefineCampo(*cdsOutrasInf, kLinhas[7]);

    cdsContas = std::make_unique<TClientDataSet>("cdsContas");
    cdsContasNRSEQUENCIAL = DefineCampo(*cdsContas, kContas[0]);
    cdsContasCDCONTCTBL = DefineCampo(*cdsContas, kContas[1]);
    cdsContasNMCONTCTBL = DefineCampo(*cdsContas, kContas[2]);
    cdsContasNRSEQY672EMPR = DefineCampo(*cdsContas, kContas[3]);

    cdsContasEspelho = std::make_unique<TClientDataSet>("cdsContasEspelho");
    cdsContasEspelhoNRSEQUENCIAL = DefineCampo(*cdsContasEspelho, kContas[0]);
    cdsContasEspelhoCDCONTCTBL = DefineCampo(*cdsContasEspelho, kContas[1]);
    cdsContasEspelhoNMCONTCTBL = DefineCampo(*cdsContasEspelho, kContas[2]);
    cdsContasEspelhoNRSEQY672EMPR = DefineCampo(*cdsContasEspelho, kContas[3]);

    dtsPadrao->SetDataSet(cdsOutrasInf.get());
    dtsContas = std::make_unique<TDataSource>(cdsContas.get());

    qryEmpresa = std::make_unique<TADOIBQuery>("qryEmpresa");
    DefineQryEmpresa(*qryEmpresa);
    qryEmpresaCDEMPRESA = &qryEmpresa->FieldByName("CDEMPRESA");
    qryEmpresaNMEMPRESA = &qryEmpresa->FieldByName("NMEMPRESA");
    qryContCtbl = std::make_unique<TADOIBQuery>("qryContCtbl");
    DefineQryContCtbl(*qryContCtbl);
    qryContCtblCDCONTCTBL = &qryContCtbl->FieldByName("CDCONTCTBL");
    qryContCtblNMCONTCTBL = &qryContCtbl->FieldByName("NMCONTCTBL");
    dtsEmpresa = std::make_unique<TDataSource>(&qryEmpresa->Query());
    dtsContCtbl = std::make_unique<TDataSource>(&qryContCtbl->Query());

    // ServerName "GER17900.rdmOutrasInf", ThrowException false; the before-connect
    // handler is bound with the other events.
    netOutrasInf = std::make_unique<TNetConnection>();
    SetupNetOutrasInf(*netOutrasInf);
}

void TfrmOutrasInf::DefineComponentes()
{
    lblCodTela->SetCaption("GER17900");
    sbtAjuda->SetVisible(false);
    mniAjuda->SetVisible(false);
    sbtImprimir->SetEnabled(false);
    mniImprimir->SetEnabled(false);

    // The header, across the top between the command bar and the pages.
    panEmpresa = &Posiciona<TPanel>(*this, "panEmpresa", *this);
    lblEmpresa = &Posiciona<TLabel>(*this, "lblEmpresa", *panEmpresa);
    lblEmpresa->SetFontBold(true);
    medCdEmpresa = &Posiciona<TMaskEdit>(*this, "medCdEmpresa", *panEmpresa);
    medCdEmpresa->SetEditMask("99;0; ");
    medCdEmpresa->SetMaxLength(2);
    btpEmpresa = &Create<TBtnPesquisa>("btpEmpresa");
    btpEmpresa->SetParent(panEmpresa);
    btpEmpresa->SetHint("Pesquisar");
    btpEmpresa->SetAssociate(medCdEmpresa);
    btpEmpresa->SetDataSource(dtsEmpresa.get());
    medNmEmpresa = &Posiciona<TMaskEdit>(*this, "medNmEmpresa", *panEmpresa);
    medNmEmpresa->SetEnabled(false);
    lblRef = &Posiciona<TLabel>(*this, "lblRef", *panEmpresa);
    lblRef->SetFontBold(true);
    medRef = &Posiciona<TMaskEdit>(*this, "medRef", *panEmpresa);
    medRef->SetEditMask("9999;1; ");
    medRef->SetMaxLength(4);
    medRef->SetText("    ");

    // Tab order in the header: company code, year, company name.
    medCdEmpresa->SetTabOrder(0);
    medRef->SetTabOrder(1);
    medNmEmpresa->SetTabOrder(2);
    // Top level: header, command bar, pages, navigator.
    panEmpresa->SetTabOrder(0);
    panMenu->SetTabOrder(1);
    pgcPadrao->SetTabOrder(2);
    panNavigator->SetTabOrder(3);
    // Tab from the header goes to the grid of the page shown, never to the page
    // tabs themselves: the keyboard turns pages with Ctrl+Tab and Ctrl+PgDn.
    pgcPadrao->SetTabStop(false);

    // Changes that a failed send left pending go by this command (Ctrl+S while
    // browsing: Confirmar has the same keys while a row is being edited).
    sbtEnviar = &Posiciona<TButtonFlat>(*this, "sbtEnviar", *panMenu);
    sbtEnviar->SetCaption("Enviar alterações pendentes");
    sbtEnviar->SetHint("Enviar alterações pendentes");
    mniEnviar = &Create<TMenuItem>("mniEnviar");
    mniEnviar->SetCaption("Enviar alterações pendentes");
    mniEnviar->SetShortCut({'S', ssCtrl});
    sbtEnviar->SetMenuItem(mniEnviar);
    sbtEnviar->OnClick = [this](TObject& sender) { sbtEnviarClick(sender); };
    mniEnviar->OnClick = sbtEnviar->OnClick;
    sbtEnviar->SetVisible(false);
    mniEnviar->SetVisible(false);

    // Alt + the underlined letter: Empresa, Referência, the two pages.
    lblEmpresa->SetCaption("&Empresa");
    lblEmpresa->SetFocusControl(medCdEmpresa);
    lblRef->SetCaption("Re&ferência");
    lblRef->SetFocusControl(medRef);
    tshFolhaDados->SetCaption("Folha de &Dados");
    tshFormulario->SetCaption("Con&tas Contábeis");
    dbgContas = &Posiciona<TDBGrid>(*this, "dbgContas", *scbFormulario);
    dbgContas->SetDataSource(dtsContas.get());

    dbtNome->SetDataField("DSREGY672");
    dbnPadrao->Hints().clear();
}

void TfrmOutrasInf::DefineGrades()
{
    dbgPadrao->SetOptions(kOpcoesDaGrade);
    dbgPadrao->Columns().Clear();
    TColumn& codigo = AcrescentaColuna(*dbgPadrao, "CDREGY672");
    codigo.SetTitleCaption("Código");
    codigo.SetReadOnly(true);
    TColumn& descricao = AcrescentaColuna(*dbgPadrao, "DSREGY672");
    descricao.SetTitleCaption("Descrição");
    descricao.SetReadOnly(true);
    TColumn& tipo = AcrescentaColuna(*dbgPadrao, "IDTIPO");
    tipo.SetTitleCaption("Tipo");
    tipo.PickList() = {msgPadrao->Msg("N"), msgPadrao->Msg("C"), msgPadrao->Msg("V"), msgPadrao->Msg("A")};
    TColumn& valor = AcrescentaColuna(*dbgPadrao, "VRREGY672EMPR");
    valor.SetTitleCaption("Valor");

    dbgContas->SetOptions(kOpcoesDaGrade);
    TColumn& conta = AcrescentaColuna(*dbgContas, "CDCONTCTBL");
    conta.SetTitleCaption("Conta");
    conta.SetButtonStyle(TColumnButtonStyle::cbsEllipsis);
    TColumn& nome = AcrescentaColuna(*dbgContas, "NMCONTCTBL");
    nome.SetTitleCaption("Nome");
    nome.SetReadOnly(true);
}

void TfrmOutrasInf::LigaEventos()
{
    OnShow = [this](TObject& sender) { FormShow(sender); };
    OnCloseQuery = [this](TObject& sender, bool& canClose) { FormCloseQuery(sender, canClose); };
    netOutrasInf->BeforeConnect = [this](TNetConnection& sender) { netOutrasInfBeforeConnect(sender); };

    panEmpresa->OnEnter = [this](TObject& sender) { panEmpresaEnter(sender); };
    panEmpresa->OnExit = [this](TObject& sender) { panEmpresaExit(sender); };
    medCdEmpresa->OnChange = [this](TObject& sender) { medCdEmpresaChange(sender); };
    medCdEmpresa->OnEnter = [this](TObject& sender) { medCdEmpresaEnter(sender); };
    medCdEmpresa->OnExit = [this](TObject& sender) { medCdEmpresaExit(sender); };
    btpEmpresa->OnBeforePesq = [this](TObject& sender, bool& flag) { btpEmpresaBeforePesq(sender, flag); };
    btpEmpresa->OnAfterPesq = [this](TObject& sender) { btpEmpresaAfterPesq(sender); };

    dbgPadrao->OnCellClick = [this](TColumn& column) { dbgPadraoCellClick(column); };
    dtsPadrao->OnDataChange = [this](TDataSource& sender, TField* field) { dtsPadraoDataChange(sender, field); };
    medRef->OnChange = [this](TObject& sender) { medRefChange(sender); };
    dbgPadrao->OnColEnter = [this](TObject& sender) { dbgPadraoColEnter(sender); };
    dbgPadrao->OnEditButtonClick = [this](TObject& sender) { dbgPadraoEditButtonClick(sender); };
    dbgPadrao->OnKeyPress = [this](TObject& sender, char32_t& key) { dbgPadraoKeyPress(sender, key); };

    cdsOutrasInfIDTIPO->OnChange = [this](TField& sender) { cdsOutrasInfIDTIPOChange(sender); };
    cdsOutrasInfIDTIPO->OnGetText = [this](TField& sender, std::string& text, bool displayText) {
        cdsOutrasInfIDTIPOGetText(sender, text, displayText);
    };
    cdsOutrasInfIDTIPO->OnSetText = [this](TField& sender, const std::string& text) {
        cdsOutrasInfIDTIPOSetText(sender, text);
    };
    cdsOutrasInfVRREGY672EMPR->OnGetText = [this](TField& sender, std::string& text, bool displayText) {
        cdsOutrasInfVRREGY672EMPRGetText(sender, text, displayText);
    };
    cdsOutrasInf->BeforeInsert = [this](TClientDataSet& data) { cdsOutrasInfBeforeInsert(data); };
    cdsOutrasInf->BeforePost = [this](TClientDataSet& data) { cdsOutrasInfBeforePost(data); };
    cdsOutrasInf->AfterPost = [this](TClientDataSet& data) { cdsOutrasInfAfterPost(data); };
    cdsOutrasInf->AfterDelete = [this](TClientDataSet& data) { cdsOutrasInfAfterDelete(data); };
    cdsOutrasInf->AfterScroll = [this](TClientDataSet& data) { cdsOutrasInfAfterScroll(data); };

    cdsContas->AfterEdit = [this](TClientDataSet& data) { cdsContasAfterEdit(data); };
    cdsContas->BeforePost = [this](TClientDataSet& data) { cdsContasBeforePost(data); };
    cdsContas->OnNewRecord = [this](TClientDataSet& data) { cdsContasNewRecord(data); };
    cdsContas->AfterPost = [this](TClientDataSet& data) { cdsContasAfterPost(data); };
    cdsContas->BeforeDelete = [this](TClientDataSet& data) { cdsContasBeforeDelete(data); };
    cdsContas->AfterDelete = [this](TClientDataSet& data) { cdsContasAfterDelete(data); };
    dbgContas->OnEditButtonClick = [this](TObject& sender) { dbgContasEditButtonClick(sender); };
    dbgContas->OnColExit = [this](TObject& sender) { dbgContasColExit(sender); };
    for (TField* conta : {cdsContasCDCONTCTBL, &qryContCtblCDCONTCTBL->Field()})
        conta->OnGetText = [this](TField& sender, std::string& text, bool displayText) {
            CodigoContaGetText(sender, text, displayText);
        };

    dtsContas->OnStateChange = [this](TDataSource& sender) { dtsContasStateChange(sender); };
}

void TfrmOutrasInf::PreparaTratadores()
{
    const TLocaleConfig& locale = CurrentConfig().Locale;
    cdsOutrasInf->SetFormatSettings({locale.DecimalSeparator, locale.ThousandSeparator});
    cdsOutrasInf->BeforeScroll = [this](TClientDataSet& data) { cdsOutrasInfBeforeScroll(data); };
    pgcPadrao->OnChanging = [this](TObject& sender, bool& allowChange) { pgcPadraoChanging(sender, allowChange); };
    cdsOutrasInfVRREGY672EMPR->OnValidate = [this](TField& sender, const TValue& value) {
        cdsOutrasInfVRREGY672EMPRValidate(sender, value);
    };
}
