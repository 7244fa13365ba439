#include "app_harness.h"

#include <tlhelp32.h>

#include <cwctype>
#include <fstream>
#include <sstream>
#include <utility>

#include "util/text.h"

namespace quorvel::test {
namespace {

// Wine, like Windows, gives the message text of a message box this control identifier.
constexpr int kMessageBoxTextId = 0xFFFF;

std::wstring WindowText(HWND window) {
    wchar_t text[2048] = {};
    GetWindowTextW(window, text, 2048);
    return text;
}

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

struct DialogSearch {
    DWORD processId;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectDialog(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<DialogSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    if (owner == search->processId && std::wstring(className) == L"#32770" && IsWindowVisible(window)) {
        search->found.push_back(window);
    }
    return TRUE;
}

}  // namespace

MessageBoxRecord ReadMessageBox(HWND dialog) {
    MessageBoxRecord record;
    record.caption = WindowText(dialog);
    if (HWND text = GetDlgItem(dialog, kMessageBoxTextId)) record.text = WindowText(text);
    return record;
}

MessageBoxAnswerer::MessageBoxAnswerer(int answer) : answer_(answer), thread_([this] { Watch(); }) {}

MessageBoxAnswerer::MessageBoxAnswerer(int answer, std::function<void(const MessageBoxRecord&)> beforeAnswer)
    : answer_(answer), beforeAnswer_(std::move(beforeAnswer)), thread_([this] { Watch(); }) {}

MessageBoxAnswerer::~MessageBoxAnswerer() {
    stop_.store(true);
    thread_.join();
}

std::vector<MessageBoxRecord> MessageBoxAnswerer::Seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

void MessageBoxAnswerer::Watch() {
    const DWORD self = GetCurrentProcessId();
    while (!stop_.load()) {
        DialogSearch search{self, {}};
        EnumWindows(&CollectDialog, reinterpret_cast<LPARAM>(&search));
        const std::vector<HWND>& dialogs = search.found;
        for (HWND dialog : dialogs) {
            MessageBoxRecord record;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!answered_.insert(dialog).second) continue;
                record = ReadMessageBox(dialog);
                seen_.push_back(record);
            }
            if (beforeAnswer_) beforeAnswer_(record);
            const int answer = answer_.load();
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(dialog, answer)));
        }
        Sleep(50);
    }
}

bool PumpMessagesUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<long long>(left, 50)),
                                  QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return true;
}

void DrainMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

TestRegistryKey::TestRegistryKey() {
    static std::atomic<unsigned> counter{0};
    path_ = L"Software\\QuorvelTests\\app-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(counter++);
}

TestRegistryKey::~TestRegistryKey() {
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
        HKEY parent = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\QuorvelTests", 0, KEY_ALL_ACCESS | view, &parent) ==
            ERROR_SUCCESS) {
            RegDeleteTreeW(parent, path_.substr(path_.find_last_of(L'\\') + 1).c_str());
            RegCloseKey(parent);
        }
    }
}

void TestRegistryKey::SetDword(const std::wstring& name, DWORD value) const {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
        return;
    }
    RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(key);
}

bool TestRegistryKey::GetDword(const std::wstring& name, DWORD& value) const {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) {
        return false;
    }
    DWORD size = sizeof(value);
    DWORD type = 0;
    const LSTATUS status =
        RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_DWORD;
}

std::wstring TestRegistryKey::GetString(const std::wstring& name) const {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) {
        return L"<missing>";
    }
    wchar_t text[1024] = {};
    DWORD size = sizeof(text) - sizeof(wchar_t);
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_SZ ? std::wstring(text) : std::wstring(L"<missing>");
}

std::vector<DWORD> ChildProcessesOf(const std::filesystem::path& exePath) {
    std::vector<DWORD> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    const std::wstring wanted = Lower(exePath.filename().wstring());
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == GetCurrentProcessId() && Lower(entry.szExeFile) == wanted) {
            found.push_back(entry.th32ProcessID);
        }
    }
    CloseHandle(snapshot);
    return found;
}

void EndProcesses(const std::vector<DWORD>& processIds) {
    for (DWORD id : processIds) {
        if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id)) {
            TerminateProcess(process, 0);
            WaitForSingleObject(process, 5000);
            CloseHandle(process);
        }
    }
}

std::wstring RecordValue(const std::filesystem::path& record, const std::string& key) {
    std::ifstream in(record, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(key + "=", 0) == 0) return Utf8ToWide(line.substr(key.size() + 1));
    }
    return {};
}

}  // namespace quorvel::test
