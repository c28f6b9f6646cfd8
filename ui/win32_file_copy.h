#pragma once

#include <filesystem>

namespace kestrin::ui {

/// Copies a whole file over `to`, replacing it, for paths of any length and
/// script. The copy is left writable even when the source is read-only, so
/// that it can be converted and later replaced. Throws FileError.
void CopyFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

/// The folder that holds the running executable.
std::filesystem::path ApplicationFolder();

} // namespace kestrin::ui
