#include "host/vcl/forms.h"

#include "host/vcl/comctrls.h"

#include "host/config/hostlog.h"
#include "host/db/clientdataset.h"
#include "host/vcl/sysutils.h"

#include <algorithm>
#include <iostream>

TApplication* Application = nullptr;

TForm::TForm(TComponent* owner) : TWinControl(owner) { SetVisible(false); }

TForm::~TForm()
{
    m_destroying = true;
    m_active = nullptr;
    if (OnDestroy) {
        try {
            OnDestroy(*this);
        } catch (...) {
            // A destructor cannot report; the form goes regardless.
        }
    }
    // The components call back into the form (focus, parents) while they go,
    // so they go while the form is still whole.
    DestroyComponents();
    if (auto* app = dynamic_cast<TApplication*>(Owner()))
        app->FormDestroyed(*this);
}

void TForm::SetCaption(const std::string& value)
{
    if (value == m_caption)
        return;
    m_caption = value;
    ViewChanged();
}

void TForm::SetWindowState(TWindowState value)
{
    if (value == m_windowState)
        return;
    m_windowState = value;
    ViewChanged();
}

bool TForm::IsExiting(const TWinControl& control) const
{
    return std::find(m_exiting.begin(), m_exiting.end(), &control) != m_exiting.end();
}

bool TForm::FocusControl(TWinControl& control)
{
    if (control.ParentForm() != this)
        throw EInvalidOperation("Não é possível focar um controle de outro formulário", control.Name());
    if (!control.CanFocus())
        throw EInvalidOperation("Não é possível focar uma janela desabilitada ou invisível", control.Name());
    TWinControl* target = (&control == this) ? nullptr : &control;

    const std::uint64_t serial = ++m_moveSerial;
    TWinControl* origin = m_active;

    // Exit phase: from the entered level up to the first container of the target.
    while (m_active && !(target && m_active->ContainsControl(*target))) {
        TWinControl* leaving = m_active;
        if (!IsExiting(*leaving)) {
            m_exiting.push_back(leaving);
            try {
                leaving->DoExit();
            } catch (...) {
                std::erase(m_exiting, leaving);
                if (serial == m_moveSerial)
                    m_active = origin;
                throw;
            }
            std::erase(m_exiting, leaving);
            if (serial != m_moveSerial)
                return false;
        }
        TWinControl* up = leaving->Parent();
        m_active = (up == this) ? nullptr : up;
    }

    // Enter phase: the containers below the entered level, outermost first.
    std::vector<TWinControl*> path;
    for (TWinControl* c = target; c && c != this && c != m_active; c = c->Parent())
        path.push_back(c);
    std::reverse(path.begin(), path.end());
    for (TWinControl* entering : path) {
        m_active = entering;
        try {
            entering->DoEnter();
        } catch (...) {
            if (serial == m_moveSerial)
                m_active = target;
            throw;
        }
        if (serial != m_moveSerial)
            return false;
    }
    m_active = target;
    ViewChanged();
    return true;
}

void TForm::ControlRemoving(const TWinControl& control)
{
    if (m_destroying)
        return;
    if (m_active && control.ContainsControl(*m_active)) {
        m_active = nullptr;
        ++m_moveSerial;  // a move running through the removed control ends
    }
    std::erase_if(m_exiting, [&](const TWinControl* c) { return control.ContainsControl(*c); });
}

namespace {

void CollectTabOrder(const TWinControl& container, std::vector<TWinControl*>& into)
{
    for (TWinControl* child : container.TabList()) {
        if (!child->Showing() || !child->EnabledInChain())
            continue;
        if (child->TabStop())
            into.push_back(child);
        CollectTabOrder(*child, into);
    }
}

}  // namespace

std::vector<TWinControl*> TForm::TabOrderList() const
{
    std::vector<TWinControl*> list;
    CollectTabOrder(*this, list);
    return list;
}

bool TForm::SelectNext(TWinControl* current, bool goForward)
{
    auto list = TabOrderList();
    if (list.empty())
        return false;
    const auto count = static_cast<std::ptrdiff_t>(list.size());
    auto found = std::find(list.begin(), list.end(), current);
    std::ptrdiff_t index;
    if (found != list.end()) {
        index = found - list.begin();
        index = goForward ? (index + 1) % count : (index - 1 + count) % count;
        if (list[static_cast<std::size_t>(index)] == current)
            return false;
    } else if (current) {
        // A current control outside the list (a container, or one not a tab
        // stop): the next one after it in tree order.
        auto all = std::vector<TWinControl*>{};
        std::function<void(const TWinControl&)> walk = [&](const TWinControl& w) {
            for (TWinControl* child : w.TabList()) {
                all.push_back(child);
                walk(*child);
            }
        };
        walk(*this);
        auto at = std::find(all.begin(), all.end(), current) - all.begin();
        index = goForward ? 0 : count - 1;
        for (std::ptrdiff_t i = 0; i < count; ++i) {
            auto pos = std::find(all.begin(), all.end(), list[static_cast<std::size_t>(i)]) - all.begin();
            if (goForward && pos > at) {
                index = i;
                break;
            }
            if (!goForward && pos < at)
                index = i;
        }
    } else {
        index = goForward ? 0 : count - 1;
    }
    return FocusControl(*list[static_cast<std::size_t>(index)]);
}

void TForm::PressTab(bool backward)
{
    if (m_active && m_active->WantTabs()) {
        m_active->TabKey(backward);
        return;
    }
    SelectNext(m_active, !backward);
}

bool TForm::ClickControl(TControl& control)
{
    if (control.ParentForm() != this || !control.Showing() || !control.EnabledInChain())
        return false;
    if (auto* win = dynamic_cast<TWinControl*>(&control))
        return FocusControl(*win);
    return true;
}

void TForm::Show()
{
    if (Visible())
        return;
    SetVisible(true);
    if (m_windowState == TWindowState::wsMinimized)
        SetWindowState(TWindowState::wsNormal);
    if (OnShow)
        OnShow(*this);
}

void TForm::Hide()
{
    if (!Visible())
        return;
    SetVisible(false);
    if (OnHide)
        OnHide(*this);
}

void TForm::EndEdit()
{
    if (m_active != nullptr && m_active != this)
        m_active->EndEdit();
}

bool TForm::Close()
{
    EndEdit();
    bool canClose = true;
    if (OnCloseQuery)
        OnCloseQuery(*this, canClose);
    if (!canClose)
        return false;
    TCloseAction action = m_formStyle == TFormStyle::fsMDIChild ? TCloseAction::caMinimize : TCloseAction::caHide;
    if (OnClose)
        OnClose(*this, action);
    switch (action) {
    case TCloseAction::caNone: break;
    case TCloseAction::caHide: Hide(); break;
    case TCloseAction::caMinimize: SetWindowState(TWindowState::wsMinimized); break;
    case TCloseAction::caFree: Release(); break;
    }
    return true;
}

void TForm::Release()
{
    if (auto* app = dynamic_cast<TApplication*>(Owner()))
        app->QueueRelease(*this);
    else
        Hide();
}

void TForm::DoCreate()
{
    if (OnCreate)
        OnCreate(*this);
}

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication()
{
    // Forms call back (FormDestroyed) while they go.
    DestroyComponents();
    if (Application == this)
        Application = nullptr;
}

void TApplication::Install() { Application = this; }

void TApplication::SetScreenCursor(TCursor value)
{
    if (value == m_cursor)
        return;
    m_cursor = value;
    OnViewChanged.Notify();
}

IDialogService& TApplication::Dialogs() const
{
    if (!m_dialogs)
        throw EInvalidOperation("Não há serviço de diálogos instalado");
    return *m_dialogs;
}

void TApplication::Dispatch(const std::function<void()>& action) noexcept
{
    ++m_dispatchDepth;
    try {
        action();
    } catch (...) {
        ShowException(std::current_exception());
    }
    --m_dispatchDepth;
    if (m_dispatchDepth == 0)
        ProcessReleases();
}

void TApplication::ShowException(std::exception_ptr error) noexcept
{
    std::string text;
    std::string detail;
    try {
        std::rethrow_exception(std::move(error));
    } catch (const EAbort&) {
        return;
    } catch (const EHostError& e) {
        text = e.what();
        detail = e.Detail();
    } catch (const ERefusedPacket& e) {
        text = e.what();
        detail = e.Detail();
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
        text = "Erro desconhecido.";
    }
    // What the user reads, and what lies behind it, for whoever looks into it later.
    try {
        HostLog("erro mostrado: " + text + (detail.empty() ? std::string() : " [" + detail + "]"));
    } catch (...) {
        // The log must not keep the message from the user.
    }
    try {
        Dialogs().ShowError(text);
    } catch (const std::exception& e) {
        // Without a working dialog the message must not be lost.
        std::cerr << "Erro: " << text << " (não mostrado: " << e.what() << ")\n";
    } catch (...) {
        std::cerr << "Erro: " << text << '\n';
    }
}

void TApplication::QueueRelease(TForm& form)
{
    if (std::find(m_released.begin(), m_released.end(), &form) == m_released.end())
        m_released.push_back(&form);
    // Never at once: the caller (Close, a handler of the form) still runs on the form.
}

void TApplication::ProcessReleases()
{
    while (!m_released.empty()) {
        TForm* form = m_released.back();
        m_released.pop_back();
        delete form;
    }
}

void TApplication::FormDestroyed(const TForm& form)
{
    std::erase(m_released, &form);
    if (m_mainForm == &form)
        m_mainForm = nullptr;
}

namespace {

// Every control inside container, depth first, that is showing and enabled.
template <class F>
bool ForEachLiveControl(const TWinControl& container, F f)
{
    for (std::size_t i = 0; i < container.ControlCount(); ++i) {
        TControl& control = container.Controls(i);
        if (!control.Showing() || !control.EnabledInChain())
            continue;
        if (f(control))
            return true;
        if (const auto* inner = dynamic_cast<const TWinControl*>(&control); inner && ForEachLiveControl(*inner, f))
            return true;
    }
    return false;
}

}  // namespace

bool TForm::HasAcceleratorKey(char32_t ch) const
{
    return ForEachLiveControl(*this, [ch](const TControl& c) { return c.HasAccelerator(ch); });
}

bool TForm::PressAccelerator(char32_t ch)
{
    TControl* target = nullptr;
    ForEachLiveControl(*this, [&](TControl& c) {
        if (!c.HasAccelerator(ch))
            return false;
        target = &c;
        return true;
    });
    return target != nullptr && target->DialogChar(ch);
}

bool TForm::PressPageKey(bool goForward)
{
    TPageControl* pages = nullptr;
    for (TControl* c = m_active; c != nullptr && pages == nullptr; c = c->Parent())
        pages = dynamic_cast<TPageControl*>(c);
    if (pages == nullptr)
        ForEachLiveControl(*this, [&](TControl& c) {
            pages = dynamic_cast<TPageControl*>(&c);
            return pages != nullptr;
        });
    return pages != nullptr && pages->SelectNextPage(goForward);
}
