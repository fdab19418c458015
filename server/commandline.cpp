#include "server/commandline.h"

#include "server/ecfcommon.h"

#include <cstdio>

#include <algorithm>

TCommandLine::TCommandLine(int argc, const char* const* argv, const TCommandSyntax& syntax)
{
    if (argc > 1)
        m_command = argv[1];
    auto takes = [](const std::vector<std::string_view>& names, std::string_view word) {
        return std::find(names.begin(), names.end(), word) != names.end();
    };
    for (int i = 2; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--help" || word == "-h") {
            m_help = true;
        } else if (takes(syntax.Flags, word)) {
            m_options[word].clear();
        } else if (word.starts_with("--")) {
            if (!takes(syntax.Values, word))
                throw EUsage("unknown option " + word);
            if (i + 1 >= argc)
                throw EUsage("option " + word + " needs a value");
            m_options[word] = argv[++i];
        } else {
            m_arguments.push_back(word);
        }
    }
}

bool TCommandLine::Has(std::string_view option) const { return m_options.find(option) != m_options.end(); }

const std::string* TCommandLine::Find(std::string_view option) const
{
    const auto it = m_options.find(option);
    return it == m_options.end() ? nullptr : &it->second;
}

std::string TCommandLine::Value(std::string_view option, const std::string& fallback) const
{
    const std::string* value = Find(option);
    return value ? *value : fallback;
}

std::string TCommandLine::Required(std::string_view option) const
{
    const std::string* value = Find(option);
    if (!value || value->empty())
        throw EUsage(m_command + " needs " + std::string(option));
    return *value;
}

int TCommandLine::Int(std::string_view option, int fallback, int min) const
{
    const std::string text = Value(option);
    if (text.empty())
        return fallback;
    std::size_t used = 0;
    int value = 0;
    try {
        value = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || value < min)
        throw EUsage("option " + std::string(option) + " needs a whole number of at least " + std::to_string(min));
    return value;
}

const TCommand* FindCommand(const std::vector<TCommand>& commands, std::string_view name)
{
    for (const TCommand& c : commands)
        if (c.Name == name)
            return &c;
    return nullptr;
}

int RunCommand(const TCommand& command, int argc, const char* const* argv)
{
    const TCommandLine line(argc, argv, command.Syntax);
    if (line.Help()) {
        std::fputs(command.Help, stdout);
        return 0;
    }
    if (command.NoArguments && !line.Arguments().empty())
        throw EUsage(std::string(command.Name) + " takes no argument " + PlainText(line.Arguments()[0]));
    return command.Run(line);
}
