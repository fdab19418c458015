#include "shell/busywaithook.h"

#include "host/qt/busyindicator.h"

TBusyWaitHook::TBusyWaitHook(TBusyIndicator& busy) : m_previous(TNetConnection::SetWaitHook([&busy] { busy.Tick(); }))
{}

TBusyWaitHook::~TBusyWaitHook() { TNetConnection::SetWaitHook(std::move(m_previous)); }
