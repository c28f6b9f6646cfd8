#pragma once
// How inspections are shown: plain text for people, JSON for scripts.

#include "file_analysis.h"

#include <nlohmann/json.hpp>

#include <ostream>

namespace kestrin::cli {

void WriteTextReport(std::ostream& out, const FileInspection& inspection);

nlohmann::ordered_json JsonReport(const FileInspection& inspection);

/// JSON text that stays valid even for paths that are not UTF-8.
std::string JsonText(const nlohmann::ordered_json& json);

} // namespace kestrin::cli
