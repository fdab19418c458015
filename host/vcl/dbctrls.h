#pragma once
// Data-aware texts and the record navigator.

#include "host/db/datasource.h"
#include "host/vcl/controls.h"

#include <functional>
#include <string>
#include <vector>

class TClientDataSet;
class TField;

/// Shows one field of the current row of a data source, as display text.
class TDBText : public TControl {
public:
    explicit TDBText(TComponent* owner);
    ~TDBText() override;

    TDataSource* DataSource() const { return m_link.DataSource(); }
    void SetDataSource(TDataSource* source);
    const std::string& DataField() const { return m_dataField; }
    void SetDataField(const std::string& name);
    /// The field shown, or null (no data source, closed record set, unknown name).
    TField* Field() const;
    /// The field's display text of the current row; "" without a field or row.
    std::string Caption() const;

private:
    class TTextLink : public TDataLink {
    public:
        explicit TTextLink(TDBText& text) : m_text(text) {}

    protected:
        void ActiveChanged() override { m_text.ViewChanged(); }
        void DataSetChanged() override { m_text.ViewChanged(); }
        void RecordChanged(TField*) override { m_text.ViewChanged(); }
        void DataSetScrolled() override { m_text.ViewChanged(); }

    private:
        TDBText& m_text;
    };

    TTextLink m_link{*this};
    std::string m_dataField;
};

enum class TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast };

/// Buttons that move the current row of a data source: First, Prior, Next, Last.
/// First and Prior are enabled when the record set is open and not at its
/// first row; Next and Last when it is open and not at its last row.
class TDBNavigator : public TWinControl {
public:
    explicit TDBNavigator(TComponent* owner);
    ~TDBNavigator() override;

    TDataSource* DataSource() const { return m_link.DataSource(); }
    void SetDataSource(TDataSource* source);
    /// Hints of the buttons, in button order; an empty list leaves the default ones.
    std::vector<std::string>& Hints() { return m_hints; }
    const std::vector<std::string>& Hints() const { return m_hints; }
    /// The hint a button shows: its entry of Hints, else the default one.
    std::string ButtonHint(TNavigateBtn button) const;

    bool ButtonEnabled(TNavigateBtn button) const;
    /// The user clicks a button: the form's open in-place edit ended (TForm::EndEdit),
    /// BeforeAction, the move (posting an edited row first), OnClick. Nothing (false)
    /// for a disabled button.
    bool BtnClick(TNavigateBtn button);

    std::function<void(TObject& sender, TNavigateBtn button)> BeforeAction;
    std::function<void(TObject& sender, TNavigateBtn button)> OnClick;

private:
    class TNavLink : public TDataLink {
    public:
        explicit TNavLink(TDBNavigator& nav) : m_nav(nav) {}

    protected:
        void ActiveChanged() override { m_nav.ViewChanged(); }
        void StateChanged() override { m_nav.ViewChanged(); }
        void DataSetChanged() override { m_nav.ViewChanged(); }
        void DataSetScrolled() override { m_nav.ViewChanged(); }

    private:
        TDBNavigator& m_nav;
    };

    TNavLink m_link{*this};
    std::vector<std::string> m_hints;
};
