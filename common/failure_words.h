#pragma once
// Failures in words for people, the same in the window and on the command
// line: the file a failure is about and why. Never a library's own text, a
// C++ type's name or a name Kestrin made up for its own files: errors of
// Kestrin's own carry words already, and every other kind is put in words here.

#include <exception>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kestrin {

/// The base of the errors Kestrin raises itself: what() is words for people.
/// One that names the file it is about in its words says so (NamesItsFile);
/// any other is said of the file the caller was working on.
class WordedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;

    /// Whether what() names the file the failure is about.
    virtual bool NamesItsFile() const noexcept { return false; }
};

/// `error` in words: "SUBJECT: REASON", with `subject` the user's file at
/// hand, or the error's own words when it names its file. An empty subject
/// gives the reason alone.
inline std::string FailureWords(const std::exception& error, const std::filesystem::path& subject)
{
    const auto of = [](const std::filesystem::path& file, const std::string& reason) {
        return file.empty() ? reason : file.u8string() + ": " + reason;
    };
    if (const auto* worded = dynamic_cast<const WordedError*>(&error)) {
        return worded->NamesItsFile() ? std::string(worded->what()) : of(subject, worded->what());
    }
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
        return of(subject, "not enough memory");
    }
    if (dynamic_cast<const std::length_error*>(&error) != nullptr) {
        return of(subject, "a length in it is too large to be held in memory");
    }
    // Before system_error, which it is: it names its own file, as the file layer's errors do.
    if (const auto* fileSystem = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        if (!fileSystem->path1().empty()) {
            return "Cannot use \"" + fileSystem->path1().u8string() + "\": " + fileSystem->code().message();
        }
        return of(subject, fileSystem->code().message());
    }
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        return of(subject, system->code().message()); // the system's own words
    }
    return of(subject, "it could not be processed: an unexpected error");
}

/// The failure `failure` holds in words, as above; anything thrown that is
/// no exception at all is an unexpected error.
inline std::string FailureWords(const std::exception_ptr& failure, const std::filesystem::path& subject)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return FailureWords(error, subject);
    } catch (...) {
        return FailureWords(std::runtime_error(""), subject);
    }
}

/// The failure being handled, in words as above: for use in a catch block.
inline std::string CurrentFailureWords(const std::filesystem::path& subject)
{
    return FailureWords(std::current_exception(), subject);
}

} // namespace kestrin
