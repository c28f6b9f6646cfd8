// DXT5 encoding of whole pictures: rows of blocks shared among threads.
#include "block_codec.h"
#include "block_encoders.h"
#include "block_layout.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>
#include <thread>

namespace kestrin::texture {

void EncodeDxt5Block(const std::uint8_t rgba[64], std::uint8_t block[16])
{
    detail::EncodeAlphaBlock(rgba, block);
    detail::EncodeColourBlock(rgba, block + layout::kAlphaBlockBytes);
}

namespace {

/// Joins every thread of `threads` that is still running when it goes.
struct JoinAll {
    std::vector<std::thread>& threads;

    ~JoinAll()
    {
        for (std::thread& thread : threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }
};

} // namespace

std::vector<std::uint8_t> EncodeDxt5(const Image& image, unsigned threads)
{
    if (image.width % 4 != 0 || image.height % 4 != 0) {
        throw TextureError("A DXT5 texture needs a width and height that are multiples of 4, not " +
                           std::to_string(image.width) + " x " + std::to_string(image.height) + ".");
    }
    if (image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
        throw TextureError("The picture holds " + std::to_string(image.rgba.size()) + " bytes, not the " +
                           std::to_string(static_cast<std::size_t>(image.width) * image.height * 4) +
                           " that its size calls for.");
    }
    const std::uint32_t blocksAcross = image.width / 4;
    const std::uint32_t blocksDown = image.height / 4;
    const std::size_t rowBytes = static_cast<std::size_t>(blocksAcross) * 16;
    std::vector<std::uint8_t> blocks(rowBytes * blocksDown);

    // Each thread takes the next unclaimed row; a block depends only on its
    // own pixels, so who encodes it cannot change its bytes.
    std::atomic<std::uint32_t> nextRow{0};
    const auto encodeRows = [&] {
        std::uint8_t pixels[64];
        for (std::uint32_t by = nextRow++; by < blocksDown; by = nextRow++) {
            for (std::uint32_t bx = 0; bx < blocksAcross; ++bx) {
                CopyBlockPixels(image, bx, by, pixels);
                EncodeDxt5Block(pixels, blocks.data() + by * rowBytes + bx * 16);
            }
        }
    };

    if (threads == 0) {
        threads = std::max(1u, std::thread::hardware_concurrency());
    }
    threads = std::min<unsigned>(threads, std::max<std::uint32_t>(blocksDown, 1));
    std::vector<std::thread> helpers;
    // Whatever is thrown from here on, the helpers started are joined first:
    // a thread destroyed while joinable ends the program.
    const JoinAll joiner{helpers};
    for (unsigned i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back(encodeRows);
        } catch (const std::system_error&) {
            break; // fewer threads only take longer
        }
    }
    encodeRows();
    for (auto& helper : helpers) {
        helper.join(); // before the blocks they write go anywhere
    }
    return blocks;
}

} // namespace kestrin::texture
