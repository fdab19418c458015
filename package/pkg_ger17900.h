#pragma once
// Pkg_Ger17900: the run-time package's entry points, as the host sees them after
// dlopen. Every export has a plain C name; the records below are plain C layout.
//
// A host loads libPKG_GER17900.so after the host packages it requires (the
// libraries that carry the toolkit, the record set and the shared library), then:
//   Initialize()  once after loading: every unit's start-up step, in table order;
//   IniProc()     each time the user opens the screen;
//   Finalize()    once before unloading: the shut-down steps in reverse order.

#ifdef __cplusplus
extern "C" {
#endif

/// One unit of the package's unit table: its start-up and shut-down steps; a null
/// step means the unit has none (its state is set up by the C++ run-time).
struct TPackageUnitEntry {
    void (*Init)(void);
    void (*FInit)(void);
};

/// The package's unit table, in dependency order, ending with the screen unit.
/// UnitNames[i] names Units[i].
struct TPackageInfoTable {
    int UnitCount;
    const struct TPackageUnitEntry* Units;
    const char* const* UnitNames;
};

/// What the package is and what it needs.
struct TPackageDescription {
    const char* Name;  ///< "PKG_GER17900"
    int RunOnly;       ///< 1: a run-time package, nothing at design time
    int RequiresCount;
    const char* const* Requires;  ///< required host packages, in load order
    int ContainsCount;
    const char* const* Contains;  ///< the package's own units, in order
};

/// Opens the screen: creates it the first time, then shows it and brings it to
/// the front. An exception from the creation reaches the caller unchanged (a C++
/// host catches it in its dispatch).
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
