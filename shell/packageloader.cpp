#include "shell/packageloader.h"

#include "host/pkg/package.h"

#include <dlfcn.h>

#include <algorithm>

TPackageLoader::TPackageLoader(std::string path, std::vector<std::string> provided)
    : m_path(std::move(path)), m_provided(std::move(provided))
{}

TPackageLoader::~TPackageLoader()
{
    try {
        Unload();
    } catch (...) {
        // A destructor must not throw; a failing Finalize at exit loses nothing.
    }
}

std::vector<std::string> TPackageLoader::HostPackages()
{
    return {"_rtl", "_vcl", "_db", "_lib", "_ger", "_qr", "_nor", "_frm"};
}

void* TPackageLoader::Symbol(const char* name) const
{
    void* address = dlsym(m_handle, name);
    if (address == nullptr)
        throw EPackageError("O pacote " + m_path + " não exporta " + name + ".");
    return address;
}

void TPackageLoader::Load()
{
    if (m_handle != nullptr)
        return;
    m_handle = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        const char* why = dlerror();
        throw EPackageError("Não foi possível carregar o pacote " + m_path + ": " +
                            (why != nullptr ? why : "erro desconhecido") + ".");
    }
    try {
        // Resolve every entry before running any, so a broken package runs nothing.
        auto describe = reinterpret_cast<decltype(&::GetPackageDescription)>(Symbol("GetPackageDescription"));
        auto initialize = reinterpret_cast<decltype(&::Initialize)>(Symbol("Initialize"));
        m_finalize = reinterpret_cast<decltype(&::Finalize)>(Symbol("Finalize"));
        m_iniProc = reinterpret_cast<decltype(&::IniProc)>(Symbol("IniProc"));
        Symbol("GetPackageInfoTable");

        const TPackageDescription* description = describe();
        if (description == nullptr || description->Name == nullptr)
            throw EPackageError("O pacote " + m_path + " não tem descrição.");
        const std::string name = description->Name;
        for (int i = 0; i < description->RequiresCount; ++i) {
            const std::string required = description->Requires[i];
            if (std::find(m_provided.begin(), m_provided.end(), required) == m_provided.end())
                throw EPackageError("O pacote " + name + " requer o pacote " + required +
                                    ", que este host não possui. O pacote não foi carregado.");
        }
        initialize();
        m_name = name;
    } catch (...) {
        dlclose(m_handle);
        m_handle = nullptr;
        m_iniProc = nullptr;
        m_finalize = nullptr;
        throw;
    }
}

void TPackageLoader::IniProc()
{
    Load();
    m_iniProc();
}

void TPackageLoader::Unload()
{
    if (m_handle == nullptr)
        return;
    auto finalize = m_finalize;
    m_handle = nullptr;
    m_iniProc = nullptr;
    m_finalize = nullptr;
    m_name.clear();
    // The screen the package made is owned by the application object and may
    // still run the package's code, so the library stays mapped: only its
    // units are shut down here (dlclose would unmap code still referenced).
    finalize();
}
