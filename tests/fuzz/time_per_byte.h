#pragma once
// Every fuzz target's check that its work is bounded by its input: no input
// may take more processor time than a fixed allowance (for the largest
// picture the target's limits let through) and a little for each byte. A
// hang caught by libFuzzer's -timeout is seconds long; this catches work that
// grows faster than the input does (a small file whose scans or chunks make
// the decoder go over the same pixels again and again) long before that.
// Processor time, not wall time, so that a busy machine does not trip it.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace kestrin::fuzz {

class TimePerByteCheck {
public:
    static constexpr double kFixedSeconds = 1.0;
    static constexpr double kSecondsPerByte = 50e-6;

    explicit TimePerByteCheck(std::size_t size) : size_(size), start_(std::clock()) {}
    TimePerByteCheck(const TimePerByteCheck&) = delete;
    TimePerByteCheck& operator=(const TimePerByteCheck&) = delete;

    ~TimePerByteCheck()
    {
        const double seconds = static_cast<double>(std::clock() - start_) / CLOCKS_PER_SEC;
        const double allowed = kFixedSeconds + kSecondsPerByte * static_cast<double>(size_);
        if (seconds > allowed) {
            std::fprintf(stderr,
                         "==time per byte== an input of %zu bytes took %.2f s of processor time, more than %.2f s\n",
                         size_, seconds, allowed);
            std::abort();
        }
    }

private:
    std::size_t size_;
    std::clock_t start_;
};

} // namespace kestrin::fuzz
