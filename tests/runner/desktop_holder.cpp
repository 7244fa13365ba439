// Holds the Wine desktop for a whole test run. The first process that needs the desktop starts
// Wine's desktop process, which inherits that process's standard output and lives as long as any
// process uses the desktop; started by a test, it kept the test's output pipe open (and CTest
// waiting for the test to end) until the last window test of the run was over. Started first by
// the runner, with its output on /dev/null, it holds the desktop itself.
//
// Usage: desktop_holder.exe READY_FILE. Creates READY_FILE once the desktop is up, then waits
// until it is ended (the runner stops the whole Wine session at the end of the run).
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    // Asking for the desktop window starts the desktop process and waits until it is up.
    if (GetDesktopWindow() == nullptr) return 1;
    const HANDLE ready = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(ready);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    return 0;
}
