#pragma once
// The view of a TDBNavigator: First, Prior, Next and Last buttons, enabled as
// the model says, with its hints; a click is the model's BtnClick.

#include <QWidget>

#include <array>

class QToolButton;
class TDBNavigator;
class TFormView;

class TDBNavigatorView : public QWidget {
    Q_OBJECT
public:
    TDBNavigatorView(TFormView& form, TDBNavigator& navigator, QWidget* parent);
    void Refresh();
    QToolButton* Button(int index) const { return m_buttons.at(static_cast<std::size_t>(index)); }

private:
    TFormView& m_form;
    TDBNavigator& m_navigator;
    std::array<QToolButton*, 4> m_buttons{};
};
