// Runs a fuzz target over files and folders of inputs, for builds without libFuzzer.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Calls the linked target once per file named or found below a named folder, all in one process,
// so a target's statics carry over between inputs and an abort ends the replay before the count is
// printed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void RunFile(const std::filesystem::path& path, size_t& count) {
    std::ifstream in(path, std::ios::binary);
    // The parentheses around the first iterator keep this from parsing as a function declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++count;
}

}  // namespace

int main(int argc, char** argv) {
    size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path p(argv[i]);
        if (std::filesystem::is_directory(p)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(p)) {
                if (entry.is_regular_file()) {
                    RunFile(entry.path(), count);
                }
            }
        } else {
            RunFile(p, count);
        }
    }
    std::printf("replayed %zu inputs\n", count);
    // No arguments, or only folders without regular files, leaves count at 0 and exits with 1.
    return count > 0 ? 0 : 1;
}
