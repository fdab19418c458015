/*
 * Takes a click through the visibility and enabled checks, the form's open edit and the
 * before-handler's veto, and only then opens the search.
 */
#include "host/vcl/btnpesquisa.h"

#include "host/vcl/forms.h"

TBtnPesquisa::TBtnPesquisa(TComponent* owner) : TControl(owner) { SetHint("Pesquisar"); }

bool TBtnPesquisa::Click()
{
    if (!Showing() || !EnabledInChain())
        return false;
    if (TForm* form = ParentForm())
        form->EndEdit();
    bool flag = true;
    if (OnBeforePesq)
        OnBeforePesq(*this, flag);
    if (!flag)
        return false;
    // Checked after OnBeforePesq, so that handler can still assign the data source.
    if (!m_dataSource)
        throw EInvalidOperation(Name() + ": botão de pesquisa sem fonte de dados");
    if (!Application)
        throw EInvalidOperation(Name() + ": não há aplicação para mostrar a pesquisa");
    const bool picked = Application->Dialogs().Search(*m_dataSource, m_searchCaption, m_notFound);
    if (picked && OnAfterPesq)
        OnAfterPesq(*this);
    return picked;
}
