// Writes the bench's update site: a realistic game client of about 1 GiB (a few thousand files of
// 4 KiB to 2 MiB in nested folders, a few of 100 MiB or more), two one-file sites for the memory
// figures (5 MiB and 576 MiB), the small client the launcher updates at start-up and the client of
// the delaying-link measurement (a thousand small files and one of 64 MiB), each with its
// manifest.txt, and two versions of a 128 MiB archive for the patch figures (patch-v1, the
// player's copy, and patch, the published one without a manifest: the operator tool writes it
// with the chunk index). Content and names come from a fixed seed, so every machine serves the
// same bytes.
// Usage: make_site SITE_DIR
#include <openssl/evp.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// splitmix64: fast, and good enough to make bytes that do not compress.
struct Random {
    std::uint64_t state;
    std::uint64_t Next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
    std::uint64_t Below(std::uint64_t n) { return Next() % n; }
};

struct Listed {
    std::string path;
    std::uint64_t size;
};

std::string Hex(const unsigned char* bytes, unsigned length) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 15];
    }
    return text;
}

// Writes one file of pseudo-random bytes seeded by its index and returns its SHA-256.
std::string WriteFile(const fs::path& file, std::uint64_t size, std::uint64_t seed) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + file.string());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    Random random{seed * 0x2545F4914F6CDD1Dull + 17};
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    for (std::uint64_t left = size; left > 0;) {
        for (auto& word : block) word = random.Next();
        const std::uint64_t n = std::min<std::uint64_t>(left, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        EVP_DigestUpdate(context.get(), block.data(), n);
        left -= n;
    }
    out.close();
    if (!out) throw std::runtime_error("write failed: " + file.string());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return Hex(digest, length);
}

std::uint64_t WriteSite(const fs::path& dir, const std::vector<Listed>& files, std::uint64_t seedBase) {
    fs::create_directories(dir);
    std::ofstream manifest(dir / "manifest.txt", std::ios::binary | std::ios::trunc);
    manifest << "# Quorvel bench client: path|size|sha256\n";
    std::uint64_t total = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string digest = WriteFile(dir / fs::u8path(files[i].path), files[i].size, seedBase + i);
        manifest << files[i].path << '|' << files[i].size << '|' << digest << '\n';
        total += files[i].size;
    }
    manifest.close();
    if (!manifest) throw std::runtime_error("cannot write the manifest in " + dir.string());
    return total;
}

// The game client: folders and names in the style of an online game's data tree, a few with
// blanks and accented letters so their URLs need percent-encoding.
std::vector<Listed> GameClient() {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    Random random{20240611};
    std::vector<Listed> files;
    files.push_back({"Main.exe", 4 * kMiB + 123456});
    files.push_back({"Data/Movie/Abertura.wmv", 100 * kMiB + 4321});
    files.push_back({"Data/Movie/Encerramento da Temporada.wmv", 128 * kMiB});
    files.push_back({"Data/Sound/Música/Tema Principal.ogg", 150 * kMiB + 77});

    const char* areas[] = {"Interface", "Item", "Monster", "Player", "Skill", "Effect", "Object", "Texture",
                           "Sound", "World", "Local"};
    const char* kinds[] = {"bmd", "ozj", "ozt", "ozb", "att", "map", "wav", "ogg"};
    constexpr int kSmallFiles = 3400;
    for (int i = 0; i < kSmallFiles; ++i) {
        const char* area = areas[random.Below(std::size(areas))];
        std::string path = std::string("Data/") + area;
        if (std::string(area) == "World" || std::string(area) == "Object") {
            path += std::string("/") + area + std::to_string(1 + random.Below(12));
        }
        if (random.Below(3) == 0) path += "/Sub" + std::to_string(random.Below(8));
        if (i % 97 == 0) {
            path += "/Tradução pt-BR/Menu Inicial " + std::to_string(i) + ".txt";
        } else {
            char name[64];
            std::snprintf(name, sizeof name, "/%s_%05d.%s", area, i, kinds[random.Below(std::size(kinds))]);
            path += name;
        }
        // 4 KiB to 2 MiB, most of them small, as in a real data tree.
        const double u = random.Unit();
        const auto size = static_cast<std::uint64_t>(4096.0 * std::pow(512.0, u * u));
        files.push_back({path, size});
    }
    return files;
}

// Many small files and one big one: across a link with a long round trip the small files cost
// round trips, the big one bandwidth.
std::vector<Listed> LinkClient() {
    Random random{20261221};
    std::vector<Listed> files;
    files.push_back({"Data/Movie/Abertura Curta.wmv", 64 * 1024 * 1024});
    const char* areas[] = {"Interface", "Item", "Monster", "Player", "Skill", "Effect", "Texture", "Sound"};
    constexpr int kSmallFiles = 1000;
    for (int i = 0; i < kSmallFiles; ++i) {
        const char* area = areas[random.Below(std::size(areas))];
        char name[80];
        std::snprintf(name, sizeof name, "Data/%s/Sub%d/%s_%04d.bmd", area, static_cast<int>(random.Below(6)), area, i);
        // 4 to 64 KiB, evenly spread on a log scale.
        files.push_back({name, static_cast<std::uint64_t>(4096.0 * std::pow(16.0, random.Unit()))});
    }
    return files;
}

// The patched archive: v1 of 128 MiB, and v2 that overwrites three 64 KiB regions, inserts 10 KiB
// near the start and appends 1 MiB, the shape of a typical content patch. v2 is v1's bytes read
// back with the edits spliced in, so the two share everything outside the edits.
constexpr const char* kPatchedPath = "Data/Pacotes/Mundo Principal.pak";

void WritePatchSites(const fs::path& site) {
    constexpr std::uint64_t kKiB = 1024, kMiB = 1024 * kKiB;
    const fs::path v1 = site / "patch-v1" / fs::u8path(kPatchedPath);
    const fs::path v2 = site / "patch" / fs::u8path(kPatchedPath);
    WriteFile(v1, 128 * kMiB, 128);

    // Pieces of v2 in order: a run of v1's bytes, or fresh bytes from their own seed.
    struct Piece {
        bool fresh;
        std::uint64_t from;  // v1 offset, or the seed of fresh bytes
        std::uint64_t length;
    };
    const std::uint64_t insertAt = 300 * kKiB + 123;
    const std::uint64_t overwrites[] = {32 * kMiB + 4567, 64 * kMiB + 8901, 96 * kMiB + 2345};
    std::vector<Piece> pieces{{false, 0, insertAt}, {true, 1, 10 * kKiB}};
    std::uint64_t at = insertAt;
    for (size_t i = 0; i < std::size(overwrites); ++i) {
        pieces.push_back({false, at, overwrites[i] - at});
        pieces.push_back({true, 2 + i, 64 * kKiB});
        at = overwrites[i] + 64 * kKiB;
    }
    pieces.push_back({false, at, 128 * kMiB - at});
    pieces.push_back({true, 9, 1 * kMiB});

    fs::create_directories(v2.parent_path());
    std::ifstream in(v1, std::ios::binary);
    std::ofstream out(v2, std::ios::binary | std::ios::trunc);
    if (!in || !out) throw std::runtime_error("cannot write " + v2.string());
    std::vector<char> block(1 << 20);
    for (const Piece& piece : pieces) {
        Random random{piece.from * 0x9E3779B97F4A7C15ull + 4242};
        if (!piece.fresh) in.seekg(static_cast<std::streamoff>(piece.from));
        for (std::uint64_t left = piece.length; left > 0;) {
            const std::uint64_t n = std::min<std::uint64_t>(left, block.size());
            if (piece.fresh) {
                for (std::uint64_t i = 0; i < n; i += 8) {
                    const std::uint64_t word = random.Next();
                    std::memcpy(block.data() + i, &word, std::min<std::uint64_t>(8, n - i));
                }
            } else if (!in.read(block.data(), static_cast<std::streamsize>(n))) {
                throw std::runtime_error("cannot read back " + v1.string());
            }
            out.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
    }
    out.close();
    if (!out) throw std::runtime_error("write failed: " + v2.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_site SITE_DIR\n");
        return 2;
    }
    try {
        constexpr std::uint64_t kMiB = 1024 * 1024;
        const fs::path site = argv[1];
        const std::uint64_t client = WriteSite(site / "update", GameClient(), 1000000);
        WriteSite(site / "mem5", {{"Data/Movie/Pequeno.bin", 5 * kMiB}}, 5);
        WriteSite(site / "mem576", {{"Data/Movie/Grande.bin", 576 * kMiB}}, 576);
        WriteSite(site / "launcher",
                  {{"Main.exe", 2 * kMiB}, {"Data/Local/Texto.bmd", 300 * 1024},
                   {"Data/Interface/Botao.ozj", 64 * 1024}, {"Data/Sound/Clique.wav", 150 * 1024}},
                  7);
        WriteSite(site / "link", LinkClient(), 2000000);
        WritePatchSites(site);
        std::printf("client_bytes=%llu\n", static_cast<unsigned long long>(client));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_site: %s\n", error.what());
        return 1;
    }
    return 0;
}
