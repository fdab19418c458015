#pragma once
// The search button: opens the search dialog over a data source, with events
// before the dialog and after a pick.

#include "host/vcl/controls.h"

#include <functional>
#include <string>

class TDataSource;

/// A search button beside an edit (Associate). Click runs, in order:
///   0. the form's open in-place edit is ended (TForm::EndEdit);
///   1. OnBeforePesq(sender, flag), flag true on entry; a handler that sets it
///      false ends the click there;
///   2. the dialog service's Search over DataSource, with SearchCaption and NotFound;
///   3. OnAfterPesq(sender), only when the user picked a row (then the current row).
/// The button never takes the focus. An exception of a step ends the click and
/// travels on.
class TBtnPesquisa : public TControl {
public:
    explicit TBtnPesquisa(TComponent* owner);

    /// The edit the search fills (not owned), or null.
    TWinControl* Associate() const { return m_associate; }
    void SetAssociate(TWinControl* edit) { m_associate = edit; }
    /// The rows the dialog lists (not owned), or null.
    TDataSource* DataSource() const { return m_dataSource; }
    void SetDataSource(TDataSource* source) { m_dataSource = source; }
    /// Caption of the search dialog.
    const std::string& SearchCaption() const { return m_searchCaption; }
    void SetSearchCaption(const std::string& value) { m_searchCaption = value; }
    /// Text the dialog shows when nothing matches.
    const std::string& NotFound() const { return m_notFound; }
    void SetNotFound(const std::string& value) { m_notFound = value; }

    /// The user clicks the button (see above). Returns true when a row was picked.
    /// Nothing (false) when the button is hidden or disabled. Throws
    /// EInvalidOperation without DataSource or without an installed application
    /// with a dialog service.
    bool Click();

    std::function<void(TObject& sender, bool& flag)> OnBeforePesq;
    TNotifyEvent OnAfterPesq;

private:
    TWinControl* m_associate = nullptr;
    TDataSource* m_dataSource = nullptr;
    std::string m_searchCaption = "Pesquisa";
    std::string m_notFound = "Nenhum registro encontrado.";
};
