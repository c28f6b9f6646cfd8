#pragma once
// Long work off a window's thread, with the thread still serving its
// windows meanwhile. Windows only.

#include <functional>

namespace kestrin::win32 {

/// Runs `work` on a thread of its own and, until it has ended, dispatches the
/// calling thread's messages, so that its windows repaint and answer the
/// system while the work goes on. Returns on the calling thread when the work
/// has ended, rethrowing here whatever the work threw. A WM_QUIT taken from
/// the queue meanwhile is posted again for the caller's own loop. The work
/// must not touch the calling thread's windows.
void RunWhileDispatchingMessages(const std::function<void()>& work);

} // namespace kestrin::win32
