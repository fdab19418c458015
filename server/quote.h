#pragma once
// Client texts quoted in messages and logs.

#include <string>
#include <string_view>

/// At most `limit` characters of `text` (UTF-8), with "…" in place of the rest;
/// a message never carries more of what a client sent.
std::string QuoteText(std::string_view text, std::size_t limit = 40);

/// `message` with every part between single quotes shortened by QuoteText, and
/// the whole cut to a few hundred characters: for messages of the packet codec,
/// which quote names and values the client chose.
std::string ShortenQuotes(std::string_view message);
