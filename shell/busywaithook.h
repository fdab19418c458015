#pragma once
// The desktop host's side of a synchronous server call: while a call blocks the
// user-interface thread, the connections' wait hook (TNetConnection::SetWaitHook)
// lets the busy indicator paint itself, so its "Aguarde…" box shows once a wait
// outlasts the delay, besides the wait cursor shown at once.

#include "host/net/netconnection.h"

class TBusyIndicator;

class TBusyWaitHook {
public:
    /// Makes every connection's waits tick busy (TBusyIndicator::Tick); busy must
    /// outlive this object, which puts the hook before it back when it goes.
    explicit TBusyWaitHook(TBusyIndicator& busy);
    ~TBusyWaitHook();
    TBusyWaitHook(const TBusyWaitHook&) = delete;
    TBusyWaitHook& operator=(const TBusyWaitHook&) = delete;

private:
    TNetConnection::TWaitHook m_previous;
};
