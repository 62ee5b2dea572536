// UTF-8 <-> UTF-16 for the Windows sources. Windows names and texts are
// UTF-16 that need not be well formed (a lone surrogate is a legal file
// name), so the narrow side is WTF-8: UTF-8 that may also hold encoded
// surrogates. A lone surrogate thus stays visible as invalid UTF-8 instead of
// being lost or refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::windows {

// Never fails.
std::string narrow(std::wstring_view wide);
// nullopt for bytes that are not WTF-8.
std::optional<std::wstring> widen(std::string_view text);
// Throws std::system_error (ERROR_NO_UNICODE_TRANSLATION) naming `what`.
std::wstring widen_or_throw(std::string_view text, const std::string& what);

}  // namespace platform::windows
