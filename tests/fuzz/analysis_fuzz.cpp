// Any bytes, inspected as a texture and as a face container (packed or not),
// with both reports written out: no input may crash, hang or allocate without bound.
#include "cli/container_analysis.h"
#include "cli/dds_analysis.h"
#include "cli/report.h"

#include "engine/memory_file.h"
#include "engine/packed_container.h"
#include "time_per_byte.h"

#include <cstddef>
#include <cstdint>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const kestrin::fuzz::TimePerByteCheck timePerByte(size);
    using namespace kestrin;
    MemoryFile file(data, size);

    cli::FileInspection texture;
    texture.path = "fuzz.dds";
    // Straight from the fuzzer's buffer, which ends where the input does, so
    // that the sanitizer sees any read past it.
    texture.texture = cli::InspectDds(data, size, static_cast<std::int64_t>(size));
    cli::FileInspection container;
    container.path = "fuzz.unzlib";
    // As inspect takes them: a packed file (by its bytes 1 to 7) as the container inside.
    container.container = IsPacked(file) ? cli::InspectPackedContainer(file, "fuzz.bin") : cli::InspectContainer(file);

    std::ostringstream out;
    for (const cli::FileInspection* inspection : {&texture, &container}) {
        cli::WriteTextReport(out, *inspection);
        out << cli::JsonText(cli::JsonReport(*inspection));
    }
    return 0;
}
