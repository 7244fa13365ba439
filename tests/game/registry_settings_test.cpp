#include "game/registry_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/registry_readback.h"
#include "util/handles.h"

namespace quorvel {
namespace {

using RegistryKey = UniqueRegistryKey;

using test::StoredValue;

// What reg.exe, a program of its own, prints for a key in one registry view ("/reg:32" or "/reg:64").
std::string QueryFromOutside(const std::wstring& key, const wchar_t* viewSwitch) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 1 << 16)) return {};
    UniqueKernelHandle reader(readEnd);
    UniqueKernelHandle writer(writeEnd);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    std::wstring system(MAX_PATH, L'\0');
    system.resize(GetSystemDirectoryW(system.data(), MAX_PATH));
    const std::wstring program = system + L"\\reg.exe";
    std::wstring commandLine = L"\"" + program + L"\" query \"" + key + L"\" " + viewSwitch;

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &process)) {
        return {};
    }
    UniqueProcess processHandle(process.hProcess);
    UniqueThread threadHandle(process.hThread);
    writer.reset();  // the pipe ends when reg.exe closes its copy

    if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
    std::string output;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(readEnd, buffer, sizeof(buffer), &read, nullptr) && read > 0) output.append(buffer, read);
    return output;
}

// reg.exe's line for one value: four blanks, name, four blanks, kind, four blanks, data.
std::string OutsideLine(const std::string& name, const std::string& kind, const std::string& data) {
    return "    " + name + "    " + kind + "    " + data;
}

// Every test writes below a top-level key of its own, removed in both views and both roots at the end.
class RegistrySettingsTest : public ::testing::Test {
protected:
    RegistrySettingsTest() {
        static std::atomic<unsigned> counter{0};
        testKey = L"QuorvelTest-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++) + L"-" +
                  std::to_wstring(GetTickCount());
        testRoot = L"Software\\" + testKey;
        config.registryPath = testRoot + L"\\Halcyra\\Kelm\\Config";
    }

    ~RegistrySettingsTest() override {
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
            for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
                RegistryKey software;
                if (RegOpenKeyExW(root, L"Software", 0, KEY_ALL_ACCESS | view, software.put()) == ERROR_SUCCESS) {
                    RegDeleteTreeW(software.get(), testKey.c_str());
                } else {
                    software.release();
                }
            }
        }
    }

    HKEY Root() const { return ParseRegistryRoot(config.registryRoot); }

    RegistryKey OpenConfigKey(REGSAM access, REGSAM view = KEY_WOW64_32KEY, HKEY root = nullptr) const {
        RegistryKey key;
        if (RegOpenKeyExW(root != nullptr ? root : Root(), config.registryPath.c_str(), 0, access | view,
                          key.put()) != ERROR_SUCCESS) {
            key.release();
        }
        return key;
    }

    bool KeyExists(HKEY root, REGSAM view = KEY_WOW64_32KEY) const {
        return static_cast<bool>(OpenConfigKey(KEY_QUERY_VALUE, view, root));
    }

    std::optional<StoredValue> Stored(const std::wstring& name, REGSAM view = KEY_WOW64_32KEY) const {
        return test::ReadStoredValue(Root(), config.registryPath, name, view);
    }

    void ExpectDword(const std::wstring& name, DWORD expected) const {
        const std::optional<StoredValue> value = Stored(name);
        ASSERT_TRUE(value.has_value()) << "missing value " << testing::PrintToString(name);
        EXPECT_EQ(value->type, static_cast<DWORD>(REG_DWORD)) << testing::PrintToString(name);
        EXPECT_EQ(value->data.size(), 4u) << testing::PrintToString(name);
        EXPECT_EQ(value->Dword(), expected) << testing::PrintToString(name);
    }

    void ExpectMissing(const std::wstring& name) const {
        EXPECT_FALSE(Stored(name).has_value()) << "unexpected value " << testing::PrintToString(name);
    }

    // Whether a key made in the 32-bit view is invisible in the 64-bit view of this prefix.
    bool ViewsAreSeparate(HKEY root) const {
        const std::wstring probe = testRoot + L"\\Probe";
        RegistryKey key;
        if (RegCreateKeyExW(root, probe.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | KEY_WOW64_32KEY,
                            nullptr, key.put(), nullptr) != ERROR_SUCCESS) {
            key.release();
            return false;
        }
        RegistryKey other;
        const bool visible =
            RegOpenKeyExW(root, probe.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, other.put()) == ERROR_SUCCESS;
        if (!visible) other.release();
        return !visible;
    }

    // Values put there the way another program would, for the reading tests.
    void Store(const std::wstring& name, DWORD kind, const void* data, DWORD size) {
        RegistryKey key;
        ASSERT_EQ(RegCreateKeyExW(Root(), config.registryPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key.get(), name.c_str(), 0, kind, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
    }
    void StoreDword(const std::wstring& name, DWORD value) { Store(name, REG_DWORD, &value, sizeof(value)); }

    std::wstring WriteExpectingFailure() {
        std::wstring error = L"texto anterior";
        EXPECT_FALSE(WriteVideoSettings(config, error));
        return error;
    }

    void WriteExpectingSuccess() {
        std::wstring error = L"texto anterior";
        EXPECT_TRUE(WriteVideoSettings(config, error)) << testing::PrintToString(error);
        EXPECT_EQ(error, L"");
    }

    std::wstring testKey;
    std::wstring testRoot;
    LauncherConfig config;
};

struct SizeIndexCase {
    int width;
    int height;
    int index;
};

TEST(ResolutionTable, SizeGivesItsRowIndexWith1600x900AsFiveAndOtherSizesAsTwo) {
    const std::vector<SizeIndexCase> cases = {
        {640, 480, 0},   {800, 600, 1},    {1024, 768, 2},  {1280, 1024, 3}, {1280, 720, 4},
        {1366, 768, 5},  {1920, 1080, 6},  {1600, 900, 5},  {2560, 1440, 2}, {1280, 800, 2},
        {768, 1024, 2},  {0, 0, 2},        {-1, -1, 2},     {900, 1600, 2},
    };
    for (const SizeIndexCase& c : cases) {
        EXPECT_EQ(ResolutionIndexForSize(c.width, c.height), c.index) << c.width << " x " << c.height;
    }
}

TEST(ResolutionTable, IndexGivesItsRowSizeAndNumbersOutsideTheTableGiveNone) {
    for (const ResolutionRow& row : kResolutionTable) {
        int width = 0;
        int height = 0;
        ASSERT_TRUE(ResolutionSizeForIndex(static_cast<DWORD>(row.index), width, height)) << row.index;
        EXPECT_EQ(width, row.width);
        EXPECT_EQ(height, row.height);
    }
    for (DWORD index : {7u, 9u, 0xFFFFFFFFu}) {
        int width = 111;
        int height = 222;
        EXPECT_FALSE(ResolutionSizeForIndex(index, width, height)) << index;
        EXPECT_EQ(width, 111);
        EXPECT_EQ(height, 222);
    }
}

TEST(RegistryRoot, LocalMachineOnlyForItsTwoNamesInAnyCase) {
    for (const wchar_t* text : {L"HKLM", L"hklm", L"HkLm", L"HKEY_LOCAL_MACHINE", L"hkey_local_machine",
                                L"Hkey_Local_Machine"}) {
        EXPECT_EQ(ParseRegistryRoot(text), HKEY_LOCAL_MACHINE) << testing::PrintToString(std::wstring(text));
    }
    for (const wchar_t* text : {L"HKCU", L"hkcu", L"", L"HKEY_CURRENT_USER", L"HKCR", L"HKLM ", L" HKLM",
                                L"HKEY_LOCAL_MACHINE\\Software", L"machine"}) {
        EXPECT_EQ(ParseRegistryRoot(text), HKEY_CURRENT_USER) << testing::PrintToString(std::wstring(text));
    }
}

struct ModeCase {
    bool windowed;
    int width;
    int height;
    DWORD index;
    DWORD windowMode;
    DWORD fullScreen;
    DWORD windowedAlias;
};

TEST_F(RegistrySettingsTest, WritesEveryValueForWindowedAndFullScreen) {
    const std::vector<ModeCase> cases = {
        {true, 1280, 720, 4, 1, 0, 1},
        {false, 1600, 900, 5, 0, 1, 0},
        {true, 2560, 1440, 2, 1, 0, 1},
    };
    config.rememberLogin = true;
    config.username = L"Jo\u00E3o";
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.width);
        config.windowed = c.windowed;
        config.width = c.width;
        config.height = c.height;
        WriteExpectingSuccess();
        ExpectDword(L"Resolution", c.index);
        ExpectDword(L"ResolutionA", c.index);
        ExpectDword(L"ScreenWidth", static_cast<DWORD>(c.width));
        ExpectDword(L"ScreenHeight", static_cast<DWORD>(c.height));
        ExpectDword(L"WindowMode", c.windowMode);
        ExpectDword(L"FullScreen", c.fullScreen);
        ExpectDword(L"Windowed", c.windowedAlias);

        int width = 0;
        int height = 0;
        bool windowed = !c.windowed;
        EXPECT_TRUE(ReadVideoSettings(config, width, height, windowed));
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(windowed, c.windowed);
    }
}

TEST_F(RegistrySettingsTest, ValuesAreSeenFromOutsideInBothViews) {
    config.width = 1366;
    config.height = 768;
    config.windowed = false;
    config.rememberLogin = true;
    config.username = L"Guerreiro";
    WriteExpectingSuccess();

    const std::wstring key = L"HKEY_CURRENT_USER\\" + config.registryPath;
    for (const wchar_t* view : {L"/reg:32", L"/reg:64"}) {
        const std::string output = QueryFromOutside(key, view);
        SCOPED_TRACE(output);
        EXPECT_NE(output.find(OutsideLine("Resolution", "REG_DWORD", "0x5")), std::string::npos);
        EXPECT_NE(output.find(OutsideLine("ResolutionA", "REG_DWORD", "0x5")), std::string::npos);
        EXPECT_NE(output.find(OutsideLine("ScreenWidth", "REG_DWORD", "0x556")), std::string::npos);
        EXPECT_NE(output.find(OutsideLine("ScreenHeight", "REG_DWORD", "0x300")), std::string::npos);
        EXPECT_NE(output.find(OutsideLine("WindowMode", "REG_DWORD", "0x0")), std::string::npos);
        EXPECT_NE(output.find(OutsideLine("FullScreen", "REG_DWORD", "0x1")), std::string::npos);
        EXPECT_NE(output.find(OutsideLine("Windowed", "REG_DWORD", "0x0")), std::string::npos);
        EXPECT_NE(output.find(OutsideLine("ID", "REG_SZ", "Guerreiro")), std::string::npos);
    }
}

TEST_F(RegistrySettingsTest, WidthHeightModeInAnyCaseSkipsBothIndexValues) {
    for (const wchar_t* mode : {L"WIDTHHEIGHT", L"widthheight", L"WidthHeight"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(mode)));
        config.resolutionMode = mode;
        config.width = 1920;
        config.height = 1080;
        WriteExpectingSuccess();
        ExpectMissing(L"Resolution");
        ExpectMissing(L"ResolutionA");
        ExpectDword(L"ScreenWidth", 1920);
        ExpectDword(L"ScreenHeight", 1080);
    }
    // Any other mode text writes the index.
    config.resolutionMode = L"WIDTH HEIGHT";
    WriteExpectingSuccess();
    ExpectDword(L"Resolution", 6);
}

TEST_F(RegistrySettingsTest, ValuesWithEmptyNamesOrTurnedOffAreNotWritten) {
    config.heightValue = L"";
    config.resolutionAValue = L"";
    config.loginIdValue = L"";
    config.writeCompatibilityValues = false;
    WriteExpectingSuccess();
    ExpectDword(L"Resolution", 2);
    ExpectDword(L"ScreenWidth", 1024);
    ExpectDword(L"WindowMode", 1);
    ExpectDword(L"FullScreen", 0);
    for (const wchar_t* name : {L"ResolutionA", L"ScreenHeight", L"Windowed", L"ID", L""}) ExpectMissing(name);
}

TEST_F(RegistrySettingsTest, LoginIsTheRememberedNameOrAnEmptyStringThatErasesAnOldOne) {
    const wchar_t oldName[] = L"NomeAntigo";
    Store(L"ID", REG_SZ, oldName, sizeof(oldName));
    config.username = L"Jogador";

    config.rememberLogin = false;
    WriteExpectingSuccess();
    std::optional<StoredValue> login = Stored(L"ID");
    ASSERT_TRUE(login.has_value());
    EXPECT_EQ(login->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(login->data, std::vector<BYTE>({0, 0}));

    config.rememberLogin = true;
    WriteExpectingSuccess();
    login = Stored(L"ID");
    ASSERT_TRUE(login.has_value());
    EXPECT_EQ(login->type, static_cast<DWORD>(REG_SZ));
    const std::wstring expected = L"Jogador";
    ASSERT_EQ(login->data.size(), (expected.size() + 1) * sizeof(wchar_t));  // the terminating zero is stored
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(login->data.data())), expected);
}

TEST_F(RegistrySettingsTest, EmptyWindowModeNameFailsVerificationAfterTheOtherValues) {
    config.windowModeValue = L"";
    config.windowed = false;
    config.rememberLogin = true;
    config.username = L"Jogador";
    EXPECT_EQ(WriteExpectingFailure(),
              L"O launcher gravou o Registro, mas nao conseguiu ler WindowMode para confirmar a configuracao.");
    ExpectDword(L"Resolution", 2);
    ExpectDword(L"ResolutionA", 2);
    ExpectDword(L"ScreenWidth", 1024);
    ExpectDword(L"ScreenHeight", 768);
    ExpectDword(L"FullScreen", 1);
    ExpectDword(L"Windowed", 0);
    ASSERT_TRUE(Stored(L"ID").has_value());
    ExpectMissing(L"WindowMode");
}

struct VerificationCase {
    const char* what;
    void (*configure)(LauncherConfig&);
    bool result;
    const wchar_t* message;
};

// Each failure is produced for real: a later value of the same name overwrites what was just written.
TEST_F(RegistrySettingsTest, VerificationReportsWhatItReadBack) {
    const std::vector<VerificationCase> cases = {
        {"window mode overwritten by the login text",
         [](LauncherConfig& c) { c.windowModeValue = c.loginIdValue; },
         false,
         L"O launcher gravou o Registro, mas nao conseguiu ler WindowMode para confirmar a configuracao."},
        {"window mode overwritten by the windowed alias",
         [](LauncherConfig& c) {
             c.windowModeValue = c.windowedAliasValue;
             c.windowedModeData = 7;
         },
         false, L"Falha ao confirmar WindowMode.\nEsperado: 7\nLido: 1"},
        {"full-screen flag -1 overwritten by the windowed alias",
         [](LauncherConfig& c) {
             c.windowed = false;
             c.fullScreenValue = c.windowedAliasValue;
             c.fullScreenFlagFullScreenData = -1;
         },
         false, L"Falha ao confirmar FullScreen.\nEsperado: 4294967295\nLido: 0"},
        {"full-screen flag that cannot be read back is accepted",
         [](LauncherConfig& c) { c.fullScreenValue = c.loginIdValue; }, true, L""},
        {"empty full-screen name is accepted", [](LauncherConfig& c) { c.fullScreenValue = L""; }, true, L""},
    };
    for (const VerificationCase& c : cases) {
        SCOPED_TRACE(c.what);
        LauncherConfig original = config;
        c.configure(config);
        std::wstring error = L"texto anterior";
        EXPECT_EQ(WriteVideoSettings(config, error), c.result);
        EXPECT_EQ(error, c.message);
        config = original;
    }
}

TEST_F(RegistrySettingsTest, MinusOneIsStoredAsAllBitsSet) {
    config.windowed = false;
    config.fullScreenModeData = -1;
    config.fullScreenFlagFullScreenData = -1;
    WriteExpectingSuccess();
    ExpectDword(L"WindowMode", 0xFFFFFFFFu);
    ExpectDword(L"FullScreen", 0xFFFFFFFFu);

    const RegistryKey key = OpenConfigKey(KEY_QUERY_VALUE);
    DWORD value = 0;
    ASSERT_TRUE(ReadRegistryDword(key.get(), L"FullScreen", value));
    EXPECT_EQ(value, 0xFFFFFFFFu);

    // Reading back: -1 is not the windowed data, so the mode is full screen.
    bool windowed = true;
    int width = 0;
    int height = 0;
    EXPECT_TRUE(ReadVideoSettings(config, width, height, windowed));
    EXPECT_FALSE(windowed);
}

struct UncreatableKeyCase {
    const char* what;
    std::wstring path;
    LSTATUS status;
};

TEST_F(RegistrySettingsTest, KeyThatCannotBeCreatedReportsPathAndStatus) {
    // The registry refuses a non-volatile key below a volatile one.
    RegistryKey volatileKey;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (testRoot + L"\\Volatil").c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, volatileKey.put(), nullptr),
              ERROR_SUCCESS);
    const std::vector<UncreatableKeyCase> cases = {
        {"leading separator", L"\\" + testRoot + L"\\Config", ERROR_BAD_PATHNAME},
        {"name longer than the registry allows", testRoot + L"\\" + std::wstring(300, L'k'), ERROR_INVALID_PARAMETER},
        {"child of a volatile key", testRoot + L"\\Volatil\\Config", ERROR_CHILD_MUST_BE_VOLATILE},
    };
    for (const UncreatableKeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        config.registryPath = c.path;
        EXPECT_EQ(WriteExpectingFailure(), L"Nao foi possivel abrir/criar:\n" + c.path + L"\nCodigo do Registro: " +
                                               std::to_wstring(c.status));
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER));
    }
}

TEST_F(RegistrySettingsTest, RefusedValueWriteNamesTheValueAndKeepsWhatWasWritten) {
    // Value names longer than 16383 characters are refused by the registry.
    const std::wstring tooLong(16384, L'v');
    config.heightValue = tooLong;
    EXPECT_EQ(WriteExpectingFailure(),
              L"Nao foi possivel gravar o valor \"" + tooLong + L"\" no Registro. Codigo: 87");
    ExpectDword(L"Resolution", 2);
    ExpectDword(L"ScreenWidth", 1024);
    ExpectMissing(L"WindowMode");
    ExpectMissing(L"ID");
}

TEST_F(RegistrySettingsTest, RefusedLoginWriteNamesTheLoginValue) {
    const std::wstring tooLong(16384, L'i');
    config.loginIdValue = tooLong;
    EXPECT_EQ(WriteExpectingFailure(), L"Nao foi possivel gravar o login no valor \"" + tooLong + L"\". Codigo: 87");
    ExpectDword(L"WindowMode", 1);
    ExpectDword(L"Windowed", 1);
}

TEST_F(RegistrySettingsTest, LocalMachineRootInAnyCaseWritesThere) {
    for (const wchar_t* root : {L"hklm", L"Hkey_Local_Machine"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(root)));
        config.registryRoot = root;
        config.width = 800;
        config.height = 600;
        WriteExpectingSuccess();
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE));
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER));
        ExpectDword(L"Resolution", 1);

        int width = 0;
        int height = 0;
        bool windowed = false;
        EXPECT_TRUE(ReadVideoSettings(config, width, height, windowed));
        EXPECT_EQ(width, 800);
        EXPECT_EQ(height, 600);
        EXPECT_TRUE(windowed);
    }
}

// Machine-wide software keys are where 32-bit and 64-bit programs see different keys on a 64-bit
// system. In a 32-bit-only prefix both views are one key, and only the written side can be checked.
TEST_F(RegistrySettingsTest, MirrorCopiesTheValuesIntoThe64BitViewOnlyWhenOn) {
    config.registryRoot = L"HKLM";
    const std::wstring key = L"HKEY_LOCAL_MACHINE\\" + config.registryPath;

    config.mirror64BitView = false;
    config.width = 1920;
    config.height = 1080;
    WriteExpectingSuccess();
    EXPECT_NE(QueryFromOutside(key, L"/reg:32").find(OutsideLine("ScreenWidth", "REG_DWORD", "0x780")),
              std::string::npos);
    if (ViewsAreSeparate(HKEY_LOCAL_MACHINE)) {
        EXPECT_EQ(QueryFromOutside(key, L"/reg:64").find("ScreenWidth"), std::string::npos);
        int width = 0;
        int height = 0;
        bool windowed = false;
        EXPECT_FALSE(ReadVideoSettingsFromView(config, KEY_WOW64_64KEY, width, height, windowed));
    }

    config.mirror64BitView = true;
    config.width = 1280;
    config.height = 1024;
    WriteExpectingSuccess();
    for (const wchar_t* view : {L"/reg:32", L"/reg:64"}) {
        const std::string output = QueryFromOutside(key, view);
        SCOPED_TRACE(output);
        EXPECT_NE(output.find(OutsideLine("ScreenWidth", "REG_DWORD", "0x500")), std::string::npos);
        EXPECT_NE(output.find(OutsideLine("Resolution", "REG_DWORD", "0x3")), std::string::npos);
    }
    int width = 0;
    int height = 0;
    bool windowed = false;
    EXPECT_TRUE(ReadVideoSettingsFromView(config, KEY_WOW64_64KEY, width, height, windowed));
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 1024);
}

struct StoredDword {
    const wchar_t* name;
    DWORD value;
};

struct ReadCase {
    const char* what;
    std::vector<StoredDword> stored;
    bool found;
    int width;
    int height;
    bool windowed;
};

TEST_F(RegistrySettingsTest, ReadTakesUsableSizeElseTheIndexAndTheModeOnItsOwn) {
    const std::vector<ReadCase> cases = {
        {"width and height", {{L"ScreenWidth", 1366}, {L"ScreenHeight", 768}, {L"Resolution", 1}}, true, 1366, 768,
         true},
        {"width below 640 falls back to the index",
         {{L"ScreenWidth", 600}, {L"ScreenHeight", 900}, {L"Resolution", 6}, {L"WindowMode", 0}}, true, 1920, 1080,
         false},
        {"height below 480 falls back to the index", {{L"ScreenWidth", 1920}, {L"ScreenHeight", 479}, {L"Resolution", 3}},
         true, 1280, 1024, true},
        {"only the index", {{L"Resolution", 0}, {L"WindowMode", 1}}, true, 640, 480, true},
        {"index 9 gives no size", {{L"ScreenWidth", 600}, {L"Resolution", 9}, {L"WindowMode", 0}}, false, 11, 22,
         false},
        {"mode other than the windowed data is full screen", {{L"WindowMode", 5}}, false, 11, 22, false},
        {"nothing stored", {}, false, 11, 22, true},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const StoredDword& value : c.stored) StoreDword(value.name, value.value);
        int width = 11;
        int height = 22;
        bool windowed = true;
        EXPECT_EQ(ReadVideoSettings(config, width, height, windowed), c.found);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(windowed, c.windowed);
        RegDeleteTreeW(HKEY_CURRENT_USER, config.registryPath.c_str());
    }
}

TEST_F(RegistrySettingsTest, ReadIgnoresValuesOfOtherKinds) {
    const wchar_t widthText[] = L"1920";
    Store(L"ScreenWidth", REG_SZ, widthText, sizeof(widthText));
    StoreDword(L"ScreenHeight", 1080);
    const unsigned long long index64 = 4;
    Store(L"Resolution", REG_QWORD, &index64, sizeof(index64));
    const DWORD modeBigEndian = 0x01000000;
    Store(L"WindowMode", REG_DWORD_BIG_ENDIAN, &modeBigEndian, sizeof(modeBigEndian));

    int width = 11;
    int height = 22;
    bool windowed = false;
    EXPECT_FALSE(ReadVideoSettings(config, width, height, windowed));
    EXPECT_EQ(width, 11);
    EXPECT_EQ(height, 22);
    EXPECT_FALSE(windowed);

    const RegistryKey key = OpenConfigKey(KEY_QUERY_VALUE);
    DWORD value = 77;
    for (const wchar_t* name : {L"ScreenWidth", L"Resolution", L"WindowMode", L"Missing", L""}) {
        EXPECT_FALSE(ReadRegistryDword(key.get(), name, value)) << testing::PrintToString(std::wstring(name));
    }
    EXPECT_EQ(value, 77u);
    EXPECT_TRUE(ReadRegistryDword(key.get(), L"ScreenHeight", value));
    EXPECT_EQ(value, 1080u);
}

TEST_F(RegistrySettingsTest, ReadWithWidthHeightModeStillFallsBackToTheIndex) {
    config.resolutionMode = L"widthHeight";
    StoreDword(L"ScreenWidth", 1280);
    StoreDword(L"Resolution", 4);
    int width = 0;
    int height = 0;
    bool windowed = true;
    EXPECT_TRUE(ReadVideoSettings(config, width, height, windowed));
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 720);
}

}  // namespace
}  // namespace quorvel
