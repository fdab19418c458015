#pragma once
// What the desktop host and its tools share at start-up: the configuration
// (--config FILE or GER17900_CONFIG, else the installed one) and where the
// screen's package lies (--package FILE, GER17900_PACKAGE, else where it is
// installed). Both are found relative to the executable's folder
// (cmake/GerInstallDirs.cmake): with the prefix /usr, /etc/ger17900/ger17900-host.ini
// and /usr/lib/<arch>/ger17900/libPKG_GER17900.so. The build tree lays out the package
// the same way; it has no installed configuration, so there the built-in defaults
// apply, which are those of config/ger17900-demo.ini.

#include "host/config/config.h"

#include <string>
#include <vector>

/// The value of --name VALUE or --name=VALUE, or "" when absent.
std::string OptionValue(const std::vector<std::string>& args, const std::string& name);
/// Whether the bare flag is present.
bool HasFlag(const std::vector<std::string>& args, const std::string& name);

/// The host's configuration: the file of --config, else of GER17900_CONFIG, else
/// defaultConfig (when it exists), then the environment overrides. Throws
/// EConfigError for a bad one.
TConfig LoadHostConfig(const std::vector<std::string>& args, const std::string& defaultConfig,
                       const TEnvLookup& env = ProcessEnvironment());

/// The package file to load. Needs a QCoreApplication (for the executable's folder).
std::string PackagePath(const std::vector<std::string>& args);

/// The installed host configuration (SYSCONFDIR/ger17900/ger17900-host.ini, relative to
/// the executable's folder); LoadHostConfig's default, used when that file exists.
/// Needs a QCoreApplication.
std::string InstalledConfigPath();
