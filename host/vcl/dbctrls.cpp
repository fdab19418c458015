/*
 * Shows one field of a data source's current row as text, and moves that row with four buttons.
 * Neither control keeps a copy of the data: the callbacks of its data link only fire ViewChanged,
 * and getters such as Caption and ButtonEnabled then read the record set afresh. Both destructors
 * empty the view notifier before detaching the link, so callbacks raised by the detaching reach no
 * view.
 */
#include "host/vcl/dbctrls.h"

#include "host/db/clientdataset.h"
#include "host/db/field.h"
#include "host/vcl/forms.h"

TDBText::TDBText(TComponent* owner) : TControl(owner) {}

TDBText::~TDBText()
{
    OnViewChanged = TViewNotifier{};
    m_link.SetDataSource(nullptr);
}

void TDBText::SetDataSource(TDataSource* source) { m_link.SetDataSource(source); }

void TDBText::SetDataField(const std::string& name)
{
    m_dataField = name;
    ViewChanged();
}

TField* TDBText::Field() const
{
    TClientDataSet* ds = m_link.DataSet();
    return m_link.Active() && ds ? ds->FindField(m_dataField) : nullptr;
}

std::string TDBText::Caption() const
{
    TField* field = Field();
    return field ? field->DisplayText() : std::string{};
}

TDBNavigator::TDBNavigator(TComponent* owner) : TWinControl(owner) {}

TDBNavigator::~TDBNavigator()
{
    OnViewChanged = TViewNotifier{};
    m_link.SetDataSource(nullptr);
}

void TDBNavigator::SetDataSource(TDataSource* source) { m_link.SetDataSource(source); }

std::string TDBNavigator::ButtonHint(TNavigateBtn button) const
{
    static const char* const kDefault[] = {"Primeiro registro", "Registro anterior", "Próximo registro",
                                           "Último registro"};
    // Hints override the defaults entry by entry: with two hints set, nbNext (index 2) still gets
    // kDefault[2].
    const auto index = static_cast<std::size_t>(button);
    if (index < m_hints.size())
        return m_hints[index];
    return kDefault[index];
}

bool TDBNavigator::ButtonEnabled(TNavigateBtn button) const
{
    TClientDataSet* ds = m_link.DataSet();
    if (!m_link.Active() || !ds || ds->IsEmpty() || !EnabledInChain())
        return false;
    // On row 1 of 3 only Next and Last are enabled; a single row disables all four.
    switch (button) {
    case TNavigateBtn::nbFirst:
    case TNavigateBtn::nbPrior: return ds->RecNo() > 1;
    case TNavigateBtn::nbNext:
    case TNavigateBtn::nbLast: return ds->RecNo() < ds->RecordCount();
    }
    return false;
}

bool TDBNavigator::BtnClick(TNavigateBtn button)
{
    if (!ButtonEnabled(button) || !Showing())
        return false;
    // The open edit ends before anything else happens, so an exception here stops the click before
    // BeforeAction and the move.
    if (TForm* form = ParentForm())
        form->EndEdit();
    if (BeforeAction)
        BeforeAction(*this, button);
    TClientDataSet& ds = *m_link.DataSet();
    switch (button) {
    case TNavigateBtn::nbFirst: ds.First(); break;
    case TNavigateBtn::nbPrior: ds.Prior(); break;
    case TNavigateBtn::nbNext: ds.Next(); break;
    case TNavigateBtn::nbLast: ds.Last(); break;
    }
    if (OnClick)
        OnClick(*this, button);
    return true;
}
