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
#include "host/db/messagetable.h"
#include "host/nor/consiste.h"
#include "host/vcl/forms.h"
#include "host/vcl/sysutils.h"

#include <exception>
#include <string_view>
#include <utility>

namespace {

// The messages of this unit, looked up by key; {1} is the server's own text.
constexpr TMessageText kMensagens[] = {
    {"RECUSA_LINHAS", "{1}\nA alteração das linhas foi descartada; as linhas serão recarregadas do servidor."},
    {"RECUSA_CONTAS", "{1}\nA alteração das contas contábeis foi descartada; as contas contábeis da linha serão "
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
    {"TROCAR", "Existem alterações não gravadas no servidor. Descartá-las e trocar de empresa?"},
};

std::string Mensagem(std::string_view key, std::string argument = {})
{
    return MessageText(kMensagens, key, {std::move(argument)});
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
    const std::string empresa = recarga ? m_carga.Empresa : medCdEmpresa->Text();
    // The date the load is sent with: the server may write another one back into
    // dtData, which the lines saved afterwards carry, but the adjustment follows
    // the date asked for.
    const double enviada = dtData;
    const char* const semResposta = recarga ? "RECARGA_LINHAS" : "CARGA_LINHAS";
    // A load that fails leaves the lines only when they are the ones it asked for:
    // lines of another company or date must not stay under the header that asked.
    const bool mesmasLinhas =
        !recarga && empresa == m_carga.Empresa && (enviada == m_carga.Enviada || enviada == m_carga.Data);
    const auto falhou = [&] {
        if (!mesmasLinhas)
            EsvaziaLinhas();
    };
    boost::json::value linhas;
    try {
        linhas = getInformacoes(*netOutrasInf, empresa, dtData);
    } catch (const ERefusedByServer& e) {
        falhou();
        MensErro(e.what(), true);
        Abort();
    } catch (const ENoServerAnswer&) {
        falhou();
        MensErro(Mensagem(semResposta), true);
        Abort();
    } catch (const EPacketError& e) {
        falhou();
        PacoteInvalido("getInformacoes", e, semResposta);
    }
    // Set before the lines are replaced: the moves that replacing them sets off
    // (the accounts of the first line) already belong to them. A packet that the
    // record set refuses leaves the lines as they were.
    const TCarga anterior = std::exchange(m_carga, TCarga{empresa, enviada, dtData});
    try {
        cdsOutrasInf->SetData(linhas);
    } catch (const EPacketError& e) {
        m_carga = anterior;
        falhou();
        PacoteInvalido("getInformacoes", e, semResposta);
    }
    ConfereContasDaLinha();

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
    AjustaLinhasDoAno(enviada);
}

void TfrmOutrasInf::EsvaziaLinhas()
{
    cdsOutrasInf->EmptyDataSet();
    if (cdsContas->ChangeCount() == 0) {
        EsvaziaContas();
        return;
    }
    if (pgcPadrao->ActivePage() != tshFolhaDados)
        pgcPadrao->SetActivePage(*tshFolhaDados);
    HabilitaBotoes();
}

void TfrmOutrasInf::ConfereContasDaLinha()
{
    const bool daLinha = !cdsOutrasInf->IsEmpty() && cdsOutrasInfNRSEQUENCIAL->AsFloat() == m_linhaDasContas;
    if (!daLinha && cdsContas->ChangeCount() == 0 && (!cdsContas->IsEmpty() || !cdsContasEspelho->IsEmpty()))
        EsvaziaContas();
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
    const double linha = cdsOutrasInfNRSEQUENCIAL->AsFloat();
    try {
        contas = getContasInf(*netOutrasInf, linha);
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
    m_linhaDasContas = linha;
    cdsContasEspelho->SetData(cdsContas->Data());
}

void TfrmOutrasInf::EsvaziaContas()
{
    // Another line's accounts must not stay where the current line's belong: a new
    // account would be checked against them, a delete would remove one of them.
    cdsContas->EmptyDataSet();
    cdsContasEspelho->EmptyDataSet();
    m_linhaDasContas = 0;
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

// ---- leaving the lines, closing ----------------------------------------------------------

bool TfrmOutrasInf::LiberaLinhas()
{
    if (PendingChanges() == 0)
        return true;
    // Whatever moves the focus meanwhile (a check's message, the way back) leaves a
    // header that was not entered.
    struct TDevolvendo {
        bool& Flag;
        explicit TDevolvendo(bool& flag) : Flag(flag) { Flag = true; }
        ~TDevolvendo() { Flag = false; }
        TDevolvendo(const TDevolvendo&) = delete;
        TDevolvendo& operator=(const TDevolvendo&) = delete;
    } devolvendo(m_devolvendoFoco);
    // The focus is still on its way into the header (a check may have taken it to
    // the grid).
    const auto entrando = [this] {
        const TWinControl* ativo = ActiveControl();
        return ativo != nullptr && panEmpresa->ContainsControl(*ativo);
    };
    try {
        // The accounts first: they are of a line of the loaded company.
        if (cdsContas->ChangeCount() > 0)
            SalvaContas();
        EnviaLinhasPendentes();
        return entrando();
    } catch (...) {
        // The send's own message has been shown (a silent abort shows nothing more).
        Application->ShowException(std::current_exception());
    }
    // A refusal dropped what was refused and reloaded the rest (a check of the
    // reload's adjustment may have taken the focus to the grid).
    if (PendingChanges() == 0)
        return entrando();
    if (Application->Dialogs().Confirm(Mensagem("TROCAR")) == TModalResult::mrYes) {
        cdsContas->EmptyDataSet();
        EsvaziaLinhas();
        return true;
    }
    // Back to the lines as they were: a year typed in the header, which is left
    // without being accepted, is put back to theirs.
    int ano = 0, mes = 0, dia = 0;
    DecodeDate(m_carga.Enviada, ano, mes, dia);
    medRef->SetText(std::to_string(ano));
    TDBGrid& grade = pgcPadrao->ActivePage() == tshFormulario ? *dbgContas : *dbgPadrao;
    grade.SetFocus();
    return false;
}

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
