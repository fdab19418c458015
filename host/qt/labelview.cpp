#include "host/qt/labelview.h"

#include "host/qt/formview.h"
#include "host/vcl/stdctrls.h"

TLabelView::TLabelView(TFormView& form, TLabel& label, QWidget* parent) : QLabel(parent), m_label(label)
{
    form.Watch(label.OnViewChanged, [this] { Refresh(); });
    setObjectName(QString::fromStdString(label.Name()));
    Refresh();
}

void TLabelView::Refresh()
{
    setText(QString::fromStdString(m_label.Caption()));
    QFont f = font();
    f.setBold(m_label.FontBold());
    setFont(f);
    setEnabled(m_label.Enabled());
    setVisible(m_label.Visible());
    setToolTip(QString::fromStdString(m_label.Hint()));
}
