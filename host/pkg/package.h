#pragma once
// The run-time package ABI: what the host and a package it loads with dlopen
// share. Every entry has a plain C name and the records are plain C layout, so a
// package built apart from the host (another compiler, another C++ library) still
// fits; the host (shell/packageloader.h) finds the entries by these names.
//
// A host loads a package after the host packages it requires (the libraries that
// carry the toolkit, the record set and the shared library), then:
//   GetPackageDescription()  what the package is and which host packages it needs;
//                            a host refuses a package needing one it lacks;
//   Initialize()             once after loading: every unit's start-up step, in
//                            the unit table's order;
//   IniProc()                each time the user opens the package's screen;
//   Finalize()               once before unloading: the shut-down steps in reverse.

#ifdef __cplusplus
extern "C" {
#endif

/// One unit of a package's unit table: its start-up and shut-down steps; a null
/// step means the unit has none (its state is set up by the C++ run-time).
struct TPackageUnitEntry {
    void (*Init)(void);
    void (*FInit)(void);
};

/// A package's unit table, in dependency order, ending with the unit that must
/// start last. UnitNames[i] names Units[i].
struct TPackageInfoTable {
    int UnitCount;
    const struct TPackageUnitEntry* Units;
    const char* const* UnitNames;
};

/// What a package is and what it needs.
struct TPackageDescription {
    const char* Name;  ///< the package's name ("PKG_GER17900")
    int RunOnly;       ///< 1: a run-time package, nothing at design time
    int RequiresCount;
    const char* const* Requires;  ///< required host packages, in load order
    int ContainsCount;
    const char* const* Contains;  ///< the package's own units, in order
};

/// Opens the package's screen: creates it the first time, then shows it and
/// brings it to the front. An exception from the creation reaches the caller
/// unchanged (a C++ host catches it in its dispatch).
void IniProc(void);
/// Runs the start-up step of every unit of the table, in table order.
void Initialize(void);
/// Runs the shut-down step of every unit of the table, in reverse order.
void Finalize(void);
/// The unit table.
const struct TPackageInfoTable* GetPackageInfoTable(void);
/// The package description.
const struct TPackageDescription* GetPackageDescription(void);
/// The same as Initialize and Finalize, under the package unit's own names.
void PackageLoad(void);
void PackageUnload(void);

#ifdef __cplusplus
}
#endif
