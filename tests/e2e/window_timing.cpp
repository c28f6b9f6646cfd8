// Times the window making the face texture from pictures, as a user does it:
// Open File, the picture chosen in the texture dialog, Yes in the question
// box; from the click on Yes until face.dds is in place. Prints the time and
// Kestrin's peak memory for each picture. A measurement, not a test: run it
// by hand under Wine, e.g.
//   wine build/windows/tests/kestrin_window_timing.exe build/windows/app/Kestrin.exe face-1024.png face-8192.png
#include "kestrin_driver.h"

#include "test_files.h"

#include "texture/face_texture.h"

#include <psapi.h>

#include <cstdio>

namespace {

using namespace kestrin;
using namespace kestrin::e2e;

bool TimeOne(const std::filesystem::path& kestrinExe, const std::filesystem::path& picture)
{
    testing::TempFolder folder{"kestrin timing"};
    const WorkFiles work = WorkFiles::InFolder(folder.Path());
    KestrinDriver kestrin(kestrinExe, folder.Path());
    if (kestrin.Window() == nullptr) {
        std::fprintf(stderr, "Kestrin's window did not appear\n");
        return false;
    }
    kestrin.Click(96, 80); // Open File
    kestrin.AnswerFileDialog({});
    const auto noContainer = kestrin.WaitForMessageBox();
    if (!noContainer || !kestrin.AnswerOk(*noContainer) || !kestrin.AnswerFileDialog(picture)) {
        std::fprintf(stderr, "the dialogs did not go as expected\n");
        return false;
    }
    const auto question = kestrin.WaitForMessageBox(60s);
    if (!question) {
        std::fprintf(stderr, "no question box\n");
        return false;
    }
    const auto clicked = std::chrono::steady_clock::now();
    kestrin.Answer(*question, IDYES);
    const bool made = WaitUntil([&] {
        std::error_code ignored;
        return std::filesystem::file_size(work.texture, ignored) == kFaceTextureBytes;
    }, 300s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clicked);
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    ::GetProcessMemoryInfo(kestrin.Process(), &memory, sizeof memory);
    std::printf("%s: %s in %lld ms; Kestrin's peak private memory %u MiB, peak working set %u MiB\n",
                picture.filename().u8string().c_str(), made ? "face.dds made" : "NOT made",
                static_cast<long long>(took.count()), static_cast<unsigned>(memory.PeakPagefileUsage >> 20),
                static_cast<unsigned>(memory.PeakWorkingSetSize >> 20));
    return made;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: kestrin_window_timing PATH-TO-Kestrin.exe PICTURE...\n");
        return 2;
    }
    bool all = true;
    for (int i = 2; i < argc; ++i) {
        all = TimeOne(WindowsPath(argv[1]), WindowsPath(argv[i])) && all;
    }
    return all ? 0 : 1;
}
