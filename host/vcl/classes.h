#pragma once
// The roots of the toolkit: TObject (what every event receives as its sender),
// TComponent (name and ownership) and TViewNotifier (how a view learns that a
// control's model changed).

#include "host/db/db.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

/// The sender of every event.
class TObject {
public:
    virtual ~TObject() = default;
};

/// A plain notification: the sender only.
using TNotifyEvent = std::function<void(TObject& sender)>;

/// A component that breaks the ownership or naming rules (a duplicate name).
class EComponentError : public EHostError {
public:
    using EHostError::EHostError;
};

/// A list of subscribers that are called when a model changed. A view subscribes
/// once and redraws from the model's getters; the notification carries nothing.
/// Subscribing or unsubscribing from inside a notification is allowed: a
/// subscriber removed during the round is not called any more, one added is
/// called from the next round on.
class TViewNotifier {
public:
    using TSubscription = std::size_t;

    /// Adds a subscriber; the returned handle removes it again.
    TSubscription Subscribe(std::function<void()> subscriber);
    /// Removes a subscriber; an unknown handle is ignored.
    void Unsubscribe(TSubscription handle);
    /// Calls every subscriber, in the order of subscription.
    void Notify();
    std::size_t Count() const;

private:
    struct TEntry {
        TSubscription Handle;
        std::shared_ptr<std::function<void()>> Call;
    };
    std::vector<TEntry> m_entries;
    TSubscription m_next = 1;
};

/// A named part of a form or of the application. The owner destroys what it
/// owns, in the reverse order of creation; a component destroyed earlier leaves
/// its owner's list by itself. Names are unique among the components of one
/// owner (empty names excepted).
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    const std::string& Name() const { return m_name; }
    /// Throws EComponentError when another component of the same owner has that name.
    void SetName(const std::string& name);

    TComponent* Owner() const { return m_owner; }
    std::size_t ComponentCount() const { return m_components.size(); }
    TComponent& Components(std::size_t index) const { return *m_components.at(index); }

    /// The owned component of that name (letter case ignored, as the platform), or null.
    TComponent* FindComponent(const std::string& name) const;

    /// Creates a component of kind T owned by this one and names it. T's
    /// constructor takes the owner first, then args.
    template <class T, class... Args>
    T& Create(const std::string& name, Args&&... args)
    {
        auto* made = new T(this, std::forward<Args>(args)...);
        try {
            made->SetName(name);
        } catch (...) {
            delete made;
            throw;
        }
        return *made;
    }

protected:
    /// Destroys every owned component now (newest first). Derived classes whose
    /// components call back into them run it at the start of their destructor.
    void DestroyComponents();

private:
    void InsertComponent(TComponent& component);
    void RemoveComponent(TComponent& component);

    std::string m_name;
    TComponent* m_owner = nullptr;
    std::vector<TComponent*> m_components;
};
