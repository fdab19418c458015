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
    // An accelerator's letter is underlined; the text shown has no "&".
    const std::string& caption = m_label.Caption();
    const QString shown = QString::fromStdString(StripAccel(caption));
    setProperty("shownText", shown);
    QString html;
    bool marked = false;
    for (std::size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] == '&' && i + 1 < caption.size()) {
            ++i;
            if (caption[i] != '&' && !marked) {
                // The letter may be a multi-byte character: take it whole.
                std::size_t end = i + 1;
                while (end < caption.size() && (static_cast<unsigned char>(caption[end]) & 0xC0) == 0x80)
                    ++end;
                html += "<u>" + QString::fromStdString(caption.substr(i, end - i)).toHtmlEscaped() + "</u>";
                marked = true;
                i = end - 1;
                continue;
            }
        }
        std::size_t end = i + 1;
        while (end < caption.size() && (static_cast<unsigned char>(caption[end]) & 0xC0) == 0x80)
            ++end;
        html += QString::fromStdString(caption.substr(i, end - i)).toHtmlEscaped();
        i = end - 1;
    }
    setTextFormat(marked ? Qt::RichText : Qt::PlainText);
    setText(marked ? html : shown);
    QFont f = font();
    f.setBold(m_label.FontBold());
    setFont(f);
    setEnabled(m_label.Enabled());
    setVisible(m_label.Visible());
    setToolTip(QString::fromStdString(m_label.Hint()));
}
