/*
 * Implements the test helpers: a uniquely named temporary folder that deletes itself, whole-file
 * reads and writes that throw on failure, and small builders of byte vectors.
 */
#include "test_files.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <stdexcept>

namespace kestrin::testing {

TempFolder::TempFolder(std::string_view name)
{
    static std::atomic<int> counter{0};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    // The counter is shared by all folders in the process and advances on every attempt, so a name
    // already taken is skipped, not reused. For example, "kestrin test 0-0" taken on the first try
    // leads to "kestrin test 1-1" on the second.
    for (int attempt = 0;; ++attempt) {
        path_ = base / std::filesystem::u8path(std::string(name) + " " + std::to_string(counter++) +
                                               "-" + std::to_string(attempt));
        if (std::filesystem::create_directory(path_)) {
            return;
        }
    }
}

TempFolder::~TempFolder()
{
    // Errors are ignored here so that the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempFolder::operator/(std::string_view name) const
{
    return path_ / std::filesystem::u8path(name);
}

std::vector<std::string> TempFolder::Names() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        names.push_back(entry.path().filename().u8string());
    }
    // directory_iterator gives no set order, so sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
}

Bytes ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("test cannot read " + path.u8string());
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Checked after the write, so a failed open and a failed write both throw.
    if (!out) {
        throw std::runtime_error("test cannot write " + path.u8string());
    }
}

Bytes Text(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

Bytes Le(Dword value)
{
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

Bytes Repeat(std::uint8_t byte, std::size_t count)
{
    return Bytes(count, byte);
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes joined;
    for (const Bytes& part : parts) {
        joined.insert(joined.end(), part.begin(), part.end());
    }
    return joined;
}

Bytes Head(const Bytes& bytes, std::size_t count)
{
    // `count` must not exceed the size; Head(b, 0) gives an empty file.
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

} // namespace kestrin::testing
