#pragma once
// How kestrin-cli speaks on stderr: "kestrin-cli: LEVEL: SUBJECT: MESSAGE",
// the form that names the file a message is about.

#include "engine/file_error.h"
#include "picture/image.h"

#include <filesystem>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>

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

/// What went wrong, in words, for use in a catch block: the file layer's
/// error names its own file, any other failure is said of `subject`. A
/// library's own text ("std::bad_alloc", "vector::_M_default_append") never
/// reaches the user.
inline std::string CurrentFailure(const std::filesystem::path& subject)
{
    const std::string about = PathText(subject) + ": ";
    try {
        throw;
    } catch (const FileError& error) {
        return error.what();
    } catch (const texture::TextureError& error) {
        return about + error.what();
    } catch (const std::bad_alloc&) {
        return about + "not enough memory";
    } catch (const std::length_error&) {
        return about + "a length in it is too large to be held in memory";
    } catch (const std::system_error& error) {
        return about + error.code().message(); // the system's own words
    } catch (...) {
        return about + "it could not be processed: an unexpected error";
    }
}

} // namespace kestrin::cli
