/*
 * Keeps the ownership tree of components and the subscriber lists that announce changes. A
 * component enters its owner's list when constructed and leaves it when destroyed, so either of
 * the two may go first. Subscribers are known by handle and not by position, which lets the list
 * change in the middle of a round.
 */
#include "host/vcl/classes.h"

#include <algorithm>
#include <cctype>

namespace {

// The comparison goes byte by byte; the unsigned char parameters keep bytes above 127 within the
// range std::tolower accepts.
bool SameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

}  // namespace

TViewNotifier::TSubscription TViewNotifier::Subscribe(std::function<void()> subscriber)
{
    // Handles count up and are not reused after a removal, so a stale one cannot remove a later
    // subscriber.
    TSubscription handle = m_next++;
    m_entries.push_back({handle, std::make_shared<std::function<void()>>(std::move(subscriber))});
    return handle;
}

void TViewNotifier::Unsubscribe(TSubscription handle)
{
    std::erase_if(m_entries, [handle](const TEntry& e) { return e.Handle == handle; });
}

void TViewNotifier::Notify()
{
    // A copy of the handles taken first: subscribers may change the list while
    // being called; each is looked up again so that a removed one is skipped.
    std::vector<TSubscription> round;
    round.reserve(m_entries.size());
    for (const auto& e : m_entries)
        round.push_back(e.Handle);
    for (TSubscription handle : round) {
        auto it =
            std::find_if(m_entries.begin(), m_entries.end(), [handle](const TEntry& e) { return e.Handle == handle; });
        if (it == m_entries.end())
            continue;
        auto call = it->Call;  // keeps the function alive if it unsubscribes itself
        if (*call)
            (*call)();
    }
}

std::size_t TViewNotifier::Count() const { return m_entries.size(); }

TComponent::TComponent(TComponent* owner) : m_owner(owner)
{
    if (m_owner)
        m_owner->InsertComponent(*this);
}

TComponent::~TComponent()
{
    DestroyComponents();
    if (m_owner)
        m_owner->RemoveComponent(*this);
}

void TComponent::SetName(const std::string& name)
{
    if (name == m_name)
        return;
    // Only siblings under the same owner are compared, and the component itself is skipped, so
    // changing just the letter case of its own name works. The throw comes before the assignment
    // and leaves the old name in place.
    if (m_owner && !name.empty()) {
        for (TComponent* other : m_owner->m_components)
            if (other != this && SameText(other->m_name, name))
                throw EComponentError("Já existe um componente chamado " + name);
    }
    m_name = name;
}

TComponent* TComponent::FindComponent(const std::string& name) const
{
    if (name.empty())
        return nullptr;
    for (TComponent* c : m_components)
        if (SameText(c->m_name, name))
            return c;
    return nullptr;
}

void TComponent::DestroyComponents()
{
    // The last entry is read anew on each pass, because a destructor may take other components out
    // of the list too.
    while (!m_components.empty())
        delete m_components.back();  // its destructor removes it from the list
}

void TComponent::InsertComponent(TComponent& component) { m_components.push_back(&component); }

void TComponent::RemoveComponent(TComponent& component) { std::erase(m_components, &component); }
