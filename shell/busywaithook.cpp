#include "shell/busywaithook.h"

#include "host/qt/busyindicator.h"

TBusyWaitHook::TBusyWaitHook(TBusyIndicator& busy)
    : m_previous(TNetConnection::SetWaitHook([&busy] { busy.CallWaiting(TNetConnection::WaitHookIntervalMs); })),
      m_previousDone(TNetConnection::SetWaitDoneHook([&busy] { busy.CallDone(); }))
{}

TBusyWaitHook::~TBusyWaitHook()
{
    TNetConnection::SetWaitDoneHook(std::move(m_previousDone));
    TNetConnection::SetWaitHook(std::move(m_previous));
}
