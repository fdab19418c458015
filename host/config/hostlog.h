#pragma once
// The host's technical log: what lies behind a message the user read (the
// server's address, the method called, a reply's text, an exception's own
// words). Messages on screen say what happened to the user's work in the user's
// language; the detail goes here. Never pass a secret (token, password).
//
// One line per entry, prefixed with the local time ("2026-12-18 18:52:27.123 ").
// By default entries go to standard error; the desktop host points them at a
// file, tests at a sink of their own.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

/// Writes one entry (line breaks inside it are written as spaces).
void HostLog(std::string_view text);

/// Where entries go from now on: a function taking each whole line (time stamp
/// included, no line break); an empty function means standard error.
using THostLogSink = std::function<void(std::string_view line)>;
void SetHostLogSink(THostLogSink sink);

/// Appends entries to the file at path (created when missing). Once the file holds
/// more than maxBytes it is rotated: path.N-1 becomes path.N down to path becoming
/// path.1, the one past `keep` removed (keep 0: the file starts afresh), and a new
/// file is begun. Throws std::runtime_error naming the path when it cannot be opened.
void SetHostLogFile(const std::string& path, std::size_t maxBytes = 5u << 20, int keep = 3);
