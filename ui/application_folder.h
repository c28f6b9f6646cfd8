#pragma once

#include <filesystem>

namespace kestrin::ui {

/// The folder that holds the running executable, where the work files lie.
std::filesystem::path ApplicationFolder();

} // namespace kestrin::ui
