/*
 * Scans the table from the top on each lookup, so edits to the lines take effect at once.
 */
#include "host/nor/nor_msg.h"

std::string TMessages::Msg(std::string_view key) const
{
    for (const std::string& line : m_messages) {
        const std::string_view text(line);
        const std::size_t bar = text.find('|');
        // Without a bar, substr takes the whole line as the key.
        const std::string_view lineKey = text.substr(0, bar);
        if (lineKey == key)
            return bar == std::string_view::npos ? std::string() : std::string(text.substr(bar + 1));
    }
    return {};
}
