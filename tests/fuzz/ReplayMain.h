// main() of a replay build (a fuzz target built without libFuzzer): runs the
// target's fixed inputs, then every file named on the command line (for a
// directory, every file in it) through the target's entry point. A broken
// invariant aborts, so CTest sees the failure.
//
// The seed corpus is the fixed inputs written as files: `--write-seeds DIR`
// writes each one named by a hash of its content; `--check-seeds DIR` fails when
// one of them is missing from DIR (a fixed input changed and the corpus was not
// written again).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace ktmox::fuzz {

using Input = std::vector<uint8_t>;

inline Input TextInput(std::string_view text) { return Input(text.begin(), text.end()); }

// 64-bit FNV-1a of the content, as 16 hex digits.
inline std::string SeedName(const Input& input) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint8_t b : input) h = (h ^ b) * 0x100000001B3ull;
    char name[32];
    std::snprintf(name, sizeof name, "seed-%016llx", static_cast<unsigned long long>(h));
    return name;
}

inline bool ReadFile(const std::filesystem::path& path, Input& out) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

inline int ReplayMain(int argc, char** argv, const char* name, const std::vector<Input>& fixed) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    bool runFixed = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") {
            std::printf("usage: %s [--write-seeds DIR | --check-seeds DIR] [--files-only] [INPUT-FILE-OR-DIR...]\n"
                        "Runs the fixed inputs, then each input file (every file of a directory), through the\n"
                        "fuzz entry point; aborts on the first input that breaks an invariant.\n"
                        "  --write-seeds DIR  write the fixed inputs into DIR as the seed corpus, run nothing\n"
                        "  --check-seeds DIR  fail unless every fixed input is a file in DIR\n"
                        "  --files-only       run the named files only (to measure what a corpus reaches)\n",
                        argv[0]);
            return 0;
        }
        if (arg == "--version") {
            std::printf("%s_replay %s\n", name, KTMOX_VERSION);
            return 0;
        }
        if (arg == "--write-seeds" || arg == "--check-seeds") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s: %s needs a directory\n", name, argv[i]);
                return 2;
            }
            const fs::path dir = argv[++i];
            std::error_code ec;
            if (arg == "--write-seeds") fs::create_directories(dir, ec);
            unsigned missing = 0;
            for (const Input& input : fixed) {
                const fs::path path = dir / SeedName(input);
                if (arg == "--write-seeds") {
                    std::ofstream out(path, std::ios::binary);
                    out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
                    if (!out) {
                        std::fprintf(stderr, "%s: cannot write %s\n", name, path.c_str());
                        return 1;
                    }
                } else if (Input stored; !ReadFile(path, stored) || stored != input) {
                    std::fprintf(stderr, "%s: seed %s missing from %s\n", name, path.filename().c_str(), dir.c_str());
                    ++missing;
                }
            }
            if (missing != 0) {
                std::fprintf(stderr, "%s: write the seeds again: %s_replay --write-seeds %s\n", name, name,
                             dir.c_str());
                return 1;
            }
            std::printf("%s: %zu seeds %s %s\n", name, fixed.size(),
                        arg == "--write-seeds" ? "written to" : "present in", dir.c_str());
            return 0;
        }
        if (arg == "--files-only") {
            runFixed = false;
            continue;
        }
        if (arg.starts_with("-")) {
            std::fprintf(stderr, "%s: unknown option %s (see --help)\n", name, argv[i]);
            return 2;
        }
        const fs::path path = argv[i];
        std::error_code ec;
        if (fs::is_directory(path, ec)) {
            std::vector<fs::path> inDir;
            for (const auto& entry : fs::directory_iterator(path, ec))
                if (entry.is_regular_file()) inDir.push_back(entry.path());
            std::sort(inDir.begin(), inDir.end());
            files.insert(files.end(), inDir.begin(), inDir.end());
        } else {
            files.push_back(path);
        }
    }
    if (runFixed)
        for (const Input& input : fixed) LLVMFuzzerTestOneInput(input.data(), input.size());
    for (const fs::path& path : files) {
        Input input;
        if (!ReadFile(path, input)) {
            std::fprintf(stderr, "%s: cannot read %s\n", name, path.c_str());
            return 2;
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("%s: %zu fixed inputs and %zu files replayed\n", name, runFixed ? fixed.size() : 0, files.size());
    return 0;
}

}  // namespace ktmox::fuzz
