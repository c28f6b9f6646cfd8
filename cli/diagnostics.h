#pragma once
// How kestrin-cli speaks on stderr: "kestrin-cli: LEVEL: SUBJECT: MESSAGE",
// the form that names the file a message is about.

#include "common/failure_words.h"
#include "engine/file_error.h"

#include <filesystem>
#include <ostream>
#include <string>

namespace kestrin::cli {

inline constexpr char kProgram[] = "kestrin-cli";

class Diagnostics {
public:
    Diagnostics(std::ostream& err, bool strict) : err_(err), strict_(strict) {}

    void Error(const std::string& message) { err_ << kProgram << ": error: " << message << '\n'; }
    void Error(const std::filesystem::path& subject, const std::string& message)
    {
        Error(PathText(subject) + ": " + message);
    }
    /// A warning, or an error under --strict; counted either way.
    void Warn(const std::filesystem::path& subject, const std::string& message)
    {
        err_ << kProgram << ": " << (strict_ ? "error" : "warning") << ": " << PathText(subject) << ": " << message
             << '\n';
        ++warnings_;
    }
    bool StrictStop() const { return strict_ && warnings_ > 0; }

private:
    std::ostream& err_;
    bool strict_;
    int warnings_ = 0;
};

} // namespace kestrin::cli
