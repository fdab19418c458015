#pragma once
// The desktop host's side of a synchronous server call: every call that blocks the
// user-interface thread is a wait of the busy indicator, a load as much as a save.
// The connections' wait hook (TNetConnection::SetWaitHook) reports the call and
// lets the indicator paint itself, so its "Aguarde…" box shows once the call
// outlasts the delay; the end-of-wait hook (SetWaitDoneHook) ends it.

#include "host/net/netconnection.h"

class TBusyIndicator;

class TBusyWaitHook {
public:
    /// Makes every connection's waits waits of busy (TBusyIndicator::CallWaiting,
    /// CallDone); busy must outlive this object, which puts the hooks before it back
    /// when it goes.
    explicit TBusyWaitHook(TBusyIndicator& busy);
    ~TBusyWaitHook();
    TBusyWaitHook(const TBusyWaitHook&) = delete;
    TBusyWaitHook& operator=(const TBusyWaitHook&) = delete;

private:
    TNetConnection::TWaitHook m_previous;
    TNetConnection::TWaitHook m_previousDone;
    TBusyIndicator& m_busy;
};
