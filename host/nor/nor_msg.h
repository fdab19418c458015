#pragma once
// Message tables: a list of "KEY|Text" lines, looked up by key.

#include "host/vcl/classes.h"

#include <string>
#include <string_view>
#include <vector>

/// A screen's message table. Each line of Messages holds a key, a vertical bar and
/// the text; the first line whose key matches wins. A line without a bar is a key
/// with an empty text.
class TMessages : public TComponent {
public:
    explicit TMessages(TComponent* owner = nullptr) : TComponent(owner) {}

    /// The lines of the table, in order; replace or edit them freely.
    std::vector<std::string>& Messages() { return m_messages; }
    const std::vector<std::string>& Messages() const { return m_messages; }
    void SetMessages(std::vector<std::string> lines) { m_messages = std::move(lines); }

    /// The text after the bar of the line whose key is key (compared exactly, case
    /// included); an empty text when no line has that key.
    std::string Msg(std::string_view key) const;

private:
    std::vector<std::string> m_messages;
};
