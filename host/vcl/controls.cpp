#include "host/vcl/controls.h"

#include "host/vcl/forms.h"

#include <algorithm>

TControl::TControl(TComponent* owner) : TComponent(owner) {}

TControl::~TControl()
{
    // No view notification of a control being destroyed; its parent redraws.
    if (m_parent)
        m_parent->RemoveChild(*this);
}

void TControl::SetParent(TWinControl* parent)
{
    if (parent == m_parent)
        return;
    if (parent && this == parent)
        throw EInvalidOperation("Um controle não pode ser o seu próprio pai");
    if (auto* self = dynamic_cast<TWinControl*>(this); self && parent && self->ContainsControl(*parent))
        throw EInvalidOperation("Um controle não pode ser colocado dentro de si mesmo");
    if (m_parent) {
        // The focus leaves silently with a control that leaves its form.
        if (auto* self = dynamic_cast<TWinControl*>(this))
            if (TForm* form = ParentForm())
                form->ControlRemoving(*self);
        m_parent->RemoveChild(*this);
    }
    m_parent = parent;
    if (m_parent)
        m_parent->AddChild(*this);
    ViewChanged();
}

void TControl::SetEnabled(bool value)
{
    if (value == m_enabled)
        return;
    m_enabled = value;
    ViewChanged();
}

void TControl::SetVisible(bool value)
{
    if (value == m_visible)
        return;
    m_visible = value;
    ViewChanged();
}

void TControl::SetHint(const std::string& value)
{
    if (value == m_hint)
        return;
    m_hint = value;
    ViewChanged();
}

bool TControl::Showing() const
{
    if (!m_visible)
        return false;
    if (!m_parent)
        return true;
    return m_parent->ShowsChild(*this) && m_parent->Showing();
}

bool TControl::EnabledInChain() const
{
    for (const TControl* c = this; c; c = c->m_parent)
        if (!c->m_enabled)
            return false;
    return true;
}

TForm* TControl::ParentForm() const
{
    const TControl* top = this;
    while (top->m_parent)
        top = top->m_parent;
    return dynamic_cast<TForm*>(const_cast<TControl*>(top));
}

TWinControl::TWinControl(TComponent* owner) : TControl(owner) {}

TWinControl::~TWinControl()
{
    // Children outlive a container only when owned elsewhere; they are left parentless.
    if (TForm* form = ParentForm())
        form->ControlRemoving(*this);
    // Leave the parent's tab list while this is still a TWinControl; the
    // parent's child list is left by ~TControl.
    if (Parent())
        std::erase(Parent()->m_tabList, this);
    for (TControl* child : m_controls)
        child->m_parent = nullptr;
    m_controls.clear();
    m_tabList.clear();
}

bool TWinControl::ContainsControl(const TControl& control) const
{
    for (const TControl* c = &control; c; c = c->Parent())
        if (c == this)
            return true;
    return false;
}

int TWinControl::TabOrder() const
{
    if (!Parent())
        return -1;
    const auto& list = Parent()->m_tabList;
    return static_cast<int>(std::find(list.begin(), list.end(), this) - list.begin());
}

void TWinControl::SetTabOrder(int value)
{
    if (!Parent()) {
        m_pendingTabOrder = std::max(0, value);
        return;
    }
    auto& list = Parent()->m_tabList;
    std::erase(list, this);
    auto position = std::clamp(value, 0, static_cast<int>(list.size()));
    list.insert(list.begin() + position, this);
    Parent()->ViewChanged();
}

void TWinControl::SetTabStop(bool value)
{
    if (value == m_tabStop)
        return;
    m_tabStop = value;
    ViewChanged();
}

bool TWinControl::CanFocus() const
{
    const TForm* form = ParentForm();
    return form && Showing() && EnabledInChain();
}

bool TWinControl::Focused() const
{
    const TForm* form = ParentForm();
    return form && form->ActiveControl() == this;
}

void TWinControl::SetFocus()
{
    TForm* form = ParentForm();
    if (!form)
        throw EInvalidOperation("Não é possível focar um controle que não está em um formulário");
    form->FocusControl(*this);
}

void TWinControl::TabKey(bool) {}

bool TWinControl::ShowsChild(const TControl&) const { return true; }

void TWinControl::DoEnter()
{
    if (OnEnter)
        OnEnter(*this);
}

void TWinControl::DoExit()
{
    if (OnExit)
        OnExit(*this);
}

void TWinControl::AddChild(TControl& child)
{
    m_controls.push_back(&child);
    if (auto* win = dynamic_cast<TWinControl*>(&child)) {
        m_tabList.push_back(win);
        if (win->m_pendingTabOrder >= 0) {
            const int order = win->m_pendingTabOrder;
            win->m_pendingTabOrder = -1;
            win->SetTabOrder(order);
        }
    }
    ViewChanged();
}

void TWinControl::RemoveChild(TControl& child)
{
    std::erase(m_controls, &child);
    if (auto* win = dynamic_cast<TWinControl*>(&child))
        std::erase(m_tabList, win);
    ViewChanged();
}

namespace {

char32_t LowerAscii(char32_t ch) { return ch >= U'A' && ch <= U'Z' ? ch - U'A' + U'a' : ch; }

}  // namespace

bool IsAccel(char32_t ch, const std::string& caption)
{
    for (std::size_t i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != '&')
            continue;
        if (caption[i + 1] == '&') {
            ++i;
            continue;
        }
        const auto marked = static_cast<unsigned char>(caption[i + 1]);
        return marked < 0x80 && LowerAscii(marked) == LowerAscii(ch);
    }
    return false;
}

std::string StripAccel(const std::string& caption)
{
    std::string shown;
    for (std::size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] == '&' && i + 1 < caption.size())
            ++i;
        shown += caption[i];
    }
    return shown;
}
