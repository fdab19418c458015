#pragma once
// Base64 (RFC 4648, with padding), as files travel inside the protocol's texts: the
// client encodes what it sends and decodes what comes back, the server the other way.

#include <optional>
#include <string>
#include <string_view>

/// Base64 with padding.
std::string EncodeBase64(std::string_view bytes);
/// Strict base64 (with padding, zero bits under it); nullopt for anything else.
std::optional<std::string> DecodeBase64(std::string_view text);
