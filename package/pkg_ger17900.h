#pragma once
// Pkg_Ger17900: the run-time package PKG_GER17900. Its entry points are the run-time
// package ABI of the host (host/pkg/package.h): IniProc, Initialize, Finalize,
// GetPackageInfoTable, GetPackageDescription, PackageLoad and PackageUnload. Below
// are the exports of its own, with plain C names as well.

#include "host/pkg/package.h"

#ifdef __cplusplus
extern "C" {
#endif

/// The text of the screen unit's stCodigoAntigo (the account code held when an
/// account row went into edit), for a host that shows the screen's state, as the
/// scenario runner does. Valid until the variable next changes; copy it.
const char* GetStCodigoAntigo(void);

#ifdef __cplusplus
}
#endif
