// The package as a host uses it: loaded with dlopen and driven through its exports.
#include "package/pkg_ger17900.h"

#include "host/config/config.h"
#include "host/vcl/forms.h"
#include "host/vcl/mask.h"
#include "tests/support/test_dialogs.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The loaded package, its exports and its module variables.
class TLoadedPackage {
public:
    // Loads the package and looks up its exports at once, so a missing one throws here with its
    // name and not later as a call through a null pointer.
    TLoadedPackage()
    {
        // RTLD_NOW resolves the package's undefined symbols during loading, so a missing one fails
        // here and not in the middle of a test. RTLD_LOCAL keeps its symbols out of the lookup for
        // libraries loaded later.
        m_handle = dlopen(GER_PACKAGE_FILE, RTLD_NOW | RTLD_LOCAL);
        if (m_handle == nullptr)
            throw std::runtime_error(std::string("dlopen: ") + dlerror());
        IniProc = Export<void (*)()>("IniProc");
        Initialize = Export<void (*)()>("Initialize");
        Finalize = Export<void (*)()>("Finalize");
        GetPackageInfoTable = Export<const TPackageInfoTable* (*)()>("GetPackageInfoTable");
        GetPackageDescription = Export<const TPackageDescription* (*)()>("GetPackageDescription");
        // decltype takes the signature from the header without calling or linking the function.
        // The leading :: is needed because the member has the same name.
        GetStCodigoAntigo = Export<decltype(&::GetStCodigoAntigo)>("GetStCodigoAntigo");
        // For a variable dlsym gives its address, so reading through the pointer shows the
        // package's current value.
        boIdCriado = Export<bool*>("boIdCriado");
        dtData = Export<double*>("dtData");
    }
    // The pointers above refer into the package and must not be used after this.
    ~TLoadedPackage() { dlclose(m_handle); }
    // A copy would close the same handle twice.
    TLoadedPackage(const TLoadedPackage&) = delete;
    TLoadedPackage& operator=(const TLoadedPackage&) = delete;

    void (*IniProc)();
    void (*Initialize)();
    void (*Finalize)();
    const TPackageInfoTable* (*GetPackageInfoTable)();
    const TPackageDescription* (*GetPackageDescription)();
    const char* (*GetStCodigoAntigo)();
    bool* boIdCriado;
    double* dtData;

private:
    // T is a function pointer or a pointer to a variable; the caller must name the right type, as
    // dlsym returns a bare address.
    template <class T>
    T Export(const char* name)
    {
        void* symbol = dlsym(m_handle, name);
        if (symbol == nullptr)
            throw std::runtime_error(std::string("dlsym ") + name + ": " + dlerror());
        return reinterpret_cast<T>(symbol);
    }
    void* m_handle;
};

// Copies the C strings into std::string so that lists are compared by content and not by address.
std::vector<std::string> Names(const char* const* names, int count) { return {names, names + count}; }

class PackageTest : public testing::Test {
protected:
    PackageTest()
    {
        TConfig cfg;
        cfg.Server.Port = 1;  // nothing listens there: the screen starts without a server
        // The configuration is shared by the whole process; the destructor puts the old one back
        // so that port 1 does not reach other tests.
        m_previous = SetCurrentConfig(cfg);
        app.SetDialogs(&dialogs);
        app.Install();
        app.CreateForm<TForm>().SetName("frmPrincipal");
    }
    ~PackageTest() override { SetCurrentConfig(m_previous); }

    // Found by name, since the package creates the form; null when there is no such form.
    TForm* Screen() const { return dynamic_cast<TForm*>(app.FindComponent("frmOutrasInf")); }
    // The screen must exist, because the result of Screen() is used unchecked.
    std::string CompanyText() const
    {
        return dynamic_cast<TMaskEdit&>(*Screen()->FindComponent("medCdEmpresa")).Text();
    }

    TConfig m_previous;
    TTestDialogs dialogs;
    TApplication app;
};

TEST_F(PackageTest, DescribesItselfAndEndsItsUnitTableWithTheScreenUnit)
{
    TLoadedPackage package;
    const TPackageDescription& description = *package.GetPackageDescription();
    EXPECT_STREQ(description.Name, "PKG_GER17900");
    EXPECT_EQ(description.RunOnly, 1);
    EXPECT_EQ(Names(description.Requires, description.RequiresCount),
              (std::vector<std::string>{"_nor", "_rtl", "_qr", "_lib", "_ger", "_frm", "_db", "_vcl"}));
    EXPECT_EQ(Names(description.Contains, description.ContainsCount),
              (std::vector<std::string>{"Pkg_Ger17900", "Cli_Ger17900", "SysInit"}));
    const TPackageInfoTable& table = *package.GetPackageInfoTable();
    // Stops the test here if the table is too short for the indexes counted back from its end.
    ASSERT_GT(table.UnitCount, 2);
    EXPECT_STREQ(table.UnitNames[table.UnitCount - 1], "Cli_Ger17900");
    EXPECT_STREQ(table.UnitNames[table.UnitCount - 2], "Pkg_Ger17900");
    EXPECT_NE(table.Units[table.UnitCount - 1].Init, nullptr);
    EXPECT_NE(table.Units[table.UnitCount - 1].FInit, nullptr);
}

TEST_F(PackageTest, TwoIniProcGiveOneScreenThatKeepsItsState)
{
    TLoadedPackage package;
    package.Initialize();
    EXPECT_FALSE(*package.boIdCriado);
    package.IniProc();
    TForm* first = Screen();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(*package.boIdCriado);
    dynamic_cast<TMaskEdit&>(*first->FindComponent("medCdEmpresa")).SetText("07");
    // Hidden so that the visibility check below proves the second IniProc shows the form again.
    first->Hide();
    // An unchanged count shows that the second call created no further component.
    const std::size_t components = app.ComponentCount();

    package.IniProc();
    EXPECT_EQ(Screen(), first);
    EXPECT_EQ(app.ComponentCount(), components);
    EXPECT_TRUE(first->Visible());
    EXPECT_EQ(CompanyText(), "07");
    EXPECT_EQ(*package.dtData, 0.0);
    package.Finalize();
}

TEST_F(PackageTest, AFailedCreationReachesTheHostAndIsRetried)
{
    TLoadedPackage package;
    package.Initialize();
    // Without a dialog service IniProc throws. The exception must cross the package boundary with
    // its type, leave the flag false and leave no form behind, so that the next call can try
    // again.
    app.SetDialogs(nullptr);
    EXPECT_THROW(package.IniProc(), EInvalidOperation);
    EXPECT_FALSE(*package.boIdCriado);
    EXPECT_EQ(Screen(), nullptr);
    app.SetDialogs(&dialogs);
    package.IniProc();
    EXPECT_TRUE(*package.boIdCriado);
    ASSERT_NE(Screen(), nullptr);
    EXPECT_TRUE(Screen()->Visible());
    package.Finalize();
}

TEST_F(PackageTest, UnloadAndReloadStartAfresh)
{
    {
        // The inner block ends with the unloading of the package, so Finalize has to run inside
        // it.
        TLoadedPackage package;
        package.Initialize();
        package.IniProc();
        dynamic_cast<TMaskEdit&>(*Screen()->FindComponent("medCdEmpresa")).SetText("07");
        package.Finalize();
        // The screen's code leaves with the package, so the screen goes first.
        EXPECT_EQ(Screen(), nullptr);
    }
    TLoadedPackage package;
    package.Initialize();
    EXPECT_FALSE(*package.boIdCriado);
    EXPECT_EQ(*package.dtData, 0.0);
    EXPECT_STREQ(package.GetStCodigoAntigo(), "");
    package.IniProc();
    ASSERT_NE(Screen(), nullptr);
    // The "07" typed before the unload must not come back with the new screen.
    EXPECT_EQ(CompanyText(), "");
    package.Finalize();
}

}  // namespace
