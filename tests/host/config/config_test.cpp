#include "host/config/config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

TEnvLookup Env(std::map<std::string, std::string> vars)
{
    return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
        const auto it = vars.find(name);
        if (it == vars.end())
            return std::nullopt;
        return it->second;
    };
}

class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/ger-config-XXXXXX";
        m_path = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    std::string Write(const std::string& name, const std::string& text) const
    {
        std::string p = m_path + "/" + name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

private:
    std::string m_path;
};

TEST(TConfigTest, DefaultsWithoutFileOrEnvironment)
{
    const TConfig cfg = TConfig::FromEnvironment({"host"}, Env({}));
    EXPECT_EQ(cfg.Server.Host, "127.0.0.1");
    EXPECT_EQ(cfg.Server.Port, 8417);
    EXPECT_EQ(cfg.Server.ConnectTimeoutMs, 5000);
    EXPECT_EQ(cfg.Server.CallTimeoutMs, 10000);
    EXPECT_EQ(cfg.Server.Token, "");
    EXPECT_EQ(cfg.Database.Kind, TDatabaseKind::dkSQLite);
    EXPECT_EQ(cfg.Database.Database, "var/ger17900-demo.db");
    EXPECT_EQ(cfg.AccountMask, "9.9.9.99.9999;0; ");
    EXPECT_EQ(cfg.Locale.Name, "pt-BR");
    EXPECT_EQ(cfg.Locale.DecimalSeparator, ',');
    EXPECT_EQ(cfg.Locale.ThousandSeparator, '.');
    EXPECT_EQ(cfg.SourceFile, "");
}

TEST(TConfigTest, IniThenEnvironmentOverrides)
{
    TempDir dir;
    const std::string token = dir.Write("token", "s3cr3t-token\n");
    const std::string pass = dir.Write("pass", "pg-pass\n");
    const std::string ini =
        dir.Write("host.ini", "; comment\n[server]\nhost = app.local\nport=9000\ncall_timeout_ms = 1500\n"
                              "token_file = " +
                                  token +
                                  "\n"
                                  "[database]\nkind = postgresql\ndatabase = ger\nhost = 127.0.0.1\nport = 5433\n"
                                  "user = ger\npassword_file = " +
                                  pass +
                                  "\n"
                                  "[masks]\naccount = \"9.99.999; \"\n[locale]\nname = en-US\n");

    const TConfig fromIni = TConfig::FromEnvironment({"host", "--config", ini}, Env({}));
    EXPECT_EQ(fromIni.Server.Host, "app.local");
    EXPECT_EQ(fromIni.Server.Port, 9000);
    EXPECT_EQ(fromIni.Server.CallTimeoutMs, 1500);
    EXPECT_EQ(fromIni.Server.Token, "s3cr3t-token");
    EXPECT_EQ(fromIni.Database.Kind, TDatabaseKind::dkPostgreSQL);
    EXPECT_EQ(fromIni.Database.Database, "ger");
    EXPECT_EQ(fromIni.Database.Port, 5433);
    EXPECT_EQ(fromIni.Database.Password, "pg-pass");
    EXPECT_EQ(fromIni.AccountMask, "9.99.999; ");
    EXPECT_EQ(fromIni.Locale.DecimalSeparator, '.');
    EXPECT_EQ(fromIni.SourceFile, ini);

    // GER17900_CONFIG names the file when --config is absent; the environment wins over it.
    const TConfig overridden = TConfig::FromEnvironment({"host"}, Env({{"GER17900_CONFIG", ini},
                                                                       {"GER17900_SERVER_HOST", "10.0.0.5"},
                                                                       {"GER17900_SERVER_PORT", "8500"},
                                                                       {"GER17900_TOKEN", "env-token"},
                                                                       {"GER17900_DB_KIND", "sqlite"},
                                                                       {"GER17900_DB", "/data/x.db"}}));
    EXPECT_EQ(overridden.Server.Host, "10.0.0.5");
    EXPECT_EQ(overridden.Server.Port, 8500);
    EXPECT_EQ(overridden.Server.CallTimeoutMs, 1500);
    EXPECT_EQ(overridden.Server.Token, "env-token");
    EXPECT_EQ(overridden.Database.Kind, TDatabaseKind::dkSQLite);
    EXPECT_EQ(overridden.Database.Database, "/data/x.db");

    // Secrets never show in the description.
    const std::string text = overridden.Describe();
    EXPECT_EQ(text.find("env-token"), std::string::npos) << text;
    EXPECT_EQ(text.find("pg-pass"), std::string::npos) << text;
    EXPECT_NE(text.find("token (set)"), std::string::npos) << text;
}

TEST(TConfigTest, BadInputIsRefusedWithItsPlaceAndChangesNothing)
{
    struct Case {
        const char* ini;
        const char* messagePart;
    };
    // Each file changes the host on its first lines, then goes wrong.
    const Case cases[] = {
        {"[server]\nhost = changed\nport = 70000\n", "bad.ini:3 [server] port"},
        {"[server]\nhost = changed\nport = 80x\n", "não é um número inteiro"},
        {"[server]\nhost = changed\ntoken = abc\n", "não fica no INI em claro"},
        {"[server]\nhost = changed\n[database]\npassword = abc\n", "não fica no INI em claro"},
        {"[server]\nhost = changed\n[database]\nkind = access\n", "tipo de banco de dados desconhecido"},
        {"[server]\nhost = changed\nhots = x\n", "bad.ini:3 [server] hots: chave desconhecida"},
        {"[server]\nhost = changed\n[printer]\n", "seção desconhecida"},
        {"host = x\n", "chave fora de uma seção"},
        {"[server]\nhost = changed\nhost\n", "esperado chave = valor"},
        {"[server]\nhost = changed\n[server\n", "sem ']'"},
        {"[server]\nhost = changed\n[locale]\ndecimal_separator = ,,\n", "um só caractere"},
        {"[server]\nhost = changed\n[locale]\ndecimal_separator = .\n", "separadores decimal e de milhar são iguais"},
        {"[server]\nhost = changed\ntoken_file = /nonexistent/ger-token\n", "não foi possível ler o arquivo"},
    };
    for (const Case& c : cases) {
        TConfig cfg;
        cfg.Server.Host = "kept";
        try {
            cfg.ApplyIni(c.ini, "bad.ini");
            ADD_FAILURE() << "accepted: " << c.ini;
        } catch (const EConfigError& e) {
            const std::string msg = e.what();
            EXPECT_NE(msg.find(c.messagePart), std::string::npos) << c.ini << " -> " << msg;
            EXPECT_EQ(msg.find("abc"), std::string::npos) << "secret value in message: " << msg;
            EXPECT_EQ(cfg.Server.Host, "kept") << c.ini;
        }
    }
}

TEST(TConfigTest, BadEnvironmentAndMissingFileAreRefused)
{
    EXPECT_THROW(TConfig::FromEnvironment({"h", "--config", "/nonexistent/ger.ini"}, Env({})), EConfigError);
    EXPECT_THROW(TConfig::FromEnvironment({"h", "--config"}, Env({})), EConfigError);
    EXPECT_THROW(TConfig::FromEnvironment({"h"}, Env({{"GER17900_SERVER_PORT", "0"}})), EConfigError);
    EXPECT_THROW(TConfig::FromEnvironment({"h"}, Env({{"GER17900_DB_KIND", "dbase"}})), EConfigError);
    // A token that could break the HTTP header is refused, and not shown.
    try {
        TConfig::FromEnvironment({"h"}, Env({{"GER17900_TOKEN", "abc\r\nX-Evil: 1"}}));
        ADD_FAILURE() << "accepted";
    } catch (const EConfigError& e) {
        EXPECT_EQ(std::string(e.what()).find("Evil"), std::string::npos) << e.what();
    }
}

TEST(TConfigTest, DemoIniInTheTreeLoads)
{
    const TConfig cfg = LoadConfig(GER_SOURCE_DIR "/config/ger17900-demo.ini");
    EXPECT_EQ(cfg.Server.Port, 8417);
    EXPECT_EQ(cfg.AccountMask, "9.9.9.99.9999;0; ");
    EXPECT_EQ(cfg.Database.Kind, TDatabaseKind::dkSQLite);
}

TEST(TConfigTest, ScopeInstallsAndRestoresTheCurrentConfig)
{
    const int before = CurrentConfig().Server.Port;
    {
        TConfig cfg;
        cfg.Server.Port = 1234;
        TConfigScope scope(cfg);
        EXPECT_EQ(CurrentConfig().Server.Port, 1234);
    }
    EXPECT_EQ(CurrentConfig().Server.Port, before);
}

}  // namespace
