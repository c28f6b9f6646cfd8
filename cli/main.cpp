// kestrin-cli: converts face containers, makes and inspects textures from the command line.
#include "commands.h"
#include "process.h"

#include "common/failure_words.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    kestrin::cli::PrepareConsole();
    try {
        return kestrin::cli::Run(kestrin::cli::Utf8Arguments(argc, argv), std::cout, std::cerr,
                                 kestrin::NativeFileSystem(), kestrin::cli::StderrIsTerminal());
    } catch (const std::exception& error) {
        // Whatever escapes the commands (out of memory, say) still ends in words, not a crash.
        std::cerr << "kestrin-cli: error: " << kestrin::FailureWords(error, {}) << '\n';
        return kestrin::cli::kTrouble;
    }
}
