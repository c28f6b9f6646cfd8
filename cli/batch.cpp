#include "batch.h"

#include "commands.h"
#include "output_file.h"

#include "engine/file_error.h"

#include <algorithm>
#include <sstream>

namespace kestrin::cli {

namespace {

/// "3 of 10 files done" on one line that is written over, on a terminal only.
class Progress {
public:
    Progress(std::ostream& err, bool shown, std::size_t total) : err_(err), shown_(shown && total > 1), total_(total) {}

    void Show(std::size_t done)
    {
        if (shown_) {
            Clear();
            line_ = std::string(kProgram) + ": " + std::to_string(done) + " of " + std::to_string(total_) + " files done";
            err_ << line_ << std::flush;
        }
    }
    /// Empties the line, so that messages start at its beginning.
    void Clear()
    {
        if (shown_ && !line_.empty()) {
            err_ << '\r' << std::string(line_.size(), ' ') << '\r' << std::flush;
            line_.clear();
        }
    }

private:
    std::ostream& err_;
    bool shown_;
    std::size_t total_;
    std::string line_;
};

/// Whether `output` is one of the files written in this run. Asked of the
/// file system, not of the names' text: on a file system that ignores case,
/// out/A.dds and out/a.dds are one file.
bool WrittenAlready(FileSystem& fileSystem, const std::vector<std::filesystem::path>& written,
                    const std::filesystem::path& output)
{
    return std::any_of(written.begin(), written.end(),
                       [&](const std::filesystem::path& file) { return fileSystem.SameFile(output, file); });
}

} // namespace

std::filesystem::path OutputInFolder(const std::filesystem::path& folder, const std::filesystem::path& input,
                                     const std::string& extension)
{
    std::filesystem::path named = input.stem();
    named += "." + extension;
    return folder / named;
}

std::string SeveralInputsNeedAFolder(const std::filesystem::path& output)
{
    return "several inputs need -o to name an existing folder; " + PathText(output) + " is none";
}

int RunBatch(const PlanBatch& planBatch, bool force, bool verbose, const Console& console, FileSystem& fileSystem,
             const WriteOutput& write)
{
    BatchPlan plan;
    try {
        plan = planBatch();
    } catch (...) {
        Diagnostics(console.err, false).Error(CurrentFailureWords({}) + "; nothing written");
        return kNotDone;
    }
    if (plan.usageError) {
        Diagnostics(console.err, false).Error(*plan.usageError);
        return kTrouble;
    }
    // An output may land on no input of the run, not only its own: a later
    // job would otherwise write over a file that an earlier one only read.
    std::vector<std::filesystem::path> inputs;
    for (const BatchJob& job : plan.jobs) {
        inputs.push_back(job.input);
    }
    Progress progress(console.err, console.errIsTerminal, plan.jobs.size());
    progress.Show(0);
    std::vector<std::filesystem::path> written;
    bool failed = false;
    for (std::size_t done = 0; done < plan.jobs.size(); ++done) {
        const BatchJob& job = plan.jobs[done];
        // Gathered first, so that they never break into the progress line.
        std::ostringstream messages;
        Diagnostics diagnostics(messages, false);
        try {
            if (WrittenAlready(fileSystem, written, job.output)) {
                diagnostics.Error(job.output, "another input was written there in this run; nothing written for " +
                                                  PathText(job.input));
                failed = true;
            } else if (const auto refusal = OutputRefusal(fileSystem, job.output, inputs, force)) {
                diagnostics.Error(job.output, *refusal);
                failed = true;
            } else {
                const std::int64_t length = write(job, OutputWriteMode(force), diagnostics, fileSystem);
                written.push_back(job.output);
                if (verbose) {
                    console.out << PathText(job.output) << ": written, " << length << " bytes\n";
                }
            }
        } catch (...) {
            // Whatever failed, it failed for this input alone.
            diagnostics.Error(CurrentFailureWords(job.input) + "; nothing written");
            failed = true;
        }
        progress.Clear();
        console.err << messages.str();
        progress.Show(done + 1);
    }
    progress.Clear();
    return failed ? kNotDone : kSuccess;
}

} // namespace kestrin::cli
