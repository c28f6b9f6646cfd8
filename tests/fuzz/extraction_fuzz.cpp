// Any bytes, taken as a face container whose texture kestrin-cli extract
// takes out: the bytes as they are, then decoded and written as a PNG. No
// input may crash, hang or allocate without bound, and what is taken out is
// the input's own bytes from its first texture magic on.
#include "cli/diagnostics.h"
#include "cli/texture_commands.h"

#include "engine/memory_file.h"
#include "texture/any_picture.h"
#include "time_per_byte.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const kestrin::fuzz::TimePerByteCheck timePerByte(size);
    using namespace kestrin;
    MemoryFile container(data, size, "fuzz.unzlib");
    std::ostringstream messages;
    cli::Diagnostics diagnostics(messages, false);
    std::vector<std::uint8_t> texture;
    try {
        texture = cli::EmbeddedTexture(container, "fuzz.unzlib", diagnostics);
    } catch (const FileError&) {
        return 0;
    } catch (const texture::TextureError&) {
        return 0;
    }
    const std::uint8_t magic[] = {'D', 'D', 'S', ' '};
    const std::uint8_t* start = std::search(data, data + size, magic, magic + 4);
    if (texture.size() < 4 || texture.size() > static_cast<std::size_t>(data + size - start) ||
        !std::equal(texture.begin(), texture.end(), start)) {
        std::abort();
    }
    // Lower limits than a user's, as in picture_fuzz, to stay inside the fuzzer's 64 MiB.
    const texture::PictureLimits limits{2048, std::uint64_t{4} << 20};
    try {
        const texture::Picture picture = texture::ReadPicture(texture.data(), texture.size(), limits);
        if (texture::EncodePicture(picture.image, texture::PictureKind::Png).empty()) {
            std::abort();
        }
    } catch (const texture::TextureError&) {
        // Refused with a reason: what a texture Kestrin cannot decode should get.
    }
    return 0;
}
