// Replays every file under tests/fuzz/corpus/<target>/ (the seeds and every input that ever found a fault)
// through the same entry functions the fuzzers run: one test per file, named after its target and file
// ("FuzzCorpusReplay.<target>/<file>", characters other than letters and digits as '_'), so a failure names
// the input and the names stay the same from run to run.

#include "fuzz/FuzzTargets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace vexley::fuzz
{
namespace
{
namespace fs = std::filesystem;

fs::path corpusFolder (const Target& target) { return fs::path (VEXLEY_FUZZ_CORPUS_DIR) / target.name; }

std::vector<fs::path> corpusFiles (const Target& target)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it (corpusFolder (target), error), end; ! error && it != end; it.increment (error))
        if (it->is_regular_file())
            files.push_back (it->path());
    std::sort (files.begin(), files.end());
    return files;
}

std::string testNameFor (const Target& target, const fs::path& file)
{
    auto name = file.filename().string();
    std::replace_if (
        name.begin(), name.end(), [] (unsigned char c) { return ! std::isalnum (c); }, '_');
    return std::string (target.name) + "/" + name;
}

class ReplayOne : public ::testing::Test
{
public:
    ReplayOne (Target t, fs::path f) : target (t), file (std::move (f)) {}

    void TestBody() override
    {
        std::ifstream in (file, std::ios::binary);
        ASSERT_TRUE (in) << file;
        const std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());

        checkFailureHandler() = [this] (const char* what) { ADD_FAILURE() << file.filename() << ": " << what; };
        EXPECT_EQ (target.entry (reinterpret_cast<const uint8_t*> (bytes.data()), bytes.size()), 0) << file;
        checkFailureHandler() = nullptr;
    }

private:
    Target target;
    fs::path file;
};

/** One test per corpus file, registered before main runs the tests. */
[[maybe_unused]] const bool registered = [] {
    std::set<std::string> taken;
    for (const auto& target : allTargets())
    {
        for (const auto& file : corpusFiles (target))
        {
            auto name = testNameFor (target, file);
            for (int n = 2; ! taken.insert (name).second; ++n)
                name = testNameFor (target, file) + "_" + std::to_string (n);

            ::testing::RegisterTest ("FuzzCorpusReplay", name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                                     [target, file]() -> ::testing::Test* { return new ReplayOne (target, file); });
        }
    }
    return true;
}();
} // namespace

TEST (FuzzCorpus, EveryTargetHasSeeds)
{
    for (const auto& target : allTargets())
        EXPECT_FALSE (corpusFiles (target).empty()) << "no corpus for " << target.name;
}
} // namespace vexley::fuzz
