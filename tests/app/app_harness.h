// Helpers for running the launcher's App inside a test process: answering its message boxes from
// another thread, pumping the test thread's messages, a registry key of the test's own, and the
// started copies of the test game.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::test {

struct MessageBoxRecord {
    std::wstring caption;
    std::wstring text;
};

// Watches this process's top-level dialogs (class "#32770"), writes down their caption and text
// and presses `answer` on each, from a thread of its own, since a message box blocks the thread
// that shows it.
class MessageBoxAnswerer {
public:
    explicit MessageBoxAnswerer(int answer = IDOK);
    // `beforeAnswer` runs on the watching thread for each new box, before it is answered; it may
    // call SetAnswer to choose the answer for that box.
    MessageBoxAnswerer(int answer, std::function<void(const MessageBoxRecord&)> beforeAnswer);
    ~MessageBoxAnswerer();
    MessageBoxAnswerer(const MessageBoxAnswerer&) = delete;
    MessageBoxAnswerer& operator=(const MessageBoxAnswerer&) = delete;

    void SetAnswer(int answer) { answer_.store(answer); }
    std::vector<MessageBoxRecord> Seen() const;

private:
    void Watch();

    std::atomic<int> answer_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<MessageBoxRecord> seen_;
    std::set<HWND> answered_;
    std::function<void(const MessageBoxRecord&)> beforeAnswer_;
    std::thread thread_;
};

// The caption and the message text of a message box window.
MessageBoxRecord ReadMessageBox(HWND dialog);

// Dispatches the calling thread's messages until `done` holds or `timeout` has passed; returns
// whether `done` held.
bool PumpMessagesUntil(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));
// Dispatches what is queued now, WM_QUIT included, without waiting.
void DrainMessages();

// A subkey of HKEY_CURRENT_USER\Software\QuorvelTests that no other test uses, deleted at the end.
class TestRegistryKey {
public:
    TestRegistryKey();
    ~TestRegistryKey();
    TestRegistryKey(const TestRegistryKey&) = delete;
    TestRegistryKey& operator=(const TestRegistryKey&) = delete;

    // Relative to HKEY_CURRENT_USER, as the settings file's "Path" takes it.
    const std::wstring& path() const { return path_; }

    void SetDword(const std::wstring& name, DWORD value) const;
    // False when the value is missing or of another kind.
    bool GetDword(const std::wstring& name, DWORD& value) const;
    std::wstring GetString(const std::wstring& name) const;

private:
    std::wstring path_;
};

// Processes started by this process from `exePath`, found by parent id and image name.
std::vector<DWORD> ChildProcessesOf(const std::filesystem::path& exePath);
// Ends the processes given (started by this test) and waits for them.
void EndProcesses(const std::vector<DWORD>& processIds);

// "key=value" lines of the test game's run record; empty when there is none yet.
std::wstring RecordValue(const std::filesystem::path& record, const std::string& key);

}  // namespace quorvel::test
