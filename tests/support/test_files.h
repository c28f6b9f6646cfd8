#pragma once
// Real files in a temporary folder, and byte-building helpers, for tests.

#include "engine/face_container.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::testing {

using Bytes = std::vector<std::uint8_t>;

/// A fresh folder that is removed with everything in it when the test ends.
class TempFolder {
public:
    /// `name` may hold spaces and letters of any script (UTF-8).
    explicit TempFolder(std::string_view name = "kestrin test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const;
    /// The file names in the folder, sorted.
    std::vector<std::string> Names() const;

private:
    std::filesystem::path path_;
};

Bytes ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const Bytes& bytes);

Bytes Text(std::string_view text);
Bytes Le(Dword value);
Bytes Repeat(std::uint8_t byte, std::size_t count);
Bytes Join(std::initializer_list<Bytes> parts);
/// The first `count` bytes, as a file that was cut off there.
Bytes Head(const Bytes& bytes, std::size_t count);

/// What a face container's bytes are searched for: the texture's magic and
/// the size fields' old and new values (`using namespace testing::landmarks;`).
namespace landmarks {
inline const Bytes kMagic = Text("DDS ");
inline const Bytes kOldSize = Le(kTextureSizeField.oldValue);
inline const Bytes kOldBlock = Le(kTextureBlockSizeField.oldValue);
inline const Bytes kNewSize = Le(kTextureSizeField.newValue);
inline const Bytes kNewBlock = Le(kTextureBlockSizeField.newValue);
} // namespace landmarks

} // namespace kestrin::testing
