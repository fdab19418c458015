#include "host/config/config.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace {

std::string Trim(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Where a value came from, for messages: "file.ini:12 [server] port" or "GER17900_SERVER_PORT".
void ParseInt(const std::string& text, int minValue, int maxValue, const std::string& where, int& out)
{
    int value = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < minValue || value > maxValue)
        throw EConfigError(where + ": \"" + text + "\" não é um número inteiro de " + std::to_string(minValue) + " a " +
                           std::to_string(maxValue));
    out = value;
}

TDatabaseKind ParseKind(const std::string& text, const std::string& where)
{
    const std::string k = Lower(text);
    if (k == "sqlite" || k == "sqlite3")
        return TDatabaseKind::dkSQLite;
    if (k == "postgresql" || k == "postgres" || k == "pg")
        return TDatabaseKind::dkPostgreSQL;
    if (k == "firebird" || k == "interbase")
        return TDatabaseKind::dkFirebird;
    if (k == "oracle")
        return TDatabaseKind::dkOracle;
    if (k == "mssql" || k == "sqlserver")
        return TDatabaseKind::dkMSSQL;
    throw EConfigError(where + ": tipo de banco de dados desconhecido \"" + text +
                       "\" (sqlite, postgresql, firebird, oracle, mssql)");
}

char ParseSeparator(const std::string& text, const std::string& where)
{
    if (text.size() != 1)
        throw EConfigError(where + ": um separador é um só caractere, não \"" + text + "\"");
    return text[0];
}

// Reads a secret from a file; the first line, trailing blanks cut. The message
// names the path, never the content.
std::string ReadSecretFile(const std::string& path, const std::string& where)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw EConfigError(where + ": não foi possível ler o arquivo \"" + path + "\"");
    std::string line;
    std::getline(in, line);
    return Trim(line);
}

// A bearer token travels in an HTTP header: only the characters of RFC 6750's
// token68 are allowed, so no token can break the header. The message never shows it.
std::string CheckedToken(std::string token, const std::string& where)
{
    std::size_t i = 0;
    const auto tokenChar = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~' || c == '+' || c == '/';
    };
    while (i < token.size() && tokenChar(token[i]))
        ++i;
    while (i < token.size() && token[i] == '=')
        ++i;
    if (i != token.size())
        throw EConfigError(where + ": o token tem caracteres que um token de acesso não pode ter");
    return token;
}

void ApplyLocaleName(TLocaleConfig& locale, const std::string& name)
{
    locale.Name = name;
    // Languages that write 1,234.56; every other keeps the pt-BR separators unless set.
    const std::string n = Lower(name);
    if (n.rfind("en", 0) == 0 || n == "c" || n == "posix") {
        locale.DecimalSeparator = '.';
        locale.ThousandSeparator = ',';
    } else {
        locale.DecimalSeparator = ',';
        locale.ThousandSeparator = '.';
    }
}

std::mutex g_currentMutex;
TConfig& CurrentStorage()
{
    static TConfig current;
    return current;
}

}  // namespace

const char* DatabaseKindName(TDatabaseKind kind)
{
    switch (kind) {
    case TDatabaseKind::dkSQLite: return "sqlite";
    case TDatabaseKind::dkPostgreSQL: return "postgresql";
    case TDatabaseKind::dkFirebird: return "firebird";
    case TDatabaseKind::dkOracle: return "oracle";
    case TDatabaseKind::dkMSSQL: return "mssql";
    }
    return "?";
}

TEnvLookup ProcessEnvironment()
{
    return [](const std::string& name) -> std::optional<std::string> {
        const char* v = std::getenv(name.c_str());
        if (v == nullptr)
            return std::nullopt;
        return std::string(v);
    };
}

void TConfig::ApplyIni(const std::string& text, const std::string& fileName)
{
    // Settle every line into a copy first, so a bad file changes nothing.
    TConfig next = *this;
    std::istringstream in(text);
    std::string raw;
    std::string section;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        const std::string line = Trim(raw);
        const std::string at = fileName + ":" + std::to_string(lineNo);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                throw EConfigError(at + ": cabeçalho de seção sem ']'");
            section = Lower(Trim(line.substr(1, line.size() - 2)));
            if (section != "server" && section != "database" && section != "masks" && section != "locale" &&
                section != "log")
                throw EConfigError(at + ": seção desconhecida [" + section + "]");
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            throw EConfigError(at + ": esperado chave = valor");
        if (section.empty())
            throw EConfigError(at + ": chave fora de uma seção");
        const std::string key = Lower(Trim(line.substr(0, eq)));
        std::string value = Trim(line.substr(eq + 1));
        // A value in double quotes keeps its blanks (the account mask ends in one).
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        const std::string where = at + " [" + section + "] " + key;

        if ((section == "server" && key == "token") || (section == "database" && key == "password"))
            throw EConfigError(where + ": um segredo não fica no INI em claro; indique um arquivo com " + key +
                               "_file ou defina-o no ambiente");
        if (section == "server") {
            if (key == "host")
                next.Server.Host = value;
            else if (key == "port")
                ParseInt(value, 1, 65535, where, next.Server.Port);
            else if (key == "connect_timeout_ms")
                ParseInt(value, 1, 3600000, where, next.Server.ConnectTimeoutMs);
            else if (key == "call_timeout_ms")
                ParseInt(value, 1, 3600000, where, next.Server.CallTimeoutMs);
            else if (key == "token_file")
                next.Server.Token = value.empty() ? "" : CheckedToken(ReadSecretFile(value, where), where);
            else
                throw EConfigError(where + ": chave desconhecida");
        } else if (section == "database") {
            if (key == "kind")
                next.Database.Kind = ParseKind(value, where);
            else if (key == "database")
                next.Database.Database = value;
            else if (key == "host")
                next.Database.Host = value;
            else if (key == "port") {
                if (value.empty())
                    next.Database.Port = 0;
                else
                    ParseInt(value, 1, 65535, where, next.Database.Port);
            } else if (key == "user")
                next.Database.User = value;
            else if (key == "charset")
                next.Database.Charset = value;
            else if (key == "password_file")
                next.Database.Password = value.empty() ? "" : ReadSecretFile(value, where);
            else
                throw EConfigError(where + ": chave desconhecida");
        } else if (section == "masks") {
            if (key == "account")
                next.AccountMask = value;
            else
                throw EConfigError(where + ": chave desconhecida");
        } else if (section == "log") {
            if (key == "file")
                next.LogFile = value;
            else if (key == "max_size_kib")
                ParseInt(value, 16, 1024 * 1024, where, next.LogMaxKib);
            else if (key == "keep")
                ParseInt(value, 0, 100, where, next.LogKeep);
            else
                throw EConfigError(where + ": chave desconhecida");
        } else {
            if (key == "name")
                ApplyLocaleName(next.Locale, value);
            else if (key == "decimal_separator")
                next.Locale.DecimalSeparator = ParseSeparator(value, where);
            else if (key == "thousand_separator")
                next.Locale.ThousandSeparator = ParseSeparator(value, where);
            else
                throw EConfigError(where + ": chave desconhecida");
        }
    }
    if (next.Locale.DecimalSeparator == next.Locale.ThousandSeparator)
        throw EConfigError(fileName + ": os separadores decimal e de milhar são iguais");
    next.SourceFile = fileName;
    *this = std::move(next);
}

void TConfig::ApplyEnvironment(const TEnvLookup& env)
{
    TConfig next = *this;
    const auto get = [&](const char* name) { return env(name); };
    if (auto v = get("GER17900_SERVER_HOST"))
        next.Server.Host = *v;
    if (auto v = get("GER17900_SERVER_PORT"))
        ParseInt(Trim(*v), 1, 65535, "GER17900_SERVER_PORT", next.Server.Port);
    if (auto v = get("GER17900_CONNECT_TIMEOUT_MS"))
        ParseInt(Trim(*v), 1, 3600000, "GER17900_CONNECT_TIMEOUT_MS", next.Server.ConnectTimeoutMs);
    if (auto v = get("GER17900_CALL_TIMEOUT_MS"))
        ParseInt(Trim(*v), 1, 3600000, "GER17900_CALL_TIMEOUT_MS", next.Server.CallTimeoutMs);
    if (auto v = get("GER17900_TOKEN_FILE"))
        next.Server.Token = CheckedToken(ReadSecretFile(*v, "GER17900_TOKEN_FILE"), "GER17900_TOKEN_FILE");
    if (auto v = get("GER17900_TOKEN"))
        next.Server.Token = CheckedToken(Trim(*v), "GER17900_TOKEN");
    if (auto v = get("GER17900_DB_KIND"))
        next.Database.Kind = ParseKind(Trim(*v), "GER17900_DB_KIND");
    if (auto v = get("GER17900_DB"))
        next.Database.Database = *v;
    if (auto v = get("GER17900_DB_HOST"))
        next.Database.Host = *v;
    if (auto v = get("GER17900_DB_PORT"))
        ParseInt(Trim(*v), 1, 65535, "GER17900_DB_PORT", next.Database.Port);
    if (auto v = get("GER17900_DB_USER"))
        next.Database.User = *v;
    if (auto v = get("GER17900_DB_PASSWORD_FILE"))
        next.Database.Password = ReadSecretFile(*v, "GER17900_DB_PASSWORD_FILE");
    if (auto v = get("GER17900_DB_PASSWORD"))
        next.Database.Password = *v;
    if (auto v = get("GER17900_ACCOUNT_MASK"))
        next.AccountMask = *v;
    if (auto v = get("GER17900_LOCALE"))
        ApplyLocaleName(next.Locale, Trim(*v));
    if (auto v = get("GER17900_LOG_FILE"))
        next.LogFile = *v;
    *this = std::move(next);
}

TConfig TConfig::LoadConfig(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw EConfigError("não foi possível ler o arquivo de configuração \"" + path + "\"");
    std::ostringstream text;
    text << in.rdbuf();
    TConfig cfg;
    cfg.ApplyIni(text.str(), path);
    return cfg;
}

TConfig TConfig::FromEnvironment(const std::vector<std::string>& argv, const TEnvLookup& env)
{
    std::optional<std::string> path;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (a == "--config") {
            if (i + 1 >= argv.size())
                throw EConfigError("--config precisa de um nome de arquivo");
            path = argv[++i];
        } else if (a.rfind("--config=", 0) == 0) {
            path = a.substr(9);
        }
    }
    if (!path)
        path = env("GER17900_CONFIG");
    TConfig cfg = path && !path->empty() ? LoadConfig(*path) : TConfig();
    cfg.ApplyEnvironment(env);
    return cfg;
}

TConfig TConfig::FromEnvironment(int argc, char** argv)
{
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.emplace_back(argv[i]);
    return FromEnvironment(args);
}

std::string TConfig::Describe() const
{
    const auto secret = [](const std::string& s) { return s.empty() ? "(none)" : "(set)"; };
    std::ostringstream out;
    out << "config file: " << (SourceFile.empty() ? "(none)" : SourceFile) << '\n'
        << "server: " << Server.Host << ':' << Server.Port << " connect " << Server.ConnectTimeoutMs << " ms, call "
        << Server.CallTimeoutMs << " ms, token " << secret(Server.Token) << '\n'
        << "database: " << DatabaseKindName(Database.Kind) << ' ' << Database.Database;
    if (!Database.Host.empty())
        out << " on " << Database.Host << ':' << Database.Port;
    if (!Database.User.empty())
        out << " as " << Database.User;
    out << ", password " << secret(Database.Password) << '\n'
        << "account mask: \"" << AccountMask << "\"\n"
        << "locale: " << Locale.Name << " decimal '" << Locale.DecimalSeparator << "' thousands '"
        << Locale.ThousandSeparator << "'\n"
        << "log: " << (LogFile.empty() ? std::string("(stderr)") : LogFile) << '\n';
    return out.str();
}

const TConfig& CurrentConfig()
{
    std::lock_guard lock(g_currentMutex);
    return CurrentStorage();
}

TConfig SetCurrentConfig(TConfig cfg)
{
    std::lock_guard lock(g_currentMutex);
    std::swap(CurrentStorage(), cfg);
    return cfg;
}

TConfigScope::TConfigScope(TConfig cfg) : m_previous(SetCurrentConfig(std::move(cfg))) {}

TConfigScope::~TConfigScope() { SetCurrentConfig(std::move(m_previous)); }

TConfig LoadConfig(const std::string& path) { return TConfig::LoadConfig(path); }
