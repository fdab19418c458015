#include "host/ado/dtmdbgeral.h"

#include "host/db/db.h"

#include <soci/firebird/soci-firebird.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <mutex>

namespace {

// A value in a libpq or SOCI connect string: quoted, quotes and backslashes escaped.
std::string Quoted(const std::string& v)
{
    std::string out = "'";
    for (char c : v) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

std::mutex g_mutex;
TdtmDBGeral* g_installed = nullptr;

}  // namespace

TdtmDBGeral::TdtmDBGeral(TDatabaseConfig settings) : m_settings(std::move(settings)) {}

TdtmDBGeral::~TdtmDBGeral() = default;

bool TdtmDBGeral::Connected() const
{
    return m_settings.Kind == TDatabaseKind::dkSQLite ? m_sqlite != nullptr : m_session != nullptr;
}

void TdtmDBGeral::TSqliteClose::operator()(sqlite3* connection) const
{
    sqlite_api::sqlite3_close(reinterpret_cast<sqlite_api::sqlite3*>(connection));
}

std::string TdtmDBGeral::Describe() const
{
    std::string d = std::string(DatabaseKindName(m_settings.Kind)) + " " + m_settings.Database;
    if (!m_settings.Host.empty())
        d += " em " + m_settings.Host + (m_settings.Port ? ":" + std::to_string(m_settings.Port) : "");
    return d;
}

std::string TdtmDBGeral::ConnectString() const
{
    const TDatabaseConfig& s = m_settings;
    std::string cs;
    switch (s.Kind) {
    case TDatabaseKind::dkSQLite:
        // SOCI's SQLite back end takes a value in double quotes, without escapes.
        if (s.Database.find('"') != std::string::npos)
            throw EDatabaseError("dtmDBGeral: o caminho do banco SQLite não pode conter aspas duplas");
        cs = "db=\"" + s.Database + "\"";
        break;
    case TDatabaseKind::dkPostgreSQL:
        cs = "dbname=" + Quoted(s.Database);
        if (!s.Host.empty())
            cs += " host=" + Quoted(s.Host);
        if (s.Port)
            cs += " port=" + std::to_string(s.Port);
        if (!s.User.empty())
            cs += " user=" + Quoted(s.User);
        if (!s.Password.empty())
            cs += " password=" + Quoted(s.Password);
        // Record sets hold UTF-8, whatever the database's own encoding.
        cs += " client_encoding='UTF8'";
        break;
    case TDatabaseKind::dkFirebird: {
        // SOCI's Firebird back end splits its connect string at blanks and knows no quotes.
        for (const std::string* v : {&s.Database, &s.Host, &s.User, &s.Password, &s.Charset})
            if (v->find_first_of(" \t\r\n=") != std::string::npos)
                throw EDatabaseError("dtmDBGeral: um valor da conexão Firebird não pode conter brancos nem '='");
        // Without a host the file is opened by the embedded engine.
        std::string service = s.Database;
        if (!s.Host.empty())
            service = s.Host + (s.Port ? "/" + std::to_string(s.Port) : "") + ":" + s.Database;
        cs = "service=" + service;
        if (!s.User.empty())
            cs += " user=" + s.User;
        if (!s.Password.empty())
            cs += " password=" + s.Password;
        if (!s.Charset.empty())
            cs += " charset=" + s.Charset;
        break;
    }
    case TDatabaseKind::dkMSSQL: {
        // ODBC: a data source name, or a whole "DRIVER=...;SERVER=..." string.
        const auto odbcValue = [](const std::string& v) {
            if (v.find_first_of(";{} ") == std::string::npos)
                return v;
            std::string out = "{";
            for (char c : v)
                out += c == '}' ? std::string("}}") : std::string(1, c);
            return out + "}";
        };
        cs = s.Database.find('=') != std::string::npos ? s.Database : "DSN=" + odbcValue(s.Database);
        if (!s.User.empty())
            cs += ";UID=" + odbcValue(s.User);
        if (!s.Password.empty())
            cs += ";PWD=" + odbcValue(s.Password);
        break;
    }
    case TDatabaseKind::dkOracle: break;
    }
    return cs;
}

void TdtmDBGeral::Open()
{
    if (m_settings.Kind == TDatabaseKind::dkSQLite) {
        OpenSqlite();
        return;
    }
    OpenSession();
}

void TdtmDBGeral::OpenSqlite()
{
    if (m_sqlite)
        return;
    // The flags of SOCI's own SQLite connection, and no mutex: SQLite's serialized mode
    // locks the connection around every call, two or three per value read.
    sqlite_api::sqlite3* connection = nullptr;
    const int opened =
        sqlite_api::sqlite3_open_v2(m_settings.Database.c_str(), &connection,
                                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<sqlite3, TSqliteClose> owned(reinterpret_cast<sqlite3*>(connection));
    if (opened != SQLITE_OK)
        throw EDatabaseError("Não foi possível abrir o banco de dados " + Describe() + ".",
                             std::string("dtmDBGeral: ") +
                                 (connection ? sqlite_api::sqlite3_errmsg(connection) : "sem memória"));
    m_sqlite = std::move(owned);
}

void TdtmDBGeral::OpenSession()
{
    if (m_session)
        return;
    const soci::backend_factory* factory = nullptr;
    switch (m_settings.Kind) {
    case TDatabaseKind::dkSQLite: factory = &soci::sqlite3; break;
    case TDatabaseKind::dkPostgreSQL: factory = &soci::postgresql; break;
    case TDatabaseKind::dkFirebird: factory = &soci::firebird; break;
    case TDatabaseKind::dkMSSQL: break;
    case TDatabaseKind::dkOracle:
        throw EDatabaseError("Não há acesso a " + std::string(DatabaseKindName(m_settings.Kind)) +
                             " nesta instalação.");
    }
    auto session = std::make_unique<soci::session>();
    try {
        // SQL Server goes through ODBC, whose back end SOCI loads by name when asked.
        if (factory)
            session->open(*factory, ConnectString());
        else
            session->open("odbc", ConnectString());
    } catch (const EDatabaseError&) {
        throw;  // a refused setting, already in the user's words
    } catch (const std::exception& e) {
        // SOCI's text does not carry the connect string, so no password shows here.
        throw EDatabaseError("Não foi possível abrir o banco de dados " + Describe() + ".",
                             std::string("dtmDBGeral: ") + e.what());
    }
    if (m_settings.Kind == TDatabaseKind::dkPostgreSQL)
        session->uppercase_column_names(true);
    m_session = std::move(session);
}

void TdtmDBGeral::Close()
{
    m_session.reset();
    m_sqlite.reset();
}

soci::session& TdtmDBGeral::Session()
{
    OpenSession();
    return *m_session;
}

sqlite3* TdtmDBGeral::SqliteConnection()
{
    if (m_settings.Kind != TDatabaseKind::dkSQLite)
        return nullptr;
    OpenSqlite();
    return m_sqlite.get();
}

void TdtmDBGeral::EndRead()
{
    if (m_session && m_settings.Kind == TDatabaseKind::dkFirebird)
        m_session->commit();
}

void TdtmDBGeral::RollbackRead()
{
    if (m_session && m_settings.Kind == TDatabaseKind::dkFirebird) {
        try {
            m_session->rollback();
        } catch (const std::exception&) {
            // The failure being reported already says what went wrong.
        }
    }
}

TdtmDBGeral& CurrentDBGeral()
{
    std::lock_guard lock(g_mutex);
    if (g_installed)
        return *g_installed;
    static TdtmDBGeral fallback(CurrentConfig().Database);
    return fallback;
}

TdtmDBGeral* SetCurrentDBGeral(TdtmDBGeral* module)
{
    std::lock_guard lock(g_mutex);
    TdtmDBGeral* previous = g_installed;
    g_installed = module;
    return previous;
}
