#pragma once
// The view of a TPageControl: one tab per page, in page order, a disabled page's
// tab disabled, a hidden page's tab hidden. A click on a tab asks the model to
// change page (its changing handler may refuse); the tabs then show the model.

#include <QTabWidget>

#include <vector>

class TFormView;
class TPageControl;
class TTabSheet;

class TPageControlView : public QTabWidget {
    Q_OBJECT
public:
    TPageControlView(TFormView& form, TPageControl& control, QWidget* parent);

    /// Adds the widget of the page control's next page (the form view builds it).
    void AddPage(TTabSheet& sheet, QWidget* page);
    void Refresh();

private:
    void OnCurrentChanged(int index);

    TFormView& m_form;
    TPageControl& m_control;
    std::vector<TTabSheet*> m_sheets;
    bool m_refreshing = false;
};
