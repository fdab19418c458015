#pragma once
// The messages of a unit: one table of texts looked up by key, with numbered
// places for the arguments.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

/// One line of a unit's message table: its key and its text, in which {1}, {2}, ...
/// stand for the first, second, ... argument.
struct TMessageText {
    std::string_view Key;
    std::string_view Text;
};

/// The text of the line of table whose key is key (an empty text when none has it),
/// each {n} replaced by the nth argument. The text is read once, left to right, so an
/// argument that itself holds "{2}" stays as it is; a place without an argument stays
/// as written.
std::string MessageText(std::span<const TMessageText> table, std::string_view key,
                        std::span<const std::string> args = {});
std::string MessageText(std::span<const TMessageText> table, std::string_view key,
                        std::initializer_list<std::string> args);
