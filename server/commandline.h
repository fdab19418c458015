#pragma once
// The command line of ger17900-server's commands: the command, then its options and
// arguments in any order. An option either takes the word after it as its value
// (--db DB) or stands alone (--replace), as the command's syntax says; --help and -h
// ask for the command's help; any other word is an argument. Given twice, an option
// keeps its last value. An option the command does not take, or one without its
// value, is a usage error that names it.

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

/// A usage error: the command line asks for something the command does not take.
class EUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The options a command takes.
struct TCommandSyntax {
    std::vector<std::string_view> Values;  ///< options followed by a value, e.g. "--db"
    std::vector<std::string_view> Flags;   ///< options that stand alone, e.g. "--replace"
};

class TCommandLine {
public:
    /// Reads argv[2] on by `syntax`; argv[1] is the command. Throws EUsage "unknown
    /// option --x" and "option --x needs a value".
    TCommandLine(int argc, const char* const* argv, const TCommandSyntax& syntax);

    const std::string& Command() const { return m_command; }
    /// Whether --help or -h was given.
    bool Help() const { return m_help; }
    /// The words that are no option nor an option's value, in their order.
    const std::vector<std::string>& Arguments() const { return m_arguments; }
    /// Whether the option was given (a flag, or an option with any value).
    bool Has(std::string_view option) const;
    /// The option's value; null when it was not given.
    const std::string* Find(std::string_view option) const;
    /// The option's value, or `fallback` when it was not given.
    std::string Value(std::string_view option, const std::string& fallback = {}) const;
    /// The option's value; EUsage "COMMAND needs --x" when it is missing or empty.
    std::string Required(std::string_view option) const;
    /// The option's whole number, `fallback` when it is missing or empty; EUsage
    /// "option --x needs a whole number of at least MIN" for anything else.
    int Int(std::string_view option, int fallback, int min) const;

private:
    std::string m_command;
    bool m_help = false;
    std::vector<std::string> m_arguments;
    std::map<std::string, std::string, std::less<>> m_options;  ///< a flag's value is empty
};

/// A command: its name, the options it takes, what runs it (its exit code), the help
/// that --help prints, and whether it takes no argument besides its options.
struct TCommand {
    std::string_view Name;
    TCommandSyntax Syntax;
    int (*Run)(const TCommandLine&);
    const char* Help = "";
    bool NoArguments = false;
};

/// The command named `name` among `commands`; null when there is none.
const TCommand* FindCommand(const std::vector<TCommand>& commands, std::string_view name);

/// Reads the command line by the command's syntax and runs it: its help on standard
/// output (exit code 0) when asked for, EUsage "COMMAND takes no argument X" for an
/// argument it does not take, else its Run.
int RunCommand(const TCommand& command, int argc, const char* const* argv);
