#include "host/db/messagetable.h"

std::string MessageText(std::span<const TMessageText> table, std::string_view key, std::span<const std::string> args)
{
    std::string_view text;
    for (const TMessageText& line : table)
        if (line.Key == key) {
            text = line.Text;
            break;
        }
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t close = text[i] == '{' ? text.find('}', i + 1) : std::string_view::npos;
        std::size_t n = 0;
        bool number = close != std::string_view::npos && close > i + 1 && close - i <= 4;
        for (std::size_t j = i + 1; number && j < close; ++j) {
            number = text[j] >= '0' && text[j] <= '9';
            n = n * 10 + static_cast<std::size_t>(text[j] - '0');
        }
        if (number && n >= 1 && n <= args.size()) {
            out += args[n - 1];
            i = close + 1;
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string MessageText(std::span<const TMessageText> table, std::string_view key,
                        std::initializer_list<std::string> args)
{
    return MessageText(table, key, std::span<const std::string>(args.begin(), args.size()));
}
