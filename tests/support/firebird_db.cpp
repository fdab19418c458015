/*
 * Creates Firebird databases by handing scripts to the isql-fb program. The constructor makes the
 * folder and sets FIREBIRD_LOCK before isql-fb first runs, as child processes inherit the
 * environment, then creates a trial database. When mkdtemp, the search for isql-fb or the trial
 * fails, m_reason says why and m_available stays false.
 */
#include "tests/support/firebird_db.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace {

// Runs a script through isql-fb on the embedded engine; answers the exit status.
int RunIsql(const std::string& script, const std::string& dir, std::string& output)
{
    // Each run overwrites the same script file, so runs must not overlap.
    const std::string file = dir + "/script.sql";
    std::ofstream(file) << script;
    const std::string cmd = "isql-fb -q -b -i '" + file + "' 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    char buf[512];
    output.clear();
    while (std::fgets(buf, sizeof buf, p))
        output += buf;
    return ::pclose(p);
}

}  // namespace

TFirebirdDb& TFirebirdDb::Shared()
{
    static TFirebirdDb fixture;
    return fixture;
}

TFirebirdDb::TFirebirdDb()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "ger-fb-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
        m_reason = "cannot create a temporary folder";
        return;
    }
    m_dir = tmpl;
    std::filesystem::create_directories(m_dir + "/lock");
    ::setenv("FIREBIRD_LOCK", (m_dir + "/lock").c_str(), 1);
    if (std::system("command -v isql-fb >/dev/null 2>&1") != 0) {
        m_reason = "isql-fb (firebird3.0-utils) is not installed";
        return;
    }
    try {
        // An installed program does not prove that the engine works. CreateDatabase throws on
        // failure, so the flag below is set only after a real success.
        CreateDatabase("probe");
        m_available = true;
    } catch (const std::exception& e) {
        m_reason = std::string("Firebird's embedded engine cannot create a database here: ") + e.what();
    }
}

TFirebirdDb::~TFirebirdDb()
{
    if (!m_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
}

std::string TFirebirdDb::CreateDatabase(const std::string& name)
{
    // The name becomes part of a path and of a quoted SQL string, so quotes and slashes are
    // refused.
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            throw std::runtime_error("bad database name: " + name);
    std::string file = m_dir + "/" + name + ".fdb";
    std::error_code ec;
    // Lets a repeated name start from an empty database.
    std::filesystem::remove(file, ec);
    std::string output;
    const int rc = RunIsql("CREATE DATABASE '" + file + "' USER 'SYSDBA' DEFAULT CHARACTER SET UTF8;\n", m_dir, output);
    if (rc != 0 || !std::filesystem::exists(file))
        throw std::runtime_error("isql-fb failed: " + output);
    return file;
}
