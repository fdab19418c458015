/*
 * Cuts text by walking it from one UTF-8 lead byte to the next, then applies that cut to each
 * quoted part of a message and finally to the whole result.
 */
#include "server/quote.h"

namespace {

/// Length in bytes of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t SequenceLength(unsigned char lead)
{
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

}  // namespace

std::string QuoteText(std::string_view text, std::size_t limit)
{
    std::size_t at = 0;
    for (std::size_t chars = 0; at < text.size() && chars < limit; ++chars)
        at += SequenceLength(static_cast<unsigned char>(text[at]));
    // Exactly 40 ASCII characters end at 40 and return unchanged; a truncated last sequence may
    // step past the end.
    if (at >= text.size())
        return std::string(text);
    return std::string(text.substr(0, at)) + "…";
}

std::string ShortenQuotes(std::string_view message)
{
    constexpr std::size_t kMax = 300;
    std::string out;
    std::size_t at = 0;
    while (at < message.size() && out.size() < kMax) {
        const std::size_t open = message.find('\'', at);
        if (open == std::string_view::npos) {
            out += message.substr(at);
            break;
        }
        const std::size_t close = message.find('\'', open + 1);
        out += message.substr(at, open + 1 - at);
        // With no closing quote, the whole tail counts as quoted.
        if (close == std::string_view::npos) {
            out += QuoteText(message.substr(open + 1));
            break;
        }
        out += QuoteText(message.substr(open + 1, close - open - 1));
        out += '\'';
        at = close + 1;
    }
    // The size test counts bytes, the cut characters, so accented text may keep over 300 bytes.
    return out.size() > kMax ? QuoteText(out, kMax) : out;
}
