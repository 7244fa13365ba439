#include "support/unix_path.h"

#include <windows.h>

#include "support/wait_for.h"
#include "util/handles.h"
#include "util/text.h"

namespace quorvel::test {

std::string UnixPath(const std::filesystem::path& path) {
    using ToUnix = char*(CDECL*)(LPCWSTR);
    static const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (toUnix == nullptr) return {};
    char* name = toUnix(std::filesystem::absolute(path).c_str());
    if (name == nullptr) return {};
    std::string text(name);
    HeapFree(GetProcessHeap(), 0, name);
    return text;
}

bool StartUnixProgram(const std::string& command) {
    std::wstring wide = Utf8ToWide(command);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        return false;
    }
    const UniqueThread thread(process.hThread);
    const UniqueProcess started(process.hProcess);
    return true;
}

namespace {

// Opening tells a link to a device apart from no file, where its attributes cannot.
bool Opens(const std::filesystem::path& file) {
    const UniqueFile opened(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
    return static_cast<bool>(opened);
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

constexpr std::chrono::seconds kUnixProgramTime{10};

}  // namespace

UnixSymlink::UnixSymlink(std::filesystem::path link, const std::string& unixTarget) : link_(std::move(link)) {
    const std::string unixLink = UnixPath(link_);
    if (unixLink.empty() || unixLink.find('"') != std::string::npos || unixTarget.find('"') != std::string::npos) {
        return;
    }
    if (!StartUnixProgram("/bin/ln -s " + Quoted(unixTarget) + " " + Quoted(unixLink))) return;
    made_ = WaitFor([&] { return Opens(link_); }, kUnixProgramTime, std::chrono::milliseconds(20));
}

void UnixSymlink::Remove() {
    if (!made_) return;
    made_ = false;
    if (!StartUnixProgram("/bin/rm -f " + Quoted(UnixPath(link_)))) return;
    WaitFor([&] { return !Opens(link_); }, kUnixProgramTime, std::chrono::milliseconds(20));
}

}  // namespace quorvel::test
