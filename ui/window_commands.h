#pragma once
// The commands behind the window's clicks, written against FormView so that
// they run the same in the real window and in tests.

#include "form_view.h"

#include "engine/conversion.h"
#include "engine/face_container.h"
#include "engine/file_system.h"
#include "engine/packed_container.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace kestrin::ui {

class WindowCommands {
public:
    /// Open File copies the chosen files, and Create HD converts them, through `fileSystem`.
    WindowCommands(FormView& form, WorkFiles workFiles, FileSystem& fileSystem = NativeFileSystem());

    /// Runs the command bound to a click on `control`. An error that no
    /// command foresees (a file that cannot be copied, opened, read, written
    /// or replaced) is told in a box, and then the program ends.
    void OnClick(ControlId control);

private:
    /// How Open File ended for one input: its work file in place (copied,
    /// made, or chosen itself), nothing chosen, or making failed.
    enum class InputOutcome { InPlace, NothingChosen, Failed };

    void OpenInputs();
    void CopyAsItIs(ControlId textBox, const std::filesystem::path& chosen, const std::filesystem::path& workFile);
    InputOutcome PlaceContainer(ControlId textBox, const std::filesystem::path& chosen,
                                const std::filesystem::path& workFile);
    InputOutcome PlaceTexture(ControlId textBox, const std::filesystem::path& chosen,
                              const std::filesystem::path& workFile);
    InputOutcome PlaceFaceTextureMadeOf(ControlId textBox, const std::filesystem::path& chosen,
                                        const std::filesystem::path& workFile, std::vector<std::uint8_t> file);
    void CreateHdCommand();
    void ShowAbout();
    void ShowHelp();
    void HideHelp();

    FormView& form_;
    WorkFiles workFiles_;
    FileSystem& fileSystem_;
    /// The form of the packed file that the work container was unpacked from
    /// in this run; nothing when it was staged otherwise, or not at all.
    std::optional<PackedForm> containerPackedForm_;
    /// The container path shown after the last container staged in this run.
    std::filesystem::path containerShown_;
};

/// The words of the box that ends a conversion; `packedResultWritten` when
/// face-hd.bin was written too.
Message OutcomeMessage(ConversionOutcome outcome, bool packedResultWritten = false);

/// The words of the box for an error that no command foresees.
Message UnforeseenErrorMessage(const std::exception& error);

} // namespace kestrin::ui
