// quorvel-manifest: the update site operator's tool. See commands.h, or run it with --help.
#include "commands.h"
#include "platform.h"
#include "util/text.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

int RunGuarded(const std::vector<std::string>& arguments) {
    quorvel::tool::PrepareStandardStreams();
    try {
        return quorvel::tool::RunCommandLine(arguments, std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "quorvel-manifest: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "quorvel-manifest: unexpected failure\n";
    }
    return quorvel::tool::kExitTrouble;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(quorvel::WideToUtf8(argv[i]));
    return RunGuarded(arguments);
}
#else
int main(int argc, char** argv) { return RunGuarded(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
