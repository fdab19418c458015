#pragma once
// What the desktop host and its tools share at start-up: the configuration
// (--config FILE or GER17900_CONFIG, else the demo configuration) and where the
// screen's package lies (--package FILE, GER17900_PACKAGE, else beside the
// executable in ../lib).

#include "host/config/config.h"

#include <string>
#include <vector>

/// The value of --name VALUE or --name=VALUE, or "" when absent.
std::string OptionValue(const std::vector<std::string>& args, const std::string& name);
/// Whether the bare flag is present.
bool HasFlag(const std::vector<std::string>& args, const std::string& name);

/// The host's configuration: the file of --config, else of GER17900_CONFIG, else
/// demoConfig (when it exists), then the environment overrides. Throws
/// EConfigError for a bad one.
TConfig LoadHostConfig(const std::vector<std::string>& args, const std::string& demoConfig,
                       const TEnvLookup& env = ProcessEnvironment());

/// The package file to load. Needs a QCoreApplication (for the executable's folder).
std::string PackagePath(const std::vector<std::string>& args);
