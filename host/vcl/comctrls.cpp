#include "host/vcl/comctrls.h"

#include "host/vcl/forms.h"

#include <algorithm>

TTabSheet::~TTabSheet()
{
    if (auto* control = PageControl())
        control->RemovePage(*this);
}

void TTabSheet::SetCaption(const std::string& value)
{
    if (value == m_caption)
        return;
    m_caption = value;
    ViewChanged();
    if (auto* control = PageControl())
        control->OnViewChanged.Notify();
}

TPageControl* TTabSheet::PageControl() const { return dynamic_cast<TPageControl*>(Parent()); }

void TTabSheet::SetPageControl(TPageControl* control)
{
    if (control == PageControl())
        return;
    if (auto* old = PageControl())
        old->RemovePage(*this);
    SetParent(control);
    if (control)
        control->InsertPage(*this);
}

int TTabSheet::PageIndex() const
{
    const TPageControl* control = PageControl();
    if (!control)
        return -1;
    for (int i = 0; i < control->PageCount(); ++i)
        if (&control->Pages(i) == this)
            return i;
    return -1;
}

TPageControl::TPageControl(TComponent* owner) : TWinControl(owner) { SetTabStop(true); }

int TPageControl::ActivePageIndex() const { return m_active ? m_active->PageIndex() : -1; }

bool TPageControl::SetActivePage(TTabSheet* sheet)
{
    if (sheet && sheet->PageControl() != this)
        throw EInvalidOperation(Name() + ": a página " + sheet->Name() + " não é uma das suas");
    return ChangeActivePage(sheet);
}

bool TPageControl::SelectPage(TTabSheet& sheet)
{
    if (sheet.PageControl() != this || &sheet == m_active || !sheet.Visible() || !sheet.Enabled() || !Showing() ||
        !EnabledInChain())
        return false;
    if (TForm* form = ParentForm())
        form->EndEdit();
    bool allowChange = true;
    if (OnChanging)
        OnChanging(*this, allowChange);
    if (!allowChange)
        return false;
    if (!ChangeActivePage(&sheet))
        return false;
    if (OnChange)
        OnChange(*this);
    return true;
}

bool TPageControl::ChangeActivePage(TTabSheet* sheet)
{
    if (sheet == m_active)
        return true;
    // The focus must not stay on a page that is no longer shown.
    if (m_active) {
        TForm* form = ParentForm();
        TWinControl* focused = form ? form->ActiveControl() : nullptr;
        if (focused && m_active->ContainsControl(*focused) && CanFocus()) {
            if (!form->FocusControl(*this) || form->ActiveControl() != this)
                return false;
        }
    }
    m_active = sheet;
    ViewChanged();
    return true;
}

bool TPageControl::ShowsChild(const TControl& child) const
{
    if (dynamic_cast<const TTabSheet*>(&child))
        return &child == m_active;
    return true;
}

void TPageControl::InsertPage(TTabSheet& sheet)
{
    m_pages.push_back(&sheet);
    if (!m_active)
        m_active = &sheet;
    ViewChanged();
}

void TPageControl::RemovePage(TTabSheet& sheet)
{
    std::erase(m_pages, &sheet);
    if (m_active == &sheet)
        m_active = m_pages.empty() ? nullptr : m_pages.front();
    ViewChanged();
}

bool TPageControl::TurnTo(TTabSheet& sheet)
{
    if (&sheet != m_active && !SelectPage(sheet))
        return false;
    TForm* form = ParentForm();
    if (form == nullptr || m_active != &sheet)
        return false;
    if (form->ActiveControl() != nullptr && sheet.ContainsControl(*form->ActiveControl()))
        return true;
    for (TWinControl* control : form->TabOrderList())
        if (sheet.ContainsControl(*control)) {
            form->FocusControl(*control);
            break;
        }
    return true;
}

bool TPageControl::SelectNextPage(bool goForward)
{
    const int count = PageCount();
    if (count == 0)
        return false;
    const int from = std::max(ActivePageIndex(), 0);
    for (int step = 1; step < count; ++step) {
        TTabSheet& sheet = Pages(((from + (goForward ? step : -step)) % count + count) % count);
        if (sheet.Visible() && sheet.Enabled())
            return TurnTo(sheet);
    }
    return false;
}

bool TPageControl::HasAccelerator(char32_t ch) const
{
    for (const TTabSheet* sheet : m_pages)
        if (sheet->Visible() && sheet->Enabled() && IsAccel(ch, sheet->Caption()))
            return true;
    return false;
}

bool TPageControl::DialogChar(char32_t ch)
{
    for (TTabSheet* sheet : m_pages)
        if (sheet->Visible() && sheet->Enabled() && IsAccel(ch, sheet->Caption()))
            return TurnTo(*sheet);
    return false;
}
