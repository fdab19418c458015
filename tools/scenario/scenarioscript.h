#pragma once
// A scenario script: one step a line, `#` starts a comment (outside quotes), words
// separated by blanks, texts in double quotes (\" and \\ inside a text stand for
// a quote and a backslash).

#include <stdexcept>
#include <string>
#include <vector>

/// A script that cannot be read or run as written; the runner exits 2 with it.
class EScriptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One word or text of a step.
struct TScriptToken {
    std::string Text;
    bool Quoted = false;
};

/// One step: its verb and the words and texts after it.
struct TScriptStep {
    int Line = 0;
    std::string Verb;
    std::vector<TScriptToken> Args;
};

/// Splits a script into steps; blank and comment lines give none. Throws
/// EScriptError naming the line for an unclosed text or a quoted verb.
std::vector<TScriptStep> ParseScript(const std::string& text);

/// Reads a script file; throws EScriptError when it cannot be read.
std::string ReadScriptFile(const std::string& path);
