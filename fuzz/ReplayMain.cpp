// A fuzz target without libFuzzer: feeds every file given, or every file under each folder
// given, to the target once, so that the inputs the fuzzer kept (and every crash it found,
// once added) stay checked by the normal build's tests.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// The files to replay, in name order, so that a failure is the same input on every run.
bool Collect(const fs::path& arg, std::vector<fs::path>& files) {
    std::error_code error;
    if (fs::is_regular_file(arg, error)) {
        files.push_back(arg);
        return true;
    }
    if (!fs::is_directory(arg, error)) {
        std::fprintf(stderr, "replay: %s: no such file or folder\n", arg.c_str());
        return false;
    }
    std::vector<fs::path> found;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(arg, error)) {
        if (e.is_regular_file()) {
            found.push_back(e.path());
        }
    }
    if (error) {
        std::fprintf(stderr, "replay: %s: %s\n", arg.c_str(), error.message().c_str());
        return false;
    }
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        if (!Collect(argv[i], files)) {
            return 2;
        }
    }
    // A replay of nothing would pass while checking nothing.
    if (files.empty()) {
        std::fprintf(stderr, "replay: no inputs; give corpus folders or files\n");
        return 2;
    }
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "replay: %s: cannot read\n", file.c_str());
            return 2;
        }
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
        // A buffer of the input's size exactly, as libFuzzer gives it, so that the address
        // sanitizer build sees a read past the end; never null, even when empty.
        const auto data = std::make_unique<std::uint8_t[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), data.get());
        // Named first, so that the input that aborts is the last one named.
        std::fprintf(stderr, "replay: %s (%zu bytes)\n", file.c_str(), bytes.size());
        LLVMFuzzerTestOneInput(data.get(), bytes.size());
    }
    std::fprintf(stderr, "replay: %zu inputs, no fault\n", files.size());
    return 0;
}
