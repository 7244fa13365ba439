// A client of many small files for the memory of the check: COUNT files of 64 to 320 bytes in
// folders of 1,000, and their manifest. Usage: make_many CLIENT_DIR MANIFEST_FILE COUNT
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_many CLIENT_DIR MANIFEST_FILE COUNT\n");
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path client = argv[1];
    const long count = std::strtol(argv[3], nullptr, 10);
    std::ofstream manifest(argv[2], std::ios::binary);
    for (long i = 0; i < count; ++i) {
        char folder[64];
        char name[96];
        std::snprintf(folder, sizeof folder, "Data/Pasta%03ld", i / 1000);
        std::snprintf(name, sizeof name, "%s/Arquivo_%04ld.bmd", folder, i % 1000);
        std::string content;
        const long repeat = 4 + i % 17;
        for (long r = 0; r < repeat; ++r) content += "conteudo " + std::to_string(i) + ";";
        fs::create_directories(client / folder);
        std::ofstream(client / name, std::ios::binary) << content;
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
        char hex[2 * SHA256_DIGEST_LENGTH + 1];
        for (int b = 0; b < SHA256_DIGEST_LENGTH; ++b) std::snprintf(hex + 2 * b, 3, "%02x", digest[b]);
        manifest << name << '|' << content.size() << '|' << hex << '\n';
    }
    return manifest ? 0 : 1;
}
