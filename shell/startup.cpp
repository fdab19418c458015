#include "shell/startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdlib>

std::string OptionValue(const std::vector<std::string>& args, const std::string& name)
{
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == name && i + 1 < args.size())
            return args[i + 1];
        if (args[i].rfind(name + "=", 0) == 0)
            return args[i].substr(name.size() + 1);
    }
    return {};
}

bool HasFlag(const std::vector<std::string>& args, const std::string& name)
{
    for (std::size_t i = 1; i < args.size(); ++i)
        if (args[i] == name)
            return true;
    return false;
}

TConfig LoadHostConfig(const std::vector<std::string>& args, const std::string& defaultConfig, const TEnvLookup& env)
{
    std::vector<std::string> withDefault = args;
    // The default configuration (the installed one) stands in when none is named.
    if (OptionValue(args, "--config").empty() && !env("GER17900_CONFIG").has_value() && !defaultConfig.empty() &&
        QFileInfo::exists(QString::fromStdString(defaultConfig))) {
        withDefault.push_back("--config");
        withDefault.push_back(defaultConfig);
    }
    return TConfig::FromEnvironment(withDefault, env);
}

std::string PackagePath(const std::vector<std::string>& args)
{
    if (std::string given = OptionValue(args, "--package"); !given.empty())
        return given;
    if (const char* env = std::getenv("GER17900_PACKAGE"); env != nullptr && *env != '\0')
        return env;
    const QDir bin(QCoreApplication::applicationDirPath());
    return QFileInfo(bin.filePath(GER_PACKAGE_FROM_BINDIR)).absoluteFilePath().toStdString();
}

std::string InstalledConfigPath()
{
    const QDir bin(QCoreApplication::applicationDirPath());
    return QFileInfo(bin.filePath(GER_HOST_CONFIG_FROM_BINDIR)).absoluteFilePath().toStdString();
}
