/*
 * Turns script text into steps in two stages: the text is cut into lines and counted from 1, then
 * each line is scanned into words and quoted texts. The first token becomes the verb and the rest
 * its arguments. Reading the file is separate from parsing, so text from elsewhere can be parsed
 * too.
 */
#include "tools/scenario/scenarioscript.h"

#include <fstream>
#include <sstream>

namespace {

TScriptStep ParseLine(const std::string& line, int number)
{
    TScriptStep step;
    step.Line = number;
    std::vector<TScriptToken> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            // Carriage returns count as blanks, so CRLF files parse like LF ones.
            ++i;
        } else if (c == '#') {
            // Only a `#` where a token would start gets here; in `a#b` it stays part of the word.
            break;
        } else if (c == '"') {
            TScriptToken token{{}, true};
            ++i;
            bool closed = false;
            while (i < line.size()) {
                // Other backslashes are kept: `"a\"b\n"` yields a"b followed by a backslash and n.
                if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                    token.Text += line[i + 1];
                    i += 2;
                } else if (line[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                } else {
                    token.Text += line[i++];
                }
            }
            if (!closed)
                throw EScriptError("line " + std::to_string(number) + ": text without its closing quote");
            tokens.push_back(std::move(token));
        } else {
            TScriptToken token;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '"')
                token.Text += line[i++];
            tokens.push_back(std::move(token));
        }
    }
    // The empty verb tells ParseScript to drop this step; an unquoted word has at least one
    // character.
    if (tokens.empty())
        return step;
    if (tokens.front().Quoted)
        throw EScriptError("line " + std::to_string(number) + ": a step starts with its verb, not with a text");
    step.Verb = tokens.front().Text;
    step.Args.assign(tokens.begin() + 1, tokens.end());
    return step;
}

}  // namespace

std::vector<TScriptStep> ParseScript(const std::string& text)
{
    std::vector<TScriptStep> steps;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        TScriptStep step = ParseLine(line, number);
        if (!step.Verb.empty())
            steps.push_back(std::move(step));
    }
    return steps;
}

std::string ReadScriptFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw EScriptError("cannot read the script " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
