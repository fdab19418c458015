#include "shell/busywaithook.h"

#include "host/qt/busyindicator.h"

TBusyWaitHook::TBusyWaitHook(TBusyIndicator& busy)
    : m_previous(TNetConnection::SetWaitHook([&busy] { busy.CallWaiting(TNetConnection::WaitHookIntervalMs); })),
      m_previousDone(TNetConnection::SetWaitDoneHook([&busy] { busy.CallDone(); })), m_busy(busy)
{
    // The box's "Cancelar" gives up the call under way.
    busy.OnCancel = [] { TNetConnection::CancelWait(); };
}

TBusyWaitHook::~TBusyWaitHook()
{
    m_busy.OnCancel = nullptr;
    TNetConnection::SetWaitDoneHook(std::move(m_previousDone));
    TNetConnection::SetWaitHook(std::move(m_previous));
}
