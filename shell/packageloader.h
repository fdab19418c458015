#pragma once
// Loads a run-time package (a shared library with plain C entry points) the way
// the host does: refuse it when it requires a host package this host does not
// provide, else run its Initialize; IniProc on every open; Finalize before unload.

#include <stdexcept>
#include <string>
#include <vector>

struct TPackageDescription;

/// A package that cannot be loaded: missing file or entry point, or a required
/// host package this host lacks. The text says which, in words for the user.
class EPackageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TPackageLoader {
public:
    /// provided: the host packages this host carries ("_nor", "_rtl", ...).
    TPackageLoader(std::string path, std::vector<std::string> provided);
    /// Finalizes and unloads a loaded package.
    ~TPackageLoader();
    TPackageLoader(const TPackageLoader&) = delete;
    TPackageLoader& operator=(const TPackageLoader&) = delete;

    /// Loads the library, checks its required packages and runs Initialize.
    /// Does nothing when already loaded. Throws EPackageError, leaving nothing loaded.
    void Load();
    /// Runs the package's IniProc (loading it first when needed).
    void IniProc();
    /// Runs Finalize; nothing when not loaded. The library stays mapped, since
    /// the screens it made belong to the application object and outlive this.
    void Unload();

    bool Loaded() const { return m_handle != nullptr; }
    const std::string& Path() const { return m_path; }
    /// The package's name as its description gives it (empty before loading).
    const std::string& PackageName() const { return m_name; }
    /// The host packages this host carries.
    const std::vector<std::string>& Provided() const { return m_provided; }

    /// The host packages that the desktop host carries.
    static std::vector<std::string> HostPackages();

private:
    void* Symbol(const char* name) const;

    std::string m_path;
    std::vector<std::string> m_provided;
    std::string m_name;
    void* m_handle = nullptr;
    void (*m_iniProc)() = nullptr;
    void (*m_finalize)() = nullptr;
};
