// What GER17900 does with the application server's answers, and the close of the
// screen while changes are unsent.
//
// A save that the server refuses ({"ok":false,"message":...}) is final: the server
// applied nothing of it and will refuse it again. Its message is shown, the refused
// changes are dropped and the rows concerned are reloaded, so that the screen shows
// what is stored; then the running action ends. A save that gets no usable answer
// (connection lost, time-out, a reply not of the agreed form) may or may not have
// been applied: its changes stay pending and go with the next save, which the
// server accepts again without a second effect. Either way the user reads what
// became of the work; the technical detail is in the host's log.
#include "screen/cli_ger17900.h"

#include "host/config/hostlog.h"
#include "host/nor/consiste.h"
#include "host/vcl/forms.h"
#include "host/vcl/sysutils.h"

#include <exception>
#include <string_view>

namespace {

// The messages of this unit, looked up by key; {0} is the server's own text.
struct TMensagem {
    const char* Key;
    const char* Text;
};
constexpr TMensagem kMensagens[] = {
    {"RECUSA_LINHAS", "{0}\nA alteração das linhas foi descartada; as linhas serão recarregadas do servidor."},
    {"RECUSA_CONTAS", "{0}\nA alteração das contas contábeis foi descartada; as contas contábeis da linha serão "
                      "recarregadas do servidor."},
    {"PENDENTE_LINHAS", "O servidor de aplicação não respondeu à gravação das linhas. A alteração continua pendente "
                        "e será enviada na próxima gravação."},
    {"PENDENTE_CONTAS", "O servidor de aplicação não respondeu à gravação das contas contábeis. A alteração continua "
                        "pendente e será enviada na próxima gravação."},
    {"CARGA_LINHAS", "Não foi possível carregar as linhas: o servidor de aplicação não respondeu. Tente novamente com "
                     "Verificar."},
    {"RECARGA_LINHAS", "Não foi possível recarregar as linhas: o servidor de aplicação não respondeu. A lista de "
                       "linhas foi esvaziada; carregue-a novamente com Verificar."},
    {"CARGA_CONTAS", "Não foi possível carregar as contas contábeis da linha: o servidor de aplicação não respondeu."},
    {"NUMERO_LINHA", "Não foi possível obter do servidor de aplicação o número da linha. A linha continua em edição "
                     "e nada foi gravado."},
    {"NUMERO_CONTA", "Não foi possível obter do servidor de aplicação o número da conta contábil. A conta continua "
                     "em edição e nada foi gravado."},
    {"FECHAR", "Existem alterações não gravadas no servidor. Fechar a tela e descartá-las?"},
};

std::string Mensagem(std::string_view key, std::string_view argument = {})
{
    std::string text;
    for (const TMensagem& m : kMensagens)
        if (key == m.Key)
            text = m.Text;
    if (const std::size_t at = text.find("{0}"); at != std::string::npos)
        text.replace(at, 3, argument);
    return text;
}

// A packet that the record set cannot take is a reply not of the agreed form.
[[noreturn]] void PacoteInvalido(const char* method, const EPacketError& e, std::string_view key)
{
    HostLog(std::string("GER17900: ") + method + ": pacote de dados inválido: " + e.what());
    MensErro(Mensagem(key), true);
    Abort();
}

bool Editando(const TClientDataSet& data) { return data.State() == dsEdit || data.State() == dsInsert; }

}  // namespace

// ---- lines ----------------------------------------------------------------------------

void TfrmOutrasInf::EnviaLinhas()
{
    try {
        EnviaAlteracoes(*netOutrasInf, *cdsOutrasInf, "setOutrasInf");
    } catch (const ERefusedByServer& e) {
        MensErro(Mensagem("RECUSA_LINHAS", e.what()), false);
        CarregaLinhas(TCargaLinhas::Recarga);
        Abort();
    } catch (const ENoServerAnswer&) {
        MensErro(Mensagem("PENDENTE_LINHAS"), true);
        Abort();
    }
}

void TfrmOutrasInf::EnviaLinhasPendentes()
{
    if (cdsOutrasInf->ChangeCount() > 0)
        EnviaLinhas();
}

void TfrmOutrasInf::CarregaLinhas(TCargaLinhas carga)
{
    const bool recarga = carga == TCargaLinhas::Recarga;
    // A reload follows a refusal: the refused changes are in no reply, so replacing
    // or emptying the lines drops them, and nothing that is not stored stays on the
    // screen. Any other load sends what is pending first.
    if (!recarga)
        EnviaLinhasPendentes();
    const std::string empresa = recarga ? m_cdEmpresaCarregada : medCdEmpresa->Text();
    const char* const semResposta = recarga ? "RECARGA_LINHAS" : "CARGA_LINHAS";
    try {
        cdsOutrasInf->SetData(getInformacoes(*netOutrasInf, empresa, dtData));
    } catch (const ERefusedByServer& e) {
        if (recarga)
            cdsOutrasInf->EmptyDataSet();
        MensErro(e.what(), true);
        Abort();
    } catch (const ENoServerAnswer&) {
        if (recarga)
            cdsOutrasInf->EmptyDataSet();
        MensErro(Mensagem(semResposta), true);
        Abort();
    } catch (const EPacketError& e) {
        if (recarga)
            cdsOutrasInf->EmptyDataSet();
        PacoteInvalido("getInformacoes", e, semResposta);
    }
    m_cdEmpresaCarregada = empresa;

    // A refusal of a reload's own adjustment is dropped by a reload that does not
    // adjust again, so a change the server always refuses cannot make the screen
    // reload for ever.
    if (recarga && m_recarregandoLinhas)
        return;
    struct TMarca {
        bool& Flag;
        bool Anterior;
        TMarca(bool& flag, bool value) : Flag(flag), Anterior(flag) { Flag = value; }
        ~TMarca() { Flag = Anterior; }
        TMarca(const TMarca&) = delete;
        TMarca& operator=(const TMarca&) = delete;
    } marca(m_recarregandoLinhas, m_recarregandoLinhas || recarga);
    AjustaLinhasDoAno();
}

double TfrmOutrasInf::NumeroNovoLinha()
{
    try {
        return getPrxOutrasInf(*netOutrasInf);
    } catch (const ENoServerAnswer&) {
        MensErro(Mensagem("NUMERO_LINHA"), true);
        Abort();
    }
}

// ---- accounts -------------------------------------------------------------------------

void TfrmOutrasInf::EnviaContas()
{
    try {
        EnviaAlteracoes(*netOutrasInf, *cdsContas, "setContasInf");
    } catch (const ERefusedByServer& e) {
        MensErro(Mensagem("RECUSA_CONTAS", e.what()), false);
        stCodigoAntigo.clear();
        LeContas();
        HabilitaBotoes();
        Abort();
    } catch (const ENoServerAnswer&) {
        MensErro(Mensagem("PENDENTE_CONTAS"), true);
        Abort();
    }
}

void TfrmOutrasInf::LeContas()
{
    boost::json::value contas;
    try {
        contas = getContasInf(*netOutrasInf, cdsOutrasInfNRSEQUENCIAL->AsFloat());
        cdsContas->SetData(contas);
    } catch (const ERefusedByServer& e) {
        EsvaziaContas();
        MensErro(e.what(), true);
        Abort();
    } catch (const ENoServerAnswer&) {
        EsvaziaContas();
        MensErro(Mensagem("CARGA_CONTAS"), true);
        Abort();
    } catch (const EPacketError& e) {
        EsvaziaContas();
        PacoteInvalido("getContasInf", e, "CARGA_CONTAS");
    }
    cdsContasEspelho->SetData(cdsContas->Data());
}

void TfrmOutrasInf::EsvaziaContas()
{
    // Another line's accounts must not stay where the current line's belong: a new
    // account would be checked against them, a delete would remove one of them.
    cdsContas->EmptyDataSet();
    cdsContasEspelho->EmptyDataSet();
    stCodigoAntigo.clear();
    if (pgcPadrao->ActivePage() != tshFolhaDados)
        pgcPadrao->SetActivePage(*tshFolhaDados);
    HabilitaBotoes();
}

double TfrmOutrasInf::NumeroNovaConta()
{
    try {
        return getPrxContasOutrasInf(*netOutrasInf);
    } catch (const ENoServerAnswer&) {
        MensErro(Mensagem("NUMERO_CONTA"), true);
        Abort();
    }
}

// ---- closing --------------------------------------------------------------------------

bool TfrmOutrasInf::HaAlteracoesNaoGravadas() const
{
    return cdsOutrasInf->ChangeCount() > 0 || cdsContas->ChangeCount() > 0 || Editando(*cdsOutrasInf) ||
           Editando(*cdsContas);
}

void TfrmOutrasInf::FormCloseQuery(TObject& /*sender*/, bool& canClose)
{
    try {
        // What is being typed is stored as moving away would store it, with its
        // checks; a new account row with no code typed in it is let go.
        if (cdsContas->State() == dsInsert && EmptyString(cdsContasCDCONTCTBL->AsString()))
            cdsContas->Cancel();
        for (TClientDataSet* data : {cdsContas.get(), cdsOutrasInf.get()})
            if (Editando(*data))
                data->Post();
        if (cdsContas->ChangeCount() > 0)
            SalvaContas();
        EnviaLinhasPendentes();
        canClose = true;
        return;
    } catch (...) {
        // A check's or a send's own message has been shown (a silent abort shows nothing more).
        Application->ShowException(std::current_exception());
    }
    // A refusal dropped and reloaded what was refused: the screen stays, showing
    // what is stored. Whatever is still unsent is the user's to keep or discard.
    canClose = HaAlteracoesNaoGravadas() && Application->Dialogs().Confirm(Mensagem("FECHAR")) == TModalResult::mrYes;
}
