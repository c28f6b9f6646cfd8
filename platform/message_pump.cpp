#include "message_pump.h"

#include "win32_handles.h"
#include "win32_support.h"

#include <windows.h>

#include <exception>
#include <optional>
#include <thread>

namespace kestrin::win32 {

namespace {

/// Dispatches the messages at hand; keeps a WM_QUIT aside in `quit`.
void DispatchWaitingMessages(std::optional<WPARAM>& quit)
{
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            quit = message.wParam;
            continue;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

} // namespace

void RunWhileDispatchingMessages(const std::function<void()>& work)
{
    const KernelHandle ended(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!ended) {
        throw Win32Error("create an event for the work's end");
    }
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        ::SetEvent(ended.get());
    });

    std::optional<WPARAM> quit;
    try {
        HANDLE waitedFor = ended.get();
        // The work's end comes first when both are there: index 0 wins.
        while (::MsgWaitForMultipleObjectsEx(1, &waitedFor, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) ==
               WAIT_OBJECT_0 + 1) {
            DispatchWaitingMessages(quit);
        }
    } catch (...) {
        worker.join(); // the work holds references into this frame
        throw;
    }
    // Also where waiting failed: the join then waits for the work without the messages.
    worker.join();
    if (quit) {
        ::PostQuitMessage(static_cast<int>(*quit));
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace kestrin::win32
